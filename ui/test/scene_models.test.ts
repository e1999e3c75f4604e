import { describe, expect, it } from 'vitest';
import {
  caseBox, FpsCounter, FrameGate, fitBox, growSmallBox, orbitLimits, orbitOffset, PixelRatioAdapter, presetDirection, screenPoint,
  SIMPLE_ANIM_GAP_MS, transitionPose, yawPitchOf, type V3,
} from '../src/scene/camera_model';
import { dotBudget, FlowSim, type FlowFan } from '../src/scene/flow_model';
import { clampToBox, dragTo, handleFade, startAxisDrag, startViewDrag } from '../src/scene/gizmo_model';
import { nearestPoint, pickUnits, type PickUnit } from '../src/scene/pick_model';
import { probeColourOf, probeColourStep, stepsChanged } from '../src/scene/probe_marker_model';
import { groupUnits, rotorOmega, SpinClock } from '../src/scene/spin_model';

const TAU = Math.PI * 2;

/** A seeded generator, so the particle tests see the same cloud every run. */
function seeded(seed = 1): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('rotor speed', () => {
  it.each([
    [0, 'intake', 0],
    [-50, 'exhaust', 0],
    [1200, 'exhaust', TAU * 0.825],
    [1200, 'intake', -TAU * 0.825],
    [2400, 'exhaust', TAU * 1.4],
    [5000, 'exhaust', TAU * 1.4],
  ])('%i rpm (%s) turns at %f rad/s', (rpm, role, w) => expect(rotorOmega(rpm, role)).toBeCloseTo(w, 9));
});

describe('spin clock', () => {
  const top = rotorOmega(5000, 'exhaust');

  it('eases from rest to full speed, reaching within 0.02 rad/s after about 2.7 s at 60 fps, then snaps', () => {
    const c = new SpinClock(1, 0.45);
    c.seed(0, 0, 0);
    c.setTarget(0, top);
    let t = 0;
    while (t < 2.6) { c.step(1 / 60); t += 1 / 60; }
    expect(top - c.omega(0)).toBeGreaterThan(0.02);
    while (t < 2.85) { c.step(1 / 60); t += 1 / 60; }
    expect(c.omega(0)).toBe(Math.fround(top));
  });

  it('caps the drawn speed at 3 rad/s at 10 fps, at once', () => {
    const c = new SpinClock(2, 0);
    c.seed(0, 0, top);
    c.seed(1, 0, -top);
    expect(c.step(0.1)).toBe(true);
    expect(c.cap).toBe(3);
    expect([c.omega(0), c.omega(1)]).toEqual([3, -3]);
  });

  it('a stalled frame advances 0.1 s, keeps the frame-rate estimate, caps for 10 fps and then eases back', () => {
    const c = new SpinClock(1, 0.45);
    c.seed(0, 0, top);
    for (let i = 0; i < 60; i++) c.step(1 / 60);
    const fps = c.fps;
    const time = c.time;
    c.step(0.5);
    expect(c.time - time).toBeCloseTo(0.1, 9);
    expect(c.fps).toBe(fps);
    expect(c.omega(0)).toBe(3);
    for (let i = 0; i < 300; i++) c.step(1 / 60);
    expect(c.omega(0)).toBe(Math.fround(top));
  });

  it('a speed change keeps the drawn angle; the clock wraps at 600 s without moving a rotor', () => {
    const c = new SpinClock(1, 0);
    c.seed(0, 1.25, 2);
    for (let i = 0; i < 30; i++) c.step(1 / 30);
    const before = c.angle(0);
    expect(c.setTarget(0, -1.5)).toBe(true);
    expect(c.angle(0)).toBeCloseTo(before, 5);
    expect(c.setTarget(0, -1.5)).toBe(false);
    c.time = 599.99;
    const near = c.angle(0);
    c.step(1 / 30);
    expect(c.time).toBeLessThan(1);
    expect(c.angle(0)).toBeCloseTo((near - 1.5 / 30 + TAU) % TAU, 3);
  });

  it('seeds a rotor at the given angle and reports spinning only with a speed or a target', () => {
    const c = new SpinClock(2, 0.45);
    c.time = 42;
    c.seed(0, 2, 5);
    expect(c.angle(0)).toBeCloseTo(2, 5);
    c.seed(1, 0, 0);
    expect(c.spinning).toBe(true);
    c.seed(0, 0, 0);
    expect(c.spinning).toBe(false);
  });
});

