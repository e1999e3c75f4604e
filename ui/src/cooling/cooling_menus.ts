// What the outliner's cooling rows do: the Add menu, the zone, case and zone-row menus, the
// header and fan-model pickers opened from zone and pack rows, the probe row's buttons, and the
// fixes offered by the notes under zones. Every edit goes through AppHost and is guarded.

import type { AppHost } from '../app/app_host';
import { followUpAnchor, type RowAction } from '../app/outliner_rows';
import { countForModel, fitProblem } from '../rig/model/case_model';
import { CASE_MODEL_IDS, caseModelId, caseOf, hasRealSize } from '../rig/model/case_records';
import type { FanSpec } from '../rig/model/fan_records';
import { setBoardSide, setCaseModel, setTowerSize, setZoneContent, setZoneModel } from '../rig/model/rig_edit_model';
import { isGpuZone, isPushPull, radiatorOf, sideSpecId, zoneIds, zoneById, type Side } from '../rig/model/rig_records';
import { caseModelLabel, fitReasonText } from '../rig/model/rig_text_model';
import { fillTemplate, textOf } from '../kit/i18n';
import { askConfirmAt, closeMenu, openMenu, showToast, toastError, type MenuItem } from '../kit/surfaces';
import { freePumpHeader, rigText, zoneLabel, zoneTitle } from './cooling_kit';
import { headerMenuItems, openHeaderMenu, bindZoneHeader } from './header_menu';

/** Runs an edit; a failure is one error toast and nothing else. */
export function guard(edit: () => void): void {
  try {
    edit();
  } catch (err) {
    toastError(err, textOf('ol.failed'));
  }
}

/**
 * The mount zones as check items; choosing one enables it when needed and selects it. Opened from
 * the tree it lines up with its anchor's right edge, as the tree's other menus do.
 */
export function zoneMenu(app: AppHost, anchor: Element, alignRight = false): void {
  const items: MenuItem[] = [{ header: textOf('rig.zones') }];
  for (const id of zoneIds) {
    const z = zoneById(app.rig, id);
    items.push({
      label: zoneLabel(app, id), checked: !!z && z.enabled,
      run: () => guard(() => {
        if (!zoneById(app.rig, id)?.enabled) app.rigOps.setZoneEnabled(id, true);
        app.select('zone', id, { origin: 'outliner' });
      }),
    });
  }
  openMenu(anchor, items, alignRight);
}

export function addMenu(app: AppHost, anchor: Element): void {
  openMenu(anchor, [
    { label: textOf('ol.add.zone'), icon: 'case', run: () => zoneMenu(app, anchor, true) },
    { label: textOf('ol.add.profile'), icon: 'profile', run: () => { void app.profileOps.saveProfileAs(anchor); } },
    { label: textOf('ol.add.fanModel'), icon: 'library', run: () => app.openOptions('library') },
    { label: textOf('pb.ol.add.probe'), icon: 'probe', run: () => guard(() => app.probeOps.addProbe()) },
    { label: textOf('pb.ol.add.logical'), icon: 'logic', run: () => guard(() => { app.probeOps.addLogical({}, { select: true }); }) },
  ]);
}

