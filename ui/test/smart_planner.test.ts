import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { Mulberry32 } from '../src/base/mulberry32';
import { sha256Hex } from '../src/base/sha256';
import { buildFlowTables, buildPlantMap, confirmationOffer, flowAt, ownedHeaders, type PlantMap } from '../src/smart/model/plant_map_model';
import {
  componentTargets, drawParityScenario, emptyPlan, parityGap, planSearch, plannerInput, powerEnvelope, SmartPlannerCache, type Scenario,
} from '../src/smart/model/plan_search_model';
import { defaultSmartSettings, normalizeSmartSettings } from '../src/smart/model/smart_records';
import { defaultPriors, engageMarginK, modelUsability, solveSteadyState, thermalEval, thermalPriors } from '../src/smart/model/thermal_model';
import { GOOD_GPU_CURVE, rigConfig, type RigOptions } from './smart_fixture';

const nodeSha = (s: string) => createHash('sha256').update(s, 'utf8').digest('hex');

describe('SHA-256', () => {
  it.each([
    ['empty', ''],
    ['abc', 'abc'],
    ['55 bytes: one block with the length', 'a'.repeat(55)],
    ['56 bytes: the length spills into a second block', 'a'.repeat(56)],
    ['64 bytes', 'b'.repeat(64)],
    ['multi-block', 'fingerprint '.repeat(100)],
    ['non-ASCII', 'Température · 温度 · 🌡'],
    ['a fingerprint text', '[[["air:hdr/front","air",["hdr/front"],["front"],false,null]],["","","","","","","","",""]]'],
  ])('%s agrees with node crypto', (_name, text) => {
    expect(sha256Hex(text)).toBe(nodeSha(text));
  });

  it('hashes an unpaired surrogate as U+FFFD', () => {
    expect(sha256Hex('a\uD800b')).toBe(nodeSha('a\uFFFDb'));
  });
});

describe('Mulberry32', () => {
  // The steps of the generator written again with big integers, masked to 32 bits at every step.
  function reference(seed: number, n: number): number[] {
    const M = (1n << 32n) - 1n;
    let state = BigInt(seed) & M;
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      state = (state + 1831565813n) & M;
      let e = state;
      e = ((e ^ (e >> 15n)) * (e | 1n)) & M;
      e = (e ^ ((e + (((e ^ (e >> 7n)) * (e | 61n)) & M)) & M)) & M;
      out.push(Number((e ^ (e >> 14n)) & M));
    }
    return out;
  }

  it.each([0, 1, 42, 0xffffffff, 2 ** 40 + 7])('follows the 32-bit steps for seed %s', (seed) => {
    const g = new Mulberry32(seed);
    expect(Array.from({ length: 50 }, () => g.nextU32())).toEqual(reference(seed, 50));
  });

  it('draws floats in [0, 1) and gauss from four of them', () => {
    const a = new Mulberry32(7);
    const b = new Mulberry32(7);
    const f = [a.float(), a.float(), a.float(), a.float()];
    expect(f.every((x) => x >= 0 && x < 1)).toBe(true);
    expect(b.gauss()).toBeCloseTo((f.reduce((s, x) => s + x, 0) - 2) * Math.sqrt(3), 12);
  });
});

const mapOf = (o: RigOptions = {}, owned?: string[]): PlantMap => {
  const cfg = rigConfig(o);
  return buildPlantMap(cfg, owned ?? ownedHeaders(cfg));
};

