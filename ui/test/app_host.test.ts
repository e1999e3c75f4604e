import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeTransport } from '../src/core/fake_transport';
import type { JsonObject } from '../src/base/json';
import { MemoryStore } from '../src/base/timers';
import { applyLanguage, setLanguageStorage } from '../src/kit/i18n';
import { registerAppCommands } from '../src/frame/command_list';
import { CommandRegistry, searchCommands } from '../src/core/commands';
import { CPU_FAN, CPU_TEMP, PUMP, SYS_FAN, hardware, setup } from './app_fixture';
import { defaultChannel } from '../src/core/defaults';
import { headerHealthLabel } from '../src/core/health';
import { normalizeTuneState } from '../src/tune/model/tune_records';
import { keptText, questionText } from '../src/app/quit_unsaved';
import { ProfileOps } from '../src/app/host_profile_ops';
import type { UnsavedItem } from '../src/core/bridge';
import { curveAlongside, editChannelQuiet, editedConfig, editHeader, runningConfig, setEditedProfile } from '../src/control/channel_edit';

const sentConfigs = (fake: FakeTransport) => fake.callsOf('set_config').map((c) => c.args.config as JsonObject);
const channelsOf = (cfg: JsonObject) => (cfg.channels as JsonObject[]);

beforeEach(() => {
  vi.useFakeTimers();
  setLanguageStorage(new MemoryStore());
  applyLanguage('en');
});
afterEach(() => { vi.useRealTimers(); });

describe('taking and releasing headers', () => {
  it('a new fan channel reads the CPU package temperature and reaches the program', async () => {
    const { app, fake } = setup();
    app.fan.takeControl(CPU_FAN);
    await vi.advanceTimersByTimeAsync(300);
    const ch = channelsOf(sentConfigs(fake).at(-1) as JsonObject).find((c) => c.channelId === CPU_FAN) as JsonObject;
    expect(ch).toMatchObject({ enabled: true, kind: 'fan', name: 'CPU Fan' });
    expect((ch.mix as JsonObject).sources).toEqual([{ sensorId: CPU_TEMP, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }]);
  });

  it('a header named as a pump gets the pump curve on the coolant, the one its BIOS preview showed', () => {
    const { app } = setup();
    app.fan.takeControl(PUMP);
    const ch = app.channelConfig(PUMP) as JsonObject;
    expect(ch.kind).toBe('pump');
    expect(((ch.mix as JsonObject).sources as JsonObject[])[0]?.sensorId).toBe('/lpc/nct/0/temperature/2');
    expect((ch.curve as JsonObject).points).toEqual([{ tempC: 30, pwmPct: 60 }, { tempC: 45, pwmPct: 80 }, { tempC: 60, pwmPct: 100 }]);
    expect(ch.output).toMatchObject({ stopPct: 0, minStartPct: 30, spinupBoostPct: 0 });
    expect(ch.dropoutFallbackPct).toBe(100);
  });

  it.each([
    ['a rig pump bound to it', 'System Fan', { pumps: [{ id: 'p1', channelId: SYS_FAN }] }],
    ['a name with AIO', 'AIO', {}],
    ['a French name', 'Pompe', {}],
  ])('a header known as a pump by %s is taken as a pump', (_what, name, rig) => {
    const { app, ui } = setup();
    app.editRig((r) => { Object.assign(r, rig); });
    ui.channelLabels[SYS_FAN] = name;
    app.fan.takeControl(SYS_FAN);
    expect(app.channelConfig(SYS_FAN)?.kind).toBe('pump');
  });

  it('a disabled fan channel on a pump header comes back as a pump; its mix and calibration stay', () => {
    const mix = { op: 'max', sources: [{ sensorId: CPU_TEMP, weight: 1 }] };
    const calibration = { startDuty: 30, minDuty: 25, stopDuty: 20, rpmCurve: [{ dutyPct: 100, rpm: 3000 }], controllable: true };
    const { app } = setup({ config: { channels: [{ ...defaultChannel(PUMP, 'AIO Pump'), enabled: false, mix, calibration }] } });
    app.fan.takeControl(PUMP);
    const ch = app.channelConfig(PUMP) as JsonObject;
    expect(ch).toMatchObject({ kind: 'pump', mix, calibration });
    expect(((ch.curve as JsonObject).points as JsonObject[])[0]).toEqual({ tempC: 30, pwmPct: 60 });
    expect(ch.dropoutFallbackPct).toBe(100);
  });

  it('a stored calibration raises the new channel\'s minimum start to its minimum duty', () => {
    const cal = { startDuty: 40, minDuty: 34.6, stopDuty: 28, rpmCurve: [{ dutyPct: 100, rpm: 1800 }], controllable: true };
    const { app } = setup({ config: { channels: [], calibrations: { [CPU_FAN]: cal } } });
    app.fan.takeControl(CPU_FAN);
    expect((app.channelConfig(CPU_FAN)?.output as JsonObject).minStartPct).toBe(35);
  });

  it('moves a stored calibration into the new channel and out of the map', () => {
    const cal = { startDuty: 22, minDuty: 18, stopDuty: 12, rpmCurve: [{ dutyPct: 100, rpm: 1800 }], controllable: true };
    const { app } = setup({ config: { channels: [], calibrations: { [CPU_FAN]: cal } } });
    app.fan.takeControl(CPU_FAN);
    expect(app.fan.calibration(CPU_FAN)?.rpmCurve).toEqual(cal.rpmCurve);
    expect(app.config.calibrations).toEqual({});
  });

  it('releasing a header held at a manual duty clears the duty in the program', async () => {
    const { app, fake } = setup();
    app.fan.takeControl(CPU_FAN);
    await app.fan.setManual(CPU_FAN, 55);
    app.fan.releaseChannel(CPU_FAN);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('clear_channel_manual').map((c) => c.args.control)).toEqual([CPU_FAN]);
    expect(app.channelConfig(CPU_FAN)).toBeNull();
  });
});

