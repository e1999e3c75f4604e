// What the page says while its connection to the program is down: Kestrova quit (or nothing answers
// at the page's address: a later start listens elsewhere, so the page must be opened again from the
// tray), the connection dropped and is being made again, or a later start of Kestrova refuses this
// page's launch token. It covers the work area, since nothing there is current meanwhile, and goes
// as soon as the connection is back. It stands from the start of the page, so that a page whose
// program is gone or refuses it says so instead of waiting in silence.

import type { HostLink } from '../core/transport';
import type { Disposables } from '../core/lifecycle';
import { createEl, setAttr, setHidden, setText } from '../kit/dom';
import { onLanguageChange, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';

/** The title, detail and status-bar word of each state the page cannot work in; null while it can. */
export function hostLinkWords(link: HostLink): { title: string; detail: string; pill: string; retrying: boolean } | null {
  switch (link) {
    case 'notRunning':
      // A later start of Kestrova listens elsewhere with a new token: this tab cannot be taken back,
      // so it promises no new try.
      return { title: textOf('app.host.notRunning'), detail: textOf('app.host.notRunningDetail'), pill: textOf('app.host.pillNotRunning'), retrying: false };
    case 'lost':
      return { title: textOf('app.host.lost'), detail: textOf('app.host.lostDetail'), pill: textOf('app.host.pillLost'), retrying: true };
    case 'refused':
      return { title: textOf('app.host.refused'), detail: textOf('app.host.refusedDetail'), pill: textOf('app.host.pillRefused'), retrying: false };
    default:
      return null;
  }
}

/** Where the notice reads the connection: the bridge (it stands before the controller exists). */
export interface HostLinkSource {
  hostLink(): HostLink;
  onHostLink(listener: (link: HostLink) => void): () => void;
}

export class HostLinkNotice {
  private readonly el: HTMLElement;
  private readonly title = createEl('div', { class: 'hl-t' });
  private readonly detail = createEl('div', { class: 'hl-d' });
  private readonly retry = createEl('div', { class: 'hl-r' });

  constructor(private readonly source: HostLinkSource, d: Disposables) {
    this.el = createEl('div', { id: 'host-link', class: 'host-link', role: 'alert', hidden: true },
      createEl('div', { class: 'hl-card' }, iconSvg('warn', 's20'), createEl('div', { class: 'grow' }, this.title, this.detail, this.retry)));
    document.body.append(this.el);
    d.add(() => this.el.remove());
    d.add(source.onHostLink(() => this.sync()));
    d.add(onLanguageChange(() => this.sync()));
    this.sync();
  }

  sync(): void {
    const link = this.source.hostLink();
    const words = hostLinkWords(link);
    setHidden(this.el, words === null);
    setAttr(this.el, 'data-link', link);
    if (!words) return;
    setText(this.title, words.title);
    setText(this.detail, words.detail);
    setText(this.retry, words.retrying ? textOf('app.host.retrying') : '');
    setHidden(this.retry, !words.retrying);
  }
}
