import { describe, expect, it } from 'vitest';
import {
  defaultUiSettings, normalizeCalibration, normalizeEngineRuntime, normalizeHealthReport, normalizeHealthSnapshot, normalizeUiSettings,
} from '../src/core/normalize';
import { APP_VERSION } from '../src/core/version';

describe('health snapshot', () => {
  it('an empty object is an offline snapshot with defaults', () => {
    const s = normalizeHealthSnapshot({});
    expect(s).toMatchObject({
      health: 'offline', service: 'unknown', pawnIoInstalled: null, loopAgeMs: null, failsafe: null, elevated: false,
      controllableCount: 0, gatedChannels: [], controlsOwned: [], fights: [], conflictorsInfo: [], manual: {}, released: false,
      emergency: false, conflictors: [], versions: { app: APP_VERSION, engine: null, lhm: null, pawnio: null },
    });
    expect('staleMs' in s).toBe(false);
    expect(s.sentinel).toMatchObject({ available: false, enabled: true, state: 'watch', guard: null });
    expect(s.smart).toMatchObject({ available: false, version: 0, mode: 'off', confidence: 'none' });
  });

  it.each([
    ['health', 'weird', 'health', 'offline'],
    ['health', 'degraded', 'health', 'degraded'],
    ['service', 'installed', 'service', 'installed'],
    ['service', 5, 'service', 'unknown'],
    ['elevated', 'true', 'elevated', false],
    ['pawnIoInstalled', false, 'pawnIoInstalled', false],
    ['controllableCount', 3.9, 'controllableCount', 3],
    ['controllableCount', -2, 'controllableCount', 0],
    ['loopAgeMs', Number.NaN, 'loopAgeMs', null],
    ['gatedChannels', ['a', '', 7, 'b'], 'gatedChannels', ['a', 'b']],
    ['manual', { a: 40, b: '50', c: Number.POSITIVE_INFINITY }, 'manual', { a: 40 }],
    ['failsafe', { reason: 'stale', reverted: ['x', 1] }, 'failsafe', { reason: 'stale', reverted: ['x'], atMs: 0 }],
    ['failsafe', { reverted: [] }, 'failsafe', null],
    ['fights', [{ control: 'c', suspects: ['p', ''] }, { x: 1 }], 'fights', [{ control: 'c', commandedPct: 0, actualPct: 0, sinceMs: 0, suspects: ['p'] }]],
    ['conflictorsInfo', [{ name: 'hub', class: 'vendorHub' }, { name: 'x', class: 'odd' }], 'conflictorsInfo', [{ name: 'hub', class: 'vendorHub' }, { name: 'x', class: 'superio' }]],
    ['staleMs', 4000, 'staleMs', 4000],
  ] as const)('%s = %j reads as %s = %j', (field, value, out, expected) => {
    expect((normalizeHealthSnapshot({ [field]: value }) as unknown as Record<string, unknown>)[out]).toEqual(expected);
  });

  it('reads anything that is not an object as offline', () => {
    for (const v of [null, undefined, 3, 'x', []]) expect(normalizeHealthSnapshot(v).health).toBe('offline');
  });
});

describe('engine runtime', () => {
  const channel = { level: 'ok', mode: 'auto', outPct: 40, curvePct: null, targetPct: 41, tmixC: 50 };

  it('drops a channel whose outPct is text; keeps one with it missing, as null', () => {
    const rt = normalizeEngineRuntime({ channels: { a: { ...channel, outPct: '50' }, b: { ...channel, outPct: undefined }, '': channel, c: 4 } });
    expect(Object.keys(rt.channels)).toEqual(['b']);
    expect(rt.channels.b?.outPct).toBeNull();
  });

  it('reads the Sentinel and smart members of a channel', () => {
    const rt = normalizeEngineRuntime({ channels: { a: { ...channel, floorPct: 140, serves: ['vrm', 'coolant', 'cpuPower'], servesAuto: 'no', smartPct: 30, ffSource: 'odd' } } });
    expect(rt.channels.a).toMatchObject({ floorPct: 100, serves: ['coolant', 'vrm'], servesAuto: true, smartPct: 30, ffSource: null });
    expect('riseLimited' in (rt.channels.a ?? {})).toBe(false);
  });

  it('has boot only when the input has it', () => {
    expect('boot' in normalizeEngineRuntime({})).toBe(false);
    expect(normalizeEngineRuntime({ boot: 5 }).boot).toBeNull();
    expect(normalizeEngineRuntime({ boot: { enabled: true, state: 'armed' } }).boot).toEqual({ enabled: true, state: 'armed', reason: null, writtenAtMs: null, appliedAtMs: null });
    expect(normalizeEngineRuntime({ crashRecovery: { atMs: -4, revertedStateless: 2.7, orphaned: ['a'] } }).crashRecovery).toEqual({ atMs: 0, revertedStateless: 2, orphaned: ['a'] });
  });

  it('puts null in place of sections that are not objects and keeps ts at least 0', () => {
    const rt = normalizeEngineRuntime({ ts: -5, sentinel: [], smart: 'x', tune: null, loopStats: { tickHz: 4 } });
    expect(rt).toMatchObject({ ts: 0, sentinel: null, smart: null, tune: null });
    expect(rt.loopStats).toMatchObject({ tickHz: 4, ticks: 0 });
  });

  it('reads the Sentinel runtime: first ten guard episodes, faults need a channel, floorF clamped', () => {
    const history = Array.from({ length: 14 }, (_, i) => ({ kind: 'temp', onMs: i }));
    const rt = normalizeEngineRuntime({
      sentinel: { guard: { history }, faults: [{ kind: 'stall' }, { kind: 'stall', channelId: 'c' }], sensors: { vrm: { floorF: 3 } } },
    });
    expect(rt.sentinel?.guard.history).toHaveLength(10);
    expect(rt.sentinel?.faults.map((f) => f.channelId)).toEqual(['c']);
    expect(rt.sentinel?.sensors.vrm?.floorF).toBe(1);
  });
});

