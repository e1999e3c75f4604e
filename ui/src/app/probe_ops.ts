// Every change to probes and logical sensors: adding, editing and deleting probes in the rig,
// logical sensors in the configuration, and turning a header's mix into a logical sensor. Each
// operation is one undo step and is refused while a test runs. Reaches the controller only through
// the narrow host below.

import { deepCopy, isObject, jsonText, type JsonObject } from '../base/json';
import type { HostSurfaces } from '../core/host_surfaces';
import { fillTemplate, formatPct, textOf } from '../kit/i18n';
import { newMixSource } from '../control/model/channel_model';
import {
  cutName, isLogicalId, logicalOpOf, MAX_LOGICAL, nextLogicalId, normalizeLogicalList, sensorUsage,
  type LogicalPlan, type LogicalSensor, type MixSource,
} from '../sensors/model/logical_model';
import {
  buildProbeView, isBuiltinProbeId, MAX_PROBES, newFreeProbe, normalizeProbeList, probePosFromPoint, probeRecord, rigProbes,
  type HardwareFamilyEntry, type Probe, type ProbeSceneGeometry, type ProbeView,
} from '../sensors/model/probe_model';

export type Gesture = 'start' | 'continue';

/** What the controller uses of the application controller. */
export interface ProbeHost {
  readonly config: JsonObject;
  readonly rig: JsonObject & { probes: JsonObject[] };
  readonly uiSettings: unknown;
  /** The machine as the page sees it (hardware_views.ts). */
  readonly views: {
    readonly hardwareFamilies: HardwareFamilyEntry[];
    readonly logicalPlan: LogicalPlan;
    sensor(id: string): { name: string; type: string; value: number | null } | null;
  };
  /** The workspace and the stage view (host_selection_ops.ts). */
  readonly place: { setWorkspace(ws: 'cooling'): void; setStageView(view: '3d'): void };
  readonly telemetry: { ts: number };
  readonly lang: string;
  readonly surfaces: HostSurfaces;
  readonly store: { touch(): void };
  readonly selection: { kind: string; id: string } | null;
  channel(id: string): { name: string } | null;
  channelConfig(id: string): JsonObject | null;
  editRig(mutator: (rig: { probes: JsonObject[] }) => void, mode?: Gesture): void;
  pushUndo(): void;
  notify(): void;
  note(text: string): void;
  locked(): boolean;
  select(kind: string, id: string, opts?: { origin?: 'system' }): void;
  clearSelection(): void;
}

const probeTexts = () => ({ cpu: textOf('pb.ol.cpu'), gpu: textOf('pb.ol.gpu'), probeN: textOf('pb.ol.probeN') });

export class ProbeController {
  private viewsKey = '';
  private views: ProbeView[] = [];

  constructor(private readonly host: ProbeHost) {}

  probes(): ProbeView[] {
    const h = this.host;
    const list = rigProbes(h.rig);
    const key = [h.telemetry.ts, h.lang, jsonText(list), jsonText(h.config.virtualSensors ?? []), h.views.hardwareFamilies.length].join('|');
    if (key !== this.viewsKey) {
      const fams = h.views.hardwareFamilies;
      const look = (id: string) => {
        const s = h.views.sensor(id);
        return s ? { name: s.name, type: s.type, value: s.value } : null;
      };
      this.views = normalizeProbeList(list).map((p) => buildProbeView(p, fams, look, probeTexts()));
      this.viewsKey = key;
    }
    return this.views;
  }

  probe(id: string): ProbeView | null {
    return this.probes().find((p) => p.id === id) ?? null;
  }

  logicalPlan(): LogicalPlan {
    return this.host.views.logicalPlan;
  }

  /** What a click on a probe's marker or tag selects: in Sensors the one sensor it shows, else the probe. */
  pickTarget(id: string, workspace: string): { kind: 'sensor' | 'probe'; id: string } | null {
    const p = this.probe(id);
    if (!p) return null;
    if (workspace === 'sensors' && p.show?.op === 'sensor' && p.show.sensorId) return { kind: 'sensor', id: p.show.sensorId };
    return { kind: 'probe', id };
  }

