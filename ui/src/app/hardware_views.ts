// The page's views of the machine: the hardware index of the program's snapshot, the header and
// sensor views built from it with the configuration and the telemetry, and what the telemetry
// shows over time (when each reading was last seen, how long a driven fan has read no speed).
// Each is built again only when what it is built from changed.

import { isFiniteNumber, isObject, type JsonObject } from '../base/json';
import type { Timers } from '../base/timers';
import type { EngineView } from '../core/engine_monitor';
import { familyOfKind, isStalling } from '../core/health';
import {
  buildHardwareIndex, channelsOf, curveDutyAt, enabledChannel, hardwareViews, headerViewOf, headerViews, sensorViewOf, sensorViews,
  type HardwareIndex, type HardwareViewEntry, type HeaderView, type SensorView, type ViewContext,
} from '../core/host_views';
import type { EngineRuntime, UiSettings } from '../core/normalize';
import type { TelemetryFrame } from '../core/telemetry';
import type { Lang } from '../kit/i18n';
import { textOf } from '../kit/i18n';
import type { RigConfig } from '../rig/model/rig_records';
import { logicalNumber, LogicalPlanCache, type LogicalPlan } from '../sensors/model/logical_model';
import type { HardwareFamilyEntry } from '../sensors/model/probe_model';
import { hardwareFamilies, LogicalResultsCache, SensorUseCache } from '../sensors/model/sensor_model';
import type { FanOps } from './host_fan_ops';

/** What the views are built from. */
export interface HardwareViewHost {
  readonly snapshot: unknown[];
  readonly telemetry: TelemetryFrame;
  readonly config: JsonObject;
  readonly rig: RigConfig;
  readonly uiSettings: UiSettings;
  readonly engine: EngineView;
  readonly lang: Lang;
  readonly timers: Timers;
  readonly fan: Pick<FanOps, 'identifying' | 'calibratingControls' | 'manualOverrides'>;
  /** Counts notified changes (telemetry frames left out). */
  readonly editCount: number;
  runtime(): EngineRuntime | null;
}

export class HardwareViews {
  private index: HardwareIndex = buildHardwareIndex([]);
  private indexFor: unknown = null;
  private readonly planCache = new LogicalPlanCache();
  private readonly resultsCache = new LogicalResultsCache();
  private readonly useCache = new SensorUseCache();
  private sensorMemo: { inputs: unknown[]; frame: TelemetryFrame; list: readonly SensorView[] } | null = null;
  /** When a reading gone from the latest two frames was last seen (kept as the views ask). */
  private readonly lastSeenAt = new Map<string, number>();
  /** The latest frame taken in, and the one before it. */
  private latest: TelemetryFrame | null = null;
  private previous: TelemetryFrame | null = null;
  private readonly stalledSince = new Map<string, number>();
  /** The header views of the refresh pass under way (`refreshPass`), built at its first reader. */
  private passHeaders: HeaderView[] | null = null;
  private inPass = false;

  constructor(private readonly host: HardwareViewHost) {}

  /**
   * Runs a refresh of the views that only reads (status bar, outliner, inspector): its readers share
   * one build of the header views instead of each building all of them again.
   */
  refreshPass(paint: () => void): void {
    if (this.inPass) {
      paint();
      return;
    }
    this.inPass = true;
    try {
      paint();
    } finally {
      this.inPass = false;
      this.passHeaders = null;
    }
  }

  /** The index of the program's snapshot; rebuilt when the snapshot object changes. */
  hardwareIndex(): HardwareIndex {
    const snap = this.host.snapshot;
    if (snap !== this.indexFor) {
      this.index = buildHardwareIndex(snap);
      this.indexFor = snap;
    }
    return this.index;
  }

  /** The plan of the configuration's logical sensors; rebuilt when the list object changes. */
  get logicalPlan(): LogicalPlan { return this.planCache.planFor(this.host.config.virtualSensors); }

  /** For each hardware item: its kind, family and temperature sensors. */
  get hardwareFamilies(): HardwareFamilyEntry[] { return hardwareFamilies(this.hardwareIndex().hardware, familyOfKind); }

  get channels(): HeaderView[] {
    if (!this.inPass) return headerViews(this.context());
    return (this.passHeaders ??= headerViews(this.context()));
  }
  channel(id: string): HeaderView | null { return headerViewOf(this.context(), id); }

