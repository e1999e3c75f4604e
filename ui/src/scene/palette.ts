// The scene's colours, read once from the style sheet's design tokens and shared by every drawing
// part of the 3D view.

import * as THREE from 'three';
import { cssVar, tokenHex } from '../kit/tokens';

const PROPS = {
  bg: '--scene-bg', sky: '--scene-sky', ground: '--scene-ground', fill: '--scene-fill', metal: '--scene-metal', panel: '--scene-panel',
  glass: '--scene-glass', pcb: '--scene-pcb', device: '--scene-device', sel: '--scene-sel', hover: '--scene-hover', flowIn: '--flow-in',
  flowOut: '--flow-out', coolant: '--temp-cold', diffuser: '--scene-diffuser', text2: '--text2', axW: '--ax-w', axD: '--ax-d', axH: '--ax-h',
} as const;

export type ScenePalette = Record<keyof typeof PROPS, THREE.Color>;

let palette: ScenePalette | null = null;

export function scenePalette(): ScenePalette {
  if (palette) return palette;
  if (!cssVar('--scene-bg')) console.warn('[scene] design tokens not found: is the style sheet src/styles/tokens imported? Drawing with the colours read.');
  const out = {} as ScenePalette;
  for (const [k, prop] of Object.entries(PROPS) as [keyof typeof PROPS, string][]) out[k] = new THREE.Color(tokenHex(prop));
  palette = out;
  return out;
}

/** A linear mix of two colours (t = 0 gives a). */
export const mixLinear = (a: THREE.Color, b: THREE.Color, t: number): THREE.Color => a.clone().lerp(b, t);

/** A mix in sRGB space, as the style sheet mixes. */
export function mixSrgb(a: THREE.Color, b: THREE.Color, t: number): THREE.Color {
  const x = a.clone().convertLinearToSRGB();
  const y = b.clone().convertLinearToSRGB();
  return x.lerp(y, t).convertSRGBToLinear();
}
