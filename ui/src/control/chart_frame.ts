// The frame of the interface's canvas charts (the step-response preview, the strip and history
// charts of the graph stage, the calibration curve, the smart and guided-test charts): the cleared
// canvas with the chart font, the grid lines (crisp on the pixel grid, the strong ones in the grid
// colour and the others fainter) and the grid's value labels outside the plot.

import type { ChartTheme } from '../kit/tokens';

/** The plot inside the canvas, px: left, right, top and bottom edges. */
export interface Box { L: number; R: number; T: number; B: number }

/** A horizontal grid line and its labels, left and right of the plot. */
export interface GridRow { y: number; strong?: boolean; left?: string; right?: string }
/** A vertical grid line and its label under the plot (`line: false`: the label alone). */
export interface GridColumn { x: number; strong?: boolean; label?: string; line?: boolean }

export interface Grid {
  rows?: readonly GridRow[];
  columns?: readonly GridColumn[];
  /** Room between the plot and a row's labels (4 px) and under the plot for a column's (3 px). */
  rowGap?: number;
  columnGap?: number;
  /** The labels' colour (the theme's tick colour). */
  labelStyle?: string;
}

/** A horizontal line across the plot at `y`. */
export function hLine(ctx: CanvasRenderingContext2D, y: number, b: Box, style: string): void {
  ctx.strokeStyle = style;
  ctx.beginPath();
  ctx.moveTo(b.L, Math.round(y) + 0.5);
  ctx.lineTo(b.R, Math.round(y) + 0.5);
  ctx.stroke();
}

/** A vertical line at `x` from `top` to `bottom`. */
export function vLine(ctx: CanvasRenderingContext2D, x: number, top: number, bottom: number, style: string): void {
  ctx.strokeStyle = style;
  ctx.beginPath();
  ctx.moveTo(Math.round(x) + 0.5, top);
  ctx.lineTo(Math.round(x) + 0.5, bottom);
  ctx.stroke();
}

/** Clears the canvas (painting the chart's background when asked) and sets the chart font and grid width. */
export function beginChart(ctx: CanvasRenderingContext2D, th: ChartTheme, w: number, h: number, background = false): void {
  ctx.clearRect(0, 0, w, h);
  if (background) {
    ctx.fillStyle = th.bg;
    ctx.fillRect(0, 0, w, h);
  }
  ctx.font = th.font;
  ctx.lineWidth = th.gridW;
}

/**
 * The grid: its columns, then its rows, then their labels. Leaves the labels' colour as the fill,
 * with text centred and hanging from its top.
 */
export function drawGrid(ctx: CanvasRenderingContext2D, th: ChartTheme, b: Box, g: Grid): void {
  const rows = g.rows ?? [];
  const columns = g.columns ?? [];
  const rowGap = g.rowGap ?? 4;
  for (const c of columns) if (c.line !== false) vLine(ctx, c.x, b.T, b.B, c.strong ? th.grid : th.gridMinor);
  for (const r of rows) hLine(ctx, r.y, b, r.strong ? th.grid : th.gridMinor);
  ctx.fillStyle = g.labelStyle ?? th.tick;
  ctx.textBaseline = 'middle';
  for (const r of rows) {
    if (r.left !== undefined) {
      ctx.textAlign = 'right';
      ctx.fillText(r.left, b.L - rowGap, r.y);
    }
    if (r.right !== undefined) {
      ctx.textAlign = 'left';
      ctx.fillText(r.right, b.R + rowGap, r.y);
    }
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const c of columns) if (c.label !== undefined) ctx.fillText(c.label, c.x, b.B + (g.columnGap ?? 3));
}
