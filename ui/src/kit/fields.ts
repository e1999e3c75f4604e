// Numeric controls: the slider row with its number box, and the scrubbable number field. Both
// report a gesture's start, its live values and one commit, so a drag is one undo step.

import { createEl, setClass } from './dom';
import { numberText, unitSuffix } from './format';
import { currentLanguage, fillTemplate, onLanguageChange, textOf } from './i18n';
import { showToast } from './surfaces';

export const clampTo = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
export const roundTenth = (v: number): number => Math.floor(v * 10 + 0.5 + 1e-9) / 10;

export function stepDecimals(step: number): number {
  const s = String(step);
  const i = s.indexOf('.');
  if (s.includes('e-')) return Number(s.split('e-')[1]);
  return i < 0 ? 0 : s.length - i - 1;
}

export function paintRange(input: HTMLInputElement): void {
  const min = input.min === '' ? 0 : Number(input.min);
  const max = input.max === '' ? 100 : Number(input.max);
  const v = Number(input.value);
  const p = max > min ? ((v - min) / (max - min)) * 100 : 0;
  input.style.setProperty('--p', `${p}%`);
}

/**
 * Typed text in either language's form: spaces (French groups thousands with a narrow no-break
 * space) are dropped, the true minus sign the page writes is a minus, the first comma is the
 * decimal point.
 */
const typedForm = (text: string): string => text.replace(/\s+/g, '').replace(/^\u2212/, '-').replace(',', '.');

/** Reads typed text in the page's number form; empty text is not a number. */
export function readTyped(text: string): number {
  const t = typedForm(text);
  return t === '' ? Number.NaN : Number(t);
}

/** A value as a field's note writes it: the language's form with up to three decimals, then its unit. */
export function fieldValueText(v: number, unit?: string): string {
  let d = 0;
  while (d < 3 && Math.abs(Math.round(v * 10 ** d) - v * 10 ** d) > 1e-9) d++;
  const lang = currentLanguage();
  return numberText(v, d, lang) + (unit ? unitSuffix('plain', { unit, lang }) : '');
}

/**
 * The words for a typed value the field did not take as typed: `kept` is what it holds now. A value
 * beyond a bound was held to that bound; text that reads as no number left the value as it was
 * (empty text says nothing). Null when the field took the value as typed.
 */
export function typedNote(typed: string, n: number, kept: number, min: number, max: number, unit?: string): string | null {
  const b = fieldValueText(kept, unit);
  if (!Number.isFinite(n)) {
    const t = typed.trim();
    return t === '' ? null : fillTemplate(textOf('common.typed.unread'), { t: t.length > 24 ? `${t.slice(0, 23)}…` : t, b });
  }
  if (n > max) return fillTemplate(textOf('common.typed.above'), { v: fieldValueText(n, unit), b });
  if (n < min) return fillTemplate(textOf('common.typed.below'), { v: fieldValueText(n, unit), b });
  return null;
}

/** Says in a toast why a typed value was not taken as typed; nothing when it was. */
export function sayTyped(typed: string, n: number, kept: number, min: number, max: number, unit?: string): void {
  const note = typedNote(typed, n, kept, min, max, unit);
  if (note) showToast(note, { tone: 'warn' });
}

export interface SliderRowOptions {
  label: string; value: number; min: number; max: number; step?: number; unit?: string; axis?: 'w' | 'd' | 'h'; disabled?: boolean;
  onInput?: (v: number) => void; onChange?: (v: number) => void;
}

export type SliderRowEl = HTMLDivElement & { setValue(v: number): void; slider: HTMLInputElement; box: HTMLInputElement };

export function sliderRow(o: SliderRowOptions): SliderRowEl {
  const step = o.step ?? 1;
  const dec = stepDecimals(step);
  const snap = (u: number) => Number((Math.round((u - o.min) / step) * step + o.min).toFixed(dec));
  const slider = createEl('input', { type: 'range', class: 'rng', min: o.min, max: o.max, step, disabled: o.disabled === true, 'aria-label': o.label });
  slider.value = String(o.value);
  const box = createEl('input', {
    class: 'num-in', type: 'text', disabled: o.disabled === true,
    'aria-label': o.unit ? `${o.label} (${o.unit})` : o.label,
  });
  box.value = String(o.value);
  const row = createEl('div', { class: `srow${o.disabled ? ' dis' : ''}` },
    createEl('label', { class: 'srow-l' }, o.axis ? createEl('i', { class: `ax ${o.axis}` }) : null, o.label),
    slider,
    createEl('label', { class: 'num-box' }, box, o.unit ? createEl('span', { class: 'u' }, o.unit) : null)) as SliderRowEl;
  row.slider = slider;
  row.box = box;
  paintRange(slider);
  slider.addEventListener('input', () => {
    box.value = slider.value;
    paintRange(slider);
    o.onInput?.(Number(slider.value));
  });
  slider.addEventListener('change', () => o.onChange?.(Number(slider.value)));
  box.addEventListener('change', () => {
    const typed = box.value;
    const n = readTyped(typed);
    if (!Number.isFinite(n)) {
      box.value = slider.value;
      sayTyped(typed, n, Number(slider.value), o.min, o.max, o.unit);
      return;
    }
    const v = snap(clampTo(n, o.min, o.max));
    slider.value = String(v);
    box.value = String(v);
    paintRange(slider);
    // A value held to a bound is said in words; the field still takes the bound.
    sayTyped(typed, n, v, o.min, o.max, o.unit);
    o.onChange?.(v);
  });
  box.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    box.value = slider.value;
    box.blur();
  });
  row.setValue = (v: number) => {
    slider.value = String(v);
    if (document.activeElement !== box) box.value = String(v);
    paintRange(slider);
  };
  return row;
}

