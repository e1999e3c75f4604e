// The guided test's inspector pages: the wizard that checks readiness and starts a test, the live
// page that follows it, and the report page of a stored test with its decision buttons.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { errorMessage, isObject, type JsonObject } from '../base/json';
import { makeButton, primaryButton, setBusy } from '../kit/controls';
import { createEl } from '../kit/dom';
import { currentLanguage, fillTemplate, formatSpeed, formatTemp, textOf } from '../kit/i18n';
import { estimateCalibrationSeconds, formatRoughDuration } from '../control/model/calibration_model';
import { isTuneActive } from './model/tune_records';

const tx = (key: string, values?: Record<string, unknown>): string => (values ? fillTemplate(textOf(key), values) : textOf(key));
const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const NNBSP = '\u202f';

function chip(text: string, tone = 'quiet'): HTMLElement {
  return createEl('span', { class: `chip ${tone}` }, text);
}

// Texts shared by the pages ------------------------------------------------------------------------

/** Seconds as mm:ss, never below 00:00. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(fin(seconds) ? seconds : 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

const wizardKind = (kind: string): string => (kind === 'quick' || kind === 'precise' ? kind : 'standard');
export const kindName = (kind: string): string => textOf(`tn.kind.${wizardKind(kind)}`);

export function phaseName(phase: string | null, p5b = false): string {
  if (!phase) return textOf('tn.tk.check');
  if (phase === 'P5' && p5b) return textOf('tn.ph.P5b');
  const t = textOf(`tn.ph.${phase}`);
  return t === `tn.ph.${phase}` ? phase : t;
}

/** The phase in words at `tS`: the second half of standard phase 5 is about the bottom fan. */
export function phaseKeyText(phase: string | null, tS: number, phases: readonly JsonObject[]): string {
  const p5 = phases.find((x) => x.id === 'P5');
  const p5b = phase === 'P5' && !!p5 && tS >= (p5.startS as number) + (p5.durS as number) / 2;
  return phaseName(phase, p5b);
}

/** The number of a phase as its kind counts it ("Q0" is 1), 0 when it has none. */
function phaseNumber(phase: string): number {
  const n = Number.parseInt(phase.slice(1), 10);
  return Number.isFinite(n) ? n + (phase[0] === 'Q' ? 1 : 0) : 0;
}

/** A phase's label on the timeline: a dot for the first check, else its number (or its id). */
export function segmentLabel(phase: string): string {
  if (phase === 'P0' || phase === 'Q0' || phase === 'R0') return '·';
  const n = phaseNumber(phase);
  return n === 0 ? phase : String(n);
}

/** The phase counter: "Phase n/m" for the kind, "Checking…" before the first measured phase. */
export function phaseStepText(phase: string | null, kind: string | null): string {
  if (!phase || phase === 'P0' || phase === 'R0') return textOf('tn.tk.check');
  const letter = phase[0];
  const n = phaseNumber(phase);
  const m = kind === 'quick' || letter === 'Q' ? 4 : kind === 'precise' || letter === 'R' ? 13 : 7;
  return m === 7 ? tx('tn.tk.phaseN', { n }) : `Phase ${n}/${m}`;
}

const WHY = new Set(['coolant', 'gpuCore', 'gpuHotspot', 'gpuMemory', 'tctl', 'tctlThrottle', 'pump', 'fanStall', 'sensorBad', 'sensorSuspect',
  'leaseLapse', 'pipeLost', 'helperStatusLost', 'helperExited', 'helperError', 'helperElevated', 'gpuDeviceRemoved', 'fight', 'overPower', 'whea',
  'tickLate', 'executorFault', 'failsafeHold', 'guard', 'user', 'esc', 'smartOff', 'appQuit', 'uiLost', 'battery', 'fullscreen', 'logoff', 'suspend',
  'released', 'emergency', 'configChanged', 'loadNotDetected', 'notIdle', 'adjustExhausted', 'engineStopping', 'engineLost']);
const WHAT: Record<string, string> = { cpu: 'cpu', gpu: 'gpu', coolant: 'coolant', water: 'coolant', gpuHotspot: 'gpuHotspot', hotspot: 'gpuHotspot', gpuMemory: 'gpuMemory', memory: 'gpuMemory' };

