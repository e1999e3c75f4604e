import { describe, expect, it, vi } from 'vitest';
import { Bridge } from '../src/core/bridge';
import { FakeTransport } from '../src/core/fake_transport';
import { WebSocketTransport } from '../src/core/transport';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('command wrappers', () => {
  it('clamps the manual duty and defaults the hold', async () => {
    const fake = new FakeTransport().reply('set_channel_manual', null);
    const b = new Bridge(fake);
    await b.setChannelManualChecked('c1', 150);
    await b.setChannelManualChecked('c1', -5, 2000);
    expect(fake.callsOf('set_channel_manual').map((c) => c.args)).toEqual([
      { control: 'c1', duty: 100, holdMs: 0 },
      { control: 'c1', duty: 0, holdMs: 2000 },
    ]);
  });

  it('passes write failures on with the program text, and answers defaults for reads', async () => {
    const fake = new FakeTransport().fail('set_config', 'settings are read-only');
    const b = new Bridge(fake);
    await expect(b.setConfig({})).rejects.toThrow('settings are read-only');
    expect(await b.getConfig()).toBeNull();
    expect(await b.listSensors()).toEqual({ hardware: [] });
    expect((await b.getEngineHealthSnap()).health).toBe('offline');
    expect((await b.tuneState()).state).toBe('idle');
    expect(await b.getBootInfo()).toEqual({ settingsReadOnly: false, settingsRepaired: false, serviceAvailable: true });
    expect((await b.getUiSettings()).uiLang).toBe('en');
  });

  it('refuses an empty calibration result', async () => {
    const b = new Bridge(new FakeTransport().reply('calibrate_channel', null));
    await expect(b.calibrateChannel('c')).rejects.toThrow('empty calibration result');
  });

  it('sends trial report bounds floored, at least 0, or null', async () => {
    const fake = new FakeTransport().reply('smart_trial_report', {}).reply('smart_history', []);
    const b = new Bridge(fake);
    await b.smartTrialReport(-5.7);
    await b.smartHistory();
    expect(fake.callsOf('smart_trial_report')[0]?.args).toEqual({ fromMs: 0, toMs: null });
    expect(fake.callsOf('smart_history')[0]?.args).toEqual({ fromMs: null, toMs: null });
  });

  it('forgetting a model against a program without the command yields nothing', async () => {
    const b = new Bridge(new FakeTransport().fail('smart_forget_model', 'Unknown command smart_forget_model'));
    expect(await b.smartForgetModel()).toBeNull();
    const c = new Bridge(new FakeTransport().fail('smart_forget_model', 'disk full'));
    await expect(c.smartForgetModel()).rejects.toThrow('disk full');
  });

  it('reads profile replies', async () => {
    const fake = new FakeTransport().reply('get_active_profile', '').reply('get_profile_state', { name: 'Game', auto: 'yes' });
    const b = new Bridge(fake);
    expect(await b.getActiveProfile()).toBeNull();
    expect(await b.getProfileState()).toEqual({ name: 'Game', auto: false });
  });

  it('falls back to the built-in version', async () => {
    const fake = new FakeTransport();
    fake.version = 42;
    expect(await new Bridge(fake).appVersion()).toBe('0.1.49');
  });
});

