// Channel control in a real browser against the in-page program: the curve editor's drags, the
// manual override's send rate, calibration batches, the test lock and the graph stage's strip.
import assert from 'node:assert/strict';
import { openCard, ownHeader as ownHeaderAt } from './header_steps.mjs';
import { saveShot } from './save_shot.mjs';

const CPU_FAN = '/lpc/nct6701d/0/control/0';
const FAN_1 = '/lpc/nct6701d/0/control/2';
const FAN_2 = '/lpc/nct6701d/0/control/3';

async function boot(page, origin, query = '') {
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
}

const ownHeader = (page, id = CPU_FAN) => ownHeaderAt(page, id);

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
    name: 'full speed ends by itself after 10 minutes, and is asked to end again 30 s later while it stays on',
    async run({ page, origin }) {
      await page.clock.install();
      await boot(page, origin);
      await ownHeader(page);
      const emergency = async () => (await callsOf(page, 'set_emergency')).map((c) => c.args.on);
      await page.click('#ctl-boost');
      await page.getByRole('button', { name: 'Full speed', exact: true }).click();
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'set_emergency' && c.args.on === true));
      await page.waitForFunction(() => document.querySelector('#ctl-boost')?.getAttribute('aria-pressed') === 'true', null, { timeout: 8000 });
      await page.clock.fastForward('09:00');
      await page.waitForTimeout(1500);
      assert.deepEqual(await emergency(), [true], 'still on before 10 minutes');
      // An engine that keeps full speed on is asked again after 30 s, not at every repaint.
      await page.evaluate(() => Object.defineProperty(window.fakeProgram, 'emergency', { get: () => true, set: () => {} }));
      await page.clock.fastForward('01:05');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'set_emergency' && c.args.on === false), null, { timeout: 8000 });
      await page.waitForTimeout(1500);
      const asked = (await emergency()).filter((on) => on === false).length;
      assert.equal(asked, 1);
      await page.clock.fastForward('00:31');
      await page.waitForFunction((n) => window.fakeProgram.calls.filter((c) => c.cmd === 'set_emergency' && c.args.on === false).length > n, asked, { timeout: 8000 });
    },
  },
  {
    name: 'the header tools follow the selection: Escape leaves Presets, Copy and Calibrate disabled with "Select a header first"',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page);
      const tools = ['#ctx-presets', '#ctx-copy', '#ctx-calib'];
      const state = () => page.evaluate((ids) => ids.map((id) => [document.querySelector(id)?.disabled, document.querySelector(id)?.getAttribute('title')]), tools);
      await page.waitForFunction(() => document.querySelector('#ctx-presets')?.disabled === false);
      assert.ok((await state()).every(([disabled]) => disabled === false), 'enabled with an owned header selected');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.__ks.app.selection === null);
      assert.deepEqual(await state(), tools.map(() => [true, 'Select a header first']));
      // A press on a disabled tool opens nothing.
      await page.click('#ctx-presets', { force: true });
      assert.equal(await page.locator('.menu').count(), 0);
    },
  },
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
      assert.ok((await toasts(page)).includes('1 fan calibrated, 1 failed'));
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
      if (process.env.KESTROVA_CC_SHOT) await saveShot(page, process.env.KESTROVA_CC_SHOT);
    },
  },
  {
    name: 'the strip\'s target and output are the channel replayed over the recorded history',
    async run({ page, origin, context }) {
      await boot(page, origin, `?own=${CPU_FAN}`);
      await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      // A few telemetry polls, so the history holds more than one sample.
      await page.waitForFunction((id) => window.__ks.app.history(id, 60_000).t.length >= 3, CPU_FAN, { timeout: 10_000 });
      await page.waitForFunction(() => window.__ks.views.graph?.lastStrip?.target, null, { timeout: 10_000 });
      // One pass's inputs and drawing, read together.
      const seen = await page.evaluate((id) => {
        const { app, views } = window.__ks;
        views.graph.pass();
        const cfg = app.channelConfig(id);
        const sources = cfg.mix.sources.map((s) => s.sensorId);
        const hist = (sid) => app.history(sid, 62_000);
        const strip = views.graph.lastStrip;
        return { cfg, duty: hist(id), sources: Object.fromEntries(sources.map((s) => [s, hist(s)])), target: [...strip.target], output: [...strip.output] };
      }, CPU_FAN);
      const other = await context.newPage();
      try {
        await other.goto(`${origin}/harness.html`);
        await other.waitForSelector('html[data-ready=true]');
        const want = await other.evaluate(({ cfg, duty, sources }) => {
          const { simulateChannel, evaluateMix, sampleAt, STRIP_SAMPLES, STRIP_WINDOW_MS } = window.ks;
          const end = duty.t.at(-1);
          const step = STRIP_WINDOW_MS / (STRIP_SAMPLES - 1);
          const samples = [];
          for (let i = 0; i < STRIP_SAMPLES; i++) {
            const at = end - STRIP_WINDOW_MS + i * step;
            const vals = new Map(Object.entries(sources).map(([id, h]) => [id, sampleAt(h, at)]).filter(([, v]) => Number.isFinite(v)));
            samples.push({ tmix: evaluateMix(cfg, (id) => vals.get(id) ?? null), maxRawC: vals.size ? Math.max(...vals.values()) : null });
          }
          const first = sampleAt(duty, end - STRIP_WINDOW_MS);
          const r = simulateChannel(cfg, samples, step / 1000, Number.isFinite(first) ? first : 0);
          return { target: [...r.target], output: [...r.output] };
        }, seen);
        assert.deepEqual(seen.target, want.target);
        assert.deepEqual(seen.output, want.output);
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'the margins chart scales -2..9 K margins with a 3 K band to -5..15 and asks the trial log for the 24-hour range',
    async run({ page, origin }) {
      await page.addInitScript(() => { window.__fakeSeed = { config: { smart: { version: 1, mode: 'trial', engageBandC: 3 } } }; });
      await boot(page, origin);
      await page.evaluate(() => {
        window.__ks.app.place.setWorkspace('smart');
        window.__ks.app.place.setStageView('graph');
      });
      await page.waitForSelector('#graph-stage[data-mode=margins] .sm-margins-cv');
      assert.match(await page.textContent('#graph-stage .gs-head'), /Margins/);
      assert.equal(await page.evaluate(() => window.__ks.views.graph.margins.lastScale?.margin.join('..')), '-5..15');
      await page.evaluate(() => {
        const now = Date.now();
        [-2, 0, 4, 9].forEach((m, i) => window.__ks.app.smart.record({
          state: 'trial', dba: { plan: 30, actual: 52 }, components: { cpu: { meas: 80 - m, pred: 81 - m, ceilingEff: 80 }, coolant: { meas: 30, pred: 30, ceilingEff: 35 } },
        }, now - 60_000 + i * 10_000));
      });
      await page.waitForFunction(() => window.__ks.views.graph.margins.lastScale?.noise[1] === 55, null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => window.__ks.views.graph.margins.lastScale.margin.join('..')), '-5..15');
      // The 24-hour range reads the trial log; an empty one leaves the empty state.
      await page.click('#graph-stage .gs-head .seg button[data-value=day]');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'smart_trial_series'), null, { timeout: 5000 });
    },
  },
  {
    name: 'a tune report replays on the 30..70 °C scale with its kind in the head',
    async run({ page, origin }) {
      const report = {
        v: 1, tuneId: 'r1', kind: 'precise', startedAtMs: Date.UTC(2026, 2, 4, 9, 30), durationS: 600, thresholds: { coolantHard: 45, tctlHard: 95 },
        phases: [{ id: 'P0', startS: 0, endS: 200 }, { id: 'P1', startS: 200, endS: 600 }],
        trace: { cols: ['t', 'phase', 'coolant', 'tctl', 'gpuCore', 'p:coolant', 'cpuW', 'gpuW', 'd:/lpc/nct6701d/0/control/0'],
          rows: Array.from({ length: 61 }, (_, i) => [i * 10, i < 20 ? 0 : 1, 35 + i * 0.2, 40 + i * 0.3, 38 + i * 0.25, 35.5 + i * 0.2, 90, 150, 30 + i]) },
      };
      await page.addInitScript((r) => { window.__fakeSeed = { tuneReports: { r1: r } }; }, report);
      await boot(page, origin);
      await page.evaluate(() => {
        window.__ks.app.place.setWorkspace('smart');
        window.__ks.app.place.setStageView('graph');
        window.__ks.app.select('tuneReport', 'r1');
      });
      await page.waitForSelector('#graph-stage[data-mode=tune] .tn-replay-cv');
      await page.waitForFunction(() => window.__ks.views.graph.replay.lastScale, null, { timeout: 5000 });
      const scale = await page.evaluate(() => window.__ks.views.graph.replay.lastScale);
      assert.deepEqual(scale, { temp: [30, 70], powerW: 200, endS: 600 });
      assert.match(await page.textContent('#graph-stage .gs-head'), /Test data.*Precise test · /);
    },
  },
];
