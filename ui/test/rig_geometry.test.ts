import { describe, expect, it } from 'vitest';
import {
  SCENE_UNITS_PER_MM, boardLayout, caseDimsMm, caseFrame, countForModel, fitProblem, frameAxes, maxFansOnWall, maxFramesOnWall, mm, rowFits, towerDims,
  zoneFrames,
} from '../src/rig/model/case_model';
import { FanDatabase } from '../src/rig/model/fan_database_records';
import { cpuAnchor, interiorLayout, placeFans, radiatorOffset, zoneFans, type Box } from '../src/rig/model/placement_model';
import { probeMarkers } from '../src/sensors/model/probe_model';
import { probeSceneGeometry } from '../src/rig/model/probe_geometry_model';
import { normalizeRig, zoneById } from '../src/rig/model/rig_records';

const spec = (id: string) => FanDatabase.find((s) => s.id === id)!;
const realCase = (w: number, d: number, h: number, extra: object = {}) => ({ widthMm: w, depthMm: d, heightMm: h, ...extra });
const toMm = (u: number) => u / SCENE_UNITS_PER_MM;

describe('tower box', () => {
  it.each([
    ['5 front fans of 140 mm', [{ id: 'front', fanCount: 5, fanSize: 140 }], 9.87],
    ['3 front fans of 120 mm', [{ id: 'front', fanCount: 3 }], 5.08],
    ['2 front fans of 120 mm', [{ id: 'front', fanCount: 2 }], 5],
    ['4 front fans of 140 mm', [{ id: 'front', fanCount: 4, fanSize: 140 }], 7.9],
  ])('a mid tower without real size and %s is %f units high', (_n, zones, h) => {
    expect(towerDims(normalizeRig({ zones })).h).toBeCloseTo(h, 2);
  });

  it('a real case keeps its size whatever its zones hold', () => {
    const d = towerDims(normalizeRig({ case: realCase(304, 522, 531.9), zones: [{ id: 'front', fanCount: 8, fanSize: 200 }] }));
    expect([d.w, d.h, d.d].map((v) => Number(v.toFixed(3)))).toEqual([3.141, 5.496, 5.394]);
  });

  it('shows a derived size in mm and stores nothing', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3 }] });
    expect(caseDimsMm(rig)).toEqual({ w: 290.3, d: 445.2, h: 491.3, real: false });
    expect(rig.case.widthMm).toBe(0);
  });

  it.each([
    ['5 front fans of 140 mm', { id: 'front', fanCount: 5, fanSize: 140 }, 'h', 955.3, { w: 290.3, d: 445.2, h: 800 }],
    ['5 bottom fans of 120 mm', { id: 'bottom', fanCount: 5 }, 'd', 818.9, { w: 290.3, d: 750, h: 483.9 }],
  ])('a box grown by %s past the case limits is shown at the limit, as a first edit would state it', (_n, zone, axis, grownMm, shown) => {
    const rig = normalizeRig({ zones: [zone] });
    expect(toMm(towerDims(rig)[axis as 'h' | 'd'])).toBeCloseTo(grownMm, 0);
    expect(caseDimsMm(rig)).toEqual({ ...shown, real: false });
  });

  it.each([[304, 92], [285, 92], [200, 27]])('a dual chamber %i mm wide puts the tray %i mm in', (w, tray) => {
    expect(caseFrame(normalizeRig({ case: realCase(w, 450, 450, { dualChamber: true }) })).trayInMm).toBe(tray);
  });

  it('a single chamber keeps the tray 14 mm in', () => {
    expect(caseFrame(normalizeRig({})).trayInMm).toBe(14);
  });
});

