// The controller's fan-control operations: taking and releasing headers, channel edits, manual
// duties, identify, single and batch calibration, the master switch, full speed and the engine
// timings. Each checks the test lock and the states that exclude it, asks before stopping fans,
// keeps the interface's own record of what it set and gives the engine monitor its hints.

import { countText, fillTemplate, labelText, textOf } from '../kit/i18n';
import { readSmartSettings } from '../smart/model/smart_records';
import { engineWaitText, isReleasedRefusal, masterRefusal } from '../core/health';
import {
  applyPumpSafety, channelRecord, channelsOf, storedCalibrationOf, type StoredCalibration, enabledChannel, firstSourceFor, headerDrivesPump, pumpBound, sanitizeChannel,
} from '../core/host_views';
import { convertToPump, createChannel } from '../control/model/channel_model';
import { deepCopy, errorMessage, isObject, type JsonObject } from '../base/json';
import type { CalibrationProgress } from '../core/bridge';
import type { HostContext } from '../core/host_context';
import type { CalibrationResult } from '../core/normalize';
import type { PushOutcome } from '../core/stores';
import { CAL_DWELL_MS, CAL_STEPS, runCalibrationBatch, type BatchResult } from '../control/model/calibration_model';
import type { TimerHandle } from '../base/timers';

export const IDENTIFY_MS = 20_000;
export const CAL_PROGRESS_STEPS = 2 * (CAL_STEPS + 1);

interface SingleCal { control: string; start: number; step: number; steps: number; events: boolean; cancelled: boolean }
interface BatchCal {
  mode: 'chain' | 'parallel'; ids: string[]; current: string[]; done: number; start: number;
  step: number; steps: number; events: boolean; cancelled: boolean;
}

export interface CalibratingView {
  control: string; step: number; steps: number;
  batch?: { mode: 'chain' | 'parallel'; controls: string[]; done: number; total: number };
}
export interface CalibrationPlan { all: string[]; missing: string[] }
export type { BatchResult };

export type { StoredCalibration } from '../core/host_views';

const emptyBatch = (): BatchResult => ({ done: [], failed: [], cancelled: false, started: false, error: null });

export class FanOps {
  private identifyState: { control: string; until: number; timer: TimerHandle | null } | null = null;
  private single: SingleCal | null = null;
  private batch: BatchCal | null = null;
  private boostOn = false;
  private readonly manual: Record<string, number> = {};
  private confirmed = { release: false, identify: false, calibrate: false };

  constructor(private readonly host: HostContext) {}

  boost(): boolean { return this.boostOn; }
  manualOverrides(): Record<string, number> { return this.manual; }

  /** Hands the engine monitor what the interface set (master switch, manual duties, owned headers). */
  giveHints(): void {
    const cfg = this.host.config;
    this.host.engineMonitor.setHints({
      released: isObject(cfg.engine) && cfg.engine.released === true,
      emergency: this.boostOn,
      manual: { ...this.manual },
      owned: ownedChannelIds(cfg),
    });
  }

  calibratingControls(): string[] {
    if (this.batch) return [...this.batch.current];
    return this.single ? [this.single.control] : [];
  }

  dispose(): void {
    if (this.identifyState) this.host.timers.clearTimeout(this.identifyState.timer);
    this.identifyState = null;
  }

  private get now(): number { return this.host.timers.now(); }
  private get master(): 'auto' | 'released' | 'emergency' { return this.host.engine.master; }

  private drivesPump(id: string): boolean {
    const ch = channelRecord(this.host.config, id);
    return ch?.kind === 'pump' || this.headerIsPump(id, ch);
  }

  private presentIds(): Set<string> {
    return new Set(this.host.hardwareIndex().controlIds);
  }

  // Ownership ---------------------------------------------------------------------------------------

