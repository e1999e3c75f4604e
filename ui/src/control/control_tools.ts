// The control workspace's tab and context-bar group: curve presets, copying the curve to other
// headers, calibration and releasing the manual overrides. The menus act on the selected header.

import type { AppHost } from '../app/app_host';
import type { WorkspaceTools } from '../app/contributions';
import { waitForEngine } from '../core/health';
import { deepCopy } from '../base/json';
import { setAttr, setDisabled, setHidden, setText } from '../kit/dom';
import { countText, fillTemplate, textOf } from '../kit/i18n';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { curvePresetMenu } from './preset_menus';

/** The selected header's id, or null when the selection is something else. */
export function selectedHeader(app: AppHost): string | null {
  const s = app.selection;
  return s?.kind === 'channel' ? s.id : null;
}

/** The other owned headers of the same kind, ticked one by one, then the copy in one undo step. */
function copyMenu(app: AppHost, ticks: Set<string>, anchor: Element, focusId?: string): void {
  const id = selectedHeader(app);
  const src = id ? app.channelConfig(id) : null;
  if (!id || !src) return;
  const me = app.channel(id);
  const cands = app.channels.filter((h) => h.owned && h.id !== id && h.kind === me?.kind);
  for (const t of [...ticks]) if (!cands.some((c) => c.id === t)) ticks.delete(t);
  const again = (focus?: string) => copyMenu(app, ticks, anchor, focus);
  const items: MenuItem[] = [{ header: fillTemplate(textOf('sh.ctl.copyHead'), { 0: me?.name ?? id }) }];
  if (cands.length === 0) items.push({ label: textOf('sh.ctl.copyNone'), disabled: true });
  else {
    for (const c of cands) {
      items.push({
        label: c.name, checked: ticks.has(c.id), run: () => {
          if (ticks.has(c.id)) ticks.delete(c.id);
          else ticks.add(c.id);
          again(c.id);
        },
      });
    }
    items.push('sep');
    const allTicked = cands.every((c) => ticks.has(c.id));
    items.push(allTicked
      ? { label: textOf('sh.ctl.copyClear'), icon: 'x', run: () => { ticks.clear(); again(); } }
      : { label: textOf('sh.ctl.copyPickAll'), icon: 'plus', run: () => { cands.forEach((c) => ticks.add(c.id)); again(); } });
    const n = ticks.size;
    items.push(n === 0 ? { label: textOf('sh.ctl.copyPick'), disabled: true } : {
      label: countText(textOf('sh.ctl.copyGo'), n), icon: 'copy', run: () => {
        const targets = [...ticks];
        app.pushUndo();
        for (const t of targets) app.fan.editChannel(t, (ch) => { ch.curve = deepCopy(src.curve); }, 'continue');
        app.note(countText(textOf('sh.ctl.copied'), targets.length));
      },
    });
  }
  const menu = openMenu(anchor, items);
  if (focusId) {
    const i = cands.findIndex((c) => c.id === focusId);
    menu.querySelectorAll<HTMLButtonElement>('.menu-item')[i]?.focus();
  }
}

function disable(b: HTMLButtonElement, reason: string | null, title: string): void {
  setDisabled(b, reason !== null);
  setAttr(b, 'title', reason ?? title);
}

export const controlTools: WorkspaceTools = {
  workspace: 'control',
  tab: { icon: 'curve', key: 'sh.ws.control', cmd: 'ws.control' },
  build(app, _d, bar) {
    // The copy menu's ticks outlive one opening of the menu, as the user ticks several headers.
    const ticks = new Set<string>();
    const presets = bar.button({
      id: 'ctx-presets', icon: 'sliders', key: 'sh.ctl.presets', menu: true,
      run: (b) => { const id = selectedHeader(app); if (id && app.channelConfig(id)) curvePresetMenu(b, app, id); },
    });
    const copy = bar.button({ id: 'ctx-copy', icon: 'copy', key: 'sh.ctl.copy', menu: true, run: (b) => copyMenu(app, ticks, b) });
    const calib = bar.button({
      id: 'ctx-calib', icon: 'radar', key: 'sh.ctl.calibrate', cmd: 'channel.calibrate',
      run: (b) => { const id = selectedHeader(app); if (id) void app.fan.calibrate(id, b); },
    });
    const release = bar.button({
      id: 'ctx-release', icon: 'bios', key: 'sh.ctl.releaseN', cmd: 'manual.releaseAll',
      run: () => { for (const id of Object.keys(app.engine.manual)) void app.fan.setManual(id, null); },
    });
    bar.onRefresh(() => {
      const id = selectedHeader(app);
      const h = id ? app.channel(id) : null;
      const owned = id ? app.channelConfig(id) !== null : false;
      const need = !id ? textOf('sh.ctl.needHeader') : !owned ? textOf('sh.ctl.needOwned') : null;
      disable(presets, need, textOf('sh.ctl.presetsT'));
      disable(copy, need, textOf('sh.ctl.copyT'));
      if (!id || !h) {
        disable(calib, textOf('sh.ctl.needHeader'), textOf('sh.ctl.calibrateT'));
        calib.classList.remove('waits');
      } else waitForEngine(calib, app.engine, textOf('sh.ctl.calibrateT'), app.fan.calibrating() || app.fan.identifying() ? textOf('sh.ctl.busy') : null);
      const n = Object.keys(app.engine.manual).length;
      setHidden(release, n === 0);
      const label = countText(textOf('sh.ctl.releaseN'), n);
      setText(release.querySelector('.opt-lbl') ?? release, label);
      // The button's name is its label with the count, not the text with its mark.
      setAttr(release, 'aria-label', label);
      setAttr(release, 'title', countText(textOf('sh.ctl.releaseNT'), n));
    });
    return [presets, copy, calib, release];
  },
};
