import { describe, expect, it } from 'vitest';
import { defaultChannel } from '../src/core/defaults';
import { evaluateMix } from '../src/sensors/model/mix_model';
import { simulateChannel } from '../src/control/model/response_model';
import { fanScale, sampleAt, STRIP_SAMPLES, STRIP_WINDOW_MS, stripSeries, tempScale } from '../src/control/model/graph_model';
import {
  flagRuns, marginPointLive, marginPointMinute, marginScale, noiseScale, nearestRow, tuneEndS, tunePowerScale, tuneTempScale, tuneTrace,
  type MarginPoint,
} from '../src/control/model/chart_model';
import { SmartRecorder } from '../src/smart/model/recorder_model';

const series = (pairs: [number, number][]) => ({ t: pairs.map((p) => p[0]), v: pairs.map((p) => p[1]) });

describe('sampleAt', () => {
  const s = series([[0, 10], [100, 20], [200, 30]]);
  it.each([
    ['before the first sample gives the first value', -50, 10],
    ['after the last sample gives the last value', 900, 30],
    ['nearer the earlier sample', 40, 10],
    ['at equal distance the later sample wins', 50, 20],
    ['exactly on a sample', 200, 30],
  ])('%s', (_n, at, want) => expect(sampleAt(s, at)).toBe(want));
  it('an empty history has no value', () => expect(sampleAt(series([]), 5)).toBeNaN());
});

describe('history scales', () => {
  it.each([
    ['38..52 °C needs the 10 °C step', [38, 52], tempScale, [30, 70]],
    ['no value gives the floor and four second steps', [], tempScale, [0, 40]],
    ['a narrow range keeps the 5 °C step', [41, 44], tempScale, [35, 55]],
    ['fans 800..1400 RPM', [800, 1400], fanScale, [500, 2500]],
    ['a value past every step grows in blocks of the last', [0, 45_000], fanScale, [0, 60_000]],
  ] as const)('%s', (_n, values, scale, want) => expect(scale([...values])).toEqual(want));
});

describe('strip replay', () => {
  it('the target and output are the channel chain replayed over the sources\' history', () => {
    const cfg = defaultChannel('h', 'Fan');
    (cfg.mix as { sources: { sensorId: string }[] }).sources = [{ sensorId: 'a' }, { sensorId: 'b' } as never];
    const now = 1_000_000;
    const t = Array.from({ length: 61 }, (_, i) => now - 60_000 + i * 1000);
    const a = { t, v: t.map((_, i) => 40 + i * 0.5) };
    // b goes missing for the first half: the mix falls back to a there.
    const b = { t: t.slice(30), v: t.slice(30).map(() => 55) };
    const duty = { t, v: t.map(() => 33) };
    const strip = stripSeries(duty, cfg, (id) => (id === 'a' ? a : id === 'b' ? b : series([])), now);
    const step = STRIP_WINDOW_MS / (STRIP_SAMPLES - 1);
    const samples = Array.from({ length: STRIP_SAMPLES }, (_, i) => {
      const at = now - STRIP_WINDOW_MS + i * step;
      const va = sampleAt(a, at);
      const vb = sampleAt(b, at);
      const vals = new Map([['a', va], ['b', vb]]);
      return { tmix: evaluateMix(cfg, (id) => vals.get(id) ?? null), maxRawC: Math.max(va, vb) };
    });
    const want = simulateChannel(cfg, samples, step / 1000, 33);
    expect(Array.from(strip.target ?? [])).toEqual(Array.from(want.target));
    expect(Array.from(strip.output ?? [])).toEqual(Array.from(want.output));
    expect(strip.measured.every((v) => v === 33)).toBe(true);
  });

  it('without a channel only the measured duty is drawn', () => {
    const strip = stripSeries(series([[0, 40]]), null, () => series([]), 0);
    expect(strip.target).toBeNull();
    expect(strip.output).toBeNull();
  });
});

const point = (t: number, m: Record<string, number>, extra: Partial<MarginPoint> = {}): MarginPoint => ({
  t, m, p: {}, dbP: null, dbA: null, engaged: false, guard: false, paused: false, thermal: false, ...extra,
});

describe('margin points', () => {
  it('a live sample gives margins below the effective ceiling and its flags', () => {
    const p = marginPointLive({
      t: 5000, state: 'warmup', guard: true, thermal: false, dbaPlan: 28, dbaActual: 31.5,
      comps: { cpu: { meas: 70, pred60: 72, ceilingEff: 80, state: 'ok' }, coolant: { meas: 38, pred60: 39, ceilingEff: 40, state: 'ok' },
        case: { meas: 45, ceilingEff: 45 }, gpuCore: { pred60: 60 } },
    }, 4);
    expect(p).toMatchObject({ t: 5000, m: { cpu: 10, coolant: 2, case: 0 }, p: { cpu: 8, coolant: 1 }, dbP: 28, dbA: 31.5, guard: true, paused: true, engaged: true });
    expect(p.m.gpuCore).toBeUndefined();
  });

  it.each([
    ['only the case air inside the band does not engage', { case: { meas: 44, ceilingEff: 45 } }, false],
    ['an ignored component does not engage', { cpu: { meas: 79, ceilingEff: 80, state: 'ignored' } }, false],
    ['a component at the band engages', { coolant: { meas: 36, ceilingEff: 40 } }, true],
  ])('%s', (_n, comps, engaged) => expect(marginPointLive({ t: 0, comps }, 4).engaged).toBe(engaged));

  it('a trial minute sits mid-minute and reads its first values and counts', () => {
    const p = marginPointMinute({
      t: 60_000, n: 10, comp: { cpu: { ceil: 80, meas: [75, 70], pred: 77 } }, dba: { plan: [30], actual: [33] }, guardS: 31,
      states: { paused: 2, warmup: 2, fallback: 2 }, limiter: { cpu: { thermal: 5 } },
    }, 4);
    expect(p).toMatchObject({ t: 90_000, m: { cpu: 5 }, p: { cpu: 3 }, dbP: 30, dbA: 33, guard: true, paused: true, thermal: false, engaged: false });
  });
});

