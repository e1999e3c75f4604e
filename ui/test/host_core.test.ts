// @vitest-environment happy-dom
// The controller's paths that only a user sees: restoring and exporting the configuration, which
// pollers run while the window is hidden, what the Sentinel monitor calls a change, the stall rule,
// when the 3D view pauses, and the actions that must say when the program refuses them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonObject } from '../src/base/json';
import { MemoryStore } from '../src/base/timers';
import { appChartSources } from '../src/control/graph_charts';
import { isStalling } from '../src/core/health';
import { normalizeEngineRuntime } from '../src/core/normalize';
import { DOWNLOAD_RELEASE_MS, pageSurfaces } from '../src/frame/page_surfaces';
import { applyLanguage, setLanguageStorage } from '../src/kit/i18n';
import { quietForTest, ScenePointer, syncSceneMode } from '../src/scene/scene_feed';
import { Disposables } from '../src/core/lifecycle';
import type { Scene3D } from '../src/scene/scene3d';
import { CPU_FAN, setup, testPage } from './app_fixture';

beforeEach(() => {
  vi.useFakeTimers();
  setLanguageStorage(new MemoryStore());
  applyLanguage('en');
});
afterEach(() => { vi.useRealTimers(); });

const backupText = JSON.stringify({ app: 'Kestrova', kind: 'config-backup', schemaVersion: 1, exportedAt: 'x', activeProfile: '', config: { schemaVersion: 1, channels: [] } });

describe('restoring and exporting the configuration', () => {
  it('asks with the restore texts, picks JSON by extension or media type, and says a refusal once', async () => {
    const { app, fake, rec } = setup();
    rec.file = backupText;
    fake.fail('import_config', 'config refused: disk full');
    await app.backup.importConfig(null);
    expect(rec.accepts).toEqual(['.json,application/json']);
    expect(rec.asks).toEqual([{
      title: 'Restore config…', confirmLabel: 'Restore config…', danger: true,
      text: 'Restore this config? It replaces your current fan curves, roravu settings, rig and profiles, then reloads.',
    }]);
    expect(rec.toasts).toEqual([{ text: "Couldn't restore the config: config refused: disk full", tone: 'bad' }]);
    expect(rec.reloads).toBe(0);
  });

  it.each([
    ['en', JSON.stringify({ app: 'Kestrova', config: { schemaVersion: 2 } }), 'This backup comes from a newer Kestrova. Update Kestrova, then restore it.'],
    ['en', '{', "That isn't a Kestrova config file."],
    ['fr', '[1]', 'Ce n\'est pas un fichier de configuration Kestrova.'],
    ['fr', '{"channels":[]}', 'Impossible de restaurer la configuration : busy'],
  ] as const)('in %s, the file %s is refused with its own words', async (lang, file, toast) => {
    applyLanguage(lang);
    const { app, fake, rec } = setup();
    rec.file = file;
    fake.fail('import_config', 'busy');
    await app.backup.importConfig(null);
    expect(rec.toasts.map((t) => t.text.replace(/\u202f/g, ' '))).toEqual([toast]);
  });

  it('a restore the program takes drops the pending edits and the undo history, then reloads', async () => {
    const { app, fake, rec } = setup();
    fake.reply('import_config', null);
    app.fan.takeControl(CPU_FAN);
    app.pushUndo();
    app.fan.editChannel(CPU_FAN, (ch) => { ch.name = 'Front intake'; }, 'continue');
    expect(app.undoStack.canUndo()).toBe(true);
    rec.file = backupText;
    const restoring = app.backup.importConfig(null);
    await vi.advanceTimersByTimeAsync(0);
    await restoring;
    expect(fake.callsOf('import_config')).toHaveLength(1);
    expect(rec.reloads).toBe(1);
    expect(app.undoStack.canUndo()).toBe(false);
    const setConfigs = fake.callsOf('set_config').length;
    app.store.touch();
    app.store.discardPending();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf('set_config')).toHaveLength(setConfigs);
  });

  it('no file chosen or a declined question changes nothing', async () => {
    const { app, fake, rec } = setup();
    await app.backup.importConfig(null);
    rec.file = backupText;
    rec.answer = false;
    await app.backup.importConfig(null);
    expect(fake.callsOf('import_config')).toEqual([]);
    expect(rec.toasts).toEqual([]);
  });

  it('an export is offered under the day\'s name and said as done', async () => {
    vi.setSystemTime(Date.UTC(2026, 11, 19, 12));
    const { app, fake, rec } = setup();
    fake.reply('get_config', { schemaVersion: 1, channels: [] });
    await app.backup.exportConfig();
    expect(rec.downloads.map((d) => d.name)).toEqual(['kestrova-config-2026-12-19.json']);
    expect(JSON.parse(rec.downloads[0]?.text ?? '{}')).toMatchObject({ app: 'Kestrova', kind: 'config-backup' });
    expect(rec.toasts).toEqual([{ text: 'Config exported to your Downloads folder.', tone: 'ok' }]);
  });

  it('the page releases a download\'s address 2000 ms after handing it to the browser', () => {
    const made = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:backup');
    const released = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    pageSurfaces().download('kestrova-config-2026-12-19.json', '{}');
    expect(made).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(DOWNLOAD_RELEASE_MS - 1);
    expect(released).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(released).toHaveBeenCalledWith('blob:backup');
    expect(DOWNLOAD_RELEASE_MS).toBe(2000);
  });
});

