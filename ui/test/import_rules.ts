// The import rules of ui/src, read from the files themselves. Each file sits on one floor and may
// import only files on its own floor or below; no file may reach itself through its imports (a
// type-only import counts: it is still a dependency a reader has to follow).
//
//   0 base/                         depends on nothing
//   1 kit/                          the element kit and the texts
//   2 <area>/*_records, *_model     pure: normalisers, simulations, planners
//   3 core/, <area>/*_ops           state and behaviour; AppHost composes the ops
//   4 <area>/ (every other file)    DOM: pages, tool groups, commands, menus
//   5 scene/, overlays/             the 3D view
//   6 frame/                        the chrome
//   7 main.ts                       the entry

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, normalize, relative } from 'node:path';

export const AREAS = ['rig', 'cooling', 'control', 'sensors', 'smart', 'tune'];

export const FLOOR_NAMES = ['base', 'kit', 'area records/model', 'core and area ops', 'area pages/tools', 'scene and overlays', 'frame', 'main.ts'];

/** The floor of a file given by its path below src (with '/'), or null when no rule places it. */
export function floorOf(path: string): number | null {
  if (path === 'main.ts') return 7;
  if (path.endsWith('.d.ts')) return 0;
  const [top, ...rest] = path.split('/');
  const name = rest.join('/');
  if (top === 'base') return 0;
  if (top === 'kit') return 1;
  if (top === 'core') return 3;
  if (top === 'scene' || top === 'overlays') return 5;
  if (top === 'frame') return 6;
  if (top !== undefined && AREAS.includes(top) && name) {
    if (/_(records|model)\.ts$/.test(name)) return 2;
    if (/_ops\.ts$/.test(name)) return 3;
    return 4;
  }
  return null;
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^'"`;]*?['"](\.{1,2}\/[^'"]+)['"]|\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]/g;

/** The relative imports of one source text, as written (dynamic ones too). */
export function importsOf(text: string): string[] {
  return [...text.matchAll(IMPORT)].map((m) => (m[1] ?? m[2]) as string);
}

export type Graph = Map<string, string[]>;

/** Every .ts file below src with the src files it imports (assets and texts left out). */
export function readGraph(src: string): Graph {
  const graph: Graph = new Map();
  const walk = (dir: string): void => {
    for (const entry of readdirSync(dir).sort()) {
      const full = join(dir, entry);
      if (statSync(full).isDirectory()) walk(full);
      else if (entry.endsWith('.ts')) {
        const from = relative(src, full).split('\\').join('/');
        const deps = importsOf(readFileSync(full, 'utf8'))
          .map((spec) => normalize(join(dirname(from), spec)).split('\\').join('/'))
          .filter((p) => !p.startsWith('..'))
          .map((p) => (p.endsWith('.ts') ? p : `${p}.ts`));
        graph.set(from, [...new Set(deps)]);
      }
    }
  };
  walk(src);
  return graph;
}

/** The imports that go up a floor, and the files no rule places. */
export function floorBreaches(graph: Graph): string[] {
  const out: string[] = [];
  for (const [from, deps] of graph) {
    const f = floorOf(from);
    if (f === null) {
      out.push(`${from}: no floor (a new top folder or area must be added to the rules)`);
      continue;
    }
    for (const to of deps) {
      const t = floorOf(to);
      if (t !== null && t > f) out.push(`${from} (${FLOOR_NAMES[f]}) imports ${to} (${FLOOR_NAMES[t]})`);
    }
  }
  return out;
}

/** Each group of files that reach one another through their imports, as 'a <-> b <-> c'. */
export function importCycles(graph: Graph): string[] {
  // Tarjan's strongly connected components; a component of two or more files is a ring.
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const rings: string[] = [];
  const visit = (v: string): void => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v) as number, low.get(w) as number));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v) as number, index.get(w) as number));
    }
    if (low.get(v) !== index.get(v)) return;
    const ring: string[] = [];
    for (;;) {
      const w = stack.pop() as string;
      onStack.delete(w);
      ring.push(w);
      if (w === v) break;
    }
    if (ring.length > 1 || (graph.get(v) ?? []).includes(v)) rings.push(ring.sort().join(' <-> '));
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return rings;
}
