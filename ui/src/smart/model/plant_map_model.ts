// First stage of the local smart planner: the plant map (which fans are steered together as
// groups, the headers that drive them with their floors and caps, the liquid loop and the rig
// fingerprint) and, per group, flow, noise and speed tables over 101 duty points and three case
// pressures. The engine runs the same steps; the fingerprint must come out byte for byte the same
// there, since a learned model is only used on the rig it was learned on. Pure: no DOM, no clock.

import { deepCopy, isObject, type JsonObject } from '../../base/json';
import { sha256Hex } from '../../base/sha256';
import { normalizeSentinelConfig } from '../../control/model/sentinel_records';
import {
  grilleResistance, leakCoefficient, PA_PER_MMH2O, radiatorResistance, rpmOnCurve, sectionOperatingPoint, SPEED_RATIO_CAP, type FanTerm, type FlowPath,
} from '../../rig/model/airflow_model';
import { normalizeSmartSettings, smartSettingsTooNew, type SmartSettings } from './smart_records';

// Records -----------------------------------------------------------------------------------------

export interface PlanSpec {
  id: string; maxRpm: number; minRpm: number; maxCfm: number; maxStaticPressure: number; maxNoiseDba: number;
  currentA: number | null; rotors: number | null;
}
export interface Rotor { side: 'push' | 'pull'; header: string; specId: string; qf: number }
export interface PlanSection {
  zoneId: string; slotIndex: number; intake: boolean; readOnly: boolean;
  radiator: { fpi: string; depth: string; size: number; config: string; loopId: string } | null;
  rotors: Rotor[]; fanSizeMm: number;
}
export interface Ring {
  zoneId: string; side: 'push' | 'pull'; header: string; specId: string; rotors: number; intakeRotors: number;
  intake: boolean; radiator: boolean; weight: number; dObs: number;
}
export type FixedWhy = 'excluded' | 'notOwned' | 'noControl';
export interface PlantGroup {
  id: string; kind: 'radiator' | 'air' | 'gpu'; zones: string[]; role: 'intake' | 'exhaust' | 'mixed'; headers: string[];
  sections: PlanSection[]; rings: Ring[]; feedsGpu: boolean; loopId: string; fixed: boolean; fixedWhy: FixedWhy | null;
  duo: 'split' | 'single' | null; floorPct: number; capPct: number; capBy: 'header' | 'maxPct' | 'duo' | null;
}
export interface HeaderInfo {
  id: string; owned: boolean; calibrated: boolean; minRun: number; floorPct: number; capPct: number;
  capBy: 'header' | 'maxPct' | null; currentA: number; ratingA: number; tachSpecId: string; curveRpm: number[];
  /** The monotone calibration curve (duty %, rpm), or null. */
  curve: CurvePoint[] | null;
}
export interface CurvePoint { dutyPct: number; rpm: number }
export interface PlantMap {
  groups: PlantGroup[];
  headers: Record<string, HeaderInfo>;
  pumps: string[];
  loopGroups: string[];
  noLoop: boolean;
  cLeak: number;
  fingerprint: string;
  specs: Record<string, PlanSpec>;
  cpuLoopId: string;
}

export const GENERIC_CASE: PlanSpec = { id: 'generic:case', maxRpm: 1500, minRpm: 400, maxCfm: 50, maxStaticPressure: 1.5, maxNoiseDba: 28, currentA: null, rotors: null };
export const GENERIC_GPU: PlanSpec = { id: 'generic:gpu', maxRpm: 3000, minRpm: 0, maxCfm: 38, maxStaticPressure: 2.2, maxNoiseDba: 34, currentA: null, rotors: null };

/** The duty floor of each character, %. */
export const CHARACTER_FLOOR: Readonly<Record<string, number>> = Object.freeze({ silent: 0, balanced: 25, cool: 35, max: 50 });

export const DUTY_POINTS = 101;
export const PRESSURE_OFFSETS = [-4, 0, 4] as const;
const DEFAULT_MIN_START = 20;
const GPU_MIN_DUTY = 30;
const OVER_CURRENT_CAP = 85;
const DUO_BISECTION = 40;
const DUO_REFINE = 3;
const DUO_MARGIN = 1.1;
const STALL_SHARE = 0.35;
const NOISE_FLOOR_DB = 16;
const EPS = 0.000001;