  /**
   * Gives a header to the program: a disabled channel is enabled again (as a pump when the header is
   * one and the channel is still a fan's), else a channel is made from the fan default or the pump
   * template. A calibration kept for the header moves into the channel either way.
   */
  takeControl(id: string): void {
    if (this.host.locked()) return;
    if (!this.presentIds().has(id)) return;
    const cfg = this.host.config;
    const stored = isObject(cfg.calibrations) ? cfg.calibrations : null;
    let ch = channelRecord(cfg, id);
    if (ch) {
      if (ch.enabled !== false) return;
      ch.enabled = true;
      if (ch.kind !== 'pump' && this.headerIsPump(id, ch)) convertToPump(ch);
      const cal = isObject(ch.calibration) ? ch.calibration : null;
      const empty = !cal || !Array.isArray(cal.rpmCurve) || cal.rpmCurve.length === 0;
      if (stored && empty && isObject(stored[id])) ch.calibration = deepCopy(stored[id]);
    } else {
      const pump = this.headerIsPump(id, null);
      const name = this.host.channel(id)?.name ?? id;
      ch = createChannel(id, name, { pump, firstTempSensor: firstSourceFor(this.host.hardwareIndex(), pump), calibrations: stored });
      if (!Array.isArray(cfg.channels)) cfg.channels = [];
      (cfg.channels as JsonObject[]).push(ch);
    }
    if (stored) delete stored[id];
    applyPumpSafety(ch);
    this.host.store.touch();
    this.giveHints();
    void this.host.engineMonitor.refresh().catch(() => {});
    const taken = ch;
    this.host.note(() => textOf('app.note.took').replace('{n}', String(taken.name || id)));
    this.host.notify();
  }

  /** Whether a header drives a pump: a rig pump is bound to it, or its names read like a pump's. */
  private headerIsPump(id: string, ch: JsonObject | null): boolean {
    const h = this.host.channel(id);
    return headerDrivesPump(id, this.host.rig, [h?.lhmName, h?.name, typeof ch?.name === 'string' ? ch.name : null]);
  }

  releaseChannel(id: string): void {
    if (this.host.locked()) return;
    const ch = enabledChannel(this.host.config, id);
    if (!ch) return;
    ch.enabled = false;
    if (id in this.manual || id in this.host.engine.manual) {
      delete this.manual[id];
      void this.host.bridge.clearChannelManual(id);
    }
    this.host.store.touch();
    this.giveHints();
    this.host.note(() => textOf('app.note.released').replace('{n}', String(ch.name || id)));
    this.host.notify();
  }

  editChannel(id: string, mutator: (ch: JsonObject) => void, mode: 'start' | 'continue' = 'start'): void {
    if (this.host.locked()) return;
    const ch = enabledChannel(this.host.config, id);
    if (!ch) {
      console.warn(`[host] editChannel ${id} refused: not owned`);
      return;
    }
    if (mode !== 'continue') this.host.pushUndo();
    mutator(ch);
    sanitizeChannel(ch);
    this.host.store.touch();
    this.host.notify();
  }

  async setManual(id: string, duty: number | null): Promise<boolean> {
    if (this.host.locked()) return false;
    if (duty !== null) {
      const refusal = masterRefusal('manual', this.master);
      if (refusal) {
        this.host.toast(refusal, 'warn');
        return false;
      }
    }
    try {
      if (duty === null) {
        await this.host.bridge.clearChannelManual(id);
        delete this.manual[id];
      } else {
        const d = Math.min(100, Math.max(0, Number.isFinite(duty) ? duty : 0));
        await this.host.bridge.setChannelManualChecked(id, d, 0);
        this.manual[id] = d;
      }
    } catch (err) {
      if (isReleasedRefusal(err)) this.host.toast(textOf('app.manual.released'), 'warn');
      else this.host.toast(textOf('app.err.manual').replace('{err}', errorMessage(err)), 'bad');
      return false;
    }
    this.giveHints();
    this.host.notify();
    return true;
  }

  // Identify ----------------------------------------------------------------------------------------

  identifying(): { control: string; leftS: number } | null {
    const s = this.identifyState;
    if (!s) return null;
    return { control: s.control, leftS: Math.max(0, Math.ceil((s.until - this.now) / 1000)) };
  }

  private busyRefusal(forIdentify: boolean): string | null {
    if (this.single || this.batch) return forIdentify ? 'fan.identifyBusyCal' : 'fan.calibrateBusyOther';
    return null;
  }

  /** Says why an action that needs the engine cannot run yet, instead of doing nothing. */
  private refusedOffline(): boolean {
    const wait = engineWaitText(this.host.engine);
    if (wait !== null) this.host.toast(wait, 'warn');
    return wait !== null;
  }

