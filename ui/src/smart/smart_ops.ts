// The smart operations: the stored settings (mode, ceiling, character) and the model's runtime as
// the engine reports it. Settings written by a newer version are left untouched.

import type { HostContext } from '../core/host_context';
import { jsonText, type JsonObject } from '../base/json';
import { textOf } from '../kit/i18n';
import { readSmartSettings, smartTooNew, type SmartSettings } from './smart_records';
import { SmartRecorder } from './recorder_model';

export class SmartOps {
  private readonly recorder = new SmartRecorder();

  /** `abortTune` stops a running test when smart is turned off under it. */
  constructor(private readonly host: HostContext, private readonly abortTune: (reason: string) => void) {}

  /** The stored settings come from a newer version: shown, never changed. */
  get tooNew(): boolean { return smartTooNew(this.host.config.smart); }
  get settings(): SmartSettings { return readSmartSettings(this.host.config.smart); }
  get runtime(): JsonObject | null { return (this.host.runtime()?.smart ?? null) as JsonObject | null; }

  /** Records the smart section of each runtime the engine reports (AppHost feeds every sample). */
  record(smart: unknown, t: number): void { this.recorder.record(smart, t); }
  /** The recorder's samples of the last `windowMs`. */
  history(windowMs: number): JsonObject[] { return this.recorder.history(windowMs); }

  /** Stores a smart mode; false when the stored settings come from a newer version. */
  setMode(mode: 'off' | 'trial' | 'active'): boolean {
    if (this.tooNew) return false;
    const host = this.host;
    const cfg = host.config;
    const smart = readSmartSettings(cfg.smart);
    if (smart.mode === mode) return true;
    host.pushUndo();
    smart.mode = mode;
    cfg.smart = smart;
    host.store.touch();
    host.store.flush();
    if (mode === 'off' && host.tuneInProgress) this.abortTune('smartOff');
    host.notify();
    return true;
  }

  off(): void {
    const wasActive = this.settings.mode === 'active';
    if (!this.setMode('off')) return;
    if (wasActive) this.host.surfaces.toast(textOf('sa.t.back'), { icon: 'wand' });
  }

  /** Edits the smart settings; answers whether anything changed. */
  edit(mutator: (s: SmartSettings) => void, mode: 'start' | 'continue' = 'start'): boolean {
    const host = this.host;
    if (this.tooNew || host.locked()) return false;
    const before = jsonText(host.config.smart);
    const s = readSmartSettings(host.config.smart);
    if (mode !== 'continue') host.pushUndo();
    mutator(s);
    if (jsonText(s) === before) return false;
    host.config.smart = s;
    host.store.touch();
    host.notify();
    return true;
  }
}
