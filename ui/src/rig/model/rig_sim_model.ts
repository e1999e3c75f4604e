// The airflow picture of the whole case from the rig and the present state of the headers: every
// rotor's speed, flow, pressure and noise, each zone's intake and exhaust, the case pressure and
// balance, and the compact state the 3D view animates. Pure: it reads the rig and the callbacks.

import {
  balanceOf, casePressure, grillePath, leakCoefficient, noiseAtRpm, radiatorPath, rpmAtDutyOn, sortedRpmCurve, speedRatio,
  SPEED_RATIO_CAP, staticPressureNow, sumNoiseDba, type AirBalance, type FanTerm, type RpmPoint, type Section,
} from './airflow_model';
import { glassBySide } from './case_records';
import { fanSpecById, type FanSpec } from './fan_records';
import {
  activeZones, fanKey, isGpuZone, isPushPull, pullChannelOf, pullSpecIdOf, radiatorOf, sideRotors, unitOf,
  type Role, type RigConfig,
} from './rig_records';

export interface SimFan {
  rpm: number;
  cfmFree: number;
  cfmEff: number;
  spNow: number;
  restriction: number;
  noiseDba: number;
  dpMmH2O: number;
  qNorm: number | null;
  braking: boolean;
  stall: boolean;
  key: string;
  zoneId: string;
  slotIndex: number;
  role: Role;
  channelId: string;
  specId: string;
  onRadiator: boolean;
  readOnly: boolean;
  unit: number;
  unitRotors: number;
}

export interface SimZone { zoneId: string; intakeCfm: number; exhaustCfm: number; intakeFans: number; exhaustFans: number; onRadiator: boolean }

export interface RigSimState {
  fans: { rpm: Record<string, number>; cfm: Record<string, number> };
  airflow: { intakeCfm: number; exhaustCfm: number; balance: number; noiseDba: number };
}

export interface RigSim { fans: SimFan[]; zones: SimZone[]; pressure: AirBalance; state: RigSimState }

export interface SimInputs {
  duties: Readonly<Record<string, number>> | ReadonlyMap<string, number>;
  configOf?: (headerId: string) => { calibration?: { rpmCurve?: readonly RpmPoint[] } } | null | undefined;
  rpmOf?: (headerId: string) => number | null | undefined;
  isStalled?: (headerId: string) => boolean;
}

/** A rotor at a speed: free flow, pressure, noise and the term the solver uses. */
export function fanAtSpeed(rpm: number, spec: Readonly<FanSpec>, cfmOverride: number | null): { rpm: number; cfmFree: number; spNow: number; noiseDba: number; term: FanTerm } {
  const qf = cfmOverride ?? (Number.isFinite(spec.maxCfm) ? spec.maxCfm : 0);
  const max = spec.maxRpm;
  const r = Number.isFinite(max) && max > 0 ? Math.min(SPEED_RATIO_CAP, Math.max(0, rpm / max)) : 0;
  return {
    rpm, cfmFree: qf * speedRatio(rpm, spec), spNow: staticPressureNow(rpm, spec), noiseDba: noiseAtRpm(rpm, spec),
    term: { p0: Number.isFinite(spec.maxStaticPressure) ? spec.maxStaticPressure : 0, qf, r },
  };
}

/** The number of glass panels among left, right, front and top. */
export function glassPanelCount(rig: RigConfig): number {
  const g = glassBySide(rig);
  return [g.left, g.right, g.front, g.top].filter(Boolean).length;
}

interface Rotor { fan: SimFan; term: FanTerm; stalled: boolean; known: boolean }
interface Group { zone: SimZone; role: Role; rotors: Rotor[]; section: number; fixed: number }

const known = (t: FanTerm) => t.p0 > 0 && t.qf > 0;

