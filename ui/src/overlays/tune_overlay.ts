// A running guided test over the stage: its chip in the top column (phase, time left, Stop), the
// toast that says how it ended, and, in the smart workspace's 3D view, the takeover: a timeline of
// the phases, the load the test applies and a strip chart of the temperatures against their stop
// lines. Created and driven by the overlay manager.

import type { AppHost } from '../app/app_host';
import { isObject, type JsonObject } from '../base/json';
import { makeButton } from '../kit/controls';
import { createEl, setAttr, setClass, setDisabled, setHidden, setStyleProp, setText } from '../kit/dom';
import { fitCanvas } from '../kit/live';
import { fillTemplate, textOf } from '../kit/i18n';
import { chartTheme, cssVar } from '../kit/tokens';
import { beginChart, drawGrid } from '../control/chart_frame';
import { clockText, displayName, endReasonText, phaseKeyText, phaseName, phaseStepText, segmentLabel } from '../tune/tune_texts';
import { isTuneActive } from '../tune/model/tune_records';
import {
  EndAnnouncer, PLOT, STRIP_REDRAW_MS, STRIP_SERIES, burnerTopClear, burnerValues, isNear, minuteMarks, segmentProgress, seriesLines, spreadLabels, stopShown,
  stripRange, stripTotal, stripX, stripY,
} from '../tune/model/strip_model';

const fin = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const tx = (key: string, values: Record<string, unknown>): string => fillTemplate(textOf(key), values);
const NARROW_PX = 820;

/** The held state's numbers, completed from the progress of the same test. */
function liveNumbers(app: AppHost): { tS: number; totalS: number; phase: string | null; progress: JsonObject | null } {
  const st = app.tune.state;
  const p = app.tune.progress;
  const mine = p && p.tuneId === st.tuneId ? p : null;
  const planned = (st.phases as JsonObject[]).reduce((sum, x) => sum + (fin(x.durS) ? x.durS : 0), 0);
  const totalS = mine && (mine.totalS as number) > 0 ? mine.totalS as number : st.totalS > 0 ? st.totalS : planned;
  return { tS: (mine?.tS as number | undefined) ?? st.tS, totalS, phase: (mine?.phase as string | undefined) ?? (st.phase as string | null), progress: mine };
}

const holdLeft = (app: AppHost, absent: number): number => {
  const hold = app.tune.state.hold as JsonObject | null;
  return fin(hold?.maxLeftS) ? hold.maxLeftS as number : absent;
};

// Chip and end toast ---------------------------------------------------------------------------------

export class TuneChip {
  readonly el = createEl('div', { id: 'tune-chip', class: 'mchip glass tn-chip hidden', role: 'status' });
  private readonly dot = createEl('span', { class: 'mc-dot' });
  private readonly label = createEl('b', { class: 'mc-l' });
  private readonly phase = createEl('span', { class: 'mc-p' });
  private readonly time = createEl('span', { class: 'mc-t' });
  private readonly sep = createEl('span', { class: 'mc-sep' });
  private stopBtn: HTMLButtonElement;
  private stopping = false;
  private readonly ender = new EndAnnouncer();

  constructor(private readonly app: AppHost, private readonly now: () => number = () => performance.now()) {
    this.stopBtn = this.makeStop();
    this.el.addEventListener('click', (ev) => {
      if ((ev.target as Element).closest('button')) return;
      app.openTune();
    });
    this.build();
  }

  private makeStop(): HTMLButtonElement {
    return makeButton({
      label: textOf('tn.tk.stop'), icon: 'stop', size: 'xs', title: textOf('tn.tk.stopT'), act: 'tn-chip-stop',
      onClick: () => void this.stop(),
    });
  }

  build(): void {
    this.stopBtn = this.makeStop();
    this.el.replaceChildren(this.dot, this.label, this.phase, this.time, this.sep, this.stopBtn);
    this.sync();
  }

