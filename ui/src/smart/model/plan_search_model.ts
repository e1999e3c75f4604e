// Third stage of the local smart planner: from a scenario (powers, room, ceiling, character, load
// class, what the fans that are not steered run at) a target per smart component, a noise cap and
// a cost that trades decibels against degrees over target; then the search for the cheapest whole
// percent duty of every steered group, and the plan with its explanation. The engine runs the same
// search for real; the pages use this copy for previews, the power envelope, the lowest ceiling
// the fans can hold, and a parity check against the engine. Pure.

import { isObject, type JsonObject } from '../../base/json';
import type { Mulberry32 } from '../../base/mulberry32';
import { floorBand, limitOf, normalizeSentinelConfig, type ProtectedRole } from '../../control/model/sentinel_records';
import {
  buildFlowTables, buildPlantMap, configChannels, duoView, dutyAtRpm, plannerSettings, withCharacter, type PlantMap, type PlanTables,
} from './plant_map_model';
import { smartComponents, smartSettingsTooNew, type SmartComponent, type SmartSettings } from './smart_records';
import type { DuoRow } from './smart_runtime_records';
import { engageMarginK, solveFlows, solveSteadyState, thermalEval, radiatorIsIntake, thermalPriors, type PlannerState, type ThermalEval, type ThermalPriors } from './thermal_model';

// Characters and records --------------------------------------------------------------------------

export interface CharacterRow { lambda: number; mu: number; floorPct: number; noiseCapDb: number | null; cpuPolicy: 'quiet' | 'clocks'; caseDeltaK: number }

export const smartCharacters: Readonly<Record<string, CharacterRow>> = Object.freeze({
  silent: { lambda: 1.5, mu: 0, floorPct: 0, noiseCapDb: 30, cpuPolicy: 'quiet', caseDeltaK: 12 },
  balanced: { lambda: 3, mu: 0.05, floorPct: 25, noiseCapDb: 36, cpuPolicy: 'quiet', caseDeltaK: 10 },
  cool: { lambda: 6, mu: 0.15, floorPct: 35, noiseCapDb: 42, cpuPolicy: 'clocks', caseDeltaK: 8 },
  max: { lambda: 30, mu: 0.3, floorPct: 50, noiseCapDb: null, cpuPolicy: 'clocks', caseDeltaK: 6 },
});
export const characterRow = (c: string | null | undefined): CharacterRow => smartCharacters[c ?? ''] ?? smartCharacters.balanced!;

export type LimiterClass = 'power' | 'thermal' | 'light' | 'none' | 'unknown';

export interface Scenario {
  pCpuW: number; pGpuW: number; tAmbC: number; coolantNowC: number | null; gpuCoreNowC: number | null;
  ceilingC: number | null; character: string | null; limiter: { cpu: string; gpu: string };
  fixed: Record<string, { pct: number | null; rpm: number | null }>; quiet: boolean;
  trimCoolantK?: number; trimGpuK?: number; pCpuT60W?: number | null; pGpuT60W?: number | null;
}

export interface ComponentTarget { c: number | null; weight: number; active: boolean; why: string | null; linked: boolean; available: boolean }

export interface SearchInput {
  settings: SmartSettings; character: string; ceilingC: number; cpuPolicy: 'quiet' | 'clocks'; limiter: { cpu: string; gpu: string };
  capDba: number | null; quietCapDba: number | null; fixed: Scenario['fixed']; meas: Partial<Record<SmartComponent, number | null>>;
  warm: Record<string, number> | null; deadlineMs: number | null; now: (() => number) | null; additivePressure: boolean;
  gpuAvailable: boolean; cpuAvailable: boolean; state: PlannerState; marginK: number;
  sentinelStart: Record<SmartComponent, number>; sentinelSensors: Record<string, string | null>;
}

export interface PlanGroupRow {
  id: string; kind: string; x: number; duties: Record<string, number>; rpm: Record<string, number>; dba: number; floorPct: number;
  capPct: number; capBy: string | null; fixed: boolean; fixedWhy: string | null; duo: DuoRow | null; reason: string;
  args: { meas?: number | null; target?: number | null; pred?: number | null; cap?: string | null }; priceKPerDb: number | null;
}
export interface PlanComponent {
  available: boolean; pred: number | null; pred60: number | null; ceilingEff: number | null;
  state: 'held' | 'price' | 'priceCapped' | 'unreachable' | 'ignored'; why: string | null;
}
export interface SmartPlan {
  groups: PlanGroupRow[];
  components: Record<SmartComponent, PlanComponent>;
  dba: number; capDb: number | null;
  pressure: { pcPa: number; balance: number; intakeCfm: number; exhaustCfm: number };
  cheapest: { group: string; stepPct: number; component: string; dK: number; dDb: number } | null;
  evals: number; overrun: boolean;
}

