// The built-in curve presets and the user's, as the controller lists them.

import { deepCopy, isObject, type JsonObject } from '../base/json';

export interface CurvePreset { name: string; builtin: boolean; curve: JsonObject }

const pts = (...p: [number, number][]): JsonObject[] => p.map(([tempC, pwmPct]) => ({ tempC, pwmPct }));
const curveOf = (type: string, points: JsonObject[]): JsonObject => ({ type, points, hystUpC: 0, hystDownC: 2 });

// The names are the English words and are reserved for these presets; the label keys show them.
export const BUILTIN_CURVE_PRESETS: readonly CurvePreset[] = [
  { name: 'Silent', builtin: true, curve: curveOf('points', pts([30, 0], [50, 20], [70, 40], [85, 70], [95, 100])) },
  { name: 'Balanced', builtin: true, curve: curveOf('points', pts([30, 15], [50, 35], [70, 60], [85, 85], [95, 100])) },
  { name: 'Performance', builtin: true, curve: curveOf('points', pts([30, 30], [45, 50], [60, 75], [75, 100])) },
  { name: 'Linear', builtin: true, curve: curveOf('linear', pts([20, 0], [90, 100])) },
  { name: 'Steps', builtin: true, curve: curveOf('steps', pts([30, 20], [50, 40], [70, 70], [85, 100])) },
];

/** The text key of a built-in preset's label. */
export const presetLabelKey = (p: CurvePreset): string => `preset.${p.name.toLowerCase()}`;

/** Whether a name, trimmed, is one of the built-in names (exact case). */
export const isBuiltinPresetName = (name: string): boolean => BUILTIN_CURVE_PRESETS.some((p) => p.name === name.trim());

export function curvePresets(userPresets: unknown[]): CurvePreset[] {
  const user = userPresets.filter(isObject).filter((p) => typeof p.name === 'string' && isObject(p.curve))
    .map((p) => ({ name: p.name as string, builtin: false, curve: deepCopy(p.curve as JsonObject) }));
  return [...BUILTIN_CURVE_PRESETS.map((p) => ({ ...p, curve: deepCopy(p.curve) })), ...user];
}
