// The controller's surfaces in the page: the kit's toasts, popovers and dialogs, the calibration
// mode dialog, the file chooser, the download and the reload.

import type { HostSurfaces } from '../core/host_surfaces';
import { createEl } from '../kit/dom';
import { countText, textOf } from '../kit/i18n';
import { makeButton, primaryButton } from '../kit/controls';
import { askConfirm, askConfirmAt, askText, openDialog, showToast } from '../kit/surfaces';
import { laidOut } from '../core/commands';


export function pageSurfaces(): HostSurfaces {
  return {
    toast: (message, opts) => showToast(message, opts ?? {}),
    confirm: (anchor, ask) => (laidOut(anchor) ? askConfirmAt(anchor, ask) : askConfirm(ask)),
    prompt: (ask, returnFocus) => askText({
      title: ask.title, label: ask.label, okLabel: ask.okLabel, value: ask.value, validate: ask.validate,
      note: ask.note, icon: ask.icon, maxLength: ask.maxLength,
      returnFocus: returnFocus instanceof HTMLElement ? returnFocus : null,
    }),
    calibrationMode: (count, all) => new Promise((resolve) => {
      let result: 'chain' | 'parallel' | null = null;
      const choose = (m: 'chain' | 'parallel') => {
        result = m;
        dlg.close();
      };
      const dlg = openDialog({
        title: countText(textOf(all ? 'app.calb.titleAll' : 'app.calb.title'), count), icon: 'radar', iconTone: 'info',
        body: createEl('p', { class: 'm-text' }, textOf('app.calb.text')),
        actions: [makeButton({ label: textOf('app.calb.parallel'), size: 'md', onClick: () => choose('parallel') }),
          primaryButton({ label: textOf('app.calb.chain'), onClick: () => choose('chain') })],
        onClose: () => resolve(result),
      });
    }),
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
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    },
    reload: () => location.reload(),
  };
}
