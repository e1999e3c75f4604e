// The learning and health report, the trial report, and the model card with its lineage: what the
// health findings say and suggest, the weekly trends, the state of online learning, the trial by
// load, and the list of earlier models with their restore.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import type { HealthFinding, HealthReport } from '../core/normalize';
import { errorMessage, isObject, jsonText, type JsonObject } from '../base/json';
import { makeButton, primaryButton, segmented } from '../kit/controls';
import { createEl, setAttr, setDisabled, setHidden } from '../kit/dom';
import { formatNum, quantityText, textOf } from '../kit/i18n';
import { LiveParts } from '../sensors/sensor_kit';
import {
  compName, dayMonth, dayMonthTime, duration, fmtC, fmtDb, fmtK, fmtMs, fmtPct, fmtW, limShort, liveLine, mostFrequentWhy, signed, trialCover, tx, whyText,
} from './smart_kit';
import { isProposal, relearnKind, type Relearn } from './model/smart_records';
import type { ModelEntry } from './model/smart_runtime_records';
import { missingMapWord } from '../tune/model/tune_records';

// Texts of the learning state -----------------------------------------------------------------------

export const relearnText = (r: Relearn): string => textOf(`lh.why.${relearnKind(r)}`);

export function learnStateText(app: AppHost): string {
  const l = app.smart.smartRuntime?.learn;
  if (!l) return textOf('lh.learn.s.off');
  switch (l.state) {
    case 'learning': return textOf('lh.learn.s.learning');
    case 'waiting': {
      const known = ['noModel', 'mode', 'unsteady', 'safety', 'sensor', 'noAmbient', 'noWitness'];
      const why = !l.why ? textOf('lh.learn.w.unsteady') : known.includes(l.why) ? textOf(`lh.learn.w.${l.why}`) : l.why;
      return tx('lh.learn.s.waiting', { why });
    }
    case 'frozen': return tx('lh.learn.s.frozen', { why: l.relearn ? relearnText(l.relearn) : l.why ?? textOf('lh.why.relearn') });
    case 'relearn': return textOf('lh.learn.s.relearn');
    case 'error': return textOf('lh.learn.s.error');
    default: return textOf('lh.learn.s.off');
  }
}

const SEVERITY: Record<string, number> = { ok: 0, info: 1, warn: 2, bad: 3 };
export function worstFinding(r: HealthReport): HealthFinding | null {
  let w: HealthFinding | null = null;
  for (const f of r.findings) if (!w || (SEVERITY[f.severity] ?? 0) > (SEVERITY[w.severity] ?? 0)) w = f;
  return w;
}

const pctArg = (f: HealthFinding, key = 'pct'): string => (typeof f.args[key] === 'number' ? fmtPct(f.args[key] as number, 0) : '—');

export function findingText(app: AppHost, f: HealthFinding): string {
  switch (f.code) {
    case 'ok': return textOf('lh.f.ok');
    case 'noData': return textOf('lh.f.noData');
    case 'radiatorDust25': {
      const shift = app.smart.smartRuntime?.learn?.coolantTargetShiftK ?? 0;
      const active = !app.smart.tooNew && app.smart.smartConfig.mode === 'active' && shift < 0;
      return tx(active ? 'lh.f.radiatorDust25' : 'lh.f.radiatorDust25Plain', { pct: pctArg(f) });
    }
    case 'radiatorDust': case 'pumpFlow': case 'pumpSlowing': case 'gpuDust': return tx(`lh.f.${f.code}`, { pct: pctArg(f) });
    case 'gRadTrend': return tx('lh.f.gRadTrend', { pct: typeof f.args.pctPerWeek === 'number' ? fmtPct(f.args.pctPerWeek, 1) : pctArg(f) });
    case 'fanSlowing': {
      const ctl = typeof f.args.ctl === 'string' ? f.args.ctl : null;
      return tx('lh.f.fanSlowing', { name: ctl ? app.channel(ctl)?.name ?? ctl : '—', pct: pctArg(f) });
    }
    case 'relearn': {
      const r: Relearn = { reason: (typeof f.args.reason === 'string' ? f.args.reason : 'bounds') as Relearn['reason'], node: 'both', atMs: 0, detail: typeof f.args.detail === 'string' ? f.args.detail : '' };
      return tx('lh.f.relearn', { why: relearnText(r) });
    }
    default: return f.code;
  }
}

function currentRelearn(app: AppHost): Relearn | null {
  return app.smart.smartRuntime?.learn?.relearn ?? app.smart.settings.model?.learn?.relearn ?? null;
}

function openTest(app: AppHost, kind: 'full' | 'quick'): void { app.select('tune', kind); }

