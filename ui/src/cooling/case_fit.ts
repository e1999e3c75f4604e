// The case fit check: every fan row of the rig against the case interior and against the other
// rows. Its result names, wall by wall, what a row meets, and whether the graphics card has room.

import { cross, mm, towerDims, type Vec3 } from '../rig/model/case_model';
import { interiorLayout, placeFans, toBox, type Box } from '../rig/model/placement_model';
import { isGpuZone, isPushPull, radiatorDepthMm, radiatorOf, sidePack, zoneIds, type RigConfig } from '../rig/model/rig_records';

export type FitHit = 'gpu' | 'cooler' | 'board' | 'psu' | 'fans' | 'partition';
export interface CaseFit { zones: Record<string, FitHit[]>; gpu: boolean }

const HIT_ORDER: readonly FitHit[] = ['gpu', 'cooler', 'board', 'psu', 'fans', 'partition'];
const EPS = 1e-6;

let cache: { key: string; fit: CaseFit } | null = null;

function fitKey(rig: RigConfig): string {
  return JSON.stringify([rig.towerSize, rig.case ?? null, rig.zones, rig.pumps.map((p) => p.kind),
    rig.zones.map((z) => {
      const push = sidePack(rig, z, 'push');
      const pull = sidePack(rig, z, 'pull');
      return [push.rotors, push.depthMm, push.unitLenMm, pull.rotors, pull.depthMm, pull.unitLenMm];
    })]);
}

const overlaps = (a: Box, b: Box): boolean =>
  Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0) > EPS && Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0) > EPS && Math.min(a.z1, b.z1) - Math.max(a.z0, b.z0) > EPS;

/** Reaches past the plate's x0 face on both sides and overlaps it on y and z. */
const crosses = (a: Box, plate: Box): boolean =>
  a.x0 < plate.x0 - EPS && a.x1 > plate.x0 + EPS && Math.min(a.y1, plate.y1) - Math.max(a.y0, plate.y0) > EPS && Math.min(a.z1, plate.z1) - Math.max(a.z0, plate.z0) > EPS;

function slotBox(pos: Vec3, normal: Vec3, u: Vec3, radius: number, depth: number): Box {
  const w = cross(u, normal);
  const half = [0, 1, 2].map((d) => radius * (Math.abs(u[d]!) + Math.abs(w[d]!)) + (depth / 2) * Math.abs(normal[d]!));
  const lo = toBox([pos[0] - half[0]!, pos[1] - half[1]!, pos[2] - half[2]!]);
  const hi = toBox([pos[0] + half[0]!, pos[1] + half[1]!, pos[2] + half[2]!]);
  return { x0: Math.min(lo[0], hi[0]), x1: Math.max(lo[0], hi[0]), y0: Math.min(lo[1], hi[1]), y1: Math.max(lo[1], hi[1]), z0: Math.min(lo[2], hi[2]), z1: Math.max(lo[2], hi[2]) };
}

export function caseFitCheck(rig: RigConfig): CaseFit {
  const key = fitKey(rig);
  if (cache && cache.key === key) return cache.fit;
  const dims = towerDims(rig);
  const inside = interiorLayout(dims, rig);
  const slots: { zone: string; gpu: boolean; box: Box }[] = [];
  for (const z of rig.zones) {
    if (!z.enabled || z.fanCount <= 0) continue;
    const rad = radiatorOf(z);
    const placed = placeFans(z.id, rig, z.fanCount, z.fanSize, rad ? { radDepth: mm(radiatorDepthMm(rad.depth)), pushPull: isPushPull(z) } : {}, dims);
    for (const f of placed) slots.push({ zone: z.id, gpu: isGpuZone(z.id), box: slotBox(f.pos, f.normal, f.uDir, f.radius, mm(f.depthMm)) });
  }
  const hits = new Map<string, Set<FitHit>>();
  const hit = (zone: string, h: FitHit) => hits.set(zone, (hits.get(zone) ?? new Set<FitHit>()).add(h));
  let gpu = false;
  for (let i = 0; i < slots.length; i++) {
    for (let j = i + 1; j < slots.length; j++) {
      const a = slots[i]!;
      const b = slots[j]!;
      if (a.zone === b.zone || !overlaps(a.box, b.box)) continue;
      if (a.gpu && b.gpu) { gpu = true; continue; }
      if (!a.gpu) hit(a.zone, b.gpu ? 'gpu' : 'fans');
      if (!b.gpu) hit(b.zone, a.gpu ? 'gpu' : 'fans');
    }
  }
  const obstacles = [...inside.ram, inside.io, inside.chipset, inside.cooler, ...(inside.psu ? [inside.psu] : []), ...(inside.shroud ? [inside.shroud] : [])];
  const cards = [...inside.gpus, ...inside.backplates];
  for (const s of slots) {
    if (s.gpu) {
      if (obstacles.some((o) => overlaps(s.box, o))) gpu = true;
      continue;
    }
    if (cards.some((c) => overlaps(s.box, c))) hit(s.zone, 'gpu');
    if (overlaps(s.box, inside.cooler)) hit(s.zone, 'cooler');
    if (inside.ram.some((r) => overlaps(s.box, r)) || overlaps(s.box, inside.io) || overlaps(s.box, inside.chipset) || crosses(s.box, inside.boardBox)) hit(s.zone, 'board');
    if ((inside.psu && overlaps(s.box, inside.psu)) || (inside.shroud && overlaps(s.box, inside.shroud))) hit(s.zone, 'psu');
    if (inside.partition && crosses(s.box, inside.partition)) hit(s.zone, 'partition');
  }
  if (cards.some((c) => obstacles.some((o) => overlaps(c, o)))) gpu = true;
  if (hits.get('bottom')?.has('gpu') || hits.get('psu-shroud')?.has('gpu')) gpu = true;
  const zones: Record<string, FitHit[]> = {};
  for (const id of zoneIds) {
    const set = hits.get(id);
    if (set && set.size > 0) zones[id] = HIT_ORDER.filter((h) => set.has(h));
  }
  const fit = { zones, gpu };
  cache = { key, fit };
  return fit;
}
