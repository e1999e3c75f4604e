// The outliner: the left panel's tree of the current workspace with its title, summary chips,
// query and filter chips, folding, keyboard navigation, renaming in place, and the Rescan and
// Calibrate buttons. The rows of each workspace come from tree builders (outliner_trees.ts).
// A long tree (thousands of sensors) is drawn in a window: only the rows in and near view exist,
// with spacers above and below standing for the rest; scrolling, keys and reveals move the window.

import { addMenu } from '../cooling/cooling_menus';
import { zoneHasProblem } from '../cooling/cooling_tree';
import type { AppHost } from '../app/app_host';
import { splitPackId, type Selection, type SelectionOrigin, type Workspace } from '../core/selection';
import { errorMessage } from '../base/json';
import { createEl, foldText, keyedData, reconcile, setAttr, setClass, setDisabled, setHidden, setText, type KeyedItem } from '../kit/dom';
import { toggleChip } from '../kit/status';
import { countText, fillTemplate, labelText, textOf } from '../kit/i18n';
import { setBusy } from '../kit/controls';
import { closeMenu, openMenu, toastError } from '../kit/surfaces';
import { iconSvg } from '../kit/icons';
import { treeHeaders, treeSensors } from '../app/outliner_rows';
import { buildTree, summaryChips, treeAction, typeMatches, type ModeFilter, type OutlinerRowData, type SensorFilter, type TreeContext } from './outliner_trees';

const TITLE_KEY: Record<Workspace, string> = { cooling: 'ol.title.cooling', control: 'ol.title.control', sensors: 'ol.title.sensors', smart: 'sm.ol.title' };
const Q_KEY: Record<Workspace, string> = { cooling: 'ol.q.cooling', control: 'ol.q.control', sensors: 'ol.q.sensors', smart: 'sm.ol.q' };
const QARIA_KEY: Record<Workspace, string> = { cooling: 'ol.qAria.cooling', control: 'ol.qAria.control', sensors: 'ol.qAria.sensors', smart: 'sm.ol.qAria' };
const TREE_KEY: Record<Workspace, string> = { cooling: 'ol.tree.cooling', control: 'ol.tree.control', sensors: 'ol.tree.sensors', smart: 'sm.ol.tree' };

/** Trees up to this many items are drawn whole. */
export const WINDOW_FROM = 150;
/** Rows drawn beyond each edge of the view, in pixels. */
const OVERSCAN_PX = 480;
/** The height of an item not yet drawn, until a row has been measured. */
const ITEM_GUESS_PX = 26;
/** A row's room under the sticky group head when it is scrolled to. */
const STICKY_HEAD_PX = 30;
const ROW_SELECTOR = '.row, .sgrp[role=treeitem]';

type KeyedNode = HTMLElement & { _key?: string };

export class Outliner {
  readonly q: Record<Workspace, string> = { cooling: '', control: '', sensors: '', smart: '' };
  readonly problemsOnly: Record<Workspace, boolean> = { cooling: false, control: false, sensors: false, smart: false };
  modeFilter: ModeFilter = 'all';
  sensorFilter: SensorFilter = 'all';
  readonly folded = new Set<string>(['empty']);
  readonly seenTypeGroups = new Set<string>();
  private renaming: string | null = null;
  private queued = false;
  private shownWs: Workspace | null = null;
  private focusKey: string | null = null;
  private scanRestore: (() => void) | null = null;
  private scanPending = false;
  private calibRestore: (() => void) | null = null;
  private calibPending = false;
  /** The whole tree of the last render; the body holds all of it or a window of it. */
  private items: KeyedItem[] = [];
  private windowed = false;
  /** Each item's top from the tree's start, and the total at the end (windowed trees). */
  private tops = new Float64Array(1);
  private readonly heights = new Map<string, number>();
  private itemGuess = ITEM_GUESS_PX;
  private windowQueued = false;

  private readonly title: HTMLElement;
  private readonly sum: HTMLElement;
  private readonly filters: HTMLElement;
  readonly body: HTMLElement;
  private readonly query: HTMLInputElement;
  private readonly rescanBtn: HTMLButtonElement | null;
  private readonly addBtn: HTMLButtonElement | null;
  private readonly calibBtn: HTMLButtonElement | null;

