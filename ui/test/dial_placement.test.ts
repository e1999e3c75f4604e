import { describe, expect, it } from 'vitest';
import { dialPlacement, type DialBox } from '../src/smart/model/dial_model';

const box = (left: number, top: number, right: number, bottom: number): DialBox => ({ left, top, right, bottom });
const overlaps = (a: DialBox, b: DialBox) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const DIAL_H = 70;

describe('dialPlacement', () => {
  // Stages as the page lays them out at 1280 and 1440 px windows, with the bottom-left column
  // (selection readout and airflow legend) and the readout at the bottom right.
  const cases: { name: string; w: number; h: number; avoid: DialBox[]; lifted: boolean }[] = [
    { name: '1280 px window: no gap of 300 px between the overlays, lifted above them', w: 712, h: 716, avoid: [box(12, 615, 164, 704), box(464, 655, 700, 704)], lifted: true },
    { name: '1440 px window: narrowed into the gap', w: 824, h: 716, avoid: [box(12, 615, 164, 704), box(576, 655, 812, 704)], lifted: false },
    { name: 'wide stage: full width, centred at the bottom', w: 1400, h: 800, avoid: [box(12, 700, 248, 788), box(1152, 740, 1388, 788)], lifted: false },
    { name: 'no overlays', w: 600, h: 500, avoid: [], lifted: false },
  ];
  it.each(cases)('$name', ({ w, h, avoid, lifted }) => {
    const p = dialPlacement(w, h, avoid);
    const rect = box(p.left, h - p.bottom - DIAL_H, p.left + p.width, h - p.bottom);
    for (const a of avoid) expect(overlaps(rect, a), JSON.stringify({ p, a })).toBe(false);
    expect(p.left).toBeGreaterThanOrEqual(0);
    expect(p.left + p.width).toBeLessThanOrEqual(w);
    expect(p.width).toBeGreaterThanOrEqual(Math.min(300, w - 32));
    expect(p.bottom > 14).toBe(lifted);
  });

  it('keeps the full width and stays centred when nothing is in the way', () => {
    expect(dialPlacement(1000, 600, [])).toEqual({ left: 280, width: 440, bottom: 14 });
  });
});
