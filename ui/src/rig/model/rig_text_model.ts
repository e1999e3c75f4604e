// The rig in words and units, the same everywhere (cooling pages, fan picker and library, outliner,
// 3D labels): zone names, fan packs, model ratings, signed flows, case sizes, fit reasons and the
// advisor's findings. Pure: the text lookup and the language are handed in.

import { MINUS, NNBSP, NO_VALUE, numberText, type Lang } from '../../kit/format';
import { countText, fillTemplate } from '../../kit/i18n';
import type { AdvisorFinding } from './advisor_model';
import { caseOf } from './case_records';
import { caseDimsMm, type FitProblem } from './case_model';
import { frameLengthOf, rotorsOf, thicknessOf, type FanSpec } from './fan_records';
import { activeZones, isPushPull, sidePack, zoneDisplayName, type RigConfig, type RigZone, type Side } from './rig_records';

export interface RigText {
  /** The text of a key in the current language, the English one, else the key itself. */
  t(key: string): string;
  lang: Lang;
}

const fill = fillTemplate;

export function zoneLabel(tx: RigText, id: string): string {
  const key = `zone.${id}`;
  const text = tx.t(key);
  return text === key ? id : text;
}

export const zoneTitle = (tx: RigText, zone: RigZone): string => zoneDisplayName(zone, zoneLabel(tx, zone.id));

/**
 * The device colour token (1..8) of a key: FNV-1a over its UTF-16 code units, read as a signed
 * 32-bit number, absolute value modulo 8, plus 1. The empty key takes token 6.
 */
export function deviceColour(key: string): number {
  if (key.length === 0) return 6;
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) h = Math.imul(h ^ key.charCodeAt(i), 16777619);
  return (Math.abs(h | 0) % 8) + 1;
}

export const deviceColourVar = (key: string): string => `var(--dev-${deviceColour(key)})`;

export function formatNumber(tx: RigText, value: number | null | undefined, digits = 0): string {
  return numberText(value, digits, tx.lang);
}

/** A number and its unit; English glues "%" to the number, everything else takes a narrow space. */
export function formatUnit(tx: RigText, value: number | null | undefined, unit: string, digits = 0): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return NO_VALUE;
  const n = numberText(value, digits, tx.lang);
  return unit === '%' && tx.lang === 'en' ? `${n}%` : `${n}${NNBSP}${unit}`;
}

export const formatDuty = (tx: RigText, v: number | null | undefined): string => formatUnit(tx, v, '%');
export const formatRpm = (tx: RigText, v: number | null | undefined): string => formatUnit(tx, v, 'RPM');
export const formatCfm = (tx: RigText, v: number | null | undefined, digits = 0): string => formatUnit(tx, v, 'CFM', digits);
export const formatMm = (tx: RigText, v: number | null | undefined): string => formatUnit(tx, v, 'mm');

/** A net flow to the whole CFM with its sign: "+8 CFM", "−12 CFM", "0 CFM". */
export function signedCfm(tx: RigText, cfm: number): string {
  const r = Math.round(Number.isFinite(cfm) ? cfm : 0);
  const sign = r > 0 ? '+' : r < 0 ? MINUS : '';
  return `${sign}${numberText(Math.abs(r), 0, tx.lang)}${NNBSP}CFM`;
}

/** "3× 120 mm" with narrow spaces. */
export const fanCountText = (tx: RigText, count: number, sizeMm: number): string => `${count}×${NNBSP}${formatMm(tx, sizeMm)}`;

/** A model's ratings: airflow, pressure, noise, speed range, "per rotor" for multi-rotor frames. */
export function specRatingsLine(tx: RigText, spec: Readonly<FanSpec>): string {
  const parts: string[] = [];
  if (spec.maxCfm > 0) parts.push(formatCfm(tx, spec.maxCfm, Number.isInteger(spec.maxCfm) ? 0 : 1));
  if (spec.maxStaticPressure > 0) parts.push(formatUnit(tx, spec.maxStaticPressure, 'mmH₂O', 2));
  if (spec.maxNoiseDba > 0) parts.push(formatUnit(tx, spec.maxNoiseDba, 'dBA', 1));
  parts.push(`${numberText(spec.minRpm, 0, tx.lang)}–${numberText(spec.maxRpm, 0, tx.lang)}${NNBSP}RPM`);
  if (rotorsOf(spec) > 1) parts.push(tx.t('in.lib.perRotor'));
  return parts.join(' · ');
}

/** What decides the 3D model of a fan: rotors, reverse, thickness, frame length and size. */
export const specGeometryKey = (spec: Readonly<FanSpec>): string =>
  `${rotorsOf(spec)}/${spec.reverse === true}/${thicknessOf(spec)}/${frameLengthOf(spec)}/${spec.size}`;

export function zoneFansText(tx: RigText, rig: RigConfig, zone: RigZone, side: Side = 'push'): string {
  const p = sidePack(rig, zone, side);
  return p.rotors > 1 ? fanCountText(tx, p.units, p.rotors * zone.fanSize) : fanCountText(tx, zone.fanCount, zone.fanSize);
}

