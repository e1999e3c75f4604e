// The case around the fans: frame rails, solid and glass panels, motherboard, graphics cards, cooler,
// memory, power supply, shroud and feet, from the rig's case layout; and the bracket box of the
// highlighted zone. Nothing here can be hit by a pick.

import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { mm, zoneFrames, type TowerDims } from '../rig/model/case_model';
import { interiorLayout, type Box, type InteriorLayout } from '../rig/model/placement_model';
import type { RigConfig } from '../rig/model/rig_records';
import { scenePalette } from './palette';
import { SurfaceKit, type SurfaceParams } from './scene_look';

const noPick = (o: THREE.Object3D) => { o.raycast = () => {}; };

/** A layout box (z up, y front to back) as a world box geometry (y up, front towards +z). */
function boxGeometry(b: Box): THREE.BoxGeometry {
  const g = new THREE.BoxGeometry(Math.max(1e-4, b.x1 - b.x0), Math.max(1e-4, b.z1 - b.z0), Math.max(1e-4, b.y1 - b.y0));
  g.translate((b.x0 + b.x1) / 2, (b.z0 + b.z1) / 2, -(b.y0 + b.y1) / 2);
  return g;
}

function mergedMesh(boxes: readonly Box[], mat: THREE.Material, order = 0): THREE.Mesh | null {
  if (boxes.length === 0) return null;
  const geos = boxes.map(boxGeometry);
  const g = mergeGeometries(geos);
  for (const x of geos) x.dispose();
  if (!g) return null;
  const m = new THREE.Mesh(g, mat);
  m.renderOrder = order;
  noPick(m);
  return m;
}

/** Corner ticks of a unit cube centred at the origin: three per corner, 0.22 of an edge long. */
function bracketGeometry(): THREE.BufferGeometry {
  const pts: number[] = [];
  for (let c = 0; c < 8; c++) {
    const p = [c & 1 ? 0.5 : -0.5, c & 2 ? 0.5 : -0.5, c & 4 ? 0.5 : -0.5];
    for (let a = 0; a < 3; a++) {
      const q = [...p];
      q[a] = p[a]! - Math.sign(p[a]!) * 0.22;
      pts.push(...p, ...q);
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pts, 3));
  return g;
}

export class TowerModel {
  readonly group = new THREE.Group();
  private look = new THREE.Group();
  private bracket: THREE.LineSegments | null = null;
  private readonly bracketGeo = bracketGeometry();
  private activeZone: string | null = null;
  private dims: TowerDims | null = null;
  layout: InteriorLayout | null = null;

  constructor(private readonly surfaces = new SurfaceKit('full')) {
    this.group.name = 'tower';
    this.group.add(this.look);
  }