describe('pollers and visibility', () => {
  const counts = (fake: ReturnType<typeof setup>['fake']) => ({
    telemetry: fake.callsOf('get_telemetry').length,
    runtime: fake.callsOf('get_engine_runtime').length,
    health: fake.callsOf('get_engine_health_snapshot').length,
  });

  it('hiding the window stops the telemetry, Sentinel and engine polls and fast telemetry; showing starts them again', async () => {
    const page = testPage();
    const { app, fake } = setup({ page });
    app.start();
    await vi.advanceTimersByTimeAsync(4000);
    const shown = counts(fake);
    expect(shown.telemetry).toBeGreaterThan(10);
    expect(shown.runtime).toBeGreaterThanOrEqual(4);
    expect(shown.health).toBeGreaterThanOrEqual(2);

    page.setHidden(true);
    expect(fake.callsOf('set_telemetry_fast').at(-1)?.args).toEqual({ on: false });
    expect([app.telemetryPoller.running(), app.sentinelMonitor.running()]).toEqual([false, false]);
    const atHide = counts(fake);
    await vi.advanceTimersByTimeAsync(4000);
    expect(counts(fake)).toEqual(atHide);

    page.setHidden(false);
    expect(fake.callsOf('set_telemetry_fast').at(-1)?.args).toEqual({ on: true });
    await vi.advanceTimersByTimeAsync(4000);
    const again = counts(fake);
    expect(again.telemetry - atHide.telemetry).toBeGreaterThan(10);
    expect(again.runtime - atHide.runtime).toBeGreaterThanOrEqual(4);
    expect(again.health - atHide.health).toBeGreaterThanOrEqual(2);
    app.stop();
  });

  it('the window\'s own hide from the program stops the Sentinel poll too', async () => {
    const { app, fake } = setup({ page: testPage() });
    app.start();
    await vi.advanceTimersByTimeAsync(1500);
    fake.emit('window-visibility', false);
    const atHide = fake.callsOf('get_engine_runtime').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.callsOf('get_engine_runtime')).toHaveLength(atHide);
    app.stop();
  });

  it('a change of the smart runtime\'s state or groups is a change for the controller, a moving value is not', async () => {
    const smart = (state: string, groups: string[], value: number) => ({ available: true, state, mode: 'active', groups: groups.map((id) => ({ id })), components: { cpu: { meas: value } } });
    const { app } = setup();
    let changes = 0;
    app.subscribe(() => { changes++; });
    const monitor = app.sentinelMonitor;
    const feed = (ts: number, s: JsonObject) => monitor.ingest(normalizeEngineRuntime({ ts, channels: {}, smart: s }));
    feed(1, smart('trial', ['g1'], 50));
    app.start();
    const base = changes;
    feed(2, smart('trial', ['g1'], 51));
    const afterValue = changes;
    feed(3, smart('active', ['g1'], 51));
    const afterState = changes;
    feed(4, smart('active', ['g1', 'g2'], 51));
    expect(afterValue).toBe(base);
    expect(afterState).toBeGreaterThan(afterValue);
    expect(changes).toBeGreaterThan(afterState);
    app.stop();
  });
});

