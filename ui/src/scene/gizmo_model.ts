// The move gizmo's geometry: how an axis handle fades as it points at the viewer, and where a drag
// along an axis or in the screen plane puts the object. Pure: plain tuples; the scene clamps the
// answer to the drag box.

import { add3, dot3, norm3, scale3, sub3, type V3 } from './camera_model';
import type { Ray } from './pick_model';

const smoothstep = (a: number, b: number, x: number): number => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** An axis handle fades out as it points at the viewer and cannot be picked once nearly edge-on. */
export function handleFade(axis: V3, view: V3): { fade: number; pickable: boolean } {
  const h = Math.abs(dot3(axis, view));
  const fade = 1 - smoothstep(0.86, 0.975, h);
  return { fade, pickable: h < 0.975 && fade > 0.15 };
}

/** Where a ray first meets a plane (t ≥ 0), or null. */
export function rayPlane(ray: Ray, point: V3, normal: V3): V3 | null {
  const c = dot3(normal, ray.dir);
  if (Math.abs(c) < 1e-12) return null;
  const t = dot3(sub3(point, ray.origin), normal) / c;
  if (!(t >= 0)) return null;
  return add3(ray.origin, scale3(ray.dir, t));
}

export interface AxisDrag { kind: 'axis'; axis: V3; normal: V3; p0: V3; t0: number; maxTravel: number }
export interface ViewDrag { kind: 'view'; normal: V3; p0: V3; first: V3 }
export type GizmoDrag = AxisDrag | ViewDrag;

/** Starts a drag along an axis: the plane holds the axis and faces the camera as far as it can. */
export function startAxisDrag(r: V3, view: V3, cameraUp: V3, axis: V3, ray: Ray, cameraDistance: number): AxisDrag {
  const a = norm3(axis);
  let n = sub3(view, scale3(a, dot3(view, a)));
  if (Math.hypot(...n) < 1e-6) n = sub3(cameraUp, scale3(a, dot3(cameraUp, a)));
  const normal = norm3(n);
  const hit = rayPlane(ray, r, normal) ?? r;
  return { kind: 'axis', axis: a, normal, p0: [...r], t0: dot3(sub3(hit, r), a), maxTravel: Math.max(1e-6, 4 * cameraDistance) };
}

/** Starts a drag in the screen plane through the object. */
export function startViewDrag(r: V3, view: V3, ray: Ray): ViewDrag {
  const normal = norm3(view);
  return { kind: 'view', normal, p0: [...r], first: rayPlane(ray, r, normal) ?? [...r] };
}

/** The object's new position for a pointer ray, or null when the move is to be ignored. */
export function dragTo(d: GizmoDrag, ray: Ray): V3 | null {
  if (d.kind === 'axis') {
    if (Math.abs(dot3(d.normal, ray.dir)) < 0.02) return null;
    const hit = rayPlane(ray, d.p0, d.normal);
    if (!hit) return null;
    const travel = Math.max(-d.maxTravel, Math.min(d.maxTravel, dot3(sub3(hit, d.p0), d.axis) - d.t0));
    return add3(d.p0, scale3(d.axis, travel));
  }
  const hit = rayPlane(ray, d.p0, d.normal);
  return hit ? add3(d.p0, sub3(hit, d.first)) : null;
}

/** Clamps a point into a box. */
export const clampToBox = (p: V3, min: V3, max: V3): V3 =>
  [Math.min(max[0], Math.max(min[0], p[0])), Math.min(max[1], Math.max(min[1], p[1])), Math.min(max[2], Math.max(min[2], p[2]))];
