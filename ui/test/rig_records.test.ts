import { describe, expect, it } from 'vitest';
import { glassBySide, headerMaxCurrent, normalizeCase, resolvedGlass } from '../src/rig/model/case_records';
import { FanDatabase, frameAwareModelIds } from '../src/rig/model/fan_database_records';
import {
  activeFanSpecs, defaultSpecIdFor, fanBrand, frameLengthOf, nearestGenericSpecId, newFanSpecId, normalizeFanSpec, rotorsOf,
  sanitizeFanSpec, fanSpecById, type FanSpec,
} from '../src/rig/model/fan_records';
import {
  fanKey, headerLoads, normalizeRig, pullSpecIdOf, rigSceneKey, snapToFrames, unitSlots, zoneById, type RigConfig,
} from '../src/rig/model/rig_records';

const row = (id: string) => FanDatabase.find((s) => s.id === id)!;
const zone = (rig: RigConfig, id: string) => zoneById(rig, id)!;

describe('fan database', () => {
  it('holds 71 models, 26 frame-aware ones, in table order', () => {
    expect(FanDatabase).toHaveLength(71);
    expect(frameAwareModelIds).toHaveLength(26);
    expect(frameAwareModelIds[0]).toBe('nzxt-f120-rgb');
    expect(frameAwareModelIds[25]).toBe('hyte-thicc-fr12-trio');
    expect(new Set(FanDatabase.map((s) => s.id)).size).toBe(71);
    expect(Object.isFrozen(FanDatabase) && Object.isFrozen(FanDatabase[0])).toBe(true);
  });

  it.each([
    [120, 'case', 'noctua-nf-a12x25'], [140, 'case', 'noctua-nf-a14'], [80, 'case', 'noctua-nf-a8'], [92, 'case', 'noctua-nf-a9'],
    [200, 'case', 'noctua-nf-a20'], [92, 'gpu', 'generic-gpu-80'], [130, 'case', 'generic-120'],
  ] as const)('the default model of %i mm (%s) is %s', (size, cat, id) => {
    expect(defaultSpecIdFor(FanDatabase as FanSpec[], size, cat)).toBe(id);
  });

  it.each([[130, 'case', 'generic-120'], [100, 'case', 'generic-92'], [86, 'gpu', 'generic-gpu-80'], [100, 'gpu', 'generic-gpu-100']] as const)(
    'the nearest generic to %i mm (%s) is %s', (size, cat, id) => expect(nearestGenericSpecId(size, cat)).toBe(id));

  it.each([['Asus ROG Ryujin III', 'Asus'], ['Generic 120mm', ''], ['Arctic P12', 'Arctic'], ['  be quiet! Silent Wings 4 ', 'be quiet!'], ['', '']])(
    'the brand of %j is %j', (name, brand) => expect(fanBrand(name)).toBe(brand));

  it('derives rotors and frame lengths from the model', () => {
    expect(rotorsOf({ size: 92, rotors: 3 })).toBe(1);
    expect(rotorsOf({ size: 140, rotors: 2.6 })).toBe(3);
    expect(rotorsOf({ size: 120, rotors: 3, category: 'gpu' })).toBe(1);
    expect(frameLengthOf(row('coolermaster-sickleflow-edge-360'))).toBe(361);
    expect(frameLengthOf(row('nzxt-f360-rgb'))).toBe(360);
  });

  it('finds a model by id in a library, falling back to generic-120 even when the library lacks it', () => {
    const lib = [row('arctic-p12')];
    expect(fanSpecById(lib, 'arctic-p12').id).toBe('arctic-p12');
    expect(fanSpecById(lib, 'nope').id).toBe('generic-120');
    expect(fanSpecById(lib, 'generic-gpu-92').category).toBe('gpu');
    // An empty library is the built-in table, not just its generic model.
    expect(fanSpecById([], 'noctua-nf-a14').id).toBe('noctua-nf-a14');
    expect(fanSpecById([], 'nope').id).toBe('generic-120');
    expect(activeFanSpecs(lib).map((s) => s.id)).toEqual(['arctic-p12', 'generic-120', 'generic-gpu-92']);
    expect(activeFanSpecs([])).toHaveLength(71);
  });

  it.each([
    ['  My Fan!! 120 ', [], 'my-fan-120'], ['!!!', [], 'custom-fan'], ['!!!', ['custom-fan'], 'custom-fan-2'],
    ['My Fan 120', ['my-fan-120', 'my-fan-120-2'], 'my-fan-120-3'],
  ])('a new id for %j is %s', (name, taken, id) => {
    expect(newFanSpecId(taken.map((i) => ({ ...row('generic-120'), id: i })), name)).toBe(id);
  });
});

