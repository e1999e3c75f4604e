import { describe, expect, it, vi } from 'vitest';
import type { HostContext } from '../src/core/host_context';
import { TuneOps } from '../src/app/tune_ops';
import {
  normalizeTuneEnded, normalizeTunePhaseStep, normalizeTunePreflight, normalizeTuneProgress, normalizeTuneReport, normalizeTuneReportMetas,
  missingMapWord, normalizeTuneResult, normalizeTuneRuntime, normalizeTuneStarted, normalizeTuneState, THRESHOLD_DEFAULTS,
} from '../src/tune/model/tune_records';

// The program says "engineOffline" whenever the engine's map is unknown; the page names what is
// missing from what it knows of the link.
describe('a refusal for want of the engine map', () => {
  it.each([
    ['engineOffline', 'offline', 'engineOffline'],
    ['engineOffline', 'connecting', 'engineOffline'],
    ['engineOffline', 'connected', 'noMapFingerprint'],
    ['error: engineOffline', 'degraded', 'noMapFingerprint'],
    ['rigChanged', 'connected', null],
  ])('%s with the link %s reads as %s', (error, link, want) => {
    expect(missingMapWord(error, link)).toBe(want);
  });
});

describe('tune state', () => {
  it.each([null, undefined, 3, 'running', [1]])('reads %j as the default state', (v) => {
    expect(normalizeTuneState(v)).toEqual({
      state: 'idle', tuneId: null, kind: null, startedAtMs: 0, phase: null, phaseIndex: 0, phaseCount: 8, tS: 0, totalS: 0, phases: [],
      thresholds: null, abort: null, hold: null, reportId: null, error: null, helper: null, drill: false, uiRequired: false,
    });
  });

  it('keeps known phases only and reads an unknown phase field as null', () => {
    const s = normalizeTuneState({
      state: 'running', phase: 'P8', phaseIndex: 2.7, phases: [{ id: 'P0', durS: 30 }, { id: 'X1' }, { id: 'P8' }, null, { id: 'R13', startS: -4 }],
    });
    expect(s.phase).toBeNull();
    expect(s.phaseIndex).toBe(2);
    expect((s.phases as { id: string }[]).map((p) => p.id)).toEqual(['P0', 'R13']);
    expect((s.phases as unknown[])[1]).toMatchObject({ startS: 0, durS: 0, skipped: false, skipWhy: null });
  });

  it.each([
    ['A1', 'A2'], ['A3', 'A3'], [undefined, 'A2'],
  ])('reads an abort level %s as %s, and an abort without a reason as none', (level, want) => {
    expect(normalizeTuneState({ abort: { level, reason: 'coolant', value: 'x', limit: 55 } }).abort)
      .toEqual({ level: want, reason: 'coolant', detail: '', value: null, limit: 55 });
    expect(normalizeTuneState({ abort: { level } }).abort).toBeNull();
  });

  it('reads a drill given as an object, a helper and a hold', () => {
    const s = normalizeTuneState({ drill: { kind: 'coolant' }, hold: { active: 1, maxLeftS: -3 }, helper: { pid: 12.5, cpuW: '9' } });
    expect(s.drill).toBe(true);
    expect(s.hold).toEqual({ active: false, maxLeftS: 0 });
    expect(s.helper).toMatchObject({ pid: 12, isa: '', workers: 0, gpu: null, cpuW: null });
  });
});

