// The case page: which case it is, its outside size, the fans on each wall and the components
// inside (graphics card, motherboard and its header ratings, cooler, radiators). Size sliders make
// one undo step per drag and never rebuild the page under the pointer.

import type { AppHost } from '../app/app_host';
import type { InspectorPage } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { caseFrame, caseDimsMm, coolerKind, frameRoom, maxFansOnWall, rowFits, towerDims, zoneWall } from '../rig/model/case_model';
import { CASE_BOUNDS, CASE_MODEL_IDS, caseModelId, caseOf, GPU_BOUNDS, GPU_MODELS, glassBySide, hasRealSize, headerMaxCurrent } from '../rig/model/case_records';
import { frameLengthOf } from '../rig/model/fan_records';
import {
  enableZone, setBoardForm, setBoardSide, setCaseDim, setCaseModel, setDualChamber, setFanCount, setFanHeaderMax, setFanSize, setFrameCount,
  setGlassAuto, setGlassPanel, setGpuDim, setGpuModel, setGpuMount, setHeaderMax, setPillarless, setRamSticks, setTowerSize,
} from '../rig/model/rig_edit_model';
import { activeZones, headerLoads, radiatorOf, sidePack, zoneById, type RigConfig } from '../rig/model/rig_records';
import { caseDimsText, caseModelLabel, caseTitle, rigUnits, zoneUnits } from '../rig/model/rig_text_model';
import { segmented, toggleSwitch } from '../kit/controls';
import { createEl, setClass, setHidden, setText } from '../kit/dom';
import { numberField, readTyped, sayTyped, sliderField, type SliderRowEl } from '../kit/fields';
import { iconSvg } from '../kit/icons';
import { numberText } from '../kit/format';
import { countText, fillTemplate, textOf } from '../kit/i18n';
import { askConfirmAt, openMenu } from '../kit/surfaces';
import { caseFitCheck } from './case_fit';
import { enterLeaves, formHint, keyTile, listRow, LivePatchRegistry, pickButton, rigText, selectRow, withFocusKeys, zoneLabel, zoneTitle } from './cooling_kit';

// Drag handling --------------------------------------------------------------------------------------

const drag: { key: string | null; undoPending: boolean } = { key: null, undoPending: false };

const caseJson = (rig: RigConfig): string => JSON.stringify(rig.case ?? null);

/** Whether a slider of the case's size is being dragged. */
export const caseSizeDragging = (): boolean => drag.key !== null;

/** The case key of page signatures: during a drag, the one it started from. */
export const caseKey = (app: AppHost): string => drag.key ?? caseJson(app.rig);

export function beginCaseGesture(app: AppHost): void {
  drag.key = caseJson(app.rig);
  drag.undoPending = true;
  // The rig goes to the program once the drag ends, not at each pause of the hand.
  app.rigStore.hold(true);
  const started = drag.key;
  window.addEventListener('pointerup', () => {
    setTimeout(() => {
      if (drag.key === null) return;
      app.rigStore.hold(false);
      drag.key = null;
      drag.undoPending = false;
      if (caseJson(app.rig) !== started) app.editRig(() => {}, 'continue');
    }, 0);
  }, { once: true, capture: true });
}

export function caseGestureInput(app: AppHost, edit: (rig: RigConfig) => void): boolean {
  const copy = structuredClone(app.rig) as RigConfig;
  edit(copy);
  if (caseJson(copy) === caseJson(app.rig)) return false;
  if (drag.undoPending) {
    drag.undoPending = false;
    app.pushUndo();
  }
  app.editRig(edit, 'continue');
  return true;
}

export function caseGestureCommit(app: AppHost, edit: (rig: RigConfig) => void): void {
  drag.key = null;
  // Released before the last edit, so the views it refreshes see the gesture over.
  app.rigStore.hold(false);
  const changed = caseGestureInput(app, edit);
  drag.undoPending = false;
  if (!changed) app.editRig(() => {}, 'continue');
}

