// The rig as the interface holds it: one normalised form of whatever the program, a backup file or an
// undo step hands over, and the zone-level reading of it (sides, frames, packs, header loads). Every
// other part of the cooling interface relies on the invariants kept here: known zone ids, one slot per
// fan, whole frames of multi-rotor models, at most 8 fans a zone, a fan library that is never empty.

import { isFiniteNumber, isObject } from '../../base/json';
import { clamp, text, word } from '../../base/rules';
import { normalizeCase, type CaseSpec } from './case_records';
export type { CaseGlass, CaseGpu, CaseSpec } from './case_records';
import { FanDatabase, frameAwareModelIds } from './fan_database_records';
import {
  CASE_FAN_SIZES, GPU_FAN_DEPTH_MM, maxFansPerZone, defaultSpecIdFor, frameLengthOf, nearestOf, normalizeFanSpec,
  rotorsOf, fanSpecById, thicknessOf, type FanSpec, type FanTable,
} from './fan_records';
import { normalizeProbeList, type Probe } from '../../sensors/model/probe_model';

export type { FanSpec } from './fan_database_records';

export const zoneIds = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud', 'gpu1', 'gpu2'] as const;
export type ZoneId = (typeof zoneIds)[number];
export type Role = 'intake' | 'exhaust';
export type Side = 'push' | 'pull';

export const TOWER_SIZES = ['sff', 'mid', 'full'] as const;
export const RADIATOR_SIZES = [120, 240, 280, 360, 420] as const;
export const RADIATOR_DEPTHS = ['slim', 'standard', 'thick'] as const;
export const FIN_DENSITIES = ['sparse', 'medium', 'dense'] as const;
export const RADIATOR_CONFIGS = ['push', 'push-pull'] as const;
export const PORT_SIDES = ['top', 'bottom', 'front', 'back'] as const;

export type FanSlot = { index: number; specId: string; role: Role; channelId: string; cfmOverride: number | null }

export type Radiator = {
  size: number;
  depth: (typeof RADIATOR_DEPTHS)[number];
  fpi: (typeof FIN_DENSITIES)[number];
  config: (typeof RADIATOR_CONFIGS)[number];
  loopId: string;
  portSide: (typeof PORT_SIDES)[number];
}

export type ZoneContent = { type: 'air' | 'radiator'; radiator?: Radiator }

export type RigZone = {
  id: string;
  name: string;
  enabled: boolean;
  fanCount: number;
  fanSize: number;
  defaultSpecId: string;
  defaultChannelId: string;
  content?: ZoneContent;
  slots: FanSlot[];
  pullChannelId: string;
  pullSpecId: string;
}

export type RigLoop = { id: string; kind: 'aio' | 'custom' }
export type Pump = { id: string; loopId: string; kind: 'aio' | 'custom'; channelId: string; mountZone: string; heightRank: number }
export type Reservoir = { id: string; loopId: string; heightRank: number }

/** A probe as the rig stores it (the probe rules are sensors/probe_model.ts). */
export type RigProbe = {
  id: string;
  name: string;
  anchor: Probe['anchor'];
  pos: { x: number; y: number; z: number };
  auto: boolean;
  sensors: string[];
  show: { op: Probe['show']['op']; sensorId: string };
  visible: boolean;
};

export type RigConfig = {
  version: number;
  towerSize: string;
  loops: RigLoop[];
  zones: RigZone[];
  pumps: Pump[];
  reservoirs: Reservoir[];
  fanSpecs: FanSpec[];
  case: CaseSpec;
  probes: RigProbe[];
}

const str = (v: unknown): string => text(v, '');

// Zone vocabulary ------------------------------------------------------------------------------------

