// The icon sprite: one hidden inline SVG with a symbol per glyph, and icons that use them.

import { APP_ICONS, BASE_ICONS } from './icon_set';

const SVG_NS = 'http://www.w3.org/2000/svg';
export const SPRITE_ID = 'kestrova-icons';

/**
 * Each glyph's markup parsed as SVG, one list of shapes per glyph (empty for a glyph that does not
 * parse). Our own constant glyph markup; outside text never comes here. All of them are read in one
 * document, each in a group of its own; only when that fails is each read alone, so that one broken
 * glyph leaves the others whole.
 */
function parseShapes(markups: readonly string[]): Node[][] {
  const parse = (inner: string): Element | null => {
    const doc = new DOMParser().parseFromString(`<svg xmlns="${SVG_NS}">${inner}</svg>`, 'image/svg+xml');
    const root = doc.documentElement;
    return root.nodeName === 'svg' && doc.getElementsByTagName('parsererror').length === 0 ? root : null;
  };
  const imported = (parent: Element): Node[] => [...parent.childNodes].map((n) => document.importNode(n, true));
  const all = markups.length > 1 ? parse(markups.map((m) => `<g>${m}</g>`).join('')) : null;
  if (all && all.children.length === markups.length) return [...all.children].map(imported);
  return markups.map((m) => {
    const root = parse(m);
    return root ? imported(root) : [];
  });
}

export function installIcons(extra: Readonly<Record<string, string>> = {}): SVGSVGElement {
  let sprite = document.getElementById(SPRITE_ID) as SVGSVGElement | null;
  if (!sprite) {
    sprite = document.createElementNS(SVG_NS, 'svg');
    sprite.id = SPRITE_ID;
    sprite.setAttribute('aria-hidden', 'true');
    sprite.setAttribute('width', '0');
    sprite.setAttribute('height', '0');
    sprite.style.position = 'absolute';
    sprite.style.width = '0';
    sprite.style.height = '0';
    sprite.style.overflow = 'hidden';
    document.body.insertBefore(sprite, document.body.firstChild);
  }
  const have = new Set([...sprite.querySelectorAll('symbol')].map((s) => s.id));
  const missing = Object.entries({ ...BASE_ICONS, ...extra }).filter(([name]) => !have.has(`i-${name}`));
  const shapes = parseShapes(missing.map(([, markup]) => markup));
  const fragment = document.createDocumentFragment();
  missing.forEach(([name], i) => {
    const symbol = document.createElementNS(SVG_NS, 'symbol');
    symbol.id = `i-${name}`;
    symbol.setAttribute('viewBox', '0 0 24 24');
    symbol.append(...(shapes[i] ?? []));
    fragment.appendChild(symbol);
  });
  sprite.appendChild(fragment);
  return sprite;
}

export function installAppIcons(): SVGSVGElement {
  return installIcons(APP_ICONS);
}

export function iconSvg(name: string, className = ''): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className ? `ic ${className}` : 'ic');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  if (name) use.setAttribute('href', `#i-${name}`);
  svg.appendChild(use);
  return svg;
}
