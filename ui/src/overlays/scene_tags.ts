// Labels over the 3D view: a status tag over each fan ring that has a problem and, with the labels
// tool, an advice tag per zone and finding kind; and a value tag over each probe marker. Tags sit
// above their anchors with a dashed leader and are pushed upwards where they would overlap.

import type { AppHost } from '../app/app_host';
import { isObject } from '../base/json';
import { isTuneActive } from '../tune/model/tune_records';
import { createEl, setAttr, setClass, setHidden, setStyleProp } from '../kit/dom';
import { KeyedEaser } from '../kit/easing';
import { fillTemplate, textOf } from '../kit/i18n';
import { numberText } from '../kit/format';
import { tempColor } from '../kit/status';
import { sensorValueText } from '../core/health';
import { activeZones, isPushPull, pullChannelOf, zoneDisplayName, type RigZone, type Side } from '../rig/model/rig_records';
import type { Scene3D } from '../scene/scene3d';
import { placeTags, rectsSignature, ringState, TAG_DOT, type Rect, type TagState } from './tag_model';

interface Tag { key: string; zoneId: string; side: Side; advId: string | null; advIds: string[]; msgs: string[]; state: TagState; name: string; title: string; clickable: boolean; el: HTMLElement; sig: string; w: number; h: number }

const frame = (fn: () => void): void => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fn);
  else setTimeout(fn, 16);
};

/** Runs a placement in the next animation frame, once however often it is asked for. */
class PlaceSoon {
  private pending = false;

  constructor(private readonly place: () => void) {}

  schedule(): void {
    if (this.pending) return;
    this.pending = true;
    frame(() => {
      this.pending = false;
      this.place();
    });
  }
}

interface Measured { el: HTMLElement; w: number; h: number }

/** Measures tags whose size is unknown, stacks them above their anchors and writes their positions and leaders. */
function positionTags(shownTags: readonly { t: Measured; ax: number; ay: number }[], lift: number, avoid: Rect[] = []): Rect[] {
  for (const { t } of shownTags) {
    if (t.w) continue;
    const r = t.el.getBoundingClientRect();
    t.w = Math.round(r.width) || 60;
    t.h = Math.round(r.height) || 18;
  }
  const placed = placeTags(shownTags.map((s) => ({ w: s.t.w, h: s.t.h, ax: s.ax, ay: s.ay })), lift, avoid);
  placed.forEach((p, i) => {
    const el = shownTags[i]!.t.el;
    setStyleProp(el, 'transform', `translate(${p.left}px, ${p.top}px)`);
    setStyleProp(el, '--lead', `${p.lead}px`);
  });
  return placed.map((p) => p.rect);
}

function zoneName(z: RigZone): string {
  const key = `zone.${z.id}`;
  const t = textOf(key);
  return zoneDisplayName(z, t === key ? z.id : t);
}

/** The advisor text of a finding with its parameters filled in the words of the tags. */
export function findingMessage(app: AppHost, f: { kind: string; params: Record<string, unknown> }): string {
  const lang = app.lang;
  const values: Record<string, string> = {};
  for (const [k, v] of Object.entries(f.params ?? {})) {
    if (k === 'zone') {
      const z = app.rig.zones.find((x) => x.id === v);
      values[k] = z ? zoneName(z) : String(v);
    } else if (k === 'header') values[k] = app.channel(String(v))?.name ?? String(v);
    else if (k === 'weak' || k === 'strong') values[k] = textOf(v === 'pull' ? 'in.adv.sidePull' : 'in.adv.sidePush');
    else if ((k === 'amps' || k === 'max') && (typeof v === 'number' || typeof v === 'string')) {
      const text = String(v);
      const digits = text.includes('.') ? text.split('.')[1]!.length : 0;
      values[k] = numberText(Number(v), digits, lang);
    } else values[k] = String(v);
  }
  return fillTemplate(textOf(`advisor.${f.kind}`), values);
}

export class SceneTags {
  readonly el = createEl('div', { id: 'scene-tags', class: 'labels' });
  private tags = new Map<string, Tag>();
  private readonly soon = new PlaceSoon(() => this.place());
  rects: Rect[] = [];
  private rectSig = '';
  onPlaced: () => void = () => {};

  constructor(private readonly app: AppHost, private readonly scene: Scene3D | null) {}

