// The cooling workspace's tab and context-bar group: the case size, the zone menu (a ticked list of
// the mount zones: ticking one adds and selects it, unticking one removes it with an undo toast) and
// the fan library; and the names the interface gives the zones.

import type { AppHost } from '../app/app_host';
import type { WorkspaceTools } from '../app/contributions';
import { hasRealSize } from '../rig/model/case_records';
import { setTowerSize } from '../rig/model/rig_edit_model';
import { setAttr, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { segmented } from '../kit/controls';
import { openMenu, showToast, type MenuItem } from '../kit/surfaces';
import { guard } from './cooling_menus';
import { zoneLabel, zoneTitle } from './cooling_kit';
import { zoneById, zoneIds } from '../rig/model/rig_records';

/** The zone's own name, else the name the interface gives its place, else its id. */
export function zoneName(app: AppHost, id: string): string {
  const z = zoneById(app.rig, id);
  return z ? zoneTitle(app, z) : zoneLabel(app, id);
}

/** The bar's zone menu: every mount zone ticked when the case has it; the tick adds or removes it. */
export function zoneMenu(app: AppHost, anchor: Element): void {
  const items: MenuItem[] = [{ header: textOf('sh.cool.zonesHead') }];
  for (const id of zoneIds) {
    const z = zoneById(app.rig, id);
    const on = !!z && z.enabled !== false;
    items.push({
      label: zoneName(app, id), checked: on, run: () => guard(() => {
        if (on) {
          app.rigOps.setZoneEnabled(id, false);
          // A removed zone keeps its settings: the toast's Undo brings it back as it was.
          showToast(() => textOf('sh.cool.zoneRemoved').replace('{0}', zoneName(app, id)), { icon: 'trash', action: { label: () => textOf('common.undo'), run: () => app.undo() } });
        } else {
          app.rigOps.setZoneEnabled(id, true);
          app.select('zone', id, { origin: 'system' });
          app.revealCard('z-head');
        }
      }),
    });
  }
  openMenu(anchor, items);
}

export const coolingTools: WorkspaceTools = {
  workspace: 'cooling',
  tab: { icon: 'case', key: 'sh.ws.cooling', cmd: 'ws.cooling' },
  build(app, _d, bar) {
    const seg = segmented({
      items: ['sff', 'mid', 'full'].map((v) => ({ value: v, label: v })), value: String(app.rig.towerSize ?? 'mid'), label: 'tower', kind: 'nav', size: 'sm',
      onChange: (v) => app.editRig((rig) => setTowerSize(rig, v)),
    });
    bar.relabel(() => {
      setAttr(seg, 'aria-label', textOf('sh.cool.case'));
      for (const b of seg.querySelectorAll('button')) {
        const v = b.getAttribute('data-value') ?? '';
        setText(b, textOf(`sh.cool.${v}`));
        setAttr(b, 'title', textOf(`sh.cool.${v}T`));
      }
    });
    bar.onRefresh(() => {
      const real = hasRealSize(app.rig.case);
      seg.setValue(real ? '' : String(app.rig.towerSize));
      setAttr(seg, 'title', real ? textOf('sh.cool.realT') : null);
    });
    return [bar.groupLabel('sh.cool.case'), seg,
      bar.button({ id: 'ctx-add-zone', icon: 'plus', key: 'sh.cool.addZone', titleKey: 'sh.cool.addZoneT', menu: true, run: (b) => zoneMenu(app, b) }),
      bar.button({ id: 'ctx-fanlib', icon: 'library', key: 'sh.cool.fanlib', titleKey: 'sh.cool.fanlibT', cmd: 'fanlib.open', run: () => app.openOptions('library') })];
  },
};
