// Numbers typed into the fields of the real program, in French at 1280×820: a value past a
// field's range is held to the bound and the page says so in words, text that is no number
// leaves the value and says so too; what the field keeps reaches the program.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT, online, open, shots, smartRigSettings, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const NN = '\u202F';
const NB = '\u00A0';

/** Waits for a toast reading exactly `text` (photographed when `shot` names a file), then lets it go so the next one shows at once. */
async function toastSays(page, text, shot = null) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast:not(.out) .msg')].some((m) => m.textContent === t), text, { timeout: WAIT })
    .catch(async (e) => {
      const shown = await page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((m) => m.textContent));
      throw new Error(`no toast "${text}" (shown: ${JSON.stringify(shown)}): ${e.message}`);
    });
  if (shot) await saveShot(page, join(shots, shot));
  await page.evaluate(() => document.querySelector('.toast:not(.out)')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  await page.waitForFunction(() => !document.querySelector('.toast:not(.out)'), null, { timeout: WAIT });
}

const stored = (p) => JSON.parse(readFileSync(p.settingsPath, 'utf8'));

async function typeInto(page, sel, text) {
  await page.fill(sel, text);
  await page.press(sel, 'Enter');
}

export const tests = [
  test('typed values past a field\'s range are held to the bound and said in French words; text that is no number is said and changes nothing', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await page.setViewportSize({ width: 1280, height: 820 });
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.documentElement.lang === 'fr', null, { timeout: WAIT });

      // The case page: the board's fan header rating (a number field) and a per-header limit.
      await page.evaluate(() => window.__ks.app.select('case', 'case'));
      const rating = '#insp-body [data-fkey="hdr-max"]';
      await page.waitForSelector(rating, { timeout: WAIT });
      await typeInto(page, rating, '7,5');
      await toastSays(page, `7,5${NN}A dépasse le maximum de ce champ${NN}: valeur mise à 5${NN}A`, 'typed-fr-1280-rating.png');
      await until(page, () => stored(p).config?.rig?.case?.fanHeaderMaxA === 5, 'the rating 5 A was never saved');
      assert.equal(await page.inputValue(rating), '5,00');
      await typeInto(page, rating, 'beaucoup');
      await toastSays(page, `«${NB}beaucoup${NB}» n'est pas un nombre${NN}: la valeur reste 5${NN}A`);
      assert.equal(await page.inputValue(rating), '5,00');
      const limit = '#insp-body input.amps[data-header]';
      await page.waitForSelector(limit, { timeout: WAIT });
      const header = await page.getAttribute(limit, 'data-header');
      await typeInto(page, limit, '0,2');
      await toastSays(page, `0,2${NN}A est sous le minimum de ce champ${NN}: valeur mise à 0,5${NN}A`);
      await until(page, () => stored(p).config?.rig?.case?.headerMaxA?.[header] === 0.5, 'the header limit 0.5 A was never saved');
      // A wall's fan count typed in its Other field: at most 8 on a wall without a zone.
      await page.click('#insp-body [data-fkey="wall-otherbtn:bottom"]');
      await page.keyboard.type('12');
      await page.keyboard.press('Enter');
      await toastSays(page, `12 dépasse le maximum de ce champ${NN}: valeur mise à 8`);
      await until(page, () => stored(p).config?.rig?.zones?.find((z) => z.id === 'bottom')?.fanCount === 8, 'the bottom wall never took 8 fans');
      await saveShot(page, join(shots, 'typed-fr-1280-case.png'));

      // The engine's tick rate (a slider field): the engine runs the bound.
      await page.evaluate(() => window.__ks.app.openOptions('engine'));
      await page.click('#opt-engine-adv');
      await typeInto(page, '[data-fkey="eng-tick"]', '20');
      await toastSays(page, `20${NN}Hz dépasse le maximum de ce champ${NN}: valeur mise à 10${NN}Hz`);
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.engine?.tickRateHz === 10, 'the engine never ran 10 Hz');
      assert.equal(await page.inputValue('[data-fkey="eng-tick"]'), '10');

      // The coolant's most in smart (a stepper), named for what it is.
      await page.keyboard.press('Escape');
      await page.click('[data-ws=smart]');
      await page.evaluate(() => window.__ks.app.select('component', 'coolant'));
      const card = page.locator('#insp-body [data-card="cp-ceiling"]');
      await card.waitFor({ timeout: WAIT });
      if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
      const most = card.locator('input.sm-step-v');
      assert.equal(await most.getAttribute('aria-label'), 'Liquide (max) (°C)');
      await most.fill('60');
      await most.press('Enter');
      await toastSays(page, `60${NN}°C dépasse le maximum de ce champ${NN}: valeur mise à 50${NN}°C`);
      await until(page, () => JSON.stringify(stored(p)).includes('"softMaxC":50'), 'the coolant most of 50 °C was never saved');

      // A tray icon's thresholds.
      await page.evaluate(() => window.__ks.app.openOptions('tray'));
      await page.click('[data-options-panel="tray"] [data-fkey="tray-add"]');
      const crit = '[data-options-panel="tray"] .th-in[data-fkey$=":crit"]';
      await page.waitForSelector(crit, { timeout: WAIT });
      await typeInto(page, crit, '180');
      await toastSays(page, `180${NN}°C dépasse le maximum de ce champ${NN}: valeur mise à 150${NN}°C`, 'typed-fr-1280-tray.png');
      await until(page, () => JSON.stringify(stored(p)).includes('"crit":150'), 'the crit threshold 150 °C was never saved');
      assert.equal(await page.inputValue(crit), '150');
    },
  }),
];
