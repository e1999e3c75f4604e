// The auto-tune records the core reads from the program's replies and events.

import { isObject, type JsonObject } from '../../base/json';
import { normalizeSmartModel } from '../../smart/model/smart_records';
import {
  anyTexts, atLeast0, clamp, count, num, obj, numberMap, numberOrNullMap, numOrNull, objects, shallowCopy, text, textOrNull, trueOnly, word,
} from '../../base/rules';

export const PHASE_IDS: readonly string[] = [
  ...Array.from({ length: 8 }, (_, i) => `P${i}`),
  ...Array.from({ length: 4 }, (_, i) => `Q${i}`),
  ...Array.from({ length: 14 }, (_, i) => `R${i}`),
];
export const TUNE_STATES = ['idle', 'starting', 'running', 'holding', 'fitting', 'done', 'failed'] as const;
export type TuneStateWord = (typeof TUNE_STATES)[number];
const KINDS = ['standard', 'quick', 'precise'] as const;
const LEVELS = ['A2', 'A3', 'A4'] as const;
const CONFIDENCE = ['low', 'medium', 'high', 'none'] as const;

const phaseOrNull = (v: unknown): string | null => (typeof v === 'string' && PHASE_IDS.includes(v) ? v : null);
const levelOrNull = (v: unknown): string | null => (typeof v === 'string' && (LEVELS as readonly string[]).includes(v) ? v : null);
const kindOrNull = (v: unknown): string | null => (typeof v === 'string' && (KINDS as readonly string[]).includes(v) ? v : null);

/** Whether a test holds the fans: editing is refused meanwhile. */
export function isTuneActive(state: { state: string } | null | undefined): boolean {
  return !!state && ['starting', 'running', 'holding', 'fitting'].includes(state.state);
}

/**
 * A choice or rollback refused for want of the engine's sensor map ("engineOffline"), named by what
 * is missing: the engine itself while its link is down or still being made, else the map it has
 * not reported yet. Null for any other refusal.
 */
export function missingMapWord(error: string, link: string): 'engineOffline' | 'noMapFingerprint' | null {
  if (!error.includes('engineOffline')) return null;
  return link === 'connected' || link === 'degraded' ? 'noMapFingerprint' : 'engineOffline';
}

export const THRESHOLD_DEFAULTS: Record<string, number> = {
  coolantHard: 55, gpuCoreHard: 88, hotspotHard: 100, memHard: 100, tctlHard: 96, tctlThrottle: 95,
  coolantA1: 50, hotspotA1: 95, memA1: 95,
};

export function normalizeThresholds(v: unknown, orDefaults: boolean): Record<string, number> | null {
  if (!isObject(v) && !orDefaults) return null;
  const o = isObject(v) ? v : {};
  const out: Record<string, number> = {};
  for (const [k, d] of Object.entries(THRESHOLD_DEFAULTS)) out[k] = num(o[k], d);
  return out;
}

function planPhases(v: unknown): JsonObject[] {
  return objects(v).filter((p) => phaseOrNull(p.id) !== null).map((p) => ({
    id: p.id, startS: atLeast0(p.startS), durS: atLeast0(p.durS), skipped: trueOnly(p.skipped), skipWhy: textOrNull(p.skipWhy),
  }));
}

export interface TuneState extends JsonObject {
  state: TuneStateWord;
  tuneId: string | null;
  kind: string | null;
  phaseIndex: number;
  tS: number;
  totalS: number;
}

