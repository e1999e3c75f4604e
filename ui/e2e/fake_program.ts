// A small in-page program for the frame's browser suite: it stands where the WebKit window's
// script message handler would be, answers the commands the frame sends from a simulated
// machine (headers, temperatures, a configuration store) and records every call. The page
// address picks the start state: ?lang=fr, ?ro=1 (read-only settings), ?svc=0 (a system where the
// engine cannot be installed as a service), ?healthDelay=ms.

type Json = Record<string, unknown>;

const params = new URLSearchParams(location.search);
const healthDelay = Number(params.get('healthDelay') ?? '0');
// Counted from the page's first health request rather than from loading, so a slow boot does not
// use the delay up before the page could show it.
let firstHealthRequest: number | undefined;
const started = Date.now();

const CPU_TEMP = '/amdcpu/0/temperature/2';
// `?headers=N` gives the board N fan headers instead of four (benchmarks of many channels).
const headerNames = Array.from({ length: Math.max(4, Number(params.get('headers') ?? '4') || 4) },
  (_, i) => ['CPU Fan', 'AIO Pump', 'System Fan #1', 'System Fan #2'][i] ?? `System Fan #${i - 1}`);
const hardware = [
  { id: '/amdcpu/0', kind: 'Cpu', name: 'AMD Ryzen 9 7950X (simulated)', sensors: [
    { id: '/amdcpu/0/load/0', type: 'Load', name: 'CPU Total' },
    { id: CPU_TEMP, type: 'Temperature', name: 'Core (Tctl/Tdie)' },
    { id: '/amdcpu/0/power/0', type: 'Power', name: 'Package' },
  ] },
  { id: '/lpc/nct6701d/0', kind: 'SuperIO', name: 'Nuvoton NCT6701D (simulated)', sensors: [
    { id: '/lpc/nct6701d/0/temperature/0', type: 'Temperature', name: 'Motherboard' },
    { id: '/lpc/nct6701d/0/temperature/2', type: 'Temperature', name: 'Coolant (T_Sensor)' },
    ...headerNames.flatMap((n, i) => [
      { id: `/lpc/nct6701d/0/fan/${i}`, type: 'Fan', name: n },
      { id: `/lpc/nct6701d/0/control/${i}`, type: 'Control', name: n, controllable: true },
    ]),
  ] },
];
// `?sensors=N` fills the machine up to N sensors with drives and memory modules, sixteen
// sensors a part, half temperatures and half loads (benchmarks of big machines).
const extraSensors: { id: string; type: string; name: string }[] = [];
{
  const want = Math.min(1_000_000, Math.max(0, Number(params.get('sensors') ?? '0') || 0));
  const have = hardware.reduce((n, h) => n + h.sensors.length, 0);
  for (let part = 0; have + extraSensors.length < want; part++) {
    const drive = part % 2 === 0;
    const n = Math.floor(part / 2) + 1;
    const entry = drive ? { id: `/hdd/${n}`, kind: 'Storage', name: `Drive bay ${n} (simulated)`, sensors: [] as { id: string; type: string; name: string }[] }
      : { id: `/ram/dimm/${n}`, kind: 'Memory', name: `DIMM ${n} (simulated)`, sensors: [] as { id: string; type: string; name: string }[] };
    for (let i = 0; i < 16 && have + extraSensors.length < want; i++) {
      const k = Math.floor(i / 2);
      const s = i % 2 === 0 ? { id: `${entry.id}/temperature/${k}`, type: 'Temperature', name: `${drive ? 'Drive' : 'DIMM'} Temperature ${k}` }
        : { id: `${entry.id}/load/${k}`, type: 'Load', name: `${drive ? 'Used Space' : 'Memory Load'} ${k}` };
      entry.sensors.push(s);
      extraSensors.push(s);
    }
    hardware.push(entry);
  }
}

