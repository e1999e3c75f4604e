// The preview scheduler: what smart mode would do at the dial's ceiling and character in four
// scenarios (idle, gaming, full load, now), solved one scenario per animation frame so that a dial
// drag stays fluid. A slot stays fresh while the wish (ceiling and character) it was solved for is
// the current one; a solve over 15 ms is marked slow. Pure: the solver and the frame clock are
// given.

export const PREVIEW_SCENARIOS = ['idle', 'gaming', 'full', 'now'] as const;
export type PreviewScenario = (typeof PREVIEW_SCENARIOS)[number];
export const SLOW_PREVIEW_MS = 15;

export interface PreviewSlot<V> { v: V | null; fresh: boolean; slow: boolean }

interface Slot<V> { v: V | null; wish: string | null; slow: boolean; stale: boolean }

export interface SchedulerDeps<V> {
  /** Solves one scenario; answers the result (null when it failed) and how long it took. */
  solve(ceilingC: number, character: string, scenario: PreviewScenario): { v: V | null; ms: number };
  requestFrame(fn: () => void): void;
}

export class SmartPreviewScheduler<V> {
  private wish: { ceilingC: number; character: string } | null = null;
  private readonly slots = new Map<PreviewScenario, Slot<V>>(PREVIEW_SCENARIOS.map((s) => [s, { v: null, wish: null, slow: false, stale: true }]));
  private next = 0;
  private framePending = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: SchedulerDeps<V>) {}

  private static key(c: number, ch: string): string { return `${c}|${ch}`; }

  /** Asks for previews at a ceiling and character. */
  request(ceilingC: number, character: string): void {
    const key = SmartPreviewScheduler.key(ceilingC, character);
    const same = this.wish !== null && SmartPreviewScheduler.key(this.wish.ceilingC, this.wish.character) === key;
    if (same && !this.stale) return;
    this.wish = { ceilingC, character };
    for (const slot of this.slots.values()) slot.stale = slot.wish !== key;
    this.next = 0;
    this.frame();
  }

  /** Marks every slot stale (the configuration or the runtime changed) and solves again. */
  invalidate(): void {
    for (const slot of this.slots.values()) slot.stale = true;
    if (this.wish) { this.next = 0; this.frame(); }
  }

  result(scenario: PreviewScenario): PreviewSlot<V> {
    const s = this.slots.get(scenario)!;
    return { v: s.v, fresh: !s.stale, slow: s.slow };
  }

  get stale(): boolean { return [...this.slots.values()].some((s) => s.stale); }

  onUpdate(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => { this.listeners.delete(fn); };
  }

  private frame(): void {
    if (this.framePending) return;
    this.framePending = true;
    this.deps.requestFrame(() => {
      this.framePending = false;
      this.step();
    });
  }

  /** Solves the next stale scenario, round-robin from `idle`. */
  private step(): void {
    const w = this.wish;
    if (!w) return;
    const key = SmartPreviewScheduler.key(w.ceilingC, w.character);
    for (let i = 0; i < PREVIEW_SCENARIOS.length; i++) {
      const sc = PREVIEW_SCENARIOS[(this.next + i) % PREVIEW_SCENARIOS.length]!;
      const slot = this.slots.get(sc)!;
      if (!slot.stale) continue;
      this.next = (this.next + i + 1) % PREVIEW_SCENARIOS.length;
      const r = this.deps.solve(w.ceilingC, w.character, sc);
      if (r.v !== null) slot.v = r.v;
      slot.wish = key;
      slot.slow = r.ms > SLOW_PREVIEW_MS;
      slot.stale = false;
      for (const l of [...this.listeners]) l();
      break;
    }
    if (this.stale) this.frame();
  }
}

/**
 * Price sweeps kept by what they depend on (the rig and the settings, the ceiling aside): each
 * grows as its ceilings are solved, and a page opened again draws what is there and goes on from
 * it. At most `size` sweeps; a new one beyond that drops the older ones together.
 */
export class SweepCache<P> {
  private readonly sweeps = new Map<string, P[]>();
  constructor(private readonly size = 5) {}

  points(key: string): P[] {
    let pts = this.sweeps.get(key);
    if (!pts) {
      if (this.sweeps.size >= this.size) this.sweeps.clear();
      pts = [];
      this.sweeps.set(key, pts);
    }
    return pts;
  }

  get count(): number { return this.sweeps.size; }
}

/** The 95th percentile of the preview times, or null without any. */
export function previewP95(times: readonly number[]): number | null {
  if (times.length === 0) return null;
  const sorted = times.slice().sort((a, b) => a - b);
  const n = sorted.length;
  return sorted[Math.min(n - 1, Math.floor(0.95 * (n - 1) + 0.5))]!;
}
