// Which look the 3D view can afford on this machine, asked of a throwaway context, and the look the
// mounted view draws with. Without three.js, so that the start-up and the options read them before
// the view's own code has loaded.

export type SceneLook = 'full' | 'simple';

/** Words in a renderer's name that mark a software rasteriser (compared without case). */
const SOFTWARE_RENDERERS = ['swiftshader', 'llvmpipe', 'softpipe', 'software', 'basic render driver'];

/**
 * The look for a renderer: simple when the browser refused a context without a major performance
 * caveat, or when the renderer's name is one of a software rasteriser's.
 */
export function lookForRenderer(renderer: string | null, performanceCaveat: boolean): SceneLook {
  if (performanceCaveat) return 'simple';
  const name = (renderer ?? '').toLowerCase();
  return SOFTWARE_RENDERERS.some((w) => name.includes(w)) ? 'simple' : 'full';
}

interface RendererInfo { UNMASKED_RENDERER_WEBGL: number }

/** Asks a throwaway WebGL 2 context what draws it, then gives the context back. */
export function probeSceneLook(doc: Document = document): SceneLook {
  const gl = doc.createElement('canvas').getContext('webgl2', { failIfMajorPerformanceCaveat: true });
  if (!gl) return 'simple';
  try {
    const info = gl.getExtension('WEBGL_debug_renderer_info') as RendererInfo | null;
    const name: unknown = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return lookForRenderer(typeof name === 'string' ? name : null, false);
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
}

let lookInUse: SceneLook | null = null;

/** The look the mounted 3D view draws with; null while no 3D view is mounted. */
export function sceneLookInUse(): SceneLook | null { return lookInUse; }

export function setSceneLookInUse(look: SceneLook | null): void { lookInUse = look; }
