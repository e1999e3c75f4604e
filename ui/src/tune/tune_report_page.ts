// The report page of a stored test: its headline, what it learned, before and after, and its
// decision buttons.

import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import { errorMessage, isObject, type JsonObject } from '../base/json';
import { makeButton, primaryButton, setBusy } from '../kit/controls';
import { createEl } from '../kit/dom';
import { currentLanguage, formatNum, formatTemp, textOf } from '../kit/i18n';
import { chip, clockText, dateText, displayName, endReasonText, fin, kindName, NNBSP, phaseName, tx } from './tune_texts';
import { missingMapWord } from './model/tune_records';
import { isProposal } from '../smart/model/smart_records';


const fmtK = (v: unknown, digits = 1): string => (fin(v) ? `${formatNum(v, digits)}${NNBSP}°C` : '—');
const whole = (v: unknown): string => (fin(v) ? String(Math.round(v)) : '—');

function headlineText(h: JsonObject | null): string {
  if (!h || h.code === 'optimal') return textOf('tn.rs.head.optimal');
  const scenario = h.scenario ? textOf(`tn.sc.${h.scenario as string}`) : '';
  // The headline writes its own minus sign: a change given as negative is shown by its size.
  const db = fin(h.dDb) ? formatNum(Math.abs(h.dDb), 1) : '—';
  if (h.code === 'quieter') return tx('tn.rs.head.quieter', { db, scenario }).replace(/\s+,/, ',');
  if (h.code === 'cooler') {
    const comp = (h.component as string | null) ?? 'cpu';
    const word = textOf(`tn.comp.${comp}`);
    return tx('tn.rs.head.cooler', { dk: fmtK(fin(h.dK) ? Math.abs(h.dK) : null), comp: word === `tn.comp.${comp}` ? comp : word, scenario }).replace(/\s+,/, ',');
  }
  return tx('tn.rs.head.holds', { c: fin(h.ceilingC) ? formatTemp(h.ceilingC, 0) : '—', db });
}

function learnedLines(r: JsonObject): string[] {
  const entries = [...(r.learned as JsonObject[])];
  const ratio = (r.rDwLinearity as JsonObject | undefined)?.ratio;
  if (fin(ratio) && (ratio < 0.85 || ratio > 1.15) && !entries.some((e) => e.code === 'rdwNonLinear')) entries.push({ code: 'rdwNonLinear', args: { ratio } });
  const out: string[] = [];
  for (const e of entries) {
    const a = e.args as JsonObject;
    const w = (v: unknown): string => (fin(v) ? `${Math.round(v)}${NNBSP}W` : '—');
    const pct = (v: unknown): string => (fin(v) ? `${Math.round(v <= 1 ? v * 100 : v)}${NNBSP}%` : '—');
    switch (e.code) {
      case 'radG': out.push(tx('tn.ln.radG', { gHi: w(a.gHi), gLo: w(a.gLo), pctLo: pct(a.pctLo) })); break;
      case 'dieAboveWater': out.push(tx('tn.ln.dieAboveWater', { dk: fmtK(a.dK, 0), w: w(a.w) })); break;
      case 'cheapestGpu': out.push(tx('tn.ln.cheapestGpu', { dk: fmtK(a.dK), db: fin(a.dDb) ? `${formatNum(a.dDb, 1)} dB` : '—' })); break;
      case 'pullHelps': case 'pullIdle': out.push(tx(`tn.ln.${e.code}`, { pct: pct(a.pct) })); break;
      case 'pullBrakes': out.push(textOf('tn.ln.pullBrakes')); break;
      case 'cpuThermal': case 'cpuPower': case 'gpuLimited': out.push(tx(`tn.ln.${e.code}`, { w: w(a.w) })); break;
      case 'ambient': out.push(tx('tn.ln.ambient', { c: fin(a.c) ? formatTemp(a.c, 1) : '—' })); break;
      case 'rdwNonLinear': out.push(tx('tn.ln.rdwNonLinear', { pct: fin(a.ratio) ? `${Math.round(Math.abs(a.ratio - 1) * 100)}${NNBSP}%` : '—' })); break;
      case 'skipped': {
        const q = currentLanguage() === 'fr' ? ['« ', ' »'] : ['“', '”'];
        const why = typeof a.why === 'string' && textOf(`tn.skip.${a.why}`) !== `tn.skip.${a.why}` ? a.why : 'other';
        out.push(tx('tn.ln.skipped', { phase: `${q[0]}${phaseName(typeof a.phase === 'string' ? a.phase : null)}${q[1]}`, why: textOf(`tn.skip.${why}`) }));
        break;
      }
      default: break;
    }
  }
  return out;
}

