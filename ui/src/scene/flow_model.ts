// The airflow picture: dots born at the intake fans, carried through a simple flow field towards
// the exhaust fans and blown out there, coloured from the intake colour to the exhaust colour as they
// near an exhaust. It is a picture, not a simulation. Every per-dot and per-fan value lives in typed
// arrays allocated once per rebuild, so a step allocates nothing. Pure: no three.js, no DOM; the
// random source is injected.

import type { V3 } from './camera_model';

export const MAX_DOTS = 1400;
const INTAKE_DOTS = 40;
const EXHAUST_DOTS = 16;
const INTAKE_REACH = 2.6;
const EXHAUST_REACH = 3.4;
const EXHAUST_PULL = 1.35;
const DRIFT_UP = 0.12;
const CAPTURE = 0.55;
const MIX_FAR = 1.25;
const MIX_NEAR = 0.8;
const EXHAUST_RANGE = 2.2;
const PREVIEW_DEFAULT = 0.5;
const PREVIEW_FLOOR = 0.35;
const PREVIEW_VISIBLE_FLOOR = 0.05;

export interface FlowFan { key: string; role: string; pos: V3; normal: V3 }
export interface FlowBounds { min: V3; max: V3 }
export type DutyMap = ReadonlyMap<string, number> | Readonly<Record<string, number>>;

const dutyIn = (m: DutyMap, key: string): unknown => (m instanceof Map ? m.get(key) : (m as Readonly<Record<string, number>>)[key]);

/** Dots per fan for a rig of `intake` non-exhaust and `exhaust` exhaust fans. */
export function dotBudget(intake: number, exhaust: number): { perIntake: number; perExhaust: number } {
  const total = INTAKE_DOTS * intake + EXHAUST_DOTS * exhaust;
  const scale = total > MAX_DOTS ? MAX_DOTS / total : 1;
  return { perIntake: Math.max(6, Math.round(INTAKE_DOTS * scale)), perExhaust: Math.max(4, Math.round(EXHAUST_DOTS * scale)) };
}

export class FlowSim {
  keys: string[] = [];
  count = 0;
  /** 3 numbers per dot. */
  positions = new Float32Array(0);
  /** RGBA per dot. */
  colours = new Float32Array(0);
  bounds: FlowBounds = { min: [-2, 0, -2], max: [2, 5, 2] };
  live = false;
  enabled = true;
  previewDuty = new Map<string, number>();
  intakeRgb: V3 = [0.2, 0.7, 1];
  exhaustRgb: V3 = [1, 0.5, 0.2];

  // Per fan: position, direction, the two disc axes (12 numbers), exhaust flag, resolved duty.
  private src = new Float64Array(0);
  private exhaustFan = new Uint8Array(0);
  private exhaustIdx = new Int32Array(0);
  private duty = new Float64Array(0);
  // Per dot.
  private fanOf = new Int32Array(0);
  private speed = new Float32Array(0);
  private rank = new Float32Array(0);
  private age = new Float32Array(0);
  private life = new Float32Array(0);
  private near2 = new Float64Array(0);
  private readonly field: V3 = [0, 0, 0];

  constructor(private readonly random: () => number = Math.random) {}

