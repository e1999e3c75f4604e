// The run-time smart records the engine and the program report: the smart section of the engine
// runtime, the smart summary of the health snapshot, smart events, the curves snapshot summary,
// weekly snapshots, model lineage rows and the smart fields of a channel's status. The bridge runs
// each reply and event through one of these, so the pages only ever see well-typed records. None
// of them throws: wrong types read as defaults and bad rows are dropped.

import { deepCopy, isObject, jsonText, type JsonObject } from '../../base/json';
import { normalizeRelearn, pick, smartComponents, wholeCount, type Relearn, type SmartComponent } from './smart_records';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const orNull = (v: unknown): number | null => (finite(v) ? v : null);
const numOr = (v: unknown, d: number): number => (finite(v) ? v : d);
const atLeast0 = (v: unknown, d = 0): number => (finite(v) ? Math.max(0, v) : d);
const strOr = (v: unknown, d: string): string => (typeof v === 'string' ? v : d);
const nonEmpty = (v: unknown): string | null => (typeof v === 'string' && v.length > 0 ? v : null);
const trueOnly = (v: unknown): boolean => v === true;
const objOf = (v: unknown): JsonObject => (isObject(v) ? v : {});
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.length > 0) : []);
function finiteMap(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, x] of Object.entries(objOf(v))) if (finite(x)) out[k] = x;
  return out;
}

// Engine runtime ----------------------------------------------------------------------------------

export interface RuntimeComponent {
  available: boolean; pred: number | null; pred60: number | null; ceilingEff: number | null; state: string;
  why: string | null; sensorId: string | null; meas: number | null; predActual: number | null; ceiling: number | null;
  linked: boolean; margin: number | null;
}
export interface DuoRing { side: 'push' | 'pull'; header: string; planPct: number | null; rpm: number | null; qNorm: number | null }
export interface DuoRow {
  mode: 'split' | 'single'; state: string; strong: 'push' | 'pull' | null; rCap: number | null; rings: DuoRing[];
  kappaPull?: number | null; kappaState?: 'lifted' | 'little' | 'brakes' | null; liftedBy?: 'floor' | 'measured' | null;
}
export interface GroupRow {
  id: string; kind: 'radiator' | 'gpu' | 'air'; zones: string[]; headers: string[]; role: 'intake' | 'exhaust' | 'mixed';
  fixed: boolean; fixedWhy: 'excluded' | 'notOwned' | 'noControl' | null; planPct: number | null; actualPct: number | null;
  floorPct: number; capPct: number; capBy: string | null; duties: Record<string, number>; rpm: Record<string, number>;
  rpmActual: Record<string, number> | null; dbaPlan: number | null; dbaActual: number | null; reason: string;
  args: { meas?: number | null; target?: number | null; pred?: number | null; cap?: string | null };
  priceKPerDb: number | null; duo: DuoRow | null;
  level?: 'full' | 'prudent' | 'lite' | 'curves' | 'mixed'; deadbandX?: number; limitCycle?: 'widened' | 'demoted' | 'none';
  feedsGpu?: boolean;
}
export interface AppliedLevel {
  level: string; why: string | null; curvePct: number | null; smartPct: number | null; floorPct: number;
  finalPct: number | null; riseLimited: boolean;
}
export interface RuntimeChannel {
  group: string; planPct: number | null; actualPct: number | null; level: string; reason: string;
  why?: string | null; liteOffsetPct?: number | null; beatOffsetRpm?: number | null; applied?: AppliedLevel | null;
}
export interface Cheapest { group: string; stepPct: number; component: string; dK: number; dDb: number }
export interface ResidualRow { r60: number | null; n: number; mean: number | null; rms: number | null }
export interface ActiveSection {
  level: 'full' | 'prudent' | 'lite' | 'curves' | 'mixed'; activeLevel: 'auto' | 'prudent';
  dayOne: { active: boolean; waiting: boolean; untilMs: number; tuneId: string; pairs: number; needPairs: number };
  promotedAtMs: number;
}
export interface DriftDetector { gPos: number; gNeg: number; k: number; h: number; state: string; pairs: number; alarmMeanK: number | null }
export interface ModelRuntime { revision: number; confidence: string; source: string; tunedAt: number; usable: boolean; why: string | null }
export interface LearnRuntime {
  state: string; why: string | null; revision: number; epoch: number; samplesToday: number; lastUpdateMs: number;
  witnessQualified: boolean;
  params: Record<string, { value: number | null; base: number | null; pct: number | null; proposal: number | null; sigma: number | null }>;
  relearn: Relearn | null; frozen: string[]; findings: { code: string; atMs: number; args: JsonObject }[];
  coolantTargetShiftK: number;
  health: JsonObject | null;
}
export interface QuietRuntime {
  enabled: boolean; active: boolean; capInfeasible: boolean; capDba: number; effectiveCapDba: number | null;
  from: string; to: string; untilMs: number | null;
}

