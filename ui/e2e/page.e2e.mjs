// The built page itself, served as the program serves it: skeleton, icons, policy, boot.
import assert from 'node:assert/strict';

export const tests = [
  {
    name: 'the built page boots without errors and shows its skeleton',
    async run({ page, origin, errors }) {
      await page.goto(`${origin}/index.html`);
      await page.waitForFunction(() => document.querySelectorAll('#kestrova-icons symbol').length > 0);
      const r = await page.evaluate(() => ({
        ids: ['app', 'tb-omni', 'ctx', 'outliner', 'stage', 'scene3d', 'graph-stage', 'insp-head', 'insp-body', 'statusbar', 'toasts', 'options-modal']
          .filter((id) => !document.getElementById(id)),
        symbols: document.querySelectorAll('#kestrova-icons symbol').length,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
        optionsHidden: getComputedStyle(document.getElementById('options-modal')).display,
        layer: [...document.styleSheets].some((s) => [...s.cssRules].some((r) => r.constructor.name === 'CSSLayerBlockRule')),
      }));
      assert.deepEqual(r.ids, []);
      assert.equal(r.symbols, 79);
      assert.equal(r.accent.toUpperCase(), '#22D3EE');
      assert.equal(r.optionsHidden, 'none');
      assert.equal(r.layer, true);
      // Without a program the bridge answers defaults; only the failed host connection may complain.
      assert.deepEqual(errors.filter((e) => !/WebSocket|bridge|ERR_CONNECTION|ERR_NAME_NOT_RESOLVED|404/.test(e)), []);
    },
  },
  {
    name: 'the page policy refuses inline script and inline style',
    async run({ page, origin }) {
      await page.goto(`${origin}/index.html`);
      const r = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        window.injected = false;
        const s = document.createElement('script');
        s.textContent = 'window.injected = true';
        document.body.append(s);
        const st = document.createElement('style');
        st.textContent = 'body { background: red }';
        document.head.append(st);
        await new Promise((res) => setTimeout(res, 50));
        return { injected: window.injected, violations, bg: getComputedStyle(document.body).backgroundColor };
      });
      assert.equal(r.injected, false);
      assert.ok(r.violations.includes('script-src-elem') || r.violations.includes('script-src'), r.violations.join());
      assert.notEqual(r.bg, 'rgb(255, 0, 0)');
    },
  },
  {
    name: 'the theme attribute picks the accent',
    async run({ page, origin }) {
      await page.goto(`${origin}/index.html`);
      const accents = await page.evaluate(() => {
        const read = () => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().toUpperCase();
        const out = [read()];
        document.documentElement.setAttribute('data-app', 'orvane');
        out.push(read());
        document.documentElement.removeAttribute('data-app');
        out.push(read());
        return out;
      });
      assert.deepEqual(accents, ['#22D3EE', '#38BDF8', '#38BDF8']);
    },
  },
];