export function normalizeTuneState(v?: unknown): TuneState {
  const o = isObject(v) ? v : {};
  const helper = isObject(o.helper) ? o.helper : null;
  return {
    state: word(o.state, TUNE_STATES, 'idle'),
    tuneId: textOrNull(o.tuneId),
    kind: kindOrNull(o.kind),
    startedAtMs: atLeast0(o.startedAtMs),
    phase: phaseOrNull(o.phase),
    phaseIndex: count(o.phaseIndex),
    phaseCount: count(o.phaseCount, 8),
    tS: atLeast0(o.tS),
    totalS: atLeast0(o.totalS),
    phases: planPhases(o.phases),
    thresholds: normalizeThresholds(o.thresholds, false),
    abort: abortOf(o.abort),
    hold: isObject(o.hold) ? { active: trueOnly(o.hold.active), maxLeftS: atLeast0(o.hold.maxLeftS) } : null,
    reportId: textOrNull(o.reportId),
    error: textOrNull(o.error),
    helper: helper ? {
      pid: count(helper.pid), isa: text(helper.isa, ''), workers: count(helper.workers), gpu: textOrNull(helper.gpu),
      cpuDuty: numOrNull(helper.cpuDuty), gpuDuty: numOrNull(helper.gpuDuty), cpuW: numOrNull(helper.cpuW), gpuW: numOrNull(helper.gpuW),
      cpuTargetW: numOrNull(helper.cpuTargetW), gpuTargetW: numOrNull(helper.gpuTargetW),
    } : null,
    drill: o.drill === true || isObject(o.drill),
    uiRequired: trueOnly(o.uiRequired),
  };
}

export function normalizeTuneStarted(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  return {
    tuneId: text(o.tuneId, ''), startedAtMs: atLeast0(o.startedAtMs), phases: planPhases(o.phases), totalS: atLeast0(o.totalS),
    thresholds: normalizeThresholds(o.thresholds, true), drill: o.drill === true || isObject(o.drill),
  };
}

export function normalizeTunePreflight(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  const checks = readinessChecks(o.checks);
  const phases = objects(o.phases).filter((p) => phaseOrNull(p.id) !== null).map((p) => ({ id: p.id as string, durS: atLeast0(p.durS) }));
  const ready = typeof o.ready === 'boolean' ? o.ready : checks.length > 0 && checks.every((c) => c.ok || c.level === 'warn');
  return { ready, checks, phases, totalS: atLeast0(o.totalS, phases.reduce((s, p) => s + p.durS, 0)) };
}

export function normalizeTuneProgress(v: unknown): JsonObject | null {
  if (!isObject(v) || typeof v.tuneId !== 'string') return null;
  const live = isObject(v.live) ? v.live : {};
  const flags = isObject(v.flags) ? v.flags : {};
  const a1 = isObject(flags.a1) ? flags.a1 : {};
  return {
    tuneId: v.tuneId,
    state: v.state === 'holding' || v.state === 'fitting' ? v.state : 'running',
    phase: phaseOrNull(v.phase) ?? 'P0',
    phaseIndex: count(v.phaseIndex),
    tS: atLeast0(v.tS),
    totalS: atLeast0(v.totalS),
    live: Object.fromEntries(['coolant', 'tctl', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'case', 'cpuW', 'gpuW'].map((k) => [k, numOrNull(live[k])])),
    lines: numberMap(v.lines),
    commanded: numberMap(v.commanded),
    rpm: numberOrNullMap(v.rpm),
    learned: objects(v.learned).filter((l) => textOrNull(l.p) !== null).map((l) => ({
      p: l.p, value: numOrNull(l.value), rel95: numOrNull(l.rel95),
      status: word(l.status, ['pending', 'measuring', 'done', 'prior', 'low'] as const, 'pending'),
    })),
    flags: { a1: { cpu: atLeast0(a1.cpu), gpu: atLeast0(a1.gpu) }, floor: trueOnly(flags.floor) },
    abortRisk: clamp(num(v.abortRisk, 0), 0, 1),
  };
}

export function normalizeTunePhaseStep(v: unknown): { tuneId: string; phase: string; phaseIndex: number } | null {
  if (!isObject(v) || typeof v.tuneId !== 'string') return null;
  return { tuneId: v.tuneId, phase: phaseOrNull(v.phase) ?? 'P0', phaseIndex: count(v.phaseIndex) };
}

