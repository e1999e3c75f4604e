// A header's health as the Sentinel of the real stand-in engine finds it, against the real program:
// a pump slower than calibrated and a stalled fan reach the header's row tooltip and its page chip in
// the engine's words; a manual duty's chip carries its warning icon. In English and French, with
// screens of the pages touched.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CPU_FAN, WAIT, online, open, shots, test, toControl, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const PUMP = '/lpc/nct6701d/0/control/2';
const PUMP_TACH = '/lpc/nct6701d/0/fan/2';
const words = (lang) => Object.assign({}, ...['app', 'sn', 'ct'].map((f) => JSON.parse(readFileSync(new URL(`../i18n/${lang}/${f}.json`, import.meta.url), 'utf8'))));

/** The outliner row's tooltip of a header, and the head chip's of its page once shown. */
const rowTitle = (page, id) => page.evaluate((i) => document.querySelector(`#ol-body .row[data-id="${i}"]`)?.getAttribute('title') ?? '', id);
const chipTitle = (page) => page.evaluate(() => document.querySelector('#insp-head .ih-meta .chip')?.getAttribute('title') ?? '');

export const tests = [
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => test(
    `a pump slower than calibrated and a stalled fan read as the Sentinel says in the row and on the page, not OK (${lang})`, {
      launch: { labEngine: true },
      async run(page, p) {
        const t = words(lang);
        await page.setViewportSize({ width: w, height: h });
        mkdirSync(shots, { recursive: true });
        await open(page, p.url);
        await online(page);
        await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
        await toControl(page);
        // Both headers under control, the fan held well above its start duty.
        await page.evaluate(([pump, fan]) => {
          const app = window.__ks.app;
          app.fan.takeControl(pump);
          app.fan.takeControl(fan);
          app.fan.editChannel(fan, (ch) => { ch.curve.points = [{ tempC: 20, pwmPct: 60 }, { tempC: 90, pwmPct: 60 }]; });
        }, [PUMP, CPU_FAN]);
        await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.channels?.filter((c) => [PUMP, CPU_FAN].includes(c.channelId)).length === 2,
          'the engine never got both channels');
        const degraded = `${t['hl.degraded']}\n${t['sn.hl.fanDegraded']}`;
        const stalled = `${t['hl.degraded']}\n${t['sn.hl.stall']}`;
        // The program takes an injection only once the engine's runtime it holds says lab; the page
        // reads that same runtime.
        await until(page, () => page.evaluate(() => window.__ks.app.sentinelOps.sentinelRuntime?.lab === true), 'the runtime never said the engine is a lab build');
        // The pump's tach reads 600 rpm; the fan stops.
        await page.evaluate((tach) => window.__ks.app.sentinelOps.labInjectSensor(tach, 'rpm', 600, 120_000), PUMP_TACH);
        await p.engine({ cmd: 'standinFault', kind: 'stall', control: CPU_FAN, active: true });
        await until(page, async () => (await rowTitle(page, PUMP)).endsWith(degraded), `the pump's row said ${JSON.stringify(await rowTitle(page, PUMP))}`);
        await until(page, async () => (await rowTitle(page, CPU_FAN)).endsWith(stalled), `the fan's row said ${JSON.stringify(await rowTitle(page, CPU_FAN))}`);
        // The stage's banner tells of the same faults (the first one ranked, with the count of the others).
        const said = [t['sn.b.degradedT'].replace('{name}', 'AIO Pump'), t['sn.b.stallT'].replace('{name}', 'CPU Fan')];
        await until(page, () => page.evaluate((x) => x.some((s) => (document.querySelector('#hbanner:not(.hidden)')?.textContent ?? '').includes(s)), said),
          'the banner never told of the faults');
        for (const [id, want, shot] of [[PUMP, degraded, 'pump-slow'], [CPU_FAN, stalled, 'fan-stalled']]) {
          await page.click(`#ol-body .row[data-id="${id}"]`);
          await page.waitForSelector(`#insp-head[data-page="channel:${id}"]`, { timeout: WAIT });
          await until(page, async () => (await chipTitle(page)) === want, `the page chip of ${id} said ${JSON.stringify(await chipTitle(page))}`);
          assert.doesNotMatch(await chipTitle(page), /^OK/);
          await saveShot(page, join(shots, `${shot}-${lang}-${w}.png`));
        }
        // A manual duty: the override card's chip reads "Manual 45%" with its warning icon.
        await page.evaluate((id) => window.__ks.app.fan.setManual(id, 45), CPU_FAN);
        const card = page.locator('#insp-body [data-card="ch-man"]');
        if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
        const chip = card.locator('.btn-row .chip.warn');
        await chip.waitFor({ timeout: WAIT });
        assert.equal(await chip.textContent(), t['ct.man.manualSum'].replace('{n}', lang === 'en' ? '45%' : '45\u202f%'));
        assert.equal(await chip.locator('svg use').getAttribute('href'), '#i-warn');
        assert.equal(await chip.locator('svg').isVisible(), true);
        await card.scrollIntoViewIfNeeded();
        await saveShot(page, join(shots, `manual-chip-${lang}-${w}.png`));
      },
    })),
];
