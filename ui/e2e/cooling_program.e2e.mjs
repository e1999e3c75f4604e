// The cooling pages' editors against the real program and its stand-in engine: the fan library's
// form holds each figure at the grain a save stores, and the case page's typed wall counts say when
// they were held to what the wall takes — in English and French, with screens of the pages touched.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;
const words = (lang) => Object.assign({}, ...['shared', 'cool', 'rig'].map((f) => JSON.parse(readFileSync(new URL(`../i18n/${lang}/${f}.json`, import.meta.url), 'utf8'))));

const slots = (n, role, header, specId = '') => Array.from({ length: n }, (_, index) => ({ index, specId, role, channelId: header, cfmOverride: null }));
const zone = (id, n, role, header, spec = 'generic-120') => ({
  id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: spec, defaultChannelId: header, content: { type: 'air' }, slots: slots(n, role, header), pullChannelId: '', pullSpecId: '',
});
/** A mid tower with front intakes on a three-rotor model of the user's own, a rear exhaust, and a bottom wall of five fans. */
const settings = JSON.stringify({
  config: {
    schemaVersion: 1,
    rig: {
      version: 1, towerSize: 'mid', loops: [], pumps: [], reservoirs: [], probes: [],
      zones: [zone('front', 3, 'intake', ctl(3), 'tri-120'), zone('rear', 1, 'exhaust', ctl(4)), zone('bottom', 5, 'intake', ctl(0))],
      fanSpecs: [
        { id: 'tri-120', name: 'Tri 120', category: 'case', size: 120, rotors: 3, minRpm: 400, maxRpm: 1800, maxCfm: 60, maxStaticPressure: 2, maxNoiseDba: 26, uncertain: false, thicknessMm: 25, frameMm: 0, currentA: 0.3, blades: 9 },
        { id: 'generic-120', name: 'Generic 120mm', category: 'case', size: 120, minRpm: 400, maxRpm: 1500, maxCfm: 50, maxStaticPressure: 1.5, maxNoiseDba: 28, uncertain: true },
        { id: 'gpu-92', name: 'GPU 92', category: 'gpu', size: 92, minRpm: 0, maxRpm: 3000, maxCfm: 38, maxStaticPressure: 2, maxNoiseDba: 34, uncertain: true },
      ],
      case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} },
    },
  },
});

/**
 * A rig whose zones were added out of order, two of them without a header; a push-pull radiator whose
 * rings are both on CPU Optional; the graphics card's two fans on two headers; an AIO pump.
 */
const wiredSettings = (() => {
  const s = JSON.parse(settings);
  const radiator = { type: 'radiator', radiator: { size: 240, depth: 'standard', fpi: 'medium', config: 'push-pull', loopId: 'loop1', portSide: 'front' } };
  s.config.rig.loops = [{ id: 'loop1', kind: 'aio' }];
  s.config.rig.pumps = [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: ctl(2), mountZone: 'top', heightRank: 0 }];
  s.config.rig.zones = [
    zone('rear', 1, 'exhaust', ''),
    { ...zone('gpu1', 2, 'intake', '/gpu-nvidia/0/control/1', 'gpu-92'), fanSize: 92, slots: [...slots(1, 'intake', '/gpu-nvidia/0/control/1'), { ...slots(2, 'intake', ctl(0))[1] }] },
    { ...zone('top', 2, 'exhaust', ctl(1)), content: radiator },
    zone('front', 3, 'intake', ''),
  ];
  return JSON.stringify(s);
})();

/** The same rig in a small case of stated size with a long graphics card: the bottom wall cannot mount its five fans. */
const smallCase = (() => {
  const s = JSON.parse(settings);
  s.config.rig.case = { ...s.config.rig.case, modelId: 'custom', widthMm: 210, depthMm: 400, heightMm: 420, gpu: { modelId: 'rog-strix-4090', lengthMm: 357.6, heightMm: 149.3, thickMm: 70.1, mount: 'slot' } };
  return JSON.stringify(s);
})();

const setLang = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast .msg')].map((e) => e.textContent ?? ''));
const programSpec = (page, id) => page.evaluate(async (i) => (await window.__ks.app.bridge.call('get_rig', {})).fanSpecs.find((s) => s.id === i), id);
/** The program's page at this window size, online, in this language. */
async function openIn(page, p, lang, [w, h]) {
  await page.setViewportSize({ width: w, height: h });
  await open(page, p.url);
  await online(page);
  await setLang(page, lang);
}
/** Types into a field as a person does and leaves it. */
async function typeInto(page, selector, text) {
  const f = page.locator(selector);
  await f.click();
  await f.fill(text);
  await f.press('Tab');
}

