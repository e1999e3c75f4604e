// The case as geometry: its box in scene units, the depth each wall's fans take, the board and card
// heights, one mounting frame per zone, how many fans or frames fit a wall and why a model does not
// fit a zone. Scene units: 0.62 per 60 mm (a 120 mm fan has a radius of 0.62). Axes: x across the
// case (the board's tray side is +x when the board is on the right), y up from the floor, z from the
// rear (-d/2) to the front (+d/2). Pure: every function reads the rig and returns new values.

import { clamp } from '../../base/rules';
import { BOARD_FORMS, BOARD_FORM_IDS, CASE_BOUNDS, caseOf, hasRealSize, type BoardForm } from './case_records';
import { maxFansPerZone, frameLengthOf, rotorsOf, type FanSpec } from './fan_records';
import {
  RADIATOR_SIZES, isGpuZone, isZoneId, radiatorDepthMm, radiatorOf, sideDepth, sideRotors, sideSpec, snapToFrames, zoneById,
  type RigConfig, type RigZone, type Side, type ZoneId,
} from './rig_records';

export type Vec3 = [number, number, number];

export const SCENE_UNITS_PER_MM = 0.62 / 60;
/** Millimetres in scene units. */
export const mm = (x: number): number => x * SCENE_UNITS_PER_MM;
export const fanRadius = (sizeMm: number): number => (sizeMm / 120) * 0.62;

export type CoolerKind = 'air' | 'aio' | 'block';
/** Height out of the board and width of the square footprint, mm. */
export const COOLER_SIZES: Readonly<Record<CoolerKind, { h: number; w: number }>> = Object.freeze({
  air: { h: 155, w: 125 }, aio: { h: 45, w: 75 }, block: { h: 22, w: 75 },
});

const TOWER_BOXES: Readonly<Record<string, { w: number; h: number; d: number }>> = Object.freeze({
  sff: { w: 2.6, h: 3.2, d: 3.4 }, mid: { w: 3, h: 5, d: 4.6 }, full: { w: 3.4, h: 6.4, d: 5.2 },
});
const TOWER_BOARDS: Readonly<Record<string, BoardForm>> = Object.freeze({ sff: 'itx', mid: 'atx', full: 'eatx' });

export interface WallStacks {
  topMm: number;
  bottomMm: number;
  bottomFans: boolean;
  shroud: 'none' | 'fans' | 'panel';
  shroudDepthMm: number;
  cooler: CoolerKind;
  sideFrontFanMm: number;
}

export interface CaseFrame {
  tray: 1 | -1;
  real: boolean;
  dual: boolean;
  sideWall: 'board' | 'window';
  trayInMm: number;
  board: BoardForm;
  ramSticks: number;
  gpu: { lengthMm: number; heightMm: number; thickMm: number; mount: 'slot' | 'vertical' };
  glass: { auto: boolean; window: boolean; tray: boolean; front: boolean; top: boolean; pillarless: boolean };
  frontStackMm: number;
  rearStackMm: number;
  stacks: WallStacks;
}

export interface TowerDims { w: number; h: number; d: number; frame: CaseFrame }

export interface ZoneFrame {
  id: ZoneId;
  center: Vec3;
  normal: Vec3;
  uDir: Vec3;
  vDir: Vec3;
  uExtent: number;
  vExtent: number;
  role: 'intake' | 'exhaust';
  readOnly: boolean;
}

export interface BoardLayout { zT: number; slotZ: number; riserZ: number; psu: boolean; floorZ: number; gpuFits: boolean }

export type FitProblem =
  | { code: 'pull-count'; params: { n: number; r: number } }
  | { code: 'rad-length'; params: { rad: number; len: number } }
  | { code: 'wall'; params: { len: number; room: number; zone: string } };

// Vectors ----------------------------------------------------------------------------------------------

export const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
export function normalize(v: Vec3): Vec3 {
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 0 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 0, 0];
}

// Frame and stacks ----------------------------------------------------------------------------------------

export function coolerKind(rig: RigConfig): CoolerKind {
  if (rig.pumps.some((p) => p.kind === 'aio')) return 'aio';
  return rig.pumps.length > 0 ? 'block' : 'air';
}