describe('reading a stored fan model', () => {
  it.each([
    ['size 106 reads as 92 (tie, the smaller wins)', { id: 'x', size: 106 }, { size: 92 }],
    ['size 170 reads as 140', { id: 'x', size: 170 }, { size: 140 }],
    ['a 3-rotor 120 mm frame of 350 mm is raised to 360', { id: 'x', size: 120, rotors: 3, frameMm: 350 }, { frameMm: 360 }],
    ['395 mm is lowered to 380', { id: 'x', size: 120, rotors: 3, frameMm: 395 }, { frameMm: 380 }],
    ['rotors 2 on a 92 mm model is 1', { id: 'x', size: 92, rotors: 2 }, { rotors: 1 }],
    ['a 120 mm model with frameMm 10 gets the frame length', { id: 'x', size: 120, rotors: 2, frameMm: 10 }, { frameMm: 240 }],
    ['currentA 7.2 reads 5', { id: 'x', currentA: 7.2 }, { currentA: 5 }],
    ['currentA 0.123 reads 0.12', { id: 'x', currentA: 0.123 }, { currentA: 0.12 }],
    ['currentA -1 reads 0', { id: 'x', currentA: -1 }, { currentA: 0 }],
    ['a case model without ratings takes the case defaults', { id: 'x' }, { name: 'x', category: 'case', size: 120, maxRpm: 1500, minRpm: 0, maxCfm: 50, maxStaticPressure: 1.5, maxNoiseDba: 28, uncertain: false, rotors: 1, reverse: false, thicknessMm: 25, frameMm: 0, currentA: 0 }],
    ['a built-in id keeps the frame fields of its row', { id: 'nzxt-f360-rgb', size: 120 }, { rotors: 3, currentA: 0.5 }],
    ['a GPU built-in without ratings takes the row, keeping its name', { id: 'generic-gpu-100', category: 'gpu', name: 'Mine' }, { name: 'Mine', size: 100, maxCfm: 45, rotors: 1 }],
    ['a GPU built-in without ratings keeps its stored blades and current', { id: 'generic-gpu-92', category: 'gpu', blades: 9, currentA: 0.3, rotors: 3, reverse: true }, { maxCfm: 38, blades: 9, currentA: 0.3, rotors: 1, reverse: false }],
  ])('%s', (_n, value, expected) => {
    expect(normalizeFanSpec(value)).toMatchObject(expected);
  });

  it.each([null, 5, [], { id: '' }, { id: 3 }])('refuses %j', (v) => expect(normalizeFanSpec(v)).toBeNull());

  it('blades are absent unless stored', () => {
    expect('blades' in normalizeFanSpec({ id: 'x' })!).toBe(false);
    expect(normalizeFanSpec({ id: 'x', blades: 20 })!.blades).toBe(15);
  });
});

describe('saving an edited fan model', () => {
  it('rounds and bounds every rating and keeps unknown fields', () => {
    const s = sanitizeFanSpec({ ...row('generic-120'), name: '  Mine ', minRpm: 500.4, maxRpm: 300, maxCfm: 61.26, maxStaticPressure: 2.345, maxNoiseDba: -3, rotors: 0, thicknessMm: 27.3, frameMm: 0, currentA: 9, note: 'kept' });
    expect(s).toMatchObject({ name: 'Mine', minRpm: 500, maxRpm: 500, maxCfm: 61.3, maxStaticPressure: 2.35, maxNoiseDba: 0, rotors: 1, thicknessMm: 27.5, frameMm: 0, currentA: 5, note: 'kept' });
    expect('blades' in s).toBe(false);
  });
});

