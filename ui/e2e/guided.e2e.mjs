// Numbers typed in the guided test's wizard and the Sentinel card, against the real program and its
// stand-in engine: read in the page's language, refused or held to a bound in words when they
// cannot be used as typed, and what is used reaches the engine.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';

const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
};

// A refusal is written when the page has read the field, which on a busy machine is a moment after
// the key: its text is waited for, not read at once.
const shownText = (page, sel) => until(page, async () => (await page.locator(sel).textContent()) || null, `no text in ${sel}`);

export const tests = [
  test('a French room temperature reaches the engine as typed, one out of range is refused in words; a Sentinel limit past its bound is held to it in words, one with a fraction is rounded', {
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

      // The wizard: 45 °C is refused with the range in words and the test cannot start with it.
      await page.evaluate(() => window.__ks.app.select('tune', 'new'));
      await page.waitForSelector('#insp-head[data-page="tune:new"]', { timeout: WAIT });
      const start = '#insp-body [data-act="tn-start"]';
      await page.waitForFunction((q) => document.querySelector(q)?.disabled === false, start, { timeout: WAIT });
      await page.fill('#insp-body .tn-room', '45');
      const refusedFr = 'Entrez une température de la pièce de 10\u202f°C à 40\u202f°C, ou laissez le champ vide.';
      assert.equal(await shownText(page, '#insp-body .tn-room-bad'), refusedFr);
      assert.equal(await shownText(page, '#insp-body .tn-start-note'), refusedFr);
      assert.equal(await page.locator(start).isDisabled(), true);
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['fr', 'en']) {
          await setLanguage(page, lang);
          await page.waitForSelector('#insp-body .tn-room-bad:not([hidden])');
          assert.deepEqual(await rawKeys(page), [], `raw keys on the wizard in ${lang}`);
          await page.locator('#insp-body .tn-start-note').scrollIntoViewIfNeeded();
          await page.screenshot({ path: join(shots, `guided-room-refused-${width}-${lang}.png`) });
        }
      }
      assert.equal(await page.inputValue('#insp-body .tn-room'), '45', 'a rebuilt page keeps what was refused');
      assert.match(await page.locator('#insp-body .tn-room-bad').textContent(), /^Enter a room temperature from 10\u202f°C to 40\u202f°C/);

      // 22,5 in French is 22.5 °C, as the engine hears it.
      await setLanguage(page, 'fr');
      await page.fill('#insp-body .tn-room', '22,5');
      assert.equal(await page.locator('#insp-body .tn-room-bad').isHidden(), true);
      await page.waitForFunction((q) => document.querySelector(q)?.disabled === false, start, { timeout: WAIT });
      await page.click(start);
      const begin = await until(page, async () => {
        const lines = (await p.engine({ cmd: 'standinReport' })).lines ?? [];
        return lines.map((l) => { try { return JSON.parse(l); } catch { return null; } }).find((m) => m?.cmd === 'tuneBegin') ?? null;
      }, 'the engine never heard tuneBegin');
      assert.equal(begin.roomTempC, 22.5);
      await page.evaluate(() => window.__ks.app.tune.abort('user'));
    },
  }),
];
