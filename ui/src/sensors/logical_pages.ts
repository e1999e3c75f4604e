// The page of a logical sensor: its name, operation and inputs (weight, offset), its value and
// state, where it is used, pin and hide, delete. Every change goes through the controller's
// editLogical and deleteLogical; the page holds nothing beyond the form.

import type { AppHost } from '../app/app_host';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { sensorTypeIcon } from '../core/health';
import { sliderField } from '../kit/fields';
import { iconButton, makeButton, segmented } from '../kit/controls';
import { createEl, setClass, setText } from '../kit/dom';
import { fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { labelChip } from '../kit/status';
import { openMenu, type MenuItem } from '../kit/surfaces';
import {
  isLogicalId, LOGICAL_OPS, logicalInputFor, MAX_LOGICAL_INPUTS, normalizeLogicalList, sensorUsage, wouldLoop,
  type LogicalReason, type LogicalSensor, type MixSource,
} from './model/logical_model';
import { bigReading, LiveParts, sensorReadingText } from './sensor_kit';
import { displaySummary, displaySwitches, healthChip, missingSensorPage, pinButton, sensorTitle, sparkBlock, useAsSourceMenu, usedByCard } from './sensor_pages';
import { openSensorPicker } from './sensor_picker';

export const whyText = (why: LogicalReason | string | null | undefined): string => (why ? textOf(`pb.lg.why.${why}`) : '');

export function logicalDefinition(app: AppHost, id: string): LogicalSensor | null {
  return normalizeLogicalList(app.config.virtualSensors).find((s) => s.id === id) ?? null;
}

/** The state line of a logical sensor. */
export function logicalStateText(app: AppHost, id: string): string {
  const s = app.views.sensor(id);
  const lg = s?.logical;
  if (!lg) return fillTemplate(textOf('pb.lg.status.invalid'), { why: whyText(app.views.logicalPlan.whyOf(id)) });
  const names = (ids: string[]) => ids.map((x) => app.views.sensor(x)?.name ?? x).join(', ');
  if (lg.state === 'ok') return textOf('pb.lg.status.ok');
  if (lg.state === 'stale') return fillTemplate(textOf('pb.lg.status.stale'), { names: names(lg.stale) });
  if (lg.state === 'missing') return fillTemplate(textOf('pb.lg.status.missing'), { names: names(lg.missing) });
  return fillTemplate(textOf('pb.lg.status.invalid'), { why: whyText(lg.why) });
}

export function logicalSensorPage(app: AppHost, id: string, d: Disposables): InspectorPage {
  const s = app.views.sensor(id);
  const def = logicalDefinition(app, id);
  if (!s || !s.logical || !def) return missingSensorPage(id, 'pb.ol.grp.logical', 'logic', app.lang);
  const ro = app.tuneInProgress;
  const roReason = textOf('tn.ro');
  const use = sensorUsage({ ...app.config, rig: app.rig }, app.uiSettings, id);
  const usedByCurves = use.channels.length > 0 || use.profiles.length > 0;
  const invalid = s.logical.state === 'invalid';
  const why = invalid ? s.logical.why : null;
  const live = new LiveParts();
  const opText = (op: string) => textOf(`pb.lg.op.${op}`);
  const edit = (fn: (me: LogicalSensor) => void, gesture: 'start' | 'continue' = 'start') =>
    app.probeOps.editLogical((list) => {
      const me = list.find((x) => x.id === id);
      if (me) fn(me);
    }, gesture);
  const pickOptions = (current: string | null) => ({
    current, type: s.type, exclude: def.inputs, logical: 'any' as const,
    excludeLogical: (cand: string) => cand === id || wouldLoop(app.views.logicalPlan, id, cand),
  });
  const inputFor = (picked: string) => logicalInputFor(picked, app.views.sensor(picked)?.type ?? s.type);

  const more = iconButton({
    icon: 'more', label: textOf('ct.ch.more'), act: 'more', onClick: (ev) => {
      const cur = app.views.sensor(id);
      const anchor = ev.currentTarget as Element;
      const items: MenuItem[] = [{ label: textOf(cur?.hidden ? 'ct.sw.unhide' : 'ct.s.hidden'), icon: 'eye', run: () => app.ui.setSensorHidden(id, !cur?.hidden) }];
      if (s.type === 'Temperature' && !invalid) items.push({ label: textOf('ct.s.useAs'), icon: 'curve', disabled: ro, run: () => useAsSourceMenu(anchor, app, id) });
      items.push('sep', { label: textOf('pb.lg.delete'), icon: 'trash', danger: true, disabled: ro, run: () => { void app.probeOps.deleteLogical(id, anchor); } });
      openMenu(anchor, items, true);
    },
  });

  const definitionBody = () => {
    const n = def.inputs.length;
    const seg = segmented({
      items: LOGICAL_OPS.map((op) => ({ value: op, label: opText(op), disabled: ro || (op === 'delta' && n !== 2), title: ro ? roReason : undefined })),
      value: def.op, label: textOf('pb.lg.op'), full: true, onChange: (op) => edit((me) => { me.op = op as LogicalSensor['op']; }),
    });
    const blocks: Element[] = [createEl('div', { class: 'micro xs' }, textOf('pb.lg.op')), seg];
    if (def.op === 'delta') blocks.push(createEl('p', { class: 'hint' }, textOf('pb.lg.deltaHint')));
    blocks.push(createEl('div', { class: 'micro xs' }, textOf('pb.lg.inputs')));
    def.sources.forEach((src: MixSource, i) => {
      const v = app.views.sensor(src.sensorId);
      const value = createEl('span', { class: 'pv mono' }, sensorReadingText(v));
      live.add(() => setText(value, sensorReadingText(app.views.sensor(src.sensorId))));
      const pick = createEl('button', {
        type: 'button', class: `lg-pick${v ? '' : ' missing'}`, title: ro ? roReason : textOf('ct.mix.pick'), disabled: ro, 'data-act': 'pick-input',
        onClick: () => openSensorPicker(pick, app, {
          ...pickOptions(src.sensorId),
          onPick: (picked) => edit((me) => {
            const old = me.sources[i];
            if (!old) return;
            me.sources[i] = { ...inputFor(picked), weight: old.weight, offsetC: old.offsetC };
          }),
        }),
      }, iconSvg(isLogicalId(src.sensorId) ? 'logic' : sensorTypeIcon(v?.type ?? 'Temperature'), 's12'),
      createEl('span', { class: 'lbl' }, v?.name ?? textOf('ct.mix.missing')), value);
      const last = n <= 1;
      const remove = iconButton({
        icon: 'x', label: textOf('pb.lg.removeInput'), size: 'xs', act: 'remove-input', disabled: ro || last,
        disabledReason: ro ? roReason : textOf(usedByCurves ? 'pb.lg.lastInputUsed' : 'pb.lg.lastInput'),
        onClick: () => edit((me) => {
          me.sources.splice(i, 1);
          if (me.op === 'delta') me.op = 'max';
        }),
      });
      const rows: Element[] = [createEl('div', { class: 'lg-top' }, pick, remove)];
      if (def.op === 'weighted') {
        rows.push(sliderField({
          label: textOf('pb.lg.weight'), value: src.weight, min: 0, max: 4, step: 0.1, unit: '×', disabled: ro,
          onGestureStart: () => app.pushUndo(),
          onInput: (w: number) => edit((me) => { const x = me.sources[i]; if (x) x.weight = w; }, 'continue'),
        }));
      }
      if (s.type === 'Temperature') {
        rows.push(sliderField({
          label: textOf('pb.lg.offset'), value: src.offsetC, min: -20, max: 20, step: 0.5, unit: '°C', disabled: ro,
          onGestureStart: () => app.pushUndo(),
          onInput: (o: number) => edit((me) => { const x = me.sources[i]; if (x) x.offsetC = o; }, 'continue'),
        }));
      }
      blocks.push(createEl('div', { class: 'lg-input', 'data-input': String(i) }, ...rows));
    });
    if (invalid) blocks.push(createEl('p', { class: 'hint bad', 'data-why': why ?? '' }, fillTemplate(textOf('pb.lg.status.invalid'), { why: whyText(why) })));
    const full = n >= MAX_LOGICAL_INPUTS;
    const add = makeButton({
      label: textOf('pb.lg.addInput'), icon: 'plus', size: 'xs', act: 'add-input', disabled: ro || full || def.op === 'delta',
      disabledReason: ro ? roReason : full ? textOf('pb.lg.maxInputs') : textOf('pb.lg.deltaHint'),
      onClick: () => openSensorPicker(add, app, {
        ...pickOptions(null), title: textOf('pb.lg.addInput'),
        onPick: (picked) => edit((me) => { me.sources.push(inputFor(picked)); }),
      }),
    });
    blocks.push(add);
    return createEl('div', { class: 'lg-def' }, ...blocks);
  };

  const readBody = () => {
    const big = bigReading(app, id, s.type, live);
    const state = createEl('div', { class: 'state-line' }, logicalStateText(app, id));
    live.add(() => setText(state, logicalStateText(app, id)));
    return createEl('div', null, big, state, sparkBlock(app, id, live, d),
      createEl('p', { class: 'hint' }, textOf('pb.lg.staleRule')), createEl('p', { class: 'hint' }, textOf('pb.lg.notSafety')));
  };

  return {
    key: `sensor:${id}`,
    sig: [app.lang, ro, s.hidden, s.pinned, def.op, def.inputs.join(','), why ?? '', s.type, s.logical.mixed, use.channels.join(','), use.profiles.join(','),
      s.usedBy.join(','), s.usedByLogical.join(','), s.usedByProbes.join(',')].join('|'),
    tile: { icon: 'logic', color: 'var(--accent)', dot: s.health === 'ok' ? 'ok' : s.health === 'crit' ? 'crit' : s.health === 'lost' ? 'lost' : 'idle' },
    kicker: fillTemplate(textOf('pb.lg.kicker'), { op: opText(def.op) }),
    title: sensorTitle(app, id, s.name, d, ro ? roReason : undefined),
    actions: [pinButton(app, s, false), more],
    chips: () => {
      const cur = app.views.sensor(id);
      if (!cur) return [];
      return [
        cur.logical?.state === 'invalid' ? healthChip(cur, textOf('pb.lg.chip.invalid')) : healthChip(cur),
        labelChip(sensorReadingText(cur), 'quiet'),
        cur.pinned ? labelChip(textOf('ct.s.pinned'), 'acc') : null,
        cur.hidden ? labelChip(textOf('ct.s.hidden'), 'quiet') : null,
      ];
    },
    refresh: () => live.run(),
    cards: [
      { id: 'lg-def', title: textOf('pb.lg.card.def'), summary: () => `${opText(def.op)} · ${def.inputs.length}`, body: definitionBody },
      { id: 'lg-read', title: textOf('pb.lg.card.read'), summary: () => sensorReadingText(app.views.sensor(id)), body: readBody },
      usedByCard(app, id),
      {
        id: 's-disp', title: textOf('ct.s.disp'), summary: () => { const c = app.views.sensor(id); return c ? displaySummary(c) : '—'; },
        body: () => {
          const del = makeButton({
            label: textOf('pb.lg.delete'), icon: 'trash', size: 'xs', variant: 'danger', act: 'delete-logical', disabled: ro, disabledReason: roReason,
            onClick: () => { void app.probeOps.deleteLogical(id, del); },
          });
          const box = createEl('div', null, del, ...displaySwitches(app, s, true));
          setClass(box, 'lg-disp', true);
          return box;
        },
      },
    ],
  };
}
