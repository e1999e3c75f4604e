// The health banner at the head of the stage's top column (the most important current problem, its
// fixes and a count of the rest), the identify and calibration chips beside it, and the stage notes
// that fill an empty stage or say that the fans are on BIOS curves.

import type { AppHost } from '../app/app_host';
import { errorMessage, isObject } from '../base/json';
import { sentinelBanners } from '../control/model/sentinel_words';
import type { SentinelRuntime, SentinelSummary } from '../control/model/sentinel_records';
import { ENGINE_FAILED_REASON, ENGINE_MISSING_REASON } from '../core/engine_monitor';
import { failsafeReasonText } from '../core/health';
import { makeButton, primaryButton } from '../kit/controls';
import { createEl, setAttr, setClass, setDisabled, setHidden, setText } from '../kit/dom';
import { fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { activeZones } from '../rig/model/rig_records';
import type { CalibratingView } from '../app/host_fan_ops';
import { isLogicalId, leafMaxOf } from '../sensors/model/logical_model';
import { bannerItems, bannerSignature, thermalEmergency, type BannerEntry, type BannerFacts, type BannerFix } from './banner_model';

const shown = (el: Element | null): boolean => !!el && !el.classList.contains('hidden') && (el as HTMLElement).offsetParent !== null;

/** The facts the banner reads, gathered from AppHost. */
export function bannerFacts(app: AppHost): BannerFacts {
  const e = app.engine;
  const cfg = app.config;
  const channels = Array.isArray(cfg.channels) ? cfg.channels.filter(isObject) : [];
  const values = app.telemetry.values;
  const thermal = thermalEmergency({
    channels: channels.map((c) => {
      const mix = isObject(c.mix) ? c.mix : {};
      const em = isObject(c.emergency) ? c.emergency : {};
      const sources = Array.isArray(mix.sources) ? mix.sources.filter(isObject).map((s) => String(s.sensorId ?? '')).filter(Boolean) : [];
      return { id: String(c.channelId ?? ''), enabled: c.enabled !== false, sources, tempC: typeof em.tempC === 'number' ? em.tempC : null, pwmPct: typeof em.pwmPct === 'number' ? em.pwmPct : 100 };
    }),
    // A logical source is judged by its hottest leaf: an average must not hide one sensor past the limit.
    sourceValue: (id) => {
      const v = isLogicalId(id) ? leafMaxOf(app.views.logicalPlan, id, values) : values[id];
      return typeof v === 'number' && Number.isFinite(v) ? v : null;
    },
    sensorName: (id) => app.views.sensor(id)?.name ?? id,
    link: e.link, master: e.master, owned: e.ownedChannels, gated: e.gatedChannels,
  });
  const drives = e.link === 'connected' && e.master !== 'released';
  const sentinel = sentinelBanners(e.sentinel as SentinelSummary, app.sentinelOps.sentinelRuntime as SentinelRuntime | null, {
    header: (id) => app.channel(id)?.name ?? id, sensor: (id) => app.views.sensor(id)?.name ?? id,
  }, drives);
  const crash = app.crashRecovery;
  const engineCfg = isObject(cfg.engine) ? cfg.engine : {};
  return {
    sentinel, thermal, link: e.link, reasonText: e.reason ? failsafeReasonText(e.reason) : null,
    engineStart: e.reason === ENGINE_MISSING_REASON ? 'missing' : e.reason === ENGINE_FAILED_REASON ? 'failed' : null, service: e.service, serviceAvailable: app.serviceAvailable, elevated: e.elevated,
    pawnio: e.pawnio, controllableCount: e.controllableCount, fights: e.fights.map((f) => ({ control: f.control, suspects: f.suspects })),
    crash: crash && Array.isArray(crash.orphaned) ? { atMs: Number(crash.atMs ?? 0), orphaned: crash.orphaned.map(String) } : null,
    enabledChannels: channels.filter((c) => c.enabled !== false).map((c) => String(c.channelId ?? '')), released: engineCfg.released === true,
    schemaVersion: typeof cfg.schemaVersion === 'number' ? cfg.schemaVersion : 1, gated: e.gatedChannels,
    smartState: e.smart.state, smartFaultReason: e.smart.fault?.reason ?? null, workspace: app.workspace,
    channelName: (id) => app.channel(id)?.name ?? id,
  };
}

const FIX_ICON: Record<BannerFix, string> = {
  show: 'focus', sentinel: 'shield', boost: 'boost', engine: 'gear', details: 'gear', rescan: 'radar', installDriver: 'download', installService: 'shield', smartReset: 'refresh', smartOpen: 'wand',
};

function fixText(fix: BannerFix, busy: boolean): string {
  switch (fix) {
    case 'sentinel': return textOf('sn.b.open');
    case 'boost': return textOf('sn.b.boost');
    case 'installDriver': return textOf(busy ? 'driver.installing' : 'driver.install');
    default: return textOf(`ov.fix.${fix}`);
  }
}

const FIX_TITLE: Partial<Record<BannerFix, string>> = { show: 'ov.fix.showT', sentinel: 'ov.fix.sentinelT', boost: 'ov.fix.boostT' };

export class HealthBanner {
  readonly el: HTMLElement;
  private items: BannerEntry[] = [];
  private dismissed: string | null = null;
  private tooNewHidden = false;
  private installing = false;
  private sig = '';
  private fixButtons: { fix: BannerFix; el: HTMLButtonElement }[] = [];

  constructor(private readonly app: AppHost) {
    this.el = createEl('div', { id: 'hbanner', class: 'hbanner banner warn hidden', role: 'alert' });
  }

  sync(): void {
    // While the page cannot reach the program it knows nothing current of the engine or the
    // machine: the connection's own notice says what is, and the banner says nothing.
    const link = this.app.hostLink;
    const away = link !== 'open' && link !== 'connecting';
    const items = away ? [] : bannerItems(bannerFacts(this.app)).filter((i) => !(this.tooNewHidden && i.kind === 'smartTooNew'));
    const sig = bannerSignature(items);
    if (this.dismissed !== null && this.dismissed !== sig) this.dismissed = null;
    this.items = items;
    const first = items[0];
    const hide = !first || (first.dismissible && this.dismissed === sig);
    setClass(this.el, 'hidden', hide);
    if (hide || !first) return;
    const head = [first.kind, first.id, first.tone, first.fix, first.fix2, first.dismissible, items.length > 1 ? items.length : 0, first.title, first.sub].join('|');
    if (head !== this.sig) {
      this.sig = head;
      this.build(first, items.length);
    }
    for (const b of this.fixButtons) {
      setDisabled(b.el, this.installing || (b.fix === 'rescan' && this.app.program.scanning));
      setText(b.el.querySelector('.bl') ?? b.el, fixText(b.fix, this.installing));
    }
  }

  private build(item: BannerEntry, count: number): void {
    setAttr(this.el, 'class', `hbanner banner warn${item.tone === 'warn' ? '' : ` ${item.tone}`}`);
    setAttr(this.el, 'data-kind', item.kind);
    setAttr(this.el, 'data-id', item.id);
    const title = createEl('div', { class: 'hb-t', title: item.title }, item.title);
    // What to do about an engine program that will not start is read whole, not cut to one line.
    const sub = createEl('div', { class: item.id === 'notStarted' ? 'hb-d whole' : 'hb-d', title: item.sub }, item.sub);
    this.fixButtons = [];
    const fixButton = (fix: BannerFix, primary: boolean) => {
      const titleKey = FIX_TITLE[fix];
      const b = (primary ? primaryButton : makeButton)({ label: fixText(fix, this.installing), icon: FIX_ICON[fix], onClick: () => void this.run(fix, item, b) });
      if (primary && item.tone !== 'acc') b.classList.add(item.tone === 'warn' ? 'warn' : 'danger');
      if (titleKey) setAttr(b, 'title', textOf(titleKey));
      setAttr(b, 'data-fix', fix);
      this.fixButtons.push({ fix, el: b });
      return b;
    };
    const parts: (Node | null)[] = [
      iconSvg(item.icon, 's16'),
      createEl('div', { class: 'grow' }, title, sub),
      item.fix ? fixButton(item.fix, true) : null,
      item.fix2 ? fixButton(item.fix2, false) : null,
      count > 1 ? makeButton({ label: fillTemplate(textOf('ov.b.seeAll'), { n: count }), onClick: () => this.seeAll() }) : null,
      item.dismissible ? createEl('button', { type: 'button', class: 'icon-btn sm hb-x', title: textOf('ov.b.hide'), 'aria-label': textOf('ov.b.hide'), onClick: () => this.close(item) }, iconSvg('x')) : null,
    ];
    this.el.replaceChildren(...parts.filter((x): x is Node => x !== null));
  }

  private close(item: BannerEntry): void {
    if (item.kind === 'smartTooNew') this.tooNewHidden = true;
    else this.dismissed = bannerSignature(this.items);
    this.sync();
  }

  private seeAll(): void {
    if (this.app.workspace !== 'control') this.app.place.setWorkspace('control');
    this.app.hooks.showProblems?.();
  }

  private async run(fix: BannerFix, item: BannerEntry, button: HTMLButtonElement): Promise<void> {
    const app = this.app;
    switch (fix) {
      case 'show': app.select('channel', item.id, { origin: 'system' }); return;
      case 'sentinel':
        app.place.setWorkspace('control');
        app.clearSelection('system');
        app.revealCard('ctl-sentinel');
        return;
      case 'boost': await app.fan.setEmergency(true, button); return;
      case 'engine': case 'details': app.openOptions('engine'); return;
      case 'rescan': await app.program.rescan(); return;
      case 'smartReset':
        await app.smart.resetSmart().then(() => app.toast(textOf('sm.t.reset'), 'ok'),
          (err: unknown) => app.toast(fillTemplate(textOf('sm.t.failed'), { e: errorMessage(err) }), 'warn'));
        return;
      case 'smartOpen':
        app.place.setWorkspace('smart');
        app.clearSelection('system');
        return;
      case 'installDriver': case 'installService':
        this.installing = true;
        this.sync();
        try {
          await (fix === 'installDriver' ? app.program.installDriver() : app.program.installService());
        } finally {
          this.installing = false;
          this.sync();
        }
    }
  }

  state(): { visible: boolean; kind: string | null; id: string | null; title: string; fix: string | null; count: number; dismissed: boolean } {
    const first = this.items[0];
    return {
      visible: shown(this.el), kind: first?.kind ?? null, id: first?.id ?? null, title: first?.title ?? '', fix: first?.fix ?? null,
      count: this.items.length, dismissed: this.dismissed !== null,
    };
  }
}

/** The name a calibration chip shows: "{n} fans at once" for a parallel batch, the header and its place in a chained one. */
export function calibChipName(cal: CalibratingView, nameOf: (id: string) => string): string {
  const b = cal.batch;
  if (b && b.mode === 'parallel' && b.controls.length > 1) return fillTemplate(textOf('app.calb.chip'), { n: b.controls.length });
  const name = nameOf(cal.control);
  return b && b.total > 1 ? `${name} (${Math.min(b.done + 1, b.total)}/${b.total})` : name;
}

/**
 * The identify and calibration chips beside the banner: what runs on which header, the time or step
 * left, and a button that ends it. The identified header is handed to the scene, which pulses it.
 */
export class ModeChips {
  readonly identify = createEl('div', { id: 'identify-chip', class: 'mchip glass hidden', role: 'status' });
  readonly calib = createEl('div', { id: 'calib-chip', class: 'mchip glass hidden', role: 'status' });
  private readonly idName = createEl('span', { class: 'mc-p' });
  private readonly idLeft = createEl('span', { class: 'mc-t' });
  private readonly calName = createEl('span', { class: 'mc-p' });
  private readonly calStep = createEl('span', { class: 'mc-t' });
  private idStop: HTMLButtonElement | null = null;
  private calCancel: HTMLButtonElement | null = null;
  private busy = false;
  private pulsed: string | null = null;

  constructor(private readonly app: AppHost, private readonly scene: { setIdentify(id: string | null): void } | null = null) {
    this.build();
  }

  build(): void {
    const app = this.app;
    this.idStop = makeButton({ label: textOf('ov.id.stop'), icon: 'stop', size: 'xs', title: textOf('ov.id.stopT'), act: 'id-stop', onClick: () => void this.run(() => app.fan.stopIdentify()) });
    this.calCancel = makeButton({ label: textOf('ov.cal.cancel'), size: 'xs', title: textOf('ov.cal.cancelT'), act: 'cal-chip-cancel', onClick: () => void this.run(() => app.fan.cancelCalibration()) });
    this.identify.replaceChildren(createEl('span', { class: 'mc-dot' }), createEl('b', { class: 'mc-l' }, textOf('ov.id.word')), this.idName, this.idLeft,
      createEl('span', { class: 'mc-sep' }), this.idStop);
    this.calib.replaceChildren(createEl('span', { class: 'mc-dot' }), createEl('b', { class: 'mc-l' }, textOf('ov.cal.word')), this.calName, this.calStep,
      createEl('span', { class: 'mc-sep' }), this.calCancel);
    this.sync();
  }

  /** Runs a chip's button once at a time; the chips follow before and after. */
  private async run(action: () => unknown): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.sync();
    try {
      await action();
    } finally {
      this.busy = false;
      this.sync();
    }
  }

  sync(): void {
    const app = this.app;
    const nameOf = (id: string): string => app.channel(id)?.name ?? id;
    const id = app.fan.identifying();
    setClass(this.identify, 'hidden', !id);
    if (id) {
      const name = nameOf(id.control);
      setText(this.idName, `· ${name}`);
      setAttr(this.idName, 'title', name);
      setText(this.idLeft, fillTemplate(textOf('ov.id.left'), { n: Math.ceil(id.leftS) }));
      if (this.idStop) setDisabled(this.idStop, this.busy);
    }
    const pulse = id?.control ?? null;
    if (pulse !== this.pulsed) {
      this.pulsed = pulse;
      this.scene?.setIdentify(pulse);
    }
    const cal = app.fan.calibrating();
    setClass(this.calib, 'hidden', !cal);
    if (cal) {
      const name = calibChipName(cal, nameOf);
      setText(this.calName, `· ${name}`);
      setAttr(this.calName, 'title', name);
      setText(this.calStep, fillTemplate(textOf('ov.cal.step'), { n: cal.step, m: cal.steps }));
      if (this.calCancel) setDisabled(this.calCancel, this.busy);
    }
  }

  state(): { identify: boolean; calib: boolean; identifyText: string; calibText: string } {
    const text = (el: HTMLElement): string => (shown(el) ? [...el.children].filter((c) => c.tagName !== 'BUTTON').map((c) => c.textContent ?? '').filter(Boolean).join(' ') : '');
    return { identify: shown(this.identify), calib: shown(this.calib), identifyText: text(this.identify), calibText: text(this.calib) };
  }
}

