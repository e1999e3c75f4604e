// The outliner's trees against the real program and its stand-in engine: the control tree's boards,
// header rows, notes and profiles; the cooling tree's summary chips and tiles; the sensors tree's
// marks, pins and type menu — in English and French.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { CPU_FAN, CPU_TEMP, SYS_FAN, WAIT, online, open, seedReports, shots, smartRigSettings, takeHeader, test, toControl, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const PUMP = '/lpc/nct6701d/0/control/2';
/** The French outliner table, for texts whose spacing the table decides. */
const table = (lang, name) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${name}.json`), 'utf8'));
const FR = table('fr', 'ol');
/** The smart, test and report texts of both languages, for the smart tree's cases. */
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, { ...table(l, 'sm'), ...table(l, 'tn'), ...table(l, 'lh') }]));
const GPU_FAN = '/gpu-nvidia/0/control/1';

const setLang = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const rowSel = (id) => `#ol-body .row[data-kind="channel"][data-id="${id}"]`;
const noteOf = (page, id) => page.evaluate((k) => {
  const el = document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${k}`)}"]`);
  return el ? { text: el.querySelector('.nt')?.textContent ?? '', title: el.getAttribute('title'), fix: el.querySelector('[data-fix]')?.getAttribute('data-fix') ?? null, label: el.querySelector('[data-fix]')?.textContent ?? null, bad: el.classList.contains('bad') } : null;
}, id);
const chips = (page) => page.evaluate(() => [...document.querySelectorAll('#ol-sum .chip')].map((c) => ({
  key: c.getAttribute('data-sum'), text: c.querySelector('.ct')?.textContent ?? '', title: c.getAttribute('title'), tone: c.className, dot: c.querySelector('.dot')?.className ?? null,
})));
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));

/** Screens of the shown workspace at both window sizes, for a person to look at. */
async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    await settle(page);
    await saveShot(page, join(shots, `outliner-${name}-${w}.png`));
  }
}

/** A rig with the front zone left without a header and an AIO loop with its pump, for the chips and tiles. */
function unboundRigSettings() {
  const slots = (n, role) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId: '', cfmOverride: null }));
  const zone = (id, n, role, header, content = { type: 'air' }) => ({
    id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: 'case-120', defaultChannelId: header, content, slots: slots(n, role), pullChannelId: '', pullSpecId: '',
  });
  return JSON.stringify({
    config: {
      schemaVersion: 1,
      rig: {
        version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }],
        zones: [zone('front', 3, 'intake', ''), zone('rear', 1, 'exhaust', SYS_FAN)],
        pumps: [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: PUMP, mountZone: 'top', heightRank: 0 }],
        reservoirs: [],
        probes: [{ id: 'probe-1', name: 'Gone', anchor: 'free', pos: { x: 0.5, y: 0.5, z: 0.5 }, sensors: ['/nvme/9/temperature/9'], auto: false, show: { op: 'sensor', sensorId: '/nvme/9/temperature/9' }, visible: true }],
        fanSpecs: [{ id: 'case-120', name: 'Case 120', size: 120, minRpm: 300, maxRpm: 1500, maxCfm: 55, maxStaticPressure: 2, maxNoiseDba: 24, currentA: 0.1 }],
        case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} },
      },
      profiles: { Quiet: { channelOverrides: { [CPU_FAN]: { curve: { points: [{ tempC: 30, pwmPct: 20 }, { tempC: 80, pwmPct: 60 }] } }, [SYS_FAN]: {} } }, Empty: { channelOverrides: {} } },
    },
  });
}

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;

/** What the smart tree's rows show: tint, dot, marks, value, title, tone. */
const smartRows = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#ol-body > [data-key]')].map((r) => [r.getAttribute('data-key'), {
  cls: r.className, tint: r.querySelector('.kt')?.style.getPropertyValue('--c') ?? '', dot: r.querySelector('.kt .dot')?.className ?? null,
  marks: [...r.querySelectorAll('.marks > *')].map((m) => `${m.className}${m.getAttribute('data-icon') ? `:${m.getAttribute('data-icon')}` : ''}${m.querySelector('use') ? `@${m.querySelector('use').getAttribute('href')}` : ''}`),
  val: r.querySelector('.val')?.textContent ?? null, title: r.getAttribute('title'), tone: r.getAttribute('data-tone'), text: r.textContent,
}])));