export interface SmartRuntime {
  version: number; configVersion: number; mode: string; state: string; pausedBy: string | null; warning: string | null;
  fault: { reason: string; detail: string; sinceMs: number; count: number } | null;
  warmupLeftMs: number; stale: boolean; confidence: string; fingerprint: string; mapFingerprint: string;
  planSeq: number; planAgeMs: number | null; planAtMs: number;
  stats: { plans: number; p50Ms: number; p99Ms: number; maxMs: number; overruns: number; exceptions: number };
  ceilingC: number; character: string; cpuPolicy: string; engageBandC: number; lowBandK: number;
  ambient: { c: number; source: string; anchoredAtMs?: number | null };
  power: { cpuW: number | null; cpuFiltW: number | null; cpuSource: string; gpuW: number | null; gpuFiltW: number | null; gpuSource: string };
  dba: { plan: number | null; actual: number | null; cap: number | null; capBy: string | null };
  limiter: { cpu: string; gpu: string; pptObsW: number | null; gpuMaxObsW: number | null };
  envelope: { cpuMaxW: number | null; gpuMaxW: number | null };
  components: Record<SmartComponent, RuntimeComponent>;
  groups: GroupRow[];
  channels: Record<string, RuntimeChannel>;
  cheapest: Cheapest | null;
  residual: { seq: number; coolant: ResidualRow | null; gpuCore: ResidualRow | null };
  pressure: { pcPa: number; balance: number; intakeCfm: number; exhaustCfm: number } | null;
  model: ModelRuntime | null;
  active?: ActiveSection | null;
  trust?: number | null;
  trustWhy?: string[];
  cusum?: { coolant: DriftDetector | null; gpuCore: DriftDetector | null };
  trim?: { coolantK: number; gpuK: number; coolantClamped: boolean; gpuClamped: boolean };
  learn?: LearnRuntime | null;
  quiet?: QuietRuntime | null;
  capDba?: number | null;
  capSource?: 'user' | 'budget' | 'quiet' | null;
}

function runtimeComponent(v: unknown): RuntimeComponent {
  const o = objOf(v);
  return {
    available: trueOnly(o.available), pred: orNull(o.pred), pred60: orNull(o.pred60), ceilingEff: orNull(o.ceilingEff),
    state: strOr(o.state, 'ignored'), why: nonEmpty(o.why), sensorId: nonEmpty(o.sensorId), meas: orNull(o.meas),
    predActual: orNull(o.predActual), ceiling: orNull(o.ceiling), linked: o.linked !== false, margin: orNull(o.margin),
  };
}

