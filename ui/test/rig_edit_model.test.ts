import { describe, expect, it } from 'vitest';
import {
  bindHeader, deleteFanModel, enableZone, radiatorSizeFor, saveFanModel, setCaseDim, setCaseModel, setFanCount, setFanSize, setGlassPanel,
  setHeaderMax, setLoopKind, setPumpHeight, setTowerSize, setZoneContent, setZoneModel, zonesUsingModel,
} from '../src/rig/model/rig_edit_model';
import { normalizeRig, zoneById, type RigConfig } from '../src/rig/model/rig_records';
import { restoreDeletedModel } from '../src/cooling/fan_library';

const zone = (rig: RigConfig, id: string) => zoneById(rig, id)!;

describe('case edits', () => {
  it('a dimension on a rig without real size seeds the shown size, bounded, and makes the model custom', () => {
    const rig = normalizeRig({ case: { modelId: 'custom' } });
    setCaseDim(rig, 'w', 320);
    expect(rig.case).toMatchObject({ widthMm: 320, depthMm: 445.2, heightMm: 483.9, modelId: 'custom' });
    setCaseDim(rig, 'h', Number.NaN);
    expect(rig.case.heightMm).toBe(483.9);
  });

  it('a case model copies its size and glass; the tower size clears a real size', () => {
    const rig = normalizeRig({});
    setCaseModel(rig, 'dual');
    expect(rig.case).toMatchObject({ modelId: 'dual', widthMm: 285, dualChamber: true, glass: { auto: false, front: true } });
    setCaseModel(rig, 'nope');
    expect(rig.case.modelId).toBe('dual');
    setTowerSize(rig, 'full');
    expect(rig.case).toMatchObject({ widthMm: 0, depthMm: 0, heightMm: 0, modelId: 'custom' });
    expect(rig.towerSize).toBe('full');
  });

  it('a per-header rating equal to the general one is removed; 9 A stores 5', () => {
    const rig = normalizeRig({ case: { headerMaxA: { h: 2 } } });
    setHeaderMax(rig, 'h', 1);
    expect(rig.case.headerMaxA).toEqual({});
    setHeaderMax(rig, 'h', 9);
    expect(rig.case.headerMaxA).toEqual({ h: 5 });
    setHeaderMax(rig, 'h', null);
    expect(rig.case.headerMaxA).toEqual({});
  });

  it('a glass panel freezes automatic glass first; left is the window with the board on the right', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3 }] });
    setGlassPanel(rig, 'left', false);
    expect(rig.case.glass).toEqual({ auto: false, window: false, tray: false, front: false, top: true, pillarless: false });
  });
});

