// The three-axis move gizmo of a free probe marker: arrows along x, y and z and a square that drags
// in the screen plane. It reads the pointer on the canvas in the capture phase, before the orbit
// controls and the scene's click handling, and a completed drag swallows the click that follows.

import * as THREE from 'three';
import type { V3 } from './camera_model';
import { dragTo, handleFade, startAxisDrag, startViewDrag, type GizmoDrag } from './gizmo_model';
import { scenePalette } from './palette';

interface Handle { id: string; axis: 'x' | 'y' | 'z' | 'view'; node: THREE.Object3D; mats: THREE.MeshBasicMaterial[]; shells: THREE.MeshBasicMaterial[]; proxies: THREE.Mesh[]; base: THREE.Color; fade: number; pickable: boolean }

const AXES: Record<'x' | 'y' | 'z', V3> = { x: [1, 0, 0], y: [0, 1, 0], z: [0, 0, 1] };

const basic = (color: THREE.Color, opacity: number, order: number, side: THREE.Side = THREE.FrontSide) => {
  const m = new THREE.MeshBasicMaterial({ color, transparent: true, opacity, depthTest: false, depthWrite: false, toneMapped: false, side });
  return Object.assign(m, { userData: { order } });
};

export class ProbeGizmo extends THREE.Object3D {
  onDragging: (on: boolean) => void = () => {};
  onObjectChange: () => void = () => {};
  onChange: () => void = () => {};
  private target: THREE.Object3D | null = null;
  private readonly handles: Handle[] = [];
  private readonly screen = new THREE.Group();
  private drag: { handle: Handle; pointerId: number; geo: GizmoDrag; moved: boolean } | null = null;
  private hoveredId: string | null = null;
  private suppressClickUntil = 0;
  private readonly raycaster = new THREE.Raycaster();
  private readonly listeners: [EventTarget, string, (e: Event) => void, boolean][] = [];

  constructor(private readonly camera: THREE.PerspectiveCamera, private readonly canvas: HTMLCanvasElement, private readonly clamp: (p: V3) => V3) {
    super();
    this.name = 'probe-gizmo';
    const pal = scenePalette();
    this.add(this.screen);
    this.handles.push(this.viewHandle(pal));
    for (const [axis, colour, i] of [['x', pal.axW, 0], ['y', pal.axH, 1], ['z', pal.axD, 2]] as const) this.handles.push(this.axisHandle(axis, colour, i, pal.bg));
    this.on(canvas, 'pointerdown', (e) => this.down(e as PointerEvent), true);
    this.on(canvas, 'pointermove', (e) => this.move(e as PointerEvent), true);
    this.on(window, 'pointerup', (e) => this.pointerUp(e as PointerEvent, true), true);
    this.on(canvas, 'pointercancel', (e) => this.pointerUp(e as PointerEvent, false), true);
    this.on(canvas, 'lostpointercapture', (e) => this.pointerUp(e as PointerEvent, false), true);
    this.on(canvas, 'pointerleave', () => { if (!this.drag) this.setHover(null); }, true);
    this.on(window, 'click', (e) => {
      if (performance.now() < this.suppressClickUntil) {
        this.suppressClickUntil = 0;
        e.stopPropagation();
        e.preventDefault();
      }
    }, true);
    this.on(window, 'keydown', (e) => {
      if (this.drag && (e as KeyboardEvent).key === 'Escape') {
        e.stopPropagation();
        this.target?.position.set(...this.drag.geo.p0);
        this.onObjectChange();
        this.end(false);
      }
    }, true);
  }

  private on(t: EventTarget, type: string, fn: (e: Event) => void, capture: boolean): void {
    t.addEventListener(type, fn, capture);
    this.listeners.push([t, type, fn, capture]);
  }

