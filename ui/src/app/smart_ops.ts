// The smart controller as the pages use it: on top of the settings and their edits, the local
// previews and power envelope, the curves snapshot, the trial report and series, the health report
// and the model history with rollback and forget, the engine's smart commands (reset, recorder dump,
// parity check), its smart events, the recorder of the runtime, and the state and view the pages show.

import type { HealthReport } from '../core/normalize';
import { deepCopy, errorMessage, isObject, jsonText, type JsonObject } from '../base/json';
import { Mulberry32 } from '../base/mulberry32';
import type { TimerHandle } from '../base/timers';
import { sanitizeChannel } from '../control/model/channel_model';
import { normalizeSentinelRuntime, type SentinelRole } from '../control/model/sentinel_records';
import { fillTemplate, textOf } from '../kit/i18n';
import { configChannels } from '../smart/model/plant_map_model';
import {
  drawParityScenario, emptyPlan, minimumCeilingOf, parityGap, planSearch, plannerInput, powerEnvelope,
  type ParityResult, type Scenario, type SmartPlan,
} from '../smart/model/plan_search_model';
import { previewP95 } from '../smart/model/preview_model';
import { SmartRecorder } from '../smart/model/recorder_model';
import { normalizeSmartModel, normalizeSmartSettings, smartComponents, smartSettingsTooNew, type SmartComponent } from '../smart/model/smart_records';
import type { GroupRow, ModelEntry, SmartEvent, SmartRuntime, SnapshotInfo } from '../smart/model/smart_runtime_records';
import { engageMarginK } from '../smart/model/thermal_model';
import { placeEngineGroups, withRigFigures } from './smart_placing';
import { SmartSettingsOps } from './smart_settings_ops';

export type { SmartField, SmartHost } from './smart_settings_ops';

export type PreviewKind = 'idle' | 'gaming' | 'full' | 'now';
export interface PreviewResult { scenario: Scenario; plan: SmartPlan; ms: number; pCpuW: number; pGpuW: number }

export type UiState = 'tooNew' | 'na' | 'fallback' | 'paused' | 'dayOne' | 'off' | 'warmup' | 'trial' | 'active' | 'prudent';
export interface SmartUiState { state: UiState; tone: 'idle' | 'warn' | 'ok' | 'engaged' | 'over'; worst: SmartComponent | null; level: string | null }

export interface ViewComponent {
  available: boolean; meas: number | null; pred: number | null; pred60: number | null; ceilingEff: number | null; ceiling: number | null;
  linked: boolean; state: string; why: string | null; sensorId: string | null; margin: number | null;
  /** How the Sentinel rates the sensor that reads it: its own word, else "good" with a sensor named, else "unbound". */
  quality: string;
}
export interface SmartView {
  source: 'engine' | 'preview' | 'none';
  groups: (GroupRow & { feedsGpu: boolean })[];
  comps: Record<SmartComponent, ViewComponent>;
  dbaPlan: number | null; dbaActual: number | null;
  cheapest: { group: string; stepPct: number; component: string; dK: number; dDb: number } | null;
}

