// A quit held because the disk still refuses a test report or the archived models: the page says
// what could not be saved and offers to quit anyway (they are lost) or, kept open, to try again.

import type { HostContext } from '../core/host_context';
import type { UnsavedItem } from '../core/bridge';
import { fillTemplate, textOf } from '../kit/i18n';

const tx = (key: string, values: Record<string, unknown>): string => fillTemplate(textOf(key), values);

export function unsavedItemsText(items: readonly UnsavedItem[]): string {
  return items.map((i) => (i.kind === 'report' ? tx('app.quit.report', { id: i.id }) : textOf('app.quit.models'))).join(', ');
}

export async function askAboutUnsavedQuit(host: HostContext, items: readonly UnsavedItem[]): Promise<void> {
  const what = unsavedItemsText(items);
  const quit = await host.surfaces.confirm(null, {
    title: textOf('app.quit.title'), text: tx('app.quit.text', { what }), confirmLabel: textOf('app.quit.anyway'), danger: true,
  });
  if (quit) {
    await host.bridge.quitAnyway();
    return;
  }
  host.surfaces.toast(() => tx('app.quit.kept', { what }), { tone: 'warn', action: { label: () => textOf('app.quit.retry'), run: () => void host.bridge.quitRetry() } });
}
