import { describe, expect, it } from 'vitest';
import {
  augmentTelemetryValues, buildLogicalPlan, evaluateLogicalPlan, leafMaxOf, leafSensorsOf, LogicalPlanCache, logicalInputFor,
  logicalNumber, logicalUnitOf, nextLogicalId, normalizeLogicalList, sensorUsage, valueLookup, wouldLoop,
} from '../src/sensors/model/logical_model';

const vs = (id: unknown, inputs: string[], op = 'max', extra: Record<string, unknown> = {}) => ({ id, op, inputs, ...extra });
const plan = (list: unknown[]) => buildLogicalPlan(normalizeLogicalList(list));

describe('logical plan reasons', () => {
  const chain = [vs('vs:a', ['t1']), vs('vs:b', ['vs:a']), vs('vs:c', ['vs:b']), vs('vs:d', ['vs:c']), vs('vs:e', ['vs:d']), vs('vs:f', ['vs:e'])];
  const many = Array.from({ length: 34 }, (_, i) => vs(`vs:m${i}`, i === 33 ? ['t1'] : ['t1']));
  it.each([
    ['badId: prefix alone', [vs('vs:', ['t1'])], [[0, 'vs:', 'badId']]],
    ['badId: 49 characters', [vs(`vs:${'a'.repeat(49)}`, ['t1'])], [[0, `vs:${'a'.repeat(49)}`, 'badId']]],
    ['badId: blank', [vs('x', ['t1']), vs('vs:a b', ['t1'])], [[0, 'x', 'badId'], [1, 'vs:a b', 'badId']]],
    ['duplicate', [vs('vs:a', ['t1']), vs('vs:a', ['t2'])], [[1, 'vs:a', 'duplicate']]],
    ['empty', [vs('vs:a', [])], [[0, 'vs:a', 'empty']]],
    ['tooManyInputs', [vs('vs:a', Array.from({ length: 17 }, (_, i) => `t${i}`))], [[0, 'vs:a', 'tooManyInputs']]],
    ['deltaArity', [vs('vs:a', ['t1', 't2', 't3'], 'delta')], [[0, 'vs:a', 'deltaArity']]],
    ['cycle of two', [vs('vs:a', ['vs:b']), vs('vs:b', ['vs:a'])], [[0, 'vs:a', 'cycle'], [1, 'vs:b', 'cycle']]],
    ['cycle on itself', [vs('vs:a', ['vs:a', 't1'])], [[0, 'vs:a', 'cycle']]],
    ['tooDeep at the fifth', chain, [[4, 'vs:e', 'tooDeep']]],
    ['tooMany from the 33rd', many, [[32, 'vs:m32', 'tooMany'], [33, 'vs:m33', 'tooMany']]],
  ])('%s', (_n, list, expected) => {
    const p = plan(list as unknown[]);
    expect(p.invalid.map((e) => [e.index, e.id, e.why])).toEqual(expected);
  });

  it('the 33rd definition counts after bad ids are skipped, and its logical inputs are not dependencies', () => {
    const list = [vs('bad', ['t1']), ...Array.from({ length: 32 }, (_, i) => vs(`vs:m${i}`, ['t1'])), vs('vs:late', ['vs:m0'])];
    const p = plan(list);
    expect(p.whyOf('vs:late')).toBe('tooMany');
    expect(p.whyOf('bad')).toBeNull();
    expect(leafSensorsOf(p, 'vs:late')).toEqual([]);
  });

  it('keeps the first reason, and a user of a too-deep sensor counts depth 1 and is missing it', () => {
    const list = [vs('vs:a', ['t1']), vs('vs:b', ['vs:a']), vs('vs:c', ['vs:b']), vs('vs:d', ['vs:c']), vs('vs:e', ['vs:d']), vs('vs:u', ['vs:e'])];
    const p = plan(list);
    expect(p.whyOf('vs:e')).toBe('tooDeep');
    expect(p.depth.get('vs:u')).toBe(1);
    expect(p.order).toEqual(['vs:a', 'vs:b', 'vs:c', 'vs:d', 'vs:u']);
    const r = evaluateLogicalPlan(p, valueLookup({ t1: 50 }));
    expect(r.get('vs:u')).toMatchObject({ state: 'missing', value: null, missing: ['vs:e'] });
    expect(r.get('vs:e')).toMatchObject({ state: 'invalid', why: 'tooDeep', leafMax: 50 });
    const dd = plan([vs('vs:a', ['vs:a', 't1'], 'delta')]);
    expect(dd.whyOf('vs:a')).toBe('cycle');
    const d2 = plan([vs('vs:a', ['t1'], 'delta'), vs('vs:b', ['vs:b'], 'delta')]);
    expect(d2.invalid.map((e) => e.why)).toEqual(['deltaArity', 'deltaArity']);
  });
});

