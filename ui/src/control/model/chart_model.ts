// What the graph stage's two borrowed charts compute before they draw: the smart margins (how far
// each component stays below its ceiling, and the noise Smart plans against the user's curves) and
// the replay of a guided test's trace. Pure: no DOM, no clock.

import { isObject, type JsonObject } from '../../base/json';

/** Components in their drawing order, with their device colour numbers (1-based). */
export const COMPONENTS = ['cpu', 'coolant', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'case'] as const;
export type Component = (typeof COMPONENTS)[number];
export const COMPONENT_COLOUR: Record<Component, number> = { cpu: 1, coolant: 2, gpuCore: 3, gpuHotspot: 4, gpuMemory: 5, case: 7 };
export const MAIN_COMPONENTS: readonly Component[] = ['cpu', 'coolant', 'gpuCore'];

export interface MarginPoint {
  t: number;
  /** Measured and predicted margin per component, in kelvin (positive: below the ceiling). */
  m: Partial<Record<string, number>>;
  p: Partial<Record<string, number>>;
  dbP: number | null;
  dbA: number | null;
  engaged: boolean;
  guard: boolean;
  paused: boolean;
  thermal: boolean;
}

const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const firstOf = (v: unknown): number | null => (Array.isArray(v) ? finite(v[0]) : finite(v));
const objectOf = (v: unknown): JsonObject => (isObject(v) ? v : {});

function engagedBy(m: MarginPoint['m'], bandC: number, ignored: (c: string) => boolean): boolean {
  return Object.entries(m).some(([c, v]) => c !== 'case' && !ignored(c) && v !== undefined && v <= bandC);
}

/** A sample of the smart recorder as a margin point. */
export function marginPointLive(sample: JsonObject, bandC: number): MarginPoint {
  const comps = objectOf(sample.comps);
  const m: MarginPoint['m'] = {};
  const p: MarginPoint['p'] = {};
  for (const [c, raw] of Object.entries(comps)) {
    const comp = objectOf(raw);
    const ceiling = finite(comp.ceilingEff);
    if (ceiling === null) continue;
    const meas = finite(comp.meas);
    const pred = finite(comp.pred60);
    if (meas !== null) m[c] = ceiling - meas;
    if (pred !== null) p[c] = ceiling - pred;
  }
  const state = sample.state;
  return {
    t: finite(sample.t) ?? 0, m, p, dbP: finite(sample.dbaPlan), dbA: finite(sample.dbaActual),
    engaged: engagedBy(m, bandC, (c) => objectOf(comps[c]).state === 'ignored'),
    guard: sample.guard === true, thermal: sample.thermal === true, paused: state === 'paused' || state === 'warmup',
  };
}

/** A minute of the trial log as a margin point, placed in the middle of its minute. */
export function marginPointMinute(minute: JsonObject, bandC: number): MarginPoint {
  const comps = objectOf(minute.comp);
  const m: MarginPoint['m'] = {};
  const p: MarginPoint['p'] = {};
  for (const [c, raw] of Object.entries(comps)) {
    const comp = objectOf(raw);
    const ceiling = finite(comp.ceil);
    if (ceiling === null) continue;
    const meas = firstOf(comp.meas);
    const pred = finite(comp.pred);
    if (meas !== null) m[c] = ceiling - meas;
    if (pred !== null) p[c] = ceiling - pred;
  }
  const n = Math.max(1, finite(minute.n) ?? 1);
  const states = objectOf(minute.states);
  const count = (k: string) => finite(states[k]) ?? 0;
  const dba = objectOf(minute.dba);
  const thermal = finite(objectOf(objectOf(minute.limiter).cpu).thermal) ?? 0;
  return {
    t: (finite(minute.t) ?? 0) + 30_000, m, p, dbP: firstOf(dba.plan), dbA: firstOf(dba.actual),
    engaged: engagedBy(m, bandC, () => false),
    guard: (finite(minute.guardS) ?? 0) > 30,
    paused: 2 * (count('paused') + count('warmup') + count('fallback')) > n,
    thermal: 2 * thermal > n,
  };
}

/** The value at quantile q (0..1) of sorted values, by nearest rank. */
function quantile(sorted: readonly number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.round(q * (sorted.length - 1))))] as number;
}

const MARGIN_STEPS = [2, 5, 10, 20, 25, 50];

/** The margin scale in kelvin: four equal steps covering the band's neighbourhood and the shown measured margins. */
export function marginScale(points: readonly MarginPoint[], shown: readonly string[], bandC: number): [number, number] {
  let low = -4;
  let high = bandC + 6;
  const values: number[] = [];
  for (const pt of points) {
    for (const c of shown) {
      const v = pt.m[c];
      if (v !== undefined && Number.isFinite(v)) values.push(v);
    }
  }
  if (values.length > 0) {
    values.sort((a, b) => a - b);
    low = Math.min(low, quantile(values, 0.01) - 1);
    high = Math.max(high, quantile(values, 0.99) + 1);
  }
  for (const r of MARGIN_STEPS) {
    const base = Math.floor(low / r) * r;
    if (base + 4 * r >= high || r === 50) return [base, base + 4 * r];
  }
  return [low, high];
}

/** The noise scale in dBA: from 16 to the loudest planned or actual value, at least 40, in fives. */
export function noiseScale(points: readonly MarginPoint[]): [number, number] {
  let top = 40;
  for (const pt of points) {
    if (pt.dbP !== null) top = Math.max(top, pt.dbP);
    if (pt.dbA !== null) top = Math.max(top, pt.dbA);
  }
  return [16, Math.ceil(top / 5) * 5];
}