  rebuild(dims: TowerDims, rig: RigConfig): void {
    this.freeLook();
    this.dims = dims;
    const L = interiorLayout(dims, rig);
    this.layout = L;
    const pal = scenePalette();
    const surface = (p: SurfaceParams) => this.surfaces.material(p);
    const look = new THREE.Group();
    look.name = 'case-look';
    const p = mm(13);
    const c = mm(3);
    const { TW, TD, TH, tray } = L;
    // Rails: four pillars, four rails across, four along.
    const rails: Box[] = [];
    for (const sx of [-1, 1]) {
      for (const sy of [-1, 1]) {
        if (L.pillarless && sy === -1 && sx === -tray) continue;
        const x = sx * (TW / 2 - p / 2);
        const y = sy * (TD / 2 - p / 2);
        rails.push({ x0: x - p / 2, x1: x + p / 2, y0: y - p / 2, y1: y + p / 2, z0: 0, z1: TH });
      }
    }
    for (const z of [p / 2, TH - p / 2]) {
      for (const sy of [-1, 1]) rails.push({ x0: -TW / 2, x1: TW / 2, y0: sy * (TD / 2 - p / 2) - p / 2, y1: sy * (TD / 2 - p / 2) + p / 2, z0: z - p / 2, z1: z + p / 2 });
      for (const sx of [-1, 1]) rails.push({ x0: sx * (TW / 2 - p / 2) - p / 2, x1: sx * (TW / 2 - p / 2) + p / 2, y0: -TD / 2, y1: TD / 2, z0: z - p / 2, z1: z + p / 2 });
    }
    const railMesh = mergedMesh(rails, surface({ color: pal.metal, roughness: 0.38, metalness: 0.7 }));
    if (railMesh) {
      railMesh.name = 'rails';
      railMesh.userData.count = rails.length;
      look.add(railMesh);
    }
    // Panels: planes between the rails, facing into the case.
    const solid: THREE.BufferGeometry[] = [];
    const glass: THREE.BufferGeometry[] = [];
    const plane = (w: number, h: number, pos: [number, number, number], inward: [number, number, number], isGlass: boolean) => {
      const g = new THREE.PlaneGeometry(Math.max(1e-4, w), Math.max(1e-4, h));
      const q = new THREE.Quaternion().setFromUnitVectors(new THREE.Vector3(0, 0, 1), new THREE.Vector3(...inward));
      g.applyQuaternion(q);
      g.translate(...pos);
      (isGlass ? glass : solid).push(g);
    };
    // World: x across, y up, z = −layout y.
    plane(TD - 2 * p, TH - 2 * p, [tray * (TW / 2 - c), TH / 2, 0], [-tray, 0, 0], L.glass.tray);
    plane(TD - 2 * p, TH - 2 * p, [-tray * (TW / 2 - c), TH / 2, 0], [tray, 0, 0], L.glass.window);
    plane(TW - 2 * p, TH - 2 * p, [0, TH / 2, TD / 2 - c], [0, 0, -1], L.glass.front);
    plane(TW - 2 * p, TH - 2 * p, [0, TH / 2, -(TD / 2 - c)], [0, 0, 1], false);
    plane(TW - 2 * p, TD - 2 * p, [0, TH - c, 0], [0, -1, 0], L.glass.top);
    plane(TW - 2 * p, TD - 2 * p, [0, c, 0], [0, 1, 0], false);
    // Planes made along x or z need their rectangle turned: the side planes are TD wide along z.
    const add = (geos: THREE.BufferGeometry[], mat: THREE.Material, name: string, order = 0) => {
      if (geos.length === 0) return;
      const g = mergeGeometries(geos);
      for (const x of geos) x.dispose();
      if (!g) return;
      const m = new THREE.Mesh(g, mat);
      m.name = name;
      m.renderOrder = order;
      noPick(m);
      look.add(m);
    };
    add(solid, surface({ color: pal.panel, roughness: 0.8, metalness: 0.2, side: THREE.FrontSide }), 'panels');
    add(glass, surface({ color: pal.glass, roughness: 0.06, metalness: 0, transparent: true, opacity: 0.09, depthWrite: false, side: THREE.DoubleSide }), 'glass', 2);
    const seeThrough = (color: THREE.Color, roughness: number, metalness: number) =>
      surface({ color, roughness, metalness, transparent: true, opacity: 0.72, depthWrite: false });
    // Board (and the partition of a dual-chamber case) as thin planes facing away from the tray.
    const facing = (b: Box, x: number, colour: THREE.Color, name: string) => {
      const g = new THREE.PlaneGeometry(Math.max(1e-4, b.y1 - b.y0), Math.max(1e-4, b.z1 - b.z0));
      g.rotateY(-tray * Math.PI / 2);
      g.translate(x, (b.z0 + b.z1) / 2, -(b.y0 + b.y1) / 2);
      const m = new THREE.Mesh(g, seeThrough(colour, 0.7, 0.25));
      m.name = name;
      m.renderOrder = 1;
      noPick(m);
      look.add(m);
    };
    if (L.partition) facing({ ...L.partition, z0: L.partition.z0 + p, z1: L.partition.z1 - p }, L.partition.x0, pal.panel, 'partition');
    facing(L.boardBox, L.boardX, pal.pcb, 'board');
    const through: Box[] = [...L.ram];
    if (L.coolerKind === 'air') through.push(L.cooler);
    if (L.psu) through.push(L.psu);
    if (L.shroud) through.push(L.shroud);
    const metal: Box[] = [...L.backplates, L.io];
    if (L.coolerKind === 'block') metal.push(L.cooler);
    for (const [boxes, mat, name, order] of [
      [through, seeThrough(pal.device, 0.55, 0.3), 'devices-through', 1],
      [[...L.gpus, L.chipset], surface({ color: pal.device, roughness: 0.5, metalness: 0.35 }), 'devices', 0],
      [metal, surface({ color: pal.metal, roughness: 0.35, metalness: 0.75 }), 'metal', 0],
    ] as const) {
      const m = mergedMesh(boxes, mat, order);
      if (m) {
        m.name = name;
        look.add(m);
      }
    }
    const FL = Math.min(0.42, 0.16 * TW);
    const FP = Math.min(0.62, 0.14 * TD);
    const feet: Box[] = [];
    for (const sx of [-1, 1]) for (const sy of [-1, 1]) {
      const x = sx * (TW / 2 - FL / 2 - p / 2);
      const y = sy * (TD / 2 - FP / 2 - p / 2);
      feet.push({ x0: x - FL / 2, x1: x + FL / 2, y0: y - FP / 2, y1: y + FP / 2, z0: -0.15, z1: 0 });
    }
    const feetMesh = mergedMesh(feet, surface({ color: pal.metal, roughness: 0.6, metalness: 0.4 }));
    if (feetMesh) look.add(feetMesh);
    this.look = look;
    this.group.add(look);
    this.setActiveZone(this.activeZone);
  }