function findingAction(app: AppHost, f: HealthFinding): HTMLButtonElement | null {
  const full = () => primaryButton({ label: textOf('lh.act.full'), onClick: () => openTest(app, 'full') });
  const quick = () => makeButton({ label: textOf('lh.act.quick'), size: 'xs', onClick: () => openTest(app, 'quick') });
  if (f.code === 'relearn') return isProposal(currentRelearn(app)) ? quick() : full();
  if (f.code === 'radiatorDust25') return full();
  if (f.code === 'gRadTrend') return quick();
  if (f.code === 'fanSlowing' && typeof f.args.ctl === 'string') {
    const ctl = f.args.ctl;
    return makeButton({ label: textOf('lh.act.show'), size: 'xs', onClick: () => app.select('channel', ctl) });
  }
  return null;
}

function relearnBox(app: AppHost): HTMLElement | null {
  const r = currentRelearn(app);
  if (!r) return null;
  const why = relearnText(r);
  const busy = app.tuneInProgress;
  const full = primaryButton({ label: textOf('lh.act.full'), disabled: busy || app.smart.tooNew, onClick: () => openTest(app, 'full') });
  const proposal = isProposal(r);
  return createEl('div', { class: 'notice warn lh-relearn', 'data-icon': 'warn' },
    createEl('div', { class: 'notice-t' }, createEl('b', null, textOf('lh.relearn.t')), ' ', tx('lh.relearn.d', { why: why.charAt(0).toUpperCase() + why.slice(1) })),
    createEl('div', { class: 'notice-a' }, full, proposal ? makeButton({ label: textOf('lh.act.quick'), size: 'xs', onClick: () => openTest(app, 'quick') }) : null),
    proposal ? null : createEl('p', { class: 'hint' }, textOf('lh.relearn.fullOnly')));
}

/** The learned change of each base value since the test, for an online model. */
export function learnedDriftLine(app: AppHost): string {
  const m = app.smart.settings.model;
  const base = m?.learn?.base;
  if (!m || m.source !== 'online' || !base) return textOf('lh.learn.none');
  const parts: string[] = [];
  for (const k of ['uaRef', 'm', 'rDw', 'rGc', 'tAmbC']) {
    const b = base[k];
    const cur = m.params[k]?.value;
    if (typeof b !== 'number' || !(b > 0) || typeof cur !== 'number') continue;
    if (k === 'tAmbC') { if (Math.abs(cur - b) >= 0.05) parts.push(tx('lh.learn.p.tAmbC', { dk: signed(cur - b, 1, 'K') })); continue; }
    const rel = ((cur - b) / b) * 100;
    if (k === 'm' ? Math.abs(cur - b) >= 0.001 : Math.abs(rel) >= 0.1) parts.push(tx(`lh.learn.p.${k}`, { pct: signed(rel, Math.abs(rel) < 10 ? 1 : 0, '%') }));
  }
  return parts.length ? tx('lh.learn.since', { list: parts.join(', ') }) : textOf('lh.learn.none');
}

// Model card ----------------------------------------------------------------------------------------

function historyList(app: AppHost, live: LiveParts): HTMLElement {
  const el = createEl('div', { class: 'lh-hist' });
  let drawn = '';
  live.add(() => {
    const list = app.smart.smartModelHistory;
    const sig = jsonText([app.lang, list ?? 'u', app.tuneInProgress, app.smart.tooNew]);
    if (sig === drawn) return;
    drawn = sig;
    if (list === undefined) { el.replaceChildren(createEl('p', { class: 'hint' }, textOf('lh.hist.loading'))); return; }
    const rows = list.map((e) => historyRow(app, e));
    if (!list.some((e) => e.id !== 'current')) rows.push(createEl('p', { class: 'hint' }, textOf('lh.hist.empty')));
    el.replaceChildren(...rows);
  });
  return el;
}

// A refused rollback: the engine's missing part in words, any other refusal as it came.
function rollbackRefusal(app: AppHost, e: string): string {
  const missing = missingMapWord(e, app.engine.link);
  return missing ? textOf(`lh.hist.${missing}`) : tx('sm.t.failed', { e });
}