export function emptyPlan(): SmartPlan {
  const components = {} as Record<SmartComponent, PlanComponent>;
  for (const k of smartComponents) components[k] = { available: false, pred: null, pred60: null, ceilingEff: null, state: 'ignored', why: 'noModel' };
  return { groups: [], components, dba: 0, capDb: null, pressure: { pcPa: 0, balance: 0, intakeCfm: 0, exhaustCfm: 0 }, cheapest: null, evals: 0, overrun: false };
}

const STEP = 5;
const GREEDY_STEPS = 60;
const GREEDY_MIN_GAIN = 0.05;
const REFINE_PASSES = 20;
const TRADE_STEPS = [20, 5, 1] as const;
const TRADE_MOVES = 40;
const UNREACHABLE_WEIGHT = 0.25;
const TOL = 0.000000001;
const TINY = 0.000000000001;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const SENTINEL_ROLE: Record<SmartComponent, ProtectedRole> = {
  cpu: 'tctl', coolant: 'coolant', gpuCore: 'gpuCore', gpuHotspot: 'gpuHotspot', gpuMemory: 'gpuMemory', case: 'case',
};

// Caps and inputs ---------------------------------------------------------------------------------

/** The noise cap of a configuration: the user's, the noise budget's and (quiet) the quiet hours', the lowest; null for none. */
export function noiseCap(cfg: JsonObject, quiet: boolean): number | null {
  const s = plannerSettings(cfg);
  const caps: number[] = [];
  if (s.noise.capDba !== null) caps.push(s.noise.capDba);
  const nb = isObject(cfg.noiseBudget) ? cfg.noiseBudget : null;
  if (nb && nb.enabled === true && finite(nb.targetDba)) caps.push(nb.targetDba);
  if (quiet && s.noise.quietHours.enabled) caps.push(s.noise.quietHours.capDba);
  return caps.length > 0 ? Math.min(...caps) : null;
}

/** The effective CPU policy: the settings' own, else the character's. */
export const cpuPolicyOf = (s: SmartSettings, character: string): 'quiet' | 'clocks' =>
  (s.cpuPolicy === 'quiet' || s.cpuPolicy === 'clocks' ? s.cpuPolicy : characterRow(character).cpuPolicy);

/** What the search reads of a configuration and a scenario. */
export function plannerInput(t: PlanTables, cfg: JsonObject, sc: Scenario): SearchInput {
  const s = plannerSettings(cfg);
  const character = sc.character ?? s.character;
  const sentinel = normalizeSentinelConfig(cfg.sentinel);
  const sentinelStart = {} as Record<SmartComponent, number>;
  for (const k of smartComponents) sentinelStart[k] = floorBand(SENTINEL_ROLE[k], limitOf(sentinel, SENTINEL_ROLE[k])).startC;
  return {
    settings: s, character, ceilingC: sc.ceilingC ?? s.ceilingC, cpuPolicy: cpuPolicyOf(s, character), limiter: { ...sc.limiter },
    capDba: noiseCap(cfg, false), quietCapDba: sc.quiet && s.noise.quietHours.enabled ? s.noise.quietHours.capDba : null,
    fixed: sc.fixed ?? {}, meas: {}, warm: null, deadlineMs: null, now: null, additivePressure: false,
    gpuAvailable: sc.pGpuW > 0, cpuAvailable: finite(sc.pCpuW),
    state: {
      pCpuW: sc.pCpuW, pGpuW: sc.pGpuW, tAmbC: sc.tAmbC, coolantNowC: sc.coolantNowC, gpuCoreNowC: sc.gpuCoreNowC,
      trimCoolantK: sc.trimCoolantK ?? 0, trimGpuK: sc.trimGpuK ?? 0, pCpuT60W: sc.pCpuT60W ?? null, pGpuT60W: sc.pGpuT60W ?? null,
    },
    marginK: engageMarginK(s, t.map), sentinelStart, sentinelSensors: sentinel.sensors,
  };
}

