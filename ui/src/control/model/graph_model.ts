// What the graph stage computes before it draws: the strip's resampled history and its replay of
// the channel's chain, and the history chart's scale fitting. No DOM here.

import type { JsonObject } from '../../base/json';
import { evaluateMix } from '../../sensors/model/mix_model';
import { simulateChannel, type ReplaySample } from './response_model';

export const STRIP_WINDOW_MS = 60_000;
export const STRIP_SAMPLES = 120;

export interface Series { t: readonly number[]; v: readonly number[] }

/** The nearest stored sample to a time: the end values outside, the later one at equal distance. */
export function sampleAt(s: Series, at: number): number {
  const n = s.t.length;
  if (n === 0) return Number.NaN;
  if (at <= (s.t[0] as number)) return s.v[0] as number;
  if (at >= (s.t[n - 1] as number)) return s.v[n - 1] as number;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if ((s.t[mid] as number) <= at) lo = mid;
    else hi = mid;
  }
  return at - (s.t[lo] as number) < (s.t[hi] as number) - at ? s.v[lo] as number : s.v[hi] as number;
}

export interface Strip { measured: Float32Array; target: Float32Array | null; output: Float32Array | null; stepSec: number }

/**
 * The strip's three series over the last minute: the header's measured duty, and, with a channel,
 * the replay of its chain fed by the mix of its sources' histories at the same instants.
 */
export function stripSeries(duty: Series, cfg: JsonObject | null, sourceHistory: (sensorId: string) => Series, now: number): Strip {
  const end = duty.t.length > 0 ? (duty.t[duty.t.length - 1] as number) : now;
  const step = STRIP_WINDOW_MS / (STRIP_SAMPLES - 1);
  const at = (i: number) => end - STRIP_WINDOW_MS + i * step;
  const measured = new Float32Array(STRIP_SAMPLES);
  for (let i = 0; i < STRIP_SAMPLES; i++) measured[i] = sampleAt(duty, at(i));
  if (!cfg) return { measured, target: null, output: null, stepSec: step / 1000 };
  const mix = cfg.mix as { sources?: { sensorId?: unknown }[] } | undefined;
  const ids = (Array.isArray(mix?.sources) ? mix.sources : []).map((s) => (typeof s?.sensorId === 'string' ? s.sensorId : '')).filter(Boolean);
  const histories = new Map(ids.map((id) => [id, sourceHistory(id)]));
  const samples: ReplaySample[] = [];
  for (let i = 0; i < STRIP_SAMPLES; i++) {
    const values = new Map<string, number>();
    for (const [id, h] of histories) {
      const v = sampleAt(h, at(i));
      if (Number.isFinite(v)) values.set(id, v);
    }
    const maxRaw = values.size > 0 ? Math.max(...values.values()) : null;
    samples.push({ tmix: evaluateMix(cfg, (id) => values.get(id) ?? null), maxRawC: maxRaw });
  }
  const first = measured[0] as number;
  const r = simulateChannel(cfg, samples, step / 1000, Number.isFinite(first) ? first : 0);
  return { measured, target: r.target, output: r.output, stepSec: step / 1000 };
}

const TEMP_STEPS = [5, 10, 20, 25, 50];
const FAN_STEPS = [100, 200, 500, 1000, 2000, 5000];

/** A scale of four steps covering the values with a margin, from the first step that fits. */
export function fitScale(values: readonly number[], steps: readonly number[], margin: number, floor = 0): [number, number] {
  const finite = values.filter(Number.isFinite);
  if (finite.length === 0) return [floor, floor + 4 * (steps[1] as number)];
  const low = Math.max(floor, Math.min(...finite) - margin);
  const high = Math.max(...finite) + margin;
  for (const s of steps) {
    const base = Math.max(floor, Math.floor(low / s) * s);
    if (base + 4 * s >= high) return [base, base + 4 * s];
  }
  const S = steps[steps.length - 1] as number;
  const base = Math.max(floor, Math.floor(low / S) * S);
  return [base, base + Math.ceil((high - base) / (4 * S)) * 4 * S];
}

export const tempScale = (values: readonly number[]): [number, number] => fitScale(values, TEMP_STEPS, 5);
export const fanScale = (values: readonly number[]): [number, number] => fitScale(values, FAN_STEPS, 250);