// A suite may seed the program before the page loads (page.addInitScript setting window.__fakeSeed):
// `config` members, the `rig`, the engine `runtime`, `health` members, the running `processes`,
// stored `tuneReports` by id and the smart `trialSeries`.
// It may change `fakeProgram.seed` later to script what the engine reports.
const seed = ((window as unknown as { __fakeSeed?: Json }).__fakeSeed ?? {}) as {
  config?: Json; rig?: Json; runtime?: Json; health?: Json; processes?: string[]; tuneReports?: Record<string, Json>; trialSeries?: Json[]; tunePreflights?: Json[];
  ui?: Json; smart?: Json;
};
// What the program's smart commands answer: the model history, the health and trial reports, the
// curves snapshot and the curves a restore brings back (seed.smart may set each).
const smartSeed = (seed.smart ?? {}) as Json;
function ownedChannel(id: string, name = 'CPU Fan', shift = 0): Json {
  return {
    channelId: id, name, enabled: true, kind: 'fan',
    mix: { op: 'max', sources: [{ sensorId: CPU_TEMP, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }] },
    curve: { type: 'points', points: [{ tempC: 30 + shift, pwmPct: 20 }, { tempC: 50 + shift, pwmPct: 40 }, { tempC: 70 + shift / 2, pwmPct: 75 }, { tempC: 85, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
    feedForward: { enabled: false, source: 'gpuPower', gainPctPerUnit: 0, leadSec: 0, maxBoostPct: 0 },
    slew: { mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14, upRatePctPerSec: 1000, downRatePctPerSec: 4 },
    gust: { enabled: false, waveform: 'perlin', ampPct: 4, periodSec: 18, jitter: 0.4, fadeBandPct: 8, seed: 1337 },
    output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
    emergency: { tempC: 90, pwmPct: 100, clearHystC: 5 }, dropoutFallbackPct: 60,
    calibration: { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
  };
}

const program = {
  calls: [] as { cmd: string; args: Json }[],
  seed,
  config: {
    schemaVersion: 1, engine: { tickRateHz: 4, telemetryIntervalMs: 1000, staleMs: 5000, revertOnDisconnect: false },
    // ?own=<header id> starts with that header under control (the default fan channel on the CPU
    // temperature); ?own=all with every header under control.
    channels: params.get('own') === 'all' ? headerNames.map((n, i) => ownedChannel(`/lpc/nct6701d/0/control/${i}`, n, (i % 16) - 8))
      : params.get('own') ? [ownedChannel(params.get('own') as string)] : [], profiles: { 'Très calme': { channelOverrides: {} }, Gaming: { channelOverrides: {} } },
    profileRules: [{ process: 'game.exe', profile: 'Gaming' }, { process: 'idle.exe', profile: 'Très calme' }],
    ...seed.config,
  } as Json,
  rig: (seed.rig ?? { version: 1, towerSize: 'mid', zones: [{ id: 'front', enabled: true }, { id: 'top', enabled: true }, { id: 'rear', enabled: true }] }) as Json,
  ui: { uiLang: params.get('lang') === 'fr' ? 'fr' : 'en', lastWorkspace: 'control', ...seed.ui } as Json,
  active: 'Très calme',
  manual: {} as Record<string, number>,
  tune: params.get('tune') ?? 'idle',
  // Scripted sweep answers per control: a result, or a text to reject with. Unscripted: a plain curve.
  sweeps: {} as Record<string, Json | string>,
  sweep(control: string): Json {
    const s = this.sweeps[control];
    if (typeof s === 'string') throw s;
    return s ?? { startDuty: 24, minDuty: 18.6, stopDuty: 15, rpmCurve: [{ dutyPct: 0, rpm: 0 }, { dutyPct: 50, rpm: 900 }, { dutyPct: 100, rpm: 1730 }], controllable: true, drivesFan: true };
  },
  emergency: false,
  values(): Json {
    const t = (Date.now() - started) / 1000;
    const v: Json = { [CPU_TEMP]: 52 + Math.sin(t / 3) * 2, '/lpc/nct6701d/0/temperature/0': 34, '/lpc/nct6701d/0/temperature/2': 31.5,
      '/amdcpu/0/load/0': 18, '/amdcpu/0/power/0': 64 };
    headerNames.forEach((_, i) => {
      v[`/lpc/nct6701d/0/fan/${i}`] = [900, 2400, 1100, 1050][i] ?? 1000 + i * 10;
      v[`/lpc/nct6701d/0/control/${i}`] = this.manual[`/lpc/nct6701d/0/control/${i}`] ?? [38, 60, 35, 35][i] ?? 35;
    });
    extraSensors.forEach((s, i) => { v[s.id] = s.type === 'Temperature' ? 30 + (i % 11) + Math.sin(t + i) : (i * 37) % 90 + 5; });
    return v;
  },
  health(): Json {
    const owned = Array.isArray(this.config.channels) ? (this.config.channels as Json[]).filter((c) => c.enabled !== false).map((c) => c.channelId) : [];
    return {
      health: 'connected', service: 'running', elevated: true, pawnIoInstalled: true, controllableCount: headerNames.length, controlsOwned: owned,
      versions: { app: '0.1.49', engine: '0.9.3', lhm: '0.9.4', pawnio: '2.2.0' }, manual: this.manual, emergency: this.emergency,
      released: (this.config.engine as Json).released === true, loopAgeMs: 12, ...this.seed.health,
    };
  },
  handle(cmd: string, args: Json): unknown {
    switch (cmd) {
      case 'get_ui_settings': return this.ui;
      case 'set_ui_settings': this.ui = args.ui as Json; return null;
      case 'get_config': return this.config;
      case 'set_config': this.config = args.config as Json; return null;
      case 'get_rig': return this.rig;
      case 'set_rig': this.rig = args.rig as Json; return null;
      case 'list_sensors': return { hardware };
      case 'get_boot_info': return { settingsReadOnly: params.get('ro') === '1', settingsRepaired: false, serviceAvailable: params.get('svc') !== '0' };
      case 'get_telemetry': return { ts: Date.now(), values: this.values() };
      case 'get_engine_health_snapshot':
        firstHealthRequest ??= Date.now();
        if (Date.now() - firstHealthRequest < healthDelay) throw 'engine not answering';
        return this.health();
      case 'get_engine_runtime': return { ts: Date.now(), channels: {}, ...this.seed.runtime };
      case 'get_profile_state': return { name: this.active, auto: false };
      case 'get_active_profile': return this.active;
      case 'apply_profile': this.active = String(args.name ?? ''); return null;
      case 'identify_fan': return true;
      case 'stop_identify': return null;
      case 'set_channel_manual': this.manual[String(args.control)] = Number(args.duty); return null;
      case 'clear_channel_manual': delete this.manual[String(args.control)]; return null;
      case 'set_emergency': this.emergency = args.on === true; return null;
      case 'set_telemetry_fast': return null;
      case 'tune_state': return { state: this.tune };
      case 'calibrate_channel': return this.sweep(String(args.control));
      case 'calibrate_batch': return Object.fromEntries((args.controls as string[]).map((c) => [c, this.sweep(c)]));
      case 'calibrate_cancel': return true;
      case 'list_processes': return this.seed.processes ?? [];
      case 'lab_inject_sensor': return [];
      case 'tune_reports': return Object.values(this.seed.tuneReports ?? {});
      case 'tune_report': {
        const r = this.seed.tuneReports?.[String(args.id)];
        if (!r) throw 'report not found';
        return r;
      }
      // Readiness answers are taken in turn from `tunePreflights`; the last one repeats.
      case 'tune_preflight': {
        const queue = this.seed.tunePreflights ?? [{ checks: [{ id: 'engineLink', ok: true }] }];
        return queue.length > 1 ? queue.shift() : queue[0];
      }
      case 'tune_start': this.tune = 'running'; return { tuneId: 't-new', startedAtMs: Date.now(), phases: [], totalS: 750 };
      case 'tune_abort': return null;
      case 'tune_ui_alive': return null;
      case 'tune_apply': this.config.smart = { ...(this.config.smart as Json), mode: args.choice === 'apply' ? 'active' : (this.config.smart as Json)?.mode }; return this.config.smart;
      case 'tune_report_delete': return null;
      case 'smart_trial_series': return this.seed.trialSeries ?? [];
      case 'smart_models': return smartSeed.models ?? [];
      case 'smart_rollback': {
        const entry = ((smartSeed.models ?? []) as Json[]).find((m) => m.id === args.id);
        if (!entry) throw 'notFound';
        this.config.smart = { ...(this.config.smart as Json), model: { version: 1, tuneId: entry.tuneId, revision: entry.revision, tunedAt: entry.tunedAt, accepted: true } };
        return this.config.smart;
      }
      case 'smart_forget_model': this.config.smart = { ...(this.config.smart as Json), model: null, activeRequested: false }; return this.config.smart;
      case 'smart_snapshot': return smartSeed.snapshot ?? null;
      case 'smart_restore_curves': {
        const curves = (smartSeed.curves ?? {}) as Record<string, Json>;
        for (const ch of (this.config.channels as Json[]) ?? []) if (curves[ch.channelId as string]) ch.curve = curves[ch.channelId as string];
        return this.config;
      }
      case 'smart_health': return smartSeed.health ?? { atMs: 0, since: null, n: 0, findings: [], series: {} };
      case 'smart_history': return [];
      case 'smart_trial_report': return smartSeed.trialReport ?? { minutes: 0 };
      case 'smart_trial_clear': return null;
      case 'smart_reset': return null;
      case 'smart_recorder_dump': return { path: '/tmp/smart-recorder.csv', configPath: '', rows: 0 };
      case 'smart_plan': if (smartSeed.plan) return smartSeed.plan; throw 'engine not connected';
      default: throw `unknown command ${cmd}`;
    }
  },
};

interface Message { id: number; cmd?: string; args?: Json; window?: string; app?: string }

function reply(message: unknown): void {
  const w = window as unknown as { __kestrova?: { receive(m: unknown): void } };
  setTimeout(() => w.__kestrova?.receive(message), 0);
}

(window as unknown as { webkit: unknown }).webkit = {
  messageHandlers: {
    kestrova: {
      postMessage(m: Message) {
        if (m.app === 'version') return reply({ id: m.id, ok: true, value: '0.1.49' });
        if (m.window) return reply({ id: m.id, ok: true, value: m.window === 'isVisible' ? true : null });
        const cmd = m.cmd ?? '';
        const args = m.args ?? {};
        program.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Json });
        try {
          reply({ id: m.id, ok: true, value: program.handle(cmd, args) ?? null });
        } catch (err) {
          reply({ id: m.id, ok: false, error: String(err) });
        }
        return undefined;
      },
    },
  },
};
(window as unknown as { fakeProgram: typeof program }).fakeProgram = program;
