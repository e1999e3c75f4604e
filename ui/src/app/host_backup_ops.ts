// The backup of the settings: exporting them to a file, and restoring one after a confirmation
// (the page reloads on the restored settings).

import { errorMessage } from '../base/json';
import { labelText, textOf } from '../kit/i18n';
import { backupFileName, ConfigImportError } from '../core/backup';
import type { HostContext } from '../core/host_context';

/** The types the file picker offers: the backup's extension and its media type. */
export const BACKUP_FILE_TYPES = '.json,application/json';

/** What the backup needs besides the common host: the undo history, emptied before the reload. */
export interface BackupHost extends HostContext {
  readonly undoStack: { clear(): void };
}

export class BackupOps {
  constructor(private readonly host: BackupHost) {}

  async exportConfig(): Promise<void> {
    const host = this.host;
    try {
      await Promise.all([host.store.flushNow(), host.rigStore.flushNow()]);
      const text = await host.bridge.exportConfig();
      host.surfaces.download(backupFileName(new Date(host.timers.wallNow())), text);
      host.surfaces.toast(textOf('options.general.backupSaved'), { tone: 'ok' });
    } catch (err) {
      host.surfaces.toast(labelText(textOf('sh.gen.exportFailed'), errorMessage(err)), { tone: 'bad' });
      throw err;
    }
  }

  async importConfig(anchor: Element | null = null): Promise<void> {
    const host = this.host;
    if (host.locked()) return;
    try {
      const text = await host.surfaces.pickFile(BACKUP_FILE_TYPES);
      if (text === null) return;
      const ok = await host.surfaces.confirm(anchor, {
        title: textOf('options.general.backupImport'), text: textOf('options.general.backupConfirm'),
        confirmLabel: textOf('options.general.backupImport'), danger: true,
      });
      if (!ok) return;
      await Promise.all([host.store.flushNow(), host.rigStore.flushNow()]);
      await host.bridge.importConfig(text);
      host.store.discardPending();
      host.rigStore.discardPending();
      host.undoStack.clear();
      host.surfaces.reload();
    } catch (err) {
      const code = err instanceof ConfigImportError ? err.code : 'backend';
      if (code === 'tooNew') host.surfaces.toast(textOf('options.general.backupTooNew'), { tone: 'bad' });
      else if (code === 'parse' || code === 'notKestrova') host.surfaces.toast(textOf('options.general.backupBadFile'), { tone: 'bad' });
      else host.surfaces.toast(labelText(textOf('options.general.backupFailed'), errorMessage(err)), { tone: 'bad' });
    }
  }
}
