// The application controller: one per page. Views read every state they show from it and ask it
// for every change; it performs the changes through the stores and the bridge, and tells its
// listeners when something changed. Each area's behaviour lives in an ops object it owns and
// reaches through the narrow HostContext (core/host_context.ts): fan control (host_fan_ops.ts, `fan`),
// profiles and names (host_profile_ops.ts), smart (smart_ops.ts, `smart`), the guided test
// (tune_ops.ts, `tune`), updates (host_update_ops.ts), backup (host_backup_ops.ts) and the
// stage's tool toggles (host_view_tools.ts). A new area adds its ops there, not members here.

import { textOf, applyLanguage, currentLanguage, type Lang } from '../kit/i18n';
import type { NoteText } from '../kit/live';
import { RigOps } from './rig_ops';
import { groupDisplayName, SmartOps } from './smart_ops';
import { TuneOps } from './tune_ops';
import { isPushPull, pullChannelOf, radiatorOf, type RigConfig } from '../rig/model/rig_records';
import type { AdvisorFinding } from '../rig/model/advisor_model';
import type { RigSim } from '../rig/model/rig_sim_model';
import { BackupOps } from './host_backup_ops';
import { UpdateOps } from './host_update_ops';
import { ViewTools } from './host_view_tools';
import type { Bridge } from '../core/bridge';
import { deepCopy, errorMessage, isObject, jsonText, type JsonObject } from '../base/json';
import type { EngineMonitor, EngineView } from '../core/engine_monitor';
import { familyOfKind, SENSOR_TYPES } from '../core/health';
import type { HostSurfaces } from '../core/host_surfaces';
import {
  buildHardwareIndex, channelsOf, curveDutyAt, enabledChannel, hardwareViews, headerViewOf, headerViews, sanitizeChannel, sensorViewOf, sensorViews,
  type HardwareIndex, type HardwareViewEntry, type HeaderView, type SensorView, type ViewContext,
} from '../core/host_views';
import { FanOps, ownedChannelIds, type CalibrationPlan, type CalibratingView } from './host_fan_ops';
import { ProfileOps, type ProfileHost } from './host_profile_ops';
import { Disposables } from '../core/lifecycle';
import { Listeners } from '../core/listeners';
import type { EngineRuntime, UiSettings } from '../core/normalize';
import { SentinelMonitor } from '../core/sentinel_monitor';
import { augmentTelemetryValues, logicalNumber, LogicalPlanCache, type LogicalPlan } from '../sensors/model/logical_model';
import { hardwareFamilies, LogicalResultsCache, SensorUseCache } from '../sensors/model/sensor_model';
import { probeMarkers, probeMarkerValues, type HardwareFamilyEntry, type Probe, type ProbeView } from '../sensors/model/probe_model';
import { ProbeController, type Gesture } from './probe_ops';
import { SentinelOps } from './sentinel_ops';
import type { SentinelConfig, Injection } from '../control/model/sentinel_records';
import type { LogicalSensor, MixSource } from '../sensors/model/logical_model';
import {
  SelectionStore, selectionValid, splitPackId, ViewMemory, workspaceOfKind, isWorkspace,
  type Selection, type SelectionFacts, type SelectionOrigin, type SelectionScene, type StageView, type Workspace,
} from '../core/selection';
import type { ConfigStore, RigStore } from '../core/stores';
import type { TelemetryFrame, TelemetryPoller } from '../core/telemetry';
import { pageStorage, storageGet, storageSet, systemTimers, type KeyValueStore, type Timers } from '../base/timers';
import { editStateProvider, UndoStack, type EditState } from '../core/undo';
import type { UpdateCheck } from '../core/update_check';
import { APP_VERSION } from '../core/version';
import type { VisibilityTracker } from '../core/visibility';

export const HISTORY_MIN_MS = 10_000;
export const HISTORY_MAX_MS = 900_000;
export const MIGRATED_KEY = 'kestrova.uiPrefsMigrated.v1';

/** The addresses the page may open in the browser. */
// The same three prefixes the program's open_url accepts: the product's site, the maker's site and
// the maker's domain. Anything else would only be refused by the program.
export const ALLOWED_URL_PREFIXES = ['https://kestrova.quorel.com/', 'https://www.quorel.com/', 'https://quorel.com/'];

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

export class AppHost implements ProfileHost {
  readonly bridge: Bridge;
  readonly store: ConfigStore;
  readonly rigStore: RigStore;
  readonly engineMonitor: EngineMonitor;
  readonly telemetryPoller: TelemetryPoller;
  readonly surfaces: HostSurfaces;
  readonly timers: Timers;
  readonly hooks: HostHooks;
  readonly undoStack = new UndoStack<EditState>();
  readonly selectionStore = new SelectionStore();
  readonly sentinelMonitor: SentinelMonitor;
  readonly fan: FanOps;
  readonly profileOps: ProfileOps;
  readonly rigOps: RigOps;
  readonly smart: SmartOps;
  readonly tune: TuneOps;
  readonly updates: UpdateOps;
  readonly backup: BackupOps;
  readonly viewTools: ViewTools;
  readonly probeOps: ProbeController;
  readonly sentinelOps: SentinelOps;
  readonly visibility: VisibilityTracker | null;