const ZONE_ORDER = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud', 'gpu1', 'gpu2'];
const isGpuZone = (id: string) => id === 'gpu1' || id === 'gpu2';
/** The roles whose Sentinel sensor ids enter the fingerprint, in order. */
export const FINGERPRINT_ROLES = ['coolant', 'gpuHotspot', 'gpuMemory', 'gpuCore', 'vrm', 'tctl', 'case', 'cpuPower', 'gpuPower'] as const;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const objOf = (v: unknown): JsonObject => (isObject(v) ? v : {});
const arr = (v: unknown): JsonObject[] => (Array.isArray(v) ? v.filter(isObject) : []);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function readSpec(v: JsonObject): PlanSpec {
  const n = (x: unknown) => (finite(x) ? x : 0);
  return {
    id: str(v.id), maxRpm: n(v.maxRpm), minRpm: n(v.minRpm), maxCfm: n(v.maxCfm), maxStaticPressure: n(v.maxStaticPressure),
    maxNoiseDba: n(v.maxNoiseDba), currentA: finite(v.currentA) ? v.currentA : null, rotors: finite(v.rotors) ? v.rotors : null,
  };
}

/** The smart settings a planner reads from a configuration (the defaults when they are too new). */
export function plannerSettings(cfg: JsonObject): SmartSettings {
  return smartSettingsTooNew(cfg.smart) ? normalizeSmartSettings(undefined) : normalizeSmartSettings(cfg.smart);
}

/** The channels of a configuration (an array, or a map by id). */
export function configChannels(cfg: JsonObject): JsonObject[] {
  return Array.isArray(cfg.channels) ? arr(cfg.channels) : Object.values(objOf(cfg.channels)).filter(isObject);
}

/** The headers a planner may steer: every channel that is not disabled. */
export function ownedHeaders(cfg: JsonObject): string[] {
  return configChannels(cfg).filter((c) => c.enabled !== false && typeof c.channelId === 'string').map((c) => c.channelId as string);
}

/** A calibration's valid points, sorted by duty, with each speed raised to the running maximum; null below two points. */
export function monotoneCurve(cal: unknown): CurvePoint[] | null {
  const raw = Array.isArray(objOf(cal).rpmCurve) ? (objOf(cal).rpmCurve as unknown[]) : [];
  const pts = raw.filter(isObject).filter((p) => finite(p.dutyPct) && finite(p.rpm)).map((p) => ({ dutyPct: p.dutyPct as number, rpm: p.rpm as number }));
  if (pts.length < 2) return null;
  pts.sort((a, b) => a.dutyPct - b.dutyPct);
  let top = -Infinity;
  return pts.map((p) => { top = Math.max(top, p.rpm); return { dutyPct: p.dutyPct, rpm: top }; });
}

// Speed conversions -------------------------------------------------------------------------------

export function specOf(map: PlantMap, id: string): PlanSpec {
  return map.specs[id] ?? GENERIC_CASE;
}

/** The speed a header gives a fan of model `specId` at a duty: through its calibration curve, else the fan model's rated RPM range. */
export function rpmAtDuty(map: PlantMap, header: string, dutyPct: number, specId: string): number {
  const d = Math.min(100, Math.max(0, finite(dutyPct) ? dutyPct : 0));
  const spec = specOf(map, specId);
  const h = map.headers[header];
  if (h?.curve) {
    const tach = specOf(map, h.tachSpecId).maxRpm;
    return Math.max(0, (rpmOnCurve(h.curve, d) * spec.maxRpm) / (tach === 0 ? 1 : tach));
  }
  return Math.max(0, spec.minRpm + (d / 100) * (spec.maxRpm - spec.minRpm));
}

/** The duty at which a header gives a fan of `specId` a speed: the inverse of `rpmAtDuty`, within 0..100. */
export function dutyAtRpm(map: PlantMap, header: string, rpm: number, specId: string): number {
  const spec = specOf(map, specId);
  const h = map.headers[header];
  let d: number;
  if (h?.curve) {
    const tach = specOf(map, h.tachSpecId).maxRpm;
    const r = (rpm * tach) / (spec.maxRpm === 0 ? 1 : spec.maxRpm);
    const c = h.curve;
    d = c[c.length - 1]!.dutyPct;
    if (r <= c[0]!.rpm) d = c[0]!.dutyPct;
    else {
      for (let i = 1; i < c.length; i++) {
        const a = c[i - 1]!;
        const b = c[i]!;
        if (r <= b.rpm) {
          d = b.rpm - a.rpm > 0.000000001 ? a.dutyPct + ((r - a.rpm) / (b.rpm - a.rpm)) * (b.dutyPct - a.dutyPct) : a.dutyPct;
          break;
        }
      }
    }
  } else {
    const span = spec.maxRpm - spec.minRpm;
    d = span === 0 ? 0 : ((rpm - spec.minRpm) / span) * 100;
  }
  return Math.min(100, Math.max(0, finite(d) ? d : 0));
}

// Plant map ---------------------------------------------------------------------------------------

function listenWeight(zoneId: string, glass: { window: boolean; front: boolean }): number {
  switch (zoneId) {
    case 'front': return glass.front ? 0.7 : 1;
    case 'top': return 1;
    case 'bottom': return 0.8;
    case 'side-front': case 'side-rear': return glass.window ? 0.7 : 1;
    case 'rear': return 0.6;
    case 'psu-shroud': return 0.8;
    case 'gpu1': case 'gpu2': return 0.8;
    default: return 1;
  }
}