  private async stop(): Promise<void> {
    if (this.stopping) return;
    this.stopping = true;
    this.sync();
    try {
      const asked = this.app.abortTune('user');
      await asked;
    } finally {
      this.stopping = false;
      this.sync();
    }
  }

  sync(): void {
    const app = this.app;
    const st = app.tune.state;
    const active = isTuneActive(st);
    setClass(this.el, 'hidden', !active);
    if (active) {
      const n = liveNumbers(app);
      setText(this.label, textOf(st.state === 'holding' ? 'tn.chip.hold' : st.state === 'fitting' ? 'tn.chip.fit' : st.state === 'starting' ? 'tn.chip.start' : 'tn.chip'));
      setText(this.phase, st.state === 'running' ? `· ${phaseStepText(n.phase, st.kind)}` : '');
      let time = '';
      let tip = '';
      if (st.state === 'holding') {
        time = clockText(holdLeft(app, 0));
        tip = tx('tn.tk.hold', { t: clockText(holdLeft(app, 300)) });
      } else if (st.state === 'running') {
        time = clockText(n.totalS - n.tS);
        tip = tx('tn.tk.left', { t: time });
      }
      setText(this.time, time ? `· ${time}` : '');
      setAttr(this.time, 'title', tip || null);
      setClass(this.el, 'hold', st.state === 'holding');
      const noStop = st.state === 'holding' || st.state === 'fitting';
      setHidden(this.stopBtn, noStop);
      setHidden(this.sep, noStop);
      setDisabled(this.stopBtn, this.stopping || !(st.state === 'running' || st.state === 'starting'));
    }
    this.announce(active);
  }

  /** Says once how a test seen running here ended, with a way to its report. */
  private announce(active: boolean): void {
    const app = this.app;
    const st = app.tune.state;
    const reportId = st.reportId as string | null;
    const sel = app.selection;
    const end = this.ender.step({
      active, tuneId: st.tuneId, state: st.state, reportId, hasAbort: st.abort !== null,
      reportListed: reportId !== null && app.tune.reports.some((m) => m.id === reportId),
      reportSelected: reportId !== null && sel?.kind === 'tuneReport' && sel.id === reportId,
    }, this.now());
    if (!end) return;
    const abort = st.abort as JsonObject | null;
    const meta = end.reportId ? app.tune.reports.find((m) => m.id === end.reportId) ?? null : null;
    // Worded when shown and again on a language change while the toast is up.
    const why = (): string | null => {
      if (abort) return endReasonText(abort.reason as string, abort.value, abort.detail as string, {}, (id) => displayName(app, id));
      if (meta?.outcome === 'aborted') return endReasonText((meta.reason as string | null) ?? 'unknown', null);
      return end.failed ? textOf('tn.why.engineLost') : null;
    };
    const warn = why() !== null;
    const open = end.reportId;
    app.surfaces.toast(() => (warn ? tx('tn.t.ended', { why: why() }) : textOf('tn.t.done')), {
      tone: warn ? 'warn' : 'ok', icon: abort || meta?.outcome === 'aborted' ? 'stop' : 'radar',
      action: open ? { label: () => textOf('tn.tk.openReport'), run: () => app.select('tuneReport', open, { origin: 'system' }) } : undefined,
    });
  }

  state(): { shown: boolean; label: string; phase: string; time: string; stopHidden: boolean } {
    return { shown: !this.el.classList.contains('hidden'), label: this.label.textContent ?? '', phase: this.phase.textContent ?? '', time: this.time.textContent ?? '', stopHidden: this.stopBtn.hidden };
  }
}

// Takeover ------------------------------------------------------------------------------------------

interface Segment { el: HTMLElement; fill: HTMLElement; sig: string }
interface LegendEntry { el: HTMLElement; name: HTMLElement; value: HTMLElement; sig: string }

