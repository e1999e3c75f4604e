// What sensor and header views compute beyond the snapshot: a header's mix temperature with logical
// inputs resolved, the temperature at which a sensor turns critical, the fan packs a header drives,
// the reverse usage index and the logical part of a sensor view. Pure: no DOM, nothing at import
// time; the caches are objects their owner holds.

import { isObject, type JsonObject } from '../../base/json';
import {
  evaluateLogicalPlan, isLogicalId, leafSensorsOf, logicalInputsOf, logicalUnitOf, valueLookup,
  type LogicalPlan, type LogicalReason, type LogicalResult, type LogicalState, type ValueTable,
} from './logical_model';
import { evaluateMix } from './mix_model';
import { effectiveProbeMembers, rigProbes, type HardwareFamilyEntry } from './probe_model';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export const SENSOR_STALE_MS = 5000;

/**
 * A header's mix temperature: logical inputs read the table, else their computed value (the plan is
 * evaluated at most once per call); hardware inputs carry their age, so stale ones are skipped.
 */
export function mixTemperature(
  channel: unknown, values: ValueTable, plan: LogicalPlan, ageOf: (id: string) => number | null,
): number | null {
  let results: Map<string, LogicalResult> | null = null;
  return evaluateMix(isObject(channel) ? channel : null, (id) => {
    const v = values[id];
    if (isLogicalId(id)) {
      if (finite(v)) return v;
      if (!plan.defs.has(id)) return null;
      results ??= evaluateLogicalPlan(plan, valueLookup(values), { leafMax: false });
      const r = results.get(id);
      return r?.state === 'ok' && r.value !== null ? r.value : null;
    }
    if (!finite(v)) return null;
    const age = ageOf(id);
    return age === null ? { value: v } : { value: v, ageMs: age };
  });
}

/** The age of a sensor's last reading, at least 0; null when it was never seen. */
export function ageFunction(lastSeen: (id: string) => number | null, now: number): (id: string) => number | null {
  return (id) => {
    const t = lastSeen(id);
    return t === null ? null : Math.max(0, now - t);
  };
}

const channelsOf = (cfg: JsonObject): JsonObject[] => (Array.isArray(cfg.channels) ? cfg.channels.filter(isObject) : []);

/** The lowest emergency temperature among the enabled channels that read the sensor, directly or through a logical sensor. */
export function criticalTempOf(sensorId: string, cfg: JsonObject, plan: LogicalPlan): number | null {
  return criticalTemps(cfg, plan).get(sensorId) ?? null;
}

/** Every sensor's critical temperature at once (see `criticalTempOf`): one pass over the channels. */
export function criticalTemps(cfg: JsonObject, plan: LogicalPlan): Map<string, number> {
  const best = new Map<string, number>();
  const leavesOf = new Map<string, string[]>();
  for (const ch of channelsOf(cfg)) {
    if (ch.enabled === false) continue;
    const t = isObject(ch.emergency) ? ch.emergency.tempC : undefined;
    if (!finite(t)) continue;
    const mix = isObject(ch.mix) ? ch.mix : {};
    const read = new Set<unknown>();
    for (const s of Array.isArray(mix.sources) ? mix.sources.filter(isObject) : []) {
      const id = s.sensorId;
      read.add(id);
      if (!isLogicalId(id) || !plan.defs.has(id)) continue;
      if (!leavesOf.has(id)) leavesOf.set(id, leafSensorsOf(plan, id));
      for (const leaf of leavesOf.get(id) as string[]) read.add(leaf);
    }
    for (const id of read) {
      if (typeof id !== 'string') continue;
      const prev = best.get(id);
      if (prev === undefined || t < prev) best.set(id, t);
    }
  }
  return best;
}

export interface HeaderPack { zoneId: string; side: 'push' | 'pull'; label: string; count: number; sizeMm: number }

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function isPushPull(zone: JsonObject): boolean {
  const c = isObject(zone.content) ? zone.content : null;
  const rad = c && isObject(c.radiator) ? c.radiator : null;
  return !!rad && rad.config === 'push-pull';
}

export const pullChannelOf = (zone: JsonObject): string => text(zone.pullChannelId) || text(zone.defaultChannelId);

/** The fan packs a header drives, zone by zone; `label` names a zone for display. */
export function headerPacks(rig: unknown, headerId: string, label: (zone: JsonObject) => string): HeaderPack[] {
  return packsByHeader(rig, label).get(headerId) ?? [];
}

