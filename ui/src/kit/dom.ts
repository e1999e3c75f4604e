// Element building and updating: the builder, change-only setters and the keyed list updater.
// Outside text always goes in as text nodes; nothing here parses markup.

export type Child = Node | string | number | null | undefined | false | Child[];
export type Attrs = Record<string, unknown>;

type Keyed = Element & { _key?: string; _sig?: string; _domData?: unknown };

export function appendChildren(node: Node, children: Child[]): void {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) appendChildren(node, c);
    else if (typeof c === 'number') node.appendChild(document.createTextNode(String(c)));
    else if (typeof c === 'string') node.appendChild(document.createTextNode(c));
    else node.appendChild(c);
  }
}

const SVG_NS = 'http://www.w3.org/2000/svg';
const SVG_TAGS = new Set(['svg', 'use', 'path', 'circle', 'rect', 'line', 'polyline', 'polygon', 'g', 'symbol', 'ellipse']);

export function applyAttrs(el: Element, attrs: Attrs): void {
  for (const [key, value] of Object.entries(attrs)) {
    if (typeof value === 'function') {
      el.addEventListener(key.slice(2).toLowerCase(), value as EventListener);
    } else if (key === 'class') {
      if (value !== null && value !== undefined && value !== false) el.setAttribute('class', String(value));
    } else if (key === 'style' && typeof value === 'string') {
      // Through the style object, which the page's content security policy allows.
      (el as HTMLElement).style.cssText = value;
    } else if (value === true) {
      el.setAttribute(key, '');
    } else if (value === false || value === null || value === undefined) {
      // No attribute.
    } else {
      el.setAttribute(key, String(value));
    }
  }
}

export function createEl<K extends keyof HTMLElementTagNameMap>(tag: K, attrs?: Attrs | null, ...children: Child[]): HTMLElementTagNameMap[K];
export function createEl(tag: string, attrs?: Attrs | null, ...children: Child[]): Element;
export function createEl(tag: string, attrs?: Attrs | null, ...children: Child[]): Element {
  const el = SVG_TAGS.has(tag) ? document.createElementNS(SVG_NS, tag) : document.createElement(tag);
  if (attrs) applyAttrs(el, attrs);
  appendChildren(el, children);
  return el;
}

export function setText(el: Node, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function setAttr(el: Element, name: string, value: string | number | boolean | null | undefined): void {
  if (value === null || value === undefined || value === false) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
    return;
  }
  const v = value === true ? '' : String(value);
  if (el.getAttribute(name) !== v) el.setAttribute(name, v);
}

/**
 * Shows or hides the element. Like the setters above it writes only a change: the browser restyles
 * an element, and tells its mutation observers, even when a property is set to the value it holds.
 */
export function setHidden(el: HTMLElement, hidden: boolean): void {
  if (el.hidden !== hidden) el.hidden = hidden;
}

/** Enables or disables a control, writing only a change (see `setHidden`). */
export function setDisabled(el: HTMLElement & { disabled: boolean }, disabled: boolean): void {
  if (el.disabled !== disabled) el.disabled = disabled;
}

export function setClass(el: Element, className: string, on: boolean): void {
  if (el.classList.contains(className) !== on) el.classList.toggle(className, on);
}

export function setStyleProp(el: HTMLElement | SVGElement, prop: string, value: string | null): void {
  const cur = el.style.getPropertyValue(prop);
  if (value === null || value === '') {
    if (cur !== '') el.style.removeProperty(prop);
  } else if (cur !== value) {
    el.style.setProperty(prop, value);
  }
}

/**
 * Puts `nodes` in the container in place of its children unless they match them already (the same
 * elements, attributes and texts): a live pass that rebuilds an unchanged list then leaves the page
 * as it was, with nothing restyled or laid out again and the focus where it was. For nodes whose
 * listeners follow from what they show, since matching nodes keep the ones in place.
 */
