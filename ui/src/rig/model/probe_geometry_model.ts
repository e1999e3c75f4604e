// What probe placement needs of the case: the box, the scale, the tray side and the boxes of the CPU
// cooler and of the first graphics card in scene coordinates. The probe rules themselves live with
// the probes (sensors/probe_model.ts).

import type { ProbeSceneGeometry } from '../../sensors/model/probe_model';
import { SCENE_UNITS_PER_MM, type TowerDims, type Vec3 } from './case_model';
import { fromBox, type Box, type InteriorLayout } from './placement_model';

/** A box of the interior (box coordinates) as scene-space corners. */
export function sceneBox(b: Box): { min: Vec3; max: Vec3 } {
  const p = fromBox([b.x0, b.y0, b.z0]);
  const q = fromBox([b.x1, b.y1, b.z1]);
  return {
    min: [Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.min(p[2], q[2])],
    max: [Math.max(p[0], q[0]), Math.max(p[1], q[1]), Math.max(p[2], q[2])],
  };
}

/** From the case box and its interior layout (`interiorLayout` of the same box and rig). */
export function probeSceneGeometry(dims: TowerDims, lay: InteriorLayout): ProbeSceneGeometry {
  const gpu = lay.gpus[0];
  return {
    W: dims.w, D: dims.d, H: dims.h, unitPerMm: SCENE_UNITS_PER_MM, tray: lay.tray,
    cooler: sceneBox(lay.cooler), gpu: gpu ? sceneBox(gpu) : null,
  };
}
