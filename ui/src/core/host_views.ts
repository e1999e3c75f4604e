// The view models the controller derives from the hardware snapshot, the configuration, the rig,
// the telemetry and the engine: the hardware index, header views, sensor views, hardware tree,
// and the channel helpers the fan-control operations need.

import type { EngineView } from './engine_monitor';
import {
  familyOfId, familyOfKind, headerHealth, SENSOR_TYPES, sensorsByParent, tachometerIn, worstHealth, type HardwareFamily, type HealthWord, type Mode,
} from './health';
import { deepCopy, isFiniteNumber, isObject, type JsonObject } from '../base/json';
import { num } from '../base/rules';
import { textOf } from '../kit/i18n';
import { profileFromChannels } from '../control/model/profile_model';
import type { LogicalPlan, LogicalResult } from '../sensors/model/logical_model';
import {
  ageFunction, criticalTemps, packsByHeader, logicalViewPart, mixTemperature,
  type HeaderPack, type LogicalPart, type SensorUseIndex,
} from '../sensors/model/sensor_model';

export interface SnapshotSensor { id: string; type: string; name: string; hwId: string; controllable: boolean }
export interface SnapshotHardware { id: string; kind: string; name: string; sensors: SnapshotSensor[] }

export interface HardwareIndex {
  hardware: SnapshotHardware[];
  sensorById: Map<string, SnapshotSensor>;
  hardwareById: Map<string, SnapshotHardware>;
  controlIds: string[];
  tachOf: Map<string, string | null>;
  /** How many sensors of the listed types (the readings the sensors workspace shows). */
  readingCount: number;
  /** The temperature sensors of each family, in listing order. */
  tempsByFamily: Map<HardwareFamily, string[]>;
}

export function buildHardwareIndex(snapshot: readonly unknown[]): HardwareIndex {
  const hardware: SnapshotHardware[] = [];
  const sensorById = new Map<string, SnapshotSensor>();
  const hardwareById = new Map<string, SnapshotHardware>();
  const controlIds: string[] = [];
  for (const h of snapshot) {
    if (!isObject(h) || typeof h.id !== 'string' || h.id === '') continue;
    const hw: SnapshotHardware = {
      id: h.id, kind: typeof h.kind === 'string' ? h.kind : '', name: typeof h.name === 'string' ? h.name : h.id, sensors: [],
    };
    for (const s of Array.isArray(h.sensors) ? h.sensors : []) {
      if (!isObject(s) || typeof s.id !== 'string' || s.id === '' || sensorById.has(s.id)) continue;
      const sensor: SnapshotSensor = {
        id: s.id, type: typeof s.type === 'string' ? s.type : '', name: typeof s.name === 'string' ? s.name : s.id, hwId: hw.id,
        controllable: s.controllable !== false,
      };
      hw.sensors.push(sensor);
      sensorById.set(sensor.id, sensor);
      if (sensor.type === 'Control' && sensor.controllable) controlIds.push(sensor.id);
    }
    hardware.push(hw);
    hardwareById.set(hw.id, hw);
  }
  const tachOf = new Map<string, string | null>();
  const byParent = sensorsByParent(snapshot);
  for (const id of controlIds) tachOf.set(id, tachometerIn(id, byParent));
  let readingCount = 0;
  const tempsByFamily = new Map<HardwareFamily, string[]>();
  for (const s of sensorById.values()) {
    if ((SENSOR_TYPES as readonly string[]).includes(s.type)) readingCount++;
    if (s.type !== 'Temperature') continue;
    const fam = familyOfId(s.id);
    const list = tempsByFamily.get(fam);
    if (list) list.push(s.id);
    else tempsByFamily.set(fam, [s.id]);
  }
  return { hardware, sensorById, hardwareById, controlIds, tachOf, readingCount, tempsByFamily };
}

// Channels -------------------------------------------------------------------------------------------

export { PUMP_FLOOR_PCT } from '../control/model/channel_model';

export const channelsOf = (cfg: JsonObject): JsonObject[] => (Array.isArray(cfg.channels) ? cfg.channels.filter(isObject) : []);

export function channelRecord(cfg: JsonObject, id: string): JsonObject | null {
  return channelsOf(cfg).find((c) => c.channelId === id) ?? null;
}

export interface StoredCalibration { startDuty: number; minDuty: number; stopDuty: number; rpmCurve: { dutyPct: number; rpm: number }[]; controllable: boolean }

