// The overlay manager: everything that floats over the stage, created once, placed in a fixed order
// and kept in step with AppHost and with what the 3D view reports. Most overlays refresh at most ten
// times a second, the banner and the tag layers twice a second, unless an event refreshes them sooner.
// Extension points: `topColumn` and `labelsAnchor` take the smart and test overlays of other areas.

import type { AppHost } from '../app/app_host';
import type { CommandRegistry } from '../core/commands';
import { Disposables } from '../core/lifecycle';
import { createEl, setAttr, setClass } from '../kit/dom';
import { onLanguageChange } from '../kit/i18n';
import { activeZones } from '../rig/model/rig_records';
import type { AirflowSummary, Scene3D, ScenePick } from '../scene/scene3d';
import { HealthBanner, ModeChips, StageNotes } from './health_banner';
import { ProbeTags, SceneTags } from './scene_tags';
import { AirflowReadout, LegendPanel, SelectionHud } from './stage_readouts';
import { CameraPanel, ToolsBar } from './stage_tools';
import { TuneOverlay } from './tune_overlay';

const shown = (el: Element): boolean => !el.classList.contains('hidden') && (el as HTMLElement).offsetParent !== null;

export interface OverlaysState {
  view: string;
  tools: { mode: string; on: string[] };
  camera: ReturnType<CameraPanel['state']>;
  banner: ReturnType<HealthBanner['state']>;
  chips: ReturnType<ModeChips['state']>;
  airflow: ReturnType<AirflowReadout['state']>;
  legend: { visible: boolean; folded: boolean };
  hud: ReturnType<SelectionHud['state']>;
  notes: ReturnType<StageNotes['state']>;
  tags: ReturnType<SceneTags['state']>;
  probes: ReturnType<ProbeTags['state']>;
  tune: { chip: ReturnType<TuneOverlay['chip']['state']>; takeover: ReturnType<TuneOverlay['takeover']['state']> };
}

export class Overlays {
  readonly tools: ToolsBar;
  readonly camera: CameraPanel;
  readonly banner: HealthBanner;
  readonly chips: ModeChips;
  readonly airflow: AirflowReadout;
  readonly legend: LegendPanel;
  readonly hud: SelectionHud;
  readonly notes: StageNotes;
  readonly tags: SceneTags;
  readonly probeTags: ProbeTags;
  readonly topColumn: HTMLElement;
  readonly tune: TuneOverlay;
  private view: '3d' | 'graph';
  private readonly applied: Record<string, boolean | undefined> = {};
  private appliedRing: 'temp' | 'role' | null = null;
  private lastSlow = Number.NEGATIVE_INFINITY;
  private lastTags = Number.NEGATIVE_INFINITY;
  private lastRingTemps = Number.NEGATIVE_INFINITY;
  private hasAirflowFeed = false;
  private hoverTitle = '';
  private readonly d = new Disposables();
  /** Label layers of other areas, refreshed with the scene tags. */
  private readonly extraLayers: { sync(): void }[] = [];

