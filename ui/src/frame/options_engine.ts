// The Engine tab of Options: the engine service, the driver, versions, other fan software, the
// start-up control and the advanced timings.

import type { AppHost } from '../app/app_host';
import { failsafeReasonText } from '../core/health';
import { errorMessage, isObject, type JsonObject } from '../base/json';
import { createEl, setAttr, setDisabled, setHidden, setText } from '../kit/dom';
import { formatPct, textOf } from '../kit/i18n';
import { makeButton, primaryButton, toggleSwitch } from '../kit/controls';
import { group, settingRow } from '../kit/cards';
import { msField, sliderField } from '../kit/fields';
import { iconSvg } from '../kit/icons';
import { askConfirmAt, showToast } from '../kit/surfaces';

let advancedOpen = false;
// Set when the engine refused saved settings: what it still runs, shown in the controls until a
// change is applied or the link drops (a new connection is given the saved settings). Kept across
// the rebuilds of a language change.
let inForce: JsonObject | null = null;
// Set while the last save of the engine settings failed; the store sends them again with the next change.
let saveFailed = false;

const DOT: Record<string, string> = { connected: 'ok', connecting: 'sync', degraded: 'warn', offline: 'lost' };

function engineSettings(app: AppHost): JsonObject {
  return isObject(app.config.engine) ? app.config.engine : {};
}

/** A date as day, short month and hours:minutes in the language's form; the ISO form if that fails. */
export function bootDate(ms: number | null | undefined, lang: string): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  try {
    return d.toLocaleString(lang === 'fr' ? 'fr-FR' : 'en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
  } catch {
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
  }
}

/**
 * After a confirmation popover anchored at a row (not at the control itself) closed by a key, the
 * focus goes back to the control that asked, so that the keyboard stays in Options.
 */
function keepFocus(control: HTMLElement): void {
  const a = document.activeElement;
  if ((!a || a === document.body) && control.isConnected) control.focus();
}

