// What floats above the interface: the toast line, modal dialogs with their stack and focus trap,
// confirmation and prompt dialogs, menus and anchored popovers (one open at a time).

import { errorMessage } from '../base/json';
import { createEl, focusables } from './dom';
import { iconSvg } from './icons';
import { makeButton, primaryButton, iconButton } from './controls';
import { onLanguageChange, textOf } from './i18n';
import { tokenMs } from './tokens';

// Toasts -------------------------------------------------------------------------------------------

/** A toast's text, or what writes it in the page's language: a toast given one follows a language change while it shows. */
export type ToastText = string | (() => string);

export interface ToastOptions {
  tone?: 'ok' | 'warn' | 'bad';
  icon?: string;
  action?: { label: ToastText; run: () => void };
}

export interface ToastHandle { dismiss(): void }

interface ToastEntry extends ToastOptions { msg: ToastText | Node; key: string; handle: ToastHandle }

const written = (t: ToastText): string => (typeof t === 'function' ? t() : t);

const MAX_WAITING = 5;
const queue: ToastEntry[] = [];
let showing: { key: string; dismiss: () => void } | null = null;

function toastHost(): HTMLElement {
  let host = document.getElementById('toasts');
  if (!host) {
    host = createEl('div', { class: 'toasts', id: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.appendChild(host);
  }
  return host;
}

/**
 * Where toasts go so that they do not lie over an open dialog: null keeps their place (no overlap),
 * else the distance from the window's top that puts them above the dialog when there is room, else
 * below it, else at the top edge.
 */
export function toastTopClear(toasts: { top: number; height: number }, dialog: { top: number; bottom: number }, viewHeight: number): number | null {
  if (toasts.top + toasts.height <= dialog.top || toasts.top >= dialog.bottom) return null;
  const above = dialog.top - 8 - toasts.height;
  if (above >= 8) return Math.round(above);
  if (dialog.bottom + 8 + toasts.height <= viewHeight - 8) return Math.round(dialog.bottom + 8);
  return 8;
}

/** Moves the shown toasts clear of the open dialog, if one is open. */
export function keepToastsClear(): void {
  const host = document.getElementById('toasts');
  if (!host) return;
  host.style.removeProperty('top');
  const dialogs = [...document.querySelectorAll<HTMLElement>('.scrim > .modal, .modal-overlay:not(.hidden) > .modal')];
  const d = dialogs[dialogs.length - 1]?.getBoundingClientRect();
  if (!d || d.height === 0 || host.childElementCount === 0) return;
  const t = host.getBoundingClientRect();
  const top = toastTopClear({ top: t.top, height: t.height }, d, window.innerHeight);
  if (top !== null) host.style.top = `${top}px`;
}

export function showToast(msg: ToastText | Node, opts: ToastOptions = {}): ToastHandle {
  const key = msg instanceof Node ? msg.textContent ?? '' : written(msg);
  const handle: ToastHandle = {
    dismiss: () => {
      if (showing && showing.key === key) showing.dismiss();
      else {
        const i = queue.findIndex((e) => e.key === key);
        if (i >= 0) queue.splice(i, 1);
      }
    },
  };
  if (showing?.key === key || queue.some((e) => e.key === key)) return handle;
  queue.push({ ...opts, msg, key, handle });
  while (queue.length > MAX_WAITING) queue.shift();
  if (!showing) showNextToast();
  return handle;
}

/** A `bad` toast: the error's message in the text's `{err}`, else its `{0}`, else after a space. */
export function toastError(err: unknown, text: string): ToastHandle {
  const m = errorMessage(err);
  let msg: string;
  if (text.includes('{err}')) msg = text.replace('{err}', m);
  else if (text.includes('{0}')) msg = text.replace('{0}', m);
  else msg = `${text} ${m}`;
  return showToast(msg, { tone: 'bad' });
}

function showNextToast(): void {
  const entry = queue.shift();
  if (!entry) {
    showing = null;
    return;
  }
  const icon = entry.icon ?? (entry.tone === 'ok' ? 'check' : entry.tone ? 'warn' : 'info');
  const msg = entry.msg;
  const msgEl = createEl('span', { class: 'msg' }, msg instanceof Node ? msg : written(msg));
  const el = createEl('div', { class: `toast${entry.tone ? ` ${entry.tone}` : ''}`, tabindex: '-1' }, iconSvg(icon, 's16'), msgEl);
  let relabel: (() => void) | null = null;
  let done = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pauses = 0;
  const life = tokenMs(entry.action ? '--t-toast-action' : '--t-toast') || (entry.action ? 10000 : 4500);

  const dismiss = () => {
    if (done) return;
    done = true;
    stopFollowing();
    if (timer) clearTimeout(timer);
    if (el.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    el.classList.add('out');
    setTimeout(() => {
      el.remove();
      showNextToast();
    }, tokenMs('--t-panel') || 200);
  };
  const arm = (ms: number) => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (pauses === 0 && !done) timer = setTimeout(dismiss, ms);
  };
  const pause = () => {
    pauses++;
    if (timer) clearTimeout(timer);
    timer = null;
  };
  el.addEventListener('pointerenter', pause);
  // Focus entering the toast pauses once; moving between its own parts (toast, action) does not
  // pause again, or the toast would outlive the focus leaving it.
  el.addEventListener('focusin', (ev) => {
    if (!el.contains(ev.relatedTarget as Node | null)) pause();
  });
  el.addEventListener('pointerleave', () => {
    pauses = Math.max(0, pauses - 1);
    arm(1800);
  });
  el.addEventListener('focusout', (ev) => {
    if (el.contains(ev.relatedTarget as Node | null)) return;
    pauses = Math.max(0, pauses - 1);
    arm(3000);
  });
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    dismiss();
  });
  if (entry.action) {
    const action = entry.action;
    let ran = false;
    const button = makeButton({
      label: written(action.label), size: 'xs', variant: 'acc', onClick: () => {
        if (ran) return;
        ran = true;
        action.run();
        dismiss();
      },
    });
    el.appendChild(button);
    if (typeof action.label === 'function') {
      const label = action.label;
      relabel = () => {
        const lbl = button.querySelector('.lbl') ?? button;
        lbl.textContent = label();
      };
    }
  }
  // A toast written by a function says it again in the new language; the key it was queued under stays.
  const stopFollowing = typeof msg === 'function' || relabel ? onLanguageChange(() => {
    if (typeof msg === 'function') msgEl.textContent = msg();
    relabel?.();
  }) : () => {};
  showing = { key: entry.key, dismiss };
  toastHost().appendChild(el);
  keepToastsClear();
  arm(life);
}