export class TuneTakeover {
  readonly timeline = createEl('div', { id: 'tune-timeline', class: 'tn-tl glass hidden', role: 'status' });
  readonly burner = createEl('div', { id: 'tune-burner', class: 'ov tn-burner glass hidden' });
  readonly strip = createEl('div', { id: 'tune-strip', class: 'ov tn-strip glass hidden' });
  private readonly segs = createEl('div', { class: 'tn-segs', role: 'list' });
  private readonly sentence = createEl('span', { class: 'tn-tl-s' });
  private readonly left = createEl('span', { class: 'tn-tl-t' });
  private readonly cpu = { value: createEl('b'), target: createEl('span', { class: 'tn-bt' }), el: createEl('span', { class: 'tn-bp' }) };
  private readonly gpu = { value: createEl('b'), target: createEl('span', { class: 'tn-bt' }), el: createEl('span', { class: 'tn-bp' }) };
  private readonly caption = createEl('small', { class: 'tn-strip-c' });
  private readonly legend = createEl('div', { class: 'tn-lg' });
  readonly canvas = createEl('canvas', { class: 'tn-strip-cv', role: 'img' });
  private readonly segments = new Map<string, Segment>();
  private readonly entries = new Map<string, LegendEntry>();
  private shown = false;
  private lastDraw = Number.NEGATIVE_INFINITY;
  /** How many times the strip was drawn (diagnostics and benchmarks). */
  draws = 0;

  constructor(private readonly app: AppHost, private readonly stage: HTMLElement, private readonly now: () => number = () => performance.now()) {
    this.cpu.el.append(this.cpu.value, this.cpu.target);
    this.gpu.el.append(this.gpu.value, this.gpu.target);
    this.timeline.append(this.segs, createEl('div', { class: 'tn-tl-row' }, this.sentence, this.left));
    this.burner.append(this.cpu.el, this.gpu.el);
    this.strip.append(createEl('div', { class: 'tn-strip-h' }, this.caption, this.legend), this.canvas);
    this.build();
  }

  build(): void {
    setAttr(this.segs, 'aria-label', textOf('tn.tk.phases'));
    setAttr(this.burner, 'title', textOf('tn.rs.helper'));
    setAttr(this.strip, 'title', textOf('tn.tk.stripD'));
    setAttr(this.canvas, 'aria-label', textOf('tn.tk.strip'));
    setText(this.caption, textOf('tn.tk.strip'));
    for (const s of this.segments.values()) s.sig = '';
    for (const e of this.entries.values()) e.sig = '';
    this.sync(true);
  }

  private get narrow(): boolean { return typeof window !== 'undefined' && window.innerWidth < NARROW_PX; }

  sync(force = false): void {
    const app = this.app;
    const st = app.tune.state;
    const show = isTuneActive(st) && app.workspace === 'smart' && app.stageView === '3d';
    if (show !== this.shown) {
      this.shown = show;
      setClass(this.stage, 'tn-on', show);
    }
    for (const el of [this.timeline, this.burner, this.strip]) setClass(el, 'hidden', !show);
    if (!show) return;
    const n = liveNumbers(app);
    this.syncSegments(st.phases as JsonObject[], n.tS, n.phase);
    const holding = st.state === 'holding';
    setClass(this.timeline, 'hold', holding);
    if (holding) {
      setText(this.sentence, tx('tn.tk.hold', { t: clockText(holdLeft(app, 300)) }));
      setText(this.left, clockText(holdLeft(app, 0)));
    } else if (st.state === 'fitting' || st.state === 'starting') {
      setText(this.sentence, textOf(st.state === 'fitting' ? 'tn.tk.fitting' : 'tn.chip.start'));
      setText(this.left, '');
    } else {
      setText(this.sentence, phaseKeyText(n.phase, n.tS, st.phases as JsonObject[]));
      setText(this.left, tx('tn.tk.left', { t: clockText(n.totalS - n.tS) }));
    }
    this.syncBurner(st.helper as JsonObject | null, isObject(n.progress?.live) ? n.progress.live : null);
    const t = this.now();
    if (force || t - this.lastDraw >= STRIP_REDRAW_MS) {
      this.lastDraw = t;
      this.draw();
    }
  }

