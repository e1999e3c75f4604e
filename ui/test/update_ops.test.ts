// The asked-for update check: a failure is told once, with its error filled in, and never beside
// "You're up to date"; an answer without an offer says up to date.
import { afterEach, describe, expect, it } from 'vitest';
import type { HostContext } from '../src/core/host_context';
import { UpdateOps } from '../src/app/host_update_ops';
import { UpdateCheck, type FetchFn } from '../src/core/update_check';
import { MemoryStore } from '../src/base/timers';
import { applyLanguage, type Lang } from '../src/kit/i18n';

function opsWith(fetch: FetchFn) {
  const toasts: { text: string; tone?: string }[] = [];
  const host = { notify: () => {}, surfaces: { toast: (text: string, o?: { tone?: string }) => { toasts.push({ text, tone: o?.tone }); return { dismiss: () => {} }; } } };
  const check = new UpdateCheck({ fetch, appVersion: async () => '0.1.49', storage: new MemoryStore() });
  return { ops: new UpdateOps(host as unknown as HostContext, check, () => {}), toasts };
}

describe('the asked-for update check', () => {
  afterEach(() => applyLanguage('en'));

  it.each<[Lang, string]>([
    ['en', "Couldn't check for updates: HTTP 503"],
    ['fr', 'Impossible de vérifier les mises à jour\u202F: HTTP 503'],
  ])('a failed check in %s says why and nothing else', async (lang, text) => {
    applyLanguage(lang);
    const { ops, toasts } = opsWith(async () => ({ ok: false, status: 503, json: async () => ({}) }));
    const outcome = await ops.checkUpdate(true);
    expect(outcome).toEqual({ kind: 'error', error: 'HTTP 503' });
    expect(toasts).toEqual([{ text, tone: 'bad' }]);
    expect(ops.update).toBeNull();
  });

  it('a check without a newer version says up to date; a newer one is offered', async () => {
    const same = opsWith(async () => ({ ok: true, status: 200, json: async () => ({ version: '0.1.49' }) }));
    expect(await same.ops.checkUpdate(true)).toEqual({ kind: 'none' });
    expect(same.toasts).toEqual([{ text: "You're up to date", tone: 'ok' }]);

    const newer = opsWith(async () => ({ ok: true, status: 200, json: async () => ({ version: '0.2.0', notes: 'n' }) }));
    expect(await newer.ops.checkUpdate(true)).toEqual({ kind: 'update' });
    expect(newer.ops.update).toEqual({ version: '0.2.0', notes: 'n' });
    expect(newer.toasts).toEqual([]);
  });
});
