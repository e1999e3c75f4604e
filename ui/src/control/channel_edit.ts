// The edit discipline of a header's page: loud edits (one undo step, the page rebuilds) and quiet
// ones (sliders, fields and drags: the page only refreshes), the channel version that tells them
// apart, and the card context every card of the page is built from.

import type { JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import type { HeaderView } from '../core/host_views';
import { textOf } from '../kit/i18n';
import { registerLive } from '../kit/live';
import { ChannelVersions, channelText, sanitizeChannel } from './model/channel_model';
import type { RememberedPoints } from './model/curve_model';

export type Gesture = 'start' | 'continue';

interface PerApp { versions: ChannelVersions; remembered: RememberedPoints }
// One record per running interface, kept for as long as that interface lives.
const perApp = new WeakMap<AppHost, PerApp>();

function stateOf(app: AppHost): PerApp {
  let s = perApp.get(app);
  if (!s) {
    s = { versions: new ChannelVersions((id) => channelText(app.channelConfig(id))), remembered: new Map() };
    perApp.set(app, s);
  }
  return s;
}

/** The user's last Points or Steps list per header, for the mode switch. */
export const rememberedPoints = (app: AppHost): RememberedPoints => stateOf(app).remembered;

export function editChannelLoud(app: AppHost, id: string, mutator: (ch: JsonObject) => void, gesture: Gesture = 'start'): void {
  app.editChannel(id, (ch) => {
    mutator(ch);
    sanitizeChannel(ch);
  }, gesture);
}

export function editChannelQuiet(app: AppHost, id: string, mutator: (ch: JsonObject) => void, gesture: Gesture = 'start'): void {
  stateOf(app).versions.quiet(id, () => editChannelLoud(app, id, mutator, gesture));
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
  const cfg = app.channelConfig(id);
  const view = app.channel(id);
  const editable = cfg !== null && view?.owned === true && view.health !== 'lost';
  return {
    app, id, key, cfg, view, editable,
    reason: editable ? '' : textOf('ct.ch.disabled'),
    pump: (cfg ? cfg.kind : view?.kind) === 'pump',
    quiet: (m, g = 'continue') => editChannelQuiet(app, id, m, g),
    loud: (m, g = 'start') => editChannelLoud(app, id, m, g),
    live: (el, refresh, dispose) => registerLive(key, el, refresh, dispose),
    gestureStart: () => app.pushUndo(),
  };
}
