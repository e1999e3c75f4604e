// The shared health vocabulary: health words and their order, modes, link words, reasons, the
// header rule, sensor types with their units, hardware families, and the texts built from them.

import { countText, currentLanguage, labelText, textOf } from '../kit/i18n';
import { NNBSP, NO_VALUE, numberText } from '../kit/format';
import type { EngineView, LinkWord } from './engine_monitor';
import { errorMessage, isObject } from '../base/json';
import { setDisabled } from '../kit/dom';

export const HEALTH_WORDS = ['ok', 'idle', 'stale', 'reconnecting', 'degraded', 'lost', 'crit'] as const;
export type HealthWord = (typeof HEALTH_WORDS)[number];

export const healthSeverity = (h: HealthWord): number => HEALTH_WORDS.indexOf(h);

export function worstHealth(words: readonly HealthWord[], fallback: HealthWord = 'idle'): HealthWord {
  let worst: HealthWord | null = null;
  for (const w of words) if (worst === null || healthSeverity(w) > healthSeverity(worst)) worst = w;
  return worst ?? fallback;
}

export type Mode = 'auto' | 'manual' | 'bios' | 'released' | 'failsafe' | 'identify' | 'calibrating' | 'tune' | 'tuneHold';

export const STALL_MS = 5000;

/**
 * Whether a driven header is stalling: its duty and its fan's speed are known, the duty is above the
 * channel's minimum start and the fan reads 0 or less.
 */
export function isStalling(dutyPct: unknown, rpm: unknown, minStartPct: number): boolean {
  return typeof dutyPct === 'number' && Number.isFinite(dutyPct) && typeof rpm === 'number' && Number.isFinite(rpm)
    && dutyPct > minStartPct && rpm <= 0;
}

/** The plural text: `{n}` filled, `(s)` resolved by the current language. */
export const pluralText = (template: string, n: unknown): string => countText(template, n);

export function percentText(v: number): string {
  const n = numberText(Math.round(v), 0, currentLanguage());
  return currentLanguage() === 'fr' ? `${n}${NNBSP}%` : `${n}%`;
}

export function degreeText(v: number): string {
  return `${numberText(Math.round(v), 0, currentLanguage())}${NNBSP}°C`;
}

// Sensor types -------------------------------------------------------------------------------------

export const SENSOR_TYPES = ['Temperature', 'Fan', 'Power', 'Load', 'Clock', 'Flow'] as const;
export type SensorType = (typeof SENSOR_TYPES)[number];

const TYPE_INFO: Record<SensorType, { unit: string; icon: string; group: string }> = {
  Temperature: { unit: '°C', icon: 'thermo', group: 'ol.typeTemps' },
  Fan: { unit: 'RPM', icon: 'fan', group: 'ol.typeFans' },
  Power: { unit: 'W', icon: 'boost', group: 'ol.typePower' },
  Load: { unit: '%', icon: 'graph', group: 'ol.typeLoad' },
  Clock: { unit: 'MHz', icon: 'chip', group: 'ol.typeClock' },
  Flow: { unit: 'L/h', icon: 'drop', group: 'ol.typeFlow' },
};

const typeOf = (type: string): SensorType => ((SENSOR_TYPES as readonly string[]).includes(type) ? type as SensorType : 'Temperature');

export function sensorValueText(type: string, value: unknown, digits = 0): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  const t = typeOf(type);
  const lang = currentLanguage();
  const n = numberText(value, digits, lang);
  return t === 'Load' && lang === 'en' ? `${n}%` : `${n}${NNBSP}${TYPE_INFO[t].unit}`;
}

export const sensorTypeLabel = (type: string): string => textOf(TYPE_INFO[typeOf(type)].group);
export const sensorTypeIcon = (type: string): string => TYPE_INFO[typeOf(type)].icon;

// Texts of words -----------------------------------------------------------------------------------

const REASON_WORDS = ['stale', 'disconnect', 'shutdown', 'schemaVersion', 'crashRecovery', 'engineMissing', 'engineFailed'] as const;

