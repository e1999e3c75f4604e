// The zone page (one mounting place of fans) and the fan-pack page (one side of a push-pull
// radiator): how many fans of which size and model, their direction, what they sit on, which
// header drives them, and what they do live.

import type { AppHost } from '../app/app_host';
import { headerHealthLabel } from '../core/health';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import type { AdvisorFinding } from '../rig/model/advisor_model';
import { frameRoom } from '../rig/model/case_model';
import { CASE_FAN_SIZES, categoryOf } from '../rig/model/fan_records';
import {
  enableZone, renameZone, setCfmOverride, setFanCount, setFanSize, setFrameCount, setZoneContent, setZoneRole,
} from '../rig/model/rig_edit_model';
import { sumNoiseDba } from '../rig/model/airflow_model';
import {
  isGpuZone, isPushPull, radiatorOf, sidePack, sideSpecId, zoneById, zoneRole, type RigZone, type Side,
} from '../rig/model/rig_records';
import {
  deviceColourVar, formatCfm, formatDuty, formatRpm, formatUnit, frameText, framesHint, packTitle, specGeometryKey, specRatingsLine, zoneFansText,
} from '../rig/model/rig_text_model';
import { segmented, toggleSwitch } from '../kit/controls';
import { createEl, setText, type KeyedItem } from '../kit/dom';
import { numberField, sliderField } from '../kit/fields';
import { fillTemplate, textOf } from '../kit/i18n';
import { askConfirmAt } from '../kit/surfaces';
import {
  editCurveLink, findingNotes, firstSideHeader, formHint, headerSub, headerTitle, headerTitleDuty, healthChip, identifyButton, isStallReported,
  keyTile, kvRows, listRow, LivePatchRegistry, moreButton, noticeItem, openZoneFanPicker, pageRefresh, pickButton, rigText, selectRow,
  sideHeaders, sparkChart, specName, withFocusKeys, worstHealth, zoneLabel, zoneTitle, freePumpHeader, dotClass,
  specOf,
} from './cooling_kit';
import { openGpuFansHeaderMenu, openZoneHeaderMenu } from './header_menu';
import { loopControls, pullHeaderButton, radiatorControls, radiatorLine } from './liquid_pages';
import { safeSim } from './cooling_page';

const GPU_SIZES = [75, 80, 85, 90, 92, 100] as const;

// Live values ----------------------------------------------------------------------------------------

export interface PackLive { rpm: number | null; measured: number | null; cfm: number | null; sp: number | null; noise: number | null; estimated: boolean; stalled: boolean; zeroReading: boolean }

/** The health chip's text of a ring: one header's own label (its manual duty, say), else the worst word. */
function oneHealthLabel(app: AppHost, ids: readonly string[], worst: string): string {
  const set = [...new Set(ids.filter((x) => x !== ''))];
  const v = set.length === 1 ? app.channel(set[0] as string) : null;
  return v && v.health === worst ? headerHealthLabel(v) : textOf(`hl.${worst}`);
}

export function packLive(app: AppHost, zoneId: string, side: Side): PackLive {
  const zone = zoneById(app.rig, zoneId);
  const hid = zone ? firstSideHeader(zone, side) : '';
  const v = hid ? app.channel(hid) : null;
  const measured = typeof v?.rpm === 'number' ? v.rpm : null;
  const driven = typeof v?.dutyPct === 'number' && v.dutyPct > 0;
  const stalled = isStallReported(v);
  const zeroReading = !stalled && measured !== null && measured <= 0 && driven;
  const sim = safeSim(app);
  const fans = (sim?.fans ?? []).filter((f) => f.zoneId === zoneId && f.key.endsWith(':pull') === (side === 'pull'));
  if (stalled) {
    const has = fans.length > 0;
    return { rpm: 0, measured: 0, cfm: has ? 0 : null, sp: has ? 0 : null, noise: null, estimated: false, stalled, zeroReading };
  }
  if (fans.length === 0) return { rpm: null, measured, cfm: null, sp: null, noise: null, estimated: true, stalled, zeroReading };
  const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
  return {
    rpm: mean(fans.map((f) => f.rpm)), measured, cfm: fans.reduce((a, f) => a + f.cfmEff, 0), sp: mean(fans.map((f) => f.spNow)),
    noise: sumNoiseDba(fans.map((f) => f.noiseDba)), estimated: measured === null || (measured <= 0 && driven), stalled, zeroReading,
  };
}