const PREVIEW_SAMPLES = 50;
const SNAPSHOT_RELOAD_MS = 1500;
const SERIES_REUSE_MS = 60_000;
const REPORT_REUSE_MS = 60_000;
const LIMIT_CYCLE_TOAST_MS = 600_000;
const COMPONENT_ROLE: Record<SmartComponent, SentinelRole> = { cpu: 'tctl', coolant: 'coolant', gpuCore: 'gpuCore', gpuHotspot: 'gpuHotspot', gpuMemory: 'gpuMemory', case: 'case' };
const RUNNING_STATES: readonly UiState[] = ['trial', 'warmup', 'active', 'prudent'];

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export class SmartOps extends SmartSettingsOps {
  readonly recorder = new SmartRecorder(900);
  private readonly previewTimes: number[] = [];
  private trialEmpty: boolean | null = null;
  private trialRead = false;
  private series: { key: string; at: number; promise: Promise<JsonObject[]> } | null = null;
  private trialReport: { at: number; promise: Promise<JsonObject> | null; value: JsonObject | null; error: string | null } = { at: 0, promise: null, value: null, error: null };
  private snapshot: { info: SnapshotInfo | null | undefined; key: string | null; timer: TimerHandle | null } = { info: undefined, key: null, timer: null };
  private health: { value: HealthReport | null | undefined; seq: number; inFlight: Promise<HealthReport | null> | null } = { value: undefined, seq: 0, inFlight: null };
  private models: { value: ModelEntry[] | undefined; seq: number; inFlight: Promise<ModelEntry[]> | null } = { value: undefined, seq: 0, inFlight: null };
  private readonly toastsShown = new Set<string>();
  private readonly limitCycleAt = new Map<string, number>();
  private minCeil: { key: string; value: number | null } | null = null;

  // Recording -------------------------------------------------------------------------------------

  smartHistory(ms: number) { return this.recorder.window(ms, this.now()); }

  /** Records a runtime's smart section as reported, whatever the engine summary says (the margins chart and its tests). */
  record(smart: unknown, t: number): void { this.recorder.record(smart, t); }

  /** The recorder's rows of the last `windowMs` before its newest sample (the margins chart). */
  history(windowMs: number) { return this.recorder.history(windowMs); }

  /**
   * A smart record the program pushed, or, `asEdit`, one the user's decision put in force (the
   * result of a test): that one is an undo step of its own. The program has stored it either way.
   */
  adoptSmart(record: unknown, asEdit = false): void {
    const next = smartSettingsTooNew(record) ? record : normalizeSmartSettings(record);
    if (jsonText(next) === jsonText(this.host.config.smart)) return;
    if (asEdit) this.host.pushUndo();
    this.host.config.smart = next as JsonObject;
    this.snapshot.key = null;
    this.host.notify();
  }


  // Previews --------------------------------------------------------------------------------------

  /** The scenario a preview plans for, from the engine's current runtime. */
  previewScenario(kind: PreviewKind, ceilingC: number | null, character: string | null): Scenario {
    const rt = this.runtime;
    const lim = rt?.limiter;
    const nowCpu = rt?.power.cpuFiltW ?? rt?.power.cpuW ?? 0;
    const nowGpu = rt?.power.gpuFiltW ?? rt?.power.gpuW ?? 0;
    const [pCpuW, pGpuW] = kind === 'idle' ? [45, 30]
      : kind === 'gaming' ? [110, Math.min(380, lim?.gpuMaxObsW ?? 450)]
        : kind === 'full' ? [lim?.pptObsW ?? 200, lim?.gpuMaxObsW ?? 450] : [nowCpu, nowGpu];
    const fixed: Scenario['fixed'] = {};
    for (const g of rt?.groups ?? []) {
      if (!g.fixed) continue;
      for (const h of g.headers) fixed[h] = { pct: g.duties[h] ?? g.actualPct ?? null, rpm: g.rpmActual?.[h] ?? null };
    }
    const sc: Scenario = {
      pCpuW, pGpuW, tAmbC: rt?.ambient.c ?? 24, coolantNowC: null, gpuCoreNowC: null, ceilingC, character,
      limiter: kind === 'now' && rt ? { cpu: rt.limiter.cpu, gpu: rt.limiter.gpu } : { cpu: 'none', gpu: 'none' }, fixed, quiet: false,
    };
    if (rt?.trim) { sc.trimCoolantK = rt.trim.coolantK; sc.trimGpuK = rt.trim.gpuK; }
    return sc;
  }

  smartPreview(req: { ceilingC: number | null; character: string | null; scenario: PreviewKind }): PreviewResult {
    const perf = () => (typeof performance !== 'undefined' ? performance.now() : this.now());
    const t0 = perf();
    const scenario = this.previewScenario(req.scenario, req.ceilingC, req.character);
    let plan: SmartPlan;
    try {
      const character = req.character ?? this.effectiveSmart.character;
      const e = this.planner(character);
      plan = planSearch(e.tables, plannerInput(e.tables, this.planConfig(character), scenario));
    } catch (err) {
      console.error('[smart] preview failed:', err);
      plan = emptyPlan();
    }
    const ms = perf() - t0;
    this.previewTimes.push(ms);
    if (this.previewTimes.length > PREVIEW_SAMPLES) this.previewTimes.shift();
    return { scenario, plan, ms, pCpuW: scenario.pCpuW, pGpuW: scenario.pGpuW };
  }

  get smartPreviewP95Ms(): number | null { return previewP95(this.previewTimes); }

  /** The powers the fans at their caps hold at a ceiling; nulls when unknown. */
  envelope(ceilingC: number): { cpuMaxW: number | null; gpuMaxW: number | null } {
    if (this.smartTooNew) return { cpuMaxW: null, gpuMaxW: null };
    try {
      const e = this.planner();
      const rt = this.runtime;
      const s = this.settings;
      return powerEnvelope(e.tables, {
        pCpuW: rt?.power.cpuFiltW ?? rt?.power.cpuW ?? 0, pGpuW: rt?.power.gpuFiltW ?? rt?.power.gpuW ?? 0,
        tAmbC: rt?.ambient.c ?? 24, coolantNowC: null, gpuCoreNowC: null,
      }, { ceilingC, character: s.character, settings: s, marginK: engageMarginK(s, e.map), sentinelCfg: this.host.config.sentinel });
    } catch {
      return { cpuMaxW: null, gpuMaxW: null };
    }
  }

  /** The lowest ceiling full cooling holds now, 96 when none, null when unknown. */
  minimumCeiling(): number | null {
    if (this.smartTooNew) return null;
    // Each step of a drag of the case's size is a new rig, and a new planner costs more than a
    // frame: the figure from before the drag stands until the release, which builds the one it leaves.
    if (this.minCeil && this.host.rigStore.isHeld()) return this.minCeil.value;
    try {
      const e = this.planner();
      const rt = this.runtime;
      const s = this.effectiveSmart;
      const st = {
        pCpuW: rt?.power.cpuFiltW ?? rt?.power.cpuW ?? 0, pGpuW: rt?.power.gpuFiltW ?? rt?.power.gpuW ?? 0,
        tAmbC: rt?.ambient.c ?? 24, coolantNowC: null, gpuCoreNowC: null,
      };
      const lim = rt?.limiter.cpu ?? 'none';
      const key = JSON.stringify([e.sig.length, e.sig.slice(0, 64), Math.round(st.pCpuW), Math.round(st.pGpuW), Math.round(st.tAmbC * 2), lim, s.character, s.cpuPolicy]);
      if (this.minCeil?.key === key) return this.minCeil.value;
      const value = minimumCeilingOf(e.tables, st, { character: s.character, settings: s, marginK: engageMarginK(s, e.map), sentinelCfg: this.host.config.sentinel }, lim);
      this.minCeil = { key, value };
      return value;
    } catch {
      return null;
    }
  }

  // Snapshot --------------------------------------------------------------------------------------

  private snapshotKey(): string {
    const raw = this.host.config.smart;
    const mode = !isObject(raw) ? 'off' : this.smartTooNew ? 'tooNew' : this.smartConfig.mode;
    return JSON.stringify([mode, configChannels(this.host.config).map((c) => [c.channelId, c.curve, c.output, c.slew, c.feedForward])]);
  }

  get smartSnapshotInfo(): SnapshotInfo | null | undefined {
    const key = this.snapshotKey();
    if (!this.snapshot.timer && (this.snapshot.info === undefined || this.snapshot.key !== key)) {
      const delay = this.snapshot.info === undefined ? 0 : SNAPSHOT_RELOAD_MS;
      this.snapshot.timer = this.host.timers.setTimeout(() => {
        this.snapshot.timer = null;
        void this.loadSmartSnapshot();
      }, delay);
    }
    return this.snapshot.info;
  }

  async loadSmartSnapshot(): Promise<SnapshotInfo | null> {
    this.snapshot.key = this.snapshotKey();
    let info: SnapshotInfo | null = null;
    try { info = await this.host.bridge.smartSnapshot(); } catch { info = null; }
    this.snapshot.info = info;
    this.host.notify();
    return info;
  }

  /** Puts back the curves saved when smart turned active; answers when they were saved. */
  async restoreCurves(): Promise<number> {
    const host = this.host;
    let info = this.snapshot.info;
    if (info === undefined) info = await this.loadSmartSnapshot();
    if (!info) throw new Error('noSnapshot');
    host.store.flush();
    const reply = await host.bridge.smartRestoreCurves();
    host.pushUndo();
    this.adoptConfig(reply);
    this.snapshot = { ...this.snapshot, info: { ...info, differs: false }, key: this.snapshotKey() };
    host.notify();
    return info.atMs;
  }

  private adoptConfig(reply: unknown): void {
    const cfg = this.host.config;
    const r = isObject(reply) ? reply : {};
    const theirs = configChannels(r);
    for (const ch of configChannels(cfg)) {
      const t = theirs.find((x) => x.channelId === ch.channelId);
      if (t) for (const k of ['curve', 'output', 'slew', 'feedForward']) if (k in t) ch[k] = deepCopy(t[k]);
      sanitizeChannel(ch);
    }
    if ('smart' in r && r.smart !== undefined) cfg.smart = r.smart as JsonObject;
    this.host.store.touch();
    this.host.store.flush();
  }

  // Trial -----------------------------------------------------------------------------------------

  get smartTrialEmpty(): boolean | null {
    if (!this.trialRead) {
      this.trialRead = true;
      void this.loadTrialReport().catch(() => undefined);
    }
    return this.trialEmpty;
  }

  /** The trial report; a call without a window also learns whether the trial log is empty. */
  async loadTrialReport(fromMs?: number, toMs?: number): Promise<JsonObject> {
    const r = await this.host.bridge.smartTrialReport(fromMs, toMs);
    const rep = isObject(r) ? r : {};
    if (fromMs === undefined && toMs === undefined) {
      const empty = !finite(rep.minutes) || rep.minutes === 0;
      if (empty !== this.trialEmpty) { this.trialEmpty = empty; this.host.notify(); }
    }
    return rep;
  }

  /** The shared trial report of the card and the report page: one request at a time, reused for 60 s. */
  trialReportState(force = false): { value: JsonObject | null; error: string | null; loading: boolean } {
    const tr = this.trialReport;
    if (!tr.promise && (force || tr.at === 0 || this.now() - tr.at > REPORT_REUSE_MS)) {
      tr.at = this.now();
      tr.promise = this.loadTrialReport().then((v) => {
        tr.value = v;
        tr.error = null;
        return v;
      }, (err: unknown) => {
        tr.error = errorMessage(err);
        return {};
      }).finally(() => {
        tr.promise = null;
        this.host.notify();
      });
    }
    return { value: tr.value, error: tr.error, loading: tr.promise !== null && tr.value === null };
  }

  loadTrialSeries(fromMs: number, toMs: number): Promise<JsonObject[]> {
    const key = `${Math.floor(fromMs / 60_000)}|${Math.floor(toMs / 60_000)}`;
    const now = this.now();
    if (this.series && this.series.key === key && now - this.series.at < SERIES_REUSE_MS) return this.series.promise;
    const promise = this.host.bridge.smartTrialSeries(fromMs, toMs);
    const entry = { key, at: now, promise };
    this.series = entry;
    promise.catch(() => { if (this.series === entry) this.series = null; });
    return promise;
  }

  async clearTrial(): Promise<void> {
    await this.host.bridge.smartTrialClear();
    this.series = null;
    this.trialRead = true;
    this.trialEmpty = true;
    this.trialReport = { at: 0, promise: null, value: null, error: null };
    this.host.notify();
  }

  // Health and model history ----------------------------------------------------------------------

  get smartHealth(): HealthReport | null | undefined {
    if (this.health.value === undefined && !this.health.inFlight) void this.loadSmartHealth(false);
    return this.health.value;
  }

  loadSmartHealth(force: boolean): Promise<HealthReport | null> {
    if (this.health.inFlight && !force) return this.health.inFlight;
    if (this.health.value !== undefined && !force) return Promise.resolve(this.health.value);
    const seq = ++this.health.seq;
    const p = this.host.bridge.smartHealth().catch(() => null).then((r) => {
      if (seq !== this.health.seq) return r;
      const changed = jsonText(r) !== jsonText(this.health.value ?? 'u');
      this.health.value = r;
      this.health.inFlight = null;
      if (changed) this.host.notify();
      return r;
    });
    this.health.inFlight = p;
    return p;
  }

  get smartModelHistory(): ModelEntry[] | undefined {
    if (this.models.value === undefined && !this.models.inFlight) void this.loadModelHistory();
    return this.models.value;
  }

  loadModelHistory(): Promise<ModelEntry[]> {
    const seq = ++this.models.seq;
    const p = this.host.bridge.smartModels().catch(() => [] as ModelEntry[]).then((list) => {
      if (seq !== this.models.seq) return list;
      const changed = jsonText(list) !== jsonText(this.models.value ?? null);
      this.models.value = list;
      this.models.inFlight = null;
      if (changed) this.host.notify();
      return list;
    });
    this.models.inFlight = p;
    return p;
  }

  private reloadLineage(): void {
    if (this.health.value !== undefined) void this.loadSmartHealth(true);
    if (this.models.value !== undefined) void this.loadModelHistory();
  }

  async rollbackModel(id: string): Promise<number> {
    if (this.smartTooNew) throw new Error('smartTooNew');
    this.host.store.flush();
    const next = await this.host.bridge.smartRollback(id);
    this.host.pushUndo();
    this.host.config.smart = next;
    this.host.notify();
    this.reloadLineage();
    return next.model?.tunedAt ?? 0;
  }

  async forgetModel(): Promise<void> {
    if (this.smartTooNew) return;
    this.host.store.flush();
    const next = await this.host.bridge.smartForgetModel();
    if (next) {
      this.host.pushUndo();
      this.host.config.smart = next;
      this.host.notify();
    } else {
      this.editSmart((s) => { s.model = null; s.activeRequested = false; });
    }
    this.reloadLineage();
  }

  /** A model the program pushed (`smart-model`). */
  adoptModel(model: unknown): void {
    if (this.smartTooNew) return;
    const m = normalizeSmartModel(model);
    const s = this.smartConfig;
    if (jsonText(m) === jsonText(s.model)) return;
    this.host.config.smart = { ...s, model: m };
    this.host.notify();
    this.reloadLineage();
  }

  /** Undo brings a model back: the program forgets the current one or rolls back to the archived one. */
  async restoreModel(model: JsonObject | null): Promise<void> {
    if (this.smartTooNew) return;
    try {
      if (model === null) {
        const next = await this.host.bridge.smartForgetModel();
        if (next) this.host.config.smart = next;
      } else {
        const list = await this.host.bridge.smartModels();
        const entry = list.find((e) => e.id !== 'current' && e.tuneId === model.tuneId && e.revision === model.revision);
        if (entry) this.host.config.smart = await this.host.bridge.smartRollback(entry.id);
      }
    } catch (err) {
      console.error('[smart] model restore failed:', err);
    }
    this.host.notify();
    this.reloadLineage();
  }

  dumpRecorder(): Promise<{ path: string; rows: number }> { return this.host.bridge.smartRecorderDump(); }

  /** Resets the engine's smart state, then asks for its runtime at once so the pages show the reset. */
  async resetSmart(): Promise<void> {
    await this.host.bridge.smartReset();
    this.host.notify();
    await this.sh.refreshRuntime?.().catch(() => {});
  }

  /** Plans n drawn scenarios here and in the engine and reports the largest duty gap. */
  async checkSmartParity(n = 100, progress?: (done: number, n: number) => void, signal?: AbortSignal): Promise<ParityResult> {
    // The engine plans with the profile's smart fields in force: so does the local side.
    const character = this.smartTooNew ? null : this.effectiveSmart.character;
    const e = this.planner(character);
    const cfg = this.planConfig(character);
    const rng = new Mulberry32(this.now());
    const out: ParityResult = { n: 0, maxDutyGapPct: 0, exact: true, worst: null };
    for (let i = 0; i < n; i++) {
      if (signal?.aborted) break;
      const scenario = drawParityScenario(rng, e.map);
      progress?.(i, n);
      let reply: unknown;
      try {
        const req = this.host.bridge.smartPlan(scenario);
        reply = await req;
      } catch {
        continue;
      }
      const local = planSearch(e.tables, plannerInput(e.tables, cfg, scenario));
      const gap = parityGap(local, reply);
      out.n++;
      if (gap.gapPct > 0.000000001) out.exact = false;
      if (out.worst === null || gap.gapPct > out.maxDutyGapPct) {
        out.maxDutyGapPct = gap.gapPct;
        out.worst = { scenario, group: gap.group, gapPct: gap.gapPct };
      }
    }
    progress?.(n, n);
    if (out.n === 0) out.worst = null;
    return out;
  }

  // Events ----------------------------------------------------------------------------------------

  onSmartEvent(ev: SmartEvent, groupName: (id: string | null) => string): void {
    const host = this.host;
    if (ev.kind === 'warning' && (ev.reason === 'relearn' || ev.reason === 'healthDrift')) {
      const key = `${ev.reason}|${this.smartConfig.model?.tuneId ?? ''}|${ev.detail}`;
      if (!this.toastsShown.has(key)) {
        this.toastsShown.add(key);
        host.toast(textOf(ev.reason === 'relearn' ? 'lh.toast.relearn' : 'lh.toast.drift'), 'warn');
      }
      this.reloadLineage();
      host.notify();
    } else if (ev.kind === 'promoted') {
      host.toast(textOf('sa.t.promoted'), 'ok');
    } else if (ev.kind === 'warning' && ev.reason === 'modelDrift') {
      const comp = textOf(ev.detail.toLowerCase().startsWith('gpu') ? 'sa.comp.gpuCore' : 'sa.comp.coolant');
      const active = !this.smartTooNew && this.smartConfig.mode === 'active';
      host.toast(fillTemplate(textOf(active ? 'sa.t.drift' : 'sa.t.driftTrial'), { comp }), 'warn');
    } else if (ev.kind === 'warning' && ev.reason === 'limitCycle') {
      const g = ev.group ?? '';
      const last = this.limitCycleAt.get(g);
      const now = this.now();
      if (last === undefined || now - last >= LIMIT_CYCLE_TOAST_MS) {
        this.limitCycleAt.set(g, now);
        host.toast(fillTemplate(textOf('sa.t.limitCycle'), { group: ev.group ? groupName(ev.group) : '—' }));
      }
    }
  }

  /** Records one engine runtime sample. */
  ingest(sample: { smart: SmartRuntime | null; sentinel: unknown; ts: number } | null): void {
    if (!sample?.smart || !this.host.engine.smart.available) return;
    this.recorder.push(sample.smart, isObject(sample.sentinel) ? sample.sentinel : null, sample.ts > 0 ? sample.ts : this.now());
  }

  flush(): void { this.host.store.flush(); }

  dispose(): void {
    if (this.snapshot.timer) { this.host.timers.clearTimeout(this.snapshot.timer); this.snapshot.timer = null; }
  }

  // Interface state -------------------------------------------------------------------------------

  smartUiState(): SmartUiState {
    if (this.smartTooNew) return { state: 'tooNew', tone: 'warn', worst: null, level: null };
    const summary = this.host.engine.smart;
    if (!summary.available) return { state: 'na', tone: 'idle', worst: null, level: null };
    const rt = this.smartRuntime;
    const s = rt?.state ?? summary.state;
    const mode = this.smartConfig.mode;
    if (s === 'tooNew') return { state: 'tooNew', tone: 'warn', worst: null, level: null };
    if (s === 'fallback') return { state: 'fallback', tone: 'warn', worst: null, level: null };
    if (s === 'paused' || summary.state === 'paused') return { state: 'paused', tone: 'idle', worst: null, level: null };
    if (s === 'off' || mode === 'off') return { state: this.smartTrialEmpty === true ? 'dayOne' : 'off', tone: 'idle', worst: null, level: null };
    if (s === 'warmup') return { state: 'warmup', tone: 'idle', worst: null, level: null };
    let worst: SmartComponent | null = null;
    let worstMargin = Infinity;
    let tone: SmartUiState['tone'] = 'ok';
    const band = rt?.engageBandC ?? this.smartConfig.engageBandC;
    let over = false;
    let engaged = false;
    for (const k of smartComponents) {
      const c = rt?.components[k];
      if (!c || !c.available || c.state === 'ignored') continue;
      const margin = c.ceilingEff !== null && c.pred !== null ? c.ceilingEff - c.pred : null;
      if (margin !== null && margin < worstMargin) { worstMargin = margin; worst = k; }
      if (c.state === 'priceCapped' || c.state === 'unreachable') over = true;
      if (c.state === 'price' || (margin !== null && margin < band)) engaged = true;
    }
    const sentinel = this.host.runtime()?.sentinel as JsonObject | null | undefined;
    const guard = isObject(sentinel) && (sentinel.guard === true || (isObject(sentinel.guard) && sentinel.guard.active === true));
    tone = over || guard ? 'over' : engaged ? 'engaged' : 'ok';
    if (s === 'active') {
      const level = rt?.active?.level ?? 'mixed';
      if (level === 'prudent') return { state: 'prudent', tone, worst, level };
      if (level === 'lite' || level === 'curves') return { state: 'active', tone: tone === 'over' ? 'over' : 'warn', worst, level };
      return { state: 'active', tone, worst, level };
    }
    return { state: 'trial', tone, worst, level: null };
  }

  /** What the pages show: the engine's plan while it runs, else a preview of the local planner. */
  smartView(preview: PreviewResult | null): SmartView {
    const ui = this.smartUiState();
    const rt = this.smartRuntime;
    const map = this.smartRoleMap;
    const running = RUNNING_STATES.includes(ui.state);
    const feeds = (id: string) => map?.groups.find((g) => g.id === id)?.feedsGpu ?? false;
    const comps = {} as Record<SmartComponent, ViewComponent>;
    const sentinel = normalizeSentinelRuntime(this.host.runtime()?.sentinel);
    for (const k of smartComponents) {
      const c = rt?.components[k];
      comps[k] = {
        available: c?.available ?? false, meas: c?.meas ?? null, pred: c?.pred ?? null, pred60: c?.pred60 ?? null, ceilingEff: c?.ceilingEff ?? null,
        ceiling: c?.ceiling ?? null, linked: c?.linked ?? true, state: c?.state ?? 'none', why: c?.why ?? null, sensorId: c?.sensorId ?? null,
        margin: c?.margin ?? null, quality: 'unbound',
      };
      // A component is read by its Sentinel role's sensor wherever the smart runtime names none (or
      // no reading): the processor's temperature is the `tctl` role's.
      const r = sentinel?.sensors[COMPONENT_ROLE[k]];
      if (r) {
        const v = comps[k];
        if (v.sensorId === null && typeof r.id === 'string') v.sensorId = r.id;
        if (v.meas === null) v.meas = finite(r.filtered) ? r.filtered : finite(r.value) ? r.value : null;
      }
      comps[k].quality = typeof r?.quality === 'string' ? r.quality : comps[k].sensorId !== null ? 'good' : 'unbound';
    }
    if (running && rt && ['trial', 'warmup', 'active'].includes(rt.state) && rt.groups.length > 0) {
      const placed = placeEngineGroups(map, rt.groups);
      const cheapest = rt.cheapest ? { ...rt.cheapest, group: placed.idOf.get(rt.cheapest.group) ?? rt.cheapest.group } : null;
      const tables = map ? this.planner().tables : null;
      return {
        source: 'engine', groups: placed.rows.map((g) => ({ ...(tables ? withRigFigures(tables, g) : g), feedsGpu: feeds(g.id) })), comps,
        dbaPlan: rt.dba.plan, dbaActual: rt.dba.actual, cheapest,
      };
    }
    for (const k of smartComponents) {
      const v = comps[k];
      v.pred = null;
      v.pred60 = null;
      const pc = preview?.plan.components[k];
      if (pc && map) {
        v.available = pc.available;
        v.pred = pc.pred;
        v.pred60 = pc.pred60;
        v.ceilingEff = pc.ceilingEff;
        v.state = pc.state;
        v.why = pc.why;
        v.margin = v.ceilingEff !== null && v.meas !== null ? v.ceilingEff - v.meas : null;
      }
      if (!running) {
        v.pred = null;
        v.pred60 = null;
        v.margin = null;
        v.state = v.state === 'ignored' ? 'ignored' : 'none';
      }
    }
    if (!preview || !map) return { source: 'none', groups: [], comps, dbaPlan: null, dbaActual: rt?.dba.actual ?? null, cheapest: null };
    const liveRows = placeEngineGroups(map, rt?.groups ?? []).rows;
    const groups = preview.plan.groups.map((g) => {
      const live = liveRows.find((x) => x.id === g.id);
      const first = Object.keys(g.duties)[0];
      const row: GroupRow & { feedsGpu: boolean } = {
        id: g.id, kind: g.kind as GroupRow['kind'], zones: map.groups.find((m) => m.id === g.id)?.zones ?? [], headers: Object.keys(g.duties),
        role: map.groups.find((m) => m.id === g.id)?.role ?? 'mixed', fixed: g.fixed, fixedWhy: g.fixedWhy as GroupRow['fixedWhy'],
        planPct: running ? (first !== undefined ? g.duties[first]! : g.x) : null, actualPct: live?.actualPct ?? null,
        floorPct: g.floorPct, capPct: g.capPct, capBy: g.capBy, duties: running ? g.duties : {}, rpm: running ? g.rpm : {},
        rpmActual: live?.rpmActual ?? null, dbaPlan: running ? g.dba : null, dbaActual: live?.dbaActual ?? null,
        reason: running ? g.reason : g.fixed ? g.reason : 'none', args: running ? g.args : {}, priceKPerDb: running ? g.priceKPerDb : null,
        duo: running ? g.duo : null, feedsGpu: feeds(g.id),
      };
      return row;
    });
    return {
      source: running ? 'preview' : 'none', groups, comps, dbaPlan: running ? preview.plan.dba : null, dbaActual: rt?.dba.actual ?? null,
      cheapest: running ? preview.plan.cheapest : null,
    };
  }
}