export function caseMenu(app: AppHost, anchor: Element, row: Element | null): void {
  const c = caseOf(app.rig);
  const real = hasRealSize(c);
  const tx = rigText(app);
  const items: MenuItem[] = [{ header: textOf('ol.menu.caseModel') }];
  for (const id of CASE_MODEL_IDS) {
    items.push({ label: caseModelLabel(tx, id), checked: c.modelId === id, run: () => guard(() => { if (id !== caseModelId(app.rig)) app.editRig((r) => setCaseModel(r, id)); }) });
  }
  items.push({ header: textOf('ol.menu.moboSide') });
  for (const side of ['right', 'left'] as const) {
    items.push({ label: textOf(side === 'right' ? 'ol.menu.sideRight' : 'ol.menu.sideLeft'), checked: c.moboSide === side,
      run: () => guard(() => { if (caseOf(app.rig).moboSide !== side) app.editRig((r) => setBoardSide(r, side)); }) });
  }
  items.push({ header: textOf('ol.menu.towerSize') });
  for (const size of ['sff', 'mid', 'full'] as const) {
    items.push({
      label: textOf(size === 'sff' ? 'rig.towerSff' : size === 'mid' ? 'rig.towerMid' : 'rig.towerFull'), checked: !real && app.rig.towerSize === size,
      run: () => guard(() => { if (app.rig.towerSize !== size || hasRealSize(caseOf(app.rig))) app.editRig((r) => setTowerSize(r, size)); }),
    });
  }
  items.push('sep', { label: textOf('ol.add.zone'), icon: 'plus', run: () => zoneMenu(app, followUpAnchor(row, anchor), true) });
  openMenu(anchor, items, true);
}

/** Whether the header picker builds for a header. */
export function headerPickerReady(app: AppHost, current: string): boolean {
  try {
    headerMenuItems(app, { current, onPick: () => {} });
    return true;
  } catch {
    return false;
  }
}

export function pickHeader(app: AppHost, anchor: Element, zoneId: string, side: Side): void {
  const z = zoneById(app.rig, zoneId);
  if (!z) return;
  const current = side === 'pull' ? z.pullChannelId || '' : z.defaultChannelId || '';
  try {
    openHeaderMenu(anchor, app, { current, sameAsPush: side === 'pull', onPick: (id) => guard(() => bindZoneHeader(app, zoneId, side, null, id)) });
  } catch {
    closeMenu(false);
    showToast(textOf('ol.unavailable'), { tone: 'warn' });
  }
}

export function pickModel(app: AppHost, anchor: Element, zoneId: string, side: Side): void {
  const z = zoneById(app.rig, zoneId);
  if (!z) return;
  const gpu = isGpuZone(zoneId);
  app.openFanPicker(anchor, {
    size: z.fanSize, category: gpu ? 'gpu' : 'case', current: sideSpecId(z, side),
    onPick: (id: string) => guard(() => app.editRig((r) => { setZoneModel(r, zoneId, side, id); })),
    onLibrary: () => app.openOptions('library'),
    resizesZone: side === 'push' && !gpu, count: z.fanCount,
    snapTo: (m: FanSpec) => countForModel(app.rig, zoneId, m, zoneById(app.rig, zoneId)?.fanCount ?? z.fanCount),
    fit: gpu ? undefined : (m: FanSpec) => {
      const cur = zoneById(app.rig, zoneId);
      return cur ? fitReasonText(rigText(app), fitProblem(app.rig, cur, side, m)) || null : null;
    },
  } as never);
}

export function zoneRowMenu(app: AppHost, anchor: Element, row: HTMLElement | null, zoneId: string, rename: () => void): void {
  const z = zoneById(app.rig, zoneId);
  if (!z) return;
  const gpu = isGpuZone(zoneId);
  const rad = radiatorOf(z);
  const at = () => followUpAnchor(row, anchor);
  const items: MenuItem[] = [
    { label: textOf('ol.menu.rename'), icon: 'pencil', kbd: 'F2', run: rename },
    { label: textOf('ol.menu.model'), icon: 'fan', run: () => pickModel(app, at(), zoneId, 'push') },
    { label: textOf('ol.menu.header'), icon: 'header', disabled: !headerPickerReady(app, z.defaultChannelId || ''), run: () => pickHeader(app, at(), zoneId, 'push') },
  ];
  if (isPushPull(z)) items.push({ label: textOf('ol.menu.pullHeader'), icon: 'header', disabled: !headerPickerReady(app, z.pullChannelId || ''), run: () => pickHeader(app, at(), zoneId, 'pull') });
  if (!gpu) {
    items.push(rad
      ? { label: textOf('ol.menu.toAir'), icon: 'wind', run: () => guard(() => app.editRig((r) => setZoneContent(r, zoneId, 'air'))) }
      : { label: textOf('ol.menu.toRadiator'), icon: 'radiator', run: () => guard(() => app.editRig((r) => setZoneContent(r, zoneId, 'radiator', freePumpHeader(app)))) });
  }
  items.push('sep', {
    label: textOf('ol.menu.removeZone'), icon: 'trash', danger: true,
    run: () => {
      const cur = zoneById(app.rig, zoneId);
      if (!cur) return;
      void askConfirmAt(at(), {
        title: fillTemplate(textOf('ol.menu.removeZoneQ'), { n: zoneTitle(app, cur) }), text: textOf('ol.menu.removeZoneText'),
        confirmLabel: textOf('ol.menu.removeZone'), danger: true,
      }).then((ok) => { if (ok) guard(() => app.rigOps.setZoneEnabled(zoneId, false)); });
    },
  });
  openMenu(anchor, items, true);
}

