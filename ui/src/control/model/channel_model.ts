// The rules every channel edit goes through, whichever view makes it: point and channel
// normalising, the pump floors, the fan default and the pump template, channel creation, reset,
// curve copy and preset application, the response presets of the slew stage, and the profile
// override slices (a mix's temperature is sensors/model/mix_model.ts). Records are edited in place.

import { deepCopy, isFiniteNumber, isObject, jsonText, type JsonObject } from '../../base/json';

export const PUMP_FLOOR_PCT = 30;
export const PUMP_SAFETY_PCT = 60;
export const MAX_HYST_C = 10;
export const FIXED_LOW_C = 0;
export const FIXED_HIGH_C = 120;
export const EMERGENCY_MIN_PCT = 50;
export const FALLBACK_MIN_PCT = 30;

export interface CurvePoint { tempC: number; pwmPct: number }

const clampTo = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
const round1 = (v: number): number => Math.round(v * 10) / 10;
const finiteOr = (v: unknown, d: number): number => (isFiniteNumber(v) ? v : d);

/** The record's member as an object, created empty when absent. */
export function member(rec: JsonObject, key: string): JsonObject {
  const v = rec[key];
  if (isObject(v)) return v;
  const made: JsonObject = {};
  rec[key] = made;
  return made;
}

/** A curve's points as numbers (non-objects dropped), in stored order. */
export function pointsOf(curve: unknown): CurvePoint[] {
  const c = isObject(curve) ? curve : {};
  return (Array.isArray(c.points) ? c.points.filter(isObject) : [])
    .map((p) => ({ tempC: finiteOr(p.tempC, Number.NaN), pwmPct: finiteOr(p.pwmPct, Number.NaN) }));
}

export function sanitizeCurvePoints(points: readonly { tempC?: unknown; pwmPct?: unknown }[]): CurvePoint[] {
  const byTemp = new Map<number, CurvePoint>();
  for (const p of points) {
    const tempC = round1(clampTo(finiteOr(p.tempC, 0), 0, 120));
    const pwmPct = round1(clampTo(finiteOr(p.pwmPct, 0), 0, 100));
    const seen = byTemp.get(tempC);
    if (seen) seen.pwmPct = pwmPct;
    else byTemp.set(tempC, { tempC, pwmPct });
  }
  const out = [...byTemp.values()].sort((a, b) => a.tempC - b.tempC);
  if (out.length === 0) return [{ tempC: 30, pwmPct: 40 }, { tempC: 80, pwmPct: 100 }];
  if (out.length === 1) {
    const only = out[0] as CurvePoint;
    const partner = { tempC: only.tempC <= 110 ? only.tempC + 10 : only.tempC - 10, pwmPct: only.pwmPct };
    return [only, partner].sort((a, b) => a.tempC - b.tempC);
  }
  return out;
}

export function applyPumpSafety(cfg: JsonObject): void {
  if (cfg.kind !== 'pump') return;
  const curve = member(cfg, 'curve');
  if (Array.isArray(curve.points)) {
    for (const p of curve.points) if (isObject(p)) p.pwmPct = Math.max(PUMP_FLOOR_PCT, finiteOr(p.pwmPct, PUMP_FLOOR_PCT));
  }
  const out = member(cfg, 'output');
  out.stopPct = 0;
  const max = clampTo(finiteOr(out.maxPct, 100), PUMP_FLOOR_PCT, 100);
  out.maxPct = max;
  out.minStartPct = Math.min(max, Math.max(PUMP_FLOOR_PCT, finiteOr(out.minStartPct, PUMP_FLOOR_PCT)));
  const em = member(cfg, 'emergency');
  em.pwmPct = Math.max(PUMP_SAFETY_PCT, finiteOr(em.pwmPct, 100));
  cfg.dropoutFallbackPct = Math.max(PUMP_SAFETY_PCT, finiteOr(cfg.dropoutFallbackPct, 100));
}

export function sanitizeChannel(cfg: JsonObject): void {
  const curve = member(cfg, 'curve');
  curve.points = sanitizeCurvePoints(Array.isArray(curve.points) ? curve.points.filter(isObject) : []);
  curve.hystUpC = clampTo(finiteOr(curve.hystUpC, 0), 0, MAX_HYST_C);
  curve.hystDownC = clampTo(finiteOr(curve.hystDownC, 0), 0, MAX_HYST_C);
  const out = member(cfg, 'output');
  const max = clampTo(finiteOr(out.maxPct, 100), 10, 100);
  out.maxPct = max;
  const minStart = clampTo(finiteOr(out.minStartPct, 0), 0, max);
  out.minStartPct = minStart;
  out.stopPct = clampTo(finiteOr(out.stopPct, 0), 0, minStart);
  out.steps = Math.max(0, Math.round(finiteOr(out.steps, 0)));
  applyPumpSafety(cfg);
}

