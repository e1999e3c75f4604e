// The page of each smart component and of each fan group, and the smart cards other pages embed:
// a channel's smart card and a profile's smart fields.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { jsonText, isObject, type JsonObject } from '../base/json';
import { makeButton, segmented, toggleSwitch } from '../kit/controls';
import { createEl, setHidden, setText } from '../kit/dom';
import { formatNum, labelText, textOf } from '../kit/i18n';
import type { DuoRow } from './model/smart_runtime_records';
import type { RecorderRow } from './model/recorder_model';
import { LiveParts } from '../sensors/sensor_kit';
import { qualityDot, qualityWord } from '../control/model/sentinel_words';
import { characterRow } from './model/plan_search_model';
import {
  capText, compName, currentView, notice, fmtA, fmtDb, fmtK, fmtW, groupLevel, headerConfirmRow, overRating, fmtC, fmtPct, fmtRpm, groupIcon, levelText, levelTone, liveLine, pagePreviews, reasonText, signed,
  stateText, stateTone, stepper, tx, whyText,
} from './smart_kit';
import { normalizeProfileSmart, profileSmartFields, SMART_CHARACTERS, type SmartComponent, type SmartSettings } from './model/smart_records';

const PAGE_COMPONENTS = ['cpu', 'gpu', 'coolant', 'case'] as const;
const SUBS: Record<string, SmartComponent[]> = { cpu: ['cpu'], gpu: ['gpuCore', 'gpuHotspot', 'gpuMemory'], coolant: ['coolant'], case: ['case'] };

function sig(app: AppHost, extra: unknown): string {
  const sm = app.smart;
  return jsonText([app.lang, sm.smartUiState().state, sm.tooNew, sm.smartRoleMap?.fingerprint ?? null, sm.smartConfig, app.profileOps.activeProfile, extra]);
}

// Component page ----------------------------------------------------------------------------------

function marginChart(app: AppHost, k: SmartComponent, live: LiveParts): HTMLElement {
  const w = 300;
  const h = 80;
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
  svg.setAttribute('class', 'sm-margin');
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', textOf('sm.cp.marginAria'));
  const meas = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  const pred = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  pred.setAttribute('stroke-dasharray', '4 3');
  const zero = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
  zero.setAttribute('class', 'sm-below');
  const bands = document.createElementNS('http://www.w3.org/2000/svg', 'g');
  svg.append(bands, zero, meas, pred);
  const legend = createEl('p', { class: 'hint sm-bands' });
  live.add(() => {
    const now = app.timers.wallNow();
    const rows = app.smart.smartHistory(15 * 60_000);
    const engageK = app.smart.smartRuntime?.engageBandC ?? app.smart.settings.engageBandC;
    const spans = marginBands(rows, k, engageK);
    const seen = [...new Set(spans.map((b) => b.kind))];
    bands.replaceChildren(...spans.map((b) => {
      const r = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
      const x0 = Math.max(0, ((b.from - (now - 15 * 60_000)) / (15 * 60_000)) * w);
      const x1 = Math.min(w, ((b.to - (now - 15 * 60_000)) / (15 * 60_000)) * w);
      r.setAttribute('class', `sm-band sm-band-${b.kind}`);
      r.setAttribute('x', x0.toFixed(1));
      r.setAttribute('width', Math.max(1, x1 - x0).toFixed(1));
      r.setAttribute('y', '0');
      r.setAttribute('height', String(h));
      const title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
      title.textContent = textOf(`sm.gr.${b.kind}`);
      r.append(title);
      return r;
    }));
    legend.replaceChildren(...seen.map((kind) => createEl('span', { class: `sm-band-key sm-band-${kind}` }, textOf(`sm.gr.${kind}`))));
    const pts = rows.map((r) => ({ t: r.t, m: r.comps[k] })).filter((r) => r.m && r.m.ceilingEff !== null);
    const margins = pts.flatMap((p) => [p.m!.meas !== null ? p.m!.ceilingEff! - p.m!.meas : null, p.m!.pred60 !== null ? p.m!.ceilingEff! - p.m!.pred60 : null]).filter((v): v is number => v !== null);
    const lo = Math.min(-2, ...margins);
    const hi = Math.max(6, ...margins);
    const x = (t: number) => ((t - (now - 15 * 60_000)) / (15 * 60_000)) * w;
    const y = (v: number) => h - ((v - lo) / (hi - lo)) * h;
    const line = (get: (p: typeof pts[number]) => number | null, shift: number) => pts.map((p) => {
      const v = get(p);
      return v === null ? '' : `${x(p.t + shift).toFixed(1)},${y(v).toFixed(1)}`;
    }).filter(Boolean).map((s, i) => `${i ? 'L' : 'M'}${s}`).join('');
    meas.setAttribute('d', line((p) => (p.m!.meas !== null ? p.m!.ceilingEff! - p.m!.meas : null), 0));
    pred.setAttribute('d', line((p) => (p.m!.pred60 !== null ? p.m!.ceilingEff! - p.m!.pred60 : null), 60_000));
    zero.setAttribute('x', '0');
    zero.setAttribute('width', String(w));
    zero.setAttribute('y', y(0).toFixed(1));
    zero.setAttribute('height', Math.max(0, h - y(0)).toFixed(1));
  });
  return createEl('div', null, svg, createEl('p', { class: 'hint' }, `— ${textOf('sm.gr.meas')} · - - ${textOf('sm.gr.pred')}`), legend);
}

