import { describe, expect, it } from 'vitest';
import { defaultChannel } from '../src/core/defaults';
import type { JsonObject } from '../src/base/json';
import {
  calibrationCandidates, calibrationMark, estimateCalibrationSeconds, formatRoughDuration, rpmScaleTop, runCalibrationBatch,
  suggestedMinStart, type BatchHooks, type Calibration,
} from '../src/control/model/calibration_model';
import { simulateChannel, slewStep, stepResponse, type ReplaySample } from '../src/control/model/response_model';

const channel = (patch: (c: JsonObject) => void): JsonObject => {
  const c = defaultChannel('h1', 'Fan');
  c.slew = { mode: 'expo', tauAttackSec: 0, tauReleaseSec: 0, upRatePctPerSec: 1000, downRatePctPerSec: 4 };
  (c.output as JsonObject).minStartPct = 0;
  patch(c);
  return c;
};
const temps = (...t: (number | null)[]): ReplaySample[] => t.map((tmix) => ({ tmix, maxRawC: tmix }));
const arr = (f: Float32Array) => [...f].map((v) => Math.round(v * 1000) / 1000);

describe('slewStep', () => {
  it.each([
    ['expo with tau 0 jumps', { mode: 'expo', tauAttackSec: 0 }, 80, 30, 0.25, 80],
    ['rate caps the rise', { mode: 'rate', upRatePctPerSec: 4 }, 80, 30, 0.5, 32],
    ['rate caps the fall', { mode: 'rate', downRatePctPerSec: 4 }, 20, 30, 0.5, 28],
    ['rate reaches a near target', { mode: 'rate', upRatePctPerSec: 4 }, 31, 30, 0.5, 31],
    ['expo moves by 1 - e^-dt/tau', { mode: 'expo', tauAttackSec: 1 }, 100, 0, 1, 100 * (1 - Math.exp(-1))],
  ])('%s', (_, slew, target, current, dt, expected) => {
    expect(slewStep(slew, target, current, dt)).toBeCloseTo(expected, 9);
  });
});