describe('event subscriptions', () => {
  it('acknowledges app-quitting even when the flush fails', async () => {
    const fake = new FakeTransport().reply('ack_quit_flush', null);
    const b = new Bridge(fake);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    b.onAppQuitting(async () => { throw new Error('flush failed'); });
    await flush();
    fake.emit('app-quitting');
    await flush();
    await flush();
    expect(fake.callsOf('ack_quit_flush')).toHaveLength(1);
  });

  it('hands a held quit its unsaved items, and answers it with the two choices', async () => {
    const fake = new FakeTransport().reply('quit_retry', null).reply('quit_anyway', null);
    const b = new Bridge(fake);
    const seen: unknown[] = [];
    b.onAppQuitUnsaved((items) => seen.push(items));
    await flush();
    fake.emit('app-quit-unsaved', { items: [{ kind: 'models', id: '' }, { kind: 'report', id: 't-5' }, 7] });
    fake.emit('app-quit-unsaved', 'nonsense');
    await flush();
    expect(seen).toEqual([[{ kind: 'models', id: '' }, { kind: 'report', id: 't-5' }]]);
    await b.quitRetry();
    await b.quitAnyway();
    expect(fake.callsOf('quit_retry')).toHaveLength(1);
    expect(fake.callsOf('quit_anyway')).toHaveLength(1);
  });

  it('drops payloads the reader refuses and isolates throwing handlers', async () => {
    const fake = new FakeTransport();
    const b = new Bridge(fake);
    const seen: string[] = [];
    b.onProfileSmart((p) => seen.push(p.name));
    b.onEngineSentinel(() => { throw new Error('boom'); });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await flush();
    fake.emit('profile-smart', { name: '' });
    fake.emit('profile-smart', { name: 'Quiet', smart: { ceilingC: 70 } });
    expect(() => fake.emit('engine-sentinel', { kind: 'guard' })).not.toThrow();
    expect(seen).toEqual(['Quiet']);
  });

  it('a remover ends the subscription, also before it stands', async () => {
    const fake = new FakeTransport();
    const b = new Bridge(fake);
    const seen: boolean[] = [];
    const off = b.onWindowVisibility((v) => seen.push(v));
    off();
    await flush();
    fake.emit('window-visibility', true);
    expect(seen).toEqual([]);
    expect(fake.listenerCount('window-visibility')).toBe(0);
  });

  it('reads calibration progress', async () => {
    const fake = new FakeTransport();
    const b = new Bridge(fake);
    const seen: unknown[] = [];
    b.onCalibrationProgress((p) => seen.push(p));
    await flush();
    fake.emit('calibration-progress', { control: 'c', step: 'x', steps: 10, dutyPct: 50, rpm: null });
    fake.emit('calibration-progress', { step: 1 });
    expect(seen).toEqual([{ control: 'c', step: 0, steps: 10, dutyPct: 50 }]);
  });
});

describe('WebSocket transport', () => {
  class FakeSocket {
    readyState = 0;
    sent: string[] = [];
    private handlers = new Map<string, ((ev: { data?: unknown }) => void)[]>();
    send(data: string) { this.sent.push(data); }
    addEventListener(type: string, fn: (ev: { data?: unknown }) => void) {
      this.handlers.set(type, [...(this.handlers.get(type) ?? []), fn]);
    }
    fire(type: string, data?: unknown) { for (const h of this.handlers.get(type) ?? []) h({ data }); }
  }

  it('queues until open, matches replies by id and delivers events', async () => {
    const socket = new FakeSocket();
    const t = new WebSocketTransport(socket);
    const reply = t.invoke('get_config', {});
    const failed = t.invoke('set_rig', { rig: {} });
    expect(socket.sent).toEqual([]);
    socket.readyState = 1;
    socket.fire('open');
    expect(socket.sent.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: 'get_config', args: {} },
      { id: 2, cmd: 'set_rig', args: { rig: {} } },
    ]);
    const events: unknown[] = [];
    await t.listen('engine-health', (p) => events.push(p));
    socket.fire('message', JSON.stringify({ id: 2, ok: false, error: 'tuning' }));
    socket.fire('message', JSON.stringify({ id: 1, ok: true, value: { schemaVersion: 1 } }));
    socket.fire('message', JSON.stringify({ event: 'engine-health', payload: { health: 'connected' } }));
    socket.fire('message', 'not json');
    expect(await reply).toEqual({ schemaVersion: 1 });
    await expect(failed).rejects.toBe('tuning');
    expect(events).toEqual([{ health: 'connected' }]);
  });

  it('rejects what is pending when the socket closes', async () => {
    const socket = new FakeSocket();
    socket.readyState = 1;
    const t = new WebSocketTransport(socket);
    const p = t.invoke('get_rig', {});
    socket.fire('close');
    await expect(p).rejects.toBe('host connection closed');
    await expect(t.invoke('get_rig', {})).rejects.toThrow('host connection closed');
  });

  it('builds the bridge address from the page address', () => {
    expect(WebSocketTransport.addressFor({ protocol: 'http:', host: '127.0.0.1:4321', search: '?token=a b' }))
      .toBe('ws://127.0.0.1:4321/bridge?token=a%20b');
    expect(WebSocketTransport.addressFor({ protocol: 'https:', host: 'h', search: '' })).toBe('wss://h/bridge');
  });
});

