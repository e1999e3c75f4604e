// What the outliner's trees are made of: the row data the outliner acts on, the context a tree is
// built in, the summary chips, and the row builders every area's tree uses. An area hands the
// outliner an OutlinerTree for its workspace (AreaContribution.trees).

import type { AppHost } from './app_host';
import { waitForEngine } from '../core/health';
import type { HeaderView, SensorView } from '../core/host_views';
import type { Selection, Workspace } from '../core/selection';
import { createEl, foldText, setAttr, setClass, setDisabled, type KeyedItem } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';

export interface OutlinerRowData {
  sel: Selection | null;
  foldKey?: string;
  rename?: { kind: string; id: string };
  zoneId?: string;
  side?: 'push' | 'pull';
  channelId?: string;
  profile?: string;
  sensorId?: string;
  probeId?: string;
  suggestion?: string;
}

export interface TreeContext {
  app: AppHost;
  ws: Workspace;
  q: string;
  problemsOnly: boolean;
  modeFilter: ModeFilter;
  sensorFilter: SensorFilter;
  folded: Set<string>;
  seenTypeGroups: Set<string>;
}

const sensorsSeen = new WeakMap<TreeContext, readonly SensorView[]>();
const channelsSeen = new WeakMap<TreeContext, HeaderView[]>();

/** Every sensor's view, built once for one tree context (a tree and its chips share it). */
export function treeSensors(ctx: TreeContext): readonly SensorView[] {
  let list = sensorsSeen.get(ctx);
  if (!list) sensorsSeen.set(ctx, list = ctx.app.views.sensors);
  return list;
}

/** Every header's view, built once for one tree context. */
export function treeHeaders(ctx: TreeContext): HeaderView[] {
  let list = channelsSeen.get(ctx);
  if (!list) channelsSeen.set(ctx, list = ctx.app.channels);
  return list;
}

/**
 * A header's name in the trees: its view's name when that is not just its id, else its channel's
 * own name, else the label the user gave it, else "Header #n" for an id ending in a number (counted
 * from 1), else the id. Null for an empty id.
 */
export function headerName(app: Pick<AppHost, 'channel' | 'channelConfig' | 'uiSettings'>, id: string): string | null {
  if (!id) return null;
  const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  const view = app.channel(id);
  if (view && view.name && view.name !== id) return view.name;
  let own = '';
  let label = '';
  try {
    own = trimmed(app.channelConfig(id)?.name);
    label = trimmed(app.uiSettings.channelLabels?.[id]);
  } catch {
    // A damaged configuration or label table: fall back to the id's own form.
  }
  if (own) return own;
  if (label) return label;
  const last = id.slice(id.lastIndexOf('/') + 1);
  if (/^\d+$/.test(last)) return textOf('ol.headerN').replace('{n}', String(Number(last) + 1));
  return id;
}

export const PROBLEM = new Set(['degraded', 'lost', 'stale', 'crit']);
export const matches = (q: string, ...texts: (string | null | undefined)[]): boolean =>
  q === '' || texts.some((t) => typeof t === 'string' && t !== '' && foldText(t).includes(q));

export function grpHead(ctx: TreeContext, group: string, label: string, n: number, add?: { act: string; title: string }): { item: KeyedItem; open: boolean } {
  const foldKey = `grp:${group}`;
  const open = !ctx.folded.has(foldKey);
  const fold = textOf(open ? 'ol.collapse' : 'ol.expand');
  return {
    open,
    item: {
      key: foldKey, sig: `${label}|${n}|${open}|${fold}|${add?.title ?? ''}`, data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: 'grp', 'data-grp': group },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey, 'aria-expanded': String(open), 'aria-label': `${fold} ${label}` }, iconSvg('chev', 's10')),
        createEl('span', { class: 'micro', 'data-fold': foldKey }, label),
        createEl('span', { class: 'n' }, String(n)),
        add ? createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': add.act, title: add.title, 'aria-label': add.title }, iconSvg('plus', 's12')) : null),
    },
  };
}

