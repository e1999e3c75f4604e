// The guided test against the real program and its stand-in engine. Numbers typed in the wizard and
// the Sentinel card are read in the page's language, held to their range or rounded in words when
// they cannot be used as typed, and what is used reaches the engine. On an empty case the readiness
// checks read in words, a busy PC is started anyway from the keyboard, a test stopped by the user is
// said as such, a completed test's report claims no radiator the case does not have, and a quick
// check after the model in force was demoted says only a full test can clear that.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const i18n = (lang, file) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${file}.json`), 'utf8'));
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, { ...i18n(l, 'shared'), ...i18n(l, 'tn'), ...i18n(l, 'lh') }]));
const fill = (text, values) => text.replace(/\{(\w+)\}/g, (w, k) => (k in values ? values[k] : w));

const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
};

// A refusal is written when the page has read the field, which on a busy machine is a moment after
// the key: its text is waited for, not read at once.
const shownText = (page, sel) => until(page, async () => (await page.locator(sel).textContent()) || null, `no text in ${sel}`);

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? '', sel);
const received = async (p, cmd) => (await p.engine({ cmd: 'standinReport' })).received?.[cmd] ?? 0;
const engineLines = async (p) => ((await p.engine({ cmd: 'standinReport' })).lines ?? [])
  .map((l) => { try { return JSON.parse(l); } catch { return null; } }).filter(Boolean);

/** The wizard's check rows as shown: id, tone and text. */
const checkRows = (page) => page.evaluate(() => [...document.querySelectorAll('#insp-body .tn-chk')]
  .map((r) => ({ id: r.dataset.check, tone: ['ok', 'warn', 'bad'].find((t) => r.classList.contains(t)), text: r.querySelector('.tn-chk-t')?.textContent ?? '' })));

/** Opens the program's page with its engine online, at 1280×820. */
async function begin(page, p) {
  mkdirSync(shots, { recursive: true });
  await page.setViewportSize({ width: 1280, height: 820 });
  await open(page, p.url);
  await online(page);
}

const openWizard = async (page, kind) => {
  await page.evaluate((k) => window.__ks.app.select('tune', k), kind);
  await page.waitForSelector(`#insp-head[data-page="tune:${kind}"]`, { timeout: WAIT });
};

/** Shows the passed checks under their toggle. */
const unfoldPassed = async (page) => {
  const toggle = page.locator('#insp-body [data-act="tn-passed"]');
  if (/▸/.test(await toggle.textContent())) await toggle.click();
  await page.waitForFunction(() => /▾/.test(document.querySelector('#insp-body [data-act="tn-passed"]')?.textContent ?? ''));
};

/** Starts the wizard's test once its start button allows it; resolves when the engine began it. */
async function startFromWizard(page, p) {
  const start = '#insp-body [data-act="tn-start"]';
  await page.waitForFunction((q) => document.querySelector(q)?.disabled === false, start, { timeout: WAIT });
  const before = await received(p, 'tuneBegin');
  await page.click(start);
  await until(page, async () => (await received(p, 'tuneBegin')) > before, 'the engine never heard tuneBegin');
}

