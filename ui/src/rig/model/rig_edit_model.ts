// Every change a user makes to the rig: case settings, zones and fans, radiators, loops and pumps,
// and the fan library. Each is a mutator of the live normalised rig, run through AppHost's editRig
// (one undo step, one save). None fails: an unknown id or a value that is not a finite number leaves
// the rig as it was. They keep the invariants of the normalised form (one slot per fan, whole frames,
// at most 8 fans a zone) by finishing with normalizeSlots and snapZoneToFrames where fans change.

import { isFiniteNumber } from '../../base/json';
import { clamp } from '../../base/rules';
import {
  BOARD_FORM_IDS, CASE_BOUNDS, CASE_MODELS, GPU_BOUNDS, GPU_MODELS, defaultCase, hasRealSize, resolvedGlass, round1, roundAmps,
  type CaseModelId,
} from './case_records';
import { caseDimsMm, countForModel, fitProblem, type FitProblem } from './case_model';
import { FanDatabase, type FanSpec } from './fan_database_records';
import {
  CASE_FAN_SIZES, maxFansPerZone, builtinSpecCopy, categoryOf, defaultSpecIdFor, isGenericSpecId, nearestGenericSpecId, rotorsOf, specsOfCategory,
  sanitizeFanSpec, type FanCategory, type FanTable,
} from './fan_records';
import {
  RADIATOR_SIZES, defaultPortSide, defaultRadiator, defaultZoneRole, isGpuZone, isZoneId, newZone, normalizeSlots, radiatorOf, rigSpecById,
  sideRotors, snapZoneToFrames, unitSlots, zoneById, zoneCategory,
  type Pump, type Radiator, type RigConfig, type RigZone, type Role, type Side,
} from './rig_records';


// Case settings -------------------------------------------------------------------------------------------------

function ensureCase(rig: RigConfig) {
  if (!rig.case) rig.case = defaultCase();
  return rig.case;
}

export function setCaseModel(rig: RigConfig, modelId: string): void {
  if (!(modelId in CASE_MODELS) && modelId !== 'custom') return;
  const c = ensureCase(rig);
  c.modelId = modelId;
  if (modelId === 'custom') return;
  const m = CASE_MODELS[modelId as Exclude<CaseModelId, 'custom'>];
  [c.widthMm, c.depthMm, c.heightMm] = [m.w, m.d, m.h];
  c.glass = { auto: false, ...m.glass };
  c.dualChamber = m.dualChamber;
  c.moboForm = m.moboForm;
}

export function setBoardSide(rig: RigConfig, side: string): void {
  ensureCase(rig).moboSide = side === 'left' ? 'left' : 'right';
}

/** Sets one outside size; a case without a real size first takes the size it is shown with. */
export function setCaseDim(rig: RigConfig, axis: 'w' | 'd' | 'h', valueMm: number): void {
  if (!isFiniteNumber(valueMm) || !(axis in CASE_BOUNDS)) return;
  const c = ensureCase(rig);
  if (!hasRealSize(c)) {
    const shown = caseDimsMm(rig);
    c.widthMm = round1(clamp(shown.w, ...CASE_BOUNDS.w));
    c.depthMm = round1(clamp(shown.d, ...CASE_BOUNDS.d));
    c.heightMm = round1(clamp(shown.h, ...CASE_BOUNDS.h));
  }
  const [lo, hi] = CASE_BOUNDS[axis];
  const v = round1(clamp(valueMm, lo, hi));
  if (axis === 'w') c.widthMm = v;
  else if (axis === 'd') c.depthMm = v;
  else c.heightMm = v;
  c.modelId = 'custom';
}

/** Automatic glass becomes the panels it resolves to now. */
function freezeGlass(rig: RigConfig): void {
  const c = ensureCase(rig);
  if (!c.glass.auto) return;
  const g = resolvedGlass(rig);
  c.glass = { auto: false, window: g.window, tray: g.tray, front: g.front, top: g.top, pillarless: c.glass.pillarless };
}

