// The advisor: what could be better in a rig and its simulated airflow, each finding with the zone it
// concerns, the values its text needs and, where a safe change exists, a fix. A fix keeps only ids
// and reads the rig it is given again, so it works on the working copy that editRig hands it.

import { PUMP_NAME } from '../../control/model/channel_model';
import { balanceOf, radiatorPath, sectionFlow, type FanTerm } from './airflow_model';
import { headerMaxCurrent } from './case_records';
import { fitProblem, isRadiatorSize } from './case_model';
import { activeFanSpecs, caseSpecsOfSize, rotorsOf, type FanSpec } from './fan_records';
import { bindHeader, setSideSpec } from './rig_edit_model';
import {
  headerLoads, isGpuZone, isPushPull, normalizeSlots, radiatorOf, rigSpecById, sideRotors, sideSpec, snapZoneToFrames, zoneById,
  type RigConfig, type RigZone, type Side,
} from './rig_records';
import type { RigSim, SimFan } from './rig_sim_model';

export const FIN_LOSS_THRESHOLD = 0.44;
export const PUSH_PULL_BRAKE_PCT = 5;

export type FindingKind =
  | 'aio-bleed' | 'loop-reservoir' | 'fan-mismatch' | 'header-current' | 'mono-rad-length' | 'push-pull-brake'
  | 'fighting-fans' | 'unbound-fan' | 'missing-intake' | 'missing-exhaust' | 'negative-pressure';

export interface AdvisorFinding {
  id: string;
  kind: FindingKind;
  severity: 'warn' | 'info';
  anchorZoneId: string | null;
  params: Record<string, string | number>;
  fix?: (rig: RigConfig) => void;
}

/** A header the advisor may propose for fans that have none: only a motherboard header takes a case fan. */
export interface AdvisorHeader { id: string; name: string; board: boolean }

export type FlipSuggestion = { kind: 'unit'; zoneId: string; slots: number[] } | { kind: 'zone'; zoneId: string };

// Shared operations ------------------------------------------------------------------------------------------

/** The enabled zones holding a radiator of that loop, in rig order. */
export function loopRadiatorZones(rig: RigConfig, loopId: string): RigZone[] {
  return rig.zones.filter((z) => z.enabled && radiatorOf(z)?.loopId === loopId);
}

/** Whether air trapped in the loop rises into this radiator rather than into the pump. */
export function bleedSafe(zone: RigZone): boolean {
  const port = radiatorOf(zone)?.portSide || 'bottom';
  switch (zone.id) {
    case 'top': return true;
    case 'side-front': case 'side-rear': case 'rear': return port === 'top';
    case 'front': return port === 'top' || port === 'bottom';
    default: return false;
  }
}

/** The share of its free flow a rotor loses to the radiator fins alone (full speed, no grille, no case pressure). */
export function finLoss(rig: RigConfig, fan: Pick<SimFan, 'zoneId' | 'specId' | 'key' | 'slotIndex'>): number {
  const zone = zoneById(rig, fan.zoneId);
  const rad = zone ? radiatorOf(zone) : null;
  if (!zone || !rad) return 0;
  const model = rigSpecById(rig, fan.specId);
  const pull = fan.key.endsWith(':pull');
  const override = pull ? null : zone.slots.find((s) => s.index === fan.slotIndex)?.cfmOverride ?? null;
  const term: FanTerm = { p0: model.maxStaticPressure, qf: override ?? model.maxCfm, r: 1 };
  if (!(term.p0 > 0) || !(term.qf > 0)) return 0;
  return 1 - sectionFlow([term], [radiatorPath(rad.fpi, rad.depth, zone.fanSize)], 0).q / term.qf;
}

/** The single-frame-compatible case model of the zone's size with the highest static pressure that fits that side. */
export function bestPressureModel(rig: RigConfig, zone: RigZone, side: Side): FanSpec | null {
  const rotors = sideRotors(rig, zone, side);
  let best: FanSpec | null = null;
  for (const s of caseSpecsOfSize(activeFanSpecs(rig.fanSpecs), zone.fanSize)) {
    if (rotorsOf(s) !== rotors || fitProblem(rig, zone, side, s)) continue;
    if (!best || s.maxStaticPressure > best.maxStaticPressure) best = s;
  }
  return best;
}