function historyRow(app: AppHost, e: ModelEntry): HTMLElement {
  const cur = e.id === 'current';
  const src = textOf(e.source === 'online' ? 'lh.hist.src.online' : e.source === 'quick' ? 'lh.hist.src.quick' : 'lh.hist.src.tune');
  const date = dayMonth(cur ? e.savedAtMs || e.tunedAt : e.savedAtMs);
  const text = tx('lh.hist.row', { date, src, conf: textOf(`tn.cf.s.${e.confidence}`), n: e.revision }) + (e.why ? ` · ${textOf(`lh.hist.why.${e.why}`)}` : '');
  const disabledWhy = !e.usable ? textOf(`lh.hist.why.${e.why ?? 'rejected'}`) : app.smart.tooNew ? textOf('sm.ctx.disTooNew') : app.tuneInProgress ? textOf('tn.wz.busy') : null;
  const action = cur ? createEl('span', { class: 'chip acc' }, textOf('lh.hist.current')) : makeButton({
    label: textOf('lh.hist.restore'), size: 'xs', disabled: disabledWhy !== null, title: disabledWhy ?? undefined,
    onClick: async (ev) => {
      const model = app.smart.settings.model;
      const same = !!model?.tuneId && model.tuneId === e.tuneId;
      const relearnCur = !!(model?.learn?.relearn || (model?.learn?.frozen.length ?? 0) > 0);
      let text2 = tx(same ? 'lh.hist.confirm' : 'lh.hist.confirmOther', { date: dayMonth(e.savedAtMs), tested: dayMonth(e.tunedAt) });
      if ((same && relearnCur) || e.relearn) text2 = `${text2} ${textOf('lh.hist.confirmRelearn')}`;
      const ok = await app.surfaces.confirm(ev.currentTarget as Element, { title: textOf('lh.hist.restore'), text: text2, confirmLabel: textOf('lh.hist.restore') });
      if (!ok) return;
      app.smart.rollbackModel(e.id).then(() => app.toast(tx('lh.hist.done', { date: dayMonth(e.savedAtMs) }), 'ok'),
        (err: unknown) => app.toast(rollbackRefusal(app, errorMessage(err)), 'warn'));
    },
  });
  return createEl('div', { class: `lh-hist-row${e.usable || cur ? '' : ' dim'}`, 'data-id': e.id }, createEl('span', { class: 'grow' }, text), action);
}

export function modelCard(app: AppHost, live: LiveParts, d: Disposables): InspectorCard {
  void d;
  const sm = app.smart;
  const model = sm.settings.model;
  const usable = sm.modelUsable;
  const summary = () => (model && usable ? tx('tn.mc.measured', { date: dayMonth(model.tunedAt), conf: textOf(`tn.cf.s.${model.confidence}`) })
    : model ? textOf('tn.ol.rejected') : textOf('sm.amb.prior'));
  return {
    id: 'sm-model', title: textOf('sm.model.title'), folded: !(model && usable), summary,
    body: () => {
      const nodes: Node[] = [];
      const rt = sm.smartRuntime;
      if (model && usable) {
        nodes.push(createEl('p', { class: 'lead' }, summary()));
        const p = model.params;
        const measured = (k: string) => p[k] && p[k]!.status !== 'prior';
        if (measured('gHiWPerK') && measured('gLoWPerK')) nodes.push(createEl('p', null, tx('tn.ln.radG', { gHi: fmtW(p.gHiWPerK!.value, 1), gLo: fmtW(p.gLoWPerK!.value, 1), pctLo: fmtPct(40) })));
        if (measured('rDw') && measured('pptObsW')) nodes.push(createEl('p', null, tx('tn.ln.dieAboveWater', { dk: fmtK(p.rDw!.value * p.pptObsW!.value, 1), w: fmtW(p.pptObsW!.value) })));
        if (p.cW) nodes.push(createEl('p', null, tx('tn.mc.water', { v: quantityText(p.cW.value / 1000, 'kJ/K', 2) })));
        nodes.push(createEl('p', null, tx('tn.mc.revision', { n: model.revision, src: textOf(model.source === 'quick' ? 'tn.mc.src.quick' : model.source === 'online' ? 'lh.hist.src.online' : 'tn.mc.src.tune') })));
        nodes.push(liveLine('sm-line', () => learnedDriftLine(app)));
        const box = relearnBox(app);
        if (box) nodes.push(box);
        const age = Math.floor((app.timers.wallNow() - model.updatedAt) / 86_400_000);
        if (!box && (model.source === 'tune' || model.source === 'quick') && model.updatedAt > 0 && age >= 30 && measured('pptObsW')) nodes.push(createEl('p', { class: 'hint' }, tx('lh.quick.due', { n: age })));
        nodes.push(levelControls(app, live));
      } else if (model) {
        nodes.push(createEl('p', null, tx('tn.mc.unusable', { why: textOf(`tn.mw.${modelWhy(app) ?? 'invalid'}`) })));
      } else {
        nodes.push(createEl('p', null, textOf('sm.model.prior')));
        const env = rt?.envelope.cpuMaxW ?? null;
        const ceiling = sm.effectiveSmart.ceilingC;
        const room = rt?.ambient.c ?? 24;
        if (env) {
          const div = (ceiling - 3 - room) / env - 0.26;
          if (div > 0) nodes.push(createEl('p', null, tx('sm.model.rad', { w: fmtW(1 / div, 1) })));
        }
        const P = rt?.limiter.pptObsW ?? rt?.power.cpuFiltW ?? null;
        if (P) nodes.push(createEl('p', null, tx('sm.model.die', { dk: fmtK(0.26 * P, 1), w: fmtW(P) })));
        const fp = rt?.fingerprint || sm.smartRoleMap?.fingerprint || '';
        nodes.push(createEl('p', { class: 'hint' }, tx('sm.adv.fingerprint', { hex: fp.slice(0, 8) || '—' })));
        nodes.push(createEl('p', { class: 'hint' }, textOf('tn.mc.prior')));
      }
      // A test ends in a model for settings this program cannot write while they come from a newer one.
      const testWhy = sm.tooNew ? textOf('sm.ctx.disTooNew') : app.tuneInProgress ? textOf('tn.wz.busy') : null;
      nodes.push(createEl('div', { class: 'btn-row' },
        makeButton({ label: textOf('sm.model.test'), size: 'xs', disabled: testWhy !== null, title: testWhy ?? undefined, onClick: () => openTest(app, 'full') }),
        sm.quickCheckReady ? makeButton({ label: textOf('tn.ol.quick'), size: 'xs', onClick: () => openTest(app, 'quick') }) : null,
        model && app.tune.reports.some((r) => r.id === model.tuneId)
          ? makeButton({ label: textOf('tn.mc.report'), size: 'xs', act: 'tn-mc-report', onClick: () => app.select('tuneReport', model.tuneId, { origin: 'inspector' }) }) : null,
        model ? makeButton({
          label: textOf('tn.mc.forget'), size: 'xs', onClick: () => {
            sm.forgetModel().then(() => app.toast(textOf('tn.mc.forgot'), 'ok'), (err: unknown) => app.toast(tx('sm.t.failed', { e: errorMessage(err) }), 'warn'));
          },
        }) : null));
      nodes.push(createEl('h4', null, textOf('lh.hist.title')), historyList(app, live));
      return createEl('div', { class: 'sm-model' }, ...nodes);
    },
  };
}

