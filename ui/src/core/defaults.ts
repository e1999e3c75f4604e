// The interface's default records. Every call yields a fresh record, since callers edit in place.

import { defaultSentinelConfig } from '../control/sentinel_records';
import { defaultRig } from '../rig/rig_records';
import { defaultSmartSettings } from '../smart/smart_records';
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

export function defaultChannel(channelId: string, name: string): JsonObject {
  return {
    channelId,
    name,
    enabled: true,
    kind: 'fan',
    mix: { op: 'max', sources: [] },
    curve: {
      type: 'points',
      points: [
        { tempC: 30, pwmPct: 20 },
        { tempC: 50, pwmPct: 40 },
        { tempC: 70, pwmPct: 75 },
        { tempC: 85, pwmPct: 100 },
      ],
      hystUpC: 0,
      hystDownC: 2,
    },
    feedForward: { enabled: false, source: 'gpuPower', gainPctPerUnit: 0, leadSec: 0, maxBoostPct: 0 },
    slew: { mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14, upRatePctPerSec: 1000, downRatePctPerSec: 4 },
    gust: { enabled: false, waveform: 'perlin', ampPct: 4, periodSec: 18, jitter: 0.4, fadeBandPct: 8, seed: 1337 },
    output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
    emergency: { tempC: 90, pwmPct: 100, clearHystC: 5 },
    dropoutFallbackPct: 60,
    calibration: { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
  };
}
