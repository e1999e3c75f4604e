// The frame against the real program: `kestrova --browser` serves the interface through its
// browser host and starts the stand-in engine `kestrova-engine` from its own folder as its
// fallback engine. The suite is skipped, with its reason, while either program or the browser
// host is not there.
//
// Each test starts the program with its own data, runtime and engine socket folders under a
// temporary folder, reads the page address (http://127.0.0.1:PORT/?token=...) from its standard
// output and stops it by pid at the end. The program starts the engine without any arguments of
// ours, so what the engine was given is read from the engine itself (`standinReport` on its socket).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { englishSentences, pageFaults } from './page_checks.mjs';
import { rawKeys } from './raw_keys.mjs';
import {
  BOARD, CPU_FAN, CPU_TEMP, SYS_FAN, WAIT, online, open, pillText, shots, smartRigSettings, settlesTo, takeHeader, test, toControl, until,
} from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

export const tests = [
  test('the page boots with an engine word and comes online', {
    async run(page, p) {
      await open(page, p.url);
      const first = await pillText(page);
      // No engine service is installed here, so an engine the program is still starting shows as
      // offline at once rather than connecting.
      assert.ok(['Connecting…', 'Offline', 'Online'].includes(first), `engine word at boot: ${first}`);
      await online(page);
    },
  }),
  test('taking control of a header gives the engine a channel whose first source is the CPU temperature', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      // The program keeps it: the configuration it gives back has the channel.
      const kept = await until(page, () => page.evaluate((id) => window.__ks.app.config.channels.find((c) => c.channelId === id), CPU_FAN),
        'the page never showed the new channel');
      assert.equal(kept.mix.sources[0].sensorId, CPU_TEMP);
      // And the engine was given it.
      const given = await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.channels?.find((c) => c.channelId === CPU_FAN),
        'the engine never received the new channel');
      assert.equal(given.enabled, true);
      assert.equal(given.mix.sources[0].sensorId, CPU_TEMP);
    },
  }),
  test('a rig described in the interface is saved whole and its airflow follows the engine', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => {
        const app = window.__ks.app;
        app.rigOps.setZoneEnabled('front', true);
        app.rigOps.setZoneEnabled('rear', true);
        // The advisor offers to bind the unbound fans to free headers; take its fixes one by one.
        for (let i = 0; i < 4; i++) {
          const f = app.rigOps.advice.find((x) => x.kind === 'unbound-fan' && x.fix);
          if (f) app.rigOps.applyFix(f.id);
        }
      });
      const zones = await until(page, () => {
        const stored = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.rig?.zones ?? [] : [];
        return stored.length === 2 && stored.every((z) => z.defaultChannelId && z.slots.length === 3) ? stored : null;
      }, 'settings.json never held both zones bound, three slots each');
      assert.deepEqual(zones.map((z) => [z.id, z.slots.map((s) => s.role)]), [['front', ['intake', 'intake', 'intake']], ['rear', ['exhaust', 'exhaust', 'exhaust']]]);
      const air = await until(page, () => page.evaluate(() => {
        const sim = window.__ks.app.rigOps.sim;
        return sim.fans.length === 6 && sim.pressure.intakeCfm > 0 && sim.pressure.exhaustCfm > 0
          ? { text: document.getElementById('sb-air-v')?.textContent ?? '', net: Math.round(sim.pressure.netCfm), advice: window.__ks.app.rigOps.advice.map((f) => f.id) }
          : null;
      }), 'the airflow never showed both directions');
      assert.match(air.text, /^[+\u2212]?\d+ CFM$/);
      assert.ok(!air.advice.some((id) => id.startsWith('unbound-fan')), `still unbound: ${air.advice}`);
    },
  }),
  test('cooling: a zone added from the outliner and wired from its page is saved with its header; the case page reads French', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
      // An empty rig offers a Zone link; the zone menu adds the front and selects it.
      await page.click('#ol-body [data-key="empty:rig"] [data-act="add-zone"]');
      await page.getByRole('menuitemcheckbox', { name: 'Front', exact: true }).click();
      await page.waitForSelector('#insp-head[data-page="zone:front"]', { timeout: WAIT });
      assert.equal(await page.inputValue('#insp-head .ih-title-in'), 'Front');
      // The header card's pick button opens the header menu; picking the CPU fan header binds the zone.
      const card = page.locator('#insp-body [data-card="z-head"]');
      if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
      await card.locator('[data-act="pick-header"]').click();
      await page.locator(`.menu .menu-item[data-header="${CPU_FAN}"]`).click();
      const front = await until(page, () => {
        const stored = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.rig?.zones ?? [] : [];
        return stored.find((z) => z.id === 'front' && z.enabled && z.defaultChannelId === CPU_FAN) ?? null;
      }, 'settings.json never held the front zone bound to the CPU fan header');
      assert.equal(front.fanCount, 3);
      // The same page in French: the case page's title and cards carry no raw key.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.evaluate(() => window.__ks.app.select('case', 'case'));
      await page.waitForFunction(() => /Boîtier/.test(document.querySelector('#insp-head')?.textContent ?? ''), null, { timeout: WAIT });
      const text = await page.textContent('#insp-body');
      assert.doesNotMatch(text, /\bin\.(case|zone|air|adv)\./);
      assert.match(text, /Ventilateurs par paroi/);
    },
  }),
  test('calibrating a header completes, is stored in settings.json and drawn on its card; a second run is cancelled', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      await page.waitForSelector('#insp-body .cv-canvas', { timeout: WAIT });
      const card = page.locator('#insp-body [data-card="ch-cal"]');
      if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
      await card.locator('[data-act=calibrate]').click();
      await page.click('.pop.confirm .btn-row .btn:last-child');
      // The stand-in sweeps ten levels of 1.5 s each.
      await page.waitForSelector('#insp-body [data-card="ch-cal"] canvas.cal-chart', { timeout: 60_000 });
      const stored = await until(page, () => {
        const s = JSON.parse(readFileSync(p.settingsPath, 'utf8'));
        const ch = s.config?.channels?.find((c) => c.channelId === CPU_FAN);
        return ch?.calibration?.rpmCurve?.length > 0 ? { ch } : null;
      }, 'settings.json never held the calibration');
      assert.equal(stored.ch.calibration.rpmCurve.length, 10);
      assert.ok(stored.ch.calibration.rpmCurve.some((pt) => pt.rpm > 0), JSON.stringify(stored.ch.calibration.rpmCurve));
      const before = JSON.stringify(stored.ch.calibration);

      // A second run, cancelled from the card while it sweeps: the stored curve stays as it was.
      await card.locator('[data-act=calibrate]').click();
      await page.waitForSelector('#insp-body [data-act=cal-cancel]', { timeout: 5000 });
      await page.click('#insp-body [data-act=cal-cancel]');
      await page.waitForFunction(() => !window.__ks.app.fan.calibrating(), null, { timeout: 10_000 });
      const received = (await p.engine({ cmd: 'standinReport' })).received ?? {};
      assert.equal(received.calibrateCancel, 1, `requests the engine received: ${JSON.stringify(received)}`);
      await page.waitForTimeout(500);
      assert.equal(JSON.stringify(await page.evaluate((id) => window.__ks.app.channelConfig(id).calibration, CPU_FAN)), before);
      const toasts = await page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent));
      for (const t of toasts) assert.doesNotMatch(t, /calibrate_|_channel|_batch|_cancel/, `a toast names a command: ${t}`);
    },
  }),
  test('a logical sensor made in the interface reaches the engine as a virtual sensor and its value shows', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=sensors]');
      await page.evaluate(() => window.__ks.app.clearSelection());
      await page.click('#insp-body [data-act=new-logical]');
      await page.waitForSelector('#insp-body [data-card="lg-def"] [data-act="add-input"]', { timeout: WAIT });
      for (const id of [CPU_TEMP, BOARD]) {
        await page.click('#insp-body [data-act="add-input"]');
        await page.click(`.sensor-picker .pick-row[data-id="${id}"]`);
      }
      const id = await page.evaluate(() => window.__ks.app.selection?.id);
      const given = await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.virtualSensors?.find((v) => v.id === id && v.sources.length === 2),
        'the engine never received the logical sensor with both inputs');
      assert.deepEqual(given.sources.map((s) => s.sensorId), [CPU_TEMP, BOARD]);
      assert.equal(given.op, 'max');
      // The engine reads it as the larger of its inputs, and so does the page.
      const shown = await until(page, () => page.evaluate((sid) => {
        const v = window.__ks.app.views.sensor(sid)?.value;
        return typeof v === 'number' && Number.isFinite(v) ? { v, cpu: window.__ks.app.views.sensor('/amdcpu/0/temperature/2').value, board: window.__ks.app.views.sensor('/lpc/nct6701d/0/temperature/0').value,
          text: document.querySelector('#insp-head')?.textContent ?? '' } : null;
      }, id), 'the logical sensor never showed a value');
      assert.ok(Math.abs(shown.v - Math.max(shown.cpu, shown.board)) < 0.011, JSON.stringify(shown));
      assert.match(shown.text, /\d\s?°C/);
    },
  }),
  test('a header\'s Sentinel card turns a protected role on and off with toggle chips, and the engine is told', {
    async run(page, p) {
      await takeHeader(page, p, CPU_FAN);
      const card = page.locator('#insp-body [data-card="ch-sentinel"]');
      await card.waitFor({ timeout: WAIT });
      await card.locator('.card-head').click();
      const chips = card.locator('button.tchip[data-role]');
      await chips.first().waitFor({ timeout: WAIT });
      const state = () => chips.evaluateAll((els) => els.map((e) => [e.dataset.role, e.getAttribute('aria-pressed')]));
      const before = await state();
      assert.ok(before.length >= 3, `protected roles offered: ${JSON.stringify(before)}`);
      const [role, pressed] = before.find(([, on]) => on === 'false') ?? before[0];
      const served = async () => (await p.engine({ cmd: 'standinReport' })).config?.sentinel?.serves?.[CPU_FAN];
      const chip = card.locator(`button.tchip[data-role="${role}"]`);
      await chip.click();
      const on = await until(page, async () => { const s = await served(); return s && s.includes(role) === (pressed === 'false') ? s : null; },
        `the engine never heard ${role} turned ${pressed === 'false' ? 'on' : 'off'}`);
      assert.equal(await chip.getAttribute('aria-pressed'), String(pressed === 'false'));
      await card.locator('.hint', { hasText: /^Custom · Back to automatic$/ }).waitFor({ timeout: WAIT });
      // A second click turns it back, from the chip the page shows now.
      await card.locator(`button.tchip[data-role="${role}"]`).click();
      await until(page, async () => { const s = await served(); return s && s.includes(role) === (pressed === 'true') ? s : null; },
        `the engine never heard ${role} turned back after ${JSON.stringify(on)}`);
      assert.equal(await card.locator(`button.tchip[data-role="${role}"]`).getAttribute('aria-pressed'), pressed);
      // Back to automatic drops the header's own list, and the line says where the roles come from again.
      await card.getByRole('button', { name: 'Back to automatic' }).click();
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.sentinel?.serves?.[CPU_FAN] === undefined,
        'the engine never heard the header back to automatic');
      await card.locator('.hint', { hasText: /^From the cooling layout$/ }).waitFor({ timeout: WAIT });
      // The line follows the settings at once; automatic chips show what the engine's runtime says the header serves,
      // which its next record brings (on a busy machine, after the line).
      await settlesTo(page, state, before, 'the chips are back as they were');
    },
  }),
  test('a Sentinel limit crossed by lab injection shows its guard banner', {
    launch: { labEngine: true },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.evaluate(() => window.__ks.app.clearSelection());
      await page.waitForSelector('#insp-body [data-sec="lab"]', { timeout: WAIT });
      await page.click('#insp-body [data-act="lab-target"]');
      await page.click('.menu .menu-item:has-text("Coolant")');
      await page.fill('#insp-body [data-lab="value"]', '58');
      await page.click('#insp-body [data-act="lab-inject"]');
      const banner = page.locator('#hbanner[data-kind=guard]');
      await banner.waitFor({ timeout: WAIT });
      // The guard word arrives with the engine's health, its trigger value with the next runtime.
      const title = await until(page, async () => {
        const t = await banner.locator('.hb-t').textContent();
        return /\d/.test(t) ? t : null;
      }, 'the guard banner never showed the trigger value');
      assert.match(title, /^Sentinel guard ON: coolant at 58\s°C$/);
      const received = (await p.engine({ cmd: 'standinReport' })).received ?? {};
      assert.equal(received.injectSensor, 1, `requests the engine received: ${JSON.stringify(received)}`);
      // The status bar's Sentinel row says the same, in the critical style (its value too comes with
      // the runtime, which may follow the health the banner read).
      const row = await until(page, () => page.evaluate(() => {
        const pill = document.querySelector('[data-pill="sentinel"]');
        const v = pill?.querySelector('.pv')?.textContent ?? '';
        return /guard ON.*\d/.test(v) ? { v, dot: pill.querySelector('i.dot').className } : null;
      }), 'the Sentinel row never showed the guard with its trigger value');
      assert.match(row.v, /^guard ON \(coolant 58\s°C\)$/);
      assert.match(row.dot, /\bcrit\b/);
    },
  }),
  test('the Sentinel row reads watching, then floors off once the Safety floors switch is turned off, which then shows off', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.evaluate(() => window.__ks.app.clearSelection());
      const pill = () => page.evaluate(() => document.querySelector('[data-pill="sentinel"] .pv')?.textContent ?? null);
      await until(page, async () => (await pill()) === 'watching', 'the Sentinel row never read watching');
      const sw = page.locator('#insp-body [data-card="ctl-sentinel"] .switch input[role=switch]').first();
      await sw.waitFor({ state: 'attached', timeout: WAIT });
      assert.equal(await sw.isChecked(), true);
      await page.locator('#insp-body [data-card="ctl-sentinel"] label.switch').first().click();
      await page.click('.pop.confirm .btn-row button:last-child');
      await until(page, async () => (await pill()) === 'floors off', 'the Sentinel row never read floors off');
      const given = await until(page, async () => {
        const s = (await p.engine({ cmd: 'standinReport' })).config?.sentinel;
        return s && s.enabled === false ? s : null;
      }, 'the engine never received the floors off');
      assert.equal(given.enabled, false);
      await page.waitForTimeout(1500);
      const after = await page.evaluate(() => ({
        checked: document.querySelector('#insp-body [data-card="ctl-sentinel"] .switch input[role=switch]')?.checked,
        config: window.__ks.app.config.sentinel?.enabled, focused: document.activeElement?.outerHTML.slice(0, 80),
        pill: document.querySelector('[data-pill="sentinel"] .pv')?.textContent,
      }));
      assert.deepEqual(after, { ...after, checked: false, config: false }, JSON.stringify(after));
    },
  }),
  test('taking control of the AIO pump gives it the pump curve its BIOS page previewed, and the engine runs it', {
    async run(page, p) {
      const PUMP_HEADER = '/lpc/nct6701d/0/control/2';
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.click(`#ol-body .row[data-id="${PUMP_HEADER}"]`);
      await page.waitForSelector('#insp-body [data-act=take]');
      const preview = await page.evaluate((id) => window.__ks.app.channel(id)?.kind, PUMP_HEADER);
      assert.equal(preview, 'pump');
      await page.click('#insp-body [data-act=take]');
      const given = await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.channels?.find((c) => c.channelId === PUMP_HEADER),
        'the engine never received the pump channel');
      assert.equal(given.kind, 'pump');
      assert.deepEqual(given.curve.points.map((q) => [q.tempC, q.pwmPct]), [[30, 60], [45, 80], [60, 100]]);
      assert.equal(given.output.minStartPct, 30);
      assert.equal(given.dropoutFallbackPct, 100);
      assert.match(given.mix.sources[0].sensorId, /temperature/);
      assert.equal(given.mix.sources[0].staleAfterMs, 2000);
    },
  }),
  test('a profile rule for the program in the foreground switches to its profile', {
    launch: {
      foreground: true,
      settings: JSON.stringify({
        config: { schemaVersion: 1, profiles: { Quiet: { channelOverrides: {} } }, profileRules: [{ match: { process: 'sleep' }, profile: 'Quiet' }] },
      }),
    },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.waitForFunction(() => window.__ks.app.profileOps.activeProfile === 'Quiet', null, { timeout: WAIT });
      await toControl(page);
      assert.match(await page.textContent('#ol-body .row[data-kind=profile][data-id="Quiet"]'), /Quiet/);
    },
  }),
  test('a header overridden by the profile in force names it, and edits go to the profile when asked while the engine runs them', {
    launch: {
      settings: JSON.stringify({
        config: {
          schemaVersion: 1,
          channels: [{
            channelId: CPU_FAN, name: 'CPU Fan', enabled: true, kind: 'fan',
            mix: { op: 'max', sources: [{ sensorId: CPU_TEMP, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }] },
            curve: { type: 'points', points: [{ tempC: 30, pwmPct: 30 }, { tempC: 80, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
          }],
          profiles: { Gaming: { channelOverrides: { [CPU_FAN]: { curve: { points: [{ tempC: 30, pwmPct: 28 }, { tempC: 80, pwmPct: 60 }] } } } } },
        },
      }),
    },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.evaluate(() => window.__ks.app.profileOps.applyProfile('Gaming'));
      await page.waitForFunction(() => window.__ks.app.profileOps.activeProfile === 'Gaming', null, { timeout: WAIT });
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      const switcher = page.locator('#insp-body [data-act=edit-target]');
      await switcher.waitFor({ timeout: WAIT });
      assert.match(await page.locator('#insp-body .notice:has([data-act=edit-target])').textContent(), /Profile “Gaming” is in force.*Edits here change Base/);
      mkdirSync(shots, { recursive: true });
      await saveShot(page, join(shots, 'program-profile-base.png'));
      await switcher.click();
      await page.waitForFunction(() => /Editing profile “Gaming”/.test(document.querySelector('#insp-body .notice:has([data-act=edit-target])')?.textContent ?? ''), null, { timeout: 5000 });
      await page.fill(`[data-fkey="${CPU_FAN}:hystUpC"]`, '3');
      await page.press(`[data-fkey="${CPU_FAN}:hystUpC"]`, 'Enter');
      const stored = await until(page, () => {
        const cfg = JSON.parse(readFileSync(p.settingsPath, 'utf8')).config;
        return cfg?.profiles?.Gaming?.channelOverrides?.[CPU_FAN]?.curve?.hystUpC === 3 ? cfg : null;
      }, 'settings.json never held the profile\'s edited curve');
      assert.equal(stored.channels[0].curve.hystUpC, 0, 'Base keeps its own curve');
      assert.deepEqual(stored.profiles.Gaming.channelOverrides[CPU_FAN].curve.points.map((x) => x.pwmPct), [28, 60]);
      const given = await until(page, async () => {
        const ch = (await p.engine({ cmd: 'standinReport' })).config?.channels?.find((c) => c.channelId === CPU_FAN);
        return ch?.curve?.hystUpC === 3 ? ch : null;
      }, 'the engine never ran the profile\'s edited curve');
      assert.deepEqual(given.curve.points.map((x) => x.pwmPct), [28, 60]);
      await page.evaluate(() => window.__ks.app.place.setStageView('graph'));
      await saveShot(page, join(shots, 'program-profile-edit.png'));
    },
  }),
  test('identify shows its 20 s countdown and refuses a second header', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      await page.click('.pop.confirm .btn-row button:last-child');
      await page.waitForFunction(() => /^(20|19) s$/.test(document.querySelector('#insp-head .ident-left')?.textContent ?? ''), null, { timeout: 5000 });
      await page.click(`#ol-body .row[data-id="${SYS_FAN}"]`);
      await page.click('#insp-head [data-act=identify]');
      await page.waitForSelector('.toast.warn', { timeout: 5000 });
      assert.equal(await page.textContent('.toast.warn .msg'), 'Stop the current identification first');
      const received = (await p.engine({ cmd: 'standinReport' })).received ?? {};
      assert.equal(received.identify, 1, `identify requests the engine received: ${JSON.stringify(received)}`);
    },
  }),
  test('renaming the profile in force re-applies it and its rules follow', {
    launch: {
      settings: JSON.stringify({
        config: { schemaVersion: 1, profiles: { Quiet: { channelOverrides: {} } }, profileRules: [{ match: { process: 'idle.exe' }, profile: 'Quiet' }] },
      }),
    },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.evaluate(() => window.__ks.app.profileOps.applyProfile('Quiet'));
      await page.waitForFunction(() => window.__ks.app.profileOps.activeProfile === 'Quiet', null, { timeout: 10_000 });
      await page.click('#ol-body .row[data-kind=profile][data-id="Quiet"]');
      await page.keyboard.press('F2');
      await page.fill('#ol-body input.rn', 'Night');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__ks.app.profileOps.activeProfile === 'Night', null, { timeout: 10_000 });
      const rules = await page.evaluate(() => window.__ks.app.config.profileRules.map((r) => r.profile));
      assert.deepEqual(rules, ['Night']);
      // The program saved both, so they hold after a restart.
      const saved = await until(page, () => {
        const s = JSON.parse(readFileSync(p.settingsPath, 'utf8'));
        return s.activeProfile === 'Night' && s.config?.profiles?.Night ? s : null;
      }, 'settings.json never had the renamed profile in force');
      assert.deepEqual(Object.keys(saved.config.profiles), ['Night']);
      assert.deepEqual(saved.config.profileRules.map((r) => r.profile), ['Night']);
    },
  }),
  test('with read-only settings the banner shows and follows a language switch', {
    launch: { unreadable: true },
    async run(page, p) {
      await open(page, p.url);
      const banner = page.locator('#stage .ro-banner');
      await banner.waitFor({ timeout: 5000 });
      assert.equal(await banner.locator('.ro-t').textContent(), 'Settings could not be loaded: changes are not saved');
      await page.keyboard.press('Control+Comma');
      await page.click('[data-options-panel=general] button[data-value=fr]');
      assert.equal(await banner.locator('.ro-t').textContent(), 'Réglages non chargés : les modifications ne sont pas enregistrées');
    },
  }),
  test('the palette finds an accented title from an unaccented query', {
    async run(page, p) {
      await open(page, p.url);
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus', { timeout: 5000 });
      await page.keyboard.type('materiel');
      assert.equal(await page.locator('.cmdk-item mark').first().textContent(), 'matériel');
    },
  }),
  test('screenshots at 1280×820 in English and French show no raw text key', {
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 820 });
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.waitForSelector('#insp-head h2, #insp-head input', { timeout: 5000 });
      for (const lang of ['en', 'fr']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
        // Two frames: texts set on the language change are painted before the shot.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await rawKeys(page), [], `raw keys in ${lang}`);
        await saveShot(page, join(shots, `program-${lang}.png`));
      }
    },
  }),
  test('the engine hashes the rig as the page does, and the parity check over 100 scenarios finds no gap', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      const prints = await until(page, () => page.evaluate(() => {
        const smart = window.__ks.app.smart;
        const map = smart.planner().map;
        const engine = smart.runtime?.mapFingerprint ?? '';
        return map.groups.length === 4 && engine === map.fingerprint ? { engine, groups: map.groups.map((g) => [g.id, g.fixed]) } : null;
      }), 'the engine never reported the page\'s rig fingerprint');
      assert.match(prints.engine, /^[0-9a-f]{64}$/);
      assert.deepEqual(prints.groups, [['rad:top', false], ['air:/lpc/nct6701d/0/control/3', false], ['air:/lpc/nct6701d/0/control/4', false], ['gpu', true]]);
      await page.click('[data-ws=smart]');
      const card = page.locator('#insp-body [data-card="sm-adv"]');
      await card.waitFor({ timeout: WAIT });
      if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
      await page.click('#sm-parity');
      await page.waitForFunction(() => /^100 scénarios|^100 scenarios/.test(document.getElementById('sm-parity-out')?.textContent ?? ''), null, { timeout: 180_000 });
      const out = await page.evaluate(() => { const el = document.getElementById('sm-parity-out'); return [el.textContent, el.dataset.tone]; });
      if (out[1] !== 'ok') {
        // Name the worst scenario, for whoever mends the gap.
        const worst = await page.evaluate(() => window.__ks.app.smart.checkSmartParity(100).then((r) => JSON.stringify(r.worst)));
        assert.fail(`${out[0]}: worst ${worst}`);
      }
      assert.match(out[0].replace(/\s/g, ' '), /largest gap is 0(\.0)? ?%/);
      // The same check in French, and the page keeps no raw text key.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.documentElement.lang === 'fr', null, { timeout: 5000 });
      const cardFr = page.locator('#insp-body [data-card="sm-adv"]');
      if (await cardFr.evaluate((el) => el.classList.contains('folded'))) await cardFr.locator('.card-head').click();
      await page.click('#sm-parity');
      await page.waitForFunction(() => /^100 scénarios\s:\sle plus grand écart est 0(,0)?\s?%/.test(document.getElementById('sm-parity-out')?.textContent ?? ''), null, { timeout: 180_000 });
      assert.deepEqual(await rawKeys(page), []);
    },
  }),
  test('a ceiling typed while the profile in force sets one is stored in the profile only, and the engine runs it', {
    launch: {
      settings: JSON.stringify({
        config: {
          schemaVersion: 1, profiles: { 'Très calme': { channelOverrides: {}, smart: { ceilingC: 70 } } },
          smart: { version: 1, mode: 'trial', ceilingC: 80, character: 'balanced' },
        },
      }),
    },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.profileOps.applyProfile('Très calme'));
      await page.waitForFunction(() => window.__ks.app.profileOps.activeProfile === 'Très calme', null, { timeout: WAIT });
      await page.click('[data-ws=smart]');
      await page.waitForFunction(() => document.querySelector('#sm-ceil-step')?.value === '70', null, { timeout: WAIT });
      await page.fill('#sm-ceil-step', '73');
      await page.press('#sm-ceil-step', 'Enter');
      const stored = await until(page, () => {
        const cfg = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config : null;
        return cfg?.profiles?.['Très calme']?.smart?.ceilingC === 73 ? cfg : null;
      }, 'settings.json never held the profile\'s new ceiling');
      assert.equal(stored.smart.ceilingC, 80, 'the smart settings keep their own ceiling');
      const given = await until(page, async () => {
        const smart = (await p.engine({ cmd: 'standinReport' })).config?.smart;
        return smart?.ceilingC === 73 ? smart : null;
      }, 'the engine never ran the profile\'s ceiling');
      assert.equal(given.mode, 'trial');
    },
  }),
  test('a forgotten model restored from its history and curves restored after going active show their results', {
    launch: {
      settings: JSON.stringify({
        config: {
          schemaVersion: 1,
          channels: [{
            channelId: CPU_FAN, name: 'CPU', enabled: true, kind: 'fan',
            mix: { op: 'max', sources: [{ sensorId: CPU_TEMP, weight: 1, offsetC: 0, clampMinC: -273, clampMaxC: 150, staleAfterMs: 2000 }] },
            curve: { type: 'points', points: [{ tempC: 30, pwmPct: 30 }, { tempC: 80, pwmPct: 100 }], hystUpC: 0, hystDownC: 2 },
            output: { steps: 0, minStartPct: 20, stopPct: 0, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
          }],
          // A tuned model of this machine (no rig described: the fingerprint of an empty plant map).
          smart: {
            version: 1, mode: 'trial', ceilingC: 80, character: 'balanced',
            model: {
              version: 1, revision: 1, epoch: 1, fingerprint: '9cdf77fd307319a6ab13a235dc7ef76dcf6f1ad80cb5cc48d5c552bbae215d2c', source: 'tune',
              tuneId: 'tune-1', tunedAt: Date.UTC(2026, 11, 1), updatedAt: Date.UTC(2026, 11, 1), confidence: 'medium', accepted: true,
              status: { cpuLoop: 'fitted', gpu: 'fitted', case: 'prior' },
              params: { uaRef: { value: 11.8, status: 'fitted' }, rDw: { value: 0.16, status: 'fitted' }, rGc: { value: 0.16, status: 'fitted' }, tAmbC: { value: 24, status: 'fitted' } },
            },
          },
        },
      }),
    },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      const openCard = async (id) => {
        const card = page.locator(`#insp-body [data-card="${id}"]`);
        await card.waitFor({ timeout: WAIT });
        if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
        return card;
      };
      const model = await openCard('sm-model');
      // Forgetting the model keeps it in the history, from where it comes back.
      await model.locator('button', { hasText: 'Forget this model' }).click();
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((t) => t.textContent.startsWith('Model forgotten')), null, { timeout: WAIT });
      // The page is built again without a model: its card comes back folded.
      await openCard('sm-model');
      const row = page.locator('#insp-body .lh-hist-row:not([data-id="current"]) button:not([disabled])').first();
      await row.waitFor({ timeout: WAIT }).catch(async (e) => {
        const seen = await page.evaluate(async () => JSON.stringify(await window.__ks.app.smart.loadModelHistory()));
        throw new Error(`${e.message}\n${seen}`);
      });
      // A model is restored only against the machine the engine reports, and the first report comes
      // with the first ping after the link is up: a page this quick can get here before it, when the
      // page says the engine is offline or has not reported the machine yet, and the user asks again.
      await page.evaluate(() => {
        window.__toastsSeen = [];
        new MutationObserver(() => {
          for (const t of document.querySelectorAll('.toast .msg')) if (!window.__toastsSeen.includes(t)) window.__toastsSeen.push(t);
        }).observe(document.body, { childList: true, subtree: true });
      });
      for (let attempt = 0; ; ++attempt) {
        const before = await page.evaluate(() => window.__toastsSeen.length);
        await row.click();
        await page.click('.pop.confirm .btn.acc');
        const answered = (n) => window.__toastsSeen.slice(n).some((t) => /^Model of .* restored$|^The engine (is offline|has not yet reported)/.test(t.textContent));
        await page.waitForFunction(answered, before, { timeout: WAIT });
        const said = await page.evaluate((n) => window.__toastsSeen.slice(n).map((t) => t.textContent), before);
        if (said.some((t) => /^Model of .* restored$/.test(t))) break;
        if (attempt >= 40 || !said.some((t) => /^The engine (is offline|has not yet reported)/.test(t))) throw new Error(`the restore said: ${said.join(' | ')}`);
        await page.waitForTimeout(250);
      }
      const back = await until(page, () => {
        const cfg = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config : null;
        return cfg?.smart?.model?.tuneId === 'tune-1' ? cfg.smart.model : null;
      }, 'settings.json never held the restored model');
      assert.equal(back.fingerprint, '9cdf77fd307319a6ab13a235dc7ef76dcf6f1ad80cb5cc48d5c552bbae215d2c');

      // Going active keeps the curves; a curve edited since is put back by the restore.
      await page.click('#sm-mode button[data-value="active"]');
      await until(page, () => {
        const cfg = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config : null;
        return cfg?.smart?.mode === 'active';
      }, 'settings.json never held smart active');
      await page.evaluate((id) => window.__ks.app.fan.editChannel(id, (ch) => { ch.curve.points = [{ tempC: 40, pwmPct: 20 }, { tempC: 90, pwmPct: 80 }]; }), CPU_FAN);
      await until(page, () => {
        const cfg = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config : null;
        return cfg?.channels?.find((c) => c.channelId === CPU_FAN)?.curve?.points?.[0]?.tempC === 40;
      }, 'settings.json never held the edited curve');
      await page.evaluate(() => window.__ks.app.smart.loadSmartSnapshot());
      await openCard('sm-adv');
      await page.waitForSelector('#sm-restore:not(.hidden)', { timeout: WAIT });
      await page.click('#sm-restore');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((t) => /^Curves of .* restored$/.test(t.textContent)), null, { timeout: WAIT });
      const restored = await until(page, () => {
        const cfg = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config : null;
        return cfg?.channels?.find((c) => c.channelId === CPU_FAN)?.curve?.points?.[0]?.tempC === 30 ? cfg : null;
      }, 'settings.json never held the curve kept when smart went active');
      assert.equal(restored.smart.mode, 'off');
    },
  }),
  test('turning smart on from the smart workspace gives the engine the smart section, and the reports open', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      await page.waitForSelector('#sm-mode button[data-value="trial"]', { timeout: WAIT });
      await page.click('#sm-mode button[data-value="trial"]');
      const kept = await until(page, () => page.evaluate(() => window.__ks.app.config.smart?.mode === 'trial'), 'the page never kept the trial mode');
      assert.ok(kept);
      const given = await until(page, async () => {
        const smart = (await p.engine({ cmd: 'standinReport' })).config?.smart;
        return smart?.mode === 'trial' ? smart : null;
      }, 'the engine was never given the trial mode');
      assert.equal(given.ceilingC, 80);
      // Each page in English and French: its cards, a title that is a word (not its id), no raw key.
      for (const lang of ['en', 'fr']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
        for (const [kind, id, card] of [['health', 'report', 'lh-sum'], ['report', 'trial', 'rp-sum'], ['component', 'cpu', 'cp-ceiling'], ['actuator', 'gone', 'ac-gone']]) {
          await page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
          await page.waitForSelector(`#insp-body [data-card="${card}"]`, { timeout: WAIT });
          const title = await page.evaluate(() => (document.querySelector('#insp-head h2, #insp-body .ih-title, #insp-body .ih-top h2, #insp-body .ih-top .t')?.textContent ?? '').trim());
          assert.ok(title && title !== `${kind}:${id}` && title !== id && !/^[a-z]+(\.[a-zA-Z]+)+$/.test(title), `${lang} ${kind}:${id} is titled ${JSON.stringify(title)}`);
          assert.deepEqual(await rawKeys(page), [], `${lang} ${kind}:${id}`);
        }
      }
    },
  }),
  test('a short guided test runs from the wizard to its report, applying it turns smart on, and the quick check of its model then runs and applies; wizard, live page and report in English and French', {
    launch: { tuneScale: 0.05 },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 820 });
      // The page with a live 3D view boots slowly on a loaded machine: a wider bound than the others.
      await page.goto(p.url);
      await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
      await online(page);
      const english = englishSentences();
      // Each page reads whole, apart and translated, as the tour checks the others.
      const faultsOf = async (where) => {
        const found = [];
        for (const [what, list] of Object.entries(await pageFaults(page, english))) for (const item of list) found.push(`${where}: ${what}: ${item}`);
        return found;
      };
      const shoot = async (name) => {
        for (const lang of ['fr', 'en']) {
          await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
          await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
          // A toast keeps the language it was said in.
          await page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.remove(); });
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          assert.deepEqual(await rawKeys(page), [], `raw keys on the ${name} page in ${lang}`);
          await saveShot(page, join(shots, `tune-${name}-${lang}.png`));
          assert.deepEqual(await faultsOf(`${name} ${lang}`), []);
        }
      };
      // The smart workspace's outliner row opens the wizard.
      await page.click('[data-ws=smart]');
      await page.click('#ol-body [data-key="tune:optimise"]');
      await page.waitForSelector('#insp-head[data-page="tune:new"]', { timeout: WAIT });
      const ready = await until(page, () => page.evaluate(() => {
        const pf = window.__ks.app.tune.lastPreflight('standard');
        if (!pf) return null;
        return { blocking: pf.checks.filter((c) => !c.ok && c.level === 'block').map((c) => c.id), enabled: !document.querySelector('#insp-body [data-act="tn-start"]')?.disabled };
      }), 'the readiness checks never answered');
      assert.deepEqual(ready.blocking, [], 'nothing blocks the test');
      await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-start"]')?.disabled === false, null, { timeout: WAIT });
      await shoot('wizard');
      await page.click('#insp-body [data-act="tn-start"]');
      // The live page follows the test: a phase, then progress with temperatures.
      await page.waitForSelector('#insp-head[data-page="tune:live"]', { timeout: WAIT });
      // While "Test started" still shows, it does not lie over the test's timeline or its strip,
      // and the empty stage's note ("Build your case") gives the stage to the test.
      await page.waitForSelector('#tune-timeline:not(.hidden)', { timeout: WAIT });
      await page.waitForFunction(() => window.__ks.app.tune.state.state === 'running', null, { timeout: WAIT });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const over = await page.evaluate(() => {
        const box = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? r : null; };
        const meet = (a, b) => Math.min(a.right, b.right) > Math.max(a.left, b.left) && Math.min(a.bottom, b.bottom) > Math.max(a.top, b.top);
        const test = ['#tune-timeline', '#tune-strip'].map((q) => [q, box(document.querySelector(q))]).filter(([, r]) => r);
        const floating = [...document.querySelectorAll('.toast'), document.getElementById('empty-note')].filter(Boolean).map((el) => [el.id || el.textContent.trim().slice(0, 40), box(el)]).filter(([, r]) => r);
        return {
          toasts: document.querySelectorAll('.toast').length, hits: floating.flatMap(([n, r]) => test.filter(([, t]) => meet(r, t)).map(([q]) => `${n} over ${q}`)),
          note: window.__ks.overlays.state().notes.empty,
        };
      });
      await saveShot(page, join(shots, 'tune-started-en.png'));
      assert.ok(over.toasts > 0, 'the start of the test said nothing');
      assert.equal(over.note, null, 'the empty stage\'s note shows during the test');
      assert.deepEqual(over.hits, []);
      assert.deepEqual(await faultsOf('test started'), []);
      await page.waitForFunction(() => window.__ks.app.tune.history().length >= 2, null, { timeout: WAIT });
      await page.waitForSelector('#tune-chip:not(.hidden)', { timeout: WAIT });
      await shoot('live');
      // The end opens the report page; its decision card offers Apply.
      const reportPage = await page.waitForSelector('#insp-head[data-page^="tuneReport:"]', { timeout: 120_000 });
      const id = (await reportPage.getAttribute('data-page')).slice('tuneReport:'.length);
      await page.waitForSelector('#insp-body [data-act="tn-apply"]', { timeout: WAIT });
      await shoot('report');
      const toastsBefore = await page.evaluate(() => document.querySelectorAll('.toast .msg').length);
      await page.click('#insp-body [data-act="tn-apply"]');
      const toast = await until(page, () => page.evaluate((n) => [...document.querySelectorAll('.toast .msg')].slice(n).map((t) => t.textContent).join(' | '), toastsBefore),
        'applying said nothing');
      assert.match(toast, /Model saved\. Smart is active, prudent for 24 h\./);
      const smart = await until(page, async () => {
        const s = (await p.engine({ cmd: 'standinReport' })).config?.smart;
        return s?.mode === 'active' ? s : null;
      }, 'the engine was never given the active smart mode');
      assert.equal(smart.model?.tuneId, id, 'the model in force comes from this test');
      assert.equal(await page.evaluate(() => window.__ks.app.config.smart?.mode), 'active');

      // The model measured the package power, so the quick check opens from the outliner, runs and
      // its result updates the model in force.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
      await page.click('#ol-body [data-key="tune:quick"]');
      await page.waitForSelector('#insp-head[data-page="tune:quick"]', { timeout: WAIT });
      await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-start"]')?.disabled === false, null, { timeout: WAIT });
      await page.click('#insp-body [data-act="tn-start"]');
      const quickPage = await until(page, () => page.evaluate((first) => {
        const p = document.querySelector('#insp-head')?.getAttribute('data-page') ?? '';
        return p.startsWith('tuneReport:') && p !== `tuneReport:${first}` ? p : null;
      }, id), 'the quick check never ended on its report', 120_000);
      await page.waitForSelector('#insp-body [data-act="tn-apply"]:not([disabled])', { timeout: WAIT });
      await page.click('#insp-body [data-act="tn-apply"]');
      const checked = await until(page, async () => {
        const s = (await p.engine({ cmd: 'standinReport' })).config?.smart;
        return s?.model?.source === 'quick' ? s.model : null;
      }, `the quick check (${quickPage}) never reached the model in force`);
      assert.equal(checked.tuneId, id, 'the quick check updates the model of the full test');
      assert.equal(checked.params.tAmbC.status, 'measured');
    },
  }),
  test('options engine: a rate the engine refuses is saved, said so, and the field shows the rate in force', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.setViewportSize({ width: 1280, height: 820 });
      await p.engine({ cmd: 'standinScript', rules: ['setControlConfig error="tick rate 8 Hz not supported" times=1'] });
      await page.evaluate(() => window.__ks.app.openOptions('engine'));
      await page.click('#opt-engine-adv');
      await page.fill('[data-fkey="eng-tick"]', '8');
      await page.press('[data-fkey="eng-tick"]', 'Enter');
      await page.waitForFunction(() => [...document.querySelectorAll('.toast .msg')].some((t) => t.textContent.startsWith('Saved, but')), null, { timeout: WAIT });
      const toasts = await page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent));
      assert.deepEqual(toasts, ['Saved, but the engine did not apply it: tick rate 8 Hz not supported. It keeps running the previous settings.']);
      // The file holds the new rate, the engine runs the old one, and the pane shows the one in force.
      assert.equal(JSON.parse(readFileSync(p.settingsPath, 'utf8')).config.engine.tickRateHz, 8);
      assert.equal((await p.engine({ cmd: 'standinReport' })).config.engine.tickRateHz, 4);
      const pane = () => page.evaluate(() => ({
        tick: document.querySelector('[data-fkey="eng-tick"]').value,
        head: document.querySelector('.opt-saved').textContent,
        line: [...document.querySelectorAll('.eng-adv [role="status"]')].map((e) => (e.hidden ? '' : e.textContent)).join(''),
      }));
      assert.deepEqual(await pane(), {
        tick: '4', head: 'Saved · not applied by the engine',
        line: 'Saved but not applied by the engine: these fields show the settings it runs. The saved ones are given to it when it next connects.',
      });
      await saveShot(page, join(shots, 'program-options-engine-not-applied.png'));
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.querySelector('.opt-saved')?.textContent === 'Enregistré · non appliqué par le moteur', null, { timeout: WAIT });
      await saveShot(page, join(shots, 'program-options-engine-not-applied-fr.png'));
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
      // The next change the engine takes puts the pane back to the saved settings.
      await page.fill('[data-fkey="eng-tick"]', '5');
      await page.press('[data-fkey="eng-tick"]', 'Enter');
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.engine?.tickRateHz === 5, 'the engine never ran 5 Hz');
      await page.waitForFunction(() => document.querySelector('.opt-saved')?.textContent === 'Saved automatically', null, { timeout: WAIT });
      assert.equal(await page.evaluate(() => document.querySelector('[data-fkey="eng-tick"]').value), '5');
    },
  }),
  test('options engine: a change that cannot be saved says the engine settings were not saved', {
    launch: { unreadable: true },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => window.__ks.app.openOptions('engine'));
      await page.click('#opt-engine-adv');
      await page.fill('[data-fkey="eng-tick"]', '6');
      await page.press('[data-fkey="eng-tick"]', 'Enter');
      await page.waitForSelector('.toast.bad', { timeout: WAIT });
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent)),
        ['The engine settings could not be saved.']);
      assert.equal(await page.textContent('.opt-saved'), 'Not saved');
    },
  }),
  test('a quit held for what the disk refuses asks the open page, asks a page that opens meanwhile, and a second termination quits anyway', {
    launch: {
      smartBlocked: true,
      settings: JSON.stringify({ config: { smart: { version: 1, mode: 'off', model: { version: 1, revision: 3, epoch: 1, tuneId: 't-1', accepted: true, params: {} } } } }),
    },
    async run(page, p) {
      await open(page, p.url);
      // The forgotten model goes to the archive, which cannot be written: it waits in memory.
      await page.evaluate(() => window.__ks.app.bridge.call('smart_forget_model', {}));
      await until(page, () => /kept in memory until the archive can be written/.test(p.programLog()), 'the archive never refused the model');
      const question = async (title = 'Some things could not be saved') => {
        const dialog = page.locator('.modal[role=dialog]', { hasText: title });
        await dialog.waitFor({ timeout: WAIT });
        return dialog.textContent();
      };
      p.signal('SIGTERM');
      assert.match(await question(), /Kestrova could not save the archived models: the disk refused them\./);
      await saveShot(page, join(shots, 'program-quit-held.png'));
      // A page that opens while the quit is held puts the same question, here in French.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.setViewportSize({ width: 1920, height: 1080 });
      await open(page, p.url);
      assert.match(await question('Certaines données'), /Kestrova n'a pas pu enregistrer les modèles archivés : le disque les a refusés\./);
      await saveShot(page, join(shots, 'program-quit-held-fr.png'));
      p.signal('SIGTERM');
      assert.ok(await p.ended(WAIT), 'a second termination did not end the held quit');
      const log = p.programLog();
      assert.match(log, /quit: not saved: the archived models; waiting: try again or quit anyway/);
      assert.match(log, /quit: the archived models lost \(not saved\)/);
    },
  }),
];
