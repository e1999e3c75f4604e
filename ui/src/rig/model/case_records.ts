// The case of a rig: the fixed tables of case models, graphics cards and board forms, the default
// case, the reading of a stored case and the derived readings (header rating, glass in force).

import { isFiniteNumber, isObject } from '../../base/json';
import { clamp } from '../../base/rules';

export const CASE_MODEL_IDS = ['o11-evo-xl', 'classic', 'panoramic', 'dual', 'mitx', 'custom'] as const;
export type CaseModelId = (typeof CASE_MODEL_IDS)[number];
export const BOARD_FORM_IDS = ['eatx', 'atx', 'matx', 'itx'] as const;
export type BoardForm = (typeof BOARD_FORM_IDS)[number];
export const GPU_MODEL_IDS = ['generic', 'rog-strix-4090', 'custom'] as const;

export interface CaseModel {
  w: number; d: number; h: number;
  glass: { window: boolean; tray: boolean; front: boolean; top: boolean; pillarless: boolean };
  dualChamber: boolean;
  moboForm: BoardForm;
}

export const CASE_MODELS: Readonly<Record<Exclude<CaseModelId, 'custom'>, Readonly<CaseModel>>> = Object.freeze({
  'o11-evo-xl': { w: 304, d: 522, h: 531.9, glass: { window: true, tray: false, front: true, top: false, pillarless: true }, dualChamber: true, moboForm: 'eatx' },
  classic: { w: 230, d: 453, h: 466, glass: { window: true, tray: false, front: false, top: false, pillarless: false }, dualChamber: false, moboForm: 'atx' },
  panoramic: { w: 285, d: 440, h: 460, glass: { window: true, tray: false, front: true, top: false, pillarless: true }, dualChamber: false, moboForm: 'atx' },
  dual: { w: 285, d: 465, h: 459, glass: { window: true, tray: false, front: true, top: false, pillarless: true }, dualChamber: true, moboForm: 'atx' },
  mitx: { w: 185, d: 376, h: 292, glass: { window: true, tray: false, front: false, top: false, pillarless: false }, dualChamber: false, moboForm: 'itx' },
});

/** Length x height x thickness of the graphics-card models, mm. */
export const GPU_MODELS: Readonly<Record<'generic' | 'rog-strix-4090', { lengthMm: number; heightMm: number; thickMm: number }>> = Object.freeze({
  generic: { lengthMm: 285, heightMm: 115, thickMm: 50 },
  'rog-strix-4090': { lengthMm: 357.6, heightMm: 149.3, thickMm: 70.1 },
});

export const GPU_BOUNDS = { lengthMm: [120, 460], heightMm: [60, 180], thickMm: [15, 90] } as const;
export const CASE_BOUNDS = { w: [150, 400], d: [300, 750], h: [250, 800] } as const;

/** Height x depth of each board form as mounted, mm. */
export const BOARD_FORMS: Readonly<Record<BoardForm, { h: number; d: number }>> = Object.freeze({
  eatx: { h: 305, d: 277 }, atx: { h: 305, d: 244 }, matx: { h: 244, d: 244 }, itx: { h: 170, d: 170 },
});

export const round1 = (v: number): number => Math.round(v * 10) / 10;
/** Amperes to the nearest 0.05, without the binary noise of the division. */
export const roundAmps = (v: number): number => Number((Math.round(v / 0.05) * 0.05).toFixed(2));
const ampsOrNull = (v: unknown): number | null => (isFiniteNumber(v) && v >= 0.5 && v <= 5 ? roundAmps(v) : null);

export type CaseGlass = { auto: boolean; window: boolean; tray: boolean; front: boolean; top: boolean; pillarless: boolean }
export type CaseGpu = { modelId: string; lengthMm: number; heightMm: number; thickMm: number; mount: 'slot' | 'vertical' }
export type CaseSpec = {
  modelId: string;
  moboSide: 'left' | 'right';
  widthMm: number;
  depthMm: number;
  heightMm: number;
  glass: CaseGlass;
  dualChamber: boolean;
  moboForm: string;
  ramSticks: number;
  gpu: CaseGpu;
  fanHeaderMaxA: number;
  headerMaxA: Record<string, number>;
}

/** What the case readings need of a rig. */
export type CaseRig = { case: CaseSpec; zones: readonly { id: string; enabled: boolean; fanCount: number; content?: { type: string } }[] };

export function defaultCase(): CaseSpec {
  return {
    modelId: 'custom', moboSide: 'right', widthMm: 0, depthMm: 0, heightMm: 0,
    glass: { auto: true, window: true, tray: false, front: true, top: true, pillarless: false },
    dualChamber: false, moboForm: 'auto', ramSticks: 0,
    gpu: { modelId: 'generic', lengthMm: 285, heightMm: 115, thickMm: 50, mount: 'slot' },
    fanHeaderMaxA: 1, headerMaxA: {},
  };
}

