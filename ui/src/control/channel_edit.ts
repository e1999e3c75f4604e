// The edit discipline of a header's page: loud edits (one undo step, the page rebuilds) and quiet
// ones (sliders, fields and drags: the page only refreshes), the channel version that tells them
// apart, and the card context every card of the page is built from.

import { isObject, jsonText, type JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import type { HeaderView } from '../core/host_views';
import { fillTemplate, textOf } from '../kit/i18n';
import { registerLive } from '../kit/live';
import { ChannelVersions, channelText, sanitizeChannel } from './model/channel_model';
import type { RememberedPoints } from './model/curve_model';
import { channelUnderOverride, overrideAfterEdit } from './model/profile_model';

export type Gesture = 'start' | 'continue';

interface PerApp { versions: ChannelVersions; remembered: RememberedPoints; editing: Map<string, string> }
// One record per running interface, kept for as long as that interface lives.
const perApp = new WeakMap<AppHost, PerApp>();

function stateOf(app: AppHost): PerApp {
  let s = perApp.get(app);
  if (!s) {
    s = { versions: new ChannelVersions((id) => channelText(editedConfig(app, id))), remembered: new Map(), editing: new Map() };
    perApp.set(app, s);
  }
  return s;
}

/** The user's last Points or Steps list per header, for the mode switch. */
export const rememberedPoints = (app: AppHost): RememberedPoints => stateOf(app).remembered;

/** The profile in force when it overrides this header (the override as stored), else null. */
export function overrideInForce(app: AppHost, id: string): { profile: string; override: JsonObject } | null {
  const name = app.profileOps.activeProfile;
  const p = name && isObject(app.config.profiles) ? app.config.profiles[name] : undefined;
  const o = isObject(p) && isObject(p.channelOverrides) ? p.channelOverrides[id] : undefined;
  return isObject(o) && Object.keys(o).length > 0 ? { profile: name, override: o } : null;
}

/** The profile whose override of this header the page edits, or '' when it edits the header's own settings (Base). */
export function editedProfile(app: AppHost, id: string): string {
  const name = stateOf(app).editing.get(id) ?? '';
  return name && overrideInForce(app, id)?.profile === name ? name : '';
}

/** Switches what the header's page edits: the override of the profile in force, or Base (''). */
export function setEditedProfile(app: AppHost, id: string, profile: string): void {
  const s = stateOf(app);
  if (profile) s.editing.set(id, profile);
  else s.editing.delete(id);
  app.notify();
}

/** The header's settings as the page edits them: Base, or Base under the edited profile's override. */
export function editedConfig(app: AppHost, id: string): JsonObject | null {
  const base = app.channelConfig(id);
  const profile = base ? editedProfile(app, id) : '';
  return base && profile ? channelUnderOverride(base, overrideInForce(app, id)?.override) : base;
}

/** The header's settings as the engine runs them: under the override of the profile in force, if any. */
export function runningConfig(app: AppHost, id: string): JsonObject | null {
  const base = app.channelConfig(id);
  const o = base ? overrideInForce(app, id) : null;
  return base && o ? channelUnderOverride(base, o.override) : base;
}

/**
 * The curve the header's curve editors draw beside the edited one: the running curve when a
 * profile in force overrides it and Base is edited, Base's when the profile is edited; null when
 * both are the same.
 */
export function curveAlongside(app: AppHost, id: string): { curve: unknown; label: string; running: boolean } | null {
  const base = app.channelConfig(id);
  const o = base ? overrideInForce(app, id) : null;
  if (!base || !o) return null;
  const running = channelUnderOverride(base, o.override);
  if (jsonText(running.curve) === jsonText(base.curve)) return null;
  return editedProfile(app, id)
    ? { curve: base.curve, label: textOf('ct.p.base'), running: false }
    : { curve: running.curve, label: fillTemplate(textOf('ct.ch.curveInForce'), { p: o.profile }), running: true };
}

export function editChannelLoud(app: AppHost, id: string, mutator: (ch: JsonObject) => void, gesture: Gesture = 'start'): void {
  app.fan.editChannel(id, (ch) => {
    mutator(ch);
    sanitizeChannel(ch);
  }, gesture);
}

/** An edit of what the page edits: Base, or the override of the profile in force when the page edits that. */
export function editHeader(app: AppHost, id: string, mutator: (ch: JsonObject) => void, gesture: Gesture = 'start'): void {
  const profile = editedProfile(app, id);
  const base = app.channelConfig(id);
  if (!profile || !base) {
    editChannelLoud(app, id, mutator, gesture);
    return;
  }
  app.profileOps.editProfile(profile, (p) => {
    const map = isObject(p.channelOverrides) ? p.channelOverrides : (p.channelOverrides = {});
    map[id] = overrideAfterEdit(base, map[id], (ch) => {
      mutator(ch);
      sanitizeChannel(ch);
    });
  }, gesture);
}

export function editChannelQuiet(app: AppHost, id: string, mutator: (ch: JsonObject) => void, gesture: Gesture = 'start'): void {
  stateOf(app).versions.quiet(id, () => editHeader(app, id, mutator, gesture));
}

export const channelConfigVersion = (app: AppHost, id: string): number => stateOf(app).versions.version(id);

export interface CardContext {
  app: AppHost;
  id: string;
  key: string;
  cfg: JsonObject | null;
  view: HeaderView | null;
  editable: boolean;
  reason: string;
  pump: boolean;
  quiet: (mutator: (ch: JsonObject) => void, gesture?: Gesture) => void;
  loud: (mutator: (ch: JsonObject) => void, gesture?: Gesture) => void;
  live: (el: Element, refresh: () => void, dispose?: () => void) => void;
  gestureStart: () => void;
}

export function channelCardContext(app: AppHost, id: string, key: string): CardContext {
  const cfg = editedConfig(app, id);
  const view = app.channel(id);
  const editable = cfg !== null && view?.owned === true && view.health !== 'lost';
  return {
    app, id, key, cfg, view, editable,
    reason: editable ? '' : textOf('ct.ch.disabled'),
    pump: (cfg ? cfg.kind : view?.kind) === 'pump',
    quiet: (m, g = 'continue') => editChannelQuiet(app, id, m, g),
    loud: (m, g = 'start') => editHeader(app, id, m, g),
    live: (el, refresh, dispose) => registerLive(key, el, refresh, dispose),
    gestureStart: () => app.pushUndo(),
  };
}
