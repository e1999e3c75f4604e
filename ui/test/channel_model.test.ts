import { describe, expect, it } from 'vitest';
import { defaultChannel } from '../src/core/defaults';
import type { JsonObject } from '../src/base/json';
import { BUILTIN_CURVE_PRESETS, isBuiltinPresetName } from '../src/core/presets';
import {
  applyCurvePreset, ChannelVersions, channelText, convertToPump, copyCurveInto, createChannel, fixedDutyOf, looksLikePump,
  MAX_HYST_C, overrideDiff, overrideSlicesOf, PUMP_FLOOR_PCT, PUMP_SAFETY_PCT, resetChannel, responsePresetOf, sanitizeChannel,
  sanitizeCurvePoints,
} from '../src/control/model/channel_model';
import { evaluateMix, type SensorReading } from '../src/sensors/model/mix_model';
import {
  curveAxisRange, curveMode, evaluateCurve, insertMidpoint, switchCurveMode, targetCurve, temperatureForDuty, type RememberedPoints,
} from '../src/control/model/curve_model';
import { channelUnderOverride, overrideAfterEdit } from '../src/control/model/profile_model';
import { operatingDot } from '../src/control/curve_editor';

const pts = (...p: [number, number][]) => p.map(([tempC, pwmPct]) => ({ tempC, pwmPct }));
const pairs = (list: unknown) => (list as { tempC: number; pwmPct: number }[]).map((p) => [p.tempC, p.pwmPct]);
const fan = (patch: (c: JsonObject) => void = () => {}): JsonObject => {
  const c = defaultChannel('h1', 'Fan 1');
  patch(c);
  return c;
};
const pump = (patch: (c: JsonObject) => void = () => {}): JsonObject => fan((c) => { c.kind = 'pump'; patch(c); });
const out = (c: JsonObject) => c.output as JsonObject;
const curveOf = (c: JsonObject) => c.curve as JsonObject;

describe('point sanitising', () => {
  it.each([
    ['empty list gets the two default points', [], [[30, 40], [80, 100]]],
    ['single point at 115 gains a partner below', pts([115, 50]), [[105, 50], [115, 50]]],
    ['single point at 40 gains a partner above', pts([40, 50]), [[40, 50], [50, 50]]],
    ['49.96 and 50.04 merge, later duty wins', pts([49.96, 10], [50.04, 70], [80, 90]), [[50, 70], [80, 90]]],
    ['out of range and non-finite values are clamped', [{ tempC: -5, pwmPct: 130 }, { tempC: Number.NaN, pwmPct: Number.NaN }, { tempC: 200, pwmPct: -3 }], [[0, 0], [120, 0]]],
    ['unsorted input comes out sorted', pts([70, 80], [30, 20]), [[30, 20], [70, 80]]],
  ])('%s', (_, input, expected) => {
    expect(pairs(sanitizeCurvePoints(input))).toEqual(expected);
  });
});

describe('channel sanitising and pump rules', () => {
  it('keeps a fan\'s stop at or below its minimum start and its maximum at least 10', () => {
    const c = fan((x) => Object.assign(out(x), { stopPct: 25, minStartPct: 20, maxPct: 5, steps: 3.6 }));
    sanitizeChannel(c);
    expect(out(c)).toMatchObject({ maxPct: 10, minStartPct: 10, stopPct: 10, steps: 4 });
    const d = fan((x) => Object.assign(out(x), { stopPct: 25, minStartPct: 20 }));
    sanitizeChannel(d);
    expect(out(d).stopPct).toBe(20);
  });

  it('bounds the hysteresis by MAX_HYST_C', () => {
    const c = fan((x) => Object.assign(curveOf(x), { hystUpC: 40, hystDownC: Number.NaN }));
    sanitizeChannel(c);
    expect([curveOf(c).hystUpC, curveOf(c).hystDownC]).toEqual([MAX_HYST_C, 0]);
  });

  it('raises a pump to its floors', () => {
    const c = pump((x) => {
      curveOf(x).points = pts([30, 10], [60, 90]);
      Object.assign(out(x), { maxPct: 20, stopPct: 15, minStartPct: 80 });
      (x.emergency as JsonObject).pwmPct = 40;
      x.dropoutFallbackPct = 10;
    });
    sanitizeChannel(c);
    expect(pairs(curveOf(c).points)).toEqual([[30, PUMP_FLOOR_PCT], [60, 90]]);
    expect(out(c)).toMatchObject({ maxPct: 30, stopPct: 0, minStartPct: 30 });
    expect((c.emergency as JsonObject).pwmPct).toBe(PUMP_SAFETY_PCT);
    expect(c.dropoutFallbackPct).toBe(PUMP_SAFETY_PCT);
    const d = pump((x) => Object.assign(out(x), { maxPct: 70, minStartPct: 80 }));
    sanitizeChannel(d);
    expect(out(d).minStartPct).toBe(70);
  });

  it('does not treat "Pump" with a capital as a pump', () => {
    const c = fan((x) => { x.kind = 'Pump'; curveOf(x).points = pts([30, 0], [60, 50]); });
    sanitizeChannel(c);
    expect(pairs(curveOf(c).points)[0]).toEqual([30, 0]);
  });
});

