// The telemetry poller: the latest sensor values four times a second and a 15-minute history
// per sensor in fixed rings.

import { isObject } from '../base/json';
import { Listeners, PollGate } from './listeners';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

export interface TelemetryFrame { ts: number; values: Record<string, unknown> }

const RING_FIRST_SIZE = 64;

/**
 * One sensor's recent samples, oldest overwritten once `capacity` are held. The storage starts small
 * and doubles as samples come, so a machine with thousands of sensors does not reserve every
 * sensor's full span at start-up.
 */
export class HistoryRing {
  times: Float64Array;
  values: Float32Array;
  private pos = 0;
  private n = 0;

  constructor(readonly capacity: number) {
    const first = Math.min(capacity, RING_FIRST_SIZE);
    this.times = new Float64Array(first);
    this.values = new Float32Array(first);
  }

  get count(): number {
    return this.n;
  }

  push(t: number, v: number): void {
    // Until the ring first fills, the samples sit at 0..n-1 in order, so growing keeps them in place.
    if (this.n === this.times.length && this.n < this.capacity) {
      const size = Math.min(this.capacity, this.n * 2);
      const times = new Float64Array(size);
      const values = new Float32Array(size);
      times.set(this.times);
      values.set(this.values);
      this.times = times;
      this.values = values;
    }
    this.times[this.pos] = t;
    this.values[this.pos] = v;
    this.pos = (this.pos + 1) % this.capacity;
    if (this.n < this.capacity) this.n++;
  }

  /** Copies of the samples at or after `from`, oldest first. */
  since(from: number): { t: number[]; v: number[] } {
    const t: number[] = [];
    const v: number[] = [];
    const start = (this.pos - this.n + this.capacity) % this.capacity;
    for (let i = 0; i < this.n; i++) {
      const k = (start + i) % this.capacity;
      const time = this.times[k] as number;
      if (time < from) continue;
      t.push(time);
      v.push(this.values[k] as number);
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
  private readonly rings = new Map<string, HistoryRing>();
  private readonly listeners = new Listeners<TelemetryFrame>('[telemetry] listener');
  private readonly gate = new PollGate(STUCK_POLL_MS);
  private timer: TimerHandle | null = null;

  constructor(opts: TelemetryPollerOptions) {
    this.poll = opts.poll;
    this.intervalMs = opts.intervalMs ?? 250;
    this.stepMs = opts.historyStepMs ?? 500;
    this.capacity = Math.max(2, Math.ceil((opts.historySpanMs ?? 900_000) / this.stepMs) + 1);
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
    const ring = this.rings.get(sensorId);
    if (!ring || !this.latestFrame) return { t: [], v: [] };
    return ring.since(this.latestFrame.ts - windowMs);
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
      for (const [id, v] of Object.entries(f.values)) {
        if (typeof v !== 'number' || !Number.isFinite(v)) continue;
        let ring = this.rings.get(id);
        if (!ring) {
          ring = new HistoryRing(this.capacity);
          this.rings.set(id, ring);
        }
        ring.push(f.ts, v);
      }
    }
    this.listeners.emit(f);
  }
}