export function setGlassAuto(rig: RigConfig, on: boolean): void {
  const c = ensureCase(rig);
  if (on) c.glass.auto = true;
  else freezeGlass(rig);
  c.modelId = 'custom';
}

export function setGlassPanel(rig: RigConfig, panel: 'front' | 'top' | 'left' | 'right', on: boolean): void {
  freezeGlass(rig);
  const c = ensureCase(rig);
  if (panel === 'front' || panel === 'top') c.glass[panel] = on;
  else if (panel === 'left' || panel === 'right') {
    const windowSide = c.moboSide === 'left' ? 'right' : 'left';
    c.glass[panel === windowSide ? 'window' : 'tray'] = on;
  } else return;
  c.modelId = 'custom';
}

export function setPillarless(rig: RigConfig, on: boolean): void {
  const c = ensureCase(rig);
  c.glass.pillarless = on;
  c.modelId = 'custom';
}

export function setDualChamber(rig: RigConfig, on: boolean): void {
  const c = ensureCase(rig);
  c.dualChamber = on;
  c.modelId = 'custom';
}

export function setBoardForm(rig: RigConfig, form: string): void {
  if (form === 'auto' || (BOARD_FORM_IDS as readonly string[]).includes(form)) ensureCase(rig).moboForm = form;
}

export function setGpuModel(rig: RigConfig, id: string): void {
  const g = ensureCase(rig).gpu;
  if (id === 'custom') g.modelId = 'custom';
  else if (id in GPU_MODELS) Object.assign(g, { modelId: id }, GPU_MODELS[id as keyof typeof GPU_MODELS]);
}

export function setGpuDim(rig: RigConfig, key: 'lengthMm' | 'heightMm' | 'thickMm', valueMm: number): void {
  if (!isFiniteNumber(valueMm) || !(key in GPU_BOUNDS)) return;
  const g = ensureCase(rig).gpu;
  const [lo, hi] = GPU_BOUNDS[key];
  g[key] = round1(clamp(valueMm, lo, hi));
  g.modelId = 'custom';
}

export function setGpuMount(rig: RigConfig, mount: string): void {
  ensureCase(rig).gpu.mount = mount === 'vertical' ? 'vertical' : 'slot';
}

export function setRamSticks(rig: RigConfig, n: number): void {
  ensureCase(rig).ramSticks = n === 2 || n === 4 ? n : 0;
}

export function clearCaseSize(rig: RigConfig): void {
  if (!rig.case) return;
  Object.assign(rig.case, { widthMm: 0, depthMm: 0, heightMm: 0, modelId: 'custom' });
}

export function setFanHeaderMax(rig: RigConfig, amps: number): void {
  if (!isFiniteNumber(amps)) return;
  ensureCase(rig).fanHeaderMaxA = roundAmps(clamp(amps, 0.5, 5));
}

/** A per-header rating; null removes it, and so does the general rating's own value. */
export function setHeaderMax(rig: RigConfig, headerId: string, amps: number | null): void {
  if (!headerId) return;
  const c = ensureCase(rig);
  if (!isFiniteNumber(amps)) { delete c.headerMaxA[headerId]; return; }
  const v = roundAmps(clamp(amps, 0.5, 5));
  if (v === c.fanHeaderMaxA) delete c.headerMaxA[headerId];
  else c.headerMaxA[headerId] = v;
}

export function setTowerSize(rig: RigConfig, size: string): void {
  rig.towerSize = size;
  clearCaseSize(rig);
}

// Zones and fans ----------------------------------------------------------------------------------------------------

function fitZone(rig: RigConfig, z: RigZone): void {
  normalizeSlots(z, sideRotors(rig, z, 'push'));
  snapZoneToFrames(rig, z);
}