/** A slider whose drag is one undo step; the live patch follows the rig while it is not focused. */
function caseSlider(app: AppHost, reg: LivePatchRegistry, o: { label: string; fkey: string; min: number; max: number; unit: string; read: () => number; edit: (v: number) => (rig: RigConfig) => void }): SliderRowEl {
  const row = sliderField({
    label: o.label, value: o.read(), min: o.min, max: o.max, step: 0.1, unit: o.unit, fkey: o.fkey,
    onGestureStart: () => beginCaseGesture(app),
    onInput: (v) => { if (drag.key !== null) caseGestureInput(app, o.edit(v)); },
    onCommit: (v) => caseGestureCommit(app, o.edit(v)),
  });
  row.slider.setAttribute('data-fkey', `${o.fkey}:range`);
  reg.add(row, () => {
    const v = o.read();
    if (document.activeElement !== row.slider && document.activeElement !== row.box && Number(row.slider.value) !== v) row.setValue(v);
  });
  return row;
}

const cm = (mm: number): number => Math.round(mm) / 10;

// Case model and board side -----------------------------------------------------------------------------

export function caseModelRows(app: AppHost, reg: LivePatchRegistry, short: boolean): Element[] {
  const tx = rigText(app);
  const modelId = () => caseModelId(app.rig);
  const b = pickButton({
    label: textOf('in.case.model'), value: caseModelLabel(tx, modelId()), icon: 'case', fkey: 'case-model',
    onOpen: (btn) => openMenu(btn, CASE_MODEL_IDS.map((id) => ({
      label: caseModelLabel(tx, id), checked: id === modelId(),
      run: () => { if (id !== modelId()) app.editRig((rig) => setCaseModel(rig, id)); },
    })), true),
  });
  const note = createEl('p', { class: 'hint chint' });
  const paint = () => {
    const id = modelId();
    b.set(caseModelLabel(tx, id));
    const own = textOf(`in.case.note.${id}`);
    if (short) {
      setText(note, id === 'custom' ? '' : own);
      setHidden(note, id === 'custom');
    } else setText(note, id === 'custom' ? own : `${caseDimsText(tx, app.rig)} · ${own}`);
  };
  paint();
  reg.add(b, paint);
  return [selectRow(textOf('in.case.model'), b), note];
}

export function boardSideRows(app: AppHost): Element[] {
  const seg = withFocusKeys(segmented({
    items: [{ value: 'right', label: textOf('in.case.sideRight') }, { value: 'left', label: textOf('in.case.sideLeft') }],
    value: caseOf(app.rig).moboSide === 'left' ? 'left' : 'right', label: textOf('in.case.side'), full: true,
    onChange: (v) => app.editRig((rig) => setBoardSide(rig, v)),
  }), 'mobo-side');
  return [selectRow(textOf('in.case.side'), seg, { stack: true }), formHint(textOf('in.case.sideHint'))];
}

function glassRows(app: AppHost): Element[] {
  const g = glassBySide(app.rig);
  const sw = (key: string, on: boolean, run: (v: boolean) => void, disabled = false) => {
    const s = toggleSwitch({ checked: on, label: textOf(key), visibleLabel: true, size: 'sm', disabled, onChange: run });
    s.querySelector('input')?.setAttribute('data-fkey', `glass:${key}`);
    return s;
  };
  const panels = (['left', 'front', 'right', 'top'] as const).map((p) => sw(`in.case.glass${p[0]!.toUpperCase()}${p.slice(1)}`, g[p],
    (v) => app.editRig((rig) => setGlassPanel(rig, p, v)), g.auto));
  const out: Element[] = [
    selectRow(textOf('in.case.glassPanels'), createEl('div', { class: 'sw-stack' },
      sw('in.case.glassAuto', g.auto, (v) => app.editRig((rig) => setGlassAuto(rig, v))),
      createEl('div', { class: 'sw-grid' }, ...panels),
      g.front && (g.left || g.right) ? sw('in.case.pillarless', g.pillarless, (v) => app.editRig((rig) => setPillarless(rig, v))) : null), { stack: true }),
  ];
  return out;
}

// Page -----------------------------------------------------------------------------------------------

const WALLS = ['front', 'top', 'bottom', 'side-front', 'side-rear', 'rear', 'psu-shroud'] as const;
type Wall = (typeof WALLS)[number];
const typing = new Set<string>();

export const caseWallUnits = (rig: RigConfig): number =>
  WALLS.reduce((n, w) => { const z = zoneById(rig, w); return n + (z ? zoneUnits(rig, z) : 0); }, 0);

