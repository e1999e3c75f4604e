// The configuration backup from the Options page against the real program: an export offered as a
// download under the day's name, a restore that reloads on the restored configuration, and the
// words of each refusal (a newer backup, a file that is not one, a program that cannot keep it).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT, online, open, test, until } from './program_host.mjs';

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((m) => m.textContent ?? ''));

async function openGeneral(page) {
  if (!(await page.locator('#opt-config-import').isVisible())) await page.click('#tb-options');
  await page.waitForSelector('#opt-config-import', { state: 'visible', timeout: WAIT });
}

/** Picks `file` in the restore's file chooser and answers its question; resolves with the question. */
async function restore(page, file, confirm = true) {
  await openGeneral(page);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#opt-config-import')]);
  assert.equal(await chooser.element().getAttribute('accept'), '.json,application/json');
  await chooser.setFiles(file);
  const pop = page.locator('.pop.confirm');
  const asked = await pop.waitFor({ timeout: 5000 }).then(async () => ({
    title: await pop.locator('.pop-t').textContent(), buttons: await pop.locator('.btn-row .btn').allTextContents(),
  }), () => null);
  if (asked) await pop.locator('.btn-row .btn').nth(confirm ? 1 : 0).click();
  return asked;
}

export const tests = [
  test('the Options page exports the configuration and restores it, and says why a restore was refused', {
    async run(page, p) {
      const dir = join(tmpdir(), `kestrova-backup-${process.pid}-${Date.now()}`);
      mkdirSync(dir, { recursive: true });
      try {
        await open(page, p.url);
        await online(page);
        await openGeneral(page);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#opt-config-export')]);
        assert.match(download.suggestedFilename(), /^kestrova-config-\d{4}-\d{2}-\d{2}\.json$/);
        const saved = join(dir, download.suggestedFilename());
        await download.saveAs(saved);
        const backup = JSON.parse(readFileSync(saved, 'utf8'));
        assert.deepEqual(Object.keys(backup), ['app', 'kind', 'schemaVersion', 'exportedAt', 'activeProfile', 'config']);
        await until(page, async () => (await toasts(page)).includes('Config exported to your Downloads folder.'), 'the export was never said as done');

        // Refused by the page itself: a newer backup and a file that is not one.
        const newer = join(dir, 'newer.json');
        writeFileSync(newer, JSON.stringify({ ...backup, schemaVersion: 2 }));
        await restore(page, newer);
        await until(page, async () => (await toasts(page)).includes('This backup comes from a newer Kestrova. Update Kestrova, then restore it.'), 'the newer backup was not refused as such');
        const other = join(dir, 'other.json');
        writeFileSync(other, '[1, 2]');
        await restore(page, other);
        await until(page, async () => (await toasts(page)).includes("That isn't a Kestrova config file."), 'the list was not refused as no config file');

        // Refused by the program: it cannot keep the settings (their file's place is taken by a folder).
        const withNight = join(dir, 'night.json');
        writeFileSync(withNight, JSON.stringify({ ...backup, config: { ...backup.config, profiles: { Night: { channelOverrides: {} } } } }));
        rmSync(p.settingsPath, { force: true });
        mkdirSync(join(p.settingsPath, 'taken'), { recursive: true });
        const asked = await restore(page, withNight);
        assert.deepEqual(asked, { title: 'Restore config…', buttons: ['Cancel', 'Restore config…'] });
        const refusal = await until(page, async () => (await toasts(page)).find((t) => t.startsWith("Couldn't restore the config")), 'the refused restore was never said');
        assert.match(refusal, /^Couldn't restore the config: \S/);
        assert.doesNotMatch(refusal, /\{err\}|: .*: .*: .*: /);

        // Taken: the page reloads on the restored configuration.
        rmSync(p.settingsPath, { recursive: true, force: true });
        await restore(page, withNight);
        await page.waitForFunction(() => window.__ks?.app?.config?.profiles?.Night !== undefined, null, { timeout: 30_000 });
        await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
        const stored = await until(page, () => {
          try {
            return JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.profiles?.Night ?? null;
          } catch {
            return null;
          }
        }, 'settings.json never held the restored profile');
        assert.deepEqual(stored.channelOverrides, {});
        assert.equal(await page.evaluate(() => window.__ks.app.undoStack.canUndo()), false);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  }),
];
