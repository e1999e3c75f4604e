// The selected point's fields of the curve editor: temperature, duty and a remove button, in a row
// under the compact editor's canvas or in a popover beside the point in the large one; a hint on
// the mode in the row while no point is selected.

import { createEl, setAttr, setDisabled, setHidden } from '../kit/dom';
import { iconButton } from '../kit/controls';
import { numberField, type NumberFieldEl } from '../kit/fields';
import { textOf } from '../kit/i18n';
import type { CurvePoint } from './model/channel_model';
import type { CurveMode } from './model/curve_model';

export type Gesture = 'start' | 'continue';

export const clampTo = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
export const round1 = (v: number): number => Math.round(v * 10) / 10;

/** A point's temperature bounds: one degree inside its neighbours. */
export function boundsOf(points: readonly CurvePoint[], i: number): [number, number] {
  const lo = i > 0 ? (points[i - 1] as CurvePoint).tempC + 1 : 0;
  const hi = i < points.length - 1 ? (points[i + 1] as CurvePoint).tempC - 1 : 120;
  return [lo, Math.max(lo, hi)];
}

/** What the fields use of the editor. */
export interface PointFieldsHost {
  readonly el: HTMLDivElement;
  points(): CurvePoint[];
  editable(): boolean;
  mode(): CurveMode;
  /** The lowest duty the channel allows. */
  floor(): number;
  /** A point's place on the canvas, px. */
  screenOf(p: CurvePoint): [number, number];
  movePoint(i: number, tempC: number | null, duty: number | null, gesture: Gesture): void;
  removePoint(i: number): void;
}

export class CurvePointFields {
  private readonly row: HTMLDivElement | null;
  private pop: HTMLDivElement | null = null;
  private fields: { temp: NumberFieldEl; duty: NumberFieldEl; trash: HTMLButtonElement } | null = null;
  private sig = '';
  private sel: number | null = null;

  constructor(private readonly host: PointFieldsHost, inRow: boolean) {
    this.row = inRow ? createEl('div', { class: 'cv-pt' }) : null;
    if (this.row) host.el.append(this.row);
  }

  /** Shows the fields of point `sel` (null: none), rebuilding them only when the point or the mode changed. */
  sync(sel: number | null): void {
    this.sel = sel;
    const pts = this.host.points();
    const editable = this.host.editable();
    const sig = `${sel}|${pts.length}|${this.host.mode()}|${editable}`;
    if (sig === this.sig) {
      this.fields?.temp.refresh();
      this.fields?.duty.refresh();
      this.placePop();
      return;
    }
    this.sig = sig;
    this.fields = null;
    if (this.row) {
      setHidden(this.row, !editable);
      this.row.replaceChildren(...this.rowContent(pts));
    } else {
      this.pop?.remove();
      this.pop = null;
      if (sel !== null) {
        const title = textOf('ct.curve.point').replace('{a}', String(sel + 1)).replace('{b}', String(pts.length));
        this.pop = createEl('div', { class: 'cv-pop', role: 'group', 'aria-label': title, style: 'position:absolute' },
          createEl('div', { class: 'cv-pop-t' }, title), ...this.pointFields(pts));
        this.host.el.style.position = 'relative';
        this.host.el.append(this.pop);
        this.placePop();
      }
    }
  }

  focusTemp(): void { this.fields?.temp.input.focus(); }

  private rowContent(pts: CurvePoint[]): Node[] {
    if (this.sel === null) {
      const mode = this.host.mode();
      const key = mode === 'target' ? 'ct.curve.hintTarget' : mode === 'fixed' ? 'ct.curve.hintFixed' : 'ct.curve.hint';
      return [createEl('span', { class: 'hint cv-hint' }, textOf(key))];
    }
    const title = textOf('ct.curve.point').replace('{a}', String(this.sel + 1)).replace('{b}', String(pts.length));
    return [createEl('span', { class: 'cv-pt-t' }, title), ...this.pointFields(pts)];
  }

  private pointFields(pts: CurvePoint[]): Node[] {
    const host = this.host;
    const i = this.sel as number;
    let started = false;
    const gesture = (): Gesture => {
      const g: Gesture = started ? 'continue' : 'start';
      started = true;
      return g;
    };
    const cur = () => host.points()[i];
    const temp = numberField({
      label: textOf('ct.curve.temp'), unit: '°C', step: 1, digits: 0, min: 0, max: 120, get: () => cur()?.tempC ?? 0,
      set: (v) => {
        const [lo, hi] = boundsOf(host.points(), i);
        const t = round1(clampTo(v, lo, hi));
        if (t !== cur()?.tempC) host.movePoint(i, t, null, gesture());
      },
      onCommit: () => { started = false; },
    });
    const duty = numberField({
      label: textOf('ct.curve.duty'), unit: '%', step: 1, digits: 0, min: host.floor(), max: 100, get: () => cur()?.pwmPct ?? 0,
      set: (v) => {
        const d = round1(clampTo(v, host.floor(), 100));
        if (d !== cur()?.pwmPct) host.movePoint(i, null, d, gesture());
      },
      onCommit: () => { started = false; },
    });
    const few = pts.length <= 2;
    const trash = iconButton({ icon: 'trash', label: textOf('ct.curve.removePoint'), size: 'sm', onClick: () => host.removePoint(i) });
    setDisabled(trash, few);
    if (few) setAttr(trash, 'title', textOf('ct.curve.minPoints'));
    this.fields = { temp, duty, trash };
    return [temp, duty, trash];
  }

  private placePop(): void {
    const pop = this.pop;
    const p = this.sel !== null ? this.host.points()[this.sel] : undefined;
    if (!pop || !p) return;
    const [x, y] = this.host.screenOf(p);
    const w = pop.offsetWidth;
    const h = pop.offsetHeight;
    let left = x + 16;
    if (left + w > this.host.el.clientWidth - 8) left = x - 16 - w;
    let top = y - 14 - h;
    if (top < 4) top = y + 16;
    pop.style.left = `${Math.max(4, left)}px`;
    pop.style.top = `${top}px`;
  }
}
