// The guided test's wizard: it checks that the machine is ready, offers a fix for each failed check,
// asks again while a check that clears by itself fails, and starts the chosen test.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage, PageBuilder } from '../app/contributions';
import { errorMessage, type JsonObject } from '../base/json';
import { makeButton, primaryButton, setBusy } from '../kit/controls';
import { createEl, reconcile, setAttr, setDisabled, setHidden, type KeyedItem } from '../kit/dom';
import { clampTo, readTyped, sayTyped } from '../kit/fields';
import { currentLanguage, fillTemplate, formatTemp, textOf } from '../kit/i18n';
import { estimateCalibrationSeconds, formatRoughDuration } from '../control/model/calibration_model';
import { isTuneActive } from './model/tune_records';
import { chip, dateText, displayName, fin, kindName, newestReport, NNBSP, reportSummary, tx, wizardKind } from './tune_texts';


/** The wizard's choices, shared by its three pages for as long as the interface is loaded. */
export const wizardOptions = { roomTempC: null as number | null, hardwareChanged: false, allowBusy: false };

export const ROOM_MIN_C = 10;
export const ROOM_MAX_C = 40;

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
    return raw ? displayName(app, raw) : '—';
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
  setDisabled(btn, true);
  try {
    const running = action();
    await running;
  } catch (err) {
    console.error(`[tune] fix ${id} failed:`, err);
  } finally {
    fixing = null;
    release();
    setDisabled(btn, false);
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
    setDisabled(btn, fixing !== null);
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
        if (ids.length === 0 || app.fan.calibrating()) return;
        const batch = app.fan.calibrateBatch(ids, btn);
        const result = await batch;
        if (result.done.length > 0) await pause(app, 1500);
      }, 'tn-fix-cal');
      btn.disabled ||= app.fan.calibrating() !== null;
      return btn;
    }
    case 'manualPins':
      return fixWith(textOf('tn.fix.release'), textOf('tn.fix.release'), async () => {
        const releasing = Object.keys(app.engine.manual).map((id) => app.fan.setManual(id, null));
        await Promise.all(releasing);
      }, 'tn-fix-release');
    case 'ownsRadiator': {
      const missing = headerIds(c.args).filter((id) => !app.engine.ownedChannels.includes(id));
      if (missing.length === 0) return small(textOf('tn.fix.take'), () => app.place.setWorkspace('control'), 'tn-fix-take');
      return fixWith(textOf('tn.fix.take'), textOf('tn.fix.taking'), async () => {
        for (const id of missing) app.fan.takeControl(id);
        await pause(app, 1500);
      }, 'tn-fix-take');
    }
    case 'engineElevated': return !app.serviceAvailable ? null : fixWith(textOf('tn.fix.service'), textOf('tn.fix.service'), () => app.program.installService(), 'tn-fix-service');
    case 'engineSupports': return fixWith(textOf('tn.fix.update'), textOf('tn.fix.update'), () => app.updates.checkUpdate(true), 'tn-fix-update');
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
  let seenLink: string | null = app.engine.link;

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
    // A row is built again only when what it shows changes: a row left in place keeps the keyboard
    // focus of its fix (a change notice comes several times a second).
    const lang = currentLanguage();
    const calibrating = app.fan.calibrating() !== null;
    // The program may list one id twice (the engine's link, when its answer was an error).
    const seen = new Map<string, number>();
    const row = (c: Check): KeyedItem => {
      const tone = rank(c) === 0 ? 'bad' : rank(c) === 1 ? 'warn' : 'ok';
      const text = checkText(app, c, overridden(c));
      const n = seen.get(c.id) ?? 0;
      seen.set(c.id, n + 1);
      return {
        key: `chk:${c.id}:${n}`,
        sig: JSON.stringify([c.ok, c.level, tone, text, lang, fixing, calibrating, wizardOptions.allowBusy]),
        build: () => createEl('div', { class: `tn-chk ${tone}`, 'data-check': c.id, title: tone === 'bad' ? textOf('tn.wz.mustPass') : tone === 'warn' ? textOf('tn.wz.remark') : '' },
          createEl('span', { class: 'tn-chk-ic' }, tone === 'ok' ? '✓' : tone === 'warn' ? '!' : '✕'),
          createEl('span', { class: 'tn-chk-t' }, text, overridden(c) ? createEl('small', { class: 'hint' }, textOf('tn.wz.overNote')) : null),
          checkFix(app, c, run)),
      };
    };
    const toggleText = `✓ ${passed.length === 1 ? textOf('tn.wz.passed1') : tx('tn.wz.passedN', { n: passed.length })} ${passedOpen ? '▾' : '▸'}`;
    const toggle: KeyedItem[] = passed.length === 0 ? [] : [{
      key: 'passed', sig: toggleText,
      build: () => createEl('button', { class: 'tn-passed link-btn', type: 'button', 'data-act': 'tn-passed', onclick: () => { passedOpen = !passedOpen; render(); } }, toggleText),
    }];
    reconcile(list, [...failed.map(row), ...toggle, ...(passedOpen ? passed.map(row) : [])]);
    if (status) statusLine.textContent = status;
    else if (!pf) statusLine.textContent = running ? textOf('tn.wz.checking') : '';
    else if (blocks.length > 0) statusLine.textContent = blocks.length === 1 ? textOf('tn.wz.block1') : tx('tn.wz.blockN', { n: blocks.length });
    else if (warns.length > 0) statusLine.textContent = tx('tn.wz.warnOnly', { n: warns.length });
    else statusLine.textContent = textOf('tn.wz.allReady');
    setAttr(statusLine, 'class', `tn-status ${status ? statusTone : pf ? (blocks.length > 0 ? 'warn' : 'ok') : ''}`);
    setDisabled(recheckBtn, running);
    const nowActive = isTuneActive(app.tune.state);
    setDisabled(startBtn, starting || nowActive || !pf || blocks.length > 0 || running);
    const note = nowActive ? textOf('tn.wz.busy') : starting ? textOf('tn.wz.starting') : !pf ? textOf('tn.wz.checking')
      : blocks.length > 0 ? (blocks.length === 1 ? textOf('tn.wz.block1') : tx('tn.wz.blockN', { n: blocks.length })) : '';
    startNote.textContent = note;
    setHidden(startNote, note === '');
  };

  function run(): void {
    if (running) { again = true; return; }
    running = true;
    status = '';
    render();
    const asking = app.preflightTune(kind);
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
      const started = app.startTune(kind, {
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

  // A text field read in the page's language: a number field would read the French "22,5" as 225.
  const room = createEl('input', {
    class: 'tn-room', type: 'text', inputmode: 'decimal', spellcheck: 'false', autocomplete: 'off', placeholder: textOf('tn.wz.roomPh'),
    'aria-label': `${textOf('tn.wz.room')} (°C)`, value: roomText(wizardOptions.roomTempC),
  }) as HTMLInputElement;
  // Every key stores what the field reads, held to the room's range; once the field is left it shows
  // what is stored, and a value held to a bound is said in words.
  room.addEventListener('input', () => { wizardOptions.roomTempC = readRoomTemp(room.value); });
  room.addEventListener('change', () => {
    const typed = room.value;
    const held = readRoomTemp(typed);
    wizardOptions.roomTempC = held;
    room.value = roomText(held);
    if (held !== null) sayTyped(typed, readTyped(typed), held, ROOM_MIN_C, ROOM_MAX_C, '°C');
  });
  room.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') room.blur(); });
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
    cards,
    refresh: () => {
      // The checks answered while the engine was away say so; once its link is up they are asked again.
      const link = app.engine.link;
      const cameUp = link === 'connected' && seenLink !== null && seenLink !== 'connected';
      seenLink = link;
      const pf = app.tune.lastPreflight(kind);
      const stale = !pf || status !== '' || checksOf(pf).some((c) => c.id === 'engineLink' && !c.ok);
      if (cameUp && stale && list.isConnected && !isTuneActive(app.tune.state)) run();
      else render();
    },
  };
};

/**
 * The room temperature typed in the wizard, a comma read as the decimal point: empty text, or text
 * that is not a number, gives none; a number is held to 10..40 °C.
 */
export function readRoomTemp(text: string): number | null {
  const v = readTyped(text);
  return Number.isFinite(v) ? clampTo(v, ROOM_MIN_C, ROOM_MAX_C) : null;
}

/** A room temperature as the field shows it in the page's language. */
export const roomText = (v: number | null): string => (v === null ? '' : currentLanguage() === 'fr' ? String(v).replace('.', ',') : String(v));

