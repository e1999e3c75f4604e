// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { controlPages } from '../src/control/control_area';
import { Inspector } from '../src/frame/inspector';
import { showPageOf } from '../src/frame/pages';
import { createEl } from '../src/kit/dom';
import { setEasingEnabled, tickReadings } from '../src/kit/easing';
import { CPU_FAN, setup } from './app_fixture';

const TACH = '/lpc/nct/0/fan/0';

beforeEach(() => setEasingEnabled(true));
afterEach(() => {
  setEasingEnabled(false);
  document.body.replaceChildren();
});

/** A header's page in an inspector, shown again after each frame as the frame's refresh does. */
function headerPage(health = {}) {
  const s = setup({ health });
  const head = createEl('div', { id: 'insp-head' });
  const body = createEl('div', { id: 'insp-body' });
  document.body.append(head, body);
  const inspector = new Inspector(head, body);
  s.app.place.setWorkspace('control');
  s.app.select('channel', CPU_FAN);
  let ts = 1000;
  const frame = (values: Record<string, number>) => {
    ts += 250;
    s.app.telemetryPoller.ingest({ ts, values });
    s.app.notify();
    showPageOf(s.app, controlPages({}), inspector);
  };
  const number = (kind: string) => Number.parseFloat(head.querySelector(`[data-live="${kind}"] .rd`)?.textContent?.replace(/[^\d.]/g, '') ?? 'NaN');
  return { frame, number, head, body, s, show: () => showPageOf(s.app, controlPages({}), inspector) };
}

describe('the header page head', () => {
  it.each([
    ['duty', 'pct', { [CPU_FAN]: 30 }, { [CPU_FAN]: 90 }, 30, 90],
    ['speed', 'rpm', { [CPU_FAN]: 50, [TACH]: 600 }, { [CPU_FAN]: 50, [TACH]: 1800 }, 600, 1800],
  ] as const)('eases its %s chip from one reading to the next, as the outliner row does', (_n, kind, from, to, a, b) => {
    const { frame, number, head } = headerPage();
    frame(from);
    expect(number(kind)).toBe(a);
    const chip = head.querySelector(`[data-live="${kind}"]`);
    frame(to);
    const at = performance.now();
    tickReadings(at + 120);
    const between = number(kind);
    expect(between).toBeGreaterThan(a);
    expect(between).toBeLessThan(b);
    for (let t = 160; t <= 2400; t += 40) tickReadings(at + t);
    expect(number(kind)).toBe(b);
    // The same chip all along: the page's refreshes do not put a new one in its place.
    expect(head.querySelector(`[data-live="${kind}"]`)).toBe(chip);
  });
});

describe('the manual override card', () => {
  it.each([
    ['a manual duty: "Manual 45%" in the warning tone with the warning icon', { [CPU_FAN]: 45 }, 'Manual 45%', 'warn', true],
    ['none: "Auto", quiet, no icon', {}, 'Auto', 'quiet', false],
  ])('shows its state chip with %s', async (_n, manual, text, tone, icon) => {
    const { s, body, show } = headerPage({ manual });
    await s.engine.refresh();
    show();
    const chip = body.querySelector('[data-card="ch-man"] .btn-row .chip') as HTMLElement;
    const svg = chip.querySelector('svg');
    expect([chip.textContent, chip.classList.contains(tone), svg?.querySelector('use')?.getAttribute('href') ?? null, !!svg && svg.style.display !== 'none'])
      .toEqual([text, true, '#i-warn', icon]);
  });
});
