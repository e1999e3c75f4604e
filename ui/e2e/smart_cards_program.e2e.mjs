// Smart's group, component and workspace pages against the real program, the stand-in engine's
// smart section scripted: what Smart runs while it steers, how the Sentinel rates a component's
// sensor, the engine's groups of an empty case in the outliner, settings from a newer Kestrova, and
// the narrow no-break space French puts before a unit.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { rawKeys } from './raw_keys.mjs';
import { CPU_TEMP, WAIT, online, open, settlesTo, shots, smartRigSettings, test, until } from './program_host.mjs';
import { saveShot } from './save_shot.mjs';

const ctl = (i) => `/lpc/nct6701d/0/control/${i}`;
const i18n = (lang, file) => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n', lang, `${file}.json`), 'utf8'));
const WORDS = Object.fromEntries(['en', 'fr'].map((l) => [l, { ...i18n(l, 'sm'), ...i18n(l, 'sa'), ...i18n(l, 'sn') }]));
const NNBSP = '\u202F';
/** A figure and its unit parted by anything but the narrow no-break space, or a unit written twice. */
const LOOSE_UNIT = /\d[ \u00A0](K|W|°C|dB|dBA|%|RPM|A|ms|s|min|h)(?![\p{L}\d])|dBA dB/u;

const setLanguage = async (page, lang) => {
  await page.evaluate((l) => window.__ks.app.ui.setLanguage(l), lang);
  await page.waitForFunction((l) => document.documentElement.lang === l, lang, { timeout: WAIT });
};
const cardText = (page, id) => page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"]`)?.textContent ?? '', id);
const unfold = async (page, id) => {
  const card = page.locator(`#insp-body [data-card="${id}"]`);
  await card.waitFor({ timeout: WAIT });
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
};
/** Runs `body` at 1280×820 and 1920×1080, in English then French, with that language's texts. */
async function atEachSizeAndLanguage(page, body) {
  for (const [w, h] of [[1280, 820], [1920, 1080]]) {
    await page.setViewportSize({ width: w, height: h });
    for (const lang of ['en', 'fr']) {
      await setLanguage(page, lang);
      await body(lang, w, WORDS[lang]);
    }
  }
}
const showPage = async (page, kind, id) => {
  await page.evaluate(([k, i]) => window.__ks.app.select(k, i), [kind, id]);
  await page.waitForSelector(`#insp-head[data-page="${kind}:${id}"]`, { timeout: WAIT });
};

/**
 * Has the stand-in answer every ping with its own smart (and Sentinel) section changed by `smart`
 * (and `sentinel`), so that the program and the page see an engine in that state.
 */
async function scriptSmart(p, smart, sentinel) {
  const ping = await p.engine({ cmd: 'ping' });
  const merge = { smart: { ...ping.smart, ...smart } };
  if (sentinel) merge.sentinel = sentinel(ping.sentinel);
  await p.engine({ cmd: 'standinScript', reset: true, rules: [`ping merge=${JSON.stringify(merge)}`] });
}

/**
 * The advanced card's rows that start with a switch: its words, the stepper shown beside it (its
 * label and value, null when none shows) and the words shown beside it.
 */
const switchRows = (page) => page.evaluate(() => {
  const shown = (el) => el.offsetParent !== null && !el.closest('.hidden');
  return [...document.querySelectorAll('#insp-body [data-card="sm-adv"] .row')].filter((r) => r.firstElementChild?.matches('.switch')).map((r) => {
    const step = [...r.querySelectorAll('.sm-step')].find(shown);
    return [r.firstElementChild.textContent.trim(), step ? `${step.querySelector('.sm-step-l').textContent} ${step.querySelector('input').value}` : null,
      [...r.querySelectorAll(':scope > .hint')].filter(shown).map((h) => h.textContent).join(' ')];
  });
});

/** Settings of the smart rig with its smart section replaced. */
function rigWithSmart(smart) {
  const s = JSON.parse(smartRigSettings());
  s.config.smart = smart;
  return JSON.stringify(s);
}

