// "My PC", the cooling page shown when nothing is selected, against the real program and its
// stand-in engine: the advisor's findings (warnings first, with their fixes, counted in the status
// bar, noted on the zone they point at, fixed all at once from the palette as one undo step that
// the program saves), the wiring of every header and of the sides no header drives, the 3D airflow
// switch, the zone list's switches and the BIOS notice — in English and French.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, settlesTo, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;
const GPU_FAN = '/gpu-nvidia/0/control/1';
/** The French cooling table, for texts whose wording and spacing the table decides. */
const FR = JSON.parse(readFileSync(new URL('../i18n/fr/cool.json', import.meta.url), 'utf8'));

/** A stored configuration holding only a rig of these loops, zones and pumps in a mid tower with a side window. */
function rigSettings({ loops, zones, pumps }) {
  return JSON.stringify({
    config: {
      schemaVersion: 1,
      rig: {
        version: 1, towerSize: 'mid', loops, zones, pumps, reservoirs: [], probes: [],
        case: { glass: { window: true, tray: false, front: false, top: false }, fanHeaderMaxA: 1, headerMaxA: {} },
      },
    },
  });
}
const slots = (n, role, header) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId: header, cfmOverride: null }));
const zone = (id, n, role, header, spec = 'generic-120', content = { type: 'air' }) => ({
  id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: spec, defaultChannelId: header, content, slots: slots(n, role, header), pullChannelId: '', pullSpecId: '',
});
const radiator = (size, fpi, depth, config, loopId, portSide) => ({ type: 'radiator', radiator: { size, depth, fpi, config, loopId, portSide } });
const pump = (id, loopId, header) => ({ id, loopId, kind: 'aio', channelId: header, mountZone: 'cpu-block', heightRank: 1 });

/**
 * A front AIO radiator carrying airflow fans on dense, thick fins (ports down, so it bleeds), a
 * second AIO's radiator on the floor (air collects in its pump), and a rear exhaust on no header.
 */
const advisedRig = () => rigSettings({
  loops: [{ id: 'loop1', kind: 'aio' }, { id: 'loop2', kind: 'aio' }],
  zones: [
    zone('front', 3, 'intake', ctl(3), 'arctic-f12', radiator(360, 'dense', 'thick', 'push', 'loop1', 'bottom')),
    zone('bottom', 2, 'intake', ctl(0), 'generic-120', radiator(240, 'medium', 'standard', 'push', 'loop2', 'bottom')),
    zone('rear', 1, 'exhaust', ''),
  ],
  pumps: [pump('p1', 'loop1', ctl(2)), pump('p2', 'loop2', ctl(1))],
});

/** Front intakes and a rear exhaust on their headers, an AIO pump, and a push-pull radiator on top that no header drives. */
const wiringRig = () => rigSettings({
  loops: [{ id: 'loop1', kind: 'aio' }],
  zones: [zone('front', 3, 'intake', ctl(3)), zone('top', 2, 'exhaust', '', 'generic-120', radiator(240, 'medium', 'standard', 'push-pull', 'loop1', 'front')), zone('rear', 1, 'exhaust', ctl(4))],
  pumps: [pump('p1', 'loop1', ctl(2))],
});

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
const storedZones = (p) => (existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.rig?.zones ?? [] : []);

/** Screens of My PC scrolled to a card, at both window sizes, for a person to look at. */
async function shoot(page, name, card) {
  mkdirSync(shots, { recursive: true });
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    await settle(page);
    await page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"]`)?.scrollIntoView({ block: 'start' }), card);
    await saveShot(page, join(shots, `my-pc-${name}-${w}.png`));
  }
}

/** The notices of an inspector card, as the person reads them. */
const notices = (page, card) => page.evaluate((c) => [...document.querySelectorAll(`#insp-body [data-card="${c}"] [data-adv]`)].map((n) => ({
  id: n.getAttribute('data-adv'), tone: n.className, text: n.querySelector('.adv-t')?.textContent ?? '',
  fix: n.querySelector('[data-act="fix"]')?.textContent ?? null, show: n.querySelector('[data-act="show"]')?.textContent ?? null,
})), card);
const pill = (page) => page.evaluate(() => {
  const p = document.querySelector('[data-pill="advice"]');
  return p ? { label: p.querySelector('.pl')?.textContent, value: p.querySelector('.pv')?.textContent, dot: p.querySelector('i.dot')?.className } : null;
});

