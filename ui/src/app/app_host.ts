// The application controller: one per page, the list of what the page is made of. Views read every
// state they show from it and ask it for every change; it tells its listeners when something
// changed. What it composes does the work, each through the narrow HostContext
// (core/host_context.ts) or a host interface of its own: the views of the machine
// (hardware_views.ts, `views`), the workspace and selection (host_selection_ops.ts, `place`), fan
// control (host_fan_ops.ts, `fan`), profiles and names (host_profile_ops.ts, `profileOps`), the
// rig (rig_ops.ts), probes and logical sensors (probe_ops.ts), the guard (sentinel_ops.ts), smart
// (smart_ops.ts, `smart`), the guided test (tune_ops.ts, `tune`), the program's own actions
// (host_program_ops.ts, `program`), the interface settings (host_ui_ops.ts, `ui`), updates, backup
// and the preferences kept in the page (host_ui_prefs.ts, `uiPrefs`). A new area adds its ops
// there, not members here.

import { askAboutUnsavedQuit, askIfQuitHeld } from './quit_unsaved';
import type { JsonObject } from '../base/json';
import { pageStorage, systemTimers, type KeyValueStore, type Timers } from '../base/timers';
import type { Bridge } from '../core/bridge';
import type { HostLink } from '../core/transport';
import type { EngineMonitor, EngineView } from '../core/engine_monitor';
import type { HostSurfaces } from '../core/host_surfaces';
import { sanitizeChannel, enabledChannel, type HardwareIndex, type HeaderView } from '../core/host_views';
import { Disposables } from '../core/lifecycle';
import { Listeners } from '../core/listeners';
import type { EngineRuntime, UiSettings } from '../core/normalize';
import type {
  Selection, SelectionOrigin, SelectionScene, SelectionStore, StageView, Workspace,
} from '../core/selection';
import { SentinelMonitor, sentinelStructureKey } from '../core/sentinel_monitor';
import type { ConfigStore, RigStore } from '../core/stores';
import type { TelemetryFrame, TelemetryPoller } from '../core/telemetry';
import { editStateProvider, UndoStack, type EditState } from '../core/undo';
import type { UpdateCheck } from '../core/update_check';
import { APP_VERSION } from '../core/version';
import type { VisibilityTracker } from '../core/visibility';
import { currentLanguage, textOf, type Lang } from '../kit/i18n';
import type { NoteText } from '../kit/live';
import type { RigConfig } from '../rig/model/rig_records';
import { smartStructureKey } from '../smart/model/smart_runtime_records';
import { augmentTelemetryValues } from '../sensors/model/logical_model';
import { HardwareViews } from './hardware_views';
import { BackupOps } from './host_backup_ops';
import { FanOps } from './host_fan_ops';
import { ProfileOps } from './host_profile_ops';
import { ProgramOps } from './host_program_ops';
import { SelectionOps } from './host_selection_ops';
import { UiOps } from './host_ui_ops';
import { UpdateOps } from './host_update_ops';
import { UiPrefs } from './host_ui_prefs';
import { ProbeController } from './probe_ops';
import { RigOps } from './rig_ops';
import { SentinelOps } from './sentinel_ops';
import { SmartOps } from './smart_ops';
import { TuneOps } from './tune_ops';

export interface HostHooks {
  openOptions?: (tab?: string) => void;
  openFanPicker?: (anchor: Element | null, opts: JsonObject) => void;
  note?: (text: NoteText) => void;
  showProblems?: () => void;
  revealCard?: (id: string) => void;
  onSceneTool?: (name: string, on: boolean) => void;
  onGraphTool?: (name: string, on: boolean) => void;
  onUpdate?: (u: { version: string; notes: string } | null) => void;
  onLayout?: (fromSelection: boolean) => void;
  hoverZone?: (zoneId: string | null) => void;
}

/** What the controller uses of the 3D view. */
export interface HostScene extends SelectionScene {
  setFlowLive?(on: boolean): void;
}

export interface AppHostOptions {
  bridge: Bridge;
  store: ConfigStore;
  rigStore: RigStore;
  engine: EngineMonitor;
  telemetry: TelemetryPoller;
  surfaces: HostSurfaces;
  scene?: () => HostScene | null;
  snapshot: () => unknown[];
  setSnapshot: (hw: unknown[]) => void;
  ui: () => UiSettings;
  /** Saves the interface settings; answers false when the save failed. */
  saveUi: () => Promise<boolean>;
  hooks?: HostHooks;
  timers?: Timers;
  storage?: KeyValueStore | null;
  visibility?: VisibilityTracker | null;
  updateCheck?: UpdateCheck | null;
  sentinel?: SentinelMonitor;
  reloadSensors?: () => Promise<void>;
}

