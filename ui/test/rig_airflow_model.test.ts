import { describe, expect, it } from 'vitest';
import {
  balanceOf, casePressure, fanCurvePressure, grillePath, leakCoefficient, noiseAtRpm, pathDrop, radiatorPath, rpmAtDuty, sectionFlow, sumNoiseDba,
  type FanTerm, type FlowPath, type Section,
} from '../src/rig/model/airflow_model';
import { FanDatabase } from '../src/rig/model/fan_database_records';

const generic = { p0: 1.5, qf: 50, r: 1 };
const spec = (id: string) => FanDatabase.find((s) => s.id === id)!;
const section = (intake: boolean): Section => ({ id: `s${intake}`, intake, fans: [generic], paths: [grillePath(intake, 120)] });

describe('section operating point', () => {
  it.each([
    ['intake grille only', [grillePath(true, 120)], 43.30, 0.866, 0.375],
    ['radiator then grille', [radiatorPath('medium', 'standard', 120), grillePath(true, 120)], 34.05, 0.681, null],
  ])('generic-120 behind %s', (_n, paths, q, qNorm, dp) => {
    const r = sectionFlow([generic], paths, 0);
    expect(r.q).toBeCloseTo(q, 2);
    expect(r.fans[0]!.qNorm!).toBeCloseTo(qNorm, 3);
    if (dp !== null) expect(r.fans[0]!.dp).toBeCloseTo(dp, 3);
  });

  it('a free-flowing fan moves its rating; against its shut-off pressure it stalls', () => {
    const free = sectionFlow([{ p0: 2, qf: 50, r: 1 }], [], 0);
    expect(free.q).toBeCloseTo(50, 6);
    expect(free.fans[0]).toMatchObject({ braking: false, stall: false });
    const blocked = sectionFlow([{ p0: 2, qf: 50, r: 1 }], [], 2);
    expect(blocked.q).toBe(0);
    expect(blocked.fans[0]).toMatchObject({ qNorm: 0, stall: true });
  });

  it('caps the speed ratio at 1.25', () => {
    expect(sectionFlow([{ p0: 2, qf: 50, r: 1.5 }], [], 0).q).toBeCloseTo(62.5, 6);
  });

  it('a weak push fan brakes a strong pull fan through a radiator', () => {
    const rad = [radiatorPath('medium', 'standard', 120)];
    const pair = sectionFlow([generic, { p0: 4.5, qf: 81, r: 1 }], rad, 0);
    const strong = sectionFlow([{ p0: 4.5, qf: 81, r: 1 }], rad, 0);
    expect(pair.q).toBeCloseTo(59.34, 2);
    expect(strong.q).toBeCloseTo(64.13, 2);
    expect(pair.fans[0]!.braking).toBe(true);
    expect(pair.fans[0]!.dp).toBeCloseTo(-0.61, 2);
  });

  it('a section whose only fan is stopped has no flow and reports it neither braking nor stalled', () => {
    const r = sectionFlow([{ p0: 1.5, qf: 50, r: 0 }], [grillePath(true, 120)], 0);
    expect(r).toEqual({ q: 0, fans: [{ dp: -0, qNorm: null, braking: false, stall: false }] });
  });
});

describe('resistances', () => {
  it.each([
    [radiatorPath('medium', 'standard', 120), 0.0014228, 1.7],
    [radiatorPath('sparse', 'slim', 140), 0.00070981, 1.6],
    [grillePath(true, 120), 0.0002, 2],
  ])('%o', (p, k, n) => {
    expect(p.k).toBeCloseTo(k, 7);
    expect(p.n).toBe(n);
  });

  it.each([[0, 30], [1, 15], [2, 15], [3, 6], [4, 6]])('leak coefficient with %i glass panels is %i', (g, c) => {
    expect(leakCoefficient(g)).toBe(c);
  });
});