describe('channel creation, conversion, reset, copy and presets', () => {
  it('creates a pump from the template with the stored calibration and its minimum start', () => {
    const cal = { startDuty: 35, minDuty: 18.6, stopDuty: 15, rpmCurve: [{ dutyPct: 50, rpm: 900 }], controllable: true };
    const f = createChannel('h1', 'Fan', { pump: false, firstTempSensor: 'cpu/t0', calibrations: { h1: cal } });
    expect(out(f).minStartPct).toBe(19);
    expect((f.mix as JsonObject).sources).toEqual([{ sensorId: 'cpu/t0', weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }]);
    const p = createChannel('h1', 'Pump', { pump: true, firstTempSensor: 'vs:loop', calibrations: { h1: cal } });
    expect(pairs(curveOf(p).points)).toEqual([[30, 60], [45, 80], [60, 100]]);
    expect(out(p)).toMatchObject({ minStartPct: 30, stopPct: 0, spinupBoostPct: 0 });
    expect(p.dropoutFallbackPct).toBe(100);
    expect(((p.mix as JsonObject).sources as JsonObject[])[0]?.clampMaxC).toBe(1000);
    cal.minDuty = 99;
    expect((p.calibration as JsonObject).minDuty).toBe(18.6);
  });

  it('recognises pumps by rig binding or by name', () => {
    expect(looksLikePump('h2', 'CPU_OPT', { pumps: [{ channelId: 'h2' }] })).toBe(true);
    expect(looksLikePump('h2', 'AIO Pump', null)).toBe(true);
    expect(looksLikePump('h2', 'pompe eau', null)).toBe(true);
    expect(looksLikePump('h2', 'Fan #2', { pumps: [{ channelId: 'h3' }] })).toBe(false);
  });

  it('converts to a pump keeping sources and calibration, and resets a pump to its template', () => {
    const c = fan((x) => {
      (x.mix as JsonObject).sources = [{ sensorId: 's' }];
      (x.calibration as JsonObject).minDuty = 12;
      (x.emergency as JsonObject).pwmPct = 50;
    });
    convertToPump(c);
    expect(c.kind).toBe('pump');
    expect(out(c).stopPct).toBe(0);
    expect((c.emergency as JsonObject).pwmPct).toBe(60);
    curveOf(c).points = pts([20, 90], [40, 95]);
    resetChannel(c);
    expect(pairs(curveOf(c).points)).toEqual([[30, 60], [45, 80], [60, 100]]);
    expect((c.mix as JsonObject).sources).toEqual([{ sensorId: 's' }]);
    expect((c.calibration as JsonObject).minDuty).toBe(12);
  });

  it('copies a curve into a pump with its points raised', () => {
    const src = fan((x) => { curveOf(x).points = pts([30, 0], [80, 100]); curveOf(x).hystUpC = 1; });
    const dst = pump();
    copyCurveInto(src, dst);
    expect(pairs(curveOf(dst).points)).toEqual([[30, 30], [80, 100]]);
    expect(curveOf(dst).hystUpC).toBe(1);
  });

  it('keeps the header\'s own hysteresis for built-in presets, brings a user preset\'s own', () => {
    const silent = BUILTIN_CURVE_PRESETS[0] as { curve: JsonObject };
    const c = fan((x) => Object.assign(curveOf(x), { hystUpC: 1, hystDownC: 4 }));
    applyCurvePreset(c, silent);
    expect([curveOf(c).hystUpC, curveOf(c).hystDownC]).toEqual([1, 4]);
    applyCurvePreset(c, { curve: { type: 'points', points: pts([30, 20], [70, 80]), hystUpC: 3, hystDownC: 5 } });
    expect([curveOf(c).hystUpC, curveOf(c).hystDownC]).toEqual([3, 5]);
    const p = pump();
    applyCurvePreset(p, silent);
    expect(pairs(curveOf(p).points).slice(0, 2)).toEqual([[30, 30], [50, 30]]);
    const linear = BUILTIN_CURVE_PRESETS.find((x) => x.name === 'Linear') as { curve: JsonObject };
    applyCurvePreset(c, linear);
    expect([curveOf(c).type, curveMode(c.curve)]).toEqual(['linear', 'points']);
  });

  it('reserves the built-in names exactly', () => {
    expect([isBuiltinPresetName(' Silent '), isBuiltinPresetName('silent')]).toEqual([true, false]);
  });

  it.each([
    [{ mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14 }, 'default'],
    [{ mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14.5 }, null],
    [{ mode: 'expo', tauAttackSec: 3, tauReleaseSec: 3 }, 'symmetric'],
    [{ mode: 'rate', tauAttackSec: 0.2, tauReleaseSec: 14 }, null],
  ])('recognises the response preset of %o', (slew, id) => {
    expect(responsePresetOf(slew)).toBe(id);
  });
});

