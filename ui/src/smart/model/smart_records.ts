// The stored smart records as the interface holds them: the smart settings, the learned model and
// its learn state, the profile's smart fields, the quiet-hours clock and the prudent first day.
// Every record that enters the interface passes through one of these normalisers, and so does
// every edit; they never throw, keep what a newer program added, and pass a newer record through
// untouched. The run-time records the engine reports are in smart_runtime_records.ts.

import { deepCopy, isObject, jsonText, type JsonObject } from '../../base/json';

/** The smart record version this interface understands. */
export const SMART_VERSION = 1;

/** The six smart components, in the order every table, recorder row and loop uses. */
export const smartComponents = ['cpu', 'coolant', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'case'] as const;
export type SmartComponent = (typeof smartComponents)[number];

export const SMART_MODES = ['off', 'trial', 'active'] as const;
export const SMART_CHARACTERS = ['silent', 'balanced', 'cool', 'max'] as const;
export const CPU_POLICIES = ['auto', 'quiet', 'clocks'] as const;
export const LISTENERS = ['front', 'left', 'right', 'behind'] as const;
export type SmartMode = (typeof SMART_MODES)[number];
export type SmartCharacter = (typeof SMART_CHARACTERS)[number];
export type CpuPolicy = (typeof CPU_POLICIES)[number];
export type Listener = (typeof LISTENERS)[number];

export const CEILING_MIN_C = 55;
export const CEILING_MAX_C = 95;

export interface SmartQuietHours { enabled: boolean; from: string; to: string; capDba: number }
export interface SmartPressure { enabled: boolean; lo: number; hi: number }
export interface SmartActuator { excluded: boolean; maxPct: number; listenWeight: number | null }
export interface SmartComponents {
  cpu: { ceilingC: number | null; tjmaxC: number; weight: number };
  gpu: { ceilingC: number | null; weight: number };
  coolant: { softMaxC: number; weight: number };
  case: { maxDeltaC: number | null; weight: number };
}
export interface SmartNoise { capDba: number | null; listener: Listener; riseDbPerSec: number; beatAvoid: boolean; quietHours: SmartQuietHours }

export type RelearnReason = 'rate' | 'cumulative' | 'bounds' | 'coolantSensor' | 'step';
export type LearnNode = 'cpuLoop' | 'gpu' | 'both';
export interface Relearn { reason: RelearnReason; node: LearnNode; atMs: number; detail: string }

export interface LearnBand { pW: number; c0: number; sigma: number; atMs: number; source: 'test' | 'online' }
export interface LearnDaily {
  day: number; gRef: number; gRefEst: number; gRefSigma: number;
  rDw: number | null; rGRef: number | null; tAmbC: number | null; loadMin: number | null;
}
export interface LearnFinding { code: string; atMs: number; args: JsonObject }
export interface LearnBatchEntry { s: number[]; b: number[]; n: number; k: number }

export interface LearnState extends JsonObject {
  version: number;
  base: JsonObject & { halfWidthRel: Record<string, number> };
  day: { startMs: number; runMs: number; count: number; values: Record<string, number> };
  samples: Record<string, number>;
  batch: Record<string, LearnBatchEntry> | null;
  witness: { tctlInterceptK: number | null; tctlInterceptSigmaK: number | null; atMs: number; bands: LearnBand[] };
  frozen: LearnNode[];
  relearn: Relearn | null;
  daily: LearnDaily[];
  findings: LearnFinding[];
}

export type ParamStatus = 'fitted' | 'low' | 'prior' | 'measured';
export interface ModelParam extends JsonObject { value: number; lo90: number | null; hi90: number | null; status: ParamStatus }
export type Confidence = 'none' | 'low' | 'medium' | 'high';

export interface SmartModel extends JsonObject {
  version: number;
  revision: number;
  fingerprint: string;
  source: 'tune' | 'quick' | 'online';
  tuneId: string;
  tunedAt: number;
  updatedAt: number;
  confidence: Confidence;
  accepted: boolean;
  status: { cpuLoop: 'fitted' | 'prior'; gpu: 'fitted' | 'prior'; case: 'fitted' | 'prior' };
  params: Record<string, ModelParam>;
  bias: { coolant: number; gpu: number };
  verify: { coolantRmseK: number | null; gpuCoreRmseK: number | null; coolantSsErrK: number | null; gpuCoreSsErrK: number | null };
  epoch: number;
  learn: LearnState | null;
}

