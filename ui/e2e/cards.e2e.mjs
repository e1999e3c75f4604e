// A header's cards and curve menus in a real browser against the in-page program: the floors a
// pump's output and emergency settings never go below, the source, VELAIR, gust and feed-forward
// cards, Smart's notes on them, and the preset and copy menus with their undo.
import assert from 'node:assert/strict';
import { openCard, ownHeader } from './header_steps.mjs';

const CPU_FAN = '/lpc/nct6701d/0/control/0';
const PUMP = '/lpc/nct6701d/0/control/1';
const FAN_1 = '/lpc/nct6701d/0/control/2';
const CPU_TEMP = '/amdcpu/0/temperature/2';
const BOARD_TEMP = '/lpc/nct6701d/0/temperature/0';
const GONE = '/lpc/nct6701d/0/temperature/9';
const GONE_FAN = '/lpc/nct6701d/0/control/9';

const source = (sensorId, weight = 1) => ({ sensorId, weight, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 });
/** An owned fan channel as the program stores it; `extra` replaces whole members. */
const channel = (id, name, extra = {}) => ({
  channelId: id, name, enabled: true, kind: 'fan',
  mix: { op: 'max', sources: [source(CPU_TEMP)] },
  curve: { type: 'points', points: [{ tempC: 30, pwmPct: 20 }, { tempC: 50, pwmPct: 40 }, { tempC: 70, pwmPct: 75 }, { tempC: 85, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
  feedForward: { enabled: false, source: 'gpuPower', gainPctPerUnit: 0, leadSec: 0, maxBoostPct: 0 },
  slew: { mode: 'expo', tauAttackSec: 0.2, tauReleaseSec: 14, upRatePctPerSec: 1000, downRatePctPerSec: 4 },
  gust: { enabled: false, waveform: 'perlin', ampPct: 4, periodSec: 18, jitter: 0.4, fadeBandPct: 8, seed: 1337 },
  output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
  emergency: { tempC: 90, pwmPct: 100, clearHystC: 5 }, dropoutFallbackPct: 60,
  calibration: { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
  ...extra,
});

async function boot(page, origin, { seed = null, query = '' } = {}) {
  if (seed) await page.addInitScript((s) => { window.__fakeSeed = s; }, seed);
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
}

async function showHeader(page, id) {
  await page.click(`#ol-body .row[data-id="${id}"]`);
  await page.waitForSelector('#insp-body [data-card="ch-curve"]');
}

/** The slider row of a card by its label. */
const row = (card, label) => card.locator('.srow', { has: card.page().locator('.srow-l', { hasText: new RegExp(`^${label}$`) }) });
const rowLabels = (card) => card.locator('.srow-l').allTextContents();

/** Types a value into a row's number box and leaves it, as a user does. */
async function typeInto(card, label, value) {
  const box = row(card, label).locator('.num-box input');
  await box.fill(String(value));
  await box.press('Enter');
}

/** The stored channel once `pred` holds for it (the program's configuration, after the page's save). */
async function stored(page, id, pred, timeout = 5000) {
  const until = Date.now() + timeout;
  for (;;) {
    const ch = await page.evaluate((cid) => (window.fakeProgram.config.channels ?? []).find((c) => c.channelId === cid) ?? null, id);
    if (ch && pred(ch)) return ch;
    if (Date.now() > until) throw new Error(`the stored channel ${id} never matched ${pred}: ${JSON.stringify(ch)}`);
    await page.waitForTimeout(100);
  }
}

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent));
const waitToast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast .msg')].some((e) => e.textContent === t), text, { timeout: 5000 });
const menuLabels = (page) => page.locator('.menu .menu-item .lbl').allTextContents();
const clickMenu = (page, label) => page.locator('.menu .menu-item', { hasText: label }).first().click();
const presetNames = (page) => page.evaluate(() => (window.fakeProgram.ui.curvePresets ?? []).map((p) => p.name));

export const tests = [
  {
    name: 'a pump\'s output and emergency settings never go below its floors, a fan\'s below its own',
    async run({ page, origin }) {
      await boot(page, origin);
      await ownHeader(page, PUMP);
      const out = await openCard(page, 'ch-out');
      const labels = await rowLabels(out);
      assert.ok(!labels.includes('Spin-up kick'), 'a pump has no spin-up kick');
      assert.equal(await out.getByText('Zero-RPM', { exact: true }).count(), 0, 'a pump has no Zero-RPM row');
      assert.match(await out.textContent(), /Pump: never stopped, running floor 30\s?%\./);
      await typeInto(out, 'Min start', 5);
      await typeInto(out, 'Max', 12);
      let ch = await stored(page, PUMP, (c) => c.output.maxPct !== 100);
      assert.deepEqual([ch.output.minStartPct, ch.output.maxPct], [30, 30]);
      const emg = await openCard(page, 'ch-emg');
      await typeInto(emg, 'Duty', 20);
      await typeInto(emg, 'Sensor lost', 10);
      ch = await stored(page, PUMP, (c) => c.emergency.pwmPct !== 100 || c.dropoutFallbackPct !== 100);
      await page.waitForTimeout(600);
      ch = await stored(page, PUMP, () => true);
      assert.deepEqual([ch.emergency.pwmPct, ch.dropoutFallbackPct], [60, 60]);
      for (const label of ['Duty', 'Sensor lost']) assert.equal(await row(emg, label).locator('input[type=range]').getAttribute('min'), '60');

      // A fan: the emergency duty stops at 50 %, the sensor-lost duty at 30 %, the maximum at 10 %.
      await ownHeader(page, FAN_1);
      const fanEmg = await openCard(page, 'ch-emg');
      await typeInto(fanEmg, 'Duty', 20);
      await typeInto(fanEmg, 'Sensor lost', 5);
      const fanOut = await openCard(page, 'ch-out');
      await typeInto(fanOut, 'Max', 2);
      ch = await stored(page, FAN_1, (c) => c.output.maxPct !== 100 && c.dropoutFallbackPct !== 60);
      assert.deepEqual([ch.emergency.pwmPct, ch.dropoutFallbackPct, ch.output.maxPct], [50, 30, 10]);
    },
  },
  {
    name: 'an emergency trigger edit is not undone, and Zero-RPM stops at most 10 % and under the minimum start',
    async run({ page, origin }) {
      await boot(page, origin, { seed: { config: { channels: [channel(CPU_FAN, 'CPU Fan')] } } });
      await showHeader(page, CPU_FAN);
      const emg = await openCard(page, 'ch-emg');
      await typeInto(emg, 'Trigger', 80);
      await stored(page, CPU_FAN, (c) => c.emergency.tempC === 80);
      // An undo step made before it (a gust switched on) is what Undo takes back; the trigger stays.
      await page.locator('#insp-body [data-card="ch-gust"] .card-extra .switch').click();
      await stored(page, CPU_FAN, (c) => c.gust.enabled === true);
      await page.click('#ctx-undo');
      const after = await stored(page, CPU_FAN, (c) => c.gust.enabled === false);
      assert.equal(after.emergency.tempC, 80);

      for (const [minStart, stop] of [[20, 10], [5, 4], [1, 1]]) {
        let out = await openCard(page, 'ch-out');
        await typeInto(out, 'Min start', minStart);
        await stored(page, CPU_FAN, (c) => c.output.minStartPct === minStart);
        await out.locator('label.switch:has(input[aria-label="Zero-RPM"])').click();
        const ch = await stored(page, CPU_FAN, (c) => c.output.stopPct > 0);
        assert.equal(ch.output.stopPct, stop, `min start ${minStart}`);
        out = await openCard(page, 'ch-out');
        assert.equal(await row(out, 'Stop below').locator('input[type=range]').getAttribute('max'), String(Math.max(1, minStart)));
        await out.locator('label.switch:has(input[aria-label="Zero-RPM"])').click();
        await stored(page, CPU_FAN, (c) => c.output.stopPct === 0);
        assert.equal(await row(await openCard(page, 'ch-out'), 'Stop below').count(), 0);
      }
    },
  },
  {
    name: 'the source card: weights only for "weighted", a vanished sensor stays as "Missing sensor", and two sources make a logical sensor',
    async run({ page, origin }) {
      const seed = { config: { channels: [channel(CPU_FAN, 'CPU Fan', { mix: { op: 'max', sources: [source(CPU_TEMP), source(GONE)] } })] } };
      await boot(page, origin, { seed });
      await showHeader(page, CPU_FAN);
      let src = await openCard(page, 'ch-src');
      assert.match(await src.locator('.card-sum').textContent(), /^Max · Core \(Tctl\/Tdie\), Missing sensor$/);
      assert.deepEqual(await src.locator('.src-name').allTextContents(), ['Core (Tctl/Tdie)', 'Missing sensor']);
      assert.ok(!(await rowLabels(src)).includes('Weight'));
      await src.locator('.seg button', { hasText: 'Weighted' }).click();
      await stored(page, CPU_FAN, (c) => c.mix.op === 'weighted');
      src = await openCard(page, 'ch-src');
      assert.deepEqual((await rowLabels(src)).filter((l) => l === 'Weight').length, 2);
      // The missing source is kept through the edit, until the user removes it.
      let ch = await stored(page, CPU_FAN, () => true);
      assert.deepEqual(ch.mix.sources.map((s) => s.sensorId), [CPU_TEMP, GONE]);
      await src.locator('.seg button', { hasText: 'Avg' }).click();
      await stored(page, CPU_FAN, (c) => c.mix.op === 'avg');
      src = await openCard(page, 'ch-src');
      assert.ok(!(await rowLabels(src)).includes('Weight'));

      // Two sources: the combination becomes a logical sensor that the header then reads.
      const convert = src.locator('[data-act=mix-convert]');
      assert.equal(await convert.textContent(), 'Make a logical sensor…');
      assert.equal(await convert.getAttribute('title'), 'Saves this combination as a reusable logical sensor and uses it here');
      await convert.click();
      await page.locator('.modal .btn-primary').click();
      ch = await stored(page, CPU_FAN, (c) => c.mix.sources.length === 1 && c.mix.sources[0].sensorId.startsWith('vs:'));
      const logical = await page.evaluate(() => window.fakeProgram.config.virtualSensors);
      assert.equal(logical.length, 1);
      assert.equal(ch.mix.sources[0].sensorId, logical[0].id);
      src = await openCard(page, 'ch-src');
      assert.equal(await src.locator('[data-act=mix-convert]').count(), 0, 'one source has nothing to combine');
      await src.locator('[data-act=open-logical]').click();
      await page.waitForFunction((id) => window.__ks.app.selection?.kind === 'sensor' && window.__ks.app.selection.id === id, logical[0].id);
    },
  },
  {
    name: 'VELAIR\'s quick buttons follow the slew, gust and feed-forward controls wait for their switch',
    async run({ page, origin }) {
      await boot(page, origin, { seed: { config: { channels: [channel(CPU_FAN, 'CPU Fan')] } } });
      await showHeader(page, CPU_FAN);
      const lit = async () => (await openCard(page, 'ch-velair')).locator('.velair-quick .btn.on').allTextContents();
      assert.deepEqual(await lit(), ['Default']);
      await typeInto(await openCard(page, 'ch-velair'), 'Ramp-down', 14.5);
      await stored(page, CPU_FAN, (c) => c.slew.tauReleaseSec === 14.5);
      await page.waitForFunction(() => document.querySelectorAll('#insp-body .velair-quick .btn.on').length === 0, null, { timeout: 3000 });
      await (await openCard(page, 'ch-velair')).locator('.velair-quick .btn', { hasText: 'Whisper' }).click();
      const ch = await stored(page, CPU_FAN, (c) => c.slew.tauReleaseSec === 30);
      assert.deepEqual([ch.slew.mode, ch.slew.tauAttackSec], ['expo', 0.2]);
      assert.deepEqual(await lit(), ['Whisper']);

      for (const [card, head, field, member] of [['ch-gust', 'Organic gust', 'Amount', 'gust'], ['ch-ff', 'Feed-forward', 'Max boost', 'feedForward']]) {
        let c = await openCard(page, card);
        assert.equal(await row(c, field).locator('input[type=range]').isDisabled(), true, `${card} off`);
        assert.equal(await c.locator(`.ch-${card.slice(3)}`).getAttribute('title'), head);
        await c.locator('.card-extra .switch').click();
        await stored(page, CPU_FAN, (x) => x[member].enabled === true);
        c = await openCard(page, card);
        assert.equal(await row(c, field).locator('input[type=range]').isDisabled(), false, `${card} on`);
      }
    },
  },
  {
    name: 'a controlled header missing from the scan keeps its gust and feed-forward switches locked and says why on hover, in English and French',
    async run({ page, origin }) {
      const seed = { config: { channels: [channel(GONE_FAN, 'Old fan'), channel(FAN_1, 'Fan 1')] } };
      for (const [query, why] of [['', 'On BIOS: take control first'], ['?lang=fr', 'Sur BIOS : prenez d\'abord le contrôle']]) {
        await boot(page, origin, { seed, query });
        await showHeader(page, GONE_FAN);
        for (const card of ['ch-gust', 'ch-ff']) {
          const lock = page.locator(`#insp-body [data-card="${card}"] .card-extra > .head-ctl`);
          assert.equal(await lock.getAttribute('title'), why, `${card} ${query}`);
          assert.equal(await lock.locator('input[role=switch]').isDisabled(), true, `${card} ${query}`);
          await lock.hover();
        }
        // The header the engine drives has its switches as they are.
        await showHeader(page, FAN_1);
        for (const card of ['ch-gust', 'ch-ff']) {
          assert.equal(await page.locator(`#insp-body [data-card="${card}"] .head-ctl`).count(), 0, `${card} ${query}`);
          assert.equal(await page.locator(`#insp-body [data-card="${card}"] .card-extra input[role=switch]`).isDisabled(), false, `${card} ${query}`);
        }
      }
      const ch = await stored(page, GONE_FAN, () => true);
      assert.deepEqual([ch.gust.enabled, ch.feedForward.enabled], [false, false]);
    },
  },
  {
    name: 'feed-forward says when its signal is missing, and Smart driving the header notes the curve and the anticipation',
    async run({ page, origin }) {
      const ff = { enabled: true, source: 'gpuPower', gainPctPerUnit: 0.2, leadSec: 2, maxBoostPct: 20 };
      const seed = {
        config: { channels: [channel(CPU_FAN, 'CPU Fan', { feedForward: ff })] },
        runtime: { channels: { [CPU_FAN]: { level: 'auto', mode: 'curve', ffSource: 'missing' } } },
        health: { smart: { available: true, version: 1, mode: 'active', state: 'active', confidence: 'medium' } },
      };
      await boot(page, origin, { seed });
      await showHeader(page, CPU_FAN);
      const text = (sel) => page.evaluate((s) => {
        const el = document.querySelector(s);
        return el && !el.hidden ? el.textContent : null;
      }, sel);
      await openCard(page, 'ch-ff');
      await page.waitForFunction(() => document.querySelector('#insp-body .ff-live.warn:not([hidden])'), null, { timeout: 5000 });
      assert.equal(await text('#insp-body .ff-live'), 'This signal is not available on this PC: no anticipation. Pick another signal.');
      assert.equal(await text('#insp-body [data-card="ch-ff"] .ch-smart-note'), null);
      assert.equal(await text('#insp-body [data-card="ch-curve"] .ch-smart-note'), null);

      // Smart takes the header at its full level: both cards say what the user's settings are for now.
      await page.evaluate((id) => {
        window.fakeProgram.seed.runtime = { channels: { [id]: { level: 'auto', mode: 'curve', ffSource: 'missing' } }, smart: { state: 'active', channels: { [id]: { applied: { level: 'full', smartPct: 40, curvePct: 35 } } } } };
      }, CPU_FAN);
      await page.waitForFunction(() => !document.querySelector('#insp-body [data-card="ch-ff"] .ch-smart-note')?.hidden, null, { timeout: 8000 });
      assert.equal(await text('#insp-body [data-card="ch-ff"] .ch-smart-note'), 'Smart already anticipates the load on this header; this setting only applies when Smart falls back.');
      assert.equal(await text('#insp-body .ff-live'), null, 'the live line gives way to the note');
      assert.equal(await text('#insp-body [data-card="ch-curve"] .ch-smart-note'), 'Your curve: used whenever Smart falls back.');

      // At the lite level the curve note stays and the feed-forward line comes back.
      await page.evaluate((id) => {
        window.fakeProgram.seed.runtime = { channels: { [id]: { level: 'auto', mode: 'curve', ffSource: 'missing' } }, smart: { state: 'active', channels: { [id]: { applied: { level: 'lite', smartPct: 40, curvePct: 35 } } } } };
      }, CPU_FAN);
      await page.waitForFunction(() => !document.querySelector('#insp-body .ff-live')?.hidden, null, { timeout: 8000 });
      assert.equal(await text('#insp-body [data-card="ch-ff"] .ch-smart-note'), null);
      assert.equal(await text('#insp-body [data-card="ch-curve"] .ch-smart-note'), 'Your curve: used whenever Smart falls back.');
    },
  },
  {
    name: 'saving a preset refuses a built-in name, asks before replacing one, and a deleted preset comes back at the end with Undo',
    async run({ page, origin }) {
      const seed = {
        config: { channels: [channel(CPU_FAN, 'CPU Fan')] },
        ui: { curvePresets: [{ name: 'Night', curve: { type: 'points', points: [{ tempC: 30, pwmPct: 10 }, { tempC: 80, pwmPct: 60 }], hystUpC: 1, hystDownC: 3 } },
          { name: 'Mine', curve: { type: 'linear', points: [{ tempC: 20, pwmPct: 0 }, { tempC: 90, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 } }] },
      };
      await boot(page, origin, { seed });
      await showHeader(page, CPU_FAN);
      const presets = () => page.locator('#insp-body [data-card="ch-curve"] .card-foot .btn', { hasText: 'Presets' }).click();
      await presets();
      assert.deepEqual(await menuLabels(page), ['Silent', 'Balanced', 'Performance', 'Linear', 'Steps', 'Night', 'Mine', 'Save curve as preset…', 'Delete a preset…']);

      await clickMenu(page, 'Save curve as preset…');
      const dialog = page.locator('.modal', { hasText: 'Preset name:' });
      await dialog.locator('input').fill(' Silent ');
      await dialog.locator('.btn-primary').click();
      assert.equal(await dialog.locator('.form-err').textContent(), 'This name belongs to a built-in preset');
      assert.equal(await dialog.count(), 1, 'the dialog stays open');
      await dialog.locator('input').fill('silent');
      await dialog.locator('.btn-primary').click();
      await waitToast(page, 'Preset "silent" saved');
      assert.deepEqual(await presetNames(page), ['Night', 'Mine', 'silent']);

      // The same name again: a confirmation, and the preset is replaced where it stands.
      await presets();
      await clickMenu(page, 'Save curve as preset…');
      await dialog.locator('input').fill('Mine');
      await dialog.locator('.btn-primary').click();
      const ask = page.locator('.pop.confirm');
      await ask.waitFor();
      assert.match(await ask.textContent(), /A preset named "Mine" already exists\. Replace it with the current curve\?/);
      await ask.locator('.btn', { hasText: 'Replace' }).click();
      await waitToast(page, 'Preset "Mine" saved');
      assert.deepEqual(await presetNames(page), ['Night', 'Mine', 'silent']);
      const mine = await page.evaluate(() => window.fakeProgram.ui.curvePresets[1].curve);
      assert.deepEqual(mine.points.map((p) => [p.tempC, p.pwmPct]), [[30, 20], [50, 40], [70, 75], [85, 100]]);

      // Deleting Night, then Undo: it comes back, at the end, with its own curve.
      await presets();
      await clickMenu(page, 'Delete a preset…');
      await page.waitForFunction(() => [...document.querySelectorAll('.menu .menu-item.danger')].length === 3);
      await page.locator('.menu .menu-item.danger', { hasText: 'Night' }).click();
      await waitToast(page, 'Preset "Night" deleted');
      assert.deepEqual(await presetNames(page), ['Mine', 'silent']);
      await page.locator('.toast', { hasText: 'Preset "Night" deleted' }).locator('button', { hasText: 'Undo' }).click();
      await page.waitForFunction(() => window.fakeProgram.ui.curvePresets.length === 3);
      assert.deepEqual(await presetNames(page), ['Mine', 'silent', 'Night']);
      const night = await page.evaluate(() => window.fakeProgram.ui.curvePresets[2].curve);
      assert.deepEqual([night.points.length, night.hystUpC, night.hystDownC], [2, 1, 3]);
    },
  },
  {
    name: '"All other headers" copies the curve to every other controlled header as one undo step',
    async run({ page, origin }) {
      await boot(page, origin, { query: '?own=all' });
      await showHeader(page, CPU_FAN);
      const curves = () => page.evaluate(() => Object.fromEntries(window.fakeProgram.config.channels.map((c) => [c.channelId, JSON.stringify(c.curve.points)])));
      const before = await curves();
      assert.equal(new Set(Object.values(before)).size, 4, 'four different curves to start with');
      await page.click('#insp-head [data-act=more]');
      await clickMenu(page, 'Copy curve to…');
      await page.waitForFunction(() => [...document.querySelectorAll('.menu .menu-item .lbl')].some((e) => /^All other headers/.test(e.textContent)));
      assert.deepEqual(await menuLabels(page), ['AIO Pump', 'System Fan #1', 'System Fan #2', 'All other headers (3)']);
      await clickMenu(page, 'All other headers (3)');
      await waitToast(page, 'Curve copied to 3 headers');
      await page.waitForFunction(() => new Set(window.fakeProgram.config.channels.filter((c) => c.kind !== 'pump').map((c) => JSON.stringify(c.curve.points))).size === 1);
      const copied = await curves();
      assert.equal(copied[FAN_1], before[CPU_FAN]);
      await page.click('#ctx-undo');
      await page.waitForFunction((b) => window.fakeProgram.config.channels.every((c) => JSON.stringify(c.curve.points) === b[c.channelId]), before, { timeout: 5000 });
      assert.equal(await page.isDisabled('#ctx-undo'), true, 'the whole copy was one undo step');
      assert.ok((await toasts(page)).includes('Curve copied to 3 headers'));
    },
  },
];