/** Why a test ended, in words. */
export function endReasonText(reason: string | null | undefined, value: unknown, detail = '', extra: JsonObject = {}): string {
  const r = reason ?? '';
  const key = WHY.has(r) ? `tn.why.${r}` : r === 'drill' ? 'tn.why.drill' : 'tn.why.unknown';
  const v = !fin(value) ? '—' : r === 'pump' ? formatSpeed(value) : formatTemp(value, 1);
  const path = detail.split(/\s+/).find((w) => w.split('/').length >= 2) ?? null;
  const name = typeof extra.name === 'string' ? extra.name : typeof extra.id === 'string' ? extra.id : path ?? '—';
  const whatKey = WHAT[String(extra.what ?? extra.domain ?? '')];
  const what = whatKey ? textOf(`tn.what.${whatKey}`) : '—';
  const why = typeof extra.why === 'string' && WHY.has(extra.why) ? textOf(`tn.why.${extra.why}`) : textOf('tn.why.unknown');
  return tx(key, { v, rpm: v, name, what, why });
}

function dateText(ms: number, long: boolean): string {
  if (!fin(ms) || ms <= 0) return '—';
  const locale = currentLanguage() === 'fr' ? 'fr-FR' : 'en-GB';
  try {
    const d = new Date(ms);
    return long
      ? d.toLocaleString(locale, { day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' })
      : d.toLocaleDateString(locale, { day: 'numeric', month: 'short' });
  } catch {
    const iso = new Date(ms).toISOString();
    return long ? `${iso.slice(0, 10)} ${iso.slice(11, 16)}` : iso.slice(0, 10);
  }
}

/** The short line of a stored report: its name, its value and the tone of that value. */
export function reportSummary(m: JsonObject): { name: string; value: string; tone: string } {
  const name = `${dateText(m.startedAtMs as number, false)} · ${kindName(m.kind as string)}`;
  if (m.drill === true) return { name, value: textOf('tn.sum.drill'), tone: 'idle' };
  if (m.outcome === 'aborted') return { name, value: textOf('tn.sum.stopped'), tone: 'warn' };
  if (m.kind === 'quick') return { name, value: textOf('tn.sum.ok'), tone: 'ok' };
  if (m.accepted === true) return { name, value: tx('tn.sum.accepted', { conf: textOf(`tn.cf.s.${m.confidence as string}`) }), tone: 'ok' };
  return { name, value: textOf('tn.sum.bad'), tone: 'warn' };
}

const newestReport = (app: AppHost): JsonObject | null => app.tune.reports.find((m) => m.drill !== true) ?? null;

// Wizard ----------------------------------------------------------------------------------------------

/** The wizard's choices, shared by its three pages for as long as the interface is loaded. */
export const wizardOptions = { roomTempC: null as number | null, hardwareChanged: false, allowBusy: false };

/** Checks whose failure clears by itself: the wizard asks again while one of them fails. */
export const SELF_CLEARING = ['history', 'idle', 'startTemps', 'sensorsGood'];
export const RECHECK_MS = 5000;
let recheckTimer: ReturnType<typeof setInterval> | null = null;

interface Check { id: string; ok: boolean; level: string; detail: string; args: JsonObject }

const checksOf = (pf: JsonObject | null): Check[] => (pf && Array.isArray(pf.checks) ? pf.checks as unknown as Check[] : []);
const overridden = (c: Check): boolean => c.id === 'idle' && wizardOptions.allowBusy;
const blocking = (pf: JsonObject | null): Check[] => checksOf(pf).filter((c) => !c.ok && c.level === 'block' && !overridden(c));
const warnings = (pf: JsonObject | null): Check[] => checksOf(pf).filter((c) => !c.ok && (c.level === 'warn' || overridden(c)));

/** The line of one readiness check. */
export function checkText(app: AppHost, c: Check, startedAnyway: boolean): string {
  let key = c.ok ? `tn.pf.${c.id}` : `tn.pf.${c.id}.fail`;
  if (!c.ok && c.id === 'ownsRadiator' && c.args.why === 'excluded') key = 'tn.pf.ownsRadiator.excluded';
  if (!c.ok && c.id === 'idle') key = startedAnyway ? 'tn.pf.idle.over' : c.args.why === 'unsteady' ? 'tn.pf.idle.unsteady' : key;
  const a = c.args;
  const len = (v: unknown): number | null => (Array.isArray(v) ? v.length : null);
  const w = (v: unknown): string => (fin(v) ? `${Math.round(v)}${NNBSP}W` : '—');
  const t = (v: unknown): string => (fin(v) ? formatTemp(v, 0) : '—');
  const nameOf = (): string => {
    const raw = [a.name, a.kind, a.id, a.header].find((v) => typeof v === 'string' && v.length > 0) as string | undefined;
    if (!raw) return '—';
    return app.channel(raw)?.name ?? raw;
  };
  const values = {
    n: fin(a.n) ? a.n : len(a.ids) ?? len(a.headers) ?? 0,
    m: fin(a.m) ? a.m : fin(a.minutes) ? a.minutes : 0,
    rpm: fin(a.rpm) ? Math.round(a.rpm).toLocaleString(currentLanguage() === 'fr' ? 'fr-FR' : 'en-GB') : '—',
    cpu: w(a.cpu ?? a.cpuW), gpu: w(a.gpu ?? a.gpuW), c: t(a.c ?? a.coolant), g: t(a.g ?? a.gpuCore),
    name: nameOf(), app: typeof a.app === 'string' ? a.app : '—', why: typeof a.why === 'string' ? a.why : c.detail || '—',
  };
  const text = textOf(key);
  if (text === key) return tx(c.ok ? 'tn.pf.fallback' : 'tn.pf.fallbackFail', { name: c.id });
  return fillTemplate(text, values);
}

/** The fix running now (at most one for the whole interface): its check id and busy label. */
let fixing: { id: string; label: string } | null = null;

const headerIds = (a: JsonObject): string[] => {
  const pick = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x.length > 0) : []);
  const headers = pick(a.headers);
  return headers.length > 0 ? headers : pick(a.ids);
};

