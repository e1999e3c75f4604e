// The Sentinel's cards: the Sentinel card of the control workspace (sensors per role, limits,
// floors, the guard, faults and, on a lab engine, fault injection), and a header's Sentinel card and
// notices. Configuration changes go through setSentinel; they add no undo step.

import type { AppHost } from '../app/app_host';
import type { InspectorCard } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import type { RuntimeChannel } from '../core/normalize';
import { sentinelStructureKey } from '../core/sentinel_monitor';
import { kvList, settingRow } from '../kit/cards';
import { linkButton, makeButton, toggleSwitch } from '../kit/controls';
import { readTyped, sayTyped } from '../kit/fields';
import { createEl, setAttr, setClass, setDisabled, setHidden, setText } from '../kit/dom';
import { fillTemplate, formatNum, formatPct, formatSpeed, formatTemp, labelText, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { statusDot, toggleChip } from '../kit/status';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { openSensorPicker } from '../sensors/sensor_picker';
import { LiveParts } from '../sensors/sensor_kit';
import {
  clampSentinelLimit, floorBand, isProtectedRole, limitOf, PROTECTED_ROLES, ROLE_DISPLAY_ORDER, ROLE_LIMITS,
  type ProtectedRole, type SentinelRole, type SentinelRuntime,
} from './model/sentinel_records';
import {
  durationText, clockText, faultWord, qualityDot, qualityWord, reasonWord, roleValueText, roleWord, sentinelDot, sentinelStateText, tachText,
} from './model/sentinel_words';

const runtimeOf = (app: AppHost): SentinelRuntime | null => app.sentinelOps.sentinelRuntime as SentinelRuntime | null;
const headerName = (app: AppHost, id: string): string => app.channel(id)?.name ?? id;
const sensorName = (app: AppHost, id: string): string => app.views.sensor(id)?.name ?? id;

/** The Sentinel part of a page signature. */
export function sentinelSignature(app: AppHost): string {
  const s = app.engine.sentinel;
  if (!s.available) return 'sn:na';
  const rt = app.runtime();
  return `sn:${[runtimeOf(app)?.lab ?? s.lab, JSON.stringify(app.sentinelOps.config.sensors), rt ? sentinelStructureKey(rt) : ''].join('|')}`;
}

/** The label of a role's sensor button. */
export function roleSensorLabel(app: AppHost, role: SentinelRole): string {
  const configured = app.sentinelOps.config.sensors[role];
  if (configured === '') return textOf('sn.card.none');
  if (configured) return sensorName(app, configured);
  const detected = runtimeOf(app)?.sensors[role]?.id;
  return typeof detected === 'string' && detected ? fillTemplate(textOf('sn.card.auto'), { name: sensorName(app, detected) }) : textOf('sn.card.autoNone');
}

function roleSensorMenu(anchor: Element, app: AppHost, role: SentinelRole): void {
  const configured = app.sentinelOps.config.sensors[role];
  const k = roleWord(role, true);
  const store = (v: string | null) => app.sentinelOps.setSentinel((c) => { c.sensors[role] = v; }, fillTemplate(textOf('sn.card.noteBind'), { k }));
  const detected = runtimeOf(app)?.sensors[role]?.id;
  const items: MenuItem[] = [
    { label: textOf('sn.card.useAuto'), checked: configured === null, run: () => store(null) },
    { label: textOf('sn.card.none'), checked: configured === '', run: () => store('') },
    'sep',
    {
      label: textOf('sn.card.pick'), icon: 'search',
      run: () => openSensorPicker(anchor, app, {
        current: configured || (typeof detected === 'string' ? detected : null), type: isProtectedRole(role) ? 'Temperature' : 'Power', onPick: (id) => store(id),
      }),
    },
  ];
  openMenu(anchor, items, true);
}

/**
 * Reads a typed limit, a comma read as the decimal point: rounded to whole degrees and held within the
 * role's bounds; null for text that reads as no number (the limit in force then stays).
 */
export function readLimit(role: ProtectedRole, text: string): number | null {
  const v = readTyped(text);
  return Number.isFinite(v) ? clampSentinelLimit(role, Math.round(v)) : null;
}

function roleRow(app: AppHost, role: SentinelRole, live: LiveParts): HTMLElement {
  const k = roleWord(role, true);
  const dot = statusDot('idle');
  const name = createEl('span', { class: 'sn-name' }, dot, createEl('span', null, k));
  const value = createEl('span', { class: 'sn-val', title: textOf('sn.card.colValue') });
  const btn = makeButton({ label: roleSensorLabel(app, role), size: 'xs', act: 'role-sensor', title: fillTemplate(textOf('sn.card.sensorMenu'), { k }) });
  btn.addEventListener('click', () => roleSensorMenu(btn, app, role));
  const row = createEl('div', { class: 'sn-row', 'data-role': role }, name, value, btn);
  let limit: HTMLInputElement | null = null;
  let floor: HTMLElement | null = null;
  if (isProtectedRole(role)) {
    const r = ROLE_LIMITS[role];
    const input = createEl('input', {
      type: 'text', class: 'sn-lim', inputmode: 'numeric', 'aria-label': fillTemplate(textOf('sn.card.limitAria'), { k }),
      title: fillTemplate(textOf('sn.card.limitT'), { max: formatTemp(r.upper, 0) }), 'data-fkey': `sn-lim:${role}`,
    });
    input.value = String(limitOf(app.sentinelOps.config, role));
    input.addEventListener('change', () => {
      const cur = limitOf(app.sentinelOps.config, role);
      const typed = input.value;
      const v = readLimit(role, typed);
      const kept = v ?? cur;
      input.value = String(kept);
      // A limit held to a bound, or text left unread, is said in words, as every number field does.
      sayTyped(typed, readTyped(typed), kept, r.lower, r.upper, '°C');
      if (v !== null && v !== cur) app.sentinelOps.setSentinel((c) => { c.limits[r.key] = v; }, fillTemplate(textOf('sn.card.noteLimit'), { k, v: formatTemp(v, 0) }));
    });
    input.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      input.blur();
    });
    limit = input;
    floor = createEl('div', { class: 'sn-floor' });
    row.append(createEl('span', { class: 'sn-limw' }, input, ' °C'), floor);
  }
  const paint = () => {
    const rs = runtimeOf(app)?.sensors[role];
    const q = typeof rs?.quality === 'string' ? rs.quality : 'unbound';
    setAttr(dot, 'class', `dot ${qualityDot(q)}`);
    const reason = reasonWord(typeof rs?.reason === 'string' ? rs.reason : null);
    setAttr(row, 'title', `${k} · ${qualityWord(q)}${reason ? ` (${reason})` : ''}`);
    setClass(row, 'bad', q === 'bad' || q === 'missing');
    setText(value, `${roleValueText(role, rs?.value)}${rs?.injected === true ? ' · LAB' : ''}`);
    const lbl = btn.querySelector('.lbl');
    if (lbl) setText(lbl, roleSensorLabel(app, role));
    if (limit && isProtectedRole(role)) {
      const lim = limitOf(app.sentinelOps.config, role);
      if (document.activeElement !== limit) limit.value = String(lim);
      const start = typeof rs?.floorStartC === 'number' ? rs.floorStartC : floorBand(role, lim).startC;
      if (floor) {
        floor.replaceChildren(createEl('span', null, textOf('sn.card.colFloor')), createEl('span', { class: 'mono' }, formatTemp(start, 0)));
        setClass(floor, 'on', typeof rs?.floorF === 'number' && rs.floorF > 0);
      }
    }
  };
  paint();
  live.add(paint);
  return row;
}

