// The status bar: the pills (engine, driver, control, sentinel, smart, profile, advice), the
// counters, the version with its manual update check, and the note line the screen reader hears.

import type { AppHost } from '../app/app_host';
import { updateCheckFailedText } from '../app/host_update_ops';
import { engineHealthWord, engineLinkText, percentText } from '../core/health';
import type { Disposables } from '../core/lifecycle';
import { profileMenu } from '../control/profile_menu';
import { errorMessage } from '../base/json';
import { createEl, reconcile, setAttr, setClass, setText, type KeyedItem } from '../kit/dom';
import { fillTemplate, textOf } from '../kit/i18n';
import { flashNote, noteString, type NoteText } from '../kit/live';
import { askConfirmAt, closeMenu } from '../kit/surfaces';
import { el, type BarKit } from './bar_kit';
import { stateDot, statusBarText } from '../smart/smart_kit';
import { sentinelStatusRow } from '../control/model/sentinel_words';
import type { SentinelRuntime, SentinelSummary } from '../control/model/sentinel_records';
import type { TitleBar } from './title_bar';
import { hostLinkWords } from './host_link_notice';

/** Room the note keeps beyond what a fit step freed before the bar takes that step back. */
const kLabelMargin = 120;
/** The width a showing note keeps before it gives way further (a few words, not "Kes…"). */
const kNoteFloor = 220;

/** `words`: the step takes words from the values, so a note never asks for it, only an overflowing bar. */
interface FitStep { cls: string; width: (bar: HTMLElement) => number; words?: boolean }
const shownWidth = (els: Iterable<Element>, gap: number): number =>
  [...els].reduce((w, e) => w + (e.getClientRects().length ? e.getBoundingClientRect().width + gap : 0), 0);
/** What the bar sheds, in order, and the width each step frees (measured before it is taken). */
const FIT_STEPS: readonly FitStep[] = [
  { cls: 'sb-fit1', width: (bar) => shownWidth(bar.querySelectorAll(':scope > .sb-hide'), 10) },
  { cls: 'sb-short', width: (bar) => shownWidth(bar.querySelectorAll('#sb-pills .named .pl'), 5) },
  { cls: 'sb-bare', width: (bar) => shownWidth(bar.querySelectorAll('#sb-pills .pl'), 5), words: true },
  { cls: 'sb-squeeze', width: () => 0, words: true },
];

export const CREDIT_URL = 'https://kestrova.quorel.com/';

/** `named`: the value says by itself what it is ("PawnIO 2.0", "Smart off"), so its label may go. */
interface Pill { key: string; dot: string; label: string; value: string; cls: string; title: string; named?: boolean }

export class StatusBar {
  /** The note on show, kept so that a language change can say it again in the new language. */
  private noteText: NoteText | null = null;
  /** How many of the fit steps the bar has taken, and the width each freed (see `fitPills`). */
  private fit = 0;
  private readonly freed: number[] = [];
  private simFailed = false;

  constructor(private readonly app: AppHost, kit: BarKit, d: Disposables, private readonly title: TitleBar) {
    const labels: [string, string][] = [['sb-fans-l', 'sh.sb.headers'], ['sb-sens-l', 'sh.sb.sensors'], ['sb-air-l', 'sh.sb.net'], ['sb-render-l', 'sb.render']];
    for (const [id, key] of labels) {
      const n = el(id);
      kit.relabel(() => { if (n) setText(n, textOf(key)); }, d);
    }
    kit.relabel(() => {
      const air = el('sb-air');
      if (air) setAttr(air, 'title', textOf('sh.sb.netT'));
      const r = el('sb-render');
      if (r) setAttr(r, 'title', textOf('sh.sb.renderT'));
      const v = el('sb-ver-btn');
      if (v) setAttr(v, 'title', textOf('tb.update'));
      const c = el('credit');
      if (c) {
        setText(c, textOf('sh.sb.by'));
        setAttr(c, 'title', textOf('sb.credit'));
      }
    }, d);
    kit.relabel(() => this.relabelNote(), d);
    const credit = el('credit');
    if (credit) {
      d.listen(credit, 'click', (ev) => {
        ev.preventDefault();
        app.program.openUrl(CREDIT_URL);
      });
    }
    const ver = el<HTMLButtonElement>('sb-ver-btn');
    if (ver) d.listen(ver, 'click', () => { void this.manualCheck(ver); });
    const pills = el('sb-pills');
    if (pills) {
      d.listen(pills, 'click', (ev) => {
        const p = (ev.target as Element).closest<HTMLElement>('[data-pill]');
        if (p) this.onPill(p.getAttribute('data-pill') ?? '', p);
      });
    }
  }

