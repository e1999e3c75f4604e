import * as THREE from 'three';
import { describe, expect, it } from 'vitest';
import { warmUpParts, warmUpScene } from '../src/scene/scene_warmup';

/** A scene of two meshes sharing a material, one of another material, and a hidden group's mesh. */
function fixture() {
  const scene = new THREE.Scene();
  const shared = new THREE.MeshBasicMaterial();
  const a = new THREE.Mesh(new THREE.BoxGeometry(), shared);
  const b = new THREE.Mesh(new THREE.BoxGeometry(), shared);
  const c = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial());
  const hidden = new THREE.Group();
  hidden.visible = false;
  const d = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial());
  hidden.add(d);
  a.name = 'a';
  b.name = 'b';
  c.name = 'c';
  d.name = 'd';
  scene.add(a, b, c, hidden);
  return { scene, a, b, c, d };
}

/** Stands in for the WebGL renderer: records what each draw showed and in which scissor box. */
function fakeRenderer(scene: THREE.Scene, clock: { t: number }, drawMs: number) {
  const draws: { shown: string[]; box: number[] }[] = [];
  let box = [0, 0, 0, 0];
  let scissor = false;
  const reads: number[] = [];
  const gl = { RGBA: 1, UNSIGNED_BYTE: 2, LINK_STATUS: 3, getProgramParameter: () => true, readPixels: () => { reads.push(draws.length); } };
  const renderer = {
    getContext: () => gl,
    compile: () => new Set<THREE.Material>(),
    properties: { get: () => ({}) },
    getViewport: (v: THREE.Vector4) => v.set(0, 0, 800, 600),
    setScissor: (...b: number[]) => { box = b; },
    setScissorTest: (on: boolean) => { scissor = on; },
    render: () => {
      const shown: string[] = [];
      scene.traverseVisible((o) => { if ((o as THREE.Mesh).isMesh) shown.push(o.name); });
      draws.push({ shown, box: scissor ? box : [] });
      clock.t += drawMs;
    },
  };
  return { renderer: renderer as unknown as THREE.WebGLRenderer, draws, reads, scissorOn: () => scissor };
}

describe('3D view warm-up', () => {
  it('takes the first object of each material drawn, and nothing hidden', () => {
    const { scene, a, b, c } = fixture();
    const { drawn, parts } = warmUpParts(scene);
    expect(drawn).toEqual([a, b, c]);
    expect(parts).toEqual([a, c]);
  });

  it('draws each part alone in one pixel, then the whole view in bands, and leaves everything as it was', async () => {
    const { scene, d } = fixture();
    const clock = { t: 0 };
    const fake = fakeRenderer(scene, clock, 30);
    let yields = 0;
    await warmUpScene({ renderer: fake.renderer, scene, camera: new THREE.PerspectiveCamera(), now: () => clock.t, live: () => true },
      async () => { yields++; }, 20);
    expect(fake.draws).toEqual([
      { shown: ['a'], box: [0, 0, 1, 1] },
      { shown: ['c'], box: [0, 0, 1, 1] },
      { shown: ['a', 'b', 'c'], box: [0, 0, 800, 150] },
      { shown: ['a', 'b', 'c'], box: [0, 150, 800, 150] },
      { shown: ['a', 'b', 'c'], box: [0, 300, 800, 150] },
      { shown: ['a', 'b', 'c'], box: [0, 450, 800, 150] },
    ]);
    // Every draw waited for by a read of its pixel, each in a task of its own (a draw runs past the budget).
    expect(fake.reads).toEqual([1, 2, 3, 4, 5, 6]);
    expect(yields).toBe(1 + 6);
    expect(fake.scissorOn()).toBe(false);
    expect(warmUpParts(scene).drawn.map((o) => o.name)).toEqual(['a', 'b', 'c']);
    expect(d.parent?.visible).toBe(false);
  });

  it('stops when the view goes, with every object shown again', async () => {
    const { scene } = fixture();
    const clock = { t: 0 };
    const fake = fakeRenderer(scene, clock, 5);
    let live = true;
    await warmUpScene({ renderer: fake.renderer, scene, camera: new THREE.PerspectiveCamera(), now: () => clock.t, live: () => live },
      async () => { if (fake.draws.length > 0) live = false; }, 1);
    expect(fake.draws).toHaveLength(1);
    expect(warmUpParts(scene).drawn.map((o) => o.name)).toEqual(['a', 'b', 'c']);
  });
});