describe('plant map', () => {
  it('groups the radiator first, then the air headers in order, then the graphics card', () => {
    const m = mapOf({ gpuCurve: GOOD_GPU_CURVE });
    expect(m.groups.map((g) => [g.id, g.kind, g.role, g.headers])).toEqual([
      ['rad:top', 'radiator', 'exhaust', ['hdr/top']],
      ['air:hdr/front', 'air', 'intake', ['hdr/front']],
      ['air:hdr/rear', 'air', 'exhaust', ['hdr/rear']],
      ['gpu', 'gpu', 'intake', ['gpu/gpu-fan']],
    ]);
    expect(m.pumps).toEqual(['hdr/pump']);
    expect(m.loopGroups).toEqual(['rad:top']);
    expect(m.noLoop).toBe(false);
    expect(m.cLeak).toBe(15);
    expect(m.fingerprint).toMatch(/^[0-9a-f]{64}$/);
    expect(m.groups.find((g) => g.id === 'gpu')!.fixed).toBe(false);
  });

  it('hashes the exact fingerprint text of groups and Sentinel sensors', () => {
    const m = mapOf({ loop: false, gpuCurve: GOOD_GPU_CURVE });
    const text = JSON.stringify([
      [['air:hdr/front', 'air', ['hdr/front'], ['front'], false, null], ['air:hdr/rear', 'air', ['hdr/rear'], ['rear'], false, null], ['gpu', 'gpu', ['gpu/gpu-fan'], ['gpu1'], false, null]],
      ['cool-1', '', '', 'gpu-1', '', 'tctl-1', '', '', ''],
    ]);
    expect(m.fingerprint).toBe(nodeSha(text));
  });

  it.each([
    ['both rings on one header', 'same', 'single'],
    ['the pull ring on its own header', 'split', 'split'],
  ] as const)('a push-pull radiator with %s has duo %s', (_n, pp, duo) => {
    const m = mapOf({ pushPull: pp });
    expect(m.groups[0]!.duo).toBe(duo);
    if (duo === 'split') {
      expect(m.groups[0]!.headers).toEqual(['hdr/top', 'hdr/pull']);
      expect(m.groups[0]!.floorPct).toBe(0);
    }
  });

  it('caps an over-drawn header at 85 % unless a confirmation covers it', () => {
    const over = mapOf({ frontCount: 4, frontCurrentA: 0.3 });
    const h = over.headers['hdr/front']!;
    expect(h.currentA).toBeCloseTo(1.2, 9);
    expect([h.capPct, h.capBy]).toEqual([85, 'header']);
    expect(over.groups.find((g) => g.id === 'air:hdr/front')!.capBy).toBe('header');
    const ok = mapOf({ frontCount: 4, frontCurrentA: 0.3, confirmA: 1.5 });
    expect([ok.headers['hdr/front']!.capPct, ok.headers['hdr/front']!.capBy]).toEqual([100, null]);
  });

  it.each([[1.23, 1.3], [1.2, 1.2], [0.31, 0.5], [7, 5]])('offers a confirmation of %s A as %s A', (a, want) => {
    expect(confirmationOffer(a)).toBeCloseTo(want, 9);
  });

  it('fixes a graphics card whose curve spans too little with noControl, without changing the fingerprint', () => {
    const good = mapOf({ gpuCurve: GOOD_GPU_CURVE });
    const weak = mapOf({ gpuCurve: [{ dutyPct: 20, rpm: 0 }, { dutyPct: 40, rpm: 800 }, { dutyPct: 100, rpm: 1000 }] });
    const gpu = weak.groups.find((g) => g.id === 'gpu')!;
    expect([gpu.fixed, gpu.fixedWhy]).toEqual([true, 'noControl']);
    expect(weak.fingerprint).toBe(good.fingerprint);
  });

  it('changes the fingerprint when a slot moves to another header, not when a fan spec changes', () => {
    const base = mapOf();
    expect(mapOf({ frontSpec: 'case-120b' }).fingerprint).toBe(base.fingerprint);
    expect(mapOf({ topHeader: 'hdr/top2' }).fingerprint).not.toBe(base.fingerprint);
  });

  it('counts a virtual Sentinel sensor as none in the fingerprint', () => {
    expect(mapOf({ sentinelGpuCore: 'vs:core' }).fingerprint).toBe(mapOf({ sentinelGpuCore: null }).fingerprint);
    expect(mapOf({ sentinelGpuCore: 'vs:core' }).fingerprint).not.toBe(mapOf().fingerprint);
  });

  it('fixes a group with a header that is not owned', () => {
    const cfg = rigConfig();
    const m = buildPlantMap(cfg, ownedHeaders(cfg).filter((h) => h !== 'hdr/rear'));
    const rear = m.groups.find((g) => g.id === 'air:hdr/rear')!;
    expect([rear.fixed, rear.fixedWhy]).toEqual([true, 'notOwned']);
  });
});