function guardSection(app: AppHost, live: LiveParts): HTMLElement {
  const line = createEl('div', { class: 'state-line' });
  const paint = () => {
    const rt = runtimeOf(app);
    const sg = app.engine.sentinel.guard;
    const on = rt?.guard.active === true || sg?.active === true;
    setClass(line, 'on', on);
    if (!on) {
      setText(line, textOf('sn.card.guardOff'));
      return;
    }
    const triggers = rt?.guard.triggers ?? [];
    const list = triggers.length > 0
      ? triggers.map((t) => [roleWord(t.kind), t.kind === 'pump' || t.value === null ? '' : t.kind === 'sensors' ? String(rt?.badCount ?? t.value) : roleValueText(t.kind, t.value)].filter(Boolean).join(' ')).join(', ')
      : roleWord(sg?.kind ?? '');
    let text = fillTemplate(textOf('sn.card.triggers'), { list });
    const hold = rt?.guard.holdLeftMs ?? 0;
    if (hold > 0) text += ` · ${fillTemplate(textOf('sn.card.holdLeft'), { n: Math.ceil(hold / 1000) })}`;
    setText(line, text);
  };
  paint();
  live.add(paint);
  const rules = PROTECTED_ROLES.filter((r) => r !== 'tctl' && ROLE_LIMITS[r].guardOn !== null).map((r) => createEl('li', null,
    fillTemplate(textOf('sn.card.guardRule'), { k: roleWord(r, true), on: formatTemp(ROLE_LIMITS[r].guardOn, 0), off: formatTemp(ROLE_LIMITS[r].guardOff, 0) })));
  rules.push(...['sn.card.tctlRule', 'sn.card.pumpRule', 'sn.card.sensorsRule'].map((key) => createEl('li', null, textOf(key))));
  const fold = createEl('details', { class: 'sn-rules' }, createEl('summary', null, textOf('sn.card.rules')), createEl('ul', { class: 'hint' }, ...rules));
  const history = (runtimeOf(app)?.guard.history ?? []).slice(0, 5);
  const histRows = history.map((_h, i) => {
    const dot = statusDot('idle');
    const text = createEl('span', { class: 'grow' });
    const when = createEl('span', { class: 'mono pv' });
    const paintH = () => {
      const h = runtimeOf(app)?.guard.history[i];
      if (!h) return;
      const ended = h.offMs > 0;
      setAttr(dot, 'class', `dot ${ended ? 'idle' : 'crit'}`);
      let t = fillTemplate(textOf('sn.card.episode'), {
        k: roleWord(h.kind), v: h.peak === null ? '—' : roleValueText(h.kind, h.peak), d: ended ? durationText(h.offMs - h.onMs) : textOf('sn.card.ongoing'),
      });
      if (!h.actuated) t += ` · ${textOf('sn.card.notActuated')}`;
      setText(text, t);
      setText(when, clockText(h.onMs));
    };
    paintH();
    live.add(paintH);
    return createEl('div', { class: 'li-row' }, dot, text, when);
  });
  return createEl('div', { class: 'sn-sec', 'data-sec': 'guard' },
    createEl('div', { class: 'micro xs' }, textOf('sn.card.guard')), line, fold,
    createEl('div', { class: 'micro xs' }, textOf('sn.card.history')),
    ...(histRows.length > 0 ? histRows : [createEl('p', { class: 'hint' }, textOf('sn.card.historyNone'))]));
}

