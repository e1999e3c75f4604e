// Where a probe stands in the case: its stored fractions in millimetres (the probe page) and in scene
// units (the 3D markers and their drag box). Free probes keep 13 mm off every wall; the CPU and GPU
// probes stand 18 mm off the window-side face of the cooler and of the first card.

import { SCENE_UNITS_PER_MM, mm, towerDims, type TowerDims, type Vec3 } from './case_model';
import { fromBox, interiorLayout, type Box, type InteriorLayout } from './placement_model';
import { rigProbes } from './probe_records';
import type { RigConfig, RigProbe } from './rig_records';

export const PROBE_MARGIN_MM = 13;
export const PROBE_HEAD_MM = 18;

const round4 = (v: number) => Math.round(v * 10000) / 10000;
const unit = (v: number) => round4(Math.min(1, Math.max(0, v)));

/** The travel of a free probe per axis, mm: the case minus the margin at both ends. */
export function freeProbeRangeMm(dims: TowerDims): { x: number; y: number; z: number } {
  const t = (v: number) => Math.max(0, v / SCENE_UNITS_PER_MM - 2 * PROBE_MARGIN_MM);
  return { x: t(dims.w), y: t(dims.d), z: t(dims.h) };
}

export function probePosToMm(pos: RigProbe['pos'], dims: TowerDims): { x: number; y: number; z: number } {
  const r = freeProbeRangeMm(dims);
  return { x: pos.x * r.x, y: pos.y * r.y, z: pos.z * r.z };
}

export function probePosFromMm(valueMm: number, travelMm: number): number {
  return travelMm > 0 ? unit(valueMm / travelMm) : 0.5;
}

const travel = (dims: TowerDims) => {
  const m = mm(PROBE_MARGIN_MM);
  return { m, w: Math.max(0, dims.w - 2 * m), d: Math.max(0, dims.d - 2 * m), h: Math.max(0, dims.h - 2 * m) };
};

/** A free probe's point in the scene: x from the window, y from the front, z from the floor. */
export function freeProbePoint(pos: RigProbe['pos'], dims: TowerDims): Vec3 {
  const { m, w, d, h } = travel(dims);
  const s = dims.frame.tray;
  const x = w > 0 ? pos.x : 0.5;
  const y = d > 0 ? pos.y : 0.5;
  const z = h > 0 ? pos.z : 0.5;
  return [-s * w / 2 + x * s * w, m + z * h, d / 2 - y * d];
}

/** A dragged marker's point back to the stored fractions. */
export function probePosFromPoint(p: Vec3, dims: TowerDims): RigProbe['pos'] {
  const { m, w, d, h } = travel(dims);
  const s = dims.frame.tray;
  return {
    x: w > 0 ? unit((p[0] * s + w / 2) / w) : 0.5,
    y: d > 0 ? unit((d / 2 - p[2]) / d) : 0.5,
    z: h > 0 ? unit((p[1] - m) / h) : 0.5,
  };
}

/** The box a free marker may be dragged in. */
export function probeMarkerBox(dims: TowerDims): { min: Vec3; max: Vec3 } {
  const m = mm(PROBE_MARGIN_MM);
  const hw = Math.max(0, dims.w / 2 - m);
  const hd = Math.max(0, dims.d / 2 - m);
  return { min: [-hw, Math.min(m, dims.h / 2), -hd], max: [hw, Math.max(dims.h - m, dims.h / 2), hd] };
}

/** The marker of an anchored probe: its head 18 mm towards the window from its part's face. */
export function anchorMarker(anchor: 'cpu' | 'gpu', layout: InteriorLayout): { pos: Vec3; stemFrom: Vec3 } | null {
  const box: Box | undefined = anchor === 'cpu' ? layout.cooler : layout.gpus[0];
  if (!box) return null;
  const s = layout.tray;
  const faceX = s === 1 ? box.x0 : box.x1;
  const face: Vec3 = [faceX, (box.y0 + box.y1) / 2, (box.z0 + box.z1) / 2];
  const head: Vec3 = [faceX - s * mm(PROBE_HEAD_MM), face[1], face[2]];
  return { pos: fromBox(head), stemFrom: fromBox(face) };
}

export interface ProbeMarker { id: string; pos: Vec3; stemFrom: Vec3 | null; movable: boolean }

/** The markers of the visible probes and the drag box, for the 3D view. */
export function probeMarkers(rig: RigConfig, dims: TowerDims = towerDims(rig)): { markers: ProbeMarker[]; box: { min: Vec3; max: Vec3 } } {
  let layout: InteriorLayout | null = null;
  const markers: ProbeMarker[] = [];
  for (const p of rigProbes(rig)) {
    if (!p.visible) continue;
    if (p.anchor === 'free') {
      markers.push({ id: p.id, pos: freeProbePoint(p.pos, dims), stemFrom: null, movable: true });
      continue;
    }
    layout ??= interiorLayout(dims, rig);
    const a = anchorMarker(p.anchor, layout);
    if (a) markers.push({ id: p.id, pos: a.pos, stemFrom: a.stemFrom, movable: false });
  }
  return { markers, box: probeMarkerBox(dims) };
}
