// Every workspace and every kind of page of the real program, with the options dialog's tabs and
// the palette, in English and French, at the two window sizes users have most: nothing cut off
// without an ellipsis and a tooltip, no text of one card over another's, no two outliner rows that
// read the same, no English left on a French page, no decimal point in French.
// Each view is saved as a screenshot (in e2e/shots, or $KESTROVA_SHOTS) for a person to look at.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { englishSentences, pageFaults } from './page_checks.mjs';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, smartRigSettings, test } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const SIZES = [[1280, 820], [1920, 1080]];
const NO_SELECTION = ['en', 'fr'].map((l) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', l, 'ov.json'), 'utf8'))['ov.hud.none']);
const WORKSPACES = ['cooling', 'control', 'sensors', 'smart'];
const OPTION_TABS = ['general', 'engine', 'tray', 'library', 'about'];

const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));

/**
 * The dialogs and popovers opened from the bars and pages, as [name, workspace, what shows, how
 * to open it]; an opener that finds nothing to open answers false.
 */
const DIALOGS = [
  ['profile-name', 'control', '.scrim .modal', async (page) => { await page.evaluate(() => { void window.__ks.app.profileOps.saveProfileAs(); }); return true; }],
  ['calibrate', 'control', '.scrim .modal', async (page) => { await page.click('#btn-calib'); return true; }],
  ['boost', 'control', '.pop.confirm', async (page) => { await page.click('#ctl-boost'); return true; }],
  ['ceiling', 'smart', '.sm-pop', async (page) => {
    // The popover stands in for the slider once the bar has folded it away.
    await page.click('#ctx-sm-val');
    return page.evaluate(() => document.querySelector('.sm-pop') !== null);
  }],
];

/** Each status pill keeps a word that says what its value is, and its whole value. */
async function statusWords(page, where, faults) {
  const pills = await page.evaluate(() => [...document.querySelectorAll('#sb-pills .sb-pill')].map((p) => {
    const shown = (el) => el && el.getClientRects().length > 0 && el.scrollWidth <= el.clientWidth + 1;
    const lab = p.querySelector('.pl');
    return { key: p.dataset.pill, label: shown(lab) ? lab.textContent.trim() : '', value: p.querySelector('.pv')?.textContent ?? '', named: p.classList.contains('named') };
  }));
  // Only a value that names itself ("PawnIO 2.0", "Smart off") may go without its label.
  for (const p of pills) if (!p.named && !/\p{L}/u.test(p.label)) faults.push(`${where}: status bar ${p.key} pill "${p.value}" without its label`);
  const note = await page.evaluate(() => {
    const n = document.getElementById('sb-note');
    return n && n.textContent.trim() && n.scrollWidth > n.clientWidth + 1 && n.clientWidth < 160 ? n.textContent : null;
  });
  if (note) faults.push(`${where}: status bar note cut to a stub: ${note}`);
}

/** The first row of each kind the outliner lists, as [kind, id]. */
const rowKinds = (page) => page.evaluate(() => {
  const firsts = new Map();
  for (const row of document.querySelectorAll('#ol-body .row[data-kind][data-id]')) {
    const kind = row.getAttribute('data-kind');
    // Rows that stand for another workspace's object (a header's fan packs) switch away: left out.
    if (kind !== 'ghost' && kind !== 'packOf' && !firsts.has(kind)) firsts.set(kind, row.getAttribute('data-id'));
  }
  return [...firsts];
});

