// The frame against the real program, measured on the page: a start-up without a failing listener,
// the one curve preset menu of the context bar and the palette, the read-only banner under nothing,
// the header rows of the outliner (names give way before marks, readings keep their room, marks
// step aside for an open menu), the rescan's one wording and its note clear of the Rescan button,
// and the cooling tree's empty-rig line read whole.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CPU_FAN, WAIT, online, open, shots, takeHeader, test, toControl, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const SIZES = [[1280, 820], [1920, 1080]];
const LANGS = ['en', 'fr'];

async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  await saveShot(page, join(shots, `${name}.png`));
}

const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang);
};

/** Two frames of the page's own, so that a layout change has been drawn. */
const settle = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

/** Points of an element's box (a grid of 7 × 3) whose topmost element is not inside it. */
const coveredPoints = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  if (!el) return ['missing'];
  const r = el.getBoundingClientRect();
  const out = [];
  for (let i = 0; i < 7; i++) {
    for (let j = 0; j < 3; j++) {
      // Inside the rounded corners, which take no pointer.
      const x = r.left + 12 + (i * (r.width - 24)) / 6;
      const y = r.top + 6 + (j * (r.height - 12)) / 2;
      const top = document.elementFromPoint(x, y);
      if (!top || !el.contains(top)) out.push(`${Math.round(x)},${Math.round(y)} under ${top ? `${top.tagName.toLowerCase()}.${[...top.classList].join('.')}#${top.id}` : 'nothing'}`);
    }
  }
  return out;
}, selector);

const intersects = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);