export const tests = [
  test('a French room temperature reaches the engine as typed, one out of range is held to its bound in words; a Sentinel limit past its bound is held to it in words, one with a fraction is rounded', {
    launch: { tuneScale: 0.02 },
    async run(page, p) {
      await begin(page, p);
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
            const said = fill(WORDS[lang][key], values);
            await page.waitForFunction((t) => [...document.querySelectorAll('.toast .msg')].some((m) => m.textContent === t), said, { timeout: WAIT });
            assert.equal(await page.locator(start).isDisabled(), false, `${lang}: a held value does not stop the start`);
          }
          assert.deepEqual(await rawKeys(page), [], `raw keys on the wizard in ${lang}`);
          await page.locator(room).scrollIntoViewIfNeeded();
          await saveShot(page, join(shots, `guided-room-held-${width}-${lang}.png`));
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
      const heard = await until(page, async () => (await engineLines(p)).find((m) => m.cmd === 'tuneBegin') ?? null, 'the engine never heard tuneBegin');
      assert.equal(heard.roomTempC, 40);
      await page.evaluate(() => window.__ks.app.tune.abort('user'));
    },
  }),
  test('a busy PC: every check reads in words, "Start anyway" keeps the keyboard through the change notices and re-checks, Enter starts it, and Stop ends the test at the user\'s request', {
    launch: { tuneScale: 0.02 },
    async run(page, p) {
      await begin(page, p);
      await p.engine({ cmd: 'standinLoad', cpu: 0.6 });
      await openWizard(page, 'new');
      const anyway = '#insp-body [data-check="idle"] [data-act="tn-anyway"]';
      await page.waitForSelector(`#insp-body .tn-chk.bad[data-check="idle"] [data-act="tn-anyway"]`, { timeout: WAIT });

      // Every row the engine and the program answered is worded, never its id, in both languages.
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['en', 'fr']) {
          await setLanguage(page, lang);
          // The page is built anew in its language, its passed checks folded again.
          await unfoldPassed(page);
          const rows = await until(page, async () => {
            const r = await checkRows(page);
            return r.some((x) => x.id === 'idle') && r.some((x) => x.id === 'pump') ? r : null;
          }, `${lang}: the checks are not listed`);
          for (const r of rows) {
            assert.ok(r.text.length > 0 && !r.text.includes(r.id), `${lang}: the ${r.id} row reads "${r.text}"`);
            for (const key of ['tn.pf.fallback', 'tn.pf.fallbackFail']) assert.notEqual(r.text, fill(WORDS[lang][key], { name: r.id }), `${lang}: ${r.id}`);
          }
          assert.deepEqual(rows.filter((r) => r.tone === 'bad').map((r) => r.id), ['idle'], `${lang}: only the busy PC stops the start`);
          const busy = WORDS[lang]['tn.pf.idle.fail'].split('{cpu}');
          const idleText = rows.find((r) => r.id === 'idle').text;
          assert.ok(idleText.startsWith(busy[0]) && /\d\s?W, GPU \d+\s?W\)$/.test(idleText), `${lang}: the busy PC reads "${idleText}"`);
          assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys on the wizard`);
          await saveShot(page, join(shots, `guided-checks-${width}-${lang}.png`));
        }
      }
      await page.setViewportSize({ width: 1280, height: 820 });
      await setLanguage(page, 'en');

      // The keyboard on "Start anyway" stays there while the page is told of changes and while the
      // failing check is asked again by itself.
      await page.focus(anyway);
      const asked = await received(p, 'tunePreflight');
      for (let i = 0; i < 5; i++) await page.evaluate(() => window.__ks.app.notify());
      await until(page, async () => (await received(p, 'tunePreflight')) >= asked + 2, 'the busy check was not asked again by itself', 30_000);
      await page.waitForFunction(() => !document.querySelector('#insp-body [data-act="tn-recheck"]')?.disabled);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.act ?? document.activeElement?.tagName), 'tn-anyway');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#insp-body .tn-chk.warn[data-check="idle"] [data-act="tn-wait"]');
      assert.match(await text(page, '#insp-body [data-check="idle"] .tn-chk-t'), /the test starts anyway, with less precise measurements/);
      // The busy PC is a remark now, beside the program's own (the hardware error log this machine lacks).
      const remarks = await until(page, async () => {
        const rows = await checkRows(page);
        const warn = rows.filter((r) => r.tone === 'warn').map((r) => r.id);
        const n = warn.length;
        return warn.includes('idle') && (await text(page, '#insp-body .tn-status')) === `Ready, with ${n} remark${n === 1 ? '' : 's'}.` ? warn : null;
      }, 'the busy PC is not a remark once started anyway');
      assert.ok(!(await checkRows(page)).some((r) => r.tone === 'bad'), `remarks only: ${remarks}`);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.act), 'tn-wait', 'the keyboard moves to what replaced the button');
      await startFromWizard(page, p);
      const heard = (await engineLines(p)).find((m) => m.cmd === 'tuneBegin');
      assert.equal(heard.allowBusy, true);

      // Stop on the live page: the report says the test stopped at the user's request.
      await page.waitForSelector('#insp-head[data-page="tune:live"]', { timeout: WAIT });
      await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-stop"]')?.disabled === false, null, { timeout: WAIT });
      await page.click('#insp-body [data-act="tn-stop"]');
      await page.waitForSelector('.pop.confirm');
      await page.locator('.pop.confirm button').last().click();
      await page.waitForSelector('#insp-head[data-page^="tuneReport:"]', { timeout: WAIT });
      await page.waitForSelector('#insp-body [data-card="tn-rs-stop"]', { timeout: WAIT });
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['en', 'fr']) {
          await setLanguage(page, lang);
          const lead = await until(page, async () => (await text(page, '#insp-body [data-card="tn-rs-stop"] .lead')) || null, `${lang}: no lead`);
          assert.equal(lead, fill(WORDS[lang]['tn.tk.stoppedWhy'], { why: WORDS[lang]['tn.why.user'] }), `${lang}: the stop's lead`);
          assert.match(await text(page, '#insp-head'), new RegExp(WORDS[lang]['tn.lv.A2']), `${lang}: the level chip`);
          assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys on the report`);
          await saveShot(page, join(shots, `guided-stopped-${width}-${lang}.png`));
        }
      }
      const meta = await page.evaluate(() => window.__ks.app.tune.reports[0]);
      assert.equal(meta.outcome, 'aborted');
      assert.equal(meta.reason, 'user', 'the stored report lists why it stopped');
    },
  }),

  test('on an empty case a completed test claims no radiator; after a demotion of its model, a quick check says only a full test can clear it', {
    launch: { tuneScale: 0.02 },
    long: true,
    async run(page, p) {
      await begin(page, p);
      await openWizard(page, 'new');
      await startFromWizard(page, p);
      const reportPage = await page.waitForSelector('#insp-head[data-page^="tuneReport:"]', { timeout: 180_000 });
      const id = (await reportPage.getAttribute('data-page')).slice('tuneReport:'.length);
      await page.waitForSelector('#insp-body [data-card="tn-rs-learned"]', { timeout: WAIT });
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        const learned = await until(page, async () => (await text(page, '#insp-body [data-card="tn-rs-learned"]')) || null, `${lang}: nothing learned`);
        assert.ok(!learned.includes(WORDS[lang]['tn.ln.radG'].split('{')[0].trim()), `${lang}: an empty case has no radiator: ${learned}`);
        assert.match(learned, new RegExp(WORDS[lang]['tn.ln.ambient'].split('{')[0].trim()), `${lang}: the room air is learned`);
      }
      await setLanguage(page, 'en');
      await page.click('#insp-body [data-act="tn-apply"]');
      await until(page, () => page.evaluate((t) => window.__ks.app.config.smart?.model?.tuneId === t, id), 'the model was never applied');

      // A learned successor that drops the learn block makes the model in force suspect: the program
      // demotes it with a relearn request that a quick check cannot clear.
      const model = await page.evaluate(() => window.__ks.app.config.smart.model);
      const successor = { ...model, revision: model.revision + 1 };
      delete successor.learn;
      await p.engine({ cmd: 'standinEmit', events: [{ event: 'smartModel', model: successor, reason: 'learned' }] });
      await until(page, () => page.evaluate(() => window.__ks.app.smart.settings.model?.learn?.relearn?.reason === 'bounds'), 'the model was never demoted');

      await openWizard(page, 'quick');
      await startFromWizard(page, p);
      await page.waitForFunction((first) => {
        const head = document.querySelector('#insp-head')?.dataset.page ?? '';
        return head.startsWith('tuneReport:') && head !== `tuneReport:${first}`;
      }, id, { timeout: 180_000 });
      await page.waitForSelector('#insp-body [data-card="tn-rs-quick"]', { timeout: WAIT });
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['en', 'fr']) {
          await setLanguage(page, lang);
          const note = await until(page, async () => (await text(page, '#insp-body [data-card="tn-rs-quick"] .tn-full-only')) || null, `${lang}: no full-test note`);
          assert.equal(note, WORDS[lang]['lh.relearn.fullOnly']);
          assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys on the quick check`);
          await saveShot(page, join(shots, `guided-quick-full-only-${width}-${lang}.png`));
        }
      }
    },
  }),
];