export interface SmartSettings extends JsonObject {
  version: number;
  mode: SmartMode;
  ceilingC: number;
  character: SmartCharacter;
  engageBandC: number;
  cpuPolicy: CpuPolicy;
  components: SmartComponents;
  actuators: Record<string, SmartActuator>;
  noise: SmartNoise;
  ambientOverrideC: number | null;
  headerConfirmations: Record<string, { maxCurrentA: number }>;
  model: SmartModel | null;
  activeRequested: boolean;
  firstDayPrudent: boolean;
  pressure: SmartPressure;
  activeLevel: 'auto' | 'prudent';
  prudentUntilMs: number;
  prudentTuneId: string;
}

export interface ProfileSmart extends JsonObject { ceilingC: number | null; character: SmartCharacter | null; noise: { capDba: number | null } }

/** Bounds of the model parameters; a fitted value outside them makes the model unusable. */
export const modelParamBounds: Readonly<Record<string, readonly [number, number]>> = Object.freeze({
  cW: [500, 8000], uaRef: [5, 400], m: [0.3, 0.9], rDw: [0.08, 0.5], cG: [300, 6000], rG0: [0, 0.3], rGc: [0, 0.3],
  dHot: [0, 40], dMem: [0, 40], gamma: [0, 1.5], alpha: [0.2, 3], kappaPull: [-1, 1], tAmbC: [10, 40], lagW: [0.5, 60],
});

/** The learn-state base keys and the model node each belongs to. */
export const LEARN_BASE_NODE: Readonly<Record<string, 'cpuLoop' | 'gpu'>> = Object.freeze({
  uaRef: 'cpuLoop', m: 'cpuLoop', rDw: 'cpuLoop', tAmbC: 'cpuLoop', gRef: 'cpuLoop', rGc: 'gpu', rGRef: 'gpu',
});
/** The base keys whose loss freezes their node. */
export const LEARN_CORE_KEYS = ['uaRef', 'm', 'rDw', 'rGc', 'tAmbC'] as const;
const AIR_KEYS = ['qLoCfm', 'qHiCfm', 'qRefCfm', 'cAirPerCfm'] as const;
const RELEARN_REASONS: readonly RelearnReason[] = ['rate', 'cumulative', 'bounds', 'coolantSensor', 'step'];
const LEARN_NODES: readonly LearnNode[] = ['cpuLoop', 'gpu', 'both'];

// Field rules -------------------------------------------------------------------------------------

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clampTo = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
export const clampOr = (v: unknown, lo: number, hi: number, d: number): number => (finite(v) ? clampTo(v, lo, hi) : d);
export const clampOrNull = (v: unknown, lo: number, hi: number): number | null => (finite(v) ? clampTo(v, lo, hi) : null);
export function pick<W extends string>(v: unknown, list: readonly W[], d: W): W {
  return typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as W) : d;
}
const bool = (v: unknown, d: boolean): boolean => (typeof v === 'boolean' ? v : d);
const str = (v: unknown, d: string): string => (typeof v === 'string' ? v : d);
const finiteOrNull = (v: unknown): number | null => (finite(v) ? v : null);
const intAtLeast = (v: unknown, n: number, d: number): number => (finite(v) && Number.isInteger(v) && v >= n ? v : d);
const objOf = (v: unknown): JsonObject => (isObject(v) ? v : {});
/** A whole count: finite and at least 0, rounded down; anything else 0. */
export const wholeCount = (v: unknown): number => (finite(v) && v >= 0 ? Math.floor(v) : 0);
/** Rounded to the nearest integer with halves up. */
const roundHalfUp = (v: number): number => Math.floor(v + 0.5);

/** The keys of `v` that are not in `known`, copied, so that what a newer program added survives. */
function unknownKeys(v: JsonObject, known: readonly string[]): JsonObject {
  const out: JsonObject = {};
  for (const [k, x] of Object.entries(v)) if (!known.includes(k)) out[k] = deepCopy(x);
  return out;
}

const versionAbove1 = (v: unknown): boolean =>
  isObject(v) && finite(v.version) && Number.isInteger(v.version) && v.version > 1;

// Settings ----------------------------------------------------------------------------------------

export function defaultQuietHours(): SmartQuietHours {
  return { enabled: false, from: '22:00', to: '07:30', capDba: 28 };
}