describe('flow tables', () => {
  const cfg = rigConfig();
  const map = buildPlantMap(cfg, ownedHeaders(cfg));
  const t = buildFlowTables(map, cfg, thermalPriors(cfg, map));

  it('reads a case pressure beyond ±4 Pa on the extended line, never below 0', () => {
    const row = Float64Array.from([10, 6, 2, 10, 6, 2]);
    expect(flowAt(row, 1, -8)).toBeCloseTo(14, 12);
    expect(flowAt(row, 1, 8)).toBe(0);
    expect(flowAt(row, 0, 2)).toBeCloseTo(4, 12);
  });

  it('moves more air and makes more noise as the duty rises', () => {
    const front = t.groups[1]!;
    expect(front.qIn[100 * 3 + 1]!).toBeGreaterThan(front.qIn[50 * 3 + 1]!);
    expect(front.qOut.every((v) => v === 0)).toBe(true);
    expect(front.np[100]!).toBeGreaterThan(front.np[50]!);
    // an intake meets more resistance against a positive case pressure
    expect(front.qIn[80 * 3 + 2]!).toBeLessThan(front.qIn[80 * 3]!);
    const rad = t.groups[0]!;
    expect(rad.qRad[80 * 3 + 1]).toBe(rad.qOut[80 * 3 + 1]);
  });
});

const idleScenario = (over: Partial<Scenario> = {}): Scenario => ({
  pCpuW: 45, pGpuW: 30, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null, ceilingC: null, character: null,
  limiter: { cpu: 'none', gpu: 'none' }, fixed: {}, quiet: false, ...over,
});

describe('thermal model', () => {
  it('without a loop uses the still-air conductance and lets the CPU follow the case air', () => {
    const cfg = rigConfig({ loop: false });
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const t = buildFlowTables(map, cfg, thermalPriors(cfg, map));
    expect(map.noLoop).toBe(true);
    const ev = solveSteadyState(t, [50, 50, 50], { pCpuW: 100, pGpuW: 200, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null });
    expect(ev.qRad).toBe(0);
    expect(ev.gW).toBe(1.5);
    expect(ev.ss.cpu).toBeCloseTo(ev.tCaseC + 25, 9);
  });

  it('pins the case pressure at −16 Pa when the exhaust outruns every intake', () => {
    const cfg = rigConfig();
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const t = buildFlowTables(map, cfg, thermalPriors(cfg, map));
    // no intake running, radiator and rear at full exhaust
    const ev = solveSteadyState(t, [100, 0, 100, 0], { pCpuW: 100, pGpuW: 100, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null });
    expect(ev.pcPa).toBeGreaterThanOrEqual(-16);
    const all = solveSteadyState(t, [100, 100, 100, 100], { pCpuW: 100, pGpuW: 100, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null });
    expect(Math.abs(all.pcPa)).toBeLessThanOrEqual(16);
    // with the front intake left out of the sum the balance must be negative
    expect(ev.pcPa).toBeLessThan(0);
  });

  it('brings a warm coolant toward its target with the loop time constant', () => {
    const cfg = rigConfig();
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const p = { ...defaultPriors(), uaRefWPerK: 45, qRefCfm: 150 };
    const flows = { pcPa: 0, qIn: 100, qOut: 100, qRad: 100, qFeed: 0, dba: 20, gpuRpm: 1500 };
    const st = { pCpuW: 100, pGpuW: 0, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null };
    const steady = thermalEval(map, p, flows, st, false);
    // pick the loop capacity that makes tau 300 s
    const p300 = { ...p, cWJPerK: 300 * steady.gW };
    const warm = thermalEval(map, p300, flows, { ...st, coolantNowC: steady.ss.coolant + 10 }, false);
    expect(warm.tauWS).toBeCloseTo(300, 9);
    expect(warm.t60.coolant).toBeCloseTo(steady.ss.coolant + 10 * Math.exp(-0.2), 9);
  });

  it('takes the graphics speed as 1500 rpm without a graphics group', () => {
    const cfg = rigConfig();
    (cfg.rig as { zones: unknown[] }).zones.pop();
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const t = buildFlowTables(map, cfg, thermalPriors(cfg, map));
    expect(t.gpuGroup).toBe(-1);
    const ev = solveSteadyState(t, [50, 50, 50], { pCpuW: 100, pGpuW: 200, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null });
    const p = t.priors;
    expect(ev.rgKPerW).toBeCloseTo(p.rG0KPerW + p.rGcKPerW * (1500 / 1400) ** -0.7, 12);
  });

  it('derives the radiator defaults from the loop radiator', () => {
    const cfg = rigConfig();
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const p = thermalPriors(cfg, map);
    expect([p.uaRefWPerK, p.qRefCfm]).toEqual([45, 150]);
  });

  describe('model usability', () => {
    const cfg = rigConfig();
    const map = buildPlantMap(cfg, ownedHeaders(cfg));
    const model = (over: Record<string, unknown> = {}) => ({
      version: 1, accepted: true, fingerprint: map.fingerprint, confidence: 'high',
      params: { uaRef: { value: 60, status: 'fitted' }, rDw: { value: 0.2, status: 'fitted' } }, ...over,
    });
    it.each([
      ['no model', null, { usable: false, why: null }],
      ['a newer model', model({ version: 2 }), { usable: false, why: 'tooNew' }],
      ['a model not accepted, even on this rig', model({ accepted: false }), { usable: false, why: 'rejected' }],
      ['a model of another rig', model({ fingerprint: 'f'.repeat(64) }), { usable: false, why: 'stale' }],
      ['a prior out of bounds', model({ params: { m: { value: 5, status: 'prior' } } }), { usable: true, why: null }],
      ['a fitted value out of bounds', model({ params: { m: { value: 5, status: 'fitted' } } }), { usable: false, why: 'invalid' }],
      ['a fitting model', model(), { usable: true, why: null }],
    ])('%s', (_n, m, want) => {
      const s = normalizeSmartSettings({ model: m });
      expect(modelUsability(s, map)).toEqual(want);
    });

    it('overlays a usable model and drops the margin, keeps the defaults for a stale one', () => {
      const good = { ...cfg, smart: { version: 1, model: model() } };
      expect(thermalPriors(good, map).uaRefWPerK).toBe(60);
      expect(engageMarginK(normalizeSmartSettings(good.smart), map)).toBe(0);
      const stale = { ...cfg, smart: { version: 1, model: model({ fingerprint: '0'.repeat(64) }) } };
      expect(thermalPriors(stale, map).uaRefWPerK).toBe(45);
      expect(engageMarginK(normalizeSmartSettings(stale.smart), map)).toBe(5);
    });
  });
});

