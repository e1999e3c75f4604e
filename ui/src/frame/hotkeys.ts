// The keyboard's precedence chain: a running test takes Escape first, then dialogs, then legacy
// overlays, then text fields, then Escape's own chain (menus, surfaces, calibration, selection).
// Every other key is a command's binding: the key press is spelled as a chord, the registry names
// the command it belongs to, and the registry runs it. Keys are written on the commands only.

import { chordOf, type CommandRegistry } from '../core/commands';
import { closeMenu, isMenuOpen, topModal } from '../kit/surfaces';

export interface HotkeyDeps {
  registry: CommandRegistry;
  clearSelection(): void;
  closeLegacyOverlay(el: HTMLElement): void;
  tuneActive(): boolean;
  abortTune(): void;
  closeTopSurface(): boolean;
  promptCancelCalibration(): boolean;
  /** Turns smart off and notes it, whatever its mode (Alt+S). */
  smartOff?(): void;
}

const NOT_TEXT = new Set(['range', 'checkbox', 'radio', 'color', 'button', 'submit', 'reset', 'file', 'image']);

export function isTextInput(el: Element | null): boolean {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if ((el as HTMLElement).isContentEditable) return true;
  if (el.tagName === 'INPUT') return !NOT_TEXT.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return false;
}

export function legacyOverlays(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.modal-overlay, .fan-db-overlay')].filter((e) => !e.classList.contains('hidden'));
}

let installed = false;

export function installHotkeys(deps: HotkeyDeps): void {
  if (installed) return;
  installed = true;
  document.addEventListener('change', (ev) => {
    const t = ev.target as HTMLElement | null;
    if (t?.tagName === 'SELECT') t.blur();
  });
  window.addEventListener('keydown', (ev) => onTestEscape(ev, deps), true);
  window.addEventListener('keydown', (ev) => onKey(ev, deps));
}

export function onTestEscape(ev: KeyboardEvent, deps: HotkeyDeps): void {
  if (ev.key !== 'Escape' || !deps.tuneActive()) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  if (!ev.repeat) deps.abortTune();
}

const plain = (ev: KeyboardEvent) => !ev.ctrlKey && !ev.metaKey && !ev.altKey;
const onSelect = () => (document.activeElement as HTMLElement | null)?.tagName === 'SELECT';

/** A plain key a command is bound to, which must not also change a focused list box. */
const isShortcutKey = (ev: KeyboardEvent, deps: HotkeyDeps) => plain(ev) && (ev.key === 'Escape' || deps.registry.isBound(chordOf(ev)));

export function onKey(ev: KeyboardEvent, deps: HotkeyDeps): void {
  if (ev.defaultPrevented) return;
  if (topModal()) {
    if (isShortcutKey(ev, deps) && onSelect()) ev.preventDefault();
    return;
  }
  const overlays = legacyOverlays();
  if (overlays.length > 0) {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      if (isMenuOpen()) closeMenu(true);
      else deps.closeLegacyOverlay(overlays[overlays.length - 1] as HTMLElement);
    } else if (isShortcutKey(ev, deps) && onSelect()) ev.preventDefault();
    return;
  }
  if (isTextInput(document.activeElement)) {
    if (ev.key === 'Escape') (document.activeElement as HTMLElement).blur();
    return;
  }
  if (ev.key === 'Escape' && plain(ev)) {
    ev.preventDefault();
    if (onSelect()) (document.activeElement as HTMLElement).blur();
    escapeChain(deps);
    return;
  }
  // Alt+S turns smart off in every state (it notes so even when smart was off), not only while the
  // palette's command is enabled.
  if (ev.altKey && !ev.ctrlKey && !ev.metaKey && !ev.shiftKey && ev.code === 'KeyS' && deps.smartOff) {
    ev.preventDefault();
    if (!ev.repeat) deps.smartOff();
    return;
  }
  const chord = chordOf(ev);
  const cmd = deps.registry.commandForKey(chord);
  if (!cmd) {
    if (isShortcutKey(ev, deps) && onSelect()) ev.preventDefault();
    return;
  }
  const chorded = ev.ctrlKey || ev.metaKey || ev.altKey;
  if (ev.repeat && !cmd.repeat) {
    if (chorded) ev.preventDefault();
    return;
  }
  ev.preventDefault();
  if (onSelect() && (ev.ctrlKey || ev.metaKey)) (document.activeElement as HTMLElement).blur();
  deps.registry.run(cmd.id);
}

export function escapeChain(deps: HotkeyDeps): void {
  if (isMenuOpen()) {
    closeMenu(true);
    return;
  }
  if (deps.closeTopSurface()) return;
  if (deps.promptCancelCalibration()) return;
  deps.clearSelection();
}