  constructor(private readonly stage: HTMLElement, private readonly scene: Scene3D | null, private readonly app: AppHost, registry: () => CommandRegistry | null = () => null) {
    this.view = app.stageView;
    this.tools = new ToolsBar(app, (id) => this.setTool(id, app.uiPrefs.sceneTool(id)));
    this.camera = new CameraPanel(app, scene, stage, registry);
    this.banner = new HealthBanner(app);
    this.chips = new ModeChips(app, scene);
    this.airflow = new AirflowReadout(app);
    this.legend = new LegendPanel(this.airflow.el);
    this.hud = new SelectionHud(app);
    this.notes = new StageNotes(app, scene !== null);
    this.notes.runCommand = (id) => registry()?.run(id) ?? false;
    this.tags = new SceneTags(app, scene);
    this.probeTags = new ProbeTags(app, scene, () => this.tags.rects);
    this.tags.onPlaced = () => this.probeTags.schedulePlace();
    let top = stage.querySelector<HTMLElement>(':scope > .ov-tcol');
    if (!top) {
      top = createEl('div', { class: 'ov-tcol', id: 'ov-tcol' });
      stage.appendChild(top);
    }
    this.topColumn = top;
    top.append(this.banner.el, this.chips.identify, this.chips.calib);
    this.tune = new TuneOverlay(app, stage, top);
    const wrap = stage.querySelector(':scope > .canvas-wrap');
    const layers = [this.tags.el, this.probeTags.el];
    if (wrap) wrap.after(...layers);
    else stage.prepend(...layers);
    stage.append(this.tools.el, this.camera.el, this.legend.col, this.hud.el, this.notes.empty, this.notes.off);
    this.placeOffNote();
    if (scene) {
      this.d.add(scene.onCameraChange(({ yaw, pitch }) => {
        this.camera.onCamera(yaw, pitch);
        this.tags.schedulePlace();
        this.probeTags.schedulePlace();
      }));
      this.d.add(scene.onAirflow((a) => this.onAirflow(a)));
      this.d.add(scene.onHover((p) => this.onHover(p)));
      this.d.add(scene.onViewChange(() => {
        const { yaw, pitch } = scene.cameraYawPitch();
        this.camera.onCamera(yaw, pitch);
      }));
    }
    this.d.add(onLanguageChange(() => this.relabel()));
    for (const t of ['airflow', 'temps', 'labels']) this.setTool(t, app.uiPrefs.sceneTool(t));
    this.syncAll();
    // The scene frames the case below the overlays just placed, and follows their sizes from now on.
    scene?.measureTopInset();
  }

  /** The element after which other areas' label layers go. */
  get labelsAnchor(): HTMLElement { return this.probeTags.el; }

  /** Refreshes another area's label layer whenever the scene tags are refreshed. */
  addLabelLayer(layer: { sync(): void }): void {
    this.extraLayers.push(layer);
    layer.sync();
  }

  private syncTags(): void {
    this.tags.sync();
    for (const l of this.extraLayers) l.sync();
  }

  tool(id: string): boolean { return this.app.uiPrefs.sceneTool(id); }

  setTool(id: string, on: boolean): void {
    if (this.applied[id] !== on) {
      this.applied[id] = on;
      if (id === 'airflow') this.scene?.setFlowEnabled(on);
    }
    if (id === 'temps') this.applyRingMode();
    this.tools.sync();
    this.syncBottomLeft(false);
    if (id === 'labels' || id === 'temps') this.syncTags();
    if (id === 'labels') this.probeTags.sync();
  }

  private applyRingMode(): void {
    const sc = this.scene;
    if (!sc) return;
    const mode = this.app.uiPrefs.sceneTool('temps') || this.app.workspace === 'sensors' ? 'temp' : 'role';
    sc.setRingMode(mode);
    if (mode !== this.appliedRing) {
      this.appliedRing = mode;
      if (mode === 'temp') this.pushRingTemps();
    }
  }

  private pushRingTemps(): void {
    const temps = new Map<string, number>();
    for (const c of this.app.channels) if (typeof c.tempC === 'number') temps.set(c.id, c.tempC);
    this.scene?.setRingTemps(temps);
  }

  private syncBottomLeft(pull: boolean): void {
    const is3d = this.app.stageView === '3d' && this.scene !== null;
    this.legend.sync(is3d, this.app.uiPrefs.sceneTool('temps') || this.app.workspace === 'sensors');
    this.airflow.sync(is3d && this.app.uiPrefs.sceneTool('airflow') && activeZones(this.app.rig).length > 0, pull);
  }

  private placeOffNote(): void {
    const graph = this.app.stageView === 'graph';
    const el = this.notes.off;
    if (graph) {
      if (el.parentElement !== this.topColumn) this.topColumn.appendChild(el);
    } else if (el.parentElement !== this.stage) this.stage.appendChild(el);
    setClass(el, 'docked', graph);
  }

