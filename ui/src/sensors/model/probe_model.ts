// Probes: markers in the case that show one sensor or a combination of sensors. The list rules
// (normalising, limits, ids, new probes), the automatic sensors of the CPU and GPU probes, the probe
// view pages read, and positions in millimetres. Pure: no DOM, nothing at import time.

import { isObject, type JsonObject } from '../../base/json';

export const MAX_PROBES = 16;
export const MAX_FREE_PROBES = 14;
export const MAX_PROBE_SENSORS = 16;
export const PROBE_MARGIN_MM = 13;
export const PROBE_HEAD_MM = 18;
export const PROBE_OPS = ['sensor', 'max', 'min', 'avg', 'sum'] as const;
export type ProbeOp = (typeof PROBE_OPS)[number];
export type ProbeAnchor = 'cpu' | 'gpu' | 'free';

const FREE_ID = /^probe-([1-9]\d{0,3})$/;

export interface ProbePos { x: number; y: number; z: number }
export interface ProbeShow { op: ProbeOp; sensorId: string }

export interface Probe {
  id: string;
  name: string;
  anchor: ProbeAnchor;
  pos: ProbePos;
  auto: boolean;
  sensors: string[];
  show: ProbeShow;
  visible: boolean;
}

/** A hardware item as the probes see it: its kind, family and temperature sensor ids in snapshot order. */
export interface HardwareFamilyEntry { kind: string; family: string; temps: string[] }

export const isFreeProbeId = (id: unknown): id is string => typeof id === 'string' && FREE_ID.test(id);
export const isBuiltinProbeId = (id: unknown): id is 'cpu' | 'gpu' => id === 'cpu' || id === 'gpu';

export const round4 = (v: number): number => Math.round(v * 10000) / 10000;
const coord = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? round4(Math.min(1, Math.max(0, v))) : 0.5);
const probeOp = (v: unknown): ProbeOp => ((PROBE_OPS as readonly unknown[]).includes(v) ? (v as ProbeOp) : 'sensor');

export function probeNumber(id: string): number {
  const m = FREE_ID.exec(id);
  return m ? Number(m[1]) : 0;
}

/** The display rule of a hand-picked probe: a shown sensor that is not a member becomes the first member. */
export function normalizeProbeShow(show: unknown, sensors: readonly string[]): ProbeShow {
  const s = isObject(show) ? show : {};
  const op = probeOp(s.op);
  let sensorId = typeof s.sensorId === 'string' ? s.sensorId : '';
  if (op === 'sensor' && !sensors.includes(sensorId)) sensorId = sensors[0] ?? '';
  return { op, sensorId };
}

export function normalizeProbe(raw: unknown, id: string): Probe {
  const r = isObject(raw) ? raw : {};
  const anchor: ProbeAnchor = id === 'cpu' ? 'cpu' : id === 'gpu' ? 'gpu' : 'free';
  const p = isObject(r.pos) ? r.pos : {};
  const auto = anchor === 'free' ? false : typeof r.auto === 'boolean' ? r.auto : true;
  const sensors = [...new Set(Array.isArray(r.sensors) ? r.sensors.filter((s): s is string => typeof s === 'string' && s !== '') : [])].slice(0, MAX_PROBE_SENSORS);
  const rs = isObject(r.show) ? r.show : {};
  const show: ProbeShow = auto
    ? { op: probeOp(rs.op), sensorId: typeof rs.sensorId === 'string' ? rs.sensorId : '' }
    : normalizeProbeShow(rs, sensors);
  return {
    id, anchor, name: typeof r.name === 'string' ? r.name.trim().slice(0, 40) : '',
    pos: { x: coord(p.x), y: coord(p.y), z: coord(p.z) }, auto, sensors, show, visible: r.visible !== false,
  };
}

export function defaultAnchoredProbe(id: 'cpu' | 'gpu'): Probe {
  return { id, name: '', anchor: id, pos: { x: 0.5, y: 0.5, z: 0.5 }, auto: true, sensors: [], show: { op: 'sensor', sensorId: '' }, visible: true };
}

