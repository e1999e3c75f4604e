// The kit in a real browser: focus, caret, layout and keyboard behaviour that node cannot show.
import assert from 'node:assert/strict';

async function harness(page, origin) {
  await page.goto(`${origin}/harness.html`);
  await page.waitForSelector('html[data-ready=true]');
}

export const tests = [
  {
    name: 'reconcile keeps the focus and the caret of an input in a row that stays',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const { ks } = window;
        const list = ks.createEl('div', { id: 'list' });
        document.getElementById('root').append(list);
        window.rows = (order, sigs) => ks.reconcile(list, order.map((k) => ({
          key: k, sig: sigs[k] ?? '1',
          build: () => ks.createEl('div', { class: 'row' }, ks.createEl('input', { type: 'text', id: `in-${k}-${sigs[k] ?? '1'}`, value: `value ${k}` })),
        })));
        window.rows(['a', 'b', 'c'], {});
      });
      await page.click('#in-b-1');
      await page.evaluate(() => document.getElementById('in-b-1').setSelectionRange(3, 3));
      await page.keyboard.type('X');
      await page.evaluate(() => window.rows(['c', 'b', 'a'], { a: '2', c: '2' }));
      const state = await page.evaluate(() => ({
        id: document.activeElement?.id, caret: document.activeElement?.selectionStart, value: document.activeElement?.value,
        order: [...document.querySelectorAll('#list input')].map((i) => i.id),
      }));
      assert.deepEqual(state, { id: 'in-b-1', caret: 4, value: 'valXue b', order: ['in-c-2', 'in-b-1', 'in-a-2'] });
      await page.keyboard.type('Y');
      assert.equal(await page.inputValue('#in-b-1'), 'valXYue b');
    },
  },
  {
    name: 'reconcile moves the focus into the rebuilt node of the focused row',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const { ks } = window;
        const list = ks.createEl('div', { id: 'list' });
        document.getElementById('root').append(list);
        window.rows = (sig) => ks.reconcile(list, ['a', 'b'].map((k) => ({
          key: k, sig, build: () => ks.createEl('div', null, ks.createEl('button', { type: 'button', id: `${k}-${sig}` }, k)),
        })));
        window.rows('1');
      });
      await page.focus('#b-1');
      await page.evaluate(() => window.rows('2'));
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'b-2');
    },
  },
  {
    name: 'a modal traps Tab and Shift+Tab, and Escape closes only the menu opened inside it',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const { ks } = window;
        const body = ks.createEl('div', null,
          ks.createEl('input', { type: 'text', id: 'first' }),
          ks.createEl('button', { type: 'button', id: 'menu-anchor', onClick: (ev) => ks.openMenu(ev.currentTarget, [{ label: 'One', run: () => {} }, { label: 'Two' }]) }, 'Menu'));
        window.closeCount = 0;
        window.modal = ks.openModal({ title: 'Trap', body, actions: [ks.makeButton({ label: 'Last', act: 'last' })], onClose: () => { window.closeCount++; } });
      });
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'first');
      await page.focus('[data-act=last]');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-act')), 'last');

      await page.click('#menu-anchor');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'One');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Two');
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => ({ menu: window.ks.isMenuOpen(), open: window.ks.topModal() !== null, focus: document.activeElement?.id })),
        { menu: false, open: true, focus: 'menu-anchor' });
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => ({ open: window.ks.topModal() !== null, closed: window.closeCount, scrim: document.querySelectorAll('.scrim').length })),
        { open: false, closed: 1, scrim: 0 });
    },
  },
  {
    name: 'a confirmation resolves false on Escape and gives the focus back',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const b = window.ks.createEl('button', { type: 'button', id: 'ask' }, 'Ask');
        document.getElementById('root').append(b);
        b.focus();
        window.answer = window.ks.askConfirm({ title: 'Remove?', text: 'It goes.', confirmLabel: 'Remove', danger: true });
      });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => window.answer), false);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'ask');
    },
  },
  {
    name: 'a popup near the bottom-right corner opens above its anchor and stays 8 px inside the window',
    async run({ page, origin }) {
      await page.setViewportSize({ width: 800, height: 600 });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await harness(page, origin);
      const box = await page.evaluate(() => {
        const { ks } = window;
        const anchor = ks.createEl('button', { type: 'button', id: 'corner' }, '…');
        anchor.style.cssText = 'position:fixed; right:2px; bottom:4px; width:20px; height:20px';
        document.body.append(anchor);
        const menu = ks.openMenu(anchor, [{ label: 'A long menu item label' }, { label: 'B' }, { label: 'C' }]);
        const r = menu.getBoundingClientRect();
        const a = anchor.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, anchorTop: a.top, w: innerWidth, h: innerHeight };
      });
      assert.ok(box.right <= box.w - 8 + 0.5, `right ${box.right}`);
      assert.ok(box.left >= 8, `left ${box.left}`);
      assert.ok(box.top >= 8, `top ${box.top}`);
      assert.equal(Math.round(box.bottom), Math.round(box.anchorTop - 6));
    },
  },
  {
    name: 'numberText(1234.5, 1, fr) shows a narrow no-break space and a decimal comma',
    async run({ page, origin }) {
      await harness(page, origin);
      const r = await page.evaluate(() => {
        const text = window.ks.numberText(1234.5, 1, 'fr');
        const el = window.ks.readingEl(-3, 't', { lang: 'fr' });
        document.getElementById('root').append(el);
        return { codes: [...text].map((c) => c.codePointAt(0)), reading: el.textContent, en: window.ks.numberText(1234.5, 1, 'en') };
      });
      assert.deepEqual(r.codes, [0x31, 0x202f, 0x32, 0x33, 0x34, 0x2c, 0x35]);
      assert.equal(r.reading, '\u22123\u202f°C');
      assert.equal(r.en, '1,234.5');
    },
  },
  {
    name: 'switching the language relabels the same elements without rebuilding them',
    async run({ page, origin }) {
      await harness(page, origin);
      const r = await page.evaluate(() => {
        const { ks } = window;
        const label = ks.createEl('span', { 'data-i18n': 'sh.opt.general' }, 'General');
        const title = ks.createEl('button', { type: 'button', 'data-i18n-title': 'tb.minimize', title: 'Minimize' }, 'x');
        const card = ks.foldCard({ id: 'c', title: ks.textOf('options.general.language') });
        const cardTitle = card.querySelector('.card-title');
        document.getElementById('root').append(label, title, card);
        ks.onLanguageChange(() => {
          ks.applyStaticLabels(document);
          ks.setText(cardTitle, ks.textOf('options.general.language'));
        });
        label.marker = title.marker = card.marker = 'same';
        ks.applyLanguage('fr');
        const fr = { label: label.textContent, title: title.title, card: cardTitle.textContent, lang: document.documentElement.lang };
        const same = [label, title, card].every((el) => el.isConnected && el.marker === 'same');
        ks.applyLanguage('en');
        return { fr, same, en: label.textContent };
      });
      assert.deepEqual(r.fr, { label: 'Général', title: 'Réduire', card: 'Langue', lang: 'fr' });
      assert.equal(r.same, true);
      assert.equal(r.en, 'General');
    },
  },
  {
    name: 'a French slider field takes 3,75 and snaps 3.8 to its step',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const { ks } = window;
        ks.applyLanguage('fr');
        window.events = [];
        const row = ks.sliderField({
          label: 'Délai', value: 2.5, min: 0, max: 10, step: 0.25, unit: 's',
          onGestureStart: () => window.events.push('start'), onInput: (v) => window.events.push(`in ${v}`), onCommit: (v) => window.events.push(`commit ${v}`),
        });
        document.getElementById('root').append(row);
      });
      assert.equal(await page.inputValue('.num-in'), '2,5');
      await page.fill('.num-in', '3,75');
      await page.press('.num-in', 'Enter');
      await page.fill('.num-in', '3.8');
      await page.press('.num-in', 'Enter');
      await page.fill('.num-in', 'abc');
      await page.press('.num-in', 'Enter');
      assert.deepEqual(await page.evaluate(() => window.events), ['start', 'in 3.75', 'commit 3.75', 'start', 'in 3.75', 'commit 3.75']);
      assert.equal(await page.inputValue('.num-in'), '3,75');
      await page.evaluate(() => window.ks.applyLanguage('en'));
    },
  },
  {
    name: 'scrubbing a number field by 9 px adds five steps, with Shift half a step',
    async run({ page, origin }) {
      await harness(page, origin);
      await page.evaluate(() => {
        const { ks } = window;
        window.v = 10;
        window.commits = 0;
        const f = ks.numberField({ label: 'W', step: 1, digits: 1, get: () => window.v, set: (x) => { window.v = x; }, onCommit: () => { window.commits++; } });
        f.id = 'nf';
        document.getElementById('root').append(f);
      });
      const box = await page.locator('#nf .nf-v').boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + 10, y);
      await page.mouse.down();
      await page.mouse.move(box.x + 19, y, { steps: 3 });
      await page.mouse.up();
      assert.deepEqual(await page.evaluate(() => [window.v, window.commits]), [15, 1]);
      await page.keyboard.down('Shift');
      await page.mouse.move(box.x + 10, y);
      await page.mouse.down();
      await page.mouse.move(box.x + 19, y, { steps: 3 });
      await page.mouse.up();
      await page.keyboard.up('Shift');
      assert.deepEqual(await page.evaluate(() => [window.v, window.commits]), [15.5, 2]);
      await page.mouse.click(box.x + 10, y);
      assert.deepEqual(await page.evaluate(() => [document.activeElement?.className, window.commits]), ['nf-v', 2]);
    },
  },
  {
    name: 'the icon sprite holds every glyph with its own shapes, and a glyph that does not parse leaves the others whole',
    async run({ page, origin }) {
      await harness(page, origin);
      const r = await page.evaluate(() => {
        const shapes = (id) => [...(document.getElementById(id)?.children ?? [])].map((c) => c.localName).join(' ');
        const symbols = [...document.querySelectorAll('#kestrova-icons symbol')];
        const before = { empty: symbols.filter((s) => s.children.length === 0).map((s) => s.id), gear: shapes('i-gear'), x: shapes('i-x') };
        window.ks.installIcons({ zbroken: '<path d="M0 0">', zfine: '<circle cx="1" cy="1" r="1"/><path d="M1 1"/>' });
        return { before, broken: shapes('i-zbroken'), fine: shapes('i-zfine'), gear: shapes('i-gear'), ns: document.querySelector('#i-zfine circle')?.namespaceURI };
      });
      assert.deepEqual(r.before, { empty: [], gear: 'circle path circle', x: 'path' });
      assert.deepEqual([r.broken, r.fine, r.gear, r.ns], ['', 'circle path', 'circle path circle', 'http://www.w3.org/2000/svg']);
    },
  },
  {
    name: 'an outliner row squeezed narrow cuts its marks first, then its name down to the smaller of 48 px and 0.62 em a letter',
    async run({ page, origin }) {
      await harness(page, origin);
      const sizes = await page.evaluate(() => {
        const { ks } = window;
        const body = ks.createEl('div', { id: 'ol-body', style: 'font-size: 13px' });
        document.getElementById('root').append(body);
        const name = 'A rather long sensor name';
        const row = ks.createEl('div', { class: 'row', style: `--nl: ${name.length}` },
          ks.createEl('span', { class: 'kt' }),
          ks.createEl('span', { class: 'name' }, name),
          ks.createEl('span', { class: 'marks' }, ks.createEl('span', { class: 'mk' }, 'Used by CPU Fan and Rear fan')),
          ks.createEl('span', { class: 'val' }, '42 °C'));
        body.append(row);
        const measure = (width) => {
          body.style.width = `${width}px`;
          const n = row.querySelector('.name');
          const m = row.querySelector('.marks');
          return { width, name: n.getBoundingClientRect().width, marks: m.getBoundingClientRect().width, marksWhole: m.firstChild.scrollWidth };
        };
        return { roomy: measure(640), narrow: measure(190), tight: measure(120), nl: name.length, em: parseFloat(getComputedStyle(row.querySelector('.name')).fontSize) };
      });
      const least = Math.min(48, sizes.nl * 0.62 * sizes.em);
      assert.ok(sizes.roomy.marks > sizes.roomy.marksWhole - 1, JSON.stringify(sizes.roomy));
      // Narrower, the marks give way before the name does.
      assert.ok(sizes.narrow.marks < sizes.narrow.marksWhole && sizes.narrow.name > least, JSON.stringify(sizes.narrow));
      // Squeezed, the name stands at its least.
      assert.ok(Math.abs(sizes.tight.name - least) < 1, JSON.stringify({ least, ...sizes.tight }));
    },
  },
];
