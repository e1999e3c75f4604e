// The smart workspace page: strategy, ceiling and character, why each group runs where it does,
// the load limits, noise and quiet hours, the thermal model, the trial, the Sentinel and the
// advanced settings. Every control edits through the smart controller, so the settings are
// normalised after each edit and a newer record is never changed.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { errorMessage, jsonText } from '../base/json';
import { sentinelCard, sentinelSignature } from '../control/sentinel_cards';
import { normalizeSentinelRuntime } from '../control/model/sentinel_records';
import { makeButton, primaryButton, segmented, toggleSwitch } from '../kit/controls';
import { createEl, replaceChildrenIfChanged, setAttr, setClass, setDisabled, setText } from '../kit/dom';
import { formatNum, textOf } from '../kit/i18n';
import { LiveParts } from '../sensors/sensor_kit';
import { characterRow } from './model/plan_search_model';
import { modelCard } from './smart_report_pages';
import {
  bar, capText, currentView, groupLevel, headerConfirmRow, overRating, notice, pagePreviews, compName, confidenceLine, dayMonth, fmtA, fmtC, fmtDb, fmtK, fmtMs, fmtPct, fmtW, groupIcon, hhmm, levelText, levelTone, limShort,
  limText, gpuLimText, liveLine, minSec, pillText, trialCover, reasonText, signed, smartModeChoice, stateDot, stateSentence, stateText, stateTone, statusBarText, stepper, timeField, tx,
  smartNoiseFigure,
} from './smart_kit';
import { localOffsetMin, nextQuietStart, quietHoursWindow, SMART_CHARACTERS, smartComponents, type SmartSettings } from './model/smart_records';

/** The structure signature shared by the smart pages: they rebuild only when it changes. */
export function smartSignature(app: AppHost): string {
  const sm = app.smart;
  const rt = sm.smartRuntime;
  const map = sm.smartRoleMap;
  const s = sm.smartConfig as unknown as Record<string, unknown>;
  const { ceilingC: _c, ...rest } = s;
  void _c;
  const learn = rt?.learn;
  const profile = app.profileOps.activeProfile;
  const prof = profile ? (app.config.profiles as Record<string, Record<string, unknown>>)[profile]?.smart ?? null : null;
  return jsonText([
    app.lang, app.engine.smart.available, sm.smartUiState().state, rt?.state ?? null, rt?.mode ?? null, rt?.pausedBy ?? null, rt?.warning ?? null,
    rt?.fault?.reason ?? null, (rt?.groups ?? []).map((g) => [g.id, g.fixed, g.duo?.mode ?? null]), rt?.active?.level ?? null,
    rt ? smartComponents.map((k) => rt.components[k].available) : 'none', rt ? [rt.limiter.cpu, rt.limiter.gpu] : 'none',
    map ? [map.fingerprint, map.groups.map((g) => [g.id, g.fixed, g.capBy])] : 'nomap', sm.tooNew, rest,
    learn ? [learn.state, learn.relearn?.reason ?? null, learn.frozen] : null, profile, app.profileOps.profileFields, prof,
  ]);
}

export const groupName = (app: AppHost, id: string): string => app.smart.groupName(id);

const disabledReason = (app: AppHost): string | null => (app.smart.tooNew ? textOf('sm.ctx.disTooNew') : null);

function chip(text: string, tone = 'quiet', dot?: string): HTMLElement {
  return createEl('span', { class: `chip ${tone}` }, dot ? createEl('i', { class: `dot ${dot}` }) : null, text);
}

/** The profile chip beside a field the active profile sets, with its remove button. */
function profileChip(app: AppHost, field: 'ceilingC' | 'character' | 'noise.capDba', live: LiveParts): HTMLElement {
  const remove = createEl('button', { type: 'button', class: 'link-btn', onClick: () => app.smart.clearProfileField(field) }, textOf('lh.prof.remove'));
  const el = createEl('span', { class: `chip acc sm-prof-chip${app.smart.profileSets(field) ? '' : ' hidden'}`, title: textOf('lh.prof.chipT') }, createEl('span', { class: 'lbl' }), ' ', remove);
  live.add(() => {
    const on = app.smart.profileSets(field);
    setClass(el, 'hidden', !on);
    setText(el.querySelector('.lbl')!, tx('lh.prof.chip', { name: app.profileOps.activeProfile }));
  });
  return el;
}

// Cards -------------------------------------------------------------------------------------------

