// The bridge's record normalisers: any value in, a complete record of the interface's own out.

import { normalizeHeaderSentinel, normalizeInjections, normalizeSentinelRuntime, normalizeSentinelSummary, type HeaderSentinel, type Injection, type SentinelRuntime, type SentinelSummary } from '../control/model/sentinel_records';
import { normalizeChannelSmart, normalizeSmartRuntime, normalizeSmartSummary, type SmartRuntime, type SmartSummary } from '../smart/model/smart_runtime_records';
import { normalizeTuneRuntime } from '../tune/model/tune_records';
import { isObject, type JsonObject } from '../base/json';
import {
  atLeast0, count, distinctTexts, guarded, num, numOrNull, objects, obj, text, textOrNull, texts, trueOnly, word,
} from '../base/rules';
import { APP_VERSION } from './version';

export interface Fight { control: string; commandedPct: number; actualPct: number; sinceMs: number; suspects: string[] }
export interface Conflictor { name: string; class: 'superio' | 'vendorHub' | 'rgbOnly' }

export interface HealthSnapshot {
  health: 'connected' | 'degraded' | 'offline';
  loopAgeMs: number | null;
  failsafe: { reason: string; reverted: string[]; atMs: number } | null;
  service: 'running' | 'installed' | 'none' | 'unknown';
  elevated: boolean;
  pawnIoInstalled: boolean | null;
  controllableCount: number;
  gatedChannels: string[];
  controlsOwned: string[];
  fights: Fight[];
  conflictorsInfo: Conflictor[];
  versions: { app: string; engine: string | null; lhm: string | null; pawnio: string | null };
  manual: Record<string, number>;
  released: boolean;
  emergency: boolean;
  conflictors: string[];
  staleMs?: number;
  sentinel: SentinelSummary;
  smart: SmartSummary;
  /**
   * While no engine is linked, what the program's own start of the engine came to: its process runs
   * and does not answer yet, there is no engine program beside Kestrova, or it would not start.
   */
  engineStart: 'starting' | 'missing' | 'failed' | null;
}

export function normalizeHealthSnapshot(v: unknown): HealthSnapshot {
  const o = obj(v);
  const fs = isObject(o.failsafe) && typeof o.failsafe.reason === 'string' ? o.failsafe : null;
  const ver = obj(o.versions);
  const manual: Record<string, number> = {};
  if (isObject(o.manual)) {
    for (const [k, x] of Object.entries(o.manual)) if (typeof x === 'number' && Number.isFinite(x)) manual[k] = x;
  }
  const snap: HealthSnapshot = {
    health: word(o.health, ['connected', 'degraded', 'offline'] as const, 'offline'),
    loopAgeMs: numOrNull(o.loopAgeMs),
    failsafe: fs ? { reason: fs.reason as string, reverted: texts(fs.reverted), atMs: num(fs.atMs, 0) } : null,
    service: word(o.service, ['running', 'installed', 'none', 'unknown'] as const, 'unknown'),
    elevated: trueOnly(o.elevated),
    pawnIoInstalled: typeof o.pawnIoInstalled === 'boolean' ? o.pawnIoInstalled : null,
    controllableCount: count(o.controllableCount),
    gatedChannels: texts(o.gatedChannels),
    controlsOwned: texts(o.controlsOwned),
    fights: objects(o.fights).filter((f) => typeof f.control === 'string').map((f) => ({
      control: f.control as string, commandedPct: num(f.commandedPct, 0), actualPct: num(f.actualPct, 0),
      sinceMs: num(f.sinceMs, 0), suspects: texts(f.suspects),
    })),
    conflictorsInfo: objects(o.conflictorsInfo).filter((c) => typeof c.name === 'string').map((c) => ({
      name: c.name as string, class: word(c.class, ['superio', 'vendorHub', 'rgbOnly'] as const, 'superio'),
    })),
    versions: {
      app: textOrNull(ver.app) ?? APP_VERSION,
      engine: textOrNull(ver.engine), lhm: textOrNull(ver.lhm), pawnio: textOrNull(ver.pawnio),
    },
    manual,
    released: trueOnly(o.released),
    emergency: trueOnly(o.emergency),
    conflictors: texts(o.conflictors),
    sentinel: normalizeSentinelSummary(o.sentinel),
    smart: normalizeSmartSummary(o.smart),
    engineStart: o.engineStart === 'starting' || o.engineStart === 'missing' || o.engineStart === 'failed' ? o.engineStart : null,
  };
  if (typeof o.staleMs === 'number' && Number.isFinite(o.staleMs)) snap.staleMs = o.staleMs;
  return snap;
}

