import { describe, expect, it } from 'vitest';
import { balanceOf } from '../src/rig/model/airflow_model';
import { advise, applyEveryFix, bleedSafe, finLoss, freeCaseHeader, type AdvisorFinding } from '../src/rig/model/advisor_model';
import { normalizeRig, zoneById, type RigConfig } from '../src/rig/model/rig_records';
import { glassPanelCount, simulateRig, type RigSim, type SimFan } from '../src/rig/model/rig_sim_model';

const all100 = (rig: RigConfig) => {
  const duties: Record<string, number> = {};
  for (const z of rig.zones) for (const h of [z.defaultChannelId, z.pullChannelId, ...z.slots.map((s) => s.channelId)]) if (h) duties[h] = 100;
  return duties;
};
const sim = (rig: RigConfig, extra: Partial<Parameters<typeof simulateRig>[1]> = {}) => simulateRig(rig, { duties: all100(rig), ...extra });
const slots = (n: number, role: string, channelId = 'h') => Array.from({ length: n }, (_, index) => ({ index, role, channelId }));

describe('rig simulation', () => {
  const classic = normalizeRig({
    zones: [
      { id: 'front', fanCount: 3, defaultSpecId: 'generic-120', defaultChannelId: 'a', slots: slots(3, 'intake', 'a') },
      { id: 'rear', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: 'b', slots: slots(1, 'exhaust', 'b') },
    ],
  });

  it('three intakes and one exhaust in the default case', () => {
    expect(glassPanelCount(classic)).toBe(2);
    const s = sim(classic);
    expect(s.pressure.pcPa).toBeCloseTo(6.74, 2);
    expect(s.pressure.intakeCfm).toBeCloseTo(95.64, 2);
    expect(s.pressure.exhaustCfm).toBeCloseTo(56.71, 2);
    expect(s.pressure.balance).toBeCloseTo(0.407, 3);
    expect(s.pressure.class).toBe('positive');
    expect(s.state.airflow.noiseDba).toBeCloseTo(34.02, 2);
    expect(s.fans.map((f) => f.key)).toEqual(['front#0', 'front#1', 'front#2', 'rear#0']);
    expect(s.zones.map((z) => [z.zoneId, z.intakeFans, z.exhaustFans])).toEqual([['front', 3, 0], ['rear', 0, 1]]);
    expect(s.state.fans.cfm['rear#0']).toBeCloseTo(56.71, 2);
  });

  it('one free-flowing fan moves its rated 50 CFM', () => {
    const one = normalizeRig({ zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: 'a' }] });
    expect(sim(one).fans[0]!.cfmFree).toBeCloseTo(50, 9);
  });

  it('no active zone: empty lists, zero totals, neutral', () => {
    const s = sim(normalizeRig({}));
    expect(s).toMatchObject({ fans: [], zones: [], pressure: { intakeCfm: 0, exhaustCfm: 0, balance: 0, class: 'neutral', pcPa: 0 }, state: { airflow: { noiseDba: 0 } } });
  });

  it.each([
    ['a header reading 0 RPM while driven is estimated from its duty', 40, 0, false, 400 + 0.4 * 1100],
    ['a header reading 0 RPM at 0 % is stopped', 0, 0, false, 0],
    ['a measured reading is taken as is', 40, 900, false, 900],
    ['a stalled header turns at 0', 40, 900, true, 0],
  ])('%s', (_n, duty, reading, stalled, rpm) => {
    const s = simulateRig(classic, { duties: { a: duty, b: duty }, rpmOf: () => reading, isStalled: () => stalled });
    expect(s.fans[0]!.rpm).toBeCloseTo(rpm, 9);
    if (stalled) expect(s.pressure.intakeCfm).toBe(0);
  });

  it('a calibrated header turns at its curve\'s speed; points that are not numbers are left out', () => {
    const calibration = { rpmCurve: [{ dutyPct: 100, rpm: 1800 }, { dutyPct: 'x', rpm: 5 }, { dutyPct: 0, rpm: 0 }, { dutyPct: 50, rpm: 900 }] };
    const s = simulateRig(classic, { duties: { a: 25, b: 0 }, configOf: (h) => (h === 'a' ? { calibration: calibration as never } : null) });
    expect(s.fans.slice(0, 3).map((f) => f.rpm)).toEqual([450, 450, 450]);
    expect(s.fans[3]!.rpm).toBe(400);
  });

  it('a push-pull slot counts two fans and one flow; a stalled pull ring still lets the push fan move air', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 1, defaultChannelId: 'a', pullChannelId: 'b', slots: slots(1, 'exhaust', 'a'), content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    const s = simulateRig(rig, { duties: { a: 100, b: 100 }, isStalled: (h) => h === 'b' });
    expect(s.zones[0]).toMatchObject({ exhaustFans: 2 });
    expect(s.fans[1]).toMatchObject({ key: 'top#0:pull', cfmEff: 0, rpm: 0 });
    expect(s.fans[0]!.cfmEff).toBeGreaterThan(0);
    expect(s.zones[0]!.exhaustCfm).toBeCloseTo(s.fans[0]!.cfmEff, 9);
  });

  it('a model without a pressure rating adds a fixed flow; GPU fans add noise but no flow', () => {
    const rig = normalizeRig({
      fanSpecs: [{ id: 'flow-only', size: 120, maxRpm: 1000, maxCfm: 40, maxStaticPressure: 0, maxNoiseDba: 20 }],
      zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'flow-only', defaultChannelId: 'a' }, { id: 'gpu1', fanCount: 2, defaultChannelId: 'g' }],
    });
    const s = simulateRig(rig, { duties: { a: 100, g: 100 } });
    expect(s.pressure.intakeCfm).toBeCloseTo(40, 9);
    const gpu = s.fans.filter((f) => f.readOnly);
    expect(gpu.map((f) => [f.cfmEff, f.qNorm])).toEqual([[38, 1], [38, 1]]);
    expect(s.state.airflow.noiseDba).toBeGreaterThan(34);
  });

  it('an airflow override replaces the rated flow of the push fan only', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: 'a', slots: [{ index: 0, cfmOverride: 80 }] }] });
    expect(sim(rig).fans[0]!.cfmFree).toBeCloseTo(80, 9);
  });
});