  private axisHandle(axis: 'x' | 'y' | 'z', colour: THREE.Color, i: number, bg: THREE.Color): Handle {
    const node = new THREE.Group();
    const order = 9100 + 4 * i;
    const shaft = new THREE.CylinderGeometry(0.022, 0.022, 0.8, 12).translate(0, 0.6, 0);
    const cone = new THREE.ConeGeometry(0.078, 0.27, 20).translate(0, 1.135, 0);
    const mat = basic(colour, 1, order + 2);
    const shell = basic(bg, 0.55, order + 1, THREE.BackSide);
    const meshes = [new THREE.Mesh(shaft, mat), new THREE.Mesh(cone, mat), new THREE.Mesh(shaft.clone().scale(1.35, 1, 1.35), shell), new THREE.Mesh(cone.clone().scale(1.18, 1.05, 1.18), shell)];
    meshes.forEach((m, k) => { m.renderOrder = k < 2 ? order + 2 : order + 1; node.add(m); });
    const proxyMat = new THREE.MeshBasicMaterial({ visible: false });
    const proxies = [new THREE.Mesh(new THREE.CylinderGeometry(0.09, 0.09, 0.8, 8).translate(0, 0.6, 0), proxyMat), new THREE.Mesh(new THREE.CylinderGeometry(0.14, 0.14, 0.351, 8).translate(0, 1.135, 0), proxyMat)];
    for (const p of proxies) node.add(p);
    if (axis === 'x') node.rotation.z = -Math.PI / 2;
    if (axis === 'z') node.rotation.x = Math.PI / 2;
    this.add(node);
    return { id: `t.${axis}`, axis, node, mats: [mat], shells: [shell], proxies, base: colour, fade: 1, pickable: true };
  }

  private viewHandle(pal: ReturnType<typeof scenePalette>): Handle {
    const node = new THREE.Group();
    const mat = basic(pal.text2, 0.7, 9201, THREE.DoubleSide);
    const shell = basic(pal.bg, 0.55, 9200, THREE.DoubleSide);
    const sq = new THREE.Mesh(new THREE.PlaneGeometry(0.22, 0.22), mat);
    sq.renderOrder = 9201;
    const sh = new THREE.Mesh(new THREE.PlaneGeometry(0.297, 0.297), shell);
    sh.renderOrder = 9200;
    const proxy = new THREE.Mesh(new THREE.PlaneGeometry(0.36, 0.36), new THREE.MeshBasicMaterial({ visible: false, side: THREE.DoubleSide }));
    node.add(sq, sh, proxy);
    this.screen.add(node);
    return { id: 't.view', axis: 'view', node, mats: [mat], shells: [shell], proxies: [proxy], base: pal.text2, fade: 1, pickable: true };
  }

  get dragging(): boolean { return this.drag !== null; }

  busy(): boolean { return this.drag !== null || this.hoveredId !== null; }

  attachObject(obj: THREE.Object3D): void {
    if (this.target !== obj && this.drag) this.end(false);
    this.target = obj;
    this.updatePose();
  }

  /** Follows the object and the camera; fades the axis handles that point at the viewer. */
  updatePose(): void {
    this.visible = this.target !== null;
    if (!this.target) return;
    this.position.copy(this.target.position);
    const h = Math.max(1, this.canvas.clientHeight);
    const dist = this.camera.position.distanceTo(this.position);
    const s = ((2 * dist * Math.tan((this.camera.fov * Math.PI) / 360)) / h) * 72;
    this.scale.setScalar(s || 1);
    this.screen.quaternion.copy(this.camera.quaternion);
    this.updateMatrixWorld(true);
    const v = this.position.clone().sub(this.camera.position).normalize();
    for (const hd of this.handles) {
      if (hd.axis !== 'view') {
        const f = handleFade(AXES[hd.axis], [v.x, v.y, v.z]);
        hd.fade = f.fade;
        hd.pickable = f.pickable;
      }
      const other = this.drag && this.drag.handle !== hd;
      const d = hd.fade * (other ? 0.2 : 1);
      hd.node.visible = d > 0.004;
      const lit = (this.hoveredId === hd.id && !this.drag) || this.drag?.handle === hd;
      for (const m of hd.mats) {
        m.color.copy(lit ? scenePalette().sel : hd.base);
        m.opacity = hd.axis === 'view' ? d * (lit ? 0.95 : 0.7) : d;
      }
      for (const m of hd.shells) m.opacity = 0.55 * d;
    }
  }

