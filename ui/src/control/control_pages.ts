// The control workspace's overview page: the engine, the Sentinel, every header with its mode, the
// profiles and the full-speed switch with the tightest emergency margin.

import type { AppHost } from '../app/app_host';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import type { HeaderView } from '../core/host_views';
import { engineHealthWord, engineLinkText, healthText, modeText } from '../core/health';
import { isObject } from '../base/json';
import { kvList, settingRow } from '../kit/cards';
import { makeButton, toggleSwitch } from '../kit/controls';
import { createEl, setAttr, setClass, setDisabled, setText } from '../kit/dom';
import { countText, deviceColorVar, fillTemplate, formatPct, formatSpeed, formatTemp, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { ShownRows } from '../kit/live';
import { labelChip, statusDot, statusLook, type HealthKey } from '../kit/status';
import { LiveParts } from '../sensors/sensor_kit';
import { profileList, profileListKey } from './profile_pages';
import { sentinelCard, sentinelSignature } from './sentinel_cards';

const SERVICE_WORDS = ['running', 'installed', 'none'];
export const serviceWord = (s: string): string => textOf(`ct.svc.${SERVICE_WORDS.includes(s) ? s : 'unknown'}`);
export const masterWord = (m: string): string => textOf(`ct.master.${m === 'released' || m === 'emergency' ? m : 'auto'}`);

/** Manual, BIOS (not owned, or on BIOS, released or fail-safe) and auto for every other header. */
export function headerModeCounts(headers: readonly Pick<HeaderView, 'owned' | 'mode'>[]): { auto: number; manual: number; bios: number } {
  const out = { auto: 0, manual: 0, bios: 0 };
  for (const h of headers) {
    if (h.mode === 'manual') out.manual++;
    else if (!h.owned || h.mode === 'bios' || h.mode === 'released' || h.mode === 'failsafe') out.bios++;
    else out.auto++;
  }
  return out;
}

/** The owned header with an enabled channel and a mix temperature closest to its emergency temperature. */
export function tightestMargin(headers: readonly HeaderView[], emergencyOf: (id: string) => number | null): { header: HeaderView; marginC: number } | null {
  let best: { header: HeaderView; marginC: number } | null = null;
  for (const h of headers) {
    const e = emergencyOf(h.id);
    if (!h.owned || h.tempC === null || e === null) continue;
    const m = e - h.tempC;
    if (!best || m < best.marginC) best = { header: h, marginC: m };
  }
  return best;
}

const emergencyOf = (app: AppHost) => (id: string): number | null => {
  const ch = app.channelConfig(id);
  const e = ch && isObject(ch.emergency) ? ch.emergency.tempC : null;
  return typeof e === 'number' && Number.isFinite(e) ? e : null;
};

/** The notices of the page, the first of the link's that applies and the empty one. */
export function controlNotices(app: AppHost): { tone: string; key: string; engineButton: boolean }[] {
  const e = app.engine;
  const out: { tone: string; key: string; engineButton: boolean }[] = [];
  if (e.link === 'degraded') out.push({ tone: 'crit', key: 'ct.ch.failsafe', engineButton: true });
  else if (e.link === 'offline') out.push({ tone: 'crit', key: 'ct.ch.offline', engineButton: true });
  else if (e.master === 'released') out.push({ tone: 'info', key: 'ct.ch.released', engineButton: false });
  if (app.channels.length === 0) out.push({ tone: 'info', key: 'ct.ws.none', engineButton: false });
  return out;
}

function headerListRow(app: AppHost, h: HeaderView, live: LiveParts, rows: ShownRows, read: (id: string) => HeaderView | null): HTMLElement {
  const dot = statusDot(statusLook[h.health as HealthKey]?.dot ?? 'idle', true);
  const name = createEl('span', { class: 'lbl' });
  const mode = createEl('span', { class: 'pv' });
  const value = createEl('span', { class: 'pv mono' });
  const row = createEl('div', { class: 'li-row', 'data-header': h.id },
    createEl('button', { type: 'button', class: 'li-main', onClick: () => app.select('channel', h.id) },
      createEl('span', { class: 'kt', style: `--c: ${deviceColorVar(h.id)}` }, iconSvg(h.kind === 'pump' ? 'pump' : 'fan', 's12'), dot),
      name, mode, value));
  const paint = () => {
    const v = read(h.id) ?? h;
    setAttr(dot, 'class', `dot ${statusLook[v.health as HealthKey]?.dot ?? 'idle'} cut`);
    setText(name, v.name);
    setText(mode, modeText(v.mode, v.manualPct));
    setText(value, [formatPct(v.dutyPct), formatSpeed(v.rpm)].join(' · '));
    setAttr(row, 'title', healthText(v.health, v.reason));
  };
  paint();
  live.add(rows.watch(row, paint));
  return row;
}

/** The profile list, built again in place when what it shows changes (the page itself stays). */
function liveProfileList(app: AppHost, live: LiveParts): HTMLElement {
  let key = profileListKey(app);
  let list = profileList(app);
  live.add(() => {
    const now = profileListKey(app);
    if (now === key) return;
    key = now;
    const next = profileList(app);
    list.replaceWith(next);
    list = next;
  });
  return list;
}

/**
 * The control workspace's page. Its structure (and so its signature) is the headers and their
 * kinds, the notices, the Sentinel's sections and the language: the engine's link, the owned
 * headers and the active profile are painted in place, so the engine's first answers after
 * start-up do not build the header list a second time.
 */
export function controlWorkspacePage(app: AppHost, _id: string, d: Disposables): InspectorPage {
  void _id;
  const e = app.engine;
  const headers = app.channels;
  const live = new LiveParts();
  // A machine's hundreds of headers: a refresh paints the rows in view, the others as they come into view.
  const rows = new ShownRows();
  d.add(() => rows.dispose());
  // One refresh pass builds every header's view once, however many rows read them.
  let pass: Map<string, HeaderView> | null = null;
  live.add(() => { pass = null; });
  const current = () => (pass ??= new Map(app.channels.map((h) => [h.id, h])));
  const read = (id: string) => current().get(id) ?? null;
  const ownedNow = () => {
    let n = 0;
    for (const h of current().values()) if (h.owned) n++;
    return n;
  };
  const activeWord = () => `${app.profileOps.activeProfile || textOf('ct.p.base')}${app.profileOps.profileAuto ? ` · ${textOf('ct.p.auto')}` : ''}`;
  const noticeList = controlNotices(app);
  const notices = noticeList.map((n) => createEl('div', { class: `notice ${n.tone}`, 'data-notice': n.key },
    iconSvg(n.tone === 'crit' ? 'warn' : 'info', 's16'), createEl('span', { class: 'grow' }, textOf(n.key)),
    n.engineButton ? makeButton({ label: textOf('ct.ws.engineSettings'), size: 'xs', onClick: () => app.openOptions('engine') }) : null));
  const engineCard = () => {
    const kv = kvList([[textOf('ct.ws.link'), ''], [textOf('ct.ws.loop'), ''], [textOf('ct.ws.owned'), ''], [textOf('ct.ws.service'), ''], [textOf('ct.ws.master'), '']]);
    const paint = () => {
      const cur = app.engine;
      setText(kv.dd[0] as HTMLElement, engineLinkText(cur));
      setText(kv.dd[1] as HTMLElement, cur.loopAgeMs === null ? '—' : fillTemplate(textOf('ct.ws.loopMs'), { n: Math.round(cur.loopAgeMs) }));
      setText(kv.dd[2] as HTMLElement, `${ownedNow()} / ${current().size}`);
      setText(kv.dd[3] as HTMLElement, serviceWord(cur.service));
      setText(kv.dd[4] as HTMLElement, masterWord(cur.master));
    };
    paint();
    live.add(paint);
    return createEl('div', null, kv.el, makeButton({ label: textOf('ct.ws.engineSettings'), icon: 'gear', size: 'xs', onClick: () => app.openOptions('engine') }));
  };
  const emergencyCard = () => {
    const sw = toggleSwitch({ checked: e.master === 'emergency', label: textOf('ct.ws.fullSpeed'), size: 'sm', onChange: (on) => { void app.fan.setEmergency(on, sw); } });
    const input = sw.querySelector('input') as HTMLInputElement;
    const row = settingRow(textOf('ct.ws.fullSpeed'), sw, { desc: countText(textOf('ct.ws.fullSpeedD'), ownedNow()) });
    const desc = row.querySelector<HTMLElement>('.txt .d');
    const kv = kvList([[textOf('ct.ws.hottest'), ''], [textOf('ct.ws.margin'), '']]);
    const paint = () => {
      const cur = app.engine;
      const nOwned = ownedNow();
      input.checked = cur.master === 'emergency';
      setDisabled(input, cur.link !== 'connected' || nOwned === 0 || cur.master === 'released');
      const tip = cur.master === 'released' ? textOf('sh.ctl.boostReleased') : nOwned === 0 ? textOf('sh.ctl.boostNone') : null;
      setAttr(row, 'title', tip);
      setClass(row, 'dis', input.disabled);
      if (desc) setText(desc, countText(textOf('ct.ws.fullSpeedD'), nOwned));
      const t = tightestMargin([...current().values()], emergencyOf(app));
      const [hot, margin] = kv.dd as [HTMLElement, HTMLElement];
      setText(hot, t ? `${t.header.name} · ${formatTemp(t.header.tempC, 1)}` : '—');
      setText(margin, t ? formatTemp(t.marginC, 1) : '—');
      setClass(margin, 'b', !!t && t.marginC < 5);
      setClass(margin, 'w', !!t && t.marginC >= 5 && t.marginC < 15);
    };
    paint();
    live.add(paint);
    return createEl('div', null, row, kv.el);
  };
  return {
    key: 'ws:control',
    sig: [app.lang, noticeList.map((n) => n.key).join(','), headers.map((h) => `${h.id}:${h.kind}`).join(','), sentinelSignature(app)].join('|'),
    tile: { icon: 'curve', tone: 'info' }, kicker: textOf('ct.ws.kicker'), title: textOf('ct.ws.title'),
    chips: () => [
      labelChip(engineLinkText(app.engine), statusLook[engineHealthWord(app.engine).health as HealthKey]?.chip ?? 'quiet', engineHealthWord(app.engine).dot),
      labelChip(countText(textOf('ct.ws.headersN'), app.channels.length), 'quiet'),
      labelChip(activeWord(), 'acc'),
    ],
    notices,
    refresh: () => live.run(),
    cards: [
      {
        id: 'ctl-eng', title: textOf('ct.ws.eng'),
        summary: () => {
          const cur = app.engine;
          const word = engineLinkText(cur);
          return cur.link === 'connected' && cur.loopAgeMs !== null ? `${word} · ${fillTemplate(textOf('ct.ws.loopMs'), { n: Math.round(cur.loopAgeMs) })}` : word;
        },
        body: engineCard,
      },
      sentinelCard(app, live, d),
      {
        id: 'ctl-ch', title: textOf('ct.ws.ch'),
        summary: () => { const c = headerModeCounts(app.channels); return fillTemplate(textOf('ct.ws.chSum'), { a: c.auto, b: c.manual, c: c.bios }); },
        body: () => {
          pass = null;
          return headers.length === 0 ? createEl('p', { class: 'hint' }, textOf('ct.ws.none')) : createEl('div', null, ...headers.map((h) => headerListRow(app, h, live, rows, read)));
        },
      },
      {
        id: 'ctl-prof', title: textOf('ct.ws.prof'),
        summary: () => `${app.profileOps.activeProfile || textOf('ct.p.base')}${app.profileOps.profileAuto ? ` (${textOf('ct.p.auto')})` : ''}`,
        body: () => liveProfileList(app, live),
      },
      {
        id: 'ctl-emg', title: textOf('ct.ws.emg'),
        summary: () => (app.engine.master === 'emergency' ? textOf('ct.ws.fullSpeed') : textOf('ct.sum.off')),
        body: emergencyCard,
      },
    ],
  };
}
