// The command registry shared by the palette, the hotkeys and the bar buttons that carry
// `data-cmd`: static commands by id with their key bindings, providers of listed items, the search
// with its scoring, the accent-insensitive highlight and the anchor a command's menu opens at.

import { createEl, foldText } from '../kit/dom';
import { keyText } from '../kit/i18n';

export const GROUPS = ['actions', 'headers', 'sensors', 'zones', 'profiles', 'presets', 'workspaces', 'options'] as const;
export type CommandGroup = (typeof GROUPS)[number];

export interface Command {
  id: string;
  title: () => string;
  group: CommandGroup;
  run: () => unknown;
  enabled?: () => boolean;
  reason?: () => string;
  icon?: string;
  /**
   * The key binding (the first is the one shown): modifiers `Ctrl+`, `Alt+`, `Shift+` in that
   * order, then a letter or digit as printed on the key ('F', '1', ','), or a key name ('Home',
   * 'Delete', 'F2', 'Numpad1'). Ctrl stands for Command on a Mac.
   */
  key?: string | readonly string[];
  /** The key belongs to the command only while this holds (the palette lists it regardless). */
  when?: () => boolean;
  /** A held key runs the command again (undo, redo); other bindings ignore auto-repeat. */
  repeat?: boolean;
  /** Reached by its key only: the palette does not list it. */
  hidden?: boolean;
  keywords?: () => string;
  pin?: () => boolean;
}

/** The bindings of a command, the shown one first. */
export function keysOf(cmd: Command): readonly string[] {
  if (cmd.key === undefined) return [];
  return typeof cmd.key === 'string' ? [cmd.key] : cmd.key;
}

/** A binding as the palette and the tabs show it: 'Alt 1', 'Shift F' ('Maj F' in French), 'Num 1', 'Esc'. */
export function keyLabel(key: string): string {
  return keyText(key).replace('Escape', 'Esc').replace('Numpad', 'Num ').replace(/\+(?=.)/g, ' ');
}

/** A tooltip with the key that does the same: 'Undo (Ctrl+Z)'. */
export const withKey = (text: string, key: string | null): string => (key ? `${text} (${keyText(key)})` : text);

/**
 * The binding a key press spells. Letters and digits come from the printed key (so they follow
 * the keyboard layout), from the key's place while Alt is held (Alt changes the character on
 * some layouts); the number pad is always named by place, whatever Num Lock says.
 */
