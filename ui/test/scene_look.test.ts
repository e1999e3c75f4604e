import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { lookForRenderer } from '../src/scene/look_probe';
import { SurfaceKit } from '../src/scene/scene_look';

describe('scene look', () => {
  it.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', false, 'simple'],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', false, 'simple'],
    ['softpipe', false, 'simple'],
    ['Microsoft Basic Render Driver', false, 'simple'],
    ['Software Rasterizer', false, 'simple'],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 4080 (0x00002704) Direct3D11 vs_5_0 ps_5_0, D3D11)', false, 'full'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false, 'full'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', true, 'simple'],
    [null, false, 'full'],
  ] as const)('renderer %j (performance caveat %s) draws the %s look', (renderer, caveat, look) => {
    expect(lookForRenderer(renderer, caveat)).toBe(look);
  });

  it('the simple look\'s surfaces follow the lights set after they were made', () => {
    const kit = new SurfaceKit('simple');
    const mat = kit.material({ color: 0x808080, roughness: 0.5, metalness: 0.7, transparent: true, opacity: 0.5 }) as THREE.ShaderMaterial;
    const sky = new THREE.HemisphereLight(0xffffff, 0x000000, 1);
    const key = new THREE.DirectionalLight(0xffffff, 2);
    key.position.set(3, 4, 0);
    kit.setLights(sky, [key]);
    const u = mat.uniforms;
    expect(u.uDirs!.value[0].distanceTo(new THREE.Vector3(0.6, 0.8, 0))).toBeLessThan(1e-9);
    expect(u.uDirCols!.value[0].r).toBeGreaterThan(u.uDirCols!.value[1].r);
    expect(u.uDirCols!.value[1].toArray()).toEqual([0, 0, 0]);
    key.position.set(0, 0, -5);
    kit.setLights(sky, [key]);
    expect(u.uDirs!.value[0].distanceTo(new THREE.Vector3(0, 0, -1))).toBeLessThan(1e-9);
    expect(u.uOpacity!.value).toBe(0.5);
    expect(mat.transparent).toBe(true);
    expect(new SurfaceKit('full').material({ roughness: 0.5 })).toBeInstanceOf(THREE.MeshStandardMaterial);
  });
});