/** A header's calibration: its channel's own when it has a curve, else the one kept for it by id. */
export function storedCalibrationOf(cfg: JsonObject, ch: JsonObject | null, id: string): StoredCalibration | null {
  const own = ch && isObject(ch.calibration) ? ch.calibration as unknown as StoredCalibration : null;
  if (own && Array.isArray(own.rpmCurve) && own.rpmCurve.length > 0) return own;
  const map = cfg.calibrations;
  if (isObject(map) && isObject(map[id])) return map[id] as unknown as StoredCalibration;
  return own;
}

const hasRpmCurve = (c: StoredCalibration | null): boolean => Array.isArray(c?.rpmCurve) && c.rpmCurve.length > 0;

export function enabledChannel(cfg: JsonObject, id: string): JsonObject | null {
  const ch = channelRecord(cfg, id);
  return ch && ch.enabled !== false ? ch : null;
}

// The channel rules live with channel control; the controller runs them after every edit.
import { applyPumpSafety, PUMP_NAME, sanitizeChannel } from '../control/model/channel_model';

export { applyPumpSafety, sanitizeChannel };

/** The duty a curve gives at a temperature (points sorted; `steps` holds the lower point). */
export function curveDutyAt(curve: unknown, tempC: number): number {
  const c = isObject(curve) ? curve : {};
  const pts = (Array.isArray(c.points) ? c.points.filter(isObject) : [])
    .map((p) => ({ t: num(p.tempC, 0), d: num(p.pwmPct, 0) }))
    .sort((a, b) => a.t - b.t);
  const first = pts[0];
  const last = pts[pts.length - 1];
  if (!first || !last) return 0;
  if (tempC <= first.t) return first.d;
  if (tempC >= last.t) return last.d;
  for (let i = 1; i < pts.length; i++) {
    const a = pts[i - 1] as { t: number; d: number };
    const b = pts[i] as { t: number; d: number };
    if (tempC > b.t) continue;
    if (c.type === 'steps') return a.d;
    return a.d + ((b.d - a.d) * (tempC - a.t)) / Math.max(1e-6, b.t - a.t);
  }
  return last.d;
}

/** Whether a header drives a pump: a rig pump is bound to it, or its names say so. */
export function headerDrivesPump(id: string, rig: JsonObject, names: (string | null | undefined)[]): boolean {
  return pumpBound(id, rig) || namesSayPump(names);
}

const namesSayPump = (names: (string | null | undefined)[]): boolean => names.some((n) => typeof n === 'string' && PUMP_NAME.test(n));

export function pumpBound(id: string, rig: JsonObject): boolean {
  return (Array.isArray(rig.pumps) ? rig.pumps : []).some((p) => isObject(p) && (p.channel === id || p.channelId === id));
}

/** The first mix source of a new channel: coolant for a pump, the CPU package for a fan. */
export function firstSourceFor(index: HardwareIndex, pump: boolean): string | null {
  const temps = (hw: SnapshotHardware) => hw.sensors.filter((s) => s.type === 'Temperature');
  if (pump) {
    for (const hw of index.hardware) {
      const hit = temps(hw).find((s) => /water|coolant|liquid|eau/i.test(s.name));
      if (hit) return hit.id;
    }
  }
  const cpuTemps = index.hardware.filter((hw) => familyOfKind(hw.kind) === 'cpu').flatMap(temps);
  const pkg = cpuTemps.find((s) => /tctl|package|tdie/i.test(s.name));
  if (pkg) return pkg.id;
  if (cpuTemps[0]) return cpuTemps[0].id;
  return index.hardware.flatMap(temps)[0]?.id ?? null;
}

/** The channel overrides a profile stores: the snapshot of every enabled channel. */
export function overridesFromChannels(cfg: JsonObject): JsonObject {
  return profileFromChannels(channelsOf(cfg).filter((ch) => ch.enabled !== false)).channelOverrides;
}

// Header and sensor views ----------------------------------------------------------------------------

export interface HeaderView {
  id: string;
  hwId: string;
  name: string;
  lhmName: string;
  kind: 'fan' | 'pump';
  owned: boolean;
  present: boolean;
  mode: Mode;
  health: HealthWord;
  reason: string | null;
  dutyPct: number | null;
  rpm: number | null;
  tempC: number | null;
  fanSensorId: string | null;
  packs: HeaderPack[];
  calibrated: boolean;
  manualPct: number | null;
  isPumpHeader: boolean;
}

