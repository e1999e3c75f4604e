// The one module of the interface that talks to the program: one wrapper per command with its
// reply handling, one subscription per event, the window operations and the program version.
// Reads that feed a display never fail (they answer defaults); writes pass the program's text on.

import { normalizeSentinelEvent, type SentinelEvent } from '../control/model/sentinel_records';
import { readProfileSmart, readSmartModel, readSmartSettings, type SmartSettings } from '../smart/model/smart_records';
import {
  normalizeModelEntry, normalizeSmartEvent, normalizeSmartSnapshot, normalizeWeeklySnapshot, type ModelEntry, type SmartEvent,
} from '../smart/model/smart_runtime_records';
import {
  normalizeTuneEnded, normalizeTunePhaseStep, normalizeTunePreflight, normalizeTuneProgress, normalizeTuneReport,
  normalizeTuneReportMetas, normalizeTuneResult, normalizeTuneStarted, normalizeTuneState, type TuneState,
} from '../tune/model/tune_records';
import { buildBackupText, ConfigImportError, readBackupFile } from './backup';
import { defaultConfig } from './defaults';
import { asError, errorMessage, isObject, type JsonObject } from '../base/json';
import {
  defaultUiSettings, emptyEngineRuntime, normalizeCalibration, normalizeEngineRuntime, normalizeHealthSnapshot,
  normalizeHealthReport, normalizeInjections, normalizeUiSettings, type CalibrationResult, type EngineRuntime,
  type HealthReport, type HealthSnapshot, type Injection, type UiSettings,
} from './normalize';
import { count, objects } from '../base/rules';
import { systemTimers, type Timers } from '../base/timers';
import type { HostLink, Transport } from './transport';
import { APP_VERSION } from './version';

export interface ProfileState { name: string; auto: boolean; profileFields?: string[] }
export interface CalibrationProgress { control: string; step: number; steps: number; dutyPct?: number; rpm?: number }

const finiteOr0 = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const floorAtLeast0 = (v: number): number => (Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0);

function readProfileState(v: unknown): ProfileState {
  const o = isObject(v) ? v : {};
  const out: ProfileState = { name: typeof o.name === 'string' ? o.name : '', auto: o.auto === true };
  if (Array.isArray(o.profileFields)) out.profileFields = o.profileFields.filter((x): x is string => typeof x === 'string');
  return out;
}

/** What the disk refused at a quit: a test report by its id, the archived models, or a learned model. */
export interface UnsavedItem { kind: 'report' | 'models' | 'model'; id: string }

const unsavedKind = (k: unknown): UnsavedItem['kind'] => (k === 'report' || k === 'model' ? k : 'models');

export function normalizeUnsavedItems(p: unknown): UnsavedItem[] | null {
  if (!isObject(p) || !Array.isArray(p.items)) return null;
  return p.items.filter(isObject).map((i) => ({ kind: unsavedKind(i.kind), id: typeof i.id === 'string' ? i.id : '' }));
}

export class Bridge {
  constructor(private readonly transport: Transport, private readonly timers: Timers = systemTimers) {}

  // Raw calls ----------------------------------------------------------------------------------

