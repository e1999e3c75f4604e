// The render loop: a frame rate chosen per frame from what the frame routine reports.

import type { MotionSetting } from '../kit/easing';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

export interface FrameAnswer {
  visible: boolean;
  quiet: boolean;
  scene: 'static' | 'anim' | 'busy';
  easing: boolean;
  sinceInputMs: number;
  motion?: MotionSetting;
}

export interface FrameClock extends Timers {
  requestFrame(fn: (t: number) => void): void;
}

export function browserFrameClock(timers: Timers = systemTimers): FrameClock {
  return { ...timers, requestFrame: (fn) => { requestAnimationFrame(fn); } };
}

const MOTION_MS: Record<MotionSetting, number> = { 60: 1000 / 60, 30: 1000 / 30, 15: 1000 / 15, off: 1000 / 15 };
export const IDLE_FRAME_MS = 250;
const NO_INPUT_LIMIT_MS = 30_000;

/** The interval until the next frame, or null to stop. */
export function nextFrameInterval(a: FrameAnswer): number | null {
  if (!a.visible) return null;
  if (a.quiet) return IDLE_FRAME_MS;
  if (a.scene === 'busy') return 1000 / 60;
  if (a.scene === 'anim' || a.easing) {
    const ms = a.motion ? MOTION_MS[a.motion] : 1000 / 30;
    return a.sinceInputMs > NO_INPUT_LIMIT_MS ? Math.max(ms, 1000 / 6) : ms;
  }
  return IDLE_FRAME_MS;
}

export class FrameScheduler {
  private running = false;
  private rafPending = false;
  private timer: TimerHandle | null = null;
  private lastRun = Number.NEGATIVE_INFINITY;
  private interval = IDLE_FRAME_MS;
  frames = 0;

  constructor(private readonly clock: FrameClock, private readonly routine: (now: number) => FrameAnswer) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.request();
  }

  stop(): void {
    this.running = false;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  isRunning(): boolean {
    return this.running;
  }

  kick(): void {
    if (!this.running) return;
    this.lastRun = Number.NEGATIVE_INFINITY;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.request();
  }

  request(): void {
    if (this.rafPending || !this.running) return;
    this.rafPending = true;
    this.clock.requestFrame(() => this.onFrame());
  }

  private onFrame(): void {
    this.rafPending = false;
    if (!this.running) return;
    const now = this.clock.now();
    if (now - this.lastRun >= this.interval - 2) {
      this.lastRun = now;
      this.frames++;
      let answer: FrameAnswer;
      try {
        answer = this.routine(now);
      } catch (err) {
        console.error('[frame] routine failed:', err);
        answer = { visible: true, quiet: false, scene: 'static', easing: false, sinceInputMs: 0 };
      }
      const next = nextFrameInterval(answer);
      if (next === null) {
        this.stop();
        return;
      }
      this.interval = next;
    }
    this.schedule();
  }

  private schedule(): void {
    const due = this.lastRun + this.interval - this.clock.now();
    if (due <= 6) {
      this.request();
      return;
    }
    if (this.timer !== null) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.request();
    }, due - 2);
  }
}