export function buildEngineTab(host: HTMLElement, app: AppHost, onSavedState: () => void = () => {}): { refresh(): void; savedText(): string | null } {
  // Service --------------------------------------------------------------------------------------
  const dot = createEl('i', { class: 'dot idle' });
  const statusText = createEl('span');
  const err = createEl('div', { class: 'form-err', role: 'alert' });
  const install = primaryButton({ label: textOf('options.engine.install') });
  const uninstall = makeButton({ label: textOf('options.engine.uninstall'), size: 'md' });
  let working = false;
  const run = async (op: () => Promise<void>) => {
    working = true;
    setDisabled(install, true);
    setDisabled(uninstall, true);
    setText(err, '');
    setText(statusText, textOf('options.engine.working'));
    try {
      await op();
    } catch (e) {
      setText(err, errorMessage(e));
    } finally {
      working = false;
      setDisabled(install, false);
      setDisabled(uninstall, false);
      paint();
    }
  };
  install.addEventListener('click', () => { void run(() => app.program.installService()); });
  uninstall.addEventListener('click', () => {
    void askConfirmAt(uninstall, { title: textOf('sh.eng.uninstallT'), text: textOf('sh.eng.uninstallD'), confirmLabel: textOf('options.engine.uninstall'), danger: true })
      .then((ok) => { if (ok) void run(() => app.program.uninstallService()); });
  });

  // Driver and versions ---------------------------------------------------------------------------
  const driverText = createEl('span');
  const driverRight = createEl('span');
  let driverState = '';
  const versions = createEl('dl', { class: 'kv' });
  let versionsKey = '';

  // Conflicts --------------------------------------------------------------------------------------
  const conflicts = buildConflictNotes(app);

  // What the engine runs (see inForce) ------------------------------------------------------------
  const shown = (): JsonObject => inForce ?? engineSettings(app);
  const settle = async (before: JsonObject) => {
    const out = await app.fan.saveEngine();
    saveFailed = out.kind === 'failed';
    if (out.kind === 'notApplied') {
      inForce ??= before;
      showToast(textOf('sh.eng.notApplied').replace('{err}', out.reason), { tone: 'warn' });
    } else if (out.kind === 'failed') {
      showToast(textOf('sh.eng.saveFailed'), { tone: 'bad' });
    } else inForce = null;
    paint(true);
    onSavedState();
  };
  /** An edit of the engine settings: checked here, then saved; refused edits show the stored value again. */
  const commit = (patch: JsonObject, restore: () => void): boolean => {
    const before = { ...engineSettings(app) };
    if (!app.fan.editEngine(patch)) {
      showToast(textOf('sh.eng.refused'), { tone: 'warn' });
      restore();
      return false;
    }
    void settle(before);
    return true;
  };

  const edits: EngineEdits = { app, shown, commit, repaint: () => paint() };
  const boot = buildBootControl(edits);
  const advanced = buildEngineAdvanced(edits);

  const paint = (force = false) => {
    const e = app.engine;
    if (inForce && e.link !== 'connected') {
      inForce = null;
      onSavedState();
    }
    setAttr(dot, 'class', `dot ${DOT[e.link] ?? 'lost'}`);
    if (!working) {
      let link = textOf(`sh.eng.link.${e.link}`);
      if (e.link === 'degraded' && e.reason) link = `${link} (${failsafeReasonText(e.reason)})`;
      const svc = e.service === 'running' ? 'options.engine.statusRunning' : e.service === 'installed' ? 'options.engine.statusInstalled'
        : e.service === 'none' ? 'options.engine.statusNone' : 'sh.eng.statusUnknown';
      setText(statusText, `${link} · ${textOf(svc)}${e.service === 'running' && !e.elevated ? ` ${textOf('sh.eng.notElevated')}` : ''}`);
      // Where no service can be installed, neither button is offered; the status line still reads.
      setHidden(install, !app.serviceAvailable || e.service === 'running' || e.service === 'installed');
      setHidden(uninstall, !app.serviceAvailable || !install.hidden);
    }
    setText(driverText, e.pawnio === 'ok' ? textOf('sh.eng.pawnioOk').replace('{n}', e.versions.pawnio ?? '—')
      : e.pawnio === 'missing' ? textOf('sh.eng.pawnioMissing') : textOf('sh.eng.pawnioUnknown'));
    if (driverState !== e.pawnio) {
      driverState = e.pawnio;
      if (e.pawnio === 'missing') {
        const b = primaryButton({ label: textOf('driver.install') });
        b.addEventListener('click', () => {
          setDisabled(b, true);
          void app.program.installDriver().finally(() => { setDisabled(b, false); });
        });
        driverRight.replaceChildren(b);
      } else {
        driverRight.replaceChildren(createEl('span', { class: 'chip quiet' }, createEl('i', { class: `dot ${e.pawnio === 'ok' ? 'ok' : 'idle'}` }),
          textOf(e.pawnio === 'ok' ? 'sh.eng.installed' : 'sh.eng.unknown')));
      }
    }
    const vals: [string, string][] = [
      [textOf('sh.eng.vApp'), e.versions.app || app.appVersion], [textOf('sh.eng.vEngine'), e.versions.engine ?? '—'],
      ['LibreHardwareMonitorLib', e.versions.lhm ?? '—'], ['PawnIO', e.versions.pawnio ?? '—'], [textOf('sh.eng.vHeaders'), String(e.controllableCount)],
    ];
    const vk = JSON.stringify(vals);
    if (vk !== versionsKey) {
      versionsKey = vk;
      versions.replaceChildren(...vals.flatMap(([k, v]) => [createEl('dt', null, k), createEl('dd', { class: 'mono' }, v)]));
    }
    conflicts.paint();
    boot.paint(force);
    advanced.paint(force);
  };

  // The service's status line and the driver's text read under their rows' titles.
  const serviceRow = settingRow(textOf('options.engine.title'), createEl('div', { class: 'btn-row' }, install, uninstall));
  serviceRow.querySelector('.txt')?.append(createEl('div', { class: 'd eng-status' }, dot, statusText));
  const driverRow = settingRow(textOf('sh.eng.pawnio'), driverRight);
  driverRow.querySelector('.txt')?.append(createEl('div', { class: 'd' }, driverText));
  host.replaceChildren(
    group('sh.eng.service', serviceRow, err),
    createEl('div', { class: 'notice info' }, iconSvg('shield', 's16'), createEl('div', { class: 'grow' }, textOf('options.engine.failsafe'))),
    group('sh.eng.driver', driverRow),
    group('sh.eng.versions', versions),
    group('sh.eng.conflicts', conflicts.el),
    boot.el,
    advanced.el);
  paint();
  return { refresh: () => paint(), savedText: () => (saveFailed ? textOf('sh.opt.notSaved') : inForce ? textOf('sh.opt.savedNotApplied') : null) };
}

