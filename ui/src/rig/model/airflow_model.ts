// A first-order model of the air moved through the case, from fan ratings only: fans at a speed, the
// resistance of radiators and grilles, the operating point of one fan section and the case pressure at
// which intake, exhaust and leakage balance. Units: flow in CFM, fan and path pressures in mmH2O, the
// case pressure in Pa. Pure and deterministic; the solvers keep fixed iteration counts (64 bisection
// steps, at most 40 bracket doublings) and only precompute what does not change between steps.

export const PA_PER_MMH2O = 9.80665;
export const SPEED_RATIO_CAP = 1.25;
export const STALL_QNORM = 0.35;
export const BISECTION_STEPS = 64;
export const MAX_DOUBLINGS = 40;
export const MIN_SECTION_CFM = 0.000001;
export const MIN_CASE_PA = 0.000000001;
export const BALANCE_BAND = 0.1;

export interface FanTerm { p0: number; qf: number; r: number }
export interface FlowPath { k: number; n: number }
export interface Section { id: string; intake: boolean; fans: FanTerm[]; paths: FlowPath[] }
export interface FanPoint { dp: number; qNorm: number | null; braking: boolean; stall: boolean }
export interface SectionResult { q: number; fans: FanPoint[] }
export interface CasePressure {
  pcPa: number;
  intakeCfm: number;
  exhaustCfm: number;
  leakCfm: number;
  sections: { id: string; q: number; fans: FanPoint[] }[];
}
export interface AirBalance {
  intakeCfm: number;
  exhaustCfm: number;
  netCfm: number;
  balance: number;
  class: 'positive' | 'neutral' | 'negative';
  pcPa: number;
  leakCfm: number;
  throughCfm: number;
}

export interface FanRatings { maxRpm?: number; minRpm?: number; maxStaticPressure?: number; maxNoiseDba?: number }
export interface RpmPoint { dutyPct: number; rpm: number }

const fin = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Fan at a speed -------------------------------------------------------------------------------------------

/** A calibration's points with finite numbers, sorted by duty; null without any. */
export function sortedRpmCurve(calibration: { rpmCurve?: readonly RpmPoint[] } | null | undefined): RpmPoint[] | null {
  const curve = calibration?.rpmCurve;
  if (!Array.isArray(curve) || curve.length === 0) return null;
  const pts = curve.filter((p) => Number.isFinite(p?.dutyPct) && Number.isFinite(p?.rpm)).sort((a, b) => a.dutyPct - b.dutyPct);
  return pts.length > 0 ? pts : null;
}

/** The speed on a sorted curve: held at its ends, linear in between. */
export function rpmOnCurve(pts: readonly RpmPoint[], dutyPct: number): number {
  const first = pts[0]!;
  const last = pts[pts.length - 1]!;
  if (dutyPct <= first.dutyPct) return first.rpm;
  if (dutyPct >= last.dutyPct) return last.rpm;
  for (let i = 1; i < pts.length; i++) {
    const b = pts[i]!;
    if (dutyPct <= b.dutyPct) {
      const a = pts[i - 1]!;
      return a.rpm + ((b.rpm - a.rpm) * (dutyPct - a.dutyPct)) / Math.max(0.000001, b.dutyPct - a.dutyPct);
    }
  }
  return last.rpm;
}

/** The speed a calibration curve gives at a duty, or null without a curve. */
export function rpmFromCalibration(calibration: { rpmCurve?: readonly RpmPoint[] } | null | undefined, dutyPct: number): number | null {
  const pts = sortedRpmCurve(calibration);
  return pts ? rpmOnCurve(pts, dutyPct) : null;
}

/** The speed at a duty: the calibration's curve when there is one (already sorted here), else the rated range. */
export function rpmAtDutyOn(dutyPct: number, spec: FanRatings, sortedCurve: readonly RpmPoint[] | null): number {
  const d = Math.min(100, Math.max(0, fin(dutyPct)));
  if (sortedCurve && sortedCurve.length > 0) return Math.max(0, rpmOnCurve(sortedCurve, d));
  const min = fin(spec.minRpm);
  return min + (d / 100) * Math.max(0, fin(spec.maxRpm) - min);
}

