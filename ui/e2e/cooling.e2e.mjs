// The cooling workspace in a real browser against the in-page program, which records every call:
// the case, zone, radiator and pump pages, "My PC" with the advisor's fixes, the outliner's
// cooling tree and menus, the fan picker's keys and the fan library. Screenshots of the pages
// go to e2e/shots (or $KESTROVA_SHOTS).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { saveShot } from './save_shot.mjs';

const shots = process.env.KESTROVA_SHOTS ?? join(dirname(fileURLToPath(import.meta.url)), 'shots');

const FAN_1 = '/lpc/nct6701d/0/control/2';
const FAN_2 = '/lpc/nct6701d/0/control/3';
const PUMP = '/lpc/nct6701d/0/control/1';

/** A rig with an intake front, a push-pull AIO radiator on top with its pump, and a rear exhaust. */
const RIG = {
  version: 1, towerSize: 'mid',
  loops: [{ id: 'loop-1', kind: 'aio' }],
  pumps: [{ id: 'pump-1', loopId: 'loop-1', kind: 'aio', channelId: PUMP, mountZone: 'cpu-block', heightRank: 0 }],
  zones: [
    { id: 'front', enabled: true, fanCount: 3, fanSize: 120, defaultChannelId: FAN_1 },
    { id: 'top', enabled: true, fanCount: 3, fanSize: 120, defaultChannelId: FAN_2,
      content: { type: 'radiator', radiator: { size: 360, depth: 'standard', fpi: 'medium', config: 'push-pull', loopId: 'loop-1', portSide: 'front' } } },
    { id: 'rear', enabled: true, fanCount: 1, fanSize: 120 },
  ],
};

async function boot(page, origin, { query = '', rig = RIG, config } = {}) {
  await page.addInitScript((seed) => { window.__fakeSeed = seed; }, { rig, ...(config ? { config } : {}) });
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]');
  await page.evaluate(() => window.__ks.app.place.setWorkspace('cooling'));
  await page.waitForFunction(() => document.querySelector('#ol-body .row[data-kind=case]'));
}

const callsOf = (page, cmd) => page.evaluate((c) => window.fakeProgram.calls.filter((x) => x.cmd === c), cmd);
const lastRig = async (page) => (await callsOf(page, 'set_rig')).at(-1)?.args.rig;
const select = (page, kind, id) => page.evaluate(([k, i]) => (k ? window.__ks.app.select(k, i) : window.__ks.app.clearSelection()), [kind, id]);

async function openCard(page, id) {
  const card = page.locator(`#insp-body [data-card="${id}"]`);
  if (await card.evaluate((el) => el.classList.contains('folded'))) await card.locator('.card-head').click();
  return card;
}

export const tests = [
  {
    name: 'screenshots of My PC, case, zone, radiator and pump pages in English and French',
    async run({ page, origin }) {
      mkdirSync(shots, { recursive: true });
      for (const lang of ['en', 'fr']) {
        await boot(page, origin, { query: `?lang=${lang}` });
        const pages = [['cooling', null, null, 'ws:cooling'], ['case', 'case', 'case', 'case:case'], ['zone', 'zone', 'front', 'zone:front'],
          ['radiator', 'radiator', 'top', 'radiator:top'], ['pump', 'pump', 'pump-1', 'pump:pump-1']];
        for (const [name, kind, id, key] of pages) {
          await select(page, kind, id);
          await page.waitForSelector(`#insp-head[data-page="${key}"]`);
          await saveShot(page, join(shots, `cooling-${name}-${lang}.png`));
          const more = { case: ['case-fans', 'case-parts'], cooling: ['cool-wire'], zone: ['z-head'] }[name] ?? [];
          {
            for (const card of more) {
              await page.evaluate((c) => document.querySelector(`#insp-body [data-card="${c}"]`).scrollIntoView({ block: 'start' }), card);
              await saveShot(page, join(shots, `cooling-${card}-${lang}.png`));
            }
          }
        }
      }
    },
  },
];

const undoDepth = (page) => page.evaluate(() => window.__ks.app.undoStack.depth().undo);
/** Waits (bounded) until no rig or configuration save is pending: the last edit has been sent. */
const settle = async (page) => {
  await page.waitForFunction(() => {
    const a = window.__ks.app;
    return !a.rigStore.push.isDirty() && !a.store.push.isDirty();
  }, null, { timeout: 10_000 });
};