const finding = (list: AdvisorFinding[], id: string) => list.find((f) => f.id === id);
const boardHeaders = (ids: string[]) => ids.map((id) => ({ id, name: id, board: true }));
const reAdvise = (rig: RigConfig, headers: string[] = [], duties?: Record<string, number>) => advise(rig, duties ? simulateRig(rig, { duties }) : sim(rig), boardHeaders(headers));

describe('advisor', () => {
  it('an empty rig gives no finding; exhaust fans only give missing-intake', () => {
    expect(reAdvise(normalizeRig({}))).toEqual([]);
    const ex = normalizeRig({ zones: [{ id: 'rear', fanCount: 2, defaultChannelId: 'h' }] });
    expect(reAdvise(ex).map((f) => f.id)).toEqual(['missing-intake']);
  });

  it('arctic-f12 on a dense, thick radiator loses 49 % and is fixed with lianli-p28-120', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'arctic-f12', defaultChannelId: 'h', content: { type: 'radiator', radiator: { size: 120, fpi: 'dense', depth: 'thick' } } }] });
    const f = finding(reAdvise(rig), 'fan-mismatch:front')!;
    expect(f).toMatchObject({ severity: 'info', anchorZoneId: 'front', params: { pct: 49, zone: 'front', fixTo: 'lianli-p28-120' } });
    expect(f.params.ring).toBeUndefined();
  });

  it.each([
    ['arctic-f12', 'medium', 'standard', 0.352], ['generic-120', 'dense', 'thick', 0.38],
  ])('%s on a %s, %s radiator loses about %f and is not reported', (id, fpi, depth, loss) => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 1, defaultSpecId: id, defaultChannelId: 'h', content: { type: 'radiator', radiator: { fpi, depth } } }] });
    expect(finLoss(rig, sim(rig).fans[0]!)).toBeCloseTo(loss, 2);
    expect(finding(reAdvise(rig), 'fan-mismatch:front')).toBeUndefined();
  });

  it.each([
    ['three 0.5 A frames', 3, 0.5, { amps: '1.50', max: '1.0', units: 3, unknown: 0 }],
    ['four 0.3 A frames', 4, 0.3, { amps: '1.20', max: '1.0', units: 4, unknown: 0 }],
    ['two 0.5 A frames', 2, 0.5, null],
    ['four 0.25 A frames', 4, 0.25, null],
  ])('header-current with %s on a 1 A header', (_n, count, amps, params) => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'x', size: 120, currentA: amps }], zones: [{ id: 'front', fanCount: count, defaultSpecId: 'x', defaultChannelId: 'H' }] });
    const f = finding(reAdvise(rig), 'header-current:H');
    if (params === null) expect(f).toBeUndefined();
    else expect(f).toMatchObject({ severity: 'warn', anchorZoneId: 'front', params: { header: 'H', ...params } });
  });

  it.each([
    ['front', 'top', false], ['front', 'bottom', false], ['bottom', 'top', true], ['rear', 'bottom', true], ['rear', 'top', false],
  ])('an AIO radiator in %s with ports at the %s is reported: %s', (zoneId, port, reported) => {
    const rig = normalizeRig({ loops: [{ id: 'L' }], pumps: [{ id: 'p', loopId: 'L' }], zones: [{ id: zoneId, fanCount: 3, defaultChannelId: 'h', content: { type: 'radiator', radiator: { loopId: 'L', portSide: port } } }] });
    expect(bleedSafe(zoneById(rig, zoneId)!)).toBe(!reported);
    expect(!!finding(reAdvise(rig), 'aio-bleed:p')).toBe(reported);
  });

  it('an AIO radiator below its pump is not moved onto a top zone that already holds a radiator', () => {
    const rig = normalizeRig({
      loops: [{ id: 'L1' }, { id: 'L2' }], pumps: [{ id: 'p1', loopId: 'L1' }, { id: 'p2', loopId: 'L2' }],
      zones: [
        { id: 'bottom', fanCount: 2, defaultChannelId: 'h', content: { type: 'radiator', radiator: { loopId: 'L1', size: 240 } } },
        { id: 'top', fanCount: 3, defaultChannelId: 'h', content: { type: 'radiator', radiator: { loopId: 'L2', size: 360 } } },
      ],
    });
    const f = finding(reAdvise(rig), 'aio-bleed:p1')!;
    expect(f).toMatchObject({ severity: 'warn', anchorZoneId: 'bottom', params: { zone: 'bottom' } });
    expect(f.params.fixTo).toBeUndefined();
    expect('fix' in f).toBe(false);
    // Disabled, the top zone still keeps its radiator for when it comes back.
    zoneById(rig, 'top')!.enabled = false;
    expect('fix' in finding(reAdvise(rig), 'aio-bleed:p1')!).toBe(false);
  });

  it('the pull ring that brakes a stronger push ring costs 7 %', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 1, defaultSpecId: 'arctic-p12-max', pullSpecId: 'generic-120', defaultChannelId: 'h', content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    expect(finding(reAdvise(rig), 'push-pull-brake:top')).toMatchObject({ params: { zone: 'top', weak: 'pull', strong: 'push', pct: 7, fixTo: 'arctic-p12-max' } });
    const helped = normalizeRig({ zones: [{ id: 'top', fanCount: 1, defaultSpecId: 'noctua-nf-f12', pullSpecId: 'arctic-f12', defaultChannelId: 'h', content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    expect(finding(reAdvise(helped), 'push-pull-brake:top')).toBeUndefined();
  });

  it.each([
    ['one 3-rotor 120 mm frame on 240 mm', 3, 'nzxt-f360-rgb', 240, { rad: 240, len: 360, fixTo: '360' }],
    ['two such frames on 360 mm', 6, 'nzxt-f360-rgb', 360, { rad: 360, len: 360, fixTo: '360' }],
    ['a 3-rotor 140 mm frame on 360 mm', 3, 'nzxt-f420-rgb', 360, { rad: 360, len: 420, fixTo: '420' }],
  ])('mono-rad-length: %s', (_n, count, model, size, params) => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: count, defaultSpecId: model, defaultChannelId: 'h', content: { type: 'radiator', radiator: { size } } }] });
    expect(rig.zones[0]!.fanCount).toBe(count);
    expect(finding(reAdvise(rig), 'mono-rad-length:top:push')).toMatchObject({ params });
  });

  it('unbound fans of both rings on one zone make one finding counting frames', () => {
    const rig = normalizeRig({ zones: [{ id: 'top', fanCount: 3, content: { type: 'radiator', radiator: { config: 'push-pull' } } }] });
    const list = reAdvise(rig, ['', 'h7']);
    expect(list.filter((f) => f.kind === 'unbound-fan')).toEqual([expect.objectContaining({ id: 'unbound-fan:top', params: { zone: 'top', slot: 1, count: 6, fixTo: 'h7' } })]);
    const frames = normalizeRig({ zones: [{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb' }] });
    expect(finding(reAdvise(frames), 'unbound-fan:front')!.params).toEqual({ zone: 'front', slot: 1, count: 2 });
  });

  it('proposes a free motherboard header for case fans, fan headers before pump headers, and none when none is free', () => {
    const h = (id: string, name: string, board = true) => ({ id, name, board });
    const cases: [string, ReturnType<typeof h>[], string[], string | null][] = [
      ['a graphics card header listed first is passed over', [h('gpu', 'GPU Fan 1', false), h('opt', 'CPU Optional'), h('s1', 'System Fan #1')], [], 'opt'],
      ['a pump-like header comes last', [h('pump', 'AIO Pump'), h('w', 'W_PUMP+'), h('s2', 'System Fan #2')], [], 's2'],
      ['bound headers are not free', [h('s1', 'System Fan #1'), h('s2', 'System Fan #2')], ['s1'], 's2'],
      ['only a pump header left is still proposed', [h('s1', 'System Fan #1'), h('pump', 'Pompe')], ['s1'], 'pump'],
      ['no free motherboard header: no proposal', [h('gpu', 'GPU Fan 1', false), h('s1', 'System Fan #1')], ['s1'], null],
    ];
    for (const [what, headers, bound, want] of cases) expect(freeCaseHeader(headers, new Set(bound)), what).toBe(want);
    // The finding carries no fix when nothing is free.
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3 }] });
    const f = finding(advise(rig, sim(rig), [h('gpu', 'GPU Fan 1', false)]), 'unbound-fan:front')!;
    expect(f.fix).toBeUndefined();
    expect(f.params.fixTo).toBeUndefined();
  });

  it('zones without a header are each offered a free header of their own; taken together the fixes bind them apart', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 3 }, { id: 'top', fanCount: 2 }, { id: 'rear', fanCount: 1 }] });
    const list = reAdvise(rig, ['h1', 'h2']).filter((f) => f.kind === 'unbound-fan');
    expect(list.map((f) => [f.id, f.params.fixTo ?? null])).toEqual([['unbound-fan:front', 'h1'], ['unbound-fan:top', 'h2'], ['unbound-fan:rear', null]]);
    for (const f of list) f.fix?.(rig);
    expect(rig.zones.map((z) => [z.id, z.defaultChannelId])).toEqual([['front', 'h1'], ['top', 'h2'], ['rear', '']]);
    // Taken one at a time, each fix binds the header its finding named.
    const one = normalizeRig({ zones: [{ id: 'front', fanCount: 3 }, { id: 'top', fanCount: 2 }] });
    finding(reAdvise(one, ['h1', 'h2']), 'unbound-fan:top')!.fix!(one);
    expect(finding(reAdvise(one, ['h1', 'h2']), 'unbound-fan:front')!.params.fixTo).toBe('h1');
    expect(zoneById(one, 'top')!.defaultChannelId).toBe('h2');
  });

  it('balance exactly -0.1 is not negative pressure', () => {
    const s = fakeSim(90, 100, [{ zoneId: 'rear', role: 'exhaust', cfmEff: 100 }]);
    expect(advise(normalizeRig({}), s, []).map((f) => f.id)).toEqual([]);
  });

  it('the negative-pressure fix turns the rear exhaust to intake, leading to 70 / 70', () => {
    const rig = normalizeRig({ zones: [{ id: 'front', fanCount: 1, defaultChannelId: 'h' }, { id: 'rear', fanCount: 1, defaultChannelId: 'h' }] });
    const s = fakeSim(40, 100, [{ key: 'rear#0', zoneId: 'rear', role: 'exhaust', cfmEff: 30 }]);
    const f = finding(advise(rig, s, []), 'negative-pressure')!;
    expect(f).toMatchObject({ anchorZoneId: 'rear', params: { pct: 60 } });
    expect(balanceOf(40 + 30, 100 - 30).balance).toBe(0);
    f.fix!(rig);
    expect(zoneById(rig, 'rear')!.slots[0]!.role).toBe('intake');
  });
});