/** How far a zone's fans and radiator reach into the case from the outside of its wall, mm. */
export function stackDepthMm(zone: RigZone | null, rig?: RigConfig): number {
  if (!zone || !zone.enabled) return 0;
  const rad = radiatorOf(zone);
  if (zone.fanCount <= 0 && !rad) return 0;
  const depth = (side: Side) => (rig ? sideDepth(rig, zone, side) : 25);
  let s = 29 + depth('push') / 2;
  if (rad) {
    s += 3 + radiatorDepthMm(rad.depth);
    if (rad.config === 'push-pull') s += 3 + depth('pull');
  }
  return s;
}

export function wallStacks(rig: RigConfig): WallStacks {
  const z = (id: string) => zoneById(rig, id);
  const bottom = z('bottom');
  const shroud = z('psu-shroud');
  return {
    topMm: stackDepthMm(z('top'), rig),
    bottomMm: stackDepthMm(bottom, rig),
    bottomFans: !!bottom && bottom.enabled && bottom.fanCount > 0,
    shroud: !shroud || !shroud.enabled ? 'none' : shroud.fanCount > 0 ? 'fans' : 'panel',
    shroudDepthMm: shroud ? sideDepth(rig, shroud, 'push') : 25,
    cooler: coolerKind(rig),
    sideFrontFanMm: z('side-front')?.fanSize ?? 120,
  };
}

export function towerBoxOfSize(size: string): { w: number; h: number; d: number } {
  return { ...(TOWER_BOXES[size] ?? TOWER_BOXES.mid!) };
}

export function caseFrame(rig: RigConfig): CaseFrame {
  const c = caseOf(rig);
  const real = hasRealSize(c);
  const dual = c.dualChamber;
  const stacks = wallStacks(rig);
  const widthMm = real ? c.widthMm : towerBoxOfSize(rig.towerSize).w / SCENE_UNITS_PER_MM;
  const trayInMm = dual
    ? Math.max(14, Math.min(92, widthMm - 6 - (c.gpu.heightMm + 30), widthMm - COOLER_SIZES[stacks.cooler].h - 18))
    : 14;
  const board: BoardForm = (BOARD_FORM_IDS as readonly string[]).includes(c.moboForm) ? (c.moboForm as BoardForm)
    : real ? (c.heightMm < 380 ? 'itx' : 'atx') : TOWER_BOARDS[rig.towerSize] ?? 'atx';
  return {
    tray: c.moboSide === 'left' ? -1 : 1, real, dual, sideWall: dual ? 'board' : 'window', trayInMm, board,
    ramSticks: c.ramSticks === 2 || c.ramSticks === 4 ? c.ramSticks : board === 'eatx' ? 4 : 2,
    gpu: { lengthMm: c.gpu.lengthMm, heightMm: c.gpu.heightMm, thickMm: c.gpu.thickMm, mount: c.gpu.mount },
    glass: { ...c.glass },
    frontStackMm: stackDepthMm(zoneById(rig, 'front'), rig),
    rearStackMm: stackDepthMm(zoneById(rig, 'rear'), rig),
    stacks,
  };
}

// Tower box ---------------------------------------------------------------------------------------------

const GROW: Readonly<Record<string, { axis: 'h' | 'd'; fraction: number }>> = Object.freeze({
  front: { axis: 'h', fraction: 0.4 }, top: { axis: 'd', fraction: 0.4 }, bottom: { axis: 'd', fraction: 0.4 },
  'side-front': { axis: 'h', fraction: 0.4 }, 'side-rear': { axis: 'h', fraction: 0.4 }, rear: { axis: 'h', fraction: 0.26 },
  'psu-shroud': { axis: 'd', fraction: 0.4 },
});

/** The shroud depth whose frame holds a run of the given length. */
function shroudDepthFor(run: number): number {
  const s = run / 0.8;
  return s / 2 - 0.455 >= 0.4 * s ? s : (run + 0.455) / 0.9;
}

