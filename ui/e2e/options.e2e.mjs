// The Options window against the real program: its navigation and head, the Engine tab's rows,
// the tray icon editor and the About tab, in English and French at the two window sizes users have
// most. Each view is saved as a screenshot for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CPU_TEMP, WAIT, online, open, settlesTo, shots, test } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const SIZES = [[1280, 820], [1920, 1080]];
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));

async function openTab(page, tab) {
  await page.evaluate((t) => window.__ks.app.openOptions(t), tab);
  await page.waitForSelector(`[data-options-panel="${tab}"]:not([hidden])`, { state: 'visible', timeout: WAIT });
}

async function setLanguage(page, lang) {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
}

/** What the modal's navigation and head read. */
const frameWords = (page) => page.evaluate(() => {
  const m = document.getElementById('options-modal');
  return {
    heading: m.querySelector('.opt-nav .micro')?.textContent,
    tabs: [...m.querySelectorAll('[data-options-tab]')].map((b) => [b.textContent.trim(), b.getAttribute('role'), b.getAttribute('aria-selected')]),
    title: m.querySelector('#options-title')?.textContent,
    saved: m.querySelector('.opt-saved')?.textContent,
    close: m.querySelector('#options-close')?.getAttribute('title'),
  };
});

const WORDS = {
  en: { tabs: ['General', 'Engine', 'Tray', 'Fan library', 'About & licenses'], saved: 'Saved automatically', close: 'Close (Esc)' },
  fr: { tabs: ['Général', 'Moteur', 'Zone de notification', 'Bibliothèque', 'À propos et licences'], saved: 'Enregistré automatiquement', close: 'Fermer (Échap)' },
};

