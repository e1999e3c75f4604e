// The guided test in a real browser against the in-page program, which records every call: the
// wizard asking again while a self-clearing check fails, Stop asking first and then stopping the
// test, a stored report with its comparison and decision buttons, and applying it; the test's chip
// and takeover over the stage with its strip chart, the toast at its end, and the safety drills.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { saveShot } from './save_shot.mjs';

const shots = process.env.KESTROVA_SHOTS ?? join(dirname(fileURLToPath(import.meta.url)), 'shots');
mkdirSync(shots, { recursive: true });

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
  // A page with a live 3D view boots slowly on a loaded machine.
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);
const select = (page, kind, id) => page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
const waitToast = (page, re) => page.waitForFunction((src) => [...document.querySelectorAll('.toast .msg')].some((t) => new RegExp(src).test(t.textContent)), re.source, { timeout: 8000 });

async function waitCalls(page, cmd, n, timeout) {
  await page.waitForFunction(([c, k]) => window.fakeProgram.calls.filter((x) => x.cmd === c).length >= k, [cmd, n], { timeout });
}

/** Hands the page a program event, as the program's transport does. */
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__kestrova.receive({ event: e, payload: p }), [event, payload]);

const PHASES = [
  { id: 'P0', startS: 0, durS: 30 }, { id: 'P1', startS: 30, durS: 90 }, { id: 'P2', startS: 120, durS: 150 }, { id: 'P3', startS: 270, durS: 150 },
  { id: 'P4', startS: 420, durS: 0, skipped: true, skipWhy: 'noDuo' }, { id: 'P5', startS: 420, durS: 180 }, { id: 'P6', startS: 600, durS: 90 }, { id: 'P7', startS: 690, durS: 60 },
];
const running = (extra = {}) => ({
  state: 'running', tuneId: 't9', kind: 'standard', phase: 'P2', phaseIndex: 2, tS: 130, totalS: 750, phases: PHASES,
  thresholds: { coolantHard: 55, tctlHard: 96, gpuCoreHard: 88, hotspotHard: 100, memHard: 100, tctlThrottle: 95, coolantA1: 50, hotspotA1: 95, memA1: 95 },
  helper: { pid: 4, isa: 'avx2', workers: 8, cpuW: 131.6, cpuTargetW: 140, cpuDuty: 1, gpuDuty: 0 }, ...extra,
});
const progress = (tS, coolant) => ({
  tuneId: 't9', phase: 'P2', phaseIndex: 2, tS, totalS: 750,
  live: { coolant, tctl: 70 + tS / 100, gpuCore: 40, gpuHotspot: null, gpuMemory: null, cpuW: 130, gpuW: 20 },
  lines: { coolant: 55, coolantA1: 50, tctl: 96, gpuCore: 88 },
});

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
    name: 'checks answered while the engine was away run again by themselves once its link is up',
    async run({ page, origin }) {
      const away = { checks: [{ id: 'engineLink', ok: false, level: 'block' }, { id: 'helper', ok: true }] };
      const back = { checks: [{ id: 'engineLink', ok: true }, { id: 'helper', ok: true }] };
      await boot(page, origin, seed({ health: { health: 'offline' }, tunePreflights: [away, back] }));
      await select(page, 'tune', 'new');
      await page.waitForSelector('#insp-body .tn-chk.bad[data-check="engineLink"]');
      assert.match(await page.locator('#insp-body .tn-chk.bad[data-check="engineLink"]').textContent(), /The engine is not connected/);
      assert.equal(await page.locator('#insp-body [data-act="tn-start"]').isDisabled(), true);
      await page.waitForTimeout(1500);
      assert.equal((await callsOf(page, 'tune_preflight')).length, 1, 'a failed link is not a check that clears by itself');
      await page.evaluate(() => { window.fakeProgram.seed.health = {}; });
      await page.waitForFunction(() => document.querySelector('#insp-body .tn-status')?.textContent === 'Everything is ready.', null, { timeout: 15_000 });
      assert.equal((await callsOf(page, 'tune_preflight')).length, 2);
      assert.equal(await page.locator('#insp-body [data-act="tn-start"]').isDisabled(), false);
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
    name: 'a report that cannot be loaded says so, is not asked again on every change, and is asked again while its page shows until it loads',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'tuneReport', 'gone');
      await page.waitForFunction(() => /This report is no longer available: report not found/.test(document.querySelector('#insp-body')?.textContent ?? ''));
      await page.evaluate(() => window.__ks.app.notify());
      await page.waitForTimeout(300);
      assert.equal((await callsOf(page, 'tune_report')).length, 1);
      // The program can give it now (its file was briefly locked): the page asks again by itself.
      await page.evaluate((r) => { window.fakeProgram.seed.tuneReports = { gone: { ...r, tuneId: 'gone' } }; }, report);
      await page.waitForSelector('#insp-body [data-card="tn-act"]', { timeout: 12_000 });
      assert.equal((await callsOf(page, 'tune_report')).length, 2);
    },
  },
  {
    name: 'a running test shows its chip on both stage views, and in the smart 3D view its takeover whose strip redraws at most every 250 ms',
    async run({ page, origin }) {
      await boot(page, origin, seed({ ui: { lastWorkspace: 'smart', stageView: { cooling: '3d', control: '3d', sensors: 'graph', smart: '3d' } } }));
      await emit(page, 'tune-state', running());
      await page.waitForSelector('#tune-chip:not(.hidden)');
      await page.waitForSelector('#tune-strip:not(.hidden)');
      assert.equal(await page.evaluate(() => document.querySelector('#stage').classList.contains('tn-on')), true);
      const st = await page.evaluate(() => window.__ks.overlays.state().tune);
      assert.equal(st.chip.phase, '· Phase 2/7');
      assert.equal(st.takeover.segments, 8);
      assert.match(st.takeover.readout, /CPU 132 W \(target 140 W\)/);
      assert.match(st.takeover.readout, /GPU —/);
      assert.equal(await page.locator('#tune-timeline .tn-seg.skipped').count(), 1);
      // Progress four times faster than the strip may redraw: the draws stay within the bound.
      const before = await page.evaluate(() => window.__ks.overlays.state().tune.takeover.draws);
      const t0 = Date.now();
      for (let i = 0; i < 60; i++) {
        await emit(page, 'tune-progress', progress(130 + i, 30 + i * 0.4));
        await page.waitForTimeout(25);
      }
      const elapsed = Date.now() - t0;
      await page.waitForFunction(() => document.querySelector('#tune-strip .tn-lg-e[data-series="coolant"] .tn-lg-v')?.textContent === '54°');
      const draws = (await page.evaluate(() => window.__ks.overlays.state().tune.takeover.draws)) - before;
      assert.ok(draws >= 2, `the strip followed the progress (${draws} draws)`);
      assert.ok(draws <= Math.ceil(elapsed / 250) + 2, `${draws} draws in ${elapsed} ms`);
      assert.equal(await page.locator('#tune-strip .tn-lg-e[data-series="coolant"].near').count(), 1, 'water at 53.6 is near its stop at 55');
      const painted = await page.evaluate(() => {
        const c = document.querySelector('#tune-strip canvas.tn-strip-cv');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      });
      assert.ok(painted > 500, 'the strip has drawn its lines');
      await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
      await page.waitForSelector('#tune-strip.hidden', { state: 'attached' });
      assert.equal(await page.locator('#tune-chip:not(.hidden)').count(), 1, 'the chip stays on the graph view');
      assert.equal(await page.evaluate(() => document.querySelector('#stage').classList.contains('tn-on')), false);
    },
  },
  {
    name: 'while a test runs a toast and the load readout stay clear of the timeline when a banner comes into the column above it between two frames',
    async run({ page, origin }) {
      await boot(page, origin, seed({ ui: { lastWorkspace: 'smart', stageView: { cooling: '3d', control: '3d', sensors: 'graph', smart: '3d' } } }));
      await emit(page, 'tune-state', running());
      await page.waitForSelector('#tune-timeline:not(.hidden)');
      await page.evaluate(() => window.__ks.app.toast('Test started', 'ok'));
      await page.waitForSelector('.toast');
      await page.waitForTimeout(300);
      // The banner's health arrives and the overlap is read in the same task, before any frame.
      const hits = await page.evaluate(() => {
        const h = window.fakeProgram.health();
        window.__kestrova.receive({ event: 'engine-health', payload: { ...h, sentinel: { available: true, enabled: true, state: 'watch', bad: ['cpuPower'] } } });
        const box = (el) => { const r = el?.getBoundingClientRect(); return r && r.width > 0 && r.height > 0 ? r : null; };
        const meet = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
        const timeline = box(document.getElementById('tune-timeline'));
        const burner = box(document.getElementById('tune-burner'));
        return {
          banner: box(document.getElementById('hbanner')) !== null, over: [...document.querySelectorAll('.toast')].some((t) => meet(box(t), timeline)),
          readout: burner !== null && meet(burner, timeline),
        };
      });
      assert.equal(hits.banner, true, 'the banner came');
      assert.equal(hits.over, false, 'a toast lies over the timeline');
      assert.equal(hits.readout, false, 'the load readout lies over the timeline');
    },
  },
  {
    name: 'while a test runs nothing to read lies under something else: the load readout, the banner and the chips, and a toast over a dialog; 1280×820 and 1920×1080 in English and French',
    async run({ page, origin }) {
      const sentinel = { available: true, enabled: true, state: 'watch', bad: ['cpuPower'] };
      await boot(page, origin, seed({ health: { sentinel }, ui: { lastWorkspace: 'smart', stageView: { cooling: '3d', control: '3d', sensors: 'graph', smart: '3d' } } }));
      await emit(page, 'tune-state', running());
      await page.waitForSelector('#tune-burner:not(.hidden)');
      await page.waitForFunction(() => /Sensor faulty|Capteur/.test(document.querySelector('#hbanner')?.textContent ?? ''), null, { timeout: 8000 });
      const covered = () => page.evaluate(() => {
        const box = (el) => { const r = el?.getBoundingClientRect(); return r && r.width > 0 && r.height > 0 ? r : null; };
        const meet = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
        const read = ['#hbanner', '#tune-chip', '#tune-timeline', '#identify-chip', '#calib-chip'].map((q) => [q, box(document.querySelector(q))]).filter(([, r]) => r);
        const burner = box(document.getElementById('tune-burner'));
        return burner ? read.filter(([, r]) => meet(r, burner)).map(([q]) => `the load readout over ${q}`) : ['no load readout'];
      });
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        for (const lang of ['en', 'fr']) {
          await page.setViewportSize({ width, height });
          await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
          await page.waitForFunction((l) => document.documentElement.lang === l, lang);
          await page.waitForTimeout(300);
          assert.deepEqual(await covered(), [], `${width}×${height} ${lang}`);
          await saveShot(page, join(shots, `tune-cover-${width}-${lang}.png`));
        }
      }
      // A toast said while a dialog is open comes clear of the dialog's text.
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => window.__ks.app.openOptions('engine'));
        await page.waitForSelector('#options-modal:not(.hidden)');
        await page.evaluate(() => window.__ks.app.toast('A toast said over the Options', 'ok'));
        await page.waitForSelector('#toasts .toast');
        const hit = await page.evaluate(() => {
          const t = document.getElementById('toasts').getBoundingClientRect();
          const d = document.querySelector('#options-modal > .modal').getBoundingClientRect();
          return Math.min(t.right, d.right) > Math.max(t.left, d.left) && Math.min(t.bottom, d.bottom) > Math.max(t.top, d.top);
        });
        await saveShot(page, join(shots, `tune-toast-dialog-${width}-fr.png`));
        assert.equal(hit, false, `the toast lies over the Options at ${width}×${height}`);
        await page.keyboard.press('Escape');
        await page.waitForSelector('#options-modal.hidden', { state: 'attached' });
        await page.waitForSelector('#toasts .toast', { state: 'detached', timeout: 12_000 });
      }
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
    },
  },
  {
    name: 'the chip stops the test, and a test that ends says so once with a way to its report',
    async run({ page, origin }) {
      await boot(page, origin, seed({ ui: { lastWorkspace: 'control' }, tuneReports: { t9: { ...report, tuneId: 't9', id: 't9' } } }));
      await emit(page, 'tune-state', running());
      await page.waitForSelector('#tune-chip:not(.hidden)');
      await page.click('#tune-chip [data-act="tn-chip-stop"]');
      await waitCalls(page, 'tune_abort', 1, 8000);
      assert.deepEqual((await callsOf(page, 'tune_abort'))[0].args, { reason: 'user' });
      await emit(page, 'tune-state', running({ state: 'done', reportId: 't9' }));
      await waitToast(page, /^Test finished: see the result\.$/);
      await page.locator('.toast button', { hasText: 'Open the report' }).click();
      await page.waitForSelector('#tune-chip.hidden', { state: 'attached' });
      await page.waitForFunction(() => window.__ks.app.selection?.kind === 'tuneReport' && window.__ks.app.selection.id === 't9');
      // A toast on its way out (the action dismissed it) is not an announcement any more.
      const finished = () => page.evaluate(() => [...document.querySelectorAll('.toast:not(.out) .msg')].filter((t) => /Test finished/.test(t.textContent)).length);
      const shown = await finished();
      await page.evaluate(() => window.__ks.app.select('component', 'coolant'));
      await emit(page, 'tune-state', running({ state: 'done', reportId: 't9', phase: 'P7' }));
      await page.waitForTimeout(500);
      assert.equal(await finished(), shown, 'announced once');
    },
  },
  {
    name: 'the drill dialog starts a standard test with the water stop 3 °C above the reading, after a confirmation',
    async run({ page, origin }) {
      await boot(page, origin, seed({ runtime: { sentinel: { version: 1, enabled: true, sensors: { coolant: { id: 'w', quality: 'good', value: 31.24 } } } } }));
      await page.waitForFunction(() => window.__ks.app.runtime()?.sentinel?.sensors?.coolant?.value === 31.24);
      assert.equal(await page.evaluate(() => window.__ks.registry.run('tune.drill')), true);
      await page.waitForSelector('.modal .tn-drill[data-drill="coolant"]');
      assert.match(await page.locator('.modal .tn-drill[data-drill="coolant"]').textContent(), /Water stop at start \+ 3 °C \(34\.2/);
      assert.equal(await page.locator('.modal .tn-drill[data-drill="hotspot"] input').isDisabled(), true, 'no hotspot reading');
      await page.click('.modal [data-act="tn-drill-start"]');
      await page.waitForSelector('.pop.confirm, .modal .m-title');
      await page.locator('.pop.confirm button, .modal .m-actions button').last().click();
      await waitCalls(page, 'tune_start', 1, 8000);
      const [start] = await callsOf(page, 'tune_start');
      assert.equal(start.args.kind, 'standard');
      assert.deepEqual(start.args.drill, { coolantAbortC: 34.2 });
      await page.waitForFunction(() => window.__ks.registry.run('tune.drill') === false);
    },
  },
];
