import { beforeEach, describe, expect, it } from 'vitest';
import { normalizeSentinelConfig, normalizeSentinelRuntime, normalizeSentinelSummary, floorBand } from '../src/control/model/sentinel_records';
import { durationText, sentinelBanners, sentinelStateText, sentinelStatusRow, roleValueText } from '../src/control/model/sentinel_words';
import { readLimit } from '../src/control/sentinel_cards';
import { MemoryStore } from '../src/base/timers';
import { applyLanguage, setLanguageStorage } from '../src/kit/i18n';

const N = '\u202F';
const names = { header: (id: string) => `H-${id}`, sensor: (id: string) => `S-${id}` };
const sum = (o: Record<string, unknown>) => normalizeSentinelSummary({ available: true, ...o });
const rt = (o: Record<string, unknown>) => normalizeSentinelRuntime({ ...o });

beforeEach(() => {
  setLanguageStorage(new MemoryStore());
  applyLanguage('en');
});

describe('Sentinel configuration clamps', () => {
  it.each([
    ['tctlC', 120, 95], ['tctlC', 50, 70], ['tctlC', '80', 95], ['vrmC', 120, 105], ['vrmC', 79.6, 80], ['coolantC', 48, 48],
  ])('%s stored as %j reads %s', (key, v, expected) => {
    expect(normalizeSentinelConfig({ limits: { [key]: v } }).limits[key]).toBe(expected);
  });
  it('floors start and end below the limit', () => {
    expect(floorBand('vrm', 100)).toEqual({ startC: 85, fullC: 95 });
  });
});

describe('Sentinel texts', () => {
  it.each([
    ['a coolant guard without value', sum({ guard: { active: true, actuated: true, kind: 'coolant' } }), null, 'guard ON (coolant)'],
    ['a sensors guard with three faulty', sum({ guard: { active: true, actuated: true, kind: 'sensors' } }), rt({ badCount: 3 }), 'guard ON (sensors 3)'],
    ['a guard while on BIOS', sum({ guard: { active: true, actuated: false, kind: 'vrm' } }), rt({ guard: { triggers: [{ kind: 'vrm', value: 117.4 }] } }), `alert: VRM 117${N}°C (BIOS)`],
    ['a pump fault', sum({ faults: [{ kind: 'pumpFault', channelId: 'p' }] }), null, 'pump fault'],
    ['one floor', sum({ floors: ['a'] }), null, 'floor · 1 fan'],
    ['two floors', sum({ floors: ['a', 'b'] }), null, 'floor · 2 fans'],
    ['a stall', sum({ faults: [{ kind: 'stall', channelId: 'f' }] }), null, 'stalled fan: H-f'],
    ['a faulty role', sum({ bad: ['gpuCore'] }), null, 'doubtful sensor: GPU core'],
    ['floors off', sum({ enabled: false }), null, 'floors off'],
  ])('status row: %s', (_n, s, r, text) => {
    expect(sentinelStatusRow(s, r, names.header).text).toBe(text);
  });

  it('French counts 0 and 1 as singular', () => {
    applyLanguage('fr');
    expect(sentinelStatusRow(sum({ floors: ['a'] }), null, names.header).text).toBe('plancher · 1 ventilateur');
    expect(sentinelStateText(sum({ floors: ['a', 'b'] }), null)).toBe('Relève 2 ventilateurs pour garder une marge de sécurité.');
  });

  it('banners: a pump guard without expected speed, a degraded link, faults and faulty sensors', () => {
    const s = sum({ guard: { active: true, actuated: true, kind: 'pump' }, faults: [{ kind: 'pumpFault', channelId: 'p' }, { kind: 'stall', channelId: 'f' }], bad: ['coolant'] });
    const r = rt({ faults: [{ kind: 'pumpFault', channelId: 'p', rpm: 0 }, { kind: 'stall', channelId: 'f', rpm: 0, expectedRpm: 900, dutyPct: 44.6 }],
      sensors: { coolant: { id: 'w', quality: 'bad', reason: 'frozen' } } });
    const items = sentinelBanners(s, r, names, true);
    expect(items.map((i) => [i.kind, i.id, i.title, i.sub, i.actuated])).toEqual([
      ['guard', 'pump', 'Sentinel guard ON: pump fault', `The pump tach reads 0${N}RPM. Every controlled fan runs at least at its emergency duty and the pump at 100 %. Check the pump now.`, true],
      ['pump', 'p', 'Pump fault: H-p', `Tach 0${N}RPM: the pump is not turning as it should.`, true],
      ['stall', 'f', 'Fan stalled: H-f', `0${N}RPM at 45% (expected 900${N}RPM). Check the fan and its cable.`, true],
      ['sensor', 'coolant', 'Sensor faulty: coolant', 'S-w: chip frozen. The fans that cool it are raised as a precaution.', true],
    ]);
    const degraded = sentinelBanners(s, r, names, false);
    expect(degraded[0]?.sub).toBe('Kestrova is NOT in control (fans on BIOS): nothing was boosted.');
    expect(degraded[3]?.sub).toBe('S-w: chip frozen. No fan was raised for it (the Sentinel floors are off or Kestrova is not driving the fans).');
    expect(sentinelBanners(normalizeSentinelSummary({}), r, names, true)).toEqual([]);
  });

  it('a role guard releases at the trigger level, else the role level', () => {
    const s = sum({ guard: { active: true, actuated: true, kind: 'coolant' } });
    expect(sentinelBanners(s, null, names, true)[0]).toMatchObject({
      title: 'Sentinel guard ON: coolant at —',
      sub: `Every controlled fan runs at least at its emergency duty and every controlled pump at 100 %. The guard releases once every trigger is back below its release level (coolant: 52${N}°C or less) and at least 30 s after it engaged.`,
    });
  });

  it.each([[119_000, '119 s'], [120_000, '2 min'], [7_200_000, '2 h'], [-5, '0 s']])('duration %s ms is %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });

  it('power values are in watts, temperatures in °C', () => {
    expect(roleValueText('cpuPower', 88.6)).toBe('89 W');
    expect(roleValueText('tctl', 71.2)).toBe(`71${N}°C`);
    expect(roleValueText('tctl', null)).toBe('—');
  });
});

describe('a typed hard limit', () => {
  it.each([
    ['vrm', '120', 105], ['vrm', '79,6', 80], ['vrm', '79.4', 80], ['vrm', 'abc', null], ['vrm', '', null], ['vrm', '90abc', null],
    ['coolant', ' 52 ', 52], ['coolant', '52,5', 53], ['coolant', '39', 40], ['coolant', '\u22125', 40], ['gpuCore', '89', 88],
  ] as const)('of %s typed as %j reads %s (rounded, held within the bounds; null keeps the limit in force)', (role, text, want) => {
    expect(readLimit(role, text)).toBe(want);
  });
});