function speedText(app: AppHost, l: PackLive): string {
  const tx = rigText(app);
  if (l.stalled || (l.measured !== null && l.measured > 0)) return formatRpm(tx, l.measured);
  return `~${formatRpm(tx, l.rpm)}`;
}

/** The Live card's summary of a zone side: its speed and airflow, or a dash without an airflow figure. */
export function packLiveSummary(app: AppHost, zoneId: string, side: Side): string {
  const l = packLive(app, zoneId, side);
  return l.cfm === null ? '—' : `${speedText(app, l)} · ${l.estimated ? '~' : ''}${formatCfm(rigText(app), l.cfm)}`;
}

export function liveSection(app: AppHost, zoneId: string, side: Side, reg: LivePatchRegistry): HTMLElement {
  const tx = rigText(app);
  const kv = kvRows([['rpm', textOf('in.live.rpm'), '—'], ['cfm', textOf('in.live.cfm'), '—'], ['sp', textOf('in.live.sp'), '—'], ['noise', textOf('in.live.noise'), '—']]);
  const hint = createEl('p', { class: 'hint chint' });
  const paint = () => {
    const l = packLive(app, zoneId, side);
    kv.set('rpm', l.measured !== null && (l.measured > 0 || l.stalled) ? formatRpm(tx, l.measured) : `${speedText(app, l)} (${textOf('in.est')})`);
    kv.set('cfm', l.cfm === null ? '—' : `${l.estimated ? '~' : ''}${formatCfm(tx, l.cfm)}`);
    kv.set('sp', l.sp === null ? '—' : formatUnit(tx, l.sp, 'mmH₂O', 2));
    kv.set('noise', l.noise !== null && l.noise > 0 ? `~${formatUnit(tx, l.noise, 'dBA')}` : '—');
    setText(hint, textOf(l.stalled ? 'in.live.stallHint' : l.estimated ? 'in.live.estHint' : 'in.live.measuredHint'));
  };
  paint();
  reg.add(kv, paint);
  const zone = zoneById(app.rig, zoneId);
  const hid = zone ? firstSideHeader(zone, side) : '';
  const tach = hid ? app.channel(hid)?.fanSensorId ?? null : null;
  return createEl('div', null, kv, tach ? sparkChart(app, reg, () => app.channel(hid)?.fanSensorId ?? null, textOf('in.live.rpmChart')) : null, hint);
}