  constructor(private readonly panel: HTMLElement, private readonly app: AppHost) {
    const part = (id: string, cls: string) => {
      const found = panel.querySelector<HTMLElement>(`#${id}`);
      if (found) return found;
      const el = createEl('div', { id, class: cls });
      panel.appendChild(el);
      return el;
    };
    this.title = panel.querySelector<HTMLElement>('#ol-title') ?? createEl('span');
    this.sum = part('ol-sum', 'ol-sum');
    this.sum.classList.add('ol-sum');
    this.filters = part('ol-filters', 'ol-fchips');
    this.filters.classList.add('ol-fchips');
    this.body = part('ol-body', 'ol-body');
    this.body.classList.add('ol-body');
    this.body.setAttribute('role', 'tree');
    this.query = panel.querySelector<HTMLInputElement>('#ol-q') ?? createEl('input', { type: 'text' });
    this.rescanBtn = panel.querySelector<HTMLButtonElement>('#btn-rescan');
    this.addBtn = panel.querySelector<HTMLButtonElement>('#btn-add');
    this.calibBtn = null;
    if (this.rescanBtn) {
      this.calibBtn = createEl('button', { type: 'button', class: 'btn md ol-calib', id: 'btn-calib' },
        iconSvg('fan', 's12'), createEl('span', { id: 'btn-calib-lbl' }, textOf('ol.calib')));
      this.rescanBtn.after(this.calibBtn);
      this.rescanBtn.addEventListener('click', () => { void this.rescan(); });
      this.addBtn?.addEventListener('click', () => { if (this.addBtn) addMenu(this.app, this.addBtn); });
      this.calibBtn.addEventListener('click', () => { void this.calibrateAll(); });
    }
    this.wire();
  }

  get workspace(): Workspace { return this.app.workspace; }

  private wire(): void {
    this.query.addEventListener('input', () => {
      this.q[this.workspace] = this.query.value;
      this.render();
    });
    this.query.addEventListener('keydown', (ev) => {
      if (ev.key === 'ArrowDown') {
        ev.preventDefault();
        const first = this.rowFrom(0, 1);
        if (first) this.focusRow(first);
      } else if (ev.key === 'Escape' && this.query.value !== '') {
        ev.preventDefault();
        ev.stopPropagation();
        this.query.value = '';
        this.q[this.workspace] = '';
        this.render();
      }
    });
    this.body.addEventListener('click', (ev) => this.onClick(ev));
    this.body.addEventListener('dblclick', (ev) => {
      const t = ev.target as Element;
      if (t.closest('.actions, .tw, button')) return;
      const row = t.closest<HTMLElement>('.row');
      if (row) this.startRename(row);
    });
    this.body.addEventListener('keydown', (ev) => this.onKey(ev));
    this.body.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.filters.addEventListener('click', (ev) => {
      const chip = (ev.target as Element).closest<HTMLElement>('[data-filter]');
      if (!chip) return;
      if (chip.getAttribute('data-filter') === 'type') this.openTypeMenu(chip);
    });
    this.sum.addEventListener('click', (ev) => {
      const chip = (ev.target as Element).closest<HTMLElement>('[data-sum]');
      if (!chip) return;
      this.onSummary(chip.getAttribute('data-sum') ?? '', chip.getAttribute('data-id') ?? '');
    });
  }

  // Rendering ----------------------------------------------------------------------------------