  /**
   * Every sensor's view, built once per change: the same list until something is notified, the
   * telemetry moves or the language changes. A new telemetry frame alone keeps what does not move
   * with the readings.
   */
  get sensors(): readonly SensorView[] {
    const { telemetry: frame, engine } = this.host;
    const inputs = [this.host.editCount, this.hardwareIndex(), this.host.config, this.host.uiSettings, this.logicalPlan, this.host.lang, engine.link, engine.staleMs];
    const memo = this.sensorMemo;
    const same = memo !== null && memo.inputs.every((v, i) => v === inputs[i]);
    if (same && memo.frame === frame) return memo.list;
    const list = sensorViews(this.context(), [], same ? memo.list : undefined);
    this.sensorMemo = { inputs, frame, list };
    return list;
  }
  sensor(id: string): SensorView | null { return sensorViewOf(this.context(), id); }

  get hardware(): HardwareViewEntry[] {
    return hardwareViews(this.context(), this.channels);
  }

  /** How long a header has been seen driven while its fan reads no speed, ms (0 when it turns). */
  stalledForMs(id: string, now = this.host.timers.wallNow()): number {
    const since = this.stalledSince.get(id);
    return since === undefined ? 0 : (this.host.telemetry.ts || now) - since;
  }

  /** The duty estimate of a header: live telemetry, else its channel's curve at its mix temperature. */
  dutyEstimate(id: string): number | null {
    const v = this.host.telemetry.values[id];
    if (typeof v === 'number' && Number.isFinite(v)) return v;
    const h = this.channel(id);
    const ch = enabledChannel(this.host.config, id);
    if (!ch || h?.tempC === null || h?.tempC === undefined) return null;
    return curveDutyAt(ch.curve, h.tempC);
  }

  /**
   * When a reading was last seen: the latest frame's time while it holds a number for it, else the
   * frame before's, else the time kept when a view last asked after it went. No frame is walked
   * whole: the views ask for what they show, the stale ones among the sensors included, every frame
   * or so while they show it (a sensor no view asked about within a frame of it going reads as seen
   * earlier, and so stale a little sooner).
   */
  lastSeen(id: string): number | null {
    const cur = this.host.telemetry;
    if (isFiniteNumber(cur.values[id])) return cur.ts;
    const prev = this.previous;
    if (prev && isFiniteNumber(prev.values[id])) {
      this.lastSeenAt.set(id, prev.ts);
      return prev.ts;
    }
    return this.lastSeenAt.get(id) ?? null;
  }

  /** Takes in a telemetry frame: which driven fans read no speed (the readings' times are read as asked). */
  onTelemetry(f: TelemetryFrame): void {
    if (f !== this.latest) {
      this.previous = this.latest;
      this.latest = f;
    }
    const idx = this.hardwareIndex();
    for (const ch of channelsOf(this.host.config)) {
      if (ch.enabled === false || typeof ch.channelId !== 'string') continue;
      const id = ch.channelId;
      const duty = f.values[id];
      const tach = idx.tachOf.get(id) ?? null;
      const rpm = tach ? f.values[tach] : undefined;
      const minStart = isObject(ch.output) && typeof ch.output.minStartPct === 'number' ? ch.output.minStartPct : 20;
      if (isStalling(duty, rpm, minStart)) {
        if (!this.stalledSince.has(id)) this.stalledSince.set(id, f.ts);
      } else this.stalledSince.delete(id);
    }
  }

  private context(): ViewContext {
    const host = this.host;
    const frame = host.telemetry;
    const now = host.timers.wallNow();
    const runtime = host.runtime();
    const plan = this.logicalPlan;
    return {
      index: this.hardwareIndex(),
      config: host.config,
      rig: host.rig,
      ui: host.uiSettings,
      engine: host.engine,
      values: frame.values,
      telemetryTs: frame.ts,
      lastSeen: (id) => this.lastSeen(id),
      stalledForMs: (id) => this.stalledForMs(id, now),
      identifying: host.fan.identifying()?.control ?? null,
      calibrating: host.fan.calibratingControls(),
      now,
      manual: host.fan.manualOverrides(),
      // Only an engine whose Sentinel reports speaks for its headers' speeds; otherwise the page
      // watches for stalls itself.
      engineFault: (id) => (host.engine.sentinel.available && runtime?.sentinel ? runtime.channels[id]?.fault ?? null : undefined),
      tuneMode: (id) => {
        const m = runtime?.channels[id]?.mode;
        return m === 'tune' || m === 'tuneHold' ? m : null;
      },
      plan,
      logicalResults: () => this.resultsCache.resultsFor(plan, frame.values),
      useIndex: () => {
        const idx = this.hardwareIndex();
        return this.useCache.indexFor(host.config.virtualSensors, plan, host.rig, idx.hardware, () => this.hardwareFamilies,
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
}
