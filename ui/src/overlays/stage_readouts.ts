// The readouts over the stage: the airflow readout with its case-pressure chip, the foldable legend,
// and the selection readout in the bottom-right corner (what is selected, how it is doing, a strip of
// swatches coloured like the fan rings), which also words the tooltip of a fan under the pointer.

import type { AppHost } from '../app/app_host';
import { isObject } from '../base/json';
import { headerHealthLabel, modeText, sensorValueText, worstHealth, type HealthWord } from '../core/health';
import { valueOf } from '../core/host_views';
import { createEl, setAttr, setClass, setHidden, setStyleProp, setText } from '../kit/dom';
import { NNBSP, numberText } from '../kit/format';
import { countText, currentLanguage, fillTemplate, formatPct, textOf } from '../kit/i18n';
import { KeyedEaser } from '../kit/easing';
import { iconSvg } from '../kit/icons';
import { labelChip, statusLook, tempClass, type HealthKey } from '../kit/status';
import { activeZones, isPushPull, pullChannelOf, radiatorOf, sidePack, zoneById, zoneDisplayName, type RigZone, type Side } from '../rig/model/rig_records';
import { caseTitle, packTitle, rigUnits } from '../rig/model/rig_text_model';
import { compName } from '../smart/smart_kit';
import { readSmartSettings } from '../smart/model/smart_records';
import type { AirflowSummary } from '../scene/scene3d';
import { netCfmText, pressureChip, smartPressureChip, swatchFans } from './readout_model';

const shown = (el: Element): boolean => !el.classList.contains('hidden') && (el as HTMLElement).offsetParent !== null;

export class AirflowReadout {
  readonly el = createEl('div', { id: 'airflow-readout', class: 'ov-air glass', role: 'status' });
  private chip: HTMLElement = createEl('span');
  private line = createEl('span', { class: 'ov-air-line' });
  private chipSig = '';
  private last: AirflowSummary | null = null;

  constructor(private readonly app: AppHost) {
    this.build();
  }

  build(): void {
    this.chipSig = '';
    this.el.replaceChildren(this.chip, this.line);
    this.paint();
  }

  set(a: AirflowSummary): void {
    this.last = a;
    if (shown(this.el)) this.paint();
  }

  sync(show: boolean, pull: boolean): void {
    setClass(this.el, 'hidden', !show);
    if (!show) return;
    if (pull) this.last = { ...this.app.rigOps.sim.state.airflow };
    this.paint();
  }

  paint(): void {
    const a = this.last;
    if (!a) {
      setText(this.line, '—');
      return;
    }
    const lang = currentLanguage();
    const smart = this.app.engine.smart;
    let chip = pressureChip(a.balance);
    let text = textOf(chip.key);
    if (smart.state === 'active' && smart.mode === 'full' && Number.isFinite(a.balance) && !this.app.smart.tooNew) {
      const band = readSmartSettings(this.app.config.smart) as unknown as { pressure?: { lo?: number; hi?: number } };
      const lo = typeof band.pressure?.lo === 'number' ? band.pressure.lo : 0.02;
      const hi = typeof band.pressure?.hi === 'number' ? band.pressure.hi : 0.1;
      chip = smartPressureChip(a.balance, lo, hi);
      text = fillTemplate(textOf(chip.key), { pct: chip.pct ?? '' });
    }
    const sig = `${chip.cls}|${text}`;
    if (sig !== this.chipSig) {
      this.chipSig = sig;
      const next = labelChip(text, chip.tone, chip.dot);
      next.classList.add('ov-press', chip.cls);
      this.chip.replaceWith(next);
      this.chip = next;
    }
    const noise = a.noiseDba > 0.5 ? ` · ~${numberText(Math.round(a.noiseDba), 0, lang)} dBA` : '';
    setText(this.line, `${fillTemplate(textOf('ov.air.net'), { n: netCfmText(a.intakeCfm, a.exhaustCfm, lang) })}${noise}`);
    setAttr(this.el, 'title', fillTemplate(textOf(this.app.ui.flowLive ? 'ov.air.live' : 'ov.air.preview'), {
      in: numberText(Math.round(a.intakeCfm), 0, lang), out: numberText(Math.round(a.exhaustCfm), 0, lang),
    }));
  }

