// The control workspace's outliner tree: the headers by board, with their notes and fan packs,
// then the profiles; and its chips (how many headers run on their curves, by hand, or under the
// BIOS).

import { healthText, modeText, worstHealth, type HealthWord } from '../core/health';
import type { HardwareViewEntry, HeaderView } from '../core/host_views';
import type { AppHost } from '../app/app_host';
import {
  emptyBlock, grpHead, headerName, iconBtn, matches, noMatch, noteItem, PROBLEM, row, syncIdentify, treeHeaders, type OutlinerRowData, type OutlinerTree, type SummaryChip, type TreeContext,
} from '../app/outliner_rows';
import { isObject } from '../base/json';
import { createEl, setAttr, setClass, setText, type KeyedItem } from '../kit/dom';
import { easeReading } from '../kit/easing';
import { countText, deviceColorVar, labelText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { dotOf, readingEl } from '../kit/status';
import { controlActions, controlFixes } from './header_row_menus';
import { calibrationMark, calibrationMarkIcon, type CalibrationMark } from './model/calibration_model';

/** The board families in the order their headers are listed. */
const FAMILY_ORDER = ['board', 'gpu', 'cooler', 'cpu', 'storage', 'memory', 'other'];

const familyLabel = (family: string): string => textOf(`ol.fam.${FAMILY_ORDER.includes(family) ? family : 'other'}`);

/** A hardware id without its trailing "/<digits>": the address shown beside a board's name. */
export const hardwareAddress = (id: string): string => id.replace(/\/\d+$/, '');


const calTitle = (mark: CalibrationMark): string => {
  if (mark.kind === 'running') return textOf('ol.cal.run').replace('{n}', String(mark.pct));
  return textOf(mark.kind === 'ok' ? 'ol.cal.okTitle' : mark.kind === 'none' ? 'ol.cal.noneTitle' : 'ol.cal.na');
};

/** Paints a header's calibration mark from its view and the calibration under way. */
function syncCalMark(el: Element, mark: CalibrationMark): void {
  const calm = el.querySelector<HTMLElement>('.calm');
  if (!calm) return;
  setAttr(calm, 'class', `calm ${mark.kind}`);
  const icon = calibrationMarkIcon(mark);
  if (calm.getAttribute('data-icon') !== icon) {
    calm.setAttribute('data-icon', icon);
    calm.querySelector('.ic')?.replaceWith(iconSvg(icon, 's10'));
  }
  const title = calTitle(mark);
  setAttr(calm, 'title', title);
  setAttr(calm, 'aria-label', title);
  const pc = calm.querySelector('.pc');
  if (pc) setText(pc, mark.kind === 'running' ? `${mark.pct}\u202F%` : '');
}

/** The note under a header row, the first that applies, or null. */
function headerNote(app: AppHost, h: HeaderView): KeyedItem | null {
  const fk = `ch:${h.id}`;
  const data: OutlinerRowData = { sel: null, channelId: h.id };
  if (h.health === 'lost') {
    return noteItem(fk, h.reason ?? textOf('hl.reason.missing'), { fix: 'rescan', label: textOf('ol.fix.rescan') }, data, true);
  }
  if (!h.owned && h.mode === 'bios') return noteItem(fk, textOf('ol.note.bios'), { fix: 'take', label: textOf('ol.fix.take') }, data);
  if (h.health === 'degraded' && app.engine.link === 'connected' && h.reason) {
    const fightOf = () => app.engine.fights.find((f) => f.control === h.id && f.suspects.length > 0) ?? null;
    const fight = fightOf();
    let fix: { fix: string; label: string } | null;
    if (h.mode === 'manual') fix = { fix: 'auto', label: textOf('ol.fix.auto') };
    else if (fight) fix = { fix: 'details', label: textOf('ol.fix.details') };
    else if (app.engine.gatedChannels.includes(h.id) || h.calibrated) fix = null;
    else fix = { fix: 'calibrate', label: textOf('ol.fix.calibrate') };
    const text = () => {
      const now = app.channel(h.id);
      const f = fightOf();
      return f ? textOf('ol.note.fight').replace('{apps}', f.suspects.join(', ')) : now?.reason ?? h.reason ?? '';
    };
    return noteItem(fk, text, fix, data);
  }
  return null;
}

function headerRow(ctx: TreeContext, h: HeaderView): KeyedItem {
  const app = ctx.app;
  const id = h.id;
  const lost = h.health === 'lost';
  const pump = h.kind === 'pump' || h.isPumpHeader;
  const modeMark = h.mode === 'manual' ? textOf('fan.manual') : !h.owned && !lost ? modeText('bios') : '';
  const hasPacks = h.packs.length > 0;
  const foldKey = hasPacks ? `ch:${id}` : undefined;
  const open = hasPacks && !ctx.folded.has(`ch:${id}`);
  const tach = h.fanSensorId !== null;
  const view = () => app.channel(id) ?? h;
  const name = headerName(app, id) ?? h.name;
  return row({
    key: `channel:${id}`, kind: 'channel', id, level: 1, name, icon: pump ? 'pump' : 'fan', dot: dotOf(h.health), color: deviceColorVar(id),
    sel: { kind: 'channel', id }, foldKey, open, cls: 'ch',
    data: { channelId: id, rename: { kind: 'channel', id } },
    sigExtra: [h.lhmName, modeMark, h.manualPct ?? '', h.owned, h.kind, tach, h.packs.map((p) => `${p.zoneId}:${p.side}:${p.count}:${p.label}`).join(','),
      app.lang, textOf('ol.pumpTitle')].join('|'),
    marks: () => [
      modeMark ? createEl('span', { class: `mk mode${h.mode === 'manual' ? ' warn' : ''}`, title: h.mode === 'manual' ? modeText('manual', h.manualPct) : undefined }, modeMark) : null,
      h.kind === 'pump' ? createEl('span', { class: 'mk pumpm', role: 'img', title: textOf('ol.pumpTitle'), 'aria-label': textOf('fan.pump') }, iconSvg('pump', 's10')) : null,
      createEl('span', { class: 'calm', role: 'img' }, iconSvg('radar', 's10'), createEl('span', { class: 'pc' })),
    ].filter((x): x is HTMLElement => x !== null),
    val: () => {
      const wrap = createEl('span', { class: 'vv', title: textOf('ol.valTitle') }, readingEl(h.dutyPct, 'pct', { lang: app.lang }));
      if (tach) wrap.append(createEl('span', { class: 'sep' }, '·'), readingEl(h.rpm, 'rpm', { lang: app.lang }));
      return wrap;
    },
    actions: () => [
      createEl('span', { class: 'cd' }),
      iconBtn('identify', 'target', textOf('fan.identify')),
      iconBtn('channel-more', 'more', textOf('ol.act.more'), { 'aria-haspopup': 'menu' }),
    ],
    update: (el) => {
      const v = view();
      const dot = el.querySelector('.kt .dot');
      if (dot) setAttr(dot, 'class', `dot cut ${dotOf(v.health)}`);
      setClass(el, 'off', v.health === 'lost');
      setClass(el, 'stale', v.health === 'stale');
      const shown = v.lhmName && v.lhmName !== name ? `${name} (${v.lhmName})` : name;
      setAttr(el, 'title', `${shown}\n${healthText(v.health, v.reason)}`);
      const rds = el.querySelectorAll('.val .rd');
      if (rds[0]) easeReading(rds[0], `ol:ch:${id}:pct`, v.dutyPct, 0, app.lang, 'pct');
      if (rds[1]) easeReading(rds[1], `ol:ch:${id}:rpm`, v.rpm, 0, app.lang, 'rpm');
      const vv = el.querySelector('.val .vv');
      if (vv) setAttr(vv, 'title', labelText(textOf('ol.valTitle'), [...rds].map((r) => r.textContent ?? '').filter((t) => t.trim() !== '').join(' · ')));
      syncCalMark(el, calibrationMark(v, app.fan.calibrating()));
      const ident = app.fan.identifying();
      const cd = el.querySelector('.cd');
      if (cd) setText(cd, ident?.control === id ? textOf('ol.identifyLeft').replace('{n}', String(ident.leftS)) : '');
      syncIdentify(app, el, id);
    },
  });
}

/** The fan packs a header drives, as rows under it. */
function packRows(app: AppHost, h: HeaderView): KeyedItem[] {
  return h.packs.map((p) => {
    const zone = app.rig.zones.find((z) => z.id === p.zoneId);
    const pushPull = !!zone && isObject(zone.content) && isObject(zone.content.radiator) && zone.content.radiator.config === 'push-pull';
    const exhaust = zone?.slots[0]?.role === 'exhaust';
    const name = `${p.label} · ${p.count}× ${p.sizeMm}${pushPull ? ` · ${textOf(p.side === 'pull' ? 'ol.ring.pull' : 'ol.ring.push')}` : ''}`;
    const sel = pushPull ? { kind: 'pack', id: `${p.zoneId}:${p.side}` } : { kind: 'zone', id: p.zoneId };
    return row({
      key: `pack-of:${h.id}:${p.zoneId}:${p.side}`, kind: 'packOf', id: sel.id, level: 2, name, icon: 'fan', dot: null, sel,
      color: deviceColorVar(p.zoneId), sigExtra: `${exhaust}|${app.lang}`,
      marks: () => [createEl('span', { class: 'mk' }, iconSvg(exhaust ? 'out' : 'in', 's10'))],
    });
  });
}

/** The boards that have headers, in family order, then the ids of any header's board not listed. */
function boardsOf(app: AppHost, headers: HeaderView[]): { id: string; view: HardwareViewEntry | null }[] {
  const views = app.views.hardware.filter((hw) => headers.some((h) => h.hwId === hw.id));
  const rank = (f: string) => {
    const i = FAMILY_ORDER.indexOf(f);
    return i < 0 ? FAMILY_ORDER.length : i;
  };
  const sorted = views.map((v, i) => ({ v, i })).sort((a, b) => rank(a.v.family) - rank(b.v.family) || a.i - b.i).map((x) => x.v);
  const out: { id: string; view: HardwareViewEntry | null }[] = sorted.map((v) => ({ id: v.id, view: v }));
  for (const h of headers) if (!out.some((b) => b.id === h.hwId)) out.push({ id: h.hwId, view: null });
  return out;
}

/** A board's sub-group row: its health dot, name, the headers needing attention, and its address. */
function boardRow(ctx: TreeContext, id: string, view: HardwareViewEntry | null, all: HeaderView[], n: number): { item: KeyedItem; open: boolean } {
  const app = ctx.app;
  const known = app.views.hardwareIndex().hardwareById.get(id);
  const name = known?.name ?? textOf('ol.missingHw');
  const health: HealthWord = known ? view?.health ?? worstHealth(all.map((h) => h.health), 'ok') : 'lost';
  const fam = familyLabel(view?.family ?? 'other');
  const bad = all.filter((h) => PROBLEM.has(h.health)).length;
  const foldKey = `sgrp:${id}`;
  const open = !ctx.folded.has(foldKey) || ctx.q !== '';
  const title = `${name} · ${fam}\n${healthText(health)}`;
  const fold = textOf(open ? 'ol.collapse' : 'ol.expand');
  const errTitle = countText(textOf('ol.errTitle'), bad);
  return {
    open,
    item: {
      key: foldKey, sig: [name, n, open, fam, bad, health, title, fold, errTitle].join('|'), data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: 'sgrp', role: 'treeitem', tabindex: '-1', 'aria-level': '1', 'aria-expanded': String(open), 'data-fold': foldKey, title },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey, 'aria-label': `${fold} ${name}` }, iconSvg('chev', 's10')),
        createEl('i', { class: `dot ${dotOf(health)}` }),
        createEl('span', { class: 'name' }, name),
        bad > 0 ? createEl('span', { class: 'mk err', title: errTitle }, String(bad)) : null,
        createEl('span', { class: 'addr' }, hardwareAddress(id)),
        createEl('span', { class: 'n' }, String(n))),
    },
  };
}

