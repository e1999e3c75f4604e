// Channel-side records the core reads: logical (virtual) sensors and profile overrides.

import { deepCopy, isObject, type JsonObject } from '../base/json';
import { num, objects, textOrNull } from '../base/rules';

export const LOGICAL_OPS = ['max', 'min', 'avg', 'weighted', 'sum', 'delta'] as const;

function normalizeInput(v: unknown): JsonObject | null {
  if (typeof v === 'string' && v) return { sensorId: v, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 };
  if (!isObject(v) || textOrNull(v.sensorId) === null) return null;
  return {
    sensorId: v.sensorId, weight: num(v.weight, 1), offsetC: num(v.offsetC, 0), clampMinC: num(v.clampMinC, -273),
    clampMaxC: num(v.clampMaxC, 150), staleAfterMs: num(v.staleAfterMs, 2000),
  };
}

/** The logical sensors as stored: entries without an id dropped, names trimmed, unknown ops `max`. */
export function readVirtualSensors(v: unknown): JsonObject[] {
  return objects(v)
    .filter((s) => textOrNull(s.id) !== null)
    .map((s) => {
      const sources = (Array.isArray(s.sources) ? s.sources : Array.isArray(s.inputs) ? s.inputs : [])
        .map(normalizeInput)
        .filter((x): x is JsonObject => x !== null);
      return {
        id: s.id as string,
        name: typeof s.name === 'string' ? s.name.trim().slice(0, 40) : '',
        op: (LOGICAL_OPS as readonly unknown[]).includes(s.op) ? s.op : 'max',
        sources,
        inputs: sources.map((x) => x.sensorId as string),
      };
    });
}

/** One entry of a profile's `channelOverrides`: an object, copied. */
export function readChannelOverride(v: unknown): JsonObject {
  return isObject(v) ? deepCopy(v) : {};
}
