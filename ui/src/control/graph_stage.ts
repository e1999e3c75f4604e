// The graph view of the stage: the selected header's curve full size with a one-minute strip of
// its duties (curve mode), the history of the pinned sensors (history mode), the smart margins
// (margins mode) or a guided test's replay (tune mode). Drawn on canvases at most every 250 ms;
// rebuilt only when its head signature changes.

import { isObject, type JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import type { SensorView } from '../core/host_views';
import { Disposables } from '../core/lifecycle';
import type { Selection } from '../core/selection';
import { makeButton, primaryButton } from '../kit/controls';
import { createEl, setAttr, setHidden, setText } from '../kit/dom';
import { deviceColorVar, formatNum, formatTemp, textOf } from '../kit/i18n';
import { fitCanvas } from '../kit/live';
import { MINUS } from '../kit/format';
import { chartTheme, deviceColorAt, onThemeChange } from '../kit/tokens';
import { createChannel, looksLikePump } from './model/channel_model';
import { curveAlongside, editChannelQuiet, editedConfig, editedProfile, editHeader, overrideInForce, rememberedPoints, runningConfig } from './channel_edit';
import { CurveEditor, curveModePicker } from './curve_editor';
import { curveMode, switchCurveMode } from './model/curve_model';
import { fanScale, sampleAt, STRIP_WINDOW_MS, stripSeries, tempScale, type Strip } from './model/graph_model';
import { tracePercent } from './channel_cards';
import { beginChart, drawGrid, type GridColumn, type GridRow } from './chart_frame';
import { appChartSources, MarginsChart, readout, TuneChart, type ChartSources } from './graph_charts';

export type GraphMode = 'curve' | 'history' | 'margins' | 'tune';
const PASS_MS = 250;
/** The graph's top inset under one, two and three rows over the stage (56 px, from the style sheet, without). */
const TOP_UNDER_BANNERS = [122, 166, 210];
const MIN_PASS_MS = 33;

/** The strip chart: curve target, output and measured duty over the last seconds. */
export class StripChart {
  readonly canvas: HTMLCanvasElement;
  last: Strip | null = null;

  constructor(label: string) {
    this.canvas = createEl('canvas', { class: 'gs-strip-cv', role: 'img', 'aria-label': label, style: 'width:100%;height:100%;display:block' });
  }

  draw(strip: Strip, windowS: number, nowLabel: string): void {
    this.last = strip;
    const fit = fitCanvas(this.canvas);
    if (!fit) return;
    const { ctx, w, h } = fit;
    const th = chartTheme();
    const L = th.pad.l;
    const R = w - th.pad.r;
    const T = 6;
    const B = h - 16;
    const y = (p: number) => B - (Math.min(100, Math.max(0, p)) / 100) * (B - T);
    const x = (i: number, len: number) => L + (i / Math.max(1, len - 1)) * (R - L);
    beginChart(ctx, th, w, h);
    const columns: GridColumn[] = [];
    for (let s = 10; s < windowS; s += 10) columns.push({ x: R - (s / windowS) * (R - L), label: `${MINUS}${s}` });
    drawGrid(ctx, th, { L, R, T, B }, { rows: [0, 50, 100].map((p) => ({ y: y(p), strong: p === 0, left: String(p) })), columns });
    ctx.textAlign = 'right';
    ctx.fillText(nowLabel, R, B + 3);
    if (strip.output) {
      tracePercent(ctx, strip.output, x, y);
      ctx.lineTo(R, B);
      ctx.lineTo(L, B);
      ctx.closePath();
      ctx.fillStyle = th.area;
      ctx.fill();
    }
    if (strip.target) {
      ctx.save();
      ctx.setLineDash([4, 3]);
      tracePercent(ctx, strip.target, x, y);
      ctx.strokeStyle = th.target;
      ctx.lineWidth = 1.5;
      ctx.stroke();
      ctx.restore();
    }
    if (strip.output) {
      tracePercent(ctx, strip.output, x, y);
      ctx.strokeStyle = th.line;
      ctx.lineWidth = th.lineW;
      ctx.stroke();
    }
    tracePercent(ctx, strip.measured, x, y);
    ctx.strokeStyle = th.lineGhost;
    ctx.lineWidth = 1.5;
    ctx.stroke();
  }
}

export class GraphStage {
  private mode: GraphMode | null = null;
  private sel: Selection | null = null;
  private headSig = '';
  private lastPass = Number.NEGATIVE_INFINITY;
  private soon = false;
  private build = new Disposables();
  private editor: CurveEditor | null = null;
  private strip: StripChart | null = null;
  private hist: { canvas: HTMLCanvasElement; ids: string[]; values: HTMLElement[]; x: number | null } | null = null;
  private readonly tools: Record<string, boolean> = {};
  private readonly wrap: HTMLDivElement;
  private readonly head: HTMLDivElement;
  private readonly body: HTMLDivElement;
  readonly margins: MarginsChart;
  readonly replay: TuneChart;

  constructor(private readonly root: HTMLElement, private readonly app: AppHost, sources: ChartSources = appChartSources(app)) {
    const redraw = (rebuild: boolean) => {
      if (rebuild) this.headSig = '';
      this.soon = true;
    };
    this.margins = new MarginsChart(app, sources, redraw);
    this.replay = new TuneChart(app, sources, redraw);
    root.classList.add('graph-stage');
    this.head = createEl('div', { class: 'gs-head' });
    this.body = createEl('div', { class: 'gs-body' });
    this.wrap = createEl('div', { class: 'gs-wrap' }, this.head, this.body);
    root.replaceChildren(this.wrap);
    onThemeChange(() => { this.soon = true; });
  }

  show(mode: GraphMode | null, tuneReportId?: string): void {
    if (tuneReportId) this.setGraphTuneReport(tuneReportId);
    if (mode === this.mode) return;
    this.mode = mode;
    this.headSig = '';
    this.soon = true;
  }

  onSelection(sel: Selection | null): void {
    this.sel = sel;
    if (sel?.kind === 'report') this.margins.range = 'day';
    if (sel?.kind === 'tuneReport') this.replay.reportId = sel.id;
    this.soon = true;
  }

  /** The report the tune mode replays. */
  setGraphTuneReport(id: string): void {
    if (this.replay.reportId === id) return;
    this.replay.reportId = id;
    this.headSig = '';
    this.soon = true;
  }

  setMarginsRange(range: 'live' | 'day'): void {
    if (this.margins.range === range) return;
    this.margins.range = range;
    this.headSig = '';
    this.soon = true;
  }

  /** The mode drawn: a selected tune report turns the smart modes into its replay. */
  eff(): GraphMode | null {
    const sel = this.sel ?? this.app.selection;
    if ((this.mode === 'margins' || this.mode === 'tune') && sel?.kind === 'tuneReport') return 'tune';
    if (this.mode === 'tune' && !this.replay.reportId) return 'margins';
    return this.mode;
  }

  setTool(tool: string, on: boolean): void {
    if (this.tools[tool] === on) return;
    this.tools[tool] = on;
    this.soon = true;
    this.editor?.refresh();
  }

  /** The header the curve mode shows for the selection, or null. */
  channelId(): string | null {
    const sel = this.sel ?? this.app.selection;
    if (!sel) return null;
    const rig = this.app.rig as unknown as JsonObject;
    const zones = Array.isArray(rig.zones) ? rig.zones.filter(isObject) : [];
    const zone = (zid: string) => zones.find((z) => z.id === zid);
    const text = (v: unknown) => (typeof v === 'string' && v ? v : null);
    if (sel.kind === 'channel') return sel.id;
    if (sel.kind === 'zone' || sel.kind === 'radiator') return text(zone(sel.id)?.defaultChannelId);
    if (sel.kind === 'pack') {
      const [zid, side] = sel.id.split(':');
      const z = zone(zid ?? '');
      return side === 'pull' ? text(z?.pullChannelId) ?? text(z?.defaultChannelId) : text(z?.defaultChannelId);
    }
    if (sel.kind === 'pump') {
      const pumps = Array.isArray(rig.pumps) ? rig.pumps.filter(isObject) : [];
      return text(pumps.find((p) => p.id === sel.id)?.channelId);
    }
    return null;
  }

  tick(now: number): void {
    if (!this.mode || this.root.hidden) return;
    const since = now - this.lastPass;
    if (since < MIN_PASS_MS || (!this.soon && since < PASS_MS)) return;
    this.soon = false;
    this.lastPass = now;
    this.pass();
  }

  /** One pass: rebuild when the head changed, then draw. */
  pass(): void {
    const mode = this.eff() ?? 'curve';
    setAttr(this.root, 'data-mode', mode);
    this.fitUnderBanners();
    const sig = mode === 'curve' ? this.curveSig() : mode === 'history' ? this.historySig() : mode === 'margins' ? this.margins.sig() : this.replay.sig();
    if (sig !== this.headSig) {
      this.headSig = sig;
      this.build.dispose();
      this.build = new Disposables();
      this.editor = null;
      this.strip = null;
      this.hist = null;
      setAttr(this.body, 'data-strip', null);
      if (mode === 'curve') this.buildCurve();
      else if (mode === 'history') this.buildHistory();
      else if (mode === 'margins') this.margins.build(this.head, this.body, this.build);
      else this.replay.build(this.head, this.body, this.build);
      this.soon = true;
    }
    if (mode === 'curve') this.drawCurve();
    else if (mode === 'history') this.drawHistory();
    else if (mode === 'margins') this.margins.draw(Date.now());
    else this.replay.draw();
  }

  /**
   * The graph starts below what the stage shows above it: one, two or three rows (banners, chips,
   * notes), and below the lowest of them when one runs over several lines (the read-only banner).
   */
  private fitUnderBanners(): void {
    const stage = this.root.parentElement;
    const shown = stage ? [...stage.querySelectorAll<HTMLElement>(':scope > .ov-tcol > *')]
      .filter((el) => !el.classList.contains('hidden') && el.offsetParent !== null) : [];
    const rows = shown.length;
    const lowest = rows === 0 ? 0 : Math.max(...shown.map((el) => el.getBoundingClientRect().bottom)) - this.root.getBoundingClientRect().top + 12;
    const top = rows === 0 ? '' : `${Math.max(TOP_UNDER_BANNERS[Math.min(rows, 3) - 1] ?? 0, Math.ceil(lowest))}px`;
    if (this.wrap.style.top !== top) this.wrap.style.top = top;
  }

  /** One pass with the curve editor drawn at once rather than on the next frame (measurements). */
  passNow(): void {
    this.soon = true;
    this.pass();
    this.editor?.drawNow();
  }

  // Curve mode ----------------------------------------------------------------------------------------

  private curveSig(): string {
    const id = this.channelId();
    const v = id ? this.app.channel(id) : null;
    const cfg = id ? editedConfig(this.app, id) : null;
    const owned = this.app.channels.filter((h) => h.owned);
    return ['curve', this.app.lang, id ?? '', !!cfg && !!v?.owned, cfg ? curveMode(cfg.curve) : '-', v?.kind ?? '', v?.health === 'lost',
      owned.length, id ? v?.name ?? '' : owned.map((h) => h.name).join(','), id ? editedProfile(this.app, id) : '',
      id ? overrideInForce(this.app, id)?.profile ?? '' : ''].join('|');
  }

  private buildCurve(): void {
    const { app } = this;
    const id = this.channelId();
    const view = id ? app.channel(id) : null;
    const cfg = id ? editedConfig(app, id) : null;
    const owned = !!cfg && !!view?.owned;
    const editable = owned && view?.health !== 'lost';
    const fallback = id && view && !cfg
      ? createChannel(id, view.name, { pump: view.kind === 'pump' || looksLikePump(id, view.name, app.rig as unknown as JsonObject), calibrations: app.config.calibrations })
      : null;
    const op = () => {
      const v = id ? app.channel(id) : null;
      return v ? { tempC: v.tempC, pct: v.dutyPct } : null;
    };
    const others = () => app.channels.filter((h) => h.owned && h.id !== id)
      .map((h) => ({ id: h.id, name: h.name, curve: app.channelConfig(h.id)?.curve }))
      .filter((o) => o.curve !== undefined);
    const editor = new CurveEditor('large', {
      config: () => (id ? editedConfig(app, id) ?? fallback : null), editable: () => editable, op,
      commit: (m, g) => { if (id) editChannelQuiet(app, id, m, g); }, alongside: () => (id ? curveAlongside(app, id) : null),
      others, onPickOther: (other) => app.select('channel', other),
      showOthers: () => !id || this.tools.others === true, showGuides: () => this.tools.guides !== false,
    });
    this.build.add(() => editor.dispose());
    this.editor = editor;
    if (id && view) {
      const title = createEl('div', { class: 'gs-title' },
        createEl('span', { class: 'gs-tile', style: `color:${deviceColorVar(id)}`, 'data-icon': view.kind === 'pump' ? 'pump' : 'fan' }),
        createEl('div', null, createEl('div', { class: 'gs-kicker' }, textOf('ct.g.curveKicker').replace('{a}', view.lhmName),
            editedProfile(app, id) ? ` · ${editedProfile(app, id)}` : ''),
          createEl('div', { class: 'gs-name' }, view.name)));
      const parts: Node[] = [title];
      if (cfg) {
        parts.push(curveModePicker({
          mode: curveMode(cfg.curve), pump: cfg.kind === 'pump', disabled: !owned, disabledReason: textOf('ct.ch.disabled'),
          onPick: (m) => editHeader(app, id, (ch) => switchCurveMode(ch, m, op(), rememberedPoints(app))),
        }));
      }
      this.head.replaceChildren(...parts);
    } else {
      const owned = app.channels.filter((h) => h.owned);
      const legend = createEl('div', { class: 'gs-legend' }, ...owned.map((h) => makeButton({
        label: h.name, size: 'xs', onClick: () => app.select('channel', h.id),
      })));
      legend.querySelectorAll('button').forEach((b, i) => b.style.setProperty('--sw', deviceColorVar(owned[i]?.id ?? '')));
      this.head.replaceChildren(createEl('div', { class: 'gs-title' },
        createEl('div', null, createEl('div', { class: 'gs-kicker' }, textOf('ct.card.curve')), createEl('div', { class: 'gs-name' }, textOf('ct.g.all')),
          createEl('div', { class: 'hint' }, textOf('ct.g.selectHint')))), legend);
    }
    const parts: Node[] = [createEl('div', { class: 'gs-chart' }, editor.el)];
    const engineOwnsNone = app.engine.ownedChannels.length === 0 && app.engine.controllableCount > 0;
    if (id && view && !owned && view.health !== 'lost' && !engineOwnsNone) {
      parts.push(createEl('div', { class: 'gs-note glass' },
        createEl('b', null, textOf('ct.g.notOwned').replace('{a}', view.name)), createEl('p', { class: 'hint' }, textOf('ct.g.notOwnedD')),
        primaryButton({ label: textOf('ct.ch.take'), act: 'take', onClick: () => app.fan.takeControl(id) })));
    }
    if (id) {
      this.strip = new StripChart(textOf('ct.g.stripAria'));
      const measured = createEl('span', { class: 'lg-measured' }, textOf('ct.g.measured'));
      const box = createEl('div', { class: 'gs-strip glass' },
        createEl('div', { class: 'gs-strip-h' }, createEl('b', null, textOf('ct.g.strip')),
          createEl('span', { class: 'lg-target' }, textOf('ct.g.target')), createEl('span', { class: 'lg-output' }, textOf('ct.g.output')), measured),
        this.strip.canvas);
      if (typeof ResizeObserver !== 'undefined') {
        const ro = new ResizeObserver(() => { setHidden(measured, box.clientWidth < 560); });
        ro.observe(box);
        this.build.add(() => ro.disconnect());
      }
      parts.push(box);
      setAttr(this.body, 'data-strip', '1');
    } else setAttr(this.body, 'data-strip', null);
    this.body.replaceChildren(...parts);
  }

  private drawCurve(): void {
    this.editor?.refresh();
    const id = this.channelId();
    if (!this.strip || !id) return;
    const cfg = runningConfig(this.app, id);
    const duty = this.app.history(id, STRIP_WINDOW_MS + 2000);
    const strip = stripSeries(duty, cfg, (sid) => this.app.history(sid, STRIP_WINDOW_MS + 2000), this.app.telemetry.ts || Date.now());
    this.strip.draw(strip, STRIP_WINDOW_MS / 1000, textOf('ct.g.now'));
  }

  /** The strip's last drawn series, for views and tests that compare it. */
  get lastStrip(): Strip | null { return this.strip?.last ?? null; }

  // History mode --------------------------------------------------------------------------------------

  private seriesIds(): { ids: string[]; defaults: boolean } {
    const ui = this.app.uiSettings as unknown as { pinnedSensors?: string[] };
    const pinned = (ui.pinnedSensors ?? []).filter((sid) => {
      const s = this.app.views.sensor(sid);
      return s && (s.type === 'Temperature' || s.type === 'Fan');
    });
    if (pinned.length > 0) return { ids: pinned, defaults: false };
    const out: string[] = [];
    for (const fam of ['cpu', 'gpu']) {
      const temps = this.app.views.hardwareFamilies.filter((f) => f.family === fam).flatMap((f) => f.temps);
      const hot = temps.map((id) => this.app.views.sensor(id)).filter((s): s is SensorView => s !== null && !s.hidden && s.value !== null && Number.isFinite(s.value))
        .sort((a, b) => (b.value as number) - (a.value as number))[0];
      if (hot) out.push(hot.id);
    }
    return { ids: out, defaults: true };
  }

  private historySig(): string {
    const { ids, defaults } = this.seriesIds();
    return ['history', this.app.lang, defaults ? `d${ids.length}` : ids.join(','), this.app.ui.historyWindowMs].join('|');
  }

  private buildHistory(): void {
    const { app } = this;
    const { ids, defaults } = this.seriesIds();
    const min = app.ui.historyWindowMs / 60000;
    const win = `${textOf('ct.g.window')} · ${textOf('ct.g.min').replace('{n}', formatNum(min, Number.isInteger(min) ? 0 : 1))}`;
    this.head.replaceChildren(createEl('div', { class: 'gs-title' },
      createEl('div', null, createEl('div', { class: 'gs-kicker' }, textOf('ct.g.historyKicker')),
        createEl('div', { class: 'gs-name' }, textOf(defaults ? 'ct.g.defaultTitle' : 'ct.g.historyTitle')))),
    createEl('span', { class: 'hint gs-win' }, defaults ? `${textOf('ct.g.defaultHint')} · ${win}` : win));
    setAttr(this.body, 'data-strip', null);
    if (ids.length === 0) {
      this.body.replaceChildren(createEl('div', { class: 'gs-empty' }, createEl('b', null, textOf('ct.g.noPinned')), createEl('p', { class: 'hint' }, textOf('ct.g.noPinnedD'))));
      return;
    }
    const values: HTMLElement[] = [];
    const legend = createEl('div', { class: 'gs-legend' }, ...ids.map((sid, i) => {
      const s = app.views.sensor(sid);
      const val = createEl('span', { class: 'num' });
      values.push(val);
      const b = makeButton({ label: s?.name ?? sid, size: 'xs', title: s?.lhmName, onClick: () => app.select('sensor', sid) });
      b.style.setProperty('--sw', deviceColorAt(i % 8));
      b.append(val);
      return b;
    }));
    const canvas = createEl('canvas', { class: 'gs-hist-cv', role: 'img', 'aria-label': textOf('ct.g.historyAria'), style: 'width:100%;height:100%;display:block' });
    this.hist = { canvas, ids, values, x: null };
    this.build.listen(canvas, 'pointermove', (e) => { if (this.hist) this.hist.x = e.offsetX; this.soon = true; });
    this.build.listen(canvas, 'pointerleave', () => { if (this.hist) this.hist.x = null; this.soon = true; });
    this.body.replaceChildren(legend, createEl('div', { class: 'gs-chart' }, canvas));
  }

  private drawHistory(): void {
    const h = this.hist;
    if (!h) return;
    const fit = fitCanvas(h.canvas);
    if (!fit) return;
    const { ctx, w, h: ch } = fit;
    const th = chartTheme();
    const win = this.app.ui.historyWindowMs;
    const now = this.app.telemetry.ts || Date.now();
    const series = h.ids.map((sid, i) => ({ sid, i, type: this.app.views.sensor(sid)?.type ?? '', data: this.app.history(sid, win) }));
    series.forEach((s, i) => setText(h.values[i] as HTMLElement, ` ${s.type === 'Fan' ? formatNum(s.data.v.at(-1) ?? null, 0) : formatTemp(s.data.v.at(-1) ?? null, 1)}`));
    const temps = series.filter((s) => s.type === 'Temperature');
    const fans = series.filter((s) => s.type === 'Fan');
    const [t0, t1] = tempScale(temps.flatMap((s) => s.data.v));
    const [f0, f1] = fanScale(fans.flatMap((s) => s.data.v));
    const L = th.pad.l + 14;
    const R = fans.length ? w - 52 : w - th.pad.r - 8;
    const T = 10;
    const B = ch - th.pad.b - 4;
    const x = (t: number) => L + ((t - (now - win)) / win) * (R - L);
    beginChart(ctx, th, w, ch);
    const rows: GridRow[] = [];
    for (let k = 0; k <= 4; k++) {
      const r = f0 + ((f1 - f0) * k) / 4;
      rows.push({
        y: B - (k / 4) * (B - T), strong: k === 0,
        left: temps.length ? String(t0 + ((t1 - t0) * k) / 4) : undefined,
        right: fans.length ? (r >= 1000 ? `${formatNum(r / 1000, 1)}k` : String(r)) : undefined,
      });
    }
    const every = win <= 60_000 ? 10_000 : win <= 300_000 ? 60_000 : 180_000;
    const columns: GridColumn[] = [];
    for (let back = every; back < win; back += every) {
      columns.push({ x: x(now - back), label: back < 60_000 ? `${MINUS}${back / 1000} s` : `${MINUS}${back / 60_000} min` });
    }
    drawGrid(ctx, th, { L, R, T, B }, { rows, columns });
    if (temps.length) {
      ctx.textAlign = 'left';
      ctx.fillText('°C', 4, 0);
    }
    if (fans.length) {
      ctx.textAlign = 'right';
      ctx.fillText('RPM', w - 4, 0);
    }
    const yOf = (type: string) => {
      const [lo, hi] = type === 'Fan' ? [f0, f1] : [t0, t1];
      return (v: number) => B - ((v - lo) / Math.max(1e-9, hi - lo)) * (B - T);
    };
    const dots = this.tools.points === true;
    for (const s of [...temps, ...fans]) {
      const y = yOf(s.type);
      const colour = deviceColorAt(s.i % 8);
      ctx.beginPath();
      let pen = false;
      s.data.t.forEach((t, k) => {
        const v = s.data.v[k] as number;
        if (t < now - win || !Number.isFinite(v)) {
          pen = false;
          return;
        }
        if (pen) ctx.lineTo(x(t), y(v));
        else ctx.moveTo(x(t), y(v));
        pen = true;
      });
      ctx.strokeStyle = colour;
      ctx.lineWidth = th.lineW;
      ctx.stroke();
      if (dots) {
        const every = Math.max(1, Math.round(s.data.t.length / 120));
        ctx.fillStyle = colour;
        for (let k = 0; k < s.data.t.length; k += every) {
          const t = s.data.t[k] as number;
          const v = s.data.v[k] as number;
          if (t < now - win || !Number.isFinite(v)) continue;
          ctx.beginPath();
          ctx.arc(x(t), y(v), 1.8, 0, Math.PI * 2);
          ctx.fill();
        }
      }
    }
    if (h.x !== null && h.x >= L && h.x <= R) {
      const at = now - win + ((h.x - L) / (R - L)) * win;
      const lines = [...temps, ...fans].map((s) => {
        const v = sampleAt(s.data, at);
        const name = this.app.views.sensor(s.sid)?.name ?? s.sid;
        const text = s.type === 'Fan' ? formatNum(Number.isFinite(v) ? v : null, 0) : formatTemp(Number.isFinite(v) ? v : null, 1);
        return { text: `${name}  ${text}`, colour: deviceColorAt(s.i % 8) };
      });
      readout(ctx, h.x, { L, R, T, B }, w, 140, lines, false);
    }
  }
}
