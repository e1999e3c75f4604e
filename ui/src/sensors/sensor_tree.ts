// The sensors workspace's outliner tree: the logical sensors, then each board's sensors by type;
// and its chips (the hottest temperature, the stale sensors).

import { familyOfKind, healthText, sensorTypeIcon, sensorTypeLabel } from '../core/health';
import type { SensorView } from '../core/host_views';
import type { AppHost } from '../app/app_host';
import { emptyBlock, grpHead, matches, noMatch, row, treeSensors, typeMatches, type OutlinerRowData, type OutlinerTree, type SummaryChip, type TreeContext } from '../app/outliner_rows';
import { createEl, setAttr, setClass, setStyleProp, type KeyedItem } from '../kit/dom';
import { easeReading, type EaseKind } from '../kit/easing';
import { countText, deviceColorVar, textOf } from '../kit/i18n';
import { dotOf, readingEl, tempClass } from '../kit/status';
import { iconSvg } from '../kit/icons';
import { sensorActions } from './sensor_row_menus';

const READING: Record<string, { kind: string; ease: EaseKind; digits: number; unit?: string }> = {
  Temperature: { kind: 't', ease: 't', digits: 1 },
  Fan: { kind: 'rpm', ease: 'rpm', digits: 0 },
  Load: { kind: 'pct', ease: 'pct', digits: 0 },
  Power: { kind: 'plain', ease: 'flow', digits: 0, unit: 'W' },
  Clock: { kind: 'plain', ease: 'flow', digits: 0, unit: 'MHz' },
  Flow: { kind: 'plain', ease: 'flow', digits: 0, unit: 'L/h' },
};
const readingOf = (type: string) => READING[type] ?? READING.Temperature!;

/** The family icon of a board in the sensors tree. */
const FAMILY_ICON: Record<string, string> = { board: 'chip', cpu: 'chip', gpu: 'gpu', cooler: 'pump', storage: 'drive', memory: 'ram', other: 'chip' };
/** The families in the order the sensors tree lists them. */
const FAMILY_ORDER = ['cpu', 'gpu', 'board', 'cooler', 'storage', 'memory', 'other'];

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
  level: 1 | 2 = 1;
  /** The header whose tachometer this sensor is, or null. */
  header: string | null = null;

  constructor(view: SensorView, app: AppHost) {
    const id = view.id;
    this.key = `sensor:${id}`;
    this.data = { sel: { kind: 'sensor', id }, sensorId: id, rename: { kind: 'sensor', id } };
    this.view = view;
    this.app = app;
  }

  private item(): KeyedItem {
    const s = this.view;
    const app = this.app;
    const logical = s.hwId === 'logical';
    const invalid = logical && s.logical?.state === 'invalid';
    const pinnable = s.type === 'Temperature' || s.type === 'Fan';
    const pinText = textOf(s.pinned ? 'ol.act.unpin' : 'ol.act.pin');
    const r = readingOf(s.type);
    const color = logical ? 'var(--accent)' : s.type === 'Temperature' ? 'var(--temp-cold)' : this.header ? deviceColorVar(this.header) : 'var(--muted)';
    const usedTitle = countText(textOf('ol.usedBy'), s.usedBy.length);
    return row({
      key: this.key, kind: 'sensor', id: s.id, level: this.level, name: s.name, icon: logical ? 'logic' : sensorTypeIcon(s.type), dot: s.health === 'ok' ? null : dotOf(s.health),
      sel: this.data.sel, data: this.data, cls: `sen${s.hidden ? ' hid' : ''}`, color,
      sigExtra: [s.lhmName, s.type, s.hidden, s.pinned, s.usedBy.length, app.lang, pinText, invalid].join('|'),
      marks: () => [
        invalid ? createEl('span', { class: 'mk err' }, textOf('pb.ol.invalid')) : null,
        s.hidden ? createEl('span', { class: 'mk hidm', title: textOf('ol.hiddenRow') }, iconSvg('eye-off', 's10')) : null,
        s.pinned ? createEl('span', { class: 'mk pinm', title: textOf('ol.pinnedTitle') }, iconSvg('pin', 's10')) : null,
        s.usedBy.length > 0 ? createEl('span', { class: 'mk usedm', title: usedTitle }, iconSvg('curve', 's10')) : null,
      ].filter((x): x is HTMLElement => x !== null),
      val: () => readingEl(s.value, r.kind, { lang: app.lang, digits: r.digits, unit: r.unit }),
      actions: () => [
        pinnable ? createEl('button', {
          type: 'button', class: `icon-btn xs${s.pinned ? ' on' : ''}`, 'data-act': 'pin', title: pinText, 'aria-label': pinText, 'aria-pressed': String(s.pinned),
        }, iconSvg('pin', 's12')) : null,
        createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'sensor-more', title: textOf('ol.act.more'), 'aria-label': textOf('ol.act.more'), 'aria-haspopup': 'menu' }, iconSvg('more', 's12')),
      ].filter((x): x is HTMLButtonElement => x !== null),
    });
  }

  get sig(): string { return this.item().sig; }

  build(): Element { return this.item().build(); }

  update(el: Element): void {
    const s = this.view;
    const r = readingOf(s.type);
    const rd = el.querySelector('.val .rd');
    if (rd) easeReading(rd, `ol:s:${s.id}`, s.value, r.digits, this.app.lang, r.ease);
    const dot = el.querySelector('.kt .dot');
    if (dot) setAttr(dot, 'class', s.health === 'ok' ? 'dot cut hidden' : `dot cut ${dotOf(s.health)}`);
    setClass(el, 'stale', s.health === 'stale');
    setClass(el, 'off', s.health === 'lost');
    const name = s.lhmName && s.lhmName !== s.name ? `${s.name} (${s.lhmName})` : s.name;
    setAttr(el, 'title', s.health === 'ok' ? name : `${name}\n${healthText(s.health)}`);
    if (s.type === 'Temperature') {
      const cls = s.value === null ? 'cold' : tempClass(s.value);
      const kt = el.querySelector<HTMLElement>('.kt');
      if (kt && s.hwId !== 'logical') setStyleProp(kt, '--c', `var(--temp-${cls})`);
      if (rd) for (const c of ['cool', 'warm', 'hot', 'crit']) setClass(rd, `c-${c}`, c === cls);
    }
  }
}