function faultsSection(app: AppHost, live: LiveParts): HTMLElement {
  const rt = runtimeOf(app);
  const rows: Element[] = (rt?.faults ?? []).map((f) => {
    const speed = createEl('span', { class: 'pv mono' });
    const paint = () => {
      const cur = runtimeOf(app)?.faults.find((x) => x.kind === f.kind && x.channelId === f.channelId);
      setText(speed, `${formatSpeed(cur?.rpm ?? null)}${typeof cur?.expectedRpm === 'number' ? ` / ${formatSpeed(cur.expectedRpm)}` : ''}`);
    };
    paint();
    live.add(paint);
    return createEl('div', { class: `li-row${f.kind === 'fanDegraded' ? '' : ' bad'}` },
      createEl('button', { type: 'button', class: 'li-main', onClick: () => app.select('channel', f.channelId) },
        iconSvg(f.kind === 'pumpFault' ? 'pump' : 'fan', 's12'), createEl('span', { class: 'lbl' }, `${headerName(app, f.channelId)} · ${faultWord(f.kind)}`), speed));
  });
  if (rows.length === 0) rows.push(createEl('p', { class: 'hint' }, textOf('sn.card.faultsNone')));
  const pumps = (rt?.pumps ?? []).map((p) => createEl('p', { class: 'hint' }, p.watched
    ? fillTemplate(textOf('sn.card.pumpWatched'), { name: headerName(app, p.channelId), rpm: formatSpeed(p.rpm) })
    : labelText(headerName(app, p.channelId), textOf('sn.card.pumpUnwatched'))));
  if (pumps.length === 0) pumps.push(createEl('p', { class: 'hint' }, textOf('sn.card.pumpNone')));
  return createEl('div', { class: 'sn-sec', 'data-sec': 'faults' }, createEl('div', { class: 'micro xs' }, textOf('sn.card.faults')), ...rows, ...pumps);
}

export interface LabTarget { id: string; label: string; tach: boolean }