function rejectText(r: JsonObject, code: string): string {
  const fit = r.fit as JsonObject | null;
  const checks = [...(((fit?.cpuLoop as JsonObject | undefined)?.checks as JsonObject[]) ?? []), ...(((fit?.gpu as JsonObject | undefined)?.checks as JsonObject[]) ?? [])];
  const v = checks.find((c) => c.id === code)?.value;
  const key = `tn.rj.${code}`;
  return textOf(key) === key ? tx('tn.pf.fallbackFail', { name: code }) : tx(key, { v: fmtK(v) });
}

function beforeAfter(r: JsonObject): Element {
  const scenarios = r.scenarios as JsonObject[];
  const rows: Element[] = [createEl('div', { class: 'tn-ba-row head' }, createEl('span'),
    createEl('span', null, textOf('tn.ba.noise'), createEl('small', null, textOf('tn.ba.dba'))), createEl('span', null, textOf('tn.ba.cpu')),
    createEl('span', null, textOf('tn.ba.gpu')), createEl('span', null, textOf('tn.ba.water'), createEl('small', null, textOf('tn.ba.unit'))))];
  let warmer = false;
  for (const id of ['idle', 'gaming', 'full']) {
    const s = scenarios.find((x) => x.id === id);
    if (!s) continue;
    const before = s.before as Record<string, number | null>;
    const after = s.after as Record<string, number | null>;
    rows.push(createEl('div', { class: 'tn-ba-title' }, textOf(`tn.ba.${id}`), ' ',
      createEl('small', null, tx('tn.ba.load', { cpu: `${whole(s.cpuW)}${NNBSP}W`, gpu: `${whole(s.gpuW)}${NNBSP}W` }))));
    const cells = (vals: Record<string, number | null>, mark: boolean, noise = true): Element[] => ['dba', 'cpu', 'gpuCore', 'coolant'].map((k) => {
      let cls = '';
      const v = vals[k];
      const b = before[k];
      if (mark && fin(v) && fin(b)) {
        if (k === 'dba') cls = Math.round(v) <= Math.round(b) - 1 ? 'better' : '';
        else if (Math.round(v) - Math.round(b) > 2) { cls = 'worse'; warmer = true; } else if (Math.round(b) - Math.round(v) > 2) cls = 'better';
      }
      return createEl('span', { class: cls }, k === 'dba' && !noise ? '' : whole(v));
    });
    rows.push(createEl('div', { class: 'tn-ba-row' }, createEl('span', null, textOf('tn.ba.before')), ...cells(before, false)));
    rows.push(createEl('div', { class: 'tn-ba-row smart' }, createEl('span', null, textOf('tn.ba.after')), ...cells(after, true)));
    if (s.measured) rows.push(createEl('div', { class: 'tn-ba-row measured' }, createEl('span', null, textOf('tn.ba.measured')), ...cells(s.measured as Record<string, number | null>, false, false)));
  }
  return createEl('div', { class: 'tn-ba' }, ...rows, createEl('p', { class: 'hint' }, textOf('tn.ba.est')),
    warmer ? createEl('p', { class: 'hint warn' }, textOf('tn.ba.warmer')) : null,
    scenarios.some((s) => s.approx === true) ? createEl('p', { class: 'hint' }, textOf('tn.ba.approx')) : null);
}

