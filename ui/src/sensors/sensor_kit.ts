// What the sensor, logical-sensor and probe pages share: reading texts, the refreshers of a page's
// live parts, and the sensor row.

import type { SensorView } from '../core/host_views';
import { sensorTypeIcon, sensorValueText } from '../core/health';
import { createEl, setText } from '../kit/dom';
import { iconSvg } from '../kit/icons';
import { easeReading, type EaseKind } from '../kit/easing';
import type { Lang } from '../kit/format';

/** The digits a sensor type is shown with: one for temperatures, none otherwise. */
export const typeDigits = (type: string): number => (type === 'Temperature' ? 1 : 0);

export function sensorReadingText(s: Pick<SensorView, 'type' | 'value'> | null): string {
  return s ? sensorValueText(s.type, s.value, typeDigits(s.type)) : sensorValueText('Temperature', null);
}

/** A page's big live value, eased towards each new reading (key `insp:` and the sensor id), unit after it. */
export function bigReading(app: { lang: Lang; views: { sensor(id: string): Pick<SensorView, 'type' | 'value'> | null } }, id: string, type: string, live: LiveParts): HTMLElement {
  const unit = sensorValueText(type, 0, 0).replace(/^0/, '');
  const big = createEl('div', { class: 'big-val rd' }, createEl('span', { class: 'u' }, unit));
  const kind: EaseKind = type === 'Temperature' ? 't' : type === 'Fan' ? 'rpm' : type === 'Load' ? 'pct' : 'flow';
  const paint = () => easeReading(big, `insp:sensor:${id}`, app.views.sensor(id)?.value ?? null, typeDigits(type), app.lang, kind);
  paint();
  live.add(paint);
  return big;
}

/** A page's live parts: each refresher runs on every refresh of the page. */
export class LiveParts {
  private readonly fns: (() => void)[] = [];

  add(fn: () => void): void {
    this.fns.push(fn);
  }

  run(): void {
    for (const fn of this.fns) {
      try {
        fn();
      } catch (err) {
        console.error('[sensors] live part failed:', err);
      }
    }
  }
}

/** A row that shows a sensor (icon, name, live value) and selects it when clicked. */
export function sensorListRow(s: SensorView, live: LiveParts, read: (id: string) => SensorView | null, onClick: () => void, extra?: Element | null): HTMLElement {
  const value = createEl('span', { class: 'pv mono' }, sensorReadingText(s));
  live.add(() => setText(value, sensorReadingText(read(s.id))));
  return createEl('div', { class: 'li-row', 'data-id': s.id },
    createEl('button', { type: 'button', class: 'li-main', onClick },
      iconSvg(s.hwId === 'logical' ? 'logic' : sensorTypeIcon(s.type), 's12'), createEl('span', { class: 'lbl' }, s.name), value),
    extra ?? null);
}
