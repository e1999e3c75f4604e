// The controller's profile operations and the renaming of things. Profiles are named sets of
// channel overrides in the configuration; the program applies them and may switch them itself, and
// tells the page which one is in force.

import { textOf } from '../kit/i18n';
import type { HostContext } from '../core/host_context';
import { channelRecord, overridesFromChannels } from '../core/host_views';
import { splitPackId } from '../core/selection';
import type { Disposables } from '../core/lifecycle';
import { deepCopy, errorMessage, isObject, jsonText, type JsonObject } from '../base/json';
import { isLogicalId } from '../sensors/model/logical_model';

export const PROBE_NAME_MAX = 40;

export class ProfileOps {
  private inForce = '';
  private inForceAuto = false;
  private fieldsReported: string[] | null = null;
  /** How many times the profile in force was set: an answer asked for before the last change is older. */
  private changes = 0;

  constructor(private readonly host: HostContext) {}

  /** The profiles' names, sorted. */
  get profiles(): string[] {
    const p = this.host.config.profiles;
    return isObject(p) ? Object.keys(p).sort((a, b) => a.localeCompare(b)) : [];
  }

  /** The profile in force ('' for the base settings or a profile that no longer exists). */
  get activeProfile(): string { return this.profiles.includes(this.inForce) ? this.inForce : ''; }
  /** Whether the program switched to the profile in force by a rule. */
  get profileAuto(): boolean { return this.inForceAuto; }

  /** The smart fields the profile in force sets, or null without one. */
  get profileFields(): string[] | null {
    if (!this.activeProfile) return null;
    const p = (this.host.config.profiles as JsonObject)[this.activeProfile];
    const smart = isObject(p) && isObject(p.smart) ? p.smart : null;
    if (smart) return Object.keys(smart);
    return this.fieldsReported;
  }

  setInForce(name: string, auto: boolean, fields?: string[] | null): void {
    this.changes++;
    this.inForce = name;
    this.inForceAuto = auto;
    this.fieldsReported = fields ?? null;
  }

  /** Follows the profile the program has in force and the smart settings it stores in one. */
  follow(d: Disposables): void {
    d.add(this.host.bridge.onProfileChanged((p) => {
      this.setInForce(p.name, p.auto, p.profileFields);
      this.host.notify();
    }));
    d.add(this.host.bridge.onProfileSmart((p) => {
      const profiles = isObject(this.host.config.profiles) ? this.host.config.profiles : {};
      const prof = profiles[p.name];
      if (!isObject(prof) || jsonText(prof.smart ?? null) === jsonText(p.smart)) return;
      if (p.smart) prof.smart = deepCopy(p.smart);
      else delete prof.smart;
      this.host.notify();
    }));
    // A profile the program pushes, or one applied here, while the first ask is on its way is newer
    // than the answer.
    const asked = this.changes;
    void this.host.bridge.getProfileState().then((p) => {
      if (this.changes !== asked) return;
      this.setInForce(p.name, p.auto, p.profileFields);
      this.host.notify();
    });
  }

  private map(): JsonObject {
    const cfg = this.host.config;
    if (!isObject(cfg.profiles)) cfg.profiles = {};
    return cfg.profiles as JsonObject;
  }

  private rules(): JsonObject[] {
    const cfg = this.host.config;
    if (!Array.isArray(cfg.profileRules)) cfg.profileRules = [];
    return (cfg.profileRules as unknown[]).filter(isObject);
  }

  /** Applies a profile (the empty name: the base settings); answers whether the program took it. */
  async applyProfile(name: string, quiet = false): Promise<boolean> {
    if (this.host.locked()) return false;
    await this.host.store.flushNow();
    try {
      await this.host.bridge.applyProfile(name);
    } catch (err) {
      this.host.toast(textOf('shell.profileApplyFailed').replace('{0}', errorMessage(err)), 'bad');
      const active = await this.host.bridge.getActiveProfile();
      this.setInForce(active ?? '', false);
      this.host.notify();
      return false;
    }
    this.setInForce(name, false);
    if (!quiet) {
      this.host.toast(name ? textOf('shell.profileApplied').replace('{0}', name) : textOf('shell.profileBaseApplied'), 'ok');
    }
    this.host.notify();
    return true;
  }

  async saveProfileAs(anchor: Element | null = null): Promise<void> {
    if (this.host.locked()) return;
    const name = await this.host.surfaces.prompt({
      title: textOf('shell.profileSaveTitle'), label: textOf('shell.profileName'), okLabel: textOf('shell.profileSave'),
      validate: (t) => (t.trim() === '' ? textOf('shell.profileNameRequired') : null),
    }, anchor);
    const trimmed = name?.trim() ?? '';
    if (!trimmed) return;
    if (trimmed in this.map()) {
      const ok = await this.host.surfaces.confirm(anchor, {
        title: textOf('shell.profileReplaceTitle').replace('{0}', trimmed), text: textOf('options.profiles.overwriteConfirm'),
        confirmLabel: textOf('shell.profileReplace'),
      });
      if (!ok) return;
    }
    this.host.pushUndo();
    const prev = this.map()[trimmed];
    const profile: JsonObject = { channelOverrides: overridesFromChannels(this.host.config) };
    if (isObject(prev) && isObject(prev.smart)) profile.smart = deepCopy(prev.smart);
    this.map()[trimmed] = profile;
    this.host.store.touch();
    await this.host.store.flushNow();
    this.host.toast(textOf('shell.profileSaved').replace('{0}', trimmed), 'ok');
    this.host.notify();
  }

