// The guided test as the rest of the interface sees it: the state the program reports, opening the
// test's page, and stopping a running test.

import type { HostContext } from '../core/host_context';
import type { Disposables } from '../core/lifecycle';
import type { JsonObject } from '../base/json';
import { isTuneActive, normalizeTuneState, type TuneState } from './tune_records';

export class TuneOps {
  private current: TuneState = normalizeTuneState(null);
  private readonly reportCache = new Map<string, JsonObject>();
  private readonly reportLoads = new Map<string, Promise<JsonObject>>();
  private readonly reportFailures = new Map<string, string>();

  constructor(private readonly host: HostContext) {}

  get state(): TuneState { return this.current; }
  get progress(): JsonObject | null { return null; }
  get readOnly(): boolean { return false; }
  get reports(): JsonObject[] { return []; }
  get inProgress(): boolean { return isTuneActive(this.current); }

  /** A report already loaded, or null. */
  report(id: string): JsonObject | null { return this.reportCache.get(id) ?? null; }

  /** The reason a report could not be loaded, or null. */
  reportError(id: string): string | null { return this.reportFailures.get(id) ?? null; }

  /**
   * Loads a report into the cache; resolves with it. One request per report for as long as the
   * interface is loaded: callers asking meanwhile share it, and a report that failed to load is not
   * asked again.
   */
  loadReport(id: string): Promise<JsonObject> {
    const cached = this.reportCache.get(id);
    if (cached) return Promise.resolve(cached);
    const known = this.reportLoads.get(id);
    if (known) return known;
    const loading = this.host.bridge.tuneReport(id).then(
      (report) => {
        this.reportCache.set(id, report);
        this.host.notify();
        return report;
      },
      (err: unknown) => {
        this.reportFailures.set(id, err instanceof Error ? err.message : String(err));
        this.host.notify();
        throw err;
      },
    );
    this.reportLoads.set(id, loading);
    return loading;
  }

  /** Follows the program's test state until `d` is disposed. */
  start(d: Disposables): void {
    const bridge = this.host.bridge;
    const follow = (s: TuneState) => {
      this.current = s;
      this.host.notify();
    };
    d.add(bridge.onTuneState(follow));
    void bridge.tuneState().then(follow);
    d.add(bridge.onTuneOpen(() => this.open('new')));
  }

  /** The test's page: the live one while a test runs, else the wizard of that kind. */
  open(kind: 'new' | 'quick' | 'precise'): void {
    this.host.select('tune', this.inProgress ? 'live' : kind);
  }

  abort(reason: string): void {
    void this.host.bridge.tuneAbort(reason).catch((err) => console.error('[host] tune abort failed:', err));
  }
}
