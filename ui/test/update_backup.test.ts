import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backupFileName, buildBackupText, ConfigImportError, readBackupFile } from '../src/core/backup';
import { Bridge } from '../src/core/bridge';
import { FakeTransport } from '../src/core/fake_transport';
import type { JsonObject } from '../src/base/json';
import { MemoryStore } from '../src/base/timers';
import { compareVersions, KEY_LAST, KEY_SKIP, UpdateCheck, type CheckResult, type FetchResponse } from '../src/core/update_check';

describe('version comparison', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['1.2', '1.2.0', 0],
    ['1.2.3.9', '1.2.3', 0],
    ['1.x.0', '1.0.0', 0],
    ['0.1.49', '0.1.50', -1],
    ['2', '1.99.99', 1],
  ] as const)('%s vs %s', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });
});

describe('UpdateCheck', () => {
  beforeEach(() => { vi.useFakeTimers({ now: 1_000_000_000 }); });
  afterEach(() => { vi.useRealTimers(); });

  function check(manifest: unknown, status = 200) {
    const storage = new MemoryStore();
    const fetches: string[] = [];
    const fetch = async (url: string): Promise<FetchResponse> => {
      fetches.push(url);
      return { ok: status < 400, status, json: async () => manifest };
    };
    const u = new UpdateCheck({ fetch, storage, appVersion: async () => '0.1.49', origin: 'https://updates.test' });
    return { u, storage, fetches };
  }

  it('defaults notes and the package address', async () => {
    const { u } = check({ version: '9.9.9' });
    expect(await u.check(true, false)).toEqual({ kind: 'update', info: { version: '9.9.9', notes: '', msi: 'https://updates.test/Kestrova-9.9.9.msi' } });
  });

  it('answers errors for a bad status or a manifest without version, leaving the last read alone on failure', async () => {
    const bad = check({}, 500);
    expect(await bad.u.check(true, false)).toEqual({ kind: 'error', error: 'HTTP 500' });
    expect(bad.storage.getItem(KEY_LAST)).toBeNull();
    const empty = check({ notes: 'x' });
    expect(await empty.u.check(true, false)).toEqual({ kind: 'error', error: 'manifest has no version' });
  });

  it('skips a version for automatic checks, offers it to a manual one and offers the next', async () => {
    const { u, storage } = check({ version: '2.0.0' });
    u.skip('2.0.0');
    expect(storage.getItem(KEY_SKIP)).toBe('2.0.0');
    expect((await u.check(true, false)).kind).toBe('none');
    expect((await u.check(true, true)).kind).toBe('update');
    const next = check({ version: '2.0.1' });
    next.storage.setItem(KEY_SKIP, '2.0.0');
    expect((await next.u.check(true, false)).kind).toBe('update');
  });

  it('checks 3 s after start, then hourly only when the last read is an hour old', async () => {
    const { u, fetches } = check({ version: '0.1.49' });
    const results: CheckResult[] = [];
    u.startAutomatic((r) => results.push(r));
    await vi.advanceTimersByTimeAsync(3000);
    expect(fetches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000 - 3000);
    expect(fetches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60 * 60 * 1000);
    expect(fetches).toHaveLength(2);
    expect(results.every((r) => r.kind === 'none')).toBe(true);
    u.stopAutomatic();
  });
});

describe('configuration backup', () => {
  const backup = (config: unknown, schemaVersion = 1) => JSON.stringify({ app: 'Kestrova', kind: 'config-backup', schemaVersion, exportedAt: 'x', activeProfile: '', config });
  const code = (text: string) => {
    try {
      readBackupFile(text);
      return 'ok';
    } catch (err) {
      return err instanceof ConfigImportError ? err.code : 'other';
    }
  };

  it.each([
    [backup({ schemaVersion: 1, channels: [] }, 2), 'tooNew'],
    [backup({ schemaVersion: 3, channels: [] }), 'tooNew'],
    ['{', 'parse'],
    ['[1,2]', 'notKestrova'],
    [JSON.stringify({ app: 'Other', config: {} }), 'notKestrova'],
    [JSON.stringify({ channels: {} }), 'notKestrova'],
    [JSON.stringify({ channels: [] }), 'ok'],
    [JSON.stringify({ rig: {} }), 'ok'],
    [backup({ channels: [] }), 'ok'],
  ])('%s → %s', (text, expected) => {
    expect(code(text)).toBe(expected);
  });

  it('names the newer version in the too-new message', () => {
    expect(() => readBackupFile(backup({}, 2))).toThrow('config schemaVersion 2 is newer than this Kestrova understands (1)');
  });

  it('rebuilds channels leniently: first of a repeated id wins, wrong kinds keep defaults', () => {
    const cfg = readBackupFile(JSON.stringify({
      channels: [
        { channelId: 'a', name: 'First', curve: [1, 2], slew: { tauAttackSec: 1 } },
        { channelId: 'a', name: 'Second' },
        { channelId: '' },
        'x',
      ],
      engine: { staleMs: 8000, extra: 1, tickRateHz: 'fast' },
      calibrations: { a: {} },
    }));
    const channels = cfg.channels as JsonObject[];
    expect(channels).toHaveLength(1);
    expect(channels[0]?.name).toBe('First');
    expect((channels[0]?.curve as JsonObject).type).toBe('points');
    expect(channels[0]?.slew).toMatchObject({ tauAttackSec: 1, downRatePctPerSec: 4 });
    expect(cfg.engine).toEqual({ tickRateHz: 4, telemetryIntervalMs: 1000, staleMs: 8000, revertOnDisconnect: false });
    expect('calibrations' in cfg).toBe(false);
  });

  it('exports an envelope the import reads back, named by the UTC date', async () => {
    const fake = new FakeTransport().reply('get_active_profile', 'Game').reply('get_config', { schemaVersion: 1, channels: [{ channelId: 'c', name: 'CPU' }] });
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 17, 23, 30) });
    const text = await new Bridge(fake).exportConfig();
    vi.useRealTimers();
    const env = JSON.parse(text);
    expect(Object.keys(env)).toEqual(['app', 'kind', 'schemaVersion', 'exportedAt', 'activeProfile', 'config']);
    expect(env).toMatchObject({ app: 'Kestrova', kind: 'config-backup', schemaVersion: 1, exportedAt: '2026-12-17T23:30:00.000Z', activeProfile: 'Game' });
    expect(text).toContain('\n  "app"');
    expect((readBackupFile(text).channels as JsonObject[])[0]?.name).toBe('CPU');
    expect(backupFileName(new Date(Date.UTC(2026, 0, 2)))).toBe('kestrova-config-2026-01-02.json');
    expect(JSON.parse(buildBackupText(null, '', new Date(0))).config.schemaVersion).toBe(1);
  });

  it('reports a refusal for the version as too new, any other as backend', async () => {
    const fake = new FakeTransport().fail('import_config', 'config schemaVersion 5 unsupported');
    await expect(new Bridge(fake).importConfig(JSON.stringify({ channels: [] }))).rejects.toMatchObject({ code: 'tooNew', name: 'ConfigImportError' });
    fake.fail('import_config', 'disk full');
    await expect(new Bridge(fake).importConfig(JSON.stringify({ channels: [] }))).rejects.toMatchObject({ code: 'backend', message: 'disk full' });
    expect(fake.callsOf('import_config')[0]?.args.config).toMatchObject({ schemaVersion: 1, channels: [], profiles: {} });
  });
});