/** The lowest duty any view offers for the channel. */
export const dutyFloorOf = (cfg: JsonObject | null | undefined): number => (cfg && cfg.kind === 'pump' ? PUMP_FLOOR_PCT : 0);

export function fixedCurve(duty: number, previous?: unknown): JsonObject {
  const prev = isObject(previous) ? previous : null;
  return {
    type: 'points',
    points: [{ tempC: FIXED_LOW_C, pwmPct: duty }, { tempC: FIXED_HIGH_C, pwmPct: duty }],
    hystUpC: prev ? finiteOr(prev.hystUpC, 0) : 0,
    hystDownC: prev ? finiteOr(prev.hystDownC, 2) : 2,
  };
}

export function fixedDutyOf(curve: unknown): number | null {
  if (!isObject(curve) || curve.type !== 'points') return null;
  const pts = pointsOf(curve);
  if (pts.length !== 2) return null;
  const [a, b] = pts as [CurvePoint, CurvePoint];
  if (a.tempC !== FIXED_LOW_C || b.tempC !== FIXED_HIGH_C || a.pwmPct !== b.pwmPct || !Number.isFinite(a.pwmPct)) return null;
  return a.pwmPct;
}

/** The fan default: the record a header gets when the user takes control of it. */
export function fanChannelDefault(channelId: string, name: string): JsonObject {
  return {
    channelId,
    name,
    enabled: true,
    kind: 'fan',
    mix: { op: 'max', sources: [] },
    curve: {
      type: 'points',
      points: [
        { tempC: 30, pwmPct: 20 },
        { tempC: 50, pwmPct: 40 },
        { tempC: 70, pwmPct: 75 },
        { tempC: 85, pwmPct: 100 },
      ],
      hystUpC: 0,
      hystDownC: 2,
    },
    feedForward: { enabled: false, source: 'gpuPower', gainPctPerUnit: 0, leadSec: 0, maxBoostPct: 0 },
    slew: { mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14, upRatePctPerSec: 1000, downRatePctPerSec: 4 },
    gust: { enabled: false, waveform: 'perlin', ampPct: 4, periodSec: 18, jitter: 0.4, fadeBandPct: 8, seed: 1337 },
    output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
    emergency: { tempC: 90, pwmPct: 100, clearHystC: 5 },
    dropoutFallbackPct: 60,
    calibration: { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
  };
}

export function pumpChannelTemplate(channelId: string, name: string): JsonObject {
  const ch = fanChannelDefault(channelId, name);
  ch.kind = 'pump';
  const curve = ch.curve as JsonObject;
  curve.points = [{ tempC: 30, pwmPct: 60 }, { tempC: 45, pwmPct: 80 }, { tempC: 60, pwmPct: 100 }];
  const out = ch.output as JsonObject;
  out.minStartPct = 30;
  out.stopPct = 0;
  out.spinupBoostPct = 0;
  ch.dropoutFallbackPct = 100;
  return ch;
}

/** A header name that reads like a pump's. */
export const PUMP_NAME = /pump|pompe|aio/i;

export function looksLikePump(channelId: string, name: string | null | undefined, rig?: JsonObject | null): boolean {
  const pumps = rig && Array.isArray(rig.pumps) ? rig.pumps.filter(isObject) : [];
  if (pumps.some((p) => p.channelId === channelId)) return true;
  return typeof name === 'string' && PUMP_NAME.test(name);
}

export function newMixSource(sensorId: string): JsonObject {
  return {
    sensorId, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: sensorId.startsWith('vs:') ? 1000 : 150, staleAfterMs: 2000,
  };
}

export interface CreateOptions { pump: boolean; firstTempSensor?: string | null; calibrations?: unknown }

export function createChannel(channelId: string, name: string, opts: CreateOptions): JsonObject {
  const ch = opts.pump ? pumpChannelTemplate(channelId, name) : fanChannelDefault(channelId, name);
  if (opts.firstTempSensor) (ch.mix as JsonObject).sources = [newMixSource(opts.firstTempSensor)];
  const stored = isObject(opts.calibrations) ? opts.calibrations[channelId] : undefined;
  if (isObject(stored)) {
    const cal = deepCopy(stored);
    ch.calibration = cal;
    const rpm = Array.isArray(cal.rpmCurve) ? cal.rpmCurve : [];
    const minDuty = finiteOr(cal.minDuty, 0);
    if (cal.controllable !== false && rpm.length >= 1 && minDuty > 0) {
      (ch.output as JsonObject).minStartPct = Math.max(dutyFloorOf(ch), Math.round(minDuty));
    }
  }
  sanitizeChannel(ch);
  return ch;
}

export function convertToPump(cfg: JsonObject): void {
  cfg.kind = 'pump';
  const tpl = pumpChannelTemplate(String(cfg.channelId ?? ''), String(cfg.name ?? ''));
  cfg.curve = tpl.curve;
  cfg.output = tpl.output;
  cfg.dropoutFallbackPct = Math.max(finiteOr(cfg.dropoutFallbackPct, 100), 100);
  sanitizeChannel(cfg);
}

export function resetChannel(cfg: JsonObject): void {
  const id = String(cfg.channelId ?? '');
  const name = String(cfg.name ?? '');
  const tpl = cfg.kind === 'pump' ? pumpChannelTemplate(id, name) : fanChannelDefault(id, name);
  for (const k of ['curve', 'slew', 'gust', 'output', 'emergency', 'feedForward', 'dropoutFallbackPct']) cfg[k] = tpl[k];
  sanitizeChannel(cfg);
}

/** A copy of a curve's own members: type, points as new records, both hysteresis values. */
export function cloneCurve(curve: unknown): JsonObject {
  const c = isObject(curve) ? curve : {};
  return {
    type: typeof c.type === 'string' ? c.type : 'points',
    points: pointsOf(c).map((p) => ({ ...p })),
    hystUpC: finiteOr(c.hystUpC, 0),
    hystDownC: finiteOr(c.hystDownC, 2),
  };
}

export function copyCurveInto(source: JsonObject, target: JsonObject): void {
  target.curve = cloneCurve(source.curve);
  sanitizeChannel(target);
}

export function applyCurvePreset(cfg: JsonObject, preset: { curve: unknown }): void {
  const before = member(cfg, 'curve');
  const up = before.hystUpC;
  const down = before.hystDownC;
  const next = cloneCurve(preset.curve);
  if (next.hystUpC === 0 && next.hystDownC === 2) {
    next.hystUpC = up;
    next.hystDownC = down;
  }
  cfg.curve = next;
  sanitizeChannel(cfg);
}

export interface ResponsePreset { id: string; mode: 'expo'; tauAttackSec: number; tauReleaseSec: number; labelKey: string }

export const RESPONSE_PRESETS: readonly ResponsePreset[] = [
  { id: 'default', mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14, labelKey: 'ct.br.default' },
  { id: 'whisper', mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 30, labelKey: 'ct.br.whisper' },
  { id: 'sport', mode: 'expo', tauAttackSec: 0.5, tauReleaseSec: 6, labelKey: 'ct.br.sport' },
  { id: 'symmetric', mode: 'expo', tauAttackSec: 3, tauReleaseSec: 3, labelKey: 'ct.br.symmetric' },
];

export function responsePresetOf(slew: unknown): string | null {
  if (!isObject(slew)) return null;
  const hit = RESPONSE_PRESETS.find((p) => p.mode === slew.mode
    && Math.abs(p.tauAttackSec - finiteOr(slew.tauAttackSec, Number.NaN)) < 1e-6
    && Math.abs(p.tauReleaseSec - finiteOr(slew.tauReleaseSec, Number.NaN)) < 1e-6);
  return hit ? hit.id : null;
}

export const OVERRIDE_SLICES = ['mix', 'curve', 'feedForward', 'slew', 'gust', 'output'] as const;

export function overrideSlicesOf(cfg: JsonObject): JsonObject {
  const out: JsonObject = {};
  for (const k of OVERRIDE_SLICES) if (k in cfg && cfg[k] !== undefined) out[k] = deepCopy(cfg[k]);
  return out;
}

export function overrideDiff(cfg: JsonObject | null | undefined, override: JsonObject | null | undefined): string[] {
  if (!override) return [];
  return OVERRIDE_SLICES.filter((k) => k in override && override[k] !== undefined
    && (!cfg || jsonText(override[k]) !== jsonText(cfg[k])));
}

/**
 * Per-header version of the enabled channel's text: a change seen outside a quiet edit raises
 * it, so a page can rebuild on loud edits and outside changes but keep a control under a drag.
 */
export class ChannelVersions {
  private readonly seen = new Map<string, { text: string; version: number }>();
  private quietDepth = 0;

  /** The current channel's text for the header, or '' without an enabled channel. */
  constructor(private readonly textOf: (channelId: string) => string) {}

  version(channelId: string): number {
    const text = this.textOf(channelId);
    let entry = this.seen.get(channelId);
    if (!entry) {
      entry = { text: '', version: 0 };
      this.seen.set(channelId, entry);
    }
    if (entry.text !== text) {
      entry.text = text;
      if (this.quietDepth === 0) entry.version++;
    }
    return entry.version;
  }

  /** Runs an edit whose change must not count as a new version. */
  quiet(channelId: string, run: () => void): void {
    this.quietDepth++;
    try {
      run();
    } finally {
      this.quietDepth--;
      const entry = this.seen.get(channelId);
      const text = this.textOf(channelId);
      if (entry) entry.text = text;
      else this.seen.set(channelId, { text, version: 0 });
    }
  }
}

/** An enabled channel's text for the version counter. */
export const channelText = (cfg: JsonObject | null): string => (cfg ? jsonText(cfg) : '');