export const tests = [
  test('no listener fails while the page starts, load after load', {
    async run(page, p) {
      const failed = [];
      page.on('console', (m) => { if (/listener failed|boot failed|before initialization/.test(m.text())) failed.push(m.text().slice(0, 240)); });
      page.on('pageerror', (e) => failed.push(String(e).slice(0, 240)));
      for (let i = 0; i < 4; i++) {
        await open(page, p.url);
        // The first answers of the engine and the program come in after the boot: wait for them too.
        await online(page);
      }
      assert.deepEqual(failed, []);
    },
  }),
  test('the context bar and the palette open the one preset menu; Silent from the palette keeps the hysteresis and offers Undo', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      await until(page, () => page.evaluate((id) => window.__ks.app.channelConfig(id) !== null, CPU_FAN), 'the header never came under control');
      await page.evaluate((id) => {
        const app = window.__ks.app;
        app.fan.editChannel(id, (ch) => { ch.curve.hystUpC = 3; ch.curve.hystDownC = 5; });
        app.ui.editUi((ui) => { ui.curvePresets.push({ name: 'Quiet nights', curve: { type: 'points', points: [{ tempC: 30, pwmPct: 10 }, { tempC: 80, pwmPct: 90 }], hystUpC: 0, hystDownC: 2 } }); });
      }, CPU_FAN);
      const menuTexts = () => page.evaluate(() => [...document.querySelectorAll('.menu .menu-item, .menu .menu-h, .menu [role=separator]')].map((e) => e.textContent.trim()));
      const want = ['Built-in', 'Silent', 'Balanced', 'Performance', 'Linear', 'Steps', 'Your presets', 'Quiet nights', '', 'Save curve as preset…', 'Delete a preset…'];
      // The context bar's Presets, then the palette's "Apply a curve preset…": the same menu.
      await page.click('#ctx-presets');
      await page.waitForSelector('.menu', { timeout: WAIT });
      assert.deepEqual(await menuTexts(), want, 'the context bar');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.menu', { state: 'detached' });
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
      await page.keyboard.type('Apply a curve preset');
      await page.click('.cmdk-item[data-action="curve.presets"]');
      await page.waitForSelector('.menu', { timeout: WAIT });
      assert.deepEqual(await menuTexts(), want, 'the palette');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.menu', { state: 'detached' });
      // A preset from the palette's list goes through the same apply: the header's hysteresis stays, and the toast undoes it.
      const before = await page.evaluate((id) => JSON.stringify(window.__ks.app.channelConfig(id).curve), CPU_FAN);
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
      await page.keyboard.type('Silent');
      await page.click('.cmdk-item[data-action="curvePreset:Silent"]');
      const curve = await until(page, () => page.evaluate((id) => {
        const c = window.__ks.app.channelConfig(id).curve;
        return c.points.length === 5 ? c : null;
      }, CPU_FAN), 'Silent never reached the curve');
      assert.deepEqual([curve.points.map((pt) => [pt.tempC, pt.pwmPct]), curve.hystUpC, curve.hystDownC], [[[30, 0], [50, 20], [70, 40], [85, 70], [95, 100]], 3, 5]);
      const toast = page.locator('.toast', { hasText: 'Preset "Silent" applied' });
      await toast.waitFor({ timeout: WAIT });
      await shoot(page, 'frame-preset-toast-en');
      await toast.locator('button', { hasText: 'Undo' }).click();
      await until(page, () => page.evaluate(([id, b]) => JSON.stringify(window.__ks.app.channelConfig(id).curve) === b, [CPU_FAN, before]), 'Undo never brought the curve back');
    },
  }),
  test('with settings.json unreadable nothing on the stage lies over the read-only banner, in both languages and both sizes', {
    launch: { unreadable: true },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.waitForSelector('#stage .ro-banner', { timeout: WAIT });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const lang of LANGS) {
          await setLanguage(page, lang);
          for (const ws of ['cooling', 'control']) {
            await page.evaluate((w) => window.__ks.app.place.setWorkspace(w), ws);
            await settle(page);
            await shoot(page, `frame-readonly-${width}-${lang}-${ws}`);
            assert.deepEqual(await coveredPoints(page, '#stage .ro-banner'), [], `${ws} at ${width}×${height} in ${lang}`);
            // Nor does it lie over the stage's tools or camera buttons: both read whole too.
            const boxes = await page.evaluate(() => {
              const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
              const b = rect(document.querySelector('#stage .ro-banner'));
              const tools = [...document.querySelectorAll('#stage .ov-tl, #stage .ov-tr > *')].filter((e) => e.offsetParent !== null).map(rect);
              return { b, tools };
            });
            assert.ok(boxes.tools.length > 0, 'the stage shows its tools');
            for (const t of boxes.tools) assert.ok(!intersects(boxes.b, t), `${ws} at ${width}×${height} in ${lang}: ${JSON.stringify(boxes)}`);
            // The graph view begins under it, its title included.
            const graph = await page.evaluate(() => {
              const head = document.querySelector('#graph-stage:not([hidden]) .gs-head');
              const b = document.querySelector('#stage .ro-banner').getBoundingClientRect();
              return head ? head.getBoundingClientRect().top - b.bottom : null;
            });
            if (ws === 'control') assert.ok(graph !== null && graph >= 0, `${width}×${height} in ${lang}: the graph starts ${graph} px below the banner`);
          }
        }
      }
    },
  }),
  test('header rows at the default outliner width: names give way before marks, readings keep their room, marks step aside for an open menu', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.waitForFunction(() => document.querySelectorAll('#ol-body .row.ch').length >= 6, null, { timeout: WAIT });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const lang of LANGS) {
          await setLanguage(page, lang);
          await page.mouse.move(width / 2, height / 2);
          await settle(page);
          const rows = await page.evaluate(() => [...document.querySelectorAll('#ol-body .row.ch')].map((row) => {
            const box = (el) => el && el.getBoundingClientRect();
            const name = row.querySelector('.name');
            const em = parseFloat(getComputedStyle(name).fontSize);
            const marks = [...row.querySelectorAll('.marks .mk')].filter((m) => m.offsetParent !== null);
            const calm = row.querySelector('.marks .calm:not(.na)');
            const val = box(row.querySelector('.val'));
            return {
              id: row.dataset.id,
              nameAtLeast: box(name).width <= 2.5 * em + 1,
              cut: marks.filter((m) => m.scrollWidth > m.clientWidth + 0.5).map((m) => m.textContent),
              calmOut: calm ? box(calm).right > val.left + 0.5 || box(calm).width < 8 : false,
              widths: Object.fromEntries(['pct', 'rpm'].map((k) => [k, [...row.querySelectorAll(`.val .rd.${k}`)].filter((r) => r.offsetParent !== null).map((r) => Math.round(box(r).width))])),
            };
          }));
          const where = `${width}×${height} ${lang}`;
          await shoot(page, `frame-headers-${width}-${lang}`);
          for (const r of rows) {
            assert.ok(r.nameAtLeast || r.cut.length === 0, `${where}: ${r.id} cuts ${JSON.stringify(r.cut)} while its name can still give way`);
            assert.equal(r.calmOut, false, `${where}: ${r.id}'s calibration mark is pushed out of sight`);
          }
          // The same room for every duty and every speed, whatever their digits.
          for (const k of ['pct', 'rpm']) {
            const all = new Set(rows.flatMap((r) => r.widths[k]));
            assert.ok(all.size <= 1, `${where}: ${k} readings of ${[...all].join(', ')} px`);
          }
          // A reading with no value hides its unit and keeps the same room.
          const empty = await page.evaluate(() => {
            const rd = document.querySelector('#ol-body .row.ch .val .rd.pct');
            const copy = rd.cloneNode(true);
            copy.firstChild.nodeValue = '—';
            copy.classList.add('na');
            rd.after(copy);
            const out = { w: [Math.round(rd.getBoundingClientRect().width), Math.round(copy.getBoundingClientRect().width)], unit: getComputedStyle(copy.querySelector('.u')).visibility };
            copy.remove();
            return out;
          });
          assert.deepEqual(empty, { w: [empty.w[0], empty.w[0]], unit: 'hidden' }, `${where}: a reading without a value`);
        }
      }
      // While a row's menu is open, its marks give way to its actions, wherever the pointer is.
      await page.setViewportSize({ width: 1280, height: 820 });
      const row = `#ol-body .row.ch[data-id="${CPU_FAN}"]`;
      await page.hover(row);
      await page.click(`${row} [data-act="channel-more"]`);
      await page.waitForSelector('.menu', { timeout: WAIT });
      await page.mouse.move(640, 400);
      await settle(page);
      assert.deepEqual(await page.evaluate((sel) => {
        const r = document.querySelector(sel);
        return [r.classList.contains('menu-open'), getComputedStyle(r.querySelector('.marks')).display, getComputedStyle(r.querySelector('.actions')).display];
      }, row), [true, 'none', 'flex']);
      await shoot(page, 'frame-headers-menu-en');
    },
  }),
  test('a rescan says what it found in one wording; in French its note stands clear of the Rescan button at both sizes', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      for (const lang of LANGS) {
        await setLanguage(page, lang);
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          await page.click('#btn-rescan');
          await page.waitForFunction(() => !document.getElementById('btn-rescan').classList.contains('busy'), null, { timeout: WAIT });
          await settle(page);
          await shoot(page, `frame-rescan-${width}-${lang}`);
          // The note keeps the words of the toast (it used to give way to another count a moment later).
          const note = await page.evaluate(() => document.getElementById('sb-note').textContent);
          assert.match(note, lang === 'en' ? /^\d+ controls, \d+ sensors found$/ : /^\d+ contrôles, \d+ capteurs trouvés$/, `${lang} ${width}×${height}`);
          await until(page, () => page.evaluate((n) => [...document.querySelectorAll('#toasts .toast .msg')].some((t) => t.textContent === n), note), `no toast said "${note}"`);
          const hit = await page.evaluate(() => {
            const n = document.getElementById('sb-note').getBoundingClientRect();
            return ['btn-rescan', 'btn-calib', 'btn-add', 'inspector'].filter((id) => {
              const b = document.getElementById(id)?.getBoundingClientRect();
              return b && Math.min(n.right, b.right) > Math.max(n.left, b.left) && Math.min(n.bottom, b.bottom) > Math.max(n.top, b.top);
            });
          });
          assert.deepEqual(hit, [], `${lang} ${width}×${height}: the note lies over ${hit}`);
        }
      }
    },
  }),
  test('the cooling tree reads its empty-rig line whole, its Zone link included, in both languages and both sizes', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
      await page.waitForSelector('#ol-body [data-key="empty:rig"]', { timeout: WAIT });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const lang of LANGS) {
          await setLanguage(page, lang);
          await settle(page);
          const line = await page.evaluate(() => {
            const l = document.querySelector('#ol-body [data-key="empty:rig"]');
            const b = l.querySelector('[data-act="add-zone"]').getBoundingClientRect();
            const body = document.getElementById('ol-body').getBoundingClientRect();
            return { cut: l.scrollWidth > l.clientWidth + 0.5, linkInside: b.left >= body.left && b.right <= body.right + 0.5, text: l.textContent };
          });
          assert.deepEqual([line.cut, line.linkInside], [false, true], `${width}×${height} ${lang}: ${line.text}`);
          await shoot(page, `frame-cooling-empty-${width}-${lang}`);
        }
      }
    },
  }),
];
