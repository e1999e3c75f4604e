// The smart settings side of the smart controller: reading the stored settings (a record written by
// a newer program is shown and never changed), the planner and plant map of the rig, the active
// profile's smart overrides, and every edit of the settings (mode, ceiling, character, exclusions,
// header confirmations), each normalised and made an undo step.

import type { HostContext } from '../core/host_context';
import { deepCopy, isObject, jsonText, type JsonObject } from '../base/json';
import { textOf } from '../kit/i18n';
import { ownedHeaders, type PlantMap } from '../smart/model/plant_map_model';
import { SmartPlannerCache } from '../smart/model/plan_search_model';
import {
  normalizeProfileSmart, normalizeSmartSettings, profileSmartFields, smartSettingsTooNew, startPrudentDay, type ProfileSmart, type SmartSettings,
} from '../smart/model/smart_records';
import { modelUsability } from '../smart/model/thermal_model';
import { groupDisplayName, placeEngineGroups, unplacedGroupName } from './smart_placing';
import type { SmartRuntime } from '../smart/model/smart_runtime_records';

/** What the controller needs of AppHost beyond the host context. */
export interface SmartHost {
  activeProfile(): string;
  /** The smart fields the backend reports the active profile sets, or null. */
  profileFields(): string[] | null;
  editProfile(name: string, mutator: (p: JsonObject) => void): void;
  abortTune(reason: string): void;
  /** A poll of the engine runtime now (the Sentinel monitor's forced poll). */
  refreshRuntime?(): Promise<void>;
}

export type SmartField = 'ceilingC' | 'character' | 'noise.capDba';

export class SmartSettingsOps {
  readonly planners = new SmartPlannerCache();

  constructor(protected readonly host: HostContext, protected readonly sh: SmartHost) {}

  // Reading ---------------------------------------------------------------------------------------

  get smartTooNew(): boolean { return smartSettingsTooNew(this.host.config.smart); }
  /** The stored settings: normalised, or as stored when they come from a newer program. */
  get smartConfig(): SmartSettings { return normalizeSmartSettings(this.host.config.smart); }
  /** The settings the pages read: the defaults in place of a newer record. */
  get settings(): SmartSettings { return this.smartTooNew ? normalizeSmartSettings(undefined) : this.smartConfig; }
  get tooNew(): boolean { return this.smartTooNew; }
  get smartRuntime(): SmartRuntime | null {
    return this.host.engine.smart.available ? this.host.runtime()?.smart ?? null : null;
  }
  get runtime(): SmartRuntime | null { return this.host.runtime()?.smart ?? null; }
  /** The level smart drives a header at (full, prudent, lite or ramp) for its chip and its curve's caption; null unless active. */
  channelLevel(id: string): string | null {
    const rt = this.smartRuntime;
    const level = rt?.state === 'active' ? rt.channels[id]?.applied?.level ?? (this.host.channel(id) as unknown as JsonObject | null)?.smartLevel : null;
    return typeof level === 'string' && ['full', 'prudent', 'lite', 'ramp'].includes(level) ? level : null;
  }

  protected now(): number { return this.host.timers.wallNow(); }

  planner(character: string | null = null) {
    const cfg = this.host.config;
    return this.planners.build(cfg, ownedHeaders(cfg), character);
  }

  /**
   * The configuration a plan reads at plan time: the live one with the profile's smart fields in
   * force (as the engine is given it) and an optional character. A cached planner keeps only its
   * tables: weights, caps, band and policy edited since it was built still count.
   */
  protected planConfig(character: string | null): JsonObject {
    const cfg = this.host.config;
    if (this.smartTooNew) return cfg;
    const smart = deepCopy(this.effectiveSmart);
    if (character) smart.character = character as SmartSettings['character'];
    return { ...cfg, smart };
  }

  get smartRoleMap(): PlantMap | null {
    return this.smartTooNew ? null : this.rigMap;
  }