export function normalizeProbeList(raw: unknown): Probe[] {
  const seen = new Set<string>();
  let cpu: Probe | null = null;
  let gpu: Probe | null = null;
  const free: Probe[] = [];
  for (const el of Array.isArray(raw) ? raw : []) {
    if (!isObject(el) || typeof el.id !== 'string') continue;
    const id = el.id;
    if (!isBuiltinProbeId(id) && !isFreeProbeId(id)) continue;
    if (seen.has(id)) continue;
    seen.add(id);
    const p = normalizeProbe(el, id);
    if (id === 'cpu') cpu = p;
    else if (id === 'gpu') gpu = p;
    else free.push(p);
  }
  return [cpu ?? defaultAnchoredProbe('cpu'), gpu ?? defaultAnchoredProbe('gpu'), ...free.slice(0, MAX_FREE_PROBES)];
}

/**
 * The probe list the interface works on. Always normalised: a stored list written by an older or
 * damaged settings file may hold entries that are not probes, and pages must not trip on them.
 */
export function rigProbes(rig: unknown): Probe[] {
  return normalizeProbeList(isObject(rig) ? rig.probes : undefined);
}

export function nextProbeId(list: readonly unknown[]): string {
  const used = new Set(list.map((p) => (isObject(p) ? p.id : undefined)));
  for (let n = 1; ; n++) if (!used.has(`probe-${n}`)) return `probe-${n}`;
}

export function newFreeProbe(list: readonly unknown[]): Probe {
  const near = (v: unknown) => typeof v === 'number' && Math.abs(v - 0.5) <= 0.02;
  const k = list.filter((p) => isObject(p) && isFreeProbeId(p.id) && isObject(p.pos) && near(p.pos.x) && near(p.pos.y) && near(p.pos.z)).length;
  return {
    id: nextProbeId(list), name: '', anchor: 'free', pos: { x: 0.5, y: 0.5, z: round4(Math.min(1, 0.5 + 0.06 * k)) },
    auto: false, sensors: [], show: { op: 'sensor', sensorId: '' }, visible: true,
  };
}

const CPU_RANK = [/tctl|tdie/i, /package/i, /ccd/i, /core max/i, /core average/i];
const GPU_RANK = [/^gpu core$/i, /hot ?spot/i, /memory junction/i];
const CPU_SHOWN = ['core (tctl/tdie)', 'cpu package', 'core (tctl)', 'tdie'];
const GPU_SHOWN = ['gpu core'];

/** The automatic members and display rule of the CPU or GPU probe. */
export function autoProbeMembers(anchor: 'cpu' | 'gpu', families: readonly HardwareFamilyEntry[], nameOf: (id: string) => string): { sensors: string[]; show: ProbeShow } {
  const hw = anchor === 'cpu'
    ? families.find((f) => f.family === 'cpu')
    : families.find((f) => /^gpu(nvidia|amd)$/i.test(f.kind)) ?? families.find((f) => /^gpuintel$/i.test(f.kind)) ?? families.find((f) => f.family === 'gpu');
  if (!hw) return { sensors: [], show: { op: 'sensor', sensorId: '' } };
  const ranks = anchor === 'cpu' ? CPU_RANK : GPU_RANK;
  const rank = (id: string) => {
    const i = ranks.findIndex((re) => re.test(nameOf(id)));
    return i < 0 ? ranks.length : i;
  };
  const sensors = hw.temps.map((id, i) => ({ id, i, r: rank(id) })).sort((a, b) => a.r - b.r || a.i - b.i).map((x) => x.id).slice(0, MAX_PROBE_SENSORS);
  const wanted = anchor === 'cpu' ? CPU_SHOWN : GPU_SHOWN;
  let shown = '';
  for (const w of wanted) {
    const hit = sensors.find((id) => nameOf(id).toLowerCase() === w);
    if (hit) {
      shown = hit;
      break;
    }
  }
  return { sensors, show: { op: 'sensor', sensorId: shown || (sensors[0] ?? '') } };
}

/** The members and display rule in force: automatic for the CPU and GPU probes in auto mode. */
export function effectiveProbeMembers(probe: Probe, families: readonly HardwareFamilyEntry[], nameOf: (id: string) => string): { sensors: string[]; show: ProbeShow } {
  if (probe.anchor !== 'free' && probe.auto) return autoProbeMembers(probe.anchor, families, nameOf);
  return { sensors: [...probe.sensors], show: { ...probe.show } };
}

/** What the probe view needs of a sensor. */
export interface ProbeSensorLook { name: string; type: string | null; value: number | null }

export interface ProbeMember { id: string; name: string; type: string | null; value: number | null; present: boolean }

