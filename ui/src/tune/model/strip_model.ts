// What the stage overlays of a running test compute before they draw: the strip chart's series,
// stop lines, scales and labels, the timeline's segment progress, the load readout and when the end
// of a test is announced. Pure: no DOM, no clock.

import type { JsonObject } from '../../base/json';

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A temperature the strip draws: its progress key, stop and reduce lines, colour slot and names. */
export interface StripSeries {
  key: string;
  stop: string;
  reduce: string | null;
  slot: number;
  /** Threshold members used when the progress carries no line. */
  hard: string;
  soft: string | null;
  longKey: string;
  shortKey: string;
}

export const STRIP_SERIES: readonly StripSeries[] = [
  { key: 'coolant', stop: 'coolant', reduce: 'coolantA1', slot: 2, hard: 'coolantHard', soft: 'coolantA1', longKey: 'sm.comp.coolant', shortKey: 'tn.lg.coolant' },
  { key: 'tctl', stop: 'tctl', reduce: null, slot: 1, hard: 'tctlHard', soft: null, longKey: 'sm.comp.cpu', shortKey: 'tn.lg.tctl' },
  { key: 'gpuCore', stop: 'gpuCore', reduce: null, slot: 3, hard: 'gpuCoreHard', soft: null, longKey: 'sm.comp.gpuCore', shortKey: 'tn.lg.gpuCore' },
  { key: 'gpuHotspot', stop: 'gpuHotspot', reduce: 'gpuHotspotA1', slot: 4, hard: 'hotspotHard', soft: 'hotspotA1', longKey: 'sm.comp.gpuHotspot', shortKey: 'tn.lg.gpuHotspot' },
  { key: 'gpuMemory', stop: 'gpuMemory', reduce: 'gpuMemoryA1', slot: 5, hard: 'memHard', soft: 'memA1', longKey: 'sm.comp.gpuMemory', shortKey: 'tn.lg.gpuMemory' },
];

/** A stop line is drawn once the newest temperature comes within this many degrees of it. */
export const SHOW_WITHIN_C = 25;
/** Within this many degrees of its stop line a series counts as near. */
export const NEAR_WITHIN_C = 5;
/** The strip is redrawn at most this often unless forced. */
export const STRIP_REDRAW_MS = 250;
/** Labels of stop lines stay at least this many pixels apart. */
export const LABEL_GAP_PX = 11;

export const PLOT = { left: 34, right: 10, top: 8, bottom: 16 } as const;

/** The stop and reduce lines of a series: the progress's lines when numeric, else the thresholds. */
export function seriesLines(s: StripSeries, lines: Record<string, unknown> | null, thresholds: Record<string, unknown> | null): { stop: number | null; reduce: number | null } {
  const pick = (line: string | null, th: string | null): number | null => {
    if (line && fin(lines?.[line])) return lines[line] as number;
    if (th && fin(thresholds?.[th])) return thresholds[th] as number;
    return null;
  };
  return { stop: pick(s.stop, s.hard), reduce: pick(s.reduce, s.soft) };
}

export const stopShown = (last: number | null, stop: number | null): boolean => fin(last) && fin(stop) && last >= stop - SHOW_WITHIN_C;
export const isNear = (last: number | null, stop: number | null): boolean => fin(last) && fin(stop) && last >= stop - NEAR_WITHIN_C;

