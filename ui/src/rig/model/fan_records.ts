// Fan models: reading a stored model, saving an edited one, the values derived from a model, and the
// lookups over a fan library. Pure: the built-in table is a parameter (the frozen data by default) and
// the "active list" is whatever library the caller passes, normally the rig's own `fanSpecs`.

import { isFiniteNumber, isObject } from '../../base/json';
import { clamp } from '../../base/rules';
import { DEFAULT_CASE_SPEC_ID, DEFAULT_GPU_SPEC_ID, FanDatabase, type FanSpec } from './fan_database_records';

export type { FanSpec } from './fan_database_records';
export type FanCategory = 'case' | 'gpu';
export type FanTable = readonly Readonly<FanSpec>[];

export const CASE_FAN_SIZES = [80, 92, 120, 140, 200] as const;
export const maxFansPerZone = 8;
export const DEFAULT_THICKNESS_MM = 25;
/** GPU fans count as this deep wherever a depth is needed (0.8 of a case fan). */
export const GPU_FAN_DEPTH_MM = 20;

const BRANDS: readonly string[] = Object.freeze(['be quiet!', 'Lian Li', 'Cooler Master', 'Fractal Design', 'Thermal Take', 'Asus ROG']);

const round05 = (v: number) => Math.round(v / 0.5) * 0.5;
const round01 = (v: number) => Math.round(v * 100) / 100;
const roundTo = (v: number, digits: number) => Math.round(v * 10 ** digits) / 10 ** digits;

export function categoryOf(spec: { category?: unknown } | null | undefined): FanCategory {
  return spec?.category === 'gpu' ? 'gpu' : 'case';
}

/** The list entry nearest to the value; on a tie the earlier (smaller) entry wins. */
export function nearestOf(v: number, list: readonly number[]): number {
  let best = list[0] ?? v;
  for (const x of list) if (Math.abs(x - v) < Math.abs(best - v)) best = x;
  return best;
}

// Values derived from one model -------------------------------------------------------------------

export function rotorsOf(spec: Partial<FanSpec> | null | undefined): number {
  if (!spec || categoryOf(spec) === 'gpu' || !isFiniteNumber(spec.rotors)) return 1;
  if (spec.size !== 120 && spec.size !== 140) return 1;
  return clamp(Math.round(spec.rotors), 1, 3);
}

export function bladesOf(spec: Partial<FanSpec> | null | undefined): number {
  return isFiniteNumber(spec?.blades) ? clamp(Math.round(spec.blades), 3, 15) : 7;
}

export function thicknessOf(spec: Partial<FanSpec> | null | undefined): number {
  return isFiniteNumber(spec?.thicknessMm) && spec.thicknessMm > 0 ? spec.thicknessMm : DEFAULT_THICKNESS_MM;
}

export function frameLengthOf(spec: Partial<FanSpec> | null | undefined): number {
  if (isFiniteNumber(spec?.frameMm) && spec.frameMm > 0) return spec.frameMm;
  return rotorsOf(spec) * (isFiniteNumber(spec?.size) ? spec.size : 0);
}

// The built-in table -------------------------------------------------------------------------------

export function builtinSpecCopy(id: string, builtin: FanTable = FanDatabase): FanSpec | null {
  const row = builtin.find((s) => s.id === id);
  return row ? { ...row } : null;
}

export const isGenericSpecId = (id: string): boolean => id.startsWith('generic-');

/** The built-in generic model of that category whose size is nearest; the earlier row wins a tie. */
export function nearestGenericSpecId(size: number, category: FanCategory = 'case', builtin: FanTable = FanDatabase): string {
  let best: Readonly<FanSpec> | null = null;
  for (const s of builtin) {
    if (!isGenericSpecId(s.id) || categoryOf(s) !== category) continue;
    if (!best || Math.abs(s.size - size) < Math.abs(best.size - size)) best = s;
  }
  return best?.id ?? (category === 'gpu' ? DEFAULT_GPU_SPEC_ID : DEFAULT_CASE_SPEC_ID);
}

export function fanBrand(name: string): string {
  const n = name.trim();
  if (!n || /^generic(\s|$)/i.test(n)) return '';
  const lower = n.toLowerCase();
  for (const b of BRANDS) if (lower.startsWith(b.toLowerCase())) return b === 'Asus ROG' ? 'Asus' : b;
  return n.split(/\s+/)[0] ?? '';
}

// A library (the active list) ----------------------------------------------------------------------