export function defaultSmartSettings(): SmartSettings {
  return {
    version: 1, mode: 'off', ceilingC: 80, character: 'balanced', engageBandC: 4, cpuPolicy: 'auto',
    components: {
      cpu: { ceilingC: null, tjmaxC: 95, weight: 1.5 }, gpu: { ceilingC: null, weight: 1 },
      coolant: { softMaxC: 45, weight: 1.5 }, case: { maxDeltaC: null, weight: 0.5 },
    },
    actuators: {},
    noise: { capDba: null, listener: 'front', riseDbPerSec: 2.5, beatAvoid: true, quietHours: defaultQuietHours() },
    ambientOverrideC: null, headerConfirmations: {}, model: null, activeRequested: false, firstDayPrudent: true,
    pressure: { enabled: true, lo: 0.05, hi: 0.2 }, activeLevel: 'auto', prudentUntilMs: 0, prudentTuneId: '',
  };
}

/** The settings come from a newer program: an object whose `version` is an integer above 1. */
export const smartSettingsTooNew = (v: unknown): boolean => versionAbove1(v);

const SETTINGS_KEYS = [
  'version', 'mode', 'ceilingC', 'character', 'engageBandC', 'cpuPolicy', 'components', 'actuators', 'noise',
  'ambientOverrideC', 'headerConfirmations', 'model', 'activeRequested', 'firstDayPrudent', 'pressure', 'activeLevel',
  'prudentUntilMs', 'prudentTuneId',
] as const;

const TIME_RE = /^([01]\d|2[0-3]):[0-5]\d$/;
/** A time of day written HH:MM (two digits each, 00:00 to 23:59). */
export const validTime = (v: unknown): v is string => typeof v === 'string' && TIME_RE.test(v);
/** Minutes since midnight of a HH:MM time; 0 for an invalid one. */
export const timeMinutes = (v: unknown): number => (validTime(v) ? Number(v.slice(0, 2)) * 60 + Number(v.slice(3)) : 0);

/** A ceiling as the settings hold it: whole degrees (halves up) within 55..95, else the default. */
export const ceilingOr = (v: unknown, d: number | null): number | null =>
  (finite(v) ? clampTo(roundHalfUp(v), CEILING_MIN_C, CEILING_MAX_C) : d);

export function normalizeQuietHours(v: unknown): SmartQuietHours {
  if (!isObject(v)) return defaultQuietHours();
  return {
    enabled: bool(v.enabled, false),
    from: validTime(v.from) ? v.from : '22:00',
    to: validTime(v.to) ? v.to : '07:30',
    capDba: clampOr(v.capDba, 16, 60, 28),
  };
}

export function normalizePressure(v: unknown): SmartPressure {
  const o = objOf(v);
  const lo = clampOr(o.lo, -0.2, 0.5, 0.05);
  const hi = clampTo(finite(o.hi) ? o.hi : 0.2, lo + 0.05, 0.6);
  return { enabled: bool(o.enabled, true), lo, hi };
}

function normalizeComponents(v: unknown): SmartComponents {
  const o = objOf(v);
  const cpu = objOf(o.cpu);
  const gpu = objOf(o.gpu);
  const coolant = objOf(o.coolant);
  const kase = objOf(o.case);
  return {
    cpu: { ceilingC: clampOrNull(cpu.ceilingC, 40, 95), tjmaxC: clampOr(cpu.tjmaxC, 70, 105, 95), weight: clampOr(cpu.weight, 0, 5, 1.5) },
    gpu: { ceilingC: clampOrNull(gpu.ceilingC, 40, 95), weight: clampOr(gpu.weight, 0, 5, 1) },
    coolant: { softMaxC: clampOr(coolant.softMaxC, 30, 50, 45), weight: clampOr(coolant.weight, 0, 5, 1.5) },
    case: { maxDeltaC: clampOrNull(kase.maxDeltaC, 4, 20), weight: clampOr(kase.weight, 0, 5, 0.5) },
  };
}

function objectEntries<T>(v: unknown, read: (o: JsonObject) => T): Record<string, T> {
  const out: Record<string, T> = {};
  if (!isObject(v)) return out;
  for (const [k, x] of Object.entries(v)) if (k.length > 0 && isObject(x)) out[k] = read(x);
  return out;
}

export function normalizeActuator(a: JsonObject): SmartActuator {
  return { excluded: bool(a.excluded, false), maxPct: clampOr(a.maxPct, 20, 100, 100), listenWeight: clampOrNull(a.listenWeight, 0, 2) };
}

