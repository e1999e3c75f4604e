// Picking a fan under the pointer: a ray against the face of each drawn fan unit, nearest hit first,
// and within a unit the fan whose centre lies nearest the hit point. Pure: plain tuples.

import { dot3, sub3, type V3 } from './camera_model';

export interface Ray { origin: V3; dir: V3 }

/** One drawn unit: its centre and axes (z outward), how many fans it holds, its half-width and its fans' centres. */
export interface PickUnit { c: V3; x: V3; y: V3; z: V3; n: number; half: number; fans: readonly { index: number; pos: V3 }[] }

/** The fan index of the nearest unit face the ray crosses, with its distance along the ray, or null. */
export function pickUnits(ray: Ray, units: readonly PickUnit[]): { index: number; t: number } | null {
  let best: { index: number; t: number } | null = null;
  for (const u of units) {
    const c = dot3(ray.dir, u.z);
    if (Math.abs(c) < 1e-4) continue;
    const t = dot3(sub3(u.c, ray.origin), u.z) / c;
    if (!(t > 0) || (best && !(t < best.t))) continue;
    const hit: V3 = [ray.origin[0] + ray.dir[0] * t, ray.origin[1] + ray.dir[1] * t, ray.origin[2] + ray.dir[2] * t];
    const p = sub3(hit, u.c);
    if (Math.abs(dot3(p, u.y)) > u.n * u.half || Math.abs(dot3(p, u.x)) > u.half) continue;
    let index = -1;
    let near = Number.POSITIVE_INFINITY;
    for (const f of u.fans) {
      const d = sub3(hit, f.pos);
      const d2 = dot3(d, d);
      if (d2 < near) {
        near = d2;
        index = f.index;
      }
    }
    if (index >= 0) best = { index, t };
  }
  return best;
}

/** The index of the visible screen point nearest (x, y) within `radius` px; a later point wins a tie. */
export function nearestPoint(points: readonly { x: number; y: number; visible: boolean }[], x: number, y: number, radius = 12): number {
  let best = -1;
  let bestD = radius * radius;
  for (let i = 0; i < points.length; i++) {
    const p = points[i]!;
    if (!p.visible) continue;
    const d = (p.x - x) ** 2 + (p.y - y) ** 2;
    if (d <= bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}