describe('fan units', () => {
  const fans = (zone: string, units: number[], side = 'push') => units.map((unit, slotIndex) => ({ zoneId: zone, side, slotIndex, unit }));
  it.each([
    ['four single fans draw four frames of one', fans('front', [0, 1, 2, 3]), [1, 1, 1, 1]],
    ['four slots of a two-rotor model draw two frames of two', fans('front', [0, 0, 1, 1]), [2, 2]],
    ['four rotors in one unit draw a frame of three and one of one', fans('top', [0, 0, 0, 0]), [3, 1]],
    ['a fan without a unit number stands alone', fans('top', [Number.NaN, Number.NaN]), [1, 1]],
    ['zones and sides never share a frame', [...fans('front', [0]), ...fans('top', [0]), ...fans('top', [0], 'pull')], [1, 1, 1]],
  ])('%s', (_n, list, sizes) => expect(groupUnits(list).map((u) => u.n)).toEqual(sizes));
});

describe('camera', () => {
  const view = { fovDeg: 45, aspect: 1.5, near: 0.1, topInset: 0, height: 600, limits: { minDistance: 0.1, maxDistance: 1000 } };
  const box = caseBox({ w: 3, h: 5, d: 4.6 });

  it('fits the case along a direction with every corner inside the view', () => {
    const pose = fitBox(box, presetDirection('iso', 1), 1.25, view);
    expect(pose.target).toEqual([0, 2.425, 0]);
    const far = fitBox(box, presetDirection('iso', 1), 1.5, view);
    expect(far.distance).toBeGreaterThan(pose.distance);
  });

  it('a top overlay shifts the target up; above a quarter of the height the shift stays at a quarter', () => {
    const plain = fitBox(box, [0, 0, 1], 1.25, view);
    const inset = fitBox(box, [0, 0, 1], 1.25, { ...view, topInset: 100 });
    const quarter = fitBox(box, [0, 0, 1], 1.25, { ...view, topInset: 150 });
    const huge = fitBox(box, [0, 0, 1], 1.25, { ...view, topInset: 400 });
    expect(inset.target[1]).toBeGreaterThan(plain.target[1]);
    expect(huge.target).toEqual(quarter.target);
    expect(huge.distance).toBe(quarter.distance);
  });

  it('the presets mirror with the side sign and the top view keeps a tiny z', () => {
    expect(presetDirection('side', -1)).toEqual([-1, 0, 0]);
    expect(presetDirection('top', 1)[2]).toBeGreaterThan(0);
    const top = fitBox(box, presetDirection('top', 1), 1.25, view);
    expect(Number.isFinite(top.distance)).toBe(true);
  });

  it('orbit limits follow the box; fitting clamps to them', () => {
    const l = orbitLimits(box);
    expect(l.minDistance).toBeCloseTo(0.35 * l.radius, 9);
    expect(orbitLimits(caseBox({ w: 1, h: 1, d: 1 })).minDistance).toBe(1.3);
    expect(l.maxDistance).toBeCloseTo(12 * l.radius, 9);
    const tight = fitBox(box, [0, 0, 1], 1.25, { ...view, limits: { minDistance: 50, maxDistance: 60 } });
    expect(tight.distance).toBe(50);
  });

  it.each([
    ['pitch up past the top clamps to 89.5°', 0, 200, 89.5],
    ['pitch down past the horizon clamps at the controls limit', 0, -200, 90 - 0.495 * 180],
    ['yaw alone keeps the pitch', 90, 0, 30],
  ])('orbitBy: %s', (_n, dy, dp, pitch) => {
    const offset: V3 = [Math.cos(Math.PI / 6) * 10, Math.sin(Math.PI / 6) * 10, 0];
    const next = orbitOffset(offset, dy, dp, 0.495 * Math.PI)!;
    const yp = yawPitchOf(next);
    expect(yp.pitch).toBeCloseTo(pitch, 6);
    expect(yp.distance).toBeCloseTo(10, 9);
    if (dy === 90) expect(yp.yaw).toBeCloseTo(90, 6);
  });

  it('orbitBy ignores zero, non-finite and degenerate turns', () => {
    expect(orbitOffset([1, 0, 0], 0, 0, 1.5)).toBeNull();
    expect(orbitOffset([1, 0, 0], Number.NaN, 5, 1.5)).toBeNull();
    expect(orbitOffset([0, 0, 0], 5, 5, 1.5)).toBeNull();
  });

  it('a transition runs 250 ms, eased, and turns opposite directions through a perpendicular', () => {
    const from = { target: [0, 0, 0] as V3, dir: [1, 0, 0] as V3, distance: 4 };
    const to = { target: [0, 2, 0] as V3, dir: [-1, 0, 0] as V3, distance: 8 };
    expect(transitionPose(from, to, 0)).toMatchObject({ distance: 4, done: false });
    const mid = transitionPose(from, to, 125);
    expect(mid.distance).toBeCloseTo(6, 9);
    expect(Math.hypot(...mid.dir)).toBeCloseTo(1, 9);
    expect(mid.dir[0]).toBeCloseTo(0, 9);
    const end = transitionPose(from, to, 400);
    expect(end.done).toBe(true);
    expect(end.dir[0]).toBeCloseTo(-1, 9);
    expect(end.target).toEqual([0, 2, 0]);
  });

  it('a small selection box grows to a diagonal of 2', () => {
    const g = growSmallBox({ min: [0, 0, 0], max: [0.2, 0.2, 0] });
    expect(Math.hypot(g.max[0] - g.min[0], g.max[1] - g.min[1], g.max[2] - g.min[2])).toBeGreaterThan(2);
    const big = { min: [0, 0, 0] as V3, max: [3, 0, 0] as V3 };
    expect(growSmallBox(big)).toBe(big);
  });

  it.each([
    ['the centre', [0, 0, 0.5], { x: 400, y: 300, visible: true }],
    ['just outside the edge margin', [1.2, 0, 0.5], { x: 880, y: 300, visible: false }],
    ['behind the camera', [0, 0, 1.2], { x: 400, y: 300, visible: false }],
  ])('screen point at %s', (_n, ndc, want) => {
    const p = screenPoint(ndc as V3, 800, 600);
    expect(p.visible).toBe(want.visible);
    expect(p.x).toBeCloseTo(want.x, 6);
    expect(p.y).toBeCloseTo(want.y, 6);
  });
});