export type MarginBand = 'guard' | 'paused' | 'warmup' | 'thermal' | 'engaged';

/**
 * The stretches of the recorder behind a margin chart where something else held the fans: the
 * Sentinel guard, a pause, the warm-up, a thermal-limited processor, or the component inside the
 * engage band (its margin below `engageK`). The first that applies names a sample.
 */
export function marginBands(rows: readonly RecorderRow[], k: SmartComponent, engageK: number): { kind: MarginBand; from: number; to: number }[] {
  const out: { kind: MarginBand; from: number; to: number }[] = [];
  let prev: MarginBand | null = null;
  for (const r of rows) {
    const c = r.comps[k];
    const margin = c && c.ceilingEff !== null && c.meas !== null ? c.ceilingEff - c.meas : null;
    const kind: MarginBand | null = r.guard ? 'guard' : r.state === 'paused' ? 'paused' : r.state === 'warmup' ? 'warmup'
      : r.thermal ? 'thermal' : margin !== null && margin < engageK ? 'engaged' : null;
    if (kind !== null && kind === prev) out[out.length - 1]!.to = r.t;
    else if (kind !== null) out.push({ kind, from: r.t, to: r.t });
    prev = kind;
  }
  return out;
}

/** Noise and predictions of the "now" preview over the ceilings 55 to 95, two ceilings per frame. */
/** Where a price chart's points and axis labels go, from the points themselves (dBA across, °C up). */
export function priceAxes(points: readonly { db: number; t: readonly (number | null)[] }[]): { dLo: number; dHi: number; tLo: number; tHi: number } {
  const dbs = points.map((p) => p.db);
  const ts = points.flatMap((p) => p.t).filter((v): v is number => v !== null);
  const dLo = Math.min(...dbs);
  const dHi = Math.max(dLo + 2, ...dbs);
  const tLo = Math.floor(Math.min(...ts, 100) / 5) * 5;
  const tHi = Math.max(tLo + 10, Math.ceil(Math.max(...ts, 0) / 5) * 5);
  return { dLo, dHi, tLo, tHi };
}

function priceChart(app: AppHost, k: string, d: Disposables): HTMLElement {
  const el = createEl('div', { class: 'sm-price', role: 'img', 'aria-label': textOf('sm.cp.priceAria') });
  const status = createEl('p', { class: 'hint' }, textOf('sm.cp.computing'));
  const axis = (which: string) => createEl('span', { class: 'sm-price-ax', 'data-ax': which });
  const axes = { tHi: axis('tHi'), tLo: axis('tLo'), dLo: axis('dLo'), dHi: axis('dHi') };
  // One point per ceiling and component: its noise across, its predicted temperature up. The sweep
  // is kept for the rig and settings: a page opened again goes on from what was solved.
  const eff = app.smart.effectiveSmart;
  const points = pagePreviews(app).sweep(k) ?? [];
  let c = points.length > 0 ? points[points.length - 1]!.c + 1 : 55;
  let stop = false;
  d.add(() => { stop = true; });
  const subs = SUBS[k] ?? ['cpu'];
  const draw = () => {
    if (points.length < 2) return;
    const { dLo, dHi, tLo, tHi } = priceAxes(points);
    el.replaceChildren(...points.flatMap((p) => subs.map((sub, i) => {
      const t = p.t[i] ?? null;
      const dot = createEl('span', {
        class: `sm-price-pt${p.c === eff.ceilingC ? ' cur' : ''}`, 'data-sub': sub, title: `${compName(sub)} · ${fmtC(p.c)} · ${fmtDb(p.db, 1)} · ${fmtC(t, 1)}`,
      });
      dot.style.setProperty('--sub-color', `var(--dev-${i + 1})`);
      dot.style.left = `${((p.db - dLo) / (dHi - dLo)) * 100}%`;
      dot.style.bottom = `${t === null ? 0 : ((t - tLo) / (tHi - tLo)) * 100}%`;
      return dot;
    })));
    setText(axes.dLo, fmtDb(dLo, 1));
    setText(axes.dHi, fmtDb(dHi, 1));
    setText(axes.tLo, fmtC(tLo));
    setText(axes.tHi, fmtC(tHi));
    setText(status, textOf('sm.noise.est'));
  };
  const step = () => {
    if (stop) return;
    for (let i = 0; i < 2 && c <= 95; i++, c++) {
      const pv = pagePreviews(app).get('now', c, eff.character);
      if (!pv) continue;
      points.push({ c, db: pv.plan.dba, t: subs.map((s) => pv.plan.components[s].pred ?? null) });
    }
    draw();
    if (c <= 95) requestAnimationFrame(step);
  };
  draw();
  if (c <= 95) requestAnimationFrame(step);
  return createEl('div', null, createEl('div', { class: 'sm-price-box' }, axes.tHi, axes.tLo, el, axes.dLo, axes.dHi), status);
}

