// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import type { HostContext } from '../src/core/host_context';
import { applyLanguage } from '../src/kit/i18n';
import { HISTORY_MAX, TuneOps } from '../src/app/tune_ops';
import { learnedBar } from '../src/tune/tune_live_page';
import { clockText, displayName, endReasonText, formatClock, phaseStepText, tuneRemainingS } from '../src/tune/tune_texts';
import { checkText, readRoomTemp } from '../src/tune/tune_wizard_page';
import { calibChipName } from '../src/overlays/health_banner';
import type { AppHost } from '../src/app/app_host';
import type { CalibratingView } from '../src/app/host_fan_ops';
import { normalizeTuneReport, normalizeTuneState } from '../src/tune/model/tune_records';
import { testReportPage } from '../src/tune/tune_report_page';

describe('live texts', () => {
  it.each([
    ['Q2', 'quick', 'Phase 3/4'], ['R5', 'precise', 'Phase 5/13'], ['P3', 'standard', 'Phase 3/7'], ['P0', 'standard', 'Checking…'], [null, 'standard', 'Checking…'],
  ])('counts phase %s of a %s test as %s', (phase, kind, want) => {
    applyLanguage('en');
    expect(phaseStepText(phase, kind)).toBe(want);
  });

  it.each([[-5, '00:00'], [3599, '59:59'], [61.9, '01:01']])('writes %s s as %s', (s, want) => expect(clockText(s)).toBe(want));

  // The outliner's test row writes its time left without a leading zero on the minutes.
  it.each([[-5, '0:00'], [494, '8:14'], [3599, '59:59'], [7500, '125:00'], [Number.NaN, '0:00']])('writes %s s in the outliner as %s', (s, want) => expect(formatClock(s)).toBe(want));

  it.each([[{ totalS: 750, tS: 256 }, 494], [{ totalS: 10, tS: 30 }, 0], [{ tS: 5 }, 0], [{ totalS: 60 }, 60]])('leaves %j with %s s', (st, want) => expect(tuneRemainingS(st)).toBe(want));

  it.each([[0.25, 50], [0.6, 0], [null, 0], [0, 100]])('fills the bar of rel95 %s to %s %', (r, want) => expect(learnedBar(r)).toBe(want));

  it.each([
    ['23,5', 23.5], ['22.5', 22.5], [' 10 ', 10], ['40', 40], ['', null],
    ['5', 10], ['45', 40], ['40,5', 40], ['-3', 10], ['abc', null], ['22,5,1', null],
  ])('reads the room field %j as %s', (t, value) => expect(readRoomTemp(t)).toBe(value));

  it('words end reasons, unknown ones as an unexpected event', () => {
    applyLanguage('en');
    expect(endReasonText('whatever', null)).toBe('an unexpected event');
    expect(endReasonText('pump', 812.4)).toBe('pump slowing (812\u202FRPM)');
    expect(endReasonText('loadNotDetected', null, '', { what: 'gpu' })).toBe('the load did not start (the GPU)');
  });
});

