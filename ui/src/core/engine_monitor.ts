// The interface's model of the engine: follows `engine-health`, polls the snapshot every 3 s while
// the window shows, and keeps a grace period during which a missing engine reads as connecting.

import { normalizeSentinelSummary, type SentinelSummary } from '../control/model/sentinel_records';
import { normalizeSmartSummary, type SmartSummary } from '../smart/model/smart_runtime_records';
import { deepCopy, jsonText } from '../base/json';
import { Listeners } from './listeners';
import type { Conflictor, Fight, HealthSnapshot } from './normalize';
import { normalizeHealthSnapshot } from './normalize';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

export const ENGINE_GRACE_MS = 6000;
export const ENGINE_POLL_MS = 3000;
const GRACE_TIMER_SLACK_MS = 50;

export type LinkWord = 'connected' | 'connecting' | 'degraded' | 'offline';
export type ServiceWord = 'running' | 'installed' | 'none' | 'unknown';

export interface EngineView {
  link: LinkWord;
  reason: string | null;
  loopAgeMs: number | null;
  service: ServiceWord;
  elevated: boolean;
  pawnio: 'ok' | 'missing' | 'unknown';
  versions: { app: string; engine: string | null; lhm: string | null; pawnio: string | null };
  ownedChannels: string[];
  gatedChannels: string[];
  fights: Fight[];
  conflictors: Conflictor[];
  manual: Record<string, number>;
  master: 'auto' | 'released' | 'emergency';
  controllableCount: number;
  staleMs: number;
  sentinel: SentinelSummary;
  smart: SmartSummary;
}

export interface EngineHints {
  released: boolean;
  emergency: boolean;
  manual: Record<string, number>;
  owned: string[];
}

export interface EngineSource {
  getEngineHealthSnap(): Promise<HealthSnapshot>;
  onEngineHealthSnap(h: (s: HealthSnapshot) => void): () => void;
}

export const UNREACHABLE_REASON = 'Engine unreachable';
/** Why the engine is offline when the program could not start its engine program (see the health texts). */
export const ENGINE_MISSING_REASON = 'engineMissing';
export const ENGINE_FAILED_REASON = 'engineFailed';

export class EngineMonitor {
  private latest: HealthSnapshot | null = null;
  private service: ServiceWord = 'unknown';
  private hints: EngineHints = { released: false, emergency: false, manual: {}, owned: [] };
  private graceUntil: number;
  private seq = 0;
  private wasConnected = false;
  private started = false;
  private pollTimer: TimerHandle | null = null;
  private graceTimer: TimerHandle | null = null;
  private unsubscribe: (() => void) | null = null;
  private view: EngineView;
  private key = '';
  private readonly listeners = new Listeners<EngineView>('[engine] listener');

  constructor(
    private readonly source: EngineSource,
    private readonly appVersion: string | (() => string),
    private readonly configuredStaleMs: () => number,
    private readonly timers: Timers = systemTimers,
  ) {
    this.graceUntil = timers.now() + ENGINE_GRACE_MS;
    this.view = this.compute();
    this.key = EngineMonitor.changeKey(this.view);
  }

  snap(): EngineView {
    return this.view;
  }

  onChange(listener: (v: EngineView) => void): () => void {
    return this.listeners.add(listener);
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    this.unsubscribe = this.source.onEngineHealthSnap((s) => {
      this.seq++;
      this.ingest(s);
    });
    this.armGrace();
    this.setPolling(true);
  }

  setPolling(on: boolean): void {
    if (!on) {
      this.timers.clearInterval(this.pollTimer);
      this.pollTimer = null;
      return;
    }
    if (!this.started || this.pollTimer !== null) return;
    void this.refresh();
    this.pollTimer = this.timers.setInterval(() => { void this.refresh(); }, ENGINE_POLL_MS);
  }

  stop(): void {
    this.setPolling(false);
    this.timers.clearTimeout(this.graceTimer);
    this.graceTimer = null;
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.started = false;
  }

  async refresh(): Promise<void> {
    try {
      const seq = this.seq;
      let snap: HealthSnapshot | null = null;
      try {
        snap = await this.source.getEngineHealthSnap();
      } catch {
        snap = null;
      }
      if (seq !== this.seq) {
        // An event arrived while the poll was in flight: it is newer than the poll's answer.
        this.recompute();
        return;
      }
      this.ingest(snap ?? normalizeHealthSnapshot({ health: 'offline', service: this.service }));
    } catch (err) {
      console.error('[engine] refresh failed:', err);
    }
  }

