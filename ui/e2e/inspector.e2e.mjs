// The inspector frame against the real program and its stand-in engine: the page each workspace and
// each kind of selection shows (its key, kicker, title and tile), a selection with no page, revealing
// cards and advisor findings, and the editable title's keys — in English and French.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { CPU_FAN, CPU_TEMP, WAIT, online, open, seedReports, shots, smartRigSettings, test } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const table = (lang, name) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${name}.json`), 'utf8'));
/** The kicker of the plain page the frame falls back to when no area builds a page. */
const PLAIN = { en: table('en', 'in')['in.plain.kicker'], fr: table('fr', 'in')['in.plain.kicker'] };

const setLang = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));

/** The head as a person reads it: which page, its kicker, title and tile, and the body's page. */
const head = (page) => page.evaluate(() => {
  const h = document.getElementById('insp-head');
  const title = h.querySelector('.ih-top .tt h2, .ih-top .tt .ih-title-in');
  return {
    page: h.getAttribute('data-page'), body: document.getElementById('insp-body').getAttribute('data-page'),
    kicker: h.querySelector('.ih-top .tt .micro.xs')?.textContent ?? null,
    title: title ? (title.tagName === 'H2' ? title.textContent : title.value) : null,
    tip: title?.tagName === 'H2' ? title.getAttribute('title') : title?.getAttribute('aria-label') ?? null,
    tile: h.querySelector('.ih-top > span')?.className ?? null, cards: document.querySelectorAll('#insp-body > .card[data-card]').length,
  };
});

/** Each kind of selection with an object of the described rig, and the page key it shows. */
const SELECTIONS = [
  ['channel', CPU_FAN, `channel:${CPU_FAN}`], ['sensor', CPU_TEMP, `sensor:${CPU_TEMP}`], ['profile', '', 'profile:'], ['case', 'case', 'case:case'],
  ['zone', 'front', 'zone:front'], ['pack', 'top:pull', 'pack:top:pull'], ['radiator', 'top', 'radiator:top'], ['loop', 'loop1', 'loop:loop1'],
  ['pump', 'p1', 'pump:p1'], ['component', 'cpu', 'component:cpu'], ['actuator', 'rad:top', 'actuator:rad:top'], ['report', 'trial', 'report:trial'],
  ['tune', 'live', 'tune:live'], ['tune', 'new', 'tune:new'], ['tune', 'quick', 'tune:quick'], ['tune', 'precise', 'tune:precise'],
  ['tuneReport', 't-00', 'tuneReport:t-00'], ['probe', 'cpu', 'probe:cpu'], ['health', 'report', 'health:report'],
];

async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    await settle(page);
    await saveShot(page, join(shots, `inspector-${name}-${w}.png`));
  }
  await page.setViewportSize({ width: 1280, height: 820 });
}

