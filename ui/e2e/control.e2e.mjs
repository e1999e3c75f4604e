// Channel control in a real browser against the in-page program: the curve editor's drags, the
// manual override's send rate, calibration batches, the test lock and the graph stage's strip.
import assert from 'node:assert/strict';

const CPU_FAN = '/lpc/nct6701d/0/control/0';
const FAN_1 = '/lpc/nct6701d/0/control/2';
const FAN_2 = '/lpc/nct6701d/0/control/3';

async function boot(page, origin, query = '') {
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
}

async function ownHeader(page, id = CPU_FAN) {
  await page.click(`#ol-body .row[data-id="${id}"]`);
  await page.waitForSelector('#insp-body [data-act=take]');
  await page.click('#insp-body [data-act=take]');
  await page.waitForSelector('#insp-body .cv-canvas');
}

async function openCard(page, id) {
  const card = page.locator(`#insp-body [data-card="${id}"]`);
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
  return card;
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent));

/** The canvas position of a curve point, from the chart's insets and its 20..100 °C range. */
async function pointAt(page, tempC, pct) {
  const box = await page.locator('#insp-body .cv-canvas').boundingBox();
  const L = 34;
  const R = box.width - 12;
  const T = 12;
  const B = box.height - 22;
  return { x: box.x + L + ((tempC - 20) / 80) * (R - L), y: box.y + B - (pct / 100) * (B - T) };
}

export const tests = [
  {
    name: 'a point drag is one undo step and one sanitised set_config a moment later',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      await page.waitForTimeout(600);
      const before = (await callsOf(page, 'set_config')).length;
      const from = await pointAt(page, 30, 20);
      const to = await pointAt(page, 40.4, 50.3);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
      await page.mouse.up();
      assert.equal((await callsOf(page, 'set_config')).length, before, 'nothing is sent during the drag');
      await page.waitForTimeout(700);
      const sent = (await callsOf(page, 'set_config')).slice(before);
      assert.equal(sent.length, 1);
      const ch = sent[0].args.config.channels.find((c) => c.channelId === CPU_FAN);
      assert.deepEqual(ch.curve.points.map((p) => [p.tempC, p.pwmPct]), [[40, 50], [50, 40], [70, 75], [85, 100]]);
      assert.equal(await page.isDisabled('#ctx-undo'), false);
      await page.click('#ctx-undo');
      await page.waitForTimeout(400);
      assert.equal(await page.isDisabled('#ctx-undo'), true, 'the whole drag was one undo step');
      const last = (await callsOf(page, 'set_config')).at(-1).args.config.channels.find((c) => c.channelId === CPU_FAN);
      assert.deepEqual(last.curve.points[0], { tempC: 30, pwmPct: 20 });
    },
  },
  {
    name: 'keyboard: arrows move the selected point, Insert adds one, Delete removes it',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      await page.focus('#insp-body .cv-canvas');
      await page.keyboard.press('ArrowUp'); // selects the first point
      await page.keyboard.press('Shift+ArrowUp');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Insert');
      assert.match(await page.textContent('#insp-body .cv-pt'), /Point 2 of 5/);
      await page.keyboard.press('Delete');
      await page.waitForTimeout(600);
      const ch = (await callsOf(page, 'set_config')).at(-1).args.config.channels.find((c) => c.channelId === CPU_FAN);
      assert.deepEqual(ch.curve.points.map((p) => [p.tempC, p.pwmPct]), [[31, 25], [50, 40], [70, 75], [85, 100]]);
    },
  },
  {
    name: 'a one-second manual drag sends about seven duties, the last where it stopped',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      const card = await openCard(page, 'ch-man');
      const slider = card.locator('input[type=range]');
      const box = await slider.boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 4, y);
      await page.mouse.down();
      const t0 = Date.now();
      let i = 0;
      while (Date.now() - t0 < 1000) {
        i++;
        await page.mouse.move(box.x + 4 + Math.min(box.width - 8, i * 6), y);
        await page.waitForTimeout(16);
      }
      await page.mouse.up();
      await page.waitForTimeout(400);
      const sent = await callsOf(page, 'set_channel_manual');
      assert.ok(sent.length >= 5 && sent.length <= 9, `sent ${sent.length}`);
      assert.equal(sent.at(-1).args.duty, Number(await slider.inputValue()));
      assert.equal(sent.at(-1).args.holdMs, 0);
    },
  },
  {
    name: 'a chain batch stops after "engine not connected" and shows the partial toast',
    async run({ page, origin }) {
      await boot(page, origin);
      for (const id of [CPU_FAN, FAN_1, FAN_2]) await ownHeader(page, id);
      await page.evaluate((id) => { window.fakeProgram.sweeps[id] = 'engine not connected (degraded — fans on BIOS)'; }, FAN_1);
      await page.click('#btn-calib');
      const dialog = page.locator('.modal', { hasText: 'Calibrate 3 fans' });
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /About 1 min 45 s\./);
      await dialog.locator('.btn-primary').click();
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((e) => /calibrated/.test(e.textContent)), null, { timeout: 8000 });
      assert.deepEqual((await callsOf(page, 'calibrate_channel')).map((c) => c.args.control), [CPU_FAN, FAN_1]);
      assert.ok((await toasts(page)).includes('1 fan(s) calibrated, 1 failed'));
      const cfg = await page.evaluate(() => window.fakeProgram.config);
      await page.waitForFunction((id) => window.fakeProgram.config.channels.find((c) => c.channelId === id)?.calibration.rpmCurve.length === 3, CPU_FAN, { timeout: 3000 });
      assert.ok(cfg.channels);
    },
  },
  {
    name: 'calibrating one header fills its card with the RPM curve',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      const card = await openCard(page, 'ch-cal');
      await card.locator('[data-act=calibrate]').click();
      await page.click('.pop.confirm .btn-row .btn:last-child');
      await page.waitForSelector('#insp-body [data-card="ch-cal"] canvas.cal-chart', { timeout: 8000 });
      assert.match(await page.textContent('#insp-body [data-card="ch-cal"] .card-sum'), /Start 24\s?% · Stop 15\s?%/);
      assert.match(await page.textContent('#insp-body [data-card="ch-cal"]'), /Use 19\s?% as min start/);
      for (const t of await toasts(page)) assert.doesNotMatch(t, /calibrate_/);
    },
  },
  {
    name: 'edits during a test show only the test toast',
    async run({ page, origin }) {
      await boot(page, origin, `?tune=running&own=${encodeURIComponent(CPU_FAN)}`);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.waitForSelector('#insp-body .cv-canvas');
      await page.waitForTimeout(300);
      await page.click('#insp-body .cv-modes button[data-value=fixed]');
      await page.waitForSelector('.toast');
      assert.deepEqual(await toasts(page), ['A test is running: this change is not possible until it ends.']);
    },
  },
  {
    name: 'the graph stage shows the curve and a strip replayed from the history',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      await page.click('#insp-body [data-card="ch-curve"] .card-foot .btn:last-child');
      await page.waitForSelector('#graph-stage:not([hidden]) .gs-strip-cv');
      await page.waitForTimeout(2500);
      assert.equal(await page.getAttribute('#graph-stage', 'data-mode'), 'curve');
      assert.match(await page.textContent('#graph-stage .gs-head'), /Curve · CPU Fan/);
      assert.match(await page.textContent('#graph-stage .gs-strip'), /VELAIR · last 60 s/);
      if (process.env.KESTROVA_CC_SHOT) await page.screenshot({ path: process.env.KESTROVA_CC_SHOT });
    },
  },
];