  private syncTopColumn(): void {
    const any = Array.from(this.topColumn.children).some((c) => !c.classList.contains('hidden'));
    setClass(this.topColumn, 'empty', !any);
    // A banner or chip that came or went since the test's overlays were placed moves the timeline,
    // which the load readout and the toasts keep clear of.
    this.tune.placeAroundColumn();
  }

  syncAll(): void {
    this.view = this.app.stageView;
    this.applyRingMode();
    this.tools.sync();
    this.camera.sync();
    this.banner.sync();
    this.chips.sync();
    this.tune.sync(true);
    this.syncBottomLeft(!this.hasAirflowFeed);
    this.hud.sync();
    this.notes.sync();
    this.syncTags();
    this.probeTags.sync();
    this.syncTopColumn();
    this.lastTags = performance.now();
  }

  tick(now: number): void {
    if (now - this.lastSlow < 100) return;
    this.lastSlow = now;
    if (this.app.stageView !== this.view) this.onView(this.app.stageView);
    this.applyRingMode();
    this.tools.sync();
    this.chips.sync();
    this.tune.sync();
    this.hud.sync();
    this.notes.sync();
    this.camera.sync();
    this.probeTags.sync();
    this.syncBottomLeft(!this.hasAirflowFeed);
    if (now - this.lastTags >= 500) {
      this.lastTags = now;
      this.banner.sync();
      this.syncTags();
    }
    if (this.appliedRing === 'temp' && now - this.lastRingTemps >= 500) {
      this.lastRingTemps = now;
      this.pushRingTemps();
    }
    this.syncTopColumn();
  }

  onHealth(): void {
    this.banner.sync();
    this.chips.sync();
    this.tune.chip.sync();
    this.hud.sync();
    this.notes.sync();
    this.syncTags();
    this.syncTopColumn();
    this.lastTags = performance.now();
  }

  onSelection(): void {
    this.hud.sync();
    this.tools.sync();
    this.notes.sync();
    this.tags.syncSelected();
    this.probeTags.sync();
  }

  onView(view: '3d' | 'graph'): void {
    this.view = view;
    this.placeOffNote();
    this.tools.sync();
    this.camera.sync();
    this.tune.sync(true);
    this.syncBottomLeft(!this.hasAirflowFeed);
    this.notes.sync();
    this.hud.sync();
    this.syncTags();
    this.probeTags.sync();
    this.syncTopColumn();
  }

  onAirflow(a: AirflowSummary): void {
    this.hasAirflowFeed = true;
    this.airflow.set(a);
    this.hud.netCfm = a.intakeCfm - a.exhaustCfm;
  }

  onHover(p: ScenePick | null): void {
    const wrap = this.stage.querySelector<HTMLElement>(':scope > .canvas-wrap');
    if (!wrap) return;
    setClass(wrap, 'scene-pick-hover', p !== null);
    const title = p ? this.hud.hoverTitle(p) : '';
    if (title !== this.hoverTitle) {
      this.hoverTitle = title;
      setAttr(wrap, 'title', title);
    }
  }

  relabel(): void {
    this.tools.build();
    this.camera.build();
    this.chips.build();
    this.tune.build();
    this.airflow.build();
    this.legend.build();
    this.notes.build();
    this.banner.sync();
    this.syncAll();
  }

  state(): OverlaysState {
    return {
      view: this.view,
      tools: { mode: this.tools.mode, on: this.tools.onIds() },
      camera: this.camera.state(),
      banner: this.banner.state(),
      chips: this.chips.state(),
      airflow: this.airflow.state(),
      legend: { visible: shown(this.legend.col), folded: this.legend.isFolded() },
      hud: this.hud.state(),
      notes: this.notes.state(),
      tags: this.tags.state(),
      probes: this.probeTags.state(),
      tune: { chip: this.tune.chip.state(), takeover: this.tune.takeover.state() },
    };
  }

  dispose(): void {
    this.d.dispose();
  }
}
