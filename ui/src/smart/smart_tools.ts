// The smart workspace's tab and context-bar group (the trial report, turning smart off), and the
// smart block every workspace shows in the bar: the temperature ceiling, the character and the
// state pill with its popover.

import type { AppHost } from '../app/app_host';
import type { BarBlock, ToolBar, WorkspaceTools } from '../app/contributions';
import { withKey } from '../core/commands';
import type { Disposables } from '../core/lifecycle';
import type { JsonObject } from '../base/json';
import { createEl, setAttr, setClass, setDisabled, setHidden, setText } from '../kit/dom';
import { byId, fillTemplate, formatTemp, labelText, textOf } from '../kit/i18n';
import { refreshLive, registerLive } from '../kit/live';
import { makeButton, primaryButton } from '../kit/controls';
import { closeMenu, openMenu, placePopup, trackPopup } from '../kit/surfaces';
import { SMART_CHARACTERS } from './model/smart_records';
import { characterRow } from './model/plan_search_model';
import { confidenceLine, fmtC, fmtDb, fmtPct, minSec, pillText, smartModeChoice, stateDot, stateSentence, tx } from './smart_kit';
import { PREVIEW_SCENARIOS, SmartPreviewScheduler } from './model/preview_model';
import type { PreviewResult } from '../app/smart_ops';

/** The states in which the popover shows the trust and the plan's age. */
const RUNNING_STATES = ['trial', 'warmup', 'active', 'prudent'];

export const CEILING_MIN_C = 55;
export const CEILING_MAX_C = 95;
/** How long the scenario chips stay once the ceiling stopped moving. */
const CHIPS_LINGER_MS = 3000;
/** The chips the bar shows while the ceiling moves: what smart would do idle, gaming and at full load. */
const CHIP_SCENARIOS = PREVIEW_SCENARIOS.filter((s) => s !== 'now');

/**
 * The ceiling a key on a ceiling slider sets from the one in force: the arrows a degree, Page Up and
 * Page Down five, Home and End the ends; null for any other key.
 */
export function ceilingForKey(key: string, cur: number): number | null {
  const steps: Record<string, number> = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1, PageUp: 5, PageDown: -5 };
  const next = key in steps ? cur + (steps[key] ?? 0) : key === 'Home' ? CEILING_MIN_C : key === 'End' ? CEILING_MAX_C : null;
  return next === null ? null : Math.min(CEILING_MAX_C, Math.max(CEILING_MIN_C, next));
}

/** Turns smart off; the note says so unless smart was active, where the controller's toast does. */
export function turnSmartOff(app: AppHost): void {
  const wasActive = app.smart.settings.mode === 'active';
  app.smart.off();
  if (!wasActive) app.note(textOf('sm.t.off'));
}

export const smartTools: WorkspaceTools = {
  workspace: 'smart',
  tab: { icon: 'wand', key: 'sm.ws.label', titleKey: 'sm.ws.title', cmd: 'smart.ws' },
  build(app, _d, bar) {
    return [
      bar.button({ id: 'ctx-sm-report', icon: 'history', key: 'sm.rep.title', titleKey: 'sm.pal.report', cmd: 'smart.report', run: () => {
        app.select('report', 'trial');
        app.revealCard('sm-trial');
      } }),
      bar.button({ id: 'ctx-sm-off', icon: 'power', key: 'sm.pop.stop', cmd: 'smart.off', run: () => turnSmartOff(app) })];
  },
};

/** How much of the bar's ceiling slider the ceilings below `low` take, in % with one decimal. */
export function unreachWidthPct(low: number): number {
  return Math.round(((Math.min(CEILING_MAX_C, low) - CEILING_MIN_C) / (CEILING_MAX_C - CEILING_MIN_C)) * 1000) / 10;
}

/** Why the ceiling and character cannot be changed now, or null. */
function smartDisabledReason(app: AppHost): string | null {
  if (app.smart.tooNew) return textOf('sm.ctx.disTooNew');
  const e = app.engine;
  if (e.link === 'offline' || e.link === 'connecting') return textOf('sm.ctx.disOffline');
  if (e.link === 'degraded' || e.master === 'released') return textOf('sm.ctx.disBios');
  if (e.master === 'emergency') return textOf('sm.ctx.disBoost');
  return null;
}

