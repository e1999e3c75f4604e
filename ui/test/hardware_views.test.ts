import { describe, expect, it, vi } from 'vitest';
import { HardwareViews, type HardwareViewHost } from '../src/app/hardware_views';
import type { HeaderView } from '../src/core/host_views';
import type { TelemetryFrame } from '../src/core/telemetry';
import { normalizeUiSettings } from '../src/core/normalize';
import { CPU_FAN, hardware, setup } from './app_fixture';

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

describe('a header the Sentinel finds at fault', () => {
  const tach = '/lpc/nct/0/fan/0';
  const config = { channels: [{ channelId: CPU_FAN, enabled: true, kind: 'fan', mix: { op: 'max', sources: [] }, output: { minStartPct: 20 } }] };
  /** The CPU fan's view, driven at 60 % while its tach reads `rpm`, over an engine runtime as given. */
  function cpuFan(sentinel: { available: boolean; section: boolean; fault?: string | null }, rpm: number, stalledMs = 0) {
    const frames: TelemetryFrame[] = [];
    const host = {
      snapshot: hardware, config, rig: { zones: [], pumps: [] }, uiSettings: normalizeUiSettings({}), lang: 'en', editCount: 0,
      timers: { wallNow: () => 100_000 } as HardwareViewHost['timers'],
      fan: { identifying: () => null, calibratingControls: () => [], manualOverrides: () => ({}) },
      engine: {
        link: 'connected', master: 'auto', manual: {}, staleMs: 5000, gatedChannels: [], fights: [], pawnio: 'ok',
        sentinel: { available: sentinel.available },
      } as unknown as HardwareViewHost['engine'],
      get telemetry() { return frames.at(-1) ?? { ts: 0, values: {} }; },
      runtime: () => ({ ts: 1, channels: { [CPU_FAN]: { fault: sentinel.fault ?? null } }, sentinel: sentinel.section ? {} : null }) as unknown as ReturnType<HardwareViewHost['runtime']>,
    } as unknown as HardwareViewHost;
    const views = new HardwareViews(host);
    for (const ts of [100_000 - stalledMs, 100_000]) {
      const f = { ts, values: { [CPU_FAN]: 60, [tach]: rpm } };
      frames.push(f);
      views.onTelemetry(f);
    }
    const v = views.channel(CPU_FAN);
    return v ? { health: v.health, reason: v.reason } : null;
  }

  it.each([
    ['a fan slower than calibrated', { available: true, section: true, fault: 'fanDegraded' }, 600, 0, { health: 'degraded', reason: 'Sentinel: slower than calibrated' }],
    ['a stalled fan', { available: true, section: true, fault: 'stall' }, 0, 6000, { health: 'degraded', reason: 'Sentinel: fan stalled' }],
    ['a pump fault', { available: true, section: true, fault: 'pumpFault' }, 0, 0, { health: 'degraded', reason: 'Sentinel: pump fault' }],
    ['no fault while the Sentinel watches: its word, not the page\'s guess', { available: true, section: true, fault: null }, 0, 6000, { health: 'ok', reason: null }],
    ['no Sentinel: the page finds the stall itself', { available: false, section: true, fault: 'stall' }, 0, 6000, { health: 'degraded', reason: '0 RPM at 60%' }],
    ['a runtime without its Sentinel section: the page finds the stall itself', { available: true, section: false, fault: 'stall' }, 0, 6000, { health: 'degraded', reason: '0 RPM at 60%' }],
  ] as const)('%s', (_name, sentinel, rpm, stalledMs, want) => {
    expect(cpuFan(sentinel, rpm, stalledMs)).toEqual(want);
  });
});
