// The composition root: reads what the interface needs from the program, creates the stores, the
// monitors and AppHost, mounts every view under its own guard, wires the hooks and listeners, and
// runs the frame routine. Nothing else creates these objects.

import { closeFanPicker, isFanPickerOpen, showFanPicker, type FanPickerOptions } from '../cooling/fan_picker';
import type { FanSpec } from '../rig/model/fan_records';
import type { JsonObject } from '../base/json';
import { AppHost } from '../app/app_host';
import { Bridge } from '../core/bridge';
import { EngineMonitor } from '../core/engine_monitor';
import { browserFrameClock, FrameScheduler, type FrameAnswer } from '../core/frame_scheduler';
import { errorMessage, isObject } from '../base/json';
import type { UiSettings } from '../core/normalize';
import { ConfigStore, RigStore, SaveErrorReporter } from '../core/stores';
import { TelemetryPoller } from '../core/telemetry';
import { pageStorage } from '../base/timers';
import type { Transport } from '../core/transport';
import { UpdateCheck } from '../core/update_check';
import { VisibilityTracker } from '../core/visibility';
import { APP_VERSION } from '../core/version';
import { createEl, installOverflowTitles, setAttr, setClass, setHidden, setText } from '../kit/dom';
import type { NoteText } from '../kit/live';
import { dropReadings, easingActive, motionSetting, setEasingEnabled, snapAllEasers, tickReadings, onMotionSetting } from '../kit/easing';
import { applyLanguage, byId, currentLanguage, fillTemplate, onLanguageChange, textOf } from '../kit/i18n';
import { prepareNumberFormats } from '../kit/format';
import { installAppIcons, iconSvg } from '../kit/icons';
import { closeMenu, isMenuOpen, showToast, topModal, askConfirm } from '../kit/surfaces';
import { watchTheme } from '../kit/tokens';
import { registerAppCommands, type CommandViews } from './command_list';
import { bindCommandClicks, CommandRegistry } from '../core/commands';
import { installHotkeys, legacyOverlays } from './hotkeys';
import { HostLinkNotice } from './host_link_notice';
import { Inspector } from './inspector';
import { mountOptions, type Options } from './options';
import { Outliner } from './outliner';
import { pageSurfaces } from './page_surfaces';
import { plainPageBuilders, showPageOf, type PageBuilders } from './pages';
import { Palette } from './palette';
import { Shell } from './shell';
import { AREAS } from './areas';
import { GraphStage } from '../control/graph_stage';
import { SmartDial } from '../overlays/smart_dial';
import { SmartLabelLayers } from '../overlays/smart_label_layers';
import { Disposables } from '../core/lifecycle';
import type { Scene3D } from '../scene/scene3d';
import type { SceneParts } from '../scene/scene_setup';
import { probeSceneLook } from '../scene/look_probe';
import { Overlays } from '../overlays/overlays';
import { pushSceneState, quietForTest, SCENE_PUSH_MS, SceneRigFollower, ScenePointer, syncSceneMode } from '../scene/scene_feed';

export const SIDE_REFRESH_MS = 240;

/** What the page exposes to its tests and to the views that arrive later. */
export interface BootResult {
  app: AppHost;
  views: { shell: Shell | null; options: Options | null; outliner: Outliner | null; inspector: Inspector | null; palette: Palette | null; graph?: GraphStage | null };
  registry: CommandRegistry;
  pages: PageBuilders;
  /** The 3D view, or null when it could not mount (no WebGL). */
  scene: Scene3D | null;
  overlays: Overlays | null;
}

function mount<T>(name: string, create: () => T): T | null {
  try {
    return create();
  } catch (err) {
    console.error(`[kestrova] ${name} failed to mount:`, err);
    return null;
  }
}

/**
 * The read-only banner first in the stage's top column, the one the engine banner and the chips
 * share below the stage's tools and camera, so nothing on the stage lies over it; its texts follow
 * the language.
 */