/** The engine steering at full level: the radiator at 40 % planned and 47 % applied, and a group of its own the rig does not hold. */
const ACTIVE = {
  mode: 'active', state: 'active', active: { level: 'full' }, warmupLeftMs: 0,
  dba: { plan: 24, actual: 25, cap: null, capBy: null },
  components: {
    cpu: { available: true, meas: 60.3, pred: 61, pred60: 61.5, ceilingEff: 80, ceiling: 80, linked: true, state: 'held', sensorId: CPU_TEMP },
  },
  groups: [
    { id: 'rad:top', kind: 'radiator', headers: [ctl(0), ctl(1)], planPct: 40, actualPct: 41, duties: { [ctl(0)]: 40, [ctl(1)]: 40 }, reason: 'cpu', args: { meas: 60.3, target: 77 }, priceKPerDb: 1.25, level: 'full' },
    { id: 'eng:extra', kind: 'air', headers: [], zones: [], planPct: 55, actualPct: 50, duties: {}, reason: 'case', args: { meas: 30, target: 34 }, level: 'full' },
  ],
  channels: {
    [ctl(0)]: { group: 'rad:top', planPct: 40, actualPct: 41, level: 'full', reason: 'cpu', applied: { level: 'full', why: null, curvePct: 30, smartPct: 47, floorPct: 0, finalPct: 47 } },
    [ctl(1)]: { group: 'rad:top', planPct: 40, actualPct: 41, level: 'full', reason: 'cpu', applied: { level: 'full', why: null, curvePct: 30, smartPct: 46, floorPct: 0, finalPct: 46 } },
  },
  cheapest: { group: 'rad:top', stepPct: 5, component: 'cpu', dK: -1.2, dDb: 0.8 },
};

