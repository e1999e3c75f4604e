// The one selection of the interface, the workspace each kind of thing lives in, and the memory of
// each workspace's stage view and last selection.

import { isObject } from '../base/json';
import { Listeners } from './listeners';

export const WORKSPACES = ['cooling', 'control', 'sensors', 'smart'] as const;
export type Workspace = (typeof WORKSPACES)[number];
export type StageView = '3d' | 'graph';

export interface Selection { kind: string; id: string }
export type SelectionOrigin = 'system' | 'scene' | 'restore' | 'outliner' | 'inspector' | 'palette' | 'key' | string;

const KIND_WORKSPACE: Readonly<Record<string, Workspace>> = {
  case: 'cooling', zone: 'cooling', pack: 'cooling', radiator: 'cooling', loop: 'cooling', pump: 'cooling', probe: 'cooling',
  channel: 'control', profile: 'control',
  sensor: 'sensors',
  component: 'smart', actuator: 'smart', report: 'smart', tune: 'smart', tuneReport: 'smart', health: 'smart',
};

export const workspaceOfKind = (kind: string): Workspace | null => KIND_WORKSPACE[kind] ?? null;

export const isWorkspace = (v: unknown): v is Workspace => (WORKSPACES as readonly unknown[]).includes(v);

export const sameSelection = (a: Selection | null, b: Selection | null): boolean =>
  (a === null && b === null) || (a !== null && b !== null && a.kind === b.kind && a.id === b.id);

/** A pack id: the zone before its last colon, the side after it (`pull`, else `push`). */
export function splitPackId(id: string): { zoneId: string; side: 'push' | 'pull' } {
  const i = id.lastIndexOf(':');
  if (i < 0) return { zoneId: id, side: 'push' };
  return { zoneId: id.slice(0, i), side: id.slice(i + 1) === 'pull' ? 'pull' : 'push' };
}

/** What the validity rules need to know of the records. */
export interface SelectionFacts {
  zone(id: string): { enabled: boolean; radiator: boolean; pushPull: boolean } | null;
  hasLoop(id: string): boolean;
  hasPump(id: string): boolean;
  hasProbe(id: string): boolean;
  hasHeader(id: string): boolean;
  hasProfile(name: string): boolean;
  hasSensor(id: string): boolean;
  /** null when there is no role map yet (every group then counts as valid). */
  smartGroups(): string[] | null;
}

export function selectionValid(sel: Selection | null, f: SelectionFacts): boolean {
  if (sel === null) return true;
  const { kind, id } = sel;
  switch (kind) {
    case 'case': return id === 'case';
    case 'zone': return f.zone(id)?.enabled === true;
    case 'pack': {
      const z = f.zone(splitPackId(id).zoneId);
      return z !== null && z.enabled && z.radiator && z.pushPull;
    }
    case 'radiator': {
      const z = f.zone(id);
      return z !== null && z.enabled && z.radiator;
    }
    case 'loop': return f.hasLoop(id);
    case 'pump': return f.hasPump(id);
    case 'probe': return f.hasProbe(id);
    case 'channel': return f.hasHeader(id);
    case 'profile': return id === '' || f.hasProfile(id);
    case 'sensor': return f.hasSensor(id);
    case 'component': return ['cpu', 'gpu', 'coolant', 'case'].includes(id);
    case 'actuator': {
      if (id === '') return false;
      const groups = f.smartGroups();
      return groups === null || groups.includes(id);
    }
    case 'report': return id === 'trial';
    case 'tune': return ['new', 'quick', 'precise', 'live'].includes(id);
    case 'tuneReport': return id !== '';
    case 'health': return id === 'report';
    default: return false;
  }
}

const DEFAULT_VIEWS: Readonly<Record<Workspace, StageView>> = { cooling: '3d', control: 'graph', sensors: 'graph', smart: '3d' };

/** The stage view and the last selection of each workspace. */
export class ViewMemory {
  private readonly views: Record<Workspace, StageView>;
  private readonly selections = new Map<Workspace, Selection | null>();

