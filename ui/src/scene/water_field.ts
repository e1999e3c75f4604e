// The liquid cooling: one slab per radiator behind its fans, a body, a light ring and a turning impeller
// per pump, and a tube per pump loop with coolant dashes that run with the pump's drive (a reservoir on custom loops).

import * as THREE from 'three';
import { mm, zoneFrames, type TowerDims, type ZoneFrame } from '../rig/model/case_model';
import { cpuAnchor, interiorLayout, placeFans, radiatorOffset } from '../rig/model/placement_model';
import { isPushPull, radiatorDepthMm, radiatorOf, sideDepth, type RigConfig, type RigZone } from '../rig/model/rig_records';
import { InstancedPool } from './instanced_pool';
import { scenePalette } from './palette';
import { SurfaceKit } from './scene_look';
import { ringMaterial, rotorMaterial, sharedRingGeometry, sharedRotorGeometry, type RingLook, type SpinUniforms } from './fan_field';
import { SPIN_TAU_S, SpinClock } from './spin_model';

type V = [number, number, number];

interface Tube { loopId: string; base: THREE.Mesh; flow: THREE.Mesh; flowMat: THREE.MeshBasicMaterial; dash: THREE.DataTexture; reservoir: THREE.Mesh | null; phase: number; rpmFrac: number; rpmShown: number | null }
interface PumpState { loopId: string; channelId: string; rpmFrac: number }

function dashTexture(): THREE.DataTexture {
  const data = new Uint8Array(64 * 4);
  for (let i = 0; i < 64; i++) {
    const f = i / 64;
    data.set([255, 255, 255, Math.round(255 * (f < 0.4 ? Math.sin((Math.PI * f) / 0.4) : 0))], i * 4);
  }
  const t = new THREE.DataTexture(data, 64, 1);
  t.wrapS = THREE.RepeatWrapping;
  t.wrapT = THREE.ClampToEdgeWrapping;
  t.magFilter = THREE.LinearFilter;
  t.repeat.set(6, 1);
  t.needsUpdate = true;
  return t;
}

const add = (a: V, b: V, k = 1): V => [a[0] + b[0] * k, a[1] + b[1] * k, a[2] + b[2] * k];
const norm = (a: V): V => {
  const l = Math.hypot(...a) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};

export interface Slab { zoneId: string; loopId: string; center: V; x: V; y: V; z: V; length: number; width: number; t: number; port: V }

/** The radiator slab of a zone behind its push fans, with its port point. */
export function radiatorSlab(rig: RigConfig, zone: RigZone, frame: ZoneFrame, dims: TowerDims): Slab | null {
  const rad = radiatorOf(zone);
  if (!rad) return null;
  const t = mm(radiatorDepthMm(rad.depth));
  const placed = placeFans(zone.id, rig, zone.fanCount, zone.fanSize, { pushPull: isPushPull(zone), radDepth: t }, dims).filter((p) => p.side === 'push');
  const z = norm(frame.normal as V);
  const y = norm(frame.uDir as V);
  const x = norm([y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]]);
  let center: V = [...frame.center] as V;
  if (placed.length > 0) {
    center = [0, 0, 0];
    for (const p of placed) center = add(center, p.pos as V, 1 / placed.length);
  }
  const u = placed.length > 0 ? mm((placed[0]!.radius / 0.62) * 120) : mm(zone.fanSize);
  const span = 2 * frame.uExtent + mm(dims.frame.real ? 26 : 40);
  const length = Math.min(span, Math.max(mm(rad.size || 0), Math.max(1, zone.fanCount) * u) + mm(35));
  const width = u + mm(4);
  center = add(center, z, radiatorOffset(t, sideDepth(rig, zone, 'push')));
  const side = zone.id === 'side-front' || zone.id === 'side-rear';
  const ly = side && y[1] < 0 ? -1 : 1;
  const wz = side && x[2] < 0 ? -1 : 1;
  const port = rad.portSide === 'top' ? add(center, y, 0.42 * length * ly) : rad.portSide === 'front' ? add(center, x, 0.42 * width * wz)
    : rad.portSide === 'back' ? add(center, x, -0.42 * width * wz) : add(center, y, -0.42 * length * ly);
  return { zoneId: zone.id, loopId: rad.loopId, center, x, y, z, length, width, t, port };
}