describe('a header\'s health chip', () => {
  it.each([
    ['en', { health: 'degraded', mode: 'manual', manualPct: 65 }, 'Manual 65%'],
    ['fr', { health: 'degraded', mode: 'manual', manualPct: 65 }, 'Manuel 65\u202F%'],
    ['en', { health: 'degraded', mode: 'auto', manualPct: null }, 'Degraded'],
    ['en', { health: 'crit', mode: 'manual', manualPct: 65 }, 'Critical'],
  ] as const)('in %s, %o reads %s', (lang, view, label) => {
    applyLanguage(lang);
    expect(headerHealthLabel(view)).toBe(label);
  });
});

describe('installing the driver', () => {
  it.each([
    ['en', /^Driver installation failed\. Try “Enable the elevated engine”, or run Kestrova as administrator\. access denied$/],
    ['fr', /^Échec de l'installation du pilote\. Essayez « Activer le moteur élevé », ou lancez Kestrova en tant qu'administrateur\. access denied$/],
  ])('a failure says what to try, in %s, with the installer\'s error', async (lang, text) => {
    applyLanguage(lang as 'en' | 'fr');
    const { app, fake, rec } = setup();
    fake.fail('install_driver', 'access denied');
    await app.program.installDriver();
    expect(rec.toasts.at(-1)).toMatchObject({ tone: 'bad' });
    expect(rec.toasts.at(-1)?.text).toMatch(text);
  });
});

