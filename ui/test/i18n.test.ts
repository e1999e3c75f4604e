import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryStore } from '../src/base/timers';
import { keyLabel, withKey } from '../src/core/commands';
import { MINUS, NNBSP, numberText, unitSuffix } from '../src/kit/format';
import {
  applyLanguage, colorIndex, countText, currentLanguage, deviceColorSlot, fillTemplate, formatPct, formatSeconds, formatTemp,
  onLanguageChange, setLanguageStorage, storedLanguage, textOf,
} from '../src/kit/i18n';

const i18nDir = join(__dirname, '..', 'i18n');
const read = (lang: string, file: string) => JSON.parse(readFileSync(join(i18nDir, lang, file), 'utf8')) as Record<string, string>;
const placeholders = (s: string) => [...s.matchAll(/\{[A-Za-z0-9_]+\}|\(s\)/g)].map((m) => m[0]).filter((p) => p !== '(s)').sort();

describe('text tables', () => {
  const en = readdirSync(join(i18nDir, 'en')).sort();
  const fr = readdirSync(join(i18nDir, 'fr')).sort();

  it('have the same family files in both languages', () => {
    expect(fr).toEqual(en);
  });

  it.each(en)('%s: same keys in the same order, same placeholders, plain non-empty texts', (file) => {
    const e = read('en', file);
    const f = read('fr', file);
    expect(Object.keys(f)).toEqual(Object.keys(e));
    for (const key of Object.keys(e)) {
      expect(placeholders(f[key] ?? ''), key).toEqual(placeholders(e[key] ?? ''));
      for (const text of [e[key], f[key]]) {
        expect(typeof text === 'string' && text.length > 0, key).toBe(true);
        expect(text, key).not.toMatch(/[<>]\w|\n/);
      }
    }
  });

  it.each(fr)('%s: French keeps a narrow no-break space before "%"', (file) => {
    for (const [key, text] of Object.entries(read('fr', file))) expect(text, key).not.toMatch(/[^\u202F]%/);
  });

  it('define no key twice across families', () => {
    const seen = new Map<string, string>();
    for (const file of en) {
      for (const key of Object.keys(read('en', file))) {
        expect(seen.get(key), `${key} in ${file}`).toBeUndefined();
        seen.set(key, file);
      }
    }
  });
});

describe('lookup and language', () => {
  let store: MemoryStore;
  beforeEach(() => {
    store = new MemoryStore();
    setLanguageStorage(store);
    applyLanguage('en');
  });
  afterEach(() => applyLanguage('en'));

  it('falls back to English, then to the key', () => {
    applyLanguage('fr');
    expect(textOf('hl.degraded')).toBe('Dégradé');
    expect(textOf('no.such.key')).toBe('no.such.key');
  });

  it('stores the language, calls listeners once, and ignores the same language', () => {
    let calls = 0;
    const off = onLanguageChange(() => { calls++; });
    applyLanguage('fr');
    applyLanguage('fr');
    expect(calls).toBe(1);
    expect(store.getItem('kestrova.lang.v1')).toBe('fr');
    expect(currentLanguage()).toBe('fr');
    off();
    applyLanguage('en');
    expect(calls).toBe(1);
  });

  it('reads only en or fr from the mirror', () => {
    store.setItem('kestrova.lang.v1', 'de');
    expect(storedLanguage()).toBe('en');
    store.setItem('kestrova.lang.v1', 'fr');
    expect(storedLanguage()).toBe('fr');
  });
});