export interface ProbeView {
  id: string;
  anchor: ProbeAnchor;
  visible: boolean;
  auto: boolean;
  name: string;
  builtin: boolean;
  pos: ProbePos;
  members: ProbeMember[];
  show: ProbeShow;
  value: number | null;
  type: string | null;
  mixed: boolean;
  missing: string[];
  health: 'idle' | 'lost' | 'ok';
}

/** The name a probe shows without a name of its own; `texts` gives the CPU, GPU and numbered words. */
export function probeDisplayName(p: Probe, texts: { cpu: string; gpu: string; probeN: string }): string {
  if (p.name) return p.name;
  if (p.anchor === 'cpu') return texts.cpu;
  if (p.anchor === 'gpu') return texts.gpu;
  return texts.probeN.replace('{n}', String(probeNumber(p.id) || 1));
}

export function buildProbeView(
  probe: Probe, families: readonly HardwareFamilyEntry[], look: (id: string) => ProbeSensorLook | null,
  texts: { cpu: string; gpu: string; probeN: string },
): ProbeView {
  const eff = effectiveProbeMembers(probe, families, (id) => look(id)?.name ?? id);
  const members: ProbeMember[] = eff.sensors.map((id) => {
    const v = look(id);
    const value = v && typeof v.value === 'number' && Number.isFinite(v.value) ? v.value : null;
    return { id, name: v?.name ?? id, type: v?.type ?? null, value, present: value !== null };
  });
  const show = eff.show;
  let value: number | null = null;
  let type: string | null = null;
  let mixed = false;
  let missing: string[] = [];
  if (show.op === 'sensor') {
    const m = members.find((x) => x.id === show.sensorId);
    value = m?.value ?? null;
    type = m?.type ?? null;
    missing = m && m.value === null ? [m.name] : [];
  } else {
    const types = [...new Set(members.map((m) => m.type).filter((t): t is string => t !== null))];
    mixed = types.length > 1;
    type = types.length === 1 ? (types[0] as string) : null;
    missing = members.filter((m) => m.value === null).map((m) => m.name);
    if (members.length > 0 && !mixed && missing.length === 0) {
      const vals = members.map((m) => m.value as number);
      value = show.op === 'max' ? Math.max(...vals) : show.op === 'min' ? Math.min(...vals)
        : show.op === 'sum' ? vals.reduce((a, b) => a + b, 0) : vals.reduce((a, b) => a + b, 0) / vals.length;
    }
  }
  return {
    id: probe.id, anchor: probe.anchor, visible: probe.visible, auto: probe.auto, name: probeDisplayName(probe, texts),
    builtin: isBuiltinProbeId(probe.id), pos: { ...probe.pos }, members, show, value, type, mixed, missing,
    health: members.length === 0 ? 'idle' : value === null ? 'lost' : 'ok',
  };
}

// Millimetres ---------------------------------------------------------------------------------------

export interface CaseMm { widthMm: number; depthMm: number; heightMm: number }

/** The travel per axis inside the case, keeping the margin free at both ends. */
export function freeProbeRangeMm(c: CaseMm): ProbePos {
  const t = (v: number) => Math.max(0, (Number.isFinite(v) ? v : 0) - 2 * PROBE_MARGIN_MM);
  return { x: t(c.widthMm), y: t(c.depthMm), z: t(c.heightMm) };
}

export function probePosToMm(pos: ProbePos, c: CaseMm): ProbePos {
  const r = freeProbeRangeMm(c);
  return { x: pos.x * r.x, y: pos.y * r.y, z: pos.z * r.z };
}

export function probeAxisFromMm(mm: number, travel: number): number {
  if (travel <= 0) return 0.5;
  return round4(Math.min(1, Math.max(0, mm / travel)));
}

export function probePosFromMm(mm: ProbePos, c: CaseMm): ProbePos {
  const r = freeProbeRangeMm(c);
  return { x: probeAxisFromMm(mm.x, r.x), y: probeAxisFromMm(mm.y, r.y), z: probeAxisFromMm(mm.z, r.z) };
}

/** Moves one axis of a position from millimetres, keeping the other two as stored. */
export function withAxisFromMm(pos: ProbePos, axis: keyof ProbePos, mm: number, c: CaseMm): ProbePos {
  return { ...pos, [axis]: probeAxisFromMm(mm, freeProbeRangeMm(c)[axis]) };
}

// The 3D scene ---------------------------------------------------------------------------------------