  state(): { visible: boolean; text: string } {
    return { visible: shown(this.el), text: `${this.chip.textContent ?? ''} ${this.line.textContent ?? ''}`.trim() };
  }
}

export class LegendPanel {
  readonly col: HTMLElement;
  private readonly panel = createEl('div', { id: 'legend', class: 'ov-legend glass' });
  private folded = true;
  private temps: HTMLElement[] = [];

  constructor(private readonly readout: HTMLElement) {
    this.col = createEl('div', { id: 'ov-legend-col', class: 'ov-col-bl' }, readout, this.panel);
    this.build();
  }

  build(): void {
    const head = createEl('button', { type: 'button', class: 'lg-head', 'aria-expanded': String(!this.folded), onClick: () => {
      this.folded = !this.folded;
      this.build();
    } }, createEl('span', null, textOf('ov.lg.title')), iconSvg('down', `s12${this.folded ? ' flip' : ''}`));
    const row = (swatch: string, text: string) => createEl('div', { class: 'lg-row' }, createEl('span', { class: `lg-sw ${swatch}` }), createEl('span', null, text));
    const ramp = row('ramp', textOf('ov.lg.ramp'));
    const steps = createEl('div', { class: 'lg-steps' }, ...[['cold', ''], ['cool', '45'], ['warm', '60'], ['hot', '75'], ['crit', '85']].map(([k, n]) => createEl('span', { class: `lg-step ${k}` }, n ?? '')));
    this.temps = [ramp, steps];
    const body = createEl('div', { class: 'lg-body', hidden: this.folded },
      row('in', textOf('ov.lg.intake')), row('out', textOf('ov.lg.exhaust')), row('ring', textOf('ov.lg.bound')), row('grey', textOf('ov.lg.unbound')),
      row('sel', textOf('ov.lg.sel')), ramp, steps,
      createEl('div', { class: 'lg-axes', title: textOf('ov.lg.axisUp') }, createEl('span', { class: 'ax-w' }, 'X'), createEl('span', { class: 'ax-d' }, 'Z'), createEl('span', { class: 'ax-h' }, 'Y ↑')));
    this.panel.replaceChildren(head, body);
    this.col.replaceChildren(this.readout, this.panel);
  }

  sync(show: boolean, temps: boolean): void {
    setClass(this.col, 'hidden', !show);
    for (const el of this.temps) setHidden(el, !temps);
  }

  isFolded(): boolean { return this.folded; }
}

// Selection readout ------------------------------------------------------------------------------------

export interface HudView { name: string; chip: { tone: string; dot: string; label: string } | null; left: string; right: string; fans: string[] }

const HEALTH_ORDER: HealthWord[] = ['crit', 'lost', 'degraded', 'reconnecting', 'stale', 'idle', 'ok'];

export class SelectionHud {
  readonly el = createEl('div', { id: 'hud', class: 'ov-br glass' });
  private readonly nameEl = createEl('div', { class: 'hud-n' });
  private chipWrap = createEl('span', { class: 'hud-c' });
  private readonly leftEl = createEl('div', { class: 'hud-l' });
  private readonly rightEl = createEl('div', { class: 'hud-r' });
  private readonly rowEl = createEl('div', { class: 'hud-row' }, this.leftEl, this.rightEl);
  private readonly strip = createEl('div', { class: 'hud-s' });
  private chipSig = '';
  netCfm: number | null = null;
  /** Every live number shown, eased: keys are the channel id with :t, :d or :r, and cpu / gpu. */
  private readonly ease = new KeyedEaser({ smoothTime: 0.35, eps: 0.05 });

  private eased(key: string, v: number | null | undefined): number | null {
    return typeof v === 'number' ? this.ease.value(key, v, performance.now()) : null;
  }