/** One target per smart component for a ceiling. */
export function componentTargets(map: PlantMap, priors: ThermalPriors, inp: SearchInput): Record<SmartComponent, ComponentTarget> {
  const s = inp.settings;
  const m = Math.min(5, Math.max(0, finite(inp.marginK) ? inp.marginK : 5));
  const C = inp.ceilingC - m;
  const Ta = inp.state.tAmbC;
  const st = inp.sentinelStart;
  const loop = !map.noLoop;
  const comps = s.components;
  const out = {} as Record<SmartComponent, ComponentTarget>;

  const cpuOwn = comps.cpu.ceilingC;
  const cpuTarget = inp.limiter.cpu === 'power' && inp.character === 'silent'
    ? Math.min(92, comps.cpu.tjmaxC - 2, st.cpu)
    : Math.min(cpuOwn !== null ? cpuOwn - m : C, comps.cpu.tjmaxC - 2, st.cpu);
  const cpuAvail = loop && finite(inp.state.pCpuW);
  let cpuWhy: string | null = !loop ? 'noLoop' : !finite(inp.state.pCpuW) ? 'noPower' : null;
  if (cpuAvail) {
    if (inp.limiter.cpu === 'light') cpuWhy = 'light';
    else if (inp.limiter.cpu === 'thermal') cpuWhy = inp.cpuPolicy === 'clocks' ? 'thermalClocks' : 'thermalQuiet';
  }
  out.cpu = { c: cpuTarget, weight: comps.cpu.weight, active: cpuAvail && cpuWhy === null, why: cpuWhy, linked: cpuOwn === null, available: cpuAvail };

  const hi = Math.min(comps.coolant.softMaxC, st.coolant - 2);
  const lo = Ta + 4;
  let cool = lo > hi ? hi : Math.min(hi, Math.max(lo, C - priors.rDwKPerW * inp.state.pCpuW - 3));
  if (inp.limiter.cpu === 'thermal' && inp.cpuPolicy === 'clocks') cool = Math.min(Ta + 4, hi);
  out.coolant = { c: cool, weight: comps.coolant.weight, active: loop, why: loop ? null : 'noLoop', linked: true, available: loop };

  const gOwn = comps.gpu.ceilingC;
  const G = gOwn !== null ? gOwn - m : C;
  const gpu = inp.gpuAvailable;
  out.gpuCore = { c: Math.min(G, 83, st.gpuCore - 2), weight: comps.gpu.weight, active: gpu, why: gpu ? null : 'noSensor', linked: gOwn === null, available: gpu };
  const sensed = (role: string) => gpu && inp.sentinelSensors[role] !== '';
  out.gpuHotspot = {
    c: Math.min(G + 12, 92, st.gpuHotspot - 2), weight: comps.gpu.weight, active: sensed('gpuHotspot'),
    why: sensed('gpuHotspot') ? null : 'noSensor', linked: gOwn === null, available: sensed('gpuHotspot'),
  };
  out.gpuMemory = {
    c: Math.min(G + 16, 92, st.gpuMemory - 2), weight: comps.gpu.weight, active: sensed('gpuMemory'),
    why: sensed('gpuMemory') ? null : 'noSensor', linked: gOwn === null, available: sensed('gpuMemory'),
  };
  const delta = comps.case.maxDeltaC ?? characterRow(inp.character).caseDeltaK;
  out.case = { c: Math.min(Ta + delta, st.case - 2), weight: comps.case.weight, active: true, why: null, linked: comps.case.maxDeltaC === null, available: true };
  return out;
}

// Search ------------------------------------------------------------------------------------------

interface Candidate {
  x: Int32Array; ev: ThermalEval; thermal: number; perComp: Record<SmartComponent, number>; penalty: number; dba: number;
}

const worst = (ev: ThermalEval, k: SmartComponent) => Math.max(ev.ss[k], ev.t60[k]);

class Search {
  readonly n: number;
  readonly lo: Int32Array;
  readonly hi: Int32Array;
  readonly steered: number[];
  readonly targets: Record<SmartComponent, ComponentTarget>;
  readonly unreachable = new Set<SmartComponent>();
  readonly best = {} as Record<SmartComponent, number>;
  readonly reasons: string[];
  cap: number | null;
  evals = 0;
  overrun = false;
  private readonly lambda: number;
  private readonly mu: number;
  private readonly band: number;

  constructor(private readonly t: PlanTables, private readonly inp: SearchInput) {
    const map = t.map;
    this.n = map.groups.length;
    this.lo = new Int32Array(this.n);
    this.hi = new Int32Array(this.n);
    this.steered = [];
    this.reasons = map.groups.map(() => 'quiet');
    const ch = characterRow(inp.character);
    this.lambda = ch.lambda;
    this.mu = ch.mu;
    this.band = inp.settings.engageBandC;
    this.targets = componentTargets(map, t.priors, inp);
    if (!inp.cpuAvailable && this.targets.cpu.why === null) { this.targets.cpu.active = false; this.targets.cpu.why = 'noPower'; }
    map.groups.forEach((g, i) => {
      let lo = Math.min(100, Math.max(0, Math.ceil(g.floorPct - TOL)));
      const hi = Math.min(100, Math.max(0, Math.floor(g.capPct + TOL)));
      if (lo > hi) lo = hi;
      this.lo[i] = lo;
      this.hi[i] = hi;
      if (!g.fixed) this.steered.push(i);
    });
    this.cap = inp.capDba;
  }

