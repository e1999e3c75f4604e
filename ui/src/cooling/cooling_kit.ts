// What the cooling pages share: the live-patch registry that keeps a built page current between
// rebuilds, the header texts, the small rows and pick buttons, the speed sparkline, the buttons
// that open the fan picker and the pull header menu, identify, and the advisor's findings with
// their fixes.

import type { AppHost } from '../app/app_host';
import type { HeaderView } from '../core/host_views';
import type { AdvisorFinding } from '../rig/model/advisor_model';
import { countForModel, fitProblem } from '../rig/model/case_model';
import { setZoneModel } from '../rig/model/rig_edit_model';
import {
  isGpuZone, sideSpecId, zoneById, type RigConfig, type RigZone, type Side,
} from '../rig/model/rig_records';
import {
  deviceColourVar, findingText as findingTextOf, fitReasonText, fixLabel as fixLabelOf, formatDuty, formatRpm, zoneLabel as zoneLabelOf,
  zoneTitle as zoneTitleOf, type RigText,
} from '../rig/model/rig_text_model';
import type { FanSpec } from '../rig/model/fan_records';
import { createEl, reconcile, setAttr, setClass, setDisabled, setHidden, setText, type Child, type KeyedItem } from '../kit/dom';
import { fillTemplate, labelText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { fitCanvas } from '../kit/live';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { dotOf } from '../kit/status';
import { chartTheme } from '../kit/tokens';

// Live patches ---------------------------------------------------------------------------------------

interface Patch { el: Element; fn: () => void; seen: boolean }

/**
 * The patches of one built page. The inspector keeps the page it shows (and so its registry) while
 * the page's key and signature hold; `run` is the page's refresh.
 */
export class LivePatchRegistry {
  private patches: Patch[] = [];
  private notesFn: (() => KeyedItem[]) | null = null;
  private notesEl: HTMLElement | null = null;

  add(el: Element, fn: () => void): void {
    this.patches.push({ el, fn, seen: false });
  }

  /** Keeps the page's notes painted from `fn`; answers their container. */
  notes(fn: () => KeyedItem[]): HTMLElement {
    this.notesFn = fn;
    this.notesEl ??= createEl('div', { class: 'insp-notes' });
    this.paintNotes();
    return this.notesEl;
  }

  private paintNotes(): void {
    if (!this.notesFn || !this.notesEl) return;
    try {
      reconcile(this.notesEl, this.notesFn());
    } catch (err) {
      console.error('[inspect] live notices failed:', err);
    }
  }

  run(): void {
    if (this.notesEl?.isConnected) this.paintNotes();
    for (const p of this.patches) {
      if (!p.el.isConnected) continue;
      p.seen = true;
      try {
        p.fn();
      } catch (err) {
        console.error('[inspect] live patch failed:', err);
      }
    }
    this.patches = this.patches.filter((p) => p.el.isConnected || !p.seen);
  }

  get size(): number { return this.patches.length; }
}

// Texts ----------------------------------------------------------------------------------------------

export const rigText = (app: AppHost): RigText => ({ t: textOf, lang: app.lang });
export const zoneLabel = (app: AppHost, id: string): string => zoneLabelOf(rigText(app), id);
export const zoneTitle = (app: AppHost, zone: RigZone): string => zoneTitleOf(rigText(app), zone);
export const specOf = (app: AppHost, id: string): Readonly<FanSpec> => app.rigOps.fanSpecById(id);
export const specName = (spec: Readonly<FanSpec>): string => spec.name || spec.id;

export function headerTitle(app: AppHost, id: string): string {
  if (!id) return textOf('in.unbound');
  const v = app.channel(id);
  return v ? v.name : `${id} (${textOf('rig.channelOffline')})`;
}

export function headerTitleDuty(app: AppHost, id: string): string {
  const v = id ? app.channel(id) : null;
  if (v && typeof v.dutyPct === 'number') return `${v.name} · ${formatDuty(rigText(app), v.dutyPct)}`;
  return headerTitle(app, id);
}

export function headerSub(app: AppHost, id: string): string {
  if (!id) return '';
  const v = app.channel(id);
  if (!v) return textOf('rig.channelOffline');
  const tx = rigText(app);
  const parts: string[] = [];
  if (typeof v.dutyPct === 'number') parts.push(formatDuty(tx, v.dutyPct));
  if (typeof v.rpm === 'number') parts.push(formatRpm(tx, v.rpm));
  return parts.length ? parts.join(' · ') : '—';
}

export function isStallReported(v: HeaderView | null): boolean {
  if (!v || !v.owned || v.health !== 'degraded' || typeof v.dutyPct !== 'number') return false;
  const stall = textOf('hl.reason.stalled');
  const prefix = stall.slice(0, Math.max(0, stall.indexOf('{n}')));
  return typeof v.reason === 'string' && prefix !== '' && v.reason.startsWith(prefix);
}

const PUMP_NAME = /pump|pompe/i;

export function freePumpHeader(app: AppHost): string {
  const used = new Set(app.rig.pumps.map((p) => p.channelId).filter(Boolean));
  return app.channels.find((v) => !used.has(v.id) && PUMP_NAME.test(`${v.name} ${v.lhmName}`))?.id ?? '';
}

const HEALTH_ORDER = ['lost', 'crit', 'degraded', 'reconnecting', 'stale', 'idle', 'ok'];

/** The worst health of some headers: an empty id counts as idle, an unknown one as lost. */
export function worstHealth(app: AppHost, ids: readonly string[]): string {
  if (ids.length === 0) return 'idle';
  let worst = HEALTH_ORDER.length - 1;
  for (const id of ids) {
    const h = id === '' ? 'idle' : app.channel(id)?.health ?? 'lost';
    const i = HEALTH_ORDER.indexOf(h);
    if (i >= 0 && i < worst) worst = i;
  }
  return HEALTH_ORDER[worst] ?? 'idle';
}

export function sideHeaders(zone: RigZone, side: Side): string[] {
  if (side === 'pull') return [zone.pullChannelId || zone.defaultChannelId || ''];
  if (zone.slots.length === 0) return [zone.defaultChannelId || ''];
  return [...new Set(zone.slots.map((s) => s.channelId || zone.defaultChannelId || ''))];
}

export const firstSideHeader = (zone: RigZone, side: Side): string => sideHeaders(zone, side).find((id) => id !== '') ?? '';

// Builders -------------------------------------------------------------------------------------------

export const formHint = (text: string): HTMLElement => createEl('p', { class: 'hint chint' }, text);

/** Enter leaves a text field (which commits it); Escape, when handled, puts the value back and leaves it too. */
export function enterLeaves(input: HTMLInputElement, escape?: () => void): void {
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      input.blur();
    } else if (ev.key === 'Escape' && escape) {
      ev.preventDefault();
      ev.stopPropagation();
      escape();
      input.blur();
    }
  });
}

