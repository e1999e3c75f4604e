// The icon sprite: one hidden inline SVG with a symbol per glyph, and icons that use them.

import { APP_ICONS, BASE_ICONS } from './icon_set';

const SVG_NS = 'http://www.w3.org/2000/svg';
export const SPRITE_ID = 'kestrova-icons';

function parseShapes(markup: string): Node[] {
  // Our own constant glyph markup, parsed as SVG; outside text never comes here.
  const doc = new DOMParser().parseFromString(`<svg xmlns="${SVG_NS}">${markup}</svg>`, 'image/svg+xml');
  const root = doc.documentElement;
  if (root.nodeName !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return [];
  return [...root.childNodes].map((n) => document.importNode(n, true));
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
  const all = { ...BASE_ICONS, ...extra };
  const fragment = document.createDocumentFragment();
  for (const [name, markup] of Object.entries(all)) {
    const id = `i-${name}`;
    if (sprite.querySelector(`symbol[id="${CSS.escape(id)}"]`)) continue;
    const symbol = document.createElementNS(SVG_NS, 'symbol');
    symbol.id = id;
    symbol.setAttribute('viewBox', '0 0 24 24');
    for (const shape of parseShapes(markup)) symbol.appendChild(shape);
    fragment.appendChild(symbol);
  }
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