export const tests = [
  test('while Smart steers, a group page says what Smart runs each header at, an engine group of its own too, and a lost CPU sensor is not green, in English and French', {
    launch: { settings: rigWithSmart({ version: 1, mode: 'active', ceilingC: 80 }) },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      // The Sentinel has lost the CPU's sensor: the CPU's page must not show a good sensor.
      await scriptSmart(p, ACTIVE, (sn) => ({ ...sn, sensors: { ...sn?.sensors, tctl: { ...sn?.sensors?.tctl, id: CPU_TEMP, quality: 'missing' } } }));
      await until(page, () => page.evaluate(() => window.__ks.app.smart.smartUiState().state === 'active'), 'smart never read active');
      await page.click('[data-ws=smart]');
      await atEachSizeAndLanguage(page, async (lang, w, t) => {
        const pct = (n) => (lang === 'fr' ? `${n}${NNBSP}%` : `${n}%`);
        // The radiator: each header at the duty the engine applied, not the one it planned.
        await showPage(page, 'actuator', 'rad:top');
        const rad = await until(page, async () => {
          const s = await cardText(page, 'ac-smart');
          return s.includes(`${t['sa.act.plan']} ${pct(47)}`) ? s : null;
        }, `${lang}: the radiator's page never said Smart runs it at the applied 47 %`);
        assert.ok(rad.includes(`${t['sa.act.plan']} ${pct(46)}`), `${lang}: the pull header: ${rad}`);
        assert.ok(!rad.includes(t['sm.act.plan']), `${lang}: "${t['sm.act.plan']}" while Smart steers: ${rad}`);
        assert.doesNotMatch(rad, LOOSE_UNIT, `${lang}: ${rad}`);
        if (w === 1280) await saveShot(page, join(shots, `smart-active-radiator-${lang}.png`));
        // A group the engine steers that the rig does not hold reads the same way.
        await showPage(page, 'actuator', 'eng:extra');
        const extra = await until(page, async () => {
          const s = await cardText(page, 'ac-smart');
          return s.includes(pct(55)) ? s : null;
        }, `${lang}: the engine group's page never showed its duty`);
        assert.ok(extra.includes(`${t['sa.act.plan']} ${pct(55)}`) && !extra.includes(t['sm.act.plan']), `${lang}: ${extra}`);
        // The CPU's sensor is the Sentinel's lost one: its dot says so.
        await showPage(page, 'component', 'cpu');
        const dot = await until(page, () => page.evaluate(() => {
          const d = document.querySelector('#insp-body [data-card="cp-sensor"] [data-comp="cpu"] .dot');
          return d ? { cls: d.className, title: d.getAttribute('title') } : null;
        }), `${lang}: the CPU page has no sensor row`);
        assert.equal(dot.cls, 'dot lost', `${lang}: the lost sensor's dot`);
        assert.equal(dot.title, t['sn.q.missing'], `${lang}: its quality in words`);
        // The margin chip, signed, its unit kept to its figure.
        const margin = await page.evaluate(() => document.querySelector('#insp-body [data-card="cp-margin"] .card-sum')?.textContent ?? '');
        assert.equal(margin, lang === 'fr' ? `+19,7${NNBSP}K` : `+19.7${NNBSP}K`, `${lang}: margin chip`);
        if (w === 1280) await saveShot(page, join(shots, `smart-active-cpu-${lang}.png`));
        // The workspace's cheapest line and every figure of the page: no loose unit, no unit twice.
        await page.evaluate(() => window.__ks.app.clearSelection());
        await page.waitForSelector('#insp-head[data-page="ws:smart"]', { timeout: WAIT });
        await unfold(page, 'sm-why');
        const cheap = await until(page, () => page.evaluate(() => document.querySelector('#insp-body .sm-cheap')?.textContent ?? ''), `${lang}: no cheapest line`);
        assert.ok(cheap.includes(lang === 'fr' ? `\u22121,2${NNBSP}K` : `\u22121.2${NNBSP}K`), `${lang}: ${cheap}`);
        assert.ok(cheap.includes(lang === 'fr' ? `0,8${NNBSP}dB` : '0.8 dB'), `${lang}: ${cheap}`);
        // The smart cards' figures (the Sentinel's card is the Sentinel's own).
        const all = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card^="sm-"]')].filter((c) => c.dataset.card !== 'sm-sentinel').map((c) => c.textContent).join(' | '));
        if (lang === 'fr') assert.doesNotMatch(all, LOOSE_UNIT, 'fr: the workspace page');
        assert.doesNotMatch(all, /dBA dB/, `${lang}: a unit written twice`);
        assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys`);
        await saveShot(page, join(shots, `smart-active-workspace-${lang}-${w}.png`));
      });
    },
  }),

  test('on an empty case, the outliner counts, lists and numbers the engine\'s groups as one, in English and French', {
    launch: {
      settings: (() => {
        const s = JSON.parse(smartRigSettings());
        s.config.rig = { ...s.config.rig, zones: [], pumps: [], loops: [] };
        s.config.smart = { version: 1, mode: 'trial', ceilingC: 80 };
        return JSON.stringify(s);
      })(),
    },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await scriptSmart(p, {
        mode: 'trial', state: 'trial', warmupLeftMs: 0,
        groups: [
          { id: 'radiator', kind: 'radiator', headers: [ctl(0)], planPct: 40, actualPct: 42, duties: { [ctl(0)]: 40 }, reason: 'cpu', args: {} },
          { id: 'case', kind: 'air', headers: [ctl(3)], planPct: 35, actualPct: 30, duties: { [ctl(3)]: 35 }, reason: 'case', args: {} },
        ],
      });
      await page.click('[data-ws=smart]');
      await atEachSizeAndLanguage(page, async (lang, w, t) => {
        const tree = await until(page, () => page.evaluate(() => {
          const names = [...document.querySelectorAll('#ol-body [data-key^="actuator:"] .name')].map((n) => n.textContent);
          const n = document.querySelector('#ol-body .grp[data-grp="sm-act"] .n')?.textContent;
          return names.length === 2 ? { names, n, body: document.getElementById('ol-body').textContent } : null;
        }), `${lang}: the outliner never listed the engine's two groups`);
        assert.deepEqual(tree.names, [t['sm.g.radiator'], t['sm.g.other'].replace('{n}', '1')], `${lang}: names`);
        assert.equal(tree.n, '2', `${lang}: the group count`);
        assert.ok(!tree.body.includes(t['sm.ol.none']), `${lang}: "${t['sm.ol.none']}" above listed groups`);
        await page.locator('#outliner').screenshot({ path: join(shots, `smart-empty-case-tree-${lang}-${w}.png`) });
      });
    },
  }),

  test('with Smart settings from a newer Kestrova, every control of the smart pages is disabled and a group opened from its channel still shows, in English and French', {
    launch: { settings: rigWithSmart({ version: 2, mode: 'active', ceilingC: 70, somethingNew: true }) },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      await page.waitForSelector('#insp-head[data-page="ws:smart"]', { timeout: WAIT });
      await atEachSizeAndLanguage(page, async (lang, w, t) => {
        await page.evaluate(() => window.__ks.app.clearSelection());
        await page.waitForSelector('#insp-head[data-page="ws:smart"]', { timeout: WAIT });
        for (const id of ['sm-strategy', 'sm-ceiling', 'sm-noise', 'sm-model', 'sm-adv']) await unfold(page, id);
        const enabledNow = () => page.evaluate(() => {
          const out = [];
          for (const id of ['sm-strategy', 'sm-ceiling', 'sm-noise', 'sm-model', 'sm-adv']) {
            const body = document.querySelector(`#insp-body [data-card="${id}"] .card-body`);
            if (!body || !body.querySelector('#sm-parity, #sm-mode, #sm-ceil-step, input, button')) return null;
            for (const c of body.querySelectorAll('button, input, select')) if (!c.disabled && c.offsetParent !== null && !c.closest('.hidden')) out.push(`${id}: ${c.textContent || c.getAttribute('aria-label') || c.id}`);
          }
          return out;
      });
      await until(page, enabledNow, `${lang}: the smart cards never showed their controls`);
      await settlesTo(page, enabledNow, [], `${lang}: controls left enabled`);
      const tests = await page.evaluate(() => [...document.querySelectorAll('#insp-body [data-card="sm-adv"] .btn-row button')].map((b) => [b.textContent, b.disabled, b.title]));
      assert.deepEqual(tests, ['sm.adv.parity', 'sm.adv.dump', 'sm.adv.reset'].map((k) => [t[k], true, t['sm.ctx.disTooNew']]), `${lang}: the tests' buttons`);
      await page.evaluate(() => document.querySelector('#insp-body [data-card="sm-adv"] .btn-row').scrollIntoView({ block: 'center' }));
      await saveShot(page, join(shots, `smart-too-new-advanced-${lang}-${w}.png`));
      // The radiator's push header: its smart card's link opens the group, which shows.
      await page.evaluate((id) => window.__ks.app.select('channel', id), ctl(0));
      await page.waitForSelector(`#insp-head[data-page="channel:${ctl(0)}"]`, { timeout: WAIT });
      await unfold(page, 'ch-smart');
      await page.locator('#insp-body [data-card="ch-smart"] button', { hasText: t['sm.pop.open'] }).click();
      await page.waitForSelector('#insp-head[data-page="actuator:rad:top"]', { timeout: WAIT });
      // Its switches come with the page's first refresh.
      const group = await until(page, () => page.evaluate(() => {
        const toggles = [...document.querySelectorAll('#insp-body input')].map((i) => i.disabled);
        const cards = [...document.querySelectorAll('#insp-body [data-card]')].map((c) => c.dataset.card);
        return toggles.length > 0 ? { title: document.querySelector('#insp-head h2')?.textContent ?? '', body: document.getElementById('insp-body').textContent, toggles, cards } : null;
      }), `${lang}: the group's page shows no switch`);
      assert.ok(!group.body.includes(t['sm.act.gone']), `${lang}: ${group.body}`);
      assert.ok(group.body.includes(t['sm.b.tooNew']), `${lang}: the page says why nothing of it can change: ${group.body}`);
      assert.deepEqual(group.cards, ['ac-smart', 'ac-headers'], `${lang}: no push-pull card without a plan to show`);
      assert.ok(group.title.includes(t['sm.g.duo']), `${lang}: the page's title ${group.title}`);
      assert.ok(group.toggles.every(Boolean), `${lang}: the group's switches ${group.toggles}`);
      assert.deepEqual(await rawKeys(page), [], `${lang}: raw keys`);
      await saveShot(page, join(shots, `smart-too-new-group-${lang}-${w}.png`));
      });
    },
  }),
  test('the advanced card shows a component\'s or the room\'s stepper only once it has its own value, else what holds instead, its choices hold their words inside their buttons and the card and its exclusion switches stand one a line, at both sizes in English and French', {
    launch: { settings: rigWithSmart({ version: 1, mode: 'trial', ceilingC: 80 }) },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      await atEachSizeAndLanguage(page, async (lang, w, t) => {
        await page.evaluate(() => window.__ks.app.clearSelection());
        await page.waitForSelector('#insp-head[data-page="ws:smart"]', { timeout: WAIT });
        await unfold(page, 'sm-adv');
        const faults = await until(page, () => page.evaluate(() => {
          const body = document.querySelector('#insp-body [data-card="sm-adv"] .card-body');
          const segs = body ? [...body.querySelectorAll('.seg')] : [];
          if (segs.length < 2) return null;
          const box = body.getBoundingClientRect();
          const out = [];
          for (const b of segs.flatMap((s) => [...s.querySelectorAll('button')])) {
            const r = b.getBoundingClientRect();
            if (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1) out.push(`"${b.textContent}" spills out of its button`);
            if (r.left < box.left - 1 || r.right > box.right + 1) out.push(`"${b.textContent}" lies outside the card`);
          }
          // The exclusion switches, one a line.
          const excl = [...body.querySelectorAll('.switch')].filter((sw) => sw.textContent.includes(' · ') && !sw.closest('.row')).map((sw) => sw.getBoundingClientRect());
          if (excl.length < 2) return null;
          for (let i = 1; i < excl.length; i++) if (excl[i].top < excl[i - 1].bottom) out.push(`exclusion switch ${i + 1} shares a line with the one before`);
          return { out, labels: segs.map((s) => s.getAttribute('aria-label')) };
        }), `${lang}: the advanced card never showed its choices`);
        await page.evaluate((l) => [...document.querySelectorAll('#insp-body [data-card="sm-adv"] .seg')].find((s) => s.getAttribute('aria-label') === l)?.scrollIntoView({ block: 'center' }), t['sm.adv.cpuPolicy']);
        await page.locator('#inspector').screenshot({ path: join(shots, `smart-advanced-choices-${lang}-${w}.png`) });
        assert.ok(faults.labels.includes(t['sm.adv.cpuPolicy']), `${lang}: ${faults.labels}`);
        assert.deepEqual(faults.out, [], `${lang} at ${w}px`);
        // Linked to the main ceiling, the character's case rise, the room read by the engine: words, no stepper.
        const auto = t['sm.adv.ambientAuto'].slice(0, t['sm.adv.ambientAuto'].indexOf('{'));
        assert.deepEqual((await switchRows(page)).map(([name, step, words]) => [name, step, name === t['sm.amb.manual'] && words.startsWith(auto) ? auto : words]), [
          [`${t['sm.comp.cpu']} · ${t['sm.adv.own']}`, null, t['sm.ceil.linked']],
          [`${t['sm.comp.gpu']} · ${t['sm.adv.own']}`, null, t['sm.ceil.linked']],
          [t['sm.adv.ownCase'], null, t['sm.pol.auto']],
          [t['sm.amb.manual'], null, auto],
        ], `${lang} at ${w}px`);
      });
      // The CPU's own ceiling switched on: its stepper, from the main ceiling, in place of the words.
      await page.locator('#insp-body [data-card="sm-adv"] .switch', { hasText: `${WORDS.fr['sm.comp.cpu']} · ${WORDS.fr['sm.adv.own']}` }).click();
      await until(page, async () => (await switchRows(page))[0]?.[1] === `${WORDS.fr['sm.ceil.stepper']} 80` || null, 'the CPU\'s own ceiling never showed its stepper');
      assert.deepEqual((await switchRows(page))[1].slice(1), [null, WORDS.fr['sm.ceil.linked']], 'the graphics card still follows the ceiling');
    },
  }),
  test('a push-only radiator\'s page carries no push-pull card, in English and French', {
    launch: {
      settings: (() => {
        const s = JSON.parse(smartRigSettings());
        const top = s.config.rig.zones.find((z) => z.id === 'top');
        top.content.radiator.config = 'push';
        top.pullChannelId = '';
        top.pullSpecId = '';
        return JSON.stringify(s);
      })(),
    },
    async run(page, p) {
      mkdirSync(shots, { recursive: true });
      await open(page, p.url);
      await online(page);
      await page.click('[data-ws=smart]');
      for (const lang of ['en', 'fr']) {
        await setLanguage(page, lang);
        await showPage(page, 'actuator', 'rad:top');
        const cards = await until(page, () => page.evaluate(() => {
          const ids = [...document.querySelectorAll('#insp-body [data-card]')].map((c) => c.dataset.card);
          return ids.includes('ac-headers') ? ids : null;
        }), `${lang}: the radiator's page never showed its cards`);
        assert.deepEqual(cards, ['ac-smart', 'ac-headers'], `${lang}: cards`);
        await saveShot(page, join(shots, `smart-push-radiator-${lang}.png`));
        await page.evaluate(() => window.__ks.app.clearSelection());
      }
    },
  }),
];
