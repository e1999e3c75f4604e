// Second stage of the local smart planner: the thermal parameters (from the rig, or from the learned
// model when it fits this rig), the case pressure at which a set of group duties balances, and the
// temperature of each smart component in steady state and 60 seconds ahead. Pure.

import type { JsonObject } from '../../base/json';
import { flowAt, plannerSettings, type PlantMap, type PlanTables, type ThermalPriors } from './plant_map_model';

export type { ThermalPriors };
import { modelParamBounds, type SmartComponent, type SmartSettings } from './smart_records';


export interface PlannerState {
  pCpuW: number; pGpuW: number; tAmbC: number; coolantNowC: number | null; gpuCoreNowC: number | null;
  trimCoolantK?: number; trimGpuK?: number; pCpuT60W?: number | null; pGpuT60W?: number | null;
}

export type ComponentTemps = Record<SmartComponent, number>;

export interface ThermalEval {
  pcPa: number; qIn: number; qOut: number; qRad: number; qFeed: number; balance: number; dba: number;
  ss: ComponentTemps; t60: ComponentTemps; gW: number; tauWS: number; tGinC: number; rgKPerW: number; tCaseC: number;
}

export interface Flows { pcPa: number; qIn: number; qOut: number; qRad: number; qFeed: number; dba: number; gpuRpm: number }

const FIN_FACTOR: Readonly<Record<string, number>> = { sparse: 0.8, medium: 1, dense: 1.15 };
const THICK_FACTOR: Readonly<Record<string, number>> = { slim: 0.8, standard: 1, thick: 1.25 };
const PARAM_FIELD: Readonly<Record<string, keyof ThermalPriors>> = {
  cW: 'cWJPerK', uaRef: 'uaRefWPerK', m: 'm', rDw: 'rDwKPerW', cG: 'cGJPerK', rG0: 'rG0KPerW', rGc: 'rGcKPerW', dHot: 'dHotK',
  dMem: 'dMemK', gamma: 'gamma', alpha: 'alphaCase', kappaPull: 'kappaPull', tAmbC: 'tAmbC',
};
const PRESSURE_LIMIT_PA = 16;
const PRESSURE_STEPS = 48;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function defaultPriors(): ThermalPriors {
  return {
    tAmbC: 24, cWJPerK: 2200, uaRefWPerK: 0, qRefCfm: 0, m: 0.55, kappaQ: 1, rDwKPerW: 0.26, psiVrm: 0.08, pPumpW: 4, gNatWPerK: 1.5,
    cGJPerK: 1500, rG0KPerW: 0.03, rGcKPerW: 0.06, gpuRpmMin: 300, dHotK: 12, dMemK: 16, gpuRefW: 450, gamma: 0.6, gpuDrawCfm: 150,
    pBoardW: 30, airWPerKCfm: 0.57, alphaCase: 1, kappaPull: 0, kappaPullMeasured: false, biasCoolantK: 0, biasGpuK: 0,
  };
}

export interface Usability { usable: boolean; why: 'tooNew' | 'invalid' | 'rejected' | 'stale' | null }

/** Whether the settings' learned model may drive the planner on this rig, and why not. */
export function modelUsability(s: SmartSettings, map: PlantMap | null): Usability {
  const m = s.model as JsonObject | null;
  if (!m) return { usable: false, why: null };
  if (typeof m.version !== 'number' || m.version > 1) return { usable: false, why: 'tooNew' };
  if (m.version !== 1) return { usable: false, why: 'invalid' };
  if (m.accepted !== true) return { usable: false, why: 'rejected' };
  if (!map || m.fingerprint !== map.fingerprint) return { usable: false, why: 'stale' };
  for (const [k, p] of Object.entries((m.params ?? {}) as Record<string, JsonObject>)) {
    if (p.status === 'prior') continue;
    if (!finite(p.value)) return { usable: false, why: 'invalid' };
    const b = modelParamBounds[k];
    if (b && (p.value < b[0] || p.value > b[1])) return { usable: false, why: 'invalid' };
  }
  return { usable: true, why: null };
}

/** The margin taken off every ceiling: none with a usable model of medium or high confidence, else 5 K. */
export function engageMarginK(s: SmartSettings, map: PlantMap | null): number {
  const u = modelUsability(s, map);
  return u.usable && (s.model?.confidence === 'medium' || s.model?.confidence === 'high') ? 0 : 5;
}

