// Smart mode in a real browser against the in-page program: turning it on from the workspace, a
// profile's ceiling, model rollback and curve restore, the health and trial reports, and page
// titles and texts that are all looked up.
import assert from 'node:assert/strict';
import { rawKeys } from './raw_keys.mjs';

const FAN_1 = '/lpc/nct6701d/0/control/2';
const FAN_2 = '/lpc/nct6701d/0/control/3';
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 10, 12, 0);

const channel = (id, name) => ({
  channelId: id, name, enabled: true, kind: 'fan',
  mix: { op: 'max', sources: [{ sensorId: '/amdcpu/0/temperature/2', weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }] },
  curve: { type: 'points', points: [{ tempC: 30, pwmPct: 30 }, { tempC: 80, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
  output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
  calibration: { startDuty: 0, minDuty: 0, stopDuty: 0, rpmCurve: [], controllable: true },
});

const slots = (n, role, channelId) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId, cfmOverride: null }));
const rig = {
  version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }],
  zones: [
    { id: 'front', name: '', enabled: true, fanCount: 3, fanSize: 120, defaultSpecId: 'arctic-p12', defaultChannelId: FAN_1, content: { type: 'air' }, slots: slots(3, 'intake', FAN_1), pullChannelId: '', pullSpecId: '' },
    {
      id: 'top', name: '', enabled: true, fanCount: 3, fanSize: 120, defaultSpecId: 'arctic-p12', defaultChannelId: FAN_2,
      content: { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop1', portSide: 'front' } },
      slots: slots(3, 'exhaust', FAN_2), pullChannelId: '', pullSpecId: '',
    },
  ],
  pumps: [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: '/lpc/nct6701d/0/control/1', mountZone: 'top', heightRank: 0 }],
  reservoirs: [], probes: [],
};

function seed(extra = {}) {
  return {
    ui: { lastWorkspace: 'smart' },
    rig: { ...rig, ...extra.rig },
    config: {
      channels: [channel(FAN_1, 'Front'), channel(FAN_2, 'Radiator')],
      smart: { version: 1, mode: 'off', ceilingC: 80, character: 'balanced' },
      ...extra.config,
    },
    health: { smart: { available: true, version: 1, mode: 'off', state: 'off', confidence: 'none' } },
    smart: {
      models: [
        { id: 'current', savedAtMs: NOW, revision: 3, tuneId: 't2', tunedAt: NOW - DAY, confidence: 'medium', source: 'tune', usable: true },
        { id: 'm1', savedAtMs: NOW - 5 * DAY, reason: 'replaced', revision: 2, tuneId: 't1', tunedAt: NOW - 9 * DAY, confidence: 'high', source: 'tune', usable: true },
      ],
      snapshot: { atMs: NOW - 2 * DAY, channels: 2, differs: true },
      curves: { [FAN_1]: { type: 'points', points: [{ tempC: 35, pwmPct: 25 }, { tempC: 75, pwmPct: 90 }], hystUpC: 0, hystDownC: 2 } },
      health: {
        atMs: NOW, since: NOW - 21 * DAY, n: 3,
        findings: [
          { code: 'radiatorDust', severity: 'warn', args: { pct: 12 } },
          { code: 'fanSlowing', severity: 'info', args: { ctl: FAN_1, pct: 8 } },
        ],
        series: { gRef: [40, 39, 36], rDw: [0.2, 0.21, 0.22], rGRef: [], pump: [], fans: { [FAN_1]: [1200, 1180, 1100] } },
      },
      trialReport: {
        minutes: 480, trialMin: 480, spanMin: 720, coverage: 0.66, headline: { dbaPlanMedian: 24.5, dbaActualMedian: 29, deltaDb: -4.5 },
        planP99MaxMs: 3.2, faults: 0, ceilingChanges: 2,
        regimes: [
          { id: 'idle', minutes: 300, dbaPlan: 21, dbaActual: 27, comp: { cpu: { meas: 48, pred: 47 }, coolant: { meas: 31, pred: 31.5 } } },
          { id: 'gaming', minutes: 180, dbaPlan: 30, dbaActual: 33, comp: { cpu: { meas: 72, pred: 73 }, gpuCore: { meas: 70, pred: 69 } } },
        ],
        over: { cpu: 2 }, residual: { coolant: { hist: Array.from({ length: 22 }, (_, i) => (i > 8 && i < 14 ? 10 : 1)), mean: 0.3, rms: 0.8, n: 400 } },
        limiter: { cpu: { power: 0.6, light: 0.4 }, gpu: { none: 1 } },
      },
      ...extra.smart,
    },
  };
}