describe('zone edits', () => {
  it('enabling a missing zone creates three fans with its default role and model', () => {
    const rig = normalizeRig({});
    for (const id of ['top', 'rear', 'psu-shroud', 'front', 'gpu1']) enableZone(rig, id, true, 'h');
    expect(rig.zones.map((z) => [z.id, z.fanCount, z.fanSize, z.slots[0]!.role, z.defaultSpecId])).toEqual([
      ['top', 3, 120, 'exhaust', 'noctua-nf-a12x25'], ['rear', 3, 120, 'exhaust', 'noctua-nf-a12x25'], ['psu-shroud', 3, 120, 'exhaust', 'noctua-nf-a12x25'],
      ['front', 3, 120, 'intake', 'noctua-nf-a12x25'], ['gpu1', 3, 92, 'intake', 'generic-gpu-80'],
    ]);
    enableZone(rig, 'top', false);
    expect(zone(rig, 'top').enabled).toBe(false);
    enableZone(rig, 'nowhere', true);
    expect(rig.zones).toHaveLength(5);
  });

  it('binding a header to one slot binds its whole frame', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }, { id: 'top', fanCount: 6 }] });
    bindHeader(rig, 'front', 'push', 4, 'h');
    expect(zone(rig, 'front').slots.map((s) => s.channelId)).toEqual(['', '', '', 'h', 'h', 'h']);
    bindHeader(rig, 'top', 'push', 4, 'h');
    expect(zone(rig, 'top').slots.map((s) => s.channelId)).toEqual(['', '', '', '', 'h', '']);
    bindHeader(rig, 'top', 'push', null, 'd');
    expect(zone(rig, 'top').slots.map((s) => s.channelId)).toEqual(['d', 'd', 'd', 'd', 'h', 'd']);
  });

  it.each([[1, 9, 8], [3, 5, 6], [1, 1e9, 8], [1, -3, 0]])('a zone of %i-rotor frames asked for %f fans holds %i', (r, n, count) => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3, defaultSpecId: r === 3 ? 'nzxt-f360-rgb' : 'arctic-p12' }] });
    setFanCount(rig, 'front', n);
    expect(zone(rig, 'front').fanCount).toBe(count);
    expect(zone(rig, 'front').slots).toHaveLength(count);
  });

  it.each([['front', 130, 120], ['gpu1', 35, 40], ['front', 140, 140]])('setFanSize(%s, %i) sets %i', (id, size, out) => {
    const rig = normalizeRig({ zones: [{ id, fanCount: 2 }] });
    setFanSize(rig, id, size);
    expect(zone(rig, id).fanSize).toBe(out);
  });

  it('a new size swaps a model that no longer suits it', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 2, defaultSpecId: 'arctic-p12', pullSpecId: 'arctic-f12' }] });
    setFanSize(rig, 'front', 140);
    expect(zone(rig, 'front')).toMatchObject({ defaultSpecId: 'noctua-nf-a14', pullSpecId: '' });
    expect(zone(rig, 'front').slots.every((s) => s.specId === 'noctua-nf-a14')).toBe(true);
  });

  it('refuses a 3-rotor model on a 240 mm radiator and on a 4-fan pull ring', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 4, content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    expect(setZoneModel(rig, 'top', 'push', 'nzxt-f360-rgb')).toMatchObject({ code: 'rad-length' });
    expect(setZoneModel(rig, 'top', 'pull', 'nzxt-f360-rgb')).toMatchObject({ code: 'pull-count' });
    expect(zone(rig, 'top').defaultSpecId).toBe('noctua-nf-a12x25');
  });

  it('a 140 mm model on a 120 mm zone resizes it and clears a 120 mm pull model', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 2, pullSpecId: 'arctic-f12' }] });
    expect(setZoneModel(rig, 'front', 'push', 'arctic-p14')).toBeNull();
    expect(zone(rig, 'front')).toMatchObject({ fanSize: 140, defaultSpecId: 'arctic-p14', pullSpecId: '' });
  });

  it.each([[2, 140, 280], [1, 120, 120], [5, 120, 360], [1, 140, 120], [3, 140, 420]])('%i fans of %i mm take a %i mm radiator', (n, size, rad) => {
    expect(radiatorSizeFor(n, size)).toBe(rad);
  });

  it('two 3-rotor frames turned into a radiator zone leave one frame on a 360 mm radiator of a new AIO loop', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }] });
    setZoneContent(rig, 'front', 'radiator', 'p');
    expect(zone(rig, 'front').fanCount).toBe(3);
    expect(zone(rig, 'front').content).toEqual({ type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop-cpu', portSide: 'bottom' } });
    expect(rig.loops).toEqual([{ id: 'loop-cpu', kind: 'aio' }]);
    expect(rig.pumps).toEqual([{ id: 'pump-loop-cpu', loopId: 'loop-cpu', kind: 'aio', channelId: 'p', mountZone: 'cpu-block', heightRank: 1 }]);
  });
});

describe('loops and pumps', () => {
  it('a custom loop gains a reservoir above its pump; back to AIO it loses it', () => {
    const rig = normalizeRig({ loops: [{ id: 'L' }], pumps: [{ id: 'p', loopId: 'L' }] });
    setLoopKind(rig, 'L', 'custom');
    expect(rig.pumps[0]!.kind).toBe('custom');
    expect(rig.reservoirs).toEqual([{ id: 'res-L', loopId: 'L', heightRank: 1 }]);
    setPumpHeight(rig, 'p', 3);
    expect([rig.pumps[0]!.heightRank, rig.reservoirs[0]!.heightRank]).toEqual([2, 3]);
    setLoopKind(rig, 'L', 'aio');
    expect(rig.reservoirs).toEqual([]);
    expect(rig.pumps[0]!.kind).toBe('aio');
  });
});