export class AppHost {
  readonly bridge: Bridge;
  readonly store: ConfigStore;
  readonly rigStore: RigStore;
  readonly engineMonitor: EngineMonitor;
  readonly telemetryPoller: TelemetryPoller;
  readonly surfaces: HostSurfaces;
  readonly timers: Timers;
  readonly hooks: HostHooks;
  readonly visibility: VisibilityTracker | null;
  readonly undoStack = new UndoStack<EditState>();
  readonly selectionStore: SelectionStore;
  readonly sentinelMonitor: SentinelMonitor;

  readonly views: HardwareViews;
  readonly place: SelectionOps;
  readonly fan: FanOps;
  readonly profileOps: ProfileOps;
  readonly rigOps: RigOps;
  readonly probeOps: ProbeController;
  readonly sentinelOps: SentinelOps;
  readonly smart: SmartOps;
  readonly tune: TuneOps;
  readonly program: ProgramOps;
  readonly ui: UiOps;
  readonly updates: UpdateOps;
  readonly backup: BackupOps;
  readonly uiPrefs: UiPrefs;
  /** Whether the engine can be installed as a service on this system (the program says at boot). */
  serviceAvailable = true;

  private readonly opts: AppHostOptions;
  private readonly listeners = new Listeners<void>('[host] listener');
  private changeCounter = 0;
  /** Counts notified changes only (the change count also counts telemetry frames). */
  private edits = 0;
  private version = APP_VERSION;
  private started = false;
  private stopped = false;
  private lastLink: EngineView['link'] | null = null;
  /** What start() and the constructor subscribed to; stop() undoes it. */
  private readonly d = new Disposables();
  private prevRigOnChange: ((rig: RigConfig) => void) | null = null;
  /** The profile names before an undo or redo step, so a renamed profile stays selected. */
  private profilesBeforeRestore: string[] | null = null;