/** The injection targets: the roles' runtime sensors in display order, then the headers' tachs. */
export function labTargets(app: AppHost, rt: SentinelRuntime): LabTarget[] {
  const out: LabTarget[] = [];
  const seen = new Set<string>();
  for (const role of ROLE_DISPLAY_ORDER) {
    const id = rt.sensors[role]?.id;
    if (typeof id !== 'string' || !id || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, label: `${roleWord(role, true)} · ${sensorName(app, id)}`, tach: false });
  }
  for (const [hid, ch] of Object.entries(app.runtime()?.channels ?? {})) {
    const tach = (ch as RuntimeChannel).tachId;
    if (!tach || seen.has(tach)) continue;
    seen.add(tach);
    out.push({ id: tach, label: fillTemplate(textOf('sn.lab.tach'), { name: headerName(app, hid) }), tach: true });
  }
  return out;
}

/** The fault injection of a lab engine. */
export function labSection(app: AppHost, live: LiveParts): HTMLElement | null {
  const rt = runtimeOf(app);
  if (!rt?.lab) return null;
  const targets = labTargets(app, rt);
  let target: LabTarget | null = targets[0] ?? null;
  let mode = target?.tach ? 'rpm' : 'value';
  const targetBtn = makeButton({ label: target?.label ?? '—', size: 'xs', act: 'lab-target' });
  const modeBtn = makeButton({ label: textOf(`sn.lab.mode.${mode}`), size: 'xs', act: 'lab-mode' });
  const relabel = () => {
    setText(targetBtn.querySelector('.lbl') as Element, target?.label ?? '—');
    setText(modeBtn.querySelector('.lbl') as Element, textOf(`sn.lab.mode.${mode}`));
  };
  targetBtn.addEventListener('click', () => openMenu(targetBtn, targets.map((t) => ({
    label: t.label, checked: t.id === target?.id,
    run: () => {
      target = t;
      if (t.tach) mode = 'rpm';
      else if (mode === 'rpm') mode = 'value';
      relabel();
    },
  }))));
  modeBtn.addEventListener('click', () => openMenu(modeBtn, (target?.tach ? ['rpm'] : ['value', 'stuck', 'nan']).map((m) => ({
    label: textOf(`sn.lab.mode.${m}`), checked: m === mode, run: () => { mode = m; relabel(); },
  }))));
  const value = createEl('input', { type: 'text', inputmode: 'decimal', 'data-lab': 'value', 'aria-label': textOf('sn.lab.value') });
  value.value = '61';
  const ttl = createEl('input', { type: 'text', inputmode: 'numeric', 'data-lab': 'ttl', 'aria-label': textOf('sn.lab.ttl') });
  ttl.value = '30';
  const send = async (m: string, id: string) => {
    const typed = readTyped(value.value);
    const v = m === 'nan' || m === 'clear' || m === 'clearAll' || !Number.isFinite(typed) ? null : typed;
    const secs = Math.round(readTyped(ttl.value));
    const kept = Number.isFinite(secs) && secs > 0 ? Math.min(120, Math.max(1, secs)) : 30;
    if (Number.isFinite(secs) && secs > 0) sayTyped(ttl.value, secs, kept, 1, 120, 's');
    const ms = kept * 1000;
    try {
      await app.sentinelOps.labInjectSensor(id, m, v, ms);
    } catch (err) {
      app.surfaces.toast(fillTemplate(textOf('sn.lab.failed'), { e: err instanceof Error ? err.message : String(err) }), { tone: 'bad' });
    }
  };
  const buttons = createEl('div', { class: 'btn-row' },
    makeButton({ label: textOf('sn.lab.inject'), size: 'xs', variant: 'warn', act: 'lab-inject', onClick: () => { if (target) void send(mode, target.id); } }),
    makeButton({ label: textOf('sn.lab.clear'), size: 'xs', act: 'lab-clear', onClick: () => { if (target) void send('clear', target.id); } }),
    makeButton({ label: textOf('sn.lab.clearAll'), size: 'xs', act: 'lab-clear-all', onClick: () => { void send('clearAll', target?.id ?? ''); } }));
  const label = (id: string) => targets.find((t) => t.id === id)?.label ?? id;
  const active = rt.injected.map((inj, i) => {
    const left = createEl('span', { class: 'pv mono' });
    const paint = () => {
      const cur = runtimeOf(app)?.injected[i];
      const until = cur?.untilMs ?? inj.untilMs;
      setText(left, fillTemplate(textOf('sn.lab.left'), { n: Math.max(0, Math.ceil((until - Date.now()) / 1000)) }));
    };
    paint();
    live.add(paint);
    const modeWord = textOf(`sn.lab.mode.${['value', 'stuck', 'nan', 'rpm'].includes(inj.mode) ? inj.mode : 'value'}`);
    return createEl('div', { class: 'li-row' }, createEl('span', { class: 'grow' },
      `${label(inj.sensorId)} · ${modeWord}${inj.value !== null ? ` ${formatNum(inj.value, 1)}` : ''}`), left);
  });
  const field = (key: string, el: Element) => createEl('div', { class: 'lab-f' }, createEl('label', null, textOf(key)), el);
  return createEl('div', { class: 'sn-lab', 'data-sec': 'lab' },
    createEl('div', { class: 'micro xs' }, textOf('sn.lab.title')), createEl('p', { class: 'hint' }, textOf('sn.lab.warn')),
    field('sn.lab.sensor', targetBtn), field('sn.lab.mode', modeBtn), field('sn.lab.value', value), field('sn.lab.ttl', ttl), buttons,
    createEl('div', { class: 'micro xs' }, textOf('sn.lab.active')),
    ...(active.length > 0 ? active : [createEl('p', { class: 'hint' }, textOf('sn.lab.none'))]));
}