export function casePage(app: AppHost, _id: string, _d: Disposables): InspectorPage {
  const reg = new LivePatchRegistry();
  const rig = app.rig;
  const tx = rigText(app);
  const towerText = textOf(`rig.tower${rig.towerSize === 'sff' ? 'Sff' : rig.towerSize === 'full' ? 'Full' : 'Mid'}`);
  const sig = [
    app.lang, rig.towerSize, caseKey(app),
    activeZones(rig).filter((z) => z.fanCount > 0).map((z) => z.id).join(','),
    rig.zones.map((z) => `${z.id}:${z.name}:${z.content?.type ?? 'air'}`).join(','),
    WALLS.map((w) => { const z = zoneById(rig, w); return z ? `${z.enabled}/${z.fanCount}/${z.fanSize}/${z.content?.type}/${sidePack(rig, z, 'push').rotors}` : '-'; }).join(','),
    [...typing].join(','),
    // The per-header rows follow the headers that carry fans.
    [...headerLoads(rig).keys()].join(','), Object.keys(caseOf(rig).headerMaxA).join(','), rig.pumps.map((p) => p.kind).join(','),
  ].join('|');
  const active = activeZones(rig).filter((z) => z.fanCount > 0).length;

  const modelBody = () => createEl('div', null, ...caseModelRows(app, reg, false), ...boardSideRows(app), ...glassRows(app),
    selectRow(textOf('in.case.interior'), createEl('div', null,
      toggleSwitch({ checked: caseOf(app.rig).dualChamber, label: textOf('in.case.dual'), visibleLabel: true, size: 'sm', onChange: (v) => app.editRig((r) => setDualChamber(r, v)) }),
      formHint(textOf('in.case.dualHint'))), { stack: true }));

  const sizeBody = () => {
    const quick = withFocusKeys(segmented({
      items: (['sff', 'mid', 'full'] as const).map((v) => ({ value: v, label: textOf(`in.case.${v}`), title: textOf(`rig.tower${v === 'sff' ? 'Sff' : v === 'mid' ? 'Mid' : 'Full'}`) })),
      value: hasRealSize(caseOf(app.rig)) ? '' : app.rig.towerSize, label: textOf('in.case.quickSize'), size: 'sm',
      onChange: (v) => app.editRig((r) => setTowerSize(r, v)),
    }), 'quick-size');
    reg.add(quick, () => quick.setValue(hasRealSize(caseOf(app.rig)) ? '' : app.rig.towerSize));
    const axis = (a: 'w' | 'd' | 'h', key: string) => caseSlider(app, reg, {
      label: textOf(key), fkey: `case-${a}`, min: CASE_BOUNDS[a][0] / 10, max: CASE_BOUNDS[a][1] / 10, unit: 'cm',
      read: () => cm(caseDimsMm(app.rig)[a]), edit: (v) => (r) => setCaseDim(r, a, Math.round(v * 100) / 10),
    });
    const hint = createEl('p', { class: 'hint chint' });
    const paint = () => setText(hint, textOf(hasRealSize(caseOf(app.rig)) ? 'in.case.dimsHint' : 'in.case.dimsDerived'));
    paint();
    reg.add(hint, paint);
    return createEl('div', null, selectRow(textOf('in.case.quickSize'), quick), axis('w', 'in.case.w'), axis('d', 'in.case.d'), axis('h', 'in.case.h'), hint);
  };

  return {
    key: 'case:case', sig, tile: { icon: 'case', tone: 'quiet' }, kicker: textOf('in.case.kicker'),
    title: `${textOf('in.case.kicker')} · ${caseTitle(tx, rig, towerText, textOf('in.case.model.custom'))}`,
    chips: () => [createEl('span', { class: 'chip quiet' }, `${active} ${countText(textOf('in.case.zonesUnit'), active)}`),
      createEl('span', { class: 'chip quiet' }, `${rigUnits(app.rig)} ${countText(textOf('in.case.fansUnit'), rigUnits(app.rig))}`)],
    cards: [
      { id: 'case-model', title: textOf('in.case.modelCard'), summary: () => caseModelLabel(tx, caseModelId(app.rig)), body: modelBody },
      { id: 'case-size', title: textOf('in.case.dims'), summary: () => caseDimsText(tx, app.rig), body: sizeBody },
      { id: 'case-fans', title: textOf('in.case.fansCard'), summary: () => String(caseWallUnits(app.rig)), body: () => caseWallsCard(app, reg) },
      { id: 'case-parts', title: textOf('in.case.parts'), summary: () => textOf(`in.case.gpu.${caseOf(app.rig).gpu.modelId}`), body: () => caseComponentsCard(app, reg) },
    ],
    refresh: () => reg.run(),
  };
}

