// The 3D view of the machine: the case, fans, radiators, pumps, tubes, airflow dots and probe markers
// drawn with three.js into the stage canvas. It never talks to the program: the start-up and AppHost
// feed it the rig, the simulation, duties and the selection, and ask it for picks, camera angles and
// screen anchors. It draws only inside render(), and only when a frame is owed or something moves.
// What it is made of is built in scene_setup.ts; the probe markers and their gizmo live in
// scene_probes.ts, the rings' colouring rules in ring_looks.ts.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js';
import { EasedRecord } from '../kit/easing';
import { mm, towerBoxOfSize, towerDims, zoneFrames, type TowerDims, type ZoneFrame } from '../rig/model/case_model';
import { placeFans } from '../rig/model/placement_model';
import {
  activeZones, fanKey, isPushPull, pullChannelOf, radiatorDepthMm, radiatorOf, rigSpecById, sideSpecId, type RigConfig, type Role, type Side,
} from '../rig/model/rig_records';
import { bladesOf } from '../rig/model/fan_records';
import type { RigSimState } from '../rig/model/rig_sim_model';
import {
  ANIM_GAP_MS, caseBox, FpsCounter, FrameGate, fitBox, growSmallBox, orbitLimits, orbitOffset, paceOf, PixelRatioAdapter, presetDirection, screenPoint,
  SIMPLE_ANIM_GAP_MS, transitionPose, yawPitchOf, type Box3, type Pace, type Pose, type ScreenPoint, type V3, type ViewPreset,
} from './camera_model';
import type { FanField, FanPick, RingLook, ScenePlacedFan } from './fan_field';
import { FlowField } from './flow_field';
import type { ProbeField } from './probe_field';
import { scenePalette } from './palette';
import { probeSceneLook, setSceneLookInUse, type SceneLook } from './look_probe';
import type { SurfaceKit } from './scene_look';
import { makeGrid, makeLights, makeLineGrid, makeShadow, placeLights, sceneParts, type SceneLights, type SceneParts } from './scene_setup';
import { RingLooks } from './ring_looks';
import { SceneProbes, type ProbeDraw, type ProbeValues } from './scene_probes';
import type { TowerModel } from './tower_model';
import type { WaterField } from './water_field';
import { warmUpScene } from './scene_warmup';
import { Listeners } from '../core/listeners';

export interface ScenePick { zoneId: string; slotIndex: number; side: Side; channelId: string }
export interface AirflowSummary { intakeCfm: number; exhaustCfm: number; balance: number; noiseDba: number }

const MAX_POLAR = 0.495 * Math.PI;
const FOV = 45;
const NEAR = 0.1;
const ISO_START: V3 = [7.2, 5.6, 8.6];

/**
 * The element whose children are the overlays over the view: the canvas's parent, or, when the
 * canvas sits alone in a `.canvas-wrap`, the stage around it, which holds the tools, camera panel
 * and top column beside the wrap.
 */
export function overlayHost(canvas: HTMLElement): HTMLElement {
  const parent = canvas.parentElement;
  if (!parent) return canvas;
  return parent.classList.contains('canvas-wrap') && parent.parentElement ? parent.parentElement : parent;
}

/** The scene answers to these names for the selection store. */
export interface SceneSelectionTarget {
  clearSelection(): void;
  setSelectedProbe(id: string | null): void;
  selectFans(keys: { zoneId: string; side: 'push' | 'pull'; slot: number }[]): void;
  selectChannelFans(headerId: string): void;
  highlightZone(zoneId: string | null): void;
}

/** The scene's models, which need no renderer: made ahead (`sceneParts`), they spare the view's own start. */
export interface SceneOptions {
  now?: () => number; random?: () => number; reducedMotion?: () => boolean; look?: SceneLook;
  /** Models made ahead for this look; made here when absent or made for another look. */
  parts?: SceneParts;
}

export class Scene3D implements SceneSelectionTarget {
  readonly renderer: THREE.WebGLRenderer;
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(FOV, 1, NEAR, 1000);
  readonly controls: OrbitControls;
  private readonly host: HTMLElement;
  private readonly now: () => number;
  private readonly reducedMotion: () => boolean;
  /** Full, or simple under a software rasteriser (see scene_look.ts). */
  readonly look: SceneLook;
  private readonly surfaces: SurfaceKit;
  private readonly tower: TowerModel;
  private readonly fans: FanField;
  private readonly water: WaterField;
  private readonly flow: FlowField;
  private readonly probeField: ProbeField;
  private readonly probes: SceneProbes;
  private readonly grid: THREE.Mesh | THREE.LineSegments;
  private readonly shadow: THREE.Mesh;
  private readonly lights: SceneLights = makeLights();

