// What the 3D view writes next to the fans for smart mode: while the ceiling dial moves, the
// planned speed of each steered group's rings (layer `sm-ghosts`); while smart mode is active, a
// tag per steered group with its level, duty and reason (layer `sa-reasons`). The view places the
// labels at its zone anchors; these functions give their texts.

import type { AppHost } from '../app/app_host';
import { textOf } from '../kit/i18n';
import type { PreviewResult } from '../app/smart_ops';
import { smartComponents } from './model/smart_records';
import { compName, currentView, fmtC, fmtPct, fmtRpm, tx } from './smart_kit';

export interface GhostLabel { groupId: string; zoneId: string; text: string; stale: boolean }
export interface ReasonTag { groupId: string; zoneId: string; level: string | null; duty: string; reason: string | null; duo: boolean; capped: boolean }

/** The planned speeds of the "now" preview, one label per zone of each steered group. */
export function ghostLabels(app: AppHost, now: { v: PreviewResult | null; fresh: boolean }): GhostLabel[] {
  const map = app.smart.smartRoleMap;
  if (!map || !now.v) return [];
  const out: GhostLabel[] = [];
  for (const g of now.v.plan.groups) {
    if (g.fixed) continue;
    const mg = map.groups.find((x) => x.id === g.id);
    if (!mg) continue;
    for (const zoneId of mg.zones) {
      const ring = (side: 'push' | 'pull') => {
        const duo = g.duo?.rings.find((r) => r.side === side);
        if (duo) return duo.rpm;
        const r = mg.rings.find((x) => x.zoneId === zoneId && x.side === side);
        return r ? g.rpm[r.header] ?? null : null;
      };
      const a = ring('push');
      const b = ring('pull');
      const text = a !== null && b !== null && Math.round(a) !== Math.round(b) ? tx('sm.ghost.duo', { a: fmtRpm(a), b: fmtRpm(b) }) : tx('sm.ghost.rpm', { rpm: fmtRpm(a ?? b) });
      out.push({ groupId: g.id, zoneId, text, stale: !now.fresh });
    }
  }
  return out;
}

const GPU = ['gpuCore', 'gpuHotspot', 'gpuMemory'];

/** The tags of the steered groups while smart mode is active; none otherwise. */
export function reasonTags(app: AppHost): ReasonTag[] {
  if (app.smart.smartRuntime?.state !== 'active') return [];
  const map = app.smart.smartRoleMap;
  const view = currentView(app);
  const out: ReasonTag[] = [];
  for (const g of view.groups) {
    if (g.fixed) continue;
    const zoneId = map?.groups.find((x) => x.id === g.id)?.rings[0]?.zoneId ?? g.zones[0];
    if (!zoneId) continue;
    const ch = app.smart.smartRuntime?.channels[g.headers[0] ?? ''];
    const applied = ch?.applied?.level ?? g.level ?? 'full';
    const level = applied === 'prudent' ? textOf('sa.tag.prudent') : applied === 'lite' ? textOf('sa.tag.lite')
      : ['curves', 'ramp', 'override', 'dropout', 'bios', 'off'].includes(applied) ? textOf('sa.tag.curve') : null;
    const duty = fmtPct(applied !== 'full' ? ch?.applied?.finalPct ?? g.planPct : g.planPct);
    out.push({ groupId: g.id, zoneId, level, duty, reason: tagReason(g), duo: g.duo?.mode === 'split', capped: g.capBy !== null && (g.planPct ?? 0) >= g.capPct });
  }
  return out;
}

/** The reason part of a tag: a component with its target, the pressure or quiet wording, or nothing when the plan gives none. */
function tagReason(g: { reason: string; feedsGpu: boolean; args: { target?: number | null } }): string | null {
  if (g.reason === 'pressure') return textOf('sa.why.pressure');
  if (GPU.includes(g.reason) && g.feedsGpu) return textOf('sa.why.feedGpu');
  if ((smartComponents as readonly string[]).includes(g.reason)) return `${compName(g.reason).toLowerCase()} → ${fmtC(g.args.target ?? null)}`;
  if (g.reason === 'quiet' || g.reason === 'lean') return textOf(`sm.why.${g.reason}`);
  return null;
}
