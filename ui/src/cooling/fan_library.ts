// The fan library: the editor of the rig's fan models in the Options window. The list on the left
// is searched and filtered; one model is edited in the form on the right; saving, deleting and
// undoing go through the rig (one undo step and one rig save each) and re-point the zones that
// used a model.

import type { AppHost } from '../app/app_host';
import { FanDatabase } from '../rig/model/fan_database_records';
import {
  CASE_FAN_SIZES, categoryOf, isGenericSpecId, nearestGenericSpecId, newFanSpecId, rotorsOf, specsOfCategory, type FanSpec,
} from '../rig/model/fan_records';
import { deleteFanModel, saveFanModel, zonesUsingModel } from '../rig/model/rig_edit_model';
import { snapZoneToFrames, zoneById, zoneCategory, type RigConfig, type RigZone } from '../rig/model/rig_records';
import { segmented, toggleSwitch } from '../kit/controls';
import { createEl, setAttr, setDisabled, setHidden, setText } from '../kit/dom';
import { numberField } from '../kit/fields';
import { fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { askConfirmAt, showToast } from '../kit/surfaces';
import { zoneTitle } from './cooling_kit';
import { fanSpecLine, gpuSizesOf, pickerGroups } from './fan_picker';

const GPU_SIZES = [75, 80, 85, 90, 92, 100];
const BUILTIN_IDS = new Set(FanDatabase.map((s) => s.id));
const toHalf = (v: number): number => Math.round(v * 2) / 2;

export function blankFanSpec(category: 'case' | 'gpu', size: number): FanSpec {
  const gpu = category === 'gpu';
  return {
    id: '', name: '', category, size, maxRpm: gpu ? 3000 : 1500, minRpm: gpu ? 0 : 400, maxCfm: gpu ? 38 : 60,
    maxStaticPressure: gpu ? 2 : 1.8, maxNoiseDba: gpu ? 34 : 28, uncertain: true, rotors: 1, reverse: false,
    thicknessMm: 25, frameMm: 0, currentA: 0, blades: 7,
  };
}

/** Every zone's model ids (default, pull, slots): what an undo after a delete compares against. */
const zonesModelKey = (rig: RigConfig): string => JSON.stringify(rig.zones.map((z) => [z.id, z.defaultSpecId, z.pullSpecId, z.slots.map((s) => s.specId)]));

interface DeletedUse { zoneId: string; wasDefault: boolean; wasPull: boolean; slots: { index: number; cfmOverride: number | null }[] }

/** The model a zone's fans fall back to when theirs is deleted: the generic one of the zone's size. */
const zoneFallbackId = (z: RigZone): string => nearestGenericSpecId(z.fanSize, zoneCategory(z.id));

/** Puts a deleted model back where it still stands replaced by its generic stand-in. */
export function restoreDeletedModel(rig: RigConfig, spec: FanSpec, uses: readonly DeletedUse[]): string[] {
  if (!rig.fanSpecs.some((s) => s.id === spec.id)) rig.fanSpecs.push({ ...spec });
  const touched: string[] = [];
  for (const u of uses) {
    const z = zoneById(rig, u.zoneId);
    if (!z) continue;
    // The delete gave each zone the generic model of its own size, not of the deleted model's.
    const generic = zoneFallbackId(z);
    if (u.wasDefault && z.defaultSpecId === generic) z.defaultSpecId = spec.id;
    if (u.wasPull && !z.pullSpecId) z.pullSpecId = spec.id;
    for (const s of u.slots) {
      const slot = z.slots.find((x) => x.index === s.index);
      if (slot && slot.specId === generic) {
        slot.specId = spec.id;
        slot.cfmOverride = s.cfmOverride;
      }
    }
    snapZoneToFrames(rig, z);
    touched.push(z.id);
  }
  return touched;
}

export function mountFanLibrary(container: HTMLElement, app: AppHost): { refresh(): void } {
  let category: 'case' | 'gpu' = 'case';
  let sizeFilter: number | null = null;
  let query = '';
  const firstCase = specsOfCategory(app.rig.fanSpecs, 'case')[0];
  let selected: string | null = firstCase?.id ?? null;
  let work: FanSpec = firstCase ? { ...firstCase, category: 'case' } : blankFanSpec('case', 120);
  let snap = JSON.stringify(work);
  let error = '';
  const dirty = () => JSON.stringify(work) !== snap;
  const specs = () => app.rig.fanSpecs;
  const usedBy = (id: string) => (id ? zonesUsingModel(app.rig, id) : []);

  const search = createEl('input', { type: 'text', class: 'lib-q', placeholder: textOf('in.lib.search'), 'aria-label': textOf('in.lib.search'), 'data-fkey': 'lib-q' });
  const catSeg = segmented({
    items: [{ value: 'case', label: textOf('in.lib.case') }, { value: 'gpu', label: textOf('in.lib.gpu') }], value: category, label: textOf('fan.category'), size: 'sm', full: true,
    onChange: (v) => { category = v as 'case' | 'gpu'; sizeFilter = null; paintChips(); paintList(); },
  });
  const chips = createEl('div', { class: 'fp-chips lib-chips', role: 'group', 'aria-label': textOf('in.fp.size') });
  const list = createEl('div', { class: 'lib-list', role: 'listbox', 'aria-label': textOf('in.lib.title') });
  const count = createEl('span', { class: 'hint' });
  const newBtn = createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'lib-new' }, iconSvg('plus', 's12'), createEl('span', { class: 'lbl' }, textOf('in.lib.new')));
  // The form: its fields (rebuilt on every structural change), then its error line and buttons.
  const fields = createEl('div', { class: 'lib-fields' });
  const form = createEl('div', { class: 'lib-form' }, fields);
  container.replaceChildren(createEl('div', { class: 'fan-lib' },
    createEl('div', { class: 'lib-col' }, search, catSeg, chips, list, createEl('div', { class: 'lib-foot' }, count, newBtn)), form));

  search.addEventListener('input', () => { query = search.value; paintList(); });

  const paintChips = () => {
    const sizes = category === 'case' ? [...CASE_FAN_SIZES] : gpuSizesOf(specs());
    const chip = (label: string, v: number | null) => {
      const b = createEl('button', { type: 'button', class: `chip fp-chip${sizeFilter === v ? ' on' : ''}`, 'aria-pressed': String(sizeFilter === v) }, label);
      b.addEventListener('click', () => { sizeFilter = v; paintChips(); paintList(); });
      return b;
    };
    chips.replaceChildren(chip(textOf('in.fp.all'), null), ...sizes.map((s) => chip(String(s), s)));
  };

  /** Asks before the form's unsaved changes are dropped; answers whether to go on. */
  const leaveForm = async (anchor: Element): Promise<boolean> => {
    if (!dirty()) return true;
    return askConfirmAt(anchor, { title: textOf('fanDb.discardTitle'), text: textOf('fanDb.discardText'), confirmLabel: textOf('fanDb.discard'), danger: true });
  };

  const load = (spec: FanSpec | null, id: string | null, size = sizeFilter ?? (category === 'gpu' ? 92 : 120)) => {
    selected = id;
    work = spec ? { ...spec, category: categoryOf(spec) } : blankFanSpec(category, size);
    snap = JSON.stringify(work);
    error = '';
  };

  const paintList = () => {
    // A row that had the focus keeps it across the repaint (a click or Enter on it repaints the list).
    const had = list.contains(document.activeElement) ? document.activeElement?.getAttribute('data-fkey') : null;
    const groups = pickerGroups(specs(), { category, size: sizeFilter, mono: false, query });
    const nodes: Element[] = [];
    let n = 0;
    for (const g of groups) {
      nodes.push(createEl('div', { class: 'fp-h micro xs' }, g.brand || textOf('in.fp.generic')));
      for (const m of g.models) {
        n++;
        const users = usedBy(m.id).length;
        const row = createEl('div', { class: `lib-row${m.id === selected ? ' sel' : ''}`, role: 'option', 'aria-selected': String(m.id === selected), tabindex: '0', 'data-spec': m.id, 'data-fkey': `lib-row:${m.id}` },
          createEl('span', { class: 'fp-main' }, createEl('span', { class: 'fp-name' }, m.name || m.id), createEl('span', { class: 'fp-line' }, fanSpecLine(m, false))),
          m.reverse === true && categoryOf(m) === 'case' ? createEl('span', { class: 'tag' }, textOf('in.fp.reverse')) : null,
          m.uncertain ? createEl('span', { class: 'tag' }, textOf('in.est')) : null,
          !BUILTIN_IDS.has(m.id) ? createEl('span', { class: 'tag acc' }, textOf('in.lib.custom')) : null,
          users > 0 ? createEl('span', { class: 'lib-use', title: textOf('in.lib.usedTitle') }, iconSvg('fan', 's12'), String(users)) : null);
        const choose = async () => {
          if (m.id === selected) return;
          if (!(await leaveForm(row))) return;
          load(m, m.id);
          paintList();
          paintForm();
        };
        row.addEventListener('click', () => { void choose(); });
        row.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); void choose(); } });
        nodes.push(row);
      }
    }
    if (n === 0) nodes.push(createEl('div', { class: 'fp-none hint' }, textOf('in.fp.none')));
    list.replaceChildren(...nodes);
    if (had) [...list.querySelectorAll<HTMLElement>('[data-fkey]')].find((el) => el.getAttribute('data-fkey') === had)?.focus();
    setText(count, fillTemplate(textOf('in.lib.count'), { n }));
  };

  newBtn.addEventListener('click', () => {
    void leaveForm(newBtn).then((go) => {
      if (!go) return;
      load(null, null);
      paintList();
      paintForm();
      form.querySelector<HTMLInputElement>('[data-fkey="lib-name"]')?.focus();
    });
  });

  const save = () => {
    const name = work.name.trim();
    if (!name) { error = textOf('fanDb.errName'); paintError(); return; }
    const min = Math.round(work.minRpm);
    const max = Math.round(work.maxRpm);
    if (!(max > 0) || max < min) { error = textOf('fanDb.errRpm'); paintError(); return; }
    const old = selected ? specs().find((s) => s.id === selected) ?? null : null;
    const id = selected ?? newFanSpecId(specs(), name);
    const spec: FanSpec = { ...work, id, name };
    let changed: string[] = [];
    app.editRig((rig) => { changed = saveFanModel(rig, spec); });
    const saved = specs().find((s) => s.id === id);
    if (!saved) return;
    load(saved, id);
    paintChips();
    paintList();
    paintForm();
    if (changed.length > 0) {
      const names = changed.map((z) => { const zone = zoneById(app.rig, z); return zone ? zoneTitle(app, zone) : z; }).join(', ');
      const rotorsOnly = !!old && rotorsOf(old) !== rotorsOf(saved) && old.size === saved.size;
      showToast(fillTemplate(textOf(rotorsOnly ? 'in.lib.rotorsMoved' : 'in.lib.repointed'), { 0: names }), { tone: 'warn', icon: 'info' });
    } else showToast(fillTemplate(textOf('in.lib.saved'), { 0: name }), { tone: 'ok', icon: 'check' });
  };

  const remove = async (anchor: Element) => {
    const id = selected;
    const spec = id ? specs().find((s) => s.id === id) : null;
    if (!id || !spec || isGenericSpecId(id)) return;
    const users = usedBy(id);
    const fallbacks = [...new Set(users.map(zoneFallbackId))];
    const genericName = fallbacks.map((g) => specs().find((s) => s.id === g)?.name || g).join(', ');
    const ok = await askConfirmAt(anchor, {
      title: fillTemplate(textOf('in.lib.delT'), { 0: spec.name || spec.id }),
      text: users.length > 0 ? fillTemplate(textOf('in.lib.delUsed'), { 0: users.map((z) => zoneTitle(app, z)).join(', '), 1: genericName }) : textOf('in.lib.delFree'),
      confirmLabel: textOf('fanDb.delete'), danger: true,
    });
    if (!ok) return;
    const uses: DeletedUse[] = users.map((z) => ({
      zoneId: z.id, wasDefault: z.defaultSpecId === id, wasPull: z.pullSpecId === id,
      slots: z.slots.filter((s) => s.specId === id).map((s) => ({ index: s.index, cfmOverride: s.cfmOverride })),
    }));
    const kept = { ...spec };
    app.editRig((rig) => { deleteFanModel(rig, id); });
    if (specs().some((s) => s.id === id)) return;
    const depth = app.undoStack.depth().undo;
    const key = zonesModelKey(app.rig);
    load(null, null);
    paintChips();
    paintList();
    paintForm();
    showToast(() => textOf('fanDb.deleted').replace('{0}', kept.name || kept.id), {
      icon: 'trash',
      action: {
        label: () => textOf('common.undo'), run: () => {
          if (app.undoStack.depth().undo === depth && zonesModelKey(app.rig) === key) app.undo();
          else app.editRig((rig) => { restoreDeletedModel(rig, kept, uses); });
          refresh();
        },
      },
    });
  };

  const errLine = createEl('div', { class: 'lib-err', role: 'alert' });
  const paintError = () => {
    setText(errLine, error);
    setHidden(errLine, error === '');
  };

  const paintForm = () => {
    const focused = (document.activeElement as HTMLElement | null)?.getAttribute?.('data-fkey');
    const gpu = work.category === 'gpu';
    const builtIn = !!selected && BUILTIN_IDS.has(selected);
    const users = usedBy(selected ?? '');
    const kicker = !selected ? textOf('fanDb.new') : builtIn ? textOf('in.lib.bundled') : textOf('in.lib.custom');
    const title = createEl('span', { class: 'lib-title' }, work.name.trim() || textOf('fanDb.new'));
    const head = createEl('div', { class: 'lib-head' }, createEl('span', { class: 'tile' }, iconSvg(gpu ? 'gpu' : 'fan', 's16')),
      createEl('div', { class: 'tt' }, createEl('div', { class: 'micro xs' }, kicker), title), work.uncertain ? createEl('span', { class: 'tag' }, textOf('in.est')) : null);
    const nameIn = createEl('input', { type: 'text', class: 'lib-name', placeholder: textOf('in.lib.namePh'), 'aria-label': textOf('in.lib.name'), 'data-fkey': 'lib-name' });
    nameIn.value = work.name;
    nameIn.addEventListener('input', () => { work.name = nameIn.value; setText(title, work.name.trim() || textOf('fanDb.new')); paintButtons(); });
    const locked = users.length > 0;
    const lockT = locked ? textOf('in.lib.catLocked') : undefined;
    const other = gpu ? 'case' : 'gpu';
    const cat = segmented({
      items: [{ value: 'case', label: textOf('in.lib.case'), disabled: locked && other === 'case', title: locked && other === 'case' ? lockT : undefined },
        { value: 'gpu', label: textOf('in.lib.gpu'), disabled: locked && other === 'gpu', title: locked && other === 'gpu' ? lockT : undefined }],
      value: work.category ?? 'case', label: textOf('fan.category'), size: 'sm',
      onChange: (v) => {
        if (locked) return;
        work.category = v as 'case' | 'gpu';
        if (v === 'case' && !(CASE_FAN_SIZES as readonly number[]).includes(work.size)) work.size = 120;
        paintForm();
      },
    });
    const sizes = gpu ? GPU_SIZES : [...CASE_FAN_SIZES];
    const sizeSeg = segmented({
      items: sizes.map((s) => ({ value: String(s), label: String(s) })), value: sizes.includes(work.size) ? String(work.size) : '', label: `${textOf('inspect.fanSize')} (mm)`, size: 'sm',
      onChange: (v) => { work.size = Number(v); if (!gpu) paintForm(); else paintButtons(); },
    });
    for (const [seg, k] of [[cat, 'lib-cat'], [sizeSeg, 'lib-size']] as const) for (const b of seg.querySelectorAll('button')) b.setAttribute('data-fkey', `${k}:${b.getAttribute('data-value')}`);
    // `keep` is the grain a field stores at (what a save would round it to), so the form shows what is saved.
    const field = (label: string, unit: string, key: keyof FanSpec, o: { step: number; digits: number; min: number; max: number; keep?: (v: number) => number; fallback?: number; rebuild?: boolean; title?: string }) => {
      const f = numberField({
        label, unit, step: o.step, digits: o.digits, min: o.min, max: o.max, title: o.title,
        get: () => { const v = work[key]; return typeof v === 'number' ? v : o.fallback ?? 0; },
        set: (v) => { (work as unknown as Record<string, unknown>)[key] = Math.min(o.max, Math.max(o.min, (o.keep ?? ((x) => x))(v))); paintButtons(); },
        onCommit: () => { if (o.rebuild) paintForm(); else paintButtons(); },
      });
      f.input.setAttribute('data-fkey', `lib-${String(key)}`);
      return f;
    };
    const rows: Element[] = [head, nameIn, createEl('div', { class: 'lib-pair' },
      createEl('div', { title: lockT }, createEl('div', { class: 'micro xs' }, textOf('fan.category')), cat),
      createEl('div', null, createEl('div', { class: 'micro xs' }, `${textOf('inspect.fanSize')} (mm)`), sizeSeg))];
    if (gpu) {
      // A size none of the chips offer: a row "Other (mm)" holding the diameter field.
      const other = field('⌀', 'mm', 'size', { step: 1, digits: 0, min: 40, max: 160, keep: Math.round, rebuild: true });
      other.input.setAttribute('aria-label', textOf('fan.sizeOther'));
      rows.push(createEl('div', { class: 'lib-rowc', 'data-row': 'size-other' }, createEl('span', { class: 'crow-l' }, textOf('fan.sizeOther')), other));
    }
    const r = rotorsOf(work);
    rows.push(createEl('div', { class: 'lib-grid' },
      field(textOf('in.lib.cfm'), 'CFM', 'maxCfm', { step: 0.5, digits: 1, min: 0, max: 400 }),
      field(textOf('in.lib.sp'), 'mmH₂O', 'maxStaticPressure', { step: 0.05, digits: 2, min: 0, max: 20 }),
      field(textOf('in.lib.noise'), 'dBA', 'maxNoiseDba', { step: 0.5, digits: 1, min: 0, max: 80 }),
      field(textOf('fanDb.minRpm'), 'RPM', 'minRpm', { step: 10, digits: 0, min: 0, max: 10000 }),
      field(textOf('fanDb.maxRpm'), 'RPM', 'maxRpm', { step: 10, digits: 0, min: 0, max: 10000 })));
    if (r > 1) rows.push(createEl('p', { class: 'hint' }, textOf('in.fp.perRotor')));
    const bladesField = field(textOf('in.lib.blades'), '', 'blades', { step: 1, digits: 0, min: 3, max: 15, keep: Math.round, fallback: 7 });
    if (gpu) rows.push(bladesField, createEl('p', { class: 'hint' }, textOf('in.lib.bladesD')));
    else {
      const multi = work.size === 120 || work.size === 140;
      const rotors = segmented({
        items: [1, 2, 3].map((n) => ({ value: String(n), label: String(n), disabled: n > 1 && !multi, title: n > 1 && !multi ? textOf('in.lib.rotorsSize') : undefined })),
        value: String(r), label: textOf('in.lib.rotors'), size: 'sm',
        onChange: (v) => { const n = Number(v); if (n !== rotorsOf(work)) work.frameMm = 0; work.rotors = n; paintForm(); },
      });
      for (const b of rotors.querySelectorAll('button')) b.setAttribute('data-fkey', `lib-rotors:${b.getAttribute('data-value')}`);
      rows.push(createEl('div', { class: 'lib-rowc' }, createEl('span', { class: 'crow-l' }, textOf('in.lib.rotors')), rotors),
        createEl('p', { class: 'hint' }, textOf(multi ? 'in.lib.rotorsHint' : 'in.lib.rotorsSize')));
      const rev = toggleSwitch({ checked: work.reverse === true, label: textOf('in.lib.reverse'), visibleLabel: true, size: 'sm', onChange: (on) => { work.reverse = on; paintButtons(); } });
      rows.push(rev, createEl('p', { class: 'hint' }, textOf('in.lib.reverseD')));
      const grid = createEl('div', { class: 'lib-grid' },
        field(textOf('in.lib.thick'), 'mm', 'thicknessMm', { step: 0.5, digits: 1, min: 10, max: 40, keep: toHalf, fallback: 25 }),
        field(textOf('in.lib.current'), 'A', 'currentA', { step: 0.01, digits: 2, min: 0, max: 5, keep: (v) => Math.round(v * 100) / 100, title: textOf('in.lib.currentD') }),
        bladesField);
      if (r > 1) grid.append(field(textOf('in.lib.frame'), 'mm', 'frameMm', { step: 0.5, digits: 1, min: 0, max: r * work.size + 20, keep: (v) => (v > 0 ? toHalf(v) : 0), title: `0 = ${r * work.size} mm` }));
      rows.push(grid, createEl('p', { class: 'hint' }, [r > 1 ? textOf('in.lib.frameD') : '', textOf('in.lib.currentD'), textOf('in.lib.bladesD')].filter(Boolean).join(' ')));
    }
    const approx = toggleSwitch({ checked: work.uncertain, label: textOf('in.lib.approx'), visibleLabel: true, size: 'sm', onChange: (on) => { work.uncertain = on; paintButtons(); } });
    rows.push(approx, createEl('p', { class: 'hint' }, textOf(gpu ? 'in.fans.estGpu' : 'in.lib.approxD')));
    if (users.length > 0) rows.push(createEl('div', { class: 'notice info' }, iconSvg('info', 's14'), createEl('div', { class: 'nt' }, `${textOf('in.lib.usedBy')} ${users.map((z) => zoneTitle(app, z)).join(', ')}`)));
    error = '';
    paintError();
    fields.replaceChildren(...rows);
    paintButtons();
    if (focused) form.querySelector<HTMLElement>(`[data-fkey="${focused}"]`)?.focus();
  };

  const saveBtn = createEl('button', { type: 'button', class: 'btn-primary', 'data-act': 'lib-save' });
  const revertBtn = createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'lib-revert' }, textOf('in.lib.revert'));
  const delBtn = createEl('button', { type: 'button', class: 'btn xs danger', 'data-act': 'lib-delete' }, iconSvg('trash', 's12'), createEl('span', { class: 'lbl' }, textOf('in.lib.del')));
  const buttons = createEl('div', { class: 'btn-row lib-btns' }, saveBtn, revertBtn, createEl('span', { class: 'grow' }), delBtn);
  form.append(errLine, buttons);
  saveBtn.addEventListener('click', save);
  revertBtn.addEventListener('click', () => { work = JSON.parse(snap) as FanSpec; paintForm(); });
  delBtn.addEventListener('click', () => { void remove(delBtn); });
  const paintButtons = () => {
    setText(saveBtn, textOf(selected ? 'fanDb.save' : 'fanDb.add'));
    setDisabled(saveBtn, !!selected && !dirty());
    setDisabled(revertBtn, !dirty());
    const protectedId = !!selected && isGenericSpecId(selected);
    setDisabled(delBtn, !selected || protectedId);
    setAttr(delBtn, 'title', protectedId ? textOf('in.lib.protected') : textOf('fanDb.delete'));
  };

  const refresh = () => {
    if (selected && !specs().some((s) => s.id === selected)) load(null, null, 120);
    paintChips();
    paintList();
    if (!form.contains(document.activeElement)) paintForm();
  };

  paintChips();
  paintList();
  paintForm();
  return { refresh };
}
