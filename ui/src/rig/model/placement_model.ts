// Where things sit inside the case box: every rotor of a zone on its wall frame (the pull ring behind
// its radiator), and the parts the 3D view draws and probes are pinned to (board, socket, cooler, RAM,
// cards and backplates, I/O cover, chipset, power supply or shroud, the partition of a dual chamber).
// Interior boxes use box coordinates: x as in the scene, y = -z of the scene (towards the rear),
// z = the scene's height. Every box is computed with the tray on +x and mirrored for a board on the left.

import { BOARD_FORMS, resolvedGlass } from './case_records';
import {
  COOLER_SIZES, boardLayout, boardWallSideRange, fanRadius, mm, stackDepthMm, towerDims, zoneFrames,
  type BoardLayout, type CaseFrame, type TowerDims, type Vec3, type ZoneFrame,
} from './case_model';
import { maxFansPerZone } from './fan_records';
import { isGpuZone, isZoneId, radiatorDepthMm, radiatorOf, sidePack, zoneById, type RigConfig, type Side } from './rig_records';

export interface PlacedFan {
  index: number;
  pos: Vec3;
  normal: Vec3;
  radius: number;
  side: Side;
  uDir: Vec3;
  unit: number;
  unitRotors: number;
  depthMm: number;
}

export interface PlaceOptions {
  rotors?: number;
  pullRotors?: number;
  depthMm?: number;
  pullDepthMm?: number;
  /** Radiator thickness in scene units; above 0 the fans sit on a radiator. */
  radDepth?: number;
  pushPull?: boolean;
}

export interface Box { x0: number; x1: number; y0: number; y1: number; z0: number; z1: number }

export interface InteriorLayout {
  TW: number; TD: number; TH: number;
  tray: 1 | -1;
  trayX: number;
  dual: boolean;
  board: string;
  glass: { window: boolean; front: boolean; top: boolean; tray: boolean };
  pillarless: boolean;
  partition: Box | null;
  mainChamber: { x0: number; x1: number };
  gpuMount: 'slot' | 'vertical';
  boardX: number;
  boardBox: Box;
  cpu: Vec3;
  coolerKind: string;
  cooler: Box;
  ram: Box[];
  gpus: Box[];
  backplates: Box[];
  io: Box;
  chipset: Box;
  psu: Box | null;
  shroud: Box | null;
}

export const toBox = (p: Vec3): Vec3 => [p[0], -p[2], p[1]];
export const fromBox = (p: Vec3): Vec3 => [p[0], p[2], -p[1]];

/** Where the 3D view centres a radiator behind its push ring, along the frame normal. */
export const radiatorOffset = (radDepth: number, pushDepthMm = 25): number => -(mm(pushDepthMm / 2 + 3) + radDepth / 2);

const add = (p: Vec3, d: Vec3, k: number): Vec3 => [p[0] + d[0] * k, p[1] + d[1] * k, p[2] + d[2] * k];

