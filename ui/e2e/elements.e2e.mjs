// Small elements of the control, sensors and cooling pages in a real browser against the in-page
// program: chips with their icons, tooltips, field kinds, card ids, the batch calibration choices,
// the picker's name, the 3D fans' blades and a probe marker's click, in English and French.
import assert from 'node:assert/strict';
import { ownHeader } from './header_steps.mjs';
import { saveShot } from './save_shot.mjs';

const CPU_FAN = '/lpc/nct6701d/0/control/0';
const PUMP = '/lpc/nct6701d/0/control/1';
const CPU_TEMP = '/amdcpu/0/temperature/2';

async function boot(page, origin, seed = {}, lang = 'en') {
  await page.addInitScript((s) => { window.__fakeSeed = s; }, seed);
  await page.goto(`${origin}/frame.html${lang === 'fr' ? '?lang=fr' : ''}`);
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
}

const select = (page, kind, id) => page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
const iconsOf = (loc) => loc.evaluate((el) => [...el.querySelectorAll('svg use')].map((u) => u.getAttribute('href')));

/** A rig with a pump on an AIO loop whose radiator sits in the top zone, and a GPU zone. */
const liquidRig = {
  version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }],
  zones: [
    { id: 'front', enabled: true },
    { id: 'top', enabled: true, fanCount: 3, fanSize: 120, content: { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop1', portSide: 'front' } } },
    { id: 'gpu1', enabled: true, fanCount: 2, fanSize: 92 },
  ],
  pumps: [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: PUMP, mountZone: 'top', heightRank: 0 }],
  reservoirs: [], probes: [],
};