describe('case pressure', () => {
  it.each([
    ['3 in, 1 out, leak 30', [true, true, true, false], 30, 3.85, 111.62, 52.76],
    ['3 in, 1 out, leak 6', [true, true, true, false], 6, 9.35, 78.41, 60.07],
    ['1 in, 2 out, leak 15', [true, false, false], 15, -4.15, 49.03, 79.59],
  ])('%s', (_n, roles, leak, pc, inCfm, outCfm) => {
    const r = casePressure(roles.map((i, k) => ({ ...section(i), id: String(k) })), leak);
    expect(r.pcPa).toBeCloseTo(pc, 2);
    expect(r.intakeCfm).toBeCloseTo(inCfm, 2);
    expect(r.exhaustCfm).toBeCloseTo(outCfm, 2);
  });

  it('with intakes only the leak carries the whole intake flow', () => {
    const r = casePressure([section(true)], 15);
    expect(r.exhaustCfm).toBe(0);
    expect(r.intakeCfm).toBeCloseTo(15 * Math.sqrt(r.pcPa), 6);
  });

  it('no sections and no fixed flows give no pressure', () => {
    expect(casePressure([], 30)).toEqual({ pcPa: 0, intakeCfm: 0, exhaustCfm: 0, leakCfm: 0, sections: [] });
  });
});

describe('fans at a speed, noise and balance', () => {
  it.each([
    [0, null, 200], [25, { rpmCurve: [{ dutyPct: 0, rpm: 0 }, { dutyPct: 50, rpm: 900 }, { dutyPct: 100, rpm: 1800 }] }, 450],
    [120, { rpmCurve: [{ dutyPct: 100, rpm: 1800 }, { dutyPct: 0, rpm: 0 }, { dutyPct: 50, rpm: 900 }] }, 1800], [150, null, 1800],
  ])('arctic-p12 at %i %% duty turns at the expected speed', (duty, cal, rpm) => {
    expect(rpmAtDuty(duty, spec('arctic-p12'), cal)).toBeCloseTo(rpm, 9);
  });

  it('noise: 50 log10 of the speed ratio, summed by energy', () => {
    expect(noiseAtRpm(750, { maxRpm: 1500, maxNoiseDba: 30 })).toBeCloseTo(14.95, 2);
    expect(noiseAtRpm(0, { maxRpm: 1500, maxNoiseDba: 30 })).toBe(0);
    expect(sumNoiseDba([30, 30, 0, -5])).toBeCloseTo(33.01, 2);
    expect(sumNoiseDba([])).toBe(0);
  });

  it.each([
    [0, 0, 0, 'neutral'], [100, 89, 0.11, 'positive'], [90, 100, -0.1, 'neutral'], [100, 80, 0.2, 'positive'], [95, 100, -0.05, 'neutral'],
  ])('balanceOf(%i, %i) is %f, %s', (i, e, b, cls) => {
    const r = balanceOf(i, e);
    expect(r.balance).toBeCloseTo(b, 9);
    expect(r.class).toBe(cls);
  });
});

describe('solver shortcuts', () => {
  // The model as written: every step evaluates every fan curve and every path drop.
  const plainFlow = (fans: FanTerm[], paths: FlowPath[], back: number) => {
    const E = (q: number) => fans.reduce((s, t) => s + fanCurvePressure(q, t), 0) - paths.reduce((s, p) => s + pathDrop(q, p), 0) - back;
    if (fans.length === 0 || !(E(0) > 0)) return 0;
    let hi = Math.max(1, ...fans.map((t) => t.qf * Math.max(t.r > 0 ? Math.min(t.r, 1.25) : 0, 0.05)));
    for (let k = 0; k < 40 && E(hi) > 0; k++) hi *= 2;
    let lo = 0;
    for (let k = 0; k < 64; k++) { const m = (lo + hi) / 2; if (E(m) > 0) lo = m; else hi = m; }
    const q = (lo + hi) / 2;
    return q < 1e-6 ? 0 : q;
  };

  it('give the flow the plain bisection gives, on radiators, behind stopped fans and against back pressure', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    for (let n = 0; n < 400; n++) {
      const fans = Array.from({ length: 1 + Math.floor(rnd() * 2) }, () => ({ p0: 0.5 + rnd() * 7, qf: 20 + rnd() * 100, r: rnd() < 0.1 ? 0 : rnd() * 1.4 }));
      const paths = [radiatorPath(['sparse', 'medium', 'dense'][n % 3]!, ['slim', 'standard', 'thick'][n % 3]!, [92, 120, 140][n % 3]!), grillePath(n % 2 === 0, 120)];
      const back = (rnd() - 0.5) * 4;
      const want = plainFlow(fans, paths, back);
      const got = sectionFlow(fans, paths, back).q;
      expect(Math.abs(got - want)).toBeLessThanOrEqual(1e-12 * Math.max(1, want));
    }
  });
});

