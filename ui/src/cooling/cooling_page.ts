// "My PC": the cooling page shown when nothing is selected. The live airflow of the whole case,
// the advisor's findings with their fixes, the case and its zones, and every header's wiring.

import type { AppHost } from '../app/app_host';
import type { InspectorPage } from '../app/contributions';
import type { HeaderView } from '../core/host_views';
import type { Disposables } from '../core/lifecycle';
import type { AdvisorFinding } from '../rig/model/advisor_model';
import { enableZone } from '../rig/model/rig_edit_model';
import { activeZones, isGpuZone, isPushPull, radiatorOf, zoneIds, zoneById, zoneRole, type RigZone } from '../rig/model/rig_records';
import type { RigSim } from '../rig/model/rig_sim_model';
import { caseDimsText, caseTitle, formatCfm, formatDuty, formatUnit, rigUnits, signedCfm, zoneFansText } from '../rig/model/rig_text_model';
import { segmented, toggleSwitch } from '../kit/controls';
import { createEl, reconcile, setText, type KeyedItem } from '../kit/dom';
import { countText, fillTemplate, labelText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { askConfirmAt } from '../kit/surfaces';
import { boardSideRows, caseKey, caseModelRows } from './case_page';
import {
  findingItems, formHint, keyTile, kvRows, listRow, LivePatchRegistry, rigText, selectRow, withFocusKeys, zoneLabel, zoneTitle,
} from './cooling_kit';
import { openZoneHeaderMenu } from './header_menu';

export function adviceSummary(findings: readonly AdvisorFinding[]): string {
  if (findings.length === 0) return textOf('in.adv.ok');
  const warn = findings.filter((f) => f.severity === 'warn').length;
  const tips = findings.length - warn;
  const parts: string[] = [];
  if (warn > 0) parts.push(fillTemplate(textOf(warn === 1 ? 'in.adv.warn1' : 'in.adv.warnN'), { n: warn }));
  if (tips > 0) parts.push(fillTemplate(textOf(tips === 1 ? 'in.adv.tip1' : 'in.adv.tipN'), { n: tips }));
  return parts.join(' · ');
}

export function safeSim(app: AppHost): RigSim | null {
  try {
    return app.rigOps.sim;
  } catch (err) {
    console.error('[inspect] airflow failed:', err);
    return null;
  }
}

export function safeAdvice(app: AppHost): AdvisorFinding[] {
  try {
    return app.rigOps.advice;
  } catch (err) {
    console.error('[inspect] advice failed:', err);
    return [];
  }
}

const classWord = (c: string): string => textOf(c === 'positive' ? 'in.air.positive' : c === 'negative' ? 'in.air.negative' : 'in.air.neutral');

export function pressureChip(app: AppHost): HTMLElement | null {
  const sim = safeSim(app);
  if (!sim) return null;
  const c = sim.pressure.class;
  return createEl('span', { class: `chip ${c === 'negative' ? 'warn' : 'quiet'}` },
    createEl('i', { class: `dot ${c === 'positive' ? 'ok' : c === 'negative' ? 'warn' : 'idle'}` }), classWord(c));
}

/** Whether a zone side has no header: push without the zone's nor any slot's; pull without its own nor the zone's. */
function unboundSides(z: RigZone): ('push' | 'pull')[] {
  const out: ('push' | 'pull')[] = [];
  if (!z.defaultChannelId && !z.slots.some((s) => s.channelId)) out.push('push');
  if (isPushPull(z) && !z.pullChannelId && !z.defaultChannelId) out.push('pull');
  return out;
}

const activeZone = (z: RigZone | null): z is RigZone => !!z && z.enabled && z.fanCount > 0;

export function coolingPage(app: AppHost, _id: string, _d: Disposables): InspectorPage {
  const reg = new LivePatchRegistry();
  const rig = app.rig;
  const tx = rigText(app);
  const eng = app.engine;
  const towerText = textOf(`rig.tower${rig.towerSize === 'sff' ? 'Sff' : rig.towerSize === 'full' ? 'Full' : 'Mid'}`);
  const title = () => caseTitle(tx, app.rig, towerText, textOf('in.case.model.custom'));
  const notices: Element[] = [];
  if (eng.link === 'degraded' || eng.master === 'released') {
    notices.push(createEl('div', { class: 'notice acc' }, iconSvg('bios', 's14'),
      createEl('div', { class: 'nt' }, createEl('b', null, textOf('in.cool.biosT')), ' ', textOf('in.cool.biosD'))));
  }
  const sig = [
    app.lang, eng.link, eng.master, rig.towerSize, caseKey(app),
    ...rig.zones.map((z) => [z.id, z.enabled, z.fanCount > 0, z.defaultChannelId, z.pullChannelId, z.slots.map((s) => s.channelId).join(','),
      z.content?.type, JSON.stringify(radiatorOf(z) ?? null), z.name].join(':')),
    rig.pumps.map((p) => p.channelId).join(','),
    app.channels.map((v) => `${v.id}:${v.name}:${v.kind}`).join(','),
  ].join('|');

  const airBody = () => {
    const kv = kvRows([
      ['intake', textOf('in.air.intake'), '—'], ['exhaust', textOf('in.air.exhaust'), '—'], ['net', textOf('in.air.net'), '—'],
      ['pressure', textOf('in.air.pressure'), '—'], ['noise', textOf('in.air.noise'), '—'],
    ]);
    const paint = () => {
      const sim = safeSim(app);
      if (!sim) return;
      const p = sim.pressure;
      kv.set('intake', formatCfm(tx, p.intakeCfm));
      kv.set('exhaust', formatCfm(tx, p.exhaustCfm));
      kv.set('net', signedCfm(tx, p.netCfm));
      kv.set('pressure', `${classWord(p.class)} · ${formatUnit(tx, Math.round(p.balance * 100), '%')}`);
      const n = sim.state.airflow.noiseDba;
      kv.set('noise', n > 0 ? `~${formatUnit(tx, n, 'dBA')}` : '—');
    };
    paint();
    reg.add(kv, paint);
    const mode = withFocusKeys(segmented({
      items: [{ value: 'live', label: textOf('in.air.live') }, { value: 'preview', label: textOf('in.air.preview'), title: textOf('in.air.previewTitle') }],
      value: app.ui.flowLive ? 'live' : 'preview', label: textOf('in.air.mode'), size: 'sm',
      onChange: (v) => app.ui.setFlowLive(v === 'live'),
    }), 'air-mode');
    reg.add(mode, () => mode.setValue(app.ui.flowLive ? 'live' : 'preview'));
    return createEl('div', null, kv, selectRow(textOf('in.air.mode'), mode), formHint(textOf('in.air.hint')));
  };

  const advBody = () => {
    const list = createEl('div', { class: 'adv-list' });
    const items = (): KeyedItem[] => {
      const found = safeAdvice(app);
      if (found.length > 0) return findingItems(app, found, true);
      const t = textOf('advisor.none');
      return [{ key: 'adv-none', sig: t, build: () => createEl('div', { class: 'notice acc' }, iconSvg('check', 's14'), createEl('div', { class: 'nt' }, t)) }];
    };
    reconcile(list, items());
    reg.add(list, () => reconcile(list, items()));
    return list;
  };

  const caseBody = () => {
    const dims = createEl('span', { class: 'mono' }, caseDimsText(tx, app.rig));
    reg.add(dims, () => setText(dims, caseDimsText(tx, app.rig)));
    const edit = createEl('button', { type: 'button', class: 'link-btn', onClick: () => app.select('case', 'case', { origin: 'inspector' }) }, textOf('in.case.editCase'));
    const zones = createEl('div', { class: 'zlist' }, ...zoneIds.map((id) => zoneListRow(app, reg, id)));
    return createEl('div', null, ...caseModelRows(app, reg, true), ...boardSideRows(app),
      selectRow(textOf('in.case.dims'), createEl('span', { class: 'dims-line' }, dims, ' ', edit)),
      zones, formHint(`${rigUnits(app.rig)} ${countText(textOf('in.case.fansUnit'), rigUnits(app.rig))} · ${textOf('in.case.zonesHint')}`));
  };

  const wireBody = () => wiringList(app, reg);

  return {
    key: 'ws:cooling', sig, tile: { icon: 'case', tone: 'info' }, kicker: textOf('in.cool.kicker'), title: textOf('in.cool.title'), notices,
    chips: () => {
      const sim = safeSim(app);
      if (!sim) return [];
      const n = sim.state.airflow.noiseDba;
      return [pressureChip(app), createEl('span', { class: 'chip quiet' }, `${textOf('in.air.netShort')} ${signedCfm(tx, sim.pressure.netCfm)}`),
        n > 0 ? createEl('span', { class: 'chip quiet' }, `~${formatUnit(tx, n, 'dBA')}`) : null];
    },
    cards: [
      {
        id: 'cool-air', title: textOf('in.air.title'), body: airBody,
        summary: () => {
          const sim = safeSim(app);
          return sim ? `${classWord(sim.pressure.class)} · ${signedCfm(tx, sim.pressure.netCfm)}` : '—';
        },
      },
      { id: 'cool-adv', title: textOf('in.adv.title'), body: advBody, summary: () => adviceSummary(safeAdvice(app)) },
      {
        id: 'cool-case', title: textOf('in.case.kicker'), body: caseBody,
        summary: () => `${title()} · ${zoneIds.filter((id) => activeZone(zoneById(app.rig, id))).length}/${zoneIds.length} ${countText(textOf('in.case.zonesUnit'), zoneIds.length)}`,
      },
      { id: 'cool-wire', title: textOf('in.wire.title'), body: wireBody, summary: () => wiringSummary(app) },
    ],
    refresh: () => reg.run(),
  };
}

function zoneListRow(app: AppHost, reg: LivePatchRegistry, id: string): HTMLElement {
  const z = zoneById(app.rig, id);
  const active = activeZone(z);
  const gpu = isGpuZone(id);
  const label = zoneLabel(app, id);
  const meta = createEl('span', null);
  const paint = () => {
    const cur = zoneById(app.rig, id);
    if (activeZone(cur)) {
      const parts = [zoneFansText(rigText(app), app.rig, cur), textOf(zoneRole(cur) === 'exhaust' ? 'inspect.roleExhaust' : 'inspect.roleIntake')];
      if (radiatorOf(cur)) parts.push(textOf('cooling.radiator'));
      setText(meta, parts.join(' · '));
    } else setText(meta, textOf(gpu ? 'in.case.gpuEmpty' : 'in.case.empty'));
  };
  paint();
  reg.add(meta, paint);
  const sw = toggleSwitch({
    checked: active, label: labelText(textOf('rig.zoneEnable'), label), size: 'sm',
    onChange: (on) => {
      if (on) {
        app.editRig((rig) => enableZone(rig, id, true));
        return;
      }
      void askConfirmAt(sw, {
        title: textOf('in.zone.removeT'), text: fillTemplate(textOf('in.zone.removeD'), { 0: label }), confirmLabel: textOf('in.zone.remove'), danger: true,
      }).then((ok) => {
        if (ok) app.editRig((rig) => enableZone(rig, id, false));
        else (sw.querySelector('input') as HTMLInputElement).checked = true;
      });
    },
  });
  sw.querySelector('input')?.setAttribute('data-fkey', `zsw:${id}`);
  const row = listRow(keyTile(gpu ? 'gpu' : 'fan', active ? id : undefined), z ? zoneTitle(app, z) : label, meta,
    () => { if (activeZone(zoneById(app.rig, id))) app.select('zone', id, { origin: 'inspector' }); },
    { title: active ? textOf('in.case.rowTitle') : undefined, muted: !active, extra: sw });
  row.setAttribute('data-zone', id);
  if (!active) {
    row.classList.add('dim');
    row.removeAttribute('role');
    row.setAttribute('tabindex', '-1');
  }
  row.addEventListener('pointerenter', () => app.place.hoverZone(id));
  row.addEventListener('pointerleave', () => app.place.hoverZone(null));
  row.addEventListener('focus', () => app.place.hoverZone(id));
  row.addEventListener('blur', () => app.place.hoverZone(null));
  return row;
}

function unboundCount(app: AppHost): number {
  return app.rig.zones.filter((z) => activeZone(z) && unboundSides(z).length > 0).length;
}

function wiringSummary(app: AppHost): string {
  const n = app.channels.length;
  const u = unboundCount(app);
  return `${n} ${textOf('in.wire.headers')}${u > 0 ? ` · ${u} ${textOf('in.wire.unboundShort')}` : ''}`;
}

function wiringList(app: AppHost, reg: LivePatchRegistry): HTMLElement {
  const box = createEl('div', { class: 'wire' });
  const views = app.channels;
  const tx = rigText(app);
  if (views.length === 0) box.append(formHint(textOf('in.wire.noHeaders')));
  for (const v of views) {
    const pumps = app.rig.pumps.filter((p) => p.channelId === v.id).length;
    // A ring of a push-pull radiator is named with its side: one header may drive both rings.
    const packLabel = (p: HeaderView['packs'][number]) => {
      const z = zoneById(app.rig, p.zoneId);
      return z && isPushPull(z) ? `${p.label} · ${textOf(p.side === 'pull' ? 'in.pack.pull' : 'in.pack.push')}` : p.label;
    };
    const labels = [...v.packs.map(packLabel), ...Array.from({ length: pumps }, () => textOf('cooling.pump'))];
    const duty = createEl('span', { class: 'mono wd' }, formatDuty(tx, v.dutyPct));
    reg.add(duty, () => setText(duty, formatDuty(tx, app.channel(v.id)?.dutyPct ?? null)));
    const id = v.id;
    const row = listRow(keyTile(v.kind === 'pump' || v.isPumpHeader ? 'pump' : 'header', id), v.name,
      labels.length ? labels.join(', ') : createEl('i', null, textOf('in.wire.nothing')),
      () => app.select('channel', id, { origin: 'inspector' }), { title: textOf('in.wire.rowTitle'), extra: duty });
    row.setAttribute('data-header', id);
    // What is on the header may be cut short in a narrow panel; its tooltip reads it whole.
    row.querySelector('.meta')?.setAttribute('title', labels.length ? labels.join(', ') : textOf('in.wire.nothing'));
    box.append(row);
  }
  const unbound = activeZones(app.rig).flatMap((z) => unboundSides(z).map((side) => ({ z, side })));
  if (unbound.length > 0) {
    box.append(createEl('div', { class: 'micro xs wire-g' }, textOf('in.wire.unbound')));
    for (const { z, side } of unbound) {
      const name = side === 'pull' ? `${zoneTitle(app, z)} · ${textOf('in.pack.pull')}` : zoneTitle(app, z);
      const assign = createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'assign' }, textOf('in.wire.assign'));
      assign.addEventListener('click', () => openZoneHeaderMenu(assign, app, z.id, side));
      const zid = z.id;
      const row = listRow(keyTile('fan'), name, zoneFansText(tx, app.rig, z, side), () => app.select('zone', zid, { origin: 'inspector' }), { muted: true, extra: assign });
      row.setAttribute('data-unbound', `${z.id}:${side}`);
      box.append(row);
    }
  }
  return box;
}
