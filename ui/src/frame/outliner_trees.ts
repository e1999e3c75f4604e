// The rows of the outliner's trees and its summary chips. Each workspace's tree is a keyed list
// whose signatures hold every value and label its row shows; live values are patched by updaters.

import type { AppHost } from '../core/app_host';
import { healthText, modeText, sensorTypeIcon, sensorTypeLabel } from '../core/health';
import type { Selection, Workspace } from '../core/selection';
import type { HeaderView, SensorView } from '../core/host_views';
import { createEl, foldText, setText, type KeyedItem } from '../kit/dom';
import { countText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { readingEl, setReading, tempClass } from '../kit/status';
import { dotOf } from './pages';

export interface OutlinerRowData {
  sel: Selection | null;
  foldKey?: string;
  rename?: { kind: string; id: string };
  zoneId?: string;
  side?: 'push' | 'pull';
  channelId?: string;
  profile?: string;
  sensorId?: string;
  probeId?: string;
  suggestion?: string;
}

export interface TreeContext {
  app: AppHost;
  ws: Workspace;
  q: string;
  problemsOnly: boolean;
  modeFilter: ModeFilter;
  sensorFilter: SensorFilter;
  folded: Set<string>;
  seenTypeGroups: Set<string>;
}

const PROBLEM = new Set(['degraded', 'lost', 'stale', 'crit']);
const matches = (q: string, ...texts: (string | null | undefined)[]): boolean =>
  q === '' || texts.some((t) => typeof t === 'string' && t !== '' && foldText(t).includes(q));

function grpHead(ctx: TreeContext, group: string, label: string, n: number, add?: { act: string; title: string }): { item: KeyedItem; open: boolean } {
  const foldKey = `grp:${group}`;
  const open = !ctx.folded.has(foldKey);
  const fold = textOf(open ? 'ol.collapse' : 'ol.expand');
  return {
    open,
    item: {
      key: foldKey, sig: `${label}|${n}|${open}|${fold}|${add?.title ?? ''}`, data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: 'grp', 'data-grp': group },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey, 'aria-expanded': String(open), 'aria-label': `${fold} ${label}` }, iconSvg('chev', 's10')),
        createEl('span', { class: 'micro', 'data-fold': foldKey }, label),
        createEl('span', { class: 'n' }, String(n)),
        add ? createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': add.act, title: add.title, 'aria-label': add.title }, iconSvg('plus', 's12')) : null),
    },
  };
}

interface RowSpec {
  key: string; kind: string; id: string; level: 1 | 2; name: string; icon: string; dot: string | null;
  sel: Selection | null; data?: Partial<OutlinerRowData>; marks?: () => Node[]; val?: () => Node | null; actions?: () => Node[];
  cls?: string; sigExtra?: string; update?: (el: Element) => void; foldKey?: string; open?: boolean; title?: string;
}

function row(spec: RowSpec): KeyedItem {
  const data: OutlinerRowData = { sel: spec.sel, ...(spec.foldKey ? { foldKey: spec.foldKey } : {}), ...spec.data };
  return {
    key: spec.key,
    sig: [spec.name, spec.icon, spec.dot ?? '', spec.cls ?? '', spec.sigExtra ?? '', String(spec.open ?? ''), spec.title ?? ''].join('|'),
    data,
    update: spec.update,
    build: () => {
      const tw = spec.foldKey
        ? createEl('button', { type: 'button', class: `tw${spec.open ? ' open' : ''}`, tabindex: '-1', 'data-fold': spec.foldKey }, iconSvg('chev', 's10'))
        : createEl('span', { class: 'tw' });
      const el = createEl('div', {
        class: `row${spec.level === 2 ? ' child' : ''}${spec.cls ? ` ${spec.cls}` : ''}`, role: 'treeitem', tabindex: '-1', 'aria-level': String(spec.level),
        'aria-expanded': spec.foldKey ? String(spec.open) : undefined, 'data-kind': spec.kind, 'data-id': spec.id, title: spec.title,
        style: `--nl: ${spec.name.length}`,
      }, tw,
      createEl('span', { class: 'kt' }, iconSvg(spec.icon, 's12'), createEl('i', { class: spec.dot ? `dot cut ${spec.dot}` : 'dot cut hidden' })),
      createEl('span', { class: 'name' }, spec.name),
      createEl('span', { class: 'marks' }, ...(spec.marks?.() ?? [])),
      createEl('span', { class: 'val' }, spec.val?.() ?? null),
      createEl('span', { class: 'actions' }, ...(spec.actions?.() ?? [])));
      return el;
    },
  };
}

