// The calibration card of a header's page: progress while it is swept, the measured RPM curve with
// its start, minimum and stop duties, the minimum start it suggests, and Calibrate / Re-run.

import type { InspectorCard } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { hintText, kvList } from '../kit/cards';
import { makeButton } from '../kit/controls';
import { createEl, setAttr, setStyleProp, setText } from '../kit/dom';
import { formatPct, textOf } from '../kit/i18n';
import { fitCanvas } from '../kit/live';
import { chartTheme, onThemeChange } from '../kit/tokens';
import { isCalibratingHeader, rpmLabel, rpmScaleTop, suggestedMinStart, type Calibration, type CalibratingState } from './model/calibration_model';
import { dutyFloorOf, member } from './model/channel_model';
import type { CardContext } from './channel_edit';
import { beginChart, drawGrid } from './chart_frame';

const progressText = (c: CalibratingState): string =>
  textOf('ct.cal.progress').replace('{a}', String(Math.min(c.steps, Math.max(0, c.step)))).replace('{b}', String(c.steps));

export function calibrationSummary(ctx: CardContext): string {
  const running = ctx.app.fan.calibrating();
  if (running && isCalibratingHeader(ctx.id, running)) return progressText(running);
  const cal = ctx.app.fan.calibration(ctx.id);
  if (!cal || cal.rpmCurve.length === 0) return textOf('ct.cal.noneSum');
  return textOf('ct.cal.sum').replace('{a}', formatPct(cal.startDuty)).replace('{b}', formatPct(cal.stopDuty));
}

/** What makes the card rebuild: who is swept, and the calibration's figures. */
export function calibrationSig(ctx: Pick<CardContext, 'app' | 'id'>): string {
  const running = ctx.app.fan.calibrating();
  const who = !running ? 'none' : isCalibratingHeader(ctx.id, running) ? 'self' : 'other';
  const cal = ctx.app.fan.calibration(ctx.id);
  const fig = cal ? `${cal.rpmCurve.length}/${cal.startDuty}/${cal.minDuty}/${cal.stopDuty}/${cal.controllable}` : 'none';
  return `${who}:${fig}`;
}

export function drawRpmCurve(canvas: HTMLCanvasElement, cal: Calibration): void {
  const fit = fitCanvas(canvas);
  if (!fit) return;
  const { ctx, w, h } = fit;
  const th = chartTheme();
  const L = th.pad.l + 8;
  const R = w - th.pad.r;
  const T = th.pad.t;
  const B = h - th.pad.b;
  const pts = [...cal.rpmCurve].sort((a, b) => a.dutyPct - b.dutyPct);
  const top = rpmScaleTop(pts);
  const x = (d: number) => L + (d / 100) * (R - L);
  const y = (r: number) => B - (r / top) * (B - T);
  beginChart(ctx, th, w, h, true);
  drawGrid(ctx, th, { L, R, T, B }, {
    rows: [0, top / 2, top].map((r) => ({ y: y(r), strong: true, left: rpmLabel(r) })), rowGap: 6,
    columns: [0, 25, 50, 75, 100].map((d) => ({ x: x(d), label: String(d) })), columnGap: 4,
  });
  const marker = (duty: number, key: string, right: boolean) => {
    if (!(duty > 0)) return;
    ctx.save();
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = th.target;
    ctx.beginPath();
    ctx.moveTo(x(duty), T);
    ctx.lineTo(x(duty), B);
    ctx.stroke();
    ctx.restore();
    ctx.textAlign = right ? 'left' : 'right';
    ctx.fillText(textOf(key), x(duty) + (right ? 4 : -4), T);
  };
  marker(cal.stopDuty, 'ct.cal.stop', false);
  marker(cal.startDuty, 'ct.cal.start', true);
  ctx.beginPath();
  pts.forEach((p, i) => (i === 0 ? ctx.moveTo(x(p.dutyPct), y(p.rpm)) : ctx.lineTo(x(p.dutyPct), y(p.rpm))));
  ctx.strokeStyle = th.line;
  ctx.lineWidth = th.lineW;
  ctx.stroke();
  ctx.fillStyle = th.line;
  for (const p of pts) {
    ctx.beginPath();
    ctx.arc(x(p.dutyPct), y(p.rpm), 2.5, 0, Math.PI * 2);
    ctx.fill();
  }
}