describe('one header view', () => {
  it.each([
    ['an owned fan channel named as a pump stays a fan', [{ ...defaultChannel(PUMP, 'AIO Pump'), kind: 'fan' }], {}, 'fan'],
    ['a pump channel released to the BIOS stays a pump', [{ ...defaultChannel(SYS_FAN, 'System Fan'), kind: 'pump', enabled: false }], {}, 'pump'],
    ['a header on the BIOS named AIO is a pump', [], { [SYS_FAN]: 'AIO' }, 'pump'],
    ['a header on the BIOS with a fan name is a fan', [], {}, 'fan'],
  ])('kind: %s', (_what, channels, labels, kind) => {
    const { app, ui } = setup({ config: { channels: channels as JsonObject[] } });
    Object.assign(ui.channelLabels, labels);
    const id = (channels[0] as JsonObject | undefined)?.channelId as string | undefined ?? SYS_FAN;
    expect(app.channel(id)?.kind).toBe(kind);
  });

  it('is the view the full list holds: present headers, configured ones gone from the machine, none else', () => {
    const gone = '/lpc/old/0/control/3';
    const { app } = setup({ config: { channels: [
      { channelId: CPU_FAN, name: 'Front', enabled: true, kind: 'fan' },
      { channelId: gone, name: 'Gone', enabled: true, kind: 'fan' },
      { channelId: '/lpc/old/0/control/4', name: 'Off', enabled: false },
    ] } });
    const all = app.channels;
    expect(all.map((h) => h.id)).toContain(gone);
    for (const h of all) expect(app.channel(h.id)).toEqual(h);
    expect(app.channel('/lpc/old/0/control/4')).toBeNull();
    expect(app.channel(CPU_TEMP)).toBeNull();
  });

  it('one sensor view is the one the full list holds, logical sensors included', () => {
    const { app } = setup({ config: { channels: [{ channelId: CPU_FAN, enabled: true, kind: 'fan', mix: { op: 'max', sources: [{ sensorId: 'vs:a' }] }, emergency: { tempC: 80 } }],
      virtualSensors: [{ id: 'vs:a', op: 'avg', inputs: [CPU_TEMP, '/lpc/nct/0/temperature/2'] }] } });
    const all = app.views.sensors;
    expect(all.map((s) => s.id)).toContain('vs:a');
    expect(all.length).toBeGreaterThan(3);
    for (const s of all) expect(app.views.sensor(s.id)).toEqual(s);
    expect(app.views.sensor(CPU_FAN)).toBeNull();
    expect(app.views.sensor('/nowhere/0/temperature/0')).toBeNull();
  });
});

describe('the sensor list between changes', () => {
  it('follows every telemetry frame, edit and language switch, and is one list while none comes', () => {
    const COOLANT = '/lpc/nct/0/temperature/2';
    const { app, telemetry } = setup({ config: {
      channels: [{ channelId: CPU_FAN, enabled: true, kind: 'fan', mix: { op: 'max', sources: [{ sensorId: CPU_TEMP }] }, emergency: { tempC: 80 } }],
      virtualSensors: [{ id: 'vs:a', op: 'max', inputs: [CPU_TEMP, COOLANT] }],
    } });
    const view = (id: string) => app.views.sensors.find((s) => s.id === id);
    expect(view(CPU_TEMP)).toMatchObject({ value: null, health: 'stale' });
    // Readings, health from them and from their age, logical values over them: [ts, CPU temperature, health, logical value].
    const frames: [number, number | undefined, string, number | null][] = [
      [1000, 50, 'ok', 50], [2000, 85, 'crit', 85], [2500, 60, 'ok', 60], [9000, undefined, 'stale', null],
    ];
    for (const [ts, temp, health, logical] of frames) {
      telemetry.ingest({ ts, values: temp === undefined ? {} : { [CPU_TEMP]: temp, [COOLANT]: 30 } });
      expect(view(CPU_TEMP), `at ${ts}`).toMatchObject({ value: temp ?? null, health });
      expect(view('vs:a')?.value, `at ${ts}`).toBe(logical);
    }
    telemetry.ingest({ ts: 10_000, values: { [CPU_TEMP]: 55 } });
    const settled = app.views.sensors;
    expect(app.views.sensors).toBe(settled);
    app.ui.setSensorHidden(CPU_TEMP, true);
    app.profileOps.rename('sensor', CPU_TEMP, 'Die');
    expect(view(CPU_TEMP)).toMatchObject({ hidden: true, name: 'Die', value: 55, health: 'ok' });
    expect(view('vs:a')?.name).toBe('Logical sensor 1');
    applyLanguage('fr');
    expect(view('vs:a')?.name).toBe('Capteur logique 1');
    applyLanguage('en');
    // Whatever the way a list was made, each view is the one built from scratch.
    for (const s of app.views.sensors) expect(app.views.sensor(s.id)).toEqual(s);
  });
});

