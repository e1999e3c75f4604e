// The 3D view of the machine: the case, fans, radiators, pumps, tubes, airflow dots and probe markers
// drawn with three.js into the stage canvas. It never talks to the program: the start-up and AppHost
// feed it the rig, the simulation, duties and the selection, and ask it for picks, camera angles and
// screen anchors. It draws only inside render(), and only when a frame is owed or something moves.

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js';
import { ValueEaser } from '../kit/easing';
import { tempColor } from '../kit/status';
import { mm, towerBoxOfSize, towerDims, zoneFrames, type TowerDims, type ZoneFrame } from '../rig/model/case_model';
import { placeFans } from '../rig/model/placement_model';
import {
  activeZones, fanKey, isPushPull, pullChannelOf, radiatorDepthMm, radiatorOf, rigSpecById, sideSpecId, type RigConfig, type Role, type Side,
} from '../rig/model/rig_records';
import type { RigSimState } from '../rig/model/rig_sim_model';
import {
  ANIM_GAP_MS, caseBox, FpsCounter, FrameGate, fitBox, growSmallBox, orbitLimits, orbitOffset, paceOf, PixelRatioAdapter, presetDirection, screenPoint,
  SIMPLE_ANIM_GAP_MS, transitionPose, yawPitchOf, type Box3, type Pace, type Pose, type ScreenPoint, type V3, type ViewPreset,
} from './camera_model';
import { FanField, type FanPick, type RingLook, type ScenePlacedFan } from './fan_field';
import { FlowField } from './flow_field';
import { nearestPoint } from './pick_model';
import { probeColourOf, probeColourStep, probeTarget } from './probe_marker_model';
import { ProbeField, type MarkerItem } from './probe_field';
import { ProbeGizmo } from './probe_gizmo';
import { scenePalette, mixLinear } from './palette';
import { probeSceneLook, setSceneLookInUse, SurfaceKit, type SceneLook } from './scene_look';
import { TowerModel } from './tower_model';
import { WaterField } from './water_field';
import { Listeners } from '../core/listeners';

export interface ScenePick { zoneId: string; slotIndex: number; side: Side; channelId: string }
export interface ProbeDraw { id: string; pos: [number, number, number]; stemFrom: [number, number, number] | null; movable: boolean }
export interface AirflowSummary { intakeCfm: number; exhaustCfm: number; balance: number; noiseDba: number }

const MAX_POLAR = 0.495 * Math.PI;
const FOV = 45;
const NEAR = 0.1;
const ISO_START: V3 = [7.2, 5.6, 8.6];

/** The scene answers to these names for the selection store. */
export interface SceneSelectionTarget {
  clearSelection(): void;
  setSelectedProbe(id: string | null): void;
  selectFans(keys: { zoneId: string; side: 'push' | 'pull'; slot: number }[]): void;
  selectChannelFans(headerId: string): void;
  highlightZone(zoneId: string | null): void;
}

/** The scene's models, which need no renderer: made ahead (`sceneParts`), they spare the view's own start. */
export interface SceneParts { surfaces: SurfaceKit; tower: TowerModel; fans: FanField; water: WaterField; probes: ProbeField }

function* partSteps(look: SceneLook): Generator<void, SceneParts> {
  const surfaces = new SurfaceKit(look);
  const tower = new TowerModel(surfaces);
  yield;
  const fans = new FanField(surfaces);
  yield;
  return { surfaces, tower, fans, water: new WaterField(surfaces), probes: new ProbeField() };
}