describe('margins scales and bands', () => {
  it('margins between -2 and 9 K with a 3 K band give -5..15', () => {
    const pts = [-2, 0, 3, 5, 9].map((v, i) => point(i * 1000, { cpu: v }));
    expect(marginScale(pts, ['cpu'], 3)).toEqual([-5, 15]);
  });
  it.each([
    ['no point: -4 .. band + 6 fitted with the 5 K step', [], 4, [-5, 15]],
    ['-13..26 K passes over the 10 K step (it ends at 20) to the 20 K one', [-12, 25], 4, [-20, 60]],
    ['huge margins end at the 50 K step', [-300, 400], 4, [-350, -150]],
  ] as const)('%s', (_n, values, band, want) => {
    expect(marginScale(values.map((v, i) => point(i, { cpu: v })), ['cpu'], band)).toEqual(want);
  });
  it('only the shown components count', () => {
    expect(marginScale([point(0, { cpu: 5, case: -40 })], ['cpu'], 3)).toEqual([-5, 15]);
  });
  it('noise runs from 16 to the loudest value in fives, at least 40', () => {
    expect(noiseScale([])).toEqual([16, 40]);
    expect(noiseScale([point(0, {}, { dbP: 41.2, dbA: 38 })])).toEqual([16, 45]);
  });
  it('a flag run ends a mean sample spacing after its last point', () => {
    const pts = [0, 1000, 2000, 3000, 4000].map((t, i) => point(t, {}, { guard: i === 1 || i === 2 || i === 4 }));
    expect(flagRuns(pts, 'guard')).toEqual([[1000, 3000], [4000, 5000]]);
    expect(flagRuns([point(7, {}, { paused: true })], 'paused')).toEqual([[7, 1007]]);
  });
});

describe('tune replay scales', () => {
  const report = (rows: unknown[][], extra: Record<string, unknown> = {}) => ({
    durationS: 300, thresholds: { coolantHard: 45 }, trace: { cols: ['t', 'phase', 'coolant', 'tctl', 'gpuCore', 'cpuW', 'gpuW', 'd:a', 'p:coolant'], rows }, ...extra,
  });
  it('temperatures 35..60 with the coolant limit at 45 give 30..70', () => {
    const r = report([[0, 0, 35, 50, 40, 80, 90, 30, 35], [310, 1, 42, 60, 55, 180, 260, 70, 43]]);
    const trace = tuneTrace(r);
    expect(tuneTempScale(r, trace)).toEqual([30, 70]);
    expect(tunePowerScale(trace)).toBe(300);
    expect(tuneEndS(r, trace)).toBe(310);
    expect(trace.dutyCols).toEqual(['d:a']);
  });
  it('the coolant limit raises the top; no temperature falls back to 20..60', () => {
    const r = report([[0, 0, 30, 31, null, 'x', null, 0, null]], { thresholds: { coolantHard: 68 } });
    expect(tuneTempScale(r, tuneTrace(r))).toEqual([20, 80]);
    expect(tuneTempScale({ trace: { cols: ['t'], rows: [[0]] } }, tuneTrace({ trace: { cols: ['t'], rows: [[0]] } }))).toEqual([10, 70]);
    expect(tunePowerScale(tuneTrace(r))).toBe(100);
  });
  it('a missing or damaged trace reads as empty, and the nearest row is found by time', () => {
    expect(tuneTrace(null).rows).toEqual([]);
    expect(tuneTrace({ trace: { cols: 'x', rows: [1, [2]] } }).rows).toEqual([[2]]);
    const trace = tuneTrace(report([[0], [10], [20]]));
    expect(nearestRow(trace, 14)).toBe(1);
    expect(nearestRow(tuneTrace(null), 3)).toBe(-1);
  });
});

describe('smart recorder', () => {
  it('keeps one sample per report within 15 minutes, rounded, with the prediction as pred60', () => {
    const r = new SmartRecorder();
    const smart = { state: 'trial', dba: { plan: 28, actual: 30.123 }, limiter: { cpu: 'thermal' }, components: { coolant: { meas: 31.456, pred: 31.9, ceilingEff: 40, state: 'ok' } } };
    r.record(smart, 1000);
    r.record(smart, 1000);
    r.record(null, 2000);
    r.record(smart, 16 * 60_000 + 1000);
    r.record(smart, 16 * 60_000 + 2000);
    const h = r.history(15 * 60_000);
    expect(h.map((s) => s.t)).toEqual([16 * 60_000 + 1000, 16 * 60_000 + 2000]);
    expect(h[0]).toMatchObject({ state: 'trial', thermal: true, dbaActual: 30.12, comps: { coolant: { meas: 31.46, pred60: 31.9, ceilingEff: 40 } } });
    expect(r.history(500).length).toBe(1);
  });
});