describe('fit counts and fit problems', () => {
  const front300 = normalizeRig({ case: realCase(230, 450, 330), zones: [{ id: 'front', fanCount: 2 }] });
  const dims = towerDims(front300);

  it('the front run of a 330 mm high case is 300 mm', () => {
    expect(toMm(2 * zoneFrames(dims).front.uExtent)).toBeCloseTo(300, 6);
  });

  it.each([['front', 140, 2], ['front', 420, 0], ['front', 120, 2], ['gpu1', 420, 8]])('maxFramesOnWall(%s, %i) is %i', (z, len, n) => {
    expect(maxFramesOnWall(z, len, dims)).toBe(n);
  });

  it('the rear takes at least one fan', () => {
    const rear120 = towerDims(normalizeRig({ case: realCase(230, 450, 288.4) }));
    expect(toMm(2 * zoneFrames(rear120).rear.uExtent)).toBeCloseTo(120, 0);
    expect(maxFramesOnWall('rear', 140, rear120)).toBe(0);
    expect(maxFansOnWall('rear', 140, rear120)).toBe(1);
  });

  it('360 mm frames on a 375 mm row: one frame; 120 mm fans: three', () => {
    const row375 = towerDims(normalizeRig({ case: realCase(230, 450, 405) }));
    expect(toMm(2 * zoneFrames(row375).front.uExtent)).toBeCloseTo(375, 6);
    expect(maxFramesOnWall('front', 360, row375)).toBe(1);
    expect(maxFramesOnWall('front', 120, row375)).toBe(3);
  });

  it('without a real size every count is 8 and every row fits', () => {
    const free = towerDims(normalizeRig({}));
    expect(maxFramesOnWall('front', 420, free)).toBe(8);
    expect(rowFits('front', 8, 200, free)).toBe(true);
    expect(rowFits('front', 3, 120, dims)).toBe(false);
  });

  it.each([
    ['a 3-rotor model on the pull side of 4 fans', { fanCount: 4 }, 'pull', 'nzxt-f360-rgb', { code: 'pull-count', params: { n: 4, r: 3 } }],
    ['a 3-rotor model on a 240 mm radiator', { fanCount: 3, content: { type: 'radiator' } }, 'push', 'nzxt-f360-rgb', { code: 'rad-length', params: { rad: 240, len: 360 } }],
    ['a 420 mm frame on a 300 mm front', { fanCount: 3 }, 'push', 'nzxt-f420-rgb', { code: 'wall', params: { len: 420, room: 300, zone: 'front' } }],
    ['a single-rotor model', { fanCount: 3 }, 'pull', 'arctic-p12', null],
  ])('%s', (_n, z, side, id, problem) => {
    const rig = normalizeRig({ case: realCase(230, 450, 330), zones: [{ id: 'front', ...z }] });
    expect(fitProblem(rig, zoneById(rig, 'front')!, side as 'push' | 'pull', spec(id))).toEqual(problem);
  });

  it('a model takes whole frames that fit its wall', () => {
    expect(countForModel(normalizeRig({}), 'front', spec('nzxt-f360-rgb'), 5)).toBe(6);
    expect(countForModel(front300, 'front', spec('nzxt-f240x'), 8)).toBe(2);
    expect(countForModel(front300, 'front', spec('arctic-p12'), 5)).toBe(5);
  });
});

describe('fan placement', () => {
  const pitch = (fans: { pos: number[] }[]) => toMm(Math.abs(fans[1]!.pos[1]! - fans[0]!.pos[1]!));

  it('two 120 mm fans on a 300 mm front sit 126 mm apart; three are squeezed to 90 mm', () => {
    const rig = normalizeRig({ case: realCase(230, 450, 330) });
    expect(pitch(placeFans('front', rig, 2, 120))).toBeCloseTo(126, 6);
    expect(pitch(placeFans('front', rig, 3, 120))).toBeCloseTo(90, 6);
  });

  it('on a radiator the pitch is the fan diameter, with or without a real size', () => {
    for (const c of [realCase(230, 450, 500), {}]) {
      const fans = placeFans('front', normalizeRig({ case: c }), 2, 120, { radDepth: mm(27) });
      expect(Math.abs(fans[1]!.pos[1] - fans[0]!.pos[1])).toBeCloseTo(2 * fans[0]!.radius, 9);
    }
  });

  it('six rotors of a 3-rotor model form two frames 366 mm apart', () => {
    const rig = normalizeRig({ case: realCase(230, 450, 780), zones: [{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }] });
    const fans = placeFans('front', rig, 6, 120);
    const y = fans.map((f) => toMm(f.pos[1]));
    expect(y[3]! - y[0]!).toBeCloseTo(366, 6);
    expect(y[1]! - y[0]!).toBeCloseTo(120, 6);
    expect(fans.map((f) => f.unit)).toEqual([0, 0, 0, 1, 1, 1]);
  });

  it('a push-pull ring of standard depth sits 58 mm inside the push ring', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 2, content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    const fans = zoneFans(rig, 'front');
    expect(fans.map((f) => f.side)).toEqual(['push', 'push', 'pull', 'pull']);
    expect(toMm(fans[0]!.pos[2] - fans[2]!.pos[2])).toBeCloseTo(58, 6);
    expect(radiatorOffset(mm(27))).toBeCloseTo(-mm(12.5 + 3 + 13.5), 9);
  });

  it('an unknown zone or no fans places nothing; a huge count places at most 8', () => {
    const rig = normalizeRig({});
    expect(placeFans('side', rig, 3, 120)).toEqual([]);
    expect(placeFans('front', rig, 0, 120)).toEqual([]);
    expect(placeFans('front', rig, 1e9, 120)).toHaveLength(8);
  });

  it('gives each zone frame a unit basis', () => {
    const f = zoneFrames(towerDims(normalizeRig({}))).top;
    expect(frameAxes(f)).toEqual({ x: [-1, 0, 0], y: [0, 0, 1], z: [0, 1, 0] });
  });
});

