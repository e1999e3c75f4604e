// What the smart pages share: the stepper and time field, number formats, the names of groups,
// components, states, reasons and caps, and the status texts (pill, status bar, state sentence,
// state dot, confidence line) derived from the interface's smart state.

import type { AppHost } from '../app/app_host';
import type { Disposables } from '../core/lifecycle';
import { createEl, setAttr, setDisabled, setText } from '../kit/dom';
import { currentLanguage, fillTemplate, quantityText, textOf } from '../kit/i18n';
import { MINUS, numberText } from '../kit/format';
import { readLeadingNumber, sayTyped } from '../kit/fields';
import { segmented, toggleSwitch, type SegmentedEl } from '../kit/controls';
import type { PreviewResult, SmartUiState } from '../app/smart_ops';
import { SweepCache } from './model/preview_model';
import { jsonText } from '../base/json';
import type { SmartComponent } from './model/smart_records';
import type { GroupRow } from './model/smart_runtime_records';
import { confirmationOffer, type HeaderInfo } from './model/plant_map_model';

export { MINUS };

// Numbers -----------------------------------------------------------------------------------------
// Every figure with its unit goes through `quantityText`: the language decides the space before it.

const lang = () => currentLanguage();
const num = (v: number, digits: number) => numberText(v, digits, lang());
const has = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);

export const fmtDb = (v: number | null | undefined, digits = 0): string => quantityText(v, 'dBA', digits);
export const fmtW = (v: number | null | undefined, digits = 0): string => quantityText(v, 'W', digits);
export const fmtK = (v: number | null | undefined, digits = 1): string => quantityText(v, 'K', digits);
export const fmtC = (v: number | null | undefined, digits = 0): string => quantityText(v, '°C', digits);
export const fmtPct = (v: number | null | undefined, digits = 0): string => quantityText(v, '%', digits);
export const fmtRpm = (v: number | null | undefined): string => quantityText(v, 'RPM');
export const fmtA = (v: number | null | undefined, digits = 2): string => quantityText(v, 'A', digits);
export const fmtMs = (v: number | null | undefined): string => quantityText(v, 'ms', 1);

/** A signed figure with its unit (none by default): "+", "−", or "±" when it rounds to zero. */
export function signed(v: number | null | undefined, digits = 1, unit = ''): string {
  return quantityText(v, unit, digits, true);
}

