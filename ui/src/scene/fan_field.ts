// Every fan slot of the rig drawn as a frame, a turning rotor and a light ring. All fans of a kind are
// one instanced draw; the rotors turn on the GPU from their spin attribute and the shared clock time,
// so turning needs no per-frame matrix work. Looks, rings and selection write only what changed.

import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { fanKey, type Role, type Side } from '../rig/model/rig_records';
import type { PlacedFan as FanPlacement } from '../rig/model/placement_model';
import { mm } from '../rig/model/case_model';
import { groupUnits, rotorOmega, SPIN_TAU_S, SpinClock, type FanUnit } from './spin_model';
import { pickUnits, type PickUnit, type Ray } from './pick_model';
import type { V3 } from './camera_model';
import { InstancedPool } from './instanced_pool';
import { mixLinear, mixSrgb, scenePalette } from './palette';
import { SurfaceKit } from './scene_look';

/** The frame's half-width over the rotor's tip radius. */
export const FRAME_RATIO = 0.63 / 0.55;

export interface ScenePlacedFan {
  zoneId: string;
  slotIndex: number;
  role: Role;
  side: Side;
  placement: FanPlacement;
  bound: boolean;
  reverse: boolean;
  onWindow?: boolean;
  /** The blade count of the fan's model (`bladesOf`). */
  blades?: number;
}

export interface FanPick { zoneId: string; slotIndex: number; role: Role; side: Side; unit: number }
export interface RingLook { col: THREE.Color; lit: number; glow?: boolean }

interface FanFrame { x: V3; y: V3; z: V3; c: V3; R: number; depth: number }

function fanFrame(p: FanPlacement, zoneId: string): FanFrame {
  const z = norm(p.normal);
  const u = p.uDir;
  const d = u[0] * z[0] + u[1] * z[1] + u[2] * z[2];
  const y = norm([u[0] - z[0] * d, u[1] - z[1] * d, u[2] - z[2] * d]);
  const x = norm(cross(y, z));
  const depthMm = p.depthMm > 0 ? p.depthMm : zoneId === 'gpu1' || zoneId === 'gpu2' ? 20 : 25;
  return { x, y, z, c: [...p.pos], R: p.radius / FRAME_RATIO, depth: mm(depthMm) };
}

const cross = (a: V3, b: V3): V3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
function norm(a: V3): V3 {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
}
const v3 = (a: V3) => new THREE.Vector3(a[0], a[1], a[2]);

function basis(m: THREE.Matrix4, x: V3, kx: number, y: V3, ky: number, z: V3, kz: number, c: V3): THREE.Matrix4 {
  return m.set(
    x[0] * kx, y[0] * ky, z[0] * kz, c[0],
    x[1] * kx, y[1] * ky, z[1] * kz, c[1],
    x[2] * kx, y[2] * ky, z[2] * kz, c[2],
    0, 0, 0, 1,
  );
}

// Geometry -------------------------------------------------------------------------------------------

/** A frame of n rotors; `round` segments for each rotor's opening. */
function frameGeometry(n: number, round = 72): THREE.BufferGeometry {
  const Q = FRAME_RATIO;
  const hw = Q;
  const hh = n * Q;
  const r = 0.2 * Q;
  const s = new THREE.Shape();
  s.moveTo(-hw + r, -hh);
  s.lineTo(hw - r, -hh);
  s.quadraticCurveTo(hw, -hh, hw, -hh + r);
  s.lineTo(hw, hh - r);
  s.quadraticCurveTo(hw, hh, hw - r, hh);
  s.lineTo(-hw + r, hh);
  s.quadraticCurveTo(-hw, hh, -hw, hh - r);
  s.lineTo(-hw, -hh + r);
  s.quadraticCurveTo(-hw, -hh, -hw + r, -hh);
  const hole = (cx: number, cy: number, rad: number, seg: number) => {
    const p = new THREE.Path();
    p.absarc(cx, cy, rad, 0, Math.PI * 2, true);
    (p as THREE.Path & { segments?: number }).segments = seg;
    s.holes.push(p);
  };
  for (let a = 0; a < n; a++) hole(0, (2 * a - (n - 1)) * Q, 1.082, round);
  for (const sx of [-1, 1]) for (const sy of [-1, 1]) hole(sx * 0.83 * Q, sy * (n - 1 + 0.83) * Q, 0.055 * Q, 12);
  for (let a = 0; a < n - 1; a++) for (const sx of [-1, 1]) hole(sx * 0.83 * Q, (2 * a - (n - 2)) * Q, 0.04 * Q, 12);
  const g = new THREE.ExtrudeGeometry(s, { depth: 1, bevelEnabled: false, curveSegments: 10 });
  g.translate(0, 0, -0.5);
  return g;
}

