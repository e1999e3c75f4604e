// Smart mode's two label layers over the 3D view: while the ceiling dial moves, the planned speed of
// each steered group's rings below their zones (`sm-ghosts`); while smart mode steers, one tag per
// steered group above its first ring with its level, duty and reason (`sa-reasons`). The texts come
// from the smart area; this places them at the scene's zone anchors, every animation frame while the
// dial is in use and whenever the camera moves.

import type { AppHost } from '../app/app_host';
import { createEl, setAttr, setClass, setHidden, setStyleProp } from '../kit/dom';
import { textOf } from '../kit/i18n';
import type { Scene3D } from '../scene/scene3d';
import { ghostLabels, reasonTags, type GhostLabel, type ReasonTag } from '../smart/smart_labels';
import type { SmartDial } from './smart_dial';
import { placeLabelStack, type Rect } from './tag_model';

/** The overlays a smart label never covers. */
const AVOID_IDS = ['sm-dial', 'hud', 'legend', 'airflow-readout', 'ov-tools'];
const GHOST_GAP = 10;
const REASON_GAP = 14;

interface Label { key: string; zoneId: string; el: HTMLElement; sig: string; w: number; h: number }

/** One layer of labels kept by key: made once, refilled when their text changes, placed together. */
class LabelLayer {
  readonly el: HTMLElement;
  private readonly labels = new Map<string, Label>();

  constructor(id: string, private readonly down: boolean, private readonly gap: number, private readonly onClick: ((key: string) => void) | null) {
    this.el = createEl('div', { id, class: 'labels sm-labels hidden' });
  }

  /** Keeps one label per wanted key; `fill` writes a label's content when its signature changed. */
  sync<T>(want: readonly { key: string; zoneId: string; sig: string; item: T }[], fill: (el: HTMLElement, item: T) => void): void {
    const keys = new Set(want.map((w) => w.key));
    for (const [k, l] of this.labels) if (!keys.has(k)) { l.el.remove(); this.labels.delete(k); }
    for (const w of want) {
      let l = this.labels.get(w.key);
      if (!l) {
        const el = createEl('div', { class: `tag sm-lbl${this.onClick ? ' act' : ''}`, 'data-key': w.key });
        const click = this.onClick;
        if (click) el.addEventListener('click', () => click(w.key));
        this.el.appendChild(el);
        l = { key: w.key, zoneId: w.zoneId, el, sig: '', w: 0, h: 0 };
        this.labels.set(w.key, l);
      }
      l.zoneId = w.zoneId;
      if (w.sig !== l.sig) {
        l.sig = w.sig;
        fill(l.el, w.item);
        l.w = 0;
      }
    }
    setClass(this.el, 'hidden', this.labels.size === 0);
  }

  get empty(): boolean { return this.labels.size === 0; }

  place(scene: Scene3D, avoid: readonly Rect[]): void {
    if (this.labels.size === 0) return;
    const shown: { l: Label; ax: number; ay: number }[] = [];
    for (const l of this.labels.values()) {
      const a = scene.screenAnchorOf(l.zoneId, 'push');
      if (!a?.visible) { setHidden(l.el, true); continue; }
      setHidden(l.el, false);
      if (!l.w) {
        const r = l.el.getBoundingClientRect();
        l.w = Math.round(r.width) || 60;
        l.h = Math.round(r.height) || 18;
      }
      shown.push({ l, ax: a.x, ay: a.y });
    }
    const rects = placeLabelStack(shown.map((s) => ({ w: s.l.w, h: s.l.h, ax: s.ax, ay: s.ay })), this.down, this.gap, avoid);
    rects.forEach((r, i) => {
      const el = shown[i]!.l.el;
      setHidden(el, r === null);
      if (r) setStyleProp(el, 'transform', `translate(${r.left}px, ${r.top}px)`);
    });
  }

  state(): { key: string; text: string; shown: boolean }[] {
    return [...this.labels.values()].map((l) => ({ key: l.key, text: l.el.textContent ?? '', shown: !l.el.hidden && !this.el.classList.contains('hidden') }));
  }
}

export class SmartLabelLayers {
  private readonly ghosts = new LabelLayer('sm-ghosts', true, GHOST_GAP, null);
  private readonly reasons: LabelLayer;
  private running = false;
  private failed = false;
  private readonly unsubscribe: (() => void)[] = [];

