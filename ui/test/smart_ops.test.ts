import { describe, expect, it, vi } from 'vitest';
import type { JsonObject } from '../src/base/json';
import { SmartRecorder } from '../src/smart/model/recorder_model';
import { previewP95 } from '../src/smart/model/preview_model';
import { normalizeSmartRuntime } from '../src/smart/model/smart_runtime_records';
import { setup } from './app_fixture';
import { rigConfig } from './smart_fixture';
import { stateChipLook } from '../src/smart/smart_tree';
import { smartNoiseFigure } from '../src/smart/smart_kit';
import { beginCaseGesture, caseGestureCommit, caseGestureInput } from '../src/cooling/case_page';
import { setCaseDim } from '../src/rig/model/rig_edit_model';
import type { RigConfig } from '../src/rig/model/rig_records';

const sample = (cpuMeas: number, state = 'trial') => normalizeSmartRuntime({
  state, dba: { plan: 20, actual: 22 }, components: { cpu: { available: true, meas: cpuMeas, pred60: cpuMeas + 1, ceilingEff: 75.123, state: 'held' } },
})!;

describe('smart recorder', () => {
  it('shares one slot between samples 300 ms apart, the second winning, and drops an older sample', () => {
    const r = new SmartRecorder(10);
    r.push(sample(50), null, 10_000);
    r.push(sample(51), null, 10_300);
    r.push(sample(99), null, 9_000);
    expect(r.size).toBe(1);
    const rows = r.window(60_000, 11_000);
    expect(rows).toHaveLength(1);
    expect(rows[0]!.comps.cpu).toEqual({ meas: 51, pred60: 52, ceilingEff: 75.12, state: 'held' });
    expect(rows[0]!.comps.case).toBeUndefined();
  });

  it('keeps the newest samples when full, oldest first, and names states it did not know', () => {
    const r = new SmartRecorder(3);
    for (let i = 0; i < 5; i++) r.push(sample(40 + i, i === 4 ? 'holiday' : 'trial'), { guard: true }, 1000 * (i + 1));
    const rows = r.window(10_000, 5_000);
    expect(rows.map((x) => x.comps.cpu?.meas)).toEqual([42, 43, 44]);
    expect(rows[2]!.state).toBe('holiday');
    expect(rows[0]!.guard).toBe(true);
    expect(r.window(1_500, 5_000).map((x) => x.t)).toEqual([4000, 5000]);
  });

  it('takes the 95th percentile of the preview times', () => {
    expect(previewP95(Array.from({ length: 50 }, (_, i) => 50 - i))).toBe(48);
    expect(previewP95([])).toBeNull();
  });
});

function smartApp(smart: JsonObject = { version: 1, mode: 'trial' }, profiles?: JsonObject) {
  const cfg = { ...rigConfig(), smart, ...(profiles ? { profiles } : {}) };
  const env = setup({ config: cfg });
  return env;
}