export const isZoneId = (id: unknown): id is ZoneId => typeof id === 'string' && (zoneIds as readonly string[]).includes(id);
export const isGpuZone = (id: string): boolean => id === 'gpu1' || id === 'gpu2';
export const zoneCategory = (id: string): 'gpu' | 'case' => (isGpuZone(id) ? 'gpu' : 'case');
export const defaultZoneRole = (id: string): Role => (id === 'top' || id === 'rear' || id === 'psu-shroud' ? 'exhaust' : 'intake');
/** Where a radiator's ports exit by default: away from the floor and the roof. */
export const defaultPortSide = (id: string): Radiator['portSide'] => (id === 'top' || id === 'bottom' || id === 'psu-shroud' ? 'front' : 'bottom');
export const zoneRank = (id: string): number => { const i = (zoneIds as readonly string[]).indexOf(id); return i < 0 ? 99 : i; };

export function zoneById(rig: Pick<RigConfig, 'zones'>, id: string): RigZone | null {
  return rig.zones.find((z) => z.id === id) ?? null;
}

/** Enabled zones with fans, in display order (a stable sort keeps stored order among equals). */
export function activeZones(rig: Pick<RigConfig, 'zones'>): RigZone[] {
  return rig.zones.filter((z) => z.enabled && z.fanCount > 0).sort((a, b) => zoneRank(a.id) - zoneRank(b.id));
}

export function zoneDisplayName(zone: Pick<RigZone, 'name'>, label: string): string {
  return zone.name.trim() || label;
}

/** The dominant role of a zone's slots: exhaust only when exhaust slots outnumber the others. */
export function zoneRole(zone: RigZone): Role {
  if (zone.slots.length === 0) return defaultZoneRole(zone.id);
  const ex = zone.slots.filter((s) => s.role === 'exhaust').length;
  return ex > zone.slots.length - ex ? 'exhaust' : 'intake';
}

export const radiatorOf = (zone: RigZone): Radiator | null => (zone.content?.type === 'radiator' ? zone.content.radiator ?? null : null);
export const isPushPull = (zone: RigZone): boolean => radiatorOf(zone)?.config === 'push-pull';
export const pullChannelOf = (zone: RigZone): string => zone.pullChannelId || zone.defaultChannelId || '';
export const pullSpecIdOf = (zone: RigZone): string => zone.pullSpecId || zone.defaultSpecId || '';
export const sideSpecId = (zone: RigZone, side: Side): string => (side === 'pull' ? pullSpecIdOf(zone) : zone.defaultSpecId || '');

/** A model of the rig's library by id; never fails (`generic-120` stands in for an unknown id). */
export function rigSpecById(rig: Pick<RigConfig, 'fanSpecs'>, id: string): Readonly<FanSpec> {
  return fanSpecById(rig.fanSpecs, id);
}

export const sideSpec = (rig: Pick<RigConfig, 'fanSpecs'>, zone: RigZone, side: Side): Readonly<FanSpec> => rigSpecById(rig, sideSpecId(zone, side));
export const sideRotors = (rig: Pick<RigConfig, 'fanSpecs'>, zone: RigZone, side: Side): number => (isGpuZone(zone.id) ? 1 : rotorsOf(sideSpec(rig, zone, side)));
export const sideDepth = (rig: Pick<RigConfig, 'fanSpecs'>, zone: RigZone, side: Side): number => (isGpuZone(zone.id) ? GPU_FAN_DEPTH_MM : thicknessOf(sideSpec(rig, zone, side)));

/** Radiator thickness by depth class, mm. */
export const radiatorDepthMm = (depth: string): number => (depth === 'slim' ? 20 : depth === 'thick' ? 45 : 27);

// Frames ----------------------------------------------------------------------------------------------

const perUnit = (rotors: number) => Math.max(1, Math.floor(rotors));
export const unitOf = (index: number, rotors: number): number => Math.floor(Math.max(0, index) / perUnit(rotors));
export const unitCount = (count: number, rotors: number): number => (count <= 0 ? 0 : Math.ceil(count / perUnit(rotors)));

/** The slot indexes of the frame holding `index`, never reaching `count`. */
export function unitSlots(count: number, index: number, rotors: number): number[] {
  const r = perUnit(rotors);
  const first = unitOf(index, r) * r;
  const out: number[] = [];
  for (let i = first; i < first + r && i < count; i++) out.push(i);
  return out;
}