export function failsafeReasonText(reason: string): string {
  if ((REASON_WORDS as readonly string[]).includes(reason)) return textOf(`hl.reason.${reason}`);
  if (reason === 'Engine unreachable') return textOf('hl.reason.unreachable');
  const m = /^([A-Za-z]+):\s*(.*)$/s.exec(reason);
  if (m && (REASON_WORDS as readonly string[]).includes(m[1] ?? '')) return labelText(textOf(`hl.reason.${m[1]}`), m[2] ?? '');
  return reason;
}

export function healthText(word: HealthWord, reason?: string | null): string {
  const base = textOf(`hl.${word}`);
  return reason ? `${base}\n${reason}` : base;
}

export function modeText(mode: Mode, pct?: number | null): string {
  if (mode === 'tune' || mode === 'tuneHold') return textOf(`tn.mode.${mode}`);
  const text = textOf(`hl.mode.${mode}`);
  if (mode !== 'manual') return text;
  return text.replace('{n}', typeof pct === 'number' && Number.isFinite(pct) ? percentText(pct) : '').trim();
}

/** A header's health chip: the health word, or its manual duty when that is what degrades it. */
export function headerHealthLabel(h: { health: string; mode: Mode; manualPct: number | null }): string {
  if (h.mode === 'manual' && h.health === 'degraded') return modeText('manual', h.manualPct);
  const t = textOf(`hl.${h.health}`);
  return t === `hl.${h.health}` ? h.health : t;
}

const LINK_HEALTH: Record<LinkWord, { health: HealthWord; dot: string }> = {
  connected: { health: 'ok', dot: 'ok' },
  connecting: { health: 'reconnecting', dot: 'sync' },
  degraded: { health: 'degraded', dot: 'warn' },
  offline: { health: 'lost', dot: 'lost' },
};

export const engineHealthWord = (engine: { link: LinkWord }): { health: HealthWord; dot: string } => LINK_HEALTH[engine.link];
export const engineLinkText = (engine: { link: LinkWord }): string => textOf(`hl.engine.${engine.link}`);

/**
 * Why a control that needs the engine cannot act yet: null once the engine is connected. While it
 * connects the control says that it waits for it, otherwise that it needs it.
 */
export const engineWaitText = (engine: { link: LinkWord }): string | null =>
  engine.link === 'connected' ? null : textOf(engine.link === 'connecting' ? 'sh.ctl.waitEngine' : 'sh.ctl.needEngine');

/**
 * Keeps a control that needs the engine disabled while the engine is not connected (or while
 * `busy` says why not), with the reason as its tooltip; while the engine connects, the control
 * shows that it waits instead of lying inert.
 */
export function waitForEngine(b: HTMLButtonElement, engine: { link: LinkWord }, title: string, busy: string | null = null): void {
  const why = engineWaitText(engine) ?? busy;
  setDisabled(b, why !== null);
  const tip = why ?? title;
  if (b.getAttribute('title') !== tip) b.setAttribute('title', tip);
  b.classList.toggle('waits', engine.link === 'connecting');
}

/** The master switch's refusal of an action, or null when the switch is on Auto. */
export function masterRefusal(action: 'manual' | 'calibrate', master: EngineView['master']): string | null {
  if (master === 'auto') return null;
  return textOf(`app.${action}.${master === 'released' ? 'released' : 'boost'}`);
}

/** The program's refusal because the fans are on the BIOS. */
export function isReleasedRefusal(err: unknown): boolean {
  const m = errorMessage(err);
  return /^released(?![A-Za-z])/.test(m) || m.includes('engine.released');
}

// The header rule ----------------------------------------------------------------------------------

export interface HeaderState {
  id: string;
  engine: EngineView;
  owned: boolean;
  present: boolean;
  lastValueMs: number | null;
  now: number;
  staleMs: number;
  identifying: boolean;
  calibrating: boolean;
  dutyPct: number | null;
  stalledForMs: number;
  tempC: number | null;
  emergencyC: number | null;
  /** The Sentinel's fault word; null when it reports none, undefined when the Sentinel is absent. */
  engineFault?: string | null;
}