  constructor(opts: AppHostOptions) {
    this.opts = opts;
    this.bridge = opts.bridge;
    this.store = opts.store;
    this.rigStore = opts.rigStore;
    this.engineMonitor = opts.engine;
    this.telemetryPoller = opts.telemetry;
    this.surfaces = opts.surfaces;
    this.timers = opts.timers ?? systemTimers;
    this.hooks = opts.hooks ?? {};
    this.visibility = opts.visibility ?? null;
    const storage: KeyValueStore | null = opts.storage === undefined ? pageStorage() : opts.storage;
    // The selection reads the host's state when it checks, not now.
    const host = this;
    this.place = new SelectionOps({
      get rig() { return host.rig; }, get channels() { return host.channels; }, get sensors() { return host.views.sensors; },
      get profiles() { return host.profileOps.profiles; }, get uiSettings() { return host.uiSettings; },
      hasProbe: (id) => this.probeOps.probe(id) !== null,
      smartGroups: () => {
        const ids = new Set([...(this.smart.runtime?.groups ?? []).map((g) => g.id), ...(this.smart.rigMap?.groups ?? []).map((g) => g.id)]);
        return ids.size > 0 ? [...ids] : null;
      },
      saveUi: () => this.opts.saveUi(), onLayout: (fromSelection) => this.hooks.onLayout?.(fromSelection), notify: () => this.notify(),
      get hoverHook() { return host.hooks.hoverZone; }, scene: () => opts.scene?.() ?? null,
    }, opts.ui());
    this.selectionStore = this.place.store;
    this.uiPrefs = new UiPrefs(storage, this.hooks, () => this.notify());
    this.sentinelMonitor = opts.sentinel ?? new SentinelMonitor({
      poll: () => this.bridge.getEngineRuntime(),
      trigger: (fire) => {
        const a = this.bridge.onEngineSentinel(() => fire());
        const b = this.bridge.onEngineSmart(() => fire());
        return () => { a(); b(); };
      },
      timers: this.timers,
      // A change of the smart runtime's state or groups is news to the views as much as the guard's.
      structureKey: (rt) => `${sentinelStructureKey(rt)}|${smartStructureKey(rt.smart)}`,
    });
    this.views = new HardwareViews(this);
    this.fan = new FanOps(this);
    this.profileOps = new ProfileOps(this);
    this.rigOps = new RigOps(this);
    this.tune = new TuneOps(this);
    // A running test moves a shown test page to the live view; its end opens the report.
    this.tune.hooks = {
      onRunning: () => {
        const sel = this.selection;
        if (sel?.kind === 'tune' && sel.id !== 'live') this.select('tune', 'live', { origin: 'system' });
      },
      onDone: (reportId) => {
        const sel = this.selection;
        if (reportId && (sel?.kind === 'tune' || (!sel && this.workspace === 'smart'))) this.select('tuneReport', reportId, { origin: 'system' });
      },
      // The program's "tune-open" (the tray's entry): the test's page in the smart workspace.
      onOpen: () => this.openTune(),
    };
    this.smart = new SmartOps(this, {
      activeProfile: () => this.profileOps.activeProfile,
      profileFields: () => this.profileOps.profileFields,
      editProfile: (name, mutator) => this.profileOps.editProfile(name, mutator),
      abortTune: (reason) => this.tune.abort(reason),
      refreshRuntime: () => this.sentinelMonitor.refresh(),
    });
    this.program = new ProgramOps(this, opts);
    this.ui = new UiOps({
      bridge: this.bridge, notify: () => this.notify(), saveUi: () => this.opts.saveUi(),
      get uiSettings() { return opts.ui(); },
      setSceneFlowLive: (on) => this.opts.scene?.()?.setFlowLive?.(on),
    }, storage);
    this.updates = new UpdateOps(this, opts.updateCheck ?? null, (u) => this.hooks.onUpdate?.(u));
    this.backup = new BackupOps(this);
    this.probeOps = new ProbeController(this);
    this.sentinelOps = new SentinelOps(this);
    this.undoStack.install(editStateProvider({
      config: () => this.store.get(),
      rig: () => this.rigStore.get(),
      replaceRig: (rig) => {
        this.rigStore.replace(rig);
        this.store.syncRig(this.rigStore.get());
      },
      ui: () => this.uiSettings,
      saveUi: () => { void this.opts.saveUi(); },
      restoreModel: (model) => { void this.smart.restoreModel(model); },
      touchConfig: () => this.store.touch(),
      sanitizeChannel,
      afterRestore: () => {
        this.checkSelection(this.profilesBeforeRestore ?? undefined);
        this.notify();
      },
    }, () => this.notify()));
    this.d.add(this.telemetryPoller.onFrame((f) => {
      this.views.onTelemetry(f);
      this.changeCounter++;
    }));
    this.telemetryPoller.setAugment((values) => augmentTelemetryValues(values, this.views.logicalPlan));
  }

  // Notification -------------------------------------------------------------------------------

  subscribe(listener: () => void): () => void { return this.listeners.add(listener); }

  notify(): void {
    this.changeCounter++;
    this.edits++;
    this.listeners.emit();
  }

  get changeCount(): number { return this.changeCounter; }
  get editCount(): number { return this.edits; }

  /** While a test runs every edit is refused with the lock toast; answers whether it refused. */
  locked(): boolean {
    if (!this.tuneInProgress) return false;
    this.surfaces.toast(textOf('tn.ro'), { tone: 'warn', icon: 'lock' });
    return true;
  }

  get tuneInProgress(): boolean { return this.tune.inProgress; }
  note(text: NoteText): void { this.hooks.note?.(text); }
  toast(text: string, tone?: 'ok' | 'warn' | 'bad', icon?: string): void { this.surfaces.toast(text, { tone, icon }); }

  // Plain views ----------------------------------------------------------------------------------

  get workspace(): Workspace { return this.place.workspace; }
  get stageView(): StageView { return this.place.stageView; }
  get lang(): Lang { return currentLanguage(); }
  get selection(): Selection | null { return this.place.selection; }
  get engine(): EngineView { return this.engineMonitor.snap(); }
  get snapshot(): unknown[] { return this.opts.snapshot(); }
  get config(): JsonObject { return this.store.get(); }
  get rig(): RigConfig { return this.rigStore.get(); }
  get uiSettings(): UiSettings { return this.opts.ui(); }
  get appVersion(): string { return this.version; }
  /** The page's connection to the program (a browser tab's can drop; a window's cannot). */
  get hostLink(): HostLink { return this.bridge.hostLink(); }
  get telemetry(): TelemetryFrame { return this.telemetryPoller.latest() ?? { ts: 0, values: {} }; }
  history(sensorId: string, ms: number): { t: number[]; v: number[] } { return this.telemetryPoller.history(sensorId, ms); }