tests.push(
  {
    name: 'a case slider drag, pauses and all, is one undo step and one set_rig with the three sizes stated',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'case', 'case');
      const card = await openCard(page, 'case-size');
      await settle(page);
      const before = (await callsOf(page, 'set_rig')).length;
      const depth = await undoDepth(page);
      // A drag as the browser reports it: the press, a run of inputs with a pause of the hand longer
      // than the save's wait in the middle, the change, then the release.
      await card.locator('[data-fkey="case-w:range"]').evaluate(async (slider) => {
        slider.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        for (let v = 23; v <= 30; v += 0.5) {
          slider.value = String(v);
          slider.dispatchEvent(new Event('input', { bubbles: true }));
          if (v === 26) await new Promise((r) => setTimeout(r, 600));
        }
        slider.dispatchEvent(new Event('change', { bubbles: true }));
        window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
      });
      await settle(page);
      assert.equal(await undoDepth(page), depth + 1, 'the whole drag is one undo step');
      const sent = (await callsOf(page, 'set_rig')).slice(before);
      assert.equal(sent.length, 1, 'one save after the drag');
      const c = sent[0].args.rig.case;
      assert.equal(c.modelId, 'custom');
      assert.equal(c.widthMm, 300, 'the drag ends at 30 cm');
      assert.ok(c.widthMm > 0 && c.depthMm > 0 && c.heightMm > 0, 'all three sizes stated');
      assert.equal(await page.locator('#insp-head h2').textContent().then((t) => t.includes('Custom')), true);
    },
  },
  {
    name: 'chip 0 asks first: cancel keeps the zone, confirm disables it; radiator walls are locked',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, 'case', 'case');
      const card = await openCard(page, 'case-fans');
      const top = card.locator('.seg[data-wall="top"] button[data-value]');
      assert.ok((await top.count()) >= 4);
      for (const b of await top.all()) assert.equal(await b.isDisabled(), true, 'radiator wall chips are disabled');
      assert.match(await card.locator('.wall:has(.wall-row[data-wall="top"]) .hint').first().textContent(), /3 × 120 mm/);
      await settle(page);
      const before = (await callsOf(page, 'set_rig')).length;
      await card.locator('.seg[data-wall="front"] button[data-value="0"]').click();
      await page.waitForSelector('.pop.confirm');
      await page.locator('.pop.confirm button').first().click();
      await page.waitForFunction(() => document.querySelector('#insp-body .seg[data-wall="front"]')?.getAttribute('data-value') === '3', null, { timeout: 10_000 });
      await settle(page);
      assert.equal((await callsOf(page, 'set_rig')).length, before, 'cancelling changes nothing');
      await card.locator('.seg[data-wall="front"] button[data-value="0"]').click();
      await page.waitForSelector('.pop.confirm');
      await page.locator('.pop.confirm button').last().click();
      await settle(page);
      const rig = await lastRig(page);
      assert.equal(rig.zones.find((z) => z.id === 'front').enabled, false);
    },
  },
  {
    name: 'French: "1,5" typed in a per-header limit is stored as 1.5, "1" removes it again',
    async run({ page, origin }) {
      await boot(page, origin, { query: '?lang=fr' });
      await select(page, 'case', 'case');
      const card = await openCard(page, 'case-parts');
      const field = card.locator(`input[data-header="${FAN_1}"]`);
      await field.fill('1,5');
      await field.press('Enter');
      await settle(page);
      assert.equal((await lastRig(page)).case.headerMaxA[FAN_1], 1.5);
      const again = (await openCard(page, 'case-parts')).locator(`input[data-header="${FAN_1}"]`);
      assert.equal(await again.inputValue(), '1,50');
      await again.fill('1');
      await again.press('Enter');
      await settle(page);
      assert.equal((await lastRig(page)).case.headerMaxA[FAN_1], undefined, 'equal to the board rating: no limit stored');
    },
  },
  {
    name: '"Treat as pump" makes the next set_config carry a pump-safe channel',
    async run({ page, origin }) {
      const fanCurve = {
        channelId: PUMP, name: 'AIO Pump', enabled: true, kind: 'fan',
        mix: { op: 'max', sources: [{ sensorId: '/amdcpu/0/temperature/2', weight: 1 }] },
        curve: { type: 'points', points: [{ tempC: 30, pwmPct: 20 }, { tempC: 70, pwmPct: 80 }], hystUpC: 0, hystDownC: 2 },
        output: { steps: 0, minStartPct: 20, stopPct: 10, spinupBoostPct: 40, spinupTicks: 4, maxPct: 100 },
      };
      await boot(page, origin, { config: { channels: [fanCurve] } });
      await select(page, 'pump', 'pump-1');
      await page.waitForSelector('#insp-body [data-act="treat-pump"]');
      assert.match(await page.locator('#insp-body .insp-notes').textContent(), /This header uses a fan curve\./);
      const before = (await callsOf(page, 'set_config')).length;
      await page.click('#insp-body [data-act="treat-pump"]');
      await settle(page);
      const sent = (await callsOf(page, 'set_config')).slice(before);
      assert.ok(sent.length >= 1);
      const ch = sent[0].args.config.channels.find((c) => c.channelId === PUMP);
      assert.equal(ch.kind, 'pump');
      assert.ok(ch.curve.points.every((p) => p.pwmPct >= 30), 'no curve point under the pump floor');
      assert.equal(ch.output.stopPct, 0);
      assert.ok(ch.output.minStartPct >= 30);
      await page.waitForFunction(() => !document.querySelector('#insp-body [data-act="treat-pump"]'));
    },
  },
  {
    name: 'a fix button removes its finding and binds the zone in one set_rig',
    async run({ page, origin }) {
      await boot(page, origin);
      await select(page, null, null);
      const card = await openCard(page, 'cool-adv');
      const notice = card.locator('[data-adv] [data-act="fix"]').first();
      const id = await card.locator('[data-adv]').first().getAttribute('data-adv');
      await settle(page);
      const before = (await callsOf(page, 'set_rig')).length;
      await notice.click();
      await page.waitForFunction((x) => !document.querySelector(`#insp-body [data-adv="${x}"]`), id);
      await settle(page);
      assert.equal((await callsOf(page, 'set_rig')).length, before + 1);
      assert.ok((await lastRig(page)).zones.find((z) => z.id === 'rear').defaultChannelId !== '');
    },
  },
);

