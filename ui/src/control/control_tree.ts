// The control workspace's outliner tree: the headers by board, then the profiles; and its chips
// (how many headers run on their curves, by hand, or under the BIOS).

import { healthText, modeText, waitForEngine } from '../core/health';
import type { HeaderView } from '../core/host_views';
import { emptyBlock, grpHead, matches, noMatch, PROBLEM, row, subGroup, treeHeaders, type OutlinerTree, type SummaryChip, type TreeContext } from '../app/outliner_rows';
import { createEl, setText, type KeyedItem } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { dotOf, readingEl, setReading } from '../kit/status';
import { controlActions, controlFixes } from './header_row_menus';

function headerRow(ctx: TreeContext, h: HeaderView): KeyedItem {
  const app = ctx.app;
  const ident = app.fan.identifying();
  const identifying = ident?.control === h.id;
  const mode = modeText(h.mode, h.manualPct);
  return row({
    key: `ch:${h.id}`, kind: 'channel', id: h.id, level: 2, name: h.name, icon: h.kind === 'pump' ? 'drop' : 'fan', dot: dotOf(h.health),
    sel: { kind: 'channel', id: h.id }, data: { channelId: h.id, rename: { kind: 'channel', id: h.id } },
    cls: `${identifying ? 'ident' : ''}${h.owned ? '' : ' off'}`.trim(), title: healthText(h.health, h.reason),
    sigExtra: `${mode}|${h.owned}|${identifying}|${app.lang}`,
    marks: () => [createEl('span', { class: 'mk mode' }, mode), createEl('span', { class: 'mk ident-left' })],
    val: () => readingEl(h.dutyPct, 'pct', { lang: app.lang }),
    actions: () => [
      createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'identify', title: textOf('fan.identifyHint'), 'aria-label': textOf('fan.identify') }, iconSvg('target', 's12')),
      h.owned ? null : createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'take', title: textOf('ol.menu.take'), 'aria-label': textOf('ol.menu.take') }, iconSvg('power', 's12')),
      createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'channel-more', title: textOf('ol.act.more'), 'aria-label': textOf('ol.act.more'), 'aria-haspopup': 'menu' }, iconSvg('more', 's12')),
    ].filter((x): x is HTMLButtonElement => x !== null),
    update: (el) => {
      const rd = el.querySelector('.val .rd');
      if (rd) setReading(rd, h.dutyPct, 0, app.lang);
      const left = el.querySelector('.ident-left');
      const id = app.fan.identifying();
      if (left) setText(left, id?.control === h.id ? textOf('ol.identifyLeft').replace('{n}', String(id.leftS)) : '');
      const identify = el.querySelector<HTMLButtonElement>('[data-act=identify]');
      if (identify) waitForEngine(identify, app.engine, textOf('fan.identifyHint'));
    },
  });
}

function controlRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const out: KeyedItem[] = [];
  const all = treeHeaders(ctx);
  const shown = all.filter((h) => {
    if (ctx.problemsOnly && !PROBLEM.has(h.health)) return false;
    if (ctx.modeFilter === 'auto' && !(h.owned && h.mode === 'auto')) return false;
    if (ctx.modeFilter === 'bios' && !(!h.owned || h.mode === 'released')) return false;
    return matches(ctx.q, h.name, h.lhmName, h.id);
  });
  const head = grpHead(ctx, 'headers', textOf('ol.grp.headers'), all.length);
  out.push(head.item);
  if (head.open) {
    if (all.length === 0) {
      out.push(emptyBlock('hw', textOf('ol.empty.hw.t'), textOf('ol.empty.hw.d'), { label: textOf('ol.rescan'), act: 'rescan' }));
    } else if (shown.length === 0) out.push(noMatch('headers'));
    const byHw = new Map<string, HeaderView[]>();
    for (const h of shown) byHw.set(h.hwId, [...(byHw.get(h.hwId) ?? []), h]);
    // The parts' names from the machine's index: their views would go through every sensor at each refresh.
    const parts = app.views.hardwareIndex().hardwareById;
    for (const [hwId, hs] of byHw) {
      const board = subGroup(ctx, `sgrp:${hwId}`, parts.get(hwId)?.name ?? hwId, hs.length);
      out.push(board.item);
      if (board.open) for (const h of hs) out.push(headerRow(ctx, h));
    }
  }
  const profiles = app.profileOps.names;
  const ph = grpHead(ctx, 'profiles', textOf('ol.grp.profiles'), profiles.length + 1, { act: 'add-profile', title: textOf('ol.addProfile') });
  out.push(ph.item);
  if (ph.open) {
    const active = app.profileOps.active;
    for (const name of ['', ...profiles]) {
      const label = name === '' ? textOf('ol.base') : name;
      if (!matches(ctx.q, label)) continue;
      const isActive = active === name;
      out.push(row({
        key: `prof:${name}`, kind: 'profile', id: name, level: 2, name: label, icon: 'profile', dot: isActive ? 'ok' : null,
        sel: { kind: 'profile', id: name }, data: { profile: name, ...(name ? { rename: { kind: 'profile', id: name } } : {}) },
        title: name === '' ? textOf('ol.baseTitle') : undefined, sigExtra: `${isActive}|${app.profileOps.auto}|${app.lang}`,
        marks: () => (isActive ? [createEl('span', { class: 'mk acc' }, textOf(app.profileOps.auto ? 'ol.mark.auto' : 'ol.mark.active'))] : []),
        actions: () => [
          isActive ? null : createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'apply', title: textOf('ol.act.apply'), 'aria-label': textOf('ol.act.apply') }, iconSvg('check', 's12')),
          name === '' ? null : createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'profile-more', title: textOf('ol.act.more'), 'aria-label': textOf('ol.act.more'), 'aria-haspopup': 'menu' }, iconSvg('more', 's12')),
        ].filter((x): x is HTMLButtonElement => x !== null),
      }));
    }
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
    if (manual > 0) out.push({ key: 'manual', tone: 'warn', dot: 'warn', text: textOf('ol.sum.manual').replace('{n}', String(manual)), title: modeText('manual', null), click: true });
    const bios = hs.filter((h) => !h.owned || h.mode === 'released').length;
    if (bios > 0 || ctx.modeFilter === 'bios') {
      out.push({ key: 'bios', tone: 'quiet', dot: 'idle', text: textOf('ol.sum.bios').replace('{n}', String(bios)), title: textOf('ol.sum.biosTitle'), click: true, pressed: ctx.modeFilter === 'bios' });
    }
    return out;
  },
};