  /** The duties a search starts from: fixed groups at what they run at, steered ones at their warm start or floor. */
  start(): Int32Array {
    const map = this.t.map;
    const x = new Int32Array(this.n);
    map.groups.forEach((g, i) => {
      if (g.fixed) {
        let u = 50;
        for (const h of g.headers) {
          const f = this.inp.fixed[h];
          if (!f) continue;
          if (finite(f.rpm)) u = dutyAtRpm(map, h, f.rpm, map.headers[h]?.tachSpecId ?? 'generic:case');
          else if (finite(f.pct)) u = f.pct;
          else continue;
          break;
        }
        x[i] = Math.min(100, Math.max(0, Math.round(u)));
      } else {
        const w = this.inp.warm?.[g.id];
        x[i] = finite(w) ? Math.min(this.hi[i]!, Math.max(this.lo[i]!, Math.round(w))) : this.lo[i]!;
      }
    });
    return x;
  }

  timedOut(): boolean {
    if (this.overrun) return true;
    if (this.inp.deadlineMs !== null && this.inp.now && this.inp.now() > this.inp.deadlineMs) this.overrun = true;
    return this.overrun;
  }

  hinge(d: number): number {
    const b = this.band;
    if (d <= -b) return 0;
    if (d >= b) return d;
    return ((d + b) * (d + b)) / (4 * b);
  }

  eval(x: Int32Array): Candidate {
    this.evals++;
    const ev = solveSteadyState(this.t, x, this.inp.state);
    const perComp = {} as Record<SmartComponent, number>;
    let thermal = 0;
    for (const k of smartComponents) {
      const tg = this.targets[k];
      if (!tg.active || tg.c === null) { perComp[k] = 0; continue; }
      const F = this.unreachable.has(k) ? UNREACHABLE_WEIGHT : 1;
      const c = this.lambda * tg.weight * F * (this.hinge(ev.ss[k] - tg.c) + this.hinge(ev.t60[k] - tg.c))
        + (this.mu * tg.weight * (ev.ss[k] - this.inp.state.tAmbC)) / 10;
      perComp[k] = c;
      thermal += c;
    }
    let penalty = 0;
    const pr = this.inp.settings.pressure;
    if (pr.enabled && ev.qOut > 0) {
      if (ev.balance < pr.lo) penalty = 0.5 * ((pr.lo - ev.balance) / 0.1) ** 2;
      else if (ev.balance > pr.hi) penalty = 0.5 * ((ev.balance - pr.hi) / 0.1) ** 2;
    }
    return { x, ev, thermal, perComp, penalty, dba: ev.dba };
  }

  /** The two candidates' costs as compared: the pressure penalty counts only to break thermal ties (or when asked). */
  costs(a: Candidate, b: Candidate): [number, number] {
    const ja = a.dba + a.thermal;
    const jb = b.dba + b.thermal;
    const withPenalty = this.inp.settings.pressure.enabled && (this.inp.additivePressure || Math.abs(a.thermal - b.thermal) <= TINY);
    return withPenalty ? [ja + a.penalty, jb + b.penalty] : [ja, jb];
  }

  acceptable(cand: Candidate, cur: Candidate): boolean {
    return (this.cap === null || cand.dba <= this.cap + TOL) || cand.dba <= cur.dba + TINY;
  }

  noiseOf(x: Int32Array): number {
    let np = 0;
    for (let i = 0; i < this.n; i++) np += this.t.groups[i]!.np[x[i]!]!;
    return np > 0 ? 10 * Math.log10(np) : 0;
  }

  reasonFor(before: Candidate, after: Candidate): string {
    if (Math.abs(before.thermal - after.thermal) <= TINY && before.penalty - after.penalty > TINY) return 'pressure';
    let bestK: SmartComponent | null = null;
    let bestD = TINY;
    for (const k of smartComponents) {
      const d = before.perComp[k] - after.perComp[k];
      if (d > bestD) { bestD = d; bestK = k; }
    }
    return bestK ?? 'lean';
  }

  refine(cur: Candidate): Candidate {
    for (let pass = 0; pass < REFINE_PASSES && !this.timedOut(); pass++) {
      let moved = false;
      for (const i of this.steered) {
        let up = false;
        while (cur.x[i]! < this.hi[i]! && !this.timedOut()) {
          const x = cur.x.slice();
          x[i]! += 1;
          const c = this.eval(x);
          const [vc, vn] = this.costs(cur, c);
          if (!this.acceptable(c, cur) || !(vc - vn > TOL)) break;
          cur = c;
          up = true;
          moved = true;
        }
        if (up) continue;
        while (cur.x[i]! > this.lo[i]! && !this.timedOut()) {
          const x = cur.x.slice();
          x[i]! -= 1;
          const c = this.eval(x);
          const [vc, vn] = this.costs(cur, c);
          if (!(vc - vn > TOL)) break;
          cur = c;
          moved = true;
        }
      }
      if (!moved) break;
    }
    return cur;
  }
}