export type BandFlag = 'paused' | 'engaged' | 'guard' | 'thermal';

/** Time spans over which a flag holds, each run ending a mean sample spacing after its last point. */
export function flagRuns(points: readonly MarginPoint[], flag: BandFlag): [number, number][] {
  const n = points.length;
  const spacing = n >= 2 ? Math.max(1, ((points[n - 1] as MarginPoint).t - (points[0] as MarginPoint).t) / (n - 1)) : 1000;
  const runs: [number, number][] = [];
  let start: number | null = null;
  let last = 0;
  for (const pt of points) {
    if (pt[flag]) {
      if (start === null) start = pt.t;
      last = pt.t;
    } else if (start !== null) {
      runs.push([start, last + spacing]);
      start = null;
    }
  }
  if (start !== null) runs.push([start, last + spacing]);
  return runs;
}

// Tune replay ------------------------------------------------------------------------------------

/** The replay's temperature series: trace column, component it is labelled and coloured as. */
export const TUNE_TRACE_SERIES: readonly { col: string; comp: Component }[] = [
  { col: 'coolant', comp: 'coolant' }, { col: 'tctl', comp: 'cpu' }, { col: 'gpuCore', comp: 'gpuCore' },
  { col: 'gpuHotspot', comp: 'gpuHotspot' }, { col: 'gpuMemory', comp: 'gpuMemory' },
];

/** The hard limits drawn as lines: threshold key and the component it belongs to. */
export const TUNE_LIMITS: readonly { key: string; comp: Component }[] = [
  { key: 'coolantHard', comp: 'coolant' }, { key: 'gpuCoreHard', comp: 'gpuCore' },
  { key: 'hotspotHard', comp: 'gpuHotspot' }, { key: 'tctlHard', comp: 'cpu' },
];

export interface TunePhase { id: string; startS: number; endS: number; skipped: boolean }

export interface TuneTrace {
  cols: string[];
  rows: unknown[][];
  /** A column's value in a row, or NaN when it is missing or not a number. */
  value(row: number, col: string): number;
  has(col: string): boolean;
  dutyCols: string[];
}

/** The report's trace with columns looked up by name. */
export function tuneTrace(report: JsonObject | null): TuneTrace {
  const trace = objectOf(report?.trace);
  const cols = Array.isArray(trace.cols) ? trace.cols.map((c) => (typeof c === 'string' ? c : '')) : [];
  const rows = Array.isArray(trace.rows) ? trace.rows.filter(Array.isArray) as unknown[][] : [];
  const index = new Map<string, number>();
  cols.forEach((c, i) => { if (c && !index.has(c)) index.set(c, i); });
  return {
    cols, rows,
    value: (row, col) => {
      const i = index.get(col);
      const v = i === undefined ? undefined : rows[row]?.[i];
      return typeof v === 'number' && Number.isFinite(v) ? v : Number.NaN;
    },
    has: (col) => index.has(col),
    dutyCols: cols.filter((c) => c.startsWith('d:')),
  };
}

export function tunePhases(report: JsonObject | null): TunePhase[] {
  const list = Array.isArray(report?.phases) ? report.phases : [];
  return list.filter(isObject).map((p) => ({
    id: typeof p.id === 'string' ? p.id : '', startS: finite(p.startS) ?? 0, endS: finite(p.endS) ?? 0, skipped: p.skipped === true,
  }));
}

/** The replay's time axis end in seconds: the longest of the report, its last row and 1 s. */
export function tuneEndS(report: JsonObject | null, trace: TuneTrace): number {
  const lastT = trace.rows.length > 0 ? trace.value(trace.rows.length - 1, 't') : Number.NaN;
  return Math.max(finite(report?.durationS) ?? 0, Number.isFinite(lastT) ? lastT : 0, 1);
}

/** The temperature panel's scale: the trace's range, raised to the coolant limit, in tens. */
export function tuneTempScale(report: JsonObject | null, trace: TuneTrace): [number, number] {
  let lo = Number.POSITIVE_INFINITY;
  let hi = Number.NEGATIVE_INFINITY;
  for (let r = 0; r < trace.rows.length; r++) {
    for (const s of TUNE_TRACE_SERIES) {
      const v = trace.value(r, s.col);
      if (!Number.isFinite(v)) continue;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
  }
  if (!Number.isFinite(lo)) {
    lo = 20;
    hi = 60;
  }
  const coolantHard = finite(objectOf(report?.thresholds).coolantHard);
  if (coolantHard !== null) hi = Math.max(hi, coolantHard);
  hi += 4;
  return [Math.floor((lo - 3) / 10) * 10, Math.ceil(hi / 10) * 10];
}

/** The power scale in watts: at least 100, up to the largest processor or graphics power, in hundreds. */
export function tunePowerScale(trace: TuneTrace): number {
  let top = 100;
  for (let r = 0; r < trace.rows.length; r++) {
    for (const c of ['cpuW', 'gpuW']) {
      const v = trace.value(r, c);
      if (Number.isFinite(v)) top = Math.max(top, v);
    }
  }
  return Math.ceil(top / 100) * 100;
}

/** The index of the row nearest in time to `tS`, or -1 without rows. */
export function nearestRow(trace: TuneTrace, tS: number): number {
  let best = -1;
  let bestD = Number.POSITIVE_INFINITY;
  for (let r = 0; r < trace.rows.length; r++) {
    const d = Math.abs(trace.value(r, 't') - tS);
    if (d < bestD) {
      bestD = d;
      best = r;
    }
  }
  return best;
}