/** Why Calibrate is refused for this header now, or null. */
function runRefusal(ctx: CardContext): string | null {
  const { app } = ctx;
  if (app.engine.master === 'released') return textOf('app.calibrate.released');
  if (app.engine.master === 'emergency') return textOf('app.calibrate.boost');
  if (app.fan.calibrating()) return textOf('ct.cal.busyOther');
  if (app.fan.identifying()) return textOf('ct.cal.busyIdentify');
  if (ctx.view?.health === 'lost') return textOf('ct.ch.lost');
  return null;
}

export function calibrationCard(ctx: CardContext, d: Disposables): InspectorCard {
  return {
    id: 'ch-cal', title: textOf('ct.card.cal'), summary: () => calibrationSummary(ctx), folded: true,
    body: () => {
      const { app, id } = ctx;
      const parts: Node[] = [];
      const running = app.fan.calibrating();
      const swept = running !== null && isCalibratingHeader(id, running);
      if (swept) {
        const bar = createEl('div', { class: 'bar' });
        const text = createEl('span', { class: 'cal-step' });
        const follow = () => {
          const c = app.fan.calibrating();
          if (!c) return;
          setStyleProp(bar, 'width', `${Math.round((100 * Math.min(c.steps, Math.max(0, c.step))) / Math.max(1, c.steps))}%`);
          setText(text, progressText(c));
        };
        follow();
        ctx.live(text, follow);
        parts.push(createEl('div', { class: 'cal-run' }, createEl('div', { class: 'progress' }, bar), text,
          makeButton({ label: textOf('ct.cal.cancel'), size: 'xs', act: 'cal-cancel', onClick: () => { void app.fan.cancelCalibration(); } })));
      }
      const cal = app.fan.calibration(id) as Calibration | null;
      const measured = !!cal && cal.rpmCurve.length > 0;
      if (cal && measured) {
        const canvas = createEl('canvas', {
          class: 'cal-chart', role: 'img', 'aria-label': textOf('ct.cal.chartAria'), style: 'width:100%;height:112px;display:block',
        });
        const redraw = () => requestAnimationFrame(() => drawRpmCurve(canvas, cal));
        redraw();
        d.add(onThemeChange(redraw));
        if (typeof ResizeObserver !== 'undefined') {
          const ro = new ResizeObserver(redraw);
          ro.observe(canvas);
          d.add(() => ro.disconnect());
        }
        const positive = cal.rpmCurve.map((p) => p.rpm).filter((r) => r > 0);
        const range = positive.length ? `${Math.min(...positive)} – ${Math.max(...positive)}` : '—';
        parts.push(canvas, kvList([
          [textOf('ct.cal.start'), formatPct(cal.startDuty)], [textOf('ct.cal.min'), formatPct(cal.minDuty)],
          [textOf('ct.cal.stop'), formatPct(cal.stopDuty)], [textOf('ct.cal.range'), range],
        ]).el);
        if (!cal.controllable) parts.push(createEl('p', { class: 'hint warn' }, textOf('ct.cal.notControllable')));
        if (!ctx.cfg) parts.push(hintText(textOf('ct.cal.stored')));
        else if (ctx.editable) {
          const out = ctx.cfg.output as { minStartPct?: number } | undefined;
          const h = suggestedMinStart(cal, dutyFloorOf(ctx.cfg), out?.minStartPct ?? 0);
          if (h !== null) {
            const note = createEl('span', { class: 'hint', role: 'status' });
            parts.push(createEl('div', { class: 'btn-row' }, makeButton({
              label: textOf('ct.cal.apply').replace('{n}', formatPct(h)), size: 'xs',
              onClick: () => {
                ctx.loud((ch) => { member(ch, 'output').minStartPct = h; });
                setText(note, textOf('ct.cal.applied').replace('{n}', formatPct(h)));
              },
            }), note));
          }
        }
      } else if (!swept) {
        if (cal && cal.controllable === false) {
          parts.push(createEl('p', { class: 'hint warn' }, textOf('ct.cal.notControllable')));
        }
        parts.push(hintText(textOf('ct.cal.none')));
      }
      if (!swept) {
        const why = runRefusal(ctx);
        const run = makeButton({
          label: textOf(measured ? 'ct.cal.rerun' : 'ct.cal.run'), icon: 'radar', size: 'xs', act: 'calibrate',
          disabled: why !== null, disabledReason: why ?? undefined,
          onClick: (ev) => { void app.fan.calibrate(id, ev.currentTarget as Element); },
        });
        if (why) setAttr(run, 'title', why);
        parts.push(createEl('div', { class: 'btn-row' }, run));
      }
      return createEl('div', { class: 'ch-cal' }, ...parts);
    },
  };
}
