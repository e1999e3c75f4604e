// The airflow dots as one point cloud: the particle model owns the typed arrays, this part hands
// them to the GPU and uploads them after each step.

import * as THREE from 'three';
import { FlowSim, type DutyMap, type FlowBounds, type FlowFan } from './flow_model';
import { scenePalette } from './palette';

function dotSprite(): THREE.DataTexture {
  const n = 32;
  const data = new Uint8Array(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = Math.hypot(x + 0.5 - n / 2, y + 0.5 - n / 2) / (n / 2);
      const c = r <= 0.55 ? 1 : r >= 1 ? 0 : 1 - (r - 0.55) / 0.45;
      data.set([255, 255, 255, Math.round(255 * c * c)], (y * n + x) * 4);
    }
  }
  const t = new THREE.DataTexture(data, n, n);
  t.magFilter = THREE.LinearFilter;
  t.minFilter = THREE.LinearFilter;
  t.needsUpdate = true;
  return t;
}

export class FlowField {
  readonly group = new THREE.Group();
  readonly sim: FlowSim;
  private points: THREE.Points | null = null;
  private readonly sprite = dotSprite();
  private readonly material: THREE.PointsMaterial;

  constructor(random: () => number = Math.random) {
    this.group.name = 'flow-field';
    this.sim = new FlowSim(random);
    this.material = new THREE.PointsMaterial({
      size: 0.15, sizeAttenuation: true, map: this.sprite, vertexColors: true, transparent: true, opacity: 0.95,
      depthWrite: false, depthTest: false, blending: THREE.NormalBlending, toneMapped: false,
    });
  }

  rebuild(fans: readonly FlowFan[], bounds?: FlowBounds): void {
    this.free();
    const pal = scenePalette();
    this.sim.intakeRgb = [pal.flowIn.r, pal.flowIn.g, pal.flowIn.b];
    this.sim.exhaustRgb = [pal.flowOut.r, pal.flowOut.g, pal.flowOut.b];
    this.sim.rebuild(fans, bounds);
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(this.sim.positions, 3).setUsage(THREE.DynamicDrawUsage));
    g.setAttribute('color', new THREE.BufferAttribute(this.sim.colours, 4).setUsage(THREE.DynamicDrawUsage));
    const p = new THREE.Points(g, this.material);
    p.renderOrder = 999;
    p.frustumCulled = false;
    p.raycast = () => {};
    this.points = p;
    this.group.add(p);
    this.group.visible = this.sim.enabled;
  }

  step(duties: DutyMap, dt: number): void {
    if (!this.sim.isActive() || !this.points) return;
    this.sim.step(duties, dt);
    this.points.geometry.getAttribute('position').needsUpdate = true;
    this.points.geometry.getAttribute('color').needsUpdate = true;
  }

  setPreviewDuty(map: ReadonlyMap<string, number> | Readonly<Record<string, number>>): void { this.sim.setPreviewDuty(map); }
  setLive(on: boolean): void { this.sim.setLive(on); }
  setEnabled(on: boolean): void {
    this.sim.setEnabled(on);
    this.group.visible = on;
  }
  isActive(): boolean { return this.sim.isActive(); }

  private free(): void {
    if (!this.points) return;
    this.group.remove(this.points);
    this.points.geometry.dispose();
    this.points = null;
  }

  dispose(): void {
    this.free();
    this.material.dispose();
    this.sprite.dispose();
  }
}