class SmartBlock {
  /** The ceiling shown while the slider is dragged, before it is committed. */
  private dragV: number | null = null;
  readonly range = createEl('input', { type: 'range', id: 'ctx-sm-range', min: String(CEILING_MIN_C), max: String(CEILING_MAX_C), step: '1' });
  /** Over the slider, the ceilings the fans cannot hold now (up to the lowest one the planner can). */
  private readonly unreach = createEl('span', { class: 'sm-unreach', id: 'ctx-sm-unreach', hidden: true });
  private readonly val = createEl('button', { type: 'button', class: 'sm-val', id: 'ctx-sm-val' });
  private readonly char = createEl('button', { type: 'button', class: 'btn xs sm-char', id: 'ctx-sm-char', 'aria-haspopup': 'menu' }, createEl('span', { class: 'opt-lbl' }));
  private readonly pill = createEl('button', { type: 'button', class: 'sm-pill', id: 'ctx-sm-pill', 'aria-haspopup': 'dialog' },
    createEl('i', { class: 'dot idle' }), createEl('span', { class: 'pl-long' }), createEl('span', { class: 'pl-short' }));
  readonly nodes: Element[];
  /** The previews of the ceiling being moved, and the chips that show them (both made on first use). */
  private scheduler: SmartPreviewScheduler<PreviewResult> | null = null;
  private chips: HTMLElement | null = null;
  private previewAt = 0;

  constructor(private readonly app: AppHost, d: Disposables, private readonly bar: ToolBar) {
    const { range, val, char, pill, unreach } = this;
    this.nodes = [createEl('span', { class: 'vsep' }), createEl('div', { class: 'sm-ceil' }, createEl('div', { class: 'sm-track' }, range, unreach), val), char, pill];
    d.listen(range, 'input', () => {
      this.dragV = Number(range.value);
      this.preview(this.dragV);
      this.refresh();
    });
    d.listen(range, 'change', () => {
      const v = Number(range.value);
      this.dragV = null;
      this.commitCeil(v);
    });
    d.add(() => this.chips?.remove());
    d.listen(range, 'keydown', (ev) => {
      const next = ceilingForKey(ev.key, app.smart.effectiveSmart.ceilingC);
      if (next === null) return;
      ev.preventDefault();
      if (smartDisabledReason(app)) return;
      this.preview(next);
      this.commitCeil(next);
    });
    d.listen(val, 'click', () => {
      if (this.bar.fitLevel() < 4) range.focus();
      else this.ceilingPop(val);
    });
    d.listen(char, 'click', () => this.characterMenu(char));
    d.listen(pill, 'click', () => this.smartPop(pill));
  }

  /** Solves what smart would do at the ceiling `v` and shows it in the chips under the slider. */
  private preview(v: number): void {
    if (!this.scheduler) {
      const app = this.app;
      this.scheduler = new SmartPreviewScheduler<PreviewResult>({
        solve: (ceilingC, character, scenario) => {
          const r = app.smart.smartPreview({ ceilingC, character, scenario });
          return { v: r, ms: r.ms };
        },
        requestFrame: (fn) => { requestAnimationFrame(fn); },
      });
      this.scheduler.onUpdate(() => this.paintChips());
    }
    this.previewAt = performance.now();
    this.scheduler.request(v, this.app.smart.effectiveSmart.character);
    if (!this.chips) {
      this.chips = createEl('div', { class: 'sm-chips glass', id: 'ctx-sm-chips', hidden: true });
      document.body.appendChild(this.chips);
    }
    setHidden(this.chips, false);
    this.paintChips();
    // A floating box 8 px under the slider, kept 8 px inside the window.
    const r = this.range.getBoundingClientRect();
    const w = this.chips.offsetWidth;
    this.chips.style.left = `${Math.max(8, Math.min(r.left, window.innerWidth - w - 8))}px`;
    this.chips.style.top = `${r.bottom + 8}px`;
  }

  private paintChips(): void {
    const { chips, scheduler } = this;
    if (!chips || !scheduler || chips.hidden) return;
    chips.replaceChildren(...CHIP_SCENARIOS.map((sc) => {
      const r = scheduler.result(sc);
      const text = r.fresh && r.v ? tx(`sm.scen.${sc}`, { db: `${r.slow ? '≈ ' : ''}${fmtDb(r.v.plan.dba)}` }) : textOf('sm.scen.pending');
      return createEl('span', { class: `chip${r.fresh ? '' : ' stale'}`, 'data-scen': sc }, text);
    }));
  }

  /** The chips go once nothing is being previewed and the ceiling has not moved for a while. */
  private settleChips(): void {
    const { chips, scheduler } = this;
    if (!chips || chips.hidden) return;
    const idle = this.dragV === null && !(scheduler?.stale ?? false) && performance.now() - this.previewAt > CHIPS_LINGER_MS;
    if (idle) setHidden(chips, true);
    else this.paintChips();
  }

  private commitCeil(v: number): void {
    if (v === this.app.smart.effectiveSmart.ceilingC) {
      this.refresh();
      return;
    }
    this.app.smart.setSmartField('ceilingC', v, 'start', textOf('sm.t.ceiling').replace('{c}', fmtC(v)));
    this.refresh();
  }

