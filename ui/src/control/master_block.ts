// The master block of the context bar: the switch between automatic control and the BIOS, and
// full speed, which turns itself off after a while. It wires the controls the page holds in #ctl.

import type { AppHost } from '../app/app_host';
import type { BarBlock } from '../app/contributions';
import { percentText } from '../core/health';
import type { Disposables } from '../core/lifecycle';
import { errorMessage } from '../base/json';
import { byId, countText, labelText, textOf } from '../kit/i18n';
import { setAttr, setClass, setDisabled, setText } from '../kit/dom';
import { askConfirmAt, showToast, type ToastHandle } from '../kit/surfaces';

export const BOOST_AUTO_OFF_MS = 600_000;
export const BOOST_RETRY_MS = 30_000;

class MasterBlock {
  private releaseConfirmed = false;
  private boostSince = 0;
  private boostEndingAt = 0;
  private boostToast: ToastHandle | null = null;

  constructor(private readonly app: AppHost, d: Disposables, relabel: (fn: () => void) => void) {
    const sw = byId<HTMLInputElement>('ctl-switch');
    if (sw) d.listen(sw, 'change', () => { void this.onMasterSwitch(sw); });
    relabel(() => { if (sw) setAttr(sw, 'aria-label', textOf('sh.ctl.switch')); });
    const boost = byId<HTMLButtonElement>('ctl-boost');
    if (boost) d.listen(boost, 'click', () => { void this.onBoost(boost); });
    relabel(() => { if (boost) setText(boost.querySelector('.opt-lbl') ?? boost, percentText(100)); });
    d.add(() => this.boostToast?.dismiss());
  }

  private async onMasterSwitch(sw: HTMLInputElement): Promise<void> {
    const wantAuto = sw.checked;
    const block = byId('ctl') ?? sw;
    if (!wantAuto && !this.releaseConfirmed) {
      sw.checked = true;
      const ok = await askConfirmAt(block, { title: textOf('sh.ctl.releaseT'), text: textOf('sh.ctl.releaseD'), confirmLabel: textOf('sh.ctl.releaseOk') });
      if (!ok) {
        this.sync();
        return;
      }
      this.releaseConfirmed = true;
      sw.checked = false;
    }
    try {
      await this.app.fan.setMaster(wantAuto ? 'auto' : 'released');
    } catch (err) {
      showToast(textOf('sh.ctl.masterFailed').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
    this.sync();
  }

  private async onBoost(b: HTMLButtonElement): Promise<void> {
    try {
      if (this.app.engine.master === 'emergency') await this.app.fan.setEmergency(false);
      else {
        const n = this.app.channels.filter((h) => h.owned).length;
        const ok = await askConfirmAt(b, { title: countText(textOf('sh.boost.title'), n), text: textOf('sh.boost.text'), confirmLabel: textOf('sh.boost.ok'), danger: true });
        if (ok) await this.app.fan.setEmergency(true);
      }
    } catch (err) {
      showToast(textOf('sh.ctl.masterFailed').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
    this.sync();
  }

  sync(): void {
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
    const block = byId('ctl');
    if (block) {
      setClass(block, 'off', cls === 'off');
      setClass(block, 'ruled', cls === 'ruled');
    }
    const lbl = byId('ctl-label');
    if (lbl) {
      setText(lbl, label);
      setAttr(lbl, 'title', title);
    }
    const sw = byId<HTMLInputElement>('ctl-switch');
    if (sw) {
      if (sw.checked !== checked) sw.checked = checked;
      setDisabled(sw, swDisabled);
      setAttr(sw.closest('label') ?? sw, 'title', title);
    }
    const boost = byId<HTMLButtonElement>('ctl-boost');
    const on = e.master === 'emergency';
    if (boost) {
      setDisabled(boost, boostWhy !== null && !on);
      setAttr(boost, 'title', boost.disabled ? boostWhy : on ? textOf('sh.boost.stopT') : countText(textOf('sh.boost.title'), n));
      setAttr(boost, 'aria-pressed', String(on));
      // Its label is "100 %", which does not say what the button does.
      setAttr(boost, 'aria-label', on ? textOf('sh.boost.stopT') : labelText(textOf('sh.boost.ok'), percentText(100)));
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
      this.boostToast = showToast(() => textOf('sh.boost.on'), { tone: 'warn', icon: 'boost', action: { label: () => textOf('sh.boost.stop'), run: () => { void this.app.fan.setEmergency(false); } } });
      return;
    }
    const due = this.boostEndingAt !== 0 ? now - this.boostEndingAt >= BOOST_RETRY_MS : now - this.boostSince >= BOOST_AUTO_OFF_MS;
    if (due) {
      this.boostEndingAt = now;
      void this.app.fan.setEmergency(false);
    }
  }
}

export const masterBlock: BarBlock = {
  slot: 'ctl',
  build(app, d, bar) {
    const block = new MasterBlock(app, d, (fn) => bar.relabel(fn));
    bar.onRefresh(() => block.sync());
    return [];
  },
};