export function normalizeSmartSettings(v: unknown): SmartSettings {
  if (smartSettingsTooNew(v)) return v as SmartSettings;
  if (!isObject(v)) return defaultSmartSettings();
  const noise = objOf(v.noise);
  const known: SmartSettings = {
    version: 1,
    mode: pick(v.mode, SMART_MODES, 'off'),
    ceilingC: ceilingOr(v.ceilingC, 80)!,
    character: pick(v.character, SMART_CHARACTERS, 'balanced'),
    engageBandC: clampOr(v.engageBandC, 2, 8, 4),
    cpuPolicy: pick(v.cpuPolicy, CPU_POLICIES, 'auto'),
    components: normalizeComponents(v.components),
    actuators: objectEntries(v.actuators, normalizeActuator),
    noise: {
      capDba: clampOrNull(noise.capDba, 16, 60), listener: pick(noise.listener, LISTENERS, 'front'),
      riseDbPerSec: clampOr(noise.riseDbPerSec, 0.5, 10, 2.5), beatAvoid: bool(noise.beatAvoid, true),
      quietHours: normalizeQuietHours(noise.quietHours),
    },
    ambientOverrideC: clampOrNull(v.ambientOverrideC, 10, 40),
    headerConfirmations: objectEntries(v.headerConfirmations, (c) => ({ maxCurrentA: clampOr(c.maxCurrentA, 0.5, 5, 3) })),
    model: normalizeSmartModel(v.model),
    activeRequested: bool(v.activeRequested, false),
    firstDayPrudent: bool(v.firstDayPrudent, true),
    pressure: normalizePressure(v.pressure),
    activeLevel: !('activeLevel' in v) || v.activeLevel === 'auto' ? 'auto' : 'prudent',
    prudentUntilMs: wholeCount(v.prudentUntilMs),
    prudentTuneId: str(v.prudentTuneId, ''),
  };
  return { ...unknownKeys(v, SETTINGS_KEYS), ...known };
}

// Model -------------------------------------------------------------------------------------------

const MODEL_KEYS = [
  'version', 'revision', 'fingerprint', 'source', 'tuneId', 'tunedAt', 'updatedAt', 'confidence', 'accepted', 'status',
  'params', 'bias', 'verify', 'epoch', 'learn',
] as const;
const PARAM_KEYS = ['value', 'lo90', 'hi90', 'status'] as const;

const nonNegOrNull = (v: unknown): number | null => (finite(v) && v >= 0 ? v : null);

export function normalizeSmartModel(v: unknown): SmartModel | null {
  if (!isObject(v)) return null;
  if (versionAbove1(v)) return v as SmartModel;
  const params: Record<string, ModelParam> = {};
  if (isObject(v.params)) {
    for (const [k, p] of Object.entries(v.params)) {
      if (k.length === 0 || !isObject(p) || !finite(p.value)) continue;
      params[k] = {
        ...unknownKeys(p, PARAM_KEYS), value: p.value, lo90: finiteOrNull(p.lo90), hi90: finiteOrNull(p.hi90),
        status: pick(p.status, ['fitted', 'low', 'prior', 'measured'] as const, 'prior'),
      };
    }
  }
  const status = objOf(v.status);
  const bias = objOf(v.bias);
  const verify = objOf(v.verify);
  const fp = ['fitted', 'prior'] as const;
  const known: SmartModel = {
    version: 1,
    revision: intAtLeast(v.revision, 0, 0),
    fingerprint: str(v.fingerprint, ''),
    source: pick(v.source, ['tune', 'quick', 'online'] as const, 'tune'),
    tuneId: str(v.tuneId, ''),
    tunedAt: wholeCount(v.tunedAt),
    updatedAt: wholeCount(v.updatedAt),
    confidence: pick(v.confidence, ['none', 'low', 'medium', 'high'] as const, 'none'),
    accepted: bool(v.accepted, false),
    status: { cpuLoop: pick(status.cpuLoop, fp, 'prior'), gpu: pick(status.gpu, fp, 'prior'), case: pick(status.case, fp, 'prior') },
    params,
    bias: { coolant: clampOr(bias.coolant, -5, 5, 0), gpu: clampOr(bias.gpu, -5, 5, 0) },
    verify: {
      coolantRmseK: nonNegOrNull(verify.coolantRmseK), gpuCoreRmseK: nonNegOrNull(verify.gpuCoreRmseK),
      coolantSsErrK: nonNegOrNull(verify.coolantSsErrK), gpuCoreSsErrK: nonNegOrNull(verify.gpuCoreSsErrK),
    },
    epoch: intAtLeast(v.epoch, 0, 0),
    learn: normalizeLearnState(v.learn),
  };
  return { ...unknownKeys(v, MODEL_KEYS), ...known };
}

