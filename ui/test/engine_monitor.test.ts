import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/core/bridge';
import { EngineMonitor, type EngineView } from '../src/core/engine_monitor';
import { FakeTransport } from '../src/core/fake_transport';
import { failsafeReasonText } from '../src/core/health';
import { applyLanguage } from '../src/kit/i18n';

beforeEach(() => { vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

function monitor(snapshot: unknown | (() => unknown)) {
  const fake = new FakeTransport().on('get_engine_health_snapshot', () => (typeof snapshot === 'function' ? (snapshot as () => unknown)() : snapshot));
  const m = new EngineMonitor(new Bridge(fake), '0.1.49', () => 5000);
  const views: EngineView[] = [];
  m.onChange((v) => views.push(v));
  return { fake, m, views };
}

describe('grace period', () => {
  it('shows connecting for 6 s after start, then offline with the unreachable reason', async () => {
    const { m } = monitor({ health: 'offline', service: 'installed' });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.snap().link).toBe('connecting');
    await vi.advanceTimersByTimeAsync(5999);
    expect(m.snap().link).toBe('connecting');
    await vi.advanceTimersByTimeAsync(51);
    expect(m.snap()).toMatchObject({ link: 'offline', reason: 'Engine unreachable', pawnio: 'unknown' });
  });

  it('goes offline at the first snapshot when no service is installed', async () => {
    const { m } = monitor({ health: 'offline', service: 'none' });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.snap().link).toBe('offline');
  });

  it('a lost connection shows connecting for 6 s, then offline', async () => {
    const { fake, m } = monitor({ health: 'connected', service: 'running', pawnIoInstalled: true });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.snap()).toMatchObject({ link: 'connected', reason: null, pawnio: 'ok' });
    fake.on('get_engine_health_snapshot', () => ({ health: 'offline', service: 'running' }));
    fake.emit('engine-health', { health: 'offline', service: 'running' });
    expect(m.snap().link).toBe('connecting');
    await vi.advanceTimersByTimeAsync(6050);
    expect(m.snap().link).toBe('offline');
  });
});

describe('the program\'s own start of the engine', () => {
  it.each([
    ['starting', 'connecting', null],
    ['missing', 'offline', 'engineMissing'],
    ['failed', 'offline', 'engineFailed'],
    [null, 'offline', 'Engine unreachable'],
  ])('with no service and the start %s, the engine is %s (%s), for as long as it lasts', async (engineStart, link, reason) => {
    const { m } = monitor({ health: 'offline', service: 'none', engineStart });
    m.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(m.snap()).toMatchObject({ link, reason });
  });

  it('the reasons read as what happened and what to do, in both languages', () => {
    applyLanguage('en');
    expect(failsafeReasonText('engineMissing')).toMatch(/^The engine program could not be started: kestrova-engine is not in Kestrova's folder\. Reinstall Kestrova/);
    applyLanguage('fr');
    expect(failsafeReasonText('engineFailed')).toMatch(/^Le programme du moteur n'a pas pu être lancé/);
    applyLanguage('en');
  });
});

describe('views', () => {
  it('reads a degraded engine cautiously', async () => {
    const { m } = monitor({
      health: 'degraded', service: 'running', failsafe: { reason: 'stale' },
      sentinel: { available: true, state: 'floor', guard: { active: true, actuated: true }, floors: ['c1'] },
      smart: { available: true, state: 'active' },
    });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    const v = m.snap();
    expect(v).toMatchObject({ link: 'degraded', reason: 'stale' });
    expect(v.sentinel).toMatchObject({ state: 'alert', floors: [], guard: { actuated: false } });
    expect(v.smart).toMatchObject({ state: 'paused', pausedBy: 'failsafe' });
  });

  it('takes the released hint while the engine is away', async () => {
    const { m } = monitor({ health: 'offline', service: 'none', released: false });
    m.setHints({ released: true });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(m.snap().master).toBe('released');
  });

  it('does not notify when only the loop age moves', async () => {
    let age = 10;
    const { m, views } = monitor(() => ({ health: 'connected', service: 'running', loopAgeMs: age }));
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    const before = views.length;
    age = 250;
    await m.refresh();
    expect(m.snap().loopAgeMs).toBe(250);
    expect(views.length).toBe(before);
  });

  it('lets an event that arrives during a poll win over the poll', async () => {
    let release: (v: unknown) => void = () => {};
    const fake = new FakeTransport().on('get_engine_health_snapshot', () => new Promise((r) => { release = r; }));
    const m = new EngineMonitor(new Bridge(fake), '0.1.49', () => 5000);
    m.start();
    fake.emit('engine-health', { health: 'connected', service: 'running' });
    release({ health: 'offline', service: 'running' });
    await vi.advanceTimersByTimeAsync(0);
    expect(m.snap().link).toBe('connected');
  });

  it('polls every 3 s and stops polling when asked', async () => {
    const { fake, m } = monitor({ health: 'connected' });
    m.start();
    await vi.advanceTimersByTimeAsync(9000);
    expect(fake.callsOf('get_engine_health_snapshot')).toHaveLength(4);
    m.setPolling(false);
    await vi.advanceTimersByTimeAsync(9000);
    expect(fake.callsOf('get_engine_health_snapshot')).toHaveLength(4);
    m.setPolling(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('get_engine_health_snapshot')).toHaveLength(5);
    m.stop();
  });
});
