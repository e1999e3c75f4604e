// The controller's surfaces in the page: the kit's toasts, popovers and dialogs, the calibration
// mode dialog, the file chooser, the download and the reload.

import type { HostSurfaces } from '../core/host_surfaces';
import { createEl } from '../kit/dom';
import { askConfirm, askConfirmAt, askText, showToast } from '../kit/surfaces';
import { laidOut } from '../core/commands';
import { askCalibrationMode } from '../control/calibration_dialog';


/** How long a download's temporary address lives after the browser was handed it. */
export const DOWNLOAD_RELEASE_MS = 2000;

export function pageSurfaces(): HostSurfaces {
  return {
    toast: (message, opts) => showToast(message, opts ?? {}),
    confirm: (anchor, ask) => (laidOut(anchor) ? askConfirmAt(anchor, ask) : askConfirm(ask)),
    prompt: (ask, returnFocus) => askText({
      title: ask.title, label: ask.label, okLabel: ask.okLabel, value: ask.value, validate: ask.validate,
      note: ask.note, icon: ask.icon, maxLength: ask.maxLength, placeholder: ask.placeholder,
      returnFocus: returnFocus instanceof HTMLElement ? returnFocus : null,
    }),
    calibrationMode: (count, all, anchor) => askCalibrationMode(count, all, anchor),
    pickFile: (accept) => new Promise((resolve) => {
      const input = createEl('input', { type: 'file', accept, hidden: true });
      input.addEventListener('change', () => {
        const f = input.files?.[0];
        input.remove();
        if (!f) {
          resolve(null);
          return;
        }
        f.text().then(resolve, () => resolve(null));
      });
      input.addEventListener('cancel', () => {
        input.remove();
        resolve(null);
      });
      document.body.appendChild(input);
      input.click();
    }),
    download: (name, text) => {
      const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
      const a = createEl('a', { href: url, download: name, hidden: true });
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
    },
    reload: () => location.reload(),
  };
}