// Learn state -------------------------------------------------------------------------------------

const unreadableRelearn = (): Relearn => ({ reason: 'bounds', node: 'both', atMs: 0, detail: 'unreadable' });

export function normalizeRelearn(v: unknown): Relearn | null {
  if (v === null || v === undefined) return null;
  if (!isObject(v)) return unreadableRelearn();
  const known = typeof v.reason === 'string' && (RELEARN_REASONS as readonly string[]).includes(v.reason);
  const raw = v.reason === undefined ? '' : typeof v.reason === 'string' ? v.reason : jsonText(v.reason);
  return {
    reason: known ? (v.reason as RelearnReason) : 'bounds',
    node: pick(v.node, LEARN_NODES, 'both'),
    atMs: wholeCount(v.atMs),
    detail: known ? str(v.detail, '') : `unknown:${raw}`,
  };
}

/** A proposal relearn: the learner would move a value but asks first. */
export const isProposal = (r: Relearn | null | undefined): boolean =>
  !!r && (r.reason === 'rate' || r.reason === 'bounds') && r.detail === 'proposal';

function emptyLearnState(relearn: Relearn | null): LearnState {
  return {
    version: 1, base: { halfWidthRel: {} }, day: { startMs: 0, runMs: 0, count: 0, values: {} }, samples: {}, batch: null,
    witness: { tctlInterceptK: null, tctlInterceptSigmaK: null, atMs: 0, bands: [] }, frozen: [], relearn, daily: [], findings: [],
  };
}

const learnValueOk = (k: string, v: unknown): v is number =>
  finite(v) && (k === 'm' ? v > 0 && v <= 1.5 : k === 'tAmbC' ? v > 0 && v <= 60 : v > 0);

const LEARN_KEYS = ['version', 'base', 'day', 'samples', 'batch', 'witness', 'frozen', 'relearn', 'daily', 'findings'] as const;

function readBatch(v: unknown): Record<string, LearnBatchEntry> | null {
  if (!isObject(v)) return null;
  const out: Record<string, LearnBatchEntry> = {};
  const numbers = (a: unknown): number[] | null => (Array.isArray(a) && a.every(finite) ? (a as number[]).slice() : null);
  for (const [k, e] of Object.entries(v)) {
    if (!isObject(e)) return null;
    const s = numbers(e.s);
    const b = numbers(e.b);
    const n = intAtLeast(e.n, 0, -1);
    const kk = intAtLeast(e.k, 0, -1);
    if (!s || !b || n < 0 || kk < 0) return null;
    if (!((s.length === 1 && b.length === 1) || (s.length === 4 && b.length === 2))) return null;
    out[k] = { s, b, n, k: kk };
  }
  return out;
}

