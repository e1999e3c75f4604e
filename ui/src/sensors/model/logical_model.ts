// Logical sensors: sensors computed from other sensors by one operation. The list as the interface
// keeps it, its validation into an evaluation plan, the evaluation over a table of values, the
// completion of telemetry frames, and the lookups pages, picker and controller share. Pure: no DOM,
// nothing at import time; the one plan cache is an object its owner holds.

import { isObject, type JsonObject } from '../../base/json';

export const LOGICAL_OPS = ['max', 'min', 'avg', 'weighted', 'sum', 'delta'] as const;
export type LogicalOp = (typeof LOGICAL_OPS)[number];

export const MAX_LOGICAL = 32;
export const MAX_LOGICAL_INPUTS = 16;
export const MAX_LOGICAL_DEPTH = 4;
export const MAX_LOGICAL_NAME = 40;
const ID_PATTERN = /^vs:[A-Za-z0-9._-]{1,48}$/;

export const LOGICAL_REASONS = ['badId', 'duplicate', 'tooMany', 'empty', 'tooManyInputs', 'deltaArity', 'cycle', 'tooDeep'] as const;
export type LogicalReason = (typeof LOGICAL_REASONS)[number];

export interface MixSource {
  sensorId: string;
  weight: number;
  offsetC: number;
  clampMinC: number;
  clampMaxC: number;
  staleAfterMs: number;
}

export interface LogicalSensor {
  id: string;
  name: string;
  op: LogicalOp;
  sources: MixSource[];
  inputs: string[];
}

export interface LogicalPlan {
  list: readonly unknown[];
  defs: Map<string, JsonObject>;
  srcs: Map<string, MixSource[]>;
  ops: Map<string, LogicalOp>;
  order: string[];
  depth: Map<string, number>;
  invalid: { index: number; id: string; why: LogicalReason }[];
  whyOf(id: string): LogicalReason | null;
}

export type LogicalState = 'ok' | 'stale' | 'missing' | 'invalid';

export interface LogicalResult {
  state: LogicalState;
  value: number | null;
  leafMax: number | null;
  why?: LogicalReason;
  missing: string[];
  stale: string[];
}

export interface LookupAnswer { value: number; fresh: boolean }
export type ValueLookup = (id: string) => LookupAnswer | null | undefined;
export type ValueTable = Record<string, unknown>;

export const isLogicalId = (id: unknown): id is string => typeof id === 'string' && id.startsWith('vs:');

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function logicalOpOf(v: unknown): LogicalOp {
  return (LOGICAL_OPS as readonly unknown[]).includes(v) ? (v as LogicalOp) : 'max';
}

export function defaultLogicalInput(sensorId: string): MixSource {
  return { sensorId, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 };
}

/** The input made for a sensor picked in the interface: wider clamps for logical and non-temperature sensors. */
export function logicalInputFor(sensorId: string, type?: string | null): MixSource {
  const s = defaultLogicalInput(sensorId);
  if (isLogicalId(sensorId)) s.clampMaxC = 1000;
  if (type && type !== 'Temperature') {
    s.clampMinC = -1_000_000;
    s.clampMaxC = 1_000_000;
  }
  return s;
}

export function normalizeLogicalInput(raw: JsonObject): MixSource {
  const d = defaultLogicalInput(raw.sensorId as string);
  return {
    sensorId: raw.sensorId as string,
    weight: finite(raw.weight) ? raw.weight : d.weight,
    offsetC: finite(raw.offsetC) ? raw.offsetC : d.offsetC,
    clampMinC: finite(raw.clampMinC) ? raw.clampMinC : d.clampMinC,
    clampMaxC: finite(raw.clampMaxC) ? raw.clampMaxC : d.clampMaxC,
    staleAfterMs: finite(raw.staleAfterMs) ? raw.staleAfterMs : d.staleAfterMs,
  };
}

export const cutName = (v: unknown): string => (typeof v === 'string' ? v.trim().slice(0, MAX_LOGICAL_NAME) : '');

