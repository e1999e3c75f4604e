// The 3D view in a real browser with software WebGL: the four sample rigs against committed
// reference images, picking into the selection, the overlays at three stage widths and in scripted
// engine states, the tools' hotkeys, and the interface without WebGL.
// KESTROVA_UPDATE_REFS=1 rewrites the reference images (after a deliberate change to the scene).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pixelDiffRatio } from './png_diff.mjs';
import { SAMPLE_RIGS } from './sample_rigs.mjs';
import { saveShot } from './save_shot.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const refs = join(here, 'reference');
const shots = process.env.KESTROVA_SHOTS ?? join(here, 'shots');
/** A pixel counts as changed past this difference on any channel; the image as changed past this share of pixels. */
const CHANNEL_TOLERANCE = 40;
const RATIO_TOLERANCE = 0.02;
const SYS_FAN = '/lpc/nct6701d/0/control/2';

async function boot(page, origin, seed = null, query = '') {
  if (seed) await page.addInitScript((s) => { window.__fakeSeed = s; }, seed);
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
  await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
}

/** Freezes what moves or varies (motion, dots, overlays) and waits until the scene has drawn and rests. */
async function still(page) {
  await page.evaluate(() => {
    const sc = window.__ks.scene;
    window.__ks.app.uiPrefs.setSceneTool('airflow', false);
    sc.setMotion(false);
    sc.setView('iso', false);
    for (const el of document.querySelectorAll('#stage > :not(.canvas-wrap)')) el.style.visibility = 'hidden';
  });
  // Only a frame still owed (a probe's colour step as the live temperature moves) may remain.
  await page.waitForFunction(() => window.__ks.scene.inspect().why.every((w) => w === 'owed'), null, { timeout: 20000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const rigTests = Object.entries(SAMPLE_RIGS).map(([name, rig]) => ({
  name: `the ${name} rig draws as its reference image`,
  async run({ page, origin }) {
    await page.setViewportSize({ width: 1280, height: 820 });
    await boot(page, origin, { rig });
    await still(page);
    const shot = await page.locator('#scene3d').screenshot();
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, `scene-${name}.png`), shot);
    const ref = join(refs, `scene-${name}.png`);
    if (process.env.KESTROVA_UPDATE_REFS === '1' || !existsSync(ref)) {
      mkdirSync(refs, { recursive: true });
      writeFileSync(ref, shot);
      return;
    }
    const ratio = pixelDiffRatio(shot, readFileSync(ref), CHANNEL_TOLERANCE);
    assert.ok(ratio <= RATIO_TOLERANCE, `${(ratio * 100).toFixed(2)} % of the pixels differ from ${ref}`);
  },
}));

const state = (page) => page.evaluate(() => window.__ks.overlays.state());

export const tests = [
  ...rigTests,
  {
    name: 'a changed scene is seen: the mid tower differs from its reference once a zone is turned off',
    async run({ page, origin }) {
      const ref = join(refs, 'scene-mid-aio.png');
      if (!existsSync(ref)) return;
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      await page.evaluate(() => window.__ks.app.rigOps.setZoneEnabled('front', false));
      await still(page);
      const ratio = pixelDiffRatio(await page.locator('#scene3d').screenshot(), readFileSync(ref), CHANNEL_TOLERANCE);
      assert.ok(ratio > RATIO_TOLERANCE, `only ${(ratio * 100).toFixed(2)} % changed`);
    },
  },
  {
    name: 'a click on a fan selects its zone, the outliner follows, and the scene frames it on a double click',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      await page.evaluate(() => window.__ks.scene.setView('front', false));
      await page.waitForFunction(() => window.__ks.scene.pace() !== 'busy');
      const pt = await page.evaluate(() => {
        const a = window.__ks.scene.screenAnchorOf('front', 'push');
        const r = document.getElementById('scene3d').getBoundingClientRect();
        return { x: r.left + a.x, y: r.top + a.y + 30 };
      });
      await page.mouse.click(pt.x, pt.y);
      await page.waitForFunction(() => window.__ks.app.selection?.kind === 'zone');
      assert.deepEqual(await page.evaluate(() => window.__ks.app.selection), { kind: 'zone', id: 'front' });
      await page.waitForSelector('#ol-body .row.sel, #ol-body .row[aria-selected=true]');
      assert.equal((await state(page)).hud.name, 'Front');
      assert.match((await state(page)).hud.left, /^3× 120 mm · /);
      // A side of three-rotor frames is described by its frames.
      await page.evaluate(() => window.__ks.app.editRig((r) => { r.zones.find((z) => z.id === 'front').defaultSpecId = 'nzxt-f360-rgb'; }));
      await page.waitForFunction(() => window.__ks.overlays.state().hud.left.startsWith('1 × NZXT F360 RGB (3 × 120 mm)'));
      assert.equal(await page.evaluate(() => window.__ks.scene.hasSelection()), true);
      await page.evaluate(() => window.__ks.app.clearSelection('system'));
      assert.equal(await page.evaluate(() => window.__ks.scene.hasSelection()), false);
    },
  },
  {
    name: 'the status bar shows the render rate while the 3D view animates, and "—" once the Graph view pauses it',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      await page.evaluate(() => { window.__ks.app.place.setStageView('3d'); window.__ks.scene.setMotion(true); });
      await page.waitForFunction(() => /^\d+ fps$/.test(document.querySelector('#status-fps')?.textContent ?? ''), null, { timeout: 20000 });
      const n = Number((await page.textContent('#status-fps')).split(' ')[0]);
      assert.ok(n > 0, `a drawing scene's rate is above 0 (${n})`);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('control'); window.__ks.app.place.setStageView('graph'); });
      await page.waitForFunction(() => document.querySelector('#status-fps')?.textContent === '—', null, { timeout: 5000 });
    },
  },
  {
    name: 'the tools keys A, T and L switch the scene tools through the command registry',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      const before = await page.evaluate(() => ['airflow', 'temps', 'labels'].map((t) => window.__ks.app.uiPrefs.sceneTool(t)));
      for (const key of ['a', 't', 'l']) await page.keyboard.press(key);
      const after = await page.evaluate(() => ['airflow', 'temps', 'labels'].map((t) => window.__ks.app.uiPrefs.sceneTool(t)));
      assert.deepEqual(after, before.map((x) => !x));
      const s = await state(page);
      assert.equal(s.tools.mode, '3d');
      assert.equal(await page.evaluate(() => window.__ks.scene.inspect().ringMode), after[1] ? 'temp' : 'role');
      assert.equal(s.airflow.visible, after[0]);
    },
  },
  {
    name: 'the camera commands of the palette move the camera and the cube follows',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      for (const [cmd, view] of [['cam.front', 'front'], ['cam.top', 'top'], ['cam.side', 'side'], ['cam.iso', 'iso']]) {
        assert.equal(await page.evaluate((c) => window.__ks.registry.run(c), cmd), true);
        assert.equal(await page.evaluate(() => window.__ks.scene.currentView()), view);
      }
      await page.waitForFunction(() => window.__ks.scene.pace() !== 'busy');
      await page.evaluate(() => window.__ks.scene.orbitBy(30, 10));
      assert.equal(await page.evaluate(() => window.__ks.scene.currentView()), null);
      await page.waitForFunction(() => document.querySelector('#ov-views .tl')?.textContent === 'Perspective');
      const faces = (await state(page)).camera.faces.filter((f) => f.visible).map((f) => f.id);
      assert.equal(faces.length, 3);
      assert.equal(await page.evaluate(() => window.__ks.registry.run('cam.frameAll')), true);
    },
  },
  ...[[1400, { cube: true, legend: true, labels: true }], [820, { cube: true, legend: true, labels: false }], [560, { cube: false, legend: false, labels: false }]].map(([width, want]) => ({
    name: `overlays at a stage ${width} px wide`,
    async run({ page, origin }) {
      await page.setViewportSize({ width: Math.max(width, 600), height: 820 });
      await boot(page, origin, { rig: SAMPLE_RIGS['push-pull'] });
      await page.evaluate((w) => {
        document.querySelector('.work')?.classList.add('full');
        const st = document.getElementById('stage');
        st.style.width = `${w}px`;
        st.style.flex = 'none';
        window.dispatchEvent(new Event('resize'));
      }, width);
      await page.waitForFunction((w) => Math.abs(document.getElementById('stage').getBoundingClientRect().width - w) < 2, width);
      await page.waitForFunction(() => window.__ks.scene.pace() !== 'busy');
      const r = await page.evaluate(() => ({
        cube: getComputedStyle(document.querySelector('.ov-cube')).display !== 'none',
        legend: getComputedStyle(document.getElementById('ov-legend-col')).display !== 'none',
        labels: getComputedStyle(document.querySelector('#ov-tools .tool .tl')).display !== 'none',
        tools: document.getElementById('ov-tools').offsetParent !== null,
        hud: document.getElementById('hud').offsetParent !== null,
      }));
      assert.deepEqual(r, { ...want, tools: true, hud: true });
      mkdirSync(shots, { recursive: true });
      await page.locator('#stage').screenshot({ path: join(shots, `overlays-${width}.png`) });
    },
  })),
  {
    name: 'the framing leaves room for the top overlays, the views menu names its presets, and an identified fan pulses under its chip',
    async run({ page, origin }) {
      await page.setViewportSize({ width: 1280, height: 820 });
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] }, `?own=${encodeURIComponent(SYS_FAN)}`);
      // The tools bar and camera panel stand 12 px from the top, about 30 px high: the case is framed below them.
      const inset = await page.evaluate(() => {
        const stage = document.getElementById('stage').getBoundingClientRect().top;
        const bottom = Math.max(...['#ov-tools', '#ov-camera'].map((q) => document.querySelector(q).getBoundingClientRect().bottom));
        return { scene: window.__ks.scene.inspect().topInset, overlays: Math.ceil(bottom - stage + 8) };
      });
      assert.ok(inset.scene >= inset.overlays && inset.overlays > 20, `top inset ${inset.scene} for overlays down to ${inset.overlays}`);
      await page.click('#ov-views');
      assert.deepEqual(await page.$$eval('.menu [data-view-preset]', (els) => els.map((e) => e.dataset.viewPreset)), ['front', 'top', 'side', 'iso', 'fit', 'sel']);
      await page.keyboard.press('Escape');
      await page.evaluate((id) => { void window.__ks.app.fan.identify(id); }, SYS_FAN);
      await page.waitForSelector('.pop.confirm, .modal .m-actions');
      await page.locator('.pop.confirm button, .modal .m-actions button').last().click();
      await page.waitForSelector('#identify-chip:not(.hidden)');
      await page.waitForFunction((id) => window.__ks.scene.inspect().identify === id, SYS_FAN);
      const chip = await page.evaluate(() => window.__ks.overlays.state().chips.identifyText);
      assert.match(chip, /^Identifying · .+ (20|19) s$/);
      // The chip and the selection readout of a used sensor, as a user sees them.
      await page.evaluate(() => window.__ks.app.select('sensor', '/amdcpu/0/temperature/2'));
      mkdirSync(shots, { recursive: true });
      for (const [width, height] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        for (const lang of ['fr', 'en']) {
          await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
          await page.waitForFunction((l) => document.documentElement.lang === l, lang);
          await page.waitForTimeout(250);
          await saveShot(page, join(shots, `scene-identify-${width}-${lang}.png`));
        }
      }
      await page.setViewportSize({ width: 1280, height: 820 });
      const stop = page.locator('#identify-chip [data-act="id-stop"]');
      assert.equal(await stop.getAttribute('title'), 'Stop identifying: the header goes back to its curve');
      await stop.click();
      await page.waitForSelector('#identify-chip.hidden', { state: 'attached' });
      await page.waitForFunction(() => window.__ks.scene.inspect().identify === null);
      assert.equal((await page.evaluate(() => window.fakeProgram.calls.filter((c) => c.cmd === 'stop_identify'))).length, 1);
    },
  },
  {
    name: 'the selection readout gives a sensor its health and its users, and a custom case its size, in English and French',
    async run({ page, origin }) {
      const rig = { ...SAMPLE_RIGS['mid-aio'], case: { modelId: 'custom', widthMm: 230, depthMm: 450, heightMm: 480 } };
      await boot(page, origin, { rig }, `?own=${encodeURIComponent(SYS_FAN)}`);
      const hud = () => page.evaluate(() => window.__ks.overlays.state().hud);
      await page.evaluate(() => window.__ks.app.select('sensor', '/amdcpu/0/temperature/2'));
      await page.waitForFunction(() => window.__ks.overlays.state().hud.right !== '');
      let h = await hud();
      assert.equal(h.right, 'used by 1 header');
      assert.equal(h.chip, '', 'a healthy sensor has no chip');
      await page.evaluate(() => window.__ks.app.select('case', 'case'));
      await page.waitForFunction(() => /Custom/.test(window.__ks.overlays.state().hud.left));
      assert.equal((await hud()).left, 'Custom · 23.0 × 45.0 × 48.0\u202fcm');
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.documentElement.lang === 'fr');
      await page.waitForFunction(() => /× 48,0/.test(window.__ks.overlays.state().hud.left));
      await page.evaluate(() => window.__ks.app.select('sensor', '/amdcpu/0/temperature/2'));
      await page.waitForFunction(() => /connecteur/.test(window.__ks.overlays.state().hud.right));
      h = await hud();
      assert.equal(h.right, 'utilisé par 1 connecteur');
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
    },
  },
  {
    name: 'overlay states: engine offline, a guard acting and a fight',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'], health: { health: 'offline', service: 'none' } });
      await page.waitForFunction(() => window.__ks.overlays.state().banner.kind === 'driver');
      let s = await state(page);
      assert.deepEqual({ id: s.banner.id, title: s.banner.title, fix: s.banner.fix, visible: s.banner.visible }, { id: 'offline', title: 'Engine: offline', fix: 'installService', visible: true });
      await page.evaluate((fan) => {
        window.fakeProgram.seed.health = {
          sentinel: { available: true, guard: { active: true, actuated: true, kind: 'cpu' } },
          fights: [{ control: fan, suspects: ['Armoury Crate'] }],
        };
      }, SYS_FAN);
      await page.waitForFunction(() => window.__ks.overlays.state().banner.kind === 'guard', null, { timeout: 10000 });
      s = await state(page);
      assert.equal(s.banner.count, 2);
      assert.equal(s.banner.fix, 'sentinel');
      assert.equal(await page.locator('#hbanner .hb-x').count(), 0);
      await page.evaluate(() => { window.fakeProgram.seed.health = { fights: [{ control: '/lpc/nct6701d/0/control/2', suspects: [] }] }; });
      await page.waitForFunction(() => window.__ks.overlays.state().banner.kind === 'fight', null, { timeout: 10000 });
      s = await state(page);
      assert.match(s.banner.title, /^Another app is writing to /);
      await page.click('#hbanner .hb-x');
      s = await state(page);
      assert.equal(s.banner.visible, false);
      assert.equal(s.banner.dismissed, true);
    },
  },
  {
    name: 'overlay states while a test runs: the 3D view keeps its tools, the Graph view shows the graph tools and no probe tags',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] }, '?tune=running');
      await page.evaluate(() => window.__ks.app.uiPrefs.setSceneTool('labels', true));
      await page.waitForFunction(() => window.__ks.overlays.state().view === '3d');
      const s3d = await state(page);
      assert.equal(s3d.tools.mode, '3d');
      assert.deepEqual(s3d.probes, []);
      assert.equal(s3d.camera.visible, true);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('control'); window.__ks.app.place.setStageView('graph'); });
      await page.waitForFunction(() => window.__ks.overlays.state().view === 'graph');
      const sg = await state(page);
      assert.equal(sg.tools.mode, 'curve');
      assert.equal(sg.camera.visible, false);
      assert.equal(sg.legend.visible, false);
      assert.equal(await page.evaluate(() => window.__ks.scene.inspect().paused), true);
    },
  },
  {
    name: 'under a software renderer the 3D view draws its simple look and the options say why, in English and French',
    async run({ page, origin }) {
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      const look = await page.evaluate(() => {
        const sc = window.__ks.scene;
        return { look: sc.inspect().look, ratio: sc.inspect().pixelRatio, antialias: sc.renderer.getContext().getContextAttributes().antialias, env: sc.scene.environment };
      });
      assert.deepEqual(look, { look: 'simple', ratio: 1, antialias: false, env: null });
      await page.evaluate(() => window.__ks.app.openOptions('general'));
      const row = () => page.locator('#opt-scene-look').evaluate((el) => ({ value: el.textContent, desc: el.closest('.set').querySelector('.d').textContent }));
      assert.deepEqual(await row(), { value: 'Simple', desc: 'No graphics acceleration was found, so the 3D view draws a simpler look (plain lighting, no smoothing of edges) to stay fluid.' });
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.querySelector('#opt-scene-look')?.closest('.set')?.querySelector('.d')?.textContent.startsWith('Aucune'));
      assert.match((await row()).desc, /^Aucune accélération graphique n'a été trouvée/);
      await page.evaluate(() => window.__ks.app.ui.setLanguage('en'));
    },
  },
  // The page runs on without its 3D view, whichever way the view is missing.
  ...[
    {
      without: 'without WebGL', logged: /Scene3D failed to mount/,
      prepare: (page) => page.addInitScript(() => {
        const get = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
          return /webgl/i.test(String(type)) ? null : get.call(this, type, ...rest);
        };
      }),
    },
    {
      without: 'when the 3D view\'s own script does not load', logged: /3D view failed to load/,
      prepare: (page) => page.route(/\/assets\/scene_code-[^/]*\.js$/, (route) => route.fulfill({ status: 404, body: '' })),
    },
  ].map(({ without, logged, prepare }) => ({
    name: `${without} the scene does not mount and the interface runs on`,
    async run({ page, origin, errors }) {
      await prepare(page);
      await boot(page, origin, { rig: SAMPLE_RIGS['mid-aio'] });
      assert.equal(await page.evaluate(() => window.__ks.scene), null);
      assert.ok(errors.some((e) => logged.test(e)), 'the failure is logged');
      const s = await state(page);
      assert.equal(s.camera.visible, false);
      assert.equal(s.legend.visible, false);
      assert.equal(s.tools.mode, '3d');
      assert.equal(await page.evaluate(() => window.__ks.registry.run('cam.front')), false);
      await page.click('#ol-body .row >> nth=1');
      await page.waitForFunction(() => window.__ks.app.selection !== null);
    },
  })),
];