export const tests = [
  test('each workspace and each kind of selection shows its own page with its kicker, title and tile, in English and French; a selection with no page leaves the last one', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      seedReports(p.settingsPath);
      const failures = [];
      page.on('console', (m) => { if (/inspector page failed/.test(m.text())) failures.push(m.text()); });
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLang(page, lang);
        for (const ws of ['cooling', 'control', 'sensors', 'smart']) {
          // A workspace brings back the selection it had: cleared once it is shown.
          await page.evaluate((w) => { window.__ks.app.place.setWorkspace(w); window.__ks.app.clearSelection(); }, ws);
          await page.waitForSelector(`#insp-head[data-page="ws:${ws}"]`, { state: 'attached', timeout: WAIT }).catch(async (e) => { throw new Error(`${e.message}\n${JSON.stringify(await head(page))}`); });
          const h = await head(page);
          assert.ok(h.kicker && h.title && h.kicker !== PLAIN[lang], `${lang} ${ws}: ${JSON.stringify(h)}`);
          assert.equal(h.body, `ws:${ws}`);
        }
        for (const [kind, id, key] of SELECTIONS) {
          await page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
          await page.waitForSelector(`#insp-head[data-page="${key}"]`, { timeout: WAIT });
          const h = await head(page);
          // An area's own page, never the frame's plain stand-in; a plain title is its own tooltip.
          assert.ok(h.kicker && h.kicker !== PLAIN[lang], `${lang} ${key}: kicker ${JSON.stringify(h)}`);
          assert.ok(h.title && h.tip, `${lang} ${key}: title ${JSON.stringify(h)}`);
          assert.equal(h.body, key);
          assert.ok(h.cards > 0, `${lang} ${key}: no card`);
          assert.match(h.tile, /^(kt lg|tile( \w+)?)$/, `${lang} ${key}`);
          if (kind === 'zone' || kind === 'component') await shoot(page, `${kind}-${lang}`);
        }
        assert.deepEqual(await rawKeys(page), [], lang);
      }
      // A kind the frame has no page for: the page shown stays, and nothing is logged as failed.
      await page.evaluate(() => window.__ks.app.select('zone', 'front'));
      await page.waitForSelector('#insp-head[data-page="zone:front"]', { timeout: WAIT });
      await page.evaluate(() => window.__ks.app.select('bogus', 'x'));
      await settle(page);
      assert.equal((await head(page)).page, 'zone:front');
      assert.deepEqual(failures, []);
    },
  }),
  test('a revealed card unfolds, comes into view and flashes at each reveal; a revealed advisor finding flashes too; Escape in the editable title keeps the selection', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.clearSelection());
      await page.waitForSelector('#insp-body[data-page="ws:cooling"] [data-card="cool-adv"]', { timeout: WAIT });
      // The advice card folded by hand, then revealed.
      const card = '#insp-body [data-card="cool-adv"]';
      if (!(await page.evaluate((s) => document.querySelector(s).classList.contains('folded'), card))) await page.click(`${card} .card-head`);
      await page.waitForSelector(`${card}.folded`, { timeout: WAIT });
      const flashing = (sel) => page.evaluate((s) => {
        const el = document.querySelector(s);
        return { flash: el.classList.contains('flash'), folded: el.classList.contains('folded'), anims: el.getAnimations().map((a) => a.animationName) };
      }, sel);
      await page.evaluate(() => window.__ks.app.revealCard('cool-adv'));
      const first = await flashing(card);
      assert.deepEqual(first, { flash: true, folded: false, anims: ['flash'] });
      const inView = await page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        const b = document.getElementById('insp-body').getBoundingClientRect();
        return r.top < b.bottom && r.bottom > b.top;
      }, card);
      assert.ok(inView, 'the revealed card is in view');
      // A second reveal starts the pulse again.
      const played = () => page.evaluate((s) => document.querySelector(s).getAnimations()[0]?.currentTime ?? null, card);
      await page.waitForFunction((s) => (document.querySelector(s).getAnimations()[0]?.currentTime ?? 0) >= 400, card, { timeout: WAIT });
      const before = await played();
      await page.evaluate(() => window.__ks.app.revealCard('cool-adv'));
      const after = await played();
      assert.ok(after !== null && after < before, `the pulse restarts (${before} ms in, then ${after} ms)`);
      // A finding inside the card: its notice pulses as the card does.
      const finding = await page.evaluate((s) => document.querySelector(`${s} [data-adv]`)?.getAttribute('data-adv') ?? null, card);
      assert.ok(finding, 'the rig has a finding');
      await page.evaluate((id) => window.__ks.app.revealCard(`adv:${id}`), finding);
      const notice = await flashing(`${card} [data-adv="${finding}"]`);
      assert.deepEqual([notice.flash, notice.anims], [true, ['flash']]);
      // A finding that is not on the page is ignored.
      await page.evaluate(() => window.__ks.app.revealCard('adv:no-such-finding'));
      // Escape in the zone's title leaves the field and nothing else: the zone stays selected.
      await page.evaluate(() => window.__ks.app.select('zone', 'front'));
      await page.waitForSelector('#insp-head[data-page="zone:front"] .ih-title-in', { timeout: WAIT });
      await page.focus('#insp-head .ih-title-in');
      await page.keyboard.press('Escape');
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [window.__ks.app.selection, document.activeElement?.classList.contains('ih-title-in')]), [{ kind: 'zone', id: 'front' }, false]);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__ks.app.selection === null, null, { timeout: WAIT });
    },
  }),
];