export const tests = [
  test('every workspace and page kind in both languages and sizes reads whole, apart and translated', {
    // Over three minutes: it starts first so that the other lanes' cases fill the time beside it.
    long: true,
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      const english = englishSentences();
      await open(page, p.url);
      await online(page);
      const faults = [];
      for (const lang of ['en', 'fr']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h });
          for (const ws of WORKSPACES) {
            await page.click(`[data-ws=${ws}]`);
            await page.waitForFunction((x) => document.getElementById('stage')?.dataset.ws === x, ws, { timeout: WAIT });
            await page.evaluate(() => window.__ks.app.clearSelection());
            const views = [['none', null], ...await rowKinds(page)];
            for (const [kind, id] of views) {
              if (id !== null) await page.click(`#ol-body .row[data-kind="${kind}"][data-id="${id}"]`);
              await settle(page);
              const where = `${lang} ${w}×${h} ${ws} ${kind}`;
              await saveShot(page, join(shots, `tour-${lang}-${w}-${ws}-${kind}.png`));
              const f = await pageFaults(page, english);
              for (const [what, list] of Object.entries(f)) for (const item of list) faults.push(`${where}: ${what}: ${item}`);
              for (const key of await rawKeys(page)) faults.push(`${where}: raw key ${key}`);
              // With something selected the stage readout names it.
              const hud = await page.evaluate(() => window.__ks.overlays?.state?.().hud ?? null);
              if (id !== null && hud && NO_SELECTION.includes(hud.name)) faults.push(`${where}: the stage readout says "${hud.name}"`);
            }
          }
          // The options dialog, each of its tabs, and the palette, empty and with a query.
          const check = async (name) => {
            await settle(page);
            const where = `${lang} ${w}×${h} ${name}`;
            await saveShot(page, join(shots, `tour-${lang}-${w}-${name}.png`));
            for (const [what, list] of Object.entries(await pageFaults(page, english))) for (const item of list) faults.push(`${where}: ${what}: ${item}`);
            for (const key of await rawKeys(page)) faults.push(`${where}: raw key ${key}`);
          };
          for (const tab of OPTION_TABS) {
            await page.evaluate((t) => window.__ks.app.openOptions(t), tab);
            await page.waitForSelector(`[data-options-panel="${tab}"]:not([hidden])`, { state: 'visible', timeout: WAIT });
            await check(`options-${tab}`);
          }
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-options-tab]', { state: 'hidden', timeout: WAIT });
          await page.keyboard.press('Control+k');
          await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
          await check('palette');
          await page.keyboard.type(lang === 'fr' ? 'ventilateur' : 'fan');
          await check('palette-query');
          await page.keyboard.press('Escape');
          await page.waitForSelector('#cmdk', { state: 'detached', timeout: WAIT });
          // A note in the status bar takes room from the pills: every value still reads whole.
          await page.evaluate(() => window.__ks.app.note('A fairly long note about something that just happened to the fans and pumps'));
          await settle(page);
          await saveShot(page, join(shots, `tour-${lang}-${w}-note.png`));
          const cutPills = await page.evaluate(() => [...document.querySelectorAll('#sb-pills .pv')].filter((v) => v.scrollWidth > v.clientWidth + 1).map((v) => v.textContent));
          for (const v of cutPills) faults.push(`${lang} ${w}×${h} note: status bar value cut: ${v}`);
          await statusWords(page, `${lang} ${w}×${h}`, faults);
          // The questions the bars and pages ask, read as the pages are.
          for (const [name, ws, sel, openIt] of DIALOGS) {
            await page.click(`[data-ws=${ws}]`);
            await page.waitForFunction((x) => document.getElementById('stage')?.dataset.ws === x, ws, { timeout: WAIT });
            if (!await openIt(page)) continue;
            await page.waitForSelector(sel, { state: 'visible', timeout: WAIT });
            await check(name);
            await page.keyboard.press('Escape');
            await page.waitForSelector(sel, { state: 'detached', timeout: WAIT });
          }
        }
      }
      // A calibration of every driven fan ends with a toast that counts them: read it as it shows.
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.click('[data-ws=control]');
      await page.click('#btn-calib');
      await page.waitForSelector('.scrim .modal input[value=parallel]', { timeout: WAIT });
      await page.click('.scrim .modal input[value=parallel]');
      await page.click('.scrim .modal .btn-primary');
      await page.waitForSelector('.toast.ok, .toast.warn', { timeout: 90_000 });
      await saveShot(page, join(shots, 'tour-fr-1280-calibrated.png'));
      for (const [what, list] of Object.entries(await pageFaults(page, english))) for (const item of list) faults.push(`fr calibration toast: ${what}: ${item}`);
      const found = [...new Set(faults)];
      // The whole list, for whoever mends them (the failure shows only its first lines).
      writeFileSync(join(shots, 'tour-faults.txt'), found.join('\n'));
      assert.deepEqual(found, [], `${found.length} faults, listed in ${join(shots, 'tour-faults.txt')}`);
    },
  }),
];