describe('smart controller', () => {
  it.each([
    ['a usable model that measured the package power', {}, true],
    ['a model without the package power', { params: {} }, false],
    ['a model whose package power is 0', { params: { pptObsW: { value: 0, status: 'measured' } } }, false],
    ['a model of another rig', { fingerprint: 'another rig' }, false],
    ['a refused model', { accepted: false }, false],
  ])('offers the quick check with %s', (_what, change, want) => {
    const probe = smartApp();
    const fingerprint = probe.app.smart.smartRoleMap!.fingerprint;
    const model = {
      version: 1, tuneId: 'T1', accepted: true, fingerprint, params: { pptObsW: { value: 142, status: 'measured' }, rDw: { value: 0.16, status: 'fitted' } }, ...change,
    };
    const { app } = smartApp({ version: 1, mode: 'trial', model });
    expect(app.smart.quickCheckReady).toBe(want);
  });

  it('changes the profile, not the settings, when the active profile sets the ceiling', () => {
    const { app } = smartApp({ version: 1, mode: 'trial', ceilingC: 80 }, { Games: { smart: { ceilingC: 70 } } });
    app.profileOps.setInForce('Games', false, null);
    expect(app.smart.effectiveSmart.ceilingC).toBe(70);
    app.smart.setSmartField('ceilingC', 65);
    expect(((app.config.profiles as JsonObject).Games as JsonObject).smart).toEqual({ ceilingC: 65, character: null, noise: { capDba: null } });
    expect((app.config.smart as JsonObject).ceilingC).toBe(80);
    app.smart.setSmartField('character', 'cool');
    expect((app.config.smart as JsonObject).character).toBe('cool');
    app.smart.clearProfileField('ceilingC');
    expect(((app.config.profiles as JsonObject).Games as JsonObject).smart).toBeUndefined();
  });

  it('refuses every edit of a newer record and says so', () => {
    const newer = { version: 2, mode: 'active', ceilingC: 70 };
    const { app, rec } = smartApp(newer);
    expect(app.smart.editSmart((s) => { s.ceilingC = 60; })).toBe(false);
    expect(app.smart.setSmartMode('trial')).toBe(false);
    expect(app.config.smart).toEqual(newer);
    expect(rec.toasts.map((t) => t.text)).toContain('These Smart settings come from a newer Kestrova: nothing was changed.');
    expect(app.smart.effectiveSmart.ceilingC).toBe(70);
  });

  it('turning active starts the prudent day and says whether the model is usable', () => {
    const { app, rec } = smartApp({ version: 1, mode: 'trial', model: { version: 1, tuneId: 'T1', accepted: true, fingerprint: 'nope' } });
    expect(app.smart.setSmartMode('active')).toBe(true);
    const s = app.config.smart as JsonObject;
    expect(s.mode).toBe('active');
    expect(s.prudentTuneId).toBe('T1');
    expect(s.prudentUntilMs as number).toBeGreaterThan(Date.now());
    expect(rec.toasts.at(-1)).toEqual({ text: 'Smart active, prudent until a test measures your PC.', tone: 'ok' });
  });

  it('smart off saves at once and tells the user the curves are back', async () => {
    const { app, fake, rec } = smartApp({ version: 1, mode: 'active' });
    const before = fake.calls.filter((c) => c.cmd === 'set_config').length;
    app.smart.smartOff();
    await vi.waitFor(() => expect(fake.calls.filter((c) => c.cmd === 'set_config').length).toBe(before + 1));
    expect(((fake.calls.filter((c) => c.cmd === 'set_config').at(-1)!.args as JsonObject).config as JsonObject).smart).toMatchObject({ mode: 'off' });
    expect(rec.toasts.at(-1)?.text).toBe('Smart stopped: your saved curves drive again');
  });

  it('shows one toast per relearn warning and one limit-cycle toast per group in ten minutes', () => {
    const { app, rec } = smartApp();
    const ev = { kind: 'warning', reason: 'relearn', detail: 'rate', atMs: 1, group: null, tuneId: null };
    app.smart.onSmartEvent(ev, (id) => id ?? '');
    app.smart.onSmartEvent(ev, (id) => id ?? '');
    const lc = { kind: 'warning', reason: 'limitCycle', detail: '', atMs: 1, group: 'rad:top', tuneId: null };
    const now = vi.spyOn(app.timers, 'wallNow');
    now.mockReturnValue(1_000_000);
    app.smart.onSmartEvent(lc, () => 'Radiator');
    now.mockReturnValue(1_300_000);
    app.smart.onSmartEvent(lc, () => 'Radiator');
    now.mockReturnValue(1_600_001);
    app.smart.onSmartEvent(lc, () => 'Radiator');
    now.mockRestore();
    const texts = rec.toasts.map((t) => t.text);
    expect(texts.filter((t) => t.startsWith('Smart saw a change'))).toHaveLength(1);
    expect(texts.filter((t) => t === 'Radiator was hunting: Smart steadied it.')).toHaveLength(2);
  });

  it('previews a ceiling and character on a planner of that character, leaving the settings alone', () => {
    const { app } = smartApp();
    const p = app.smart.smartPreview({ ceilingC: 70, character: 'cool', scenario: 'gaming' });
    expect(p.plan.groups.length).toBeGreaterThan(0);
    expect(p.scenario.pCpuW).toBe(110);
    expect(p.scenario.quiet).toBe(false);
    expect((app.config.smart as JsonObject).character).toBe('balanced');
    expect(app.smart.smartPreviewP95Ms).not.toBeNull();
  });

  it('previews read the settings and the profile in force at plan time, not those their cached planner was built with', () => {
    const { app } = smartApp({ version: 1, mode: 'trial', ceilingC: 80 }, { Games: { smart: { noise: { capDba: 33 } } } });
    const cap = () => app.smart.smartPreview({ ceilingC: 70, character: null, scenario: 'gaming' }).plan.capDb;
    expect(cap()).toBeNull();
    app.smart.editSmart((x) => { x.noise.capDba = 40; });
    expect(cap()).toBe(40);
    app.profileOps.setInForce('Games', false, null);
    expect(cap()).toBe(33);
  });

  it('reports parity as nothing compared when the engine cannot plan', async () => {
    const { app, fake } = smartApp();
    fake.fail('smart_plan', 'engineOffline');
    const r = await app.smart.checkSmartParity(5);
    expect(r).toEqual({ n: 0, maxDutyGapPct: 0, exact: true, worst: null });
  });

  it('restores the curves from the reply and records the snapshot as matching', async () => {
    const { app, fake } = smartApp({ version: 1, mode: 'active' });
    const cfg = app.config;
    (cfg.channels as JsonObject[])[0]!.curve = [{ tempC: 30, pwmPct: 90 }];
    fake.reply('smart_snapshot', { atMs: 1234, channels: 6, differs: true });
    fake.reply('smart_restore_curves', { channels: [{ channelId: 'hdr/front', curve: { type: 'points', points: [{ tempC: 30, pwmPct: 45 }, { tempC: 70, pwmPct: 80 }] } }], smart: { version: 1, mode: 'off' } });
    await expect(app.smart.restoreCurves()).resolves.toBe(1234);
    expect(((app.config.channels as JsonObject[])[0]!.curve as JsonObject).points).toEqual([{ tempC: 30, pwmPct: 45 }, { tempC: 70, pwmPct: 80 }]);
    expect((app.config.smart as JsonObject).mode).toBe('off');
    expect(app.smart.smartSnapshotInfo?.differs).toBe(false);
  });
});