  async identify(id: string, anchor: Element | null = null): Promise<void> {
    if (this.host.locked()) return;
    if (this.refusedOffline()) return;
    const cal = this.busyRefusal(true);
    if (cal) {
      this.host.toast(textOf(cal), 'warn');
      return;
    }
    if (this.identifyState) {
      if (this.identifyState.control !== id) this.host.toast(textOf('fan.identifyBusy'), 'warn');
      return;
    }
    if (this.master !== 'auto') {
      this.host.toast(textOf(this.master === 'released' ? 'app.identify.released' : 'app.identify.boost'), 'warn');
      return;
    }
    const present = this.presentIds();
    const sentinel = this.host.engine.sentinel.available;
    const pumpsAtRisk = this.host.channels.some((h) => h.id !== id && present.has(h.id) && this.drivesPump(h.id)
      && !(sentinel && (pumpBound(h.id, this.host.rig) || channelRecord(this.host.config, h.id)?.kind === 'pump')));
    if (pumpsAtRisk || !this.confirmed.identify) {
      const ok = await this.host.surfaces.confirm(anchor, {
        title: textOf('fan.identifyConfirmTitle'),
        text: textOf(pumpsAtRisk ? 'fan.identifyPumpConfirm' : 'fan.identifyConfirm'),
        confirmLabel: textOf('fan.identify'),
        danger: pumpsAtRisk,
      });
      if (!ok) return;
      if (!pumpsAtRisk) this.confirmed.identify = true;
    }
    if (this.identifyState || this.single || this.batch || this.master !== 'auto') return;
    const state = { control: id, until: this.now + IDENTIFY_MS, timer: null as TimerHandle | null };
    state.timer = this.host.timers.setTimeout(() => {
      if (this.identifyState !== state) return;
      this.identifyState = null;
      this.host.notify();
    }, IDENTIFY_MS);
    this.identifyState = state;
    this.host.notify();
    const ok = await this.host.bridge.identifyFan(id, IDENTIFY_MS);
    if (!ok && this.identifyState === state) {
      this.host.timers.clearTimeout(state.timer);
      this.identifyState = null;
      this.host.toast(textOf('fan.identifyFail'), 'bad');
      this.host.notify();
    }
  }

  stopIdentify(): void {
    const s = this.identifyState;
    if (s) this.host.timers.clearTimeout(s.timer);
    this.identifyState = null;
    this.host.notify();
    if (s) void this.host.bridge.stopIdentify(s.control);
  }

  // Calibration ------------------------------------------------------------------------------------

  calibrating(): CalibratingView | null {
    const progress = (c: { start: number; step: number; steps: number; events: boolean }) => (c.events
      ? c.step : Math.min(c.steps, Math.floor((this.now - c.start) / CAL_DWELL_MS)));
    if (this.batch) {
      const b = this.batch;
      return {
        control: b.current[0] ?? b.ids[0] ?? '', step: progress(b), steps: b.steps,
        batch: { mode: b.mode, controls: [...b.current], done: b.done, total: b.ids.length },
      };
    }
    if (this.single) return { control: this.single.control, step: progress(this.single), steps: this.single.steps };
    return null;
  }

  calibration(id: string): StoredCalibration | null {
    return storedCalibrationOf(this.host.config, channelRecord(this.host.config, id), id);
  }

  private storeCalibration(id: string, r: CalibrationResult): void {
    const rec: StoredCalibration = {
      startDuty: r.startDuty, minDuty: r.minDuty, stopDuty: r.stopDuty, rpmCurve: deepCopy(r.rpmCurve), controllable: r.controllable,
    };
    const ch = channelRecord(this.host.config, id);
    if (ch) ch.calibration = rec as unknown as JsonObject;
    else {
      const cfg = this.host.config;
      if (!isObject(cfg.calibrations)) cfg.calibrations = {};
      (cfg.calibrations as JsonObject)[id] = rec as unknown as JsonObject;
    }
    this.host.store.touch();
  }

  calibrationPlan(): CalibrationPlan {
    const smart = readSmartSettings(this.host.config.smart) as JsonObject;
    const excluded = (id: string) => {
      const acts = isObject(smart.actuators) ? smart.actuators : {};
      const a = acts[id];
      return isObject(a) && a.excluded === true;
    };
    const headers = this.host.channels
      .filter((h) => h.owned && h.kind !== 'pump' && !h.isPumpHeader && h.health !== 'lost' && h.fanSensorId !== null && !excluded(h.id));
    return { all: headers.map((h) => h.id), missing: headers.filter((h) => !h.calibrated).map((h) => h.id) };
  }

  private followProgress(accept: (p: CalibrationProgress) => void): () => void {
    return this.host.bridge.onCalibrationProgress(accept);
  }

  private calRefusal(): string | null {
    if (this.identifyState) return textOf('fan.calibrateBusy');
    if (this.single || this.batch) return null;
    return masterRefusal('calibrate', this.master);
  }

