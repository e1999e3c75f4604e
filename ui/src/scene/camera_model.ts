// The camera's arithmetic: preset directions, fitting a box in the view, orbit limits and the orbit
// by yaw and pitch, the eased transition between two poses, and the render pacing (frame gaps, the
// frame-rate counter and the one-time pixel-ratio drop). Pure: plain [x, y, z] tuples, no three.js.

export type V3 = [number, number, number];

export const add3 = (a: V3, b: V3): V3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
export const sub3 = (a: V3, b: V3): V3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
export const scale3 = (a: V3, k: number): V3 => [a[0] * k, a[1] * k, a[2] * k];
export const dot3 = (a: V3, b: V3): number => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const cross3 = (a: V3, b: V3): V3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
export const len3 = (a: V3): number => Math.hypot(a[0], a[1], a[2]);
export function norm3(a: V3, fallback: V3 = [0, 0, 0]): V3 {
  const l = len3(a);
  return l > 1e-12 ? [a[0] / l, a[1] / l, a[2] / l] : [...fallback];
}

export type ViewPreset = 'iso' | 'front' | 'top' | 'side';
export const VIEW_PRESETS: readonly ViewPreset[] = ['front', 'top', 'side', 'iso'];

/** From the target towards the camera; x turns with the side the presets look from. */
export function presetDirection(view: ViewPreset, sideSign: number): V3 {
  const d: V3 = view === 'front' ? [0, 0, 1] : view === 'top' ? [0, 1, 0.0001] : view === 'side' ? [1, 0, 0] : [1, 0.8, 1.1];
  return [d[0] * sideSign, d[1], d[2]];
}

export interface Box3 { min: V3; max: V3 }

/** The case box: the tower on the floor under its feet. */
export const caseBox = (d: { w: number; h: number; d: number }): Box3 => ({ min: [-d.w / 2, -0.15, -d.d / 2], max: [d.w / 2, d.h, d.d / 2] });

export interface OrbitLimits { minDistance: number; maxDistance: number; center: V3; radius: number }

export function orbitLimits(box: Box3): OrbitLimits {
  const center = scale3(add3(box.min, box.max), 0.5);
  const r = len3(sub3(box.max, box.min)) / 2;
  return { minDistance: Math.max(1.3, 0.35 * r), maxDistance: 12 * r, center, radius: r };
}

export interface FitView {
  fovDeg: number;
  aspect: number;
  near: number;
  /** Pixels covered by the top overlays, and the canvas height (0 when unknown). */
  topInset: number;
  height: number;
  limits: Pick<OrbitLimits, 'minDistance' | 'maxDistance'>;
}

export interface Pose { target: V3; dir: V3; distance: number }

const ISO: V3 = norm3([1, 0.8, 1.1]);

/** The pose that shows the whole box along a direction, with a margin, below the top overlays. */
export function fitBox(box: Box3, direction: V3, margin: number, v: FitView): Pose {
  const c = scale3(add3(box.min, box.max), 0.5);
  const r: V3 = dot3(direction, direction) < 1e-9 ? [...ISO] : norm3(direction);
  const o = scale3(r, -1);
  const right = norm3(cross3(o, [0, 1, 0]), [1, 0, 0]);
  const up = cross3(right, o);
  const u = Math.tan((v.fovDeg * Math.PI) / 360);
  const hx = u * Math.max(0.05, v.aspect);
  const p = v.height > 0 ? Math.min(0.25, v.topInset / v.height) : 0;
  const vy = u * (1 - p);
  let distance = 0;
  for (let i = 0; i < 8; i++) {
    const corner: V3 = sub3([i & 1 ? box.max[0] : box.min[0], i & 2 ? box.max[1] : box.min[1], i & 4 ? box.max[2] : box.min[2]], c);
    const w = dot3(corner, r);
    distance = Math.max(distance, w + (Math.abs(dot3(corner, right)) * margin) / hx, w + (Math.abs(dot3(corner, up)) * margin) / vy, w + 2 * v.near);
  }
  distance = Math.min(v.limits.maxDistance, Math.max(v.limits.minDistance, distance));
  const target = p > 0 ? add3(c, scale3(up, p * u * distance)) : c;
  return { target, dir: r, distance };
}