/** The list as the interface stores it; validation is the plan's business, so bad ids stay. */
export function normalizeLogicalList(raw: unknown): LogicalSensor[] {
  if (!Array.isArray(raw)) return [];
  const out: LogicalSensor[] = [];
  for (const el of raw) {
    if (!isObject(el) || typeof el.id !== 'string' || el.id === '') continue;
    let sources = (Array.isArray(el.sources) ? el.sources : [])
      .filter((s): s is JsonObject => isObject(s) && typeof s.sensorId === 'string')
      .map(normalizeLogicalInput);
    if (sources.length === 0 && Array.isArray(el.inputs)) {
      sources = el.inputs.filter((x): x is string => typeof x === 'string').map(defaultLogicalInput);
    }
    out.push({ id: el.id, name: cutName(el.name), op: logicalOpOf(el.op), sources, inputs: sources.map((s) => s.sensorId) });
  }
  return out;
}

export function logicalInputsOf(def: unknown): MixSource[] {
  if (!isObject(def)) return [];
  if (Array.isArray(def.sources) && def.sources.length > 0) {
    return def.sources
      .filter((s): s is JsonObject => isObject(s) && typeof s.sensorId === 'string' && s.sensorId !== '')
      .map(normalizeLogicalInput);
  }
  return (Array.isArray(def.inputs) ? def.inputs : [])
    .filter((x): x is string => typeof x === 'string' && x !== '')
    .map(defaultLogicalInput);
}

export function buildLogicalPlan(list: readonly unknown[]): LogicalPlan {
  const defs = new Map<string, JsonObject>();
  const srcs = new Map<string, MixSource[]>();
  const ops = new Map<string, LogicalOp>();
  const firstIndex = new Map<string, number>();
  const reasons = new Map<string, LogicalReason>();
  const invalid: LogicalPlan['invalid'] = [];
  list.forEach((el, index) => {
    const id = isObject(el) && typeof el.id === 'string' ? el.id : '';
    if (!ID_PATTERN.test(id)) invalid.push({ index, id, why: 'badId' });
    else if (defs.has(id)) invalid.push({ index, id, why: 'duplicate' });
    else {
      const def = el as JsonObject;
      defs.set(id, def);
      srcs.set(id, logicalInputsOf(def));
      ops.set(id, logicalOpOf(def.op));
      firstIndex.set(id, index);
    }
  });
  const give = (id: string, why: LogicalReason) => {
    if (!reasons.has(id)) reasons.set(id, why);
  };
  const ids = [...defs.keys()];
  ids.forEach((id, k) => {
    const n = (srcs.get(id) ?? []).length;
    if (k >= MAX_LOGICAL) give(id, 'tooMany');
    else if (n === 0) give(id, 'empty');
    else if (n > MAX_LOGICAL_INPUTS) give(id, 'tooManyInputs');
    else if (ops.get(id) === 'delta' && n !== 2) give(id, 'deltaArity');
  });
  const deps = new Map<string, string[]>();
  for (const id of ids) {
    const d = reasons.get(id) === 'tooMany' ? [] : [...new Set((srcs.get(id) ?? []).map((s) => s.sensorId).filter((s) => isLogicalId(s) && defs.has(s)))];
    deps.set(id, d);
  }
  for (const component of stronglyConnected(ids, deps)) {
    if (component.length > 1) component.forEach((id) => give(id, 'cycle'));
    else if ((deps.get(component[0] as string) ?? []).includes(component[0] as string)) give(component[0] as string, 'cycle');
  }
  const depth = new Map<string, number>();
  const order: string[] = [];
  const onPath = new Set<string>();
  const visit = (id: string): void => {
    if (reasons.has(id) || depth.has(id) || onPath.has(id)) return;
    onPath.add(id);
    let deepest = 0;
    for (const dep of deps.get(id) ?? []) {
      visit(dep);
      deepest = Math.max(deepest, depth.get(dep) ?? 0);
    }
    onPath.delete(id);
    const d = deepest + 1;
    if (d > MAX_LOGICAL_DEPTH) give(id, 'tooDeep');
    else {
      depth.set(id, d);
      order.push(id);
    }
  };
  ids.forEach(visit);
  for (const id of ids) {
    const why = reasons.get(id);
    if (why) invalid.push({ index: firstIndex.get(id) as number, id, why });
  }
  invalid.sort((a, b) => a.index - b.index);
  return { list, defs, srcs, ops, order, depth, invalid, whyOf: (id) => reasons.get(id) ?? null };
}

