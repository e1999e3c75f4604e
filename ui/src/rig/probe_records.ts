// The probes stored in a rig: the CPU and GPU probes always exist, free probes follow. Reading a
// stored list bounds it (16 probes, 16 sensors each) so that a damaged file cannot grow the interface.

import { isObject } from '../base/json';
import type { RigProbe } from './rig_records';

export const MAX_PROBES = 16;
export const MAX_FREE_PROBES = MAX_PROBES - 2;
export const MAX_PROBE_SENSORS = 16;
export const PROBE_NAME_MAX = 40;
export const PROBE_OPS = ['sensor', 'max', 'min', 'avg', 'sum'] as const;
export type ProbeOp = (typeof PROBE_OPS)[number];

const FREE_ID = /^probe-([1-9]\d{0,3})$/;

export const isFreeProbeId = (id: string): boolean => FREE_ID.test(id);

/** The number of a free probe id, 0 for any other id. */
export function probeNumber(id: string): number {
  const m = FREE_ID.exec(id);
  return m ? Number(m[1]) : 0;
}

const posAxis = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? Math.round(Math.min(1, Math.max(0, v)) * 10000) / 10000 : 0.5);

export function defaultAnchoredProbe(id: 'cpu' | 'gpu'): RigProbe {
  return { id, name: '', anchor: id, pos: { x: 0.5, y: 0.5, z: 0.5 }, auto: true, sensors: [], show: { op: 'sensor', sensorId: '' }, visible: true };
}

export function normalizeProbe(value: Record<string, unknown>, id: string): RigProbe {
  const anchor = id === 'cpu' || id === 'gpu' ? id : 'free';
  const pos = isObject(value.pos) ? value.pos : {};
  const sensors: string[] = [];
  if (Array.isArray(value.sensors)) {
    for (const s of value.sensors) {
      if (sensors.length >= MAX_PROBE_SENSORS) break;
      if (typeof s === 'string' && s.length > 0 && !sensors.includes(s)) sensors.push(s);
    }
  }
  const auto = anchor === 'free' ? false : typeof value.auto === 'boolean' ? value.auto : true;
  const show = isObject(value.show) ? value.show : {};
  const op: ProbeOp = (PROBE_OPS as readonly unknown[]).includes(show.op) ? (show.op as ProbeOp) : 'sensor';
  let sensorId = typeof show.sensorId === 'string' ? show.sensorId : '';
  if (!auto && op === 'sensor' && !sensors.includes(sensorId)) sensorId = sensors[0] ?? '';
  return {
    id, name: typeof value.name === 'string' ? value.name.trim().slice(0, PROBE_NAME_MAX) : '', anchor,
    pos: { x: posAxis(pos.x), y: posAxis(pos.y), z: posAxis(pos.z) },
    auto, sensors, show: { op, sensorId }, visible: value.visible !== false,
  };
}

/** A stored probe list: the CPU probe, the GPU probe, then at most 14 free probes in stored order. */
export function normalizeProbeList(value: unknown): RigProbe[] {
  let cpu: RigProbe | null = null;
  let gpu: RigProbe | null = null;
  const free: RigProbe[] = [];
  const seen = new Set<string>();
  for (const e of Array.isArray(value) ? value : []) {
    if (!isObject(e) || typeof e.id !== 'string' || seen.has(e.id)) continue;
    const id = e.id;
    if (id !== 'cpu' && id !== 'gpu' && !isFreeProbeId(id)) continue;
    seen.add(id);
    if (id === 'cpu') cpu = normalizeProbe(e, id);
    else if (id === 'gpu') gpu = normalizeProbe(e, id);
    else if (free.length < MAX_FREE_PROBES) free.push(normalizeProbe(e, id));
  }
  return [cpu ?? defaultAnchoredProbe('cpu'), gpu ?? defaultAnchoredProbe('gpu'), ...free];
}

/** The first free probe id not used in the list. */
export function nextProbeId(list: readonly RigProbe[]): string {
  const used = new Set(list.map((p) => p.id));
  for (let n = 1; n <= list.length + 1; n++) if (!used.has(`probe-${n}`)) return `probe-${n}`;
  return `probe-${list.length + 1}`;
}

/** A new free probe, lifted above the free probes still sitting at the centre. */
export function newFreeProbe(list: readonly RigProbe[]): RigProbe {
  const near = (v: number) => Math.abs(v - 0.5) <= 0.02;
  const k = list.filter((p) => p.anchor === 'free' && near(p.pos.x) && near(p.pos.y) && near(p.pos.z)).length;
  return {
    id: nextProbeId(list), name: '', anchor: 'free',
    pos: { x: 0.5, y: 0.5, z: Math.round(Math.min(1, 0.5 + 0.06 * k) * 10000) / 10000 },
    auto: false, sensors: [], show: { op: 'sensor', sensorId: '' }, visible: true,
  };
}

/** The probe list the interface works on: a normalised rig always holds the two anchored probes. */
export function rigProbes(rig: { probes: RigProbe[] }): RigProbe[] {
  return rig.probes.length >= 2 ? rig.probes : normalizeProbeList(rig.probes);
}