/** The speed at a duty: the calibration's speed (not below 0) when it gives one, else the rated range. */
export function rpmAtDuty(dutyPct: number, spec: FanRatings, calibration?: { rpmCurve?: readonly RpmPoint[] } | null): number {
  const d = Math.min(100, Math.max(0, fin(dutyPct)));
  const measured = rpmFromCalibration(calibration, d);
  return measured !== null ? Math.max(0, measured) : rpmAtDutyOn(d, spec, null);
}

export function speedRatio(rpm: number, spec: FanRatings): number {
  const max = fin(spec.maxRpm);
  return max > 0 ? Math.min(1, Math.max(0, fin(rpm) / max)) : 0;
}

export const staticPressureNow = (rpm: number, spec: FanRatings): number => fin(spec.maxStaticPressure) * speedRatio(rpm, spec) ** 2;

export function noiseAtRpm(rpm: number, spec: FanRatings): number {
  const r = speedRatio(rpm, spec);
  if (r <= 0) return 0;
  const n = fin(spec.maxNoiseDba) + 50 * Math.log10(r);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Levels summed by energy; levels of 0 or below are skipped. */
export function sumNoiseDba(levels: Iterable<number>): number {
  let e = 0;
  for (const l of levels) if (l > 0) e += 10 ** (l / 10);
  return e > 0 ? 10 * Math.log10(e) : 0;
}

export function balanceOf(intakeCfm: number, exhaustCfm: number): AirBalance {
  const net = intakeCfm - exhaustCfm;
  const balance = net / Math.max(intakeCfm, exhaustCfm, 0.001);
  return {
    intakeCfm, exhaustCfm, netCfm: net, balance,
    class: balance > BALANCE_BAND ? 'positive' : balance < -BALANCE_BAND ? 'negative' : 'neutral',
    pcPa: 0, leakCfm: net, throughCfm: Math.max(intakeCfm, exhaustCfm),
  };
}

// Resistances --------------------------------------------------------------------------------------------

export const areaFactor = (sizeMm: number): number => {
  const s = typeof sizeMm === 'number' && Number.isFinite(sizeMm) && sizeMm > 0 ? sizeMm : 120;
  return (120 / s) ** 2;
};

const FIN_FACTOR: Readonly<Record<string, number>> = Object.freeze({ sparse: 0.65, medium: 1, dense: 1.4 });
const DEPTH_FACTOR: Readonly<Record<string, number>> = Object.freeze({ slim: 0.85, standard: 1, thick: 1.35 });

/** The radiator area in front of one fan. */
export function radiatorPath(fpi: string, depth: string, sizeMm: number): FlowPath {
  const n = fpi === 'sparse' ? 1.6 : 1.7;
  return { k: 1.1 * (FIN_FACTOR[fpi] ?? 1) * (DEPTH_FACTOR[depth] ?? 1) * (areaFactor(sizeMm) / 50) ** n, n };
}

/** The case opening in front of a fan; intakes carry a dust filter. */
export function grillePath(intake: boolean, sizeMm: number): FlowPath {
  return { k: (0.2 + (intake ? 0.3 : 0)) * (areaFactor(sizeMm) / 50) ** 2, n: 2 };
}

/** CFM per square root of Pa that leaks through the gaps: glass panels close them. */
export const leakCoefficient = (glassPanels: number): number => (glassPanels <= 0 ? 30 : glassPanels <= 2 ? 15 : 6);

// Curves ---------------------------------------------------------------------------------------------------

const rated = (t: FanTerm): boolean => Number.isFinite(t.p0) && t.p0 > 0 && Number.isFinite(t.qf) && t.qf > 0;
const capped = (r: number): number => (r > 0 ? Math.min(r, SPEED_RATIO_CAP) : 0);

export function fanCurvePressure(q: number, t: FanTerm): number {
  if (!rated(t)) return 0;
  const c = capped(t.r);
  if (c > 0) {
    const x = q / (t.qf * c);
    return t.p0 * c * c * (1 - x * x);
  }
  const x = q / t.qf;
  return -t.p0 * x * x;
}

export const pathDrop = (q: number, p: FlowPath): number => (q > 0 ? p.k * q ** p.n : 0);

// Solvers ----------------------------------------------------------------------------------------------------
//
// A section's excess pressure is sum(fan curves) - sum(path drops) - back. Every rated fan curve is
// a - b q^2 (a running fan: p0 c^2 - (p0 / qf^2) q^2; a stopped one: -(p0 / qf^2) q^2), and a grille
// is k q^2, so each section folds into E(q) = A - B q^2 - sum(k q^n over its other paths) - back.
// These constants are computed once per solve; the bisection loops allocate nothing.

interface Compiled {
  count: number;
  A: Float64Array;
  B: Float64Array;
  hiStart: Float64Array;
  hasFans: Uint8Array;
  intake: Uint8Array;
  /** Other paths of section i: indexes extraStart[i] .. extraStart[i + 1] of extraK / extraN. */
  extraStart: Int32Array;
  extraK: Float64Array;
  extraN: Float64Array;
  /** The bracket of the case solve: the largest shut-off pressure of a section, in Pa, plus one. */
  caseHi: number;
  /** The last root found per section: the next solve at a nearby back pressure starts from it. */
  lastRoot: Float64Array;
}

function compile(sections: readonly Pick<Section, 'intake' | 'fans' | 'paths'>[]): Compiled {
  const count = sections.length;
  const A = new Float64Array(count);
  const B = new Float64Array(count);
  const hiStart = new Float64Array(count);
  const hasFans = new Uint8Array(count);
  const intake = new Uint8Array(count);
  const extraStart = new Int32Array(count + 1);
  const ek: number[] = [];
  const en: number[] = [];
  let caseHi = 1;
  for (let i = 0; i < count; i++) {
    const s = sections[i]!;
    intake[i] = s.intake ? 1 : 0;
    hasFans[i] = s.fans.length > 0 ? 1 : 0;
    let a = 0;
    let b = 0;
    let hi = 1;
    for (const t of s.fans) {
      if (!rated(t)) continue;
      const c = capped(t.r);
      a += t.p0 * c * c;
      b += t.p0 / (t.qf * t.qf);
      hi = Math.max(hi, t.qf * Math.max(c, 0.05));
    }
    extraStart[i] = ek.length;
    for (const p of s.paths) {
      if (p.n === 2) b += p.k;
      else { ek.push(p.k); en.push(p.n); }
    }
    A[i] = a;
    B[i] = b;
    hiStart[i] = hi;
    caseHi = Math.max(caseHi, a * PA_PER_MMH2O + 1);
  }
  extraStart[count] = ek.length;
  return { count, A, B, hiStart, hasFans, intake, extraStart, extraK: Float64Array.from(ek), extraN: Float64Array.from(en), caseHi, lastRoot: new Float64Array(count) };
}

/** q^n for q > 0, through the logarithm: the same value to within an ulp, at half the cost. */
const powPos = (q: number, n: number): number => Math.exp(n * Math.log(q));

function excess(c: Compiled, i: number, q: number, back: number): number {
  // The same order of operations as the bisection's inline form below, so both round alike.
  let e = c.A[i]! - back - c.B[i]! * q * q;
  if (q > 0) for (let j = c.extraStart[i]!, end = c.extraStart[i + 1]!; j < end; j++) e -= c.extraK[j]! * powPos(q, c.extraN[j]!);
  return e;
}

/**
 * Where the excess of section i changes sign, to about 1e-15 relative, by Newton's method. The excess
 * is concave and falls, so from any start the steps reach the right of the root and then approach it
 * from there without crossing it. The previous root of the section is the start when there is one.
 */
function rootOf(c: Compiled, i: number, back: number): number {
  const a = c.A[i]! - back;
  const b = c.B[i]!;
  if (!(a > 0) || !(b > 0)) return Number.NaN;
  const last = c.lastRoot[i]!;
  let x = last > 0 ? last : Math.sqrt(a / b);
  const j0 = c.extraStart[i]!;
  const j1 = c.extraStart[i + 1]!;
  for (let step = 0; step < 60; step++) {
    let f = a - b * x * x;
    let slope = -2 * b * x;
    for (let j = j0; j < j1; j++) {
      const n = c.extraN[j]!;
      const p = c.extraK[j]! * powPos(x, n);
      f -= p;
      slope -= (n * p) / x;
    }
    const dx = f / slope;
    if (!Number.isFinite(dx)) return Number.NaN;
    x -= dx;
    if (!(x > 0)) return Number.NaN;
    if (Math.abs(dx) <= 1e-15 * x) break;
  }
  c.lastRoot[i] = x;
  return x;
}

/** Relative distances from the root beyond which the sign of the excess is certain (tried in order). */
const SURE_BANDS: readonly number[] = Object.freeze([2e-14, 1e-13, 1e-10]);

/**
 * The flow of section i against a back pressure (mmH2O): 64 bisection steps on a doubled bracket.
 *
 * A radiator's k q^n makes each excess evaluation costly, and a case solve evaluates excesses some
 * 250,000 times. So the root is found first, and a step whose midpoint lies clearly on one side of
 * it (where the excess was checked to exceed ten times any rounding of its own evaluation) takes that
 * side without evaluating; a midpoint equal to an end of the interval takes that end's known side.
 * Every other step evaluates the excess as usual. Each of the 64 steps thus decides as the plain
 * evaluation would, and the result is the same number.
 */
function flowOf(c: Compiled, i: number, back: number): number {
  if (!c.hasFans[i] || !(excess(c, i, 0, back) > 0)) return 0;
  let surelyAbove = -Infinity;
  let surelyBelow = Infinity;
  if (c.extraStart[i + 1]! > c.extraStart[i]!) {
    const r = rootOf(c, i, back);
    if (r > 0 && Number.isFinite(r)) {
      const tol = 1e-14 * (c.A[i]! + Math.abs(back));
      for (const band of SURE_BANDS) {
        const below = r * (1 - band);
        const above = r * (1 + band);
        if (!(excess(c, i, below, back) > tol) || !(excess(c, i, above, back) < -tol)) continue;
        surelyAbove = below;
        surelyBelow = above;
        break;
      }
    }
  }
  // A section with one radiator (the usual case) evaluates from locals; others go through excess().
  const j0 = c.extraStart[i]!;
  const single = c.extraStart[i + 1]! - j0 === 1;
  const a0 = c.A[i]! - back;
  const b = c.B[i]!;
  const k1 = single ? c.extraK[j0]! : 0;
  const n1 = single ? c.extraN[j0]! : 0;
  let hi = c.hiStart[i]!;
  let hiNegative = false;
  for (let k = 0; k < MAX_DOUBLINGS; k++) {
    const positive = hi <= surelyAbove ? true : hi >= surelyBelow ? false
      : (single ? a0 - b * hi * hi - k1 * powPos(hi, n1) : excess(c, i, hi, back)) > 0;
    if (!positive) { hiNegative = true; break; }
    hi *= 2;
  }
  let lo = 0;
  for (let k = 0; k < BISECTION_STEPS; k++) {
    const m = (lo + hi) / 2;
    let positive: boolean;
    if (m === lo || m <= surelyAbove) positive = true;
    else if ((m === hi && hiNegative) || m >= surelyBelow) positive = false;
    else positive = (single ? a0 - b * m * m - k1 * powPos(m, n1) : excess(c, i, m, back)) > 0;
    if (positive) lo = m;
    else { hi = m; hiNegative = true; }
  }
  const q = (lo + hi) / 2;
  return q < MIN_SECTION_CFM ? 0 : q;
}

function fanPoints(fans: readonly FanTerm[], q: number): FanPoint[] {
  return fans.map((t): FanPoint => {
    const dp = fanCurvePressure(q, t);
    const c = capped(t.r);
    if (!rated(t) || c <= 0) return { dp, qNorm: null, braking: rated(t) && q > 0, stall: false };
    const qNorm = q / (t.qf * c);
    return { dp, qNorm, braking: qNorm > 1, stall: qNorm < STALL_QNORM };
  });
}

/** The operating point of one section of fans in series through its paths, against a back pressure. */
export function sectionFlow(fans: readonly FanTerm[], paths: readonly FlowPath[], backPressure = 0): SectionResult {
  const c = compile([{ intake: true, fans: [...fans], paths: [...paths] }]);
  const q = flowOf(c, 0, backPressure);
  return { q, fans: fanPoints(fans, q) };
}

/**
 * Sides of the case residual already known. The residual falls with the case pressure, and it does so
 * in floating point too: at a fixed trial flow each section's excess only falls as the back pressure
 * rises (every rounding is monotone), so each section's bisection, and the rounded sum over them, can
 * only fall. A residual found positive at P is therefore positive at every pressure below P, and one
 * found not positive at P is not positive at every pressure above it.
 */
class ResidualSides {
  /** Positive at and below this pressure. */
  above = -Infinity;
  /** Not positive at and above this pressure. */
  below = Infinity;

  constructor(private readonly residual: (P: number) => number) {}

  /** The residual at P, noting which side it shows. */
  at(P: number): number {
    const r = this.residual(P);
    if (r > 0) this.above = Math.max(this.above, P);
    else if (r <= 0) this.below = Math.min(this.below, P);
    return r;
  }

  /** Whether the residual at P is positive: from what is known when it decides, else evaluated. */
  positive(P: number): boolean {
    if (P <= this.above) return true;
    if (P >= this.below) return false;
    return this.at(P) > 0;
  }

  /**
   * Closes in on the balance from a bracket (positive at lo, not positive at hi) by false position
   * with the Illinois correction, so that the fixed bisection after it finds its steps decided.
   */
  narrow(lo: number, flo: number, hi: number, fhi: number): void {
    if (!(flo > 0) || !(fhi <= 0) || !Number.isFinite(flo) || !Number.isFinite(fhi)) return;
    let side = 0;
    for (let k = 0; k < NARROW_STEPS; k++) {
      const width = hi - lo;
      if (!(width > NARROW_WIDTH * Math.max(Math.abs(lo), Math.abs(hi), 1))) return;
      let m = hi - (fhi * width) / (fhi - flo);
      // Keep the trial well inside, so that a stalled side still shrinks the bracket.
      const margin = width / 64;
      if (!(m > lo + margin)) m = lo + margin;
      else if (!(m < hi - margin)) m = hi - margin;
      if (!(m > lo && m < hi)) return;
      const fm = this.at(m);
      if (fm > 0) {
        lo = m;
        flo = fm;
        if (side === -1) fhi /= 2;
        side = -1;
      } else if (fm <= 0) {
        hi = m;
        fhi = fm;
        if (side === 1) flo /= 2;
        side = 1;
      } else return;
    }
  }
}

const NARROW_STEPS = 40;
const NARROW_WIDTH = 1e-15;

/**
 * The case pressure at which intake, exhaust and the leak through the gaps balance: the bracket is
 * doubled until it holds the balance, then halved 64 times. Each step takes the side the residual
 * shows at its midpoint; a fast search run first learns the residual's sides close to the balance,
 * so that almost every step is decided without summing the sections again, and the result is the
 * same number the plain steps give.
 */
export function casePressure(sections: readonly Section[], leak: number, fixedIntakeCfm = 0, fixedExhaustCfm = 0): CasePressure {
  const L = leak > 0.5 ? leak : 0.5;
  const fi = fin(fixedIntakeCfm);
  const fo = fin(fixedExhaustCfm);
  const c = compile(sections);
  const n = c.count;
  const sides = new ResidualSides((P: number): number => {
    const back = P / PA_PER_MMH2O;
    let r = fi - fo - L * Math.sign(P) * Math.sqrt(Math.abs(P));
    for (let i = 0; i < n; i++) r += c.intake[i] ? flowOf(c, i, back) : -flowOf(c, i, -back);
    return r;
  });
  let hi = c.caseHi;
  let lo = -hi;
  let fhi = Number.NaN;
  let flo = Number.NaN;
  for (let k = 0; k < MAX_DOUBLINGS && (fhi = sides.at(hi)) > 0; k++) hi *= 2;
  for (let k = 0; k < MAX_DOUBLINGS && (flo = sides.at(lo)) < 0; k++) lo *= 2;
  sides.narrow(lo, flo, hi, fhi);
  for (let k = 0; k < BISECTION_STEPS; k++) {
    const m = (lo + hi) / 2;
    if (sides.positive(m)) lo = m;
    else hi = m;
  }
  let P = (lo + hi) / 2;
  if (Math.abs(P) < MIN_CASE_PA) P = 0;
  let intakeCfm = fi;
  let exhaustCfm = fo;
  const out: CasePressure['sections'] = [];
  for (let i = 0; i < n; i++) {
    const s = sections[i]!;
    const q = flowOf(c, i, (s.intake ? P : -P) / PA_PER_MMH2O);
    if (s.intake) intakeCfm += q;
    else exhaustCfm += q;
    out.push({ id: s.id, q, fans: fanPoints(s.fans, q) });
  }
  return { pcPa: P, intakeCfm, exhaustCfm, leakCfm: intakeCfm - exhaustCfm, sections: out };
}

// The names the smart planner's previews use for the same operations.
export const sectionOperatingPoint = sectionFlow;
export const radiatorResistance = radiatorPath;
export const grilleResistance = grillePath;