export function packNotes(app: AppHost, zoneId: string, side: Side, filter: (f: AdvisorFinding) => boolean): KeyedItem[] {
  const zone = zoneById(app.rig, zoneId);
  if (!zone) return [];
  const out: KeyedItem[] = [];
  const l = packLive(app, zoneId, side);
  const hid = firstSideHeader(zone, side);
  const cal = app.fan.calibrating() !== null;
  if (l.stalled && hid) {
    const duty = formatDuty(rigText(app), app.channel(hid)?.dutyPct ?? null);
    out.push(noticeItem('stall', 'warn', fillTemplate(textOf('in.live.stallT'), { n: duty }), textOf('in.live.stallD'), () => [
      createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'identify', disabled: cal, title: textOf(cal ? 'fan.identifyBusyCal' : 'fan.identifyHint'), onClick: (ev: MouseEvent) => { void app.fan.identify(hid, ev.currentTarget as Element); } }, textOf('fan.identify')),
      createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'calibrate', disabled: cal, title: textOf(cal ? 'fan.calibrateBusyOther' : 'fan.calibrateHint'), onClick: (ev: MouseEvent) => { void app.fan.calibrate(hid, ev.currentTarget as Element); } }, textOf('fan.calibrate')),
    ], String(cal)));
  } else if (l.zeroReading) out.push(noticeItem('zero', 'info', textOf('in.live.zeroT'), textOf('in.live.zeroD')));
  const spec = specOf(app, sideSpecId(zone, side));
  if (!isGpuZone(zoneId) && categoryOf(spec) === 'case' && spec.size !== zone.fanSize) {
    out.push(noticeItem('size-mis', 'info', textOf('in.zone.sizeMisT'), fillTemplate(textOf('in.zone.sizeMisD'), { 0: specName(spec), 1: spec.size, 2: zone.fanSize }), () => {
      const b = createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'pick-model' }, textOf('in.zone.pickModel'));
      b.addEventListener('click', () => openZoneFanPicker(app, b, zoneId, side));
      return [b];
    }));
  }
  out.push(...findingNotes(app, filter));
  return out;
}

// Sections -------------------------------------------------------------------------------------------

export function fansSection(app: AppHost, zone: RigZone, side: Side, reg: LivePatchRegistry): HTMLElement {
  const tx = rigText(app);
  const id = zone.id;
  const spec = specOf(app, sideSpecId(zone, side));
  const gpu = isGpuZone(id);
  const model = pickButton({
    label: textOf('inspect.fanModel'), value: specName(spec), sub: specRatingsLine(tx, spec), icon: 'fan', fkey: `model:${id}:${side}`,
    onOpen: (b) => openZoneFanPicker(app, b, id, side),
  });
  model.setAttribute('data-act', 'pick-model');
  const out: Element[] = [selectRow(textOf('inspect.fanModel'), model, { stack: true })];
  if (spec.uncertain) out.push(createEl('p', { class: 'hint chint' }, createEl('span', { class: 'tag' }, textOf('in.est')), ' ', textOf(gpu ? 'in.fans.estGpu' : 'in.fans.est')));
  if (side === 'push' && !gpu) {
    const on = zone.slots[0]?.cfmOverride !== null && zone.slots[0]?.cfmOverride !== undefined;
    const sw = toggleSwitch({
      checked: on, label: textOf('inspect.cfmManual'), size: 'sm',
      onChange: (v) => app.editRig((rig) => setCfmOverride(rig, id, 'push', v ? Math.round(spec.maxCfm) : null)),
    });
    sw.querySelector('input')?.setAttribute('data-fkey', `cfm-manual:${id}`);
    out.push(selectRow(textOf('inspect.cfmManual'), createEl('div', null, sw, formHint(textOf('in.fans.cfmHint')))));
    if (on) {
      const frames = sidePack(app.rig, zone, 'push').rotors > 1;
      out.push(sliderField({
        label: frames ? `${textOf('in.fans.cfm')} (${textOf('in.lib.perRotor')})` : textOf('in.fans.cfm'), value: zone.slots[0]?.cfmOverride ?? 0, min: 0, max: 200, step: 1, unit: 'CFM',
        fkey: `cfm:${id}`, onGestureStart: () => app.pushUndo(),
        onInput: (v) => app.editRig((rig) => setCfmOverride(rig, id, 'push', v), 'continue'),
      }));
    }
  }
  void reg;
  return createEl('div', null, ...out);
}