function modelWhy(app: AppHost): string | null {
  return app.smart.smartRuntime?.model?.why ?? (app.smart.settings.model?.accepted === false ? 'rejected' : app.smart.settings.model ? 'stale' : null);
}

function levelControls(app: AppHost, live: LiveParts): HTMLElement {
  const sm = app.smart;
  const s = () => sm.settings;
  const enabled = () => !sm.tooNew && s().mode === 'active' && sm.modelUsable;
  const firstDay = () => s().mode === 'active' && s().activeLevel === 'auto' && s().firstDayPrudent && s().model !== null;
  const choice = segmented({
    label: textOf('sa.mc.level'), value: s().activeLevel === 'prudent' || firstDay() ? 'prudent' : 'full', kind: 'form',
    items: [{ value: 'prudent', label: textOf('sa.mc.prudent'), title: textOf('sa.mc.prudentT') }, { value: 'full', label: textOf('sa.mc.full'), title: textOf('sa.mc.fullT') }],
    onChange: (v) => {
      sm.editSmart((x) => {
        if (v === 'prudent') x.activeLevel = 'prudent';
        else { x.activeLevel = 'auto'; x.firstDayPrudent = false; }
      }, 'start', tx('sa.t.level', { name: textOf(v === 'prudent' ? 'sa.mc.prudent' : 'sa.mc.full') }));
    },
  });
  const desc = liveLine('hint', () => (enabled() ? '' : textOf('sa.mc.levelDis')));
  const day = liveLine('sm-line', () => {
    if (!firstDay()) return '';
    const d1 = sm.smartRuntime?.state === 'active' ? sm.smartRuntime.active?.dayOne : null;
    if (d1?.waiting) return tx('sa.mc.waiting', { n: d1.pairs, m: d1.needPairs });
    const until = d1 ? d1.untilMs : s().prudentTuneId === s().model?.tuneId ? s().prudentUntilMs : 0;
    if (until > 0 && until < app.timers.wallNow()) return tx('sa.mc.waiting', { n: d1?.pairs ?? 0, m: d1?.needPairs ?? 300 });
    return tx('sa.mc.dayOne', { date: until > 0 ? dayMonthTime(until) : '—' });
  });
  const goFull = makeButton({
    label: textOf('sa.mc.goFull'), size: 'xs', title: textOf('sa.mc.goFullT'),
    onClick: () => { if (sm.editSmart((x) => { x.activeLevel = 'auto'; x.firstDayPrudent = false; })) app.toast(textOf('sa.t.goFull'), 'ok'); },
  });
  // Why the engine keeps the model prudent when it is not the first day or the user's choice.
  const gate = liveLine('sm-line', () => {
    if (firstDay() || sm.smartRuntime?.state !== 'active') return '';
    const why = mostFrequentWhy(app, 'prudent');
    return why && why !== 'firstDay' && why !== 'user' ? tx('sa.mc.gate', { why: whyText(why) }) : '';
  });
  const trust = liveLine('sm-line', () => (typeof sm.smartRuntime?.trust === 'number' ? tx('sa.mc.trust', { pct: fmtPct(sm.smartRuntime.trust * 100) }) : ''));
  const drift = quickCheckNotice(app, () => {
    const c = sm.smartRuntime?.cusum;
    const det = c?.coolant?.state === 'alarm' ? c.coolant : c?.gpuCore?.state === 'alarm' ? c.gpuCore : null;
    if (!det) return '';
    const active = s().mode === 'active';
    const k = det.alarmMeanK;
    return k === null ? textOf(active ? 'sa.mc.driftNoK' : 'sa.mc.driftTrialNoK') : tx(active ? 'sa.mc.drift' : 'sa.mc.driftTrial', { dk: signed(k, 1, 'K') });
  });
  const trim = quickCheckNotice(app, () => {
    const t = sm.smartRuntime?.trim;
    return t && (t.coolantClamped || t.gpuClamped) ? textOf('sa.mc.trimClamp') : '';
  });
  live.add(() => {
    choice.setValue(s().activeLevel === 'prudent' || firstDay() ? 'prudent' : 'full');
    for (const b of choice.querySelectorAll('button')) setDisabled(b as HTMLButtonElement, !enabled());
    desc.refresh(); day.refresh(); gate.refresh(); trust.refresh(); drift.refresh(); trim.refresh();
    setHidden(goFull, !firstDay());
  });
  return createEl('div', { class: 'sa-level' }, createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sa.mc.level')), choice), desc, day, goFull, gate, trust, drift, trim);
}

/** A warning that a quick check can clear, with the button that opens one; hidden while it has no text. */
function quickCheckNotice(app: AppHost, text: () => string): HTMLElement & { refresh(): void } {
  const line = liveLine('sm-line', text, () => 'warn');
  const button = makeButton({ label: textOf('sa.mc.quickCheck'), size: 'xs', act: 'sa-quick', onClick: () => openTest(app, 'quick') });
  const el = createEl('div', { class: 'sa-notice' }, line, button) as unknown as HTMLElement & { refresh(): void };
  el.refresh = () => {
    line.refresh();
    setHidden(el, line.textContent === '');
    const ready = app.smart.quickCheckReady && !app.tuneInProgress;
    setDisabled(button, !ready);
    setAttr(button, 'title', ready ? '' : textOf(app.tuneInProgress ? 'tn.wz.busy' : 'tn.wz.opt.quickNo'));
  };
  el.refresh();
  return el;
}

// Health report page ----------------------------------------------------------------------------------

const sevTone = (s: string) => (s === 'bad' ? 'bad' : s === 'warn' ? 'warn' : s === 'info' ? 'quiet' : 'acc');

/** A sparkline of a weekly series, drawn at its own width and again whenever that width changes. */
function sparkline(values: (number | null)[], digits: number, unit: string, color: number, d: Disposables): HTMLElement {
  const h = 32;
  const nums = values.filter((v): v is number => typeof v === 'number');
  const lo = Math.min(...nums);
  const hi = Math.max(...nums);
  const pad = 0.15 * Math.max(hi - lo, 0.04 * Math.max(...nums.map(Math.abs)), 0.000001);
  const y = (v: number) => h - ((v - (lo - pad)) / (hi - lo + 2 * pad)) * h;
  const lastI = values.map((v, i) => (typeof v === 'number' ? i : -1)).filter((i) => i >= 0).pop() ?? 0;
  const last = values[lastI] as number;
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  setAttr(svg, 'class', 'lh-spark');
  setAttr(svg, 'preserveAspectRatio', 'none');
  const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  setAttr(p, 'style', `stroke: var(--dev-${color}); fill: none`);
  setAttr(p, 'vector-effect', 'non-scaling-stroke');
  const dot = document.createElementNS('http://www.w3.org/2000/svg', 'circle');
  setAttr(dot, 'r', '2.5');
  setAttr(dot, 'style', `fill: var(--dev-${color})`);
  svg.append(p, dot);
  let drawnW = 0;
  const draw = (w: number) => {
    if (w === drawnW) return;
    drawnW = w;
    const x = (i: number) => (values.length <= 1 ? 0 : (i / (values.length - 1)) * w);
    let path = '';
    let pen = false;
    values.forEach((v, i) => {
      if (typeof v !== 'number') { pen = false; return; }
      path += `${pen ? 'L' : 'M'}${x(i).toFixed(1)},${y(v).toFixed(1)}`;
      pen = true;
    });
    setAttr(svg, 'viewBox', `0 0 ${w} ${h}`);
    setAttr(p, 'd', path);
    setAttr(dot, 'cx', x(lastI).toFixed(1));
    setAttr(dot, 'cy', y(last).toFixed(1));
  };
  draw(160);
  if (typeof ResizeObserver !== 'undefined') {
    const ro = new ResizeObserver((entries) => {
      const w = Math.round(entries[entries.length - 1]?.contentRect.width ?? 0);
      if (w >= 20) draw(w);
    });
    ro.observe(svg);
    d.add(() => ro.disconnect());
  }
  return createEl('span', { class: 'lh-spark-wrap' }, svg, createEl('b', null, quantityText(last, unit, digits)));
}

export const healthReportPage: PageBuilder = (app, _id, d): InspectorPage => {
  const live = new LiveParts();
  const r = app.smart.smartHealth;
  const worst = r ? worstFinding(r) : null;
  const learn = app.smart.smartRuntime?.learn;
  const sig = jsonText([app.lang, r === undefined ? 'u' : r === null ? 'n' : [r.n, r.since, r.findings, Object.keys(r.series.fans)],
    learn ? [learn.state, learn.why, learn.relearn, learn.frozen] : null, app.smart.settings.model?.revision ?? null]);
  const cards: InspectorCard[] = [
    {
      id: 'lh-sum', title: textOf('lh.sum.title'),
      body: () => {
        const refresh = makeButton({ label: textOf('sm.rep.refresh'), size: 'xs', onClick: () => { void app.smart.loadSmartHealth(true); } });
        if (r === undefined) return createEl('div', null, createEl('p', { class: 'hint' }, textOf('sm.rep.loading')));
        if (r === null) return createEl('div', null, createEl('p', null, tx('lh.err', { why: '—' })), refresh);
        const lead = r.n === 0 && (!worst || worst.code === 'noData') ? textOf('lh.empty') : worst?.code === 'ok' ? textOf('lh.sum.ok') : worst ? findingText(app, worst) : textOf('lh.sum.ok');
        return createEl('div', null, createEl('p', { class: 'lead' }, lead),
          r.n > 0 ? createEl('p', null, tx('lh.sum.weeks', { n: r.n, date: dayMonth(r.since ?? 0) })) : null,
          r.n > 0 ? createEl('p', null, tx('lh.sum.last', { date: dayMonth(r.atMs) })) : null, refresh);
      },
    },
    {
      id: 'lh-find', title: textOf('lh.f.title'), summary: () => String(r ? r.findings.filter((f) => f.code !== 'ok').length : 0),
      body: () => createEl('div', { class: 'lh-find' }, ...(r?.findings ?? []).map((f) => createEl('div', { class: 'lh-find-row', 'data-tone': sevTone(f.severity), 'data-code': f.code },
        createEl('span', { class: `ico sev-${f.severity}`, title: textOf(`lh.sev.${f.severity}`) }), createEl('span', { class: 'grow' }, findingText(app, f)), findingAction(app, f)))),
    },
    {
      id: 'lh-ev', title: textOf('lh.ev.title'),
      body: () => {
        const s = r?.series;
        const rows: Node[] = [];
        const add = (label: string, v: (number | null)[] | undefined, digits: number, unit: string) => {
          if (v && v.filter((x) => typeof x === 'number').length >= 2) rows.push(createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, label), sparkline(v, digits, unit, rows.length % 8 + 1, d)));
        };
        add(textOf('lh.ev.gRef'), s?.gRef, 1, 'W/°C');
        add(textOf('lh.ev.rDw'), s?.rDw, 3, '°C/W');
        add(textOf('lh.ev.rG'), s?.rGRef, 3, '°C/W');
        add(textOf('lh.ev.pump'), s?.pump, 0, 'RPM');
        for (const [ctl, v] of Object.entries(s?.fans ?? {})) add(tx('lh.ev.fan', { name: app.channel(ctl)?.name ?? ctl }), v, 0, 'RPM');
        if (rows.length === 0) rows.push(createEl('p', { class: 'hint' }, textOf('lh.ev.none')));
        return createEl('div', null, ...rows, createEl('p', { class: 'hint' }, textOf('lh.ev.weekly')));
      },
    },
    {
      id: 'lh-learn', title: textOf('lh.learn.title'), summary: () => learnStateText(app),
      body: () => {
        const l = app.smart.smartRuntime?.learn;
        const rows: Node[] = [createEl('p', null, learnStateText(app))];
        const box = relearnBox(app);
        if (box) rows.push(box);
        if (l && l.state !== 'off') rows.push(createEl('p', null, tx('lh.learn.today', { n: Math.floor(l.samplesToday / 60) })));
        if (l?.state === 'learning' && !l.witnessQualified) rows.push(createEl('p', { class: 'hint' }, textOf('lh.learn.w.noWitness')));
        rows.push(createEl('p', null, learnedDriftLine(app)));
        for (const [k, p] of Object.entries(l?.params ?? {})) {
          if (p.value === null || !['uaRef', 'm', 'rDw', 'rGc', 'tAmbC'].includes(k)) continue;
          const label = textOf(`lh.learn.p.${k}`).replace(/\s*\{[a-z]+\}/, '');
          const dd = p.base !== null && p.base !== 0 ? (k === 'tAmbC' ? signed(p.value - p.base, 1, 'K') : signed(((p.value - p.base) / p.base) * 100, 1, '%')) : '—';
          rows.push(createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, label), tx('lh.learn.vsTest', { d: dd })));
        }
        rows.push(createEl('p', { class: 'hint' }, textOf('lh.learn.bounded')));
        return createEl('div', null, ...rows);
      },
    },
  ];
  return {
    key: 'health:report', sig, tile: { icon: 'graph', tone: worst ? sevTone(worst.severity) : 'info' }, kicker: textOf('sm.ol.tests'), title: textOf('lh.title'),
    chips: () => (worst ? [createEl('span', { class: `chip ${sevTone(worst.severity)}` }, textOf(`lh.sev.${worst.severity}`))] : []),
    cards, refresh: () => live.run(),
  };
};