describe('plan search', () => {
  const planFor = (cfgOver: Record<string, unknown>, sc: Partial<Scenario>, rig: RigOptions = {}) => {
    const cfg = { ...rigConfig({ gpuCurve: GOOD_GPU_CURVE, ...rig }), ...cfgOver };
    const e = new SmartPlannerCache().build(cfg, ownedHeaders(cfg), null);
    const inp = plannerInput(e.tables, e.cfg, idleScenario(sc));
    return { plan: planSearch(e.tables, inp), e, inp };
  };

  it('stays at the floors when every target is met there', () => {
    const calm = { smart: { version: 1, character: 'silent', pressure: { enabled: false } } };
    const { plan } = planFor(calm, { pCpuW: 20, pGpuW: 10, tAmbC: 18 });
    for (const g of plan.groups) {
      expect(g.x).toBe(g.floorPct);
      expect(g.reason).toBe('quiet');
    }
    for (const c of Object.values(plan.components)) expect(['held', 'ignored']).toContain(c.state);
    expect(plan.evals).toBeGreaterThan(0);
  });

  it('lets the pressure band break only ties of the thermal cost', () => {
    // silent: no cost below the targets, so every candidate ties and the underpressure decides
    const { plan } = planFor({ smart: { version: 1, character: 'silent' } }, { pCpuW: 20, pGpuW: 10, tAmbC: 18 });
    const front = plan.groups.find((g) => g.id === 'air:hdr/front')!;
    expect(front.x).toBeGreaterThan(front.floorPct);
    expect(front.reason).toBe('pressure');
    expect(plan.pressure.balance).toBeGreaterThan(-0.1);
  });

  it('marks a component no duty can hold unreachable, and the character cap then limits the plan', () => {
    const { plan } = planFor({}, { pCpuW: 600, pGpuW: 30, ceilingC: 55 });
    expect(plan.components.cpu.state).toBe('unreachable');
    expect(plan.capDb).toBe(36);
    expect(plan.dba).toBeLessThanOrEqual(36 + 1e-9);
    const max = planFor({}, { pCpuW: 600, pGpuW: 30, ceilingC: 55, character: 'max' }).plan;
    expect(max.capDb).toBeNull();
  });

  it('raises the fans for a hot load and names the component that asked', () => {
    const { plan } = planFor({}, { pCpuW: 220, pGpuW: 300 });
    const rad = plan.groups.find((g) => g.id === 'rad:top')!;
    expect(rad.x).toBeGreaterThan(rad.floorPct);
    expect(['cpu', 'coolant', 'case', 'gpuCore', 'lean', 'pressure']).toContain(rad.reason);
    expect(plan.cheapest === null || typeof plan.cheapest.group === 'string').toBe(true);
  });

  it('keeps the quiet-hours cap no lower than the noise of the floors', () => {
    const quiet = { noise: { quietHours: { enabled: true, from: '22:00', to: '07:30', capDba: 16 } } };
    const { plan, e } = planFor({ smart: { version: 1, ...quiet } }, { quiet: true });
    let np = 0;
    e.tables.groups.forEach((g, i) => { np += g.np[plan.groups[i]!.floorPct]!; });
    expect(plan.capDb).toBeCloseTo(10 * Math.log10(np), 9);
  });

  it('gives a silent power-limited CPU the 92 °C target whatever the ceiling', () => {
    const { e } = planFor({}, {});
    const inp = plannerInput(e.tables, e.cfg, idleScenario({ character: 'silent', limiter: { cpu: 'power', gpu: 'none' }, ceilingC: 60 }));
    expect(componentTargets(e.map, e.priors, inp).cpu.c).toBe(92);
  });

  it('never applies quiet hours to a scenario that does not ask for them', () => {
    const quiet = { noise: { quietHours: { enabled: true, from: '00:00', to: '23:59', capDba: 16 } } };
    const { plan } = planFor({ smart: { version: 1, ...quiet } }, {});
    expect(plan.capDb).toBeNull();
  });

  it('finds the power envelope at the caps', () => {
    const { e } = planFor({}, {});
    const env = powerEnvelope(e.tables, { pCpuW: 0, pGpuW: 0, tAmbC: 24, coolantNowC: null, gpuCoreNowC: null },
      { ceilingC: 80, character: 'balanced', settings: defaultSmartSettings(), marginK: 5, sentinelCfg: e.cfg.sentinel });
    expect(env.cpuMaxW).toBeGreaterThan(50);
    expect(env.cpuMaxW).toBeLessThan(2000);
    expect(env.gpuMaxW).toBeGreaterThan(50);
  });

  it('keeps the empty plan for failures', () => {
    const p = emptyPlan();
    expect(p.groups).toEqual([]);
    expect(p.components.case).toEqual({ available: false, pred: null, pred60: null, ceilingEff: null, state: 'ignored', why: 'noModel' });
  });
});

