// The menu in which the user picks the header that drives a zone side, one fan of a graphics card
// or a pump, with every header's live duty, speed and known fan current; and the edits that write
// the choice into the rig (each one undo step and one rig save).

import type { AppHost } from '../app/app_host';
import type { HeaderView } from '../core/host_views';
import { headerMaxCurrent } from '../rig/model/case_records';
import { bindHeader, setPumpHeader } from '../rig/model/rig_edit_model';
import { headerLoads, zoneById, type Side } from '../rig/model/rig_records';
import { formatDuty, formatRpm } from '../rig/model/rig_text_model';
import { numberText } from '../kit/format';
import { fillTemplate, textOf } from '../kit/i18n';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { rigText } from './cooling_kit';

export interface HeaderMenuOptions {
  current: string;
  for?: 'pump';
  sameAsPush?: boolean;
  sameAsAll?: boolean;
  onPick: (id: string) => void;
}

/** A menu entry with the live hint on the right and, when overloaded, a warning hint. */
export type HeaderMenuItem = MenuItem & { hint?: string; warn?: string; id?: string };

const PUMPISH = /pump|pompe|aio/i;
const PUMP_WORD = /pump|pompe/i;

export const isPumpLike = (v: Pick<HeaderView, 'kind' | 'isPumpHeader' | 'name' | 'lhmName'>): boolean =>
  v.kind === 'pump' || v.isPumpHeader || PUMPISH.test(`${v.name} ${v.lhmName}`);

/** Amps with two decimals; a rating with one, or two when it is not a multiple of 0.1. */
const ampsText = (app: AppHost, a: number): string => numberText(a, 2, app.lang);
const ratingText = (app: AppHost, a: number): string => numberText(a, Math.abs(a * 10 - Math.round(a * 10)) > 1e-9 ? 2 : 1, app.lang);

export function headerMenuItems(app: AppHost, o: HeaderMenuOptions): HeaderMenuItem[] {
  const pump = o.for === 'pump';
  const noneKey = o.sameAsPush ? 'in.hp.same' : o.sameAsAll ? 'in.head.sameAsAll' : pump ? 'in.hp.noPump' : 'in.unbound';
  const items: HeaderMenuItem[] = [{ label: textOf(noneKey), checked: o.current === '', id: '', run: () => o.onPick('') }];
  const views = app.channels;
  const groups = new Map<string, HeaderView[]>();
  for (const v of views) groups.set(v.hwId, [...(groups.get(v.hwId) ?? []), v]);
  const hwNames = new Map(app.views.hardware.map((h) => [h.id, h.name]));
  const loads = pump ? null : headerLoads(app.rig);
  const tx = rigText(app);
  for (const [hwId, list] of groups) {
    items.push('sep', { header: hwNames.get(hwId) ?? textOf('in.hp.other') });
    const ordered = pump ? [...list.filter(isPumpLike), ...list.filter((v) => !isPumpLike(v))] : list;
    for (const v of ordered) {
      let label = v.name;
      if (v.health === 'lost') label += ` (${textOf('rig.channelOffline')})`;
      else if (pump && !isPumpLike(v)) label += ` · ${textOf('in.hp.fanTag')}`;
      else if (!pump && isPumpLike(v) && !PUMP_WORD.test(v.name)) label += ` · ${textOf('in.hp.pumpTag')}`;
      const parts: string[] = [];
      if (typeof v.dutyPct === 'number') parts.push(formatDuty(tx, v.dutyPct));
      if (typeof v.rpm === 'number') parts.push(formatRpm(tx, v.rpm));
      let hint = parts.length ? parts.join(' · ') : '—';
      let warn: string | undefined;
      const load = loads?.get(v.id);
      if (load && load.amps > 0) {
        hint += ` · ${ampsText(app, load.amps)} A`;
        const max = headerMaxCurrent(app.rig, v.id);
        if (load.amps > max + 1e-9) warn = fillTemplate(textOf('in.hp.loadTitle'), { amps: ampsText(app, load.amps), max: ratingText(app, max) });
      }
      const id = v.id;
      items.push({ label, checked: id === o.current, id, hint, warn, run: () => o.onPick(id) });
    }
  }
  if (o.current !== '' && !views.some((v) => v.id === o.current)) {
    const id = o.current;
    items.push('sep', { label: `${id} (${textOf('rig.channelOffline')})`, checked: true, id, run: () => o.onPick(id) });
  }
  return items;
}

export function openHeaderMenu(anchor: Element, app: AppHost, o: HeaderMenuOptions): HTMLElement {
  const items = headerMenuItems(app, o);
  const menu = openMenu(anchor, items.map((it) => (typeof it === 'object' && 'label' in it ? { ...it, kbd: it.hint } : it)), true);
  menu.classList.add('hdr-menu');
  // The hints are live figures: small, muted, tabular; an overloaded header's is a warning.
  const buttons = [...menu.querySelectorAll<HTMLElement>('.menu-item')];
  const entries = items.filter((it) => typeof it === 'object' && 'label' in it) as Exclude<HeaderMenuItem, 'sep' | { header: string }>[];
  buttons.forEach((b, i) => {
    const it = entries[i] as HeaderMenuItem & { warn?: string; id?: string };
    b.setAttribute('data-header', it?.id ?? '');
    const k = b.querySelector('.kbd');
    k?.classList.add('hint-live');
    if (it?.warn) {
      k?.classList.add('warn');
      b.title = it.warn;
    }
  });
  (menu.querySelector<HTMLElement>('.menu-item[aria-checked="true"]') ?? null)?.focus();
  return menu;
}

export function bindZoneHeader(app: AppHost, zoneId: string, side: Side, slot: number | null, headerId: string): void {
  app.editRig((rig) => bindHeader(rig, zoneId, side, slot, headerId));
}

export function bindAllGpuFans(app: AppHost, zoneId: string, headerId: string): void {
  app.editRig((rig) => {
    bindHeader(rig, zoneId, 'push', null, headerId);
    const z = zoneById(rig, zoneId);
    if (z) for (const s of z.slots) s.channelId = '';
  });
}

export function bindPumpHeader(app: AppHost, pumpId: string, headerId: string): void {
  app.editRig((rig) => setPumpHeader(rig, pumpId, headerId));
}

export function openZoneHeaderMenu(anchor: Element, app: AppHost, zoneId: string, side: Side, slot: number | null = null): void {
  const zone = zoneById(app.rig, zoneId);
  if (!zone) return;
  const current = side === 'pull' ? zone.pullChannelId || ''
    : slot !== null ? zone.slots.find((s) => s.index === slot)?.channelId ?? '' : zone.defaultChannelId || '';
  openHeaderMenu(anchor, app, {
    current, sameAsPush: side === 'pull', sameAsAll: side === 'push' && slot !== null,
    onPick: (id) => bindZoneHeader(app, zoneId, side, slot, id),
  });
}

export function openGpuFansHeaderMenu(anchor: Element, app: AppHost, zoneId: string): void {
  const zone = zoneById(app.rig, zoneId);
  if (!zone) return;
  openHeaderMenu(anchor, app, { current: zone.defaultChannelId || '', onPick: (id) => bindAllGpuFans(app, zoneId, id) });
}

export function openPumpHeaderMenu(anchor: Element, app: AppHost, pumpId: string): void {
  const pump = app.rig.pumps.find((p) => p.id === pumpId);
  if (!pump) return;
  openHeaderMenu(anchor, app, { current: pump.channelId || '', for: 'pump', onPick: (id) => bindPumpHeader(app, pumpId, id) });
}
