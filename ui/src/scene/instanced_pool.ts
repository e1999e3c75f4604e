// A growable instanced mesh of one geometry and material with named per-instance float attributes.
// Callers size it, then rewrite every instance; it is never culled and never hit by a ray pick.

import * as THREE from 'three';

export class InstancedPool {
  mesh: THREE.InstancedMesh;
  private capacity = 1;
  private readonly attrs = new Map<string, THREE.InstancedBufferAttribute>();

  constructor(
    private readonly parent: THREE.Object3D,
    private readonly geometry: THREE.BufferGeometry,
    readonly material: THREE.Material,
    private readonly attrSizes: readonly (readonly [string, number])[],
    private readonly name: string,
    private readonly renderOrder = 0,
    private readonly colours = false,
  ) {
    this.mesh = this.make(1);
    this.size(0);
  }

  private make(capacity: number): THREE.InstancedMesh {
    this.capacity = capacity;
    const geo = this.geometry.clone();
    this.attrs.clear();
    for (const [name, size] of this.attrSizes) {
      const a = new THREE.InstancedBufferAttribute(new Float32Array(capacity * size), size);
      a.setUsage(THREE.DynamicDrawUsage);
      geo.setAttribute(name, a);
      this.attrs.set(name, a);
    }
    const mesh = new THREE.InstancedMesh(geo, this.material, capacity);
    mesh.name = this.name;
    mesh.frustumCulled = false;
    mesh.renderOrder = this.renderOrder;
    mesh.raycast = () => {};
    mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    if (this.colours) mesh.instanceColor = new THREE.InstancedBufferAttribute(new Float32Array(capacity * 3), 3);
    this.parent.add(mesh);
    return mesh;
  }

  /** Draws n instances; above the capacity the mesh is replaced by a larger one with empty data. */
  size(n: number): void {
    if (n > this.capacity) {
      this.parent.remove(this.mesh);
      this.mesh.geometry.dispose();
      this.mesh.dispose();
      this.mesh = this.make(Math.max(n, 2 * this.capacity));
    }
    this.mesh.count = n;
    this.mesh.visible = n > 0;
  }

  attr(name: string): THREE.InstancedBufferAttribute {
    const a = this.attrs.get(name);
    if (!a) throw new Error(`no instance attribute ${name}`);
    return a;
  }

  dispose(): void {
    this.parent.remove(this.mesh);
    this.mesh.geometry.dispose();
    this.mesh.dispose();
    this.geometry.dispose();
    this.material.dispose();
  }
}
