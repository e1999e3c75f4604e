// The outliner's trees and summary chips: each workspace's come from its area (frame/areas.ts).

import type { OutlinerTree, RowAction, SummaryChip, TreeContext } from '../app/outliner_rows';
import type { KeyedItem } from '../kit/dom';
import { AREAS } from './areas';

export { typeMatches, type ModeFilter, type OutlinerRowData, type SensorFilter, type SummaryChip, type TreeContext } from '../app/outliner_rows';

const treeOf = (ctx: TreeContext): OutlinerTree | undefined => AREAS.flatMap((a) => a.trees ?? []).find((t) => t.workspace === ctx.ws);

export function buildTree(ctx: TreeContext): KeyedItem[] {
  return treeOf(ctx)?.rows(ctx) ?? [];
}

export function summaryChips(ctx: TreeContext): SummaryChip[] {
  return treeOf(ctx)?.chips?.(ctx) ?? [];
}

/** A row action or note fix of any area's tree, by name. */
export function treeAction(kind: 'actions' | 'fixes', name: string): RowAction | undefined {
  for (const t of AREAS.flatMap((a) => a.trees ?? [])) {
    const fn = t[kind]?.[name];
    if (fn) return fn;
  }
  return undefined;
}
