// The cards of a header's page, one per stage of the channel: curve, temperature source, VELAIR
// slew, gust, output limits, emergency, feed-forward and manual override. Choices are loud edits
// (own undo step, the page rebuilds); sliders and fields are quiet edits inside one gesture.

import { isObject, type JsonObject } from '../base/json';
import type { InspectorCard } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { hintText, lockedControl, switchRow } from '../kit/cards';
import { iconButton, linkButton, makeButton, segmented, toggleSwitch } from '../kit/controls';
import { iconSvg } from '../kit/icons';
import { sensorTypeIcon } from '../core/health';
import { healthChip } from '../sensors/sensor_pages';
import { createEl, setAttr, setClass, setDisabled, setHidden, setStyleProp, setText } from '../kit/dom';
import { percentField, secondsField, sliderField, tempField, type SliderRowEl } from '../kit/fields';
import { formatPct, formatSeconds, formatTemp, textOf } from '../kit/i18n';
import { fitCanvas } from '../kit/live';
import { showToast } from '../kit/surfaces';
import { openSensorPicker } from '../sensors/sensor_picker';
import { chartTheme, onThemeChange } from '../kit/tokens';
import { EMERGENCY_MIN_PCT, FALLBACK_MIN_PCT, fixedDutyOf, member, newMixSource, PUMP_FLOOR_PCT, PUMP_SAFETY_PCT, RESPONSE_PRESETS, responsePresetOf } from './model/channel_model';
import type { CardContext } from './channel_edit';
import { curveAlongside, editedConfig, rememberedPoints } from './channel_edit';
import { beginChart, drawGrid } from './chart_frame';
import { CurveEditor, curveModePicker } from './curve_editor';
import { curveMode, switchCurveMode, targetCurve, targetTempOf } from './model/curve_model';
import { stepResponse } from './model/response_model';
import { openPresetMenu } from './preset_menus';