// Popups: menus and popovers -------------------------------------------------------------------------

interface OpenPopup { el: HTMLElement; anchor: Element; onClose?: () => void; outside: (ev: Event) => void; armTimer: ReturnType<typeof setTimeout> | null }
let popup: OpenPopup | null = null;

export const isMenuOpen = (): boolean => popup !== null;

export function closeMenu(returnFocus = false): void {
  const p = popup;
  if (!p) return;
  popup = null;
  p.el.remove();
  if (p.armTimer) clearTimeout(p.armTimer);
  document.removeEventListener('pointerdown', p.outside, true);
  document.querySelectorAll('.row.menu-open').forEach((r) => r.classList.remove('menu-open'));
  if (returnFocus && p.anchor.isConnected) (p.anchor as HTMLElement).focus?.();
  p.onClose?.();
}

/** Places a fixed popup under (or, without room, above) its anchor, kept 8 px inside the window. */
export function placePopup(el: HTMLElement, anchor: Element, alignRight = false): void {
  const a = anchor.getBoundingClientRect();
  el.style.position = 'fixed';
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  let left = alignRight ? a.right - w : a.left;
  let top = a.bottom + 6;
  if (top + h > vh - 8) top = a.top - 6 - h;
  left = Math.max(8, Math.min(left, vw - w - 8));
  top = Math.max(8, top);
  el.style.left = `${Math.round(left)}px`;
  el.style.top = `${Math.round(top)}px`;
}

