// Smart mode against the real program and its stand-in engine after a real guided test and Apply:
// the engine's groups placed on the rig's groups with every figure, in English and French.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WAIT, online, open, shots, smartRigSettings, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

/** Runs a standard test from the wizard to its report and applies it; resolves with the report id. */
async function testAndApply(page, p) {
  await page.click('[data-ws=smart]');
  await page.click('#ol-body [data-key="tune:optimise"]');
  await page.waitForSelector('#insp-head[data-page="tune:new"]', { timeout: WAIT });
  await page.waitForFunction(() => document.querySelector('#insp-body [data-act="tn-start"]')?.disabled === false, null, { timeout: WAIT });
  await page.click('#insp-body [data-act="tn-start"]');
  const reportPage = await page.waitForSelector('#insp-head[data-page^="tuneReport:"]', { timeout: 180_000 });
  const id = (await reportPage.getAttribute('data-page')).slice('tuneReport:'.length);
  await page.waitForSelector('#insp-body [data-act="tn-apply"]', { timeout: WAIT });
  await page.click('#insp-body [data-act="tn-apply"]');
  await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.smart?.mode === 'active', 'the engine was never given the active smart mode');
  return id;
}

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? '', sel);
const i18n = (lang, file) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${file}.json`), 'utf8'));
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, i18n(l, 'sm')]));
const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};

/** The smart summary row's chips and the page head's chips: text, line, and whether the text is cut. */
const smartChips = (page) => page.evaluate(() => {
  const read = (row) => {
    const box = row?.getBoundingClientRect();
    return [...(row?.children ?? [])].map((c) => {
      const r = c.getBoundingClientRect();
      const t = c.querySelector('.ct') ?? c;
      return { text: c.textContent, top: Math.round(r.top), cut: t.scrollWidth > t.clientWidth + 0.5 || r.right > box.right + 0.5 };
    });
  };
  return { sum: read(document.getElementById('ol-sum')), head: read(document.querySelector('#insp-head .ih-meta')) };
});


export const tests = [
  test('before Smart is tried, the smart summary row holds its two chips on one line and no chip of the row or the page head is cut, in English and French at both sizes', {
    launch: { settings: smartRigSettings() },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      await page.waitForSelector('#insp-head[data-page="ws:smart"]', { timeout: WAIT });
      for (const [w, h] of [[1280, 820], [1920, 1080]]) {
        await page.setViewportSize({ width: w, height: h });
        for (const lang of ['en', 'fr']) {
          await setLanguage(page, lang);
          const state = WORDS[lang]['sm.sb.dayOne'];
          const chips = await until(page, async () => {
            const c = await smartChips(page);
            return c.sum[0]?.text === state && c.head[0]?.text === state ? c : null;
          }, `${lang}: the smart workspace never said Smart was not tried yet`);
          assert.equal(chips.sum.length, 2, `${lang} ${w}×${h}: the summary row`);
          assert.deepEqual(chips.sum.map((c) => c.top), [chips.sum[0].top, chips.sum[0].top], `${lang} ${w}×${h}: ${chips.sum.map((c) => c.text).join(' | ')} on one line`);
          assert.deepEqual([...chips.sum, ...chips.head].filter((c) => c.cut).map((c) => c.text), [], `${lang} ${w}×${h}: chips cut`);
          await page.locator('#outliner').screenshot({ path: join(shots, `smart-summary-${lang}-${w}.png`) });
          await saveShot(page, join(shots, `smart-not-tried-${lang}-${w}.png`));
        }
      }
    },
  }),

  test('after a guided test and Apply, smart shows the engine\'s groups on the rig\'s groups with their figures, in English and French', {
    launch: { settings: smartRigSettings(), tuneScale: 0.02 },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1280, height: 820 });
      await open(page, p.url);
      await online(page);
      await testAndApply(page, p);
      // The engine's runtime now carries its groups.
      await until(page, () => page.evaluate(() => window.__ks.app.smart.smartRuntime?.state === 'active'), 'the runtime never turned active');
      const RAD = 'rad:top';
      const FRONT = 'air:/lpc/nct6701d/0/control/3';
      for (const lang of ['en', 'fr']) {
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
        await page.evaluate(() => window.__ks.app.clearSelection());
        const why = page.locator('#insp-body [data-card="sm-why"]');
        await why.waitFor({ timeout: WAIT });
        if (await why.evaluate((el) => el.classList.contains('folded'))) await why.locator('.card-head').click();
        // The outliner's actuators and the why card read the engine's figures on the rig's groups.
        const rows = await until(page, () => page.evaluate(([rad, front]) => {
          const val = (k) => document.querySelector(`#ol-body [data-key="actuator:${k}"] .val`)?.textContent ?? '';
          const r = { rad: val(rad), front: val(front) };
          return /^40\s?% ← \d+([.,]\d)?\s?%$/.test(r.rad) && /^35\s?% ← \d+/.test(r.front) ? r : null;
        }, [RAD, FRONT]), `${lang}: the actuators never read the engine's figures`);
        assert.ok(rows);
        const names = await until(page, async () => {
          const card = page.locator('#insp-body [data-card="sm-why"]');
          if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
          const found = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="sm-why"] .sm-why-row')].map((r) => [r.dataset.group, r.querySelector('b')?.textContent, r.querySelector('.sm-duty')?.textContent]));
          return found.length > 0 ? found : null;
        }, `${lang}: the why card lists no group`);
        assert.deepEqual(names.map((n) => n[0]), [RAD, FRONT, 'air:/lpc/nct6701d/0/control/4'], `${lang}: why rows`);
        for (const [, name, duty] of names) {
          assert.ok(name && !/^(radiator|case)$|^(rad|air):/.test(name), `${lang}: a group named ${name}`);
          assert.match(duty, /^\d+\s?%$/, `${lang}: ${name} has its planned duty`);
        }
        // The engine's planned noise is its groups' noise at their planned duties by the same model
        // the page's previews use: the page's own sum over the groups reads the same.
        const sums = await page.evaluate(() => {
          const view = window.__ks.app.smart.smartView(null);
          const sum = (get) => 10 * Math.log10(view.groups.reduce((a, g) => a + 10 ** (get(g) / 10), 0));
          return { engine: view.dbaPlan, page: sum((g) => g.dbaPlan) };
        });
        assert.ok(Math.abs(sums.engine - sums.page) < 0.11, `${lang}: the engine plans ${sums.engine} dBA, the page's model ${sums.page} dBA`);
        // Each group's noise, planned and now, from the rig's tables.
        const noise = await page.evaluate(() => [...document.querySelectorAll('#insp-body .sm-noise-groups .row')].map((r) => r.textContent));
        assert.equal(noise.length, 3, `${lang}: noise by group`);
        for (const n of noise) assert.match(n, /\d\s?dBA \/ \d+\s?dBA$/, `${lang}: ${n}`);
        await saveShot(page, join(shots, `smart-applied-${lang}.png`));
        // The radiator's page: planned duty and speed of each header.
        await page.evaluate((id) => window.__ks.app.select('actuator', id), RAD);
        await page.waitForSelector(`#insp-head[data-page="actuator:${RAD}"]`, { timeout: WAIT });
        const rad = await until(page, async () => {
          const t = await text(page, '#insp-body [data-card="ac-smart"]');
          return /\d\s?(RPM|tr\/min)/.test(t) ? t : null;
        }, `${lang}: the radiator's page shows no speed`);
        assert.match(rad, lang === 'en' ? /Smart runs 40\s?%/ : /40\s?%/, `${lang}: ${rad}`);
        assert.doesNotMatch(rad.replace(/Price: —|Prix : —/, ''), /(Planned speed|Vitesse prévue)\s?—/, `${lang}: ${rad}`);
        // Its two rings on their own headers: how they share the work, ring by ring.
        const duo = await until(page, async () => {
          const t = await text(page, '#insp-body [data-card="ac-duo"]');
          return /\d\s?RPM/.test(t) ? t : null;
        }, `${lang}: the push-pull card shows no ring`);
        assert.match(duo, lang === 'en' ? /Push · Radiator push .*Pull · Radiator pull/ : /Radiator push .*Radiator pull/, `${lang}: ${duo}`);
        // The processor's page: its ceiling held, in words.
        await page.evaluate(() => window.__ks.app.select('component', 'cpu'));
        await page.waitForSelector('#insp-head[data-page="component:cpu"]', { timeout: WAIT });
        const held = lang === 'en' ? /CPU ≤ 80\s?°C · held.*ceiling 80\s?°C held/ : /≤ 80\s?°C · tenu.*plafond 80\s?°C tenu/;
        await until(page, async () => held.test(await text(page, '#insp-body [data-card="cp-ceiling"]')), `${lang}: the processor's ceiling never read held`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys`);
        for (const [w, h] of [[1280, 820], [1920, 1080]]) {
          await page.setViewportSize({ width: w, height: h });
          await page.evaluate((id) => window.__ks.app.select('actuator', id), RAD);
          await page.waitForTimeout(300);
          await saveShot(page, join(shots, `smart-radiator-${lang}-${w}.png`));
          await page.evaluate(() => window.__ks.app.clearSelection());
          await page.waitForTimeout(300);
          await saveShot(page, join(shots, `smart-workspace-${lang}-${w}.png`));
        }
        await page.setViewportSize({ width: 1280, height: 820 });
      }
    },
  }),
  ...[['en', [1280, 820]], ['fr', [1920, 1080]], ['en', [1920, 1080]], ['fr', [1280, 820]]].map(([lang, [w, h]]) => test(
    `smart (${lang}, ${w}): two radiators are two groups the outliner and the why card tell apart by their zones`, {
      launch: { settings: twoRadiators() },
      async run(page, p) {
        await page.setViewportSize({ width: w, height: h });
        await open(page, p.url);
        await online(page);
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: 5000 });
        await page.click('[data-ws=smart]');
        await page.evaluate(() => window.__ks.app.clearSelection());
        const want = lang === 'fr' ? ['Radiateur · Avant', 'Radiateur · Haut'] : ['Radiator · Front', 'Radiator · Top'];
        const rows = await until(page, () => page.evaluate(() => {
          const names = ['rad:front', 'rad:top'].map((id) => document.querySelector(`#ol-body [data-key="actuator:${id}"] .name`)?.textContent ?? '');
          return names.every(Boolean) ? names : null;
        }), `${lang}: the outliner lists no radiator group`);
        assert.deepEqual(rows, want, `${lang}: outliner rows`);
        const why = page.locator('#insp-body [data-card="sm-why"]');
        await why.waitFor({ timeout: WAIT });
        if (await why.evaluate((el) => el.classList.contains('folded'))) await why.locator('.card-head').click();
        const names = await until(page, async () => {
          const found = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="sm-why"] .sm-why-row')]
            .filter((r) => r.dataset.group?.startsWith('rad:')).map((r) => r.querySelector('b')?.textContent));
          return found.length > 0 ? found : null;
        }, `${lang}: the why card lists no radiator`);
        assert.deepEqual(names, want, `${lang}: why rows`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys`);
        mkdirSync(shots, { recursive: true });
        await saveShot(page, join(shots, `smart-two-radiators-${lang}-${w}.png`));
        await page.evaluate(() => document.querySelector('#insp-body [data-card="sm-why"]').scrollIntoView({ block: 'start' }));
        await page.waitForTimeout(300);
        await saveShot(page, join(shots, `smart-two-radiators-why-${lang}-${w}.png`));
      },
    })),
];

/** The smart rig with a second radiator of the loop in front, both radiators without a pull ring. */
function twoRadiators() {
  const s = JSON.parse(smartRigSettings());
  const radiator = (portSide) => ({ type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop1', portSide } });
  for (const z of s.config.rig.zones) {
    if (z.id === 'front') z.content = radiator('top');
    if (z.id === 'top') { z.content = radiator('front'); z.pullChannelId = ''; z.pullSpecId = ''; }
  }
  return JSON.stringify(s);
}
