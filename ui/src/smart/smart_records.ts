// The smart records the core reads: the stored smart settings (lenient, version-aware) and the
// run-time records that arrive with the engine's replies and events. Pages of the smart workspace
// build on these.

import { deepCopy, isObject, type JsonObject } from '../base/json';
import {
  atLeast0, clamp, count, num, numberMap, numOrNull, objects, text, textOrNull, texts, trueOnly, word,
} from '../base/rules';

/** The smart settings version this interface understands. */
export const SMART_VERSION = 1;

export type SmartSettings = JsonObject & {
  version: number;
  mode: 'off' | 'trial' | 'active';
  ceilingC: number;
  firstDayPrudent: boolean;
  prudentTuneId: string;
  prudentUntilMs: number;
  headerConfirmations: JsonObject;
  model?: JsonObject | null;
};

export function defaultSmartSettings(): SmartSettings {
  return {
    version: SMART_VERSION, mode: 'off', ceilingC: 80, firstDayPrudent: true,
    prudentTuneId: '', prudentUntilMs: 0, headerConfirmations: {},
  };
}

/** Whether a smart record was written by a newer program than this interface understands. */
export function smartTooNew(v: unknown): boolean {
  return isObject(v) && typeof v.version === 'number' && v.version > SMART_VERSION;
}

/**
 * Any value to complete smart settings. Members this reader does not know are kept, so that a
 * round trip through the interface loses nothing; a too-new record is returned unchanged.
 */
export function readSmartSettings(v: unknown): SmartSettings {
  if (smartTooNew(v)) return deepCopy(v) as SmartSettings;
  const o = isObject(v) ? deepCopy(v) : {};
  const d = defaultSmartSettings();
  const out: SmartSettings = {
    ...o,
    version: SMART_VERSION,
    mode: word(o.mode, ['off', 'trial', 'active'] as const, 'off'),
    ceilingC: num(o.ceilingC, d.ceilingC),
    firstDayPrudent: typeof o.firstDayPrudent === 'boolean' ? o.firstDayPrudent : d.firstDayPrudent,
    prudentTuneId: text(o.prudentTuneId, ''),
    prudentUntilMs: atLeast0(o.prudentUntilMs),
    headerConfirmations: isObject(o.headerConfirmations) ? o.headerConfirmations : {},
  };
  if ('model' in o) out.model = readSmartModel(o.model);
  return out;
}

/** The learned model record, or null for anything that is not one. */
export function readSmartModel(v: unknown): JsonObject | null {
  return isObject(v) ? deepCopy(v) : null;
}

/** A profile's smart fields, or null when it sets none. */
export function readProfileSmart(v: unknown): JsonObject | null {
  if (!isObject(v)) return null;
  const out = deepCopy(v);
  return Object.keys(out).length > 0 ? out : null;
}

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
    available: trueOnly(v.available),
    version: count(v.version),
    mode: text(v.mode, 'off'),
    state: text(v.state, 'off'),
    pausedBy: textOrNull(v.pausedBy),
    warning: textOrNull(v.warning),
    fault: f ? { reason: f.reason as string, sinceMs: num(f.sinceMs, 0) } : null,
    confidence: text(v.confidence, 'none'),
  };
}

export interface SmartEvent { kind: string; reason: string | null; detail: string; atMs: number; group: string | null; tuneId: string | null }

export function normalizeSmartEvent(v: unknown): SmartEvent | null {
  if (!isObject(v) || textOrNull(v.kind) === null) return null;
  return {
    kind: v.kind as string, reason: textOrNull(v.reason), detail: text(v.detail, ''), atMs: num(v.atMs, 0),
    group: textOrNull(v.group), tuneId: textOrNull(v.tuneId),
  };
}

export function normalizeSmartSnapshot(v: unknown): { atMs: number; channels: number; differs: boolean } | null {
  if (!isObject(v) || typeof v.atMs !== 'number' || !Number.isFinite(v.atMs) || v.atMs <= 0) return null;
  return { atMs: v.atMs, channels: count(v.channels), differs: trueOnly(v.differs) };
}

