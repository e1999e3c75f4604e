import { describe, expect, it } from 'vitest';
import { clampDial, dialCommits, dialKey, dialPct, dialValueAt, engageBand, unreachableZone } from '../src/smart/model/dial_model';
import { SmartPreviewScheduler, SweepCache, type PreviewScenario } from '../src/smart/model/preview_model';
import { priceAxes } from '../src/smart/smart_cards';

function scheduler(ms = 1) {
  const frames: (() => void)[] = [];
  const solved: string[] = [];
  const s = new SmartPreviewScheduler<string>({
    solve: (c, ch, sc) => { solved.push(`${sc}@${c}/${ch}`); return { v: `${sc}@${c}`, ms }; },
    requestFrame: (fn) => { frames.push(fn); },
  });
  const runFrames = () => { while (frames.length) frames.shift()!(); };
  return { s, frames, solved, runFrames };
}

describe('preview scheduler', () => {
  it('solves one scenario per frame, idle first, round-robin', () => {
    const { s, frames, solved } = scheduler();
    s.request(70, 'cool');
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(solved).toEqual(['idle@70/cool']);
    expect(frames).toHaveLength(1);
    while (frames.length) frames.shift()!();
    expect(solved).toEqual(['idle@70/cool', 'gaming@70/cool', 'full@70/cool', 'now@70/cool']);
    expect(s.stale).toBe(false);
    expect(s.result('full')).toEqual({ v: 'full@70', fresh: true, slow: false });
  });

  it('solves again only the scenarios of another wish; a repeated wish costs nothing', () => {
    const { s, solved, runFrames } = scheduler();
    s.request(70, 'cool');
    runFrames();
    s.request(70, 'cool');
    runFrames();
    expect(solved).toHaveLength(4);
    s.request(71, 'cool');
    expect(s.result('idle').fresh).toBe(false);
    expect(s.result('idle').v).toBe('idle@70');
    runFrames();
    expect(solved.slice(4)).toEqual(['idle@71/cool', 'gaming@71/cool', 'full@71/cool', 'now@71/cool']);
  });

  it('marks a solve over 15 ms slow and tells its listeners', () => {
    const { s, runFrames } = scheduler(16);
    const seen: PreviewScenario[] = [];
    s.onUpdate(() => seen.push('idle'));
    s.request(80, 'balanced');
    runFrames();
    expect(s.result('now').slow).toBe(true);
    expect(seen).toHaveLength(4);
  });
});

describe('ceiling dial', () => {
  it.each([
    [0, 55], [0.5, 75], [0.49, 75], [1, 95], [-1, 55],
  ])('reads a pointer at %s of the track as %s', (f, v) => {
    expect(dialValueAt(f)).toBe(v);
  });

  it.each([
    ['ArrowUp', 80, 81], ['ArrowLeft', 80, 79], ['PageUp', 93, 95], ['PageDown', 57, 55], ['Home', 80, 55], ['End', 80, 95], ['a', 80, null],
  ] as const)('key %s from %s gives %s', (key, v, want) => {
    expect(dialKey(key, v)).toBe(want);
  });

  it('places values on the 50..100 scale and draws the band and the unreachable zone', () => {
    expect(dialPct(75)).toBe(50);
    expect(clampDial(54.6)).toBe(55);
    expect(engageBand(80, 4)).toEqual({ fromPct: 52, widthPct: 8 });
    expect(engageBand(55, 8).widthPct).toBeCloseTo(10, 9);
    expect(unreachableZone(null)).toBeNull();
    expect(unreachableZone(55)).toBeNull();
    expect(unreachableZone(70)).toEqual({ widthPct: 40 });
  });

  it('ignores a release at the value already in force', () => {
    expect(dialCommits(80, 80)).toBe(false);
    expect(dialCommits(81, 80)).toBe(true);
  });
});

describe('price chart axes', () => {
  it.each([
    ['a narrow noise range widens to 2 dBA; °C rounds out to 5 K, at least 10 K', [{ db: 30.2, t: [61.4, 66] }, { db: 30.9, t: [73.2, null] }], { dLo: 30.2, dHi: 32.2, tLo: 60, tHi: 75 }],
    ['a wide range keeps its ends', [{ db: 24, t: [40] }, { db: 33.5, t: [41] }], { dLo: 24, dHi: 33.5, tLo: 40, tHi: 50 }],
    ['missing predictions are left out of the range', [{ db: 20, t: [null] }, { db: 25, t: [82] }], { dLo: 20, dHi: 25, tLo: 80, tHi: 90 }],
  ] as const)('%s', (_name, points, want) => {
    const got = priceAxes(points);
    expect(got.dLo).toBeCloseTo(want.dLo, 9);
    expect(got.dHi).toBeCloseTo(want.dHi, 9);
    expect([got.tLo, got.tHi]).toEqual([want.tLo, want.tHi]);
  });
});

describe('price sweep cache', () => {
  it('keeps a sweep\'s points by key, and a sixth sweep drops the five older ones together', () => {
    const cache = new SweepCache<number>();
    cache.points('a').push(55, 56);
    expect(cache.points('a')).toEqual([55, 56]);
    for (const k of ['b', 'c', 'd', 'e']) cache.points(k).push(1);
    expect(cache.count).toBe(5);
    expect(cache.points('f')).toEqual([]);
    expect(cache.count).toBe(1);
    expect(cache.points('a')).toEqual([]);
  });
});