export function selectRow(label: string, control: Child, opts: { stack?: boolean; title?: string } = {}): HTMLElement {
  return createEl('div', { class: `crow${opts.stack ? ' stack' : ''}`, title: opts.title },
    createEl('span', { class: 'crow-l' }, label), createEl('div', { class: 'crow-c' }, control));
}

export function keyTile(icon: string, colourKey?: string): HTMLElement {
  return createEl('span', { class: 'kt', style: colourKey ? `--c: ${deviceColourVar(colourKey)}` : undefined }, iconSvg(icon, 's12'));
}

/** A row acting as a button; clicks on inner buttons, inputs and labels are theirs. */
export function listRow(tile: Element, name: string, meta: Child, onOpen: () => void, opts: { sel?: boolean; title?: string; muted?: boolean; extra?: Child } = {}): HTMLElement {
  const row = createEl('div', {
    class: `li-row lrow${opts.sel ? ' sel' : ''}${opts.muted ? ' unassigned' : ''}`, role: 'button', tabindex: '0', title: opts.title,
  }, tile, createEl('span', { class: 'lbl' }, name), createEl('span', { class: 'meta' }, meta), opts.extra ?? null);
  row.addEventListener('click', (ev) => {
    if ((ev.target as Element).closest('button, input, label, select')) return;
    onOpen();
  });
  row.addEventListener('keydown', (ev) => {
    if (ev.target !== row || (ev.key !== 'Enter' && ev.key !== ' ')) return;
    ev.preventDefault();
    onOpen();
  });
  return row;
}