const pause = (app: AppHost, ms: number): Promise<void> => new Promise((resolve) => { app.timers.setTimeout(resolve, ms); });

/** Runs one fix: nothing while another runs; a failure is logged; the checks run again after. */
async function runFix(id: string, label: string, btn: HTMLButtonElement, action: () => Promise<unknown>, recheck: () => void): Promise<void> {
  if (fixing) return;
  fixing = { id, label };
  const release = setBusy(btn, label);
  btn.disabled = true;
  try {
    const running = action();
    await running;
  } catch (err) {
    console.error(`[tune] fix ${id} failed:`, err);
  } finally {
    fixing = null;
    release();
    btn.disabled = false;
    recheck();
  }
}

/** The one-click fix of a failed readiness check, or null when it has none. */
function checkFix(app: AppHost, c: Check, recheck: () => void): Element | null {
  if (c.ok && !overridden(c)) return null;
  const small = (label: string, onClick: () => void, act?: string): HTMLButtonElement => makeButton({ label, size: 'xs', act, onClick });
  if (fixing?.id === c.id) {
    const busy = makeButton({ label: fixing.label, size: 'xs', disabled: true });
    busy.classList.add('busy');
    return busy;
  }
  const fixWith = (label: string, busyLabel: string, action: () => Promise<unknown>, act: string): HTMLButtonElement => {
    const btn: HTMLButtonElement = small(label, () => void runFix(c.id, busyLabel, btn, action, recheck), act);
    btn.disabled = fixing !== null;
    return btn;
  };
  switch (c.id) {
    case 'idle':
      if (wizardOptions.allowBusy) return small(textOf('tn.fix.wait'), () => { wizardOptions.allowBusy = false; recheck(); }, 'tn-wait');
      return createEl('span', { class: 'tn-fix' }, createEl('span', { class: 'hint' }, textOf('tn.fix.auto')),
        makeButton({ label: textOf('tn.fix.startAnyway'), icon: 'play', size: 'xs', title: textOf('tn.fix.startAnywayT'), act: 'tn-anyway', onClick: () => { wizardOptions.allowBusy = true; recheck(); } }));
    case 'history': case 'startTemps': return createEl('span', { class: 'hint' }, textOf('tn.fix.auto'));
    case 'coolantBound': case 'tctlBound': case 'cpuPower': case 'gpuPower': case 'gpuTemp': case 'sensorsGood':
      return small(textOf('tn.fix.sensor'), () => { app.clearSelection('inspector'); app.revealCard('sm-sentinel'); }, 'tn-fix-sensor');
    case 'headerCurrent':
      return small(textOf('tn.fix.header'), () => { app.clearSelection('inspector'); app.revealCard('sm-adv'); }, 'tn-fix-header');
    case 'fansCalibrated': case 'radCalibrated': {
      const ids = headerIds(c.args);
      const n = ids.length > 0 ? ids.length : fin(c.args.n) ? Math.max(0, Math.floor(c.args.n)) : 0;
      if (n === 0) return null;
      const secs = estimateCalibrationSeconds(n, 'chain');
      const label = c.id === 'radCalibrated' ? tx('tn.fix.calRad', { t: formatRoughDuration(secs) })
        : n === 1 ? tx('tn.fix.calOne', { name: ids[0] ? app.channel(ids[0])?.name ?? ids[0] : '—' })
          : tx('tn.fix.calN', { n, m: Math.max(1, Math.round(secs / 60)) });
      const btn = fixWith(label, textOf('tn.fix.calibrating'), async () => {
        if (ids.length === 0 || app.calibrating) return;
        const batch = app.calibrateBatch(ids, btn);
        const result = await batch;
        if (result.done.length > 0) await pause(app, 1500);
      }, 'tn-fix-cal');
      btn.disabled ||= app.calibrating !== null;
      return btn;
    }
    case 'manualPins':
      return fixWith(textOf('tn.fix.release'), textOf('tn.fix.release'), async () => {
        const releasing = Object.keys(app.engine.manual).map((id) => app.setManual(id, null));
        await Promise.all(releasing);
      }, 'tn-fix-release');
    case 'ownsRadiator': {
      const missing = headerIds(c.args).filter((id) => !app.engine.ownedChannels.includes(id));
      if (missing.length === 0) return small(textOf('tn.fix.take'), () => app.setWorkspace('control'), 'tn-fix-take');
      return fixWith(textOf('tn.fix.take'), textOf('tn.fix.taking'), async () => {
        for (const id of missing) app.takeControl(id);
        await pause(app, 1500);
      }, 'tn-fix-take');
    }
    case 'engineElevated': return fixWith(textOf('tn.fix.service'), textOf('tn.fix.service'), () => app.installService(), 'tn-fix-service');
    case 'engineSupports': return fixWith(textOf('tn.fix.update'), textOf('tn.fix.update'), () => app.updates.checkNow(true), 'tn-fix-update');
    default: return null;
  }
}

