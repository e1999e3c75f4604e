// The cooling workspace's outliner tree: the case and its zones with their fan packs and
// radiators, the empty zones, the probes and the liquid-cooling loops, with their live values,
// status dots and the notes under them.

import type { AppHost } from '../app/app_host';
import { worstHealth, type HealthWord } from '../core/health';
import { grpHead, headerName, iconBtn, matches, noMatch, noteItem, placeMark, PROBLEM, row, syncIdentify, type OutlinerRowData, type OutlinerTree, type SummaryChip, type TreeContext } from '../app/outliner_rows';
import { caseOf, hasRealSize } from '../rig/model/case_records';
import {
  activeZones, isGpuZone, isPushPull, radiatorOf, sidePack, sideSpecId, zoneIds, zoneById, zoneRank, zoneRole, type RigZone, type Side,
} from '../rig/model/rig_records';
import { caseDimsText, caseModelLabel, deviceColourVar, zoneLabel as zoneLabelOf } from '../rig/model/rig_text_model';
import type { RigSim } from '../rig/model/rig_sim_model';
import { createEl, setAttr, setClass, setStyleProp, type KeyedItem } from '../kit/dom';
import { easeReading, type EaseKind } from '../kit/easing';
import { countText, fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { dotOf, readingEl, tempColor } from '../kit/status';
import type { AdvisorFinding } from '../rig/model/advisor_model';
import { findingText, rigText, specName, specOf } from './cooling_kit';
import { coolingActions, coolingFixes } from './cooling_menus';

// Zone terms --------------------------------------------------------------------------------------

export const zoneLabel = (app: AppHost, id: string): string => zoneLabelOf(rigText(app), id);
export function zoneDisplayName(app: AppHost, z: RigZone): string {
  const own = typeof z.name === 'string' ? z.name.trim() : '';
  return own || zoneLabel(app, z.id);
}

/** The headers of a zone; an empty id is an unbound side. */
export function zoneChannels(z: RigZone): string[] {
  const out = z.slots.length > 0 ? z.slots.map((s) => s.channelId || z.defaultChannelId || '') : [z.defaultChannelId || ''];
  if (isPushPull(z)) out.push(z.pullChannelId || z.defaultChannelId || '');
  return out;
}

const hasFans = (z: RigZone): boolean => z.fanCount > 0;
export const zoneUnbound = (z: RigZone): boolean => hasFans(z) && zoneChannels(z).some((c) => c === '');

function channelHealth(app: AppHost, id: string): HealthWord {
  return id === '' ? 'idle' : app.channel(id)?.health ?? 'lost';
}

export function zoneHasProblem(app: AppHost, z: RigZone): boolean {
  if (!hasFans(z)) return false;
  return zoneChannels(z).some((c) => c === '' || PROBLEM.has(channelHealth(app, c)));
}

export const zoneHealth = (app: AppHost, z: RigZone): HealthWord => worstHealth(zoneChannels(z).map((c) => channelHealth(app, c)), 'idle');

export function zoneFanUnits(app: AppHost, z: RigZone): number {
  if (!z.enabled || !hasFans(z)) return 0;
  return sidePack(app.rig, z, 'push').units + (isPushPull(z) ? sidePack(app.rig, z, 'pull').units : 0);
}

/** "2×360 mm" for frames, "3×120 mm" for single fans. */
function sizeText(app: AppHost, z: RigZone): string {
  const p = sidePack(app.rig, z, 'push');
  return p.rotors > 1 ? `${p.units}×${p.rotors * z.fanSize}` : `${z.fanCount}×${z.fanSize}`;
}

function towerLabel(app: AppHost): string {
  const c = caseOf(app.rig);
  const tx = rigText(app);
  if (c.modelId !== 'custom') return caseModelLabel(tx, c.modelId);
  if (hasRealSize(c)) return `${textOf('ol.tower.custom')} · ${caseDimsText(tx, app.rig)}`;
  const size = app.rig.towerSize;
  return textOf(`ol.tower.${size === 'sff' || size === 'full' ? size : 'mid'}`);
}

const EASE_OF: Record<string, EaseKind> = { Temperature: 't', Fan: 'rpm', Control: 'pct', Load: 'pct', Level: 'pct' };

// Rows -------------------------------------------------------------------------------------------


function identifyHeader(z: RigZone): string {
  return z.defaultChannelId || zoneChannels(z).find((c) => c !== '') || '';
}

function zoneRow(ctx: TreeContext, z: RigZone, simCfm: (id: string) => number | null): KeyedItem {
  const app = ctx.app;
  const id = z.id;
  const name = zoneDisplayName(app, z);
  const rad = radiatorOf(z);
  const gpu = isGpuZone(id);
  const role = zoneRole(z);
  const roleLabel = gpu ? textOf('ol.fam.gpu') : textOf(role === 'exhaust' ? 'ol.exhaust' : 'ol.intake');
  const icon = rad ? 'radiator' : gpu ? 'gpu' : role === 'exhaust' ? 'out' : 'in';
  const p = sidePack(app.rig, z, 'push');
  const size = sizeText(app, z);
  const spec = p.spec;
  const multiTitle = p.rotors > 1
    ? `${fillTemplate(textOf('in.zone.unitTitle'), { u: p.units, name: specName(spec), r: p.rotors, mm: z.fanSize })} · ${fillTemplate(textOf('in.zone.framesHint'), { r: p.rotors })}`
    : '';
  const bound = [...new Set(zoneChannels(z).filter((c) => c !== ''))];
  const unbound = zoneUnbound(z);
  const headerText = bound.length === 0 ? '' : `${headerName(app, bound[0]!) ?? bound[0]}${bound.length > 1 ? ` +${bound.length - 1}` : ''}`;
  const est = (isPushPull(z) ? specOf(app, sideSpecId(z, 'pull')).uncertain : false) || spec.uncertain;
  const foldKey = rad ? `zone:${id}` : undefined;
  const open = !!rad && (!ctx.folded.has(`zone:${id}`) || ctx.q !== '');
  const hid = identifyHeader(z);
  const title = `${[name, roleLabel, size].join(' · ')} mm`;
  return row({
    key: `zone:${id}`, kind: 'zone', id, level: 1, name, icon, dot: dotOf(zoneHealth(app, z)), cls: 'zone',
    sel: { kind: 'zone', id }, foldKey, open, title,
    data: { zoneId: id, channelId: hid, rename: { kind: 'zone', id } },
    sigExtra: [size, multiTitle, roleLabel, headerText, unbound, !!rad, est, textOf('rig.unbound'), app.lang, deviceColourVar(id)].join('|'),
    marks: () => [
      unbound ? createEl('span', { class: 'mk place unb' }, textOf('rig.unbound')) : headerText ? placeMark(headerText) : null,
      createEl('span', { class: 'mk', title: multiTitle || undefined }, `${size} mm`),
    ].filter((x): x is HTMLElement => x !== null),
    val: () => {
      const rd = readingEl(simCfm(id), 'plain', { lang: app.lang, unit: 'CFM', uncertain: est });
      setAttr(rd, 'title', est ? `${textOf('ol.cfmTitle')}\n${textOf('ol.estTitle')}` : textOf('ol.cfmTitle'));
      return rd;
    },
    actions: () => [
      iconBtn('identify', 'target', textOf('fan.identify'), hid ? {} : { disabled: 'true' }),
      iconBtn('zone-more', 'more', textOf('ol.act.more'), { 'aria-haspopup': 'menu' }),
    ],
    update: (el) => {
      const kt = el.querySelector<HTMLElement>('.kt');
      if (kt) setStyleProp(kt, '--c', deviceColourVar(id));
      const dot = el.querySelector('.kt .dot');
      if (dot) setAttr(dot, 'class', `dot cut ${dotOf(zoneHealth(app, zoneById(app.rig, id) ?? z))}`);
      const rd = el.querySelector('.val .rd');
      if (rd) easeReading(rd, `ol:zone:${id}`, simCfm(id), 0, app.lang, 'flow');
      syncIdentify(app, el, hid);
    },
  });
}

function zoneNote(app: AppHost, z: RigZone, findings: AdvisorFinding[]): KeyedItem | null {
  const fk = `zone:${z.id}`;
  if (zoneUnbound(z)) return noteItem(fk, textOf('ol.note.unbound'), { fix: 'assign', label: textOf('ol.fix.assign') }, { sel: null, zoneId: z.id, side: 'push' });
  const lost = [...new Set(zoneChannels(z))].find((c) => c !== '' && channelHealth(app, c) === 'lost');
  if (lost) {
    return noteItem(fk, `${textOf('ol.note.lost')} · ${headerName(app, lost) ?? lost}`, { fix: 'rescan', label: textOf('ol.fix.rescan') }, { sel: null, zoneId: z.id, channelId: lost }, true);
  }
  // A header held at a duty by hand: the note names the duty, so the Problems filter says why the zone is listed.
  const held = [...new Set(zoneChannels(z))].map((c) => (c ? app.channel(c) : null)).find((v) => v && v.mode === 'manual' && v.health === 'degraded' && v.reason);
  if (held) {
    const text = () => app.channel(held.id)?.reason ?? held.reason ?? '';
    return noteItem(fk, text, { fix: 'auto', label: textOf('ol.fix.auto') }, { sel: null, zoneId: z.id, channelId: held.id });
  }
  const f = findings.find((x) => x.anchorZoneId === z.id && x.severity === 'warn' && x.kind !== 'unbound-fan');
  if (f) {
    // The finding's text follows the newest findings (the first text once it has gone).
    const first = findingText(app, f);
    const live = () => {
      let now: AdvisorFinding | undefined;
      try {
        now = app.rigOps.advice.find((x) => x.id === f.id);
      } catch {
        now = undefined;
      }
      return now ? findingText(app, now) : first;
    };
    return noteItem(fk, live, f.fix ? { fix: 'advice', label: textOf('ol.fix.apply') } : null, { sel: null, zoneId: z.id, suggestion: f.id });
  }
  return null;
}

function packRow(ctx: TreeContext, z: RigZone, side: Side): KeyedItem {
  const app = ctx.app;
  const hid = side === 'pull' ? z.pullChannelId || z.defaultChannelId || '' : z.defaultChannelId || '';
  const spec = specOf(app, sideSpecId(z, side));
  const known = app.rig.fanSpecs.some((s) => s.id === spec.id);
  const name = `${textOf(side === 'pull' ? 'ol.ring.pull' : 'ol.ring.push')}${known ? ` · ${specName(spec)}` : ''}`;
  const header = hid ? headerName(app, hid) ?? hid : '';
  const rpm = () => (hid ? app.channel(hid)?.rpm ?? null : null);
  return row({
    // The side, first, tells the two rings apart; the model's size at the end would not.
    key: `pack:${z.id}:${side}`, kind: 'pack', id: `${z.id}:${side}`, level: 2, name, keepHead: true, icon: 'fan', dot: null, cls: hid ? '' : 'unassigned',
    sel: { kind: 'pack', id: `${z.id}:${side}` }, data: { zoneId: z.id, side, channelId: hid }, title: spec.uncertain ? textOf('ol.estTitle') : undefined,
    sigExtra: `${header}|${app.lang}`,
    marks: () => [hid ? placeMark(header) : createEl('span', { class: 'mk place unb' }, textOf('rig.unbound'))],
    val: () => readingEl(rpm(), 'rpm', { lang: app.lang }),
    actions: () => [iconBtn('pack-model', 'fan', textOf('ol.menu.model')), iconBtn('pack-header', 'header', textOf('ol.menu.header'))],
    update: (el) => {
      const rd = el.querySelector('.val .rd');
      if (rd) easeReading(rd, `ol:pack:${z.id}:${side}`, rpm(), 0, app.lang, 'rpm');
    },
  });
}

function loopName(app: AppHost, loopId: string): string {
  const loops = app.rig.loops;
  const i = loops.findIndex((l) => l.id === loopId);
  const loop = loops[i];
  if (!loop) return loopId;
  if (loop.kind === 'custom' && loops.filter((l) => l.kind === 'custom').length === 1) return textOf('ol.loop.custom');
  return `${textOf(loop.kind === 'custom' ? 'ol.loop.custom' : 'ol.loop.aio')} · ${fillTemplate(textOf('ol.loopN'), { n: i + 1 })}`;
}

function radiatorRow(ctx: TreeContext, z: RigZone): KeyedItem {
  const app = ctx.app;
  const rad = radiatorOf(z)!;
  const loop = app.rig.loops.find((l) => l.id === rad.loopId);
  const mark = loop ? (loop.kind === 'aio' ? textOf('ol.loop.aio') : loopName(app, loop.id)) : '';
  const name = `${fillTemplate(textOf('ol.radiator'), { n: rad.size })} · ${textOf(rad.config === 'push-pull' ? 'ol.rad.pushPull' : 'ol.rad.single')}`;
  return row({
    key: `radiator:${z.id}`, kind: 'radiator', id: z.id, level: 2, name, icon: 'radiator', dot: null, sel: { kind: 'radiator', id: z.id },
    data: { zoneId: z.id }, sigExtra: `${mark}|${app.lang}`, marks: () => (mark ? [createEl('span', { class: 'mk' }, mark)] : []),
  });
}

// The tree ---------------------------------------------------------------------------------------

function coolingRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const rig = app.rig;
  const out: KeyedItem[] = [];
  let findings: AdvisorFinding[] = [];
  let sim: RigSim | null = null;
  try {
    sim = app.rigOps.sim;
    findings = app.rigOps.advice;
  } catch (err) {
    console.error('[outliner] airflow failed:', err);
  }
  const fans = sim?.fans ?? [];
  const simCfm = (id: string): number | null => {
    const own = fans.filter((f) => f.zoneId === id && !f.key.endsWith(':pull'));
    return own.length === 0 ? null : own.reduce((a, f) => a + f.cfmEff, 0);
  };
  const active = activeZones(rig).sort((a, b) => zoneRank(a.id) - zoneRank(b.id));
  const head = grpHead(ctx, 'case', textOf('ol.grp.case'), active.length, { act: 'add-zone', title: textOf('ol.addZone') });
  out.push(head.item);
  if (head.open) {
    const listed = active.filter((z) => (!ctx.problemsOnly || zoneHasProblem(app, z))
      && matches(ctx.q, zoneDisplayName(app, z), zoneLabel(app, z.id), specName(specOf(app, z.defaultSpecId)),
        ...zoneChannels(z).map((c) => (c ? headerName(app, c) ?? c : ''))));
    const activeIds = new Set(active.map((z) => z.id));
    const empty = ctx.problemsOnly ? [] : zoneIds.filter((id) => !activeIds.has(id) && matches(ctx.q, zoneLabel(app, id)));
    const tower = towerLabel(app);
    const caseName = fillTemplate(textOf('ol.tower'), { n: tower });
    const caseListed = !ctx.problemsOnly && matches(ctx.q, textOf('ol.grp.case'), caseName, textOf('rig.towerSize'));
    const rigEmpty = active.length === 0 && ctx.q === '' && !ctx.problemsOnly;
    if (!rigEmpty && listed.length === 0 && empty.length === 0 && !caseListed) out.push(noMatch('case'));
    else {
      if (caseListed) {
        const units = active.reduce((n, z) => n + zoneFanUnits(app, z), 0);
        const mark = active.length > 0 ? `${countText(textOf('ol.zonesN'), active.length)} · ${countText(textOf('ol.fansN'), units)}` : '';
        out.push(row({
          key: 'case:case', kind: 'case', id: 'case', level: 1, name: caseName, icon: 'case', dot: null, cls: 'pinned', sel: { kind: 'case', id: 'case' },
          title: textOf('ol.towerTitle'), sigExtra: `${mark}|${app.lang}`,
          marks: () => (mark ? [createEl('span', { class: 'mk' }, mark)] : []),
          actions: () => [iconBtn('case-more', 'more', textOf('ol.act.more'), { 'aria-haspopup': 'menu' })],
        }));
      }
      if (rigEmpty) {
        const line = textOf('ol.empty.rig.line');
        const btn = textOf('ol.empty.rig.btn');
        out.push({
          key: 'empty:rig', sig: `${line}|${btn}`, data: { sel: null } satisfies OutlinerRowData,
          build: () => createEl('div', { class: 'rnote lead' }, line, ' ', createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'add-zone' }, iconSvg('plus', 's10'), btn)),
        });
      }
      for (const z of listed) {
        out.push(zoneRow(ctx, z, simCfm));
        const note = zoneNote(app, z, findings);
        if (note) out.push(note);
        if (radiatorOf(z) && (!ctx.folded.has(`zone:${z.id}`) || ctx.q !== '')) {
          if (isPushPull(z)) out.push(packRow(ctx, z, 'push'), packRow(ctx, z, 'pull'));
          out.push(radiatorRow(ctx, z));
        }
      }
      if (empty.length > 0) {
        const open = !ctx.folded.has('empty') || ctx.q !== '';
        out.push(row({
          key: 'folder:empty', kind: 'folder', id: 'empty', level: 1, name: textOf('ol.emptyZones'), icon: 'folder', dot: null, cls: 'folder', color: 'var(--muted)',
          sel: null, foldKey: 'empty', open, sigExtra: String(empty.length),
          marks: () => [createEl('span', { class: 'mk' }, String(empty.length))],
        }));
        if (open) {
          for (const id of empty) {
            const label = zoneLabel(app, id);
            out.push(row({
              key: `ghost:${id}`, kind: 'ghost', id, level: 2, name: fillTemplate(textOf('ol.ghost'), { n: label }), icon: isGpuZone(id) ? 'gpu' : 'fan', dot: null,
              cls: 'unassigned ghost', sel: null, data: { zoneId: id }, title: textOf('ol.enableZone'), sigExtra: app.lang,
              actions: () => [iconBtn('enable-zone', 'plus', `${textOf('ol.enableZone')} ${label}`, { title: textOf('ol.enableZone') })],
            }));
          }
        }
      }
    }
  }
  if (!ctx.problemsOnly) out.push(...probeRows(ctx));
  if (rig.loops.length > 0) out.push(...loopRows(ctx));
  return out;
}

function probeRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const all = app.probeOps.probes();
  const listed = all.filter((p) => matches(ctx.q, p.name, textOf('pb.ol.grp.probes'), ...p.members.map((m) => m.name)));
  if (ctx.q !== '' && listed.length === 0) return [];
  const head = grpHead(ctx, 'probes', textOf('pb.ol.grp.probes'), all.length, { act: 'add-probe', title: textOf('pb.ol.addProbe') });
  const out = [head.item];
  if (!head.open) return out;
  for (const p of listed) {
    const hidden = !p.visible;
    const eyeTitle = textOf(hidden ? 'pb.ol.show' : 'pb.ol.hide');
    const kind = EASE_OF[p.type ?? 'Temperature'] ?? 'flow';
    const digits = p.type === 'Temperature' || !p.type ? 1 : 0;
    const read = () => app.probeOps.probe(p.id);
    out.push(row({
      key: `probe:${p.id}`, kind: 'probe', id: p.id, level: 1, name: p.name, icon: 'probe', dot: p.health === 'lost' ? 'lost' : null,
      cls: `probe${hidden ? ' hid' : ''}`, sel: { kind: 'probe', id: p.id }, data: { probeId: p.id, rename: { kind: 'probe', id: p.id } },
      title: hidden ? `${p.name} · ${textOf('pb.ol.hiddenT')}` : p.name, sigExtra: `${hidden}|${p.members.length}|${p.type}|${app.lang}|${eyeTitle}`,
      marks: () => (hidden ? [createEl('span', { class: 'mk', title: textOf('pb.ol.hiddenT') }, iconSvg('eye-off', 's10'))] : []),
      val: () => (p.members.length === 0 ? createEl('span', { class: 'mk' }, textOf('pb.ol.noSensor'))
        : readingEl(p.value, kind === 'flow' ? 'plain' : kind, { lang: app.lang, digits })),
      actions: () => [
        createEl('button', { type: 'button', class: `icon-btn xs${hidden ? ' on' : ''}`, 'data-act': 'probe-eye', title: eyeTitle, 'aria-label': `${eyeTitle} · ${p.name}` }, iconSvg(hidden ? 'eye-off' : 'eye', 's12')),
        iconBtn('probe-more', 'more', textOf('ol.act.more'), { 'aria-haspopup': 'menu' }),
      ],
      update: (el) => {
        const v = read();
        const rd = el.querySelector('.val .rd');
        if (rd) easeReading(rd, `ol:probe:${p.id}`, v?.value ?? null, digits, app.lang, kind);
        const dot = el.querySelector('.kt .dot');
        if (dot) setAttr(dot, 'class', v?.health === 'lost' ? 'dot cut lost' : 'dot cut hidden');
        const kt = el.querySelector<HTMLElement>('.kt');
        if (kt) setStyleProp(kt, '--c', (v?.type ?? 'Temperature') === 'Temperature' && typeof v?.value === 'number' ? tempColor(v.value) : 'var(--text2)');
      },
    }));
  }
  return out;
}

function loopRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const rig = app.rig;
  const pumpProblem = (ch: string) => ch === '' || PROBLEM.has(channelHealth(app, ch));
  const listed = rig.loops.filter((l) => {
    const pumps = rig.pumps.filter((p) => p.loopId === l.id);
    if (ctx.problemsOnly) return pumps.some((p) => pumpProblem(p.channelId));
    return matches(ctx.q, textOf(l.kind === 'custom' ? 'ol.loop.custom' : 'ol.loop.aio'), textOf('ol.pump'),
      ...pumps.map((p) => (p.channelId ? app.channel(p.channelId)?.name ?? p.channelId : '')));
  });
  const head = grpHead(ctx, 'loops', textOf('ol.grp.loops'), listed.length);
  const out = [head.item];
  if (!head.open) return out;
  for (const l of listed) {
    const pumps = rig.pumps.filter((p) => p.loopId === l.id);
    const rads = rig.zones.filter((z) => z.enabled && radiatorOf(z)?.loopId === l.id);
    const res = rig.reservoirs.filter((r) => r.loopId === l.id);
    const has = pumps.length + rads.length + res.length > 0;
    const fk = `loop:${l.id}`;
    const open = has && (!ctx.folded.has(fk) || ctx.q !== '');
    const units = rads.reduce((n, z) => n + zoneFanUnits(app, z), 0);
    const health = () => (pumps.length === 0 ? null : worstHealth(pumps.map((p) => (p.channelId ? channelHealth(app, p.channelId) : 'idle'))));
    out.push(row({
      key: `loop:${l.id}`, kind: 'loop', id: l.id, level: 1, name: loopName(app, l.id), icon: 'drop', dot: health() ? dotOf(health()!) : null, color: 'var(--info)',
      sel: { kind: 'loop', id: l.id }, foldKey: has ? fk : undefined, open, sigExtra: `${units}|${app.lang}`,
      marks: () => [createEl('span', { class: 'mk' }, countText(textOf('ol.fansN'), units))],
      update: (el) => {
        const h = health();
        const dot = el.querySelector('.kt .dot');
        if (dot) dot.setAttribute('class', h ? `dot cut ${dotOf(h)}` : 'dot cut hidden');
      },
    }));
    if (!open) continue;
    for (const p of pumps) {
      const hid = p.channelId || '';
      const rpm = () => (hid ? app.channel(hid)?.rpm ?? null : null);
      out.push(row({
        key: `pump:${p.id}`, kind: 'pump', id: p.id, level: 2, name: textOf('ol.pump'), icon: 'pump', dot: null, cls: hid ? '' : 'unassigned',
        sel: { kind: 'pump', id: p.id }, data: { channelId: hid }, sigExtra: `${hid ? headerName(app, hid) ?? hid : ''}|${app.lang}`,
        marks: () => [hid ? placeMark(headerName(app, hid) ?? hid) : createEl('span', { class: 'mk place unb' }, textOf('rig.unbound'))],
        val: () => readingEl(rpm(), 'rpm', { lang: app.lang }),
        update: (el) => {
          const rd = el.querySelector('.val .rd');
          if (rd) easeReading(rd, `ol:pump:${p.id}`, rpm(), 0, app.lang, 'rpm');
        },
      }));
    }
    for (const z of rads) {
      out.push(row({
        key: `loopRad:${l.id}:${z.id}`, kind: 'radiator', id: z.id, level: 2, dot: null, icon: 'radiator',
        name: `${fillTemplate(textOf('ol.radiator'), { n: radiatorOf(z)!.size })} · ${zoneDisplayName(app, z)}`,
        sel: { kind: 'radiator', id: z.id }, data: { zoneId: z.id }, sigExtra: app.lang,
        marks: () => [createEl('span', { class: 'mk' }, iconSvg('link', 's10'))],
      }));
    }
    for (const r of res) {
      out.push(row({
        key: `reservoir:${r.id}`, kind: 'reservoir', id: r.id, level: 2, name: textOf('ol.reservoir'), icon: 'reservoir', dot: null, cls: 'dim',
        sel: { kind: 'loop', id: l.id }, title: textOf('ol.reservoirTitle'), sigExtra: app.lang,
      }));
    }
  }
  return out;
}