export function replaceChildrenIfChanged(container: Element, nodes: readonly Node[]): void {
  const have = container.childNodes;
  if (have.length === nodes.length && nodes.every((n, i) => n === have[i] || n.isEqualNode(have[i] ?? null))) return;
  container.replaceChildren(...nodes);
}

export interface KeyedItem {
  key: string;
  sig: string;
  build: () => Element;
  data?: unknown;
  update?: (node: Element) => void;
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el.getAttribute('tabindex') === '-1') return false;
    return el.offsetParent !== null;
  });
}

function focusWithin(node: Element): boolean {
  if ((node as HTMLElement).matches?.(FOCUSABLE) && !(node as HTMLButtonElement).disabled && node.getAttribute('tabindex') !== '-1') {
    (node as HTMLElement).focus({ preventScroll: true });
    return true;
  }
  const first = focusables(node)[0];
  if (first) {
    first.focus({ preventScroll: true });
    return true;
  }
  return false;
}

/** Brings the container's children in line with the items, rebuilding only changed signatures. */
export function reconcile(container: Element, items: KeyedItem[]): void {
  const byKey = new Map<string, Keyed>();
  for (const child of [...container.children] as Keyed[]) if (child._key !== undefined) byKey.set(child._key, child);

  const active = document.activeElement;
  let focusKey: string | undefined;
  if (active && active !== container && container.contains(active)) {
    for (const child of [...container.children] as Keyed[]) {
      if (child.contains(active)) {
        focusKey = child._key;
        break;
      }
    }
  }

  const result: Keyed[] = [];
  for (const item of items) {
    let node = byKey.get(item.key);
    if (!node || node._sig !== item.sig) {
      const fresh = item.build() as Keyed;
      fresh._key = item.key;
      fresh._sig = item.sig;
      fresh.setAttribute('data-key', item.key);
      if (node && node.parentNode === container) container.replaceChild(fresh, node);
      node = fresh;
      byKey.set(item.key, fresh);
    }
    node._domData = item.data;
    item.update?.(node);
    result.push(node);
  }

  const keep = new Set<Element>(result);
  for (const child of [...container.childNodes]) if (!keep.has(child as Element)) container.removeChild(child);

  let pos: ChildNode | null = container.firstChild;
  for (const node of result) {
    if (pos === node) pos = node.nextSibling;
    else container.insertBefore(node, pos);
  }

  if (focusKey !== undefined && document.activeElement !== active) {
    if (active && (active as Element).isConnected) (active as HTMLElement).focus({ preventScroll: true });
    else {
      const node = result.find((n) => n._key === focusKey);
      if (node) focusWithin(node);
    }
  }
}

/** The data of the reconciled row that holds this node. */
export function keyedData(node: Node | null): unknown {
  let n: Node | null = node;
  while (n) {
    const k = n as Keyed;
    if (k._key !== undefined) return k._domData;
    n = n.parentNode;
  }
  return undefined;
}

/** Canonical decomposition without combining marks, lower case: searches ignore accents and case. */
export function foldText(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

/**
 * Gives a text cut short by an ellipsis its whole text as a tooltip when the pointer comes over
 * it, wherever the page shows one and whatever built it; a text that fits again loses that
 * tooltip. A title written by the page itself is left alone. Returns the function that stops it.
 */
export function installOverflowTitles(root: Document | HTMLElement = document): () => void {
  const over = (ev: Event) => {
    let el = ev.target instanceof Element ? ev.target : null;
    for (let depth = 0; el && depth < 4; depth++, el = el.parentElement) {
      const auto = el.hasAttribute('data-auto-title');
      if (el.hasAttribute('title') && !auto) return;
      const cut = el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow === 'ellipsis';
      if (cut) {
        setAttr(el, 'title', (el.textContent ?? '').trim());
        el.setAttribute('data-auto-title', '');
        return;
      }
      if (auto) {
        el.removeAttribute('title');
        el.removeAttribute('data-auto-title');
      }
    }
  };
  root.addEventListener('pointerover', over, true);
  return () => root.removeEventListener('pointerover', over, true);
}
