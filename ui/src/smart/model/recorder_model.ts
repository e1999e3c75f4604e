// The last samples of the engine's smart runtime, in typed arrays: per sample the planned and
// actual noise, per smart component the measured value, the 60-second prediction, the effective
// ceiling and the state, a few flags and the smart state. Samples closer than 500 ms share a slot.
// The margin charts read windows of it; a window is cached until the next sample or second.

import type { JsonObject } from '../../base/json';
import { smartComponents, type SmartComponent } from './smart_records';
import { normalizeSmartRuntime, type SmartRuntime } from './smart_runtime_records';

export const RECORDER_WINDOW_MS = 15 * 60_000;

const COMPONENT_STATE: Readonly<Record<string, number>> = { held: 1, price: 2, priceCapped: 3, unreachable: 4, ignored: 5 };
const STATE_NAMES = ['off', 'trial', 'warmup', 'paused', 'fallback', 'tooNew', 'active'];
const SAME_SLOT_MS = 500;
const NC = smartComponents.length;

export interface RecorderRow extends JsonObject {
  t: number; state: string; guard: boolean; thermal: boolean; dbaPlan: number | null; dbaActual: number | null;
  comps: Partial<Record<SmartComponent, { meas: number | null; pred60: number | null; ceilingEff: number | null; state: string }>>;
}

const orNaN = (v: number | null | undefined): number => (typeof v === 'number' && Number.isFinite(v) ? v : NaN);
/** Values come back at 0.01 resolution; the 32-bit slots hold no more than that anyway. */
const nanNull = (v: number): number | null => (Number.isNaN(v) ? null : Math.round(v * 100) / 100);

export class SmartRecorder {
  readonly capacity: number;
  private readonly t: Float64Array;
  private readonly dbaPlan: Float32Array;
  private readonly dbaActual: Float32Array;
  private readonly meas: Float32Array;
  private readonly pred60: Float32Array;
  private readonly ceil: Float32Array;
  private readonly cstate: Uint8Array;
  private readonly flags: Uint8Array;
  private readonly state: Uint8Array;
  /** Names of states beyond the known ones, coded 100, 101, … in order of first sight. */
  private readonly extraStates: string[] = [];
  private head = 0;
  private count = 0;
  private seq = 0;
  private cache: { key: string; rows: RecorderRow[] } | null = null;

  constructor(capacity = 900) {
    const n = Math.max(1, Math.floor(capacity));
    this.capacity = n;
    this.t = new Float64Array(n);
    this.dbaPlan = new Float32Array(n);
    this.dbaActual = new Float32Array(n);
    this.meas = new Float32Array(n * NC);
    this.pred60 = new Float32Array(n * NC);
    this.ceil = new Float32Array(n * NC);
    this.cstate = new Uint8Array(n * NC);
    this.flags = new Uint8Array(n);
    this.state = new Uint8Array(n);
  }

  get size(): number { return this.count; }
  get bytes(): number {
    return this.t.byteLength + this.dbaPlan.byteLength * 2 + this.meas.byteLength * 3 + this.cstate.byteLength + this.flags.byteLength * 2;
  }
  get sequence(): number { return this.seq; }

  private stateCode(name: string): number {
    const i = STATE_NAMES.indexOf(name);
    if (i >= 0) return i + 1;
    let j = this.extraStates.indexOf(name);
    if (j < 0) { this.extraStates.push(name); j = this.extraStates.length - 1; }
    return Math.min(255, 100 + j);
  }

  private stateName(code: number): string {
    if (code >= 1 && code <= STATE_NAMES.length) return STATE_NAMES[code - 1]!;
    return this.extraStates[code - 100] ?? 'off';
  }

  private slot(i: number): number { return (this.head - 1 - i + this.capacity * 2) % this.capacity; }

  /** Records one runtime sample; an older one than the newest is dropped, a close one overwrites it. */
  push(smart: SmartRuntime, sentinel: { guard?: unknown } | null, t: number): void {
    let at: number;
    if (this.count > 0) {
      const newest = this.slot(0);
      const last = this.t[newest]!;
      if (t < last) return;
      if (t - last < SAME_SLOT_MS) at = newest;
      else at = this.nextSlot();
    } else {
      at = this.nextSlot();
    }
    this.t[at] = t;
    this.dbaPlan[at] = orNaN(smart.dba.plan);
    this.dbaActual[at] = orNaN(smart.dba.actual);
    smartComponents.forEach((k, ci) => {
      const c = smart.components[k];
      const o = at * NC + ci;
      this.meas[o] = orNaN(c?.meas);
      // Engines that predate the 60-second member report the prediction as `pred`.
      this.pred60[o] = orNaN(c?.pred60 ?? c?.pred);
      this.ceil[o] = orNaN(c?.ceilingEff);
      this.cstate[o] = c?.available || c?.meas !== null ? COMPONENT_STATE[c?.state ?? ''] ?? 5 : 0;
    });
    const guard = !!sentinel && typeof sentinel === 'object' && (sentinel.guard === true || (typeof sentinel.guard === 'object' && sentinel.guard !== null && (sentinel.guard as { active?: unknown }).active === true));
    this.flags[at] = (guard ? 1 : 0) | (smart.limiter.cpu === 'thermal' ? 2 : 0);
    this.state[at] = this.stateCode(smart.state);
    this.seq++;
    this.cache = null;
  }

  private nextSlot(): number {
    const at = this.head;
    this.head = (this.head + 1) % this.capacity;
    this.count = Math.min(this.capacity, this.count + 1);
    return at;
  }

  /** The rows from `now − ms` on, oldest first. */
  window(ms: number, now: number): RecorderRow[] {
    const key = `${this.seq}|${ms}|${Math.floor(now / 1000)}`;
    if (this.cache?.key === key) return this.cache.rows;
    const rows: RecorderRow[] = [];
    const from = now - ms;
    for (let i = this.count - 1; i >= 0; i--) {
      const s = this.slot(i);
      const t = this.t[s]!;
      if (t < from) continue;
      const comps: RecorderRow['comps'] = {};
      smartComponents.forEach((k, ci) => {
        const o = s * NC + ci;
        const code = this.cstate[o]!;
        if (code === 0) return;
        const ce = this.ceil[o]!;
        comps[k] = {
          meas: nanNull(this.meas[o]!), pred60: nanNull(this.pred60[o]!),
          ceilingEff: Number.isNaN(ce) ? null : Math.round(ce * 100) / 100,
          state: Object.keys(COMPONENT_STATE).find((n) => COMPONENT_STATE[n] === code) ?? 'ignored',
        };
      });
      rows.push({
        t, state: this.stateName(this.state[s]!), guard: (this.flags[s]! & 1) !== 0, thermal: (this.flags[s]! & 2) !== 0,
        dbaPlan: nanNull(this.dbaPlan[s]!), dbaActual: nanNull(this.dbaActual[s]!), comps,
      });
    }
    this.cache = { key, rows };
    return rows;
  }

  /** Records a runtime's smart section as the engine reported it (normalised first); null is ignored. */
  record(smart: unknown, t: number): void {
    const rt = normalizeSmartRuntime(smart);
    if (rt) this.push(rt, null, t);
  }

  /** The rows of the last `windowMs` before the newest sample. */
  history(windowMs: number): RecorderRow[] {
    if (this.count === 0) return [];
    return this.window(windowMs, this.t[this.slot(0)]!);
  }

  clear(): void {
    this.head = 0;
    this.count = 0;
    this.seq++;
    this.cache = null;
  }
}