  private characterMenu(anchor: Element): void {
    const cur = this.app.smart.effectiveSmart.character;
    openMenu(anchor, [{ header: textOf('sm.char.title') }, ...SMART_CHARACTERS.map((c) => ({
      label: textOf(`sm.char.${c}`), hint: textOf('sm.char.priceD').replace('{db}', String(characterRow(c).lambda)), checked: c === cur, run: () => { this.app.smart.setSmartField('character', c); },
    }))]);
  }

  private ceilingPop(anchor: HTMLElement): void {
    closeMenu(false);
    const why = smartDisabledReason(this.app);
    const big = createEl('div', { class: 'sm-big' }, `${this.app.smart.effectiveSmart.ceilingC}°`);
    const r = createEl('input', {
      type: 'range', min: String(CEILING_MIN_C), max: String(CEILING_MAX_C), step: '1', disabled: why !== null, 'aria-label': textOf('sm.ctx.ceiling'),
    });
    r.value = String(this.app.smart.effectiveSmart.ceilingC);
    const valueText = () => setAttr(r, 'aria-valuetext', formatTemp(Number(r.value)));
    valueText();
    r.addEventListener('input', () => {
      setText(big, `${r.value}°`);
      valueText();
    });
    r.addEventListener('change', () => this.commitCeil(Number(r.value)));
    // The same keys as the bar's slider: each one stores its step at once.
    r.addEventListener('keydown', (ev) => {
      const next = ceilingForKey(ev.key, this.app.smart.effectiveSmart.ceilingC);
      if (next === null) return;
      ev.preventDefault();
      if (smartDisabledReason(this.app)) return;
      r.value = String(next);
      setText(big, `${next}°`);
      valueText();
      this.commitCeil(next);
    });
    const pop = createEl('div', { class: 'pop glass sm-pop', role: 'dialog', 'aria-label': textOf('sm.ctx.ceiling') },
      createEl('div', { class: 'pop-t' }, textOf('sm.ctx.ceiling')), big, r,
      // A lower ceiling runs the fans faster: the slider's ends say which way is which.
      createEl('div', { class: 'sm-pop-ends' }, createEl('span', null, textOf('sm.ctx.cooler')), createEl('span', null, textOf('sm.ctx.quieter'))),
      createEl('div', { class: 'pop-d' }, why ?? textOf('sm.ctx.ceilingT')));
    document.body.appendChild(pop);
    placePopup(pop, anchor, true);
    trackPopup(pop, anchor);
    r.focus();
  }

  /**
   * The state pill's popover: the state, the mode choice, the character (when the bar hides its
   * button), the confidence, trust and plan-age lines, Back and Open Smart. It repaints with the bar.
   */
  private smartPop(anchor: HTMLElement): void {
    closeMenu(false);
    const app = this.app;
    const dot = createEl('i', { class: 'dot idle' });
    const long = createEl('div', { class: 'pop-d sm-pop-long' });
    const sentence = createEl('div', { class: 'pop-d' });
    const mode = smartModeChoice(app);
    mode.id = 'sm-pop-mode';
    const charBtn = makeButton({ label: '', size: 'xs', onClick: () => this.characterMenu(charBtn) });
    const charRow = createEl('div', { class: 'row sm-pop-char' }, createEl('span', { class: 'lbl' }, textOf('sm.char.title')), charBtn);
    const conf = createEl('div', { class: 'pop-d' });
    const trust = createEl('div', { class: 'pop-d sm-pop-trust' });
    const age = createEl('div', { class: 'pop-d sm-pop-age' });
    const back = makeButton({ label: '', size: 'md', onClick: () => {
      closeMenu(false);
      turnSmartOff(app);
      anchor.focus();
    } });
    back.id = 'sm-pop-back';
    const open = primaryButton({ label: textOf('sm.pop.open'), title: this.bar.keyOf('smart.ws') ?? undefined, onClick: () => {
      closeMenu(false);
      app.place.setWorkspace('smart');
    } });
    const pop = createEl('div', { class: 'pop glass sm-pop', role: 'dialog', 'aria-label': textOf('sm.ctx.pillT') },
      createEl('div', { class: 'pop-t' }, dot, ' ', textOf('sm.pop.title')), long, sentence,
      createEl('div', { class: 'row sm-pop-mode' }, createEl('span', { class: 'lbl' }, textOf('sm.pop.mode')), mode), charRow, conf, trust, age,
      createEl('div', { class: 'btn-row end' }, back, open));
    const paint = () => {
      const st = app.smart.smartUiState();
      const m = app.smart.settings.mode;
      setAttr(dot, 'class', `dot ${stateDot(st)}`);
      setText(long, pillText(app, st).text);
      setHidden(long, this.bar.fitLevel() < 3);
      setText(sentence, stateSentence(app, st));
      mode.refresh();
      setHidden(charRow, this.bar.fitLevel() < 2);
      setText(charBtn, textOf(`sm.char.${String((app.smart.effectiveSmart as JsonObject).character ?? 'balanced')}`));
      setDisabled(charBtn, smartDisabledReason(app) !== null);
      setText(conf, confidenceLine(app, st));
      const running = RUNNING_STATES.includes(st.state);
      const rt = app.smart.smartRuntime;
      const t = rt?.trust;
      setText(trust, running && typeof t === 'number' && Number.isFinite(t) ? fillTemplate(textOf('sa.pop.trust'), { pct: fmtPct(t * 100) }) : '');
      setHidden(trust, trust.textContent === '');
      setText(age, running && rt && rt.planAgeMs !== null ? fillTemplate(textOf(rt.stale ? 'sm.st.stale' : 'sm.st.planAge'), { t: minSec(rt.planAgeMs) }) : '');
      setHidden(age, age.textContent === '');
      setClass(age, 'warn', rt?.stale === true);
      setText(back, textOf(m === 'active' ? 'sm.pop.back' : 'sm.pop.stop'));
      setAttr(back, 'title', textOf(m === 'active' ? 'sa.pop.backT' : 'sm.pop.stopT'));
      setDisabled(back, m === 'off');
    };
    paint();
    registerLive('ctx:smart', pop, paint);
    document.body.appendChild(pop);
    placePopup(pop, anchor, true);
    trackPopup(pop, anchor);
    open.focus();
  }