  /** Shows a note; given as a function, it follows a language change while it shows. */
  note(text: NoteText): void {
    const n = el('sb-note');
    if (!n) return;
    this.noteText = text;
    flashNote(n, noteString(text));
    // A note takes room from the pills: they may have to drop their labels now.
    this.fitPills();
  }

  /** A note still on show is said again in the new language; a fixed text cannot be, so it goes. */
  private relabelNote(): void {
    const n = el('sb-note');
    const text = this.noteText;
    if (!n || text === null) return;
    if (typeof text === 'function') {
      setText(n, text());
      return;
    }
    this.noteText = null;
    n.classList.add('fade');
    setText(n, '');
  }

  /**
   * Keeps the bar on one line without cutting a value. The pills keep their width and the note
   * gives way first, down to a few words; while the bar still overflows, or the note would be cut
   * shorter, it sheds one step at a time: the render rate and the credit, then the labels of the
   * pills whose value names itself; only a bar that still overflows (a narrow window, never a
   * note) then drops the other labels and at last lets the pills' values be ellipsised. A note
   * that still has no room shows above the bar while it lasts. A step is taken back once the note
   * and the gap have the room it freed and a margin to spare beyond the note's few words (without
   * the margin the bar would swing between two forms).
   */
  private fitPills(): void {
    const bar = el('statusbar');
    if (!bar) return;
    const note = el('sb-note');
    const showing = !!note && note.textContent !== '' && !note.classList.contains('fade');
    const floor = showing && note ? Math.min(kNoteFloor, note.scrollWidth) : 0;
    const squeeze = FIT_STEPS.length - 1;
    const over = (step: number) => bar.scrollWidth > bar.clientWidth + 1 || (!FIT_STEPS[step]?.words && !!note && note.clientWidth < floor - 1);
    while (this.fit < FIT_STEPS.length && over(this.fit)) {
      const step = FIT_STEPS[this.fit] as FitStep;
      this.freed[this.fit] = step.width(bar);
      bar.classList.add(step.cls);
      this.fit++;
    }
    // Every step taken and still no room for the note's few words: it shows above the bar.
    if (!showing) setClass(bar, 'sb-note-up', false);
    else if (note && note.clientWidth < floor - 1) setClass(bar, 'sb-note-up', true);
    if (note && bar.classList.contains('sb-note-up')) this.placeRisenNote(note);
    if (this.fit === 0 || (this.fit === FIT_STEPS.length && over(squeeze))) return;
    // A note shown above the bar holds no room in it; one in the bar keeps its few words.
    const inBar = note && !bar.classList.contains('sb-note-up') ? note.getBoundingClientRect().width - floor : 0;
    const room = inBar + (bar.querySelector('.sb-gap')?.getBoundingClientRect().width ?? 0);
    if (room >= (this.freed[this.fit - 1] ?? 0) + kLabelMargin) {
      this.fit--;
      bar.classList.remove((FIT_STEPS[this.fit] as FitStep).cls);
    }
  }

  /**
   * A note shown above the bar stands over the stage, never over the outliner's foot (its Rescan
   * button) or the inspector, however wide the panels are dragged.
   */
  private placeRisenNote(note: HTMLElement): void {
    const stage = el('stage')?.getBoundingClientRect();
    if (!stage || stage.width <= 0) return;
    const left = `${Math.round(stage.left + 10)}px`;
    const max = `${Math.max(0, Math.round(stage.width - 20))}px`;
    if (note.style.getPropertyValue('--note-left') !== left) note.style.setProperty('--note-left', left);
    if (note.style.getPropertyValue('--note-max') !== max) note.style.setProperty('--note-max', max);
  }

  /** The 3D view's frame rate; null while there is no 3D view. */
  setRates(fps: number | null): void {
    const n = el('status-fps');
    if (n) setText(n, fps === null ? '—' : textOf('sh.sb.fps').replace('{n}', String(Math.round(fps))));
  }

