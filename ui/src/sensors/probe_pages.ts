// The page of a probe: which sensors it shows and how, where it stands in the case, whether the 3D
// view draws it. Every change goes through the controller's editProbe, deleteProbe and addLogical.

import type { AppHost } from '../app/app_host';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { sensorTypeIcon, sensorValueText } from '../core/health';
import { switchRow } from '../kit/cards';
import { iconButton, linkButton, makeButton, segmented } from '../kit/controls';
import { sliderField, type SliderRowEl } from '../kit/fields';
import { createEl, setClass, setHidden, setText } from '../kit/dom';
import { countText, fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { labelChip, tempColor } from '../kit/status';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { isLogicalId, logicalInputFor } from './model/logical_model';
import {
  effectiveProbeMembers, freeProbeRangeMm, MAX_PROBE_SENSORS, PROBE_OPS, probePosToMm, rigProbes, withAxisFromMm,
  type CaseMm, type Probe, type ProbePos, type ProbeView,
} from './model/probe_model';
import { LiveParts, typeDigits } from './sensor_kit';
import { openSensorPicker } from './sensor_picker';
import { SCENE_UNITS_PER_MM } from '../rig/model/case_model';

export const PROBE_TITLE_SAVE_MS = 400;

/** The value a probe shows: "No sensor" without members, its value in its unit, else a dash. */
export function probeValueText(v: ProbeView | null): string {
  if (!v || v.members.length === 0) return textOf('pb.ov.noSensor');
  return v.type ? sensorValueText(v.type, v.value, typeDigits(v.type)) : '—';
}

/** The case's inner size in millimetres, from the tower box of the case on screen. */
export function caseInnerMm(app: AppHost): CaseMm {
  const d = app.rigOps.dims;
  return { widthMm: d.w / SCENE_UNITS_PER_MM, depthMm: d.d / SCENE_UNITS_PER_MM, heightMm: d.h / SCENE_UNITS_PER_MM };
}

/** Whether the case has a graphics card to hang the GPU probe on. */
export const caseHasGpu = (app: AppHost): boolean => app.rigOps.probeGeometry.gpu !== null;

/** A probe's stored record, normalised. */
const storedProbe = (app: AppHost, id: string): Probe | null => rigProbes(app.rig).find((p) => p.id === id) ?? null;

/** Makes a logical sensor of the probe's combination and shows it instead. */
export function probeToLogical(app: AppHost, id: string): void {
  const v = app.probeOps.probe(id);
  if (!v || app.locked()) return;
  app.pushUndo();
  const sources = v.members.map((m) => logicalInputFor(m.id, m.type));
  const name = v.name.slice(0, 40);
  const op = v.show.op === 'sensor' ? 'max' : v.show.op;
  const lid = app.probeOps.addLogical({ name, op, sources }, { gesture: 'continue' });
  if (!lid) return;
  app.probeOps.editProbe(id, (p) => {
    p.auto = false;
    p.sensors = [lid];
    p.show = { op: 'sensor', sensorId: lid };
  }, 'continue');
  app.surfaces.toast(() => fillTemplate(textOf('pb.p.toLogicalDone'), { name }), { tone: 'ok', action: { label: () => textOf('pb.p.open'), run: () => app.select('sensor', lid) } });
}

export function probePage(app: AppHost, id: string, d: Disposables): InspectorPage {
  const v = app.probeOps.probe(id);
  const stored = storedProbe(app, id);
  if (!v || !stored) {
    return { key: `probe:${id}`, sig: `none|${app.lang}`, tile: { icon: 'probe', tone: 'quiet' }, kicker: textOf('pb.kind.probe'), title: id, cards: [] };
  }
  const ro = app.tuneInProgress;
  const roReason = textOf('tn.ro');
  const live = new LiveParts();
  const caseMm = caseInnerMm(app);
  const free = stored.anchor === 'free';
  const hasMarker = stored.anchor !== 'gpu' || caseHasGpu(app);
  const eff = effectiveProbeMembers(stored, app.views.hardwareFamilies, (sid) => app.hardwareIndex().sensorById.get(sid)?.name ?? sid);
  const members = v.members;
  /** Every edit from the Display card first makes an automatic probe's members its own. */
  const editShown = (fn: (p: Probe) => void) => app.probeOps.editProbe(id, (p) => {
    if (p.anchor !== 'free' && p.auto) {
      p.sensors = [...eff.sensors];
      p.show = { ...eff.show };
      p.auto = false;
    }
    fn(p);
  });
  let titleTimer: ReturnType<typeof setTimeout> | null = null;
  d.add(() => { if (titleTimer) clearTimeout(titleTimer); });

  const more = iconButton({
    icon: 'more', label: textOf('ct.ch.more'), act: 'more', onClick: (ev) => {
      const cur = storedProbe(app, id);
      const items: MenuItem[] = [{
        label: textOf(cur?.visible ? 'pb.ol.hide' : 'pb.ol.show'), icon: 'eye', disabled: ro,
        run: () => app.probeOps.editProbe(id, (p) => { p.visible = !p.visible; }),
      }];
      if (free) {
        items.push({ label: textOf('pb.ol.menu.center'), icon: 'target', disabled: ro, run: () => app.probeOps.editProbe(id, (p) => { p.pos = { x: 0.5, y: 0.5, z: 0.5 }; }) });
        items.push('sep', { label: textOf('pb.p.delete'), icon: 'trash', danger: true, disabled: ro, run: () => app.probeOps.deleteProbe(id) });
      }
      openMenu(ev.currentTarget as Element, items, true);
    },
  });

  const displayBody = () => {
    const few = members.length < 2;
    const seg = segmented({
      items: PROBE_OPS.map((op) => ({ value: op, label: textOf(`pb.p.op.${op}`), disabled: ro || (op !== 'sensor' && few), title: ro ? roReason : undefined })),
      value: v.show.op, label: textOf('pb.p.showAs'), full: true,
      onChange: (op) => editShown((p) => {
        if (op === 'sensor') p.show = { op: 'sensor', sensorId: p.sensors.includes(p.show.sensorId) ? p.show.sensorId : p.sensors[0] ?? '' };
        else p.show = { op: op as Probe['show']['op'], sensorId: p.show.sensorId };
      }),
    });
    const rows: Element[] = [createEl('div', { class: 'micro xs' }, textOf('pb.p.showAs')), seg, createEl('div', { class: 'micro xs' }, textOf('pb.p.sensors'))];
    const group = createEl('div', { role: v.show.op === 'sensor' ? 'radiogroup' : 'list', class: 'pb-members' });
    for (const m of members) {
      const value = createEl('span', { class: 'pv mono' }, m.type ? sensorValueText(m.type, m.value, typeDigits(m.type)) : '—');
      live.add(() => {
        const cur = app.probeOps.probe(id)?.members.find((x) => x.id === m.id);
        setText(value, cur?.type ? sensorValueText(cur.type, cur.value, typeDigits(cur.type)) : '—');
      });
      const radio = v.show.op === 'sensor'
        ? createEl('input', {
          type: 'radio', name: `pb-show-${id}`, 'aria-label': textOf('pb.p.showThis'), title: textOf('pb.p.showThis'), checked: v.show.sensorId === m.id, disabled: ro,
          onChange: () => editShown((p) => { p.show = { op: 'sensor', sensorId: m.id }; }),
        })
        : null;
      if (radio) (radio as HTMLInputElement).checked = v.show.sensorId === m.id;
      const row = createEl('div', { class: `li-row${m.present ? '' : ' missing'}`, 'data-id': m.id }, radio,
        createEl('button', { type: 'button', class: 'li-main', onClick: () => app.select('sensor', m.id) },
          iconSvg(isLogicalId(m.id) ? 'logic' : sensorTypeIcon(m.type ?? 'Temperature'), 's12'), createEl('span', { class: 'lbl' }, m.name), value),
        iconButton({
          icon: 'x', label: textOf('pb.p.removeSensor'), size: 'xs', act: 'remove-sensor', disabled: ro, disabledReason: roReason,
          onClick: () => editShown((p) => {
            p.sensors = p.sensors.filter((s) => s !== m.id);
            if (p.show.sensorId === m.id) p.show.sensorId = p.show.op === 'sensor' ? p.sensors[0] ?? '' : '';
          }),
        }));
      group.append(row);
    }
    rows.push(group);
    if (members.length === 0) rows.push(createEl('p', { class: 'hint' }, textOf(free ? 'pb.p.none' : 'pb.p.noHw')));
    const missing = createEl('p', { class: 'hint bad' });
    const fillMissing = () => {
      const names = app.probeOps.probe(id)?.missing ?? [];
      setText(missing, names.length ? fillTemplate(textOf('pb.p.missing'), { names: names.join(', ') }) : '');
      setHidden(missing, names.length === 0);
    };
    fillMissing();
    live.add(fillMissing);
    rows.push(missing);
    if (v.mixed) rows.push(createEl('p', { class: 'hint' }, textOf('pb.p.mixed')));
    if (!free && stored.auto) {
      rows.push(createEl('p', { class: 'hint', 'data-hint': 'auto' },
        countText(textOf(stored.anchor === 'cpu' ? 'pb.p.autoHint' : 'pb.p.autoHintGpu'), members.length)));
    }
    const firstType = members.find((m) => m.type)?.type ?? 'Temperature';
    const add = makeButton({
      label: textOf('pb.p.addSensor'), icon: 'plus', size: 'xs', act: 'add-sensor', disabled: ro || members.length >= MAX_PROBE_SENSORS, disabledReason: roReason,
      onClick: () => openSensorPicker(add, app, {
        type: firstType, exclude: members.map((m) => m.id), logical: 'any', title: textOf('pb.p.addSensor'),
        onPick: (picked) => editShown((p) => {
          if (!p.sensors.includes(picked)) p.sensors.push(picked);
          if (p.show.op === 'sensor' && !p.show.sensorId) p.show.sensorId = picked;
        }),
      }),
    });
    const foot: Element[] = [add];
    if (!free && !stored.auto) {
      foot.push(makeButton({ label: textOf('pb.p.backToAuto'), icon: 'wand', size: 'xs', act: 'back-to-auto', disabled: ro, disabledReason: roReason,
        onClick: () => app.probeOps.editProbe(id, (p) => { p.auto = true; }) }));
    }
    if (v.show.op !== 'sensor' && members.length >= 2 && !v.mixed) {
      foot.push(makeButton({ label: textOf('pb.p.toLogical'), icon: 'logic', size: 'xs', act: 'to-logical', title: textOf('pb.p.toLogicalT'), disabled: ro,
        disabledReason: roReason, onClick: () => probeToLogical(app, id) }));
    }
    rows.push(createEl('div', { class: 'btn-row' }, ...foot));
    return createEl('div', { class: 'pb-show' }, ...rows);
  };

  const positionBody = () => {
    if (!free) {
      const key = !hasMarker ? 'pb.p.pos.noGpu' : stored.anchor === 'cpu' ? 'pb.p.pos.follows.cpu' : 'pb.p.pos.follows.gpu';
      return createEl('p', { class: 'hint' }, textOf(key));
    }
    const range = freeProbeRangeMm(caseMm);
    const mm = probePosToMm(stored.pos, caseMm);
    const sliders: Partial<Record<keyof ProbePos, SliderRowEl>> = {};
    const axes: [keyof ProbePos, string][] = [['x', 'pb.p.pos.x'], ['y', 'pb.p.pos.y'], ['z', 'pb.p.pos.z']];
    const rows = axes.map(([axis, key]) => {
      const row = sliderField({
        label: textOf(key), value: Math.round(mm[axis]), min: 0, max: Math.max(1, Math.round(range[axis])), step: 1, unit: 'mm', disabled: ro,
        disabledReason: roReason, fkey: `pb-pos:${id}:${axis}`,
        onGestureStart: () => app.pushUndo(),
        onInput: (val) => app.probeOps.editProbe(id, (p) => { p.pos = withAxisFromMm(p.pos, axis, val, caseMm); }, 'continue'),
      });
      row.setAttribute('data-axis', axis);
      sliders[axis] = row;
      return row;
    });
    live.add(() => {
      const cur = storedProbe(app, id);
      if (!cur) return;
      const now = probePosToMm(cur.pos, caseMm);
      for (const [axis] of axes) {
        const s = sliders[axis];
        if (s && document.activeElement !== s.box && document.activeElement !== s.slider && Number(s.slider.value) !== Math.round(now[axis])) s.setValue(Math.round(now[axis]));
      }
    });
    return createEl('div', null, ...rows,
      createEl('div', { class: 'btn-row' }, linkButton({ label: textOf('pb.p.pos.center'), icon: 'target', disabled: ro,
        onClick: () => app.probeOps.editProbe(id, (p) => { p.pos = { x: 0.5, y: 0.5, z: 0.5 }; }) })),
      createEl('p', { class: 'hint' }, textOf('pb.p.pos.hint')));
  };

  const kicker = textOf(`pb.p.kicker.${stored.anchor}`);
  const tileColor = v.type === 'Temperature' && v.value !== null ? tempColor(v.value) : 'var(--text2)';
  const mmNow = probePosToMm(stored.pos, caseMm);
  return {
    key: `probe:${id}`,
    sig: [app.lang, ro, `${caseMm.widthMm}x${caseMm.depthMm}x${caseMm.heightMm}`, JSON.stringify({ ...stored, pos: null }),
      members.map((m) => m.id).join(','), JSON.stringify(v.show), members.map((m) => m.name).join(','), v.mixed, v.type ?? ''].join('|'),
    tile: { icon: 'probe', color: tileColor },
    kicker,
    title: {
      label: textOf('ol.act.rename'), value: v.name,
      onInput: (t) => {
        if (titleTimer) clearTimeout(titleTimer);
        titleTimer = setTimeout(() => { titleTimer = null; app.profileOps.rename('probe', id, t); }, PROBE_TITLE_SAVE_MS);
      },
      onCommit: (t) => {
        if (titleTimer) clearTimeout(titleTimer);
        titleTimer = null;
        app.profileOps.rename('probe', id, t);
      },
    },
    actions: [more],
    chips: () => {
      const cur = app.probeOps.probe(id);
      return [
        labelChip(probeValueText(cur), 'quiet', !cur || cur.members.length === 0 ? 'idle' : cur.health === 'ok' ? 'ok' : 'lost'),
        cur && !cur.visible ? labelChip(textOf('pb.p.hiddenChip'), 'quiet') : null,
      ];
    },
    refresh: () => live.run(),
    cards: [
      {
        id: 'pb-show', title: textOf('pb.p.card.show'),
        summary: () => {
          const cur = app.probeOps.probe(id);
          return cur && cur.members.length > 0 ? `${textOf(`pb.p.op.${cur.show.op}`)} · ${probeValueText(cur)}` : textOf('pb.ol.noSensor');
        },
        body: displayBody,
      },
      {
        id: 'pb-pos', title: textOf('pb.p.card.pos'),
        summary: () => {
          if (!free) return stored.anchor === 'cpu' ? textOf('pb.ol.cpu') : textOf('pb.ol.gpu');
          const cur = storedProbe(app, id);
          const m = cur ? probePosToMm(cur.pos, caseMm) : mmNow;
          return `${[m.x, m.y, m.z].map((x) => Math.round(x)).join(' · ')} mm`;
        },
        body: positionBody,
      },
      {
        id: 'pb-vis', title: textOf('pb.p.card.vis'), summary: () => (storedProbe(app, id)?.visible === false ? textOf('pb.p.hiddenChip') : '—'),
        body: () => {
          const row = switchRow(textOf('pb.p.visible'), stored.visible, (on) => app.probeOps.editProbe(id, (p) => { p.visible = on; }), { disabled: ro, title: ro ? roReason : undefined });
          setClass(row, 'pb-visible', true);
          return row;
        },
      },
    ],
  };
}
