// The interface's default records. Every call yields a fresh record, since callers edit in place.

import { fanChannelDefault } from '../control/model/channel_model';
import { defaultSentinelConfig } from '../control/model/sentinel_records';
import { defaultRig } from '../rig/model/rig_records';
import { defaultSmartSettings } from '../smart/model/smart_records';
import type { JsonObject } from '../base/json';

/** The configuration schema version the interface understands. */
export const CONFIG_SCHEMA_VERSION = 1;

export function defaultEngineSettings(): JsonObject {
  return { tickRateHz: 4, telemetryIntervalMs: 1000, staleMs: 5000, revertOnDisconnect: false };
}

export function defaultConfig(): JsonObject {
  return {
    schemaVersion: CONFIG_SCHEMA_VERSION,
    engine: defaultEngineSettings(),
    channels: [],
    virtualSensors: [],
    profiles: {},
    profileRules: [],
    rig: defaultRig(),
    noiseBudget: { enabled: false, targetDba: 30, holdTempC: 80 },
    autoTune: { enabled: false, observeOnly: true },
    sentinel: defaultSentinelConfig(),
    smart: defaultSmartSettings(),
  };
}

/** The interface's default channel record: the fan default of the channel rules. */
export const defaultChannel = (channelId: string, name: string): JsonObject => fanChannelDefault(channelId, name);
