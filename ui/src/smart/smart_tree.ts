// The smart workspace's outliner tree: the components smart keeps under their ceiling, the fan
// groups it steers (and the pumps it never steers), and the tests and reports; and its chips (the
// status and the ceiling).

import { isTuneActive } from '../tune/model/tune_records';
import { reportSummary } from '../tune/tune_texts';
import { grpHead, matches, row, type OutlinerTree, type SummaryChip, type TreeContext } from '../app/outliner_rows';
import { createEl, setAttr, setClass, setStyleProp, setText, type KeyedItem } from '../kit/dom';
import { deviceColorVar, formatNum, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { currentView, fmtC, fmtPct, groupIcon, reasonText, signed, smartNoiseFigure, stateTone, statusBarText, stateText, trialCover, tx, gpuLimText, limBadge, limText } from './smart_kit';
import { formatClock, tuneRemainingS } from '../tune/tune_texts';
import { worstFinding } from './smart_report_pages';
import type { SmartUiState, SmartView } from '../app/smart_ops';
import { placeEngineGroups } from '../app/smart_placing';

/**
 * The smart frame of the newest render: the rows' updaters read it, so that they follow the latest
 * figures between rebuilds. Null when it could not be computed: the rows then keep what they show.
 */
let newestFrame: SmartView | null = null;

const framesOf = new WeakMap<TreeContext, SmartView | null>();

/** The smart frame of one render (the tree and its chips share it), computed under a guard. */
function frameOf(ctx: TreeContext): SmartView | null {
  if (framesOf.has(ctx)) return framesOf.get(ctx) ?? null;
  let frame: SmartView | null = null;
  try {
    frame = currentView(ctx.app);
  } catch (err) {
    console.error('[outliner] smart frame failed:', err);
  }
  framesOf.set(ctx, frame);
  newestFrame = frame;
  return frame;
}

/** A small icon mark of a row. */
const iconMark = (cls: string, icon: string, title?: string): HTMLElement => createEl('span', { class: `mk ${cls}`, title }, iconSvg(icon, 's10'));

/** The mark of a steered group: a lock while fixed or capped, else what its duty follows. */
function groupReasonIcon(g: { fixed: boolean; reason: string; args: { cap?: string | null } }): string {
  if (g.fixed || g.args.cap) return 'lock';
  switch (g.reason) {
    case 'cpu': return 'thermo';
    case 'coolant': return 'drop';
    case 'gpuCore': case 'gpuHotspot': case 'gpuMemory': return 'gpu';
    case 'case': return 'wind';
    case 'none': return 'pause';
    case 'excluded': case 'notOwned': return 'lock';
    default: return 'roravu';
  }
}

/** Sets a group row's reason mark to its icon, rebuilding it only when the icon changes. */
function syncReasonMark(el: Element, icon: string): void {
  const mark = el.querySelector('.sm-rg');
  if (!mark || mark.getAttribute('data-icon') === icon) return;
  mark.setAttribute('data-icon', icon);
  mark.replaceChildren(iconSvg(icon, 's10'));
}

/** A health report's finding severity as a row dot. */
const SEVERITY_DOT: Record<string, string> = { bad: 'crit', warn: 'degraded', info: 'idle', ok: 'ok' };
/** A stored report's tone as its tile's tint. */
const TONE_COLOR: Record<string, string> = { ok: 'var(--ok)', warn: 'var(--warn)' };

const COMPONENTS = [
  { k: 'cpu', icon: 'chip', sub: 'cpu', color: 'var(--dev-1)' }, { k: 'gpu', icon: 'gpu', sub: 'gpuCore', color: 'var(--dev-3)' },
  { k: 'coolant', icon: 'drop', sub: 'coolant', color: 'var(--dev-2)' }, { k: 'case', icon: 'wind', sub: 'case', color: 'var(--dev-7)' },
] as const;

function componentRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const h = grpHead(ctx, 'sm-comp', textOf('sm.ol.components'), 4);
  const out = [h.item];
  if (!h.open) return out;
  for (const c of COMPONENTS) {
    const name = textOf(`sm.comp.${c.k}`);
    if (!matches(ctx.q, name)) continue;
    out.push(row({
      // Component names differ at their start ("Graphics card" beside "Graphics card fans" below).
      key: `component:${c.k}`, kind: 'component', id: c.k, level: 1, name, keepHead: true, icon: c.icon, color: c.color, dot: 'idle', sel: { kind: 'component', id: c.k }, cls: 'sm-row',
      sigExtra: app.lang, val: () => createEl('span', null, '—'),
      marks: () => [createEl('span', { class: 'sm-margin-bar' }, createEl('i')), c.k === 'cpu' || c.k === 'gpu' ? createEl('span', { class: 'sm-lim' }) : null].filter((x): x is HTMLSpanElement => x !== null),
      update: (el) => {
        const view = newestFrame;
        if (!view) return;
        const comp = view.comps[c.sub];
        const rt = app.smart.smartRuntime;
        const ambient = rt?.ambient.c;
        const ignored = c.k !== 'case' && comp.state === 'ignored' && comp.available && !!comp.why;
        let val: string;
        if (c.k === 'case') val = comp.meas !== null && typeof ambient === 'number' ? signed(comp.meas - ambient, 0, 'K') : '—';
        else if (ignored) val = `${fmtC(comp.meas)} · ${comp.why?.startsWith('thermal') ? textOf('sm.lim.s.thermal') : stateText('ignored', comp.why)}`;
        // The unit once, so that the component's name keeps its room in the row.
        else val = `${formatNum(comp.meas, 0)} / ${fmtC(comp.ceilingEff)}`;
        const v = el.querySelector('.val');
        if (v) setText(v, val);
        const dot = el.querySelector('.kt .dot');
        const d = !comp.available || comp.state === 'ignored' ? 'idle' : comp.state === 'priceCapped' || comp.state === 'unreachable' ? 'crit' : comp.state === 'price' ? 'degraded' : 'ok';
        if (dot) setAttr(dot, 'class', `dot cut ${d}`);
        setClass(el, 'off', !comp.available);
        // An ignored component's margin and limiter say nothing: the style sheet hides them.
        setClass(el, 'sm-ign', ignored);
        const lim = el.querySelector('.sm-lim');
        if (lim) {
          const cls = c.k === 'cpu' ? rt?.limiter.cpu ?? 'unknown' : rt?.limiter.gpu ?? 'unknown';
          setText(lim, limBadge(cls));
          setAttr(lim, 'title', c.k === 'cpu' ? limText(cls) : gpuLimText(cls));
        }
        const bar = el.querySelector<HTMLElement>('.sm-margin-bar i');
        if (bar) {
          setStyleProp(bar, '--v', `${comp.ceilingEff !== null && comp.meas !== null ? Math.max(0, Math.min(100, ((comp.ceilingEff - comp.meas) / 20) * 100)) : 0}%`);
          if (bar.parentElement) setAttr(bar.parentElement, 'data-tone', stateTone(comp.state));
        }
        let title = tx('sm.ol.compT', { k: name, meas: fmtC(comp.meas), c: fmtC(comp.ceilingEff), st: stateText(comp.state, comp.why) });
        if (c.k === 'gpu') title = `${title}\n${tx('sm.ol.gpuT', { a: fmtC(view.comps.gpuHotspot.meas), b: fmtC(view.comps.gpuMemory.meas) })}`;
        setAttr(el, 'title', title);
      },
    }));
  }
  return out;
}