describe('tune controller', () => {
  // A host whose interval timer runs only when the test says so, and a bridge that records beats.
  const makeOps = (bridge: Record<string, unknown> = {}) => {
    const notify = vi.fn();
    const beats: boolean[] = [];
    const intervals = new Map<number, () => void>();
    let next = 1;
    const timers = {
      setInterval: (fn: () => void) => { intervals.set(next, fn); return next++; },
      clearInterval: (h: number) => { intervals.delete(h); },
    };
    const tuneUiAlive = vi.fn(async (visible: boolean) => { beats.push(visible); });
    const ops = new TuneOps({ bridge: { tuneUiAlive, tuneReports: async () => [], ...bridge }, notify, timers } as unknown as HostContext);
    const tick = () => { for (const fn of [...intervals.values()]) fn(); };
    return { ops, notify, beats, tick, running: () => intervals.size };
  };
  const progress = (tuneId: string, tS: number, extra = {}) => ({ tuneId, tS, phase: 'P1', phaseIndex: 1, totalS: 0, ...extra });

  it('keeps one history per test, replaces equal times, drops older ones and caps its length', () => {
    const { ops } = makeOps();
    ops.setProgress(progress('a', 1));
    ops.setProgress(progress('a', 2, { phase: 'P2' }));
    ops.setProgress(progress('a', 2, { phase: 'P3' }));
    ops.setProgress(progress('a', 1.5));
    expect(ops.history().map((p) => [p.tS, p.phase])).toEqual([[1, 'P1'], [2, 'P3']]);
    ops.setProgress(progress('b', 0));
    expect(ops.history()).toHaveLength(1);
    for (let i = 1; i <= HISTORY_MAX + 10; i++) ops.setProgress(progress('b', i));
    expect(ops.history(Number.POSITIVE_INFINITY)).toHaveLength(HISTORY_MAX);
    expect(ops.history()).toHaveLength(1201);
    expect(ops.history(600_000)[0]?.tS).toBe(HISTORY_MAX + 10 - 600);
    expect(ops.history(600_000)).toHaveLength(601);
  });

  it('keeps the held total time when a progress reports none', () => {
    const { ops } = makeOps();
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't', totalS: 750, tS: 0 }));
    ops.setProgress(progress('t', 30, { phase: 'P2', totalS: 0 }));
    expect(ops.state).toMatchObject({ tS: 30, phase: 'P2', totalS: 750 });
  });

  it('notifies a state change only when more than the time moved', () => {
    const { ops, notify } = makeOps();
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't', tS: 1 }));
    notify.mockClear();
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't', tS: 2 }));
    expect(notify).not.toHaveBeenCalled();
    ops.setState(normalizeTuneState({ state: 'holding', tuneId: 't' }));
    expect(notify).toHaveBeenCalledTimes(1);
  });

  it('refuses a second start, and a state event overtaking the start reply wins', async () => {
    let answer: (v: unknown) => void = () => {};
    const tuneStart = vi.fn(() => new Promise((res) => { answer = res; }));
    const { ops } = makeOps({ tuneStart });
    const started = ops.startTest('standard', {});
    await expect(ops.startTest('standard', {})).rejects.toThrow('busy');
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 'x' }));
    answer({ tuneId: 'x', phases: [], totalS: 750, thresholds: {} });
    await started;
    expect(ops.state.state).toBe('running');
  });

  it('leaves a failed start as failed with its error', async () => {
    const { ops } = makeOps({ tuneStart: vi.fn(async () => { throw new Error('helper missing'); }) });
    await expect(ops.startTest('quick', {})).rejects.toThrow('helper missing');
    expect(ops.state).toMatchObject({ state: 'failed', error: 'helper missing' });
  });

  it('beats while starting, running or holding, stops when fitting, and beats at once when the window hides', () => {
    let visible = true;
    let onVis: (v: boolean) => void = () => {};
    const on = () => () => {};
    const { ops, beats, tick, running } = makeOps({
      onTuneState: on, onTuneProgress: on, onTunePhase: on, onTuneEnded: on, onTuneResult: on, onTuneOpen: on, tuneState: () => new Promise(() => {}),
    });
    const d = { add: vi.fn() };
    ops.start(d as never, { visible: () => visible, onChange: (h) => { onVis = h; return () => {}; } });
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't' }));
    expect(beats).toEqual([true]);
    tick();
    ops.setState(normalizeTuneState({ state: 'holding', tuneId: 't' }));
    tick();
    expect(beats).toEqual([true, true, true]);
    visible = false;
    onVis(false);
    expect(beats).toEqual([true, true, true, false]);
    ops.setState(normalizeTuneState({ state: 'fitting', tuneId: 't' }));
    expect(running()).toBe(0);
    onVis(true);
    expect(beats).toHaveLength(4);
  });

  it('takes the answer to its first ask of the state, unless the program pushed a state meanwhile', async () => {
    const on = () => () => {};
    for (const pushes of [false, true]) {
      let answer: (s: unknown) => void = () => {};
      let push: (s: unknown) => void = () => {};
      const { ops } = makeOps({
        onTuneState: (h: (s: unknown) => void) => { push = h; return () => {}; }, onTuneProgress: on, onTunePhase: on, onTuneEnded: on,
        onTuneResult: on, onTuneOpen: on, tuneState: () => new Promise((r) => { answer = r; }),
      });
      ops.start({ add: vi.fn() } as never);
      if (pushes) push(normalizeTuneState({ state: 'running', tuneId: 't' }));
      answer(normalizeTuneState({ state: 'done', tuneId: 'old' }));
      await new Promise((r) => setTimeout(r, 0));
      expect(ops.state).toMatchObject(pushes ? { state: 'running', tuneId: 't' } : { state: 'done', tuneId: 'old' });
    }
  });

  it('a test that ends moves to its report; a report id arriving later does too', () => {
    const { ops } = makeOps();
    const onDone = vi.fn();
    const onRunning = vi.fn();
    ops.hooks = { onDone, onRunning };
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't' }));
    ops.setState(normalizeTuneState({ state: 'running', tuneId: 't', phase: 'P2' }));
    expect(onRunning).toHaveBeenCalledTimes(1);
    ops.setState(normalizeTuneState({ state: 'done', tuneId: 't' }));
    ops.setState(normalizeTuneState({ state: 'done', tuneId: 't', reportId: 't' }));
    expect(onDone.mock.calls).toEqual([[null], ['t']]);
  });

  it('records a decision on the cached report and its list entry', async () => {
    const tuneApply = vi.fn(async () => ({ mode: 'active' }));
    const tuneReports = vi.fn(async () => [{ id: 'r', decision: 'apply' }]);
    const tuneReport = vi.fn(async () => ({ tuneId: 'r', decision: null }));
    const { ops } = makeOps({ tuneApply, tuneReports, tuneReport });
    await ops.loadReport('r');
    await ops.apply('r', 'apply');
    expect(tuneApply).toHaveBeenCalledWith('r', 'apply');
    expect(ops.report('r')?.decision).toBe('apply');
  });

  it('asks again for a report that failed to load, shares a load in flight, and asks a cached one again only when forced', async () => {
    const answers: (() => Promise<unknown>)[] = [
      async () => { throw new Error('report busy'); }, async () => ({ tuneId: 'r', v: 1 }), async () => ({ tuneId: 'r', v: 2 }),
    ];
    const tuneReport = vi.fn(() => answers.shift()!());
    const { ops } = makeOps({ tuneReport });
    await expect(ops.loadReport('r')).rejects.toThrow('report busy');
    expect([ops.report('r'), ops.reportError('r'), ops.reportLoading('r')]).toEqual([null, 'report busy', false]);
    const a = ops.loadReport('r');
    const b = ops.loadReport('r');
    expect(await a).toBe(await b);
    expect(ops.reportError('r')).toBeNull();
    await ops.loadReport('r');
    expect(tuneReport).toHaveBeenCalledTimes(2);
    expect((await ops.loadReport('r', true)).v).toBe(2);
    expect(ops.report('r')?.v).toBe(2);
  });

  it('retries a shown report every period until it loads or the page is gone', async () => {
    let fail = true;
    const tuneReport = vi.fn(async () => { if (fail) throw new Error('locked'); return { tuneId: 'r' }; });
    const { ops, tick, running } = makeOps({ tuneReport });
    await expect(ops.loadReport('r')).rejects.toThrow('locked');
    let alive = true;
    ops.retryReport('r', () => alive);
    tick();
    await Promise.resolve();
    expect(tuneReport).toHaveBeenCalledTimes(2);
    fail = false;
    tick();
    await vi.waitFor(() => expect(ops.report('r')).not.toBeNull());
    tick();
    expect(running()).toBe(0);
    expect(tuneReport).toHaveBeenCalledTimes(3);
    ops.retryReport('gone', () => alive);
    alive = false;
    tick();
    expect(running()).toBe(0);
  });
});

