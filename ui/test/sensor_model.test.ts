import { describe, expect, it } from 'vitest';
import { cleanOverride, overrideDiff, profileFromChannels } from '../src/control/model/profile_model';
import { buildLogicalPlan, normalizeLogicalList } from '../src/sensors/model/logical_model';
import { criticalTempOf, headerPacks, logicalViewPart, LogicalResultsCache, mixTemperature } from '../src/sensors/model/sensor_model';

const plan = (list: unknown[]) => buildLogicalPlan(normalizeLogicalList(list));
const ch = (id: string, sources: string[], tempC: number, extra: Record<string, unknown> = {}) =>
  ({ channelId: id, enabled: true, mix: { op: 'max', sources: sources.map((sensorId) => ({ sensorId, staleAfterMs: 2000 })) }, emergency: { tempC }, ...extra });

describe('header views', () => {
  it('a logical input reads the table, else its computed value; a stale hardware input is skipped', () => {
    const p = plan([{ id: 'vs:a', op: 'avg', inputs: ['t1', 't2'] }]);
    const c = ch('h', ['vs:a', 't3'], 90);
    const age = (id: string) => (id === 't3' ? 3000 : 0);
    expect(mixTemperature(c, { t1: 40, t2: 50, t3: 99 }, p, age)).toBe(45);
    expect(mixTemperature(c, { t1: 40, t2: 50, 'vs:a': 47, t3: 99 }, p, age)).toBe(47);
    expect(mixTemperature(c, { t1: 40, t3: 99 }, p, age)).toBeNull();
  });

  it('a temperature turns critical at the lowest emergency temperature, through logical leaves too', () => {
    const p = plan([{ id: 'vs:w', inputs: ['vs:inner'] }, { id: 'vs:inner', inputs: ['t1', 't2'] }]);
    const cfg = { channels: [ch('h1', ['t1'], 90), ch('h2', ['vs:w'], 85), ch('h3', ['t1'], 60, { enabled: false }), ch('h4', ['t9'], 50)] };
    expect(criticalTempOf('t1', cfg, p)).toBe(85);
    expect(criticalTempOf('t2', cfg, p)).toBe(85);
    expect(criticalTempOf('t7', cfg, p)).toBeNull();
  });

  it('packs: push slots by channel, pull side of push-pull radiators, disabled and empty zones skipped', () => {
    const rig = {
      zones: [
        { id: 'front', fanCount: 3, fanSize: 140, defaultChannelId: 'h1', slots: [{ channelId: '' }, { channelId: 'h2' }, {}] },
        { id: 'top', name: ' Roof ', fanCount: 2, defaultChannelId: 'h2', pullChannelId: 'h1', content: { type: 'radiator', radiator: { config: 'push-pull' } }, slots: [{}, {}] },
        { id: 'rear', enabled: false, fanCount: 1, defaultChannelId: 'h1', slots: [{}] },
        { id: 'side', fanCount: 0, defaultChannelId: 'h1', slots: [{}] },
      ],
    };
    const label = (z: Record<string, unknown>) => String(z.name ?? z.id).trim();
    expect(headerPacks(rig, 'h1', label)).toEqual([
      { zoneId: 'front', side: 'push', label: 'front', count: 2, sizeMm: 140 },
      { zoneId: 'top', side: 'pull', label: 'Roof', count: 2, sizeMm: 120 },
    ]);
  });

  it('a logical sensor the engine reports shows its value even when the plan says invalid', () => {
    const p = plan([{ id: 'vs:a', inputs: ['vs:a'] }]);
    const values = { 'vs:a': 33 };
    const results = new LogicalResultsCache().resultsFor(p, values);
    expect(logicalViewPart('vs:a', p, results, values, () => 'Temperature')).toMatchObject({ value: 33, health: 'ok', logical: { state: 'ok', why: 'cycle' } });
    expect(logicalViewPart('vs:a', p, results, {}, () => 'Temperature')).toMatchObject({ value: null, health: 'crit', logical: { state: 'invalid' } });
  });
});

describe('profile overrides', () => {
  it('cleanOverride keeps the present sections only', () => {
    expect(cleanOverride({ curve: null, mix: { op: 'max' }, bogus: 1, output: { maxPct: 90 } })).toEqual({ mix: { op: 'max' }, output: { maxPct: 90 } });
    expect(cleanOverride('x')).toEqual({});
  });
  it('profileFromChannels snapshots the six sections; the diff names what changed', () => {
    const c = { channelId: 'h', name: 'x', mix: { op: 'max' }, curve: { points: [] }, feedForward: {}, slew: {}, gust: {}, output: {}, emergency: { tempC: 90 } };
    const p = profileFromChannels([c, { name: 'no id' }]);
    expect(Object.keys(p.channelOverrides)).toEqual(['h']);
    expect(Object.keys(p.channelOverrides.h as object)).toEqual(['mix', 'curve', 'feedForward', 'slew', 'gust', 'output']);
    expect(overrideDiff(c, p.channelOverrides.h as Record<string, unknown>)).toEqual([]);
    expect(overrideDiff({ ...c, curve: { points: [1] } }, p.channelOverrides.h as Record<string, unknown>)).toEqual(['curve']);
    expect(overrideDiff(null, { mix: {}, slew: {} })).toEqual(['mix', 'slew']);
  });
});
