// The update offer: the automatic and the asked-for check, installing the offered version (the
// settings saved first), and dismissing or skipping an offer.

import { errorMessage } from '../base/json';
import { labelText, textOf } from '../kit/i18n';
import type { HostContext } from '../core/host_context';
import type { UpdateCheck } from '../core/update_check';

export interface UpdateOffer { version: string; notes: string; msi: string }

/** How an update check ended; an offer, if any, is in `UpdateOps.update`. */
export type UpdateCheckOutcome = { kind: 'none' | 'update' } | { kind: 'error'; error: string };

/** "Couldn't check for updates: {error}" in the page's language. */
export function updateCheckFailedText(error: string): string {
  return labelText(textOf('update.checkFailed'), error);
}

export class UpdateOps {
  private offered: UpdateOffer | null = null;

  /** `announce` tells the title bar of a new offer, or that it went (null). */
  constructor(private readonly host: HostContext, private readonly check: UpdateCheck | null,
    private readonly announce: (u: { version: string; notes: string } | null) => void) {}

  /** The version offered and its notes, or null. */
  get update(): { version: string; notes: string } | null {
    return this.offered ? { version: this.offered.version, notes: this.offered.notes } : null;
  }

  startAutomatic(): void {
    this.check?.startAutomatic((r) => {
      if (r.kind === 'update') this.take(r.info);
    });
  }

  stopAutomatic(): void { this.check?.stopAutomatic(); }

  /**
   * Checks now; when the user asked (`forced`), an answer without an offer is toasted too, unless
   * the caller says it itself (`toast` false). Never rejects: the outcome says whether the check
   * failed, so that no caller reports "up to date" beside a failure.
   */
  async checkUpdate(forced = false, toast = forced): Promise<UpdateCheckOutcome> {
    const uc = this.check;
    if (!uc) return { kind: 'none' };
    try {
      const r = await uc.check(forced, forced);
      if (r.kind === 'update') this.take(r.info);
      else if (toast && r.kind === 'error') this.host.surfaces.toast(updateCheckFailedText(r.error), { tone: 'bad' });
      else if (toast) this.host.surfaces.toast(textOf('update.upToDate'), { tone: 'ok' });
      return r.kind === 'error' ? { kind: 'error', error: r.error } : { kind: r.kind };
    } catch (err) {
      console.error('[host] update check failed:', err);
      return { kind: 'error', error: errorMessage(err) };
    }
  }

  async installUpdate(): Promise<void> {
    const offer = this.offered;
    if (!offer) return;
    try {
      await Promise.all([this.host.store.flushNow(), this.host.rigStore.flushNow()]);
      await this.host.bridge.installUpdate(offer.msi);
    } catch (err) {
      this.host.surfaces.toast(textOf('update.installFailed').replace('{0}', errorMessage(err)), { tone: 'bad' });
      throw err;
    }
  }

  dismissUpdate(version: string): void {
    this.check?.dismiss(version);
    this.clear();
  }

  skipUpdate(version: string): void {
    this.check?.skip(version);
    this.clear();
  }

  private take(info: UpdateOffer): void {
    this.offered = { ...info };
    this.announce(this.update);
    this.host.notify();
  }

  private clear(): void {
    this.offered = null;
    this.announce(null);
    this.host.notify();
  }
}