export function simulateRig(rig: RigConfig, inputs: SimInputs): RigSim {
  const { duties, configOf, rpmOf, isStalled } = inputs;
  const dutyOf = (h: string): number => {
    const v = duties instanceof Map ? duties.get(h) : (duties as Readonly<Record<string, number>>)[h];
    return typeof v === 'number' && Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0;
  };
  const specs = new Map<string, Readonly<FanSpec>>();
  const spec = (id: string) => {
    let s = specs.get(id);
    if (!s) specs.set(id, (s = fanSpecById(rig.fanSpecs, id)));
    return s;
  };
  // One sorted calibration curve per header, however many rotors it drives.
  const curves = new Map<string, RpmPoint[] | null>();
  const curveOf = (header: string) => {
    if (!curves.has(header)) curves.set(header, sortedRpmCurve(configOf?.(header)?.calibration));
    return curves.get(header) ?? null;
  };
  const speed = (header: string, duty: number, model: Readonly<FanSpec>): number => {
    if (header && isStalled?.(header)) return 0;
    if (header && rpmOf) {
      const read = rpmOf(header);
      // A driven header that reads no speed is usually a hub or splitter, not a stopped fan.
      if (typeof read === 'number' && Number.isFinite(read) && !(read <= 0 && duty > 0)) return Math.max(0, read);
    }
    return rpmAtDutyOn(duty, model, header ? curveOf(header) : null);
  };
  const fans: SimFan[] = [];
  const zones: SimZone[] = [];
  const groups: Group[] = [];
  const sections: Section[] = [];
  let fixedIn = 0;
  let fixedOut = 0;
  const rotor = (zoneId: string, slotIndex: number, side: 'push' | 'pull', role: Role, header: string, specId: string, override: number | null, rotors: number, onRadiator: boolean): Rotor => {
    const model = spec(specId);
    const duty = dutyOf(header);
    const at = fanAtSpeed(speed(header, duty, model), model, override);
    const gpu = isGpuZone(zoneId);
    const fan: SimFan = {
      rpm: at.rpm, cfmFree: at.cfmFree, cfmEff: at.cfmFree, spNow: at.spNow, restriction: 0, noiseDba: at.noiseDba, dpMmH2O: 0,
      qNorm: gpu && at.term.qf > 0 && at.term.r > 0 ? 1 : null, braking: false, stall: false,
      key: fanKey(zoneId, slotIndex, side), zoneId, slotIndex, role, channelId: header, specId, onRadiator, readOnly: gpu,
      unit: unitOf(slotIndex, rotors), unitRotors: rotors,
    };
    fans.push(fan);
    return { fan, term: at.term, stalled: !!header && isStalled?.(header) === true, known: known(at.term) };
  };
  for (const z of activeZones(rig)) {
    const rad = radiatorOf(z);
    const sz: SimZone = { zoneId: z.id, intakeCfm: 0, exhaustCfm: 0, intakeFans: 0, exhaustFans: 0, onRadiator: !!rad };
    zones.push(sz);
    const gpu = isGpuZone(z.id);
    const pushPull = isPushPull(z);
    const pushRotors = sideRotors(rig, z, 'push');
    const pullRotors = sideRotors(rig, z, 'pull');
    const pullHeader = pullChannelOf(z);
    const pullSpec = pullSpecIdOf(z);
    const paths = (intake: boolean) => {
      const g = grillePath(intake, z.fanSize);
      return rad ? [radiatorPath(rad.fpi, rad.depth, z.fanSize), g] : [g];
    };
    for (const s of z.slots) {
      const header = s.channelId || z.defaultChannelId || '';
      const rotors = [rotor(z.id, s.index, 'push', s.role, header, s.specId || z.defaultSpecId, s.cfmOverride, pushRotors, !!rad)];
      if (pushPull) rotors.push(rotor(z.id, s.index, 'pull', s.role, pullHeader, pullSpec, null, pullRotors, !!rad));
      if (gpu) continue;
      if (s.role === 'intake') sz.intakeFans += rotors.length;
      else sz.exhaustFans += rotors.length;
      const group: Group = { zone: sz, role: s.role, rotors, section: -1, fixed: 0 };
      groups.push(group);
      if (rotors.every((r) => r.stalled)) continue;
      const rated = rotors.filter((r) => r.known);
      if (rated.length > 0) {
        group.section = sections.length;
        sections.push({ id: fanKey(z.id, s.index), intake: s.role === 'intake', fans: rated.map((r) => r.term), paths: paths(s.role === 'intake') });
      } else {
        for (const r of rotors) if (r.term.qf > 0) group.fixed += r.term.qf * r.term.r;
        if (s.role === 'intake') fixedIn += group.fixed;
        else fixedOut += group.fixed;
      }
    }
  }
  const solved = casePressure(sections, leakCoefficient(glassPanelCount(rig)), fixedIn, fixedOut);
  for (const g of groups) {
    const result = g.section >= 0 ? solved.sections[g.section]! : null;
    const T = result ? result.q : g.fixed;
    let k = 0;
    for (const r of g.rotors) {
      r.fan.cfmEff = r.stalled ? 0 : T;
      if (!result || !r.known) continue;
      const p = result.fans[k++]!;
      r.fan.dpMmH2O = p.dp;
      r.fan.qNorm = p.qNorm;
      r.fan.braking = p.braking;
      r.fan.stall = p.stall;
      const free = r.term.qf * r.term.r;
      r.fan.restriction = r.term.qf > 0 && r.term.r > 0 ? Math.min(1, Math.max(0, 1 - T / free)) : 0;
    }
    if (g.role === 'intake') g.zone.intakeCfm += T;
    else g.zone.exhaustCfm += T;
  }
  const pressure = { ...balanceOf(solved.intakeCfm, solved.exhaustCfm), pcPa: solved.pcPa, leakCfm: solved.leakCfm };
  const rpm: Record<string, number> = {};
  const cfm: Record<string, number> = {};
  for (const f of fans) { rpm[f.key] = f.rpm; cfm[f.key] = f.cfmEff; }
  return {
    fans, zones, pressure,
    state: { fans: { rpm, cfm }, airflow: { intakeCfm: pressure.intakeCfm, exhaustCfm: pressure.exhaustCfm, balance: pressure.balance, noiseDba: sumNoiseDba(fans.map((f) => f.noiseDba)) } },
  };
}