function emptyBlock(name: string, title: string, desc: string, button?: { label: string; act: string }): KeyedItem {
  return {
    key: `empty:${name}`, sig: `${title}|${desc}|${button?.label ?? ''}`, data: { sel: null } satisfies OutlinerRowData,
    build: () => createEl('div', { class: 'ol-empty' }, iconSvg('info', 's18'), createEl('div', { class: 't' }, title), createEl('div', { class: 'd' }, desc),
      button ? createEl('button', { type: 'button', class: 'btn-primary', 'data-act': button.act }, button.label) : null),
  };
}

function noMatch(group: string): KeyedItem {
  const t = textOf('ol.noMatch');
  const s = textOf('ol.showAll');
  return {
    key: `nomatch:${group}`, sig: `${t}|${s}`, data: { sel: null } satisfies OutlinerRowData,
    build: () => createEl('div', { class: 'rnote' }, t, ' ', createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'show-all' }, s)),
  };
}

// Control --------------------------------------------------------------------------------------------

function headerRow(ctx: TreeContext, h: HeaderView): KeyedItem {
  const app = ctx.app;
  const ident = app.identifying;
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
      createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'rename', title: textOf('ol.act.rename'), 'aria-label': textOf('ol.act.rename') }, iconSvg('pencil', 's12')),
    ].filter((x): x is HTMLButtonElement => x !== null),
    update: (el) => {
      const rd = el.querySelector('.val .rd');
      if (rd) setReading(rd, h.dutyPct, 0, app.lang);
      const left = el.querySelector('.ident-left');
      const id = app.identifying;
      if (left) setText(left, id?.control === h.id ? textOf('ol.identifyLeft').replace('{n}', String(id.leftS)) : '');
    },
  });
}

function controlTree(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const out: KeyedItem[] = [];
  const all = app.channels;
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
    const hwNames = new Map(app.hardware.map((hw) => [hw.id, hw.name]));
    for (const [hwId, hs] of byHw) {
      const foldKey = `sgrp:${hwId}`;
      const open = !ctx.folded.has(foldKey) || ctx.q !== '';
      const label = hwNames.get(hwId) ?? hwId;
      out.push({
        key: foldKey, sig: `${label}|${hs.length}|${open}`, data: { sel: null, foldKey } satisfies OutlinerRowData,
        build: () => createEl('div', { class: 'sgrp', role: 'treeitem', tabindex: '-1', 'aria-level': '1', 'aria-expanded': String(open) },
          createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey }, iconSvg('chev', 's10')),
          createEl('span', { class: 'name' }, label), createEl('span', { class: 'n' }, String(hs.length))),
      });
      if (open) for (const h of hs) out.push(headerRow(ctx, h));
    }
  }
  const profiles = app.profiles;
  const ph = grpHead(ctx, 'profiles', textOf('ol.grp.profiles'), profiles.length + 1, { act: 'add-profile', title: textOf('ol.addProfile') });
  out.push(ph.item);
  if (ph.open) {
    const active = app.activeProfile;
    for (const name of ['', ...profiles]) {
      const label = name === '' ? textOf('ol.base') : name;
      if (!matches(ctx.q, label)) continue;
      const isActive = active === name;
      out.push(row({
        key: `prof:${name}`, kind: 'profile', id: name, level: 2, name: label, icon: 'profile', dot: isActive ? 'ok' : null,
        sel: { kind: 'profile', id: name }, data: { profile: name, ...(name ? { rename: { kind: 'profile', id: name } } : {}) },
        title: name === '' ? textOf('ol.baseTitle') : undefined, sigExtra: `${isActive}|${app.profileAuto}|${app.lang}`,
        marks: () => (isActive ? [createEl('span', { class: 'mk acc' }, textOf(app.profileAuto ? 'ol.mark.auto' : 'ol.mark.active'))] : []),
        actions: () => (isActive ? [] : [createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'apply', title: textOf('ol.act.apply'), 'aria-label': textOf('ol.act.apply') }, iconSvg('check', 's12'))]),
      }));
    }
  }
  return out;
}

// Sensors --------------------------------------------------------------------------------------------

export type ModeFilter = 'all' | 'auto' | 'bios';
export type SensorFilter = 'all' | 'temps' | 'fans' | 'power' | 'load' | 'clock' | 'flow';

const FILTER_TYPE: Record<SensorFilter, string | null> = { all: null, temps: 'Temperature', fans: 'Fan', power: 'Power', load: 'Load', clock: 'Clock', flow: 'Flow' };