/** A fold row inside a group (a board, a sensor type), open while a search runs. */
export function subGroup(ctx: TreeContext, foldKey: string, label: string, n: number, level: 1 | 2 = 1): { item: KeyedItem; open: boolean } {
  const open = !ctx.folded.has(foldKey) || ctx.q !== '';
  return {
    open,
    item: {
      key: foldKey, sig: `${label}|${n}|${open}`, data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: `sgrp${level === 2 ? ' child' : ''}`, role: 'treeitem', tabindex: '-1', 'aria-level': String(level), 'aria-expanded': String(open) },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey, 'aria-label': `${textOf(open ? 'ol.collapse' : 'ol.expand')} ${label}` }, iconSvg('chev', 's10')),
        createEl('span', { class: 'name', title: label }, label), createEl('span', { class: 'n' }, String(n))),
    },
  };
}

export interface RowSpec {
  key: string; kind: string; id: string; level: 1 | 2; name: string; icon: string; dot: string | null;
  sel: Selection | null; data?: Partial<OutlinerRowData>; marks?: () => Node[]; val?: () => Node | null; actions?: () => Node[];
  cls?: string; sigExtra?: string; update?: (el: Element) => void; foldKey?: string; open?: boolean; title?: string;
  /** The end of the name kept whole when the column cuts it in the middle; the last word when absent. */
  keep?: string;
  /** The tile's tint (a CSS colour); the kit's accent when absent. */
  color?: string;
  /** Names told apart by their start (a date), cut at their end rather than in the middle. */
  keepHead?: boolean;
}

/**
 * A name whose end tells it from its neighbours ("System Fan #1", "Radiator pull") is split so
 * that, when the column is narrow, the ellipsis cuts the middle and the last word stays. `keep`
 * names the end that stays instead (a few words), and null a name whose start tells it apart,
 * which is cut at its end.
 */
export function nameSpan(name: string, title?: string, keep?: string | null): HTMLElement {
  const space = name.lastIndexOf(' ');
  const cut = keep === undefined ? (space > 0 ? space + 1 : 0) : keep && name.endsWith(keep) ? name.length - keep.length : 0;
  const tail = cut > 0 ? name.slice(cut) : '';
  const head = tail && tail.length <= (keep ? 16 : 12) ? name.slice(0, cut) : '';
  const hint = title?.includes(name) ? undefined : name;
  return head
    ? createEl('span', { class: 'name split', title: hint }, createEl('span', { class: 'nh' }, head), createEl('span', { class: 'nt' }, tail))
    : createEl('span', { class: 'name', title: hint }, name);
}

/**
 * Where a surface opened from a row's menu item anchors: the row while it is shown, else the row
 * that stands in its place now (the tree may have rebuilt it meanwhile), else the tree itself.
 */
export function followUpAnchor(row: Element | null, fallback: Element): Element {
  if (row && row.isConnected && !row.closest('[hidden]')) return row;
  const key = row?.getAttribute('data-key');
  const body = document.getElementById('ol-body');
  const again = key && body ? [...body.querySelectorAll('[data-key]')].find((el) => el.getAttribute('data-key') === key) : null;
  return again ?? body ?? fallback;
}

/** A row's small icon button with its action, label and title. */
export function iconBtn(act: string, icon: string, label: string, extra: Record<string, string> = {}): HTMLButtonElement {
  return createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': act, title: label, 'aria-label': label, ...extra }, iconSvg(icon, 's12'));
}

/** A place mark (a header's name beside a zone): cut in the middle, so that "#1" and "#2" stay apart; the whole name is its title. */
export function placeMark(text: string): HTMLElement {
  const cut = text.lastIndexOf(' ');
  const tail = cut > 0 ? text.slice(cut + 1) : '';
  if (!tail || tail.length > 12) return createEl('span', { class: 'mk place', title: text }, text);
  return createEl('span', { class: 'mk place split', title: text }, createEl('span', { class: 'nh' }, text.slice(0, cut + 1)), createEl('span', { class: 'nt' }, tail));
}

