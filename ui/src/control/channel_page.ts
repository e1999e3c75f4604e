// A header's inspector page: its head (kind, name, live chips, identify and more actions), the
// notices that say why it is not under control or what threatens it, and the column of cards.
// The signature decides when the page rebuilds; between rebuilds it only refreshes.

import type { JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, LentCards } from '../app/contributions';
import type { HeaderView } from '../core/host_views';
import { healthText, modeText, waitForEngine } from '../core/health';
import type { Disposables } from '../core/lifecycle';
import { iconButton, makeButton, primaryButton } from '../kit/controls';
import { iconSvg } from '../kit/icons';
import { createEl, setText } from '../kit/dom';
import { deviceColorVar, fillTemplate, textOf, type Lang } from '../kit/i18n';
import { refreshLive } from '../kit/live';
import { easeReading } from '../kit/easing';
import { readingEl, statusLook, type HealthKey } from '../kit/status';
import { askConfirmAt, openMenu, showToast, type MenuItem } from '../kit/surfaces';
import { calibrationMark, type CalibratingState } from './model/calibration_model';
import { calibrationCard, calibrationSig } from './calibration_card';
import { curveCard, emergencyCard, feedForwardCard, gustCard, manualCard, outputCard, sourceCard, velairCard } from './channel_cards';
import {
  channelCardContext, channelConfigVersion, editChannelLoud, editedProfile, overrideInForce, setEditedProfile, type CardContext,
} from './channel_edit';
import { convertToPump, createChannel, looksLikePump, resetChannel } from './model/channel_model';
import { curveMode } from './model/curve_model';
import { openCopyCurveMenu, openPresetMenu, savePresetFromChannel } from './preset_menus';
import { headerSentinelCard, headerSentinelNotices, headerSentinelSignature, type HeaderSentinelContext } from './sentinel_cards';

const dotOf = (h: string): string => statusLook[h as HealthKey]?.dot ?? 'idle';
const nextTurn = (fn: () => void): void => { setTimeout(fn, 0); };

/** The hardware's name, only its last word for a motherboard chip whose name has a space. */
export function shortHardwareName(app: AppHost, hwId: string): string {
  const hw = app.hardwareIndex().hardwareById.get(hwId);
  if (!hw) return hwId;
  return /superio|motherboard|mainboard/i.test(hw.kind) && hw.name.includes(' ') ? hw.name.split(' ').pop() as string : hw.name;
}

export function notice(tone: string, icon: string | null, bold: string | null, text: string, actions: Element[] = []): HTMLElement {
  return createEl('div', { class: `notice ${tone}`, role: tone === 'crit' || tone === 'bad' ? 'alert' : undefined, 'data-icon': icon ?? undefined },
    createEl('div', { class: 'notice-t' }, bold ? createEl('b', null, bold, ' ') : null, text),
    actions.length ? createEl('div', { class: 'notice-a' }, ...actions) : null);
}

export function pumpMismatch(app: AppHost, ctx: CardContext, view: HeaderView): 'rig' | 'name' | null {
  if (!ctx.cfg || !view.owned || ctx.cfg.kind === 'pump') return null;
  if (view.isPumpHeader) return 'rig';
  return looksLikePump(view.id, view.name, app.rig as unknown as JsonObject) ? 'name' : null;
}

export function treatAsPump(ctx: CardContext): void {
  editChannelLoud(ctx.app, ctx.id, convertToPump, 'continue');
  showToast(textOf('ct.ch.pumpDone'), { tone: 'ok' });
}