/** The case box in scene units: a real case's size, else the tower box grown until the zones' fans fit. */
export function towerDims(rig: RigConfig): TowerDims {
  const frame = caseFrame(rig);
  const c = caseOf(rig);
  if (frame.real) return { w: mm(c.widthMm), h: mm(c.heightMm), d: mm(c.depthMm), frame };
  const box = towerBoxOfSize(rig.towerSize);
  for (const z of rig.zones) {
    const g = GROW[z.id];
    if (!g || !z.enabled || z.fanCount <= 0) continue;
    const row = z.fanCount * 2 * fanRadius(z.fanSize) * 1.06;
    const need = z.id === 'psu-shroud' ? shroudDepthFor(row * 1.03)
      : z.id === 'side-rear' && frame.sideWall === 'board' ? row * 1.03 + mm(200)
        : (row / (2 * g.fraction)) * 1.03;
    box[g.axis] = Math.max(box[g.axis], need);
    if (z.id === 'side-front' && frame.sideWall === 'board') {
      const f = frame.frontStackMm > 0 ? Math.max(12, frame.frontStackMm + 5) : 12;
      box.d = Math.max(box.d, mm(z.fanSize + f + 30 + 15 + 3 + BOARD_FORMS[frame.board].d));
    }
    if (z.id === 'rear' && frame.dual) box.w = Math.max(box.w, mm(frame.trayInMm + 8 + 32 + z.fanSize + 6));
  }
  return { ...box, frame };
}

/**
 * The size shown to the user: the stated size, else the derived box in mm (0.1 mm), held within the
 * case limits. The box grows past them to make room for many fans, but the size sliders stop at the
 * limits and a first edit writes the bounded size out, so the bounded size is the one to show.
 */
export function caseDimsMm(rig: RigConfig): { w: number; d: number; h: number; real: boolean } {
  const c = caseOf(rig);
  if (hasRealSize(c)) return { w: c.widthMm, d: c.depthMm, h: c.heightMm, real: true };
  const t = towerDims(rig);
  const r = (v: number, [lo, hi]: readonly [number, number]) => clamp(Math.round((v / SCENE_UNITS_PER_MM) * 10) / 10, lo, hi);
  return { w: r(t.w, CASE_BOUNDS.w), d: r(t.d, CASE_BOUNDS.d), h: r(t.h, CASE_BOUNDS.h), real: false };
}

// Board and card heights ------------------------------------------------------------------------------------

export function boardLayout(dims: TowerDims, stacks: WallStacks = dims.frame.stacks): BoardLayout {
  const { frame } = dims;
  const H = dims.h;
  const form = BOARD_FORMS[frame.board];
  const cooler = COOLER_SIZES[stacks.cooler];
  const gpu = frame.gpu;
  const a0 = H - mm(Math.max(60, stacks.topMm + 8));
  const slot = (x: number) => {
    const B = Math.max(mm(20), x - mm(form.h));
    const T = Math.max(B, x - mm(148));
    const U = x - mm(Math.min(0.3 * form.h, 95)) - mm(cooler.w / 2);
    const K = x - mm(165);
    return Math.min(x - mm(Math.min(0.52 * form.h, 160)), Math.min(T, U, K) - mm(5.5));
  };
  const u = dims.w / 2 - mm(frame.trayInMm + 8);
  const v = -(dims.w / 2 - mm(6)) + mm(37 + gpu.thickMm);
  const meets = u - mm(cooler.h) < v + mm(3);
  const riser = (x: number) => {
    const R = x - mm(Math.min(0.52 * form.h, 160));
    return meets ? Math.min(R, x - mm(Math.min(0.3 * form.h, 95)) - mm(cooler.w / 2) - mm(3)) : R;
  };
  const psuPossible = !frame.dual && !stacks.bottomFans && stacks.shroud === 'none';
  if (!frame.real) return { zT: a0, slotZ: slot(a0), riserZ: riser(a0), psu: psuPossible, floorZ: 0, gpuFits: true };
  const vertical = gpu.mount === 'vertical';
  const hang = vertical ? riser : slot;
  const g = vertical ? mm(gpu.heightMm) : mm(gpu.thickMm + 21);
  const shroudDepth = stacks.shroudDepthMm || 25;
  const floorFor = (psu: boolean) => Math.max(
    0,
    stacks.bottomMm > 0 ? mm(stacks.bottomMm) : 0,
    stacks.shroud === 'fans' ? 0.16 * H + mm(shroudDepth / 2) : 0,
    stacks.shroud === 'panel' && !frame.dual && !stacks.bottomFans ? Math.max(mm(40), 0.16 * H - mm(shroudDepth / 2)) : 0,
    psu ? mm(101) : 0,
  );
  const w2 = Math.max(0, cooler.w / 2 - Math.min(0.3 * form.h, 95));
  const highest = Math.max(a0, Math.min(H - mm(Math.max(20, stacks.topMm + 8)), H - mm(stacks.topMm + 3 + w2)));
  let out: BoardLayout | null = null;
  for (const psu of psuPossible ? [true, false] : [false]) {
    const floor = floorFor(psu);
    const top = Math.min(highest, a0 + Math.max(0, floor + mm(3) + g - hang(a0)));
    const gpuFits = hang(top) - g >= floor + mm(3) - 1e-9;
    out = { zT: top, slotZ: slot(top), riserZ: riser(top), psu, floorZ: floor, gpuFits };
    if (gpuFits) break;
  }
  return out!;
}