export class WaterField {
  readonly group = new THREE.Group();
  private readonly rads: InstancedPool;
  private readonly bodies: InstancedPool;
  private readonly rings: InstancedPool;
  private readonly impellers: InstancedPool;
  /** The impellers' shader time follows their own clock. */
  private readonly uniforms: SpinUniforms;
  private clock = new SpinClock(0, SPIN_TAU_S);
  private tubes: Tube[] = [];
  pumps: PumpState[] = [];
  private ringStyle: ((look: RingLook, channelId: string) => RingLook) | null = null;
  private readonly m = new THREE.Matrix4();

  constructor(private readonly surfaces = new SurfaceKit('full')) {
    this.group.name = 'water-field';
    const pal = scenePalette();
    const uniforms: SpinUniforms = { uTime: { value: 0 }, uMilk: { value: pal.diffuser.clone().multiplyScalar(0.16) }, uGlowK: { value: 1 } };
    this.uniforms = uniforms;
    this.rads = new InstancedPool(this.group, new THREE.BoxGeometry(1, 1, 1), this.surfaces.material({ color: pal.metal, roughness: 0.6, metalness: 0.5 }), [], 'radiators');
    const body = new THREE.CylinderGeometry(1.2, 1.248, 1, 32).rotateX(Math.PI / 2).translate(0, 0, -0.5);
    this.bodies = new InstancedPool(this.group, body, this.surfaces.material({ color: pal.device, roughness: 0.35, metalness: 0.45 }), [], 'pumps');
    this.rings = new InstancedPool(this.group, sharedRingGeometry(), ringMaterial(uniforms), [['aCol', 3], ['aLit', 1]], 'pump-rings');
    this.impellers = new InstancedPool(this.group, sharedRotorGeometry(), rotorMaterial(uniforms), [['aSpin', 2], ['aTint', 4], ['aCol', 3], ['aLit', 1]], 'impellers', 3);
  }