describe('health report', () => {
  it('carries the single noData finding when none remain', () => {
    expect(normalizeHealthReport({ findings: [{ code: '' }, 5] }).findings).toEqual([{ code: 'noData', severity: 'info', args: {} }]);
  });

  it('reads findings and series', () => {
    const r = normalizeHealthReport({ n: 2.5, findings: [{ code: 'fanSlowing', severity: 'bad', args: { id: 'x' } }], series: { gRef: [1, 'x', null], fans: { f1: [2], '': [3] } } });
    expect(r.n).toBe(2);
    expect(r.findings[0]).toEqual({ code: 'fanSlowing', severity: 'bad', args: { id: 'x' } });
    expect(r.series.gRef).toEqual([1, null, null]);
    expect(r.series.fans).toEqual({ f1: [2] });
  });
});

describe('calibration result', () => {
  it('derives drivesFan from the curve when not given', () => {
    expect(normalizeCalibration({ rpmCurve: [{ dutyPct: 50, rpm: 300 }] }).drivesFan).toBe(true);
    expect(normalizeCalibration({ rpmCurve: [{ dutyPct: 50, rpm: 0 }] }).drivesFan).toBe(false);
    expect(normalizeCalibration({ drivesFan: false, rpmCurve: [{ rpm: 300 }] }).drivesFan).toBe(false);
    expect(normalizeCalibration({ controllable: 0 }).controllable).toBe(true);
  });
});

describe('interface settings', () => {
  it('defaults everything', () => {
    expect(normalizeUiSettings(undefined)).toEqual(defaultUiSettings());
    expect(defaultUiSettings()).toMatchObject({
      uiLang: 'en', defaultView: '3d', rememberView: true, lastWorkspace: 'cooling',
      stageView: { cooling: '3d', control: 'graph', sensors: 'graph', smart: '3d' },
      tray: { main: { mode: 'appIcon', sensor: { render: 'number', glyph: 'temp', baseColor: '#22D3EE', warn: 60, hot: 75, crit: 85 } }, extras: [] },
    });
  });

  it.each([
    [{ uiLang: 'de' }, 'uiLang', 'en'],
    [{ uiLang: 'fr' }, 'uiLang', 'fr'],
    [{ rememberView: false }, 'rememberView', false],
    [{ launchAtStartup: 1 }, 'launchAtStartup', false],
    [{ hiddenSensors: ['a', '', 'a', 3, 'b'] }, 'hiddenSensors', ['a', 'b']],
    [{ channelLabels: { a: 'Front', b: '  ', c: 4 } }, 'channelLabels', { a: 'Front' }],
    [{ lastWorkspace: 'smart' }, 'lastWorkspace', 'smart'],
    [{ stageView: { cooling: 'graph', control: '3d', smart: 'x' } }, 'stageView', { cooling: '3d', control: '3d', sensors: 'graph', smart: '3d' }],
    [{ curvePresets: [{ name: ' ', curve: { points: [] } }, { name: 'Mine', curve: { points: [] } }, { name: 'Bad', curve: {} }] }, 'curvePresets', [{ name: 'Mine', curve: { points: [] } }]],
  ] as const)('%j reads %s as %j', (input, field, expected) => {
    expect((normalizeUiSettings(input) as unknown as Record<string, unknown>)[field]).toEqual(expected);
  });

  it('keeps four extras and refuses short colours', () => {
    const ui = normalizeUiSettings({ tray: { main: { mode: 'glyph', sensor: { baseColor: '#abc' } }, extras: Array.from({ length: 6 }, (_, i) => ({ sensorId: `s${i}` })) } });
    expect(ui.tray.extras.map((e) => e.sensorId)).toEqual(['s0', 's1', 's2', 's3']);
    expect(ui.tray.main).toMatchObject({ mode: 'glyph', sensor: { baseColor: '#22D3EE' } });
  });
});
