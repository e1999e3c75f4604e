// The guided test in a real browser against the in-page program, which records every call: the
// wizard asking again while a self-clearing check fails, Stop asking first and then stopping the
// test, a stored report with its comparison and decision buttons, and applying it.
import assert from 'node:assert/strict';

const NOW = Date.UTC(2026, 11, 10, 12, 0);

const report = {
  v: 1, tuneId: 'r1', kind: 'standard', startedAtMs: NOW - 3_600_000, endedAtMs: NOW - 2_850_000, durationS: 750, outcome: 'completed',
  accepted: true, confidence: 'high', fingerprint: '',
  model: { version: 1, tuneId: 'r1', revision: 1, tunedAt: NOW - 2_850_000, params: { pptObsW: { value: 140, status: 'fitted' } } },
  headline: { code: 'quieter', scenario: 'gaming', dDb: 4.2 },
  scenarios: [{ id: 'gaming', cpuW: 90, gpuW: 250, before: { dba: 38, cpu: 70, gpuCore: 66, coolant: 36 }, after: { dba: 33.6, cpu: 71, gpuCore: 69, coolant: 39 } }],
  learned: [{ code: 'ambient', args: { c: 23.4 } }],
  verify: { coolantRmseK: 0.31, gpuCoreRmseK: 0.84, coolantSsErrK: 0.1 },
  thresholds: {}, trace: { hz: 1, cols: ['t', 'coolant'], rows: [[0, 30], [1, 30.2]] },
};

function seed(extra = {}) {
  return { ui: { lastWorkspace: 'smart' }, config: { smart: { version: 1, mode: 'off', ceilingC: 80, character: 'balanced' } }, ...extra };
}

async function boot(page, origin, s = seed(), query = '') {
  await page.addInitScript((x) => { window.__fakeSeed = x; }, s);
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);
const select = (page, kind, id) => page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
const waitToast = (page, re) => page.waitForFunction((src) => [...document.querySelectorAll('.toast .msg')].some((t) => new RegExp(src).test(t.textContent)), re.source, { timeout: 8000 });

async function waitCalls(page, cmd, n, timeout) {
  await page.waitForFunction(([c, k]) => window.fakeProgram.calls.filter((x) => x.cmd === c).length >= k, [cmd, n], { timeout });
}

export const tests = [
  {
    name: 'the wizard asks again every 5 s while the history check fails, and stops once it passes',
    async run({ page, origin }) {
      const failing = { checks: [{ id: 'engineLink', ok: true }, { id: 'history', ok: false, level: 'block' }] };
      const passing = { checks: [{ id: 'engineLink', ok: true }, { id: 'history', ok: true }] };
      await boot(page, origin, seed({ tunePreflights: [failing, failing, passing] }));
      await select(page, 'tune', 'new');
      await page.waitForSelector('#insp-body .tn-chk.bad[data-check="history"]');
      assert.equal(await page.locator('#insp-body [data-act="tn-start"]').isDisabled(), true);
      assert.match(await page.locator('#insp-body .tn-status').textContent(), /1 point to fix first/);
      const t0 = Date.now();
      await waitCalls(page, 'tune_preflight', 3, 20_000);
      assert.ok(Date.now() - t0 >= 8000, 'two re-checks took at least two periods');
      await page.waitForFunction(() => document.querySelector('#insp-body .tn-status')?.textContent === 'Everything is ready.');
      assert.equal(await page.locator('#insp-body [data-act="tn-start"]').isDisabled(), false);
      const settled = (await callsOf(page, 'tune_preflight')).length;
      await page.waitForTimeout(6000);
      assert.equal((await callsOf(page, 'tune_preflight')).length, settled, 'no re-check once every check passes');
    },
  },
  {
    name: 'Start sends the options, and Stop asks first, then sends tune_abort with the user reason',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'tune', 'new');
      await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-start"]')?.disabled === false);
      await page.fill('#insp-body .tn-room', '23.5');
      await page.click('#insp-body [data-act="tn-start"]');
      const [start] = await callsOf(page, 'tune_start');
      assert.equal(start.args.kind, 'standard');
      assert.equal(start.args.roomTempC, 23.5);
      assert.equal(start.args.allowBusy, false);
      await waitToast(page, /Test started: Esc stops it at any time\./);
      await select(page, 'tune', 'live');
      await page.waitForSelector('#insp-body [data-act="tn-stop"]');
      await page.click('#insp-body [data-act="tn-stop"]');
      await page.waitForSelector('.pop.confirm');
      assert.equal((await callsOf(page, 'tune_abort')).length, 0, 'nothing is sent before the answer');
      await page.locator('.pop.confirm button').last().click();
      await waitCalls(page, 'tune_abort', 1, 8000);
      assert.deepEqual((await callsOf(page, 'tune_abort'))[0].args, { reason: 'user' });
    },
  },
  {
    name: 'a stored report shows its result, comparison and decisions; Apply sends tune_apply and says so',
    async run({ page, origin }) {
      await boot(page, origin, seed({ tuneReports: { r1: report } }));
      await select(page, 'tuneReport', 'r1');
      await page.waitForSelector('#insp-body [data-card="tn-act"]');
      assert.match(await page.evaluate(() => document.body.textContent), /This PC is measured/);
      const text = await page.locator('#insp-body').textContent();
      assert.match(text, /−4\.2 dB in games, within your ceilings/);
      assert.match(text, /Room air measured at ≈ 23\.4/);
      assert.equal(await page.locator('#insp-body .tn-ba-row.smart span.worse').count(), 2, 'GPU 69 against 66 and water 39 against 36 run warmer');
      assert.equal(await page.locator('#insp-body [data-act="tn-trial"]').count(), 1);
      await page.click('#insp-body [data-act="tn-apply"]');
      await waitCalls(page, 'tune_apply', 1, 8000);
      assert.deepEqual((await callsOf(page, 'tune_apply'))[0].args, { id: 'r1', choice: 'apply' });
      await waitToast(page, /Model saved\. Smart is active, prudent for 24 h\./);
      await page.waitForFunction(() => window.__ks.app.config.smart?.mode === 'active');
    },
  },
  {
    name: 'a report that cannot be loaded says so and is not asked again',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'tuneReport', 'gone');
      await page.waitForFunction(() => /This report is no longer available: report not found/.test(document.querySelector('#insp-body')?.textContent ?? ''));
      await page.evaluate(() => window.__ks.app.notify());
      await page.waitForTimeout(300);
      assert.equal((await callsOf(page, 'tune_report')).length, 1);
    },
  },
];