// Fans per wall ------------------------------------------------------------------------------------------

function wallLabel(app: AppHost, wall: Wall): string {
  const label = zoneLabel(app, wall);
  if (wall !== 'side-front' && wall !== 'side-rear') return label;
  const board = zoneWall(wall, towerDims(app.rig)) === 'board';
  return `${label} · ${textOf(board ? 'in.case.wallBoard' : 'in.case.wallWindow')}`;
}

interface WallState { count: number; rotors: number; chips: number; fit: number; locked: boolean; hasZone: boolean; size: number }

function wallState(rig: RigConfig, wall: Wall): WallState {
  const z = zoneById(rig, wall);
  const on = !!z && z.enabled && z.fanCount > 0;
  const count = on ? z!.fanCount : 0;
  const r = z ? sidePack(rig, z, 'push').rotors : 1;
  const rotors = r > 1 ? r : 0;
  return {
    count, rotors, chips: rotors ? Math.ceil(count / rotors) : count,
    fit: rotors ? Math.max(1, frameRoom(rig, wall).units) : 8,
    locked: count > 0 && !!z && radiatorOf(z) !== null, hasZone: !!z, size: z?.fanSize ?? 120,
  };
}

/** Applies a count chosen on the page; 0 asks before the zone goes. */
export function setWallCount(app: AppHost, wall: string, n: number, anchor: Element, revert: () => void): void {
  const st = wallState(app.rig, wall as Wall);
  if (n > 0) {
    const frames = st.rotors > 0;
    app.editRig((rig) => {
      enableZone(rig, wall, true);
      if (frames) setFrameCount(rig, wall, n);
      else setFanCount(rig, wall, n);
    });
    return;
  }
  if (st.count <= 0) return;
  void askConfirmAt(anchor, {
    title: textOf('in.zone.removeT'), text: fillTemplate(textOf('in.zone.removeD'), { 0: zoneLabel(app, wall) }), confirmLabel: textOf('in.zone.remove'), danger: true,
  }).then((ok) => {
    if (ok) app.editRig((rig) => enableZone(rig, wall, false));
    else revert();
  });
}

function caseWallsCard(app: AppHost, reg: LivePatchRegistry): HTMLElement {
  const box = createEl('div', { class: 'walls' });
  for (const wall of WALLS) {
    box.append(wallRow(app, reg, wall));
    if (wall === 'side-rear') box.append(formHint(textOf(caseOf(app.rig).dualChamber ? 'in.case.sideOnBoard' : 'in.case.sideOnWindow')));
  }
  return box;
}

