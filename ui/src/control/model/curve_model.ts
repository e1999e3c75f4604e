// The curve's four modes as recognisable shapes of one ordinary record, its evaluation, the
// reach search that places the operating point on it, the chart's temperature range, and the
// switch between modes that remembers the user's own points.

import { isFiniteNumber, isObject, type JsonObject } from '../../base/json';
import {
  dutyFloorOf, fixedCurve, fixedDutyOf, FIXED_HIGH_C, FIXED_LOW_C, member, pointsOf, sanitizeChannel, sanitizeCurvePoints, type CurvePoint,
} from './channel_model';

export const TARGET_MIN_C = 25;
export const TARGET_MAX_C = 85;
export const AXIS_MIN_C = 20;
export const AXIS_MAX_C = 100;

export type CurveMode = 'points' | 'steps' | 'target' | 'fixed';
export const CURVE_MODES: readonly CurveMode[] = ['points', 'steps', 'target', 'fixed'];

const sorted = (curve: unknown): CurvePoint[] => pointsOf(curve).sort((a, b) => a.tempC - b.tempC);

export function evaluateCurve(curve: unknown, tempC: number): number {
  const pts = sorted(curve);
  const first = pts[0];
  const last = pts[pts.length - 1];
  if (!first || !last) return 0;
  if (pts.length === 1 || tempC <= first.tempC) return first.pwmPct;
  if (tempC >= last.tempC) return last.pwmPct;
  const steps = isObject(curve) && curve.type === 'steps';
  for (let i = 1; i < pts.length; i++) {
    const p = pts[i] as CurvePoint;
    if (p.tempC < tempC) continue;
    const q = pts[i - 1] as CurvePoint;
    if (steps) return q.pwmPct;
    if (Math.abs(p.tempC - q.tempC) < 1e-9) return p.pwmPct;
    return q.pwmPct + ((p.pwmPct - q.pwmPct) * (tempC - q.tempC)) / (p.tempC - q.tempC);
  }
  return last.pwmPct;
}

export function temperatureForDuty(curve: unknown, duty: number, lowC: number, highC: number, startC: number): number | null {
  const startDuty = evaluateCurve(curve, startC);
  if (Math.abs(startDuty - duty) < 1.5) return startC;
  const up = duty > startDuty;
  const step = up ? 0.1 : -0.1;
  let prevT = startC;
  let prevD = startDuty;
  for (let i = 1; ; i++) {
    const t = startC + i * step;
    if (t > highC + 1e-9 || t < lowC - 1e-9) return null;
    const d = evaluateCurve(curve, t);
    if (up ? d >= duty : d <= duty) {
      if (d === prevD) return t;
      return prevT + ((duty - prevD) / (d - prevD)) * (t - prevT);
    }
    prevT = t;
    prevD = d;
  }
}

export function targetCurve(tempC: number): CurvePoint[] {
  const t = Math.round(Math.min(TARGET_MAX_C, Math.max(TARGET_MIN_C, tempC)));
  return [{ tempC: 20, pwmPct: 20 }, { tempC: t, pwmPct: 30 }, { tempC: t + 15, pwmPct: 100 }];
}

export function targetTempOf(curve: unknown): number | null {
  if (!isObject(curve) || curve.type !== 'linear') return null;
  const pts = sorted(curve);
  if (pts.length !== 3) return null;
  const [a, b, c] = pts as [CurvePoint, CurvePoint, CurvePoint];
  const t = b.tempC;
  if (!Number.isInteger(t) || t < TARGET_MIN_C || t > TARGET_MAX_C) return null;
  if (a.tempC !== 20 || a.pwmPct !== 20 || b.pwmPct !== 30 || c.tempC !== t + 15 || c.pwmPct !== 100) return null;
  return t;
}

export function curveMode(curve: unknown): CurveMode {
  if (fixedDutyOf(curve) !== null) return 'fixed';
  if (targetTempOf(curve) !== null) return 'target';
  if (isObject(curve) && curve.type === 'steps') return 'steps';
  return 'points';
}