describe('manual duty and engine timings', () => {
  it('a duty of 120 is sent and remembered as 100', async () => {
    const { app, fake } = setup();
    expect(await app.fan.setManual(CPU_FAN, 120)).toBe(true);
    expect(fake.callsOf('set_channel_manual')[0]?.args).toEqual({ control: CPU_FAN, duty: 100, holdMs: 0 });
  });

  it('with the master released the refusal is shown and nothing is sent', async () => {
    const { app, fake, rec, engine } = setup({ health: { released: true } });
    await engine.refresh();
    expect(await app.fan.setManual(CPU_FAN, 50)).toBe(false);
    expect(fake.callsOf('set_channel_manual')).toHaveLength(0);
    expect(rec.toasts.at(-1)).toEqual({ text: 'Fans are on the BIOS: switch Auto back on first', tone: 'warn' });
  });

  it.each([
    [{ tickRateHz: 1, staleMs: 3000 }, false, null],
    [{ tickRateHz: 12 }, true, { tickRateHz: 10, staleMs: 5000 }],
    [{ staleMs: 1000.4 }, true, { staleMs: 2000 }],
    [{ telemetryIntervalMs: Number.NaN }, false, null],
    [{ released: true, staleMs: 6000 }, true, { staleMs: 6000 }],
  ])('editEngine(%j) answers %s', (patch, ok, expected) => {
    const { app } = setup();
    expect(app.fan.editEngine(patch)).toBe(ok);
    const e = app.config.engine as JsonObject;
    if (expected) expect(e).toMatchObject(expected);
    expect(e.released).toBeUndefined();
  });
});

describe('identify', () => {
  it('asks as a danger when another header drives a pump, then counts 20 s down', async () => {
    const { app, fake, rec, engine } = setup();
    await engine.refresh();
    await app.fan.identify(CPU_FAN, null);
    expect(rec.confirms).toEqual(['Identify this fan?']);
    expect(fake.callsOf('identify_fan')[0]?.args).toEqual({ control: CPU_FAN, holdMs: 20000 });
    expect(app.fan.identifying()).toEqual({ control: CPU_FAN, leftS: 20 });
    await vi.advanceTimersByTimeAsync(5500);
    expect(app.fan.identifying()?.leftS).toBe(15);
    await vi.advanceTimersByTimeAsync(14_500);
    expect(app.fan.identifying()).toBeNull();
  });

  it('refuses another header while one is identified, and ignores the same header', async () => {
    const { app, fake, rec, engine } = setup();
    await engine.refresh();
    await app.fan.identify(CPU_FAN, null);
    await app.fan.identify(SYS_FAN, null);
    await app.fan.identify(CPU_FAN, null);
    expect(rec.toasts.map((t) => t.text)).toEqual(['Stop the current identification first']);
    expect(fake.callsOf('identify_fan')).toHaveLength(1);
  });

  it('waits for the engine: before it answers a toast says so and nothing is sent', async () => {
    const { app, fake, rec, engine } = setup();
    await app.fan.identify(CPU_FAN, null);
    expect(rec.toasts.map((t) => t.tone)).toEqual(['warn']);
    expect(rec.confirms).toEqual([]);
    expect(fake.callsOf('identify_fan')).toHaveLength(0);
    await engine.refresh();
    await app.fan.identify(CPU_FAN, null);
    expect(fake.callsOf('identify_fan')).toHaveLength(1);
  });

  it('a declined confirmation starts nothing; a failed start ends the countdown with a toast', async () => {
    const { app, fake, rec, engine } = setup();
    await engine.refresh();
    rec.answer = false;
    await app.fan.identify(CPU_FAN, null);
    expect(fake.callsOf('identify_fan')).toHaveLength(0);
    rec.answer = true;
    fake.fail('identify_fan', 'timeout');
    await app.fan.identify(CPU_FAN, null);
    expect(app.fan.identifying()).toBeNull();
    expect(rec.toasts.at(-1)).toEqual({ text: 'Identification failed: the engine did not respond.', tone: 'bad' });
  });
});

