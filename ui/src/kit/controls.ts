// The standard controls: buttons, icon and tool buttons, segmented choices, switches.

import { createEl, setAttr, setClass } from './dom';
import { iconSvg } from './icons';

export interface ButtonOptions {
  label?: string;
  icon?: string;
  act?: string;
  title?: string;
  disabled?: boolean;
  disabledReason?: string;
  autofocus?: boolean;
  variant?: 'acc' | 'warn' | 'danger';
  size?: 'xs' | 'md' | 'lg';
  block?: boolean;
  onClick?: (ev: MouseEvent) => void;
}

function baseButton(cls: string, o: ButtonOptions): HTMLButtonElement {
  const title = o.disabled && o.disabledReason ? o.disabledReason : o.title;
  return createEl('button', {
    type: 'button',
    class: cls,
    'data-act': o.act,
    title,
    disabled: o.disabled === true,
    autofocus: o.autofocus === true,
    onClick: o.onClick,
  }, o.icon ? iconSvg(o.icon, 's12') : null, o.label ? createEl('span', { class: 'lbl' }, o.label) : null);
}

export function makeButton(o: ButtonOptions = {}): HTMLButtonElement {
  const cls = ['btn', o.variant, o.size, o.block ? 'block' : ''].filter(Boolean).join(' ');
  return baseButton(cls, o);
}

export const primaryButton = (o: ButtonOptions = {}): HTMLButtonElement => baseButton(`btn-primary${o.block ? ' block' : ''}`, o);
export const linkButton = (o: ButtonOptions = {}): HTMLButtonElement => baseButton('link-btn', o);

/** Shows the button as busy; the returned function puts its children back. */
export function setBusy(button: HTMLElement, label?: string): () => void {
  const saved = [...button.childNodes].map((n) => n.cloneNode(true));
  button.classList.add('busy');
  if (label !== undefined) {
    const icon = button.querySelector('svg.ic');
    button.replaceChildren(...(icon ? [icon.cloneNode(true)] : []), createEl('span', { class: 'lbl' }, label));
  }
  return () => {
    button.classList.remove('busy');
    button.replaceChildren(...saved);
  };
}

export interface IconButtonOptions {
  icon: string;
  label: string;
  size?: 'sm' | 'xs';
  on?: boolean;
  act?: string;
  disabled?: boolean;
  disabledReason?: string;
  onClick?: (ev: MouseEvent) => void;
}

export function iconButton(o: IconButtonOptions): HTMLButtonElement {
  const cls = ['icon-btn', o.size, o.on ? 'on' : ''].filter(Boolean).join(' ');
  return createEl('button', {
    type: 'button', class: cls, title: o.disabled && o.disabledReason ? o.disabledReason : o.label, 'aria-label': o.label,
    'aria-pressed': o.on === undefined ? undefined : String(o.on), 'data-act': o.act, disabled: o.disabled === true, onClick: o.onClick,
  }, iconSvg(o.icon, o.size === 'xs' ? 's12' : ''));
}

export interface ToolButtonOptions extends Omit<IconButtonOptions, 'size'> { kbd?: string; title?: string }

export function toolButton(o: ToolButtonOptions): HTMLButtonElement {
  const title = o.disabled && o.disabledReason ? o.disabledReason : o.title ?? (o.kbd ? `${o.label} (${o.kbd})` : o.label);
  return createEl('button', {
    type: 'button', class: 'tool', title, 'aria-pressed': String(o.on === true), 'data-act': o.act, disabled: o.disabled === true, onClick: o.onClick,
  }, iconSvg(o.icon), createEl('span', { class: 'tl' }, o.label), o.kbd ? createEl('span', { class: 'kbd' }, o.kbd) : null);
}

export interface SegItem { value: string; label?: string; icon?: string; disabled?: boolean; title?: string }
export type SegmentedEl = HTMLDivElement & { setValue(v: string): void };

export function segmented(o: { items: SegItem[]; value: string; label: string; kind?: 'nav' | 'form'; size?: 'sm'; full?: boolean; onChange?: (v: string) => void }): SegmentedEl {
  const cls = ['seg', o.kind === 'nav' ? 'nav' : '', o.size, o.full ? 'full' : ''].filter(Boolean).join(' ');
  const el = createEl('div', { class: cls, role: 'group', 'aria-label': o.label }) as SegmentedEl;
  const buttons = o.items.map((it) => createEl('button', {
    type: 'button', 'data-value': it.value, title: it.title, disabled: it.disabled === true,
    onClick: () => {
      if (el.getAttribute('data-value') === it.value) return;
      el.setValue(it.value);
      o.onChange?.(it.value);
    },
  }, it.icon ? iconSvg(it.icon, 's12') : null, it.label ?? null));
  el.append(...buttons);
  el.setValue = (v: string) => {
    setAttr(el, 'data-value', v);
    for (const b of buttons) {
      const on = b.getAttribute('data-value') === v;
      setClass(b, 'on', on);
      setAttr(b, 'aria-pressed', String(on));
    }
  };
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
    const enabled = buttons.filter((b) => !b.disabled);
    const i = enabled.indexOf(document.activeElement as HTMLButtonElement);
    if (i < 0 || enabled.length === 0) return;
    ev.preventDefault();
    const next = enabled[(i + (ev.key === 'ArrowRight' ? 1 : -1) + enabled.length) % enabled.length];
    next?.focus();
  });
  el.setValue(o.value);
  return el;
}

export function toggleSwitch(o: { checked?: boolean; label: string; visibleLabel?: boolean; size?: 'sm'; disabled?: boolean; onChange?: (checked: boolean) => void }): HTMLLabelElement {
  const input = createEl('input', {
    type: 'checkbox', role: 'switch', checked: o.checked === true, disabled: o.disabled === true,
    'aria-label': o.visibleLabel ? undefined : o.label,
  });
  input.checked = o.checked === true;
  input.addEventListener('change', () => o.onChange?.(input.checked));
  return createEl('label', { class: `switch${o.size ? ` ${o.size}` : ''}` }, input, createEl('span', { class: 'track' }),
    o.visibleLabel ? createEl('span', { class: 'lbl' }, o.label) : null);
}
