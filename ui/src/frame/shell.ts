// The three bars that frame every workspace, put together: the title bar (title_bar.ts), the
// context bar with the areas' tool groups and blocks (context_bar.ts) and the status bar
// (status_bar.ts). Views and commands talk to this one object.

import type { AppHost } from '../app/app_host';
import type { CommandRegistry } from '../core/commands';
import type { AreaContribution } from '../app/contributions';
import { Disposables } from '../core/lifecycle';
import type { Workspace } from '../core/selection';
import { applyStaticLabels, currentLanguage, onLanguageChange, textOf } from '../kit/i18n';
import { BarKit, el } from './bar_kit';
import { ContextBar } from './context_bar';
import { installPanelGrips } from './panels';
import { StatusBar } from './status_bar';
import { TitleBar } from './title_bar';
import type { NoteText } from '../kit/live';

export class Shell {
  private readonly d = new Disposables();
  private readonly kit: BarKit;
  private readonly title: TitleBar;
  private readonly ctx: ContextBar;
  private readonly status: StatusBar;

  constructor(app: AppHost, registry: () => CommandRegistry | null = () => null, areas: readonly AreaContribution[] = []) {
    const d = this.d;
    this.kit = new BarKit(registry);
    this.title = new TitleBar(app, this.kit, d);
    this.ctx = new ContextBar(app, this.kit, d, areas.flatMap((a) => a.tools ?? []), areas.flatMap((a) => a.blocks ?? []));
    this.status = new StatusBar(app, this.kit, d, this.title);
    const work = el('work');
    if (work) {
      const grips = installPanelGrips(work, () => ({ outliner: textOf('ol.resize.ol'), inspector: textOf('ol.resize.insp') }));
      this.kit.relabel(grips, d);
    }
    d.add(onLanguageChange(() => this.relabel()));
    this.ctx.showTools();
    this.relabel();
  }

  get current(): Workspace { return this.ctx.current; }
  get lang(): string { return currentLanguage(); }
  get ctxFit(): number { return this.ctx.ctxFit; }

  relabel(): void {
    applyStaticLabels();
    this.kit.runRelabels();
    this.refreshCtx();
    this.setStatus();
    this.ctx.queueFit();
  }

  /** Opens the palette from the omni button; the bars' texts show the commands' keys from now on. */
  enablePalette(open: (q?: string) => void): void {
    this.title.enablePalette(open);
    this.kit.runRelabels();
  }

  showUpdate(u: { version: string; notes: string } | null): void { this.title.showUpdate(u); }
  note(text: NoteText): void { this.status.note(text); }
  setRates(fps: number | null): void { this.status.setRates(fps); }
  setWorkspace(ws: Workspace): void { this.ctx.setWorkspace(ws); }
  refreshCtx(): void { this.ctx.refresh(); }

  setStatus(): void {
    this.status.refresh();
    this.ctx.refreshBlocks();
  }

  setDrawer(open: boolean): void { this.ctx.setDrawer(open); }
  isDrawerOpen(): boolean { return this.ctx.isDrawerOpen(); }
  fitCtx(): void { this.ctx.fitCtx(); }

  setFullFrame(on: boolean): void {
    const work = el('work');
    if (!work) return;
    work.classList.toggle('full', on);
    setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
  }

  isFullFrame(): boolean {
    return el('work')?.classList.contains('full') === true;
  }

  dispose(): void { this.d.dispose(); }
}