export function enableZone(rig: RigConfig, zoneId: string, on: boolean, headerId = ''): void {
  const z = zoneById(rig, zoneId);
  if (!on) { if (z) z.enabled = false; return; }
  if (z) {
    z.enabled = true;
    if (z.fanCount <= 0) { z.fanCount = 3; fitZone(rig, z); }
    return;
  }
  if (!isZoneId(zoneId)) return;
  const created = newZone(rig, zoneId, 3, isGpuZone(zoneId) ? 92 : 120, headerId);
  for (const s of created.slots) s.role = defaultZoneRole(zoneId);
  rig.zones.push(created);
}

/** Binds a header: one frame (push side with a slot), the pull ring, or the whole push ring. */
export function bindHeader(rig: RigConfig, zoneId: string, side: Side, index: number | null, headerId: string): void {
  const z = zoneById(rig, zoneId);
  if (!z) return;
  if (side === 'pull') { z.pullChannelId = headerId; return; }
  if (index !== null && index !== undefined && isFiniteNumber(index)) {
    const members = new Set(unitSlots(z.fanCount, index, sideRotors(rig, z, 'push')));
    for (const s of z.slots) if (members.has(s.index)) s.channelId = headerId;
    return;
  }
  const old = z.defaultChannelId;
  z.defaultChannelId = headerId;
  for (const s of z.slots) if (s.channelId === old || s.channelId === '') s.channelId = headerId;
}

export function setFanCount(rig: RigConfig, zoneId: string, n: number): void {
  const z = zoneById(rig, zoneId);
  if (!z || !isFiniteNumber(n)) return;
  const r = sideRotors(rig, z, 'push');
  z.fanCount = r > 1 ? countForModel(rig, zoneId, rigSpecById(rig, z.defaultSpecId), n) : clamp(Math.floor(n), 0, maxFansPerZone);
  fitZone(rig, z);
}

export function setFrameCount(rig: RigConfig, zoneId: string, frames: number): void {
  const z = zoneById(rig, zoneId);
  if (!z || !isFiniteNumber(frames)) return;
  const r = sideRotors(rig, z, 'push');
  setFanCount(rig, zoneId, clamp(Math.floor(frames), 0, Math.floor(maxFansPerZone / r)) * r);
}

/** The model a zone gets when its size changes: the library's first of that size, else the nearest generic. */
export function pickModelForSize(rig: RigConfig, size: number, category: FanCategory, builtin: FanTable = FanDatabase): string {
  const candidates = specsOfCategory(rig.fanSpecs, category).filter((s) => category === 'gpu' || (s.size === size && rotorsOf(s) === 1));
  const hit = category === 'gpu' ? candidates.find((s) => s.size === size) : candidates[0];
  if (hit) return hit.id;
  const generic = nearestGenericSpecId(size, category, builtin);
  ensureModelInRig(rig, generic, builtin);
  return rig.fanSpecs.some((s) => s.id === generic) ? generic : defaultSpecIdFor(rig.fanSpecs, size, category);
}

const suits = (rig: RigConfig, z: RigZone, id: string): boolean => {
  const s = rig.fanSpecs.find((x) => x.id === id);
  if (!s) return false;
  return isGpuZone(z.id) ? categoryOf(s) === 'gpu' : categoryOf(s) !== 'gpu' && s.size === z.fanSize;
};

export function setFanSize(rig: RigConfig, zoneId: string, size: number): void {
  const z = zoneById(rig, zoneId);
  if (!z || !isFiniteNumber(size)) return;
  const next = isGpuZone(zoneId) ? clamp(Math.round(size), 40, 160) : (CASE_FAN_SIZES as readonly number[]).includes(size) ? size : 120;
  if (next === z.fanSize) return;
  z.fanSize = next;
  if (!suits(rig, z, z.defaultSpecId)) {
    const old = z.defaultSpecId;
    const model = pickModelForSize(rig, next, zoneCategory(zoneId));
    z.defaultSpecId = model;
    for (const s of z.slots) {
      if (s.specId === old || !suits(rig, z, s.specId)) { s.specId = model; s.cfmOverride = null; }
    }
  }
  if (z.pullSpecId && !suits(rig, z, z.pullSpecId)) z.pullSpecId = '';
  fitZone(rig, z);
}