/** The temperature range: 20..60 widened to every value and every shown stop line, then rounded out. */
export function stripRange(values: Iterable<number | null>, shownLines: Iterable<number>): { low: number; high: number } {
  let low = 20;
  let high = 60;
  for (const v of values) {
    if (!fin(v)) continue;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  for (const v of shownLines) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  return { low: Math.floor((low - 2) / 10) * 10, high: Math.ceil((high + 3) / 10) * 10 };
}

/** The test's length in seconds for the time axis: progress, else state, else 750; at least 1. */
export function stripTotal(progressTotal: number | null | undefined, stateTotal: number | null | undefined): number {
  const t = fin(progressTotal) && progressTotal > 0 ? progressTotal : fin(stateTotal) && stateTotal > 0 ? stateTotal : 750;
  return Math.max(1, t);
}

export const stripX = (t: number, total: number, width: number): number =>
  PLOT.left + (Math.min(total, Math.max(0, t)) / total) * (width - PLOT.right - PLOT.left);

export const stripY = (v: number, low: number, high: number, height: number): number => {
  const bottom = height - PLOT.bottom;
  return bottom - ((v - low) / Math.max(1, high - low)) * (bottom - PLOT.top);
};

/**
 * Label positions for lines at `ys` (pixels, any order): sorted top to bottom, each pushed down to
 * keep `gap` from the one above, none above `minY`. Answers positions in the order given.
 */
export function spreadLabels(ys: readonly number[], gap = LABEL_GAP_PX, minY = Number.NEGATIVE_INFINITY): number[] {
  const order = ys.map((y, i) => ({ y, i })).sort((a, b) => a.y - b.y);
  const out = new Array<number>(ys.length);
  let prev = Number.NEGATIVE_INFINITY;
  for (const { y, i } of order) {
    const at = Math.max(y, minY, prev + gap);
    out[i] = at;
    prev = at;
  }
  return out;
}

/** Minutes marked under the plot: every even minute below the total. */
export function minuteMarks(totalS: number): number[] {
  const out: number[] = [];
  for (let m = 2; m * 60 < totalS; m += 2) out.push(m);
  return out;
}

/** How far a planned phase is, 0..1 (a skipped phase stays at 0), and its flex weight. */
export function segmentProgress(phase: JsonObject, tS: number): { done: number; grow: number } {
  const start = fin(phase.startS) ? phase.startS : 0;
  const dur = fin(phase.durS) ? phase.durS : 0;
  const skipped = phase.skipped === true;
  const grow = Math.max(dur, skipped ? 8 : 1);
  if (skipped) return { done: 0, grow };
  if (tS >= start + dur) return { done: 1, grow };
  if (tS <= start) return { done: 0, grow };
  return { done: (tS - start) / Math.max(1, dur), grow };
}

/** The load the test applies: measured watts (or the live reading while loaded) and the targets. */
export function burnerValues(helper: JsonObject | null, live: JsonObject | null): { cpuW: number | null; gpuW: number | null; cpuTargetW: number | null; gpuTargetW: number | null } {
  const part = (w: string, duty: string, liveKey: string): number | null => {
    if (fin(helper?.[w])) return helper[w] as number;
    if (fin(helper?.[duty]) && helper[duty] !== 0 && fin(live?.[liveKey])) return live[liveKey] as number;
    return null;
  };
  const target = (k: string): number | null => (fin(helper?.[k]) && helper[k] !== 0 ? helper[k] as number : null);
  return { cpuW: part('cpuW', 'cpuDuty', 'cpuW'), gpuW: part('gpuW', 'gpuDuty', 'gpuW'), cpuTargetW: target('cpuTargetW'), gpuTargetW: target('gpuTargetW') };
}

/** What the end toast needs to know on each pass. */
export interface EndView {
  active: boolean;
  tuneId: string | null;
  state: string;
  reportId: string | null;
  hasAbort: boolean;
  /** Whether the report list already holds `reportId`. */
  reportListed: boolean;
  /** Whether that report is the current selection. */
  reportSelected: boolean;
}

/** How long the end toast waits for the report list to bring the new report. */
export const END_WAIT_MS = 3000;

/**
 * Announces each test's end once, and only for a test this interface saw running. `step` answers
 * what to show: nothing (null), or an announcement of the report (which may be null when failed).
 */
export class EndAnnouncer {
  private seen: string | null = null;
  private firstAt: number | null = null;
  private readonly announced = new Set<string>();

  step(v: EndView, now: number): { reportId: string | null; failed: boolean } | null {
    if (v.active) {
      if (v.tuneId) this.seen = v.tuneId;
      return null;
    }
    if (this.seen === null || this.announced.has(this.seen)) return null;
    if (!v.reportId && v.state !== 'failed') return null;
    this.firstAt ??= now;
    if (v.reportId && !v.reportListed && !v.hasAbort && now - this.firstAt < END_WAIT_MS) return null;
    this.announced.add(this.seen);
    this.seen = null;
    this.firstAt = null;
    if (v.reportSelected) return null;
    return { reportId: v.reportId, failed: v.state === 'failed' };
  }
}

/** A box on the page, in pixels. */
export interface PageBox { left: number; right: number; top: number; bottom: number }

/**
 * Where the load readout goes so that it never lies over the top column's shown items (the health
 * banner and the chips can reach its corner on a narrow stage): null keeps its own place, else the
 * distance from the stage's top that puts it 8 px below the lowest item it would cover.
 */
export function burnerTopClear(burner: PageBox, items: readonly PageBox[], stageTop: number): number | null {
  const height = burner.bottom - burner.top;
  let top = burner.top;
  let moved = false;
  // Each move goes below the lowest item it covers, so it ends under the column at the latest.
  for (let left = items.length; left > 0; left--) {
    const hits = items.filter((it) => Math.min(burner.right, it.right) > Math.max(burner.left, it.left)
      && Math.min(top + height, it.bottom) > Math.max(top, it.top));
    if (hits.length === 0) break;
    top = Math.max(...hits.map((it) => it.bottom)) + 8;
    moved = true;
  }
  return moved ? Math.ceil(top - stageTop) : null;
}