export const tests = [
  test('control tree: boards in family order with their dot, address and family title; header rows with pump, calibration and speed marks', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      // The speed reading shows beside the duty while the panel has room, and gives way in a narrow one.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.waitForSelector(`${rowSel(CPU_FAN)} .val .rd.rpm`, { timeout: WAIT });
      const boards = await page.evaluate(() => [...document.querySelectorAll('#ol-body .sgrp[data-fold^="sgrp:"]')].map((g) => ({
        fold: g.getAttribute('data-fold'), dot: g.querySelector('.dot')?.className, addr: g.querySelector('.addr')?.textContent, title: g.getAttribute('title'), level: g.getAttribute('aria-level'),
      })));
      // The board's own headers first, then the graphics card's.
      assert.deepEqual(boards.map((b) => b.fold), ['sgrp:/lpc/nct6701d/0', 'sgrp:/gpu-nvidia/0']);
      assert.deepEqual(boards.map((b) => b.addr), ['/lpc/nct6701d', '/gpu-nvidia']);
      assert.match(boards[0].title, / · Motherboard\n/);
      assert.match(boards[1].title, / · Graphics card\n/);
      assert.ok(boards.every((b) => /\bdot ok\b/.test(b.dot) && b.level === '1'), JSON.stringify(boards));
      const rows = await page.evaluate(() => [...document.querySelectorAll('#ol-body .row[data-kind="channel"]')].map((r) => ({
        id: r.getAttribute('data-id'), level: r.getAttribute('aria-level'), key: r.getAttribute('data-key'), pump: r.querySelector('.mk.pumpm')?.getAttribute('title') ?? null,
        cal: r.querySelector('.calm')?.className ?? null, calTitle: r.querySelector('.calm')?.getAttribute('title') ?? null, rpm: !!r.querySelector('.val .rd.rpm'),
        tach: window.__ks.app.channel(r.getAttribute('data-id'))?.fanSensorId ?? null, mode: r.querySelector('.mk.mode')?.textContent ?? null,
        valTitle: r.querySelector('.val .vv')?.getAttribute('title') ?? '', tint: r.querySelector('.kt')?.style.getPropertyValue('--c') ?? '',
      })));
      assert.ok(rows.length >= 5, `${rows.length} header rows`);
      for (const r of rows) {
        assert.equal(r.level, '1', `${r.id} level`);
        assert.equal(r.key, `channel:${r.id}`);
        assert.equal(r.rpm, r.tach !== null, `${r.id}: a speed reading exactly when it has a tachometer`);
        assert.equal(r.cal, r.tach !== null ? 'calm none' : 'calm na', r.id);
        assert.equal(r.calTitle, r.tach !== null ? 'Not calibrated yet: Calibrate measures its start / stop duties' : 'No tachometer: this header cannot be calibrated');
        assert.equal(r.mode, 'BIOS', `${r.id}: not owned`);
        assert.match(r.valTitle, /^Duty · fan speed: /);
        assert.match(r.tint, /^var\(--dev-\d\)$/);
      }
      assert.equal(rows.find((r) => r.id === PUMP)?.pump, 'Pump: never stops (30 % floor)');
      assert.equal(rows.find((r) => r.id === CPU_FAN)?.pump, null);
      assert.ok(rows.findIndex((r) => r.id === GPU_FAN) > rows.findIndex((r) => r.id === SYS_FAN), 'graphics card headers after the board');
      await shoot(page, 'control-en');
      await setLang(page, 'fr');
      await page.waitForFunction(() => /Carte mère\n/.test(document.querySelector('#ol-body .sgrp[data-fold="sgrp:/lpc/nct6701d/0"]')?.getAttribute('title') ?? ''), null, { timeout: WAIT });
      assert.equal(await page.getAttribute(`${rowSel(PUMP)} .mk.pumpm`, 'title'), FR['ol.pumpTitle']);
      assert.match(await page.getAttribute(`${rowSel(CPU_FAN)} .val .vv`, 'title'), /^Consigne · vitesse du ventilateur/);
      await shoot(page, 'control-fr');
      assert.deepEqual(await rawKeys(page), []);
    },
  }),
  test('the Problems filter lists a header held by hand with its manual duty as the reason, in the control and cooling trees, in English and French', {
    launch: { settings: unboundRigSettings() },
    async run(page, p) {
      await takeHeader(page, p, SYS_FAN);
      await until(page, () => page.evaluate((id) => window.__ks.app.config.channels?.some((c) => c.channelId === id), SYS_FAN), 'the header was never taken');
      await page.evaluate((id) => window.__ks.app.fan.setManual(id, 65), SYS_FAN);
      const probs = async () => {
        await page.click('#ol-filters [data-filter=probs]');
        await page.waitForSelector('#ol-filters [data-filter=probs][aria-pressed=true]', { timeout: WAIT });
      };
      const listed = (kind) => page.evaluate((k) => [...document.querySelectorAll(`#ol-body .row[data-kind="${k}"]`)].map((r) => r.getAttribute('data-id')), kind);
      const shown = (kind, id, fk) => page.evaluate(([k, i, f]) => {
        const row = document.querySelector(`#ol-body .row[data-kind="${k}"][data-id="${CSS.escape(i)}"]`);
        const note = document.querySelector(`#ol-body [data-key="${CSS.escape(`note:${f}`)}"]`);
        return { title: row?.getAttribute('title') ?? null, mark: row?.querySelector('.mk.mode')?.getAttribute('title') ?? null, note: note?.querySelector('.nt')?.textContent ?? null, fix: note?.querySelector('[data-fix]')?.getAttribute('data-fix') ?? null };
      }, [kind, id, fk]);
      const langs = [
        ['en', 'Degraded', 'Manual override 65%', 'Manual 65%'],
        ['fr', 'Dégradé', 'Forçage manuel 65\u202F%', 'Manuel 65\u202F%'],
      ];
      // The control tree: only the header held by hand, its title and note naming the duty.
      await probs();
      for (const [lang, word, reason, mark] of langs) {
        await setLang(page, lang);
        await until(page, async () => (await shown('channel', SYS_FAN, `ch:${SYS_FAN}`)).note === reason, `${lang}: the header's note never read "${reason}": ${JSON.stringify(await shown('channel', SYS_FAN, `ch:${SYS_FAN}`))}`);
        assert.deepEqual(await listed('channel'), [SYS_FAN], `${lang}: only the header held by hand needs attention`);
        const s = await shown('channel', SYS_FAN, `ch:${SYS_FAN}`);
        assert.ok(s.title?.endsWith(`\n${word}\n${reason}`), `${lang}: row title ${JSON.stringify(s.title)}`);
        assert.equal(s.mark, mark);
        assert.equal(s.fix, 'auto');
        await shoot(page, `problems-manual-control-${lang}`);
      }
      // The cooling tree: the zone it drives is listed with the same reason, and Back to Auto clears the duty.
      await page.click('[data-ws=cooling]');
      await page.waitForSelector('#ol-body .row[data-kind="zone"]', { timeout: WAIT });
      await probs();
      for (const [lang, , reason] of [...langs].reverse()) {
        await setLang(page, lang);
        await until(page, async () => (await shown('zone', 'rear', 'zone:rear')).note === reason, `${lang}: the zone's note never read "${reason}": ${JSON.stringify(await shown('zone', 'rear', 'zone:rear'))}`);
        assert.deepEqual(await listed('zone'), ['front', 'rear'], `${lang}: the unbound zone and the zone held by hand`);
        await shoot(page, `problems-manual-cooling-${lang}`);
      }
      assert.deepEqual(await rawKeys(page), []);
      await page.click('#ol-body [data-key="note:zone:rear"] [data-fix=auto]');
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).received?.clearManual >= 1, 'Back to Auto never cleared the manual duty');
      await page.waitForFunction(() => !document.querySelector('#ol-body [data-key="note:zone:rear"]'), null, { timeout: WAIT });
    },
  }),
  test('control tree notes: On BIOS takes control, a manual duty goes Back to Auto, a fight names the other program with Details', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.waitForSelector(rowSel(CPU_FAN));
      assert.deepEqual(await noteOf(page, CPU_FAN), { text: 'On BIOS', title: 'On BIOS', fix: 'take', label: 'Take control', bad: false });
      await page.click(`#ol-body [data-key="note:ch:${CPU_FAN}"] [data-fix=take]`);
      await until(page, () => page.evaluate((id) => window.__ks.app.config.channels?.some((c) => c.channelId === id), CPU_FAN), 'the fix never took control');
      await page.waitForFunction((id) => !document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"]`), CPU_FAN, { timeout: WAIT });
      // A duty by hand: the note gives the reason and Back to Auto clears it.
      await page.evaluate((id) => window.__ks.app.fan.setManual(id, 55), CPU_FAN);
      await page.waitForFunction((id) => document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"] [data-fix=auto]`), CPU_FAN, { timeout: WAIT });
      const manual = await noteOf(page, CPU_FAN);
      assert.equal(manual.label, 'Back to Auto');
      assert.equal(await page.textContent(`${rowSel(CPU_FAN)} .mk.mode`), 'Manual');
      await page.click(`#ol-body [data-key="note:ch:${CPU_FAN}"] [data-fix=auto]`);
      await until(page, async () => (await p.engine({ cmd: 'standinReport' })).received?.clearManual >= 1, 'Back to Auto never cleared the manual duty');
      await page.waitForFunction((id) => !document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"]`), CPU_FAN, { timeout: WAIT });
      // Another program writing the same output.
      await p.engine({ cmd: 'standinFault', kind: 'conflict', control: CPU_FAN, active: true });
      await page.waitForFunction((id) => document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"] .nt`)?.textContent === 'FanVendorTool.exe also writes it', CPU_FAN, { timeout: WAIT });
      assert.equal((await noteOf(page, CPU_FAN)).label, 'Details');
      // Its board counts it among the headers that need attention.
      const err = '#ol-body .sgrp[data-fold="sgrp:/lpc/nct6701d/0"] .mk.err';
      await page.waitForSelector(err, { timeout: WAIT });
      assert.equal(await page.textContent(err), '1');
      assert.match(await page.getAttribute(err, 'title'), /^1 header need/);
      await setLang(page, 'fr');
      await page.waitForFunction((id) => document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"] .nt`)?.textContent === 'FanVendorTool.exe le pilote aussi', CPU_FAN, { timeout: WAIT });
      await shoot(page, 'fight-fr');
      await setLang(page, 'en');
      await page.click(`#ol-body [data-key="note:ch:${CPU_FAN}"] [data-fix=details]`);
      await page.waitForSelector('[data-options-panel="engine"]:not([hidden])', { state: 'visible', timeout: WAIT });
      await page.keyboard.press('Escape');
      await p.engine({ cmd: 'standinFault', kind: 'conflict', control: CPU_FAN, active: false });
      await page.waitForFunction((id) => !document.querySelector(`#ol-body [data-key="${CSS.escape(`note:ch:${id}`)}"]`), CPU_FAN, { timeout: WAIT });
    },
  }),
  test('profile rows: the base first with its title, "{n} header(s)" by count, Apply with the name, the active one marked', {
    launch: { settings: unboundRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.waitForSelector('#ol-body .row[data-kind="profile"][data-id="Quiet"]');
      const profiles = () => page.evaluate(() => [...document.querySelectorAll('#ol-body .row[data-kind="profile"]')].map((r) => ({
        id: r.getAttribute('data-id'), marks: [...r.querySelectorAll('.marks .mk')].map((m) => m.textContent), title: r.getAttribute('title'),
        apply: r.querySelector('[data-act="apply-profile"]')?.getAttribute('aria-label') ?? null, more: !!r.querySelector('[data-act="profile-more"]'), level: r.getAttribute('aria-level'),
      })));
      const rows = await profiles();
      assert.deepEqual(rows.map((r) => r.id), ['', 'Empty', 'Quiet']);
      assert.deepEqual(rows[0], { id: '', marks: [], title: 'The configuration without any profile', apply: null, more: false, level: '1' });
      assert.deepEqual(rows[1].marks, []);
      assert.deepEqual(rows[2].marks, ['2 headers']);
      assert.equal(rows[2].apply, 'Apply Quiet');
      assert.equal(await page.getAttribute('#ol-body [data-grp="profiles"] [data-act="add-profile"]', 'title'), 'Save current as profile…');
      await page.hover('#ol-body .row[data-kind="profile"][data-id="Quiet"]');
      await page.click('#ol-body .row[data-kind="profile"][data-id="Quiet"] [data-act="apply-profile"]');
      await page.waitForFunction(() => document.querySelector('#ol-body .row[data-kind="profile"][data-id="Quiet"]')?.getAttribute('title') === 'Active profile', null, { timeout: WAIT });
      assert.equal(await page.locator('#ol-body .row[data-kind="profile"][data-id="Quiet"] [data-act="apply-profile"]').count(), 0);
      await setLang(page, 'fr');
      await page.waitForFunction(() => document.querySelector('#ol-body .row[data-kind="profile"][data-id="Quiet"] .marks .mk')?.textContent === '2 connecteurs', null, { timeout: WAIT });
      assert.equal(await page.getAttribute('#ol-body .row[data-kind="profile"][data-id="Quiet"]', 'title'), 'Profil actif');
    },
  }),
  test('cooling tree: Net, unbound and advice chips with their titles and clicks; the folder tile muted, the loop tile info-coloured', {
    launch: { settings: unboundRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.waitForSelector('#ol-sum .chip[data-sum="unbound"]', { timeout: WAIT });
      const list = await chips(page);
      const net = list.find((c) => c.key === null && /^Net /.test(c.text));
      assert.ok(net, JSON.stringify(list));
      assert.match(net.text, /^Net [+\u2212±]\d+\u202FCFM$/);
      assert.match(net.title, /^Net airflow of the case/);
      const unbound = list.find((c) => c.key === 'unbound');
      assert.equal(unbound.text, '1 unbound');
      assert.match(unbound.tone, /\bwarn\b/);
      const advice = list.find((c) => c.key === 'advice');
      assert.match(advice.text, /^\d+ advice$/);
      const tiles = await page.evaluate(() => ({
        folder: document.querySelector('#ol-body .row[data-kind="folder"] .kt')?.style.getPropertyValue('--c'),
        loop: document.querySelector('#ol-body .row[data-kind="loop"] .kt')?.style.getPropertyValue('--c'),
      }));
      assert.deepEqual(tiles, { folder: 'var(--muted)', loop: 'var(--info)' });
      // A probe whose sensor is gone shows the lost dot (a ring the style sheet paints).
      await page.waitForSelector('#ol-body .row[data-kind="probe"][data-id="probe-1"] .kt .dot.lost', { state: 'attached', timeout: WAIT });
      await shoot(page, 'cooling-en');
      // Unbound turns the problems filter on; advice opens the advisor's card.
      await page.click('#ol-sum .chip[data-sum="unbound"]');
      await page.waitForSelector('#ol-filters .tchip.warn-on[data-filter="probs"]', { timeout: WAIT });
      await page.click('#ol-sum .chip[data-sum="advice"]');
      await page.waitForSelector('#insp-body [data-card="cool-adv"]', { timeout: WAIT });
      await setLang(page, 'fr');
      await page.waitForFunction(() => document.querySelector('#ol-sum .chip[data-sum="unbound"] .ct')?.textContent === '1 non relié', null, { timeout: WAIT });
      assert.match((await chips(page)).find((c) => /^Net /.test(c.text)).title, /^Flux d'air net/);
      await shoot(page, 'cooling-fr');
    },
  }),
  test('sensors tree: families in order, a pin button and pinned, hidden and used-by marks, a type menu with counts and no empty type', {
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=sensors]');
      await page.waitForSelector(`#ol-body .row[data-kind="sensor"][data-id="${CPU_TEMP}"]`, { timeout: WAIT });
      const heads = await page.evaluate(() => [...document.querySelectorAll('#ol-body .grp[data-grp^="hw:"]')].map((g) => g.getAttribute('data-grp')));
      assert.deepEqual(heads.slice(0, 3), ['hw:/amdcpu/0', 'hw:/gpu-nvidia/0', 'hw:/lpc/nct6701d/0']);
      // The logical group is there with its add button and its empty line.
      assert.equal(await page.getAttribute('#ol-body [data-grp="logical"] [data-act="add-logical"]', 'title'), 'New logical sensor');
      await page.waitForSelector('#ol-body [data-key="empty:logical"] [data-act="add-logical"]');
      const row = `#ol-body .row[data-kind="sensor"][data-id="${CPU_TEMP}"]`;
      await page.hover(row);
      assert.equal(await page.getAttribute(`${row} [data-act="pin"]`, 'aria-label'), 'Pin to the history graph');
      await page.click(`${row} [data-act="pin"]`);
      await until(page, () => page.evaluate((id) => window.__ks.app.uiSettings.pinnedSensors?.includes(id), CPU_TEMP), 'the pin button never pinned the sensor');
      await page.waitForSelector(`${row} .mk.pinm[title="Pinned to the history graph"]`, { state: 'attached', timeout: WAIT });
      assert.equal(await page.getAttribute(`${row} [data-act="pin"]`, 'aria-pressed'), 'true');
      // A hidden sensor, shown because hidden ones are listed, carries the eye-off mark.
      await page.evaluate((id) => { window.__ks.app.ui.setShowHiddenSensors(true); window.__ks.app.ui.setSensorHidden(id, true); }, CPU_TEMP);
      await page.waitForSelector(`${row}.hid .mk.hidm[title="Hidden sensor"]`, { state: 'attached', timeout: WAIT });
      await page.evaluate((id) => { window.__ks.app.ui.setSensorHidden(id, false); }, CPU_TEMP);
      // The type menu: each type with its count; none for a type the machine lacks.
      await page.click('#ol-filters [data-filter="type"]');
      const entries = await page.evaluate(() => [...document.querySelectorAll('.menu .menu-item .lbl')].map((m) => m.textContent.trim()));
      const have = await page.evaluate(() => window.__ks.app.views.sensors.filter((s) => !s.hidden).map((s) => s.type));
      const count = (t) => have.filter((x) => x === t).length;
      assert.ok(entries.includes(`All sensors (${have.length})`), JSON.stringify(entries));
      assert.ok(entries.includes(`Temperatures (${count('Temperature')})`), JSON.stringify(entries));
      for (const [t, label] of [['Clock', 'Clocks'], ['Flow', 'Flow']]) {
        assert.equal(entries.some((e) => e.startsWith(`${label} (`)), count(t) > 0, `${label} listed only when the machine has one: ${JSON.stringify(entries)}`);
      }
      await page.keyboard.press('Escape');
      await shoot(page, 'sensors-en');
      // A new logical sensor from the group's add button, selected.
      await page.click('#ol-body [data-grp="logical"] [data-act="add-logical"]');
      await page.waitForFunction(() => window.__ks.app.selection?.kind === 'sensor' && window.__ks.app.selection.id.startsWith('vs:'), null, { timeout: WAIT });
      await setLang(page, 'fr');
      await page.hover(row);
      await page.waitForFunction(([r, t]) => document.querySelector(`${r} [data-act="pin"]`)?.getAttribute('aria-label') === t, [row, FR['ol.act.unpin']], { timeout: WAIT });
      await shoot(page, 'sensors-fr');
      assert.deepEqual(await rawKeys(page), []);
    },
  }),
  test('smart tree: tinted components, groups marked by what their duty follows, the pump locked, the health dot and trial title, ten of twelve reports with their tones and the applied wand, in English and French', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      seedReports(p.settingsPath);
      await open(page, p.url);
      await online(page);
      // Each header's own tint, as the control tree paints it: smart rows take their header's.
      await toControl(page);
      const tintOf = Object.fromEntries(await page.evaluate(() => [...document.querySelectorAll('#ol-body .row[data-kind="channel"]')].map((r) => [r.getAttribute('data-id'), r.querySelector('.kt').style.getPropertyValue('--c')])));
      await page.click('[data-ws=smart]');
      await page.waitForSelector('#ol-body [data-key="tuneReport:t-00"]', { timeout: WAIT });
      await until(page, () => page.evaluate(() => document.querySelector('#ol-body [data-key="actuator:rad:top"] .sm-rg[data-icon]')), 'the radiator group never got its reason mark');
      // The case air reads the room's temperature from the engine's smart runtime, which comes with its first status.
      await until(page, () => page.evaluate(() => /\d/.test(document.querySelector('#ol-body [data-key="component:case"] .val')?.textContent ?? '')), 'the case air never read the room');
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLang(page, lang);
        await until(page, async () => (await smartRows(page))['report:trial']?.title === w['sm.rep.empty'], `${lang}: the trial report's title never said it has no minutes`);
        const rows = await smartRows(page);
        // Components: each in its own tint, the case air as a signed difference to the room.
        assert.deepEqual(['cpu', 'gpu', 'coolant', 'case'].map((k) => rows[`component:${k}`].tint), ['var(--dev-1)', 'var(--dev-3)', 'var(--dev-2)', 'var(--dev-7)'], lang);
        assert.match(rows['component:case'].val, /^[+\u2212±]\d+\u202FK$/, `${lang}: ${rows['component:case'].val}`);
        assert.ok(rows['component:cpu'].marks.some((m) => m.startsWith('sm-margin-bar')), JSON.stringify(rows['component:cpu'].marks));
        // Groups: tinted after their first header, marked with what their duty follows (a lock when fixed).
        assert.equal(rows['actuator:rad:top'].tint, tintOf[ctl(0)]);
        assert.equal(rows[`actuator:air:${ctl(3)}`].tint, tintOf[ctl(3)]);
        for (const k of ['actuator:rad:top', `actuator:air:${ctl(3)}`, `actuator:air:${ctl(4)}`]) {
          const icon = rows[k].marks.find((m) => m.startsWith('mk sm-rg'));
          assert.match(icon ?? '', /^mk sm-rg:(thermo|drop|gpu|wind|roravu|pause|lock)@#i-\1$/, `${lang}: ${k} ${JSON.stringify(rows[k].marks)}`);
        }
        assert.match(rows['actuator:gpu'].marks[0], /^mk sm-rg:lock@/, `${lang}: the fixed group is locked`);
        assert.equal(rows['actuator:gpu'].val, w['sm.ol.notOwned']);
        // The pump: tinted after its header, locked, never steered.
        const pump = rows[`sm-pump:${ctl(2)}`];
        assert.equal(pump.tint, tintOf[ctl(2)]);
        assert.deepEqual(pump.marks, ['mk sm-lock@#i-lock']);
        assert.equal(pump.title, w['sm.why.pump']);
        assert.equal(pump.val, w['sm.ol.fixed']);
        // The health report's dot is its worst finding's severity.
        const worst = await page.evaluate(() => {
          const rank = { ok: 0, info: 1, warn: 2, bad: 3 };
          const f = window.__ks.app.smart.smartHealth?.findings ?? [];
          return f.reduce((w, x) => (w === null || rank[x.severity] > rank[w] ? x.severity : w), null);
        });
        assert.equal(rows['health:report'].dot, `dot cut ${worst === null ? 'hidden' : { bad: 'crit', warn: 'degraded', info: 'idle', ok: 'ok' }[worst]}`, lang);
        // Reports: the first ten and the toggle with the count; tone on the row, the applied one with its wand.
        const reports = Object.keys(rows).filter((k) => k.startsWith('tuneReport:'));
        assert.deepEqual(reports, Array.from({ length: 10 }, (_, i) => `tuneReport:t-${String(i).padStart(2, '0')}`), lang);
        assert.equal(rows['tune:all'].text.trim(), `${w['tn.ol.all']} (12)`);
        const applied = rows['tuneReport:t-00'];
        assert.equal(applied.tone, 'ok');
        assert.equal(applied.tint, 'var(--ok)');
        assert.deepEqual(applied.marks, ['mk tn-applied@#i-wand']);
        assert.ok(applied.title.endsWith(`\n${w['tn.dec.apply']}`), `${lang}: ${applied.title}`);
        assert.ok(rows['tuneReport:t-05'].title.endsWith(`\n${w['tn.dec.ignore']}`), `${lang}: ${rows['tuneReport:t-05'].title}`);
        assert.deepEqual(rows['tuneReport:t-05'].marks, []);
        assert.deepEqual([rows['tuneReport:t-01'].tone, rows['tuneReport:t-01'].tint], ['warn', 'var(--warn)'], `${lang}: not usable`);
        assert.deepEqual([rows['tuneReport:t-02'].tone, rows['tuneReport:t-02'].marks], ['warn', []], `${lang}: stopped`);
        assert.deepEqual([rows['tuneReport:t-03'].tone, rows['tuneReport:t-03'].tint], ['idle', 'var(--muted)'], `${lang}: drill`);
        // Reports are told apart by their date: a narrow column cuts their names at the end, not in the middle.
        assert.equal(await page.locator('#ol-body .row.tn-rep .name.split').count(), 0, lang);
        await shoot(page, `smart-${lang}`);
        assert.deepEqual(await rawKeys(page), [], lang);
      }
      // Smart rows have no buttons to give way to: under the pointer their marks stay.
      await page.hover('#ol-body [data-key="actuator:rad:top"]');
      assert.equal(await page.$eval('#ol-body [data-key="actuator:rad:top"] .marks', (m) => getComputedStyle(m).display), 'flex');
      // The toggle lists all twelve, then ten again.
      await page.click('#ol-body [data-key="tune:all"] [data-act="tn-all"]');
      await page.waitForSelector('#ol-body [data-key="tuneReport:t-11"]', { timeout: WAIT });
      assert.equal((await page.textContent('#ol-body [data-key="tune:all"]')).trim(), WORDS.fr['tn.ol.fewer']);
      await page.click('#ol-body [data-key="tune:all"] [data-act="tn-all"]');
      await page.waitForSelector('#ol-body [data-key="tuneReport:t-11"]', { state: 'detached', timeout: WAIT });
      // A query that no group matches leaves the actuators empty, and says nothing about smart having no group.
      await page.fill('#ol-q', 'zzz');
      await page.waitForFunction(() => !document.querySelector('#ol-body [data-key^="actuator:"], #ol-body [data-key^="tuneReport:"]'), null, { timeout: WAIT });
      assert.equal(await page.locator('#ol-body [data-key="sm-act-none"]').count(), 0);
      // With a query every matching report shows, and no toggle.
      await page.fill('#ol-q', WORDS.fr['tn.kind.standard'] ?? 'standard');
      await page.waitForSelector('#ol-body [data-key="tuneReport:t-11"]', { timeout: WAIT });
      assert.equal(await page.locator('#ol-body [data-key="tune:all"]').count(), 0);
    },
  }),
  test('smart tree: the guided test\'s row counts its phases with the time left in its title, then says Cooling down with the hold time left, in English and French', {
    launch: { settings: smartRigSettings(), tuneScale: 0.02 },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      for (const lang of ['en', 'fr']) {
        const w = WORDS[lang];
        await setLang(page, lang);
        await page.waitForSelector('#ol-body [data-key="tune:optimise"]', { timeout: WAIT });
        // The hold at the end lasts a moment: every text the row shows is kept as it changes.
        await page.evaluate(() => {
          window.__testRow = [];
          const body = document.getElementById('ol-body');
          const note = () => {
            const el = body.querySelector('[data-key="tune:optimise"]');
            if (!el) return;
            const seen = { val: el.querySelector('.val')?.textContent ?? '', title: el.getAttribute('title') ?? '' };
            const last = window.__testRow.at(-1);
            if (!last || last.val !== seen.val || last.title !== seen.title) window.__testRow.push(seen);
          };
          window.__testRowObserver?.disconnect();
          window.__testRowObserver = new MutationObserver(note);
          window.__testRowObserver.observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
        });
        await page.click('#ol-body [data-key="tune:optimise"]');
        await page.waitForSelector('#insp-head[data-page="tune:new"]', { timeout: WAIT });
        await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-start"]')?.disabled === false, null, { timeout: WAIT });
        await page.click('#insp-body [data-act="tn-start"]');
        await page.waitForSelector('#insp-head[data-page^="tuneReport:"]', { timeout: 180_000 });
        await page.waitForFunction(() => window.__ks.app.tune.state.state !== 'holding', null, { timeout: WAIT });
        const seen = await page.evaluate(() => window.__testRow);
        const running = new RegExp(`^${w['tn.ol.running'].replace('{n}', '\\d')}$`);
        // The row writes its times as m:ss, without a leading zero on the minutes.
        const left = new RegExp(`^${w['tn.ol.liveT']}\n(0|[1-9]\\d*):[0-5]\\d ${w['tn.tk.left'].replace('{t} ', '')}$`);
        const run = seen.filter((s) => running.test(s.val));
        assert.ok(run.length > 0, `${lang}: ${JSON.stringify(seen)}`);
        assert.ok(run.every((s) => left.test(s.title)), `${lang}: ${JSON.stringify(run)}`);
        const hold = seen.filter((s) => s.val.startsWith(w['tn.chip.hold']));
        assert.ok(hold.length > 0, `${lang}: no hold seen in ${JSON.stringify(seen)}`);
        for (const s of hold) {
          assert.match(s.val, new RegExp(`^${w['tn.chip.hold']} · (0|[1-9]\\d*):[0-5]\\d$`), lang);
          assert.equal(s.title, w['tn.ol.liveT']);
        }
        await until(page, () => page.evaluate(() => document.querySelector('#ol-body [data-key="tune:optimise"]')?.getAttribute('title')), 'no title');
        assert.equal(await page.getAttribute('#ol-body [data-key="tune:optimise"]', 'title'), w['tn.ol.optimiseT']);
        await page.evaluate(() => window.__testRowObserver.disconnect());
      }
    },
  }),
  test('the tree\'s menus line up with their anchor\'s right edge, and a menu opened from a row whose element was rebuilt meanwhile opens at the row as it is now, in French and English', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      // A menu's place is where it is put (its opening animation scales it for a moment).
      const box = (sel) => page.evaluate((s) => {
        const el = [...document.querySelectorAll(s)].at(-1);
        if (!el) return null;
        if (el.matches('.menu')) {
          const left = parseFloat(el.style.left);
          const top = parseFloat(el.style.top);
          return { left, right: left + el.offsetWidth, top, bottom: top + el.offsetHeight };
        }
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }, sel);
      const menu = '.menu[role="menu"]';
      await setLang(page, 'fr');
      // The Case group's add button: the zone menu ends where the button ends.
      const add = '#ol-body [data-grp="case"] [data-act="add-zone"]';
      await page.click(add);
      await page.waitForSelector(menu, { timeout: WAIT });
      assert.ok(Math.abs((await box(menu)).right - (await box(add)).right) < 1.5, `menu ${JSON.stringify(await box(menu))}, button ${JSON.stringify(await box(add))}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(menu, { state: 'detached', timeout: WAIT });
      // The case menu's Zone… opens the zone menu at the case row, its right edge on the row's.
      const caseRow = '#ol-body .row[data-kind="case"]';
      await page.hover(caseRow);
      await page.click(`${caseRow} [data-act="case-more"]`);
      await page.locator(`${menu} .menu-item`).filter({ hasText: table('fr', 'ol')['ol.add.zone'] }).click();
      await page.waitForFunction(([s, t]) => document.querySelector(s)?.querySelector('.menu-h')?.textContent === t, [menu, table('fr', 'shared')['rig.zones']], { timeout: WAIT });
      assert.ok(Math.abs((await box(menu)).right - (await box(caseRow)).right) < 1.5, `zone menu ${JSON.stringify(await box(menu))}, case row ${JSON.stringify(await box(caseRow))}`);
      await page.keyboard.press('Escape');
      // A sensor's menu, then its row rebuilt (pinned elsewhere) before Use as source of… is chosen.
      await setLang(page, 'en');
      await page.click('[data-ws=sensors]');
      const row = `#ol-body .row[data-kind="sensor"][data-id="${CPU_TEMP}"]`;
      await page.waitForSelector(row, { timeout: WAIT });
      await page.hover(row);
      await page.click(`${row} [data-act="sensor-more"]`);
      await page.waitForSelector(menu, { timeout: WAIT });
      await page.evaluate((r) => { window.__oldRow = document.querySelector(r); }, row);
      await page.evaluate((id) => window.__ks.app.ui.setSensorPinned(id, true), CPU_TEMP);
      await page.waitForFunction((r) => document.querySelector(r) && document.querySelector(r) !== window.__oldRow, row, { timeout: WAIT });
      await page.locator(`${menu} .menu-item`).filter({ hasText: 'Use as source of' }).click();
      await page.waitForFunction((s) => document.querySelector(s)?.querySelector('.menu-h')?.textContent === 'Use as source of…', menu, { timeout: WAIT });
      const m = await box(menu);
      const r = await box(row);
      assert.ok(Math.abs(m.right - r.right) < 1.5 && (Math.abs(m.top - (r.bottom + 6)) < 1.5 || Math.abs(m.bottom - (r.top - 6)) < 1.5), `use-as menu ${JSON.stringify(m)}, row ${JSON.stringify(r)}`);
      await page.keyboard.press('Escape');
    },
  }),
  test('smart tree: with smart settings from a newer version the state chip warns, in English and French', {
    launch: { settings: (() => { const s = JSON.parse(smartRigSettings()); s.config.smart = { version: 2, mode: 'off', ceilingC: 80, character: 'balanced' }; return JSON.stringify(s); })() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      for (const lang of ['en', 'fr']) {
        await setLang(page, lang);
        const chip = await until(page, () => page.evaluate(() => {
          const c = [...document.querySelectorAll('#ol-sum .chip')][0];
          return c ? { cls: c.className, dot: c.querySelector('.dot')?.className, text: c.querySelector('.ct')?.textContent } : null;
        }), `${lang}: no state chip`);
        assert.deepEqual([chip.cls, chip.dot], ['chip warn', 'dot warn'], `${lang}: ${JSON.stringify(chip)}`);
        assert.ok(chip.text, lang);
      }
      await shoot(page, 'smart-too-new-fr');
    },
  }),
];