export const tests = [
  test('Options is headed Options in its navigation and names the open tab in its head, in English and French', {
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        const w = WORDS[lang];
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          for (const [i, tab] of ['general', 'engine', 'tray', 'about'].entries()) {
            await openTab(page, tab);
            const f = await frameWords(page);
            const at = `${lang} ${width}×${height} ${tab}`;
            assert.equal(f.heading, 'Options', `${at}: the navigation's heading`);
            assert.deepEqual(f.tabs.map(([t]) => t), w.tabs, `${at}: the tab names`);
            assert.deepEqual(f.tabs.map(([, role, sel]) => [role, sel]), w.tabs.map((_t, j) => ['tab', String(j === [0, 1, 2, 4][i])]), `${at}: the tabs' roles`);
            assert.equal(f.title, w.tabs[[0, 1, 2, 4][i]], `${at}: the head's title`);
            assert.equal(f.saved, w.saved, `${at}: the saved label`);
            assert.equal(f.close, w.close, `${at}: the close button's title`);
            await settle(page);
            await saveShot(page, join(shots, `options-${tab}-${lang}-${width}.png`));
          }
        }
      }
    },
  }),

  test('the Engine tab reads the service status and the driver under their rows, and its Advanced chevron turns open', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await openTab(page, 'engine');
        const rows = await page.evaluate(() => [...document.querySelectorAll('[data-options-panel="engine"] .set')].map((r) => ({
          title: r.querySelector('.txt .t')?.textContent, desc: r.querySelector('.txt .d')?.textContent ?? '',
        })));
        const service = rows.find((r) => r.title === (lang === 'fr' ? 'Service du moteur' : 'Engine service'));
        assert.ok(service, `${lang}: the engine service row among ${JSON.stringify(rows)}`);
        assert.match(service.desc, lang === 'fr' ? /^En ligne · / : /^Online · /, `${lang}: the service row's status line`);
        const driver = rows.find((r) => r.title === 'PawnIO');
        assert.match(driver?.desc ?? '', lang === 'fr' ? /^Installé · version / : /^Installed · version /, `${lang}: the driver row's text`);
        const turn = () => page.evaluate(() => getComputedStyle(document.querySelector('#opt-engine-adv .ic')).transform);
        const closed = await turn();
        if ((await page.getAttribute('#opt-engine-adv', 'aria-expanded')) === 'false') await page.click('#opt-engine-adv');
        await page.waitForFunction((was) => getComputedStyle(document.querySelector('#opt-engine-adv .ic')).transform !== was, closed, { timeout: WAIT });
        assert.equal(await page.getAttribute('#opt-engine-adv', 'aria-expanded'), 'true');
        await page.click('#opt-engine-adv');
        await page.waitForFunction(() => getComputedStyle(document.querySelector('#opt-engine-adv .ic')).transform === 'none', null, { timeout: WAIT });
      }
    },
  }),

  test('About lists the credits with their licences, keeps the last licence opened across a language change, and its toggles read on one line', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.setViewportSize({ width: 1280, height: 820 });
      await openTab(page, 'about');
      const about = '#about-host';
      const credits = () => page.evaluate((sel) => [...document.querySelectorAll(`${sel} .lic`)].map((l) => ({
        name: l.querySelector('.lic-top b')?.textContent,
        chip: l.querySelector('.lic-top .chip')?.textContent,
        toggles: [...l.querySelectorAll('.lic-top .link-btn')].map((b) => [b.textContent, b.getAttribute('aria-expanded')]),
        open: [...l.querySelectorAll('pre.lic-text')].map((x) => !x.hidden),
      })), about);
      const first = await credits();
      assert.deepEqual(first.map((c) => [c.name, c.chip]), [
        ['LibreHardwareMonitorLib', 'MPL-2.0'], ['PawnIO', 'GPL-2.0-or-later · LGPL-2.1'], ['three.js', 'MIT'], ['Application shell', 'MIT / Apache-2.0'],
      ]);
      assert.deepEqual(first[1].toggles, [['Show license · GPL-2.0-or-later', 'false'], ['Show license · LGPL-2.1', 'false']]);
      assert.deepEqual(first[0].toggles, [['Show license', 'false']]);
      // Both PawnIO texts opened one after the other stay open.
      const pawnio = page.locator(`${about} .lic`).nth(1);
      await pawnio.locator('.lic-top .link-btn').nth(0).click();
      await pawnio.locator('.lic-top .link-btn').nth(1).click();
      const both = (await credits())[1];
      assert.deepEqual(both.toggles, [['Hide license · GPL-2.0-or-later', 'true'], ['Hide license · LGPL-2.1', 'true']]);
      assert.deepEqual(both.open, [true, true]);
      assert.match(await pawnio.locator('pre.lic-text').nth(0).textContent(), /^\s*GNU GENERAL PUBLIC LICENSE\s+Version 2, June 1991/);
      // Rebuilt in French: only the last one opened is open.
      await setLanguage(page, 'fr');
      await page.waitForFunction((sel) => document.querySelector(`${sel} .lic-top .link-btn`)?.textContent === 'Afficher la licence', about, { timeout: WAIT });
      const fr = (await credits())[1];
      assert.deepEqual(fr.toggles, [['Afficher la licence · GPL-2.0-or-later', 'false'], ['Masquer la licence · LGPL-2.1', 'true']]);
      assert.deepEqual(fr.open, [false, true]);
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await settle(page);
        const tall = await page.evaluate((sel) => [...document.querySelectorAll(`${sel} .lic-top .link-btn`)]
          .filter((b) => b.getBoundingClientRect().height > parseFloat(getComputedStyle(b).lineHeight) * 1.5).map((b) => b.textContent), about);
        assert.deepEqual(tall, [], `fr ${width}×${height}: licence toggles on two lines`);
        await saveShot(page, join(shots, `options-about-open-fr-${width}.png`));
      }
      // Check now: the button stays off while the check runs and the status says how it ended, once:
      // no toast says it again.
      const check = page.locator(`${about} button`, { hasText: /^Vérifier$/ });
      await check.click();
      await page.waitForFunction((sel) => {
        const st = document.querySelector(`${sel} [role=status]`)?.textContent ?? '';
        return st !== 'Recherche de mises à jour…' && st !== 'Versions signées, installées seulement avec votre accord.';
      }, about, { timeout: WAIT });
      assert.equal(await check.isDisabled(), false, 'the check button comes back');
      const said = await page.locator(`${about} [role=status]`).textContent();
      assert.match(said, /^(Impossible de vérifier les mises à jour\s?: .+|Vous êtes à jour|Kestrova .+ est disponible : .+)$/u, `the status line: ${said}`);
      await settle(page);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((t) => t.textContent)), [], 'a toast beside the status line');
    },
  }),

  test('General keeps no room for an empty error line; the fan library keeps its list foot and its Save, Revert and Delete in view, on one line, as the fields of its form scroll; in English and French at both sizes', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      mkdirSync(shots, { recursive: true });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const lang of ['en', 'fr']) {
          await setLanguage(page, lang);
          await openTab(page, 'general');
          await settle(page);
          // The error line under the start-up switches says nothing and takes no room.
          const err = await page.evaluate(() => {
            const line = document.querySelector('[data-options-panel="general"] [role=alert]');
            return line && [line.textContent, line.getBoundingClientRect().height];
          });
          assert.deepEqual(err, ['', 0], `${lang} ${width}×${height}: the empty error line`);
          await saveShot(page, join(shots, `options-general-${lang}-${width}.png`));
          await openTab(page, 'library');
          await page.waitForSelector('#fanlib-host .lib-btns', { timeout: WAIT });
          const inView = () => page.evaluate(() => {
            const v = document.querySelector('#options-modal .opt-scroll').getBoundingClientRect();
            const seen = (el) => {
              const r = el.getBoundingClientRect();
              return r.height > 0 && r.top >= v.top - 0.5 && r.bottom <= v.bottom + 0.5;
            };
            const btns = [...document.querySelectorAll('#fanlib-host .lib-btns button')];
            const fields = document.querySelector('#fanlib-host .lib-fields');
            return {
              scrolls: fields.scrollHeight > fields.clientHeight,
              buttons: btns.map((b) => [b.dataset.act, seen(b)]),
              oneLine: new Set(btns.map((b) => Math.round(b.getBoundingClientRect().top))).size === 1,
              foot: seen(document.querySelector('#fanlib-host .lib-foot')),
              // The column's search field keeps its height: only the list gives way.
              search: Math.round(document.querySelector('#fanlib-host .lib-q').getBoundingClientRect().height),
              // Nothing of the form lies under the buttons.
              clear: fields.getBoundingClientRect().bottom <= document.querySelector('#fanlib-host .lib-btns').getBoundingClientRect().top + 0.5,
            };
          });
          for (const at of ['top', 'bottom']) {
            await page.evaluate((end) => {
              const fields = document.querySelector('#fanlib-host .lib-fields');
              fields.scrollTop = end === 'top' ? 0 : fields.scrollHeight;
            }, at);
            await settle(page);
            const { scrolls, ...got } = await inView();
            assert.equal(scrolls, true, `${lang} ${width}×${height}: the form fits without scrolling, so this checks nothing`);
            assert.deepEqual(got, { buttons: [['lib-save', true], ['lib-revert', true], ['lib-delete', true]], oneLine: true, foot: true, search: 28, clear: true }, `${lang} ${width}×${height}, scrolled to the ${at}`);
            await saveShot(page, join(shots, `options-library-${at}-${lang}-${width}.png`));
          }
        }
      }
    },
  }),

  test('Engine keys: a typed fail-safe time outlives the refresh, Escape leaves the field then closes Options; 12 s asks first, Escape closes only that and the field keeps the focus; 2 s at 1 Hz is refused in words', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      const modalOpen = () => page.evaluate(() => !document.getElementById('options-modal').classList.contains('hidden'));
      const focusKey = () => page.evaluate(() => document.activeElement?.getAttribute('data-fkey') ?? document.activeElement?.tagName);
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await openTab(page, 'engine');
        if ((await page.getAttribute('#opt-engine-adv', 'aria-expanded')) === 'false') await page.click('#opt-engine-adv');
        const stale = page.locator('input[data-fkey="eng-stale"]');
        await stale.click();
        await stale.fill('7');
        // The panel repaints every second; the field being typed in is left alone.
        await page.waitForTimeout(1500);
        assert.equal(await stale.inputValue(), '7', `${lang}: the typed value after a refresh`);
        await page.keyboard.press('Escape');
        assert.equal(await modalOpen(), true, `${lang}: the first Escape only leaves the field`);
        assert.notEqual(await focusKey(), 'eng-stale');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('options-modal').classList.contains('hidden'), null, { timeout: WAIT });
        await openTab(page, 'engine');
        await stale.fill('12');
        await stale.press('Enter');
        await page.waitForSelector('.pop.confirm', { timeout: WAIT });
        assert.match(await page.textContent('.pop.confirm'), lang === 'fr' ? /^Autoriser une sécurité lente/ : /^Allow a slow fail-safe\?/);
        await page.keyboard.press('Escape');
        await page.waitForSelector('.pop.confirm', { state: 'detached', timeout: WAIT });
        assert.equal(await modalOpen(), true, `${lang}: Escape closed only the popover`);
        assert.equal(await stale.inputValue(), '5', `${lang}: the field shows the stored time again`);
        assert.equal(await focusKey(), 'eng-stale', `${lang}: the field has the focus again`);
        // At 1 Hz, 2 s is less than 4 control ticks: refused, said so, and the field shows the stored time.
        const tick = page.locator('input[data-fkey="eng-tick"]');
        await tick.fill('1');
        await tick.press('Enter');
        await page.waitForFunction(() => window.__ks.app.config.engine?.tickRateHz === 1, null, { timeout: WAIT });
        await stale.fill('2');
        await stale.press('Enter');
        const refused = lang === 'fr' ? 'Le moteur a refusé cette valeur : la sécurité doit couvrir au moins 4 cycles de contrôle.'
          : 'The engine refused this value: the fail-safe needs at least 4 control ticks.';
        await page.waitForFunction((t) => [...document.querySelectorAll('.toast .msg')].some((m) => m.textContent === t), refused, { timeout: WAIT });
        assert.equal(await stale.inputValue(), '5', `${lang}: the refused time is not shown`);
        assert.equal(await page.evaluate(() => window.__ks.app.config.engine?.staleMs ?? 5000), 5000);
        await page.click('[data-options-panel="engine"] button:has-text("' + (lang === 'fr' ? 'Valeurs par défaut' : 'Reset to defaults') + '")');
        await page.waitForFunction(() => window.__ks.app.config.engine?.tickRateHz === 4, null, { timeout: WAIT });
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
      }
    },
  }),

  test('the tray editor: picking its tab leaves the focus on the tab; a label typed while settings change elsewhere keeps both; at four extra icons Add says why and the focus stays on a control; a logical sensor names its icon in the label field; a sensor no longer there stays chosen by its id; a language change shows the settings as they are now', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        // Picking the tab leaves the focus on it: the editor draws itself without taking it.
        await openTab(page, 'general');
        await page.click('[data-options-tab="tray"]');
        await page.waitForSelector('[data-options-panel="tray"]:not([hidden])', { state: 'visible', timeout: WAIT });
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-options-tab')), 'tray', `${lang}: the focus after picking the Tray tab`);
        const panel = '[data-options-panel="tray"]';
        for (let i = await page.locator(`${panel} .tray-extra`).count(); i < 4; i++) await page.click(`${panel} [data-fkey="tray-add"]`);
        const add = await page.evaluate((sel) => {
          const b = document.querySelector(`${sel} [data-fkey="tray-add"]`);
          const a = document.activeElement;
          return { disabled: b.disabled, title: b.title, focusIn: a !== document.body && document.querySelector(sel).contains(a) };
        }, panel);
        assert.deepEqual(add, { disabled: true, title: lang === 'fr' ? '4 icônes supplémentaires au maximum' : 'Up to 4 extra tray icons', focusIn: true }, `${lang}: the fourth Add`);
        // The user types a label; meanwhile another change of the settings arrives (the last extra icon goes).
        const label = page.locator(`${panel} input[data-fkey="x0:label"]`);
        await label.click();
        await label.fill('GPU');
        await page.evaluate(() => window.__ks.app.ui.editUi((u) => { u.tray.extras.pop(); }));
        await page.evaluate(() => window.__ks.app.openOptions('tray'));
        assert.equal(await page.locator(`${panel} .tray-extra`).count(), 4, `${lang}: no re-render while the label is being typed`);
        assert.equal(await label.inputValue(), 'GPU');
        await label.press('Enter');
        await page.waitForFunction((sel) => document.querySelectorAll(`${sel} .tray-extra`).length === 3, panel, { timeout: WAIT });
        assert.deepEqual(await page.evaluate(() => window.__ks.app.uiSettings.tray.extras.map((x) => x.label)), ['GPU', '', ''], `${lang}: both changes kept`);
        assert.equal(await page.inputValue(`${panel} input[data-fkey="x0:label"]`), 'GPU');
        // A logical sensor picked for an icon names it: its label field shows the name, cut to 40 characters.
        const vs = await page.evaluate((cpu) => window.__ks.app.probeOps.addLogical({ name: 'Hottest of the processor and the graphics card', op: 'max', sources: [{ sensorId: cpu, weight: 1, offsetC: 0 }] }), CPU_TEMP);
        await page.evaluate(() => window.__ks.app.openOptions('tray'));
        await page.selectOption(`${panel} select[data-fkey="x0:sensor"]`, vs);
        assert.equal(await page.inputValue(`${panel} input[data-fkey="x0:label"]`), 'Hottest of the processor and the graphic', `${lang}: the label field after picking a logical sensor`);
        await settlesTo(page, () => page.evaluate(() => window.__ks.app.uiSettings.tray.extras[0].label), 'Hottest of the processor and the graphic', `${lang}: the stored label`);
        // A stored sensor that is no longer there stays chosen, shown by its id.
        await page.evaluate(() => window.__ks.app.ui.editUi((u) => { u.tray.extras[1].sensorId = '/gone/temperature/9'; }));
        await page.click(`${panel} .tray-extra b`);
        await page.evaluate(() => window.__ks.app.openOptions('tray'));
        const gone = await page.evaluate((sel) => {
          const x = document.querySelectorAll(`${sel} .tray-extra`)[1];
          const select = x.querySelector('select[data-fkey="x1:sensor"]');
          return { value: select.value, text: select.selectedOptions[0]?.textContent, head: x.querySelector('.tray-row .grow')?.textContent };
        }, panel);
        assert.deepEqual(gone, { value: '/gone/temperature/9', text: '/gone/temperature/9', head: '/gone/temperature/9' }, `${lang}: a sensor no longer there`);
        await page.evaluate(() => window.__ks.app.ui.editUi((u) => { u.tray.extras = []; }));
        await page.keyboard.press('Escape');
      }
      // A language change gives the editor the settings as they are now, not its older copy.
      await openTab(page, 'tray');
      await page.evaluate(() => window.__ks.app.ui.editUi((u) => { u.tray.extras = [{ ...u.tray.main.sensor, label: 'Loop' }]; }));
      await setLanguage(page, 'en');
      await page.waitForFunction(() => document.querySelector('[data-options-panel="tray"] input[data-fkey="x0:label"]')?.value === 'Loop', null, { timeout: WAIT });
    },
  }),

  test('the tray editor shows warn ≤ hot ≤ crit as each threshold is typed, rounds 12,6 to 13, and labels an extra icon\'s style', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await openTab(page, 'tray');
        const panel = '[data-options-panel="tray"]';
        const main = `${panel} .tray-block:first-child`;
        await page.click(`${main} .seg button[data-value="number"]`);
        const field = (which) => page.locator(`${main} input[data-fkey="main:${which}"]`);
        const shown = () => page.evaluate((sel) => ['warn', 'hot', 'crit'].map((w) => document.querySelector(`${sel} input[data-fkey="main:${w}"]`).value), main);
        const stored = () => page.evaluate(() => { const s = window.__ks.app.uiSettings.tray.main.sensor; return [s.warn, s.hot, s.crit]; });
        const typeInto = async (which, text) => {
          await field(which).fill(text);
          // Tab goes on to the next field of the editor: the user is still editing.
          await field(which).press('Tab');
        };
        await typeInto('warn', '60');
        await typeInto('hot', '75');
        await typeInto('crit', '85');
        await typeInto('crit', '50');
        assert.deepEqual(await shown(), ['50', '50', '50'], `${lang}: crit 50 brings warn and hot down with it on the page`);
        await settlesTo(page, stored, [50, 50, 50], `${lang}: stored after crit 50`);
        await typeInto('warn', '90');
        assert.deepEqual(await shown(), ['90', '90', '90'], `${lang}: warn 90 raises hot and crit`);
        await typeInto('warn', '12,6');
        assert.deepEqual(await shown(), ['13', '90', '90'], `${lang}: 12,6 reads as 13`);
        await settlesTo(page, stored, [13, 90, 90], `${lang}: stored after 12,6`);
        await typeInto('hot', 'abc');
        assert.deepEqual(await shown(), ['13', '90', '90'], `${lang}: letters give the previous value back`);
        // An extra icon: its style control says what it is, like every other control of the block.
        if ((await page.locator(`${panel} .tray-extra`).count()) === 0) await page.click(`${panel} [data-fkey="tray-add"]`);
        const style = await page.evaluate((sel) => {
          const seg = document.querySelector(`${sel} .tray-extra .seg`);
          const box = seg.getBoundingClientRect();
          return { label: seg.parentElement.firstElementChild?.textContent, h: Math.round(box.height) };
        }, panel);
        assert.equal(style.label, 'Style', `${lang}: the extra icon's style label`);
        assert.ok(style.h <= 32, `${lang}: the style choice keeps its own height (${style.h} px)`);
        await page.click(`${panel} .tray-extra button:has(svg use[href="#i-trash"])`);
      }
    },
  }),
];