/** The power that heats a component: the processor's for it and the water, the card's for its parts, both for the case air. */
function heatingPower(app: AppHost, k: SmartComponent): number | null {
  const p = app.smart.smartRuntime?.power;
  const cpu = p ? p.cpuFiltW ?? p.cpuW : null;
  const gpu = p ? p.gpuFiltW ?? p.gpuW : null;
  if (k === 'cpu' || k === 'coolant') return cpu;
  if (k === 'case') return cpu !== null && gpu !== null ? cpu + gpu : cpu ?? gpu;
  return gpu;
}

/** What the plan can do for a component at its ceiling, in one sentence, by its state; null without a plan. */
export function feasibilityText(app: AppHost, k: SmartComponent, c: ReturnType<typeof currentView>['comps'][SmartComponent]): string | null {
  const view = currentView(app);
  const t = c.pred ?? c.meas;
  if (c.state === 'held') return tx('sm.feas.held', { k: compName(k), meas: fmtC(t, 1), c: fmtC(c.ceilingEff) });
  if (c.state === 'price') return tx('sm.feas.price', { db: formatNum(view.dbaPlan, 1) });
  if (c.state === 'priceCapped') {
    // The last degrees over the ceiling, at the price of the group that cools it best.
    const dk = c.pred !== null && c.ceilingEff !== null ? Math.max(0, c.pred - c.ceilingEff) : null;
    const price = Math.max(0, ...view.groups.filter((g) => !g.fixed && g.reason === k && (g.priceKPerDb ?? 0) > 0).map((g) => g.priceKPerDb!));
    return tx('sm.feas.capped', { meas: fmtC(t, 1), dk: fmtK(dk), db: dk !== null && price > 0 ? formatNum(dk / price, 1) : '—' });
  }
  if (c.state === 'unreachable') {
    // The lowest ceiling full cooling holds is known for the processor and the graphics core.
    const least = k === 'cpu' || k === 'gpuCore' ? app.smart.minimumCeiling() : null;
    return tx('sm.feas.unreachable', {
      c: fmtC(c.ceilingEff ?? c.ceiling), w: fmtW(heatingPower(app, k)), target: fmtC(least !== null && least <= 95 ? least : c.pred),
      meas: fmtC(t, 1), db: formatNum(view.dbaPlan, 1),
    });
  }
  return null;
}