export function curveAxisRange(cfg: JsonObject | null | undefined): [number, number] {
  let low = AXIS_MIN_C;
  let high = AXIS_MAX_C;
  if (cfg) {
    const em = isObject(cfg.emergency) ? cfg.emergency.tempC : undefined;
    if (isFiniteNumber(em)) high = Math.max(high, Math.min(120, em + 10));
    if (curveMode(cfg.curve) !== 'fixed') {
      for (const p of pointsOf(cfg.curve)) {
        if (!Number.isFinite(p.tempC)) continue;
        low = Math.min(low, Math.floor(p.tempC / 10) * 10);
        high = Math.max(high, Math.ceil(p.tempC / 10) * 10);
      }
    }
  }
  return [Math.max(0, low), Math.min(120, high)];
}

export const defaultPointsAbove = (floor: number): CurvePoint[] => [
  { tempC: 30, pwmPct: Math.max(floor, 20) }, { tempC: 50, pwmPct: Math.max(floor, 40) },
  { tempC: 70, pwmPct: Math.max(floor, 75) }, { tempC: 85, pwmPct: 100 },
];

export function insertMidpoint(points: readonly CurvePoint[]): CurvePoint[] {
  const pts = [...points].map((p) => ({ ...p })).sort((a, b) => a.tempC - b.tempC);
  if (pts.length < 2) return pts;
  let at = 0;
  let widest = -1;
  for (let i = 1; i < pts.length; i++) {
    const gap = (pts[i] as CurvePoint).tempC - (pts[i - 1] as CurvePoint).tempC;
    if (gap > widest) {
      widest = gap;
      at = i;
    }
  }
  if (widest < 2) return pts;
  const q = pts[at - 1] as CurvePoint;
  const p = pts[at] as CurvePoint;
  const t = Math.round((q.tempC + p.tempC) / 2);
  const d = q.pwmPct + ((p.pwmPct - q.pwmPct) * (t - q.tempC)) / (p.tempC - q.tempC);
  pts.splice(at, 0, { tempC: t, pwmPct: Math.round(d * 10) / 10 });
  return pts;
}

/** Whether a point list has the fixed shape. */
export const isFixedShape = (points: readonly CurvePoint[]): boolean => points.length === 2
  && (points[0] as CurvePoint).tempC === FIXED_LOW_C && (points[1] as CurvePoint).tempC === FIXED_HIGH_C
  && (points[0] as CurvePoint).pwmPct === (points[1] as CurvePoint).pwmPct;

/** The last Points or Steps list of each header, kept for as long as the page lives. */
export type RememberedPoints = Map<string, CurvePoint[]>;

export interface OperatingPoint { tempC: number | null; pct: number | null }

export function switchCurveMode(cfg: JsonObject, mode: CurveMode, op: OperatingPoint | null, remembered: RememberedPoints): void {
  const curve = member(cfg, 'curve');
  const current = curveMode(curve);
  if (mode === current) return;
  const floor = dutyFloorOf(cfg);
  const id = String(cfg.channelId ?? '');
  const fromUser = current === 'points' || current === 'steps';
  if (fromUser) remembered.set(id, pointsOf(curve).map((p) => ({ ...p })));
  if (mode === 'points' || mode === 'steps') {
    let list = fromUser ? pointsOf(curve) : remembered.get(id)?.map((p) => ({ ...p })) ?? defaultPointsAbove(floor);
    if (mode === 'points') {
      const clean = sanitizeCurvePoints(list);
      if (isFixedShape(clean)) list = insertMidpoint(clean);
    }
    curve.type = mode;
    curve.points = list;
  } else if (mode === 'target') {
    const t = op && isFiniteNumber(op.tempC) ? op.tempC : 60;
    curve.type = 'linear';
    curve.points = targetCurve(Math.round(t));
  } else {
    const pct = op && isFiniteNumber(op.pct) ? op.pct
      : evaluateCurve(curve, op && isFiniteNumber(op.tempC) ? op.tempC : 50);
    cfg.curve = fixedCurve(Math.round(Math.max(floor, pct)), curve);
  }
  sanitizeChannel(cfg);
}
