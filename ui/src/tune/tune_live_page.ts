// The live page of a running test: its phase and time left, the nearest margin, what it has learned
// so far, and the stop button.

import type { InspectorPage, PageBuilder } from '../app/contributions';
import type { JsonObject } from '../base/json';
import { makeButton, primaryButton, setBusy } from '../kit/controls';
import { createEl, setDisabled, setHidden } from '../kit/dom';
import { currentLanguage, formatNum, formatTemp, textOf } from '../kit/i18n';
import { isTuneActive } from './model/tune_records';
import { chip, clockText, dateText, displayName, endReasonText, fin, kindName, NNBSP, phaseKeyText, phaseStepText, reportSummary, tx } from './tune_texts';


const PARAM_ORDER = ['tAmb', 'ppt', 'rDw', 'cW', 'gHi', 'gLo', 'kappaPull', 'gpuMax', 'rG', 'dHot', 'dMem', 'gamma'];
const MARGINS: [string, string][] = [['coolant', 'coolant'], ['tctl', 'cpu'], ['gpuCore', 'gpu'], ['gpuHotspot', 'gpuHotspot'], ['gpuMemory', 'gpuMemory']];

/** How full a learned parameter's bar is, percent: empty at a relative uncertainty of 0.5 or more. */
export const learnedBar = (rel95: number | null): number => (rel95 === null ? 0 : Math.round(100 * Math.min(1, Math.max(0, 1 - rel95 / 0.5))));

function paramValue(p: string, v: number | null, ppt: number | null): string {
  if (v === null) return '—';
  switch (p) {
    case 'tAmb': return formatTemp(v, 1);
    case 'ppt': case 'gpuMax': return `${Math.round(v)}${NNBSP}W`;
    case 'rDw': return ppt !== null && ppt > 0 ? tx('tn.lv.rise', { dk: `+${Math.round(v * ppt)}${NNBSP}°C`, w: `${Math.round(ppt)}${NNBSP}W` }) : `${formatNum(v, 3)}${NNBSP}°C/W`;
    case 'cW': return `${formatNum(v / 1000, 2)}${NNBSP}kJ/°C`;
    case 'gHi': case 'gLo': return `${formatNum(v, 1)}${NNBSP}W/°C`;
    case 'kappaPull': case 'gamma': return `${Math.round(v * 100)}${NNBSP}%`;
    case 'rG': return `${formatNum(v, 3)}${NNBSP}°C/W`;
    case 'dHot': case 'dMem': return `${v >= 0 ? '+' : '−'}${formatNum(Math.abs(v), 1)}${NNBSP}°C`;
    default: return formatNum(v, 2);
  }
}