function strategyCard(app: AppHost, live: LiveParts, d: Disposables): InspectorCard {
  return {
    id: 'sm-strategy', title: textOf('sm.card.strategy'), summary: () => statusBarText(app),
    body: () => {
      const dot = createEl('i', { class: 'dot idle' });
      const sentence = createEl('span', { class: 'sm-sentence' });
      const mode = smartModeChoice(app);
      mode.id = 'sm-mode';
      const conf = liveLine('sm-line', () => confidenceLine(app));
      const trust = liveLine('sm-line', () => {
        const t = app.smart.smartRuntime?.trust;
        return typeof t === 'number' ? tx('sa.mc.trust', { pct: fmtPct(t * 100) }) : '';
      });
      const age = liveLine('sm-line', () => {
        const rt = app.smart.smartRuntime;
        if (rt?.state === 'warmup') return tx('sm.st.warmup', { t: minSec(rt.warmupLeftMs) });
        if (!rt || rt.planAgeMs === null) return '';
        return tx(rt.stale ? 'sm.st.stale' : 'sm.st.planAge', { t: minSec(rt.planAgeMs) });
      }, () => (app.smart.smartRuntime?.stale ? 'warn' : null));
      const last = liveLine('sm-line', () => lastTestText(app));
      // The last test's line opens its report.
      last.classList.add('sm-last-test');
      last.setAttribute('role', 'link');
      last.tabIndex = 0;
      const openLast = () => {
        const r = app.tune.reports.find((m) => m.drill !== true);
        if (r) app.select('tuneReport', String(r.tuneId ?? r.id ?? ''));
      };
      last.addEventListener('click', openLast);
      last.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') openLast(); });
      live.add(() => {
        const st = app.smart.smartUiState();
        setAttr(dot, 'class', `dot ${stateDot(st)}`);
        setText(sentence, stateSentence(app, st));
        mode.refresh();
        conf.refresh(); trust.refresh(); age.refresh(); last.refresh();
      });
      void d;
      return createEl('div', { class: 'sm-strategy' }, createEl('p', { class: 'sm-state' }, dot, ' ', sentence),
        createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.mode.label')), mode), conf, trust, age, last);
    },
  };
}

/** A group's level chip and, beside it, its why (nothing more at full level). */
function levelChipAndWhy(app: AppHost, headers: readonly string[], level: string): HTMLElement[] {
  const lv = groupLevel(app, headers, level);
  return [createEl('span', { class: 'chip quiet', 'data-tone': levelTone(lv.level) }, levelText(lv.level)),
    ...(lv.text ? [createEl('span', { class: 'hint sa-why' }, lv.text)] : [])];
}

/** The newest test that is not a drill, as a line; "no test yet" without one. */
function lastTestText(app: AppHost): string {
  const r = app.tune.reports.find((m) => m.drill !== true);
  if (!r) return textOf('sm.st.lastTest');
  const what = r.outcome === 'aborted' ? textOf('tn.ol.stopped') : r.kind === 'quick' ? textOf('tn.kind.quick')
    : r.accepted === true ? tx('tn.ol.ok', { conf: textOf(`tn.cf.s.${String(r.confidence ?? 'none')}`) }) : textOf('tn.ol.rejected');
  return tx('tn.st.last', { date: dayMonth(Number(r.startedAtMs) || 0), what });
}

function ceilingCard(app: AppHost, live: LiveParts, d: Disposables): InspectorCard {
  return {
    id: 'sm-ceiling', title: textOf('sm.card.ceiling'),
    summary: () => `${fmtC(app.smart.effectiveSmart.ceilingC)} · ${textOf(`sm.char.${app.smart.effectiveSmart.character}`)}`,
    body: () => {
      const step = stepper({
        label: textOf('sm.ceil.stepper'), unit: '°C', min: 55, max: 95, id: 'sm-ceil-step',
        get: () => app.smart.effectiveSmart.ceilingC,
        set: (v) => { app.smart.setSmartField('ceilingC', v, 'start', tx('sm.t.ceiling', { c: fmtC(v) })); },
        disabled: () => app.smart.tooNew,
      }, d);
      const char = segmented({
        label: textOf('sm.char.title'), value: app.smart.effectiveSmart.character, kind: 'form',
        items: SMART_CHARACTERS.map((c) => ({ value: c, label: textOf(`sm.char.${c}`), title: tx('sm.char.priceD', { db: characterRow(c).lambda }), disabled: app.smart.tooNew })),
        onChange: (v) => { app.smart.setSmartField('character', v); },
      });
      char.id = 'sm-char';
      const price = liveLine('hint', () => tx('sm.char.priceD', { db: characterRow(app.smart.effectiveSmart.character).lambda }));
      const rows = createEl('div', { class: 'sm-eff' });
      const hint = liveLine('hint', () => {
        const s = app.smart.settings;
        const map = app.smart.smartRoleMap;
        if (!map) return textOf('sm.ceil.band');
        const usable = app.smart.modelUsable;
        return usable && s.model?.confidence === 'low' ? textOf('sm.ceil.bandMeasured') : !usable ? textOf('sm.ceil.band') : '';
      });
      live.add(() => {
        step.refresh();
        char.setValue(app.smart.effectiveSmart.character);
        for (const b of char.querySelectorAll('button')) setDisabled(b as HTMLButtonElement, app.smart.tooNew);
        price.refresh();
        hint.refresh();
        const view = currentView(app);
        const amb = app.smart.smartRuntime?.ambient.c ?? 24;
        replaceChildrenIfChanged(rows, smartComponents.map((k) => {
          const c = view.comps[k];
          if (!c.available && c.ceilingEff === null) return null;
          const text = k === 'case' ? tx('sm.ceil.caseLe', { k: fmtK((c.ceilingEff ?? amb) - amb, 0) }) : tx('sm.ceil.le', { c: fmtC(c.ceilingEff) });
          return createEl('div', { class: `sm-eff-row${c.state === 'ignored' ? ' dim' : ''}`, title: stateText(c.state, c.why), 'data-comp': k },
            createEl('span', { class: 'lbl' }, compName(k)), createEl('span', null, text),
            createEl('span', { class: 'hint' }, textOf(c.linked ? 'sm.ceil.linked' : 'sm.ceil.unlinked')));
        }).filter((x): x is HTMLDivElement => x !== null));
      });
      return createEl('div', null, createEl('div', { class: 'row' }, step, profileChip(app, 'ceilingC', live)),
        createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.char.title')), char, profileChip(app, 'character', live)), price,
        createEl('h4', null, textOf('sm.ceil.effT')), rows, hint);
    },
  };
}

function whyCard(app: AppHost, live: LiveParts): InspectorCard {
  return {
    id: 'sm-why', title: textOf('sm.card.why'), summary: () => `≈ ${fmtDb(currentView(app).dbaPlan)}`,
    body: () => {
      const lines = createEl('div', { class: 'sm-why' });
      live.add(() => {
        const view = currentView(app);
        const st = app.smart.smartUiState();
        const nodes: Node[] = [];
        if (view.groups.length === 0) nodes.push(createEl('p', { class: 'hint' }, textOf('sm.ol.none')));
        if (view.source === 'none') nodes.push(createEl('p', { class: 'hint' }, stateSentence(app, st)));
        const ignored = (['cpu', 'coolant', 'gpuCore'] as const).filter((k) => view.comps[k].available && view.comps[k].state === 'ignored' && view.comps[k].why)
          .map((k) => (view.comps[k].why === 'light' ? textOf('sm.ign.lightD') : tx('sm.why.ignored', { k: compName(k), why: stateText('ignored', view.comps[k].why) })));
        if (ignored.length) nodes.push(createEl('p', { class: 'hint' }, ignored.join(' · ')));
        const activeish = st.state === 'active' || st.state === 'prudent';
        for (const g of view.groups) {
          const duty = g.fixed ? textOf('sm.ol.curve') : fmtPct(g.planPct);
          const row = createEl('button', {
            type: 'button', class: 'sm-why-row', 'data-group': g.id, title: tx('sm.ol.planT', { plan: fmtPct(g.planPct), act: fmtPct(g.actualPct) }),
            onClick: () => app.select('actuator', g.id),
          }, createEl('span', { class: `ico ${groupIcon(g.kind)}` }), createEl('b', null, groupName(app, g.id)),
          ...(activeish && g.level ? levelChipAndWhy(app, g.headers, g.level) : []),
          createEl('span', { class: 'sm-duty' }, duty), createEl('span', { class: 'sm-reason' }, reasonText(g)));
          nodes.push(row);
        }
        if (view.source !== 'none') {
          const ch = view.cheapest;
          nodes.push(createEl('p', { class: 'hint sm-cheap' }, ch
            ? tx('sm.cheap', { g: groupName(app, ch.group), pct: fmtPct(ch.stepPct), dk: signed(ch.dK, 1, 'K'), k: compName(ch.component), db: formatNum(ch.dDb, 1) })
            : textOf('sm.cheap.none')));
        }
        replaceChildrenIfChanged(lines, nodes);
      });
      return lines;
    },
  };
}

function limitsCard(app: AppHost, live: LiveParts): InspectorCard {
  return {
    id: 'sm-limits', title: textOf('sm.card.limits'), summary: () => limShort(app.smart.smartRuntime?.limiter.cpu ?? 'unknown'),
    body: () => {
      const el = createEl('div', { class: 'sm-limits' });
      live.add(() => {
        const rt = app.smart.smartRuntime;
        const lim = rt?.limiter;
        const s = app.smart.effectiveSmart;
        const env = app.smart.envelope(s.ceilingC);
        const cpuMax = env.cpuMaxW ?? rt?.envelope.cpuMaxW ?? null;
        const gpuMax = env.gpuMaxW ?? rt?.envelope.gpuMaxW ?? null;
        const gpuObs = lim?.gpuMaxObsW ?? rt?.power.gpuFiltW ?? null;
        const nodes: Node[] = [
          createEl('p', null, limText(lim?.cpu ?? 'unknown'), lim?.pptObsW ? ` · ${tx('sm.lim.ppt', { w: fmtW(lim.pptObsW) })}` : ''),
          createEl('p', null, gpuLimText(lim?.gpu ?? 'unknown')),
          createEl('h4', null, textOf('sm.env.title')),
          createEl('p', null, tx('sm.env.cpu', { c: fmtC(s.ceilingC), w: fmtW(cpuMax) })),
          createEl('p', null, gpuObs !== null && gpuObs > 0 && gpuMax !== null && gpuObs < gpuMax
            ? tx('sm.env.gpuNoLimit', { c: fmtC(s.ceilingC), w: fmtW(gpuObs) }) : tx('sm.env.gpu', { c: fmtC(s.ceilingC), w: fmtW(gpuMax) })),
          createEl('p', { class: 'hint' }, textOf('sm.env.teach')),
        ];
        // The Sentinel's processor floor is working (its factor above 0) during a thermal-limited load.
        const floor = normalizeSentinelRuntime(app.sentinelOps.sentinelRuntime)?.sensors.tctl;
        const floorOn = floor !== undefined && typeof floor.floorF === 'number' && floor.floorF > 0;
        if (lim?.cpu === 'thermal' && floorOn) {
          const start = typeof floor.floorStartC === 'number' ? ` ${tx('sa.lim.tctlFloor', { c: fmtC(floor.floorStartC) })}` : '';
          nodes.push(notice('info', 'info', null, `${textOf('sm.lim.tctlFloor')}${start}`));
        }
        replaceChildrenIfChanged(el, nodes);
      });
      return el;
    },
  };
}

function noiseCard(app: AppHost, live: LiveParts, d: Disposables): InspectorCard {
  const edit = (fn: (s: SmartSettings) => void) => app.smart.editSmart(fn);
  return {
    id: 'sm-noise', title: textOf('sm.noise.title'),
    summary: () => tx('sm.noise.planVs', { plan: fmtDb(currentView(app).dbaPlan), act: fmtDb(app.smart.smartRuntime?.dba.actual) }),
    body: () => {
      const meter = createEl('div', { class: 'sm-meter' });
      const groups = createEl('div', { class: 'sm-noise-groups' });
      const capToggle = toggleSwitch({
        label: textOf('sm.noise.cap'), visibleLabel: true, checked: app.smart.effectiveSmart.noise.capDba !== null, disabled: app.smart.tooNew,
        onChange: (on) => {
          if (app.smart.profileSets('noise.capDba')) return;
          app.smart.setSmartField('noise.capDba', on ? app.smart.effectiveSmart.noise.capDba ?? 36 : null);
        },
      });
      capToggle.id = 'sm-cap-toggle';
      const capStep = stepper({
        label: textOf('sm.noise.cap'), unit: 'dBA', min: 16, max: 60,
        get: () => app.smart.effectiveSmart.noise.capDba, set: (v) => { app.smart.setSmartField('noise.capDba', v); },
        disabled: () => app.smart.tooNew || app.smart.effectiveSmart.noise.capDba === null,
      }, d);
      const noCap = liveLine('sm-line', () => (app.smart.effectiveSmart.noise.capDba === null ? textOf('sm.noise.none') : ''));
      const src = liveLine('hint', () => {
        const rt = app.smart.smartRuntime;
        if (!rt || rt.capDba === undefined || rt.capDba === null) return '';
        const k = app.smart.profileSets('noise.capDba') ? 'lh.cap.src.profile' : rt.capSource === 'quiet' ? 'lh.cap.src.quiet' : rt.capSource === 'budget' ? 'lh.cap.src.budget' : 'lh.cap.src.user';
        return tx('lh.cap.src', { db: fmtDb(rt.capDba), k: textOf(k) });
      });
      const q = () => app.smart.settings.noise.quietHours;
      const quietToggle = toggleSwitch({
        label: textOf('lh.quiet.label'), visibleLabel: true, checked: q().enabled, disabled: app.smart.tooNew,
        onChange: (on) => { edit((s) => { s.noise.quietHours.enabled = on; }); },
      });
      quietToggle.id = 'sm-quiet-toggle';
      const from = timeField({ label: textOf('lh.quiet.from'), get: () => q().from, set: (v) => { edit((s) => { s.noise.quietHours.from = v; }); }, disabled: () => app.smart.tooNew }, d);
      const to = timeField({ label: textOf('lh.quiet.to'), get: () => q().to, set: (v) => { edit((s) => { s.noise.quietHours.to = v; }); }, disabled: () => app.smart.tooNew }, d);
      const qcap = stepper({ label: textOf('lh.quiet.cap'), unit: 'dBA', min: 16, max: 60, get: () => q().capDba, set: (v) => { edit((s) => { s.noise.quietHours.capDba = v; }); }, disabled: () => app.smart.tooNew }, d);
      const quietBox = createEl('div', { class: 'sm-quiet' }, createEl('div', { class: 'row' }, from, to), qcap);
      const status = liveLine('sm-line', () => {
        const qh = q();
        if (qh.from === qh.to) return textOf('lh.quiet.empty');
        const rq = app.smart.smartRuntime?.quiet;
        const now = app.timers.wallNow();
        const w = rq ? { active: rq.active, untilMs: rq.untilMs } : quietHoursWindow(qh, now, localOffsetMin);
        if (w.active) return tx('lh.quiet.on', { until: w.untilMs !== null ? hhmm(w.untilMs) : qh.to, db: fmtDb(rq?.effectiveCapDba ?? qh.capDba) });
        const next = nextQuietStart(qh, now, localOffsetMin(now));
        return tx('lh.quiet.off', { from: next !== null ? hhmm(next) : qh.from });
      });
      // In prudent, lite or curves, the user's curves still set the least noise: the quiet cap cannot go below them.
      const prudent = liveLine('sm-line', () => {
        const st = app.smart.smartUiState();
        const cfg = app.smart.smartConfig;
        const held = st.state === 'prudent' || (st.state === 'active' && (st.level === 'lite' || st.level === 'curves'))
          || cfg.activeLevel === 'prudent' || !app.smart.modelUsable || (cfg.firstDayPrudent && cfg.prudentUntilMs > app.timers.wallNow());
        return q().enabled && !app.smart.tooNew && cfg.mode === 'active' && held ? textOf('lh.quiet.prudent') : '';
      });
      const infeasible = liveLine('sm-line', () => {
        const rq = app.smart.smartRuntime?.quiet;
        return rq?.active && rq.capInfeasible ? tx('lh.quiet.infeasible', { db: fmtDb(rq.effectiveCapDba, 1) }) : '';
      }, () => 'warn');
      live.add(() => {
        const view = currentView(app);
        const rt = app.smart.smartRuntime;
        const cap = rt?.dba.cap ?? app.smart.effectiveSmart.noise.capDba;
        const scale = (v: number | null) => (v === null ? 0 : ((v - 16) / (50 - 16)) * 100);
        replaceChildrenIfChanged(meter, [
          // Both figures are the smart model's estimate (listener weights, obstruction, a floor per
          // ring), not the cooling view's sum of rated fan noise: each says so.
          createEl('div', { class: 'row', title: textOf('sm.noise.est') }, createEl('span', { class: 'lbl' }, textOf('sm.noise.plan')), bar(scale(view.dbaPlan), 'ok'), fmtDb(view.dbaPlan)),
          createEl('div', { class: 'row', title: textOf('sm.noise.est') }, createEl('span', { class: 'lbl' }, textOf('sm.noise.actual')), bar(scale(rt?.dba.actual ?? null), 'idle'), fmtDb(rt?.dba.actual)),
          ...(cap !== null ? [createEl('span', { class: 'sm-cap-mark', style: `--v:${scale(cap)}%`, title: fmtDb(cap) })] : []),
        ]);
        replaceChildrenIfChanged(groups, view.groups.map((g) => createEl('div', { class: 'row', title: textOf('sm.noise.est') }, createEl('span', { class: 'lbl' }, groupName(app, g.id)),
          bar(scale(g.dbaPlan), 'ok'), `${fmtDb(g.dbaPlan)} / ${fmtDb(g.dbaActual)}`)));
        const input = capToggle.querySelector('input')!;
        input.checked = app.smart.effectiveSmart.noise.capDba !== null;
        // The profile in force owns its cap: its chip removes it, the switch cannot.
        const byProfile = app.smart.profileSets('noise.capDba');
        setDisabled(input, app.smart.tooNew || byProfile);
        setAttr(capToggle, 'title', byProfile ? tx('lh.prof.chip', { name: app.profileOps.activeProfile }) : '');
        capStep.refresh();
        setClass(capStep, 'hidden', app.smart.effectiveSmart.noise.capDba === null);
        noCap.refresh();
        src.refresh();
        const qi = quietToggle.querySelector('input')!;
        qi.checked = q().enabled;
        setDisabled(qi, app.smart.tooNew);
        setClass(quietBox, 'hidden', !q().enabled);
        from.refresh(); to.refresh(); qcap.refresh(); status.refresh(); infeasible.refresh(); prudent.refresh();
      });
      return createEl('div', null, meter, createEl('p', { class: 'hint' }, textOf('sm.noise.est')), createEl('h4', null, textOf('sm.noise.groups')), groups,
        createEl('div', { class: 'row' }, capToggle, capStep, noCap, profileChip(app, 'noise.capDba', live)), createEl('p', { class: 'hint' }, textOf('sm.noise.capT')), src,
        createEl('div', { class: 'row' }, quietToggle), createEl('p', { class: 'hint' }, textOf('lh.quiet.labelT')), quietBox, status, infeasible, prudent,
        createEl('p', { class: 'hint' }, textOf('lh.quiet.hint')));
    },
  };
}

function trialCard(app: AppHost, live: LiveParts): InspectorCard {
  const coverage = () => {
    const r = app.smart.trialReportState().value;
    const cov = r && typeof r.coverage === 'number' && typeof r.minutes === 'number' && r.minutes > 0 ? r.coverage : null;
    return cov === null ? '—' : fmtPct(cov * 100);
  };
  return {
    id: 'sm-trial', title: textOf('sm.rep.title'), summary: coverage,
    body: () => {
      const el = createEl('div', { class: 'sm-trial' });
      const open = makeButton({ label: textOf('sm.rep.open'), size: 'xs', onClick: () => app.select('report', 'trial') });
      live.add(() => {
        const st = app.smart.trialReportState();
        const r = st.value;
        const nodes: Node[] = [];
        if (!r) nodes.push(createEl('p', { class: 'hint' }, st.error ? tx('sm.rep.failed', { e: st.error }) : textOf('sm.rep.loading')));
        else if (!(typeof r.minutes === 'number' && r.minutes > 0)) nodes.push(createEl('p', null, textOf('sm.rep.empty')));
        else {
          const h = r.headline as Record<string, number | null> | undefined;
          nodes.push(createEl('p', null, tx('sm.rep.cover', trialCover(r))));
          nodes.push(createEl('p', null, tx('sm.rep.headline', { plan: fmtDb(h?.dbaPlanMedian ?? null), act: fmtDb(h?.dbaActualMedian ?? null) })));
        }
        replaceChildrenIfChanged(el, [...nodes, open]);
      });
      return el;
    },
  };
}

function advancedCard(app: AppHost, live: LiveParts, d: Disposables): InspectorCard {
  const edit = (fn: (s: SmartSettings) => void) => app.smart.editSmart(fn);
  const sw = (label: string, get: () => boolean, set: (on: boolean) => void, id?: string) => {
    const t = toggleSwitch({ label, visibleLabel: true, checked: get(), disabled: app.smart.tooNew, onChange: set });
    if (id) t.id = id;
    live.add(() => {
      const i = t.querySelector('input')!;
      i.checked = get();
      setDisabled(i, app.smart.tooNew);
    });
    return t;
  };
  const st = (o: Parameters<typeof stepper>[0]) => {
    const el = stepper({ ...o, disabled: () => app.smart.tooNew || (o.disabled?.() ?? false) }, d);
    live.add(() => el.refresh());
    return el;
  };
  /** A field's stepper only while the field holds its own value; otherwise the words for what holds instead. */
  const whileSet = (isSet: () => boolean, otherwise: string | null, field: HTMLElement): HTMLElement[] => {
    const words = otherwise === null ? null : createEl('span', { class: 'hint' }, textOf(otherwise));
    const paint = () => {
      setClass(field, 'hidden', !isSet());
      if (words) setClass(words, 'hidden', isSet());
    };
    paint();
    live.add(paint);
    return words ? [field, words] : [field];
  };
  return {
    id: 'sm-adv', title: textOf('sm.adv.title'), folded: true,
    body: () => {
      const s = () => app.smart.settings;
      const comps = createEl('div', null, createEl('h4', null, textOf('sm.adv.components')),
        ...(['cpu', 'gpu'] as const).map((k) => createEl('div', { class: 'row' },
          sw(`${textOf(`sm.comp.${k}`)} · ${textOf('sm.adv.own')}`, () => s().components[k].ceilingC !== null,
            (on) => edit((x) => { x.components[k].ceilingC = on ? Math.min(95, Math.max(40, x.ceilingC)) : null; })),
          ...whileSet(() => s().components[k].ceilingC !== null, 'sm.ceil.linked',
            st({ label: textOf('sm.ceil.stepper'), unit: '°C', min: 40, max: 95, get: () => s().components[k].ceilingC, set: (v) => edit((x) => { x.components[k].ceilingC = v; }) })))),
        createEl('div', { class: 'row' }, sw(textOf('sm.adv.ownCase'), () => s().components.case.maxDeltaC !== null, (on) => edit((x) => { x.components.case.maxDeltaC = on ? 10 : null; })),
          ...whileSet(() => s().components.case.maxDeltaC !== null, 'sm.pol.auto',
            st({ label: textOf('sm.adv.case'), unit: 'K', min: 4, max: 20, get: () => s().components.case.maxDeltaC, set: (v) => edit((x) => { x.components.case.maxDeltaC = v; }) }))),
        st({ label: tx('sm.adv.coolMax', { k: textOf('sm.comp.coolant') }), unit: '°C', min: 30, max: 50, get: () => s().components.coolant.softMaxC, set: (v) => edit((x) => { x.components.coolant.softMaxC = v; }) }));
      const weights = createEl('div', null, createEl('h4', null, textOf('sm.adv.weights')), ...(['cpu', 'gpu', 'coolant', 'case'] as const).map((k) =>
        st({ label: textOf(`sm.comp.${k}`), unit: '', min: 0, max: 5, step: 0.5, digits: 1, get: () => s().components[k].weight, set: (v) => edit((x) => { x.components[k].weight = v; }) })));
      const listener = segmented({
        label: textOf('sm.adv.listener'), value: s().noise.listener, kind: 'form',
        items: (['front', 'left', 'right', 'behind'] as const).map((v) => ({ value: v, label: textOf(`sm.adv.listener.${v}`), disabled: v !== 'front' || app.smart.tooNew, title: v !== 'front' ? textOf('sm.adv.listenerSoon') : undefined })),
        onChange: (v) => edit((x) => { x.noise.listener = v as SmartSettings['noise']['listener']; }),
      });
      const policy = segmented({
        label: textOf('sm.adv.cpuPolicy'), value: s().cpuPolicy, kind: 'form',
        items: (['auto', 'quiet', 'clocks'] as const).map((v) => ({ value: v, label: textOf(`sm.pol.${v}`), disabled: app.smart.tooNew })),
        onChange: (v) => edit((x) => { x.cpuPolicy = v as SmartSettings['cpuPolicy']; }),
      });
      live.add(() => {
        policy.setValue(s().cpuPolicy);
        for (const b of [...policy.querySelectorAll('button'), ...listener.querySelectorAll('button')]) if (app.smart.tooNew) setDisabled(b as HTMLButtonElement, true);
      });
      const ambient = createEl('div', { class: 'row' },
        sw(textOf('sm.amb.manual'), () => s().ambientOverrideC !== null, (on) => edit((x) => { x.ambientOverrideC = on ? Math.round(app.smart.smartRuntime?.ambient.c ?? 24) : null; })),
        ...whileSet(() => s().ambientOverrideC !== null, null,
          st({ label: textOf('sm.adv.ambient'), unit: '°C', min: 10, max: 40, get: () => s().ambientOverrideC, set: (v) => edit((x) => { x.ambientOverrideC = v; }) })),
        liveLine('hint', () => {
          if (s().ambientOverrideC !== null) return '';
          const a = app.smart.smartRuntime?.ambient;
          const why = a?.source === 'idle' ? 'sm.amb.idle' : a?.source === 'override' ? 'sm.amb.override' : 'sm.amb.prior';
          return tx('sm.adv.ambientAuto', { c: fmtC(a?.c ?? 24, 1), why: textOf(why) });
        }));
      const active = createEl('div', null, createEl('h4', null, textOf('sa.adv.title')),
        st({ label: textOf('sa.adv.rise'), unit: 'dB/s', min: 0.5, max: 10, step: 0.5, digits: 1, get: () => s().noise.riseDbPerSec, set: (v) => edit((x) => { x.noise.riseDbPerSec = v; }) }),
        createEl('p', { class: 'hint' }, textOf('sa.adv.riseT')),
        sw(textOf('sa.adv.beat'), () => s().noise.beatAvoid, (on) => edit((x) => { x.noise.beatAvoid = on; })),
        createEl('p', { class: 'hint' }, textOf('sa.adv.beatT')),
        sw(textOf('sa.adv.pressure'), () => s().pressure.enabled, (on) => edit((x) => { x.pressure.enabled = on; })),
        createEl('p', { class: 'hint' }, textOf('sa.adv.pressureT')),
        createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sa.adv.band')),
          st({ label: textOf('sa.adv.bandLo'), unit: '%', min: -20, max: 50, get: () => Math.round(s().pressure.lo * 100), set: (v) => edit((x) => { x.pressure.lo = v / 100; }), disabled: () => !s().pressure.enabled }),
          st({ label: textOf('sa.adv.bandHi'), unit: '%', min: -15, max: 60, get: () => Math.round(s().pressure.hi * 100), set: (v) => edit((x) => { x.pressure.hi = v / 100; }), disabled: () => !s().pressure.enabled })));
      const restore = makeButton({
        label: textOf('sa.adv.restore'), size: 'xs', title: disabledReason(app) ?? textOf('sa.adv.restoreT'), disabled: app.smart.tooNew,
        onClick: () => {
          app.smart.restoreCurves().then((at) => app.toast(tx('sa.t.restored', { day: dayMonth(at), time: hhmm(at) }), 'ok'), (err: unknown) => {
            const e = errorMessage(err);
            app.toast(e.includes('tuning') ? textOf('sa.t.restoreTuning') : e.includes('noSnapshot') ? textOf('sa.t.noSnapshot') : tx('sa.t.restoreFailed', { e }), 'warn');
          });
        },
      });
      restore.id = 'sm-restore';
      const snap = liveLine('sm-line', () => {
        const info = app.smart.smartSnapshotInfo;
        if (!info) return textOf('sa.adv.noSnapshot');
        return info.differs ? tx('sa.adv.snapshot', { date: dayMonth(info.atMs) }) : `${tx('sa.adv.snapshot', { date: dayMonth(info.atMs) })} · ${textOf('sa.adv.sameSnapshot')}`;
      });
      live.add(() => { snap.refresh(); setClass(restore, 'hidden', !app.smart.smartSnapshotInfo?.differs); });
      const excl = createEl('div', { class: 'sm-excl' });
      const headers = createEl('div');
      // Rebuilt only when what they show changes: a switch replaced on every refresh cannot be clicked.
      let shown = '';
      live.add(() => {
        const map = app.smart.smartRoleMap;
        const hs = [...new Set((map?.groups ?? []).flatMap((g) => g.headers))];
        const overNow = Object.values(map?.headers ?? {}).filter(overRating);
        const sig = jsonText([hs.map((h) => [h, app.channel(h)?.name ?? null, s().actuators[h]?.excluded === true]),
          overNow.map((h) => [h.id, h.currentA, h.ratingA, s().headerConfirmations[h.id]?.maxCurrentA ?? null]), app.smart.tooNew]);
        if (sig === shown) return;
        shown = sig;
        excl.replaceChildren(...(hs.length === 0 ? [createEl('p', { class: 'hint' }, textOf('sm.adv.excludeNone'))] : hs.map((h) => {
          const name = app.channel(h)?.name ?? h;
          const t = toggleSwitch({
            label: `${textOf('sm.adv.exclude')} · ${name}`, visibleLabel: true, checked: s().actuators[h]?.excluded === true, disabled: app.smart.tooNew,
            onChange: (on) => {
              app.smart.editSmart((x) => { x.actuators[h] = { excluded: on, maxPct: x.actuators[h]?.maxPct ?? 100, listenWeight: x.actuators[h]?.listenWeight ?? null }; },
                'start', tx(on ? 'sm.t.excluded' : 'sm.t.included', { name }));
            },
          });
          return t;
        })));
        const over = Object.values(map?.headers ?? {}).filter(overRating);
        headers.replaceChildren(...(over.length === 0 ? [createEl('p', { class: 'hint' }, textOf('sm.adv.noHeader'))] : over.map((h) => headerConfirmRow(app, h))));
      });
      const parityOut = createEl('p', { class: 'sm-line', id: 'sm-parity-out' });
      // A record from a newer program holds nothing these three may act on: the page only shows it.
      const tooNew = { disabled: app.smart.tooNew, title: disabledReason(app) ?? undefined };
      const parity = makeButton({
        label: textOf('sm.adv.parity'), size: 'xs', ...tooNew,
        onClick: () => {
          setText(parityOut, textOf('sm.adv.parityRun'));
          setDisabled(parity, true);
          app.smart.checkSmartParity(100, (i, n) => setText(parityOut, `${textOf('sm.adv.parityRun')} ${i}/${n}`)).then((r) => {
            setText(parityOut, tx(r.maxDutyGapPct <= 1 ? 'sm.adv.parityOk' : 'sm.adv.parityBad', { n: r.n, pct: fmtPct(r.maxDutyGapPct, 1) }));
            setAttr(parityOut, 'data-tone', r.maxDutyGapPct <= 1 ? 'ok' : 'warn');
          }, (err: unknown) => setText(parityOut, tx('sm.t.failed', { e: errorMessage(err) }))).finally(() => { setDisabled(parity, app.smart.tooNew); });
        },
      });
      parity.id = 'sm-parity';
      const dump = makeButton({
        label: textOf('sm.adv.dump'), size: 'xs', ...tooNew,
        onClick: () => { app.smart.dumpRecorder().then((r) => app.toast(tx('sm.t.dumped', { path: r.path }), 'ok'), (err: unknown) => app.toast(tx('sm.t.failed', { e: errorMessage(err) }), 'warn')); },
      });
      const reset = makeButton({
        label: textOf('sm.adv.reset'), size: 'xs', ...tooNew,
        onClick: async (ev) => {
          const ok = await app.surfaces.confirm(ev.currentTarget as Element, { title: textOf('sm.adv.reset'), text: textOf('sm.t.reset'), confirmLabel: textOf('sm.adv.reset'), danger: true });
          if (!ok) return;
          app.smart.resetSmart().then(() => app.toast(textOf('sm.t.reset'), 'ok'), (err: unknown) => app.toast(tx('sm.t.failed', { e: errorMessage(err) }), 'warn'));
        },
      });
      const perf = liveLine('hint', () => tx('sm.adv.perf', { ms: fmtMs(app.smart.smartRuntime?.stats.p99Ms ?? 0), pms: fmtMs(app.smart.smartPreviewP95Ms ?? 0) }));
      live.add(() => perf.refresh());
      return createEl('div', { class: 'sm-adv' }, comps, weights,
        createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.adv.listener')), listener), createEl('p', { class: 'hint' }, textOf('sm.adv.listenerSoon')),
        createEl('div', { class: 'row' }, createEl('span', { class: 'lbl' }, textOf('sm.adv.cpuPolicy')), policy),
        st({ label: textOf('sm.adv.band'), unit: 'K', min: 2, max: 8, get: () => s().engageBandC, set: (v) => edit((x) => { x.engageBandC = v; }) }),
        createEl('p', { class: 'hint' }, textOf('sm.dial.engage')),
        ambient, active, snap, restore,
        createEl('h4', null, textOf('sm.adv.exclusions')), excl, createEl('h4', null, textOf('sm.adv.headers')), headers,
        createEl('h4', null, textOf('sm.adv.tests')), createEl('div', { class: 'btn-row' }, parity, dump, reset), parityOut, perf);
    },
  };
}