  private rayOf(e: PointerEvent): { origin: V3; dir: V3 } {
    const r = this.canvas.getBoundingClientRect();
    this.raycaster.setFromCamera(new THREE.Vector2(((e.clientX - r.left) / (r.width || 1)) * 2 - 1, -((e.clientY - r.top) / (r.height || 1)) * 2 + 1), this.camera);
    const o = this.raycaster.ray.origin;
    const d = this.raycaster.ray.direction;
    return { origin: [o.x, o.y, o.z], dir: [d.x, d.y, d.z] };
  }

  private handleAt(e: PointerEvent): Handle | null {
    if (!this.target || !this.visible) return null;
    this.updatePose();
    this.rayOf(e);
    for (const h of this.handles) {
      if (!h.pickable || !h.node.visible) continue;
      if (this.raycaster.intersectObjects(h.proxies, false).length > 0) return h;
    }
    return null;
  }

  private setHover(id: string | null): void {
    if (id === this.hoveredId) return;
    this.hoveredId = id;
    this.canvas.style.cursor = id ? 'grab' : '';
    this.onChange();
  }

  private down(e: PointerEvent): void {
    if (!e.isPrimary || e.button !== 0 || !this.target || !this.visible || this.drag) return;
    const h = this.handleAt(e);
    if (!h) return;
    e.stopImmediatePropagation();
    e.preventDefault();
    try { this.canvas.setPointerCapture(e.pointerId); } catch { /* refused capture: the window's pointer-up still ends the drag */ }
    this.suppressClickUntil = 0;
    const r: V3 = [this.target.position.x, this.target.position.y, this.target.position.z];
    const view = this.target.position.clone().sub(this.camera.position).normalize();
    const up = new THREE.Vector3(0, 1, 0).applyQuaternion(this.camera.quaternion);
    const ray = this.rayOf(e);
    const geo = h.axis === 'view' ? startViewDrag(r, [view.x, view.y, view.z], ray)
      : startAxisDrag(r, [view.x, view.y, view.z], [up.x, up.y, up.z], AXES[h.axis], ray, this.camera.position.distanceTo(this.target.position));
    this.drag = { handle: h, pointerId: e.pointerId, geo, moved: false };
    this.canvas.style.cursor = 'grabbing';
    this.onDragging(true);
    this.onChange();
  }

  private move(e: PointerEvent): void {
    if (this.drag) {
      if (e.pointerId !== this.drag.pointerId) return;
      e.stopImmediatePropagation();
      if (e.pointerType === 'mouse' && (e.buttons & 1) === 0) {
        this.end(true);
        return;
      }
      const next = dragTo(this.drag.geo, this.rayOf(e));
      if (!next || !this.target) return;
      const p = this.clamp(next);
      const cur = this.target.position;
      if (Math.hypot(p[0] - cur.x, p[1] - cur.y, p[2] - cur.z) < 1e-7) return;
      cur.set(...p);
      this.drag.moved = true;
      this.onObjectChange();
      this.onChange();
      return;
    }
    if (!this.target || e.buttons !== 0) return;
    this.setHover(this.handleAt(e)?.id ?? null);
  }

  private pointerUp(e: PointerEvent, completed: boolean): void {
    if (!this.drag || e.pointerId !== this.drag.pointerId) return;
    this.end(completed);
  }

  private end(completed: boolean): void {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    try { this.canvas.releasePointerCapture(d.pointerId); } catch { /* already released */ }
    if (completed) this.suppressClickUntil = performance.now() + 400;
    this.canvas.style.cursor = this.hoveredId && this.target ? 'grab' : '';
    this.onDragging(false);
    this.onChange();
  }

  /** Ends a drag without telling anyone: the scene restores the probe itself. */
  cancelQuietly(): void {
    if (!this.drag) return;
    try { this.canvas.releasePointerCapture(this.drag.pointerId); } catch { /* already released */ }
    this.drag = null;
  }

  dispose(): void {
    this.drag = null;
    for (const [t, type, fn, capture] of this.listeners.splice(0)) t.removeEventListener(type, fn, capture);
    this.canvas.style.cursor = '';
    this.traverse((o) => {
      if (o instanceof THREE.Mesh) {
        o.geometry.dispose();
        (o.material as THREE.Material).dispose();
      }
    });
  }
}