describe('the smart tree\'s state chip', () => {
  it.each([
    ['trial', 'ok', 'ok', 'quiet'], ['active', 'engaged', 'warn', 'quiet'], ['prudent', 'warn', 'warn', 'warn'], ['active', 'over', 'crit', 'quiet'],
    ['fallback', 'idle', 'warn', 'warn'], ['tooNew', 'warn', 'warn', 'warn'], ['warmup', 'ok', 'idle', 'quiet'], ['off', 'idle', 'idle', 'quiet'], ['na', 'idle', 'idle', 'quiet'],
  ] as const)('in the state %s with the tone %s: dot %s, chip %s', (state, tone, dot, chip) => {
    expect(stateChipLook({ state, tone })).toEqual({ dot, tone: chip });
  });
});

describe('the noise figure beside the ceiling', () => {
  const rt = { dba: { plan: 31, actual: 33 } };
  it.each([
    ['active', 'full', rt, 29, { db: 31, runs: true }], ['active', 'prudent', rt, 29, { db: 33, runs: true }], ['prudent', null, rt, 29, { db: 33, runs: true }],
    ['active', 'full', { dba: { plan: null, actual: 33 } }, 29, null], ['prudent', null, { dba: { plan: 31, actual: null } }, 29, null],
    ['trial', null, rt, 29, { db: 29, runs: false }], ['off', null, null, null, null],
  ] as const)('in the state %s at the level %s', (state, level, runtime, planned, want) => {
    expect(smartNoiseFigure({ state, level }, runtime, planned)).toEqual(want);
  });
});

describe('the lowest ceiling while the case size is dragged', () => {
  // The drag ends by the slider's change (its commit) or by the release of the pointer alone.
  it.each([['the change', true], ['the release alone', false]])('keeps the figure from before the drag through its steps and figures the rig %s leaves', (_how, byChange) => {
    vi.useFakeTimers();
    vi.stubGlobal('window', new EventTarget());
    const { app } = smartApp();
    const width = (mm: number) => (rig: RigConfig) => setCaseDim(rig, 'w', mm);
    const before = app.smart.minimumCeiling();
    const planners = app.smart.planners.count;
    const heldAtRefresh: boolean[] = [];
    app.subscribe(() => { heldAtRefresh.push(app.rigStore.isHeld()); });
    beginCaseGesture(app);
    for (const mm of [300, 310, 320]) {
      caseGestureInput(app, width(mm));
      expect(app.smart.minimumCeiling()).toBe(before);
    }
    expect(app.smart.planners.count).toBe(planners);
    if (byChange) caseGestureCommit(app, width(330));
    else window.dispatchEvent(new Event('pointerup'));
    vi.runOnlyPendingTimers();
    // The page's views refresh once the gesture is over, and the figure they ask for is the new rig's.
    expect(heldAtRefresh.at(-1)).toBe(false);
    expect(app.rig.case?.widthMm).toBe(byChange ? 330 : 320);
    app.smart.minimumCeiling();
    expect(app.smart.planners.count).toBe(planners + 1);
  });
});