  rebuild(fans: readonly FlowFan[], bounds?: FlowBounds): void {
    if (bounds) this.bounds = bounds;
    const n = fans.length;
    this.keys = fans.map((f) => f.key);
    this.src = new Float64Array(n * 12);
    this.exhaustFan = new Uint8Array(n);
    this.duty = new Float64Array(n);
    const exhaust: number[] = [];
    for (let i = 0; i < n; i++) {
      const f = fans[i]!;
      const ex = f.role === 'exhaust';
      this.exhaustFan[i] = ex ? 1 : 0;
      if (ex) exhaust.push(i);
      const l = Math.hypot(f.normal[0], f.normal[1], f.normal[2]) || 1;
      const s = ex ? 1 / l : -1 / l;
      const d: V3 = [f.normal[0] * s, f.normal[1] * s, f.normal[2] * s];
      // ix = dir × up (or × x when the direction is near vertical); iy = dir × ix.
      const h: V3 = Math.abs(d[1]) >= 0.9 ? [1, 0, 0] : [0, 1, 0];
      let ix: V3 = [d[1] * h[2] - d[2] * h[1], d[2] * h[0] - d[0] * h[2], d[0] * h[1] - d[1] * h[0]];
      const il = Math.hypot(ix[0], ix[1], ix[2]) || 1;
      ix = [ix[0] / il, ix[1] / il, ix[2] / il];
      let iy: V3 = [d[1] * ix[2] - d[2] * ix[1], d[2] * ix[0] - d[0] * ix[2], d[0] * ix[1] - d[1] * ix[0]];
      const jl = Math.hypot(iy[0], iy[1], iy[2]) || 1;
      iy = [iy[0] / jl, iy[1] / jl, iy[2] / jl];
      this.src.set([...f.pos, ...d, ...ix, ...iy], i * 12);
    }
    this.exhaustIdx = Int32Array.from(exhaust);
    const { perIntake, perExhaust } = dotBudget(n - exhaust.length, exhaust.length);
    const owners: number[] = [];
    const ranks: number[] = [];
    for (let i = 0; i < n && owners.length < MAX_DOTS; i++) {
      const c = this.exhaustFan[i] ? perExhaust : perIntake;
      for (let k = 0; k < c; k++) {
        owners.push(i);
        ranks.push(k / c);
      }
    }
    const m = owners.length;
    this.count = m;
    this.fanOf = Int32Array.from(owners);
    this.rank = Float32Array.from(ranks);
    this.speed = new Float32Array(m);
    this.age = new Float32Array(m);
    this.life = new Float32Array(m);
    this.near2 = new Float64Array(m).fill(Number.POSITIVE_INFINITY);
    this.positions = new Float32Array(m * 3);
    this.colours = new Float32Array(m * 4);
    for (let p = 0; p < m; p++) {
      this.speed[p] = 0.7 + 0.7 * this.random();
      this.life[p] = 3.2 + 2.6 * this.random();
      this.seed(p, this.random());
    }
    this.step(new Map(), 0);
  }

  setPreviewDuty(map: ReadonlyMap<string, number> | Readonly<Record<string, number>>): void {
    this.previewDuty = map instanceof Map ? new Map(map) : new Map(Object.entries(map));
  }

  setLive(on: boolean): void { this.live = on; }
  setEnabled(on: boolean): void { this.enabled = on; }
  isActive(): boolean { return this.enabled && this.count > 0; }

  /** The fan index a dot belongs to (for tests and inspection). */
  fanOfDot(p: number): number { return this.fanOf[p]!; }
  /** Whether a dot shows (alpha above 0). */
  shown(p: number): boolean { return this.colours[p * 4 + 3]! > 0; }

  private seed(p: number, age: number): void {
    const i = this.fanOf[p]!;
    const o = p * 3;
    if (i < 0 || i * 12 >= this.src.length) {
      this.positions[o] = 0;
      this.positions[o + 1] = this.bounds.min[1];
      this.positions[o + 2] = 0;
    } else {
      const s = this.src;
      const b = i * 12;
      const a = 2 * Math.PI * this.random();
      const r = 0.34 * Math.sqrt(this.random());
      const cx = Math.cos(a) * r;
      const cy = Math.sin(a) * r;
      const push = this.exhaustFan[i] ? 0.05 : 0.12;
      for (let k = 0; k < 3; k++) this.positions[o + k] = s[b + k]! + s[b + 6 + k]! * cx + s[b + 9 + k]! * cy + s[b + 3 + k]! * push;
    }
    this.age[p] = age;
    this.near2[p] = Number.POSITIVE_INFINITY;
  }

  /** The flow direction (not normalised) at a point, written into `field`. */
  private flowAt(x: number, y: number, z: number): V3 {
    const f = this.field;
    f[0] = 0;
    f[1] = DRIFT_UP;
    f[2] = 0;
    const s = this.src;
    const n = this.exhaustFan.length;
    for (let i = 0; i < n; i++) {
      const b = i * 12;
      const o = 0.35 + 0.65 * this.duty[i]!;
      const vx = s[b]! - x;
      const vy = s[b + 1]! - y;
      const vz = s[b + 2]! - z;
      const c = Math.sqrt(vx * vx + vy * vy + vz * vz);
      if (this.exhaustFan[i]) {
        if (c < EXHAUST_REACH && c >= 1e-6) {
          const w = 1 - c / EXHAUST_REACH;
          const k = (EXHAUST_PULL * o * w * w) / c;
          f[0] += vx * k;
          f[1] += vy * k;
          f[2] += vz * k;
        }
      } else if (c < INTAKE_REACH) {
        const w = 1 - c / INTAKE_REACH;
        const k = o * w * w;
        f[0] += s[b + 3]! * k;
        f[1] += s[b + 4]! * k;
        f[2] += s[b + 5]! * k;
      }
    }
    return f;
  }