  setHints(part: Partial<EngineHints>): void {
    const merged = { ...this.hints, ...part };
    if (jsonText(merged) === jsonText(this.hints)) return;
    this.hints = deepCopy(merged);
    this.recompute();
  }

  private ingest(s: HealthSnapshot): void {
    if (typeof s.service === 'string') {
      this.service = (['running', 'installed', 'none'] as const).includes(s.service as 'none') ? s.service : 'unknown';
    }
    this.latest = s;
    const connected = s.health === 'connected' || s.health === 'degraded';
    if (this.wasConnected && !connected) {
      this.graceUntil = this.timers.now() + ENGINE_GRACE_MS;
      this.armGrace();
    }
    this.wasConnected = connected;
    this.recompute();
  }

  private armGrace(): void {
    this.timers.clearTimeout(this.graceTimer);
    const wait = Math.max(0, this.graceUntil - this.timers.now()) + GRACE_TIMER_SLACK_MS;
    this.graceTimer = this.timers.setTimeout(() => {
      this.graceTimer = null;
      this.recompute();
    }, wait);
  }

  private linkFor(health: string | null): LinkWord {
    if (health === 'connected' || health === 'degraded') return health;
    return this.service !== 'none' && this.timers.now() < this.graceUntil ? 'connecting' : 'offline';
  }

  private compute(): EngineView {
    const app = typeof this.appVersion === 'function' ? this.appVersion() : this.appVersion;
    const s = this.latest;
    const staleFallback = this.configuredStaleMs();
    if (!s) {
      return {
        link: this.linkFor(null), reason: null, loopAgeMs: null, service: this.service, elevated: false, pawnio: 'unknown',
        versions: { app, engine: null, lhm: null, pawnio: null }, ownedChannels: [], gatedChannels: [], fights: [],
        conflictors: [], manual: {}, master: this.hints.released ? 'released' : 'auto', controllableCount: 0,
        staleMs: staleFallback, sentinel: normalizeSentinelSummary(null), smart: normalizeSmartSummary(null),
      };
    }
    // An engine the program has just started is on its way, however long it takes to answer.
    const link = s.health === 'offline' && s.engineStart === 'starting' ? 'connecting' : this.linkFor(s.health);
    const away = link === 'offline' || link === 'connecting';
    const offlineReason = s.engineStart === 'missing' ? ENGINE_MISSING_REASON : s.engineStart === 'failed' ? ENGINE_FAILED_REASON : UNREACHABLE_REASON;
    let reason: string | null = s.failsafe?.reason ?? (link === 'offline' ? offlineReason : null);
    if (link === 'connected') reason = null;
    let master: EngineView['master'];
    if (away) master = this.hints.released ? 'released' : 'auto';
    else master = s.emergency ? 'emergency' : s.released ? 'released' : 'auto';

    let sentinel = normalizeSentinelSummary(null);
    let smart = normalizeSmartSummary(null);
    if (!away) {
      sentinel = deepCopy(s.sentinel);
      smart = deepCopy(s.smart);
      if (link === 'degraded') {
        if (sentinel.guard) sentinel.guard.actuated = false;
        sentinel.floors = [];
        if (sentinel.guard?.active) sentinel.state = 'alert';
        else if (sentinel.state === 'floor') sentinel.state = 'watch';
        if (smart.available && ['trial', 'active', 'warmup', 'paused'].includes(smart.state)) {
          smart.state = 'paused';
          smart.pausedBy = 'failsafe';
        }
      }
    }
    return {
      link,
      reason,
      loopAgeMs: s.loopAgeMs,
      service: this.service,
      elevated: s.elevated,
      pawnio: away || s.pawnIoInstalled === null ? 'unknown' : s.pawnIoInstalled ? 'ok' : 'missing',
      versions: { app: s.versions.app || app, engine: s.versions.engine, lhm: s.versions.lhm, pawnio: s.versions.pawnio },
      ownedChannels: [...s.controlsOwned],
      gatedChannels: [...s.gatedChannels],
      fights: deepCopy(s.fights),
      conflictors: deepCopy(s.conflictorsInfo),
      manual: { ...s.manual },
      master,
      controllableCount: Math.max(0, Math.floor(s.controllableCount)),
      staleMs: typeof s.staleMs === 'number' && s.staleMs > 0 ? s.staleMs : staleFallback,
      sentinel,
      smart,
    };
  }

  private static changeKey(v: EngineView): string {
    return jsonText(v.loopAgeMs === null ? v : { ...v, loopAgeMs: 0 });
  }

  private recompute(): void {
    this.view = this.compute();
    const key = EngineMonitor.changeKey(this.view);
    if (key === this.key) return;
    this.key = key;
    this.listeners.emit(this.view);
  }
}