interface DuoPair { zoneId: string; push: string; pull: string }

/** The planner's view of a rig: groups, headers, pumps, loop and fingerprint. */
export function buildPlantMap(cfg: JsonObject, owned: readonly string[]): PlantMap {
  const s = plannerSettings(cfg);
  const rig = objOf(cfg.rig);
  const channels = configChannels(cfg);
  const channelOf = (id: string) => channels.find((c) => c.channelId === id && c.enabled !== false) ?? null;
  const pumpHeaders = new Set<string>();
  for (const c of channels) if (c.kind === 'pump' && typeof c.channelId === 'string') pumpHeaders.add(c.channelId);
  for (const p of arr(rig.pumps)) if (str(p.channelId)) pumpHeaders.add(str(p.channelId));
  const caseRec = objOf(rig.case);
  const g0 = objOf(caseRec.glass);
  const glass = {
    window: typeof g0.window === 'boolean' ? g0.window : true, tray: typeof g0.tray === 'boolean' ? g0.tray : false,
    front: typeof g0.front === 'boolean' ? g0.front : true, top: typeof g0.top === 'boolean' ? g0.top : true,
  };

  const rigSpecs = new Map<string, PlanSpec>();
  for (const f of arr(rig.fanSpecs)) if (str(f.id)) rigSpecs.set(str(f.id), readSpec(f));
  const specs: Record<string, PlanSpec> = {};
  const useSpec = (id: string, zoneId: string): PlanSpec => {
    const spec = rigSpecs.get(id) ?? (isGpuZone(zoneId) ? GENERIC_GPU : GENERIC_CASE);
    specs[spec.id] = spec;
    return spec;
  };

  const zones = arr(rig.zones)
    .map((z, i) => ({ z, i, rank: ZONE_ORDER.includes(str(z.id)) ? ZONE_ORDER.indexOf(str(z.id)) : ZONE_ORDER.length }))
    .filter(({ z }) => z.enabled !== false && finite(z.fanCount) && z.fanCount > 0)
    .sort((a, b) => a.rank - b.rank || a.i - b.i).map(({ z }) => z);

  const sections: PlanSection[] = [];
  const rings: Ring[] = [];
  const headerOrder: string[] = [];
  const duoPairs: DuoPair[] = [];
  const noteHeader = (h: string) => { if (h && !headerOrder.includes(h)) headerOrder.push(h); };
  for (const z of zones) {
    const zoneId = str(z.id);
    const content = objOf(z.content);
    const rad = content.type === 'radiator' && isObject(content.radiator) ? content.radiator : null;
    const radiator = rad ? { fpi: str(rad.fpi), depth: str(rad.depth), size: finite(rad.size) ? rad.size : 0, config: str(rad.config), loopId: str(rad.loopId) } : null;
    const pushPull = radiator?.config === 'push-pull';
    const pullHeader = str(z.pullChannelId) || str(z.defaultChannelId);
    const pullSpecId = str(z.pullSpecId) || str(z.defaultSpecId);
    if (pushPull) duoPairs.push({ zoneId, push: str(z.defaultChannelId), pull: pullHeader });
    const fanSizeMm = finite(z.fanSize) ? z.fanSize : 120;
    for (const slot of arr(z.slots)) {
      const header = str(slot.channelId) || str(z.defaultChannelId);
      const spec = useSpec(str(slot.specId) || str(z.defaultSpecId), zoneId);
      const rotors: Rotor[] = [{ side: 'push', header, specId: spec.id, qf: finite(slot.cfmOverride) ? slot.cfmOverride : spec.maxCfm }];
      if (pushPull) {
        const ps = useSpec(pullSpecId, zoneId);
        rotors.push({ side: 'pull', header: pullHeader, specId: ps.id, qf: ps.maxCfm });
      }
      const sec: PlanSection = {
        zoneId, slotIndex: finite(slot.index) ? slot.index : sections.length, intake: slot.role === 'intake', readOnly: isGpuZone(zoneId),
        radiator, rotors, fanSizeMm,
      };
      sections.push(sec);
      for (const r of rotors) {
        noteHeader(r.header);
        if (!r.header) continue;
        let ring = rings.find((x) => x.zoneId === zoneId && x.side === r.side && x.header === r.header);
        if (!ring) {
          ring = { zoneId, side: r.side, header: r.header, specId: r.specId, rotors: 0, intakeRotors: 0, intake: false, radiator: radiator !== null, weight: 1, dObs: 0 };
          rings.push(ring);
        }
        ring.rotors++;
        if (sec.intake) ring.intakeRotors++;
      }
    }
  }
  for (const ring of rings) {
    ring.intake = ring.intakeRotors * 2 >= ring.rotors;
    ring.dObs = isGpuZone(ring.zoneId) ? 0 : ring.radiator ? 3 : ring.intake ? 2 : 1;
    const lw = s.actuators[ring.header]?.listenWeight;
    ring.weight = lw !== null && lw !== undefined ? lw : listenWeight(ring.zoneId, glass);
  }

  // Group of each header.
  const groupOf = new Map<string, string>();
  const pumps: string[] = [];
  for (const h of headerOrder) {
    if (pumpHeaders.has(h)) { pumps.push(h); continue; }
    const onSecs = sections.filter((sec) => sec.rotors.some((r) => r.header === h));
    if (onSecs.some((sec) => sec.readOnly) || h.includes('/gpu-')) groupOf.set(h, 'gpu');
    else {
      const radSec = onSecs.find((sec) => sec.radiator !== null);
      groupOf.set(h, radSec ? `rad:${radSec.zoneId}` : `air:${h}`);
    }
  }
  for (const h of pumpHeaders) if (!pumps.includes(h)) pumps.push(h);

  // Headers.
  const character = s.character;
  const headers: Record<string, HeaderInfo> = {};
  const ratingOf = (h: string): number => {
    const per = objOf(caseRec.headerMaxA)[h];
    if (finite(per)) return per;
    return typeof caseRec.fanHeaderMaxA === 'number' ? caseRec.fanHeaderMaxA : 1;
  };
  for (const h of headerOrder) {
    if (pumpHeaders.has(h)) continue;
    const isGpu = groupOf.get(h) === 'gpu';
    const ch = channelOf(h);
    const cal = ch ? objOf(ch.calibration) : objOf(objOf(cfg.calibrations)[h]);
    const curve = monotoneCurve(cal);
    const out = objOf(ch?.output);
    let minRun = Math.max(ch ? (finite(out.minStartPct) ? out.minStartPct : DEFAULT_MIN_START) : DEFAULT_MIN_START, finite(cal.startDuty) ? cal.startDuty : 0);
    if (isGpu) minRun = Math.max(minRun, finite(cal.minDuty) ? cal.minDuty : 0, GPU_MIN_DUTY);
    const floor = Math.max(minRun, CHARACTER_FLOOR[character] ?? 25);
    const hRings = rings.filter((r) => r.header === h);
    let current = 0;
    if (!isGpu) {
      for (const r of hRings) {
        const spec = rigSpecs.get(r.specId);
        const per = spec?.rotors !== null && spec?.rotors !== undefined ? Math.min(3, Math.max(1, Math.round(spec.rotors))) : 1;
        current += (r.rotors / per) * (spec?.currentA ?? 0);
      }
    }
    const rating = ratingOf(h);
    const conf = s.headerConfirmations[h];
    const covered = conf !== undefined && conf.maxCurrentA + EPS >= current;
    const headerCap = current > rating + EPS && !covered ? OVER_CURRENT_CAP : 100;
    const userCap = Math.min(finite(out.maxPct) ? out.maxPct : 100, s.actuators[h]?.maxPct ?? 100);
    const capPct = Math.min(userCap, headerCap);
    headers[h] = {
      id: h, owned: owned.includes(h), calibrated: curve !== null, minRun, floorPct: Math.min(floor, capPct), capPct,
      capBy: capPct >= 100 ? null : headerCap <= userCap ? 'header' : 'maxPct',
      currentA: current, ratingA: rating, tachSpecId: hRings[0]?.specId ?? GENERIC_CASE.id, curveRpm: curve ? curve.map((p) => p.rpm) : [], curve,
    };
  }
  specs[GENERIC_CASE.id] ??= GENERIC_CASE;

  // Groups.
  const groups: PlantGroup[] = [];
  const groupById = new Map<string, PlantGroup>();
  const ensureGroup = (id: string): PlantGroup => {
    let g = groupById.get(id);
    if (!g) {
      g = {
        id, kind: id === 'gpu' ? 'gpu' : id.startsWith('rad:') ? 'radiator' : 'air', zones: [], role: 'mixed', headers: [], sections: [], rings: [],
        feedsGpu: false, loopId: '', fixed: false, fixedWhy: null, duo: null, floorPct: 0, capPct: 100, capBy: null,
      };
      groupById.set(id, g);
    }
    return g;
  };
  for (const h of headerOrder) { const gid = groupOf.get(h); if (gid) ensureGroup(gid).headers.push(h); }
  for (const sec of sections) {
    const hs = sec.rotors.map((r) => r.header).filter((h) => groupOf.has(h));
    const gid = hs.map((h) => groupOf.get(h)!).find((id) => id.startsWith('rad:')) ?? (hs.length > 0 ? groupOf.get(hs[0]!)! : null);
    if (!gid) continue;
    const g = ensureGroup(gid);
    g.sections.push(sec);
    if (!g.zones.includes(sec.zoneId)) g.zones.push(sec.zoneId);
  }
  for (const g of groupById.values()) {
    g.rings = rings.filter((r) => groupOf.get(r.header) === g.id);
    const intakes = g.sections.filter((sec) => sec.intake).length;
    const others = g.sections.length - intakes;
    g.role = g.kind === 'gpu' || intakes > others ? 'intake' : others > intakes ? 'exhaust' : 'mixed';
    g.feedsGpu = g.sections.some((sec) => sec.intake && sec.zoneId === 'bottom');
    if (g.kind === 'radiator') {
      const zoneId = g.id.slice(4);
      g.loopId = sections.find((sec) => sec.zoneId === zoneId && sec.radiator)?.radiator?.loopId ?? '';
      const pair = duoPairs.find((p) => p.zoneId === zoneId);
      g.duo = pair ? (pair.push && pair.pull && pair.push !== pair.pull ? 'split' : 'single') : null;
    }
    if (g.headers.some((h) => s.actuators[h]?.excluded)) { g.fixed = true; g.fixedWhy = 'excluded'; }
    else if (g.headers.some((h) => !owned.includes(h))) { g.fixed = true; g.fixedWhy = 'notOwned'; }
  }
  const rank = (zoneId: string) => (ZONE_ORDER.includes(zoneId) ? ZONE_ORDER.indexOf(zoneId) : ZONE_ORDER.length);
  const radGroups = [...groupById.values()].filter((g) => g.kind === 'radiator');
  const zoneIndex = (zoneId: string) => zones.findIndex((z) => z.id === zoneId);
  radGroups.sort((a, b) => rank(a.id.slice(4)) - rank(b.id.slice(4)) || zoneIndex(a.id.slice(4)) - zoneIndex(b.id.slice(4)));
  groups.push(...radGroups);
  for (const h of headerOrder) { const g = groupById.get(`air:${h}`); if (g && !groups.includes(g)) groups.push(g); }
  const gpu = groupById.get('gpu');
  if (gpu) groups.push(gpu);

  // Loop.
  const firstPumpLoop = str(arr(rig.pumps)[0]?.loopId);
  const cpuLoopId = firstPumpLoop || str(arr(rig.loops)[0]?.id) || (radGroups[0]?.loopId ?? '');
  const loopGroups = cpuLoopId ? radGroups.filter((g) => g.loopId === cpuLoopId).map((g) => g.id) : [];

  // Fingerprint, before the no-control test below so that a lost calibration does not change it.
  const sentinel = normalizeSentinelConfig(cfg.sentinel);
  const fpText = JSON.stringify([
    groups.map((g) => [g.id, g.kind, g.headers, g.zones, g.fixedWhy === 'notOwned', g.duo]),
    FINGERPRINT_ROLES.map((r) => sentinel.sensors[r] ?? ''),
  ]);
  const glassPanels = [glass.window, glass.tray, glass.front, glass.top].filter(Boolean).length;
  const map: PlantMap = {
    groups, headers, pumps, loopGroups, noLoop: loopGroups.length === 0, cLeak: leakCoefficient(glassPanels),
    fingerprint: sha256Hex(fpText), specs, cpuLoopId,
  };

  if (gpu && !gpu.fixed && gpu.headers.some((h) => !usableGpuCurve(headers[h]!))) { gpu.fixed = true; gpu.fixedWhy = 'noControl'; }

  for (const g of groups) {
    if (g.duo === 'split') {
      const a = duoAnalysis(map, g);
      g.floorPct = 0;
      g.capPct = 100;
      g.capBy = a && a.capped ? 'duo' : a ? map.headers[a.strong.header]?.capBy ?? null : null;
      continue;
    }
    const hs = g.headers.map((h) => map.headers[h]!).filter(Boolean);
    if (hs.length === 0) continue;
    const floor = Math.max(...hs.map((h) => h.floorPct));
    const cap = Math.min(...hs.map((h) => h.capPct));
    g.floorPct = Math.min(floor, cap);
    g.capPct = cap;
    g.capBy = cap < 100 ? hs.find((h) => h.capPct === cap)!.capBy : null;
  }
  return map;
}

