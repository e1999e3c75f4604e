// What the three bars share: the element lookup, the texts that follow the language, and clicks on
// buttons that may name a registered command (the command then runs instead, through the page's
// one click handler for `data-cmd`).

import type { CommandRegistry } from '../core/commands';
import type { ToolBar, ToolButtonSpec } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { createEl, setAttr, setText } from '../kit/dom';
import { byId, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';

export const el = <T extends HTMLElement = HTMLElement>(id: string): T | null => byId<T>(id);

export class BarKit {
  private readonly relabels = new Set<() => void>();
  private live = false;

  constructor(private readonly registry: () => CommandRegistry | null) {}

  /** Runs at every relabel (the first when the bars are built, then after each language change). */
  relabel(fn: () => void, d?: Disposables): void {
    this.relabels.add(fn);
    d?.add(() => this.relabels.delete(fn));
    if (this.live) this.runOne(fn);
  }

  runRelabels(): void {
    this.live = true;
    for (const f of this.relabels) this.runOne(f);
  }

  private runOne(f: () => void): void {
    try {
      f();
    } catch (err) {
      console.error('[shell] relabel failed:', err);
    }
  }

  /** The key bound to a command ('Ctrl+Z'), once the commands are registered; null before or without one. */
  keyOf(id: string): string | null {
    return this.registry()?.keyOf(id) ?? null;
  }

  /** A click that runs `run`, unless the node names a registered command, which runs instead. */
  onClick(node: HTMLElement | null, run: (ev: MouseEvent) => void, d: Disposables): void {
    if (!node) return;
    d.listen(node, 'click', (ev) => {
      const id = node.getAttribute('data-cmd') ?? '';
      if (id && this.registry()?.hasStatic(id)) return;
      run(ev);
    });
  }

  /** The tool bar one group builds with; its texts, clicks and refreshers go with its store. */
  toolBar(d: Disposables, refreshers: Set<() => void>, fitLevel: () => number): ToolBar {
    const kit = this;
    return {
      button(o: ToolButtonSpec): HTMLButtonElement {
        const lbl = createEl('span', { class: 'opt-lbl' });
        const b = createEl('button', { type: 'button', class: 'btn md tb-tool', id: o.id, 'data-cmd': o.cmd, 'aria-haspopup': o.menu ? 'menu' : undefined },
          iconSvg(o.icon, 's12'), lbl, o.menu ? iconSvg('down', 's10') : null);
        kit.onClick(b, () => o.run(b), d);
        kit.relabel(() => {
          setText(lbl, textOf(o.key));
          if (o.titleKey && !b.disabled) setAttr(b, 'title', textOf(o.titleKey));
          setAttr(b, 'aria-label', textOf(o.key));
        }, d);
        return b;
      },
      groupLabel(key: string): HTMLElement {
        const s = createEl('span', { class: 'micro tg-lbl' });
        kit.relabel(() => setText(s, textOf(key)), d);
        return s;
      },
      relabel(fn: () => void): void {
        kit.relabel(fn, d);
      },
      onRefresh(fn: () => void): void {
        refreshers.add(fn);
        d.add(() => refreshers.delete(fn));
      },
      fitLevel,
      keyOf: (id) => kit.keyOf(id),
    };
  }
}