function wallRow(app: AppHost, reg: LivePatchRegistry, wall: Wall): HTMLElement {
  const st = wallState(app.rig, wall);
  const wl = wallLabel(app, wall);
  const plain = zoneLabel(app, wall);
  const limit = st.rotors ? Math.min(3, st.fit) : 3;
  const countLabel = st.rotors ? fillTemplate(textOf('in.case.frameCount'), { w: plain }) : fillTemplate(textOf('in.case.fanCount'), { w: wl });
  const max = st.rotors ? st.fit : 8;
  const typingMode = !st.locked && (st.chips > limit || typing.has(wall));
  const framesHint = st.rotors ? fillTemplate(textOf('in.zone.framesHint'), { r: st.rotors }) : '';
  const rowTitle = st.rotors ? `${countLabel} · ${framesHint} · ${textOf('in.case.rowTitle')}` : textOf('in.case.rowTitle');
  const label = createEl('span', { class: 'wall-l', role: 'button', tabindex: '0', title: rowTitle, 'data-fkey': `wall:${wall}` }, st.rotors ? countLabel : wl);
  const open = () => { if (zoneById(app.rig, wall)) app.select('zone', wall, { origin: 'inspector' }); };
  label.addEventListener('click', open);
  label.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      open();
    }
  });
  const chipValue = () => (typingMode ? '' : String(st.chips));
  const seg = withFocusKeys(segmented({
    items: Array.from({ length: limit + 1 }, (_, i) => ({ value: String(i), label: String(i), disabled: st.locked })),
    value: chipValue(), label: countLabel, size: 'sm',
    onChange: (v) => {
      typing.delete(wall);
      setWallCount(app, wall, Number(v), seg, () => seg.setValue(String(wallState(app.rig, wall).chips)));
    },
  }), `wall-n:${wall}`);
  seg.setAttribute('data-wall', wall);
  const otherTitle = st.rotors ? fillTemplate(textOf('in.case.frameOtherTitle'), { max }) : textOf('in.case.otherTitle');
  const entry = () => {
    const input = createEl('input', {
      type: 'text', class: 'num-in wall-n', inputmode: 'numeric', title: otherTitle, 'data-fkey': `wall-other:${wall}`,
      'aria-label': st.rotors ? fillTemplate(textOf('in.case.frameOtherLabel'), { w: plain, max }) : fillTemplate(textOf('in.case.otherLabel'), { w: wl }),
    });
    input.value = String(Math.max(1, st.chips));
    input.addEventListener('change', () => {
      const cur = wallState(app.rig, wall).chips;
      const typed = input.value;
      const v = Math.round(readTyped(typed));
      if (!Number.isFinite(v)) {
        input.value = String(Math.max(1, cur));
        return;
      }
      const n = Math.min(max, Math.max(1, v));
      input.value = String(n);
      sayTyped(typed, v, n, 1, max);
      if (n !== cur) setWallCount(app, wall, n, input, () => { input.value = String(Math.max(1, cur)); });
    });
    enterLeaves(input, () => { input.value = String(Math.max(1, wallState(app.rig, wall).chips)); });
    return input;
  };
  if (typingMode) seg.append(entry());
  else if (st.rotors === 0 || st.fit > limit) {
    const other = createEl('button', { type: 'button', class: 'other', title: otherTitle, disabled: st.locked, 'data-fkey': `wall-otherbtn:${wall}` }, textOf('in.case.other'));
    other.addEventListener('click', () => {
      typing.add(wall);
      const input = entry();
      other.replaceWith(input);
      seg.setValue('');
      input.focus();
      input.select();
    });
    seg.append(other);
  }
  const sizes = [120, 140, ...(st.size !== 120 && st.size !== 140 ? [st.size] : [])];
  const size = withFocusKeys(segmented({
    items: sizes.map((s) => ({ value: String(s), label: String(s), disabled: st.locked || !st.hasZone })),
    value: String(st.size), label: fillTemplate(textOf('in.case.fanSize'), { w: wl }), size: 'sm',
    onChange: (v) => app.editRig((rig) => setFanSize(rig, wall, Number(v))),
  }), `wall-size:${wall}`);
  const row = createEl('div', { class: `wall-row${st.locked ? ' locked' : ''}`, 'data-wall': wall }, label, seg, size);
  row.addEventListener('pointerenter', () => app.place.hoverZone(wall));
  row.addEventListener('pointerleave', () => app.place.hoverZone(null));
  row.addEventListener('focusin', () => app.place.hoverZone(wall));
  row.addEventListener('focusout', () => app.place.hoverZone(null));
  const out = createEl('div', { class: 'wall' }, row);
  if (st.locked) {
    out.append(createEl('p', { class: 'hint chint' }, fillTemplate(textOf('in.case.radLock'), { n: st.count, mm: st.size }), ' ',
      createEl('button', { type: 'button', class: 'link-btn', onClick: open }, textOf('in.case.radEdit'))));
  }
  const fitBody = createEl('div', { class: 'nt' });
  const meetBody = createEl('div', { class: 'nt' });
  const fitNote = createEl('div', { class: 'notice info', 'data-note': 'fit' }, iconSvg('info', 's14'), fitBody);
  const meetNote = createEl('div', { class: 'notice warn', 'data-note': 'meets' }, iconSvg('warn', 's14'), meetBody);
  const paint = () => {
    const t = fitText(app, wall);
    setText(fitBody, t);
    setHidden(fitNote, t === '');
    const m = meetsText(app, wall);
    setText(meetBody, m);
    setHidden(meetNote, m === '');
  };
  paint();
  reg.add(out, paint);
  out.append(fitNote, meetNote);
  return out;
}

