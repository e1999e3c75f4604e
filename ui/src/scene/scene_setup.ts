// The scene's set-up: the models it is made of (made ahead, a few at a time, or all at once), its
// lights, the floor grid of each look and the soft shadow under the case. Built once; the scene
// places and disposes of them.

import * as THREE from 'three';
import { mm, towerBoxOfSize } from '../rig/model/case_model';
import { FanField } from './fan_field';
import { scenePalette } from './palette';
import { ProbeField } from './probe_field';
import type { SceneLook } from './look_probe';
import { SurfaceKit } from './scene_look';
import { TowerModel } from './tower_model';
import { WaterField } from './water_field';

export interface SceneParts { surfaces: SurfaceKit; tower: TowerModel; fans: FanField; water: WaterField; probes: ProbeField }

function* partSteps(look: SceneLook): Generator<void, SceneParts> {
  const surfaces = new SurfaceKit(look);
  const tower = new TowerModel(surfaces);
  yield;
  const fans = new FanField(surfaces);
  yield;
  return { surfaces, tower, fans, water: new WaterField(surfaces), probes: new ProbeField() };
}

export function sceneParts(look: SceneLook): SceneParts {
  const steps = partSteps(look);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** `sceneParts` a model or two at a time, yielding between (`yieldTask`). */
export async function scenePartsInSteps(look: SceneLook, yieldTask: () => Promise<void>): Promise<SceneParts> {
  const steps = partSteps(look);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    await yieldTask();
  }
}

/** The four lights: sky and ground, key, fill and rim. */
export interface SceneLights {
  sky: THREE.HemisphereLight;
  key: THREE.DirectionalLight;
  fill: THREE.DirectionalLight;
  rim: THREE.DirectionalLight;
}

export function makeLights(): SceneLights {
  const pal = scenePalette();
  const lights = {
    sky: new THREE.HemisphereLight(pal.sky, pal.ground, 1.05),
    key: new THREE.DirectionalLight(pal.sky, 1.55),
    fill: new THREE.DirectionalLight(pal.fill, 0.5),
    rim: new THREE.DirectionalLight(pal.fill, 0.35),
  };
  lights.rim.position.set(0, 3, -4.2);
  return lights;
}

/** Puts the key and fill lights on the side the case shows (`sideSign`) and hands them to the surfaces. */
export function placeLights(lights: SceneLights, sideSign: number, surfaces: SurfaceKit): void {
  lights.key.position.set(2.2 * sideSign, 4.2, 2.6);
  lights.fill.position.set(-3.2 * sideSign, 1.6, 0.8);
  surfaces.setLights(lights.sky, [lights.key, lights.fill, lights.rim]);
}

/**
 * The floor grid of the simple look: the same lines (every 10 cm, stronger every metre, the two axes
 * in colour, fading out around the orbit centre) drawn as line segments instead of shaded per pixel.
 * The lines are laid around the origin and the whole grid moves by whole metres with the centre.
 */
export function makeLineGrid(): THREE.LineSegments {
  const pal = scenePalette();
  const cm = mm(10);
  const majorReach = 950;
  const minorReach = 450;
  const pos: number[] = [];
  const along: number[] = [];
  // Short pieces: a line reaching behind the camera may be dropped whole by a software rasteriser. The
  // 10 cm lines fade out by 4 m from the centre and the metre lines by 9 m, so each is laid only that far
  // (plus the half metre the grid may sit off the centre).
  const piece = 50;
  const lay = (k: number, reach: number): void => {
    for (let t = -reach; t < reach; t += piece) {
      const t1 = Math.min(reach, t + piece);
      pos.push(t * cm, 0, k * cm, t1 * cm, 0, k * cm);
      pos.push(k * cm, 0, t * cm, k * cm, 0, t1 * cm);
      along.push(0, 0, 1, 1);
    }
  };
  for (let k = -minorReach; k <= minorReach; k += 10) if (k % 100 !== 0) lay(k, minorReach);
  for (let k = -900; k <= 900; k += 100) lay(k, majorReach);
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  g.setAttribute('aAlong', new THREE.Float32BufferAttribute(along, 1));
  const mat = new THREE.ShaderMaterial({
    transparent: true, depthWrite: false,
    uniforms: { uCol: { value: pal.text2 }, uAxW: { value: pal.axW }, uAxD: { value: pal.axD }, uCentre: { value: new THREE.Vector2() }, uCm: { value: cm } },
    vertexShader: `
      attribute float aAlong; uniform float uCm;
      varying vec2 vW; varying float vKind;
      void main(){
        vec4 w = modelMatrix * vec4(position, 1.0);
        vW = w.xz;
        float r = abs((aAlong < 0.5 ? w.z : w.x) / uCm);
        vKind = r < 0.5 ? 2.0 + aAlong : (abs(mod(r + 50.0, 100.0) - 50.0) < 0.5 ? 1.0 : 0.0);
        gl_Position = projectionMatrix * viewMatrix * w;
      }`,
    fragmentShader: `
      uniform vec3 uCol; uniform vec3 uAxW; uniform vec3 uAxD; uniform vec2 uCentre; uniform float uCm;
      varying vec2 vW; varying float vKind;
      void main(){
        float d = length(vW - uCentre) / uCm;
        vec3 col = uCol;
        float a = vKind > 0.5 ? 0.22 : 0.1 * (1.0 - smoothstep(150.0, 400.0, d));
        if (vKind > 2.5) { col = uAxD; a = 0.55; } else if (vKind > 1.5) { col = uAxW; a = 0.55; }
        gl_FragColor = vec4(col, a * (1.0 - smoothstep(270.0, 900.0, d)));
        #include <colorspace_fragment>
      }`,
  });
  const l = new THREE.LineSegments(g, mat);
  l.position.y = -0.15;
  l.renderOrder = -2;
  l.frustumCulled = false;
  l.raycast = () => {};
  l.userData.step = 100 * cm;
  return l;
}

