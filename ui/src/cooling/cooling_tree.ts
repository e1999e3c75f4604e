// The cooling workspace's outliner tree: the case and its zones.

import { grpHead, matches, row, type OutlinerTree, type TreeContext } from '../core/outliner_rows';
import type { KeyedItem } from '../kit/dom';
import { textOf } from '../kit/i18n';

function coolingRows(ctx: TreeContext): KeyedItem[] {
  const app = ctx.app;
  const zones = app.rig.zones.filter((z) => z.enabled !== false);
  const h = grpHead(ctx, 'case', textOf('ol.grp.case'), zones.length);
  const out = [h.item];
  if (!h.open) return out;
  const size = typeof app.rig.towerSize === 'string' ? app.rig.towerSize : 'mid';
  const tower = textOf('ol.tower').replace('{n}', textOf(`ol.tower.${['sff', 'mid', 'full'].includes(size) ? size : 'custom'}`));
  if (matches(ctx.q, tower)) out.push(row({ key: 'case', kind: 'case', id: 'case', level: 1, name: tower, icon: 'case', dot: null, sel: { kind: 'case', id: 'case' }, sigExtra: app.lang }));
  for (const z of zones) {
    const id = String(z.id);
    const name = (typeof z.name === 'string' && z.name.trim()) || textOf(`zone.${id}`);
    if (!matches(ctx.q, name, id)) continue;
    out.push(row({ key: `zone:${id}`, kind: 'zone', id, level: 2, name, icon: 'fan', dot: null, sel: { kind: 'zone', id }, data: { zoneId: id, rename: { kind: 'zone', id } } }));
  }
  return out;
}

export const coolingTree: OutlinerTree = {
  workspace: 'cooling',
  rows: coolingRows,
};
