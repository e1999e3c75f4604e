// The page in a browser tab and what it says of the program and the engine, against the real
// program: an engine that cannot be started, one that starts late, a dropped connection that comes
// back, a quit, a later start of Kestrova that does not know this page, and a tab with no window.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rawKeys } from './raw_keys.mjs';
import { CPU_FAN, WAIT, online, open, pillText, shots, test, toControl, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

/** The banner's words while it shows (a hidden banner keeps its last words). */
const bannerText = (page) => page.evaluate(() => {
  const b = document.getElementById('hbanner');
  return b && !b.classList.contains('hidden') ? b.textContent ?? '' : '';
});
const notice = (page) => page.evaluate(() => {
  const n = document.getElementById('host-link');
  return n && !n.hidden ? { link: n.getAttribute('data-link'), text: n.textContent } : null;
});
const pills = (page) => page.evaluate(() => [...document.querySelectorAll('#sb-pills .sb-pill')].map((p) => `${p.querySelector('.pl')?.textContent} ${p.querySelector('.pv')?.textContent}`));

/** Keeps the page's sockets within reach, and lets a test hold the page's new ones off. */
async function watchSockets(page) {
  await page.addInitScript(() => {
    const Real = window.WebSocket;
    window.__sockets = [];
    window.__holdSockets = false;
    window.WebSocket = class extends Real {
      constructor(url, protocols) {
        // Held: the try goes to a port where nothing listens, as when the program is away.
        super(window.__holdSockets ? 'ws://127.0.0.1:9/bridge' : url, protocols);
        window.__sockets.push(this);
      }
    };
  });
}

export const tests = [
  test('with no engine beside the program the page says the engine program could not be started and what to do', {
    launch: { engine: 'none' },
    async run(page, p) {
      await page.setViewportSize({ width: 1280, height: 820 });
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      const text = await until(page, async () => {
        const t = await bannerText(page);
        return /could not be started/.test(t) ? t : null;
      }, 'the banner never said the engine program could not be started');
      assert.match(text, /The engine program could not be started/);
      assert.match(text, /kestrova-engine is not in Kestrova's folder\. Reinstall Kestrova to put it back/);
      assert.doesNotMatch(text, /The engine is offline/);
      // The status bar follows the banner within a second, as it does when an engine connects.
      await until(page, async () => (await pillText(page)) === 'Offline', 'the status bar never said Offline', 1000);
      await saveShot(page, join(shots, 'engine-missing-en.png'));
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => /n'a pas pu être lancé/.test(document.getElementById('hbanner')?.textContent ?? ''), null, { timeout: WAIT });
      assert.deepEqual(await rawKeys(page), []);
      await saveShot(page, join(shots, 'engine-missing-fr.png'));
    },
  }),
  test('an engine that starts late shows as connecting all along, then online within a second, the status bar too', {
    launch: { engine: { lateMs: 15_000 } },
    async run(page, p) {
      await page.setViewportSize({ width: 1280, height: 820 });
      await open(page, p.url);
      const seen = new Set();
      let onlineAt = null;
      const started = Date.now();
      for (;;) {
        const word = await pillText(page);
        const health = await page.evaluate(() => window.__ks.app.engine.link);
        if (health === 'connected') {
          onlineAt ??= Date.now();
          if (word === 'Online') break;
          // The bar follows within a second of the change.
          assert.ok(Date.now() - onlineAt < 1000, `the status bar still says ${word} ${Date.now() - onlineAt} ms after the engine connected`);
        } else seen.add(`${word}|${health}`);
        assert.ok(Date.now() - started < 60_000, 'the engine never came online');
        await page.waitForTimeout(100);
      }
      assert.deepEqual([...seen], ['Connecting…|connecting'], 'the page said something else than connecting while the engine started');
      assert.ok(Date.now() - started > 8000, 'the engine was not late');
      // The banner that said the engine was starting goes within a second too.
      await until(page, async () => !/Starting the engine/.test(await bannerText(page)), 'the banner still says the engine is starting', 1000);
      assert.ok((await pills(page)).includes('Engine Online'), JSON.stringify(await pills(page)));
    },
  }),
  test('a dropped connection is made again and the page picks up where it was; edits made meanwhile arrive', {
    async run(page, p) {
      await watchSockets(page);
      await open(page, p.url);
      await online(page);
      await toControl(page);
      await page.click(`#ol-body .row[data-id="${CPU_FAN}"]`);
      await page.click('#insp-body [data-act=take]');
      await page.waitForFunction((id) => window.__ks.app.channelConfig(id) !== null, CPU_FAN);
      // The connection drops and the program is not reachable for a while.
      await page.evaluate(() => { window.__holdSockets = true; window.__sockets.at(-1).close(4000); });
      const lost = await until(page, () => notice(page), 'the page never said the connection was lost', 5000);
      assert.equal(lost.link, 'lost');
      assert.match(lost.text, /^The connection to Kestrova was lost/);
      assert.doesNotMatch(lost.text, /engine/i);
      // The status bar says the same within a second, and nothing of the engine.
      await until(page, async () => (await pills(page)).join() === 'Kestrova Reconnecting…', `the status bar said ${await pills(page)}`, 1000);
      // An edit made meanwhile is kept and goes when the program is back.
      await page.evaluate((id) => window.__ks.app.fan.editChannel(id, (ch) => { ch.name = 'Front intake'; }), CPU_FAN);
      await page.waitForTimeout(600);
      await page.evaluate(() => { window.__holdSockets = false; });
      await page.waitForFunction(() => document.getElementById('host-link')?.hidden === true, null, { timeout: 10_000 });
      await online(page);
      const kept = await page.evaluate(() => ({ ws: window.__ks.app.workspace, sel: window.__ks.app.selection }));
      assert.deepEqual(kept, { ws: 'control', sel: { kind: 'channel', id: CPU_FAN } });
      const given = await until(page, async () => (await p.engine({ cmd: 'standinReport' })).config?.channels?.find((c) => c.channelId === CPU_FAN && c.name === 'Front intake'),
        'the edit made while the connection was down never reached the engine');
      assert.equal(given.enabled, true);
    },
  }),
  ...[['en', [1280, 820]], ['fr', [1920, 1080]]].map(([lang, [w, h]]) => test(`a quit says Kestrova is not running and that the page must be opened again from the tray; the page says nothing of the engine (${lang})`, {
    async run(page, p) {
      await page.setViewportSize({ width: w, height: h });
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
      await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
      await p.quit();
      const gone = await until(page, async () => {
        const n = await notice(page);
        return n?.link === 'notRunning' ? n : null;
      }, 'the page never said Kestrova is not running', 8000);
      // A later start listens elsewhere with a new token: the tab cannot come back, and says so.
      assert.equal(gone.text, lang === 'en'
        ? 'Kestrova is not runningThis tab does not come back by itself: each start of Kestrova opens a page of its own. Once Kestrova runs again, open the page from its tray icon, or close this tab.'
        : 'Kestrova n\'est pas lancéCet onglet ne revient pas de lui-même : chaque lancement de Kestrova ouvre sa propre page. Une fois Kestrova relancé, ouvrez la page depuis son icône dans la zone de notification, ou fermez cet onglet.');
      await until(page, async () => (await pills(page)).join() === (lang === 'en' ? 'Kestrova Not running' : 'Kestrova Arrêté'), `the status bar said ${await pills(page)}`, 1000);
      // Nothing on the page speaks of the engine meanwhile: not the stage's banner, not a note.
      await until(page, async () => (await bannerText(page)) === '', `the stage's banner still says "${await bannerText(page)}"`, 2000);
      const said = await page.evaluate(() => document.body.innerText);
      assert.doesNotMatch(said, lang === 'en' ? /engine/i : /moteur/i, said);
      await saveShot(page, join(shots, `host-not-running-${lang}-${w}.png`));
    },
  })),
  test('a page whose launch token the program refuses says to open it again from the tray, in English and French', {
    async run(page, p) {
      await page.setViewportSize({ width: 1280, height: 820 });
      mkdirSync(shots, { recursive: true });
      // An address of an earlier start: the same program, another token.
      const earlier = p.url.replace(/token=[A-Za-z0-9_-]+/, 'token=0123456789abcdef');
      for (const lang of ['en', 'fr']) {
        await page.addInitScript((l) => { localStorage.setItem('kestrova.lang.v1', l); }, lang);
        await page.goto(earlier);
        const refused = await until(page, async () => {
          const n = await notice(page);
          return n?.link === 'refused' ? n : null;
        }, 'the page never said it must be opened again from the tray', 10_000);
        assert.match(refused.text, lang === 'en' ? /^This page belongs to an earlier start of Kestrova.*Open the page again from Kestrova's tray icon/ : /^Cette page appartient à un lancement précédent de Kestrova/);
        assert.equal(await page.locator('#host-link').isVisible(), true);
        await saveShot(page, join(shots, `host-refused-${lang}.png`));
      }
    },
  }),
  test('in a browser tab the title bar offers no window buttons, and Options says why', {
    async run(page, p) {
      await open(page, p.url);
      assert.equal(await page.locator('#tb-min').isVisible(), false);
      assert.equal(await page.locator('#tb-max').isVisible(), false);
      assert.equal(await page.locator('#tb-close').isVisible(), false);
      await page.click('#tb-options');
      await page.waitForFunction(() => /browser tab: use the browser's own buttons/.test(document.getElementById('options-modal')?.textContent ?? ''), null, { timeout: WAIT });
    },
  }),
];