  // The machine (hardware_views.ts) --------------------------------------------------------------

  hardwareIndex(): HardwareIndex { return this.views.hardwareIndex(); }
  get channels(): HeaderView[] { return this.views.channels; }
  channel(id: string): HeaderView | null { return this.views.channel(id); }
  channelConfig(id: string): JsonObject | null { return enabledChannel(this.config, id); }
  stalledForMs(id: string): number { return this.views.stalledForMs(id); }

  /** The runtime of the engine, nothing while its link is offline. */
  runtime(): EngineRuntime | null {
    if (this.engine.link === 'offline') return null;
    return this.sentinelMonitor.latest();
  }

  channelRuntime(id: string): JsonObject | null { return (this.runtime()?.channels[id] ?? null) as JsonObject | null; }
  get engineBoot(): JsonObject | null { return (this.runtime()?.boot ?? null) as JsonObject | null; }
  get crashRecovery(): JsonObject | null { return (this.runtime()?.crashRecovery ?? null) as JsonObject | null; }

  // Undo -------------------------------------------------------------------------------------------

  pushUndo(): void { this.undoStack.push(); }

  // The guided test as every screen reaches it (the controller is `tune`).

  /** The smart workspace with the live page while a test runs, else the wizard of that kind. */
  openTune(kind?: string): void {
    this.place.setWorkspace('smart');
    this.select('tune', this.tune.inProgress ? 'live' : kind === 'quick' || kind === 'precise' ? kind : 'new', { origin: 'system' });
  }

  preflightTune(kind: string): Promise<JsonObject> { return this.tune.preflight(kind); }
  startTune(kind: string, o: Parameters<TuneOps['startTest']>[1]): Promise<JsonObject> { return this.tune.startTest(kind, o); }
  /** Never rejects: a failed request is logged. `reason` is "user" (stop buttons, palette) or "esc". */
  abortTune(reason: string): Promise<void> { return this.tune.abort(reason); }
  loadTuneReports(): Promise<JsonObject[]> { return this.tune.loadReports(); }
  loadTuneReport(id: string, force = false): Promise<JsonObject> { return this.tune.loadReport(id, force); }
  deleteTuneReport(id: string): Promise<void> { return this.tune.deleteReport(id); }
  drillTune(action: string): Promise<void> { return this.tune.drill(action); }

  /**
   * Records the decision on a test's report; unless it is "ignore", the smart settings the program
   * answers are adopted as one undo step. Answers them.
   */
  async applyTune(id: string, choice: 'apply' | 'trial' | 'ignore'): Promise<JsonObject> {
    const applying = this.tune.apply(id, choice);
    const settings = await applying;
    if (choice !== 'ignore') this.smart.adoptSmart(settings, true);
    return settings;
  }
  undo(): void { this.restoreStep(() => this.undoStack.undo(), 'app.note.undo'); }
  redo(): void { this.restoreStep(() => this.undoStack.redo(), 'app.note.redo'); }

  private restoreStep(step: () => boolean, noteKey: string): void {
    if (this.locked()) return;
    this.profilesBeforeRestore = this.profileOps.profiles;
    let done: boolean;
    try {
      done = step();
    } finally {
      this.profilesBeforeRestore = null;
    }
    if (done) this.note(() => textOf(noteKey));
  }

  // Selection and workspaces (host_selection_ops.ts: `place`) -------------------------------------

  select(kind: string, id: string, opts: { origin?: SelectionOrigin } = {}): void {
    this.selectionStore.select(kind, id, opts.origin ?? 'system');
  }

  clearSelection(origin: SelectionOrigin = 'system'): void { this.selectionStore.clear(origin); }

  /** After records changed: a selection that is gone is cleared, a renamed profile followed. */
  checkSelection(profilesBefore?: string[]): void { this.place.check(profilesBefore); }