/** Searches the cheapest duties for a scenario and explains the plan. */
export function planSearch(t: PlanTables, inp: SearchInput): SmartPlan {
  const S = new Search(t, inp);
  const map = t.map;
  const targets = S.targets;
  const x0 = S.start();

  // Best reachable temperatures: all steered at their caps, then the air intakes back at their floors, then the graphics fans too.
  const allHi = x0.slice();
  for (const i of S.steered) allHi[i] = S.hi[i]!;
  const bestEv = S.eval(allHi).ev;
  for (const k of smartComponents) S.best[k] = worst(bestEv, k);
  const tryVariant = (pick: (i: number) => boolean, base: Int32Array): Int32Array => {
    const x = base.slice();
    let changed = false;
    for (const i of S.steered) if (pick(i) && x[i] !== S.lo[i]) { x[i] = S.lo[i]!; changed = true; }
    if (!changed) return x;
    const ev = S.eval(x).ev;
    for (const k of smartComponents) S.best[k] = Math.min(S.best[k], worst(ev, k));
    return x;
  };
  const v1 = tryVariant((i) => map.groups[i]!.kind === 'air' && map.groups[i]!.role === 'intake', allHi);
  tryVariant((i) => map.groups[i]!.kind === 'gpu', v1);
  for (const k of smartComponents) {
    const tg = targets[k];
    if (tg.active && tg.c !== null && S.best[k] > tg.c + TOL) S.unreachable.add(k);
  }

  // Noise cap: the quiet cap never below what the floors make; the character's cap only once something is out of reach.
  if (inp.quietCapDba !== null) {
    const atLo = x0.slice();
    for (const i of S.steered) atLo[i] = S.lo[i]!;
    const q = Math.max(inp.quietCapDba, S.noiseOf(atLo));
    S.cap = S.cap === null ? q : Math.min(S.cap, q);
  }
  const charCap = characterRow(inp.character).noiseCapDb;
  if (S.unreachable.size > 0 && charCap !== null) S.cap = S.cap === null ? charCap : Math.min(S.cap, charCap);

  let cur = S.eval(x0);

  // 1. Greedy ascent in steps of 5 %.
  for (let step = 0; step < GREEDY_STEPS && !S.timedOut(); step++) {
    let best: Candidate | null = null;
    let bestGain = GREEDY_MIN_GAIN + TINY;
    let bestI = -1;
    for (const i of S.steered) {
      if (cur.x[i]! >= S.hi[i]!) continue;
      const x = cur.x.slice();
      x[i] = Math.min(S.hi[i]!, x[i]! + STEP);
      const c = S.eval(x);
      if (!S.acceptable(c, cur)) continue;
      const [vc, vn] = S.costs(cur, c);
      const gain = vc - vn;
      if (gain > bestGain) { bestGain = gain; best = c; bestI = i; }
    }
    if (!best) break;
    S.reasons[bestI] = S.reasonFor(cur, best);
    cur = best;
  }

  // 2. Descent, loudest groups first.
  if (!S.timedOut()) {
    const order = S.steered.slice().sort((a, b) => t.groups[b]!.np[cur.x[b]!]! - t.groups[a]!.np[cur.x[a]!]! || a - b);
    for (const i of order) {
      while (cur.x[i]! > S.lo[i]! && !S.timedOut()) {
        const x = cur.x.slice();
        x[i] = Math.max(S.lo[i]!, x[i]! - STEP);
        const c = S.eval(x);
        const [vc, vn] = S.costs(cur, c);
        if (!(vn <= vc + TINY)) break;
        cur = c;
      }
    }
  }

  // 3. Refinement by single percents.
  cur = S.refine(cur);

  // 4. Jumps to the ends and trades between pairs of groups.
  if (S.steered.length > 0 && !S.timedOut()) {
    let moves = 0;
    let movedAny = false;
    for (const y of TRADE_STEPS) {
      while (moves < TRADE_MOVES && !S.timedOut()) {
        let best: Candidate | null = null;
        let bestV = 0;
        let raised = -1;
        const consider = (x: Int32Array, up: number) => {
          const c = S.eval(x);
          if (!S.acceptable(c, cur)) return;
          const [vc, vn] = S.costs(cur, c);
          if (!(vc - vn > TOL)) return;
          if (best === null || vn < bestV) { best = c; bestV = vn; raised = up; }
        };
        for (const i of S.steered) {
          for (const end of [S.hi[i]!, S.lo[i]!]) {
            if (end === cur.x[i]) continue;
            const x = cur.x.slice();
            x[i] = end;
            consider(x, end > cur.x[i]! ? i : -1);
          }
        }
        const curNoise = cur.dba;
        for (const c of S.steered) {
          if (cur.x[c]! + y > S.hi[c]!) continue;
          for (const tt of S.steered) {
            if (tt === c || cur.x[tt]! <= S.lo[tt]!) continue;
            const x = cur.x.slice();
            x[c]! += y;
            let found = false;
            for (let e = 1; cur.x[tt]! - e >= S.lo[tt]!; e++) {
              x[tt] = cur.x[tt]! - e;
              const nz = S.noiseOf(x);
              if ((S.cap !== null && nz <= S.cap + TOL) || nz <= curNoise + TINY) { found = true; break; }
            }
            if (found) consider(x, c);
          }
        }
        if (best === null) break;
        const chosen: Candidate = best;
        if (raised >= 0) S.reasons[raised] = S.reasonFor(cur, chosen);
        cur = chosen;
        moves++;
        movedAny = true;
      }
      if (moves >= TRADE_MOVES) break;
    }
    if (movedAny) cur = S.refine(cur);
  }

  return assemblePlan(t, inp, S, cur.x);
}

