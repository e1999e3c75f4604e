// What the page offers in a real browser against the in-page program: the engine service only
// where the system can install one, and the bar's smart popover with its mode, trust and Back.
import assert from 'node:assert/strict';

async function boot(page, origin, seed, query = '') {
  await page.addInitScript((s) => { window.__fakeSeed = s; }, seed);
  await page.goto(`${origin}/frame.html${query}`);
  await page.waitForSelector('html[data-booted=true]', { timeout: 90_000 });
}

/** The palette's command ids for a query. */
async function paletteIds(page, q) {
  await page.keyboard.press('Control+k');
  await page.waitForSelector('#cmdk-q:focus');
  await page.keyboard.type(q);
  await page.waitForTimeout(200);
  const ids = await page.locator('.cmdk-item').evaluateAll((els) => els.map((e) => e.getAttribute('data-action')));
  await page.keyboard.press('Escape');
  return ids;
}

const notElevated = {
  health: { service: 'none', elevated: false },
  tunePreflights: [{ checks: [{ id: 'engineLink', ok: true }, { id: 'engineElevated', ok: false, level: 'block' }] }],
};

export const tests = [
  {
    name: 'where no service can be installed, neither the palette, Options nor the guided test offers one; where it can, all three do',
    async run({ page, origin }) {
      for (const available of [true, false]) {
        await boot(page, origin, notElevated, available ? '' : '?svc=0');
        const ids = await paletteIds(page, 'service');
        assert.equal(ids.includes('engine.install'), available, `palette, service ${available ? '' : 'not '}available`);
        assert.equal(ids.includes('engine.uninstall'), available);
        await page.evaluate(() => window.__ks.app.openOptions('engine'));
        const install = page.locator('#options-modal button', { hasText: /^Install service$/ });
        await page.waitForSelector('#options-modal:not(.hidden)');
        assert.equal(await install.isVisible(), available, 'Options › Engine');
        assert.equal(await page.locator('#options-modal button', { hasText: /^Uninstall service$/ }).isVisible(), false);
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.__ks.app.select('tune', 'new'));
        await page.waitForSelector('#insp-body .tn-chk.bad[data-check="engineElevated"]');
        assert.equal(await page.locator('#insp-body [data-act="tn-fix-service"]').count(), available ? 1 : 0, 'the guided test');
      }
      // The fix the wizard offers asks the program to install the service.
      await boot(page, origin, notElevated);
      await page.evaluate(() => window.__ks.app.select('tune', 'new'));
      await page.click('#insp-body [data-act="tn-fix-service"]');
      await page.waitForFunction(() => window.fakeProgram.calls.some((c) => c.cmd === 'install_service'));
    },
  },
  {
    name: 'the smart popover shows the mode, the trust and the plan\'s age while smart runs, repaints with the bar, and Back turns smart off',
    async run({ page, origin }) {
      const smart = { version: 1, mode: 'active', ceilingC: 80, character: 'balanced' };
      const runtime = (trust) => ({ smart: { state: 'active', mode: 'active', trust, planAgeMs: 4000, active: { level: 'full' } } });
      await boot(page, origin, {
        config: { smart }, runtime: runtime(0.72),
        health: { smart: { available: true, version: 1, mode: 'active', state: 'active', confidence: 'medium' } },
      });
      await page.waitForFunction(() => window.__ks.app.smart.smartRuntime?.trust === 0.72, null, { timeout: 8000 });
      await page.click('#ctx-sm-pill');
      const pop = page.locator('.sm-pop[role=dialog]');
      await pop.waitFor();
      assert.equal(await pop.locator('.sm-pop-mode .lbl').textContent(), 'Mode');
      assert.equal(await pop.locator('#sm-pop-mode').getAttribute('data-value'), 'active');
      assert.equal(await pop.locator('.sm-pop-trust').textContent(), 'Trust 72%');
      assert.equal(await pop.locator('.sm-pop-age').textContent(), 'Plan 0:04 old');
      const back = pop.locator('#sm-pop-back');
      assert.deepEqual([await back.textContent(), await back.getAttribute('title')], ['Back to my curves', 'Back to your own curves']);
      // The popover follows the engine while it is open.
      await page.evaluate((r) => { window.fakeProgram.seed.runtime = r; }, runtime(0.4));
      await page.waitForFunction(() => document.querySelector('.sm-pop .sm-pop-trust')?.textContent === 'Trust 40%', null, { timeout: 8000 });
      await back.click();
      await page.waitForFunction(() => window.fakeProgram.config.smart?.mode === 'off', null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'ctx-sm-pill');

      // In trial the same action is "Smart off", and the mode row switches smart on from the bar.
      await page.click('#ctx-sm-pill');
      await pop.waitFor();
      assert.equal(await pop.locator('#sm-pop-back').isDisabled(), true, 'nothing to turn off');
      await pop.locator('#sm-pop-mode button[data-value=trial]').click();
      await page.waitForFunction(() => window.fakeProgram.config.smart?.mode === 'trial', null, { timeout: 5000 });
      await page.waitForFunction(() => document.querySelector('#sm-pop-back')?.disabled === false, null, { timeout: 5000 });
      assert.deepEqual([await pop.locator('#sm-pop-back').textContent(), await pop.locator('#sm-pop-back').getAttribute('title')], ['Smart off', 'Turn Smart off: your curves drive']);
    },
  },
  {
    name: 'a program without the autostart command leaves both start-up switches off and disabled with "Not available in this build."',
    async run({ page, origin }) {
      // The in-page program has no set_launch_at_startup: it answers "unknown command", as such a build would.
      await boot(page, origin, {});
      await page.evaluate(() => window.__ks.app.openOptions('general'));
      await page.waitForSelector('#options-modal:not(.hidden) label.switch:has(#opt-launch-startup)');
      await page.locator('label.switch:has(#opt-launch-startup)').click();
      await page.waitForFunction(() => document.querySelector('#opt-launch-startup')?.disabled === true, null, { timeout: 5000 });
      const state = await page.evaluate(() => ['#opt-launch-startup', '#opt-launch-minimized'].map((id) => [document.querySelector(id).checked, document.querySelector(id).disabled]));
      assert.deepEqual(state, [[false, true], [false, true]]);
      assert.equal(await page.locator('#options-modal .form-err[role=alert]').first().textContent(), 'Not available in this build.');
      assert.equal(await page.evaluate(() => window.fakeProgram.ui.launchAtStartup === true), false);
      // The panel rebuilt in French says the same.
      await page.evaluate(() => window.__ks.app.ui.setLanguage('fr'));
      await page.waitForFunction(() => document.querySelector('#options-modal .form-err[role=alert]')?.textContent === 'Indisponible dans cette version.', null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => document.querySelector('#opt-launch-startup').disabled), true);
    },
  },
];
