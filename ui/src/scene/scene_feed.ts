// What the start-up feeds the 3D view and how it hands the pointer to it: the half-second push of
// the simulation, duties, water, advice anchors and probe values; the rebuild when the rig's geometry
// changes; the pause and probe-editing switches by view; and clicks and hovers on the canvas turned
// into picks and selections.

import type { AppHost } from '../app/app_host';
import { curveDutyAt } from '../core/host_views';
import type { Disposables } from '../core/lifecycle';
import { caseSizeDragging } from '../cooling/case_page';
import { towerDims } from '../rig/model/case_model';
import { rigSceneKey } from '../rig/model/rig_records';
import { probeMarkers, probeMarkerValues } from '../sensors/model/probe_model';
import { isTuneActive } from '../tune/model/tune_records';
import type { Scene3D } from './scene3d';

export const SCENE_PUSH_MS = 500;

/** The probe markers of the rig and their drag box. */
export function pushProbes(app: AppHost, scene: Scene3D): void {
  const { markers, box } = probeMarkers(app.rig, app.rigOps.probeGeometry);
  scene.setProbes(markers, box);
  scene.setProbeValues(probeMarkerValues(app.probeOps.probes()));
}

/** One push of the live state: simulation, airflow preview, ring duties, pump drives, advice anchors, probe values. */
export function pushSceneState(app: AppHost, scene: Scene3D): void {
  const sim = app.rigOps.sim;
  scene.setSimState(sim.state);
  const preview = new Map<string, number>();
  for (const f of sim.fans) {
    const ch = f.channelId ? app.channelConfig(f.channelId) : null;
    preview.set(f.key, ch ? Math.min(1, Math.max(0, curveDutyAt(ch.curve, 50) / 100)) : 0.5);
  }
  scene.setFlowPreviewDuty(preview);
  const duties = new Map<string, number>();
  for (const c of app.channels) if (typeof c.dutyPct === 'number' && Number.isFinite(c.dutyPct)) duties.set(c.id, c.dutyPct);
  scene.setRingDuty(duties);
  const water = new Map<string, number>();
  for (const p of app.rig.pumps) water.set(p.loopId, Math.min(1, Math.max(0, (duties.get(p.channelId) ?? 0) / 100)));
  scene.setWaterState(water);
  scene.setAdvisorAnnotations(app.rigOps.advice.map((f) => ({ id: f.id, anchorZoneId: f.anchorZoneId, text: '', severity: f.severity })));
  scene.setProbeValues(probeMarkerValues(app.probeOps.probes()));
}

/** Rebuilds the scene when the rig's geometry changed (probes alone only move the markers). */
export class SceneRigFollower {
  private key = '';

  constructor(private readonly app: AppHost, private readonly scene: Scene3D) {}

  onRigChange(): void {
    const key = rigSceneKey(this.app.rig);
    if (key !== this.key && caseSizeDragging()) {
      // A drag of the case's size stretches the view at each step; it is rebuilt once, after.
      this.scene.previewDims(towerDims(this.app.rig));
      return;
    }
    if (key !== this.key) {
      this.key = key;
      this.scene.rebuildFromConfig(this.app.rig);
      this.app.selectionStore.show();
    }
    pushProbes(this.app, this.scene);
  }
}

/** Whether the page keeps quiet for a test: a test page is shown, or a test is under way. */
export function quietForTest(app: AppHost): boolean {
  return app.selection?.kind === 'tune' || isTuneActive(app.tune.state);
}

/** Pauses the scene in the Graph view and while the page is quiet for a test; probes move only in the cooling 3D view. */
export function syncSceneMode(app: AppHost, scene: Pick<Scene3D, 'setPaused' | 'setProbeEditable'>): void {
  scene.setPaused(app.stageView === 'graph' || quietForTest(app));
  scene.setProbeEditable(app.workspace === 'cooling' && app.stageView === '3d' && !app.tune.readOnly);
}

/**
 * Pointer handling on the canvas: the last pointer position is hovered on the next frame; a click
 * (released within 5 px of the press) picks a probe first, then a fan; a double click frames the
 * selection or, without one, the whole case.
 */
export class ScenePointer {
  private last: { x: number; y: number } | null = null;
  private moved = false;
  private downAt: { x: number; y: number } | null = null;

  constructor(private readonly app: AppHost, private readonly scene: Scene3D, canvas: HTMLElement, d: Disposables) {
    d.listen(canvas, 'pointermove', (e) => {
      this.last = { x: e.clientX, y: e.clientY };
      this.moved = true;
    });
    d.listen(canvas, 'pointerleave', () => {
      this.last = null;
      scene.clearHover();
    });
    d.listen(canvas, 'pointerdown', (e) => {
      this.downAt = e.button === 0 && !scene.gizmoBusy() ? { x: e.clientX, y: e.clientY } : null;
    });
    d.listen(canvas, 'pointerup', (e) => {
      const at = this.downAt;
      this.downAt = null;
      if (!at || e.button !== 0 || scene.gizmoBusy() || Math.hypot(e.clientX - at.x, e.clientY - at.y) > 5) return;
      this.click(e.clientX, e.clientY);
    });
    d.listen(canvas, 'dblclick', () => {
      if (!scene.frameSelection()) scene.frameAll();
    });
  }

  /** Called once per frame: hovers the last pointer position when it moved. */
  frame(): void {
    // While a probe is dragged nothing else lights up; the last position is hovered once it is let go.
    if (!this.moved || !this.last || this.scene.gizmoBusy()) return;
    this.moved = false;
    this.scene.hoverProbeAt(this.last.x, this.last.y);
    this.scene.hoverAt(this.last.x, this.last.y);
  }

  click(x: number, y: number): void {
    const app = this.app;
    const probe = this.scene.pickProbeAt(x, y);
    if (probe) {
      const target = app.probeOps.pickTarget(probe, app.workspace);
      if (target) app.select(target.kind, target.id, { origin: 'scene' });
      return;
    }
    const hit = this.scene.pickAt(x, y);
    if (app.workspace === 'sensors') return;
    if (!hit) {
      app.clearSelection('scene');
      return;
    }
    if (app.workspace === 'control' && hit.channelId) {
      app.select('channel', hit.channelId, { origin: 'scene' });
      return;
    }
    const zone = app.rig.zones.find((z) => z.id === hit.zoneId);
    const pushPull = zone?.content?.type === 'radiator' && zone.content.radiator?.config === 'push-pull';
    if (pushPull) app.select('pack', `${hit.zoneId}:${hit.side}`, { origin: 'scene' });
    else app.select('zone', hit.zoneId, { origin: 'scene' });
  }
}