export interface RuntimeChannel extends HeaderSentinel {
  level: string; mode: string; outPct: number | null; curvePct: number | null; targetPct: number | null; tmixC: number | null;
  sources: number; freshSources: number; spinup: boolean; running: boolean;
  [smart: string]: unknown;
}

const numberOrNullOrMissing = (v: unknown): boolean => v === undefined || v === null || (typeof v === 'number' && Number.isFinite(v));

function normalizeRuntimeChannel(v: JsonObject): RuntimeChannel | null {
  if (typeof v.level !== 'string' || typeof v.mode !== 'string') return null;
  if (![v.outPct, v.curvePct, v.targetPct, v.tmixC].every(numberOrNullOrMissing)) return null;
  return {
    level: v.level, mode: v.mode,
    outPct: numOrNull(v.outPct), curvePct: numOrNull(v.curvePct), targetPct: numOrNull(v.targetPct), tmixC: numOrNull(v.tmixC),
    sources: count(v.sources), freshSources: count(v.freshSources),
    spinup: trueOnly(v.spinup), running: trueOnly(v.running),
    ...normalizeHeaderSentinel(v),
    ...normalizeChannelSmart(v),
  };
}

export interface LoopStats {
  windowS: number; ticks: number; halUpdates: number; tickHz: number;
  periodP50Ms: number; periodP99Ms: number; periodMaxMs: number; durationP99Ms: number;
}

export interface BootRuntime { enabled: boolean; state: string; reason: string | null; writtenAtMs: number | null; appliedAtMs: number | null }
export interface CrashRecovery { atMs: number; revertedStateless: number; orphaned: string[] }

export interface EngineRuntime {
  ts: number;
  channels: Record<string, RuntimeChannel>;
  loopStats: LoopStats | null;
  sentinel: SentinelRuntime | null;
  smart: SmartRuntime | null;
  tune: JsonObject | null;
  boot?: BootRuntime | null;
  crashRecovery?: CrashRecovery | null;
}

export const EMPTY_ENGINE_RUNTIME: Readonly<EngineRuntime> = Object.freeze({
  ts: 0, channels: {}, loopStats: null, sentinel: null, smart: null, tune: null,
});

export const emptyEngineRuntime = (): EngineRuntime => ({ ts: 0, channels: {}, loopStats: null, sentinel: null, smart: null, tune: null });

export function normalizeBootRuntime(v: unknown): BootRuntime | null {
  if (!isObject(v)) return null;
  return {
    enabled: trueOnly(v.enabled), state: text(v.state, 'off'), reason: textOrNull(v.reason),
    writtenAtMs: numOrNull(v.writtenAtMs), appliedAtMs: numOrNull(v.appliedAtMs),
  };
}

export function normalizeCrashRecovery(v: unknown): CrashRecovery | null {
  if (!isObject(v)) return null;
  return { atMs: atLeast0(v.atMs), revertedStateless: count(v.revertedStateless), orphaned: texts(v.orphaned) };
}