export type EmptyKind = 'hw' | 'rig' | 'curve' | null;

export class StageNotes {
  readonly empty = createEl('div', { id: 'empty-note', class: 'off-note glass hidden' });
  readonly off = createEl('div', { id: 'off-note', class: 'off-note glass hidden' });
  private kind: EmptyKind | 'none' = 'none';
  private resuming = false;
  /** Runs a registered, enabled command by id; answers whether it ran. */
  runCommand: ((id: string) => boolean) | null = null;

  constructor(private readonly app: AppHost, private readonly hasScene: boolean) {
    this.buildOff();
  }

  build(): void {
    this.kind = 'none';
    this.buildOff();
    this.sync();
  }

  private emptyKind(): EmptyKind {
    const app = this.app;
    const e = app.engine;
    if (e.link === 'connected' && e.controllableCount === 0 && app.channels.length === 0) return 'hw';
    if (app.stageView === '3d' && activeZones(app.rig).length === 0) return 'rig';
    if (app.stageView === 'graph' && app.workspace === 'control' && e.master !== 'released' && e.ownedChannels.length === 0 && e.controllableCount > 0) return 'curve';
    return null;
  }

  sync(): void {
    const kind = this.emptyKind();
    if (kind !== this.kind) {
      this.kind = kind;
      this.buildEmpty(kind);
    }
    setClass(this.empty, 'hidden', kind === null);
    if (kind === 'curve') {
      const sel = this.app.selection;
      const take = this.empty.querySelector<HTMLElement>('[data-act=take]');
      if (take) setHidden(take, !(sel?.kind === 'channel' && this.app.channel(sel.id) && !this.app.channel(sel.id)?.owned));
    }
    const e = this.app.engine;
    setClass(this.off, 'hidden', kind !== null || e.master !== 'released' || e.link === 'degraded');
  }

