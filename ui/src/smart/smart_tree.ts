// The smart workspace's outliner tree: the components smart keeps under their ceiling; and its chips
// (the mode and the ceiling).

import { grpHead, matches, row, type OutlinerTree, type SummaryChip, type TreeContext } from '../core/outliner_rows';
import type { KeyedItem } from '../kit/dom';
import { textOf } from '../kit/i18n';

function smartRows(ctx: TreeContext): KeyedItem[] {
  const h = grpHead(ctx, 'sm-comp', textOf('sm.ol.comps'), 4);
  const out = [h.item];
  if (!h.open) return out;
  for (const c of ['cpu', 'gpu', 'coolant', 'case']) {
    const name = textOf(`sm.comp.${c}`);
    if (!matches(ctx.q, name)) continue;
    out.push(row({ key: `comp:${c}`, kind: 'component', id: c, level: 2, name, icon: c === 'coolant' ? 'drop' : c === 'case' ? 'case' : 'chip', dot: null, sel: { kind: 'component', id: c }, sigExtra: ctx.app.lang }));
  }
  return out;
}

export const smartTree: OutlinerTree = {
  workspace: 'smart',
  rows: smartRows,
  chips(ctx) {
    const app = ctx.app;
    const out: SummaryChip[] = [];
    const mode = app.smart.settings.mode;
    out.push({ key: 'sm-state', tone: 'quiet', dot: mode === 'off' ? 'idle' : 'ok', text: textOf(`sm.state.${mode}`), title: textOf('sm.sb.title') });
    out.push({ key: 'sm-sum', tone: 'quiet', text: textOf('sm.t.ceiling').replace('{c}', `${app.smart.settings.ceilingC}\u202F°C`), title: textOf('sm.ctx.ceilingT') });
    return out;
  },
};