describe('planner cache', () => {
  it('reuses an entry on an unchanged configuration and keeps six', () => {
    const cache = new SmartPlannerCache();
    const cfg = rigConfig();
    const a = cache.build(cfg, ownedHeaders(cfg), null);
    expect(cache.build(cfg, ownedHeaders(cfg), null)).toBe(a);
    const cool = cache.build(cfg, ownedHeaders(cfg), 'cool');
    expect((cool.cfg.smart as { character: string }).character).toBe('cool');
    expect((cfg.smart as { character: string }).character).toBe('balanced');
    for (const c of [55, 60, 65, 70, 75, 80]) cache.build({ ...cfg, smart: { version: 1, ceilingC: c, actuators: { [`x${c}`]: {} } } }, ownedHeaders(cfg), null);
    expect(cache.count).toBe(6);
    expect(cache.build(cfg, ownedHeaders(cfg), null)).not.toBe(a);
  });
});

describe('parity scenarios', () => {
  it('draws the same scenarios from the same seed, within their ranges', () => {
    const map = mapOf();
    const a = new Mulberry32(1234);
    const b = new Mulberry32(1234);
    for (let i = 0; i < 20; i++) {
      const s = drawParityScenario(a, map);
      expect(drawParityScenario(b, map)).toEqual(s);
      expect(s.pCpuW).toBeGreaterThanOrEqual(20);
      expect(s.pCpuW).toBeLessThan(250);
      expect(s.ceilingC).toBeGreaterThanOrEqual(55);
      expect(s.ceilingC).toBeLessThanOrEqual(95);
      expect(['power', 'thermal', 'light', 'none', 'unknown']).toContain(s.limiter.cpu);
    }
  });

  it('measures the largest duty gap and counts a missing header as 100', () => {
    const local = { ...emptyPlan(), groups: [{ id: 'g1', duties: { a: 40, b: 50 } }, { id: 'g2', duties: { c: 30 } }] } as never;
    expect(parityGap(local, { groups: [{ id: 'g1', duties: { a: 41, b: 50 } }, { id: 'g2', duties: { c: 30 } }] })).toEqual({ gapPct: 1, group: 'g1' });
    expect(parityGap(local, { plan: { groups: [{ id: 'g1', duties: { a: 40, b: 50 } }] } })).toEqual({ gapPct: 100, group: 'g2' });
  });
});