export function channelNotices(app: AppHost, ctx: CardContext, view: HeaderView): Element[] {
  const out: Element[] = [];
  const eng = app.engine;
  if (view.health === 'lost') out.push(notice('bad', null, null, textOf('ct.ch.lost')));
  else if (!view.owned || !ctx.cfg) {
    out.push(notice('acc', 'bios', null, textOf('ct.ch.notOwned'),
      [primaryButton({ label: textOf('ct.ch.take'), act: 'take', onClick: () => app.fan.takeControl(view.id) })]));
  }
  if (eng.link === 'degraded') out.push(notice('crit', 'shield', null, textOf('ct.ch.failsafe')));
  else if (eng.link === 'offline') out.push(notice('crit', null, null, textOf('ct.ch.offline')));
  if (view.owned && ctx.cfg) {
    if (eng.gatedChannels.includes(view.id)) out.push(notice('warn', null, null, textOf('ct.ch.gated')));
    const fight = eng.fights.find((f) => f.control === view.id);
    if (fight) {
      out.push(notice('warn', null, null, fight.suspects.length
        ? textOf('ct.ch.fight').replace('{apps}', fight.suspects.join(', ')) : textOf('ct.ch.fightUnknown')));
    }
    if (eng.master === 'released') out.push(notice('info', 'bios', null, textOf('ct.ch.released')));
    const inForce = overrideInForce(app, view.id);
    if (inForce) {
      const p = inForce.profile;
      const editing = editedProfile(app, view.id) === p;
      out.push(notice(editing ? 'acc' : 'info', 'profile', null, fillTemplate(textOf(editing ? 'ct.ch.profileEditing' : 'ct.ch.profileRuns'), { p }), [
        makeButton({
          label: editing ? textOf('ct.ch.editBase') : fillTemplate(textOf('ct.ch.editProfile'), { p }), size: 'xs', act: 'edit-target',
          onClick: () => setEditedProfile(app, view.id, editing ? '' : p),
        }),
      ]));
    }
    const mismatch = pumpMismatch(app, ctx, view);
    if (mismatch) {
      out.push(notice('warn', 'pump', null, textOf(mismatch === 'rig' ? 'ct.ch.pumpWarn' : 'ct.ch.pumpWarnName'),
        [makeButton({ label: textOf('ct.ch.treatPump'), size: 'xs', onClick: () => treatAsPump(ctx) })]));
    }
  }
  return out;
}

export function identifyAction(app: AppHost, ctx: CardContext): HTMLElement {
  const id = ctx.id;
  const wrap = createEl('span', { class: 'ident-act' });
  let sig = '';
  const build = () => {
    const ident = app.fan.identifying();
    const mine = ident?.control === id;
    const next = mine ? 'mine' : `${app.fan.calibrating() !== null}|${ctx.view?.health === 'lost'}|${app.engine.link}`;
    if (next === sig) {
      if (mine) setText(wrap.querySelector('.lbl') ?? wrap, textOf('ct.ch.identifyLeft').replace('{n}', String(ident?.leftS ?? 0)));
      return;
    }
    sig = next;
    if (mine) {
      const b = makeButton({ label: textOf('ct.ch.identifyLeft').replace('{n}', String(ident?.leftS ?? 0)), icon: 'stop', size: 'xs', act: 'identify', onClick: () => app.fan.stopIdentify() });
      b.classList.add('warn');
      wrap.replaceChildren(b);
      return;
    }
    const busy = app.fan.calibrating() !== null;
    const lost = ctx.view?.health === 'lost';
    const b = iconButton({ icon: 'target', label: textOf('ct.ch.identify'), size: 'sm', act: 'identify', onClick: (ev) => { void app.fan.identify(id, ev.currentTarget as Element); } });
    waitForEngine(b, app.engine, textOf('ct.ch.identify'), busy ? textOf('fan.identifyBusyCal') : lost ? textOf('ct.ch.lost') : null);
    wrap.replaceChildren(b);
  };
  build();
  ctx.live(wrap, build);
  return wrap;
}