/** Yaw, pitch (degrees) and distance of a camera offset from its target. */
export function yawPitchOf(offset: V3): { yaw: number; pitch: number; distance: number } {
  const distance = len3(offset);
  if (!(distance > 0)) return { yaw: 0, pitch: 0, distance: 0 };
  const deg = 180 / Math.PI;
  return { yaw: Math.atan2(-offset[2], offset[0]) * deg, pitch: Math.asin(Math.max(-1, Math.min(1, offset[1] / distance))) * deg, distance };
}

/**
 * The camera offset after turning by yaw and pitch increments (degrees), with the pitch kept between
 * the controls' polar limits; null when the turn is to be ignored.
 */
export function orbitOffset(offset: V3, dyaw: number, dpitch: number, maxPolar: number, minPolar = 0): V3 | null {
  if (!Number.isFinite(dyaw) || !Number.isFinite(dpitch) || (dyaw === 0 && dpitch === 0)) return null;
  const now = yawPitchOf(offset);
  if (!(now.distance > 0)) return null;
  const deg = 180 / Math.PI;
  const lo = 90 - maxPolar * deg;
  const hi = Math.min(89.5, 90 - minPolar * deg);
  const p = Math.max(lo, Math.min(hi, now.pitch + dpitch)) / deg;
  const y = (now.yaw + dyaw) / deg;
  return [now.distance * Math.cos(p) * Math.cos(y), now.distance * Math.sin(p), -now.distance * Math.cos(p) * Math.sin(y)];
}

export const TRANSITION_MS = 250;

export const easeInOutQuad = (s: number): number => (s < 0.5 ? 2 * s * s : 1 - ((2 - 2 * s) ** 2) / 2);