/** m:ss of a duration in ms. */
export function minSec(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** A duration in seconds under 90 s, minutes under 90 min, else hours (one decimal under 10 h). */
export function duration(sec: number): string {
  if (!has(sec)) return '—';
  if (sec < 90) return quantityText(Math.round(sec), 's');
  if (sec < 5400) return quantityText(Math.round(sec / 60), 'min');
  const h = sec / 3600;
  return tx('sm.ol.hours', { h: num(h, h < 10 ? 1 : 0) });
}

/** The trial time a trial report observed and the window it spans, as its card, its page and its outliner row write them. */
export function trialCover(r: Record<string, unknown> | null | undefined): { h: string; span: string } {
  const mins = (k: string) => { const v = r?.[k]; return typeof v === 'number' && Number.isFinite(v) ? v : 0; };
  return { h: duration(mins('trialMin') * 60), span: duration(mins('spanMin') * 60) };
}

export function dayMonth(ms: number): string {
  if (!has(ms) || ms <= 0) return '—';
  return new Date(ms).toLocaleDateString(lang() === 'fr' ? 'fr-FR' : 'en-GB', { day: 'numeric', month: 'short' });
}
export function dayMonthTime(ms: number): string {
  if (!has(ms) || ms <= 0) return '—';
  return new Date(ms).toLocaleString(lang() === 'fr' ? 'fr-FR' : 'en-GB', { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}
export function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export const tx = (key: string, values?: Record<string, unknown>): string => (values ? fillTemplate(textOf(key), values) : textOf(key));

// Names -------------------------------------------------------------------------------------------

export function compName(k: string): string {
  const key = `sm.comp.${k}`;
  const t = textOf(key);
  return t;
}

export const stateTone = (state: string): string =>
  (state === 'held' ? 'ok' : state === 'price' ? 'warn' : state === 'priceCapped' || state === 'unreachable' ? 'bad' : 'idle');

export function stateText(state: string, why: string | null): string {
  if (state === 'ignored') return ignoredText(why);
  const key = `sm.cst.${state}`;
  const t = textOf(key);
  return t === key ? state : t;
}

export function ignoredText(why: string | null): string {
  if (!why) return textOf('sm.cst.ignored');
  const key = `sm.ign.${why}`;
  const t = textOf(key);
  return t === key ? why : t;
}

export function capText(capBy: string | null | undefined, pct: number | null = null): string {
  if (capBy === 'header') return textOf('sm.cap.header');
  if (capBy === 'maxPct') return tx('sm.cap.maxPct', { pct: fmtPct(pct) });
  if (capBy === 'duo') return textOf('sm.cap.duo');
  if (capBy === 'noise' || capBy === 'user' || capBy === 'character') return textOf('sm.cap.noise');
  return fmtPct(pct);
}

const GPU_COMPONENTS = ['gpuCore', 'gpuHotspot', 'gpuMemory'];

/** Why a group runs where it does, in words. */
export function reasonText(g: Pick<GroupRow, 'fixed' | 'fixedWhy' | 'reason' | 'args' | 'capPct'> & { feedsGpu?: boolean }): string {
  if (g.fixed) return textOf(g.fixedWhy === 'noControl' ? 'sa.why.noControl' : g.fixedWhy === 'notOwned' ? 'sm.why.notOwned' : 'sm.why.excluded');
  const r = g.reason;
  let out: string;
  if (r === 'none' || r === 'quiet' || r === 'lean') out = textOf(`sm.why.${r}`);
  else if (r === 'pressure') out = textOf('sa.why.pressure');
  else if (r === 'excluded' || r === 'notOwned') out = textOf(`sm.why.${r}`);
  else if (r === 'noControl') out = textOf('sa.why.noControl');
  else {
    out = tx('sm.why.comp', { k: compName(r), meas: fmtC(g.args.meas ?? g.args.pred ?? null, 1), target: fmtC(g.args.target ?? null, 0) });
    if (g.feedsGpu && GPU_COMPONENTS.includes(r)) out = `${textOf('sa.why.feedGpu')} · ${out}`;
  }
  if (g.args.cap) out = `${out} · ${tx('sm.why.capped', { why: capText(g.args.cap, g.capPct) })}`;
  return out;
}

export const groupIcon = (kind: string): string => (kind === 'radiator' ? 'drop' : kind === 'gpu' ? 'gpu' : 'fan');

export function limText(cls: string): string { return textOf(`sm.lim.${cls}`); }
export function gpuLimText(cls: string): string {
  const k = { thermal: 'gpuThermal', power: 'gpuPower', light: 'gpuLight', none: 'gpuNone' }[cls] ?? 'gpuUnknown';
  return textOf(`sm.lim.${k}`);
}
export function limShort(cls: string): string {
  return textOf(cls === 'thermal' ? 'sm.lim.s.thermal' : cls === 'power' ? 'sm.lim.s.power' : cls === 'light' ? 'sm.lim.light' : cls === 'none' ? 'sm.lim.none' : 'sm.lim.s.unknown');
}

/** The limiter's one-glyph badge: power, thermal, "·" for a light load, nothing otherwise. */
export function limBadge(cls: string): string {
  return cls === 'power' ? textOf('sm.lim.badgeP') : cls === 'thermal' ? textOf('sm.lim.badgeT') : cls === 'light' ? '·' : '';
}

export function levelText(level: string): string {
  const m: Record<string, string> = {
    full: 'sa.lvl.full', prudent: 'sa.mc.prudent', lite: 'sa.lvl.lite', ramp: 'sa.lvl.ramp', override: 'sa.lvl.override',
    dropout: 'sa.lvl.dropout', bios: 'sa.lvl.bios', off: 'sa.lvl.off',
  };
  return textOf(m[level] ?? 'sa.lvl.curves');
}
export const levelTone = (level: string): string =>
  (level === 'full' ? 'ok' : level === 'prudent' || level === 'ramp' ? 'quiet' : level === 'lite' || level === 'curves' || level === 'dropout' ? 'warn' : 'idle');

export function whyText(why: string | null | undefined): string {
  if (!why) return textOf('sa.why.unknown');
  if (why === 'relearn') return textOf('lh.why.relearn');
  const key = `sa.why.${why}`;
  const t = textOf(key);
  return t === key ? textOf('sa.why.unknown') : t;
}

/** The most frequent `why` over the runtime's channels (of one level, or all). */
export function mostFrequentWhy(app: AppHost, level?: string): string | null {
  const rt = app.smart.smartRuntime;
  const counts = new Map<string, number>();
  for (const c of Object.values(rt?.channels ?? {})) {
    const a = c.applied;
    if (!a || (level && a.level !== level) || !a.why) continue;
    counts.set(a.why, (counts.get(a.why) ?? 0) + 1);
  }
  let best: string | null = null;
  let n = 0;
  for (const [w, c] of counts) if (c > n) { best = w; n = c; }
  return best;
}

/**
 * The level a group runs at while smart drives, and its why: easing back to the curves when one of
 * its headers ramps, nothing more at full level, else the most frequent why of its headers; then
 * whether the rise was held back and how far a fan is kept from an identical one.
 */
export function groupLevel(app: AppHost, headers: readonly string[], level: string): { level: string; text: string } {
  const chans = headers.map((h) => app.smart.smartRuntime?.channels[h]).filter((c) => c !== undefined);
  const ramp = chans.some((c) => c.applied?.level === 'ramp');
  const lv = ramp ? 'ramp' : level;
  const parts: string[] = [];
  if (lv === 'ramp') parts.push(textOf('sa.why.ramp'));
  else if (lv !== 'full') {
    const counts = new Map<string, number>();
    for (const c of chans) if (c.applied?.why) counts.set(c.applied.why, (counts.get(c.applied.why) ?? 0) + 1);
    const best = [...counts].sort((a, b) => b[1] - a[1])[0]?.[0] ?? mostFrequentWhy(app, lv) ?? null;
    parts.push(whyText(best));
  }
  if (chans.some((c) => c.applied?.riseLimited === true)) parts.push(tx('sa.why.rise', { db: num(app.smart.settings.noise.riseDbPerSec, 1) }));
  const beat = Math.max(0, ...chans.map((c) => c.beatOffsetRpm ?? 0));
  if (beat >= 1) parts.push(tx('sa.why.beat', { rpm: Math.round(beat) }));
  return { level: lv, text: parts.join(' · ') };
}

// Status texts ------------------------------------------------------------------------------------

const WAITING = ['warmup', 'fallback', 'paused', 'tooNew'];
const WAIT_WHY: Record<string, string> = { warmup: 'sa.why.warmup', fallback: 'sa.why.breaker', paused: 'sa.why.paused', tooNew: 'sa.why.tooNew' };

export function pausedReason(app: AppHost): string {
  const by = app.smart.smartRuntime?.pausedBy ?? app.engine.smart.pausedBy;
  if (by === 'tuning') return textOf('tn.sm.pausedBy');
  if (!by) return '—';
  const key = `sm.why.paused.${by}`;
  const t = textOf(key);
  return t === key ? by : t;
}

export function pillText(app: AppHost, st: SmartUiState = app.smart.smartUiState()): { text: string; short: string } {
  const eff = app.smart.effectiveSmart;
  const c = fmtC(eff.ceilingC);
  const rt = app.smart.smartRuntime;
  const mode = app.smart.tooNew ? 'off' : app.smart.smartConfig.mode;
  if (mode === 'active' && WAITING.includes(st.state)) return { text: tx('sa.pill.curves', { why: textOf(WAIT_WHY[st.state]!) }), short: textOf('sa.pill.s.active') };
  switch (st.state) {
    case 'na': return { text: textOf('sm.pill.na'), short: textOf('sm.pill.s.smart') };
    case 'tooNew': return { text: textOf('sm.pill.tooNew'), short: textOf('sm.pill.s.smart') };
    case 'dayOne': return { text: textOf('sm.pill.dayOne'), short: textOf('sm.pill.s.smart') };
    case 'off': return { text: textOf('sm.pill.off'), short: textOf('sm.pill.s.smart') };
    case 'warmup': return { text: tx('sm.pill.warmup', { t: minSec(rt?.warmupLeftMs ?? 0) }), short: textOf('sm.pill.s.warmup') };
    case 'paused': return { text: tx('sm.pill.paused', { why: pausedReason(app) }), short: textOf('sm.pill.s.paused') };
    case 'fallback': return { text: textOf('sm.pill.fault'), short: textOf('sm.pill.s.fault') };
    case 'active': case 'prudent': {
      const level = st.state === 'prudent' ? 'prudent' : st.level;
      const short = textOf(level === 'prudent' ? 'sa.pill.s.prudent' : 'sa.pill.s.active');
      if (level === 'prudent') return { text: tx('sa.pill.prudent', { c }), short };
      if (level === 'lite') return { text: tx('sa.pill.lite', { c }), short };
      if (level === 'curves') return { text: tx('sa.pill.curves', { why: whyText(mostFrequentWhy(app)) }), short };
      return { text: tx('sa.pill.full', { c, db: fmtDb(rt?.dba.actual ?? rt?.dba.plan) }), short };
    }
    default:
      if (st.tone === 'over') return { text: tx('sm.pill.over', { c }), short: textOf('sm.pill.s.over') };
      return { text: tx('sm.pill.trial', { c, db: fmtDb(rt?.dba.plan) }), short: textOf('sm.pill.s.trial') };
  }
}

export function statusBarText(app: AppHost, st: SmartUiState = app.smart.smartUiState()): string {
  const mode = app.smart.tooNew ? 'off' : app.smart.smartConfig.mode;
  let out: string;
  if (st.state === 'active' || st.state === 'prudent') {
    const level = st.state === 'prudent' ? 'prudent' : st.level;
    if (level === 'full' || level === 'mixed' || level === null) {
      const usable = app.smart.modelUsable;
      const conf = usable ? textOf(`tn.cf.s.${app.smart.settings.model?.confidence ?? 'none'}`) : textOf('tn.cf.s.none');
      out = tx('sa.sb.full', { conf });
    } else if (level === 'curves') out = tx('sa.sb.curves', { why: whyText(mostFrequentWhy(app)) });
    else out = textOf(level === 'prudent' ? 'sa.sb.prudent' : 'sa.sb.lite');
  } else if (mode === 'active' && WAITING.includes(st.state)) {
    out = tx('sa.sb.curves', { why: textOf(WAIT_WHY[st.state]!) });
  } else {
    const k: Record<string, string> = { na: 'sm.sb.na', tooNew: 'sm.sb.tooNew', dayOne: 'sm.sb.dayOne', off: 'sm.sb.off', warmup: 'sm.sb.warmup', paused: 'sm.sb.paused', fallback: 'sm.sb.fault' };
    out = textOf(k[st.state] ?? (st.tone === 'over' ? 'sm.sb.over' : 'sm.sb.trial'));
  }
  const quiet = app.smart.smartRuntime?.quiet;
  if (quiet?.active && ['active', 'prudent', 'trial'].includes(st.state)) {
    out = `${out} · ${tx('lh.sb.quiet', { db: fmtDb(quiet.effectiveCapDba ?? quiet.capDba) })}`;
  }
  return out;
}

export function stateSentence(app: AppHost, st: SmartUiState = app.smart.smartUiState()): string {
  const mode = app.smart.tooNew ? 'off' : app.smart.smartConfig.mode;
  const c = fmtC(app.smart.effectiveSmart.ceilingC);
  if (st.state === 'active' || st.state === 'prudent') {
    const level = st.state === 'prudent' ? 'prudent' : st.level;
    if (level === 'full') return tx('sa.state.full', { c });
    if (level === 'prudent') return tx('sa.state.prudent', { why: whyText(mostFrequentWhy(app, 'prudent')) });
    if (level === 'lite') return textOf('sa.state.lite');
    if (level === 'curves') return tx('sa.state.curves', { why: whyText(mostFrequentWhy(app)) });
    return textOf('sa.state.mixed');
  }
  if (mode === 'active' && WAITING.includes(st.state) && st.state !== 'tooNew') return tx('sa.state.curves', { why: textOf(WAIT_WHY[st.state]!) });
  switch (st.state) {
    case 'na': return textOf('sm.state.na');
    case 'tooNew': return textOf('sm.state.tooNew');
    case 'off': case 'dayOne': return textOf('sm.state.off');
    case 'warmup': return tx('sm.state.warmup', { t: minSec(app.smart.smartRuntime?.warmupLeftMs ?? 0) });
    case 'paused': return tx('sm.state.paused', { why: pausedReason(app) });
    case 'fallback': return textOf('sm.state.fallback');
    default: return textOf('sm.state.trial');
  }
}

/**
 * The noise figure smart names beside its ceiling: what it plans while steering at full level, what
 * the fans make while it steers otherwise (`runs`), else what it would plan; null without a figure.
 */
export function smartNoiseFigure(st: Pick<SmartUiState, 'state' | 'level'>, rt: { dba: { plan: number | null; actual: number | null } } | null | undefined,
  plannedDba: number | null | undefined): { db: number; runs: boolean } | null {
  if (st.state === 'active' && st.level === 'full') return has(rt?.dba.plan) ? { db: rt.dba.plan, runs: true } : null;
  if (st.state === 'active' || st.state === 'prudent') return has(rt?.dba.actual) ? { db: rt.dba.actual, runs: true } : null;
  return has(plannedDba) ? { db: plannedDba, runs: false } : null;
}

export function stateDot(st: SmartUiState): string {
  if (st.state === 'tooNew' || st.state === 'fallback') return 'warn';
  if (st.state === 'warmup') return 'sync';
  if (st.state === 'trial' || st.state === 'active' || st.state === 'prudent') {
    return st.tone === 'over' ? 'crit' : st.tone === 'engaged' || st.tone === 'warn' ? 'warn' : 'ok';
  }
  return 'idle';
}

export function confidenceLine(app: AppHost, st: SmartUiState = app.smart.smartUiState()): string {
  if (!['trial', 'warmup', 'active', 'prudent', 'paused', 'fallback'].includes(st.state)) return textOf('sm.conf.none');
  const m = app.smart.settings.model;
  if (m && app.smart.modelUsable) return tx('tn.conf.measured', { conf: textOf(`tn.cf.s.${m.confidence}`), date: dayMonth(m.tunedAt) });
  return textOf('sm.conf.prior');
}

// Controls ----------------------------------------------------------------------------------------

export interface StepperOptions {
  /** The label shown; `name`, when given, names the field for a screen reader instead. */
  label: string; name?: string; unit: string; min: number; max: number; step?: number; digits?: number;
  get: () => number | null; set: (v: number) => void; disabled?: () => boolean; id?: string;
}
export type StepperEl = HTMLDivElement & { refresh(): void; input: HTMLInputElement };

/** A number field with − and + buttons; typed values take a comma, commit rounded to the step and clamped, and bad entries revert. */
export function stepper(o: StepperOptions, d: Disposables): StepperEl {
  const step = o.step ?? 1;
  const digits = o.digits ?? 0;
  const name = o.name ?? o.label;
  // The unit in brackets after the name when there is one: a weight has none.
  const input = createEl('input', { type: 'text', inputmode: 'decimal', class: 'sm-step-v', 'aria-label': o.unit ? `${name} (${o.unit})` : name, id: o.id });
  const minus = createEl('button', { type: 'button', class: 'btn xs sm-step-b', 'aria-label': `${name} −` }, MINUS);
  const plus = createEl('button', { type: 'button', class: 'btn xs sm-step-b', 'aria-label': `${name} +` }, '+');
  const el = createEl('div', { class: 'sm-step' }, createEl('span', { class: 'sm-step-l' }, o.label), minus, input, createEl('span', { class: 'sm-step-u' }, o.unit), plus) as StepperEl;
  el.input = input;
  const show = () => {
    const v = o.get();
    input.value = v === null ? '' : num(v, digits);
  };
  /** Stores a value (rounded to the step, kept within bounds) and gives what the field holds then. */
  const commit = (v: number): number | null => {
    if (!Number.isFinite(v)) { show(); return o.get(); }
    const r = Math.min(o.max, Math.max(o.min, Math.round(v / step) * step));
    const fixed = Number(r.toFixed(6));
    const cur = o.get();
    if (cur !== null && Math.abs(cur - fixed) <= 0.000000001) { show(); return cur; }
    o.set(fixed);
    show();
    return fixed;
  };
  const onChange = () => {
    const typed = input.value;
    const n = readLeadingNumber(typed);
    const kept = commit(n);
    if (kept !== null) sayTyped(typed, n, kept, o.min, o.max, o.unit);
  };
  const onKey = (ev: KeyboardEvent) => { if (ev.key === 'Enter') input.blur(); };
  const nudge = (dir: number) => () => commit((o.get() ?? o.min) + dir * step);
  const m = nudge(-1);
  const p = nudge(1);
  input.addEventListener('change', onChange);
  input.addEventListener('keydown', onKey);
  minus.addEventListener('click', m);
  plus.addEventListener('click', p);
  d.add(() => {
    input.removeEventListener('change', onChange);
    input.removeEventListener('keydown', onKey);
    minus.removeEventListener('click', m);
    plus.removeEventListener('click', p);
  });
  el.refresh = () => {
    const dis = o.disabled?.() ?? false;
    setDisabled(input, dis);
    setDisabled(minus, dis);
    setDisabled(plus, dis);
    if (document.activeElement !== input) show();
  };
  el.refresh();
  return el;
}

const TIME_RE = /^([01]\d|2[0-3]):[0-5]\d$/;

/** A HH:MM field; a value that is not a valid time, or the current one, reverts. */
export function timeField(o: { label: string; get: () => string; set: (v: string) => void; disabled?: () => boolean }, d: Disposables): HTMLLabelElement & { refresh(): void } {
  const input = createEl('input', { type: 'time', step: '60', 'aria-label': o.label });
  const el = createEl('label', { class: 'sm-time' }, createEl('span', null, o.label), input) as HTMLLabelElement & { refresh(): void };
  const onChange = () => {
    const v = input.value.slice(0, 5);
    if (!TIME_RE.test(v) || v === o.get()) { input.value = o.get(); return; }
    o.set(v);
  };
  input.addEventListener('change', onChange);
  d.add(() => input.removeEventListener('change', onChange));
  el.refresh = () => {
    setDisabled(input, o.disabled?.() ?? false);
    if (document.activeElement !== input) input.value = o.get();
  };
  el.refresh();
  return el;
}

/** A line whose text follows a function on every refresh. */
export function liveLine(cls: string, text: () => string, tone?: () => string | null): HTMLElement & { refresh(): void } {
  const el = createEl('p', { class: cls }) as unknown as HTMLElement & { refresh(): void };
  el.refresh = () => {
    setText(el, text());
    if (tone) setAttr(el, 'data-tone', tone());
  };
  el.refresh();
  return el;
}

/**
 * The smart mode choice (off, trial, active) of the strategy card and the bar's smart popover: off
 * turns smart off (noted unless it was active, where the controller's toast says so), trial and
 * active ask the controller, which refuses too-new settings. `refresh` follows the stored mode.
 */
export function smartModeChoice(app: AppHost): SegmentedEl & { refresh(): void } {
  const shown = () => (app.smart.tooNew ? 'off' : app.smart.smartConfig.mode);
  const el = segmented({
    label: textOf('sm.mode.label'), value: shown(), kind: 'form',
    items: [
      { value: 'off', label: textOf('sm.mode.off') }, { value: 'trial', label: textOf('sm.mode.trial') },
      { value: 'active', label: textOf('sm.mode.active'), title: textOf('sa.mode.activeT') },
    ],
    onChange: (v) => {
      const wasActive = app.smart.smartConfig.mode === 'active';
      if (v === 'off') {
        app.smart.smartOff();
        if (!wasActive) app.note(textOf('sm.t.off'));
      } else if (app.smart.setSmartMode(v as 'trial' | 'active')) {
        if (v === 'trial') app.toast(textOf('sm.t.trialOn'), 'ok');
      }
      el.setValue(shown());
    },
  }) as SegmentedEl & { refresh(): void };
  el.refresh = () => {
    el.setValue(shown());
    for (const b of el.querySelectorAll('button')) {
      setDisabled(b as HTMLButtonElement, app.smart.tooNew);
      if (app.smart.tooNew) setAttr(b, 'title', textOf('sm.ctx.disTooNew'));
    }
  };
  el.refresh();
  return el;
}

/** A meter bar whose length is a percentage. */
export function bar(pct: number, tone = 'ok'): HTMLElement {
  const el = createEl('span', { class: 'sm-bar', 'data-tone': tone });
  el.style.setProperty('--v', `${Math.max(0, Math.min(100, pct))}%`);
  return el;
}

/** The "now" preview of the pages, cached for a second per key, at most 64 entries. */
/** One ceiling of a price sweep: the plan's noise and each component's prediction. */
export interface PricePoint { c: number; db: number; t: (number | null)[] }

export class PagePreviews {
  private readonly cache = new Map<string, { at: number; v: PreviewResult }>();
  private readonly sweeps = new SweepCache<PricePoint>();
  constructor(private readonly app: AppHost) {}

  /** The price sweep of a component page for the rig and settings in force (the ceiling aside). */
  sweep(component: string): PricePoint[] | null {
    const sm = this.app.smart;
    const map = sm.smartRoleMap;
    if (!map || sm.tooNew) return null;
    return this.sweeps.points(jsonText([map.fingerprint, { ...sm.effectiveSmart, ceilingC: null }, component]));
  }

  get(kind: 'idle' | 'gaming' | 'full' | 'now', ceilingC: number, character: string): PreviewResult | null {
    const sm = this.app.smart;
    const map = sm.smartRoleMap;
    if (!map || sm.tooNew) return null;
    const key = jsonText([map.fingerprint, sm.effectiveSmart, ceilingC, character, kind]);
    const hit = this.cache.get(key);
    const now = this.app.timers.wallNow();
    if (hit && (kind !== 'now' || now - hit.at < 1000)) return hit.v;
    if (this.cache.size > 64) this.cache.clear();
    const v = sm.smartPreview({ ceilingC, character, scenario: kind });
    this.cache.set(key, { at: now, v });
    return v;
  }
}

const previewsOf = new WeakMap<AppHost, PagePreviews>();
export function pagePreviews(app: AppHost): PagePreviews {
  let p = previewsOf.get(app);
  if (!p) { p = new PagePreviews(app); previewsOf.set(app, p); }
  return p;
}

/** The view the pages show now: the engine's plan, or a preview at the effective ceiling. */
export function currentView(app: AppHost) {
  const eff = app.smart.effectiveSmart;
  const st = app.smart.smartUiState();
  const running = ['trial', 'warmup', 'active', 'prudent'].includes(st.state);
  const rt = app.smart.smartRuntime;
  const engine = running && rt && ['trial', 'warmup', 'active'].includes(rt.state) && rt.groups.length > 0;
  const preview = engine ? null : pagePreviews(app).get('now', eff.ceilingC, eff.character);
  return app.smart.smartView(preview);
}

/** A notice above a page's cards. */
export function notice(tone: string, icon: string | null, bold: string | null, text: string, actions: Element[] = []): HTMLElement {
  return createEl('div', { class: `notice ${tone}`, role: tone === 'crit' || tone === 'bad' ? 'alert' : undefined, 'data-icon': icon ?? undefined },
    createEl('div', { class: 'notice-t' }, bold ? createEl('b', null, bold, ' ') : null, text),
    actions.length ? createEl('div', { class: 'notice-a' }, ...actions) : null);
}

export type { SmartComponent };

/** Whether a header's fans draw more than its rating (the smart plan then caps it until confirmed). */
export const overRating = (h: HeaderInfo): boolean => h.ratingA > 0 && h.currentA > h.ratingA + 0.000001;

/** A header drawing more than its rating: what it draws, and the switch that confirms the header takes it. */
export function headerConfirmRow(app: AppHost, h: HeaderInfo): HTMLElement {
  const name = app.channel(h.id)?.name ?? h.id;
  const a = confirmationOffer(h.currentA);
  const conf = app.smart.settings.headerConfirmations[h.id];
  return createEl('div', { class: 'sm-hdr-confirm', 'data-header': h.id }, createEl('p', null, tx('sm.adv.header', { name, a: fmtA(h.currentA), r: fmtA(h.ratingA) })),
    toggleSwitch({
      label: tx('sm.adv.headerConfirm', { a: fmtA(a, 1) }), visibleLabel: true, checked: conf !== undefined && conf.maxCurrentA + 0.000001 >= h.currentA, disabled: app.smart.tooNew,
      onChange: (on) => {
        app.smart.confirmHeader(h.id, on ? a : null);
        app.note(on ? tx('sm.t.headerOk', { name, a: fmtA(a, 1) }) : tx('sm.t.headerOff', { name }));
      },
    }));
}