  /**
   * The rig's plant map, also while the settings come from a newer program (it reads the default
   * settings then): the group pages and the channels' smart cards still name and show the rig's
   * groups, with every control disabled, where the planning pages show nothing.
   */
  get rigMap(): PlantMap | null {
    try { return this.planner().map; } catch (err) { console.error('[smart] plant map failed:', err); return null; }
  }

  /** A smart group's display name, as the smart pages write it. */
  groupName(id: string | null): string {
    if (!id) return '—';
    const map = this.rigMap;
    if (!map?.groups.some((g) => g.id === id)) {
      // The engine names a group by its own id: the page names it by the group of the rig it runs,
      // else in words, never by that id.
      const placed = placeEngineGroups(map, this.runtime?.groups ?? []);
      const mapped = placed.idOf.get(id);
      if (mapped && mapped !== id) return this.groupName(mapped);
      // Numbered among the groups named by a number, in the order they are listed: "Fan group 1" comes first.
      const row = placed.unplaced.find((r) => r.id === id) ?? null;
      const numbered = placed.unplaced.filter((r) => r.kind !== 'radiator' && r.kind !== 'gpu');
      return unplacedGroupName(row, row ? numbered.indexOf(row) : -1);
    }
    return groupDisplayName(map, id, (zoneId) => {
      const zone = this.host.rig.zones.find((z) => z.id === zoneId);
      if (zone?.name) return zone.name;
      const key = `zone.${zoneId}`;
      const t = textOf(key);
      return t !== key ? t : zoneId;
    }, (headerId) => this.host.channel(headerId)?.name || headerId);
  }

  get modelUsable(): boolean { return modelUsability(this.settings, this.smartRoleMap).usable; }

  /**
   * Whether a quick check can run: a usable model that measured the processor's package power
   * (what the check loads it to). A model of another rig or without that power would give a
   * result the model in force cannot take.
   */
  get quickCheckReady(): boolean {
    const p = (this.settings.model as JsonObject | null)?.params as Record<string, JsonObject> | undefined;
    const ppt = p?.pptObsW?.value;
    return typeof ppt === 'number' && Number.isFinite(ppt) && ppt > 0 && this.modelUsable;
  }

  // Profile overrides -----------------------------------------------------------------------------

  private profileSmart(): ProfileSmart | null {
    const name = this.sh.activeProfile();
    if (!name || this.smartTooNew) return null;
    const p = isObject(this.host.config.profiles) ? (this.host.config.profiles as JsonObject)[name] : null;
    return isObject(p) ? normalizeProfileSmart(p.smart) : null;
  }

  /** Whether the active profile sets a smart field. */
  profileSets(field: SmartField): boolean {
    const p = this.profileSmart();
    if (!p) return false;
    const reported = this.sh.profileFields();
    const listed = !reported || reported.some((f) => f === field || f === `smart.${field}` || field.startsWith(`${f}.`) || f === field.split('.')[0]);
    return listed && profileSmartFields(p).includes(field);
  }

  /** The smart settings with the active profile's values in place. */
  get effectiveSmart(): SmartSettings {
    const stored = this.host.config.smart;
    if (this.smartTooNew) {
      const s = normalizeSmartSettings(undefined);
      const o = stored as JsonObject;
      const c = normalizeSmartSettings({ ceilingC: o.ceilingC, character: o.character });
      return { ...s, ceilingC: c.ceilingC, character: c.character };
    }
    const s = this.smartConfig;
    const p = this.profileSmart();
    if (!p) return s;
    const out = deepCopy(s);
    if (this.profileSets('ceilingC')) out.ceilingC = p.ceilingC!;
    if (this.profileSets('character')) out.character = p.character!;
    if (this.profileSets('noise.capDba')) out.noise.capDba = p.noise.capDba;
    return out;
  }

  /** Sets a field in the active profile when it sets it, else in the smart settings. */
  setSmartField(field: SmartField, value: unknown, gesture: 'start' | 'continue' = 'start', note?: string): boolean {
    if (this.smartTooNew) { this.host.toast(textOf('sm.t.tooNew'), 'warn'); return false; }
    const name = this.sh.activeProfile();
    if (name && this.profileSets(field)) {
      this.sh.editProfile(name, (p) => writeProfileField(p, field, value));
      if (note) this.host.note(note);
      return true;
    }
    return this.editSmart((s) => {
      if (field === 'ceilingC') s.ceilingC = value as number;
      else if (field === 'character') s.character = value as SmartSettings['character'];
      else s.noise.capDba = value as number | null;
    }, gesture, note);
  }