function fitText(app: AppHost, wall: Wall): string {
  const rig = app.rig;
  const z = zoneById(rig, wall);
  if (!z || !z.enabled || z.fanCount <= 0) return '';
  const dims = towerDims(rig);
  const w = wallLabel(app, wall);
  const rad = radiatorOf(z);
  if (rad) {
    const size = rad.size || z.fanCount * z.fanSize;
    if (!rowFits(wall, 1, size, dims)) {
      const run = Math.round(dims.frame.real ? runOf(app, wall) : size);
      return fillTemplate(textOf('in.case.radFit'), { w, size, run });
    }
    return '';
  }
  const p = sidePack(rig, z, 'push');
  if (p.rotors > 1) {
    const fit = Math.max(1, frameRoom(rig, wall).units);
    if (p.units > fit) return fillTemplate(textOf('in.case.frameFit'), { w, n: p.units, len: frameLengthOf(p.spec), max: fit });
    return '';
  }
  const max = maxFansOnWall(wall, z.fanSize, dims);
  if (z.fanCount > max) return fillTemplate(textOf('in.case.fanFit'), { w, n: z.fanCount, mm: z.fanSize, max });
  return '';
}

function runOf(app: AppHost, wall: Wall): number {
  const f = app.rigOps.zoneFrames[wall];
  return f ? (2 * f.uExtent) / (0.62 / 60) : 0;
}

const HIT_KEYS: Record<string, string> = {
  gpu: 'in.case.hit.gpu', cooler: 'in.case.hit.cooler', board: 'in.case.hit.board', psu: 'in.case.hit.psu', fans: 'in.case.hit.fans', partition: 'in.case.hit.partition',
};

function meetsText(app: AppHost, wall: Wall): string {
  const z = zoneById(app.rig, wall);
  if (!z || !z.enabled || z.fanCount <= 0) return '';
  const hits = caseFitCheck(app.rig).zones[wall] ?? [];
  if (hits.length === 0) return '';
  const names = hits.map((h) => textOf(HIT_KEYS[h] ?? h));
  const what = names.length === 1 ? names[0]! : `${names.slice(0, -1).join(', ')}${textOf('in.case.and')}${names[names.length - 1]}`;
  return fillTemplate(textOf('in.case.meets'), { w: wallLabel(app, wall), what });
}

// Components -----------------------------------------------------------------------------------------

const GPU_IDS = ['generic', 'rog-strix-4090', 'custom'] as const;
const FORMS = ['auto', 'eatx', 'atx', 'matx', 'itx'] as const;

const dimNum = (app: AppHost, v: number): string => numberText(v, Number.isInteger(v) ? 0 : 1, app.lang);

/** Amps typed in either language: spaces dropped, a comma read as a point; null for empty, NaN for junk. */
export function readAmps(text: string): number | null {
  const t = text.replace(/\s+/g, '').replace(',', '.');
  if (t === '') return null;
  return /^[+-]?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : Number.NaN;
}

const ampsField = (app: AppHost, v: number | null): string => (v === null ? '' : numberText(v, 2, app.lang));