export function normalizeTuneEnded(v: unknown): JsonObject | null {
  if (!isObject(v) || typeof v.tuneId !== 'string') return null;
  return {
    tuneId: v.tuneId, outcome: v.outcome === 'aborted' ? 'aborted' : 'completed', level: levelOrNull(v.level),
    reason: textOrNull(v.reason), detail: text(v.detail, ''), value: numOrNull(v.value), limit: numOrNull(v.limit),
    phase: phaseOrNull(v.phase), atS: atLeast0(v.atS), holdFans: trueOnly(v.holdFans), holdMaxS: atLeast0(v.holdMaxS, 300),
  };
}

export function normalizeHeadline(v: unknown): JsonObject | null {
  if (!isObject(v)) return null;
  return {
    code: word(v.code, ['quieter', 'cooler', 'holds', 'optimal'] as const, 'optimal'),
    scenario: word(v.scenario, ['idle', 'gaming', 'full', ''] as const, '') || null,
    dDb: numOrNull(v.dDb), dK: numOrNull(v.dK), component: textOrNull(v.component), ceilingC: numOrNull(v.ceilingC),
  };
}

export function normalizeTuneResult(v: unknown): JsonObject | null {
  if (!isObject(v) || typeof v.tuneId !== 'string') return null;
  return {
    tuneId: v.tuneId, accepted: trueOnly(v.accepted), confidence: word(v.confidence, CONFIDENCE, 'none'),
    rejectReasons: anyTexts(v.rejectReasons), headline: normalizeHeadline(v.headline),
  };
}

export function normalizeTuneReportMetas(v: unknown): JsonObject[] {
  return objects(v)
    .filter((m) => textOrNull(m.id) !== null)
    .map((m) => ({
      id: m.id as string,
      kind: m.kind === 'quick' || m.kind === 'precise' ? m.kind : 'standard',
      startedAtMs: atLeast0(m.startedAtMs),
      outcome: m.outcome === 'aborted' ? 'aborted' : 'completed',
      level: levelOrNull(m.level),
      reason: textOrNull(m.reason),
      accepted: trueOnly(m.accepted),
      confidence: word(m.confidence, CONFIDENCE, 'none'),
      headline: normalizeHeadline(m.headline),
      decision: word(m.decision, ['apply', 'trial', 'ignore', ''] as const, '') || null,
      drill: trueOnly(m.drill),
    }))
    .sort((a, b) => b.startedAtMs - a.startedAtMs);
}

const optNumberMap = (v: unknown): Record<string, number | null> => {
  const out: Record<string, number | null> = {};
  if (!isObject(v)) return out;
  for (const [k, x] of Object.entries(v)) out[k] = numOrNull(x);
  return out;
};

function readinessChecks(v: unknown): JsonObject[] {
  return objects(v).filter((c) => textOrNull(c.id) !== null).map((c) => ({
    id: c.id as string, ok: trueOnly(c.ok), level: c.level === 'warn' ? 'warn' : 'block', source: c.source === 'shell' ? 'shell' : 'engine',
    detail: text(c.detail, ''), args: shallowCopy(c.args),
  }));
}

function abortOf(v: unknown): JsonObject | null {
  if (!isObject(v) || typeof v.reason !== 'string') return null;
  return { level: levelOrNull(v.level) ?? 'A2', reason: v.reason, detail: text(v.detail, ''), value: numOrNull(v.value), limit: numOrNull(v.limit) };
}

function loadOf(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  return { mode: word(o.mode, ['free', 'target', 'off'] as const, 'off'), targetW: numOrNull(o.targetW), capW: numOrNull(o.capW), meanW: numOrNull(o.meanW) };
}

function fitOf(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  return {
    status: word(o.status, ['accepted', 'rejected', 'skipped'] as const, 'skipped'),
    iterations: count(o.iterations), cost: numOrNull(o.cost), rms: numberMap(o.rms), nrmse: numberMap(o.nrmse),
    checks: objects(o.checks).filter((c) => typeof c.id === 'string').map((c) => ({
      id: c.id as string, ok: trueOnly(c.ok), value: numOrNull(c.value), limit: numOrNull(c.limit),
    })),
  };
}

const SCENARIO_VALUES = ['dba', 'cpu', 'coolant', 'gpuCore', 'gpuHotspot'] as const;
function scenarioValues(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  const out: JsonObject = {};
  for (const k of SCENARIO_VALUES) out[k] = numOrNull(o[k]);
  out.duties = numberMap(o.duties);
  return out;
}