const wiring = (page) => page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="cool-wire"] .wire > *')].map((r) => ({
  key: r.getAttribute('data-header') ?? r.getAttribute('data-unbound') ?? 'label',
  name: r.querySelector('.lbl')?.textContent ?? r.textContent, meta: r.querySelector('.meta')?.textContent ?? null, italic: !!r.querySelector('.meta i'),
  icon: r.querySelector('.kt use')?.getAttribute('href') ?? null, tinted: !!r.querySelector('.kt')?.getAttribute('style'),
  muted: r.classList.contains('unassigned'), assign: r.querySelector('[data-act="assign"]')?.textContent ?? null, title: r.getAttribute('title'),
})));

const IDS = ['aio-bleed:p2', 'fan-mismatch:front', 'unbound-fan:rear'];
const TEXTS = {
  en: {
    summary: '1 warning · 2 tips',
    notices: [
      ['AIO radiator on Bottom sits below the pump, so air can collect in the pump. Mount it on top (or front, tubes down) so air rises into the rad.', 'Move to the top'],
      ['Airflow fan on the Front radiator loses about 49% of its CFM to fin resistance. Swap to a static-pressure fan.', 'Use Lian Li UNI P28 120'],
      ['1 fan on Rear has no PWM channel, so it can\'t be controlled. Pick a channel in this group\'s settings.', 'Bind to System Fan #2'],
    ],
    show: 'Show', pill: 'Advice', all: 'All advice (3) →', none: 'No issues found. This rig looks balanced.',
  },
  fr: {
    summary: '1 alerte · 2 conseils',
    notices: [
      ['Le radiateur AIO sur Bas est sous la pompe, l\'air peut s\'y accumuler. Montez-le en haut (ou à l\'avant, tubes vers le bas) pour que l\'air monte dans le radiateur.', 'Monter en haut'],
      ['Un ventilateur de flux sur le radiateur Avant perd environ 49\u202F% de son débit à cause des ailettes. Passez à un ventilateur à pression statique.', 'Passer à Lian Li UNI P28 120'],
      ['1 ventilateur sur Arrière n\'a aucun connecteur PWM : il ne peut pas être contrôlé. Choisissez un connecteur dans les réglages de ce groupe.', 'Brancher sur System Fan #2'],
    ],
    show: 'Voir', pill: 'Conseils', all: 'Tous les conseils (3) →', none: 'Aucun problème détecté. Ce rig semble équilibré.',
  },
};

const WIRE = {
  en: { summary: '6 headers · 1 unbound', group: 'No header', pull: 'Top · Pull ring', assign: 'Assign…', nothing: 'Nothing in the rig', pump: 'Pump', row: 'Open this header in Control' },
  fr: { summary: '6 connecteurs · 1 à relier', pump: 'Pompe' },
};