/** The push model in every slot (overrides cleared); a pull model equal to it is cleared. */
export function setSideSpec(zone: RigZone, side: Side, specId: string): void {
  if (side === 'pull') { zone.pullSpecId = specId === zone.defaultSpecId ? '' : specId; return; }
  if (zone.pullSpecId === specId) zone.pullSpecId = '';
  zone.defaultSpecId = specId;
  for (const s of zone.slots) { s.specId = specId; s.cfmOverride = null; }
}

/** Chooses a zone side's model; answers the fit problem that refused it, or null. */
export function setZoneModel(rig: RigConfig, zoneId: string, side: Side, specId: string): FitProblem | null {
  const z = zoneById(rig, zoneId);
  if (!z) return null;
  const model = rigSpecById(rig, specId);
  const caseZone = !isGpuZone(zoneId);
  const problem = caseZone ? fitProblem(rig, z, side, model) : null;
  if (side === 'pull') {
    if (problem) return problem;
    z.pullSpecId = specId === z.defaultSpecId ? '' : specId;
    return null;
  }
  if (problem && (problem.code === 'wall' || problem.code === 'rad-length')) return problem;
  z.defaultSpecId = specId;
  for (const s of z.slots) { s.specId = specId; s.cfmOverride = null; }
  const listed = rig.fanSpecs.find((s) => s.id === specId);
  if (caseZone && listed && categoryOf(listed) === 'case' && listed.size !== z.fanSize && (CASE_FAN_SIZES as readonly number[]).includes(listed.size)) {
    z.fanSize = listed.size;
    const pull = z.pullSpecId ? rig.fanSpecs.find((s) => s.id === z.pullSpecId) : null;
    if (z.pullSpecId && (!pull || pull.size !== listed.size)) z.pullSpecId = '';
    normalizeSlots(z);
  }
  if (caseZone) {
    const r = sideRotors(rig, z, 'push');
    if (r > 1 && z.fanCount > 0) {
      z.fanCount = countForModel(rig, zoneId, model, z.fanCount);
      normalizeSlots(z, r);
    }
    snapZoneToFrames(rig, z);
  }
  return null;
}

export function setZoneRole(rig: RigConfig, zoneId: string, role: Role): void {
  const z = zoneById(rig, zoneId);
  if (!z || isGpuZone(zoneId)) return;
  for (const s of z.slots) s.role = role;
}

export function setCfmOverride(rig: RigConfig, zoneId: string, side: Side, cfm: number | null): void {
  const z = zoneById(rig, zoneId);
  if (!z || side === 'pull') return;
  const v = isFiniteNumber(cfm) ? clamp(Math.round(cfm), 0, 400) : null;
  for (const s of z.slots) s.cfmOverride = v;
}

export function renameZone(rig: RigConfig, zoneId: string, name: string): void {
  const z = zoneById(rig, zoneId);
  if (z) z.name = String(name).trim();
}

/** The radiator length for a zone's fans: one to three fans of 120 mm, or of 140 mm for 140 mm fans and up. */
export function radiatorSizeFor(count: number, size: number): number {
  const n = Math.min(Math.max(count, 1), 3) * (size >= 140 ? 140 : 120);
  let best = 240;
  for (const s of RADIATOR_SIZES) if (Math.abs(s - n) < Math.abs(best - n)) best = s;
  return best;
}

