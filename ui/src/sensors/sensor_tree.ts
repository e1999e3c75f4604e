// The sensors workspace's outliner tree: the logical sensors, then each board's sensors by type;
// and its chips (the hottest temperature, the stale sensors).

import { sensorTypeIcon, sensorTypeLabel } from '../core/health';
import type { SensorView } from '../core/host_views';
import type { AppHost } from '../app/app_host';
import { emptyBlock, grpHead, matches, noMatch, row, subGroup, treeSensors, typeMatches, type OutlinerRowData, type OutlinerTree, type SummaryChip, type TreeContext } from '../app/outliner_rows';
import { createEl, type KeyedItem } from '../kit/dom';
import { countText, textOf } from '../kit/i18n';
import { dotOf, readingEl, setReading, tempClass } from '../kit/status';
import { iconSvg } from '../kit/icons';
import { sensorActions } from './sensor_row_menus';

/**
 * A sensor's row in the tree. A tree of thousands of sensors is drawn in a window, so the row's
 * signature and element are made only when the outliner draws it (`sig`, `build`); each refresh
 * only hands the item the sensor's latest view. One item per sensor is kept from refresh to refresh.
 */
class SensorRowItem implements KeyedItem {
  readonly key: string;
  readonly data: OutlinerRowData;
  view: SensorView;
  app: AppHost;

  constructor(view: SensorView, app: AppHost) {
    const id = view.id;
    this.key = `s:${id}`;
    this.data = { sel: { kind: 'sensor', id }, sensorId: id, rename: { kind: 'sensor', id } };
    this.view = view;
    this.app = app;
  }

  private item(): KeyedItem {
    const s = this.view;
    const app = this.app;
    return row({
      key: this.key, kind: 'sensor', id: s.id, level: 2, name: s.name, icon: sensorTypeIcon(s.type), dot: s.health === 'ok' ? null : dotOf(s.health),
      sel: this.data.sel, data: this.data, cls: s.hidden ? 'hid' : '',
      sigExtra: `${s.type}|${s.hidden}|${s.usedBy.length}|${app.lang}`,
      marks: () => (s.usedBy.length > 0 ? [createEl('span', { class: 'mk' }, countText(textOf('ol.usedBy'), s.usedBy.length))] : []),
      val: () => readingEl(s.value, s.type === 'Temperature' ? 't' : s.type === 'Fan' ? 'rpm' : 'plain', { lang: app.lang, digits: s.type === 'Temperature' ? 1 : 0 }),
      actions: () => [createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'sensor-more', title: textOf('ol.act.more'), 'aria-label': textOf('ol.act.more'), 'aria-haspopup': 'menu' }, iconSvg('more', 's12'))],
    });
  }

  get sig(): string { return this.item().sig; }

  build(): Element { return this.item().build(); }

  update(el: Element): void {
    const s = this.view;
    const rd = el.querySelector('.val .rd');
    if (rd) setReading(rd, s.value, s.type === 'Temperature' ? 1 : 0, this.app.lang);
  }
}

/** Each page's sensor rows by sensor id, handed the latest views at each refresh. */
const rowItems = new WeakMap<AppHost, Map<string, SensorRowItem>>();

/** The rows of one refresh: the kept item of each sensor, with its latest view. */
function sensorRows(app: AppHost, total: number): (s: SensorView) => KeyedItem {
  let items = rowItems.get(app);
  // Items of sensors that went are let go once they outnumber the machine's.
  if (!items || items.size > 2 * total + 64) rowItems.set(app, items = new Map());
  const kept = items;
  return (s) => {
    let item = kept.get(s.id);
    if (item) {
      item.view = s;
      item.app = app;
    } else kept.set(s.id, item = new SensorRowItem(s, app));
    return item;
  };
}

function sensorsRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const sensors = treeSensors(ctx);
  const all = sensors.filter((s) => (app.ui.showHiddenSensors || !s.hidden) && typeMatches(ctx.sensorFilter, s.type));
  const out: KeyedItem[] = [];
  const sensorRow = sensorRows(app, sensors.length);
  if (sensors.length === 0) return [emptyBlock('sensors', textOf('ol.empty.sensors.t'), textOf('ol.empty.sensors.d'))];
  const shown = all.filter((s) => matches(ctx.q, s.name, s.lhmName, s.id));
  const logical = shown.filter((s) => s.hwId === 'logical');
  if (logical.length > 0) {
    const h = grpHead(ctx, 'logical', textOf('ol.grp.logical'), logical.length);
    out.push(h.item);
    if (h.open) for (const s of logical) out.push(sensorRow(s));
  }
  const hardware = app.hardwareIndex().hardwareById;
  const byHw = new Map<string, SensorView[]>();
  for (const s of shown) {
    if (s.hwId === 'logical') continue;
    const list = byHw.get(s.hwId);
    if (list) list.push(s);
    else byHw.set(s.hwId, [s]);
  }
  for (const [hwId, list] of byHw) {
    const board = subGroup(ctx, `hw:${hwId}`, hardware.get(hwId)?.name ?? hwId, list.length);
    out.push(board.item);
    if (!board.open) continue;
    for (const type of ['Temperature', 'Fan', 'Power', 'Load', 'Clock', 'Flow']) {
      const ofType = list.filter((s) => s.type === type);
      if (ofType.length === 0) continue;
      if (type === 'Temperature' || type === 'Fan') {
        for (const s of ofType) out.push(sensorRow(s));
        continue;
      }
      const tk = `st:${hwId}:${type}`;
      if (!ctx.seenTypeGroups.has(tk)) {
        ctx.seenTypeGroups.add(tk);
        ctx.folded.add(tk);
      }
      const group = subGroup(ctx, tk, sensorTypeLabel(type), ofType.length, 2);
      out.push(group.item);
      if (group.open) for (const s of ofType) out.push(sensorRow(s));
    }
  }
  if (out.length === 0) out.push(noMatch('sensors'));
  return out;
}

export const sensorTree: OutlinerTree = {
  workspace: 'sensors',
  rows: sensorsRows,
  actions: sensorActions,
  chips(ctx) {
    const app = ctx.app;
    const out: SummaryChip[] = [];
    const sensors = treeSensors(ctx);
    let hottest: SensorView | null = null;
    for (const s of sensors) {
      if (s.hwId === 'logical' || s.hidden || s.type !== 'Temperature' || s.value === null) continue;
      if (!hottest || (hottest.value ?? -Infinity) < s.value) hottest = s;
    }
    if (hottest && hottest.value !== null) {
      const v = Math.round(hottest.value);
      out.push({
        key: 'hottest', tone: 'quiet', dot: `t-${tempClass(v)}`, text: textOf('ol.sum.hottest').replace('{n}', `${v}\u202F°C`),
        title: textOf('ol.sum.hottestTitle').replace('{n}', hottest.name), click: true, id: hottest.id,
      });
    }
    const stale = sensors.filter((s) => s.health === 'stale' || s.health === 'lost').length;
    if (stale > 0) out.push({ key: 'stale', tone: 'quiet', dot: 'idle', text: textOf('ol.sum.stale').replace('{n}', String(stale)), title: textOf('hl.stale') });
    return out;
  },
};
