// The page's entry: the language of the first paint, the icon sprite and the bridge to the
// program. The views of the frame mount here as they arrive.

import { Bridge } from './core/bridge';
import { detectTransport } from './core/transport';
import { installAppIcons } from './kit/icons';
import { applyLanguage, applyStaticLabels, byId, initLanguage, onLanguageChange } from './kit/i18n';
import { setText } from './kit/dom';

async function boot(): Promise<void> {
  installAppIcons();
  applyStaticLabels();
  onLanguageChange(() => applyStaticLabels());
  const bridge = new Bridge(detectTransport());
  const ui = await bridge.getUiSettings();
  applyLanguage(ui.uiLang === 'fr' ? 'fr' : 'en');
  const ver = byId('sb-ver');
  if (ver) setText(ver, await bridge.appVersion());
}

initLanguage();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => { void boot().catch((err) => console.error('[kestrova] boot failed:', err)); });
} else {
  void boot().catch((err) => console.error('[kestrova] boot failed:', err));
}
