// Text lookup in English and French by dotted keys, the page's language and its listeners,
// placeholders and the formatters bound to the current language.

import { TEXT_TABLES } from './text_tables';
import { MINUS, NNBSP, NO_VALUE, numberText, unitSuffix, type Lang } from './format';
import { pageStorage, storageGet, storageSet, type KeyValueStore } from '../base/timers';

export type { Lang };

export const LANG_STORAGE_KEY = 'kestrova.lang.v1';

let current: Lang | null = null;
let storage: KeyValueStore | null | undefined;
const listeners = new Set<() => void>();

function store(): KeyValueStore | null {
  if (storage === undefined) storage = pageStorage();
  return storage;
}

/** Lets tests and the harness give the text runtime its storage. */
export function setLanguageStorage(s: KeyValueStore | null): void {
  storage = s;
}

export function storedLanguage(): Lang {
  const v = storageGet(store(), LANG_STORAGE_KEY);
  return v === 'en' || v === 'fr' ? v : 'en';
}

export function currentLanguage(): Lang {
  if (current === null) current = storedLanguage();
  return current;
}

/** Runs once when the script loads: the mirror decides the first paint. */
export function initLanguage(): Lang {
  current = storedLanguage();
  if (typeof document !== 'undefined') document.documentElement.lang = current;
  return current;
}

export function textOf(key: string): string {
  const lang = currentLanguage();
  return TEXT_TABLES[lang][key] ?? TEXT_TABLES.en[key] ?? key;
}

/** Short alias used by views. */
export const t = textOf;

export function applyLanguage(lang: Lang): void {
  if (lang === currentLanguage()) return;
  current = lang;
  storageSet(store(), LANG_STORAGE_KEY, lang);
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
  for (const l of [...listeners]) {
    try {
      l();
    } catch (err) {
      console.error('[i18n] language listener failed:', err);
    }
  }
}

export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => { listeners.delete(listener); };
}

const isPlural = (n: number, lang: Lang): boolean => (lang === 'fr' ? Math.abs(n) >= 2 : Math.abs(n) !== 1);

/** The count a placeholder's value gives: a number, or a text that is one number in either language's form. */
function countOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string') return null;
  const m = /^[\u2212-]?\d[\d\u202F\u00A0 ]*(?:[.,]\d+)?$/.exec(v.trim());
  return m ? Number(m[0].replace(/[\u202F\u00A0 ]/g, '').replace(',', '.').replace('\u2212', '-')) : null;
}

/**
 * Replaces `{word}` placeholders named in `values`; unknown placeholders stay as written. A number
 * with decimals is written in the language's form. Each plural mark, `(s)` or `(singular|plural)`,
 * follows the count of the nearest placeholder before it that holds one, by the language's rule
 * (French singular below 2); a mark with no count before it stays for `countText`.
 */
export function fillTemplate(text: string, values: Record<string, unknown>, lang: Lang = currentLanguage()): string {
  let count: number | null = null;
  return elideBefore(text, values, lang).replace(/\{([A-Za-z0-9_]+)\}|\(s\)|\(([^()|{}]*)\|([^()|{}]*)\)/g, (whole, name: string | undefined, one: string | undefined, many: string | undefined) => {
    if (name !== undefined) {
      if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
      const v = values[name];
      count = countOf(v) ?? count;
      return typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v) ? numberText(v, decimalsOf(v), lang) : String(v);
    }
    if (count === null) return whole;
    const plural = isPlural(count, lang);
    return one === undefined ? (plural ? 's' : '') : plural ? many ?? '' : one;
  });
}

/**
 * French drops the vowel of "de" before a word that starts with one: "la courbe de {0}" filled with
 * "AIO Pump" reads "la courbe d’AIO Pump". An initial h is left alone (it may be aspirated).
 */
function elideBefore(text: string, values: Record<string, unknown>, lang: Lang): string {
  if (lang !== 'fr') return text;
  return text.replace(/\b([Dd])e \{([A-Za-z0-9_]+)\}/g, (whole, d: string, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    return /^[aeiouàâäéèêëîïôöùûüœæ]/i.test(String(values[name])) ? `${d}’{${name}}` : whole;
  });
}