function assemblePlan(t: PlanTables, inp: SearchInput, S: Search, x: Int32Array): SmartPlan {
  const map = t.map;
  const fin = S.eval(x);
  const ev = fin.ev;
  const components = {} as Record<SmartComponent, PlanComponent>;
  let critical: SmartComponent | null = null;
  let critGap = -Infinity;
  for (const k of smartComponents) {
    const tg = S.targets[k];
    const w = worst(ev, k);
    let state: PlanComponent['state'];
    if (!tg.active) state = 'ignored';
    else if (S.unreachable.has(k)) state = 'unreachable';
    else if (w <= tg.c!) state = 'held';
    else if (w <= tg.c! + 1) state = 'price';
    else if (S.best[k] < w) state = 'priceCapped';
    else state = 'unreachable';
    components[k] = {
      available: tg.available, pred: tg.available ? w : null, pred60: tg.available ? ev.t60[k] : null, ceilingEff: tg.c,
      state, why: tg.active ? null : tg.why,
    };
    if (tg.active && tg.c !== null && w - tg.c > critGap) { critGap = w - tg.c; critical = k; }
  }
  let cheapest: SmartPlan['cheapest'] = null;
  let bestPrice = -Infinity;
  const groups: PlanGroupRow[] = map.groups.map((g, i) => {
    const tb = t.groups[i]!;
    const xi = x[i]!;
    const duties: Record<string, number> = {};
    const rpm: Record<string, number> = {};
    for (const h of g.headers) { duties[h] = tb.duties[h]![xi]!; rpm[h] = tb.rpm[h]![xi]!; }
    const reason = g.fixed ? g.fixedWhy ?? 'excluded' : S.reasons[i]!;
    const args: PlanGroupRow['args'] = {};
    if (!g.fixed && (smartComponents as readonly string[]).includes(reason)) {
      const k = reason as SmartComponent;
      args.meas = inp.meas[k] ?? null;
      args.target = S.targets[k].c;
      args.pred = worst(ev, k);
      if (xi >= S.hi[i]!) args.cap = g.capBy;
    }
    let price: number | null = null;
    if (!g.fixed && xi < S.hi[i]! && critical !== null) {
      const up = x.slice();
      up[i] = Math.min(S.hi[i]!, xi + STEP);
      const e2 = S.eval(up).ev;
      const dK = worst(e2, critical) - worst(ev, critical);
      const dDb = e2.dba - ev.dba;
      price = dDb > 0.000001 ? -dK / dDb : null;
      if (price !== null && price > bestPrice) {
        bestPrice = price;
        cheapest = { group: g.id, stepPct: up[i]! - xi, component: critical, dK, dDb };
      }
    }
    return {
      id: g.id, kind: g.kind, x: xi, duties, rpm, dba: tb.np[xi]! > 0 ? 10 * Math.log10(tb.np[xi]!) : 0,
      floorPct: g.fixed ? g.floorPct : S.lo[i]!, capPct: g.fixed ? g.capPct : S.hi[i]!, capBy: g.capBy, fixed: g.fixed, fixedWhy: g.fixedWhy,
      duo: duoView(map, t, i, xi), reason, args, priceKPerDb: price,
    };
  });
  return {
    groups, components, dba: ev.dba, capDb: S.cap,
    pressure: { pcPa: ev.pcPa, balance: ev.balance, intakeCfm: ev.qIn, exhaustCfm: ev.qOut },
    cheapest, evals: S.evals, overrun: S.overrun,
  };
}

