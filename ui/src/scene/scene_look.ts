// How richly the 3D view draws. Without graphics acceleration the browser shades every pixel on the
// processor (a software rasteriser): there the view draws a simple look — no image-based lighting, no
// multisampling, pixel ratio 1, cheaper materials — so that it keeps pace with the rest of the page
// and its first frame comes quickly. A graphics card keeps the full look.

import * as THREE from 'three';
import type { SceneLook } from './look_probe';

export type SurfaceParams = Pick<THREE.MeshStandardMaterialParameters,
  'color' | 'roughness' | 'metalness' | 'transparent' | 'opacity' | 'depthWrite' | 'side'>;

const MAX_DIRECTIONAL = 3;
const ROOM_LIGHT = 1.6;
const SHEEN = 0.05;
/** The simple look's directional lights are stronger, to keep the faces of a box apart without the room's reflections. */
const DIRECTIONAL_GAIN = 1.7;

/** The scene's lights as the simple look's surfaces read them: sky and ground, and up to three directional lights. */
export interface SimpleLightUniforms {
  uSky: { value: THREE.Color };
  /** Even grey light standing in for the full look's room environment. */
  uRoom: { value: number };
  uGround: { value: THREE.Color };
  uDirs: { value: THREE.Vector3[] };
  uDirCols: { value: THREE.Color[] };
}

// Lambert shading (the same sums as three.js's Lambert material: sky/ground by the normal's height, plus
// each light by the cosine of its angle, over pi) worked out once per vertex. The case is made of flat
// faces lit by far lights, so a face comes out as the Lambert material draws it, at an unlit surface's cost.
const SIMPLE_VERTEX = `
  uniform vec3 uColor; uniform float uSheen; uniform vec3 uSky; uniform vec3 uGround; uniform float uRoom;
  uniform vec3 uDirs[${MAX_DIRECTIONAL}]; uniform vec3 uDirCols[${MAX_DIRECTIONAL}];
  varying vec3 vLit;
  void main() {
    mat4 model = modelMatrix;
    #ifdef USE_INSTANCING
      model = modelMatrix * instanceMatrix;
    #endif
    vec4 w = model * vec4(position, 1.0);
    vec3 n = normalize(mat3(model) * normal);
    if (dot(n, cameraPosition - w.xyz) < 0.0) n = -n;
    vec3 light = mix(uGround, uSky, 0.5 * n.y + 0.5) + uRoom;
    for (int i = 0; i < ${MAX_DIRECTIONAL}; i++) light += uDirCols[i] * max(dot(n, uDirs[i]), 0.0);
    vec3 albedo = uColor;
    #ifdef USE_INSTANCING_COLOR
      albedo *= instanceColor;
    #endif
    vLit = albedo * light * 0.3183098862 + uSheen;
    gl_Position = projectionMatrix * viewMatrix * w;
  }`;

const SIMPLE_FRAGMENT = `
  uniform float uOpacity;
  varying vec3 vLit;
  void main() {
    gl_FragColor = vec4(vLit, uOpacity);
    #include <tonemapping_fragment>
    #include <colorspace_fragment>
  }`;

/**
 * Makes the lit surfaces of one 3D view in its look: physically based in the full look; in the simple
 * look Lambert shading per vertex under the lights given by `setLights`, metals a little darker.
 */
export class SurfaceKit {
  readonly lights: SimpleLightUniforms = {
    uSky: { value: new THREE.Color(0, 0, 0) },
    uRoom: { value: ROOM_LIGHT },
    uGround: { value: new THREE.Color(0, 0, 0) },
    uDirs: { value: Array.from({ length: MAX_DIRECTIONAL }, () => new THREE.Vector3(0, 1, 0)) },
    uDirCols: { value: Array.from({ length: MAX_DIRECTIONAL }, () => new THREE.Color(0, 0, 0)) },
  };

  constructor(readonly look: SceneLook) {}

  material(p: SurfaceParams): THREE.Material {
    if (this.look === 'full') return new THREE.MeshStandardMaterial(p);
    const { roughness = 1, metalness = 0, color, transparent = false, opacity = 1, depthWrite = true, side = THREE.FrontSide } = p;
    const albedo = new THREE.Color(color ?? 0xffffff).multiplyScalar(1 - 0.35 * metalness);
    // An even sheen stands in for the room's reflection on smooth surfaces.
    const sheen = SHEEN * (1 - roughness) * (0.5 + metalness);
    return new THREE.ShaderMaterial({
      uniforms: { ...this.lights, uColor: { value: albedo }, uSheen: { value: sheen }, uOpacity: { value: opacity } } as unknown as Record<string, THREE.IUniform>,
      vertexShader: SIMPLE_VERTEX, fragmentShader: SIMPLE_FRAGMENT, transparent, depthWrite, side, forceSinglePass: true,
    });
  }

  /** Takes the sky and directional lights' colours, strengths and directions (towards the light). */
  setLights(sky: THREE.HemisphereLight, dirs: readonly THREE.DirectionalLight[]): void {
    const u = this.lights;
    u.uSky.value.copy(sky.color).multiplyScalar(sky.intensity);
    u.uGround.value.copy(sky.groundColor).multiplyScalar(sky.intensity);
    for (let i = 0; i < MAX_DIRECTIONAL; i++) {
      const d = dirs[i];
      if (!d) {
        u.uDirCols.value[i]!.setRGB(0, 0, 0);
        continue;
      }
      u.uDirs.value[i]!.copy(d.position).sub(d.target.position).normalize();
      u.uDirCols.value[i]!.copy(d.color).multiplyScalar(d.intensity * DIRECTIONAL_GAIN);
    }
  }
}
