import { describe, expect, it } from 'vitest';
import {
  defaultSmartSettings, localOffsetMin, nextQuietStart, normalizeLearnState, normalizeProfileSmart, normalizeRelearn, normalizeSmartModel,
  normalizeSmartSettings, profileSmartFields, quietHoursWindow, relearnKind, startPrudentDay,
} from '../src/smart/model/smart_records';
import {
  normalizeGroupRow, normalizeModelEntry, normalizeSmartEvent, normalizeSmartRuntime, normalizeSmartSnapshot, smartRuntimeKey,
} from '../src/smart/model/smart_runtime_records';

describe('smart settings normaliser', () => {
  it.each([
    [80.5, 81], [54, 55], [120, 95], ['80', 80], [Number.NaN, 80], [79.49, 79],
  ])('reads a ceiling of %s as %s', (v, want) => {
    expect(normalizeSmartSettings({ ceilingC: v }).ceilingC).toBe(want);
  });

  it('widens a pressure band that is too narrow', () => {
    expect(normalizeSmartSettings({ pressure: { lo: 0.5, hi: 0.3 } }).pressure).toEqual({ enabled: true, lo: 0.5, hi: 0.55 });
    expect(normalizeSmartSettings({ pressure: { lo: -3 } }).pressure).toEqual({ enabled: true, lo: -0.2, hi: 0.2 });
  });

  it.each([
    ['absent', {}, 'auto'], ['auto', { activeLevel: 'auto' }, 'auto'], ['true', { activeLevel: true }, 'prudent'], ['a word', { activeLevel: 'full' }, 'prudent'],
  ])('reads activeLevel %s', (_n, v, want) => {
    expect(normalizeSmartSettings(v).activeLevel).toBe(want);
  });

  it('passes a newer record through untouched, unknown fields included', () => {
    const v = { version: 2, mode: 'weird', ceilingC: 300, future: { a: [1, 2] } };
    expect(normalizeSmartSettings(v)).toBe(v);
    expect(normalizeSmartSettings({ version: 2.5, mode: 'trial' }).mode).toBe('trial');
  });

  it('keeps unknown keys first and lays the known ones over them', () => {
    const out = normalizeSmartSettings({ zeta: 1, mode: 'active', alpha: { b: 2 } });
    expect(Object.keys(out).slice(0, 2)).toEqual(['zeta', 'alpha']);
    expect(out.mode).toBe('active');
  });

  it('cleans components, actuators, confirmations and quiet hours', () => {
    const out = normalizeSmartSettings({
      components: { cpu: { ceilingC: 20, tjmaxC: 200, extra: 1 }, case: { maxDeltaC: 50 } },
      actuators: { '': { excluded: true }, h1: { excluded: true, maxPct: 5 }, h2: 'x' },
      headerConfirmations: { h1: { maxCurrentA: 9 }, h2: {} },
      noise: { capDba: 10, listener: 'above', quietHours: { enabled: true, from: '7:30', to: '23:00', capDba: 99 } },
    });
    expect(out.components.cpu).toEqual({ ceilingC: 40, tjmaxC: 105, weight: 1.5 });
    expect(out.components.case).toEqual({ maxDeltaC: 20, weight: 0.5 });
    expect(out.actuators).toEqual({ h1: { excluded: true, maxPct: 20, listenWeight: null } });
    expect(out.headerConfirmations).toEqual({ h1: { maxCurrentA: 5 }, h2: { maxCurrentA: 3 } });
    expect(out.noise.capDba).toBe(16);
    expect(out.noise.listener).toBe('front');
    expect(out.noise.quietHours).toEqual({ enabled: true, from: '22:00', to: '23:00', capDba: 60 });
  });

  it('gives the defaults for anything that is not an object', () => {
    expect(normalizeSmartSettings('x')).toEqual(defaultSmartSettings());
    expect(normalizeSmartSettings(null)).toEqual(defaultSmartSettings());
  });
});

