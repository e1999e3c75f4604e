// The curve editor: a channel's curve on a canvas, edited with the pointer and the keyboard in the
// four modes. "compact" sits in the curve card with the selected point's fields under it; "large"
// fills the graph stage with the other headers' curves behind it and a popover for the point.
// Every edit goes through the source's commit (a quiet edit), so dragging never rebuilds a page.

import { isObject, type JsonObject } from '../base/json';
import { createEl, setAttr } from '../kit/dom';
import { EasedValue, motionFrameMs, motionSetting } from '../kit/easing';
import { segmented, type SegmentedEl } from '../kit/controls';
import { formatPct, formatTemp, textOf } from '../kit/i18n';
import { fitCanvas } from '../kit/live';
import { chartTheme, deviceColorHex, onThemeChange, type ChartTheme } from '../kit/tokens';
import { dutyFloorOf, fixedDutyOf, pointsOf, sanitizeChannel, type CurvePoint } from './model/channel_model';
import {
  curveAxisRange, curveMode, CURVE_MODES, evaluateCurve, insertMidpoint, isFixedShape, targetCurve, targetTempOf,
  TARGET_MAX_C, TARGET_MIN_C, type CurveMode,
} from './model/curve_model';
import { drawGrid, type GridColumn, type GridRow } from './chart_frame';
import { boundsOf, clampTo, CurvePointFields, round1, type Gesture } from './curve_point_fields';

export interface CurveSource {
  config: () => JsonObject | null;
  editable: () => boolean;
  commit: (mutator: (ch: JsonObject) => void, gesture: Gesture) => void;
  op: () => { tempC: number | null; pct: number | null } | null;
  others?: () => { id: string; name: string; curve: unknown }[];
  onPickOther?: (id: string) => void;
  showOthers?: () => boolean;
  showGuides?: () => boolean;
  /**
   * A second curve of the same header: the one the engine runs instead of the edited one (a
   * profile in force overrides it; `running`), or the edited one's reference (Base while a profile
   * is edited). Drawn dashed with its label; the operating point is read against the running one.
   */
  alongside?: () => { curve: unknown; label: string; running: boolean } | null;
}

const sortedPoints = (cfg: JsonObject | null): CurvePoint[] => (cfg ? pointsOf(cfg.curve).sort((a, b) => a.tempC - b.tempC) : []);

interface Box { L: number; R: number; top: number; B: number; t0: number; t1: number }
interface Drag { index: number; started: boolean; x: number; y: number; whole: boolean; pointerId: number }

/**
 * Where the operating point is drawn: at the temperature the header reads and the duty it was sent.
 * When the sent duty is 1.5 % or more away from the curve's (minimum output, slew, a manual duty,
 * identify, calibration), `off` says so and `asksPct` is what the curve asks at that temperature.
 */
/** The height the curve's small labels take (the chart font's line). */
const LABEL_H = 12;

/** A text's box on the canvas, in pixels. */
export interface TextBox { left: number; right: number; top: number; bottom: number }

/**
 * The baseline (bottom) of a label at `bottom`, moved under `obstacle` when the two would overlap,
 * so that neither text is drawn over the other.
 */
export function labelBottomClear(label: TextBox, obstacle: TextBox | null, gap = 2): number {
  if (!obstacle) return label.bottom;
  const across = Math.min(label.right, obstacle.right) > Math.max(label.left, obstacle.left);
  const down = Math.min(label.bottom, obstacle.bottom) > Math.max(label.top, obstacle.top);
  return across && down ? obstacle.bottom + gap + (label.bottom - label.top) : label.bottom;
}

export function operatingDot(curve: JsonObject, tempC: number, sentPct: number): { tempC: number; sentPct: number; asksPct: number; off: boolean } {
  const asksPct = evaluateCurve(curve, tempC);
  return { tempC, sentPct, asksPct, off: Math.abs(sentPct - asksPct) >= 1.5 };
}

export class CurveEditor {
  readonly el: HTMLDivElement;
  readonly canvas: HTMLCanvasElement;
  private readonly pointRow: CurvePointFields;
  private sel: number | null = null;
  private hover: number | null = null;
  private drag: Drag | null = null;
  private burst = false;
  private box: Box = { L: 0, R: 0, top: 0, B: 0, t0: 20, t1: 100 };
  /** Where the emergency band's word was drawn last, so that no other label covers it. */
  private critLabel: TextBox | null = null;
  private readonly opT = new EasedValue(Number.NaN);
  private readonly opP = new EasedValue(Number.NaN);
  private frame = 0;
  private lastEase = 0;
  private easeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly undos: (() => void)[] = [];
  private disposed = false;