export const testReportPage: PageBuilder = (app, id, d): InspectorPage => {
  const r = app.tune.report(id);
  if (!r) {
    const error = app.tune.reportError(id);
    if (error === null && !app.tune.reportLoading(id)) {
      const loading = app.loadTuneReport(id);
      loading.catch((err: unknown) => app.note(tx('tn.rs.unavailable', { e: errorMessage(err) })));
    }
    // A report the program could not give (busy, or its file briefly locked) is asked for again while the page shows.
    d.add(app.tune.retryReport(id, () => true));
    return {
      key: `tuneReport:${id}`, sig: JSON.stringify([currentLanguage(), id, error === null ? 'loading' : 'err']), tile: { icon: 'radar', tone: 'quiet' },
      kicker: textOf('tn.rs.kicker'), title: textOf('tn.wz.title'),
      cards: [{
        id: 'tn-rs-wait', title: textOf('tn.rs.kicker'),
        body: () => createEl('p', { class: 'hint' }, error === null ? textOf('tn.rs.loading') : tx('tn.rs.unavailable', { e: error })),
      }],
    };
  }
  const model = app.smart.smartConfig.model as JsonObject | null | undefined;
  const m = isObject(model) ? model : null;
  const rModel = r.model as JsonObject | null;
  const quick = r.kind === 'quick';
  const qOut = (r.quick as JsonObject | null)?.outcome;
  const decidable = r.outcome === 'completed' && r.drill !== true && (quick ? qOut === 'ok' || qOut === 'drift' : r.accepted === true && rModel !== null);
  // The rig as the engine maps it now (what the decision is checked against), else as the local
  // planner maps it, against the rig the test measured.
  const fingerprint = app.runtime()?.smart?.mapFingerprint || app.smart.smartRoleMap?.fingerprint || '';
  const rigChanged = decidable && fingerprint !== '' && r.fingerprint !== '' && fingerprint !== r.fingerprint;
  const replaced = !quick && m !== null && m.tuneId !== r.tuneId && fin(m.tunedAt) && (m.tunedAt as number) > (r.endedAtMs as number);
  const modelChanged = quick && decidable && (m === null || rModel === null || m.tuneId !== rModel.tuneId
    || (fin(m.epoch) ? m.epoch : 0) !== (fin(rModel.epoch) ? rModel.epoch : 0) || (fin(rModel.revision) ? rModel.revision : 0) > (fin(m.revision) ? m.revision : 0));
  const inForce = !quick && m !== null && m.tuneId === r.tuneId;
  const blocked = rigChanged || replaced || modelChanged;
  // A relearn request in the model in force that a quick check cannot clear: only a full test can.
  const relearn = app.smart.settings.model?.learn?.relearn ?? null;
  const fullOnly = quick && relearn !== null && !isProposal(relearn);
  const abort = r.abort as JsonObject | null;
  const nameOf = (sensorOrHeader: string): string => displayName(app, sensorOrHeader);
  const title = r.drill === true ? 'tn.rs.title.drill' : r.outcome === 'aborted' ? 'tn.rs.title.stopped' : quick ? 'tn.rs.title.quick' : r.accepted === true ? 'tn.rs.title.ok' : 'tn.rs.title.bad';
  const good = r.outcome === 'completed' && r.drill !== true && (quick || r.accepted === true);
  const meta = tx('tn.rs.meta', { date: dateText(r.startedAtMs as number, true), kind: kindName(r.kind as string), dur: clockText(r.durationS as number) });
  const seeData = (): HTMLButtonElement => makeButton({ label: textOf('tn.rs.seeData'), size: 'xs', act: 'tn-see-data', onClick: () => app.place.setStageView('graph') });
  const runAgain = (): HTMLButtonElement => makeButton({ label: textOf('tn.rs.runAgain'), size: 'xs', act: 'tn-run-again', onClick: () => app.select('tune', quick ? 'quick' : r.kind === 'precise' ? 'precise' : 'new', { origin: 'inspector' }) });
  const limitLine = (): Element | null => (abort && fin(abort.value) && fin(abort.limit) ? createEl('p', null, tx('tn.rs.limit', { v: formatTemp(abort.value, 1), c: formatTemp(abort.limit, 1) })) : null);

  const decide = async (btn: HTMLButtonElement, choice: 'apply' | 'trial' | 'ignore'): Promise<void> => {
    const release = setBusy(btn);
    try {
      const applying = app.applyTune(r.tuneId as string, choice);
      await applying;
      app.toast(textOf(choice === 'apply' ? 'tn.act.okApply' : choice === 'trial' ? 'tn.act.okTrial' : 'tn.act.okIgnore'), 'ok');
    } catch (err) {
      const e = errorMessage(err);
      const known = missingMapWord(e, app.engine.link) ?? (['rigChanged', 'modelChanged', 'inForce'] as const).find((w) => e.includes(w));
      app.toast(known ? textOf(`tn.act.${known}`) : tx('tn.act.failed', { e }), 'warn');
    } finally {
      release();
    }
  };
  const blockedReason = rigChanged ? textOf('tn.act.rigChanged') : modelChanged ? textOf('tn.act.modelChanged') : textOf('tn.act.replaced');
  const decisionCard: InspectorCard = {
    id: 'tn-act', title: textOf('tn.act.title'),
    body: () => {
      const apply = primaryButton({ label: textOf('tn.act.apply'), act: 'tn-apply', disabled: blocked, disabledReason: blocked ? blockedReason : undefined, onClick: () => void decide(apply, 'apply') });
      const trial = makeButton({ label: textOf('tn.act.trial'), act: 'tn-trial', disabled: blocked, onClick: () => void decide(trial, 'trial') });
      const ignore = makeButton({ label: textOf('tn.act.ignore'), act: 'tn-ignore', onClick: () => void decide(ignore, 'ignore') });
      const decision = r.decision as string | null;
      return createEl('div', { class: 'tn-act' },
        rigChanged ? createEl('p', { class: 'warn' }, textOf('tn.act.rigChanged')) : null,
        modelChanged ? createEl('p', { class: 'warn' }, textOf('tn.act.modelChanged')) : null,
        replaced ? createEl('p', { class: 'hint' }, textOf('tn.act.replaced')) : null,
        createEl('div', { class: 'tn-dec' }, apply, createEl('small', null, textOf(quick ? 'tn.act.applyQD' : 'tn.act.applyD'))),
        quick ? null : createEl('div', { class: 'tn-dec' }, trial, createEl('small', null, textOf('tn.act.trialD'))),
        inForce ? createEl('p', { class: 'hint' }, textOf('tn.act.inForce')) : createEl('div', { class: 'tn-dec' }, ignore, createEl('small', null, textOf('tn.act.ignoreD'))),
        decision ? createEl('p', { class: 'hint tn-decided' }, tx('tn.act.recorded', { choice: textOf(`tn.dec.${decision}`), date: dateText(r.decidedAtMs as number, true) })) : null,
        seeData());
    },
  };

  const cards: InspectorCard[] = [];
  if (r.drill === true) {
    cards.push({
      id: 'tn-rs-drill', title: textOf('tn.rs.title.drill'),
      body: () => createEl('div', null,
        createEl('p', { class: 'lead' }, abort ? tx('tn.why.drill', { why: endReasonText(abort.reason as string, abort.value, abort.detail as string, {}, nameOf) }) : textOf('tn.rs.drillLead')),
        limitLine(), createEl('p', { class: 'hint' }, textOf('tn.rs.drillLead')), seeData()),
    });
  } else if (r.outcome === 'aborted') {
    cards.push({
      id: 'tn-rs-stop', title: textOf('tn.rs.stopCard'),
      body: () => createEl('div', null,
        createEl('p', { class: 'lead' }, tx('tn.tk.stoppedWhy', { why: abort ? endReasonText(abort.reason as string, abort.value, abort.detail as string, {}, nameOf) : textOf('tn.why.unknown') })),
        limitLine(),
        abort ? createEl('p', { class: 'hint' }, `${phaseName(abort.phase as string | null)} · ${clockText(abort.atS as number)}${fin(abort.heldS) ? ` · ${textOf('tn.chip.hold')} ${clockText(abort.heldS)}` : ''}`) : null,
        createEl('div', { class: 'btn-row' }, seeData(), runAgain())),
    });
  } else if (quick) {
    const q = r.quick as JsonObject | null;
    cards.push({
      id: 'tn-rs-quick', title: textOf('tn.rs.title.quick'),
      body: () => createEl('div', null,
        createEl('p', { class: 'lead' }, tx(`tn.qc.${(q?.outcome as string) ?? 'ok'}`, { ec: fmtK(q?.eCoolK), eg: fmtK(q?.eGpuK) })),
        fullOnly ? createEl('div', { class: 'notice warn tn-full-only', role: 'note' }, createEl('span', { class: 'notice-t' }, textOf('lh.relearn.fullOnly'))) : null,
        qOut === 'needsFull' ? primaryButton({ label: textOf('tn.rs.runFull'), act: 'tn-run-full', onClick: () => app.select('tune', 'new', { origin: 'inspector' }) }) : null,
        seeData()),
    });
    if (decidable) cards.push(decisionCard);
  } else if (r.accepted === true) {
    const v = r.verify as JsonObject | null;
    cards.push(
      { id: 'tn-rs-head', title: textOf('tn.rs.kicker'), body: () => createEl('div', null, createEl('p', { class: 'tn-headline' }, headlineText(r.headline as JsonObject | null)), createEl('p', { class: 'hint' }, meta)) },
      { id: 'tn-ba', title: textOf('tn.ba.title'), body: () => beforeAfter(r) },
      { id: 'tn-rs-learned', title: textOf('tn.rs.learned'), summary: () => String(learnedLines(r).length), body: () => createEl('ul', { class: 'tn-lines' }, ...learnedLines(r).map((l) => createEl('li', null, l))) },
      {
        id: 'tn-rs-conf', title: textOf('tn.rs.confidence'),
        body: () => createEl('div', null, chip(textOf(`tn.cf.${r.confidence as string}`), r.confidence === 'high' ? 'ok' : r.confidence === 'medium' ? 'acc' : 'warn'),
          createEl('p', null, fin(v?.gpuCoreRmseK) ? tx('tn.rs.err2', { ec: fmtK(v?.coolantRmseK), eg: fmtK(v?.gpuCoreRmseK) }) : tx('tn.rs.err1', { ec: fmtK(v?.coolantRmseK) }))),
      },
    );
    if (decidable) cards.push(decisionCard);
  } else {
    cards.push({
      id: 'tn-rs-bad', title: textOf('tn.rs.title.bad'),
      body: () => createEl('div', null, createEl('p', { class: 'lead' }, textOf('tn.rs.badLead')),
        createEl('ul', { class: 'tn-reject' }, ...(r.rejectReasons as string[]).map((c) => createEl('li', null, rejectText(r, c)))),
        createEl('p', null, textOf('tn.rs.nothing')), createEl('div', { class: 'btn-row' }, seeData(), runAgain())),
    });
  }
  cards.push({
    id: 'tn-rs-meas', title: textOf('tn.rs.meas'), folded: true,
    body: () => {
      const v = r.verify as JsonObject | null;
      const th = r.thresholds as Record<string, number>;
      const plateau = r.plateau as JsonObject;
      const helper = (r.shell as JsonObject | null)?.helper as JsonObject | undefined;
      const pair = (a: string, b: string): Element => createEl('div', { class: 'tn-kv' }, createEl('span', null, a), createEl('b', null, b));
      const fits = r.fit ? [...((r.fit as JsonObject).cpuLoop as JsonObject).checks as JsonObject[], ...((r.fit as JsonObject).gpu as JsonObject).checks as JsonObject[]] : [];
      const del = makeButton({
        label: textOf('tn.act.delete'), variant: 'danger', size: 'xs', act: 'tn-delete', disabled: m !== null && m.tuneId === r.tuneId,
        disabledReason: m !== null && m.tuneId === r.tuneId ? textOf('tn.act.deleteInForce') : undefined,
        onClick: async (ev) => {
          const asking = app.surfaces.confirm(ev.currentTarget as Element, { title: textOf('tn.act.deleteQ'), text: textOf('tn.act.deleteD'), confirmLabel: textOf('tn.act.delete'), danger: true });
          const ok = await asking;
          if (!ok) return;
          try {
            const deleting = app.deleteTuneReport(r.tuneId as string);
            await deleting;
            app.toast(textOf('tn.act.deleted'), 'ok');
            app.clearSelection('inspector');
          } catch (err) {
            app.toast(tx('tn.act.failed', { e: errorMessage(err) }), 'warn');
          }
        },
      });
      return createEl('div', null, createEl('p', { class: 'hint' }, meta),
        pair(textOf('tn.ba.water'), v ? `${fmtK(v.coolantRmseK, 2)}${textOf('tn.rs.rms')}${fmtK(v.coolantSsErrK)}` : '—'),
        pair(textOf('tn.ba.gpu'), v ? `${fmtK(v.gpuCoreRmseK, 2)}${textOf('tn.rs.rms')}${fmtK(v.gpuCoreSsErrK)}` : '—'),
        pair(textOf('tn.rs.stopLine'), [th.coolantHard, th.gpuCoreHard, th.hotspotHard].map((x) => formatTemp(x ?? null, 0)).join(' · ')),
        pair(textOf('tn.ba.cpu'), fin(plateau.cpuW) ? `${Math.round(plateau.cpuW)}${NNBSP}W` : '—'),
        pair(textOf('tn.ba.gpu'), fin(plateau.gpuW) ? `${Math.round(plateau.gpuW)}${NNBSP}W` : '—'),
        pair(textOf('tn.rs.helper'), helper ? [helper.isa, helper.workers, helper.gpu].filter((x) => x !== null && x !== '').join(' · ') : '—'),
        ...fits.map((c) => createEl('div', { class: `tn-fit ${c.ok ? 'ok' : 'bad'}` }, `${c.id as string} ${fin(c.value) ? formatNum(c.value, 2) : '—'} / ${fin(c.limit) ? formatNum(c.limit, 2) : '—'}`)),
        createEl('div', { class: 'btn-row' }, seeData(), del));
    },
  });
  const level = (abort?.level as string | undefined) ?? 'A2';
  return {
    key: `tuneReport:${id}`,
    sig: JSON.stringify([currentLanguage(), id, 'ok', r.decision, r.decidedAtMs, rigChanged, replaced, modelChanged, inForce, m?.tuneId ?? null, m?.revision ?? null, fullOnly]),
    tile: { icon: r.drill === true ? 'shield' : r.outcome === 'aborted' ? 'stop' : good ? 'wand' : 'warn', tone: good ? 'info' : 'warn' },
    kicker: textOf('tn.rs.kicker'), title: textOf(title),
    chips: () => {
      const out: HTMLElement[] = [];
      if (r.outcome === 'completed' && !quick && r.drill !== true) {
        out.push(r.accepted === true ? chip(textOf(`tn.cf.${r.confidence as string}`), r.confidence === 'high' ? 'ok' : 'acc') : chip(textOf('tn.cf.bad'), 'warn'));
      }
      if (r.outcome === 'aborted') out.push(chip(textOf(`tn.lv.${level}`), 'warn'));
      out.push(chip(kindName(r.kind as string)), chip(clockText(r.durationS as number), 'mono'));
      return out;
    },
    cards,
  };
};
