// The guided test as the rest of the interface sees it: the state the program reports, the live
// progress and its history, the readiness checks per kind, starting and stopping a test, the list of
// stored reports, and the decision on a report.

import type { HostContext } from '../core/host_context';
import type { Disposables } from '../core/lifecycle';
import type { JsonObject } from '../base/json';
import { isTuneActive, normalizeTuneState, type TuneState } from '../tune/model/tune_records';

/** The most progress samples a test keeps (20 minutes at 4 per second). */
export const HISTORY_MAX = 4800;
/** The window the live views read by default: the last 20 minutes of the test. */
export const HISTORY_WINDOW_MS = 1_200_000;
/** How often the interface tells the program it is still there while a test runs. */
export const HEARTBEAT_MS = 1000;
/** How often a shown report that could not be loaded is asked for again. */
export const REPORT_RETRY_MS = 5000;

/** Whether the window is shown, and its changes (the page's tracker). */
export interface TuneVisibility {
  visible(): boolean;
  onChange(h: (visible: boolean) => void): () => void;
}

const BEATING = new Set(['starting', 'running', 'holding']);

export class TuneOps {
  private current: TuneState = normalizeTuneState(null);
  private readonly reportCache = new Map<string, JsonObject>();
  private readonly reportLoads = new Map<string, Promise<JsonObject>>();
  private readonly reportFailures = new Map<string, string>();

  private currentProgress: JsonObject | null = null;
  private samples: JsonObject[] = [];
  private historyId: string | null = null;
  private stateKey = '';
  private metas: JsonObject[] = [];
  private metasLoaded = false;
  private readonly preflights = new Map<string, JsonObject>();
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private visibility: TuneVisibility | null = null;
  /** Navigation when a test starts running and when it ends (with its report id). */
  hooks: { onRunning?: () => void; onDone?: (reportId: string | null) => void; onOpen?: () => void } = {};

  constructor(private readonly host: HostContext) {}

  get state(): TuneState { return this.current; }
  get progress(): JsonObject | null { return this.currentProgress; }
  get readOnly(): boolean { return this.inProgress; }
  get reports(): JsonObject[] { return this.metas; }
  /** The last readiness result of a kind ('standard', 'quick' or 'precise'), or null. */
  lastPreflight(kind: string): JsonObject | null { return this.preflights.get(kind) ?? null; }

  /** The progress samples of the test `tuneId`, oldest first, within the last `windowMs` of it. */
  history(windowMs = HISTORY_WINDOW_MS): readonly JsonObject[] {
    const last = this.samples[this.samples.length - 1];
    if (!last) return this.samples;
    const from = (last.tS as number) - windowMs / 1000;
    const first = this.samples.findIndex((p) => (p.tS as number) >= from);
    return first <= 0 ? this.samples : this.samples.slice(first);
  }

  /** Keeps a progress record of the running test; a new test id starts a new history. */
  setProgress(p: JsonObject): void {
    if (this.historyId !== p.tuneId) {
      this.samples = [];
      this.historyId = p.tuneId as string;
    }
    const last = this.samples[this.samples.length - 1];
    const t = p.tS as number;
    if (last && t < (last.tS as number)) return;
    if (last && t === last.tS) this.samples[this.samples.length - 1] = p;
    else this.samples.push(p);
    if (this.samples.length > HISTORY_MAX) this.samples.splice(0, this.samples.length - HISTORY_MAX);
    this.currentProgress = p;
    if (this.inProgress && this.current.tuneId === p.tuneId) {
      const phaseBefore = this.current.phase;
      this.current = {
        ...this.current, tS: t, phase: p.phase as string, phaseIndex: p.phaseIndex as number,
        totalS: (p.totalS as number) > 0 ? p.totalS as number : this.current.totalS,
      };
      if (phaseBefore !== p.phase) this.host.notify();
    }
    this.host.notify();
  }