/** Tarjan's components, roots in the given order, edges in input order. */
function stronglyConnected(ids: string[], deps: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const out: string[][] = [];
  let next = 0;
  const connect = (v: string): void => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of deps.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v) as number, low.get(w) as number));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v) as number, index.get(w) as number));
    }
    if (low.get(v) === index.get(v)) {
      const comp: string[] = [];
      for (;;) {
        const w = stack.pop() as string;
        onStack.delete(w);
        comp.push(w);
        if (w === v) break;
      }
      out.push(comp);
    }
  };
  for (const id of ids) if (!index.has(id)) connect(id);
  return out;
}

export function applyLogicalOp(op: string, values: readonly number[], weights: readonly (number | undefined)[] = []): number {
  switch (op) {
    case 'min': return Math.min(...values);
    case 'avg': return values.reduce((a, b) => a + b, 0) / values.length;
    case 'sum': return values.reduce((a, b) => a + b, 0);
    case 'weighted': {
      let sw = 0;
      let svw = 0;
      values.forEach((v, i) => {
        const w = weights[i] ?? 1;
        sw += w;
        svw += v * w;
      });
      return Math.abs(sw) < 1e-9 ? svw : svw / sw;
    }
    case 'delta': return (values[0] ?? NaN) - (values[1] ?? NaN);
    default: return Math.max(...values);
  }
}

export function valueLookup(table: ValueTable): ValueLookup {
  return (id) => {
    const v = table[id];
    return finite(v) ? { value: v, fresh: true } : null;
  };
}

/** Asks a lookup at most once per id; a throwing lookup counts as no answer. */
function onceLookup(lookup: ValueLookup): ValueLookup {
  const seen = new Map<string, LookupAnswer | null>();
  return (id) => {
    if (seen.has(id)) return seen.get(id);
    let a: LookupAnswer | null = null;
    try {
      const r = lookup(id);
      if (r && typeof r.value === 'number') a = { value: r.value, fresh: r.fresh !== false };
    } catch {
      a = null;
    }
    seen.set(id, a);
    return a;
  };
}

function hottestLeaf(plan: LogicalPlan, ask: ValueLookup, memo: Map<string, number | null>): (id: string) => number | null {
  return (start) => {
    if (!plan.defs.has(start)) return null;
    const known = memo.get(start);
    if (known !== undefined) return known;
    let best: number | null = null;
    const take = (v: number | null) => {
      if (v !== null && (best === null || v > best)) best = v;
    };
    const visited = new Set([start]);
    const stack = [start];
    while (stack.length > 0) {
      const cur = stack.pop() as string;
      const follow = plan.whyOf(cur) !== 'tooMany';
      for (const inp of plan.srcs.get(cur) ?? []) {
        const id = inp.sensorId;
        if (isLogicalId(id)) {
          if (!follow || !plan.defs.has(id) || visited.has(id)) continue;
          visited.add(id);
          if (memo.has(id)) take(memo.get(id) ?? null);
          else stack.push(id);
        } else {
          const a = ask(id);
          if (a && a.fresh && finite(a.value)) take(a.value);
        }
      }
    }
    memo.set(start, best);
    return best;
  };
}

