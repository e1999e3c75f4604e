// How the probe markers are coloured: a marker repaints only when its colour step changes (a tenth
// of a degree for a temperature), and its colour follows the temperature scale, grey without a value.
// Pure: the colours themselves come from the caller.

/** The colour step of a probe's eased value: tenths of a degree, one step for any other value, NaN without one. */
export function probeColourStep(value: number | null | undefined, temp: boolean): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return Number.NaN;
  return temp ? Math.round(10 * value) : -1e9;
}

export type ProbeColourKind = 'none' | 'temp' | 'other';

/** What colour a marker takes: none (grey), the temperature colour of a whole degree, or the plain text colour. */
export function probeColourOf(value: number | null | undefined, temp: boolean): { kind: ProbeColourKind; degree: number } {
  if (typeof value !== 'number' || !Number.isFinite(value)) return { kind: 'none', degree: 0 };
  return temp ? { kind: 'temp', degree: Math.round(value) } : { kind: 'other', degree: 0 };
}

/** Whether any step differs from the last applied ones (NaN equals NaN here). */
export function stepsChanged(steps: ReadonlyMap<string, number>, last: ReadonlyMap<string, number>): boolean {
  if (steps.size !== last.size) return true;
  for (const [id, s] of steps) {
    const l = last.get(id);
    if (l === undefined || !Object.is(l, s)) return true;
  }
  return false;
}

/** A value target rounded to a tenth, as the markers ease towards it. */
export const probeTarget = (v: number): number => Math.round(v * 10) / 10;
