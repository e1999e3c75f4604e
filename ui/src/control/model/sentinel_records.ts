// The Sentinel's records as the interface keeps them: its configuration, the runtime section of the
// engine runtime, the summary inside the health snapshot and its events.

import { isObject, type JsonObject } from '../../base/json';
import { atLeast0, clamp, count, falseOnly, num, numOrNull, objects, text, textOrNull, trueOnly } from '../../base/rules';

export const PROTECTED_ROLES = ['coolant', 'gpuHotspot', 'gpuMemory', 'gpuCore', 'vrm', 'tctl', 'case'] as const;
export const SENTINEL_ROLES = [...PROTECTED_ROLES, 'cpuPower', 'gpuPower'] as const;
export type SentinelRole = (typeof SENTINEL_ROLES)[number];
export type ProtectedRole = (typeof PROTECTED_ROLES)[number];

/** The order in which pages list the roles. */
export const ROLE_DISPLAY_ORDER = ['coolant', 'tctl', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'vrm', 'case', 'cpuPower', 'gpuPower'] as const;

/** A protected role's limit key and bounds, its floor band offsets below the limit, and its guard levels. */
interface RoleLimit { key: string; lower: number; upper: number; floorStart: number; floorFull: number; guardOn: number | null; guardOff: number | null }

export const ROLE_LIMITS: Record<ProtectedRole, RoleLimit> = {
  coolant: { key: 'coolantC', lower: 40, upper: 55, floorStart: 8, floorFull: 2, guardOn: 60, guardOff: 52 },
  gpuHotspot: { key: 'gpuHotspotC', lower: 80, upper: 100, floorStart: 6, floorFull: 1, guardOn: 105, guardOff: 97 },
  gpuMemory: { key: 'gpuMemC', lower: 80, upper: 100, floorStart: 6, floorFull: 1, guardOn: 104, guardOff: 96 },
  gpuCore: { key: 'gpuCoreC', lower: 70, upper: 88, floorStart: 3, floorFull: 1, guardOn: 90, guardOff: 84 },
  vrm: { key: 'vrmC', lower: 80, upper: 105, floorStart: 15, floorFull: 5, guardOn: 115, guardOff: 105 },
  tctl: { key: 'tctlC', lower: 70, upper: 95, floorStart: 2, floorFull: 0.5, guardOn: 96, guardOff: 90 },
  case: { key: 'caseC', lower: 45, upper: 70, floorStart: 10, floorFull: 3, guardOn: null, guardOff: null },
};

export const isProtectedRole = (r: unknown): r is ProtectedRole => (PROTECTED_ROLES as readonly unknown[]).includes(r);

/** Where a role's safety floor starts and where it is full, for a limit. */
export function floorBand(role: ProtectedRole, limitC: number): { startC: number; fullC: number } {
  const r = ROLE_LIMITS[role];
  return { startC: limitC - r.floorStart, fullC: limitC - r.floorFull };
}

/** The configured limit of a role. */
export const limitOf = (cfg: SentinelConfig, role: ProtectedRole): number => clampSentinelLimit(role, cfg.limits[ROLE_LIMITS[role].key]);

export interface SentinelConfig {
  version: number;
  enabled: boolean;
  sensors: Record<SentinelRole, string | null>;
  limits: Record<string, number>;
  serves: Record<string, ProtectedRole[]>;
}

export function clampSentinelLimit(role: ProtectedRole, v: unknown): number {
  const r = ROLE_LIMITS[role];
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(r.upper, Math.max(r.lower, v)) : r.upper;
}