const WIZARD_DURATION: Record<string, string> = { quick: 'tn.wz.dur.quick', precise: 'tn.wz.dur.precise', standard: 'tn.wz.dur.standard' };

export const testWizardPage: PageBuilder = (app, id): InspectorPage => {
  const kind = wizardKind(id === 'new' ? 'standard' : id);
  const active = isTuneActive(app.tune.state);
  const quickOk = app.smart.quickCheckReady;
  const newest = newestReport(app);
  let running = false;
  let again = false;
  let starting = false;
  let passedOpen = false;
  let status = '';
  let statusTone = '';

  const statusLine = createEl('p', { class: 'tn-status' });
  const list = createEl('div', { class: 'tn-checks' });
  const recheckBtn = makeButton({ label: textOf('tn.wz.recheck'), icon: 'refresh', size: 'xs', act: 'tn-recheck', onClick: () => run() });
  const startBtn = primaryButton({ label: textOf(kind === 'quick' ? 'tn.wz.startQ' : 'tn.wz.start'), icon: 'play', act: 'tn-start', onClick: () => void start() });
  const startNote = createEl('p', { class: 'hint tn-start-note' });

  const render = (): void => {
    const pf = app.tune.lastPreflight(kind);
    const blocks = blocking(pf);
    const warns = warnings(pf);
    const checks = checksOf(pf);
    const rank = (c: Check): number => (blocks.includes(c) ? 0 : warns.includes(c) ? 1 : 2);
    const ordered = [...checks].sort((a, b) => rank(a) - rank(b));
    const failed = ordered.filter((c) => rank(c) < 2);
    const passed = ordered.filter((c) => rank(c) === 2);
    const row = (c: Check): Element => {
      const tone = rank(c) === 0 ? 'bad' : rank(c) === 1 ? 'warn' : 'ok';
      return createEl('div', { class: `tn-chk ${tone}`, 'data-check': c.id, title: tone === 'bad' ? textOf('tn.wz.mustPass') : tone === 'warn' ? textOf('tn.wz.remark') : '' },
        createEl('span', { class: 'tn-chk-ic' }, tone === 'ok' ? '✓' : tone === 'warn' ? '!' : '✕'),
        createEl('span', { class: 'tn-chk-t' }, checkText(app, c, overridden(c)),
          overridden(c) ? createEl('small', { class: 'hint' }, textOf('tn.wz.overNote')) : null),
        checkFix(app, c, run));
    };
    const toggle = passed.length > 0
      ? createEl('button', { class: 'tn-passed link-btn', type: 'button', 'data-act': 'tn-passed', onclick: () => { passedOpen = !passedOpen; render(); } },
        `✓ ${passed.length === 1 ? textOf('tn.wz.passed1') : tx('tn.wz.passedN', { n: passed.length })} ${passedOpen ? '▾' : '▸'}`)
      : null;
    list.replaceChildren(...failed.map(row), ...(toggle ? [toggle] : []), ...(passedOpen ? passed.map(row) : []));
    if (status) statusLine.textContent = status;
    else if (!pf) statusLine.textContent = running ? textOf('tn.wz.checking') : '';
    else if (blocks.length > 0) statusLine.textContent = blocks.length === 1 ? textOf('tn.wz.block1') : tx('tn.wz.blockN', { n: blocks.length });
    else if (warns.length > 0) statusLine.textContent = tx('tn.wz.warnOnly', { n: warns.length });
    else statusLine.textContent = textOf('tn.wz.allReady');
    statusLine.className = `tn-status ${status ? statusTone : pf ? (blocks.length > 0 ? 'warn' : 'ok') : ''}`;
    recheckBtn.disabled = running;
    const nowActive = isTuneActive(app.tune.state);
    startBtn.disabled = starting || nowActive || !pf || blocks.length > 0 || running;
    const note = nowActive ? textOf('tn.wz.busy') : starting ? textOf('tn.wz.starting') : !pf ? textOf('tn.wz.checking')
      : blocks.length > 0 ? (blocks.length === 1 ? textOf('tn.wz.block1') : tx('tn.wz.blockN', { n: blocks.length })) : '';
    startNote.textContent = note;
    startNote.hidden = note === '';
  };

  function run(): void {
    if (running) { again = true; return; }
    running = true;
    status = '';
    render();
    const asking = app.tune.preflight(kind);
    asking.catch((err: unknown) => { status = tx('tn.wz.preFailed', { e: errorMessage(err) }); statusTone = 'warn'; })
      .finally(() => {
        running = false;
        render();
        if (again) { again = false; run(); }
      });
  }

  async function start(): Promise<void> {
    if (startBtn.disabled) return;
    starting = true;
    const release = setBusy(startBtn, textOf('tn.wz.starting'));
    render();
    const pf = app.tune.lastPreflight(kind);
    const idleFailed = checksOf(pf).some((c) => c.id === 'idle' && !c.ok);
    try {
      const started = app.tune.startTest(kind, {
        roomTempC: wizardOptions.roomTempC, hardwareChanged: wizardOptions.hardwareChanged, allowBusy: wizardOptions.allowBusy && idleFailed,
      });
      await started;
      wizardOptions.allowBusy = false;
      app.toast(textOf('tn.t.started'), 'ok', 'radar');
    } catch (err) {
      app.toast(tx('tn.t.startFailed', { e: errorMessage(err) }), 'warn');
      run();
    } finally {
      starting = false;
      release();
      render();
    }
  }

  // One timer for the whole interface, started when the check list is built: it asks again while a
  // self-clearing check fails and stops once the list has left the document.
  const startRecheck = (): void => {
    if (recheckTimer !== null) clearInterval(recheckTimer);
    const timer = setInterval(() => {
      if (!list.isConnected) { clearInterval(timer); if (recheckTimer === timer) recheckTimer = null; return; }
      const failing = checksOf(app.tune.lastPreflight(kind)).some((c) => !c.ok && SELF_CLEARING.includes(c.id));
      if (failing && !isTuneActive(app.tune.state)) run();
    }, RECHECK_MS);
    recheckTimer = timer;
  };

  const option = (k: string, titleKey: string, descKey: string, disabled: boolean, tip?: string): HTMLElement =>
    createEl('button', {
      class: `tn-opt${k === kind ? ' on' : ''}`, type: 'button', 'aria-pressed': k === kind ? 'true' : 'false', 'data-kind': k, title: tip ?? '',
      disabled, onclick: () => app.select('tune', k === 'standard' ? 'new' : k, { origin: 'inspector' }),
    }, createEl('span', { class: 'tn-radio' }), createEl('span', null, createEl('b', null, textOf(titleKey)), createEl('small', null, textOf(descKey))));

  const room = createEl('input', {
    class: 'tn-room', type: 'number', min: '10', max: '40', step: '0.5', inputmode: 'decimal', placeholder: textOf('tn.wz.roomPh'),
    value: wizardOptions.roomTempC === null ? '' : String(wizardOptions.roomTempC),
  }) as HTMLInputElement;
  room.addEventListener('input', () => { wizardOptions.roomTempC = roomValue(room.value); });
  const hw = createEl('input', { type: 'checkbox', class: 'tn-hw' }) as HTMLInputElement;
  hw.checked = wizardOptions.hardwareChanged;
  hw.addEventListener('change', () => { wizardOptions.hardwareChanged = hw.checked; });

  const notices: Element[] = [];
  if (active) {
    notices.push(createEl('div', { class: 'notice info' }, textOf('tn.wz.busy'), ' ',
      makeButton({ label: textOf('tn.wz.openLive'), size: 'xs', act: 'tn-open-live', onClick: () => app.select('tune', 'live', { origin: 'inspector' }) })));
  }
  const cards: InspectorCard[] = [
    {
      id: 'tn-lead', title: textOf('tn.wz.title'),
      body: () => createEl('div', null, createEl('p', { class: 'lead' }, textOf('tn.wz.lead')),
        newest ? createEl('p', { class: 'hint' }, tx('tn.wz.last', { date: dateText(newest.startedAtMs as number, true), what: reportSummary(newest).value })) : null),
    },
    {
      id: 'tn-choice', title: textOf('tn.wz.choice'), summary: () => kindName(kind),
      body: () => createEl('div', { class: 'tn-opts' },
        option('standard', 'tn.wz.opt.standard', 'tn.wz.opt.standardD', active),
        option('quick', 'tn.wz.opt.quick', quickOk ? 'tn.wz.opt.quickD' : 'tn.wz.opt.quickNo', active || !quickOk, quickOk ? undefined : textOf('tn.wz.opt.quickNo')),
        option('precise', 'tn.wz.opt.precise', 'tn.wz.opt.preciseD', active)),
    },
    {
      id: 'tn-checks', title: textOf('tn.wz.checks'),
      summary: () => {
        const pf = app.tune.lastPreflight(kind);
        if (!pf) return '…';
        const n = blocking(pf).length;
        return n > 0 ? `✕ ${n}` : '✓';
      },
      body: () => {
        const body = createEl('div', null, statusLine, list, recheckBtn);
        run();
        startRecheck();
        return body;
      },
    },
    {
      id: 'tn-consent', title: textOf('tn.wz.consentTitle'),
      body: () => createEl('div', null,
        createEl('p', null, textOf(kind === 'quick' ? 'tn.wz.consentQ' : kind === 'precise' ? 'tn.consent.precise' : 'tn.wz.consent')),
        createEl('p', { class: 'tn-safety' }, textOf('tn.wz.safety')),
        createEl('p', { class: 'hint' }, textOf('tn.wz.hide')),
        createEl('label', { class: 'tn-room-row' }, createEl('span', null, textOf('tn.wz.room')), room, '°C',
          createEl('small', { class: 'hint' }, textOf('tn.wz.roomD'))),
        kind === 'quick' ? null : createEl('label', { class: 'tn-hw-row' }, hw, textOf('tn.wz.hw')),
        startBtn, startNote),
    },
  ];
  return {
    key: `tune:${id === 'quick' || id === 'precise' ? id : 'new'}`,
    sig: JSON.stringify([currentLanguage(), kind, active, quickOk, newest?.id ?? null]),
    tile: { icon: 'radar' }, kicker: textOf('tn.wz.kicker'), title: textOf('tn.wz.title'), notices,
    chips: () => [chip(kindName(kind), 'acc'), chip(textOf(WIZARD_DURATION[kind] ?? 'tn.wz.dur.standard'), 'mono')],
    cards, refresh: () => render(),
  };
};