  refresh(): void {
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => {
      this.queued = false;
      // A refresh pass of its own: the trees' readers of the header views share one build of them.
      this.app.views.refreshPass(() => this.render());
    });
  }

  treeContext(): TreeContext {
    return {
      app: this.app, ws: this.workspace, q: foldText(this.q[this.workspace].trim()), problemsOnly: this.problemsOnly[this.workspace],
      modeFilter: this.modeFilter, sensorFilter: this.sensorFilter, folded: this.folded, seenTypeGroups: this.seenTypeGroups,
    };
  }

  render(): void {
    if (this.renaming !== null) return;
    const ws = this.workspace;
    const ctx = this.treeContext();
    this.renderChrome(ws, ctx);
    let items: KeyedItem[] = [];
    try {
      items = buildTree(ctx);
    } catch (err) {
      console.error('[outliner] tree failed:', err);
    }
    this.items = items;
    this.drawItems();
    setClass(this.body, 'loading', this.app.program.scanning);
    this.syncTabStop();
    this.syncRescan();
    this.syncCalib();
    if (this.shownWs !== ws) {
      // The first tree starts at the top as it is: setting the offset would lay the page out here.
      const first = this.shownWs === null;
      this.shownWs = ws;
      if (this.selectedIndex() >= 0) this.reveal();
      else if (!first) {
        this.body.scrollTop = 0;
        if (this.windowed) this.redrawWindow();
      }
    }
  }

  // Windowing ----------------------------------------------------------------------------------

  /** Puts the tree in the body: whole when short, else the items in and near view between spacers. */
  private drawItems(): void {
    const items = this.items;
    this.windowed = items.length > WINDOW_FROM;
    if (!this.windowed) {
      reconcile(this.body, items);
      return;
    }
    const n = items.length;
    const tops = this.tops.length === n + 1 ? this.tops : new Float64Array(n + 1);
    for (let i = 0; i < n; i++) tops[i + 1] = (tops[i] as number) + (this.heights.get((items[i] as KeyedItem).key) ?? this.itemGuess);
    this.tops = tops;
    const view = this.body.clientHeight || 800;
    const first = Math.max(0, upperBound(tops, this.body.scrollTop - OVERSCAN_PX) - 1);
    const end = Math.min(n, Math.max(first + 1, lowerBound(tops, this.body.scrollTop + view + OVERSCAN_PX)));
    const shown: KeyedItem[] = [];
    // The group head above the window stays drawn, so that it sticks as it does in a whole tree.
    let head = -1;
    for (let i = first - 1; i >= 0; i--) {
      if ((items[i] as KeyedItem).key.startsWith('grp:')) {
        head = i;
        break;
      }
    }
    if (head >= 0) shown.push(spacer('gap:head', tops[head] as number), items[head] as KeyedItem, spacer('gap:top', (tops[first] as number) - (tops[head + 1] as number)));
    else shown.push(spacer('gap:top', tops[first] as number));
    for (let i = first; i < end; i++) shown.push(items[i] as KeyedItem);
    shown.push(spacer('gap:end', (tops[n] as number) - (tops[end] as number)));
    reconcile(this.body, shown);
    this.measure();
  }

  /** Keeps the drawn items' heights, read in one pass after they are laid out. */
  private measure(): void {
    let rowH = 0;
    for (const el of this.body.children as HTMLCollectionOf<KeyedNode>) {
      const key = el._key;
      if (key === undefined || key.startsWith('gap:')) continue;
      const h = el.getBoundingClientRect().height;
      if (h <= 0) continue;
      this.heights.set(key, h);
      if (rowH === 0 && el.classList.contains('row')) rowH = h;
    }
    if (rowH > 0) this.itemGuess = rowH;
  }

  private redrawWindow(): void {
    this.drawItems();
    this.syncTabStop();
  }

  private onScroll(): void {
    if (!this.windowed || this.windowQueued) return;
    this.windowQueued = true;
    requestAnimationFrame(() => {
      this.windowQueued = false;
      if (this.windowed && this.renaming === null) this.redrawWindow();
    });
  }

  /** The drawn element of an item, by key. */
  private drawnItem(key: string | null): HTMLElement | null {
    if (key === null) return null;
    for (const el of this.body.children as HTMLCollectionOf<KeyedNode>) if (el._key === key) return el;
    return null;
  }

  /** Scrolls the tree so that item i is in view (at the nearest edge) and draws it. */
  private bringIntoView(i: number): HTMLElement | null {
    const item = this.items[i];
    if (!item) return null;
    if (this.windowed) {
      const view = this.body.clientHeight || 800;
      const top = (this.tops[i] as number) - STICKY_HEAD_PX;
      const bottom = this.tops[i + 1] as number;
      if (top < this.body.scrollTop) this.body.scrollTop = Math.max(0, top);
      else if (bottom > this.body.scrollTop + view) this.body.scrollTop = bottom - view;
      if (!this.drawnItem(item.key)) this.redrawWindow();
    }
    const el = this.drawnItem(item.key);
    el?.scrollIntoView?.({ block: 'nearest' });
    return el;
  }

  /** The index of the selected item in the whole tree, or -1. */
  private selectedIndex(): number {
    const sel = this.app.selection;
    if (!sel) return -1;
    return this.items.findIndex((it) => {
      const d = it.data as OutlinerRowData | undefined;
      return d?.sel?.kind === sel.kind && d.sel.id === sel.id;
    });
  }

  /** The next row (tree item) from item `from` in the direction `step`, drawn; null past the end. */
  private rowFrom(from: number, step: 1 | -1): HTMLElement | null {
    for (let i = from; i >= 0 && i < this.items.length; i += step) {
      const key = (this.items[i] as KeyedItem).key;
      const el = this.drawnItem(key) ?? this.bringIntoView(i);
      if (el?.matches(ROW_SELECTOR)) return el;
    }
    return null;
  }

  private indexOfRow(row: HTMLElement): number {
    const key = (row as KeyedNode)._key;
    return key === undefined ? -1 : this.items.findIndex((it) => it.key === key);
  }

  private renderChrome(ws: Workspace, ctx: TreeContext): void {
    setText(this.title, textOf(TITLE_KEY[ws]));
    setAttr(this.query, 'placeholder', textOf(Q_KEY[ws]));
    setAttr(this.query, 'aria-label', textOf(QARIA_KEY[ws]));
    setAttr(this.body, 'aria-label', textOf(TREE_KEY[ws]));
    setAttr(this.panel, 'data-ws', ws);
    if (document.activeElement !== this.query && this.query.value !== this.q[ws]) this.query.value = this.q[ws];
    const rescanLbl = document.getElementById('btn-rescan-lbl');
    if (rescanLbl && !this.scanRestore) setText(rescanLbl, textOf('ol.rescan'));
    if (this.rescanBtn && !this.scanRestore) setAttr(this.rescanBtn, 'title', textOf('ol.rescanTitle'));
    const addLbl = document.getElementById('btn-add-lbl');
    if (addLbl) setText(addLbl, textOf('ol.add'));
    if (this.addBtn) {
      setAttr(this.addBtn, 'title', textOf('ol.addTitle'));
      setHidden(this.addBtn, ws === 'smart');
    }
    const calibLbl = document.getElementById('btn-calib-lbl');
    if (calibLbl && !this.calibRestore) setText(calibLbl, textOf('ol.calib'));

    const chips = summaryChips(ctx);
    reconcile(this.sum, chips.map((c) => ({
      key: c.key,
      sig: [c.tone, c.dot ?? '', c.text, c.title, String(c.pressed ?? ''), c.id ?? '', String(!!c.click)].join('|'),
      build: () => {
        const attrs = { class: `chip ${c.tone}`, title: c.title, 'data-sum': c.click ? c.key : undefined, 'data-id': c.id,
          'aria-pressed': c.pressed === undefined ? undefined : String(c.pressed), type: c.click ? 'button' : undefined };
        return createEl(c.click ? 'button' : 'span', attrs, c.dot ? createEl('i', { class: `dot ${c.dot}` }) : null, createEl('span', { class: 'ct' }, c.text));
      },
    })));
    setClass(this.sum, 'empty', chips.length === 0);

    const fchips: KeyedItem[] = [];
    if (ws === 'cooling' || ws === 'control') {
      const n = this.problemCount(ctx);
      const on = this.problemsOnly[ws];
      fchips.push({
        key: 'probs', sig: `${textOf('ol.problems')}|${n}|${on}`,
        build: () => {
          const chip = toggleChip(textOf('ol.problems'), on, n, (v) => { this.problemsOnly[this.workspace] = v; this.render(); });
          chip.dataset.filter = 'probs';
          chip.title = textOf('ol.problemsTitle');
          setClass(chip, 'warn-on', on);
          return chip;
        },
      });
    } else if (ws === 'sensors') {
      const f = this.sensorFilter;
      const label = f === 'all' ? textOf('ol.type') : f === 'temps' ? textOf('ol.temps') : f === 'fans' ? textOf('ol.fans') : textOf(`ol.type${f[0]?.toUpperCase()}${f.slice(1)}`);
      const count = f === 'all' ? null : treeSensors(ctx).filter((s) => !s.hidden && typeMatches(f, s.type)).length;
      fchips.push({
        key: 'type', sig: `${label}|${count}|${f}`,
        build: () => createEl('button', { type: 'button', class: `tchip${f !== 'all' ? ' on' : ''}`, 'data-filter': 'type', title: textOf('ol.typeTitle'), 'aria-haspopup': 'menu' },
          label, count === null ? null : createEl('span', { class: 'n' }, String(count)), iconSvg('down', 's10')),
      });
    }
    reconcile(this.filters, fchips);
  }

  private problemCount(ctx: TreeContext): number {
    if (this.workspace === 'control') return treeHeaders(ctx).filter((c) => ['degraded', 'lost', 'stale', 'crit'].includes(c.health)).length;
    if (this.workspace === 'cooling') return this.app.rig.zones.filter((z) => z.enabled && zoneHasProblem(this.app, z)).length;
    return 0;
  }

  /** The sensor type menu: every type with how many sensors it has, leaving out the types with none. */
  private openTypeMenu(anchor: HTMLElement): void {
    const opts: SensorFilter[] = ['all', 'temps', 'fans', 'power', 'load', 'clock', 'flow'];
    const label = (f: SensorFilter) => (f === 'all' ? textOf('ol.typeAll') : textOf(`ol.type${f === 'temps' ? 'Temps' : f === 'fans' ? 'Fans' : `${f[0]?.toUpperCase()}${f.slice(1)}`}`));
    const visible = treeSensors(this.treeContext()).filter((s) => !s.hidden);
    const items = [];
    for (const f of opts) {
      const n = visible.filter((s) => typeMatches(f, s.type)).length;
      if (f !== 'all' && n === 0 && this.sensorFilter !== f) continue;
      items.push({ label: `${label(f)} (${n})`, checked: this.sensorFilter === f, run: () => {
        this.sensorFilter = f;
        this.render();
      } });
    }
    openMenu(anchor, items);
  }

  private onSummary(key: string, id: string): void {
    const ws = this.workspace;
    if (key === 'unbound' || key === 'manual') {
      this.problemsOnly[ws] = true;
      this.render();
    } else if (key === 'auto' || key === 'bios') {
      this.modeFilter = this.modeFilter === key ? 'all' : key;
      this.render();
    } else if (key === 'hottest' && id) {
      for (const k of this.foldPath({ kind: 'sensor', id })) this.folded.delete(k);
      if (this.sensorFilter !== 'all' && this.sensorFilter !== 'temps') this.sensorFilter = 'all';
      this.app.select('sensor', id, { origin: 'outliner' });
      this.render();
      this.reveal();
    } else if (key === 'advice') {
      this.app.clearSelection('outliner');
      this.app.revealCard('cool-adv');
    } else if (key === 'failsafe') this.app.openOptions('engine');
  }

  // Selection ----------------------------------------------------------------------------------

  rows(): HTMLElement[] {
    return [...this.body.querySelectorAll<HTMLElement>('.row, .sgrp[role=treeitem]')];
  }

  syncTabStop(): void {
    const sel = this.app.selection;
    const rows = this.rows();
    let stop: HTMLElement | null = null;
    for (const r of rows) {
      const on = sel !== null && r.getAttribute('data-kind') === sel.kind && r.getAttribute('data-id') === sel.id;
      setClass(r, 'sel', on);
      setAttr(r, 'aria-selected', String(on));
      if (on && !stop) stop = r;
    }
    stop ??= rows.find((r) => r.getAttribute('data-key') === this.focusKey) ?? rows[0] ?? null;
    for (const r of rows) setAttr(r, 'tabindex', r === stop ? '0' : '-1');
  }

  onSelection(sel: Selection | null, origin: SelectionOrigin): void {
    if (sel && origin !== 'outliner' && this.renaming === null) {
      let changed = false;
      for (const k of this.foldPath(sel)) if (this.folded.delete(k)) changed = true;
      if (changed || sel.kind === 'sensor') this.render();
    }
    this.syncTabStop();
    if (origin !== 'outliner' && origin !== 'restore') this.reveal();
  }

  reveal(): void {
    if (!this.windowed) {
      this.body.querySelector<HTMLElement>('.row.sel, .sgrp.sel')?.scrollIntoView?.({ block: 'nearest' });
      return;
    }
    const i = this.selectedIndex();
    if (i >= 0) this.bringIntoView(i);
  }

  foldPath(sel: Selection): string[] {
    const app = this.app;
    switch (sel.kind) {
      case 'case': case 'zone': return ['grp:case'];
      case 'pack': case 'radiator': return ['grp:case', `zone:${splitPackId(sel.id).zoneId}`];
      case 'loop': return ['grp:loops'];
      case 'pump': {
        const p = app.rig.pumps.find((x) => x.id === sel.id);
        return p?.loopId ? ['grp:loops', `loop:${p.loopId}`] : ['grp:loops'];
      }
      case 'channel': return ['grp:headers', `sgrp:${app.channel(sel.id)?.hwId ?? ''}`];
      case 'profile': return ['grp:profiles'];
      case 'component': return ['grp:sm-comp'];
      case 'actuator': return ['grp:sm-act'];
      case 'report': case 'tune': case 'tuneReport': case 'health': return ['grp:sm-tests'];
      case 'probe': return ['grp:probes'];
      case 'sensor': {
        if (sel.id.startsWith('vs:')) return ['grp:logical'];
        const s = app.views.sensor(sel.id);
        if (!s) return [];
        const out = [`hw:${s.hwId}`];
        if (['Power', 'Load', 'Clock', 'Flow'].includes(s.type)) out.push(`st:${s.hwId}:${s.type}`);
        return out;
      }
      default: return [];
    }
  }

  showProblems(): void {
    this.problemsOnly.control = true;
    if (this.workspace !== 'control') this.app.place.setWorkspace('control');
    this.render();
  }

  // Clicks and keys ----------------------------------------------------------------------------

  private onClick(ev: MouseEvent): void {
    const t = ev.target as Element;
    const fold = t.closest<HTMLElement>('[data-fold]');
    if (fold) {
      this.toggleFold(fold.getAttribute('data-fold') ?? '');
      return;
    }
    const fix = t.closest<HTMLElement>('[data-fix]');
    if (fix && this.body.contains(fix)) {
      const fn = treeAction('fixes', fix.getAttribute('data-fix') ?? '');
      if (fn && keyedData(fix)) fn(this.actionContext(fix));
      return;
    }
    const act = t.closest<HTMLElement>('[data-act]');
    if (act && this.body.contains(act)) {
      this.onAction(act.getAttribute('data-act') ?? '', act);
      return;
    }
    const row = t.closest<HTMLElement>('.row, .sgrp[role=treeitem]');
    if (row) this.activateRow(row);
  }

  private onAction(act: string, el: HTMLElement): void {
    const data = keyedData(el) as OutlinerRowData | undefined;
    if (act === 'show-all') {
      this.q[this.workspace] = '';
      this.query.value = '';
      this.problemsOnly[this.workspace] = false;
      this.modeFilter = 'all';
      this.sensorFilter = 'all';
      this.render();
    } else if (act === 'rename') {
      const row = el.closest<HTMLElement>('.row');
      if (row) this.startRename(row);
    } else if (act === 'identify' && data?.channelId) {
      if (this.app.fan.identifying()?.control === data.channelId) this.app.fan.stopIdentify();
      else void this.app.fan.identify(data.channelId, el);
    } else if (act === 'apply-profile' && data?.profile !== undefined) void this.app.profileOps.applyProfile(data.profile);
    else if (act === 'add-profile') void this.app.profileOps.saveProfileAs(el);
    else if (act === 'add-logical') {
      try {
        this.app.probeOps.addLogical({}, { select: true });
      } catch (err) {
        toastError(err, textOf('ol.failed'));
      }
    } else if (act === 'engine') this.app.openOptions('engine');
    else if (act === 'rescan') void this.rescan();
    else treeAction('actions', act)?.(this.actionContext(el));
  }

  private actionContext(el: HTMLElement) {
    return {
      app: this.app, el, row: el.closest<HTMLElement>('.row, .rnote'), data: keyedData(el) as OutlinerRowData | undefined,
      startRename: (row: HTMLElement) => this.startRename(row), rescan: () => { void this.rescan(); },
    };
  }

  private activateRow(row: HTMLElement): void {
    const data = keyedData(row) as OutlinerRowData | undefined;
    if (row.getAttribute('data-kind') === 'ghost') {
      treeAction('actions', 'enable-zone')?.(this.actionContext(row));
      return;
    }
    this.focusKey = row.getAttribute('data-key');
    if (data?.sel) this.app.select(data.sel.kind, data.sel.id, { origin: 'outliner' });
    else if (data?.foldKey && row.classList.contains('sgrp')) this.toggleFold(data.foldKey);
    this.syncTabStop();
  }

  private toggleFold(key: string): void {
    if (!key) return;
    if (this.folded.has(key)) this.folded.delete(key);
    else this.folded.add(key);
    this.render();
  }

  private focusRow(row: HTMLElement): void {
    this.focusKey = row.getAttribute('data-key');
    for (const r of this.rows()) setAttr(r, 'tabindex', r === row ? '0' : '-1');
    row.focus({ preventScroll: true });
    row.scrollIntoView?.({ block: 'nearest' });
  }

  private onKey(ev: KeyboardEvent): void {
    const t = ev.target as HTMLElement;
    if (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA') return;
    if ((ev.key === 'Enter' || ev.key === ' ') && t.tagName === 'BUTTON') return;
    const row = t.closest<HTMLElement>('.row, .sgrp[role=treeitem]');
    if (!row) return;
    const i = this.indexOfRow(row);
    const data = keyedData(row) as OutlinerRowData | undefined;
    const go = (r: HTMLElement | null) => {
      ev.preventDefault();
      this.focusRow(r ?? row);
    };
    switch (ev.key) {
      case 'ArrowDown': go(this.rowFrom(i + 1, 1)); break;
      case 'ArrowUp': go(i > 0 ? this.rowFrom(i - 1, -1) : null); break;
      case 'Home': go(this.rowFrom(0, 1)); break;
      case 'End': go(this.rowFrom(this.items.length - 1, -1)); break;
      case 'ArrowRight':
      case 'ArrowLeft': {
        const fk = data?.foldKey;
        if (!fk) return;
        const open = !this.folded.has(fk);
        if ((ev.key === 'ArrowRight') === open) return;
        ev.preventDefault();
        this.toggleFold(fk);
        const again = this.drawnItem(row.getAttribute('data-key'));
        if (again) this.focusRow(again);
        break;
      }
      case 'Enter':
      case ' ':
        ev.preventDefault();
        if (row.classList.contains('sgrp') && data?.foldKey) {
          this.toggleFold(data.foldKey);
          const again = this.drawnItem(row.getAttribute('data-key'));
          if (again) this.focusRow(again);
        } else this.activateRow(row);
        break;
      case 'F2':
        if (data?.rename) {
          ev.preventDefault();
          ev.stopPropagation();
          this.startRename(row);
        }
        break;
      default:
    }
  }

  // Rename -------------------------------------------------------------------------------------

  /** The selected (else focused) row when it can be renamed. */
  private renameTarget(): HTMLElement | null {
    const row = this.body.querySelector<HTMLElement>('.row.sel') ?? (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>('.row') ?? null;
    if (!row || !this.body.contains(row)) return null;
    const data = keyedData(row) as OutlinerRowData | undefined;
    return data?.rename ? row : null;
  }

  canRenameSelected(): boolean {
    return this.renameTarget() !== null;
  }

  renameSelected(): boolean {
    if (this.windowed && !this.body.querySelector('.row.sel')) this.reveal();
    const row = this.renameTarget();
    if (!row) return false;
    row.scrollIntoView?.({ block: 'nearest' });
    this.startRename(row);
    return true;
  }

  private startRename(row: HTMLElement): void {
    const data = keyedData(row) as OutlinerRowData | undefined;
    if (!data?.rename || this.renaming !== null) return;
    const nameEl = row.querySelector<HTMLElement>('.name');
    if (!nameEl) return;
    closeMenu(false);
    const old = nameEl.textContent ?? '';
    const field = createEl('input', { type: 'text', class: 'rn', 'aria-label': textOf('ol.act.rename'), spellcheck: 'false' });
    field.value = old;
    const key = row.getAttribute('data-key');
    this.renaming = key;
    nameEl.replaceWith(field);
    field.focus();
    field.select();
    let ended = false;
    const end = (commit: boolean) => {
      if (ended) return;
      ended = true;
      const text = field.value.trim();
      field.replaceWith(nameEl);
      this.renaming = null;
      if (commit && text !== '' && text !== old) {
        nameEl.textContent = text;
        try {
          this.app.profileOps.rename(data.rename!.kind, data.rename!.id, text);
        } catch (err) {
          this.app.toast(textOf('ol.failed').replace('{err}', errorMessage(err)), 'bad');
        }
      }
      this.render();
      this.drawnItem(key)?.focus({ preventScroll: true });
    };
    field.addEventListener('keydown', (ev) => {
      ev.stopPropagation();
      if (ev.key === 'Enter') {
        ev.preventDefault();
        end(true);
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        end(false);
      }
    });
    field.addEventListener('blur', () => end(true));
  }

  // Buttons ------------------------------------------------------------------------------------

  private async rescan(): Promise<void> {
    if (!this.rescanBtn || this.scanRestore) return;
    this.scanPending = true;
    this.scanRestore = setBusy(this.rescanBtn, textOf('sidebar.scanning'));
    try {
      // The controller says what the scan found, in the note and the toast alike.
      await this.app.program.rescan();
    } catch (err) {
      this.app.toast(fillTemplate(textOf('sidebar.scanFailed'), { err: errorMessage(err) }), 'bad');
    } finally {
      this.scanPending = false;
      this.refresh();
    }
  }

  private syncRescan(): void {
    const b = this.rescanBtn;
    if (!b) return;
    if (this.app.program.scanning && !this.scanRestore) this.scanRestore = setBusy(b, textOf('sidebar.scanning'));
    if (!this.app.program.scanning && !this.scanPending && this.scanRestore) {
      this.scanRestore();
      this.scanRestore = null;
    }
    if (!this.scanRestore) {
      const busy = this.app.tuneInProgress;
      setDisabled(b, busy);
      setAttr(b, 'title', textOf(busy ? 'tn.wz.busy' : 'ol.rescanTitle'));
    }
  }

  private async calibrateAll(): Promise<void> {
    const b = this.calibBtn;
    if (!b || b.disabled || this.calibRestore || this.calibPending) return;
    this.calibPending = true;
    try {
      await this.app.fan.calibrateBatch(null, b);
    } catch (err) {
      this.app.toast(labelText(textOf('fan.calibrateFail'), errorMessage(err)), 'bad');
    } finally {
      this.calibPending = false;
      this.syncCalib();
    }
  }

  private syncCalib(): void {
    const b = this.calibBtn;
    if (!b) return;
    const cal = this.app.fan.calibrating();
    if (cal?.batch) {
      if (!this.calibRestore) this.calibRestore = setBusy(b, textOf('ol.calibRunning'));
      return;
    }
    if (this.calibRestore && !this.calibPending) {
      this.calibRestore();
      this.calibRestore = null;
    }
    let title: string;
    let disabled: boolean;
    const plan = this.app.fan.calibrationPlan();
    if (this.app.tuneInProgress) [title, disabled] = [textOf('tn.wz.busy'), true];
    else if (cal || this.app.fan.identifying()) [title, disabled] = [textOf('ol.calibBusy'), true];
    else if (plan.missing.length > 0) [title, disabled] = [countText(textOf('ol.calibTitle'), plan.missing.length), false];
    else if (plan.all.length > 0) [title, disabled] = [textOf('ol.calibAll'), false];
    else [title, disabled] = [textOf('ol.calibNone'), true];
    setDisabled(b, disabled);
    setAttr(b, 'title', title);
    setAttr(b, 'aria-label', `${textOf('ol.calib')} · ${title}`);
  }
}

/** An empty block of the given height standing for the items not drawn. */
function spacer(key: string, heightPx: number): KeyedItem {
  return {
    key, sig: '', build: () => createEl('div', { class: 'ol-gap', 'aria-hidden': 'true' }),
    update: (el) => { (el as HTMLElement).style.height = `${Math.max(0, heightPx)}px`; },
  };
}

/** The first index whose value is at least x (values ascending). */
function lowerBound(values: Float64Array, x: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((values[mid] as number) < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first index whose value is above x (values ascending). */
function upperBound(values: Float64Array, x: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((values[mid] as number) <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