/** The thermal parameters: the rig's defaults, overlaid with the learned model when it is usable here. */
export function thermalPriors(cfg: JsonObject, map: PlantMap): ThermalPriors {
  const p = defaultPriors();
  for (const g of map.groups) {
    if (!map.loopGroups.includes(g.id)) continue;
    const rad = g.sections.find((s) => s.radiator)?.radiator;
    if (!rad) continue;
    const size = rad.size > 0 ? rad.size : 360;
    p.uaRefWPerK += 45 * (size / 360) * (FIN_FACTOR[rad.fpi] ?? 1) * (THICK_FACTOR[rad.depth] ?? 1);
    p.qRefCfm += 150 * (size / 360);
  }
  if (!cfg.smart || typeof cfg.smart !== 'object') return p;
  const s = plannerSettings(cfg);
  if (!modelUsability(s, map).usable || !s.model) return p;
  for (const [k, field] of Object.entries(PARAM_FIELD)) {
    const par = s.model.params[k];
    if (!par || !['fitted', 'low', 'measured'].includes(par.status) || !finite(par.value)) continue;
    (p as unknown as Record<string, number>)[field] = par.value;
    if (k === 'kappaPull') p.kappaPullMeasured = true;
  }
  p.biasCoolantK = finite(s.model.bias.coolant) ? s.model.bias.coolant : 0;
  p.biasGpuK = finite(s.model.bias.gpu) ? s.model.bias.gpu : 0;
  return p;
}

/** Radiator conductance at a radiator air flow, W/K, never below the still-air conductance. */
export function radiatorConductance(p: ThermalPriors, q: number): number {
  let g = p.gNatWPerK;
  if (q > 0 && p.qRefCfm > 0) {
    const C = p.airWPerKCfm * p.kappaQ * q;
    const UA = p.uaRefWPerK * (q / p.qRefCfm) ** p.m;
    g = C * (1 - Math.exp(-UA / C));
  }
  return Math.max(g, p.gNatWPerK);
}

/** Temperatures from the flows: the loop, the case air and the graphics card, steady and in 60 s. */
export function thermalEval(map: PlantMap, p: ThermalPriors, f: Flows, st: PlannerState, radiatorIntake: boolean): ThermalEval {
  const P = st.pCpuW;
  const Pg = st.pGpuW;
  const Ta = st.tAmbC;
  const trimW = st.trimCoolantK ?? 0;
  const trimG = st.trimGpuK ?? 0;
  const H = (1 + p.psiVrm) * P + p.pPumpW;
  const G = radiatorConductance(p, f.qRad);
  const Q = Pg + p.pBoardW + (radiatorIntake ? H : 0);
  const through = Math.max(f.qIn, f.qOut, 10);
  const Tcase = Ta + (p.alphaCase * Q) / (p.airWPerKCfm * through);
  const Tin = radiatorIntake ? Ta : Tcase;
  const Tw = Tin + H / G + p.biasCoolantK + trimW;
  const tau = p.cWJPerK / G;
  const cpu60 = finite(st.pCpuT60W) ? st.pCpuT60W : null;
  const M = cpu60 !== null ? Tin + ((1 + p.psiVrm) * cpu60 + p.pPumpW) / G + p.biasCoolantK + trimW : Tw;
  const Tw60 = st.coolantNowC !== null && finite(st.coolantNowC) ? M + (st.coolantNowC - M) * Math.exp(-60 / tau) : M;
  const cpuSs = map.noLoop ? Tcase + 0.25 * P : Tw + p.rDwKPerW * P;
  const cpuT60 = map.noLoop ? Tcase + 0.25 * (cpu60 ?? P) : Tw60 + p.rDwKPerW * (cpu60 ?? P);
  const n = Math.max(f.gpuRpm, p.gpuRpmMin);
  const Rg = p.rG0KPerW + p.rGcKPerW * (n / 1400) ** -0.7;
  const draw = (p.gpuDrawCfm * n) / 1500;
  const E = draw === 0 ? 0 : Math.min(1, (p.gamma * f.qFeed) / draw);
  const Tgin = Ta + (1 - E) * (Tcase - Ta);
  const core = Tgin + Rg * Pg + p.biasGpuK + trimG;
  const gpu60 = finite(st.pGpuT60W) ? st.pGpuT60W : null;
  const target60 = gpu60 !== null ? Tgin + Rg * gpu60 + p.biasGpuK + trimG : core;
  const core60 = st.gpuCoreNowC !== null && finite(st.gpuCoreNowC) ? target60 + (st.gpuCoreNowC - target60) * Math.exp(-60 / (p.cGJPerK * Rg)) : target60;
  const Pg60 = gpu60 ?? Pg;
  return {
    pcPa: f.pcPa, qIn: f.qIn, qOut: f.qOut, qRad: f.qRad, qFeed: f.qFeed, balance: (f.qIn - f.qOut) / Math.max(f.qIn, f.qOut, 0.000001), dba: f.dba,
    ss: { cpu: cpuSs, coolant: Tw, gpuCore: core, gpuHotspot: core + (p.dHotK * Pg) / p.gpuRefW, gpuMemory: core + (p.dMemK * Pg) / p.gpuRefW, case: Tcase },
    t60: { cpu: cpuT60, coolant: Tw60, gpuCore: core60, gpuHotspot: core60 + (p.dHotK * Pg60) / p.gpuRefW, gpuMemory: core60 + (p.dMemK * Pg60) / p.gpuRefW, case: Tcase },
    gW: G, tauWS: tau, tGinC: Tgin, rgKPerW: Rg, tCaseC: Tcase,
  };
}