describe('batch calibration', () => {
  const cal = (rpm: number) => ({ startDuty: 20, minDuty: 15, stopDuty: 10, rpmCurve: [{ dutyPct: 0, rpm: 0 }, { dutyPct: 100, rpm }], controllable: true });

  it('recalibrates every eligible fan when all are calibrated, and skips pumps', async () => {
    const { app, fake } = setup();
    fake.on('calibrate_channel', (a) => cal(a.control === CPU_FAN ? 1500 : 1200));
    for (const id of [CPU_FAN, PUMP, SYS_FAN]) app.fan.takeControl(id);
    await app.fan.calibrateBatch(null, null);
    expect(app.fan.calibrationPlan().missing).toEqual([]);
    fake.calls.length = 0;
    const r = await app.fan.calibrateBatch(null, null);
    expect(fake.callsOf('calibrate_channel').map((c) => c.args.control)).toEqual([CPU_FAN, SYS_FAN]);
    expect(r).toMatchObject({ done: [CPU_FAN, SYS_FAN], failed: [], cancelled: false, started: true });
  });

  it('a chain stops at a header refused because the fans are released, counting done and failed', async () => {
    const { app, fake, rec } = setup();
    let n = 0;
    fake.on('calibrate_channel', () => {
      n++;
      if (n === 2) throw 'released: fans on BIOS';
      return cal(1000);
    });
    app.fan.takeControl(CPU_FAN);
    app.fan.takeControl(SYS_FAN);
    const r = await app.fan.calibrateBatch([CPU_FAN, SYS_FAN], null);
    expect(r.done).toEqual([CPU_FAN]);
    expect(r.failed).toEqual([SYS_FAN]);
    expect(rec.toasts.at(-1)).toEqual({ text: '1 fan calibrated, 1 failed', tone: 'warn' });
  });

  it('identify is refused while a batch runs', async () => {
    const { app, fake, rec, engine } = setup();
    await engine.refresh();
    let finish: (v: unknown) => void = () => {};
    fake.on('calibrate_channel', () => new Promise((res) => { finish = res; }));
    app.fan.takeControl(CPU_FAN);
    const running = app.fan.calibrateBatch(null, null);
    await vi.advanceTimersByTimeAsync(0);
    expect(app.fan.calibrating()?.batch?.total).toBe(1);
    await app.fan.identify(SYS_FAN, null);
    expect(rec.toasts.at(-1)?.text).toBe('Unavailable while a fan is being calibrated');
    finish(cal(900));
    await running;
    expect(app.fan.calibrating()).toBeNull();
  });
});

