// What a reader of the page stumbles on, found in the page as it stands: text cut off without an
// ellipsis and a tooltip, texts lying over each other, two outliner rows that read the
// same, English sentences left on a French page, counts that skipped the plural rule and
// controls without an accessible name.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const i18n = join(dirname(fileURLToPath(import.meta.url)), '..', 'i18n');

/** Every text of one language, by key. */
function texts(lang) {
  const all = {};
  for (const f of readdirSync(join(i18n, lang)).filter((n) => n.endsWith('.json'))) Object.assign(all, JSON.parse(readFileSync(join(i18n, lang, f), 'utf8')));
  return all;
}

/** A plural mark a count never resolved: "fan(s)", "calibré(e)s", "(fan|fans)". */
const PLURAL_MARK = /\p{L}\(s\)|\(e\)s\b|\([^()|\n]+\|[^()|\n]+\)/u;

/**
 * Watches everything the page writes, from its first paint to the end of a case (texts of toasts,
 * dialogs, menus and pages, tooltips, accessible names and placeholders, even those gone by the
 * time a check looks) and gathers what still holds a plural mark. Call before the page opens.
 */
export async function watchPluralMarks(page) {
  const found = new Set();
  await page.exposeFunction('__ksPluralMark', (text) => { found.add(text); });
  await page.addInitScript((source) => {
    const mark = new RegExp(source, 'u');
    const look = (text) => {
      const m = text ? mark.exec(text) : null;
      if (m) window.__ksPluralMark(text.slice(Math.max(0, m.index - 40), m.index + 40).replace(/\s+/g, ' '));
    };
    const SKIP = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE']);
    const ATTRS = ['title', 'aria-label', 'placeholder'];
    // Licence texts are their publishers' words, held as published.
    const theirs = (el) => !!el?.closest?.('.lic-text');
    const lookIn = (node) => {
      if (node.nodeType === 3) {
        if (!SKIP.has(node.parentNode?.nodeName ?? '') && !theirs(node.parentElement)) look(node.data);
        return;
      }
      if (node.nodeType !== 1 || SKIP.has(node.nodeName) || theirs(node)) return;
      for (const a of ATTRS) look(node.getAttribute(a));
      for (const child of node.childNodes) lookIn(child);
    };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes') look(r.target.getAttribute(r.attributeName));
        else if (r.type === 'characterData') lookIn(r.target);
        else r.addedNodes.forEach(lookIn);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS });
  }, PLURAL_MARK.source);
  return found;
}

/**
 * English runs of at least three words (the parts of a text between its placeholders) whose key
 * reads differently in French: one of them on a French page is a text left untranslated.
 */
export function englishSentences() {
  const en = texts('en');
  const fr = texts('fr');
  const runs = new Set();
  for (const [key, text] of Object.entries(en)) {
    if (typeof text !== 'string' || fr[key] === undefined || fr[key] === text) continue;
    for (const part of text.split(/\{[^}]*\}/)) {
      const run = part.trim().replace(/\s+/g, ' ');
      // Three words of letters, so that units, names and numbers shared by both languages pass.
      if ((run.match(/[A-Za-z]{2,}/g) ?? []).length >= 3 && !Object.values(fr).some((t) => typeof t === 'string' && t.includes(run))) runs.add(run);
    }
  }
  return [...runs];
}

/**
 * The faults of the page as it is shown now: `cut` texts overflowing their box that are not
 * ellipsised with their whole text in the title; `overlaps` texts in cards (or stage panels,
 * toasts, bars) lying over other texts, of the same card or another; `twins` outliner rows with the same visible text;
 * `english` the given English runs found in the page's visible text and tooltips; `plurals` texts
 * that still show a plural mark ("remark(s)"); `decimals` numbers with a decimal point on a French
 * page; `colons` words glued to their colon on a French page; `unnamed` controls without an accessible name, and
 * card fold buttons whose name is more than the card's title.
 */