function duoRow(v: unknown): DuoRow | null {
  if (!isObject(v)) return null;
  const out: DuoRow = {
    mode: v.mode === 'split' ? 'split' : 'single', state: strOr(v.state, 'coordinated'),
    strong: pick(v.strong, ['push', 'pull'] as const, '' as 'push') || null, rCap: orNull(v.rCap),
    rings: (Array.isArray(v.rings) ? v.rings : []).filter(isObject).map((r) => ({
      side: r.side === 'pull' ? 'pull' : 'push', header: strOr(r.header, ''), planPct: orNull(r.planPct), rpm: orNull(r.rpm), qNorm: orNull(r.qNorm),
    })),
  };
  if ('kappaPull' in v) out.kappaPull = orNull(v.kappaPull);
  if ('kappaState' in v) out.kappaState = pick(v.kappaState, ['lifted', 'little', 'brakes'] as const, '' as 'lifted') || null;
  if ('liftedBy' in v) out.liftedBy = pick(v.liftedBy, ['floor', 'measured'] as const, '' as 'floor') || null;
  return out;
}

const LEVELS5 = ['full', 'prudent', 'lite', 'curves', 'mixed'] as const;

export function normalizeGroupRow(g: unknown): GroupRow | null {
  if (!isObject(g) || nonEmpty(g.id) === null) return null;
  const a = objOf(g.args);
  const args: GroupRow['args'] = {};
  if ('meas' in a) args.meas = orNull(a.meas);
  if ('target' in a) args.target = orNull(a.target);
  if ('pred' in a) args.pred = orNull(a.pred);
  if ('cap' in a) args.cap = nonEmpty(a.cap);
  const out: GroupRow = {
    id: g.id as string, kind: pick(g.kind, ['radiator', 'gpu'] as const, 'air' as 'radiator'), zones: texts(g.zones), headers: texts(g.headers),
    role: pick(g.role, ['intake', 'exhaust'] as const, 'mixed' as 'intake'), fixed: trueOnly(g.fixed),
    fixedWhy: pick(g.fixedWhy, ['excluded', 'notOwned', 'noControl'] as const, '' as 'excluded') || null,
    planPct: orNull(g.planPct), actualPct: orNull(g.actualPct), floorPct: numOr(g.floorPct, 0), capPct: numOr(g.capPct, 100),
    capBy: nonEmpty(g.capBy), duties: finiteMap(g.duties), rpm: finiteMap(g.rpm), rpmActual: isObject(g.rpmActual) ? finiteMap(g.rpmActual) : null,
    dbaPlan: orNull(g.dbaPlan), dbaActual: orNull(g.dbaActual), reason: strOr(g.reason, 'quiet'), args,
    priceKPerDb: orNull(g.priceKPerDb), duo: duoRow(g.duo),
  };
  if ('level' in g) out.level = pick(g.level, LEVELS5, 'curves');
  if ('deadbandX' in g) out.deadbandX = finite(g.deadbandX) && g.deadbandX >= 1 ? Math.floor(g.deadbandX) : 1;
  if ('limitCycle' in g) out.limitCycle = pick(g.limitCycle, ['widened', 'demoted'] as const, 'none' as 'widened');
  return out;
}

const APPLIED_LEVELS = ['full', 'prudent', 'lite', 'curves', 'ramp', 'override', 'dropout', 'bios', 'off'] as const;

function runtimeChannel(c: JsonObject): RuntimeChannel {
  const out: RuntimeChannel = {
    group: strOr(c.group, ''), planPct: orNull(c.planPct), actualPct: orNull(c.actualPct), level: strOr(c.level, 'curves'), reason: strOr(c.reason, 'trial'),
  };
  if ('why' in c) out.why = nonEmpty(c.why);
  if ('liteOffsetPct' in c) out.liteOffsetPct = orNull(c.liteOffsetPct);
  if ('beatOffsetRpm' in c) out.beatOffsetRpm = orNull(c.beatOffsetRpm);
  if ('applied' in c) {
    const a = c.applied;
    out.applied = isObject(a) ? {
      level: pick(a.level, APPLIED_LEVELS, 'curves'), why: nonEmpty(a.why), curvePct: orNull(a.curvePct), smartPct: orNull(a.smartPct),
      floorPct: atLeast0(a.floorPct), finalPct: orNull(a.finalPct), riseLimited: trueOnly(a.riseLimited),
    } : null;
  }
  return out;
}