describe('model and learn state', () => {
  it('keeps only parameters with a finite value and reads their status', () => {
    const m = normalizeSmartModel({ params: { a: { value: 1, status: 'fitted', note: 'x' }, b: { value: 'n' }, '': { value: 1 } }, revision: 2.5, bias: { coolant: 9 } })!;
    expect(m.params).toEqual({ a: { note: 'x', value: 1, lo90: null, hi90: null, status: 'fitted' } });
    expect(m.revision).toBe(0);
    expect(m.bias).toEqual({ coolant: 5, gpu: 0 });
    expect(normalizeSmartModel('x')).toBeNull();
  });

  it('freezes the loop when a base value is lost, unless a real relearn is already there', () => {
    const lost = normalizeLearnState({ base: { uaRef: 0, rDw: 0.2 } })!;
    expect(lost.relearn).toEqual({ reason: 'bounds', node: 'cpuLoop', atMs: 0, detail: 'baseMissing' });
    expect(lost.frozen).toEqual(['cpuLoop']);
    const kept = normalizeLearnState({ base: { uaRef: 0 }, relearn: { reason: 'step', node: 'gpu', detail: 'x' } })!;
    expect(kept.relearn).toEqual({ reason: 'step', node: 'gpu', atMs: 0, detail: 'x' });
    expect(kept.frozen).toEqual(['cpuLoop']);
    const proposal = normalizeLearnState({ base: { uaRef: 0 }, relearn: { reason: 'rate', detail: 'proposal' } })!;
    expect(proposal.relearn!.detail).toBe('baseMissing');
  });

  it('drops a batch with one bad entry and caps the lists', () => {
    const bad = normalizeLearnState({ batch: { a: { s: [1], b: [2], n: 1, k: 0 }, b: { s: [1, 2], b: [3], n: 1, k: 0 } } })!;
    expect(bad.batch).toBeNull();
    const ok = normalizeLearnState({ batch: { a: { s: [1, 2, 3, 4], b: [1, 2], n: 3, k: 1 } } })!;
    expect(ok.batch).toEqual({ a: { s: [1, 2, 3, 4], b: [1, 2], n: 3, k: 1 } });
    const rows = <T>(n: number, f: (i: number) => T): T[] => Array.from({ length: n }, (_, i) => f(i));
    const out = normalizeLearnState({
      daily: rows(30, (i) => ({ day: i, gRef: 1, gRefEst: 1, gRefSigma: 0.1 })),
      findings: rows(10, (i) => ({ code: `c${i}` })),
      witness: { bands: rows(15, (i) => ({ pW: i + 1, c0: 1, sigma: 0 })) },
    })!;
    expect(out.daily.map((d) => d.day)).toEqual(rows(21, (i) => i + 9));
    expect(out.findings.map((f) => f.code)).toEqual(rows(8, (i) => `c${i + 2}`));
    expect(out.witness.bands.map((b) => b.pW)).toEqual(rows(12, (i) => i + 1));
  });

  it.each([
    [null, null],
    ['x', { reason: 'bounds', node: 'both', atMs: 0, detail: 'unreadable' }],
    [{ reason: 'moon', node: 'gpu', atMs: 5.7 }, { reason: 'bounds', node: 'gpu', atMs: 5, detail: 'unknown:moon' }],
    [{ reason: 7 }, { reason: 'bounds', node: 'both', atMs: 0, detail: 'unknown:7' }],
  ])('reads relearn %j', (v, want) => {
    expect(normalizeRelearn(v)).toEqual(want);
  });

  it.each([
    [{ reason: 'coolantSensor', detail: 'stuck' }, 'stuck'],
    [{ reason: 'rate', detail: 'refusedByShell:x' }, 'refused'],
    [{ reason: 'bounds', detail: 'unknown:moon' }, 'unreadable'],
    [{ reason: 'bounds', detail: 'outliers' }, 'outliers'],
    [{ reason: 'step', detail: '' }, 'step'],
  ] as const)('shows relearn %j as %s', (r, kind) => {
    expect(relearnKind({ node: 'both', atMs: 0, ...r })).toBe(kind);
  });
});

describe('profile fields and prudent day', () => {
  it('reads a profile\'s smart fields in their order', () => {
    const p = normalizeProfileSmart({ ceilingC: 70.5, character: 'loud', noise: { capDba: 30 } });
    expect(p).toEqual({ ceilingC: 71, character: null, noise: { capDba: 30 } });
    expect(profileSmartFields(p)).toEqual(['ceilingC', 'noise.capDba']);
    expect(normalizeProfileSmart(3)).toBeNull();
    expect(profileSmartFields(null)).toEqual([]);
  });

  it('starts the prudent day once per model when smart turns active', () => {
    const model = { version: 1, tuneId: 't1' };
    const s = normalizeSmartSettings({ mode: 'active', model });
    const started = startPrudentDay(s, 1000.7);
    expect([started.prudentTuneId, started.prudentUntilMs]).toEqual(['t1', 86_401_000]);
    expect(startPrudentDay(started, 5000)).toBe(started);
    expect(startPrudentDay({ ...s, mode: 'trial' }, 1000)).toEqual({ ...s, mode: 'trial' });
  });
});

