import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { areaFolderOf, areaRings, floorBreaches, floorOf, importCycles, importsOf, readGraph, type Graph } from './import_rules.mjs';

describe('the import rules of ui/src', () => {
  const graph = readGraph(join(__dirname, '..', 'src'));

  it('place every file on a floor and no import goes up a floor', () => {
    expect(graph.size).toBeGreaterThan(50);
    expect(floorBreaches(graph)).toEqual([]);
  });

  it('have no file that reaches itself through its imports', () => {
    expect(importCycles(graph)).toEqual([]);
  });

  it('have no two area folders on one floor that import each other', () => {
    expect(areaRings(graph)).toEqual([]);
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
    ['base/json.ts', 0], ['kit/dom.ts', 1], ['rig/model/rig_records.ts', 2], ['cooling/model/airflow_model.ts', 2],
    ['core/stores.ts', 3], ['app/app_host.ts', 4], ['app/smart_ops.ts', 4], ['cooling/cooling_tools.ts', 5],
    ['control/channel_pages.ts', 5], ['scene/case_scene.ts', 6], ['scene/flow_model.ts', 6], ['overlays/airflow.ts', 6],
    ['frame/shell.ts', 7], ['main.ts', 8],
    // Unplaced: an unknown folder, a pure file outside its area's model/, a loose file at the top.
    ['misc/x.ts', null], ['rig/rig_records.ts', null], ['smart/plan_search_model.ts', null], ['stray.ts', null],
  ])('places %s on floor %s', (path, floor) => {
    expect(floorOf(path)).toBe(floor);
  });

  it('finds an upward import, an unplaced file and a ring', () => {
    const g: Graph = new Map([
      ['kit/dom.ts', ['app/app_host.ts']],
      ['core/stores.ts', ['rig/model/rig_records.ts']],
      ['app/smart_ops.ts', ['smart/smart_kit.ts']],
      ['app/app_host.ts', ['app/host_fan_ops.ts']],
      ['app/host_fan_ops.ts', ['app/app_host.ts']],
      ['stray/x.ts', []],
    ]);
    expect(floorBreaches(g)).toEqual([
      'kit/dom.ts (kit) imports app/app_host.ts (app)',
      'app/smart_ops.ts (app) imports smart/smart_kit.ts (area pages/tools)',
      'stray/x.ts: no floor (a pure file goes in its area\'s model/; a new top folder or area must be added to the rules)',
    ]);
    expect(importCycles(g)).toEqual(['app/app_host.ts <-> app/host_fan_ops.ts']);
  });

  it.each([
    ['control/channel_page.ts', 'control'], ['control/model/channel_model.ts', 'control/model'],
    ['sensors/model/mix_model.ts', 'sensors/model'], ['app/smart_ops.ts', null], ['core/stores.ts', null], ['rig/rig_records.ts', null],
  ])('puts %s in the area folder %s', (path, folder) => {
    expect(areaFolderOf(path)).toBe(folder);
  });

  it('finds a ring between sibling area folders on one floor, however long, and names its imports', () => {
    const g: Graph = new Map([
      // Pages: control -> smart -> tune -> control is a ring of three; sensors is only read.
      ['control/channel_page.ts', ['smart/smart_cards.ts', 'sensors/sensor_kit.ts']],
      ['smart/smart_cards.ts', ['tune/tune_pages.ts', 'sensors/sensor_kit.ts']],
      ['tune/tune_pages.ts', ['control/sentinel_cards.ts']],
      ['control/sentinel_cards.ts', []],
      ['sensors/sensor_kit.ts', []],
      // Models: two ways between control/model and sensors/model.
      ['control/model/channel_records.ts', ['sensors/model/logical_model.ts']],
      ['sensors/model/sensor_model.ts', ['control/model/channel_model.ts']],
      ['sensors/model/logical_model.ts', []],
      ['control/model/channel_model.ts', []],
      // Across floors both ways is no ring between folders on one floor.
      ['rig/rig_pages.ts', ['cooling/model/airflow_model.ts']],
      ['rig/model/rig_records.ts', []],
      ['cooling/cooling_pages.ts', ['rig/model/rig_records.ts']],
      ['cooling/model/airflow_model.ts', []],
    ]);
    expect(areaRings(g)).toEqual([
      'control <-> smart <-> tune (control/channel_page.ts -> smart/smart_cards.ts; smart/smart_cards.ts -> tune/tune_pages.ts; tune/tune_pages.ts -> control/sentinel_cards.ts)',
      'control/model <-> sensors/model (control/model/channel_records.ts -> sensors/model/logical_model.ts; sensors/model/sensor_model.ts -> control/model/channel_model.ts)',
    ]);
  });
});