describe('evaluateMix', () => {
  const mixOf = (op: string, sources: JsonObject[]) => fan((x) => { x.mix = { op, sources }; });
  const src = (sensorId: string, extra: JsonObject = {}) => ({ sensorId, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000, ...extra });
  const readings: Record<string, SensorReading> = { a: 40, b: { value: 60, ageMs: 100 }, old: { value: 90, ageMs: 5000 }, nan: Number.NaN };
  const look = (id: string) => readings[id];
  it.each([
    ['max', [src('a'), src('b')], 60],
    ['min', [src('a'), src('b')], 40],
    ['avg', [src('a'), src('b'), src('missing')], 50],
    ['sum', [src('a'), src('b')], 100],
    ['weighted', [src('a', { weight: 3 }), src('b', { weight: 1 })], 45],
    ['weighted', [src('a', { weight: 1 }), src('b', { weight: -1 })], -20],
    ['max', [src('a', { offsetC: 5, clampMaxC: 42 })], 42],
    ['max', [src('old'), src('nan')], null],
    ['max', [src('old', { staleAfterMs: 0 })], 90],
    ['bogus', [src('a'), src('b')], 60],
  ])('%s over the sources gives %s', (op, sources, expected) => {
    expect(evaluateMix(mixOf(op, sources), look)).toBe(expected);
  });
});

describe('override slices', () => {
  it('lists the differing slices in slice order', () => {
    const c = fan();
    const o = overrideSlicesOf(c);
    expect(Object.keys(o)).toEqual(['mix', 'curve', 'feedForward', 'slew', 'gust', 'output']);
    expect(overrideDiff(c, o)).toEqual([]);
    (o.output as JsonObject).maxPct = 90;
    (o.mix as JsonObject).op = 'avg';
    expect(overrideDiff(c, o)).toEqual(['mix', 'output']);
    expect(overrideDiff(null, { slew: {}, curve: {} })).toEqual(['curve', 'slew']);
    expect(overrideDiff(c, null)).toEqual([]);
  });
});