/** Every header the rig binds: zones' default, pull and slot headers, pump headers. */
export function boundHeaders(rig: RigConfig): Set<string> {
  const out = new Set<string>();
  for (const z of rig.zones) {
    for (const h of [z.defaultChannelId, z.pullChannelId, ...z.slots.map((s) => s.channelId)]) if (h) out.add(h);
  }
  for (const p of rig.pumps) if (p.channelId) out.add(p.channelId);
  return out;
}

/** The exhaust to turn into an intake that brings the balance closest to neutral, or null. */
export function pressureFlipSuggestion(sim: RigSim): FlipSuggestion | null {
  const { intakeCfm: I, exhaustCfm: E, balance } = sim.pressure;
  const now = Math.abs(balance);
  const helps = (x: number) => x > 0 && E - x > 0 && Math.abs(balanceOf(I + x, E - x).balance) < now;
  const units = new Map<string, { zoneId: string; slots: number[]; flow: number }>();
  for (const f of sim.fans) {
    if (f.role !== 'exhaust' || f.readOnly || f.onRadiator || f.key.endsWith(':pull')) continue;
    const key = `${f.zoneId}|${f.unit}`;
    let u = units.get(key);
    if (!u) units.set(key, (u = { zoneId: f.zoneId, slots: [], flow: 0 }));
    u.slots.push(f.slotIndex);
    u.flow += f.cfmEff;
  }
  const unit = [...units.values()].sort((a, b) => b.flow - a.flow).find((u) => helps(u.flow));
  if (unit) return { kind: 'unit', zoneId: unit.zoneId, slots: unit.slots };
  const zone = sim.zones.filter((z) => !isGpuZone(z.zoneId) && z.onRadiator && z.exhaustCfm > 0)
    .sort((a, b) => b.exhaustCfm - a.exhaustCfm).find((z) => helps(z.exhaustCfm));
  return zone ? { kind: 'zone', zoneId: zone.zoneId } : null;
}

/** "1.00" reads "1.0", "1.25" stays, "0.50" reads "0.5". */
const ratingText = (v: number): string => v.toFixed(2).replace(/0$/, '');

// Fixes --------------------------------------------------------------------------------------------------------

/** Whether the top zone already holds a radiator, which moving another one there would remove. */
const topHoldsRadiator = (rig: RigConfig): boolean => {
  const top = zoneById(rig, 'top');
  return !!top && !!radiatorOf(top);
};

function moveRadiatorToTop(rig: RigConfig, loopId: string): void {
  const from = loopRadiatorZones(rig, loopId)[0];
  const rad = from ? radiatorOf(from) : null;
  if (!from || !rad || from.id === 'top' || topHoldsRadiator(rig)) return;
  const moved = { ...rad, portSide: 'front' as const };
  from.content = { type: 'air' };
  const count = Math.max(1, from.fanCount);
  let top = zoneById(rig, 'top');
  if (!top) {
    top = {
      id: 'top', name: '', enabled: true, fanCount: count, fanSize: from.fanSize, defaultSpecId: from.defaultSpecId,
      defaultChannelId: from.defaultChannelId, content: { type: 'radiator', radiator: moved }, slots: [],
      pullChannelId: from.pullChannelId, pullSpecId: from.pullSpecId,
    };
    normalizeSlots(top);
    rig.zones.push(top);
  } else {
    top.enabled = true;
    if (top.fanCount <= 0) {
      top.fanCount = count;
      top.fanSize = from.fanSize;
      top.defaultSpecId = from.defaultSpecId;
      for (const s of top.slots) s.specId = from.defaultSpecId;
      normalizeSlots(top);
    }
    top.content = { type: 'radiator', radiator: moved };
  }
  snapZoneToFrames(rig, from);
  snapZoneToFrames(rig, top);
}

/**
 * The headers to propose for case fans that have none, best first: the free motherboard headers,
 * those whose name reads like a pump's after every other (a graphics card's header takes no case
 * fan, and a pump header may run at a fixed full speed).
 */
export function freeCaseHeaders(headers: readonly AdvisorHeader[], bound: ReadonlySet<string>): string[] {
  const free = headers.filter((h) => h.board && h.id && !bound.has(h.id));
  return [...free.filter((h) => !PUMP_NAME.test(h.name)), ...free.filter((h) => PUMP_NAME.test(h.name))].map((h) => h.id);
}

/** The header to propose first, or null when none is free. */
export const freeCaseHeader = (headers: readonly AdvisorHeader[], bound: ReadonlySet<string>): string | null => freeCaseHeaders(headers, bound)[0] ?? null;