/** Whether a sensor of this type passes the filter. */
export function typeMatches(f: SensorFilter, type: string): boolean {
  const want = FILTER_TYPE[f];
  return want === null || want === type;
}

function sensorRow(ctx: TreeContext, s: SensorView, level: 1 | 2): KeyedItem {
  const app = ctx.app;
  return row({
    key: `s:${s.id}`, kind: 'sensor', id: s.id, level, name: s.name, icon: sensorTypeIcon(s.type), dot: s.health === 'ok' ? null : dotOf(s.health),
    sel: { kind: 'sensor', id: s.id }, data: { sensorId: s.id, rename: { kind: 'sensor', id: s.id } }, cls: s.hidden ? 'hid' : '',
    sigExtra: `${s.type}|${s.hidden}|${s.usedBy.length}|${app.lang}`,
    marks: () => (s.usedBy.length > 0 ? [createEl('span', { class: 'mk' }, countText(textOf('ol.usedBy'), s.usedBy.length))] : []),
    val: () => readingEl(s.value, s.type === 'Temperature' ? 't' : s.type === 'Fan' ? 'rpm' : 'plain', { lang: app.lang, digits: s.type === 'Temperature' ? 1 : 0 }),
    update: (el) => {
      const rd = el.querySelector('.val .rd');
      if (rd) setReading(rd, s.value, s.type === 'Temperature' ? 1 : 0, app.lang);
    },
  });
}

function sensorsTree(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const sensors = app.sensors;
  const all = sensors.filter((s) => (app.showHiddenSensors || !s.hidden) && typeMatches(ctx.sensorFilter, s.type));
  const out: KeyedItem[] = [];
  if (sensors.length === 0) return [emptyBlock('sensors', textOf('ol.empty.sensors.t'), textOf('ol.empty.sensors.d'))];
  const shown = all.filter((s) => matches(ctx.q, s.name, s.lhmName, s.id));
  const logical = shown.filter((s) => s.hwId === 'logical');
  if (logical.length > 0) {
    const h = grpHead(ctx, 'logical', textOf('ol.grp.logical'), logical.length);
    out.push(h.item);
    if (h.open) for (const s of logical) out.push(sensorRow(ctx, s, 2));
  }
  const hwNames = new Map(app.hardware.map((hw) => [hw.id, hw.name]));
  const byHw = new Map<string, SensorView[]>();
  for (const s of shown) if (s.hwId !== 'logical') byHw.set(s.hwId, [...(byHw.get(s.hwId) ?? []), s]);
  for (const [hwId, list] of byHw) {
    const foldKey = `hw:${hwId}`;
    const open = !ctx.folded.has(foldKey) || ctx.q !== '';
    const label = hwNames.get(hwId) ?? hwId;
    out.push({
      key: foldKey, sig: `${label}|${list.length}|${open}`, data: { sel: null, foldKey } satisfies OutlinerRowData,
      build: () => createEl('div', { class: 'sgrp', role: 'treeitem', tabindex: '-1', 'aria-level': '1', 'aria-expanded': String(open) },
        createEl('button', { type: 'button', class: `tw${open ? ' open' : ''}`, tabindex: '-1', 'data-fold': foldKey }, iconSvg('chev', 's10')),
        createEl('span', { class: 'name' }, label), createEl('span', { class: 'n' }, String(list.length))),
    });
    if (!open) continue;
    for (const type of ['Temperature', 'Fan', 'Power', 'Load', 'Clock', 'Flow']) {
      const ofType = list.filter((s) => s.type === type);
      if (ofType.length === 0) continue;
      if (type === 'Temperature' || type === 'Fan') {
        for (const s of ofType) out.push(sensorRow(ctx, s, 2));
        continue;
      }
      const tk = `st:${hwId}:${type}`;
      if (!ctx.seenTypeGroups.has(tk)) {
        ctx.seenTypeGroups.add(tk);
        ctx.folded.add(tk);
      }
      const topen = !ctx.folded.has(tk) || ctx.q !== '';
      const tl = sensorTypeLabel(type);
      out.push({
        key: tk, sig: `${tl}|${ofType.length}|${topen}`, data: { sel: null, foldKey: tk } satisfies OutlinerRowData,
        build: () => createEl('div', { class: 'sgrp child', role: 'treeitem', tabindex: '-1', 'aria-level': '2', 'aria-expanded': String(topen) },
          createEl('button', { type: 'button', class: `tw${topen ? ' open' : ''}`, tabindex: '-1', 'data-fold': tk }, iconSvg('chev', 's10')),
          createEl('span', { class: 'name' }, tl), createEl('span', { class: 'n' }, String(ofType.length))),
      });
      if (topen) for (const s of ofType) out.push(sensorRow(ctx, s, 2));
    }
  }
  if (out.length === 0) out.push(noMatch('sensors'));
  return out;
}

