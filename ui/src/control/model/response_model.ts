// A small model of a channel's control chain, for previews only: one slew step, a slew over a
// series, a replay of the chain over mix temperatures, and the step response of the slew card.
// The engine runs the real chain; nothing here reaches it.

import { isFiniteNumber, isObject, type JsonObject } from '../../base/json';
import { evaluateCurve } from './curve_model';

export interface SlewSettings {
  mode?: unknown; tauAttackSec?: unknown; tauReleaseSec?: unknown; upRatePctPerSec?: unknown; downRatePctPerSec?: unknown;
}

const n = (v: unknown, d: number): number => (isFiniteNumber(v) ? v : d);
const clampTo = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export function slewStep(slew: SlewSettings, target: number, current: number, dtSec: number): number {
  const rising = target > current;
  if (slew.mode === 'rate') {
    const rate = Math.max(0, n(rising ? slew.upRatePctPerSec : slew.downRatePctPerSec, 0));
    const allowed = rate * dtSec;
    const dist = target - current;
    if (Math.abs(dist) <= allowed) return target;
    return current + Math.sign(dist) * allowed;
  }
  const tau = n(rising ? slew.tauAttackSec : slew.tauReleaseSec, 0);
  if (tau <= 0) return target;
  return current + (target - current) * (1 - Math.exp(-dtSec / tau));
}

export function slewSeries(inputs: ArrayLike<number>, slew: SlewSettings, dtSec: number, initial: number | null = null): Float32Array {
  const out = new Float32Array(inputs.length);
  let v = initial ?? (inputs.length > 0 ? (inputs[0] as number) : 0);
  for (let i = 0; i < inputs.length; i++) {
    const x = inputs[i] as number;
    if (Number.isFinite(x)) v = slewStep(slew, x, v, dtSec);
    out[i] = v;
  }
  return out;
}

export interface ReplaySample { tmix: number | null; maxRawC: number | null }
export interface Replay { target: Float32Array; output: Float32Array }

/** Output shaping: the stop duty, the minimum start, the maximum. */
function shape(v: number, out: JsonObject, maxPct: number): number {
  const stop = n(out.stopPct, 0);
  if (stop > 0 && v < stop) return 0;
  return Math.max(0, Math.min(maxPct, Math.max(v, n(out.minStartPct, 0))));
}

export function simulateChannel(cfg: JsonObject, samples: readonly ReplaySample[], dtSec: number, initial: number): Replay {
  const curve = isObject(cfg.curve) ? cfg.curve : {};
  const out = isObject(cfg.output) ? cfg.output : {};
  const em = isObject(cfg.emergency) ? cfg.emergency : {};
  const slew = isObject(cfg.slew) ? cfg.slew : {};
  const maxPct = n(out.maxPct, 100);
  const steps = n(out.steps, 0);
  const hystUp = n(curve.hystUpC, 0);
  const hystDown = n(curve.hystDownC, 0);
  const emTemp = n(em.tempC, Number.POSITIVE_INFINITY);
  const emClear = emTemp - n(em.clearHystC, 0);
  const emDuty = clampTo(n(em.pwmPct, 100), 0, 100);
  const lostDuty = clampTo(n(cfg.dropoutFallbackPct, 100), 0, 100);
  const target = new Float32Array(samples.length);
  const output = new Float32Array(samples.length);
  let h = initial;
  let latch = false;
  let held: number | null = null;
  samples.forEach((s, i) => {
    if (s.maxRawC !== null && Number.isFinite(s.maxRawC)) {
      if (s.maxRawC >= emTemp) latch = true;
      else if (s.maxRawC <= emClear) latch = false;
    }
    if (latch) {
      h = emDuty;
      target[i] = h;
      output[i] = h;
      return;
    }
    if (s.tmix === null || !Number.isFinite(s.tmix)) {
      h = lostDuty;
      target[i] = h;
      output[i] = shape(h, out, Math.max(maxPct, h));
      return;
    }
    if (held === null || s.tmix > held + hystUp || s.tmix < held - hystDown) held = s.tmix;
    const t = clampTo(evaluateCurve(curve, held), 0, maxPct);
    h = slewStep(slew, t, h, dtSec);
    let v = h;
    if (steps > 0) {
      const level = maxPct / steps;
      v = clampTo(Math.round(v / level) * level, 0, maxPct);
    }
    target[i] = t;
    output[i] = shape(v, out, maxPct);
  });
  return { target, output };
}

export interface StepResponse { t: Float32Array; input: Float32Array; output: Float32Array; durationS: number }

export function stepResponse(slew: SlewSettings, low = 30, high = 80, samples = 240): StepResponse {
  const rate = slew.mode === 'rate';
  const rise = rate ? (high - low) / Math.max(0.1, n(slew.upRatePctPerSec, 0)) : 4 * Math.max(0, n(slew.tauAttackSec, 0));
  const fall = rate ? (high - low) / Math.max(0.1, n(slew.downRatePctPerSec, 0)) : 4 * Math.max(0, n(slew.tauReleaseSec, 0));
  const highPhase = Math.max(1, 1.2 * rise);
  const durationS = clampTo(0.5 + highPhase + 1.15 * fall, 8, 180);
  const stepAt = Math.min(0.5, 0.04 * durationS);
  const dt = durationS / (samples - 1);
  const t = new Float32Array(samples);
  const input = new Float32Array(samples);
  for (let i = 0; i < samples; i++) {
    const x = i * dt;
    t[i] = x;
    input[i] = x >= stepAt && x < stepAt + highPhase ? high : low;
  }
  return { t, input, output: slewSeries(input, slew, dt, low), durationS };
}