export function trackPopup(el: HTMLElement, anchor: Element, onClose?: () => void): void {
  const outside = (ev: Event) => {
    const t = ev.target as Node | null;
    if (t && (el.contains(t) || anchor.contains(t))) return;
    closeMenu(false);
  };
  const p: OpenPopup = { el, anchor, onClose, outside, armTimer: null };
  popup = p;
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || popup !== p) return;
    ev.preventDefault();
    ev.stopPropagation();
    closeMenu(true);
  });
  // From the next turn, so the press that opened the popup does not close it.
  p.armTimer = setTimeout(() => {
    p.armTimer = null;
    if (popup === p) document.addEventListener('pointerdown', outside, true);
  }, 0);
}

export type MenuItem = 'sep' | { header: string } | {
  label: string; run?: () => void; icon?: string; checked?: boolean; swatch?: string; kbd?: string; danger?: boolean; disabled?: boolean;
  /** Data attributes of the item's button, by their dataset name (`viewPreset` is `data-view-preset`). */
  data?: Record<string, string>;
};

export function openMenu(anchor: Element, items: MenuItem[], alignRight = false): HTMLElement {
  closeMenu(false);
  const menu = createEl('div', { class: 'menu glass', role: 'menu' });
  const buttons: HTMLButtonElement[] = [];
  for (const item of items) {
    if (item === 'sep') {
      menu.appendChild(createEl('div', { class: 'menu-sep', role: 'separator' }));
      continue;
    }
    if ('header' in item) {
      menu.appendChild(createEl('div', { class: 'menu-h micro xs' }, item.header));
      continue;
    }
    const check = typeof item.checked === 'boolean';
    const lead = item.swatch
      ? createEl('span', { class: 'sw bar', style: `--sw: ${item.swatch}` })
      : check ? iconSvg(item.checked ? 'check' : '', 's12') : iconSvg(item.icon ?? '', 's12');
    const b = createEl('button', {
      type: 'button', class: `menu-item${item.danger ? ' danger' : ''}`, role: check ? 'menuitemcheckbox' : 'menuitem',
      'aria-checked': check ? String(item.checked) : undefined, disabled: item.disabled === true, tabindex: '-1',
    }, lead, createEl('span', { class: 'lbl' }, item.label), item.kbd ? createEl('span', { class: 'kbd' }, item.kbd) : null);
    for (const [k, v] of Object.entries(item.data ?? {})) b.dataset[k] = v;
    b.addEventListener('click', () => {
      closeMenu(true);
      item.run?.();
    });
    buttons.push(b);
    menu.appendChild(b);
  }
  menu.addEventListener('keydown', (ev) => {
    const enabled = buttons.filter((b) => !b.disabled);
    if (enabled.length === 0) return;
    const i = enabled.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    if (ev.key === 'ArrowDown') next = enabled[(i + 1) % enabled.length];
    else if (ev.key === 'ArrowUp') next = enabled[(i - 1 + enabled.length) % enabled.length];
    else if (ev.key === 'Home') next = enabled[0];
    else if (ev.key === 'End') next = enabled[enabled.length - 1];
    else if (ev.key === 'Tab') {
      closeMenu(false);
      return;
    }
    if (next) {
      ev.preventDefault();
      next.focus();
    }
  });
  document.body.appendChild(menu);
  placePopup(menu, anchor, alignRight);
  trackPopup(menu, anchor);
  anchor.closest('.row')?.classList.add('menu-open');
  buttons.find((b) => !b.disabled)?.focus();
  return menu;
}

export function confirmPopover(anchor: Element, o: { title: string; text: string; confirmLabel: string; cancelLabel: string; danger?: boolean }): Promise<boolean> {
  closeMenu(false);
  return new Promise((resolve) => {
    let settled = false;
    const settle = (v: boolean) => {
      if (settled) return;
      settled = true;
      resolve(v);
    };
    const pop = createEl('div', { class: 'pop confirm glass', role: 'dialog', 'aria-label': o.title });
    const cancel = makeButton({ label: o.cancelLabel, size: 'xs', onClick: () => { settle(false); closeMenu(true); } });
    const ok = makeButton({ label: o.confirmLabel, size: 'xs', variant: o.danger ? 'danger' : 'acc', onClick: () => { settle(true); closeMenu(true); } });
    pop.append(createEl('div', { class: 'pop-t' }, o.title), createEl('div', { class: 'pop-d' }, o.text), createEl('div', { class: 'btn-row end' }, cancel, ok));
    document.body.appendChild(pop);
    placePopup(pop, anchor, true);
    trackPopup(pop, anchor, () => settle(false));
    (o.danger ? cancel : ok).focus();
  });
}