// Cooling and smart ----------------------------------------------------------------------------------

function coolingTree(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const zones = app.rig.zones.filter((z) => z.enabled !== false);
  const h = grpHead(ctx, 'case', textOf('ol.grp.case'), zones.length);
  const out = [h.item];
  if (!h.open) return out;
  const size = typeof app.rig.towerSize === 'string' ? app.rig.towerSize : 'mid';
  const tower = textOf('ol.tower').replace('{n}', textOf(`ol.tower.${['sff', 'mid', 'full'].includes(size) ? size : 'custom'}`));
  if (matches(ctx.q, tower)) out.push(row({ key: 'case', kind: 'case', id: 'case', level: 1, name: tower, icon: 'case', dot: null, sel: { kind: 'case', id: 'case' }, sigExtra: app.lang }));
  for (const z of zones) {
    const id = String(z.id);
    const name = (typeof z.name === 'string' && z.name.trim()) || textOf(`zone.${id}`);
    if (!matches(ctx.q, name, id)) continue;
    out.push(row({ key: `zone:${id}`, kind: 'zone', id, level: 2, name, icon: 'fan', dot: null, sel: { kind: 'zone', id }, data: { zoneId: id, rename: { kind: 'zone', id } } }));
  }
  return out;
}

function smartTree(ctx: TreeContext): KeyedItem[] {
  const h = grpHead(ctx, 'sm-comp', textOf('sm.ol.comps'), 4);
  const out = [h.item];
  if (!h.open) return out;
  for (const c of ['cpu', 'gpu', 'coolant', 'case']) {
    const name = textOf(`sm.comp.${c}`);
    if (!matches(ctx.q, name)) continue;
    out.push(row({ key: `comp:${c}`, kind: 'component', id: c, level: 2, name, icon: c === 'coolant' ? 'drop' : c === 'case' ? 'case' : 'chip', dot: null, sel: { kind: 'component', id: c }, sigExtra: ctx.app.lang }));
  }
  return out;
}

export function buildTree(ctx: TreeContext): KeyedItem[] {
  switch (ctx.ws) {
    case 'control': return controlTree(ctx);
    case 'sensors': return sensorsTree(ctx);
    case 'smart': return smartTree(ctx);
    default: return coolingTree(ctx);
  }
}

// Summary chips -------------------------------------------------------------------------------------

export interface SummaryChip { key: string; tone: string; dot?: string; text: string; title: string; click?: boolean; pressed?: boolean; id?: string }

export function summaryChips(ctx: TreeContext): SummaryChip[] {
  const app = ctx.app;
  const out: SummaryChip[] = [];
  if (ctx.ws === 'control') {
    const hs = app.channels.filter((h) => h.health !== 'lost');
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
  } else if (ctx.ws === 'sensors') {
    const sensors = app.sensors;
    let hottest: SensorView | null = null;
    for (const s of sensors) {
      if (s.hwId === 'logical' || s.hidden || s.type !== 'Temperature' || s.value === null) continue;
      if (!hottest || (hottest.value ?? -Infinity) < s.value) hottest = s;
    }
    if (hottest && hottest.value !== null) {
      const v = Math.round(hottest.value);
      out.push({
        key: 'hottest', tone: 'quiet', dot: `t-${tempClass(v)}`, text: textOf('ol.sum.hottest').replace('{n}', `${v}\u202F°C`),
        title: textOf('ol.sum.hottestTitle').replace('{n}', hottest.name), click: true, id: hottest.id,
      });
    }
    const stale = sensors.filter((s) => s.health === 'stale' || s.health === 'lost').length;
    if (stale > 0) out.push({ key: 'stale', tone: 'quiet', dot: 'idle', text: textOf('ol.sum.stale').replace('{n}', String(stale)), title: textOf('hl.stale') });
  } else if (ctx.ws === 'smart') {
    const mode = app.smart.settings.mode;
    out.push({ key: 'sm-state', tone: 'quiet', dot: mode === 'off' ? 'idle' : 'ok', text: textOf(`sm.state.${mode}`), title: textOf('sm.sb.title') });
    out.push({ key: 'sm-sum', tone: 'quiet', text: textOf('sm.t.ceiling').replace('{c}', `${app.smart.settings.ceilingC}\u202F°C`), title: textOf('sm.ctx.ceilingT') });
  }
  return out;
}