export function normalizeWeeklySnapshot(v: unknown): JsonObject | null {
  if (!isObject(v) || typeof v.atMs !== 'number' || !Number.isFinite(v.atMs)) return null;
  return {
    v: num(v.v, 1), atMs: v.atMs, tuneId: text(v.tuneId, ''), revision: count(v.revision),
    gRefWPerK: numOrNull(v.gRefWPerK), rDwKPerW: numOrNull(v.rDwKPerW), rGRefKPerW: numOrNull(v.rGRefKPerW),
    tAmbC: numOrNull(v.tAmbC), pumpRpmAtDuty: numOrNull(v.pumpRpmAtDuty), pumpRatio: numOrNull(v.pumpRatio),
    fanRpmAt60: numberMap(v.fanRpmAt60), fanRatio: numberMap(v.fanRatio),
  };
}

const CONFIDENCE = ['low', 'medium', 'high', 'none'] as const;

export function normalizeModelEntry(v: unknown): JsonObject | null {
  if (!isObject(v) || textOrNull(v.id) === null) return null;
  const id = v.id as string;
  const why = word(v.why, ['rigChanged', 'tooNew', 'rejected', ''] as const, '');
  return {
    id, savedAtMs: atLeast0(v.savedAtMs), reason: text(v.reason, id === 'current' ? 'current' : 'replaced'),
    revision: count(v.revision), tuneId: text(v.tuneId, ''), tunedAt: atLeast0(v.tunedAt),
    confidence: word(v.confidence, CONFIDENCE, 'none'), source: text(v.source, 'tune'),
    why: why || null, usable: v.usable === true && !why, relearn: trueOnly(v.relearn),
  };
}

/** The smart members present in one channel entry of the engine runtime, each checked. */
export function normalizeChannelSmart(v: unknown): JsonObject {
  const o = isObject(v) ? v : {};
  const out: JsonObject = {};
  if ('smartLevel' in o) out.smartLevel = word(o.smartLevel, ['full', 'prudent', 'lite', 'ramp', ''] as const, '') || null;
  if ('smartWhy' in o) out.smartWhy = textOrNull(o.smartWhy);
  if ('smartPct' in o) out.smartPct = numOrNull(o.smartPct);
  if ('riseLimited' in o) out.riseLimited = trueOnly(o.riseLimited);
  if ('ffBoostPct' in o) out.ffBoostPct = numOrNull(o.ffBoostPct);
  if ('ffSource' in o) out.ffSource = word(o.ffSource, ['ok', 'missing', ''] as const, '') || null;
  return out;
}

/**
 * The engine runtime's smart section. The core reads its headline members; the smart pages read
 * the rest from the copy kept under the same object.
 */
export function normalizeSmartRuntime(v: unknown): JsonObject | null {
  if (!isObject(v)) return null;
  const f = isObject(v.fault) && typeof v.fault.reason === 'string' ? v.fault : null;
  const out: JsonObject = {
    ...deepCopy(v),
    version: num(v.version, 1),
    configVersion: num(v.configVersion, 0),
    mode: text(v.mode, 'off'),
    state: text(v.state, 'off'),
    pausedBy: textOrNull(v.pausedBy),
    warning: textOrNull(v.warning),
    fault: f ? { reason: f.reason as string, detail: text(f.detail, ''), sinceMs: num(f.sinceMs, 0), count: count(f.count) } : null,
    warmupLeftMs: atLeast0(v.warmupLeftMs),
    stale: trueOnly(v.stale),
    confidence: text(v.confidence, 'prior'),
    groups: objects(v.groups).filter((g) => textOrNull(g.id) !== null).map((g) => ({
      ...g, id: g.id as string, kind: word(g.kind, ['radiator', 'gpu', 'air'] as const, 'air'), headers: texts(g.headers),
      zones: texts(g.zones), role: word(g.role, ['intake', 'exhaust', 'mixed'] as const, 'mixed'),
      planPct: numOrNull(g.planPct), actualPct: numOrNull(g.actualPct), floorPct: num(g.floorPct, 0), capPct: num(g.capPct, 100),
    })),
  };
  if ('trust' in v) {
    const t = numOrNull(v.trust);
    out.trust = t === null ? null : clamp(t, 0, 1);
  }
  return out;
}

/** The smart runtime's structure key: changes with state, mode, pause, warning, fault or groups. */
export function smartStructureKey(rt: JsonObject | null): string {
  if (!rt) return 'none';
  const groups = Array.isArray(rt.groups) ? rt.groups.map((g) => (isObject(g) ? `${String(g.id)}:${String(g.kind)}:${texts(g.headers).join('+')}` : '')) : [];
  const fault = isObject(rt.fault) ? String(rt.fault.reason) : '';
  return [rt.state, rt.mode, rt.pausedBy ?? '', rt.warning ?? '', fault, groups.join(',')].map(String).join(';');
}
