// The frame against the real program: the theme watcher redrawing the charts, the keyboard map,
// Delete on a probe or a logical sensor, Alt+S in every smart state, and the tray icon editor's
// glyph preview.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CPU_FAN, WAIT, online, open, shots, takeHeader, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

/** How many pixels of the canvas lie within a small distance of each colour. */
const colourCounts = (page, selector, colours) => page.evaluate(([sel, list]) => {
  const c = document.querySelector(sel);
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  return list.map(([r, g, b]) => {
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 200 && Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) < 12) n++;
    return n;
  });
}, [selector, colours]);

const SM_FR = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', 'fr', 'sm.json'), 'utf8'));
const KESTROVA = [34, 211, 238];
const ORVANE = [56, 189, 248];

export const tests = [
  test('a theme change empties the token caches and the curve editor redraws in the new accent', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      await page.waitForSelector('#insp-body .cv-canvas');
      const canvas = '#insp-body .cv-canvas';
      const [before] = await until(page, async () => {
        const n = await colourCounts(page, canvas, [KESTROVA, ORVANE]);
        return n[0] > 20 ? n : null;
      }, 'the curve never drew in the accent');
      assert.ok(before > 20);
      await page.evaluate(() => { document.documentElement.dataset.app = 'orvane'; });
      const after = await until(page, async () => {
        const n = await colourCounts(page, canvas, [KESTROVA, ORVANE]);
        return n[1] > 20 ? n : null;
      }, 'the curve editor never redrew in the new accent', 5000);
      assert.ok(after[0] < before / 4, `old accent left: ${after[0]} of ${before}`);
    },
  }),
  test('Delete removes a selected probe or logical sensor as one undo step', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=sensors]');
      await page.waitForSelector('#ol-body .row[data-kind="sensor"]', { timeout: WAIT });
      const id = await page.evaluate(() => window.__ks.app.probeOps.addLogical({}, { select: true }));
      assert.match(id, /^vs:/);
      await page.waitForFunction((x) => document.querySelector(`#ol-body .row.sel[data-id="${x}"]`), id, { timeout: WAIT });
      await page.locator(`#ol-body .row[data-id="${id}"]`).focus();
      await page.keyboard.press('Delete');
      const confirm = page.locator('.modal [data-act="confirm"], .modal .btn.danger, .pop.confirm .btn.danger').first();
      if (await confirm.count()) await confirm.click();
      await page.waitForFunction((x) => !(window.__ks.app.config.virtualSensors ?? []).some((v) => v.id === x), id, { timeout: WAIT });
      await page.keyboard.press('Control+z');
      await page.waitForFunction((x) => (window.__ks.app.config.virtualSensors ?? []).some((v) => v.id === x), id, { timeout: WAIT });
      // A probe of the cooling workspace.
      await page.click('[data-ws=cooling]');
      const probes = () => page.evaluate(() => window.__ks.app.rig.probes.map((x) => x.id));
      const had = await probes();
      await page.evaluate(() => window.__ks.app.probeOps.addProbe(null));
      const made = await until(page, async () => (await probes()).find((x) => !had.includes(x)), 'no new probe');
      await page.evaluate((x) => window.__ks.app.select('probe', x, { origin: 'outliner' }), made);
      await page.waitForFunction((x) => document.querySelector(`#ol-body .row.sel[data-kind="probe"][data-id="${x}"]`), made, { timeout: WAIT });
      await page.locator(`#ol-body .row[data-kind="probe"][data-id="${made}"]`).focus();
      await page.keyboard.press('Delete');
      await until(page, async () => !(await probes()).includes(made), 'Delete left the probe');
      await page.keyboard.press('Control+z');
      await until(page, async () => (await probes()).includes(made), 'undo did not bring the probe back');
    },
  }),
  test('Alt+S notes that smart is off even when it already was, in both languages', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      assert.equal(await page.evaluate(() => window.__ks.app.smart.settings.mode), 'off');
      await page.locator('#ol-body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Alt+s');
      await page.waitForFunction(() => document.querySelector('#sb-note')?.textContent?.includes('Smart off: your curves drive.'), null, { timeout: 5000 });
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.documentElement.lang === 'fr', null, { timeout: WAIT });
      await page.keyboard.press('Alt+s');
      await page.waitForFunction((t) => document.querySelector('#sb-note')?.textContent?.includes(t), SM_FR['sm.t.off'], { timeout: 5000 });
    },
  }),
  test('the keyboard map: Alt+1 to 4, the number pad and A, T, L in the 3D view, O, G, P in the graph view, Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z, Ctrl+K and Ctrl+,', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      const st = () => page.evaluate(() => {
        const { app, scene } = window.__ks;
        const t = app.uiPrefs;
        return {
          ws: app.workspace, view: app.stageView, cam: scene?.currentView() ?? null, tower: app.rig.towerSize,
          scene: ['airflow', 'temps', 'labels'].map((k) => t.sceneTool(k)), graph: ['others', 'guides', 'points'].map((k) => t.graphTool(k)),
        };
      });
      const press = async (key, check, what) => {
        await page.keyboard.press(key);
        return until(page, async () => { const v = await st(); return check(v) ? v : null; }, `${key}: ${what} (${JSON.stringify(await st())})`, 5000);
      };
      await page.locator('#ol-body').click({ position: { x: 5, y: 5 } });
      for (const [key, ws] of [['Alt+2', 'control'], ['Alt+3', 'sensors'], ['Alt+4', 'smart'], ['Alt+1', 'cooling']]) await press(key, (v) => v.ws === ws, `not on ${ws}`);
      for (const [key, cam] of [['Numpad1', 'front'], ['Numpad3', 'side'], ['Numpad7', 'top'], ['Numpad5', 'iso']]) await press(key, (v) => v.cam === cam, `camera not ${cam}`);
      const scene0 = (await st()).scene;
      for (const [i, key] of ['a', 't', 'l'].entries()) await press(key, (v) => v.scene[i] !== scene0[i], 'the scene tool did not turn');
      // Shift with a letter is not the letter; the graph's letters do nothing in the 3D view.
      for (const key of ['Shift+A', 'o', 'g', 'p']) await page.keyboard.press(key);
      const after3d = await st();
      assert.deepEqual([after3d.scene, after3d.graph], [scene0.map((x) => !x), [true, true, false]]);
      await press('Alt+2', (v) => v.ws === 'control' && v.view === 'graph', 'the control graph did not show');
      for (const [i, key] of ['o', 'g', 'p'].entries()) await press(key, (v) => v.graph[i] !== [true, true, false][i], 'the graph tool did not turn');
      // In the graph view the 3D keys do nothing.
      for (const key of ['a', 't', 'l', 'Numpad1']) await page.keyboard.press(key);
      const inGraph = await st();
      assert.deepEqual([inGraph.scene, inGraph.cam], [after3d.scene, 'iso']);
      // An edit, undone and redone by each of the keys.
      await press('Alt+1', (v) => v.ws === 'cooling', 'not back on cooling');
      const tower = (await st()).tower;
      const other = tower === 'full' ? 'mid' : 'full';
      await page.click(`#ctx-tools-cooling button[data-value="${other}"]`);
      await until(page, async () => (await st()).tower === other, 'the tower size did not change');
      await page.locator('#ol-body').click({ position: { x: 5, y: 5 } });
      await press('Control+z', (v) => v.tower === tower, 'Ctrl+Z did not undo');
      await press('Control+y', (v) => v.tower === other, 'Ctrl+Y did not redo');
      await press('Control+z', (v) => v.tower === tower, 'Ctrl+Z did not undo');
      await press('Control+Shift+Z', (v) => v.tower === other, 'Ctrl+Shift+Z did not redo');
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+Comma');
      await page.waitForSelector('#options-modal:not(.hidden) [data-options-panel="general"]:not([hidden])', { state: 'visible', timeout: WAIT });
    },
  }),
  test('the tray editor previews a glyph by its icon, not by the letters of its name', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.openOptions('tray'));
      await page.waitForSelector('[data-options-panel="tray"]:not([hidden])', { state: 'visible', timeout: WAIT });
      await page.click('[data-options-panel="tray"] .tray-block button[data-value="glyph"]');
      const select = page.locator('[data-options-panel="tray"] select[aria-label="Glyph"]').first();
      await select.selectOption('water');
      const painted = () => page.evaluate(() => {
        const c = document.querySelector('[data-options-panel="tray"] canvas.tray-prev');
        const d = c.getContext('2d').getImageData(0, 0, 64, 64).data;
        const lit = (x, y) => {
          for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) if (d[((y + dy) * 64 + x + dx) * 4 + 3] > 100) return true;
          return false;
        };
        // The drop's tip near the top and its round bottom: both outside any two letters' box.
        return { tip: lit(32, 13), bottom: lit(32, 48), middle: lit(32, 32) };
      });
      const got = await until(page, async () => {
        const v = await painted();
        return v.tip && v.bottom ? v : null;
      }, `the preview does not show the drop icon: ${JSON.stringify(await painted())}`, 5000);
      // An outline: its inside stays clear.
      assert.equal(got.middle, false);
      mkdirSync(shots, { recursive: true });
      await saveShot(page, join(shots, 'tray-glyph-en.png'));
    },
  }),
];