const residualRow = (v: unknown): ResidualRow | null =>
  (isObject(v) ? { r60: orNull(v.r60), n: wholeCount(v.n), mean: orNull(v.mean), rms: orNull(v.rms) } : null);

function driftDetector(v: unknown): DriftDetector | null {
  if (!isObject(v)) return null;
  const state = pick(v.state, ['none', 'green', 'amber', 'alarm', 'cool'] as const, 'none');
  return {
    gPos: atLeast0(v.gPos), gNeg: atLeast0(v.gNeg), k: numOr(v.k, 0), h: numOr(v.h, 0), state, pairs: wholeCount(v.pairs),
    alarmMeanK: state === 'alarm' ? orNull(v.alarmMeanK) : null,
  };
}

function activeSection(v: unknown): ActiveSection | null {
  if (!isObject(v)) return null;
  const d = objOf(v.dayOne);
  return {
    level: pick(v.level, LEVELS5, 'curves'), activeLevel: v.activeLevel === 'prudent' ? 'prudent' : 'auto',
    dayOne: {
      active: trueOnly(d.active), waiting: trueOnly(d.waiting), untilMs: atLeast0(d.untilMs), tuneId: strOr(d.tuneId, ''),
      pairs: wholeCount(d.pairs), needPairs: finite(d.needPairs) && d.needPairs >= 0 ? Math.floor(d.needPairs) : 300,
    },
    promotedAtMs: atLeast0(v.promotedAtMs),
  };
}

export function normalizeSmartModelRuntime(v: unknown): ModelRuntime | null {
  if (!isObject(v)) return null;
  return {
    revision: wholeCount(v.revision), confidence: pick(v.confidence, ['low', 'medium', 'high'] as const, 'none' as 'low'),
    source: strOr(v.source, 'tune'), tunedAt: numOr(v.tunedAt, 0), usable: typeof v.usable === 'boolean' ? v.usable : false,
    why: pick(v.why, ['stale', 'invalid', 'rejected', 'tooNew'] as const, '' as 'stale') || null,
  };
}

const NODES = ['cpuLoop', 'gpu', 'both'];

export function normalizeLearnRuntime(v: unknown): LearnRuntime | null {
  if (!isObject(v)) return null;
  const params: LearnRuntime['params'] = {};
  for (const [k, p] of Object.entries(objOf(v.params))) {
    if (k.length === 0 || !isObject(p)) continue;
    params[k] = { value: orNull(p.value), base: orNull(p.base), pct: orNull(p.pct), proposal: orNull(p.proposal), sigma: orNull(p.sigma) };
  }
  const h = v.health;
  return {
    state: strOr(v.state, 'off'), why: nonEmpty(v.why), revision: wholeCount(v.revision), epoch: wholeCount(v.epoch),
    samplesToday: wholeCount(v.samplesToday), lastUpdateMs: atLeast0(v.lastUpdateMs), witnessQualified: trueOnly(v.witnessQualified),
    params, relearn: v.relearn === undefined || v.relearn === null ? null : normalizeRelearn(v.relearn),
    frozen: Array.isArray(v.frozen) ? v.frozen.filter((x): x is string => typeof x === 'string' && NODES.includes(x)) : [],
    findings: (Array.isArray(v.findings) ? v.findings : []).filter((f): f is JsonObject => isObject(f) && nonEmpty(f.code) !== null)
      .map((f) => ({ code: f.code as string, atMs: atLeast0(f.atMs), args: isObject(f.args) ? deepCopy(f.args) : {} })),
    coolantTargetShiftK: numOr(v.coolantTargetShiftK, 0),
    health: isObject(h) ? {
      valid: trueOnly(h.valid), gRefWPerK: orNull(h.gRefWPerK), rDwKPerW: orNull(h.rDwKPerW), rGRefKPerW: orNull(h.rGRefKPerW),
      tAmbC: orNull(h.tAmbC), pumpRatio: orNull(h.pumpRatio), pumpRpmAtDuty: orNull(h.pumpRpmAtDuty),
      fanRatio: finiteMap(h.fanRatio), fanRpmAt60: finiteMap(h.fanRpmAt60),
    } : null,
  };
}