  constructor(private readonly app: AppHost) {
    this.el.append(createEl('div', { class: 'hud-top' }, this.nameEl, this.chipWrap), this.rowEl, this.strip);
  }

  private channelChip(ids: readonly string[], unbound: boolean, allowUnbound: boolean): HudView['chip'] {
    const chans = ids.map((id) => this.app.channel(id)).filter((c): c is NonNullable<typeof c> => !!c);
    if (chans.length === 0) return unbound && allowUnbound ? { tone: 'warn', dot: 'idle', label: textOf('ov.hud.unbound') } : null;
    const words = chans.map((c) => c.health as HealthWord);
    const worst = chans.length > 1 ? worstHealth(words) : words[0]!;
    const look = statusLook[worst as HealthKey] ?? { chip: 'quiet', dot: 'idle' };
    const one = chans.length === 1 ? chans[0]! : null;
    const modeLabel = one && (['ok', 'idle'].includes(one.health) || one.mode === 'identify' || one.mode === 'calibrating')
      ? modeText(one.mode, one.manualPct) : one ? headerHealthLabel(one) : textOf(`hl.${worst}`);
    void HEALTH_ORDER;
    return { tone: look.chip, dot: look.dot, label: modeLabel };
  }

  /** A sensor's chip: none while it is healthy, else its health word ("Invalid" for an invalid logical sensor). */
  private sensorChip(s: { health: string; logical?: { state: string } | null }): HudView['chip'] {
    if (s.health === 'ok') return null;
    const look = statusLook[s.health as HealthKey] ?? { chip: 'quiet', dot: 'idle' };
    return { tone: look.chip, dot: look.dot, label: s.logical?.state === 'invalid' ? textOf('pb.lg.chip.invalid') : textOf(`hl.${s.health}`) };
  }

  private liveText(id: string): string {
    const c = this.app.channel(id);
    if (!c) return '';
    const parts: string[] = [];
    const duty = this.eased(`${id}:d`, c.dutyPct);
    const rpm = this.eased(`${id}:r`, c.rpm);
    if (duty !== null) parts.push(formatPct(Math.round(duty)));
    if (rpm !== null) parts.push(`${numberText(Math.round(rpm), 0, currentLanguage())} RPM`);
    return parts.join(' · ');
  }

  private fanColour(role: string, channel: string): string {
    if (!channel) return 'var(--offline)';
    const temps = this.app.uiPrefs.sceneTool('temps') || this.app.workspace === 'sensors';
    const t = this.app.channel(channel)?.tempC;
    if (temps && typeof t === 'number') return `var(--temp-${tempClass(t)})`;
    return role === 'exhaust' ? 'var(--flow-out)' : 'var(--flow-in)';
  }

  private sideChannels(z: RigZone, side: Side): { ids: string[]; unbound: boolean } {
    const list = side === 'pull' ? [pullChannelOf(z)] : [...z.slots].sort((a, b) => a.index - b.index).slice(0, z.fanCount).map((s) => s.channelId || z.defaultChannelId || '');
    return { ids: [...new Set(list.filter(Boolean))], unbound: list.some((c) => !c) };
  }

  private zoneFans(z: RigZone, side: Side | null, filter: string | null): string[] {
    if (!z.enabled || z.fanCount <= 0) return [];
    const out: string[] = [];
    if (side !== 'pull') {
      for (const s of [...z.slots].sort((a, b) => a.index - b.index).slice(0, z.fanCount)) {
        const ch = s.channelId || z.defaultChannelId || '';
        if (filter !== null && ch !== filter) continue;
        out.push(this.fanColour(s.role, ch));
      }
    }
    if (side !== 'push' && isPushPull(z) && (filter === null || pullChannelOf(z) === filter)) {
      const role = z.slots[0]?.role ?? 'intake';
      for (let i = 0; i < z.fanCount; i++) out.push(this.fanColour(role, pullChannelOf(z)));
    }
    return out;
  }

  /** The unit description for a side of multi-rotor frames, else the fan count and size. */
  private fanText(z: RigZone, side: Side): string {
    if (sidePack(this.app.rig, z, side).rotors > 1) return packTitle({ t: textOf, lang: this.app.lang }, this.app.rig, z, side);
    return `${z.fanCount}× ${z.fanSize} mm`;
  }