export function moreButton(items: () => MenuItem[]): HTMLButtonElement {
  const label = textOf('in.more');
  const b = createEl('button', { type: 'button', class: 'icon-btn xs', title: label, 'aria-label': label, 'aria-haspopup': 'menu', 'data-act': 'more' }, iconSvg('more', 's14'));
  b.addEventListener('click', () => openMenu(b, items(), true));
  return b;
}

export type PickButton = HTMLButtonElement & { set(value: string, sub?: string): void };

export function pickButton(o: { label: string; value: string; sub?: string; icon: string; fkey?: string; disabled?: boolean; title?: string; onOpen: (b: HTMLButtonElement) => void }): PickButton {
  const value = createEl('span', { class: 'pk-v' });
  const sub = createEl('span', { class: 'pk-s' });
  const b = createEl('button', {
    type: 'button', class: 'pick', 'data-fkey': o.fkey, disabled: o.disabled === true, title: o.title, 'aria-haspopup': 'menu',
  }, iconSvg(o.icon, 's14'), createEl('span', { class: 'pk-t' }, value, sub), iconSvg('chev', 's10 pk-chev')) as PickButton;
  b.set = (v: string, s = '') => {
    setText(value, v);
    setText(sub, s);
    setHidden(sub, s === '');
    setAttr(b, 'aria-label', labelText(o.label, v));
  };
  b.set(o.value, o.sub);
  b.addEventListener('click', () => o.onOpen(b));
  return b;
}

export function editCurveLink(app: AppHost, headerId: string, key = 'in.editCurve'): HTMLElement | null {
  if (!headerId) return null;
  const name = app.channel(headerId)?.name ?? headerId;
  return createEl('button', {
    type: 'button', class: 'link-btn', title: textOf('rig.editCurveHint'), onClick: () => app.select('channel', headerId, { origin: 'inspector' }),
  }, fillTemplate(textOf(key), { 0: name }));
}

export type KvList = HTMLDListElement & { set(key: string, text: string): void };

export function kvRows(rows: [string, string, string][]): KvList {
  const el = createEl('dl', { class: 'kv' }) as KvList;
  const dd = new Map<string, HTMLElement>();
  for (const [key, label, value] of rows) {
    const d = createEl('dd', { 'data-k': key }, value);
    dd.set(key, d);
    el.append(createEl('dt', null, label), d);
  }
  el.set = (key, text) => {
    const d = dd.get(key);
    if (d) setText(d, text);
  };
  return el;
}

/** A segmented row whose buttons carry focus keys, so focus survives a rebuild. */
export function withFocusKeys<T extends Element>(seg: T, key: string): T {
  for (const b of seg.querySelectorAll('button[data-value]')) b.setAttribute('data-fkey', `${key}:${b.getAttribute('data-value') ?? ''}`);
  return seg;
}

/** The last minute of one sensor, drawn on the next frame and on every second live run. */
export function sparkChart(app: AppHost, reg: LivePatchRegistry, sensorIdOf: () => string | null, label: string): HTMLCanvasElement {
  const canvas = createEl('canvas', { class: 'spark', height: '40', role: 'img', 'aria-label': label });
  const draw = () => {
    const fit = fitCanvas(canvas);
    if (!fit) return;
    const { ctx, w, h } = fit;
    const theme = chartTheme();
    ctx.fillStyle = theme.bg;
    ctx.fillRect(0, 0, w, h);
    const id = sensorIdOf();
    if (!id) return;
    const v = app.history(id, 60_000).v;
    const finite = v.filter((x) => Number.isFinite(x));
    if (finite.length < 2) return;
    const lo = Math.min(0, ...finite);
    const top = Math.max(lo + 50, ...finite);
    const m = 4;
    ctx.strokeStyle = theme.line;
    ctx.lineWidth = theme.lineW;
    ctx.beginPath();
    let pen = false;
    v.forEach((y, i) => {
      if (!Number.isFinite(y)) { pen = false; return; }
      const x = m + (i / Math.max(1, v.length - 1)) * (w - 2 * m);
      const py = h - m - ((y - lo) / (top - lo)) * (h - 2 * m);
      if (pen) ctx.lineTo(x, py);
      else ctx.moveTo(x, py);
      pen = true;
    });
    ctx.stroke();
  };
  requestAnimationFrame(draw);
  let n = 0;
  reg.add(canvas, () => { if (++n % 2 === 0) draw(); });
  return canvas;
}

