// Sensors, logical sensors, probes, the Sentinel and profiles in a real browser, against the in-page
// program seeded per test.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { saveShot } from './save_shot.mjs';

const shots = process.env.KESTROVA_SHOTS ?? join(dirname(fileURLToPath(import.meta.url)), 'shots');

const CPU_TEMP = '/amdcpu/0/temperature/2';
const BOARD = '/lpc/nct6701d/0/temperature/0';
const COOLANT = '/lpc/nct6701d/0/temperature/2';
const CPU_FAN = '/lpc/nct6701d/0/control/0';

async function boot(page, origin, seed = {}) {
  await page.addInitScript((s) => { window.__fakeSeed = s; }, seed);
  await page.goto(`${origin}/frame.html`);
  await page.waitForSelector('html[data-booted=true]');
}

const select = (page, kind, id) => page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
const pickerIds = (page) => page.evaluate(() => [...document.querySelectorAll('.sensor-picker .pick-row')].map((r) => r.getAttribute('data-id')));
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((t) => t.textContent));
const lastConfig = (page) => page.evaluate(() => window.fakeProgram.calls.filter((c) => c.cmd === 'set_config').at(-1)?.args.config ?? null);
const opDisabled = (page, op) => page.evaluate((o) => document.querySelector(`[data-card="lg-def"] .seg button[data-value="${o}"]`)?.disabled ?? null, op);

const logicalSeed = {
  config: {
    virtualSensors: [
      { id: 'vs:l1', name: 'Hot spot', op: 'max', sources: [{ sensorId: CPU_TEMP }] },
      { id: 'vs:l2', name: 'Uses hot spot', op: 'max', sources: [{ sensorId: 'vs:l1' }, { sensorId: BOARD }] },
      { id: 'vs:l3', name: 'Water', op: 'avg', sources: [{ sensorId: COOLANT }] },
    ],
  },
};