export function evaluateLogicalPlan(plan: LogicalPlan, lookup: ValueLookup, opts: { leafMax?: boolean } = {}): Map<string, LogicalResult> {
  const ask = onceLookup(lookup);
  const withLeaf = opts.leafMax !== false;
  const hottest = hottestLeaf(plan, ask, new Map());
  const leaf = (id: string) => (withLeaf ? hottest(id) : null);
  const results = new Map<string, LogicalResult>();
  for (const id of plan.order) {
    const missing: string[] = [];
    const stale: string[] = [];
    const vals: number[] = [];
    const weights: number[] = [];
    let usable = true;
    let fresh = true;
    for (const inp of plan.srcs.get(id) ?? []) {
      const sid = inp.sensorId;
      let v: number;
      if (isLogicalId(sid)) {
        const r = results.get(sid);
        if (!r || r.state === 'missing' || r.state === 'invalid' || r.value === null) {
          usable = false;
          missing.push(...(r && r.missing.length > 0 ? r.missing : [sid]));
          continue;
        }
        v = r.value;
        if (r.state !== 'ok') {
          fresh = false;
          stale.push(...r.stale);
        }
      } else {
        const a = ask(sid);
        if (!a) {
          usable = false;
          missing.push(sid);
          continue;
        }
        v = a.value;
        if (!a.fresh) {
          fresh = false;
          stale.push(sid);
        }
      }
      const p = Math.min(inp.clampMaxC, Math.max(inp.clampMinC, v + inp.offsetC));
      if (!Number.isFinite(p)) {
        usable = false;
        missing.push(sid);
        continue;
      }
      vals.push(p);
      weights.push(inp.weight);
    }
    let value: number | null = null;
    let state: LogicalState = 'missing';
    if (usable && vals.length > 0) {
      const r = applyLogicalOp(plan.ops.get(id) ?? 'max', vals, weights);
      if (Number.isFinite(r)) {
        value = r;
        state = fresh ? 'ok' : 'stale';
      }
    }
    results.set(id, { state, value, leafMax: leaf(id), missing: [...new Set(missing)], stale: [...new Set(stale)] });
  }
  for (const id of plan.defs.keys()) {
    if (results.has(id)) continue;
    results.set(id, { state: 'invalid', value: null, leafMax: leaf(id), why: plan.whyOf(id) ?? undefined, missing: [], stale: [] });
  }
  for (const e of plan.invalid) {
    if (!results.has(e.id)) results.set(e.id, { state: 'invalid', value: null, leafMax: null, why: e.why, missing: [], stale: [] });
  }
  return results;
}

/** Adds the values of the logical sensors the engine did not report, rounded to 0.01; the engine's stay. */
export function augmentTelemetryValues(table: ValueTable, plan: LogicalPlan): void {
  const has = (id: string) => Object.prototype.hasOwnProperty.call(table, id);
  if (plan.order.length === 0 || plan.order.every(has)) return;
  const results = evaluateLogicalPlan(plan, valueLookup(table), { leafMax: false });
  for (const id of plan.order) {
    if (has(id)) continue;
    const r = results.get(id);
    if (r?.state === 'ok' && r.value !== null) table[id] = Math.round(r.value * 100) / 100;
  }
}

export function leafMaxOf(plan: LogicalPlan, id: string, table: ValueTable): number | null {
  return hottestLeaf(plan, onceLookup(valueLookup(table)), new Map())(id);
}

export function leafSensorsOf(plan: LogicalPlan, id: string): string[] {
  const out: string[] = [];
  const seenHw = new Set<string>();
  const followed = new Set<string>([id]);
  const walk = (cur: string): void => {
    const follow = plan.whyOf(cur) !== 'tooMany';
    for (const inp of plan.srcs.get(cur) ?? []) {
      const sid = inp.sensorId;
      if (isLogicalId(sid)) {
        if (!follow || !plan.defs.has(sid) || followed.has(sid)) continue;
        followed.add(sid);
        walk(sid);
      } else if (!seenHw.has(sid)) {
        seenHw.add(sid);
        out.push(sid);
      }
    }
  };
  walk(id);
  return out;
}

export function logicalUnitOf(plan: LogicalPlan, id: string, typeOf: (id: string) => string | null | undefined): { type: string | null; mixed: boolean } {
  let type: string | null = null;
  let mixed = false;
  for (const leaf of leafSensorsOf(plan, id)) {
    const t = typeOf(leaf);
    if (!t) continue;
    if (type === null) type = t;
    else if (t !== type) mixed = true;
  }
  return { type, mixed };
}