/** The current a user confirms for an over-drawn header: its estimate rounded up to 0.1 A, within 0.5..5 A. */
export const confirmationOffer = (currentA: number): number => Math.min(5, Math.max(0.5, Math.ceil(currentA * 10 - 0.000000001) / 10));

/** A graphics-card header follows its duty when its curve spans enough speed above 300 rpm. */
function usableGpuCurve(h: HeaderInfo): boolean {
  if (!h.calibrated || !h.curve || h.curve.length < 3) return false;
  const first = h.curve.find((p) => p.rpm >= 300);
  if (!first) return false;
  const last = h.curve[h.curve.length - 1]!.rpm;
  return last >= 1.3 * first.rpm && last - first.rpm >= 300;
}

// Push-pull coordination --------------------------------------------------------------------------

export interface DuoSide { side: 'push' | 'pull'; header: string; specId: string; qf: number; rLo: number; rHi: number }
export interface DuoAnalysis {
  section: PlanSection; strong: DuoSide; weak: DuoSide; rCap: number; capped: boolean; lifted: boolean;
  flow: (rS: number, rW: number) => number;
}

/** How far the strong ring of a split push-pull radiator may turn before it pushes more than the weak ring can take. */
export function duoAnalysis(map: PlantMap, g: PlantGroup, kappaPull = 0, measured = false): DuoAnalysis | null {
  if (g.duo !== 'split') return null;
  const own = g.id.slice(4);
  const section = g.sections.find((sec) => sec.zoneId === own && sec.rotors.length === 2) ?? g.sections.find((sec) => sec.rotors.length === 2);
  if (!section) return null;
  const [push, pull] = section.rotors as [Rotor, Rotor];
  const pStrong = specOf(map, pull.specId).maxStaticPressure > specOf(map, push.specId).maxStaticPressure;
  const side = (r: Rotor): DuoSide => {
    const h = map.headers[r.header];
    const max = specOf(map, r.specId).maxRpm;
    const frac = (d: number) => (max > 0 ? rpmAtDuty(map, r.header, d, r.specId) / max : 0);
    return { side: r.side, header: r.header, specId: r.specId, qf: r.qf, rLo: frac(h?.floorPct ?? 0), rHi: frac(h?.capPct ?? 100) };
  };
  const strong = side(pStrong ? pull : push);
  const weak = side(pStrong ? push : pull);
  const paths: FlowPath[] = [];
  if (section.radiator) paths.push(radiatorResistance(section.radiator.fpi, section.radiator.depth, section.fanSizeMm));
  paths.push(grilleResistance(section.intake, section.fanSizeMm));
  const term = (d: DuoSide, r: number): FanTerm => ({ p0: specOf(map, d.specId).maxStaticPressure, qf: d.qf, r });
  const flow = (rS: number, rW: number) => sectionOperatingPoint([term(strong, rS), term(weak, rW)], paths, 0).q;
  const M = weak.qf * weak.rHi;
  let rCap: number;
  if (flow(strong.rHi, weak.rHi) <= M) rCap = strong.rHi;
  else if (flow(strong.rLo, weak.rHi) > M) rCap = strong.rLo;
  else {
    let lo = strong.rLo;
    let hi = strong.rHi;
    for (let i = 0; i < DUO_BISECTION; i++) {
      const mid = (lo + hi) / 2;
      if (flow(mid, weak.rHi) - M <= 0) lo = mid;
      else hi = mid;
    }
    rCap = lo;
  }
  const lifted = measured && kappaPull > 0.1;
  if (lifted) rCap = strong.rHi;
  return { section, strong, weak, rCap, capped: rCap < strong.rHi - EPS, lifted, flow };
}

