// The ceiling dial over the stage in the smart workspace: drag or keys move a whole-degree ceiling,
// previews of what smart would do at it are solved one scenario per frame while it moves, and the
// value is committed on release. It also shows the engage band, the zone the fans cannot hold now,
// and the CPU and graphics-core markers (measured, and predicted).

import type { AppHost } from '../app/app_host';
import { createEl, setAttr, setClass, setHidden, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { clampDial, DIAL_TICKS, dialCommits, dialKey, dialPct, dialPlacement, dialValueAt, engageBand, unreachableZone, type DialBox } from '../smart/model/dial_model';
import { PREVIEW_SCENARIOS, SmartPreviewScheduler, type PreviewScenario } from '../smart/model/preview_model';
import type { PreviewResult } from '../app/smart_ops';
import { currentView, fmtC, fmtDb, tx } from '../smart/smart_kit';

const RECENT_MS = 3000;
/** The stage's bottom overlays the dial stays clear of: the selection readout and the column with the airflow legend. */
const BOTTOM_OVERLAYS = ['#hud', '.ov-col-bl', '.ov-br'];

/** Why the dial cannot be used now, or null. */
export function dialDisabledReason(app: AppHost): string | null {
  if (app.smart.tooNew) return textOf('sm.ctx.disTooNew');
  const e = app.engine;
  if (e.link === 'offline' || e.link === 'connecting') return textOf('sm.ctx.disOffline');
  if (e.link === 'degraded' || e.master === 'released') return textOf('sm.ctx.disBios');
  if (e.master === 'emergency') return textOf('sm.ctx.disBoost');
  return null;
}

export class SmartDial {
  readonly el: HTMLElement;
  readonly scheduler: SmartPreviewScheduler<PreviewResult>;
  private readonly track: HTMLElement;
  private readonly fill: HTMLElement;
  private readonly thumb: HTMLElement;
  private readonly band: HTMLElement;
  private readonly unreach: HTMLElement;
  private readonly valueEl: HTMLElement;
  private readonly labelEl: HTMLElement;
  private readonly charEl: HTMLElement;
  private readonly chips: HTMLElement;
  private readonly coolant: HTMLElement;
  private readonly markers: Record<'cpu' | 'gpu', { meas: HTMLElement; pred: HTMLElement }>;
  private value: number;
  private dragging = false;
  private recentUntil = 0;

  constructor(private readonly stage: HTMLElement, private readonly app: AppHost) {
    this.value = app.smart.effectiveSmart.ceilingC;
    this.scheduler = new SmartPreviewScheduler<PreviewResult>({
      solve: (ceilingC, character, scenario) => {
        const v = app.smart.smartPreview({ ceilingC, character, scenario });
        return { v, ms: v.ms };
      },
      requestFrame: (fn) => { requestAnimationFrame(fn); },
    });
    this.scheduler.onUpdate(() => this.paint());
    const mk = (cls: string) => createEl('span', { class: cls });
    this.fill = mk('sm-dial-fill');
    this.band = mk('sm-dial-band');
    this.unreach = mk('sm-dial-unreach');
    this.thumb = mk('sm-dial-thumb');
    const marker = (dev: number) => ({ meas: createEl('i', { class: 'sm-dial-m meas', style: `--c: var(--dev-${dev})` }), pred: createEl('i', { class: 'sm-dial-m pred', style: `--c: var(--dev-${dev})` }) });
    this.markers = { cpu: marker(1), gpu: marker(3) };
    this.track = createEl('div', { class: 'sm-dial-track', role: 'slider', tabindex: '0', 'aria-valuemin': '55', 'aria-valuemax': '95' },
      this.unreach, this.band, this.fill, ...DIAL_TICKS.map((t) => createEl('span', { class: 'sm-dial-tick', style: `left:${dialPct(t)}%` }, String(t))),
      this.markers.cpu.meas, this.markers.cpu.pred, this.markers.gpu.meas, this.markers.gpu.pred, this.thumb);
    this.valueEl = createEl('b', { class: 'sm-dial-v' });
    this.labelEl = createEl('span', { class: 'lbl' });
    this.charEl = createEl('span', { class: 'sm-dial-char' });
    this.chips = createEl('div', { class: 'sm-dial-chips' });
    this.coolant = createEl('span', { class: 'sm-dial-cool' });
    this.el = createEl('div', { id: 'sm-dial', class: 'sm-dial glass', hidden: true },
      createEl('div', { class: 'sm-dial-head' }, this.labelEl, this.valueEl, this.charEl, this.coolant),
      this.track, this.chips);
    stage.append(this.el);
    this.wire();
    // The overlays grow with the selection and the stage with the window: the dial moves with them.
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => this.placeClear());
      ro.observe(stage);
      for (const sel of BOTTOM_OVERLAYS) for (const el of stage.querySelectorAll(sel)) ro.observe(el);
    }
  }

  /** Keeps the dial off the stage's bottom overlays. */
  private placeClear(): void {
    if (this.el.hidden) return;
    const origin = this.stage.getBoundingClientRect();
    const avoid: DialBox[] = [];
    for (const sel of BOTTOM_OVERLAYS) {
      for (const el of this.stage.querySelectorAll<HTMLElement>(sel)) {
        if (el === this.el || el.hidden || el.offsetParent === null) continue;
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) avoid.push({ left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left, bottom: r.bottom - origin.top });
      }
    }
    const p = dialPlacement(origin.width, origin.height, avoid);
    const st = this.el.style;
    st.transform = 'none';
    st.left = `${p.left}px`;
    st.width = `${p.width}px`;
    st.bottom = `${p.bottom}px`;
  }

  private wire(): void {
    const t = this.track;
    const fromPointer = (ev: PointerEvent) => {
      const r = t.getBoundingClientRect();
      return dialValueAt(r.width > 0 ? (ev.clientX - r.left) / r.width : 0);
    };
    t.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0 || dialDisabledReason(this.app)) return;
      this.dragging = true;
      try { t.setPointerCapture(ev.pointerId); } catch { /* the drag works inside the track without capture */ }
      this.move(fromPointer(ev));
    });
    t.addEventListener('pointermove', (ev) => { if (this.dragging) this.move(fromPointer(ev)); });
    const end = () => {
      if (!this.dragging) return;
      this.dragging = false;
      this.recentUntil = performance.now() + RECENT_MS;
      setTimeout(() => this.paint(), RECENT_MS + 50);
      this.commit();
    };
    t.addEventListener('pointerup', end);
    t.addEventListener('pointercancel', end);
    t.addEventListener('keydown', (ev) => {
      if (dialDisabledReason(this.app)) return;
      const v = dialKey(ev.key, this.value);
      if (v === null) return;
      ev.preventDefault();
      this.value = v;
      this.commit();
      this.paint();
    });
  }

  private move(v: number): void {
    if (v === this.value && this.dragging) return;
    this.value = v;
    this.scheduler.request(v, this.app.smart.effectiveSmart.character);
    this.paint();
  }

  private commit(): void {
    const inForce = this.app.smart.effectiveSmart.ceilingC;
    if (!dialCommits(this.value, inForce)) return;
    this.app.smart.setSmartField('ceilingC', this.value, 'start', tx('sm.t.ceiling', { c: fmtC(this.value) }));
  }

  /** Shows the dial only in the smart workspace's 3D view. */
  sync(): void {
    const shown = this.app.workspace === 'smart' && this.app.stageView === '3d';
    setHidden(this.el, !shown);
    if (!shown) return;
    if (!this.dragging && performance.now() > this.recentUntil) this.value = clampDial(this.app.smart.effectiveSmart.ceilingC);
    this.placeClear();
    this.paint();
  }

  get state(): { shown: boolean; value: number; dragging: boolean; chips: string[]; disabled: string | null } {
    return {
      shown: !this.el.hidden, value: this.value, dragging: this.dragging,
      chips: [...this.chips.children].map((c) => c.textContent ?? ''), disabled: dialDisabledReason(this.app),
    };
  }

  /** Whether the dial is being dragged or was released less than 3 s ago. */
  recent(): boolean { return this.dragging || performance.now() < this.recentUntil; }

  paint(): void {
    if (this.el.hidden) return;
    const app = this.app;
    const why = dialDisabledReason(app);
    setClass(this.el, 'dis', why !== null);
    setAttr(this.track, 'title', why ?? textOf('sm.ctx.ceilingT'));
    setAttr(this.track, 'aria-disabled', why !== null ? 'true' : null);
    setAttr(this.track, 'aria-valuenow', this.value);
    // Its words follow a language change.
    setText(this.labelEl, textOf('sm.dial.label'));
    setAttr(this.track, 'aria-label', textOf('sm.dial.aria'));
    const v = this.value;
    setText(this.valueEl, fmtC(v));
    setText(this.charEl, textOf(`sm.char.${app.smart.effectiveSmart.character}`));
    this.fill.style.width = `${dialPct(v)}%`;
    this.thumb.style.left = `${dialPct(v)}%`;
    const b = engageBand(v, app.smart.effectiveSmart.engageBandC);
    this.band.style.left = `${b.fromPct}%`;
    this.band.style.width = `${b.widthPct}%`;
    setAttr(this.band, 'title', textOf('sm.dial.engage'));
    const z = unreachableZone(app.smart.minimumCeiling());
    setHidden(this.unreach, z === null);
    if (z) { this.unreach.style.width = `${z.widthPct}%`; setAttr(this.unreach, 'title', textOf('sm.dial.unreachable')); }
    const view = currentView(app);
    setText(this.coolant, tx('sm.dial.coolant', { c: fmtC(view.comps.coolant.ceilingEff) }));
    const now = this.recent() ? this.scheduler.result('now') : null;
    const place = (el: HTMLElement, c: number | null, title: string) => {
      setHidden(el, c === null);
      if (c === null) return;
      const below = c < 50;
      setClass(el, 'below', below);
      el.style.left = below ? '0%' : `${Math.min(100, dialPct(c))}%`;
      setAttr(el, 'title', below ? textOf('sm.dial.below') : `${title} ${fmtC(c, 1)}`);
    };
    for (const [k, comp] of [['cpu', 'cpu'], ['gpu', 'gpuCore']] as const) {
      const meas = view.comps[comp].meas;
      const pred = now?.v ? now.v.plan.components[comp].pred : view.comps[comp].pred;
      place(this.markers[k].meas, meas, textOf('sm.dial.meas'));
      place(this.markers[k].pred, pred, textOf('sm.dial.pred'));
    }
    const show = this.recent();
    setHidden(this.chips, !show);
    if (show) {
      this.chips.replaceChildren(...(PREVIEW_SCENARIOS.filter((s) => s !== 'now') as PreviewScenario[]).map((s) => {
        const r = this.scheduler.result(s);
        const text = r.fresh && r.v ? tx(`sm.scen.${s}`, { db: `${r.slow ? '≈ ' : ''}${fmtDb(r.v.plan.dba)}` }) : textOf('sm.scen.pending');
        return createEl('span', { class: `chip quiet${r.fresh ? '' : ' stale'}`, 'data-scen': s }, text);
      }));
    }
  }
}
