// The outliner: the left panel's tree of the current workspace with its title, summary chips,
// query and filter chips, folding, keyboard navigation, renaming in place, and the Rescan and
// Calibrate buttons. The rows of each workspace come from tree builders (outliner_trees.ts).

import { addMenu } from '../cooling/cooling_menus';
import { zoneHasProblem } from '../cooling/cooling_tree';
import type { AppHost } from '../core/app_host';
import type { Selection, SelectionOrigin, Workspace } from '../core/selection';
import { errorMessage } from '../base/json';
import { createEl, foldText, keyedData, reconcile, setAttr, setClass, setText, type KeyedItem } from '../kit/dom';
import { countText, textOf } from '../kit/i18n';
import { setBusy } from '../kit/controls';
import { closeMenu, openMenu } from '../kit/surfaces';
import { iconSvg } from '../kit/icons';
import { buildTree, summaryChips, treeAction, typeMatches, type ModeFilter, type OutlinerRowData, type SensorFilter, type TreeContext } from './outliner_trees';

const TITLE_KEY: Record<Workspace, string> = { cooling: 'ol.title.cooling', control: 'ol.title.control', sensors: 'ol.title.sensors', smart: 'sm.ol.title' };
const Q_KEY: Record<Workspace, string> = { cooling: 'ol.q.cooling', control: 'ol.q.control', sensors: 'ol.q.sensors', smart: 'sm.ol.q' };
const QARIA_KEY: Record<Workspace, string> = { cooling: 'ol.qAria.cooling', control: 'ol.qAria.control', sensors: 'ol.qAria.sensors', smart: 'sm.ol.qAria' };
const TREE_KEY: Record<Workspace, string> = { cooling: 'ol.tree.cooling', control: 'ol.tree.control', sensors: 'ol.tree.sensors', smart: 'sm.ol.tree' };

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
        const first = this.rows()[0];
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
    this.filters.addEventListener('click', (ev) => {
      const chip = (ev.target as Element).closest<HTMLElement>('[data-filter]');
      if (!chip) return;
      const f = chip.getAttribute('data-filter');
      if (f === 'probs') {
        this.problemsOnly[this.workspace] = !this.problemsOnly[this.workspace];
        this.render();
      } else if (f === 'type') this.openTypeMenu(chip);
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
      this.render();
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
    this.renderChrome(ws);
    let items: KeyedItem[] = [];
    try {
      items = buildTree(this.treeContext());
    } catch (err) {
      console.error('[outliner] tree failed:', err);
    }
    reconcile(this.body, items);
    setClass(this.body, 'loading', this.app.scanning);
    this.syncTabStop();
    this.syncRescan();
    this.syncCalib();
    if (this.shownWs !== ws) {
      this.shownWs = ws;
      const sel = this.body.querySelector<HTMLElement>('.row.sel, .sgrp.sel');
      if (sel) sel.scrollIntoView?.({ block: 'nearest' });
      else this.body.scrollTop = 0;
    }
  }

  private renderChrome(ws: Workspace): void {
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
      this.addBtn.hidden = ws === 'smart';
    }
    const calibLbl = document.getElementById('btn-calib-lbl');
    if (calibLbl && !this.calibRestore) setText(calibLbl, textOf('ol.calib'));

    const chips = summaryChips(this.treeContext());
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
      const n = this.problemCount();
      const on = this.problemsOnly[ws];
      fchips.push({
        key: 'probs', sig: `${textOf('ol.problems')}|${n}|${on}`,
        build: () => createEl('button', { type: 'button', class: `tchip${on ? ' warn-on' : ''}`, 'data-filter': 'probs', title: textOf('ol.problemsTitle'), 'aria-pressed': String(on) },
          textOf('ol.problems'), createEl('span', { class: 'n' }, String(n))),
      });
    } else if (ws === 'sensors') {
      const f = this.sensorFilter;
      const label = f === 'all' ? textOf('ol.type') : f === 'temps' ? textOf('ol.temps') : f === 'fans' ? textOf('ol.fans') : textOf(`ol.type${f[0]?.toUpperCase()}${f.slice(1)}`);
      const count = f === 'all' ? null : this.app.sensors.filter((s) => !s.hidden && typeMatches(f, s.type)).length;
      fchips.push({
        key: 'type', sig: `${label}|${count}|${f}`,
        build: () => createEl('button', { type: 'button', class: `tchip${f !== 'all' ? ' on' : ''}`, 'data-filter': 'type', title: textOf('ol.typeTitle'), 'aria-haspopup': 'menu' },
          label, count === null ? null : createEl('span', { class: 'n' }, String(count)), iconSvg('down', 's10')),
      });
    }
    reconcile(this.filters, fchips);
  }

  private problemCount(): number {
    if (this.workspace === 'control') return this.app.channels.filter((c) => ['degraded', 'lost', 'stale', 'crit'].includes(c.health)).length;
    if (this.workspace === 'cooling') return this.app.rig.zones.filter((z) => z.enabled && zoneHasProblem(this.app, z)).length;
    return 0;
  }

  private openTypeMenu(anchor: HTMLElement): void {
    {
      const opts: SensorFilter[] = ['all', 'temps', 'fans', 'power', 'load', 'clock', 'flow'];
      const label = (f: SensorFilter) => (f === 'all' ? textOf('ol.typeAll') : textOf(`ol.type${f === 'temps' ? 'Temps' : f === 'fans' ? 'Fans' : `${f[0]?.toUpperCase()}${f.slice(1)}`}`));
      openMenu(anchor, opts.map((f) => ({ label: label(f), checked: this.sensorFilter === f, run: () => {
        this.sensorFilter = f;
        this.render();
      } })));
    }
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
    this.body.querySelector<HTMLElement>('.row.sel, .sgrp.sel')?.scrollIntoView?.({ block: 'nearest' });
  }

  foldPath(sel: Selection): string[] {
    const app = this.app;
    switch (sel.kind) {
      case 'case': case 'zone': return ['grp:case'];
      case 'pack': case 'radiator': return ['grp:case', `zone:${app.packZone(sel.id)}`];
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
        const s = app.sensor(sel.id);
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
    if (this.workspace !== 'control') this.app.setWorkspace('control');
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
      if (this.app.identifying?.control === data.channelId) this.app.stopIdentify();
      else void this.app.identify(data.channelId, el);
    } else if (act === 'take' && data?.channelId) this.app.takeControl(data.channelId);
    else if (act === 'apply' && data?.profile !== undefined) void this.app.applyProfile(data.profile);
    else if (act === 'add-profile') void this.app.saveProfileAs(el);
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
    const rows = this.rows();
    const i = rows.indexOf(row);
    const data = keyedData(row) as OutlinerRowData | undefined;
    const go = (r: HTMLElement | undefined) => {
      if (!r) return;
      ev.preventDefault();
      this.focusRow(r);
    };
    switch (ev.key) {
      case 'ArrowDown': go(rows[Math.min(rows.length - 1, i + 1)]); break;
      case 'ArrowUp': go(rows[Math.max(0, i - 1)]); break;
      case 'Home': go(rows[0]); break;
      case 'End': go(rows[rows.length - 1]); break;
      case 'ArrowRight':
      case 'ArrowLeft': {
        const fk = data?.foldKey;
        if (!fk) return;
        const open = !this.folded.has(fk);
        if ((ev.key === 'ArrowRight') === open) return;
        ev.preventDefault();
        this.toggleFold(fk);
        const key = row.getAttribute('data-key');
        const again = this.rows().find((r) => r.getAttribute('data-key') === key);
        if (again) this.focusRow(again);
        break;
      }
      case 'Enter':
      case ' ':
        ev.preventDefault();
        if (row.classList.contains('sgrp') && data?.foldKey) {
          this.toggleFold(data.foldKey);
          const key = row.getAttribute('data-key');
          const again = this.rows().find((r) => r.getAttribute('data-key') === key);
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
          this.app.rename(data.rename!.kind, data.rename!.id, text);
        } catch (err) {
          this.app.toast(textOf('ol.failed').replace('{err}', errorMessage(err)), 'bad');
        }
      }
      this.render();
      const again = this.rows().find((r) => r.getAttribute('data-key') === key);
      again?.focus({ preventScroll: true });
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
      await this.app.rescan();
      const h = this.app.channels.filter((c) => c.health !== 'lost').length;
      const s = this.app.sensors.filter((x) => x.hwId !== 'logical').length;
      this.app.note(textOf('ol.scanned').replace('{h}', String(h)).replace('{s}', String(s)));
    } catch (err) {
      this.app.toast(`${textOf('sidebar.scanFailed')}: ${errorMessage(err)}`, 'bad');
    } finally {
      this.scanPending = false;
      this.refresh();
    }
  }

  private syncRescan(): void {
    const b = this.rescanBtn;
    if (!b) return;
    if (this.app.scanning && !this.scanRestore) this.scanRestore = setBusy(b, textOf('sidebar.scanning'));
    if (!this.app.scanning && !this.scanPending && this.scanRestore) {
      this.scanRestore();
      this.scanRestore = null;
    }
    if (!this.scanRestore) {
      const busy = this.app.tuneInProgress;
      b.disabled = busy;
      setAttr(b, 'title', textOf(busy ? 'tn.wz.busy' : 'ol.rescanTitle'));
    }
  }

  private async calibrateAll(): Promise<void> {
    const b = this.calibBtn;
    if (!b || b.disabled || this.calibRestore || this.calibPending) return;
    this.calibPending = true;
    try {
      await this.app.calibrateBatch(null, b);
    } catch (err) {
      this.app.toast(`${textOf('fan.calibrateFail')}: ${errorMessage(err)}`, 'bad');
    } finally {
      this.calibPending = false;
      this.syncCalib();
    }
  }

  private syncCalib(): void {
    const b = this.calibBtn;
    if (!b) return;
    const cal = this.app.calibrating;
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
    const plan = this.app.calibrationPlan;
    if (this.app.tuneInProgress) [title, disabled] = [textOf('tn.wz.busy'), true];
    else if (cal || this.app.identifying) [title, disabled] = [textOf('ol.calibBusy'), true];
    else if (plan.missing.length > 0) [title, disabled] = [countText(textOf('ol.calibTitle'), plan.missing.length), false];
    else if (plan.all.length > 0) [title, disabled] = [textOf('ol.calibAll'), false];
    else [title, disabled] = [textOf('ol.calibNone'), true];
    b.disabled = disabled;
    setAttr(b, 'title', title);
    setAttr(b, 'aria-label', `${textOf('ol.calib')} · ${title}`);
  }
}
