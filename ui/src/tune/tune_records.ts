// The auto-tune records the core reads from the program's replies and events.

import { deepCopy, isObject, type JsonObject } from '../base/json';
import {
  anyTexts, atLeast0, clamp, count, num, numberMap, numberOrNullMap, numOrNull, objects, shallowCopy, text, textOrNull, trueOnly, word,
} from '../base/rules';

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
  const abort = isObject(o.abort) && typeof o.abort.reason === 'string' ? o.abort : null;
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
    abort: abort ? {
      level: levelOrNull(abort.level) ?? 'A2', reason: abort.reason, detail: text(abort.detail, ''),
      value: numOrNull(abort.value), limit: numOrNull(abort.limit),
    } : null,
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
  const checks = objects(o.checks).filter((c) => textOrNull(c.id) !== null).map((c) => ({
    id: c.id as string, ok: trueOnly(c.ok), level: c.level === 'warn' ? 'warn' : 'block', source: c.source === 'shell' ? 'shell' : 'engine',
    detail: text(c.detail, ''), args: shallowCopy(c.args),
  }));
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

/** A stored test report; the report pages read its sections from the kept copy. */
export function normalizeTuneReport(v: unknown): JsonObject {
  const o = isObject(v) ? deepCopy(v) : {};
  return {
    ...o,
    v: Math.max(1, Math.floor(num(o.v, 1))),
    tuneId: text(o.tuneId, ''),
    kind: o.kind === 'quick' || o.kind === 'precise' ? o.kind : 'standard',
    drill: trueOnly(o.drill),
    startedAtMs: atLeast0(o.startedAtMs),
    endedAtMs: atLeast0(o.endedAtMs),
    durationS: atLeast0(o.durationS),
    outcome: o.outcome === 'aborted' ? 'aborted' : 'completed',
    thresholds: normalizeThresholds(o.thresholds, true),
    accepted: trueOnly(o.accepted),
    confidence: word(o.confidence, CONFIDENCE, 'none'),
    rejectReasons: anyTexts(o.rejectReasons),
    headline: normalizeHeadline(o.headline),
    decision: word(o.decision, ['apply', 'trial', 'ignore', ''] as const, '') || null,
  };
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