  private async manualCheck(b: HTMLButtonElement): Promise<void> {
    if (b.classList.contains('busy')) return;
    b.classList.add('busy');
    this.note(() => textOf('update.checking'));
    try {
      // The bar's note says how the check ended: no toast beside it.
      const outcome = await this.app.updates.checkUpdate(true, false);
      const u = this.app.updates.update;
      if (outcome.kind === 'error') this.note(() => updateCheckFailedText(outcome.error));
      else if (u) {
        this.title.showUpdate(u);
        this.title.openUpdatePop();
      } else this.note(() => textOf('update.upToDate'));
    } catch (err) {
      const message = errorMessage(err);
      this.note(() => updateCheckFailedText(message));
    } finally {
      b.classList.remove('busy');
    }
  }

  private pills(): Pill[] {
    const app = this.app;
    // Without its program the page knows nothing current of the engine: the bar says so in one pill.
    const away = hostLinkWords(app.hostLink);
    if (away) {
      return [{ key: 'host', dot: 'lost', label: textOf('app.host.label'), value: away.pill, cls: 'x', title: fillTemplate(textOf('app.host.pillT'), { 0: away.title }) }];
    }
    const e = app.engine;
    const pills: Pill[] = [];
    const link = engineLinkText(e);
    pills.push({ key: 'engine', dot: engineHealthWord(e).dot, label: textOf('sb.engine'), value: link, cls: e.link === 'degraded' ? 'w' : e.link === 'offline' ? 'x' : '', title: textOf('sb.engineHint').replace('{0}', link) });
    pills.push({
      key: 'driver', dot: e.pawnio === 'ok' ? 'ok' : e.pawnio === 'missing' ? 'warn' : 'idle', label: textOf('sh.sb.driver'),
      value: e.pawnio === 'missing' ? textOf('sh.sb.driverMissing') : e.versions.pawnio ? `PawnIO ${e.versions.pawnio}` : 'PawnIO',
      cls: e.pawnio === 'missing' ? 'w' : '', title: textOf(e.pawnio === 'missing' ? 'sh.sb.driverMissingT' : 'sh.sb.driverT'), named: e.pawnio !== 'missing',
    });
    let c: [string, string, string];
    if (e.link === 'degraded') c = ['warn', textOf('sh.ctl.failsafe'), 'w'];
    else if (e.link === 'offline' || e.link === 'connecting') c = [e.link === 'connecting' ? 'sync' : 'idle', textOf(e.link === 'connecting' ? 'sh.ctl.connecting' : 'sh.ctl.offline'), ''];
    else if (e.master === 'emergency') c = ['warn', percentText(100), 'w'];
    else if (e.master === 'released') c = ['idle', textOf('sh.ctl.bios'), ''];
    else c = ['ok', textOf('sh.ctl.auto'), ''];
    pills.push({ key: 'control', dot: c[0], label: textOf('sh.sb.control'), value: c[1], cls: c[2], title: textOf('sh.sb.controlT') });
    if (e.sentinel.available) {
      const row = sentinelStatusRow(e.sentinel as SentinelSummary, app.sentinelOps.sentinelRuntime as SentinelRuntime | null, (id) => app.channel(id)?.name ?? id);
      pills.push({ key: 'sentinel', dot: row.dot, label: textOf('sn.sb.label'), value: row.text, cls: row.cls, title: textOf('sn.sb.title') });
    }
    if (e.smart.available) {
      const st = app.smart.smartUiState();
      const text = statusBarText(app, st);
      const dot = stateDot(st);
      // Engaged, smart is at work, not in trouble: only a warning tone marks its value then.
      const cls = dot === 'crit' ? 'x' : dot === 'warn' && st.tone !== 'engaged' ? 'w' : '';
      const mode = app.smart.tooNew ? 'off' : app.smart.smartConfig.mode;
      pills.push({
        key: 'smart', dot, label: textOf('sm.sb.label'), value: text, cls, title: `${text}\n${textOf(mode === 'active' ? 'sa.mode.activeT' : 'sm.sb.title')}`,
        named: text.toLowerCase().includes(textOf('sm.sb.label').toLowerCase()),
      });
    }
    const prof = app.profileOps.activeProfile || textOf('shell.profileBase');
    pills.push({ key: 'profile', dot: 'ok', label: textOf('shell.profile'), value: app.profileOps.profileAuto ? `${prof} · ${textOf('sh.prof.autoShort')}` : prof, cls: '', title: textOf('sh.sb.profileT') });
    // The findings come with the airflow simulation: none while it cannot be computed.
    let advice: readonly { severity: string }[] = [];
    try {
      advice = app.rigOps.advice;
    } catch {
      advice = [];
    }
    if (advice.length > 0) {
      const warn = advice.some((f) => f.severity === 'warn');
      pills.push({ key: 'advice', dot: warn ? 'warn' : 'idle', label: textOf('sb.advice'), value: String(advice.length), cls: warn ? 'w' : '', title: textOf('sb.adviceHint') });
    }
    return pills;
  }