export function channelMoreMenu(app: AppHost, ctx: CardContext, view: HeaderView): HTMLButtonElement {
  const owned = view.owned && ctx.cfg !== null;
  const lost = view.health === 'lost';
  return iconButton({
    icon: 'more', label: textOf('ct.ch.more'), size: 'sm', act: 'more',
    onClick: (ev) => {
      const anchor = ev.currentTarget as Element;
      const items: MenuItem[] = [];
      if (owned) {
        items.push({
          label: textOf('ct.ch.release'), icon: 'bios', run: () => {
            void askConfirmAt(anchor, {
              title: textOf('ct.ch.releaseT'), text: textOf('ct.ch.releaseD'), confirmLabel: textOf('ct.ch.release'), danger: true,
            }).then((ok) => { if (ok) app.fan.releaseChannel(view.id); });
          },
        });
      } else if (!lost) items.push({ label: textOf('ct.ch.take'), icon: 'power', run: () => app.fan.takeControl(view.id) });
      items.push({
        label: textOf('ct.ch.calibrate'), icon: 'radar', disabled: app.fan.calibrating() !== null || app.fan.identifying() !== null || lost,
        run: () => { void app.fan.calibrate(view.id, anchor); },
      });
      if (owned) {
        items.push('sep',
          { label: textOf('ct.ch.applyPreset'), icon: 'curve', run: () => nextTurn(() => openPresetMenu(anchor, app, view.id)) },
          { label: textOf('ct.ch.copyTo'), icon: 'copy', run: () => openCopyCurveMenu(anchor, app, view.id) },
          { label: textOf('ct.ch.savePreset'), icon: 'plus', run: () => { void savePresetFromChannel(app, view.id, anchor); } });
        if (pumpMismatch(app, ctx, view)) items.push({ label: textOf('ct.ch.treatPump'), icon: 'pump', run: () => treatAsPump(ctx) });
        items.push('sep', {
          label: textOf('ct.ch.reset'), icon: 'refresh', run: () => {
            editChannelLoud(app, view.id, resetChannel);
            showToast(() => textOf('ct.ch.resetDone'), { tone: 'ok', action: { label: () => textOf('common.undo'), run: () => app.undo() } });
          },
        });
      }
      openMenu(anchor, items, true);
    },
  });
}

/** The page head's live duty, speed and temperature chips of one header. */
interface LiveChips { id: string; lang: Lang; pct: HTMLElement; rpm: HTMLElement; t: HTMLElement }
let liveChips: LiveChips | null = null;

/**
 * The head's eased readings: one set of chips for the header shown, kept across the page records
 * computed for it, so the numbers glide from where they are instead of starting over at each
 * change, as the outliner row's do.
 */
function headerLiveChips(app: AppHost, id: string): LiveChips {
  const chip = (kind: 'pct' | 'rpm' | 't') => createEl('span', { class: 'chip quiet num', 'data-live': kind }, readingEl(null, kind, { lang: app.lang }));
  if (liveChips?.id !== id || liveChips.lang !== app.lang) liveChips = { id, lang: app.lang, pct: chip('pct'), rpm: chip('rpm'), t: chip('t') };
  return liveChips;
}

function easedChip(app: AppHost, el: HTMLElement, key: string, value: number | null, digits: number, kind: 'pct' | 'rpm' | 't'): HTMLElement {
  const rd = el.firstElementChild;
  if (rd) easeReading(rd, key, value, digits, app.lang, kind);
  return el;
}

/** The page head's calibration chip: running, calibrated or not yet, each with its mark's icon. */
export function calibrationChip(view: HeaderView, cal: CalibratingState | null): HTMLElement | null {
  const mark = calibrationMark(view, cal);
  if (mark.kind === 'na') return null;
  const icon = iconSvg(mark.kind === 'ok' ? 'check' : 'radar');
  if (mark.kind === 'running') return createEl('span', { class: 'chip acc' }, icon, textOf('ol.cal.run').replace('{n}', String(mark.pct)));
  if (mark.kind === 'ok') return createEl('span', { class: 'chip quiet', title: textOf('ol.cal.okTitle') }, icon, textOf('ol.cal.ok'));
  return createEl('span', { class: 'chip warn', title: textOf('ol.cal.noneTitle') }, icon, textOf('ol.cal.none'));
}

function pageSig(app: AppHost, ctx: CardContext, view: HeaderView): string {
  const eng = app.engine;
  const owned = ctx.cfg !== null && view.owned;
  return [
    app.lang, owned, view.health === 'lost', view.kind, view.isPumpHeader, pumpMismatch(app, ctx, view) ?? '',
    channelConfigVersion(app, view.id), ctx.cfg ? curveMode(ctx.cfg.curve) : '-', calibrationSig(ctx), eng.link, eng.master,
    eng.gatedChannels.includes(view.id), eng.fights.some((f) => f.control === view.id), app.fan.calibrating() !== null, app.fan.identifying() !== null,
    headerSentinelSignature(app, view.id), eng.smart.mode, overrideInForce(app, view.id)?.profile ?? '', editedProfile(app, view.id),
  ].join('|');
}