describe('a channel under a profile override', () => {
  it('merges sections member by member, lists whole, and leaves other members and non-object overrides alone', () => {
    const c = fan();
    const ran = channelUnderOverride(c, { curve: { points: pts([40, 50]) }, output: { maxPct: 80 }, name: 'ignored', mix: null });
    expect(pairs(curveOf(ran).points)).toEqual([[40, 50]]);
    expect(curveOf(ran).hystDownC).toBe(curveOf(c).hystDownC);
    expect(out(ran)).toEqual({ ...out(c), maxPct: 80 });
    expect(ran.name).toBe('Fan 1');
    expect(ran.mix).toEqual(c.mix);
    for (const odd of [null, 'text', [1], 3]) expect(channelUnderOverride(c, odd)).toEqual(c);
    expect(pairs(curveOf(c).points)).not.toEqual([[40, 50]]);
  });

  it('an edit through the override stores the sections it held or changed, whole, and nothing in the channel', () => {
    const c = fan();
    const before = JSON.stringify(c);
    const cases: [string, unknown, (ch: JsonObject) => void, string[]][] = [
      ['a new curve section', {}, (ch) => { curveOf(ch).points = pts([30, 40], [70, 90]); }, ['curve']],
      ['a held section stays when the edit leaves it', { output: { maxPct: 80 } }, (ch) => { curveOf(ch).hystUpC = 3; }, ['curve', 'output']],
      ['a held section equal to the channel stays', { slew: deepClone(c.slew) }, () => {}, ['slew']],
      ['from no override at all', null, (ch) => { out(ch).maxPct = 70; }, ['output']],
    ];
    for (const [what, ov, edit, sections] of cases) {
      const next = overrideAfterEdit(c, ov, edit);
      expect(Object.keys(next).sort(), what).toEqual(sections.sort());
      // What the engine then runs is the edited channel.
      const want = channelUnderOverride(c, ov);
      edit(want);
      expect(channelUnderOverride(c, next), what).toEqual(want);
    }
    expect(overrideAfterEdit(c, { curve: { hystUpC: 1 }, note: 'kept' }, () => {})).toMatchObject({ note: 'kept', curve: { ...curveOf(c), hystUpC: 1 } });
    expect(JSON.stringify(c)).toBe(before);
  });
});

const deepClone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

describe('channel version counter', () => {
  it('ignores quiet edits, counts loud edits and outside changes once each', () => {
    let cfg: JsonObject | null = fan();
    const v = new ChannelVersions(() => channelText(cfg));
    const base = v.version('h1');
    v.quiet('h1', () => { curveOf(cfg as JsonObject).hystUpC = 1; });
    v.quiet('h1', () => { curveOf(cfg as JsonObject).hystUpC = 2; });
    expect(v.version('h1')).toBe(base);
    curveOf(cfg).hystUpC = 1; // an undo, from elsewhere
    expect(v.version('h1')).toBe(base + 1);
    expect(v.version('h1')).toBe(base + 1);
    cfg = null;
    expect(v.version('h1')).toBe(base + 2);
  });
});

describe('curve evaluation and reach search', () => {
  const steps = { type: 'steps', points: pts([30, 20], [50, 40], [70, 70], [85, 100]) };
  it.each([[29, 20], [50, 20], [50.1, 40], [84.9, 70], [85, 100], [99, 100]])('steps at %s °C give %s %%', (t, d) => {
    expect(evaluateCurve(steps, t)).toBe(d);
  });
  it.each([[40, 10], [10, 0], [60, 20]])('points at %s °C give %s %%', (t, d) => {
    expect(evaluateCurve({ type: 'points', points: pts([50, 20], [30, 0]) }, t)).toBeCloseTo(d, 9);
  });
  it('finds the temperature where the curve gives a duty', () => {
    const c = { type: 'points', points: pts([30, 0], [50, 20]) };
    expect(temperatureForDuty(c, 10.5, 20, 100, 40)).toBe(40);
    expect(temperatureForDuty(c, 15, 20, 100, 40)).toBeCloseTo(45, 6);
    expect(temperatureForDuty(c, 2, 20, 100, 40)).toBeCloseTo(32, 6);
    expect(temperatureForDuty(c, 60, 20, 100, 40)).toBeNull();
  });
});

