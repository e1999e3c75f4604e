// The interface's own settings: language, start with the system, hidden and pinned sensors,
// dismissed notes, and the page's passing choices (hidden sensors shown, the history window, the
// live airflow). Also moves, once, what older versions kept in the page's storage into the settings.

import { deepCopy, isObject } from '../base/json';
import { storageGet, storageSet, type KeyValueStore } from '../base/timers';
import type { Bridge } from '../core/bridge';
import type { UiSettings } from '../core/normalize';
import { applyLanguage, type Lang } from '../kit/i18n';

export const HISTORY_MIN_MS = 10_000;
export const HISTORY_MAX_MS = 900_000;
export const MIGRATED_KEY = 'kestrova.uiPrefsMigrated.v1';

/** What the settings operations need. */
export interface UiHost {
  readonly bridge: Bridge;
  readonly uiSettings: UiSettings;
  /** Saves the interface settings; answers false when the save failed. */
  saveUi(): Promise<boolean>;
  notify(): void;
  /** Starts or stops the 3D view's live airflow. */
  setSceneFlowLive(on: boolean): void;
}

export class UiOps {
  private live = true;
  private showHidden = false;
  private historyMs = 300_000;

  constructor(private readonly host: UiHost, private readonly storage: KeyValueStore | null) {}

  get flowLive(): boolean { return this.live; }
  get showHiddenSensors(): boolean { return this.showHidden; }
  get historyWindowMs(): number { return this.historyMs; }
  get dismissedConflictNotes(): string[] { return [...this.host.uiSettings.conflictNotesDismissed]; }

  /** Edits the interface settings, saves them and notifies. */
  editUi(mutator: (ui: UiSettings) => void): void {
    mutator(this.host.uiSettings);
    void this.host.saveUi();
    this.host.notify();
  }

  setLanguage(lang: Lang): void {
    applyLanguage(lang);
    this.editUi((u) => { u.uiLang = lang; });
  }

  async setLaunchAtStartup(launch: boolean, minimized: boolean): Promise<void> {
    await this.host.bridge.setLaunchAtStartup(launch, minimized);
    this.editUi((u) => {
      u.launchAtStartup = launch;
      u.launchMinimized = minimized;
    });
  }

  setSensorHidden(id: string, on: boolean): void { this.toggleListed('hiddenSensors', id, on); }
  setSensorPinned(id: string, on: boolean): void { this.toggleListed('pinnedSensors', id, on); }

  private toggleListed(key: 'hiddenSensors' | 'pinnedSensors', id: string, on: boolean): void {
    const list = this.host.uiSettings[key];
    const has = list.includes(id);
    if (has === on) return;
    this.editUi((u) => { u[key] = on ? [...list, id] : list.filter((x) => x !== id); });
  }

  setShowHiddenSensors(on: boolean): void {
    if (this.showHidden === on) return;
    this.showHidden = on;
    this.host.notify();
  }

  setHistoryWindow(ms: number): void {
    const v = Math.min(HISTORY_MAX_MS, Math.max(HISTORY_MIN_MS, Number.isFinite(ms) ? ms : 300_000));
    if (v === this.historyMs) return;
    this.historyMs = v;
    this.host.notify();
  }

  setFlowLive(on: boolean): void {
    if (this.live === on) return;
    this.live = on;
    this.host.setSceneFlowLive(on);
    this.host.notify();
  }

  dismissConflictNote(key: string): void {
    if (this.host.uiSettings.conflictNotesDismissed.includes(key)) return;
    this.editUi((u) => { u.conflictNotesDismissed = [...u.conflictNotesDismissed, key]; });
  }

  /** Moves the labels, hidden sensors and presets kept by older versions into the settings, once. */
  async migratePrefs(): Promise<void> {
    if (storageGet(this.storage, MIGRATED_KEY) === '1') return;
    const read = (key: string): unknown => {
      try {
        return JSON.parse(storageGet(this.storage, key) ?? 'null');
      } catch {
        return null;
      }
    };
    const ui = this.host.uiSettings;
    let merged = false;
    const labels = read('kestrova.controlLabels');
    if (isObject(labels)) {
      for (const [k, v] of Object.entries(labels)) {
        if (typeof v !== 'string' || v.trim() === '' || k in ui.channelLabels) continue;
        ui.channelLabels[k] = v;
        merged = true;
      }
    }
    const hidden = read('kestrova.hiddenSensors');
    if (Array.isArray(hidden)) {
      for (const id of hidden) {
        if (typeof id !== 'string' || id === '' || ui.hiddenSensors.includes(id)) continue;
        ui.hiddenSensors.push(id);
        merged = true;
      }
    }
    const presets = read('kestrova.curvePresets');
    if (Array.isArray(presets)) {
      for (const p of presets) {
        if (!isObject(p) || typeof p.name !== 'string' || p.name.trim() === '' || p.builtin === true) continue;
        if (!isObject(p.curve) || !Array.isArray(p.curve.points)) continue;
        const name = p.name.trim();
        if (ui.curvePresets.some((x) => x.name === name)) continue;
        ui.curvePresets.push({ name, curve: deepCopy(p.curve) });
        merged = true;
      }
    }
    if (!merged) {
      storageSet(this.storage, MIGRATED_KEY, '1');
      return;
    }
    try {
      if ((await this.host.saveUi()) !== false) storageSet(this.storage, MIGRATED_KEY, '1');
    } catch (err) {
      console.error('[host] uiPrefs migration not saved, retried next start:', err);
    }
  }
}