export function channelPage(id: string, app: AppHost, d: Disposables, lent: LentCards = {}): InspectorPage {
  const key = `channel:${id}`;
  const view = app.channel(id);
  if (!view) {
    return {
      key, sig: 'missing', kicker: textOf('ct.ch.kicker').replace('{a}', '—'), title: id, tile: { icon: 'fan', tone: 'quiet' },
      notices: [notice('bad', null, null, textOf('ct.ch.lost'))], cards: [],
    };
  }
  const ctx = channelCardContext(app, id, key);
  const pumpLike = view.kind === 'pump' || looksLikePump(id, view.name, app.rig as unknown as JsonObject);
  const fallback = ctx.cfg ?? createChannel(id, view.name, { pump: pumpLike, calibrations: app.config.calibrations });
  let nameStarted = false;
  let renameTimer: ReturnType<typeof setTimeout> | null = null;
  d.add(() => { if (renameTimer) clearTimeout(renameTimer); });
  const sentinel: HeaderSentinelContext = { id, editable: ctx.editable, reason: ctx.reason, pump: ctx.pump, register: (fn) => ctx.live(sentinelAnchor, fn) };
  const sentinelAnchor = createEl('span', { hidden: true });
  const cards: InspectorCard[] = [
    curveCard(ctx, fallback, d), sourceCard(ctx), velairCard(ctx, d), gustCard(ctx), outputCard(ctx), emergencyCard(ctx),
    headerSentinelCard(app, sentinel), feedForwardCard(ctx), calibrationCard(ctx, d), manualCard(ctx, d),
  ];
  const lentCard = lent.header?.(app, id, (fn) => ctx.live(sentinelAnchor, fn)) ?? null;
  if (lentCard) cards.splice(1, 0, lentCard);
  return {
    key, sig: pageSig(app, ctx, view),
    kicker: textOf(ctx.pump ? 'ct.ch.kickerPump' : 'ct.ch.kicker').replace('{a}', shortHardwareName(app, view.hwId)),
    title: {
      label: textOf('ct.ch.rename'), value: view.name,
      onInput: (text: string) => {
        if (ctx.cfg) {
          const g = nameStarted ? 'continue' : 'start';
          nameStarted = true;
          ctx.quiet((ch) => { ch.name = text; }, g);
          return;
        }
        if (renameTimer) clearTimeout(renameTimer);
        renameTimer = setTimeout(() => app.profileOps.rename('channel', id, text), 400);
      },
      onCommit: () => { nameStarted = false; },
    },
    tile: { icon: ctx.pump ? 'pump' : 'fan', color: deviceColorVar(id), dot: dotOf(view.health) },
    chips: () => {
      const v = app.channel(id);
      if (!v) return [];
      const live = headerLiveChips(app, id);
      const ident = app.fan.identifying();
      return [
        createEl('span', { class: 'chip quiet', title: healthText(v.health, v.reason) }, createEl('i', { class: `dot ${dotOf(v.health)}` }), modeText(v.mode, v.manualPct)),
        easedChip(app, live.pct, `insp:ch:${id}:pct`, v.dutyPct, 0, 'pct'),
        v.rpm !== null ? easedChip(app, live.rpm, `insp:ch:${id}:rpm`, v.rpm, 0, 'rpm') : null,
        v.tempC !== null ? easedChip(app, live.t, `insp:ch:${id}:t`, v.tempC, 1, 't') : null,
        ctx.pump ? createEl('span', { class: 'chip info' }, textOf('fan.pump')) : null,
        ident?.control === id ? createEl('span', { class: 'chip acc ident-left' }, textOf('ol.identifyLeft').replace('{n}', String(ident.leftS))) : null,
        calibrationChip(v, app.fan.calibrating()),
      ];
    },
    actions: [identifyAction(app, ctx), channelMoreMenu(app, ctx, view)],
    notices: [...channelNotices(app, ctx, view), ...headerSentinelNotices(app, sentinel), sentinelAnchor],
    cards,
    refresh: () => refreshLive(key),
  };
}