describe('start, preflight, progress and event payloads', () => {
  it('gives the default thresholds to a start reply without them', () => {
    expect(normalizeTuneStarted('nope')).toEqual({ tuneId: '', startedAtMs: 0, phases: [], totalS: 0, thresholds: THRESHOLD_DEFAULTS, drill: false });
    expect(normalizeTuneStarted({ thresholds: { coolantHard: 50 } }).thresholds).toMatchObject({ coolantHard: 50, tctlHard: 96 });
  });

  it.each([
    ['no checks', { checks: [] }, false],
    ['only warnings fail', { checks: [{ id: 'a', ok: true }, { id: 'b', ok: false, level: 'warn' }] }, true],
    ['a blocking failure', { checks: [{ id: 'a', ok: false, level: 'other' }] }, false],
    ['the backend says so', { ready: true, checks: [] }, true],
  ])('preflight with %s is ready: %s', (_n, v, want) => {
    expect(normalizeTunePreflight(v).ready).toBe(want);
  });

  it('reads preflight checks and sums the phases for the total', () => {
    const p = normalizeTunePreflight({
      checks: [{ id: 'idle', ok: false, level: 'warn', source: 'shell', args: { cpu: 40 } }, { id: '' }, { ok: true }],
      phases: [{ id: 'P0', durS: 60 }, { id: 'Z9', durS: 100 }, { id: 'P1', durS: 90 }],
    });
    expect(p.checks).toEqual([{ id: 'idle', ok: false, level: 'warn', source: 'shell', detail: '', args: { cpu: 40 } }]);
    expect(p.totalS).toBe(150);
  });

  it('drops a progress without a tune id and clamps the abort risk', () => {
    expect(normalizeTuneProgress({ phase: 'P1' })).toBeNull();
    expect(normalizeTuneProgress({ tuneId: '', abortRisk: 1.7 })?.abortRisk).toBe(1);
    expect(normalizeTuneProgress({ tuneId: 't', abortRisk: -0.2 })?.abortRisk).toBe(0);
    const p = normalizeTuneProgress({
      tuneId: 't', state: 'done', phase: 'X', live: { coolant: 31.5, tctl: 'hot' }, rpm: { a: null, b: 'x', c: 900 },
      learned: [{ p: 'gRad', status: 'weird' }, { p: '' }], flags: { a1: { cpu: -1 } },
    });
    expect(p).toMatchObject({ state: 'running', phase: 'P0', rpm: { a: null, c: 900 }, flags: { a1: { cpu: 0, gpu: 0 }, floor: false } });
    expect(p?.live).toMatchObject({ coolant: 31.5, tctl: null, gpuCore: null });
    expect(p?.learned).toEqual([{ p: 'gRad', value: null, rel95: null, status: 'pending' }]);
  });

  it('reads the phase step and the end of a test', () => {
    expect(normalizeTunePhaseStep({ tuneId: 't', phase: 'Q9' })).toEqual({ tuneId: 't', phase: 'P0', phaseIndex: 0 });
    expect(normalizeTunePhaseStep({ phase: 'P1' })).toBeNull();
    expect(normalizeTuneEnded({ tuneId: 't', outcome: 'weird', level: 'A1' })).toMatchObject({ outcome: 'completed', level: null, holdMaxS: 300 });
    expect(normalizeTuneEnded({ tuneId: 't', outcome: 'aborted', level: 'A4', holdMaxS: 120 })).toMatchObject({ outcome: 'aborted', level: 'A4', holdMaxS: 120 });
    expect(normalizeTuneEnded(null)).toBeNull();
  });

  it('reads a result summary with its headline', () => {
    expect(normalizeTuneResult({ tuneId: 't', accepted: true, confidence: 'great', headline: { code: 'x', scenario: 'lan', dDb: 2 } })).toEqual({
      tuneId: 't', accepted: true, confidence: 'none', rejectReasons: [],
      headline: { code: 'optimal', scenario: null, dDb: 2, dK: null, component: null, ceilingC: null },
    });
    expect(normalizeTuneResult({ accepted: true })).toBeNull();
  });

  it('lists reports that have an id, newest first', () => {
    const metas = normalizeTuneReportMetas([{ id: 'a', startedAtMs: 10 }, { startedAtMs: 99 }, { id: '' }, { id: 'b', startedAtMs: 30, kind: 'quick', decision: 'apply' }, 7]);
    expect(metas.map((m) => m.id)).toEqual(['b', 'a']);
    expect(metas[0]).toMatchObject({ kind: 'quick', decision: 'apply', outcome: 'completed' });
    expect(metas[1]).toMatchObject({ kind: 'standard', decision: null });
    expect(normalizeTuneReportMetas({ id: 'a' })).toEqual([]);
  });

  it('reads the tune section of the engine runtime', () => {
    expect(normalizeTuneRuntime([])).toBeNull();
    expect(normalizeTuneRuntime({ state: 'starting', last: { accepted: 'yes' } })).toMatchObject({
      state: 'idle', phaseCount: 8, leaseAgeMs: null, hold: { active: false, sinceMs: 0, maxLeftS: 0, reason: '' },
      last: { tuneId: '', outcome: '', level: null, accepted: null },
    });
  });
});