async function boot(page, origin, s = seed()) {
  await page.addInitScript((x) => { window.__fakeSeed = x; }, s);
  await page.goto(`${origin}/frame.html`);
  // Generous: the page boots with its 3D view in software WebGL, slow on a loaded machine.
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
  await page.waitForSelector('#insp-body [data-card="sm-strategy"]', { timeout: 30_000 });
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);
const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((t) => t.textContent));
const waitToast = (page, re) => page.waitForFunction((src) => [...document.querySelectorAll('.toast .msg')].some((t) => new RegExp(src).test(t.textContent)), re.source, { timeout: 8000 });
const select = (page, kind, id) => page.evaluate(([k, i]) => (k ? window.__ks.app.select(k, i) : window.__ks.app.clearSelection()), [kind, id]);
const pageTitle = (page) => page.evaluate(() => (document.querySelector('#insp-body .ih-title, #insp-body .ih-top h2, #insp-body .ih-top .t')?.textContent ?? '').trim());

async function openCard(page, id) {
  const card = page.locator(`#insp-body [data-card="${id}"]`);
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
  return card;
}

/** The newest configuration sent that satisfies `pred`, waiting for it with a generous bound. */
async function lastSmartConfig(page, pred, timeout = 8000) {
  const until = Date.now() + timeout;
  for (;;) {
    const sent = (await callsOf(page, 'set_config')).map((c) => c.args.config).filter(pred);
    if (sent.length > 0) return sent.at(-1);
    if (Date.now() > until) throw new Error('no matching set_config was sent');
    await page.waitForTimeout(100);
  }
}

