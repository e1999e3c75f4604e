import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameScheduler, nextFrameInterval, type FrameAnswer, type FrameClock } from '../src/core/frame_scheduler';
import { emptyEngineRuntime, normalizeEngineRuntime } from '../src/core/normalize';
import { SentinelMonitor } from '../src/core/sentinel_monitor';
import { HistoryRing, TelemetryPoller } from '../src/core/telemetry';
import { systemTimers } from '../src/base/timers';
import { VisibilityTracker } from '../src/core/visibility';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

describe('TelemetryPoller history', () => {
  it('samples at most every 0.9 steps: 1000, 1300, 1460, 1500 keep 1000 and 1460', () => {
    const p = new TelemetryPoller({ poll: async () => ({ ts: 0, values: {} }) });
    for (const ts of [1000, 1300, 1460, 1500]) p.ingest({ ts, values: { s: ts } });
    expect(p.history('s', 10_000)).toEqual({ t: [1000, 1460], v: [1000, 1460] });
    expect(p.latest()?.ts).toBe(1500);
  });

  it('keeps a fixed ring: 1801 samples of 15 minutes, the oldest overwritten', () => {
    const p = new TelemetryPoller({ poll: async () => ({ ts: 0, values: {} }) });
    expect(p.capacity).toBe(1801);
    for (let i = 0; i < 2000; i++) p.ingest({ ts: i * 500, values: { s: i } });
    const all = p.history('s', Number.POSITIVE_INFINITY);
    expect(all.t).toHaveLength(1801);
    expect(all.v[0]).toBe(199);
    expect(all.v.at(-1)).toBe(1999);
    expect(p.history('s', 1000).v).toEqual([1997, 1998, 1999]);
    expect(p.history('missing', 1000)).toEqual({ t: [], v: [] });
  });

  it('drops an older frame, takes one with the same ts, and skips non-numbers in the history', () => {
    const p = new TelemetryPoller({ poll: async () => ({ ts: 0, values: {} }) });
    p.ingest({ ts: 2000, values: { a: 1, b: 'x' } });
    p.ingest({ ts: 1999, values: { a: 2 } });
    expect(p.latest()?.values.a).toBe(1);
    p.ingest({ ts: 2000, values: { a: 3 } });
    expect(p.latest()?.values.a).toBe(3);
    p.ingest({ values: {} });
    expect(p.history('b', 10_000).t).toEqual([]);
  });

  it('polls every 250 ms while started and drops an answer that arrives after stop', async () => {
    const answers: ((v: { ts: number; values: Record<string, unknown> }) => void)[] = [];
    const p = new TelemetryPoller({ poll: () => new Promise((r) => { answers.push(r); }), timers: systemTimers });
    p.start();
    expect(answers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(250);
    expect(answers).toHaveLength(1); // the first is still in flight and younger than 2 s
    p.stop();
    answers[0]?.({ ts: 5, values: { a: 1 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(p.latest()).toBeNull();
    expect(p.running()).toBe(false);
  });

  it('abandons a poll stuck for 2 s', async () => {
    let calls = 0;
    const p = new TelemetryPoller({ poll: () => { calls++; return new Promise(() => {}); } });
    p.start();
    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(251);
    expect(calls).toBe(2);
    p.stop();
  });
});

describe('HistoryRing', () => {
  it('returns samples from a time on, oldest first', () => {
    const r = new HistoryRing(3);
    [1, 2, 3, 4].forEach((t) => r.push(t, { s: t * 10 }));
    expect(r.since('s', 3)).toEqual({ t: [3, 4], v: [30, 40] });
    expect(r.count).toBe(3);
  });

  it('keeps every sample in order while its storage grows, then wraps at its capacity', () => {
    for (const capacity of [64, 65, 200, 1801]) {
      const r = new HistoryRing(capacity);
      const total = capacity + 37;
      for (let t = 1; t <= total; t++) r.push(t, { a: t / 2, ...(t > 40 ? { late: t } : {}) });
      const kept = Array.from({ length: capacity }, (_, i) => total - capacity + 1 + i);
      expect(r.since('a', 0)).toEqual({ t: kept, v: kept.map((t) => t / 2) });
      expect(r.since('late', 0).t).toEqual(kept.filter((t) => t > 40));
      expect(r.times.length).toBe(capacity);
      expect(r.slotsOf('late')).toBe(capacity);
    }
    const young = new HistoryRing(1801);
    for (let t = 1; t <= 10; t++) young.push(t, { a: t });
    expect(young.times.length).toBeLessThan(1801);
    expect(young.slotsOf('a')).toBe(young.times.length);
  });

  it('a series keeps no value at the times it gave none, also where the ring has wrapped over an older value', () => {
    const r = new HistoryRing(4);
    // [time, values]: b is missing at 3 and 6, then gives a non-number and a non-finite number.
    const frames: [number, Record<string, unknown>][] = [
      [1, { a: 1, b: 10 }], [2, { a: 2, b: 20 }], [3, { a: 3 }], [4, { a: 4, b: 40 }], [5, { a: 5, b: 50 }], [6, { a: 6 }],
      [7, { a: 7, b: 'x' }], [8, { a: 8, b: Number.POSITIVE_INFINITY }],
    ];
    const seen: [number, number[], number[]][] = [];
    for (const [t, values] of frames) {
      r.push(t, values);
      seen.push([t, r.since('a', 0).t, r.since('b', 0).v]);
    }
    expect(seen).toEqual([
      [1, [1], [10]], [2, [1, 2], [10, 20]], [3, [1, 2, 3], [10, 20]], [4, [1, 2, 3, 4], [10, 20, 40]],
      [5, [2, 3, 4, 5], [20, 40, 50]], [6, [3, 4, 5, 6], [40, 50]], [7, [4, 5, 6, 7], [40, 50]], [8, [5, 6, 7, 8], [50]],
    ]);
    expect(r.since('never', 0)).toEqual({ t: [], v: [] });
  });
});

describe('SentinelMonitor', () => {
  const rt = (ts: number, extra: Record<string, unknown> = {}) => normalizeEngineRuntime({ ts, sentinel: { sensors: { vrm: { id: 's1', value: 50 } } }, ...extra });

  it('tells samples every time and changes only when the structure changes', () => {
    const m = new SentinelMonitor({ poll: async () => emptyEngineRuntime(), trigger: () => () => {} });
    let samples = 0;
    let changes = 0;
    m.onSample(() => samples++);
    m.onChange(() => changes++);
    m.ingest(rt(1));
    m.ingest(normalizeEngineRuntime({ ts: 2, sentinel: { sensors: { vrm: { id: 's1', value: 60 } } } }));
    expect([samples, changes]).toEqual([2, 1]);
    m.ingest(normalizeEngineRuntime({ ts: 3, sentinel: { sensors: { vrm: { id: 's2' } } } }));
    expect(changes).toBe(2);
  });

  it('takes a record with ts 0 even after newer ones, but drops an older positive one', () => {
    const m = new SentinelMonitor({ poll: async () => emptyEngineRuntime(), trigger: () => () => {} });
    m.ingest(rt(100));
    m.ingest(rt(50));
    expect(m.latest()?.ts).toBe(100);
    m.ingest(rt(0));
    expect(m.latest()?.ts).toBe(0);
  });

  it('polls at once when triggered', async () => {
    let fire: () => void = () => {};
    let polls = 0;
    const m = new SentinelMonitor({ poll: async () => { polls++; return emptyEngineRuntime(); }, trigger: (f) => { fire = f; return () => {}; } });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    fire();
    await vi.advanceTimersByTimeAsync(0);
    expect(polls).toBe(2);
    m.stop();
  });
});

describe('frame intervals', () => {
  const base: FrameAnswer = { visible: true, quiet: false, scene: 'static', easing: false, sinceInputMs: 0 };
  it.each([
    [{ visible: false }, null],
    [{ quiet: true, scene: 'busy' }, 250],
    [{ scene: 'busy' }, 1000 / 60],
    [{ scene: 'anim', motion: '15' }, 1000 / 15],
    [{ scene: 'anim', motion: '15', sinceInputMs: 31_000 }, 1000 / 6],
    [{ scene: 'anim', motion: '60', sinceInputMs: 31_000 }, 1000 / 6],
    [{ easing: true, motion: 'off' }, 1000 / 15],
    [{ easing: true }, 1000 / 30],
    [{}, 250],
  ] as const)('%j gives %s ms', (part, ms) => {
    expect(nextFrameInterval({ ...base, ...part } as FrameAnswer)).toBe(ms);
  });

  it('runs the routine at the chosen rate and stops when hidden', async () => {
    let visible = true;
    const runs: number[] = [];
    const clock: FrameClock = { ...systemTimers, requestFrame: (fn) => { setTimeout(() => fn(systemTimers.now()), 1); } };
    const s = new FrameScheduler(clock, (now) => { runs.push(now); return { visible, quiet: false, scene: 'anim', easing: false, sinceInputMs: 0, motion: '15' }; });
    s.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs.length).toBeGreaterThanOrEqual(14);
    expect(runs.length).toBeLessThanOrEqual(16);
    visible = false;
    await vi.advanceTimersByTimeAsync(200);
    expect(s.isRunning()).toBe(false);
    const n = runs.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs.length).toBe(n);
  });
});

describe('VisibilityTracker', () => {
  it('follows the program event and the page state, notifying only on changes', async () => {
    let hidden = false;
    let pageChange: () => void = () => {};
    let onVis: (v: boolean) => void = () => {};
    const t = new VisibilityTracker(
      { onWindowVisibility: (h) => { onVis = h; return () => {}; }, isWindowVisible: async () => true },
      { hidden: () => hidden, onChange: (h) => { pageChange = h; return () => {}; } },
    );
    const seen: boolean[] = [];
    t.onChange((v) => seen.push(v));
    t.start();
    await vi.advanceTimersByTimeAsync(0);
    onVis(false);
    onVis(false);
    onVis(true);
    hidden = true;
    pageChange();
    expect(seen).toEqual([false, true, false]);
  });
});