  private syncSegments(phases: JsonObject[], tS: number, current: string | null): void {
    const ids = new Set<string>();
    let order = 0;
    for (const ph of phases) {
      const id = ph.id as string;
      ids.add(id);
      const skipped = ph.skipped === true;
      const sig = `${ph.durS as number}|${skipped}`;
      let seg = this.segments.get(id);
      if (!seg || seg.sig !== sig) {
        const fill = createEl('i', { class: 'tn-seg-f' });
        const el = createEl('div', {
          class: `tn-seg${skipped ? ' skipped' : ''}`, role: 'listitem', 'data-phase': id,
          title: `${id} · ${phaseName(id)}${skipped ? ` (${textOf('tn.ph.skipped')})` : ''}`,
        }, fill, createEl('span', { class: 'tn-seg-l' }, segmentLabel(id)));
        seg?.el.replaceWith(el);
        seg = { el, fill, sig };
        this.segments.set(id, seg);
      }
      if (this.segs.children[order] !== seg.el) this.segs.insertBefore(seg.el, this.segs.children[order] ?? null);
      order++;
      const { done, grow } = segmentProgress(ph, tS);
      seg.el.style.flexGrow = String(grow);
      seg.fill.style.width = `${(done * 100).toFixed(1)}%`;
      const cur = !skipped && current === id;
      setClass(seg.el, 'cur', cur);
      setClass(seg.el, 'done', done >= 1);
    }
    for (const [id, seg] of this.segments) {
      if (ids.has(id)) continue;
      seg.el.remove();
      this.segments.delete(id);
    }
  }

  private syncBurner(helper: JsonObject | null, live: JsonObject | null): void {
    const b = burnerValues(helper, live);
    const narrow = this.narrow;
    const part = (p: { value: HTMLElement; target: HTMLElement }, word: string, w: number | null, target: number | null): void => {
      setText(p.value, w === null ? `${word} —` : `${word} ${Math.round(w)} W`);
      const tgt = w !== null && target !== null && !narrow ? ` (${tx('tn.tk.target', { w: `${Math.round(target)} W` })})` : '';
      setText(p.target, tgt);
    };
    part(this.cpu, 'CPU', b.cpuW, b.cpuTargetW);
    part(this.gpu, 'GPU', b.gpuW, b.gpuTargetW);
    setAttr(this.gpu.el, 'title', b.gpuW === null ? textOf('tn.tk.gpuIdle') : null);
    setClass(this.burner, 'idle', b.cpuW === null && b.gpuW === null);
  }

