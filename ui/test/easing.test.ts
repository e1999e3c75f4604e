import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { EasedRecord, EasedValue, KeyedEaser, MOTION_KEY, motionFrameMs, motionSetting, setEasingEnabled, setMotionSetting, setMotionStorage, springStep } from '../src/kit/easing';
import { MemoryStore } from '../src/base/timers';

beforeEach(() => setEasingEnabled(true));
afterEach(() => setEasingEnabled(false));

describe('spring', () => {
  it('never overshoots and settles within about a second', () => {
    let v = 40;
    let vel = 0;
    const seen: number[] = [];
    for (let i = 0; i < 60; i++) {
      [v, vel] = springStep(v, vel, 50, 0.35, 1 / 30);
      seen.push(v);
    }
    expect(Math.max(...seen)).toBeLessThanOrEqual(50);
    expect(seen[5]).toBeGreaterThan(40);
    expect(seen[5]).toBeLessThan(50);
    expect(seen[40]).toBeGreaterThan(49.9);
  });

  it('does nothing for a step that is not positive', () => {
    expect(springStep(1, 2, 5, 0.35, 0)).toEqual([1, 2]);
  });
});

describe('keyed easer', () => {
  it('shows the first value exactly, glides after, snaps after a 3 s gap', () => {
    const e = new KeyedEaser({ eps: 0.05 });
    expect(e.value('k', 40, 0)).toBe(40);
    const mid = e.value('k', 50, 100) as number;
    expect(mid).toBeGreaterThan(40);
    expect(mid).toBeLessThan(50);
    expect(e.moving()).toBe(true);
    expect(e.value('k', 60, 3100)).toBe(60);
    e.dispose();
  });

  it('passes missing values and everything while easing is off', () => {
    const e = new KeyedEaser();
    e.value('k', 40, 0);
    expect(e.value('k', null, 10)).toBeNull();
    expect(e.value('k', 50, 20)).toBe(50);
    setEasingEnabled(false);
    expect(e.value('k', 70, 30)).toBe(70);
    expect(e.size).toBe(0);
    e.dispose();
  });

  it('snaps on a clock that goes backwards', () => {
    const e = new KeyedEaser();
    e.value('k', 1, 1000);
    expect(e.value('k', 9, 900)).toBe(9);
    e.dispose();
  });
});

describe('eased value and record', () => {
  it('jumps to a target when the value is not finite', () => {
    const v = new EasedValue(Number.NaN);
    v.set(5);
    expect(v.value).toBe(5);
  });

  it('a value without a number is settled and reports no change frame after frame', () => {
    const v = new EasedValue(5);
    v.set(Number.NaN);
    expect([v.step(0.016), v.step(0.016)]).toEqual([false, false]);
    const r = new EasedRecord(0.4, 0.05);
    r.set({ a: Number.NaN });
    expect(r.step(0.016)).toBe(false);
    expect(r.moving()).toBe(false);
  });

  it('adds, eases and removes fields', () => {
    const r = new EasedRecord(0.4, 0.05);
    r.set({ a: 1 });
    expect(r.values).toEqual({ a: 1 });
    r.set({ a: 2, b: 3 });
    expect(r.values.b).toBe(3);
    expect(r.step(0.05)).toBe(true);
    expect(r.values.a).toBeGreaterThan(1);
    r.set({ b: 3 });
    expect(r.values).toEqual({ b: 3 });
  });

  it('keys named like object properties are fields like any other', () => {
    const r = new EasedRecord(0.4, 0.05);
    expect(r.values.toString).toBeUndefined();
    r.set({ toString: 40, constructor: 10 });
    r.set({ constructor: 20 });
    expect(Object.keys(r.values)).toEqual(['constructor']);
    expect(r.values.toString).toBeUndefined();
    r.snapAll();
    expect(r.values.constructor).toBe(20);
  });
});

describe('motion setting', () => {
  it('reads an unknown stored value as 30 and stores changes', () => {
    const s = new MemoryStore();
    s.setItem(MOTION_KEY, '45');
    setMotionStorage(s);
    expect(motionSetting()).toBe('30');
    setMotionSetting('off');
    expect(s.getItem(MOTION_KEY)).toBe('off');
    expect(motionFrameMs('off')).toBeNull();
    expect(motionFrameMs('15')).toBeCloseTo(66.67, 1);
  });
});