export function normalizeEngineRuntime(v: unknown): EngineRuntime {
  const o = obj(v);
  const channels: Record<string, RuntimeChannel> = {};
  if (isObject(o.channels)) {
    for (const [k, c] of Object.entries(o.channels)) {
      if (!k || !isObject(c)) continue;
      const ch = normalizeRuntimeChannel(c);
      if (ch) channels[k] = ch;
    }
  }
  const ls = isObject(o.loopStats) ? o.loopStats : null;
  const rt: EngineRuntime = {
    ts: atLeast0(o.ts),
    channels,
    loopStats: ls ? {
      windowS: num(ls.windowS, 0), ticks: num(ls.ticks, 0), halUpdates: num(ls.halUpdates, 0), tickHz: num(ls.tickHz, 0),
      periodP50Ms: num(ls.periodP50Ms, 0), periodP99Ms: num(ls.periodP99Ms, 0), periodMaxMs: num(ls.periodMaxMs, 0),
      durationP99Ms: num(ls.durationP99Ms, 0),
    } : null,
    sentinel: guarded(() => normalizeSentinelRuntime(o.sentinel)),
    smart: guarded(() => normalizeSmartRuntime(o.smart)),
    tune: guarded(() => normalizeTuneRuntime(o.tune)),
  };
  if ('boot' in o) rt.boot = normalizeBootRuntime(o.boot);
  if ('crashRecovery' in o) rt.crashRecovery = normalizeCrashRecovery(o.crashRecovery);
  return rt;
}

export interface HealthFinding { code: string; severity: 'ok' | 'info' | 'warn' | 'bad'; args: JsonObject }
export interface HealthReport {
  atMs: number; since: number | null; n: number; findings: HealthFinding[];
  series: { gRef: (number | null)[]; rDw: (number | null)[]; rGRef: (number | null)[]; pump: (number | null)[]; fans: Record<string, (number | null)[]> };
}

const seriesList = (v: unknown): (number | null)[] => (Array.isArray(v) ? v.map(numOrNull) : []);

export function normalizeHealthReport(v: unknown): HealthReport {
  const o = obj(v);
  const s = obj(o.series);
  const findings = objects(o.findings)
    .filter((f) => textOrNull(f.code) !== null)
    .map((f) => ({
      code: f.code as string,
      severity: word(f.severity, ['ok', 'info', 'warn', 'bad'] as const, 'info'),
      args: isObject(f.args) ? { ...f.args } : {},
    }));
  const fans: Record<string, (number | null)[]> = {};
  if (isObject(s.fans)) for (const [k, x] of Object.entries(s.fans)) if (k) fans[k] = seriesList(x);
  return {
    atMs: atLeast0(o.atMs),
    since: numOrNull(o.since),
    n: count(o.n),
    findings: findings.length > 0 ? findings : [{ code: 'noData', severity: 'info', args: {} }],
    series: { gRef: seriesList(s.gRef), rDw: seriesList(s.rDw), rGRef: seriesList(s.rGRef), pump: seriesList(s.pump), fans },
  };
}

export { normalizeInjections, type Injection };

export interface CalibrationResult {
  startDuty: number; minDuty: number; stopDuty: number; rpmCurve: { dutyPct: number; rpm: number }[];
  controllable: boolean; drivesFan: boolean;
}

export function normalizeCalibration(v: unknown): CalibrationResult {
  const o = obj(v);
  const rpmCurve = objects(o.rpmCurve).map((p) => ({ dutyPct: num(p.dutyPct, 0), rpm: num(p.rpm, 0) }));
  return {
    startDuty: num(o.startDuty, 0), minDuty: num(o.minDuty, 0), stopDuty: num(o.stopDuty, 0), rpmCurve,
    controllable: o.controllable !== false,
    drivesFan: typeof o.drivesFan === 'boolean' ? o.drivesFan : rpmCurve.some((p) => p.rpm > 0),
  };
}

// Interface settings ------------------------------------------------------------------------------

export const TRAY_GLYPHS = ['cpu', 'gpu', 'vrm', 'chipset', 'drive', 'water', 'temp'] as const;

export interface TraySensor {
  sensorId: string; label: string; render: 'number' | 'numberTag' | 'glyph';
  glyph: (typeof TRAY_GLYPHS)[number]; baseColor: string; warn: number; hot: number; crit: number;
}