export const tests = [
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => test(
    `fan library (${lang}): thickness and frame length show the half-millimetre a save stores, a typed figure that rounds back is no change, and the save writes what the form showed`, {
      launch: { settings },
      async run(page, p) {
        const dec = (t) => (lang === 'fr' ? t.replace('.', ',') : t);
        await openIn(page, p, lang, [w, h]);
        await page.evaluate(() => window.__ks.app.openOptions('library'));
        await page.click('.fan-lib .lib-row[data-spec="tri-120"]');
        await page.waitForFunction(() => document.querySelector('.fan-lib [data-fkey="lib-name"]')?.value === 'Tri 120');
        const value = (k) => page.locator(`.fan-lib [data-fkey="lib-${k}"]`).inputValue();
        const disabled = (act) => page.locator(`.fan-lib [data-act="${act}"]`).isDisabled();

        // 25.2 mm rounds back to the 25 mm stored: the form is unchanged, nothing to save or revert.
        await typeInto(page, '.fan-lib [data-fkey="lib-thicknessMm"]', dec('25.2'));
        assert.equal(await value('thicknessMm'), dec('25.0'));
        assert.equal(await disabled('lib-save'), true, 'a figure that rounds back is no change');
        assert.equal(await disabled('lib-revert'), true);

        await typeInto(page, '.fan-lib [data-fkey="lib-thicknessMm"]', dec('27.3'));
        assert.equal(await value('thicknessMm'), dec('27.5'), 'thickness is kept to the nearest 0.5 mm');
        await typeInto(page, '.fan-lib [data-fkey="lib-frameMm"]', dec('361.2'));
        assert.equal(await value('frameMm'), dec('361.0'), 'frame length is kept to the nearest 0.5 mm');
        assert.equal(await disabled('lib-save'), false);
        mkdirSync(shots, { recursive: true });
        await saveShot(page, join(shots, `fan-library-form-${lang}-${w}.png`));

        await page.click('.fan-lib [data-act="lib-save"]');
        const saved = await until(page, async () => {
          const s = await programSpec(page, 'tri-120');
          return s?.thicknessMm === 27.5 && s;
        }, 'the program never held the saved model');
        assert.equal(saved.frameMm, 361);
        assert.equal(await value('thicknessMm'), dec('27.5'), 'the form shows what was saved');
        assert.equal(await disabled('lib-save'), true, 'nothing left to save');
      },
    })),
  ...[['en', [1920, 1080]], ['fr', [1280, 820]]].map(([lang, [w, h]]) => test(
    `case walls (${lang}): a count typed past what the wall takes is held to it and a toast says so; one within the range is taken without a word`, {
      launch: { settings },
      async run(page, p) {
        const t = words(lang);
        await openIn(page, p, lang, [w, h]);
        await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.select('case', 'case'); });
        await page.waitForSelector('#insp-head[data-page="case:case"]', { timeout: WAIT });
        const card = page.locator('#insp-body [data-card="case-fans"]');
        if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
        const entry = '#insp-body [data-fkey="wall-other:bottom"]';
        assert.equal(await page.locator(entry).inputValue(), '5', 'five bottom fans open the typed count');

        await typeInto(page, entry, '12');
        await until(page, async () => (await page.locator(entry).inputValue()) === '8', 'the count was not held to 8');
        const said = t['common.typed.above'].replace('{v}', '12').replace('{b}', '8');
        await until(page, async () => (await toasts(page)).includes(said), `no toast "${said}"`);
        await until(page, async () => (await page.evaluate(async () => (await window.__ks.app.bridge.call('get_rig', {})).zones.find((z) => z.id === 'bottom')?.fanCount)) === 8,
          'the program never held 8 bottom fans');
        await page.evaluate(() => document.querySelector('#insp-body [data-card="case-fans"]').scrollIntoView({ block: 'start' }));
        mkdirSync(shots, { recursive: true });
        await saveShot(page, join(shots, `case-walls-typed-${lang}-${w}.png`));

        const before = (await toasts(page)).length;
        await typeInto(page, entry, '6');
        await until(page, async () => (await page.evaluate(async () => (await window.__ks.app.bridge.call('get_rig', {})).zones.find((z) => z.id === 'bottom')?.fanCount)) === 6,
          'the program never held 6 bottom fans');
        assert.equal((await toasts(page)).filter((x) => x.startsWith('6')).length, 0, 'a count in range says nothing');
        assert.ok((await toasts(page)).length <= before);
      },
    })),
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => test(
    `fan library (${lang}): the count says one model in the singular; a GPU model has the row "Other (mm)" with its ⌀ field, which keeps whole millimetres and leaves every size chip off`, {
      launch: { settings },
      async run(page, p) {
        const t = words(lang);
        await openIn(page, p, lang, [w, h]);
        await page.evaluate(() => window.__ks.app.openOptions('library'));
        await page.click('.fan-lib .lib-col button[data-value="gpu"]');
        await page.click('.fan-lib .lib-row[data-spec="gpu-92"]');
        assert.equal(await page.locator('.fan-lib .lib-foot .hint').textContent(), lang === 'fr' ? '1 modèle' : '1 model', 'one model is counted in the singular');
        await page.click('.fan-lib .lib-col button[data-value="case"]');
        const many = await page.locator('.fan-lib .lib-foot .hint').textContent();
        assert.match(many, lang === 'fr' ? /^([2-9]|\d\d+) modèles$/ : /^([2-9]|\d\d+) models$/);
        await page.click('.fan-lib .lib-col button[data-value="gpu"]');
        const row = page.locator('.fan-lib [data-row="size-other"]');
        assert.equal(await row.locator('.crow-l').textContent(), t['fan.sizeOther']);
        assert.equal(await row.locator('.nf-l').textContent(), '⌀');
        assert.equal(await row.locator('input').getAttribute('aria-label'), t['fan.sizeOther']);
        await typeInto(page, '.fan-lib [data-fkey="lib-size"]', lang === 'fr' ? '97,4' : '97.4');
        await until(page, async () => (await page.locator('.fan-lib [data-fkey="lib-size"]').inputValue()) === '97', 'the size was not kept to 97 mm');
        assert.equal(await page.locator('.fan-lib .lib-form [data-fkey^="lib-size:"][aria-pressed="true"]').count(), 0, 'no size chip is on for 97 mm');
        mkdirSync(shots, { recursive: true });
        await saveShot(page, join(shots, `fan-library-gpu-${lang}-${w}.png`));
      },
    })),
  test('case page: a wall with more fans than it mounts is noted with the information icon, and the notice of a card without room carries the warning icon, in English and French', {
    launch: { settings: smallCase },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.select('case', 'case'); });
      await page.waitForSelector('#insp-head[data-page="case:case"]', { timeout: WAIT });
      for (const [lang, [w, h]] of [['en', [1920, 1080]], ['fr', [1280, 820]]]) {
        const t = words(lang);
        await page.setViewportSize({ width: w, height: h });
        await setLang(page, lang);
        for (const id of ['case-fans', 'case-parts']) {
          const card = page.locator(`#insp-body [data-card="${id}"]`);
          if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
        }
        const notes = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-note]')].filter((n) => !n.hidden)
          .map((n) => ({ key: n.getAttribute('data-note'), wall: n.closest('.wall')?.querySelector('.wall-row')?.getAttribute('data-wall') ?? null,
            icon: n.querySelector('svg use')?.getAttribute('href') ?? null, text: n.querySelector('.nt')?.textContent ?? '' })));
        const fit = notes.find((n) => n.key === 'fit' && n.wall === 'bottom');
        assert.ok(fit, `the bottom wall notes its five fans: ${JSON.stringify(notes)}`);
        assert.match(fit.icon ?? '', /info/);
        assert.ok(fit.text.startsWith(t['zone.bottom']) && fit.text.includes('5 × 120'), fit.text);
        // The card's notice stands hidden while the card has room; it carries its icon all the same.
        const gpu = await page.evaluate(() => { const n = document.querySelector('#insp-body [data-note="gpu-fit"]'); return n && { icon: n.querySelector('svg use')?.getAttribute('href'), text: n.querySelector('.nt')?.textContent }; });
        assert.match(gpu?.icon ?? '', /warn/);
        assert.equal(gpu.text, t['in.case.gpuFit']);
        mkdirSync(shots, { recursive: true });
        await page.evaluate(() => document.querySelector('#insp-body [data-wall="bottom"]').scrollIntoView({ block: 'start' }));
        await saveShot(page, join(shots, `case-wall-notes-${lang}-${w}.png`));
      }
    },
  }),
  test('fan library: a row chosen by a click or by Enter keeps the focus as the list repaints, so the keys go on from it and Escape closes the window, in English and French', {
    launch: { settings },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      for (const lang of ['en', 'fr']) {
        await setLang(page, lang);
        await page.evaluate(() => window.__ks.app.openOptions('library'));
        await page.click('.fan-lib .lib-row[data-spec="generic-120"]');
        const active = () => page.evaluate(() => document.activeElement?.getAttribute('data-spec') ?? document.activeElement?.tagName);
        assert.equal(await active(), 'generic-120', 'the clicked row has the focus');
        assert.equal(await page.locator('.fan-lib [data-fkey="lib-name"]').inputValue(), 'Generic 120mm');
        await page.focus('.fan-lib .lib-row[data-spec="tri-120"]');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('.fan-lib [data-fkey="lib-name"]')?.value === 'Tri 120');
        assert.equal(await active(), 'tri-120', 'the row chosen with Enter keeps the focus');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('options-modal').classList.contains('hidden'), null, { timeout: WAIT });
      }
    },
  }),
  ...[['en', [1280, 820]], ['fr', [1920, 1080]], ['en', [1920, 1080]], ['fr', [1280, 820]]].map(([lang, [w, h]]) => test(
    `case page (${lang}, ${w}): five bottom fans grow the box past the depth slider's 75 cm, and the card, the slider and its field all read 75 cm; the page and the 3D readout count the three-rotor frame as one fan`, {
      launch: { settings },
      async run(page, p) {
        await openIn(page, p, lang, [w, h]);
        await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.select('case', 'case'); });
        await page.waitForSelector('#insp-head[data-page="case:case"]', { timeout: WAIT });
        const card = page.locator('#insp-body [data-card="case-size"]');
        if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
        const dec = (t) => (lang === 'fr' ? t.replace('.', ',') : t);
        // The box the scene draws is deeper than any case the sliders state; what they show is bounded.
        const depthMm = await page.evaluate(() => window.__ks.app.rigOps.dims.d / (0.62 / 60));
        assert.ok(depthMm > 800, `the scene's box is ${depthMm} mm deep`);
        const shown = await page.evaluate(() => ({
          range: document.querySelector('#insp-body [data-fkey="case-d:range"]').value,
          box: document.querySelector('#insp-body [data-fkey="case-d"]').value,
          sum: document.querySelector('#insp-body [data-card="case-size"] .card-sum').textContent,
        }));
        assert.equal(Number(shown.range), 75, `the slider: ${JSON.stringify(shown)}`);
        assert.equal(Number(shown.box.replace(',', '.')), 75, `the field: ${JSON.stringify(shown)}`);
        assert.ok(shown.sum.includes(` × ${dec('75.0')} × `), `the card: ${shown.sum}`);
        // One frame of three rotors, one rear fan and five bottom fans: seven fans on both.
        const chips = await page.evaluate(() => [...document.querySelectorAll('#insp-head .chip')].map((c) => c.textContent));
        const fans = lang === 'fr' ? '7 ventilateurs' : '7 fans';
        assert.ok(chips.includes(fans), `the page's chips: ${chips.join(' | ')}`);
        const hud = await until(page, async () => {
          const r = await page.evaluate(() => window.__ks.overlays.state().hud.right);
          return r.includes(lang === 'fr' ? 'ventilateur' : 'fan') ? r : null;
        }, 'the 3D readout never counted the case');
        assert.equal(hud, `3 zones · ${fans}`);
        mkdirSync(shots, { recursive: true });
        await page.evaluate(() => document.querySelector('#insp-body [data-card="case-size"]').scrollIntoView({ block: 'start' }));
        await saveShot(page, join(shots, `case-dims-bounded-${lang}-${w}.png`));
      },
    })),
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => test(
    `the wiring and ring pages (${lang}): unbound sides in the zone order, both rings of one header named, the ring's Live summary, one edit-curve link a line, the pump's link in good French`, {
      launch: { settings: wiredSettings },
      async run(page, p) {
        const t = words(lang);
        await openIn(page, p, lang, [w, h]);
        mkdirSync(shots, { recursive: true });
        await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.clearSelection(); });
        const wire = '#insp-body [data-card="cool-wire"]';
        await page.waitForSelector(`${wire} [data-unbound]`, { timeout: WAIT });
        assert.deepEqual(await page.$$eval(`${wire} [data-unbound]`, (rows) => rows.map((r) => r.getAttribute('data-unbound'))), ['front:push', 'rear:push']);
        const top = t['zone.top'];
        assert.equal(await page.locator(`${wire} [data-header="${ctl(1)}"] .meta`).textContent(), `${top} · ${t['in.pack.push']}, ${top} · ${t['in.pack.pull']}`);
        await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: 'start' }), wire);
        await saveShot(page, join(shots, `wiring-rings-${lang}-${w}.png`));

        // The pull ring's page sums up its Live card as the zone page does.
        await page.evaluate(() => window.__ks.app.select('pack', 'top:pull'));
        await page.waitForSelector('#insp-head[data-page="pack:top:pull"]', { timeout: WAIT });
        const live = await until(page, async () => {
          const sum = await page.locator('#insp-body [data-card="p-live"] .card-sum').textContent();
          return /RPM · ~?[\d.,]+\u202fCFM$/.test(sum ?? '') ? sum : null;
        }, 'the ring\'s Live card has no summary');
        assert.ok(live.length > 0);
        await saveShot(page, join(shots, `ring-live-${lang}-${w}.png`));

        // A graphics-card zone on two headers: each edit-curve link stands on its own line.
        await page.evaluate(() => window.__ks.app.select('zone', 'gpu1'));
        await page.waitForSelector('#insp-head[data-page="zone:gpu1"]', { timeout: WAIT });
        const head = page.locator('#insp-body [data-card="z-head"]');
        if (await head.evaluate((el) => el.classList.contains('folded'))) await head.locator('.card-head').click();
        const edit = (name) => t['in.editCurve'].replace('{0}', name);
        assert.ok((await head.innerText()).includes(`${edit('GPU Fan 1')}\n${edit('CPU Fan')}`), await head.innerText());
        await head.scrollIntoViewIfNeeded();
        await saveShot(page, join(shots, `gpu-zone-links-${lang}-${w}.png`));

        // The pump's edit-curve link: French drops the vowel of "de" before "AIO Pump".
        await page.evaluate(() => window.__ks.app.select('pump', 'p1'));
        await page.waitForSelector('#insp-head[data-page="pump:p1"]', { timeout: WAIT });
        const link = lang === 'fr' ? 'Modifier la courbe de pompe d’AIO Pump →' : 'Edit the pump curve of AIO Pump →';
        await page.locator('#insp-body .link-btn', { hasText: link }).first().waitFor({ timeout: WAIT });
        await saveShot(page, join(shots, `pump-link-${lang}-${w}.png`));
      },
    })),
  test('a fan header rating typed as 1.01 where 1.00 is stored changes nothing: no undo step, the redo kept', {
    launch: { settings },
    async run(page, p) {
      await openIn(page, p, 'en', [1280, 820]);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.select('case', 'case'); });
      await page.waitForSelector('#insp-head[data-page="case:case"]', { timeout: WAIT });
      const field = '#insp-body [data-fkey="hdr-max"]';
      const card = page.locator('#insp-body [data-card="case-parts"]');
      if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
      const stack = () => page.evaluate(() => ({ undo: window.__ks.app.undoStack.canUndo(), redo: window.__ks.app.undoStack.canRedo(), a: window.__ks.app.rig.case.fanHeaderMaxA }));
      await typeInto(page, field, '1.5');
      await until(page, async () => (await stack()).a === 1.5, 'the rating never became 1.5 A');
      await page.evaluate(() => window.__ks.app.undo());
      await until(page, async () => (await stack()).a === 1, 'undo never brought 1.00 A back');
      assert.deepEqual(await stack(), { undo: false, redo: true, a: 1 });
      await typeInto(page, field, '1.01');
      assert.equal(await page.locator(field).inputValue(), '1.00');
      assert.deepEqual(await stack(), { undo: false, redo: true, a: 1 }, 'a value that rounds to the stored one is no edit');
      await typeInto(page, field, '1.04');
      await until(page, async () => (await stack()).a === 1.05, 'the rating never became 1.05 A');
      assert.deepEqual(await stack(), { undo: true, redo: false, a: 1.05 });
    },
  }),
];
