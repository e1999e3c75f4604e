// The two charts the graph stage hosts for other workspaces: the smart margins (live 15 minutes or
// the trial's last 24 hours) and the replay of a guided test's report. Each builds its head,
// legend and canvas into the stage's elements and draws on every pass.

import { isObject, type JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import { REPORT_RETRY_MS } from '../app/tune_ops';
import type { Disposables } from '../core/lifecycle';
import { makeButton, segmented } from '../kit/controls';
import { createEl } from '../kit/dom';
import { currentLanguage, formatNum, textOf } from '../kit/i18n';
import { fitCanvas } from '../kit/live';
import { MINUS } from '../kit/format';
import { chartTheme, cssVar, deviceColorAt } from '../kit/tokens';
import { beginChart, drawGrid, hLine, vLine, type Box, type GridColumn, type GridRow } from './chart_frame';
import {
  COMPONENT_COLOUR, COMPONENTS, flagRuns, MAIN_COMPONENTS, marginPointLive, marginPointMinute, marginScale, nearestRow, noiseScale,
  TUNE_LIMITS, TUNE_TRACE_SERIES, tuneEndS, tunePhases, tunePowerScale, tuneTempScale, tuneTrace, type BandFlag, type Component,
  type MarginPoint,
} from './model/chart_model';

const LIVE_MS = 15 * 60_000;
const DAY_MS = 24 * 3_600_000;
const DAY_SERIES_TTL_MS = 60_000;
const DEFAULT_ENGAGE_BAND_C = 4;

/** Where the charts read their data; the app gives the default, tests may give fixtures. */
export interface ChartSources {
  /** The smart recorder's samples of the last `windowMs`. */
  smartSamples(windowMs: number): JsonObject[];
  loadTrialSeries(fromMs: number, toMs: number): Promise<JsonObject[]>;
  /** A tune report already loaded, or null. */
  tuneReport(id: string): JsonObject | null;
  loadTuneReport(id: string): Promise<unknown>;
}

export function appChartSources(app: AppHost): ChartSources {
  return {
    smartSamples: (windowMs) => app.smart.history(windowMs),
    loadTrialSeries: (from, to) => app.smart.loadTrialSeries(from, to),
    tuneReport: (id) => app.tune.report(id),
    loadTuneReport: (id) => app.loadTuneReport(id),
  };
}

const compColour = (c: string) => deviceColorAt((COMPONENT_COLOUR[c as Component] ?? 8) - 1);
/** The text of a key, or the fallback when the table has none. */
const textOr = (key: string, fallback: string) => {
  const t = textOf(key);
  return t === key ? fallback : t;
};
const compLabel = (c: string) => textOr(`sm.comp.${c}`, c);
const signed1 = (v: number) => `${v < 0 ? MINUS : '+'}${formatNum(Math.abs(v), 1)}`;

/** A polyline through (x, y) pairs; a non-finite value lifts the pen. */
function polyline(ctx: CanvasRenderingContext2D, pts: Iterable<[number, number]>): void {
  ctx.beginPath();
  let pen = false;
  for (const [x, y] of pts) {
    if (!Number.isFinite(x) || !Number.isFinite(y)) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(x, y);
    else ctx.moveTo(x, y);
    pen = true;
  }
}

/** Read-out lines beside a dashed guide at x, flipped to the left near the right edge. */
export function readout(ctx: CanvasRenderingContext2D, x: number, b: Box, w: number, flipWithin: number, lines: { text: string; colour: string }[], panel: boolean): void {
  const th = chartTheme();
  ctx.save();
  ctx.setLineDash([3, 3]);
  vLine(ctx, x, b.T, b.B, th.opGuide);
  ctx.restore();
  const left = x > w - flipWithin;
  const width = Math.max(0, ...lines.map((l) => ctx.measureText(l.text).width));
  const lx = left ? x - 8 - width : x + 8;
  if (panel) {
    ctx.save();
    ctx.globalAlpha = 0.88;
    ctx.fillStyle = th.bg;
    ctx.fillRect(lx - 4, b.T + 2, width + 8, lines.length * 14 + 6);
    ctx.restore();
  }
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  lines.forEach((l, i) => {
    ctx.fillStyle = l.colour;
    ctx.fillText(l.text, lx, b.T + 5 + i * 14);
  });
}

function chartCanvas(extra: string, label: string, d: Disposables, onHover: (x: number | null) => void): HTMLCanvasElement {
  const canvas = createEl('canvas', { class: `gs-hist-cv ${extra}`, role: 'img', 'aria-label': label, style: 'width:100%;height:100%;display:block' });
  d.listen(canvas, 'pointermove', (e) => onHover((e as PointerEvent).offsetX));
  d.listen(canvas, 'pointerleave', () => onHover(null));
  return canvas;
}

function titleBlock(kicker: string, title: string, icon: string): HTMLElement {
  return createEl('div', { class: 'gs-title' }, createEl('span', { class: 'gs-tile', 'data-icon': icon }),
    createEl('div', null, createEl('div', { class: 'gs-kicker' }, kicker), createEl('div', { class: 'gs-name' }, title)));
}

// Margins ------------------------------------------------------------------------------------------

export class MarginsChart {
  range: 'live' | 'day' = 'live';
  showAll = false;
  /** The scales of the last draw, for views that report them. */
  lastScale: { margin: [number, number]; noise: [number, number] } | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private hoverX: number | null = null;
  private day: { at: number; points: MarginPoint[] } | null = null;
  private loading = false;

  constructor(private readonly app: AppHost, private readonly sources: ChartSources, private readonly redraw: (rebuild: boolean) => void) {}

  private available(): string[] {
    const comps = this.app.smart.runtime?.components;
    const avail = isObject(comps) ? COMPONENTS.filter((c) => isObject(comps[c]) && comps[c].available === true) : [];
    return avail.length > 0 ? avail : [...MAIN_COMPONENTS];
  }

  private shown(): string[] {
    const avail = this.available();
    return this.showAll ? avail : avail.filter((c) => (MAIN_COMPONENTS as readonly string[]).includes(c));
  }

  private bandC(): number {
    const v = (this.app.smart.settings as JsonObject).engageBandC;
    return typeof v === 'number' && Number.isFinite(v) ? v : DEFAULT_ENGAGE_BAND_C;
  }

  sig(): string {
    return ['margins', this.app.lang, this.range, this.showAll, this.available().join(','), String(this.app.smart.runtime?.state ?? 'none')].join('|');
  }

  build(head: HTMLElement, body: HTMLElement, d: Disposables): void {
    const nav = segmented({
      kind: 'nav', size: 'sm', label: textOf('sm.gr.title'), value: this.range,
      items: [{ value: 'live', label: textOf('sm.gr.live') }, { value: 'day', label: textOf('sm.gr.day') }],
      onChange: (v) => {
        this.range = v === 'day' ? 'day' : 'live';
        this.redraw(true);
      },
    });
    head.replaceChildren(titleBlock(textOf('sm.gr.kicker'), textOf('sm.gr.title'), 'graph'), nav,
      createEl('span', { class: 'hint gs-win' }, textOf('sm.noise.est')));
    const shown = this.shown();
    const items: Node[] = shown.map((c) => {
      const b = makeButton({ label: compLabel(c), size: 'xs', title: textOf('sm.gr.margin'),
        onClick: () => this.app.select('component', c.startsWith('gpu') ? 'gpu' : c) });
      b.style.setProperty('--sw', compColour(c));
      return b;
    });
    if (this.available().some((c) => !(MAIN_COMPONENTS as readonly string[]).includes(c))) {
      items.push(makeButton({ label: textOf(this.showAll ? 'sm.gr.fewer' : 'sm.gr.more'), size: 'xs', act: 'more',
        onClick: () => {
          this.showAll = !this.showAll;
          this.redraw(true);
        } }));
    }
    items.push(createEl('span', { class: 'lg-target' }, textOf('sm.gr.pred')),
      createEl('span', { class: 'lg-measured' }, `${textOf('sm.noise.actual')} (dBA)`),
      createEl('span', { class: 'lg-target' }, `${textOf('sm.noise.plan')} (dBA)`));
    this.canvas = chartCanvas('sm-margins-cv', textOf('sm.gr.aria'), d, (x) => {
      this.hoverX = x;
      this.redraw(false);
    });
    d.add(() => { this.canvas = null; });
    body.replaceChildren(createEl('div', { class: 'gs-legend' }, ...items), createEl('div', { class: 'gs-chart' }, this.canvas));
    if (this.range === 'day') this.loadDay();
  }

  private loadDay(): void {
    const now = Date.now();
    if (this.loading || (this.day && now - this.day.at < DAY_SERIES_TTL_MS)) return;
    this.loading = true;
    const band = this.bandC();
    const loading = this.sources.loadTrialSeries(now - DAY_MS, now);
    void loading.then((minutes) => minutes.filter(isObject).map((m) => marginPointMinute(m, band)), () => [])
      .then((points) => {
        this.day = { at: Date.now(), points: points.sort((a, b) => a.t - b.t) };
        this.loading = false;
        this.redraw(false);
      });
  }

  private points(now: number): MarginPoint[] {
    if (this.range === 'day') return this.day?.points ?? [];
    const band = this.bandC();
    return this.sources.smartSamples(LIVE_MS).filter(isObject).map((s) => marginPointLive(s, band)).filter((p) => p.t >= now - LIVE_MS);
  }

  draw(now: number): void {
    const fit = this.canvas ? fitCanvas(this.canvas) : null;
    if (!fit) return;
    const { ctx, w, h } = fit;
    const th = chartTheme();
    const win = this.range === 'day' ? DAY_MS : LIVE_MS;
    const pts = this.points(now);
    const shown = this.shown();
    const [m0, m1] = marginScale(pts, shown, this.bandC());
    const [n0, n1] = noiseScale(pts);
    this.lastScale = { margin: [m0, m1], noise: [n0, n1] };
    const b: Box = { L: th.pad.l + 14, R: w - 52, T: 10, B: h - th.pad.b - 4 };
    const x = (t: number) => b.L + ((t - (now - win)) / win) * (b.R - b.L);
    const ym = (v: number) => b.B - ((v - m0) / (m1 - m0)) * (b.B - b.T);
    const yn = (v: number) => b.B - ((v - n0) / (n1 - n0)) * (b.B - b.T);
    beginChart(ctx, th, w, h);

    const bands: [BandFlag, string, number][] = [['paused', cssVar('--muted'), 0.1], ['engaged', cssVar('--warn'), 0.08], ['guard', cssVar('--danger'), 0.12], ['thermal', cssVar('--danger'), 0.55]];
    for (const [flag, colour, alpha] of bands) {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.fillStyle = colour;
      for (const [t0, t1] of flagRuns(pts, flag)) {
        const xa = Math.max(b.L, x(t0));
        const xb = Math.min(b.R, x(t1));
        if (xb <= xa) continue;
        if (flag === 'thermal') ctx.fillRect(xa, b.B - 4, xb - xa, 4);
        else ctx.fillRect(xa, b.T, xb - xa, b.B - b.T);
      }
      ctx.restore();
    }

    drawGrid(ctx, th, b, {
      rows: [0, 1, 2, 3, 4].map((k) => ({
        y: b.B - (k / 4) * (b.B - b.T), strong: k === 0, left: String(m0 + ((m1 - m0) * k) / 4), right: String(Math.round(n0 + ((n1 - n0) * k) / 4)),
      })),
    });
    if (m0 < 0) {
      ctx.fillStyle = th.critBand;
      ctx.fillRect(b.L, ym(0), b.R - b.L, b.B - ym(0));
      ctx.save();
      ctx.setLineDash([4, 3]);
      hLine(ctx, ym(0), b, cssVar('--danger'));
      ctx.restore();
      ctx.fillStyle = cssVar('--danger');
      ctx.textAlign = 'left';
      ctx.textBaseline = 'bottom';
      ctx.fillText(textOf('sm.ctx.ceiling'), b.L + 4, ym(0) - 2);
    }
    const every = win <= LIVE_MS ? 180_000 : 4 * 3_600_000;
    const columns: GridColumn[] = [];
    for (let back = every; back < win; back += every) {
      columns.push({ x: x(now - back), label: back < 3_600_000 ? `${MINUS}${back / 60_000} min` : `${MINUS}${back / 3_600_000} h` });
    }
    drawGrid(ctx, th, b, { columns });
    ctx.textAlign = 'left';
    ctx.fillText('K', 4, 0);
    ctx.textAlign = 'right';
    ctx.fillText('dBA', w - 4, 0);

    if (pts.length === 0) {
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      const loading = this.range === 'day' && this.loading;
      ctx.fillStyle = th.axisLabel;
      ctx.fillText(textOf(loading ? 'sm.rep.loading' : 'sm.gr.empty'), (b.L + b.R) / 2, (b.T + b.B) / 2 - 8);
      if (!loading) ctx.fillText(textOf('sm.gr.emptyD'), (b.L + b.R) / 2, (b.T + b.B) / 2 + 8);
      return;
    }

    ctx.save();
    ctx.beginPath();
    ctx.rect(b.L, b.T, b.R - b.L, b.B - b.T);
    ctx.clip();
    const inBox = (t: number) => t >= now - win && t <= now;
    const text2 = cssVar('--text2');
    const line = (style: string, width: number, alpha: number, dash: number[], pts2: Iterable<[number, number]>) => {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.setLineDash(dash);
      ctx.strokeStyle = style;
      ctx.lineWidth = width;
      polyline(ctx, pts2);
      ctx.stroke();
      ctx.restore();
    };
    line(text2, 1.25, 0.55, [], pts.filter((p) => inBox(p.t)).map((p) => [x(p.t), p.dbA === null ? Number.NaN : yn(p.dbA)]));
    line(text2, 1.25, 0.85, [5, 3], pts.filter((p) => inBox(p.t)).map((p) => [x(p.t), p.dbP === null ? Number.NaN : yn(p.dbP)]));
    const ahead = this.range === 'live' ? 60_000 : 0;
    for (const c of shown) {
      line(compColour(c), 1, 0.55, [4, 3], pts.filter((p) => inBox(p.t + ahead)).map((p) => [x(p.t + ahead), ym(p.p[c] ?? Number.NaN)]));
      line(compColour(c), th.lineW, 1, [], pts.filter((p) => inBox(p.t)).map((p) => [x(p.t), ym(p.m[c] ?? Number.NaN)]));
    }
    ctx.restore();

    if (this.hoverX !== null && this.hoverX >= b.L && this.hoverX <= b.R) {
      const at = now - win + ((this.hoverX - b.L) / (b.R - b.L)) * win;
      const near = pts.reduce((best, p) => (Math.abs(p.t - at) < Math.abs(best.t - at) ? p : best));
      const lines = shown.filter((c) => near.m[c] !== undefined).map((c) => ({ text: `${compLabel(c)}  ${signed1(near.m[c] as number)} K`, colour: compColour(c) }));
      const db = (v: number | null) => (v === null ? '—' : formatNum(v, 1));
      lines.push({ text: `${textOf('sm.noise.plan')} ${db(near.dbP)} · ${textOf('sm.noise.actual')} ${db(near.dbA)} dBA`, colour: text2 });
      readout(ctx, x(near.t), b, w, 170, lines, false);
    }
  }
}

// Tune replay --------------------------------------------------------------------------------------

export class TuneChart {
  reportId: string | null = null;
  lastScale: { temp: [number, number]; powerW: number; endS: number } | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private hoverX: number | null = null;
  private requested = new Set<string>();
  private failed = new Set<string>();

  constructor(private readonly app: AppHost, private readonly sources: ChartSources, private readonly redraw: (rebuild: boolean) => void) {}

  private report(): JsonObject | null {
    return this.reportId ? this.sources.tuneReport(this.reportId) : null;
  }

  sig(): string {
    return ['tune', this.app.lang, this.reportId ?? '', this.report() ? 1 : 0].join('|');
  }

  /** Asks once for a report not loaded yet; after a failure it is asked again while the chart shows it. */
  private request(): void {
    const id = this.reportId;
    if (!id || this.report() || this.requested.has(id)) return;
    this.requested.add(id);
    const loading = this.sources.loadTuneReport(id);
    void loading.then(() => {
      this.failed.delete(id);
      this.redraw(true);
    }, () => {
      this.failed.add(id);
      this.redraw(true);
      this.app.timers.setTimeout(() => {
        this.requested.delete(id);
        if (this.reportId === id && this.canvas) this.request();
      }, REPORT_RETRY_MS);
    });
  }

  build(head: HTMLElement, body: HTMLElement, d: Disposables): void {
    this.request();
    const report = this.report();
    const parts: Node[] = [titleBlock(textOf('tn.gr.kicker'), textOf('tn.gr.title'), 'radar')];
    if (report) {
      const kind = report.kind === 'quick' || report.kind === 'precise' ? report.kind : 'standard';
      const started = typeof report.startedAtMs === 'number' ? report.startedAtMs : 0;
      const when = new Date(started).toLocaleString(currentLanguage() === 'fr' ? 'fr-FR' : 'en-GB',
        { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
      parts.push(createEl('span', { class: 'hint gs-win' }, `${textOf(`tn.kind.${kind}`)} · ${when}`));
    }
    const id = this.reportId;
    if (id) parts.push(makeButton({ label: textOf('tn.gr.back'), size: 'xs', act: 'back', onClick: () => this.app.select('tuneReport', id) }));
    head.replaceChildren(...parts);
    const trace = tuneTrace(report);
    const series = TUNE_TRACE_SERIES.filter((s) => !report || trace.has(s.col));
    const legend = createEl('div', { class: 'gs-legend' }, ...series.map((s) => {
      const item = createEl('span', { class: 'gs-sw' }, compLabel(s.comp));
      item.style.setProperty('--sw', compColour(s.comp));
      return item;
    }), ...['tn.gr.model', 'tn.gr.stop', 'tn.gr.duty', 'tn.gr.power'].map((k) => createEl('span', { class: 'lg-target' }, textOf(k))));
    this.canvas = chartCanvas('tn-replay-cv', textOf('tn.gr.aria'), d, (x) => {
      this.hoverX = x;
      this.redraw(false);
    });
    d.add(() => { this.canvas = null; });
    body.replaceChildren(legend, createEl('div', { class: 'gs-chart' }, this.canvas));
  }

  draw(): void {
    const fit = this.canvas ? fitCanvas(this.canvas) : null;
    if (!fit) return;
    const { ctx, w, h } = fit;
    const th = chartTheme();
    const report = this.report();
    const trace = tuneTrace(report);
    const b: Box = { L: th.pad.l + 14, R: w - 46, T: 18, B: h - th.pad.b - 4 };
    beginChart(ctx, th, w, h);
    if (!report || trace.rows.length === 0) {
      this.lastScale = null;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = th.axisLabel;
      const awaited = !!this.reportId && !report && !this.failed.has(this.reportId);
      ctx.fillText(textOf(awaited ? 'tn.rs.loading' : 'tn.gr.empty'), (b.L + b.R) / 2, (b.T + b.B) / 2 - 8);
      if (!this.reportId) ctx.fillText(textOf('tn.gr.emptyD'), (b.L + b.R) / 2, (b.T + b.B) / 2 + 8);
      return;
    }
    const endS = tuneEndS(report, trace);
    const [t0, t1] = tuneTempScale(report, trace);
    const powerW = tunePowerScale(trace);
    this.lastScale = { temp: [t0, t1], powerW, endS };
    const split = b.T + Math.round((b.B - b.T) * 0.64);
    const lowTop = split + 14;
    const x = (s: number) => b.L + (s / endS) * (b.R - b.L);
    const yt = (v: number) => split - ((v - t0) / (t1 - t0)) * (split - b.T);
    const yd = (pct: number) => b.B - (pct / 100) * (b.B - lowTop);
    const yw = (wv: number) => b.B - (wv / powerW) * (b.B - lowTop);
    const phases = tunePhases(report);
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    phases.forEach((p, i) => {
      if (p.skipped || p.endS <= p.startS) return;
      const xa = x(p.startS);
      const xb = x(Math.min(p.endS, endS));
      if (i % 2 === 1) {
        ctx.save();
        ctx.globalAlpha = 0.5;
        ctx.fillStyle = th.zeroBand;
        ctx.fillRect(xa, b.T, xb - xa, b.B - b.T);
        ctx.restore();
      }
      if (xb - xa > 18) {
        ctx.fillStyle = th.tick;
        ctx.fillText(p.id, (xa + xb) / 2, 2);
      }
    });
    const grid: GridRow[] = [0, 1, 2, 3, 4].map((k) => ({ y: split - (k / 4) * (split - b.T), strong: k === 0, left: String(t0 + ((t1 - t0) * k) / 4) }));
    for (const pct of [0, 50, 100]) grid.push({ y: yd(pct), strong: pct === 0, left: String(pct), right: pct > 0 ? String((powerW * pct) / 100) : undefined });
    const columns: GridColumn[] = [];
    for (let s = 120; s <= endS; s += 120) columns.push({ x: x(s), label: `${s / 60} min` });
    drawGrid(ctx, th, b, { rows: grid, columns });
    ctx.textAlign = 'left';
    ctx.fillText('°C', 4, 2);
    ctx.fillText('%', 4, lowTop - 12);
    ctx.textAlign = 'right';
    ctx.fillText('W', w - 4, lowTop - 12);
    const danger = cssVar('--danger');
    const thresholds = isObject(report.thresholds) ? report.thresholds : {};
    for (const lim of TUNE_LIMITS) {
      const v = thresholds[lim.key];
      if (typeof v !== 'number' || v < t0 || v > t1) continue;
      ctx.save();
      ctx.globalAlpha = 0.7;
      hLine(ctx, yt(v), b, danger);
      ctx.fillStyle = danger;
      ctx.textAlign = 'right';
      ctx.textBaseline = 'bottom';
      ctx.fillText(`${compLabel(lim.comp)} ${v}`, b.R, yt(v) - 1);
      ctx.restore();
    }

    ctx.save();
    ctx.beginPath();
    ctx.rect(b.L, b.T, b.R - b.L, b.B - b.T);
    ctx.clip();
    const rows = trace.rows.map((_, r) => r);
    const stroke = (style: string, width: number, alpha: number, dash: number[], col: string, y: (v: number) => number) => {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.setLineDash(dash);
      ctx.strokeStyle = style;
      ctx.lineWidth = width;
      polyline(ctx, rows.map((r) => [x(trace.value(r, 't')), y(trace.value(r, col))]));
      ctx.stroke();
      ctx.restore();
    };
    const text2 = cssVar('--text2');
    for (const col of trace.dutyCols) stroke(text2, 1, 0.35, [], col, yd);
    stroke(compColour('cpu'), 1.25, 0.9, [3, 2], 'cpuW', yw);
    stroke(compColour('gpuCore'), 1.25, 0.9, [3, 2], 'gpuW', yw);
    for (const s of TUNE_TRACE_SERIES) {
      if (!trace.has(s.col)) continue;
      if (trace.has(`p:${s.col}`)) stroke(compColour(s.comp), 1.25, 0.8, [5, 3], `p:${s.col}`, yt);
      stroke(compColour(s.comp), th.lineW, 1, [], s.col, yt);
    }
    ctx.restore();

    const abort = isObject(report.abort) && typeof report.abort.atS === 'number' ? Math.min(report.abort.atS, endS) : null;
    if (abort !== null) {
      vLine(ctx, x(abort), b.T, b.B, danger);
      ctx.fillStyle = danger;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'bottom';
      ctx.fillText(`■ ${textOf('tn.gr.abort')}`, x(abort), b.B - 2);
    }

    if (this.hoverX !== null && this.hoverX >= b.L && this.hoverX <= b.R) {
      const r = nearestRow(trace, ((this.hoverX - b.L) / (b.R - b.L)) * endS);
      const t = trace.value(r, 't');
      const phase = phases[trace.value(r, 'phase')];
      const phaseName = phase ? textOr(`tn.ph.${phase.id}`, phase.id) : '';
      const sec = Number.isFinite(t) ? Math.round(t) : 0;
      const lines = [{ text: `${Math.floor(sec / 60)}:${String(sec % 60).padStart(2, '0')}${phaseName ? ` · ${phaseName}` : ''}`, colour: th.axisLabel }];
      for (const s of TUNE_TRACE_SERIES) {
        const v = trace.value(r, s.col);
        if (!Number.isFinite(v)) continue;
        const p = trace.value(r, `p:${s.col}`);
        lines.push({ text: `${compLabel(s.comp)} ${formatNum(v, 1)} °C${Number.isFinite(p) ? ` (${textOf('tn.gr.model')} ${formatNum(p, 1)} °C)` : ''}`, colour: compColour(s.comp) });
      }
      const duties = trace.dutyCols.map((c) => trace.value(r, c)).filter(Number.isFinite);
      if (duties.length > 0) lines.push({ text: `${textOf('tn.gr.duty')} ${Math.round(Math.min(...duties))}–${Math.round(Math.max(...duties))} %`, colour: text2 });
      const watts = (c: string) => (Number.isFinite(trace.value(r, c)) ? Math.round(trace.value(r, c)) : '—');
      lines.push({ text: `CPU ${watts('cpuW')} W · GPU ${watts('gpuW')} W`, colour: text2 });
      readout(ctx, x(t), b, w, 190, lines, true);
    }
  }
}