describe('case records', () => {
  it.each([
    ['a classic without sizes takes the model size', { modelId: 'classic' }, { widthMm: 230, depthMm: 453, heightMm: 466 }],
    ['custom without sizes has no real size', { modelId: 'custom' }, { widthMm: 0, depthMm: 0, heightMm: 0 }],
    ['a width of 120 is raised to 150', { widthMm: 120, depthMm: 400, heightMm: 400 }, { widthMm: 150 }],
    ['a width of 0 falls back to the model', { modelId: 'mitx', widthMm: 0, depthMm: 400, heightMm: 400 }, { widthMm: 185, depthMm: 376 }],
    ['a rating of 7 A reads 1', { fanHeaderMaxA: 7 }, { fanHeaderMaxA: 1 }],
    ['1.23 A reads 1.25', { fanHeaderMaxA: 1.23 }, { fanHeaderMaxA: 1.25 }],
    ['per-header ratings outside 0.5..5 are dropped', { headerMaxA: { a: 0.3, b: 2.02, '': 2 } }, { headerMaxA: { b: 2 } }],
    ['only a custom card keeps stored sizes', { gpu: { modelId: 'rog-strix-4090', lengthMm: 200 } }, { gpu: { modelId: 'rog-strix-4090', lengthMm: 357.6, mount: 'slot' } }],
    ['a custom card is bounded', { gpu: { modelId: 'custom', lengthMm: 999, heightMm: 'x' } }, { gpu: { lengthMm: 460, heightMm: 115 } }],
  ])('%s', (_n, value, expected) => {
    expect(normalizeCase(value)).toMatchObject(expected);
  });

  it('automatic glass leaves the front open where fans sit and then has no pillarless corner', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 2 }], case: { glass: { auto: true, pillarless: true } } });
    expect(resolvedGlass(rig)).toEqual({ window: true, tray: false, front: false, top: true, pillarless: false });
    const left = normalizeRig({ case: { moboSide: 'left' } });
    expect(glassBySide(left)).toMatchObject({ left: false, right: true });
  });

  it('a header rating is its own entry, else the general one', () => {
    const rig = normalizeRig({ case: { fanHeaderMaxA: 2, headerMaxA: { h1: 3 } } });
    expect(headerMaxCurrent(rig, 'h1')).toBe(3);
    expect(headerMaxCurrent(rig, 'h2')).toBe(2);
  });
});