/** What placing probes needs of the case geometry, in scene units (the scene's own conversion). */
export interface ProbeSceneGeometry {
  W: number; D: number; H: number;
  /** The millimetre length in scene units. */
  unitPerMm: number;
  /** The side of the motherboard tray: +1 or −1. */
  tray: 1 | -1;
  cooler: { min: [number, number, number]; max: [number, number, number] } | null;
  gpu: { min: [number, number, number]; max: [number, number, number] } | null;
}

type Vec3 = [number, number, number];

function travel(g: ProbeSceneGeometry): { m: number; w: number; d: number; h: number } {
  const m = PROBE_MARGIN_MM * g.unitPerMm;
  return { m, w: Math.max(0, g.W - 2 * m), d: Math.max(0, g.D - 2 * m), h: Math.max(0, g.H - 2 * m) };
}

/** The point of a free probe: across, height, depth (the scene's x, y, z). */
export function freeProbePoint(pos: ProbePos, g: ProbeSceneGeometry): Vec3 {
  const { m, w, d, h } = travel(g);
  const s = g.tray;
  const x = g.W > 2 * m ? pos.x : 0.5;
  const y = g.D > 2 * m ? pos.y : 0.5;
  const z = g.H > 2 * m ? pos.z : 0.5;
  return [(-s * w) / 2 + x * s * w, m + z * h, d / 2 - y * d];
}

export function probePosFromPoint(p: Vec3, g: ProbeSceneGeometry): ProbePos {
  const { m, w, d, h } = travel(g);
  const s = g.tray;
  const axis = (v: number, t: number) => (t > 0 ? round4(Math.min(1, Math.max(0, v))) : 0.5);
  return { x: axis((p[0] * s + w / 2) / w, w), z: axis((p[1] - m) / h, h), y: axis((d / 2 - p[2]) / d, d) };
}

export function probeMarkerBox(g: ProbeSceneGeometry): { min: Vec3; max: Vec3 } {
  const m = PROBE_MARGIN_MM * g.unitPerMm;
  const hx = Math.max(0, g.W / 2 - m);
  const hz = Math.max(0, g.D / 2 - m);
  return { min: [-hx, Math.min(m, g.H / 2), -hz], max: [hx, Math.max(g.H - m, g.H / 2), hz] };
}

/** The face point of a CPU or GPU probe's component (window side) and its marker head, or null. */
export function anchorMarker(anchor: 'cpu' | 'gpu', g: ProbeSceneGeometry): { face: Vec3; head: Vec3 } | null {
  const box = anchor === 'cpu' ? g.cooler : g.gpu;
  if (!box) return null;
  const faceX = g.tray > 0 ? box.min[0] : box.max[0];
  const face: Vec3 = [faceX, (box.min[1] + box.max[1]) / 2, (box.min[2] + box.max[2]) / 2];
  const head: Vec3 = [faceX - g.tray * PROBE_HEAD_MM * g.unitPerMm, face[1], face[2]];
  return { face, head };
}

export function probeMarkerPoint(p: Probe, g: ProbeSceneGeometry): Vec3 | null {
  return p.anchor === 'free' ? freeProbePoint(p.pos, g) : anchorMarker(p.anchor, g)?.head ?? null;
}

export function probeStemStart(p: Probe, g: ProbeSceneGeometry): Vec3 | null {
  return p.anchor === 'free' ? null : anchorMarker(p.anchor, g)?.face ?? null;
}

export interface ProbeMarker { id: string; pos: Vec3; stemFrom: Vec3 | null; movable: boolean }

export function probeMarkers(rig: unknown, g: ProbeSceneGeometry): { markers: ProbeMarker[]; box: { min: Vec3; max: Vec3 } } {
  const markers: ProbeMarker[] = [];
  for (const p of rigProbes(rig)) {
    if (!p.visible) continue;
    const pos = probeMarkerPoint(p, g);
    if (!pos) continue;
    markers.push({ id: p.id, pos, stemFrom: probeStemStart(p, g), movable: p.anchor === 'free' });
  }
  return { markers, box: probeMarkerBox(g) };
}

export function probeMarkerValues(views: readonly ProbeView[]): Record<string, { value: number | null; temp: boolean }> {
  const out: Record<string, { value: number | null; temp: boolean }> = {};
  for (const v of views) if (v.visible) out[v.id] = { value: v.value, temp: v.type === 'Temperature' };
  return out;
}

/** A probe record as stored in the rig (plain JSON). */
export const probeRecord = (p: Probe): JsonObject => JSON.parse(JSON.stringify(p)) as JsonObject;