/** Rotates unit vector a towards unit vector b by the fraction e of the angle between them. */
export function turnTowards(a: V3, b: V3, e: number): V3 {
  const cos = Math.max(-1, Math.min(1, dot3(a, b)));
  const angle = Math.acos(cos);
  if (angle < 1e-9) return [...b];
  let axis = cross3(a, b);
  if (len3(axis) < 1e-9) {
    // Opposite directions: turn about an axis across the start, taken from world y (x near vertical).
    const helper: V3 = Math.abs(a[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0];
    axis = cross3(a, helper);
  }
  const k = norm3(axis);
  const t = angle * e;
  const c = Math.cos(t);
  const s = Math.sin(t);
  // Rodrigues' rotation.
  const kxa = cross3(k, a);
  const kda = dot3(k, a);
  return [a[0] * c + kxa[0] * s + k[0] * kda * (1 - c), a[1] * c + kxa[1] * s + k[1] * kda * (1 - c), a[2] * c + kxa[2] * s + k[2] * kda * (1 - c)];
}

/** The pose of a transition at elapsed milliseconds; `done` at its end. */
export function transitionPose(from: Pose, to: Pose, elapsedMs: number): Pose & { done: boolean } {
  const s = Math.min(1, Math.max(0, elapsedMs / TRANSITION_MS));
  const e = easeInOutQuad(s);
  const target = add3(from.target, scale3(sub3(to.target, from.target), e));
  const distance = from.distance + (to.distance - from.distance) * e;
  return { target, dir: turnTowards(from.dir, to.dir, e), distance, done: s >= 1 };
}

// Pacing ---------------------------------------------------------------------------------------------

export const BUSY_GAP_MS = 15;
export const ANIM_GAP_MS = 31;
/** Animation frames of the simple look, drawn by the processor: at most 10 a second, leaving it time for the page. */
export const SIMPLE_ANIM_GAP_MS = 100;
export const MAX_PIXEL_RATIO = 1.5;

export type Pace = 'static' | 'anim' | 'busy';

/**
 * Whether the render loop draws now: busy frames at least 15 ms apart; otherwise only when a frame is
 * owed or something animates, at least 31 ms apart (or the gap given). The frame clock restarts while
 * nothing is drawn, so the first animated frame after a pause does not step by the whole pause.
 */
export class FrameGate {
  constructor(private readonly animGapMs = ANIM_GAP_MS) {}

  lastDrawMs = Number.NEGATIVE_INFINITY;
  lastFrameMs: number | null = null;
  lastDrawBusy = false;

  /** dt in seconds when a frame is drawn, else null. `gap` is the time since the last drawn frame. */
  decide(now: number, busy: boolean, owed: boolean, animating: boolean): { dt: number; busyPair: boolean; gap: number } | null {
    const since = now - this.lastDrawMs;
    if (busy) {
      if (since < BUSY_GAP_MS) return null;
    } else if (!owed && !animating) {
      this.lastFrameMs = now;
      return null;
    } else if (since < this.animGapMs) return null;
    const dt = this.lastFrameMs === null ? 0 : Math.max(0, (now - this.lastFrameMs) / 1000);
    const busyPair = busy && this.lastDrawBusy;
    this.lastFrameMs = now;
    this.lastDrawMs = now;
    this.lastDrawBusy = busy;
    return { dt, busyPair, gap: since };
  }

  restart(now: number): void {
    this.lastFrameMs = now;
  }
}

/** Frames drawn per second over windows of at least 1 s; 0 after 1.5 s without a frame. */
export class FpsCounter {
  private windowStart: number | null = null;
  private frames = 0;
  private rate = 0;
  private last = Number.NEGATIVE_INFINITY;

  count(now: number): void {
    this.last = now;
    if (this.windowStart === null) this.windowStart = now;
    this.frames++;
    const elapsed = now - this.windowStart;
    if (elapsed >= 1000) {
      this.rate = Math.round((this.frames * 1000) / elapsed);
      this.frames = 0;
      this.windowStart = now;
    }
  }

  fps(now: number): number {
    return now - this.last > 1500 ? 0 : this.rate;
  }
}

/**
 * The pixel ratio drops to 1 for good once interaction has run below 45 frames per second for 2 s:
 * a gap between two busy frames above 250 ms (a pause, not slowness) or at most 1000/45 ms resets
 * the slow period.
 */
export class PixelRatioAdapter {
  private slowSince: number | null = null;
  done = false;

  /** Feeds the gap between two consecutive busy frames; answers true once, when the ratio must drop. */
  gap(gapMs: number, now: number): boolean {
    if (this.done) return false;
    if (gapMs > 250 || gapMs <= 1000 / 45) {
      this.slowSince = null;
      return false;
    }
    this.slowSince ??= now;
    if (now - this.slowSince < 2000) return false;
    this.done = true;
    return true;
  }

  ratio(device: number | undefined): number {
    return this.done ? 1 : Math.min(device && device > 0 ? device : 1, MAX_PIXEL_RATIO);
  }
}

/** How fast the caller's scheduler should call render. */
export function paceOf(paused: boolean, busy: boolean, owed: boolean, animating: boolean): Pace {
  if (paused) return 'static';
  if (busy) return 'busy';
  return owed || animating ? 'anim' : 'static';
}

// Screen anchors --------------------------------------------------------------------------------------

export interface ScreenPoint { x: number; y: number; visible: boolean }

/** A projected point (normalised device coordinates) in CSS pixels from the canvas's top-left corner. */
export function screenPoint(ndc: V3, width: number, height: number): ScreenPoint {
  const w = width || 1;
  const h = height || 1;
  const visible = Number.isFinite(ndc[0]) && ndc[2] <= 1 && Math.abs(ndc[0]) <= 1.1 && Math.abs(ndc[1]) <= 1.1;
  return { x: (ndc[0] * 0.5 + 0.5) * w, y: (-ndc[1] * 0.5 + 0.5) * h, visible };
}

/** A box whose diagonal is under 2 grows on every side by the shortfall's half. */
export function growSmallBox(box: Box3): Box3 {
  const diag = len3(sub3(box.max, box.min));
  if (diag >= 2) return box;
  const g = (2 - diag) / 2;
  return { min: [box.min[0] - g, box.min[1] - g, box.min[2] - g], max: [box.max[0] + g, box.max[1] + g, box.max[2] + g] };
}