export interface DuoPoint {
  rS: number; rW: number; duties: Record<string, number>; state: 'capped' | 'stallZone' | 'coordinated'; q: number;
}

/** The two rings' speeds and duties of a split duo at plan point x. */
export function duoPoint(map: PlantMap, a: DuoAnalysis, x: number): DuoPoint {
  const rS = a.strong.rLo + (x / 100) * (a.rCap - a.strong.rLo);
  let rW = a.weak.rHi;
  for (let i = 0; i < DUO_REFINE; i++) {
    rW = a.weak.qf === 0 ? a.weak.rHi : Math.min(a.weak.rHi, Math.max(a.weak.rLo, (DUO_MARGIN * a.flow(rS, rW)) / a.weak.qf));
  }
  const dutyOf = (d: DuoSide, r: number) => {
    const h = map.headers[d.header];
    const duty = dutyAtRpm(map, d.header, r * specOf(map, d.specId).maxRpm, d.specId);
    return Math.min(h?.capPct ?? 100, Math.max(h?.floorPct ?? 0, duty));
  };
  const duties: Record<string, number> = {};
  duties[a.strong.header] = dutyOf(a.strong, rS);
  duties[a.weak.header] = dutyOf(a.weak, rW);
  const q = a.flow(rS, rW);
  let state: DuoPoint['state'] = 'coordinated';
  if (a.rCap < a.strong.rHi - EPS && rS >= a.rCap - EPS) state = 'capped';
  else if ([[a.strong, rS], [a.weak, rW]].some(([d, r]) => (r as number) > 0 && (d as DuoSide).qf > 0 && q < STALL_SHARE * (d as DuoSide).qf * (r as number))) state = 'stallZone';
  return { rS, rW, duties, state, q };
}