/** Shows the decimal point as a comma while the interface is French. */
export function localiseNumberBox(row: SliderRowEl, box: HTMLInputElement, slider: HTMLInputElement): void {
  box.setAttribute('inputmode', 'decimal');
  box.setAttribute('spellcheck', 'false');
  box.setAttribute('autocomplete', 'off');
  const localise = () => {
    if (document.activeElement === box) return;
    const text = slider.value;
    box.value = currentLanguage() === 'fr' ? text.replace('.', ',') : text;
  };
  const base = row.setValue;
  row.setValue = (v: number) => {
    base(v);
    localise();
  };
  slider.addEventListener('input', localise);
  box.addEventListener('change', localise);
  box.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') localise(); });
  const off = onLanguageChange(() => {
    if (!row.isConnected) {
      off();
      return;
    }
    localise();
  });
  localise();
}

export function enterBlurs(row: SliderRowEl): void {
  row.box.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    row.box.blur();
  });
}

export interface SliderFieldOptions extends Omit<SliderRowOptions, 'onInput' | 'onChange'> {
  disabledReason?: string;
  fkey?: string;
  onGestureStart?: () => void;
  onInput?: (v: number) => void;
  onCommit?: (v: number) => void;
  liveKey?: string;
  register?: (liveKey: string, setter: (v: number) => void) => void;
}

const GESTURE_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);

export function sliderField(o: SliderFieldOptions): SliderRowEl {
  let typed = false;
  const commit = (v: number) => {
    if (typed) o.onGestureStart?.();
    typed = false;
    o.onInput?.(v);
    o.onCommit?.(v);
  };
  const row = sliderRow({ ...o, onInput: (v) => o.onInput?.(v), onChange: commit });
  if (o.disabled && o.disabledReason) row.title = o.disabledReason;
  if (o.fkey) row.box.setAttribute('data-fkey', o.fkey);
  row.slider.addEventListener('pointerdown', () => o.onGestureStart?.());
  row.slider.addEventListener('keydown', (ev) => {
    if (!ev.repeat && GESTURE_KEYS.has(ev.key)) o.onGestureStart?.();
  });
  row.box.addEventListener('input', () => { typed = true; });
  localiseNumberBox(row, row.box, row.slider);
  enterBlurs(row);
  if (o.liveKey && o.register) {
    o.register(o.liveKey, (v) => {
      if (row.isConnected) row.setValue(v);
    });
  }
  return row;
}

export const percentField = (o: Omit<SliderFieldOptions, 'min' | 'max'> & { min?: number; max?: number }): SliderRowEl =>
  sliderField({ min: 0, max: 100, step: 1, unit: '%', ...o });
export const tempField = (o: Omit<SliderFieldOptions, 'min' | 'max'> & { min?: number; max?: number }): SliderRowEl =>
  sliderField({ min: 0, max: 120, step: 1, unit: '°C', ...o });
export const secondsField = (o: Omit<SliderFieldOptions, 'min' | 'max'> & { min?: number; max?: number }): SliderRowEl =>
  sliderField({ min: 0, max: 60, step: 0.1, unit: 's', ...o });

export function msField(o: Omit<SliderFieldOptions, 'min' | 'max' | 'unit'> & { min?: number; max?: number }): SliderRowEl {
  const toS = (ms: number) => Number((ms / 1000).toFixed(3));
  const toMs = (s: number) => Math.round(s * 1000);
  const row = sliderField({
    ...o,
    value: toS(o.value),
    min: toS(o.min ?? 0),
    max: toS(o.max ?? 30000),
    step: toS(o.step ?? 100),
    unit: 's',
    onInput: o.onInput ? (v) => o.onInput?.(toMs(v)) : undefined,
    onCommit: o.onCommit ? (v) => o.onCommit?.(toMs(v)) : undefined,
    register: o.register ? (k, setter) => o.register?.(k, (ms) => setter(toS(ms))) : undefined,
  });
  const base = row.setValue;
  row.setValue = (ms: number) => base(toS(ms));
  return row;
}

