// Cards and rows of settings pages.

import { createEl, type Child } from './dom';
import { iconSvg } from './icons';
import { toggleSwitch } from './controls';
import { textOf } from './i18n';

export interface FoldCardOptions {
  id: string;
  title: string;
  summary?: string;
  folded?: boolean;
  extraHead?: Node;
  onToggle?: (folded: boolean) => void;
}

export type FoldCard = HTMLElement & { body: HTMLDivElement; head: HTMLButtonElement; sum: HTMLSpanElement };

export function foldCard(o: FoldCardOptions): FoldCard {
  const bodyId = `card-b-${o.id}`;
  // The fold button is named by the title alone; the summary describes it.
  const sum = createEl('span', { class: 'card-sum', id: `card-s-${o.id}` }, o.summary ?? '');
  const head = createEl('button', {
    type: 'button', class: 'card-head', 'aria-controls': bodyId, 'aria-expanded': String(!o.folded),
    'aria-labelledby': `card-t-${o.id}`, 'aria-describedby': sum.id,
  }, iconSvg('chev', 's10 chev'), createEl('span', { class: 'card-title', id: `card-t-${o.id}` }, o.title), sum);
  const body = createEl('div', { class: 'card-body', id: bodyId });
  const card = createEl('section', { class: `card${o.folded ? ' folded' : ''}`, 'data-card': o.id },
    o.extraHead ? createEl('div', { class: 'card-top' }, head, createEl('div', { class: 'card-extra' }, o.extraHead)) : head,
    body) as FoldCard;
  head.addEventListener('click', () => {
    const folded = card.classList.toggle('folded');
    head.setAttribute('aria-expanded', String(!folded));
    o.onToggle?.(folded);
  });
  card.body = body;
  card.head = head;
  card.sum = sum;
  return card;
}

export function settingRow(title: string, control: Child, opts: { desc?: string; disabled?: boolean; title?: string } = {}): HTMLDivElement {
  return createEl('div', { class: `set cset${opts.disabled ? ' dis' : ''}`, title: opts.title },
    createEl('div', { class: 'txt' }, createEl('div', { class: 't' }, title), opts.desc ? createEl('div', { class: 'd' }, opts.desc) : null),
    control);
}

/** A titled group of setting rows, as on the options tabs. */
export const group = (titleKey: string, ...rows: Node[]): HTMLElement =>
  createEl('div', { class: 'opt-group' }, createEl('div', { class: 'micro opt-gt' }, textOf(titleKey)), ...rows);

export function switchRow(title: string, checked: boolean, onChange: (on: boolean) => void, opts: { desc?: string; disabled?: boolean; title?: string } = {}): HTMLDivElement {
  return settingRow(title, toggleSwitch({ checked, label: title, size: 'sm', disabled: opts.disabled, onChange }), opts);
}

export function kvList(pairs: [string, Child][]): { el: HTMLDListElement; dd: HTMLElement[] } {
  const dd: HTMLElement[] = [];
  const el = createEl('dl', { class: 'kv' });
  for (const [k, v] of pairs) {
    const d = createEl('dd', null, v);
    dd.push(d);
    el.append(createEl('dt', null, k), d);
  }
  return { el, dd };
}

export const hintText = (text: string): HTMLParagraphElement => createEl('p', { class: 'hint chint' }, text);

export function lockedControl(lock: { editable: boolean; reason?: string }, control: HTMLElement): HTMLElement {
  return lock.editable ? control : createEl('span', { class: 'head-ctl', title: lock.reason }, control);
}