export function headerSection(app: AppHost, zone: RigZone, side: Side, reg: LivePatchRegistry): HTMLElement {
  const id = zone.id;
  const out: Element[] = [];
  if (side === 'pull') out.push(selectRow(textOf('in.pull.header'), pullHeaderButton(app, zone, reg), { stack: true }));
  else {
    const gpu = isGpuZone(id);
    const cur = () => zoneById(app.rig, id)?.defaultChannelId ?? '';
    const text = () => ({ v: headerTitle(app, cur()), s: cur() ? headerSub(app, cur()) : textOf('in.head.noneSub') });
    const t = text();
    const label = textOf(gpu ? 'in.head.allFans' : 'in.head.header');
    const b = pickButton({
      label, value: t.v, sub: t.s, icon: 'header', fkey: `header:${id}`,
      onOpen: (btn) => (gpu ? openGpuFansHeaderMenu(btn, app, id) : openZoneHeaderMenu(btn, app, id, 'push')),
    });
    b.setAttribute('data-act', 'pick-header');
    reg.add(b, () => { const n = text(); b.set(n.v, n.s); });
    out.push(selectRow(label, b, { stack: true }));
    if (gpu) {
      for (const s of zone.slots) {
        const own = s.channelId;
        const hid = own || zone.defaultChannelId || '';
        const meta = createEl('span', null);
        const paint = () => setText(meta, headerTitleDuty(app, hid));
        paint();
        reg.add(meta, paint);
        const btn = createEl('button', { type: 'button', class: 'btn xs', title: headerTitle(app, hid) }, own ? headerTitle(app, own) : textOf('in.head.sameAsAll'));
        btn.addEventListener('click', () => openZoneHeaderMenu(btn, app, id, 'push', s.index));
        out.push(listRow(keyTile('fan', hid || undefined), fillTemplate(textOf('in.head.fanN'), { n: s.index + 1 }), meta, () => {}, { extra: btn }));
      }
      out.push(formHint(textOf('in.head.gpuHint')));
    }
  }
  // One link a line: links of two headers side by side would run into one another.
  const links = sideHeaders(zone, side).map((hid) => editCurveLink(app, hid)).filter((x): x is HTMLElement => x !== null);
  if (links.length > 0) out.push(createEl('div', { class: 'curve-links' }, ...links));
  return createEl('div', null, ...out);
}

// Zone page ------------------------------------------------------------------------------------------

const activeZone = (z: RigZone | null): z is RigZone => !!z && z.enabled && z.fanCount > 0;