/** The scene z span left for the `side-front` zone on the board wall of a dual-chamber case. */
export function boardWallSideRange(dims: TowerDims): { zLo: number; zHi: number } {
  const { frame } = dims;
  const c = dims.d / 2;
  const zf = Math.min(c - mm(20), -c + mm(30) + mm(BOARD_FORMS[frame.board].d));
  const f = frame.frontStackMm > 0 ? Math.max(12, frame.frontStackMm + 5) : 12;
  return { zLo: Math.min(c - mm(13), zf + mm(15)) + mm(3), zHi: c - mm(f) };
}

export function shroudSpan(d: number): { rear: number; front: number } {
  const rear = -0.4 * d;
  return { rear, front: Math.max(rear, Math.min(0.4 * d, d / 2 - 0.455)) };
}

// Zone frames ----------------------------------------------------------------------------------------------

function panel(id: ZoneId, center: Vec3, normal: Vec3, uDir: Vec3, uExtent: number, vExtent: number, role: 'intake' | 'exhaust'): ZoneFrame {
  return { id, center, normal, uDir, vDir: normalize(cross(normal, uDir)), uExtent, vExtent, role, readOnly: isGpuZone(id) };
}

/** One mounting frame per zone id: centre on the wall plane, outward normal, row direction and half-lengths. */
export function zoneFrames(dims: TowerDims): Record<ZoneId, ZoneFrame> {
  const { w, h, d, frame } = dims;
  const { tray, real, stacks } = frame;
  const a = w / 2;
  const c = d / 2;
  const M = a - mm(6);
  const S = a - mm(frame.trayInMm);
  const X = S - mm(8);
  const cx = frame.dual ? (tray * (S - M)) / 2 : 0;
  const vw = frame.dual ? Math.min(0.4 * w, 0.4 * (M + S)) : 0.4 * w;
  const F = real ? Math.max(mm(10), h / 2 - mm(15)) : 0.4 * h;
  const Y = real ? Math.max(mm(10), 0.26 * h - mm(15)) : 0.26 * h;
  const ends = (top: boolean): { z: number; half: number } => {
    if (!real) return { z: 0, half: 0.4 * d };
    const j = c - mm(frame.frontStackMm > 0 ? Math.max(15, frame.frontStackMm + 3) : 15);
    let e = -c + mm(15);
    if (top && stacks.topMm > 0 && 0.92 * h - mm(15) > h - mm(stacks.topMm)) {
      e = -c + mm(frame.rearStackMm > 0 ? Math.max(15, frame.rearStackMm + 3) : 15);
    }
    return { z: (j + e) / 2, half: Math.max(mm(10), (j - e) / 2) };
  };
  const topRow = ends(true);
  const bottomRow = ends(false);
  const shroud = shroudSpan(d);
  const out = {} as Record<ZoneId, ZoneFrame>;
  out.front = panel('front', [cx, h / 2, c - 0.3], [0, 0, 1], [0, 1, 0], F, vw, 'intake');
  out.top = panel('top', [cx, h - 0.3, topRow.z], [0, 1, 0], [0, 0, 1], topRow.half, vw, 'exhaust');
  out.bottom = panel('bottom', [cx, 0.3, bottomRow.z], [0, -1, 0], [0, 0, 1], bottomRow.half, vw, 'intake');
  out.rear = panel('rear', [cx, 0.66 * h, -c + 0.3], [0, 0, -1], [0, 1, 0], Y, vw, 'exhaust');
  out['psu-shroud'] = panel('psu-shroud', [cx, 0.16 * h, (shroud.rear + shroud.front) / 2], [0, 1, 0], [0, 0, 1], (shroud.front - shroud.rear) / 2, vw, 'exhaust');
  if (frame.sideWall === 'window') {
    const x = -tray * (a - 0.3);
    out['side-front'] = panel('side-front', [x, h / 2, 0.5 * c], [-tray, 0, 0], [0, 1, 0], 0.4 * h, 0.42 * c, 'intake');
    out['side-rear'] = panel('side-rear', [x, h / 2, -0.5 * c], [-tray, 0, 0], [0, 1, 0], 0.4 * h, 0.42 * c, 'intake');
  } else {
    const x = tray * (a - 0.3);
    const r = mm(stacks.sideFrontFanMm / 2);
    const { zLo, zHi } = boardWallSideRange(dims);
    out['side-front'] = panel('side-front', [x, h / 2, Math.max(zLo + r, zHi - r)], [tray, 0, 0], [0, 1, 0], F, r, 'intake');
    const y0 = mm(185);
    const y1 = Math.max(y0 + mm(20), h - mm(15));
    out['side-rear'] = panel('side-rear', [x, (y0 + y1) / 2, -0.5 * c], [tray, 0, 0], [0, 1, 0], (y1 - y0) / 2, 0.42 * c, 'intake');
  }
  // The cards' fans: a run along z from the rear, stack-aware on a real case (and always for a riser card).
  const gpu = frame.gpu;
  const run = (stackAware: boolean) => {
    const r = stackAware ? Math.max(50, frame.rearStackMm + 3) : 50;
    const f = stackAware ? Math.max(50, frame.frontStackMm + 3) : 50;
    const b = -(c - mm(r));
    const e = Math.max(b + mm(40), Math.min(b + mm(270), c - mm(f)));
    return { z: (e + b) / 2, half: (e - b) / 2 };
  };
  const span = run(real);
  const gv = Math.max(mm(10), mm(gpu.heightMm / 2 - 4));
  const gx = tray * (X - mm(10) - mm(gpu.heightMm) / 2);
  const layout = boardLayout(dims);
  const G = (z: number) => z - mm(gpu.thickMm) - mm(11);
  if (gpu.mount === 'vertical') {
    const riserSpan = run(true);
    const z0 = Math.max(mm(30), stacks.bottomMm > 0 ? mm(stacks.bottomMm + 3) : -Infinity, layout.riserZ - mm(gpu.heightMm));
    out.gpu1 = panel('gpu1', [tray * (-M + mm(26)), z0 + mm(gpu.heightMm) / 2, riserSpan.z], [-tray, 0, 0], [0, 0, 1], riserSpan.half, gv, 'intake');
    const J = Math.min(layout.slotZ, z0 - mm(4.5));
    const y2 = real ? Math.max(mm(13), G(J)) : Math.min(0.22 * h, G(J));
    out.gpu2 = panel('gpu2', [gx, y2, span.z], [0, -1, 0], [0, 0, 1], span.half, gv, 'intake');
  } else {
    const y1 = real ? Math.max(mm(13), G(layout.slotZ)) : Math.min(0.36 * h, G(layout.slotZ));
    const y2 = real ? Math.max(mm(13), G(y1 - mm(14.5))) : 0.22 * h - (0.36 * h - y1);
    out.gpu1 = panel('gpu1', [gx, y1, span.z], [0, -1, 0], [0, 0, 1], span.half, gv, 'intake');
    out.gpu2 = panel('gpu2', [gx, y2, span.z], [0, -1, 0], [0, 0, 1], span.half, gv, 'intake');
  }
  return out;
}

