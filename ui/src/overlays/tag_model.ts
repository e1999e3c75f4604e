// The scene tags' rules: the state of a ring group (emergency, missing, stalled, unbound) from the
// headers that drive it, and the placement that stacks tags above their anchors without overlaps.
// Pure: the callers read AppHost and measure the elements.

export type TagState = 'crit' | 'lost' | 'stalled' | 'unbound' | 'adv-warn' | 'adv-info';

export const TAG_PRIORITY: Readonly<Record<TagState, number>> = Object.freeze({ crit: 5, lost: 4, stalled: 3, unbound: 2, 'adv-warn': 1, 'adv-info': 0 });
export const TAG_DOT: Readonly<Record<TagState, string>> = Object.freeze({ crit: 'crit', lost: 'lost', stalled: 'warn', unbound: 'idle', 'adv-warn': 'warn', 'adv-info': 'idle' });

export interface RingHeader {
  health: string;
  owned: boolean;
  dutyPct: number | null;
  rpm: number | null;
  minStartPct: number;
}

/** A driven header that should turn (duty above its start duty) but reads no speed. */
export const headerStalled = (h: RingHeader): boolean =>
  h.owned && h.health === 'degraded' && typeof h.dutyPct === 'number' && typeof h.rpm === 'number' && h.dutyPct > h.minStartPct && h.rpm <= 0;

/**
 * The state of one ring group from the channel of each of its positions ('' when a position has none):
 * the highest priority among its headers' emergency, loss or stall, and unbound positions.
 */
export function ringState(channels: readonly string[], headerOf: (id: string) => RingHeader | null): TagState | null {
  let best: TagState | null = null;
  const take = (s: TagState) => {
    if (best === null || TAG_PRIORITY[s] > TAG_PRIORITY[best]) best = s;
  };
  if (channels.some((c) => !c)) take('unbound');
  for (const id of new Set(channels.filter(Boolean))) {
    const h = headerOf(id);
    if (!h) continue;
    if (h.health === 'crit') take('crit');
    else if (h.health === 'lost') take('lost');
    else if (headerStalled(h)) take('stalled');
  }
  return best;
}

export interface Rect { left: number; top: number; right: number; bottom: number }
export interface TagToPlace { w: number; h: number; ax: number; ay: number }
export interface PlacedTag { left: number; top: number; lead: number; rect: Rect }

/**
 * Places tags above their anchors, lowest anchor first; a tag that overlaps one already placed (with
 * 4 px of margin left and right, 3 px above and below) moves just above it, at most eight times.
 * `placed` may start with rectangles to avoid; it receives the new ones. Answers per tag (in the
 * given order) its position and leader length.
 */
export function placeTags(tags: readonly TagToPlace[], lift: number, placed: Rect[] = []): PlacedTag[] {
  const order = tags.map((_, i) => i).sort((a, b) => tags[b]!.ay - tags[a]!.ay);
  const out: PlacedTag[] = new Array(tags.length);
  for (const i of order) {
    const t = tags[i]!;
    const left = Math.round(t.ax - t.w / 2);
    let top = Math.round(t.ay - t.h - lift);
    for (let k = 0; k < 8; k++) {
      const hit = placed.find((r) => left < r.right + 4 && left + t.w > r.left - 4 && top < r.bottom + 3 && top + t.h > r.top - 3);
      if (!hit) break;
      top = Math.round(hit.top - 3 - t.h);
    }
    const rect = { left, top, right: left + t.w, bottom: top + t.h };
    placed.push(rect);
    out[i] = { left, top, lead: Math.max(0, Math.round(t.ay - (top + t.h))), rect };
  }
  return out;
}

/** The text the placed rectangles are compared by. */
export const rectsSignature = (rects: readonly Rect[]): string => rects.map((r) => `${r.left},${r.top},${r.right},${r.bottom}`).join(';');

const overlaps = (a: Rect, b: Rect): boolean => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

/**
 * Places labels beside their anchors: `gap` px below them (`down`) or above them, each moved on by its
 * height and 4 px, at most twice, while it overlaps a label already placed. A label that still
 * overlaps a placed one, or any of the `avoid` rectangles, is left out (null). Labels above their
 * anchors are placed lowest anchor first, labels below in the given order. Answers per label (in the
 * given order) its rectangle or null.
 */
export function placeLabelStack(labels: readonly TagToPlace[], down: boolean, gap: number, avoid: readonly Rect[] = []): (Rect | null)[] {
  const order = labels.map((_, i) => i);
  if (!down) order.sort((a, b) => labels[b]!.ay - labels[a]!.ay);
  const placed: Rect[] = [];
  const out: (Rect | null)[] = new Array(labels.length).fill(null);
  for (const i of order) {
    const t = labels[i]!;
    const left = Math.round(t.ax - t.w / 2);
    const step = (down ? 1 : -1) * (t.h + 4);
    let top = Math.round(down ? t.ay + gap : t.ay - gap - t.h);
    let rect = { left, top, right: left + t.w, bottom: top + t.h };
    for (let k = 0; k < 2 && placed.some((r) => overlaps(rect, r)); k++) {
      top += step;
      rect = { left, top, right: left + t.w, bottom: top + t.h };
    }
    if (placed.some((r) => overlaps(rect, r)) || avoid.some((r) => overlaps(rect, r))) continue;
    placed.push(rect);
    out[i] = rect;
  }
  return out;
}