describe('normalizing a rig', () => {
  it.each([null, 5, {}])('%j gives the defaults with the whole fan list and the two probes', (v) => {
    const rig = normalizeRig(v);
    expect(rig).toMatchObject({ version: 1, towerSize: 'mid', loops: [], zones: [], pumps: [], reservoirs: [] });
    expect(rig.fanSpecs).toHaveLength(71);
    expect(rig.probes.map((p) => p.id)).toEqual(['cpu', 'gpu']);
    expect(Object.keys(rig)).toEqual(['version', 'towerSize', 'loops', 'zones', 'pumps', 'reservoirs', 'fanSpecs', 'case', 'probes']);
  });

  it.each([
    ['one custom model gains the 26 frame-aware models', [{ id: 'mine' }], 27],
    ['a list holding one of them gains nothing', [{ id: 'mine' }, { id: 'nzxt-f360-rgb' }], 2],
    ['entries that are all refused leave the frame-aware models alone', [{ id: '' }, 5], 26],
    ['only arctic-p12 gains the frame-aware models', [{ id: 'arctic-p12' }], 27],
  ])('fan library: %s', (_n, specs, n) => {
    expect(normalizeRig({ fanSpecs: specs }).fanSpecs).toHaveLength(n);
  });

  it('drops unknown and repeated zones, keeping the first', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', name: 'a' }, { id: 'top', name: 'b' }, { id: 'side' }, 7] });
    expect(rig.zones.map((z) => [z.id, z.name])).toEqual([['top', 'a']]);
  });

  it.each([
    ['3.7 fans', { id: 'front', fanCount: 3.7 }, 3, [0, 1, 2]],
    ['slots 5 and 1 for two fans', { id: 'front', fanCount: 2, slots: [{ index: 5, role: 'exhaust' }, { index: 1, role: 'exhaust' }] }, 2, [0, 1]],
    ['a count of a billion is bounded to 8', { id: 'front', fanCount: 1e9 }, 8, [0, 1, 2, 3, 4, 5, 6, 7]],
    ['a GPU zone keeps a count of 3 whatever its model', { id: 'gpu1', fanCount: 3, defaultSpecId: 'nzxt-f360-rgb' }, 3, [0, 1, 2]],
  ])('zone with %s', (_n, z, count, indexes) => {
    const zn = normalizeRig({ zones: [z] }).zones[0]!;
    expect(zn.fanCount).toBe(count);
    expect(zn.slots.map((s) => s.index)).toEqual(indexes);
  });

  it('a slot taken over keeps its own values; a new slot takes the zone defaults', () => {
    const zn = normalizeRig({ zones: [{ id: 'rear', fanCount: 2, defaultChannelId: 'h', slots: [{ index: 1, role: 'intake', channelId: '' }] }] }).zones[0]!;
    expect(zn.slots).toEqual([
      { index: 0, specId: 'noctua-nf-a12x25', role: 'exhaust', channelId: 'h', cfmOverride: null },
      { index: 1, specId: 'noctua-nf-a12x25', role: 'intake', channelId: '', cfmOverride: null },
    ]);
  });

  it.each([[4, 3], [5, 6], [1, 3], [8, 6], [6, 6]])('a 3-rotor zone stored with %i fans holds %i', (stored, count) => {
    expect(normalizeRig({ zones: [{ id: 'front', fanCount: stored, defaultSpecId: 'nzxt-f360-rgb' }] }).zones[0]!.fanCount).toBe(count);
  });

  it('slots of one frame copy the frame\'s first slot', () => {
    const zn = normalizeRig({ zones: [{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb', slots: [{ index: 3, channelId: 'h3', cfmOverride: 70, role: 'exhaust' }] }] }).zones[0]!;
    expect(zn.slots[4]).toMatchObject({ channelId: 'h3', cfmOverride: 70, role: 'exhaust' });
    expect(zn.slots[1]).toMatchObject({ channelId: '', cfmOverride: null, role: 'intake' });
  });

  it('a 4-fan push-pull zone loses a 3-rotor pull model', () => {
    const zn = normalizeRig({ zones: [{ id: 'front', fanCount: 4, pullSpecId: 'nzxt-f360-rgb', content: { type: 'radiator', radiator: { config: 'push-pull' } } }] }).zones[0]!;
    expect(zn.pullSpecId).toBe('');
    expect(pullSpecIdOf(zn)).toBe(zn.defaultSpecId);
  });

  it.each([
    [{ id: 'front', fanSize: 100 }, 92], [{ id: 'gpu1', fanSize: 100 }, 100], [{ id: 'gpu1', fanSize: 250 }, 160], [{ id: 'gpu1', fanSize: 200 }, 160],
    [{ id: 'gpu2' }, 92], [{ id: 'top' }, 120],
  ])('zone %j has fan size %i', (z, size) => expect(normalizeRig({ zones: [z] }).zones[0]!.fanSize).toBe(size));

  it.each([
    [{ size: 0 }, 'front', { size: 120 }], [{ size: '360' }, 'front', { size: 240 }], [{ size: 300 }, 'front', { size: 280 }], [{ size: 180 }, 'front', { size: 120 }],
    [{ portSide: 'nowhere' }, 'top', { portSide: 'front' }], [undefined, 'front', { size: 240, loopId: '', portSide: 'bottom', depth: 'standard' }],
  ])('radiator %j on %s', (rad, id, expected) => {
    const zn = normalizeRig({ zones: [{ id, content: { type: 'radiator', radiator: rad } }] }).zones[0]!;
    expect(zn.content?.radiator).toMatchObject(expected);
  });

  it('fills loops, pumps and reservoirs, making ids from the input position', () => {
    const rig = normalizeRig({ loops: [5, { kind: 'custom' }], pumps: [null, 'x', { kind: 'weird' }], reservoirs: [{ heightRank: 2.7 }] });
    expect(rig.loops).toEqual([{ id: 'loop-1', kind: 'custom' }]);
    expect(rig.pumps).toEqual([{ id: 'pump-2', loopId: '', kind: 'aio', channelId: '', mountZone: 'cpu-block', heightRank: 0 }]);
    expect(rig.reservoirs).toEqual([{ id: 'res-0', loopId: '', heightRank: 2 }]);
  });

  it('reads its own output back unchanged (the default library gains its frame fields once)', () => {
    const rig = normalizeRig({ fanSpecs: FanDatabase.map((s) => normalizeFanSpec(s)),  zones: [{ id: 'front', fanCount: 5, defaultSpecId: 'nzxt-f360-rgb', content: { type: 'radiator' } }, { id: 'gpu1', fanCount: 2 }], pumps: [{}], case: { modelId: 'dual' } });
    expect(normalizeRig(JSON.parse(JSON.stringify(rig)))).toEqual(rig);
  });

  it('leaves its input unchanged', () => {
    const input = { zones: [{ id: 'front', fanCount: 5, defaultSpecId: 'nzxt-f360-rgb' }] };
    const before = JSON.stringify(input);
    normalizeRig(input);
    expect(JSON.stringify(input)).toBe(before);
  });

  it('the scene key ignores probes', () => {
    const a = normalizeRig({ probes: [{ id: 'probe-1', pos: { x: 0.1 } }] });
    const b = normalizeRig({ probes: [{ id: 'probe-1', pos: { x: 0.9 } }] });
    expect(rigSceneKey(a)).toBe(rigSceneKey(b));
    expect(rigSceneKey(a)).not.toBe(rigSceneKey(normalizeRig({ towerSize: 'full' })));
  });
});

describe('zone model', () => {
  it.each([[5, 3, 6], [9, 3, 6], [9, 1, 8], [0, 3, 0], [Infinity, 1, 0], [1, 2, 2]])('snapToFrames(%f, %i) is %i', (n, r, out) => {
    expect(snapToFrames(n, r)).toBe(out);
  });

  it('lists the slots of a frame', () => {
    expect(unitSlots(6, 4, 3)).toEqual([3, 4, 5]);
    expect(unitSlots(5, 4, 3)).toEqual([3, 4]);
    expect(unitSlots(6, 4, 1)).toEqual([4]);
  });

  it('names rotors by zone, slot and ring', () => {
    expect(fanKey('front', 2, 'pull')).toBe('front#2:pull');
    expect(fanKey('rear', 0)).toBe('rear#0');
  });

  it.each([
    ['two nzxt-f360-rgb frames', { fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }, { amps: 1, frames: 2, unknown: 0 }],
    ['two arctic-p12 fans of unknown current', { fanCount: 2, defaultSpecId: 'arctic-p12' }, { amps: 0, frames: 2, unknown: 2 }],
  ])('header loads of %s', (_n, z, load) => {
    const rig = normalizeRig({ zones: [{ id: 'front', defaultChannelId: 'H', ...z }] });
    expect(headerLoads(rig).get('H')).toEqual({ ...load, zones: ['front'] });
  });

  it('a push-pull ring loads its own header', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 3, defaultChannelId: 'A', pullChannelId: 'B', defaultSpecId: 'nzxt-f120-rgb', content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    expect(headerLoads(rig).get('B')).toMatchObject({ frames: 3 });
    expect(headerLoads(rig).get('A')!.amps).toBeCloseTo(0.72, 9);
    expect(zone(rig, 'top').pullSpecId).toBe('');
  });
});