  constructor(private readonly stage: HTMLElement, private readonly app: AppHost, private readonly scene: Scene3D, private readonly dial: SmartDial | null, after: Element) {
    this.reasons = new LabelLayer('sa-reasons', false, REASON_GAP, (key) => app.select('actuator', key.slice(key.indexOf(':') + 1), { origin: 'scene' }));
    after.after(this.ghosts.el, this.reasons.el);
    this.unsubscribe.push(scene.onCameraChange(() => this.place()));
    if (dial) this.unsubscribe.push(dial.scheduler.onUpdate(() => this.sync()));
  }

  private dialInUse(): boolean { return this.dial?.recent() ?? false; }

  /** Rebuilds both layers from the smart state and places them; keeps placing each frame while the dial is in use. */
  sync(): void {
    try {
      this.update();
    } catch (err) {
      // The labels are an aid: a state they cannot read leaves them empty rather than stopping the frame.
      if (!this.failed) console.error('[kestrova] smart labels:', err);
      this.failed = true;
      this.ghosts.sync([], fillGhost);
      this.reasons.sync([], fillReason);
    }
  }

  private update(): void {
    const app = this.app;
    const in3d = app.stageView === '3d';
    const dialInUse = this.dialInUse();
    const ghosts: GhostLabel[] = in3d && dialInUse && this.dial ? ghostLabels(app, this.dial.scheduler.result('now')) : [];
    this.ghosts.sync(ghosts.map((g) => ({ key: `${g.groupId}:${g.zoneId}`, zoneId: g.zoneId, sig: `${g.text}|${g.stale}`, item: g })), fillGhost);
    const reasonsOn = in3d && !dialInUse && (app.workspace === 'smart' || app.workspace === 'cooling') && app.uiPrefs.sceneTool('labels');
    const tags: ReasonTag[] = reasonsOn ? reasonTags(app) : [];
    this.reasons.sync(tags.map((t) => ({ key: `g:${t.groupId}`, zoneId: t.zoneId, sig: [t.level, t.duty, t.reason, t.duo, t.capped, app.lang].join('|'), item: t })), fillReason);
    this.place();
    if (ghosts.length > 0 || dialInUse) this.run();
  }

  /** Places the layers at the anchors as the scene now projects them. */
  place(): void {
    if (this.ghosts.empty && this.reasons.empty) return;
    const avoid = this.avoidRects();
    this.ghosts.place(this.scene, avoid);
    this.reasons.place(this.scene, avoid);
  }

  private avoidRects(): Rect[] {
    const origin = this.stage.getBoundingClientRect();
    const out: Rect[] = [];
    for (const id of AVOID_IDS) {
      const el = document.getElementById(id);
      if (!el || el.hidden || el.classList.contains('hidden') || el.offsetParent === null) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) out.push({ left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left, bottom: r.bottom - origin.top });
    }
    return out;
  }

  /** Every animation frame while the dial is in use, and once more after, so that the ghosts leave with it. */
  private run(): void {
    if (this.running) return;
    this.running = true;
    const step = () => {
      const inUse = this.dialInUse();
      this.sync();
      if (inUse) requestAnimationFrame(step);
      else this.running = false;
    };
    requestAnimationFrame(step);
  }

  state(): { ghosts: ReturnType<LabelLayer['state']>; reasons: ReturnType<LabelLayer['state']> } {
    return { ghosts: this.ghosts.state(), reasons: this.reasons.state() };
  }

  dispose(): void {
    for (const u of this.unsubscribe) u();
    this.ghosts.el.remove();
    this.reasons.el.remove();
  }
}

function fillGhost(el: HTMLElement, g: GhostLabel): void {
  el.replaceChildren(createEl('b', null, g.text));
  setClass(el, 'stale', g.stale);
}

function fillReason(el: HTMLElement, t: ReasonTag): void {
  const parts: Node[] = [];
  if (t.level) parts.push(createEl('span', { class: 'sm-lvl' }, t.level));
  parts.push(createEl('b', null, t.duty));
  if (t.reason) parts.push(createEl('span', { class: 'tag-v' }, t.reason));
  if (t.duo) parts.push(createEl('span', { class: 'sm-badge' }, textOf('sa.tag.duo')));
  if (t.capped) parts.push(createEl('span', { class: 'sm-badge' }, textOf('sa.tag.capped')));
  el.replaceChildren(...parts);
  setAttr(el, 'title', textOf('sa.tag.selectT'));
}