describe('names in the test texts', () => {
  const app = {
    channel: (id: string) => (id === 'h1' ? { name: 'Radiator push' } : null),
    views: { sensor: (id: string) => (id === '/amdcpu/0/temperature/2' ? { name: 'CPU (Tctl/Tdie)' } : null) },
  } as unknown as AppHost;

  it.each([['h1', 'Radiator push'], ['/amdcpu/0/temperature/2', 'CPU (Tctl/Tdie)'], ['coolant', 'the water'], ['hotspot', 'the GPU hotspot'], ['/x/9', '/x/9']])(
    'names %s as %s', (id, want) => {
      applyLanguage('en');
      expect(displayName(app, id)).toBe(want);
    });

  it('a failed sensor check and a lost sensor name the sensor, not its path', () => {
    applyLanguage('en');
    const check = { id: 'sensorsGood', ok: false, level: 'block', detail: '', args: { name: '/amdcpu/0/temperature/2' } };
    expect(checkText(app, check, false)).toBe('CPU (Tctl/Tdie) is not reliable right now');
    expect(endReasonText('sensorBad', null, 'lost /amdcpu/0/temperature/2', {}, (id) => displayName(app, id))).toBe('sensor lost (CPU (Tctl/Tdie))');
  });

  it.each([
    [{ control: 'h1', step: 2, steps: 8 }, 'Radiator push'],
    [{ control: 'h1', step: 2, steps: 8, batch: { mode: 'chain', controls: ['h1'], done: 1, total: 3 } }, 'Radiator push (2/3)'],
    [{ control: 'h1', step: 2, steps: 8, batch: { mode: 'parallel', controls: ['h1', 'h2', 'h3'], done: 0, total: 3 } }, '3 fans at once'],
  ])('names the calibration %j as %s', (cal, want) => {
    applyLanguage('en');
    expect(calibChipName(cal as CalibratingView, (id) => displayName(app, id))).toBe(want);
  });
});

