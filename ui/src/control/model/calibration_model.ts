// Calibration sweeps as the interface plans and follows them: the time estimate, the batch
// candidates, the batch runner (chain or parallel, with the states that end a chain early), and
// the marks that show a header's calibration state.

export const CAL_STEPS = 10;
export const CAL_DWELL_MS = 1500;
export const CAL_OVERHEAD_S = 1.6;

export interface RpmPoint { dutyPct: number; rpm: number }
export interface Calibration { startDuty: number; minDuty: number; stopDuty: number; rpmCurve: RpmPoint[]; controllable: boolean }
export type CalibrationMode = 'chain' | 'parallel';

export interface CalibratingState {
  control: string; step: number; steps: number;
  batch?: { mode: CalibrationMode; controls: string[]; done: number; total: number };
}

export interface BatchResult { done: string[]; failed: string[]; cancelled: boolean; started: boolean; error: string | null }

export const isCalibrated = (cal: { rpmCurve?: unknown } | null | undefined): boolean =>
  !!cal && Array.isArray(cal.rpmCurve) && cal.rpmCurve.length >= 2;

export const sweepSeconds = (steps = CAL_STEPS, dwellMs = CAL_DWELL_MS): number =>
  (2 * (Math.max(2, steps) + 1) * Math.max(100, dwellMs)) / 1000;

export function estimateCalibrationSeconds(fans: number, mode: CalibrationMode, steps = CAL_STEPS, dwellMs = CAL_DWELL_MS): number {
  if (fans <= 0) return 0;
  const sweep = sweepSeconds(steps, dwellMs);
  return mode === 'chain' ? fans * (sweep + CAL_OVERHEAD_S) : fans * CAL_OVERHEAD_S + sweep;
}

export function formatRoughDuration(seconds: number): string {
  const s = Math.max(5, Math.round(seconds / 5) * 5);
  if (s < 60) return `${s} s`;
  const min = Math.floor(s / 60);
  const rest = s % 60;
  return rest > 0 ? `${min} min ${rest} s` : `${min} min`;
}

export interface CandidateView {
  id: string; owned: boolean; kind: string; isPumpHeader: boolean; health: string; fanSensorId: string | null;
}

export function calibrationCandidates(
  views: readonly CandidateView[], calibrationOf: (id: string) => { rpmCurve?: unknown } | null, excluded: (id: string) => boolean,
): { missing: string[]; all: string[] } {
  const all = views.filter((h) => h.owned && h.kind !== 'pump' && !h.isPumpHeader && h.health !== 'lost' && h.fanSensorId !== null && !excluded(h.id))
    .map((h) => h.id);
  return { all, missing: all.filter((id) => !isCalibrated(calibrationOf(id))) };
}

export interface BatchHooks {
  one: (id: string) => Promise<Calibration>;
  many: (ids: string[]) => Promise<Record<string, Calibration | undefined>>;
  store: (id: string, result: Calibration) => void;
  progress: (current: string[], done: number) => void;
  cancelled: () => boolean;
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err));
const isCancel = (msg: string): boolean => /cancel/i.test(msg);
/** States in which the engine refuses every sweep, so the rest of a chain would fail too. */
const ENDS_CHAIN = /released|tuning|emergency|guard|not connected/i;

export async function runCalibrationBatch(ids: readonly string[], mode: CalibrationMode, hooks: BatchHooks): Promise<BatchResult> {
  const r: BatchResult = { done: [], failed: [], cancelled: false, started: true, error: null };
  if (mode === 'parallel') {
    hooks.progress([...ids], 0);
    try {
      const results = await hooks.many([...ids]);
      for (const id of ids) {
        const one = results[id];
        if (one && isCalibrated(one)) {
          hooks.store(id, one);
          r.done.push(id);
        } else r.failed.push(id);
      }
    } catch (err) {
      const msg = messageOf(err);
      if (isCancel(msg)) r.cancelled = true;
      else {
        r.failed = [...ids];
        r.error = msg;
      }
    }
    hooks.progress([], r.done.length);
    return r;
  }
  for (const id of ids) {
    if (hooks.cancelled()) {
      r.cancelled = true;
      break;
    }
    hooks.progress([id], r.done.length);
    try {
      const one = await hooks.one(id);
      hooks.store(id, one);
      if (isCalibrated(one)) r.done.push(id);
      else r.failed.push(id);
    } catch (err) {
      const msg = messageOf(err);
      if (isCancel(msg) || hooks.cancelled()) {
        r.cancelled = true;
        break;
      }
      r.failed.push(id);
      r.error ??= msg;
      if (ENDS_CHAIN.test(msg)) break;
    }
  }
  hooks.progress([], r.done.length);
  return r;
}

export const calibrationDialogTitle = (n: number, all: boolean): { key: string; n: number } => ({
  key: all ? 'app.calb.titleAll' : n === 1 ? 'app.calb.title1' : 'app.calb.title', n,
});

export function isCalibratingHeader(id: string, cal: CalibratingState | null): boolean {
  if (!cal) return false;
  if (cal.batch) return cal.batch.controls.includes(id);
  return cal.control === id;
}

export type CalibrationMark = { kind: 'running'; pct: number } | { kind: 'ok' } | { kind: 'none' } | { kind: 'na' };

export function calibrationMark(view: { id: string; calibrated: boolean; fanSensorId: string | null }, cal: CalibratingState | null): CalibrationMark {
  if (cal && (cal.control === view.id || (cal.batch?.mode === 'parallel' && cal.batch.controls.includes(view.id)))) {
    const pct = cal.steps > 0 ? Math.round((100 * Math.min(cal.steps, Math.max(0, cal.step))) / cal.steps) : 0;
    return { kind: 'running', pct };
  }
  if (view.calibrated) return { kind: 'ok' };
  return view.fanSensorId !== null ? { kind: 'none' } : { kind: 'na' };
}

export const calibrationMarkIcon = (mark: CalibrationMark): string => (mark.kind === 'ok' ? 'check' : mark.kind === 'na' ? 'x' : 'radar');

/** The top of the RPM scale: at least 500, rounded up to a multiple of 500. */
export function rpmScaleTop(curve: readonly RpmPoint[]): number {
  const top = Math.max(500, ...curve.map((p) => (Number.isFinite(p.rpm) ? p.rpm : 0)));
  return Math.ceil(top / 500) * 500;
}

/** An RPM axis label: thousands as "k" (1500 reads 1.5k). */
export const rpmLabel = (rpm: number): string => (rpm >= 1000 ? `${Math.round(rpm / 100) / 10}k` : String(Math.round(rpm)));

/** The minimum start a calibration suggests, or null when it would change nothing. */
export function suggestedMinStart(cal: Calibration | null, floor: number, minStartPct: number): number | null {
  if (!cal || !(cal.minDuty > 0)) return null;
  const h = Math.max(floor, Math.round(cal.minDuty));
  return h === Math.round(minStartPct) ? null : h;
}
