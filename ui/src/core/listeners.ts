// Listener sets and the single-poll gate shared by the core's monitors.

/** A set of listeners; a listener that throws is logged and the others still run. */
export class Listeners<T> {
  private readonly set = new Set<(value: T) => void>();

  constructor(private readonly label: string) {}

  add(listener: (value: T) => void): () => void {
    this.set.add(listener);
    return () => { this.set.delete(listener); };
  }

  get size(): number {
    return this.set.size;
  }

  emit(value: T): void {
    for (const l of [...this.set]) {
      try {
        l(value);
      } catch (err) {
        console.error(`${this.label} failed:`, err);
      }
    }
  }
}

/** Listener sets by event name. */
export class EventListeners {
  private readonly byName = new Map<string, Listeners<unknown>>();

  add(name: string, listener: (payload: unknown) => void): () => void {
    let set = this.byName.get(name);
    if (!set) {
      set = new Listeners(`[bridge] ${name} handler`);
      this.byName.set(name, set);
    }
    return set.add(listener);
  }

  count(name: string): number {
    return this.byName.get(name)?.size ?? 0;
  }

  emit(name: string, payload: unknown): void {
    this.byName.get(name)?.emit(payload);
  }
}

/**
 * At most one poll in flight; one stuck longer than the limit is abandoned. An answer that
 * arrives after `invalidate` (a stop, or a newer poll) is dropped.
 */
export class PollGate {
  private inFlight = false;
  private since = 0;
  private generation = 0;

  constructor(private readonly stuckMs: number) {}

  async run<T>(now: number, force: boolean, ask: () => Promise<T>, take: (answer: T) => void): Promise<void> {
    if (!force && this.inFlight && now - this.since < this.stuckMs) return;
    const gen = ++this.generation;
    this.inFlight = true;
    this.since = now;
    let answer: T;
    try {
      answer = await ask();
    } catch {
      if (gen === this.generation) this.inFlight = false;
      return;
    }
    if (gen !== this.generation) return;
    this.inFlight = false;
    take(answer);
  }

  invalidate(): void {
    this.generation++;
    this.inFlight = false;
  }
}
