// The page's entry: the language of the first paint, then the composition root on the transport
// of the shell the page runs in.

import { detectTransport } from './core/transport';
import { initLanguage } from './kit/i18n';
import { bootInterface, type BootResult } from './frame/boot';

function start(): void {
  bootInterface(detectTransport()).then((r: BootResult) => {
    (window as unknown as { __ks?: BootResult }).__ks = r;
    document.documentElement.setAttribute('data-booted', 'true');
  }, (err: unknown) => console.error('[kestrova] boot failed:', err));
}

initLanguage();
// The start-up runs in a task of its own after the one that runs this script, so that neither holds
// the page up for the sum of both.
const startSoon = (): void => { setTimeout(start, 0); };
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startSoon);
else startSoon();