const withZone = (zoneId: string, edit: (rig: RigConfig, z: RigZone) => void) => (rig: RigConfig) => {
  const z = zoneById(rig, zoneId);
  if (z) edit(rig, z);
};

// Rules --------------------------------------------------------------------------------------------------------

export function advise(rig: RigConfig, sim: RigSim, headers: readonly AdvisorHeader[]): AdvisorFinding[] {
  const out: AdvisorFinding[] = [];

  // 1. Pumps: air that collects in an AIO pump, a reservoir that cannot bleed.
  for (const pump of rig.pumps) {
    const zones = loopRadiatorZones(rig, pump.loopId);
    if (pump.kind === 'aio') {
      if (zones.length > 0 && !zones.some(bleedSafe)) {
        const loopId = pump.loopId;
        // A radiator already on top (of another loop, or set aside in a removed top zone) is not pushed out by a fix.
        const movable = !topHoldsRadiator(rig);
        out.push({
          id: `aio-bleed:${pump.id}`, kind: 'aio-bleed', severity: 'warn', anchorZoneId: zones[0]!.id,
          params: movable ? { zone: zones[0]!.id, fixTo: 'top' } : { zone: zones[0]!.id }, fix: movable ? (r) => moveRadiatorToTop(r, loopId) : undefined,
        });
      }
      continue;
    }
    const res = rig.reservoirs.find((r) => r.loopId === pump.loopId);
    if (res && res.heightRank <= pump.heightRank) {
      const pumpId = pump.id;
      out.push({
        id: `loop-reservoir:${pump.id}`, kind: 'loop-reservoir', severity: 'warn', anchorZoneId: zones[0]?.id ?? null, params: {},
        fix: (r) => {
          const p = r.pumps.find((x) => x.id === pumpId);
          const rv = p ? r.reservoirs.find((x) => x.loopId === p.loopId) : null;
          if (p && rv) rv.heightRank = p.heightRank + 1;
        },
      });
    }
  }

  // 2. Airflow fans on radiators.
  const groups = new Map<string, { zoneId: string; side: Side; loss: number; specs: Set<string> }>();
  for (const f of sim.fans) {
    if (!f.onRadiator || f.readOnly) continue;
    const loss = finLoss(rig, f);
    if (loss < FIN_LOSS_THRESHOLD) continue;
    const side: Side = f.key.endsWith(':pull') ? 'pull' : 'push';
    const key = side === 'pull' ? `${f.zoneId}:pull` : f.zoneId;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { zoneId: f.zoneId, side, loss: 0, specs: new Set() }));
    g.loss = Math.max(g.loss, loss);
    g.specs.add(f.specId);
  }
  for (const [key, g] of groups) {
    const zone = zoneById(rig, g.zoneId);
    if (!zone) continue;
    const best = bestPressureModel(rig, zone, g.side);
    const fixable = !!best && [...g.specs].some((s) => s !== best.id);
    const params: AdvisorFinding['params'] = { pct: Math.round(g.loss * 100), zone: g.zoneId };
    if (fixable) params.fixTo = best.id;
    if (isPushPull(zone)) params.ring = g.side;
    const { zoneId, side } = g;
    out.push({
      id: `fan-mismatch:${key}`, kind: 'fan-mismatch', severity: 'info', anchorZoneId: zoneId, params,
      fix: fixable ? withZone(zoneId, (r, z) => {
        const model = bestPressureModel(r, z, side);
        if (!model) return;
        if (side === 'pull') z.pullSpecId = model.id;
        else setSideSpec(z, 'push', model.id);
        snapZoneToFrames(r, z);
      }) : undefined,
    });
  }

  // 3. Headers loaded beyond their rating.
  for (const [header, load] of headerLoads(rig)) {
    const max = headerMaxCurrent(rig, header);
    if (!(load.amps > max + 1e-9)) continue;
    out.push({
      id: `header-current:${header}`, kind: 'header-current', severity: 'warn', anchorZoneId: load.zones[0] ?? null,
      params: { header, amps: load.amps.toFixed(2), max: ratingText(max), units: load.frames, unknown: load.unknown },
    });
  }

  // 4. Per zone: one-piece frames that do not match their radiator, push-pull rings that brake each other.
  for (const z of rig.zones) {
    if (!z.enabled || z.fanCount <= 0 || isGpuZone(z.id)) continue;
    const rad = radiatorOf(z);
    if (!rad) continue;
    const ownPull = isPushPull(z) && !!z.pullSpecId && z.pullSpecId !== z.defaultSpecId;
    for (const side of ownPull ? (['push', 'pull'] as const) : (['push'] as const)) {
      const spec = sideSpec(rig, z, side);
      const r = sideRotors(rig, z, side);
      if (r <= 1) continue;
      const len = r * spec.size;
      if (len === rad.size && z.fanCount === r) continue;
      const params: AdvisorFinding['params'] = { zone: z.id, rad: rad.size, len };
      if (ownPull) params.ring = side;
      const fixable = isRadiatorSize(len);
      if (fixable) params.fixTo = String(len);
      out.push({
        id: `mono-rad-length:${z.id}:${side}`, kind: 'mono-rad-length', severity: 'warn', anchorZoneId: z.id, params,
        fix: fixable ? withZone(z.id, (rg, zone) => {
          const radiator = radiatorOf(zone);
          if (!radiator) return;
          radiator.size = len;
          zone.fanCount = r;
          normalizeSlots(zone, r);
          snapZoneToFrames(rg, zone);
        }) : undefined,
      });
    }
    if (!ownPull) continue;
    const push = sideSpec(rig, z, 'push');
    const pull = sideSpec(rig, z, 'pull');
    if (push.id === pull.id) continue;
    const path = [radiatorPath(rad.fpi, rad.depth, z.fanSize)];
    const pushTerm: FanTerm = { p0: push.maxStaticPressure, qf: z.slots[0]?.cfmOverride ?? push.maxCfm, r: 1 };
    const pullTerm: FanTerm = { p0: pull.maxStaticPressure, qf: pull.maxCfm, r: 1 };
    const u = sectionFlow([pushTerm], path).q;
    const d = sectionFlow([pullTerm], path).q;
    const both = sectionFlow([pushTerm, pullTerm], path).q;
    const strong: Side = u >= d ? 'push' : 'pull';
    const f = strong === 'push' ? u : d;
    if (!(f > 0)) continue;
    const pct = Math.round(100 * (1 - both / f));
    if (pct < PUSH_PULL_BRAKE_PCT) continue;
    const weak: Side = strong === 'push' ? 'pull' : 'push';
    const strongSpec = strong === 'push' ? push : pull;
    const fixable = !fitProblem(rig, z, weak, strongSpec);
    const params: AdvisorFinding['params'] = { zone: z.id, weak, strong, pct };
    if (fixable) params.fixTo = strongSpec.id;
    const strongId = strongSpec.id;
    out.push({
      id: `push-pull-brake:${z.id}`, kind: 'push-pull-brake', severity: 'info', anchorZoneId: z.id, params,
      fix: fixable ? withZone(z.id, (rg, zone) => { setSideSpec(zone, weak, strongId); snapZoneToFrames(rg, zone); }) : undefined,
    });
  }

  // 5. Radiators blowing both ways.
  for (const sz of sim.zones) {
    if (!sz.onRadiator || sz.intakeFans <= 0 || sz.exhaustFans <= 0) continue;
    out.push({
      id: `fighting-fans:${sz.zoneId}`, kind: 'fighting-fans', severity: 'warn', anchorZoneId: sz.zoneId, params: { zone: sz.zoneId },
      fix: withZone(sz.zoneId, (_r, zone) => {
        const ex = zone.slots.filter((s) => s.role === 'exhaust').length;
        const role = ex > zone.slots.length - ex ? 'exhaust' : 'intake';
        for (const s of zone.slots) s.role = role;
      }),
    });
  }

  // 6. Fans without a header.
  const bound = boundHeaders(rig);
  // Each zone's push ring is offered a header of its own, so that fixes taken together (the
  // palette's) never put every zone on one header, and one fix taken alone gives what the list said.
  const free = freeCaseHeaders(headers, bound);
  const unbound = new Map<string, { zoneId: string; pull: boolean; units: Set<number>; count: number; first: SimFan }>();
  for (const f of sim.fans) {
    if (f.readOnly || f.channelId) continue;
    const pull = f.key.endsWith(':pull');
    const key = pull ? `${f.zoneId}:pull` : f.zoneId;
    let g = unbound.get(key);
    if (!g) unbound.set(key, (g = { zoneId: f.zoneId, pull, units: new Set(), count: 0, first: f }));
    g.units.add(f.unit);
    g.count = g.units.size;
  }
  for (const [key, g] of unbound) {
    const push = g.pull ? unbound.get(g.zoneId) : undefined;
    if (!push) continue;
    push.count += g.count;
    unbound.delete(key);
  }
  for (const [key, g] of unbound) {
    const zone = zoneById(rig, g.zoneId);
    const slotHeader = g.pull ? zone?.slots.find((s) => s.channelId)?.channelId ?? '' : '';
    const params: AdvisorFinding['params'] = { zone: g.zoneId, slot: g.first.slotIndex + 1, count: g.count };
    let fix: AdvisorFinding['fix'];
    if (slotHeader) {
      params.fixTo = slotHeader;
      fix = (r) => bindHeader(r, g.zoneId, 'pull', null, slotHeader);
    } else if (free.length > 0) {
      const header = free.shift()!;
      params.fixTo = header;
      fix = (r) => bindHeader(r, g.zoneId, 'push', null, header);
    }
    out.push({ id: `unbound-fan:${key}`, kind: 'unbound-fan', severity: 'info', anchorZoneId: g.zoneId, params, fix });
  }

  // 7. The direction of the whole case.
  const caseFans = sim.fans.filter((f) => !f.readOnly);
  const intake = caseFans.some((f) => f.role === 'intake');
  const exhaust = caseFans.some((f) => f.role === 'exhaust');
  if (!intake && exhaust) out.push({ id: 'missing-intake', kind: 'missing-intake', severity: 'warn', anchorZoneId: null, params: {} });
  else if (intake && !exhaust) out.push({ id: 'missing-exhaust', kind: 'missing-exhaust', severity: 'warn', anchorZoneId: null, params: {} });
  else if (intake && exhaust && sim.pressure.balance < -0.1) {
    const flip = pressureFlipSuggestion(sim);
    let anchor = flip?.zoneId ?? null;
    if (!anchor) {
      let most: { zoneId: string; exhaustCfm: number } | null = null;
      for (const z of sim.zones) if (!isGpuZone(z.zoneId) && (!most || z.exhaustCfm > most.exhaustCfm)) most = z;
      anchor = most?.zoneId ?? null;
    }
    out.push({
      id: 'negative-pressure', kind: 'negative-pressure', severity: 'warn', anchorZoneId: anchor,
      params: { pct: Math.round(Math.abs(sim.pressure.balance) * 100) },
      fix: flip ? withZone(flip.zoneId, (_r, zone) => {
        for (const s of zone.slots) if (flip.kind === 'zone' || flip.slots.includes(s.index)) s.role = 'intake';
      }) : undefined,
    });
  }
  return out.map((f) => (f.fix ? f : stripFix(f)));
}