const focusedKey = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-fkey') ?? document.activeElement?.className ?? '');
const frontSpec = async (page) => page.evaluate(() => window.__ks.app.rig.zones.find((z) => z.id === 'front').defaultSpecId);

async function openPicker(page) {
  await select(page, 'zone', 'front');
  await openCard(page, 'z-fans');
  await page.click('#insp-body [data-act="pick-model"]');
  await page.waitForSelector('.fan-pick .fp-q');
}

tests.push(
  {
    name: 'fan picker: a query puts the first match ahead of the current model; arrows wrap; Enter picks; Escape and Tab close',
    async run({ page, origin }) {
      await boot(page, origin);
      const current = await frontSpec(page);
      await openPicker(page);
      assert.equal(await focusedKey(page), 'fp-q', 'the search field has the focus');
      const active = () => page.evaluate(() => document.querySelector('.fan-pick .fp-item.act')?.getAttribute('data-spec'));
      assert.equal(await active(), current, 'without a query the current model is active');
      await page.keyboard.type('p12');
      const first = await active();
      assert.notEqual(first, current, 'the first match after "Current" is active');
      const n = await page.locator('.fan-pick .fp-item').count();
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await active(), await page.locator('.fan-pick .fp-item').nth(n - 1).getAttribute('data-spec'), 'ArrowUp wraps to the last entry');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await active(), first);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.fan-pick').count(), 0);
      assert.equal(await focusedKey(page), 'model:front:push', 'Escape gives the focus back to the pick button');
      await page.click('#insp-body [data-act="pick-model"]');
      await page.waitForSelector('.fan-pick .fp-q');
      await page.keyboard.press('Tab');
      assert.equal(await page.locator('.fan-pick').count(), 0);
      assert.notEqual(await focusedKey(page), 'model:front:push', 'Tab closes without moving the focus back');
      await page.click('#insp-body [data-act="pick-model"]');
      await page.waitForSelector('.fan-pick .fp-q');
      await page.keyboard.type('p12');
      const chosen = await active();
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('.fan-pick').count(), 0);
      await settle(page);
      assert.equal(await frontSpec(page), chosen);
      assert.equal((await lastRig(page)).zones.find((z) => z.id === 'front').defaultSpecId, chosen);
    },
  },
  {
    name: 'fan library: a saved model gets a fresh id; deleting a used model re-points its zones and Undo brings them back',
    async run({ page, origin }) {
      await boot(page, origin);
      const used = await frontSpec(page);
      await page.evaluate(() => window.__ks.app.openOptions('library'));
      await page.waitForSelector('.fan-lib .lib-row');
      // A new model named like a built-in one gets the next free id.
      const builtinName = await page.evaluate((id) => window.__ks.app.rig.fanSpecs.find((s) => s.id === id).name, used);
      await page.click('[data-act="lib-new"]');
      await page.fill('[data-fkey="lib-name"]', builtinName);
      await page.click('[data-act="lib-save"]');
      await settle(page);
      const ids = (await lastRig(page)).fanSpecs.map((s) => s.id);
      const base = builtinName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
      assert.ok(ids.includes(ids.includes(base) ? `${base}-2` : base), `a free id for ${base}`);
      // Deleting the model the front uses: it asks, names the zone, then re-points it.
      await page.click(`.fan-lib .lib-row[data-spec="${used}"]`);
      await page.click('[data-act="lib-delete"]');
      await page.waitForSelector('.pop.confirm');
      assert.match(await page.textContent('.pop.confirm'), /Used by Front, Top, Rear\. Those fans switch to Generic 120/);
      await page.locator('.pop.confirm button').last().click();
      await settle(page);
      let rig = await lastRig(page);
      assert.ok(!rig.fanSpecs.some((s) => s.id === used));
      assert.equal(rig.zones.find((z) => z.id === 'front').defaultSpecId, 'generic-120');
      await page.locator('.toast button', { hasText: 'Undo' }).click();
      await settle(page);
      rig = await lastRig(page);
      assert.equal(rig.zones.find((z) => z.id === 'front').defaultSpecId, used, 'undo right after the delete restores the zone');
      // After a further edit, Undo restores only what still points to the stand-in.
      await page.click(`.fan-lib .lib-row[data-spec="${used}"]`);
      await page.click('[data-act="lib-delete"]');
      await page.waitForSelector('.pop.confirm');
      await page.locator('.pop.confirm button').last().click();
      await settle(page);
      await page.evaluate(() => window.__ks.app.editRig((r) => { r.zones.find((z) => z.id === 'rear').fanCount = 2; }));
      await page.locator('.toast button', { hasText: 'Undo' }).click();
      await settle(page);
      rig = await lastRig(page);
      assert.ok(rig.fanSpecs.some((s) => s.id === used), 'the model is back');
      assert.equal(rig.zones.find((z) => z.id === 'front').defaultSpecId, used);
      assert.equal(rig.zones.find((z) => z.id === 'rear').fanCount, 2, 'the later edit stays');
    },
  },
);