export function chordOf(ev: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string {
  let name: string;
  const place = /^(?:Digit|Key)(.)$/.exec(ev.code ?? '');
  if ((ev.code ?? '').startsWith('Numpad') && /^Numpad\d$/.test(ev.code)) name = ev.code;
  else if (ev.altKey && place) name = place[1] as string;
  else if (ev.key.length === 1) name = ev.key.toUpperCase();
  else name = ev.key;
  return `${ev.ctrlKey || ev.metaKey ? 'Ctrl+' : ''}${ev.altKey ? 'Alt+' : ''}${ev.shiftKey ? 'Shift+' : ''}${name}`;
}

export type Provider = () => Command[];

/** One registry per page; tests make their own. */
export class CommandRegistry {
  private readonly statics = new Map<string, Command>();
  private readonly providers: Provider[] = [];

  /**
   * Adds a command, or replaces the one of its id in place. With `after`, a new command is listed
   * right after that one (an area's commands take their place among the others), else last.
   */
  register(cmd: Command, opts: { after?: string } = {}): void {
    const at = opts.after;
    if (at === undefined || this.statics.has(cmd.id) || !this.statics.has(at)) {
      this.statics.set(cmd.id, cmd);
      return;
    }
    const entries = [...this.statics];
    entries.splice(entries.findIndex(([id]) => id === at) + 1, 0, [cmd.id, cmd]);
    this.statics.clear();
    for (const [id, c] of entries) this.statics.set(id, c);
  }

  registerProvider(p: Provider): void {
    this.providers.push(p);
  }

  hasStatic(id: string): boolean {
    return this.statics.has(id);
  }

  list(): Command[] {
    const out = [...this.statics.values()];
    for (const p of this.providers) {
      try {
        out.push(...p());
      } catch (err) {
        console.error('[commands] provider failed:', err);
      }
    }
    return out;
  }

  find(id: string): Command | null {
    return this.statics.get(id) ?? this.list().find((c) => c.id === id) ?? null;
  }

  /** The command the binding belongs to now: bound to it and its `when` holding. */
  commandForKey(chord: string): Command | null {
    for (const cmd of this.statics.values()) {
      if (!keysOf(cmd).includes(chord)) continue;
      let now = true;
      try {
        now = cmd.when ? cmd.when() : true;
      } catch {
        now = false;
      }
      if (now) return cmd;
    }
    return null;
  }

  /** Whether any command is bound to the chord, whatever its `when` says. */
  isBound(chord: string): boolean {
    for (const cmd of this.statics.values()) if (keysOf(cmd).includes(chord)) return true;
    return false;
  }

  /** The shown binding of a static command as written ('Ctrl+Z'), or null. */
  keyOf(id: string): string | null {
    const cmd = this.statics.get(id);
    return cmd ? keysOf(cmd)[0] ?? null : null;
  }

  run(id: string): boolean {
    const cmd = this.find(id);
    if (!cmd || !isEnabled(cmd)) return false;
    try {
      const r = cmd.run();
      if (r instanceof Promise) r.catch((err: unknown) => console.error(`[commands] ${id} failed:`, err));
    } catch (err) {
      console.error(`[commands] ${id} failed:`, err);
    }
    return true;
  }
}

export function isEnabled(cmd: Command): boolean {
  if (!cmd.enabled) return true;
  try {
    return cmd.enabled();
  } catch {
    return false;
  }
}

export const safeText = (f: (() => string) | undefined): string => {
  if (!f) return '';
  try {
    return f();
  } catch {
    return '';
  }
};

const WORD_SPLIT = /[\s·/()\-:,]+/;

/** 4 title starts, 3 a word starts, 2 title contains, 1 keywords contain; +1 for an action scoring 4. */
export function matchScore(cmd: Command, q: string): number {
  if (q === '') return 1;
  const title = foldText(safeText(cmd.title));
  let s = 0;
  if (title.startsWith(q)) s = 4;
  else if (title.split(WORD_SPLIT).some((w) => w.startsWith(q))) s = 3;
  else if (title.includes(q)) s = 2;
  else if (foldText(safeText(cmd.keywords)).includes(q)) s = 1;
  if (s === 4 && cmd.group === 'actions') s = 5;
  return s;
}

export interface ResultGroup { group: CommandGroup; items: { cmd: Command; score: number; enabled: boolean }[] }

const SMALL_GROUPS: readonly CommandGroup[] = ['headers', 'sensors', 'zones', 'presets'];

export function searchCommands(query: string, list: Command[]): ResultGroup[] {
  const q = foldText(query).trim();
  const out: ResultGroup[] = [];
  for (const group of GROUPS) {
    const items = list
      .filter((c) => c.group === group && !c.hidden)
      .map((cmd, order) => ({ cmd, score: matchScore(cmd, q), enabled: isEnabled(cmd), order, pin: cmd.pin ? safePin(cmd) : false }))
      .filter((x) => x.score > 0)
      .sort((a, b) => Number(b.pin) - Number(a.pin) || b.score - a.score || Number(b.enabled) - Number(a.enabled) || a.order - b.order);
    const limit = q !== '' ? 12 : SMALL_GROUPS.includes(group) ? 6 : 50;
    const kept = items.slice(0, limit).map(({ cmd, score, enabled }) => ({ cmd, score, enabled }));
    if (kept.length > 0) out.push({ group, items: kept });
  }
  if (q !== '') {
    const rank = (g: ResultGroup) => g.items[0]?.score ?? 0;
    return out.map((g, i) => ({ g, i })).sort((a, b) => rank(b.g) - rank(a.g) || a.i - b.i).map((x) => x.g);
  }
  return out;
}

function safePin(cmd: Command): boolean {
  try {
    return cmd.pin?.() === true;
  } catch {
    return false;
  }
}

/** The title as written with the matched part wrapped in `mark`; accents and case ignored. */
export function highlightMatch(title: string, q: string): DocumentFragment {
  const frag = document.createDocumentFragment();
  const query = foldText(q).trim();
  let folded = '';
  const from: number[] = [];
  for (let i = 0; i < title.length;) {
    const cp = title.codePointAt(i) ?? 0;
    const ch = String.fromCodePoint(cp);
    const f = foldText(ch);
    for (let k = 0; k < f.length; k++) from.push(i);
    folded += f;
    i += ch.length;
  }
  const at = query === '' ? -1 : folded.indexOf(query);
  if (at < 0) {
    frag.append(title);
    return frag;
  }
  const start = from[at] ?? 0;
  const endIdx = at + query.length;
  const end = endIdx >= folded.length ? title.length : from[endIdx] ?? title.length;
  frag.append(title.slice(0, start), createEl('mark', null, title.slice(start, end)), title.slice(end));
  return frag;
}

/** Whether an element is in the page and laid out (it has a client rectangle). */
export const laidOut = (el: Element | null): el is HTMLElement => el !== null && el.isConnected && el.getClientRects().length > 0;

/** Where a command's menu or confirmation opens: its own visible button, a listed element, the omni button, the body. */
export function commandAnchor(id: string, ...ids: string[]): HTMLElement {
  for (const el of document.querySelectorAll<HTMLElement>('[data-cmd]')) {
    if (el.getAttribute('data-cmd') === id && laidOut(el)) return el;
  }
  for (const x of ids) {
    const el = document.getElementById(x);
    if (laidOut(el)) return el;
  }
  const omni = document.getElementById('tb-omni');
  return laidOut(omni) ? omni : document.body;
}

let clicksBound = false;

/** One click handler for every element that names a static command with `data-cmd`. */
export function bindCommandClicks(registry: () => CommandRegistry | null, root: Document | HTMLElement = document): void {
  if (clicksBound) return;
  clicksBound = true;
  root.addEventListener('click', (ev) => {
    const target = ev.target as Element | null;
    const el = target?.closest?.('[data-cmd]') as HTMLElement | null;
    if (!el || (el as HTMLButtonElement).disabled || el.getAttribute('aria-disabled') === 'true') return;
    const id = el.getAttribute('data-cmd') ?? '';
    const reg = registry();
    if (!id || !reg || !reg.hasStatic(id)) return;
    ev.preventDefault();
    reg.run(id);
  });
}