/** The −4, 0 and +4 Pa values of every group's intake and exhaust at its duty, reused across solves. */
let scratch = new Float64Array(0);

/** A flow row's value at case pressure p from its three points (as `flowAt`). */
function lerp3(a: number, b: number, c: number, p: number): number {
  const v = p < 0 ? a + ((b - a) * (p + 4)) / 4 : b + ((c - b) * p) / 4;
  return v > 0 ? v : 0;
}

/** The air flows and noise of whole-percent group duties at the case pressure where they balance. */
export function solveFlows(t: PlanTables, x: ArrayLike<number>): Flows {
  const gs = t.groups;
  const n = gs.length;
  const leak = t.map.cLeak;
  if (scratch.length < n * 6) scratch = new Float64Array(n * 6);
  const v6 = scratch;
  for (let i = 0; i < n; i++) {
    const g = gs[i]!;
    const k = x[i]! * 3;
    const o = i * 6;
    v6[o] = g.qIn[k]!; v6[o + 1] = g.qIn[k + 1]!; v6[o + 2] = g.qIn[k + 2]!;
    v6[o + 3] = g.qOut[k]!; v6[o + 4] = g.qOut[k + 1]!; v6[o + 5] = g.qOut[k + 2]!;
  }
  // In the stated order: all intake, less all exhaust, less the leak.
  const net = (p: number): number => {
    let sIn = 0;
    let sOut = 0;
    for (let o = 0; o < n * 6; o += 6) {
      sIn += lerp3(v6[o]!, v6[o + 1]!, v6[o + 2]!, p);
      sOut += lerp3(v6[o + 3]!, v6[o + 4]!, v6[o + 5]!, p);
    }
    return sIn - sOut - leak * Math.sign(p) * Math.sqrt(Math.abs(p));
  };
  let p: number;
  if (net(-PRESSURE_LIMIT_PA) <= 0) p = -PRESSURE_LIMIT_PA;
  else if (net(PRESSURE_LIMIT_PA) >= 0) p = PRESSURE_LIMIT_PA;
  else {
    let lo = -PRESSURE_LIMIT_PA;
    let hi = PRESSURE_LIMIT_PA;
    let v = 0;
    for (let i = 0; i < PRESSURE_STEPS; i++) {
      v = (lo + hi) / 2;
      if (net(v) > 0) lo = v;
      else hi = v;
    }
    p = v;
  }
  if (Math.abs(p) < 0.000000001) p = 0;
  let qIn = 0; let qOut = 0; let qRad = 0; let qFeed = 0; let np = 0;
  for (let i = 0; i < n; i++) {
    const g = gs[i]!;
    const xi = x[i]!;
    qIn += flowAt(g.qIn, xi, p);
    qOut += flowAt(g.qOut, xi, p);
    if (t.inLoop[i]) qRad += flowAt(g.qRad, xi, p);
    qFeed += flowAt(g.qFeed, xi, p);
    np += g.np[xi]!;
  }
  const gpuRpm = t.gpuGroup >= 0 ? gs[t.gpuGroup]!.nGroup[x[t.gpuGroup]!]! : 1500;
  return { pcPa: p, qIn, qOut, qRad, qFeed, dba: np > 0 ? 10 * Math.log10(np) : 0, gpuRpm };
}

/** Whether the first loop group breathes in (its radiator then warms the case, not the other way round). */
export function radiatorIsIntake(t: PlanTables): boolean {
  const first = t.map.groups.find((g) => t.map.loopGroups.includes(g.id));
  return first?.role === 'intake';
}

/** Steady-state solve of one candidate plan: balance the case pressure, then the temperatures. */
export function solveSteadyState(t: PlanTables, x: ArrayLike<number>, st: PlannerState): ThermalEval {
  return thermalEval(t.map, t.priors, solveFlows(t, x), st, radiatorIsIntake(t));
}