export function normalizeSentinelConfig(v: unknown): SentinelConfig {
  const o = isObject(v) ? v : {};
  const version = typeof o.version === 'number' && Number.isInteger(o.version) && o.version >= 1 ? o.version : 1;
  const sensorsIn = isObject(o.sensors) ? o.sensors : {};
  const sensors = {} as Record<SentinelRole, string | null>;
  for (const role of SENTINEL_ROLES) {
    const s = sensorsIn[role];
    sensors[role] = typeof s === 'string' && !s.startsWith('vs:') ? s : null;
  }
  const limitsIn = isObject(o.limits) ? o.limits : {};
  const limits: Record<string, number> = {};
  for (const role of PROTECTED_ROLES) limits[ROLE_LIMITS[role].key] = clampSentinelLimit(role, limitsIn[ROLE_LIMITS[role].key]);
  const serves: Record<string, ProtectedRole[]> = {};
  if (isObject(o.serves)) {
    for (const [k, list] of Object.entries(o.serves)) {
      if (!k || !Array.isArray(list)) continue;
      serves[k] = [...new Set(list.filter((x): x is ProtectedRole => (PROTECTED_ROLES as readonly unknown[]).includes(x)))];
    }
  }
  return { version, enabled: o.enabled !== false, sensors, limits, serves };
}

export const defaultSentinelConfig = (): SentinelConfig => normalizeSentinelConfig(null);

export interface SentinelSummary {
  available: boolean;
  enabled: boolean;
  lab: boolean;
  state: string;
  guard: { active: true; actuated: boolean; kind: string; sensorId: string | null; sinceMs: number } | null;
  faults: { kind: string; channelId: string }[];
  bad: string[];
  floors: string[];
}

const faultsOf = (v: unknown) => objects(v).filter((f) => typeof f.kind === 'string' && textOrNull(f.channelId) !== null);

export function normalizeSentinelSummary(v: unknown): SentinelSummary {
  const o = isObject(v) ? v : {};
  const g = isObject(o.guard) && o.guard.active === true ? o.guard : null;
  return {
    available: trueOnly(o.available),
    enabled: falseOnly(o.enabled),
    lab: trueOnly(o.lab),
    state: text(o.state, 'watch'),
    guard: g ? { active: true, actuated: trueOnly(g.actuated), kind: text(g.kind, ''), sensorId: textOrNull(g.sensorId), sinceMs: num(g.sinceMs, 0) } : null,
    faults: faultsOf(o.faults).map((f) => ({ kind: f.kind as string, channelId: f.channelId as string })),
    bad: [...new Set(Array.isArray(o.bad) ? o.bad.filter((x): x is string => typeof x === 'string' && (SENTINEL_ROLES as readonly string[]).includes(x)) : [])],
    floors: [...new Set(Array.isArray(o.floors) ? o.floors.filter((x): x is string => typeof x === 'string' && x.length > 0) : [])],
  };
}

export interface Injection { sensorId: string; mode: string; value: number | null; untilMs: number }

export function normalizeInjections(v: unknown): Injection[] {
  return objects(v)
    .filter((e) => textOrNull(e.sensorId) !== null)
    .map((e) => ({ sensorId: e.sensorId as string, mode: text(e.mode, 'value'), value: numOrNull(e.value), untilMs: num(e.untilMs, 0) }));
}

export interface SentinelRuntime {
  version: number;
  enabled: boolean;
  lab: boolean;
  state: string;
  guard: {
    active: boolean; actuated: boolean; sinceMs: number; holdLeftMs: number;
    triggers: { kind: string; sensorId: string | null; value: number | null; onC: number | null; offC: number | null }[];
    history: { onMs: number; offMs: number; kind: string; sensorId: string | null; peak: number | null; actuated: boolean }[];
  };
  sensors: Partial<Record<SentinelRole, JsonObject>>;
  badCount: number;
  faults: { kind: string; channelId: string; tachId: string | null; rpm: number | null; expectedRpm: number | null; dutyPct: number | null; sinceMs: number }[];
  pumps: { channelId: string; tachId: string | null; watched: boolean; rpm: number | null }[];
  injected: Injection[];
}