  addProbe(): void {
    const h = this.host;
    if (h.locked()) return;
    const list = normalizeProbeList(rigProbes(h.rig));
    if (list.length >= MAX_PROBES) {
      h.surfaces.toast(textOf('pb.n.maxProbes'), { tone: 'warn' });
      return;
    }
    const p = newFreeProbe(list);
    h.editRig((rig) => { rig.probes = normalizeProbeList([...list, p]).map(probeRecord); });
    if (!rigProbes(h.rig).some((x) => x.id === p.id)) return;
    h.place.setWorkspace('cooling');
    h.place.setStageView('3d');
    h.select('probe', p.id, { origin: 'system' });
    h.note(textOf('pb.n.probeAdded'));
  }

  editProbe(id: string, mutator: (p: Probe) => void, gesture: Gesture = 'start'): void {
    const h = this.host;
    if (!rigProbes(h.rig).some((p) => p.id === id)) return;
    h.editRig((rig) => {
      const list = normalizeProbeList(rig.probes);
      const p = list.find((x) => x.id === id);
      if (p) mutator(p);
      rig.probes = normalizeProbeList(list).map(probeRecord);
    }, gesture);
  }

  /** Stores where a marker was dropped in the 3D view (a gesture: the first call is the undo step). */
  moveProbe(id: string, point: [number, number, number], geometry: ProbeSceneGeometry, gesture: Gesture = 'start'): void {
    const p = rigProbes(this.host.rig).find((x) => x.id === id);
    if (!p || p.anchor !== 'free') return;
    this.editProbe(id, (x) => { x.pos = probePosFromPoint(point, geometry); }, gesture);
    if (gesture === 'start') this.host.note(textOf('pb.n.probeMoved'));
  }

  deleteProbe(id: string): void {
    const h = this.host;
    if (isBuiltinProbeId(id)) {
      h.surfaces.toast(textOf('pb.p.builtinNoDelete'), { tone: 'warn' });
      return;
    }
    if (!rigProbes(h.rig).some((p) => p.id === id) || h.locked()) return;
    h.editRig((rig) => { rig.probes = normalizeProbeList(rig.probes).filter((p) => p.id !== id).map(probeRecord); });
    if (h.selection?.kind === 'probe' && h.selection.id === id) h.clearSelection();
    h.note(textOf('pb.n.probeDeleted'));
  }

  /** Edits a copy of the logical list; true when accepted (also when nothing changed), false when locked. */
  editLogical(mutator: (list: LogicalSensor[]) => void, gesture: Gesture = 'start', note?: string): boolean {
    const h = this.host;
    if (h.locked()) return false;
    const copy = deepCopy(normalizeLogicalList(h.config.virtualSensors));
    mutator(copy);
    for (const el of copy as unknown[]) {
      if (isObject(el) && Array.isArray(el.sources)) el.inputs = el.sources.map((s) => (isObject(s) ? s.sensorId : undefined));
    }
    const next = normalizeLogicalList(copy);
    if (jsonText(next) === jsonText(h.config.virtualSensors ?? [])) return true;
    if (gesture !== 'continue') h.pushUndo();
    h.config.virtualSensors = next;
    h.store.touch();
    if (note) h.note(note);
    h.notify();
    return true;
  }

  addLogical(init: { name?: string; op?: string; sources?: MixSource[] } = {}, opts: { gesture?: Gesture; select?: boolean } = {}): string | null {
    const h = this.host;
    if (h.locked()) return null;
    const list = normalizeLogicalList(h.config.virtualSensors);
    if (list.length >= MAX_LOGICAL) {
      h.surfaces.toast(textOf('pb.n.maxLogical'), { tone: 'warn' });
      return null;
    }
    const id = nextLogicalId(list);
    const sources = deepCopy(init.sources ?? []);
    const el: LogicalSensor = { id, name: cutName(init.name), op: logicalOpOf(init.op ?? 'max'), sources, inputs: sources.map((s) => s.sensorId) };
    const ok = this.editLogical((l) => { l.push(el); }, opts.gesture ?? 'start', textOf('pb.lg.created'));
    if (ok && opts.select) h.select('sensor', id, { origin: 'system' });
    return ok ? id : null;
  }

  /** The names of what blocks deleting a logical sensor: channels, profiles, other logical sensors, the tray. */
  deleteBlockers(id: string): string[] {
    const h = this.host;
    const use = sensorUsage({ ...h.config, rig: h.rig }, h.uiSettings, id);
    const names = [
      ...use.channels.map((c) => h.channel(c)?.name ?? c),
      ...use.profiles,
      ...use.logical.map((l) => h.views.sensor(l)?.name ?? l),
      ...(use.tray ? [textOf('pb.lg.used.trayBlock')] : []),
    ];
    return [...new Set(names)];
  }