  renameProfile(from: string, toRaw: string): void {
    if (this.host.locked()) return;
    const to = toRaw.trim();
    const map = this.map();
    if (!(from in map) || to === '' || to === from) return;
    if (to in map) {
      this.host.toast(textOf('app.profile.exists').replace('{n}', to), 'warn');
      return;
    }
    const inForce = this.activeProfile === from;
    const before = this.profiles;
    this.host.pushUndo();
    const rebuilt: JsonObject = {};
    for (const [k, v] of Object.entries(map)) rebuilt[k === from ? to : k] = v;
    this.host.config.profiles = rebuilt;
    for (const r of this.rules()) if (r.profile === from) r.profile = to;
    this.host.store.touch();
    if (inForce) {
      this.setInForce(to, this.inForceAuto);
      void this.applyProfile(to, true);
    }
    this.host.checkSelection(before);
    this.host.notify();
  }

  /** Overwrites a profile with the current channels; answers whether it did (refused during a test). */
  updateProfileFromCurrent(name: string): boolean {
    if (this.host.locked()) return false;
    const map = this.map();
    const prev = map[name];
    if (!isObject(prev)) return false;
    this.host.pushUndo();
    const next: JsonObject = { ...prev, channelOverrides: overridesFromChannels(this.host.config) };
    map[name] = next;
    this.host.store.touch();
    if (this.activeProfile === name) void this.applyProfile(name, true);
    this.host.toast(textOf('shell.profileSaved').replace('{0}', name), 'ok');
    this.host.notify();
    return true;
  }

  async deleteProfile(name: string, anchor: Element | null = null): Promise<void> {
    if (this.host.locked()) return;
    if (!(name in this.map())) return;
    const ok = await this.host.surfaces.confirm(anchor, {
      title: textOf('options.profiles.delete'), text: textOf('options.profiles.deleteConfirm').replace('{0}', name),
      confirmLabel: textOf('options.profiles.delete'), danger: true,
    });
    if (!ok || !(name in this.map())) return;
    const before = this.profiles;
    if (this.activeProfile === name) await this.applyProfile('', true);
    this.host.pushUndo();
    delete this.map()[name];
    this.host.config.profileRules = this.rules().filter((r) => r.profile !== name);
    this.host.store.touch();
    await this.host.store.flushNow();
    this.host.toast(textOf('shell.profileDeleted').replace('{0}', name), 'ok');
    this.host.checkSelection(before);
    this.host.notify();
  }

  duplicateProfile(name: string): void {
    if (this.host.locked()) return;
    const map = this.map();
    if (!(name in map)) return;
    let n = 2;
    while (`${name} (${n})` in map) n++;
    this.host.pushUndo();
    map[`${name} (${n})`] = deepCopy(map[name]);
    this.host.store.touch();
    this.host.notify();
  }

  editProfile(name: string, mutator: (p: JsonObject) => void, mode: 'start' | 'continue' = 'start'): void {
    if (this.host.locked()) return;
    const p = this.map()[name];
    if (!isObject(p)) return;
    if (mode !== 'continue') this.host.pushUndo();
    mutator(p);
    this.host.store.touch();
    this.host.notify();
  }

  setProfileRules(rules: unknown[]): void {
    if (this.host.locked()) return;
    this.host.pushUndo();
    this.host.config.profileRules = deepCopy(rules);
    this.host.store.touch();
    this.host.notify();
  }

  /** Renames a header, probe, sensor, zone, pack or profile; each is one undo step. */
  rename(kind: string, id: string, raw: string): void {
    const text = raw.trim();
    const host = this.host;
    switch (kind) {
      case 'channel': {
        if (host.locked()) return;
        host.pushUndo();
        const ch = channelRecord(host.config, id);
        host.ui.editUi((u) => {
          if (ch) {
            ch.name = text;
            host.store.touch();
            if (text === '') delete u.channelLabels[id];
          } else if (text === '') delete u.channelLabels[id];
          else u.channelLabels[id] = text;
        });
        return;
      }
      case 'probe':
        host.probeOps.editProbe(id, (p) => { p.name = text.slice(0, PROBE_NAME_MAX); });
        return;
      case 'sensor': {
        if (isLogicalId(id)) {
          host.probeOps.editLogical((list) => {
            const vs = list.find((s) => s.id === id);
            if (vs) vs.name = text;
          });
          return;
        }
        if (host.locked()) return;
        host.pushUndo();
        host.ui.editUi((u) => {
          if (text === '') delete u.sensorLabels[id];
          else u.sensorLabels[id] = text;
        });
        return;
      }
      case 'zone':
      case 'radiator':
      case 'pack': {
        const zoneId = kind === 'pack' ? splitPackId(id).zoneId : id;
        host.editRig((rig) => {
          const z = rig.zones.find((x) => x.id === zoneId);
          if (z) z.name = text;
        });
        return;
      }
      case 'profile':
        if (text !== '') this.renameProfile(id, text);
        return;
      default:
    }
  }
}