/** The library as lookups see it: the list (the built-in table when empty) plus the two defaults. */
export function activeFanSpecs(list: readonly FanSpec[] | null | undefined, builtin: FanTable = FanDatabase): FanSpec[] {
  const out = (list && list.length > 0 ? list : builtin).map((s) => ({ ...s }));
  for (const id of [DEFAULT_CASE_SPEC_ID, DEFAULT_GPU_SPEC_ID]) {
    if (out.some((s) => s.id === id)) continue;
    const row = builtinSpecCopy(id, builtin) ?? GENERIC_LITERALS[id];
    if (row) out.push({ ...row });
  }
  return out;
}

/** The two defaults as literals, so that a lookup never fails even with a foreign built-in table. */
const GENERIC_LITERALS: Readonly<Record<string, Readonly<FanSpec>>> = Object.freeze({
  [DEFAULT_CASE_SPEC_ID]: Object.freeze({ id: DEFAULT_CASE_SPEC_ID, name: 'Generic 120mm', size: 120, minRpm: 400, maxRpm: 1500, maxCfm: 50, maxStaticPressure: 1.5, maxNoiseDba: 28, uncertain: true }),
  [DEFAULT_GPU_SPEC_ID]: Object.freeze({ id: DEFAULT_GPU_SPEC_ID, name: 'Generic 92mm GPU', category: 'gpu' as const, size: 92, minRpm: 0, maxRpm: 3000, maxCfm: 38, maxStaticPressure: 2.2, maxNoiseDba: 34, uncertain: true }),
});

/**
 * A model by id in a library: its entry; else one of the two defaults; else `generic-120`. Never
 * fails. An empty library is the built-in table, as for `activeFanSpecs`. The result is read-only;
 * edits go through the library operations.
 */
export function fanSpecById(list: readonly FanSpec[], id: string, builtin: FanTable = FanDatabase): Readonly<FanSpec> {
  const lib = list.length > 0 ? list : builtin;
  const hit = lib.find((s) => s.id === id);
  if (hit) return hit;
  if (id === DEFAULT_GPU_SPEC_ID) return builtin.find((s) => s.id === id) ?? GENERIC_LITERALS[id]!;
  return lib.find((s) => s.id === DEFAULT_CASE_SPEC_ID)
    ?? builtin.find((s) => s.id === DEFAULT_CASE_SPEC_ID) ?? GENERIC_LITERALS[DEFAULT_CASE_SPEC_ID]!;
}

export function caseSpecsOfSize(list: readonly FanSpec[], size: number): FanSpec[] {
  return list.filter((s) => s.size === size && categoryOf(s) !== 'gpu');
}

/** The models of one category (absent counts as case), in list order. */
export function specsOfCategory(list: readonly FanSpec[], category: FanCategory): FanSpec[] {
  return list.filter((s) => categoryOf(s) === category);
}

/** The model a zone of that size starts with: the first single-rotor model of the size (any GPU model for GPU zones). */
export function defaultSpecIdFor(list: readonly FanSpec[], size: number, category: FanCategory = 'case'): string {
  if (category === 'gpu') return specsOfCategory(list, 'gpu')[0]?.id ?? DEFAULT_GPU_SPEC_ID;
  return caseSpecsOfSize(list, size).find((s) => rotorsOf(s) === 1)?.id ?? DEFAULT_CASE_SPEC_ID;
}

