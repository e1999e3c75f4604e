// The bars and panels around the work area against the real program: the cooling bar's Zone menu,
// the names of the bar buttons that carry a count or a changing label, the Auto switch and the
// boost's automatic end, the labels a narrow bar keeps, the panel grips and the narrow window's
// drawer, the ceiling slider's unreachable marker and scenario chips, the Smart pill's title, and
// what the palette lists and in which order.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CPU_FAN, WAIT, online, open, settlesTo, shots, smartRigSettings, takeHeader, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const i18n = (lang, file) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${file}.json`), 'utf8'));
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, { ...i18n(l, 'shared'), ...i18n(l, 'sh'), ...i18n(l, 'sm'), ...i18n(l, 'sa'), ...i18n(l, 'rig'), ...i18n(l, 'app'), ...i18n(l, 'ol') }]));

/** The page of the program, online, in a window of `size` when given. */
const start = async (page, p, size) => {
  if (size) await page.setViewportSize({ width: size[0], height: size[1] });
  await open(page, p.url);
  await online(page);
};
const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const zoneOn = (page, id) => page.evaluate((z) => window.__ks.app.rig.zones.some((x) => x.id === z && x.enabled !== false), id);
const menuRows = (page) => page.evaluate(() => {
  const m = document.querySelector('.menu');
  return m && { head: m.querySelector('.menu-h')?.textContent, rows: [...m.querySelectorAll('.menu-item')].map((b) => [b.querySelector('.lbl')?.textContent, b.getAttribute('aria-checked')]) };
});