describe('profiles', () => {
  const config = () => ({
    channels: [], profiles: { Quiet: { channelOverrides: {} }, 'Quiet (2)': { channelOverrides: {} }, Gaming: { channelOverrides: {} } },
    profileRules: [{ process: 'a.exe', profile: 'Quiet' }, { process: 'b.exe', profile: 'Gaming' }],
  });

  it('takes the answer to its first ask of the profile in force, unless the program pushed one or one was applied meanwhile', async () => {
    for (const meanwhile of ['nothing', 'push', 'apply'] as const) {
      let answer: (p: unknown) => void = () => {};
      let push: (p: { name: string; auto: boolean }) => void = () => {};
      const bridge = {
        onProfileChanged: (h: typeof push) => { push = h; return () => {}; }, onProfileSmart: () => () => {},
        getProfileState: () => new Promise((r) => { answer = r; }), applyProfile: async () => {},
      };
      const ops = new ProfileOps({ bridge, config: config(), notify: vi.fn(), locked: () => false, store: { flushNow: async () => {} }, toast: vi.fn() } as never);
      ops.follow({ add: vi.fn() } as never);
      if (meanwhile === 'push') push({ name: 'Gaming', auto: true });
      if (meanwhile === 'apply') await ops.applyProfile('Gaming', true);
      answer({ name: 'Quiet', auto: false });
      await Promise.resolve();
      await Promise.resolve();
      expect([meanwhile, ops.activeProfile]).toEqual([meanwhile, meanwhile === 'nothing' ? 'Quiet' : 'Gaming']);
    }
  });

  it('renaming the profile in force re-applies it quietly under the new name and moves its rules', async () => {
    const { app, fake, rec } = setup({ config: config() });
    app.profileOps.setInForce('Quiet', false);
    app.profileOps.renameProfile('Quiet', ' Night ');
    await vi.advanceTimersByTimeAsync(300);
    expect(Object.keys(app.config.profiles as JsonObject)).toEqual(['Night', 'Quiet (2)', 'Gaming']);
    expect((app.config.profileRules as JsonObject[]).map((r) => r.profile)).toEqual(['Night', 'Gaming']);
    expect(fake.callsOf('apply_profile').map((c) => c.args.name)).toEqual(['Night']);
    expect(app.profileOps.activeProfile).toBe('Night');
    expect(rec.toasts).toEqual([]);
  });

  it('a header page edits Base while a profile overrides it, or that profile\'s override when asked; the curve in force is drawn beside', () => {
    const pts = (...p: [number, number][]) => p.map(([tempC, pwmPct]) => ({ tempC, pwmPct }));
    const base = { ...defaultChannel(CPU_FAN, 'CPU Fan'), curve: { type: 'points', points: pts([30, 30], [80, 100]), hystUpC: 0, hystDownC: 2 } };
    const gaming = { channelOverrides: { [CPU_FAN]: { curve: { points: pts([30, 28], [80, 60]) } } } };
    const { app } = setup({ config: { channels: [base], profiles: { Gaming: gaming } } });
    const curvePts = (c: JsonObject | null) => ((c?.curve as JsonObject).points as { pwmPct: number }[]).map((p) => p.pwmPct);
    const overrideOf = () => ((app.config.profiles as JsonObject).Gaming as JsonObject).channelOverrides as JsonObject;

    // Base in force: nothing beside, the page edits Base.
    expect(curveAlongside(app, CPU_FAN)).toBeNull();
    setEditedProfile(app, CPU_FAN, 'Gaming');
    expect(curvePts(editedConfig(app, CPU_FAN)), 'a profile not in force is not edited').toEqual([30, 100]);

    app.profileOps.setInForce('Gaming', false);
    expect(curvePts(runningConfig(app, CPU_FAN))).toEqual([28, 60]);
    expect(curvePts(editedConfig(app, CPU_FAN)), 'asked before it was in force, the page now edits the profile').toEqual([28, 60]);
    expect(curveAlongside(app, CPU_FAN)).toMatchObject({ label: 'Base', running: false });

    // Edits go to the override only, the channel keeps its curve, and a drag is one undo step.
    editChannelQuiet(app, CPU_FAN, (ch) => { ((ch.curve as JsonObject).points as JsonObject[])[1]!.pwmPct = 70; }, 'start');
    editChannelQuiet(app, CPU_FAN, (ch) => { ((ch.curve as JsonObject).points as JsonObject[])[1]!.pwmPct = 75; }, 'continue');
    expect(curvePts((overrideOf()[CPU_FAN] as JsonObject) as JsonObject)).toEqual([28, 75]);
    expect(Object.keys(overrideOf()[CPU_FAN] as JsonObject)).toEqual(['curve']);
    expect(curvePts(app.channelConfig(CPU_FAN))).toEqual([30, 100]);
    app.undo();
    expect(curvePts(overrideOf()[CPU_FAN] as JsonObject)).toEqual([28, 60]);

    // Back to Base: edits reach the channel, and the curve in force is drawn beside it, labelled.
    setEditedProfile(app, CPU_FAN, '');
    editHeader(app, CPU_FAN, (ch) => { (ch.output as JsonObject).maxPct = 90; });
    expect((app.channelConfig(CPU_FAN)!.output as JsonObject).maxPct).toBe(90);
    expect(Object.keys(overrideOf()[CPU_FAN] as JsonObject)).toEqual(['curve']);
    expect(curveAlongside(app, CPU_FAN)).toMatchObject({ label: 'Gaming · in force', running: true });
    expect(curvePts({ curve: curveAlongside(app, CPU_FAN)!.curve } as JsonObject)).toEqual([28, 60]);
  });

  it('renaming to an existing name warns and changes nothing', () => {
    const { app, rec } = setup({ config: config() });
    app.profileOps.renameProfile('Quiet', 'Gaming');
    expect(rec.toasts).toEqual([{ text: 'A profile named Gaming already exists', tone: 'warn' }]);
    expect(Object.keys(app.config.profiles as JsonObject)).toEqual(['Quiet', 'Quiet (2)', 'Gaming']);
  });

  it('duplicating Quiet when Quiet (2) exists makes Quiet (3)', () => {
    const { app } = setup({ config: config() });
    app.profileOps.duplicateProfile('Quiet');
    expect(app.profileOps.profiles).toContain('Quiet (3)');
  });

  it('undoing a rename of the selected profile selects it under its old name', () => {
    const { app } = setup({ config: config() });
    app.select('profile', 'Quiet');
    app.profileOps.renameProfile('Quiet', 'Night');
    expect(app.selection).toEqual({ kind: 'profile', id: 'Night' });
    app.undo();
    expect(app.selection).toEqual({ kind: 'profile', id: 'Quiet' });
  });

  it('deleting the profile in force applies the base first and drops its rules', async () => {
    const { app, fake } = setup({ config: config() });
    app.profileOps.setInForce('Gaming', false);
    await app.profileOps.deleteProfile('Gaming', null);
    expect(fake.callsOf('apply_profile').map((c) => c.args.name)).toEqual(['']);
    expect(app.profileOps.profiles).not.toContain('Gaming');
    expect((app.config.profileRules as JsonObject[]).map((r) => r.profile)).toEqual(['Quiet']);
  });
});

