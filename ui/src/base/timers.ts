// Every timed behaviour of the interface takes its time from one of these, so node tests can run
// them on fake timers and a clock of their own. The system form reads the globals at call time,
// which is also what lets vitest's fake timers stand in for it.

export type TimerHandle = ReturnType<typeof setTimeout>;

export interface Timers {
  /** Monotonic milliseconds (the page's performance clock; the wall clock where there is none). */
  now(): number;
  /** Milliseconds since the Unix epoch. */
  wallNow(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle | null | undefined): void;
  setInterval(fn: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle | null | undefined): void;
}

export const systemTimers: Timers = {
  now: () => (typeof performance !== 'undefined' && typeof performance.now === 'function'
    ? performance.now() : Date.now()),
  wallNow: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => { if (h != null) clearTimeout(h); },
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => { if (h != null) clearInterval(h); },
};

/** Key-value storage as the page's local storage offers it; failures are the caller's to ignore. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

/** The page's local storage, or null where it cannot be reached (private mode, node). */
export function pageStorage(): KeyValueStore | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function storageGet(store: KeyValueStore | null, key: string): string | null {
  if (!store) return null;
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(store: KeyValueStore | null, key: string, value: string): void {
  if (!store) return;
  try {
    store.setItem(key, value);
  } catch {
    // Quota or private mode: the value lives only for this page.
  }
}

/** Plain in-memory storage for tests and for pages without local storage. */
export class MemoryStore implements KeyValueStore {
  readonly map = new Map<string, string>();
  getItem(key: string): string | null { return this.map.get(key) ?? null; }
  setItem(key: string, value: string): void { this.map.set(key, String(value)); }
  removeItem(key: string): void { this.map.delete(key); }
}
