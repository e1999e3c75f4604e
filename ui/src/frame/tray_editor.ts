// The tray icon editor of Options: the main icon and up to four extra icons, each with a live
// preview drawn the way the program draws the real icons.

import { deepCopy } from '../base/json';
import { defaultTraySensor, type TraySensor, type UiSettings } from '../core/normalize';
import { createEl } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { makeButton, segmented } from '../kit/controls';
import { cssVar } from '../kit/tokens';
import { readTyped, sayTyped } from '../kit/fields';
import { drawIcon } from '../kit/icons';

export const MAX_EXTRAS = 4;
export const COLOR_COMMIT_MS = 250;
const GLYPHS = ['temp', 'cpu', 'gpu', 'vrm', 'chipset', 'drive', 'water'] as const;
/** The icon each glyph shows in the preview. */
export const GLYPH_ICON: Record<string, string> = { temp: 'thermo', cpu: 'chip', gpu: 'gpu', vrm: 'sliders', chipset: 'chip', drive: 'drive', water: 'drop' };
const SEGMENTS = [63, 6, 91, 79, 102, 109, 125, 7, 127, 111];

export interface TrayConfigOptions {
  tempSensors: () => { id: string; name: string }[];
  onChange: (ui: UiSettings) => void;
  tempOf: (id: string) => number | null;
}

/** Warn ≤ hot ≤ crit after one of them changed. */
export function orderThresholds(s: { warn: number; hot: number; crit: number }, which: 'warn' | 'hot' | 'crit', v: number): void {
  const x = Math.min(150, Math.max(0, Math.round(v)));
  s[which] = x;
  if (which === 'warn') {
    s.hot = Math.max(s.hot, x);
    s.crit = Math.max(s.crit, x);
  } else if (which === 'hot') {
    s.warn = Math.min(s.warn, x);
    s.crit = Math.max(s.crit, x);
  } else {
    s.hot = Math.min(s.hot, x);
    s.warn = Math.min(s.warn, x);
  }
}

/** Seven-segment digits of a temperature (0..199, "--" when unknown) on the 64 px icon. */
export function drawTrayDigits(ctx: CanvasRenderingContext2D, t: number | null, color: string, tag: string | null): void {
  const text = t === null ? '--' : String(Math.min(199, Math.max(0, Math.round(t))));
  const margin = 4;
  const tagH = tag ? 7 : 0;
  const gap = 2;
  const h = 64 - margin - tagH - margin;
  let w = Math.floor((h * 11) / 20);
  const n = text.length;
  if (n * w + (n - 1) * gap > 56) w = Math.floor((56 - (n - 1) * gap) / n);
  const th = Math.max(4, Math.floor(w / 3));
  let x = Math.round((64 - (n * w + (n - 1) * gap)) / 2);
  ctx.fillStyle = color;
  for (const ch of text) {
    const bits = ch === '-' ? 64 : SEGMENTS[Number(ch)] ?? 0;
    const y = margin;
    const mid = y + Math.floor(h / 2) - Math.floor(th / 2);
    const seg: [number, number, number, number][] = [
      [x, y, w, th], [x + w - th, y, th, h / 2], [x + w - th, y + h / 2, th, h / 2], [x, y + h - th, w, th],
      [x, y + h / 2, th, h / 2], [x, y, th, h / 2], [x, mid, w, th],
    ];
    seg.forEach((r, i) => { if (bits & (1 << i)) ctx.fillRect(...r); });
    x += w + gap;
  }
  if (tag) {
    ctx.fillStyle = tag;
    ctx.fillRect(margin, 64 - margin - 5, 64 - 2 * margin, 5);
  }
}

export class TrayConfig {
  private ui: UiSettings | null = null;
  private pending = false;
  private colorTimer: ReturnType<typeof setTimeout> | null = null;
  private previews: { canvas: HTMLCanvasElement; sensor: () => TraySensor; style: () => string; sig: string }[] = [];

  constructor(private readonly host: HTMLElement, private readonly opts: TrayConfigOptions) {
    host.addEventListener('focusout', () => setTimeout(() => {
      if (this.pending && !this.isEditing()) {
        this.pending = false;
        this.render();
      }
    }, 0));
  }

