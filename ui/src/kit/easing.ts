// Eased live values: a critically damped spring (smooth time 0.35 s) so numbers glide, never
// overshoot and settle quickly; keyed easers for readings; the motion setting.

import { pageStorage, storageGet, storageSet, systemTimers, type KeyValueStore } from '../base/timers';
import type { Lang } from './format';
import { setReading } from './status';

export function springStep(value: number, vel: number, target: number, smoothTime: number, dt: number): [number, number] {
  if (!(dt > 0)) return [value, vel];
  const omega = 2 / Math.max(0.0001, smoothTime);
  const x = omega * dt;
  const k = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
  const change = value - target;
  const temp = (vel + omega * change) * dt;
  let newVel = (vel - omega * temp) * k;
  let newValue = target + (change + temp) * k;
  if ((target > value && newValue > target) || (target <= value && newValue <= target)) {
    newValue = target;
    newVel = 0;
  }
  return [newValue, newVel];
}

export class EasedValue {
  vel = 0;
  target: number;

  constructor(public value: number, public smoothTime = 0.35, public eps = 0.001) {
    this.target = value;
  }

  set(t: number): void {
    if (!Number.isFinite(t) || !Number.isFinite(this.value)) {
      this.value = t;
      this.target = t;
      this.vel = 0;
      return;
    }
    this.target = t;
  }

  snap(): void {
    this.value = this.target;
    this.vel = 0;
  }

  settled(): boolean {
    if (!Number.isFinite(this.target)) return true;
    if (this.value === this.target && this.vel === 0) return true;
    return Math.abs(this.target - this.value) < this.eps && Math.abs(this.vel) < 4 * this.eps;
  }

  step(dt: number): boolean {
    if (this.settled()) {
      // Object.is: a value with no number (NaN) is at its NaN target and has nothing to repaint.
      if (!Object.is(this.value, this.target)) {
        this.value = this.target;
        this.vel = 0;
        return true;
      }
      return false;
    }
    const before = this.value;
    [this.value, this.vel] = springStep(this.value, this.vel, this.target, this.smoothTime, Math.min(dt, 0.25));
    if (this.settled()) {
      this.value = this.target;
      this.vel = 0;
    }
    return this.value !== before;
  }
}

// The easing switch and the registry of moving easers -------------------------------------------------

let easingOn = false;
const registry = new Set<KeyedEaser>();

export function setEasingEnabled(on: boolean): void {
  easingOn = on;
}

export function easingEnabled(): boolean {
  return easingOn;
}

export function easingActive(): boolean {
  if (!easingOn) return false;
  for (const e of registry) if (e.moving()) return true;
  return false;
}

export function snapAllEasers(): void {
  for (const e of registry) e.snapAll();
}

export interface KeyedEaserOptions { smoothTime?: number; eps?: number; snapGapMs?: number; gated?: boolean }

export class KeyedEaser {
  readonly smoothTime: number;
  readonly eps: number;
  readonly snapGapMs: number;
  readonly gated: boolean;
  private readonly entries = new Map<string, { eased: EasedValue; at: number }>();

  constructor(opts: KeyedEaserOptions = {}) {
    this.smoothTime = opts.smoothTime ?? 0.35;
    this.eps = opts.eps ?? 0.001;
    this.snapGapMs = opts.snapGapMs ?? 2000;
    this.gated = opts.gated ?? true;
    if (this.gated) registry.add(this);
  }

  get size(): number {
    return this.entries.size;
  }

  value(key: string, target: number | null | undefined, now: number): number | null {
    if (target === null || target === undefined || !Number.isFinite(target)) {
      this.entries.delete(key);
      return target ?? null;
    }
    if (this.gated && !easingOn) {
      this.entries.delete(key);
      return target;
    }
    const e = this.entries.get(key);
    if (!e) {
      this.entries.set(key, { eased: new EasedValue(target, this.smoothTime, this.eps), at: now });
      return target;
    }
    const dt = now - e.at;
    e.at = now;
    e.eased.set(target);
    if (dt > this.snapGapMs || dt < 0) e.eased.snap();
    else e.eased.step(dt / 1000);
    return e.eased.value;
  }

  forget(key: string): void {
    this.entries.delete(key);
  }

  moving(): boolean {
    for (const e of this.entries.values()) if (!e.eased.settled()) return true;
    return false;
  }

  snapAll(): void {
    for (const e of this.entries.values()) e.eased.snap();
  }

  prune(before: number): void {
    for (const [k, e] of this.entries) if (e.at < before) this.entries.delete(k);
  }

  dispose(): void {
    registry.delete(this);
    this.entries.clear();
  }
}

export class EasedRecord {
  /** The shown value of each field (read directly every frame). */
  readonly values: Record<string, number> = Object.create(null) as Record<string, number>;
  private readonly eased = new Map<string, EasedValue>();

