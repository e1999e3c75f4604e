// What the page asks of the program itself: a new scan of the hardware, the driver and the service,
// the log folder, the process list, the window, and the addresses it may open in the browser.

import { errorMessage } from '../base/json';
import type { HostContext } from '../core/host_context';
import type { SensorView } from '../core/host_views';
import { SENSOR_TYPES } from '../core/health';
import { fillTemplate, textOf } from '../kit/i18n';

/** The addresses the page may open in the browser. */
// The same three prefixes the program's open_url accepts: the product's site, the maker's site and
// the maker's domain. Anything else would only be refused by the program.
export const ALLOWED_URL_PREFIXES = ['https://kestrova.quorel.com/', 'https://www.quorel.com/', 'https://quorel.com/'];

/** What the program operations need besides the common host. */
export interface ProgramHost extends HostContext {
  readonly views: { readonly sensors: readonly SensorView[] };
}

/** How the hardware is read again: the boot's loader when it has one, else the snapshot is replaced. */
export interface SensorLoader {
  reloadSensors?: () => Promise<void>;
  setSnapshot(hw: unknown[]): void;
}

export class ProgramOps {
  private scanningNow = false;

  constructor(private readonly host: ProgramHost, private readonly loader: SensorLoader) {}

  get scanning(): boolean { return this.scanningNow; }

  /** Reads the hardware again: through the boot's loader, else straight from the bridge. */
  async reloadSensors(): Promise<void> {
    if (this.loader.reloadSensors) {
      await this.loader.reloadSensors();
      return;
    }
    const r = await this.host.bridge.listSensors();
    this.loader.setSnapshot(r.hardware);
  }

  /** Scans the hardware again and says what it found. */
  async rescan(): Promise<void> {
    const host = this.host;
    if (host.locked() || this.scanningNow) return;
    this.scanningNow = true;
    host.notify();
    try {
      await this.reloadSensors();
      host.checkSelection();
      host.notify();
      const controls = host.hardwareIndex().controlIds.length;
      const sensors = host.views.sensors.filter((s) => s.hwId !== 'logical' && (SENSOR_TYPES as readonly string[]).includes(s.type)).length;
      const text = textOf('app.scan.found').replace('{0}', this.fmt(controls)).replace('{1}', this.fmt(sensors));
      host.note(text);
      host.surfaces.toast(text, { tone: controls > 0 ? 'ok' : 'warn' });
    } catch (err) {
      host.surfaces.toast(fillTemplate(textOf('sidebar.scanFailed'), { err: errorMessage(err) }), { tone: 'bad' });
    } finally {
      this.scanningNow = false;
      host.notify();
    }
  }

  installDriver(): Promise<void> { return this.action(() => this.host.bridge.installDriver(), textOf('driver.installFailed'), true); }
  installService(): Promise<void> { return this.action(() => this.host.bridge.installService(), textOf('app.err.service'), true); }
  uninstallService(): Promise<void> { return this.action(() => this.host.bridge.uninstallService(), textOf('app.err.service'), false); }

  async openLogFolder(): Promise<void> {
    try {
      await this.host.bridge.openLogFolder();
    } catch (err) {
      this.host.surfaces.toast(textOf('sh.eng.logFailed').replace('{err}', errorMessage(err)), { tone: 'bad' });
    }
  }

  listProcesses(): Promise<string[]> { return this.host.bridge.listProcesses(); }

  /** Whether there is a window to minimise, maximise and close (a browser tab has none the program owns). */
  get hasWindow(): boolean { return this.host.bridge.hasWindow; }

  windowMinimize(): void { void this.host.bridge.windowMinimize(); }
  windowToggleMaximize(): void { void this.host.bridge.windowToggleMaximize(); }
  windowClose(): void { void this.host.bridge.windowClose(); }

  /** Opens one of the allowed addresses in the browser; any other is ignored. */
  openUrl(url: string): void {
    if (!ALLOWED_URL_PREFIXES.some((p) => url.startsWith(p))) return;
    void this.host.bridge.openExternal(url);
  }

  private fmt(n: number): string {
    return n.toLocaleString(this.host.lang === 'fr' ? 'fr-FR' : 'en-US');
  }

  private async action(run: () => Promise<void>, failText: string, rescanAfter: boolean): Promise<void> {
    const host = this.host;
    if (host.locked()) return;
    try {
      await run();
      if (rescanAfter) await this.reloadSensors().then(() => host.notify(), () => {});
    } catch (err) {
      host.surfaces.toast(failText.includes('{err}') ? failText.replace('{err}', errorMessage(err)) : `${failText} ${errorMessage(err)}`, { tone: 'bad' });
    } finally {
      void host.engineMonitor.refresh();
    }
  }
}
