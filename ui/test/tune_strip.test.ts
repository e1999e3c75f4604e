import { describe, expect, it } from 'vitest';
import {
  EndAnnouncer, END_WAIT_MS, STRIP_SERIES, burnerValues, isNear, minuteMarks, segmentProgress, seriesLines, spreadLabels, stopShown, stripRange, stripTotal,
  type EndView,
} from '../src/tune/model/strip_model';
import { drillPlan } from '../src/tune/tune_drill';

const coolant = STRIP_SERIES[0]!;
const tctl = STRIP_SERIES[1]!;

describe('strip chart', () => {
  it('takes stop and reduce lines from the progress, else from the thresholds', () => {
    expect(seriesLines(coolant, { coolant: 52, coolantA1: 48 }, { coolantHard: 55, coolantA1: 50 })).toEqual({ stop: 52, reduce: 48 });
    expect(seriesLines(coolant, { coolant: 'x' }, { coolantHard: 55, coolantA1: 50 })).toEqual({ stop: 55, reduce: 50 });
    expect(seriesLines(tctl, null, { tctlHard: 96 })).toEqual({ stop: 96, reduce: null });
    expect(seriesLines(tctl, null, null)).toEqual({ stop: null, reduce: null });
  });

  it.each([
    // water, stop line, shown, near
    [29, 55, false, false],
    [30, 55, true, false],
    [50, 55, true, true],
    [null, 55, false, false],
  ])('water at %s against a stop at %s: shown %s, near %s', (v, stop, shown, near) => {
    expect(stopShown(v, stop)).toBe(shown);
    expect(isNear(v, stop)).toBe(near);
  });

  it('widens 20..60 to the values and shown stop lines, then rounds out to tens', () => {
    expect(stripRange([30, 40], [])).toEqual({ low: 10, high: 70 });
    expect(stripRange([35, null, 71], [96])).toEqual({ low: 10, high: 100 });
    expect(stripRange([-5], [])).toEqual({ low: -10, high: 70 });
  });

  it('keeps stop labels 11 px apart, top to bottom, and below the top margin', () => {
    expect(spreadLabels([100, 105])).toEqual([100, 111]);
    expect(spreadLabels([105, 100, 40])).toEqual([111, 100, 40]);
    expect(spreadLabels([2, 3], 11, 18)).toEqual([18, 29]);
  });

  it('marks even minutes below the total, and falls back to 750 s for the axis', () => {
    expect(minuteMarks(750)).toEqual([2, 4, 6, 8, 10, 12]);
    expect(minuteMarks(240)).toEqual([2]);
    expect(stripTotal(0, 0)).toBe(750);
    expect(stripTotal(0, 1500)).toBe(1500);
    expect(stripTotal(240, 1500)).toBe(240);
  });

  it.each([
    [{ startS: 100, durS: 60 }, 130, 0.5, 60],
    [{ startS: 100, durS: 60 }, 100, 0, 60],
    [{ startS: 100, durS: 60 }, 160, 1, 60],
    [{ startS: 100, durS: 0, skipped: true }, 500, 0, 8],
    [{ startS: 100, durS: 0 }, 100, 1, 1],
  ])('a phase %j at %s s is %s done with weight %s', (phase, tS, done, grow) => {
    expect(segmentProgress(phase, tS)).toEqual({ done, grow });
  });

  it('reads the load from the helper, else from the live power while it loads that side', () => {
    expect(burnerValues({ cpuW: 120, cpuTargetW: 125, gpuDuty: 0.8, gpuTargetW: 0 }, { gpuW: 210 }))
      .toEqual({ cpuW: 120, gpuW: 210, cpuTargetW: 125, gpuTargetW: null });
    expect(burnerValues({ gpuDuty: 0 }, { gpuW: 210, cpuW: 30 })).toEqual({ cpuW: null, gpuW: null, cpuTargetW: null, gpuTargetW: null });
    expect(burnerValues(null, null).cpuW).toBeNull();
  });
});

describe('end of a test', () => {
  const view = (o: Partial<EndView>): EndView => ({
    active: false, tuneId: 't1', state: 'done', reportId: null, hasAbort: false, reportListed: false, reportSelected: false, ...o,
  });

  it('announces a failed test once, and only one seen running here', () => {
    const e = new EndAnnouncer();
    expect(e.step(view({ state: 'failed' }), 0)).toBeNull();
    expect(e.step(view({ active: true, state: 'running' }), 1)).toBeNull();
    expect(e.step(view({ state: 'failed' }), 2)).toEqual({ reportId: null, failed: true });
    expect(e.step(view({ state: 'failed' }), 3)).toBeNull();
  });

  it('waits for the report list up to its bound, unless the test was stopped', () => {
    const e = new EndAnnouncer();
    e.step(view({ active: true }), 0);
    expect(e.step(view({ reportId: 't1' }), 100)).toBeNull();
    expect(e.step(view({ reportId: 't1' }), 100 + END_WAIT_MS - 1)).toBeNull();
    expect(e.step(view({ reportId: 't1' }), 100 + END_WAIT_MS)).toEqual({ reportId: 't1', failed: false });

    const stopped = new EndAnnouncer();
    stopped.step(view({ active: true }), 0);
    expect(stopped.step(view({ reportId: 't1', hasAbort: true }), 10)).toEqual({ reportId: 't1', failed: false });
  });

  it('says nothing when the report of the ended test is already shown', () => {
    const e = new EndAnnouncer();
    e.step(view({ active: true }), 0);
    expect(e.step(view({ reportId: 't1', reportListed: true, reportSelected: true }), 10)).toBeNull();
    expect(e.step(view({ reportId: 't1', reportListed: true }), 20)).toBeNull();
  });
});

describe('safety drills', () => {
  it.each([
    ['coolant', { coolant: 14.96, gpuHotspot: null }, { coolantAbortC: 20 }],
    ['coolant', { coolant: 31.24, gpuHotspot: null }, { coolantAbortC: 34.2 }],
    ['coolant', { coolant: null, gpuHotspot: 60 }, null],
    ['hotspot', { coolant: null, gpuHotspot: 61.26 }, { gpuHotspotAbortC: 63.3 }],
    ['dropPipe', { coolant: null, gpuHotspot: null }, { action: 'dropPipe' }],
    ['muteHb', { coolant: null, gpuHotspot: null }, { action: 'muteHelperHb' }],
  ] as const)('the %s drill with readings %j starts with %j', (choice, readings, want) => {
    expect(drillPlan(choice, readings)).toEqual(want);
  });
});