export function normalizeQuietRuntime(v: unknown): QuietRuntime | null {
  if (!isObject(v)) return null;
  return {
    enabled: trueOnly(v.enabled), active: trueOnly(v.active), capInfeasible: trueOnly(v.capInfeasible), capDba: numOr(v.capDba, 28),
    effectiveCapDba: orNull(v.effectiveCapDba), from: strOr(v.from, '22:00'), to: strOr(v.to, '07:30'), untilMs: orNull(v.untilMs),
  };
}

/** The engine runtime's smart section, or null for anything that is not an object. */
export function normalizeSmartRuntime(v: unknown): SmartRuntime | null {
  if (!isObject(v)) return null;
  const f = isObject(v.fault) && typeof v.fault.reason === 'string' ? v.fault : null;
  const stats = objOf(v.stats);
  const amb = objOf(v.ambient);
  const pw = objOf(v.power);
  const dba = objOf(v.dba);
  const lim = objOf(v.limiter);
  const env = objOf(v.envelope);
  const comps = objOf(v.components);
  const res = objOf(v.residual);
  const ambient: SmartRuntime['ambient'] = { c: numOr(amb.c, 24), source: strOr(amb.source, 'prior') };
  if ('anchoredAtMs' in amb) ambient.anchoredAtMs = orNull(amb.anchoredAtMs);
  const channels: Record<string, RuntimeChannel> = {};
  for (const [k, c] of Object.entries(objOf(v.channels))) if (k.length > 0 && isObject(c)) channels[k] = runtimeChannel(c);
  const ch = v.cheapest;
  const out: SmartRuntime = {
    version: numOr(v.version, 1), configVersion: numOr(v.configVersion, 0), mode: strOr(v.mode, 'off'), state: strOr(v.state, 'off'),
    pausedBy: nonEmpty(v.pausedBy), warning: nonEmpty(v.warning),
    fault: f ? { reason: f.reason as string, detail: strOr(f.detail, ''), sinceMs: numOr(f.sinceMs, 0), count: wholeCount(f.count) } : null,
    warmupLeftMs: atLeast0(v.warmupLeftMs), stale: trueOnly(v.stale), confidence: strOr(v.confidence, 'prior'),
    fingerprint: strOr(v.fingerprint, ''), mapFingerprint: strOr(v.mapFingerprint, ''),
    planSeq: wholeCount(v.planSeq), planAgeMs: orNull(v.planAgeMs), planAtMs: numOr(v.planAtMs, 0),
    stats: {
      plans: wholeCount(stats.plans), p50Ms: numOr(stats.p50Ms, 0), p99Ms: numOr(stats.p99Ms, 0), maxMs: numOr(stats.maxMs, 0),
      overruns: wholeCount(stats.overruns), exceptions: wholeCount(stats.exceptions),
    },
    ceilingC: numOr(v.ceilingC, 80), character: strOr(v.character, 'balanced'), cpuPolicy: strOr(v.cpuPolicy, 'quiet'),
    engageBandC: numOr(v.engageBandC, 4), lowBandK: numOr(v.lowBandK, 5), ambient,
    power: {
      cpuW: orNull(pw.cpuW), cpuFiltW: orNull(pw.cpuFiltW), cpuSource: strOr(pw.cpuSource, 'none'),
      gpuW: orNull(pw.gpuW), gpuFiltW: orNull(pw.gpuFiltW), gpuSource: strOr(pw.gpuSource, 'none'),
    },
    dba: { plan: orNull(dba.plan), actual: orNull(dba.actual), cap: orNull(dba.cap), capBy: nonEmpty(dba.capBy) },
    limiter: { cpu: strOr(lim.cpu, 'unknown'), gpu: strOr(lim.gpu, 'unknown'), pptObsW: orNull(lim.pptObsW), gpuMaxObsW: orNull(lim.gpuMaxObsW) },
    envelope: { cpuMaxW: orNull(env.cpuMaxW), gpuMaxW: orNull(env.gpuMaxW) },
    components: Object.fromEntries(smartComponents.map((k) => [k, runtimeComponent(comps[k])])) as Record<SmartComponent, RuntimeComponent>,
    groups: (Array.isArray(v.groups) ? v.groups : []).map(normalizeGroupRow).filter((g): g is GroupRow => g !== null),
    channels,
    cheapest: isObject(ch) && typeof ch.group === 'string' && typeof ch.component === 'string'
      ? { group: ch.group, stepPct: numOr(ch.stepPct, 5), component: ch.component, dK: numOr(ch.dK, 0), dDb: numOr(ch.dDb, 0) } : null,
    residual: { seq: wholeCount(res.seq), coolant: residualRow(res.coolant), gpuCore: residualRow(res.gpuCore) },
    pressure: isObject(v.pressure) ? {
      pcPa: numOr(v.pressure.pcPa, 0), balance: numOr(v.pressure.balance, 0), intakeCfm: numOr(v.pressure.intakeCfm, 0), exhaustCfm: numOr(v.pressure.exhaustCfm, 0),
    } : null,
    model: normalizeSmartModelRuntime(v.model),
  };
  if ('active' in v) out.active = activeSection(v.active);
  if ('trust' in v) out.trust = finite(v.trust) ? Math.min(1, Math.max(0, v.trust)) : null;
  if ('trustWhy' in v) out.trustWhy = texts(v.trustWhy);
  if ('cusum' in v) out.cusum = { coolant: driftDetector(objOf(v.cusum).coolant), gpuCore: driftDetector(objOf(v.cusum).gpuCore) };
  if ('trim' in v && isObject(v.trim)) {
    out.trim = { coolantK: numOr(v.trim.coolantK, 0), gpuK: numOr(v.trim.gpuK, 0), coolantClamped: trueOnly(v.trim.coolantClamped), gpuClamped: trueOnly(v.trim.gpuClamped) };
  }
  if ('learn' in v) out.learn = normalizeLearnRuntime(v.learn);
  if ('quiet' in v) out.quiet = normalizeQuietRuntime(v.quiet);
  if ('capDba' in v) out.capDba = orNull(v.capDba);
  if ('capSource' in v) out.capSource = pick(v.capSource, ['user', 'budget', 'quiet'] as const, '' as 'user') || null;
  return out;
}