/** The decimals a number is written with (at most 3). */
const decimalsOf = (v: number): number => {
  for (let d = 1; d < 3; d++) if (Math.abs(Math.round(v * 10 ** d) - v * 10 ** d) < 1e-9) return d;
  return 3;
};

/** Puts `n` in place of the first `{n}` and resolves every plural mark, `(s)` or `(singular|plural)`, by the language's rule. */
export function countText(text: string, n: unknown, lang: Lang = currentLanguage()): string {
  const filled = text.replace('{n}', String(n));
  const plural = typeof n === 'number' && Number.isFinite(n) && isPlural(n, lang);
  return filled.replace(/\(s\)|\(([^()|{}]*)\|([^()|{}]*)\)/g, (_w, one: string | undefined, many: string | undefined) =>
    (one === undefined ? (plural ? 's' : '') : plural ? many ?? '' : one));
}

/** Re-texts the skeleton's marked elements; only texts that the lookup found and that differ are written. */
export function applyStaticLabels(root: ParentNode = document): void {
  const apply = (attr: string, write: (el: Element, text: string) => void, read: (el: Element) => string | null) => {
    root.querySelectorAll(`[${attr}]`).forEach((el) => {
      const key = el.getAttribute(attr) ?? '';
      const text = textOf(key);
      if (text === key || text === read(el)) return;
      write(el, text);
    });
  };
  apply('data-i18n', (el, x) => { el.textContent = x; }, (el) => el.textContent);
  apply('data-i18n-title', (el, x) => el.setAttribute('title', x), (el) => el.getAttribute('title'));
  apply('data-i18n-aria', (el, x) => el.setAttribute('aria-label', x), (el) => el.getAttribute('aria-label'));
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return (typeof document !== 'undefined' ? document.getElementById(id) : null) as T | null;
}

// Formatters bound to the current language ---------------------------------------------------------

const missing = (v: unknown): boolean => typeof v !== 'number' || !Number.isFinite(v);

/**
 * A figure and its unit as the page's language writes them: "—" without a figure; `%` glued to the
 * figure in English, every other unit (and `%` in French) after a narrow no-break space, so that
 * the two never part at a line's end. `sign` writes "+" or "−" in front, "±" when it rounds to 0.
 */
export function quantityText(value: number | null | undefined, unit: string, digits = 0, sign = false): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  const lang = currentLanguage();
  const suffix = unitSuffix('plain', { unit, lang });
  if (!sign) return `${numberText(value, digits, lang)}${suffix}`;
  const d = Math.max(0, Math.min(20, Math.floor(digits)));
  const r = Math.round(Math.abs(value) * 10 ** d) / 10 ** d;
  return `${r === 0 ? '±' : value > 0 ? '+' : MINUS}${numberText(r, d, lang)}${suffix}`;
}

export function formatTemp(value: number | null | undefined, digits = 0): string {
  return quantityText(value, '°C', digits);
}

export function formatPct(value: number | null | undefined, digits = 0): string {
  return quantityText(value, '%', digits);
}

export function formatSpeed(value: number | null | undefined): string {
  return quantityText(value, 'RPM');
}

export function formatSeconds(value: number, digits = 1): string {
  const d = Number.isInteger(value) ? 0 : digits;
  return quantityText(value, 's', d);
}

export function formatNum(value: number | null | undefined, digits = 0): string {
  return missing(value) ? NO_VALUE : numberText(value, digits, currentLanguage());
}

/** A key binding as the page's language names its keys: French keyboards print "Maj" for Shift. */
export function keyText(key: string): string {
  return currentLanguage() === 'fr' ? key.replace(/\bShift\b/g, 'Maj') : key;
}

/** "Label: value", with the narrow space French puts before the colon. */
export function labelText(label: string, value: string): string {
  return `${label}${currentLanguage() === 'fr' ? NNBSP : ''}: ${value}`;
}

// Identity colours -------------------------------------------------------------------------------

/** 1..8 from the FNV-1a hash of the text's UTF-16 code units. */
export function colorIndex(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (Math.abs(h | 0) % 8) + 1;
}

export const deviceColorVar = (text: string): string => `var(--dev-${colorIndex(text)})`;
export const deviceColorSlot = (i: number): number => ((((Math.trunc(i) % 8) + 8) % 8) + 1);
