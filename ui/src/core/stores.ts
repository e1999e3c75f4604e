// The configuration and rig stores: edits change the record in place and touch the store; the
// whole record goes back to the program 250 ms after the last touch (or after a held gesture's
// release), at once on a flush.

import { readVirtualSensors } from '../control/model/channel_records';
import { normalizeSentinelConfig } from '../control/model/sentinel_records';
import { readRigConfig, type RigConfig } from '../rig/model/rig_records';
import { readProfileSmart, readSmartSettings } from '../smart/model/smart_records';
import { defaultConfig } from './defaults';
import { errorMessage, isObject, type JsonObject } from '../base/json';
import { systemTimers, type TimerHandle, type Timers } from '../base/timers';

export const SAVE_DEBOUNCE_MS = 250;

/** The start of the program's refusal of a change it saved but that the engine did not take. */
export const SAVED_NOT_APPLIED = 'saved, not applied by the engine: ';

/** The engine's words when the program saved the change but the engine did not apply it; else null. */
export function notAppliedReason(err: unknown): string | null {
  const m = errorMessage(err);
  return m.startsWith(SAVED_NOT_APPLIED) ? m.slice(SAVED_NOT_APPLIED.length) : null;
}

/** What became of a push: saved (or nothing to save), saved but not applied by the engine, or not saved. */
export type PushOutcome = { kind: 'saved' } | { kind: 'notApplied'; reason: string } | { kind: 'failed'; error: unknown };

/** Debounce, dirty flag and push shared by both stores. */
class DebouncedPush<T> {
  private timer: TimerHandle | null = null;
  private dirty = false;
  private held = false;
  onSaveError: ((err: unknown) => void) | null = null;

  constructor(
    private readonly record: () => T,
    private readonly push: (record: T) => Promise<void>,
    private readonly timers: Timers,
  ) {}

  isDirty(): boolean {
    return this.dirty;
  }

  isHeld(): boolean {
    return this.held;
  }

  /** While held, touches mark the record dirty without sending it; the release starts the wait. */
  hold(on: boolean): void {
    if (this.held === on) return;
    this.held = on;
    if (on) {
      this.timers.clearTimeout(this.timer);
      this.timer = null;
    } else if (this.dirty) this.touch();
  }

  touch(): void {
    this.dirty = true;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    if (this.held) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.pushNow();
    }, SAVE_DEBOUNCE_MS);
  }

  flush(): void {
    void this.flushNow();
  }

  async flushNow(): Promise<void> {
    await this.settle(false);
  }

  /** Sends a pending change at once and tells what became of it; `quiet` leaves the error handler out. */
  settle(quiet: boolean): Promise<PushOutcome> {
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    return this.pushNow(quiet);
  }

  discardPending(): void {
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.dirty = false;
  }

  private async pushNow(quiet = false): Promise<PushOutcome> {
    if (!this.dirty) return { kind: 'saved' };
    // Cleared before the push, so a timer and a flush never send the same dirty period twice.
    this.dirty = false;
    try {
      await this.push(this.record());
      return { kind: 'saved' };
    } catch (err) {
      // A change the program saved stays saved even when the engine did not take it.
      const reason = notAppliedReason(err);
      if (reason === null) this.dirty = true;
      if (!quiet) {
        try {
          this.onSaveError?.(err);
        } catch (inner) {
          console.error('[kestrova] save error handler failed:', inner);
        }
      }
      return reason === null ? { kind: 'failed', error: err } : { kind: 'notApplied', reason };
    }
  }
}

/** Completes a configuration record taken from the program. */
export function completeConfig(input: unknown): JsonObject {
  const src = isObject(input) ? input : {};
  const def = defaultConfig();
  const pick = (k: string) => (k in src && src[k] !== undefined ? src[k] : def[k]);
  const profiles: JsonObject = {};
  if (isObject(src.profiles)) {
    for (const [name, p] of Object.entries(src.profiles)) {
      if (!isObject(p)) continue;
      const copy: JsonObject = { ...p };
      const smart = readProfileSmart(p.smart);
      if (smart) copy.smart = smart;
      else delete copy.smart;
      profiles[name] = copy;
    }
  }
  return {
    ...src,
    schemaVersion: pick('schemaVersion'),
    engine: pick('engine'),
    rig: pick('rig'),
    noiseBudget: pick('noiseBudget'),
    autoTune: pick('autoTune'),
    channels: Array.isArray(src.channels) ? src.channels : [],
    profileRules: Array.isArray(src.profileRules) ? src.profileRules : [],
    virtualSensors: readVirtualSensors(src.virtualSensors),
    profiles,
    calibrations: isObject(src.calibrations) ? src.calibrations : {},
    sentinel: normalizeSentinelConfig(src.sentinel),
    smart: readSmartSettings(src.smart),
  };
}

