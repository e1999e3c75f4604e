// A mix of sensor readings, as a header's mix stage takes it: each source's offset and clamp, stale
// sources left out, then max, min, avg, sum or weighted. Pure: no DOM, nothing at import time.

import { isFiniteNumber, isObject, type JsonObject } from '../../base/json';
import { clamp, num } from '../../base/rules';

export type SensorReading = number | { value: number; ageMs?: number | null } | null | undefined;

export function evaluateMix(cfg: JsonObject | null | undefined, lookup: (sensorId: string) => SensorReading): number | null {
  if (!cfg) return null;
  const mix = isObject(cfg.mix) ? cfg.mix : {};
  const op = typeof mix.op === 'string' ? mix.op : 'max';
  const sources = Array.isArray(mix.sources) ? mix.sources.filter(isObject) : [];
  let used = 0;
  let kept: number | null = null;
  let sum = 0;
  let weightSum = 0;
  for (const s of sources) {
    const r = typeof s.sensorId === 'string' ? lookup(s.sensorId) : null;
    if (r === null || r === undefined) continue;
    const value = typeof r === 'number' ? r : r.value;
    if (!Number.isFinite(value)) continue;
    const age = typeof r === 'number' ? null : r.ageMs;
    const stale = num(s.staleAfterMs, 2000);
    if (isFiniteNumber(age) && stale > 0 && age > stale) continue;
    const v = clamp(value + num(s.offsetC, 0), num(s.clampMinC, -273), num(s.clampMaxC, 150));
    used++;
    if (op === 'min') kept = kept === null ? v : Math.min(kept, v);
    else if (op === 'avg' || op === 'sum') sum += v;
    else if (op === 'weighted') {
      const w = num(s.weight, 1);
      sum += v * w;
      weightSum += w;
    } else kept = kept === null ? v : Math.max(kept, v);
  }
  if (used === 0) return null;
  if (op === 'avg') return sum / used;
  if (op === 'sum') return sum;
  if (op === 'weighted') return Math.abs(weightSum) < 1e-9 ? sum : sum / weightSum;
  return kept;
}