  private wanted(): Omit<Tag, 'el' | 'sig' | 'w' | 'h'>[] {
    const app = this.app;
    const sc = this.scene;
    if (!sc || app.stageView !== '3d') return [];
    const labels = app.uiPrefs.sceneTool('labels');
    const out = new Map<string, Omit<Tag, 'el' | 'sig' | 'w' | 'h'>>();
    const header = (id: string) => {
      const c = app.channel(id);
      if (!c) return null;
      const cfg = app.channelConfig(id);
      const out2 = isObject(cfg?.output) ? cfg!.output as Record<string, unknown> : {};
      return { health: c.health, owned: c.owned, dutyPct: c.dutyPct, rpm: c.rpm, minStartPct: typeof out2.minStartPct === 'number' ? out2.minStartPct : 0 };
    };
    for (const z of activeZones(app.rig)) {
      for (const side of (isPushPull(z) ? ['push', 'pull'] : ['push']) as Side[]) {
        const channels = side === 'pull' ? [pullChannelOf(z)] : [...z.slots].sort((a, b) => a.index - b.index).slice(0, z.fanCount).map((s) => s.channelId || z.defaultChannelId || '');
        const state = ringState(channels, header);
        if (!state || (!labels && state !== 'crit')) continue;
        const name = side === 'pull' ? `${zoneName(z)} · ${textOf('ov.tag.pull')}` : zoneName(z);
        const reason = channels.map((c) => app.channel(c)?.reason).find((r) => !!r);
        out.set(`ring:${z.id}:${side}`, { key: `ring:${z.id}:${side}`, zoneId: z.id, side, advId: null, advIds: [], msgs: [], state, name, title: reason ? `${name} · ${reason}` : name, clickable: false });
      }
    }
    if (labels && app.workspace === 'cooling') {
      for (const f of app.rigOps.advice) {
        if (!f.anchorZoneId) continue;
        const msg = findingMessage(app, f);
        if (f.kind === 'unbound-fan') {
          const ring = out.get(`ring:${f.anchorZoneId}:${f.id.endsWith(':pull') ? 'pull' : 'push'}`);
          if (ring?.state === 'unbound') {
            ring.clickable = true;
            ring.title = fillTemplate(textOf('ov.tag.advTitle'), { msg });
            continue;
          }
        }
        const key = `adv:${f.anchorZoneId}:${f.kind}`;
        const have = out.get(key);
        if (have) {
          have.advIds.push(f.id);
          if (!have.msgs.includes(msg)) have.msgs.push(msg);
          have.title = fillTemplate(textOf('ov.tag.advTitle'), { msg: have.msgs.join('\n') });
          continue;
        }
        out.set(key, {
          key, zoneId: f.anchorZoneId, side: 'push', advId: f.id, advIds: [f.id], msgs: [msg], state: f.severity === 'warn' ? 'adv-warn' : 'adv-info',
          name: textOf(`ov.adv.${f.kind}`), title: fillTemplate(textOf('ov.tag.advTitle'), { msg }), clickable: true,
        });
      }
    }
    return [...out.values()];
  }

  sync(): void {
    const want = this.wanted();
    const keys = new Set(want.map((w) => w.key));
    for (const [k, t] of this.tags) if (!keys.has(k)) { t.el.remove(); this.tags.delete(k); }
    for (const w of want) {
      let t = this.tags.get(w.key);
      if (!t) {
        const el = createEl('div', { class: 'tag', 'data-key': w.key });
        el.addEventListener('click', () => this.click(w.key));
        this.el.appendChild(el);
        t = { ...w, el, sig: '', w: 0, h: 0 };
        this.tags.set(w.key, t);
      }
      Object.assign(t, w);
      const word = ['crit', 'lost', 'stalled', 'unbound'].includes(w.state) ? textOf(`ov.tag.${w.state}`) : '';
      const sig = [w.name, word, w.state, w.clickable].join('|');
      if (sig !== t.sig) {
        t.sig = sig;
        t.el.replaceChildren(createEl('span', { class: `dot ${TAG_DOT[w.state]}` }), createEl('b', null, w.name), ...(word ? [createEl('span', { class: 'tag-v' }, ` · ${word}`)] : []));
        setAttr(t.el, 'data-state', w.state);
        setClass(t.el, 'act', w.clickable);
        setClass(t.el, 'adv', w.state.startsWith('adv'));
        t.w = 0;
      }
      setAttr(t.el, 'title', w.title);
    }
    this.syncSelected();
    this.schedulePlace();
  }

  syncSelected(): void {
    const sel = this.app.selection;
    const zone = !sel ? null : sel.kind === 'zone' || sel.kind === 'radiator' ? sel.id : sel.kind === 'pack' ? sel.id.slice(0, sel.id.lastIndexOf(':')) : null;
    for (const t of this.tags.values()) setClass(t.el, 'sel', zone !== null && t.zoneId === zone);
  }

  private click(key: string): void {
    const t = this.tags.get(key);
    if (!t?.clickable) return;
    this.app.select('zone', t.zoneId, { origin: 'scene' });
    const ids = t.advIds;
    frame(() => {
      if (ids.length === 0) this.app.revealCard('z-head');
      else for (const id of ids) this.app.revealCard(`adv:${id}`);
    });
  }

  schedulePlace(): void { this.soon.schedule(); }

