// The inspector frame: shows one page (head, notices, foldable cards), rebuilding it only when its
// key or structure signature changes and otherwise refreshing it in place; keeps folds, scroll and
// focus across rebuilds, and reveals a card on request.

import { createEl, setAttr, setDisabled, setText, type Child } from '../kit/dom';
import { foldCard } from '../kit/cards';
import { iconSvg } from '../kit/icons';
import type { InspectorPage } from '../app/contributions';
import { Disposables } from '../core/lifecycle';

export type { EditableTitle, InspectorCard, InspectorPage } from '../app/contributions';

const cssEscape = (s: string): string => (typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(s) : s.replace(/["\\]/g, '\\$&'));

/**
 * What a chip row is compared by: each chip's text, except that a live reading (`data-live`) counts
 * by its name, since it repaints itself between refreshes.
 */
const chipsSig = (chips: (Element | string)[]): string =>
  chips.map((c) => (typeof c === 'string' ? c : c.getAttribute('data-live') ?? c.textContent ?? '')).join('|');

function flatChips(items: unknown[]): (Element | string)[] {
  const out: (Element | string)[] = [];
  const walk = (v: unknown) => {
    if (v === null || v === undefined || v === false) return;
    if (Array.isArray(v)) v.forEach(walk);
    else if (typeof Node !== 'undefined' && v instanceof Element) out.push(v);
    else out.push(String(v));
  };
  items.forEach(walk);
  return out;
}

interface KeptFocus { key: string; start: number | null; end: number | null; typed: string | null }

const isTextField = (el: EventTarget | null): el is HTMLInputElement | HTMLTextAreaElement =>
  (el instanceof HTMLInputElement && !['range', 'checkbox', 'radio', 'button', 'color', 'file'].includes(el.type)) || el instanceof HTMLTextAreaElement;

/**
 * Puts text typed into a field that a rebuild replaced into its new field. Leaving the field then
 * commits it as leaving the old one would have: the browser only says a field changed when the
 * user typed into that very field, so the change is said here unless the user types on.
 */
function keepTyped(el: HTMLInputElement | HTMLTextAreaElement, typed: string): void {
  const built = el.value;
  el.value = typed;
  let said = false;
  const onChange = () => { said = true; };
  el.addEventListener('change', onChange);
  el.addEventListener('blur', () => {
    el.removeEventListener('change', onChange);
    if (!said && el.value !== built) el.dispatchEvent(new Event('change', { bubbles: true }));
  }, { once: true });
}

export class Inspector {
  private key = '';
  private sig = '';
  private page: InspectorPage | null = null;
  private readonly folds = new Map<string, boolean>();
  private sums: { el: HTMLElement; fn: () => string | Node }[] = [];
  private chipsEl: HTMLElement | null = null;
  private shownD: Disposables | null = null;
  /**
   * The body's scroll offset as last reported by its scroll events; NaN while unknown (a scroll was
   * asked for and not reported yet). Reading or setting the offset itself makes the browser lay the
   * page out there and then, which at start-up costs as much as building the page.
   */
  private scrolled = 0;
  /** The field typed into and not left yet: a rebuild while it has the focus keeps what was typed. */
  private typing: HTMLElement | null = null;

  constructor(private readonly head: HTMLElement, private readonly body: HTMLElement) {
    body.addEventListener('scroll', () => { this.scrolled = body.scrollTop; }, { passive: true });
    for (const part of [head, body]) {
      part.addEventListener('input', (ev) => { if (isTextField(ev.target)) this.typing = ev.target; }, true);
      part.addEventListener('change', (ev) => { if (ev.target === this.typing) this.typing = null; }, true);
    }
  }

  get shownKey(): string { return this.key; }

  /**
   * Shows a page; `d` holds what its builder set up. The page replaced loses its store; a page
   * that is not put on screen (same key and structure as the shown one) loses its own at once.
   */
  show(page: InspectorPage, force = false, d: Disposables = new Disposables()): void {
    if (!force && this.page && page.key === this.key && page.sig === this.sig) {
      // The shown head and cards stay, so their updaters must stay too: a rebuilt page's refresh
      // would patch elements that were never put on screen.
      this.page = { ...page, cards: this.page.cards, refresh: this.page.refresh };
      d.dispose();
      this.refresh();
      return;
    }
    this.shownD?.dispose();
    this.shownD = d;
    const scroll = page.key !== this.key || this.scrolled === 0 ? 0 : this.body.scrollTop;
    const unmoved = scroll === 0 && this.scrolled === 0;
    const focus = this.rememberFocus();
    this.key = page.key;
    this.sig = page.sig;
    this.page = page;
    this.paintHead(page, d);
    this.paintBody(page);
    if (!unmoved) this.body.scrollTop = scroll;
    if (focus) this.restoreFocus(focus);
  }

  refresh(): void {
    const page = this.page;
    if (!page) return;
    for (const s of this.sums) {
      if (!s.el.isConnected) continue;
      let v: string | Node;
      try {
        v = s.fn();
      } catch {
        continue;
      }
      if (typeof v === 'string') {
        if (s.el.childNodes.length === 1 && s.el.firstChild?.nodeType === 3) {
          const t = s.el.firstChild as Text;
          if (t.data !== v) t.data = v;
        } else if (s.el.textContent !== v || s.el.childNodes.length !== 1) s.el.replaceChildren(v);
      } else {
        const first = s.el.firstElementChild;
        const differs = s.el.textContent !== v.textContent || (v instanceof Element && (!first || first.outerHTML !== v.outerHTML));
        if (differs) s.el.replaceChildren(v);
      }
      // A summary cut short by a narrow inspector shows whole as its tooltip.
      setAttr(s.el, 'title', s.el.textContent || null);
    }
    if (page.chips && this.chipsEl) {
      const chips = flatChips(page.chips());
      const sig = chipsSig(chips);
      if (this.chipsEl.getAttribute('data-sig') !== sig) {
        this.chipsEl.setAttribute('data-sig', sig);
        this.chipsEl.replaceChildren(...chips);
      }
    }
    try {
      page.refresh?.();
    } catch (err) {
      console.error('[inspector] page refresh failed:', err);
    }
  }

  reveal(id: string): void {
    const target = id.startsWith('adv:')
      ? this.body.querySelector(`[data-adv="${cssEscape(id.slice(4))}"]`)
      : this.body.querySelector(`[data-card="${cssEscape(id)}"]`);
    if (!(target instanceof HTMLElement)) return;
    if (target.classList.contains('folded')) target.querySelector<HTMLElement>('.card-head')?.click();
    this.scrolled = Number.NaN;
    target.scrollIntoView?.({ block: 'nearest' });
    target.classList.remove('flash');
    void target.offsetWidth;
    target.classList.add('flash');
  }

  private rememberFocus(): KeptFocus | null {
    const a = document.activeElement as HTMLElement | null;
    if (!a || !(this.body.contains(a) || this.head.contains(a))) return null;
    const key = a.getAttribute('data-fkey');
    if (!key) return null;
    const field = a as HTMLInputElement;
    let start: number | null = null;
    let end: number | null = null;
    try {
      if (typeof field.selectionStart === 'number') {
        start = field.selectionStart;
        end = field.selectionEnd;
      }
    } catch {
      start = null;
    }
    return { key, start, end, typed: a === this.typing && isTextField(a) ? a.value : null };
  }

  private restoreFocus(f: KeptFocus): void {
    const all = [...this.head.querySelectorAll<HTMLElement>('[data-fkey]'), ...this.body.querySelectorAll<HTMLElement>('[data-fkey]')];
    const el = all.find((e) => e.getAttribute('data-fkey') === f.key);
    if (!el) return;
    if (f.typed !== null && isTextField(el) && el.value !== f.typed) keepTyped(el, f.typed);
    this.typing = f.typed !== null && isTextField(el) ? el : null;
    el.focus({ preventScroll: true });
    if (f.start === null) return;
    try {
      (el as HTMLInputElement).setSelectionRange(f.start, f.end ?? f.start);
    } catch {
      // Not a text field.
    }
  }

  private paintHead(page: InspectorPage, d: Disposables): void {
    const t = page.tile;
    const tile = t.color
      ? createEl('span', { class: 'kt lg', style: `--c: ${t.color}; --cut: var(--bg2)` }, iconSvg(t.icon, 's16'),
        t.dot ? createEl('i', { class: `dot ${t.dot} cut` }) : null)
      : createEl('span', { class: `tile${t.tone ? ` ${t.tone}` : ''}` }, iconSvg(t.icon, 's16'));
    let title: Element;
    if (typeof page.title === 'string') {
      title = createEl('h2', { title: page.title }, page.title);
    } else {
      const et = page.title;
      const input = createEl('input', {
        type: 'text', class: 'ih-title-in', 'aria-label': et.label, spellcheck: 'false', 'data-fkey': `ih-title:${page.key}`,
      });
      input.value = et.value;
      if (et.readOnly) {
        setDisabled(input, true);
        input.title = et.readOnly;
      }
      let armed = true;
      d.listen(input, 'input', () => {
        if (armed) {
          armed = false;
          et.onEditStart?.();
        }
        et.onInput(input.value);
      });
      d.listen(input, 'change', () => {
        armed = true;
        et.onCommit?.(input.value);
      });
      d.listen(input, 'keydown', (ev) => {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          input.blur();
        } else if (ev.key === 'Escape') {
          ev.preventDefault();
          ev.stopPropagation();
          input.blur();
        }
      });
      title = input;
    }
    const top = createEl('div', { class: 'ih-top' }, tile,
      createEl('div', { class: 'tt' }, createEl('div', { class: 'micro xs' }, page.kicker), title),
      page.actions && page.actions.length > 0 ? createEl('div', { class: 'ih-act' }, ...page.actions) : null);
    this.chipsEl = null;
    const parts: Child[] = [top];
    if (page.chips) {
      const chips = flatChips(page.chips());
      const row = createEl('div', { class: 'ih-meta' }, ...chips);
      row.setAttribute('data-sig', chipsSig(chips));
      this.chipsEl = row;
      parts.push(row);
    }
    this.head.replaceChildren(...(parts as Node[]));
    setAttr(this.head, 'data-page', page.key);
  }

  private paintBody(page: InspectorPage): void {
    this.sums = [];
    const nodes: Node[] = [];
    for (const n of page.notices ?? []) nodes.push(typeof n === 'string' ? document.createTextNode(n) : n);
    for (const c of page.cards) {
      const folded = this.folds.get(c.id) ?? c.folded === true;
      const card = foldCard({ id: c.id, title: c.title, folded, extraHead: c.extraHead, onToggle: (f) => this.folds.set(c.id, f) });
      card.sum.classList.add('card-sum-v');
      if (c.summary) {
        try {
          const v = c.summary();
          if (typeof v === 'string') setText(card.sum, v);
          else card.sum.replaceChildren(v);
          this.sums.push({ el: card.sum, fn: c.summary });
          setAttr(card.sum, 'title', card.sum.textContent || null);
        } catch (err) {
          console.error('[inspector] summary failed:', err);
        }
      }
      card.body.appendChild(c.body());
      nodes.push(card);
    }
    this.body.replaceChildren(...nodes);
    setAttr(this.body, 'data-page', page.key);
  }
}