describe('logical evaluation', () => {
  const src = (sensorId: string, x: Record<string, unknown> = {}) => ({ sensorId, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000, ...x });
  it.each([
    ['max', [src('a'), src('b')], { a: 40, b: 55 }, 55],
    ['min', [src('a'), src('b')], { a: 40, b: 55 }, 40],
    ['avg', [src('a'), src('b')], { a: 40, b: 55 }, 47.5],
    ['sum', [src('a'), src('b')], { a: 40, b: 55 }, 95],
    ['delta', [src('a', { offsetC: 2 }), src('b', { clampMaxC: 50 })], { a: 40, b: 55 }, -8],
    ['weighted', [src('a', { weight: 3 }), src('b', { weight: 1 })], { a: 40, b: 60 }, 45],
    ['weighted', [src('a', { weight: 1 }), src('b', { weight: -1 })], { a: 40, b: 60 }, -20],
    ['max', [src('a')], { a: Infinity }, 150],
  ])('%s over %j', (op, sources, values, expected) => {
    const p = plan([{ id: 'vs:x', op, sources }]);
    const lookup = (id: string) => (id in values ? { value: (values as Record<string, number>)[id] as number, fresh: true } : null);
    expect(evaluateLogicalPlan(p, lookup).get('vs:x')).toMatchObject({ state: 'ok', value: expected });
  });

  it('an unknown logical input, a NaN input and a stale input', () => {
    const p = plan([vs('vs:a', ['vs:nope', 't1']), vs('vs:b', ['t1']), vs('vs:c', ['t2', 't1'])]);
    let calls = 0;
    const lookup = (id: string) => {
      calls++;
      if (id === 't1') return { value: NaN, fresh: true };
      if (id === 't2') return { value: 30, fresh: false };
      return null;
    };
    const r = evaluateLogicalPlan(p, lookup);
    expect(r.get('vs:a')).toMatchObject({ state: 'missing', missing: ['vs:nope', 't1'] });
    expect(r.get('vs:b')).toMatchObject({ state: 'missing', missing: ['t1'] });
    expect(calls).toBe(2);
    const s = evaluateLogicalPlan(plan([vs('vs:a', ['t2']), vs('vs:b', ['vs:a', 't3'])]), (id) => (id === 't2' ? { value: 30, fresh: false } : { value: 10, fresh: true }));
    expect(s.get('vs:a')).toMatchObject({ state: 'stale', value: 30, stale: ['t2'] });
    expect(s.get('vs:b')).toMatchObject({ state: 'stale', value: 30, stale: ['t2'] });
  });

  it('a throwing lookup counts as no answer; bad ids get invalid results', () => {
    const p = plan([vs('vs:a', ['t1']), vs('nope', ['t1'])]);
    const r = evaluateLogicalPlan(p, () => { throw new Error('x'); });
    expect(r.get('vs:a')?.state).toBe('missing');
    expect(r.get('nope')).toMatchObject({ state: 'invalid', why: 'badId', leafMax: null });
  });

  it('leaf maxima take raw hardware values through nested sensors', () => {
    const p = plan([{ id: 'vs:a', op: 'min', sources: [src('t1', { offsetC: -30 }), src('t2')] }, vs('vs:b', ['vs:a', 't3'])]);
    const values = { t1: 90, t2: 60, t3: 70 };
    expect(leafMaxOf(p, 'vs:b', values)).toBe(90);
    expect(evaluateLogicalPlan(p, valueLookup(values)).get('vs:b')).toMatchObject({ value: 70, leafMax: 90 });
    expect(evaluateLogicalPlan(p, valueLookup(values), { leafMax: false }).get('vs:b')?.leafMax).toBeNull();
    expect(leafSensorsOf(p, 'vs:b')).toEqual(['t1', 't2', 't3']);
    expect(logicalUnitOf(p, 'vs:b', (id) => (id === 't2' ? 'Power' : 'Temperature'))).toEqual({ type: 'Temperature', mixed: true });
  });
});