/**
 * What an air group's name keeps when the column cuts it: the zone's name, whole, when the language
 * puts it last ("Ventilateurs Avant"); the start when the zone comes first ("Front fans").
 */
function zoneKept(name: string): { keep?: string; keepHead?: boolean } {
  const [pre = '', post = ''] = textOf('sm.g.air').split('{name}');
  if (!name.startsWith(pre) || !name.endsWith(post) || name.length <= pre.length + post.length) return {};
  return post === '' ? { keep: name.slice(pre.length) } : { keepHead: true };
}

function actuatorRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const map = app.smart.smartRoleMap;
  const groups = map?.groups ?? [];
  const pumps = map?.pumps ?? [];
  const unplaced = placeEngineGroups(map, app.smart.smartRuntime?.groups ?? []).unplaced;
  // The count, the rows and the line that there is nothing to steer tell the same: the engine's
  // groups the rig does not hold are rows too.
  const h = grpHead(ctx, 'sm-act', textOf('sm.ol.actuators'), groups.length + unplaced.length + pumps.length);
  const out = [h.item];
  if (!h.open) return out;
  const shown: KeyedItem[] = [];
  const duty = (el: Element, r: SmartView['groups'][number]) => {
    const v = el.querySelector('.val');
    if (v && !r.fixed) setText(v, `${fmtPct(r.planPct)} ← ${fmtPct(r.actualPct)}`);
    syncReasonMark(el, groupReasonIcon(r));
  };
  for (const g of groups) {
    const name = app.smart.groupName(g.id);
    if (!matches(ctx.q, name, ...g.headers.map((x) => app.channel(x)?.name ?? x))) continue;
    // A name that goes on with what tells it from a group alike ("Radiator · Front") keeps that whole.
    const tell = name.includes(' · ') ? name.slice(name.indexOf(' · ') + 3) : '';
    shown.push(row({
      key: `actuator:${g.id}`, kind: 'actuator', id: g.id, level: 1, name, ...(tell ? { keep: tell } : g.kind === 'air' ? zoneKept(name) : {}), icon: groupIcon(g.kind), color: deviceColorVar(g.headers[0] ?? g.id), dot: null,
      sel: { kind: 'actuator', id: g.id }, cls: `sm-row${g.fixed ? ' sm-fixed' : ''}`, sigExtra: `${app.lang}|${g.fixed}|${g.fixedWhy ?? ''}`,
      marks: () => [createEl('span', { class: 'mk sm-rg' })],
      val: () => createEl('span', null, g.fixed ? textOf(g.fixedWhy === 'notOwned' ? 'sm.ol.notOwned' : 'sm.ol.curve') : '—'),
      update: (el) => {
        const r = newestFrame?.groups.find((x) => x.id === g.id);
        if (!r) return;
        duty(el, r);
        setAttr(el, 'title', `${name}\n${r.fixed ? '' : `${tx('sm.ol.planT', { plan: fmtPct(r.planPct), act: fmtPct(r.actualPct) })}\n`}${reasonText(r)}`);
      },
    }));
  }
  // Groups the engine steers that the rig's description does not hold: named in words, with their figures.
  for (const r of unplaced) {
    const name = app.smart.groupName(r.id);
    if (!matches(ctx.q, name)) continue;
    shown.push(row({
      key: `actuator:${r.id}`, kind: 'actuator', id: r.id, level: 1, name, icon: groupIcon(r.kind), color: deviceColorVar(r.id), dot: null,
      sel: { kind: 'actuator', id: r.id }, cls: 'sm-row sm-unplaced', sigExtra: `${app.lang}|unplaced`,
      marks: () => [createEl('span', { class: 'mk sm-rg' })], val: () => createEl('span', null, '—'),
      update: (el) => {
        const g = newestFrame?.groups.find((x) => x.id === r.id);
        if (g) duty(el, g);
      },
    }));
  }
  for (const p of pumps) {
    const header = app.channel(p)?.name ?? p;
    if (!matches(ctx.q, textOf('sm.g.pump'), header)) continue;
    shown.push(row({
      // The header's name tells one pump from another: it stays whole when short enough.
      key: `sm-pump:${p}`, kind: 'smPump', id: p, level: 1, name: `${textOf('sm.g.pump')} · ${header}`, keep: header, icon: 'pump', color: deviceColorVar(p), dot: null, sel: null,
      cls: 'sm-row sm-fixed sm-pump', title: textOf('sm.why.pump'), marks: () => [iconMark('sm-lock', 'lock')], val: () => createEl('span', null, textOf('sm.ol.fixed')),
    }));
  }
  // The line says that smart has nothing to steer, not that the query found nothing.
  if (groups.length === 0 && unplaced.length === 0 && pumps.length === 0) {
    shown.unshift({ key: 'sm-act-none', sig: textOf('sm.ol.none'), data: { sel: null }, build: () => createEl('div', { class: 'rnote' }, textOf('sm.ol.none')) });
  }
  return [...out, ...shown];
}

function testRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  // The count ignores the query and whether a test runs.
  const h = grpHead(ctx, 'sm-tests', textOf('sm.ol.tests'), 3 + (app.smart.quickCheckReady ? 1 : 0) + app.tune.reports.length);
  const out = [h.item];
  if (!h.open) return out;
  if (matches(ctx.q, textOf('lh.ol.health'))) {
    out.push(row({
      key: 'health:report', kind: 'health', id: 'report', level: 1, name: textOf('lh.ol.health'), icon: 'graph', dot: null, sel: { kind: 'health', id: 'report' },
      cls: 'sm-row lh-row', title: textOf('lh.ol.healthT'), sigExtra: app.lang, val: () => createEl('span', null, '—'),
      update: (el) => {
        const r = app.smart.smartHealth;
        const v = el.querySelector('.val');
        if (v) setText(v, r && r.n > 0 ? String(r.n) : '—');
        // The dot tells the worst finding's severity; none without a report.
        const worst = r ? worstFinding(r) : null;
        const dot = el.querySelector('.kt .dot');
        if (dot) setAttr(dot, 'class', `dot cut ${worst ? SEVERITY_DOT[worst.severity] ?? 'idle' : 'hidden'}`);
      },
    }));
  }
  if (matches(ctx.q, textOf('sm.rep.title'))) {
    out.push(row({
      key: 'report:trial', kind: 'report', id: 'trial', level: 1, name: textOf('sm.rep.title'), icon: 'history', dot: null, sel: { kind: 'report', id: 'trial' },
      cls: 'sm-row', sigExtra: app.lang, val: () => createEl('span', null, '—'),
      update: (el) => {
        // Asking for the report loads it (at most once a minute); its arrival notifies a render.
        const r = app.smart.trialReportState().value;
        const m = r && typeof r.minutes === 'number' ? r.minutes : 0;
        const v = el.querySelector('.val');
        // The time the report's page says it observed, not the minutes it holds (active ones count there too).
        if (v) setText(v, m > 0 ? trialCover(r).h : '—');
        setAttr(el, 'title', m > 0 ? tx('sm.rep.cover', trialCover(r)) : textOf('sm.rep.empty'));
      },
    }));
  }
  out.push(...guidedTestRows(ctx));
  return out;
}