export const smartComponentPage: PageBuilder = (app, id, d): InspectorPage => {
  const k = (PAGE_COMPONENTS as readonly string[]).includes(id) ? id : 'cpu';
  const live = new LiveParts();
  const subs = SUBS[k]!;
  const main = subs[0]!;
  const edit = (fn: (s: SmartSettings) => void) => app.smart.editSmart(fn);
  const s = () => app.smart.settings;
  /** One row per sub-component, redrawn from the current view on every refresh. */
  const subRows = (row: (sc: SmartComponent, c: ReturnType<typeof currentView>['comps'][SmartComponent]) => Element): HTMLElement => {
    const el = createEl('div');
    live.add(() => {
      const view = currentView(app);
      el.replaceChildren(...subs.map((sc) => row(sc, view.comps[sc])));
    });
    return el;
  };
  const sensorName = (sid: string | null) => (sid ? app.hardwareIndex().sensorById?.get(sid)?.name ?? sid : textOf('sm.cp.none'));
  const cards: InspectorCard[] = [
    {
      id: 'cp-sensor', title: textOf('sm.cp.sensor'), summary: () => sensorName(currentView(app).comps[main].sensorId),
      body: () => {
        const rows = subRows((sc, c) => createEl('div', { class: 'row', 'data-comp': sc }, createEl('i', { class: `dot ${qualityDot(c.quality)}`, 'data-quality': c.quality, title: qualityWord(c.quality) }),
          `${compName(sc)} · ${sensorName(c.sensorId)}`, createEl('b', null, fmtC(c.meas, 1)), createEl('span', { class: 'hint' }, c.sensorId ?? '')));
        return createEl('div', null, rows, makeButton({ label: textOf('sm.cp.pick'), size: 'xs', onClick: () => { app.place.setWorkspace('smart'); app.clearSelection(); app.revealCard('sm-sentinel'); } }));
      },
    },
    {
      id: 'cp-ceiling', title: textOf('sm.ctx.ceiling'),
      body: () => {
        const rows = subRows((sc, c) => {
          const feas = feasibilityText(app, sc, c);
          return createEl('div', { 'data-comp': sc, 'data-tone': stateTone(c.state) }, createEl('p', null, `${compName(sc)} ≤ ${fmtC(c.ceilingEff)} · ${stateText(c.state, c.why)}`),
            feas ? createEl('p', { class: 'hint sm-feas' }, feas) : null);
        });
        const controls: Node[] = [];
        if (k === 'cpu' || k === 'gpu') {
          const kk = k;
          const t = toggleSwitch({
            label: textOf('sm.adv.unlink'), visibleLabel: true, checked: s().components[kk].ceilingC !== null, disabled: app.smart.tooNew,
            onChange: (on) => edit((x) => { x.components[kk].ceilingC = on ? Math.min(95, Math.max(40, x.ceilingC)) : null; }),
          });
          const st = stepper({ label: textOf('sm.ceil.stepper'), unit: '°C', min: 40, max: 95, get: () => s().components[kk].ceilingC, set: (v) => edit((x) => { x.components[kk].ceilingC = v; }), disabled: () => app.smart.tooNew || s().components[kk].ceilingC === null }, d);
          live.add(() => st.refresh());
          controls.push(t, st);
        } else if (k === 'coolant') {
          // "(max)" beside the coolant's line; a screen reader hears what it is the most of.
          const st = stepper({ label: '(max)', name: `${textOf('sm.comp.coolant')} (max)`, unit: '°C', min: 30, max: 50, get: () => s().components.coolant.softMaxC, set: (v) => edit((x) => { x.components.coolant.softMaxC = v; }), disabled: () => app.smart.tooNew }, d);
          live.add(() => st.refresh());
          controls.push(st);
        } else {
          const t = toggleSwitch({ label: textOf('sm.adv.ownCase'), visibleLabel: true, checked: s().components.case.maxDeltaC !== null, disabled: app.smart.tooNew, onChange: (on) => edit((x) => { x.components.case.maxDeltaC = on ? 10 : null; }) });
          const st = stepper({ label: textOf('sm.adv.case'), unit: 'K', min: 4, max: 20, get: () => s().components.case.maxDeltaC, set: (v) => edit((x) => { x.components.case.maxDeltaC = v; }), disabled: () => app.smart.tooNew || s().components.case.maxDeltaC === null }, d);
          live.add(() => st.refresh());
          controls.push(t, st);
        }
        return createEl('div', null, rows, createEl('div', { class: 'row' }, ...controls), createEl('p', { class: 'hint' }, textOf('sm.ceil.band')));
      },
    },
    {
      id: 'cp-margin', title: textOf('sm.cp.margin'),
      summary: () => { const c = currentView(app).comps[main]; return c.ceilingEff !== null && c.meas !== null ? signed(c.ceilingEff - c.meas, 1, 'K') : '—'; },
      body: () => marginChart(app, main, live),
    },
    {
      id: 'cp-coolers', title: textOf('sm.cp.coolers'),
      body: () => {
        const el = createEl('div');
        live.add(() => {
          const groups = currentView(app).groups.filter((g) => !g.fixed && g.priceKPerDb !== null).sort((a, b) => (b.priceKPerDb ?? 0) - (a.priceKPerDb ?? 0));
          el.replaceChildren(...(groups.length === 0 ? [createEl('p', { class: 'hint' }, textOf('sm.cp.noCoolers'))] : groups.map((g) => createEl('button', {
            type: 'button', class: 'sm-why-row', onClick: () => app.select('actuator', g.id),
          }, subs.includes(g.reason as SmartComponent) ? '● ' : '', app.smart.groupName(g.id), ' · ', tx('sm.cp.perDb', { dk: fmtK(g.priceKPerDb ?? 0, 2) })))));
        });
        return el;
      },
    },
    { id: 'cp-price', title: textOf('sm.cp.price'), folded: true, body: () => priceChart(app, k, d) },
  ];
  return {
    key: `component:${k}`, sig: sig(app, k), tile: { icon: k === 'coolant' ? 'drop' : k === 'case' ? 'case' : 'chip', tone: 'info' },
    kicker: textOf('sm.cp.kicker'), title: compName(k),
    chips: () => {
      const c = currentView(app).comps[main];
      return [createEl('span', { class: 'chip quiet num' }, fmtC(c.meas, 1)), createEl('span', { class: 'chip quiet' }, `≤ ${fmtC(c.ceilingEff)}`),
        createEl('span', { class: 'chip quiet', 'data-tone': stateTone(c.state) }, stateText(c.state, c.why))];
    },
    cards, refresh: () => live.run(),
  };
};

// Group page --------------------------------------------------------------------------------------