/** A fan count in whole frames: 3-rotor frames allow at most 6 fans, 2-rotor frames 8. */
export function snapToFrames(count: number, rotors: number): number {
  if (!isFiniteNumber(count) || count <= 0) return 0;
  if (rotors <= 1) return clamp(Math.floor(count), 0, maxFansPerZone);
  const r = Math.floor(rotors);
  return clamp(Math.round(count / r), 1, Math.floor(maxFansPerZone / r)) * r;
}

export interface FanPack {
  spec: Readonly<FanSpec>;
  rotors: number;
  units: number;
  sizeMm: number;
  unitLenMm: number;
  depthMm: number;
  reverse: boolean;
  currentA: number;
}

export function sidePack(rig: Pick<RigConfig, 'fanSpecs'>, zone: RigZone, side: Side): FanPack {
  const spec = sideSpec(rig, zone, side);
  const gpu = isGpuZone(zone.id);
  const rotors = gpu ? 1 : rotorsOf(spec);
  return {
    spec, rotors, units: unitCount(zone.fanCount, rotors), sizeMm: zone.fanSize,
    unitLenMm: rotors > 1 ? frameLengthOf(spec) : zone.fanSize,
    depthMm: gpu ? GPU_FAN_DEPTH_MM : thicknessOf(spec),
    reverse: !gpu && spec.reverse === true,
    currentA: isFiniteNumber(spec.currentA) && spec.currentA > 0 ? spec.currentA : 0,
  };
}

/** The key of one rotor everywhere: simulation maps, 3D instances, selection. */
export const fanKey = (zoneId: string, slotIndex: number, side: Side = 'push'): string => `${zoneId}#${slotIndex}${side === 'pull' ? ':pull' : ''}`;

// Zones: slots and frames ----------------------------------------------------------------------------------

export function newSlot(index: number, specId: string, channelId: string, role: Role): FanSlot {
  return { index, specId, role, channelId, cfmOverride: null };
}

/** One slot per fan, existing slots kept by index; with several rotors a frame's slots follow its first. */
export function normalizeSlots(zone: RigZone, rotors = 1): void {
  const role = defaultZoneRole(zone.id);
  const count = Math.min(zone.fanCount, maxFansPerZone);
  const slots: FanSlot[] = [];
  for (let i = 0; i < count; i++) {
    const old = zone.slots.find((s) => s.index === i);
    slots.push(old ? { ...old, index: i } : newSlot(i, zone.defaultSpecId, zone.defaultChannelId, role));
  }
  const r = Math.floor(rotors);
  if (r > 1) {
    for (const s of slots) {
      const head = slots[s.index - (s.index % r)]!;
      s.specId = head.specId;
      s.role = head.role;
      s.channelId = head.channelId;
      s.cfmOverride = head.cfmOverride;
    }
  }
  zone.slots = slots;
}

/** Whole frames of the push model; a pull model that does not divide the count is dropped. */
export function snapZoneToFrames(rig: Pick<RigConfig, 'fanSpecs'>, zone: RigZone): boolean {
  if (isGpuZone(zone.id)) return false;
  const before = JSON.stringify([zone.fanCount, zone.pullSpecId, zone.slots]);
  const r = sideRotors(rig, zone, 'push');
  if (r > 1 && zone.fanCount % r !== 0) zone.fanCount = snapToFrames(zone.fanCount, r);
  if (zone.pullSpecId) {
    const p = sideRotors(rig, zone, 'pull');
    if (p > 1 && zone.fanCount % p !== 0) zone.pullSpecId = '';
  }
  normalizeSlots(zone, r);
  return JSON.stringify([zone.fanCount, zone.pullSpecId, zone.slots]) !== before;
}

export function defaultRadiator(loopId: string, zoneId = ''): Radiator {
  return { size: 240, depth: 'standard', fpi: 'medium', config: 'push', loopId, portSide: defaultPortSide(zoneId) };
}