/** The Sentinel card (id `ctl-sentinel`, or `sm-sentinel` on the smart page). */
export function sentinelCard(app: AppHost, live: LiveParts, d: Disposables, id = 'ctl-sentinel'): InspectorCard {
  void d;
  return {
    id, title: textOf('sn.card.title'),
    summary: () => sentinelStateText(app.engine.sentinel, runtimeOf(app)),
    body: () => {
      if (!app.engine.sentinel.available) return createEl('p', { class: 'hint' }, textOf('sn.card.state.na'));
      const dot = statusDot(sentinelDot(app.engine.sentinel));
      const state = createEl('span', null, sentinelStateText(app.engine.sentinel, runtimeOf(app)));
      live.add(() => {
        setAttr(dot, 'class', `dot ${sentinelDot(app.engine.sentinel)}`);
        setText(state, sentinelStateText(app.engine.sentinel, runtimeOf(app)));
      });
      const sw = toggleSwitch({
        checked: app.sentinelOps.config.enabled, label: textOf('sn.card.enabled'), size: 'sm',
        onChange: (on) => {
          if (on) {
            app.sentinelOps.setSentinel((c) => { c.enabled = true; }, textOf('sn.card.noteOn'));
            return;
          }
          void app.surfaces.confirm(sw, {
            title: textOf('sn.card.offConfirmT'), text: textOf('sn.card.offConfirmD'), confirmLabel: textOf('sn.card.offConfirm'), danger: true,
          }).then((ok) => {
            if (ok) app.sentinelOps.setSentinel((c) => { c.enabled = false; }, textOf('sn.card.noteOff'));
            else (sw.querySelector('input') as HTMLInputElement).checked = true;
          });
        },
      });
      const input = sw.querySelector('input') as HTMLInputElement;
      // Always the stored state, focused or not: a page rebuilt while the confirmation was open has a
      // new switch, which keeps the focus once it closes and must still show the floors turned off.
      live.add(() => { input.checked = app.sentinelOps.config.enabled; });
      const protectedRoles = ROLE_DISPLAY_ORDER.filter((r) => isProtectedRole(r));
      const context = ROLE_DISPLAY_ORDER.filter((r) => !isProtectedRole(r));
      return createEl('div', { class: 'sn-card' },
        createEl('div', { class: 'state-line' }, dot, state),
        settingRow(textOf('sn.card.enabled'), sw, { desc: textOf('sn.card.enabledD') }),
        createEl('div', { class: 'sn-sec', 'data-sec': 'roles' }, createEl('div', { class: 'micro xs' }, textOf('sn.card.sensors')), ...protectedRoles.map((r) => roleRow(app, r, live))),
        createEl('div', { class: 'sn-sec' }, createEl('div', { class: 'micro xs' }, textOf('sn.card.context')), ...context.map((r) => roleRow(app, r, live))),
        guardSection(app, live), faultsSection(app, live), labSection(app, live));
    },
  };
}

