// The smart recorder: the last 15 minutes of the engine's smart runtime, one sample per runtime
// the engine reports, in the shape the margins chart reads. Pure: the caller gives each runtime
// and its time.

import { isObject, type JsonObject } from '../base/json';

export const RECORDER_WINDOW_MS = 15 * 60_000;
export const RECORDER_MAX_SAMPLES = 900;

const round2 = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v * 100) / 100 : null);

/** One smart runtime as a recorder sample, or null when it carries no smart section. */
export function smartSample(smart: unknown, t: number): JsonObject | null {
  if (!isObject(smart)) return null;
  const comps: JsonObject = {};
  const raw = isObject(smart.components) ? smart.components : {};
  for (const [id, c] of Object.entries(raw)) {
    if (!isObject(c)) continue;
    // The engine names the 60-second prediction `pred`; older engines `pred60`.
    comps[id] = { meas: round2(c.meas), pred60: round2(c.pred60 ?? c.pred), ceilingEff: round2(c.ceilingEff), state: typeof c.state === 'string' ? c.state : 'ok' };
  }
  const dba = isObject(smart.dba) ? smart.dba : {};
  const limiter = isObject(smart.limiter) ? smart.limiter : {};
  return {
    t, state: typeof smart.state === 'string' ? smart.state : 'off', guard: smart.guard === true || (isObject(smart.guard) && smart.guard.active === true),
    thermal: limiter.cpu === 'thermal', dbaPlan: round2(dba.plan), dbaActual: round2(dba.actual), comps,
  };
}

export class SmartRecorder {
  private samples: JsonObject[] = [];

  /** Keeps a sample of a runtime of time `t`; a time already recorded (the same report) is skipped. */
  record(smart: unknown, t: number): void {
    const last = this.samples.at(-1);
    if (last && typeof last.t === 'number' && t <= last.t) return;
    const s = smartSample(smart, t);
    if (!s) return;
    this.samples.push(s);
    const from = t - RECORDER_WINDOW_MS;
    let drop = 0;
    while (drop < this.samples.length && ((this.samples[drop]?.t as number) < from || this.samples.length - drop > RECORDER_MAX_SAMPLES)) drop++;
    if (drop > 0) this.samples = this.samples.slice(drop);
  }

  /** The samples of the last `windowMs` before the newest one. */
  history(windowMs: number): JsonObject[] {
    const last = this.samples.at(-1);
    if (!last) return [];
    const from = (last.t as number) - windowMs;
    return this.samples.filter((s) => (s.t as number) >= from);
  }
}