describe('templates and plurals', () => {
  it('fills named placeholders and leaves unknown ones', () => {
    expect(fillTemplate('{a} and {b}', { a: 3 })).toBe('3 and {b}');
  });

  it.each([
    ['{n} fan(s) calibrated', 1, 'en', '1 fan calibrated'],
    ['{n} fan(s) calibrated', 0, 'en', '0 fans calibrated'],
    ['{n} fan(s) calibrated', -1, 'en', '-1 fan calibrated'],
    ['{n} ventilateur(s) calibré(s)', 0, 'fr', '0 ventilateur calibré'],
    ['{n} ventilateur(s) calibré(s)', 2, 'fr', '2 ventilateurs calibrés'],
    ['{n} ventilateur(s)', 1.5, 'fr', '1.5 ventilateur'],
    ['{n} item(s)', 'many', 'en', 'many item'],
    ['{n} fan(s) (has|have) no header', 1, 'en', '1 fan has no header'],
    ['{n} ventilateur(s) (n\'a|n\'ont) rien', 3, 'fr', '3 ventilateurs n\'ont rien'],
  ] as const)('countText(%s, %s, %s)', (text, n, lang, out) => {
    expect(countText(text, n, lang)).toBe(out);
  });

  it.each([
    ['Ready, with {n} remark(s).', { n: 1 }, 'en', 'Ready, with 1 remark.'],
    ['Ready, with {n} remark(s).', { n: 4 }, 'en', 'Ready, with 4 remarks.'],
    ['Prêt, avec {n} remarque(s).', { n: 1 }, 'fr', 'Prêt, avec 1 remarque.'],
    ['Prêt, avec {n} remarque(s).', { n: '0' }, 'fr', 'Prêt, avec 0 remarque.'],
    // Each mark follows the count nearest before it; a formatted count counts too.
    ['{n} fan(s) calibrated, {m} failed', { n: 2, m: 1 }, 'en', '2 fans calibrated, 1 failed'],
    ['{u} cadre(s) de {r} ventilateurs', { u: '1', r: 3 }, 'fr', '1 cadre de 3 ventilateurs'],
    ['{count} fan(s) on {zone} (has|have) none', { count: 1, zone: 'Rear' }, 'en', '1 fan on Rear has none'],
    ['{count} fan(s) on {zone} (has|have) none', { count: '1\u202F200', zone: 'Rear' }, 'en', '1\u202F200 fans on Rear have none'],
    // Without a count before it a mark stays for countText; decimals take the language's form.
    ['fan(s) of {name}', { name: 'x' }, 'en', 'fan(s) of x'],
    ['un degré vaut {db} dB', { db: 1.5 }, 'fr', 'un degré vaut 1,5 dB'],
    ['one degree is worth {db} dB', { db: 1.25 }, 'en', 'one degree is worth 1.25 dB'],
    ['year {y}', { y: 2026 }, 'fr', 'year 2026'],
    // French drops the vowel of "de" before a vowel, and only there.
    ['Modifier la courbe de pompe de {0} →', { 0: 'AIO Pump' }, 'fr', 'Modifier la courbe de pompe d’AIO Pump →'],
    ['Modifier la courbe de {0} →', { 0: 'GPU Fan 1' }, 'fr', 'Modifier la courbe de GPU Fan 1 →'],
    ['Le balayage de {n} s\'arrête.', { n: 'écran' }, 'fr', 'Le balayage d’écran s\'arrête.'],
    ['De {n} à {m}', { n: 'Eau', m: 'air' }, 'fr', 'D’Eau à air'],
    ['Capteur de {k}', { k: 'Hotspot' }, 'fr', 'Capteur de Hotspot'],
    ['Plafond de {v}', { v: 85 }, 'fr', 'Plafond de 85'],
    ['Edit the curve de {0}', { 0: 'AIO Pump' }, 'en', 'Edit the curve de AIO Pump'],
    ['Limite de {k}', {}, 'fr', 'Limite de {k}'],
  ] as const)('fillTemplate(%s, %j, %s)', (text, values, lang, out) => {
    expect(fillTemplate(text, values, lang)).toBe(out);
  });
});

describe('key names', () => {
  afterEach(() => applyLanguage('en'));

  it.each([
    ['en', 'Shift+F', 'Shift F', 'Fit (Shift+F)'],
    ['fr', 'Shift+F', 'Maj F', 'Fit (Maj+F)'],
    ['fr', 'Ctrl+Shift+Z', 'Ctrl Maj Z', 'Fit (Ctrl+Maj+Z)'],
    ['fr', 'Alt+1', 'Alt 1', 'Fit (Alt+1)'],
  ] as const)('in %s, %s reads %s and its tooltip %s', (lang, key, label, tip) => {
    applyLanguage(lang);
    expect(keyLabel(key)).toBe(label);
    expect(withKey('Fit', key)).toBe(tip);
  });
});

describe('number text', () => {
  it.each([
    [1234.5, 1, 'fr', `1${NNBSP}234,5`],
    [1234.5, 1, 'en', '1,234.5'],
    [-3, 0, 'fr', `${MINUS}3`],
    [-0.5, 1, 'en', `${MINUS}0.5`],
    [1234567, 0, 'fr', `1${NNBSP}234${NNBSP}567`],
    [2, 2, 'en', '2.00'],
    [null, 0, 'en', '—'],
    [Number.NaN, 0, 'fr', '—'],
    [Number.POSITIVE_INFINITY, 0, 'fr', '—'],
  ] as const)('numberText(%s, %s, %s)', (v, d, lang, out) => {
    expect(numberText(v, d, lang)).toBe(out);
  });

  it('glues % to the number in English only', () => {
    expect(unitSuffix('pct', { lang: 'en' })).toBe('%');
    expect(unitSuffix('pct', { lang: 'fr' })).toBe(`${NNBSP}%`);
    expect(unitSuffix('t', { lang: 'en' })).toBe(`${NNBSP}°C`);
    expect(unitSuffix('plain', { lang: 'en' })).toBe('');
  });

  it('formats by the current language', () => {
    applyLanguage('fr');
    expect(formatPct(42)).toBe(`42${NNBSP}%`);
    expect(formatSeconds(2)).toBe(`2${NNBSP}s`);
    expect(formatSeconds(2.5)).toBe(`2,5${NNBSP}s`);
    applyLanguage('en');
    expect(formatPct(42)).toBe('42%');
    expect(formatTemp(null)).toBe('—');
  });
});

describe('identity colours', () => {
  it.each([['', 4], ['a', 5], ['abc', 4]] as const)('colorIndex(%j) = %i', (text, idx) => {
    expect(colorIndex(text)).toBe(idx);
  });

  it('wraps negative slots', () => {
    expect(deviceColorSlot(-1)).toBe(8);
    expect(deviceColorSlot(0)).toBe(1);
    expect(deviceColorSlot(9)).toBe(2);
  });
});