export const tests = [
  test('advice: the findings warnings first with their fixes, counted in the status bar, each zone page noting its own, in English and French', {
    launch: { settings: advisedRig() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toMyPc(page);
      for (const lang of ['en', 'fr']) {
        const t = TEXTS[lang];
        await setLang(page, lang);
        await page.evaluate(() => window.__ks.app.clearSelection());
        await until(page, async () => (await notices(page, 'cool-adv')).map((n) => n.text).join('\n') === t.notices.map((n) => n[0]).join('\n'),
          `${lang}: My PC never listed the three findings: ${JSON.stringify(await notices(page, 'cool-adv'))}`);
        const list = await notices(page, 'cool-adv');
        assert.deepEqual(list.map((n) => n.id), IDS, `${lang}: the warning first, then the tips in the advisor's order`);
        assert.deepEqual(list.map((n) => n.tone.replace('notice ', '')), ['warn', 'info', 'info']);
        assert.deepEqual(list.map((n) => n.fix), t.notices.map((n) => n[1]), `${lang}: fix labels`);
        assert.ok(list.every((n) => n.show === t.show), `${lang}: every finding anchored at a zone has ${t.show}`);
        assert.ok((await head(page, 'cool-adv')).endsWith(t.summary), `${lang}: advice summary ${await head(page, 'cool-adv')}`);
        assert.deepEqual(await pill(page), { label: t.pill, value: '3', dot: 'dot warn' });
        await shoot(page, `advice-${lang}`, 'cool-adv');
        // "Show" opens the zone the finding points at; its page carries the note without "Show", then the link to all advice.
        await page.click('#insp-body [data-adv="aio-bleed:p2"] [data-act="show"]');
        await page.waitForSelector('#insp-head[data-page="zone:bottom"]', { timeout: WAIT });
        const note = await page.evaluate(() => {
          const n = document.querySelector('#insp-body [data-adv="aio-bleed:p2"]');
          return n ? { text: n.querySelector('.adv-t')?.textContent, fix: n.querySelector('[data-act="fix"]')?.textContent ?? null, show: !!n.querySelector('[data-act="show"]'), others: document.querySelectorAll('#insp-body [data-adv]').length, all: document.querySelector('#insp-body .adv-all')?.textContent ?? null } : null;
        });
        assert.deepEqual(note, { text: t.notices[0][0], fix: t.notices[0][1], show: false, others: 1, all: t.all }, `${lang}: the bottom zone's note`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw text keys`);
      }
    },
  }),
  test('advice: the palette applies every fix as one undo step that the program saves; undo brings the findings back', {
    launch: { settings: advisedRig() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await toMyPc(page);
      await until(page, () => page.evaluate((ids) => JSON.stringify(window.__ks.app.rigOps.advice.map((f) => f.id)) === JSON.stringify(ids), IDS), 'the three findings never came');
      const depth = await page.evaluate(() => window.__ks.app.undoStack.depth().undo);
      await page.keyboard.press('Control+k');
      await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
      await page.keyboard.type('advice fix');
      const row = page.locator('.cmdk-item[data-action="advice.applyAll"]');
      await row.waitFor({ timeout: WAIT });
      assert.match(await row.textContent(), /Apply every advice fix \(3\)/);
      await row.click();
      await page.waitForSelector('#insp-body [data-card="cool-adv"] .notice.acc', { timeout: WAIT });
      assert.equal(await page.evaluate(() => document.querySelector('#insp-body [data-card="cool-adv"] .notice.acc')?.textContent), TEXTS.en.none);
      // The status bar follows on its next pass, which may come a frame after the card's.
      await settlesTo(page, () => pill(page), null, 'no advice pill once nothing is left');
      assert.equal(await page.evaluate(() => window.__ks.app.undoStack.depth().undo), depth + 1, 'one undo step for every fix');
      // What the fixes did, as the program saved it.
      const zones = await until(page, () => (storedZones(p).some((z) => z.id === 'top') ? storedZones(p) : null), 'settings.json never held the fixed rig');
      const byId = Object.fromEntries(zones.map((z) => [z.id, z]));
      assert.deepEqual(byId.top.content, { type: 'radiator', radiator: { size: 240, depth: 'standard', fpi: 'medium', config: 'push', loopId: 'loop2', portSide: 'front' } }, 'the floor radiator moved to the top, ports at the front');
      assert.deepEqual([byId.top.enabled, byId.top.fanCount, byId.top.defaultChannelId, byId.top.slots.map((s) => s.role)], [true, 2, ctl(0), ['exhaust', 'exhaust']]);
      assert.equal(byId.bottom.content.type, 'air', 'the floor keeps bare fans');
      assert.equal(byId.bottom.fanCount, 2);
      assert.deepEqual([byId.front.defaultSpecId, ...byId.front.slots.map((s) => s.specId)], Array(4).fill('lianli-p28-120'), 'the front radiator takes the static-pressure model in every slot');
      assert.deepEqual([byId.rear.defaultChannelId, ...byId.rear.slots.map((s) => s.channelId)], [ctl(4), ctl(4)], 'the rear fan is bound to the free motherboard header');
      await page.evaluate(() => window.__ks.app.undo());
      await until(page, async () => (await notices(page, 'cool-adv')).map((n) => n.id).join() === IDS.join(), 'undo never brought the three findings back');
    },
  }),
  test('wiring: one row per header, and a push-pull zone no header drives counts once but lists both rings under No header, in English and French', {
    launch: { settings: wiringRig() },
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
    launch: { settings: wiringRig() },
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
      await until(page, () => storedZones(p).find((z) => z.id === 'rear')?.enabled === false, 'settings.json never held the rear zone disabled');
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
  ...[['en', [1280, 820]], ['fr', [1920, 1080]], ['en', [1920, 1080]], ['fr', [1280, 820]]].map(([lang, [w, h]]) => test(
    `advice (${lang}, ${w}): on a push-pull radiator the palette gives the airflow ring a pressure fan and leaves it so, saying it applied one fix`, {
      launch: { settings: ringsRig() },
      async run(page, p) {
        await page.setViewportSize({ width: w, height: h });
        await open(page, p.url);
        await online(page);
        await setLang(page, lang);
        await toMyPc(page);
        const fixable = ['fan-mismatch:top:pull', 'push-pull-brake:top'];
        await until(page, () => page.evaluate((ids) => JSON.stringify(window.__ks.app.rigOps.advice.filter((f) => f.fix).map((f) => f.id)) === JSON.stringify(ids), fixable),
          'the ring findings never came');
        await page.keyboard.press('Control+k');
        await page.waitForSelector('#cmdk-q:focus', { timeout: WAIT });
        await page.keyboard.type(lang === 'fr' ? 'corrections conseillées' : 'advice fix');
        const row = page.locator('.cmdk-item[data-action="advice.applyAll"]');
        await row.waitFor({ timeout: WAIT });
        assert.match(await row.textContent(), lang === 'fr' ? /Appliquer toutes les corrections conseillées \(2\)/ : /Apply every advice fix \(2\)/);
        await row.click();
        const said = lang === 'fr' ? '1 correction appliquée' : '1 suggestion applied';
        await until(page, async () => (await page.evaluate(() => document.getElementById('sb-note')?.textContent ?? '')) === said, `the status bar never said "${said}"`);
        const zones = await until(page, () => (storedZones(p).find((z) => z.id === 'top')?.pullSpecId === 'lianli-p28-120' ? storedZones(p) : null), 'settings.json never held the pull ring\'s pressure fan');
        assert.equal(zones.find((z) => z.id === 'top').defaultSpecId, 'generic-120', 'the push ring keeps its model');
        const left = await page.evaluate(() => window.__ks.app.rigOps.advice.map((f) => f.id));
        assert.deepEqual(left.filter((id) => /^(fan-mismatch|push-pull-brake)/.test(id)), [], `nothing of the rings is left: ${left}`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw text keys`);
        mkdirSync(shots, { recursive: true });
        await settle(page);
        await page.evaluate(() => document.querySelector('#insp-body [data-card="cool-adv"]')?.scrollIntoView({ block: 'start' }));
        await saveShot(page, join(shots, `my-pc-rings-fixed-${lang}-${w}.png`));
      },
    })),
];

/** Front intakes and a rear exhaust, and on top a push-pull radiator of dense, thick fins whose pull ring is a strong airflow fan. */
function ringsRig() {
  const top = { ...zone('top', 1, 'exhaust', ctl(0), 'generic-120', radiator(120, 'dense', 'thick', 'push-pull', 'loop1', 'front')), pullSpecId: 'phanteks-t30' };
  return rigSettings({
    loops: [{ id: 'loop1', kind: 'aio' }],
    zones: [zone('front', 2, 'intake', ctl(3)), top, zone('rear', 1, 'exhaust', ctl(4))],
    pumps: [pump('p1', 'loop1', ctl(2))],
  });
}