  revealCard(id: string): void { this.hooks.revealCard?.(id); }
  openOptions(tab?: string): void { this.hooks.openOptions?.(tab); }
  openFanPicker(anchor: Element | null, opts: JsonObject): void { this.hooks.openFanPicker?.(anchor, { ...opts, fanSpecs: this.rig.fanSpecs }); }

  // The rig (rig_ops.ts) ---------------------------------------------------------------------------

  editRig(mutator: (rig: RigConfig) => void, mode: 'start' | 'continue' = 'start'): void {
    if (this.locked()) return;
    if (mode !== 'continue') this.pushUndo();
    mutator(this.rig);
    this.rigStore.touch();
    this.store.syncRig(this.rig);
    this.checkSelection();
    this.notify();
  }

  // Interface settings (host_ui_ops.ts: `ui`) --------------------------------------------------------

  /** The saved interface settings, through the boot's saver. */
  saveUi(): Promise<boolean> { return this.opts.saveUi(); }

  // Lifecycle ----------------------------------------------------------------------------------------

  start(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    void this.ui.migratePrefs();
    this.fan.giveHints();
    this.d.add(this.engineMonitor.onChange((v) => {
      const wasConnected = this.lastLink === 'connected';
      if (v.link === 'connected' && (!wasConnected || this.hardwareIndex().controlIds.length === 0)) {
        void this.program.reloadSensors().then(() => this.notify(), () => {});
      }
      this.lastLink = v.link;
      this.notify();
    }));
    this.engineMonitor.start();
    this.d.add(this.bridge.onHostLink((link) => this.followHostLink(link)));
    this.d.add(this.sentinelMonitor.onChange(() => this.notify()));
    this.d.add(this.sentinelMonitor.onSample((rt) => this.smart.ingest({ smart: rt.smart, sentinel: rt.sentinel, ts: rt.ts })));
    // The pollers and the engine's polling run only while the window is shown; the program's fast
    // telemetry follows too.
    const follow = (visible: boolean) => {
      this.engineMonitor.setPolling(visible);
      if (visible) {
        this.telemetryPoller.start();
        this.sentinelMonitor.start();
      } else {
        this.telemetryPoller.stop();
        this.sentinelMonitor.stop();
      }
      void this.bridge.setTelemetryFast(visible);
    };
    if (this.visibility) {
      this.visibility.start();
      this.d.add(this.visibility.onChange(follow));
      follow(this.visibility.visible());
    } else {
      this.telemetryPoller.start();
      this.sentinelMonitor.start();
    }
    this.tune.start(this.d, this.visibility);
    this.profileOps.follow(this.d);
    this.d.add(this.bridge.onSmartConfig((s) => this.smart.adoptSmart(s)));
    this.d.add(this.bridge.onSmartModel((m) => this.smart.adoptModel(m)));
    this.d.add(this.bridge.onEngineSmart((e) => this.smart.onSmartEvent(e, (id) => this.smart.groupName(id))));
    this.d.add(() => this.smart.dispose());
    this.d.add(this.bridge.onAppQuitting(async () => {
      // The smart edits live in the configuration record: its flush carries them.
      await this.store.flushNow();
      await this.rigStore.flushNow();
    }));
    this.d.add(this.bridge.onAppQuitUnsaved((items) => void askAboutUnsavedQuit(this, items)));
    // A quit held before this page listened put its question to nobody here: the page asks.
    void askIfQuitHeld(this);
    this.prevRigOnChange = this.rigStore.onChange;
    void this.bridge.appVersion().then((v) => {
      if (v === this.version) return;
      this.version = v;
      this.notify();
    });
    this.updates.startAutomatic();
  }

  /**
   * The connection is back after a drop: the edits that could not be sent go now, and what the
   * page shows is asked again, so it picks up where it was.
   */
  private followHostLink(link: HostLink): void {
    if (link === 'open') {
      this.store.flush();
      this.rigStore.flush();
      void this.engineMonitor.refresh();
      void this.sentinelMonitor.refresh().catch(() => {});
      void this.program.reloadSensors().then(() => this.notify(), () => {});
      void askIfQuitHeld(this);
    }
    this.notify();
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.engineMonitor.stop();
    this.telemetryPoller.stop();
    this.sentinelMonitor.stop();
    this.updates.stopAutomatic();
    this.visibility?.stop();
    this.d.dispose();
    this.fan.dispose();
    this.rigStore.onChange = this.prevRigOnChange;
    this.place.dispose();
  }
}