  /** Removes a field from the active profile (its value then follows the smart settings). */
  clearProfileField(field: SmartField): void {
    const name = this.sh.activeProfile();
    if (name) this.sh.editProfile(name, (p) => writeProfileField(p, field, null));
  }

  // Editing ---------------------------------------------------------------------------------------

  editSmart(mutator: (s: SmartSettings) => void, gesture: 'start' | 'continue' = 'start', note?: string): boolean {
    const host = this.host;
    if (this.smartTooNew) { host.toast(textOf('sm.t.tooNew'), 'warn'); return false; }
    if (host.locked()) return false;
    const had = isObject(host.config.smart);
    const before = had ? jsonText(host.config.smart) : '';
    const s = deepCopy(this.smartConfig);
    mutator(s);
    s.headerConfirmations = deepCopy(this.smartConfig.headerConfirmations);
    const next = startPrudentDay(normalizeSmartSettings(s), this.now());
    if (had && jsonText(next) === before) return true;
    if (gesture !== 'continue') host.pushUndo();
    host.config.smart = next;
    host.store.touch();
    if (note) host.note(note);
    host.notify();
    return true;
  }

  /** The old name of `editSmart` that other pages use. */
  edit(mutator: (s: SmartSettings) => void, gesture: 'start' | 'continue' = 'start'): boolean {
    return this.editSmart(mutator, gesture);
  }

  setSmartMode(mode: 'off' | 'trial' | 'active'): boolean {
    if (mode === 'off') { this.smartOff(); return !this.smartTooNew; }
    if (this.smartTooNew) { this.host.toast(textOf('sm.t.tooNew'), 'warn'); return false; }
    const was = this.smartConfig.mode;
    if (!this.editSmart((s) => { s.mode = mode; })) return false;
    if (mode === 'active' && was !== 'active') this.host.toast(textOf(this.modelUsable ? 'sa.t.active' : 'sa.t.activePrudent'), 'ok');
    return true;
  }

  setMode(mode: 'off' | 'trial' | 'active'): boolean { return this.setSmartMode(mode); }

  smartOff(): void {
    const host = this.host;
    if (this.smartTooNew) return;
    const s = this.smartConfig;
    if (s.mode === 'off' && isObject(host.config.smart)) { host.store.flush(); return; }
    host.pushUndo();
    host.config.smart = { ...s, mode: 'off' };
    host.store.touch();
    host.store.flush();
    if (host.tuneInProgress) this.sh.abortTune('smartOff');
    host.notify();
    if (s.mode === 'active') host.toast(textOf('sa.t.back'), 'ok', 'wand');
  }

  off(): void { this.smartOff(); }

  confirmHeader(header: string, amps: number | null): void {
    if (this.smartTooNew || !header) return;
    const s = deepCopy(this.smartConfig);
    if (amps === null) delete s.headerConfirmations[header];
    else s.headerConfirmations[header] = { maxCurrentA: amps };
    const next = normalizeSmartSettings(s);
    if (jsonText(next) === jsonText(this.host.config.smart)) return;
    this.host.config.smart = next;
    this.host.store.touch();
    this.host.notify();
  }
}

function writeProfileField(p: JsonObject, field: SmartField, value: unknown): void {
  const cur = normalizeProfileSmart(p.smart) ?? { ceilingC: null, character: null, noise: { capDba: null } };
  if (field === 'ceilingC') cur.ceilingC = value as number | null;
  else if (field === 'character') cur.character = value as ProfileSmart['character'];
  else cur.noise = { capDba: value as number | null };
  const next = normalizeProfileSmart(cur)!;
  if (profileSmartFields(next).length === 0) delete p.smart;
  else p.smart = next;
}