// Planner entries and their cache -----------------------------------------------------------------

export interface PlannerEntry { sig: string; map: PlantMap; priors: ThermalPriors; tables: PlanTables; cfg: JsonObject }

/** The signature of everything a planner build reads. */
export function plannerSignature(cfg: JsonObject, owned: readonly string[], character: string | null): string {
  const rig = isObject(cfg.rig) ? cfg.rig : {};
  const named = new Set<string>();
  for (const z of Array.isArray(rig.zones) ? rig.zones : []) {
    if (!isObject(z)) continue;
    for (const k of ['defaultSpecId', 'pullSpecId']) if (typeof z[k] === 'string') named.add(z[k] as string);
    for (const sl of Array.isArray(z.slots) ? z.slots : []) if (isObject(sl) && typeof sl.specId === 'string') named.add(sl.specId);
  }
  const specs = (Array.isArray(rig.fanSpecs) ? rig.fanSpecs : []).filter((f) => isObject(f) && named.has(f.id as string));
  const s = plannerSettings(cfg);
  const sentinel = isObject(cfg.sentinel) && isObject(cfg.sentinel.sensors) ? cfg.sentinel.sensors : null;
  return JSON.stringify([
    { ...rig, fanSpecs: specs },
    configChannels(cfg).map((c) => [c.channelId, c.enabled, c.kind, isObject(c.output) ? c.output.minStartPct : undefined, isObject(c.output) ? c.output.maxPct : undefined, c.calibration]),
    cfg.calibrations ?? {}, sentinel, owned.slice().sort(), character ?? s.character, s.actuators, s.headerConfirmations, s.model, s.pressure,
  ]);
}

/** Builds planners and keeps the six most recently used. */
export class SmartPlannerCache {
  private readonly entries: PlannerEntry[] = [];
  constructor(private readonly size = 6) {}

  build(cfg: JsonObject, owned: readonly string[], character: string | null): PlannerEntry {
    const sig = plannerSignature(cfg, owned, character);
    const at = this.entries.findIndex((e) => e.sig === sig);
    if (at >= 0) {
      const [hit] = this.entries.splice(at, 1);
      this.entries.push(hit!);
      return hit!;
    }
    const copy = withCharacter(cfg, character);
    const map = buildPlantMap(copy, owned);
    const priors = thermalPriors(copy, map);
    const tables = buildFlowTables(map, copy, priors);
    const entry: PlannerEntry = { sig, map, priors, tables, cfg: copy };
    this.entries.push(entry);
    while (this.entries.length > this.size) this.entries.shift();
    return entry;
  }

  get count(): number { return this.entries.length; }
}

// Envelope and lowest ceiling ---------------------------------------------------------------------

export interface EnvelopeOptions { ceilingC: number; character: string; settings: SmartSettings; marginK: number; sentinelCfg: unknown }

function envelopeInput(t: PlanTables, st: PlannerState, o: EnvelopeOptions, limiterCpu: string): SearchInput {
  const sentinel = normalizeSentinelConfig(o.sentinelCfg);
  const sentinelStart = {} as Record<SmartComponent, number>;
  for (const k of smartComponents) sentinelStart[k] = floorBand(SENTINEL_ROLE[k], limitOf(sentinel, SENTINEL_ROLE[k])).startC;
  return {
    settings: o.settings, character: o.character, ceilingC: o.ceilingC, cpuPolicy: cpuPolicyOf(o.settings, o.character),
    limiter: { cpu: limiterCpu, gpu: 'none' }, capDba: null, quietCapDba: null, fixed: {}, meas: {}, warm: null, deadlineMs: null, now: null,
    additivePressure: false, gpuAvailable: true, cpuAvailable: true, state: st, marginK: o.marginK, sentinelStart, sentinelSensors: sentinel.sensors,
  };
}

