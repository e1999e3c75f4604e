// The sensor picker: a small popup listing logical sensors on top and hardware sensors by hardware
// item, with a search field and keyboard navigation. One picker (or kit menu) is open at a time.

import type { AppHost } from '../app/app_host';
import type { SensorView } from '../core/host_views';
import { sensorTypeIcon } from '../core/health';
import { createEl, foldText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { closeMenu, placePopup, trackPopup } from '../kit/surfaces';
import { sensorReadingText } from './sensor_kit';

export interface PickerOptions {
  current?: string | null;
  type?: string;
  exclude?: readonly string[];
  logical?: 'temperature' | 'any';
  excludeLogical?: (id: string) => boolean;
  /** The popup's name: "Change sensor" unless the caller adds one (its button's label). */
  title?: string;
  onPick: (id: string) => void;
}

/** The hardware sensors offered: the current one always, else those of the type not excluded; hidden ones last. */
export function hardwareCandidates(sensors: readonly SensorView[], o: Omit<PickerOptions, 'onPick'>): SensorView[] {
  const type = o.type ?? 'Temperature';
  const ex = new Set(o.exclude ?? []);
  const list = sensors.filter((s) => s.hwId !== 'logical' && (s.id === o.current || (s.type === type && !ex.has(s.id))));
  return [...list.filter((s) => !s.hidden), ...list.filter((s) => s.hidden)];
}

/** The logical sensors offered: valid, single-unit, of the wanted type; then neither excluded nor removed. */
export function logicalCandidates(sensors: readonly SensorView[], o: Omit<PickerOptions, 'onPick'>): SensorView[] {
  if (!o.logical) return [];
  const type = o.logical === 'temperature' ? 'Temperature' : o.type ?? 'Temperature';
  const ex = new Set(o.exclude ?? []);
  return sensors.filter((s) => s.hwId === 'logical' && s.logical && s.logical.state !== 'invalid' && !s.logical.mixed && s.type === type)
    .filter((s) => s.id === o.current || (!ex.has(s.id) && !(o.excludeLogical?.(s.id) ?? false)));
}

export function openSensorPicker(anchor: Element, app: AppHost, o: PickerOptions): HTMLElement {
  closeMenu(false);
  const search = createEl('input', {
    type: 'search', class: 'pick-q', placeholder: textOf('ct.mix.search'), 'aria-label': textOf('ct.mix.search'), spellcheck: 'false', autocomplete: 'off',
  });
  const list = createEl('div', { class: 'pick-list', role: 'listbox' });
  const pop = createEl('div', { class: 'menu glass sensor-picker', role: 'dialog', 'aria-label': o.title ?? textOf('ct.mix.pick') }, search, list);
  const sensors = app.views.sensors;
  const hwName = (s: SensorView) => app.hardwareIndex().hardwareById.get(s.hwId)?.name ?? s.hwId;
  const logical = logicalCandidates(sensors, o);
  const hardware = hardwareCandidates(sensors, o);
  const pick = (id: string) => {
    closeMenu(true);
    o.onPick(id);
  };
  const row = (s: SensorView, logicalRow: boolean) => createEl('button', {
    type: 'button', class: `pick-row${s.hidden ? ' hid' : ''}`, role: 'option', 'data-id': s.id, 'aria-selected': String(s.id === o.current),
    onClick: () => pick(s.id),
  }, iconSvg(logicalRow ? 'logic' : sensorTypeIcon(s.type), 's12'), createEl('span', { class: 'lbl' }, s.name),
  createEl('span', { class: 'pv' }, sensorReadingText(s)));
  const render = () => {
    const q = foldText(search.value);
    const hit = (text: string) => q === '' || foldText(text).includes(q);
    const rows: Element[] = [];
    const lg = logical.filter((s) => hit(`${s.name} ${textOf(`pb.lg.op.${s.logical?.op ?? 'max'}`)}`));
    if (lg.length > 0) {
      rows.push(createEl('div', { class: 'menu-h micro xs' }, textOf('pb.pick.logical')));
      for (const s of lg) rows.push(row(s, true));
    }
    let group = '';
    for (const s of hardware.filter((x) => hit(x.name) || hit(x.lhmName) || hit(hwName(x)))) {
      const g = `${s.hwId}|${s.hidden}`;
      if (g !== group) {
        group = g;
        rows.push(createEl('div', { class: 'menu-h micro xs' }, s.hidden ? `${hwName(s)} · ${textOf('ct.mix.hidden')}` : hwName(s)));
      }
      rows.push(row(s, false));
    }
    if (rows.length === 0) rows.push(createEl('p', { class: 'hint' }, textOf('ct.mix.noMatch')));
    list.replaceChildren(...rows);
  };
  render();
  search.addEventListener('input', render);
  search.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    const first = list.querySelector<HTMLButtonElement>('.pick-row');
    if (first) pick(first.getAttribute('data-id') ?? '');
  });
  pop.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return;
    const rows = [...list.querySelectorAll<HTMLButtonElement>('.pick-row')];
    if (rows.length === 0) return;
    ev.preventDefault();
    const i = rows.indexOf(document.activeElement as HTMLButtonElement);
    const next = ev.key === 'ArrowDown' ? rows[Math.min(rows.length - 1, i + 1)] : i <= 0 ? (i < 0 ? rows[0] : rows[0]) : rows[i - 1];
    next?.focus();
  });
  list.addEventListener('wheel', (ev) => ev.stopPropagation(), { passive: true });
  document.body.appendChild(pop);
  placePopup(pop, anchor, true);
  trackPopup(pop, anchor);
  search.focus();
  list.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  return pop;
}