/** The room temperature typed in the wizard: a comma reads as a decimal point; clamped to 10..40. */
export function roomValue(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const v = Number(t);
  return Number.isFinite(v) ? Math.min(40, Math.max(10, v)) : null;
}

// Live page ---------------------------------------------------------------------------------------------

const PARAM_ORDER = ['tAmb', 'ppt', 'rDw', 'cW', 'gHi', 'gLo', 'kappaPull', 'gpuMax', 'rG', 'dHot', 'dMem', 'gamma'];
const MARGINS: [string, string][] = [['coolant', 'coolant'], ['tctl', 'cpu'], ['gpuCore', 'gpu'], ['gpuHotspot', 'gpuHotspot'], ['gpuMemory', 'gpuMemory']];

/** How full a learned parameter's bar is, percent: empty at a relative uncertainty of 0.5 or more. */
export const learnedBar = (rel95: number | null): number => (rel95 === null ? 0 : Math.round(100 * Math.min(1, Math.max(0, 1 - rel95 / 0.5))));

function paramValue(p: string, v: number | null, ppt: number | null): string {
  if (v === null) return '—';
  switch (p) {
    case 'tAmb': return formatTemp(v, 1);
    case 'ppt': case 'gpuMax': return `${Math.round(v)}${NNBSP}W`;
    case 'rDw': return ppt !== null && ppt > 0 ? tx('tn.lv.rise', { dk: `+${Math.round(v * ppt)}${NNBSP}°C`, w: `${Math.round(ppt)}${NNBSP}W` }) : `${v.toFixed(3)}${NNBSP}°C/W`;
    case 'cW': return `${(v / 1000).toFixed(2)}${NNBSP}kJ/°C`;
    case 'gHi': case 'gLo': return `${v.toFixed(1)}${NNBSP}W/°C`;
    case 'kappaPull': case 'gamma': return `${Math.round(v * 100)}${NNBSP}%`;
    case 'rG': return `${v.toFixed(3)}${NNBSP}°C/W`;
    case 'dHot': case 'dMem': return `${v >= 0 ? '+' : '−'}${Math.abs(v).toFixed(1)}${NNBSP}°C`;
    default: return v.toFixed(2);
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
      const asked = app.tune.abort('user');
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
    holdLine.hidden = true;
    left.textContent = '';
    if (st.state === 'holding') {
      phaseLine.textContent = abort ? tx('tn.tk.stoppedWhy', { why: endReasonText(abort.reason as string, abort.value, abort.detail as string) }) : textOf('tn.chip.hold');
      counter.textContent = textOf('tn.chip.hold');
      left.textContent = clockText(fin(hold?.maxLeftS) ? hold!.maxLeftS as number : 0);
      holdLine.hidden = false;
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
    riskLine.hidden = true;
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
        riskLine.hidden = false;
        riskLine.textContent = tx('tn.tk.risk', { what: textOf(`tn.what.${best.what}`), v: formatTemp(best.v, 0), c: formatTemp(best.c, 0) });
      }
    }
    const a1 = (p?.flags as JsonObject | undefined)?.a1 as JsonObject | undefined;
    reducedLine.hidden = !(a1 && ((a1.cpu as number) > 0 || (a1.gpu as number) > 0));
    if (!reducedLine.hidden) reducedLine.textContent = tx('tn.tk.reduced', { what: textOf((a1!.cpu as number) > 0 ? 'tn.what.coolant' : 'tn.what.gpuHotspot') });
    floorLine.hidden = (p?.flags as JsonObject | undefined)?.floor !== true;
    stopBtn.hidden = st.state === 'holding' || st.state === 'fitting';
    stopBtn.disabled = stopping || !(st.state === 'running' || st.state === 'starting');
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

// Report page -----------------------------------------------------------------------------------------

const fmtK = (v: unknown, digits = 1): string => (fin(v) ? `${v.toFixed(digits)}${NNBSP}°C` : '—');
const whole = (v: unknown): string => (fin(v) ? String(Math.round(v)) : '—');

function headlineText(h: JsonObject | null): string {
  if (!h || h.code === 'optimal') return textOf('tn.rs.head.optimal');
  const scenario = h.scenario ? textOf(`tn.sc.${h.scenario as string}`) : '';
  // The headline writes its own minus sign: a change given as negative is shown by its size.
  const db = fin(h.dDb) ? Math.abs(h.dDb).toFixed(1) : '—';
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
      case 'cheapestGpu': out.push(tx('tn.ln.cheapestGpu', { dk: fmtK(a.dK), db: fin(a.dDb) ? `${a.dDb.toFixed(1)} dB` : '—' })); break;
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
  void d;
  const r = app.tune.report(id);
  if (!r) {
    const error = app.tune.reportError(id);
    if (error === null) {
      const loading = app.tune.loadReport(id);
      loading.catch((err: unknown) => app.note(tx('tn.rs.unavailable', { e: errorMessage(err) })));
    }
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
  const abort = r.abort as JsonObject | null;
  const title = r.drill === true ? 'tn.rs.title.drill' : r.outcome === 'aborted' ? 'tn.rs.title.stopped' : quick ? 'tn.rs.title.quick' : r.accepted === true ? 'tn.rs.title.ok' : 'tn.rs.title.bad';
  const good = r.outcome === 'completed' && r.drill !== true && (quick || r.accepted === true);
  const meta = tx('tn.rs.meta', { date: dateText(r.startedAtMs as number, true), kind: kindName(r.kind as string), dur: clockText(r.durationS as number) });
  const seeData = (): HTMLButtonElement => makeButton({ label: textOf('tn.rs.seeData'), size: 'xs', act: 'tn-see-data', onClick: () => app.setStageView('graph') });
  const runAgain = (): HTMLButtonElement => makeButton({ label: textOf('tn.rs.runAgain'), size: 'xs', act: 'tn-run-again', onClick: () => app.select('tune', quick ? 'quick' : r.kind === 'precise' ? 'precise' : 'new', { origin: 'inspector' }) });
  const limitLine = (): Element | null => (abort && fin(abort.value) && fin(abort.limit) ? createEl('p', null, tx('tn.rs.limit', { v: formatTemp(abort.value, 1), c: formatTemp(abort.limit, 1) })) : null);

  const decide = async (btn: HTMLButtonElement, choice: 'apply' | 'trial' | 'ignore'): Promise<void> => {
    const release = setBusy(btn);
    try {
      const applying = app.tune.apply(r.tuneId as string, choice);
      const settings = await applying;
      if (choice !== 'ignore') app.smart.adoptSmart(settings);
      app.toast(textOf(choice === 'apply' ? 'tn.act.okApply' : choice === 'trial' ? 'tn.act.okTrial' : 'tn.act.okIgnore'), 'ok');
    } catch (err) {
      const e = errorMessage(err);
      const known = e.includes('rigChanged') ? 'tn.act.rigChanged' : e.includes('modelChanged') ? 'tn.act.modelChanged' : e.includes('inForce') ? 'tn.act.inForce' : null;
      app.toast(known ? textOf(known) : tx('tn.act.failed', { e }), 'warn');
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
        createEl('p', { class: 'lead' }, abort ? tx('tn.why.drill', { why: endReasonText(abort.reason as string, abort.value, abort.detail as string) }) : textOf('tn.rs.drillLead')),
        limitLine(), createEl('p', { class: 'hint' }, textOf('tn.rs.drillLead')), seeData()),
    });
  } else if (r.outcome === 'aborted') {
    cards.push({
      id: 'tn-rs-stop', title: textOf('tn.rs.stopCard'),
      body: () => createEl('div', null,
        createEl('p', { class: 'lead' }, tx('tn.tk.stoppedWhy', { why: abort ? endReasonText(abort.reason as string, abort.value, abort.detail as string) : textOf('tn.why.unknown') })),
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
            const deleting = app.tune.deleteReport(r.tuneId as string);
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
        ...fits.map((c) => createEl('div', { class: `tn-fit ${c.ok ? 'ok' : 'bad'}` }, `${c.id as string} ${fin(c.value) ? c.value.toFixed(2) : '—'} / ${fin(c.limit) ? c.limit.toFixed(2) : '—'}`)),
        createEl('div', { class: 'btn-row' }, seeData(), del));
    },
  });
  const level = (abort?.level as string | undefined) ?? 'A2';
  return {
    key: `tuneReport:${id}`,
    sig: JSON.stringify([currentLanguage(), id, 'ok', r.decision, r.decidedAtMs, rigChanged, replaced, modelChanged, inForce, m?.tuneId ?? null, m?.revision ?? null]),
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