/** The floor grid of the full look: the same lines shaded per pixel on one plane. */
export function makeGrid(): THREE.Mesh {
  const pal = scenePalette();
  const size = 6000 * mm(10);
  const mat = new THREE.ShaderMaterial({
    transparent: true, depthWrite: false, extensions: {} as THREE.ShaderMaterial['extensions'],
    uniforms: { uCol: { value: pal.text2 }, uAxW: { value: pal.axW }, uAxD: { value: pal.axD }, uCentre: { value: new THREE.Vector2() }, uCm: { value: mm(10) } },
    vertexShader: 'varying vec3 vW; void main(){ vec4 w = modelMatrix * vec4(position,1.0); vW = w.xyz; gl_Position = projectionMatrix * viewMatrix * w; }',
    fragmentShader: `
      uniform vec3 uCol; uniform vec3 uAxW; uniform vec3 uAxD; uniform vec2 uCentre; uniform float uCm;
      varying vec3 vW;
      float lineAt(vec2 p, float step){ vec2 g = abs(fract(p / step - 0.5) - 0.5) * step / fwidth(p); return 1.0 - min(min(g.x, g.y), 1.0); }
      void main(){
        vec2 p = vW.xz / uCm;
        vec2 w2 = fwidth(p);
        float w = max(w2.x, w2.y);
        float minor = lineAt(p, 10.0) * clamp(1.0 - w / 3.5, 0.0, 1.0);
        float major = lineAt(p, 100.0);
        float a = max(0.35 * minor, 0.8 * major) * 0.2;
        vec3 col = uCol;
        float ax = 1.0 - min(abs(p.y) / w2.y, 1.0);
        float az = 1.0 - min(abs(p.x) / w2.x, 1.0);
        if (ax > 0.0) { col = uAxW; a = max(a, 0.55 * ax); }
        if (az > 0.0) { col = uAxD; a = max(a, 0.55 * az); }
        float d = length(vW.xz - uCentre) / uCm;
        a *= 1.0 - smoothstep(270.0, 900.0, d);
        gl_FragColor = vec4(col, a);
        #include <colorspace_fragment>
      }`,
  });
  const g = new THREE.PlaneGeometry(size, size).rotateX(-Math.PI / 2);
  const m = new THREE.Mesh(g, mat);
  m.position.y = -0.15;
  m.renderOrder = -2;
  m.frustumCulled = false;
  m.raycast = () => {};
  return m;
}

/**
 * The soft floor shadow under the case: darkest in the middle, fading to nothing at its edges, worked
 * out per pixel from the distance to the edge (no texture to sample).
 */
export function makeShadow(): THREE.Mesh {
  const mat = new THREE.ShaderMaterial({
    transparent: true, depthWrite: false,
    vertexShader: 'varying vec2 vUv; void main(){ vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }',
    fragmentShader: `
      varying vec2 vUv;
      void main(){
        float a = min(1.0, max(abs(vUv.x - 0.5), abs(vUv.y - 0.5)) * 2.0);
        float alpha = a < 0.55 ? 0.75 - 0.4 * a / 0.55 : 0.35 * (1.0 - (a - 0.55) / 0.45);
        gl_FragColor = vec4(0.0, 0.0, 0.0, 0.7 * max(alpha, 0.0));
      }`,
  });
  const m = new THREE.Mesh(new THREE.PlaneGeometry(1, 1).rotateX(-Math.PI / 2), mat);
  m.position.y = -0.15 + mm(1.5);
  m.renderOrder = -1;
  m.raycast = () => {};
  const mid = towerBoxOfSize('mid');
  m.scale.set(mid.w + mm(220), 1, mid.d + mm(220));
  return m;
}