/** A simulation with given totals and exhaust fans, for the rules that read only the simulation. */
function fakeSim(intake: number, exhaust: number, fans: Partial<SimFan>[]): RigSim {
  const full = [{ key: 'front#0', zoneId: 'front', role: 'intake' as const, cfmEff: intake }, ...fans].map((f, i) => ({
    rpm: 1000, cfmFree: 50, cfmEff: 0, spNow: 1, restriction: 0, noiseDba: 20, dpMmH2O: 0, qNorm: null, braking: false, stall: false,
    key: `k${i}`, zoneId: 'front', slotIndex: 0, role: 'intake' as const, channelId: 'h', specId: 'generic-120', onRadiator: false, readOnly: false, unit: 0, unitRotors: 1,
    ...f,
  }));
  return {
    fans: full,
    zones: [{ zoneId: 'front', intakeCfm: intake, exhaustCfm: 0, intakeFans: 1, exhaustFans: 0, onRadiator: false }, { zoneId: 'rear', intakeCfm: 0, exhaustCfm: exhaust, intakeFans: 0, exhaustFans: 1, onRadiator: false }],
    pressure: balanceOf(intake, exhaust),
    state: { fans: { rpm: {}, cfm: {} }, airflow: { intakeCfm: intake, exhaustCfm: exhaust, balance: balanceOf(intake, exhaust).balance, noiseDba: 0 } },
  };
}