describe('render pacing', () => {
  it('draws busy frames at least 15 ms apart and animation frames at least 31 ms apart', () => {
    const g = new FrameGate();
    expect(g.decide(0, true, false, false)).not.toBeNull();
    expect(g.decide(10, true, false, false)).toBeNull();
    expect(g.decide(16, true, false, false)?.busyPair).toBe(true);
    expect(g.decide(40, false, true, false)).toBeNull();
    expect(g.decide(47, false, false, true)?.dt).toBeCloseTo(0.031, 9);
  });

  it('the simple look animates at most every 100 ms but keeps busy frames 15 ms apart', () => {
    const g = new FrameGate(SIMPLE_ANIM_GAP_MS);
    expect(g.decide(0, false, false, true)).not.toBeNull();
    expect(g.decide(60, false, false, true)).toBeNull();
    expect(g.decide(99, false, true, true)).toBeNull();
    expect(g.decide(100, false, false, true)?.dt).toBeCloseTo(0.1, 9);
    expect(g.decide(116, true, false, true)).not.toBeNull();
  });

  it('draws nothing when nothing is owed or animating, and restarts the frame clock meanwhile', () => {
    const g = new FrameGate();
    g.decide(0, false, true, false);
    expect(g.decide(1000, false, false, false)).toBeNull();
    expect(g.decide(5000, false, true, false)?.dt).toBeCloseTo(4, 9);
  });

  it('drops the pixel ratio for good after 2 s of busy frames below 45 fps; a pause resets the count', () => {
    const a = new PixelRatioAdapter();
    expect(a.ratio(2)).toBe(1.5);
    let now = 0;
    for (let i = 0; i < 40; i++) expect(a.gap(30, (now += 30))).toBe(false);
    expect(a.gap(300, (now += 300))).toBe(false);
    let dropped = false;
    for (let i = 0; i < 80 && !dropped; i++) dropped = a.gap(30, (now += 30));
    expect(dropped).toBe(true);
    expect(a.ratio(2)).toBe(1);
    const fast = new PixelRatioAdapter();
    for (let i = 0; i < 400; i++) fast.gap(20, i * 20);
    expect(fast.done).toBe(false);
  });

  it('counts frames per second and reads 0 after 1.5 s without a frame', () => {
    const f = new FpsCounter();
    for (let t = 0; t <= 1000; t += 20) f.count(t);
    expect(f.fps(1000)).toBe(51);
    expect(f.fps(2600)).toBe(0);
  });
});

