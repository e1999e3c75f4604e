// The menus that act on a header's curve: apply a preset, delete a user preset, copy the curve to
// other headers; and the dialog that saves the curve as a preset of the user's own.

import { deepCopy, type JsonObject } from '../base/json';
import type { AppHost } from '../app/app_host';
import { curvePresets, isBuiltinPresetName, presetLabelKey, type CurvePreset } from '../core/presets';
import { textOf } from '../kit/i18n';
import { askConfirmAt, askText, openMenu, showToast, type MenuItem } from '../kit/surfaces';
import { applyCurvePreset, cloneCurve, copyCurveInto } from './model/channel_model';
import { editChannelLoud, editHeader } from './channel_edit';

export const presetLabel = (p: CurvePreset): string => (p.builtin ? textOf(presetLabelKey(p)) : p.name);

const undoAction = (app: AppHost) => ({ label: textOf('common.undo'), run: () => app.undo() });
const nextTurn = (fn: () => void): void => { setTimeout(fn, 0); };

export function applyPresetToChannel(app: AppHost, id: string, preset: CurvePreset): void {
  editHeader(app, id, (ch) => applyCurvePreset(ch, preset));
  showToast(textOf('curve.presetApplied').replace('{0}', presetLabel(preset)), { tone: 'ok', action: undoAction(app) });
}

export function saveCurvePreset(app: AppHost, name: string, curve: unknown): void {
  const n = name.trim();
  if (!n) return;
  const stored = isBuiltinPresetName(n) ? textOf('app.preset.custom').replace('{n}', n) : n;
  app.ui.editUi((ui) => {
    const entry = { name: stored, curve: cloneCurve(curve) };
    const i = ui.curvePresets.findIndex((p) => p.name === stored);
    if (i >= 0) ui.curvePresets[i] = entry;
    else ui.curvePresets.push(entry);
  });
}

export function deleteCurvePreset(app: AppHost, name: string): void {
  app.ui.editUi((ui) => { ui.curvePresets = ui.curvePresets.filter((p) => p.name !== name); });
}

export async function savePresetFromChannel(app: AppHost, id: string, anchor: Element): Promise<void> {
  const ch = app.channelConfig(id);
  if (!ch) return;
  const name = await askText({
    title: textOf('curve.presetSave'), label: textOf('curve.presetNamePrompt'), okLabel: textOf('curve.presetSave'), value: '',
    validate: (text: string) => {
      const t = text.trim();
      if (!t) return textOf('curve.presetNameRequired');
      if (isBuiltinPresetName(t)) return textOf('curve.presetNameBuiltin');
      return null;
    },
  });
  if (name === null) return;
  const n = name.trim();
  if (app.uiSettings.curvePresets.some((p) => p.name === n)) {
    const ok = await askConfirmAt(anchor, {
      title: textOf('curve.presetSave'), text: textOf('curve.presetOverwrite').replace('{0}', n), confirmLabel: textOf('curve.presetReplace'),
    });
    if (!ok) return;
  }
  const now = app.channelConfig(id) ?? ch;
  saveCurvePreset(app, n, now.curve);
  showToast(textOf('curve.presetSaved').replace('{0}', n), { tone: 'ok' });
}

export function deleteUserPreset(app: AppHost, preset: CurvePreset): void {
  if (preset.builtin) return;
  const kept = deepCopy(preset.curve);
  deleteCurvePreset(app, preset.name);
  showToast(() => textOf('curve.presetDeleted').replace('{0}', preset.name), {
    action: { label: () => textOf('common.undo'), run: () => saveCurvePreset(app, preset.name, kept) },
  });
}

export function openDeletePresetMenu(anchor: Element, app: AppHost): void {
  const user = curvePresets(app.uiSettings.curvePresets).filter((p) => !p.builtin);
  openMenu(anchor, user.map((p) => ({ label: p.name, icon: 'trash', danger: true, run: () => deleteUserPreset(app, p) })), true);
}

export function openPresetMenu(anchor: Element, app: AppHost, id: string): void {
  const all = curvePresets(app.uiSettings.curvePresets);
  const user = all.filter((p) => !p.builtin);
  const items: MenuItem[] = [{ header: textOf('ct.ch.builtin') }];
  for (const p of all.filter((x) => x.builtin)) items.push({ label: presetLabel(p), icon: 'curve', run: () => applyPresetToChannel(app, id, p) });
  if (user.length > 0) {
    items.push({ header: textOf('ct.ch.user') });
    for (const p of user) items.push({ label: p.name, icon: 'curve', run: () => applyPresetToChannel(app, id, p) });
  }
  items.push('sep', { label: textOf('ct.ch.savePreset'), icon: 'plus', run: () => { void savePresetFromChannel(app, id, anchor); } });
  if (user.length > 0) {
    items.push({ label: textOf('ct.ch.deletePreset'), icon: 'trash', run: () => nextTurn(() => openDeletePresetMenu(anchor, app)) });
  }
  openMenu(anchor, items, true);
}

/** The preset menu and the save dialog as the frame opens them (context bar, palette): the header page's own. */
export const curvePresetMenu = openPresetMenu;
export const savePresetPrompt = savePresetFromChannel;

export function openCopyCurveMenu(anchor: Element, app: AppHost, id: string): void {
  const read = app.channelConfig(id);
  if (!read) return;
  nextTurn(() => {
    const source = (): JsonObject => app.channelConfig(id) ?? read;
    const targets = app.channels.filter((h) => h.owned && h.id !== id && app.channelConfig(h.id) !== null);
    const items: MenuItem[] = targets.map((t) => ({
      label: t.name, icon: t.kind === 'pump' ? 'pump' : 'fan',
      run: () => {
        editChannelLoud(app, t.id, (ch) => copyCurveInto(source(), ch));
        showToast(textOf('ct.ch.copied').replace('{a}', t.name), { tone: 'ok', action: undoAction(app) });
      },
    }));
    if (targets.length === 0) items.push({ label: textOf('ct.ch.noOther'), disabled: true });
    if (targets.length > 1) {
      items.push('sep', {
        label: textOf('ct.ch.copyAll').replace('{n}', String(targets.length)), icon: 'copy',
        run: () => {
          const src = deepCopy(source());
          targets.forEach((t, i) => editChannelLoud(app, t.id, (ch) => copyCurveInto(src, ch), i === 0 ? 'start' : 'continue'));
          showToast(textOf('ct.ch.copiedAll').replace('{n}', String(targets.length)), { tone: 'ok', action: undoAction(app) });
        },
      });
    }
    openMenu(anchor, items, true);
  });
}