  async deleteLogical(id: string, anchor: Element | null = null): Promise<boolean> {
    const h = this.host;
    if (!isLogicalId(id) || !normalizeLogicalList(h.config.virtualSensors).some((s) => s.id === id)) return false;
    const blockers = this.deleteBlockers(id);
    if (blockers.length > 0) {
      h.surfaces.toast(fillTemplate(textOf('pb.lg.deleteBlocked'), { names: blockers.join(', ') }), { tone: 'warn' });
      return false;
    }
    const name = h.views.sensor(id)?.name ?? id;
    const ok = await h.surfaces.confirm(anchor, {
      title: textOf('pb.lg.delete'), text: fillTemplate(textOf('pb.lg.deleteConfirm'), { name }), confirmLabel: textOf('pb.ol.menu.delete'), danger: true,
    });
    if (!ok || h.locked()) return false;
    h.pushUndo();
    h.config.virtualSensors = normalizeLogicalList(h.config.virtualSensors).filter((s) => s.id !== id);
    h.store.touch();
    const showing = sensorUsage({ rig: h.rig }, null, id).probes;
    if (showing.length > 0) {
      h.editRig((rig) => {
        const list = normalizeProbeList(rig.probes);
        for (const p of list) {
          p.sensors = p.sensors.filter((s) => s !== id);
          if (p.show.sensorId === id) p.show.sensorId = '';
        }
        rig.probes = list.map(probeRecord);
      }, 'continue');
    }
    if (h.selection?.kind === 'sensor' && h.selection.id === id) h.clearSelection();
    h.note(textOf('pb.lg.deleted'));
    h.notify();
    return true;
  }

  async convertMixToLogical(channelId: string, anchor: Element | null = null): Promise<string | null> {
    const h = this.host;
    const sourcesOf = (ch: JsonObject | null) => (ch && isObject(ch.mix) && Array.isArray(ch.mix.sources) ? ch.mix.sources.filter(isObject) : []);
    const first = h.channelConfig(channelId);
    if (!first || sourcesOf(first).length === 0) return null;
    if (normalizeLogicalList(h.config.virtualSensors).length >= MAX_LOGICAL) {
      h.surfaces.toast(textOf('pb.n.maxLogical'), { tone: 'warn' });
      return null;
    }
    if (h.locked()) return null;
    const defaultName = cutName(fillTemplate(textOf('pb.mix.defaultName'), { name: h.channel(channelId)?.name ?? channelId }));
    const fallback = typeof first.dropoutFallbackPct === 'number' ? Math.round(first.dropoutFallbackPct) : 100;
    const note = fillTemplate(textOf('pb.mix.convertNote'), { pct: formatPct(fallback) });
    const asked = await this.askLogicalName(defaultName, note, anchor);
    if (asked === null || h.locked()) return null;
    const name = cutName(asked) || defaultName;
    const ch = h.channelConfig(channelId);
    if (!ch) return null;
    h.pushUndo();
    const list = normalizeLogicalList(h.config.virtualSensors);
    const id = nextLogicalId(list);
    const mix = isObject(ch.mix) ? ch.mix : {};
    const sources = deepCopy(sourcesOf(ch)) as unknown as MixSource[];
    list.push({ id, name, op: logicalOpOf(mix.op), sources, inputs: sources.map((s) => s.sensorId) });
    h.config.virtualSensors = normalizeLogicalList(list);
    ch.mix = { ...mix, op: 'max', sources: [newMixSource(id)] };
    h.store.touch();
    h.notify();
    h.surfaces.toast(fillTemplate(textOf('pb.mix.converted'), { name }), { tone: 'ok' });
    return id;
  }

  /** Asks for a logical sensor's name (the kit's dialog); null when cancelled. */
  private async askLogicalName(defaultName: string, note: string, anchor: Element | null): Promise<string | null> {
    const t = await this.host.surfaces.prompt({
      title: textOf('pb.mix.convertTitle'), label: textOf('pb.mix.convertName'), okLabel: textOf('pb.mix.convertOk'),
      value: defaultName, note, icon: 'logic', maxLength: 40, validate: () => null,
    }, anchor);
    return t === null ? null : t.trim().slice(0, 40) || defaultName;
  }
}
