// The context bar: the drawer toggle, the workspace tabs, the current workspace's tool group, and
// the right block (undo and redo, stage view, profile, and the blocks areas put there). The tabs,
// groups and blocks come from the areas (frame/areas.ts); this file knows none of them by name.

import type { AppHost } from '../app/app_host';
import type { BarBlock, WorkspaceTools } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import type { Workspace } from '../core/selection';
import { profileMenu } from '../control/profile_menu';
import { createEl, setAttr, setClass, setDisabled, setHidden, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { el, type BarKit } from './bar_kit';
import { keyLabel, withKey } from '../core/commands';

export const FIT_LEVELS = 7;

interface Group { tools: WorkspaceTools; node: HTMLElement; refreshers: Set<() => void> }

export class ContextBar {
  private ws: Workspace;
  private readonly groups: Group[] = [];
  private readonly blockRefreshers = new Set<() => void>();
  private readonly tabs: HTMLButtonElement[] = [];
  private fitQueued = false;
  ctxFit = 0;

  constructor(private readonly app: AppHost, private readonly kit: BarKit, private readonly d: Disposables,
    tools: readonly WorkspaceTools[], blocks: readonly BarBlock[]) {
    this.ws = app.workspace;
    const drawer = el('ctx-ol-toggle');
    kit.onClick(drawer, () => this.setDrawer(!el('work')?.classList.contains('ol-open')), d);
    kit.relabel(() => {
      if (!drawer) return;
      setAttr(drawer, 'aria-label', textOf('sh.ctx.drawer'));
      setAttr(drawer, 'title', textOf('sh.ctx.drawer'));
    }, d);
    const stage = el('stage');
    if (stage) d.listen(stage, 'pointerdown', () => this.setDrawer(false));
    this.buildTabs(tools);
    for (const t of tools) this.buildGroup(t);
    this.buildRightBlock();
    for (const b of blocks) {
      const slot = el(b.slot);
      if (!slot) continue;
      slot.append(...b.build(app, d, kit.toolBar(d, this.blockRefreshers, () => this.ctxFit)));
    }
    this.installFit();
  }

  get current(): Workspace { return this.ws; }

  private buildTabs(tools: readonly WorkspaceTools[]): void {
    const modes = el('ctx-modes');
    if (!modes) return;
    const tabbed = tools.filter((t) => t.tab);
    for (const t of tabbed) {
      const spec = t.tab as NonNullable<WorkspaceTools['tab']>;
      const tl = createEl('span', { class: 'tl' });
      const kbd = createEl('span', { class: 'kbd' });
      const tab = createEl('button', { type: 'button', role: 'tab', class: 'mode', 'data-ws': t.workspace, 'aria-selected': 'false', tabindex: '-1' },
        iconSvg(spec.icon, 's16'), tl, kbd);
      this.d.listen(tab, 'click', () => this.app.place.setWorkspace(t.workspace));
      this.kit.relabel(() => {
        const key = this.kit.keyOf(spec.cmd);
        setText(tl, textOf(spec.key));
        setText(kbd, key ? keyLabel(key) : '');
        setAttr(tab, 'title', withKey(textOf(spec.titleKey ?? spec.key), key));
      }, this.d);
      this.tabs.push(tab);
      modes.appendChild(tab);
    }
    this.d.listen(modes, 'keydown', (ev) => {
      if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
      ev.preventDefault();
      const i = tabbed.findIndex((t) => t.workspace === this.app.workspace);
      const next = tabbed[(i + (ev.key === 'ArrowRight' ? 1 : -1) + tabbed.length) % tabbed.length];
      if (!next) return;
      this.app.place.setWorkspace(next.workspace);
      this.tabs.find((t) => t.getAttribute('data-ws') === next.workspace)?.focus();
    });
    this.kit.relabel(() => setAttr(modes, 'aria-label', textOf('sh.ws.label')), this.d);
    this.markTabs();
  }

  /** The group's element: the page's own slot for the workspace, else a new one before the right block. */
  private groupNode(ws: Workspace): HTMLElement | null {
    const id = `ctx-tools-${ws}`;
    const have = el(id);
    if (have) return have;
    const ctx = el('ctx');
    if (!ctx) return null;
    const node = createEl('div', { class: 'ctx-tools', id, 'data-for': ws, hidden: true });
    ctx.insertBefore(node, ctx.querySelector('.ctx-right'));
    return node;
  }

  private buildGroup(tools: WorkspaceTools): void {
    const node = this.groupNode(tools.workspace);
    if (!node) return;
    const refreshers = new Set<() => void>();
    node.append(...tools.build(this.app, this.d, this.kit.toolBar(this.d, refreshers, () => this.ctxFit)));
    this.groups.push({ tools, node, refreshers });
  }

  private buildRightBlock(): void {
    const app = this.app;
    for (const [id, key, run] of [['ctx-undo', 'sh.ctx.undo', () => app.undo()], ['ctx-redo', 'sh.ctx.redo', () => app.redo()]] as const) {
      const b = el<HTMLButtonElement>(id);
      if (!b) continue;
      this.kit.onClick(b, run, this.d);
      this.d.listen(b, 'click', () => setTimeout(() => this.refresh(), 0));
      this.kit.relabel(() => {
        setAttr(b, 'title', withKey(textOf(key), this.kit.keyOf(b.getAttribute('data-cmd') ?? '')));
        setAttr(b, 'aria-label', textOf(key));
      }, this.d);
    }
    const view = el('ctx-view');
    if (view) {
      this.d.listen(view, 'click', (ev) => {
        const b = (ev.target as Element).closest<HTMLButtonElement>('button[data-view]');
        if (!b || b.disabled) return;
        app.place.setStageView(b.getAttribute('data-view') === 'graph' ? 'graph' : '3d');
        this.refresh();
      });
      this.kit.relabel(() => {
        setAttr(view, 'aria-label', textOf('sh.ctx.view'));
        const g = view.querySelector('[data-view=graph]');
        if (g) setText(g, textOf('sh.ctx.graph'));
      }, this.d);
    }
    const prof = el('ctx-profile');
    this.kit.onClick(prof, () => { if (prof) profileMenu(app, prof); }, this.d);
  }

  setWorkspace(ws: Workspace): void {
    if (ws !== this.ws) {
      this.ws = ws;
      this.markTabs();
      this.showTools();
    }
    this.refresh();
  }

  private markTabs(): void {
    for (const t of this.tabs) {
      const on = t.getAttribute('data-ws') === this.ws;
      setAttr(t, 'aria-selected', String(on));
      setAttr(t, 'tabindex', on ? '0' : '-1');
      setClass(t, 'on', on);
    }
  }

  showTools(): void {
    for (const g of document.querySelectorAll<HTMLElement>('.ctx-tools')) setHidden(g, g.getAttribute('data-for') !== this.ws);
    this.queueFit();
  }

  /** Brings the bar up to the controller's state: the right block, the shown group, the blocks. */
  refresh(): void {
    const app = this.app;
    const undo = el<HTMLButtonElement>('ctx-undo');
    const redo = el<HTMLButtonElement>('ctx-redo');
    if (undo) setDisabled(undo, !app.undoStack.canUndo());
    if (redo) setDisabled(redo, !app.undoStack.canRedo());

    const view = el('ctx-view');
    if (view) {
      for (const b of view.querySelectorAll<HTMLButtonElement>('button[data-view]')) {
        const v = b.getAttribute('data-view');
        const on = v === app.stageView;
        setClass(b, 'on', on);
        setAttr(b, 'aria-pressed', String(on));
        if (v === 'graph') {
          setDisabled(b, app.workspace === 'cooling');
          setAttr(b, 'title', app.workspace === 'cooling' ? textOf('sh.ctx.graphNoCooling')
            : app.workspace === 'sensors' ? textOf('sh.ctx.graphHistT') : app.workspace === 'smart' ? textOf('sm.gr.title') : textOf('sh.ctx.graphCurveT'));
        } else setAttr(b, 'title', textOf('sh.ctx.view3dT'));
      }
    }

    const prof = el<HTMLButtonElement>('ctx-profile');
    if (prof) {
      const name = app.profileOps.activeProfile || textOf('shell.profileBase');
      const text = app.profileOps.profileAuto ? `${name}${textOf('sh.prof.auto')}` : name;
      setText(el('ctx-profile-name') ?? prof, text);
      const busy = app.tuneInProgress;
      setDisabled(prof, busy);
      setAttr(prof, 'title', busy ? textOf('tn.wz.busy') : textOf('sh.prof.title').replace('{0}', text));
      setAttr(prof, 'aria-label', textOf('sh.prof.title').replace('{0}', text));
    }

    for (const g of this.groups) if (g.tools.workspace === this.ws) runAll(g.refreshers);
    this.refreshBlocks();
  }

  /** The blocks shown in every workspace; the status bar's tick refreshes them too. */
  refreshBlocks(): void {
    runAll(this.blockRefreshers);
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

  private installFit(): void {
    const ctx = el('ctx');
    if (!ctx) return;
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => this.queueFit());
      ro.observe(ctx);
      this.d.add(() => ro.disconnect());
    }
    if (typeof MutationObserver !== 'undefined') {
      // A fit costs a layout per level it tries: a refresh that writes back what the bar already
      // shows gives no cause for one.
      const mo = new MutationObserver((records) => { if (changesSomething(records)) this.queueFit(); });
      const watched = [...this.groups.map((g) => g.node), el('ctx-smart'), el('ctx-modes')];
      for (const n of watched) {
        if (n) {
          mo.observe(n, {
            childList: true, subtree: true, characterData: true, characterDataOldValue: true,
            attributes: true, attributeOldValue: true, attributeFilter: ['class', 'hidden', 'disabled'],
          });
        }
      }
      this.d.add(() => mo.disconnect());
    }
    this.d.listen(window, 'resize', () => this.queueFit());
  }

  queueFit(): void {
    if (this.fitQueued) return;
    this.fitQueued = true;
    requestAnimationFrame(() => {
      this.fitQueued = false;
      if (!this.d.disposed) this.fitCtx();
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

/**
 * Whether a batch of mutations changed what they touched: an attribute or a text set to the value
 * it held is still recorded. The first record of each attribute or text in the batch holds its value
 * from before the batch, which is all there is to compare with the value it has now.
 */
export function changesSomething(records: readonly MutationRecord[]): boolean {
  const seen = new Map<Node, Set<string>>();
  for (const r of records) {
    if (r.type === 'childList') return true;
    const what = r.type === 'attributes' ? r.attributeName ?? '' : '#text';
    const known = seen.get(r.target) ?? new Set<string>();
    if (known.has(what)) continue;
    known.add(what);
    seen.set(r.target, known);
    const now = r.type === 'attributes' ? (r.target as Element).getAttribute(what) : r.target.nodeValue;
    if (r.oldValue !== now) return true;
  }
  return false;
}

function runAll(fns: Set<() => void>): void {
  for (const f of fns) {
    try {
      f();
    } catch (err) {
      console.error('[shell] refresh failed:', err);
    }
  }
}