/** The most blades a rotor is drawn with; each fan shows as many of them as its model has. */
const MAX_BLADES = 15;

/**
 * A rotor of `MAX_BLADES` blades all cut at angle 0 (`aPart` 0, `aBlade` its number) and a hub
 * (`aPart` 1, `aBlade` −1): the vertex shader turns blade k to k/n of a turn, n being the fan's own
 * blade count (`aBlades`), and folds away the blades past n.
 */
function rotorGeometry(): THREE.BufferGeometry {
  const pos: number[] = [];
  const idx: number[] = [];
  const blade: number[] = [];
  for (let k = 0; k < MAX_BLADES; k++) {
    const base = pos.length / 3;
    for (let yi = 0; yi <= 6; yi++) {
      const y = yi / 6;
      const radius = 0.34 + 0.66 * y;
      const sweep = 0.55 * y * y;
      const width = 0.78 - 0.3 * y;
      const pitch = 0.5 - 0.18 * y;
      for (let xi = 0; xi <= 4; xi++) {
        const x = -0.5 + xi * 0.25;
        const ang = sweep + width * x;
        pos.push(Math.cos(ang) * radius, Math.sin(ang) * radius, pitch * x + 0.05 * (1 - 4 * x * x));
        blade.push(k);
      }
    }
    for (let yi = 0; yi < 6; yi++) {
      for (let xi = 0; xi < 4; xi++) {
        const a = base + yi * 5 + xi;
        idx.push(a, a + 1, a + 5, a + 1, a + 6, a + 5);
      }
    }
  }
  const blades = new THREE.BufferGeometry();
  blades.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  blades.setIndex(idx);
  blades.computeVertexNormals();
  blades.setAttribute('aPart', new THREE.Float32BufferAttribute(new Float32Array(pos.length / 3), 1));
  blades.setAttribute('aBlade', new THREE.Float32BufferAttribute(blade, 1));
  const hub = new THREE.CylinderGeometry(0.34, 0.34, 0.62, 20).rotateX(Math.PI / 2).toNonIndexed();
  hub.deleteAttribute('uv');
  const hubCount = hub.getAttribute('position').count;
  hub.setAttribute('aPart', new THREE.Float32BufferAttribute(new Float32Array(hubCount).fill(1), 1));
  hub.setAttribute('aBlade', new THREE.Float32BufferAttribute(new Float32Array(hubCount).fill(-1), 1));
  const bladesFlat = blades.toNonIndexed();
  const merged = mergeGeometries([bladesFlat, hub]);
  blades.dispose();
  bladesFlat.dispose();
  hub.dispose();
  if (!merged) throw new Error('rotor geometry');
  return merged;
}

function ringGeometry(round = 72): THREE.BufferGeometry {
  return new THREE.TorusGeometry(1, 0.07, 8, round).scale(1, 1, 1 / 0.07);
}

