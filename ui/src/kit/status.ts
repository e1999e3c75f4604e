// Status pieces: dots, chips, number readings, temperature classes and colours, sensor chips.

import { createEl, setClass } from './dom';
import { NO_VALUE, numberText, unitSuffix, type Lang } from './format';
import { cssVar, cssColorRgb, rgbHex } from './tokens';

export const statusLook = {
  ok: { dot: 'ok', chip: 'quiet' },
  degraded: { dot: 'warn', chip: 'warn' },
  reconnecting: { dot: 'sync', chip: 'busy' },
  lost: { dot: 'lost', chip: 'bad' },
  idle: { dot: 'idle', chip: 'quiet' },
  stale: { dot: 'idle', chip: 'quiet' },
  crit: { dot: 'crit', chip: 'crit' },
} as const;
export type HealthKey = keyof typeof statusLook;

/** The status dot of a health word. */
export const dotOf = (h: string): string => statusLook[h as HealthKey]?.dot ?? 'idle';

export interface TempThresholds { cool: number; warm: number; hot: number; crit: number }
export const tempThresholds: Readonly<TempThresholds> = Object.freeze({ cool: 45, warm: 60, hot: 75, crit: 85 });

export function statusDot(state: string, cut = false): HTMLElement {
  return createEl('i', { class: `dot ${state}${cut ? ' cut' : ''}`, 'aria-hidden': 'true' });
}

export function labelChip(text: string, tone = 'quiet', dotState?: string): HTMLElement {
  return createEl('span', { class: `chip ${tone}` }, dotState ? statusDot(dotState) : null, text);
}

export function statusChip(health: HealthKey, text: string): HTMLElement {
  const look = statusLook[health] ?? statusLook.idle;
  return labelChip(text, look.chip, look.dot);
}

/**
 * A pill-shaped filter toggle. A click flips the pressed state shown on the chip, so an owner that
 * repaints `aria-pressed` from its own state keeps the chip and the next click in step.
 */
export function toggleChip(label: string | Node, on: boolean, count: number | null | undefined, onToggle: (on: boolean) => void): HTMLButtonElement {
  const el = createEl('button', { type: 'button', class: 'tchip', 'aria-pressed': String(on) }, label,
    count !== null && count !== undefined ? createEl('span', { class: 'n' }, count) : null);
  el.addEventListener('click', () => {
    const next = el.getAttribute('aria-pressed') !== 'true';
    el.setAttribute('aria-pressed', String(next));
    onToggle(next);
  });
  return el;
}

type ReadingEl = HTMLElement & { _digits?: number; _lang?: Lang };

export interface ReadingOptions { digits?: number; lang?: Lang; unit?: string; uncertain?: boolean; big?: boolean; col?: boolean }

export function readingEl(value: number | null | undefined, kind: string, opts: ReadingOptions = {}): HTMLElement {
  const cls = ['rd', kind, opts.uncertain ? 'unc' : '', opts.big ? 'big' : '', opts.col ? 'col' : ''].filter(Boolean).join(' ');
  const lang = opts.lang ?? 'fr';
  const el = createEl('span', { class: cls }) as ReadingEl;
  const unit = unitSuffix(kind, { unit: opts.unit, lang });
  el.appendChild(createEl('span', { class: 'u' }, unit));
  el._digits = opts.digits ?? 0;
  el._lang = lang;
  setReading(el, value);
  return el;
}

export function setReading(el: Element, value: number | null | undefined, digits?: number, lang?: Lang): void {
  const r = el as ReadingEl;
  const text = numberText(value, digits ?? r._digits ?? 0, lang ?? r._lang ?? 'fr');
  let node = el.firstChild;
  if (!node || node.nodeType !== 3) {
    node = document.createTextNode('');
    el.insertBefore(node, el.firstChild);
  }
  if (node.nodeValue !== text) node.nodeValue = text;
  setClass(el, 'na', text === NO_VALUE);
}

export function tempClass(t: number, th: TempThresholds = tempThresholds): 'crit' | 'hot' | 'warm' | 'cool' | 'cold' {
  if (t >= th.crit) return 'crit';
  if (t >= th.hot) return 'hot';
  if (t >= th.warm) return 'warm';
  if (t >= th.cool) return 'cool';
  return 'cold';
}

/** Interpolates between the temperature stops; the colours are read from the tokens. */
export function tempColorFrom(t: number, stops: readonly { at: number; rgb: readonly [number, number, number] }[]): string {
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return '#000000';
  if (t >= last.at) return rgbHex(last.rgb);
  if (t <= first.at) return rgbHex(first.rgb);
  for (let i = 0; i < stops.length - 1; i++) {
    const a = stops[i];
    const b = stops[i + 1];
    if (!a || !b || !(t >= a.at && t < b.at)) continue;
    const f = (t - a.at) / (b.at - a.at);
    return rgbHex(a.rgb.map((c, k) => Math.round(c + ((b.rgb[k] ?? 0) - c) * f)));
  }
  return rgbHex(last.rgb);
}

export function tempColor(t: number, th: TempThresholds = tempThresholds): string {
  const rgb = (name: string) => cssColorRgb(cssVar(name) || 'black');
  return tempColorFrom(t, [
    { at: th.cool - 10, rgb: rgb('--temp-cold') },
    { at: th.cool, rgb: rgb('--temp-cool') },
    { at: th.warm, rgb: rgb('--temp-warm') },
    { at: th.hot, rgb: rgb('--temp-hot') },
    { at: th.crit, rgb: rgb('--temp-crit') },
  ]);
}

export interface SensorChipOptions { onClick?: (ev: MouseEvent) => void; lang?: Lang; stale?: boolean; staleTitle?: string; th?: TempThresholds }

export function sensorChip(name: string, value: number | null | undefined, opts: SensorChipOptions = {}): HTMLElement {
  const has = typeof value === 'number' && Number.isFinite(value);
  const th = opts.th ?? tempThresholds;
  const cls = has ? tempClass(value, th) : null;
  const dot = opts.stale || !has ? 'idle' : `t-${cls}`;
  const shortName = name.length > 16 ? `${name.slice(0, 16)}…` : name;
  const classes = ['schip', opts.stale ? 'stale' : '', !opts.stale && cls === 'crit' ? 'crit' : ''].filter(Boolean).join(' ');
  const title = opts.stale && opts.staleTitle ? `${name} · ${opts.staleTitle}` : name;
  const children = [statusDot(dot), createEl('span', { class: 'nm' }, shortName), readingEl(value, 't', { lang: opts.lang })];
  return opts.onClick
    ? createEl('button', { type: 'button', class: classes, title, onClick: opts.onClick }, ...children)
    : createEl('span', { class: classes, title }, ...children);
}