describe('fan library', () => {
  it('refuses to delete a generic model; deleting a used one points its zones to the nearest generic', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 2, fanSize: 140, defaultSpecId: 'arctic-p14' }] });
    expect(deleteFanModel(rig, 'generic-120')).toBe(false);
    expect(deleteFanModel(rig, 'not-there')).toBe(false);
    expect(deleteFanModel(rig, 'arctic-p14')).toBe(true);
    expect(zone(rig, 'front').defaultSpecId).toBe('generic-140');
    expect(rig.fanSpecs.some((s) => s.id === 'arctic-p14')).toBe(false);
  });

  it('undoing a delete puts the model back in every zone that used it, whatever the zone\'s size', () => {
    const rig = normalizeRig({ zones: [
      { id: 'front', fanCount: 2, fanSize: 140, defaultSpecId: 'arctic-p14' },
      { id: 'top', fanCount: 2, fanSize: 120, defaultSpecId: 'arctic-p14' },
    ] });
    const before = rig.zones.map((z) => [z.id, z.defaultSpecId, z.slots.map((x) => x.specId)]);
    const spec = { ...rig.fanSpecs.find((x) => x.id === 'arctic-p14')! };
    const uses = zonesUsingModel(rig, spec.id).map((z) => ({
      zoneId: z.id, wasDefault: z.defaultSpecId === spec.id, wasPull: z.pullSpecId === spec.id,
      slots: z.slots.filter((x) => x.specId === spec.id).map((x) => ({ index: x.index, cfmOverride: x.cfmOverride })),
    }));
    expect(uses.map((u) => u.zoneId)).toEqual(['front', 'top']);
    deleteFanModel(rig, spec.id);
    expect([zone(rig, 'front').defaultSpecId, zone(rig, 'top').defaultSpecId]).toEqual(['generic-140', 'generic-120']);
    expect(restoreDeletedModel(rig, spec, uses)).toEqual(['front', 'top']);
    expect(rig.zones.map((z) => [z.id, z.defaultSpecId, z.slots.map((x) => x.specId)])).toEqual(before);
  });

  it('deleting a model adds to the library only the generic models that take its place', () => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'mine', size: 120 }, { id: 'big', size: 140 }], zones: [
      { id: 'front', fanCount: 2, defaultSpecId: 'mine' },
      { id: 'top', fanCount: 2, fanSize: 140, defaultSpecId: 'big' },
    ] });
    const ids = () => rig.fanSpecs.map((s) => s.id).filter((id) => id.startsWith('generic-'));
    expect(ids()).toEqual([]);
    expect(deleteFanModel(rig, 'mine')).toBe(true);
    expect(zone(rig, 'front').defaultSpecId).toBe('generic-120');
    expect(zone(rig, 'top').defaultSpecId).toBe('big');
    expect(ids()).toEqual(['generic-120']);
  });

  it('deleting the only model resets the library to the built-in list', () => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'mine' }] });
    rig.fanSpecs = rig.fanSpecs.filter((s) => s.id === 'mine');
    expect(deleteFanModel(rig, 'mine')).toBe(true);
    expect(rig.fanSpecs).toHaveLength(71);
  });

  it('a model saved at another size repoints the zones of the old size', () => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'mine', size: 120 }], zones: [{ id: 'front', fanCount: 2, defaultSpecId: 'mine' }] });
    expect(saveFanModel(rig, { ...rig.fanSpecs[0]!, size: 140 })).toEqual(['front']);
    expect(zone(rig, 'front').defaultSpecId).toBe('generic-120');
  });

  it('a model that becomes a 3-rotor frame refits the zones using it to whole frames', () => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'mine', size: 120 }], zones: [{ id: 'front', fanCount: 4, defaultSpecId: 'mine' }] });
    expect(saveFanModel(rig, { ...rig.fanSpecs[0]!, rotors: 3 })).toEqual(['front']);
    expect(zone(rig, 'front').fanCount).toBe(3);
  });
});