export const tests = [
  {
    name: 'turning smart on from the workspace sends the settings in normal form, trial then active',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.click('#sm-mode button[data-value="trial"]');
      const cfg = await lastSmartConfig(page, (c) => c.smart?.mode === 'trial');
      assert.equal(cfg.smart.version, 1);
      assert.equal(cfg.smart.ceilingC, 80);
      assert.equal(cfg.smart.character, 'balanced');
      assert.deepEqual(cfg.smart.pressure, { enabled: true, lo: 0.05, hi: 0.2 });
      assert.ok((await toastTexts(page)).includes('Smart trial on: your curves still drive.'));
      await page.click('#sm-mode button[data-value="active"]');
      const active = await lastSmartConfig(page, (c) => c.smart?.mode === 'active');
      assert.equal(active.smart.mode, 'active');
      await waitToast(page, /prudent until a test/);
    },
  },
  {
    name: 'a ceiling typed while the active profile sets it edits only the profile',
    async run({ page, origin }) {
      const s = seed({ config: { profiles: { 'Très calme': { channelOverrides: {}, smart: { ceilingC: 70 } }, Gaming: { channelOverrides: {} } } } });
      await boot(page, origin, s);
      await page.waitForFunction(() => document.querySelector('#sm-ceil-step')?.value === '70');
      await page.fill('#sm-ceil-step', '120');
      await page.press('#sm-ceil-step', 'Enter');
      const cfg = await lastSmartConfig(page, (c) => c.profiles?.['Très calme']?.smart?.ceilingC === 95);
      assert.equal(cfg.smart.ceilingC, 80, 'the smart settings keep their own ceiling');
      assert.equal(await page.inputValue('#sm-ceil-step'), '95');
      // The ceiling held to its bound is said in words, as is an entry that is no number.
      await waitToast(page, /^120\u202F°C is above the most this field takes: set to 95\u202F°C$/);
      await page.fill('#sm-ceil-step', 'abc');
      await page.press('#sm-ceil-step', 'Enter');
      assert.equal(await page.inputValue('#sm-ceil-step'), '95', 'a bad entry reverts');
      await waitToast(page, /^“abc” is not a number: the value stays 95\u202F°C$/);
    },
  },
  {
    name: 'the ceiling popover\'s slider takes the bar slider\'s keys: a degree an arrow, five a page, the ends at Home and End',
    async run({ page, origin }) {
      await boot(page, origin);
      // A narrow window with the control tools folds the bar's slider into the popover.
      await page.click('[data-ws=control]');
      await page.setViewportSize({ width: 800, height: 820 });
      await page.waitForSelector('#ctx[data-fit="4"]');
      await page.click('#ctx-sm-val');
      await page.waitForSelector('.sm-pop input[type=range]:focus');
      const steps = [['PageUp', 85], ['ArrowDown', 84], ['PageDown', 79], ['End', 95], ['ArrowRight', 95], ['Home', 55]];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        if (key !== 'ArrowRight') await lastSmartConfig(page, (c) => c.smart?.ceilingC === want);
        assert.deepEqual(await page.evaluate(() => [document.querySelector('.sm-pop input[type=range]').value, document.querySelector('.sm-pop .sm-big').textContent]),
          [String(want), `${want}°`], key);
      }
      await page.setViewportSize({ width: 1280, height: 820 });
    },
  },
  {
    name: 'the noise cap switch cannot remove the cap the profile in force sets; its chip can',
    async run({ page, origin }) {
      await boot(page, origin, seed({ config: { profiles: { 'Très calme': { channelOverrides: {}, smart: { noise: { capDba: 30 } } }, Gaming: { channelOverrides: {} } } } }));
      const card = await openCard(page, 'sm-noise');
      const input = card.locator('#sm-cap-toggle input');
      await page.waitForFunction(() => document.querySelector('#sm-cap-toggle input')?.checked === true);
      assert.equal(await input.isDisabled(), true, 'the switch is disabled while the profile sets the cap');
      assert.match(await card.locator('#sm-cap-toggle').getAttribute('title'), /set by Très calme/);
      await card.locator('#sm-cap-toggle').click({ force: true });
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => window.__ks.app.config.profiles['Très calme'].smart?.noise?.capDba), 30, 'the profile keeps its cap');
      assert.equal(await input.isChecked(), true);
      await card.locator('.sm-prof-chip button').click();
      await page.waitForFunction(() => window.__ks.app.config.profiles['Très calme'].smart === undefined);
      await page.waitForFunction(() => document.querySelector('#sm-cap-toggle input')?.disabled === false);
    },
  },
  {
    name: 'an active group\'s page gives its level\'s why, the header confirmation while a header caps it, and one switch for the whole group',
    async run({ page, origin }) {
      const FAN_3 = '/lpc/nct6701d/0/control/4';
      const pushPull = { size: 360, depth: 'standard', fpi: 'medium', config: 'push-pull', loopId: 'loop1', portSide: 'front' };
      const s = seed({
        rig: {
          zones: [
            { ...rig.zones[0] },
            { ...rig.zones[1], content: { type: 'radiator', radiator: pushPull }, pullChannelId: FAN_3, pullSpecId: 'arctic-p12' },
          ],
          fanSpecs: [{ id: 'arctic-p12', name: 'P12', size: 120, minRpm: 200, maxRpm: 1800, maxCfm: 56, maxStaticPressure: 2.2, maxNoiseDba: 22, currentA: 0.2 }],
          case: { headerMaxA: { [FAN_1]: 0.5 } },
        },
        config: { channels: [channel(FAN_1, 'Front'), channel(FAN_2, 'Radiator'), channel(FAN_3, 'Pull')], smart: { version: 1, mode: 'active', ceilingC: 80, character: 'balanced' } },
      });
      s.health = { smart: { available: true, version: 1, mode: 'active', state: 'active', confidence: 'medium' } };
      s.runtime = {
        smart: {
          version: 1, mode: 'active', state: 'active', active: { level: 'prudent' },
          groups: [
            { id: 'rad:top', kind: 'radiator', headers: [FAN_2, FAN_3], planPct: 45, actualPct: 44, level: 'prudent', reason: 'quiet' },
            { id: `air:${FAN_1}`, kind: 'air', headers: [FAN_1], planPct: 85, actualPct: 85, capPct: 85, capBy: 'header', level: 'full', reason: 'cpu', args: { meas: 70, target: 75, cap: 'header' } },
          ],
          channels: {
            [FAN_2]: { group: 'rad:top', level: 'prudent', beatOffsetRpm: 12, applied: { level: 'prudent', why: 'firstDay', riseLimited: true, smartPct: 45, curvePct: 50 } },
            [FAN_3]: { group: 'rad:top', level: 'prudent', applied: { level: 'prudent', why: 'firstDay', smartPct: 45, curvePct: 50 } },
          },
        },
      };
      s.tuneReports = { t7: { v: 1, id: 't7', tuneId: 't7', kind: 'standard', startedAtMs: NOW - DAY, outcome: 'completed', accepted: true, confidence: 'medium' } };
      await boot(page, origin, s);
      assert.match(await page.locator('button[role=tab][data-ws=smart]').getAttribute('title'), /^Smart mode/);
      // The why card gives each group's level and its why; the last test opens its report.
      const why = await openCard(page, 'sm-why');
      await page.waitForFunction(() => /first 24 h of a new model/.test(document.querySelector('#insp-body .sm-why-row[data-group="rad:top"]')?.textContent ?? ''));
      assert.match(await why.locator('.sm-why-row[data-group="rad:top"]').textContent(), /Prudent.*first 24 h of a new model · rising gently/);
      await page.waitForFunction(() => /^Last test/.test(document.querySelector('#insp-body .sm-last-test')?.textContent ?? ''));
      await page.locator('#insp-body .sm-last-test').click();
      await page.waitForFunction(() => window.__ks.app.selection?.kind === "tuneReport" && window.__ks.app.selection.id === "t7");
      await select(page, null, null);
      await page.waitForSelector('#insp-body [data-card="sm-sentinel"]');
      assert.equal((await page.locator('#insp-body [data-card="sm-sentinel"] .card-title').textContent()).trim(), 'Sentinel');
      await select(page, 'actuator', 'rad:top');
      const level = page.locator('#insp-body [data-card="ac-smart"] .sa-level');
      await level.waitFor({ timeout: 8000 });
      const text = await level.textContent();
      assert.match(text, /^Prudent first 24 h of a new model · rising gently \(at most 2\.5 dB\/s\) · kept 12 rpm apart from an identical fan/);
      // The whole group at once: both owned headers excluded in one edit.
      const all = page.locator('#insp-body [data-card="ac-smart"] .sm-excl-all');
      assert.match(await all.textContent(), /^Exclude · Push-pull radiator$/);
      await all.click();
      const cfg = await lastSmartConfig(page, (c) => c.smart?.actuators?.[FAN_2]?.excluded === true);
      assert.equal(cfg.smart.actuators[FAN_3].excluded, true);
      assert.equal(cfg.smart.actuators[FAN_1]?.excluded ?? false, false);
      // The front fans draw 0.6 A on a 0.5 A header: their page offers the confirmation that lifts the cap.
      await select(page, 'actuator', `air:${FAN_1}`);
      const confirm = page.locator(`#insp-body [data-card="ac-smart"] .sm-hdr-confirm[data-header="${FAN_1}"]`);
      await confirm.waitFor({ timeout: 8000 });
      assert.match(await confirm.textContent(), /Front draws about 0\.60\s?A on a 0\.50\s?A header.*My header takes 0\.6\s?A/);
      assert.equal(await page.locator('#insp-body [data-card="ac-smart"] .sm-excl-all').count(), 0, 'one header: no whole-group switch');
      await confirm.locator('.switch').click();
      await page.waitForFunction((h) => window.__ks.app.config.smart.headerConfirmations?.[h]?.maxCurrentA === 0.6, FAN_1);
      // In French too, with no raw key.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await select(page, 'actuator', 'rad:top');
      await page.waitForFunction(() => /^Prudent premières 24 h|^Prudent/.test(document.querySelector('#insp-body [data-card="ac-smart"] .sa-level')?.textContent ?? ''));
      assert.match(await level.textContent(), /montée en douceur \(au plus 2,5\u202FdB\/s\)/);
      assert.deepEqual(await rawKeys(page), []);
    },
  },
  {
    name: 'rolling back a model and restoring the curves show their results',
    async run({ page, origin }) {
      await boot(page, origin);
      const model = await openCard(page, 'sm-model');
      await model.locator('.lh-hist-row[data-id="m1"] button').waitFor();
      await model.locator('.lh-hist-row[data-id="m1"] button').click();
      await page.click('.pop.confirm .btn.acc');
      await waitToast(page, /^Model of .* restored$/);
      assert.equal((await callsOf(page, 'smart_rollback'))[0].args.id, 'm1');
      const adv = await openCard(page, 'sm-adv');
      await adv.locator('#sm-restore:not(.hidden)').waitFor();
      await page.click('#sm-restore');
      await waitToast(page, /^Curves of .* restored$/);
      const cfg = await page.evaluate(() => window.__ks.app.config);
      assert.deepEqual(cfg.channels.find((c) => c.channelId === '/lpc/nct6701d/0/control/2').curve.points, [{ tempC: 35, pwmPct: 25 }, { tempC: 75, pwmPct: 90 }]);
    },
  },
  {
    name: 'the health and trial reports render from their fixtures with every text looked up',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'health', 'report');
      await page.waitForSelector('#insp-body [data-card="lh-find"] [data-code="radiatorDust"]');
      const find = await page.textContent('#insp-body [data-card="lh-find"]');
      assert.match(find, /removes 12\s?% less heat/);
      assert.match(find, /Front turns 8\s?% slower/);
      assert.match(await page.textContent('#insp-body [data-card="lh-sum"]'), /Your radiator removes 12/);
      assert.deepEqual(await rawKeys(page), []);
      await select(page, 'report', 'trial');
      await page.waitForSelector('#insp-body [data-card="rp-regimes"] [data-regime="gaming"]');
      assert.match(await page.textContent('#insp-body [data-card="rp-sum"]'), /Smart would have run at 25\s?dBA; your curves ran at 29\s?dBA/);
      assert.equal(await page.evaluate(() => document.querySelector('[data-regime="mixed"]').classList.contains('dim')), true);
      const gaming = page.locator('#insp-body [data-regime="gaming"] span[title="Measured / predicted"]');
      assert.match(await gaming.textContent(), /^Temperatures .*CPU 72(\.0)?\s?°C \/ 73(\.0)?\s?°C/);
      assert.equal(await page.locator('#insp-body .rp-hist .rp-bin').count(), 22);
      assert.deepEqual(await rawKeys(page), []);
    },
  },
  {
    name: 'no smart page is titled with a raw id, in English and French',
    async run({ page, origin }) {
      await boot(page, origin);
      const pages = [['', ''], ['component', 'cpu'], ['component', 'gpu'], ['component', 'nonsense'], ['actuator', 'rad:top'], ['actuator', 'gone'], ['health', 'report'], ['report', 'trial']];
      for (const lang of ['en', 'fr']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage?.(l), lang);
        for (const [k, id] of pages) {
          await select(page, k, id);
          await page.waitForTimeout(150);
          const title = await page.evaluate(() => document.querySelector('.ih-top')?.textContent ?? '');
          assert.ok(title.length > 0, `${k}:${id} has a title`);
          assert.doesNotMatch(title, /\b(component|actuator|rad):|\bsm\.|\blh\.|\bsa\./, `${k}:${id} title "${title}"`);
          assert.deepEqual(await rawKeys(page), [], `${lang} ${k}:${id}`);
        }
      }
    },
  },
  {
    name: 'the ceiling dial over the 3D view commits a key press and shows the scenario chips while moved',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.place.setStageView('3d'));
      await page.waitForSelector('#sm-dial:not([hidden])');
      await page.focus('#sm-dial .sm-dial-track');
      await page.keyboard.press('End');
      const cfg = await lastSmartConfig(page, (c) => c.smart?.ceilingC === 95);
      assert.equal(cfg.smart.ceilingC, 95);
      const box = await page.locator('#sm-dial .sm-dial-track').boundingBox();
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
      await page.waitForFunction(() => document.querySelectorAll('#sm-dial .sm-dial-chips [data-scen]').length === 3);
      await page.waitForFunction(() => document.querySelectorAll('#sm-ghosts .sm-lbl:not([hidden])').length > 0, null, { timeout: 8000 });
      await page.mouse.up();
      await lastSmartConfig(page, (c) => c.smart?.ceilingC === 70);
      await page.waitForFunction(() => [...document.querySelectorAll('#sm-dial [data-scen]')].every((c) => !c.classList.contains('stale')));
      assert.deepEqual(await rawKeys(page), []);
    },
  },
  {
    name: 'the ceiling dial stays clear of the selection readout and the airflow legend at 1280, 1440 and 960 px',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.place.setStageView('3d'));
      await page.waitForSelector('#sm-dial:not([hidden])');
      try {
        for (const width of [1280, 1440, 960]) {
          await page.setViewportSize({ width, height: 820 });
          // The stage and its overlays settle after the resize; the dial follows them.
          await page.waitForFunction(() => {
            const box = (id) => { const el = document.getElementById(id); return el && el.offsetParent !== null ? el.getBoundingClientRect() : null; };
            const dial = box('sm-dial');
            if (!dial || dial.width === 0) return true;
            return ['hud', 'legend', 'airflow-readout'].map(box).every((r) => !r || r.width === 0
              || r.right <= dial.left || dial.right <= r.left || r.bottom <= dial.top || dial.bottom <= r.top);
          }, null, { timeout: 8000 }).catch(() => { throw new Error(`the dial overlaps an overlay at ${width} px`); });
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 820 });
      }
    },
  },
  {
    name: 'while smart mode steers, the 3D view tags each steered group above its ring and a tag selects its group',
    async run({ page, origin }) {
      const s = seed();
      s.runtime = { smart: { state: 'active' } };
      await boot(page, origin, s);
      await page.evaluate(() => window.__ks.app.place.setStageView('3d'));
      if (!(await page.evaluate(() => window.__ks.app.uiPrefs.sceneTool('labels')))) await page.keyboard.press('l');
      await page.waitForFunction(() => document.querySelectorAll('#sa-reasons .sm-lbl:not([hidden])').length > 0, null, { timeout: 8000 });
      // A steered group whose plan gives no reason shows its level and duty, never a raw key.
      assert.deepEqual(await rawKeys(page), []);
      assert.ok(await page.evaluate(() => [...document.querySelectorAll('#sa-reasons .sm-lbl')].every((t) => !/sm\.|sa\./.test(t.textContent))));
      await page.click('#sa-reasons .sm-lbl:not([hidden])');
      const sel = await page.evaluate(() => window.__ks.app.selection);
      assert.equal(sel?.kind, 'actuator');
    },
  },
  {
    name: 'a configuration with smart mode already active boots to a page that answers and takes commands',
    async run({ page, origin }) {
      const s = seed({ config: { smart: { version: 1, mode: 'active', ceilingC: 80, character: 'balanced' } } });
      s.health = { smart: { available: true, version: 1, mode: 'active', state: 'active', confidence: 'medium' } };
      s.runtime = { smart: { state: 'active' } };
      await boot(page, origin, s);
      await page.evaluate(() => window.__ks.app.place.setStageView('3d'));
      // The page keeps answering over several seconds, through the 3D view's frames and the refreshes.
      for (let i = 0; i < 20; i++) await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => r(true))), null, { timeout: 15_000 });
      assert.equal(await page.getAttribute('#sm-mode', 'data-value'), 'active');
      await page.click('#sm-mode button[data-value="off"]');
      await lastSmartConfig(page, (c) => c.smart?.mode === 'off');
    },
  },
  {
    name: 'with an empty trial log the day-one card offers the trial and starts it',
    async run({ page, origin }) {
      await boot(page, origin, seed({ smart: { trialReport: { minutes: 0 } } }));
      await page.waitForSelector('#insp-body [data-card="sm-dayone"] .btn-primary', { timeout: 8000 });
      await page.click('#insp-body [data-card="sm-dayone"] .btn-primary');
      await lastSmartConfig(page, (c) => c.smart?.mode === 'trial');
      assert.equal(await page.getAttribute('#sm-mode', 'data-value'), 'trial');
    },
  },
  {
    name: 'the noise cap switched on starts at 36 dBA, the pressure band stores hundredths and only the front listener is offered',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.click('#sm-cap-toggle');
      const capped = await lastSmartConfig(page, (c) => c.smart?.noise?.capDba === 36);
      assert.equal(capped.smart.noise.capDba, 36);
      const adv = await openCard(page, 'sm-adv');
      const lo = adv.locator('input[aria-label^="Low"]');
      await lo.fill('-35');
      await lo.press('Enter');
      const band = await lastSmartConfig(page, (c) => c.smart?.pressure?.lo === -0.2);
      assert.equal(band.smart.pressure.hi, 0.2);
      const hi = adv.locator('input[aria-label^="High"]');
      await hi.fill('-15');
      await hi.press('Enter');
      const raised = await lastSmartConfig(page, (c) => c.smart?.pressure?.hi !== 0.2);
      assert.ok(Math.abs(raised.smart.pressure.hi - -0.15) < 1e-9, 'the high end stays at least 5 % above the low end');
      const listeners = await adv.locator('.seg[aria-label="Listener"] button').evaluateAll((bs) => bs.map((b) => [b.dataset.value, b.disabled]));
      assert.deepEqual(listeners, [['front', false], ['left', true], ['right', true], ['behind', true]]);
    },
  },
  {
    name: 'the price chart sweeps the ceilings with its axes labelled, and a page opened again draws the kept sweep at once',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'component', 'cpu');
      await openCard(page, 'cp-price');
      // 41 ceilings, two per frame, one point each for the CPU.
      await page.waitForFunction(() => document.querySelectorAll('#insp-body .sm-price-pt').length === 41, null, { timeout: 30_000 });
      const axes = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#insp-body .sm-price-ax')].map((a) => [a.dataset.ax, a.textContent])));
      assert.match(axes.dLo, /^\d+\.\d\u202FdBA$/);
      assert.match(axes.dHi, /^\d+\.\d\u202FdBA$/);
      assert.match(axes.tLo, /^\d+\s?°C$/);
      assert.match(axes.tHi, /^\d+\s?°C$/);
      await select(page, 'component', 'coolant');
      await select(page, 'component', 'cpu');
      await openCard(page, 'cp-price');
      assert.equal(await page.evaluate(() => document.querySelectorAll('#insp-body .sm-price-pt').length), 41, 'the kept sweep is drawn when the card opens');
    },
  },
  {
    name: 'a header drawing 1.23 A on a 1 A rating is offered 1.3 A, and confirming it stores that current',
    async run({ page, origin }) {
      // Three fans of 0.41 A each on the front header.
      const fanSpecs = [{ id: 'arctic-p12', name: 'P12', size: 120, minRpm: 200, maxRpm: 1800, maxCfm: 56, maxStaticPressure: 2.2, maxNoiseDba: 22, currentA: 0.41 }];
      await boot(page, origin, seed({ rig: { fanSpecs, case: { glass: { window: true }, fanHeaderMaxA: 1, headerMaxA: {} } } }));
      const adv = await openCard(page, 'sm-adv');
      // Both headers carry three such fans; the front one is named by its channel.
      const front = adv.locator('p', { hasText: 'Front draws about' });
      await front.waitFor({ timeout: 8000 });
      assert.match((await front.textContent()).replace(/\s/g, ' '), /^Front draws about 1\.23 A on a 1\.00 A header$/);
      const offer = front.locator('xpath=following-sibling::label[1]');
      assert.match((await offer.textContent()).replace(/\s/g, ' '), /^My header takes 1\.3 A$/);
      await offer.click();
      const sent = await lastSmartConfig(page, (c) => c.smart?.headerConfirmations?.[FAN_1] !== undefined);
      assert.deepEqual(sent.smart.headerConfirmations[FAN_1], { maxCurrentA: 1.3 });
    },
  },
  {
    name: 'a steering model shows the limiter badges, its gate, its drift and trim notices with a quick check, its report, the pull ring line and every advanced description',
    async run({ page, origin }) {
      const s = seed({
        config: {
          smart: {
            version: 1, mode: 'active', ceilingC: 80, character: 'balanced', activeLevel: 'auto', firstDayPrudent: false,
            noise: { capDba: null, quietHours: { enabled: true, from: '22:00', to: '07:00', capDba: 28 } },
          },
        },
      });
      s.tuneReports = { t2: { id: 't2', tuneId: 't2', kind: 'standard', outcome: 'completed', startedAtMs: NOW - DAY, endedAtMs: NOW - DAY + 750_000, accepted: true, confidence: 'medium' } };
      s.health = { smart: { available: true, version: 1, mode: 'active', state: 'active', confidence: 'medium' } };
      await boot(page, origin, s);
      // The model in force measured this rig and its package power; the engine runs it prudently
      // for a reason of its own, its drift detector and trim are at their limits, and the pull
      // ring of the radiator lifts the push fans' cap.
      const group = await page.evaluate(([now]) => {
        const app = window.__ks.app;
        const map = app.smart.smartRoleMap;
        const param = (value, status = 'fitted') => ({ value, status });
        app.smart.adoptSmart({
          ...app.config.smart,
          model: {
            version: 1, revision: 3, epoch: 1, fingerprint: map.fingerprint, source: 'tune', tuneId: 't2', tunedAt: now, updatedAt: now, confidence: 'medium', accepted: true,
            params: { rDw: param(0.16), tAmbC: param(24), pptObsW: param(142, 'measured') },
          },
        });
        const g = map.groups.find((x) => x.kind === 'radiator');
        window.__fakeSeed.runtime = {
          smart: {
            state: 'active', mode: 'active', active: { level: 'prudent' }, limiter: { cpu: 'power', gpu: 'thermal' },
            channels: { [g.headers[0]]: { applied: { level: 'prudent', why: 'confidence' } } },
            cusum: { coolant: { state: 'alarm', alarmMeanK: 1.4 } }, trim: { coolantK: 2, gpuK: 0, coolantClamped: true, gpuClamped: false },
            groups: [{ id: g.id, kind: 'radiator', headers: g.headers, duo: { mode: 'split', state: 'coordinated', strong: 'push', rCap: 0.7, rings: [], kappaPull: 0.18, kappaState: 'lifted', liftedBy: 'measured' } }],
          },
        };
        return g.id;
      }, [NOW]);
      const model = page.locator('#insp-body [data-card="sm-model"]');
      await page.waitForFunction(() => /Prudent because/.test(document.querySelector('#insp-body [data-card="sm-model"]')?.textContent ?? ''), null, { timeout: 15_000 });
      const text = await model.textContent();
      assert.match(text, /Prudent because the model's confidence is low/);
      assert.match(text, /The model's correction reached its limit: a quick check refreshes it\./);
      // Both notices offer the quick check, which opens its page.
      assert.equal(await model.locator('[data-act="sa-quick"]:visible').count(), 2);
      await model.locator('[data-act="tn-mc-report"]').click();
      assert.deepEqual(await page.evaluate(() => window.__ks.app.selection), { kind: 'tuneReport', id: 't2' });
      await select(page, null, null);
      await page.waitForSelector('#insp-body [data-card="sm-model"] [data-act="sa-quick"]');
      await page.locator('#insp-body [data-card="sm-model"] [data-act="sa-quick"]').first().click();
      assert.deepEqual(await page.evaluate(() => window.__ks.app.selection), { kind: 'tune', id: 'quick' });
      // The outliner's limiter badges: P for a power-limited processor, T° for a hot graphics card.
      const badges = await page.evaluate(() => ['cpu', 'gpu'].map((k) => document.querySelector(`#ol-body [data-key="component:${k}"] .sm-lim`)?.textContent));
      assert.deepEqual(badges, ['P', 'T°']);
      // The noise card: no cap, and quiet hours that the prudent curves may keep from their cap.
      await select(page, null, null);
      await page.waitForSelector('#insp-body [data-card="sm-noise"]');
      const noise = await page.locator('#insp-body [data-card="sm-noise"]').textContent();
      assert.match(noise, /No cap/);
      assert.match(noise, /While Smart is prudent, your curves still set the least noise\./);
      const adv = await (await openCard(page, 'sm-adv')).textContent();
      for (const t of ['How fast Smart may make the fans louder', 'Keep identical fans a few rpm apart', 'Less dust: a little more air in than out']) assert.ok(adv.includes(t), t);
      // The radiator's page says what the pull ring does and what lifted the cap.
      await select(page, 'actuator', group);
      await page.waitForSelector('#insp-body [data-card="ac-duo"] .sa-duo-k');
      const duo = await page.locator('#insp-body [data-card="ac-duo"]').textContent();
      assert.match(duo, /The pull fans help: 18\s?%/);
      assert.match(duo, /Cap lifted by the measurement/);
      for (const lang of ['fr', 'en']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        assert.deepEqual(await rawKeys(page), [], lang);
      }
    },
  },
  {
    name: 'the processor component is read by the Sentinel\'s Tctl sensor, named and never by a role word',
    async run({ page, origin }) {
      const s = seed();
      s.runtime = { sentinel: { enabled: true, sensors: { tctl: { id: '/amdcpu/0/temperature/2', auto: true, quality: 'good', value: 61.2, filtered: 61.2 } } } };
      await boot(page, origin, s);
      await select(page, 'component', 'cpu');
      await page.waitForSelector('#insp-body [data-card="cp-sensor"] [data-comp="cpu"]');
      await page.waitForFunction(() => /Core \(Tctl\/Tdie\)/.test(document.querySelector('#insp-body [data-card="cp-sensor"]')?.textContent ?? ''), null, { timeout: 8000 });
      const row = await page.locator('#insp-body [data-card="cp-sensor"] [data-comp="cpu"]').textContent();
      assert.match(row, /61\.2/);
      assert.doesNotMatch(row, /No sensor|tctl/);
    },
  },
];