  /** Brings the pills, counters, version and update offer up to the controller's state. */
  refresh(): void {
    const app = this.app;
    const host = el('sb-pills');
    if (host) {
      const items: KeyedItem[] = this.pills().map((p) => ({
        key: p.key, sig: 'pill',
        build: () => createEl('button', { type: 'button', class: 'sb-pill', 'data-pill': p.key }, createEl('i', { class: 'dot' }), createEl('span', { class: 'pl' }), ' ', createEl('span', { class: 'pv' })),
        update: (node) => {
          setAttr(node.querySelector('i.dot')!, 'class', `dot ${p.dot}`);
          setText(node.querySelector('.pl')!, p.label);
          const v = node.querySelector('.pv')!;
          setText(v, p.value);
          setAttr(v, 'class', `pv${p.cls ? ` ${p.cls}` : ''}`);
          setAttr(node, 'title', p.title);
          setClass(node, 'named', p.named === true);
        },
      }));
      reconcile(host, items);
    }
    const fans = el('status-fans');
    if (fans) setText(fans, String(app.engine.controllableCount));
    const sens = el('status-sensors');
    if (sens) setText(sens, String(app.hardwareIndex().readingCount));
    const air = el('sb-air-v');
    if (air) setText(air, this.netAirText());
    const ver = el('sb-ver');
    if (ver) setText(ver, app.appVersion);
    const u = app.updates.update;
    if ((u?.version ?? null) !== (this.title.shownUpdate?.version ?? null)) {
      this.title.showUpdate(u);
      if (!u && this.title.updatePopOpen) closeMenu(false);
    }
    // Last, once every item of the bar has its width for this state.
    this.fitPills();
  }

  /** The case's net airflow, "+12 CFM" or "−3 CFM" (a true minus); "—" while the rig cannot be simulated. */
  private netAirText(): string {
    let netCfm: number;
    try {
      netCfm = this.app.rigOps.sim.pressure.netCfm;
      this.simFailed = false;
    } catch (err) {
      // Said once, not at every repaint; the rest of the bar goes on.
      if (!this.simFailed) console.error('[shell] the airflow simulation failed:', err);
      this.simFailed = true;
      return '—';
    }
    if (!Number.isFinite(netCfm)) return '—';
    const net = Math.round(netCfm);
    return `${net > 0 ? '+' : net < 0 ? '\u2212' : ''}${Math.abs(net)} CFM`;
  }

  private onPill(key: string, pill: HTMLElement): void {
    const app = this.app;
    const e = app.engine;
    switch (key) {
      case 'engine': app.openOptions('engine'); break;
      case 'driver':
        if (e.pawnio !== 'missing') {
          app.openOptions('engine');
          break;
        }
        void askConfirmAt(pill, { title: textOf('driver.title'), text: textOf('driver.detail'), confirmLabel: textOf('driver.install') }).then((ok) => {
          if (!ok) return;
          this.note(() => textOf('driver.installing'));
          void app.program.installDriver();
        });
        break;
      case 'control':
        if (e.link !== 'connected') app.openOptions('engine');
        else if (e.master === 'emergency') el('ctl-boost')?.focus();
        else el('ctl-switch')?.focus();
        break;
      case 'sentinel':
        app.place.setWorkspace('control');
        app.clearSelection('system');
        app.revealCard('ctl-sentinel');
        break;
      case 'smart':
        app.place.setWorkspace('smart');
        app.clearSelection('system');
        break;
      case 'profile': profileMenu(app, pill); break;
      case 'advice':
        app.place.setWorkspace('cooling');
        app.clearSelection('system');
        app.revealCard('cool-adv');
        break;
      default:
    }
  }
}