/**
 * The other-fan-software block: a warning per header another program fights over, a note of the
 * fan programs running (until dismissed for that set of programs), else a line saying all is clear.
 * Rebuilt only when what it shows changes; the fights' detail lines follow every paint.
 */
export function buildConflictNotes(app: AppHost): { el: HTMLElement; paint(): void } {
  const conflicts = createEl('div', { class: 'eng-conflicts' });
  let conflictKey = '';
  const fightDetails: { el: HTMLElement; f: () => string }[] = [];
  const paint = () => {
    const e = app.engine;
    const names = [...new Set(e.conflictors.map((c) => c.name))].sort((a, b) => a.localeCompare(b));
    const noteKey = names.join('|');
    const dismissed = app.ui.dismissedConflictNotes.includes(noteKey);
    const key = JSON.stringify([e.fights.map((f) => [f.control, f.suspects]), names, dismissed, app.lang]);
    if (key !== conflictKey) {
      conflictKey = key;
      fightDetails.length = 0;
      const nodes: Node[] = [];
      for (const f of e.fights) {
        const detail = createEl('div', { class: 'hint' });
        const text = () => `${f.suspects.length ? f.suspects.join(', ') : textOf('sh.eng.unknownApp')} · ${textOf('sh.eng.fightD').replace('{c}', formatPct(f.commandedPct)).replace('{a}', formatPct(f.actualPct))} · ${textOf('sh.eng.since').replace('{n}', String(Math.max(0, Math.floor(f.sinceMs / 1000))))}`;
        fightDetails.push({ el: detail, f: text });
        nodes.push(createEl('div', { class: 'notice warn' }, createEl('div', { class: 'grow' },
          createEl('b', null, textOf('sh.eng.fightT').replace('{n}', app.channel(f.control)?.name ?? f.control)), detail, createEl('div', { class: 'hint' }, textOf('sh.eng.fightFix')))));
      }
      if (names.length > 0 && !dismissed) {
        const lines = (['superio', 'vendorHub', 'rgbOnly'] as const).map((cls) => {
          const ps = e.conflictors.filter((c) => c.class === cls).map((c) => c.name);
          return ps.length ? createEl('div', null, createEl('span', { class: 'chip quiet mono' }, ps.join(', ')), ' ', textOf(`sh.eng.cls.${cls}`)) : null;
        });
        const dismiss = makeButton({ label: textOf('conflict.dismiss'), size: 'xs', onClick: () => app.ui.dismissConflictNote(noteKey) });
        nodes.push(createEl('div', { class: 'notice info' }, createEl('div', { class: 'grow' }, createEl('b', null, textOf('sh.eng.runningT')), ...lines,
          createEl('div', { class: 'hint' }, textOf(e.fights.length ? 'sh.eng.runningFight' : 'sh.eng.runningNoFight'))), dismiss));
      }
      if (nodes.length === 0) nodes.push(createEl('div', null, createEl('i', { class: 'dot ok' }), ' ', textOf(names.length && dismissed ? 'sh.eng.dismissedNote' : 'sh.eng.noConflict')));
      conflicts.replaceChildren(...nodes);
    }
    for (const d of fightDetails) setText(d.el, d.f());
  };

  return { el: conflicts, paint };
}

