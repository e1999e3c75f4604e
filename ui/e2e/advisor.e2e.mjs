// The cooling advisor against the real program and its stand-in engine: a described rig whose
// findings are listed on "My PC" (warnings first) with their fix buttons, counted in the status
// bar, shown as notes on the zone they point at, and fixed all at once from the palette as one
// undo step that the program saves — in English and French.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { WAIT, online, open, shots, test, until } from './program_host.mjs';

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;

/**
 * A front AIO radiator carrying airflow fans on dense, thick fins (ports down, so it bleeds), a
 * second AIO's radiator on the floor (air collects in its pump), and a rear exhaust on no header.
 */
function advisedRigSettings() {
  const slots = (n, role, header) => Array.from({ length: n }, (_, index) => ({ index, specId: '', role, channelId: header, cfmOverride: null }));
  const zone = (id, n, role, header, spec, content) => ({
    id, name: '', enabled: true, fanCount: n, fanSize: 120, defaultSpecId: spec, defaultChannelId: header, content, slots: slots(n, role, header), pullChannelId: '', pullSpecId: '',
  });
  const radiator = (size, fpi, depth, loopId, portSide) => ({ type: 'radiator', radiator: { size, depth, fpi, config: 'push', loopId, portSide } });
  return JSON.stringify({
    config: {
      schemaVersion: 1,
      rig: {
        version: 1, towerSize: 'mid', loops: [{ id: 'loop1', kind: 'aio' }, { id: 'loop2', kind: 'aio' }],
        zones: [
          zone('front', 3, 'intake', ctl(3), 'arctic-f12', radiator(360, 'dense', 'thick', 'loop1', 'bottom')),
          zone('bottom', 2, 'intake', ctl(0), 'generic-120', radiator(240, 'medium', 'standard', 'loop2', 'bottom')),
          zone('rear', 1, 'exhaust', '', 'generic-120', { type: 'air' }),
        ],
        pumps: [
          { id: 'p1', loopId: 'loop1', kind: 'aio', channelId: ctl(2), mountZone: 'cpu-block', heightRank: 1 },
          { id: 'p2', loopId: 'loop2', kind: 'aio', channelId: ctl(1), mountZone: 'cpu-block', heightRank: 1 },
        ],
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

/** The notices of an inspector card, as the person reads them. */
const notices = (page, card) => page.evaluate((c) => [...document.querySelectorAll(`#insp-body [data-card="${c}"] [data-adv]`)].map((n) => ({
  id: n.getAttribute('data-adv'), tone: n.className, text: n.querySelector('.adv-t')?.textContent ?? '',
  fix: n.querySelector('[data-act="fix"]')?.textContent ?? null, show: n.querySelector('[data-act="show"]')?.textContent ?? null,
})), card);
const summary = (page, card) => page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"] .card-head .sum, #insp-body [data-card="${c}"] .card-head`)?.textContent ?? '', card);
const pill = (page) => page.evaluate(() => {
  const p = document.querySelector('[data-pill="advice"]');
  return p ? { label: p.querySelector('.pl')?.textContent, value: p.querySelector('.pv')?.textContent, dot: p.querySelector('i.dot')?.className } : null;
});

async function shoot(page, name) {
  mkdirSync(shots, { recursive: true });
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    await settle(page);
    await page.evaluate(() => document.querySelector('#insp-body [data-card="cool-adv"]')?.scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: join(shots, `advisor-${name}-${w}.png`) });
  }
}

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

export const tests = [
  test('My PC lists the findings warnings first with their fixes, the status bar counts them and the zone page notes its own, in English and French', {
    launch: { settings: advisedRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.clearSelection(); });
      await page.waitForSelector('#insp-head[data-page="ws:cooling"]', { timeout: WAIT });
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
        assert.ok((await summary(page, 'cool-adv')).endsWith(t.summary), `${lang}: advice summary ${await summary(page, 'cool-adv')}`);
        assert.deepEqual(await pill(page), { label: t.pill, value: '3', dot: 'dot warn' });
        await shoot(page, `mypc-${lang}`);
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
  test('the palette applies every fix as one undo step that the program saves; undo brings the findings back', {
    launch: { settings: advisedRigSettings() },
    async run(page, p) {
      await open(page, p.url);
      await online(page);
      await page.evaluate(() => { window.__ks.app.place.setWorkspace('cooling'); window.__ks.app.clearSelection(); });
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
      assert.equal(await pill(page), null, 'no advice pill once nothing is left');
      assert.equal(await page.evaluate(() => window.__ks.app.undoStack.depth().undo), depth + 1, 'one undo step for every fix');
      // What the fixes did, as the program saved it.
      const zones = await until(page, () => {
        const stored = existsSync(p.settingsPath) ? JSON.parse(readFileSync(p.settingsPath, 'utf8')).config?.rig?.zones ?? [] : [];
        return stored.some((z) => z.id === 'top') ? stored : null;
      }, 'settings.json never held the fixed rig');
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
];