export function pageFaults(page, english = []) {
  return page.evaluate((englishRuns) => {
    const visible = (el) => {
      if (el.closest('[hidden], [aria-hidden=true], .sr-only')) return false;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) return false;
      const s = getComputedStyle(el);
      return s.visibility !== 'hidden' && Number(s.opacity) > 0.05 && el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    };
    const label = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${(el.textContent ?? '').trim().slice(0, 60)}"`;
    const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim() !== '');
    // Under an open modal dialog the page is covered: only the dialog (and what floats over it) is read.
    const modal = [...document.querySelectorAll('[aria-modal=true]')].filter(visible).at(-1) ?? null;
    const onTop = (el) => !modal || modal.contains(el) || !!el.closest('.toast, .tip, .menu, .popover');
    const textEls = [...document.body.querySelectorAll('*')].filter((el) => ownText(el) && !el.closest('script, style, svg, canvas, option, datalist, select') && visible(el) && onTop(el));

    const cut = [];
    for (const el of textEls) {
      // Only a box that clips (or should) counts: inline boxes have no width of their own.
      const s = getComputedStyle(el);
      if (s.display === 'inline' || el.scrollWidth <= el.clientWidth + 1) continue;
      const text = el.textContent.trim();
      const titled = () => (el.closest('[title]')?.getAttribute('title') ?? '').includes(text) || (el.getAttribute('aria-label') ?? '').includes(text);
      // The tooltip may come only when the pointer does.
      if (s.textOverflow === 'ellipsis' && !titled()) el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
      if (s.textOverflow === 'ellipsis' && titled()) continue;
      cut.push(label(el));
    }

    // Text boxes as painted: the line boxes of each text node.
    const CARDS = '.card, .glass, .toast, .popover, .menu, [role=dialog], .statusbar, .ctx, .titlebar';
    const boxes = [];
    for (const el of textEls) {
      const card = el.closest(CARDS);
      if (!card) continue;
      for (const n of el.childNodes) {
        if (n.nodeType !== 3 || !n.data.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) if (r.width > 1 && r.height > 1) boxes.push({ el, card, r });
      }
    }
    const overlaps = [];
    const FLOATING = '.pop, .popover, .menu, .toast, .tip, .sb-note-up #sb-note';
    const clipOf = (el) => {
      // What the text's own box or an ancestor clips away (an ellipsis, a scrolled panel) is not painted.
      let box = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
          const r = a.getBoundingClientRect();
          box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
        }
      }
      return box;
    };
    const clipped = boxes.map((b) => {
      const c = clipOf(b.el);
      return { ...b, r: { left: Math.max(b.r.left, c.left), top: Math.max(b.r.top, c.top), right: Math.min(b.r.right, c.right), bottom: Math.min(b.r.bottom, c.bottom) } };
    }).filter((b) => b.r.right - b.r.left > 1 && b.r.bottom - b.r.top > 1);
    for (let i = 0; i < clipped.length; i++) {
      for (let j = i + 1; j < clipped.length; j++) {
        const a = clipped[i];
        const b = clipped[j];
        // Texts of one element, or of an element and one inside it, are one text.
        if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        // A popover, menu or toast floats over the page on purpose: only its own texts may not collide.
        if (!!a.el.closest(FLOATING) !== !!b.el.closest(FLOATING)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 2 && h > 2) overlaps.push(`${label(a.el)} over ${label(b.el)}`);
      }
    }

    // An outliner row whose content is wider than the row loses its end (the reading, the badge).
    for (const row of document.querySelectorAll('#ol-body .row')) {
      if (visible(row) && !row.matches(':hover, :focus-within') && row.scrollWidth > row.clientWidth + 1) cut.push(`${label(row)} (row wider than the outliner)`);
    }

    const seen = new Map();
    const twins = [];
    for (const row of document.querySelectorAll('#ol-body .row')) {
      if (!visible(row)) continue;
      const text = row.innerText.replace(/\s+/g, ' ').trim();
      if (!text) continue;
      if (seen.has(text)) twins.push(text);
      seen.set(text, row);
    }

    // Two names cut in the middle that keep the same end read alike when one of them no longer
    // shows even its first word ("Car… graphique" beside "Vent… graphique"); "Push · … 120" beside
    // "Pull · P… 120" still reads apart.
    const firstWordShown = (head) => {
      const node = [...head.childNodes].find((n) => n.nodeType === 3);
      const m = node ? /^\s*\S+/.exec(node.data) : null;
      if (!m) return true;
      const r = document.createRange();
      r.setStart(node, 0);
      r.setEnd(node, m[0].length);
      // The ellipsis takes about 0.6 em of the head's room.
      return r.getBoundingClientRect().right <= head.getBoundingClientRect().right - 0.6 * (parseFloat(getComputedStyle(head).fontSize) || 12);
    };
    const lookAlike = [];
    const keptEnds = new Map();
    for (const name of document.querySelectorAll('#ol-body .row .name.split')) {
      const head = name.querySelector('.nh');
      if (!visible(name) || !head || head.scrollWidth <= head.clientWidth + 1) continue;
      const end = (name.querySelector('.nt')?.textContent ?? '').trim();
      const cut = { whole: name.textContent.trim(), stub: !firstWordShown(head) };
      for (const other of keptEnds.get(end) ?? []) {
        if (other.whole !== cut.whole && (other.stub || cut.stub)) lookAlike.push(`"${other.whole}" and "${cut.whole}" both cut to "…${end}"`);
      }
      keptEnds.set(end, [...(keptEnds.get(end) ?? []), cut]);
    }

    const shown = [document.body.innerText.replace(/\s+/g, ' ')];
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      if (!visible(el)) continue;
      for (const a of ['title', 'aria-label', 'placeholder']) shown.push((el.getAttribute(a) ?? '').replace(/\s+/g, ' '));
    }
    const all = shown.join('\n');
    const english = document.documentElement.lang === 'fr' ? englishRuns.filter((run) => all.includes(run)) : [];
    // A number written with a decimal point on a French page skipped the language's formatter
    // (versions are not numbers: those with more than one point, and a licence's, "GPL-2.0",
    // "License 2.0").
    const decimals = document.documentElement.lang === 'fr' ? [...new Set([...all.matchAll(/.{0,30}(?<![\d.,\p{L}-])(?<!License )\d+\.\d+(?![\d.-]).{0,20}/gu)].map((m) => m[0]))] : [];
    // French puts a narrow no-break space before a colon: a word glued to its colon ("vitesse: 37 %")
    // was put together in English form (times, "16:42", are digits; addresses have no space after).
    const colons = document.documentElement.lang === 'fr' ? [...new Set([...all.matchAll(/.{0,30}[\p{L})»]:(?=\s).{0,20}/gu)].map((m) => m[0]))] : [];
    // A plural mark left in a text: its count never went through the plural rule.
    const plurals = [...new Set([...all.matchAll(/.{0,40}(?:\p{L}\(s\)|\(e\)s\b|\([^()|\n]+\|[^()|\n]+\)).{0,20}/gu)].map((m) => m[0]))];

    // Controls a screen reader could not name, and fold buttons named by more than their card's title.
    const nameOf = (el) => {
      const by = el.getAttribute('aria-labelledby');
      if (by) return by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
      const aria = el.getAttribute('aria-label');
      if (aria) return aria.trim();
      const labels = [...(el.labels ?? [])].map((l) => l.textContent.trim()).filter(Boolean);
      if (labels.length) return labels.join(' ');
      if (el.matches('button, [role=button], [role=tab], a, summary') && el.textContent.trim()) return el.textContent.trim();
      return (el.getAttribute('title') ?? '').trim();
    };
    const groupName = (el) => {
      const g = el.parentElement?.closest('[role=group], [role=radiogroup], [role=tablist], [role=toolbar]');
      return g ? nameOf(g) : '';
    };
    const unnamed = [];
    for (const el of document.querySelectorAll('input:not([type=hidden]), select, textarea, button, [role=slider], [role=button], [role=switch], [role=tab]')) {
      if (!visible(el)) continue;
      const name = nameOf(el);
      if (!name) unnamed.push(label(el));
      // A bare number ("0", "80") or a sign says nothing of what the control is, unless it is one
      // choice of a named group ("Fan size": 120, 140).
      else if (!/\p{L}/u.test(name) && !/\p{L}/u.test(groupName(el))) unnamed.push(`${label(el)} named "${name}"`);
      else if (el.classList.contains('card-head') && name !== (el.querySelector('.card-title')?.textContent ?? '').trim()) unnamed.push(`${label(el)} named "${name}"`);
    }
    return { cut, overlaps: [...new Set(overlaps)], twins, lookAlike, english, plurals, decimals, colons, unnamed };
  }, english);
}