export const tests = [
  test('the cooling bar\'s Zone menu ticks the case\'s zones: ticking one adds and selects it, unticking one removes it with an Undo toast that follows a language change, in English and French', {
    async run(page, p) {
      await start(page, p);
      mkdirSync(shots, { recursive: true });
      for (const [lang, zone, size] of [['en', 'front', [1280, 820]], ['fr', 'top', [1920, 1080]]]) {
        const w = WORDS[lang];
        await page.setViewportSize({ width: size[0], height: size[1] });
        await setLanguage(page, lang);
        const name = w[`zone.${zone}`];
        assert.equal(await zoneOn(page, zone), false, `${zone} starts absent`);
        await page.click('#ctx-add-zone');
        const menu = await until(page, () => menuRows(page), 'no zone menu');
        assert.equal(menu.head, w['sh.cool.zonesHead']);
        assert.equal(menu.rows.length, 9);
        assert.deepEqual(menu.rows.find(([l]) => l === name), [name, 'false']);
        await page.click(`.menu .menu-item:has-text("${name}")`);
        await until(page, () => zoneOn(page, zone), `ticking ${name} did not add it`);
        await page.waitForFunction((z) => window.__ks.app.selection?.kind === 'zone' && window.__ks.app.selection.id === z, zone, { timeout: WAIT });
        await page.click('#ctx-add-zone');
        assert.deepEqual((await until(page, () => menuRows(page), 'no zone menu')).rows.find(([l]) => l === name), [name, 'true']);
        await saveShot(page, join(shots, `shell-zone-menu-${lang}-${size[0]}.png`));
        await page.click(`.menu .menu-item:has-text("${name}")`);
        await until(page, async () => !(await zoneOn(page, zone)), `unticking ${name} did not remove it`);
        const toast = page.locator('.toast', { hasText: w['sh.cool.zoneRemoved'].replace('{0}', name) });
        await toast.waitFor({ timeout: WAIT });
        await saveShot(page, join(shots, `shell-zone-removed-${lang}-${size[0]}.png`));
        // Switched to the other language while it shows, the toast and its Undo say so in that one.
        const other = lang === 'en' ? 'fr' : 'en';
        const o = WORDS[other];
        await toast.hover();
        await setLanguage(page, other);
        const words = () => page.evaluate(() => [...document.querySelectorAll('.toast:not(.out)')].map((t) => [t.querySelector('.msg')?.textContent, t.querySelector('button')?.textContent]));
        await settlesTo(page, words, [[o['sh.cool.zoneRemoved'].replace('{0}', o[`zone.${zone}`]), o['common.undo']]], `${lang} → ${other}: the removal toast`);
        await page.locator('.toast button', { hasText: o['common.undo'] }).click();
        await until(page, () => zoneOn(page, zone), `Undo did not bring ${name} back`);
        // The zone came back as it was, so the next round starts from a case without it.
        await page.evaluate((z) => window.__ks.app.rigOps.setZoneEnabled(z, false), zone);
      }
    },
  }),
  test('the Release button is named with its count and the Smart off button with its label, in English and French', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      await page.waitForFunction((id) => window.__ks.app.channelConfig(id) !== null, CPU_FAN, { timeout: WAIT });
      await page.evaluate((id) => window.__ks.app.fan.setManual(id, 60), CPU_FAN);
      await page.waitForSelector('#ctx-release:not([hidden])', { timeout: WAIT });
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLanguage(page, lang);
        const want = w['sh.ctl.releaseN'].replace('{n}', '1');
        await page.waitForFunction((t) => document.getElementById('ctx-release')?.getAttribute('aria-label') === t, want, { timeout: 5000 })
          .catch(() => {});
        assert.equal(await page.getAttribute('#ctx-release', 'aria-label'), want, lang);
        assert.match(await page.getAttribute('#ctx-release', 'title'), /^1 [^{}()]+$/, lang);
      }
      await setLanguage(page, 'en');
      // Smart in trial: the bar's button reads "Smart off" and is named so; active, "Back to my curves".
      await page.click('[data-ws=smart]');
      for (const [mode, key] of [['trial', 'sm.pop.stop'], ['active', 'sm.pop.back']]) {
        await page.evaluate((m) => window.__ks.app.smart.setSmartMode(m), mode);
        await page.waitForFunction((t) => document.querySelector('#ctx-sm-off .opt-lbl')?.textContent === t, WORDS.en[key], { timeout: WAIT });
        assert.equal(await page.getAttribute('#ctx-sm-off', 'aria-label'), WORDS.en[key], mode);
      }
    },
  }),
  test('a bar that drops its tool labels keeps the Smart off label while the window is wider than 1220 px', {
    async run(page, p) {
      await start(page, p);
      await page.click('[data-ws=smart]');
      const seen = [];
      for (const [lang, width] of [['fr', 1280], ['en', 1280], ['fr', 1920], ['fr', 1200]]) {
        await page.setViewportSize({ width, height: 820 });
        await setLanguage(page, lang);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const st = await page.evaluate(() => {
          const shown = (sel) => document.querySelector(sel).getClientRects().length > 0;
          return { fit: Number(document.getElementById('ctx').dataset.fit), off: shown('#ctx-sm-off .opt-lbl'), report: shown('#ctx-sm-report .opt-lbl') };
        });
        seen.push(`${lang} ${width}: ${JSON.stringify(st)}`);
        const dropped = width <= 1220 || st.fit >= 5;
        assert.equal(st.report, !dropped, seen.at(-1));
        assert.equal(st.off, width > 1220 && st.fit < 7, seen.at(-1));
      }
      // French at 1280 px is narrow enough to drop the other labels: the case would say nothing otherwise.
      assert.match(seen[0], /"report":false/, seen.join('; '));
    },
  }),
  test('the panel grips: keys and a drag set and store the widths, Enter and a double-click forget them; at 1000 px the outliner is a drawer over the stage', {
    async run(page, p) {
      await start(page, p, [1280, 820]);
      const st = () => page.evaluate(() => {
        const w = (id) => Math.round(document.getElementById(id).getBoundingClientRect().width);
        const grip = (c) => document.querySelector(c);
        return {
          ol: w('outliner'), stage: w('stage'), insp: w('inspector'), inspRight: Math.round(document.getElementById('inspector').getBoundingClientRect().right),
          olNow: grip('.pg-ol').getAttribute('aria-valuenow'), inNow: grip('.pg-insp').getAttribute('aria-valuenow'),
          olStored: localStorage.getItem('kestrova.panel.outliner'), inStored: localStorage.getItem('kestrova.panel.inspector'),
          olGrip: grip('.pg-ol').getClientRects().length > 0, inGrip: grip('.pg-insp').getClientRects().length > 0,
          label: grip('.pg-insp').getAttribute('aria-label'), drawer: document.getElementById('work').classList.contains('ol-open'),
        };
      });
      const settled = async (check, what) => until(page, async () => { const v = await st(); return check(v) ? v : null; }, `${what}: ${JSON.stringify(await st())}`, 5000);
      // The window's token widths at 1280 px: 244 and 324.
      await settled((v) => v.ol === 244 && v.insp === 324 && v.inNow === '324', 'the panels do not start at their token widths');
      // On the inspector Left widens; three quick presses are three steps of 8.
      await page.focus('.pg-insp');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
      await settled((v) => v.insp === 348 && v.inStored === '348' && v.inNow === '348', 'three Left presses');
      await page.keyboard.press('Shift+ArrowRight');
      await settled((v) => v.insp === 316 && v.inStored === '316', 'Shift+Right narrows by 32');
      await page.keyboard.press('Home');
      await settled((v) => v.insp === 308 && v.inStored === '308', 'Home');
      await page.keyboard.press('End');
      await settled((v) => v.insp === 560 && v.inStored === '560', 'End');
      await page.keyboard.press('Enter');
      await settled((v) => v.insp === 324 && v.inStored === null && v.inNow === '324', 'Enter goes back to the token width and says so');
      // A drag anywhere on the 6 px strip, far to the right: the outliner stops at its maximum.
      const g = await page.locator('.pg-ol').boundingBox();
      await page.mouse.move(g.x + g.width - 1, 300);
      await page.mouse.down();
      await page.mouse.move(g.x + 700, 300, { steps: 5 });
      await page.mouse.up();
      await settled((v) => v.ol === 480 && v.olStored === '480' && v.stage >= 360, 'the drag');
      await page.locator('.pg-ol').dblclick();
      await settled((v) => v.ol === 244 && v.olStored === null && v.olNow === '244', 'the double-click');
      const g2 = await page.locator('.pg-ol').boundingBox();
      await page.mouse.click(g2.x + 2, 300);
      assert.equal((await st()).olStored, null, 'a click without moving stores nothing');
      await page.evaluate(() => window.__ks.views.shell.setFullFrame(true));
      await settled((v) => !v.olGrip && !v.inGrip, 'grips in full frame');
      await page.evaluate(() => window.__ks.views.shell.setFullFrame(false));
      // At 1000 px the stage keeps the middle column, the inspector the right one at 308 px, and the
      // outliner slides over the stage from the drawer toggle; Escape closes it.
      mkdirSync(shots, { recursive: true });
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await page.setViewportSize({ width: 1000, height: 820 });
        const narrow = await settled((v) => v.insp === 308 && v.inspRight === 1000 && v.stage === 692 && !v.olGrip && v.inGrip, `${lang}: the panels at 1000 px`);
        assert.equal(narrow.label, WORDS[lang]['ol.resize.insp'], lang);
        await page.click('#ctx-ol-toggle');
        await settled((v) => v.drawer && v.stage === 692, `${lang}: the drawer`);
        await page.waitForTimeout(300);
        await saveShot(page, join(shots, `shell-drawer-${lang}-1000.png`));
        await page.locator('#ctx-ol-toggle').blur();
        await page.keyboard.press('Escape');
        await settled((v) => !v.drawer, `${lang}: Escape leaves the drawer open`);
        await page.setViewportSize({ width: 1920, height: 1080 });
        await settled((v) => v.ol === 268 && v.insp === 348, `${lang}: the token widths at 1920 px`);
      }
    },
  }),
  test('the Auto switch asks once before handing the fans to the BIOS; a boost left on ends itself after 10 minutes and says so, one the user ends does not', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      await page.waitForFunction((id) => window.__ks.app.channelConfig(id) !== null, CPU_FAN, { timeout: WAIT });
      const master = () => page.evaluate(() => window.__ks.app.engine.master);
      const confirmPop = page.locator('.pop', { hasText: WORDS.en['sh.ctl.releaseT'] });
      await page.click('#ctl .switch');
      await confirmPop.waitFor({ timeout: WAIT });
      assert.equal(await page.isChecked('#ctl-switch'), true, 'the switch stays on while it asks');
      await confirmPop.locator('button', { hasText: WORDS.en['sh.ctl.releaseOk'] }).click();
      await until(page, async () => (await master()) === 'released', 'the fans did not go to the BIOS');
      await page.click('#ctl .switch');
      await until(page, async () => (await master()) === 'auto', 'Auto did not come back');
      await page.click('#ctl .switch');
      await until(page, async () => (await master()) === 'released', 'the second switch-off did not go through at once');
      assert.equal(await confirmPop.count(), 0, 'asked a second time');
      await page.click('#ctl .switch');
      await until(page, async () => (await master()) === 'auto', 'Auto did not come back');
      // Boost, ended by the user: no toast about an automatic end.
      const boost = async () => {
        await page.click('#ctl-boost');
        const ask = page.locator('.pop', { hasText: WORDS.en['sh.boost.text'] });
        await ask.waitFor({ timeout: WAIT });
        await ask.locator('button.danger, button', { hasText: WORDS.en['sh.boost.ok'] }).last().click();
        await until(page, async () => (await master()) === 'emergency', 'the boost did not start');
        await page.locator('.toast', { hasText: WORDS.en['sh.boost.on'] }).waitFor({ timeout: WAIT });
      };
      const autoOff = page.locator('.toast', { hasText: WORDS.en['sh.boost.autoOff'] });
      await boost();
      await page.click('#ctl-boost');
      await until(page, async () => (await master()) === 'auto', 'the boost did not stop');
      // The repaint that sees the boost gone takes its toast away, and would show the other one.
      await page.locator('.toast:not(.out)', { hasText: WORDS.en['sh.boost.on'] }).waitFor({ state: 'detached', timeout: WAIT });
      assert.equal(await autoOff.count(), 0, 'a boost the user ended says it ended by itself');
      // Left on, it ends once 10 minutes have passed since it was first seen.
      await boost();
      const since = await page.evaluate(() => Date.now());
      await page.clock.setFixedTime(since + 601_000);
      await until(page, async () => (await master()) === 'auto', 'the boost did not end by itself');
      await autoOff.waitFor({ timeout: WAIT });
    },
  }),
  test('under a heavy load the ceiling slider marks the ceilings the fans cannot hold, at 1920 and 1280 px', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await start(page, p, [1920, 1080]);
      const marker = () => page.evaluate(() => {
        const u = document.getElementById('ctx-sm-unreach');
        return { low: window.__ks.app.smart.minimumCeiling(), hidden: u.hidden, shown: u.getClientRects().length > 0, width: u.style.width, title: u.getAttribute('title') };
      });
      const idle = await marker();
      assert.ok(idle.low === null || idle.low <= 55, `idle: ${JSON.stringify(idle)}`);
      assert.equal(idle.hidden, true);
      await p.engine({ cmd: 'standinLoad', cpu: 0.85, gpu: 0.85 });
      // The marker follows the planner at each repaint: wait for one that shows the current figure.
      const m = await until(page, async () => {
        const v = await marker();
        const want = `${Math.round(((Math.min(95, v.low) - 55) / 40) * 1000) / 10}%`;
        return v.low > 55 && v.shown && v.width === want ? v : null;
      }, `the marker never showed the unreachable ceilings: ${JSON.stringify(await marker())}`);
      assert.equal(m.title, WORDS.en['sm.dial.unreachable']);
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, 'shell-unreachable-1920.png'), clip: { x: 1100, y: 44, width: 820, height: 36 } });
      // Where the slider folds away (1280 px) its marker goes with it.
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.waitForFunction(() => Number(document.getElementById('ctx').dataset.fit) >= 4, null, { timeout: WAIT });
      assert.equal((await marker()).shown, false);
    },
  }),
  test('moving the bar\'s ceiling shows what smart would do idle, gaming and at full load under the slider, then the chips go; in English and French', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await start(page, p, [1920, 1080]);
      const chips = () => page.evaluate(() => {
        const box = document.getElementById('ctx-sm-chips');
        if (!box || box.hidden) return null;
        const r = box.getBoundingClientRect();
        const s = document.getElementById('ctx-sm-range').getBoundingClientRect();
        return { texts: [...box.querySelectorAll('.chip')].map((c) => c.textContent), gap: Math.round(r.top - s.bottom), left: r.left, right: r.right };
      });
      const ceiling = () => page.evaluate(() => window.__ks.app.smart.effectiveSmart.ceilingC);
      for (const [lang, width] of [['en', 1920], ['fr', 1920]]) {
        const w = WORDS[lang];
        await page.setViewportSize({ width, height: 1080 });
        await setLanguage(page, lang);
        const from = await ceiling();
        // A key on the slider moves the ceiling at once and shows the chips.
        await page.focus('#ctx-sm-range');
        await page.keyboard.press('ArrowUp');
        await until(page, async () => (await ceiling()) === from + 1, `${lang}: ArrowUp did not raise the ceiling`);
        const names = ['idle', 'gaming', 'full'].map((k) => w[`sm.scen.${k}`].replace('{db}', '').trim());
        const shown = await until(page, async () => {
          const c = await chips();
          return c && c.texts.length === 3 && c.texts.every((t, i) => t.startsWith(names[i]) && /\d/.test(t)) ? c : null;
        }, `${lang}: the chips never showed the three scenarios: ${JSON.stringify(await chips())}`);
        assert.equal(shown.gap, 8, `${lang}: 8 px under the slider`);
        assert.ok(shown.left >= 8 && shown.right <= width - 8, `${lang}: inside the window`);
        await saveShot(page, join(shots, `shell-ceiling-chips-${lang}-${width}.png`));
        // Once the ceiling rests for a few seconds, the chips go.
        await page.waitForFunction(() => document.getElementById('ctx-sm-chips')?.hidden === true, null, { timeout: 8000 });
        // A drag previews while it moves and commits once, on release.
        const box = await page.locator('#ctx-sm-range').boundingBox();
        const y = box.y + box.height / 2;
        await page.mouse.move(box.x + box.width * ((from + 1 - 55) / 40), y);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width * 0.25, y, { steps: 4 });
        await until(page, async () => (await chips())?.texts.length === 3, `${lang}: no chips while dragging`);
        assert.equal(await ceiling(), from + 1, `${lang}: nothing is committed while the slider moves`);
        await page.mouse.up();
        await until(page, async () => (await ceiling()) < from, `${lang}: the drag was not committed`);
        await page.evaluate((c) => window.__ks.app.smart.setSmartField('ceilingC', c, 'start'), from);
      }
    },
  }),
  test('the status bar\'s Smart pill is titled with its value, then what a click does, or in active mode what smart does', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await start(page, p);
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLanguage(page, lang);
        for (const [mode, key] of [['trial', 'sm.sb.title'], ['active', 'sa.mode.activeT']]) {
          await page.evaluate((m) => window.__ks.app.smart.setSmartMode(m), mode);
          const ok = (t) => {
            const pill = document.querySelector('[data-pill="smart"]');
            return pill && pill.getAttribute('title') === `${pill.querySelector('.pv').textContent}\n${t}`;
          };
          await page.waitForFunction(ok, w[key], { timeout: 5000 }).catch(() => {});
          const got = await page.evaluate(() => {
            const pill = document.querySelector('[data-pill="smart"]');
            return { title: pill.getAttribute('title'), value: pill.querySelector('.pv').textContent };
          });
          assert.equal(got.title, `${got.value}\n${w[key]}`, `${lang} ${mode}`);
        }
      }
    },
  }),
  test('the status bar\'s net airflow has a true minus for a case under negative pressure, and reads "—" while the rig cannot be simulated', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await start(page, p);
      const bar = () => page.evaluate(() => ({ air: document.getElementById('sb-air-v').textContent, net: Math.round(window.__ks.app.rigOps.sim.pressure.netCfm) }));
      const negative = await until(page, async () => { const v = await bar(); return v.net < 0 && v.air === `\u2212${-v.net} CFM` ? v : null; },
        `the net airflow is not written with a minus sign: ${JSON.stringify(await bar())}`);
      assert.ok(negative.net < 0);
      // A simulation that fails: the counter says so and the bar goes on (the version, the pills).
      await page.evaluate(() => Object.defineProperty(window.__ks.app.rigOps, 'sim', { configurable: true, get() { throw new Error('no simulation'); } }));
      await page.waitForFunction(() => document.getElementById('sb-air-v').textContent === '—', null, { timeout: WAIT });
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.querySelector('[data-pill="engine"] .pv')?.textContent === 'En ligne', null, { timeout: WAIT });
    },
  }),
  test('the version button\'s check says how it ended in the bar\'s note alone; an offered update opens its popover from the title bar, in English and French', {
    async run(page, p) {
      await start(page, p);
      mkdirSync(shots, { recursive: true });
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLanguage(page, lang);
        // No update server answers here: the check fails, and says so once.
        const failed = w['update.checkFailed'];
        await page.click('#sb-ver-btn');
        await page.waitForFunction((t) => document.getElementById('sb-note').textContent.startsWith(t), failed, { timeout: WAIT });
        await page.waitForFunction(() => !document.getElementById('sb-ver-btn').classList.contains('busy'), null, { timeout: WAIT });
        assert.equal(await page.locator('.toast', { hasText: failed }).count(), 0, `${lang}: a toast beside the note`);
        // An offer: the title bar's button, then its popover.
        const v = lang === 'en' ? '9.8.7' : '9.8.8';
        await page.evaluate((ver) => { window.__ks.app.updates.offered = { version: ver, notes: 'First line\nSecond line', msi: 'kestrova.msi' }; }, v);
        await page.waitForSelector('#tb-upd:not(.hidden)', { timeout: WAIT });
        assert.equal(await page.textContent('#tb-upd'), w['sh.upd.available'].replace('{v}', v));
        assert.equal(await page.getAttribute('#tb-upd', 'title'), w['sh.upd.title'].replace('{v}', v));
        await page.click('#tb-upd');
        const pop = await page.waitForSelector('.upd-pop[role=dialog]');
        const shown = await pop.evaluate((p) => ({
          label: p.getAttribute('aria-label'), notes: p.querySelector('.upd-notes').getClientRects().length, lines: p.querySelector('.upd-notes').innerText.split('\n'),
          buttons: [...p.querySelectorAll('button')].map((b) => b.textContent), focused: document.activeElement?.textContent,
        }));
        assert.deepEqual(shown, {
          label: w['sh.upd.title'].replace('{v}', v), notes: 1, lines: ['First line', 'Second line'],
          buttons: [w['sh.upd.skip'], w['update.later'], w['sh.upd.install']], focused: w['sh.upd.install'],
        }, lang);
        await saveShot(page, join(shots, `shell-update-${lang}.png`));
        // Installing fails here (the program refuses the package's address): a toast, and the offer stays.
        await page.click(`.upd-pop button:has-text("${w['sh.upd.install']}")`);
        await page.locator('.toast', { hasText: w['update.installFailed'].replace('{0}', '').trim() }).waitFor({ timeout: WAIT });
        await page.waitForFunction(() => !document.getElementById('tb-upd').classList.contains('busy') && [...document.querySelectorAll('.upd-pop button')].every((b) => !b.disabled), null, { timeout: WAIT });
        await page.click(`.upd-pop button:has-text("${w['sh.upd.skip']}")`);
        await page.waitForFunction((t) => document.getElementById('sb-note').textContent === t, w['sh.upd.skipped'].replace('{v}', v), { timeout: WAIT });
        assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.upd-pop'), document.getElementById('tb-upd').classList.contains('hidden'), document.activeElement?.id]),
          [false, true, 'tb-options'], lang);
      }
    },
  }),
  test('the palette lists a zone of the case with its fans and offers to enable one it lacks, in English and French', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await start(page, p);
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLanguage(page, lang);
        await page.locator('#ol-body').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Control+k');
        await page.waitForSelector('#cmdk-q');
        const titles = async (q) => {
          await page.fill('#cmdk-q', q);
          return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#cmdk-list .cmdk-item')].map((e) => [e.dataset.action, e.querySelector('.cmdk-t').textContent])));
        };
        const front = w['zone.front'];
        assert.equal((await titles(front))['zone:front'], `${front} · 3× 120`, lang);
        assert.equal((await titles(w['zone.rear']))['zone:rear'], `${w['zone.rear']} · 1× 120`, lang);
        const bottom = w['zone.bottom'];
        assert.equal((await titles(bottom))['zone.enable:bottom'], WORDS[lang]['app.cmd.zoneEnable'].replace('{n}', bottom), lang);
        await page.keyboard.press('Escape');
      }
    },
  }),
  test('the palette lists its actions in their places: the smart and advice commands among the others, Stop the test before the drills', {
    async run(page, p) {
      await start(page, p);
      // The order the actions are listed in when nothing is typed, enabled ones first, each part in this order.
      const order = ['hw.rescan', 'driver.install', 'engine.install', 'engine.uninstall', 'identify.stop', 'ctl.auto', 'ctl.release', 'ctl.boost', 'manual.releaseAll',
        'channel.takeControl', 'channel.release', 'channel.calibrate', 'curve.copyTo', 'curve.savePreset', 'curve.presets', 'rig.addZone', 'fanlib.open',
        'advice.applyAll', 'profile.saveAs', 'probe.add', 'logical.add', 'tool.airflow', 'tool.temps', 'tool.labels', 'cam.front', 'cam.side', 'cam.top',
        'cam.iso', 'cam.frame', 'cam.frameAll', 'stage.fullFrame', 'graph.others', 'graph.guides', 'graph.points', 'update.check', 'config.export',
        'config.import', 'undo', 'redo', 'smart.off', 'smart.active', 'smart.back', 'smart.restoreCurves', 'smart.trial', 'smart.ceilingUp',
        'smart.ceilingDown', 'smart.character.silent', 'smart.character.balanced', 'smart.character.cool', 'smart.character.max', 'smart.report',
        'smart.parity', 'smart.dump', 'smart.reset', 'tune.open', 'tune.quick', 'smart.health', 'tune.stop', 'tune.drill'];
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await page.locator('#ol-body').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Control+k');
        await page.waitForSelector('#cmdk-list .cmdk-item');
        const listed = await page.evaluate(() => {
          const out = [];
          let group = '';
          for (const e of document.querySelectorAll('#cmdk-list > *')) {
            if (e.classList.contains('cmdk-g')) group = e.textContent;
            else if (out.length === 0 || group === out[0].group) out.push({ group, id: e.dataset.action, on: !e.classList.contains('dis') });
          }
          return out;
        });
        const ids = listed.map((x) => x.id);
        assert.equal(listed.length, 50, `${lang}: the actions are cut to 50`);
        const on = listed.filter((x) => x.on).map((x) => x.id);
        const off = listed.filter((x) => !x.on).map((x) => x.id);
        assert.deepEqual(ids, [...on, ...off], `${lang}: enabled actions first`);
        for (const part of [on, off]) assert.deepEqual(part, order.filter((id) => part.includes(id)), `${lang}: listed in order`);
        // Before the trial report and the test commands, as registered; the advice fix is listed among the
        // first fifty disabled ones, where it used to be cut.
        assert.ok(on.indexOf('smart.active') < on.indexOf('smart.report'), `${lang}: ${on.join(' ')}`);
        assert.ok(off.includes('advice.applyAll'), `${lang}: ${off.join(' ')}`);
        await saveShot(page, join(shots, `shell-palette-${lang}.png`));
        await page.keyboard.press('Escape');
      }
    },
  }),
];