export const liveTestPage: PageBuilder = (app): InspectorPage => {
  const s = app.tune.state;
  const active = isTuneActive(s);
  if (!active) {
    const newest = app.tune.reports[0] ?? null;
    return {
      key: 'tune:live', sig: JSON.stringify([currentLanguage(), 'idle', newest?.id ?? null]), tile: { icon: 'radar', tone: 'quiet' },
      kicker: textOf('tn.wz.kicker'), title: textOf('tn.wz.title'),
      cards: [{
        id: 'tn-live-idle', title: textOf('tn.tk.lastTest'),
        body: () => createEl('div', null, createEl('p', { class: 'hint' }, textOf('tn.tk.noTest')),
          newest ? createEl('p', null, tx('tn.wz.last', { date: dateText(newest.startedAtMs as number, true), what: reportSummary(newest).value })) : null,
          createEl('div', { class: 'btn-row' },
            newest ? makeButton({ label: textOf('tn.tk.openReport'), act: 'tn-open-report', onClick: () => app.select('tuneReport', newest.id as string, { origin: 'inspector' }) }) : null,
            primaryButton({ label: textOf('tn.wz.title'), icon: 'radar', act: 'tn-optimise', onClick: () => app.select('tune', 'new', { origin: 'inspector' }) }))),
      }],
    };
  }
  const counter = createEl('b', { class: 'tn-counter' });
  const left = createEl('span', { class: 'tn-left' });
  const phaseLine = createEl('p', { class: 'tn-phase' });
  const holdLine = createEl('p', { class: 'tn-hold' });
  const riskLine = createEl('p', { class: 'tn-risk' });
  const reducedLine = createEl('p', { class: 'tn-reduced' });
  const floorLine = createEl('p', { class: 'hint' }, textOf('tn.tk.floor'));
  let stopping = false;
  const stopBtn = makeButton({
    label: textOf('tn.tk.stop'), icon: 'stop', size: 'lg', variant: 'danger', title: textOf('tn.tk.stopT'), act: 'tn-stop',
    onClick: (ev) => void stop(ev.currentTarget as Element),
  });
  async function stop(anchor: Element): Promise<void> {
    if (stopping) return;
    const asking = app.surfaces.confirm(anchor, { title: textOf('tn.pal.stop'), text: textOf('tn.tk.stopT'), confirmLabel: textOf('tn.tk.stop'), danger: true });
    const ok = await asking;
    if (!ok) return;
    stopping = true;
    const release = setBusy(stopBtn, textOf('tn.tk.stopping'));
    update();
    try {
      const asked = app.abortTune('user');
      await asked;
    } finally {
      stopping = false;
      release();
      update();
    }
  }
  const learnList = createEl('div', { class: 'tn-learn' });
  const rows = new Map<string, { el: HTMLElement; status: string; value: HTMLElement; bar: HTMLElement }>();

  function update(): void {
    const st = app.tune.state;
    const p = app.tune.progress && app.tune.progress.tuneId === st.tuneId ? app.tune.progress : null;
    const phase = (p?.phase as string | undefined) ?? (st.phase as string | null);
    const tS = (p?.tS as number | undefined) ?? st.tS;
    const totalS = p && (p.totalS as number) > 0 ? p.totalS as number : st.totalS;
    const hold = st.hold as JsonObject | null;
    const abort = st.abort as JsonObject | null;
    setHidden(holdLine, true);
    left.textContent = '';
    if (st.state === 'holding') {
      phaseLine.textContent = abort ? tx('tn.tk.stoppedWhy', { why: endReasonText(abort.reason as string, abort.value, abort.detail as string, {}, (id) => displayName(app, id)) }) : textOf('tn.chip.hold');
      counter.textContent = textOf('tn.chip.hold');
      left.textContent = clockText(fin(hold?.maxLeftS) ? hold!.maxLeftS as number : 0);
      setHidden(holdLine, false);
      holdLine.textContent = tx('tn.tk.hold', { t: clockText(fin(hold?.maxLeftS) ? hold!.maxLeftS as number : 300) });
    } else if (st.state === 'fitting') {
      phaseLine.textContent = textOf('tn.tk.fitting');
      counter.textContent = textOf('tn.chip.fit');
    } else if (st.state === 'starting') {
      phaseLine.textContent = textOf('tn.chip.start');
      counter.textContent = textOf('tn.chip.start');
    } else {
      phaseLine.textContent = phaseKeyText(phase, tS, st.phases as JsonObject[]);
      counter.textContent = phaseStepText(phase, st.kind);
      left.textContent = tx('tn.tk.left', { t: clockText(totalS - tS) });
    }
    // The stop line the test is closest to.
    setHidden(riskLine, true);
    if (st.state === 'running' && p) {
      const live = p.live as Record<string, number | null>;
      const lines = p.lines as Record<string, number>;
      let best: { what: string; v: number; c: number } | null = null;
      for (const [k, what] of MARGINS) {
        const v = live[k];
        const c = lines[k];
        if (fin(v) && fin(c) && (!best || c - v < best.c - best.v)) best = { what, v, c };
      }
      if (best) {
        setHidden(riskLine, false);
        riskLine.textContent = tx('tn.tk.risk', { what: textOf(`tn.what.${best.what}`), v: formatTemp(best.v, 0), c: formatTemp(best.c, 0) });
      }
    }
    const a1 = (p?.flags as JsonObject | undefined)?.a1 as JsonObject | undefined;
    setHidden(reducedLine, !(a1 && ((a1.cpu as number) > 0 || (a1.gpu as number) > 0)));
    if (!reducedLine.hidden) reducedLine.textContent = tx('tn.tk.reduced', { what: textOf((a1!.cpu as number) > 0 ? 'tn.what.coolant' : 'tn.what.gpuHotspot') });
    setHidden(floorLine, (p?.flags as JsonObject | undefined)?.floor !== true);
    setHidden(stopBtn, st.state === 'holding' || st.state === 'fitting');
    setDisabled(stopBtn, stopping || !(st.state === 'running' || st.state === 'starting'));
    // What the test has learned so far.
    const learned = ((p?.learned as JsonObject[] | undefined) ?? []).slice()
      .sort((a, b) => rankOf(a.p as string) - rankOf(b.p as string));
    const ppt = (learned.find((l) => l.p === 'ppt')?.value as number | null | undefined) ?? null;
    const heldAfterAbort = st.state === 'holding' && abort !== null;
    const els: Element[] = [];
    for (const l of learned) {
      const name = l.p as string;
      const status = heldAfterAbort && (l.status === 'pending' || l.status === 'measuring') ? 'stopped' : l.status as string;
      let row = rows.get(name);
      if (!row || row.status !== status) {
        const value = createEl('span', { class: 'tn-lv' });
        const bar = createEl('i', { class: 'tn-bar' });
        const label = textOf(`tn.p.${name}`);
        const el = createEl('div', { class: 'tn-lrow', 'data-p': name },
          createEl('span', null, label === `tn.p.${name}` ? name : label), value, createEl('span', { class: `tn-st ${status}` }, textOf(`tn.st.${status}`)),
          createEl('span', { class: 'tn-track' }, bar));
        row = { el, status, value, bar };
        rows.set(name, row);
      }
      row.value.textContent = paramValue(name, l.value as number | null, ppt);
      row.bar.style.width = `${learnedBar(l.rel95 as number | null)}%`;
      els.push(row.el);
    }
    learnList.replaceChildren(...(heldAfterAbort ? [createEl('p', { class: 'hint' }, textOf('tn.tk.learnStopped'))] : []), ...els);
  }
  const rankOf = (p: string): number => { const i = PARAM_ORDER.indexOf(p); return i < 0 ? PARAM_ORDER.length : i; };

  const kind = s.kind ?? 'standard';
  return {
    key: 'tune:live', sig: JSON.stringify([currentLanguage(), 'live', s.state, s.tuneId, s.drill, kind]),
    tile: { icon: 'radar', tone: s.state === 'holding' ? 'warn' : 'info' }, kicker: textOf('tn.wz.kicker'), title: textOf('tn.tk.liveTitle'),
    chips: () => [chip(textOf(s.state === 'holding' ? 'tn.chip.hold' : s.state === 'fitting' ? 'tn.chip.fit' : 'tn.chip'), s.state === 'holding' ? 'warn' : 'acc'), chip(kindName(kind))],
    cards: [
      {
        id: 'tn-live', title: textOf('tn.tk.liveTitle'),
        summary: () => (s.state === 'holding' ? textOf('tn.chip.hold') : s.state === 'fitting' ? textOf('tn.chip.fit') : s.state === 'starting' ? textOf('tn.chip.start') : ''),
        body: () => {
          update();
          return createEl('div', null, createEl('div', { class: 'tn-head' }, counter, ' ', left), phaseLine, holdLine, riskLine, reducedLine, floorLine,
            s.drill ? createEl('p', { class: 'notice warn' }, textOf('tn.tk.drill')) : null,
            createEl('p', { class: 'hint' }, textOf('tn.tk.hidden')), stopBtn);
        },
      },
      {
        id: 'tn-learn', title: textOf('tn.tk.learn'),
        summary: () => {
          const l = (app.tune.progress?.learned as JsonObject[] | undefined) ?? [];
          return l.length === 0 ? '—' : `${l.filter((x) => x.status === 'done' || x.status === 'low').length}/${l.length}`;
        },
        body: () => learnList,
      },
    ],
    refresh: () => update(),
  };
};