export function setZoneContent(rig: RigConfig, zoneId: string, content: 'air' | 'radiator', headerId = ''): void {
  const z = zoneById(rig, zoneId);
  if (!z || isGpuZone(zoneId)) return;
  if (content === 'air') { z.content = { type: 'air' }; return; }
  if (radiatorOf(z)) return;
  const r = sideRotors(rig, z, 'push');
  if (r > 1 && z.fanCount !== r) { z.fanCount = r; fitZone(rig, z); }
  let loop = rig.loops[0];
  if (!loop) rig.loops.push((loop = { id: 'loop-cpu', kind: 'aio' }));
  z.content = { type: 'radiator', radiator: { ...defaultRadiator(loop.id, zoneId), size: radiatorSizeFor(z.fanCount, z.fanSize) } };
  ensureLoopParts(rig, loop.id, headerId);
}

// Radiators, loops and pumps --------------------------------------------------------------------------------------

export function editRadiator(rig: RigConfig, zoneId: string, patch: Partial<Radiator>): void {
  const z = zoneById(rig, zoneId);
  const rad = z ? radiatorOf(z) : null;
  if (!z || !rad) return;
  Object.assign(rad, patch);
  if ((rad.portSide as string) === '') rad.portSide = defaultPortSide(zoneId);
  if (typeof patch.loopId === 'string' && patch.loopId) ensureLoopParts(rig, patch.loopId, '');
}

/** Every loop has its pump, and a custom loop its reservoir (an AIO none). */
export function ensureLoopParts(rig: RigConfig, id: string, headerId = ''): void {
  let loopId = id;
  if (!rig.loops.some((l) => l.id === id)) {
    const zone = zoneById(rig, id);
    const rad = zone ? radiatorOf(zone) : null;
    if (rad?.loopId) loopId = rad.loopId;
  }
  let loop = rig.loops.find((l) => l.id === loopId);
  if (!loop) rig.loops.push((loop = { id: loopId, kind: 'aio' }));
  const custom = loop.kind === 'custom';
  let pump = rig.pumps.find((p) => p.loopId === loopId);
  if (pump) pump.kind = custom ? 'custom' : 'aio';
  else {
    pump = { id: `pump-${loopId}`, loopId, kind: loop.kind, channelId: headerId, mountZone: custom ? 'reservoir' : 'cpu-block', heightRank: custom ? 0 : 1 };
    rig.pumps.push(pump);
  }
  if (custom) {
    if (!rig.reservoirs.some((r) => r.loopId === loopId)) rig.reservoirs.push({ id: `res-${loopId}`, loopId, heightRank: pump.heightRank + 1 });
  } else {
    rig.reservoirs = rig.reservoirs.filter((r) => r.loopId !== loopId);
  }
}

export function setLoopKind(rig: RigConfig, loopId: string, kind: 'aio' | 'custom', headerId = ''): void {
  const loop = rig.loops.find((l) => l.id === loopId);
  if (!loop) return;
  loop.kind = kind === 'custom' ? 'custom' : 'aio';
  ensureLoopParts(rig, loopId, headerId);
}

const pumpById = (rig: RigConfig, id: string): Pump | null => rig.pumps.find((p) => p.id === id) ?? null;

export function setPumpHeader(rig: RigConfig, pumpId: string, headerId: string): void {
  const p = pumpById(rig, pumpId);
  if (p) p.channelId = headerId;
}

export function setPumpMount(rig: RigConfig, pumpId: string, mount: string): void {
  const p = pumpById(rig, pumpId);
  if (p) p.mountZone = mount;
}

export function setPumpHeight(rig: RigConfig, pumpId: string, rank: number): void {
  const p = pumpById(rig, pumpId);
  if (!p || !isFiniteNumber(rank)) return;
  p.heightRank = clamp(Math.round(rank), 0, 2);
  const res = rig.reservoirs.find((r) => r.loopId === p.loopId);
  if (res) res.heightRank = p.heightRank + 1;
}

// Fan library ------------------------------------------------------------------------------------------------------