/** What the engine tab's blocks share: the settings shown (those in force) and the checked edit. */
interface EngineEdits {
  app: AppHost;
  shown(): JsonObject;
  commit(patch: JsonObject, restore: () => void): boolean;
  repaint(): void;
}

/** The start-up control block: the switch, why it is off limits, and what the engine did at the last start. */
export function buildBootControl(ed: EngineEdits): { el: HTMLElement; paint(force?: boolean): void } {
  const { app, shown, commit } = ed;
  const bootSwitch = toggleSwitch({ checked: engineSettings(app).bootControl === true, label: textOf('lh.boot.label'), size: 'sm' });
  const bootInput = bootSwitch.querySelector('input') as HTMLInputElement;
  bootInput.id = 'opt-eng-boot';
  const bootLine = createEl('div', { class: 'hint' });
  const bootStatus = createEl('div', { class: 'hint', role: 'status' });
  let bootWaiting = false;
  bootInput.addEventListener('change', () => {
    const ok = commit({ bootControl: bootInput.checked }, () => {});
    if (ok && app.engine.link !== 'connected') bootWaiting = true;
    bootInput.checked = shown().bootControl === true;
    ed.repaint();
  });

  const paint = (force = false) => {
    const e = app.engine;
    const es = shown();
    if (force || document.activeElement !== bootInput) bootInput.checked = es.bootControl === true;
    setDisabled(bootInput, es.revertOnDisconnect === true);
    setText(bootLine, es.revertOnDisconnect === true ? textOf('lh.boot.r.revertOnDisconnect') : '');
    setHidden(bootLine, bootLine.textContent === '');
    if (bootWaiting && e.link === 'connected') bootWaiting = false;
    const rec = app.engineBoot;
    let st: string;
    if (bootWaiting) st = textOf('lh.boot.offline');
    else if (!rec) st = textOf(es.bootControl === true ? 'lh.boot.s.unknown' : 'lh.boot.s.off');
    else {
      const s = String(rec.state ?? '');
      const reason = typeof rec.reason === 'string' && rec.reason ? rec.reason : 'missing';
      const why = textOf(`lh.boot.r.${reason}`);
      if (s === 'armed') st = textOf('lh.boot.s.armed').replace('{date}', bootDate(rec.writtenAtMs as number, app.lang));
      else if (s === 'applied') st = textOf('lh.boot.s.applied').replace('{date}', bootDate(rec.appliedAtMs as number, app.lang));
      else if (s === 'refused') st = textOf('lh.boot.s.refused').replace('{why}', why === `lh.boot.r.${reason}` ? reason : why);
      else if (['waiting', 'superseded', 'error'].includes(s)) st = textOf(`lh.boot.s.${s}`);
      else st = textOf('lh.boot.s.off');
    }
    setText(bootStatus, st);
  };
  return { el: group('lh.boot.group', settingRow(textOf('lh.boot.label'), bootSwitch, { desc: textOf('lh.boot.hint') }), bootLine, bootStatus), paint };
}

/**
 * The fold of the advanced engine timings: fail-safe time, control rate, telemetry, the release on
 * close, reset and the log folder. Its open state lasts until the page reloads.
 */