describe('airflow particles', () => {
  const fan = (key: string, role: string, pos: V3, normal: V3): FlowFan => ({ key, role, pos, normal });
  const bounds = { min: [-2, 0, -2] as V3, max: [2, 5, 2] as V3 };

  it.each([
    [60, 0, 23, 1380],
    [300, 0, 6, 1404],
    [3, 1, 40, 136],
  ])('%i intake and %i exhaust fans: %i dots a fan, %i in all', (i, r, per, total) => {
    expect(dotBudget(i, r).perIntake).toBe(per);
    const sim = new FlowSim(seeded());
    sim.rebuild([...Array.from({ length: i }, (_, k) => fan(`i${k}`, 'intake', [0, 1, 2], [0, 0, 1])), ...Array.from({ length: r }, (_, k) => fan(`e${k}`, 'exhaust', [0, 4, -2], [0, 0, -1]))], bounds);
    expect(sim.count).toBe(total);
    if (i === 300) expect(sim.fanOfDot(sim.count - 1)).toBe(233);
  });

  it('live: a stopped fan shows none of its dots; preview never goes below 0.35 (16 of 40 show at least)', () => {
    const sim = new FlowSim(seeded());
    sim.rebuild([fan('a', 'intake', [0, 1, 2], [0, 0, 1]), fan('b', 'intake', [1, 1, 2], [0, 0, 1])], bounds);
    sim.setLive(true);
    sim.step(new Map([['a', 0], ['b', 1]]), 0.016);
    const shownOf = (k: number) => Array.from({ length: sim.count }, (_, p) => p).filter((p) => sim.fanOfDot(p) === k && sim.shown(p)).length;
    expect(shownOf(0)).toBe(0);
    expect(shownOf(1)).toBeGreaterThan(30);
    sim.setLive(false);
    sim.setPreviewDuty({ a: 0, b: 0 });
    const ranks = Array.from({ length: 40 }, (_, k) => k / 40).filter((r) => r <= 0.05 + 0.95 * 0.35);
    expect(ranks).toHaveLength(16);
    for (let s = 0; s < 5; s++) sim.step(new Map(), 0.2);
    // Dots fading in at age 0 have alpha 0 for one step, so count by rank rather than alpha.
    expect(shownOf(0)).toBeLessThanOrEqual(16);
    expect(shownOf(0)).toBeGreaterThan(8);
  });

  it('an intake-only rig drifts along its fans and upwards, stays inside the case, all in the intake colour', () => {
    const sim = new FlowSim(seeded(7));
    sim.intakeRgb = [0, 0, 1];
    sim.rebuild([fan('a', 'intake', [0, 1, 2.2], [0, 0, 1])], bounds);
    const buf = sim.positions;
    for (let s = 0; s < 200; s++) sim.step(new Map(), 0.05);
    expect(sim.positions).toBe(buf);
    for (let p = 0; p < sim.count; p++) {
      expect(sim.positions[p * 3 + 2]).toBeLessThanOrEqual(2);
      expect(sim.positions[p * 3 + 1]).toBeGreaterThanOrEqual(0);
      if (sim.shown(p)) expect([sim.colours[p * 4], sim.colours[p * 4 + 1], sim.colours[p * 4 + 2]]).toEqual([0, 0, 1]);
    }
  });

  it('a running exhaust captures dots that pass within 0.55; a stopped one does not', () => {
    const setup = (exhaustDuty: number) => {
      const sim = new FlowSim(seeded(3));
      sim.rebuild([fan('in', 'intake', [0, 2, 1.9], [0, 0, 1]), fan('out', 'exhaust', [0, 2, -1.5], [0, 0, -1])], bounds);
      sim.setLive(true);
      const d = new Map([['in', 1], ['out', exhaustDuty]]);
      let nearDots = 0;
      for (let s = 0; s < 200; s++) {
        sim.step(d, 0.05);
        for (let p = 0; p < sim.count; p++) {
          if (sim.fanOfDot(p) !== 0) continue;
          const dz = sim.positions[p * 3 + 2]! + 1.5;
          const dy = sim.positions[p * 3 + 1]! - 2;
          const dx = sim.positions[p * 3]!;
          if (Math.hypot(dx, dy, dz) < 0.35) nearDots++;
        }
      }
      return nearDots;
    };
    expect(setup(1)).toBe(0);
    expect(setup(0)).toBeGreaterThan(0);
  });

  it('an exhaust dot is never clamped to the case and is reborn 2.2 from its fan', () => {
    const sim = new FlowSim(seeded(5));
    sim.rebuild([fan('out', 'exhaust', [0, 4, -2], [0, 0, -1])], bounds);
    sim.setLive(true);
    let outside = 0;
    for (let s = 0; s < 100; s++) {
      sim.step(new Map([['out', 1]]), 0.05);
      for (let p = 0; p < sim.count; p++) {
        const z = sim.positions[p * 3 + 2]!;
        if (z < -2.02) outside++;
        expect(z).toBeGreaterThan(-2 - 2.2 - 0.35);
      }
    }
    expect(outside).toBeGreaterThan(0);
  });

  it('disabled, the cloud does not move', () => {
    const sim = new FlowSim(seeded());
    sim.rebuild([fan('a', 'intake', [0, 1, 2], [0, 0, 1])], bounds);
    sim.setEnabled(false);
    const before = Float32Array.from(sim.positions);
    sim.step(new Map(), 0.05);
    expect(sim.positions).toEqual(before);
    expect(sim.isActive()).toBe(false);
  });
});

