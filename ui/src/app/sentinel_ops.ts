// The Sentinel's configuration edits and the lab's fault injection. Edits are normalised before
// they are stored, so no card can store a limit outside its bounds, a logical sensor for a role or
// an unknown role; they add no undo step.

import { jsonText, type JsonObject } from '../base/json';
import type { Injection } from '../control/model/sentinel_records';
import { normalizeSentinelConfig, type SentinelConfig } from '../control/model/sentinel_records';

/** What the Sentinel operations use of the application controller. */
export interface SentinelHost {
  readonly config: JsonObject;
  readonly store: { touch(): void };
  readonly bridge: { labInjectSensor(sensorId: string, mode: string, value: number | null, ttlMs: number): Promise<Injection[]> };
  readonly sentinelMonitor: { refresh(): Promise<void> };
  readonly engine: { sentinel: { available: boolean } };
  runtime(): { sentinel: unknown } | null;
  notify(): void;
  note(text: string): void;
}

export class SentinelOps {
  constructor(private readonly host: SentinelHost) {}

  get config(): SentinelConfig {
    return normalizeSentinelConfig(this.host.config.sentinel);
  }

  /** What the engine reports of the guard, nothing while the guard is unavailable or the link offline. */
  get sentinelRuntime(): JsonObject | null {
    if (!this.host.engine.sentinel.available) return null;
    return (this.host.runtime()?.sentinel ?? null) as JsonObject | null;
  }

  /** Applies the mutator to a normalised copy; stores it only when it differs. Answers whether it stored. */
  setSentinel(mutator: (cfg: SentinelConfig) => void, note?: string): boolean {
    const h = this.host;
    const copy = normalizeSentinelConfig(h.config.sentinel);
    mutator(copy);
    const next = normalizeSentinelConfig(copy);
    if (jsonText(next) === jsonText(normalizeSentinelConfig(h.config.sentinel))) return false;
    h.config.sentinel = next;
    h.store.touch();
    if (note) h.note(note);
    h.notify();
    return true;
  }

  /** Sends one injection to a lab engine, then asks for the runtime at once. Rejects with the engine's refusal. */
  async labInjectSensor(sensorId: string, mode: string, value: number | null, ttlMs: number): Promise<Injection[]> {
    const r = await this.host.bridge.labInjectSensor(sensorId, mode, value, ttlMs);
    void this.host.sentinelMonitor.refresh().catch(() => {});
    return r;
  }
}