  place(): void {
    const sc = this.scene;
    const hide = !sc || this.app.stageView !== '3d' || this.tags.size === 0;
    setClass(this.el, 'hidden', hide);
    const list = hide ? [] : [...this.tags.values()];
    const shownTags: { t: Tag; ax: number; ay: number }[] = [];
    for (const t of list) {
      const a = t.advId ? sc!.advisorAnchors().find((x) => x.id === t.advId) ?? sc!.screenAnchorOf(t.zoneId, t.side) : sc!.screenAnchorOf(t.zoneId, t.side);
      const visible = !!a && a.visible;
      setHidden(t.el, !visible);
      if (visible) shownTags.push({ t, ax: a!.x, ay: a!.y });
    }
    const rects = positionTags(shownTags, 16);
    const sig = rectsSignature(rects);
    this.rects = rects;
    if (sig !== this.rectSig) {
      this.rectSig = sig;
      this.onPlaced();
    }
  }

  count(): number { return this.tags.size; }

  state(): { key: string; text: string; state: string; clickable: boolean; x: number; y: number; shown: boolean }[] {
    return [...this.tags.values()].map((t) => {
      const r = t.el.getBoundingClientRect();
      return { key: t.key, text: t.el.textContent ?? '', state: t.state, clickable: t.clickable, x: r.left + r.width / 2, y: r.top + r.height / 2, shown: !t.el.hidden && !this.el.classList.contains('hidden') };
    });
  }
}

interface ProbeTag { id: string; el: HTMLElement; nameLen: string; w: number; h: number }

export class ProbeTags {
  readonly el = createEl('div', { id: 'probe-tags', class: 'labels' });
  private tags = new Map<string, ProbeTag>();
  private readonly ease = new KeyedEaser({ smoothTime: 0.35, eps: 0.05 });
  private readonly soon = new PlaceSoon(() => this.place());

  constructor(private readonly app: AppHost, private readonly scene: Scene3D | null, private readonly avoid: () => Rect[]) {
    scene?.onProbeDrag(() => this.schedulePlace());
  }

  private quiet(): boolean {
    return this.app.selection?.kind === 'test' || this.app.selection?.kind === 'tune' || isTuneActive(this.app.tune.state);
  }

  sync(): void {
    const app = this.app;
    const sc = this.scene;
    const drawn = new Set(sc ? sc.probeAnchors().map((a) => a.id) : []);
    const labels = app.uiPrefs.sceneTool('labels');
    const sel = app.selection;
    const want = !sc || app.stageView !== '3d' || this.quiet() ? [] : app.probeOps.probes().filter((p) => p.visible && drawn.has(p.id) && (labels || (sel?.kind === 'probe' && sel.id === p.id)));
    const ids = new Set(want.map((p) => p.id));
    for (const [id, t] of this.tags) if (!ids.has(id)) { t.el.remove(); this.tags.delete(id); }
    const now = performance.now();
    for (const p of want) {
      let t = this.tags.get(p.id);
      if (!t) {
        const el = createEl('div', { class: 'tag act', 'data-probe': p.id });
        el.addEventListener('click', () => this.click(p.id));
        this.el.appendChild(el);
        t = { id: p.id, el, nameLen: '', w: 0, h: 0 };
        this.tags.set(p.id, t);
      }
      const eased = typeof p.value === 'number' ? this.ease.value(p.id, p.value, now) : null;
      const text = p.members.length === 0 ? textOf('pb.ov.noSensor') : eased === null || eased === undefined || !p.type ? '—' : sensorValueText(p.type, eased);
      const lost = p.health === 'lost';
      const dot = createEl('span', { class: `dot${lost ? ' hollow' : ''}` });
      if (p.type === 'Temperature' && typeof eased === 'number') setStyleProp(dot, 'background', tempColor(Math.round(eased)));
      t.el.replaceChildren(dot, createEl('b', null, p.name), createEl('span', { class: 'tag-v' }, ` ${text}`));
      setAttr(t.el, 'title', lost ? textOf('pb.ov.missing') : p.name);
      const nameLen = `${p.name}|${text.length}`;
      if (nameLen !== t.nameLen) {
        t.nameLen = nameLen;
        t.w = 0;
      }
    }
    this.schedulePlace();
  }

  moving(): boolean { return this.ease.moving(); }

  private click(id: string): void {
    const target = this.app.probeOps.pickTarget(id, this.app.workspace);
    if (target) this.app.select(target.kind, target.id, { origin: 'scene' });
  }

  schedulePlace(): void { this.soon.schedule(); }

  place(): void {
    const sc = this.scene;
    const hide = !sc || this.app.stageView !== '3d' || this.tags.size === 0;
    setClass(this.el, 'hidden', hide);
    if (hide || !sc) return;
    const anchors = new Map(sc.probeAnchors().map((a) => [a.id, a]));
    const shownTags: { t: ProbeTag; ax: number; ay: number }[] = [];
    for (const t of this.tags.values()) {
      const a = anchors.get(t.id);
      setHidden(t.el, !a?.visible);
      if (a?.visible) shownTags.push({ t, ax: a.x, ay: a.y });
    }
    positionTags(shownTags, 12, [...this.avoid()]);
  }

  state(): { id: string; text: string; shown: boolean }[] {
    return [...this.tags.values()].map((t) => ({ id: t.id, text: t.el.textContent ?? '', shown: !t.el.hidden && !this.el.classList.contains('hidden') }));
  }
}