/** Two flat annuli at both faces, from radius 0.76 to 1.22, with a radial coordinate -1 .. +1 across them. */
function glowGeometry(): THREE.BufferGeometry {
  const SEG = 72;
  const RADII = [0.76, 1, 1.22];
  const pos: number[] = [];
  const rad: number[] = [];
  const idx: number[] = [];
  for (const z of [-1, 1]) {
    const base = pos.length / 3;
    for (let j = 0; j <= SEG; j++) {
      const a = (2 * Math.PI * j) / SEG;
      RADII.forEach((r, k) => {
        pos.push(Math.cos(a) * r, Math.sin(a) * r, z);
        rad.push(k - 1);
      });
    }
    for (let j = 0; j < SEG; j++) {
      for (let k = 0; k < 2; k++) {
        const a = base + j * 3 + k;
        idx.push(a, a + 3, a + 1, a + 1, a + 3, a + 4);
      }
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  g.setAttribute('aRad', new THREE.Float32BufferAttribute(rad, 1));
  g.setIndex(idx);
  return g;
}

// Shaders --------------------------------------------------------------------------------------------

const LIGHT_GLSL = 'float ringLight(float l){ return l < 0.0 ? 0.7 + 0.3 * sin(6.2831853 * uTime) : l; }';

export interface SpinUniforms { uTime: { value: number }; uMilk: { value: THREE.Color }; uGlowK: { value: number } }

export function rotorMaterial(u: SpinUniforms): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    uniforms: u as unknown as Record<string, THREE.IUniform>,
    transparent: true, depthWrite: false, side: THREE.DoubleSide,
    vertexShader: `
      attribute vec2 aSpin; attribute vec4 aTint; attribute vec3 aCol; attribute float aLit; attribute float aPart;
      attribute float aBlade; attribute float aBlades;
      uniform float uTime;
      varying vec3 vN; varying vec3 vView; varying vec4 vTint; varying vec3 vCol; varying float vLit; varying float vPart; varying float vR;
      void main() {
        // A rotor without a blade count of its own (an impeller) keeps nine blades.
        float nb = aBlades < 2.5 ? 9.0 : aBlades;
        vec3 q = position;
        vec3 m = normal;
        if (aBlade >= 0.0) {
          if (aBlade >= nb) q = vec3(0.0);
          else {
            // Blades narrow when there are more of them than nine, so they never overlap.
            float th = atan(q.y, q.x) * min(1.0, 9.0 / nb) + 6.2831853 * aBlade / nb;
            float r = length(q.xy);
            float dn = th - atan(q.y, q.x);
            q = vec3(cos(th) * r, sin(th) * r, q.z);
            m = vec3(cos(dn) * m.x - sin(dn) * m.y, sin(dn) * m.x + cos(dn) * m.y, m.z);
          }
        }
        float a = aSpin.x + uTime * aSpin.y;
        float c = cos(a); float s = sin(a);
        vec3 p = vec3(c * q.x - s * q.y, s * q.x + c * q.y, q.z);
        vec3 n = vec3(c * m.x - s * m.y, s * m.x + c * m.y, m.z);
        vec4 w = modelMatrix * instanceMatrix * vec4(p, 1.0);
        vN = normalize(mat3(modelMatrix) * mat3(instanceMatrix) * n);
        vView = normalize(cameraPosition - w.xyz);
        vTint = aTint; vCol = aCol; vLit = aLit; vPart = aPart; vR = length(position.xy);
        gl_Position = projectionMatrix * viewMatrix * w;
      }`,
    fragmentShader: `
      uniform float uTime; uniform vec3 uMilk;
      varying vec3 vN; varying vec3 vView; varying vec4 vTint; varying vec3 vCol; varying float vLit; varying float vPart; varying float vR;
      ${LIGHT_GLSL}
      void main() {
        float lam = abs(dot(normalize(vN), normalize(vView)));
        vec3 base = vTint.rgb * (0.55 + 0.9 * lam) + uMilk * 0.35;
        float k = vPart > 0.5 ? 0.18 : 0.12 + 0.55 * smoothstep(0.35, 1.0, vR);
        gl_FragColor = vec4(base + vCol * ringLight(vLit) * k, (vPart > 0.5 ? 0.96 : 0.62) * vTint.a);
        #include <colorspace_fragment>
      }`,
  });
}

export function ringMaterial(u: SpinUniforms): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    uniforms: u as unknown as Record<string, THREE.IUniform>,
    side: THREE.DoubleSide,
    vertexShader: `
      attribute vec3 aCol; attribute float aLit;
      varying vec3 vCol; varying float vLit;
      void main() { vCol = aCol; vLit = aLit; gl_Position = projectionMatrix * viewMatrix * modelMatrix * instanceMatrix * vec4(position, 1.0); }`,
    fragmentShader: `
      uniform float uTime; uniform vec3 uMilk;
      varying vec3 vCol; varying float vLit;
      ${LIGHT_GLSL}
      void main() {
        vec3 c = vCol * ringLight(vLit);
        c += uMilk * (1.0 - clamp(max(c.r, max(c.g, c.b)), 0.0, 1.0));
        gl_FragColor = vec4(c, 1.0);
        #include <colorspace_fragment>
      }`,
  });
}