  private roleText(z: RigZone): string {
    return textOf(z.slots[0]?.role === 'exhaust' ? 'ov.hud.exhaust' : 'ov.hud.intake');
  }

  private zoneName(z: RigZone): string {
    const key = `zone.${z.id}`;
    const t = textOf(key);
    return zoneDisplayName(z, t === key ? z.id : t);
  }

  private sideRight(ids: string[]): string {
    return ids.length === 1 ? this.liveText(ids[0]!) || (this.app.channel(ids[0]!)?.name ?? '') : ids.map((id) => this.app.channel(id)?.name ?? id).join(', ');
  }

  view(sel: { kind: string; id: string } | null): HudView {
    const app = this.app;
    const none = (): HudView => {
      const lang = currentLanguage();
      const parts: string[] = [];
      const values = app.telemetry.values;
      const temps = app.hardwareIndex().tempsByFamily;
      for (const fam of ['cpu', 'gpu'] as const) {
        let best: number | null = null;
        for (const id of temps.get(fam) ?? []) {
          const v = valueOf(values, id);
          if (v !== null && (best === null || v > best)) best = v;
        }
        const t = this.eased(fam, best);
        if (t !== null) parts.push(fillTemplate(textOf(`ov.hud.${fam}`), { t: `${numberText(Math.round(t), 0, lang)}${NNBSP}°C` }));
      }
      const net = this.netCfm !== null && app.stageView === '3d' && app.workspace === 'cooling' && activeZones(app.rig).length > 0
        ? fillTemplate(textOf('ov.air.net'), { n: `${this.netCfm > 0 ? '+' : ''}${numberText(Math.round(this.netCfm) || 0, 0, lang)}` }) : '';
      return { name: textOf('ov.hud.none'), chip: null, left: parts.join(' · ') || textOf('ov.hud.click'), right: net, fans: [] };
    };
    if (!sel) return none();
    const rig = app.rig;
    switch (sel.kind) {
      case 'zone': case 'pack': case 'radiator': {
        const i = sel.kind === 'pack' ? sel.id.lastIndexOf(':') : -1;
        const zoneId = i >= 0 ? sel.id.slice(0, i) : sel.id;
        const side: Side = i >= 0 && sel.id.slice(i + 1) === 'pull' ? 'pull' : 'push';
        const z = zoneById(rig, zoneId);
        if (!z) return none();
        const push = this.sideChannels(z, side);
        if (sel.kind === 'radiator') {
          const rad = radiatorOf(z);
          if (!rad) return none();
          const both = isPushPull(z) ? [...new Set([...push.ids, ...this.sideChannels(z, 'pull').ids])] : push.ids;
          return {
            name: fillTemplate(textOf('ov.hud.radiator'), { zone: this.zoneName(z) }), chip: this.channelChip(both, false, false),
            left: `${rad.size} mm${isPushPull(z) ? ` · ${textOf('ov.hud.pushPull')}` : ''}`, right: this.sideRight(both), fans: this.zoneFans(z, null, null),
          };
        }
        const name = sel.kind === 'pack' ? `${this.zoneName(z)} · ${textOf(side === 'pull' ? 'ov.hud.pull' : 'ov.hud.push')}` : this.zoneName(z);
        return { name, chip: this.channelChip(push.ids, push.unbound, true), left: `${this.fanText(z, side)} · ${this.roleText(z)}`, right: this.sideRight(push.ids), fans: this.zoneFans(z, sel.kind === 'pack' ? side : null, null) };
      }
      case 'channel': {
        const c = app.channel(sel.id);
        if (!c) return none();
        const lang = currentLanguage();
        const t = this.eased(`${c.id}:t`, c.tempC);
        const duty = this.eased(`${c.id}:d`, c.dutyPct);
        const rpm = this.eased(`${c.id}:r`, c.rpm);
        const left = [t !== null ? `${numberText(Math.round(t), 0, lang)}${NNBSP}°C` : '', duty !== null ? formatPct(Math.round(duty)) : ''].filter(Boolean).join(' → ');
        const fans = activeZones(rig).flatMap((z) => this.zoneFans(z, null, sel.id));
        return { name: c.name, chip: this.channelChip([c.id], false, false), left, right: rpm !== null ? `${numberText(Math.round(rpm), 0, lang)} RPM` : '', fans };
      }
      case 'loop': {
        const loop = rig.loops.find((l) => l.id === sel.id);
        if (!loop) return none();
        const n = rig.pumps.filter((p) => p.loopId === loop.id).length + rig.reservoirs.filter((r) => r.loopId === loop.id).length
          + rig.zones.filter((z) => radiatorOf(z)?.loopId === loop.id).length;
        return { name: textOf(loop.kind === 'custom' ? 'ov.hud.customLoop' : 'ov.hud.aioLoop'), chip: null, left: countText(textOf('ov.hud.parts'), n), right: '', fans: [] };
      }
      case 'pump': {
        const p = rig.pumps.find((x) => x.id === sel.id);
        if (!p) return none();
        const loop = rig.loops.find((l) => l.id === p.loopId);
        const c = p.channelId ? app.channel(p.channelId) : null;
        const rpm = c ? this.eased(`${c.id}:r`, c.rpm) : null;
        return {
          name: `${textOf('ov.hud.pump')} · ${textOf(loop?.kind === 'custom' ? 'ov.hud.customLoop' : 'ov.hud.aioLoop')}`,
          chip: c ? this.channelChip([c.id], false, false) : { tone: 'warn', dot: 'idle', label: textOf('ov.hud.unbound') },
          left: c?.name ?? textOf('ov.hud.noHeader'), right: rpm !== null ? `${numberText(Math.round(rpm), 0, currentLanguage())} RPM` : '', fans: [],
        };
      }
      case 'case': {
        const zones = rig.zones.filter((z) => z.enabled).length;
        // Counted as the case page counts them: a frame of several rotors on one header is one fan.
        const fans = rigUnits(rig);
        const model = caseTitle({ t: textOf, lang: app.lang }, rig, textOf(`ov.tower.${rig.towerSize}`), textOf('in.case.model.custom'));
        return { name: textOf('ov.hud.case'), chip: null, left: model, right: `${countText(textOf('ov.hud.zones'), zones)} · ${countText(textOf('ov.hud.fans'), fans)}`, fans: [] };
      }
      case 'profile': {
        const profiles = isObject(app.config.profiles) ? app.config.profiles : {};
        const base = sel.id === '';
        const p = isObject(profiles[sel.id]) ? profiles[sel.id] as Record<string, unknown> : null;
        if (!base && !p) return none();
        const channels = Array.isArray(app.config.channels) ? app.config.channels.filter(isObject) : [];
        const n = base ? channels.filter((c) => c.enabled !== false).length : Object.keys(isObject(p?.channelOverrides) ? p!.channelOverrides as object : {}).length;
        return {
          name: base ? textOf('ov.hud.base') : sel.id, chip: app.profileOps.activeProfile === sel.id ? { tone: 'acc', dot: '', label: textOf('ov.hud.active') } : null,
          left: `${textOf('ov.hud.profile')} · ${countText(textOf('ov.hud.headers'), n)}`, right: '', fans: [],
        };
      }
      // The smart workspace's parts and reports: named, over the hottest temperatures.
      case 'component': {
        const name = compName(sel.id);
        return name === `sm.comp.${sel.id}` ? none() : { ...none(), name };
      }
      case 'actuator': return { ...none(), name: app.smart.groupName(sel.id) };
      case 'health': return { ...none(), name: textOf('lh.ol.health') };
      case 'report': return { ...none(), name: textOf('sm.rep.title') };
      case 'tune': return { ...none(), name: textOf(sel.id === 'quick' ? 'tn.ol.quick' : 'tn.ol.optimise') };
      case 'tuneReport': return { ...none(), name: textOf('tn.rs.kicker') };
      case 'sensor': {
        const s = app.views.sensor(sel.id);
        if (!s) return none();
        const v = this.eased(`s:${s.id}`, s.value);
        const used = s.usedBy.length > 0 ? countText(textOf('ov.hud.usedBy'), s.usedBy.length) : '';
        return { name: s.name, chip: this.sensorChip(s), left: sensorValueText(s.type, v, s.type === 'Temperature' ? 1 : 0), right: used, fans: [] };
      }
      case 'probe': {
        const p = app.probeOps.probes().find((x) => x.id === sel.id);
        if (!p) return none();
        const v = this.eased(`p:${p.id}`, p.value);
        const left = p.members.length === 0 ? textOf('pb.ov.noSensor') : p.type ? sensorValueText(p.type, v, 1) : '—';
        return { name: p.name, chip: null, left, right: textOf('pb.kind.probe'), fans: [] };
      }
      default: return none();
    }
  }