/** The packs of every header at once (see `headerPacks`): one pass over the zones and their slots. */
export function packsByHeader(rig: unknown, label: (zone: JsonObject) => string): Map<string, HeaderPack[]> {
  const out = new Map<string, HeaderPack[]>();
  const add = (id: string, pack: HeaderPack) => {
    const list = out.get(id);
    if (list) list.push(pack);
    else out.set(id, [pack]);
  };
  const zones = isObject(rig) && Array.isArray(rig.zones) ? rig.zones.filter(isObject) : [];
  for (const z of zones) {
    const fans = finite(z.fanCount) ? z.fanCount : 0;
    if (z.enabled === false || fans <= 0) continue;
    const sizeMm = finite(z.fanSize) ? z.fanSize : 120;
    const push = new Map<string, number>();
    for (const s of Array.isArray(z.slots) ? z.slots.filter(isObject) : []) {
      const id = text(s.channelId) || text(z.defaultChannelId);
      push.set(id, (push.get(id) ?? 0) + 1);
    }
    for (const [id, count] of push) add(id, { zoneId: text(z.id), side: 'push', label: label(z), count, sizeMm });
    if (isPushPull(z)) add(pullChannelOf(z), { zoneId: text(z.id), side: 'pull', label: label(z), count: fans, sizeMm });
  }
  return out;
}

/** A hardware item as the probes and the usage index see it. */
export function hardwareFamilies(
  hardware: readonly { kind: string; sensors: readonly { id: string; type: string }[] }[], familyOf: (kind: string) => string,
): HardwareFamilyEntry[] {
  return hardware.map((h) => ({ kind: h.kind, family: familyOf(h.kind), temps: h.sensors.filter((s) => s.type === 'Temperature').map((s) => s.id) }));
}

export interface SensorUseIndex { logical: Map<string, string[]>; probes: Map<string, string[]> }

const addOnce = (m: Map<string, string[]>, key: string, v: string) => {
  const list = m.get(key) ?? [];
  if (!list.includes(v)) list.push(v);
  m.set(key, list);
};

/** Which logical sensors and probes read each sensor; rebuilt only when its three sources change. */
export class SensorUseCache {
  private key: unknown[] = [];
  private index: SensorUseIndex | null = null;

  indexFor(
    virtualSensors: unknown, plan: LogicalPlan, rig: unknown, hardwareList: unknown,
    families: () => readonly HardwareFamilyEntry[], nameOf: (id: string) => string,
  ): SensorUseIndex {
    const probesList = isObject(rig) ? rig.probes : undefined;
    const key = [virtualSensors, probesList, hardwareList];
    if (this.index && key.every((k, i) => k === this.key[i])) return this.index;
    const logical = new Map<string, string[]>();
    for (const [id, def] of plan.defs) for (const inp of logicalInputsOf(def)) addOnce(logical, inp.sensorId, id);
    const probes = new Map<string, string[]>();
    const fams = families();
    for (const p of rigProbes(rig)) for (const m of effectiveProbeMembers(p, fams, nameOf).sensors) addOnce(probes, m, p.id);
    this.key = key;
    this.index = { logical, probes };
    return this.index;
  }
}

/** The evaluation of the plan over one values table, kept while the plan stays the same. */
export class LogicalResultsCache {
  private readonly byTable = new WeakMap<object, { plan: LogicalPlan; results: Map<string, LogicalResult> }>();

  resultsFor(plan: LogicalPlan, values: ValueTable): Map<string, LogicalResult> {
    const hit = this.byTable.get(values);
    if (hit && hit.plan === plan) return hit.results;
    const results = evaluateLogicalPlan(plan, valueLookup(values));
    this.byTable.set(values, { plan, results });
    return results;
  }
}

export interface LogicalPart {
  op: string;
  sources: string[];
  state: LogicalState;
  why: LogicalReason | null;
  missing: string[];
  stale: string[];
  mixed: boolean;
}

/** The logical part of a sensor view: the engine's value wins, else the computed result. */
export function logicalViewPart(
  id: string, plan: LogicalPlan, results: Map<string, LogicalResult>, values: ValueTable, typeOf: (id: string) => string | null,
): { type: string; value: number | null; health: 'ok' | 'stale' | 'lost' | 'crit'; logical: LogicalPart } {
  const r = results.get(id);
  const tableValue = values[id];
  const state: LogicalState = finite(tableValue) ? 'ok' : r?.state ?? 'missing';
  const value = finite(tableValue) ? tableValue : r?.state === 'ok' ? r.value : null;
  const unit = logicalUnitOf(plan, id, typeOf);
  const health = state === 'ok' ? 'ok' : state === 'stale' ? 'stale' : state === 'invalid' ? 'crit' : 'lost';
  return {
    type: unit.type ?? 'Temperature',
    value,
    health,
    logical: {
      op: plan.ops.get(id) ?? 'max',
      sources: (plan.srcs.get(id) ?? []).map((s) => s.sensorId),
      state, why: r?.why ?? plan.whyOf(id), missing: r?.missing ?? [], stale: r?.stale ?? [], mixed: unit.mixed,
    },
  };
}

/** Whether a channel's mix names a sensor. */
export function mixNames(channel: JsonObject | null | undefined, id: string): boolean {
  const mix = channel && isObject(channel.mix) ? channel.mix : null;
  return !!mix && Array.isArray(mix.sources) && mix.sources.some((s) => isObject(s) && s.sensorId === id);
}

/** The enabled channels whose mix names the sensor directly. */
export function channelsUsing(cfg: JsonObject, id: string): string[] {
  return channelsOf(cfg).filter((c) => c.enabled !== false && typeof c.channelId === 'string' && mixNames(c, id)).map((c) => c.channelId as string);
}