export interface HeaderHealth { health: HealthWord; mode: Mode; reason: string | null }

function sentinelFaultText(fault: string): string {
  return ['stall', 'fanDegraded', 'pumpFault'].includes(fault) ? textOf(`sn.hl.${fault}`) : fault;
}

export function headerHealth(h: HeaderState): HeaderHealth {
  const link = h.engine.link;
  let mode: Mode;
  if (h.calibrating) mode = 'calibrating';
  else if (h.identifying) mode = 'identify';
  else if (h.owned) {
    if (link === 'degraded' || link === 'offline') mode = 'failsafe';
    else if (h.engine.master === 'released') mode = 'released';
    else if (h.id in h.engine.manual) mode = 'manual';
    else mode = 'auto';
  } else mode = 'bios';

  const r = (health: HealthWord, reason: string | null): HeaderHealth => ({ health, mode, reason });
  if (!h.present) return r('lost', textOf('hl.reason.missing'));
  if (h.tempC !== null && h.emergencyC !== null && h.tempC >= h.emergencyC) {
    return r('crit', textOf('hl.reason.crit').replace('{n}', degreeText(h.tempC)));
  }
  if (h.calibrating) return r('reconnecting', textOf('hl.reason.calibrating'));
  if (h.identifying) return r('reconnecting', textOf('hl.reason.identify'));
  if (link === 'connecting') return r('reconnecting', textOf('hl.reason.connecting'));
  if (h.owned) {
    if (link === 'degraded') return r('degraded', textOf('hl.reason.failsafe'));
    if (link === 'offline') return r('degraded', textOf('hl.reason.offline'));
    if (h.engine.gatedChannels.includes(h.id)) return r('degraded', textOf('hl.reason.schemaVersion'));
    const fight = h.engine.fights.find((f) => f.control === h.id);
    if (fight) {
      return fight.suspects.length > 0
        ? r('degraded', textOf('hl.reason.fight').replace('{apps}', fight.suspects.join(', ')))
        : r('degraded', textOf('hl.reason.fightUnknown'));
    }
    const manual = h.engine.manual[h.id];
    if (manual !== undefined) return r('degraded', textOf('hl.reason.manual').replace('{n}', percentText(manual)));
    if (typeof h.engineFault === 'string') return r('degraded', sentinelFaultText(h.engineFault));
    if (h.engineFault === undefined && h.stalledForMs >= STALL_MS && h.dutyPct !== null) {
      return r('degraded', textOf('hl.reason.stalled').replace('{n}', percentText(h.dutyPct)));
    }
  }
  if (h.engine.pawnio === 'missing') return r('degraded', textOf('hl.reason.driverMissing'));
  if (h.lastValueMs === null || h.now - h.lastValueMs > h.staleMs) {
    return r('stale', textOf('hl.reason.noTelemetry').replace('{n}', String(Math.round(h.staleMs / 1000))));
  }
  if (h.owned) return h.engine.master === 'released' ? r('idle', textOf('hl.reason.released')) : r('ok', null);
  return r('idle', textOf('hl.reason.notOwned'));
}

export function sensorHealth(lastValueMs: number | null, now: number, value: number | null, critC: number | null, staleMs = 5000): HealthWord {
  if (lastValueMs === null || now - lastValueMs > staleMs) return 'stale';
  if (value !== null && critC !== null && value >= critC) return 'crit';
  return 'ok';
}

// Hardware families and tachometers ------------------------------------------------------------------

export const HARDWARE_FAMILIES = ['cpu', 'gpu', 'board', 'cooler', 'storage', 'memory', 'other'] as const;
export type HardwareFamily = (typeof HARDWARE_FAMILIES)[number];

export function familyOfKind(kind: string): HardwareFamily {
  const k = kind.toLowerCase();
  if (['motherboard', 'superio', 'embeddedcontroller'].includes(k)) return 'board';
  if (k === 'cpu') return 'cpu';
  if (k.startsWith('gpu')) return 'gpu';
  if (k === 'cooler' || k === 'storage' || k === 'memory') return k;
  return 'other';
}

