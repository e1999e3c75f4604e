import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/core/bridge';
import { FakeTransport } from '../src/core/fake_transport';
import { ConfigStore, RigStore, SaveErrorReporter } from '../src/core/stores';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

function setup() {
  const fake = new FakeTransport().reply('set_config', null).reply('set_rig', null);
  const bridge = new Bridge(fake);
  const config = new ConfigStore({ schemaVersion: 1, channels: [] }, (c) => bridge.setConfig(c));
  const rig = new RigStore({ zones: [] }, (r) => bridge.setRig(r));
  return { fake, config, rig };
}

describe('ConfigStore debounce', () => {
  it('sends one set_config 250 ms after the last of three touches', async () => {
    const { fake, config } = setup();
    config.touch();
    await vi.advanceTimersByTimeAsync(100);
    config.touch();
    await vi.advanceTimersByTimeAsync(100);
    config.get().engine = { staleMs: 7000 };
    config.touch();
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.callsOf('set_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('set_config')).toHaveLength(1);
    expect((fake.callsOf('set_config')[0]?.args.config as { engine: unknown }).engine).toEqual({ staleMs: 7000 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('set_config')).toHaveLength(1);
  });

  it('flushNow on a clean store sends nothing; discardPending drops the pending edit', async () => {
    const { fake, config } = setup();
    await config.flushNow();
    config.touch();
    config.discardPending();
    await vi.advanceTimersByTimeAsync(1000);
    await config.flushNow();
    expect(fake.calls).toHaveLength(0);
  });

  it('completes a partial record from the defaults', () => {
    const store = new ConfigStore({ channels: 'nope', profiles: { a: { smart: {} }, b: 3 } }, async () => {});
    const c = store.get();
    expect(c.schemaVersion).toBe(1);
    expect(c.channels).toEqual([]);
    expect(Object.keys(c.profiles as object)).toEqual(['a']);
    expect((c.profiles as Record<string, object>).a).toEqual({});
    expect(c.calibrations).toEqual({});
    expect((c.sentinel as { enabled: boolean }).enabled).toBe(true);
    expect((c.smart as { mode: string }).mode).toBe('off');
  });
});

describe('failed pushes', () => {
  it('a failed push stays dirty, reports once, and the next flush sends it again', async () => {
    const { fake, config } = setup();
    fake.fail('set_config', 'disk full');
    const errors: string[] = [];
    config.onSaveError = (e) => errors.push((e as Error).message);
    config.touch();
    await vi.advanceTimersByTimeAsync(250);
    expect(errors).toEqual(['disk full']);
    expect(config.isDirty()).toBe(true);
    // No retry timer: nothing more is sent until something asks.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.callsOf('set_config')).toHaveLength(1);
    fake.reply('set_config', null);
    await config.flushNow();
    expect(fake.callsOf('set_config')).toHaveLength(2);
    expect(config.isDirty()).toBe(false);
  });

  it('tells a change saved but not applied by the engine from one not saved, quietly when settled', async () => {
    const { fake, config } = setup();
    const errors: unknown[] = [];
    config.onSaveError = (e) => errors.push(e);
    fake.fail('set_config', 'saved, not applied by the engine: channel fan9 unknown');
    config.touch();
    expect(await config.settle()).toEqual({ kind: 'notApplied', reason: 'channel fan9 unknown' });
    expect(config.isDirty()).toBe(false);
    config.touch();
    fake.fail('set_config', 'disk full');
    expect(await config.settle()).toMatchObject({ kind: 'failed' });
    expect(config.isDirty()).toBe(true);
    expect(errors).toEqual([]);
    fake.reply('set_config', null);
    expect(await config.settle()).toEqual({ kind: 'saved' });
  });

  it('a set_rig failure sends nothing more until the next touch', async () => {
    const { fake, rig } = setup();
    fake.fail('set_rig', 'nope');
    rig.onSaveError = () => {};
    rig.touch();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf('set_rig')).toHaveLength(1);
    rig.touch();
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.callsOf('set_rig')).toHaveLength(2);
  });
});

describe('RigStore', () => {
  it('calls onChange at once and pushes 250 ms later', async () => {
    const { fake, rig } = setup();
    const seen: unknown[] = [];
    rig.onChange = (r) => seen.push(r);
    rig.get().towerSize = 'full';
    rig.touch();
    expect(seen).toHaveLength(1);
    expect(fake.callsOf('set_rig')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(250);
    expect((fake.callsOf('set_rig')[0]?.args.rig as { towerSize: string }).towerSize).toBe('full');
  });

  it('a held push waits through pauses of the gesture and leaves once, 250 ms after the release', async () => {
    const { fake, rig } = setup();
    rig.hold(true);
    for (const w of [300, 310, 320]) {
      rig.get().towerSize = String(w);
      rig.touch();
      // A hand that pauses longer than the debounce.
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(fake.callsOf('set_rig')).toHaveLength(0);
    rig.hold(false);
    await vi.advanceTimersByTimeAsync(249);
    expect(fake.callsOf('set_rig')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('set_rig').map((c) => (c.args.rig as { towerSize: string }).towerSize)).toEqual(['320']);
    // A hold with no edit sends nothing, and a flush during a hold still sends at once.
    rig.hold(true);
    rig.hold(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('set_rig')).toHaveLength(1);
    rig.hold(true);
    rig.touch();
    await rig.flushNow();
    expect(fake.callsOf('set_rig')).toHaveLength(2);
    rig.hold(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('set_rig')).toHaveLength(2);
  });

  it('replace reads the record leniently and touches', () => {
    const { rig } = setup();
    rig.replace({ zones: [{ id: 'top', name: 'first' }, { id: 'top', name: 'second' }, { id: 'a' }, { id: '' }, 5] });
    expect(rig.get().zones.map((z) => [z.id, z.name])).toEqual([['top', 'first']]);
    expect(rig.isDirty()).toBe(true);
  });
});

describe('SaveErrorReporter', () => {
  function reporter(readOnly = false) {
    const toasts: string[] = [];
    const r = new SaveErrorReporter((m) => toasts.push(m),
      (notApplied) => (notApplied ? 'Saved, but the engine did not apply it: {err}' : 'Your change was not saved: {err}'), () => readOnly);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    return { r, toasts };
  }

  it('shows the first failure after load, then at most one toast per 20 s', () => {
    const { r, toasts } = reporter();
    r.report(new Error('disk full'));
    expect(toasts).toEqual(['Your change was not saved: disk full']);
    vi.advanceTimersByTime(19_999);
    r.report(new Error('again'));
    expect(toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    r.report(new Error('later'));
    expect(toasts).toEqual(['Your change was not saved: disk full', 'Your change was not saved: later']);
  });

  it('says a change the engine did not apply was saved, with the engine\'s words', () => {
    const { r, toasts } = reporter();
    r.report(new Error('saved, not applied by the engine: channel fan9 unknown'));
    expect(toasts).toEqual(['Saved, but the engine did not apply it: channel fan9 unknown']);
  });

  it('stays silent while the settings are read-only but still logs', () => {
    const { r, toasts } = reporter(true);
    r.report(new Error('x'));
    expect(toasts).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith('[kestrova] save failed:', expect.any(Error));
  });
});