describe('quiet hours clock', () => {
  const q = (from: string, to: string) => ({ enabled: true, from, to, capDba: 28 });
  const at = (h: number, m: number) => Date.UTC(2026, 0, 10, h, m);

  it('is never active when it starts where it ends', () => {
    expect(quietHoursWindow(q('22:00', '22:00'), at(22, 30), 0)).toEqual({ active: false, untilMs: null });
    expect(nextQuietStart(q('22:00', '22:00'), at(10, 0), 0)).toBeNull();
  });

  it('runs across midnight until the next end', () => {
    expect(quietHoursWindow(q('22:00', '07:30'), at(23, 59), 0)).toEqual({ active: true, untilMs: Date.UTC(2026, 0, 11, 7, 30) });
    expect(quietHoursWindow(q('22:00', '07:30'), at(3, 0), 60)).toEqual({ active: true, untilMs: Date.UTC(2026, 0, 10, 6, 30) });
  });

  it('ends at its end minute', () => {
    expect(quietHoursWindow(q('08:00', '17:00'), at(17, 0), 0).active).toBe(false);
    expect(quietHoursWindow(q('08:00', '17:00'), at(16, 59), 0).active).toBe(true);
  });

  it('takes the offset at the end when daylight time changes inside the window', () => {
    const offset = (ms: number) => (ms >= Date.UTC(2026, 0, 11) ? 120 : 60);
    const w = quietHoursWindow(q('22:00', '07:30'), at(21, 30), offset);
    expect(w).toEqual({ active: true, untilMs: Date.UTC(2026, 0, 11, 5, 30) });
  });

  it('finds the next start after now', () => {
    expect(nextQuietStart(q('22:00', '07:30'), at(10, 0), 0)).toBe(at(22, 0));
    expect(nextQuietStart(q('22:00', '07:30'), at(22, 0), 0)).toBe(at(22, 0) + 86_400_000);
    expect(typeof localOffsetMin(at(1, 0))).toBe('number');
  });
});

describe('runtime records', () => {
  it('drops group rows without an id and reads their words', () => {
    const rt = normalizeSmartRuntime({ groups: [{ id: '' }, { id: 3 }, { id: 'g', kind: 'blimp', fixedWhy: 'x', duo: { mode: 'split', rings: [{ side: 'pull' }] } }] })!;
    expect(rt.groups.map((g) => [g.id, g.kind, g.fixedWhy, g.duo?.mode, g.duo?.rings[0]?.side])).toEqual([['g', 'air', null, 'split', 'pull']]);
    expect(rt.components.cpu.state).toBe('ignored');
    expect(normalizeSmartRuntime(null)).toBeNull();
    expect(normalizeGroupRow({ id: 'x', deadbandX: 0.2 })!.deadbandX).toBe(1);
  });

  it('keeps only an alarm\'s mean and clamps trust', () => {
    const rt = normalizeSmartRuntime({ trust: 3, cusum: { coolant: { state: 'amber', alarmMeanK: 2 }, gpuCore: { state: 'alarm', alarmMeanK: 1.5 } } })!;
    expect(rt.trust).toBe(1);
    expect(rt.cusum!.coolant!.alarmMeanK).toBeNull();
    expect(rt.cusum!.gpuCore!.alarmMeanK).toBe(1.5);
  });

  it.each([
    ['a rejected entry marked usable', normalizeModelEntry({ id: 'a', usable: true, why: 'rejected' })?.usable, false],
    ['an event with an empty kind', normalizeSmartEvent({ kind: '' }), null],
    ['a snapshot at time 0', normalizeSmartSnapshot({ atMs: 0 }), null],
    ['the current entry\'s reason', normalizeModelEntry({ id: 'current' })?.reason, 'current'],
  ])('%s', (_n, got, want) => {
    expect(got).toEqual(want);
  });

  it('keys the structure, not the values', () => {
    const a = normalizeSmartRuntime({ state: 'trial', groups: [{ id: 'g', planPct: 30 }] });
    const b = normalizeSmartRuntime({ state: 'trial', groups: [{ id: 'g', planPct: 60 }] });
    const c = normalizeSmartRuntime({ state: 'active', groups: [{ id: 'g', planPct: 60 }] });
    expect(smartRuntimeKey(a)).toBe(smartRuntimeKey(b));
    expect(smartRuntimeKey(c)).not.toBe(smartRuntimeKey(b));
    expect(smartRuntimeKey(null)).toBe('none');
  });
});