// Trial report page -----------------------------------------------------------------------------------

const REGIMES = ['idle', 'gaming', 'full', 'mixed'] as const;

export const trialReportPage: PageBuilder = (app, _id, d): InspectorPage => {
  void d;
  const live = new LiveParts();
  const st = app.smart.trialReportState();
  const r = st.value;
  const minutes = r && typeof r.minutes === 'number' ? r.minutes : 0;
  const head = isObject(r?.headline) ? r!.headline as JsonObject : {};
  const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const cards: InspectorCard[] = [
    {
      id: 'rp-sum', title: textOf('sm.rep.title'),
      body: () => {
        const refresh = makeButton({ label: textOf('sm.rep.refresh'), size: 'xs', onClick: () => { app.smart.trialReportState(true); } });
        const margins = makeButton({ label: textOf('sm.rep.margins'), size: 'xs', onClick: () => { app.place.setWorkspace('smart'); app.place.setStageView('graph'); } });
        const clear = makeButton({
          label: textOf('sm.rep.clear'), size: 'xs', onClick: async (ev) => {
            const ok = await app.surfaces.confirm(ev.currentTarget as Element, { title: textOf('sm.rep.clear'), text: textOf('sm.rep.clearConfirm'), confirmLabel: textOf('sm.rep.clear'), danger: true });
            if (!ok) return;
            app.smart.clearTrial().then(() => { app.smart.trialReportState(true); app.toast(textOf('sm.rep.cleared'), 'ok'); },
              (err: unknown) => app.toast(rollbackRefusal(app, errorMessage(err)), 'warn'));
          },
        });
        const rows: Node[] = [];
        if (!r) rows.push(createEl('p', { class: 'hint' }, st.error ? tx('sm.rep.failed', { e: st.error }) : textOf('sm.rep.loading')));
        else if (minutes === 0) rows.push(createEl('p', null, textOf('sm.rep.empty')));
        else {
          rows.push(createEl('p', null, tx('sm.rep.cover', trialCover(r))));
          rows.push(createEl('p', { class: 'lead' }, tx('sm.rep.headline', { plan: fmtDb(num(head.dbaPlanMedian)), act: fmtDb(num(head.dbaActualMedian)) })));
          rows.push(createEl('p', { class: 'hint' }, `${tx('sm.rep.p99', { ms: fmtMs(num(r.planP99MaxMs) ?? 0) })} · ${textOf('sm.rep.faults')} ${num(r.faults) ?? 0} · ${textOf('sm.rep.changes')} ${num(r.ceilingChanges) ?? 0}`));
        }
        if (st.error && r) rows.push(createEl('p', { class: 'hint' }, tx('sm.rep.failed', { e: st.error })));
        return createEl('div', null, ...rows, createEl('div', { class: 'btn-row' }, refresh, margins, clear));
      },
    },
    {
      id: 'rp-regimes', title: textOf('sm.rep.regime'),
      body: () => {
        const list = Array.isArray(r?.regimes) ? (r!.regimes as unknown[]).filter(isObject) : [];
        return createEl('div', { class: 'rp-regimes' }, ...REGIMES.map((id) => {
          const g = list.find((x) => x.id === id) ?? {};
          const mins = num(g.minutes) ?? 0;
          const comp = isObject(g.comp) ? g.comp : {};
          const temps = (['coolant', 'cpu', 'gpuCore'] as const).map((k) => {
            const c = isObject(comp[k]) ? comp[k] as JsonObject : {};
            return `${compName(k)} ${fmtC(num(c.meas), 1)} / ${fmtC(num(c.pred), 1)}`;
          }).join(' · ');
          return createEl('div', { class: `rp-regime${mins > 0 ? '' : ' dim'}`, 'data-regime': id },
            createEl('b', null, textOf(`sm.rep.regime.${id}`)),
            createEl('span', null, `${textOf('sm.rep.duration')} ${duration(mins * 60)}`),
            createEl('span', null, `${textOf('sm.rep.dba')} ${fmtDb(num(g.dbaPlan))} / ${fmtDb(num(g.dbaActual))}`),
            createEl('span', { title: textOf('sm.rep.tempsL') }, `${textOf('sm.rep.temps')} ${temps}`));
        }), createEl('p', { class: 'hint' }, textOf('sm.noise.est')));
      },
    },
    {
      id: 'rp-over', title: textOf('sm.rep.over'),
      body: () => {
        const over = isObject(r?.over) ? r!.over as JsonObject : {};
        const rows = Object.entries(over).filter(([, v]) => typeof v === 'number' && v > 0).map(([k, v]) => createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, compName(k)), duration((v as number) * 60)));
        return createEl('div', null, ...(rows.length ? rows : [createEl('p', { class: 'hint' }, textOf('sm.rep.overNone'))]));
      },
    },
    {
      id: 'rp-residual', title: textOf('sm.rep.residual'),
      body: () => {
        const res = isObject(r?.residual) ? r!.residual as JsonObject : {};
        return createEl('div', null, ...(['coolant', 'gpuCore'] as const).map((k) => {
          const row = isObject(res[k]) ? res[k] as JsonObject : {};
          const hist = Array.isArray(row.hist) ? (row.hist as unknown[]).map((x) => num(x) ?? 0) : [];
          const n = num(row.n) ?? 0;
          if (hist.length === 0 || n === 0) return createEl('div', null, createEl('b', null, compName(k)), createEl('p', { class: 'hint' }, textOf('sm.rep.noRes')));
          const top = Math.max(...hist, 1);
          const bars = createEl('div', { class: 'rp-hist', role: 'img', 'aria-label': textOf('sm.rep.histAria') }, ...hist.map((v, i) => {
            const b = createEl('span', { class: `rp-bin${i === 0 || i === hist.length - 1 ? ' edge' : ''}${i === 10 || i === 11 ? ' mid' : ''}` });
            b.style.setProperty('--v', `${(v / top) * 100}%`);
            return b;
          }));
          return createEl('div', null, createEl('b', null, compName(k)), bars, createEl('div', { class: 'rp-axis' }, createEl('span', null, '−5 K'), createEl('span', null, '0'), createEl('span', null, '+5 K')),
            createEl('p', { class: 'hint' }, tx('sm.rep.hist', { m: signed(num(row.mean), 1, 'K'), r: fmtK(num(row.rms) ?? 0, 1), n })));
        }));
      },
    },
    {
      id: 'rp-limiter', title: textOf('sm.rep.limiter'),
      body: () => {
        const lim = isObject(r?.limiter) ? r!.limiter as JsonObject : {};
        const line = (key: 'cpu' | 'gpu') => {
          const shares = isObject(lim[key]) ? Object.entries(lim[key] as JsonObject).filter(([, v]) => typeof v === 'number' && v > 0) as [string, number][] : [];
          shares.sort((a, b) => b[1] - a[1]);
          return shares.length ? shares.map(([c, v]) => `${limShort(c)} ${fmtPct(v * 100)}`).join(' · ') : '—';
        };
        return createEl('div', null, createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.comp.cpu')), line('cpu')),
          createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.comp.gpu')), line('gpu')));
      },
    },
  ];
  const delta = num(head.deltaDb);
  return {
    key: 'report:trial', sig: jsonText([app.lang, r === null ? (st.error ? 'e' : 'u') : jsonText(r)]), tile: { icon: 'history', tone: 'info' },
    kicker: textOf('sm.rep.kicker'), title: textOf('sm.rep.title'),
    chips: () => (minutes > 0 ? [createEl('span', { class: 'chip quiet' }, fmtPct((num(r?.coverage) ?? 0) * 100)),
      delta !== null ? createEl('span', { class: `chip ${delta <= 0 ? 'acc' : 'warn'}` }, signed(delta, 1, 'dB')) : null] : []),
    cards, refresh: () => live.run(),
  };
};
