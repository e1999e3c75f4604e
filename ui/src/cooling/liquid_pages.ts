// Liquid cooling: the radiator, loop and pump pages, and the radiator, loop and pump control
// groups that the zone page reuses.

import type { AppHost } from '../app/app_host';
import { headerHealthLabel } from '../core/health';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { applyPumpSafety, PUMP_FLOOR_PCT } from '../control/model/channel_model';
import { editRadiator, setLoopKind, setPumpHeight, setPumpMount } from '../rig/model/rig_edit_model';
import {
  isPushPull, RADIATOR_CONFIGS, RADIATOR_DEPTHS, RADIATOR_SIZES, FIN_DENSITIES, radiatorOf, sidePack, sideSpecId, zoneById,
  defaultPortSide, type Pump, type Radiator, type RigZone,
} from '../rig/model/rig_records';
import { formatCfm, formatDuty, formatRpm, formatUnit, packTitle, specGeometryKey, specRatingsLine } from '../rig/model/rig_text_model';
import { segmented } from '../kit/controls';
import { createEl, setText } from '../kit/dom';
import { fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import type { JsonObject } from '../base/json';
import {
  editCurveLink, freePumpHeader, findingNotes, formHint, headerSub, headerTitle, healthChip, identifyButton, keyTile, kvRows, listRow, LivePatchRegistry, moreButton,
  noticeItem, pageRefresh, pickButton, rigText, selectRow, specName, withFocusKeys, zoneLabel, zoneTitle, openZoneFanPicker, dotClass, worstHealth,
  specOf,
} from './cooling_kit';
import { openPumpHeaderMenu, openZoneHeaderMenu } from './header_menu';
import { deviceColourVar } from '../rig/model/rig_text_model';

const PORTS_FRONT_BACK = new Set(['top', 'bottom', 'psu-shroud']);
const portSidesOf = (zoneId: string): Radiator['portSide'][] => (PORTS_FRONT_BACK.has(zoneId) ? ['front', 'back'] : ['top', 'bottom']);

export const radiatorLine = (r: Radiator): string => `${r.size} mm · ${textOf(r.config === 'push-pull' ? 'cooling.configPushPull' : 'cooling.configPush')}`;

export function loopLabel(app: AppHost, loopId: string): string {
  const loops = app.rig.loops;
  const i = loops.findIndex((l) => l.id === loopId);
  if (i < 0) return loopId;
  const loop = loops[i]!;
  const customs = loops.filter((l) => l.kind === 'custom').length;
  if (loop.kind === 'custom' && customs === 1) return textOf('cooling.loopCustom');
  return `${textOf(loop.kind === 'custom' ? 'cooling.loopCustom' : 'cooling.loopAio')} · ${fillTemplate(textOf('in.loop.n'), { n: i + 1 })}`;
}

const COOLANT = /water|coolant|liquid|eau|liquide/i;

export function coolantSensor(app: AppHost): string | null {
  return app.views.sensors.find((s) => s.hwId !== 'logical' && s.type === 'Temperature' && COOLANT.test(`${s.lhmName} ${s.name}`))?.id ?? null;
}

/** A channel that can neither stop nor slow a pump below its floor. */
export function isPumpSafe(ch: JsonObject | null): boolean {
  if (!ch) return false;
  const out = (ch.output ?? {}) as JsonObject;
  const stop = typeof out.stopPct === 'number' ? out.stopPct : 0;
  const start = typeof out.minStartPct === 'number' ? out.minStartPct : 0;
  const curve = (ch.curve ?? {}) as JsonObject;
  const points = Array.isArray(curve.points) ? curve.points as JsonObject[] : [];
  return stop <= 0 && start >= PUMP_FLOOR_PCT && points.every((p) => typeof p.pwmPct === 'number' && p.pwmPct >= PUMP_FLOOR_PCT);
}

// Control groups -----------------------------------------------------------------------------------------

function segRow(label: string, fkey: string, items: { value: string; label: string; disabled?: boolean; title?: string }[], value: string, onChange: (v: string) => void, title?: string): HTMLElement {
  const seg = withFocusKeys(segmented({ items, value, label, size: 'sm', onChange }), fkey);
  return selectRow(label, seg, { title });
}

export function radiatorControls(app: AppHost, zone: RigZone): Element[] {
  const rad = radiatorOf(zone);
  if (!rad) return [];
  const id = zone.id;
  const edit = (patch: Partial<Radiator>) => app.editRig((rig) => editRadiator(rig, id, patch));
  let frameLen = 0;
  for (const side of isPushPull(zone) ? ['push', 'pull'] as const : ['push'] as const) {
    const p = sidePack(app.rig, zone, side);
    if (p.rotors > 1) { frameLen = p.rotors * zone.fanSize; break; }
  }
  const monoTitle = frameLen ? fillTemplate(textOf('in.rad.sizeMono'), { len: frameLen }) : undefined;
  const ports = portSidesOf(id);
  const port = ports.includes(rad.portSide) ? rad.portSide : defaultPortSide(id);
  const portKey = (s: string) => `cooling.port${s[0]!.toUpperCase()}${s.slice(1)}`;
  return [
    segRow(textOf('in.rad.size'), `rad-size:${id}`, RADIATOR_SIZES.map((s) => ({
      value: String(s), label: String(s), disabled: frameLen > 0 && s !== frameLen && s !== rad.size, title: frameLen > 0 && s !== frameLen && s !== rad.size ? monoTitle : undefined,
    })), String(rad.size), (v) => edit({ size: Number(v) as Radiator['size'] }), monoTitle),
    segRow(textOf('cooling.radDepth'), `rad-depth:${id}`, RADIATOR_DEPTHS.map((d) => ({ value: d, label: textOf(`cooling.depth${d[0]!.toUpperCase()}${d.slice(1)}`) })), rad.depth, (v) => edit({ depth: v as Radiator['depth'] })),
    segRow(textOf('cooling.radFpi'), `rad-fpi:${id}`, FIN_DENSITIES.map((d) => ({ value: d, label: textOf(`cooling.fpi${d[0]!.toUpperCase()}${d.slice(1)}`) })), rad.fpi, (v) => edit({ fpi: v as Radiator['fpi'] })),
    segRow(textOf('cooling.radConfig'), `rad-config:${id}`, RADIATOR_CONFIGS.map((c) => ({ value: c, label: textOf(c === 'push' ? 'cooling.configPush' : 'cooling.configPushPull') })), rad.config, (v) => edit({ config: v as Radiator['config'] })),
    segRow(textOf('cooling.portSide'), `rad-port:${id}`, ports.map((s) => ({ value: s, label: textOf(portKey(s)) })), port, (v) => edit({ portSide: v as Radiator['portSide'] }), textOf('cooling.portSideHint')),
    formHint(textOf('cooling.portSideHint')),
  ];
}

export function loopControls(app: AppHost, loopId: string, reg: LivePatchRegistry): Element[] {
  const loop = app.rig.loops.find((l) => l.id === loopId);
  if (!loop) return [formHint(textOf('in.loop.none'))];
  const out: Element[] = [segRow(textOf('cooling.loopKind'), `loop-kind:${loopId}`,
    [{ value: 'aio', label: textOf('cooling.loopAio') }, { value: 'custom', label: textOf('cooling.loopCustom') }], loop.kind,
    (v) => app.editRig((rig) => setLoopKind(rig, loopId, v as 'aio' | 'custom', freePumpHeader(app))))];
  const pump = app.rig.pumps.find((p) => p.loopId === loopId);
  if (pump) out.push(...pumpControls(app, pump, loop.kind === 'custom', reg));
  return out;
}

export function pumpControls(app: AppHost, pump: Pump, customLoop: boolean, reg: LivePatchRegistry): Element[] {
  const pid = pump.id;
  const out: Element[] = [segRow(textOf('cooling.pumpMount'), `pump-mount:${pid}`,
    [{ value: 'cpu-block', label: textOf('cooling.pumpMountCpu') }, { value: 'reservoir', label: textOf('cooling.pumpMountRes') }],
    pump.mountZone === 'reservoir' ? 'reservoir' : 'cpu-block', (v) => app.editRig((rig) => setPumpMount(rig, pid, v)))];
  const cur = () => app.rig.pumps.find((p) => p.id === pid)?.channelId ?? '';
  const b = pickButton({
    label: textOf('cooling.pump'), value: headerTitle(app, cur()), sub: cur() ? headerSub(app, cur()) : '', icon: 'pump', fkey: `pump-header:${pid}`,
    onOpen: (btn) => openPumpHeaderMenu(btn, app, pid),
  });
  reg.add(b, () => b.set(headerTitle(app, cur()), cur() ? headerSub(app, cur()) : ''));
  out.push(selectRow(textOf('in.pump.header'), b, { stack: true }));
  if (customLoop) {
    const r = pump.heightRank >= 2 ? 2 : pump.heightRank <= 0 ? 0 : 1;
    out.push(segRow(textOf('cooling.heightRank'), `pump-height:${pid}`,
      [{ value: '0', label: textOf('cooling.portBottom') }, { value: '1', label: textOf('cooling.portMiddle') }, { value: '2', label: textOf('cooling.portTop') }],
      String(r), (v) => app.editRig((rig) => setPumpHeight(rig, pid, Number(v)))));
  }
  return out;
}

// Pages ------------------------------------------------------------------------------------------------

const RAD_KINDS = new Set(['aio-bleed', 'loop-reservoir', 'fan-mismatch', 'mono-rad-length', 'push-pull-brake']);

export function radiatorPage(app: AppHost, id: string, _d: Disposables): InspectorPage {
  const zone = zoneById(app.rig, id);
  const rad = zone ? radiatorOf(zone) : null;
  if (!zone || !rad) {
    return {
      key: `radiator:${id}`, sig: `gone|${app.lang}`, tile: { icon: 'radiator', tone: 'quiet' }, kicker: textOf('in.rad.kicker'), title: zoneLabel(app, id),
      cards: [{ id: 'r-none', title: textOf('in.rad.title'), body: () => formHint(textOf('in.rad.gone')) }],
    };
  }
  const reg = new LivePatchRegistry();
  const rig = app.rig;
  const tx = rigText(app);
  const loop = rig.loops.find((l) => l.id === rad.loopId) ?? null;
  const pump = loop ? rig.pumps.find((p) => p.loopId === loop.id) ?? null : null;
  const pp = isPushPull(zone);
  const pushSpec = specOf(app, sideSpecId(zone, 'push'));
  const pullSpec = specOf(app, sideSpecId(zone, 'pull'));
  const sig = [app.lang, JSON.stringify(rad), pp, zone.pullChannelId, zone.pullSpecId, zone.defaultSpecId, zone.defaultChannelId, zone.fanCount,
    JSON.stringify(loop), JSON.stringify(pump), rig.loops.map((l) => l.kind).join(','), specGeometryKey(pushSpec), specGeometryKey(pullSpec)].join('|');
  const notes = reg.notes(() => findingNotes(app, (f) => f.anchorZoneId === id && RAD_KINDS.has(f.kind)));
  const openZone = () => app.select('zone', id, { origin: 'inspector' });
  const cards: InspectorPage['cards'] = [{ id: 'r-size', title: textOf('in.rad.title'), summary: () => radiatorLine(radiatorOf(zoneById(app.rig, id) ?? zone) ?? rad), body: () => createEl('div', null, ...radiatorControls(app, zone)) }];
  if (pp) {
    cards.push({
      id: 'r-pull', title: textOf('in.pull.title'),
      summary: () => { const z = zoneById(app.rig, id); return z?.pullChannelId ? headerTitle(app, z.pullChannelId) : textOf('in.hp.same'); },
      body: () => {
        const model = pickButton({
          label: textOf('in.pull.model'), icon: 'fan', fkey: `pull-model:${id}`,
          value: zone.pullSpecId ? specName(pullSpec) : `${textOf('in.hp.same')} · ${specName(pushSpec)}`, sub: specRatingsLine(tx, pullSpec),
          onOpen: (b) => openZoneFanPicker(app, b, id, 'pull'),
        });
        const rated = (s: typeof pushSpec) => `${s.uncertain ? '~' : ''}${formatCfm(tx, s.maxCfm, Number.isInteger(s.maxCfm) ? 0 : 1)}`;
        return createEl('div', null, selectRow(textOf('in.pull.header'), pullHeaderButton(app, zone, reg), { stack: true }),
          selectRow(textOf('in.pull.model'), model, { stack: true }),
          kvRows([['push', textOf('cooling.fanSidePush'), rated(pushSpec)], ['pull', textOf('cooling.fanSidePull'), rated(pullSpec)]]),
          listRow(keyTile('fan', id), textOf('in.pack.push'), packTitle(tx, rig, zone, 'push'), () => app.select('pack', `${id}:push`, { origin: 'inspector' })),
          listRow(keyTile('fan', id), textOf('in.pack.pull'), packTitle(tx, rig, zone, 'pull'), () => app.select('pack', `${id}:pull`, { origin: 'inspector' })));
      },
    });
  }
  cards.push({
    id: 'r-loop', title: textOf('in.loop.title'), summary: () => (loop ? loopLabel(app, loop.id) : '—'),
    body: () => createEl('div', null, ...(loop ? loopControls(app, loop.id, reg) : []),
      pump ? editCurveLink(app, pump.channelId, 'in.editPumpCurve') : null,
      loop ? createEl('button', { type: 'button', class: 'btn xs', onClick: () => app.select('loop', loop.id, { origin: 'inspector' }) }, iconSvg('drop', 's12'), createEl('span', { class: 'lbl' }, textOf('in.loop.open'))) : null),
  });
  const more = moreButton(() => [
    { label: textOf('in.rad.openZone'), icon: 'fan', run: openZone },
    ...(loop ? [{ label: textOf('in.loop.open'), icon: 'drop', run: () => app.select('loop', loop.id, { origin: 'inspector' }) }] : []),
  ]);
  const open = createEl('button', { type: 'button', class: 'icon-btn xs', title: textOf('in.rad.openZone'), 'aria-label': textOf('in.rad.openZone'), onClick: openZone }, iconSvg('fan', 's14'));
  return {
    key: `radiator:${id}`, sig, kicker: `${textOf('in.rad.kicker')} · ${zoneLabel(app, id)}`, title: radiatorLine(rad),
    tile: { icon: 'radiator', color: deviceColourVar(id) }, notices: [notes],
    chips: () => [createEl('span', { class: 'chip quiet' }, zoneTitle(app, zoneById(app.rig, id) ?? zone)), loop ? createEl('span', { class: 'chip info' }, loopLabel(app, loop.id)) : null],
    actions: [open, more], cards, refresh: () => reg.run(),
  };
}

/** The pick button of a zone's pull header. */
export function pullHeaderButton(app: AppHost, zone: RigZone, reg: LivePatchRegistry): HTMLElement {
  const id = zone.id;
  const text = () => {
    const z = zoneById(app.rig, id) ?? zone;
    const drive = z.pullChannelId || z.defaultChannelId || '';
    const value = z.pullChannelId ? headerTitle(app, z.pullChannelId) : `${textOf('in.hp.same')} · ${headerTitle(app, z.defaultChannelId)}`;
    return { value, sub: headerSub(app, drive) };
  };
  const t = text();
  const b = pickButton({ label: textOf('cooling.pullChannel'), value: t.value, sub: t.sub, icon: 'header', fkey: `pull-header:${id}`, onOpen: (btn) => openZoneHeaderMenu(btn, app, id, 'pull') });
  reg.add(b, () => { const n = text(); b.set(n.value, n.sub); });
  return b;
}

export function loopPage(app: AppHost, id: string, _d: Disposables): InspectorPage {
  const rig = app.rig;
  const loop = rig.loops.find((l) => l.id === id);
  if (!loop) {
    return {
      key: `loop:${id}`, sig: `gone|${app.lang}`, tile: { icon: 'drop', tone: 'quiet' }, kicker: textOf('in.loop.kicker'), title: id,
      cards: [{ id: 'l-parts', title: textOf('in.loop.parts'), body: () => formHint(textOf('in.loop.none')) }],
    };
  }
  const reg = new LivePatchRegistry();
  const pump = rig.pumps.find((p) => p.loopId === id) ?? null;
  const res = rig.reservoirs.find((r) => r.loopId === id) ?? null;
  const rads = rig.zones.filter((z) => z.enabled && radiatorOf(z)?.loopId === id);
  const kindWord = textOf(loop.kind === 'custom' ? 'cooling.loopCustom' : 'cooling.loopAio');
  const sig = [app.lang, JSON.stringify(loop), JSON.stringify(pump), JSON.stringify(res), rads.map((z) => `${z.id}:${JSON.stringify(z.content)}:${z.name}`).join(','), rig.loops.map((l) => l.kind).join(',')].join('|');
  const notes = reg.notes(() => (pump ? findingNotes(app, (f) => (f.kind === 'aio-bleed' || f.kind === 'loop-reservoir') && f.id.endsWith(pump.id)) : []));
  const partsBody = () => {
    const list = createEl('div', { class: 'parts-list' });
    if (pump) {
      const meta = createEl('span', null);
      const paint = () => {
        const ch = app.rig.pumps.find((p) => p.id === pump.id)?.channelId ?? '';
        const v = ch ? app.channel(ch) : null;
        setText(meta, !ch ? textOf('in.unbound') : v && typeof v.dutyPct === 'number' ? `${v.name} · ${formatDuty(rigText(app), v.dutyPct)}` : headerTitle(app, ch));
      };
      paint();
      reg.add(meta, paint);
      list.append(listRow(keyTile('pump', pump.id), textOf('cooling.pump'), meta, () => app.select('pump', pump.id, { origin: 'inspector' })));
    }
    for (const z of rads) {
      const zid = z.id;
      list.append(listRow(keyTile('radiator', zid), `${textOf('cooling.radiator')} · ${zoneTitle(app, z)}`, radiatorLine(radiatorOf(z)!), () => app.select('radiator', zid, { origin: 'inspector' })));
    }
    if (res) {
      const h = res.heightRank >= 2 ? 'cooling.portTop' : res.heightRank <= 0 ? 'cooling.portBottom' : 'cooling.portMiddle';
      const row = listRow(keyTile('reservoir'), textOf('cooling.reservoir'), textOf(h), () => {}, { title: textOf('in.loop.resTitle') });
      row.classList.add('dim');
      list.append(row);
    }
    const out: Element[] = [];
    if (!pump && rads.length === 0 && !res) out.push(formHint(textOf('in.loop.empty')));
    else out.push(list);
    if (rads.length === 0) out.push(formHint(textOf('in.loop.noRad')));
    return createEl('div', null, ...out);
  };
  const more = moreButton(() => [
    ...(pump ? [{ label: textOf('in.loop.openPump'), icon: 'pump', run: () => app.select('pump', pump.id, { origin: 'inspector' }) }] : []),
    ...rads.map((z) => ({ label: `${textOf('cooling.radiator')} · ${zoneTitle(app, z)}`, icon: 'radiator', run: () => app.select('radiator', z.id, { origin: 'inspector' }) })),
  ]);
  return {
    key: `loop:${id}`, sig, kicker: textOf('in.loop.kicker'), title: loopLabel(app, id), tile: { icon: 'drop', color: deviceColourVar(id) }, notices: [notes],
    chips: () => [createEl('span', { class: 'chip info' }, kindWord), createEl('span', { class: 'chip quiet' }, `${rads.length} ${textOf(rads.length === 1 ? 'in.loop.rad1' : 'in.loop.radN')}`)],
    actions: [more],
    cards: [
      { id: 'l-parts', title: textOf('in.loop.parts'), summary: () => String(rads.length + (pump ? 1 : 0) + (res ? 1 : 0)), body: partsBody },
      { id: 'l-kind', title: textOf('in.loop.kind'), summary: () => kindWord, body: () => createEl('div', null, ...loopControls(app, id, reg)) },
    ],
    refresh: () => reg.run(),
  };
}

export function pumpPage(app: AppHost, id: string, _d: Disposables): InspectorPage {
  const rig = app.rig;
  const pump = rig.pumps.find((p) => p.id === id);
  if (!pump) {
    return {
      key: `pump:${id}`, sig: `gone|${app.lang}`, tile: { icon: 'pump', tone: 'quiet' }, kicker: textOf('in.pump.kicker'), title: id,
      cards: [{ id: 'pu-head', title: textOf('in.pump.header'), body: () => formHint(textOf('in.pump.gone')) }],
    };
  }
  const reg = new LivePatchRegistry();
  const tx = rigText(app);
  const loop = rig.loops.find((l) => l.id === pump.loopId) ?? null;
  const hid = pump.channelId || '';
  const view = hid ? app.channel(hid) : null;
  const ch = hid ? app.channelConfig(hid) : null;
  const driven = !!ch;
  const warn = !!hid && !!view && (!driven || ch?.kind !== 'pump' || !isPumpSafe(ch));
  const sig = [app.lang, JSON.stringify(pump), JSON.stringify(loop), rig.loops.map((l) => l.kind).join(','), driven, ch?.kind ?? '', warn, !!view].join('|');
  const items = () => {
    const out = [];
    if (warn) {
      out.push(driven
        ? noticeItem('pump-fan', 'warn', textOf('in.pump.fanCurveT'), textOf('in.pump.fanCurveD'), () => [createEl('button', {
          type: 'button', class: 'btn xs acc', 'data-act': 'treat-pump',
          onClick: () => app.fan.editChannel(hid, (c) => { c.kind = 'pump'; applyPumpSafety(c); }),
        }, textOf('in.pump.treat'))])
        : noticeItem('pump-bios', 'warn', textOf('in.pump.biosT'), textOf('in.pump.biosD'), () => [createEl('button', {
          type: 'button', class: 'btn xs acc', 'data-act': 'take-pump', onClick: () => app.fan.takeControl(hid),
        }, textOf('in.pump.take'))]));
    }
    if (!hid) out.push(noticeItem('pump-none', 'info', textOf('in.pump.noneT'), textOf('in.pump.noneD')));
    out.push(...findingNotes(app, (f) => f.id.endsWith(`:${id}`)));
    return out;
  };
  const notes = reg.notes(items);
  const liveBody = () => {
    const coolant = coolantSensor(app);
    const kv = kvRows([['rpm', textOf('in.live.rpm'), '—'], ['duty', textOf('in.pump.duty'), '—'], ...(coolant ? [['liquid', textOf('in.pump.liquid'), '—'] as [string, string, string]] : [])]);
    const paint = () => {
      const v = hid ? app.channel(hid) : null;
      kv.set('rpm', formatRpm(tx, v?.rpm ?? null));
      kv.set('duty', formatDuty(tx, v?.dutyPct ?? null));
      if (coolant) kv.set('liquid', formatUnit(tx, app.views.sensor(coolant)?.value ?? null, '°C', 1));
    };
    paint();
    reg.add(kv, paint);
    return createEl('div', null, kv, editCurveLink(app, hid, 'in.editPumpCurve'));
  };
  const more = moreButton(() => [
    ...(loop ? [{ label: textOf('in.loop.open'), icon: 'drop', run: () => app.select('loop', loop.id, { origin: 'inspector' }) }] : []),
    ...(hid ? [{ label: textOf('in.zone.editCurve'), icon: 'curve', run: () => app.select('channel', hid, { origin: 'inspector' }) }] : []),
  ]);
  return {
    key: `pump:${id}`, sig, kicker: `${textOf('in.pump.kicker')} · ${loop ? loopLabel(app, loop.id) : pump.loopId}`,
    title: hid ? headerTitle(app, hid) : textOf('in.pump.unboundTitle'), tile: { icon: 'pump', color: deviceColourVar(hid || id), dot: dotClass(worstHealth(app, [hid])) },
    notices: [notes],
    chips: () => {
      const v = hid ? app.channel(hid) : null;
      return [typeof v?.rpm === 'number' ? createEl('span', { class: 'chip quiet' }, formatRpm(tx, v.rpm)) : null,
        createEl('span', { class: 'chip info' }, textOf(pump.kind === 'custom' ? 'cooling.loopCustom' : 'cooling.loopAio')),
        !hid ? healthChip('idle', textOf('in.unbound')) : !v ? healthChip('lost', textOf('rig.channelOffline')) : healthChip(v.health, headerHealthLabel(v))];
    },
    actions: [identifyButton(app, hid), more],
    cards: [
      {
        id: 'pu-head', title: textOf('in.pump.header'), summary: () => headerTitle(app, app.rig.pumps.find((p) => p.id === id)?.channelId ?? ''),
        body: () => createEl('div', null, ...pumpControls(app, pump, loop?.kind === 'custom', reg), formHint(textOf('in.pump.headerHint'))),
      },
      { id: 'pu-live', title: textOf('in.live.title'), summary: () => formatRpm(tx, hid ? app.channel(hid)?.rpm ?? null : null), body: liveBody },
    ],
    refresh: pageRefresh(app, `pump:${id}`, reg, () => [app.rig.pumps.find((p) => p.id === id)?.channelId ?? '']),
  };
}
