// The engine's group rows placed on the rig's groups, a group the page cannot place named in
// words, and the stretches a margin chart marks.
import { describe, expect, it } from 'vitest';
import { groupDisplayName, placeEngineGroups, unplacedGroupName, withRigFigures } from '../src/app/smart_placing';
import { applyLanguage } from '../src/kit/i18n';
import { buildFlowTables, buildPlantMap, ownedHeaders, rpmAtDuty } from '../src/smart/model/plant_map_model';
import { thermalPriors } from '../src/smart/model/thermal_model';
import { normalizeSmartRuntime } from '../src/smart/model/smart_runtime_records';
import { marginBands } from '../src/smart/smart_cards';
import type { RecorderRow } from '../src/smart/model/recorder_model';
import type { JsonObject } from '../src/base/json';
import { rigConfig } from './smart_fixture';

const cfg = rigConfig();
const map = buildPlantMap(cfg, ownedHeaders(cfg));
const rows = (groups: unknown[]) => normalizeSmartRuntime({ state: 'active', groups })!.groups;

describe('placing the engine\'s groups', () => {
  it('takes a row by its id, else by a header it drives, else by a zone, and leaves the rest unplaced', () => {
    const placed = placeEngineGroups(map, rows([
      { id: 'rad:top', planPct: 50, actualPct: 48 },
      { id: 'case', headers: ['hdr/front', 'hdr/rear'], planPct: 35, actualPct: 40, duties: { 'hdr/front': 35, 'hdr/rear': 30 } },
      { id: 'mystery', headers: ['hdr/none'], planPct: 20 },
    ]));
    expect(placed.rows.map((r) => [r.id, r.planPct, r.actualPct])).toEqual([
      ['rad:top', 50, 48], ['air:hdr/front', 35, 40], ['air:hdr/rear', 30, 40], ['mystery', 20, null],
    ]);
    expect(placed.rows[1]!.duties).toEqual({ 'hdr/front': 35 });
    expect(placed.rows[2]!.zones).toEqual(['rear']);
    expect(placed.idOf.get('case')).toBe('air:hdr/front');
    expect(placed.unplaced.map((r) => r.id)).toEqual(['mystery']);
    const byZone = placeEngineGroups(map, rows([{ id: 'roof', zones: ['top'], planPct: 60 }]));
    expect(byZone.rows.map((r) => r.id)).toEqual(['rad:top']);
  });

  it('names a group it cannot place by its kind or its place among such groups, never by its id', () => {
    for (const [lang, words] of [['en', ['Radiator', 'Fan group 2', 'A fan group']], ['fr', ['Radiateur', 'Groupe de ventilateurs 2', 'Un groupe de ventilateurs']]] as const) {
      applyLanguage(lang);
      const [rad, air] = rows([{ id: 'radiator', kind: 'radiator' }, { id: 'case' }]);
      expect([unplacedGroupName(rad!, 0), unplacedGroupName(air!, 1), unplacedGroupName(null, -1)]).toEqual(words);
    }
    applyLanguage('en');
  });

  it('fills the planned speed and each group\'s noise from the rig\'s tables where the engine gave none', () => {
    const tables = buildFlowTables(map, cfg, thermalPriors(cfg, map));
    const [row] = placeEngineGroups(map, rows([{ id: 'air:hdr/front', planPct: 40, actualPct: 60 }])).rows;
    const full = withRigFigures(tables, row!);
    const i = map.groups.findIndex((g) => g.id === 'air:hdr/front');
    expect(full.rpm['hdr/front']).toBe(rpmAtDuty(map, 'hdr/front', 40, map.groups[i]!.rings[0]!.specId));
    expect(full.rpm['hdr/front']).toBe(tables.groups[i]!.rpm['hdr/front']![40]);
    expect(full.dbaPlan).toBeCloseTo(10 * Math.log10(tables.groups[i]!.np[40]!), 9);
    expect(full.dbaActual!).toBeGreaterThan(full.dbaPlan!);
    const given = withRigFigures(tables, { ...row!, dbaPlan: 12, rpm: { 'hdr/front': 700 } });
    expect([given.dbaPlan, given.rpm['hdr/front']]).toEqual([12, 700]);
    // A push-pull radiator on two headers: how its rings share the work, when the engine gives none.
    const split = rigConfig({ pushPull: 'split' });
    const splitMap = buildPlantMap(split, ownedHeaders(split));
    const splitTables = buildFlowTables(splitMap, split, thermalPriors(split, splitMap));
    const [rad] = placeEngineGroups(splitMap, rows([{ id: 'radiator', headers: ['hdr/top', 'hdr/pull'], planPct: 50 }])).rows;
    const duo = withRigFigures(splitTables, rad!).duo;
    expect(duo?.mode).toBe('split');
    expect(duo?.rings.map((r) => [r.header, r.planPct]).sort()).toEqual([['hdr/pull', 50], ['hdr/top', 50]]);
  });
});