  rig: RigConfig | null = null;
  dims: TowerDims | null = null;
  private frames: Record<string, ZoneFrame | undefined> = {};
  placed: ScenePlacedFan[] = [];
  private channelByKey = new Map<string, string>();
  private selectedChannel = '';
  private view: ViewPreset | null = null;
  private sideSign = 1;
  private tween: { from: Pose; to: Pose; start: number } | null = null;
  private interacting = false;
  private interactUntil = 0;
  private topInset = 0;
  private paused = false;
  private motion = true;
  private dirty = true;
  private disposed = false;
  private readonly gate: FrameGate;
  private readonly fpsCounter = new FpsCounter();
  private readonly adapt = new PixelRatioAdapter();
  width = 0;
  height = 0;
  private pixelRatio = 1;
  private readonly ringEase = new EasedRecord(0.4, 0.05);
  private readonly dutyEase = new EasedRecord(0.5, 0.001);
  private rpmByKey = new Map<string, number>();
  private readonly rings = new RingLooks();
  private annotations: { id: string; anchorZoneId: string; anchor: V3 }[] = [];
  private hovered: ScenePick | null = null;
  private lastCameraKey = '';
  private readonly viewListeners = new Listeners<ViewPreset | null>('[scene] view listener');
  private readonly cameraListeners = new Listeners<{ yaw: number; pitch: number }>('[scene] camera listener');
  private readonly airflowListeners = new Listeners<AirflowSummary>('[scene] airflow listener');
  private readonly hoverListeners = new Listeners<ScenePick | null>('[scene] hover listener');
  private readonly resizeObserver: ResizeObserver | null = null;