describe('the page\'s connection to the program', () => {
  class Sock {
    readyState = 0;
    sent: string[] = [];
    private handlers = new Map<string, ((ev: { data?: unknown; code?: number }) => void)[]>();
    send(data: string) { this.sent.push(data); }
    addEventListener(type: string, fn: (ev: { data?: unknown; code?: number }) => void) {
      this.handlers.set(type, [...(this.handlers.get(type) ?? []), fn]);
    }
    open() { this.readyState = 1; for (const h of this.handlers.get('open') ?? []) h({}); }
    close(code = 1006) { this.readyState = 3; for (const h of this.handlers.get('close') ?? []) h({ code }); }
  }
  const setup = (probe: () => 'absent' | 'refused' | 'present' = () => 'present') => {
    const sockets: Sock[] = [];
    const links: string[] = [];
    const t = new WebSocketTransport({
      open: () => { const s = new Sock(); sockets.push(s); return s; },
      probe: async () => probe(),
    });
    t.onLink((l) => links.push(l));
    return { t, sockets, links, last: () => sockets[sockets.length - 1] as Sock };
  };

  it('a dropped connection is tried again after growing pauses and picks up when it opens', async () => {
    vi.useFakeTimers();
    const { t, sockets, links, last } = setup(() => 'absent');
    last().open();
    const pending = t.invoke('get_config', {});
    last().close(1006);
    await expect(pending).rejects.toBe('host connection closed');
    // While it is down a request fails at once (the bridge answers its defaults).
    await expect(t.invoke('get_rig', {})).rejects.toThrow('host connection closed');
    expect(t.link()).toBe('lost');
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before) { await vi.advanceTimersByTimeAsync(50); waited += 50; }
      times.push(waited);
      last().close(1006);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(times).toEqual([250, 500, 1000, 2000, 4000]);
    // Nothing answers at the address any more: Kestrova is not running.
    expect(t.link()).toBe('notRunning');
    await vi.advanceTimersByTimeAsync(5000);
    last().open();
    expect(t.link()).toBe('open');
    expect(links).toEqual(['open', 'lost', 'notRunning', 'open']);
    const again = t.invoke('get_config', {});
    expect(JSON.parse(last().sent[0] ?? '{}')).toMatchObject({ cmd: 'get_config' });
    t.receive({ id: JSON.parse(last().sent[0] ?? '{}').id, ok: true, value: 1 });
    expect(await again).toBe(1);
    vi.useRealTimers();
  });

  it('a quit is told apart from a drop, and a later start that refuses the token ends the tries', async () => {
    vi.useFakeTimers();
    let answer: 'absent' | 'refused' | 'present' = 'absent';
    const { t, sockets, links, last } = setup(() => answer);
    last().open();
    last().close(1001);
    expect(t.link()).toBe('notRunning');
    await vi.advanceTimersByTimeAsync(250);
    answer = 'refused';
    last().close(1006);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.link()).toBe('refused');
    const count = sockets.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(count);
    expect(links).toEqual(['open', 'notRunning', 'refused']);
    vi.useRealTimers();
  });

  it('before it first opens, requests wait through failed tries and go with the first opening', async () => {
    vi.useFakeTimers();
    const { t, links, last } = setup(() => 'absent');
    const reply = t.invoke('get_ui_settings', {});
    last().close(1006);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.link()).toBe('notRunning');
    await vi.advanceTimersByTimeAsync(250);
    last().open();
    const sent = JSON.parse(last().sent[0] ?? '{}');
    expect(sent).toMatchObject({ cmd: 'get_ui_settings' });
    t.receive({ id: sent.id, ok: true, value: { uiLang: 'fr' } });
    expect(await reply).toEqual({ uiLang: 'fr' });
    expect(links).toEqual(['notRunning', 'open']);
    vi.useRealTimers();
  });

  it('the bridge says the browser tab has no window and passes the link on', () => {
    const { t } = setup();
    const b = new Bridge(t);
    expect(b.hasWindow).toBe(false);
    expect(b.hostLink()).toBe('connecting');
    expect(new Bridge(new FakeTransport()).hasWindow).toBe(true);
    expect(new Bridge(new FakeTransport()).hostLink()).toBe('open');
  });
});