describe('tune report', () => {
  it('reads anything unreadable as an empty record with default thresholds', () => {
    const r = normalizeTuneReport('broken');
    expect(r).toMatchObject({
      v: 1, tuneId: '', kind: 'standard', outcome: 'completed', abort: null, fit: null, model: null, verify: null, replay: null,
      quick: null, whea: null, shell: null, decision: null, thresholds: THRESHOLD_DEFAULTS, trace: { hz: 1, t0Ms: 0, cols: [], rows: [] },
      rig: { groups: [], pumps: [], sensors: {} }, scenarios: [], learned: [], headline: null,
    });
    expect('rDwLinearity' in r).toBe(false);
  });

  const fixture = {
    v: 2.9, tuneId: 't1', kind: 'precise', outcome: 'aborted', fingerprint: 'fp',
    abort: { level: 'A3', reason: 'coolant', value: 55.4, limit: 55, phase: 'R3', atS: 412, heldS: 'long' },
    rig: { groups: [{ id: 'rad', headers: ['h1', 2], duo: '' }], sensors: { coolant: 's1', gpu: 4 } },
    phases: [{ id: 'R3', cpu: { mode: 'target', targetW: 120 }, gpu: 'x', fans: { h1: 60, h2: 'a' } }, { id: 'P9' }],
    trace: { hz: 0, cols: ['t', 'coolant'], rows: [[0, 30.1], 'bad', [1, 'x'], [2, null]] },
    fit: { cpuLoop: { status: 'accepted', checks: [{ id: 'fitCoolant', ok: true, value: 0.3 }, { ok: true }] } },
    scenarios: [{ id: 'gaming', cpuW: 80, before: { dba: 31, duties: { h1: 40 } }, measured: { cpu: 60 } }, { id: 'lan' }],
    learned: [{ code: 'radG', args: { gHi: 20 } }, { code: 5 }],
    quick: { outcome: 'bad', eCoolK: -1 },
    whea: { baseline7d: 3, during: [{ id: 19 }] },
    shell: { preflight: [{ id: 'idle', ok: true }, { id: 3 }] },
    verify: { plan: 'other', coolantRmseK: 0.4 },
    rDwLinearity: { ratio: 1.2 },
    decision: 'trial', decidedAtMs: 5,
  };

  it('reads every section of a stored report', () => {
    const r = normalizeTuneReport(fixture);
    expect(r).toMatchObject({ v: 2, kind: 'precise', outcome: 'aborted', decision: 'trial', decidedAtMs: 5, rDwLinearity: { p2RdW: null, p8RdW: null, ratio: 1.2 } });
    expect(r.abort).toEqual({ level: 'A3', reason: 'coolant', detail: '', value: 55.4, limit: 55, phase: 'R3', atS: 412, heldS: null });
    expect(r.rig).toEqual({ groups: [{ id: 'rad', kind: '', role: '', headers: ['h1'], duo: null }], pumps: [], sensors: { coolant: 's1', gpu: null } });
    expect(r.phases).toEqual([{
      id: 'R3', startS: 0, endS: 0, skipped: false, skipWhy: null, flags: [], fans: { h1: 60 },
      cpu: { mode: 'target', targetW: 120, capW: null, meanW: null }, gpu: { mode: 'off', targetW: null, capW: null, meanW: null },
    }]);
    expect(r.trace).toEqual({ hz: 1, t0Ms: 0, cols: ['t', 'coolant'], rows: [[0, 30.1], [1, null], [2, null]] });
    expect(r.fit).toEqual({
      cpuLoop: { status: 'accepted', iterations: 0, cost: null, rms: {}, nrmse: {}, checks: [{ id: 'fitCoolant', ok: true, value: 0.3, limit: null }] },
      gpu: { status: 'skipped', iterations: 0, cost: null, rms: {}, nrmse: {}, checks: [] },
    });
    const [gaming] = r.scenarios as Record<string, unknown>[];
    expect(r.scenarios).toHaveLength(1);
    expect(gaming).toMatchObject({ id: 'gaming', cpuW: 80, gpuW: 0, tAmbC: 24, approx: false, predicted: null });
    expect(gaming?.before).toEqual({ dba: 31, cpu: null, coolant: null, gpuCore: null, gpuHotspot: null, duties: { h1: 40 } });
    expect(gaming?.after).toEqual({ dba: null, cpu: null, coolant: null, gpuCore: null, gpuHotspot: null, duties: {} });
    expect(r.learned).toEqual([{ code: 'radG', args: { gHi: 20 } }]);
    expect(r.quick).toEqual({ outcome: 'ok', biasCoolantK: 0, biasGpuK: null, tAmbC: 24, eCoolK: 0, eGpuK: null });
    expect(r.whea).toEqual({ baseline7d: { error: 0, warning: 0 }, during: [{ id: 19, level: 0, atMs: 0 }], corrected: 0 });
    expect(r.shell).toMatchObject({ appVersion: '', helper: { isa: '', workers: 0, gpu: null, exitCode: null }, uiVisibleS: 0 });
    expect((r.shell as { preflight: unknown[] }).preflight).toHaveLength(1);
    expect(r.verify).toMatchObject({ plan: 'model', prelim: false, coolantRmseK: 0.4, gpuCoreRmseK: null, duties: {} });
  });

  it('does not share arrays or objects with the reply it read', () => {
    const input = structuredClone(fixture);
    const r = normalizeTuneReport(input);
    (input.trace.rows[0] as number[])[1] = 99;
    (input.learned[0]?.args as Record<string, number>).gHi = 1;
    expect((r.trace as { rows: number[][] }).rows[0]).toEqual([0, 30.1]);
    expect((r.learned as { args: Record<string, number> }[])[0]?.args.gHi).toBe(20);
  });
});

