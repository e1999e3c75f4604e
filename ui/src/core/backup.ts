// Configuration backup files: the envelope written on export and the lenient reading on import.

import { readChannelOverride, readVirtualSensors } from '../control/model/channel_records';
import { normalizeSentinelConfig } from '../control/model/sentinel_records';
import { readRigConfig } from '../rig/model/rig_records';
import { readProfileSmart, readSmartSettings } from '../smart/model/smart_records';
import { CONFIG_SCHEMA_VERSION, defaultChannel, defaultConfig, defaultEngineSettings } from './defaults';
import { deepCopy, errorMessage, isObject, type JsonObject } from '../base/json';

export type ConfigImportCode = 'parse' | 'notKestrova' | 'tooNew' | 'backend';

export class ConfigImportError extends Error {
  constructor(readonly code: ConfigImportCode, message: string) {
    super(message);
    this.name = 'ConfigImportError';
  }
}

/** The backup file's text: a pretty-printed envelope around the configuration. */
export function buildBackupText(config: unknown, activeProfile: string, now: Date): string {
  const cfg = isObject(config) ? config : defaultConfig();
  const envelope = {
    app: 'Kestrova',
    kind: 'config-backup',
    schemaVersion: typeof cfg.schemaVersion === 'number' ? cfg.schemaVersion : 1,
    exportedAt: now.toISOString(),
    activeProfile,
    config: cfg,
  };
  return JSON.stringify(envelope, null, 2);
}

/** "kestrova-config-YYYY-MM-DD.json" for the day of export in UTC. */
export function backupFileName(now: Date): string {
  return `kestrova-config-${now.toISOString().slice(0, 10)}.json`;
}

type Kind = 'list' | 'object' | 'number' | 'string' | 'boolean' | 'null' | 'other';

function kindOf(v: unknown): Kind {
  if (Array.isArray(v)) return 'list';
  if (v === null) return 'null';
  if (typeof v === 'object') return 'object';
  if (typeof v === 'number') return 'number';
  if (typeof v === 'string') return 'string';
  if (typeof v === 'boolean') return 'boolean';
  return 'other';
}

/**
 * Shallow lenient merge of a value onto a default record: a member is taken from the value when it
 * has the default's kind (and, for numbers, is finite); members the default lacks are dropped.
 */
export function lenientMerge(value: unknown, def: JsonObject): JsonObject {
  const out = deepCopy(def);
  if (!isObject(value)) return out;
  for (const key of Object.keys(def)) {
    const v = value[key];
    if (v === undefined || v === null) continue;
    if (kindOf(v) !== kindOf(def[key])) continue;
    if (typeof v === 'number' && !Number.isFinite(v)) continue;
    out[key] = deepCopy(v);
  }
  return out;
}

function mergeChannel(entry: JsonObject): JsonObject {
  const def = defaultChannel(entry.channelId as string, typeof entry.name === 'string' ? entry.name : '');
  const out: JsonObject = {};
  for (const [key, d] of Object.entries(def)) {
    const v = entry[key];
    if (isObject(d)) {
      out[key] = isObject(v) ? lenientMerge(v, d) : deepCopy(d);
    } else if (v !== undefined && v !== null && kindOf(v) === kindOf(d) && (typeof v !== 'number' || Number.isFinite(v))) {
      out[key] = deepCopy(v);
    } else {
      out[key] = deepCopy(d);
    }
  }
  return out;
}

function versionOf(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 1;
}

/** Reads a backup (or bare configuration) file and rebuilds a complete configuration from it. */
export function readBackupFile(textIn: string): JsonObject {
  let value: unknown;
  try {
    value = JSON.parse(textIn);
  } catch (err) {
    throw new ConfigImportError('parse', `not valid JSON: ${errorMessage(err)}`);
  }
  if (!isObject(value)) throw new ConfigImportError('notKestrova', 'not a Kestrova config file');

  let cfg: JsonObject;
  const isBackup = value.app === 'Kestrova' && isObject(value.config);
  if (isBackup) cfg = value.config as JsonObject;
  else if (!('app' in value) && (Array.isArray(value.channels) || isObject(value.rig))) cfg = value;
  else throw new ConfigImportError('notKestrova', 'not a Kestrova config file');

  if ('channels' in cfg && !Array.isArray(cfg.channels)) throw new ConfigImportError('notKestrova', '`channels` is not an array');

  const version = Math.max(versionOf(cfg.schemaVersion), isBackup ? versionOf(value.schemaVersion) : 1);
  if (version > CONFIG_SCHEMA_VERSION) {
    throw new ConfigImportError('tooNew', `config schemaVersion ${version} is newer than this Kestrova understands (${CONFIG_SCHEMA_VERSION})`);
  }

  const def = defaultConfig();
  const seen = new Set<string>();
  const channels: JsonObject[] = [];
  for (const entry of Array.isArray(cfg.channels) ? cfg.channels : []) {
    if (!isObject(entry) || typeof entry.channelId !== 'string' || entry.channelId === '' || seen.has(entry.channelId)) continue;
    seen.add(entry.channelId);
    channels.push(mergeChannel(entry));
  }

  const profiles: JsonObject = {};
  if (isObject(cfg.profiles)) {
    for (const [name, p] of Object.entries(cfg.profiles)) {
      if (!name) continue;
      const overrides: JsonObject = {};
      if (isObject(p) && isObject(p.channelOverrides)) {
        for (const [id, o] of Object.entries(p.channelOverrides)) overrides[id] = readChannelOverride(o);
      }
      const profile: JsonObject = { channelOverrides: overrides };
      const smart = isObject(p) ? readProfileSmart(p.smart) : null;
      if (smart) profile.smart = smart;
      profiles[name] = profile;
    }
  }

  return {
    schemaVersion: CONFIG_SCHEMA_VERSION,
    engine: lenientMerge(cfg.engine, defaultEngineSettings()),
    channels,
    virtualSensors: readVirtualSensors(cfg.virtualSensors),
    profiles,
    profileRules: Array.isArray(cfg.profileRules) ? deepCopy(cfg.profileRules) : [],
    rig: readRigConfig(cfg.rig ?? {}),
    noiseBudget: lenientMerge(cfg.noiseBudget, def.noiseBudget as JsonObject),
    autoTune: lenientMerge(cfg.autoTune, def.autoTune as JsonObject),
    sentinel: normalizeSentinelConfig(cfg.sentinel),
    smart: readSmartSettings(cfg.smart),
  };
}
