// "My PC", the cooling page shown when nothing is selected, against the real program and its
// stand-in engine: the wiring of every header and of the sides no header drives, the 3D airflow
// switch, the zone list's switches and the BIOS notice — in English and French.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;
const GPU_FAN = '/gpu-nvidia/0/control/1';
/** The French cooling table, for texts whose wording and spacing the table decides. */
const FR = JSON.parse(readFileSync(new URL('../i18n/fr/cool.json', import.meta.url), 'utf8'));

/** Front intakes and a rear exhaust on their headers, an AIO pump, and a push-pull radiator on top that no header drives. */
function wiringRigSettings() {
  const slots = (n, role, header) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId: header, cfmOverride: null }));
  const zone = (id, n, role, header, content = { type: 'air' }) => ({
    id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: 'generic-120', defaultChannelId: header, content, slots: slots(n, role, header), pullChannelId: '', pullSpecId: '',
  });
  return JSON.stringify({
    config: {
      schemaVersion: 1,
      rig: {
        version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }],
        zones: [
          zone('front', 3, 'intake', ctl(3)),
          zone('top', 2, 'exhaust', '', { type: 'radiator', radiator: { size: 240, depth: 'standard', fpi: 'medium', config: 'push-pull', loopId: 'loop1', portSide: 'front' } }),
          zone('rear', 1, 'exhaust', ctl(4)),
        ],
        pumps: [{ id: 'p1', loopId: 'loop1', kind: 'aio', channelId: ctl(2), mountZone: 'cpu-block', heightRank: 1 }],
        reservoirs: [], probes: [],
        case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} },
      },
    },
  });
}

const setLang = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
const toMyPc = async (page) => {
  await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.clearSelection(); });
  await page.waitForSelector('#insp-head[data-page="ws:cooling"]', { timeout: WAIT });
};
const head = (page, card) => page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"] .card-head`)?.textContent ?? '', card);
const wiring = (page) => page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="cool-wire"] .wire > *')].map((r) => ({
  key: r.getAttribute('data-header') ?? r.getAttribute('data-unbound') ?? 'label',
  name: r.querySelector('.lbl')?.textContent ?? r.textContent, meta: r.querySelector('.meta')?.textContent ?? null, italic: !!r.querySelector('.meta i'),
  icon: r.querySelector('.kt use')?.getAttribute('href') ?? null, tinted: !!r.querySelector('.kt')?.getAttribute('style'),
  muted: r.classList.contains('unassigned'), assign: r.querySelector('[data-act="assign"]')?.textContent ?? null, title: r.getAttribute('title'),
})));

async function shoot(page, name, card) {
  mkdirSync(shots, { recursive: true });
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    await settle(page);
    await page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"]`)?.scrollIntoView({ block: 'start' }), card);
    await page.screenshot({ path: join(shots, `my-pc-${name}-${w}.png`) });
  }
}

const WIRE = {
  en: { summary: '6 headers · 1 unbound', group: 'No header', pull: 'Top · Pull ring', assign: 'Assign…', nothing: 'Nothing in the rig', pump: 'Pump', row: 'Open this header in Control' },
  fr: { summary: '6 connecteurs · 1 à relier', pump: 'Pompe' },
};

