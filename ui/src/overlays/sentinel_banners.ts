// The Sentinel's banners over the stage: a guard, a pump fault, a stalled fan or a faulty sensor,
// each with its way out (the Sentinel card, full speed, or the header). Rebuilt only when the
// items change; reads AppHost and never writes a store.

import type { AppHost } from '../core/app_host';
import { makeButton } from '../kit/controls';
import { createEl } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { sentinelBanners, type BannerItem } from '../control/sentinel_words';
import type { SentinelRuntime } from '../control/sentinel_records';

const TONE: Record<BannerItem['kind'], 'crit' | 'warn'> = { guard: 'crit', pump: 'crit', stall: 'warn', sensor: 'warn' };

export class SentinelBannerOverlay {
  private readonly box: HTMLElement;
  private sig = '';

  constructor(stage: HTMLElement, private readonly app: AppHost) {
    let top = stage.querySelector<HTMLElement>('.stage-top');
    if (!top) {
      top = createEl('div', { class: 'stage-top' });
      stage.prepend(top);
    }
    this.box = createEl('div', { class: 'sn-banners' });
    top.append(this.box);
  }

  /** The banner items the Sentinel gives now. */
  items(): BannerItem[] {
    const app = this.app;
    const drives = app.engine.link !== 'degraded';
    return sentinelBanners(app.engine.sentinel, app.sentinelRuntime as SentinelRuntime | null, {
      header: (id) => app.channel(id)?.name ?? id,
      sensor: (id) => app.sensor(id)?.name ?? id,
    }, drives);
  }

  refresh(): void {
    const items = this.items();
    const sig = [this.app.lang, ...items.map((i) => [i.kind, i.id, i.title, i.sub, i.actuated].join('\u0001'))].join('\u0002');
    if (sig === this.sig) return;
    this.sig = sig;
    this.box.replaceChildren(...items.map((item) => this.banner(item)));
  }

  private banner(item: BannerItem): HTMLElement {
    const app = this.app;
    const open = () => makeButton({ label: textOf('sn.b.open'), title: textOf('sn.b.openTitle'), size: 'xs', act: 'sn-open', onClick: () => {
      app.setWorkspace('control');
      app.clearSelection();
      app.revealCard('ctl-sentinel');
    } });
    const boost = () => makeButton({ label: textOf('sn.b.boost'), title: textOf('sn.b.boostTitle'), size: 'xs', act: 'sn-boost',
      onClick: (e) => { void app.setEmergency(true, e.currentTarget as Element); } });
    const actions: HTMLElement[] = [];
    if (item.kind === 'guard') actions.push(...(item.actuated ? [open()] : [boost(), open()]));
    else if (item.kind === 'sensor') actions.push(open());
    else if (item.channelId) {
      const id = item.channelId;
      actions.push(makeButton({ label: textOf('in.adv.show'), size: 'xs', act: 'sn-show', onClick: () => app.select('channel', id) }));
    }
    return createEl('div', { class: `banner ${TONE[item.kind]} sn-banner`, role: 'alert', 'data-kind': item.kind, 'data-id': item.id },
      iconSvg(item.kind === 'sensor' ? 'warn' : 'shield', 's16'),
      createEl('div', { class: 'grow' }, createEl('div', { class: 'sn-bt' }, item.title), createEl('div', { class: 'sn-bd' }, item.sub)),
      createEl('div', { class: 'btn-row' }, ...actions));
  }
}