describe('quick check report', () => {
  // A stored quick check against the model in force, on a host that holds only what the page reads.
  const pageWith = (relearn: unknown, kind = 'quick') => {
    const model = { version: 1, tuneId: 't1', revision: 2, epoch: 1, accepted: true };
    const report = normalizeTuneReport({
      tuneId: 'q1', kind, outcome: 'completed', accepted: true, model, quick: { outcome: 'ok', eCoolK: 0.3, eGpuK: 0.5 },
    });
    const app = {
      tune: { report: () => report },
      smart: { smartConfig: { model }, smartRoleMap: null, settings: { model: { ...model, learn: relearn === null ? null : { relearn } } } },
      runtime: () => null, engine: { link: 'connected' },
    } as unknown as AppHost;
    return testReportPage(app, 'q1', { add: () => {} } as never);
  };
  const fullOnlyShown = (relearn: unknown, kind?: string) => {
    const page = pageWith(relearn, kind);
    return page.cards.map((c) => c.body().textContent ?? '').join(' ').includes('Only a full test can measure this again.');
  };

  it.each([
    ['no relearn request', null, false],
    ['a bounds proposal', { reason: 'bounds', node: 'cpuLoop', atMs: 1, detail: 'proposal' }, false],
    ['a rate proposal', { reason: 'rate', node: 'gpu', atMs: 1, detail: 'proposal' }, false],
    ['a demotion by the program', { reason: 'bounds', node: 'cpuLoop', atMs: 1, detail: 'refusedByShell: learnMissing' }, true],
    ['a step that is no proposal', { reason: 'step', node: 'cpuLoop', atMs: 1, detail: 'proposal' }, true],
  ])('with %s in the model in force, says only a full test can clear it: %s', (_, relearn, shown) => {
    applyLanguage('en');
    expect(fullOnlyShown(relearn)).toBe(shown);
  });

  it('a full test\'s report never says it', () => {
    applyLanguage('en');
    expect(fullOnlyShown({ reason: 'bounds', node: 'cpuLoop', atMs: 1, detail: 'refusedByShell: x' }, 'standard')).toBe(false);
  });
});