export class ConfigStore {
  private readonly config: JsonObject;
  private readonly push: DebouncedPush<JsonObject>;

  constructor(input: unknown, setConfig: (config: JsonObject) => Promise<void>, timers: Timers = systemTimers) {
    this.config = completeConfig(input ?? defaultConfig());
    this.push = new DebouncedPush(() => this.config, setConfig, timers);
  }

  set onSaveError(h: ((err: unknown) => void) | null) { this.push.onSaveError = h; }
  get onSaveError(): ((err: unknown) => void) | null { return this.push.onSaveError; }

  get(): JsonObject { return this.config; }
  isDirty(): boolean { return this.push.isDirty(); }
  touch(): void { this.push.touch(); }
  flush(): void { this.push.flush(); }
  flushNow(): Promise<void> { return this.push.flushNow(); }
  /** Sends a pending change at once, without the save-error handler, and tells what became of it. */
  settle(): Promise<PushOutcome> { return this.push.settle(true); }
  discardPending(): void { this.push.discardPending(); }

  /** Puts the rig record itself (not a copy) into the configuration. */
  syncRig(rig: RigConfig): void {
    this.config.rig = rig;
  }
}

export class RigStore {
  private rig: RigConfig;
  private readonly push: DebouncedPush<RigConfig>;
  onChange: ((rig: RigConfig) => void) | null = null;

  constructor(input: unknown, setRig: (rig: RigConfig) => Promise<void>, timers: Timers = systemTimers,
    private readonly readRig: (v: unknown) => RigConfig = readRigConfig) {
    this.rig = this.readRig(input ?? {});
    this.push = new DebouncedPush(() => this.rig, setRig, timers);
  }

  set onSaveError(h: ((err: unknown) => void) | null) { this.push.onSaveError = h; }
  get onSaveError(): ((err: unknown) => void) | null { return this.push.onSaveError; }

  get(): RigConfig { return this.rig; }
  isDirty(): boolean { return this.push.isDirty(); }

  touch(): void {
    this.push.touch();
    this.onChange?.(this.rig);
  }

  /** Holds the push while a gesture (a slider's drag) edits the rig; the release sends it once. */
  hold(on: boolean): void { this.push.hold(on); }
  /** Whether a gesture is editing the rig now: what its steps leave is not final until the release. */
  isHeld(): boolean { return this.push.isHeld(); }

  replace(rig: unknown): void {
    this.rig = this.readRig(rig ?? {});
    this.touch();
  }

  flush(): void { this.push.flush(); }
  flushNow(): Promise<void> { return this.push.flushNow(); }
  discardPending(): void { this.push.discardPending(); }
}

export const SAVE_TOAST_INTERVAL_MS = 20000;

/**
 * The save-error handler of both stores and of the interface settings. The first failure of the
 * page always reaches the user; later ones at most once per 20 s. Nothing is shown while the
 * settings are read-only, since the read-only notice already says that nothing is saved.
 */
export class SaveErrorReporter {
  private lastToastAt: number | null = null;

  constructor(
    private readonly toast: (message: string) => void,
    /** The toast's text with `{err}`: for a change not saved, or (`notApplied`) saved but not applied by the engine. */
    private readonly template: (notApplied: boolean) => string,
    private readonly readOnly: () => boolean,
    private readonly timers: Timers = systemTimers,
  ) {}

  readonly report = (err: unknown): void => {
    console.error('[kestrova] save failed:', err);
    if (this.readOnly()) return;
    const now = this.timers.now();
    if (this.lastToastAt !== null && now - this.lastToastAt < SAVE_TOAST_INTERVAL_MS) return;
    this.lastToastAt = now;
    const reason = notAppliedReason(err);
    this.toast(this.template(reason !== null).replace('{err}', reason ?? errorMessage(err)));
  };
}
