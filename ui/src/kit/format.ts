// Number text in the interface's two languages: fixed decimals, digit groups, the narrow no-break
// space where French puts a space, and the true minus sign.

export type Lang = 'en' | 'fr';

export const NNBSP = '\u202F';
export const MINUS = '\u2212';
export const NO_VALUE = '—';

const formatters = new Map<string, Intl.NumberFormat>();

function formatterFor(lang: Lang, digits: number): Intl.NumberFormat {
  const key = `${lang}|${digits}`;
  let f = formatters.get(key);
  if (!f) {
    f = new Intl.NumberFormat(lang === 'fr' ? 'fr-FR' : 'en-US', {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
      useGrouping: true,
    });
    formatters.set(key, f);
  }
  return f;
}

/**
 * Makes the formats the interface uses most (no decimal and one) for a language ahead of need: the
 * first number format made in a page loads the locale's data (~15 ms), which start-up does while it
 * waits for the program's answers instead of while it draws the bars.
 */
export function prepareNumberFormats(lang: Lang): void {
  for (const digits of [0, 1]) formatterFor(lang, digits);
}

export function numberText(value: number | null | undefined, digits = 0, lang: Lang = 'fr'): string {
  if (value === null || value === undefined || typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  const d = Math.max(0, Math.min(20, Math.floor(digits)));
  let s = formatterFor(lang, d).format(value);
  s = s.replace(/[\u00A0\u202F ]/g, lang === 'fr' ? NNBSP : ',');
  if (s.startsWith('-')) s = MINUS + s.slice(1);
  return s;
}

export type ReadingKind = 't' | 'rpm' | 'pct' | 'plain' | string;

/** The unit after a number: `%` is glued to it in English; any other unit follows a narrow no-break space. */
export function unitSuffix(kind: ReadingKind, opts: { unit?: string; lang?: Lang } = {}): string {
  const unit = opts.unit ?? (kind === 't' ? '°C' : kind === 'rpm' ? 'RPM' : kind === 'pct' ? '%' : '');
  if (!unit) return '';
  if (unit === '%' && (opts.lang ?? 'fr') === 'en') return '%';
  return NNBSP + unit;
}
