import { describe, expect, it } from 'vitest';
import { TEXT_TABLES } from '../src/kit/text_tables';
import { normalizeRig, zoneById } from '../src/rig/model/rig_records';
import {
  caseTitle, deviceColour, findingText, fitReasonText, fixLabel, formatDuty, packTitle, signedCfm, specRatingsLine, zoneFansText, zoneLabel,
  type RigText,
} from '../src/rig/model/rig_text_model';

const N = '\u202F';
const tx = (lang: 'en' | 'fr'): RigText => ({ lang, t: (k) => TEXT_TABLES[lang][k] ?? TEXT_TABLES.en[k] ?? k });
const en = tx('en');
const fr = tx('fr');

describe('rig texts', () => {
  it.each([['front', 1], ['top', 5], ['rear', 6], ['', 6]])('device colour of %j is %i', (key, n) => expect(deviceColour(key)).toBe(n));

  it('device colours are 1 to 8 and stable', () => {
    const seen = new Set(Array.from({ length: 200 }, (_, i) => deviceColour(`h${i}`)));
    expect([...seen].every((n) => n >= 1 && n <= 8)).toBe(true);
    expect(deviceColour('h1')).toBe(deviceColour('h1'));
  });

  it('formats duties and signed flows in both languages', () => {
    expect(formatDuty(en, 45)).toBe('45%');
    expect(formatDuty(fr, 45)).toBe(`45${N}%`);
    expect(formatDuty(en, null)).toBe('—');
    expect(signedCfm(en, -12.4)).toBe(`\u221212${N}CFM`);
    expect(signedCfm(en, 0.4)).toBe(`0${N}CFM`);
    expect(signedCfm(en, 7.6)).toBe(`+8${N}CFM`);
  });

  it('summarises a model and a pack', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3, defaultSpecId: 'generic-120' }, { id: 'top', fanCount: 3, defaultSpecId: 'nzxt-f360-rgb' }, { id: 'rear', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }] });
    expect(specRatingsLine(en, rig.fanSpecs.find((s) => s.id === 'generic-120')!)).toBe(`50${N}CFM · 1.50${N}mmH₂O · 28.0${N}dBA · 400–1,500${N}RPM`);
    expect(packTitle(en, rig, zoneById(rig, 'front')!)).toBe('3× Generic 120mm');
    expect(packTitle(en, rig, zoneById(rig, 'top')!)).toBe('1 × NZXT F360 RGB (3 × 120 mm)');
    expect(zoneFansText(en, rig, zoneById(rig, 'rear')!)).toBe(`2×${N}360${N}mm`);
  });

  it('names zones and cases', () => {
    expect(zoneLabel(fr, 'psu-shroud')).toBe('Cache alim.');
    expect(zoneLabel(en, 'nowhere')).toBe('nowhere');
    const classic = normalizeRig({ case: { modelId: 'classic' } });
    expect(caseTitle(en, classic, 'Mid tower', 'Custom')).toBe('Classic mid tower');
    expect(caseTitle(fr, classic, 'Mid tower', 'Custom')).toBe('Moyen tour classique');
    expect(caseTitle(en, normalizeRig({ case: { widthMm: 230, depthMm: 453, heightMm: 466 } }), 'Mid tower', 'Custom')).toBe(`Custom · 23.0 × 45.3 × 46.6${N}cm`);
  });

  it('words fit problems', () => {
    expect(fitReasonText(en, { code: 'pull-count', params: { n: 4, r: 3 } })).toBe('The pull side has 4 fans: this frame holds 3.');
    expect(fitReasonText(en, { code: 'wall', params: { len: 420, room: 300, zone: 'front' } })).toBe('Too long for this wall (420 mm, 300 mm free).');
    expect(fitReasonText(en, null)).toBe('');
  });

  it('words findings and their fixes', () => {
    const rig = normalizeRig({});
    const current = { kind: 'header-current' as const, params: { header: 'H', amps: '1.50', max: '1.0', units: 3, unknown: 0 } };
    expect(findingText(en, current, () => 'CPU fan')).toBe('The CPU fan header feeds about 1.50 A (3 fan frames), above its 1.0 A rating. Use a powered hub or spread the fans over more headers.');
    expect(findingText(fr, current)).toContain('environ 1,50 A (3 cadres de ventilateurs), au-delà de sa limite de 1,0 A');
    const brake = { kind: 'push-pull-brake' as const, params: { zone: 'top', weak: 'pull', strong: 'push', pct: 7, ring: 'pull' } };
    expect(findingText(en, brake)).toBe('On the Top radiator the pull fans move less air than the push fans push: they brake them and cost about 7% of the airflow. Use matching fans, or run the weaker side faster. (pull ring)');
    expect(findingText(en, { kind: 'unbound-fan', params: { zone: 'front', slot: 1, count: 1 } })).toMatch(/^1 fan on Front has no PWM channel, so it can't/);
    expect(findingText(en, { kind: 'unbound-fan', params: { zone: 'front', slot: 1, count: 3 } })).toMatch(/^3 fans on Front have no PWM channel, so they can't/);
    expect(findingText(fr, { kind: 'unbound-fan', params: { zone: 'rear', slot: 1, count: 1 } })).toMatch(/^1 ventilateur sur .* n'a aucun connecteur PWM : il ne peut pas être contrôlé\./);
    expect(fixLabel(en, rig, { kind: 'fan-mismatch', params: { fixTo: 'lianli-p28-120' } })).toBe('Use Lian Li UNI P28 120');
    expect(fixLabel(fr, rig, { kind: 'mono-rad-length', params: { fixTo: '360' } })).toBe('Passer le radiateur à 360 mm');
    expect(fixLabel(en, rig, { kind: 'negative-pressure', params: { pct: 12 } })).toBe('Apply fix');
  });
});
