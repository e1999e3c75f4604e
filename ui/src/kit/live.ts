// Live updaters by owner, rows painted while on screen, the status note, and canvas helpers.

import { systemTimers, type TimerHandle } from '../base/timers';

interface Live { el: Element; fn: () => void; dispose?: () => void }
const owners = new Map<string, Set<Live>>();

export function registerLive(owner: string, el: Element, fn: () => void, dispose?: () => void): void {
  let set = owners.get(owner);
  if (!set) {
    set = new Set();
    owners.set(owner, set);
  }
  set.add({ el, fn, dispose });
}

export function refreshLive(owner: string): void {
  for (const [key, set] of owners) {
    for (const live of [...set]) {
      if (!live.el.isConnected) {
        set.delete(live);
        try {
          live.dispose?.();
        } catch (err) {
          console.error('[kit] live dispose failed:', err);
        }
        continue;
      }
      if (key !== owner) continue;
      try {
        live.fn();
      } catch (err) {
        console.error('[kit] live updater failed:', err);
      }
    }
    if (set.size === 0) owners.delete(key);
  }
}

/**
 * The rows of a long list, each painted only while it is on screen: a refresh paints the rows in
 * view and leaves the others marked, to be painted as they come into view (in the frame after), so
 * that a list of hundreds of rows costs a refresh what its visible part costs. Where the browser
 * has no IntersectionObserver every row paints at every refresh.
 */
export class ShownRows {
  private readonly shown = new WeakSet<Element>();
  private readonly waiting = new Map<Element, () => void>();
  private readonly observer: IntersectionObserver | null;

  constructor() {
    this.observer = typeof IntersectionObserver === 'function'
      ? new IntersectionObserver((entries) => { for (const e of entries) this.seen(e.target, e.isIntersecting); })
      : null;
  }

  /** The refresher of `row`: it paints the row now when the row is in view, else as soon as it comes into view. */
  watch(row: Element, paint: () => void): () => void {
    const observer = this.observer;
    if (!observer) return paint;
    observer.observe(row);
    return () => {
      if (this.shown.has(row)) paint();
      else this.waiting.set(row, paint);
    };
  }

  /** Stops watching every row (the list is gone). */
  dispose(): void {
    this.observer?.disconnect();
    this.waiting.clear();
  }

  private seen(row: Element, inView: boolean): void {
    if (!inView) {
      this.shown.delete(row);
      return;
    }
    this.shown.add(row);
    const paint = this.waiting.get(row);
    if (!paint) return;
    this.waiting.delete(row);
    try {
      paint();
    } catch (err) {
      console.error('[kit] row paint failed:', err);
    }
  }
}

let noteTimer: TimerHandle | null = null;

/** A note's text: fixed, or made anew (in the language of the moment) each time it is shown. */
export type NoteText = string | (() => string);

export const noteString = (text: NoteText): string => (typeof text === 'string' ? text : text());

export function flashNote(el: HTMLElement, text: string): void {
  el.textContent = text;
  el.classList.remove('fade');
  systemTimers.clearTimeout(noteTimer);
  noteTimer = systemTimers.setTimeout(() => {
    noteTimer = null;
    el.classList.add('fade');
  }, 4000);
}

export function fitCanvas(canvas: HTMLCanvasElement): { ctx: CanvasRenderingContext2D; w: number; h: number } | null {
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (w < 4 || h < 4) return null;
  const scale = Math.min(2, window.devicePixelRatio || 1);
  const bw = Math.round(w * scale);
  const bh = Math.round(h * scale);
  if (canvas.width !== bw) canvas.width = bw;
  if (canvas.height !== bh) canvas.height = bh;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  return { ctx, w, h };
}

export function outlinedText(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, fill: string, stroke: string): void {
  ctx.save();
  ctx.lineJoin = 'round';
  ctx.lineWidth = 3;
  ctx.strokeStyle = stroke;
  ctx.strokeText(text, x, y);
  ctx.fillStyle = fill;
  ctx.fillText(text, x, y);
  ctx.restore();
}

export function boldFont(ctx: CanvasRenderingContext2D): string {
  return ctx.font.replace(/^\s*\d+/, '600');
}
