// The probe markers of the 3D view: where they stand, their colours from the eased readings, which
// one is selected, picking them on the screen, and dragging the selected one with the gizmo (kept
// inside the probes' box; Escape puts it back where it was).

import * as THREE from 'three';
import type { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { EasedRecord } from '../kit/easing';
import { Listeners } from '../core/listeners';
import type { ScreenPoint, V3 } from './camera_model';
import { mixLinear, scenePalette } from './palette';
import { nearestPoint } from './pick_model';
import { ProbeField, type MarkerItem } from './probe_field';
import { ProbeGizmo } from './probe_gizmo';
import { probeColourOf, probeColourStep, probeTarget } from './probe_marker_model';

export interface ProbeDraw { id: string; pos: [number, number, number]; stemFrom: [number, number, number] | null; movable: boolean }

export type ProbeValues = ReadonlyMap<string, { value: number | null; temp: boolean }> | Readonly<Record<string, { value: number | null; temp: boolean }>>;

/** What the markers use of the scene around them. */
export interface ProbeStage {
  readonly scene: THREE.Scene;
  readonly camera: THREE.PerspectiveCamera;
  readonly canvas: HTMLCanvasElement;
  readonly controls: OrbitControls;
  /** Whether the gizmo may show: the scene is neither paused nor disposed. */
  live(): boolean;
  /** A frame is owed. */
  owe(): void;
  /** A drag starts (true) or ends (false): the camera controls stop or start again. */
  dragging(on: boolean): void;
  tempColour(t: number | undefined): THREE.Color;
  project(p: V3): ScreenPoint;
}

export class SceneProbes {
  /** What the gizmo moves; the scene holds it. */
  readonly target = new THREE.Object3D();
  private readonly ease = new EasedRecord(0.4, 0.05);
  private gizmo: ProbeGizmo | null = null;
  private draws: ProbeDraw[] = [];
  private box: { min: V3; max: V3 } = { min: [-1, 0, -1], max: [1, 2, 1] };
  private temp = new Map<string, boolean>();
  private steps = new Map<string, number>();
  private selected: string | null = null;
  private editable = false;
  private dragStartAt: V3 | null = null;
  private dragId: string | null = null;
  private stored: V3 | null = null;
  private readonly dragListeners = new Listeners<[string, V3 | null]>('[scene] probe drag listener');
  private readonly movedListeners = new Listeners<[string, V3]>('[scene] probe moved listener');

  constructor(private readonly stage: ProbeStage, private readonly field: ProbeField) {}

  get dragging(): boolean { return this.gizmo?.dragging ?? false; }

  /** Keeps the gizmo turned to the camera; called each drawn frame. */
  updatePose(): void { this.gizmo?.updatePose(); }

  /**
   * Markers show their eased value only as a colour step: answers whether a marker's colour changed
   * after `dt` seconds of easing.
   */
  step(dt: number): boolean { return this.ease.step(dt) && this.recolour(false); }

  snap(): void { this.ease.snapAll(); }

  set(list: readonly ProbeDraw[], box: { min: V3; max: V3 }): void {
    let draws = list.map((d) => ({ ...d }));
    if (this.gizmo?.dragging && this.dragId) {
      const id = this.dragId;
      const incoming = draws.find((d) => d.id === id);
      if (incoming) this.stored = [...incoming.pos];
      const p = this.target.position;
      draws = draws.map((d) => (d.id === id ? { ...d, pos: [p.x, p.y, p.z] } : d));
    }
    this.draws = draws;
    this.box = box;
    this.field.set(draws.map((d): MarkerItem => ({ id: d.id, pos: d.pos, stemFrom: d.stemFrom })), box.min[1]);
    const ids = new Set(draws.map((d) => d.id));
    for (const id of [...this.steps.keys()]) if (!ids.has(id)) this.steps.delete(id);
    this.field.setSelected(this.draws.findIndex((d) => d.id === this.selected));
    this.recolour(true);
    this.sync();
    this.stage.owe();
  }

  setValues(map: ProbeValues): void {
    const get = (id: string) => (map instanceof Map ? map.get(id) : (map as Readonly<Record<string, { value: number | null; temp: boolean }>>)[id]);
    const targets: Record<string, number> = {};
    for (const d of this.draws) {
      const e = get(d.id);
      if (!e) continue;
      this.temp.set(d.id, e.temp);
      if (typeof e.value === 'number' && Number.isFinite(e.value)) targets[d.id] = probeTarget(e.value);
    }
    this.ease.set(targets);
    if (this.recolour(false)) this.stage.owe();
  }

  setSelected(id: string | null): void {
    this.selected = id;
    this.field.setSelected(this.draws.findIndex((d) => d.id === id));
    this.sync();
    this.stage.owe();
  }

  setEditable(on: boolean): void {
    this.editable = on;
    this.sync();
  }

  anchors(): { id: string; x: number; y: number; visible: boolean }[] {
    return this.draws.map((d) => ({ id: d.id, ...this.stage.project(d.pos) }));
  }

  pickAt(x: number, y: number): string | null {
    const r = this.stage.canvas.getBoundingClientRect();
    const i = nearestPoint(this.anchors(), x - r.left, y - r.top, 12);
    return i >= 0 ? this.draws[i]!.id : null;
  }

  hoverAt(x: number, y: number): string | null {
    if (this.gizmoBusy()) return null;
    const id = this.pickAt(x, y);
    if (this.field.setHovered(id ? this.draws.findIndex((d) => d.id === id) : -1)) this.stage.owe();
    return id;
  }

  onDrag(l: (id: string, pos: V3 | null) => void): () => void { return this.dragListeners.add(([id, p]) => l(id, p)); }
  onMoved(l: (id: string, pos: V3) => void): () => void { return this.movedListeners.add(([id, p]) => l(id, p)); }
  gizmoBusy(): boolean { return this.gizmo?.busy() ?? false; }

  /** Shows the gizmo on the selected marker when it may be moved, removes it otherwise. */
  sync(): void {
    const d = this.draws.find((x) => x.id === this.selected);
    const want = !!d && d.movable && this.editable && this.stage.live() && this.draws.indexOf(d) < 16;
    if (!want) {
      if (this.gizmo) {
        if (this.gizmo.dragging) this.cancelDrag();
        this.stage.scene.remove(this.gizmo);
        this.gizmo.dispose();
        this.gizmo = null;
        this.stage.owe();
      }
      return;
    }
    if (!this.gizmo) {
      const g = new ProbeGizmo(this.stage.camera, this.stage.canvas, this.clampToBox);
      g.onDragging = (on) => (on ? this.dragStart() : this.dragEnd());
      g.onObjectChange = () => this.dragMove();
      g.onChange = () => this.stage.owe();
      this.gizmo = g;
      this.stage.scene.add(g);
    }
    if (!this.gizmo.dragging) this.target.position.set(...d!.pos);
    this.gizmo.attachObject(this.target);
  }

  private recolour(force: boolean): boolean {
    const steps = new Map<string, number>();
    for (const d of this.draws) steps.set(d.id, probeColourStep(this.ease.values[d.id], this.temp.get(d.id) === true));
    let changed = force;
    for (const [id, s] of steps) if (!Object.is(this.steps.get(id), s)) changed = true;
    if (!changed) return false;
    this.steps = steps;
    const pal = scenePalette();
    const none = mixLinear(pal.text2, pal.bg, 0.55);
    const repainted = this.field.setColours(this.draws.map((d) => {
      const c = probeColourOf(this.ease.values[d.id], this.temp.get(d.id) === true);
      return c.kind === 'none' ? none : c.kind === 'temp' ? this.stage.tempColour(c.degree) : pal.text2;
    }));
    return repainted || force;
  }

  private readonly clampToBox = (p: V3): V3 => {
    const { min, max } = this.box;
    return [Math.min(max[0], Math.max(min[0], p[0])), Math.min(max[1], Math.max(min[1], p[1])), Math.min(max[2], Math.max(min[2], p[2]))];
  };

  private dragStart(): void {
    this.stage.dragging(true);
    const p = this.target.position;
    this.dragStartAt = [p.x, p.y, p.z];
    this.dragId = this.selected;
    this.stored = this.draws.find((d) => d.id === this.selected)?.pos.slice() as V3 ?? null;
  }

  private dragMove(): void {
    const id = this.selected;
    const i = this.draws.findIndex((d) => d.id === id);
    if (!id || i < 0) return;
    const p = this.target.position;
    const pos: V3 = [p.x, p.y, p.z];
    this.draws[i] = { ...this.draws[i]!, pos };
    this.field.move(i, pos);
    this.dragListeners.emit([id, pos]);
    this.stage.owe();
  }

  private dragEnd(): void {
    this.stage.dragging(false);
    const id = this.dragId;
    const start = this.dragStartAt;
    this.dragId = null;
    this.dragStartAt = null;
    if (!id) return;
    this.dragListeners.emit([id, null]);
    const p = this.target.position;
    if (start && Math.hypot(p.x - start[0], p.y - start[1], p.z - start[2]) > 1e-6) this.movedListeners.emit([id, [p.x, p.y, p.z]]);
  }

  private cancelDrag(): void {
    this.stage.dragging(false);
    const id = this.dragId;
    const back = this.stored;
    this.gizmo?.cancelQuietly();
    this.dragId = null;
    this.dragStartAt = null;
    if (!id) return;
    const i = this.draws.findIndex((d) => d.id === id);
    if (back && i >= 0) {
      this.draws[i] = { ...this.draws[i]!, pos: back };
      this.field.move(i, back);
      this.target.position.set(...back);
    }
    this.dragListeners.emit([id, null]);
  }
}