export const tests = [
  {
    name: 'the calibration chip carries its icon: radar before a calibration, check after',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page, CPU_FAN);
      const chip = page.locator('#insp-head .chip', { hasText: /^Not calibrated$/ });
      await chip.waitFor();
      assert.deepEqual(await iconsOf(chip), ['#i-radar']);
      await page.evaluate((id) => {
        const ch = window.__ks.app.config.channels.find((c) => c.channelId === id);
        ch.calibration = { startDuty: 25, minDuty: 20, stopDuty: 15, rpmCurve: [{ dutyPct: 100, rpm: 1500 }], controllable: true };
        window.__ks.app.notify();
      }, CPU_FAN);
      const done = page.locator('#insp-head .chip', { hasText: /^Calibrated$/ });
      await done.waitFor();
      assert.deepEqual(await iconsOf(done), ['#i-check']);
    },
  },
  {
    name: 'the full-speed switch says why it is off: no header under control, then the release',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.clearSelection());
      await page.waitForSelector('#insp-body [data-card="ctl-emg"]');
      const title = () => page.evaluate(() => document.querySelector('#insp-body [data-card="ctl-emg"] .dis')?.getAttribute('title') ?? null);
      await page.waitForFunction(() => document.querySelector('#insp-body [data-card="ctl-emg"] .dis')?.getAttribute('title') === 'No header under control');
      await page.evaluate((id) => window.__ks.app.fan.takeControl(id), CPU_FAN);
      await page.evaluate(() => window.__ks.app.clearSelection());
      await page.evaluate(() => window.__ks.app.fan.setMaster('released'));
      await page.waitForFunction(() => document.querySelector('#insp-body [data-card="ctl-emg"] .dis')?.getAttribute('title') === 'Release is on: switch Auto on first', null, { timeout: 8000 });
      assert.equal(await title(), 'Release is on: switch Auto on first');
    },
  },
  {
    name: 'a program rule typed by hand is asked for with the game.exe placeholder',
    async run({ page, origin }) {
      await boot(page, origin, { config: { profileRules: [{ match: { process: 'game.exe' }, profile: 'Gaming' }] } });
      await select(page, 'profile', 'Gaming');
      await page.waitForSelector('#insp-body [data-act="add-rule"]');
      await page.click('#insp-body [data-act="add-rule"]');
      await page.click('.menu .menu-item:has-text("Program name")');
      const input = page.locator('.modal input[type=text]');
      await input.waitFor();
      assert.equal(await input.getAttribute('placeholder'), 'game.exe');
    },
  },
  {
    name: 'the fan header rating and the GPU zone size are number fields: arrow keys step them and the rig keeps the value',
    async run({ page, origin }) {
      await boot(page, origin, { rig: liquidRig });
      await select(page, 'case', 'case');
      const rating = page.locator('#insp-body [data-fkey="hdr-max"]');
      await rating.waitFor();
      assert.equal(await rating.inputValue(), '1.00');
      const field = page.locator('#insp-body [data-fkey="hdr-max"]');
      await field.press('ArrowUp');
      await page.waitForFunction(() => Math.abs((window.__ks.app.rig.case.fanHeaderMaxA ?? 1) - 1.1) < 1e-9, null, { timeout: 5000 });
      await field.press('ArrowUp');
      await page.waitForFunction(() => Math.abs((window.__ks.app.rig.case.fanHeaderMaxA ?? 1) - 1.2) < 1e-9, null, { timeout: 5000 });
      assert.equal(await page.locator('#insp-body [data-fkey="hdr-max"]').inputValue(), '1.20');
      await select(page, 'zone', 'gpu1');
      const size = page.locator('#insp-body [data-fkey="size-other:gpu1"]');
      await size.waitFor();
      await size.press('ArrowUp');
      await page.waitForFunction(() => window.__ks.app.rig.zones.find((z) => z.id === 'gpu1').fanSize === 93);
    },
  },
  {
    name: 'the radiator, loop and pump pages use their card ids, the pump kicker and the curve link tooltip, in English and French',
    async run({ page, origin }) {
      for (const lang of ['en', 'fr']) {
        await boot(page, origin, { rig: liquidRig }, lang);
        await select(page, 'radiator', 'top');
        await page.waitForSelector('#insp-body [data-card="r-size"]');
        assert.ok(await page.locator('#insp-body [data-card="r-loop"]').count() === 1);
        await select(page, 'loop', 'loop1');
        await page.waitForSelector('#insp-body [data-card="l-parts"]');
        assert.ok(await page.locator('#insp-body [data-card="l-kind"]').count() === 1);
        await select(page, 'pump', 'p1');
        await page.waitForSelector('#insp-body [data-card="pu-head"]');
        assert.ok(await page.locator('#insp-body [data-card="pu-live"]').count() === 1);
        const kicker = await page.locator('#insp-head .tt .micro').first().textContent();
        assert.match(kicker, lang === 'fr' ? /^Pompe · / : /^Pump · /);
        const link = page.locator('#insp-body [data-card="pu-live"] .link-btn');
        await link.waitFor();
        assert.match(await link.getAttribute('title'), lang === 'fr' ? /Contrôle/ : /^Edit this header's curve in the Control workspace$/);
      }
    },
  },
  {
    name: 'the batch calibration choices are two styled options, each named by its title and described by its line',
    async run({ page, origin }) {
      await boot(page, origin);
      for (const id of [CPU_FAN, '/lpc/nct6701d/0/control/2']) await page.evaluate((h) => window.__ks.app.fan.takeControl(h), id);
      await page.evaluate(() => { void window.__ks.app.fan.calibrateBatch(null); });
      const opts = page.locator('.modal .radio-opt');
      await opts.first().waitFor();
      assert.equal(await opts.count(), 2);
      const names = await page.locator('.modal input[type=radio]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
      assert.deepEqual(names, ['One after the other', 'All at once']);
      // The title and its line sit on two lines, not run together.
      const [b, hint] = await opts.first().evaluate((el) => [el.querySelector('b').getBoundingClientRect(), el.querySelector('.hint').getBoundingClientRect()].map((r) => ({ top: r.top, bottom: r.bottom })));
      assert.ok(hint.top >= b.bottom - 1, `title ${JSON.stringify(b)} and line ${JSON.stringify(hint)}`);
      assert.notEqual(await opts.first().evaluate((el) => getComputedStyle(el).display), 'inline');
      await saveShot(page, `${process.env.KESTROVA_SHOTS ?? '/tmp'}/cal-batch-en-1280.png`);
    },
  },
  {
    name: 'the VELAIR presets show whole at 1280 and 1920 px, in English and French',
    async run({ page, origin }) {
      for (const [w, h] of [[1280, 820], [1920, 1080]]) {
        for (const lang of ['en', 'fr']) {
          await page.setViewportSize({ width: w, height: h });
          await boot(page, origin, {}, lang);
          await ownHeader(page, CPU_FAN);
          const card = page.locator('#insp-body [data-card="ch-velair"]');
          if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
          const quick = page.locator('#insp-body .velair-quick .btn');
          await quick.first().waitFor();
          const cut = await quick.evaluateAll((els) => els.filter((b) => [b, ...b.querySelectorAll('*')].some((e) => e.scrollWidth > e.clientWidth + 1)).map((b) => b.textContent));
          assert.deepEqual(cut, [], `${lang} ${w}: clipped ${cut.join(', ')}`);
          await card.screenshot({ path: `${process.env.KESTROVA_SHOTS ?? '/tmp'}/velair-${lang}-${w}.png` });
        }
      }
    },
  },
  {
    name: 'adding a sensor opens a picker named after the adding, changing one a picker named Change sensor',
    async run({ page, origin }) {
      await boot(page, origin, { config: { virtualSensors: [{ id: 'vs:l1', name: 'Hot spot', op: 'max', sources: [{ sensorId: CPU_TEMP }] }] } });
      await select(page, 'sensor', 'vs:l1');
      await page.click('#insp-body [data-act="add-input"]');
      await page.waitForSelector('.sensor-picker');
      assert.equal(await page.locator('.sensor-picker').getAttribute('aria-label'), 'Add a sensor');
      await page.keyboard.press('Escape');
      await page.click('#insp-body [data-act="pick-input"]');
      await page.waitForSelector('.sensor-picker');
      assert.equal(await page.locator('.sensor-picker').getAttribute('aria-label'), 'Change sensor');
    },
  },
  {
    name: 'a sensor page tile takes its hardware item\'s colour and the big value eases to a new reading',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.place.setWorkspace('sensors'));
      await select(page, 'sensor', CPU_TEMP);
      const tile = page.locator('#insp-head .ih-top .kt').first();
      await tile.waitFor();
      const style = await tile.getAttribute('style');
      assert.ok(style && /--dev-\d/.test(style) && !/--accent/.test(style), style);
      const big = page.locator('#insp-body [data-card="s-read"] .big-val');
      await big.waitFor();
      assert.match(await big.textContent(), /^\d+\.\d\s°C$/);
      assert.ok(await page.evaluate(() => [...document.querySelectorAll('#insp-body .big-val')].every((el) => el.classList.contains('rd'))));
      for (const [w, h] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width: w, height: h });
        await page.waitForTimeout(200);
        await saveShot(page, `${process.env.KESTROVA_SHOTS ?? '/tmp'}/sensor-page-en-${w}.png`);
      }
    },
  },
  {
    name: 'the 3D fans draw the blade count of their model',
    async run({ page, origin }) {
      const spec = (id, blades) => ({ id, name: id, category: 'case', size: 120, maxRpm: 1500, minRpm: 300, maxCfm: 60, maxStaticPressure: 2, maxNoiseDba: 25, blades });
      await boot(page, origin, { rig: {
        version: 1, towerSize: 'mid', fanSpecs: [spec('eleven', 11), spec('five', 5)],
        zones: [{ id: 'front', enabled: true, fanCount: 2, fanSize: 120, defaultSpecId: 'eleven' }, { id: 'rear', enabled: true, fanCount: 1, fanSize: 120, defaultSpecId: 'five' }],
      } });
      await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
      const blades = await page.waitForFunction(() => {
        const f = window.__ks.scene?.fans;
        if (!f || f.fans.length !== 3) return null;
        const a = f.rotors.attr('aBlades').array;
        return f.fans.map((x, i) => `${x.zoneId}:${a[i]}`);
      }, null, { timeout: 30_000 });
      assert.deepEqual((await blades.jsonValue()).sort(), ['front:11', 'front:11', 'rear:5']);
      await page.evaluate(() => window.__ks.scene.setView('front', false));
      await page.waitForTimeout(300);
      await saveShot(page, `${process.env.KESTROVA_SHOTS ?? '/tmp'}/blades-en-1280.png`);
    },
  },
  {
    name: 'clicking a probe marker in the Sensors workspace selects the sensor it shows and stays in Sensors',
    async run({ page, origin }) {
      const COOLANT = '/lpc/nct6701d/0/temperature/2';
      await boot(page, origin, { rig: {
        version: 1, towerSize: 'mid', zones: [{ id: 'front', enabled: true }],
        probes: [{ id: 'cpu' }, { id: 'gpu' }, { id: 'probe-1', name: 'Water', pos: { x: 0.3, y: 0.25, z: 0.5 }, sensors: [COOLANT], show: { op: 'sensor', sensorId: COOLANT } }],
      } });
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('sensors'); window.__ks.app.place.setStageView('3d'); });
      // Finds a point of the canvas where the marker is hit, then clicks there as a user would.
      const at = await page.waitForFunction(() => {
        const sc = window.__ks.scene;
        const c = document.querySelector('#stage canvas, canvas');
        if (!sc || !c) return null;
        const r = c.getBoundingClientRect();
        for (let y = r.top + 4; y < r.bottom; y += 4) {
          for (let x = r.left + 4; x < r.right; x += 4) if (document.elementFromPoint(x, y) === c && sc.pickProbeAt(x, y) === 'probe-1') return { x, y };
        }
        return null;
      }, null, { timeout: 30_000, polling: 500 });
      const { x, y } = await at.jsonValue();
      await page.mouse.click(x, y);
      const hitEl = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.outerHTML.slice(0, 100), [x, y]);
      await page.waitForFunction((id) => window.__ks.app.selection?.kind === 'sensor' && window.__ks.app.selection.id === id, COOLANT, { timeout: 5000 })
        .catch(async () => { throw new Error(`at ${x},${y} on ${hitEl}: selection ${JSON.stringify(await page.evaluate(() => [window.__ks.app.selection, window.__ks.app.workspace]))}`); });
      assert.equal(await page.evaluate(() => window.__ks.app.workspace), 'sensors');
    },
  },
  {
    name: 'the graph\'s point popover follows undo and redo: it shows where the point is',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page, CPU_FAN);
      await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
      await page.waitForSelector('#graph-stage .cv-canvas');
      const shown = () => page.evaluate((id) => [window.__ks.app.channelConfig(id).curve.points[0].tempC, document.querySelector('.cv-pop input')?.value ?? null], CPU_FAN);
      const popIs = (want) => page.waitForFunction((w) => document.querySelector('.cv-pop input')?.value === w, want, { timeout: 2000 }).then(() => true, () => false);
      // The stage may still be settling on a loaded machine: select the first point until its popover shows.
      for (let tries = 0; ; tries++) {
        await page.focus('#graph-stage .cv-canvas');
        await page.keyboard.press('ArrowUp');
        if (await popIs('30')) break;
        if (tries >= 4) throw new Error(`no point popover: ${JSON.stringify(await shown())}`);
      }
      for (const want of ['31', '32']) {
        await page.keyboard.press('ArrowRight');
        if (!(await popIs(want))) throw new Error(`moved: ${JSON.stringify(await shown())}`);
      }
      for (const [key, want] of [['Control+z', 31], ['Control+z', 30], ['Control+y', 31]]) {
        await page.keyboard.press(key);
        await page.waitForFunction((w) => document.querySelector('.cv-pop input')?.value === String(w), want, { timeout: 3000 })
          .catch(async () => { throw new Error(`after ${key}: point and popover ${JSON.stringify(await shown())}`); });
        assert.deepEqual(await shown(), [want, String(want)]);
      }
    },
  },
];