const oneOf = <W extends string>(v: unknown, words: readonly W[]): v is W => typeof v === 'string' && (words as readonly string[]).includes(v);

/** A stored case as the interface holds it; anything that is not a record gives the default. */
export function normalizeCase(value: unknown): CaseSpec {
  const out = defaultCase();
  if (!isObject(value)) return out;
  const v = value;
  out.modelId = oneOf(v.modelId, CASE_MODEL_IDS) ? v.modelId : 'custom';
  if ([v.widthMm, v.depthMm, v.heightMm].every((x) => isFiniteNumber(x) && x > 0)) {
    out.widthMm = round1(clamp(v.widthMm as number, ...CASE_BOUNDS.w));
    out.depthMm = round1(clamp(v.depthMm as number, ...CASE_BOUNDS.d));
    out.heightMm = round1(clamp(v.heightMm as number, ...CASE_BOUNDS.h));
  } else if (out.modelId !== 'custom') {
    const m = CASE_MODELS[out.modelId as Exclude<CaseModelId, 'custom'>];
    [out.widthMm, out.depthMm, out.heightMm] = [m.w, m.d, m.h];
  }
  const g = isObject(v.glass) ? v.glass : {};
  for (const k of ['auto', 'window', 'tray', 'front', 'top', 'pillarless'] as const) {
    if (typeof g[k] === 'boolean') out.glass[k] = g[k];
  }
  const gpu = isObject(v.gpu) ? v.gpu : {};
  out.gpu.modelId = oneOf(gpu.modelId, GPU_MODEL_IDS) ? gpu.modelId : 'generic';
  for (const k of ['lengthMm', 'heightMm', 'thickMm'] as const) {
    const stored = gpu[k];
    out.gpu[k] = out.gpu.modelId === 'custom'
      ? round1(clamp(isFiniteNumber(stored) ? stored : GPU_MODELS.generic[k], GPU_BOUNDS[k][0], GPU_BOUNDS[k][1]))
      : GPU_MODELS[out.gpu.modelId as keyof typeof GPU_MODELS][k];
  }
  out.gpu.mount = gpu.mount === 'vertical' ? 'vertical' : 'slot';
  out.moboSide = v.moboSide === 'left' ? 'left' : 'right';
  out.dualChamber = typeof v.dualChamber === 'boolean' ? v.dualChamber : false;
  out.moboForm = v.moboForm === 'auto' || oneOf(v.moboForm, BOARD_FORM_IDS) ? v.moboForm : 'auto';
  out.ramSticks = v.ramSticks === 2 || v.ramSticks === 4 ? v.ramSticks : 0;
  out.fanHeaderMaxA = ampsOrNull(v.fanHeaderMaxA) ?? 1;
  if (isObject(v.headerMaxA)) {
    for (const [k, x] of Object.entries(v.headerMaxA)) {
      const a = ampsOrNull(x);
      if (k && a !== null) out.headerMaxA[k] = a;
    }
  }
  return out;
}

export function caseOf(rig: Pick<CaseRig, 'case'>): CaseSpec {
  return rig.case ?? defaultCase();
}

export function hasRealSize(c: CaseSpec): boolean {
  return c.widthMm > 0 && c.depthMm > 0 && c.heightMm > 0;
}

export const caseModelId = (rig: Pick<CaseRig, 'case'>): string => caseOf(rig).modelId;

/** The current rating of a header: its own entry, else the general rating, else 1 A. */
export function headerMaxCurrent(rig: Pick<CaseRig, 'case'>, headerId: string): number {
  const c = caseOf(rig);
  const own = c.headerMaxA[headerId];
  if (isFiniteNumber(own)) return own;
  return isFiniteNumber(c.fanHeaderMaxA) ? c.fanHeaderMaxA : 1;
}

/** A zone is populated when it exists, is enabled and has fans or a radiator. */
function populated(rig: CaseRig, id: string): boolean {
  const z = rig.zones.find((x) => x.id === id);
  return !!z && z.enabled && (z.fanCount > 0 || z.content?.type === 'radiator');
}

/** The glass panels in force: automatic glass leaves the front and top open where fans sit. */
export function resolvedGlass(rig: CaseRig): Omit<CaseGlass, 'auto'> {
  const g = caseOf(rig).glass;
  const p = g.auto
    ? { window: true, tray: false, front: !populated(rig, 'front'), top: !populated(rig, 'top') }
    : { window: g.window, tray: g.tray, front: g.front, top: g.top };
  return { ...p, pillarless: g.pillarless && p.front && p.window };
}

/** The same panels by physical side, the window facing the board. */
export function glassBySide(rig: CaseRig): { left: boolean; right: boolean; front: boolean; top: boolean; pillarless: boolean; auto: boolean } {
  const g = resolvedGlass(rig);
  const left = caseOf(rig).moboSide === 'left';
  return {
    left: left ? g.tray : g.window, right: left ? g.window : g.tray,
    front: g.front, top: g.top, pillarless: g.pillarless, auto: caseOf(rig).glass.auto,
  };
}