describe('simulateChannel', () => {
  const linear = (c: JsonObject) => { c.curve = { type: 'points', points: [{ tempC: 0, pwmPct: 0 }, { tempC: 100, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 }; };

  it('follows rises at once but holds through a small dip', () => {
    const r = simulateChannel(channel(linear), temps(40, 50, 48.5, 47.9), 1, 0);
    expect(arr(r.target)).toEqual([40, 50, 50, 47.9]);
    expect(arr(r.output)).toEqual(arr(r.target));
  });

  it('latches the emergency duty until the raw maximum falls by the clear band', () => {
    const c = channel((x) => { linear(x); x.emergency = { tempC: 90, pwmPct: 100, clearHystC: 5 }; });
    const r = simulateChannel(c, temps(80, 91, 87, 85, 84), 1, 0);
    expect(arr(r.output)).toEqual([80, 100, 100, 85, 85]); // 84 stays within the 2 °C fall band
  });

  it('holds the sensor-lost duty, never cut by the maximum', () => {
    const c = channel((x) => { linear(x); x.dropoutFallbackPct = 60; (x.output as JsonObject).maxPct = 50; });
    const r = simulateChannel(c, [{ tmix: null, maxRawC: null }, { tmix: 70, maxRawC: 70 }], 1, 0);
    expect(arr(r.output)).toEqual([60, 50]);
    expect(arr(r.target)).toEqual([60, 50]);
  });

  it.each([
    ['stop duty cuts a low output to 0', { stopPct: 10, minStartPct: 10 }, 8, 0],
    ['minimum start lifts a low output', { stopPct: 0, minStartPct: 20 }, 12, 20],
    ['steps quantise to quarters', { steps: 4 }, 60, 50],
    ['steps quantise to quarters (upper)', { steps: 4 }, 63, 75],
  ])('%s', (_, output, temp, expected) => {
    const c = channel((x) => { linear(x); Object.assign(x.output as JsonObject, output); });
    expect(arr(simulateChannel(c, temps(temp), 1, 0).output)).toEqual([expected]);
  });

  it('slews the output but not the target', () => {
    const c = channel((x) => { linear(x); x.slew = { mode: 'rate', upRatePctPerSec: 10, downRatePctPerSec: 10 }; });
    const r = simulateChannel(c, temps(60, 60, 60), 0.5, 40);
    expect(arr(r.target)).toEqual([60, 60, 60]);
    expect(arr(r.output)).toEqual([45, 50, 55]);
  });
});

describe('stepResponse', () => {
  it.each([
    [{ mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14 }, 65.9],
    [{ mode: 'expo', tauAttackSec: 3, tauReleaseSec: 3 }, 28.7],
    [{ mode: 'rate', upRatePctPerSec: 1000, downRatePctPerSec: 4 }, 15.875],
    [{ mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 30 }, 139.5],
    [{ mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 40 }, 180],
  ])('%o lasts %s s', (slew, d) => {
    const r = stepResponse(slew);
    expect(r.durationS).toBeCloseTo(d, 6);
    expect(r.t.length).toBe(240);
    expect(r.output[0]).toBe(30);
    expect(Math.max(...r.input)).toBe(80);
  });
});

describe('calibration estimates and marks', () => {
  it.each([
    [1, 'chain', '35 s'],
    [3, 'chain', '1 min 45 s'],
    [3, 'parallel', '40 s'],
    [0, 'chain', '5 s'],
  ] as const)('%s fan(s) in %s read %s', (n, mode, text) => {
    expect(formatRoughDuration(estimateCalibrationSeconds(n, mode))).toBe(text);
  });

  it('scales the RPM chart to multiples of 500', () => {
    expect(rpmScaleTop([{ dutyPct: 100, rpm: 1730 }])).toBe(2000);
    expect(rpmScaleTop([])).toBe(500);
  });

  it('suggests a minimum start from the measured minimum duty', () => {
    const cal = { startDuty: 25, minDuty: 18.6, stopDuty: 15, rpmCurve: [], controllable: true };
    expect(suggestedMinStart(cal, 0, 20)).toBe(19);
    expect(suggestedMinStart(cal, 30, 20)).toBe(30);
    expect(suggestedMinStart(cal, 30, 30)).toBeNull();
  });

  it('leaves pumps, lost headers, sensorless and excluded headers out of a batch', () => {
    const v = (id: string, extra: Partial<{ owned: boolean; kind: string; isPumpHeader: boolean; health: string; fanSensorId: string | null }> = {}) => ({
      id, owned: true, kind: 'fan', isPumpHeader: false, health: 'ok', fanSensorId: `${id}/rpm`, ...extra,
    });
    const views = [v('a'), v('b', { kind: 'pump' }), v('c', { isPumpHeader: true }), v('d', { health: 'lost' }), v('e', { fanSensorId: null }),
      v('f', { owned: false }), v('g'), v('x')];
    const cal = (id: string) => (id === 'g' ? { rpmCurve: [{}, {}] } : null);
    expect(calibrationCandidates(views, cal, (id) => id === 'x')).toEqual({ all: ['a', 'g'], missing: ['a'] });
  });

  it('marks a header swept in a parallel batch as running', () => {
    const view = { id: 'b', calibrated: true, fanSensorId: 'b/rpm' };
    expect(calibrationMark(view, { control: 'a', step: 5, steps: 22, batch: { mode: 'parallel', controls: ['a', 'b'], done: 0, total: 2 } }))
      .toEqual({ kind: 'running', pct: 23 });
    expect(calibrationMark(view, null)).toEqual({ kind: 'ok' });
    expect(calibrationMark({ ...view, calibrated: false, fanSensorId: null }, null)).toEqual({ kind: 'na' });
  });
});

describe('runCalibrationBatch', () => {
  const good: Calibration = { startDuty: 25, minDuty: 20, stopDuty: 15, rpmCurve: [{ dutyPct: 0, rpm: 0 }, { dutyPct: 100, rpm: 1500 }], controllable: true };
  const bare: Calibration = { ...good, rpmCurve: [], controllable: false };
  function hooks(answers: Record<string, Calibration | Error>, cancelAfter: string | null = null) {
    const stored: string[] = [];
    const progress: [string[], number][] = [];
    const asked: string[] = [];
    let cancelled = false;
    const h: BatchHooks = {
      one: async (id) => {
        asked.push(id);
        if (id === cancelAfter) cancelled = true;
        const a = answers[id];
        if (a instanceof Error) throw a;
        return a as Calibration;
      },
      many: async (ids) => Object.fromEntries(ids.map((id) => [id, answers[id] instanceof Error ? undefined : answers[id] as Calibration])),
      store: (id) => { stored.push(id); },
      progress: (ids, done) => { progress.push([ids, done]); },
      cancelled: () => cancelled,
    };
    return { h, stored, progress, asked };
  }

  it('stops a chain after a failure naming a state that forbids sweeps', async () => {
    const t = hooks({ a: good, b: new Error('engine not connected (degraded — fans on BIOS)'), c: good });
    const r = await runCalibrationBatch(['a', 'b', 'c'], 'chain', t.h);
    expect(r).toEqual({ done: ['a'], failed: ['b'], cancelled: false, started: true, error: 'engine not connected (degraded — fans on BIOS)' });
    expect(t.asked).toEqual(['a', 'b']);
    expect(t.progress.at(-1)).toEqual([[], 1]);
  });

  it('goes on after another failure, and stores a thin result as a failure', async () => {
    const t = hooks({ a: new Error('timeout'), b: bare, c: good });
    const r = await runCalibrationBatch(['a', 'b', 'c'], 'chain', t.h);
    expect([r.done, r.failed, r.error]).toEqual([['c'], ['a', 'b'], 'timeout']);
    expect(t.stored).toEqual(['b', 'c']);
  });

  it('ends a chain cancelled before its next header', async () => {
    const t = hooks({ a: good, b: new Error('sweep aborted'), c: good }, 'b');
    const r = await runCalibrationBatch(['a', 'b', 'c'], 'chain', t.h);
    expect([r.cancelled, r.done, t.asked]).toEqual([true, ['a'], ['a', 'b']]);
  });

  it('stores only full results in parallel mode', async () => {
    const t = hooks({ a: good, b: bare });
    const r = await runCalibrationBatch(['a', 'b', 'c'], 'parallel', t.h);
    expect([r.done, r.failed, t.stored]).toEqual([['a'], ['b', 'c'], ['a']]);
    expect(t.progress[0]).toEqual([['a', 'b', 'c'], 0]);
  });

  it('fails every header of a parallel batch on one error', async () => {
    const t = hooks({});
    t.h.many = async () => { throw new Error('guard active'); };
    const r = await runCalibrationBatch(['a', 'b'], 'parallel', t.h);
    expect([r.failed, r.error, r.cancelled]).toEqual([['a', 'b'], 'guard active', false]);
    t.h.many = async () => { throw new Error('Cancelled by user'); };
    expect((await runCalibrationBatch(['a', 'b'], 'parallel', t.h)).cancelled).toBe(true);
  });
});