export function zonePage(app: AppHost, id: string, d: Disposables, pageKey = `zone:${id}`, sigPrefix = ''): InspectorPage {
  const zone = zoneById(app.rig, id);
  const gpu = isGpuZone(id);
  const label = zoneLabel(app, id);
  if (!activeZone(zone)) {
    return {
      key: pageKey, sig: `${sigPrefix}empty|${app.lang}`, tile: { icon: gpu ? 'gpu' : 'fan', tone: 'quiet' }, kicker: `${textOf('in.zone.kicker')} · ${label}`, title: label,
      chips: () => [createEl('span', { class: 'chip quiet' }, textOf('in.case.empty'))],
      cards: [{
        id: 'z-mount', title: textOf('in.zone.mount'), summary: () => textOf('in.case.empty'),
        body: () => createEl('div', null, formHint(textOf('in.zone.emptyHint')),
          createEl('button', { type: 'button', class: 'btn-primary', 'data-act': 'enable-zone', onClick: () => app.editRig((rig) => enableZone(rig, id, true)) }, textOf('in.zone.enable'))),
      }],
    };
  }
  void d;
  const reg = new LivePatchRegistry();
  const rig = app.rig;
  const tx = rigText(app);
  const rad = radiatorOf(zone);
  const pp = isPushPull(zone);
  const push = sidePack(rig, zone, 'push');
  const pushSpec = specOf(app, sideSpecId(zone, 'push'));
  const pullSpec = specOf(app, sideSpecId(zone, 'pull'));
  const loop = rad ? rig.loops.find((l) => l.id === rad.loopId) ?? null : null;
  const pump = loop ? rig.pumps.find((p) => p.loopId === loop.id) ?? null : null;
  const role = zoneRole(zone);
  const unbound = sideHeaders(zone, 'push').every((h) => h === '');
  const sig = [sigPrefix, app.lang, zone.fanSize, zone.defaultSpecId, zone.pullSpecId, zone.defaultChannelId, zone.pullChannelId,
    rad ? JSON.stringify(rad) : 'air', zone.slots[0]?.cfmOverride ?? '', role, unbound, gpu ? zone.slots.map((s) => s.channelId).join(',') : '',
    JSON.stringify(loop), JSON.stringify(pump), specGeometryKey(pushSpec), specGeometryKey(pullSpec), zone.fanCount > 0].join('|');

  const headAnchor = () => document.getElementById('insp-head') ?? document.body;
  const notes = reg.notes(() => {
    const items: KeyedItem[] = [];
    const z = zoneById(app.rig, id);
    if (z && sideHeaders(z, 'push').every((h) => h === '')) {
      items.push(noticeItem('unbound', 'warn', textOf('in.zone.unboundT'), textOf('in.zone.unboundD'), () => {
        const b = createEl('button', { type: 'button', class: 'btn xs acc', 'data-act': 'assign' }, textOf('in.wire.assign'));
        b.addEventListener('click', () => openZoneHeaderMenu(b, app, id, 'push'));
        return [b];
      }));
    }
    items.push(...packNotes(app, id, 'push', (f) => f.anchorZoneId === id && f.kind !== 'unbound-fan'));
    return items;
  });

  const mountBody = () => {
    const out: Element[] = [];
    if (!gpu && push.rotors > 1) {
      const fit = Math.max(1, frameRoom(app.rig, id).units);
      const reason = rad ? textOf('in.zone.framesRad') : undefined;
      out.push(sliderField({
        label: textOf('in.zone.frames'), value: Math.max(1, Math.round(zone.fanCount / push.rotors)), min: 1, max: Math.max(fit, 1), step: 1,
        disabled: !!rad || fit <= 1, disabledReason: reason, fkey: `frames:${id}`,
        onGestureStart: () => app.pushUndo(), onInput: (v) => app.editRig((r) => setFrameCount(r, id, v), 'continue'),
      }), formHint(fillTemplate(textOf('in.zone.framesHint'), { r: push.rotors })));
    } else {
      out.push(sliderField({
        label: textOf('in.zone.count'), value: zone.fanCount, min: 1, max: 8, step: 1, fkey: `count:${id}`,
        onGestureStart: () => app.pushUndo(), onInput: (v) => app.editRig((r) => setFanCount(r, id, v), 'continue'),
      }));
    }
    const sizes = gpu ? GPU_SIZES : CASE_FAN_SIZES;
    out.push(selectRow(textOf('in.zone.size'), withFocusKeys(segmented({
      items: sizes.map((s) => ({ value: String(s), label: String(s) })), value: String(zone.fanSize), label: textOf('inspect.fanSize'), size: 'sm',
      onChange: (v) => app.editRig((r) => setFanSize(r, id, Number(v))),
    }), `size:${id}`), { title: push.rotors > 1 ? textOf('in.zone.sizeMono') : undefined }));
    if (gpu) {
      const custom = !(GPU_SIZES as readonly number[]).includes(zone.fanSize);
      const nf = numberField({
        label: '⌀', unit: 'mm', step: 1, digits: 0, min: 40, max: 160, title: textOf('fan.sizeOther'),
        get: () => zoneById(app.rig, id)?.fanSize ?? zone.fanSize,
        set: (v) => {
          const mm = Math.round(Math.min(160, Math.max(40, v)));
          if (mm !== zoneById(app.rig, id)?.fanSize) app.editRig((r) => setFanSize(r, id, mm));
        },
      });
      nf.input.setAttribute('data-fkey', `size-other:${id}`);
      out.push(selectRow(textOf('in.zone.customSize'), nf, { title: custom ? textOf('in.zone.customOn') : undefined }));
    }
    out.push(selectRow(textOf('inspect.role'), withFocusKeys(segmented({
      items: [{ value: 'intake', label: textOf('inspect.roleIntake'), icon: 'in', disabled: gpu, title: gpu ? textOf('inspect.roleGpuFixed') : undefined },
        { value: 'exhaust', label: textOf('inspect.roleExhaust'), icon: 'out', disabled: gpu, title: gpu ? textOf('inspect.roleGpuFixed') : undefined }],
      value: role, label: textOf('inspect.role'), size: 'sm', onChange: (v) => app.editRig((r) => setZoneRole(r, id, v as 'intake' | 'exhaust')),
    }), `role:${id}`)));
    if (gpu) out.push(formHint(textOf('rig.readOnlyZone')));
    else {
      out.push(selectRow(textOf('rig.content'), withFocusKeys(segmented({
        items: [{ value: 'air', label: textOf('cooling.air') }, { value: 'radiator', label: textOf('cooling.radiator') }],
        value: rad ? 'radiator' : 'air', label: textOf('rig.content'), size: 'sm',
        onChange: (v) => app.editRig((r) => setZoneContent(r, id, v as 'air' | 'radiator', freePumpHeader(app))),
      }), `content:${id}`)));
    }
    return createEl('div', null, ...out);
  };

  const fansBody = () => {
    const out: Element[] = [fansSection(app, zone, 'push', reg)];
    if (pp) {
      out.push(listRow(keyTile('fan', id), textOf('in.pack.push'), packTitle(tx, rig, zone, 'push'), () => app.select('pack', `${id}:push`, { origin: 'inspector' })),
        listRow(keyTile('fan', id), textOf('in.pack.pull'), packTitle(tx, rig, zone, 'pull'), () => app.select('pack', `${id}:pull`, { origin: 'inspector' })));
    }
    return createEl('div', null, ...out);
  };

  const headerBody = () => {
    const out: Element[] = [headerSection(app, zone, 'push', reg)];
    if (pp) out.push(selectRow(textOf('in.pull.header'), pullHeaderButton(app, zone, reg), { stack: true }));
    return createEl('div', null, ...out);
  };

  const cards: InspectorPage['cards'] = [
    { id: 'z-mount', title: textOf('in.zone.mount'), summary: () => { const z = zoneById(app.rig, id) ?? zone; return `${zoneFansText(tx, app.rig, z)} · ${textOf(zoneRole(z) === 'exhaust' ? 'inspect.roleExhaust' : 'inspect.roleIntake')}`; }, body: mountBody },
    { id: 'z-fans', title: textOf(pp ? 'in.pack.push' : 'in.zone.fans'), summary: () => `${pushSpec.uncertain ? '~' : ''}${packTitle(tx, app.rig, zoneById(app.rig, id) ?? zone)}`, body: fansBody },
    {
      id: 'z-head', title: textOf('in.head.title'),
      summary: () => {
        const z = zoneById(app.rig, id) ?? zone;
        const hs = sideHeaders(z, 'push').filter((h) => h !== '');
        return hs.length === 0 ? textOf('in.unbound') : hs.length === 1 ? headerTitleDuty(app, hs[0]!) : fillTemplate(textOf('in.head.nHeaders'), { n: hs.length });
      },
      body: headerBody,
    },
  ];
  if (rad) {
    cards.push({
      id: 'z-rad', title: textOf('cooling.radiator'), summary: () => radiatorLine(radiatorOf(zoneById(app.rig, id) ?? zone) ?? rad),
      body: () => createEl('div', null, ...radiatorControls(app, zone), ...(loop ? loopControls(app, loop.id, reg) : []),
        createEl('button', { type: 'button', class: 'btn xs', onClick: () => app.select('radiator', id, { origin: 'inspector' }) }, textOf('in.rad.open'))),
    });
  }
  cards.push({
    id: 'z-live', title: textOf('in.live.title'), summary: () => packLiveSummary(app, id, 'push'),
    body: () => liveSection(app, id, 'push', reg),
  });

  const pushHeaders = () => { const z = zoneById(app.rig, id); return z ? sideHeaders(z, 'push') : []; };
  const removeZone = () => {
    void askConfirmAt(headAnchor(), {
      title: textOf('in.zone.removeT'), text: fillTemplate(textOf('in.zone.removeD'), { 0: label }), confirmLabel: textOf('in.zone.remove'), danger: true,
    }).then((ok) => {
      if (!ok) return;
      app.editRig((r) => enableZone(r, id, false));
      app.clearSelection('inspector');
    });
  };
  const more = moreButton(() => {
    const first = firstSideHeader(zoneById(app.rig, id) ?? zone, 'push');
    const at = (act: string) => document.querySelector(`#insp-body [data-act="${act}"]`) ?? headAnchor();
    return [
      { label: textOf('in.zone.pickHeader'), icon: 'header', run: () => (gpu ? openGpuFansHeaderMenu(at('pick-header'), app, id) : openZoneHeaderMenu(at('pick-header'), app, id, 'push')) },
      { label: textOf('in.zone.pickModel'), icon: 'fan', run: () => openZoneFanPicker(app, at('pick-model'), id, 'push') },
      ...(gpu ? [] : [rad
        ? { label: textOf('in.zone.toAir'), icon: 'wind', run: () => app.editRig((r) => setZoneContent(r, id, 'air')) }
        : { label: textOf('in.zone.toRad'), icon: 'radiator', run: () => app.editRig((r) => setZoneContent(r, id, 'radiator', freePumpHeader(app))) }]),
      ...(first ? [{ label: textOf('in.zone.editCurve'), icon: 'curve', run: () => app.select('channel', first, { origin: 'inspector' }) }] : []),
      'sep' as const,
      { label: textOf('in.zone.remove'), icon: 'trash', danger: true, run: removeZone },
    ];
  });
  return {
    key: pageKey, sig, kicker: `${textOf('in.zone.kicker')} · ${label}`,
    title: {
      label: textOf('in.zone.name'), value: zoneTitle(app, zone),
      onEditStart: () => app.pushUndo(),
      onInput: (t) => app.editRig((r) => renameZone(r, id, t.trim()), 'continue'),
    },
    tile: { icon: gpu ? 'gpu' : rad ? 'radiator' : 'fan', color: deviceColourVar(id), dot: dotClass(worstHealth(app, sideHeaders(zone, 'push'))) }, notices: [notes],
    chips: () => {
      const z = zoneById(app.rig, id) ?? zone;
      const r = radiatorOf(z);
      const h = worstHealth(app, sideHeaders(z, 'push'));
      const fansChip = createEl('span', { class: 'chip quiet', title: framesHint(tx, app.rig, z) || undefined }, zoneFansText(tx, app.rig, z));
      return [fansChip, createEl('span', { class: 'chip quiet' }, textOf(zoneRole(z) === 'exhaust' ? 'inspect.roleExhaust' : 'inspect.roleIntake')),
        createEl('span', { class: 'chip quiet' }, r ? `${textOf('cooling.radiator')} ${r.size}` : textOf('cooling.air')),
        sideHeaders(z, 'push').every((x) => x === '') ? healthChip('idle', textOf('in.unbound')) : h !== 'ok' ? healthChip(h, oneHealthLabel(app, sideHeaders(z, 'push'), h)) : null];
    },
    actions: [identifyButton(app, firstSideHeader(zone, 'push')), more],
    cards,
    refresh: pageRefresh(app, pageKey, reg, pushHeaders),
  };
}