export function showReadOnlyNotice(stage: HTMLElement): HTMLElement {
  let top = stage.querySelector<HTMLElement>(':scope > .ov-tcol');
  if (!top) {
    top = createEl('div', { class: 'ov-tcol', id: 'ov-tcol' });
    stage.append(top);
  }
  top.classList.remove('empty');
  const title = createEl('div', { class: 'ro-t' });
  const detail = createEl('div', { class: 'ro-d' });
  const banner = createEl('div', { class: 'banner warn ro-banner', role: 'alert' }, iconSvg('warn', 's16'), createEl('div', { class: 'grow' }, title, detail));
  const paint = () => {
    setText(title, textOf('app.readOnly.title'));
    setText(detail, textOf('app.readOnly.detail'));
    setAttr(banner, 'title', textOf('app.readOnly.detail'));
  };
  paint();
  onLanguageChange(paint);
  top.prepend(banner);
  return banner;
}

/** Whether the browser gives pages WebGL at all (a throwaway canvas asks). */
function webglAvailable(): boolean {
  try {
    const c = document.createElement('canvas');
    return (c.getContext('webgl2') ?? c.getContext('webgl')) !== null;
  } catch {
    return false;
  }
}

/** Says on the stage, in words, that the 3D view is missing and why; the texts follow the language. */
export function showNo3dNotice(wrap: HTMLElement, noWebgl: boolean): HTMLElement {
  const title = createEl('div', { class: 'n3-t' });
  const detail = createEl('div', { class: 'n3-d' });
  const note = createEl('div', { id: 'stage-no3d', class: 'stage-no3d', role: 'status', 'data-why': noWebgl ? 'webgl' : 'failed' },
    iconSvg('warn', 's20'), createEl('div', null, title, detail));
  const paint = () => {
    setText(title, textOf(noWebgl ? 'app.stage.noWebgl' : 'app.stage.no3d'));
    setText(detail, textOf(noWebgl ? 'app.stage.noWebglDetail' : 'app.stage.no3dDetail'));
  };
  paint();
  onLanguageChange(paint);
  wrap.append(note);
  return note;
}

/** Ends the current task: the start-up's longer steps run as separate tasks, so input and paint are never held up long. */
const nextTask = (): Promise<void> => new Promise((done) => { setTimeout(done, 0); });

type TaskScheduler = { postTask?: (task: () => void, options: { priority: 'background' }) => Promise<void> };

/**
 * Ends the current task and waits behind every task of the page's own priority (the browser's
 * background priority where it has one): the 3D view's warm-up steps give way to the start-up
 * and to the program's answers, and take the gaps between them.
 */
const backgroundTask = (): Promise<void> => {
  const sched = (globalThis as { scheduler?: TaskScheduler }).scheduler;
  return sched?.postTask ? sched.postTask(() => undefined, { priority: 'background' }) : nextTask();
};

/** Marks a start-up step on the page's timeline (the big-machine benchmark names its long tasks by them). */
const step = (name: string): void => { performance.mark(`boot:${name}`); };

/** Says on the stage what the page waits for while it starts; null takes the words away. */
function bootNote(key: string | null): void {
  let note = byId('boot-note');
  if (key === null) {
    note?.remove();
    return;
  }
  if (!note) {
    note = createEl('div', { id: 'boot-note', class: 'boot-note', role: 'status' });
    byId('stage')?.append(note);
  }
  setText(note, textOf(key));
}

/**
 * The 3D view's code, asked for as the start-up begins: the browser reads and runs it in tasks of
 * its own while the program answers. Null when it could not load; the page then runs without the view.
 */
function loadSceneCode(): Promise<typeof import('../scene/scene_code') | null> {
  return import('../scene/scene_code').catch((err: unknown) => {
    console.error('[kestrova] 3D view failed to load:', err);
    return null;
  });
}

