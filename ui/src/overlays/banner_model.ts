// What the health banner lists: every current problem as a ranked item, and the thermal emergency
// record it is built from. Reads plain facts gathered from AppHost, so node tests can script any
// state; the texts come from the text tables.

import { countText, fillTemplate, formatTemp, textOf } from '../kit/i18n';

export type BannerKind = 'guard' | 'thermal' | 'pump' | 'failsafe' | 'crash' | 'driver' | 'stall' | 'fight' | 'sensor' | 'schema' | 'smartFault' | 'smartTooNew';
export type BannerFix = 'show' | 'sentinel' | 'boost' | 'engine' | 'details' | 'rescan' | 'installDriver' | 'installService' | 'smartReset' | 'smartOpen';
export type BannerTone = 'crit' | 'bad' | 'warn' | 'acc';

export interface BannerEntry {
  rank: number;
  kind: BannerKind;
  id: string;
  title: string;
  sub: string;
  tone: BannerTone;
  icon: string;
  fix: BannerFix | null;
  fix2: BannerFix | null;
  dismissible: boolean;
}

export const BANNER_RANK: Readonly<Record<BannerKind, number>> = Object.freeze({
  guard: 65, thermal: 60, pump: 58, failsafe: 50, crash: 45, driver: 40, stall: 35, fight: 30, sensor: 25, schema: 20, smartFault: 15, smartTooNew: 12,
});

const FIXED: ReadonlySet<BannerKind> = new Set(['guard', 'thermal', 'pump', 'failsafe']);

export interface ThermalEmergency { channel: string; sensor: string; temp: number; threshold: number; driven: boolean; pct: number }

export interface EmergencyChannel { id: string; enabled: boolean; sources: readonly string[]; tempC: number | null; pwmPct: number }

export interface ThermalFacts {
  channels: readonly EmergencyChannel[];
  /** A source's value: a logical sensor from the plan, else the telemetry value; null when unknown. */
  sourceValue(sourceId: string): number | null;
  sensorName(sourceId: string): string;
  link: string;
  master: string;
  owned: readonly string[];
  gated: readonly string[];
}

/** The header furthest past its emergency temperature, or null when none is at or past it. */
export function thermalEmergency(f: ThermalFacts): ThermalEmergency | null {
  let best: ThermalEmergency | null = null;
  let bestOver = -1;
  for (const ch of f.channels) {
    if (!ch.enabled || typeof ch.tempC !== 'number' || !Number.isFinite(ch.tempC)) continue;
    for (const src of ch.sources) {
      const v = f.sourceValue(src);
      if (typeof v !== 'number' || !Number.isFinite(v)) continue;
      const over = v - ch.tempC;
      if (over < 0 || over <= bestOver) continue;
      bestOver = over;
      const driven = f.link === 'connected' && f.master !== 'released' && f.owned.includes(ch.id) && !f.gated.includes(ch.id);
      best = { channel: ch.id, sensor: f.sensorName(src) || src, temp: v, threshold: ch.tempC, driven, pct: ch.pwmPct };
    }
  }
  return best;
}

export interface SentinelEntry { kind: 'guard' | 'pump' | 'stall' | 'sensor'; id: string; title: string; sub: string; actuated: boolean }

export interface BannerFacts {
  sentinel: readonly SentinelEntry[];
  thermal: ThermalEmergency | null;
  link: 'connected' | 'connecting' | 'degraded' | 'offline' | string;
  reasonText: string | null;
  /** Why the program could not start its engine program: not beside it, or refused by the system. */
  engineStart?: 'missing' | 'failed' | null;
  service: string;
  /** Whether the engine can be installed as a service here at all. */
  serviceAvailable: boolean;
  elevated: boolean;
  pawnio: string;
  controllableCount: number;
  fights: readonly { control: string; suspects: readonly string[] }[];
  crash: { atMs: number; orphaned: readonly string[] } | null;
  enabledChannels: readonly string[];
  released: boolean;
  schemaVersion: number;
  gated: readonly string[];
  smartState: string;
  smartFaultReason: string | null;
  workspace: string;
  channelName(id: string): string;
}

const degrees = (v: number): string => formatTemp(Math.round(v), 0);

function entry(kind: BannerKind, id: string, title: string, sub: string, tone: BannerTone, icon: string, fix: BannerFix | null, fix2: BannerFix | null = null): BannerEntry {
  return { rank: BANNER_RANK[kind], kind, id, title, sub, tone, icon, fix, fix2, dismissible: !FIXED.has(kind) };
}