  private readonly opts: AppHostOptions;
  private readonly storage: KeyValueStore | null;
  private readonly listeners = new Listeners<void>('[host] listener');
  private readonly memory: ViewMemory;
  private ws: Workspace;
  private changeCounter = 0;
  /** Counts notified changes only (the change count also counts telemetry frames). */
  private edits = 0;
  private sensorMemo: { inputs: unknown[]; frame: TelemetryFrame; list: readonly SensorView[] } | null = null;
  private live = true;
  private showHidden = false;
  private historyMs = 300_000;
  private profileName = '';
  private profileIsAuto = false;
  private profileFieldsReported: string[] | null = null;
  private scanningNow = false;
  private version = APP_VERSION;
  private readonly lastSeenAt = new Map<string, number>();
  private readonly stalledSince = new Map<string, number>();
  private indexFor: unknown = null;
  private readonly planCache = new LogicalPlanCache();
  private readonly resultsCache = new LogicalResultsCache();
  private readonly useCache = new SensorUseCache();
  private index: HardwareIndex = buildHardwareIndex([]);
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
    this.storage = opts.storage === undefined ? pageStorage() : opts.storage;
    this.visibility = opts.visibility ?? null;
    const ui = opts.ui();
    this.ws = isWorkspace(ui.lastWorkspace) ? ui.lastWorkspace : 'cooling';
    this.memory = new ViewMemory(ui.stageView);
    this.viewTools = new ViewTools(this.storage, this.hooks, () => this.notify());
    this.sentinelMonitor = opts.sentinel ?? new SentinelMonitor({
      poll: () => this.bridge.getEngineRuntime(),
      trigger: (fire) => {
        const a = this.bridge.onEngineSentinel(() => fire());
        const b = this.bridge.onEngineSmart(() => fire());
        return () => { a(); b(); };
      },
      timers: this.timers,
    });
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
    };
    this.smart = new SmartOps(this, {
      activeProfile: () => this.activeProfile,
      profileFields: () => this.profileFields,
      editProfile: (name, mutator) => this.editProfile(name, mutator),
      abortTune: (reason) => this.tune.abort(reason),
    });
    this.updates = new UpdateOps(this, opts.updateCheck ?? null, (u) => this.hooks.onUpdate?.(u));
    this.backup = new BackupOps(this);
    this.probeOps = new ProbeController(this);
    this.sentinelOps = new SentinelOps(this);
    this.selectionStore.preSelect = (kind, origin) => {
      const target = kind ? workspaceOfKind(kind) : null;
      if (target && target !== this.ws) this.switchWorkspace(target, true);
      void origin;
    };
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
    this.d.add(this.telemetryPoller.onFrame((f) => this.onTelemetry(f)));
    this.telemetryPoller.setAugment((values) => augmentTelemetryValues(values, this.logicalPlan));
  }

  // Notification -------------------------------------------------------------------------------

  subscribe(listener: () => void): () => void {
    return this.listeners.add(listener);
  }

  notify(): void {
    this.changeCounter++;
    this.edits++;
    this.listeners.emit();
  }

  get changeCount(): number {
    return this.changeCounter;
  }

  /** While a test runs every edit is refused with the lock toast; answers whether it refused. */
  locked(): boolean {
    if (!this.tuneInProgress) return false;
    this.surfaces.toast(textOf('tn.ro'), { tone: 'warn', icon: 'lock' });
    return true;
  }

  get tuneInProgress(): boolean {
    return this.tune.inProgress;
  }

  note(text: NoteText): void {
    this.hooks.note?.(text);
  }

  toast(text: string, tone?: 'ok' | 'warn' | 'bad', icon?: string): void {
    this.surfaces.toast(text, { tone, icon });
  }

  // Plain views ----------------------------------------------------------------------------------

  get workspace(): Workspace { return this.ws; }
  get stageView(): StageView { return this.memory.view(this.ws); }
  get lang(): Lang { return currentLanguage(); }
  get selection(): Selection | null { return this.selectionStore.get(); }
  get engine(): EngineView { return this.engineMonitor.snap(); }
  get snapshot(): unknown[] { return this.opts.snapshot(); }
  get config(): JsonObject { return this.store.get(); }
  get rig(): RigConfig { return this.rigStore.get(); }
  get fanSpecs(): JsonObject[] { return this.rig.fanSpecs; }
  get uiSettings(): UiSettings { return this.opts.ui(); }
  get appVersion(): string { return this.version; }
  get undoDepth(): { undo: number; redo: number } { return this.undoStack.depth(); }
  get scanning(): boolean { return this.scanningNow; }
  get flowLive(): boolean { return this.live; }
  get showHiddenSensors(): boolean { return this.showHidden; }
  get historyWindowMs(): number { return this.historyMs; }
  get telemetry(): TelemetryFrame { return this.telemetryPoller.latest() ?? { ts: 0, values: {} }; }
  history(sensorId: string, ms: number): { t: number[]; v: number[] } { return this.telemetryPoller.history(sensorId, ms); }
  get dismissedConflictNotes(): string[] { return [...this.uiSettings.conflictNotesDismissed]; }

  hardwareIndex(): HardwareIndex {
    const snap = this.snapshot;
    if (snap !== this.indexFor) {
      this.index = buildHardwareIndex(snap);
      this.indexFor = snap;
    }
    return this.index;
  }

  private viewContext(): ViewContext {
    const frame = this.telemetry;
    const now = this.timers.wallNow();
    const runtime = this.runtime();
    const plan = this.logicalPlan;
    return {
      index: this.hardwareIndex(),
      config: this.config,
      rig: this.rig,
      ui: this.uiSettings,
      engine: this.engine,
      values: frame.values,
      telemetryTs: frame.ts,
      lastSeen: (id) => this.lastSeenAt.get(id) ?? null,
      stalledForMs: (id) => this.stalledForMs(id, now),
      identifying: this.identifying?.control ?? null,
      calibrating: this.fan.calibratingControls(),
      now,
      manual: this.fan.manualOverrides(),
      tuneMode: (id) => {
        const m = runtime?.channels[id]?.mode;
        return m === 'tune' || m === 'tuneHold' ? m : null;
      },
      plan,
      logicalResults: () => this.resultsCache.resultsFor(plan, frame.values),
      useIndex: () => {
        const idx = this.hardwareIndex();
        return this.useCache.indexFor(this.config.virtualSensors, plan, this.rig, idx.hardware, () => this.hardwareFamilies,
          (id) => idx.sensorById.get(id)?.name ?? id);
      },
      logicalName: (id) => textOf('pb.ol.logicalN').replace('{n}', String(logicalNumber(plan.list, id))),
      zoneLabel: (z) => {
        const own = typeof z.name === 'string' ? z.name.trim() : '';
        const id = typeof z.id === 'string' ? z.id : '';
        const word = textOf(`zone.${id}`);
        return own || (word === `zone.${id}` ? id : word);
      },
    };
  }

  /** The plan of the configuration's logical sensors; rebuilt when the list object changes. */
  get logicalPlan(): LogicalPlan { return this.planCache.planFor(this.config.virtualSensors); }

  /** For each hardware item: its kind, family and temperature sensors. */
  get hardwareFamilies(): HardwareFamilyEntry[] { return hardwareFamilies(this.hardwareIndex().hardware, familyOfKind); }

  get channels(): HeaderView[] { return headerViews(this.viewContext()); }
  channel(id: string): HeaderView | null { return headerViewOf(this.viewContext(), id); }
  channelConfig(id: string): JsonObject | null { return enabledChannel(this.config, id); }

  /**
   * Every sensor's view, built once per change: the same list until something is notified, the
   * telemetry moves or the language changes. A new telemetry frame alone keeps what does not move
   * with the readings.
   */
  get sensors(): readonly SensorView[] {
    const frame = this.telemetry;
    const engine = this.engine;
    const inputs = [this.edits, this.hardwareIndex(), this.config, this.uiSettings, this.logicalPlan, this.lang, engine.link, engine.staleMs];
    const memo = this.sensorMemo;
    const same = memo !== null && memo.inputs.every((v, i) => v === inputs[i]);
    if (same && memo.frame === frame) return memo.list;
    const list = sensorViews(this.viewContext(), [], same ? memo.list : undefined);
    this.sensorMemo = { inputs, frame, list };
    return list;
  }
  sensor(id: string): SensorView | null { return sensorViewOf(this.viewContext(), id); }

  get hardware(): HardwareViewEntry[] {
    const ctx = this.viewContext();
    return hardwareViews(ctx, headerViews(ctx));
  }

  /** How long a header has been seen driven while its fan reads no speed, ms (0 when it turns). */
  stalledForMs(id: string, now = this.timers.wallNow()): number {
    const since = this.stalledSince.get(id);
    return since === undefined ? 0 : (this.telemetry.ts || now) - since;
  }

  /** The airflow simulation of the present state and the advisor's findings for it (cached by the rig ops). */
  get sim(): RigSim { return this.rigOps.sim; }
  get advice(): AdvisorFinding[] { return this.rigOps.advice; }

  /** The duty estimate of a header: live telemetry, else its channel's curve at its mix temperature. */
  dutyEstimate(id: string): number | null {
    const v = this.telemetry.values[id];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
    const h = this.channel(id);
    const ch = this.channelConfig(id);
    if (!ch || h?.tempC === null || h?.tempC === undefined) return null;
    return curveDutyAt(ch.curve, h.tempC);
  }

  channelOfPack(zoneId: string, side: 'push' | 'pull', slot?: number): string {
    const z = this.rig.zones.find((x) => x.id === zoneId);
    if (!z) return '';
    if (side === 'pull') return pullChannelOf(z);
    const s = slot !== undefined ? z.slots.find((x) => x.index === slot) : undefined;
    return s?.channelId || z.defaultChannelId;
  }

  /** The runtime of the engine, nothing while its link is offline. */
  runtime(): EngineRuntime | null {
    if (this.engine.link === 'offline') return null;
    return this.sentinelMonitor.latest();
  }

  get sentinelRuntime(): JsonObject | null {
    if (!this.engine.sentinel.available) return null;
    return (this.runtime()?.sentinel ?? null) as JsonObject | null;
  }
  setSentinel(mutator: (cfg: SentinelConfig) => void, note?: string): boolean { return this.sentinelOps.setSentinel(mutator, note); }
  labInjectSensor(sensorId: string, mode: string, value: number | null, ttlMs: number): Promise<Injection[]> {
    return this.sentinelOps.labInjectSensor(sensorId, mode, value, ttlMs);
  }
  channelRuntime(id: string): JsonObject | null {
    return (this.runtime()?.channels[id] ?? null) as JsonObject | null;
  }
  get engineBoot(): JsonObject | null { return (this.runtime()?.boot ?? null) as JsonObject | null; }
  get crashRecovery(): JsonObject | null { return (this.runtime()?.crashRecovery ?? null) as JsonObject | null; }

  // Probes and logical sensors (probe_ops.ts) --------------------------------------------------

  get probes(): ProbeView[] { return this.probeOps.probes(); }
  probe(id: string): ProbeView | null { return this.probeOps.probe(id); }
  addProbe(): void { this.probeOps.addProbe(); }
  editProbe(id: string, mutator: (p: Probe) => void, gesture: Gesture = 'start'): void { this.probeOps.editProbe(id, mutator, gesture); }
  deleteProbe(id: string): void { this.probeOps.deleteProbe(id); }
  /** A marker dragged in the 3D view: `start` on the first move of a drag, `continue` after. */
  moveProbe(id: string, point: [number, number, number], gesture: Gesture = 'start'): void {
    this.probeOps.moveProbe(id, point, this.rigOps.probeGeometry, gesture);
  }
  /** What the 3D view draws of the probes: markers with the drag box, and their values. */
  get probeMarkers(): ReturnType<typeof probeMarkers> { return probeMarkers(this.rig, this.rigOps.probeGeometry); }
  get probeMarkerValues(): ReturnType<typeof probeMarkerValues> { return probeMarkerValues(this.probes); }
  editLogical(mutator: (list: LogicalSensor[]) => void, gesture: Gesture = 'start', note?: string): boolean {
    return this.probeOps.editLogical(mutator, gesture, note);
  }
  addLogical(init: { name?: string; op?: string; sources?: MixSource[] } = {}, opts: { gesture?: Gesture; select?: boolean } = {}): string | null {
    return this.probeOps.addLogical(init, opts);
  }
  deleteLogical(id: string, anchor: Element | null = null): Promise<boolean> { return this.probeOps.deleteLogical(id, anchor); }
  convertMixToLogical(channelId: string, anchor: Element | null = null): Promise<string | null> { return this.probeOps.convertMixToLogical(channelId, anchor); }

  async askLogicalName(defaultName: string, note: string, anchor: Element | null): Promise<string | null> {
    const t = await this.surfaces.prompt({
      title: textOf('pb.mix.convertTitle'), label: textOf('pb.mix.convertName'), okLabel: textOf('pb.mix.convertOk'),
      value: defaultName, note, icon: 'logic', maxLength: 40, validate: () => null,
    }, anchor);
    return t === null ? null : t.trim().slice(0, 40) || defaultName;
  }

  // Undo -------------------------------------------------------------------------------------------

  pushUndo(): void { this.undoStack.push(); }
  canUndo(): boolean { return this.undoStack.canUndo(); }
  canRedo(): boolean { return this.undoStack.canRedo(); }

  undo(): void {
    if (this.locked()) return;
    if (this.restoreStep(() => this.undoStack.undo())) this.note(() => textOf('app.note.undo'));
  }

  redo(): void {
    if (this.locked()) return;
    if (this.restoreStep(() => this.undoStack.redo())) this.note(() => textOf('app.note.redo'));
  }

  private restoreStep(step: () => boolean): boolean {
    this.profilesBeforeRestore = this.profiles;
    try {
      return step();
    } finally {
      this.profilesBeforeRestore = null;
    }
  }

  // Selection and workspaces -----------------------------------------------------------------------

  select(kind: string, id: string, opts: { origin?: SelectionOrigin } = {}): void {
    this.selectionStore.select(kind, id, opts.origin ?? 'system');
  }

  clearSelection(origin: SelectionOrigin = 'system'): void {
    this.selectionStore.clear(origin);
  }

  onSelectionChange(l: (sel: Selection | null, prev: Selection | null, origin: SelectionOrigin) => void): () => void {
    return this.selectionStore.subscribe(l);
  }

  setWorkspace(ws: Workspace): void {
    this.switchWorkspace(ws, false);
  }

  private switchWorkspace(ws: Workspace, fromSelection: boolean): void {
    if (ws === this.ws) return;
    this.memory.remember(this.ws, this.selection);
    this.ws = ws;
    if (this.uiSettings.lastWorkspace !== ws) {
      this.uiSettings.lastWorkspace = ws;
      void this.opts.saveUi();
    }
    if (!fromSelection) {
      const remembered = this.memory.recall(ws);
      this.selectionStore.restore(remembered && selectionValid(remembered, this.selectionFacts()) ? remembered : null);
    }
    this.hooks.onLayout?.(fromSelection);
    this.notify();
  }

  setStageView(view: StageView): void {
    if (!this.memory.setView(this.ws, view)) return;
    this.uiSettings.stageView = this.memory.allViews();
    void this.opts.saveUi();
    this.hooks.onLayout?.(false);
    this.notify();
  }

  selectionFacts(): SelectionFacts {
    const zones = this.rig.zones;
    const headers = new Set(this.channels.map((c) => c.id));
    const sensors = new Set(this.sensors.map((s) => s.id));
    return {
      zone: (id) => {
        const z = zones.find((x) => x.id === id);
        if (!z) return null;
        return { enabled: z.enabled, radiator: radiatorOf(z) !== null, pushPull: isPushPull(z) };
      },
      hasLoop: (id) => this.rig.loops.some((l) => l.id === id),
      hasPump: (id) => this.rig.pumps.some((p) => p.id === id),
      hasProbe: (id) => this.probeOps.probe(id) !== null,
      hasHeader: (id) => headers.has(id),
      hasProfile: (name) => this.profiles.includes(name),
      hasSensor: (id) => sensors.has(id),
      smartGroups: () => {
        const ids = new Set([...(this.smart.runtime?.groups ?? []).map((g) => g.id), ...(this.smart.smartRoleMap?.groups ?? []).map((g) => g.id)]);
        return ids.size > 0 ? [...ids] : null;
      },
    };
  }

  /** A smart group's display name, as the smart pages write it. */
  smartGroupName(id: string | null): string {
    if (!id) return '—';
    return groupDisplayName(this.smart.smartRoleMap, id, (zoneId) => {
      const zone = this.rig.zones.find((z) => z.id === zoneId);
      if (zone?.name) return zone.name;
      const key = `zone.${zoneId}`;
      const t = textOf(key);
      return t !== key ? t : zoneId;
    });
  }

  /** After records changed: a selection that is gone is cleared, a renamed profile followed. */
  checkSelection(profilesBefore?: string[]): void {
    const sel = this.selection;
    if (selectionValid(sel, this.selectionFacts())) {
      this.selectionStore.show();
      return;
    }
    if (sel?.kind === 'profile' && profilesBefore) {
      const fresh = this.profiles.filter((p) => !profilesBefore.includes(p));
      if (fresh.length === 1) {
        this.selectionStore.restore({ kind: 'profile', id: fresh[0] as string });
        return;
      }
    }
    this.selectionStore.restore(null);
  }

  revealCard(id: string): void { this.hooks.revealCard?.(id); }
  showProblems(): void { this.hooks.showProblems?.(); }
  openOptions(tab?: string): void { this.hooks.openOptions?.(tab); }
  openFanPicker(anchor: Element | null, opts: JsonObject): void {
    this.hooks.openFanPicker?.(anchor, { ...opts, fanSpecs: this.fanSpecs });
  }

  hoverZone(zoneId: string | null): void {
    if (this.hooks.hoverZone) {
      this.hooks.hoverZone(zoneId);
      return;
    }
    const sc = this.opts.scene?.();
    if (!sc) return;
    if (zoneId) sc.highlightZone?.(zoneId);
    else this.selectionStore.show();
  }

  // Fan control (host_fan_ops.ts) ------------------------------------------------------------------

  takeControl(id: string): void { this.fan.takeControl(id); }
  releaseChannel(id: string): void { this.fan.releaseChannel(id); }
  editChannel(id: string, mutator: (ch: JsonObject) => void, mode: 'start' | 'continue' = 'start'): void { this.fan.editChannel(id, mutator, mode); }
  setManual(id: string, duty: number | null): Promise<boolean> { return this.fan.setManual(id, duty); }
  get identifying(): { control: string; leftS: number } | null { return this.fan.identifying(); }
  identify(id: string, anchor: Element | null = null): Promise<void> { return this.fan.identify(id, anchor); }
  stopIdentify(): void { this.fan.stopIdentify(); }
  get calibrating(): CalibratingView | null { return this.fan.calibrating(); }
  calibrate(id: string, anchor: Element | null = null): Promise<void> { return this.fan.calibrate(id, anchor); }
  calibrateBatch(ids: string[] | null, anchor: Element | null = null): ReturnType<FanOps['calibrateBatch']> { return this.fan.calibrateBatch(ids, anchor); }
  cancelCalibration(): Promise<void> { return this.fan.cancelCalibration(); }
  calibration(id: string): ReturnType<FanOps['calibration']> { return this.fan.calibration(id); }
  get calibrationPlan(): CalibrationPlan { return this.fan.plan(); }
  setMaster(state: 'auto' | 'released', anchor: Element | null = null): Promise<void> { return this.fan.setMaster(state, anchor); }
  setEmergency(on: boolean, anchor: Element | null = null): Promise<void> { return this.fan.setEmergency(on, anchor); }
  editEngine(patch: JsonObject): boolean { return this.fan.editEngine(patch); }

  // Profiles and names (host_profile_ops.ts) --------------------------------------------------------

  get profiles(): string[] {
    const p = this.config.profiles;
    return isObject(p) ? Object.keys(p).sort((a, b) => a.localeCompare(b)) : [];
  }
  get activeProfile(): string { return this.profiles.includes(this.profileName) ? this.profileName : ''; }
  get profileAuto(): boolean { return this.profileIsAuto; }
  get profileFields(): string[] | null {
    if (!this.activeProfile) return null;
    const p = (this.config.profiles as JsonObject)[this.activeProfile];
    const smart = isObject(p) && isObject(p.smart) ? p.smart : null;
    if (smart) return Object.keys(smart);
    return this.profileFieldsReported;
  }
  setProfileInForce(name: string, auto: boolean, fields?: string[] | null): void {
    this.profileName = name;
    this.profileIsAuto = auto;
    this.profileFieldsReported = fields ?? null;
  }

  applyProfile(name: string, quiet = false): Promise<boolean> { return this.profileOps.apply(name, quiet); }
  saveProfileAs(anchor: Element | null = null): Promise<void> { return this.profileOps.saveAs(anchor); }
  renameProfile(from: string, to: string): void { this.profileOps.rename(from, to); }
  updateProfileFromCurrent(name: string): void { this.profileOps.updateFromCurrent(name); }
  deleteProfile(name: string, anchor: Element | null = null): Promise<void> { return this.profileOps.remove(name, anchor); }
  duplicateProfile(name: string): void { this.profileOps.duplicate(name); }
  editProfile(name: string, mutator: (p: JsonObject) => void, mode: 'start' | 'continue' = 'start'): void { this.profileOps.edit(name, mutator, mode); }
  setProfileRules(rules: unknown[]): void { this.profileOps.setRules(rules); }
  rename(kind: string, id: string, text: string): void { this.profileOps.renameThing(kind, id, text); }

  editRig(mutator: (rig: RigConfig) => void, mode: 'start' | 'continue' = 'start'): void {
    if (this.locked()) return;
    if (mode !== 'continue') this.pushUndo();
    mutator(this.rig);
    this.rigStore.touch();
    this.store.syncRig(this.rig);
    this.checkSelection();
    this.notify();
  }


  // Interface settings ---------------------------------------------------------------------------

  editUi(mutator: (ui: UiSettings) => void): void {
    mutator(this.uiSettings);
    void this.opts.saveUi();
    this.notify();
  }

  setLanguage(lang: Lang): void {
    applyLanguage(lang);
    this.editUi((u) => { u.uiLang = lang; });
  }

  async setLaunchAtStartup(launch: boolean, minimized: boolean): Promise<void> {
    await this.bridge.setLaunchAtStartup(launch, minimized);
    this.editUi((u) => {
      u.launchAtStartup = launch;
      u.launchMinimized = minimized;
    });
  }

  setSensorHidden(id: string, on: boolean): void { this.toggleListed('hiddenSensors', id, on); }
  setSensorPinned(id: string, on: boolean): void { this.toggleListed('pinnedSensors', id, on); }

  private toggleListed(key: 'hiddenSensors' | 'pinnedSensors', id: string, on: boolean): void {
    const list = this.uiSettings[key];
    const has = list.includes(id);
    if (has === on) return;
    this.editUi((u) => { u[key] = on ? [...list, id] : list.filter((x) => x !== id); });
  }

  setShowHiddenSensors(on: boolean): void {
    if (this.showHidden === on) return;
    this.showHidden = on;
    this.notify();
  }

  setHistoryWindow(ms: number): void {
    const v = Math.min(HISTORY_MAX_MS, Math.max(HISTORY_MIN_MS, Number.isFinite(ms) ? ms : 300_000));
    if (v === this.historyMs) return;
    this.historyMs = v;
    this.notify();
  }

  setFlowLive(on: boolean): void {
    if (this.live === on) return;
    this.live = on;
    this.opts.scene?.()?.setFlowLive?.(on);
    this.notify();
  }

  dismissConflictNote(key: string): void {
    if (this.uiSettings.conflictNotesDismissed.includes(key)) return;
    this.editUi((u) => { u.conflictNotesDismissed = [...u.conflictNotesDismissed, key]; });
  }

  get defaultTraySensor(): JsonObject {
    return { sensorId: '', label: '', render: 'number', glyph: 'temp', baseColor: '#22D3EE', warn: 60, hot: 75, crit: 85 };
  }

  // Program actions --------------------------------------------------------------------------------

  async rescan(): Promise<void> {
    if (this.locked() || this.scanningNow) return;
    this.scanningNow = true;
    this.notify();
    try {
      await this.reloadSensors();
      this.checkSelection();
      this.notify();
      const controls = this.hardwareIndex().controlIds.length;
      const sensors = this.sensors.filter((s) => s.hwId !== 'logical' && (SENSOR_TYPES as readonly string[]).includes(s.type)).length;
      const text = textOf('app.scan.found').replace('{0}', this.fmt(controls)).replace('{1}', this.fmt(sensors));
      this.note(text);
      this.surfaces.toast(text, { tone: controls > 0 ? 'ok' : 'warn' });
    } catch (err) {
      this.surfaces.toast(`${textOf('sidebar.scanFailed')}: ${errorMessage(err)}`, { tone: 'bad' });
    } finally {
      this.scanningNow = false;
      this.notify();
    }
  }

  private fmt(n: number): string {
    return n.toLocaleString(this.lang === 'fr' ? 'fr-FR' : 'en-US');
  }

  private async reloadSensors(): Promise<void> {
    if (this.opts.reloadSensors) {
      await this.opts.reloadSensors();
      return;
    }
    const r = await this.bridge.listSensors();
    this.opts.setSnapshot(r.hardware);
  }

  private async programAction(run: () => Promise<void>, failText: string, rescanAfter: boolean): Promise<void> {
    if (this.locked()) return;
    try {
      await run();
      if (rescanAfter) await this.reloadSensors().then(() => this.notify(), () => {});
    } catch (err) {
      this.surfaces.toast(failText.includes('{err}') ? failText.replace('{err}', errorMessage(err)) : `${failText} ${errorMessage(err)}`, { tone: 'bad' });
    } finally {
      void this.engineMonitor.refresh();
    }
  }

  installDriver(): Promise<void> { return this.programAction(() => this.bridge.installDriver(), textOf('driver.installFailed'), true); }
  installService(): Promise<void> { return this.programAction(() => this.bridge.installService(), textOf('app.err.service'), true); }
  uninstallService(): Promise<void> { return this.programAction(() => this.bridge.uninstallService(), textOf('app.err.service'), false); }

  async openLogFolder(): Promise<void> {
    try {
      await this.bridge.openLogFolder();
    } catch (err) {
      this.surfaces.toast(textOf('app.err.log').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
  }

  listProcesses(): Promise<string[]> { return this.bridge.listProcesses(); }

  windowMinimize(): void { void this.bridge.windowMinimize(); }
  windowToggleMaximize(): void { void this.bridge.windowToggleMaximize(); }
  windowClose(): void { void this.bridge.windowClose(); }

  openUrl(url: string): void {
    if (!ALLOWED_URL_PREFIXES.some((p) => url.startsWith(p))) return;
    void this.bridge.openExternal(url);
  }

  // Engine hints and telemetry ---------------------------------------------------------------------

  giveHints(): void {
    this.engineMonitor.setHints({
      released: isObject(this.config.engine) && this.config.engine.released === true,
      emergency: this.fan.boost(),
      manual: { ...this.fan.manualOverrides() },
      owned: ownedChannelIds(this.config),
    });
  }

  private onTelemetry(f: TelemetryFrame): void {
    for (const [id, v] of Object.entries(f.values)) if (typeof v === 'number' && Number.isFinite(v)) this.lastSeenAt.set(id, f.ts);
    const idx = this.hardwareIndex();
    for (const ch of channelsOf(this.config)) {
      if (ch.enabled === false || typeof ch.channelId !== 'string') continue;
      const id = ch.channelId;
      const duty = f.values[id];
      const tach = idx.tachOf.get(id) ?? null;
      const rpm = tach ? f.values[tach] : undefined;
      const minStart = isObject(ch.output) && typeof ch.output.minStartPct === 'number' ? ch.output.minStartPct : 20;
      const stalling = typeof duty === 'number' && typeof rpm === 'number' && duty >= Math.max(1, minStart) && rpm < 1;
      if (stalling) {
        if (!this.stalledSince.has(id)) this.stalledSince.set(id, f.ts);
      } else this.stalledSince.delete(id);
    }
    this.changeCounter++;
  }

  // Lifecycle ----------------------------------------------------------------------------------------

  start(): void {
    if (this.started || this.stopped) return;
    this.started = true;
    void this.migratePrefs();
    this.giveHints();
    this.d.add(this.engineMonitor.onChange((v) => {
      const wasConnected = this.lastLink === 'connected';
      if (v.link === 'connected' && (!wasConnected || this.hardwareIndex().controlIds.length === 0)) {
        void this.reloadSensors().then(() => this.notify(), () => {});
      }
      this.lastLink = v.link;
      this.notify();
    }));
    this.engineMonitor.start();
    if (this.visibility) {
      this.visibility.start();
      const follow = (visible: boolean) => {
        this.engineMonitor.setPolling(visible);
        if (visible) this.telemetryPoller.start();
        else this.telemetryPoller.stop();
        void this.bridge.setTelemetryFast(visible);
      };
      this.d.add(this.visibility.onChange(follow));
      follow(this.visibility.visible());
    } else {
      this.telemetryPoller.start();
    }
    this.d.add(this.sentinelMonitor.onChange(() => this.notify()));
    this.d.add(this.sentinelMonitor.onSample((rt) => this.smart.ingest({ smart: rt.smart, sentinel: rt.sentinel, ts: rt.ts })));
    this.sentinelMonitor.start();
    this.tune.start(this.d, this.visibility);
    this.d.add(this.bridge.onProfileChanged((p) => {
      this.setProfileInForce(p.name, p.auto, p.profileFields);
      this.notify();
    }));
    this.d.add(this.bridge.onProfileSmart((p) => {
      const profiles = isObject(this.config.profiles) ? this.config.profiles : {};
      const prof = profiles[p.name];
      if (!isObject(prof) || jsonText(prof.smart ?? null) === jsonText(p.smart)) return;
      if (p.smart) prof.smart = deepCopy(p.smart);
      else delete prof.smart;
      this.notify();
    }));
    this.d.add(this.bridge.onSmartConfig((s) => this.smart.adoptSmart(s)));
    this.d.add(this.bridge.onSmartModel((m) => this.smart.adoptModel(m)));
    this.d.add(this.bridge.onEngineSmart((e) => this.smart.onSmartEvent(e, (id) => this.smartGroupName(id))));
    this.d.add(() => this.smart.dispose());
    this.d.add(this.bridge.onAppQuitting(async () => {
      await Promise.all([this.store.flushNow(), this.rigStore.flushNow()]);
    }));
    this.prevRigOnChange = this.rigStore.onChange;
    void this.bridge.getProfileState().then((p) => {
      this.setProfileInForce(p.name, p.auto, p.profileFields);
      this.notify();
    });
    void this.bridge.appVersion().then((v) => {
      if (v === this.version) return;
      this.version = v;
      this.notify();
    });
    this.updates.startAutomatic();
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
    this.selectionStore.preSelect = null;
  }

  /** Moves the labels, hidden sensors and presets kept by older versions into the settings, once. */
  private async migratePrefs(): Promise<void> {
    if (storageGet(this.storage, MIGRATED_KEY) === '1') return;
    const read = (key: string): unknown => {
      try {
        return JSON.parse(storageGet(this.storage, key) ?? 'null');
      } catch {
        return null;
      }
    };
    const ui = this.uiSettings;
    let merged = false;
    const labels = read('kestrova.controlLabels');
    if (isObject(labels)) {
      for (const [k, v] of Object.entries(labels)) {
        if (typeof v !== 'string' || v.trim() === '' || k in ui.channelLabels) continue;
        ui.channelLabels[k] = v;
        merged = true;
      }
    }
    const hidden = read('kestrova.hiddenSensors');
    if (Array.isArray(hidden)) {
      for (const id of hidden) {
        if (typeof id !== 'string' || id === '' || ui.hiddenSensors.includes(id)) continue;
        ui.hiddenSensors.push(id);
        merged = true;
      }
    }
    const presets = read('kestrova.curvePresets');
    if (Array.isArray(presets)) {
      for (const p of presets) {
        if (!isObject(p) || typeof p.name !== 'string' || p.name.trim() === '' || p.builtin === true) continue;
        if (!isObject(p.curve) || !Array.isArray(p.curve.points)) continue;
        const name = p.name.trim();
        if (ui.curvePresets.some((x) => x.name === name)) continue;
        ui.curvePresets.push({ name, curve: deepCopy(p.curve) });
        merged = true;
      }
    }
    if (!merged) {
      storageSet(this.storage, MIGRATED_KEY, '1');
      return;
    }
    try {
      if ((await this.opts.saveUi()) !== false) storageSet(this.storage, MIGRATED_KEY, '1');
    } catch (err) {
      console.error('[host] uiPrefs migration not saved, retried next start:', err);
    }
  }

  // Support for the sub-operations ------------------------------------------------------------------

  /** The zone of a pack id, for views that show a pack. */
  packZone(id: string): string { return splitPackId(id).zoneId; }

  /** The saved interface settings, through the boot's saver. */
  saveUi(): Promise<boolean> { return this.opts.saveUi(); }
}
