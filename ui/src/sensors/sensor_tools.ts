// The sensors workspace's tab and context-bar group: showing hidden sensors, the history window
// and the tray editor.

import type { WorkspaceTools } from '../app/contributions';
import { createEl, setAttr, setClass, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { segmented } from '../kit/controls';
import { iconSvg } from '../kit/icons';
import { toggleChip } from '../kit/status';

const HISTORY_WINDOWS = [[60_000, 'sh.hist.1'], [300_000, 'sh.hist.5'], [900_000, 'sh.hist.15']] as const;

export const sensorTools: WorkspaceTools = {
  workspace: 'sensors',
  tab: { icon: 'thermo', key: 'sh.ws.sensors', cmd: 'ws.sensors' },
  build(app, d, bar) {
    const lbl = createEl('span', { class: 'opt-lbl' });
    const chip = toggleChip(lbl, app.ui.showHiddenSensors, app.uiSettings.hiddenSensors.length, (on) => app.ui.setShowHiddenSensors(on));
    chip.id = 'ctx-show-hidden';
    // The label folds away in a narrow bar: the eye still says what the count is.
    chip.prepend(iconSvg('eye', 's16'));
    const count = chip.querySelector('.n')!;
    bar.relabel(() => {
      setText(lbl, textOf('sh.sen.hidden'));
      setAttr(chip, 'title', textOf('sh.sen.hiddenT'));
    });
    const seg = segmented({
      items: HISTORY_WINDOWS.map(([ms]) => ({ value: String(ms), label: String(ms) })), value: String(app.ui.historyWindowMs), label: 'history',
      kind: 'nav', size: 'sm', onChange: (v) => app.ui.setHistoryWindow(Number(v)),
    });
    bar.relabel(() => {
      setAttr(seg, 'aria-label', textOf('sh.sen.window'));
      seg.querySelectorAll('button').forEach((b, i) => setText(b, textOf(HISTORY_WINDOWS[i]?.[1] ?? '')));
    });
    bar.onRefresh(() => {
      const n = app.uiSettings.hiddenSensors.length;
      setText(count, String(n));
      setAttr(chip, 'aria-label', `${textOf('sh.sen.hidden')} (${n})`);
      setClass(chip, 'on', app.ui.showHiddenSensors);
      setAttr(chip, 'aria-pressed', String(app.ui.showHiddenSensors));
      seg.setValue(String(app.ui.historyWindowMs));
    });
    return [chip, bar.groupLabel('sh.sen.window'), seg,
      bar.button({ id: 'ctx-tray', icon: 'app', key: 'sh.sen.tray', titleKey: 'sh.sen.trayT', cmd: 'options.tray', run: () => app.openOptions('tray') })];
  },
};