export function newZone(rig: Pick<RigConfig, 'fanSpecs'>, id: string, count: number, size: number, headerId = ''): RigZone {
  const zone: RigZone = {
    id, name: '', enabled: true, fanCount: clamp(Math.floor(isFiniteNumber(count) ? count : 0), 0, maxFansPerZone), fanSize: size,
    defaultSpecId: defaultSpecIdFor(rig.fanSpecs, size, zoneCategory(id)), defaultChannelId: headerId,
    content: { type: 'air' }, slots: [], pullChannelId: '', pullSpecId: '',
  };
  normalizeSlots(zone);
  return zone;
}

// Reading a stored rig ------------------------------------------------------------------------------------

function readRadiator(v: unknown, zoneId: string): Radiator {
  if (!isObject(v)) return defaultRadiator('', zoneId);
  return {
    size: isFiniteNumber(v.size) ? nearestOf(v.size, RADIATOR_SIZES) : 240,
    depth: word(v.depth, RADIATOR_DEPTHS, 'standard'),
    fpi: word(v.fpi, FIN_DENSITIES, 'medium'),
    config: word(v.config, RADIATOR_CONFIGS, 'push'),
    loopId: str(v.loopId),
    portSide: word(v.portSide, PORT_SIDES, defaultPortSide(zoneId)),
  };
}

function readZone(v: Record<string, unknown>, id: ZoneId, specs: readonly FanSpec[]): RigZone {
  const gpu = isGpuZone(id);
  const fanSize = gpu ? (isFiniteNumber(v.fanSize) ? clamp(Math.round(v.fanSize), 40, 160) : 92)
    : isFiniteNumber(v.fanSize) ? nearestOf(v.fanSize, CASE_FAN_SIZES) : 120;
  const defaultSpecId = typeof v.defaultSpecId === 'string' && v.defaultSpecId ? v.defaultSpecId : defaultSpecIdFor(specs, fanSize, zoneCategory(id));
  const defaultChannelId = str(v.defaultChannelId);
  const role = defaultZoneRole(id);
  const zone: RigZone = {
    id, name: str(v.name), enabled: v.enabled !== false,
    // A zone never holds more than 8 fans; bounding the stored count here keeps a damaged file
    // (a count of a billion) from driving the slot loops below.
    fanCount: isFiniteNumber(v.fanCount) ? clamp(Math.floor(v.fanCount), 0, maxFansPerZone) : 0,
    fanSize, defaultSpecId, defaultChannelId, slots: [],
    pullChannelId: str(v.pullChannelId), pullSpecId: str(v.pullSpecId),
  };
  if (isObject(v.content)) {
    zone.content = v.content.type === 'radiator' ? { type: 'radiator', radiator: readRadiator(v.content.radiator, id) } : { type: 'air' };
  }
  const stored = Array.isArray(v.slots) ? v.slots : [];
  zone.slots = stored.map((s, p): FanSlot => (!isObject(s) ? newSlot(p, defaultSpecId, defaultChannelId, role) : {
    index: isFiniteNumber(s.index) ? s.index : p,
    specId: typeof s.specId === 'string' && s.specId ? s.specId : defaultSpecId,
    role: word(s.role, ['intake', 'exhaust'] as const, role),
    channelId: typeof s.channelId === 'string' ? s.channelId : defaultChannelId,
    cfmOverride: isFiniteNumber(s.cfmOverride) ? s.cfmOverride : null,
  }));
  normalizeSlots(zone, 1);
  return zone;
}

const entries = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const nonEmpty = (v: unknown, d: string): string => (typeof v === 'string' && v.length > 0 ? v : d);

