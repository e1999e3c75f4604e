// @vitest-environment happy-dom
// Figures and names of the smart pages: a figure and its unit in both languages, the French texts'
// own units, the trial time a report observed, the steppers' names for a screen reader, the
// numbers of the engine's groups a rig does not hold, and the page left alone by a refresh that
// finds nothing changed.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { applyLanguage, quantityText } from '../src/kit/i18n';
import { Disposables } from '../src/core/lifecycle';
import { normalizeSmartRuntime } from '../src/smart/model/smart_runtime_records';
import { duration, signed, stepper, trialCover } from '../src/smart/smart_kit';
import { setup } from './app_fixture';
import { createEl } from '../src/kit/dom';
import { Inspector } from '../src/frame/inspector';
import { smartWorkspacePage } from '../src/smart/smart_pages';

const N = '\u202F';

afterEach(() => applyLanguage('en'));

describe('a figure and its unit', () => {
  it.each([
    ['en', 22.7, 'K', 1, false, `22.7${N}K`],
    ['fr', 22.7, 'K', 1, false, `22,7${N}K`],
    ['fr', 142, 'W', 0, false, `142${N}W`],
    ['en', 40, '%', 0, false, '40%'],
    ['fr', 40, '%', 0, false, `40${N}%`],
    ['fr', 45.4, 'K', 1, true, `+45,4${N}K`],
    ['fr', -1.25, 'K', 1, true, `\u22121,3${N}K`],
    ['en', 0.04, 'K', 1, true, `±0.0${N}K`],
    ['fr', 1234.5, 'dBA', 1, false, `1${N}234,5${N}dBA`],
    ['en', null, 'W', 0, false, '—'],
    ['fr', Number.NaN, 'K', 1, true, '—'],
  ] as const)('%s: %s %s (%s decimals, signed %s) reads %s', (lang, v, unit, digits, sign, want) => {
    applyLanguage(lang);
    expect(quantityText(v, unit, digits, sign)).toBe(want);
  });

  it('the smart pages\' signed figures and durations go through it', () => {
    applyLanguage('fr');
    expect(signed(-1.2, 1, 'K')).toBe(`\u22121,2${N}K`);
    expect(signed(3, 0, '%')).toBe(`+3${N}%`);
    expect([45, 600, 9000, 90_000].map(duration)).toEqual([`45${N}s`, `10${N}min`, `2,5${N}h`, `25${N}h`]);
  });

  // A unit in a French text stays with its figure or placeholder: "5 °C", "{db} dB", "{h} h".
  it.each(['sm', 'sa', 'lh'])('the French %s texts keep every unit to its figure', (family) => {
    const table = JSON.parse(readFileSync(join(__dirname, '..', 'i18n', 'fr', `${family}.json`), 'utf8')) as Record<string, string>;
    const loose = Object.entries(table).filter(([, text]) => /(\}|\d)[ \u00A0](K|W|°C|dB\/s|dBA|dB|%|ms|s|min|h|A|RPM)(?![\p{L}\d/])/u.test(text));
    expect(loose).toEqual([]);
  });
});

describe('the trial time a report observed', () => {
  it.each([
    ['en', { minutes: 6, trialMin: 0, spanMin: 1440 }, { h: `0${N}s`, span: `24${N}h` }],
    ['fr', { minutes: 150, trialMin: 150, spanMin: 1440 }, { h: `2,5${N}h`, span: `24${N}h` }],
    ['fr', { minutes: 30, trialMin: 30, spanMin: 60 }, { h: `30${N}min`, span: `60${N}min` }],
    ['en', {}, { h: `0${N}s`, span: `0${N}s` }],
  ] as const)('%s: %j reads %j on the card, the page and the outliner row alike', (lang, report, want) => {
    applyLanguage(lang);
    expect(trialCover(report)).toEqual(want);
  });
});

describe('smart steppers for a screen reader', () => {
  it.each([
    ['a weight has no unit', 'CPU', '', 'CPU'],
    ['a ceiling names its unit', 'Ceiling', '°C', 'Ceiling (°C)'],
  ])('%s', (_what, label, unit, want) => {
    const d = new Disposables();
    const el = stepper({ label, unit, min: 0, max: 5, get: () => 1, set: () => {} }, d);
    expect(el.input.getAttribute('aria-label')).toBe(want);
    expect([...el.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual([`${label} −`, `${label} +`]);
    d.dispose();
  });
});

describe('the engine\'s groups a rig does not hold', () => {
  it.each([
    ['en', ['Radiator', 'Fan group 1', 'Graphics card fans', 'Fan group 2']],
    ['fr', ['Radiateur', 'Groupe de ventilateurs 1', 'Ventilateurs de la carte graphique', 'Groupe de ventilateurs 2']],
  ] as const)('are numbered among those named by a number, in their order (%s)', (lang, want) => {
    applyLanguage(lang);
    const { app } = setup({ config: { channels: [], smart: { version: 1, mode: 'trial' } } });
    const rt = normalizeSmartRuntime({
      state: 'trial', groups: [{ id: 'r', kind: 'radiator' }, { id: 'a', kind: 'air' }, { id: 'g', kind: 'gpu' }, { id: 'b', kind: 'air' }],
    });
    vi.spyOn(app.smart, 'runtime', 'get').mockReturnValue(rt);
    expect(['r', 'a', 'g', 'b'].map((id) => app.smart.groupName(id))).toEqual(want);
  });
});

describe('the smart page between changes', () => {
  // The page's live parts run on every side refresh, a few times a second: with nothing changed
  // they must leave the page as it stands, or the browser restyles and lays it out each time.
  it('a refresh that finds nothing changed writes nothing in the cards', () => {
    const { app } = setup({ config: { channels: [], smart: { version: 1, mode: 'trial' } } });
    const head = createEl('div');
    const body = createEl('div');
    document.body.replaceChildren(head, body);
    const insp = new Inspector(head, body);
    const d = new Disposables();
    insp.show(smartWorkspacePage(app, '', d), false, d);
    for (const card of body.querySelectorAll('.card.folded .card-head')) (card as HTMLElement).click();
    insp.refresh();
    const mo = new MutationObserver(() => {});
    mo.observe(body, { subtree: true, childList: true, attributes: true, characterData: true });
    insp.refresh();
    const where = (n: Node) => (n instanceof Element ? n : n.parentElement)?.closest('[data-card]')?.getAttribute('data-card') ?? '?';
    expect(mo.takeRecords().map((r) => `${r.type} ${r.attributeName ?? ''} in ${where(r.target)}`)).toEqual([]);
    expect(body.querySelectorAll('.sm-eff-row, .sm-limits p').length).toBeGreaterThan(0);
    mo.disconnect();
    d.dispose();
  });
});