export function sceneParts(look: SceneLook): SceneParts {
  const steps = partSteps(look);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** `sceneParts` a model or two at a time, yielding between (`yieldTask`). */
export async function scenePartsInSteps(look: SceneLook, yieldTask: () => Promise<void>): Promise<SceneParts> {
  const steps = partSteps(look);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    await yieldTask();
  }
}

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
  private readonly probes: ProbeField;
  private readonly gizmoTarget = new THREE.Object3D();
  private gizmo: ProbeGizmo | null = null;
  private readonly grid: THREE.Mesh | THREE.LineSegments;
  private readonly shadow: THREE.Mesh;
  private readonly skyLight: THREE.HemisphereLight;
  private readonly keyLight: THREE.DirectionalLight;
  private readonly fillLight: THREE.DirectionalLight;
  private readonly rimLight: THREE.DirectionalLight;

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
  private readonly ringEase = new ValueEaser(0.4, 0.05);
  private readonly dutyEase = new ValueEaser(0.5, 0.001);
  private readonly probeEase = new ValueEaser(0.4, 0.05);
  private rpmByKey = new Map<string, number>();
  private ringMode: 'role' | 'temp' = 'role';
  private ringTemps = new Map<string, number>();
  private identifyChannel: string | null = null;
  private readonly tempColours = new Map<number, THREE.Color>();
  private annotations: { id: string; anchorZoneId: string; anchor: V3 }[] = [];
  private probeDraws: ProbeDraw[] = [];
  private probeBox: { min: V3; max: V3 } = { min: [-1, 0, -1], max: [1, 2, 1] };
  private probeTemp = new Map<string, boolean>();
  private probeSteps = new Map<string, number>();
  private selectedProbe: string | null = null;
  private probeEditable = false;
  private gizmoStart: V3 | null = null;
  private gizmoDragId: string | null = null;
  private gizmoStored: V3 | null = null;
  private hovered: ScenePick | null = null;
  private lastCameraKey = '';
  private readonly viewListeners = new Listeners<ViewPreset | null>('[scene] view listener');
  private readonly cameraListeners = new Listeners<{ yaw: number; pitch: number }>('[scene] camera listener');
  private readonly airflowListeners = new Listeners<AirflowSummary>('[scene] airflow listener');
  private readonly hoverListeners = new Listeners<ScenePick | null>('[scene] hover listener');
  private readonly probeDragListeners = new Listeners<[string, V3 | null]>('[scene] probe drag listener');
  private readonly probeMovedListeners = new Listeners<[string, V3]>('[scene] probe moved listener');
  private readonly resizeObserver: ResizeObserver | null = null;

  constructor(private readonly canvas: HTMLCanvasElement, opts: SceneOptions = {}) {
    this.now = opts.now ?? (() => performance.now());
    this.reducedMotion = opts.reducedMotion ?? (() => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
    this.host = canvas.parentElement ?? canvas;
    this.look = opts.look ?? probeSceneLook();
    // Throws without WebGL; the start-up then runs without the 3D view.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: this.look === 'full', powerPreference: 'high-performance' });
    this.gate = new FrameGate(this.look === 'simple' ? SIMPLE_ANIM_GAP_MS : ANIM_GAP_MS);
    const parts = opts.parts?.surfaces.look === this.look ? opts.parts : sceneParts(this.look);
    this.surfaces = parts.surfaces;
    this.tower = parts.tower;
    this.fans = parts.fans;
    this.water = parts.water;
    this.probes = parts.probes;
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
    this.skyLight = new THREE.HemisphereLight(pal.sky, pal.ground, 1.05);
    this.keyLight = new THREE.DirectionalLight(pal.sky, 1.55);
    this.fillLight = new THREE.DirectionalLight(pal.fill, 0.5);
    this.rimLight = new THREE.DirectionalLight(pal.fill, 0.35);
    this.rimLight.position.set(0, 3, -4.2);
    this.scene.add(this.skyLight, this.keyLight, this.fillLight, this.rimLight);
    this.placeLights();
    this.grid = this.look === 'full' ? this.makeGrid() : this.makeLineGrid();
    this.shadow = this.makeShadow();
    this.scene.add(this.grid, this.shadow);
    this.flow = new FlowField(opts.random);
    this.scene.add(this.tower.group, this.water.group, this.fans.group, this.flow.group, this.probes.group, this.gizmoTarget);
    this.water.setRingStyle((look, ch) => this.pumpRingStyle(look, ch));
    if (typeof ResizeObserver === 'function') {
      this.resizeObserver = new ResizeObserver(() => this.resize());
      this.resizeObserver.observe(canvas);
      if (this.host !== canvas) this.resizeObserver.observe(this.host);
    }
    this.resize();
    setSceneLookInUse(this.look);
  }

  // Construction helpers ---------------------------------------------------------------------------------

  private placeLights(): void {
    this.keyLight.position.set(2.2 * this.sideSign, 4.2, 2.6);
    this.fillLight.position.set(-3.2 * this.sideSign, 1.6, 0.8);
    this.surfaces.setLights(this.skyLight, [this.keyLight, this.fillLight, this.rimLight]);
  }

  /**
   * The floor grid of the simple look: the same lines (every 10 cm, stronger every metre, the two axes
   * in colour, fading out around the orbit centre) drawn as line segments instead of shaded per pixel.
   * The lines are laid around the origin and the whole grid moves by whole metres with the centre.
   */
  private makeLineGrid(): THREE.LineSegments {
    const pal = scenePalette();
    const cm = mm(10);
    const majorReach = 950;
    const minorReach = 450;
    const pos: number[] = [];
    const along: number[] = [];
    // Short pieces: a line reaching behind the camera may be dropped whole by a software rasteriser. The
    // 10 cm lines fade out by 4 m from the centre and the metre lines by 9 m, so each is laid only that far
    // (plus the half metre the grid may sit off the centre).
    const piece = 50;
    const lay = (k: number, reach: number): void => {
      for (let t = -reach; t < reach; t += piece) {
        const t1 = Math.min(reach, t + piece);
        pos.push(t * cm, 0, k * cm, t1 * cm, 0, k * cm);
        pos.push(k * cm, 0, t * cm, k * cm, 0, t1 * cm);
        along.push(0, 0, 1, 1);
      }
    };
    for (let k = -minorReach; k <= minorReach; k += 10) if (k % 100 !== 0) lay(k, minorReach);
    for (let k = -900; k <= 900; k += 100) lay(k, majorReach);
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
    g.setAttribute('aAlong', new THREE.Float32BufferAttribute(along, 1));
    const mat = new THREE.ShaderMaterial({
      transparent: true, depthWrite: false,
      uniforms: { uCol: { value: pal.text2 }, uAxW: { value: pal.axW }, uAxD: { value: pal.axD }, uCentre: { value: new THREE.Vector2() }, uCm: { value: cm } },
      vertexShader: `
        attribute float aAlong; uniform float uCm;
        varying vec2 vW; varying float vKind;
        void main(){
          vec4 w = modelMatrix * vec4(position, 1.0);
          vW = w.xz;
          float r = abs((aAlong < 0.5 ? w.z : w.x) / uCm);
          vKind = r < 0.5 ? 2.0 + aAlong : (abs(mod(r + 50.0, 100.0) - 50.0) < 0.5 ? 1.0 : 0.0);
          gl_Position = projectionMatrix * viewMatrix * w;
        }`,
      fragmentShader: `
        uniform vec3 uCol; uniform vec3 uAxW; uniform vec3 uAxD; uniform vec2 uCentre; uniform float uCm;
        varying vec2 vW; varying float vKind;
        void main(){
          float d = length(vW - uCentre) / uCm;
          vec3 col = uCol;
          float a = vKind > 0.5 ? 0.22 : 0.1 * (1.0 - smoothstep(150.0, 400.0, d));
          if (vKind > 2.5) { col = uAxD; a = 0.55; } else if (vKind > 1.5) { col = uAxW; a = 0.55; }
          gl_FragColor = vec4(col, a * (1.0 - smoothstep(270.0, 900.0, d)));
          #include <colorspace_fragment>
        }`,
    });
    const l = new THREE.LineSegments(g, mat);
    l.position.y = -0.15;
    l.renderOrder = -2;
    l.frustumCulled = false;
    l.raycast = () => {};
    l.userData.step = 100 * cm;
    return l;
  }

  private makeGrid(): THREE.Mesh {
    const pal = scenePalette();
    const size = 6000 * mm(10);
    const mat = new THREE.ShaderMaterial({
      transparent: true, depthWrite: false, extensions: {} as THREE.ShaderMaterial['extensions'],
      uniforms: { uCol: { value: pal.text2 }, uAxW: { value: pal.axW }, uAxD: { value: pal.axD }, uCentre: { value: new THREE.Vector2() }, uCm: { value: mm(10) } },
      vertexShader: 'varying vec3 vW; void main(){ vec4 w = modelMatrix * vec4(position,1.0); vW = w.xyz; gl_Position = projectionMatrix * viewMatrix * w; }',
      fragmentShader: `
        uniform vec3 uCol; uniform vec3 uAxW; uniform vec3 uAxD; uniform vec2 uCentre; uniform float uCm;
        varying vec3 vW;
        float lineAt(vec2 p, float step){ vec2 g = abs(fract(p / step - 0.5) - 0.5) * step / fwidth(p); return 1.0 - min(min(g.x, g.y), 1.0); }
        void main(){
          vec2 p = vW.xz / uCm;
          vec2 w2 = fwidth(p);
          float w = max(w2.x, w2.y);
          float minor = lineAt(p, 10.0) * clamp(1.0 - w / 3.5, 0.0, 1.0);
          float major = lineAt(p, 100.0);
          float a = max(0.35 * minor, 0.8 * major) * 0.2;
          vec3 col = uCol;
          float ax = 1.0 - min(abs(p.y) / w2.y, 1.0);
          float az = 1.0 - min(abs(p.x) / w2.x, 1.0);
          if (ax > 0.0) { col = uAxW; a = max(a, 0.55 * ax); }
          if (az > 0.0) { col = uAxD; a = max(a, 0.55 * az); }
          float d = length(vW.xz - uCentre) / uCm;
          a *= 1.0 - smoothstep(270.0, 900.0, d);
          gl_FragColor = vec4(col, a);
          #include <colorspace_fragment>
        }`,
    });
    const g = new THREE.PlaneGeometry(size, size).rotateX(-Math.PI / 2);
    const m = new THREE.Mesh(g, mat);
    m.position.y = -0.15;
    m.renderOrder = -2;
    m.frustumCulled = false;
    m.raycast = () => {};
    return m;
  }

  /**
   * The soft floor shadow under the case: darkest in the middle, fading to nothing at its edges, worked
   * out per pixel from the distance to the edge (no texture to sample).
   */
  private makeShadow(): THREE.Mesh {
    const mat = new THREE.ShaderMaterial({
      transparent: true, depthWrite: false,
      vertexShader: 'varying vec2 vUv; void main(){ vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }',
      fragmentShader: `
        varying vec2 vUv;
        void main(){
          float a = min(1.0, max(abs(vUv.x - 0.5), abs(vUv.y - 0.5)) * 2.0);
          float alpha = a < 0.55 ? 0.75 - 0.4 * a / 0.55 : 0.35 * (1.0 - (a - 0.55) / 0.45);
          gl_FragColor = vec4(0.0, 0.0, 0.0, 0.7 * max(alpha, 0.0));
        }`,
    });
    const m = new THREE.Mesh(new THREE.PlaneGeometry(1, 1).rotateX(-Math.PI / 2), mat);
    m.position.y = -0.15 + mm(1.5);
    m.renderOrder = -1;
    m.raycast = () => {};
    const mid = towerBoxOfSize('mid');
    m.scale.set(mid.w + mm(220), 1, mid.d + mm(220));
    return m;
  }

  // Rebuild ------------------------------------------------------------------------------------------

  rebuildFromConfig(rig: RigConfig): void {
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
      this.placeLights();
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
        this.placed.push({ zoneId: z.id, slotIndex: p.index, role, side: p.side, placement: p, bound: channel !== '', reverse: reverse[p.side], onWindow: wall && dims.frame.sideWall === 'window' });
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
    return this.interacting || this.now() < this.interactUntil || this.tween !== null || (this.gizmo?.dragging ?? false);
  }

  private animating(): boolean {
    if (this.ringEase.moving || this.dutyEase.moving || this.identifyChannel !== null) return true;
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
    if (this.probeEase.step(dt) && this.recolourProbes(false)) this.dirty = true;
  }

  private warming = false;

  /**
   * Builds the shaders of what the scene holds a few at a time, yielding between (`yieldTask`), so that
   * the first frame does not hold the page while a software renderer compiles them all at once. Frames
   * wait until it is done.
   */
  async warmUp(yieldTask: () => Promise<void>, budgetMs = 40): Promise<void> {
    this.warming = true;
    try {
      const gl = this.renderer.getContext();
      const seen = new Set<THREE.Material>();
      const parts: THREE.Object3D[] = [];
      this.scene.traverse((o) => {
        const m = (o as THREE.Object3D & { material?: THREE.Material | THREE.Material[] }).material;
        if (m && o.visible && (Array.isArray(m) ? m : [m]).some((x) => !seen.has(x))) {
          for (const x of Array.isArray(m) ? m : [m]) seen.add(x);
          parts.push(o);
        }
      });
      // The caller's task is long enough already: the first part waits for a task of its own.
      await yieldTask();
      let start = this.now();
      for (const part of parts) {
        if (this.disposed) return;
        // Asking for the link status waits for this part's programs only.
        for (const m of this.renderer.compile(part, this.camera, this.scene)) {
          const program = (this.renderer.properties.get(m) as { currentProgram?: { program: WebGLProgram } }).currentProgram;
          if (program) gl.getProgramParameter(program.program, gl.LINK_STATUS);
        }
        if (this.now() - start >= budgetMs) {
          await yieldTask();
          start = this.now();
        }
      }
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
    this.probes.face(this.camera);
    this.gizmo?.updatePose();
    if (this.motion) {
      this.fans.step(dt);
      this.flow.step(this.dutyEase.values(), Math.min(dt, 0.05));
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
    this.syncGizmo();
  }

  setMotion(on: boolean): void {
    this.motion = on;
    this.dirty = true;
  }

  snapLive(): void {
    this.ringEase.snapAll();
    this.dutyEase.snapAll();
    this.probeEase.snapAll();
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

  private measureTopInset(): void {
    if (this.host === this.canvas) return;
    const top = this.host.getBoundingClientRect().top;
    let bottom = -1;
    for (const el of Array.from(this.host.children)) {
      if (!(el instanceof HTMLElement) || !el.matches('.ov-tl, .ov-tr, .ov-tcol')) continue;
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
    this.dutyEase.set(duty);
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
    this.ringEase.set(map);
    this.refreshRings();
  }

  setRingMode(mode: 'role' | 'temp'): void {
    if (mode === this.ringMode) return;
    this.ringMode = mode;
    this.refreshRings();
  }

  setRingTemps(map: ReadonlyMap<string, number>): void {
    this.ringTemps = new Map(map);
    if (this.ringMode === 'temp') this.refreshRings();
  }

  setIdentify(id: string | null): void {
    const next = id || null;
    if (next === this.identifyChannel) return;
    this.identifyChannel = next;
    this.refreshRings();
  }

  setWaterState(map: ReadonlyMap<string, number>): void {
    if (this.water.setPumpRpm(map)) this.dirty = true;
  }

  private tempCol(t: number | undefined): THREE.Color {
    const deg = typeof t === 'number' && Number.isFinite(t) ? Math.round(t) : 0;
    let c = this.tempColours.get(deg);
    if (!c) {
      c = new THREE.Color(tempColor(deg));
      this.tempColours.set(deg, c);
    }
    return c;
  }

  /** The ring of one fan by the colouring rules: role or temperature colour, duty as brightness, identify pulse. */
  ringLookOf(key: string, f: ScenePlacedFan): RingLook {
    const pal = scenePalette();
    const ch = this.channelByKey.get(key) ?? '';
    if (!ch) return { col: pal.diffuser, lit: 0 };
    let col = f.role === 'exhaust' ? pal.flowOut : pal.flowIn;
    if (this.ringMode === 'temp') col = this.tempCol(this.ringTemps.get(ch));
    const ring = this.ringEase.get(ch);
    const u = typeof ring === 'number' && Number.isFinite(ring) ? ring / 100 : this.dutyEase.get(key) ?? 0;
    let lit = (this.rpmByKey.get(key) ?? 0) > 0 ? 0.35 + 0.65 * Math.min(1, Math.max(0, u)) : 0.25;
    if (this.identifyChannel) {
      if (ch === this.identifyChannel) return { col, lit: -1 };
      lit *= 0.08;
      return { col, lit, glow: false };
    }
    return { col, lit };
  }

  private pumpRingStyle(look: RingLook, ch: string): RingLook {
    let { col, lit } = look;
    if (this.ringMode === 'temp' && ch) {
      col = this.tempCol(this.ringTemps.get(ch));
      lit = Math.max(lit, 0.25);
    }
    if (this.identifyChannel) lit = ch === this.identifyChannel ? -1 : lit * 0.08;
    return { col, lit };
  }

  /** Rewrites the rings' looks; a frame is owed only when one changed (eased duties keep frames coming themselves). */
  private refreshRings(): void {
    const fans = this.fans.setRings((k, f) => this.ringLookOf(k, f));
    if (this.water.applyLights() || fans) this.dirty = true;
  }

  // Probes ---------------------------------------------------------------------------------------------

  setProbes(list: readonly ProbeDraw[], box: { min: V3; max: V3 }): void {
    let draws = list.map((d) => ({ ...d }));
    if (this.gizmo?.dragging && this.gizmoDragId) {
      const id = this.gizmoDragId;
      const incoming = draws.find((d) => d.id === id);
      if (incoming) this.gizmoStored = [...incoming.pos];
      const p = this.gizmoTarget.position;
      draws = draws.map((d) => (d.id === id ? { ...d, pos: [p.x, p.y, p.z] } : d));
    }
    this.probeDraws = draws;
    this.probeBox = box;
    this.probes.set(draws.map((d): MarkerItem => ({ id: d.id, pos: d.pos, stemFrom: d.stemFrom })), box.min[1]);
    const ids = new Set(draws.map((d) => d.id));
    for (const id of [...this.probeSteps.keys()]) if (!ids.has(id)) this.probeSteps.delete(id);
    this.probes.setSelected(this.probeDraws.findIndex((d) => d.id === this.selectedProbe));
    this.recolourProbes(true);
    this.syncGizmo();
    this.dirty = true;
  }

  setProbeValues(map: ReadonlyMap<string, { value: number | null; temp: boolean }> | Readonly<Record<string, { value: number | null; temp: boolean }>>): void {
    const get = (id: string) => (map instanceof Map ? map.get(id) : (map as Readonly<Record<string, { value: number | null; temp: boolean }>>)[id]);
    const targets = new Map<string, number>();
    for (const d of this.probeDraws) {
      const e = get(d.id);
      if (!e) continue;
      this.probeTemp.set(d.id, e.temp);
      if (typeof e.value === 'number' && Number.isFinite(e.value)) targets.set(d.id, probeTarget(e.value));
    }
    this.probeEase.set(targets);
    if (this.recolourProbes(false)) this.dirty = true;
  }

  private recolourProbes(force: boolean): boolean {
    const steps = new Map<string, number>();
    for (const d of this.probeDraws) steps.set(d.id, probeColourStep(this.probeEase.get(d.id), this.probeTemp.get(d.id) === true));
    let changed = force;
    for (const [id, s] of steps) if (!Object.is(this.probeSteps.get(id), s)) changed = true;
    if (!changed) return false;
    this.probeSteps = steps;
    const pal = scenePalette();
    const none = mixLinear(pal.text2, pal.bg, 0.55);
    const repainted = this.probes.setColours(this.probeDraws.map((d) => {
      const c = probeColourOf(this.probeEase.get(d.id), this.probeTemp.get(d.id) === true);
      return c.kind === 'none' ? none : c.kind === 'temp' ? this.tempCol(c.degree) : pal.text2;
    }));
    return repainted || force;
  }

  setSelectedProbe(id: string | null): void {
    this.selectedProbe = id;
    this.probes.setSelected(this.probeDraws.findIndex((d) => d.id === id));
    this.syncGizmo();
    this.dirty = true;
  }

  setProbeEditable(on: boolean): void {
    this.probeEditable = on;
    this.syncGizmo();
  }

  probeAnchors(): { id: string; x: number; y: number; visible: boolean }[] {
    return this.probeDraws.map((d) => ({ id: d.id, ...this.project(d.pos) }));
  }

  pickProbeAt(x: number, y: number): string | null {
    const r = this.canvas.getBoundingClientRect();
    const i = nearestPoint(this.probeAnchors(), x - r.left, y - r.top, 12);
    return i >= 0 ? this.probeDraws[i]!.id : null;
  }

  hoverProbeAt(x: number, y: number): string | null {
    if (this.gizmoBusy()) return null;
    const id = this.pickProbeAt(x, y);
    if (this.probes.setHovered(id ? this.probeDraws.findIndex((d) => d.id === id) : -1)) this.dirty = true;
    return id;
  }

  onProbeDrag(l: (id: string, pos: V3 | null) => void): () => void { return this.probeDragListeners.add(([id, p]) => l(id, p)); }
  onProbeMoved(l: (id: string, pos: V3) => void): () => void { return this.probeMovedListeners.add(([id, p]) => l(id, p)); }
  gizmoBusy(): boolean { return this.gizmo?.busy() ?? false; }

  private clampToProbeBox = (p: V3): V3 => {
    const { min, max } = this.probeBox;
    return [Math.min(max[0], Math.max(min[0], p[0])), Math.min(max[1], Math.max(min[1], p[1])), Math.min(max[2], Math.max(min[2], p[2]))];
  };

  private syncGizmo(): void {
    const d = this.probeDraws.find((x) => x.id === this.selectedProbe);
    const want = !!d && d.movable && this.probeEditable && !this.paused && !this.disposed && this.probeDraws.indexOf(d) < 16;
    if (!want) {
      if (this.gizmo) {
        if (this.gizmo.dragging) this.cancelDrag();
        this.scene.remove(this.gizmo);
        this.gizmo.dispose();
        this.gizmo = null;
        this.dirty = true;
      }
      return;
    }
    if (!this.gizmo) {
      const g = new ProbeGizmo(this.camera, this.canvas, this.clampToProbeBox);
      g.onDragging = (on) => (on ? this.dragStart() : this.dragEnd());
      g.onObjectChange = () => this.dragMove();
      g.onChange = () => { this.dirty = true; };
      this.gizmo = g;
      this.scene.add(g);
    }
    if (!this.gizmo.dragging) this.gizmoTarget.position.set(...d!.pos);
    this.gizmo.attachObject(this.gizmoTarget);
  }

  private dragStart(): void {
    this.controls.enabled = false;
    this.interacting = true;
    const p = this.gizmoTarget.position;
    this.gizmoStart = [p.x, p.y, p.z];
    this.gizmoDragId = this.selectedProbe;
    this.gizmoStored = this.probeDraws.find((d) => d.id === this.selectedProbe)?.pos.slice() as V3 ?? null;
  }

  private dragMove(): void {
    const id = this.selectedProbe;
    const i = this.probeDraws.findIndex((d) => d.id === id);
    if (!id || i < 0) return;
    const p = this.gizmoTarget.position;
    const pos: V3 = [p.x, p.y, p.z];
    this.probeDraws[i] = { ...this.probeDraws[i]!, pos };
    this.probes.move(i, pos);
    this.probeDragListeners.emit([id, pos]);
    this.dirty = true;
  }

  private dragEnd(): void {
    this.controls.enabled = true;
    this.interacting = false;
    this.interactUntil = this.now() + 450;
    const id = this.gizmoDragId;
    const start = this.gizmoStart;
    this.gizmoDragId = null;
    this.gizmoStart = null;
    if (!id) return;
    this.probeDragListeners.emit([id, null]);
    const p = this.gizmoTarget.position;
    if (start && Math.hypot(p.x - start[0], p.y - start[1], p.z - start[2]) > 1e-6) this.probeMovedListeners.emit([id, [p.x, p.y, p.z]]);
  }

  private cancelDrag(): void {
    this.controls.enabled = true;
    this.interacting = false;
    this.interactUntil = this.now() + 450;
    const id = this.gizmoDragId;
    const back = this.gizmoStored;
    this.gizmo?.cancelQuietly();
    this.gizmoDragId = null;
    this.gizmoStart = null;
    if (!id) return;
    const i = this.probeDraws.findIndex((d) => d.id === id);
    if (back && i >= 0) {
      this.probeDraws[i] = { ...this.probeDraws[i]!, pos: back };
      this.probes.move(i, back);
      this.gizmoTarget.position.set(...back);
    }
    this.probeDragListeners.emit([id, null]);
  }

  // Inspection and teardown --------------------------------------------------------------------------------

  /** What the scene draws, for tests and inspection. */
  inspect(): { look: SceneLook; fans: number; dots: number; view: ViewPreset | null; sideSign: number; ringMode: string; paused: boolean; pixelRatio: number; why: string[] } {
    const why = [
      this.warming && 'warming', this.interacting && 'interacting', this.now() < this.interactUntil && 'woken', this.tween && 'transition', this.dirty && 'owed',
      this.ringEase.moving && 'ring duties', this.dutyEase.moving && 'airflow duties', this.identifyChannel && 'identify',
      this.motion && this.fans.isSpinning() && 'rotors', this.motion && this.flow.isActive() && 'dots', this.motion && this.water.isActive() && 'water',
    ].filter((x): x is string => typeof x === 'string');
    return { look: this.look, fans: this.placed.length, dots: this.flow.sim.count, view: this.view, sideSign: this.sideSign, ringMode: this.ringMode, paused: this.paused, pixelRatio: this.pixelRatio, why };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.syncGizmo();
    this.resizeObserver?.disconnect();
    this.controls.removeEventListener('start', this.onControlsStart);
    this.controls.removeEventListener('end', this.onControlsEnd);
    this.controls.removeEventListener('change', this.onControlsChange);
    this.controls.dispose();
    this.tower.dispose();
    this.fans.dispose();
    this.water.dispose();
    this.flow.dispose();
    this.probes.dispose();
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