/** The thermal parameters of the planner (the thermal model fills them). */
export interface ThermalPriors {
  tAmbC: number; cWJPerK: number; uaRefWPerK: number; qRefCfm: number; m: number; kappaQ: number; rDwKPerW: number;
  psiVrm: number; pPumpW: number; gNatWPerK: number; cGJPerK: number; rG0KPerW: number; rGcKPerW: number; gpuRpmMin: number;
  dHotK: number; dMemK: number; gpuRefW: number; gamma: number; gpuDrawCfm: number; pBoardW: number; airWPerKCfm: number;
  alphaCase: number; kappaPull: number; kappaPullMeasured: boolean; biasCoolantK: number; biasGpuK: number;
}

// Flow tables -------------------------------------------------------------------------------------

export interface GroupTable {
  qIn: Float64Array; qOut: Float64Array; qRad: Float64Array; qFeed: Float64Array; np: Float64Array; nGroup: Float64Array;
  duties: Record<string, Float64Array>; rpm: Record<string, Float64Array>; duo: (DuoPoint | null)[]; analysis: DuoAnalysis | null;
}
export interface PlanTables {
  map: PlantMap; groups: GroupTable[]; inLoop: boolean[]; gpuGroup: number; cfg: JsonObject;
  priors: ThermalPriors;
}