// Shared page pieces ---------------------------------------------------------------------------------

export function openZoneFanPicker(app: AppHost, anchor: Element, zoneId: string, side: Side): void {
  const zone = zoneById(app.rig, zoneId);
  if (!zone) return;
  const gpu = isGpuZone(zone.id);
  const tx = rigText(app);
  app.openFanPicker(anchor, {
    size: zone.fanSize, category: gpu ? 'gpu' : 'case', current: sideSpecId(zone, side),
    onPick: (id: string) => app.editRig((rig) => { setZoneModel(rig, zoneId, side, id); }),
    onLibrary: () => app.openOptions('library'),
    resizesZone: side === 'push' && !gpu, count: zone.fanCount,
    snapTo: (m: FanSpec) => {
      const z = zoneById(app.rig, zoneId);
      return z ? countForModel(app.rig, zoneId, m, z.fanCount) : zone.fanCount;
    },
    fit: gpu ? undefined : (m: FanSpec) => {
      const z = zoneById(app.rig, zoneId);
      return z ? fitReasonText(tx, fitProblem(app.rig, z, side, m)) || null : null;
    },
  } as never);
}

export function identifyButton(app: AppHost, headerId: string): HTMLButtonElement {
  const b = createEl('button', { type: 'button', class: 'icon-btn xs', 'data-act': 'identify', 'data-fkey': 'identify' }, iconSvg('target', 's14'));
  b.addEventListener('click', () => {
    if (!headerId) return;
    if (app.fan.identifying()?.control === headerId) app.fan.stopIdentify();
    else void app.fan.identify(headerId, b);
  });
  syncIdentify(app, b, headerId);
  return b;
}

function syncIdentify(app: AppHost, b: HTMLButtonElement, headerId: string): void {
  const cal = app.fan.calibrating() !== null;
  const on = headerId !== '' && app.fan.identifying()?.control === headerId;
  const title = !headerId ? textOf('in.zone.identifyNo') : cal ? textOf('fan.identifyBusyCal') : on ? textOf('fan.stopIdentify') : textOf('fan.identifyHint');
  setDisabled(b, !headerId || cal);
  setClass(b, 'on', on);
  setAttr(b, 'title', title);
  setAttr(b, 'aria-label', on ? textOf('fan.stopIdentify') : textOf('fan.identify'));
}

/** The refresh of a page with a health dot and an identify button in its head. */
export function pageRefresh(app: AppHost, pageKey: string, reg: LivePatchRegistry, headers: () => string[]): () => void {
  return () => {
    reg.run();
    const head = document.getElementById('insp-head');
    const root = head && head.getAttribute('data-page') === pageKey ? head : null;
    if (!root) return;
    const ids = headers();
    const dot = root.querySelector('.ih-top .kt .dot');
    if (dot) setAttr(dot, 'class', `dot ${dotClass(worstHealth(app, ids))} cut`);
    const b = root.querySelector<HTMLButtonElement>('[data-act="identify"]');
    if (b) syncIdentify(app, b, ids.find((x) => x !== '') ?? '');
  };
}

export const dotClass = (h: string): string => dotOf(h);

/** A health chip; `shown` even when ok. */
export function healthChip(health: string, text: string): HTMLElement {
  return createEl('span', { class: 'chip quiet' }, createEl('i', { class: `dot ${dotClass(health)}` }), text);
}

export function healthWord(h: string): string {
  const t = textOf(`hl.${h}`);
  return t === `hl.${h}` ? h : t;
}