export function zoneWall(zoneId: string, dims: TowerDims): 'front' | 'top' | 'bottom' | 'rear' | 'window' | 'board' | 'interior' {
  if (zoneId === 'front' || zoneId === 'top' || zoneId === 'bottom' || zoneId === 'rear') return zoneId;
  if (zoneId === 'side-front' || zoneId === 'side-rear') return dims.frame.sideWall;
  return 'interior';
}

/** A drawing basis for a zone frame: x = uDir x normal, y = uDir, z = normal. */
export function frameAxes(f: Pick<ZoneFrame, 'uDir' | 'normal'>): { x: Vec3; y: Vec3; z: Vec3 } {
  return { x: normalize(cross(f.uDir, f.normal)), y: normalize(f.uDir), z: normalize(f.normal) };
}

// Fit counts --------------------------------------------------------------------------------------------------

const runMm = (zoneId: ZoneId, dims: TowerDims) => (2 * zoneFrames(dims)[zoneId].uExtent) / SCENE_UNITS_PER_MM;

/** How many units of that length fit along the zone's frame (frames stand 6 mm apart). */
export function maxFramesOnWall(zoneId: string, unitLenMm: number, dims: TowerDims): number {
  if (!dims.frame.real || !isZoneId(zoneId) || isGpuZone(zoneId)) return maxFansPerZone;
  return Math.min(maxFansPerZone, Math.floor((runMm(zoneId, dims) + 6 + 1e-6) / (unitLenMm + 6)));
}