  private note(el: HTMLElement, icon: string, title: string, text: string, ...actions: (HTMLElement | null)[]): void {
    el.replaceChildren(createEl('div', { class: 'tile' }, iconSvg(icon)), createEl('div', { class: 'on-t' }, title), createEl('div', { class: 'on-d' }, text), createEl('div', { class: 'on-a' }, ...actions));
  }

  private buildEmpty(kind: EmptyKind): void {
    const app = this.app;
    if (kind === 'hw') {
      this.note(this.empty, 'fan', textOf('ov.note.hwT'), textOf('ov.note.hwD'),
        makeButton({ label: textOf('ov.fix.rescan'), icon: 'radar', onClick: () => void app.program.rescan() }),
        createEl('button', { type: 'button', class: 'link-btn', onClick: () => app.openOptions('engine') }, textOf('ov.fix.engine')));
    } else if (kind === 'rig') {
      this.note(this.empty, 'case', textOf('ov.note.rigT'), textOf('ov.note.rigD'),
        primaryButton({ label: textOf('ov.note.zone'), icon: 'plus', act: 'add-zone', onClick: () => { if (!this.runCommand?.('rig.addZone')) app.select('case', 'case', { origin: 'system' }); } }));
    } else if (kind === 'curve') {
      this.note(this.empty, 'curve', textOf('ov.note.curveT'), textOf('ov.note.curveD'),
        primaryButton({ label: textOf('ov.note.take'), act: 'take', onClick: () => { const s = app.selection; if (s?.kind === 'channel') app.fan.takeControl(s.id); } }));
    } else this.empty.replaceChildren();
    setAttr(this.empty, 'data-kind', kind ?? '');
  }

  private buildOff(): void {
    const resume = primaryButton({ label: textOf('ov.note.resume'), icon: 'power', onClick: async () => {
      if (this.resuming) return;
      this.resuming = true;
      setDisabled(resume, true);
      try {
        await this.app.fan.setMaster('auto', resume);
      } finally {
        this.resuming = false;
        setDisabled(resume, false);
      }
    } });
    this.note(this.off, 'power', textOf('ov.note.offT'), textOf('ov.note.offD'), resume);
    void this.hasScene;
  }

  state(): { empty: EmptyKind; off: boolean } {
    return { empty: shown(this.empty) ? this.kind as EmptyKind : null, off: shown(this.off) };
  }
}