export function probeMenu(app: AppHost, anchor: Element, probeId: string, rename: () => void): void {
  const p = app.probeOps.probe(probeId);
  if (!p) return;
  const items: MenuItem[] = [
    { label: textOf('ol.menu.rename'), icon: 'pencil', kbd: 'F2', run: rename },
    { label: textOf(p.visible ? 'pb.ol.hide' : 'pb.ol.show'), icon: p.visible ? 'eye-off' : 'eye', run: () => guard(() => app.probeOps.editProbe(probeId, (x) => { x.visible = !x.visible; })) },
  ];
  if (!p.builtin) items.push({ label: textOf('pb.ol.menu.center'), icon: 'target', run: () => guard(() => app.probeOps.editProbe(probeId, (x) => { x.pos = { x: 0.5, y: 0.5, z: 0.5 }; })) });
  items.push('sep', { label: textOf('pb.ol.menu.delete'), icon: 'trash', danger: true, run: () => guard(() => app.probeOps.deleteProbe(probeId)) });
  openMenu(anchor, items, true);
}

/** The cooling rows' actions, by the name their buttons carry. */
export const coolingActions: Record<string, RowAction> = {
  'add-zone': (c) => zoneMenu(c.app, c.el, true),
  'add-probe': (c) => guard(() => c.app.probeOps.addProbe()),
  'enable-zone': (c) => {
    const id = c.data?.zoneId;
    if (!id) return;
    guard(() => c.app.rigOps.setZoneEnabled(id, true));
    c.app.select('zone', id, { origin: 'outliner' });
  },
  'case-more': (c) => caseMenu(c.app, c.el, c.row),
  'zone-more': (c) => { if (c.data?.zoneId) zoneRowMenu(c.app, c.el, c.row, c.data.zoneId, () => { if (c.row) c.startRename(c.row); }); },
  'pack-model': (c) => { if (c.data?.zoneId) pickModel(c.app, c.el, c.data.zoneId, c.data.side ?? 'push'); },
  'pack-header': (c) => { if (c.data?.zoneId) pickHeader(c.app, c.el, c.data.zoneId, c.data.side ?? 'push'); },
  'probe-eye': (c) => { const id = c.data?.probeId; if (id) guard(() => c.app.probeOps.editProbe(id, (p) => { p.visible = !p.visible; })); },
  'probe-more': (c) => { const id = c.data?.probeId; if (id) probeMenu(c.app, c.el, id, () => { if (c.row) c.startRename(c.row); }); },
};

/** The fixes offered by the notes under cooling rows. */
export const coolingFixes: Record<string, RowAction> = {
  assign: (c) => { if (c.data?.zoneId) pickHeader(c.app, c.el, c.data.zoneId, c.data.side ?? 'push'); },
  rescan: (c) => c.rescan(),
  auto: (c) => { const id = c.data?.channelId; if (id) void c.app.fan.setManual(id, null); },
  advice: (c) => {
    const id = c.data?.suggestion;
    if (!id) return;
    guard(() => { c.app.rigOps.applyFix(id); });
  },
};