/** The highest sustained CPU and graphics powers the fans at their caps hold within the targets. */
export function powerEnvelope(t: PlanTables, st: PlannerState, o: EnvelopeOptions): { cpuMaxW: number | null; gpuMaxW: number | null } {
  const x = Int32Array.from(t.map.groups.map((g) => Math.min(100, Math.max(0, Math.floor(g.capPct + TOL)))));
  const inp = envelopeInput(t, st, o, 'none');
  const flows = solveFlows(t, x);
  const intake = radiatorIsIntake(t);
  const within = (v: number, tg: ComponentTarget) => tg.c === null || v <= tg.c;
  const search = (holds: (p: number) => boolean): number => {
    if (!holds(0)) return 0;
    if (holds(2000)) return 2000;
    let lo = 0;
    let hi = 2000;
    for (let i = 0; i < 16; i++) {
      const mid = (lo + hi) / 2;
      if (holds(mid)) lo = mid;
      else hi = mid;
    }
    return lo;
  };
  const targetsAt = (state: PlannerState) => componentTargets(t.map, t.priors, { ...inp, state });
  const cpuMaxW = t.map.noLoop ? null : search((P) => {
    const state = { ...st, pCpuW: P };
    const ev = thermalEval(t.map, t.priors, flows, state, intake);
    const tg = targetsAt(state);
    return within(ev.ss.cpu, tg.cpu) && within(ev.ss.coolant, tg.coolant);
  });
  const gpuMaxW = t.gpuGroup < 0 ? null : search((P) => {
    const state = { ...st, pGpuW: P };
    const ev = thermalEval(t.map, t.priors, flows, state, intake);
    const tg = targetsAt(state);
    return within(ev.ss.gpuCore, tg.gpuCore) && (!tg.gpuHotspot.active || within(ev.ss.gpuHotspot, tg.gpuHotspot))
      && (!tg.gpuMemory.active || within(ev.ss.gpuMemory, tg.gpuMemory));
  });
  return { cpuMaxW, gpuMaxW };
}

/** The lowest ceiling (55..95) at which full cooling holds the CPU and graphics core now; 96 when none. */
export function minimumCeilingOf(t: PlanTables, st: PlannerState, o: Omit<EnvelopeOptions, 'ceilingC'>, limiterCpu: string): number {
  const x = Int32Array.from(t.map.groups.map((g) => (g.fixed ? 50 : Math.min(100, Math.max(0, Math.floor(g.capPct + TOL))))));
  const ev = solveSteadyState(t, x, st);
  for (let c = 55; c <= 95; c++) {
    const tg = componentTargets(t.map, t.priors, envelopeInput(t, st, { ...o, ceilingC: c }, limiterCpu));
    const over = (k: SmartComponent) => tg[k].active && tg[k].c !== null && worst(ev, k) > tg[k].c! + TOL;
    if (!over('cpu') && !over('gpuCore')) return c;
  }
  return 96;
}

// Parity with the engine --------------------------------------------------------------------------

const LIMITERS: readonly LimiterClass[] = ['power', 'thermal', 'light', 'none', 'unknown'];

/** One scenario of the parity check, drawn in the fixed order the engine's check draws it. */
export function drawParityScenario(rng: Mulberry32, map: PlantMap): Scenario {
  const fixed: Scenario['fixed'] = {};
  for (const g of map.groups) {
    if (!g.fixed) continue;
    for (const h of g.headers) fixed[h] = { pct: Math.floor(rng.uniform(20, 100)), rpm: null };
  }
  const pCpuW = Math.floor(rng.uniform(20, 250));
  const pGpuW = Math.floor(rng.uniform(10, 450));
  const tAmbC = Math.floor(rng.uniform(18, 32) * 10) / 10;
  const coolantNowC = rng.float() < 0.5 ? null : Math.floor(rng.uniform(25, 65));
  const gpuCoreNowC = rng.float() < 0.5 ? null : Math.floor(rng.uniform(25, 65));
  const ceilingC = Math.floor(rng.uniform(55, 96));
  const cpu = LIMITERS[Math.floor(rng.float() * 5)]!;
  return { pCpuW, pGpuW, tAmbC, coolantNowC, gpuCoreNowC, ceilingC, character: null, limiter: { cpu, gpu: 'none' }, fixed, quiet: false };
}

/** The largest duty gap between a local plan and the engine's answer for the same scenario. */
export function parityGap(local: SmartPlan, engine: unknown): { gapPct: number; group: string | null } {
  const root = isObject(engine) && isObject(engine.plan) ? engine.plan : engine;
  const eg = isObject(root) && Array.isArray(root.groups) ? root.groups.filter(isObject) : [];
  let gap = -1;
  let group: string | null = null;
  for (const g of local.groups) {
    const other = eg.find((e) => e.id === g.id);
    const duties = other && isObject(other.duties) ? other.duties : {};
    for (const [h, d] of Object.entries(g.duties)) {
      const e = duties[h];
      const gp = finite(e) ? Math.abs(e - d) : 100;
      if (gp > gap) { gap = gp; group = g.id; }
    }
  }
  return { gapPct: Math.max(0, gap), group };
}

export interface ParityResult { n: number; maxDutyGapPct: number; exact: boolean; worst: { scenario: Scenario; group: string | null; gapPct: number } | null }

/** Smart settings that a planner can read from a configuration (too new: none). */
export const plannableSettings = (cfg: JsonObject): boolean => !smartSettingsTooNew(cfg.smart);
