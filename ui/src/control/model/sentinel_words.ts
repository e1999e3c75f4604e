// The Sentinel's words: roles, qualities and fault reasons, value formats, the status-bar row, the
// banner items and the one-line state. Reads only the normalised summary and runtime; sends nothing.

import { countText, currentLanguage, fillTemplate, formatPct, formatSpeed, formatTemp, textOf, type Lang } from '../../kit/i18n';
import { NO_VALUE, numberText } from '../../kit/format';
import {
  isProtectedRole, PROTECTED_ROLES, ROLE_DISPLAY_ORDER, ROLE_LIMITS, SENTINEL_ROLES,
  type SentinelRole, type SentinelRuntime, type SentinelSummary,
} from './sentinel_records';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRole = (r: string): r is SentinelRole => (SENTINEL_ROLES as readonly string[]).includes(r);

export function roleWord(role: string, title = false): string {
  if (isRole(role)) return textOf(`sn.${title ? 'kt' : 'k'}.${role}`);
  if (!title && (role === 'pump' || role === 'sensors')) return textOf(`sn.k.${role}`);
  return role;
}

const QUALITIES = ['good', 'suspect', 'bad', 'missing', 'unbound'];
const QUALITY_DOT: Record<string, string> = { good: 'ok', suspect: 'warn', bad: 'crit', missing: 'lost', unbound: 'idle' };
const REASONS = ['stale', 'frozen', 'range', 'sentinelValue', 'rate', 'spike', 'stuck', 'cross', 'low', 'missing', 'recovering'];
const FAULTS = ['stall', 'fanDegraded', 'pumpFault'];

export function qualityWord(q: string | null | undefined): string {
  if (!q) return NO_VALUE;
  return QUALITIES.includes(q) ? textOf(`sn.q.${q}`) : q;
}

export const qualityDot = (q: string | null | undefined): string => QUALITY_DOT[q ?? ''] ?? 'idle';

export function reasonWord(r: string | null | undefined): string | null {
  if (!r) return null;
  return REASONS.includes(r) ? textOf(`sn.r.${r}`) : r;
}

export function faultWord(kind: string): string {
  return FAULTS.includes(kind) ? textOf(`sn.card.fault.${kind}`) : kind;
}

export function roleValueText(role: string, v: unknown): string {
  if (!finite(v)) return NO_VALUE;
  if (role === 'cpuPower' || role === 'gpuPower') return `${numberText(v, 0, currentLanguage())} W`;
  return formatTemp(v, 0);
}

export function durationText(ms: number): string {
  const s = Math.max(0, Math.round((finite(ms) ? ms : 0) / 1000));
  if (s < 120) return `${s} s`;
  const m = Math.round(s / 60);
  if (m < 120) return `${m} min`;
  return `${Math.round(m / 60)} h`;
}

export function clockText(ms: number | null | undefined, lang: Lang = currentLanguage()): string {
  if (!finite(ms) || ms <= 0) return NO_VALUE;
  try {
    return new Date(ms).toLocaleTimeString(lang === 'fr' ? 'fr-FR' : 'en-GB', { hour: '2-digit', minute: '2-digit' });
  } catch {
    return NO_VALUE;
  }
}

type Trigger = SentinelRuntime['guard']['triggers'][number];

/** The trigger a guard holds on: the summary's kind first, else the runtime's first trigger. */
export function activeTrigger(summary: SentinelSummary, runtime: SentinelRuntime | null): Trigger | null {
  const triggers = runtime?.guard.triggers ?? [];
  const kind = summary.guard?.kind || triggers[0]?.kind || '';
  const hit = triggers.find((t) => t.kind === kind) ?? triggers[0];
  if (hit) return hit;
  if (summary.guard) return { kind, sensorId: summary.guard.sensorId, value: null, onC: null, offC: null };
  return null;
}

export function triggerValueText(trigger: Trigger | null, runtime: SentinelRuntime | null): string {
  if (!trigger || trigger.kind === 'pump') return '';
  if (trigger.kind === 'sensors') {
    const n = runtime ? runtime.badCount : trigger.value;
    return finite(n) ? String(n) : '';
  }
  return trigger.value === null ? '' : roleValueText(trigger.kind, trigger.value);
}