export function normalizeLearnState(v: unknown): LearnState | null {
  if (v === null || v === undefined) return null;
  if (!isObject(v)) return emptyLearnState(unreadableRelearn());
  if (versionAbove1(v)) return v as LearnState;
  const out = emptyLearnState(normalizeRelearn(v.relearn));
  const missing: LearnNode[] = [];
  const lose = (node: LearnNode) => { if (!missing.includes(node)) missing.push(node); };
  const base = out.base;

  if (isObject(v.base)) {
    const src = v.base;
    for (const [k, x] of Object.entries(src)) {
      if (k === 'halfWidthRel' || (AIR_KEYS as readonly string[]).includes(k)) continue;
      if (learnValueOk(k, x)) base[k] = x;
      else if ((LEARN_CORE_KEYS as readonly string[]).includes(k)) lose(LEARN_BASE_NODE[k]!);
    }
    if (isObject(src.halfWidthRel)) {
      for (const [k, x] of Object.entries(src.halfWidthRel)) {
        if (finite(x) && x >= 0) base.halfWidthRel[k] = x;
        else if (k in LEARN_BASE_NODE) { lose(LEARN_BASE_NODE[k]!); delete base[k]; }
      }
    } else if (src.halfWidthRel !== undefined && src.halfWidthRel !== null) {
      for (const k of Object.keys(LEARN_BASE_NODE)) if (k in base) { lose(LEARN_BASE_NODE[k]!); delete base[k]; }
    }
    const air = AIR_KEYS.map((k) => src[k]);
    const airOk = air.every((x) => finite(x) && x > 0) && (air[0] as number) < (air[1] as number);
    if (airOk) AIR_KEYS.forEach((k, i) => { base[k] = air[i]; });
    else if (AIR_KEYS.some((k) => src[k] !== undefined && src[k] !== null) || 'uaRef' in base || 'm' in base) {
      delete base.uaRef;
      delete base.m;
      lose('cpuLoop');
    }
  } else if (v.base !== undefined && v.base !== null) {
    lose('cpuLoop');
    lose('gpu');
  }

  const day = objOf(v.day);
  out.day = {
    startMs: wholeCount(day.startMs), runMs: wholeCount(day.runMs), count: intAtLeast(day.count, 0, 0),
    values: Object.fromEntries(Object.entries(objOf(day.values)).filter(([k, x]) => learnValueOk(k, x))) as Record<string, number>,
  };
  for (const [k, x] of Object.entries(objOf(v.samples))) if (k.length > 0) out.samples[k] = intAtLeast(x, 0, 0);
  out.batch = readBatch(v.batch);

  const w = objOf(v.witness);
  const bands: LearnBand[] = [];
  for (const b of Array.isArray(w.bands) ? w.bands : []) {
    if (bands.length >= 12) break;
    if (!isObject(b) || !(finite(b.pW) && b.pW > 0) || !finite(b.c0) || !(finite(b.sigma) && b.sigma >= 0)) continue;
    bands.push({ pW: b.pW, c0: b.c0, sigma: b.sigma, atMs: wholeCount(b.atMs), source: b.source === 'test' ? 'test' : 'online' });
  }
  out.witness = {
    tctlInterceptK: finiteOrNull(w.tctlInterceptK), tctlInterceptSigmaK: nonNegOrNull(w.tctlInterceptSigmaK),
    atMs: wholeCount(w.atMs), bands,
  };

  if (v.frozen === undefined || v.frozen === null) out.frozen = [];
  else if (!Array.isArray(v.frozen) || v.frozen.some((x) => !(LEARN_NODES as readonly unknown[]).includes(x))) out.frozen = ['both'];
  else out.frozen = [...new Set(v.frozen as LearnNode[])];

  const optFinite = (x: unknown) => x === undefined || x === null || finite(x);
  out.daily = (Array.isArray(v.daily) ? v.daily : []).filter((d): d is JsonObject => isObject(d)
    && finite(d.day) && Number.isInteger(d.day) && d.day >= 0 && finite(d.gRef) && finite(d.gRefEst)
    && finite(d.gRefSigma) && d.gRefSigma > 0 && optFinite(d.rDw) && optFinite(d.rGRef) && optFinite(d.tAmbC) && optFinite(d.loadMin))
    .map((d) => ({
      day: d.day as number, gRef: d.gRef as number, gRefEst: d.gRefEst as number, gRefSigma: d.gRefSigma as number,
      rDw: finiteOrNull(d.rDw), rGRef: finiteOrNull(d.rGRef), tAmbC: finiteOrNull(d.tAmbC), loadMin: finiteOrNull(d.loadMin),
    })).slice(-21);
  out.findings = (Array.isArray(v.findings) ? v.findings : [])
    .filter((f): f is JsonObject => isObject(f) && typeof f.code === 'string' && f.code.length > 0)
    .map((f) => ({ code: f.code as string, atMs: wholeCount(f.atMs), args: isObject(f.args) ? deepCopy(f.args) : {} })).slice(-8);

  for (const node of missing) {
    if (out.relearn === null || isProposal(out.relearn)) out.relearn = { reason: 'bounds', node, atMs: 0, detail: 'baseMissing' };
    if (!out.frozen.includes(node)) out.frozen.push(node);
  }
  return { ...unknownKeys(v, LEARN_KEYS), ...out };
}