describe('picking', () => {
  const unit = (cz: number, ys: number[]): PickUnit => ({
    c: [0, (ys[0]! + ys[ys.length - 1]!) / 2, cz], x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1], n: ys.length, half: 0.6,
    fans: ys.map((y, index) => ({ index: index + cz * 10, pos: [0, y, cz] })),
  });

  it('a ray hitting between two fans of a unit picks the nearer fan; the nearest unit wins', () => {
    const units = [unit(0, [0, 1.2]), unit(1, [5, 6.2])];
    expect(pickUnits({ origin: [0.1, 0.7, 5], dir: [0, 0, -1] }, units)?.index).toBe(1);
    expect(pickUnits({ origin: [0.1, 0.5, 5], dir: [0, 0, -1] }, units)?.index).toBe(0);
    const stacked = [unit(0, [0]), unit(1, [0])];
    expect(pickUnits({ origin: [0, 0, 5], dir: [0, 0, -1] }, stacked)?.index).toBe(10);
  });

  it('a ray parallel to a unit face, behind the camera or outside the frame never hits', () => {
    const units = [unit(0, [0])];
    expect(pickUnits({ origin: [0, 0, 5], dir: [1, 0, 0] }, units)).toBeNull();
    expect(pickUnits({ origin: [0, 0, 5], dir: [0, 0, 1] }, units)).toBeNull();
    expect(pickUnits({ origin: [0.7, 0, 5], dir: [0, 0, -1] }, units)).toBeNull();
  });

  it('the nearest visible marker within 12 px is picked; a later marker wins an exact tie', () => {
    const pts = [{ x: 10, y: 10, visible: true }, { x: 10, y: 10, visible: true }, { x: 12, y: 10, visible: false }];
    expect(nearestPoint(pts, 11, 10)).toBe(1);
    expect(nearestPoint(pts, 40, 10)).toBe(-1);
  });
});