  constructor(readonly variant: 'compact' | 'large', private readonly src: CurveSource) {
    this.canvas = createEl('canvas', {
      class: 'cv-canvas', tabindex: '0', role: 'img', 'aria-label': textOf('ct.curve.aria'),
      style: `touch-action:none;width:100%;height:${variant === 'compact' ? '184px' : '100%'};display:block`,
    });
    this.el = createEl('div', { class: `cv cv-${variant}` }, this.canvas);
    this.pointRow = new CurvePointFields({
      el: this.el, points: () => this.points(), editable: () => this.editable(), mode: () => this.mode(), floor: () => this.floor(),
      screenOf: (p) => [this.xOf(p.tempC), this.yOf(p.pwmPct)],
      movePoint: (i, t, d, g) => this.movePoint(i, t, d, g), removePoint: (i) => this.removePoint(i),
    }, variant === 'compact');
    const on = <K extends keyof HTMLElementEventMap>(t: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void) => {
      t.addEventListener(type, fn);
      this.undos.push(() => t.removeEventListener(type, fn));
    };
    on(this.canvas, 'pointerdown', (e) => this.onDown(e));
    on(this.canvas, 'pointermove', (e) => this.onMove(e));
    on(this.canvas, 'pointerup', () => this.endDrag());
    on(this.canvas, 'pointercancel', () => this.endDrag());
    on(this.canvas, 'pointerleave', () => { if (!this.drag && this.hover !== null) { this.hover = null; this.refresh(); } });
    on(this.canvas, 'dblclick', (e) => this.onDouble(e));
    on(this.canvas, 'contextmenu', (e) => this.onContext(e));
    on(this.canvas, 'keydown', (e) => this.onKey(e));
    on(this.canvas, 'keyup', () => { this.burst = false; });
    on(this.canvas, 'blur', () => { this.burst = false; this.refresh(); });
    on(this.canvas, 'focus', () => this.refresh());
    this.undos.push(onThemeChange(() => this.refresh()));
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => this.refresh());
      ro.observe(this.canvas);
      this.undos.push(() => ro.disconnect());
    }
    this.syncRow();
    this.refresh();
  }

  get selected(): number | null { return this.sel; }
  focus(): void { this.canvas.focus({ preventScroll: true }); }

  /**
   * Redraws on the next animation frame; several requests make one redraw. The selected point's
   * fields follow at once, so a change from elsewhere (undo, redo, another view) shows in them too.
   */
  refresh(): void {
    if (this.disposed) return;
    this.syncRow();
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  /** Redraws at once, taking the place of a pending frame's redraw. */
  drawNow(): void {
    if (this.disposed) return;
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.draw();
  }

  dispose(): void {
    this.disposed = true;
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.easeTimer) clearTimeout(this.easeTimer);
    for (const u of this.undos.splice(0)) u();
  }

  // State ---------------------------------------------------------------------------------------------

  private cfg(): JsonObject | null { return this.src.config(); }
  private editable(): boolean { return this.src.editable() && this.cfg() !== null; }
  private mode(): CurveMode { const c = this.cfg(); return c ? curveMode(c.curve) : 'points'; }
  private floor(): number { return dutyFloorOf(this.cfg()); }
  private pointsMode(): boolean { const m = this.mode(); return m === 'points' || m === 'steps'; }
  private points(): CurvePoint[] { return sortedPoints(this.cfg()); }

  // Edit operations -----------------------------------------------------------------------------------

  editPoints(fn: (points: CurvePoint[]) => void, gesture: Gesture): void {
    this.src.commit((ch) => {
      const curve = isObject(ch.curve) ? ch.curve : (ch.curve = { type: 'points', points: [] });
      const pts = pointsOf(curve).sort((a, b) => a.tempC - b.tempC);
      fn(pts);
      if (curve.type === 'linear') curve.type = 'points';
      curve.points = pts;
      sanitizeChannel(ch);
      const clean = pointsOf(curve);
      if (isFixedShape(clean)) curve.points = insertMidpoint(clean);
    }, gesture);
    this.after();
  }

  setTarget(tempC: number, gesture: Gesture): void {
    const t = Math.round(clampTo(tempC, TARGET_MIN_C, TARGET_MAX_C));
    const cfg = this.cfg();
    if (!cfg || targetTempOf(cfg.curve) === t) return;
    this.src.commit((ch) => {
      const curve = isObject(ch.curve) ? ch.curve : (ch.curve = {});
      curve.type = 'linear';
      curve.points = targetCurve(t);
    }, gesture);
    this.after();
  }

  setFixed(duty: number, gesture: Gesture): void {
    const d = Math.round(clampTo(duty, this.floor(), 100));
    const cfg = this.cfg();
    if (!cfg || fixedDutyOf(cfg.curve) === d) return;
    this.src.commit((ch) => {
      const curve = isObject(ch.curve) ? ch.curve : (ch.curve = {});
      curve.points = pointsOf(curve).map((p) => ({ tempC: p.tempC, pwmPct: d }));
    }, gesture);
    this.after();
  }

  movePoint(i: number, tempC: number | null, duty: number | null, gesture: Gesture): void {
    const pts = this.points();
    if (!pts[i]) return;
    const [lo, hi] = boundsOf(pts, i);
    const floor = this.floor();
    this.editPoints((list) => {
      const p = list[i];
      if (!p) return;
      if (tempC !== null) p.tempC = round1(clampTo(tempC, lo, hi));
      if (duty !== null) p.pwmPct = round1(clampTo(duty, floor, 100));
    }, gesture);
  }

  addPoint(tempC: number, duty: number): void {
    const t = Math.round(clampTo(tempC, 0, 120));
    if (this.points().some((p) => Math.abs(p.tempC - t) < 1)) return;
    const d = Math.round(clampTo(duty, this.floor(), 100));
    this.editPoints((list) => { list.push({ tempC: t, pwmPct: d }); }, 'start');
    this.sel = this.points().findIndex((p) => p.tempC === t);
    this.syncRow();
  }

  removePoint(i: number): void {
    if (this.points().length <= 2) {
      setAttr(this.canvas, 'title', textOf('ct.curve.minPoints'));
      return;
    }
    this.editPoints((list) => { list.splice(i, 1); }, 'start');
    this.sel = null;
    this.syncRow();
  }

  private after(): void {
    this.syncRow();
    this.refresh();
  }

  // Geometry ------------------------------------------------------------------------------------------

  private xOf(t: number): number { const b = this.box; return b.L + ((t - b.t0) / (b.t1 - b.t0)) * (b.R - b.L); }
  private yOf(p: number): number { const b = this.box; return b.B - (p / 100) * (b.B - b.top); }
  private tOf(x: number): number { const b = this.box; return b.t0 + ((x - b.L) / Math.max(1, b.R - b.L)) * (b.t1 - b.t0); }
  private pOf(y: number): number { const b = this.box; return ((b.B - y) / Math.max(1, b.B - b.top)) * 100; }

  private pos(e: MouseEvent): [number, number] {
    const r = this.canvas.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  }

  private hitPoint(x: number, y: number): number | null {
    const radius = Math.max(8, chartTheme().handleHit);
    let best: number | null = null;
    let bestD = Number.POSITIVE_INFINITY;
    this.points().forEach((p, i) => {
      const d = Math.hypot(this.xOf(p.tempC) - x, this.yOf(p.pwmPct) - y);
      if (d <= radius && d < bestD) {
        best = i;
        bestD = d;
      }
    });
    return best;
  }

  private othersShown(): boolean {
    return this.variant === 'large' && !!this.src.others && (this.src.showOthers?.() ?? true);
  }

  private hitOther(x: number, y: number): string | null {
    if (!this.othersShown()) return null;
    const t = this.tOf(x);
    for (const o of this.src.others?.() ?? []) if (Math.abs(this.yOf(evaluateCurve(o.curve, t)) - y) <= 6) return o.id;
    return null;
  }

  // Pointer -------------------------------------------------------------------------------------------

  private onDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const [x, y] = this.pos(e);
    if (!this.editable()) {
      const other = this.hitOther(x, y);
      if (other) this.src.onPickOther?.(other);
      return;
    }
    const mode = this.mode();
    if (mode === 'target' || mode === 'fixed') {
      this.drag = { index: -1, started: true, x, y, whole: true, pointerId: e.pointerId };
      this.capture(e);
      this.applyWhole(x, y, 'start');
      return;
    }
    const hit = this.hitPoint(x, y);
    if (hit !== null) {
      this.sel = hit;
      this.drag = { index: hit, started: false, x, y, whole: false, pointerId: e.pointerId };
      this.capture(e);
      this.focus();
      this.syncRow();
      this.refresh();
      return;
    }
    const other = this.hitOther(x, y);
    if (other) {
      this.src.onPickOther?.(other);
      return;
    }
    this.sel = null;
    this.syncRow();
    this.refresh();
  }

  private capture(e: PointerEvent): void {
    try {
      this.canvas.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the drag still follows the canvas's own events.
    }
  }

  private applyWhole(x: number, y: number, g: Gesture): void {
    if (this.mode() === 'target') this.setTarget(this.tOf(x), g);
    else this.setFixed(this.pOf(y), g);
  }

  private onMove(e: PointerEvent): void {
    const [x, y] = this.pos(e);
    const d = this.drag;
    if (d) {
      if (d.whole) {
        this.applyWhole(x, y, 'continue');
        return;
      }
      if (!d.started && Math.hypot(x - d.x, y - d.y) < 2) return;
      const g: Gesture = d.started ? 'continue' : 'start';
      d.started = true;
      this.movePoint(d.index, Math.round(this.tOf(x)), Math.round(this.pOf(y)), g);
      return;
    }
    const editable = this.editable();
    const mode = this.mode();
    const hit = editable && this.pointsMode() ? this.hitPoint(x, y) : null;
    const other = this.hitOther(x, y);
    let cursor = 'crosshair';
    if (!editable) cursor = other ? 'pointer' : 'default';
    else if (mode === 'target') cursor = 'ew-resize';
    else if (mode === 'fixed') cursor = 'ns-resize';
    else if (hit !== null) cursor = 'grab';
    else if (other) cursor = 'pointer';
    this.canvas.style.cursor = cursor;
    if (hit !== this.hover) {
      this.hover = hit;
      this.refresh();
    }
  }

  private endDrag(): void {
    if (!this.drag) return;
    this.drag = null;
    this.refresh();
  }

  private onDouble(e: MouseEvent): void {
    if (!this.editable() || !this.pointsMode()) return;
    const [x, y] = this.pos(e);
    if (this.hitPoint(x, y) !== null) return;
    this.addPoint(this.tOf(x), this.pOf(y));
  }

  private onContext(e: MouseEvent): void {
    if (!this.editable() || !this.pointsMode()) return;
    const [x, y] = this.pos(e);
    const hit = this.hitPoint(x, y);
    if (hit === null) return;
    e.preventDefault();
    this.removePoint(hit);
  }

  // Keyboard ------------------------------------------------------------------------------------------

  private onKey(e: KeyboardEvent): void {
    if (!this.editable() || e.altKey || e.ctrlKey || e.metaKey) return;
    const step = e.shiftKey ? 5 : 1;
    const g = (): Gesture => {
      const first = !this.burst;
      this.burst = true;
      return first ? 'start' : 'continue';
    };
    const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    const arrow = arrows[e.key];
    const mode = this.mode();
    const cfg = this.cfg();
    let handled = true;
    if (mode === 'target' || mode === 'fixed') {
      if (!arrow || !cfg) return;
      const delta = (arrow[0] + arrow[1]) * step;
      if (mode === 'target') this.setTarget((targetTempOf(cfg.curve) ?? 60) + delta, g());
      else this.setFixed((fixedDutyOf(cfg.curve) ?? 50) + delta, g());
    } else {
      const pts = this.points();
      const n = pts.length;
      if (arrow) {
        if (this.sel === null) this.sel = 0;
        else {
          const p = pts[this.sel];
          if (p) this.movePoint(this.sel, arrow[0] ? p.tempC + arrow[0] * step : null, arrow[1] ? p.pwmPct + arrow[1] * step : null, g());
        }
      } else if (e.key === ']') this.sel = this.sel === null ? 0 : Math.min(n - 1, this.sel + 1);
      else if (e.key === '[') this.sel = this.sel === null ? n - 1 : Math.max(0, this.sel - 1);
      else if (e.key === 'Home') this.sel = 0;
      else if (e.key === 'End') this.sel = n - 1;
      else if (e.key === 'Delete' || e.key === 'Backspace') {
        if (this.sel !== null) this.removePoint(this.sel);
      } else if (e.key === 'Insert' || e.key === '+') {
        const i = this.sel ?? n - 2;
        const a = pts[i];
        const b = pts[i + 1];
        if (a && b && b.tempC - a.tempC >= 2) {
          const t = Math.round((a.tempC + b.tempC) / 2);
          this.addPoint(t, evaluateCurve(cfg?.curve, t));
        }
      } else if (e.key === 'Enter') {
        if (this.sel !== null) this.pointRow.focusTemp();
      } else if (e.key === 'Escape') this.sel = null;
      else handled = false;
    }
    if (!handled) return;
    e.preventDefault();
    e.stopPropagation();
    this.syncRow();
    this.refresh();
  }

  // The selected point's fields (curve_point_fields.ts) ---------------------------------------------

  private syncRow(): void {
    if (this.sel !== null && (this.sel >= this.points().length || !this.pointsMode() || !this.editable())) this.sel = null;
    this.pointRow.sync(this.sel);
  }

  // Drawing ------------------------------------------------------------------------------------------

  private draw(): void {
    const fit = fitCanvas(this.canvas);
    if (!fit) return;
    const { ctx, w, h } = fit;
    const th = chartTheme();
    const cfg = this.cfg();
    const large = this.variant === 'large';
    const [t0, t1] = cfg ? curveAxisRange(cfg) : [20, 100];
    this.box = {
      L: large ? Math.max(34, th.pad.l) : th.pad.l, R: w - th.pad.r - (large ? 8 : 0),
      top: th.pad.t + (large ? 6 : 0), B: h - th.pad.b - (large ? 6 : 0), t0, t1,
    };
    const { L, R, B } = this.box;
    ctx.clearRect(0, 0, w, h);
    if (!large) {
      ctx.fillStyle = th.bg;
      ctx.fillRect(0, 0, w, h);
    }
    ctx.font = th.font;
    this.drawBands(ctx, th, cfg);
    this.drawGrid(ctx, th, large);
    if (this.othersShown()) {
      const strong = !cfg;
      for (const o of this.src.others?.() ?? []) {
        ctx.save();
        ctx.globalAlpha = strong ? 0.9 : 0.35;
        this.traceCurve(ctx, o.curve, curveMode(o.curve) === 'steps');
        ctx.strokeStyle = deviceColorHex(o.id);
        ctx.lineWidth = strong ? th.lineW : 1.5;
        ctx.stroke();
        ctx.restore();
      }
    }
    if (!cfg) return;
    const beside = this.src.alongside?.() ?? null;
    if (beside) this.drawAlongside(ctx, th, beside);
    const mode = curveMode(cfg.curve);
    const editable = this.editable();
    const guides = this.src.showGuides?.() ?? true;
    const curve = isObject(cfg.curve) ? cfg.curve : {};
    ctx.save();
    ctx.beginPath();
    ctx.rect(L, 0, R - L, h);
    ctx.clip();
    const up = typeof curve.hystUpC === 'number' ? curve.hystUpC : 0;
    const down = typeof curve.hystDownC === 'number' ? curve.hystDownC : 0;
    if (guides && mode !== 'fixed' && (up > 0 || down > 0)) {
      ctx.beginPath();
      for (let i = 0; i <= 64; i++) {
        const t = t0 + ((t1 - t0) * i) / 64;
        const y = this.yOf(evaluateCurve(curve, t - up));
        if (i === 0) ctx.moveTo(this.xOf(t), y);
        else ctx.lineTo(this.xOf(t), y);
      }
      for (let i = 64; i >= 0; i--) {
        const t = t0 + ((t1 - t0) * i) / 64;
        ctx.lineTo(this.xOf(t), this.yOf(evaluateCurve(curve, t + down)));
      }
      ctx.closePath();
      ctx.globalAlpha = 0.7;
      ctx.fillStyle = th.area;
      ctx.fill();
      ctx.globalAlpha = 1;
    }
    const pts = this.points();
    const first = pts[0];
    const last = pts[pts.length - 1];
    if (first && last) {
      if (editable) {
        this.traceCurve(ctx, curve, mode === 'steps');
        ctx.lineTo(R, B);
        ctx.lineTo(L, B);
        ctx.closePath();
        ctx.fillStyle = th.area;
        ctx.fill();
      }
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = th.lineGhost;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(L, this.yOf(first.pwmPct));
      ctx.lineTo(this.xOf(first.tempC), this.yOf(first.pwmPct));
      ctx.moveTo(this.xOf(last.tempC), this.yOf(last.pwmPct));
      ctx.lineTo(R, this.yOf(last.pwmPct));
      ctx.stroke();
      ctx.restore();
      this.tracePoints(ctx, pts, mode === 'steps');
      ctx.lineWidth = th.lineW;
      if (editable) {
        ctx.strokeStyle = th.line;
      } else {
        ctx.setLineDash([5, 4]);
        ctx.strokeStyle = th.lineGhost;
        ctx.lineWidth = 2;
      }
      ctx.stroke();
      ctx.setLineDash([]);
    }
    ctx.restore();
    const running = beside?.running && isObject(beside.curve) ? beside.curve : curve;
    this.drawOp(ctx, th, running, guides);
    if (editable) this.drawHandles(ctx, th, curve, mode);
  }

  private drawBands(ctx: CanvasRenderingContext2D, th: ChartTheme, cfg: JsonObject | null): void {
    const { L, R, top, B, t1 } = this.box;
    this.critLabel = null;
    const label = (text: string, y0: number, y1: number) => {
      if (y1 - y0 < 13) return;
      ctx.fillStyle = th.tick;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'bottom';
      ctx.fillText(text, L + 4, y1 - 2);
    };
    if (cfg) {
      const out = isObject(cfg.output) ? cfg.output : {};
      const pump = cfg.kind === 'pump';
      const band = pump ? 30 : typeof out.stopPct === 'number' ? out.stopPct : 0;
      if (band > 0) {
        const y = this.yOf(band);
        ctx.fillStyle = th.zeroBand;
        ctx.fillRect(L, y, R - L, B - y);
        label(textOf(pump ? 'ct.curve.floor' : 'curve.zeroBand'), y, B);
      }
      const em = isObject(cfg.emergency) && typeof cfg.emergency.tempC === 'number' ? cfg.emergency.tempC : null;
      if (em !== null && em < t1) {
        const x = Math.max(L, this.xOf(em));
        ctx.save();
        ctx.fillStyle = th.critBand;
        ctx.fillRect(x, top, R - x, B - top);
        ctx.beginPath();
        ctx.rect(x, top, R - x, B - top);
        ctx.clip();
        ctx.strokeStyle = th.critHatch;
        ctx.lineWidth = 1;
        ctx.beginPath();
        for (let d = x - (B - top); d < R; d += 6) {
          ctx.moveTo(d, B);
          ctx.lineTo(d + (B - top), top);
        }
        ctx.stroke();
        ctx.restore();
        const text = textOf('curve.critBand');
        const wText = ctx.measureText(text).width;
        if (wText + 8 < R - x) {
          ctx.fillStyle = th.tick;
          ctx.textAlign = 'left';
          ctx.textBaseline = 'top';
          ctx.fillText(text, x + 4, top + 2);
          this.critLabel = { left: x + 4, right: x + 4 + wText, top: top + 2, bottom: top + 2 + LABEL_H };
        }
      }
    }
  }

  private drawGrid(ctx: CanvasRenderingContext2D, th: ChartTheme, large: boolean): void {
    const { L, R, top, B, t0, t1 } = this.box;
    ctx.lineWidth = th.gridW;
    // Lines every 10 °C, the labels from the first multiple of 20 on: every 10 °C in the large
    // editor, every 20 in the compact one. Duty lines every 10 % (large) or 25 %, labelled every
    // 20 % or 25 %.
    const firstLabel = Math.ceil(t0 / 20) * 20;
    const columns: GridColumn[] = [];
    for (let t = Math.ceil(t0 / 10) * 10; t <= t1; t += 10) {
      const labelled = t >= firstLabel && (large || (t - firstLabel) % 20 === 0);
      columns.push({ x: this.xOf(t), strong: t % 20 === 0, label: labelled ? String(t) : undefined });
    }
    const rows: GridRow[] = [];
    for (let p = 0; p <= 100; p += large ? 10 : 25) {
      rows.push({ y: this.yOf(p), strong: !large || p % 20 === 0, left: !large || p % 20 === 0 ? String(p) : undefined });
    }
    drawGrid(ctx, th, { L, R, T: top, B }, { rows, columns, rowGap: 6, columnGap: 5 });
    ctx.fillStyle = th.axisLabel;
    ctx.textAlign = 'left';
    ctx.fillText('°C', 2, B + 5);
    ctx.textBaseline = 'top';
    ctx.fillText('%', 2, 2);
  }

  private tracePoints(ctx: CanvasRenderingContext2D, pts: CurvePoint[], steps: boolean): void {
    ctx.beginPath();
    pts.forEach((p, i) => {
      const x = this.xOf(p.tempC);
      const y = this.yOf(p.pwmPct);
      if (i === 0) ctx.moveTo(x, y);
      else if (steps) {
        ctx.lineTo(x, this.yOf((pts[i - 1] as CurvePoint).pwmPct));
        ctx.lineTo(x, y);
      } else ctx.lineTo(x, y);
    });
  }

  /** The curve extended flat to both edges. */
  private traceCurve(ctx: CanvasRenderingContext2D, curve: unknown, steps: boolean): void {
    const pts = pointsOf(curve).sort((a, b) => a.tempC - b.tempC);
    const first = pts[0];
    const last = pts[pts.length - 1];
    ctx.beginPath();
    if (!first || !last) return;
    ctx.moveTo(this.box.L, this.yOf(first.pwmPct));
    pts.forEach((p, i) => {
      if (steps && i > 0) ctx.lineTo(this.xOf(p.tempC), this.yOf((pts[i - 1] as CurvePoint).pwmPct));
      ctx.lineTo(this.xOf(p.tempC), this.yOf(p.pwmPct));
    });
    ctx.lineTo(this.box.R, this.yOf(last.pwmPct));
  }

  /** The second curve, dashed, with its label above its right end. */
  private drawAlongside(ctx: CanvasRenderingContext2D, th: ChartTheme, beside: { curve: unknown; label: string; running: boolean }): void {
    const pts = pointsOf(beside.curve);
    if (pts.length === 0) return;
    const { L, R, top, B } = this.box;
    ctx.save();
    ctx.beginPath();
    ctx.rect(L, 0, R - L, B + 1);
    ctx.clip();
    this.traceCurve(ctx, beside.curve, curveMode(beside.curve) === 'steps');
    ctx.setLineDash(beside.running ? [6, 4] : [2, 4]);
    ctx.strokeStyle = beside.running ? th.target : th.lineGhost;
    ctx.lineWidth = beside.running ? 2 : 1.5;
    ctx.stroke();
    ctx.restore();
    const end = this.yOf(evaluateCurve(beside.curve, this.box.t1));
    ctx.fillStyle = beside.running ? th.target : th.tick;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'bottom';
    const y = Math.max(top + LABEL_H, end - 4);
    const w = ctx.measureText(beside.label).width;
    ctx.fillText(beside.label, R - 4, labelBottomClear({ left: R - 4 - w, right: R - 4, top: y - LABEL_H, bottom: y }, this.critLabel));
  }

  private drawOp(ctx: CanvasRenderingContext2D, th: ChartTheme, curve: JsonObject, guides: boolean): void {
    const op = this.src.op();
    if (!op || op.tempC === null || op.pct === null) return;
    this.opT.set(op.tempC);
    this.opP.set(op.pct);
    const now = performance.now();
    const dt = this.lastEase ? (now - this.lastEase) / 1000 : 1;
    this.lastEase = now;
    const motion = motionSetting();
    if (motion === 'off') {
      this.opT.snap();
      this.opP.snap();
    } else {
      this.opT.step(dt);
      this.opP.step(dt);
    }
    const { L, R, top, B } = this.box;
    const { tempC: tTrue, sentPct: sent, asksPct: asks, off } = operatingDot(curve, this.opT.value, this.opP.value);
    const x = clampTo(this.xOf(tTrue), L, R);
    const y = this.yOf(clampTo(sent, 0, 100));
    if (guides) {
      ctx.save();
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = th.opGuide;
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x, B);
      ctx.moveTo(x, y);
      ctx.lineTo(L, y);
      ctx.stroke();
      ctx.restore();
    }
    if (off) {
      ctx.beginPath();
      ctx.arc(clampTo(this.xOf(tTrue), L, R), this.yOf(asks), 3, 0, Math.PI * 2);
      ctx.strokeStyle = th.target;
      ctx.lineWidth = 1;
      ctx.stroke();
    }
    ctx.beginPath();
    ctx.arc(x, y, th.opR, 0, Math.PI * 2);
    ctx.fillStyle = th.target;
    ctx.fill();
    ctx.strokeStyle = th.opRing;
    ctx.lineWidth = 1.5;
    ctx.stroke();
    let text = `${formatTemp(tTrue)} · ${formatPct(sent)}`;
    if (off) text += ` · ${textOf('ct.curve.asks')} ${formatPct(asks)}`;
    const tw = ctx.measureText(text).width;
    let lx = x + 8;
    let ly = y + 8;
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    if (lx + tw > R) lx = x - 8 - tw;
    if (ly + 12 > B) ly = y - 20;
    if (ly < top) ly = top;
    ctx.fillStyle = th.tick;
    ctx.fillText(text, lx, ly);
    if (motion !== 'off' && !(this.opT.settled() && this.opP.settled())) {
      const wait = Math.max(66, motionFrameMs(motion) ?? 16);
      if (this.easeTimer) clearTimeout(this.easeTimer);
      this.easeTimer = setTimeout(() => {
        this.easeTimer = null;
        this.refresh();
      }, wait);
    }
  }

  private drawHandles(ctx: CanvasRenderingContext2D, th: ChartTheme, curve: JsonObject, mode: CurveMode): void {
    const { L, R, top, B } = this.box;
    const handle = (x: number, y: number, r: number, filled: boolean, ring: number) => {
      ctx.beginPath();
      ctx.arc(x, y, r, 0, Math.PI * 2);
      ctx.fillStyle = filled ? th.handleActive : th.handleFill;
      ctx.fill();
      ctx.strokeStyle = th.handleRing;
      ctx.lineWidth = ring;
      ctx.stroke();
    };
    ctx.fillStyle = th.tick;
    ctx.textBaseline = 'top';
    if (mode === 'target') {
      const t = targetTempOf(curve) ?? 60;
      const x = this.xOf(t);
      ctx.save();
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = th.target;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, B);
      ctx.stroke();
      ctx.restore();
      handle(x, this.yOf(30), th.handleR, !!this.drag, 1.5);
      ctx.textAlign = 'center';
      ctx.fillText(`${textOf('ct.curve.target')} ${formatTemp(t)}`, clampTo(x, L + 30, R - 30), top + 2);
      return;
    }
    if (mode === 'fixed') {
      const d = fixedDutyOf(curve) ?? 50;
      const x = (L + R) / 2;
      handle(x, this.yOf(d), th.handleR, !!this.drag, 1.5);
      ctx.textAlign = 'center';
      ctx.fillText(`${textOf('ct.curve.fixed')} ${formatPct(d)}`, x, Math.max(top, this.yOf(d) - 22));
      return;
    }
    const focused = document.activeElement === this.canvas;
    this.points().forEach((p, i) => {
      const dragged = this.drag?.index === i && this.drag.started;
      const selected = this.sel === i;
      const big = this.hover === i || dragged || selected;
      handle(this.xOf(p.tempC), this.yOf(p.pwmPct), th.handleR + (big ? 2 : 0), dragged || selected, selected && focused ? 3 : 1.5);
    });
  }
}

/** The mode picker beside the curve; callers run the mode switch as a loud edit. */
export function curveModePicker(o: { mode: CurveMode; pump: boolean; disabled: boolean; disabledReason?: string; onPick: (m: CurveMode) => void }): SegmentedEl {
  const seg = segmented({
    label: textOf('ct.mode.label'), size: 'sm', full: true, value: o.mode, kind: 'form',
    items: CURVE_MODES.map((m) => ({
      value: m, label: textOf(`ct.mode.${m}`),
      disabled: o.disabled || (m === 'target' && o.pump),
      title: o.disabled ? o.disabledReason : m === 'target' && o.pump ? textOf('ct.mode.targetPump') : undefined,
    })),
    onChange: (v) => o.onPick(v as CurveMode),
  });
  seg.classList.add('cv-modes');
  if (o.disabled && o.disabledReason) setAttr(seg, 'title', o.disabledReason);
  return seg;
}