export function normalizeSentinelRuntime(v: unknown): SentinelRuntime | null {
  if (!isObject(v)) return null;
  const g = isObject(v.guard) ? v.guard : {};
  const sensorsIn = isObject(v.sensors) ? v.sensors : {};
  const sensors: Partial<Record<SentinelRole, JsonObject>> = {};
  for (const role of SENTINEL_ROLES) {
    const s = sensorsIn[role];
    if (!isObject(s)) continue;
    sensors[role] = {
      id: textOrNull(s.id), auto: falseOnly(s.auto), quality: text(s.quality, 'unbound'), reason: textOrNull(s.reason),
      value: numOrNull(s.value), filtered: numOrNull(s.filtered), limitC: numOrNull(s.limitC),
      floorStartC: numOrNull(s.floorStartC), floorFullC: numOrNull(s.floorFullC), floorF: clamp(num(s.floorF, 0), 0, 1),
      injected: trueOnly(s.injected), warmup: trueOnly(s.warmup),
    };
  }
  return {
    version: num(v.version, 1),
    enabled: falseOnly(v.enabled),
    lab: trueOnly(v.lab),
    state: text(v.state, 'watch'),
    guard: {
      active: trueOnly(g.active), actuated: trueOnly(g.actuated), sinceMs: num(g.sinceMs, 0), holdLeftMs: atLeast0(g.holdLeftMs),
      triggers: objects(g.triggers).filter((t) => typeof t.kind === 'string').map((t) => ({
        kind: t.kind as string, sensorId: textOrNull(t.sensorId), value: numOrNull(t.value), onC: numOrNull(t.onC), offC: numOrNull(t.offC),
      })),
      history: objects(g.history).filter((h) => typeof h.kind === 'string').slice(0, 10).map((h) => ({
        onMs: num(h.onMs, 0), offMs: num(h.offMs, 0), kind: h.kind as string, sensorId: textOrNull(h.sensorId), peak: numOrNull(h.peak), actuated: falseOnly(h.actuated),
      })),
    },
    sensors,
    badCount: count(v.badCount),
    faults: faultsOf(v.faults).map((f) => ({
      kind: f.kind as string, channelId: f.channelId as string, tachId: textOrNull(f.tachId), rpm: numOrNull(f.rpm),
      expectedRpm: numOrNull(f.expectedRpm), dutyPct: numOrNull(f.dutyPct), sinceMs: num(f.sinceMs, 0),
    })),
    pumps: objects(v.pumps).filter((p) => textOrNull(p.channelId) !== null).map((p) => ({
      channelId: p.channelId as string, tachId: textOrNull(p.tachId), watched: trueOnly(p.watched), rpm: numOrNull(p.rpm),
    })),
    injected: normalizeInjections(v.injected),
  };
}

export interface SentinelEvent {
  kind: string; active: boolean; channelIds: string[]; sensorId: string | null; sensorKind: string | null;
  value: number | null; limit: number | null; quality: string | null; reason: string | null; actuated: boolean; detail: string; atMs: number;
}

export function normalizeSentinelEvent(v: unknown): SentinelEvent | null {
  if (!isObject(v) || textOrNull(v.kind) === null) return null;
  return {
    kind: v.kind as string,
    active: falseOnly(v.active),
    channelIds: Array.isArray(v.channelIds) ? v.channelIds.filter((x): x is string => typeof x === 'string' && x.length > 0) : [],
    sensorId: textOrNull(v.sensorId),
    sensorKind: textOrNull(v.sensorKind),
    value: numOrNull(v.value),
    limit: numOrNull(v.limit),
    quality: textOrNull(v.quality),
    reason: textOrNull(v.reason),
    actuated: falseOnly(v.actuated),
    detail: text(v.detail, ''),
    atMs: num(v.atMs, 0),
  };
}

export interface HeaderSentinel {
  floorPct: number; floorBy: string | null; floorDriving: boolean; serves: ProtectedRole[]; servesAuto: boolean;
  tachId: string | null; rpm: number | null; expectedRpm: number | null; fault: string | null;
}

export function normalizeHeaderSentinel(v: JsonObject): HeaderSentinel {
  const serves = Array.isArray(v.serves) ? PROTECTED_ROLES.filter((r) => (v.serves as unknown[]).includes(r)) : [];
  return {
    floorPct: clamp(num(v.floorPct, 0), 0, 100),
    floorBy: textOrNull(v.floorBy),
    floorDriving: trueOnly(v.floorDriving),
    serves,
    servesAuto: falseOnly(v.servesAuto),
    tachId: textOrNull(v.tachId),
    rpm: numOrNull(v.rpm),
    expectedRpm: numOrNull(v.expectedRpm),
    fault: textOrNull(v.fault),
  };
}