const sectionKey = (sec: PlanSection): string => JSON.stringify([
  sec.zoneId, sec.intake, sec.fanSizeMm, sec.radiator?.fpi ?? null, sec.radiator?.depth ?? null, sec.rotors.map((r) => [r.side, r.header, r.specId, r.qf]),
]);

/** Flow, noise and speed of every group at every whole duty and at three case pressures. */
export function buildFlowTables(map: PlantMap, cfg: JsonObject, priors: ThermalPriors): PlanTables {
  const groups: GroupTable[] = map.groups.map((g) => {
    const t: GroupTable = {
      qIn: new Float64Array(DUTY_POINTS * 3), qOut: new Float64Array(DUTY_POINTS * 3), qRad: new Float64Array(DUTY_POINTS * 3),
      qFeed: new Float64Array(DUTY_POINTS * 3), np: new Float64Array(DUTY_POINTS), nGroup: new Float64Array(DUTY_POINTS),
      duties: {}, rpm: {}, duo: new Array<DuoPoint | null>(DUTY_POINTS).fill(null), analysis: null,
    };
    for (const h of g.headers) { t.duties[h] = new Float64Array(DUTY_POINTS); t.rpm[h] = new Float64Array(DUTY_POINTS); }
    const a = g.duo === 'split' ? duoAnalysis(map, g, priors.kappaPull, priors.kappaPullMeasured) : null;
    t.analysis = a;
    if (a?.lifted) g.capBy = map.headers[a.strong.header]?.capBy ?? null;
    const ringRpm = new Map<Ring, number>();
    const solved = new Map<string, number[]>();
    for (let x = 0; x < DUTY_POINTS; x++) {
      const dp = a ? duoPoint(map, a, x) : null;
      t.duo[x] = dp;
      for (const h of g.headers) t.duties[h]![x] = dp && h in dp.duties ? dp.duties[h]! : x;
      for (const r of g.rings) {
        let rpm: number;
        if (a && dp && r.zoneId === a.section.zoneId && (r.header === a.strong.header && r.side === a.strong.side)) rpm = dp.rS * specOf(map, r.specId).maxRpm;
        else if (a && dp && r.zoneId === a.section.zoneId && (r.header === a.weak.header && r.side === a.weak.side)) rpm = dp.rW * specOf(map, r.specId).maxRpm;
        else rpm = rpmAtDuty(map, r.header, t.duties[r.header]?.[x] ?? x, r.specId);
        ringRpm.set(r, rpm);
      }
      for (const h of g.headers) t.rpm[h]![x] = ringRpm.get(g.rings.find((r) => r.header === h)!) ?? 0;
      solved.clear();
      for (const sec of g.sections) {
        if (sec.readOnly) continue;
        const key = sectionKey(sec);
        let flows = solved.get(key);
        if (!flows) {
          flows = sectionFlows(map, g, sec, ringRpm);
          solved.set(key, flows);
        }
        for (let k = 0; k < 3; k++) {
          const i = x * 3 + k;
          const q = flows[k]!;
          if (sec.intake) t.qIn[i]! += q; else t.qOut[i]! += q;
          if (sec.radiator) t.qRad[i]! += q;
          if (sec.intake && sec.zoneId === 'bottom') t.qFeed[i]! += q;
        }
      }
      let np = 0;
      for (const r of g.rings) {
        const rpm = ringRpm.get(r) ?? 0;
        const spec = specOf(map, r.specId);
        if (!(rpm > 0) || !(spec.maxRpm > 0) || r.rotors <= 0) continue;
        const L = Math.max(NOISE_FLOOR_DB, spec.maxNoiseDba + 50 * Math.log10(rpm / spec.maxRpm) + 10 * Math.log10(r.rotors) + r.dObs);
        np += r.weight * 10 ** (L / 10);
      }
      t.np[x] = np;
      if (g.kind === 'gpu') {
        let sum = 0;
        for (const h of g.headers) sum += t.rpm[h]![x]!;
        t.nGroup[x] = g.headers.length > 0 ? sum / g.headers.length : 0;
      } else {
        t.nGroup[x] = g.headers.length > 0 ? t.rpm[g.headers[0]!]![x]! : 0;
      }
    }
    return t;
  });
  const inLoop = map.groups.map((g) => map.loopGroups.includes(g.id));
  return { map, groups, inLoop, gpuGroup: map.groups.findIndex((g) => g.kind === 'gpu'), cfg, priors };
}

