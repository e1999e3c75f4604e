// The probe markers: a coloured head per probe (at most 16), a stem to the part an attached probe
// hangs from, the selection ring facing the camera and the drop line under a free marker. None of
// these can be hit by a ray pick; the scene picks markers on the screen.

import * as THREE from 'three';
import { mm } from '../rig/model/case_model';
import { scenePalette } from './palette';

export const MAX_MARKERS = 16;

export interface MarkerItem { id: string; pos: [number, number, number]; stemFrom: [number, number, number] | null }

export class ProbeField {
  readonly group = new THREE.Group();
  private readonly heads: THREE.InstancedMesh;
  private readonly stems: THREE.LineSegments;
  private readonly ring: THREE.Mesh;
  private readonly drop: THREE.Line;
  items: MarkerItem[] = [];
  hovered = -1;
  selected = -1;
  private floor = 0;
  private readonly m = new THREE.Matrix4();

  constructor() {
    const pal = scenePalette();
    this.group.name = 'probe-field';
    this.heads = new THREE.InstancedMesh(new THREE.SphereGeometry(mm(6), 16, 12), new THREE.MeshBasicMaterial({ color: 0xffffff, depthTest: false, depthWrite: false }), MAX_MARKERS);
    this.heads.instanceColor = new THREE.InstancedBufferAttribute(new Float32Array(MAX_MARKERS * 3), 3);
    this.heads.renderOrder = 10;
    this.heads.count = 0;
    this.heads.frustumCulled = false;
    this.stems = new THREE.LineSegments(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: pal.text2, transparent: true, opacity: 0.6, depthTest: false }));
    this.stems.renderOrder = 9;
    this.ring = new THREE.Mesh(new THREE.RingGeometry(mm(9), mm(11), 40), new THREE.MeshBasicMaterial({ color: pal.sel, side: THREE.DoubleSide, depthTest: false, transparent: true }));
    this.ring.renderOrder = 11;
    this.ring.visible = false;
    this.drop = new THREE.Line(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: pal.text2, transparent: true, opacity: 0.35, depthTest: false }));
    this.drop.renderOrder = 9;
    this.drop.visible = false;
    for (const o of [this.heads, this.stems, this.ring, this.drop]) {
      o.raycast = () => {};
      o.frustumCulled = false;
      this.group.add(o);
    }
  }

  set(items: readonly MarkerItem[], floor: number): void {
    this.items = items.slice(0, MAX_MARKERS).map((i) => ({ ...i, pos: [...i.pos] as [number, number, number] }));
    this.floor = floor;
    if (this.hovered >= this.items.length) this.hovered = -1;
    this.heads.count = this.items.length;
    this.layout();
  }

  move(index: number, pos: [number, number, number]): void {
    const it = this.items[index];
    if (!it) return;
    it.pos = [...pos];
    this.layout();
  }

  /** Answers whether any marker's colour changed. */
  setColours(colours: readonly THREE.Color[]): boolean {
    const fallback = scenePalette().text2;
    const was = new THREE.Color();
    let changed = !this.heads.instanceColor;
    for (let i = 0; i < this.items.length; i++) {
      const c = colours[i] ?? fallback;
      if (!changed) {
        this.heads.getColorAt(i, was);
        // Stored as 32-bit floats: a difference under that precision is the same colour.
        changed = Math.abs(was.r - c.r) + Math.abs(was.g - c.g) + Math.abs(was.b - c.b) > 1e-5;
      }
      this.heads.setColorAt(i, c);
    }
    if (changed && this.heads.instanceColor) this.heads.instanceColor.needsUpdate = true;
    return changed;
  }

  setHovered(i: number): boolean {
    if (i === this.hovered) return false;
    this.hovered = i;
    this.layout();
    return true;
  }

  setSelected(i: number): void {
    this.selected = i;
    this.layout();
  }

  /** Turns the selection ring to face the camera. */
  face(camera: THREE.Camera): void {
    if (this.ring.visible) this.ring.quaternion.copy(camera.quaternion);
  }

  private layout(): void {
    const stems: number[] = [];
    this.items.forEach((it, i) => {
      const s = i === this.hovered ? 1.25 : 1;
      this.m.makeScale(s, s, s).setPosition(...it.pos);
      this.heads.setMatrixAt(i, this.m);
      if (it.stemFrom) stems.push(...it.stemFrom, ...it.pos);
    });
    this.heads.instanceMatrix.needsUpdate = true;
    this.stems.geometry.dispose();
    this.stems.geometry = new THREE.BufferGeometry();
    this.stems.geometry.setAttribute('position', new THREE.Float32BufferAttribute(stems, 3));
    const sel = this.items[this.selected];
    this.ring.visible = !!sel;
    this.drop.visible = !!sel && !sel.stemFrom;
    if (sel) {
      this.ring.position.set(...sel.pos);
      this.drop.geometry.dispose();
      this.drop.geometry = new THREE.BufferGeometry();
      this.drop.geometry.setAttribute('position', new THREE.Float32BufferAttribute([...sel.pos, sel.pos[0], this.floor, sel.pos[2]], 3));
    }
  }

  dispose(): void {
    for (const o of [this.heads, this.stems, this.ring, this.drop]) {
      o.geometry.dispose();
      (o.material as THREE.Material).dispose();
    }
  }
}