describe('selection and workspaces', () => {
  it('selecting a header from cooling switches to control without restoring its remembered selection', () => {
    const { app } = setup();
    app.place.setWorkspace('control');
    app.select('profile', '');
    app.place.setWorkspace('cooling');
    app.select('channel', CPU_FAN);
    expect(app.workspace).toBe('control');
    expect(app.selection).toEqual({ kind: 'channel', id: CPU_FAN });
  });

  it('coming back to a workspace restores its selection only while it is still valid', () => {
    const { app } = setup();
    app.fan.takeControl(CPU_FAN);
    app.select('channel', CPU_FAN);
    app.place.setWorkspace('sensors');
    expect(app.selection).toBeNull();
    app.place.setWorkspace('control');
    expect(app.selection).toEqual({ kind: 'channel', id: CPU_FAN });
    app.select('channel', '/gone/0/control/9');
    app.place.setWorkspace('sensors');
    app.place.setWorkspace('control');
    expect(app.selection).toBeNull();
  });

  it('the palette finds headers and sensors by the name of their hardware', () => {
    const { app } = setup();
    const reg = new CommandRegistry();
    registerAppCommands(reg, app, { shell: null, scene: null, openPalette: null, closeOptions: null });
    const found = searchCommands('board', reg.list()).flatMap((g) => g.items.map((i) => i.cmd.id));
    expect(found).toEqual(expect.arrayContaining([`header:${CPU_FAN}`, `header:${SYS_FAN}`, 'sensor:/lpc/nct/0/temperature/2']));
    expect(found).not.toContain(`sensor:${CPU_TEMP}`);
  });

  it('cooling keeps the 3D view; the history window is held to 10 s .. 15 min', () => {
    const { app, ui } = setup();
    app.place.setStageView('graph');
    expect(app.stageView).toBe('3d');
    app.place.setWorkspace('control');
    app.place.setStageView('3d');
    expect(ui.stageView.control).toBe('3d');
    app.ui.setHistoryWindow(5000);
    expect(app.ui.historyWindowMs).toBe(10_000);
    app.ui.setHistoryWindow(20 * 60_000);
    expect(app.ui.historyWindowMs).toBe(900_000);
  });

  it('a listener that throws does not stop the others', () => {
    const { app } = setup();
    const seen: number[] = [];
    app.subscribe(() => { throw new Error('boom'); });
    app.subscribe(() => seen.push(1));
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    app.notify();
    expect(seen).toEqual([1]);
    expect(err).toHaveBeenCalled();
  });
});

describe('rescan', () => {
  it.each([
    ['en', 'Scan failed: engine gone'],
    ['fr', "Échec de l'analyse : engine gone"],
  ] as const)('a failed scan says why in one sentence (%s)', async (lang, want) => {
    applyLanguage(lang);
    const { app, rec } = setup();
    vi.spyOn(app.program, 'reloadSensors').mockRejectedValue(new Error('engine gone'));
    await app.program.rescan();
    expect(rec.toasts).toEqual([{ text: want, tone: 'bad' }]);
    expect(app.program.scanning).toBe(false);
  });
});

describe('test lock', () => {
  it('while a test runs, edits are refused with the lock toast and rescan does nothing', async () => {
    const { app, fake, rec } = setup();
    fake.reply('tune_state', { state: 'running' });
    app.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.calls.length = 0;
    await app.program.rescan();
    app.fan.takeControl(CPU_FAN);
    expect(fake.callsOf('list_sensors')).toHaveLength(0);
    expect(app.channelConfig(CPU_FAN)).toBeNull();
    expect(rec.toasts.map((t) => t.text)).toEqual(Array(2).fill('A test is running: this change is not possible until it ends.'));
    app.stop();
  });
});

