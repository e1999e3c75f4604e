// The rig's operations: what is edited in the case (zones, and the probes placed in it). Each edit
// is one undo step through the controller's editRig.

import type { HostContext } from '../core/host_context';
import type { JsonObject } from '../base/json';

export class RigOps {
  constructor(private readonly host: HostContext) {}

  /** The probes of the rig (the probe operations come with the cooling model). */
  get probes(): JsonObject[] { return this.host.rig.probes; }
  probe(id: string): JsonObject | null { return this.probes.find((p) => p.id === id) ?? null; }

  /** Turns a zone on or off; turning on a zone the rig does not hold yet adds it. */
  setZoneEnabled(zoneId: string, on: boolean): void {
    this.host.editRig((rig) => {
      const z = rig.zones.find((x) => x.id === zoneId);
      if (z) z.enabled = on;
      else if (on) rig.zones.push({ id: zoneId, enabled: true });
    });
  }
}