/**
 * The structure key of a runtime's smart section: it changes when the state, the groups or the
 * classes change, not when values move, so that a monitor can tell a rebuild from a refresh.
 */
export function smartRuntimeKey(rt: SmartRuntime | null | undefined): string {
  if (!rt) return 'none';
  return jsonText([
    rt.state, rt.mode, rt.pausedBy, rt.warning, rt.fault?.reason ?? null,
    rt.groups.map((g) => [g.id, g.fixed, g.fixedWhy, g.duo?.mode ?? null]),
    smartComponents.map((k) => rt.components[k]?.available ?? false),
    rt.limiter.cpu, rt.limiter.gpu, rt.active?.level ?? null,
  ]);
}
export const smartStructureKey = smartRuntimeKey;

// Summary, events, snapshot, lineage --------------------------------------------------------------

export interface SmartSummary {
  available: boolean; version: number; mode: string; state: string; pausedBy: string | null; warning: string | null;
  fault: { reason: string; sinceMs: number } | null; confidence: string;
}

export function normalizeSmartSummary(v: unknown): SmartSummary {
  if (!isObject(v)) {
    return { available: false, version: 0, mode: 'off', state: 'off', pausedBy: null, warning: null, fault: null, confidence: 'none' };
  }
  const f = isObject(v.fault) && typeof v.fault.reason === 'string' ? v.fault : null;
  return {
    available: trueOnly(v.available), version: wholeCount(v.version), mode: strOr(v.mode, 'off'), state: strOr(v.state, 'off'),
    pausedBy: nonEmpty(v.pausedBy), warning: nonEmpty(v.warning),
    fault: f ? { reason: f.reason as string, sinceMs: numOr(f.sinceMs, 0) } : null, confidence: strOr(v.confidence, 'none'),
  };
}

