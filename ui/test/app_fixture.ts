// An AppHost over a fake program: a board with a CPU fan, an AIO pump and a system fan, surfaces
// that record what they were asked, and memory storage. Time is whatever the test's timers say.
import { AppHost } from '../src/app/app_host';
import { Bridge } from '../src/core/bridge';
import { EngineMonitor } from '../src/core/engine_monitor';
import { FakeTransport } from '../src/core/fake_transport';
import type { ConfirmAsk, HostSurfaces } from '../src/core/host_surfaces';
import type { JsonObject } from '../src/base/json';
import { normalizeUiSettings } from '../src/core/normalize';
import { ConfigStore, RigStore } from '../src/core/stores';
import { TelemetryPoller } from '../src/core/telemetry';
import { VisibilityTracker, type PageVisibility } from '../src/core/visibility';
import { MemoryStore, systemTimers } from '../src/base/timers';

export const CPU_TEMP = '/amdcpu/0/temperature/2';
export const CPU_FAN = '/lpc/nct/0/control/0';
export const PUMP = '/lpc/nct/0/control/1';
export const SYS_FAN = '/lpc/nct/0/control/2';
export const hardware = [
  { id: '/amdcpu/0', kind: 'Cpu', name: 'CPU', sensors: [
    { id: '/amdcpu/0/temperature/0', type: 'Temperature', name: 'Core #1' },
    { id: CPU_TEMP, type: 'Temperature', name: 'Core (Tctl/Tdie)' },
  ] },
  { id: '/lpc/nct/0', kind: 'SuperIO', name: 'Board', sensors: [
    { id: '/lpc/nct/0/temperature/2', type: 'Temperature', name: 'Coolant (T_Sensor)' },
    ...['CPU Fan', 'AIO Pump', 'System Fan'].flatMap((n, i) => [
      { id: `/lpc/nct/0/fan/${i}`, type: 'Fan', name: n }, { id: `/lpc/nct/0/control/${i}`, type: 'Control', name: n },
    ]),
  ] },
];

export interface Recorded {
  toasts: { text: string; tone?: string }[]; confirms: string[]; answer: boolean; mode: 'chain' | 'parallel' | null;
  /** Each confirmation as asked; the file the picker hands back (null: none chosen) and what it accepted. */
  asks: ConfirmAsk[]; file: string | null; accepts: string[]; downloads: { name: string; text: string }[]; reloads: number;
}

/** A page whose hidden state the test sets, telling the tracker on each change. */
export function testPage(): PageVisibility & { setHidden(h: boolean): void } {
  let hidden = false;
  const handlers = new Set<() => void>();
  return {
    hidden: () => hidden,
    onChange: (h) => { handlers.add(h); return () => handlers.delete(h); },
    setHidden: (h) => { hidden = h; for (const fn of handlers) fn(); },
  };
}

export function setup(opts: { config?: JsonObject; health?: JsonObject; page?: PageVisibility } = {}) {
  const fake = new FakeTransport();
  const health: JsonObject = { health: 'connected', service: 'running', released: false, emergency: false, ...opts.health };
  fake.reply('set_config', null).reply('set_rig', null).reply('set_ui_settings', null)
    .on('get_engine_health_snapshot', () => health).reply('list_sensors', { hardware }).reply('identify_fan', true)
    .reply('stop_identify', null).reply('set_channel_manual', null).reply('clear_channel_manual', null).reply('apply_profile', null)
    .reply('get_active_profile', '').reply('set_emergency', null).reply('set_telemetry_fast', null);
  const bridge = new Bridge(fake);
  const store = new ConfigStore(opts.config ?? { channels: [] }, (c) => bridge.setConfig(c));
  const rigStore = new RigStore({ pumps: [] }, (r) => bridge.setRig(r));
  const engine = new EngineMonitor(bridge, '0.1.49', () => 5000);
  const telemetry = new TelemetryPoller({ poll: () => bridge.getTelemetry() });
  const ui = normalizeUiSettings({});
  const rec: Recorded = { toasts: [], confirms: [], answer: true, mode: 'chain', asks: [], file: null, accepts: [], downloads: [], reloads: 0 };
  const surfaces: HostSurfaces = {
    toast: (text, o) => { rec.toasts.push({ text: typeof text === 'function' ? text() : text, tone: o?.tone }); return { dismiss: () => {} }; },
    confirm: async (_a, ask) => { rec.confirms.push(ask.title); rec.asks.push(ask); return rec.answer; },
    prompt: async () => null,
    calibrationMode: async () => rec.mode,
    pickFile: async (accept) => { rec.accepts.push(accept); return rec.file; },
    download: (name, text) => { rec.downloads.push({ name, text }); },
    reload: () => { rec.reloads++; },
  };
  // With a page, the controller follows the window's visibility as the boot's does.
  const visibility = opts.page ? new VisibilityTracker(bridge, opts.page) : null;
  let snapshot: unknown[] = hardware;
  const app = new AppHost({
    bridge, store, rigStore, engine, telemetry, surfaces, snapshot: () => snapshot, setSnapshot: (h) => { snapshot = h; },
    ui: () => ui, saveUi: async () => true, storage: new MemoryStore(), timers: systemTimers, visibility,
  });
  return { app, fake, rec, engine, store, rigStore, health, ui, telemetry };
}

