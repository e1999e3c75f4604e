// One linear undo/redo history over the user's edits. The stack is generic over a provider; the
// application installs the provider below, which captures channels, rig, profiles, labels and
// smart settings.

import { readSmartSettings, smartTooNew, type SmartModel } from '../smart/model/smart_records';
import type { RigConfig } from '../rig/model/rig_records';
import { deepCopy, isObject, jsonText, type JsonObject } from '../base/json';

export const UNDO_CAPACITY = 50;

export interface UndoProvider<S> {
  capture(): S;
  same(a: S, b: S): boolean;
  restore(state: S): void;
  onChange?(): void;
}

export class UndoStack<S = unknown> {
  private provider: UndoProvider<S> | null = null;
  private undoList: S[] = [];
  private redoList: S[] = [];
  private restoring = false;

  install(provider: UndoProvider<S>): void {
    this.provider = provider;
    this.undoList = [];
    this.redoList = [];
    this.notify();
  }

  push(): void {
    const p = this.provider;
    if (!p || this.restoring) return;
    const state = p.capture();
    const last = this.undoList[this.undoList.length - 1];
    if (last !== undefined && p.same(last, state)) {
      if (this.redoList.length > 0) {
        this.redoList = [];
        this.notify();
      }
      return;
    }
    this.undoList.push(state);
    if (this.undoList.length > UNDO_CAPACITY) this.undoList.shift();
    this.redoList = [];
    this.notify();
  }

  undo(): boolean { return this.step(this.undoList, this.redoList); }
  redo(): boolean { return this.step(this.redoList, this.undoList); }
  canUndo(): boolean { return this.undoList.length > 0; }
  canRedo(): boolean { return this.redoList.length > 0; }
  depth(): { undo: number; redo: number } { return { undo: this.undoList.length, redo: this.redoList.length }; }

  clear(): void {
    this.undoList = [];
    this.redoList = [];
    this.notify();
  }

  private step(from: S[], to: S[]): boolean {
    const p = this.provider;
    if (!p) return false;
    const current = p.capture();
    let target: S | undefined;
    while (from.length > 0) {
      const s = from.pop() as S;
      if (!p.same(s, current)) {
        target = s;
        break;
      }
    }
    if (target === undefined) {
      this.notify();
      return false;
    }
    to.push(current);
    if (to.length > UNDO_CAPACITY) to.shift();
    this.restoring = true;
    try {
      p.restore(target);
    } finally {
      this.restoring = false;
    }
    this.notify();
    return true;
  }

  private notify(): void {
    try {
      this.provider?.onChange?.();
    } catch (err) {
      console.error('[undo] listener failed:', err);
    }
  }
}

// The application's provider --------------------------------------------------------------------

const CHANNEL_MEMBERS = ['name', 'mix', 'curve', 'feedForward', 'slew', 'gust', 'output'] as const;

export interface EditState {
  channels: Record<string, JsonObject>;
  rig: RigConfig;
  profiles: JsonObject;
  profileRules: unknown[];
  virtualSensors: unknown[];
  channelLabels: Record<string, string>;
  sensorLabels: Record<string, string>;
  smart: JsonObject | null;
}

export interface EditStateContext {
  config(): JsonObject;
  rig(): RigConfig;
  replaceRig(rig: RigConfig): void;
  ui(): { channelLabels: Record<string, string>; sensorLabels: Record<string, string> };
  saveUi(): void;
  touchConfig(): void;
  /** Makes a channel pump-safe again after its members were put back. */
  sanitizeChannel(channel: JsonObject): void;
  /** Hands a model that differs from the live one to the smart controller. */
  restoreModel?(model: JsonObject | null): void;
  /** Checks the selection against the restored records and notifies with the reason `undo`. */
  afterRestore?(): void;
}

function channelsOf(cfg: JsonObject): JsonObject[] {
  return Array.isArray(cfg.channels) ? cfg.channels.filter(isObject) : [];
}