  hoverTitle(p: { zoneId: string; side: Side; slotIndex: number }): string {
    const z = zoneById(this.app.rig, p.zoneId);
    if (!z) return '';
    const slot = z.slots.find((s) => s.index === p.slotIndex);
    const specId = p.side === 'pull' ? z.pullSpecId || z.defaultSpecId : slot?.specId || z.defaultSpecId;
    const model = specId ? this.app.rigOps.fanSpecById(specId).name : '';
    const multi = sidePack(this.app.rig, z, p.side).rotors > 1;
    const fans = multi ? packTitle({ t: textOf, lang: this.app.lang }, this.app.rig, z, p.side) : model ? `${z.fanCount}× ${model}` : `${z.fanSize} mm`;
    const ch = p.side === 'pull' ? pullChannelOf(z) : slot?.channelId || z.defaultChannelId || '';
    const chText = !ch ? textOf('ov.hud.unbound') : this.app.channel(ch) ? this.liveText(ch) || this.app.channel(ch)!.name : '';
    return [this.zoneName(z), textOf(p.side === 'pull' ? 'ov.hud.pull' : 'ov.hud.push'), fans, chText].filter(Boolean).join(' · ');
  }

  sync(): void {
    const sel = this.app.selection;
    const v = this.view(sel);
    setText(this.nameEl, v.name);
    setAttr(this.nameEl, 'title', sel ? v.name : textOf('ov.hud.click'));
    setText(this.leftEl, v.left);
    setAttr(this.leftEl, 'title', v.left);
    setText(this.rightEl, v.right);
    setAttr(this.rightEl, 'title', v.right || null);
    // When both do not fit, the longer text gives way: the shorter is most often the reading.
    setClass(this.rowEl, 'keep-l', v.left.length <= v.right.length);
    const sig = v.chip ? `${v.chip.tone}|${v.chip.dot}|${v.chip.label}` : '';
    if (sig !== this.chipSig) {
      this.chipSig = sig;
      this.chipWrap.replaceChildren(...(v.chip ? [labelChip(v.chip.label, v.chip.tone, v.chip.dot || undefined)] : []));
    }
    setClass(this.el, 'sel', sel !== null);
    this.paint(v.fans);
  }

  private paint(fans: string[]): void {
    const idx = swatchFans(fans.length);
    setHidden(this.strip, idx.length === 0);
    if (this.strip.children.length !== idx.length) {
      this.strip.replaceChildren(...idx.map(() => createEl('span', { class: 'hud-sw' })));
      setAttr(this.strip, 'title', textOf('ov.hud.swatches'));
    }
    idx.forEach((f, i) => setStyleProp(this.strip.children[i] as HTMLElement, '--sw', fans[f] ?? null));
  }

  state(): { name: string; left: string; right: string; chip: string; swatches: number } {
    return {
      name: this.nameEl.textContent ?? '', left: this.leftEl.textContent ?? '', right: this.rightEl.textContent ?? '',
      chip: this.chipWrap.textContent ?? '', swatches: this.strip.hidden ? 0 : this.strip.children.length,
    };
  }
}
