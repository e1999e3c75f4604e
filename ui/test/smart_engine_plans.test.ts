// The plans the engine's planner must reproduce: a few rigs, each with scenarios drawn as the parity
// check draws them, planned here and kept in tests/fixtures/smart_plan/plans.json, which the stand-in
// engine's own test reads. This test fails when the planner here no longer gives those plans; after
// a deliberate change, write the file again with KESTROVA_WRITE_FIXTURES=1 and let the engine's test
// say whether it follows.

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { JsonObject } from '../src/base/json';
import { Mulberry32 } from '../src/base/mulberry32';
import { buildFlowTables, buildPlantMap, ownedHeaders } from '../src/smart/model/plant_map_model';
import { drawParityScenario, planSearch, plannerInput, type Scenario } from '../src/smart/model/plan_search_model';
import { thermalPriors } from '../src/smart/model/thermal_model';
import { GOOD_GPU_CURVE, rigConfig } from './smart_fixture';

const FILE = join(__dirname, '..', '..', 'tests', 'fixtures', 'smart_plan', 'plans.json');
const SCENARIOS = 12;

const modelOf = (fingerprint: string) => ({
  version: 1, revision: 2, fingerprint, source: 'tune', tuneId: 'tune-1', confidence: 'high', accepted: true,
  params: {
    uaRef: { value: 38, status: 'fitted' }, m: { value: 0.62, status: 'fitted' }, rDw: { value: 0.2, status: 'fitted' },
    rGc: { value: 0.08, status: 'low' }, tAmbC: { value: 23, status: 'measured' }, kappaPull: { value: 0.05, status: 'measured' },
    cW: { value: 99999, status: 'prior' },
  },
  bias: { coolant: 0.4, gpu: -0.6 },
});

/** The rigs: what each brings that the others do not. */
function rigs(): { name: string; config: JsonObject; quiet: boolean }[] {
  const split = rigConfig({ pushPull: 'split', gpuCurve: GOOD_GPU_CURVE });

  const noLoop = rigConfig({ loop: false, gpuCurve: GOOD_GPU_CURVE });
  (noLoop.channels as JsonObject[]).find((c) => c.channelId === 'hdr/rear')!.enabled = false;
  noLoop.sentinel = { sensors: { gpuHotspot: '', gpuMemory: 'mem-1', tctl: 'tctl-1' }, limits: { gpuCoreC: 75 } };

  const learned = rigConfig({ pushPull: 'same', frontCount: 4, frontCurrentA: 0.3, gpuCurve: GOOD_GPU_CURVE });
  const fingerprint = buildPlantMap(learned, ownedHeaders(learned)).fingerprint;
  learned.smart = {
    version: 1, mode: 'active', ceilingC: 74, character: 'silent', engageBandC: 3, cpuPolicy: 'clocks',
    components: { cpu: { ceilingC: 70, weight: 2 }, case: { maxDeltaC: 8 } },
    actuators: { 'hdr/rear': { maxPct: 70, listenWeight: 1.4 } },
    noise: { capDba: 40, quietHours: { enabled: true, capDba: 30 } },
    pressure: { enabled: true, lo: 0.1, hi: 0.3 },
    model: modelOf(fingerprint),
  };
  learned.noiseBudget = { enabled: true, targetDba: 38 };

  const curves = rigConfig({ pushPull: 'split' });
  const front = (curves.channels as JsonObject[]).find((c) => c.channelId === 'hdr/front')!;
  front.calibration = { startDuty: 25, rpmCurve: [{ dutyPct: 100, rpm: 1450 }, { dutyPct: 20, rpm: 380 }, { dutyPct: 60, rpm: 900 }, { dutyPct: 80, rpm: 880 }] };
  curves.smart = { version: 1, mode: 'trial', ceilingC: 88, character: 'cool', actuators: { 'hdr/pull': { excluded: true } } };
  (curves.rig as JsonObject).case = { glass: { window: false, tray: false, front: false, top: false }, fanHeaderMaxA: 2 };

  return [
    { name: 'split push-pull radiator and a steerable graphics card', config: split, quiet: false },
    { name: 'no loop, a disabled header, an empty hotspot sensor', config: noLoop, quiet: false },
    { name: 'learned model in force, over-drawn header, quiet hours and caps', config: learned, quiet: true },
    { name: 'calibrated header, excluded pull ring, no graphics curve', config: curves, quiet: false },
  ];
}

interface PlanRow { scenario: Scenario; x: Record<string, number>; duties: Record<string, Record<string, number>>; dba: number }
interface Case { name: string; config: JsonObject; fingerprint: string; plans: PlanRow[] }

function plansOf(): Case[] {
  return rigs().map((r, i) => {
    const owned = ownedHeaders(r.config);
    const map = buildPlantMap(r.config, owned);
    const tables = buildFlowTables(map, r.config, thermalPriors(r.config, map));
    const rng = new Mulberry32(1000 + i);
    const plans: PlanRow[] = [];
    for (let n = 0; n < SCENARIOS; n++) {
      const scenario = { ...drawParityScenario(rng, map), quiet: r.quiet && n % 2 === 0 };
      const plan = planSearch(tables, plannerInput(tables, r.config, scenario));
      plans.push({
        scenario,
        x: Object.fromEntries(plan.groups.map((g) => [g.id, g.x])),
        duties: Object.fromEntries(plan.groups.map((g) => [g.id, g.duties])),
        dba: plan.dba,
      });
    }
    return { name: r.name, config: r.config, fingerprint: map.fingerprint, plans };
  });
}

describe('plans the engine reproduces', () => {
  const cases = plansOf();
  if (process.env.KESTROVA_WRITE_FIXTURES === '1') writeFileSync(FILE, `${JSON.stringify({ cases }, null, 1)}\n`);
  const stored = JSON.parse(readFileSync(FILE, 'utf8')) as { cases: Case[] };

  it('the rigs cover steered and fixed groups, split duos, and plans off their floors', () => {
    const ids = new Set(cases.flatMap((c) => c.plans.flatMap((p) => Object.keys(p.x))));
    expect(ids).toEqual(new Set(['rad:top', 'air:hdr/front', 'air:hdr/rear', 'gpu']));
    const xs = cases.flatMap((c) => c.plans.flatMap((p) => Object.values(p.x)));
    expect(new Set(xs).size).toBeGreaterThan(10);
    expect(cases.some((c) => c.plans.some((p) => Object.keys(p.scenario.fixed).length > 0))).toBe(true);
  });

  it.each(cases.map((c, i) => [c.name, i] as const))('%s: the stored plans are this planner\'s', (_name, i) => {
    expect(stored.cases[i]).toEqual(JSON.parse(JSON.stringify(cases[i])));
  });
});