/** Fills `{k}` and `{v}`, then tidies the blanks an empty value leaves. */
export function statusText(template: string, values: Record<string, unknown>): string {
  return fillTemplate(template, values).replace(/ +\)/g, ')').replace(/ {2,}/g, ' ').trim();
}

export interface SentinelStatusRow { dot: string; text: string; cls: '' | 'x' | 'w' }

export function sentinelStatusRow(summary: SentinelSummary, runtime: SentinelRuntime | null, headerName: (id: string) => string): SentinelStatusRow {
  const g = summary.guard;
  if (g?.active) {
    const t = activeTrigger(summary, runtime);
    const values = { k: roleWord(t?.kind ?? g.kind), v: triggerValueText(t, runtime) };
    return { dot: 'crit', text: statusText(textOf(g.actuated ? 'sn.sb.guard' : 'sn.sb.alert'), values), cls: 'x' };
  }
  if (summary.faults.some((f) => f.kind === 'pumpFault')) return { dot: 'crit', text: textOf('sn.sb.pump'), cls: 'x' };
  if (summary.floors.length > 0) return { dot: 'warn', text: countText(textOf('sn.sb.floor'), summary.floors.length), cls: 'w' };
  const stall = summary.faults.find((f) => f.kind === 'stall');
  if (stall) return { dot: 'warn', text: fillTemplate(textOf('sn.sb.stall'), { name: headerName(stall.channelId) }), cls: 'w' };
  if (summary.bad.length > 0) return { dot: 'warn', text: fillTemplate(textOf('sn.sb.sensor'), { k: roleWord(summary.bad[0] as string) }), cls: 'w' };
  if (summary.enabled) return { dot: 'ok', text: textOf('sn.sb.watch'), cls: '' };
  return { dot: 'idle', text: textOf('sn.sb.off'), cls: '' };
}

/** A speed text: with a known expected speed the key itself, else its variant without `{exp}`. */
export function tachText(key: string, f: { rpm?: number | null; exp?: number | null; pct?: number | null }): string {
  const values = { rpm: formatSpeed(f.rpm ?? null), exp: formatSpeed(f.exp ?? null), pct: formatPct(finite(f.pct) ? Math.round(f.pct) : null) };
  return fillTemplate(textOf(finite(f.exp) ? key : `${key}0`), values);
}

export interface BannerItem { kind: 'guard' | 'pump' | 'stall' | 'sensor'; id: string; title: string; sub: string; actuated: boolean; channelId: string | null }

export interface BannerNames { header(id: string): string; sensor(id: string): string }

const badRoles = (runtime: SentinelRuntime | null): string[] =>
  PROTECTED_ROLES.filter((r) => {
    const q = runtime?.sensors[r]?.quality;
    return q === 'bad' || q === 'missing';
  });

