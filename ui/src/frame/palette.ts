// The command palette (Ctrl K and the omni button): a search field over the registry, grouped and
// ranked results with the matched part marked, keys to move and run, and the scrim around it.

import { createEl, setAttr, setClass } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { highlightMatch, keyLabel, keysOf, safeText, searchCommands, type CommandRegistry } from '../core/commands';

export class Palette {
  private scrim: HTMLElement | null = null;
  private input: HTMLInputElement | null = null;
  private list: HTMLElement | null = null;
  private rows: { el: HTMLElement; id: string; enabled: boolean }[] = [];
  private active = 0;
  private returnTo: HTMLElement | null = null;

  constructor(private readonly registry: CommandRegistry) {}

  isOpen(): boolean {
    return this.scrim !== null;
  }

  open(query?: string): void {
    if (this.scrim && this.input) {
      if (query !== undefined) this.input.value = query;
      this.render();
      this.input.focus();
      this.input.select();
      return;
    }
    this.returnTo = document.activeElement as HTMLElement | null;
    const input = createEl('input', {
      type: 'text', id: 'cmdk-q', role: 'combobox', 'aria-controls': 'cmdk-list', 'aria-expanded': 'true',
      'aria-label': textOf('app.cmd.label'), placeholder: textOf('app.cmd.placeholder'), spellcheck: 'false', autocomplete: 'off',
    });
    if (query) input.value = query;
    const list = createEl('div', { class: 'cmdk-list', id: 'cmdk-list', role: 'listbox', 'aria-label': textOf('app.cmd.results') });
    const hint = (k: string, label: string) => createEl('span', { class: 'cmdk-hint' }, createEl('span', { class: 'kbd' }, k), label);
    const dialog = createEl('div', { class: 'cmdk glass', role: 'dialog', 'aria-modal': 'true', 'aria-label': textOf('app.cmd.label') },
      createEl('div', { class: 'cmdk-in' }, iconSvg('search', 's16'), input, createEl('span', { class: 'kbd' }, textOf('app.cmd.escKey'))),
      list,
      createEl('div', { class: 'cmdk-foot' },
        hint('↑↓', textOf('app.cmd.move')), hint(textOf('app.cmd.enterKey'), textOf('app.cmd.run')), hint(textOf('app.cmd.escKey'), textOf('app.cmd.close'))));
    const scrim = createEl('div', { class: 'cmdk-scrim', id: 'cmdk' }, dialog);
    scrim.addEventListener('pointerdown', (ev) => {
      if (ev.target === scrim) this.close();
    });
    input.addEventListener('input', () => this.render());
    input.addEventListener('keydown', (ev) => this.onKey(ev));
    list.addEventListener('pointermove', (ev) => {
      const row = (ev.target as Element).closest?.('.cmdk-item');
      const i = this.rows.findIndex((r) => r.el === row);
      if (i >= 0 && i !== this.active) this.setActive(i);
    });
    list.addEventListener('click', (ev) => {
      const row = (ev.target as Element).closest?.('.cmdk-item');
      const i = this.rows.findIndex((r) => r.el === row);
      if (i >= 0) this.runRow(i);
    });
    document.body.appendChild(scrim);
    this.scrim = scrim;
    this.input = input;
    this.list = list;
    this.render();
    input.focus();
    input.select();
  }

  close(): void {
    if (!this.scrim) return;
    this.scrim.remove();
    this.scrim = null;
    this.input = null;
    this.list = null;
    this.rows = [];
    const back = this.returnTo;
    this.returnTo = null;
    if (back && back.isConnected && back !== document.body) back.focus();
  }

  private render(): void {
    if (!this.list || !this.input) return;
    const raw = this.input.value;
    const groups = searchCommands(raw, this.registry.list());
    const children: HTMLElement[] = [];
    this.rows = [];
    for (const g of groups) {
      children.push(createEl('div', { class: 'cmdk-g', role: 'presentation' }, textOf(`app.cmd.g.${g.group}`)));
      for (const it of g.items) {
        const i = this.rows.length;
        const title = safeText(it.cmd.title);
        const el = createEl('div', {
          class: `cmdk-item${it.enabled ? '' : ' dis'}`, role: 'option', id: `cmdk-o-${i}`, 'data-action': it.cmd.id,
          'aria-disabled': it.enabled ? undefined : 'true', 'aria-selected': 'false',
        }, iconSvg(it.cmd.icon ?? 'chev', 's16'), createEl('span', { class: 'cmdk-t' }, highlightMatch(title, raw)),
        createEl('span', { class: 'cmdk-r' },
          !it.enabled && it.cmd.reason ? createEl('span', { class: 'cmdk-why' }, safeText(it.cmd.reason)) : null,
          keysOf(it.cmd)[0] ? createEl('span', { class: 'kbd' }, keyLabel(keysOf(it.cmd)[0] as string)) : null));
        this.rows.push({ el, id: it.cmd.id, enabled: it.enabled });
        children.push(el);
      }
    }
    if (this.rows.length === 0) children.push(createEl('div', { class: 'cmdk-none' }, textOf('app.cmd.none').replace('{q}', raw)));
    this.list.replaceChildren(...children);
    const first = this.rows.findIndex((r) => r.enabled);
    this.setActive(first >= 0 ? first : 0);
  }

  private setActive(i: number): void {
    if (!this.input) return;
    if (this.rows.length === 0) {
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    this.active = ((i % this.rows.length) + this.rows.length) % this.rows.length;
    this.rows.forEach((r, k) => {
      const on = k === this.active;
      setClass(r.el, 'act', on);
      setAttr(r.el, 'aria-selected', String(on));
    });
    const row = this.rows[this.active];
    if (!row) return;
    row.el.scrollIntoView?.({ block: 'nearest' });
    setAttr(this.input, 'aria-activedescendant', row.el.id);
  }

  private onKey(ev: KeyboardEvent): void {
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      this.setActive(this.active + (ev.key === 'ArrowDown' ? 1 : -1));
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      if (this.rows.length > 0) this.runRow(this.active);
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      this.close();
    } else if (ev.key === 'Tab') {
      ev.preventDefault();
    }
  }

  private runRow(i: number): void {
    const row = this.rows[i];
    if (!row || !row.enabled) return;
    this.close();
    this.registry.run(row.id);
  }
}