// Findings -------------------------------------------------------------------------------------------

const headerNamer = (app: AppHost) => (id: string): string => headerTitle(app, id);

export const findingText = (app: AppHost, f: AdvisorFinding): string => findingTextOf(rigText(app), f, headerNamer(app));
export const fixLabel = (app: AppHost, f: AdvisorFinding): string => fixLabelOf(rigText(app), app.rig, f, headerNamer(app));

/** Applies the fix of the current finding with that id; a finding gone meanwhile does nothing. */
export function applyFix(app: AppHost, findingId: string): boolean {
  return app.rigOps.applyFix(findingId);
}

function findingNotice(app: AppHost, f: AdvisorFinding, show: boolean): HTMLElement {
  const text = createEl('span', { class: 'adv-t' }, findingText(app, f));
  const acts: Element[] = [];
  if (f.fix) {
    acts.push(createEl('button', {
      type: 'button', class: 'btn xs acc', 'data-act': 'fix', onClick: () => applyFix(app, f.id),
    }, iconSvg('wand', 's12'), createEl('span', { class: 'lbl' }, fixLabel(app, f))));
  }
  if (show && f.anchorZoneId) {
    const zoneId = f.anchorZoneId;
    acts.push(createEl('button', { type: 'button', class: 'btn xs', 'data-act': 'show', onClick: () => app.select('zone', zoneId, { origin: 'inspector' }) }, textOf('in.adv.show')));
  }
  return createEl('div', { class: `notice ${f.severity}`, 'data-adv': f.id }, iconSvg(f.severity === 'warn' ? 'warn' : 'info', 's14'),
    createEl('div', { class: 'nt' }, text, acts.length ? createEl('div', { class: 'btn-row' }, ...acts) : null));
}

export function findingItems(app: AppHost, findings: readonly AdvisorFinding[], show: boolean): KeyedItem[] {
  const sorted = [...findings.filter((f) => f.severity === 'warn'), ...findings.filter((f) => f.severity !== 'warn')];
  return sorted.map((f) => ({
    key: `adv:${f.id}`,
    sig: `${f.severity}|${fixLabel(app, f)}|${app.lang}|${f.fix ? 1 : 0}|${show}`,
    build: () => findingNotice(app, f, show),
    update: (el: Element) => {
      const t = el.querySelector('.adv-t');
      if (t) setText(t, findingText(app, f));
    },
  }));
}

/** Link to the cooling page's advice card. */
export function allAdviceItem(app: AppHost, n: number): KeyedItem {
  const label = fillTemplate(textOf('in.adv.all'), { n });
  return {
    key: 'adv-all', sig: label,
    build: () => createEl('button', {
      type: 'button', class: 'link-btn adv-all', onClick: () => {
        app.clearSelection('inspector');
        requestAnimationFrame(() => app.revealCard('cool-adv'));
      },
    }, label),
  };
}

export function findingNotes(app: AppHost, filter: (f: AdvisorFinding) => boolean): KeyedItem[] {
  let all: AdvisorFinding[] = [];
  try {
    all = app.rigOps.advice;
  } catch (err) {
    console.error('[inspect] advice failed:', err);
  }
  const list = all.filter(filter);
  return list.length ? [...findingItems(app, list, false), allAdviceItem(app, all.length)] : [];
}

/** A keyed notice item for page notes. */
export function noticeItem(key: string, tone: 'warn' | 'info' | 'acc', title: string, text: string, actions: () => Element[] = () => [], sigExtra = ''): KeyedItem {
  return {
    key, sig: `${tone}|${title}|${text}|${sigExtra}`,
    build: () => createEl('div', { class: `notice ${tone}`, 'data-note': key }, iconSvg(tone === 'warn' ? 'warn' : 'info', 's14'),
      createEl('div', { class: 'nt' }, createEl('b', null, title), ' ', text, ...(() => { const a = actions(); return a.length ? [createEl('div', { class: 'btn-row' }, ...a)] : []; })())),
  };
}

export const zoneOf = (rig: RigConfig, id: string): RigZone | null => zoneById(rig, id);