// A header's Sentinel card and notices ----------------------------------------------------------------

export interface HeaderSentinelContext {
  id: string;
  editable: boolean;
  reason?: string;
  pump: boolean;
  register: (fn: () => void) => void;
}

const chRuntime = (app: AppHost, id: string): RuntimeChannel | null => (app.channelRuntime(id) as RuntimeChannel | null);

/** The roles a header protects: the configured custom list, else the engine's. */
export function headerProtects(app: AppHost, id: string): ProtectedRole[] {
  const custom = app.sentinelOps.config.serves[id];
  return custom ?? chRuntime(app, id)?.serves ?? [];
}

/** A header's Sentinel part of its page signature. */
export function headerSentinelSignature(app: AppHost, id: string): string {
  if (!app.engine.sentinel.available) return 'sn:na';
  const ch = chRuntime(app, id);
  return `sn:${ch?.tachId ?? ''}|${(ch?.serves.length ?? 0) === 0}`;
}

export function headerSentinelCard(app: AppHost, ctx: HeaderSentinelContext): InspectorCard {
  const id = ctx.id;
  return {
    id: 'ch-sentinel', title: textOf('sn.ch.card'), folded: true,
    summary: () => {
      const ch = chRuntime(app, id);
      if (!app.engine.sentinel.available || !ch) return '—';
      if (ch.fault) return faultWord(ch.fault);
      return ch.floorPct > 0 ? `${textOf('sn.ch.floorNow')} ${formatPct(ch.floorPct)}` : textOf('sn.ch.floorNone');
    },
    body: () => {
      if (!app.engine.sentinel.available) return createEl('p', { class: 'hint' }, textOf('sn.card.state.na'));
      const ch = chRuntime(app, id);
      if (!ch) return createEl('p', { class: 'hint' }, textOf('sn.ch.notOwned'));
      const pump = ctx.pump || (ch.serves.length === 0 && (runtimeOf(app)?.pumps ?? []).some((p) => p.channelId === id));
      const pairs: [string, string][] = [[textOf('sn.ch.tach'), ''], [textOf('sn.ch.speed'), ''], [textOf('sn.ch.watch'), '']];
      if (!pump) pairs.push([textOf('sn.ch.floorNow'), '']);
      const kv = kvList(pairs);
      const paint = () => {
        const c = chRuntime(app, id);
        const [tach, speed, watch, floor] = kv.dd;
        if (tach) {
          setText(tach, c?.tachId ? sensorName(app, c.tachId) : textOf('sn.ch.tachNone'));
          setAttr(tach, 'title', c?.tachId ?? null);
        }
        if (speed) setText(speed, typeof c?.expectedRpm === 'number' ? fillTemplate(textOf('sn.ch.rpm'), { rpm: formatSpeed(c.rpm), exp: formatSpeed(c.expectedRpm) }) : formatSpeed(c?.rpm ?? null));
        if (watch) {
          setText(watch, c?.fault ? faultWord(c.fault) : textOf('sn.ch.watchOk'));
          setClass(watch, 'w', c?.fault === 'fanDegraded');
          setClass(watch, 'b', !!c?.fault && c.fault !== 'fanDegraded');
        }
        if (floor) setText(floor, c && c.floorPct > 0 ? `${formatPct(c.floorPct)} · ${roleWord(c.floorBy === 'sensor' ? 'sensors' : c.floorBy ?? '')}` : textOf('sn.ch.floorNone'));
      };
      paint();
      ctx.register(paint);
      if (pump) return createEl('div', null, createEl('p', { class: 'hint' }, textOf('sn.ch.pumpNoFloor')), kv.el);
      const chips = ROLE_DISPLAY_ORDER.filter(isProtectedRole).map((r) => {
        const chip = toggleChip(roleWord(r, true), false, null, (pressed) => app.sentinelOps.setSentinel((c) => {
          const next = new Set(headerProtects(app, id));
          if (pressed) next.add(r);
          else next.delete(r);
          c.serves[id] = PROTECTED_ROLES.filter((x) => next.has(x));
        }));
        chip.dataset.role = r;
        setDisabled(chip, !ctx.editable);
        if (!ctx.editable) chip.title = ctx.reason ?? '';
        return chip;
      });
      const reset = linkButton({ label: textOf('sn.ch.resetAuto'), disabled: !ctx.editable, disabledReason: ctx.reason, onClick: () => app.sentinelOps.setSentinel((c) => { delete c.serves[id]; }) });
      const source = createEl('div', { class: 'hint' });
      let shown = '';
      // A toggle or a reset changes no page signature: the chips and the source line follow in place.
      const paintServes = () => {
        const custom = app.sentinelOps.config.serves[id] !== undefined;
        const on = new Set(headerProtects(app, id));
        for (const chip of chips) setAttr(chip, 'aria-pressed', String(on.has(chip.dataset.role as ProtectedRole)));
        const text = textOf(custom ? 'sn.ch.protectsCustom' : 'sn.ch.protectsAuto');
        if (`${text}|${custom}` === shown) return;
        shown = `${text}|${custom}`;
        source.replaceChildren(text, ...(custom ? [' · ', reset] : []));
      };
      paintServes();
      ctx.register(paintServes);
      return createEl('div', null, kv.el, createEl('div', { class: 'micro xs' }, textOf('sn.ch.protects')), createEl('div', { class: 'btn-row' }, ...chips), source);
    },
  };
}

