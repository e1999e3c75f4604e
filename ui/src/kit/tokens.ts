// Readers of the design tokens on the root element, cached until the theme changes.

import { colorIndex, deviceColorSlot } from './i18n';

const tokenCache = new Map<string, string>();
const rgbCache = new Map<string, [number, number, number]>();
let chartCache: ChartTheme | null = null;
let observer: MutationObserver | null = null;
const themeListeners = new Set<() => void>();

export function cssVar(name: string): string {
  const hit = tokenCache.get(name);
  if (hit !== undefined) return hit;
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  tokenCache.set(name, v);
  return v;
}

export function cssColorRgb(colour: string): [number, number, number] {
  const hit = rgbCache.get(colour);
  if (hit) return hit;
  const probe = document.createElement('i');
  probe.style.display = 'none';
  probe.style.color = colour;
  document.body.appendChild(probe);
  const resolved = getComputedStyle(probe).color;
  probe.remove();
  const nums = (resolved.match(/-?[\d.]+(?:e-?\d+)?/gi) ?? []).slice(0, 3).map(Number);
  const scale = /^color\(\s*srgb/i.test(resolved) ? 255 : 1;
  const out: [number, number, number] = nums.length < 3
    ? [0, 0, 0]
    : (nums.map((n) => Math.min(255, Math.max(0, Math.round(n * scale)))) as [number, number, number]);
  rgbCache.set(colour, out);
  return out;
}

export const rgbHex = ([r, g, b]: readonly number[]): string =>
  `#${[r, g, b].map((c) => Math.round(c ?? 0).toString(16).padStart(2, '0')).join('')}`;

export const tokenRgb = (name: string): [number, number, number] => cssColorRgb(cssVar(name) || 'black');
export const tokenHex = (name: string): string => rgbHex(tokenRgb(name));

export function tokenNumber(name: string): number {
  const n = Number.parseFloat(cssVar(name));
  return Number.isFinite(n) ? n : 0;
}

export function tokenMs(name: string): number {
  const v = cssVar(name);
  const n = Number.parseFloat(v);
  if (!Number.isFinite(n)) return 0;
  return v.endsWith('ms') ? n : n * 1000;
}

export function clearStyleCaches(): void {
  tokenCache.clear();
  rgbCache.clear();
}

export interface ChartTheme {
  bg: string; grid: string; gridMinor: string; tick: string; axisLabel: string; line: string; lineGhost: string; area: string;
  handleFill: string; handleRing: string; handleHover: string; handleActive: string; target: string; opGuide: string; opRing: string;
  critBand: string; critHatch: string; zeroBand: string; lineW: number; gridW: number; handleR: number; handleHit: number; opR: number;
  pad: { t: number; r: number; b: number; l: number }; font: string;
}

export function chartTheme(): ChartTheme {
  if (chartCache) return chartCache;
  chartCache = {
    bg: tokenHex('--chart-bg'), grid: cssVar('--chart-grid'), gridMinor: cssVar('--chart-grid-minor'), tick: tokenHex('--chart-tick'),
    axisLabel: tokenHex('--chart-axis-label'), line: tokenHex('--chart-line'), lineGhost: cssVar('--chart-line-ghost'),
    area: cssVar('--chart-area'), handleFill: tokenHex('--chart-handle-fill'), handleRing: tokenHex('--chart-handle-ring'),
    handleHover: tokenHex('--chart-handle-hover'), handleActive: tokenHex('--chart-handle-active'), target: tokenHex('--chart-target'),
    opGuide: cssVar('--chart-op-guide'), opRing: tokenHex('--chart-op-ring'), critBand: cssVar('--chart-crit-band'),
    critHatch: cssVar('--chart-crit-hatch'), zeroBand: cssVar('--chart-zero-band'), lineW: tokenNumber('--chart-line-w'),
    gridW: tokenNumber('--chart-grid-w'), handleR: tokenNumber('--chart-handle-r'), handleHit: tokenNumber('--chart-handle-hit'),
    opR: tokenNumber('--chart-op-r'),
    pad: { t: tokenNumber('--chart-pad-t'), r: tokenNumber('--chart-pad-r'), b: tokenNumber('--chart-pad-b'), l: tokenNumber('--chart-pad-l') },
    font: `400 ${cssVar('--fs-tiny')} ${cssVar('--font-ui')}`,
  };
  return chartCache;
}

export function resetThemeCaches(): void {
  chartCache = null;
  clearStyleCaches();
}

export function watchTheme(): ChartTheme {
  if (!observer) {
    observer = new MutationObserver(() => {
      resetThemeCaches();
      for (const l of [...themeListeners]) l();
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-app', 'data-theme', 'class'] });
  }
  return chartTheme();
}

export function onThemeChange(l: () => void): () => void {
  themeListeners.add(l);
  return () => { themeListeners.delete(l); };
}

/** The identity colour of a thing as #rrggbb, for canvases (`deviceColorVar` gives the CSS form). */
export const deviceColorHex = (text: string): string => tokenHex(`--dev-${colorIndex(text)}`);

/** The colour of a chart series by its position; 0 is the first colour and negative positions wrap. */
export const deviceColorAt = (i: number): string => tokenHex(`--dev-${deviceColorSlot(i)}`);
