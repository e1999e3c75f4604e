// Profile overrides: a stored override as the interface keeps it, and the profiles made from channels. Pure: no DOM, nothing at import time.

import { deepCopy, isObject, jsonText, type JsonObject } from '../../base/json';
import { OVERRIDE_SLICES, overrideDiff, overrideSlicesOf } from './channel_model';

export const CONFIG_SCHEMA_VERSION = 1;
export const OVERRIDE_SECTIONS = OVERRIDE_SLICES;
export type OverrideSection = (typeof OVERRIDE_SLICES)[number];
export { overrideDiff, overrideSlicesOf };

/** A stored override as the interface keeps it: the present, non-null sections, copied; nothing else. */
export function cleanOverride(v: unknown): JsonObject {
  const out: JsonObject = {};
  if (!isObject(v)) return out;
  for (const k of OVERRIDE_SECTIONS) if (v[k] !== undefined && v[k] !== null) out[k] = deepCopy(v[k]);
  return out;
}

/** A profile holding the snapshot of each channel that has an id. */
export function profileFromChannels(channels: readonly unknown[]): { channelOverrides: JsonObject } {
  const channelOverrides: JsonObject = {};
  for (const ch of channels) {
    if (!isObject(ch) || typeof ch.channelId !== 'string' || ch.channelId === '') continue;
    channelOverrides[ch.channelId] = overrideSlicesOf(ch);
  }
  return { channelOverrides };
}

/** `over` merged into `base`: objects member by member and recursively, anything else (lists too) replaced whole. */
function mergeInto(base: unknown, over: unknown): unknown {
  if (!isObject(base) || !isObject(over)) return deepCopy(over);
  const out: JsonObject = deepCopy(base);
  for (const [k, v] of Object.entries(over)) if (v !== undefined) out[k] = mergeInto(out[k], v);
  return out;
}

/**
 * The channel a profile's override makes of it, as the engine runs it: the override's six sections
 * merged into the channel; an override that is not an object changes nothing.
 */
export function channelUnderOverride(ch: JsonObject, override: unknown): JsonObject {
  const out = deepCopy(ch);
  if (!isObject(override)) return out;
  for (const k of OVERRIDE_SECTIONS) if (override[k] !== undefined && override[k] !== null) out[k] = mergeInto(out[k], override[k]);
  return out;
}

/**
 * A profile's override after an edit made to the channel it gives: the edit runs on that channel,
 * and the override keeps, whole, each section it held or the edit made differ from the channel.
 * Members outside the sections are kept as stored.
 */
export function overrideAfterEdit(ch: JsonObject, override: unknown, edit: (running: JsonObject) => void): JsonObject {
  const running = channelUnderOverride(ch, override);
  edit(running);
  const out: JsonObject = isObject(override) ? deepCopy(override) : {};
  for (const k of OVERRIDE_SECTIONS) {
    const held = isObject(override) && override[k] !== undefined && override[k] !== null;
    if (running[k] === undefined) delete out[k];
    else if (held || jsonText(running[k]) !== jsonText(ch[k])) out[k] = deepCopy(running[k]);
  }
  return out;
}
