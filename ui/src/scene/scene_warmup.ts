// The 3D view's warm-up: what its first frame would otherwise do in one long task, done a part at a
// time in short tasks ahead of it. A part's shaders are built and linked; then the part alone is
// drawn into one pixel of the canvas and that pixel read back, which waits until the graphics
// process has drawn it: a software renderer builds its drawing routines for each state on the first
// draw with it, hundreds of milliseconds in all, which the first real frame would otherwise wait
// for when the page puts the canvas on screen. Last the whole view is drawn once, in bands.

import * as THREE from 'three';

/** The whole view's first draw is made in this many bands, each in a step of its own. */
const BANDS = 4;

type Drawn = THREE.Object3D & { material?: THREE.Material | THREE.Material[] };

const materialsOf = (o: Drawn): THREE.Material[] => (o.material === undefined ? [] : Array.isArray(o.material) ? o.material : [o.material]);

/** The objects drawn as the scene stands, and among them the first of each material (its part). */
export function warmUpParts(scene: THREE.Scene): { drawn: Drawn[]; parts: Drawn[] } {
  const seen = new Set<THREE.Material>();
  const drawn: Drawn[] = [];
  const parts: Drawn[] = [];
  scene.traverseVisible((o: Drawn) => {
    const ms = materialsOf(o);
    if (ms.length === 0) return;
    drawn.push(o);
    if (ms.some((m) => !seen.has(m))) {
      for (const m of ms) seen.add(m);
      parts.push(o);
    }
  });
  return { drawn, parts };
}

export interface WarmUpTarget {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.Camera;
  now: () => number;
  /** False once the view is gone: the warm-up stops there. */
  live: () => boolean;
}

/**
 * Builds and then draws each part in turn, yielding (`yieldTask`) whenever a step has run `budgetMs`
 * and before the first. The canvas is left holding the whole view as it stood.
 */
export async function warmUpScene(t: WarmUpTarget, yieldTask: () => Promise<void>, budgetMs: number): Promise<void> {
  const { renderer, scene, camera } = t;
  const gl = renderer.getContext();
  const { drawn, parts } = warmUpParts(scene);
  // The caller's task is long enough already: the first part waits for a task of its own.
  await yieldTask();
  let start = t.now();
  const paced = async () => {
    if (t.now() - start < budgetMs) return;
    await yieldTask();
    start = t.now();
  };
  for (const part of parts) {
    if (!t.live()) return;
    // Asking for the link status waits for this part's programs only.
    for (const m of renderer.compile(part, camera, scene)) {
      const program = (renderer.properties.get(m) as { currentProgram?: { program: WebGLProgram } }).currentProgram;
      if (program) gl.getProgramParameter(program.program, gl.LINK_STATUS);
    }
    await paced();
  }
  const viewport = renderer.getViewport(new THREE.Vector4());
  const pixel = new Uint8Array(4);
  // Clears and draws inside the box only, then reads a pixel back, which waits until the graphics
  // process has drawn it.
  const drawIn = (x: number, y: number, w: number, h: number) => {
    renderer.setScissor(x, y, w, h);
    renderer.setScissorTest(true);
    try {
      renderer.render(scene, camera);
    } finally {
      renderer.setScissorTest(false);
    }
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  };
  // Each part alone in one pixel, over the whole viewport as a frame has it (a part drawn into a
  // smaller viewport leaves the first frame with most of its cost).
  for (const part of parts) {
    if (!t.live()) return;
    for (const o of drawn) o.visible = o === part;
    try {
      drawIn(0, 0, 1, 1);
    } finally {
      for (const o of drawn) o.visible = true;
    }
    await paced();
  }
  // Then the whole view, a band at a time: the first draw over the whole canvas still costs several
  // times a later frame's.
  for (let band = 0; band < BANDS; band++) {
    if (!t.live()) return;
    drawIn(viewport.x, viewport.y + (band * viewport.w) / BANDS, viewport.z, viewport.w / BANDS);
    await paced();
  }
}