  /**
   * Takes the program's test state whole. Only a change beyond the time notifies; entering running
   * and leaving the active states run the navigation hooks, and the heartbeat follows the state.
   */
  setState(s: TuneState): void {
    const prev = this.current;
    const wasActive = this.inProgress;
    this.current = s;
    if (s.tuneId && s.tuneId !== this.historyId && (s.state === 'running' || s.state === 'starting')) {
      this.samples = [];
      this.historyId = s.tuneId;
    }
    if (BEATING.has(s.state)) this.startHeartbeat();
    else this.stopHeartbeat();
    const key = JSON.stringify([
      s.state, s.tuneId, s.phase, s.phaseIndex, (s.abort as JsonObject | null)?.reason ?? null, (s.hold as JsonObject | null)?.active ?? null,
      s.reportId, s.error, s.drill, (s.helper as JsonObject | null)?.gpu ?? null,
    ]);
    if (key === this.stateKey) return;
    this.stateKey = key;
    if (prev.state !== 'running' && s.state === 'running') this.hooks.onRunning?.();
    if ((wasActive && !this.inProgress) || (s.reportId && s.reportId !== prev.reportId && !this.inProgress)) {
      void this.loadReports().catch(() => {});
      this.hooks.onDone?.(s.reportId as string | null);
    }
    this.host.notify();
  }

  /** Tells the program the interface is still there (and whether it is seen) while a test runs. */
  beatNow(): void {
    if (!BEATING.has(this.current.state)) return;
    void this.host.bridge.tuneUiAlive(this.visibility?.visible() ?? true).catch(() => {});
  }