// Modals ---------------------------------------------------------------------------------------------

export interface ModalOptions {
  title: string;
  desc?: string;
  icon?: string;
  iconTone?: 'warn' | 'bad' | 'info' | 'quiet';
  wide?: boolean;
  body?: Node;
  actions?: HTMLElement[];
  closeLabel?: string;
  returnFocus?: HTMLElement | null;
  onClose?: () => void;
}

export interface ModalHandle { el: HTMLElement; close(): void }
const stack: ModalHandle[] = [];

export const topModal = (): ModalHandle | null => stack[stack.length - 1] ?? null;

function randomId(): string {
  return Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

const EDITABLE = 'input[type=text]:not([readonly]), input:not([type]):not([readonly]), input[type=search]:not([readonly]), input[type=number]:not([readonly]), textarea:not([readonly])';

export function openModal(o: ModalOptions): ModalHandle {
  closeMenu(false);
  const before = document.activeElement as HTMLElement | null;
  let closed = false;
  const handle: ModalHandle = { el: null as unknown as HTMLElement, close: () => {} };
  const closeBtn = iconButton({ icon: 'x', label: o.closeLabel ?? 'Close', onClick: () => handle.close() });
  const titleId = `m-title-${randomId()}`;
  const dialog = createEl('div', {
    class: `modal${o.wide ? ' wide' : ''}`, role: 'dialog', 'aria-modal': 'true',
    'aria-labelledby': o.wide ? undefined : titleId, 'aria-label': o.wide ? o.title : undefined,
  });
  if (!o.wide) {
    dialog.appendChild(createEl('div', { class: 'm-head' },
      createEl('div', { class: `tile${o.iconTone ? ` ${o.iconTone}` : ''}` }, iconSvg(o.icon ?? 'info', 's16')),
      createEl('div', { class: 'm-txt' }, createEl('div', { class: 'm-title', id: titleId }, o.title), o.desc ? createEl('div', { class: 'm-desc' }, o.desc) : null),
      closeBtn));
  }
  if (o.body) dialog.appendChild(o.body);
  if (o.actions && o.actions.length > 0) dialog.appendChild(createEl('div', { class: 'm-actions' }, ...o.actions));
  const scrim = createEl('div', { class: 'scrim' }, dialog);
  handle.el = dialog;

  const onKey = (ev: KeyboardEvent) => {
    if (topModal() !== handle) return;
    if (ev.key === 'Escape') {
      if (ev.defaultPrevented) return;
      ev.preventDefault();
      ev.stopPropagation();
      if (isMenuOpen()) closeMenu(true);
      else handle.close();
      return;
    }
    if (ev.key === 'Tab' && !isMenuOpen()) {
      const f = focusables(dialog);
      const first = f[0];
      const last = f[f.length - 1];
      if (!first || !last) return;
      const active = document.activeElement;
      const inside = active !== null && dialog.contains(active);
      if (ev.shiftKey && (active === first || !inside)) {
        ev.preventDefault();
        last.focus();
      } else if (!ev.shiftKey && (active === last || !inside)) {
        ev.preventDefault();
        first.focus();
      }
    }
  };
  scrim.addEventListener('pointerdown', (ev) => {
    if (ev.target === scrim && topModal() === handle) handle.close();
  });
  handle.close = () => {
    if (closed) return;
    closed = true;
    if (popup && dialog.contains(popup.anchor)) closeMenu(false);
    scrim.remove();
    document.removeEventListener('keydown', onKey);
    const i = stack.indexOf(handle);
    if (i >= 0) stack.splice(i, 1);
    try {
      o.onClose?.();
    } finally {
      if (before && before.isConnected && before !== document.body) before.focus();
      else if (o.returnFocus && o.returnFocus.isConnected) o.returnFocus.focus();
      else {
        const top = topModal();
        if (top) focusables(top.el)[0]?.focus();
      }
    }
  };
  document.addEventListener('keydown', onKey);
  document.body.appendChild(scrim);
  stack.push(handle);
  keepToastsClear();

  const initial = dialog.querySelector<HTMLElement>('[autofocus]')
    ?? dialog.querySelector<HTMLElement>(EDITABLE)
    ?? (o.actions ?? []).find((a) => a.classList.contains('btn-primary'))
    ?? dialog.querySelector<HTMLElement>('.nav-item.active')
    ?? (o.wide ? focusables(dialog)[0] : closeBtn);
  initial?.focus();
  return handle;
}

export interface ConfirmOptions {
  title: string; text: string; confirmLabel: string; cancelLabel: string; closeLabel?: string; danger?: boolean; returnFocus?: HTMLElement | null;
}

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    let result = false;
    const cancel = makeButton({ label: o.cancelLabel, size: 'md', onClick: () => m.close() });
    const confirm = o.danger
      ? makeButton({ label: o.confirmLabel, size: 'md', variant: 'danger', onClick: () => { result = true; m.close(); } })
      : primaryButton({ label: o.confirmLabel, onClick: () => { result = true; m.close(); } });
    if (o.danger) cancel.setAttribute('autofocus', '');
    const m = openModal({
      title: o.title, icon: o.danger ? 'warn' : 'info', iconTone: o.danger ? 'bad' : 'info',
      body: createEl('p', { class: 'm-text' }, o.text), actions: [cancel, confirm], closeLabel: o.closeLabel,
      returnFocus: o.returnFocus, onClose: () => resolve(result),
    });
  });
}

