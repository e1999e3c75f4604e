// The interface's side of program updates: reads the manifest from the update host at most
// hourly, compares versions and remembers skipped and dismissed ones.

import { errorMessage, isObject } from '../base/json';
import { storageGet, storageSet, systemTimers, type KeyValueStore, type TimerHandle, type Timers } from '../base/timers';

/** The update host; the program's installer accepts packages from this host only. */
export const UPDATE_ORIGIN = 'https://updates.kestrova.app';
export const UPDATE_MANIFEST_PATH = '/version.json';
export const UPDATE_MIN_INTERVAL_MS = 3_600_000;
export const UPDATE_FIRST_CHECK_MS = 3000;
export const UPDATE_PERIOD_MS = 60 * 60 * 1000;
export const KEY_LAST = 'ks-update-last';
export const KEY_SKIP = 'ks-update-skip';

export interface UpdateInfo { version: string; notes: string; msi: string }
export type CheckResult = { kind: 'none' } | { kind: 'update'; info: UpdateInfo } | { kind: 'error'; error: string };

export interface FetchResponse { ok: boolean; status: number; json(): Promise<unknown> }
export type FetchFn = (url: string) => Promise<FetchResponse>;

/** Compares dotted versions by their first three whole-number parts; missing or unreadable parts are 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    const p = v.split('.');
    return [0, 1, 2].map((i) => {
      const n = Number.parseInt(p[i] ?? '', 10);
      return Number.isFinite(n) && /^\s*\d+\s*$/.test(p[i] ?? '') ? n : 0;
    });
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export const isNewerVersion = (candidate: string, current: string): boolean => compareVersions(candidate, current) > 0;

export interface UpdateCheckOptions {
  fetch?: FetchFn;
  appVersion: () => Promise<string>;
  storage: KeyValueStore | null;
  timers?: Timers;
  origin?: string;
}

export class UpdateCheck {
  private readonly fetchFn: FetchFn;
  private readonly timers: Timers;
  private readonly origin: string;
  private dismissed: string | null = null;
  private firstTimer: TimerHandle | null = null;
  private periodTimer: TimerHandle | null = null;

  constructor(private readonly opts: UpdateCheckOptions) {
    this.fetchFn = opts.fetch ?? ((url) => fetch(url, { method: 'GET' }));
    this.timers = opts.timers ?? systemTimers;
    this.origin = opts.origin ?? UPDATE_ORIGIN;
  }

  async check(force: boolean, manual: boolean): Promise<CheckResult> {
    try {
      const lastText = storageGet(this.opts.storage, KEY_LAST);
      const last = lastText !== null && Number.isFinite(Number(lastText)) ? Number(lastText) : 0;
      if (!force && !manual && this.timers.wallNow() - last < UPDATE_MIN_INTERVAL_MS) return { kind: 'none' };

      const res = await this.fetchFn(this.origin + UPDATE_MANIFEST_PATH);
      if (!res.ok) return { kind: 'error', error: `HTTP ${res.status}` };
      const manifest = await res.json();
      storageSet(this.opts.storage, KEY_LAST, String(this.timers.wallNow()));

      if (!isObject(manifest) || typeof manifest.version !== 'string' || manifest.version === '') {
        return { kind: 'error', error: 'manifest has no version' };
      }
      const version = manifest.version;
      const current = await this.opts.appVersion();
      if (!isNewerVersion(version, current)) return { kind: 'none' };
      if (!manual && (version === storageGet(this.opts.storage, KEY_SKIP) || version === this.dismissed)) return { kind: 'none' };
      return {
        kind: 'update',
        info: {
          version,
          notes: typeof manifest.notes === 'string' ? manifest.notes : '',
          msi: typeof manifest.msi === 'string' ? manifest.msi : `${this.origin}/Kestrova-${version}.msi`,
        },
      };
    } catch (err) {
      return { kind: 'error', error: errorMessage(err) };
    }
  }

  /** One forced check 3 s after start, then an unforced one every 60 minutes. */
  startAutomatic(onResult: (r: CheckResult) => void): void {
    this.stopAutomatic();
    const run = (force: boolean) => { void this.check(force, false).then(onResult); };
    this.firstTimer = this.timers.setTimeout(() => {
      this.firstTimer = null;
      run(true);
    }, UPDATE_FIRST_CHECK_MS);
    this.periodTimer = this.timers.setInterval(() => run(false), UPDATE_PERIOD_MS);
  }

  stopAutomatic(): void {
    this.timers.clearTimeout(this.firstTimer);
    this.timers.clearInterval(this.periodTimer);
    this.firstTimer = null;
    this.periodTimer = null;
  }

  skip(version: string): void {
    storageSet(this.opts.storage, KEY_SKIP, version);
  }

  dismiss(version: string): void {
    this.dismissed = version;
  }
}
