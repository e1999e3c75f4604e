// The one keyboard dispatcher: a running test takes Escape first, then dialogs, then legacy
// overlays, then text fields, then the shortcuts.

import { closeMenu, isMenuOpen, topModal } from '../kit/surfaces';

export interface HotkeyDeps {
  workspace(): string;
  stageView(): string;
  setWorkspace(ws: 'cooling' | 'control' | 'sensors' | 'smart'): void;
  undo(): void;
  redo(): void;
  clearSelection(): void;
  deleteSelection(): boolean;
  toggleSceneTool(name: string): void;
  toggleGraphTool(name: string): void;
  setView(preset: string): void;
  frameSelection(): void;
  frameAll(): void;
  closeLegacyOverlay(el: HTMLElement): void;
  openOptions(): void;
  openPalette(): void;
  smartOff(): void;
  tuneActive(): boolean;
  abortTune(): void;
  renameSelection(): boolean;
  closeTopSurface(): boolean;
  promptCancelCalibration(): boolean;
}

const CAMERA: Record<string, string> = { Numpad1: 'front', Numpad3: 'side', Numpad7: 'top', Numpad5: 'iso' };
const WORKSPACE_KEYS: Record<string, 'cooling' | 'control' | 'sensors' | 'smart'> = { Digit1: 'cooling', Digit2: 'control', Digit3: 'sensors', Digit4: 'smart' };
const SCENE_TOOLS: Record<string, string> = { a: 'airflow', t: 'temps', l: 'labels' };
const GRAPH_TOOLS: Record<string, string> = { o: 'others', g: 'guides', p: 'points' };
const NOT_TEXT = new Set(['range', 'checkbox', 'radio', 'color', 'button', 'submit', 'reset', 'file', 'image']);

export function isTextInput(el: Element | null): boolean {
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if ((el as HTMLElement).isContentEditable) return true;
  if (el.tagName === 'INPUT') return !NOT_TEXT.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return false;
}

export function isShortcutKey(ev: KeyboardEvent): boolean {
  if (ev.code in CAMERA || ev.code === 'Home') return true;
  if (['Escape', 'Delete', 'F2'].includes(ev.key)) return true;
  return ['f', 'a', 't', 'l', 'o', 'g', 'p'].includes(ev.key.toLowerCase());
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

export function onKey(ev: KeyboardEvent, deps: HotkeyDeps): void {
  if (ev.defaultPrevented) return;
  if (topModal()) {
    if (plain(ev) && isShortcutKey(ev) && onSelect()) ev.preventDefault();
    return;
  }
  const overlays = legacyOverlays();
  if (overlays.length > 0) {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      if (isMenuOpen()) closeMenu(true);
      else deps.closeLegacyOverlay(overlays[overlays.length - 1] as HTMLElement);
    } else if (plain(ev) && isShortcutKey(ev) && onSelect()) ev.preventDefault();
    return;
  }
  if (isTextInput(document.activeElement)) {
    if (ev.key === 'Escape') (document.activeElement as HTMLElement).blur();
    return;
  }
  const ctrl = ev.ctrlKey || ev.metaKey;
  const k = ev.key.toLowerCase();
  if (ctrl && !ev.altKey && !ev.shiftKey && k === 'z') {
    ev.preventDefault();
    if (onSelect()) (document.activeElement as HTMLElement).blur();
    deps.undo();
    return;
  }
  if (ctrl && !ev.altKey && (k === 'y' || (ev.shiftKey && k === 'z'))) {
    ev.preventDefault();
    if (onSelect()) (document.activeElement as HTMLElement).blur();
    deps.redo();
    return;
  }
  if (ctrl && !ev.altKey && !ev.shiftKey) {
    if (k === 'k') {
      ev.preventDefault();
      deps.openPalette();
    } else if (ev.key === ',') {
      ev.preventDefault();
      deps.openOptions();
    }
    return;
  }
  if (ev.altKey && !ctrl && !ev.shiftKey) {
    const ws = WORKSPACE_KEYS[ev.code];
    if (ws || ev.code === 'KeyS') {
      ev.preventDefault();
      if (ev.repeat) return;
      if (ws) deps.setWorkspace(ws);
      else deps.smartOff();
    }
    return;
  }
  if (ctrl || ev.altKey) return;
  if (onSelect() && isShortcutKey(ev)) ev.preventDefault();
  if (ev.key === 'F2') {
    if (deps.renameSelection()) ev.preventDefault();
    return;
  }
  if (ev.key === 'Escape') {
    ev.preventDefault();
    if (onSelect()) (document.activeElement as HTMLElement).blur();
    escapeChain(deps);
    return;
  }
  if (ev.key === 'Delete') {
    if (!ev.repeat && deps.deleteSelection()) ev.preventDefault();
    return;
  }
  if (ev.repeat) return;
  if (deps.stageView() === 'graph') {
    const tool = ev.shiftKey ? undefined : GRAPH_TOOLS[k];
    if (tool) {
      ev.preventDefault();
      deps.toggleGraphTool(tool);
    }
    return;
  }
  const cam = CAMERA[ev.code];
  if (cam) {
    ev.preventDefault();
    deps.setView(cam);
    return;
  }
  const tool = ev.shiftKey ? undefined : SCENE_TOOLS[k];
  if (tool) {
    ev.preventDefault();
    deps.toggleSceneTool(tool);
    return;
  }
  if (k === 'f' && !ev.shiftKey) {
    ev.preventDefault();
    deps.frameSelection();
  } else if ((k === 'f' && ev.shiftKey) || ev.code === 'Home') {
    ev.preventDefault();
    deps.frameAll();
  }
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