export interface SensorView {
  id: string;
  hwId: string;
  type: string;
  name: string;
  lhmName: string;
  value: number | null;
  health: HealthWord;
  hidden: boolean;
  pinned: boolean;
  usedBy: string[];
  usedByLogical: string[];
  usedByProbes: string[];
  logical?: LogicalPart;
}

export interface ViewContext {
  index: HardwareIndex;
  config: JsonObject;
  rig: JsonObject;
  ui: { channelLabels: Record<string, string>; sensorLabels: Record<string, string>; hiddenSensors: string[]; pinnedSensors: string[] };
  engine: EngineView;
  values: Record<string, unknown>;
  telemetryTs: number;
  lastSeen(sensorId: string): number | null;
  stalledForMs(control: string): number;
  identifying: string | null;
  calibrating: string[];
  now: number;
  manual: Record<string, number>;
  /** The Sentinel's fault on a header: undefined while the engine reports no Sentinel, null for none. */
  engineFault(control: string): string | null | undefined;
  tuneMode(control: string): 'tune' | 'tuneHold' | null;
  /** The plan of the configuration's logical sensors, its results over `values`, and the usage index. */
  plan: LogicalPlan;
  logicalResults(): Map<string, LogicalResult>;
  useIndex(): SensorUseIndex;
  /** The display name of a logical sensor without a name, and of a zone. */
  logicalName(id: string): string;
  zoneLabel(zone: JsonObject): string;
}

export const valueOf = (values: Record<string, unknown>, id: string | null): number | null => {
  if (id === null) return null;
  const v = values[id];
  return isFiniteNumber(v) ? v : null;
};

/** What every header view looks up, gathered once per refresh rather than once per header. */
interface HeaderLookups { channels: Map<string, JsonObject>; pumps: Set<unknown>; packs: Map<string, HeaderPack[]> }

function headerLookups(ctx: ViewContext): HeaderLookups {
  const channels = new Map<string, JsonObject>();
  for (const ch of channelsOf(ctx.config)) if (typeof ch.channelId === 'string' && !channels.has(ch.channelId)) channels.set(ch.channelId, ch);
  const pumps = new Set<unknown>();
  for (const p of Array.isArray(ctx.rig.pumps) ? ctx.rig.pumps : []) if (isObject(p)) pumps.add(p.channel).add(p.channelId);
  return { channels, pumps, packs: packsByHeader(ctx.rig, ctx.zoneLabel) };
}

function headerView(id: string, present: boolean, ctx: ViewContext, look: HeaderLookups): HeaderView {
  const sensor = ctx.index.sensorById.get(id) ?? null;
  const anyCh = look.channels.get(id) ?? null;
  const ch = anyCh && anyCh.enabled !== false ? anyCh : null;
  const chName = typeof anyCh?.name === 'string' ? anyCh.name.trim() : '';
  const label = ctx.ui.channelLabels[id]?.trim() ?? '';
  const name = (ch ? chName : '') || label || sensor?.name || id;
  const tach = ctx.index.tachOf.get(id) ?? null;
  const isPumpHeader = look.pumps.has(id);
  // An owned header is what its channel says; a header on the BIOS is guessed from the rig, a
  // channel it kept while released, and its names.
  const pumpGuess = isPumpHeader || anyCh?.kind === 'pump' || namesSayPump([name, sensor?.name]);
  const kind: 'fan' | 'pump' = (ch ? ch.kind === 'pump' : pumpGuess) ? 'pump' : 'fan';
  const duty = valueOf(ctx.values, id);
  const tempC = ch ? mixTemperature(ch, ctx.values, ctx.plan, ageFunction(ctx.lastSeen, ctx.telemetryTs || ctx.now)) : null;
  const emergencyC = ch && isObject(ch.emergency) && isFiniteNumber(ch.emergency.tempC) ? ch.emergency.tempC : null;
  const hh = headerHealth({
    id, engine: ctx.engine, owned: ch !== null, present, lastValueMs: ctx.lastSeen(id), now: ctx.telemetryTs || ctx.now,
    staleMs: ctx.engine.staleMs, identifying: ctx.identifying === id, calibrating: ctx.calibrating.includes(id), dutyPct: duty,
    stalledForMs: ctx.stalledForMs(id), tempC, emergencyC, engineFault: ctx.engineFault(id),
  });
  const tune = ctx.tuneMode(id);
  const manual = ctx.engine.manual[id] ?? ctx.manual[id];
  return {
    id,
    hwId: sensor?.hwId ?? hardwareIdOf(id),
    name,
    lhmName: sensor?.name ?? id,
    kind,
    owned: ch !== null,
    present,
    mode: tune ?? hh.mode,
    health: hh.health,
    reason: hh.reason,
    dutyPct: duty,
    rpm: valueOf(ctx.values, tach),
    tempC,
    fanSensorId: tach,
    packs: look.packs.get(id) ?? [],
    calibrated: hasRpmCurve(storedCalibrationOf(ctx.config, anyCh, id)),
    manualPct: typeof manual === 'number' ? manual : null,
    isPumpHeader,
  };
}