const n = (v: unknown, d: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const sub = (cfg: JsonObject | null, key: string): JsonObject => (cfg && isObject(cfg[key]) ? cfg[key] as JsonObject : {});
const readOnlyBody = (): Element => hintText(textOf('ct.card.readOnly'));
const biosSum = (): string => textOf('ct.sum.bios');

/** A slider field bound to one number of the channel, as quiet edits in one gesture. */
function numberRow(ctx: CardContext, o: {
  kind: 'pct' | 'temp' | 'sec' | 'plain'; key: string; fkey: string; min: number; max: number; step?: number; unit?: string;
  get: (ch: JsonObject) => number; set: (ch: JsonObject, v: number) => void; disabled?: boolean; noUndo?: boolean;
}): SliderRowEl {
  const cfg = ctx.cfg as JsonObject;
  const base = {
    label: textOf(o.key), value: o.get(cfg), min: o.min, max: o.max, fkey: `${ctx.id}:${o.fkey}`,
    disabled: !ctx.editable || o.disabled === true, disabledReason: ctx.reason || undefined,
    onGestureStart: o.noUndo ? undefined : ctx.gestureStart,
    onInput: (v: number) => ctx.quiet((ch) => o.set(ch, v), 'continue'),
    ...(o.step !== undefined ? { step: o.step } : {}),
  };
  const row = o.kind === 'pct' ? percentField(base) : o.kind === 'temp' ? tempField(base) : o.kind === 'sec' ? secondsField(base)
    : sliderField({ ...base, unit: o.unit });
  ctx.live(row, () => {
    const now = editedConfig(ctx.app, ctx.id);
    if (now && !row.contains(document.activeElement)) row.setValue(o.get(now));
  });
  return row;
}

// Curve ---------------------------------------------------------------------------------------------

export function curveSummary(ctx: CardContext): string {
  const cfg = editedConfig(ctx.app, ctx.id);
  if (!cfg) return biosSum();
  const mode = curveMode(cfg.curve);
  const label = textOf(`ct.mode.${mode}`);
  if (mode === 'fixed') return `${label} · ${formatPct(fixedDutyOf(cfg.curve) ?? 0)}`;
  if (mode === 'target') return `${label} · ${formatTemp(targetTempOf(cfg.curve) ?? 60)}`;
  const v = ctx.app.channel(ctx.id);
  if (v && v.tempC !== null && v.dutyPct !== null) return `${label} · ${formatTemp(v.tempC)} → ${formatPct(v.dutyPct)}`;
  return label;
}

export function curveCard(ctx: CardContext, fallback: JsonObject, d: Disposables): InspectorCard {
  return {
    id: 'ch-curve', title: textOf('ct.card.curve'), summary: () => curveSummary(ctx),
    body: () => {
      const { app, id } = ctx;
      const shown = () => editedConfig(app, id) ?? (ctx.cfg ? null : fallback);
      const op = () => {
        const v = app.channel(id);
        return v ? { tempC: v.tempC, pct: v.dutyPct } : null;
      };
      const editor = new CurveEditor('compact', {
        config: shown, editable: () => ctx.editable, op,
        commit: (m, g) => ctx.quiet(m, g), alongside: () => curveAlongside(app, id),
      });
      d.add(() => editor.dispose());
      const cfg = shown();
      const mode = cfg ? curveMode(cfg.curve) : 'points';
      const picker = curveModePicker({
        mode, pump: ctx.pump, disabled: !ctx.editable, disabledReason: ctx.reason,
        onPick: (m) => ctx.loud((ch) => switchCurveMode(ch, m, op(), rememberedPoints(app))),
      });
      // Smart drives the header at one of its levels: the curve is what it falls back to.
      const caption = createEl('p', { class: 'hint ch-smart-note' }, textOf('sa.ch.curveCaption'));
      const showCaption = () => { setHidden(caption, app.smart.channelLevel(id) === null); };
      showCaption();
      ctx.live(caption, showCaption);
      const parts: Node[] = [caption, picker, editor.el];
      if (ctx.cfg && mode === 'target') {
        parts.push(numberRow(ctx, {
          kind: 'temp', key: 'ct.curve.target', fkey: 'target', min: 25, max: 85, get: (ch) => targetTempOf(ch.curve) ?? 60,
          set: (ch, v) => { member(ch, 'curve').type = 'linear'; member(ch, 'curve').points = targetCurve(v); },
        }));
      } else if (ctx.cfg && mode === 'fixed') {
        parts.push(numberRow(ctx, {
          kind: 'pct', key: 'ct.curve.fixed', fkey: 'fixed', min: ctx.pump ? PUMP_FLOOR_PCT : 0, max: 100, get: (ch) => fixedDutyOf(ch.curve) ?? 50,
          set: (ch, v) => { const c = member(ch, 'curve'); c.points = (Array.isArray(c.points) ? c.points : []).map((p) => ({ ...(p as JsonObject), pwmPct: v })); },
        }));
      }
      if (ctx.cfg) {
        for (const [key, field] of [['ct.curve.hystUp', 'hystUpC'], ['ct.curve.hystDown', 'hystDownC']] as const) {
          parts.push(numberRow(ctx, {
            kind: 'temp', key, fkey: field, min: 0, max: 10, step: 0.5, disabled: mode === 'fixed',
            get: (ch) => n(sub(ch, 'curve')[field], 0), set: (ch, v) => { member(ch, 'curve')[field] = v; },
          }));
        }
      }
      const presets = makeButton({
        label: textOf('ct.curve.presets'), icon: 'sliders', size: 'xs', disabled: !ctx.editable,
        onClick: (ev) => openPresetMenu(ev.currentTarget as Element, app, id),
      });
      const graph = makeButton({ label: textOf('ct.curve.openGraph'), icon: 'curve', size: 'xs', onClick: () => app.place.setStageView('graph') });
      parts.push(createEl('div', { class: 'card-foot' }, presets, createEl('span', { class: 'grow' }), graph));
      ctx.live(editor.el, () => editor.refresh());
      return createEl('div', { class: 'ch-curve' }, ...parts);
    },
  };
}

// Temperature source --------------------------------------------------------------------------------

const MIX_OPS = ['max', 'min', 'avg', 'weighted', 'sum'] as const;

/** The sensor picker for a temperature source: the current one marked, the mix's other sources left out. */
function pickTemperature(anchor: Element, ctx: CardContext, o: { current: string | null; exclude: string[]; title?: string; onPick: (id: string) => void }): void {
  openSensorPicker(anchor, ctx.app, {
    current: o.current, type: 'Temperature', exclude: o.exclude, logical: 'temperature', title: o.title,
    onPick: (id) => { if (id !== o.current) o.onPick(id); },
  });
}

function sensorName(ctx: CardContext, sensorId: string): string {
  return ctx.app.views.sensor(sensorId)?.name ?? textOf('ct.mix.missing');
}

export function sourceSummary(ctx: CardContext): string {
  const cfg = editedConfig(ctx.app, ctx.id);
  if (!cfg) return biosSum();
  const mix = sub(cfg, 'mix');
  const sources = (Array.isArray(mix.sources) ? mix.sources : []).filter(isObject);
  if (sources.length === 0) return textOf('ct.mix.noneSum');
  const names = sources.map((s) => sensorName(ctx, String(s.sensorId ?? '')));
  if (names.length === 1) return names[0] as string;
  return `${textOf(`ct.mix.${typeof mix.op === 'string' ? mix.op : 'max'}`)} · ${names.join(', ')}`;
}

export function sourceCard(ctx: CardContext): InspectorCard {
  return {
    id: 'ch-src', title: textOf('ct.card.src'), summary: () => sourceSummary(ctx),
    body: () => {
      const cfg = ctx.cfg;
      if (!cfg) return readOnlyBody();
      const { app, id } = ctx;
      const mix = sub(cfg, 'mix');
      const op = typeof mix.op === 'string' ? mix.op : 'max';
      const sources = (Array.isArray(mix.sources) ? mix.sources : []).filter(isObject);
      const parts: Node[] = [segmented({
        label: textOf('ct.mix.op'), size: 'sm', full: true, kind: 'form', value: op,
        items: MIX_OPS.map((o) => ({ value: o, label: textOf(`ct.mix.${o}`), disabled: !ctx.editable })),
        onChange: (v) => ctx.loud((ch) => { member(ch, 'mix').op = v; }),
      })];
      const ids = sources.map((s) => String(s.sensorId ?? ''));
      sources.forEach((s, i) => {
        const sid = String(s.sensorId ?? '');
        const sensor = app.views.sensor(sid);
        const value = createEl('span', { class: 'src-val' });
        const refreshValue = () => setText(value, formatTemp(app.views.sensor(sid)?.value ?? null, 1));
        refreshValue();
        ctx.live(value, refreshValue);
        const pick = createEl('button', {
          type: 'button', class: 'src-row', title: textOf('ct.mix.pick'), disabled: !ctx.editable,
          onClick: (ev: MouseEvent) => pickTemperature(ev.currentTarget as Element, ctx, {
            current: sid, exclude: ids,
            onPick: (next: string) => ctx.loud((ch) => {
              const list = member(ch, 'mix').sources as JsonObject[];
              const src = list[i];
              if (!src) return;
              src.sensorId = next;
              if (next.startsWith('vs:')) src.clampMaxC = Math.max(n(src.clampMaxC, 150), 1000);
            }),
          }),
        }, iconSvg(sid.startsWith('vs:') ? 'logic' : sensorTypeIcon(sensor?.type ?? 'Temperature'), 's12'),
        createEl('span', { class: 'src-name' }, sensor?.name ?? textOf('ct.mix.missing')),
        sensor?.hidden ? createEl('span', { class: 'chip quiet' }, textOf('ct.mix.hidden')) : null,
        sensor?.logical && sensor.health !== 'ok' ? healthChip(sensor, sensor.logical.state === 'invalid' ? textOf('pb.lg.chip.invalid') : undefined) : null,
        value, iconSvg('chev', 's10'));
        const remove = iconButton({
          icon: 'x', label: textOf('ct.mix.remove'), size: 'sm', disabled: !ctx.editable,
          onClick: () => ctx.loud((ch) => { (member(ch, 'mix').sources as JsonObject[]).splice(i, 1); }),
        });
        const block: Node[] = [createEl('div', { class: 'src-head' }, pick, remove)];
        const at = (ch: JsonObject) => ((member(ch, 'mix').sources as JsonObject[])[i] ?? {});
        if (op === 'weighted') {
          block.push(numberRow(ctx, {
            kind: 'plain', key: 'ct.mix.weight', fkey: `w${i}`, min: 0, max: 4, step: 0.1, unit: '×',
            get: (ch) => n(at(ch).weight, 1), set: (ch, v) => { at(ch).weight = v; },
          }));
        }
        block.push(numberRow(ctx, {
          kind: 'temp', key: 'ct.mix.offset', fkey: `o${i}`, min: -20, max: 20, step: 0.5,
          get: (ch) => n(at(ch).offsetC, 0), set: (ch, v) => { at(ch).offsetC = v; },
        }));
        if (sid.startsWith('vs:')) {
          block.push(linkButton({ label: textOf('pb.mix.openLogical'), act: 'open-logical', onClick: () => app.select('sensor', sid, { origin: 'inspector' }) }));
        }
        parts.push(createEl('div', { class: 'src-block' }, ...block));
      });
      if (sources.length === 0) parts.push(hintText(textOf('ct.mix.none').replace('{n}', formatPct(n(cfg.dropoutFallbackPct, 60)))));
      const now = createEl('span', { class: 'hint' });
      const refreshNow = () => setText(now, textOf('ct.mix.now').replace('{t}', formatTemp(app.channel(id)?.tempC ?? null, 1)));
      refreshNow();
      ctx.live(now, refreshNow);
      const add = makeButton({
        label: textOf('ct.mix.add'), icon: 'plus', size: 'xs', disabled: !ctx.editable,
        onClick: (ev) => pickTemperature(ev.currentTarget as Element, ctx, {
          current: null, exclude: ids, title: textOf('ct.mix.add'),
          onPick: (next: string) => ctx.loud((ch) => {
            const m = member(ch, 'mix');
            m.sources = [...(Array.isArray(m.sources) ? m.sources : []), newMixSource(next)];
          }),
        }),
      });
      parts.push(createEl('div', { class: 'card-foot' }, add, createEl('span', { class: 'grow' }), now));
      if (sources.length >= 2 && ctx.editable) {
        const convert = makeButton({
          label: textOf('pb.mix.convert'), title: textOf('pb.mix.convertT'), icon: 'logic', size: 'xs', act: 'mix-convert',
          onClick: (ev) => { void app.probeOps.convertMixToLogical(id, ev.currentTarget as Element); },
        });
        parts.push(createEl('div', { class: 'btn-row' }, convert));
      }
      return createEl('div', { class: 'ch-src' }, ...parts);
    },
  };
}

// VELAIR --------------------------------------------------------------------------------------------

export function velairSummary(ctx: CardContext): string {
  const cfg = editedConfig(ctx.app, ctx.id);
  if (!cfg) return biosSum();
  const s = sub(cfg, 'slew');
  if (s.mode === 'rate') return `↑${Math.round(n(s.upRatePctPerSec, 0))} %/s · ↓${Math.round(n(s.downRatePctPerSec, 0))} %/s`;
  return `↑${secondsText(n(s.tauAttackSec, 0))} · ↓${secondsText(n(s.tauReleaseSec, 0))}`;
}

const secondsText = (v: number): string => formatSeconds(v, Number.isInteger(v) ? 0 : 1);

/** The step-response preview: the curve steps up then down, the fans follow with the slew. */
export class VelairPreview {
  readonly canvas: HTMLCanvasElement;
  private slew: JsonObject = {};
  private frame = 0;
  private readonly undos: (() => void)[] = [];

  constructor(label: string) {
    this.canvas = createEl('canvas', { class: 'velair-prev', role: 'img', 'aria-label': label, style: 'width:100%;height:72px;display:block' });
    this.undos.push(onThemeChange(() => this.request()));
    if (typeof ResizeObserver !== 'undefined') {
      const ro = new ResizeObserver(() => this.request());
      ro.observe(this.canvas);
      this.undos.push(() => ro.disconnect());
    }
  }

  set(slew: unknown): void {
    this.slew = isObject(slew) ? { ...slew } : {};
    this.request();
  }

  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    for (const u of this.undos.splice(0)) u();
  }

  private request(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  private draw(): void {
    const fit = fitCanvas(this.canvas);
    if (!fit) return;
    const { ctx, w, h } = fit;
    const th = chartTheme();
    const r = stepResponse(this.slew);
    const L = 6;
    const R = w - 6;
    const T = 8;
    const B = h - 14;
    const y = (p: number) => B - (Math.min(100, Math.max(0, p)) / 100) * (B - T);
    const x = (i: number, len: number) => L + (i / Math.max(1, len - 1)) * (R - L);
    beginChart(ctx, th, w, h, true);
    drawGrid(ctx, th, { L, R, T, B }, { rows: [0, 50, 100].map((p) => ({ y: y(p) })) });
    tracePercent(ctx, r.output, x, y);
    ctx.lineTo(R, B);
    ctx.lineTo(L, B);
    ctx.closePath();
    ctx.fillStyle = th.area;
    ctx.fill();
    tracePercent(ctx, r.output, x, y);
    ctx.strokeStyle = th.line;
    ctx.lineWidth = th.lineW;
    ctx.stroke();
    ctx.save();
    ctx.setLineDash([4, 3]);
    tracePercent(ctx, r.input, x, y);
    ctx.strokeStyle = th.target;
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.restore();
    ctx.fillStyle = th.tick;
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'left';
    ctx.fillText('0', L, h - 1);
    ctx.textAlign = 'right';
    ctx.fillText(formatSeconds(Math.round(r.durationS), 0), R, h - 1);
  }
}

/** A percent series as a polyline spread over the width; a non-finite value breaks the line. */
export function tracePercent(ctx: CanvasRenderingContext2D, v: ArrayLike<number>, x: (i: number, len: number) => number, y: (p: number) => number): void {
  ctx.beginPath();
  let pen = false;
  for (let i = 0; i < v.length; i++) {
    const p = v[i] as number;
    if (!Number.isFinite(p)) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(x(i, v.length), y(p));
    else ctx.moveTo(x(i, v.length), y(p));
    pen = true;
  }
}

export function velairCard(ctx: CardContext, d: Disposables): InspectorCard {
  return {
    id: 'ch-velair', title: textOf('ct.card.velair'), summary: () => velairSummary(ctx),
    body: () => {
      const cfg = ctx.cfg;
      if (!cfg) return readOnlyBody();
      const slew = sub(cfg, 'slew');
      const preview = new VelairPreview(textOf('ct.br.previewAria'));
      d.add(() => preview.dispose());
      preview.set(slew);
      const quick = RESPONSE_PRESETS.map((p) => makeButton({
        label: textOf(p.labelKey), icon: 'velair', size: 'xs', disabled: !ctx.editable,
        title: `${secondsText(p.tauAttackSec)} / ${secondsText(p.tauReleaseSec)}`,
        onClick: () => ctx.loud((ch) => Object.assign(member(ch, 'slew'), { mode: p.mode, tauAttackSec: p.tauAttackSec, tauReleaseSec: p.tauReleaseSec })),
      }));
      const grid = createEl('div', { class: 'velair-quick' }, ...quick);
      const follow = () => {
        const now = sub(editedConfig(ctx.app, ctx.id), 'slew');
        const on = responsePresetOf(now);
        quick.forEach((b, i) => setClass(b, 'on', RESPONSE_PRESETS[i]?.id === on));
        preview.set(now);
      };
      follow();
      ctx.live(grid, follow);
      const rate = slew.mode === 'rate';
      const fields = rate ? [
        numberRow(ctx, { kind: 'plain', key: 'ct.br.up', fkey: 'up', min: 1, max: 1000, step: 1, unit: '%/s', get: (ch) => n(sub(ch, 'slew').upRatePctPerSec, 1000), set: (ch, v) => { member(ch, 'slew').upRatePctPerSec = v; follow(); } }),
        numberRow(ctx, { kind: 'plain', key: 'ct.br.down', fkey: 'down', min: 1, max: 200, step: 1, unit: '%/s', get: (ch) => n(sub(ch, 'slew').downRatePctPerSec, 4), set: (ch, v) => { member(ch, 'slew').downRatePctPerSec = v; follow(); } }),
      ] : [
        numberRow(ctx, { kind: 'sec', key: 'ct.br.attack', fkey: 'attack', min: 0, max: 10, step: 0.1, get: (ch) => n(sub(ch, 'slew').tauAttackSec, 0.2), set: (ch, v) => { member(ch, 'slew').tauAttackSec = v; follow(); } }),
        numberRow(ctx, { kind: 'sec', key: 'ct.br.release', fkey: 'release', min: 0, max: 40, step: 0.5, get: (ch) => n(sub(ch, 'slew').tauReleaseSec, 14), set: (ch, v) => { member(ch, 'slew').tauReleaseSec = v; follow(); } }),
      ];
      const legend = createEl('div', { class: 'velair-legend' },
        createEl('span', { class: 'sw dashed' }), textOf('ct.br.in'), createEl('span', { class: 'sw' }), textOf('ct.br.out'),
        createEl('span', { class: 'grow' }), textOf('ct.br.preview'));
      return createEl('div', { class: 'ch-velair' }, grid,
        segmented({
          label: textOf('ct.br.mode'), size: 'sm', full: true, kind: 'form', value: rate ? 'rate' : 'expo',
          items: [{ value: 'expo', label: textOf('ct.br.expo'), disabled: !ctx.editable }, { value: 'rate', label: textOf('ct.br.rate'), disabled: !ctx.editable }],
          onChange: (v) => ctx.loud((ch) => { member(ch, 'slew').mode = v; }),
        }),
        ...fields, preview.canvas, legend, hintText(textOf('ct.br.hint')));
    },
  };
}

// Gust ----------------------------------------------------------------------------------------------

const WAVES = [['perlin', 'ct.gust.perlin'], ['value', 'ct.gust.value'], ['sine', 'ct.gust.sine'], ['triangle', 'ct.gust.triangle']] as const;

export function gustSummary(ctx: CardContext): string {
  const g = sub(editedConfig(ctx.app, ctx.id), 'gust');
  if (g.enabled !== true) return textOf('ct.sum.off');
  const wave = WAVES.find(([w]) => w === g.waveform);
  return `${wave ? textOf(wave[1]) : String(g.waveform ?? '')} ±${formatPct(n(g.ampPct, 0), 1).replace(/\.0(?=\D)/, '')}`;
}

/** A card head's switch; locked, it says why on hover (a disabled switch shows no tooltip of its own). */
function headToggle(ctx: CardContext, key: string, on: boolean, set: (ch: JsonObject, v: boolean) => void): HTMLElement {
  return lockedControl(ctx, toggleSwitch({ label: textOf(key), size: 'sm', checked: on, disabled: !ctx.editable, onChange: (v) => ctx.loud((ch) => set(ch, v)) }));
}

export function gustCard(ctx: CardContext): InspectorCard {
  const g = sub(ctx.cfg, 'gust');
  const on = g.enabled === true;
  return {
    id: 'ch-gust', title: textOf('ct.card.gust'), summary: () => gustSummary(ctx), folded: !on,
    extraHead: ctx.cfg ? headToggle(ctx, 'ct.gust.enable', on, (ch, v) => { member(ch, 'gust').enabled = v; }) : undefined,
    body: () => {
      if (!ctx.cfg) return readOnlyBody();
      const off = !on;
      const body = createEl('div', { class: 'ch-gust' },
        segmented({
          label: textOf('ct.gust.wave'), size: 'sm', full: true, kind: 'form', value: String(g.waveform ?? 'perlin'),
          items: WAVES.map(([v, k]) => ({ value: v, label: textOf(k), disabled: !ctx.editable || off })),
          onChange: (v) => ctx.loud((ch) => { member(ch, 'gust').waveform = v; }),
        }),
        numberRow(ctx, { kind: 'pct', key: 'ct.gust.amp', fkey: 'amp', min: 0, max: 20, step: 0.5, disabled: off, get: (ch) => n(sub(ch, 'gust').ampPct, 4), set: (ch, v) => { member(ch, 'gust').ampPct = v; } }),
        numberRow(ctx, { kind: 'sec', key: 'ct.gust.period', fkey: 'period', min: 2, max: 60, step: 1, disabled: off, get: (ch) => n(sub(ch, 'gust').periodSec, 18), set: (ch, v) => { member(ch, 'gust').periodSec = v; } }),
        numberRow(ctx, { kind: 'plain', key: 'ct.gust.jitter', fkey: 'jitter', min: 0, max: 1, step: 0.05, disabled: off, get: (ch) => n(sub(ch, 'gust').jitter, 0.4), set: (ch, v) => { member(ch, 'gust').jitter = v; } }),
        hintText(textOf('ct.gust.hint')));
      if (off) setAttr(body, 'title', textOf('ct.gust.enable'));
      return body;
    },
  };
}

// Output limits -------------------------------------------------------------------------------------

export function outputSummary(ctx: CardContext): string {
  const cfg = editedConfig(ctx.app, ctx.id);
  if (!cfg) return biosSum();
  const o = sub(cfg, 'output');
  const min = textOf('ct.out.sumMin').replace('{n}', formatPct(n(o.minStartPct, 0)));
  if (cfg.kind === 'pump') return min;
  const stop = n(o.stopPct, 0);
  return `${min} · ${stop > 0 ? textOf('ct.out.zeroOn').replace('{n}', formatPct(stop)) : textOf('ct.out.zeroOff')}`;
}

export function outputCard(ctx: CardContext): InspectorCard {
  return {
    id: 'ch-out', title: textOf('ct.card.out'), summary: () => outputSummary(ctx), folded: true,
    body: () => {
      const cfg = ctx.cfg;
      if (!cfg) return readOnlyBody();
      const o = sub(cfg, 'output');
      const out = (ch: JsonObject) => sub(ch, 'output');
      const parts: Node[] = [numberRow(ctx, {
        kind: 'pct', key: 'ct.out.minStart', fkey: 'minStart', min: ctx.pump ? PUMP_FLOOR_PCT : 0, max: 100,
        get: (ch) => n(out(ch).minStartPct, 0), set: (ch, v) => { member(ch, 'output').minStartPct = v; },
      })];
      if (ctx.pump) parts.push(hintText(textOf('ct.out.pumpNote').replace('{n}', formatPct(PUMP_FLOOR_PCT))));
      else {
        const stop = n(o.stopPct, 0);
        parts.push(switchRow(textOf('ct.out.zeroRpm'), stop > 0, (v) => ctx.loud((ch) => {
          const x = member(ch, 'output');
          x.stopPct = v ? Math.max(1, Math.min(n(x.minStartPct, 0) - 1, 10)) : 0;
        }), { desc: textOf('ct.out.zeroHint'), disabled: !ctx.editable, title: ctx.reason || undefined }));
        if (stop > 0) {
          parts.push(numberRow(ctx, {
            kind: 'pct', key: 'ct.out.stop', fkey: 'stop', min: 1, max: Math.max(1, n(o.minStartPct, 0)),
            get: (ch) => n(out(ch).stopPct, 0), set: (ch, v) => { member(ch, 'output').stopPct = v; },
          }));
        }
        parts.push(numberRow(ctx, {
          kind: 'pct', key: 'ct.out.spinup', fkey: 'spinup', min: 0, max: 100,
          get: (ch) => n(out(ch).spinupBoostPct, 0), set: (ch, v) => { member(ch, 'output').spinupBoostPct = v; },
        }));
      }
      parts.push(numberRow(ctx, {
        kind: 'pct', key: 'ct.out.max', fkey: 'max', min: ctx.pump ? PUMP_FLOOR_PCT : 10, max: 100,
        get: (ch) => n(out(ch).maxPct, 100), set: (ch, v) => { member(ch, 'output').maxPct = v; },
      }), numberRow(ctx, {
        kind: 'plain', key: 'ct.out.steps', fkey: 'steps', min: 0, max: 20, step: 1,
        get: (ch) => n(out(ch).steps, 0), set: (ch, v) => { member(ch, 'output').steps = v; },
      }), hintText(textOf('ct.out.stepsHint')));
      return createEl('div', { class: 'ch-out' }, ...parts);
    },
  };
}

// Emergency -----------------------------------------------------------------------------------------

export function emergencySummary(ctx: CardContext): string {
  const cfg = editedConfig(ctx.app, ctx.id);
  if (!cfg) return biosSum();
  const e = sub(cfg, 'emergency');
  return `${formatTemp(n(e.tempC, 90))} → ${formatPct(n(e.pwmPct, 100))}`;
}

export function emergencyCard(ctx: CardContext): InspectorCard {
  return {
    id: 'ch-emg', title: textOf('ct.card.emg'), summary: () => emergencySummary(ctx), folded: true,
    body: () => {
      if (!ctx.cfg) return readOnlyBody();
      const em = (ch: JsonObject) => sub(ch, 'emergency');
      // These safety settings are never undone, so no gesture captures an undo step for them.
      return createEl('div', { class: 'ch-emg' },
        numberRow(ctx, { kind: 'temp', key: 'ct.emg.temp', fkey: 'emgT', min: 50, max: 110, noUndo: true, get: (ch) => n(em(ch).tempC, 90), set: (ch, v) => { member(ch, 'emergency').tempC = v; } }),
        numberRow(ctx, { kind: 'pct', key: 'ct.emg.pwm', fkey: 'emgP', min: ctx.pump ? PUMP_SAFETY_PCT : EMERGENCY_MIN_PCT, max: 100, noUndo: true, get: (ch) => n(em(ch).pwmPct, 100), set: (ch, v) => { member(ch, 'emergency').pwmPct = v; } }),
        numberRow(ctx, { kind: 'temp', key: 'ct.emg.clear', fkey: 'emgC', min: 1, max: 15, step: 0.5, noUndo: true, get: (ch) => n(em(ch).clearHystC, 5), set: (ch, v) => { member(ch, 'emergency').clearHystC = v; } }),
        numberRow(ctx, { kind: 'pct', key: 'ct.emg.fallback', fkey: 'lost', min: ctx.pump ? PUMP_SAFETY_PCT : FALLBACK_MIN_PCT, max: 100, noUndo: true, get: (ch) => n(ch.dropoutFallbackPct, 60), set: (ch, v) => { ch.dropoutFallbackPct = v; } }),
        hintText(textOf('ct.emg.hint')));
    },
  };
}

// Feed-forward --------------------------------------------------------------------------------------

const FF_SOURCES = [['gpuPower', 'ct.ff.gpuPower'], ['gpuLoad', 'ct.ff.gpuLoad'], ['cpuLoad', 'ct.ff.cpuLoad']] as const;

export function feedForwardSummary(ctx: CardContext): string {
  const f = sub(editedConfig(ctx.app, ctx.id), 'feedForward');
  if (f.enabled !== true) return textOf('ct.sum.off');
  const src = FF_SOURCES.find(([s]) => s === f.source);
  return `${src ? textOf(src[1]) : String(f.source ?? '')} · +${formatPct(n(f.maxBoostPct, 0))}`;
}

export function feedForwardCard(ctx: CardContext): InspectorCard {
  const f = sub(ctx.cfg, 'feedForward');
  const on = f.enabled === true;
  return {
    id: 'ch-ff', title: textOf('ct.card.ff'), summary: () => feedForwardSummary(ctx), folded: true,
    extraHead: ctx.cfg ? headToggle(ctx, 'ct.ff.enable', on, (ch, v) => { member(ch, 'feedForward').enabled = v; }) : undefined,
    body: () => {
      if (!ctx.cfg) return readOnlyBody();
      const off = !on;
      const ff = (ch: JsonObject) => sub(ch, 'feedForward');
      const smartNote = createEl('p', { class: 'hint ch-smart-note' }, textOf('sa.ff.smart'));
      const live = createEl('p', { class: 'hint ff-live' });
      const refresh = () => {
        // While Smart drives the header fully it anticipates the load itself; the note says so instead.
        setHidden(smartNote, ctx.app.smart.channelLevel(ctx.id) !== 'full');
        const rt = ctx.app.channelRuntime(ctx.id);
        setHidden(live, off || !smartNote.hidden);
        if (live.hidden) return;
        setClass(live, 'warn', rt?.ffSource === 'missing');
        if (rt?.ffSource === 'missing') setText(live, textOf('ct.ff.missing'));
        else if (typeof rt?.ffBoostPct === 'number') {
          setText(live, rt.ffBoostPct > 0.05 ? textOf('sa.ff.live').replace('{pct}', formatPct(rt.ffBoostPct, 1)) : textOf('sa.ff.idle'));
        } else setHidden(live, true);
      };
      refresh();
      ctx.live(live, refresh);
      const body = createEl('div', { class: 'ch-ff' }, smartNote, live,
        segmented({
          label: textOf('ct.ff.source'), size: 'sm', full: true, kind: 'form', value: String(f.source ?? 'gpuPower'),
          items: FF_SOURCES.map(([v, k]) => ({ value: v, label: textOf(k), disabled: !ctx.editable || off })),
          onChange: (v) => ctx.loud((ch) => { member(ch, 'feedForward').source = v; }),
        }),
        numberRow(ctx, { kind: 'plain', key: 'ct.ff.gain', fkey: 'gain', min: 0, max: 1, step: 0.01, disabled: off, get: (ch) => n(ff(ch).gainPctPerUnit, 0), set: (ch, v) => { member(ch, 'feedForward').gainPctPerUnit = v; } }),
        numberRow(ctx, { kind: 'sec', key: 'ct.ff.lead', fkey: 'lead', min: 0, max: 10, step: 0.1, disabled: off, get: (ch) => n(ff(ch).leadSec, 0), set: (ch, v) => { member(ch, 'feedForward').leadSec = v; } }),
        numberRow(ctx, { kind: 'pct', key: 'ct.ff.max', fkey: 'ffMax', min: 0, max: 60, disabled: off, get: (ch) => n(ff(ch).maxBoostPct, 0), set: (ch, v) => { member(ch, 'feedForward').maxBoostPct = v; } }),
        hintText(textOf('ct.ff.hint')));
      if (off) setAttr(body, 'title', textOf('ct.ff.enable'));
      return body;
    },
  };
}

// Manual override -----------------------------------------------------------------------------------

export const MANUAL_SEND_MS = 150;

/**
 * Sends the wanted duty at most once per interval during a drag, and always the last position:
 * the first change goes out at once, later ones when the interval has passed.
 */
export class ManualSender {
  private wanted: number | null = null;
  private sent: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly send: (duty: number) => Promise<boolean>, private readonly onFail: () => void) {}

  want(duty: number): void {
    this.wanted = duty;
    if (this.timer === null) this.flush();
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private flush(): void {
    const d = this.wanted;
    if (d === null || d === this.sent) {
      this.timer = null;
      return;
    }
    this.sent = d;
    void this.send(d).then((ok) => {
      if (!ok) {
        this.sent = null;
        this.onFail();
      }
    });
    this.timer = setTimeout(() => this.flush(), MANUAL_SEND_MS);
  }
}

export function manualSummary(ctx: CardContext): string {
  const m = ctx.app.engine.manual[ctx.id];
  return typeof m === 'number' ? textOf('ct.man.manualSum').replace('{n}', formatPct(m)) : textOf('ct.man.autoSum');
}

export function manualCard(ctx: CardContext, d: Disposables): InspectorCard {
  return {
    id: 'ch-man', title: textOf('ct.card.man'), summary: () => manualSummary(ctx), folded: true,
    body: () => {
      const { app, id } = ctx;
      const master = app.engine.master;
      const reason = master === 'released' ? textOf('app.manual.released') : master === 'emergency' ? textOf('app.manual.boost') : ctx.reason;
      const enabled = master === 'auto' && ctx.editable;
      const floor = ctx.pump ? PUMP_FLOOR_PCT : 0;
      const current = () => {
        const m = app.engine.manual[id];
        if (typeof m === 'number') return m;
        const v = app.channel(id)?.dutyPct;
        return typeof v === 'number' ? Math.round(v) : 50;
      };
      let onSlider = false;
      const slider = percentField({
        label: textOf('ct.man.duty'), value: current(), min: floor, max: 100, fkey: `${id}:manual`, disabled: !enabled, disabledReason: reason || undefined,
        onGestureStart: () => { onSlider = true; },
        onInput: (v) => sender.want(Math.max(floor, Math.round(v))),
      });
      const sender = new ManualSender(async (duty) => {
        try {
          return await app.fan.setManual(id, duty);
        } catch (err) {
          showToast(textOf('ct.man.failed').replace('{err}', err instanceof Error ? err.message : String(err)), { tone: 'bad' });
          return false;
        }
      }, () => slider.setValue(current()));
      d.add(() => sender.dispose());
      d.listen(slider.slider, 'pointerup', () => { onSlider = false; });
      // The state chip: "Auto" quietly, or "Manual {n}" in the warning tone with its warning icon.
      const chipIcon = iconSvg('warn', 's12');
      const chipText = createEl('span', null);
      const chip = createEl('span', { class: 'chip' }, chipIcon, chipText);
      const hold = makeButton({
        label: textOf('ct.man.hold'), icon: 'lock', size: 'xs', disabled: !enabled,
        onClick: () => { void app.fan.setManual(id, Math.max(floor, Math.round(Number(slider.slider.value)))); },
      });
      const auto = makeButton({ label: textOf('ct.man.auto'), size: 'xs', disabled: true, onClick: () => { void app.fan.setManual(id, null); } });
      auto.classList.add('acc');
      let lastManual: number | undefined;
      const follow = () => {
        const m = app.engine.manual[id];
        setText(chipText, typeof m === 'number' ? textOf('ct.man.manualSum').replace('{n}', formatPct(m)) : textOf('ct.man.autoSum'));
        setStyleProp(chipIcon, 'display', typeof m === 'number' ? null : 'none');
        setClass(chip, 'warn', typeof m === 'number');
        setClass(chip, 'quiet', typeof m !== 'number');
        setDisabled(auto, !enabled || typeof m !== 'number');
        if (m !== lastManual && typeof m === 'number' && !onSlider && !slider.contains(document.activeElement)) slider.setValue(m);
        lastManual = m;
      };
      follow();
      ctx.live(chip, follow);
      const body = createEl('div', { class: 'ch-man' }, slider, createEl('div', { class: 'btn-row' }, chip, createEl('span', { class: 'grow' }), hold, auto),
        hintText(textOf('ct.man.hint')));
      if (!enabled && reason) setAttr(body, 'title', reason);
      return body;
    },
  };
}