export async function bootInterface(transport: Transport): Promise<BootResult> {
  const canvas = byId<HTMLCanvasElement>('scene3d');
  const sceneCode = canvas ? loadSceneCode() : Promise.resolve(null);
  bootNote('app.boot.answers');
  installAppIcons();
  // One observer of the root's theme attributes for the page's life: token caches empty and the
  // charts redraw whenever the theme changes.
  watchTheme();
  const registry = new CommandRegistry();
  bindCommandClicks(() => registry);
  const bridge = new Bridge(transport);
  const storage = pageStorage();
  // From the first moment: a page whose program is gone or refuses it says so; a browser tab shows
  // no window buttons the program cannot act on.
  mount('Connection notice', () => new HostLinkNotice(bridge, new Disposables()));
  const winbtns = byId('tb-min')?.parentElement;
  if (winbtns && !bridge.hasWindow) setHidden(winbtns, true);

  const ui: UiSettings = await bridge.getUiSettings();
  applyLanguage(ui.uiLang === 'fr' ? 'fr' : 'en');
  const answers = Promise.all([bridge.getConfig(), bridge.getRig(), bridge.listSensors(), bridge.getBootInfo()]);
  // Made while the program answers, not while the bars are drawn.
  prepareNumberFormats(currentLanguage());
  const [config, rig, sensors, bootInfo] = await answers;
  step('stores');
  let snapshot: unknown[] = sensors.hardware;

  const store = new ConfigStore(config, (c) => bridge.setConfig(c));
  const rigStore = new RigStore(rig, (r) => bridge.setRig(r));
  store.syncRig(rigStore.get());
  // While the program is away nothing can be saved; the notice says so, and the edits go when it is back.
  const reporter = new SaveErrorReporter((m) => showToast(m, { tone: 'bad' }), (notApplied) => textOf(notApplied ? 'app.err.notApplied' : 'app.err.save'),
    () => bootInfo.settingsReadOnly || bridge.hostLink() !== 'open');
  store.onSaveError = reporter.report;
  rigStore.onSaveError = reporter.report;
  const saveUi = async (): Promise<boolean> => {
    try {
      await bridge.setUiSettings(ui);
      return true;
    } catch (err) {
      reporter.report(err);
      return false;
    }
  };

  let app: AppHost | null = null;
  let scene: Scene3D | null = null;
  const engine = new EngineMonitor(bridge, () => app?.appVersion ?? APP_VERSION, () => {
    const e = store.get().engine;
    return isObject(e) ? Number(e.staleMs ?? 5000) : 5000;
  });
  const telemetry = new TelemetryPoller({ poll: () => bridge.getTelemetry() });
  const visibility = new VisibilityTracker(bridge);
  const updateCheck = new UpdateCheck({ appVersion: () => bridge.appVersion(), storage });
  step('host');
  const host = new AppHost({
    bridge, store, rigStore, engine, telemetry, surfaces: pageSurfaces(), snapshot: () => snapshot, setSnapshot: (hw) => { snapshot = hw; },
    ui: () => ui, saveUi, storage, visibility, updateCheck, scene: () => scene,
  });
  host.serviceAvailable = bootInfo.serviceAvailable;
  app = host;
  // The index of the machine's sensors by part, which every view reads, is built in a task of its own.
  await nextTask();
  step('index');
  host.hardwareIndex();
  await nextTask();

  // Views -----------------------------------------------------------------------------------------
  const views: BootResult['views'] = { shell: null, options: null, outliner: null, inspector: null, palette: null };
  step('shell');
  views.shell = mount('Shell', () => new Shell(host, () => registry, AREAS));
  await nextTask();
  // The look the renderer can afford is asked of a throwaway context, a task ahead of the 3D view.
  step('look');
  const code = await sceneCode;
  const look = canvas && code ? mount('3D look', () => probeSceneLook()) : null;
  await nextTask();
  // Its models (no renderer needed) in tasks ahead of the view too.
  bootNote('app.boot.view');
  step('models');
  let parts: SceneParts | null = null;
  try {
    if (look && code) parts = await code.scenePartsInSteps(look, () => nextTask().then(() => step('models')));
  } catch (err) {
    console.error('[kestrova] 3D models failed to build:', err);
  }
  await nextTask();
  step('scene');
  // Without WebGL the constructor throws: the interface then runs without the 3D view.
  scene = canvas && code ? mount('Scene3D', () => new code.Scene3D(canvas, look ? { look, ...(parts ? { parts } : {}) } : {})) : null;
  if (canvas && !scene) {
    const wrap = byId('canvas-wrap') ?? canvas.parentElement;
    if (wrap) mount('No 3D notice', () => showNo3dNotice(wrap, !webglAvailable()));
  }
  await nextTask();
  step('scene-setup');
  const sceneD = new Disposables();
  const follower = scene ? new SceneRigFollower(host, scene) : null;
  const pointer = scene && canvas ? new ScenePointer(host, scene, canvas, sceneD) : null;
  if (scene) {
    follower?.onRigChange();
    scene.setView('iso', false);
    scene.setFlowLive(host.ui.flowLive);
    scene.setMotion(motionSetting() !== 'off');
    scene.setFlowEnabled(host.uiPrefs.sceneTool('airflow'));
    sceneD.add(scene.onProbeMoved((id, pos) => host.probeOps.moveProbe(id, pos, host.rigOps.probeGeometry)));
    host.selectionStore.attachScene(scene, (pumpId) => host.rig.pumps.find((p) => p.id === pumpId)?.mountZone || null);
    // The shaders build and the parts draw once in short tasks of their own, after the start's own steps.
    void scene.warmUp(() => backgroundTask().then(() => step('warm-up')), 20).catch((err: unknown) => console.error('[kestrova] 3D view warm-up failed:', err));
  }
  await nextTask();
  step('views');
  const modal = byId('options-modal');
  views.options = mount('Options', () => {
    if (!modal) throw new Error('no #options-modal');
    return mountOptions(modal, host);
  });
  const olEl = byId('outliner');
  views.outliner = mount('Outliner', () => {
    if (!olEl) throw new Error('no #outliner');
    return new Outliner(olEl, host);
  });
  const ih = byId('insp-head');
  const ib = byId('insp-body');
  views.inspector = mount('Inspector', () => {
    if (!ih || !ib) throw new Error('no inspector');
    return new Inspector(ih, ib);
  });
  // The areas' own page builders take the place of the plain ones.
  const pages: PageBuilders = Object.assign(plainPageBuilders(), ...AREAS.map((a) => a.pages ?? {}));
  const palette = mount('Palette', () => new Palette(registry));
  const cmdViews: CommandViews = {
    shell: views.shell, scene, openPalette: palette ? (q) => palette.open(q) : null, closeOptions: views.options ? () => views.options?.closeOptions() : null,
    outliner: views.outliner,
  };
  mount('Commands', () => registerAppCommands(registry, host, cmdViews));
  for (const area of AREAS) if (area.commands) mount('Area commands', () => area.commands?.(registry, host));
  mount('Tooltips', () => installOverflowTitles());
  mount('Hotkeys', () => installHotkeys({
    registry,
    clearSelection: () => host.clearSelection('key'),
    closeLegacyOverlay: (el) => {
      if (el === modal) views.options?.closeOptions();
      else el.classList.add('hidden');
    },
    tuneActive: () => ['starting', 'running'].includes(host.tune.state.state),
    smartOff: () => {
      host.smart.off();
      host.note(textOf('sm.t.off'));
    },
    abortTune: () => {
      host.tune.abort('esc');
      host.note(textOf('tn.t.stopping'));
      closeFanPicker();
      closeMenu(false);
      palette?.close();
      topModal()?.close();
      const top = legacyOverlays().pop();
      if (top === modal) views.options?.closeOptions();
      else top?.classList.add('hidden');
    },
    closeTopSurface: () => {
      if (isFanPickerOpen()) {
        closeFanPicker();
        return true;
      }
      if (isMenuOpen()) {
        closeMenu(true);
        return true;
      }
      if (palette?.isOpen()) {
        palette.close();
        return true;
      }
      if (host.fan.calibrating()) return false;
      if (views.shell?.isDrawerOpen()) {
        views.shell.setDrawer(false);
        return true;
      }
      return false;
    },
    promptCancelCalibration: () => {
      const cal = host.fan.calibrating();
      if (!cal) return false;
      const name = host.channel(cal.control)?.name ?? cal.control;
      void askConfirm({ title: textOf('app.ask.calCancel'), text: fillTemplate(textOf('app.ask.calCancelText'), { n: name }), confirmLabel: textOf('app.ask.calCancelOk') })
        .then((ok) => { if (ok) void host.fan.cancelCalibration(); });
      return true;
    },
  }));
  if (palette) views.palette = palette;
  // The bars show the keys of the commands registered above.
  if (palette && views.shell) views.shell.enablePalette((q) => palette.open(q));
  else views.shell?.relabel();
  step('overlays');
  const stage = byId('stage');
  const overlays = stage ? mount('Overlays', () => new Overlays(stage, scene, host, () => registry)) : null;
  const graphEl = byId('graph-stage');
  const graphStage = graphEl ? mount('GraphStage', () => new GraphStage(graphEl, host)) : null;
  if (graphStage) for (const tool of ['others', 'guides', 'points']) graphStage.setTool(tool, host.uiPrefs.graphTool(tool));
  views.graph = graphStage;
  if (bootInfo.settingsReadOnly && stage) mount('Read-only notice', () => showReadOnlyNotice(stage));
  const smartDial = stage ? mount('Smart dial', () => new SmartDial(stage, host)) : null;
  if (stage && scene && overlays) {
    const labels = mount('Smart labels', () => new SmartLabelLayers(stage, host, scene, smartDial, overlays.labelsAnchor));
    if (labels) overlays.addLabelLayer(labels);
  }

  // Hooks -----------------------------------------------------------------------------------------
  let lastInspectorError = '';
  const showInspector = (force = false) => {
    const insp = views.inspector;
    if (!insp) return;
    try {
      showPageOf(host, pages, insp, force);
      lastInspectorError = '';
    } catch (err) {
      const m = errorMessage(err);
      if (m !== lastInspectorError) console.error('[kestrova] inspector page failed:', err);
      lastInspectorError = m;
    }
  };
  const layout = () => {
    if (scene) syncSceneMode(host, scene);
    if (stage) {
      setAttr(stage, 'data-ws', host.workspace);
      setAttr(stage, 'data-view', host.stageView);
      const graph = byId('graph-stage');
      if (graph) setHidden(graph, host.stageView !== 'graph');
      smartDial?.sync();
    }
    graphStage?.show(host.stageView !== 'graph' ? null : host.workspace === 'sensors' ? 'history' : host.workspace === 'smart' ? 'margins' : 'curve');
    if (olEl) {
      setAttr(olEl, 'data-ws', host.workspace);
      setAttr(olEl, 'data-view', host.stageView);
    }
    views.shell?.setWorkspace(host.workspace);
    views.outliner?.render();
    showInspector();
    overlays?.onView(host.stageView);
    overlays?.syncAll();
  };
  Object.assign(host.hooks, {
    openOptions: (tab?: string) => views.options?.openOptions(tab ?? 'general'),
    openFanPicker: (anchor: Element | null, opts: JsonObject) => {
      const at = anchor && anchor.isConnected ? anchor : document.getElementById('insp-head') ?? document.body;
      showFanPicker(at, opts as unknown as FanPickerOptions, (opts.fanSpecs ?? []) as FanSpec[]);
    },
    note: (text: NoteText) => views.shell?.note(text),
    showProblems: () => views.outliner?.showProblems(),
    revealCard: (id: string) => views.inspector?.reveal(id),
    onUpdate: (u: { version: string; notes: string } | null) => views.shell?.showUpdate(u),
    onLayout: () => layout(),
    onGraphTool: (name: string, on: boolean) => graphStage?.setTool(name, on),
    onSceneTool: (name: string, on: boolean) => overlays?.setTool(name, on),
  });

  // Listeners -------------------------------------------------------------------------------------
  engine.onChange(() => overlays?.onHealth());
  host.place.store.subscribe((sel, _prev, origin) => {
    // The context bar's tools act on the selection: however it changed (Escape clears it without a
    // change notice), they follow at once.
    views.shell?.refreshCtx();
    views.outliner?.onSelection(sel, origin);
    graphStage?.onSelection(sel);
    overlays?.onSelection();
    showInspector();
    dropReadings(performance.now(), 'insp:');
  });
  host.subscribe(() => {
    smartDial?.sync();
    follower?.onRigChange();
    if (scene) syncSceneMode(host, scene);
    views.shell?.refreshCtx();
    views.outliner?.refresh();
    showInspector();
  });
  onLanguageChange(() => {
    smartDial?.sync();
    views.outliner?.render();
    showInspector(true);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') {
      store.flush();
      rigStore.flush();
    }
  });

  // The outliner's first tree and the first inspector page are the longest parts of the first layout:
  // each gets a task of its own.
  await nextTask();
  step('outliner');
  if (olEl) setAttr(olEl, 'data-ws', host.workspace);
  views.outliner?.render();
  await nextTask();
  step('inspector');
  showInspector();
  await nextTask();
  step('layout');
  layout();
  views.shell?.showUpdate(null);
  host.start();

  // Frame routine ---------------------------------------------------------------------------------
  let lastSide = Number.NEGATIVE_INFINITY;
  let lastScenePush = Number.NEGATIVE_INFINITY;
  let lastInput = performance.now();
  const root = document.documentElement;
  let wasQuiet: boolean | null = null;
  const routine = (now: number): FrameAnswer => {
    const visible = visibility.visible();
    // A test that starts or ends by itself (another window, the tray) pauses or wakes the scene here.
    const quiet = quietForTest(host);
    if (quiet !== wasQuiet) {
      wasQuiet = quiet;
      if (scene) syncSceneMode(host, scene);
    }
    if (!visible) {
      setClass(root, 'ks-moving', false);
      return { visible: false, quiet, scene: 'static', easing: false, sinceInputMs: 0 };
    }
    tickReadings(now);
    graphStage?.tick(now);
    let pace: FrameAnswer['scene'] = 'static';
    if (scene) {
      if (scene.isPaused) lastScenePush = Number.NEGATIVE_INFINITY;
      else if (now - lastScenePush >= SCENE_PUSH_MS) {
        lastScenePush = now;
        pushSceneState(host, scene);
      }
      pointer?.frame();
      scene.render();
      pace = scene.pace();
    }
    overlays?.tick(now);
    if (now - lastSide >= SIDE_REFRESH_MS) {
      lastSide = now;
      host.views.refreshPass(() => {
        views.shell?.setStatus();
        // The scene's frame rate while it draws; none without a scene, while it is paused or at rest.
        const fps = scene && !scene.isPaused ? scene.fps() : 0;
        views.shell?.setRates(fps > 0 ? fps : null);
        views.outliner?.refresh();
        views.inspector?.refresh();
      });
    }
    setClass(root, 'ks-moving', !quiet && pace !== 'static');
    return { visible, quiet, scene: pace, easing: easingActive(), sinceInputMs: now - lastInput, motion: motionSetting() };
  };
  const scheduler = new FrameScheduler(browserFrameClock(), routine);
  // A selection change and any controller change wake the frame too; these kicks are subscribed only
  // now that the scheduler exists, since the controller notifies from its start on.
  host.place.store.subscribe(() => scheduler.kick());
  host.subscribe(() => scheduler.kick());
  onMotionSetting((m) => {
    scene?.setMotion(m !== 'off');
    scheduler.kick();
  });
  setEasingEnabled(true);
  let lastMoveKick = 0;
  const input = (ev: Event) => {
    const t = performance.now();
    lastInput = t;
    if (ev.type === 'pointermove') {
      if (t - lastMoveKick < 30) return;
      lastMoveKick = t;
    }
    if (visibility.visible()) scheduler.kick();
  };
  for (const type of ['pointerdown', 'pointermove', 'wheel', 'keydown']) window.addEventListener(type, input, { passive: true, capture: true });
  visibility.onChange((v) => {
    if (v) {
      snapAllEasers();
      scene?.snapLive();
      scene?.wake();
      scheduler.start();
    } else {
      scheduler.stop();
      // Nothing moves in a hidden window: the panels get their blur back for the next showing.
      setClass(root, 'ks-moving', false);
    }
  });
  scheduler.start();

  bootNote(null);
  return { app: host, views, registry, pages, scene, overlays };
}