  setUi(ui: UiSettings): void {
    this.ui = deepCopy(ui);
    if (this.isEditing()) this.pending = true;
    else this.render();
  }

  refresh(): void {
    if (this.isEditing()) this.pending = true;
    else this.render();
  }

  isEditing(): boolean {
    const a = document.activeElement as HTMLInputElement | null;
    if (!a || !this.host.contains(a)) return false;
    return (a.tagName === 'INPUT' && a.type !== 'color') || a.tagName === 'SELECT';
  }

  commit(): void {
    if (this.colorTimer) clearTimeout(this.colorTimer);
    this.colorTimer = null;
    this.refreshPreview();
    if (this.ui) this.opts.onChange(deepCopy(this.ui));
  }

  commitSoon(): void {
    this.refreshPreview();
    if (this.colorTimer) clearTimeout(this.colorTimer);
    this.colorTimer = setTimeout(() => this.commit(), COLOR_COMMIT_MS);
  }

  private render(): void {
    const ui = this.ui;
    if (!ui) return;
    // The focus is carried over the rebuild only when it was in the editor: a render on showing the
    // tab leaves it on the tab the user picked.
    const active = document.activeElement as HTMLElement | null;
    const hadFocus = active !== null && this.host.contains(active);
    const fkey = hadFocus ? active.getAttribute('data-fkey') : null;
    this.previews = [];
    const main = ui.tray.main;
    const mainStyle = segmented({
      items: (['appIcon', 'number', 'numberTag', 'glyph'] as const).map((v) => ({ value: v, label: textOf(`tray.mode.${v}`) })), value: main.mode, label: textOf('tray.mode'),
      onChange: (v) => {
        main.mode = v as typeof main.mode;
        if (v !== 'appIcon') main.sensor.render = v as TraySensor['render'];
        this.render();
        this.commit();
      },
    });
    const mainBlock = createEl('div', { class: 'tray-block' }, createEl('div', { class: 'micro opt-gt' }, textOf('options.tray.mainTitle')),
      createEl('div', { class: 'tray-row' }, this.preview(() => main.sensor, () => main.mode, true),
        createEl('div', { class: 'grow' }, createEl('div', { class: 't' }, textOf('tray.mode')),
          createEl('div', { class: 'hint' }, textOf(main.mode === 'appIcon' ? 'tray.appIconHint' : 'sh.tray.mainD'))), mainStyle),
      main.mode === 'appIcon' ? null : this.sensorBlock(() => this.ui?.tray.main.sensor, 'main', false));
    const extras = ui.tray.extras;
    const add = makeButton({ label: textOf('tray.addExtra'), icon: 'plus', size: 'md', disabled: extras.length >= MAX_EXTRAS,
      disabledReason: textOf('tray.addExtraMax').replace('{0}', String(MAX_EXTRAS)),
      onClick: () => {
        if (extras.length >= MAX_EXTRAS) return;
        extras.push(defaultTraySensor());
        this.render();
        this.commit();
      } });
    add.setAttribute('data-fkey', 'tray-add');
    const extraBlocks = extras.map((s, i) => createEl('div', { class: 'tray-extra' },
      createEl('div', { class: 'tray-row' }, this.preview(() => s, () => s.render, false), createEl('b', null, `#${i + 1}`),
        createEl('span', { class: 'grow' }, this.opts.tempSensors().find((x) => x.id === s.sensorId)?.name ?? (s.sensorId || textOf('tray.none'))),
        makeButton({ label: textOf('tray.remove'), icon: 'trash', size: 'xs', onClick: () => {
          extras.splice(i, 1);
          this.render();
          this.commit();
        } })),
      this.sensorBlock(() => this.ui?.tray.extras[i], `x${i}`, true)));
    this.host.replaceChildren(mainBlock, createEl('div', { class: 'tray-block' }, createEl('div', { class: 'micro opt-gt' }, textOf('options.tray.extrasTitle')),
      createEl('p', { class: 'hint' }, textOf('options.tray.extrasHint')), ...extraBlocks, add));
    this.refreshPreview(true);
    const again = fkey ? this.host.querySelector<HTMLElement>(`[data-fkey="${fkey}"]`) : null;
    // A control that is now disabled (the Add button at four icons) cannot take the focus back.
    const usable = again && !(again as HTMLButtonElement).disabled ? again : null;
    if (hadFocus) (usable ?? (add.disabled ? null : add) ?? this.host.querySelector<HTMLElement>('button:not([disabled])'))?.focus?.({ preventScroll: true });
  }