describe('group names', () => {
  const zoneName = (id: string) => ({ front: 'Front', top: 'Roof', rear: 'Rear' }[id] ?? id);
  const headerName = (id: string) => ({ 'hdr/front': 'SYS_FAN1', 'hdr/rear': 'SYS_FAN2' }[id] ?? id);
  /** The smart fixture with the front zone changed: a radiator of its own, or its last fan on the rear's header. */
  const mapWith = (front: (z: JsonObject) => void) => {
    const c = rigConfig();
    const rig = c.rig as JsonObject;
    front((rig.zones as JsonObject[]).find((z) => z.id === 'front')!);
    return buildPlantMap(c, ownedHeaders(c));
  };
  const names = (m: ReturnType<typeof buildPlantMap>) => m.groups.map((g) => groupDisplayName(m, g.id, zoneName, headerName));

  it.each([
    ['en', ['Radiator', 'Front fans', 'Rear fans', 'Graphics card fans']],
    ['fr', ['Radiateur', 'Ventilateurs Front', 'Ventilateurs Rear', 'Ventilateurs de la carte graphique']],
  ] as const)('a group alike to no other keeps the name of its kind (%s)', (lang, want) => {
    applyLanguage(lang);
    expect(names(map)).toEqual(want);
    applyLanguage('en');
  });

  it.each([
    ['en', ['Radiator · Front', 'Radiator · Roof', 'Rear fans', 'Graphics card fans']],
    ['fr', ['Radiateur · Front', 'Radiateur · Roof', 'Ventilateurs Rear', 'Ventilateurs de la carte graphique']],
  ] as const)('two radiators are told apart by their zones (%s)', (lang, want) => {
    applyLanguage(lang);
    const two = mapWith((z) => { z.content = { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop1', portSide: 'top' } }; });
    expect(two.groups.map((g) => g.id)).toEqual(['rad:front', 'rad:top', 'air:hdr/rear', 'gpu']);
    expect(names(two)).toEqual(want);
    applyLanguage('en');
  });

  it('two groups of one zone\'s fans are told apart by their headers', () => {
    const split = mapWith((z) => { (z.slots as JsonObject[])[2]!.channelId = 'hdr/rear'; });
    expect(names(split).filter((n) => n.startsWith('Front'))).toEqual(['Front fans · SYS_FAN1', 'Front fans · SYS_FAN2']);
  });
});

describe('margin chart bands', () => {
  const r = (t: number, o: Partial<RecorderRow>, meas: number | null = 60): RecorderRow => ({
    t, state: 'active', guard: false, thermal: false, dbaPlan: null, dbaActual: null, comps: { cpu: { meas, pred60: null, ceilingEff: 80, state: 'held' } }, ...o,
  });
  it('marks the guard, pauses, warm-up, a thermal-limited processor and the engage band, first match wins', () => {
    const rows = [r(0, { state: 'warmup' }), r(1, { state: 'warmup' }), r(2, {}), r(3, { guard: true, thermal: true }), r(4, { thermal: true }), r(5, {}, 77), r(6, {}, 78), r(7, { state: 'paused' })];
    expect(marginBands(rows, 'cpu', 4)).toEqual([
      { kind: 'warmup', from: 0, to: 1 }, { kind: 'guard', from: 3, to: 3 }, { kind: 'thermal', from: 4, to: 4 }, { kind: 'engaged', from: 5, to: 6 }, { kind: 'paused', from: 7, to: 7 },
    ]);
  });
});
