import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppHost } from '../src/app/app_host';
import { fanChannelDefault } from '../src/control/model/channel_model';
import { Bridge } from '../src/core/bridge';
import { EngineMonitor } from '../src/core/engine_monitor';
import { FakeTransport } from '../src/core/fake_transport';
import type { HostSurfaces } from '../src/core/host_surfaces';
import type { JsonObject } from '../src/base/json';
import { normalizeUiSettings } from '../src/core/normalize';
import { ConfigStore, RigStore } from '../src/core/stores';
import { TelemetryPoller } from '../src/core/telemetry';
import { MemoryStore, systemTimers } from '../src/base/timers';
import { applyLanguage, setLanguageStorage } from '../src/kit/i18n';

const T1 = '/amdcpu/0/temperature/0';
const T2 = '/amdcpu/0/temperature/1';
const FAN = '/lpc/nct/0/control/0';
const hardware = [
  { id: '/amdcpu/0', kind: 'Cpu', name: 'CPU', sensors: [
    { id: T1, type: 'Temperature', name: 'Core (Tctl/Tdie)' }, { id: T2, type: 'Temperature', name: 'CPU Package' },
  ] },
  { id: '/lpc/nct/0', kind: 'SuperIO', name: 'Board', sensors: [{ id: FAN, type: 'Control', name: 'CPU Fan' }] },
];
const LOCK_TEXT = 'A test is running: this change is not possible until it ends.';

function setup(config: JsonObject = {}, rig: JsonObject = {}) {
  const fake = new FakeTransport();
  fake.reply('set_config', null).reply('set_rig', null).reply('set_ui_settings', null).reply('list_sensors', { hardware })
    .reply('get_engine_health_snapshot', { health: 'connected' }).reply('get_active_profile', '').reply('tune_state', { state: 'idle' });
  const bridge = new Bridge(fake);
  const store = new ConfigStore({ channels: [], ...config }, (c) => bridge.setConfig(c));
  const rigStore = new RigStore({ pumps: [], ...rig }, (r) => bridge.setRig(r));
  const ui = normalizeUiSettings({});
  const rec = { toasts: [] as string[], answer: true, prompt: 'My mix' as string | null };
  const surfaces: HostSurfaces = {
    toast: (text) => { rec.toasts.push(typeof text === 'function' ? text() : text); return { dismiss: () => {} }; },
    confirm: async () => rec.answer,
    prompt: async () => rec.prompt,
    calibrationMode: async () => null,
    pickFile: async () => null,
    download: () => {},
    reload: () => {},
  };
  const app = new AppHost({
    bridge, store, rigStore, engine: new EngineMonitor(bridge, '0.1.49', () => 5000), telemetry: new TelemetryPoller({ poll: () => bridge.getTelemetry() }),
    surfaces, snapshot: () => hardware, setSnapshot: () => {}, ui: () => ui, saveUi: async () => true, storage: new MemoryStore(), timers: systemTimers,
  });
  return { app, fake, rec, ui };
}

const lock = async (s: ReturnType<typeof setup>) => {
  s.fake.reply('tune_state', { state: 'running' });
  s.app.start();
  await vi.advanceTimersByTimeAsync(0);
};
const mixChannel = (id: string, sources: string[], op = 'max') => ({
  ...fanChannelDefault(id, 'CPU Fan'), mix: { op, sources: sources.map((sensorId) => ({ sensorId, weight: 1 })) }, dropoutFallbackPct: 70,
});
const snapshot = (app: AppHost) => JSON.stringify([app.config.virtualSensors ?? [], app.rig.probes, app.config.channels]);

beforeEach(() => {
  vi.useFakeTimers();
  setLanguageStorage(new MemoryStore());
  applyLanguage('en');
});
afterEach(() => { vi.useRealTimers(); });

type Op = [string, JsonObject, JsonObject, (app: AppHost) => unknown];
const ops: Op[] = [
  ['add a probe', {}, {}, (app) => app.probeOps.addProbe()],
  ['rename a probe', {}, {}, (app) => app.profileOps.rename('probe', 'cpu', 'Cooler')],
  ['delete a free probe', {}, { probes: [{ id: 'cpu' }, { id: 'gpu' }, { id: 'probe-1' }] }, (app) => app.probeOps.deleteProbe('probe-1')],
  ['add a logical sensor', {}, {}, (app) => app.probeOps.addLogical({ name: 'Hot', sources: [] })],
  ['edit a logical sensor', { virtualSensors: [{ id: 'vs:l1', inputs: [T1] }] }, {}, (app) => app.probeOps.editLogical((l) => { (l[0] as { op: string }).op = 'min'; })],
  ['rename a logical sensor', { virtualSensors: [{ id: 'vs:l1', inputs: [T1] }] }, {}, (app) => app.profileOps.rename('sensor', 'vs:l1', 'Water')],
  ['delete a logical sensor shown by a probe', { virtualSensors: [{ id: 'vs:l1', inputs: [T1] }] },
    { probes: [{ id: 'cpu' }, { id: 'gpu' }, { id: 'probe-1', sensors: ['vs:l1', T2], show: { op: 'max', sensorId: 'vs:l1' } }] },
    (app) => app.probeOps.deleteLogical('vs:l1')],
  ['convert a mix', { channels: [mixChannel(FAN, [T1, T2], 'avg')] }, {}, (app) => app.probeOps.convertMixToLogical(FAN)],
];