describe('every fix removes its finding', () => {
  const cases: [string, object, string, string[]?, Record<string, number>?][] = [
    ['aio-bleed', { loops: [{ id: 'L' }], pumps: [{ id: 'p', loopId: 'L' }], zones: [{ id: 'bottom', fanCount: 3, defaultChannelId: 'h', content: { type: 'radiator', radiator: { loopId: 'L' } } }] }, 'aio-bleed:p'],
    ['aio-bleed onto an empty top zone', { loops: [{ id: 'L' }], pumps: [{ id: 'p', loopId: 'L' }], zones: [{ id: 'top', fanCount: 0 }, { id: 'rear', fanCount: 2, defaultChannelId: 'h', content: { type: 'radiator', radiator: { loopId: 'L', portSide: 'bottom' } } }] }, 'aio-bleed:p'],
    ['loop-reservoir', { loops: [{ id: 'L', kind: 'custom' }], pumps: [{ id: 'p', loopId: 'L', kind: 'custom', heightRank: 1 }], reservoirs: [{ id: 'r', loopId: 'L', heightRank: 1 }] }, 'loop-reservoir:p'],
    ['fan-mismatch', { zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'arctic-f12', defaultChannelId: 'h', content: { type: 'radiator', radiator: { size: 120, fpi: 'dense', depth: 'thick' } } }] }, 'fan-mismatch:front'],
    ['fan-mismatch on a pull ring', { zones: [{ id: 'front', fanCount: 1, defaultSpecId: 'lianli-p28-120', pullSpecId: 'arctic-f12', defaultChannelId: 'h', content: { type: 'radiator', radiator: { size: 120, fpi: 'dense', depth: 'thick', config: 'push-pull' } } }] }, 'fan-mismatch:front:pull'],
    ['mono-rad-length', { zones: [{ id: 'top', fanCount: 3, defaultSpecId: 'nzxt-f360-rgb', defaultChannelId: 'h', content: { type: 'radiator', radiator: { size: 240 } } }] }, 'mono-rad-length:top:push'],
    ['push-pull-brake', { zones: [{ id: 'top', fanCount: 1, defaultSpecId: 'arctic-p12-max', pullSpecId: 'generic-120', defaultChannelId: 'h', content: { type: 'radiator', radiator: { config: 'push-pull' } } }] }, 'push-pull-brake:top'],
    ['fighting-fans', { zones: [{ id: 'front', fanCount: 3, defaultChannelId: 'h', slots: [{ index: 0, role: 'intake' }, { index: 1, role: 'intake' }, { index: 2, role: 'exhaust' }], content: { type: 'radiator' } }] }, 'fighting-fans:front'],
    ['unbound-fan', { zones: [{ id: 'front', fanCount: 4 }] }, 'unbound-fan:front', ['h1']],
    ['unbound-fan on a pull ring', { zones: [{ id: 'top', fanCount: 2, slots: slots(2, 'exhaust', 'h'), content: { type: 'radiator', radiator: { config: 'push-pull' } } }] }, 'unbound-fan:top:pull'],
    ['negative-pressure', { zones: [{ id: 'front', fanCount: 1, defaultChannelId: 'a' }, { id: 'rear', fanCount: 1, defaultChannelId: 'b' }, { id: 'top', fanCount: 1, defaultChannelId: 'c' }] }, 'negative-pressure', [], { a: 60, b: 100, c: 30 }],
  ];

  it.each(cases)('%s', (_n, input, id, headers = [], duties = undefined) => {
    const rig = normalizeRig(input);
    const f = finding(reAdvise(rig, headers, duties), id);
    expect(f?.fix, `${id} has a fix`).toBeTypeOf('function');
    const copy = normalizeRig(JSON.parse(JSON.stringify(rig)));
    f!.fix!(copy);
    expect(finding(reAdvise(copy, headers, duties), id)).toBeUndefined();
    expect(normalizeRig(JSON.parse(JSON.stringify(copy)))).toEqual(normalizeRig(JSON.parse(JSON.stringify(normalizeRig(copy)))));
  });

  it('findings without a cure carry no fix', () => {
    const rig = normalizeRig({ fanSpecs: [{ id: 'x', size: 120, currentA: 0.5 }], zones: [{ id: 'rear', fanCount: 3, defaultSpecId: 'x', defaultChannelId: 'H' }] });
    const list = reAdvise(rig);
    expect(list.map((f) => [f.id, 'fix' in f])).toEqual([['header-current:H', false], ['missing-intake', false]]);
  });
});