  constructor(private readonly canvas: HTMLCanvasElement, opts: SceneOptions = {}) {
    this.now = opts.now ?? (() => performance.now());
    this.reducedMotion = opts.reducedMotion ?? (() => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
    this.host = overlayHost(canvas);
    this.look = opts.look ?? probeSceneLook();
    // Throws without WebGL; the start-up then runs without the 3D view.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: this.look === 'full', powerPreference: 'high-performance' });
    this.gate = new FrameGate(this.look === 'simple' ? SIMPLE_ANIM_GAP_MS : ANIM_GAP_MS);
    const parts = opts.parts?.surfaces.look === this.look ? opts.parts : sceneParts(this.look);
    this.surfaces = parts.surfaces;
    this.tower = parts.tower;
    this.fans = parts.fans;
    this.water = parts.water;
    this.probeField = parts.probes;
    this.pixelRatio = this.ratio();
    this.renderer.setPixelRatio(this.pixelRatio);
    this.renderer.toneMapping = THREE.ACESFilmicToneMapping;
    this.renderer.toneMappingExposure = 1;
    const pal = scenePalette();
    this.scene.background = pal.bg.clone();
    this.camera.position.set(...ISO_START);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.08;
    this.controls.screenSpacePanning = true;
    this.controls.zoomToCursor = true;
    this.controls.maxPolarAngle = MAX_POLAR;
    this.controls.target.set(0, 2.4, 0);
    this.controls.addEventListener('start', this.onControlsStart);
    this.controls.addEventListener('end', this.onControlsEnd);
    this.controls.addEventListener('change', this.onControlsChange);
    const { sky, key, fill, rim } = this.lights;
    this.scene.add(sky, key, fill, rim);
    placeLights(this.lights, this.sideSign, this.surfaces);
    this.grid = this.look === 'full' ? makeGrid() : makeLineGrid();
    this.shadow = makeShadow();
    this.scene.add(this.grid, this.shadow);
    this.flow = new FlowField(opts.random);
    this.probes = new SceneProbes({
      scene: this.scene, camera: this.camera, canvas, controls: this.controls,
      live: () => !this.paused && !this.disposed,
      owe: () => { this.dirty = true; },
      dragging: (on) => {
        this.controls.enabled = !on;
        this.interacting = on;
        if (!on) this.interactUntil = this.now() + 450;
      },
      tempColour: (t) => this.rings.tempColour(t),
      project: (p) => this.project(p),
    }, this.probeField);
    this.scene.add(this.tower.group, this.water.group, this.fans.group, this.flow.group, this.probeField.group, this.probes.target);
    this.water.setRingStyle((look, ch) => this.rings.pump(look, ch));
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.resize());
      this.resizeObserver.observe(canvas);
      if (this.host !== canvas) this.resizeObserver.observe(this.host);
    }
    this.resize();
    setSceneLookInUse(this.look);
  }

  // Rebuild ------------------------------------------------------------------------------------------

  /**
   * While the case's size is dragged: the case and everything in it stretched from the size of the
   * last rebuild to `dims`, at no cost; the rebuild after the drag puts each part in its place.
   */
  previewDims(dims: TowerDims): void {
    const from = this.dims;
    if (!from) return;
    const sx = dims.w / from.w;
    const sy = dims.h / from.h;
    const sz = dims.d / from.d;
    for (const g of this.caseGroups()) g.scale.set(sx, sy, sz);
    this.shadow.scale.set(dims.w + mm(220), 1, dims.d + mm(220));
    this.dirty = true;
  }

  /** The case and everything drawn in it. */
  private caseGroups(): THREE.Object3D[] {
    return [this.tower.group, this.water.group, this.fans.group, this.flow.group, this.probeField.group];
  }

  rebuildFromConfig(rig: RigConfig): void {
    for (const g of this.caseGroups()) g.scale.set(1, 1, 1);
    const oldDims = this.dims;
    const oldSign = this.sideSign;
    this.rig = rig;
    const dims = towerDims(rig);
    this.dims = dims;
    this.frames = zoneFrames(dims) as Record<string, ZoneFrame | undefined>;
    this.tower.rebuild(dims, rig);
    const L = this.tower.layout;
    const t = L ? L.tray : 1;
    const sign = L && !L.glass.window && L.glass.tray ? t : -t;
    if (sign !== this.sideSign) {
      this.sideSign = sign;
      placeLights(this.lights, sign, this.surfaces);
    }
    this.shadow.scale.set(dims.w + mm(220), 1, dims.d + mm(220));
    this.placed = [];
    this.channelByKey.clear();
    for (const z of activeZones(rig)) {
      const rad = radiatorOf(z);
      const pushPull = isPushPull(z);
      const radDepth = rad ? mm(radiatorDepthMm(rad.depth)) : 0;
      const places = placeFans(z.id, rig, z.fanCount, z.fanSize, { pushPull, radDepth }, dims);
      const reverse = { push: z.id.startsWith('gpu') ? false : rigSpecById(rig, sideSpecId(z, 'push')).reverse === true, pull: rigSpecById(rig, sideSpecId(z, 'pull')).reverse === true };
      for (const p of places) {
        const slot = z.slots.find((s) => s.index === p.index);
        const role: Role = slot?.role ?? (z.id === 'top' || z.id === 'rear' || z.id === 'psu-shroud' ? 'exhaust' : 'intake');
        const channel = p.side === 'pull' ? pullChannelOf(z) : slot?.channelId || z.defaultChannelId || '';
        const key = fanKey(z.id, p.index, p.side);
        this.channelByKey.set(key, channel);
        const wall = z.id === 'side-front' || z.id === 'side-rear';
        const model = rigSpecById(rig, (p.side === 'push' && slot?.specId) || sideSpecId(z, p.side));
        this.placed.push({
          zoneId: z.id, slotIndex: p.index, role, side: p.side, placement: p, bound: channel !== '', reverse: reverse[p.side],
          onWindow: wall && dims.frame.sideWall === 'window', blades: bladesOf(model),
        });
      }
    }
    this.fans.rebuild(this.placed);
    if (this.selectedChannel) this.selectFansByChannel(this.selectedChannel);
    this.tower.setActiveZone(this.tower.highlighted);
    this.refreshRings();
    const w = dims.w / 2 - 0.12;
    const d = dims.d / 2 - 0.12;
    this.flow.rebuild(this.fans.positions(), { min: [-w, 0.12, -d], max: [w, dims.h - 0.12, d] });
    this.flow.setPreviewDuty(new Map(this.placed.map((f) => [fanKey(f.zoneId, f.slotIndex, f.side), 0.5])));
    this.water.rebuild(rig, dims);
    this.annotations = this.annotations.map((a) => ({ ...a, anchor: this.annotationAnchor(a.anchorZoneId) }));
    this.updateLimits();
    if (!oldDims) this.setView('iso', false);
    else if (oldSign !== this.sideSign) this.setView(this.view ?? 'iso', true);
    else if (oldDims.w !== dims.w || oldDims.h !== dims.h || oldDims.d !== dims.d) this.frameAll(true);
    this.dirty = true;
  }

  // Render loop --------------------------------------------------------------------------------------

  private get busy(): boolean {
    return this.interacting || this.now() < this.interactUntil || this.tween !== null || this.probes.dragging;
  }

  private animating(): boolean {
    if (this.ringEase.moving() || this.dutyEase.moving() || this.rings.identify !== null) return true;
    return this.motion && (this.fans.isSpinning() || this.flow.isActive() || this.water.isActive());
  }

  /** The room environment map, built at the first drawn frame so that it never holds up the start. */
  private buildEnvironment(): void {
    this.envBuilt = true;
    if (this.look === 'simple') return;
    try {
      const pmrem = new THREE.PMREMGenerator(this.renderer);
      const env = new RoomEnvironment();
      this.scene.environment = pmrem.fromScene(env, 0.04).texture;
      this.scene.environmentIntensity = 0.42;
      env.dispose();
      pmrem.dispose();
    } catch {
      this.scene.environment = null;
    }
  }

  private envBuilt = false;
  private probeEasedAt: number | null = null;

  /**
   * Probe markers show their eased value only as a colour step: the easing runs at whatever pace the
   * scene is called, and asks for a frame only when a marker's colour changes.
   */
  private easeProbes(now: number): void {
    const dt = this.probeEasedAt === null ? 0 : Math.min(1, Math.max(0, (now - this.probeEasedAt) / 1000));
    this.probeEasedAt = now;
    if (this.probes.step(dt)) this.dirty = true;
  }

  private warming = false;

  /**
   * Builds and draws what the scene holds a part at a time ahead of its first frame, yielding between
   * (`yieldTask`, scene_warmup.ts). Frames wait until it is done.
   */
  async warmUp(yieldTask: () => Promise<void>, budgetMs = 40): Promise<void> {
    this.warming = true;
    try {
      const live = () => !this.disposed;
      await warmUpScene({ renderer: this.renderer, scene: this.scene, camera: this.camera, now: this.now, live }, yieldTask, budgetMs);
    } finally {
      this.warming = false;
      this.dirty = true;
    }
  }

  render(): boolean {
    if (this.paused || this.disposed || this.warming) return false;
    if (!this.envBuilt) this.buildEnvironment();
    const now = this.now();
    this.easeProbes(now);
    let busy = this.busy;
    if (this.tween) {
      const pose = transitionPose(this.tween.from, this.tween.to, now - this.tween.start);
      this.applyPose(pose);
      if (pose.done) this.tween = null;
      busy = true;
    }
    // The controls answer whether their damping moved the camera (beyond their own epsilon).
    if (this.controls.update()) busy = true;
    this.keepAboveFloor();
    const frame = this.gate.decide(now, busy, this.dirty, this.animating());
    if (!frame) return false;
    if (frame.busyPair && this.adapt.gap(frame.gap, now)) this.resize(true);
    this.dirty = false;
    const dt = frame.dt;
    if (this.ringEase.step(dt)) this.refreshRings();
    this.dutyEase.step(dt);
    this.probeField.face(this.camera);
    this.probes.updatePose();
    if (this.motion) {
      this.fans.step(dt);
      this.flow.step(this.dutyEase.values, Math.min(dt, 0.05));
      this.water.step(Math.min(dt, 0.05));
    }
    const u = this.grid.material as THREE.ShaderMaterial;
    (u.uniforms.uCentre!.value as THREE.Vector2).set(this.controls.target.x, this.controls.target.z);
    const step = typeof this.grid.userData.step === 'number' ? this.grid.userData.step : 0;
    this.grid.position.x = step > 0 ? Math.round(this.controls.target.x / step) * step : this.controls.target.x;
    this.grid.position.z = step > 0 ? Math.round(this.controls.target.z / step) * step : this.controls.target.z;
    this.renderer.render(this.scene, this.camera);
    this.tellCamera();
    this.fpsCounter.count(now);
    return true;
  }

  pace(): Pace {
    return paceOf(this.paused, this.busy, this.dirty, this.animating());
  }

  fps(): number { return this.fpsCounter.fps(this.now()); }

  wake(ms = 450): void {
    this.interactUntil = Math.max(this.interactUntil, this.now() + ms);
    this.dirty = true;
  }

  get isPaused(): boolean { return this.paused; }

  setPaused(on: boolean): void {
    if (on === this.paused) return;
    this.paused = on;
    if (!on) {
      this.dirty = true;
      this.gate.restart(this.now());
    }
    this.probes.sync();
  }

  setMotion(on: boolean): void {
    this.motion = on;
    this.dirty = true;
  }

  snapLive(): void {
    this.ringEase.snapAll();
    this.dutyEase.snapAll();
    this.probes.snap();
    this.fans.snapSpin();
    this.water.snapSpin();
    this.refreshRings();
    this.dirty = true;
  }

  private resize(force = false): void {
    const w = this.canvas.clientWidth;
    const h = this.canvas.clientHeight;
    this.measureTopInset();
    if (!w || !h) return;
    const ratio = this.ratio();
    if (!force && w === this.width && h === this.height && ratio === this.pixelRatio) return;
    this.width = w;
    this.height = h;
    this.pixelRatio = ratio;
    this.renderer.setPixelRatio(ratio);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (this.view && this.dims && !this.tween && !this.interacting) this.frameAll(false);
    this.wake(200);
  }

  /** Pixel ratio 1 in the simple look; otherwise the device's, capped and dropped when interaction is slow. */
  private ratio(): number {
    return this.look === 'simple' ? 1 : this.adapt.ratio(window.devicePixelRatio);
  }

  /**
   * Measures how far the top overlays (tools bar, camera panel, top column) reach down the view, and
   * watches them from then on. On every resize, and by the overlay manager once it has mounted them.
   */
  measureTopInset(): void {
    if (this.host === this.canvas) return;
    const top = this.host.getBoundingClientRect().top;
    let bottom = -1;
    for (const el of Array.from(this.host.children)) {
      if (!(el instanceof HTMLElement) || !el.matches('.ov-tl, .ov-tr, .ov-tcol')) continue;
      // A banner or chip that shows grows the top column without resizing the canvas: watch it too.
      this.resizeObserver?.observe(el);
      const r = el.getBoundingClientRect();
      if (r.height > 0) bottom = Math.max(bottom, r.bottom - top);
    }
    const inset = bottom < 0 ? 0 : Math.ceil(bottom + 8);
    if (inset === this.topInset) return;
    this.topInset = inset;
    if (this.view && this.dims && !this.tween && !this.interacting) this.frameAll(false);
  }

  // Camera ---------------------------------------------------------------------------------------------

  private box(): Box3 {
    return caseBox(this.dims ?? { ...towerBoxOfSize('mid') });
  }

  private updateLimits(): void {
    const l = orbitLimits(this.box());
    this.controls.minDistance = l.minDistance;
    this.controls.maxDistance = l.maxDistance;
  }

  private fitView() {
    const l = orbitLimits(this.box());
    return { fovDeg: FOV, aspect: this.camera.aspect, near: NEAR, topInset: this.topInset, height: this.height, limits: l };
  }

  private applyPose(p: Pose): void {
    this.controls.target.set(...p.target);
    this.camera.position.set(p.target[0] + p.dir[0] * p.distance, p.target[1] + p.dir[1] * p.distance, p.target[2] + p.dir[2] * p.distance);
    this.camera.lookAt(this.controls.target);
  }

  private currentPose(): Pose {
    const t: V3 = [this.controls.target.x, this.controls.target.y, this.controls.target.z];
    const o = this.camera.position.clone().sub(this.controls.target);
    const distance = o.length() || 1;
    return { target: t, dir: [o.x / distance, o.y / distance, o.z / distance], distance };
  }

  private moveCamera(to: Pose, animate: boolean): void {
    if (!animate || this.reducedMotion()) {
      this.tween = null;
      this.applyPose(to);
      this.controls.update();
    } else {
      this.tween = { from: this.currentPose(), to, start: this.now() };
    }
    this.dirty = true;
  }

  setView(view: ViewPreset, animate = true): void {
    this.updateLimits();
    this.moveCamera(fitBox(this.box(), presetDirection(view, this.sideSign), 1.25, this.fitView()), animate);
    this.setViewState(view);
  }

  setViewPreset(view: string): void {
    if (view === 'front' || view === 'top' || view === 'side' || view === 'iso') this.setView(view, true);
  }

  private setViewState(v: ViewPreset | null): void {
    if (v === this.view) return;
    this.view = v;
    this.viewListeners.emit(v);
  }

  currentView(): ViewPreset | null { return this.view; }
  onViewChange(l: (v: ViewPreset | null) => void): () => void { return this.viewListeners.add(l); }
  viewSideSign(): number { return this.sideSign; }

  frameAll(animate = true): void {
    this.updateLimits();
    const o = this.camera.position.clone().sub(this.controls.target);
    this.moveCamera(fitBox(this.box(), [o.x, o.y, o.z], 1.25, this.fitView()), animate);
  }

  frameSelection(): boolean {
    let box: Box3 | null = null;
    const sel = this.fans.selectionBox();
    if (sel) box = { min: [sel.min.x, sel.min.y, sel.min.z], max: [sel.max.x, sel.max.y, sel.max.z] };
    else {
      const z = this.tower.highlighted;
      const f = z && this.dims ? this.frames[z] : undefined;
      if (f) {
        const b = new THREE.Box3();
        for (const su of [-1, 1]) for (const sv of [-1, 1]) {
          b.expandByPoint(new THREE.Vector3(
            f.center[0]! + f.uDir[0]! * f.uExtent * su + f.vDir[0]! * f.vExtent * sv,
            f.center[1]! + f.uDir[1]! * f.uExtent * su + f.vDir[1]! * f.vExtent * sv,
            f.center[2]! + f.uDir[2]! * f.uExtent * su + f.vDir[2]! * f.vExtent * sv,
          ));
        }
        b.expandByScalar(0.2);
        box = { min: [b.min.x, b.min.y, b.min.z], max: [b.max.x, b.max.y, b.max.z] };
      }
    }
    if (!box) return false;
    this.updateLimits();
    const o = this.camera.position.clone().sub(this.controls.target);
    this.moveCamera(fitBox(growSmallBox(box), [o.x, o.y, o.z], 1.08, this.fitView()), true);
    this.setViewState(null);
    return true;
  }

  cameraYawPitch(): { yaw: number; pitch: number; distance: number } {
    const o = this.camera.position.clone().sub(this.controls.target);
    return yawPitchOf([o.x, o.y, o.z]);
  }

  orbitBy(dyaw: number, dpitch: number): void {
    const o = this.camera.position.clone().sub(this.controls.target);
    const next = orbitOffset([o.x, o.y, o.z], dyaw, dpitch, this.controls.maxPolarAngle, this.controls.minPolarAngle);
    if (!next) return;
    this.tween = null;
    this.camera.position.set(this.controls.target.x + next[0], this.controls.target.y + next[1], this.controls.target.z + next[2]);
    this.camera.lookAt(this.controls.target);
    this.setViewState(null);
    this.wake();
  }

  onCameraChange(l: (a: { yaw: number; pitch: number }) => void): () => void { return this.cameraListeners.add(l); }

  private tellCamera(): void {
    if (this.cameraListeners.size === 0) return;
    const p = this.camera.position;
    const t = this.controls.target;
    const key = [p.x, p.y, p.z, t.x, t.y, t.z].map((v) => v.toFixed(3)).join(',') + `|${this.width}x${this.height}`;
    if (key === this.lastCameraKey) return;
    this.lastCameraKey = key;
    const { yaw, pitch } = this.cameraYawPitch();
    this.cameraListeners.emit({ yaw, pitch });
  }

  private keepAboveFloor(): void {
    const t = this.controls.target;
    if (t.y < 0) {
      this.camera.position.y -= t.y;
      t.y = 0;
    }
    if (this.camera.position.y < -0.1) this.camera.position.y = -0.1;
  }

  private readonly onControlsStart = () => {
    this.interacting = true;
    this.tween = null;
    this.setViewState(null);
  };

  private readonly onControlsEnd = () => {
    this.interacting = false;
    this.interactUntil = this.now() + 450;
  };

  private readonly onControlsChange = () => { this.dirty = true; };

  // Picking and hover ----------------------------------------------------------------------------------

  private rayAt(x: number, y: number): { origin: V3; dir: V3 } {
    const r = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((x - r.left) / (r.width || 1)) * 2 - 1, -((y - r.top) / (r.height || 1)) * 2 + 1);
    const rc = new THREE.Raycaster();
    rc.setFromCamera(ndc, this.camera);
    const o = rc.ray.origin;
    const d = rc.ray.direction;
    return { origin: [o.x, o.y, o.z], dir: [d.x, d.y, d.z] };
  }

  private scenePick(p: FanPick | null): ScenePick | null {
    return p ? { zoneId: p.zoneId, slotIndex: p.slotIndex, side: p.side, channelId: this.channelByKey.get(fanKey(p.zoneId, p.slotIndex, p.side)) ?? '' } : null;
  }

  pickAt(x: number, y: number): ScenePick | null {
    return this.scenePick(this.fans.pick(this.rayAt(x, y)));
  }

  hoverAt(x: number, y: number): ScenePick | null {
    const hit = this.scenePick(this.fans.pick(this.rayAt(x, y)));
    if (this.fans.setHovered(hit)) this.dirty = true;
    this.tellHover(hit);
    return hit;
  }

  clearHover(): void {
    if (this.fans.setHovered(null)) this.dirty = true;
    this.tellHover(null);
  }

  onHover(l: (p: ScenePick | null) => void): () => void { return this.hoverListeners.add(l); }

  private tellHover(p: ScenePick | null): void {
    const a = this.hovered;
    const same = a === p || (a !== null && p !== null && a.zoneId === p.zoneId && a.slotIndex === p.slotIndex && a.side === p.side);
    this.hovered = p;
    if (!same) this.hoverListeners.emit(p);
  }

  // Selection ------------------------------------------------------------------------------------------

  setSelectedFan(zoneId: string, _slotIndex: number, side: Side = 'push'): void {
    this.selectedChannel = '';
    this.fans.setSelected({ zoneId, side });
    this.tower.setActiveZone(null);
    this.dirty = true;
  }

  selectFansByChannel(id: string): void {
    this.selectedChannel = id;
    const keys = new Set([...this.channelByKey].filter(([, ch]) => ch === id && id !== '').map(([k]) => k));
    this.fans.setSelectedKeys(keys.size > 0 ? keys : null);
    this.tower.setActiveZone(null);
    this.dirty = true;
  }

  highlightZone(zoneId: string | null): void {
    this.tower.setActiveZone(zoneId);
    this.dirty = true;
  }

  clearSelection(): void {
    this.selectedChannel = '';
    this.fans.setSelected(null);
    this.tower.setActiveZone(null);
    this.dirty = true;
  }

  hasSelection(): boolean {
    return this.fans.hasSelected() || this.tower.highlighted !== null;
  }

  selectFans(keys: { zoneId: string; side: 'push' | 'pull'; slot: number }[]): void {
    const k = keys[0];
    if (k) this.setSelectedFan(k.zoneId, k.slot, k.side);
  }

  selectChannelFans(headerId: string): void {
    this.selectFansByChannel(headerId);
  }

  // Anchors --------------------------------------------------------------------------------------------

  private project(p: THREE.Vector3 | V3): ScreenPoint {
    const v = Array.isArray(p) ? new THREE.Vector3(...p) : p.clone();
    v.project(this.camera);
    return screenPoint([v.x, v.y, v.z], this.width, this.height);
  }

  screenAnchorOf(zoneId: string, side: Side = 'push'): ScreenPoint | null {
    if (!this.dims) return null;
    const p = this.fans.ringAnchor(zoneId, side);
    if (p) return this.project(p);
    const f = this.frames[zoneId];
    return f ? this.project(f.center as V3) : null;
  }

  private annotationAnchor(zoneId: string): V3 {
    const f = this.frames[zoneId];
    if (!f) return [Number.NaN, Number.NaN, Number.NaN];
    return [f.center[0]! + 0.6 * f.normal[0]!, f.center[1]! + 0.6 * f.normal[1]!, f.center[2]! + 0.6 * f.normal[2]!];
  }

  setAdvisorAnnotations(list: readonly { id: string; anchorZoneId: string | null; text?: string; severity?: string }[]): void {
    const seen = new Set<string>();
    const next: typeof this.annotations = [];
    for (const a of list) {
      if (!a.anchorZoneId || seen.has(a.id)) continue;
      seen.add(a.id);
      next.push({ id: a.id, anchorZoneId: a.anchorZoneId, anchor: this.annotationAnchor(a.anchorZoneId) });
    }
    this.annotations = next;
  }

  advisorAnchors(): { id: string; x: number; y: number; visible: boolean }[] {
    return this.annotations.map((a) => ({ id: a.id, ...this.project(a.anchor) }));
  }

  // Simulation, rings, water ----------------------------------------------------------------------------

  setSimState(state: RigSimState): void {
    const rpm = new Map<string, number>();
    const duty = new Map<string, number>();
    for (const f of this.placed) {
      const k = fanKey(f.zoneId, f.slotIndex, f.side);
      const r = state.fans.rpm[k];
      const c = state.fans.cfm[k];
      rpm.set(k, typeof r === 'number' && Number.isFinite(r) ? r : 0);
      duty.set(k, typeof c === 'number' && Number.isFinite(c) ? Math.min(1, Math.max(0, c / 90)) : 0);
    }
    this.rpmByKey = rpm;
    this.dutyEase.set(Object.fromEntries(duty));
    if (this.fans.setRpm(rpm)) this.dirty = true;
    this.refreshRings();
    this.airflowListeners.emit({ ...state.airflow });
  }

  onAirflow(l: (a: AirflowSummary) => void): () => void { return this.airflowListeners.add(l); }

  setFlowPreviewDuty(map: ReadonlyMap<string, number> | Readonly<Record<string, number>>): void { this.flow.setPreviewDuty(map); }
  setFlowLive(on: boolean): void {
    this.flow.setLive(on);
    this.dirty = true;
  }
  setFlowEnabled(on: boolean): void {
    this.flow.setEnabled(on);
    this.dirty = true;
  }

  setRingDuty(map: ReadonlyMap<string, number>): void {
    this.ringEase.set(Object.fromEntries(map));
    this.refreshRings();
  }

  setRingMode(mode: 'role' | 'temp'): void { if (this.rings.setMode(mode)) this.refreshRings(); }
  setRingTemps(map: ReadonlyMap<string, number>): void { if (this.rings.setTemps(map)) this.refreshRings(); }
  setIdentify(id: string | null): void { if (this.rings.setIdentify(id)) this.refreshRings(); }

  setWaterState(map: ReadonlyMap<string, number>): void {
    if (this.water.setPumpRpm(map)) this.dirty = true;
  }

  /** The ring of one fan by the colouring rules (ring_looks.ts). */
  ringLookOf(key: string, f: ScenePlacedFan): RingLook {
    const channel = this.channelByKey.get(key) ?? '';
    const turning = (this.rpmByKey.get(key) ?? 0) > 0;
    return this.rings.fan({ channel, role: f.role, channelDuty: this.ringEase.values[channel], fanShare: this.dutyEase.values[key] ?? 0, turning });
  }

  /** Rewrites the rings' looks; a frame is owed only when one changed (eased duties keep frames coming themselves). */
  private refreshRings(): void {
    const fans = this.fans.setRings((k, f) => this.ringLookOf(k, f));
    if (this.water.applyLights() || fans) this.dirty = true;
  }

  // Probes (scene_probes.ts) ----------------------------------------------------------------------

  setProbes(list: readonly ProbeDraw[], box: { min: V3; max: V3 }): void { this.probes.set(list, box); }
  setProbeValues(map: ProbeValues): void { this.probes.setValues(map); }
  setSelectedProbe(id: string | null): void { this.probes.setSelected(id); }
  setProbeEditable(on: boolean): void { this.probes.setEditable(on); }
  probeAnchors(): { id: string; x: number; y: number; visible: boolean }[] { return this.probes.anchors(); }
  pickProbeAt(x: number, y: number): string | null { return this.probes.pickAt(x, y); }
  hoverProbeAt(x: number, y: number): string | null { return this.probes.hoverAt(x, y); }
  onProbeDrag(l: (id: string, pos: V3 | null) => void): () => void { return this.probes.onDrag(l); }
  onProbeMoved(l: (id: string, pos: V3) => void): () => void { return this.probes.onMoved(l); }
  gizmoBusy(): boolean { return this.probes.gizmoBusy(); }

  // Inspection and teardown --------------------------------------------------------------------------------

  /** What the scene draws, for tests and inspection. */
  inspect(): {
    look: SceneLook; fans: number; dots: number; view: ViewPreset | null; sideSign: number; ringMode: string; paused: boolean; pixelRatio: number; why: string[];
    topInset: number; identify: string | null;
  } {
    const why = [
      this.warming && 'warming', this.interacting && 'interacting', this.now() < this.interactUntil && 'woken', this.tween && 'transition', this.dirty && 'owed',
      this.ringEase.moving() && 'ring duties', this.dutyEase.moving() && 'airflow duties', this.rings.identify && 'identify',
      this.motion && this.fans.isSpinning() && 'rotors', this.motion && this.flow.isActive() && 'dots', this.motion && this.water.isActive() && 'water',
    ].filter((x): x is string => typeof x === 'string');
    return { look: this.look, fans: this.placed.length, dots: this.flow.sim.count, view: this.view, sideSign: this.sideSign, ringMode: this.rings.mode, paused: this.paused, pixelRatio: this.pixelRatio, why,
      topInset: this.topInset, identify: this.rings.identify };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.probes.sync();
    this.resizeObserver?.disconnect();
    this.controls.removeEventListener('start', this.onControlsStart);
    this.controls.removeEventListener('end', this.onControlsEnd);
    this.controls.removeEventListener('change', this.onControlsChange);
    this.controls.dispose();
    this.tower.dispose();
    this.fans.dispose();
    this.water.dispose();
    this.flow.dispose();
    this.probeField.dispose();
    for (const m of [this.grid, this.shadow]) {
      m.geometry.dispose();
      const mat = m.material as THREE.Material & { map?: THREE.Texture | null };
      mat.map?.dispose();
      mat.dispose();
    }
    this.scene.environment?.dispose();
    this.renderer.dispose();
    setSceneLookInUse(null);
  }
}