const olRow = (page, key) => page.locator(`#ol-body [data-key="${key}"]`);

tests.push(
  {
    name: 'outliner: folding never selects, an empty zone row enables and selects its zone, a zone asks before it goes',
    async run({ page, origin }) {
      await boot(page, origin);
      await saveShot(page, join(shots, 'cooling-outliner-en.png'));
      // The radiator zone folds from its chevron without being selected.
      assert.equal(await olRow(page, 'pack:top:pull').count(), 1);
      await olRow(page, 'zone:top').locator('[data-fold]').click();
      assert.equal(await olRow(page, 'pack:top:pull').count(), 0);
      assert.equal(await page.evaluate(() => window.__ks.app.selection), null);
      // The folder of empty zones opens; a click anywhere on an empty zone adds it.
      await olRow(page, 'folder:empty').locator('[data-fold]').click();
      await olRow(page, 'ghost:bottom').locator('.name').click();
      await page.waitForFunction(() => window.__ks.app.selection?.kind === 'zone' && window.__ks.app.selection?.id === 'bottom');
      assert.equal(await page.evaluate(() => window.__ks.app.rig.zones.find((z) => z.id === 'bottom').enabled), true);
      assert.equal(await olRow(page, 'zone:bottom').count(), 1);
      // Remove zone asks at the row; cancelling keeps it.
      await olRow(page, 'zone:front').hover();
      await olRow(page, 'zone:front').locator('[data-act="zone-more"]').click();
      const menu = page.locator('.menu');
      assert.equal(await menu.locator('.menu-item', { hasText: 'Make it a radiator' }).count(), 1);
      await menu.locator('.menu-item', { hasText: 'Remove zone' }).click();
      await page.waitForSelector('.pop.confirm');
      assert.match(await page.textContent('.pop.confirm'), /Remove Front\?/);
      await page.locator('.pop.confirm button').first().click();
      assert.equal(await page.evaluate(() => window.__ks.app.rig.zones.find((z) => z.id === 'front').enabled), true);
      await olRow(page, 'zone:front').hover();
      await olRow(page, 'zone:front').locator('[data-act="zone-more"]').click();
      await page.locator('.menu .menu-item', { hasText: 'Remove zone' }).click();
      await page.waitForSelector('.pop.confirm');
      await page.locator('.pop.confirm button').last().click();
      await settle(page);
      assert.equal((await lastRig(page)).zones.find((z) => z.id === 'front').enabled, false);
    },
  },
  {
    name: 'outliner: a GPU zone menu keeps Remove zone without radiator items; the unbound note assigns a header',
    async run({ page, origin }) {
      await boot(page, origin, { rig: { ...RIG, zones: [...RIG.zones, { id: 'gpu1', enabled: true, fanCount: 2, fanSize: 92 }] } });
      await olRow(page, 'zone:gpu1').hover();
      await olRow(page, 'zone:gpu1').locator('[data-act="zone-more"]').click();
      const labels = await page.locator('.menu .menu-item .lbl').allTextContents();
      assert.ok(labels.includes('Remove zone'));
      assert.ok(!labels.some((l) => /radiator|air only/i.test(l)), labels.join(', '));
      await page.keyboard.press('Escape');
      // The rear zone has no header: its note offers Assign…, which binds the picked header.
      const note = olRow(page, 'note:zone:rear');
      assert.match(await note.textContent(), /No header drives these fans/);
      await note.locator('[data-fix="assign"]').click();
      await page.locator('.menu .menu-item', { hasText: 'System Fan #2' }).click();
      await settle(page);
      assert.equal((await lastRig(page)).zones.find((z) => z.id === 'rear').defaultChannelId, FAN_2);
      assert.equal(await olRow(page, 'note:zone:rear').count(), 0);
    },
  },
);

