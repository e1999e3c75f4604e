// The three bars that frame every workspace: the title bar (omni button, update, Options, window
// buttons), the context bar (workspace tabs, the current workspace's tools, undo and redo, stage
// view, profile, master block and the smart controls) and the status bar (pills, counters,
// version, note). It shows what AppHost says and acts only through AppHost.

import type { AppHost } from '../core/app_host';
import { engineHealthWord, engineLinkText, percentText } from '../core/health';
import { curvePresets, presetLabelKey } from '../core/presets';
import type { Workspace } from '../core/selection';
import { deepCopy, errorMessage, isObject, type JsonObject } from '../base/json';
import { createEl, reconcile, setAttr, setClass, setText, type KeyedItem } from '../kit/dom';
import { applyStaticLabels, byId, countText, currentLanguage, onLanguageChange, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { flashNote } from '../kit/live';
import { makeButton, primaryButton, segmented, setBusy, type SegmentedEl } from '../kit/controls';
import { askConfirmAt, closeMenu, openMenu, placePopup, showToast, trackPopup, type MenuItem, type ToastHandle } from '../kit/surfaces';
import { fallbackClick, type CommandRegistry } from './commands';
import { installPanelGrips } from './panels';

export const WORKSPACE_TABS: readonly { id: Workspace; icon: string; key: string; hint: string }[] = [
  { id: 'cooling', icon: 'case', key: 'sh.ws.cooling', hint: 'Alt 1' },
  { id: 'control', icon: 'curve', key: 'sh.ws.control', hint: 'Alt 2' },
  { id: 'sensors', icon: 'thermo', key: 'sh.ws.sensors', hint: 'Alt 3' },
  { id: 'smart', icon: 'wand', key: 'sm.ws.label', hint: 'Alt 4' },
];

export const ZONE_IDS = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud', 'gpu1', 'gpu2'] as const;
export const FIT_LEVELS = 7;
export const BOOST_AUTO_OFF_MS = 600_000;
export const BOOST_RETRY_MS = 30_000;
export const CREDIT_URL = 'https://kestrova.quorel.com/';
const HISTORY_WINDOWS = [[60_000, 'sh.hist.1'], [300_000, 'sh.hist.5'], [900_000, 'sh.hist.15']] as const;

export function zoneName(app: AppHost, id: string): string {
  const z = app.rig.zones.find((x) => x.id === id);
  const own = typeof z?.name === 'string' ? z.name.trim() : '';
  if (own) return own;
  const t = textOf(`zone.${id}`);
  return t === `zone.${id}` ? id : t;
}

const el = <T extends HTMLElement = HTMLElement>(id: string): T | null => byId<T>(id);

export class Shell {
  private ws: Workspace;
  private readonly relabels: (() => void)[] = [];
  private update: { version: string; notes: string } | null = null;
  private palette: ((q?: string) => void) | null = null;
  private releaseConfirmed = false;
  private boostSince = 0;
  private boostEndingAt = 0;
  private boostToast: ToastHandle | null = null;
  ctxFit = 0;
  private smDragV: number | null = null;
  private copyTicks = new Set<string>();
  private towerSeg: SegmentedEl | null = null;
  private histSeg: SegmentedEl | null = null;
  private readonly tabs: HTMLButtonElement[] = [];
  private fitQueued = false;
  private updPop: HTMLElement | null = null;
  private readonly registry: () => CommandRegistry | null;

  constructor(private readonly app: AppHost, registry: () => CommandRegistry | null = () => null) {
    this.registry = registry;
    this.ws = app.workspace;
    this.buildTitleBar();
    this.buildContextBar();
    this.buildStatusBar();
    const work = el('work');
    if (work) {
      this.relabels.push(installPanelGrips(work, () => ({ outliner: textOf('ol.resize.ol'), inspector: textOf('ol.resize.insp') })));
    }
    onLanguageChange(() => this.relabel());
    this.relabel();
    this.showTools();
    this.setStatus();
    this.installFit();
  }

  get current(): Workspace { return this.ws; }
  get lang(): string { return currentLanguage(); }

  private label(fn: () => void): void {
    this.relabels.push(fn);
  }

  private onClick(node: HTMLElement | null, run: (ev: MouseEvent) => void): void {
    if (!node) return;
    if (node.hasAttribute('data-cmd')) fallbackClick(node, this.registry, () => run(new MouseEvent('click')));
    else node.addEventListener('click', run);
  }

  relabel(): void {
    applyStaticLabels();
    for (const f of this.relabels) {
      try {
        f();
      } catch (err) {
        console.error('[shell] relabel failed:', err);
      }
    }
    this.refreshCtx();
    this.setStatus();
    this.queueFit();
  }

  // Title bar --------------------------------------------------------------------------------------

  private buildTitleBar(): void {
    const omni = el<HTMLButtonElement>('tb-omni');
    if (omni) {
      omni.addEventListener('click', () => {
        if (this.palette) this.palette();
        else this.note(textOf('sh.omniSoon'));
      });
      this.label(() => {
        setText(omni.querySelector('.t') ?? omni, textOf('sh.omni'));
        setAttr(omni, 'title', this.palette ? `${textOf('sh.omni')} (Ctrl+K)` : textOf('sh.omniSoon'));
      });
    }
    const opts = el('tb-options');
    this.onClick(opts, () => this.app.openOptions());
    this.label(() => {
      if (!opts) return;
      setAttr(opts, 'title', textOf('sh.tb.options'));
      setAttr(opts, 'aria-label', textOf('sh.tb.options'));
    });
    const win: [string, string, () => void][] = [
      ['tb-min', 'tb.minimize', () => this.app.windowMinimize()],
      ['tb-max', 'tb.maximize', () => this.app.windowToggleMaximize()],
      ['tb-close', 'shell.closeHint', () => this.app.windowClose()],
    ];
    for (const [id, key, run] of win) {
      const b = el(id);
      this.onClick(b, run);
      this.label(() => {
        if (!b) return;
        setAttr(b, 'title', textOf(key));
        setAttr(b, 'aria-label', textOf(key));
      });
    }
    window.addEventListener('blur', () => document.body.classList.add('win-inactive'));
    window.addEventListener('focus', () => document.body.classList.remove('win-inactive'));
    this.onClick(el('tb-upd'), () => this.openUpdatePop());
    this.label(() => this.showUpdate(this.update));
  }

  enablePalette(open: (q?: string) => void): void {
    this.palette = open;
    el('tb-omni')?.removeAttribute('aria-disabled');
    this.relabel();
  }

  showUpdate(u: { version: string; notes: string } | null): void {
    this.update = u;
    const b = el('tb-upd');
    if (!b) return;
    setClass(b, 'hidden', u === null);
    if (!u) return;
    setText(el('tb-upd-text') ?? b, textOf('sh.upd.available').replace('{v}', u.version));
    setAttr(b, 'title', textOf('sh.upd.title').replace('{v}', u.version));
  }

  private openUpdatePop(): void {
    const u = this.update;
    const btn = el('tb-upd');
    if (!u || !btn) return;
    closeMenu(false);
    const skip = makeButton({ label: textOf('sh.upd.skip'), title: textOf('update.skip'), size: 'md' });
    const later = makeButton({ label: textOf('update.later'), title: textOf('update.laterHint'), size: 'md' });
    const install = primaryButton({ label: textOf('sh.upd.install') });
    const pop = createEl('div', { class: 'pop glass upd-pop', role: 'dialog', 'aria-label': textOf('sh.upd.title').replace('{v}', u.version) },
      createEl('div', { class: 'upd-head' }, createEl('span', { class: 'tile info' }, iconSvg('download', 's16')),
        createEl('div', { class: 'pop-t' }, textOf('sh.upd.title').replace('{v}', u.version))),
      createEl('div', { class: 'upd-notes' }, u.notes || textOf('update.noNotes')),
      createEl('div', { class: 'hint' }, textOf('update.uacNote')),
      createEl('div', { class: 'btn-row' }, skip, createEl('span', { class: 'grow' }), later, install));
    const done = () => {
      closeMenu(false);
      this.updPop = null;
      el('tb-options')?.focus();
    };
    later.addEventListener('click', () => {
      this.app.dismissUpdate(u.version);
      this.showUpdate(null);
      done();
    });
    skip.addEventListener('click', () => {
      this.app.skipUpdate(u.version);
      this.showUpdate(null);
      done();
      this.note(textOf('sh.upd.skipped').replace('{v}', u.version));
    });
    install.addEventListener('click', () => {
      for (const b of [skip, later, install]) b.disabled = true;
      const restoreInstall = setBusy(install, textOf('update.waitingElevation'));
      btn.classList.add('busy');
      void this.app.installUpdate().catch(() => {}).finally(() => {
        for (const b of [skip, later, install]) b.disabled = false;
        restoreInstall();
        btn.classList.remove('busy');
      });
    });
    document.body.appendChild(pop);
    const r = btn.getBoundingClientRect();
    pop.style.position = 'fixed';
    pop.style.left = `${Math.max(8, Math.min(r.right - pop.offsetWidth, window.innerWidth - pop.offsetWidth - 8))}px`;
    pop.style.top = `${r.bottom + 6}px`;
    trackPopup(pop, btn, () => { this.updPop = null; });
    this.updPop = pop;
    install.focus();
  }

  note(text: string): void {
    const n = el('sb-note');
    if (n) flashNote(n, text);
  }

  /** The 3D view's frame rate; null while there is no 3D view. */
  setRates(fps: number | null): void {
    const n = el('status-fps');
    if (n) setText(n, fps === null ? '—' : textOf('sh.sb.fps').replace('{n}', String(Math.round(fps))));
  }

  // Context bar ------------------------------------------------------------------------------------

  private buildContextBar(): void {
    const drawer = el('ctx-ol-toggle');
    this.onClick(drawer, () => this.setDrawer(!el('work')?.classList.contains('ol-open')));
    this.label(() => {
      if (!drawer) return;
      setAttr(drawer, 'aria-label', textOf('sh.ctx.drawer'));
      setAttr(drawer, 'title', textOf('sh.ctx.drawer'));
    });
    el('stage')?.addEventListener('pointerdown', () => this.setDrawer(false));

    const modes = el('ctx-modes');
    if (modes) {
      for (const t of WORKSPACE_TABS) {
        const tl = createEl('span', { class: 'tl' });
        const tab = createEl('button', { type: 'button', role: 'tab', class: 'mode', 'data-ws': t.id, 'aria-selected': 'false', tabindex: '-1' },
          iconSvg(t.icon, 's16'), tl, createEl('span', { class: 'kbd' }, t.hint));
        tab.addEventListener('click', () => this.app.setWorkspace(t.id));
        this.label(() => {
          setText(tl, textOf(t.key));
          setAttr(tab, 'title', `${textOf(t.key)} (${t.hint.replace(' ', '+')})`);
        });
        this.tabs.push(tab);
        modes.appendChild(tab);
      }
      modes.addEventListener('keydown', (ev) => {
        if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
        ev.preventDefault();
        const i = WORKSPACE_TABS.findIndex((t) => t.id === this.app.workspace);
        const next = WORKSPACE_TABS[(i + (ev.key === 'ArrowRight' ? 1 : -1) + WORKSPACE_TABS.length) % WORKSPACE_TABS.length];
        if (!next) return;
        this.app.setWorkspace(next.id);
        this.tabs.find((t) => t.getAttribute('data-ws') === next.id)?.focus();
      });
      this.label(() => setAttr(modes, 'aria-label', textOf('sh.ws.label')));
      this.markTabs();
    }
    this.buildCoolingTools();
    this.buildControlTools();
    this.buildSensorTools();
    this.buildSmartTools();
    this.buildRightBlock();
  }

  private toolBtn(o: { id: string; icon: string; key: string; titleKey?: string; cmd?: string; menu?: boolean; run: (b: HTMLButtonElement) => void }): HTMLButtonElement {
    const lbl = createEl('span', { class: 'opt-lbl' });
    const b = createEl('button', { type: 'button', class: 'btn md tb-tool', id: o.id, 'data-cmd': o.cmd, 'aria-haspopup': o.menu ? 'menu' : undefined },
      iconSvg(o.icon, 's12'), lbl, o.menu ? iconSvg('down', 's10') : null);
    this.onClick(b, () => o.run(b));
    this.label(() => {
      setText(lbl, textOf(o.key));
      if (o.titleKey && !b.disabled) setAttr(b, 'title', textOf(o.titleKey));
      setAttr(b, 'aria-label', textOf(o.key));
    });
    return b;
  }

  private groupLabel(key: string): HTMLElement {
    const s = createEl('span', { class: 'micro tg-lbl' });
    this.label(() => setText(s, textOf(key)));
    return s;
  }

  private buildCoolingTools(): void {
    const g = el('ctx-tools-cooling');
    if (!g) return;
    const seg = segmented({
      items: ['sff', 'mid', 'full'].map((v) => ({ value: v, label: v })), value: String(this.app.rig.towerSize ?? 'mid'), label: 'tower', kind: 'nav', size: 'sm',
      onChange: (v) => this.app.editRig((rig) => {
        rig.towerSize = v;
        if (isObject(rig.case)) delete rig.case.sizeMm;
      }),
    });
    this.towerSeg = seg;
    this.label(() => {
      setAttr(seg, 'aria-label', textOf('sh.cool.case'));
      for (const b of seg.querySelectorAll('button')) {
        const v = b.getAttribute('data-value') ?? '';
        setText(b, textOf(`sh.cool.${v}`));
        setAttr(b, 'title', textOf(`sh.cool.${v}T`));
      }
    });
    g.append(this.groupLabel('sh.cool.case'), seg,
      this.toolBtn({ id: 'ctx-add-zone', icon: 'plus', key: 'sh.cool.addZone', titleKey: 'sh.cool.addZoneT', menu: true, run: (b) => this.zoneMenu(b) }),
      this.toolBtn({ id: 'ctx-fanlib', icon: 'library', key: 'sh.cool.fanlib', titleKey: 'sh.cool.fanlibT', cmd: 'fanlib.open', run: () => this.app.openOptions('library') }));
  }

  zoneMenu(anchor: Element): void {
    const items: MenuItem[] = [{ header: textOf('sh.cool.zonesHead') }];
    for (const id of ZONE_IDS) {
      const z = this.app.rig.zones.find((x) => x.id === id);
      const on = !!z && z.enabled !== false;
      items.push({
        label: zoneName(this.app, id), checked: on, run: () => {
          if (on) {
            this.app.setZoneEnabled(id, false);
            showToast(textOf('sh.cool.zoneRemoved').replace('{0}', zoneName(this.app, id)), { icon: 'trash', action: { label: textOf('common.undo'), run: () => this.app.undo() } });
          } else {
            this.app.setZoneEnabled(id, true);
            this.app.select('zone', id);
            this.app.revealCard('z-head');
          }
        },
      });
    }
    openMenu(anchor, items);
  }

  private selectedHeader(): string | null {
    const s = this.app.selection;
    return s?.kind === 'channel' ? s.id : null;
  }

  private buildControlTools(): void {
    const g = el('ctx-tools-control');
    if (!g) return;
    const release = this.toolBtn({
      id: 'ctx-release', icon: 'bios', key: 'sh.ctl.releaseN', cmd: 'manual.releaseAll',
      run: () => { for (const id of Object.keys(this.app.engine.manual)) void this.app.setManual(id, null); },
    });
    g.append(
      this.toolBtn({ id: 'ctx-presets', icon: 'sliders', key: 'sh.ctl.presets', menu: true, run: (b) => this.presetMenu(b) }),
      this.toolBtn({ id: 'ctx-copy', icon: 'copy', key: 'sh.ctl.copy', menu: true, run: (b) => this.copyMenu(b) }),
      this.toolBtn({
        id: 'ctx-calib', icon: 'radar', key: 'sh.ctl.calibrate', cmd: 'channel.calibrate',
        run: (b) => { const id = this.selectedHeader(); if (id) void this.app.calibrate(id, b); },
      }),
      release);
  }

  presetMenu(anchor: Element): void {
    const id = this.selectedHeader();
    if (!id || !this.app.channelConfig(id)) return;
    const presets = curvePresets(this.app.uiSettings.curvePresets);
    openMenu(anchor, [{ header: textOf('sh.ctl.presets') }, ...presets.map((p) => ({
      label: p.builtin ? textOf(presetLabelKey(p)) : p.name, icon: 'curve',
      run: () => {
        this.app.editChannel(id, (ch) => {
          const hyst = isObject(ch.curve) ? { hystUpC: ch.curve.hystUpC, hystDownC: ch.curve.hystDownC } : {};
          ch.curve = { ...deepCopy(p.curve), ...hyst };
        });
        this.app.note(textOf('curve.presetApplied').replace('{0}', p.builtin ? textOf(presetLabelKey(p)) : p.name));
      },
    }))]);
  }

  copyMenu(anchor: Element, focusId?: string): void {
    const id = this.selectedHeader();
    const src = id ? this.app.channelConfig(id) : null;
    if (!id || !src) return;
    const me = this.app.channel(id);
    const cands = this.app.channels.filter((h) => h.owned && h.id !== id && h.kind === me?.kind);
    for (const t of [...this.copyTicks]) if (!cands.some((c) => c.id === t)) this.copyTicks.delete(t);
    const items: MenuItem[] = [{ header: textOf('sh.ctl.copyHead').replace('{0}', me?.name ?? id) }];
    if (cands.length === 0) items.push({ label: textOf('sh.ctl.copyNone'), disabled: true });
    else {
      for (const c of cands) {
        items.push({
          label: c.name, checked: this.copyTicks.has(c.id), run: () => {
            if (this.copyTicks.has(c.id)) this.copyTicks.delete(c.id);
            else this.copyTicks.add(c.id);
            this.copyMenu(anchor, c.id);
          },
        });
      }
      items.push('sep');
      const allTicked = cands.every((c) => this.copyTicks.has(c.id));
      items.push(allTicked
        ? { label: textOf('sh.ctl.copyClear'), icon: 'x', run: () => { this.copyTicks.clear(); this.copyMenu(anchor); } }
        : { label: textOf('sh.ctl.copyPickAll'), icon: 'plus', run: () => { cands.forEach((c) => this.copyTicks.add(c.id)); this.copyMenu(anchor); } });
      const n = this.copyTicks.size;
      items.push(n === 0 ? { label: textOf('sh.ctl.copyPick'), disabled: true } : {
        label: countText(textOf('sh.ctl.copyGo'), n), icon: 'copy', run: () => {
          const targets = [...this.copyTicks];
          this.app.pushUndo();
          for (const t of targets) this.app.editChannel(t, (ch) => { ch.curve = deepCopy(src.curve); }, 'continue');
          this.app.note(countText(textOf('sh.ctl.copied'), targets.length));
        },
      });
    }
    const menu = openMenu(anchor, items);
    if (focusId) {
      const i = cands.findIndex((c) => c.id === focusId);
      menu.querySelectorAll<HTMLButtonElement>('.menu-item')[i]?.focus();
    }
  }

  private buildSensorTools(): void {
    const g = el('ctx-tools-sensors');
    if (!g) return;
    const chip = createEl('button', { type: 'button', class: 'tchip', id: 'ctx-show-hidden', 'aria-pressed': 'false' },
      createEl('span', { class: 'opt-lbl' }), createEl('span', { class: 'n' }));
    chip.addEventListener('click', () => this.app.setShowHiddenSensors(!this.app.showHiddenSensors));
    this.label(() => {
      setText(chip.querySelector('.opt-lbl')!, textOf('sh.sen.hidden'));
      setAttr(chip, 'title', textOf('sh.sen.hiddenT'));
    });
    const seg = segmented({
      items: HISTORY_WINDOWS.map(([ms]) => ({ value: String(ms), label: String(ms) })), value: String(this.app.historyWindowMs), label: 'history',
      kind: 'nav', size: 'sm', onChange: (v) => this.app.setHistoryWindow(Number(v)),
    });
    this.histSeg = seg;
    this.label(() => {
      setAttr(seg, 'aria-label', textOf('sh.sen.window'));
      seg.querySelectorAll('button').forEach((b, i) => setText(b, textOf(HISTORY_WINDOWS[i]?.[1] ?? '')));
    });
    g.append(chip, this.groupLabel('sh.sen.window'), seg,
      this.toolBtn({ id: 'ctx-tray', icon: 'app', key: 'sh.sen.tray', titleKey: 'sh.sen.trayT', cmd: 'options.tray', run: () => this.app.openOptions('tray') }));
  }

  private buildSmartTools(): void {
    const g = el('ctx-tools-smart');
    if (!g) return;
    g.append(
      this.toolBtn({ id: 'ctx-sm-report', icon: 'history', key: 'sm.rep.title', titleKey: 'sm.pal.report', cmd: 'smart.report', run: () => {
        this.app.select('report', 'trial');
        this.app.revealCard('sm-trial');
      } }),
      this.toolBtn({ id: 'ctx-sm-off', icon: 'power', key: 'sm.pop.stop', cmd: 'smart.off', run: () => this.turnSmartOff() }));
  }

  private turnSmartOff(): void {
    const wasActive = this.app.smartConfig.mode === 'active';
    this.app.smartOff();
    if (!wasActive) this.note(textOf('sm.t.off'));
  }

  private buildRightBlock(): void {
    for (const [id, key, kbd, run] of [['ctx-undo', 'sh.ctx.undo', 'Ctrl+Z', () => this.app.undo()], ['ctx-redo', 'sh.ctx.redo', 'Ctrl+Y', () => this.app.redo()]] as const) {
      const b = el<HTMLButtonElement>(id);
      if (!b) continue;
      this.onClick(b, run);
      b.addEventListener('click', () => setTimeout(() => this.refreshCtx(), 0));
      this.label(() => {
        setAttr(b, 'title', `${textOf(key)} (${kbd})`);
        setAttr(b, 'aria-label', textOf(key));
      });
    }
    const view = el('ctx-view');
    if (view) {
      view.addEventListener('click', (ev) => {
        const b = (ev.target as Element).closest<HTMLButtonElement>('button[data-view]');
        if (!b || b.disabled) return;
        this.app.setStageView(b.getAttribute('data-view') === 'graph' ? 'graph' : '3d');
        this.refreshCtx();
      });
      this.label(() => {
        setAttr(view, 'aria-label', textOf('sh.ctx.view'));
        const g = view.querySelector('[data-view=graph]');
        if (g) setText(g, textOf('sh.ctx.graph'));
      });
    }
    const prof = el('ctx-profile');
    this.onClick(prof, () => { if (prof) this.profileMenu(prof); });
    const sw = el<HTMLInputElement>('ctl-switch');
    sw?.addEventListener('change', () => { void this.onMasterSwitch(sw); });
    this.label(() => { if (sw) setAttr(sw, 'aria-label', textOf('sh.ctl.switch')); });
    const boost = el<HTMLButtonElement>('ctl-boost');
    this.onClick(boost, () => { if (boost) void this.onBoost(boost); });
    this.label(() => { if (boost) setText(boost.querySelector('.opt-lbl') ?? boost, percentText(100)); });
    this.buildSmartBlock();
  }

  profileMenu(anchor: Element): void {
    const active = this.app.activeProfile;
    const items: MenuItem[] = [{ header: textOf('shell.profile') },
      { label: textOf('shell.profileBase'), checked: active === '', run: () => { void this.app.applyProfile(''); } }];
    for (const p of this.app.profiles) items.push({ label: p, checked: p === active, run: () => { void this.app.applyProfile(p); } });
    items.push('sep',
      { label: textOf('sh.prof.saveAs'), icon: 'plus', run: () => { void this.app.saveProfileAs(el('ctx-profile')); } },
      { label: textOf('sh.prof.manage'), icon: 'profile', run: () => {
        this.app.select('profile', this.app.activeProfile);
        this.app.revealCard('prof-sum');
      } });
    openMenu(anchor, items, true);
  }

  private async onMasterSwitch(sw: HTMLInputElement): Promise<void> {
    const wantAuto = sw.checked;
    const block = el('ctl') ?? sw;
    if (!wantAuto && !this.releaseConfirmed) {
      sw.checked = true;
      const ok = await askConfirmAt(block, { title: textOf('sh.ctl.releaseT'), text: textOf('sh.ctl.releaseD'), confirmLabel: textOf('sh.ctl.releaseOk') });
      if (!ok) {
        this.syncMaster();
        return;
      }
      this.releaseConfirmed = true;
      sw.checked = false;
    }
    try {
      await this.app.setMaster(wantAuto ? 'auto' : 'released');
    } catch (err) {
      showToast(textOf('sh.ctl.masterFailed').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
    this.setStatus();
  }

  private async onBoost(b: HTMLButtonElement): Promise<void> {
    try {
      if (this.app.engine.master === 'emergency') await this.app.setEmergency(false);
      else {
        const n = this.app.channels.filter((h) => h.owned).length;
        const ok = await askConfirmAt(b, { title: countText(textOf('sh.boost.title'), n), text: textOf('sh.boost.text'), confirmLabel: textOf('sh.boost.ok'), danger: true });
        if (ok) await this.app.setEmergency(true);
      }
    } catch (err) {
      showToast(textOf('sh.ctl.masterFailed').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
    this.setStatus();
  }

  // Smart controls --------------------------------------------------------------------------------

  private buildSmartBlock(): void {
    const host = el('ctx-smart');
    if (!host) return;
    const range = createEl('input', { type: 'range', id: 'ctx-sm-range', min: '55', max: '95', step: '1' });
    const unreach = createEl('span', { class: 'sm-unreach hidden' });
    const val = createEl('button', { type: 'button', class: 'sm-val', id: 'ctx-sm-val' });
    const char = createEl('button', { type: 'button', class: 'btn xs sm-char', id: 'ctx-sm-char', 'aria-haspopup': 'menu' }, createEl('span', { class: 'opt-lbl' }));
    const pill = createEl('button', { type: 'button', class: 'sm-pill', id: 'ctx-sm-pill', 'aria-haspopup': 'dialog' },
      createEl('i', { class: 'dot idle' }), createEl('span', { class: 'pl-long' }), createEl('span', { class: 'pl-short' }));
    host.append(createEl('span', { class: 'vsep' }), createEl('div', { class: 'sm-ceil' }, createEl('div', { class: 'sm-track' }, range, unreach), val), char, pill);
    range.addEventListener('input', () => {
      this.smDragV = Number(range.value);
      this.refreshSmart();
    });
    range.addEventListener('change', () => {
      const v = Number(range.value);
      this.smDragV = null;
      this.commitCeil(v);
    });
    range.addEventListener('keydown', (ev) => {
      const steps: Record<string, number> = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageUp: 5, PageDown: -5 };
      const cur = this.app.smartConfig.ceilingC;
      let next: number | null = null;
      if (ev.key in steps) next = cur + (steps[ev.key] ?? 0);
      else if (ev.key === 'Home') next = 55;
      else if (ev.key === 'End') next = 95;
      if (next === null) return;
      ev.preventDefault();
      if (this.smartDisabledReason()) return;
      this.commitCeil(Math.min(95, Math.max(55, next)));
    });
    val.addEventListener('click', () => {
      if (this.ctxFit < 4) range.focus();
      else this.ceilingPop(val);
    });
    char.addEventListener('click', () => this.characterMenu(char));
    pill.addEventListener('click', () => this.smartPop(pill));
  }

  private smartDisabledReason(): string | null {
    const app = this.app;
    if (app.smartTooNew) return textOf('sm.ctx.disTooNew');
    const e = app.engine;
    if (e.link === 'offline' || e.link === 'connecting') return textOf('sm.ctx.disOffline');
    if (e.link === 'degraded' || e.master === 'released') return textOf('sm.ctx.disBios');
    if (e.master === 'emergency') return textOf('sm.ctx.disBoost');
    return null;
  }

  private commitCeil(v: number): void {
    if (v === this.app.smartConfig.ceilingC) {
      this.refreshSmart();
      return;
    }
    if (this.app.editSmart((s) => { s.ceilingC = v; })) this.note(textOf('sm.t.ceiling').replace('{c}', `${v}\u202F°C`));
    this.refreshSmart();
  }

  private characterMenu(anchor: Element): void {
    const cur = String((this.app.smartConfig as JsonObject).character ?? 'balanced');
    openMenu(anchor, [{ header: textOf('sm.char.title') }, ...['silent', 'balanced', 'cool', 'max'].map((c) => ({
      label: textOf(`sm.char.${c}`), checked: c === cur, run: () => { this.app.editSmart((s) => { s.character = c; }); },
    }))]);
  }

  private ceilingPop(anchor: HTMLElement): void {
    closeMenu(false);
    const why = this.smartDisabledReason();
    const big = createEl('div', { class: 'sm-big' }, `${this.app.smartConfig.ceilingC}°`);
    const r = createEl('input', { type: 'range', min: '55', max: '95', step: '1', disabled: why !== null });
    r.value = String(this.app.smartConfig.ceilingC);
    r.addEventListener('input', () => setText(big, `${r.value}°`));
    r.addEventListener('change', () => this.commitCeil(Number(r.value)));
    const pop = createEl('div', { class: 'pop glass sm-pop', role: 'dialog', 'aria-label': textOf('sm.ctx.ceiling') },
      createEl('div', { class: 'pop-t' }, textOf('sm.ctx.ceiling')), big, r, createEl('div', { class: 'pop-d' }, why ?? textOf('sm.ctx.ceilingT')));
    document.body.appendChild(pop);
    placePopup(pop, anchor, true);
    trackPopup(pop, anchor);
    r.focus();
  }

  private smartPop(anchor: HTMLElement): void {
    closeMenu(false);
    const mode = this.app.smartConfig.mode;
    const back = makeButton({ label: textOf(mode === 'active' ? 'sm.pop.back' : 'sm.pop.stop'), size: 'md', disabled: mode === 'off', onClick: () => {
      closeMenu(false);
      this.turnSmartOff();
      anchor.focus();
    } });
    const open = primaryButton({ label: textOf('sm.pop.open'), title: 'Alt+4', onClick: () => {
      closeMenu(false);
      this.app.setWorkspace('smart');
    } });
    const pop = createEl('div', { class: 'pop glass sm-pop', role: 'dialog', 'aria-label': textOf('sm.ctx.pillT') },
      createEl('div', { class: 'pop-t' }, createEl('i', { class: `dot ${mode === 'off' ? 'idle' : 'ok'}` }), ' ', textOf('sm.pop.title')),
      createEl('div', { class: 'pop-d' }, textOf(`sm.state.${mode}`)),
      createEl('div', { class: 'btn-row end' }, back, open));
    document.body.appendChild(pop);
    placePopup(pop, anchor, true);
    trackPopup(pop, anchor);
    open.focus();
  }

  private refreshSmart(): void {
    const app = this.app;
    const range = el<HTMLInputElement>('ctx-sm-range');
    const val = el('ctx-sm-val');
    const char = el<HTMLButtonElement>('ctx-sm-char');
    const pill = el('ctx-sm-pill');
    if (!range || !val || !char || !pill) return;
    const smart = app.smartConfig;
    const why = this.smartDisabledReason();
    const shown = this.smDragV ?? smart.ceilingC;
    if (document.activeElement !== range && range.value !== String(shown)) range.value = String(shown);
    range.disabled = why !== null;
    char.disabled = why !== null;
    setAttr(range, 'title', why ?? textOf('sm.ctx.ceilingT'));
    setAttr(char, 'title', why ?? textOf('sm.ctx.charT'));
    setText(val, `${shown}°`);
    setClass(val, 'dis', why !== null);
    setAttr(val, 'title', why ?? textOf('sm.ctx.chipT').replace('{c}', `${shown}\u202F°C`));
    const charName = textOf(`sm.char.${String((smart as JsonObject).character ?? 'balanced')}`);
    setText(char.querySelector('.opt-lbl') ?? char, charName);
    setAttr(char, 'aria-label', `${textOf('sm.char.title')}: ${charName}`);
    const mode = smart.mode;
    const long = textOf(`sm.state.${mode}`);
    const short = textOf(`sm.short.${mode}`);
    setText(pill.querySelector('.pl-long')!, long);
    setText(pill.querySelector('.pl-short')!, short);
    const dot = pill.querySelector('i.dot');
    if (dot) setAttr(dot, 'class', `dot ${mode === 'off' ? 'idle' : 'ok'}`);
    setAttr(pill, 'title', `${long} · ${textOf('sm.ctx.pillT')}`);
    setAttr(pill, 'aria-label', `${long} · ${textOf('sm.ctx.pillT')}`);
    setAttr(pill, 'data-state', mode);
    const off = el<HTMLButtonElement>('ctx-sm-off');
    if (off) {
      setText(off.querySelector('.opt-lbl') ?? off, textOf(mode === 'active' ? 'sm.pop.back' : 'sm.pop.stop'));
      off.disabled = mode === 'off' || app.tuneInProgress;
      setAttr(off, 'title', app.tuneInProgress ? textOf('tn.wz.busy') : mode === 'active' ? `${textOf('sm.pop.back')} (Alt+S)` : textOf('sm.pop.stopT'));
    }
  }

  // Refresh -------------------------------------------------------------------------------------

  setWorkspace(ws: Workspace): void {
    if (ws !== this.ws) {
      this.ws = ws;
      this.markTabs();
      this.showTools();
    }
    this.refreshCtx();
  }

  private markTabs(): void {
    for (const t of this.tabs) {
      const on = t.getAttribute('data-ws') === this.ws;
      setAttr(t, 'aria-selected', String(on));
      setAttr(t, 'tabindex', on ? '0' : '-1');
      setClass(t, 'on', on);
    }
  }

  private showTools(): void {
    for (const g of document.querySelectorAll<HTMLElement>('.ctx-tools')) g.hidden = g.getAttribute('data-for') !== this.ws;
    this.queueFit();
  }

  private disable(b: HTMLButtonElement | null, reason: string | null, title: string): void {
    if (!b) return;
    b.disabled = reason !== null;
    setAttr(b, 'title', reason ?? title);
  }

  refreshCtx(): void {
    const app = this.app;
    const undo = el<HTMLButtonElement>('ctx-undo');
    const redo = el<HTMLButtonElement>('ctx-redo');
    if (undo) undo.disabled = !app.canUndo();
    if (redo) redo.disabled = !app.canRedo();

    const view = el('ctx-view');
    if (view) {
      for (const b of view.querySelectorAll<HTMLButtonElement>('button[data-view]')) {
        const v = b.getAttribute('data-view');
        const on = v === app.stageView;
        setClass(b, 'on', on);
        setAttr(b, 'aria-pressed', String(on));
        if (v === 'graph') {
          b.disabled = app.workspace === 'cooling';
          setAttr(b, 'title', app.workspace === 'cooling' ? textOf('sh.ctx.graphNoCooling')
            : app.workspace === 'sensors' ? textOf('sh.ctx.graphHistT') : app.workspace === 'smart' ? textOf('sm.gr.title') : textOf('sh.ctx.graphCurveT'));
        } else setAttr(b, 'title', textOf('sh.ctx.view3dT'));
      }
    }

    const prof = el<HTMLButtonElement>('ctx-profile');
    if (prof) {
      const name = app.activeProfile || textOf('shell.profileBase');
      const text = app.profileAuto ? `${name}${textOf('sh.prof.auto')}` : name;
      setText(el('ctx-profile-name') ?? prof, text);
      const busy = app.tuneInProgress;
      prof.disabled = busy;
      setAttr(prof, 'title', busy ? textOf('tn.wz.busy') : textOf('sh.prof.title').replace('{0}', text));
      setAttr(prof, 'aria-label', textOf('sh.prof.title').replace('{0}', text));
    }

    if (this.ws === 'cooling' && this.towerSeg) {
      const real = isObject(app.rig.case) && app.rig.case.sizeMm !== undefined;
      this.towerSeg.setValue(real ? '' : String(app.rig.towerSize));
      setAttr(this.towerSeg, 'title', real ? textOf('sh.cool.realT') : null);
    } else if (this.ws === 'control') {
      const id = this.selectedHeader();
      const h = id ? app.channel(id) : null;
      const owned = id ? app.channelConfig(id) !== null : false;
      const need = !id ? textOf('sh.ctl.needHeader') : !owned ? textOf('sh.ctl.needOwned') : null;
      this.disable(el('ctx-presets'), need, textOf('sh.ctl.presetsT'));
      this.disable(el('ctx-copy'), need, textOf('sh.ctl.copyT'));
      const calWhy = !id || !h ? textOf('sh.ctl.needHeader') : app.engine.link !== 'connected' ? textOf('sh.ctl.needEngine')
        : app.calibrating || app.identifying ? textOf('sh.ctl.busy') : null;
      this.disable(el('ctx-calib'), calWhy, textOf('sh.ctl.calibrateT'));
      const rel = el<HTMLButtonElement>('ctx-release');
      if (rel) {
        const n = Object.keys(app.engine.manual).length;
        rel.hidden = n === 0;
        setText(rel.querySelector('.opt-lbl') ?? rel, countText(textOf('sh.ctl.releaseN'), n));
        setAttr(rel, 'title', countText(textOf('sh.ctl.releaseNT'), n));
      }
    } else if (this.ws === 'sensors') {
      const chip = el('ctx-show-hidden');
      if (chip) {
        const n = app.uiSettings.hiddenSensors.length;
        setText(chip.querySelector('.n') ?? chip, String(n));
        setClass(chip, 'on', app.showHiddenSensors);
        setAttr(chip, 'aria-pressed', String(app.showHiddenSensors));
      }
      this.histSeg?.setValue(String(app.historyWindowMs));
    }
    this.syncMaster();
    this.refreshSmart();
  }

  syncMaster(): void {
    const e = this.app.engine;
    const n = this.app.channels.filter((h) => h.owned).length;
    let cls = '';
    let label: string;
    let title: string;
    let checked: boolean;
    let swDisabled: boolean;
    let boostWhy: string | null;
    if (e.link === 'connecting' || e.link === 'offline') {
      const k = e.link === 'connecting' ? 'sh.ctl.connecting' : 'sh.ctl.offline';
      [cls, label, title, checked, swDisabled] = ['off', textOf(k), textOf(`${k}T`), e.master !== 'released', true];
      boostWhy = title;
    } else if (e.link === 'degraded') {
      [cls, label, title, checked, swDisabled, boostWhy] = ['off', textOf('sh.ctl.failsafe'), textOf('sh.ctl.failsafeT'), false, true, textOf('sh.ctl.failsafeT')];
    } else if (e.master === 'emergency') {
      [cls, label, title, checked, swDisabled, boostWhy] = ['ruled', textOf('sh.ctl.full'), textOf('sh.ctl.fullT'), true, true, null];
    } else if (e.master === 'released') {
      [cls, label, title, checked, swDisabled, boostWhy] = ['off', textOf('sh.ctl.bios'), textOf('sh.ctl.biosT'), false, false, textOf('sh.ctl.boostReleased')];
    } else {
      [cls, label, title, checked, swDisabled, boostWhy] = ['', textOf('sh.ctl.auto'), textOf('sh.ctl.autoT'), true, false, n === 0 ? textOf('sh.ctl.boostNone') : null];
    }
    const block = el('ctl');
    if (block) {
      setClass(block, 'off', cls === 'off');
      setClass(block, 'ruled', cls === 'ruled');
    }
    const lbl = el('ctl-label');
    if (lbl) {
      setText(lbl, label);
      setAttr(lbl, 'title', title);
    }
    const sw = el<HTMLInputElement>('ctl-switch');
    if (sw) {
      if (sw.checked !== checked) sw.checked = checked;
      sw.disabled = swDisabled;
      setAttr(sw.closest('label') ?? sw, 'title', title);
    }
    const boost = el<HTMLButtonElement>('ctl-boost');
    const on = e.master === 'emergency';
    if (boost) {
      boost.disabled = boostWhy !== null && !on;
      setAttr(boost, 'title', boost.disabled ? boostWhy : on ? textOf('sh.boost.stopT') : countText(textOf('sh.boost.title'), n));
      setAttr(boost, 'aria-pressed', String(on));
      setClass(boost, 'warn', on);
    }
    this.watchBoost(on, e.link === 'connected');
  }

  private watchBoost(on: boolean, connected: boolean): void {
    const now = this.app.timers.wallNow();
    if (!on) {
      if (this.boostSince !== 0 && this.boostEndingAt !== 0 && connected) showToast(textOf('sh.boost.autoOff'), { icon: 'boost' });
      this.boostToast?.dismiss();
      this.boostToast = null;
      this.boostSince = 0;
      this.boostEndingAt = 0;
      return;
    }
    if (this.boostSince === 0) {
      this.boostSince = now;
      this.boostToast = showToast(textOf('sh.boost.on'), { tone: 'warn', icon: 'boost', action: { label: textOf('sh.boost.stop'), run: () => { void this.app.setEmergency(false); } } });
      return;
    }
    const due = this.boostEndingAt !== 0 ? now - this.boostEndingAt >= BOOST_RETRY_MS : now - this.boostSince >= BOOST_AUTO_OFF_MS;
    if (due) {
      this.boostEndingAt = now;
      void this.app.setEmergency(false);
    }
  }

  // Status bar ------------------------------------------------------------------------------------

  private buildStatusBar(): void {
    const labels: [string, string][] = [['sb-fans-l', 'sh.sb.headers'], ['sb-sens-l', 'sh.sb.sensors'], ['sb-air-l', 'sh.sb.net'], ['sb-render-l', 'sb.render']];
    for (const [id, key] of labels) {
      const n = el(id);
      this.label(() => { if (n) setText(n, textOf(key)); });
    }
    this.label(() => {
      const air = el('sb-air');
      if (air) setAttr(air, 'title', textOf('sh.sb.netT'));
      const r = el('sb-render');
      if (r) setAttr(r, 'title', textOf('sh.sb.renderT'));
      const v = el('sb-ver-btn');
      if (v) setAttr(v, 'title', textOf('tb.update'));
      const c = el('credit');
      if (c) {
        setText(c, textOf('sh.sb.by'));
        setAttr(c, 'title', textOf('sb.credit'));
      }
    });
    el('credit')?.addEventListener('click', (ev) => {
      ev.preventDefault();
      this.app.openUrl(CREDIT_URL);
    });
    const ver = el<HTMLButtonElement>('sb-ver-btn');
    ver?.addEventListener('click', () => { void this.manualCheck(ver); });
    el('sb-pills')?.addEventListener('click', (ev) => {
      const p = (ev.target as Element).closest<HTMLElement>('[data-pill]');
      if (p) this.onPill(p.getAttribute('data-pill') ?? '', p);
    });
  }

  private async manualCheck(b: HTMLButtonElement): Promise<void> {
    if (b.classList.contains('busy')) return;
    b.classList.add('busy');
    this.note(textOf('update.checking'));
    try {
      await this.app.checkUpdate(true);
      const u = this.app.update;
      if (u) {
        this.showUpdate(u);
        this.openUpdatePop();
      } else this.note(textOf('update.upToDate'));
    } catch (err) {
      this.note(`${textOf('update.checkFailed')}: ${errorMessage(err)}`);
    } finally {
      b.classList.remove('busy');
    }
  }

  setStatus(): void {
    const app = this.app;
    const e = app.engine;
    const pills: { key: string; dot: string; label: string; value: string; cls: string; title: string }[] = [];
    const link = engineLinkText(e);
    pills.push({ key: 'engine', dot: engineHealthWord(e).dot, label: textOf('sb.engine'), value: link, cls: e.link === 'degraded' ? 'w' : e.link === 'offline' ? 'x' : '', title: textOf('sb.engineHint').replace('{0}', link) });
    pills.push({
      key: 'driver', dot: e.pawnio === 'ok' ? 'ok' : e.pawnio === 'missing' ? 'warn' : 'idle', label: textOf('sh.sb.driver'),
      value: e.pawnio === 'missing' ? textOf('sh.sb.driverMissing') : e.versions.pawnio ? `PawnIO ${e.versions.pawnio}` : 'PawnIO',
      cls: e.pawnio === 'missing' ? 'w' : '', title: textOf(e.pawnio === 'missing' ? 'sh.sb.driverMissingT' : 'sh.sb.driverT'),
    });
    let c: [string, string, string];
    if (e.link === 'degraded') c = ['warn', textOf('sh.ctl.failsafe'), 'w'];
    else if (e.link === 'offline' || e.link === 'connecting') c = [e.link === 'connecting' ? 'sync' : 'idle', textOf(e.link === 'connecting' ? 'sh.ctl.connecting' : 'sh.ctl.offline'), ''];
    else if (e.master === 'emergency') c = ['warn', percentText(100), 'w'];
    else if (e.master === 'released') c = ['idle', textOf('sh.ctl.bios'), ''];
    else c = ['ok', textOf('sh.ctl.auto'), ''];
    pills.push({ key: 'control', dot: c[0], label: textOf('sh.sb.control'), value: c[1], cls: c[2], title: textOf('sh.sb.controlT') });
    if (e.sentinel.available) pills.push({ key: 'sentinel', dot: 'ok', label: textOf('sn.sb.label'), value: textOf('sn.sb.watch'), cls: '', title: textOf('sn.sb.title') });
    if (e.smart.available) {
      const mode = app.smartConfig.mode;
      pills.push({ key: 'smart', dot: mode === 'off' ? 'idle' : 'ok', label: textOf('sm.sb.label'), value: textOf(`sm.state.${mode}`), cls: '', title: `${textOf(`sm.state.${mode}`)}\n${textOf('sm.sb.title')}` });
    }
    const prof = app.activeProfile || textOf('shell.profileBase');
    pills.push({ key: 'profile', dot: 'ok', label: textOf('shell.profile'), value: app.profileAuto ? `${prof} · ${textOf('sh.prof.autoShort')}` : prof, cls: '', title: textOf('sh.sb.profileT') });
    const advice = app.advice;
    if (advice.length > 0) {
      const warn = advice.some((f) => f.severity === 'warn');
      pills.push({ key: 'advice', dot: warn ? 'warn' : 'idle', label: textOf('sb.advice'), value: String(advice.length), cls: warn ? 'w' : '', title: textOf('sb.adviceHint') });
    }
    const host = el('sb-pills');
    if (host) {
      const items: KeyedItem[] = pills.map((p) => ({
        key: p.key, sig: 'pill',
        build: () => createEl('button', { type: 'button', class: 'sb-pill', 'data-pill': p.key }, createEl('i', { class: 'dot' }), createEl('span', { class: 'pl' }), ' ', createEl('span', { class: 'pv' })),
        update: (node) => {
          setAttr(node.querySelector('i.dot')!, 'class', `dot ${p.dot}`);
          setText(node.querySelector('.pl')!, p.label);
          const v = node.querySelector('.pv')!;
          setText(v, p.value);
          setAttr(v, 'class', `pv${p.cls ? ` ${p.cls}` : ''}`);
          setAttr(node, 'title', p.title);
        },
      }));
      reconcile(host, items);
    }
    this.refreshSmart();
    const fans = el('status-fans');
    if (fans) setText(fans, String(e.controllableCount));
    const sens = el('status-sensors');
    if (sens) setText(sens, String(app.sensors.filter((s) => s.hwId !== 'logical').length));
    const air = el('sb-air-v');
    if (air) {
      const sim = app.sim;
      const net = sim && typeof sim.netCfm === 'number' ? Math.round(sim.netCfm) : null;
      setText(air, net === null ? '—' : `${net > 0 ? '+' : net < 0 ? '\u2212' : ''}${Math.abs(net)} CFM`);
    }
    const ver = el('sb-ver');
    if (ver) setText(ver, app.appVersion);
    const u = app.update;
    if ((u?.version ?? null) !== (this.update?.version ?? null)) {
      this.showUpdate(u);
      if (!u && this.updPop) closeMenu(false);
    }
    this.syncMaster();
  }

  private onPill(key: string, pill: HTMLElement): void {
    const app = this.app;
    const e = app.engine;
    switch (key) {
      case 'engine': app.openOptions('engine'); break;
      case 'driver':
        if (e.pawnio !== 'missing') {
          app.openOptions('engine');
          break;
        }
        void askConfirmAt(pill, { title: textOf('driver.title'), text: textOf('driver.detail'), confirmLabel: textOf('driver.install') }).then((ok) => {
          if (!ok) return;
          this.note(textOf('driver.installing'));
          void app.installDriver();
        });
        break;
      case 'control':
        if (e.link !== 'connected') app.openOptions('engine');
        else if (e.master === 'emergency') el('ctl-boost')?.focus();
        else el('ctl-switch')?.focus();
        break;
      case 'sentinel':
        app.setWorkspace('control');
        app.clearSelection('system');
        app.revealCard('ctl-sentinel');
        break;
      case 'smart':
        app.setWorkspace('smart');
        app.clearSelection('system');
        break;
      case 'profile': this.profileMenu(pill); break;
      case 'advice':
        app.setWorkspace('cooling');
        app.clearSelection('system');
        app.revealCard('cool-adv');
        break;
      default:
    }
  }

  // Layout ----------------------------------------------------------------------------------------

  setDrawer(open: boolean): void {
    const work = el('work');
    if (!work) return;
    setClass(work, 'ol-open', open);
    const t = el('ctx-ol-toggle');
    if (t) setAttr(t, 'aria-expanded', String(open));
  }

  isDrawerOpen(): boolean {
    return el('work')?.classList.contains('ol-open') === true;
  }

  setFullFrame(on: boolean): void {
    const work = el('work');
    if (!work) return;
    setClass(work, 'full', on);
    setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
  }

  isFullFrame(): boolean {
    return el('work')?.classList.contains('full') === true;
  }

  private installFit(): void {
    const ctx = el('ctx');
    if (!ctx) return;
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.queueFit()).observe(ctx);
    if (typeof MutationObserver !== 'undefined') {
      const mo = new MutationObserver(() => this.queueFit());
      for (const id of ['ctx-tools-cooling', 'ctx-tools-control', 'ctx-tools-sensors', 'ctx-tools-smart', 'ctx-smart', 'ctx-modes']) {
        const n = el(id);
        if (n) mo.observe(n, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden', 'disabled'] });
      }
    }
    window.addEventListener('resize', () => this.queueFit());
  }

  private queueFit(): void {
    if (this.fitQueued) return;
    this.fitQueued = true;
    requestAnimationFrame(() => {
      this.fitQueued = false;
      this.fitCtx();
    });
  }

  /** Sheds the context bar's detail level by level until the visible tool group fits. */
  fitCtx(): void {
    const ctx = el('ctx');
    if (!ctx) return;
    const group = [...document.querySelectorAll<HTMLElement>('.ctx-tools')].find((g) => !g.hidden) ?? null;
    let s = 0;
    for (; s <= FIT_LEVELS; s++) {
      for (let k = 1; k <= FIT_LEVELS; k++) setClass(ctx, `fit${k}`, k <= s);
      if (!group || group.scrollWidth <= group.clientWidth + 1) break;
    }
    this.ctxFit = Math.min(FIT_LEVELS, s);
    setAttr(ctx, 'data-fit', String(this.ctxFit));
  }
}