// Fan-pack page --------------------------------------------------------------------------------------

export function packPage(app: AppHost, packId: string, d: Disposables): InspectorPage {
  const cut = packId.lastIndexOf(':');
  const zoneId = cut < 0 ? packId : packId.slice(0, cut);
  const side: Side = packId.slice(cut + 1) === 'pull' ? 'pull' : 'push';
  const zone = zoneById(app.rig, zoneId);
  const key = `pack:${packId}`;
  if (!activeZone(zone) || !isPushPull(zone)) return zonePage(app, zoneId, d, key, 'asZone|');
  const reg = new LivePatchRegistry();
  const rig = app.rig;
  const tx = rigText(app);
  const spec = specOf(app, sideSpecId(zone, side));
  const other: Side = side === 'push' ? 'pull' : 'push';
  const sideHeader = () => { const z = zoneById(app.rig, zoneId) ?? zone; return side === 'pull' ? z.pullChannelId || z.defaultChannelId || '' : z.defaultChannelId || ''; };
  const sig = [app.lang, spec.id, zone.defaultChannelId, zone.pullChannelId, zone.fanSize, zone.fanCount, zoneRole(zone), zone.slots[0]?.cfmOverride ?? '', specGeometryKey(spec), spec.name].join('|');
  const notes = reg.notes(() => packNotes(app, zoneId, side, (f) => f.anchorZoneId === zoneId
    && (f.kind === 'push-pull-brake' ? f.params.weak === side : f.id.endsWith(':pull') === (side === 'pull'))));
  const fansBody = () => {
    const body = fansSection(app, zone, side, reg);
    if (side === 'push') {
      const role = selectRow(textOf('inspect.role'), withFocusKeys(segmented({
        items: [{ value: 'intake', label: textOf('inspect.roleIntake'), icon: 'in' }, { value: 'exhaust', label: textOf('inspect.roleExhaust'), icon: 'out' }],
        value: zoneRole(zone), label: textOf('inspect.role'), size: 'sm', onChange: (v) => app.editRig((r) => setZoneRole(r, zoneId, v as 'intake' | 'exhaust')),
      }), `role:${zoneId}`));
      body.firstElementChild?.after(role);
    }
    return body;
  };
  const more = moreButton(() => [
    { label: textOf('in.pack.openZone'), icon: 'fan', run: () => app.select('zone', zoneId, { origin: 'inspector' }) },
    { label: textOf('in.rad.open'), icon: 'radiator', run: () => app.select('radiator', zoneId, { origin: 'inspector' }) },
    { label: textOf(other === 'pull' ? 'in.pack.pull' : 'in.pack.push'), icon: 'fan', run: () => app.select('pack', `${zoneId}:${other}`, { origin: 'inspector' }) },
  ]);
  const frames = frameText(rig, zone, side);
  return {
    key, sig, kicker: `${textOf('in.pack.kicker')} · ${zoneLabel(app, zoneId)} · ${textOf(side === 'pull' ? 'in.pack.pull' : 'in.pack.push')}`,
    title: packTitle(tx, rig, zone, side, true), tile: { icon: 'fan', color: deviceColourVar(zoneId), dot: dotClass(worstHealth(app, [sideHeader()])) }, notices: [notes],
    chips: () => {
      const h = sideHeader();
      const health = worstHealth(app, [h]);
      return [createEl('span', { class: 'chip quiet' }, zoneTitle(app, zoneById(app.rig, zoneId) ?? zone)), frames ? createEl('span', { class: 'chip quiet' }, frames) : null,
        spec.uncertain ? createEl('span', { class: 'chip quiet' }, textOf('in.est')) : null,
        h === '' ? healthChip('idle', textOf('in.unbound')) : healthChip(health, oneHealthLabel(app, [h], health))];
    },
    actions: [identifyButton(app, sideHeader()), more],
    cards: [
      { id: 'p-fans', title: textOf('in.zone.fans'), summary: () => `${spec.uncertain ? '~' : ''}${specName(spec)}`, body: fansBody },
      { id: 'p-head', title: textOf('in.head.title'), summary: () => headerTitleDuty(app, sideHeader()), body: () => headerSection(app, zone, side, reg) },
      { id: 'p-live', title: textOf('in.live.title'), summary: () => packLiveSummary(app, zoneId, side), body: () => liveSection(app, zoneId, side, reg) },
    ],
    refresh: pageRefresh(app, key, reg, () => [sideHeader()]),
  };
}
