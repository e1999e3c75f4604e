// The frame in a real browser, against the in-page program: boot, engine word, header control,
// identify, profiles, read-only banner, palette, fit levels, panel widths and screenshots.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { SAMPLE_RIGS } from './sample_rigs.mjs';
import { saveShot } from './save_shot.mjs';

const shots = process.env.KESTROVA_SHOTS ?? join(dirname(fileURLToPath(import.meta.url)), 'shots');
const CPU_TEMP = '/amdcpu/0/temperature/2';
const CPU_FAN = '/lpc/nct6701d/0/control/0';
const SYS_FAN = '/lpc/nct6701d/0/control/2';

async function boot(page, origin, query = '') {
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
}

const pillValue = (page, key) => page.evaluate((k) => document.querySelector(`[data-pill="${k}"] .pv`)?.textContent ?? null, key);
const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);

export const tests = [
  {
    name: 'the page boots and the engine word goes from connecting to online',
    async run({ page, origin, errors }) {
      await boot(page, origin, '?healthDelay=1500');
      assert.equal(await pillValue(page, 'engine'), 'Connecting…');
      await page.waitForFunction(() => document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online', null, { timeout: 8000 });
      // Only the update check (no network here) and resources the test server does not have may complain.
      assert.deepEqual(errors.filter((e) => !/engine not answering|ERR_NAME_NOT_RESOLVED|404/.test(e)), []);
    },
  },
  {
    name: 'while the engine connects, identify and calibrate wait visibly with the reason in their tooltip, and work once it is online',
    async run({ page, origin }) {
      await boot(page, origin, '?healthDelay=6000');
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.waitForSelector('#insp-head [data-act=identify]');
      const controls = () => page.evaluate((id) => [
        document.querySelector('#insp-head [data-act=identify]'),
        document.querySelector(`#ol-body .row[data-id="${id}"] [data-act=identify]`),
        document.getElementById('ctx-calib'),
      ].map((b) => b && { disabled: b.disabled, waits: b.classList.contains('waits'), title: b.getAttribute('title'), pointer: getComputedStyle(b).pointerEvents, cursor: getComputedStyle(b).cursor }), CPU_FAN);
      assert.equal(await pillValue(page, 'engine'), 'Connecting…');
      assert.match(await page.textContent('#hbanner'), /Starting the engine/);
      for (const c of await controls()) {
        assert.ok(c, 'each control is there');
        assert.deepEqual({ ...c, title: undefined }, { disabled: true, waits: true, title: undefined, pointer: 'auto', cursor: 'progress' });
        assert.match(c.title, /^Waiting for the engine/);
      }
      // Asked some other way (a shortcut, the palette), identify says why instead of doing nothing.
      await page.evaluate((id) => window.__ks.app.fan.identify(id, null), CPU_FAN);
      await page.waitForFunction(() => /^Waiting for the engine/.test(document.querySelector('.toast.warn .msg')?.textContent ?? ''), null, { timeout: 5000 });
      assert.equal((await callsOf(page, 'identify_fan')).length, 0);
      await page.waitForFunction(() => document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online', null, { timeout: 15_000 });
      await page.waitForFunction(() => !document.querySelector('#insp-head [data-act=identify]')?.disabled, null, { timeout: 5000 });
      for (const c of await controls()) assert.deepEqual([c.disabled, c.waits], [false, false]);
    },
  },
  {
    name: 'taking control of a header creates a channel on the CPU temperature and sends the configuration',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.waitForSelector('#insp-body [data-act=take]');
      await page.click('#insp-body [data-act=take]');
      await page.waitForFunction((id) => window.fakeProgram.calls.some((c) => c.cmd === 'set_config'
        && c.args.config.channels.some((ch) => ch.channelId === id)), CPU_FAN, { timeout: 5000 });
      const sent = (await callsOf(page, 'set_config')).at(-1).args.config.channels.find((c) => c.channelId === CPU_FAN);
      assert.equal(sent.enabled, true);
      assert.equal(sent.mix.sources[0].sensorId, CPU_TEMP);
      assert.match(await page.textContent('#sb-note'), /Kestrova now drives CPU Fan/);
    },
  },
  {
    name: 'identify shows its 20 s countdown and refuses a second header',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      // Another header drives a pump, so the question is the dangerous one.
      assert.match(await page.textContent('.pop.confirm .pop-d'), /PUMP/);
      await page.click('.pop.confirm .btn.danger');
      await page.waitForFunction(() => /^(20|19) s$/.test(document.querySelector('#insp-head .ident-left')?.textContent ?? ''), null, { timeout: 4000 });
      assert.equal((await callsOf(page, 'identify_fan'))[0].args.holdMs, 20000);
      await page.click(`#ol-body .row[data-id="${SYS_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      await page.waitForSelector('.toast.warn');
      assert.equal(await page.textContent('.toast.warn .msg'), 'Stop the current identification first');
      assert.equal((await callsOf(page, 'identify_fan')).length, 1);
    },
  },
  {
    name: 'renaming the profile in force re-applies it and its rules follow',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.waitForFunction(() => document.querySelector('[data-pill="profile"] .pv')?.textContent === 'Très calme');
      await page.click('#ol-body .row[data-kind=profile][data-id="Très calme"]');
      await page.keyboard.press('F2');
      await page.fill('#ol-body input.rn', 'Nuit');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'apply_profile' && c.args.name === 'Nuit'), null, { timeout: 5000 });
      await page.waitForFunction(() => window.fakeProgram.config.profileRules.some((r) => r.profile === 'Nuit'), null, { timeout: 5000 });
      const cfg = await page.evaluate(() => window.fakeProgram.config);
      assert.deepEqual(Object.keys(cfg.profiles), ['Nuit', 'Gaming']);
      assert.deepEqual(cfg.profileRules.map((r) => r.profile), ['Gaming', 'Nuit']);
      assert.equal(await page.locator('.toast').count(), 0, 'a quiet re-apply shows no toast');
    },
  },
  {
    name: 'with read-only settings the banner shows and follows a language switch',
    async run({ page, origin }) {
      await boot(page, origin, '?ro=1');
      const banner = page.locator('#stage .ro-banner[role=alert]');
      assert.equal(await banner.locator('.ro-t').textContent(), 'Settings could not be loaded: changes are not saved');
      await page.keyboard.press('Control+Comma');
      await page.click('[data-options-panel=general] button[data-value=fr]');
      assert.equal(await banner.locator('.ro-t').textContent(), 'Réglages non chargés : les modifications ne sont pas enregistrées');
      assert.match(await banner.getAttribute('title'), /^settings\.json n'a pas pu être lu/);
    },
  },
  {
    name: 'Escape that stops a running test also closes the open fan picker',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.evaluate(() => window.__ks.app.openFanPicker(document.getElementById('insp-head'), { category: 'case', size: 120, current: '', onPick: () => {} }));
      await page.waitForSelector('.fp-q');
      await page.evaluate(() => window.__kestrova.receive({ event: 'tune-state', payload: { state: 'running', tuneId: 't9', kind: 'standard', phase: 'P2', phaseIndex: 2, tS: 130, totalS: 750 } }));
      await page.waitForFunction(() => window.__ks.app.tune.state.state === 'running');
      await page.focus('.fp-q');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'tune_abort'), null, { timeout: 5000 });
      assert.deepEqual((await callsOf(page, 'tune_abort')).map((c) => c.args), [{ reason: 'esc' }]);
      assert.equal(await page.locator('.fp-q').count(), 0, 'the fan picker is still open');
    },
  },
  {
    name: 'the palette finds an accented title from an unaccented query',
    async run({ page, origin }) {
      await boot(page, origin, '?lang=fr');
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus');
      await page.keyboard.type('materiel');
      const first = page.locator('.cmdk-item').first();
      assert.equal(await first.getAttribute('data-action'), 'hw.rescan');
      assert.equal(await first.locator('mark').textContent(), 'matériel');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#cmdk').count(), 0);
    },
  },
  {
    name: 'the palette finds "New logical sensor" by "virtual" and "Add a probe" by "sonde", and runs them',
    async run({ page, origin }) {
      await boot(page, origin);
      const run = async (q, id) => {
        await page.keyboard.press('Control+k');
        await page.waitForSelector('#cmdk-q:focus');
        await page.keyboard.type(q);
        const row = page.locator(`.cmdk-item[data-action="${id}"]`);
        await row.waitFor();
        await row.click();
        assert.equal(await page.locator('#cmdk').count(), 0);
      };
      await run('virtual', 'logical.add');
      await page.waitForFunction(() => window.__ks.app.selection?.kind === 'sensor' && (window.__ks.app.config.virtualSensors ?? []).length === 1);
      const probes = await page.evaluate(() => window.__ks.app.rig.probes.length);
      await run('sonde', 'probe.add');
      await page.waitForFunction((n) => window.__ks.app.rig.probes.length === n + 1, probes);
    },
  },
  {
    name: 'narrowing the window sheds the bar fit levels in order and widening regains them',
    async run({ page, origin }) {
      await page.setViewportSize({ width: 1600, height: 820 });
      await boot(page, origin);
      const seen = [];
      // Above 1220 px the labels are shown, so every level the bar sheds is its own doing.
      for (const w of [1600, 1540, 1480, 1440, 1400, 1370, 1340, 1300, 1270, 1240]) {
        await page.setViewportSize({ width: w, height: 820 });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const st = await page.evaluate(() => {
          const ctx = document.getElementById('ctx');
          const on = [1, 2, 3, 4, 5, 6, 7].map((k) => ctx.classList.contains(`fit${k}`));
          const g = [...document.querySelectorAll('.ctx-tools')].find((x) => !x.hidden);
          return { fit: Number(ctx.dataset.fit), on, fits: g.scrollWidth <= g.clientWidth + 1 };
        });
        const level = st.on.lastIndexOf(true) + 1;
        assert.deepEqual(st.on, st.on.map((_, i) => i < level), `levels set in order at ${w}px`);
        assert.equal(st.fit, level);
        seen.push(st.fit);
      }
      for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `fit never goes back while narrowing: ${seen}`);
      assert.ok(seen.at(-1) > seen[0], `some detail is shed: ${seen}`);
      await page.setViewportSize({ width: 1600, height: 820 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => Number(document.getElementById('ctx').dataset.fit)), seen[0]);
    },
  },
  {
    name: 'the status bar stays on one line with every pill and a note: whole at 1280 px in English and French, nothing cut at 960 px',
    async run({ page, origin }) {
      // Every pill the bar can show, a long profile name switched in automatically, and a note.
      await page.addInitScript(() => {
        window.__fakeSeed = {
          health: { sentinel: { available: true, enabled: true, state: 'watch' }, smart: { available: true, version: 1, mode: 'trial', state: 'warmup', confidence: 'medium' } },
          config: { smart: { version: 1, mode: 'trial', ceilingC: 80, character: 'balanced' } },
          rig: { version: 1, towerSize: 'mid', zones: [{ id: 'front', enabled: true, fanCount: 3, fanSize: 120, slots: [], content: { type: 'air' } }], pumps: [], reservoirs: [], probes: [] },
        };
      });
      for (const [lang, width] of [['en', 1280], ['fr', 1280], ['en', 960], ['fr', 960]]) {
        await page.setViewportSize({ width, height: 820 });
        await boot(page, origin, `?lang=${lang}&own=all`);
        await page.waitForFunction(() => document.querySelectorAll('#sb-pills .sb-pill').length === 7, null, { timeout: 8000 });
        await page.evaluate(() => window.__ks.app.note('A fairly long note about something that just happened to the fans'));
        // The bar settles within a few of its repaints. (A function, not a string: the page's content
        // policy refuses to evaluate strings, which would end the wait at once.)
        const fits = (settled) => {
          const bar = document.getElementById('statusbar').getBoundingClientRect();
          const bad = [];
          for (const e of document.querySelectorAll('#statusbar *')) {
            if (!e.getClientRects().length || e.id === 'sb-note' || e.closest('#sb-note')) continue;
            const r = e.getBoundingClientRect();
            if (r.width === 0) continue;
            if (r.top < bar.top - 0.5 || r.bottom > bar.bottom + 0.5 || r.left < bar.left - 0.5 || r.right > bar.right + 0.5) bad.push(`${e.id || e.className} outside the bar`);
            if (!e.children.length && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).display !== 'inline') bad.push(`${e.textContent} cut`);
          }
          return settled ? bad.length === 0 : { width: bar.width, bad };
        };
        await page.waitForFunction(fits, true, { timeout: 5000 }).catch(() => {});
        const st = await page.evaluate(fits, false);
        assert.equal(st.width, width, `${lang} ${width}: the bar is as wide as the window`);
        assert.deepEqual(st.bad, [], `${lang} ${width}`);
        for (const id of ['status-fans', 'status-sensors', 'sb-air-v', 'sb-ver']) assert.ok(await page.isVisible(`#${id}`), `${id} shows at ${width}`);
      }
    },
  },
  {
    name: 'the inspector keeps its scroll when its page is rebuilt and shows another page from the top',
    async run({ page, origin }) {
      await boot(page, origin, '?headers=48&own=all');
      await page.evaluate(() => window.__ks.app.place.setWorkspace('control'));
      await page.waitForSelector('#insp-body[data-page="ws:control"] .li-row[data-header$="/control/47"]');
      const at = () => page.evaluate(() => document.getElementById('insp-body').scrollTop);
      const scrollTo = (y) => page.evaluate((top) => new Promise((done) => {
        const body = document.getElementById('insp-body');
        if (body.scrollTop === top) return void done(top);
        body.addEventListener('scroll', () => done(body.scrollTop), { once: true });
        body.scrollTop = top;
      }), y);
      const down = await scrollTo(400);
      assert.ok(down > 100, `the page scrolls (${down})`);
      // A language switch rebuilds the page shown: it stays where it was.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      assert.equal(await at(), down);
      // Another page starts at its top, and so does the workspace page shown again.
      await page.click('#insp-body .li-row[data-header$="/control/47"] .li-main');
      await page.waitForSelector('#insp-head[data-page^="channel:"]');
      assert.equal(await at(), 0);
      await scrollTo(60);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#insp-head[data-page="ws:control"]');
      assert.equal(await at(), 0);
      // A card revealed far down, then another page at once (before the scroll is reported).
      const top = await page.evaluate(() => {
        const app = window.__ks.app;
        window.__ks.views.inspector.reveal('ctl-emg');
        if (document.getElementById('insp-body').scrollTop === 0) return 'the card was not revealed';
        app.select('channel', '/lpc/nct6701d/0/control/3');
        return document.getElementById('insp-body').scrollTop;
      });
      assert.equal(top, 0);
    },
  },
  {
    name: 'a long header list paints the rows in view at each refresh, and a row out of view as it comes into view',
    async run({ page, origin }) {
      await boot(page, origin, '?headers=48&own=all');
      await page.evaluate(() => window.__ks.app.place.setWorkspace('control'));
      await page.waitForSelector('#insp-body[data-page="ws:control"] .li-row[data-header$="/control/47"]');
      const rowOf = (n) => `#insp-body .li-row[data-header$="/control/${n}"]`;
      const inView = (n) => page.evaluate((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        const box = document.getElementById('insp-body').getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      }, rowOf(n));
      const first = await page.evaluate(() => Number(document.querySelector('#insp-body .li-row[data-header]').dataset.header.split('/').pop()));
      assert.deepEqual([await inView(first), await inView(47)], [true, false]);
      await page.evaluate(([a, b]) => {
        window.__ks.app.profileOps.rename('channel', `/lpc/nct6701d/0/control/${a}`, 'Front intake');
        window.__ks.app.profileOps.rename('channel', `/lpc/nct6701d/0/control/${b}`, 'Rear exhaust');
      }, [first, 47]);
      const label = (n) => page.evaluate((sel) => document.querySelector(`${sel} .lbl`)?.textContent, rowOf(n));
      await page.waitForFunction((sel) => document.querySelector(`${sel} .lbl`)?.textContent === 'Front intake', `${rowOf(first)}`, { timeout: 5000 });
      // Refreshes go by (every 240 ms) without painting the row out of view.
      await page.waitForTimeout(600);
      assert.notEqual(await label(47), 'Rear exhaust');
      await page.evaluate((sel) => document.querySelector(sel).scrollIntoView(), rowOf(47));
      await page.waitForFunction((sel) => document.querySelector(`${sel} .lbl`)?.textContent === 'Rear exhaust', `${rowOf(47)}`, { timeout: 2000 });
    },
  },
  {
    name: 'the control page follows the engine, the active profile and a rename in place, its header list built once',
    async run({ page, origin }) {
      await boot(page, origin, '?headers=8&own=all&healthDelay=1500');
      await page.waitForSelector('#insp-body[data-page="ws:control"] .li-row[data-header$="/control/7"]');
      const state = () => page.evaluate(() => {
        const body = document.getElementById('insp-body');
        const kv = [...body.querySelectorAll('[data-card="ctl-eng"] dd')].map((d) => d.textContent);
        const active = [...body.querySelectorAll('.pr-list .li-row')].filter((r) => r.querySelector('.chip.acc')).map((r) => r.getAttribute('data-profile'));
        return {
          link: kv[0], owned: kv[2], active,
          fullSpeedOff: body.querySelector('[data-card="ctl-emg"] input[type=checkbox]')?.disabled,
          sameRow: body.querySelector('.li-row[data-header$="/control/7"]') === window.__firstRow,
          name: body.querySelector('.li-row[data-header$="/control/7"] .lbl')?.textContent,
        };
      });
      await page.evaluate(() => { window.__firstRow = document.querySelector('#insp-body .li-row[data-header$="/control/7"]'); });
      const before = await state();
      assert.equal(before.link, 'Connecting…');
      assert.equal(before.owned, '8 / 8');
      assert.equal(before.fullSpeedOff, true, 'no full speed while the engine is not linked');
      await page.waitForFunction(() => document.querySelector('[data-pill="engine"] .pv')?.textContent === 'Online', null, { timeout: 8000 });
      await page.waitForFunction(() => [...document.querySelectorAll('#insp-body .pr-list .li-row')].some((r) => r.querySelector('.chip.acc')), null, { timeout: 5000 });
      const linked = await state();
      assert.equal(linked.link, 'Online');
      assert.equal(linked.fullSpeedOff, false);
      assert.deepEqual(linked.active, ['Très calme']);
      assert.equal(linked.sameRow, true, 'the engine\'s first answers did not build the header list again');
      await page.evaluate(() => window.__ks.app.profileOps.applyProfile('Gaming'));
      await page.waitForFunction(() => document.querySelector('#insp-body .pr-list .li-row[data-profile="Gaming"] .chip.acc') !== null, null, { timeout: 5000 });
      await page.evaluate(() => window.__ks.app.profileOps.rename('channel', '/lpc/nct6701d/0/control/7', 'Rear exhaust'));
      await page.waitForFunction(() => document.querySelector('#insp-body .li-row[data-header$="/control/7"] .lbl')?.textContent === 'Rear exhaust', null, { timeout: 5000 });
      const after = await state();
      assert.deepEqual(after.active, ['Gaming']);
      assert.equal(after.sameRow, true, 'a profile switch and a rename keep the header list');
    },
  },
  {
    name: 'a note on show follows a language change, and one that cannot be said again goes',
    async run({ page, origin }) {
      await boot(page, origin);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-body [data-act=take]');
      await page.waitForFunction(() => /Kestrova now drives CPU Fan/.test(document.getElementById('sb-note').textContent));
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      assert.equal(await page.textContent('#sb-note'), 'Kestrova pilote maintenant CPU Fan');
      await page.evaluate(() => window.__ks.app.note('un texte tout fait'));
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
      assert.equal(await page.textContent('#sb-note'), '');
    },
  },
  {
    name: 'a stored panel width of 600 loads as 480',
    async run({ page, origin }) {
      await page.goto(`${origin}/frame.html`);
      await page.evaluate(() => localStorage.setItem('kestrova.panel.outliner', '600'));
      await boot(page, origin);
      // The panel may still be settling into its width on a busy machine: wait (bounded) for it.
      await page
        .waitForFunction(() => Math.round(document.getElementById('outliner').getBoundingClientRect().width) === 480, null, { timeout: 5000 })
        .catch(() => {});
      const r = await page.evaluate(() => ({
        width: document.getElementById('outliner').getBoundingClientRect().width,
        now: document.querySelector('.pg-ol').getAttribute('aria-valuenow'),
      }));
      assert.equal(Math.round(r.width), 480);
      assert.equal(r.now, '480');
      await page.evaluate(() => localStorage.removeItem('kestrova.panel.outliner'));
    },
  },
  {
    name: 'screenshots of the frame in English and French show no raw text key',
    async run({ page, origin }) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 820 });
      for (const lang of ['en', 'fr']) {
        await boot(page, origin, `?lang=${lang}`);
        await page.waitForFunction(() => document.querySelector('[data-pill="engine"] i.dot.ok'));
        await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
        await page.waitForSelector('#insp-head h2, #insp-head input');
        assert.deepEqual(await rawKeys(page), [], `raw keys in ${lang}`);
        await saveShot(page, join(shots, `frame-${lang}.png`));
        await page.keyboard.press('Control+Comma');
        await page.click('[data-options-tab=engine]');
        assert.deepEqual(await rawKeys(page), [], `raw keys in Options (${lang})`);
        await saveShot(page, join(shots, `options-${lang}.png`));
        await page.keyboard.press('Escape');
        await page.keyboard.press('Control+k');
        await page.waitForSelector('#cmdk-q');
        assert.deepEqual(await rawKeys(page), [], `raw keys in the palette (${lang})`);
        await saveShot(page, join(shots, `palette-${lang}.png`));
      }
    },
  },
  {
    name: 'boot: the scene pauses whenever a test runs, wakes when it ends, and a hidden window leaves nothing marked moving',
    motion: true,
    async run({ page, origin }) {
      // A rig whose fans turn, so that the scene has something to animate.
      await page.addInitScript((rig) => { window.__fakeSeed = { rig }; }, SAMPLE_RIGS['mid-aio']);
      await boot(page, origin);
      const send = (event, payload) => page.evaluate(([e, p]) => window.__kestrova.receive({ event: e, payload: p }), [event, payload]);
      const state = () => page.evaluate(() => ({
        paused: window.__ks.scene?.isPaused ?? null, moving: document.documentElement.classList.contains('ks-moving'),
        olView: document.getElementById('outliner')?.getAttribute('data-view'), olWs: document.getElementById('outliner')?.getAttribute('data-ws'),
      }));
      // The cooling workspace in 3D: the scene runs and the outliner says which view it sits beside.
      await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
      await page.waitForFunction(() => document.documentElement.classList.contains('ks-moving'), null, { timeout: 10_000 });
      assert.deepEqual(await state(), { paused: false, moving: true, olView: '3d', olWs: 'cooling' });
      // A test started elsewhere (the tray, another window): nothing here selected it, yet the scene rests.
      await send('tune-state', { state: 'running', kind: 'quick' });
      await page.waitForFunction(() => window.__ks.scene?.isPaused === true, null, { timeout: 5000 });
      assert.notEqual((await page.evaluate(() => window.__ks.app.selection?.kind)) ?? null, 'tune');
      await send('tune-state', { state: 'idle' });
      await page.waitForFunction(() => window.__ks.scene?.isPaused === false, null, { timeout: 5000 });
      // The Graph view of the control workspace: the outliner follows the view.
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('control'); window.__ks.app.place.setStageView('graph'); });
      await page.waitForFunction(() => !document.documentElement.classList.contains('ks-moving'), null, { timeout: 2000 });
      assert.deepEqual(await state(), { paused: true, moving: false, olView: 'graph', olWs: 'control' });
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); });
      await page.waitForFunction(() => document.documentElement.classList.contains('ks-moving'), null, { timeout: 10_000 });
      // Hidden by the program: the loop stops and the page is not left marked as moving.
      await send('window-visibility', false);
      await page.waitForFunction(() => !document.documentElement.classList.contains('ks-moving'), null, { timeout: 2000 });
      await send('window-visibility', true);
      await page.waitForFunction(() => document.documentElement.classList.contains('ks-moving'), null, { timeout: 10_000 });
    },
  },
  {
    name: 'without WebGL the 3D stage says so in words, in English and French, and the rest of the page works',
    async run({ page, origin }) {
      await page.addInitScript(() => {
        const get = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
          return /webgl/i.test(String(kind)) ? null : get.call(this, kind, ...rest);
        };
      });
      await page.setViewportSize({ width: 1280, height: 820 });
      mkdirSync(shots, { recursive: true });
      for (const lang of ['en', 'fr']) {
        await boot(page, origin, `?lang=${lang}`);
        await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
        const note = page.locator('#stage-no3d');
        await note.waitFor({ timeout: 5000 });
        assert.equal(await note.getAttribute('data-why'), 'webgl');
        assert.ok(await note.isVisible());
        const text = await note.textContent();
        assert.match(text, lang === 'en' ? /^The 3D view cannot be shown: this browser gives the page no WebGL/ : /^La vue 3D ne peut pas s'afficher/);
        assert.deepEqual(await rawKeys(page), []);
        await saveShot(page, join(shots, `no-webgl-${lang}.png`));
        // The rest works: the outliner lists the headers in Control.
        await page.evaluate(() => window.__ks.app.place.setWorkspace('control'));
        await page.waitForSelector(`#ol-body .row[data-id="${CPU_FAN}"]`);
      }
    },
  },
  {
    name: 'the health banner\'s smart reset says when the program refuses it',
    async run({ page, origin }) {
      await page.addInitScript(() => {
        window.__fakeSeed = { health: { smart: { available: true, version: 1, mode: 'active', state: 'fallback', pausedBy: null, warning: null, fault: { reason: 'modelDrift', sinceMs: 1 }, confidence: 'high' } } };
      });
      await boot(page, origin);
      const fix = page.locator('#hbanner [data-fix=smartReset]');
      await fix.waitFor({ timeout: 8000 });
      await page.evaluate(() => {
        const handle = window.fakeProgram.handle.bind(window.fakeProgram);
        window.fakeProgram.handle = (cmd, args) => { if (cmd === 'smart_reset') throw 'the engine is busy'; return handle(cmd, args); };
      });
      await fix.click();
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((m) => /the engine is busy/.test(m.textContent ?? '')), null, { timeout: 5000 });
    },
  },
];
