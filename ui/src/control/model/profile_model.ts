// Profile overrides: a stored override as the interface keeps it, and the profiles made from channels. Pure: no DOM, nothing at import time.

import { deepCopy, isObject, type JsonObject } from '../../base/json';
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