/** The row's marks; a mark cut short by a narrow column shows its whole text as its tooltip. */
function marksSpan(marks: Node[]): HTMLElement {
  for (const m of marks) {
    if (m instanceof Element && m.classList.contains('mk') && !m.hasAttribute('title') && m.textContent) m.setAttribute('title', m.textContent);
  }
  return createEl('span', { class: 'marks' }, ...marks);
}

export function row(spec: RowSpec): KeyedItem {
  const data: OutlinerRowData = { sel: spec.sel, ...(spec.foldKey ? { foldKey: spec.foldKey } : {}), ...spec.data };
  return {
    key: spec.key,
    sig: [spec.name, spec.icon, spec.dot ?? '', spec.cls ?? '', spec.sigExtra ?? '', String(spec.open ?? ''), spec.title ?? '', spec.color ?? '', spec.keep ?? ''].join('|'),
    data,
    update: spec.update,
    build: () => {
      const tw = spec.foldKey
        ? createEl('button', {
          type: 'button', class: `tw${spec.open ? ' open' : ''}`, tabindex: '-1', 'data-fold': spec.foldKey,
          'aria-label': `${textOf(spec.open ? 'ol.collapse' : 'ol.expand')} ${spec.name}`,
        }, iconSvg('chev', 's10'))
        : createEl('span', { class: 'tw' });
      const el = createEl('div', {
        class: `row${spec.level === 2 ? ' child' : ''}${spec.cls ? ` ${spec.cls}` : ''}`, role: 'treeitem', tabindex: '-1', 'aria-level': String(spec.level),
        'aria-expanded': spec.foldKey ? String(spec.open) : undefined, 'data-kind': spec.kind, 'data-id': spec.id, title: spec.title,
        style: `--nl: ${spec.name.length}`,
      }, tw,
      createEl('span', { class: 'kt', style: spec.color ? `--c: ${spec.color}` : undefined }, iconSvg(spec.icon, 's12'), createEl('i', { class: spec.dot ? `dot cut ${spec.dot}` : 'dot cut hidden' })),
      nameSpan(spec.name, spec.title, spec.keepHead ? null : spec.keep),
      marksSpan(spec.marks?.() ?? []),
      createEl('span', { class: 'val' }, spec.val?.() ?? null),
      createEl('span', { class: 'actions' }, ...(spec.actions?.() ?? [])));
      return el;
    },
  };
}

export interface EmptyButton { label: string; act: string; icon?: string }

/** A centred empty state: icon, title, text, an optional primary button and an optional link. */
export function emptyBlock(name: string, title: string, desc: string, button?: EmptyButton, opts: { icon?: string; link?: EmptyButton } = {}): KeyedItem {
  const link = opts.link;
  return {
    key: `empty:${name}`, sig: `${title}|${desc}|${button?.label ?? ''}|${link?.label ?? ''}|${opts.icon ?? ''}`, data: { sel: null } satisfies OutlinerRowData,
    build: () => createEl('div', { class: 'ol-empty' }, iconSvg(opts.icon ?? 'info', 's18'), createEl('div', { class: 't' }, title), createEl('div', { class: 'd' }, desc),
      button ? createEl('button', { type: 'button', class: 'btn-primary', 'data-act': button.act }, button.icon ? iconSvg(button.icon, 's12') : null, button.label) : null,
      link ? createEl('button', { type: 'button', class: 'link-btn', 'data-act': link.act }, link.label) : null),
  };
}

/**
 * A note under a row (key `note:` and the row's fold key): its text, also its title, and an
 * optional fix link. A live note's text is read at every render and left out of its signature.
 */
