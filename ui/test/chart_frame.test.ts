import { describe, expect, it } from 'vitest';
import { beginChart, drawGrid, type Box } from '../src/control/chart_frame';
import type { ChartTheme } from '../src/kit/tokens';

// A context that writes down what is drawn: each stroked line with its colour, each text with its
// alignment, and the state a later drawing would inherit.
function recordingContext() {
  const drawn: string[] = [];
  let path: number[] = [];
  const ctx = {
    strokeStyle: '', fillStyle: '', font: '', lineWidth: 0, textAlign: 'start', textBaseline: 'alphabetic',
    clearRect: (x: number, y: number, w: number, h: number) => drawn.push(`clear ${x},${y} ${w}x${h}`),
    fillRect: (x: number, y: number, w: number, h: number) => drawn.push(`fill ${ctx.fillStyle} ${x},${y} ${w}x${h}`),
    beginPath: () => { path = []; },
    moveTo: (x: number, y: number) => { path.push(x, y); },
    lineTo: (x: number, y: number) => { path.push(x, y); },
    stroke: () => drawn.push(`line ${ctx.strokeStyle} ${path.join(',')}`),
    fillText: (t: string, x: number, y: number) => drawn.push(`text ${ctx.fillStyle} ${ctx.textAlign}/${ctx.textBaseline} ${t} ${x},${y}`),
  };
  return { ctx, drawn, as2d: ctx as unknown as CanvasRenderingContext2D };
}

const th = { bg: 'bg', grid: 'grid', gridMinor: 'minor', tick: 'tick', font: '10px f', gridW: 1 } as ChartTheme;
const box: Box = { L: 30, R: 200, T: 10, B: 90 };

describe('the chart frame', () => {
  it('clears the canvas, paints the background only when asked, and sets the font and grid width', () => {
    const plain = recordingContext();
    beginChart(plain.as2d, th, 240, 100);
    expect(plain.drawn).toEqual(['clear 0,0 240x100']);
    const filled = recordingContext();
    beginChart(filled.as2d, th, 240, 100, true);
    expect(filled.drawn).toEqual(['clear 0,0 240x100', 'fill bg 0,0 240x100']);
    expect([filled.ctx.font, filled.ctx.lineWidth]).toEqual(['10px f', 1]);
  });

  it('draws columns then rows on the pixel grid, and labels them outside the plot', () => {
    const { ctx, drawn, as2d } = recordingContext();
    drawGrid(as2d, th, box, {
      rows: [{ y: 90, strong: true, left: '0' }, { y: 49.6, left: '50', right: '1.5k' }, { y: 10.2 }],
      columns: [{ x: 115.4, label: '−10' }, { x: 72 }],
    });
    expect(drawn).toEqual([
      'line minor 115.5,10,115.5,90',
      'line minor 72.5,10,72.5,90',
      'line grid 30,90.5,200,90.5',
      'line minor 30,50.5,200,50.5',
      'line minor 30,10.5,200,10.5',
      'text tick right/middle 0 26,90',
      'text tick right/middle 50 26,49.6',
      'text tick left/middle 1.5k 204,49.6',
      'text tick center/top −10 115.4,93',
    ]);
    // What the charts write after the grid (unit names, end labels) inherits this.
    expect([ctx.fillStyle, ctx.textAlign, ctx.textBaseline]).toEqual(['tick', 'center', 'top']);
  });

  it('keeps the gaps a chart asks for', () => {
    const { drawn, as2d } = recordingContext();
    drawGrid(as2d, th, box, { rows: [{ y: 50, left: '900' }], columns: [{ x: 30, label: '0' }], rowGap: 6, columnGap: 4 });
    expect(drawn.filter((d) => d.startsWith('text'))).toEqual(['text tick right/middle 900 24,50', 'text tick center/top 0 30,94']);
  });

  it('writes a bare column as its label alone, and the labels in the colour a chart asks for', () => {
    const { ctx, drawn, as2d } = recordingContext();
    drawGrid(as2d, th, box, { rows: [{ y: 50, strong: true, left: '40' }], columns: [{ x: 60, label: "2′", line: false }, { x: 90 }], labelStyle: 'axis' });
    expect(drawn).toEqual([
      'line minor 90.5,10,90.5,90',
      'line grid 30,50.5,200,50.5',
      'text axis right/middle 40 26,50',
      "text axis center/top 2′ 60,93",
    ]);
    expect(ctx.fillStyle).toBe('axis');
  });
});
