// The Sentinel monitor: the engine runtime once a second and at once on Sentinel and smart events;
// change listeners hear of structure (bindings, episodes, faults, watches, injections, roles),
// sample listeners of every accepted record.

import { SENTINEL_ROLES } from '../control/model/sentinel_records';
import { Listeners, PollGate } from './listeners';
import type { EngineRuntime } from './normalize';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

const STUCK_POLL_MS = 3000;

export function sentinelStructureKey(rt: EngineRuntime): string {
  const s = rt.sentinel;
  if (!s) return 'none|';
  const bound = SENTINEL_ROLES.map((role) => {
    const e = s.sensors[role];
    return `${e && typeof e.id === 'string' ? e.id : ''}:${e ? e.auto !== false : true}`;
  });
  const hist = s.guard.history.slice(0, 5).map((h) => `${h.onMs}:${h.offMs > 0}:${h.actuated}`);
  const sentinelPart = JSON.stringify({
    lab: s.lab,
    bound,
    hist,
    faults: s.faults.map((f) => `${f.kind}:${f.channelId}`).sort(),
    pumps: s.pumps.map((p) => `${p.channelId}:${p.tachId ?? ''}:${p.watched}`).sort(),
    injected: s.injected.map((i) => `${i.sensorId}:${i.mode}`).sort(),
  });
  const channelPart = Object.entries(rt.channels)
    .map(([id, c]) => `${id}:${c.tachId ?? ''}:${c.servesAuto}:${c.serves.join('+')}`)
    .sort()
    .join(',');
  return `${sentinelPart}|${channelPart}`;
}

export interface SentinelMonitorOptions {
  poll: () => Promise<EngineRuntime>;
  trigger: (fire: () => void) => () => void;
  intervalMs?: number;
  timers?: Timers;
  structureKey?: (rt: EngineRuntime) => string;
}

export class SentinelMonitor {
  private latestRecord: EngineRuntime | null = null;
  private key: string | null = null;
  private readonly changeListeners = new Listeners<EngineRuntime>('[sentinel] listener');
  private readonly sampleListeners = new Listeners<EngineRuntime>('[sentinel] sample listener');
  private readonly gate = new PollGate(STUCK_POLL_MS);
  private timer: TimerHandle | null = null;
  private untrigger: (() => void) | null = null;
  private readonly timers: Timers;
  private readonly keyOf: (rt: EngineRuntime) => string;

  constructor(private readonly opts: SentinelMonitorOptions) {
    this.timers = opts.timers ?? systemTimers;
    this.keyOf = opts.structureKey ?? sentinelStructureKey;
  }

  start(): void {
    if (this.timer !== null) return;
    this.untrigger = this.opts.trigger(() => { void this.pollOnce(true); });
    void this.pollOnce(false);
    this.timer = this.timers.setInterval(() => { void this.pollOnce(false); }, this.opts.intervalMs ?? 1000);
  }

  stop(): void {
    this.timers.clearInterval(this.timer);
    this.timer = null;
    this.untrigger?.();
    this.untrigger = null;
    this.gate.invalidate();
  }

  running(): boolean { return this.timer !== null; }
  latest(): EngineRuntime | null { return this.latestRecord; }
  refresh(): Promise<void> { return this.pollOnce(true); }

  onChange(l: (rt: EngineRuntime) => void): () => void {
    return this.changeListeners.add(l);
  }

  onSample(l: (rt: EngineRuntime) => void): () => void {
    return this.sampleListeners.add(l);
  }

  private pollOnce(force: boolean): Promise<void> {
    return this.gate.run(this.timers.now(), force, () => this.opts.poll(), (rt) => this.ingest(rt));
  }

  ingest(rt: EngineRuntime): void {
    if (typeof rt.ts !== 'number' || !Number.isFinite(rt.ts)) return;
    if (rt.ts > 0 && this.latestRecord && rt.ts < this.latestRecord.ts) return;
    this.latestRecord = rt;
    this.sampleListeners.emit(rt);
    const key = this.keyOf(rt);
    if (key === this.key) return;
    this.key = key;
    this.changeListeners.emit(rt);
  }
}