export function captureEditState(ctx: EditStateContext): EditState {
  const cfg = ctx.config();
  const channels: Record<string, JsonObject> = {};
  for (const ch of channelsOf(cfg)) {
    if (typeof ch.channelId !== 'string' || !ch.channelId) continue;
    const kept: JsonObject = {};
    for (const m of CHANNEL_MEMBERS) kept[m] = deepCopy(ch[m]);
    channels[ch.channelId] = kept;
  }
  let smart: JsonObject | null = null;
  if (!smartTooNew(cfg.smart)) {
    smart = deepCopy(readSmartSettings(cfg.smart)) as JsonObject;
    delete smart.headerConfirmations;
  }
  const ui = ctx.ui();
  return {
    channels,
    rig: deepCopy(ctx.rig()),
    profiles: deepCopy(isObject(cfg.profiles) ? cfg.profiles : {}),
    profileRules: deepCopy(Array.isArray(cfg.profileRules) ? cfg.profileRules : []),
    virtualSensors: deepCopy(Array.isArray(cfg.virtualSensors) ? cfg.virtualSensors : []),
    channelLabels: { ...ui.channelLabels },
    sensorLabels: { ...ui.sensorLabels },
    smart,
  };
}

function sameModel(a: unknown, b: unknown): boolean {
  if (!isObject(a) && !isObject(b)) return true;
  if (!isObject(a) || !isObject(b)) return false;
  return a.fingerprint === b.fingerprint && a.tuneId === b.tuneId && (a.epoch ?? 0) === (b.epoch ?? 0);
}

export function restoreEditState(ctx: EditStateContext, state: EditState): void {
  const cfg = ctx.config();
  let configChanged = false;

  for (const ch of channelsOf(cfg)) {
    const saved = typeof ch.channelId === 'string' ? state.channels[ch.channelId] : undefined;
    if (!saved) continue;
    let changed = false;
    for (const m of CHANNEL_MEMBERS) {
      if (jsonText(ch[m]) !== jsonText(saved[m])) {
        ch[m] = deepCopy(saved[m]);
        changed = true;
      }
    }
    if (changed) {
      ctx.sanitizeChannel(ch);
      configChanged = true;
    }
  }

  if (jsonText(ctx.rig()) !== jsonText(state.rig)) ctx.replaceRig(deepCopy(state.rig));

  const lists = (c: { profiles?: unknown; profileRules?: unknown; virtualSensors?: unknown }) =>
    jsonText([c.profiles ?? {}, c.profileRules ?? [], c.virtualSensors ?? []]);
  if (lists(cfg) !== lists(state)) {
    cfg.profiles = deepCopy(state.profiles);
    cfg.profileRules = deepCopy(state.profileRules);
    cfg.virtualSensors = deepCopy(state.virtualSensors);
    configChanged = true;
  }

  const ui = ctx.ui();
  if (jsonText([ui.channelLabels, ui.sensorLabels]) !== jsonText([state.channelLabels, state.sensorLabels])) {
    ui.channelLabels = { ...state.channelLabels };
    ui.sensorLabels = { ...state.sensorLabels };
    ctx.saveUi();
  }

  if (state.smart && !smartTooNew(cfg.smart)) {
    const live = isObject(cfg.smart) ? cfg.smart : null;
    const restored = readSmartSettings({ ...deepCopy(state.smart), headerConfirmations: deepCopy(live?.headerConfirmations ?? {}) });
    if (sameModel(restored.model, live?.model)) {
      if (live && 'model' in live) restored.model = live.model as SmartModel | null;
      else delete (restored as JsonObject).model;
    } else {
      ctx.restoreModel?.((restored.model ?? null) as JsonObject | null);
    }
    if (!live || jsonText(restored) !== jsonText(live)) {
      cfg.smart = restored;
      configChanged = true;
    }
  }

  for (const ch of channelsOf(cfg)) ctx.sanitizeChannel(ch);
  if (configChanged) ctx.touchConfig();
  ctx.afterRestore?.();
}

export function editStateProvider(ctx: EditStateContext, onChange?: () => void): UndoProvider<EditState> {
  return {
    capture: () => captureEditState(ctx),
    same: (a, b) => jsonText(a) === jsonText(b),
    restore: (s) => restoreEditState(ctx, s),
    onChange,
  };
}
