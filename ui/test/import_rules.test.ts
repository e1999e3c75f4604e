import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { floorBreaches, floorOf, importCycles, importsOf, readGraph, type Graph } from './import_rules';

describe('the import rules of ui/src', () => {
  const graph = readGraph(join(__dirname, '..', 'src'));

  it('place every file on a floor and no import goes up a floor', () => {
    expect(graph.size).toBeGreaterThan(50);
    expect(floorBreaches(graph)).toEqual([]);
  });

  it('have no file that reaches itself through its imports', () => {
    expect(importCycles(graph)).toEqual([]);
  });
});

describe('the import rule checker', () => {
  it('reads every form of relative import and nothing else', () => {
    const text = [
      "import { a } from './a';",
      "import type {\n  B,\n  C,\n} from '../core/b';",
      "import './side';",
      "export { d } from './d';",
      "import * as THREE from 'three';",
      "const e = await import('./e');",
    ].join('\n');
    expect(importsOf(text)).toEqual(['./a', '../core/b', './side', './d', './e']);
  });

  it.each([
    ['base/json.ts', 0], ['kit/dom.ts', 1], ['rig/rig_records.ts', 2], ['cooling/airflow_model.ts', 2],
    ['core/app_host.ts', 3], ['smart/smart_ops.ts', 3], ['cooling/cooling_tools.ts', 4], ['control/channel_pages.ts', 4],
    ['scene/case_scene.ts', 5], ['overlays/airflow.ts', 5], ['frame/shell.ts', 6], ['main.ts', 7], ['misc/x.ts', null],
  ])('places %s on floor %s', (path, floor) => {
    expect(floorOf(path)).toBe(floor);
  });

  it('finds an upward import, an unplaced file and a ring', () => {
    const g: Graph = new Map([
      ['kit/dom.ts', ['core/app_host.ts']],
      ['core/app_host.ts', ['core/host_fan_ops.ts']],
      ['core/host_fan_ops.ts', ['core/app_host.ts']],
      ['stray/x.ts', []],
    ]);
    expect(floorBreaches(g)).toEqual([
      'kit/dom.ts (kit) imports core/app_host.ts (core and area ops)',
      'stray/x.ts: no floor (a new top folder or area must be added to the rules)',
    ]);
    expect(importCycles(g)).toEqual(['core/app_host.ts <-> core/host_fan_ops.ts']);
  });
});