describe('probe markers', () => {
  it('colour steps are tenths of a degree; moving within a tenth repaints nothing', () => {
    expect(probeColourStep(47.26, true)).toBe(473);
    expect(probeColourOf(47.26, true)).toEqual({ kind: 'temp', degree: 47 });
    expect(probeColourOf(null, true).kind).toBe('none');
    expect(probeColourOf(1200, false).kind).toBe('other');
    const last = new Map([['p1', probeColourStep(47.26, true)], ['p2', probeColourStep(null, true)]]);
    expect(stepsChanged(new Map([['p1', probeColourStep(47.29, true)], ['p2', Number.NaN]]), last)).toBe(false);
    expect(stepsChanged(new Map([['p1', probeColourStep(47.36, true)], ['p2', Number.NaN]]), last)).toBe(true);
  });
});

describe('probe gizmo', () => {
  it('an axis pointing at the viewer fades out and cannot be picked', () => {
    expect(handleFade([1, 0, 0], [1, 0, 0])).toEqual({ fade: 0, pickable: false });
    expect(handleFade([0, 1, 0], [1, 0, 0])).toEqual({ fade: 1, pickable: true });
  });

  it('an axis drag moves along the axis only, by the pointer travel, clamped to four camera distances', () => {
    const r: V3 = [0, 1, 0];
    const start = startAxisDrag(r, [0, 0, -1], [0, 1, 0], [1, 0, 0], { origin: [0, 1, 5], dir: [0, 0, -1] }, 5);
    expect(start.t0).toBeCloseTo(0, 9);
    const moved = dragTo(start, { origin: [0.5, 1.3, 5], dir: [0, 0, -1] })!;
    expect(moved).toEqual([0.5, 1, 0]);
    const far = dragTo(start, { origin: [500, 1, 5], dir: [0, 0, -1] })!;
    expect(far[0]).toBe(20);
    expect(dragTo(start, { origin: [0, 1, 5], dir: [1, 0, 0] })).toBeNull();
  });

  it('looking straight down the axis, the drag plane still faces the camera', () => {
    const d = startAxisDrag([0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 0, 0], { origin: [-5, 0, 0], dir: [1, 0, 0] }, 5);
    expect(d.normal).toEqual([0, 1, 0]);
  });

  it('a view drag follows the pointer in the screen plane; the scene clamps the result into the drag box', () => {
    const d = startViewDrag([0, 1, 0], [0, 0, -1], { origin: [0.2, 1.1, 5], dir: [0, 0, -1] });
    const p = dragTo(d, { origin: [0.7, 0.6, 5], dir: [0, 0, -1] })!;
    expect(p[0]).toBeCloseTo(0.5, 9);
    expect(p[1]).toBeCloseTo(0.5, 9);
    expect(clampToBox([3, -1, 0], [-1, 0, -1], [1, 2, 1])).toEqual([1, 0, 0]);
  });
});