export const tests = [
  test('wiring: one row per header, and a push-pull zone no header drives counts once but lists both rings under No header, in English and French', {
    launch: { settings: wiringRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toMyPc(page);
      for (const lang of ['en', 'fr']) {
        const t = { ...WIRE[lang] };
        if (lang === 'fr') Object.assign(t, { group: FR['in.wire.unbound'], assign: FR['in.wire.assign'], nothing: FR['in.wire.nothing'], row: FR['in.wire.rowTitle'], pull: `Haut · ${FR['in.pack.pull']}` });
        await setLang(page, lang);
        await until(page, async () => (await head(page, 'cool-wire')).endsWith(t.summary), `${lang}: the wiring summary never read "${t.summary}": ${await head(page, 'cool-wire')}`);
        const rows = await wiring(page);
        const headers = rows.filter((r) => r.key.startsWith('/'));
        assert.deepEqual(headers.map((r) => r.key), await page.evaluate(() => window.__ks.app.channels.map((v) => v.id)), `${lang}: one row per header, in the headers' order`);
        assert.ok(headers.every((r) => r.tinted && r.title === t.row), `${lang}: header rows are tinted and open the header`);
        const pump = headers.find((r) => r.key === ctl(2));
        assert.deepEqual([pump.icon, pump.meta], ['#i-pump', t.pump], `${lang}: the pump's header`);
        assert.deepEqual([headers.find((r) => r.key === ctl(3)).icon, headers.find((r) => r.key === ctl(3)).meta], ['#i-header', lang === 'en' ? 'Front' : 'Avant']);
        const free = headers.find((r) => r.key === GPU_FAN);
        assert.deepEqual([free.meta, free.italic], [t.nothing, true], `${lang}: a header with nothing on it`);
        const loose = rows.slice(rows.findIndex((r) => r.key === 'label'));
        assert.deepEqual(loose.map((r) => [r.key, r.name]), [['label', t.group], ['top:push', lang === 'en' ? 'Top' : 'Haut'], ['top:pull', t.pull]], `${lang}: both rings under the group label`);
        assert.ok(loose.slice(1).every((r) => r.muted && !r.tinted && r.assign === t.assign && r.meta === '2×\u202F120\u202Fmm'), `${lang}: ${JSON.stringify(loose)}`);
        await shoot(page, `wiring-${lang}`, 'cool-wire');
        // In the narrow window every header still reads whole: what is on it gives way first.
        await page.setViewportSize({ width: 1280, height: 820 });
        await settle(page);
        const cut = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="cool-wire"] [data-header] .lbl')]
          .filter((l) => l.scrollWidth > l.clientWidth + 1).map((l) => l.textContent));
        assert.deepEqual(cut, [], `${lang}: header names cut short at 1280 × 820`);
        assert.equal(await page.getAttribute(`#insp-body [data-header="${GPU_FAN}"] .meta`, 'title'), t.nothing, `${lang}: what is on a header reads whole in its tooltip`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw text keys`);
      }
      // The pull ring's Assign… opens the pull side's header menu; a header row opens the header in Control.
      await page.click('#insp-body [data-unbound="top:pull"] [data-act="assign"]');
      await page.waitForSelector('[role=menu]', { timeout: WAIT });
      await page.keyboard.press('Escape');
      await page.click(`#insp-body [data-header="${ctl(3)}"] .lbl`);
      await until(page, () => page.evaluate((id) => window.__ks.app.workspace === 'control' && window.__ks.app.selection?.kind === 'channel' && window.__ks.app.selection?.id === id, ctl(3)), 'a header row never opened its header in Control');
    },
  }),
  test('3D airflow stays on Preview across refreshes; a zone switch asks before the zone goes and the program saves it; the BIOS notice', {
    launch: { settings: wiringRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toMyPc(page);
      const seg = (v) => `#insp-body [data-card="cool-air"] button[data-fkey="air-mode:${v}"]`;
      assert.equal(await page.evaluate(() => window.__ks.app.ui.flowLive), true);
      assert.equal(await page.getAttribute(seg('preview'), 'title'), "Show the airflow at the curves' duty for 50 °C");
      await page.click(seg('preview'));
      await until(page, () => page.evaluate(() => window.__ks.app.ui.flowLive === false), 'Preview never turned the live airflow off');
      // Telemetry frames keep coming: the switch stays where the person put it.
      const ts = await page.evaluate(() => window.__ks.app.telemetry.ts);
      await until(page, () => page.evaluate((t) => window.__ks.app.telemetry.ts > t + 1500, ts), 'no telemetry after the switch');
      await settle(page);
      assert.deepEqual(await page.evaluate((s) => [document.querySelector(s[0])?.getAttribute('aria-pressed'), document.querySelector(s[1])?.getAttribute('aria-pressed')], [seg('live'), seg('preview')]), ['false', 'true']);
      // Switching a zone off asks; cancelling keeps it, confirming removes it and the program stores it disabled.
      const sw = '#insp-body [data-zone="rear"] .sw, #insp-body [data-zone="rear"] label';
      await page.evaluate(() => document.querySelector('#insp-body [data-zone="rear"]').scrollIntoView({ block: 'center' }));
      await page.locator(sw).first().click();
      await page.waitForSelector('.pop.confirm', { timeout: WAIT });
      assert.match(await page.textContent('.pop.confirm'), /Remove this zone\?.*Rear disappears from the tower\. Its settings are kept if you add it back\./s);
      await page.locator('.pop.confirm button').first().click();
      await until(page, () => page.evaluate(() => document.querySelector('#insp-body [data-zone="rear"] input')?.checked === true), 'cancel never turned the switch back on');
      assert.equal(await page.evaluate(() => window.__ks.app.rig.zones.find((z) => z.id === 'rear').enabled), true);
      await page.locator(sw).first().click();
      await page.waitForSelector('.pop.confirm', { timeout: WAIT });
      assert.equal(await page.locator('.pop.confirm button').last().textContent(), 'Remove zone');
      await page.locator('.pop.confirm button').last().click();
      await until(page, () => page.evaluate(() => {
        const r = document.querySelector('#insp-body [data-zone="rear"]');
        return r?.classList.contains('dim') && r.querySelector('.meta')?.textContent === 'Empty';
      }), 'the rear row never turned into an empty zone');
      await until(page, () => {
        const stored = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.rig?.zones ?? [] : [];
        return stored.find((z) => z.id === 'rear')?.enabled === false;
      }, 'settings.json never held the rear zone disabled');
      assert.match(await head(page, 'cool-case'), /Mid tower · 2\/9 zones$/);
      // With the fans handed back to the BIOS the page says whose speeds the airflow uses.
      await page.evaluate(() => window.__ks.app.fan.setMaster('released'));
      for (const [lang, bold, text] of [['en', 'Fans are on BIOS curves.', 'The airflow below uses the speeds the BIOS runs now.'], ['fr', FR['in.cool.biosT'], FR['in.cool.biosD']]]) {
        await setLang(page, lang);
        const notice = await until(page, () => page.evaluate(() => {
          const n = [...document.querySelectorAll('#insp-head .notice.acc, #insp-body .notice.acc')].find((x) => x.querySelector('b'));
          return n ? { text: n.querySelector('.nt')?.textContent, bold: n.querySelector('b')?.textContent } : null;
        }), `${lang}: no BIOS notice`);
        assert.deepEqual(notice, { text: `${bold} ${text}`, bold }, `${lang}: the BIOS notice`);
      }
    },
  }),
];