function traceOf(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  const hz = atLeast0(o.hz, 1);
  return {
    hz: hz === 0 ? 1 : hz,
    t0Ms: atLeast0(o.t0Ms),
    cols: anyTexts(o.cols),
    rows: (Array.isArray(o.rows) ? o.rows : []).filter(Array.isArray).map((r) => (r as unknown[]).map(numOrNull)),
  };
}

/** A stored test report in a known shape. Loaded on demand and kept: never read again on a change notice. */
export function normalizeTuneReport(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  const rig = isObject(o.rig) ? o.rig : {};
  const plateau = isObject(o.plateau) ? o.plateau : {};
  const abort = abortOf(o.abort);
  const verify = isObject(o.verify) ? o.verify : null;
  const quick = isObject(o.quick) ? o.quick : null;
  const whea = isObject(o.whea) ? o.whea : null;
  const shell = isObject(o.shell) ? o.shell : null;
  const report: JsonObject = {
    v: Math.max(1, Math.floor(num(o.v, 1))),
    tuneId: text(o.tuneId, ''),
    kind: o.kind === 'quick' || o.kind === 'precise' ? o.kind : 'standard',
    drill: trueOnly(o.drill),
    startedAtMs: atLeast0(o.startedAtMs),
    endedAtMs: atLeast0(o.endedAtMs),
    durationS: atLeast0(o.durationS),
    engineVersion: text(o.engineVersion, ''),
    outcome: o.outcome === 'aborted' ? 'aborted' : 'completed',
    fingerprint: text(o.fingerprint, ''),
    configHash: text(o.configHash, ''),
    abort: abort && isObject(o.abort)
      ? { ...abort, phase: phaseOrNull(o.abort.phase), atS: atLeast0(o.abort.atS), heldS: numOrNull(o.abort.heldS) }
      : null,
    rig: {
      groups: objects(rig.groups).map((g) => ({
        id: text(g.id, ''), kind: text(g.kind, ''), role: text(g.role, ''), headers: anyTexts(g.headers), duo: textOrNull(g.duo),
      })),
      pumps: anyTexts(rig.pumps),
      sensors: Object.fromEntries(Object.entries(isObject(rig.sensors) ? rig.sensors : {}).map(([k, s]) => [k, typeof s === 'string' ? s : null])),
    },
    thresholds: normalizeThresholds(o.thresholds, true),
    baseline: optNumberMap(o.baseline),
    plateau: { cpuW: numOrNull(plateau.cpuW), gpuW: numOrNull(plateau.gpuW), cpuClass: textOrNull(plateau.cpuClass) },
    phases: objects(o.phases).filter((p) => phaseOrNull(p.id) !== null).map((p) => ({
      id: p.id as string, startS: atLeast0(p.startS), endS: atLeast0(p.endS), skipped: trueOnly(p.skipped), skipWhy: textOrNull(p.skipWhy),
      flags: anyTexts(p.flags), cpu: loadOf(p.cpu), gpu: loadOf(p.gpu), fans: numberMap(p.fans),
    })),
    trace: traceOf(o.trace),
    fit: isObject(o.fit) ? { cpuLoop: fitOf(o.fit.cpuLoop), gpu: fitOf(o.fit.gpu) } : null,
    model: normalizeSmartModel(o.model),
    accepted: trueOnly(o.accepted),
    confidence: word(o.confidence, CONFIDENCE, 'none'),
    rejectReasons: anyTexts(o.rejectReasons),
    verify: verify ? {
      coolantRmseK: numOrNull(verify.coolantRmseK), gpuCoreRmseK: numOrNull(verify.gpuCoreRmseK), tctlRmseK: numOrNull(verify.tctlRmseK),
      coolantSsErrK: numOrNull(verify.coolantSsErrK), gpuCoreSsErrK: numOrNull(verify.gpuCoreSsErrK),
      plan: verify.plan === 'priors' || verify.plan === 'fallback' ? verify.plan : 'model',
      prelim: trueOnly(verify.prelim), duties: numberMap(verify.duties),
    } : null,
    replay: isObject(o.replay) ? { p2: numberOrNullMap(o.replay.p2), p5: numberOrNullMap(o.replay.p5) } : null,
    scenarios: objects(o.scenarios).filter((s) => s.id === 'idle' || s.id === 'gaming' || s.id === 'full').map((s) => ({
      id: s.id as string, cpuW: num(s.cpuW, 0), gpuW: num(s.gpuW, 0), tAmbC: num(s.tAmbC, 24), approx: trueOnly(s.approx),
      before: scenarioValues(s.before), after: scenarioValues(s.after),
      measured: isObject(s.measured) ? scenarioValues(s.measured) : null,
      predicted: isObject(s.predicted) ? scenarioValues(s.predicted) : null,
    })),
    headline: normalizeHeadline(o.headline),
    learned: objects(o.learned).filter((l) => typeof l.code === 'string').map((l) => ({ code: l.code as string, args: shallowCopy(l.args) })),
    quick: quick ? {
      outcome: quick.outcome === 'drift' || quick.outcome === 'needsFull' ? quick.outcome : 'ok',
      biasCoolantK: num(quick.biasCoolantK, 0), biasGpuK: numOrNull(quick.biasGpuK), tAmbC: num(quick.tAmbC, 24),
      eCoolK: atLeast0(quick.eCoolK), eGpuK: numOrNull(quick.eGpuK),
    } : null,
    whea: whea ? {
      baseline7d: { error: atLeast0(obj(whea.baseline7d).error), warning: atLeast0(obj(whea.baseline7d).warning) },
      during: objects(whea.during).map((d) => ({ id: num(d.id, 0), level: num(d.level, 0), atMs: num(d.atMs, 0) })),
      corrected: atLeast0(whea.corrected),
    } : null,
    shell: shell ? {
      appVersion: text(shell.appVersion, ''),
      helper: {
        isa: text(obj(shell.helper).isa, ''), workers: atLeast0(obj(shell.helper).workers), gpu: textOrNull(obj(shell.helper).gpu),
        exitCode: numOrNull(obj(shell.helper).exitCode),
      },
      preflight: readinessChecks(shell.preflight), uiVisibleS: atLeast0(shell.uiVisibleS), hiddenS: atLeast0(shell.hiddenS),
    } : null,
    decision: word(o.decision, ['apply', 'trial', 'ignore', ''] as const, '') || null,
    decidedAtMs: atLeast0(o.decidedAtMs),
  };
  if (isObject(o.rDwLinearity)) {
    const r = o.rDwLinearity;
    report.rDwLinearity = { p2RdW: numOrNull(r.p2RdW), p8RdW: numOrNull(r.p8RdW), ratio: numOrNull(r.ratio) };
  }
  return report;
}

export function normalizeTuneRuntime(v: unknown): JsonObject | null {
  if (!isObject(v)) return null;
  const hold = isObject(v.hold) ? v.hold : {};
  const last = isObject(v.last) ? v.last : {};
  return {
    state: word(v.state, ['running', 'holding', 'fitting', 'done', 'idle'] as const, 'idle'),
    tuneId: text(v.tuneId, ''), kind: text(v.kind, ''), phase: text(v.phase, ''),
    phaseIndex: count(v.phaseIndex), phaseCount: count(v.phaseCount, 8), tS: atLeast0(v.tS), totalS: atLeast0(v.totalS),
    leaseAgeMs: numOrNull(v.leaseAgeMs),
    hold: { active: trueOnly(hold.active), sinceMs: num(hold.sinceMs, 0), maxLeftS: atLeast0(hold.maxLeftS), reason: text(hold.reason, '') },
    last: {
      tuneId: text(last.tuneId, ''), outcome: text(last.outcome, ''), level: textOrNull(last.level), reason: textOrNull(last.reason),
      endedAtMs: num(last.endedAtMs, 0), accepted: typeof last.accepted === 'boolean' ? last.accepted : null,
    },
  };
}