/** The hardware id of a sensor id: the path before its kind and number. */
export function hardwareIdOf(id: string): string {
  const parts = id.split('/');
  return parts.length >= 3 ? parts.slice(0, -2).join('/') : id;
}

export function headerViews(ctx: ViewContext): HeaderView[] {
  const look = headerLookups(ctx);
  const out = ctx.index.controlIds.map((id) => headerView(id, true, ctx, look));
  const seen = new Set(ctx.index.controlIds);
  for (const ch of channelsOf(ctx.config)) {
    if (ch.enabled === false || typeof ch.channelId !== 'string' || seen.has(ch.channelId)) continue;
    seen.add(ch.channelId);
    out.push(headerView(ch.channelId, false, ctx, look));
  }
  return out;
}

/** The view of one header, as `headerViews` would give it, without building the others. */
export function headerViewOf(ctx: ViewContext, id: string): HeaderView | null {
  const sensor = ctx.index.sensorById.get(id);
  const present = sensor !== undefined && sensor.type === 'Control' && sensor.controllable;
  if (!present && !channelsOf(ctx.config).some((ch) => ch.enabled !== false && ch.channelId === id)) return null;
  return headerView(id, present, ctx, headerLookups(ctx));
}

/** What every sensor view reads, gathered once per refresh. */
interface SensorLookups {
  usedBy: Map<string, string[]>;
  hidden: Set<string>;
  pinned: Set<string>;
  use: SensorUseIndex;
  critical: Map<string, number>;
  typeOf: (id: string) => string | null;
}

function sensorLookups(ctx: ViewContext): SensorLookups {
  const usedBy = new Map<string, string[]>();
  for (const ch of channelsOf(ctx.config)) {
    if (ch.enabled === false || typeof ch.channelId !== 'string') continue;
    const mix = isObject(ch.mix) ? ch.mix : {};
    for (const s of Array.isArray(mix.sources) ? mix.sources.filter(isObject) : []) {
      if (typeof s.sensorId !== 'string') continue;
      const list = usedBy.get(s.sensorId) ?? [];
      if (!list.includes(ch.channelId)) list.push(ch.channelId);
      usedBy.set(s.sensorId, list);
    }
  }
  return {
    usedBy, hidden: new Set(ctx.ui.hiddenSensors), pinned: new Set(ctx.ui.pinnedSensors), use: ctx.useIndex(),
    critical: criticalTemps(ctx.config, ctx.plan),
    typeOf: (id) => {
      const s = ctx.index.sensorById.get(id);
      return s && (SENSOR_TYPES as readonly string[]).includes(s.type) ? s.type : null;
    },
  };
}

function commonPart(id: string, look: SensorLookups) {
  return {
    hidden: look.hidden.has(id), pinned: look.pinned.has(id), usedBy: look.usedBy.get(id) ?? [],
    usedByLogical: look.use.logical.get(id) ?? [], usedByProbes: look.use.probes.get(id) ?? [],
  };
}

function logicalSensorView(ctx: ViewContext, id: string, look: SensorLookups, results: Map<string, LogicalResult>): SensorView {
  const def = ctx.plan.defs.get(id) as JsonObject;
  const part = logicalViewPart(id, ctx.plan, results, ctx.values, look.typeOf);
  const name = typeof def.name === 'string' && def.name ? def.name : ctx.logicalName(id);
  return { id, hwId: 'logical', type: part.type, name, lhmName: textOf(`pb.lg.op.${part.logical.op}`), value: part.value, health: part.health, ...commonPart(id, look), logical: part.logical };
}

/** A hardware sensor's health at its reading `value`: lost with the link, stale, past its channels' emergency temperature, or ok. */
function hardwareHealth(ctx: ViewContext, s: SnapshotSensor, value: number | null, critical: Map<string, number>): HealthWord {
  if (ctx.engine.link === 'offline') return 'lost';
  const seen = ctx.lastSeen(s.id);
  if (seen === null || (ctx.telemetryTs || ctx.now) - seen > ctx.engine.staleMs) return 'stale';
  const crit = s.type === 'Temperature' && value !== null ? (critical.get(s.id) ?? null) : null;
  return crit !== null && value !== null && value >= crit ? 'crit' : 'ok';
}