  async calibrate(id: string, anchor: Element | null = null): Promise<void> {
    if (this.host.locked()) return;
    if (this.refusedOffline()) return;
    if (this.identifyState) {
      this.host.toast(textOf('fan.calibrateBusy'), 'warn');
      return;
    }
    if (this.single || this.batch) {
      this.host.toast(textOf('fan.calibrateBusyOther'), 'warn');
      return;
    }
    const refusal = masterRefusal('calibrate', this.master);
    if (refusal) {
      this.host.toast(refusal, 'warn');
      return;
    }
    const pump = this.drivesPump(id);
    if (pump || !this.confirmed.calibrate) {
      const ok = await this.host.surfaces.confirm(anchor, {
        title: textOf('fan.calibrateConfirmTitle'), text: textOf(pump ? 'fan.calibratePumpConfirm' : 'fan.calibrateConfirm'),
        confirmLabel: textOf('fan.calibrate'), danger: pump,
      });
      if (!ok) return;
      if (!pump) this.confirmed.calibrate = true;
    }
    if (this.identifyState || this.single || this.batch || this.master !== 'auto') return;
    const state: SingleCal = { control: id, start: this.now, step: 0, steps: CAL_PROGRESS_STEPS, events: false, cancelled: false };
    this.single = state;
    this.host.notify();
    const unfollow = this.followProgress((p) => {
      if (this.single !== state || p.control !== id) return;
      state.events = true;
      if (p.steps > 0) state.steps = Math.max(1, p.steps);
      state.step = Math.min(state.steps, Math.max(0, p.step));
      this.host.notify();
    });
    try {
      const r = await this.host.bridge.calibrateChannel(id, CAL_STEPS, CAL_DWELL_MS);
      if (!state.cancelled) {
        this.storeCalibration(id, r);
        this.host.toast(textOf('fan.calibrated'), 'ok');
      }
    } catch (err) {
      if (!state.cancelled) {
        if (isReleasedRefusal(err)) this.host.toast(textOf('app.calibrate.released'), 'warn');
        else this.host.toast(labelText(textOf('fan.calibrateFail'), errorMessage(err)), 'bad');
      }
    } finally {
      unfollow();
      if (this.single === state) this.single = null;
      this.host.notify();
    }
  }

  async calibrateBatch(ids: string[] | null, anchor: Element | null = null): Promise<BatchResult> {
    if (this.host.locked()) return emptyBatch();
    const refusal = this.identifyState ? textOf('fan.calibrateBusy')
      : this.single || this.batch ? textOf('app.calb.busy') : this.calRefusal();
    if (refusal) {
      this.host.toast(refusal, 'warn');
      return emptyBatch();
    }
    const plan = this.calibrationPlan();
    let chosen = ids ? [...new Set(ids)] : plan.missing.length > 0 ? plan.missing : plan.all;
    chosen = chosen.filter((id) => plan.all.includes(id));
    if (chosen.length === 0) {
      this.host.toast(textOf(plan.all.length > 0 ? 'app.calb.none' : 'app.calb.noFans'), 'warn');
      return emptyBatch();
    }
    const all = !ids && plan.missing.length === 0;
    const mode = await this.host.surfaces.calibrationMode(chosen.length, all, anchor);
    if (!mode) return emptyBatch();
    if (this.identifyState || this.single || this.batch || this.master !== 'auto' || this.host.tuneInProgress) return emptyBatch();
    const b: BatchCal = {
      mode, ids: chosen, current: [], done: 0, start: this.now, step: 0, steps: CAL_PROGRESS_STEPS, events: false, cancelled: false,
    };
    this.batch = b;
    this.host.notify();
    const unfollow = this.followProgress((p) => {
      if (this.batch !== b || !b.current.includes(p.control)) return;
      b.events = true;
      if (p.steps > 0) b.steps = Math.max(1, p.steps);
      const step = Math.min(b.steps, Math.max(0, p.step));
      b.step = mode === 'parallel' ? Math.max(b.step, step) : step;
      this.host.notify();
    });
    const progress = (current: string[], done: number) => {
      b.current = current;
      b.done = done;
      b.start = this.now;
      b.step = 0;
      b.events = false;
      this.host.notify();
    };
    try {
      const result = await runCalibrationBatch(chosen, mode, {
        one: (id) => this.host.bridge.calibrateChannel(id, CAL_STEPS, CAL_DWELL_MS),
        many: (list) => this.host.bridge.calibrateBatch(list, CAL_STEPS, CAL_DWELL_MS),
        store: (id, r) => this.storeCalibration(id, r as CalibrationResult),
        progress,
        cancelled: () => b.cancelled,
      });
      const firstError = result.error;
      result.cancelled ||= b.cancelled;
      if (result.cancelled) this.host.toast(textOf('app.calb.cancelled'), 'warn');
      else if (firstError !== null && result.done.length === 0) this.host.toast(fillTemplate(textOf('app.calb.failed'), { e: firstError }), 'bad');
      else if (result.failed.length > 0) {
        this.host.toast(fillTemplate(textOf('app.calb.partial'), { n: result.done.length, m: result.failed.length }), 'warn');
      } else this.host.toast(countText(textOf('app.calb.done'), result.done.length), 'ok');
      return result;
    } finally {
      unfollow();
      if (this.batch === b) this.batch = null;
      this.host.notify();
    }
  }