export interface UiSettings {
  uiLang: 'en' | 'fr';
  defaultView: '2d' | '3d';
  rememberView: boolean;
  lastView: '2d' | '3d';
  launchAtStartup: boolean;
  launchMinimized: boolean;
  tray: { main: { mode: 'appIcon' | 'number' | 'numberTag' | 'glyph'; sensor: TraySensor }; extras: TraySensor[] };
  curvePresets: JsonObject[];
  hiddenSensors: string[];
  pinnedSensors: string[];
  channelLabels: Record<string, string>;
  sensorLabels: Record<string, string>;
  conflictNotesDismissed: string[];
  lastWorkspace: 'cooling' | 'control' | 'sensors' | 'smart';
  stageView: { cooling: '3d'; control: '3d' | 'graph'; sensors: '3d' | 'graph'; smart: '3d' | 'graph' };
}

export function normalizeTraySensor(v: unknown): TraySensor {
  const o = obj(v);
  return {
    sensorId: text(o.sensorId, ''),
    label: text(o.label, ''),
    render: word(o.render, ['glyph', 'numberTag', 'number'] as const, 'number'),
    glyph: word(o.glyph, TRAY_GLYPHS, 'temp'),
    baseColor: typeof o.baseColor === 'string' && /^#[0-9a-fA-F]{6}$/.test(o.baseColor) ? o.baseColor : '#22D3EE',
    warn: num(o.warn, 60),
    hot: num(o.hot, 75),
    crit: num(o.crit, 85),
  };
}

export const defaultTraySensor = (): TraySensor => normalizeTraySensor(null);

function labelMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === 'string' && x.trim() !== '') out[k] = x;
  return out;
}

export function normalizeUiSettings(v: unknown): UiSettings {
  const o = obj(v);
  const tray = obj(o.tray);
  const main = obj(tray.main);
  const sv = obj(o.stageView);
  return {
    uiLang: o.uiLang === 'fr' ? 'fr' : 'en',
    defaultView: word(o.defaultView, ['2d', '3d'] as const, '3d'),
    rememberView: typeof o.rememberView === 'boolean' ? o.rememberView : true,
    lastView: word(o.lastView, ['2d', '3d'] as const, '3d'),
    launchAtStartup: trueOnly(o.launchAtStartup),
    launchMinimized: trueOnly(o.launchMinimized),
    tray: {
      main: { mode: word(main.mode, ['number', 'numberTag', 'glyph', 'appIcon'] as const, 'appIcon'), sensor: normalizeTraySensor(main.sensor) },
      extras: Array.isArray(tray.extras) ? tray.extras.slice(0, 4).map(normalizeTraySensor) : [],
    },
    curvePresets: objects(o.curvePresets).filter((p) =>
      typeof p.name === 'string' && p.name.trim() !== '' && isObject(p.curve) && Array.isArray(p.curve.points)),
    hiddenSensors: distinctTexts(o.hiddenSensors),
    pinnedSensors: distinctTexts(o.pinnedSensors),
    channelLabels: labelMap(o.channelLabels),
    sensorLabels: labelMap(o.sensorLabels),
    conflictNotesDismissed: distinctTexts(o.conflictNotesDismissed),
    lastWorkspace: word(o.lastWorkspace, ['control', 'sensors', 'smart', 'cooling'] as const, 'cooling'),
    stageView: {
      cooling: '3d',
      control: word(sv.control, ['3d', 'graph'] as const, 'graph'),
      sensors: word(sv.sensors, ['3d', 'graph'] as const, 'graph'),
      smart: word(sv.smart, ['3d', 'graph'] as const, '3d'),
    },
  };
}

/** A fresh copy of the default interface settings. */
export const defaultUiSettings = (): UiSettings => normalizeUiSettings(null);
export const DEFAULT_UI_SETTINGS: Readonly<UiSettings> = Object.freeze(defaultUiSettings());