  /** Draws the strip from the live history (the last 20 minutes of the test). */
  draw(): void {
    this.draws++;
    const app = this.app;
    const history = app.tune.history();
    const last = history[history.length - 1] ?? null;
    const st = app.tune.state;
    const n = liveNumbers(app);
    const lines = isObject(n.progress?.lines) ? n.progress.lines : null;
    const thresholds = isObject(st.thresholds) ? st.thresholds : null;
    const lastLive = isObject(last?.live) ? last.live : null;
    const series = STRIP_SERIES.map((s) => {
      const { stop, reduce } = seriesLines(s, lines, thresholds);
      const lastV = fin(lastLive?.[s.key]) ? lastLive[s.key] as number : null;
      const values = history.map((h) => { const v = (h.live as JsonObject | undefined)?.[s.key]; return fin(v) ? v : null; });
      return { s, stop, reduce, last: lastV, values, shown: stopShown(lastV, stop), near: isNear(lastV, stop), colour: cssVar(`--dev-${s.slot}`) || '#888' };
    });
    this.syncLegend(series);
    const fit = fitCanvas(this.canvas);
    if (!fit) return;
    const { ctx, w, h } = fit;
    const theme = chartTheme();
    const danger = cssVar('--danger') || '#f43f5e';
    beginChart(ctx, theme, w, h);
    const total = stripTotal(n.progress?.totalS as number | undefined, st.totalS);
    const { low, high } = stripRange(series.flatMap((x) => x.values), series.filter((x) => x.shown).map((x) => x.stop as number));
    const X = (t: number): number => stripX(t, total, w);
    const Y = (v: number): number => stripY(v, low, high, h);
    const top = PLOT.top;
    const bottom = h - PLOT.bottom;
    const right = w - PLOT.right;
    // Every second planned phase on a band.
    ctx.save();
    ctx.globalAlpha = 0.45;
    ctx.fillStyle = theme.gridMinor;
    (st.phases as JsonObject[]).forEach((ph, i) => {
      if (i % 2 === 0 || ph.skipped === true) return;
      const x0 = X(ph.startS as number);
      ctx.fillRect(x0, top, X((ph.startS as number) + (ph.durS as number)) - x0, bottom - top);
    });
    ctx.restore();
    // Grid with its values, and the even minutes under the plot.
    const rows = [0, 1, 2, 3, 4].map((i) => {
      const v = low + ((high - low) * i) / 4;
      return { y: Y(v), strong: true, left: String(Math.round(v)) };
    });
    const columns = minuteMarks(total).map((m) => ({ x: X(m * 60), label: `${m}′`, line: false }));
    drawGrid(ctx, theme, { L: PLOT.left, R: right, T: top, B: bottom }, { rows, columns, labelStyle: theme.axisLabel });
    // Stop lines, reduce lines and their labels.
    const labels: { y: number; text: string; colour: string }[] = [];
    for (const x of series) {
      if (x.reduce !== null && x.shown && x.reduce >= low && x.reduce <= high) {
        ctx.save();
        ctx.setLineDash([4, 3]);
        ctx.globalAlpha = 0.45;
        ctx.strokeStyle = x.colour;
        ctx.beginPath();
        ctx.moveTo(PLOT.left, Y(x.reduce));
        ctx.lineTo(right, Y(x.reduce));
        ctx.stroke();
        ctx.restore();
      }
      if (!x.shown || x.stop === null || x.stop < low || x.stop > high) continue;
      const colour = x.near ? danger : x.colour;
      ctx.save();
      ctx.globalAlpha = x.near ? 1 : 0.55;
      ctx.lineWidth = x.near ? 1.5 : 1;
      ctx.strokeStyle = colour;
      ctx.beginPath();
      ctx.moveTo(PLOT.left, Y(x.stop));
      ctx.lineTo(right, Y(x.stop));
      ctx.stroke();
      ctx.restore();
      labels.push({ y: Y(x.stop), text: `${textOf(x.s.shortKey)} ${Math.round(x.stop)}`, colour });
    }
    const ys = spreadLabels(labels.map((l) => l.y), undefined, top + 10);
    ctx.textAlign = 'right';
    ctx.textBaseline = 'bottom';
    labels.forEach((l, i) => {
      ctx.fillStyle = l.colour;
      ctx.fillText(l.text, right - 2, (ys[i] ?? l.y) - 1);
    });
    // The series, broken where a value is missing.
    for (const x of series) {
      ctx.strokeStyle = x.near ? danger : x.colour;
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      let pen = false;
      history.forEach((hs, i) => {
        const v = x.values[i];
        if (v === null || v === undefined) { pen = false; return; }
        const px = X(hs.tS as number);
        const py = Y(v);
        if (pen) ctx.lineTo(px, py);
        else ctx.moveTo(px, py);
        pen = true;
      });
      ctx.stroke();
    }
    // Where the test is now, and the unit.
    ctx.save();
    ctx.setLineDash([2, 3]);
    ctx.strokeStyle = theme.tick;
    const nowX = Math.round(X(n.tS)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(nowX, top);
    ctx.lineTo(nowX, bottom);
    ctx.stroke();
    ctx.restore();
    ctx.fillStyle = theme.axisLabel;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.fillText('°C', 2, 0);
  }

  private syncLegend(series: { s: { key: string; longKey: string; shortKey: string }; values: (number | null)[]; last: number | null; near: boolean; colour: string }[]): void {
    const narrow = this.narrow;
    const keep = new Set<string>();
    let order = 0;
    for (const x of series) {
      if (!x.values.some((v) => v !== null)) continue;
      keep.add(x.s.key);
      let e = this.entries.get(x.s.key);
      const sig = `${narrow}|${x.colour}`;
      if (!e || e.sig !== sig) {
        const name = createEl('span', { class: 'tn-lg-n' });
        const value = createEl('b', { class: 'tn-lg-v' });
        const el = createEl('span', { class: 'tn-lg-e', 'data-series': x.s.key }, createEl('i', { class: 'tn-lg-sw', style: `background:${x.colour}` }), name, value);
        e?.el.replaceWith(el);
        e = { el, name, value, sig };
        this.entries.set(x.s.key, e);
      }
      if (this.legend.children[order] !== e.el) this.legend.insertBefore(e.el, this.legend.children[order] ?? null);
      order++;
      setText(e.name, textOf(narrow ? x.s.shortKey : x.s.longKey));
      setText(e.value, x.last === null ? '—' : `${Math.round(x.last)}°`);
      setClass(e.el, 'near', x.near);
    }
    for (const [k, e] of this.entries) {
      if (keep.has(k)) continue;
      e.el.remove();
      this.entries.delete(k);
    }
  }

  state(): { shown: boolean; segments: number; sentence: string; readout: string; draws: number } {
    return { shown: this.shown, segments: this.segments.size, sentence: this.sentence.textContent ?? '', readout: this.burner.textContent ?? '', draws: this.draws };
  }
}

/** The test's overlays as the overlay manager mounts them. */
export class TuneOverlay {
  readonly chip: TuneChip;
  readonly takeover: TuneTakeover;