  async cancelCalibration(): Promise<void> {
    const ask = async (id: string) => {
      try {
        await this.host.bridge.calibrateCancel(id);
      } catch (err) {
        this.host.toast(textOf('app.err.cancel').replace('{err}', errorMessage(err)), 'bad');
      }
    };
    if (this.batch) {
      const b = this.batch;
      b.cancelled = true;
      this.host.notify();
      await Promise.all(b.current.map(ask));
      return;
    }
    if (this.single) {
      const s = this.single;
      s.cancelled = true;
      await ask(s.control);
      if (this.single === s) this.single = null;
      this.host.notify();
    }
  }

  // Master switch, full speed, engine timings -------------------------------------------------------

  async setMaster(state: 'auto' | 'released', anchor: Element | null = null): Promise<void> {
    if (this.host.locked()) return;
    const cfg = this.host.config;
    const engine = isObject(cfg.engine) ? cfg.engine : (cfg.engine = {});
    const released = state === 'released';
    if ((engine.released === true) === released) return;
    if (released && anchor && !this.confirmed.release) {
      const ok = await this.host.surfaces.confirm(anchor, {
        title: textOf('app.master.releaseTitle'), text: textOf('app.master.releaseText'), confirmLabel: textOf('app.master.releaseOk'),
      });
      if (!ok) return;
      this.confirmed.release = true;
    }
    engine.released = released;
    this.host.store.touch();
    this.giveHints();
    this.host.note(() => textOf(released ? 'app.note.masterReleased' : 'app.note.masterAuto'));
    this.host.notify();
    await this.host.store.flushNow();
    await this.host.engineMonitor.refresh();
  }

  async setEmergency(on: boolean, anchor: Element | null = null): Promise<void> {
    if (on && anchor) {
      const n = this.host.channels.filter((h) => h.owned && h.present).length;
      const ok = await this.host.surfaces.confirm(anchor, {
        title: countText(textOf('app.boost.title'), n), text: textOf('app.boost.text'), confirmLabel: textOf('app.boost.ok'), danger: true,
      });
      if (!ok) return;
    }
    try {
      await this.host.bridge.setEmergency(on);
    } catch (err) {
      this.host.toast(textOf('app.err.boost').replace('{err}', errorMessage(err)), 'bad');
      return;
    }
    this.boostOn = on;
    this.giveHints();
    this.host.notify();
    await this.host.engineMonitor.refresh();
  }

  /** Saves the engine settings edited by `editEngine` at once and tells what became of them. */
  saveEngine(): Promise<PushOutcome> {
    return this.host.store.settle();
  }

  editEngine(patch: JsonObject): boolean {
    if (this.host.locked()) return false;
    const cfg = this.host.config;
    const current = isObject(cfg.engine) ? cfg.engine : {};
    const { released: _ignored, ...rest } = patch;
    void _ignored;
    const merged: JsonObject = { ...current, ...rest };
    const keys = ['tickRateHz', 'staleMs', 'telemetryIntervalMs'] as const;
    for (const k of keys) if (typeof merged[k] !== 'number' || !Number.isFinite(merged[k])) return false;
    const clampRound = (v: unknown, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(v as number)));
    merged.tickRateHz = clampRound(merged.tickRateHz, 1, 10);
    merged.staleMs = clampRound(merged.staleMs, 2000, 30_000);
    merged.telemetryIntervalMs = clampRound(merged.telemetryIntervalMs, 250, 5000);
    if ((merged.staleMs as number) < Math.ceil(4000 / (merged.tickRateHz as number))) return false;
    cfg.engine = merged;
    this.host.store.touch();
    this.host.notify();
    return true;
  }
}

/** Every enabled channel of a configuration, for views that count them. */
export const ownedChannelIds = (cfg: JsonObject): string[] =>
  channelsOf(cfg).filter((c) => c.enabled !== false && typeof c.channelId === 'string').map((c) => c.channelId as string);