/** Whether adding the candidate as an input of the target would close a loop or nest too deep. */
export function wouldLoop(plan: LogicalPlan, target: string, candidate: string): boolean {
  if (candidate === target) return true;
  if (!isLogicalId(candidate) || !plan.defs.has(target)) return false;
  const def = plan.defs.get(target);
  const extended = plan.list.map((el) => {
    if (el !== def) return el;
    const sources = [...logicalInputsOf(def), defaultLogicalInput(candidate)];
    return { ...def, sources, inputs: sources.map((s) => s.sensorId) };
  });
  const next = buildLogicalPlan(extended);
  return next.invalid.some((e) => (e.why === 'cycle' || e.why === 'tooDeep') && plan.whyOf(e.id) !== e.why);
}

export interface SensorUsage { channels: string[]; profiles: string[]; logical: string[]; probes: string[]; tray: boolean }

const sourcesName = (mix: unknown, id: string): boolean =>
  isObject(mix) && Array.isArray(mix.sources) && mix.sources.some((s) => isObject(s) && s.sensorId === id);

/** Where a sensor is used; the configuration carries the current rig in its `rig` field. */
export function sensorUsage(cfg: JsonObject, ui: unknown, id: string): SensorUsage {
  const channels = (Array.isArray(cfg.channels) ? cfg.channels : [])
    .filter((c): c is JsonObject => isObject(c) && typeof c.channelId === 'string' && sourcesName(c.mix, id))
    .map((c) => c.channelId as string);
  const profiles: string[] = [];
  if (isObject(cfg.profiles)) {
    for (const [name, p] of Object.entries(cfg.profiles)) {
      const ov = isObject(p) && isObject(p.channelOverrides) ? p.channelOverrides : {};
      if (Object.values(ov).some((o) => isObject(o) && sourcesName(o.mix, id)) && !profiles.includes(name)) profiles.push(name);
    }
  }
  const logical = [...new Set(normalizeLogicalList(cfg.virtualSensors)
    .filter((s) => s.id !== id && logicalInputsOf(s).some((x) => x.sensorId === id))
    .map((s) => s.id))];
  const rig = isObject(cfg.rig) ? cfg.rig : {};
  const probes = (Array.isArray(rig.probes) ? rig.probes : [])
    .filter((p): p is JsonObject => isObject(p) && typeof p.id === 'string'
      && ((Array.isArray(p.sensors) && p.sensors.includes(id)) || (isObject(p.show) && p.show.sensorId === id)))
    .map((p) => p.id as string);
  const u = isObject(ui) ? ui : {};
  const tray = isObject(u.tray) ? u.tray : {};
  const main = isObject(tray.main) && isObject(tray.main.sensor) ? tray.main.sensor : {};
  const extras = Array.isArray(tray.extras) ? tray.extras : [];
  return {
    channels, profiles, logical, probes,
    tray: main.sensorId === id || extras.some((e) => isObject(e) && e.sensorId === id),
  };
}

export function nextLogicalId(list: readonly unknown[]): string {
  const used = new Set(list.map((el) => (isObject(el) ? el.id : undefined)));
  for (let n = 1; ; n++) if (!used.has(`vs:l${n}`)) return `vs:l${n}`;
}

export function logicalNumber(list: readonly unknown[], id: string): number {
  const m = /^vs:l(\d+)$/.exec(id);
  if (m) return Number(m[1]);
  const i = list.findIndex((el) => isObject(el) && el.id === id);
  return i >= 0 ? i + 1 : 1;
}

const EMPTY_LIST: readonly unknown[] = Object.freeze([]);

/** Remembers the plan of the last list object; every edit replaces the list, so the plan follows. */
export class LogicalPlanCache {
  private listFor: unknown = undefined;
  private plan: LogicalPlan | null = null;

  planFor(virtualSensors: unknown): LogicalPlan {
    const list = Array.isArray(virtualSensors) ? virtualSensors : EMPTY_LIST;
    if (this.plan && list === this.listFor) return this.plan;
    this.listFor = list;
    this.plan = buildLogicalPlan(normalizeLogicalList(list));
    return this.plan;
  }
}