function hardwareSensorView(ctx: ViewContext, s: SnapshotSensor, look: SensorLookups): SensorView {
  const value = valueOf(ctx.values, s.id);
  return {
    id: s.id, hwId: s.hwId, type: s.type, name: ctx.ui.sensorLabels[s.id]?.trim() || s.name, lhmName: s.name, value,
    health: hardwareHealth(ctx, s, value, look.critical),
    ...commonPart(s.id, look),
  };
}

const isSensorType = (type: string): boolean => (SENSOR_TYPES as readonly string[]).includes(type);

/**
 * Every sensor's view: the logical sensors, then the hardware's in listing order. `before` may
 * hold the views built from the same hardware index and settings at an earlier telemetry frame:
 * a hardware sensor's view then takes everything but its reading and health from there.
 */
export function sensorViews(ctx: ViewContext, headers: HeaderView[], before?: readonly SensorView[]): SensorView[] {
  void headers;
  const out: SensorView[] = [];
  let look: SensorLookups | null = null;
  const lookups = () => (look ??= sensorLookups(ctx));
  if (ctx.plan.defs.size > 0) {
    const results = ctx.logicalResults();
    for (const id of ctx.plan.defs.keys()) out.push(logicalSensorView(ctx, id, lookups(), results));
  }
  const critical = before ? criticalTemps(ctx.config, ctx.plan) : lookups().critical;
  let k = out.length;
  for (const hw of ctx.index.hardware) {
    for (const s of hw.sensors) {
      if (!isSensorType(s.type)) continue;
      const was = before?.[k++];
      if (was?.id === s.id && was.hwId === s.hwId) {
        const value = valueOf(ctx.values, s.id);
        out.push({ ...was, value, health: hardwareHealth(ctx, s, value, critical) });
      } else out.push(hardwareSensorView(ctx, s, lookups()));
    }
  }
  return out;
}

/** The view of one sensor, as `sensorViews` would give it, without building the others. */
export function sensorViewOf(ctx: ViewContext, id: string): SensorView | null {
  if (ctx.plan.defs.has(id)) return logicalSensorView(ctx, id, sensorLookups(ctx), ctx.logicalResults());
  const s = ctx.index.sensorById.get(id);
  if (!s || !isSensorType(s.type)) return null;
  return hardwareSensorView(ctx, s, sensorLookups(ctx));
}

export interface HardwareViewEntry {
  id: string; kind: string; family: HardwareFamily; name: string; health: HealthWord;
  channels: string[]; temps: string[]; fans: string[]; others: string[];
}

export function hardwareViews(ctx: ViewContext, headers: HeaderView[]): HardwareViewEntry[] {
  const link = ctx.engine.link;
  const out: HardwareViewEntry[] = ctx.index.hardware.map((hw) => {
    const channels = hw.sensors.filter((s) => s.type === 'Control' && s.controllable).map((s) => s.id);
    let health: HealthWord = 'ok';
    if (link === 'offline') health = 'lost';
    else if (link === 'connecting') health = 'reconnecting';
    else if (ctx.engine.pawnio === 'missing' && channels.length > 0) health = 'degraded';
    return {
      id: hw.id, kind: hw.kind, family: familyOfKind(hw.kind), name: hw.name, health, channels,
      temps: hw.sensors.filter((s) => s.type === 'Temperature').map((s) => s.id),
      fans: hw.sensors.filter((s) => s.type === 'Fan').map((s) => s.id),
      others: hw.sensors.filter((s) => !['Temperature', 'Fan', 'Control'].includes(s.type)).map((s) => s.id),
    };
  });
  const missing = new Map<string, HeaderView[]>();
  for (const h of headers) {
    if (ctx.index.hardwareById.has(h.hwId)) continue;
    const list = missing.get(h.hwId) ?? [];
    list.push(h);
    missing.set(h.hwId, list);
  }
  for (const [id, hs] of missing) {
    out.push({
      id, kind: '', family: familyOfId(id), name: id, health: worstHealth(hs.map((h) => h.health), 'lost'),
      channels: hs.map((h) => h.id), temps: [], fans: [], others: [],
    });
  }
  return out;
}