  /** Invokes a command; a rejection becomes an Error whose message is the program's text. */
  async call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    try {
      return await this.transport.invoke(cmd, args);
    } catch (err) {
      throw asError(err);
    }
  }

  private async orDefault<T>(cmd: string, args: Record<string, unknown>, read: (v: unknown) => T, fallback: () => T): Promise<T> {
    let reply: unknown;
    try {
      reply = await this.transport.invoke(cmd, args);
    } catch {
      return fallback();
    }
    return read(reply);
  }

  private async ignored(cmd: string, args: Record<string, unknown>): Promise<void> {
    try {
      await this.transport.invoke(cmd, args);
    } catch {
      // The caller does not care: nothing the user could do about it.
    }
  }

  // Hardware, telemetry, configuration ---------------------------------------------------------

  listSensors(): Promise<{ hardware: unknown[] }> {
    return this.orDefault('list_sensors', {}, (r) => ({ hardware: isObject(r) && Array.isArray(r.hardware) ? r.hardware : [] }), () => ({ hardware: [] }));
  }

  getTelemetry(): Promise<{ ts: number; values: Record<string, unknown> }> {
    const now = () => this.timers.wallNow();
    return this.orDefault('get_telemetry', {}, (r) => {
      const o = isObject(r) ? r : {};
      return {
        ts: typeof o.ts === 'number' ? o.ts : now(),
        values: isObject(o.values) ? o.values : {},
      };
    }, () => ({ ts: now(), values: {} }));
  }

  getConfig(): Promise<unknown> {
    return this.orDefault('get_config', {}, (r) => r, () => null);
  }

  async setConfig(config: unknown): Promise<void> {
    await this.call('set_config', { config });
  }

  getRig(): Promise<unknown> {
    return this.orDefault('get_rig', {}, (r) => r, () => null);
  }

  async setRig(rig: unknown): Promise<void> {
    await this.call('set_rig', { rig });
  }

  getUiSettings(): Promise<UiSettings> {
    return this.orDefault('get_ui_settings', {}, normalizeUiSettings, defaultUiSettings);
  }

  async setUiSettings(ui: UiSettings): Promise<void> {
    await this.call('set_ui_settings', { ui });
  }

  getBootInfo(): Promise<{ settingsReadOnly: boolean; settingsRepaired: boolean; serviceAvailable: boolean }> {
    return this.orDefault('get_boot_info', {}, (r) => {
      const o = isObject(r) ? r : {};
      // A program that does not say can install the service, as every earlier one could.
      return { settingsReadOnly: o.settingsReadOnly === true, settingsRepaired: o.settingsRepaired === true, serviceAvailable: o.serviceAvailable !== false };
    }, () => ({ settingsReadOnly: false, settingsRepaired: false, serviceAvailable: true }));
  }

  // Channels -----------------------------------------------------------------------------------

  async setChannelManualChecked(control: string, duty: number, holdMs = 0): Promise<void> {
    const d = Number.isFinite(duty) ? Math.min(100, Math.max(0, duty)) : 0;
    await this.call('set_channel_manual', { control, duty: d, holdMs });
  }

  clearChannelManual(control: string): Promise<void> {
    return this.ignored('clear_channel_manual', { control });
  }

  identifyFan(control: string, holdMs = 20000): Promise<boolean> {
    return this.orDefault('identify_fan', { control, holdMs }, () => true, () => false);
  }

  stopIdentify(control = ''): Promise<void> {
    return this.ignored('stop_identify', { control });
  }

  async calibrateChannel(control: string, steps = 10, dwellMs = 1500): Promise<CalibrationResult> {
    const r = await this.call('calibrate_channel', { control, steps, dwellMs });
    if (!isObject(r)) throw new Error('empty calibration result');
    return normalizeCalibration(r);
  }

  async calibrateBatch(controls: string[], steps = 10, dwellMs = 1500): Promise<Record<string, CalibrationResult>> {
    const r = await this.call('calibrate_batch', { controls: [...controls], steps, dwellMs });
    if (!isObject(r)) throw new Error('empty calibration result');
    const out: Record<string, CalibrationResult> = {};
    for (const [id, v] of Object.entries(r)) if (isObject(v)) out[id] = normalizeCalibration(v);
    return out;
  }

  async calibrateCancel(control: string): Promise<boolean> {
    return (await this.call('calibrate_cancel', { control })) === true;
  }

  async setEmergency(on: boolean): Promise<void> {
    await this.call('set_emergency', { on });
  }

  async setTelemetryFast(on: boolean): Promise<void> {
    try {
      await this.transport.invoke('set_telemetry_fast', { on });
    } catch (err) {
      console.warn('[bridge] set_telemetry_fast failed:', err);
    }
  }

  // Engine -------------------------------------------------------------------------------------

  getEngineHealthSnap(): Promise<HealthSnapshot> {
    return this.orDefault('get_engine_health_snapshot', {}, normalizeHealthSnapshot, () => normalizeHealthSnapshot({ health: 'offline' }));
  }

  getEngineRuntime(): Promise<EngineRuntime> {
    return this.orDefault('get_engine_runtime', {}, normalizeEngineRuntime, emptyEngineRuntime);
  }

  async labInjectSensor(sensorId: string, mode: string, value: number | null, ttlMs: number): Promise<Injection[]> {
    return normalizeInjections(await this.call('lab_inject_sensor', { sensorId, mode, value, ttlMs }));
  }

  // Profiles and processes ---------------------------------------------------------------------

  async applyProfile(name: string): Promise<void> {
    await this.call('apply_profile', { name });
  }

  getActiveProfile(): Promise<string | null> {
    return this.orDefault('get_active_profile', {}, (r) => (typeof r === 'string' && r.length > 0 ? r : null), () => null);
  }

  getProfileState(): Promise<ProfileState> {
    return this.orDefault('get_profile_state', {}, readProfileState, () => ({ name: '', auto: false }));
  }

  listProcesses(): Promise<string[]> {
    return this.orDefault('list_processes', {}, (r) => (Array.isArray(r) ? r.filter((x): x is string => typeof x === 'string') : []), () => []);
  }

  // Program actions ----------------------------------------------------------------------------

  async installService(): Promise<void> { await this.call('install_service'); }
  async uninstallService(): Promise<void> { await this.call('uninstall_service'); }
  async installDriver(): Promise<void> { await this.call('install_driver'); }
  async setLaunchAtStartup(enabled: boolean, minimized: boolean): Promise<void> {
    await this.call('set_launch_at_startup', { enabled, minimized });
  }
  async openLogFolder(): Promise<void> { await this.call('open_log_folder'); }
  async installUpdate(url: string): Promise<void> { await this.call('install_update', { url }); }
  openExternal(url: string): Promise<void> { return this.ignored('open_url', { url }); }

  // Backup -------------------------------------------------------------------------------------

  /** The backup text of the configuration the program holds now. */
  async exportConfig(): Promise<string> {
    let active = '';
    try {
      const r = await this.transport.invoke('get_active_profile', {});
      if (typeof r === 'string') active = r;
    } catch {
      // No active profile known: the backup says the base settings.
    }
    const cfg = await this.call('get_config');
    return buildBackupText(cfg ?? defaultConfig(), active, new Date(this.timers.wallNow()));
  }

  /** Reads the file, then hands the rebuilt configuration to the program. */
  async importConfig(fileText: string): Promise<void> {
    const config = readBackupFile(fileText);
    try {
      await this.transport.invoke('import_config', { config });
    } catch (err) {
      const message = errorMessage(err);
      throw new ConfigImportError(message.includes('schemaVersion') ? 'tooNew' : 'backend', message);
    }
  }

  // Smart --------------------------------------------------------------------------------------

  smartPlan(scenario: unknown): Promise<unknown> { return this.call('smart_plan', { scenario }); }
  async smartReset(): Promise<void> { await this.call('smart_reset'); }

  async smartRecorderDump(): Promise<{ path: string; configPath: string; rows: number }> {
    const r = await this.call('smart_recorder_dump');
    const o = isObject(r) ? r : {};
    return {
      path: typeof o.path === 'string' ? o.path : '',
      configPath: typeof o.configPath === 'string' ? o.configPath : '',
      rows: count(o.rows),
    };
  }

  smartTrialReport(fromMs?: number, toMs?: number): Promise<unknown> {
    const arg = (v?: number) => (v === undefined || v === null ? null : floorAtLeast0(v));
    return this.call('smart_trial_report', { fromMs: arg(fromMs), toMs: arg(toMs) });
  }

  async smartTrialSeries(fromMs: number, toMs: number): Promise<JsonObject[]> {
    return objects(await this.call('smart_trial_series', { fromMs: floorAtLeast0(fromMs), toMs: floorAtLeast0(toMs) }));
  }

  async smartTrialClear(): Promise<void> { await this.call('smart_trial_clear'); }

  smartSnapshot(): Promise<ReturnType<typeof normalizeSmartSnapshot>> {
    return this.orDefault('smart_snapshot', {}, normalizeSmartSnapshot, () => null);
  }

  async smartRestoreCurves(): Promise<unknown> {
    const r = await this.call('smart_restore_curves');
    if (isObject(r)) return { ...r, smart: readSmartSettings(r.smart) };
    return r;
  }

  smartModels(): Promise<ModelEntry[]> {
    return this.orDefault('smart_models', {}, (r) => (Array.isArray(r) ? r.map(normalizeModelEntry).filter((x): x is ModelEntry => x !== null) : []), () => []);
  }

  async smartRollback(id: string): Promise<SmartSettings> {
    return readSmartSettings(await this.call('smart_rollback', { id }));
  }

  async smartForgetModel(): Promise<SmartSettings | null> {
    try {
      return readSmartSettings(await this.call('smart_forget_model'));
    } catch (err) {
      const m = errorMessage(err).toLowerCase();
      if (m.includes('not found') || m.includes('unknown command') || m.includes('not allowed')) return null;
      throw err;
    }
  }

  smartHistory(fromMs?: number, toMs?: number): Promise<JsonObject[]> {
    return this.orDefault('smart_history', { fromMs: fromMs ?? null, toMs: toMs ?? null },
      (r) => (Array.isArray(r) ? r.map(normalizeWeeklySnapshot).filter((x): x is JsonObject => x !== null) : []), () => []);
  }

  async smartHealth(): Promise<HealthReport> {
    return normalizeHealthReport(await this.call('smart_health'));
  }

  // Auto-tune ----------------------------------------------------------------------------------

  async tunePreflight(kind: string): Promise<JsonObject> {
    return normalizeTunePreflight(await this.call('tune_preflight', { kind }));
  }

  async tuneStart(kind: string, roomTempC: number | null, hardwareChanged: boolean, drill: unknown, allowBusy = false): Promise<JsonObject> {
    return normalizeTuneStarted(await this.call('tune_start', { kind, roomTempC, hardwareChanged, drill, allowBusy }));
  }

  async tuneAbort(reason: string): Promise<void> { await this.call('tune_abort', { reason }); }
  tuneUiAlive(visible: boolean): Promise<void> { return this.ignored('tune_ui_alive', { visible }); }

  tuneState(): Promise<TuneState> {
    return this.orDefault('tune_state', {}, normalizeTuneState, () => normalizeTuneState(null));
  }

  tuneReports(): Promise<JsonObject[]> {
    return this.orDefault('tune_reports', {}, normalizeTuneReportMetas, () => []);
  }

  async tuneReport(id: string): Promise<JsonObject> {
    return normalizeTuneReport(await this.call('tune_report', { id }));
  }

  async tuneApply(id: string, choice: string): Promise<SmartSettings> {
    return readSmartSettings(await this.call('tune_apply', { id, choice }));
  }

  async tuneReportDelete(id: string): Promise<void> { await this.call('tune_report_delete', { id }); }
  async tuneDrill(kind: string): Promise<void> { await this.call('tune_drill', { kind }); }

  // Events -------------------------------------------------------------------------------------

  /**
   * Subscribes with a reader; a payload the reader refuses (null) is dropped, and a throwing
   * handler affects only that event. The remover ends the subscription once it stands.
   */
  private subscribe<T>(event: string, read: (p: unknown) => T | null, handler: (v: T) => void): () => void {
    let removed = false;
    let remove: (() => void) | null = null;
    const stand = this.transport.listen(event, (payload) => {
      if (removed) return;
      let value: T | null;
      try {
        value = read(payload);
      } catch {
        return;
      }
      if (value === null) return;
      try {
        handler(value);
      } catch (err) {
        console.error(`[bridge] ${event} handler failed:`, err);
      }
    });
    stand.then((r) => {
      remove = r;
      if (removed) r();
    }, () => {});
    return () => {
      removed = true;
      try {
        remove?.();
      } catch {
        // Already gone.
      }
    };
  }

  onWindowVisibility(h: (visible: boolean) => void): () => void {
    return this.subscribe('window-visibility', (p) => p === true, h);
  }
  onEngineHealthSnap(h: (s: HealthSnapshot) => void): () => void {
    return this.subscribe('engine-health', normalizeHealthSnapshot, h);
  }
  onEngineSentinel(h: (e: SentinelEvent) => void): () => void {
    return this.subscribe('engine-sentinel', normalizeSentinelEvent, h);
  }
  onEngineSmart(h: (e: SmartEvent) => void): () => void {
    return this.subscribe('engine-smart', normalizeSmartEvent, h);
  }
  onSmartConfig(h: (s: SmartSettings) => void): () => void {
    return this.subscribe('smart-config', readSmartSettings, h);
  }
  onSmartModel(h: (m: JsonObject | null) => void): () => void {
    return this.subscribe<{ model: JsonObject | null }>('smart-model', (p) => ({ model: readSmartModel(p) }), (v) => h(v.model));
  }
  onProfileChanged(h: (s: ProfileState) => void): () => void {
    return this.subscribe('profile-changed', readProfileState, h);
  }
  onProfileSmart(h: (p: { name: string; smart: JsonObject | null }) => void): () => void {
    return this.subscribe('profile-smart', (p) => (isObject(p) && typeof p.name === 'string' && p.name !== ''
      ? { name: p.name, smart: readProfileSmart(p.smart) } : null), h);
  }
  onCalibrationProgress(h: (p: CalibrationProgress) => void): () => void {
    return this.subscribe('calibration-progress', (p) => {
      if (!isObject(p) || typeof p.control !== 'string') return null;
      const out: CalibrationProgress = { control: p.control, step: finiteOr0(p.step), steps: finiteOr0(p.steps) };
      if (typeof p.dutyPct === 'number' && Number.isFinite(p.dutyPct)) out.dutyPct = p.dutyPct;
      if (typeof p.rpm === 'number' && Number.isFinite(p.rpm)) out.rpm = p.rpm;
      return out;
    }, h);
  }
  onTuneState(h: (s: TuneState) => void): () => void {
    return this.subscribe('tune-state', normalizeTuneState, h);
  }
  onTuneProgress(h: (p: JsonObject) => void): () => void {
    return this.subscribe('tune-progress', normalizeTuneProgress, h);
  }
  onTunePhase(h: (p: { tuneId: string; phase: string; phaseIndex: number }) => void): () => void {
    return this.subscribe('tune-phase', normalizeTunePhaseStep, h);
  }
  onTuneEnded(h: (p: JsonObject) => void): () => void {
    return this.subscribe('tune-ended', normalizeTuneEnded, h);
  }
  onTuneResult(h: (p: JsonObject) => void): () => void {
    return this.subscribe('tune-result', normalizeTuneResult, h);
  }
  onTuneOpen(h: () => void): () => void {
    return this.subscribe('tune-open', () => true, () => h());
  }

  /** The handler runs to its end (its failure ignored); then the quit is acknowledged in every case. */
  onAppQuitting(h: () => unknown): () => void {
    return this.subscribe('app-quitting', () => true, () => {
      void (async () => {
        try {
          await h();
        } catch (err) {
          console.error('[bridge] quit flush failed:', err);
        }
        await this.ignored('ack_quit_flush', {});
      })();
    });
  }

  /** A quit held because the disk still refuses a test report or the archived models. */
  onAppQuitUnsaved(h: (items: UnsavedItem[]) => void): () => void {
    return this.subscribe('app-quit-unsaved', normalizeUnsavedItems, h);
  }
  /** What a quit held before this page opened waits for; nothing when no quit is held. */
  quitUnsaved(): Promise<UnsavedItem[]> {
    return this.orDefault('quit_unsaved', {}, (r) => normalizeUnsavedItems(r) ?? [], () => []);
  }
  quitRetry(): Promise<void> { return this.ignored('quit_retry', {}); }
  quitAnyway(): Promise<void> { return this.ignored('quit_anyway', {}); }

  // Window and version ---------------------------------------------------------------------------

  async isWindowVisible(): Promise<boolean> {
    try {
      return (await this.transport.window('isVisible')) !== false;
    } catch {
      return true;
    }
  }

  /** Whether the program shows the page in a window of its own (not so for a browser tab). */
  get hasWindow(): boolean { return this.transport.hasWindow !== false; }

  /** The page's connection to the program; always open where it cannot drop. */
  hostLink(): HostLink { return this.transport.link?.() ?? 'open'; }

  onHostLink(listener: (link: HostLink) => void): () => void { return this.transport.onLink?.(listener) ?? (() => {}); }

  async windowMinimize(): Promise<void> { await this.transport.window('minimize').catch(() => {}); }
  async windowToggleMaximize(): Promise<void> { await this.transport.window('toggleMaximize').catch(() => {}); }
  async windowClose(): Promise<void> { await this.transport.window('close').catch(() => {}); }

  async appVersion(): Promise<string> {
    try {
      const v = await this.transport.appVersion();
      return typeof v === 'string' && v ? v : APP_VERSION;
    } catch {
      return APP_VERSION;
    }
  }
}