  rebuild(rig: RigConfig, dims: TowerDims): void {
    this.freeTubes();
    const frames = zoneFrames(dims) as Record<string, ZoneFrame | undefined>;
    const slabs: Slab[] = [];
    const loopRad = new Map<string, Slab>();
    for (const z of rig.zones) {
      if (!z.enabled) continue;
      const f = frames[z.id];
      if (!f) continue;
      const s = radiatorSlab(rig, z, f, dims);
      if (!s) continue;
      slabs.push(s);
      if (s.loopId && !loopRad.has(s.loopId)) loopRad.set(s.loopId, s);
    }
    this.rads.size(slabs.length);
    slabs.forEach((s, i) => {
      this.m.makeBasis(new THREE.Vector3(...s.x).multiplyScalar(s.width), new THREE.Vector3(...s.y).multiplyScalar(s.length), new THREE.Vector3(...s.z).multiplyScalar(s.t));
      this.m.setPosition(...s.center);
      this.rads.mesh.setMatrixAt(i, this.m);
    });
    this.rads.mesh.instanceMatrix.needsUpdate = true;
    const L = interiorLayout(dims, rig);
    const anchor = cpuAnchor(dims, rig);
    const a = anchor.pos as V;
    const d: V = [-L.tray, 0, 0];
    const b = mm(45);
    const pal = scenePalette();
    this.uniforms.uMilk.value.copy(pal.diffuser).multiplyScalar(0.16);
    const n = rig.pumps.length;
    this.bodies.size(n);
    this.rings.size(n);
    this.impellers.size(n);
    this.clock = new SpinClock(n, SPIN_TAU_S, this.impellers.attr('aSpin').array as Float32Array, this.clock.state());
    const tint = this.impellers.attr('aTint');
    this.pumps = [];
    rig.pumps.forEach((g, i) => {
      const custom = g.kind === 'custom';
      const w = mm(custom ? 25 : 27.5);
      const frac = g.heightRank >= 2 ? 0.82 : g.heightRank <= 0 ? 0.16 : 0.48;
      const base: V = custom ? [L.tray * Math.min(0.42 * dims.w, Math.abs(L.trayX)), dims.h * frac, 0.2 * dims.d] : a;
      const S = add(base, d, b);
      // The side axis (0, 1, 0) × d.
      const side: V = norm([d[2], 0, -d[0]]);
      this.m.makeBasis(new THREE.Vector3(...side).multiplyScalar(w), new THREE.Vector3(0, w, 0), new THREE.Vector3(...d).multiplyScalar(b));
      this.m.setPosition(...S);
      this.bodies.mesh.setMatrixAt(i, this.m);
      this.m.makeBasis(new THREE.Vector3(...side).multiplyScalar(w), new THREE.Vector3(0, w, 0), new THREE.Vector3(...d).multiplyScalar(0.1 * w));
      this.m.setPosition(...S);
      this.rings.mesh.setMatrixAt(i, this.m);
      this.m.makeBasis(new THREE.Vector3(...side).multiplyScalar(0.78 * w), new THREE.Vector3(0, 0.78 * w, 0), new THREE.Vector3(...d).multiplyScalar(mm(6)));
      this.m.setPosition(...add(S, d, mm(2)));
      this.impellers.mesh.setMatrixAt(i, this.m);
      this.clock.seed(i, 1.7 * i, 0);
      tint.setXYZW(i, pal.metal.r, pal.metal.g, pal.metal.b, 1);
      this.pumps.push({ loopId: g.loopId, channelId: g.channelId, rpmFrac: 0 });
      const radSlab = loopRad.get(g.loopId);
      const port: V = radSlab ? radSlab.port : add(a, [0, 1, 0], 0.3 * dims.h);
      const back = add(add(a, d, b / 2), [0, 1, 0], custom ? 0 : 1.2 * w);
      const resPoint: V | null = custom ? add(S, [-L.tray * 0.12 * dims.w, 0.2 * dims.h, 0]) : null;
      const pts = [S, ...(resPoint ? [resPoint] : []), port, back, S].map((p) => new THREE.Vector3(...p));
      this.tubes.push(this.tube(g.loopId, pts, resPoint, pal));
    });
    for (const p of [this.bodies, this.rings, this.impellers]) p.mesh.instanceMatrix.needsUpdate = true;
    for (const name of ['aSpin', 'aTint']) this.impellers.attr(name).needsUpdate = true;
    this.applyLights();
  }

  private tube(loopId: string, pts: THREE.Vector3[], resPoint: V | null, pal: ReturnType<typeof scenePalette>): Tube {
    const curve = new THREE.CatmullRomCurve3(pts, true, 'catmullrom', 0.4);
    const base = new THREE.Mesh(new THREE.TubeGeometry(curve, 96, mm(6), 10, true), this.surfaces.material({ color: pal.coolant, roughness: 0.4, metalness: 0.2, transparent: true, opacity: 0.3 }));
    const dash = dashTexture();
    const flowMat = new THREE.MeshBasicMaterial({ color: pal.coolant, map: dash, transparent: true, opacity: 0.18, blending: THREE.AdditiveBlending, depthWrite: false, toneMapped: false });
    const flow = new THREE.Mesh(new THREE.TubeGeometry(curve, 96, mm(6 * 1.18), 10, true), flowMat);
    let reservoir: THREE.Mesh | null = null;
    if (resPoint) {
      reservoir = new THREE.Mesh(new THREE.CylinderGeometry(mm(30), mm(30), mm(160), 24, 1, true),
        this.surfaces.material({ color: pal.glass, transparent: true, opacity: 0.16, roughness: 0.1, metalness: 0, side: THREE.DoubleSide, depthWrite: false }));
      reservoir.position.set(...resPoint);
      this.group.add(reservoir);
    }
    for (const m of [base, flow, reservoir]) if (m) m.raycast = () => {};
    this.group.add(base, flow);
    return { loopId, base, flow, flowMat, dash, reservoir, phase: 0, rpmFrac: 0, rpmShown: null };
  }