/** "+12 CFM", "−3 CFM", "±0 CFM": the case's net airflow, rounded, with its sign. */
export function netText(net: number): string {
  const n = Math.round(net);
  const sign = n > 0 ? '+' : n < 0 ? '\u2212' : '±';
  return `${sign}${Math.abs(n)}\u202FCFM`;
}

function coolingChips(ctx: TreeContext): SummaryChip[] {
  const app = ctx.app;
  const out: SummaryChip[] = [];
  let sim: RigSim | null = null;
  let findings: AdvisorFinding[] = [];
  try {
    sim = app.rigOps.sim;
  } catch {
    sim = null;
  }
  try {
    findings = app.rigOps.advice;
  } catch {
    findings = [];
  }
  const active = activeZones(app.rig);
  if (sim && active.length > 0) {
    const p = sim.pressure;
    const neg = p.class === 'negative';
    out.push({
      key: 'net', tone: neg ? 'warn' : 'quiet', dot: neg ? 'warn' : p.class === 'positive' ? 'ok' : 'idle',
      text: textOf('ol.sum.net').replace('{n}', netText(p.netCfm)), title: textOf('ol.sum.netTitle'),
    });
  }
  const unbound = active.filter((z) => zoneUnbound(z)).length;
  if (unbound > 0) out.push({ key: 'unbound', tone: 'warn', dot: 'warn', text: countText(textOf('ol.sum.unbound'), unbound), title: textOf('ol.sum.unboundTitle'), click: true });
  if (findings.length > 0) out.push({ key: 'advice', tone: 'quiet', text: countText(textOf('ol.sum.advice'), findings.length), title: textOf('ol.sum.adviceTitle'), click: true });
  return out;
}

export const coolingTree: OutlinerTree = {
  workspace: 'cooling',
  rows: coolingRows,
  chips: coolingChips,
  actions: coolingActions,
  fixes: coolingFixes,
};