export function sentinelBanners(summary: SentinelSummary, runtime: SentinelRuntime | null, names: BannerNames, drives: boolean): BannerItem[] {
  if (!summary.available) return [];
  const out: BannerItem[] = [];
  const g = summary.guard;
  if (g?.active) {
    const actuated = g.actuated && drives;
    const t = activeTrigger(summary, runtime);
    const kind = t?.kind ?? g.kind;
    let title: string;
    let sub: string;
    if (kind === 'pump') {
      const f = runtime?.faults.find((x) => x.kind === 'pumpFault');
      title = textOf('sn.b.guardPumpT');
      sub = tachText('sn.b.guardPumpD', { rpm: f?.rpm, exp: f?.expectedRpm });
    } else if (kind === 'sensors') {
      const roles = summary.bad.length > 0 ? summary.bad : badRoles(runtime);
      const n = runtime && runtime.badCount > 0 ? runtime.badCount : roles.length;
      title = countText(textOf('sn.b.guardSensorsT'), n);
      sub = fillTemplate(textOf('sn.b.guardSensorsD'), { list: roles.map((r) => roleWord(r)).join(', ') || NO_VALUE });
    } else {
      const off = t?.offC ?? (isProtectedRole(kind) ? ROLE_LIMITS[kind].guardOff : null);
      title = fillTemplate(textOf('sn.b.guardT'), { k: roleWord(kind), v: triggerValueText(t, runtime) || NO_VALUE });
      sub = fillTemplate(textOf('sn.b.guardD'), { k: roleWord(kind), off: formatTemp(off, 0) });
    }
    out.push({ kind: 'guard', id: kind || 'guard', title, sub: actuated ? sub : textOf('sn.b.alertD'), actuated, channelId: null });
  }
  for (const f of summary.faults) {
    const rf = runtime?.faults.find((x) => x.kind === f.kind && x.channelId === f.channelId);
    const name = names.header(f.channelId);
    const base = { id: f.channelId, channelId: f.channelId, actuated: true };
    if (f.kind === 'pumpFault') {
      out.push({ ...base, kind: 'pump', title: fillTemplate(textOf('sn.b.pumpT'), { name }), sub: tachText('sn.b.pumpD', { rpm: rf?.rpm, exp: rf?.expectedRpm }) });
    } else if (f.kind === 'stall') {
      out.push({ ...base, kind: 'stall', title: fillTemplate(textOf('sn.b.stallT'), { name }), sub: tachText('sn.b.stallD', { rpm: rf?.rpm, exp: rf?.expectedRpm, pct: rf?.dutyPct }) });
    } else if (f.kind === 'fanDegraded') {
      out.push({
        ...base, kind: 'stall', title: fillTemplate(textOf('sn.b.degradedT'), { name }),
        sub: fillTemplate(textOf('sn.b.degradedD'), { rpm: formatSpeed(rf?.rpm ?? null), exp: formatSpeed(rf?.expectedRpm ?? null) }),
      });
    }
  }
  const actuated = summary.enabled && drives;
  for (const role of summary.bad) {
    const rs = isRole(role) ? runtime?.sensors[role] : undefined;
    const id = typeof rs?.id === 'string' ? rs.id : null;
    const name = id ? names.sensor(id) : roleWord(role, true);
    const reason = reasonWord(typeof rs?.reason === 'string' ? rs.reason : null) ?? qualityWord(typeof rs?.quality === 'string' ? rs.quality : 'bad');
    out.push({
      kind: 'sensor', id: role, channelId: null, actuated,
      title: fillTemplate(textOf('sn.b.sensorT'), { k: roleWord(role) }),
      sub: fillTemplate(textOf(actuated ? 'sn.b.sensorD' : 'sn.b.sensorOffD'), { name, reason }),
    });
  }
  return out;
}

export function sentinelStateText(summary: SentinelSummary, runtime: SentinelRuntime | null): string {
  if (!summary.available) return textOf('sn.card.state.na');
  const g = summary.guard;
  if (g?.active && g.actuated) {
    const since = g.sinceMs > 0 ? g.sinceMs : runtime?.guard.sinceMs ?? 0;
    return fillTemplate(textOf('sn.card.state.guard'), { t: clockText(since) });
  }
  if (g?.active) return textOf('sn.card.state.alert');
  if (!summary.enabled) return textOf('sn.card.state.off');
  if (summary.floors.length > 0) return countText(textOf('sn.card.state.floor'), summary.floors.length);
  return textOf('sn.card.state.watch');
}

/** The roles whose runtime sensor is the id, in display order. */
export function rolesBoundTo(runtime: SentinelRuntime | null, sensorId: string): SentinelRole[] {
  if (!runtime) return [];
  return ROLE_DISPLAY_ORDER.filter((r) => runtime.sensors[r]?.id === sensorId);
}

export function sentinelDot(summary: SentinelSummary): string {
  if (!summary.available) return 'idle';
  if (summary.guard?.active || summary.faults.some((f) => f.kind === 'pumpFault')) return 'crit';
  if (summary.floors.length > 0 || summary.faults.length > 0 || summary.bad.length > 0) return 'warn';
  return summary.enabled ? 'ok' : 'idle';
}