export function glowMaterial(u: SpinUniforms): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    uniforms: u as unknown as Record<string, THREE.IUniform>,
    transparent: true, depthWrite: false, side: THREE.DoubleSide, blending: THREE.AdditiveBlending,
    vertexShader: `
      attribute vec3 aCol; attribute float aLit; attribute float aRad;
      varying vec3 vCol; varying float vLit; varying float vRad;
      void main() { vCol = aCol; vLit = aLit; vRad = aRad; gl_Position = projectionMatrix * viewMatrix * modelMatrix * instanceMatrix * vec4(position, 1.0); }`,
    fragmentShader: `
      uniform float uTime; uniform float uGlowK;
      varying vec3 vCol; varying float vLit; varying float vRad;
      ${LIGHT_GLSL}
      void main() {
        float e = 1.0 - abs(vRad);
        float a = e * e * 0.55 * uGlowK;
        gl_FragColor = vec4(vCol * ringLight(vLit) * a, 1.0);
        #include <colorspace_fragment>
      }`,
  });
}

export const sharedRotorGeometry = rotorGeometry;
export const sharedRingGeometry = ringGeometry;

// The field ------------------------------------------------------------------------------------------

export class FanField {
  readonly group = new THREE.Group();
  readonly uniforms: SpinUniforms;
  fans: ScenePlacedFan[] = [];
  keys: string[] = [];
  private frames: FanFrame[] = [];
  private units: FanUnit[] = [];
  private unitFrames: FanFrame[] = [];
  private unitOfFan: number[] = [];
  /** Frames of one, two and three rotors, each made when a rig first has such a unit (their shapes take a while to cut). */
  private readonly framePools: (InstancedPool | null)[] = [null, null, null];
  private readonly rotors: InstancedPool;
  private readonly rings: InstancedPool;
  private readonly glow: InstancedPool;
  /** Per fan whether its glow instance is placed. */
  private glowOn = new Uint8Array(0);
  private static readonly ZERO = new THREE.Matrix4().makeScale(0, 0, 0);
  clock = new SpinClock(0, SPIN_TAU_S);
  private rpm: number[] = [];
  private looks: string[] = [];
  private ringNow = new Float32Array(0);
  private lastRpm = new Map<string, number>();
  private readonly lastAngle = new Map<string, number>();
  private selectedKey: string | null = null;
  private selectedKeys: Set<string> | null = null;
  private hoverKey: string | null = null;
  private readonly selBox: THREE.LineSegments;
  private readonly hoverBox: THREE.LineSegments;
  private pickUnitsList: PickUnit[] = [];
  private readonly m = new THREE.Matrix4();