describe('case balance shortcut', () => {
  // The case solve as written: every doubling and every one of the 64 halvings sums every section.
  const plainCase = (sections: Section[], leak: number, fi: number, fo: number): number => {
    const L = leak > 0.5 ? leak : 0.5;
    const residual = (P: number) => {
      const back = P / 9.80665;
      let r = fi - fo - L * Math.sign(P) * Math.sqrt(Math.abs(P));
      for (const s of sections) r += s.intake ? sectionFlow(s.fans, s.paths, back).q : -sectionFlow(s.fans, s.paths, -back).q;
      return r;
    };
    let hi = Math.max(1, ...sections.map((s) => s.fans.reduce((a, t) => a + (t.p0 > 0 && t.qf > 0 && t.r > 0 ? t.p0 * Math.min(t.r, 1.25) ** 2 : 0), 0) * 9.80665 + 1));
    let lo = -hi;
    for (let k = 0; k < 40 && residual(hi) > 0; k++) hi *= 2;
    for (let k = 0; k < 40 && residual(lo) < 0; k++) lo *= 2;
    for (let k = 0; k < 64; k++) { const m = (lo + hi) / 2; if (residual(m) > 0) lo = m; else hi = m; }
    const P = (lo + hi) / 2;
    return Math.abs(P) < 1e-9 ? 0 : P;
  };

  // Mixed rigs: radiators or grilles, push-pull pairs, stopped and unrated fans, fixed flows that
  // outweigh the fans, and mirrored sets whose balance sits at zero.
  it('finds the very pressure the plain halving finds', () => {
    let seed = 11;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const fan = () => ({ p0: rnd() < 0.05 ? 0 : 0.5 + rnd() * 7, qf: 20 + rnd() * 100, r: rnd() < 0.1 ? 0 : rnd() * 1.4 });
    for (let n = 0; n < 60; n++) {
      const count = 1 + Math.floor(rnd() * 12);
      const sections: Section[] = Array.from({ length: count }, (_, i) => {
        const intake = rnd() < 0.6;
        const fans = Array.from({ length: rnd() < 0.3 ? 2 : 1 }, fan);
        const paths = rnd() < 0.5 ? [radiatorPath(['sparse', 'medium', 'dense'][i % 3]!, ['slim', 'standard', 'thick'][n % 3]!, [92, 120, 140][i % 3]!), grillePath(intake, 120)] : [grillePath(intake, 120)];
        return { id: String(i), intake, fans, paths };
      });
      if (n % 10 === 0) sections.push(...sections.map((s) => ({ ...s, id: `${s.id}'`, intake: !s.intake, paths: [...s.paths.slice(0, -1), grillePath(!s.intake, 120)] })));
      const leak = [0, 6, 15, 30][n % 4]!;
      const fi = n % 7 === 3 ? 400 * rnd() : 0;
      const fo = n % 7 === 5 ? 400 * rnd() : 0;
      const got = casePressure(sections, leak, fi, fo);
      expect(got.pcPa, `case ${n}`).toBe(plainCase(sections, leak, fi, fo));
    }
  });
});