/** The guided test and its stored reports (the first ten while no query narrows them). */
function guidedTestRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const out: KeyedItem[] = [];
  const active = isTuneActive(app.tune.state);
  if (matches(ctx.q, textOf('tn.ol.optimise'))) {
    out.push(row({
      key: 'tune:optimise', kind: 'tune', id: active ? 'live' : 'new', level: 1, name: textOf('tn.ol.optimise'), icon: 'radar', dot: active ? 'reconnecting' : null,
      sel: { kind: 'tune', id: active ? 'live' : 'new' }, cls: 'sm-row tn-row', title: textOf(active ? 'tn.ol.liveT' : 'tn.ol.optimiseT'),
      sigExtra: `${app.lang}|${active}`, val: () => createEl('span', null, ''),
      update: (el) => {
        const st = app.tune.state;
        const v = el.querySelector('.val');
        if (!v) return;
        const phase = (app.tune.progress?.phase as string | undefined) ?? (st.phase as string | null) ?? 'P0';
        const hold = st.hold as { maxLeftS?: unknown } | null | undefined;
        const holdLeft = typeof hold?.maxLeftS === 'number' ? hold.maxLeftS : 0;
        setText(v, st.state === 'running' ? tx('tn.ol.running', { n: Number(phase.slice(1)) + (phase[0] === 'Q' ? 1 : 0) })
          : st.state === 'holding' ? `${textOf('tn.chip.hold')} · ${formatClock(holdLeft)}`
            : st.state === 'fitting' ? textOf('tn.chip.fit') : st.state === 'starting' ? textOf('tn.chip.start') : '');
        const base = textOf(active ? 'tn.ol.liveT' : 'tn.ol.optimiseT');
        setAttr(el, 'title', st.state === 'running' ? `${base}\n${tx('tn.tk.left', { t: formatClock(tuneRemainingS(st)) })}` : base);
      },
    }));
  }
  if (!active && app.smart.quickCheckReady && matches(ctx.q, textOf('tn.ol.quick'))) {
    out.push(row({
      key: 'tune:quick', kind: 'tune', id: 'quick', level: 1, name: textOf('tn.ol.quick'), icon: 'target', dot: null, sel: { kind: 'tune', id: 'quick' },
      cls: 'sm-row tn-row', title: textOf('tn.ol.quickT'), sigExtra: app.lang, val: () => createEl('span', null, ''),
    }));
  }
  const reports = app.tune.reports.map((m) => ({ m, s: reportSummary(m) })).filter(({ s }) => matches(ctx.q, s.name) || matches(ctx.q, s.value));
  for (const { m, s } of ctx.q || listAllReports ? reports : reports.slice(0, REPORTS_SHOWN)) {
    const id = m.id as string;
    const decision = typeof m.decision === 'string' && ['apply', 'trial', 'ignore'].includes(m.decision) ? m.decision : null;
    const item = row({
      key: `tuneReport:${id}`, kind: 'tuneReport', id, level: 1, name: s.name, icon: m.outcome === 'aborted' ? 'stop' : m.drill === true ? 'shield' : 'history',
      color: TONE_COLOR[s.tone] ?? 'var(--muted)', dot: null, sel: { kind: 'tuneReport', id }, cls: 'sm-row tn-rep', keepHead: true,
      title: decision ? `${s.name} · ${s.value}\n${textOf(`tn.dec.${decision}`)}` : `${s.name} · ${s.value}`,
      sigExtra: `${app.lang}|${s.value}|${s.tone}|${decision}`, val: () => createEl('span', null, s.value),
      marks: () => (decision === 'apply' ? [iconMark('tn-applied', 'wand', textOf('tn.dec.apply'))] : []),
    });
    const build = item.build;
    out.push({ ...item, build: () => { const el = build(); el.setAttribute('data-tone', s.tone); return el; } });
  }
  if (!ctx.q && reports.length > REPORTS_SHOWN) {
    const label = listAllReports ? textOf('tn.ol.fewer') : `${textOf('tn.ol.all')} (${reports.length})`;
    out.push({
      key: 'tune:all', sig: label, data: { sel: null },
      build: () => createEl('div', { class: 'ol-more tn-more' },
        createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'tn-all', title: textOf('tn.ol.allT') }, label)),
    });
  }
  return out;
}