function caseComponentsCard(app: AppHost, reg: LivePatchRegistry): HTMLElement {
  const c = caseOf(app.rig);
  const box = createEl('div', { class: 'parts' });
  // Graphics card.
  const gpuBtn = pickButton({
    label: textOf('in.case.gpu'), value: textOf(`in.case.gpu.${c.gpu.modelId}`), icon: 'gpu', fkey: 'gpu-model',
    onOpen: (b) => openMenu(b, GPU_IDS.map((id) => ({
      label: textOf(`in.case.gpu.${id}`), checked: id === caseOf(app.rig).gpu.modelId,
      run: () => { if (id !== caseOf(app.rig).gpu.modelId) app.editRig((rig) => setGpuModel(rig, id)); },
    })), true),
  });
  box.append(selectRow(textOf('in.case.gpu'), gpuBtn, { stack: true }));
  if (c.gpu.modelId === 'custom') {
    const dim = (key: 'lengthMm' | 'heightMm' | 'thickMm', label: string) => caseSlider(app, reg, {
      label: textOf(label), fkey: `gpu-${key}`, min: GPU_BOUNDS[key][0], max: GPU_BOUNDS[key][1], unit: 'mm',
      read: () => caseOf(app.rig).gpu[key], edit: (v) => (r) => setGpuDim(r, key, v),
    });
    box.append(dim('lengthMm', 'in.case.gpuLen'), dim('heightMm', 'in.case.gpuHeight'), dim('thickMm', 'in.case.gpuThick'));
  } else {
    const hint = createEl('p', { class: 'hint chint gpu-size' });
    const paint = () => {
      const m = GPU_MODELS[caseOf(app.rig).gpu.modelId as keyof typeof GPU_MODELS];
      if (m) setText(hint, `${[m.lengthMm, m.heightMm, m.thickMm].map((v) => dimNum(app, v)).join(' × ')} mm`);
    };
    paint();
    reg.add(hint, paint);
    box.append(hint);
  }
  box.append(selectRow(textOf('in.case.gpuMount'), withFocusKeys(segmented({
    items: [{ value: 'slot', label: textOf('in.case.gpuSlot') }, { value: 'vertical', label: textOf('in.case.gpuVertical') }],
    value: c.gpu.mount, label: textOf('in.case.gpuMount'), size: 'sm', onChange: (v) => app.editRig((rig) => setGpuMount(rig, v)),
  }), 'gpu-mount')));
  const gpuFit = createEl('div', { class: 'notice warn', 'data-note': 'gpu-fit' }, iconSvg('warn', 's14'), createEl('div', { class: 'nt' }, textOf('in.case.gpuFit')));
  const paintFit = () => { setHidden(gpuFit, !caseFitCheck(app.rig).gpu); };
  paintFit();
  reg.add(gpuFit, paintFit);
  box.append(gpuFit);

  // Motherboard.
  const formLabel = (f: string) => (f === 'auto'
    ? fillTemplate(textOf('in.case.boardAuto'), { f: textOf(`in.case.form.${autoForm(app.rig)}`) })
    : textOf(`in.case.form.${f}`));
  const formBtn = pickButton({
    label: textOf('in.case.board'), value: formLabel(c.moboForm), icon: 'chip', fkey: 'board-form',
    onOpen: (b) => openMenu(b, FORMS.map((f) => ({
      label: formLabel(f), checked: f === caseOf(app.rig).moboForm,
      run: () => { if (f !== caseOf(app.rig).moboForm) app.editRig((rig) => setBoardForm(rig, f)); },
    })), true),
  });
  reg.add(formBtn, () => formBtn.set(formLabel(caseOf(app.rig).moboForm)));
  box.append(selectRow(textOf('in.case.board'), formBtn, { stack: true }));
  box.append(selectRow(textOf('in.case.ram'), withFocusKeys(segmented({
    items: [{ value: '0', label: textOf('in.case.ramAuto') }, { value: '2', label: '2' }, { value: '4', label: '4' }],
    value: c.ramSticks === 2 || c.ramSticks === 4 ? String(c.ramSticks) : '0', label: textOf('in.case.ram'), size: 'sm',
    onChange: (v) => app.editRig((rig) => setRamSticks(rig, Number(v))),
  }), 'ram')));
  box.append(boardRatingRow(app, reg));
  box.append(...perHeaderRows(app, reg));

  // Cooler and radiators.
  const kind = coolerKind(app.rig);
  box.append(selectRow(textOf('in.case.cooler'), createEl('span', { class: 'ro-v' }, textOf(kind === 'aio' ? 'in.case.coolerAio' : kind === 'block' ? 'in.case.coolerBlock' : 'in.case.coolerAir'))),
    formHint(textOf('in.case.coolerHint')));
  box.append(createEl('div', { class: 'micro xs' }, textOf('in.case.rads')));
  const rads = app.rig.zones.filter((z) => z.enabled && z.fanCount > 0 && radiatorOf(z));
  if (rads.length === 0) box.append(formHint(textOf('in.case.radsNone')));
  for (const z of rads) {
    const r = radiatorOf(z)!;
    const id = z.id;
    box.append(listRow(keyTile('radiator', id), zoneTitle(app, z), `${r.size} mm · ${textOf(r.config === 'push-pull' ? 'cooling.configPushPull' : 'cooling.configPush')}`,
      () => app.select('zone', id, { origin: 'inspector' }), { title: textOf('in.case.radRowTitle') }));
  }
  if (rads.length > 0) box.append(formHint(textOf('in.case.radsHint')));
  return box;
}

function autoForm(rig: RigConfig): string {
  const copy = structuredClone(rig) as RigConfig;
  if (copy.case) copy.case.moboForm = 'auto';
  return caseFrame(copy).board;
}