describe('telemetry completion', () => {
  it('adds computed values rounded to 0.01 and keeps what the engine reported', () => {
    const p = plan([vs('vs:a', ['t1', 't2'], 'avg'), vs('vs:b', ['t1']), vs('vs:c', ['t9'])]);
    const frame: Record<string, unknown> = { t1: 41.236, t2: 41.236, 'vs:b': 12 };
    augmentTelemetryValues(frame, p);
    expect(frame).toEqual({ t1: 41.236, t2: 41.236, 'vs:a': 41.24, 'vs:b': 12 });
  });

  it('leaves the frame untouched for an empty plan or when the engine reported every sensor', () => {
    const frame = { t1: 1 };
    augmentTelemetryValues(frame, plan([]));
    expect(frame).toEqual({ t1: 1 });
    const full = { t1: 1, 'vs:a': 7 };
    augmentTelemetryValues(full, plan([vs('vs:a', ['t1'])]));
    expect(full).toEqual({ t1: 1, 'vs:a': 7 });
  });
});

describe('loop check, ids, usage and normalising', () => {
  const p = plan([vs('vs:a', ['t1']), vs('vs:b', ['vs:a']), vs('vs:c', ['vs:b']), vs('vs:d', ['vs:c']), vs('vs:x', ['vs:x']), vs('vs:t', ['t2'])]);
  it.each([
    ['the sensor itself', 'vs:a', 'vs:a', true],
    ['a hardware sensor', 'vs:a', 't1', false],
    ['a sensor that uses it through another', 'vs:a', 'vs:c', true],
    ['a sensor nesting too deep', 'vs:d', 'vs:d', true],
    ['a plain one', 'vs:b', 'vs:a', false],
    ['a loop through three', 'vs:a', 'vs:d', true],
    ['a fifth level', 'vs:t', 'vs:d', true],
    ['a fourth level', 'vs:t', 'vs:c', false],
    ['an undefined target', 'vs:zz', 'vs:a', false],
    ['a sensor already in a loop keeps its reason', 'vs:a', 'vs:x', false],
  ])('%s', (_n, target, candidate, expected) => {
    expect(wouldLoop(p, target, candidate)).toBe(expected);
  });

  it('next ids, display numbers and picked inputs', () => {
    expect(nextLogicalId([{ id: 'vs:l1' }, { id: 'vs:l3' }])).toBe('vs:l2');
    expect(logicalNumber([{ id: 'vs:q' }, { id: 'vs:r' }], 'vs:r')).toBe(2);
    expect(logicalNumber([], 'vs:l7')).toBe(7);
    expect(logicalInputFor('vs:l1').clampMaxC).toBe(1000);
    expect(logicalInputFor('p1', 'Power')).toMatchObject({ clampMinC: -1_000_000, clampMaxC: 1_000_000 });
  });

  it('normalises names, ops and inputs, keeping odd ids for the plan', () => {
    const list = normalizeLogicalList([null, { id: '' }, { id: 'weird', name: `  ${'n'.repeat(50)} `, op: 'median', inputs: ['t1', 3] },
      { id: 'vs:a', sources: [{ sensorId: 't2', weight: 'x' }, { nope: 1 }] }]);
    expect(list).toEqual([
      { id: 'weird', name: 'n'.repeat(40), op: 'max', sources: [{ sensorId: 't1', weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }], inputs: ['t1'] },
      { id: 'vs:a', name: '', op: 'max', sources: [{ sensorId: 't2', weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }], inputs: ['t2'] },
    ]);
  });

  it('finds channels, profiles, other logical sensors, probes and the tray', () => {
    const cfg = {
      channels: [{ channelId: 'h1', enabled: false, mix: { sources: [{ sensorId: 'vs:a' }] } }, { channelId: 'h2', mix: { sources: [] } }],
      profiles: { Game: { channelOverrides: { h1: { mix: { sources: [{ sensorId: 'vs:a' }] } }, h2: { mix: { sources: [{ sensorId: 'vs:a' }] } } } } },
      virtualSensors: [vs('vs:a', ['t1']), vs('vs:b', ['vs:a', 'vs:a'])],
      rig: { probes: [{ id: 'cpu', sensors: [] }, { id: 'probe-1', sensors: [], show: { op: 'sensor', sensorId: 'vs:a' } }] },
    };
    const ui = { tray: { main: { sensor: { sensorId: 'x' } }, extras: [{ sensorId: 'vs:a' }] } };
    expect(sensorUsage(cfg, ui, 'vs:a')).toEqual({ channels: ['h1'], profiles: ['Game'], logical: ['vs:b'], probes: ['probe-1'], tray: true });
  });

  it('the plan cache follows the list object', () => {
    const cache = new LogicalPlanCache();
    const list = [vs('vs:a', ['t1'])];
    const a = cache.planFor(list);
    expect(cache.planFor(list)).toBe(a);
    expect(cache.planFor([...list])).not.toBe(a);
    expect(cache.planFor(undefined).order).toEqual([]);
  });
});