  private toastTop: number | null = null;
  private burnerHome = 0;

  constructor(app: AppHost, stage: HTMLElement, private readonly topColumn: HTMLElement) {
    this.chip = new TuneChip(app);
    this.takeover = new TuneTakeover(app, stage);
    topColumn.append(this.chip.el, this.takeover.timeline);
    stage.append(this.takeover.burner, this.takeover.strip);
  }

  build(): void {
    this.chip.build();
    this.takeover.build();
  }

  sync(force = false): void {
    this.chip.sync();
    this.takeover.sync(force);
    this.placeAroundColumn();
  }

  /** Places the load readout and the toasts by the top column as it stands now. */
  placeAroundColumn(): void {
    this.placeBurner();
    this.placeToasts();
  }

  /** The load readout keeps its corner unless the top column's banner or chips reach it; then it goes below them. */
  private placeBurner(): void {
    const burner = this.takeover.burner;
    if (burner.classList.contains('hidden')) return;
    const stage = burner.parentElement;
    if (!stage) return;
    // Judged at its own place (the style sheet's), so that it goes back there once the column no longer reaches it.
    if (burner.style.top === '') this.burnerHome = burner.offsetTop;
    const r = burner.getBoundingClientRect();
    const dy = this.burnerHome - burner.offsetTop;
    const items = [...this.topColumn.children].filter((el) => !el.classList.contains('hidden')).map((el) => el.getBoundingClientRect()).filter((b) => b.height > 0);
    const top = burnerTopClear({ left: r.left, right: r.right, top: r.top + dy, bottom: r.bottom + dy }, items, stage.getBoundingClientRect().top);
    setStyleProp(burner, 'top', top === null ? null : `${top}px`);
  }

  /**
   * While the takeover shows, toasts come under the top column, clear of the phase strip. The
   * column holds more than the test's overlays (the banner, the identify and calibration chips), so
   * its owner calls this again whenever it has synced them.
   */
  private placeToasts(): void {
    const top = this.takeover.state().shown ? Math.ceil(this.topColumn.getBoundingClientRect().bottom) + 8 : null;
    if (top === this.toastTop) return;
    this.toastTop = top;
    const root = document.documentElement.style;
    if (top === null) root.removeProperty('--toast-top');
    else root.setProperty('--toast-top', `max(${top}px, var(--h-title) + var(--h-ctx) + var(--banner-room))`);
  }
}