describe('probe and logical-sensor controller', () => {
  it.each(ops)('%s makes exactly one undo step, and undo brings everything back', async (_n, config, rig, run) => {
    const { app } = setup(config, rig);
    const before = snapshot(app);
    await run(app);
    expect(snapshot(app)).not.toBe(before);
    expect(app.undoStack.depth().undo).toBe(1);
    app.undo();
    expect(snapshot(app)).toBe(before);
  });

  it.each(ops)('%s is refused while a test runs', async (_n, config, rig, run) => {
    const s = setup(config, rig);
    await lock(s);
    const before = snapshot(s.app);
    s.rec.toasts.length = 0;
    await run(s.app);
    expect(snapshot(s.app)).toBe(before);
    expect(s.app.undoStack.depth().undo).toBe(0);
    expect(s.rec.toasts).toContain(LOCK_TEXT);
    s.app.stop();
  });

  it('deleting the GPU probe says it is built in, even while a test runs', async () => {
    const s = setup();
    await lock(s);
    s.app.probeOps.deleteProbe('gpu');
    expect(s.rec.toasts).toEqual(['The CPU and GPU probes can be hidden, not deleted.']);
    s.app.stop();
  });

  it('a blocked delete names the channel, the profile and the tray', async () => {
    const { app, rec, ui } = setup({
      virtualSensors: [{ id: 'vs:l1', inputs: [T1] }], channels: [mixChannel(FAN, ['vs:l1'])],
      profiles: { Gaming: { channelOverrides: { x: { mix: { sources: [{ sensorId: 'vs:l1' }] } } } } },
    });
    ui.tray.extras = [{ ...ui.tray.main.sensor, sensorId: 'vs:l1' }];
    expect(await app.probeOps.deleteLogical('vs:l1')).toBe(false);
    expect(rec.toasts).toEqual(['Still used by CPU Fan, Gaming, the tray icon: remove it from there first.']);
    expect(app.undoStack.depth().undo).toBe(0);
  });

  it('deleting a logical sensor keeps the probe operation and empties its shown sensor', async () => {
    const { app } = setup({ virtualSensors: [{ id: 'vs:l1', inputs: [T1] }] },
      { probes: [{ id: 'cpu' }, { id: 'gpu' }, { id: 'probe-1', sensors: ['vs:l1', T2], show: { op: 'max', sensorId: 'vs:l1' } }] });
    expect(await app.probeOps.deleteLogical('vs:l1')).toBe(true);
    expect(app.rig.probes[2]).toMatchObject({ sensors: [T2], show: { op: 'max', sensorId: '' } });
  });

  it('converting a mix of sensors makes a logical sensor with its operation and drives the curve from it', async () => {
    const { app, rec } = setup({ channels: [mixChannel(FAN, [T1, T2], 'avg')] });
    expect(await app.probeOps.convertMixToLogical(FAN)).toBe('vs:l1');
    expect(app.config.virtualSensors).toMatchObject([{ id: 'vs:l1', name: 'My mix', op: 'avg', inputs: [T1, T2] }]);
    expect((app.channelConfig(FAN) as JsonObject).mix).toMatchObject({ op: 'max', sources: [{ sensorId: 'vs:l1', clampMaxC: 1000 }] });
    expect(rec.toasts).toEqual(['“My mix” now drives this curve']);
  });

  it('limits: 16 probes, 32 logical sensors, and a no-op edit adds no step', async () => {
    const probes = [{ id: 'cpu' }, { id: 'gpu' }, ...Array.from({ length: 14 }, (_, i) => ({ id: `probe-${i + 1}` }))];
    const many = Array.from({ length: 32 }, (_, i) => ({ id: `vs:l${i + 1}`, inputs: [T1] }));
    const { app, rec } = setup({ virtualSensors: many, channels: [mixChannel(FAN, [T1])] }, { probes });
    app.probeOps.addProbe();
    expect(app.probeOps.addLogical()).toBeNull();
    expect(await app.probeOps.convertMixToLogical(FAN)).toBeNull();
    expect(app.probeOps.editLogical(() => {})).toBe(true);
    expect(rec.toasts).toEqual(['16 probes at most', '32 logical sensors at most', '32 logical sensors at most']);
    expect(app.undoStack.depth().undo).toBe(0);
  });

  it('a logical sensor completes telemetry and reads through the views', async () => {
    const { app, fake } = setup({ virtualSensors: [{ id: 'vs:l1', op: 'avg', inputs: [T1, T2] }] });
    fake.reply('get_telemetry', { ts: 1000, values: { [T1]: 40, [T2]: 50.555 } });
    await app.telemetryPoller.pollOnce(true);
    expect(app.telemetry.values['vs:l1']).toBe(45.28);
    expect(app.views.sensor('vs:l1')).toMatchObject({ hwId: 'logical', name: 'Logical sensor 1', type: 'Temperature', value: 45.28, health: 'ok' });
    expect(app.views.sensor(T1)?.usedByLogical).toEqual(['vs:l1']);
  });
});

describe('Sentinel edits', () => {
  it('a vrm limit of 120 reaches the engine as 105; an unchanged edit stores nothing', async () => {
    const { app, fake } = setup();
    expect(app.sentinelOps.setSentinel((c) => { c.limits.vrmC = 120; }, 'note')).toBe(false);
    expect(app.sentinelOps.setSentinel((c) => { c.limits.vrmC = 90; })).toBe(true);
    expect(app.sentinelOps.setSentinel((c) => { c.limits.vrmC = 120; })).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    const sent = fake.callsOf('set_config').at(-1)?.args.config as JsonObject;
    expect((sent.sentinel as JsonObject).limits).toMatchObject({ vrmC: 105 });
    expect(app.sentinelOps.setSentinel((c) => { c.sensors.coolant = 'vs:l1'; c.sensors.tctl = ''; })).toBe(true);
    expect(app.sentinelOps.config.sensors).toMatchObject({ coolant: null, tctl: '' });
  });
});
