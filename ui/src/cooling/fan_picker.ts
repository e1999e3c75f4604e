// The fan picker: the popup in which the user chooses the fan model of one side of a zone. It
// filters by size, single frames and text, explains why a model would not fit, and hands the
// chosen id back to its caller, which applies it. One picker is open at a time.

import { categoryOf, fanBrand, rotorsOf, specsOfCategory, thicknessOf, type FanCategory, type FanSpec } from '../rig/model/fan_records';
import { snapToFrames } from '../rig/model/rig_records';
import { NNBSP, numberText } from '../kit/format';
import { createEl, foldText, setAttr, setHidden } from '../kit/dom';
import { currentLanguage, fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { closeMenu, placePopup } from '../kit/surfaces';

export interface FanPickerOptions {
  category: 'case' | 'gpu';
  size: number;
  current: string;
  onPick: (id: string) => void;
  onLibrary?: () => void;
  resizesZone?: boolean;
  count?: number;
  snapTo?: (model: FanSpec) => number;
  fit?: (model: FanSpec) => string | null | undefined;
}

const CASE_SIZES = [80, 92, 120, 140, 200];

let open: { el: HTMLElement; close: (focusBack: boolean) => void } | null = null;

export const isFanPickerOpen = (): boolean => open !== null;
export function closeFanPicker(): void {
  open?.close(false);
}

const num = (v: number, digits: number): string => numberText(v, digits, currentLanguage());
const fracDigits = (v: number, d = 1): number => (Number.isInteger(v) ? 0 : d);

/** The one-line summary of a model; the library leaves the thickness out. */
export function fanSpecLine(m: Readonly<FanSpec>, withThickness = true): string {
  const parts: string[] = [];
  const r = rotorsOf(m);
  parts.push(r > 1 ? fillTemplate(textOf('in.fp.monoSpec'), { n: r, mm: m.size, len: r * m.size }) : `${m.size}${NNBSP}mm`);
  const thick = thicknessOf(m);
  if (withThickness && categoryOf(m) === 'case' && thick !== 25) parts.push(fillTemplate(textOf('in.fp.thick'), { mm: num(thick, fracDigits(thick)) }));
  if (m.maxCfm > 0) parts.push(`${num(m.maxCfm, fracDigits(m.maxCfm))}${NNBSP}CFM`);
  if (m.maxStaticPressure > 0) parts.push(`${num(m.maxStaticPressure, 2)}${NNBSP}mmH₂O`);
  if (m.maxNoiseDba > 0) parts.push(`${num(m.maxNoiseDba, 1)}${NNBSP}dBA`);
  parts.push(`${num(m.minRpm, 0)}–${num(m.maxRpm, 0)}${NNBSP}RPM`);
  return parts.join(' · ');
}

/** Accents dropped, lower case, trimmed. */
export const foldQuery = (s: string): string => foldText(s.trim());

/** The size chips of the GPU category: the distinct sizes of the GPU models, ascending. */
export const gpuSizesOf = (models: readonly FanSpec[]): number[] => [...new Set(specsOfCategory(models, 'gpu').map((m) => m.size))].sort((a, b) => a - b);

/** The models of a category that pass the filters, grouped by brand (generic last), then size and name. */
export function pickerGroups(models: readonly FanSpec[], o: { category: string; size: number | null; mono: boolean; query: string; exclude?: string }): { brand: string; models: FanSpec[] }[] {
  const q = foldQuery(o.query);
  const pass = specsOfCategory(models, o.category as FanCategory).filter((m) => m.id !== o.exclude
    && (o.size === null || m.size === o.size) && (!o.mono || rotorsOf(m) > 1)
    && (q === '' || foldText(`${m.name} ${m.id}`).includes(q)));
  const byBrand = new Map<string, FanSpec[]>();
  for (const m of pass) {
    const b = fanBrand(m.name);
    byBrand.set(b, [...(byBrand.get(b) ?? []), m]);
  }
  const brands = [...byBrand.keys()].sort((a, b) => (a === '' ? 1 : b === '' ? -1 : a.localeCompare(b)));
  return brands.map((brand) => ({
    brand, models: byBrand.get(brand)!.sort((a, b) => a.size - b.size || (a.name || a.id).localeCompare(b.name || b.id)),
  }));
}

function safeFit(o: FanPickerOptions, m: FanSpec): string {
  if (!o.fit) return '';
  try {
    return o.fit(m) ?? '';
  } catch (err) {
    console.warn('[fanPicker] fit failed:', err);
    return '';
  }
}

function rowTitle(o: FanPickerOptions, m: FanSpec, fit: string): string {
  const parts: string[] = [];
  if (fit) parts.push(fit);
  const r = rotorsOf(m);
  if (o.resizesZone && o.category === 'case') {
    if (m.size !== o.size) parts.push(fillTemplate(textOf('in.fp.sizeTitle'), { n: m.size }));
    if (r > 1 && typeof o.count === 'number' && o.count > 0) {
      const snapped = o.snapTo ? o.snapTo(m) : snapToFrames(o.count, r);
      if (snapped !== o.count) parts.push(fillTemplate(textOf('in.fp.snapTitle'), { u: snapped / r, r }));
    }
  }
  if (r > 1) parts.push(textOf('in.fp.perRotor'));
  if (m.reverse === true && categoryOf(m) === 'case') parts.push(textOf('in.fp.reverseTitle'));
  if (m.uncertain) parts.push(textOf('in.estTitle'));
  return parts.join(' · ');
}

export function showFanPicker(anchor: Element, o: FanPickerOptions, models: readonly FanSpec[]): HTMLElement {
  open?.close(false);
  closeMenu(false);
  const caseCat = o.category === 'case';
  const sizes = caseCat ? CASE_SIZES : gpuSizesOf(models);
  let size: number | null = caseCat && CASE_SIZES.includes(o.size) ? o.size : null;
  let mono = false;
  let shown: { model: FanSpec; el: HTMLElement; off: boolean }[] = [];
  let active = -1;
  const current = models.find((m) => m.id === o.current) ?? null;

  const search = createEl('input', {
    type: 'text', class: 'fp-q', placeholder: textOf('in.fp.search'), 'aria-label': textOf('in.fp.search'), role: 'combobox',
    'aria-controls': 'fan-pick-list', 'aria-expanded': 'true', 'aria-autocomplete': 'list', spellcheck: 'false',
  });
  const chips = createEl('div', { class: 'fp-chips', role: 'group', 'aria-label': textOf('in.fp.size') });
  const list = createEl('div', { class: 'fp-list', id: 'fan-pick-list', role: 'listbox', 'aria-label': textOf('in.fp.title') });
  const none = createEl('div', { class: 'fp-none hint' }, textOf('in.fp.none'));
  const lib = o.onLibrary
    ? createEl('button', { type: 'button', class: 'link-btn fp-lib', tabindex: '-1' }, iconSvg('library', 's12'), textOf('in.fp.library'))
    : null;
  const pop = createEl('div', { class: 'pop glass fan-pick', role: 'dialog', 'aria-label': textOf('in.fp.title') },
    createEl('div', { class: 'fp-search' }, iconSvg('search', 's12'), search), chips, list, none,
    createEl('div', { class: 'fp-foot' }, createEl('span', { class: 'kbd' }, '↑↓'), ' ', createEl('span', { class: 'kbd' }, textOf('in.fp.enter')), createEl('span', { class: 'grow' }), lib));

  const chip = (label: string, on: boolean, run: () => void, title?: string) => {
    const b = createEl('button', { type: 'button', class: `chip fp-chip${on ? ' on' : ''}`, tabindex: '-1', 'aria-pressed': String(on), title }, label);
    b.addEventListener('click', () => { run(); paintChips(); relist(); });
    return b;
  };
  const paintChips = () => {
    chips.replaceChildren(chip(textOf('in.fp.all'), size === null, () => { size = null; }),
      ...sizes.map((s) => chip(String(s), size === s, () => { size = s; })),
      ...(caseCat && specsOfCategory(models, 'case').some((m) => rotorsOf(m) > 1)
        ? [chip(textOf('in.fp.mono'), mono, () => { mono = !mono; }, textOf('in.fp.monoTitle'))] : []));
  };

  const setActive = (i: number) => {
    active = i;
    shown.forEach((r, k) => {
      r.el.classList.toggle('act', k === i);
      setAttr(r.el, 'aria-selected', String(k === i));
    });
    const row = shown[i];
    setAttr(search, 'aria-activedescendant', row ? row.el.id : null);
    row?.el.scrollIntoView?.({ block: 'nearest' });
  };

  const pick = (i: number) => {
    const row = shown[i];
    if (!row || row.off) return;
    close(true);
    o.onPick(row.model.id);
  };

  const rowOf = (m: FanSpec, isCurrent: boolean, n: number) => {
    const fit = safeFit(o, m);
    const off = !isCurrent && fit !== '';
    const el = createEl('div', {
      class: `fp-item${off ? ' off' : ''}${isCurrent ? ' cur' : ''}`, role: 'option', id: `fp-opt-${n}`, 'data-spec': m.id,
      'aria-disabled': off ? 'true' : undefined, title: rowTitle(o, m, fit) || undefined,
    }, createEl('span', { class: 'fp-check' }, isCurrent ? iconSvg('check', 's12') : null),
    createEl('span', { class: 'fp-main' }, createEl('span', { class: 'fp-name' }, m.name || m.id), createEl('span', { class: 'fp-line' }, fanSpecLine(m)),
      fit ? createEl('span', { class: 'fp-fit' }, fit) : null),
    m.reverse === true && categoryOf(m) === 'case' ? createEl('span', { class: 'tag' }, textOf('in.fp.reverse')) : null,
    m.uncertain ? createEl('span', { class: 'tag' }, textOf('in.est')) : null);
    const idx = shown.length;
    el.addEventListener('pointermove', () => { if (active !== idx) setActive(idx); });
    el.addEventListener('click', () => pick(idx));
    shown.push({ model: m, el, off });
    return el;
  };

  const relist = () => {
    shown = [];
    const nodes: Element[] = [];
    let n = 0;
    if (current) {
      nodes.push(createEl('div', { class: 'fp-h micro xs' }, textOf('in.fp.current')));
      nodes.push(rowOf(current, true, n++));
    }
    const groups = pickerGroups(models, { category: o.category, size, mono, query: search.value, exclude: current?.id });
    for (const g of groups) {
      nodes.push(createEl('div', { class: 'fp-h micro xs' }, g.brand || textOf('in.fp.generic')));
      for (const m of g.models) nodes.push(rowOf(m, false, n++));
    }
    list.replaceChildren(...nodes);
    const others = shown.length - (current ? 1 : 0);
    setHidden(none, others > 0);
    if (shown.length === 0) setActive(-1);
    else setActive(search.value.trim() !== '' && shown.length > 1 && current ? 1 : 0);
  };

  search.addEventListener('input', relist);
  search.addEventListener('keydown', (ev) => {
    ev.stopPropagation();
    const n = shown.length;
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      if (n === 0) return;
      setActive(ev.key === 'ArrowDown' ? (active + 1) % n : (active - 1 + n) % n);
    } else if (ev.key === 'Home' && ev.ctrlKey) {
      ev.preventDefault();
      if (n > 0) setActive(0);
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      pick(active >= 0 ? active : 0);
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      close(true);
    } else if (ev.key === 'Tab') {
      ev.preventDefault();
      close(false);
    }
  });
  pop.addEventListener('keydown', (ev) => ev.stopPropagation());
  pop.addEventListener('pointerdown', (ev) => {
    if (ev.target !== search) {
      ev.preventDefault();
      search.focus();
    }
  });
  lib?.addEventListener('click', () => {
    close(false);
    o.onLibrary?.();
  });

  const outside = (ev: PointerEvent) => {
    const t = ev.target as Node;
    if (!pop.contains(t) && !anchor.contains(t)) close(false);
  };
  const onResize = () => close(false);
  let armed: ReturnType<typeof setTimeout> | null = setTimeout(() => {
    armed = null;
    document.addEventListener('pointerdown', outside, true);
  }, 0);
  window.addEventListener('resize', onResize);

  function close(focusBack: boolean): void {
    if (open?.el !== pop) return;
    open = null;
    if (armed) clearTimeout(armed);
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('resize', onResize);
    pop.remove();
    setAttr(anchor, 'aria-expanded', 'false');
    if (focusBack && anchor.isConnected) (anchor as HTMLElement).focus?.();
  }

  paintChips();
  relist();
  document.body.appendChild(pop);
  placePopup(pop, anchor, true);
  setAttr(anchor, 'aria-expanded', 'true');
  open = { el: pop, close };
  search.focus();
  return pop;
}