describe('report cache', () => {
  it('asks the program once per report and keeps the record across change notices', async () => {
    const tuneReport = vi.fn(async (id: string) => normalizeTuneReport({ tuneId: id }));
    const notify = vi.fn();
    const ops = new TuneOps({ bridge: { tuneReport }, notify } as unknown as HostContext);
    expect(ops.report('a')).toBeNull();
    const first = await ops.loadReport('a');
    const again = await ops.loadReport('a');
    expect(again).toBe(first);
    expect(ops.report('a')).toBe(first);
    expect(tuneReport).toHaveBeenCalledTimes(1);
    expect(notify).toHaveBeenCalledTimes(1);
  });
});

describe('report cache under concurrent and failed loads', () => {
  it('shares one request between callers, and the next call after a failure asks again', async () => {
    let fail = true;
    const tuneReport = vi.fn(async (id: string) => {
      if (fail) throw new Error('notFound');
      return normalizeTuneReport({ tuneId: id });
    });
    const ops = new TuneOps({ bridge: { tuneReport }, notify: () => {} } as unknown as HostContext);
    const both = [ops.loadReport('x'), ops.loadReport('x')];
    await expect(Promise.all(both)).rejects.toThrow('notFound');
    expect(tuneReport).toHaveBeenCalledTimes(1);
    expect(ops.reportError('x')).toBe('notFound');
    expect(ops.report('x')).toBeNull();
    fail = false;
    await expect(ops.loadReport('x')).resolves.toMatchObject({ tuneId: 'x' });
    expect(tuneReport).toHaveBeenCalledTimes(2);
    expect(ops.reportError('x')).toBeNull();
  });
});
