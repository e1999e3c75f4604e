import { describe, expect, it, vi } from 'vitest';
import { HardwareViews, type HardwareViewHost } from '../src/app/hardware_views';
import type { HeaderView } from '../src/core/host_views';
import type { TelemetryFrame } from '../src/core/telemetry';
import { CPU_FAN, setup } from './app_fixture';

/** The views over a host whose telemetry is whatever frame was last taken in. */
function viewsWithFrames() {
  const host = { snapshot: [], telemetry: { ts: 0, values: {} } as TelemetryFrame, config: {} } as unknown as HardwareViewHost & { telemetry: TelemetryFrame };
  const views = new HardwareViews(host);
  const take = (ts: number, values: Record<string, unknown>) => {
    const f = { ts, values };
    host.telemetry = f;
    views.onTelemetry(f);
    return f;
  };
  return { views, take };
}

describe('when a reading was last seen', () => {
  it('reads the latest frame, else the one before, else the time kept when a view asked after it went', () => {
    const { views, take } = viewsWithFrames();
    take(1000, { a: 40, b: 50, c: 'x' });
    expect([views.lastSeen('a'), views.lastSeen('b'), views.lastSeen('c'), views.lastSeen('never')]).toEqual([1000, 1000, null, null]);
    take(1250, { a: 41, b: null });
    // b went in this frame: seen in the one before.
    expect([views.lastSeen('a'), views.lastSeen('b')]).toEqual([1250, 1000]);
    take(1500, { a: 42 });
    take(1750, { a: 43 });
    // Asked while it was one frame gone, b keeps that time however long it stays away.
    expect(views.lastSeen('b')).toBe(1000);
    take(2000, { a: 44, b: 51 });
    expect(views.lastSeen('b')).toBe(2000);
  });

  it('keeps the frame before when the same frame is taken in twice', () => {
    const { views, take } = viewsWithFrames();
    take(1000, { a: 1 });
    const f = take(1250, {});
    views.onTelemetry(f);
    expect(views.lastSeen('a')).toBe(1000);
  });
});

describe('a refresh pass', () => {
  it('gives all its readers one build of the header views, and none of it outlives the pass, even one that throws', async () => {
    vi.useFakeTimers();
    try {
      const { app } = setup();
      const seen: HeaderView[][] = [];
      app.views.refreshPass(() => {
        seen.push(app.channels, app.channels);
        app.views.refreshPass(() => { seen.push(app.channels); });
        seen.push(app.channels);
      });
      expect(seen.every((list) => list === seen[0])).toBe(true);
      expect(app.channels).not.toBe(seen[0]);
      expect(() => app.views.refreshPass(() => {
        seen.push(app.channels);
        throw new Error('a view failed');
      })).toThrow('a view failed');
      app.fan.takeControl(CPU_FAN);
      await vi.advanceTimersByTimeAsync(300);
      let owned: boolean | undefined;
      app.views.refreshPass(() => { owned = app.channels.find((h) => h.id === CPU_FAN)?.owned; });
      expect([seen.at(-1)?.find((h) => h.id === CPU_FAN)?.owned, owned]).toEqual([false, true]);
    } finally {
      vi.useRealTimers();
    }
  });
});