  constructor(private readonly surfaces = new SurfaceKit('full')) {
    this.group.name = 'fan-field';
    const pal = scenePalette();
    this.uniforms = { uTime: { value: 0 }, uMilk: { value: pal.diffuser.clone().multiplyScalar(0.16) }, uGlowK: { value: 1 } };
    this.rotors = new InstancedPool(this.group, rotorGeometry(), rotorMaterial(this.uniforms), [['aSpin', 2], ['aTint', 4], ['aCol', 3], ['aLit', 1], ['aBlades', 1]], 'rotors', 3);
    this.rings = new InstancedPool(this.group, ringGeometry(this.round()), ringMaterial(this.uniforms), [['aCol', 3], ['aLit', 1]], 'rings', 0);
    this.glow = new InstancedPool(this.group, glowGeometry(), glowMaterial(this.uniforms), [['aCol', 3], ['aLit', 1]], 'glow', 6);
    const lines = (colour: THREE.Color, order: number, opacity = 1) => {
      const l = new THREE.LineSegments(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: colour, depthTest: false, transparent: true, opacity, toneMapped: false }));
      l.renderOrder = order;
      l.frustumCulled = false;
      l.raycast = () => {};
      l.visible = false;
      this.group.add(l);
      return l;
    };
    this.selBox = lines(pal.sel, 1001);
    this.hoverBox = lines(pal.hover, 1000, 0.5);
  }

  rebuild(fans: readonly ScenePlacedFan[]): void {
    for (let i = 0; i < this.fans.length; i++) this.lastAngle.set(this.keys[i]!, this.clock.angle(i));
    this.fans = [...fans];
    this.keys = fans.map((f) => fanKey(f.zoneId, f.slotIndex, f.side));
    this.frames = fans.map((f) => fanFrame(f.placement, f.zoneId));
    this.units = groupUnits(fans.map((f) => ({ zoneId: f.zoneId, side: f.side, slotIndex: f.slotIndex, unit: f.placement.unit })));
    this.unitOfFan = [];
    this.unitFrames = this.units.map((u, ui) => {
      const first = this.frames[u.first]!;
      const c: V3 = [0, 0, 0];
      for (let k = 0; k < u.n; k++) {
        this.unitOfFan[u.first + k] = ui;
        const f = this.frames[u.first + k]!;
        c[0] += f.c[0] / u.n;
        c[1] += f.c[1] / u.n;
        c[2] += f.c[2] / u.n;
      }
      return { ...first, c };
    });
    const n = fans.length;
    const spinAttrSize = n;
    this.rotors.size(spinAttrSize);
    this.rings.size(n);
    this.glow.size(n);
    this.glowOn = new Uint8Array(n);
    const bySize = [0, 0, 0];
    for (const u of this.units) bySize[u.n - 1]!++;
    bySize.forEach((count, k) => { if (count > 0 || this.framePools[k]) this.framePool(k).size(count); });
    const spin = this.rotors.attr('aSpin');
    this.clock = new SpinClock(n, SPIN_TAU_S, spin.array as Float32Array, this.clock.state());
    this.rpm = new Array(n).fill(0);
    this.looks = new Array(this.units.length).fill('');
    this.ringNow = new Float32Array(n * 4).fill(Number.NaN);
    for (let i = 0; i < n; i++) {
      const f = this.fans[i]!;
      const key = this.keys[i]!;
      const rpm = this.lastRpm.get(key) ?? 0;
      this.rpm[i] = rpm;
      this.clock.seed(i, this.lastAngle.get(key) ?? (i * 2.399963) % (Math.PI * 2), rotorOmega(rpm, f.role));
      const fr = this.frames[i]!;
      const sx = f.reverse ? -fr.R : fr.R;
      this.rotors.mesh.setMatrixAt(i, basis(this.m, fr.x, sx, fr.y, fr.R, fr.z, 0.8 * fr.depth, fr.c));
      this.rings.mesh.setMatrixAt(i, basis(this.m, fr.x, fr.R, fr.y, fr.R, fr.z, 0.46 * fr.depth, fr.c));
      this.rings.attr('aCol').setXYZ(i, 0, 0, 0);
      this.rings.attr('aLit').setX(i, 0);
      this.glow.mesh.setMatrixAt(i, FanField.ZERO);
      this.glow.attr('aCol').setXYZ(i, 0, 0, 0);
      this.glow.attr('aLit').setX(i, 0);
      this.rotors.attr('aCol').setXYZ(i, 0, 0, 0);
      this.rotors.attr('aLit').setX(i, 0);
      this.rotors.attr('aBlades').setX(i, f.blades ?? 7);
    }
    const idx = [0, 0, 0];
    this.unitIdx = this.units.map((u, ui) => {
      const pool = this.framePool(u.n - 1);
      const k = idx[u.n - 1]!++;
      const fr = this.unitFrames[ui]!;
      pool.mesh.setMatrixAt(k, basis(this.m, fr.x, fr.R, fr.y, fr.R, fr.z, fr.depth, fr.c));
      return k;
    });
    for (const p of [...this.madeFramePools(), this.rotors, this.rings, this.glow]) p.mesh.instanceMatrix.needsUpdate = true;
    for (const name of ['aSpin', 'aCol', 'aLit', 'aBlades']) this.rotors.attr(name).needsUpdate = true;
    for (const name of ['aCol', 'aLit']) {
      this.rings.attr(name).needsUpdate = true;
      this.glow.attr(name).needsUpdate = true;
    }
    this.pickUnitsList = this.units.map((u, ui) => {
      const fr = this.unitFrames[ui]!;
      const first = this.fans[u.first]!;
      return {
        c: fr.c, x: fr.x, y: fr.y, z: fr.z, n: u.n, half: first.placement.radius * 1.04,
        fans: Array.from({ length: u.n }, (_, k) => ({ index: u.first + k, pos: this.frames[u.first + k]!.c })),
      };
    });
    this.refreshLooks(true);
    this.refreshBrackets();
  }

  private unitIdx: number[] = [];

  /** Answers whether a rotor's speed or a frame's look changed. */
  setRpm(map: ReadonlyMap<string, number>): boolean {
    this.lastRpm = new Map(map);
    let changed = false;
    for (let i = 0; i < this.fans.length; i++) {
      const rpm = map.get(this.keys[i]!) ?? 0;
      this.rpm[i] = rpm;
      if (this.clock.setTarget(i, rotorOmega(rpm, this.fans[i]!.role))) changed = true;
    }
    if (changed) this.rotors.attr('aSpin').needsUpdate = true;
    return this.refreshLooks(false) || changed;
  }

  step(dt: number): void {
    if (this.clock.step(dt)) this.rotors.attr('aSpin').needsUpdate = true;
    this.uniforms.uTime.value = this.clock.time;
  }

  snapSpin(): void {
    if (this.clock.snap()) this.rotors.attr('aSpin').needsUpdate = true;
  }

  isSpinning(): boolean { return this.clock.spinning; }

  private isSelected(i: number): boolean {
    const f = this.fans[i]!;
    if (this.selectedKeys) return this.selectedKeys.has(this.keys[i]!);
    return this.selectedKey !== null && this.selectedKey === `${f.zoneId}|${f.side}`;
  }

  private refreshLooks(force: boolean): boolean {
    const pal = scenePalette();
    const frame = pal.device;
    const idle = mixLinear(pal.device, pal.bg, 0.55);
    const sel = mixSrgb(pal.device, pal.sel, 0.12);
    const selIdle = mixSrgb(idle, pal.sel, 0.12);
    const tint = this.rotors.attr('aTint');
    let tintChanged = false;
    const colourChanged = [false, false, false];
    for (let ui = 0; ui < this.units.length; ui++) {
      const u = this.units[ui]!;
      let allIdle = true;
      let anySel = false;
      for (let k = 0; k < u.n; k++) {
        const i = u.first + k;
        const f = this.fans[i]!;
        const idleFan = !f.bound || !(this.rpm[i]! > 0);
        if (!idleFan) allIdle = false;
        const s = this.isSelected(i);
        if (s) anySel = true;
        const c = idleFan ? idle : frame;
        const a = (idleFan ? 0.45 : 1) * (f.onWindow ? 0.6 : 1);
        if (force || tint.getX(i) !== c.r || tint.getW(i) !== a || tint.getY(i) !== c.g) {
          tint.setXYZW(i, c.r, c.g, c.b, a);
          tintChanged = true;
        }
      }
      const look = `${allIdle ? 1 : 0}${anySel ? 1 : 0}`;
      if (!force && this.looks[ui] === look) continue;
      this.looks[ui] = look;
      const c = anySel ? (allIdle ? selIdle : sel) : allIdle ? idle : frame;
      this.framePool(u.n - 1).mesh.setColorAt(this.unitIdx[ui]!, c);
      colourChanged[u.n - 1] = true;
    }
    if (tintChanged) tint.needsUpdate = true;
    colourChanged.forEach((c, k) => {
      const ic = this.framePools[k]?.mesh.instanceColor;
      if (c && ic) ic.needsUpdate = true;
    });
    return tintChanged || colourChanged.includes(true);
  }

  /** Ring colours and lights, and the glow at both faces of a lit ring; only changed instances are written. */
  setRings(fn: (key: string, fan: ScenePlacedFan) => RingLook): boolean {
    const rc = this.rings.attr('aCol');
    const rl = this.rings.attr('aLit');
    const tc = this.rotors.attr('aCol');
    const tl = this.rotors.attr('aLit');
    const gc = this.glow.attr('aCol');
    const gl = this.glow.attr('aLit');
    let changed = false;
    let glowMoved = false;
    for (let i = 0; i < this.fans.length; i++) {
      const look = fn(this.keys[i]!, this.fans[i]!);
      const on = look.glow !== false && look.lit !== 0 ? 1 : 0;
      if (on !== this.glowOn[i]) {
        this.glowOn[i] = on;
        const fr = this.frames[i]!;
        this.glow.mesh.setMatrixAt(i, on ? basis(this.m, fr.x, fr.R, fr.y, fr.R, fr.z, 0.46 * 1.08 * fr.depth, fr.c) : FanField.ZERO);
        glowMoved = true;
      }
      const o = i * 4;
      const n = this.ringNow;
      if (n[o] === look.col.r && n[o + 1] === look.col.g && n[o + 2] === look.col.b && n[o + 3] === look.lit) continue;
      n[o] = look.col.r;
      n[o + 1] = look.col.g;
      n[o + 2] = look.col.b;
      n[o + 3] = look.lit;
      rc.setXYZ(i, look.col.r, look.col.g, look.col.b);
      rl.setX(i, look.lit);
      tc.setXYZ(i, look.col.r, look.col.g, look.col.b);
      tl.setX(i, look.lit);
      gc.setXYZ(i, look.col.r, look.col.g, look.col.b);
      gl.setX(i, look.lit);
      changed = true;
    }
    if (changed) for (const a of [rc, rl, tc, tl, gc, gl]) a.needsUpdate = true;
    if (glowMoved) this.glow.mesh.instanceMatrix.needsUpdate = true;
    return changed || glowMoved;
  }

  pick(ray: Ray): FanPick | null {
    const hit = pickUnits(ray, this.pickUnitsList);
    if (!hit) return null;
    const f = this.fans[hit.index]!;
    return { zoneId: f.zoneId, slotIndex: f.slotIndex, role: f.role, side: f.side, unit: Number.isFinite(f.placement.unit) ? f.placement.unit : 0 };
  }

  setSelected(pick: { zoneId: string; side: Side } | null): void {
    this.selectedKey = pick ? `${pick.zoneId}|${pick.side}` : null;
    this.selectedKeys = null;
    this.refreshLooks(false);
    this.refreshBrackets();
  }

  setSelectedKeys(keys: ReadonlySet<string> | null): void {
    this.selectedKeys = keys && keys.size > 0 ? new Set(keys) : null;
    this.selectedKey = null;
    this.refreshLooks(false);
    this.refreshBrackets();
  }

  /** Answers whether the hovered unit changed. */
  setHovered(pick: { zoneId: string; slotIndex: number; side: Side } | null): boolean {
    const key = pick ? fanKey(pick.zoneId, pick.slotIndex, pick.side) : null;
    const before = this.hoverKey === null ? -1 : this.unitOfFan[this.keys.indexOf(this.hoverKey)] ?? -1;
    const after = key === null ? -1 : this.unitOfFan[this.keys.indexOf(key)] ?? -1;
    this.hoverKey = key;
    if (before === after) return false;
    this.refreshBrackets();
    return true;
  }

  hasSelected(): boolean {
    return this.fans.some((_, i) => this.isSelected(i));
  }

  /** The world box of the selected fans, or null. */
  selectionBox(): THREE.Box3 | null {
    const box = new THREE.Box3();
    let any = false;
    for (let i = 0; i < this.fans.length; i++) {
      if (!this.isSelected(i)) continue;
      this.expandByFan(box, i);
      any = true;
    }
    return any ? box : null;
  }

  private expandByFan(box: THREE.Box3, i: number): void {
    const fr = this.frames[i]!;
    const r = this.fans[i]!.placement.radius;
    const half = [0, 1, 2].map((k) => r * (Math.abs(fr.x[k]!) + Math.abs(fr.y[k]!)) + (fr.depth / 2) * Math.abs(fr.z[k]!));
    box.expandByPoint(new THREE.Vector3(fr.c[0] - half[0]!, fr.c[1] - half[1]!, fr.c[2] - half[2]!));
    box.expandByPoint(new THREE.Vector3(fr.c[0] + half[0]!, fr.c[1] + half[1]!, fr.c[2] + half[2]!));
  }

  /** The centre of a zone side's fans with y at their top, or null when it has none. */
  ringAnchor(zoneId: string, side: Side): THREE.Vector3 | null {
    const box = new THREE.Box3();
    let any = false;
    for (let i = 0; i < this.fans.length; i++) {
      const f = this.fans[i]!;
      if (f.zoneId !== zoneId || f.side !== side) continue;
      this.expandByFan(box, i);
      any = true;
    }
    if (!any) return null;
    const c = box.getCenter(new THREE.Vector3());
    c.y = box.max.y;
    return c;
  }

  private cornerTicks(groups: Map<string, number[]>): Float32Array {
    const out: number[] = [];
    for (const list of groups.values()) {
      const fr = this.frames[list[0]!]!;
      const lo = [Infinity, Infinity, Infinity];
      const hi = [-Infinity, -Infinity, -Infinity];
      const axes = [fr.x, fr.y, fr.z];
      for (const i of list) {
        const f = this.frames[i]!;
        const r = this.fans[i]!.placement.radius;
        const ext = [r, r, f.depth / 2];
        for (let a = 0; a < 3; a++) {
          const ax = axes[a]!;
          const c = f.c[0] * ax[0] + f.c[1] * ax[1] + f.c[2] * ax[2];
          lo[a] = Math.min(lo[a]!, c - ext[a]! - 0.07);
          hi[a] = Math.max(hi[a]!, c + ext[a]! + 0.07);
        }
      }
      const world = (p: number[]) => [0, 1, 2].map((k) => axes[0]![k]! * p[0]! + axes[1]![k]! * p[1]! + axes[2]![k]! * p[2]!);
      for (let corner = 0; corner < 8; corner++) {
        const p = [corner & 1 ? hi[0]! : lo[0]!, corner & 2 ? hi[1]! : lo[1]!, corner & 4 ? hi[2]! : lo[2]!];
        for (let a = 0; a < 3; a++) {
          const q = [...p];
          const len = (hi[a]! - lo[a]!) * 0.22;
          q[a] = p[a]! + (p[a] === hi[a] ? -len : len);
          out.push(...world(p), ...world(q));
        }
      }
    }
    return new Float32Array(out);
  }

  private refreshBrackets(): void {
    const sel = new Map<string, number[]>();
    for (let i = 0; i < this.fans.length; i++) {
      if (!this.isSelected(i)) continue;
      const f = this.fans[i]!;
      const k = `${f.zoneId}|${f.side}`;
      sel.set(k, [...(sel.get(k) ?? []), i]);
    }
    this.setLines(this.selBox, sel.size > 0 ? this.cornerTicks(sel) : null);
    const hi = this.hoverKey === null ? -1 : this.keys.indexOf(this.hoverKey);
    const ui = hi >= 0 ? this.unitOfFan[hi] ?? -1 : -1;
    const unit = ui >= 0 ? this.units[ui]! : null;
    const hoveredSelected = unit ? Array.from({ length: unit.n }, (_, k) => this.isSelected(unit.first + k)).some(Boolean) : false;
    this.setLines(this.hoverBox, unit && !hoveredSelected ? this.cornerTicks(new Map([['h', Array.from({ length: unit.n }, (_, k) => unit.first + k)]])) : null);
  }

  private setLines(l: THREE.LineSegments, pts: Float32Array | null): void {
    l.geometry.dispose();
    l.geometry = new THREE.BufferGeometry();
    if (pts) l.geometry.setAttribute('position', new THREE.BufferAttribute(pts, 3));
    l.visible = pts !== null;
  }

  /** The fan keys in draw order with their world positions (for the particles). */
  positions(): { key: string; role: Role; pos: V3; normal: V3 }[] {
    return this.fans.map((f, i) => ({ key: this.keys[i]!, role: f.role, pos: this.frames[i]!.c, normal: this.frames[i]!.z }));
  }

  /** Segments of a round opening or ring: fewer in the simple look, where every triangle costs processor time. */
  private round(): number { return this.surfaces.look === 'simple' ? 40 : 72; }

  private framePool(k: number): InstancedPool {
    let pool = this.framePools[k];
    if (!pool) {
      const material = this.surfaces.material({ roughness: 0.5, metalness: 0.28 });
      pool = new InstancedPool(this.group, frameGeometry(k + 1, this.round()), material, [], k === 0 ? 'frames' : `frames${k + 1}`, 0, true);
      this.framePools[k] = pool;
    }
    return pool;
  }

  private madeFramePools(): InstancedPool[] {
    return this.framePools.filter((p): p is InstancedPool => p !== null);
  }

  dispose(): void {
    for (const p of [...this.madeFramePools(), this.rotors, this.rings, this.glow]) p.dispose();
    for (const l of [this.selBox, this.hoverBox]) {
      l.geometry.dispose();
      (l.material as THREE.Material).dispose();
    }
  }
}

export { v3 };