/**
 * Applies the fixes of the findings with these ids to the rig, one after the other, as one pass that
 * leaves a rig the fixes agree on. Before each fix the findings are read again from the rig as the
 * earlier fixes left it (`adviseOn`), and the fix is the one found now: a finding that no longer
 * holds, or has no fix any more, is passed over. A fix is also passed over when it would take back
 * what an earlier fix of the pass set (that fix, run again, would change the rig) or bring back a
 * finding an earlier fix cleared. Answers how many fixes were applied.
 */
export function applyEveryFix(rig: RigConfig, ids: readonly string[], adviseOn: (rig: RigConfig) => AdvisorFinding[]): number {
  const applied: NonNullable<AdvisorFinding['fix']>[] = [];
  const cleared = new Set<string>();
  const copy = (r: RigConfig): RigConfig => structuredClone(r);
  for (const id of ids) {
    const fix = adviseOn(rig).find((f) => f.id === id)?.fix;
    if (!fix) continue;
    const next = copy(rig);
    fix(next);
    const text = rigText(next);
    const keeps = applied.every((earlier) => {
      const again = copy(next);
      earlier(again);
      return rigText(again) === text;
    });
    if (!keeps) continue;
    const after = adviseOn(next);
    if (after.some((f) => cleared.has(f.id))) continue;
    Object.assign(rig, next);
    applied.push(fix);
    if (!after.some((f) => f.id === id)) cleared.add(id);
  }
  return applied.length;
}

/** The rig as text for telling whether two rigs are the same: a pull model equal to the push model reads as none, as it works. */
function rigText(rig: RigConfig): string {
  return JSON.stringify({ ...rig, zones: rig.zones.map((z) => (z.pullSpecId && z.pullSpecId === z.defaultSpecId ? { ...z, pullSpecId: '' } : z)) });
}

/** A finding without a fix carries no `fix` member at all. */
function stripFix(f: AdvisorFinding): AdvisorFinding {
  const { fix: _fix, ...rest } = f;
  return rest;
}