export interface PromptOptions {
  title: string; label: string; value?: string; placeholder?: string; okLabel: string; cancelLabel: string; closeLabel?: string;
  validate?: (text: string) => string | null; returnFocus?: HTMLElement | null;
  note?: string; icon?: string; maxLength?: number;
}

export function promptDialog(o: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    let result: string | null = null;
    const input = createEl('input', {
      type: 'text', value: o.value ?? '', placeholder: o.placeholder, spellcheck: 'false', autocomplete: 'off', maxlength: o.maxLength,
      'aria-label': o.label || o.title,
    });
    input.value = o.value ?? '';
    const field = createEl('div', { class: 'field' }, input);
    const err = createEl('div', { class: 'form-err' });
    const submit = () => {
      const text = input.value.trim();
      const error = o.validate ? o.validate(text) : text === '' ? '' : null;
      if (error !== null) {
        field.classList.add('invalid');
        err.textContent = error;
        input.focus();
        return;
      }
      result = text;
      m.close();
    };
    input.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      submit();
    });
    const body = createEl('div', { class: 'form-row' }, createEl('label', { class: 'form-label' }, o.label), field, err,
      o.note ? createEl('p', { class: 'hint' }, o.note) : null);
    const m = openModal({
      title: o.title, icon: o.icon ?? 'pencil', body, closeLabel: o.closeLabel, returnFocus: o.returnFocus,
      actions: [makeButton({ label: o.cancelLabel, size: 'md', onClick: () => m.close() }), primaryButton({ label: o.okLabel, onClick: submit })],
      onClose: () => resolve(result),
    });
    input.focus();
    input.select();
  });
}

// Localised forms ----------------------------------------------------------------------------------

export const openDialog = (o: ModalOptions): ModalHandle => openModal({ ...o, closeLabel: o.closeLabel ?? textOf('common.close') });

export const askConfirm = (o: Omit<ConfirmOptions, 'cancelLabel' | 'closeLabel'>): Promise<boolean> =>
  confirmDialog({ ...o, cancelLabel: textOf('common.cancel'), closeLabel: textOf('common.close') });

export async function askText(o: Omit<PromptOptions, 'cancelLabel' | 'closeLabel'>): Promise<string | null> {
  const r = await promptDialog({ ...o, cancelLabel: textOf('common.cancel'), closeLabel: textOf('common.close') });
  // The Enter that submitted may still arrive as a key press: swallow it for one turn.
  const swallow = (ev: KeyboardEvent) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    ev.stopPropagation();
  };
  document.addEventListener('keypress', swallow, true);
  await new Promise((res) => setTimeout(res, 0));
  document.removeEventListener('keypress', swallow, true);
  return r;
}

export const askConfirmAt = (anchor: Element, o: { title: string; text: string; confirmLabel: string; danger?: boolean }): Promise<boolean> =>
  confirmPopover(anchor, { ...o, cancelLabel: textOf('common.cancel') });