  refresh(): void {
    const app = this.app;
    const { range, val, char, pill } = this;
    const smart = app.smart.effectiveSmart;
    const why = smartDisabledReason(app);
    const shown = this.dragV ?? smart.ceilingC;
    // Not moved under the user's focus, unless it is showing a preview (a key moved the ceiling).
    const previewing = this.chips !== null && !this.chips.hidden;
    if ((document.activeElement !== range || previewing) && range.value !== String(shown)) range.value = String(shown);
    setDisabled(range, why !== null);
    setDisabled(char, why !== null);
    setAttr(range, 'title', why ?? textOf('sm.ctx.ceilingT'));
    setAttr(range, 'aria-label', textOf('sm.ctx.ceiling'));
    setAttr(range, 'aria-valuetext', formatTemp(shown));
    setAttr(val, 'aria-label', labelText(textOf('sm.ctx.ceiling'), formatTemp(shown)));
    setAttr(char, 'title', why ?? textOf('sm.ctx.charT'));
    setText(val, `${shown}°`);
    const low = app.smart.minimumCeiling();
    setHidden(this.unreach, low === null || !(low > CEILING_MIN_C));
    if (low !== null && low > CEILING_MIN_C) {
      this.unreach.style.width = `${unreachWidthPct(low)}%`;
      setAttr(this.unreach, 'title', textOf('sm.dial.unreachable'));
    }
    setClass(val, 'dis', why !== null);
    setAttr(val, 'title', why ?? textOf('sm.ctx.chipT').replace('{c}', fmtC(shown)));
    const charName = textOf(`sm.char.${String((smart as JsonObject).character ?? 'balanced')}`);
    setText(char.querySelector('.opt-lbl') ?? char, charName);
    setAttr(char, 'aria-label', labelText(textOf('sm.char.title'), charName));
    const mode = smart.mode;
    const st = app.smart.smartUiState();
    const { text: long, short } = pillText(app, st);
    setText(pill.querySelector('.pl-long')!, long);
    setText(pill.querySelector('.pl-short')!, short);
    const dot = pill.querySelector('i.dot');
    if (dot) setAttr(dot, 'class', `dot ${stateDot(st)}`);
    setAttr(pill, 'title', `${long} · ${textOf('sm.ctx.pillT')}`);
    setAttr(pill, 'aria-label', `${long} · ${textOf('sm.ctx.pillT')}`);
    setAttr(pill, 'data-state', mode);
    refreshLive('ctx:smart');
    this.settleChips();
    const off = byId<HTMLButtonElement>('ctx-sm-off');
    if (off) {
      const label = textOf(mode === 'active' ? 'sm.pop.back' : 'sm.pop.stop');
      setText(off.querySelector('.opt-lbl') ?? off, label);
      setAttr(off, 'aria-label', label);
      setDisabled(off, mode === 'off' || app.tuneInProgress);
      setAttr(off, 'title', app.tuneInProgress ? textOf('tn.wz.busy') : mode === 'active' ? withKey(textOf('sm.pop.back'), this.bar.keyOf('smart.off')) : textOf('sm.pop.stopT'));
    }
  }
}

export const smartBlock: BarBlock = {
  slot: 'ctx-smart',
  build(app, d, bar) {
    const block = new SmartBlock(app, d, bar);
    bar.onRefresh(() => block.refresh());
    return block.nodes;
  },
};