  constructor(readonly smoothTime = 0.35, readonly eps = 0.001) {}

  set(record: Record<string, number>): void {
    for (const k of [...this.eased.keys()]) {
      if (!Object.hasOwn(record, k)) {
        this.eased.delete(k);
        delete this.values[k];
      }
    }
    for (const [k, v] of Object.entries(record)) {
      const e = this.eased.get(k);
      if (e) e.set(v);
      else {
        this.eased.set(k, new EasedValue(v, this.smoothTime, this.eps));
        this.values[k] = v;
      }
    }
  }

  step(dt: number): boolean {
    let changed = false;
    for (const [k, e] of this.eased) {
      if (e.step(dt)) {
        this.values[k] = e.value;
        changed = true;
      }
    }
    return changed;
  }

  moving(): boolean {
    for (const e of this.eased.values()) if (!e.settled()) return true;
    return false;
  }

  snapAll(): void {
    for (const [k, e] of this.eased) {
      e.snap();
      this.values[k] = e.target;
    }
  }
}

// Eased readings -----------------------------------------------------------------------------------

export type EaseKind = 't' | 'rpm' | 'pct' | 'flow';

let readingEaserSet: Record<EaseKind, KeyedEaser> | null = null;

/** The four reading easers, made on first use (so importing this module creates nothing). */
export function readingEasers(): Record<EaseKind, KeyedEaser> {
  if (!readingEaserSet) {
    const make = (eps: number) => new KeyedEaser({ smoothTime: 0.35, eps, snapGapMs: 2000, gated: true });
    readingEaserSet = { t: make(0.05), rpm: make(1), pct: make(0.1), flow: make(0.5) };
  }
  return readingEaserSet;
}

interface ReadingEntry { el: Element; digits: number; lang: Lang; target: number | null; ease: EaseKind; at: number }
const readings = new Map<string, ReadingEntry>();

const clockNow = (): number => systemTimers.now();

function kindOfElement(el: Element): EaseKind {
  if (el.classList.contains('rpm')) return 'rpm';
  if (el.classList.contains('pct')) return 'pct';
  if (el.classList.contains('t')) return 't';
  return 'flow';
}

export function easeReading(el: Element, key: string, value: number | null | undefined, digits: number, lang: Lang, kind?: EaseKind, now: number = clockNow()): void {
  const ease = kind ?? kindOfElement(el);
  const target = typeof value === 'number' && Number.isFinite(value) ? value : null;
  readings.set(key, { el, digits, lang, target, ease, at: now });
  const shown = readingEasers()[ease].value(key, target, now);
  setReading(el, shown, digits, lang);
}

export function tickReadings(now: number = clockNow()): void {
  const easers = readingEasers();
  const moving: Record<EaseKind, boolean> = { t: easers.t.moving(), rpm: easers.rpm.moving(), pct: easers.pct.moving(), flow: easers.flow.moving() };
  for (const [key, r] of readings) {
    if (!r.el.isConnected) {
      readings.delete(key);
      easers[r.ease].forget(key);
      continue;
    }
    if (r.target === null || !moving[r.ease]) continue;
    setReading(r.el, easers[r.ease].value(key, r.target, now), r.digits, r.lang);
  }
}

export function dropReadings(now: number, prefix: string): void {
  const easers = readingEasers();
  for (const [key, r] of readings) {
    if (key.startsWith(prefix) && r.at < now) {
      readings.delete(key);
      easers[r.ease].forget(key);
    }
  }
}

// Motion setting -----------------------------------------------------------------------------------

export type MotionSetting = '60' | '30' | '15' | 'off';
export const MOTION_KEY = 'ks.animFps';
const MOTION_VALUES: readonly MotionSetting[] = ['60', '30', '15', 'off'];

let motion: MotionSetting | null = null;
let motionStore: KeyValueStore | null | undefined;
const motionListeners = new Set<(v: MotionSetting) => void>();

export function setMotionStorage(s: KeyValueStore | null): void {
  motionStore = s;
  motion = null;
}

function mstore(): KeyValueStore | null {
  if (motionStore === undefined) motionStore = pageStorage();
  return motionStore;
}

export function motionSetting(): MotionSetting {
  if (motion === null) {
    const v = storageGet(mstore(), MOTION_KEY);
    motion = (MOTION_VALUES as readonly (string | null)[]).includes(v) ? (v as MotionSetting) : '30';
  }
  return motion;
}

export function setMotionSetting(v: MotionSetting): void {
  motion = v;
  storageSet(mstore(), MOTION_KEY, v);
  for (const l of [...motionListeners]) l(v);
}

export function onMotionSetting(l: (v: MotionSetting) => void): () => void {
  motionListeners.add(l);
  return () => { motionListeners.delete(l); };
}

export function motionFrameMs(v: MotionSetting): number | null {
  return v === 'off' ? null : 1000 / Number(v);
}

