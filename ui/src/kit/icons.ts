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

/** The number attributes of one shape of our own glyph markup. */
function shapeNumbers(attrs: string): Record<string, number> {
  const out: Record<string, number> = {};
  for (const m of attrs.matchAll(/([a-z]+)="(-?[\d.]+)"/g)) out[m[1] as string] = Number(m[2]);
  return out;
}

/**
 * Strokes a glyph of the icon set on a canvas, `size` px square at (x, y), as the page draws it
 * (2-unit strokes, round caps and joins on the 24-unit grid). Paths, rectangles and circles.
 */
export function drawIcon(ctx: CanvasRenderingContext2D, name: string, x: number, y: number, size: number, color: string): void {
  const markup = BASE_ICONS[name] ?? APP_ICONS[name];
  if (!markup) return;
  ctx.save();
  ctx.translate(x, y);
  ctx.scale(size / 24, size / 24);
  ctx.strokeStyle = color;
  ctx.lineWidth = 2;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const m of markup.matchAll(/<(path|rect|circle)\b([^>]*)\/>/g)) {
    const kind = m[1];
    const attrs = m[2] ?? '';
    if (kind === 'path') {
      const d = /\bd="([^"]*)"/.exec(attrs)?.[1];
      if (d) ctx.stroke(new Path2D(d));
      continue;
    }
    const n = shapeNumbers(attrs);
    ctx.beginPath();
    if (kind === 'circle') ctx.arc(n.cx ?? 0, n.cy ?? 0, n.r ?? 0, 0, Math.PI * 2);
    else ctx.roundRect(n.x ?? 0, n.y ?? 0, n.width ?? 0, n.height ?? 0, n.rx ?? 0);
    ctx.stroke();
  }
  ctx.restore();
}
