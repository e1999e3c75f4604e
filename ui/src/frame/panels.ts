// The widths of the two side panels of the work grid: stored widths, resize grips with pointer and
// keys, and the room the stage keeps while a panel grows.

import { pageStorage, storageGet, storageSet, type KeyValueStore } from '../base/timers';
import { createEl, setAttr } from '../kit/dom';

export type PanelName = 'outliner' | 'inspector';

interface PanelRange { def: number; min: number; max: number; cssVar: string; key: string; dir: 1 | -1 }

export const PANELS: Readonly<Record<PanelName, PanelRange>> = {
  outliner: { def: 268, min: 268, max: 480, cssVar: '--w-outliner', key: 'kestrova.panel.outliner', dir: 1 },
  inspector: { def: 348, min: 308, max: 560, cssVar: '--w-inspector', key: 'kestrova.panel.inspector', dir: -1 },
};

export const STAGE_MIN_PX = 360;

let storage: KeyValueStore | null | undefined;
const store = (): KeyValueStore | null => (storage === undefined ? (storage = pageStorage()) : storage);

/** Lets tests give the panels their storage. */
export function setPanelStorage(s: KeyValueStore | null): void {
  storage = s;
}

/** Rounded and held to the panel's range; with a room, the maximum also leaves the stage its 360 px. */
export function clampPanelWidth(panel: PanelName, width: number, room?: number): number {
  const r = PANELS[panel];
  const w = Number.isFinite(width) ? Math.round(width) : r.def;
  const max = room === undefined ? r.max : Math.max(r.min, Math.min(r.max, room - STAGE_MIN_PX));
  return Math.min(max, Math.max(r.min, w));
}

export function loadPanelWidth(panel: PanelName): number | null {
  const text = storageGet(store(), PANELS[panel].key);
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? clampPanelWidth(panel, n) : null;
}

export function savePanelWidth(panel: PanelName, width: number | null): void {
  const s = store();
  if (!s) return;
  if (width === null) {
    try {
      s.removeItem?.(PANELS[panel].key);
    } catch {
      // Storage gone: nothing to forget.
    }
    return;
  }
  storageSet(s, PANELS[panel].key, String(clampPanelWidth(panel, width)));
}

/** Adds a grip to each panel present in the grid; returns the function that relabels them. */
export function installPanelGrips(grid: HTMLElement, labels: () => { outliner: string; inspector: string },
  onResize: () => void = () => window.dispatchEvent(new Event('resize'))): () => void {
  let framePending = false;
  const scheduleResize = () => {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      onResize();
    });
  };
  const grips: { panel: PanelName; el: HTMLElement }[] = [];

  for (const panel of ['outliner', 'inspector'] as const) {
    const host = [...grid.children].find((c) => c.classList.contains(panel)) as HTMLElement | undefined;
    if (!host) continue;
    const r = PANELS[panel];
    const grip = createEl('div', {
      class: `panel-grip ${panel === 'outliner' ? 'pg-ol' : 'pg-insp'}`, role: 'separator', 'aria-orientation': 'vertical', tabindex: '0',
      'aria-valuemin': String(r.min), 'aria-valuemax': String(r.max), 'data-panel': panel,
    });
    host.appendChild(grip);
    grips.push({ panel, el: grip });

    const measured = () => host.getBoundingClientRect().width || r.def;
    const otherWidth = () => {
      const other = [...grid.children].find((c) => c.classList.contains(panel === 'outliner' ? 'inspector' : 'outliner')) as HTMLElement | undefined;
      return other ? other.getBoundingClientRect().width : 0;
    };
    const room = () => grid.getBoundingClientRect().width - otherWidth();
    // The width the panel is going to (its column eases there): the one set, else the token's for
    // this window size. Keys step from it, so quick presses do not step from a width in passing.
    let target: number | null = null;
    const tokenWidth = () => {
      const v = parseFloat(getComputedStyle(grid).getPropertyValue(r.cssVar));
      return Number.isFinite(v) && v > 0 ? v : measured();
    };
    const current = () => target ?? tokenWidth();
    const apply = (w: number | null) => {
      target = w;
      if (w === null) grid.style.removeProperty(r.cssVar);
      else grid.style.setProperty(r.cssVar, `${w}px`);
      setAttr(grip, 'aria-valuenow', String(Math.round(current())));
      scheduleResize();
    };
    const setWidth = (w: number, store: boolean) => {
      const c = clampPanelWidth(panel, w, room());
      apply(c);
      if (store) savePanelWidth(panel, c);
    };
    const reset = () => {
      savePanelWidth(panel, null);
      apply(null);
    };

    const stored = loadPanelWidth(panel);
    if (stored !== null) apply(stored);
    else setAttr(grip, 'aria-valuenow', String(Math.round(measured())));

    let drag: { x: number; w: number; moved: boolean; id: number } | null = null;
    grip.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      drag = { x: ev.clientX, w: measured(), moved: false, id: ev.pointerId };
      try {
        grip.setPointerCapture(ev.pointerId);
      } catch {
        // Capture is a nicety; the drag works without it while the pointer stays on the grip.
      }
      grid.classList.add('resizing');
      ev.preventDefault();
    });
    grip.addEventListener('pointermove', (ev) => {
      if (!drag) return;
      const dx = ev.clientX - drag.x;
      if (Math.abs(dx) >= 1) drag.moved = true;
      setWidth(drag.w + dx * r.dir, false);
    });
    const end = (ev: PointerEvent) => {
      if (!drag) return;
      const d = drag;
      drag = null;
      grid.classList.remove('resizing');
      if (d.moved) setWidth(d.w + (ev.clientX - d.x) * r.dir, true);
    };
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    grip.addEventListener('dblclick', reset);
    grip.addEventListener('keydown', (ev) => {
      const w = current();
      let handled = true;
      if (ev.key === 'ArrowRight') setWidth(w + (ev.shiftKey ? 32 : 8) * r.dir, true);
      else if (ev.key === 'ArrowLeft') setWidth(w - (ev.shiftKey ? 32 : 8) * r.dir, true);
      else if (ev.key === 'Home') setWidth(r.min, true);
      else if (ev.key === 'End') setWidth(r.max, true);
      else if (ev.key === 'Enter') reset();
      else handled = false;
      if (handled) {
        ev.preventDefault();
        ev.stopPropagation();
      }
    });
  }

  return () => {
    const l = labels();
    for (const g of grips) {
      const text = g.panel === 'outliner' ? l.outliner : l.inspector;
      setAttr(g.el, 'aria-label', text);
      setAttr(g.el, 'title', text);
    }
  };
}