  setActiveZone(zoneId: string | null): void {
    if (this.bracket) {
      this.group.remove(this.bracket);
      (this.bracket.material as THREE.Material).dispose();
      this.bracket = null;
    }
    this.activeZone = zoneId;
    if (!zoneId || !this.dims) return;
    const f = (zoneFrames(this.dims) as Record<string, { center: number[]; normal: number[]; uDir: number[]; uExtent: number; vExtent: number } | undefined>)[zoneId];
    if (!f) return;
    const z = new THREE.Vector3(f.normal[0], f.normal[1], f.normal[2]).normalize();
    const y = new THREE.Vector3(f.uDir[0], f.uDir[1], f.uDir[2]).normalize();
    const x = new THREE.Vector3().crossVectors(y, z).normalize();
    const m = new THREE.Matrix4().makeBasis(x.multiplyScalar(2 * f.vExtent + 0.12), y.multiplyScalar(2 * f.uExtent + 0.12), z.multiplyScalar(0.4));
    m.setPosition(f.center[0]!, f.center[1]!, f.center[2]!);
    const l = new THREE.LineSegments(this.bracketGeo, new THREE.LineBasicMaterial({ color: scenePalette().sel, transparent: true, opacity: 0.9, depthTest: false, depthWrite: false, toneMapped: false }));
    l.matrixAutoUpdate = false;
    l.matrix.copy(m);
    l.renderOrder = 998;
    noPick(l);
    this.bracket = l;
    this.group.add(l);
  }

  get highlighted(): string | null { return this.activeZone; }

  private freeLook(): void {
    this.group.remove(this.look);
    this.look.traverse((o) => {
      if (o instanceof THREE.Mesh) {
        o.geometry.dispose();
        (o.material as THREE.Material).dispose();
      }
    });
  }

  dispose(): void {
    this.freeLook();
    this.setActiveZone(null);
    this.bracketGeo.dispose();
  }
}