/** Any value to the one normalised rig. Never fails; dropped entries leave no trace. */
export function normalizeRig(value: unknown, builtin: FanTable = FanDatabase): RigConfig {
  const o = isObject(value) ? value : {};
  const storedSpecs = entries(o.fanSpecs);
  let fanSpecs: FanSpec[];
  if (storedSpecs.length > 0) {
    fanSpecs = storedSpecs.map((s) => normalizeFanSpec(s, builtin)).filter((s): s is FanSpec => s !== null);
    if (!fanSpecs.some((s) => frameAwareModelIds.includes(s.id))) {
      for (const id of frameAwareModelIds) {
        const row = builtin.find((s) => s.id === id);
        if (row) fanSpecs.push({ ...row });
      }
    }
  } else {
    fanSpecs = builtin.map((s) => ({ ...s }));
  }
  // Zone defaults come from the rig's own library, so the result depends on the input alone.
  const seen = new Set<string>();
  const zones: RigZone[] = [];
  for (const z of entries(o.zones)) {
    if (!isObject(z) || !isZoneId(z.id) || seen.has(z.id)) continue;
    seen.add(z.id);
    zones.push(readZone(z, z.id, fanSpecs));
  }
  const kind = (v: unknown): 'aio' | 'custom' => (v === 'custom' ? 'custom' : 'aio');
  const rank = (v: unknown): number => (isFiniteNumber(v) ? Math.floor(v) : 0);
  const loops: RigLoop[] = [];
  entries(o.loops).forEach((l, i) => { if (isObject(l)) loops.push({ id: nonEmpty(l.id, `loop-${i}`), kind: kind(l.kind) }); });
  const pumps: Pump[] = [];
  entries(o.pumps).forEach((p, i) => {
    if (isObject(p)) pumps.push({ id: nonEmpty(p.id, `pump-${i}`), loopId: str(p.loopId), kind: kind(p.kind), channelId: str(p.channelId), mountZone: typeof p.mountZone === 'string' ? p.mountZone : 'cpu-block', heightRank: rank(p.heightRank) });
  });
  const reservoirs: Reservoir[] = [];
  entries(o.reservoirs).forEach((r, i) => { if (isObject(r)) reservoirs.push({ id: nonEmpty(r.id, `res-${i}`), loopId: str(r.loopId), heightRank: rank(r.heightRank) }); });
  const rig: RigConfig = {
    version: isFiniteNumber(o.version) ? o.version : 1,
    towerSize: word(o.towerSize, TOWER_SIZES, 'mid'),
    loops, zones, pumps, reservoirs, fanSpecs,
    case: normalizeCase(o.case),
    // The record's own field order, whichever path (stored or default) a probe took.
    probes: normalizeProbeList(o.probes).map((p) => ({ id: p.id, name: p.name, anchor: p.anchor, pos: p.pos, auto: p.auto, sensors: p.sensors, show: p.show, visible: p.visible })),
  };
  for (const z of rig.zones) snapZoneToFrames(rig, z);
  return rig;
}

/** The rig's JSON without its probes: the 3D scene is rebuilt only when this changes. */
export function rigSceneKey(rig: RigConfig): string {
  const { probes: _probes, ...rest } = rig;
  return JSON.stringify(rest);
}

// Header loads --------------------------------------------------------------------------------------------

export interface HeaderLoad { amps: number; frames: number; unknown: number; zones: string[] }

/** The current each header carries: a zone's whole ring counts on its default (or pull) header. */
export function headerLoads(rig: RigConfig): Map<string, HeaderLoad> {
  const out = new Map<string, HeaderLoad>();
  const add = (header: string, zoneId: string, units: number, amps: number) => {
    if (!header || units <= 0) return;
    let h = out.get(header);
    if (!h) out.set(header, (h = { amps: 0, frames: 0, unknown: 0, zones: [] }));
    h.frames += units;
    if (amps > 0) h.amps += units * amps;
    else h.unknown += units;
    if (!h.zones.includes(zoneId)) h.zones.push(zoneId);
  };
  for (const z of rig.zones) {
    if (!z.enabled || z.fanCount <= 0 || isGpuZone(z.id)) continue;
    const push = sidePack(rig, z, 'push');
    add(z.defaultChannelId, z.id, push.units, push.currentA);
    if (isPushPull(z)) {
      const pull = sidePack(rig, z, 'pull');
      add(pullChannelOf(z), z.id, pull.units, pull.currentA);
    }
  }
  return out;
}

// Older names still used by the stores --------------------------------------------------------------------

export const readRigConfig = (v: unknown): RigConfig => normalizeRig(v);
export const defaultRig = (): RigConfig => normalizeRig({});

// The names the 3D view uses for the same values.
export const fanZones = activeZones;
export const sideFan = sidePack;