/** The rotors of a zone on its wall frame: the push ring, then the pull ring with `pushPull`. */
export function placeFans(zoneId: string, rig: RigConfig, count: number, sizeMm: number, options: PlaceOptions = {}, dims?: TowerDims): PlacedFan[] {
  // A zone holds at most 8 fans; a larger count from a caller never turns into a longer loop.
  const n = Math.min(maxFansPerZone, Math.floor(Number.isFinite(count) ? count : 0));
  if (!isZoneId(zoneId) || n <= 0) return [];
  const box = dims ?? towerDims(rig);
  const frames = zoneFrames(box);
  const F = frames[zoneId];
  const zone = zoneById(rig, zoneId);
  const gpu = isGpuZone(zoneId);
  const push = zone ? sidePack(rig, zone, 'push') : null;
  const pull = zone ? sidePack(rig, zone, 'pull') : null;
  const b = gpu ? 1 : Math.max(1, Math.floor(options.rotors ?? push?.rotors ?? 1));
  const pb = gpu ? 1 : Math.max(1, Math.floor(options.pullRotors ?? pull?.rotors ?? b));
  const depth = options.depthMm ?? push?.depthMm ?? (gpu ? 20 : 25);
  const pullDepth = options.pullDepthMm ?? pull?.depthMm ?? depth;
  const frameLen = push && push.rotors === b ? push.unitLenMm : b * sizeMm;
  const radDepth = options.radDepth ?? 0;
  const onRad = radDepth > 0;
  const grouped = b > 1 && !onRad;
  const k = Math.ceil(n / b);
  const a = fanRadius(sizeMm);
  const S = 2 * F.uExtent;
  let C: number;
  let T: number;
  let A = 0;
  let E = 0;
  if (box.frame.real && !gpu) {
    C = a;
    const P = onRad ? 2 * a : mm(sizeMm + 6);
    T = n <= 1 ? 0 : (n - 1) * P + 2 * a > S + 1e-9 ? Math.max(0, (S - 2 * a) / (n - 1)) : P;
    if (grouped) {
      A = mm(frameLen);
      const pf = mm(frameLen + 6);
      E = k <= 1 ? 0 : (k - 1) * pf + A > S + 1e-9 ? Math.max(0, (S - A) / (k - 1)) : pf;
    }
  } else {
    C = Math.max(0.1, Math.min(a, S / (n * 2 * 1.06)));
    T = onRad ? 2 * C : n > 1 ? (S - 2 * C) / (n - 1) : 0;
    if (grouped) {
      A = b * 2 * C;
      E = k > 1 ? (S - A) / (k - 1) : 0;
    }
  }
  const offset = (i: number) => (grouped
    ? (-E * (k - 1)) / 2 + Math.floor(i / b) * E + ((i % b) - (b - 1) / 2) * 2 * C
    : (-T * (n - 1)) / 2 + i * T);
  const halfRow = grouped ? (E * (k - 1)) / 2 + Math.max(A, 2 * b * C) / 2 : (T * (n - 1)) / 2 + C;
  const centre = rowCentre(zoneId, rig, box, F, frames, C, halfRow);
  const out: PlacedFan[] = [];
  for (let i = 0; i < n; i++) {
    out.push({ index: i, pos: add(centre, F.uDir, offset(i)), normal: F.normal, radius: C, side: 'push', uDir: F.uDir, unit: Math.floor(i / b), unitRotors: b, depthMm: depth });
  }
  if (options.pushPull) {
    const back = -(Math.max(0, radDepth) + mm(depth / 2 + pullDepth / 2 + 6));
    for (let i = 0; i < n; i++) {
      out.push({ index: i, pos: add(add(centre, F.uDir, offset(i)), F.normal, back), normal: F.normal, radius: C, side: 'pull', uDir: F.uDir, unit: Math.floor(i / pb), unitRotors: pb, depthMm: pullDepth });
    }
  }
  return out;
}

/** The row's centre: the frame centre, moved where a row would meet a neighbour or the board's I/O. */
function rowCentre(zoneId: string, rig: RigConfig, dims: TowerDims, F: ZoneFrame, frames: Record<string, ZoneFrame>, C: number, halfRow: number): Vec3 {
  const { frame } = dims;
  const p: Vec3 = [...F.center];
  if (zoneId === 'side-front' && frame.sideWall === 'board') {
    const { zLo, zHi } = boardWallSideRange(dims);
    p[2] = Math.max(zLo + C, zHi - C);
  } else if ((zoneId === 'side-front' || zoneId === 'side-rear') && frame.sideWall === 'window') {
    const endId = zoneId === 'side-front' ? 'front' : 'rear';
    const end = zoneById(rig, endId);
    const endStack = stackDepthMm(end, rig);
    if (end && end.enabled && end.fanCount > 0 && endStack > 0) {
      const reach = Math.abs(frames[endId]!.center[0]) + fanRadius(end.fanSize);
      if (reach > dims.w / 2 - mm(stackDepthMm(zoneById(rig, zoneId), rig))) {
        const limit = dims.d / 2 - mm(endStack + 3) - C;
        p[2] = zoneId === 'side-front' ? Math.min(p[2], limit) : Math.max(p[2], -limit);
      }
    }
  } else if (zoneId === 'rear') {
    const { zT } = boardLayout(dims);
    if (p[1] + halfRow > zT - mm(165) && p[1] - halfRow < zT - mm(8)) {
      const limit = dims.w / 2 - mm(frame.trayInMm + 8) - mm(32) - C;
      const xs = frame.tray * p[0];
      if (xs > limit) p[0] = frame.tray * Math.max(limit, -(dims.w / 2 - mm(6)) + C);
    }
  }
  return p;
}

/** The placed fans of a zone as the rig describes it (its count, size, radiator and push-pull ring). */
export function zoneFans(rig: RigConfig, zoneId: string, dims?: TowerDims): PlacedFan[] {
  const z = zoneById(rig, zoneId);
  if (!z || !z.enabled || z.fanCount <= 0) return [];
  const rad = radiatorOf(z);
  return placeFans(zoneId, rig, z.fanCount, z.fanSize, { radDepth: rad ? mm(radiatorDepthMm(rad.depth)) : 0, pushPull: rad?.config === 'push-pull' }, dims);
}