describe('every fix in one pass', () => {
  // Findings of a made-up advisor, each holding while its test on the rig holds.
  const rule = (id: string, holds: (r: RigConfig) => boolean, fix: (r: RigConfig) => void) => ({ id, holds, fix });
  const rules = [
    rule('tower', (r) => r.towerSize !== 'full' || r.version > 1, (r) => { r.towerSize = 'full'; }),
    rule('same-tower', (r) => r.towerSize !== 'full', (r) => { r.towerSize = 'full'; }),
    rule('takes-back', () => true, (r) => { r.towerSize = 'sff'; r.probes = []; }),
    rule('brings-back', () => true, (r) => { r.version = 2; }),
    rule('front', (r) => !zoneById(r, 'front'), (r) => { r.zones.push(normalizeRig({ zones: [{ id: 'front', fanCount: 2 }] }).zones[0]!); }),
  ];
  const adviseOn = (r: RigConfig): AdvisorFinding[] => rules.filter((x) => x.holds(r)).map((x) => ({ id: x.id, kind: 'fighting-fans', severity: 'warn', anchorZoneId: null, params: {}, fix: x.fix }));

  it('reads the findings again before each fix and passes over one that is gone, takes back an earlier fix or brings back what it cleared', () => {
    const rig = normalizeRig({ towerSize: 'mid' });
    expect(applyEveryFix(rig, rules.map((x) => x.id), adviseOn)).toBe(2);
    expect(rig).toMatchObject({ towerSize: 'full', version: 1 });
    expect(rig.zones.map((z) => z.id)).toEqual(['front']);
    expect(adviseOn(rig).map((f) => f.id)).toEqual(['takes-back', 'brings-back']);
  });

  it('a finding without a fix, or not asked for, is left alone', () => {
    const rig = normalizeRig({});
    expect(applyEveryFix(rig, ['front', 'missing'], (r) => adviseOn(r).map((f) => (f.id === 'front' ? f : { ...f, fix: undefined })))).toBe(1);
    expect(rig.towerSize).toBe('mid');
  });
});