/** Each page's sensor rows by sensor id, handed the latest views at each refresh. */
const rowItems = new WeakMap<AppHost, Map<string, SensorRowItem>>();

/** The rows of one refresh: the kept item of each sensor, with its latest view. */
function sensorRows(app: AppHost, total: number, tachs: Map<string, string>): (s: SensorView, level?: 1 | 2) => KeyedItem {
  let items = rowItems.get(app);
  // Items of sensors that went are let go once they outnumber the machine's.
  if (!items || items.size > 2 * total + 64) rowItems.set(app, items = new Map());
  const kept = items;
  return (s, level = 1) => {
    let item = kept.get(s.id);
    if (item) {
      item.view = s;
      item.app = app;
    } else kept.set(s.id, item = new SensorRowItem(s, app));
    item.level = level;
    item.header = tachs.get(s.id) ?? null;
    return item;
  };
}

/** A board's group head in the sensors tree: chevron, name, family icon and its count. */
function boardHead(ctx: TreeContext, id: string, name: string, family: string, n: number): { item: KeyedItem; open: boolean } {
  const foldKey = `hw:${id}`;
  const open = !ctx.folded.has(foldKey) || ctx.q !== '';
  const fam = textOf(`ol.fam.${family}`);
  const fold = textOf(open ? 'ol.collapse' : 'ol.expand');
  return {
    open,
    item: {
      key: foldKey, sig: [name, fam, n, open, fold].join('|'), data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: 'grp hw', 'data-grp': foldKey, title: `${name} · ${fam}` },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey, 'aria-expanded': String(open), 'aria-label': `${fold} ${name}` }, iconSvg('chev', 's10')),
        createEl('span', { class: 'micro', 'data-fold': foldKey }, name),
        createEl('span', { class: 'fam', title: fam }, iconSvg(FAMILY_ICON[family] ?? 'chip', 's12')),
        createEl('span', { class: 'n' }, String(n))),
    },
  };
}

function sensorsRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const sensors = treeSensors(ctx);
  if (sensors.length === 0) return [emptyBlock('sensors', textOf('ol.empty.sensors.t'), textOf('ol.empty.sensors.d'), { label: textOf('ol.rescan'), act: 'rescan' }, { icon: 'thermo' })];
  const index = app.hardwareIndex();
  const hardware = index.hardwareById;
  const tachs = new Map<string, string>();
  for (const [control, tach] of index.tachOf) if (tach) tachs.set(tach, control);
  const sensorRow = sensorRows(app, sensors.length, tachs);
  const selected = app.selection?.kind === 'sensor' ? app.selection.id : null;
  const hwName = (s: SensorView) => hardware.get(s.hwId)?.name ?? '';
  const shown = sensors.filter((s) => (!s.hidden || app.ui.showHiddenSensors || s.id === selected) && typeMatches(ctx.sensorFilter, s.type)
    && matches(ctx.q, s.name, s.lhmName, hwName(s)));
  if (shown.length === 0 && (ctx.q !== '' || ctx.sensorFilter !== 'all')) return [noMatch('sensors')];
  const out: KeyedItem[] = [];
  const allLogical = sensors.filter((s) => s.hwId === 'logical');
  const h = grpHead(ctx, 'logical', textOf('pb.ol.grp.logical'), allLogical.length, { act: 'add-logical', title: textOf('pb.ol.addLogical') });
  out.push(h.item);
  if (h.open) {
    for (const s of shown) if (s.hwId === 'logical') out.push(sensorRow(s));
    if (allLogical.length === 0) {
      const line = textOf('pb.ol.emptyLogical');
      const btn = textOf('pb.ol.emptyLogicalBtn');
      out.push({
        key: 'empty:logical', sig: `${line}|${btn}`, data: { sel: null } satisfies OutlinerRowData,
        build: () => createEl('div', { class: 'rnote' }, createEl('span', { class: 'nt', title: line }, line), ' ',
          createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'add-logical' }, iconSvg('plus', 's10'), btn)),
      });
    }
  }
  const byHw = new Map<string, SensorView[]>();
  for (const s of shown) {
    if (s.hwId === 'logical') continue;
    const list = byHw.get(s.hwId);
    if (list) list.push(s);
    else byHw.set(s.hwId, [s]);
  }
  const familyOf = (id: string) => familyOfKind(hardware.get(id)?.kind ?? '');
  const rank = (id: string) => FAMILY_ORDER.indexOf(familyOf(id));
  const boards = [...byHw.keys()].map((id, i) => ({ id, i })).sort((a, b) => rank(a.id) - rank(b.id) || a.i - b.i).map((x) => x.id);
  for (const hwId of boards) {
    const list = byHw.get(hwId)!;
    const board = boardHead(ctx, hwId, hardware.get(hwId)?.name ?? hwId, familyOf(hwId), list.length);
    out.push(board.item);
    if (!board.open) continue;
    for (const s of list) if (s.type === 'Temperature' || s.type === 'Fan') out.push(sensorRow(s));
    for (const type of ['Power', 'Load', 'Clock', 'Flow']) {
      const ofType = list.filter((s) => s.type === type);
      if (ofType.length === 0) continue;
      const tk = `st:${hwId}:${type}`;
      if (!ctx.seenTypeGroups.has(tk)) {
        ctx.seenTypeGroups.add(tk);
        if (!ofType.some((s) => s.id === selected)) ctx.folded.add(tk);
      }
      const open = !ctx.folded.has(tk) || ctx.q !== '' || ctx.sensorFilter !== 'all';
      const label = `${sensorTypeLabel(type)} (${ofType.length})`;
      const fold = textOf(open ? 'ol.collapse' : 'ol.expand');
      out.push({
        key: tk, sig: [label, open, fold, type].join('|'), data: { sel: null, foldKey: tk } satisfies OutlinerRowData,
        build: () => createEl('div', { class: 'sgrp sen-type', role: 'treeitem', tabindex: '-1', 'aria-level': '1', 'aria-expanded': String(open), 'data-fold': tk },
          createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': tk, 'aria-label': `${fold} ${sensorTypeLabel(type)}` }, iconSvg('chev', 's10')),
          iconSvg(sensorTypeIcon(type), 's12'), createEl('span', { class: 'name', title: label }, label)),
      });
      if (open) for (const s of ofType) out.push(sensorRow(s, 2));
    }
  }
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
