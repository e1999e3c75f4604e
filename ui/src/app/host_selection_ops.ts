// Where the page is: the workspace shown, each workspace's stage view and the selection it had, and
// whether a selection still names something (a deleted zone, header, probe or profile drops it, a
// renamed profile is followed). Selecting a thing of another workspace switches to it.

import type { HeaderView, SensorView } from '../core/host_views';
import type { UiSettings } from '../core/normalize';
import {
  SelectionStore, selectionValid, ViewMemory, workspaceOfKind, isWorkspace,
  type Selection, type SelectionFacts, type SelectionOrigin, type SelectionScene, type StageView, type Workspace,
} from '../core/selection';
import { isPushPull, radiatorOf, type RigConfig } from '../rig/model/rig_records';

/** What the selection operations read and tell. */
export interface SelectionHost {
  readonly rig: RigConfig;
  readonly channels: HeaderView[];
  readonly sensors: readonly SensorView[];
  readonly profiles: string[];
  readonly uiSettings: UiSettings;
  hasProbe(id: string): boolean;
  /** The smart groups known now, or null before smart has any. */
  smartGroups(): string[] | null;
  saveUi(): Promise<boolean>;
  /** The layout follows a workspace or stage view change. */
  onLayout(fromSelection: boolean): void;
  /** The frame's own zone hover, when it has one. */
  readonly hoverHook?: (zoneId: string | null) => void;
  /** The 3D view, when there is one. */
  scene(): Pick<SelectionScene, 'highlightZone'> | null;
  notify(): void;
}

export class SelectionOps {
  readonly store = new SelectionStore();
  private ws: Workspace;
  private readonly memory: ViewMemory;

  constructor(private readonly host: SelectionHost, ui: UiSettings) {
    this.ws = isWorkspace(ui.lastWorkspace) ? ui.lastWorkspace : 'cooling';
    this.memory = new ViewMemory(ui.stageView);
    this.store.preSelect = (kind) => {
      const target = kind ? workspaceOfKind(kind) : null;
      if (target && target !== this.ws) this.switchTo(target, true);
    };
  }

  get workspace(): Workspace { return this.ws; }
  get stageView(): StageView { return this.memory.view(this.ws); }
  get selection(): Selection | null { return this.store.get(); }

  setWorkspace(ws: Workspace): void { this.switchTo(ws, false); }

  setStageView(view: StageView): void {
    if (!this.memory.setView(this.ws, view)) return;
    this.host.uiSettings.stageView = this.memory.allViews();
    void this.host.saveUi();
    this.host.onLayout(false);
    this.host.notify();
  }

  /** After records changed: a selection that is gone is cleared, a renamed profile followed. */
  check(profilesBefore?: string[]): void {
    const sel = this.selection;
    if (selectionValid(sel, this.facts())) {
      this.store.show();
      return;
    }
    if (sel?.kind === 'profile' && profilesBefore) {
      const fresh = this.host.profiles.filter((p) => !profilesBefore.includes(p));
      if (fresh.length === 1) {
        this.store.restore({ kind: 'profile', id: fresh[0] as string });
        return;
      }
    }
    this.store.restore(null);
  }

  dispose(): void { this.store.preSelect = null; }

  /** A zone's row hovered (null when left): the frame's own hover, else the 3D view lights the zone. */
  hoverZone(zoneId: string | null): void {
    if (this.host.hoverHook) {
      this.host.hoverHook(zoneId);
      return;
    }
    const sc = this.host.scene();
    if (!sc) return;
    if (zoneId) sc.highlightZone?.(zoneId);
    else this.store.show();
  }

  private switchTo(ws: Workspace, fromSelection: boolean): void {
    if (ws === this.ws) return;
    this.memory.remember(this.ws, this.selection);
    this.ws = ws;
    const ui = this.host.uiSettings;
    if (ui.lastWorkspace !== ws) {
      ui.lastWorkspace = ws;
      void this.host.saveUi();
    }
    if (!fromSelection) {
      const remembered = this.memory.recall(ws);
      this.store.restore(remembered && selectionValid(remembered, this.facts()) ? remembered : null);
    }
    this.host.onLayout(fromSelection);
    this.host.notify();
  }

  private facts(): SelectionFacts {
    const host = this.host;
    const rig = host.rig;
    const headers = new Set(host.channels.map((c) => c.id));
    const sensors = new Set(host.sensors.map((s) => s.id));
    return {
      zone: (id) => {
        const z = rig.zones.find((x) => x.id === id);
        if (!z) return null;
        return { enabled: z.enabled, radiator: radiatorOf(z) !== null, pushPull: isPushPull(z) };
      },
      hasLoop: (id) => rig.loops.some((l) => l.id === id),
      hasPump: (id) => rig.pumps.some((p) => p.id === id),
      hasProbe: (id) => host.hasProbe(id),
      hasHeader: (id) => headers.has(id),
      hasProfile: (name) => host.profiles.includes(name),
      hasSensor: (id) => sensors.has(id),
      smartGroups: () => host.smartGroups(),
    };
  }
}