describe('curve modes and chart range', () => {
  it.each([
    [{ type: 'linear', points: pts([20, 20], [60, 30], [75, 100]) }, 'target'],
    [{ type: 'linear', points: pts([20, 20], [60, 35], [75, 100]) }, 'points'],
    [{ type: 'points', points: pts([0, 50], [120, 50]) }, 'fixed'],
    [{ type: 'points', points: pts([0, 49], [120, 50]) }, 'points'],
    [{ type: 'steps', points: pts([0, 50], [120, 50]) }, 'steps'],
  ])('%o is in %s mode', (curve, mode) => {
    expect(curveMode(curve)).toBe(mode);
  });

  it('builds target curves within 25..85', () => {
    expect(pairs(targetCurve(90))).toEqual([[20, 20], [85, 30], [100, 100]]);
    expect(pairs(targetCurve(24.4))[1]).toEqual([25, 30]);
  });

  it.each([
    [pts([25, 10], [95, 100]), 90, 'points', [20, 100]],
    [pts([30, 10], [80, 100]), 105, 'points', [20, 115]],
    [pts([5, 10], [80, 100]), 90, 'points', [0, 100]],
    [pts([0, 40], [120, 40]), 90, 'points', [20, 100]],
  ])('range of %o with emergency %s', (points, em, type, range) => {
    expect(curveAxisRange(fan((x) => { x.curve = { type, points }; (x.emergency as JsonObject).tempC = em; }))).toEqual(range);
  });

  it('inserts a midpoint in the widest gap', () => {
    expect(pairs(insertMidpoint(pts([0, 40], [120, 40])))).toEqual([[0, 40], [60, 40], [120, 40]]);
    expect(pairs(insertMidpoint(pts([30, 20], [40, 30], [81, 71])))).toEqual([[30, 20], [40, 30], [61, 51], [81, 71]]);
    expect(pairs(insertMidpoint(pts([30, 20], [31, 30])))).toEqual([[30, 20], [31, 30]]);
  });
});

describe('switchCurveMode', () => {
  it('gives the user\'s points back after Target and Fixed', () => {
    const mine = pts([25, 10], [45, 33], [66, 70], [90, 100]);
    const c = fan((x) => { curveOf(x).points = mine; });
    const mem: RememberedPoints = new Map();
    switchCurveMode(c, 'target', { tempC: 57.4, pct: 35 }, mem);
    expect([curveMode(c.curve), pairs(curveOf(c).points)[1]]).toEqual(['target', [57, 30]]);
    switchCurveMode(c, 'fixed', { tempC: 57, pct: 35.4 }, mem);
    expect(pairs(curveOf(c).points)).toEqual([[0, 35], [120, 35]]);
    switchCurveMode(c, 'points', null, mem);
    expect(pairs(curveOf(c).points)).toEqual(pairs(mine));
    switchCurveMode(c, 'steps', null, mem);
    expect([curveOf(c).type, pairs(curveOf(c).points)]).toEqual(['steps', pairs(mine)]);
  });

  it('gives a pump without remembered points the defaults above its floor, and a floor for Fixed', () => {
    const p = pump((x) => { x.curve = { type: 'linear', points: pts([20, 20], [60, 30], [75, 100]), hystUpC: 1, hystDownC: 3 }; });
    const mem: RememberedPoints = new Map();
    switchCurveMode(p, 'points', null, mem);
    expect(pairs(curveOf(p).points)).toEqual([[30, 30], [50, 40], [70, 75], [85, 100]]);
    switchCurveMode(p, 'fixed', { tempC: 40, pct: 20 }, mem);
    expect(fixedDutyOf(p.curve)).toBe(30);
    expect([curveOf(p).hystUpC, curveOf(p).hystDownC]).toEqual([1, 3]);
  });

  it('keeps a remembered fixed-shaped list out of the fixed mode', () => {
    const c = fan((x) => { curveOf(x).type = 'steps'; curveOf(x).points = pts([0, 40], [120, 40]); });
    const mem: RememberedPoints = new Map();
    switchCurveMode(c, 'points', null, mem);
    expect(curveMode(c.curve)).toBe('points');
    expect(pairs(curveOf(c).points)).toEqual([[0, 40], [60, 40], [120, 40]]);
  });
});

describe('the curve editor operating point', () => {
  const curve = { type: 'points', points: pts([30, 20], [50, 40], [70, 75], [85, 100]), hystUpC: 0, hystDownC: 2 };
  it.each([
    ['on its curve', 50, 40, false, 40],
    ['held up by the minimum output', 34, 60, true, 24],
    ['at a manual duty past the curve\'s top', 34, 100, true, 24],
  ])('%s it stays at the temperature read, at the duty sent', (_what, tempC, sent, off, asks) => {
    const dot = operatingDot(curve, tempC, sent);
    expect(dot.tempC).toBe(tempC);
    expect(dot.sentPct).toBe(sent);
    expect(dot.off).toBe(off);
    expect(dot.asksPct).toBeCloseTo(asks, 5);
  });
});
