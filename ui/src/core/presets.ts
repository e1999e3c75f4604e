// The built-in curve presets and the user's, as the controller lists them.

import { deepCopy, isObject, type JsonObject } from '../base/json';

export interface CurvePreset { name: string; builtin: boolean; curve: JsonObject }

const pts = (...p: [number, number][]): JsonObject[] => p.map(([tempC, pwmPct]) => ({ tempC, pwmPct }));

export const BUILTIN_PRESETS: readonly CurvePreset[] = [
  { name: 'silent', builtin: true, curve: { type: 'points', points: pts([30, 0], [50, 25], [70, 55], [85, 100]), hystUpC: 0, hystDownC: 2 } },
  { name: 'balanced', builtin: true, curve: { type: 'points', points: pts([30, 20], [50, 40], [70, 75], [85, 100]), hystUpC: 0, hystDownC: 2 } },
  { name: 'performance', builtin: true, curve: { type: 'points', points: pts([30, 35], [50, 60], [65, 90], [75, 100]), hystUpC: 0, hystDownC: 2 } },
  { name: 'linear', builtin: true, curve: { type: 'points', points: pts([30, 20], [90, 100]), hystUpC: 0, hystDownC: 2 } },
  { name: 'steps', builtin: true, curve: { type: 'steps', points: pts([30, 25], [55, 50], [70, 75], [80, 100]), hystUpC: 0, hystDownC: 2 } },
];

export function curvePresets(userPresets: unknown[]): CurvePreset[] {
  const user = userPresets.filter(isObject).filter((p) => typeof p.name === 'string' && isObject(p.curve))
    .map((p) => ({ name: p.name as string, builtin: false, curve: deepCopy(p.curve as JsonObject) }));
  return [...BUILTIN_PRESETS.map((p) => ({ ...p, curve: deepCopy(p.curve) })), ...user];
}