/** An id for a new model from its name, unique in the library. */
export function newFanSpecId(list: readonly FanSpec[], name: string): string {
  const base = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'custom-fan';
  const taken = new Set(list.map((s) => s.id));
  if (!taken.has(base)) return base;
  // The library is bounded by what a rig can hold, so this ends after at most list.length steps.
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

// Reading a stored model -----------------------------------------------------------------------------

/** The frame fields of a model, each from the stored value, else the built-in row, else a default. */
function frameFields(v: Record<string, unknown>, spec: FanSpec, row: Readonly<FanSpec> | null): void {
  const gpu = spec.category === 'gpu';
  const multi = !gpu && (spec.size === 120 || spec.size === 140);
  spec.rotors = !multi ? 1 : clamp(Math.round(isFiniteNumber(v.rotors) ? v.rotors : isFiniteNumber(row?.rotors) ? row.rotors : 1), 1, 3);
  spec.reverse = gpu ? false : typeof v.reverse === 'boolean' ? v.reverse : row?.reverse === true;
  spec.thicknessMm = isFiniteNumber(v.thicknessMm) && v.thicknessMm > 0 ? clamp(round05(v.thicknessMm), 10, 40)
    : isFiniteNumber(row?.thicknessMm) ? row.thicknessMm : DEFAULT_THICKNESS_MM;
  const a = spec.rotors * spec.size;
  spec.frameMm = isFiniteNumber(v.frameMm) ? (v.frameMm > 0 ? clamp(round05(v.frameMm), a, a + 20) : 0)
    : isFiniteNumber(row?.frameMm) ? row.frameMm : 0;
  spec.currentA = isFiniteNumber(v.currentA) ? (v.currentA > 0 ? clamp(round01(v.currentA), 0, 5) : 0)
    : isFiniteNumber(row?.currentA) ? row.currentA : 0;
  const blades = isFiniteNumber(v.blades) ? v.blades : isFiniteNumber(row?.blades) ? row.blades : null;
  if (blades !== null) spec.blades = clamp(Math.round(blades), 3, 15);
}

/** One stored model as the interface holds it, or null when it has no usable id. */
export function normalizeFanSpec(value: unknown, builtin: FanTable = FanDatabase): FanSpec | null {
  if (!isObject(value) || typeof value.id !== 'string' || value.id.length === 0) return null;
  const v = value;
  const id = value.id;
  const category: FanCategory = v.category === 'gpu' ? 'gpu' : 'case';
  const row = builtin.find((s) => s.id === id) ?? null;
  const gpu = category === 'gpu';
  const rated = (x: unknown) => isFiniteNumber(x) && x > 0;
  if (gpu && row && !rated(v.maxCfm) && !rated(v.maxStaticPressure)) {
    // The row stands in for the missing ratings only: a stored frame field (blades, current) is kept.
    const spec: FanSpec = { ...row, name: typeof v.name === 'string' && v.name.length > 0 ? v.name : row.name };
    frameFields(v, spec, row);
    return spec;
  }
  const spec: FanSpec = {
    id,
    name: typeof v.name === 'string' ? v.name : id,
    category,
    size: gpu ? (isFiniteNumber(v.size) ? clamp(Math.round(v.size), 40, 160) : 92) : isFiniteNumber(v.size) ? nearestOf(v.size, CASE_FAN_SIZES) : 120,
    maxRpm: isFiniteNumber(v.maxRpm) ? v.maxRpm : gpu ? 3000 : 1500,
    minRpm: isFiniteNumber(v.minRpm) ? v.minRpm : 0,
    maxCfm: isFiniteNumber(v.maxCfm) ? v.maxCfm : gpu ? 0 : 50,
    maxStaticPressure: isFiniteNumber(v.maxStaticPressure) ? v.maxStaticPressure : gpu ? 0 : 1.5,
    maxNoiseDba: isFiniteNumber(v.maxNoiseDba) ? v.maxNoiseDba : gpu ? 0 : 28,
    uncertain: v.uncertain === true,
  };
  frameFields(v, spec, row);
  return spec;
}

/** An edited model as the fan library stores it; fields the editor does not know are kept. */
export function sanitizeFanSpec(spec: FanSpec): FanSpec {
  const num0 = (x: unknown) => (isFiniteNumber(x) ? x : 0);
  const out: FanSpec = { ...spec };
  out.name = String(spec.name ?? '').trim();
  out.category = spec.category === 'gpu' ? 'gpu' : 'case';
  out.size = Math.round(num0(spec.size));
  out.minRpm = Math.max(0, Math.round(num0(spec.minRpm)));
  out.maxRpm = Math.max(out.minRpm, Math.round(num0(spec.maxRpm)));
  out.maxCfm = Math.max(0, roundTo(num0(spec.maxCfm), 1));
  out.maxStaticPressure = Math.max(0, roundTo(num0(spec.maxStaticPressure), 2));
  out.maxNoiseDba = Math.max(0, roundTo(num0(spec.maxNoiseDba), 1));
  out.uncertain = spec.uncertain === true;
  const gpu = out.category === 'gpu';
  const multi = !gpu && (out.size === 120 || out.size === 140);
  out.rotors = multi ? clamp(Math.round(isFiniteNumber(spec.rotors) && spec.rotors !== 0 ? spec.rotors : 1), 1, 3) : 1;
  out.reverse = !gpu && spec.reverse === true;
  out.thicknessMm = isFiniteNumber(spec.thicknessMm) && spec.thicknessMm > 0 ? clamp(round05(spec.thicknessMm), 10, 40) : DEFAULT_THICKNESS_MM;
  const a = out.rotors * out.size;
  out.frameMm = isFiniteNumber(spec.frameMm) && spec.frameMm > 0 ? clamp(round05(spec.frameMm), a, a + 20) : 0;
  out.currentA = clamp(round01(num0(spec.currentA)), 0, 5);
  if (isFiniteNumber(spec.blades)) out.blades = clamp(Math.round(spec.blades), 3, 15);
  else delete out.blades;
  return out;
}