export function maxFansOnWall(zoneId: string, fanSizeMm: number, dims: TowerDims): number {
  const n = maxFramesOnWall(zoneId, fanSizeMm, dims);
  return zoneId === 'rear' ? Math.max(1, n) : n;
}

export function rowFits(zoneId: string, count: number, sizeMm: number, dims: TowerDims): boolean {
  if (!dims.frame.real || !isZoneId(zoneId) || isGpuZone(zoneId)) return true;
  return count * sizeMm <= runMm(zoneId, dims) + 1e-6;
}

export function maxUnits(rig: RigConfig, zoneId: string, rotors: number, unitLenMm: number): number {
  const n = Math.floor(maxFansPerZone / Math.max(1, rotors));
  if (!hasRealSize(caseOf(rig)) || !isZoneId(zoneId) || isGpuZone(zoneId)) return n;
  return Math.min(n, maxFramesOnWall(zoneId, unitLenMm, towerDims(rig)));
}

export function frameRoom(rig: RigConfig, zoneId: string): { rotors: number; units: number; maxCount: number } {
  const z = zoneById(rig, zoneId);
  const rotors = z ? sideRotors(rig, z, 'push') : 1;
  const len = !z ? 120 : rotors > 1 ? frameLengthOf(sideSpec(rig, z, 'push')) : z.fanSize;
  const units = maxUnits(rig, zoneId, rotors, len);
  return { rotors, units, maxCount: Math.min(maxFansPerZone, units * rotors) };
}

/** The fan count a zone gets when it takes a model: whole frames that fit its wall. */
export function countForModel(rig: RigConfig, zoneId: string, spec: Partial<FanSpec>, count: number): number {
  const r = isGpuZone(zoneId) ? 1 : rotorsOf(spec);
  if (r <= 1) return count;
  const c = snapToFrames(count, r);
  if (c === 0) return 0;
  return Math.min(c, Math.max(1, maxUnits(rig, zoneId, r, frameLengthOf(spec))) * r);
}

/** Why a model cannot be used on a zone side, or null. */
export function fitProblem(rig: RigConfig, zone: RigZone, side: Side, spec: Partial<FanSpec>): FitProblem | null {
  const r = isGpuZone(zone.id) ? 1 : rotorsOf(spec);
  if (r <= 1) return null;
  if (side === 'pull' && zone.fanCount % r !== 0) return { code: 'pull-count', params: { n: zone.fanCount, r } };
  const rad = radiatorOf(zone);
  const size = typeof spec.size === 'number' ? spec.size : 0;
  if (rad && r * size !== rad.size) return { code: 'rad-length', params: { rad: rad.size, len: r * size } };
  if (hasRealSize(caseOf(rig)) && isZoneId(zone.id) && !isGpuZone(zone.id)) {
    const dims = towerDims(rig);
    const len = frameLengthOf(spec);
    if (maxFramesOnWall(zone.id, len, dims) < 1) {
      return { code: 'wall', params: { len, room: Math.round(runMm(zone.id, dims)), zone: zone.id } };
    }
  }
  return null;
}

/** Whether a length is one of the radiator sizes. */
export const isRadiatorSize = (len: number): boolean => (RADIATOR_SIZES as readonly number[]).includes(len);

// The names the 3D view uses for the same values (its tower box of a size is `towerBoxOfSize`).
export const caseDims = towerDims;
export const zoneAxes = frameAxes;
export const zonePanel = zoneWall;
