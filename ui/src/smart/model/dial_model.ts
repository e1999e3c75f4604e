// The ceiling dial's arithmetic: its 50..100 °C scale, the whole-degree values it may take
// (55..95), the keys that move it and the engage band it tints. Pure.

export const DIAL_SCALE_LO = 50;
export const DIAL_SCALE_HI = 100;
export const DIAL_MIN = 55;
export const DIAL_MAX = 95;
export const DIAL_TICKS = [50, 60, 70, 80, 90, 100] as const;

/** A temperature's place along the track, % of the 50..100 °C scale (not clamped). */
export const dialPct = (c: number): number => ((c - DIAL_SCALE_LO) / (DIAL_SCALE_HI - DIAL_SCALE_LO)) * 100;

export const clampDial = (v: number): number => Math.min(DIAL_MAX, Math.max(DIAL_MIN, Math.round(v)));

/** The dial value under a pointer at `fraction` (0..1) of the track. */
export const dialValueAt = (fraction: number): number => clampDial(DIAL_SCALE_LO + fraction * (DIAL_SCALE_HI - DIAL_SCALE_LO));

/** The value a key gives, or null for a key the dial does not take. */
export function dialKey(key: string, v: number): number | null {
  switch (key) {
    case 'ArrowUp': case 'ArrowRight': return clampDial(v + 1);
    case 'ArrowDown': case 'ArrowLeft': return clampDial(v - 1);
    case 'PageUp': return clampDial(v + 5);
    case 'PageDown': return clampDial(v - 5);
    case 'Home': return DIAL_MIN;
    case 'End': return DIAL_MAX;
    default: return null;
  }
}

/** The engage band below a value: from value − band, at most down to the scale's start. */
export function engageBand(v: number, bandC: number): { fromPct: number; widthPct: number } {
  const w = Math.max(0, Math.min(bandC, v - DIAL_SCALE_LO));
  return { fromPct: dialPct(v - w), widthPct: dialPct(v) - dialPct(v - w) };
}

/** The unreachable zone up to the lowest holdable ceiling; hidden when unknown or at the lowest value. */
export function unreachableZone(minCeiling: number | null): { widthPct: number } | null {
  if (minCeiling === null || minCeiling <= DIAL_MIN) return null;
  return { widthPct: dialPct(Math.min(DIAL_SCALE_HI, minCeiling)) };
}

/** A release commits only a value that differs from the ceiling in force. */
export const dialCommits = (value: number, inForce: number): boolean => value !== inForce;

export interface DialBox { left: number; top: number; right: number; bottom: number }
export interface DialPlace { left: number; width: number; bottom: number }
export const DIAL_MAX_W = 440;
export const DIAL_MIN_W = 300;
const DIAL_MARGIN = 16;
const DIAL_BOTTOM = 14;
const DIAL_GAP = 8;

/**
 * Where the dial sits in a stage of `w` by `h` px so that it covers none of the stage's bottom
 * overlays (`avoid`, in stage coordinates): centred at the bottom when it fits, narrowed to the gap
 * between the overlays left and right of the centre when that gap holds its least width, otherwise
 * lifted above the highest of them.
 */
export function dialPlacement(w: number, h: number, avoid: readonly DialBox[]): DialPlace {
  let lo = DIAL_MARGIN;
  let hi = w - DIAL_MARGIN;
  for (const r of avoid) {
    if ((r.left + r.right) / 2 < w / 2) lo = Math.max(lo, r.right + DIAL_GAP);
    else hi = Math.min(hi, r.left - DIAL_GAP);
  }
  const full = Math.max(0, Math.min(DIAL_MAX_W, w - 2 * DIAL_MARGIN));
  if (hi - lo >= Math.min(DIAL_MIN_W, full)) {
    const width = Math.min(full, hi - lo);
    const left = Math.min(Math.max(w / 2 - width / 2, lo), hi - width);
    return { left: Math.round(left), width: Math.round(width), bottom: DIAL_BOTTOM };
  }
  const top = Math.min(...avoid.map((r) => r.top));
  return { left: Math.round((w - full) / 2), width: Math.round(full), bottom: Math.round(Math.max(DIAL_BOTTOM, h - top + DIAL_GAP)) };
}