export const actuatorGroupPage: PageBuilder = (app, id, d): InspectorPage => {
  void d;
  const live = new LiveParts();
  const map = app.smart.rigMap;
  const mg = map?.groups.find((g) => g.id === id) ?? null;
  const name = mg ? app.smart.groupName(id) : textOf('sm.act.kicker');
  const base = { key: `actuator:${id}`, sig: sig(app, [id, !!mg]), tile: { icon: groupIcon(mg?.kind ?? 'air'), tone: 'info' }, kicker: textOf('sm.act.kicker'), title: name };
  const active = () => ['active', 'prudent'].includes(app.smart.smartUiState().state);
  /** What smart runs a header at: while it steers, the duty the engine applied for it; else, and until one is applied, the planned one. */
  const smartDuty = (h: string | undefined, planned: number | null): string => {
    const applied = active() && h !== undefined ? app.smart.smartRuntime?.channels[h]?.applied?.smartPct ?? null : null;
    return `${textOf(active() ? 'sa.act.plan' : 'sm.act.plan')} ${fmtPct(applied ?? planned)}`;
  };
  if (!mg) {
    // A group the engine steers that the rig's description does not hold: its figures, named in words.
    const engineRow = () => currentView(app).groups.find((g) => g.id === id) ?? null;
    if (app.smart.smartRuntime?.groups.some((g) => g.id === id)) {
      return {
        ...base, title: app.smart.groupName(id), sig: sig(app, [id, 'engine']),
        chips: () => { const r = engineRow(); return [createEl('span', { class: 'chip quiet num' }, `${fmtPct(r?.planPct ?? null)} ← ${fmtPct(r?.actualPct ?? null)}`)]; },
        cards: [{
          id: 'ac-smart', title: textOf('sm.ch.title'), summary: () => { const r = engineRow(); return r ? reasonText(r) : '—'; },
          body: () => {
            const el = createEl('div');
            live.add(() => {
              const r = engineRow();
              el.replaceChildren(createEl('div', { class: 'sm-kv' }, createEl('span', null, smartDuty(r?.headers[0], r?.planPct ?? null)),
                createEl('span', null, `${textOf('sm.act.curve')} ${fmtPct(r?.actualPct ?? null)}`)),
              createEl('p', null, labelText(textOf('sm.act.reason'), r ? reasonText(r) : '—')));
            });
            return el;
          },
        }],
        refresh: () => live.run(),
      };
    }
    return { ...base, cards: [{ id: 'ac-gone', title: textOf('sm.act.kicker'), body: () => createEl('p', null, textOf('sm.act.gone')) }] };
  }
  const row = () => currentView(app).groups.find((g) => g.id === id) ?? null;
  const owned = (h: string) => map!.headers[h]?.owned ?? false;
  const cards: InspectorCard[] = [
    {
      id: 'ac-smart', title: textOf('sm.ch.title'), summary: () => { const r = row(); return r ? reasonText(r) : '—'; },
      body: () => {
        const el = createEl('div');
        // The switches sit in their own box, rebuilt only when what they show changes: a switch
        // replaced by every refresh cannot be clicked.
        const box = createEl('div', { class: 'sm-ac-controls' });
        let shown = '';
        live.add(() => {
          const r = row();
          const nodes: Node[] = [];
          for (const h of mg.headers) {
            const ch = app.channel(h);
            nodes.push(createEl('div', { class: 'sm-kv' }, mg.headers.length > 1 ? createEl('b', null, ch?.name ?? h) : null,
              createEl('span', null, smartDuty(h, r?.duties[h] ?? r?.planPct ?? null)),
              createEl('span', null, `${textOf('sm.act.curve')} ${fmtPct(ch?.dutyPct ?? null)}`),
              createEl('span', null, `${textOf('sm.act.rpmPlan')} ${fmtRpm(r?.rpm[h] ?? null)}`),
              createEl('span', null, `${textOf('sm.act.rpmAct')} ${fmtRpm(r?.rpmActual?.[h] ?? ch?.rpm ?? null)}`)));
          }
          if (r) {
            nodes.push(createEl('p', null, labelText(textOf('sm.act.reason'), reasonText(r))));
            nodes.push(createEl('p', null, labelText(textOf('sm.act.price'), r.priceKPerDb !== null ? tx('sm.cp.perDb', { dk: fmtK(r.priceKPerDb, 2) }) : '—')));
            const floor = mg.duo === 'split' ? mg.headers.map((h) => fmtPct(map!.headers[h]?.floorPct ?? 0)).join(' / ') : fmtPct(r.floorPct);
            nodes.push(createEl('p', null, labelText(textOf('sm.act.floor'), tx('sm.act.floorChar', { pct: floor }))));
            nodes.push(createEl('p', null, labelText(textOf('sm.act.cap'), r.capPct < 100 ? `${fmtPct(r.capPct)} · ${capText(r.capBy, r.capPct)}` : tx('sm.act.capNone', { pct: fmtPct(100) }))));
            if (r.fixed) nodes.push(createEl('p', null, tx('sm.act.fixed', { why: reasonText(r) })));
            if (active() && r.level) {
              const lv = groupLevel(app, mg.headers, r.level);
              nodes.push(createEl('p', { class: 'sa-level' }, createEl('span', { class: 'chip quiet', 'data-tone': levelTone(lv.level) }, levelText(lv.level)),
                lv.text ? ` ${lv.text}` : ''));
            }
          }
          el.replaceChildren(...nodes);
          const settings = app.smart.settings;
          const csig = jsonText([app.smart.tooNew, r?.capBy ?? mg.capBy, mg.headers.map((h) => [settings.actuators[h]?.excluded === true, settings.headerConfirmations[h]?.maxCurrentA ?? null])]);
          if (csig === shown) return;
          shown = csig;
          const controls: Node[] = [];
          // A group held at 85 % by a header that seems to draw more than its rating: confirming the
          // header lifts the cap, as in the advanced card.
          if ((r?.capBy ?? mg.capBy) === 'header') {
            for (const h of mg.headers) {
              const info = map!.headers[h];
              if (info && overRating(info)) controls.push(headerConfirmRow(app, info));
            }
          }
          const ownedHeaders = mg.headers.filter(owned);
          if (ownedHeaders.length >= 2) {
            const all = ownedHeaders.every((h) => app.smart.settings.actuators[h]?.excluded === true);
            const whole = toggleSwitch({
              label: `${textOf('sm.adv.exclude')} · ${name}`, visibleLabel: true, disabled: app.smart.tooNew, checked: all,
              onChange: (on) => app.smart.editSmart((x) => {
                for (const h of ownedHeaders) x.actuators[h] = { excluded: on, maxPct: x.actuators[h]?.maxPct ?? 100, listenWeight: x.actuators[h]?.listenWeight ?? null };
              }, 'start', tx(on ? 'sm.t.excluded' : 'sm.t.included', { name })),
            });
            whole.classList.add('sm-excl-all');
            controls.push(whole);
          }
          for (const h of mg.headers) {
            if (mg.fixedWhy === 'notOwned' && !owned(h)) continue;
            controls.push(toggleSwitch({
              label: `${textOf('sm.adv.exclude')} · ${app.channel(h)?.name ?? h}`, visibleLabel: true, disabled: app.smart.tooNew,
              checked: app.smart.settings.actuators[h]?.excluded === true,
              onChange: (on) => app.smart.editSmart((x) => { x.actuators[h] = { excluded: on, maxPct: x.actuators[h]?.maxPct ?? 100, listenWeight: x.actuators[h]?.listenWeight ?? null }; }),
            }));
          }
          box.replaceChildren(...controls);
        });
        return createEl('div', null, el, box);
      },
    },
  ];
  // What the pull ring does for the push fans, as the engine measured it, and what lifted the cap.
  const pullLines = (duo: DuoRow): Element[] => {
    const cap = fmtPct(duo.rCap !== null ? duo.rCap * 100 : null);
    const k = duo.kappaState === 'lifted' ? tx('sa.duo.kGood', { pct: fmtPct(duo.kappaPull != null ? duo.kappaPull * 100 : null) })
      : duo.kappaState === 'little' ? tx('sa.duo.kLittle', { cap }) : duo.kappaState === 'brakes' ? tx('sa.duo.kBrakes', { cap }) : null;
    const by = duo.liftedBy === 'measured' ? textOf('sa.duo.liftedM') : duo.liftedBy === 'floor' ? textOf('sa.duo.lifted') : null;
    return [k, by].filter((t): t is string => t !== null).map((t) => createEl('p', { class: 'sa-duo-k' }, t));
  };
  // A push-pull card only where there is a pair to show: a pull ring on the rig, or rings the engine
  // reports (a push-only radiator has neither); none for settings no engine plans with.
  const duoShown = !app.smart.tooNew && (mg.duo !== null || (row()?.duo ?? null) !== null);
  if (duoShown) {
    cards.push({
      id: 'ac-duo', title: textOf('sm.act.duo'), summary: () => { const r = row(); return r?.duo ? textOf(`sm.duo.${r.duo.state}`) : '—'; },
      body: () => {
        const el = createEl('div');
        live.add(() => {
          const duo = row()?.duo;
          if (!duo) { el.replaceChildren(createEl('p', { class: 'hint' }, '—')); return; }
          el.replaceChildren(createEl('p', null, textOf(`sm.duo.${duo.state}`), duo.strong ? ` · ${tx('sm.act.strong', { side: textOf(duo.strong === 'push' ? 'ol.ring.push' : 'ol.ring.pull') })}` : ''),
            ...pullLines(duo),
            ...duo.rings.map((r) => createEl('p', null, `${textOf(r.side === 'push' ? 'ol.ring.push' : 'ol.ring.pull')} · ${app.channel(r.header)?.name ?? r.header} `,
              tx('sm.act.ringLine', { pct: fmtPct(r.planPct), rpm: fmtRpm(r.rpm), q: fmtPct(r.qNorm !== null ? r.qNorm * 100 : null) }))),
            ...mg.headers.filter((h) => (map!.headers[h]?.ratingA ?? 0) > 0 && (map!.headers[h]?.currentA ?? 0) > 0)
              .map((h) => createEl('p', { class: 'hint' }, tx('sm.act.current', { a: fmtA(map!.headers[h]!.currentA), r: fmtA(map!.headers[h]!.ratingA) }))));
        });
        return el;
      },
    });
  }
  cards.push({
    id: 'ac-headers', title: textOf('sm.act.headers'), summary: () => String(mg.headers.length),
    body: () => createEl('div', null, ...mg.headers.map((h) => createEl('button', { type: 'button', class: 'sm-why-row', onClick: () => app.select('channel', h) },
      createEl('b', null, app.channel(h)?.name ?? h), createEl('span', { class: 'hint' }, h.replace(/^.*\/control\//, '#')))),
    makeButton({ label: textOf('sm.act.open'), size: 'xs', onClick: () => app.select('channel', mg.headers[0] ?? '') })),
  });
  return {
    ...base, sig: sig(app, [id, true, mg.headers, mg.fixed, duoShown]),
    // Settings of a newer program: the group shows, and why nothing of it can change.
    notices: app.smart.tooNew ? [notice('warn', 'warn', textOf('sm.b.tooNew'), textOf('sm.b.tooNewD'))] : [],
    chips: () => {
      const r = row();
      return [createEl('span', { class: 'chip quiet num' }, `${r?.fixed ? textOf('sm.ol.curve') : fmtPct(r?.planPct ?? null)} ← ${fmtPct(r?.actualPct ?? null)}`),
        r && r.capPct < 100 ? createEl('span', { class: 'chip warn' }, capText(r.capBy, r.capPct)) : null];
    },
    cards, refresh: () => live.run(),
  };
};

// Channel card ------------------------------------------------------------------------------------

/** The channel page's smart card, or null when smart has nothing to say about this header. */
export function channelSmartCard(app: AppHost, id: string, live: (fn: () => void) => void): InspectorCard | null {
  const map = app.smart.rigMap;
  const group = map?.groups.find((g) => g.headers.includes(id)) ?? null;
  const pump = map?.pumps.includes(id) ?? false;
  const rtc = app.smart.smartRuntime?.channels[id] ?? null;
  if (!group && !pump && !rtc) return null;
  const row = () => (group ? currentView(app).groups.find((g) => g.id === group.id) ?? null : null);
  const excluded = () => app.smart.settings.actuators[id]?.excluded === true;
  return {
    id: 'ch-smart', title: textOf('sm.ch.title'), folded: pump || excluded() || ['off', 'tooNew'].includes(app.smart.smartUiState().state),
    summary: () => {
      if (pump) return textOf('sm.g.pump');
      if (excluded()) return textOf('sm.ol.curve');
      const r = row();
      return r && r.planPct !== null ? `${fmtPct(r.duties[id] ?? r.planPct)} ← ${fmtPct(app.channel(id)?.dutyPct ?? null)}` : textOf('sm.mode.off');
    },
    body: () => {
      const text = createEl('p', { class: 'sm-ch-line' });
      const level = createEl('span', { class: 'chip quiet' });
      live(() => {
        const st = app.smart.smartUiState().state;
        const ch = app.smart.smartRuntime?.channels[id];
        const a = ch?.applied ?? null;
        setHidden(level, true);
        if (pump) {
          setHidden(level, false);
          setText(level, textOf('sm.ch.pump'));
          level.setAttribute('data-tone', 'idle');
          setText(text, textOf('sm.why.pump'));
          return;
        }
        if ((st === 'active' || st === 'prudent') && a) {
          setHidden(level, false);
          setText(level, levelText(a.level));
          level.setAttribute('data-tone', levelTone(a.level));
          const why = whyText(a.why);
          const m: Record<string, string> = {
            full: tx('sa.ch.full', { plan: fmtPct(a.smartPct), why: row() ? reasonText(row()!) : why }),
            prudent: tx('sa.ch.prudent', { plan: fmtPct(a.smartPct), curve: fmtPct(a.curvePct), why }),
            lite: tx('sa.ch.lite', { off: signed(ch?.liteOffsetPct ?? 0, 0, '%'), why }),
            ramp: textOf('sa.ch.ramp'),
            override: tx('sa.ch.override', { mode: textOf(`sa.mode.w.${a.why ?? 'other'}`).startsWith('sa.mode.w.') ? textOf('sa.mode.w.other') : textOf(`sa.mode.w.${a.why ?? 'other'}`), why }),
            dropout: textOf('sa.ch.dropout'), bios: textOf('sa.ch.bios'), off: textOf('sa.ch.off'),
          };
          let line = m[a.level] ?? tx('sa.ch.curves', { why });
          if (a.riseLimited) line = `${line} ${tx('sa.why.rise', { db: app.smart.settings.noise.riseDbPerSec })}`;
          if ((ch?.beatOffsetRpm ?? 0) >= 1) line = `${line} ${tx('sa.why.beat', { rpm: Math.round(ch!.beatOffsetRpm!) })}`;
          setText(text, line);
          return;
        }
        if (excluded()) { setText(text, textOf('sm.ch.excluded')); return; }
        const r = row();
        if (!r || r.planPct === null) { setText(text, textOf('sm.ch.off')); return; }
        setText(text, tx('sm.ch.trial', { plan: fmtPct(r.duties[id] ?? r.planPct), why: reasonText(r), act: fmtPct(app.channel(id)?.dutyPct ?? null) }));
      });
      const nodes: Node[] = [level, text];
      if (group) {
        nodes.push(createEl('p', null, tx('sm.ch.group', { g: app.smart.groupName(group.id) })));
        if (!(map?.headers[id]?.owned ?? false)) nodes.push(createEl('p', { class: 'hint' }, textOf('sm.ch.notOwned')));
        else {
          nodes.push(toggleSwitch({
            label: textOf('sm.adv.exclude'), visibleLabel: true, checked: excluded(), disabled: app.smart.tooNew,
            onChange: (on) => app.smart.editSmart((x) => { x.actuators[id] = { excluded: on, maxPct: x.actuators[id]?.maxPct ?? 100, listenWeight: x.actuators[id]?.listenWeight ?? null }; }),
          }));
        }
        nodes.push(makeButton({ label: textOf('sm.pop.open'), size: 'xs', onClick: () => app.select('actuator', group.id) }));
      }
      return createEl('div', { class: 'sm-ch' }, ...nodes);
    },
  };
}

// Profile card ------------------------------------------------------------------------------------

export function profileSmartCard(app: AppHost, name: string, d: Disposables): InspectorCard {
  const prof = () => {
    const p = isObject(app.config.profiles) ? (app.config.profiles as JsonObject)[name] : null;
    return isObject(p) ? normalizeProfileSmart(p.smart) : null;
  };
  const set = (field: 'ceilingC' | 'character' | 'noise.capDba', value: unknown) => {
    if (app.smart.tooNew) return;
    app.profileOps.editProfile(name, (p) => {
      const cur = normalizeProfileSmart(p.smart) ?? { ceilingC: null, character: null, noise: { capDba: null } };
      if (field === 'ceilingC') cur.ceilingC = value as number | null;
      else if (field === 'character') cur.character = value as typeof cur.character;
      else cur.noise = { capDba: value as number | null };
      const next = normalizeProfileSmart(cur)!;
      if (profileSmartFields(next).length === 0) delete p.smart;
      else p.smart = next;
    });
  };
  return {
    id: 'pr-smart', title: textOf('lh.prof.title'),
    summary: () => { const n = profileSmartFields(prof()).length; return n > 0 ? `${n}/3` : textOf('lh.prof.inherit'); },
    body: () => {
      const s = app.smart.settings;
      const dis = app.smart.tooNew;
      const p = prof();
      const rows: Node[] = [];
      const line = (label: string, on: boolean, toggle: (on: boolean) => void, control: Node) => createEl('div', { class: 'row' },
        createEl('span', { class: 'lbl' }, label), toggleSwitch({ label: textOf('lh.prof.override'), visibleLabel: true, checked: on, disabled: dis, onChange: toggle }),
        on ? control : createEl('span', { class: 'hint' }, textOf('lh.prof.inherit')));
      rows.push(line(textOf('lh.prof.f.ceilingC'), p?.ceilingC != null, (on) => set('ceilingC', on ? s.ceilingC : null),
        stepper({ label: textOf('lh.prof.f.ceilingC'), unit: '°C', min: 55, max: 95, get: () => prof()?.ceilingC ?? s.ceilingC, set: (v) => set('ceilingC', v), disabled: () => dis }, d)));
      rows.push(line(textOf('lh.prof.f.character'), p?.character != null, (on) => set('character', on ? s.character : null),
        segmented({ label: textOf('lh.prof.f.character'), value: p?.character ?? s.character, kind: 'form', items: SMART_CHARACTERS.map((c) => ({ value: c, label: textOf(`sm.char.${c}`), disabled: dis, title: tx('sm.char.priceD', { db: characterRow(c).lambda }) })), onChange: (v) => set('character', v) })));
      rows.push(line(textOf('lh.prof.f.capDba'), p?.noise.capDba != null, (on) => set('noise.capDba', on ? s.noise.capDba ?? 36 : null),
        stepper({ label: textOf('lh.prof.f.capDba'), unit: 'dBA', min: 16, max: 60, get: () => prof()?.noise.capDba ?? 36, set: (v) => set('noise.capDba', v), disabled: () => dis }, d)));
      rows.push(createEl('p', { class: 'hint' }, textOf(dis ? 'lh.prof.tooNew' : 'lh.prof.hint')));
      return createEl('div', { class: 'lh-prof' }, ...rows);
    },
  };
}

export { liveLine };