function dayOneCard(app: AppHost): InspectorCard {
  return {
    id: 'sm-dayone', title: textOf('sm.d1.title'),
    body: () => createEl('div', null, createEl('p', null, textOf('sm.d1.body')), createEl('div', { class: 'btn-row' },
      primaryButton({ label: textOf('sm.d1.try'), onClick: () => { if (app.smart.setSmartMode('trial')) app.toast(textOf('sm.t.trialOn'), 'ok'); } }),
      makeButton({ label: textOf('sm.model.test'), onClick: () => app.select('tune', 'full') }))),
  };
}

// The page ----------------------------------------------------------------------------------------

export const smartWorkspacePage: PageBuilder = (app, _id, d): InspectorPage => {
  const live = new LiveParts();
  const st = app.smart.smartUiState();
  const notices: HTMLElement[] = [];
  if (app.engine.link === 'degraded') notices.push(notice('crit', 'warn', null, textOf('ct.ch.failsafe')));
  if (app.smart.tooNew) notices.push(notice('warn', 'warn', textOf('sm.b.tooNew'), textOf('sm.b.tooNewD')));
  if (st.state === 'fallback') {
    notices.push(notice('warn', 'warn', textOf('sm.b.fault'), textOf('sm.b.faultD'), [makeButton({
      label: textOf('sm.b.faultFix'), size: 'xs', onClick: () => { void app.smart.resetSmart(); },
    })]));
  }
  if (st.state === 'na') notices.push(notice('info', 'info', null, textOf('sm.state.na')));
  const cards: InspectorCard[] = [];
  if (st.state === 'dayOne') cards.push(dayOneCard(app));
  cards.push(strategyCard(app, live, d), ceilingCard(app, live, d), whyCard(app, live), limitsCard(app, live), noiseCard(app, live, d),
    modelCard(app, live, d), trialCard(app, live), { ...sentinelCard(app, live, d, 'sm-sentinel'), title: textOf('sm.card.sentinel') }, advancedCard(app, live, d));
  return {
    key: 'ws:smart', sig: `${smartSignature(app)}|${sentinelSignature(app)}`, tile: { icon: 'wand', tone: 'info' },
    kicker: textOf('sm.ws.kicker'), title: textOf('sm.ws.page'), notices,
    chips: () => {
      const s = app.smart.smartUiState();
      const rt = app.smart.smartRuntime;
      const view = currentView(app);
      const out: HTMLElement[] = [chip(statusBarText(app, s), 'quiet', stateDot(s)), chip(fmtC(app.smart.effectiveSmart.ceilingC))];
      const eff = app.smart.effectiveSmart;
      const planned = () => view.dbaPlan ?? pagePreviews(app).get('now', eff.ceilingC, eff.character)?.plan.dba ?? null;
      const noise = smartNoiseFigure(s, rt, s.state === 'active' || s.state === 'prudent' ? null : planned());
      if (noise?.runs) out.push(chip(`≈ ${fmtDb(noise.db)}`));
      else if (noise && noise.db > 0) out.push(chip(tx('sm.chip.would', { db: fmtDb(noise.db) })));
      return out;
    },
    cards,
    refresh: () => live.run(),
  };
};

export { pillText, stateTone, capText, levelText };