export function buildEngineAdvanced(ed: EngineEdits): { el: HTMLElement; paint(force?: boolean): void } {
  const { app, shown, commit } = ed;
  const notApplied = createEl('div', { class: 'hint', role: 'status', hidden: true });
  const foldBtn = createEl('button', { type: 'button', class: 'link-btn', id: 'opt-engine-adv', 'aria-expanded': String(advancedOpen) },
    iconSvg('chev', 's10'), textOf('sh.eng.advanced'));
  const adv = createEl('div', { class: 'eng-adv', hidden: !advancedOpen });
  foldBtn.addEventListener('click', () => {
    advancedOpen = !advancedOpen;
    setHidden(adv, !advancedOpen);
    setAttr(foldBtn, 'aria-expanded', String(advancedOpen));
  });
  const e0 = engineSettings(app);
  const stale = msField({
    label: textOf('sh.eng.stale'), value: Number(e0.staleMs ?? 5000), min: 2000, max: 30000, step: 500, fkey: 'eng-stale',
    onCommit: (ms) => {
      const cur = Number(engineSettings(app).staleMs ?? 5000);
      const restore = () => stale.setValue(Number(shown().staleMs ?? 5000));
      if (ms > 10_000 && ms !== cur) {
        void askConfirmAt(stale, { title: textOf('sh.eng.staleHighT'), text: textOf('sh.eng.staleHighD').replace('{n}', String(Math.round(ms / 1000))), confirmLabel: textOf('sh.eng.apply'), danger: true })
          .then((ok) => {
            if (ok) commit({ staleMs: ms }, restore);
            else restore();
            keepFocus(stale.box);
          });
      } else commit({ staleMs: ms }, restore);
    },
  });
  const tick = sliderField({
    label: textOf('sh.eng.tick'), value: Number(e0.tickRateHz ?? 4), min: 1, max: 10, step: 1, unit: 'Hz', fkey: 'eng-tick',
    onCommit: (v) => commit({ tickRateHz: v }, () => tick.setValue(Number(shown().tickRateHz ?? 4))),
  });
  const tele = msField({
    label: textOf('sh.eng.telemetry'), value: Number(e0.telemetryIntervalMs ?? 1000), min: 250, max: 5000, step: 250, fkey: 'eng-tele',
    onCommit: (ms) => commit({ telemetryIntervalMs: ms }, () => tele.setValue(Number(shown().telemetryIntervalMs ?? 1000))),
  });
  const revert = toggleSwitch({ checked: e0.revertOnDisconnect === true, label: textOf('sh.eng.revert'), size: 'sm' });
  const revertInput = revert.querySelector('input') as HTMLInputElement;
  revertInput.id = 'opt-eng-revert';
  revertInput.addEventListener('change', () => {
    const want = revertInput.checked;
    revertInput.checked = !want;
    void askConfirmAt(revert, {
      title: textOf(want ? 'sh.eng.revertOnT' : 'sh.eng.revertOffT'), text: textOf(want ? 'sh.eng.revertOnD' : 'sh.eng.revertOffD'),
      confirmLabel: textOf('sh.eng.apply'), danger: true,
    }).then((ok) => {
      if (ok) commit({ revertOnDisconnect: want }, () => {});
      revertInput.checked = shown().revertOnDisconnect === true;
      keepFocus(revertInput);
    });
  });
  const reset = makeButton({ label: textOf('sh.eng.reset'), size: 'md', onClick: () => {
    commit({ staleMs: 5000, tickRateHz: 4, telemetryIntervalMs: 1000 }, () => {});
    paint(true);
  } });
  const log = makeButton({ label: textOf('sh.eng.log'), size: 'md', icon: 'folder', onClick: () => { void app.program.openLogFolder(); } });
  log.id = 'opt-engine-log';
  adv.append(createEl('p', { class: 'hint' }, textOf('sh.eng.advHint')), notApplied, stale, createEl('p', { class: 'hint' }, textOf('sh.eng.staleHint')), tick, tele,
    settingRow(textOf('sh.eng.revert'), revert, { desc: textOf('sh.eng.revertHint') }),
    settingRow(textOf('sh.eng.logT'), createEl('div', { class: 'btn-row' }, reset, log), { desc: textOf('sh.eng.logHint') }));

  const paint = (force = false) => {
    const e = shown();
    setText(notApplied, inForce ? textOf('sh.eng.notInForce') : '');
    setHidden(notApplied, !inForce);
    const a = document.activeElement;
    for (const [row, v] of [[stale, e.staleMs ?? 5000], [tick, e.tickRateHz ?? 4], [tele, e.telemetryIntervalMs ?? 1000]] as const) {
      if (force || !row.contains(a)) row.setValue(Number(v));
    }
    if (a !== revertInput) revertInput.checked = e.revertOnDisconnect === true;
  };

  return { el: createEl('div', { class: 'opt-group' }, foldBtn, adv), paint };
}