export function noteItem(foldKey: string, text: string | (() => string), fix: { fix: string; label: string } | null, data: OutlinerRowData, error = false): KeyedItem {
  const live = typeof text === 'function';
  const read = () => (typeof text === 'function' ? text() : text);
  const first = read();
  return {
    key: `note:${foldKey}`, sig: `${live ? '' : first}|${fix?.fix ?? ''}|${fix?.label ?? ''}|${error}|${data.suggestion ?? ''}`, data,
    build: () => createEl('div', { class: `rnote${error ? ' bad' : ''}`, title: first }, createEl('span', { class: 'nt' }, first),
      fix ? [' ', createEl('button', { type: 'button', class: 'link-btn', 'data-fix': fix.fix }, fix.label)] : null),
    update: live ? (el) => {
      const t = read();
      const span = el.querySelector('.nt');
      if (span && span.textContent !== t) span.textContent = t;
      if (el.getAttribute('title') !== t) el.setAttribute('title', t);
    } : undefined,
  };
}

/** A header's identify button on every render: stop while it is identified, else why it cannot be pressed. */
export function syncIdentify(app: AppHost, el: Element, hid: string): void {
  const b = el.querySelector<HTMLButtonElement>('[data-act="identify"]');
  if (!b) return;
  const ident = app.fan.identifying();
  const on = hid !== '' && ident?.control === hid;
  setClass(el, 'ident', on);
  setClass(b, 'on', on);
  const icon = on ? 'stop' : 'target';
  if (b.getAttribute('data-icon') !== icon) {
    b.setAttribute('data-icon', icon);
    b.replaceChildren(iconSvg(icon, 's12'));
  }
  let title: string;
  let disabled = false;
  if (on) title = textOf('fan.stopIdentify');
  else if (!hid) { title = textOf('ol.identifyUnbound'); disabled = true; }
  else if (app.channel(hid)?.health === 'lost' || !app.channel(hid)) { title = textOf('hl.reason.missing'); disabled = true; }
  else if (app.fan.calibrating()) { title = textOf('fan.identifyBusyCal'); disabled = true; }
  else if (ident) { title = textOf('fan.identifyBusy'); disabled = true; }
  else title = textOf('fan.identifyHint');
  // While the engine is not connected the button waits for it, with the reason as its tooltip.
  if (on) {
    setDisabled(b, false);
    setAttr(b, 'title', title);
    b.classList.remove('waits');
  } else waitForEngine(b, app.engine, title, disabled ? title : null);
}

export function noMatch(group: string): KeyedItem {
  const t = textOf('ol.noMatch');
  const s = textOf('ol.showAll');
  return {
    key: `nomatch:${group}`, sig: `${t}|${s}`, data: { sel: null } satisfies OutlinerRowData,
    build: () => createEl('div', { class: 'rnote nomatch' }, t, createEl('br'), createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'show-all' }, s)),
  };
}

export type ModeFilter = 'all' | 'auto' | 'bios';
export type SensorFilter = 'all' | 'temps' | 'fans' | 'power' | 'load' | 'clock' | 'flow';

const FILTER_TYPE: Record<SensorFilter, string | null> = { all: null, temps: 'Temperature', fans: 'Fan', power: 'Power', load: 'Load', clock: 'Clock', flow: 'Flow' };

/** Whether a sensor of this type passes the filter. */
export function typeMatches(f: SensorFilter, type: string): boolean {
  const want = FILTER_TYPE[f];
  return want === null || want === type;
}

export interface SummaryChip { key: string; tone: string; dot?: string; text: string; title: string; click?: boolean; pressed?: boolean; id?: string }

/** What a row's button or a note's fix is handed: the element, its row or note, and the row's data. */
export interface RowActionContext {
  app: AppHost;
  el: HTMLElement;
  row: HTMLElement | null;
  data: OutlinerRowData | undefined;
  startRename(row: HTMLElement): void;
  rescan(): void;
}

export type RowAction = (c: RowActionContext) => void;

/** One workspace's tree in the outliner and the chips above it. */
export interface OutlinerTree {
  workspace: Workspace;
  rows(ctx: TreeContext): KeyedItem[];
  chips?(ctx: TreeContext): SummaryChip[];
  /** The actions of its rows' buttons (`data-act`) and of its notes' fixes (`data-fix`), by name. */
  actions?: Record<string, RowAction>;
  fixes?: Record<string, RowAction>;
}