/** The display kind of a relearn record: the suffix of its "lh.why." text. */
export function relearnKind(r: Relearn): string {
  if (r.reason === 'coolantSensor') return r.detail === 'stuck' ? 'stuck' : r.detail === 'ambient' ? 'ambient' : 'coolantSensor';
  if (r.detail.startsWith('refusedByShell')) return 'refused';
  if (['unreadable', 'baseMissing', 'tooNewLearn'].includes(r.detail) || r.detail.startsWith('unknown:')) return 'unreadable';
  if (r.reason === 'bounds' && r.detail === 'outliers') return 'outliers';
  return r.reason;
}

// Profile fields ----------------------------------------------------------------------------------

/** A profile's smart fields; null (no override) for anything that is not an object. */
export function normalizeProfileSmart(v: unknown): ProfileSmart | null {
  if (!isObject(v)) return null;
  return {
    ceilingC: ceilingOr(v.ceilingC, null),
    character: typeof v.character === 'string' && (SMART_CHARACTERS as readonly string[]).includes(v.character) ? v.character as SmartCharacter : null,
    noise: { capDba: clampOrNull(objOf(v.noise).capDba, 16, 60) },
  };
}

export type ProfileSmartField = 'ceilingC' | 'character' | 'noise.capDba';

/** The field paths a profile sets, in their fixed order. */
export function profileSmartFields(p: ProfileSmart | null): ProfileSmartField[] {
  if (!p) return [];
  const out: ProfileSmartField[] = [];
  if (p.ceilingC !== null) out.push('ceilingC');
  if (p.character !== null) out.push('character');
  if (p.noise.capDba !== null) out.push('noise.capDba');
  return out;
}

// Prudent day and quiet hours ---------------------------------------------------------------------

export const PRUDENT_DAY_MS = 86_400_000;

/** Starts the prudent first day of a new model when smart is active and it has not started yet. */
export function startPrudentDay(s: SmartSettings, nowMs: number): SmartSettings {
  const m = s.model;
  if (s.mode !== 'active' || !m || versionAbove1(m) || !s.firstDayPrudent) return s;
  if (s.prudentTuneId === m.tuneId && s.prudentUntilMs > 0) return s;
  return { ...s, prudentTuneId: m.tuneId, prudentUntilMs: Math.floor(nowMs + PRUDENT_DAY_MS) };
}

/** The local time's offset from UTC in minutes, east positive, at an instant. */
export const localOffsetMin = (ms: number): number => -new Date(ms).getTimezoneOffset();

type Offset = number | ((ms: number) => number);
const offsetAt = (o: Offset, ms: number): number => (typeof o === 'function' ? o(ms) : o);
const DAY_MS = 86_400_000;

/** Whether quiet hours are in force now, and when they end. */
export function quietHoursWindow(q: SmartQuietHours, nowMs: number, offset: Offset): { active: boolean; untilMs: number | null } {
  const from = timeMinutes(q.from);
  const to = timeMinutes(q.to);
  if (!q.enabled || from === to) return { active: false, untilMs: null };
  const o = offsetAt(offset, nowMs);
  const local = nowMs + o * 60_000;
  const dayStart = Math.floor(local / DAY_MS) * DAY_MS;
  const minute = Math.floor((local - dayStart) / 60_000);
  const inside = from < to ? from <= minute && minute < to : minute >= from || minute < to;
  if (!inside) return { active: false, untilMs: null };
  const localEnd = dayStart + to * 60_000 + (to > minute ? 0 : DAY_MS);
  let untilMs = localEnd - o * 60_000;
  const f = offsetAt(offset, untilMs);
  if (f !== o) untilMs = localEnd - f * 60_000;
  return { active: true, untilMs };
}

/** When quiet hours next begin, or null when they never do. */
export function nextQuietStart(q: SmartQuietHours, nowMs: number, offsetMin: number): number | null {
  const from = timeMinutes(q.from);
  if (!q.enabled || from === timeMinutes(q.to)) return null;
  const local = nowMs + offsetMin * 60_000;
  let start = Math.floor(local / DAY_MS) * DAY_MS + from * 60_000;
  if (!(start > local)) start += DAY_MS;
  return start - offsetMin * 60_000;
}

// Names the rest of the interface already uses ------------------------------------------------------

export const readSmartSettings = normalizeSmartSettings;
export const smartTooNew = smartSettingsTooNew;
export const readSmartModel = normalizeSmartModel;

/** A profile's smart fields as stored, or null when it sets none. */
export function readProfileSmart(v: unknown): ProfileSmart | null {
  const p = normalizeProfileSmart(v);
  return p && profileSmartFields(p).length > 0 ? p : null;
}

