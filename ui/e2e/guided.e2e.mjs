// Numbers typed in the guided test's wizard and the Sentinel card, against the real program and its
// stand-in engine: read in the page's language, held to their range or rounded in words when they
// cannot be used as typed, and what is used reaches the engine.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';

const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', l, 'shared.json'), 'utf8'))]));

const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
};

// A refusal is written when the page has read the field, which on a busy machine is a moment after
// the key: its text is waited for, not read at once.
const shownText = (page, sel) => until(page, async () => (await page.locator(sel).textContent()) || null, `no text in ${sel}`);

export const tests = [
  test('a French room temperature reaches the engine as typed, one out of range is held to its bound in words; a Sentinel limit past its bound is held to it in words, one with a fraction is rounded', {
    launch: { tuneScale: 0.02 },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 820 });
      await open(page, p.url);
      await online(page);
      await setLanguage(page, 'fr');
      // The engine's first state builds the Sentinel card anew (its rows follow what the engine reads):
      // on a busy machine that comes after the link is up, and would replace a refusal just written.
      await page.waitForFunction(() => window.__ks.app.runtime() !== null, null, { timeout: WAIT });

      // The Sentinel's hard limit of the water: 60 is held to 55 and said in words; 52,4 is rounded to 52.
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('control'); window.__ks.app.clearSelection(); });
      const lim = '#insp-body [data-role="coolant"] .sn-lim';
      await page.waitForSelector(lim, { timeout: WAIT });
      await page.fill(lim, '60');
      await page.press(lim, 'Enter');
      const heldFr = '60\u202f°C dépasse le maximum de ce champ\u202f: valeur mise à 55\u202f°C';
      await until(page, () => page.evaluate((t) => [...document.querySelectorAll('.toast .msg')].some((e) => e.textContent === t), heldFr), `no toast "${heldFr}"`);
      assert.equal(await page.inputValue(lim), '55');
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.sentinel?.limits?.coolantC === 55, 'the engine never got the limit of 55 °C');
      await page.fill(lim, '52,4');
      await page.press(lim, 'Enter');
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.sentinel?.limits?.coolantC === 52, 'the engine never got the limit of 52 °C');
      assert.equal(await page.inputValue(lim), '52');

      // The wizard: a room temperature past the room's range is held to its bound and said in words;
      // the test can start with it.
      await page.evaluate(() => window.__ks.app.select('tune', 'new'));
      await page.waitForSelector('#insp-head[data-page="tune:new"]', { timeout: WAIT });
      const start = '#insp-body [data-act="tn-start"]';
      await page.waitForFunction((q) => document.querySelector(q)?.disabled === false, start, { timeout: WAIT });
      const room = '#insp-body .tn-room';
      const cases = [['45', '40', 'common.typed.above', { v: '45\u202f°C', b: '40\u202f°C' }], ['5', '10', 'common.typed.below', { v: '5\u202f°C', b: '10\u202f°C' }]];
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['fr', 'en']) {
          await setLanguage(page, lang);
          for (const [typed, kept, key, values] of cases) {
            await page.fill(room, typed);
            await page.press(room, 'Enter');
            assert.equal(await page.inputValue(room), kept, `${lang}: ${typed} is held to ${kept}`);
            const said = WORDS[lang][key].replace(/\{(\w+)\}/g, (_, k) => values[k]);
            await page.waitForFunction((t) => [...document.querySelectorAll('.toast .msg')].some((m) => m.textContent === t), said, { timeout: WAIT });
            assert.equal(await page.locator(start).isDisabled(), false, `${lang}: a held value does not stop the start`);
          }
          assert.deepEqual(await rawKeys(page), [], `raw keys on the wizard in ${lang}`);
          await page.locator(room).scrollIntoViewIfNeeded();
          await page.screenshot({ path: join(shots, `guided-room-held-${width}-${lang}.png`) });
        }
      }

      // 22,5 in French is 22.5 °C, and stays as typed; 45 typed is stored as 40 °C at once, as the
      // engine hears it when the test starts before the field is left.
      await setLanguage(page, 'fr');
      await page.fill(room, '22,5');
      await page.press(room, 'Enter');
      assert.equal(await page.inputValue(room), '22,5');
      await page.fill(room, '45');
      await page.waitForFunction((q) => document.querySelector(q)?.disabled === false, start, { timeout: WAIT });
      await page.click(start);
      const begin = await until(page, async () => {
        const lines = (await p.engine({ cmd: 'standinReport' })).lines ?? [];
        return lines.map((l) => { try { return JSON.parse(l); } catch { return null; } }).find((m) => m?.cmd === 'tuneBegin') ?? null;
      }, 'the engine never heard tuneBegin');
      assert.equal(begin.roomTempC, 40);
      await page.evaluate(() => window.__ks.app.tune.abort('user'));
    },
  }),
];