describe('the decision on a test report', () => {
  it('puts the answered smart settings in force as one undo step; "ignore" changes nothing', async () => {
    const before = { version: 1, mode: 'off', ceilingC: 80, character: 'balanced' };
    const { app, fake } = setup({ config: { channels: [], smart: before } });
    fake.reply('tune_apply', { ...before, mode: 'active', ceilingC: 78 }).reply('tune_reports', []);
    const depth = app.undoStack.depth().undo;
    await app.applyTune('r1', 'apply');
    expect(app.config.smart).toMatchObject({ mode: 'active', ceilingC: 78 });
    expect(app.undoStack.depth().undo).toBe(depth + 1);
    app.undo();
    expect(app.config.smart).toMatchObject({ mode: 'off', ceilingC: 80 });

    fake.reply('tune_apply', { ...before, mode: 'active' });
    const ignored = app.undoStack.depth().undo;
    await app.applyTune('r1', 'ignore');
    expect(app.config.smart).toMatchObject({ mode: 'off' });
    expect(app.undoStack.depth().undo).toBe(ignored);
  });
});

describe('opening the guided test', () => {
  it('goes to the smart workspace with the wizard of the kind, or the live page while a test runs', async () => {
    const { app } = setup();
    for (const [kind, page] of [['quick', 'quick'], ['precise', 'precise'], ['standard', 'new'], [undefined, 'new']] as const) {
      app.place.setWorkspace('control');
      app.openTune(kind);
      expect([app.workspace, app.selection?.kind, app.selection?.id]).toEqual(['smart', 'tune', page]);
    }
    app.tune.setState(normalizeTuneState({ state: 'running', tuneId: 't' }));
    app.openTune('quick');
    expect(app.selection).toMatchObject({ kind: 'tune', id: 'live' });
    app.tune.setState(normalizeTuneState(null));
  });
});

describe('a held quit', () => {
  const report = { kind: 'report', id: 't-5' } as const;
  const models = { kind: 'models', id: '' } as const;
  const model = { kind: 'model', id: '' } as const;

  it('a page that opens while a quit is held asks for the question and puts it; nothing when none is held', async () => {
    for (const [held, answer] of [[[models, report], false], [[model], true], [[], false]] as const) {
      const { app, fake, rec } = setup();
      fake.reply('quit_unsaved', { items: held }).reply('quit_retry', null).reply('quit_anyway', null);
      rec.answer = answer;
      app.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.callsOf('quit_unsaved')).toHaveLength(1);
      expect(rec.confirms).toEqual(held.length ? ['Some things could not be saved'] : []);
      expect(fake.callsOf('quit_anyway')).toHaveLength(held.length && answer ? 1 : 0);
      const kept = rec.toasts.filter((t) => t.text.startsWith('Still open'));
      expect(kept).toHaveLength(held.length && !answer ? 1 : 0);
      app.stop();
    }
  });

  it('asks one question at a time', async () => {
    const { app, fake, rec } = setup();
    let answer: (quit: boolean) => void = () => {};
    app.surfaces.confirm = (_a, ask) => { rec.confirms.push(ask.title); return new Promise((r) => { answer = r; }); };
    fake.reply('quit_unsaved', { items: [report] }).reply('quit_anyway', null);
    app.start();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('app-quit-unsaved', { items: [report] });
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.confirms).toHaveLength(1);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('app-quit-unsaved', { items: [report] });
    await vi.advanceTimersByTimeAsync(0);
    expect(rec.confirms).toHaveLength(2);
    app.stop();
  });

  it('the question and the note agree in number with what could not be saved', () => {
    const cases: [UnsavedItem[], 'en' | 'fr', string, string][] = [
      [[report], 'en', 'the disk refused it. Quit anyway and it is lost', 'Still open: the test report t-5 waits for the disk.'],
      [[model], 'en', 'the disk refused it.', 'Still open: the learned model waits for the disk.'],
      [[models], 'en', 'the disk refused them. Quit anyway and they are lost', 'Still open: the archived models wait for the disk.'],
      [[model, report], 'en', 'the disk refused them.', 'Still open: the learned model, the test report t-5 wait for the disk.'],
      [[report], 'fr', 'le disque l\'a refusé.', 'Toujours ouvert : le rapport du test t-5 attend le disque.'],
      [[models], 'fr', 'le disque les a refusés.', 'Toujours ouvert : les modèles archivés attendent le disque.'],
    ];
    for (const [items, lang, question, kept] of cases) {
      applyLanguage(lang);
      expect(questionText(items)).toContain(question);
      expect(keptText(items)).toBe(kept);
    }
  });
});
