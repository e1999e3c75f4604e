// The rig record as the core keeps it. The reader completes any value into a rig without failing;
// the cooling pages refine the members they own.

import { deepCopy, isObject, type JsonObject } from '../base/json';
import { objects, text } from '../base/rules';

export type RigConfig = JsonObject & {
  version: number;
  towerSize: string;
  zones: JsonObject[];
  loops: JsonObject[];
  pumps: JsonObject[];
  reservoirs: JsonObject[];
  fanSpecs: JsonObject[];
  probes: JsonObject[];
  case: JsonObject;
};

/** The fan models the interface starts from when a rig lists none. */
let builtinFanSpecs: JsonObject[] = [];

export function setBuiltinFanSpecs(list: JsonObject[]): void {
  builtinFanSpecs = deepCopy(list);
}

export function defaultCase(): JsonObject {
  return {};
}

export function defaultRig(): RigConfig {
  return {
    version: 1, towerSize: 'mid', loops: [], zones: [], pumps: [], reservoirs: [],
    fanSpecs: deepCopy(builtinFanSpecs), probes: [], case: defaultCase(),
  };
}

/** Any value to a complete rig: zones without a valid or with a repeated id dropped, members defaulted. */
export function readRigConfig(v: unknown): RigConfig {
  const o = isObject(v) ? deepCopy(v) : {};
  const seen = new Set<string>();
  const zones = objects(o.zones).filter((z) => {
    if (typeof z.id !== 'string' || z.id.length === 0 || seen.has(z.id)) return false;
    seen.add(z.id);
    return true;
  });
  const fanSpecs = objects(o.fanSpecs);
  return {
    ...o,
    version: typeof o.version === 'number' && Number.isFinite(o.version) ? o.version : 1,
    towerSize: text(o.towerSize, 'mid'),
    zones,
    loops: objects(o.loops),
    pumps: objects(o.pumps),
    reservoirs: objects(o.reservoirs),
    fanSpecs: fanSpecs.length > 0 ? fanSpecs : deepCopy(builtinFanSpecs),
    probes: objects(o.probes),
    case: isObject(o.case) ? o.case : defaultCase(),
  };
}