export const tests = [
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => ({
    name: `while a test runs the logical sensor's name and every control that changes it are disabled with the reason, and "Update from current" says only the refusal (${lang})`,
    async run({ page, origin }) {
      const t = Object.assign({}, ...['tn', 'ct', 'cts', 'pb'].map((f) => JSON.parse(readFileSync(new URL(`../i18n/${lang}/${f}.json`, import.meta.url), 'utf8'))));
      const ro = t['tn.ro'];
      await page.setViewportSize({ width: w, height: h });
      await page.addInitScript((s) => { window.__fakeSeed = s; }, logicalSeed);
      await page.goto(`${origin}/frame.html?tune=running&lang=${lang}`);
      await page.waitForSelector('html[data-booted=true]');
      await page.click('[data-ws=sensors]');
      await select(page, 'sensor', 'vs:l2');
      await page.waitForSelector('#insp-head[data-page="sensor:vs:l2"]');
      const controls = await page.evaluate(() => {
        const at = (sel) => [...document.querySelectorAll(sel)].map((e) => ({ disabled: e.disabled, title: e.getAttribute('title') }));
        return {
          name: at('#insp-head .ih-title-in'),
          ops: at('#insp-body [data-card="lg-def"] .seg button').map((b) => b.disabled),
          inputs: at('#insp-body [data-act="pick-input"], #insp-body [data-act="remove-input"], #insp-body [data-act="add-input"], #insp-body [data-act="delete-logical"]'),
          sliders: at('#insp-body [data-card="lg-def"] input').map((i) => i.disabled),
        };
      });
      assert.deepEqual(controls.name, [{ disabled: true, title: ro }]);
      assert.ok(controls.ops.length === 6 && controls.ops.every(Boolean), JSON.stringify(controls.ops));
      assert.ok(controls.inputs.length >= 4 && controls.inputs.every((c) => c.disabled && c.title === ro), JSON.stringify(controls.inputs));
      assert.ok(controls.sliders.every(Boolean), JSON.stringify(controls.sliders));
      mkdirSync(shots, { recursive: true });
      await saveShot(page, join(shots, `logical-test-running-${lang}-${w}.png`));
      await page.click('#insp-head [data-act="more"]');
      assert.deepEqual(await page.$$eval('.menu .menu-item', (items) => items.filter((b) => b.disabled).map((b) => b.textContent)), [t['ct.s.useAs'], t['pb.lg.delete']]);
      await page.keyboard.press('Escape');

      // Refused during the test: no word of success.
      await page.click('[data-ws=control]');
      await select(page, 'profile', 'Gaming');
      await page.waitForSelector('#insp-head[data-page="profile:Gaming"]');
      await page.click('#insp-head [data-act="more"]');
      await page.click(`.menu .menu-item:has-text("${t['ct.p.update']}")`);
      await page.waitForSelector('.toast');
      await page.waitForTimeout(300);
      assert.deepEqual(await toastTexts(page), [ro]);
    },
  })),
  {
    name: '"Update from current" outside a test updates the profile and says so',
    async run({ page, origin }) {
      await page.goto(`${origin}/frame.html?own=${encodeURIComponent(CPU_FAN)}`);
      await page.waitForSelector('html[data-booted=true]');
      await select(page, 'profile', 'Gaming');
      await page.waitForSelector('#insp-head[data-page="profile:Gaming"]');
      await page.click('#insp-head [data-act="more"]');
      await page.click('.menu .menu-item:has-text("Update from current")');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((e) => e.textContent === 'Profile updated from the current settings'));
      assert.ok((await page.evaluate(() => Object.keys(window.__ks.app.config.profiles.Gaming.channelOverrides))).includes(CPU_FAN));
    },
  },
  {
    name: 'the Sensors bar\'s Hidden chip counts the hidden sensors and shows them in the tree while pressed, in English and French',
    async run({ page, origin }) {
      await boot(page, origin, { ui: { hiddenSensors: [COOLANT] } });
      for (const [lang, word] of [['en', 'Hidden'], ['fr', 'Masqués']]) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.click('[data-ws=sensors]');
        const chip = page.locator('#ctx-show-hidden');
        await page.waitForFunction((w) => document.querySelector('#ctx-show-hidden')?.textContent === `${w}1`, word, { timeout: 5000 });
        assert.equal(await chip.getAttribute('aria-pressed'), 'false');
        const coolantRow = page.locator(`#ol-body .row[data-id="${COOLANT}"]`);
        assert.equal(await coolantRow.count(), 0, `${lang}: a hidden sensor is left out`);
        await chip.click();
        await coolantRow.waitFor({ timeout: 5000 });
        assert.equal(await chip.getAttribute('aria-pressed'), 'true');
        await chip.click();
        await coolantRow.waitFor({ state: 'detached', timeout: 5000 });
        assert.equal(await chip.getAttribute('aria-pressed'), 'false');
      }
    },
  },
  {
    name: 'the picker never offers the sensor itself or one that would close a loop',
    async run({ page, origin }) {
      await boot(page, origin, logicalSeed);
      await select(page, 'sensor', 'vs:l1');
      await page.waitForSelector('#insp-body [data-card="lg-def"] [data-act="add-input"]');
      await page.click('#insp-body [data-act="add-input"]');
      await page.waitForSelector('.sensor-picker');
      const ids = await pickerIds(page);
      assert.ok(!ids.includes('vs:l1'), ids.join());
      assert.ok(!ids.includes('vs:l2'), ids.join());
      assert.ok(!ids.includes(CPU_TEMP), ids.join());
      assert.ok(ids.includes('vs:l3') && ids.includes(BOARD), ids.join());
      // Only one picker at a time, and a pick becomes an input.
      await page.click('#insp-body [data-act="add-input"]');
      assert.equal(await page.locator('.sensor-picker').count(), 1);
      await page.click(`.sensor-picker .pick-row[data-id="${BOARD}"]`);
      await page.waitForFunction((b) => window.fakeProgram.calls.some((c) => c.cmd === 'set_config'
        && c.args.config.virtualSensors[0].inputs.includes(b)), BOARD, { timeout: 5000 });
    },
  },
  {
    name: 'Difference is enabled only with exactly two inputs',
    async run({ page, origin }) {
      await boot(page, origin, logicalSeed);
      await select(page, 'sensor', 'vs:l1');
      await page.waitForSelector('#insp-body [data-card="lg-def"]');
      assert.equal(await opDisabled(page, 'delta'), true);
      await page.click('#insp-body [data-act="add-input"]');
      await page.click(`.sensor-picker .pick-row[data-id="${BOARD}"]`);
      await page.waitForFunction(() => document.querySelectorAll('#insp-body .lg-input').length === 2);
      assert.equal(await opDisabled(page, 'delta'), false);
      await page.click('#insp-body [data-card="lg-def"] .seg button[data-value="delta"]');
      await page.waitForFunction(() => /Difference = first/.test(document.querySelector('#insp-body [data-card="lg-def"]')?.textContent ?? ''));
      assert.equal(await page.evaluate(() => document.querySelector('#insp-body [data-act="add-input"]').disabled), true);
      // Removing one input of a difference turns it back into Max.
      await page.click('#insp-body .lg-input[data-input="1"] [data-act="remove-input"]');
      await page.waitForFunction(() => document.querySelectorAll('#insp-body .lg-input').length === 1);
      assert.equal(await page.evaluate(() => window.__ks.app.config.virtualSensors[0].op), 'max');
      assert.equal(await opDisabled(page, 'delta'), true);
    },
  },
  {
    name: 'a blocked delete names its blockers and deletes nothing',
    async run({ page, origin }) {
      await boot(page, origin, {
        config: {
          ...logicalSeed.config,
          channels: [{ channelId: CPU_FAN, name: 'CPU Fan', enabled: true, kind: 'fan', mix: { op: 'max', sources: [{ sensorId: 'vs:l3' }] } }],
          profiles: { Gaming: { channelOverrides: { [CPU_FAN]: { mix: { op: 'max', sources: [{ sensorId: 'vs:l3' }] } } } } },
        },
      });
      await select(page, 'sensor', 'vs:l3');
      await page.waitForSelector('#insp-body [data-act="delete-logical"]');
      await page.click('#insp-body [data-act="delete-logical"]');
      await page.waitForSelector('.toast.warn');
      assert.deepEqual(await toastTexts(page), ['Still used by CPU Fan, Gaming: remove it from there first.']);
      assert.equal(await page.evaluate(() => window.__ks.app.config.virtualSensors.length), 3);
    },
  },
  {
    name: 'editing an automatic probe freezes it: an added sensor joins the automatic ones and Back to automatic appears',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'probe', 'cpu');
      await page.waitForSelector('#insp-body [data-card="pb-show"] [data-hint="auto"]');
      const auto = await page.evaluate(() => window.__ks.app.probeOps.probe('cpu').members.map((m) => m.id));
      assert.deepEqual(auto, ['/amdcpu/0/temperature/2']);
      await page.click('#insp-body [data-card="pb-show"] [data-act="add-sensor"]');
      await page.click('.sensor-picker .pick-row[data-id="/lpc/nct6701d/0/temperature/0"]');
      await page.waitForSelector('#insp-body [data-act="back-to-auto"]');
      const stored = await page.evaluate(() => window.__ks.app.rig.probes.find((p) => p.id === 'cpu'));
      assert.equal(stored.auto, false);
      assert.deepEqual(stored.sensors, ['/amdcpu/0/temperature/2', '/lpc/nct6701d/0/temperature/0']);
      assert.deepEqual(stored.show, { op: 'sensor', sensorId: '/amdcpu/0/temperature/2' });
      assert.equal(await page.locator('#insp-body [data-hint="auto"]').count(), 0);
      // One undo step brings the automatic probe back.
      await page.evaluate(() => window.__ks.app.undo());
      await page.waitForSelector('#insp-body [data-hint="auto"]');
    },
  },
  {
    name: 'a position slider moves one axis of a free probe and keeps the other two',
    async run({ page, origin }) {
      await boot(page, origin, {
        rig: { version: 1, case: { widthMm: 226, depthMm: 476, heightMm: 476 }, zones: [],
          probes: [{ id: 'cpu' }, { id: 'gpu' }, { id: 'probe-1', pos: { x: 0.2, y: 0.7, z: 0.4 } }] },
      });
      await select(page, 'probe', 'probe-1');
      await page.waitForSelector('#insp-body [data-card="pb-pos"] [data-axis="z"]');
      const box = await page.locator('#insp-body [data-axis="z"] input[type=range]').boundingBox();
      await page.mouse.click(box.x + box.width * 0.9, box.y + box.height / 2);
      await page.waitForFunction(() => window.__ks.app.rig.probes[2].pos.z > 0.8);
      const pos = await page.evaluate(() => window.__ks.app.rig.probes[2].pos);
      assert.equal(pos.x, 0.2);
      assert.equal(pos.y, 0.7);
      assert.equal(await page.evaluate(() => window.__ks.app.undoStack.depth().undo), 1);
    },
  },
  {
    name: 'scripted engine snapshots give exactly the stated notices on the control page',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.place.setWorkspace('control'));
      const notices = async (health, released) => {
        await page.evaluate(([h, r]) => {
          window.fakeProgram.seed.health = h;
          window.fakeProgram.config.engine.released = r;
          return window.__ks.app.engineMonitor.refresh();
        }, [health, released]);
        await page.waitForFunction((h) => window.__ks.app.engine.link === (h.health ?? 'connected'), health);
        await page.evaluate(() => window.__ks.app.notify());
        return page.evaluate(() => [...document.querySelectorAll('#insp-body [data-notice]')].map((n) => n.getAttribute('data-notice')));
      };
      assert.deepEqual(await notices({}, false), []);
      assert.deepEqual(await notices({ health: 'degraded' }, true), ['ct.ch.failsafe']);
      assert.deepEqual(await notices({ health: 'offline', controlsOwned: [] }, false), ['ct.ch.offline']);
      assert.deepEqual(await notices({}, true), ['ct.ch.released']);
    },
  },
  {
    name: 'the rule menu lists at most 14 running programs and hides those already in the rules, whatever their case',
    async run({ page, origin }) {
      const processes = ['GAME.EXE', ...Array.from({ length: 20 }, (_, i) => `app${i}.exe`)];
      await boot(page, origin, { processes, config: { profileRules: [{ match: { process: 'game.exe' }, profile: 'Gaming' }] } });
      await select(page, 'profile', 'Gaming');
      await page.waitForSelector('#insp-body [data-act="add-rule"]');
      await page.click('#insp-body [data-act="add-rule"]');
      await page.waitForSelector('.menu .menu-item');
      const items = await page.evaluate(() => [...document.querySelectorAll('.menu .menu-item .lbl')].map((x) => x.textContent));
      assert.equal(items.length, 15);
      assert.deepEqual(items.slice(0, 14), Array.from({ length: 14 }, (_, i) => `app${i}.exe`));
      assert.equal(items[14], 'Program name, e.g. game.exe');
      await page.click('.menu .menu-item:nth-of-type(1)');
      await page.waitForFunction(() => window.__ks.app.config.profileRules.length === 2);
      assert.deepEqual(await page.evaluate(() => window.__ks.app.config.profileRules[1]), { match: { process: 'app0.exe' }, profile: 'Gaming' });
    },
  },
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => ({
    name: `a VRM limit of 120 is held to 105 and 79,6 rounded to 80, each said in words and sent; text keeps the limit; a lab engine offers injection (${lang})`,
    async run({ page, origin }) {
      const t = JSON.parse(readFileSync(new URL(`../i18n/${lang}/shared.json`, import.meta.url), 'utf8'));
      const n = (v) => (lang === 'fr' ? v.replace('.', ',') : v);
      const sentinel = { available: true, enabled: true, lab: true, state: 'watch' };
      await page.setViewportSize({ width: w, height: h });
      await boot(page, origin, {
        health: { sentinel },
        config: { sentinel: { limits: { vrmC: 90 } } },
        runtime: { sentinel: { lab: true, sensors: { vrm: { id: '/lpc/nct6701d/0/temperature/0', quality: 'good', value: 61 } } } },
        ui: { uiLang: lang },
      });
      await page.evaluate(() => window.__ks.app.place.setWorkspace('control'));
      await page.waitForSelector('#insp-body [data-role="vrm"] .sn-lim');
      const lim = '#insp-body [data-role="vrm"] .sn-lim';
      const sent = (v) => page.waitForFunction((x) => window.fakeProgram.calls.some((c) => c.cmd === 'set_config' && c.args.config.sentinel?.limits?.vrmC === x), v, { timeout: 5000 });
      const deg = (v) => `${n(v)}\u202f°C`;
      for (const [typed, stored, said] of [
        ['120', 105, t['common.typed.above'].replace('{v}', deg('120')).replace('{b}', deg('105'))],
        ['79,6', 80, t['common.typed.below'].replace('{v}', deg('79.6')).replace('{b}', deg('80'))],
        ['warm', 80, t['common.typed.unread'].replace('{t}', 'warm').replace('{b}', deg('80'))],
      ]) {
        await page.fill(lim, typed);
        await page.press(lim, 'Enter');
        await sent(stored);
        assert.equal(await page.inputValue(lim), String(stored));
        await page.waitForFunction((x) => [...document.querySelectorAll('.toast .msg')].some((e) => e.textContent === x), said, { timeout: 5000 });
        if (typed === '120') {
          mkdirSync(shots, { recursive: true });
          await saveShot(page, join(shots, `sentinel-limit-held-${lang}-${w}.png`));
        }
      }
      assert.equal(await page.evaluate(() => window.__ks.app.config.sentinel.limits.vrmC), 80, 'text kept the limit in force');
      await page.waitForSelector('#insp-body [data-sec="lab"]');
      await page.click('#insp-body [data-act="lab-inject"]');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'lab_inject_sensor'));
      const inj = await page.evaluate(() => window.fakeProgram.calls.find((c) => c.cmd === 'lab_inject_sensor').args);
      assert.deepEqual(inj, { sensorId: '/lpc/nct6701d/0/temperature/0', mode: 'value', value: 61, ttlMs: 30000 });
    },
  })),
  {
    name: 'a guard crossing shows its banner over the stage, and its Sentinel action opens the card',
    async run({ page, origin }) {
      const sentinel = { available: true, enabled: true, state: 'guard', guard: { active: true, actuated: true, kind: 'coolant', sinceMs: Date.now() } };
      await boot(page, origin, {
        health: { sentinel },
        runtime: { sentinel: { guard: { active: true, triggers: [{ kind: 'coolant', sensorId: COOLANT, value: 61.2, onC: 60, offC: 52 }] } } },
      });
      await page.evaluate(() => window.__ks.app.place.setWorkspace('sensors'));
      const banner = page.locator('#hbanner[data-kind=guard]');
      await banner.waitFor({ timeout: 5000 });
      assert.match(await banner.locator('.hb-t').textContent(), /^Sentinel guard ON: coolant at 61\s°C$/);
      assert.match(await banner.locator('.hb-d').textContent(), /\(coolant: 52\s°C or less\)/);
      // The graph starts below the banner.
      await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
      await page.waitForFunction(() => document.querySelector('#graph-stage .gs-wrap')?.style.top === '122px', null, { timeout: 5000 });
      await banner.locator('[data-fix=sentinel]').click();
      await page.waitForFunction(() => window.__ks.app.workspace === 'control');
      await page.waitForSelector('#insp-body [data-card="ctl-sentinel"]');
      // Once the engine reports the guard released, the banner goes.
      await page.evaluate(() => { window.fakeProgram.seed.health = { sentinel: { available: true, enabled: true, state: 'watch' } }; });
      await page.waitForFunction(() => {
        const b = document.getElementById('hbanner');
        return b?.classList.contains('hidden') || b?.getAttribute('data-kind') !== 'guard';
      }, null, { timeout: 8000 });
    },
  },
  {
    name: 'a tree of thousands of sensors draws only the rows near view, and keys, search and reveals reach every row',
    async run({ page, origin }) {
      await page.goto(`${origin}/frame.html?sensors=3000`);
      await page.waitForSelector('html[data-booted=true]');
      await page.evaluate(() => window.__ks.app.place.setWorkspace('sensors'));
      await page.waitForSelector('#ol-body .row[data-kind=sensor]');
      const keys = await page.evaluate(() => window.__ks.views.outliner.items.map((i) => i.key));
      assert.ok(keys.length > 1500, String(keys.length));
      const drawn = () => page.evaluate(() => document.querySelectorAll('#ol-body .row, #ol-body .sgrp').length);
      assert.ok((await drawn()) < 150, String(await drawn()));
      const active = () => page.evaluate(() => document.activeElement?.getAttribute('data-key') ?? null);
      const inView = (key) => page.evaluate((k) => {
        const el = document.querySelector(`#ol-body [data-key="${CSS.escape(k)}"]`);
        if (!el) return false;
        const b = document.getElementById('ol-body').getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
      }, key);
      const isRow = (k) => k.startsWith('sensor:') || k.startsWith('st:');

      // The spacers stand for the rows not drawn: scrolling to the end draws the last rows.
      await page.evaluate(() => { const b = document.getElementById('ol-body'); b.scrollTop = b.scrollHeight; });
      const lastRow = keys.findLast(isRow);
      await page.waitForFunction((k) => document.querySelector(`#ol-body [data-key="${CSS.escape(k)}"]`), lastRow);
      assert.ok(await inView(lastRow), lastRow);
      assert.ok((await drawn()) < 150, String(await drawn()));

      // Home and End go to the first and last rows of the whole tree; arrows walk past the drawn window.
      await page.locator(`#ol-body [data-key="${lastRow}"]`).focus();
      await page.keyboard.press('Home');
      const firstRow = keys.find(isRow);
      assert.equal(await active(), firstRow);
      assert.ok(await inView(firstRow));
      for (let i = 0; i < 90; i++) await page.keyboard.press('ArrowDown');
      const rows = keys.filter(isRow);
      assert.equal(await active(), rows[90]);
      assert.ok(await inView(rows[90]), rows[90]);
      await page.keyboard.press('End');
      assert.equal(await active(), lastRow);
      await page.keyboard.press('ArrowUp');
      assert.equal(await active(), rows.at(-2));

      // A selection made elsewhere scrolls its far row into view, drawn and marked selected.
      const sensorRows = rows.filter((k) => k.startsWith('sensor:'));
      const far = sensorRows[Math.floor(sensorRows.length * 0.6)];
      await page.evaluate((id) => window.__ks.app.select('sensor', id), far.slice('sensor:'.length));
      await page.waitForFunction((k) => document.querySelector(`#ol-body .row.sel[data-key="${CSS.escape(k)}"]`), far);
      assert.ok(await inView(far), far);

      // A search keeps only the matching rows, drawn the same way.
      await page.fill('#ol-q', 'DIMM Temperature 7');
      await page.waitForFunction(() => document.querySelectorAll('#ol-body .row[data-kind=sensor]').length > 0
        && [...document.querySelectorAll('#ol-body .row[data-kind=sensor] .name')].every((n) => n.textContent === 'DIMM Temperature 7'));
      const found = await page.evaluate(() => window.__ks.views.outliner.items.filter((i) => i.key.startsWith('sensor:')).length);
      assert.ok(found > 50, String(found));
    },
  },
];