/** Whether a zone's push ring has a rotor whose height range overlaps (lo, hi). */
export function zoneSpansHeight(rig: RigConfig, zoneId: string, lo: number, hi: number, dims?: TowerDims): boolean {
  const z = zoneById(rig, zoneId);
  if (!z || !z.enabled || z.fanCount <= 0) return false;
  const m = radiatorOf(z) ? mm(18) : 0;
  return zoneFans(rig, zoneId, dims).some((f) => f.side === 'push' && f.pos[1] + f.radius + m > lo && f.pos[1] - f.radius - m < hi);
}

// Interior ---------------------------------------------------------------------------------------------------

const mirror = (b: Box): Box => ({ ...b, x0: -b.x1, x1: -b.x0 });

export function interiorLayout(dims: TowerDims, rig: RigConfig): InteriorLayout {
  const frame: CaseFrame = dims.frame;
  const { w, d, h } = dims;
  const form = BOARD_FORMS[frame.board];
  const cooler = COOLER_SIZES[frame.stacks.cooler];
  const layout: BoardLayout = boardLayout(dims);
  const frames = zoneFrames(dims);
  const b = w / 2 - mm(6);
  const t = w / 2 - mm(frame.trayInMm);
  const g = t - mm(8);
  const v = d / 2 - mm(30);
  const e = Math.max(-d / 2 + mm(20), v - mm(form.d));
  const S = layout.zT;
  const C = Math.max(mm(20), S - mm(form.h));
  const sy = v - mm(Math.min(0.45 * form.d, 115));
  const sz = S - mm(Math.min(0.3 * form.h, 95));
  const slots = frame.board === 'itx' ? 2 : 4;
  const sticks = frame.board === 'itx' ? [1, 2] : frame.ramSticks === 4 ? [1, 2, 3, 4] : [2, 4];
  const ram = sticks.map((n): Box => {
    const y = Math.max(e + mm(6), sy - mm(62 + 9.5 * (Math.min(Math.max(n, 1), slots) - 1)));
    return { x0: g - mm(40), x1: g, y0: y - mm(3.75), y1: y + mm(3.75), z0: Math.max(C, S - mm(148)), z1: S - mm(15) };
  });
  // Graphics cards, from their zone frames and the fans that hang under them.
  const gpu = frame.gpu;
  const gpus: Box[] = [];
  const backplates: Box[] = [];
  const ySpan = (z0: number, z1: number, frontEdge: number) => {
    const rearEnd = zoneSpansHeight(rig, 'rear', z0, z1, dims) ? d / 2 - mm(frame.rearStackMm + 3) : d / 2 - mm(14);
    const frontLim = zoneSpansHeight(rig, 'front', z0, z1, dims) ? -d / 2 + mm(frame.frontStackMm + 3) : -d / 2 + mm(14);
    return { y0: Math.max(frontLim, Math.min(rearEnd - mm(gpu.lengthMm), frontEdge - mm(8))), y1: rearEnd };
  };
  const cardFans = (id: 'gpu1' | 'gpu2') => {
    const fans = zoneFans(rig, id, dims);
    const r = fans[0]?.radius ?? fanRadius(92);
    const front = fans.length ? Math.min(...fans.map((f) => toBox(f.pos)[1] - f.radius)) : Infinity;
    return { r, front };
  };
  const vertical = gpu.mount === 'vertical';
  const g1 = frames.gpu1;
  const zf1 = g1.center[1];
  const q1 = frame.tray * g1.center[0];
  if (vertical) {
    const { front } = cardFans('gpu1');
    const zb = Math.max(mm(30), frame.stacks.bottomMm > 0 ? mm(frame.stacks.bottomMm + 3) : -Infinity, zf1 - mm(gpu.heightMm) / 2);
    const z1 = zb + mm(gpu.heightMm);
    const ys = ySpan(zb, z1, front);
    const x0 = q1 + mm(11);
    const x1 = x0 + mm(gpu.thickMm);
    gpus.push({ x0, x1, y0: ys.y0, y1: ys.y1, z0: zb, z1 });
    backplates.push({ x0: x1, x1: x1 + mm(2.5), y0: ys.y0 + mm(6), y1: ys.y1 - mm(3), z0: zb + mm(3), z1: z1 - mm(3) });
  }
  const slotCard = (id: 'gpu1' | 'gpu2') => {
    const f = frames[id];
    const zc = f.center[1] + mm(11);
    let th = mm(gpu.thickMm);
    if (id === 'gpu2' && !vertical) th = Math.max(mm(12), Math.min(mm(gpu.thickMm), zf1 - mm(12) - zc - mm(2.5)));
    const { r, front } = cardFans(id);
    const ys = ySpan(zc, zc + th + mm(2.5), front);
    let x0 = Math.min(g - mm(10) - mm(gpu.heightMm), frame.tray * f.center[0] - r - mm(4));
    if (vertical) x0 = Math.min(g - mm(30), Math.max(x0, q1 + mm(12)));
    const x1 = g - mm(10);
    gpus.push({ x0: x0 + mm(6), x1, y0: ys.y0, y1: ys.y1, z0: zc, z1: zc + th });
    backplates.push({ x0: x0 + mm(8), x1: x1 - mm(3), y0: ys.y0 + mm(6), y1: ys.y1 - mm(3), z0: zc + th, z1: zc + th + mm(2.5) });
  };
  if (!vertical) slotCard('gpu1');
  const z2 = zoneById(rig, 'gpu2');
  if (z2 && z2.enabled && z2.fanCount > 0) slotCard('gpu2');
  // Power supply: on the floor or under a shroud, only in a single chamber without bottom fans.
  let psu: Box | null = null;
  let shroud: Box | null = null;
  if (!frame.dual && !frame.stacks.bottomFans) {
    const sz0 = zoneById(rig, 'psu-shroud');
    if (sz0 && sz0.enabled) {
      shroud = { x0: -b + mm(2), x1: t, y0: -d / 2 + mm(60), y1: d / 2 - mm(8), z0: mm(6), z1: Math.max(mm(40), frames['psu-shroud'].center[1] - mm(sidePack(rig, sz0, 'push').depthMm / 2)) };
    } else if (layout.psu) {
      const cx = (t - b) / 2;
      psu = { x0: cx - mm(75), x1: cx + mm(75), y0: d / 2 - mm(200), y1: d / 2 - mm(20), z0: mm(15), z1: mm(101) };
    }
  }
  const boxes = {
    boardBox: { x0: g, x1: g, y0: e, y1: v, z0: C, z1: S },
    cooler: { x0: g - mm(cooler.h), x1: g, y0: sy - mm(cooler.w) / 2, y1: sy + mm(cooler.w) / 2, z0: sz - mm(cooler.w) / 2, z1: sz + mm(cooler.w) / 2 },
    io: { x0: g - mm(30), x1: g, y0: v - mm(48), y1: v - mm(4), z0: S - mm(165), z1: S - mm(8) },
    chipset: { x0: g - mm(8), x1: g, y0: e + mm(20), y1: e + mm(100), z0: C + mm(16), z1: C + mm(54) },
    partition: frame.dual ? { x0: t, x1: t, y0: Math.max(-d / 2 + mm(13), e - mm(15)), y1: d / 2 - mm(13), z0: 0, z1: h } : null,
  };
  const m = frame.tray === 1 ? (x: Box) => x : mirror;
  const mOrNull = (x: Box | null) => (x ? m(x) : null);
  const glass = resolvedGlass(rig);
  return {
    TW: w, TD: d, TH: h, tray: frame.tray, trayX: frame.tray * t, dual: frame.dual, board: frame.board,
    glass: { window: glass.window, front: glass.front, top: glass.top, tray: glass.tray }, pillarless: glass.pillarless,
    partition: mOrNull(boxes.partition),
    mainChamber: frame.tray === 1 ? { x0: -b, x1: t } : { x0: -t, x1: b },
    gpuMount: gpu.mount, boardX: frame.tray * g, boardBox: m(boxes.boardBox),
    cpu: [frame.tray * g, sy, sz], coolerKind: frame.stacks.cooler, cooler: m(boxes.cooler),
    ram: ram.map(m), gpus: gpus.map(m), backplates: backplates.map(m), io: m(boxes.io), chipset: m(boxes.chipset),
    psu: mOrNull(psu), shroud: mOrNull(shroud),
  };
}

/** The socket in scene space and the direction from the board towards the window. */
export function cpuAnchor(dims: TowerDims, rig: RigConfig): { pos: Vec3; out: Vec3 } {
  const lay = interiorLayout(dims, rig);
  return { pos: fromBox(lay.cpu), out: [-lay.tray, 0, 0] };
}

// The names the 3D view uses for the same values.
export const caseLayout = interiorLayout;
export const fanPlacements = placeFans;
export const pumpAnchor = cpuAnchor;
export const radiatorSetback = radiatorOffset;