  constructor(stored: unknown) {
    const o = isObject(stored) ? stored : {};
    const pick = (ws: Workspace): StageView => (o[ws] === '3d' || o[ws] === 'graph' ? o[ws] : DEFAULT_VIEWS[ws]);
    this.views = { cooling: '3d', control: pick('control'), sensors: pick('sensors'), smart: pick('smart') };
  }

  view(ws: Workspace): StageView {
    return this.views[ws];
  }

  /** Whether the view changed; `cooling` always stays 3D. */
  setView(ws: Workspace, view: StageView): boolean {
    const v: StageView = ws === 'cooling' ? '3d' : view;
    if (this.views[ws] === v) return false;
    this.views[ws] = v;
    return true;
  }

  allViews(): { cooling: '3d'; control: StageView; sensors: StageView; smart: StageView } {
    return { cooling: '3d', control: this.views.control, sensors: this.views.sensors, smart: this.views.smart };
  }

  remember(ws: Workspace, sel: Selection | null): void {
    this.selections.set(ws, sel ? { ...sel } : null);
  }

  recall(ws: Workspace): Selection | null {
    const s = this.selections.get(ws);
    return s ? { ...s } : null;
  }
}

export type SelectionListener = (sel: Selection | null, prev: Selection | null, origin: SelectionOrigin) => void;

/** The part of the 3D view that shows the selection. */
export interface SelectionScene {
  clearSelection?(): void;
  setSelectedProbe?(id: string | null): void;
  selectFans?(keys: { zoneId: string; side: 'push' | 'pull'; slot: number }[]): void;
  selectChannelFans?(headerId: string): void;
  highlightZone?(zoneId: string | null): void;
}

export class SelectionStore {
  private current: Selection | null = null;
  private readonly listeners = new Listeners<[Selection | null, Selection | null, SelectionOrigin]>('[selection] listener');
  private scene: SelectionScene | null = null;
  private pumpZone: (pumpId: string) => string | null = () => null;
  preSelect: ((kind: string | null, origin: SelectionOrigin) => void) | null = null;

  get(): Selection | null {
    return this.current ? { ...this.current } : null;
  }

  subscribe(l: SelectionListener): () => void {
    return this.listeners.add(([s, p, o]) => l(s, p, o));
  }

  attachScene(scene: SelectionScene | null, pumpZone: (pumpId: string) => string | null): void {
    this.scene = scene;
    this.pumpZone = pumpZone;
    this.show();
  }

  select(kind: string, id: string, origin: SelectionOrigin = 'system'): void {
    this.preSelect?.(kind, origin);
    this.set({ kind, id }, origin);
  }

  clear(origin: SelectionOrigin = 'system'): void {
    this.preSelect?.(null, origin);
    this.set(null, origin);
  }

  restore(sel: Selection | null): void {
    this.set(sel ? { ...sel } : null, 'restore');
  }

  /** Shows the current selection in the scene again. */
  show(): void {
    const sc = this.scene;
    if (!sc) return;
    try {
      sc.clearSelection?.();
      const sel = this.current;
      sc.setSelectedProbe?.(sel?.kind === 'probe' ? sel.id : null);
      if (!sel) return;
      if (sel.kind === 'zone') sc.selectFans?.([{ zoneId: sel.id, side: 'push', slot: 0 }]);
      else if (sel.kind === 'pack') {
        const p = splitPackId(sel.id);
        sc.selectFans?.([{ zoneId: p.zoneId, side: p.side, slot: 0 }]);
      } else if (sel.kind === 'radiator') sc.highlightZone?.(sel.id);
      else if (sel.kind === 'channel') sc.selectChannelFans?.(sel.id);
      else if (sel.kind === 'pump') sc.highlightZone?.(this.pumpZone(sel.id));
    } catch (err) {
      console.error('[selection] scene failed:', err);
    }
  }

  private set(next: Selection | null, origin: SelectionOrigin): void {
    const prev = this.current;
    this.current = next;
    this.show();
    if (sameSelection(prev, next)) return;
    this.listeners.emit([next ? { ...next } : null, prev, origin]);
  }
}