  /**
   * One icon's sensor settings. `at` finds the record in the editor's current copy when an edit
   * lands: settings that arrived from elsewhere while the user was typing have replaced that copy,
   * and the edit goes into them instead of into the copy the fields were built from.
   */
  private sensorBlock(at: () => TraySensor | undefined, fk: string, withStyle: boolean): HTMLElement {
    const s = at() ?? defaultTraySensor();
    const edit = (change: (r: TraySensor) => void): void => {
      const r = at();
      if (r) change(r);
    };
    const sensors = this.opts.tempSensors();
    const select = createEl('select', { 'data-fkey': `${fk}:sensor`, 'aria-label': textOf('tray.sensor') },
      createEl('option', { value: '' }, textOf('tray.none')), ...sensors.map((x) => createEl('option', { value: x.id }, x.name)),
      s.sensorId && !sensors.some((x) => x.id === s.sensorId) ? createEl('option', { value: s.sensorId }, s.sensorId) : null);
    select.value = s.sensorId;
    select.addEventListener('change', () => edit((r) => {
      r.sensorId = select.value;
      if (r.sensorId.startsWith('vs:')) {
        r.label = (sensors.find((x) => x.id === r.sensorId)?.name ?? '').slice(0, 40);
        label.value = r.label;
      }
      this.commit();
    }));
    const label = createEl('input', { type: 'text', 'data-fkey': `${fk}:label`, placeholder: textOf('tray.labelPh'), 'aria-label': textOf('tray.label') });
    label.value = s.label;
    label.addEventListener('change', () => edit((r) => {
      r.label = label.value;
      this.commit();
    }));
    label.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') label.blur(); });
    const rows: Node[] = [createEl('label', { class: 'tray-f' }, textOf('tray.sensor'), select), createEl('label', { class: 'tray-f' }, textOf('tray.label'), createEl('div', { class: 'field sm' }, label))];
    if (withStyle) {
      const style = segmented({
        items: (['number', 'numberTag', 'glyph'] as const).map((v) => ({ value: v, label: textOf(`tray.mode.${v}`) })), value: s.render, label: textOf('tray.render'),
        onChange: (v) => edit((r) => {
          r.render = v as TraySensor['render'];
          this.render();
          this.commit();
        }),
      });
      rows.push(createEl('div', { class: 'tray-f tray-style' }, createEl('span', null, textOf('tray.render')), style));
    }
    if (s.render === 'glyph' || s.render === 'numberTag') {
      const g = createEl('select', { 'data-fkey': `${fk}:glyph`, 'aria-label': textOf('tray.glyph') }, ...GLYPHS.map((x) => createEl('option', { value: x }, textOf(`tray.glyph.${x}`))));
      g.value = s.glyph;
      g.addEventListener('change', () => edit((r) => {
        r.glyph = g.value as TraySensor['glyph'];
        this.commit();
      }));
      rows.push(createEl('label', { class: 'tray-f' }, textOf('tray.glyph'), g));
    }
    const color = createEl('input', { type: 'color', 'data-fkey': `${fk}:color`, 'aria-label': textOf('tray.color') });
    color.value = /^#[0-9a-fA-F]{6}$/.test(s.baseColor) ? s.baseColor : '#22D3EE';
    color.addEventListener('input', () => edit((r) => {
      r.baseColor = color.value.toUpperCase();
      this.commitSoon();
    }));
    rows.push(createEl('label', { class: 'tray-f' }, textOf('tray.color'), color));
    // The three fields show the stored order at once: a change to one may move the other two.
    const fields = new Map<'warn' | 'hot' | 'crit', HTMLInputElement>();
    const showThresholds = (r: TraySensor) => { for (const [w, f] of fields) f.value = String(r[w]); };
    const th = (which: 'warn' | 'hot' | 'crit') => {
      const input = createEl('input', { type: 'text', inputmode: 'numeric', class: 'th-in', 'data-fkey': `${fk}:${which}`, 'aria-label': textOf(`tray.${which}`) });
      input.value = String(s[which]);
      fields.set(which, input);
      const apply = () => edit((r) => {
        const typed = input.value;
        const n = readTyped(typed);
        if (!Number.isFinite(n)) {
          showThresholds(r);
          sayTyped(typed, n, r[which], 0, 150, '°C');
          return;
        }
        orderThresholds(r, which, n);
        // A threshold past 0..150 °C is held to the bound, and said; a fraction is only rounded.
        const whole = Math.round(n);
        if (whole < 0 || whole > 150) sayTyped(typed, n, r[which], 0, 150, '°C');
        this.commit();
        showThresholds(r);
      });
      input.addEventListener('change', apply);
      input.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') input.blur();
        else if (ev.key === 'Escape') {
          ev.preventDefault();
          ev.stopPropagation();
          input.value = String(at()?.[which] ?? s[which]);
          input.blur();
        }
      });
      return createEl('label', { class: 'tray-th' }, textOf(`tray.${which}`), createEl('div', { class: 'field sm' }, input), '°C');
    };
    rows.push(createEl('div', { class: 'tray-f tray-ths' }, textOf('sh.tray.thresholds'), createEl('div', { class: 'btn-row' }, th('warn'), th('hot'), th('crit'))));
    return createEl('div', { class: 'tray-sensor' }, ...rows);
  }

  private preview(sensor: () => TraySensor, style: () => string, main: boolean): HTMLCanvasElement {
    const c = createEl('canvas', { width: '64', height: '64', class: 'tray-prev', title: textOf('sh.tray.preview') });
    this.previews.push({ canvas: c, sensor, style, sig: main ? 'main' : '' });
    return c;
  }

  refreshPreview(force = false): void {
    const alert = this.anyCrit();
    for (const p of this.previews) {
      const s = p.sensor();
      const t = s.sensorId ? this.opts.tempOf(s.sensorId) : null;
      const sig = JSON.stringify([s, p.style(), t === null ? null : Math.round(t), alert]);
      if (!force && sig === p.sig) continue;
      p.sig = sig;
      const ctx = p.canvas.getContext('2d');
      if (!ctx) continue;
      ctx.clearRect(0, 0, 64, 64);
      const color = t === null ? s.baseColor : t >= s.crit ? cssVar('--temp-crit') : t >= s.hot ? cssVar('--temp-hot') : t >= s.warn ? cssVar('--temp-warm') : s.baseColor;
      const style = p.style();
      if (style === 'appIcon') {
        ctx.lineWidth = 7;
        ctx.strokeStyle = cssVar('--logo-ring') || '#22D3EE';
        ctx.beginPath();
        ctx.arc(32, 32, 21, 0, Math.PI * 2);
        ctx.stroke();
        ctx.fillStyle = cssVar('--logo-dot') || '#9BE7F4';
        ctx.beginPath();
        ctx.arc(32, 32, 9, 0, Math.PI * 2);
        ctx.fill();
        if (alert) {
          ctx.fillStyle = cssVar('--temp-crit') || '#F43F5E';
          ctx.beginPath();
          ctx.arc(50, 14, 11, 0, Math.PI * 2);
          ctx.fill();
        }
      } else if (style === 'glyph') {
        drawIcon(ctx, GLYPH_ICON[s.glyph] ?? 'thermo', 6, 6, 52, color);
      } else drawTrayDigits(ctx, t, color, style === 'numberTag' ? s.baseColor : null);
    }
  }

  private anyCrit(): boolean {
    const ui = this.ui;
    if (!ui) return false;
    return [ui.tray.main.sensor, ...ui.tray.extras].some((s) => {
      const t = s.sensorId ? this.opts.tempOf(s.sensorId) : null;
      return t !== null && t >= s.crit;
    });
  }
}