const overrideCount = (app: AppHost, name: string): number => {
  const profiles = app.config.profiles;
  const p = isObject(profiles) ? profiles[name] : null;
  const o = isObject(p) ? p.channelOverrides : null;
  return Array.isArray(o) ? o.length : isObject(o) ? Object.keys(o).length : 0;
};

function profileRow(ctx: TreeContext, name: string): KeyedItem {
  const app = ctx.app;
  const base = name === '';
  const label = base ? textOf('ol.base') : name;
  const isActive = app.profileOps.activeProfile === name;
  const auto = isActive && app.profileOps.profileAuto;
  const n = base ? 0 : overrideCount(app, name);
  const applyLabel = `${textOf('ol.act.apply')} ${label}`;
  return row({
    key: base ? 'profile-base' : `profile:${name}`, kind: 'profile', id: name, level: 1, name: label, icon: 'profile', dot: isActive ? 'ok' : null,
    color: base ? 'var(--accent)' : deviceColorVar(`profile:${name}`), cls: base ? 'pinned' : undefined,
    sel: { kind: 'profile', id: name }, data: { profile: name, ...(base ? {} : { rename: { kind: 'profile', id: name } }) },
    title: base ? textOf('ol.baseTitle') : isActive ? textOf('ol.mark.active') : undefined,
    sigExtra: `${isActive}|${auto}|${n}|${app.lang}`,
    marks: () => [
      auto ? createEl('span', { class: 'mk acc', title: textOf('ol.mark.autoTitle') }, textOf('ol.mark.auto')) : null,
      n > 0 ? createEl('span', { class: 'mk' }, countText(textOf('ol.profHeaders'), n)) : null,
    ].filter((x): x is HTMLElement => x !== null),
    actions: () => [
      isActive ? null : iconBtn('apply-profile', 'check', applyLabel, { title: textOf('ol.act.apply') }),
      base ? null : iconBtn('profile-more', 'more', textOf('ol.act.more'), { 'aria-haspopup': 'menu' }),
    ].filter((x): x is HTMLButtonElement => x !== null),
  });
}

function controlRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const out: KeyedItem[] = [];
  const all = treeHeaders(ctx);
  const shown = all.filter((h) => {
    if (ctx.problemsOnly && !PROBLEM.has(h.health)) return false;
    if (ctx.modeFilter === 'auto' && !(h.owned && h.mode === 'auto')) return false;
    if (ctx.modeFilter === 'bios' && !(h.health !== 'lost' && (!h.owned || h.mode === 'released'))) return false;
    return matches(ctx.q, h.name, h.lhmName, h.id, ...h.packs.map((p) => p.label));
  });
  const head = grpHead(ctx, 'headers', textOf('ol.grp.headers'), all.filter((h) => h.health !== 'lost').length);
  out.push(head.item);
  if (head.open) {
    if (all.length === 0) {
      out.push(emptyBlock('hw', textOf('ol.empty.hw.t'), textOf('ol.empty.hw.d'), { label: textOf('ol.rescan'), act: 'rescan', icon: 'radar' },
        { icon: 'header', link: { label: textOf('ol.engineSettings'), act: 'engine' } }));
    } else if (shown.length === 0) out.push(noMatch('headers'));
    else {
      for (const b of boardsOf(app, all)) {
        const listed = shown.filter((h) => h.hwId === b.id);
        if (listed.length === 0) continue;
        const board = boardRow(ctx, b.id, b.view, all.filter((h) => h.hwId === b.id), listed.length);
        out.push(board.item);
        if (ctx.folded.has(`sgrp:${b.id}`) && ctx.q === '') continue;
        for (const h of listed) {
          out.push(headerRow(ctx, h));
          const note = headerNote(app, h);
          if (note) out.push(note);
          if (h.packs.length > 0 && !ctx.folded.has(`ch:${h.id}`)) out.push(...packRows(app, h));
        }
      }
    }
  }
  const profiles = app.profileOps.profiles;
  const ph = grpHead(ctx, 'profiles', textOf('ol.grp.profiles'), profiles.length + 1, { act: 'add-profile', title: textOf('ol.addProfile') });
  out.push(ph.item);
  if (ph.open && !ctx.problemsOnly) {
    if (matches(ctx.q, textOf('ol.base'))) out.push(profileRow(ctx, ''));
    for (const name of profiles) if (matches(ctx.q, name)) out.push(profileRow(ctx, name));
  }
  return out;
}