export function familyOfId(id: string): HardwareFamily {
  const lower = id.toLowerCase();
  if (lower.startsWith('/gpu')) return 'gpu';
  const first = lower.split('/')[1] ?? '';
  if (['lpc', 'mainboard', 'motherboard', 'ec'].includes(first)) return 'board';
  if (['amdcpu', 'intelcpu', 'cpu'].includes(first)) return 'cpu';
  if (['nvme', 'hdd', 'ssd', 'storage'].includes(first)) return 'storage';
  if (['ram', 'memory'].includes(first)) return 'memory';
  return 'other';
}

const SENSOR_KINDS = new Set(['control', 'fan', 'temperature', 'load', 'power', 'clock', 'voltage', 'level', 'factor', 'data',
  'smalldata', 'throughput', 'current', 'frequency', 'energy', 'noise', 'flow', 'humidity', 'timespan']);

export function parentPath(id: string): string | null {
  const parts = id.split('/');
  if (parts.length < 3) return null;
  if (!SENSOR_KINDS.has((parts[parts.length - 2] ?? '').toLowerCase())) return null;
  return parts.slice(0, -2).join('/');
}

const lastNumber = (id: string): number => {
  const n = Number(id.slice(id.lastIndexOf('/') + 1));
  return Number.isFinite(n) ? n : 0;
};

interface HardwareEntry { sensors?: unknown }

/** The fan and control sensor ids under one parent, in the snapshot's order. */
interface ParentSensors { fans: string[]; controls: string[]; sorted?: { fans: string[]; controls: string[] } }

/** The fans and controls of a sensor snapshot's hardware list, by parent path; built once per snapshot. */
export type SensorsByParent = Map<string, ParentSensors>;

export function sensorsByParent(hardware: readonly unknown[]): SensorsByParent {
  const byParent: SensorsByParent = new Map();
  for (const hw of hardware) {
    const sensors = isObject(hw) ? (hw as HardwareEntry).sensors : null;
    if (!Array.isArray(sensors)) continue;
    for (const s of sensors) {
      if (!isObject(s) || typeof s.id !== 'string' || (s.type !== 'Fan' && s.type !== 'Control')) continue;
      const parent = parentPath(s.id);
      if (parent === null) continue;
      let entry = byParent.get(parent);
      if (!entry) byParent.set(parent, entry = { fans: [], controls: [] });
      (s.type === 'Fan' ? entry.fans : entry.controls).push(s.id);
    }
  }
  return byParent;
}

/** The tachometer sensor id of a control, from the sensor snapshot's hardware list. */
export function tachometerOf(controlId: string, hardware: readonly unknown[]): string | null {
  return tachometerIn(controlId, sensorsByParent(hardware));
}

/** The same, from the snapshot indexed by parent (`sensorsByParent`). */
export function tachometerIn(controlId: string, byParent: SensorsByParent): string | null {
  const parent = parentPath(controlId);
  if (parent === null) return null;
  const entry = byParent.get(parent);
  const fans = entry?.fans ?? [];
  const m = /\/control\/(\d+)$/i.exec(controlId);
  if (m) {
    const sibling = `${controlId.slice(0, controlId.length - m[0].length)}/fan/${m[1]}`.toLowerCase();
    const hit = fans.find((f) => f.toLowerCase() === sibling);
    if (hit) return hit;
  }
  if (!entry || fans.length === 0) return null;
  const byNumber = (a: string, b: string) => lastNumber(a) - lastNumber(b);
  entry.sorted ??= { fans: [...fans].sort(byNumber), controls: [...entry.controls].sort(byNumber) };
  const sorted = entry.sorted;
  if (sorted.fans.length === sorted.controls.length) {
    const i = sorted.controls.indexOf(controlId);
    return i >= 0 ? (sorted.fans[i] ?? null) : null;
  }
  return sorted.fans.length === 1 ? (sorted.fans[0] ?? null) : null;
}