function boardRatingRow(app: AppHost, reg: LivePatchRegistry): HTMLElement {
  const stored = () => caseOf(app.rig).fanHeaderMaxA ?? 1;
  // Arrow keys step by 0.1 A; every value is held to the nearest 0.05 A before it is stored.
  const round = (v: number) => Math.round(Math.min(5, Math.max(0.5, v)) / 0.05) * 0.05;
  const nf = numberField({
    label: textOf('in.case.headerMaxTag'), unit: 'A', step: 0.1, digits: 2, min: 0.5, max: 5, get: stored, round,
    onGestureStart: () => app.pushUndo(),
    set: (v) => {
      const target = round(v);
      if (Math.abs(target - stored()) > 1e-9) app.editRig((rig) => setFanHeaderMax(rig, target), 'continue');
    },
  });
  nf.classList.add('amps-f');
  nf.input.setAttribute('aria-label', `${textOf('in.case.headerMax')} (A)`);
  nf.input.setAttribute('data-fkey', 'hdr-max');
  reg.add(nf, () => nf.refresh());
  return selectRow(textOf('in.case.headerMax'), nf, { title: textOf('in.case.headerMaxD') });
}

function perHeaderRows(app: AppHost, reg: LivePatchRegistry): Element[] {
  const loads = headerLoads(app.rig);
  const out: Element[] = [formHint(textOf('in.case.headerMaxD'))];
  if (loads.size === 0) return out;
  out.push(createEl('div', { class: 'micro xs' }, textOf('in.case.hdrOverrides')));
  for (const [id, load] of loads) {
    const name = app.channel(id)?.name ?? id;
    const limit = () => caseOf(app.rig).headerMaxA[id] ?? null;
    const board = () => caseOf(app.rig).fanHeaderMaxA ?? 1;
    const loadEl = createEl('span', { class: 'mono hl-load', title: textOf('in.case.hdrLoadT') });
    const paintLoad = () => {
      const l = headerLoads(app.rig).get(id) ?? load;
      const a = `${numberText(l.amps, 2, app.lang)} A`;
      setText(loadEl, l.unknown > 0 ? (l.amps > 0 ? `≥ ${a}` : '? A') : a);
      setClass(loadEl, 'warn', l.amps > headerMaxCurrent(app.rig, id) + 1e-9);
    };
    paintLoad();
    reg.add(loadEl, paintLoad);
    const input = createEl('input', {
      type: 'text', class: 'num-in amps', inputmode: 'decimal', placeholder: numberText(board(), 2, app.lang),
      'aria-label': `${textOf('in.case.hdrOverrides')} · ${name}`, 'data-fkey': `hdr-lim:${id}`, 'data-header': id,
    });
    input.value = ampsField(app, limit());
    let shown = input.value;
    input.addEventListener('change', () => {
      const typed = input.value;
      const v = readAmps(typed);
      if (v !== null && !Number.isFinite(v)) {
        input.value = shown;
        sayTyped(typed, v, limit() ?? board(), 0.5, 5, 'A');
        return;
      }
      const target = v === null ? board() : Math.round(Math.min(5, Math.max(0.5, v)) / 0.05) * 0.05;
      if (v !== null) sayTyped(typed, v, target, 0.5, 5, 'A');
      if (Math.abs(target - headerMaxCurrent(app.rig, id)) < 1e-9) {
        input.value = limit() === null && Math.abs(target - board()) < 1e-9 ? '' : ampsField(app, target);
        shown = input.value;
        return;
      }
      app.editRig((rig) => setHeaderMax(rig, id, v));
      input.value = ampsField(app, caseOf(app.rig).headerMaxA[id] ?? null);
      shown = input.value;
    });
    enterLeaves(input);
    const reset = limit() !== null
      ? createEl('button', { type: 'button', class: 'link-btn', 'data-act': 'hdr-reset', onClick: () => app.editRig((rig) => setHeaderMax(rig, id, null)) }, textOf('in.case.hdrReset'))
      : null;
    out.push(createEl('div', { class: 'hdr-lim', 'data-header': id }, createEl('span', { class: 'lbl' }, name), loadEl,
      createEl('span', { class: 'amps-f' }, input, createEl('span', { class: 'u' }, 'A')), reset));
  }
  out.push(formHint(textOf('in.case.hdrOverridesD')));
  return out;
}
