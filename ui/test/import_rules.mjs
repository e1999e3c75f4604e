// The import rules of ui/src, read from the files themselves. Each folder holds one floor, and a
// file may import only files on its own floor or below; no file may reach itself through its
// imports (a type-only import counts: it is still a dependency a reader has to follow), and the
// area folders of one floor import one another one way only: sibling areas form no ring, so a
// picture of the folders has no arrow both ways (a higher area lends a lower one its cards
// through app/contributions.ts's LentCards instead of being imported).
//
//   0 base/                 depends on nothing
//   1 kit/                  the element kit and the texts
//   2 <area>/model/         pure: records (normalisers), simulations, planners, curve maths
//   3 core/                 what every area stands on: stores, bridge, selection, undo, lifecycle
//   4 app/                  AppHost, the composition root, and the ops it composes
//   5 <area>/               DOM: pages, tool groups, commands, menus; they read AppHost
//   6 scene/, overlays/     the 3D view
//   7 frame/                the chrome
//   8 main.ts               the entry
//
// Plain JavaScript on purpose: scripts/check-ui-layers runs it with node alone, and the unit
// suite imports the same code (types in import_rules.d.mts).

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, posix, relative } from 'node:path';

export const AREAS = ['rig', 'cooling', 'control', 'sensors', 'smart', 'tune'];

export const FLOOR_NAMES = ['base', 'kit', 'area model', 'core', 'app', 'area pages/tools', 'scene and overlays', 'frame', 'main.ts'];

/** The floor of a file given by its path below src (with '/'), or null when no rule places it. */
export function floorOf(path) {
  if (path === 'main.ts') return 8;
  if (path.endsWith('.d.ts')) return 0;
  const [top, ...rest] = path.split('/');
  const name = rest.join('/');
  if (!name) return null;
  if (top === 'base') return 0;
  if (top === 'kit') return 1;
  if (top === 'core') return 3;
  if (top === 'app') return 4;
  if (top === 'scene' || top === 'overlays') return 6;
  if (top === 'frame') return 7;
  if (top !== undefined && AREAS.includes(top)) {
    if (rest[0] === 'model' && rest.length > 1) return 2;
    // A pure records or model file outside model/ would hide its floor from a reader.
    if (rest.length === 1 && /_(records|model)\.ts$/.test(name)) return null;
    return 5;
  }
  return null;
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\b[^'"`;]*?['"](\.{1,2}\/[^'"]+)['"]|\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]/g;

/** The relative imports of one source text, as written (dynamic ones too). */
export function importsOf(text) {
  return [...text.matchAll(IMPORT)].map((m) => m[1] ?? m[2]);
}

/** Every .ts file below src with the src files it imports (assets and texts left out). */
export function readGraph(src) {
  const graph = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir).sort()) {
      const full = join(dir, entry);
      if (statSync(full).isDirectory()) walk(full);
      else if (entry.endsWith('.ts')) {
        const from = relative(src, full).split('\\').join('/');
        const deps = importsOf(readFileSync(full, 'utf8'))
          .map((spec) => posix.normalize(posix.join(posix.dirname(from), spec)))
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
export function floorBreaches(graph) {
  const out = [];
  for (const [from, deps] of graph) {
    const f = floorOf(from);
    if (f === null) {
      out.push(`${from}: no floor (a pure file goes in its area's model/; a new top folder or area must be added to the rules)`);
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
export function importCycles(graph) {
  // Tarjan's strongly connected components; a component of two or more files is a ring.
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const rings = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const ring = [];
    for (;;) {
      const w = stack.pop();
      onStack.delete(w);
      ring.push(w);
      if (w === v) break;
    }
    if (ring.length > 1 || (graph.get(v) ?? []).includes(v)) rings.push(ring.sort().join(' <-> '));
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return rings;
}

/** The area folder of a file ('control', 'control/model'), or null outside the areas. */
export function areaFolderOf(path) {
  const [top] = path.split('/');
  if (!AREAS.includes(top)) return null;
  const f = floorOf(path);
  return f === 2 ? `${top}/model` : f === 5 ? top : null;
}

/**
 * Each group of area folders on one floor that reach one another through their imports, as
 * 'control <-> smart (control/channel_page.ts -> smart/smart_cards.ts; ...)': the imports that
 * make the ring are named, so a reader sees what to move.
 */
export function areaRings(graph) {
  const folders = new Map();
  const why = new Map();
  for (const [from, deps] of graph) {
    const a = areaFolderOf(from);
    if (!a) continue;
    if (!folders.has(a)) folders.set(a, []);
    for (const to of deps) {
      const b = areaFolderOf(to);
      if (!b || b === a || floorOf(to) !== floorOf(from)) continue;
      if (!folders.get(a).includes(b)) folders.get(a).push(b);
      const key = `${a} -> ${b}`;
      if (!why.has(key)) why.set(key, []);
      why.get(key).push(`${from} -> ${to}`);
    }
  }
  return importCycles(folders).map((ring) => {
    const members = ring.split(' <-> ');
    const edges = [...why].filter(([key]) => members.includes(key.split(' -> ')[0]) && members.includes(key.split(' -> ')[1]));
    return `${ring} (${edges.flatMap(([, list]) => list).sort().join('; ')})`;
  });
}

/** Every breach of the rules in the tree below src: upward imports, unplaced files and rings. */
export function checkTree(src) {
  const graph = readGraph(src);
  return [
    ...floorBreaches(graph),
    ...importCycles(graph).map((r) => `import ring: ${r}`),
    ...areaRings(graph).map((r) => `area ring: ${r}`),
  ];
}

// Run directly (node import_rules.mjs [src]): prints every breach and exits 1 when there is one.
if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const src = process.argv[2] ?? join(dirname(new URL(import.meta.url).pathname), '..', 'src');
  const breaches = checkTree(src);
  for (const b of breaches) console.error(`check-ui-layers: ${b}`);
  process.exit(breaches.length ? 1 : 0);
}