describe('board layout', () => {
  it('a case of unknown size never raises the board and always fits the card', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 3 }] });
    const d = towerDims(rig);
    const lay = boardLayout(d);
    expect(lay.zT).toBeCloseTo(d.h - mm(Math.max(60, d.frame.stacks.topMm + 8)), 12);
    expect(lay.gpuFits).toBe(true);
  });

  it('a short single chamber first stands the power supply on the floor, and drops it when the card cannot fit above it', () => {
    const roomy = normalizeRig({ case: realCase(230, 453, 466) });
    expect(boardLayout(towerDims(roomy))).toMatchObject({ psu: true, gpuFits: true, floorZ: expect.closeTo(mm(101), 12) });
    const short = normalizeRig({ case: realCase(230, 453, 300, { gpu: { modelId: 'custom', thickMm: 90 } }) });
    expect(boardLayout(towerDims(short)).psu).toBe(false);
  });
});

describe('interior layout', () => {
  const base = { case: realCase(230, 453, 466), zones: [{ id: 'gpu2', fanCount: 2 }, { id: 'front', fanCount: 3 }] };

  it('a board on the left mirrors every box of the same rig with the board on the right', () => {
    const right = normalizeRig(base);
    const left = normalizeRig({ ...base, case: { ...base.case, moboSide: 'left' } });
    const a = interiorLayout(towerDims(right), right);
    const b = interiorLayout(towerDims(left), left);
    const mirror = (x: Box | null) => (x ? { ...x, x0: -x.x1, x1: -x.x0 } : null);
    for (const k of ['boardBox', 'cooler', 'io', 'chipset', 'psu', 'shroud'] as const) expect(b[k]).toEqual(mirror(a[k]));
    for (const k of ['ram', 'gpus', 'backplates'] as const) expect(b[k]).toEqual(a[k].map(mirror));
    expect(b.cpu).toEqual([-a.cpu[0], a.cpu[1], a.cpu[2]]);
    expect(a.gpus).toHaveLength(2);
  });

  it.each([['itx', 0, 2], ['eatx', 0, 4], ['atx', 0, 2], ['atx', 4, 4]])('a %s board with %i sticks shows %i', (form, sticks, n) => {
    const rig = normalizeRig({ case: { moboForm: form, ramSticks: sticks } });
    expect(interiorLayout(towerDims(rig), rig).ram).toHaveLength(n);
  });

  it('gpu2 is left out unless its zone has fans; a shroud zone replaces the power supply', () => {
    const rig = normalizeRig({ case: realCase(230, 453, 466), zones: [{ id: 'psu-shroud', fanCount: 0 }] });
    const lay = interiorLayout(towerDims(rig), rig);
    expect(lay.gpus).toHaveLength(1);
    expect(lay.psu).toBeNull();
    expect(lay.shroud).not.toBeNull();
  });

  it('the CPU anchor points from the board towards the window', () => {
    const rig = normalizeRig({});
    expect(cpuAnchor(towerDims(rig), rig).out).toEqual([-1, 0, 0]);
  });
});

describe('probe placement', () => {
  const rig = normalizeRig({ case: realCase(230, 453, 466), probes: [{ id: 'probe-1', pos: { x: 0.25, y: 0.75, z: 0.1 } }] });

  it('places the CPU and GPU markers 18 mm off the window side of their parts, free probes at their point', () => {
    const { markers } = probeMarkers(rig, probeSceneGeometry(towerDims(rig), interiorLayout(towerDims(rig), rig)));
    expect(markers.map((m) => [m.id, m.movable, m.stemFrom !== null])).toEqual([['cpu', false, true], ['gpu', false, true], ['probe-1', true, false]]);
    const cpu = markers[0]!;
    expect(toMm(cpu.stemFrom![0] - cpu.pos[0])).toBeCloseTo(18, 6);
    const lay = interiorLayout(towerDims(rig), rig);
    expect(cpu.stemFrom![0]).toBeCloseTo(lay.cooler.x0, 9);
  });
});
