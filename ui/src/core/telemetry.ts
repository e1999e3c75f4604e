// The telemetry poller: the latest sensor values four times a second and a 15-minute history
// per sensor in one fixed ring of sample times.

import { isObject } from '../base/json';
import { Listeners, PollGate } from './listeners';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

export interface TelemetryFrame { ts: number; values: Record<string, unknown> }

const RING_FIRST_SIZE = 64;

/**
 * Every sensor's recent samples in one ring of sample times that all series share: a series holds
 * only its values, NaN where a sample time had no number for it. The oldest time is overwritten
 * once `capacity` are held. The storage starts small and doubles as samples come, so a machine
 * with thousands of sensors does not reserve every sensor's full span at start-up.
 */
export class HistoryRing {
  times: Float64Array;
  private readonly series = new Map<string, Float32Array>();
  private pos = 0;
  private n = 0;

  constructor(readonly capacity: number) {
    this.times = new Float64Array(Math.min(capacity, RING_FIRST_SIZE));
  }

  /** How many sample times are held. */
  get count(): number {
    return this.n;
  }

  /** The storage one series takes, in values. */
  slotsOf(id: string): number {
    return this.series.get(id)?.length ?? 0;
  }

  /** Adds a sample time with each series' value at it; ids whose value is not a finite number get none. */
  push(t: number, values: Record<string, unknown>): void {
    // Until the ring first fills, the samples sit at 0..n-1 in order, so growing keeps them in place.
    if (this.n === this.times.length && this.n < this.capacity) {
      const size = Math.min(this.capacity, this.n * 2);
      const times = new Float64Array(size);
      times.set(this.times);
      this.times = times;
      for (const [id, old] of this.series) {
        const grown = new Float32Array(size).fill(Number.NaN);
        grown.set(old);
        this.series.set(id, grown);
      }
    }
    const slot = this.pos;
    this.times[slot] = t;
    for (const column of this.series.values()) column[slot] = Number.NaN;
    for (const id in values) {
      const v = values[id];
      if (typeof v !== 'number' || !Number.isFinite(v)) continue;
      let column = this.series.get(id);
      if (!column) {
        column = new Float32Array(this.times.length).fill(Number.NaN);
        this.series.set(id, column);
      }
      column[slot] = v;
    }
    this.pos = (this.pos + 1) % this.capacity;
    if (this.n < this.capacity) this.n++;
  }

  /** Copies of one series' samples at or after `from`, oldest first. */
  since(id: string, from: number): { t: number[]; v: number[] } {
    const t: number[] = [];
    const v: number[] = [];
    const column = this.series.get(id);
    if (!column) return { t, v };
    const start = (this.pos - this.n + this.capacity) % this.capacity;
    for (let i = 0; i < this.n; i++) {
      const k = (start + i) % this.capacity;
      const time = this.times[k] as number;
      const value = column[k] as number;
      if (time < from || Number.isNaN(value)) continue;
      t.push(time);
      v.push(value);
    }
    return { t, v };
  }
}

export interface TelemetryPollerOptions {
  poll: () => Promise<TelemetryFrame>;
  intervalMs?: number;
  historyStepMs?: number;
  historySpanMs?: number;
  timers?: Timers;
  augment?: ((values: Record<string, unknown>) => void) | null;
}

const STUCK_POLL_MS = 2000;

export class TelemetryPoller {
  private readonly poll: () => Promise<TelemetryFrame>;
  private readonly intervalMs: number;
  private readonly stepMs: number;
  readonly capacity: number;
  private readonly timers: Timers;
  private augment: ((values: Record<string, unknown>) => void) | null;
  private latestFrame: TelemetryFrame | null = null;
  private lastSampleTs = Number.NEGATIVE_INFINITY;
  private readonly table: HistoryRing;
  private readonly listeners = new Listeners<TelemetryFrame>('[telemetry] listener');
  private readonly gate = new PollGate(STUCK_POLL_MS);
  private timer: TimerHandle | null = null;

  constructor(opts: TelemetryPollerOptions) {
    this.poll = opts.poll;
    this.intervalMs = opts.intervalMs ?? 250;
    this.stepMs = opts.historyStepMs ?? 500;
    this.capacity = Math.max(2, Math.ceil((opts.historySpanMs ?? 900_000) / this.stepMs) + 1);
    this.table = new HistoryRing(this.capacity);
    this.timers = opts.timers ?? systemTimers;
    this.augment = opts.augment ?? null;
  }

  start(): void {
    if (this.timer !== null) return;
    void this.pollOnce();
    this.timer = this.timers.setInterval(() => { void this.pollOnce(); }, this.intervalMs);
  }

  stop(): void {
    this.timers.clearInterval(this.timer);
    this.timer = null;
    this.gate.invalidate();
  }

  running(): boolean {
    return this.timer !== null;
  }

  latest(): TelemetryFrame | null {
    return this.latestFrame;
  }

  history(sensorId: string, windowMs: number): { t: number[]; v: number[] } {
    if (!this.latestFrame) return { t: [], v: [] };
    return this.table.since(sensorId, this.latestFrame.ts - windowMs);
  }

  onFrame(listener: (f: TelemetryFrame) => void): () => void {
    return this.listeners.add(listener);
  }

  setAugment(fn: ((values: Record<string, unknown>) => void) | null): void {
    this.augment = fn;
  }

  pollOnce(force = false): Promise<void> {
    return this.gate.run(this.timers.now(), force, () => this.poll(), (frame) => this.ingest(frame));
  }

  ingest(frame: unknown): void {
    if (!isObject(frame) || typeof frame.ts !== 'number' || !Number.isFinite(frame.ts) || !isObject(frame.values)) return;
    if (this.latestFrame && frame.ts < this.latestFrame.ts) return;
    const f: TelemetryFrame = { ts: frame.ts, values: frame.values };
    if (this.augment) {
      try {
        this.augment(f.values);
      } catch (err) {
        console.error('[telemetry] augment failed:', err);
      }
    }
    this.latestFrame = f;
    if (f.ts - this.lastSampleTs >= 0.9 * this.stepMs) {
      this.lastSampleTs = f.ts;
      this.table.push(f.ts, f.values);
    }
    this.listeners.emit(f);
  }
}
