// What an area's operations may use of the controller. The ops objects (fan control, profiles, and
// each new area's own) take this instead of AppHost, so AppHost can own them without the two files
// importing each other; AppHost implements it. Add a member here only when an ops object needs it.

import type { Lang } from '../kit/i18n';
import type { NoteText } from '../kit/live';
import type { RigConfig } from '../rig/model/rig_records';
import type { JsonObject } from '../base/json';
import type { Timers } from '../base/timers';
import type { Bridge } from './bridge';
import type { EngineMonitor, EngineView } from './engine_monitor';
import type { HostSurfaces } from './host_surfaces';
import type { HardwareIndex, HeaderView } from './host_views';
import type { EngineRuntime, UiSettings } from './normalize';
import type { LogicalSensor } from '../sensors/model/logical_model';
import type { Probe } from '../sensors/model/probe_model';
import type { ConfigStore, RigStore } from './stores';

export interface HostContext {
  readonly bridge: Bridge;
  readonly store: ConfigStore;
  readonly rigStore: RigStore;
  readonly surfaces: HostSurfaces;
  readonly timers: Timers;
  readonly engineMonitor: EngineMonitor;

  readonly config: JsonObject;
  readonly rig: RigConfig;
  readonly engine: EngineView;
  readonly lang: Lang;
  readonly tuneInProgress: boolean;
  /** Bumped on every announced change and every telemetry frame. */
  readonly changeCount: number;
  readonly telemetry: { ts: number; values: Record<string, unknown> };
  /** The header's enabled channel configuration (the stored record), or null. */
  channelConfig(id: string): JsonObject | null;
  /** How long the header has been seen driven while its fan reads no speed, ms. */
  stalledForMs(id: string): number;
  readonly channels: HeaderView[];
  channel(id: string): HeaderView | null;
  hardwareIndex(): HardwareIndex;
  /** The engine's runtime report, nothing while its link is offline. */
  runtime(): EngineRuntime | null;
  select(kind: string, id: string): void;

  /** Tells the views that something changed. */
  notify(): void;
  /** A line for the screen reader's live region (as a function, it follows a language change). */
  note(text: NoteText): void;
  toast(text: string, tone?: 'ok' | 'warn' | 'bad', icon?: string): void;
  /** While a test runs every edit is refused with the lock toast; answers whether it refused. */
  locked(): boolean;
  /** Records the state before an edit, as one undo step. */
  pushUndo(): void;
  /** Edits the rig as one undo step ('continue' joins the step before), saves it and notifies. */
  editRig(mutator: (rig: RigConfig) => void, mode?: 'start' | 'continue'): void;
  readonly probeOps: {
    /** Edits one probe of the rig, keeping the list within its limits. */
    editProbe(id: string, mutator: (p: Probe) => void): void;
    /** Edits a copy of the logical sensors; false when a test runs. */
    editLogical(mutator: (list: LogicalSensor[]) => void): boolean;
  };
  readonly ui: {
    /** Edits the interface settings, saves them and notifies. */
    editUi(mutator: (ui: UiSettings) => void): void;
  };
  /** After records changed: a selection that is gone is cleared, a renamed profile followed. */
  checkSelection(profilesBefore?: string[]): void;
}