/** Every current problem, most important first (equal ranks keep their collection order). */
export function bannerItems(f: BannerFacts): BannerEntry[] {
  const out: BannerEntry[] = [];
  for (const s of f.sentinel) {
    const acted = s.actuated && f.link !== 'degraded';
    if (s.kind === 'guard') out.push(entry('guard', s.id, s.title, s.sub, 'crit', 'shield', acted ? 'sentinel' : 'boost', acted ? null : 'sentinel'));
    else if (s.kind === 'pump') out.push(entry('pump', s.id, s.title, s.sub, 'crit', 'pump', 'show'));
    else if (s.kind === 'stall') out.push(entry('stall', s.id, s.title, s.sub, 'warn', 'fan', 'show'));
    else out.push(entry('sensor', s.id, s.title, s.sub, 'warn', 'sensor', 'sentinel'));
  }
  const th = f.thermal;
  if (th) {
    const title = fillTemplate(textOf('banner.thermalTitle'), { 0: th.sensor, 1: degrees(th.temp) });
    const sub = !th.driven ? fillTemplate(textOf('banner.thermalDetailBios'), { 0: degrees(th.threshold) })
      : th.pct >= 100 ? fillTemplate(textOf('banner.thermalDetail'), { 0: degrees(th.threshold) })
        : fillTemplate(textOf('ov.b.thermalDriven'), { t: degrees(th.threshold), pct: Math.round(th.pct) });
    out.push(entry('thermal', th.channel, title, sub, 'crit', 'thermo', 'show'));
  }
  if (f.link === 'degraded') {
    const detail = textOf('banner.failsafeDetail');
    const sub = f.reasonText ? `${detail} ${fillTemplate(textOf('banner.failsafeReason'), { 0: f.reasonText })}` : detail;
    out.push(entry('failsafe', 'engine', textOf('banner.failsafeTitle'), sub, 'bad', 'shield', 'engine'));
  }
  if (f.crash && f.crash.orphaned.length > 0) {
    const held = f.released ? f.crash.orphaned.length : f.crash.orphaned.filter((id) => !f.enabledChannels.includes(id)).length;
    const restart = textOf('hl.crash.restart');
    const sub = held > 0 ? `${countText(textOf('hl.crash.held'), held)} ${restart}` : restart;
    out.push(entry('crash', `crash:${f.crash.atMs}`, textOf('hl.crash.title'), sub, 'bad', 'shield', null));
  }
  const serviceWanted = f.serviceAvailable && (f.service === 'none' || (f.link === 'connected' && !f.elevated));
  if (f.link === 'connecting') {
    // Start-up (or a reconnect): say what the page waits for, so that no control seems dead.
    out.push(entry('driver', 'connecting', textOf('ov.b.connectingTitle'), textOf('ov.b.connectingSub'), 'acc', 'refresh', null));
  } else if (f.link === 'offline' && f.engineStart) {
    // The program could not start its engine program: say that and what to do, not that it is offline.
    const sub = textOf(f.engineStart === 'missing' ? 'ov.b.engineMissingSub' : 'ov.b.engineFailedSub');
    out.push(entry('driver', 'notStarted', textOf('ov.b.engineNotStarted'), sub, 'warn', 'warn', 'engine'));
  } else if (f.link === 'offline') {
    out.push(entry('driver', 'offline', textOf('ov.b.offlineTitle'), textOf('driver.offline'), 'warn', 'warn', serviceWanted ? 'installService' : 'engine'));
  } else if (f.link === 'connected' && f.pawnio === 'missing') {
    out.push(entry('driver', 'pawnio', textOf('driver.title'), textOf('driver.detail'), 'warn', 'warn', 'installDriver', serviceWanted ? 'installService' : null));
  } else if (f.link === 'connected' && f.controllableCount === 0) {
    out.push(entry('driver', 'nofans', textOf('ov.b.noFansTitle'), textOf('driver.noFans'), 'warn', 'warn', serviceWanted ? 'installService' : 'rescan'));
  }
  if (f.link === 'connected') {
    for (const fight of f.fights) {
      const apps = fight.suspects.length > 0 ? fight.suspects.join(', ') : textOf('ov.b.unknownApp');
      out.push(entry('fight', fight.control, fillTemplate(textOf('ov.b.fightTitle'), { channel: f.channelName(fight.control) }), fillTemplate(textOf('ov.b.fightSub'), { apps }), 'warn', 'warn', 'details'));
    }
  }
  if (f.schemaVersion > 1) out.push(entry('schema', 'config', textOf('banner.schemaTitle'), textOf('banner.schemaDetail'), 'warn', 'warn', null));
  else if (f.gated.length > 0) {
    out.push(entry('schema', 'gated', countText(textOf('ov.b.gatedTitle'), f.gated.length),
      fillTemplate(textOf('ov.b.gatedSub'), { names: f.gated.map((id) => f.channelName(id)).join(', ') }), 'warn', 'warn', null));
  }
  if (f.smartState === 'fallback') out.push(entry('smartFault', f.smartFaultReason || 'fault', textOf('ov.b.smartFault'), '', 'warn', 'wand', 'smartReset'));
  else if (f.smartState === 'tooNew') out.push(entry('smartTooNew', 'smart', textOf('sm.b.tooNew'), '', 'acc', 'info', f.workspace === 'smart' ? null : 'smartOpen'));
  // Array.prototype.sort is stable, so equal ranks keep their collection order.
  return out.sort((a, b) => b.rank - a.rank);
}

/** The signature the banner's dismissal is remembered by: kind:id of every item. */
export const bannerSignature = (items: readonly BannerEntry[]): string => items.map((i) => `${i.kind}:${i.id}`).join(',');