/** Stored reports listed before the "All reports…" toggle; the toggle is one flag for the page. */
const REPORTS_SHOWN = 10;
let listAllReports = false;

/**
 * The state chip's look: while smart watches or steers, its dot tells how close to the ceilings it
 * runs and the chip warns only on a warning; a fallback or settings too new warn; anything else is idle.
 */
export function stateChipLook(st: Pick<SmartUiState, 'state' | 'tone'>): { dot: string; tone: string } {
  if (st.state === 'trial' || st.state === 'active' || st.state === 'prudent') {
    return { dot: st.tone === 'over' ? 'crit' : st.tone === 'engaged' || st.tone === 'warn' ? 'warn' : 'ok', tone: st.tone === 'warn' ? 'warn' : 'quiet' };
  }
  if (st.state === 'fallback' || st.state === 'tooNew') return { dot: 'warn', tone: 'warn' };
  return { dot: 'idle', tone: 'quiet' };
}

export const smartTree: OutlinerTree = {
  workspace: 'smart',
  actions: {
    'tn-all': ({ app }) => {
      listAllReports = !listAllReports;
      app.notify();
    },
  },
  rows: (ctx) => {
    frameOf(ctx);
    return [...componentRows(ctx), ...actuatorRows(ctx), ...testRows(ctx)];
  },
  chips(ctx) {
    const app = ctx.app;
    const st = app.smart.smartUiState();
    const out: SummaryChip[] = [];
    const status = statusBarText(app, st);
    const active = !app.smart.tooNew && app.smart.smartConfig.mode === 'active';
    const look = stateChipLook(st);
    out.push({ key: 'sm-state', tone: look.tone, dot: look.dot, text: status, title: `${status}\n${textOf(active ? 'sa.mode.activeT' : 'sm.sb.title')}` });
    const c = fmtC(app.smart.effectiveSmart.ceilingC);
    const noise = smartNoiseFigure(st, app.smart.smartRuntime, frameOf(ctx)?.dbaPlan);
    const text = noise ? tx(noise.runs ? 'sa.ol.sum' : 'sm.ol.sum', { c, db: formatNum(noise.db, 0) }) : tx('sm.t.ceiling', { c });
    out.push({ key: 'sm-sum', tone: 'quiet', text, title: textOf('sm.ctx.ceilingT') });
    return out;
  },
};