  setRingStyle(fn: ((look: RingLook, channelId: string) => RingLook) | null): void {
    this.ringStyle = fn;
    this.applyLights();
  }

  /** Answers whether anything drawn changed. */
  setPumpRpm(map: ReadonlyMap<string, number>): boolean {
    const frac = (loop: string) => Math.min(1, Math.max(0, map.get(loop) ?? 0)) || 0;
    let changed = false;
    for (const t of this.tubes) {
      const f = frac(t.loopId);
      if (f !== t.rpmFrac) changed = true;
      t.rpmFrac = f;
    }
    this.pumps.forEach((p, i) => {
      p.rpmFrac = frac(p.loopId);
      if (this.clock.setTarget(i, p.rpmFrac > 0 ? 2 * Math.PI * (0.25 + 1.15 * p.rpmFrac) : 0)) {
        this.impellers.attr('aSpin').needsUpdate = true;
        changed = true;
      }
    });
    return this.applyLights() || changed;
  }

  /** Writes the pump rings' and impellers' light; answers whether any changed. */
  applyLights(): boolean {
    const pal = scenePalette();
    const col = this.rings.attr('aCol');
    const lit = this.rings.attr('aLit');
    const icol = this.impellers.attr('aCol');
    const ilit = this.impellers.attr('aLit');
    let changed = false;
    this.pumps.forEach((p, i) => {
      let look: RingLook = { col: pal.coolant, lit: p.rpmFrac > 0 ? 0.3 + 0.6 * p.rpmFrac : 0 };
      if (this.ringStyle) look = this.ringStyle(look, p.channelId);
      if (col.getX(i) === look.col.r && col.getY(i) === look.col.g && col.getZ(i) === look.col.b && lit.getX(i) === look.lit) return;
      changed = true;
      col.setXYZ(i, look.col.r, look.col.g, look.col.b);
      lit.setX(i, look.lit);
      icol.setXYZ(i, look.col.r, look.col.g, look.col.b);
      ilit.setX(i, look.lit);
    });
    if (changed) for (const a of [col, lit, icol, ilit]) a.needsUpdate = true;
    return changed;
  }

  step(dt: number): void {
    const k = 1 - Math.exp(-Math.max(0, dt) / 0.45);
    for (const t of this.tubes) {
      let shown = t.rpmShown ?? t.rpmFrac;
      shown += (t.rpmFrac - shown) * k;
      if (Math.abs(shown - t.rpmFrac) < 0.001) shown = t.rpmFrac;
      t.rpmShown = shown;
      t.phase = (t.phase + (0.04 + 2.4 * shown) * dt) % 1;
      t.dash.offset.x = -t.phase;
      t.flowMat.opacity = 0.18 + 0.62 * shown;
    }
    if (this.clock.step(dt)) this.impellers.attr('aSpin').needsUpdate = true;
    this.uniforms.uTime.value = this.clock.time;
  }

  snapSpin(): void {
    for (const t of this.tubes) t.rpmShown = t.rpmFrac;
    if (this.clock.snap()) this.impellers.attr('aSpin').needsUpdate = true;
  }

  isActive(): boolean {
    return this.group.visible && (this.tubes.length > 0 || this.pumps.length > 0);
  }

  private freeTubes(): void {
    for (const t of this.tubes) {
      for (const m of [t.base, t.flow, t.reservoir]) {
        if (!m) continue;
        this.group.remove(m);
        m.geometry.dispose();
        (m.material as THREE.Material).dispose();
      }
      t.dash.dispose();
    }
    this.tubes = [];
  }

  dispose(): void {
    this.freeTubes();
    for (const p of [this.rads, this.bodies, this.rings, this.impellers]) p.dispose();
  }
}