export interface SmartEvent { kind: string; reason: string | null; detail: string; atMs: number; group: string | null; tuneId: string | null }

export function normalizeSmartEvent(v: unknown): SmartEvent | null {
  if (!isObject(v) || nonEmpty(v.kind) === null) return null;
  return {
    kind: v.kind as string, reason: nonEmpty(v.reason), detail: strOr(v.detail, ''), atMs: numOr(v.atMs, 0),
    group: nonEmpty(v.group), tuneId: nonEmpty(v.tuneId),
  };
}

export interface SnapshotInfo { atMs: number; channels: number; differs: boolean }

export function normalizeSmartSnapshot(v: unknown): SnapshotInfo | null {
  if (!isObject(v) || !finite(v.atMs) || v.atMs <= 0) return null;
  return { atMs: v.atMs, channels: wholeCount(v.channels), differs: trueOnly(v.differs) };
}

export function normalizeWeeklySnapshot(v: unknown): JsonObject | null {
  if (!isObject(v) || !finite(v.atMs)) return null;
  return {
    v: numOr(v.v, 1), atMs: v.atMs, tuneId: strOr(v.tuneId, ''), revision: wholeCount(v.revision),
    gRefWPerK: orNull(v.gRefWPerK), rDwKPerW: orNull(v.rDwKPerW), rGRefKPerW: orNull(v.rGRefKPerW),
    tAmbC: orNull(v.tAmbC), pumpRpmAtDuty: orNull(v.pumpRpmAtDuty), pumpRatio: orNull(v.pumpRatio),
    fanRpmAt60: finiteMap(v.fanRpmAt60), fanRatio: finiteMap(v.fanRatio),
  };
}

export interface ModelEntry {
  id: string; savedAtMs: number; reason: string; revision: number; tuneId: string; tunedAt: number; confidence: string;
  source: string; why: 'rigChanged' | 'tooNew' | 'rejected' | null; usable: boolean; relearn: boolean;
}

export function normalizeModelEntry(v: unknown): ModelEntry | null {
  if (!isObject(v) || nonEmpty(v.id) === null) return null;
  const id = v.id as string;
  const why = pick(v.why, ['rigChanged', 'tooNew', 'rejected'] as const, '' as 'rigChanged') || null;
  return {
    id, savedAtMs: atLeast0(v.savedAtMs), reason: strOr(v.reason, id === 'current' ? 'current' : 'replaced'),
    revision: wholeCount(v.revision), tuneId: strOr(v.tuneId, ''), tunedAt: atLeast0(v.tunedAt),
    confidence: pick(v.confidence, ['low', 'medium', 'high'] as const, 'none' as 'low'), source: strOr(v.source, 'tune'),
    why, usable: v.usable === true && why === null, relearn: trueOnly(v.relearn),
  };
}

/** The smart members present in one channel status row, each checked. */
export function normalizeChannelSmart(v: unknown): JsonObject {
  const o = objOf(v);
  const out: JsonObject = {};
  if ('smartLevel' in o) out.smartLevel = pick(o.smartLevel, ['full', 'prudent', 'lite', 'ramp'] as const, '' as 'full') || null;
  if ('smartWhy' in o) out.smartWhy = nonEmpty(o.smartWhy);
  if ('smartPct' in o) out.smartPct = orNull(o.smartPct);
  if ('riseLimited' in o) out.riseLimited = trueOnly(o.riseLimited);
  if ('ffBoostPct' in o) out.ffBoostPct = orNull(o.ffBoostPct);
  if ('ffSource' in o) out.ffSource = pick(o.ffSource, ['ok', 'missing'] as const, '' as 'ok') || null;
  return out;
}