/** The three notices of a header page: guard, fault and floor; each hidden unless it applies. */
export function headerSentinelNotices(app: AppHost, ctx: HeaderSentinelContext): HTMLElement[] {
  const id = ctx.id;
  const make = (tone: string, icon: string, alert: boolean) => {
    const text = createEl('span', { class: 'grow' });
    const el = createEl('div', { class: `notice ${tone}`, role: alert ? 'alert' : undefined, hidden: true }, iconSvg(icon, 's16'), text);
    return { el, text };
  };
  const guard = make('crit', 'shield', true);
  const fault = make('bad', 'fan', true);
  const floor = make('info', 'shield', false);
  const paint = () => {
    const ch = app.engine.sentinel.available ? chRuntime(app, id) : null;
    const name = app.channel(id)?.name ?? id;
    setHidden(guard.el, !ch || ch.mode !== 'guard');
    setText(guard.text, textOf('sn.ch.guardNotice'));
    setHidden(fault.el, !ch?.fault);
    if (ch?.fault) {
      const rf = runtimeOf(app)?.faults.find((f) => f.channelId === id && f.kind === ch.fault);
      const speeds = { rpm: rf?.rpm ?? ch.rpm, exp: rf?.expectedRpm ?? ch.expectedRpm, pct: rf?.dutyPct ?? ch.outPct };
      if (ch.fault === 'pumpFault') setText(fault.text, `${fillTemplate(textOf('sn.b.pumpT'), { name })} ${tachText('sn.b.pumpD', speeds)}`);
      else if (ch.fault === 'fanDegraded') {
        setText(fault.text, `${fillTemplate(textOf('sn.b.degradedT'), { name })} ${fillTemplate(textOf('sn.b.degradedD'), { rpm: formatSpeed(speeds.rpm), exp: formatSpeed(speeds.exp) })}`);
      } else setText(fault.text, `${fillTemplate(textOf('sn.b.stallT'), { name })} ${tachText('sn.b.stallD', speeds)}`);
    }
    const driving = !!ch && ch.floorDriving && ch.mode !== 'guard';
    setHidden(floor.el, !driving);
    if (ch && driving) {
      const rt = runtimeOf(app);
      const pct = formatPct(ch.floorPct);
      if (ch.floorBy === 'sensor') {
        const serves = headerProtects(app, id);
        const k = serves.find((r) => ['bad', 'missing'].includes(String(rt?.sensors[r]?.quality))) ?? serves[0] ?? '';
        setText(floor.text, fillTemplate(textOf('sn.ch.floorSensor'), { pct, k: roleWord(k), q: qualityWord(String(rt?.sensors[k as SentinelRole]?.quality ?? 'bad')) }));
      } else {
        const role = (ch.floorBy ?? '') as SentinelRole;
        const rs = rt?.sensors[role];
        const v = typeof rs?.filtered === 'number' ? rs.filtered : rs?.value;
        setText(floor.text, fillTemplate(textOf('sn.ch.floorNotice'), { pct, k: roleWord(role), v: roleValueText(role, v), start: formatTemp(typeof rs?.floorStartC === 'number' ? rs.floorStartC : null, 0) }));
      }
    }
  };
  paint();
  ctx.register(paint);
  return [guard.el, fault.el, floor.el];
}

