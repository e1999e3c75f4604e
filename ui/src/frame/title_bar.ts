// The title bar: the omni button (the palette), the update offer with its popover, Options and the
// window buttons. It shows what AppHost says and acts only through AppHost.

import type { AppHost } from '../app/app_host';
import { keyLabel, withKey } from '../core/commands';
import type { Disposables } from '../core/lifecycle';
import { createEl, setAttr, setClass, setDisabled, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { makeButton, primaryButton, setBusy } from '../kit/controls';
import { closeMenu, trackPopup } from '../kit/surfaces';
import { el, type BarKit } from './bar_kit';

export class TitleBar {
  private update: { version: string; notes: string } | null = null;
  private palette: ((q?: string) => void) | null = null;
  private updPop: HTMLElement | null = null;

  constructor(private readonly app: AppHost, kit: BarKit, d: Disposables) {
    const omni = el<HTMLButtonElement>('tb-omni');
    if (omni) {
      d.listen(omni, 'click', () => {
        if (this.palette) this.palette();
        else app.note(textOf('sh.omniSoon'));
      });
      kit.relabel(() => {
        setText(omni.querySelector('.t') ?? omni, textOf('sh.omni'));
        const key = kit.keyOf('palette.open');
        setAttr(omni, 'title', this.palette ? withKey(textOf('sh.omni'), key) : textOf('sh.omniSoon'));
        const kbd = omni.querySelector('.kbd');
        if (kbd) setText(kbd, key ? keyLabel(key) : '');
      }, d);
    }
    const opts = el('tb-options');
    kit.onClick(opts, () => app.openOptions(), d);
    kit.relabel(() => {
      if (!opts) return;
      setAttr(opts, 'title', textOf('sh.tb.options'));
      setAttr(opts, 'aria-label', textOf('sh.tb.options'));
    }, d);
    const win: [string, string, () => void][] = [
      ['tb-min', 'tb.minimize', () => app.program.windowMinimize()],
      ['tb-max', 'tb.maximize', () => app.program.windowToggleMaximize()],
      ['tb-close', 'shell.closeHint', () => app.program.windowClose()],
    ];
    for (const [id, key, run] of win) {
      const b = el(id);
      kit.onClick(b, run, d);
      kit.relabel(() => {
        if (!b) return;
        setAttr(b, 'title', textOf(key));
        setAttr(b, 'aria-label', textOf(key));
      }, d);
    }
    d.listen(window, 'blur', () => document.body.classList.add('win-inactive'));
    d.listen(window, 'focus', () => document.body.classList.remove('win-inactive'));
    kit.onClick(el('tb-upd'), () => this.openUpdatePop(), d);
    kit.relabel(() => this.showUpdate(this.update), d);
  }

  get hasPalette(): boolean { return this.palette !== null; }

  enablePalette(open: (q?: string) => void): void {
    this.palette = open;
    el('tb-omni')?.removeAttribute('aria-disabled');
  }

  get shownUpdate(): { version: string; notes: string } | null { return this.update; }
  get updatePopOpen(): boolean { return this.updPop !== null; }

  showUpdate(u: { version: string; notes: string } | null): void {
    this.update = u;
    const b = el('tb-upd');
    if (!b) return;
    setClass(b, 'hidden', u === null);
    if (!u) return;
    setText(el('tb-upd-text') ?? b, textOf('sh.upd.available').replace('{v}', u.version));
    setAttr(b, 'title', textOf('sh.upd.title').replace('{v}', u.version));
  }

  openUpdatePop(): void {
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
      this.app.updates.dismissUpdate(u.version);
      this.showUpdate(null);
      done();
    });
    skip.addEventListener('click', () => {
      this.app.updates.skipUpdate(u.version);
      this.showUpdate(null);
      done();
      this.app.note(textOf('sh.upd.skipped').replace('{v}', u.version));
    });
    install.addEventListener('click', () => {
      for (const b of [skip, later, install]) setDisabled(b, true);
      const restoreInstall = setBusy(install, textOf('update.waitingElevation'));
      btn.classList.add('busy');
      void this.app.updates.installUpdate().catch(() => {}).finally(() => {
        for (const b of [skip, later, install]) setDisabled(b, false);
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
}