export function framesHint(tx: RigText, rig: RigConfig, zone: RigZone, side: Side = 'push'): string {
  const p = sidePack(rig, zone, side);
  return p.rotors > 1 ? fill(tx.t('in.zone.framesHint'), { r: p.rotors }) : '';
}

export function packTitle(tx: RigText, rig: RigConfig, zone: RigZone, side: Side = 'push', short = false): string {
  const p = sidePack(rig, zone, side);
  const name = p.spec.name || p.spec.id;
  if (p.rotors <= 1) return `${zone.fanCount}× ${name}`;
  if (short) return `${p.units} × ${name}`;
  return fill(tx.t('in.zone.unitTitle'), { u: p.units, name, r: p.rotors, mm: zone.fanSize });
}

export function frameText(rig: RigConfig, zone: RigZone, side: Side = 'push'): string {
  const p = sidePack(rig, zone, side);
  return p.rotors > 1 ? `${p.rotors} × ${zone.fanSize} mm` : '';
}

/** Frames of a zone: the push side's, plus the pull side's on a push-pull radiator. */
export function zoneUnits(rig: RigConfig, zone: RigZone): number {
  if (!zone.enabled || zone.fanCount <= 0) return 0;
  return sidePack(rig, zone, 'push').units + (isPushPull(zone) ? sidePack(rig, zone, 'pull').units : 0);
}

export const rigUnits = (rig: RigConfig): number => activeZones(rig).reduce((n, z) => n + zoneUnits(rig, z), 0);

export const caseModelLabel = (tx: RigText, id: string): string => tx.t(`in.case.model.${id}`);

export function caseDimsText(tx: RigText, rig: RigConfig): string {
  const d = caseDimsMm(rig);
  return `${[d.w, d.d, d.h].map((v) => numberText(v / 10, 1, tx.lang)).join(' × ')}${NNBSP}cm`;
}

export function caseTitle(tx: RigText, rig: RigConfig, towerText: string, customText: string): string {
  const c = caseOf(rig);
  if (c.modelId !== 'custom') return caseModelLabel(tx, c.modelId);
  if (c.widthMm > 0 && c.depthMm > 0 && c.heightMm > 0) return `${customText} · ${caseDimsText(tx, rig)}`;
  return towerText;
}

/** Why a model does not fit a zone side, or an empty text when it fits. */
export function fitReasonText(tx: RigText, problem: FitProblem | null): string {
  if (!problem) return '';
  const key = problem.code === 'pull-count' ? 'in.fp.fitPull' : problem.code === 'rad-length' ? 'in.fp.fitRad' : 'in.fp.fitWall';
  return fill(tx.t(key), problem.params);
}

/** The number written in the interface language with as many decimals as its own text has. */
function decimalsLike(tx: RigText, v: unknown): string {
  const s = String(v);
  const n = Number(s);
  if (s.trim() === '' || !Number.isFinite(n)) return s;
  const dot = s.indexOf('.');
  return numberText(n, dot < 0 ? 0 : s.length - dot - 1, tx.lang);
}

/** The text of a finding; `headerName` names a header by id (its id when not given). */
export function findingText(tx: RigText, f: Pick<AdvisorFinding, 'kind' | 'params'>, headerName: (id: string) => string = (id) => id): string {
  const values: Record<string, string> = {};
  for (const [k, v] of Object.entries(f.params)) {
    if (k === 'zone') values[k] = zoneLabel(tx, String(v));
    else if (k === 'header') values[k] = headerName(String(v));
    else if (k === 'weak' || k === 'strong') values[k] = v === 'push' ? tx.t('in.adv.sidePush') : v === 'pull' ? tx.t('in.adv.sidePull') : String(v);
    else if (k === 'amps' || k === 'max') values[k] = decimalsLike(tx, v);
    else values[k] = String(v);
  }
  // "fan(s)" and "frame(s)" follow the count the text names.
  let text = countText(fill(tx.t(`advisor.${f.kind}`), values), f.params.count ?? f.params.units, tx.lang);
  const ring = f.params.ring;
  if (ring === 'push' || ring === 'pull') text += ` (${tx.t(ring === 'push' ? 'in.adv.ringPush' : 'in.adv.ringPull')})`;
  return text;
}

/** The label of a finding's fix button. */
export function fixLabel(tx: RigText, rig: RigConfig, f: Pick<AdvisorFinding, 'kind' | 'params'>, headerName: (id: string) => string = (id) => id): string {
  const to = f.params.fixTo;
  if (typeof to !== 'string' || to === '') return tx.t('advisor.applyFix');
  const modelName = () => rig.fanSpecs.find((s) => s.id === to)?.name || to;
  switch (f.kind) {
    case 'fan-mismatch': return fill(tx.t('in.adv.fixModel'), { 0: modelName() });
    case 'unbound-fan': return fill(tx.t('in.adv.fixBind'), { 0: headerName(to) });
    case 'aio-bleed': return tx.t('in.adv.fixTop');
    case 'push-pull-brake': return fill(tx.t('in.adv.fixRing'), { 0: modelName() });
    case 'mono-rad-length': return fill(tx.t('in.adv.fixRadSize'), { 0: to });
    default: return tx.t('advisor.applyFix');
  }
}