export function zonesUsingModel(rig: RigConfig, specId: string): RigZone[] {
  return rig.zones.filter((z) => z.defaultSpecId === specId || z.pullSpecId === specId || z.slots.some((s) => s.specId === specId));
}

/** Copies a built-in model into the rig's library when it lacks it. Answers whether the library changed. */
export function ensureModelInRig(rig: RigConfig, specId: string, builtin: FanTable = FanDatabase): boolean {
  if (rig.fanSpecs.some((s) => s.id === specId)) return false;
  const row = builtinSpecCopy(specId, builtin);
  if (!row) return false;
  rig.fanSpecs.push(row);
  return true;
}

/** The zone stops using a model: the nearest generic of its size takes its place. */
export function repointZone(rig: RigConfig, zone: RigZone, specId: string, builtin: FanTable = FanDatabase): boolean {
  const uses = zone.defaultSpecId === specId || zone.slots.some((s) => s.specId === specId);
  if (!uses && zone.pullSpecId !== specId) return false;
  const generic = nearestGenericSpecId(zone.fanSize, zoneCategory(zone.id), builtin);
  // The library gains the generic model only where it replaces the one going.
  if (uses) ensureModelInRig(rig, generic, builtin);
  let changed = false;
  if (zone.defaultSpecId === specId) { zone.defaultSpecId = generic; changed = true; }
  if (zone.pullSpecId === specId) { zone.pullSpecId = ''; changed = true; }
  for (const s of zone.slots) {
    if (s.specId !== specId) continue;
    s.specId = generic;
    s.cfmOverride = null;
    changed = true;
  }
  return changed;
}

/** Saves an edited model; answers the ids of the zones it changed. */
export function saveFanModel(rig: RigConfig, spec: FanSpec, builtin: FanTable = FanDatabase): string[] {
  const next = sanitizeFanSpec(spec);
  const at = rig.fanSpecs.findIndex((s) => s.id === next.id);
  const old = at >= 0 ? rig.fanSpecs[at]! : null;
  if (at >= 0) rig.fanSpecs[at] = next;
  else rig.fanSpecs.push(next);
  const changed: string[] = [];
  if (!old) return changed;
  const oldCat = categoryOf(old);
  const newCat = categoryOf(next);
  for (const z of rig.zones) {
    const catChanged = oldCat !== newCat && zoneCategory(z.id) !== newCat;
    const sizeChanged = oldCat === 'case' && newCat === 'case' && old.size !== next.size && z.fanSize === old.size && zoneCategory(z.id) === 'case';
    if ((catChanged || sizeChanged) && repointZone(rig, z, next.id, builtin)) changed.push(z.id);
  }
  if (rotorsOf(old) !== rotorsOf(next)) {
    const r = rotorsOf(next);
    for (const z of rig.zones) {
      if (isGpuZone(z.id) || changed.includes(z.id)) continue;
      const before = JSON.stringify(z);
      if (z.defaultSpecId === next.id && z.fanCount > 0) z.fanCount = countForModel(rig, z.id, next, z.fanCount);
      if (z.pullSpecId === next.id && r > 1 && z.fanCount % r !== 0) z.pullSpecId = '';
      snapZoneToFrames(rig, z);
      if (JSON.stringify(z) !== before) changed.push(z.id);
    }
  }
  return changed;
}

/** Deletes a model from the library; generic models and unknown ids are refused (false). */
export function deleteFanModel(rig: RigConfig, specId: string, builtin: FanTable = FanDatabase): boolean {
  if (isGenericSpecId(specId) || !rig.fanSpecs.some((s) => s.id === specId)) return false;
  for (const z of rig.zones) repointZone(rig, z, specId, builtin);
  rig.fanSpecs = rig.fanSpecs.filter((s) => s.id !== specId);
  if (rig.fanSpecs.length === 0) rig.fanSpecs = builtin.map((s) => ({ ...s }));
  return true;
}