tests.push({
  name: 'use-as menu: the only source of a mix is checked and disabled; choosing another header adds the sensor to its mix',
  async run({ page, origin }) {
    const COOLANT = '/lpc/nct6701d/0/temperature/2';
    await boot(page, origin, { query: `?own=${FAN_1}` });
    await page.evaluate(() => window.__ks.app.place.setWorkspace('sensors'));
    const cpu = page.locator('#ol-body .row[data-kind="sensor"][data-id="/amdcpu/0/temperature/2"]');
    await cpu.hover();
    await cpu.locator('[data-act="sensor-more"]').click();
    await page.locator('.menu .menu-item', { hasText: 'Use as source of…' }).click();
    const only = page.locator('.menu .menu-item', { has: page.locator('.lbl', { hasText: /^CPU Fan$/ }) });
    await only.waitFor();
    assert.equal(await only.getAttribute('aria-checked'), 'true');
    assert.equal(await only.isDisabled(), true, 'a mix never loses its last source here');
    await page.keyboard.press('Escape');
    const coolant = page.locator(`#ol-body .row[data-kind="sensor"][data-id="${COOLANT}"]`);
    await coolant.hover();
    await coolant.locator('[data-act="sensor-more"]').click();
    await page.locator('.menu .menu-item', { hasText: 'Use as source of…' }).click();
    await page.locator('.menu .menu-item', { has: page.locator('.lbl', { hasText: /^CPU Fan$/ }) }).click();
    await settle(page);
    const ch = (await callsOf(page, 'set_config')).at(-1).args.config.channels.find((c) => c.channelId === FAN_1);
    assert.deepEqual(ch.mix.sources.map((s) => s.sensorId), ['/amdcpu/0/temperature/2', COOLANT]);
  },
});

tests.push({
  name: 'outliner keys: arrows move between cooling rows, Enter selects, F2 renames the zone',
  async run({ page, origin }) {
    await boot(page, origin);
    await olRow(page, 'case:case').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-key')), 'zone:front');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__ks.app.selection?.kind === 'zone' && window.__ks.app.selection?.id === 'front');
    await page.keyboard.press('F2');
    await page.waitForSelector('#ol-body input.rn');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Intake wall');
    await page.keyboard.press('Enter');
    await settle(page);
    assert.equal((await lastRig(page)).zones.find((z) => z.id === 'front').name, 'Intake wall');
    await page.waitForFunction(() => document.querySelector('#ol-body [data-key="zone:front"] .name')?.textContent === 'Intake wall');
  },
});
