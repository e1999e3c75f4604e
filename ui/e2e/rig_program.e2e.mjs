// The rig's own save against the real program: an edit goes out whole with set_rig; when the
// program cannot write it, the page says so once with the program's reason, the program keeps the
// new rig in force, and the edit goes out again with the next one once the file can be written.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const i18n = (lang, file) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${file}.json`), 'utf8'));
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, { ...i18n(l, 'app'), ...i18n(l, 'sh') }]));

// What settings.json holds, or null before the program first writes it (or while a folder stands in its place).
const stored = (p) => {
  try {
    return existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')) : null;
  } catch {
    return null;
  }
};
const storedRig = (p) => stored(p)?.config?.rig ?? null;
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent));
const programRig = (page) => page.evaluate(() => window.__ks.app.bridge.call('get_rig', {}));

export const tests = [
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, size]) => test(
    `rig (${lang}): a tower size the program cannot write says "not saved" once with its reason, stays in force there and is written with the next edit`, {
      async run(page, p) {
        const w = WORDS[lang];
        await page.setViewportSize({ width: size[0], height: size[1] });
        await open(page, p.url);
        await online(page);
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
        const tower = (v) => page.click(`[aria-label="${w['sh.cool.case']}"] button[data-value="${v}"]`);

        // The language's own save must be over first: one that read the file before the folder took its
        // place would fail at its write with another reason. A save asked now ends after the earlier ones.
        await until(page, () => stored(p)?.ui?.uiLang === lang, 'the language was never saved');
        assert.equal(await page.evaluate(() => window.__ks.app.saveUi()), true, 'the interface settings were saved');
        // A folder in the file's place: the save cannot read the file afresh, so it writes nothing.
        rmSync(p.settingsPath, { force: true });
        mkdirSync(p.settingsPath);
        await tower('full');
        const lead = w['app.err.save'].replace('{err}', '');
        const first = await until(page, async () => (await toastTexts(page)).find((t) => t.startsWith(lead)), 'no "not saved" toast');
        assert.match(first.slice(lead.length), /^settings not saved: \S/, `the program's reason follows: ${first}`);
        mkdirSync(shots, { recursive: true });
        await saveShot(page, join(shots, `rig-not-saved-${lang}-${size[0]}.png`));
        // The program holds the new rig although it could not write it.
        assert.equal((await programRig(page)).towerSize, 'full');

        // A second refusal within 20 s is not shown again. The flush sends the edit at once and
        // settles once the program has refused it and the page has dealt with the refusal.
        await tower('sff');
        await page.evaluate(() => window.__ks.app.rigStore.flushNow());
        assert.equal((await programRig(page)).towerSize, 'sff');
        assert.equal(await page.evaluate(() => window.__ks.app.rigStore.isDirty()), true, 'the refused edit stays pending');
        assert.equal((await toastTexts(page)).filter((t) => t.startsWith(lead)).length, 1, 'one toast for two refusals');

        // With the file writable again, the next edit writes the whole rig.
        rmSync(p.settingsPath, { recursive: true });
        await tower('mid');
        const saved = await until(page, () => storedRig(p)?.towerSize === 'mid' && storedRig(p), 'settings.json never held the rig');
        assert.deepEqual(Object.keys(saved), ['version', 'towerSize', 'loops', 'zones', 'pumps', 'reservoirs', 'fanSpecs', 'case', 'probes']);
        assert.equal(saved.fanSpecs.length, 71);
      },
    })),
];
