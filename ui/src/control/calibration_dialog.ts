// The question before a calibration batch: one fan after the other, or all at once, each with
// its rough duration.

import { createEl } from '../kit/dom';
import { makeButton, primaryButton } from '../kit/controls';
import { countText, textOf } from '../kit/i18n';
import { openDialog } from '../kit/surfaces';
import { calibrationDialogTitle, estimateCalibrationSeconds, formatRoughDuration, type CalibrationMode } from './model/calibration_model';

export function askCalibrationMode(count: number, all: boolean, returnFocus: Element | null): Promise<CalibrationMode | null> {
  return new Promise((resolve) => {
    let result: CalibrationMode | null = null;
    let chosen: CalibrationMode = 'chain';
    const title = calibrationDialogTitle(count, all);
    const option = (mode: CalibrationMode, label: string, desc: string) => {
      // The choice is named by its title alone and described by its line, so the two never run together.
      const descId = `cal-mode-${mode}-d`;
      const input = createEl('input', {
        type: 'radio', name: 'cal-mode', value: mode, checked: mode === 'chain', 'aria-label': textOf(label), 'aria-describedby': descId,
        onChange: () => { chosen = mode; },
      });
      const t = formatRoughDuration(estimateCalibrationSeconds(count, mode));
      return createEl('label', { class: 'radio-opt', 'data-mode': mode }, input,
        createEl('span', null, createEl('b', null, textOf(label)), createEl('span', { class: 'hint', id: descId }, textOf(desc).replace('{t}', t))));
    };
    const group = createEl('div', { class: 'radio-group', role: 'radiogroup', 'aria-label': textOf('app.calb.mode') },
      createEl('div', { class: 'form-label' }, textOf('app.calb.mode')),
      option('chain', 'app.calb.chain', 'app.calb.chainD'), option('parallel', 'app.calb.parallel', 'app.calb.parallelD'));
    const start = primaryButton({ label: textOf('app.calb.start'), icon: 'radar', onClick: () => { result = chosen; dlg.close(); } });
    const dlg = openDialog({
      title: countText(textOf(title.key), title.n), icon: 'radar', iconTone: 'info',
      body: createEl('div', null, createEl('p', { class: 'm-text' }, textOf('app.calb.desc')), group),
      actions: [makeButton({ label: textOf('common.cancel'), size: 'md', onClick: () => dlg.close() }), start],
      returnFocus: returnFocus instanceof HTMLElement ? returnFocus : null,
      onClose: () => resolve(result),
    });
    start.focus();
  });
}