describe('the stall rule', () => {
  it.each([
    [40, 0, 20, true],
    [40, -1, 20, true],
    [20, 0, 20, false],
    [20.5, 0, 20, true],
    [40, 0.5, 20, false],
    [0.5, 0, 0, true],
    [null, 0, 20, false],
    [40, undefined, 20, false],
    [Number.NaN, 0, 20, false],
  ])('duty %s, speed %s, minimum start %s: stalling %s', (duty, rpm, minStart, stalling) => {
    expect(isStalling(duty, rpm, minStart)).toBe(stalling);
  });
});

describe('when the 3D view pauses', () => {
  const sceneRecorder = () => {
    const seen: { paused: boolean[]; editable: boolean[] } = { paused: [], editable: [] };
    return { seen, scene: { setPaused: (on: boolean) => { seen.paused.push(on); }, setProbeEditable: (on: boolean) => { seen.editable.push(on); } } };
  };

  it('pauses while a test runs whatever is selected, in the Graph view, and behind a test page', async () => {
    const { app, fake } = setup();
    const { seen, scene } = sceneRecorder();
    syncSceneMode(app, scene);
    expect(seen.paused.at(-1)).toBe(false);

    fake.reply('tune_state', { state: 'running' });
    app.start();
    await vi.advanceTimersByTimeAsync(0);
    app.select('channel', CPU_FAN);
    app.place.setStageView('3d');
    expect([app.workspace, app.stageView, quietForTest(app)]).toEqual(['control', '3d', true]);
    syncSceneMode(app, scene);
    expect(seen.paused.at(-1)).toBe(true);

    fake.emit('tune-state', { state: 'idle' });
    expect(quietForTest(app)).toBe(false);
    syncSceneMode(app, scene);
    expect(seen.paused.at(-1)).toBe(false);
    app.place.setStageView('graph');
    syncSceneMode(app, scene);
    expect(seen.paused.at(-1)).toBe(true);

    app.place.setStageView('3d');
    app.select('tune', 'new');
    syncSceneMode(app, scene);
    expect(seen.paused.at(-1)).toBe(true);
    app.stop();
  });
});

describe('hovering the 3D view', () => {
  it('lights nothing up while a probe is dragged, and hovers the last position once it is let go', () => {
    const { app } = setup();
    const canvas = document.createElement('canvas');
    let busy = false;
    const hovered: string[] = [];
    const scene = {
      gizmoBusy: () => busy, hoverProbeAt: (x: number) => { hovered.push(`probe ${x}`); }, hoverAt: (x: number) => { hovered.push(`fan ${x}`); },
      clearHover: () => {},
    } as unknown as Scene3D;
    const pointer = new ScenePointer(app, scene, canvas, new Disposables());
    const move = (x: number) => canvas.dispatchEvent(new MouseEvent('pointermove', { clientX: x, clientY: 10 }));
    busy = true;
    move(5);
    move(7);
    pointer.frame();
    expect(hovered).toEqual([]);
    busy = false;
    pointer.frame();
    pointer.frame();
    expect(hovered).toEqual(['probe 7', 'fan 7']);
  });
});

describe('actions that go through the controller', () => {
  it('a refused smart reset from the health banner is said, and the runtime is asked again after a reset', async () => {
    const { app, fake, rec } = setup();
    fake.fail('smart_reset', 'engine not connected (degraded — fans on BIOS)');
    await expect(app.smart.resetSmart()).rejects.toThrow('engine not connected (degraded — fans on BIOS)');
    fake.reply('smart_reset', null);
    const before = fake.callsOf('get_engine_runtime').length;
    await app.smart.resetSmart();
    expect(fake.callsOf('get_engine_runtime').length).toBe(before + 1);
    expect(rec.toasts).toEqual([]);
  });

  it('the charts read the day series through the controller, which reuses a fresh answer', async () => {
    const { app, fake } = setup();
    fake.reply('smart_trial_series', [{ t: 1 }]);
    const sources = appChartSources(app);
    const now = Date.now();
    await sources.loadTrialSeries(now - 86_400_000, now);
    await sources.loadTrialSeries(now - 86_400_000, now);
    expect(fake.callsOf('smart_trial_series')).toHaveLength(1);
  });
});
