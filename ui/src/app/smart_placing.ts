// Where the engine's smart groups sit on the rig: each engine row placed on the page's group of the
// plant map that it drives, the rows no page group takes named in words, the display names of the
// page's groups, and the figures of a placed row the engine left out, read from the rig's tables.

import { fillTemplate, textOf } from '../kit/i18n';
import { duoView, rpmAtDuty, type PlanTables, type PlantGroup, type PlantMap } from '../smart/model/plant_map_model';
import type { GroupRow } from '../smart/model/smart_runtime_records';

/**
 * A group's display name: its kind, and for case fans the name of its first zone. When another group
 * of the map would read the same, the name goes on with what tells them apart: a radiator's zone,
 * the header of a group of case fans.
 */
export function groupDisplayName(map: PlantMap | null, id: string, zoneName: (zoneId: string) => string, headerName: (headerId: string) => string = (h) => h): string {
  const g = map?.groups.find((x) => x.id === id);
  if (!g) return id;
  const kindName = (x: PlantGroup): string => {
    if (x.kind === 'gpu') return textOf('sm.g.gpu');
    if (x.kind === 'radiator') return textOf(x.duo ? 'sm.g.duo' : 'sm.g.radiator');
    return fillTemplate(textOf('sm.g.air'), { name: zoneName(x.zones[0] ?? '') });
  };
  const name = kindName(g);
  if (!map!.groups.some((x) => x !== g && kindName(x) === name)) return name;
  if (g.kind === 'radiator') return `${name} · ${zoneName(g.id.slice('rad:'.length))}`;
  if (g.kind === 'air' && g.headers[0]) return `${name} · ${headerName(g.headers[0])}`;
  return name;
}

/**
 * The engine's group rows placed on the page's groups (the rig's plant map): a page group takes the
 * row of its own id, else the row that drives one of its headers, else a row without headers that
 * runs one of its zones. A page group with a row reads as that row under the page group's id,
 * kind, zones and headers; rows no page group takes stay as the engine sent them (`unplaced`).
 * `idOf` tells, for every engine id, the page group it stands for (the first, when it drives
 * several).
 */
export function placeEngineGroups(map: PlantMap | null, rows: readonly GroupRow[]): { rows: GroupRow[]; unplaced: GroupRow[]; idOf: Map<string, string> } {
  const idOf = new Map<string, string>();
  if (!map) return { rows: [...rows], unplaced: [...rows], idOf };
  const used = new Set<GroupRow>();
  const out: GroupRow[] = [];
  for (const g of map.groups) {
    const r = rows.find((x) => x.id === g.id) ?? rows.find((x) => x.headers.some((h) => g.headers.includes(h)))
      ?? rows.find((x) => x.headers.length === 0 && x.zones.some((z) => g.zones.includes(z)));
    if (!r) continue;
    used.add(r);
    if (!idOf.has(r.id)) idOf.set(r.id, g.id);
    // A row that drives several page groups gives each its own headers' duties and speeds.
    const duties: Record<string, number> = {};
    const rpm: Record<string, number> = {};
    for (const h of g.headers) {
      if (r.duties[h] !== undefined) duties[h] = r.duties[h]!;
      if (r.rpm[h] !== undefined) rpm[h] = r.rpm[h]!;
    }
    const first = g.headers.find((h) => r.duties[h] !== undefined);
    out.push({
      ...r, id: g.id, kind: g.kind, zones: g.zones, headers: g.headers, role: g.role, duties, rpm,
      planPct: first !== undefined ? r.duties[first]! : r.planPct,
    });
  }
  const unplaced = rows.filter((r) => !used.has(r));
  return { rows: [...out, ...unplaced], unplaced, idOf };
}

/** An engine group the page cannot place on the rig, named in words: by its kind, else by its place among such groups. */
export function unplacedGroupName(row: GroupRow | null, index: number): string {
  if (row?.kind === 'radiator') return textOf('sm.g.radiator');
  if (row?.kind === 'gpu') return textOf('sm.g.gpu');
  return index >= 0 ? fillTemplate(textOf('sm.g.other'), { n: index + 1 }) : textOf('sm.g.unknown');
}

/**
 * A placed group's figures the engine left out, from the rig's own tables at the duties it gave:
 * each header's planned speed, the group's noise planned and now (the planner's estimate) and how
 * a push-pull radiator's two rings share the work.
 */
export function withRigFigures(t: PlanTables, row: GroupRow): GroupRow {
  const i = t.map.groups.findIndex((g) => g.id === row.id);
  const g = t.map.groups[i];
  const tb = t.groups[i];
  if (!g || !tb) return row;
  const at = (v: number | null): number | null => (v === null ? null : Math.min(100, Math.max(0, Math.round(v))));
  const noise = (v: number | null): number | null => { const x = at(v); return x === null || !(tb.np[x]! > 0) ? null : 10 * Math.log10(tb.np[x]!); };
  // A header's speed at the duty the engine plans for it, read from the fan model of its first ring.
  const specOf = (h: string) => g.rings.find((r) => r.header === h)?.specId ?? t.map.headers[h]?.tachSpecId ?? 'generic:case';
  const dutyOf = (h: string): number | null => row.duties[h] ?? row.planPct;
  const rpm = { ...row.rpm };
  for (const h of g.headers) {
    const d = dutyOf(h);
    if (rpm[h] === undefined && d !== null) rpm[h] = rpmAtDuty(t.map, h, d, specOf(h));
  }
  // The rings of a push-pull radiator at those same duties; how much of its free flow a ring moves
  // depends on the plan point, which the engine did not give.
  let duo = row.duo;
  if (!duo && row.planPct !== null) {
    const view = duoView(t.map, t, i, row.planPct);
    duo = view && { ...view, rings: view.rings.map((r) => ({ ...r, planPct: dutyOf(r.header) ?? r.planPct, rpm: rpm[r.header] ?? r.rpm, qNorm: null })) };
  }
  return { ...row, rpm, duo, dbaPlan: row.dbaPlan ?? noise(row.planPct), dbaActual: row.dbaActual ?? noise(row.actualPct) };
}
