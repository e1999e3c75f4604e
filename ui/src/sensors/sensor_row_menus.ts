// The outliner menu of a sensor row: hide or show again, rename, use it as the source of a
// header's mix, and delete a logical sensor or open the tray icon settings.

import type { AppHost } from '../app/app_host';
import { followUpAnchor, type RowAction } from '../app/outliner_rows';
import type { JsonObject } from '../base/json';
import { newMixSource } from '../control/model/channel_model';
import { textOf } from '../kit/i18n';
import { openMenu, toastError, type MenuItem } from '../kit/surfaces';

const sourcesOf = (ch: JsonObject | null): JsonObject[] => {
  const mix = ch?.mix as JsonObject | undefined;
  return Array.isArray(mix?.sources) ? (mix.sources as JsonObject[]) : [];
};

/** The owned, present headers as check items: ticking adds the sensor to their mix, unticking removes it (never the last source). */
export function useAsItems(app: AppHost, sensorId: string): MenuItem[] {
  const items: MenuItem[] = [{ header: textOf('ol.menu.useAs') }];
  const owned = app.channels.filter((h) => h.owned && h.health !== 'lost');
  if (owned.length === 0) return [...items, { label: textOf('ol.menu.useAsNone'), disabled: true }];
  for (const h of owned) {
    const sources = sourcesOf(app.channelConfig(h.id));
    const on = sources.some((s) => s.sensorId === sensorId);
    items.push({
      label: h.name, checked: on, disabled: on && sources.length === 1,
      run: () => {
        try {
          app.fan.editChannel(h.id, (ch) => {
            const mix = (ch.mix ??= { op: 'max', sources: [] }) as JsonObject;
            const list = Array.isArray(mix.sources) ? (mix.sources as JsonObject[]) : [];
            mix.sources = on ? list.filter((s) => s.sensorId !== sensorId) : [...list, newMixSource(sensorId)];
          });
        } catch (err) {
          toastError(err, textOf('ol.failed'));
        }
      },
    });
  }
  return items;
}

export function sensorMenu(app: AppHost, anchor: Element, row: HTMLElement | null, id: string, rename: () => void): void {
  const s = app.views.sensor(id);
  if (!s) return;
  const logical = s.hwId === 'logical';
  const usable = s.type === 'Temperature' && !(logical && (s.logical?.state === 'invalid' || s.logical?.mixed));
  const at = () => followUpAnchor(row, anchor);
  const items: MenuItem[] = [
    s.hidden
      ? { label: textOf('ol.menu.unhide'), icon: 'eye', run: () => app.ui.setSensorHidden(id, false) }
      : { label: textOf('ol.menu.hide'), icon: 'eye-off', run: () => app.ui.setSensorHidden(id, true) },
    { label: textOf('ol.menu.rename'), icon: 'pencil', kbd: 'F2', run: rename },
    { label: textOf('ol.menu.useAs'), icon: 'curve', disabled: !usable, run: () => setTimeout(() => openMenu(at(), useAsItems(app, id), true), 0) },
  ];
  if (logical) items.push('sep', { label: textOf('pb.ol.menu.delete'), icon: 'trash', danger: true, run: () => { void app.probeOps.deleteLogical(id, at()); } });
  else if (s.type === 'Temperature' || s.type === 'Fan') items.push('sep', { label: textOf('ol.menu.tray'), icon: 'app', run: () => app.openOptions('tray') });
  openMenu(anchor, items, true);
}

export const sensorActions: Record<string, RowAction> = {
  pin: (c) => {
    const id = c.data?.sensorId;
    const s = id ? c.app.views.sensor(id) : null;
    if (id && s) c.app.ui.setSensorPinned(id, !s.pinned);
  },
  'sensor-more': (c) => { const id = c.data?.sensorId; if (id) sensorMenu(c.app, c.el, c.row, id, () => { if (c.row) c.startRename(c.row); }); },
};