function sectionFlows(map: PlantMap, g: PlantGroup, sec: PlanSection, ringRpm: Map<Ring, number>): number[] {
  const terms: FanTerm[] = [];
  let free = 0;
  for (const r of sec.rotors) {
    const ring = g.rings.find((x) => x.zoneId === sec.zoneId && x.side === r.side && x.header === r.header);
    const spec = specOf(map, r.specId);
    const rpm = ring ? ringRpm.get(ring) ?? 0 : 0;
    const frac = spec.maxRpm > 0 ? Math.min(SPEED_RATIO_CAP, Math.max(0, rpm / spec.maxRpm)) : 0;
    const p0 = spec.maxStaticPressure;
    free += r.qf * frac;
    if (p0 > 0 && r.qf > 0 && Number.isFinite(p0) && Number.isFinite(r.qf)) terms.push({ p0, qf: r.qf, r: frac });
  }
  if (terms.length === 0) return [free, free, free];
  const paths: FlowPath[] = [];
  if (sec.radiator) paths.push(radiatorResistance(sec.radiator.fpi, sec.radiator.depth, sec.fanSizeMm));
  paths.push(grilleResistance(sec.intake, sec.fanSizeMm));
  return PRESSURE_OFFSETS.map((off) => sectionOperatingPoint(terms, paths, (sec.intake ? off : -off) / PA_PER_MMH2O).q);
}

/** A flow table's value at duty x and case pressure p (Pa): linear through the −4, 0 and +4 Pa points, extended beyond. */
export function flowAt(row: Float64Array, x: number, p: number): number {
  const a = row[x * 3]!;
  const b = row[x * 3 + 1]!;
  const c = row[x * 3 + 2]!;
  const v = p < 0 ? a + ((b - a) * (p + 4)) / 4 : b + ((c - b) * p) / 4;
  return v > 0 ? v : 0;
}

/** The push and pull rings of a group at duty x, as the pages show them. */
export function duoView(map: PlantMap, tables: PlanTables, gi: number, x: number): import('./smart_runtime_records').DuoRow | null {
  const g = map.groups[gi];
  if (!g || g.duo === null) return null;
  const t = tables.groups[gi]!;
  const xi = Math.min(100, Math.max(0, Math.round(x)));
  const dp = t.duo[xi];
  const a = t.analysis;
  const sec = a?.section ?? g.sections.find((s) => s.rotors.length === 2);
  if (!sec) return null;
  const paths: FlowPath[] = [];
  if (sec.radiator) paths.push(radiatorResistance(sec.radiator.fpi, sec.radiator.depth, sec.fanSizeMm));
  paths.push(grilleResistance(sec.intake, sec.fanSizeMm));
  const speeds = sec.rotors.map((r) => {
    const max = specOf(map, r.specId).maxRpm;
    if (a && dp) {
      if (r.header === a.strong.header && r.side === a.strong.side) return dp.rS;
      if (r.header === a.weak.header && r.side === a.weak.side) return dp.rW;
    }
    return max > 0 ? rpmAtDuty(map, r.header, xi, r.specId) / max : 0;
  });
  const q = sectionOperatingPoint(sec.rotors.map((r, i) => ({ p0: specOf(map, r.specId).maxStaticPressure, qf: r.qf, r: speeds[i]! })), paths, 0).q;
  const rings = sec.rotors.map((r, i) => {
    const sp = speeds[i]!;
    return {
      side: r.side, header: r.header, planPct: dp && a ? dp.duties[r.header] ?? xi : xi, rpm: sp * specOf(map, r.specId).maxRpm,
      qNorm: sp > 0 && r.qf > 0 ? q / (r.qf * sp) : null,
    };
  });
  if (g.duo === 'single' || !a || !dp) return { mode: 'single', state: 'sameHeader', strong: null, rCap: null, rings };
  return { mode: 'split', state: dp.state, strong: a.strong.side, rCap: a.rCap, rings };
}

/** A deep copy of the configuration with the smart character replaced, for a preview at another character. */
export function withCharacter(cfg: JsonObject, character: string | null): JsonObject {
  const copy = deepCopy(cfg);
  if (character && !smartSettingsTooNew(copy.smart)) copy.smart = { ...normalizeSmartSettings(copy.smart), character };
  return copy;
}