  private startHeartbeat(): void {
    if (this.heartbeat !== null) return;
    this.beatNow();
    this.heartbeat = this.host.timers.setInterval(() => this.beatNow(), HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat === null) return;
    this.host.timers.clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  /** Runs the readiness checks of a kind and keeps the result as that kind's last one. */
  async preflight(kind: string): Promise<JsonObject> {
    const asking = this.host.bridge.tunePreflight(kind);
    const result = await asking;
    this.preflights.set(kind, result);
    this.host.notify();
    return result;
  }

  /** Starts a test; refuses with "busy" while one is active. */
  async startTest(kind: string, o: { roomTempC?: number | null; hardwareChanged?: boolean; allowBusy?: boolean; drill?: unknown }): Promise<JsonObject> {
    if (this.inProgress) throw new Error('busy');
    this.setState({ ...this.current, state: 'starting', kind, tuneId: null, abort: null, error: null, reportId: null, drill: o.drill != null });
    try {
      const starting = this.host.bridge.tuneStart(kind, o.roomTempC ?? null, o.hardwareChanged === true, o.drill ?? null, o.allowBusy === true);
      const plan = await starting;
      if (this.current.state === 'starting') {
        const phases = plan.phases as JsonObject[];
        this.setState({
          ...this.current, state: 'running', tuneId: (plan.tuneId as string) || null, startedAtMs: plan.startedAtMs as number, phases,
          totalS: plan.totalS as number, thresholds: plan.thresholds as JsonObject, drill: plan.drill as boolean,
          phase: (phases[0]?.id as string | undefined) ?? null, phaseIndex: 0, tS: 0,
        });
      }
      return plan;
    } catch (err) {
      if (this.current.state === 'starting') this.setState({ ...this.current, state: 'failed', error: err instanceof Error ? err.message : String(err) });
      throw err;
    }
  }

  /** Asks the program for the list of stored reports, newest first. */
  async loadReports(): Promise<JsonObject[]> {
    const asking = this.host.bridge.tuneReports();
    const list = await asking;
    const changed = !this.metasLoaded || JSON.stringify(list) !== JSON.stringify(this.metas);
    this.metas = list;
    this.metasLoaded = true;
    if (changed) this.host.notify();
    return list;
  }

  /** Records the decision on a report; answers the smart settings the program now holds. */
  async apply(id: string, choice: 'apply' | 'trial' | 'ignore'): Promise<JsonObject> {
    const asking = this.host.bridge.tuneApply(id, choice);
    const settings = await asking;
    const cached = this.reportCache.get(id);
    if (cached) this.reportCache.set(id, { ...cached, decision: choice, decidedAtMs: Date.now() });
    this.metas = this.metas.map((m) => (m.id === id ? { ...m, decision: choice } : m));
    this.host.notify();
    void this.loadReports().catch(() => {});
    return settings as JsonObject;
  }

  async deleteReport(id: string): Promise<void> {
    const deleting = this.host.bridge.tuneReportDelete(id);
    await deleting;
    this.reportCache.delete(id);
    this.reportLoads.delete(id);
    this.metas = this.metas.filter((m) => m.id !== id);
    this.host.notify();
  }
  get inProgress(): boolean { return isTuneActive(this.current); }

  /** A report already loaded, or null. */
  report(id: string): JsonObject | null { return this.reportCache.get(id) ?? null; }

  /** The reason a report could not be loaded, or null. */
  reportError(id: string): string | null { return this.reportFailures.get(id) ?? null; }

  /** Whether a report is being asked for now. */
  reportLoading(id: string): boolean { return this.reportLoads.has(id); }

  /**
   * Loads a report into the cache; resolves with it. A cached report is answered at once unless
   * `force` asks the program again; callers asking while a request runs share it. A failure leaves
   * no cache entry, keeps its reason for the pages (until the report loads) and rejects; the next
   * call asks again.
   */
  loadReport(id: string, force = false): Promise<JsonObject> {
    const cached = this.reportCache.get(id);
    if (cached && !force) return Promise.resolve(cached);
    const known = this.reportLoads.get(id);
    if (known) return known;
    const asking = this.host.bridge.tuneReport(id);
    const loading = asking.then(
      (report) => {
        this.reportLoads.delete(id);
        this.reportFailures.delete(id);
        this.reportCache.set(id, report);
        this.host.notify();
        return report;
      },
      (err: unknown) => {
        this.reportLoads.delete(id);
        const why = err instanceof Error ? err.message : String(err);
        const changed = this.reportFailures.get(id) !== why;
        this.reportFailures.set(id, why);
        if (changed) this.host.notify();
        throw err;
      },
    );
    this.reportLoads.set(id, loading);
    return loading;
  }

  /**
   * While `alive` holds, asks again every REPORT_RETRY_MS for a report that is not loaded (after a
   * failure, or while nothing asked yet); the returned function stops it.
   */
  retryReport(id: string, alive: () => boolean): () => void {
    const timer = this.host.timers.setInterval(() => {
      if (!alive() || this.reportCache.has(id)) {
        this.host.timers.clearInterval(timer);
        return;
      }
      if (!this.reportLoads.has(id)) void this.loadReport(id).catch(() => {});
    }, REPORT_RETRY_MS);
    return () => this.host.timers.clearInterval(timer);
  }

  /** Follows the program's test state until `d` is disposed; visibility changes beat at once. */
  start(d: Disposables, visibility: TuneVisibility | null = null): void {
    const bridge = this.host.bridge;
    this.visibility = visibility;
    if (visibility) d.add(visibility.onChange(() => this.beatNow()));
    d.add(() => this.stopHeartbeat());
    // A state the program pushes while the first ask is on its way is newer than the answer.
    let pushed = false;
    d.add(bridge.onTuneState((s) => { pushed = true; this.setState(s); }));
    d.add(bridge.onTuneProgress((p) => this.setProgress(p)));
    d.add(bridge.onTunePhase(() => this.host.notify()));
    d.add(bridge.onTuneEnded(() => this.host.notify()));
    d.add(bridge.onTuneResult(() => { void this.loadReports().catch(() => {}); }));
    void bridge.tuneState().then((s) => { if (!pushed) this.setState(s); }, () => {});
    void this.loadReports().catch(() => {});
    d.add(bridge.onTuneOpen(() => this.hooks.onOpen?.()));
  }


  /** Asks the program to stop the test; never rejects (a failure is only logged). */
  abort(reason: string): Promise<void> {
    return this.host.bridge.tuneAbort(reason).catch((err: unknown) => console.error('[tune] abort request failed:', err));
  }

  /** Sends a drill action to the running test ('dropPipe' or 'muteHelperHb'). */
  drill(kind: string): Promise<void> {
    return this.host.bridge.tuneDrill(kind);
  }
}