export const controlTree: OutlinerTree = {
  workspace: 'control',
  rows: controlRows,
  actions: controlActions,
  fixes: controlFixes,
  chips(ctx) {
    const app = ctx.app;
    const out: SummaryChip[] = [];
    const hs = treeHeaders(ctx).filter((h) => h.health !== 'lost');
    if (app.engine.link === 'degraded') out.push({ key: 'failsafe', tone: 'crit', dot: 'crit', text: textOf('ol.sum.failsafe'), title: textOf('ol.sum.failsafeTitle'), click: true });
    if (hs.length > 0) {
      const n = hs.filter((h) => h.owned && h.mode === 'auto').length;
      out.push({ key: 'auto', tone: 'quiet', dot: 'ok', text: textOf('ol.sum.auto').replace('{n}', String(n)), title: textOf('ol.sum.autoTitle'), click: true, pressed: ctx.modeFilter === 'auto' });
    }
    const manual = hs.filter((h) => h.mode === 'manual').length;
    if (manual > 0) out.push({ key: 'manual', tone: 'warn', dot: 'warn', text: textOf('ol.sum.manual').replace('{n}', String(manual)), title: textOf('hl.mode.manual').replace('{n}', '').trim(), click: true });
    const bios = hs.filter((h) => !h.owned || h.mode === 'released').length;
    if (bios > 0 || ctx.modeFilter === 'bios') {
      out.push({ key: 'bios', tone: 'quiet', dot: 'idle', text: textOf('ol.sum.bios').replace('{n}', String(bios)), title: textOf('ol.sum.biosTitle'), click: true, pressed: ctx.modeFilter === 'bios' });
    }
    return out;
  },
};