// Number field -------------------------------------------------------------------------------------

export interface NumberFieldOptions {
  label: string; unit?: string; axis?: 'x' | 'y' | 'z'; step?: number; digits?: number; min?: number; max?: number;
  get: () => number; set: (v: number) => void; readOnly?: boolean; title?: string;
  onGestureStart?: () => void; onCommit?: () => void;
  /** What `set` makes of a value it is given (a grid it rounds to): a typed value is compared after it. */
  round?: (v: number) => number;
}

export type NumberFieldEl = HTMLDivElement & { refresh(): void; input: HTMLInputElement };

/** The leading number of typed text: white space removed, the first comma a point, trailing text ignored. */
export function readLeadingNumber(text: string): number {
  const t = typedForm(text);
  const m = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/i.exec(t);
  return m ? Number(m[0]) : Number.NaN;
}

export function numberField(o: NumberFieldOptions): NumberFieldEl {
  const step = o.step ?? 1;
  const digits = o.digits ?? 1;
  const min = o.min ?? -100000;
  const max = o.max ?? 100000;
  const input = createEl('input', {
    class: 'nf-v', type: 'text', inputmode: 'decimal', spellcheck: 'false', readonly: o.readOnly === true,
    tabindex: o.readOnly ? '-1' : undefined, 'aria-label': o.unit ? `${o.label} (${o.unit})` : o.label,
  });
  const el = createEl('div', { class: `nf${o.readOnly ? ' ro' : ''}`, title: o.title },
    createEl('span', { class: 'nf-l', 'data-axis': o.axis }, o.label), input, createEl('span', { class: 'nf-u' }, o.unit ?? '')) as NumberFieldEl;
  el.input = input;
  const paint = (v: number) => {
    const text = Number.isFinite(v) ? v.toFixed(digits) : '';
    input.value = currentLanguage() === 'fr' ? text.replace('.', ',') : text;
  };
  const show = () => paint(o.get());
  el.refresh = () => { if (document.activeElement !== input) show(); };
  show();
  if (o.readOnly) return el;

  let drag: { x: number; start: number; scrub: boolean; id: number } | null = null;
  input.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || document.activeElement === input) return;
    ev.preventDefault();
    try {
      input.setPointerCapture(ev.pointerId);
    } catch {
      // Capture is a nicety; the drag works without it inside the field.
    }
    drag = { x: ev.clientX, start: o.get(), scrub: false, id: ev.pointerId };
  });
  input.addEventListener('pointermove', (ev) => {
    if (!drag) return;
    const dx = ev.clientX - drag.x;
    if (!drag.scrub) {
      if (Math.abs(dx) <= 3) return;
      drag.scrub = true;
      o.onGestureStart?.();
      document.documentElement.classList.add('scrubbing');
    }
    const factor = ev.shiftKey ? 0.1 : ev.ctrlKey ? 10 : 1;
    o.set(clampTo(drag.start + Math.floor(dx / 2 + 0.5) * step * factor, min, max));
    show();
  });
  const end = () => {
    if (!drag) return;
    const wasScrub = drag.scrub;
    drag = null;
    document.documentElement.classList.remove('scrubbing');
    if (wasScrub) o.onCommit?.();
    else {
      input.focus();
      input.select();
    }
  };
  input.addEventListener('pointerup', end);
  input.addEventListener('lostpointercapture', end);

  const typedCommit = () => {
    const typed = input.value;
    const n = readLeadingNumber(typed);
    if (Number.isFinite(n)) {
      const v = (o.round ?? ((x: number) => x))(clampTo(n, min, max));
      // Only a change starts a gesture: one more undo step for nothing would also drop the redo.
      if (Math.abs(v - o.get()) > 0.000001) {
        o.onGestureStart?.();
        o.set(v);
        o.onCommit?.();
      }
    }
    sayTyped(typed, n, o.get(), min, max, o.unit);
  };
  let escaping = false;
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      input.blur();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      escaping = true;
      input.blur();
      escaping = false;
      show();
    } else if (ev.key === 'ArrowUp' || ev.key === 'ArrowDown') {
      ev.preventDefault();
      const d = (ev.key === 'ArrowUp' ? 1 : -1) * step * (ev.shiftKey ? 10 : 1);
      const next = clampTo(o.get() + d, min, max);
      // Shown before it is set: an edit that rebuilds the page blurs this field, and the blur
      // must read the new value, not commit the old text back.
      paint(next);
      o.onGestureStart?.();
      o.set(next);
      o.onCommit?.();
      show();
      input.select();
    }
  });
  input.addEventListener('blur', () => {
    if (!escaping) typedCommit();
    show();
  });
  setClass(el, 'ro', false);
  return el;
}