  step(duties: DutyMap, dt: number): void {
    if (!this.enabled || this.count === 0) return;
    const n = this.keys.length;
    for (let i = 0; i < n; i++) {
      const key = this.keys[i]!;
      if (this.live) {
        const v = dutyIn(duties, key);
        this.duty[i] = typeof v === 'number' && !Number.isNaN(v) ? Math.min(1, Math.max(0, v)) : 0;
      } else {
        const v = this.previewDuty.get(key);
        this.duty[i] = Math.min(1, Math.max(PREVIEW_FLOOR, typeof v === 'number' && !Number.isNaN(v) ? v : PREVIEW_DEFAULT));
      }
    }
    const floor = this.live ? 0 : PREVIEW_VISIBLE_FLOOR;
    const { min, max } = this.bounds;
    const pos = this.positions;
    const col = this.colours;
    const s = this.src;
    const [ir, ig, ib] = this.intakeRgb;
    const [er, eg, eb] = this.exhaustRgb;
    for (let p = 0; p < this.count; p++) {
      const i = this.fanOf[p]!;
      const duty = this.duty[i] ?? 0;
      const visibleFrac = floor + (1 - floor) * duty;
      const visible = visibleFrac > 0.01 && this.rank[p]! <= visibleFrac;
      const v = (0.15 + 2.1 * duty) * this.speed[p]!;
      const o = p * 3;
      const b = i * 12;
      const exhaust = this.exhaustFan[i] === 1;
      if (exhaust) {
        pos[o] = pos[o]! + s[b + 3]! * v * dt;
        pos[o + 1] = pos[o + 1]! + s[b + 4]! * v * dt;
        pos[o + 2] = pos[o + 2]! + s[b + 5]! * v * dt;
        this.age[p] = this.age[p]! + dt / this.life[p]!;
        const dx = pos[o]! - s[b]!;
        const dy = pos[o + 1]! - s[b + 1]!;
        const dz = pos[o + 2]! - s[b + 2]!;
        if (this.age[p]! >= 1 || dx * dx + dy * dy + dz * dz > EXHAUST_RANGE * EXHAUST_RANGE) this.seed(p, 0);
      } else {
        if (visible || duty > 0) {
          const f = this.flowAt(pos[o]!, pos[o + 1]!, pos[o + 2]!);
          const l = Math.sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
          if (l > 1e-4) {
            const k = (v * dt) / l;
            pos[o] = pos[o]! + f[0] * k;
            pos[o + 1] = pos[o + 1]! + f[1] * k;
            pos[o + 2] = pos[o + 2]! + f[2] * k;
          }
        }
        this.age[p] = this.age[p]! + dt / this.life[p]!;
        let best = Number.POSITIVE_INFINITY;
        let captured = false;
        for (let e = 0; e < this.exhaustIdx.length; e++) {
          const j = this.exhaustIdx[e]!;
          const c = j * 12;
          const dx = pos[o]! - s[c]!;
          const dy = pos[o + 1]! - s[c + 1]!;
          const dz = pos[o + 2]! - s[c + 2]!;
          const d2 = dx * dx + dy * dy + dz * dz;
          if (d2 < best) best = d2;
          if (d2 <= CAPTURE * CAPTURE && this.duty[j]! >= 0.02) captured = true;
        }
        this.near2[p] = best;
        const out = pos[o]! < min[0] - 0.02 || pos[o]! > max[0] + 0.02 || pos[o + 1]! < min[1] - 0.02 || pos[o + 1]! > max[1] + 0.02
          || pos[o + 2]! < min[2] - 0.02 || pos[o + 2]! > max[2] + 0.02;
        if (this.age[p]! >= 1 || captured || out) this.seed(p, 0);
        for (let k = 0; k < 3; k++) pos[o + k] = Math.min(max[k]!, Math.max(min[k]!, pos[o + k]!));
      }
      const c = p * 4;
      if (!visible) {
        col[c + 3] = 0;
        continue;
      }
      const age = this.age[p]!;
      const fade = Math.min(Math.min(1, age / 0.12), Math.min(1, (1 - age) / 0.18));
      let m = 1;
      if (!exhaust) {
        const d = Math.sqrt(this.near2[p]!);
        m = d >= MIX_FAR ? 0 : d <= MIX_NEAR ? 1 : (MIX_FAR - d) / (MIX_FAR - MIX_NEAR);
      }
      col[c] = ir + (er - ir) * m;
      col[c + 1] = ig + (eg - ig) * m;
      col[c + 2] = ib + (eb - ib) * m;
      col[c + 3] = Math.max(0, (0.3 + 0.7 * duty) * fade);
    }
  }
}
