// A quit held because the disk still refuses a test report, the archived models or a learned
// model: the page says what could not be saved and offers to quit anyway (they are lost) or, kept
// open, to try again. A page that opens (or comes back) while the quit is held asks the program
// and puts the same question; one question at a time.

import type { HostContext } from '../core/host_context';
import type { UnsavedItem } from '../core/bridge';
import { fillTemplate, textOf } from '../kit/i18n';

const tx = (key: string, values: Record<string, unknown>): string => fillTemplate(textOf(key), values);

const itemText = (i: UnsavedItem): string =>
  i.kind === 'report' ? tx('app.quit.report', { id: i.id }) : textOf(i.kind === 'model' ? 'app.quit.model' : 'app.quit.models');

export function unsavedItemsText(items: readonly UnsavedItem[]): string {
  return items.map(itemText).join(', ');
}

/** Several items, or the archived models, are many; one report or one model is one. */
const many = (items: readonly UnsavedItem[]): boolean => items.length > 1 || items[0]?.kind === 'models';

/** The question's text, its words agreeing in number with what could not be saved. */
export function questionText(items: readonly UnsavedItem[]): string {
  return tx(many(items) ? 'app.quit.textMany' : 'app.quit.text', { what: unsavedItemsText(items) });
}

/** What the page says once the user kept Kestrova open, agreeing in number likewise. */
export function keptText(items: readonly UnsavedItem[]): string {
  return tx(many(items) ? 'app.quit.keptMany' : 'app.quit.kept', { what: unsavedItemsText(items) });
}

/** The hosts whose page shows the question now. */
const asking = new WeakSet<HostContext>();

export async function askAboutUnsavedQuit(host: HostContext, items: readonly UnsavedItem[]): Promise<void> {
  if (items.length === 0 || asking.has(host)) return;
  asking.add(host);
  let quit: boolean;
  try {
    quit = await host.surfaces.confirm(null, {
      title: textOf('app.quit.title'), text: questionText(items), confirmLabel: textOf('app.quit.anyway'), danger: true,
    });
  } finally {
    asking.delete(host);
  }
  if (quit) {
    await host.bridge.quitAnyway();
    return;
  }
  host.surfaces.toast(() => keptText(items), { tone: 'warn', action: { label: () => textOf('app.quit.retry'), run: () => void host.bridge.quitRetry() } });
}

/** Asks the program whether a quit is held, and puts its question when one is. */
export async function askIfQuitHeld(host: HostContext): Promise<void> {
  const items = await host.bridge.quitUnsaved();
  await askAboutUnsavedQuit(host, items);
}
