// The rig's operations for the rest of the interface: the live airflow simulation and the advisor's
// findings (cached until the controller announces a change, a telemetry frame arrives or the number
// of headers changes), the fixes, the fan library in force and the case geometry of the rig on screen.

import type { HostContext } from '../core/host_context';
import { familyOfKind } from '../core/health';
import { curveDutyAt } from '../core/host_views';
import { advise, applyEveryFix, type AdvisorFinding, type AdvisorHeader } from '../rig/model/advisor_model';
import { towerDims, zoneFrames, type TowerDims, type ZoneFrame } from '../rig/model/case_model';
import { activeFanSpecs, fanSpecById, type FanSpec } from '../rig/model/fan_records';
import { interiorLayout, type InteriorLayout } from '../rig/model/placement_model';
import { probeSceneGeometry } from '../rig/model/probe_geometry_model';
import { enableZone } from '../rig/model/rig_edit_model';
import type { RigConfig, ZoneId } from '../rig/model/rig_records';
import { simulateRig, type RigSim, type SimInputs } from '../rig/model/rig_sim_model';
import type { ProbeSceneGeometry } from '../sensors/model/probe_model';

/** A header seen stalled this long counts as stalled for the airflow. */
export const STALL_MS = 5000;

export class RigOps {
  private simKey = '';
  private simCache: RigSim | null = null;
  private adviceCache: AdvisorFinding[] = [];
  private geoKey = '';
  private geo: { dims: TowerDims; frames: Record<ZoneId, ZoneFrame>; interior: InteriorLayout | null } | null = null;
  private specsKey = -1;
  private specs: FanSpec[] = [];

  constructor(private readonly host: HostContext) {}

  // Edits -----------------------------------------------------------------------------------------------

  /** Turns a zone on or off; turning on a zone the rig does not hold yet adds it with three fans. */
  setZoneEnabled(zoneId: string, on: boolean): void {
    this.host.editRig((rig) => enableZone(rig, zoneId, on, ''));
  }

  /** Applies the fix of the current finding with that id (one undo step); a finding gone meanwhile does nothing. */
  applyFix(findingId: string): boolean {
    const fix = this.advice.find((f) => f.id === findingId)?.fix;
    if (!fix) return false;
    this.host.editRig(fix);
    return true;
  }

  /**
   * Applies every available fix as one undo step, each against the rig as the fixes before it left
   * it, so that none takes back another; answers how many were applied.
   */
  applyAllFixes(): number {
    const ids = this.advice.filter((f) => f.fix).map((f) => f.id);
    if (ids.length === 0) return 0;
    const inputs = this.simInputs();
    const headers = this.advisorHeaders();
    let applied = 0;
    this.host.editRig((rig) => { applied = applyEveryFix(rig, ids, (r) => advise(r, simulateRig(r, inputs), headers)); });
    return applied;
  }

  // Airflow and advice ----------------------------------------------------------------------------------

  /** The simulation of the present state; recomputed only when its key changes. */
  get sim(): RigSim {
    const h = this.host;
    const index = h.hardwareIndex();
    const frame = h.telemetry;
    const key = `${h.changeCount}|${frame.ts}|${index.controlIds.length}`;
    if (key === this.simKey && this.simCache) return this.simCache;
    const rig = h.rig;
    const sim = simulateRig(rig, this.simInputs());
    this.simKey = key;
    this.simCache = sim;
    this.adviceCache = advise(rig, sim, this.advisorHeaders());
    return sim;
  }

  /** What the simulation takes from the present state besides the rig: duties, calibrations, speeds and stalls. */
  private simInputs(): SimInputs {
    const h = this.host;
    const index = h.hardwareIndex();
    const values = h.telemetry.values;
    const views = new Map(h.channels.map((v) => [v.id, v]));
    const duties: Record<string, number> = {};
    for (const id of index.controlIds) {
      const v = values[id];
      if (typeof v === 'number' && Number.isFinite(v)) { duties[id] = v; continue; }
      const ch = h.channelConfig(id);
      const t = views.get(id)?.tempC;
      if (ch && typeof t === 'number') duties[id] = curveDutyAt(ch.curve, t);
    }
    return {
      duties,
      configOf: (id) => {
        const cal = h.channelConfig(id)?.calibration;
        return cal && typeof cal === 'object' ? { calibration: cal as { rpmCurve?: { dutyPct: number; rpm: number }[] } } : null;
      },
      rpmOf: (id) => {
        const tach = index.tachOf.get(id);
        const v = tach ? values[tach] : undefined;
        return typeof v === 'number' ? v : null;
      },
      isStalled: (id) => h.stalledForMs(id) >= STALL_MS,
    };
  }

  /** Every hardware header, in the hardware's order, as the advisor weighs it for unbound fans. */
  private advisorHeaders(): AdvisorHeader[] {
    const h = this.host;
    const index = h.hardwareIndex();
    const views = new Map(h.channels.map((v) => [v.id, v]));
    return index.controlIds.map((id): AdvisorHeader => {
      const sensor = index.sensorById.get(id);
      const hw = sensor ? index.hardwareById.get(sensor.hwId) : undefined;
      return { id, name: views.get(id)?.name ?? sensor?.name ?? id, board: hw !== undefined && familyOfKind(hw.kind) === 'board' };
    });
  }

  /** The advisor's findings for the cached simulation, computed with it. */
  get advice(): AdvisorFinding[] {
    void this.sim;
    return this.adviceCache;
  }

  // Library and geometry -----------------------------------------------------------------------------------

  /** The fan library in force: the rig's models plus the two defaults lookups always find. */
  get fanSpecs(): FanSpec[] {
    if (this.specsKey !== this.host.changeCount) {
      this.specs = activeFanSpecs(this.host.rig.fanSpecs);
      this.specsKey = this.host.changeCount;
    }
    return this.specs;
  }

  /** A model by id in the library in force; never fails (the generic model of 120 mm stands in). */
  fanSpecById(id: string): Readonly<FanSpec> {
    return fanSpecById(this.fanSpecs, id);
  }

  private geometry() {
    const rig: RigConfig = this.host.rig;
    // The models count too: a frame's thickness moves the stacks the board and the cooler sit under.
    const key = JSON.stringify([rig.towerSize, rig.case, rig.zones, rig.pumps, rig.fanSpecs]);
    if (key !== this.geoKey || !this.geo) {
      const dims = towerDims(rig);
      this.geo = { dims, frames: zoneFrames(dims), interior: null };
      this.geoKey = key;
    }
    return this.geo;
  }

  /** The case box in scene units, with its frame. */
  get dims(): TowerDims { return this.geometry().dims; }
  get zoneFrames(): Record<ZoneId, ZoneFrame> { return this.geometry().frames; }
  get interior(): InteriorLayout {
    const g = this.geometry();
    g.interior ??= interiorLayout(g.dims, this.host.rig);
    return g.interior;
  }
  get probeGeometry(): ProbeSceneGeometry { return probeSceneGeometry(this.dims, this.interior); }
}
