// The outliner menus of the control tree: a header's menu (take or release, calibrate, copy or
// reset its curve, rename) and a profile's menu (rename, update, duplicate, delete).

import type { AppHost } from '../app/app_host';
import { followUpAnchor, type RowAction } from '../app/outliner_rows';
import type { JsonObject } from '../base/json';
import { textOf } from '../kit/i18n';
import { openMenu, showToast, toastError, type MenuItem } from '../kit/surfaces';
import { fanChannelDefault, pumpChannelTemplate, sanitizeChannel } from './model/channel_model';
import { openCopyCurveMenu } from './preset_menus';

function guard(edit: () => void): void {
  try {
    edit();
  } catch (err) {
    toastError(err, textOf('ol.failed'));
  }
}

/** Gives a header its default curve as one undo step, with an Undo in the toast. */
export function resetCurve(app: AppHost, id: string): void {
  guard(() => {
    app.fan.editChannel(id, (ch) => {
      const copy = JSON.parse(JSON.stringify(ch)) as JsonObject;
      const defaults = copy.kind === 'pump' ? pumpChannelTemplate(id, String(copy.name ?? '')) : fanChannelDefault(id, String(copy.name ?? ''));
      copy.curve = defaults.curve;
      ch.curve = copy.curve;
      sanitizeChannel(ch);
    });
    showToast(() => textOf('ol.resetDone'), { tone: 'ok', action: { label: () => textOf('common.undo'), run: () => app.undo() } });
  });
}

export function headerMenu(app: AppHost, anchor: Element, row: HTMLElement | null, id: string, rename: () => void): void {
  const h = app.channel(id);
  if (!h) return;
  const lost = h.health === 'lost';
  const busy = app.fan.identifying() !== null || app.fan.calibrating() !== null;
  const hasConfig = h.owned && app.channelConfig(id) !== null;
  const at = () => followUpAnchor(row, anchor);
  const items: MenuItem[] = [
    h.owned
      ? { label: textOf('ol.menu.release'), icon: 'bios', run: () => app.fan.releaseChannel(id) }
      : { label: textOf('ol.menu.take'), icon: 'power', disabled: lost, run: () => app.fan.takeControl(id) },
    { label: textOf('ol.menu.calibrate'), icon: 'radar', disabled: lost || busy || !h.fanSensorId, run: () => { void app.fan.calibrate(id, at()); } },
    'sep',
    { label: textOf('ol.menu.copyCurve'), icon: 'copy', disabled: !hasConfig, run: () => guard(() => openCopyCurveMenu(at(), app, id)) },
    { label: textOf('ol.menu.resetCurve'), icon: 'refresh', disabled: !hasConfig, run: () => resetCurve(app, id) },
    'sep',
    { label: textOf('ol.menu.rename'), icon: 'pencil', kbd: 'F2', run: rename },
  ];
  openMenu(anchor, items, true);
}

export function profileRowMenu(app: AppHost, anchor: Element, row: HTMLElement | null, name: string, rename: () => void): void {
  if (name === '') return;
  openMenu(anchor, [
    { label: textOf('ol.menu.rename'), icon: 'pencil', kbd: 'F2', run: rename },
    { label: textOf('ol.menu.updateProfile'), icon: 'refresh', run: () => app.profileOps.updateProfileFromCurrent(name) },
    { label: textOf('ol.menu.duplicate'), icon: 'copy', run: () => app.profileOps.duplicateProfile(name) },
    'sep',
    { label: textOf('ol.menu.delete'), icon: 'trash', danger: true, run: () => { void app.profileOps.deleteProfile(name, followUpAnchor(row, anchor)); } },
  ], true);
}

export const controlActions: Record<string, RowAction> = {
  'channel-more': (c) => { const id = c.data?.channelId; if (id) headerMenu(c.app, c.el, c.row, id, () => { if (c.row) c.startRename(c.row); }); },
  'profile-more': (c) => { const p = c.data?.profile; if (p) profileRowMenu(c.app, c.el, c.row, p, () => { if (c.row) c.startRename(c.row); }); },
};

/** The fixes offered by the notes under header rows. */
export const controlFixes: Record<string, RowAction> = {
  take: (c) => { const id = c.data?.channelId; if (id) c.app.fan.takeControl(id); },
  auto: (c) => { const id = c.data?.channelId; if (id) void c.app.fan.setManual(id, null); },
  details: (c) => c.app.openOptions('engine'),
  calibrate: (c) => { const id = c.data?.channelId; if (id) void c.app.fan.calibrate(id, c.el); },
  rescan: (c) => c.rescan(),
};
