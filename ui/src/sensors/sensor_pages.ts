// The sensors workspace page and the page of a hardware sensor: its reading with statistics and a
// sparkline, where it is used, and how it is shown (pinned, hidden, tray). A logical sensor's page
// is in logical_pages.ts and reuses the "Used by" card and the sparkline from here.

import type { AppHost } from '../app/app_host';
import type { InspectorCard, InspectorPage } from '../app/contributions';
import type { SensorView } from '../core/host_views';
import type { Disposables } from '../core/lifecycle';
import { healthText, sensorTypeIcon } from '../core/health';
import { newMixSource } from '../control/model/channel_model';
import { roleWord, qualityWord, rolesBoundTo } from '../control/model/sentinel_words';
import type { SentinelRuntime } from '../control/model/sentinel_records';
import { kvList, switchRow } from '../kit/cards';
import { iconButton, linkButton, makeButton, segmented } from '../kit/controls';
import { createEl, setClass, setText } from '../kit/dom';
import { countText, deviceColorVar, fillTemplate, formatTemp, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { fitCanvas } from '../kit/live';
import { labelChip, statusChip, type HealthKey } from '../kit/status';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { chartTheme } from '../kit/tokens';
import { sensorUsage } from './model/logical_model';
import { bigReading, LiveParts, sensorListRow, sensorReadingText } from './sensor_kit';

export const STATS_WINDOW_MS = 300_000;
export const SPARK_WINDOWS_MS = [60_000, 300_000, 900_000] as const;
export const TITLE_SAVE_MS = 400;

const GRAPHABLE = ['Temperature', 'Fan'];
export const graphable = (type: string): boolean => GRAPHABLE.includes(type);

/** Minimum, maximum and mean of the finite samples of the last five minutes. */
export function sensorStats(app: AppHost, id: string): { min: number | null; max: number | null; avg: number | null } {
  const v = app.history(id, STATS_WINDOW_MS).v.filter((x) => Number.isFinite(x));
  if (v.length === 0) return { min: null, max: null, avg: null };
  return { min: Math.min(...v), max: Math.max(...v), avg: v.reduce((a, b) => a + b, 0) / v.length };
}

/** The samples of a window as drawn: a line through the finite ones, broken at the others. */
export function sparkPoints(v: readonly number[], w: number, h: number): ({ x: number; y: number } | null)[] | null {
  const finite = v.filter((x) => Number.isFinite(x));
  if (finite.length < 2) return null;
  let lo = Math.min(...finite);
  let hi = Math.max(...finite);
  if (hi - lo < 2) {
    lo -= 1;
    hi += 1;
  }
  const n = v.length;
  return v.map((x, i) => (Number.isFinite(x) ? { x: 6 + (i / (n - 1)) * (w - 12), y: h - 6 - ((x - lo) / (hi - lo)) * (h - 12) } : null));
}

export function drawSparkline(canvas: HTMLCanvasElement, app: AppHost, id: string, windowMs: number = SPARK_WINDOWS_MS[0]): void {
  const fit = fitCanvas(canvas);
  if (!fit) return;
  const { ctx, w, h } = fit;
  const th = chartTheme();
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = th.bg;
  ctx.fillRect(0, 0, w, h);
  const pts = sparkPoints(app.history(id, windowMs).v, w, h);
  if (!pts) return;
  ctx.strokeStyle = th.line;
  ctx.lineWidth = th.lineW || 2;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  let pen = false;
  for (const p of pts) {
    if (!p) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(p.x, p.y);
    else ctx.moveTo(p.x, p.y);
    pen = true;
  }
  ctx.stroke();
}

/** The sparkline with its window choice; redrawn every second refresh. */
export function sparkBlock(app: AppHost, id: string, live: LiveParts, d: Disposables): HTMLElement {
  const canvas = createEl('canvas', { class: 'spark', 'aria-label': textOf('ct.g.historyAria'), role: 'img' });
  let windowMs: number = SPARK_WINDOWS_MS[0];
  const seg = segmented({
    items: SPARK_WINDOWS_MS.map((ms) => ({ value: String(ms), label: `${ms / 60_000} min` })), value: String(windowMs), label: textOf('ct.g.window'),
    size: 'sm', onChange: (v) => { windowMs = Number(v); drawSparkline(canvas, app, id, windowMs); },
  });
  const frame = requestAnimationFrame(() => drawSparkline(canvas, app, id, windowMs));
  d.add(() => cancelAnimationFrame(frame));
  let tick = 0;
  live.add(() => {
    if (++tick % 2 === 0) drawSparkline(canvas, app, id, windowMs);
  });
  return createEl('div', { class: 'spark-wrap' }, seg, canvas);
}

/** The headers, logical sensors, probes and tray icon that use a sensor. */
export function usedByCard(app: AppHost, id: string): InspectorCard {
  const s = app.views.sensor(id);
  const use = sensorUsage({ ...app.config, rig: app.rig }, app.uiSettings, id);
  const headers = s?.usedBy ?? [];
  const logical = s?.usedByLogical ?? use.logical;
  const probes = s?.usedByProbes ?? use.probes;
  const n = headers.length + logical.length + probes.length + (use.tray ? 1 : 0);
  const summary = n === 0 ? textOf('ct.s.usedNone')
    : n === headers.length ? countText(textOf('ct.s.usedN'), n) : countText(textOf('pb.lg.usedN'), n);
  return {
    id: 's-used', title: textOf('ct.s.used'), summary: () => summary,
    body: () => {
      const rows: Element[] = [];
      const entry = (icon: string, text: string, right: string, onClick: () => void) => createEl('div', { class: 'li-row' },
        createEl('button', { type: 'button', class: 'li-main', onClick }, iconSvg(icon, 's12'), createEl('span', { class: 'lbl' }, text),
          createEl('span', { class: 'pv mono' }, right)));
      for (const h of headers) {
        const v = app.channel(h);
        rows.push(entry(v?.kind === 'pump' ? 'pump' : 'fan', fillTemplate(textOf('pb.lg.used.curve'), { name: v?.name ?? h }),
          formatTemp(v?.tempC ?? null, 1), () => app.select('channel', h)));
      }
      for (const l of logical) rows.push(entry('logic', fillTemplate(textOf('pb.lg.used.logical'), { name: app.views.sensor(l)?.name ?? l }), '', () => app.select('sensor', l)));
      for (const p of probes) rows.push(entry('probe', fillTemplate(textOf('pb.lg.used.probe'), { name: app.probeOps.probe(p)?.name ?? p }), '', () => app.select('probe', p)));
      if (use.tray) rows.push(entry('app', textOf('pb.lg.used.tray'), '', () => app.openOptions('tray')));
      if (rows.length === 0) rows.push(createEl('p', { class: 'hint' }, textOf('ct.s.usedNone')));
      return createEl('div', { class: 'li' }, ...rows);
    },
  };
}

/** Adds the sensor as a new source of a controlled header's mix. */
export function useAsSourceMenu(anchor: Element, app: AppHost, id: string): void {
  setTimeout(() => {
    const items: MenuItem[] = app.channels.filter((h) => h.owned && app.channelConfig(h.id)).map((h) => {
      const ch = app.channelConfig(h.id);
      const mix = ch && typeof ch.mix === 'object' && ch.mix !== null ? ch.mix as { sources?: { sensorId?: string }[] } : {};
      const has = (mix.sources ?? []).some((x) => x?.sensorId === id);
      return {
        label: h.name, icon: h.kind === 'pump' ? 'pump' : 'fan', checked: has || undefined, disabled: has,
        run: () => {
          app.fan.editChannel(h.id, (c) => {
            const m = (typeof c.mix === 'object' && c.mix !== null ? c.mix : (c.mix = { op: 'max', sources: [] })) as { sources?: unknown[] };
            m.sources = [...(Array.isArray(m.sources) ? m.sources : []), newMixSource(id)];
          });
          app.surfaces.toast(() => fillTemplate(textOf('ct.s.useAsDone'), { a: h.name }), { tone: 'ok', action: { label: () => textOf('common.undo'), run: () => app.undo() } });
        },
      };
    });
    if (items.length === 0) items.push({ label: textOf('ct.ch.noOther'), disabled: true });
    openMenu(anchor, items, true);
  }, 0);
}

const KICKERS: Record<string, string> = {
  Temperature: 'ct.s.kickerTemp', Fan: 'ct.s.kickerFan', Power: 'ct.s.kickerPower', Load: 'ct.s.kickerLoad', Clock: 'ct.s.kickerClock', Flow: 'ct.s.kickerFlow',
};

/** A short name of a hardware item: its name without a trailing "(…)". */
const shortName = (name: string): string => name.replace(/\s*\([^)]*\)\s*$/, '').trim() || name;

export const healthChip = (s: SensorView, word?: string): HTMLElement =>
  statusChip((s.health in { ok: 1, degraded: 1, reconnecting: 1, lost: 1, idle: 1, stale: 1, crit: 1 } ? s.health : 'idle') as HealthKey, word ?? healthText(s.health));

/**
 * The title field that saves a sensor's name 400 ms after the last keystroke; `readOnly` says why it
 * cannot be changed now.
 */
export function sensorTitle(app: AppHost, id: string, value: string, d: Disposables, readOnly?: string): InspectorPage['title'] {
  let timer: ReturnType<typeof setTimeout> | null = null;
  d.add(() => { if (timer) clearTimeout(timer); });
  return {
    label: textOf('ct.s.rename'), value, readOnly,
    onInput: (t) => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => { timer = null; app.profileOps.rename('sensor', id, t); }, TITLE_SAVE_MS);
    },
    onCommit: (t) => {
      if (timer) clearTimeout(timer);
      timer = null;
      app.profileOps.rename('sensor', id, t);
    },
  };
}

/** The pin button of a page. */
export function pinButton(app: AppHost, s: SensorView, disabled: boolean): HTMLButtonElement {
  return iconButton({
    icon: 'pin', label: textOf(s.pinned ? 'ct.s.unpin' : 'ct.s.pin'), on: s.pinned, act: 'pin', disabled,
    disabledReason: textOf('ct.s.noGraph'), onClick: () => app.ui.setSensorPinned(s.id, !s.pinned),
  });
}

export function displaySwitches(app: AppHost, s: SensorView, canPin: boolean): Element[] {
  return [
    switchRow(textOf('ct.s.hidden'), s.hidden, (on) => app.ui.setSensorHidden(s.id, on), { desc: textOf('ct.s.hiddenD') }),
    switchRow(textOf('ct.s.pinned'), s.pinned, (on) => app.ui.setSensorPinned(s.id, on),
      { desc: canPin ? textOf('ct.s.pinnedD') : textOf('ct.s.noGraph'), disabled: !canPin }),
  ];
}

export function displaySummary(s: SensorView): string {
  const words = [s.pinned ? textOf('ct.s.pinned') : '', s.hidden ? textOf('ct.s.hidden') : ''].filter(Boolean);
  return words.length > 0 ? words.join(' · ') : '—';
}

export function missingSensorPage(id: string, kickerKey: string, icon: string, lang: string): InspectorPage {
  return {
    key: `sensor:${id}`, sig: `none|${lang}`, tile: { icon, tone: 'quiet' }, kicker: textOf(kickerKey), title: id,
    notices: [createEl('div', { class: 'notice bad' }, iconSvg('warn', 's16'), createEl('span', { class: 'grow' }, textOf('hl.reason.missing')))],
    cards: [],
  };
}

export function sensorPage(app: AppHost, id: string, d: Disposables): InspectorPage {
  const s = app.views.sensor(id);
  if (!s) return missingSensorPage(id, 'ct.sw.kicker', 'thermo', app.lang);
  const use = sensorUsage({ ...app.config, rig: app.rig }, app.uiSettings, id);
  const canPin = graphable(s.type);
  const hwName = app.hardwareIndex().hardwareById.get(s.hwId)?.name ?? s.hwId;
  const live = new LiveParts();
  const runtime = app.sentinelOps.sentinelRuntime as SentinelRuntime | null;
  const more = iconButton({
    icon: 'more', label: textOf('ct.ch.more'), act: 'more', onClick: (ev) => {
      const cur = app.views.sensor(id);
      const items: MenuItem[] = [{ label: textOf(cur?.hidden ? 'ct.sw.unhide' : 'ct.s.hidden'), icon: 'eye', run: () => app.ui.setSensorHidden(id, !cur?.hidden) }];
      if (s.type === 'Temperature') items.push({ label: textOf('ct.s.useAs'), icon: 'curve', run: () => useAsSourceMenu(ev.currentTarget as Element, app, id) });
      if (canPin) items.push({ label: textOf('ct.s.tray'), icon: 'app', run: () => app.openOptions('tray') });
      openMenu(ev.currentTarget as Element, items, true);
    },
  });
  const big = bigReading(app, id, s.type, live);
  return {
    key: `sensor:${id}`,
    sig: [app.lang, s.hidden, s.pinned, s.usedBy.join(','), s.usedByLogical.join(','), s.usedByProbes.join(','), s.health === 'stale', s.health === 'lost', use.tray].join('|'),
    tile: { icon: sensorTypeIcon(s.type), color: deviceColorVar(s.hwId), dot: s.health === 'ok' ? 'ok' : s.health === 'crit' ? 'crit' : s.health === 'lost' ? 'lost' : 'idle' },
    kicker: fillTemplate(textOf(KICKERS[s.type] ?? 'ct.s.kickerTemp'), { a: shortName(hwName) }),
    title: sensorTitle(app, id, s.name, d),
    actions: [pinButton(app, s, !canPin), more],
    chips: () => {
      const cur = app.views.sensor(id);
      if (!cur) return [];
      const roles = app.engine.sentinel.available ? rolesBoundTo(runtime, id) : [];
      return [
        healthChip(cur), labelChip(sensorReadingText(cur), 'quiet'),
        ...roles.map((r) => {
          const q = String(runtime?.sensors[r]?.quality ?? 'unbound');
          return labelChip(fillTemplate(textOf('sn.sensor.chip'), { k: roleWord(r), q: qualityWord(q) }), q === 'good' ? 'info' : q === 'suspect' ? 'warn' : 'bad');
        }),
        cur.pinned ? labelChip(textOf('ct.s.pinned'), 'acc') : null,
        cur.hidden ? labelChip(textOf('ct.s.hidden'), 'quiet') : null,
      ];
    },
    notices: s.health === 'stale' ? [createEl('div', { class: 'notice info' }, iconSvg('info', 's16'), createEl('span', { class: 'grow' }, textOf('ct.s.stale')))] : [],
    refresh: () => live.run(),
    cards: [
      {
        id: 's-read', title: textOf('ct.s.read'), summary: () => sensorReadingText(app.views.sensor(id)),
        body: () => {
          const stats = kvList([[textOf('ct.s.min'), ''], [textOf('ct.s.max'), ''], [textOf('ct.s.avg'), '']]);
          const fill = () => {
            const st = sensorStats(app, id);
            [st.min, st.max, st.avg].forEach((v, i) => setText(stats.dd[i] as HTMLElement, sensorReadingText({ type: s.type, value: v })));
          };
          fill();
          let tick = 0;
          live.add(() => { if (++tick % 2 === 0) fill(); });
          const ids = kvList([
            ...(s.lhmName !== s.name ? [[textOf('ct.s.lhm'), s.lhmName] as [string, string]] : []),
            [textOf('ct.s.lhmId'), createEl('span', { class: 'mono' }, id)],
          ]);
          return createEl('div', null, big, stats.el, ids.el, sparkBlock(app, id, live, d));
        },
      },
      usedByCard(app, id),
      {
        id: 's-disp', title: textOf('ct.s.disp'), summary: () => { const c = app.views.sensor(id); return c ? displaySummary(c) : '—'; },
        body: () => createEl('div', null, ...displaySwitches(app, s, canPin),
          s.type === 'Temperature' ? linkButton({ label: textOf('ct.s.tray'), icon: 'app', onClick: () => app.openOptions('tray') }) : null),
      },
    ],
  };
}

// The sensors workspace page ------------------------------------------------------------------------

const hottestOf = new WeakMap<readonly SensorView[], readonly SensorView[]>();

/** The shown hardware temperatures, hottest first; sorted once per list of views. */
export function hottestSensors(sensors: readonly SensorView[]): readonly SensorView[] {
  let hot = hottestOf.get(sensors);
  if (!hot) {
    hot = sensors.filter((s) => s.hwId !== 'logical' && s.type === 'Temperature' && s.value !== null && !s.hidden)
      .sort((a, b) => (b.value as number) - (a.value as number));
    hottestOf.set(sensors, hot);
  }
  return hot;
}

const TRAY_MODES = ['appIcon', 'number', 'numberTag', 'glyph'];
const trayModeWord = (m: string): string => textOf(`ct.sw.trayMode.${TRAY_MODES.includes(m) ? m : 'appIcon'}`);

export function sensorsWorkspacePage(app: AppHost, _id: string, d: Disposables): InspectorPage {
  void _id;
  const sensors = app.views.sensors;
  const logical = sensors.filter((s) => s.hwId === 'logical');
  const ui = app.uiSettings;
  const live = new LiveParts();
  const hot = hottestSensors(sensors);
  const top = hot[0];
  // The live parts read the sensor views once per telemetry frame, not once each.
  let viewsFrame: unknown = null;
  let views = sensors;
  const current = () => {
    const frame = app.telemetry;
    if (frame !== viewsFrame) {
      viewsFrame = frame;
      views = app.views.sensors;
    }
    return views;
  };
  const hotChip = () => {
    const h = hottestSensors(current())[0];
    if (!h) return null;
    const v = h.value as number;
    return labelChip(fillTemplate(textOf('ct.sw.hottestChip'), { a: formatTemp(v, 0) }), v >= 85 ? 'crit' : v >= 75 ? 'warn' : 'quiet');
  };
  const read = (id: string) => app.views.sensor(id);
  return {
    key: 'ws:sensors',
    sig: [app.lang, sensors.length, ui.pinnedSensors.join(','), ui.hiddenSensors.join(','), logical.map((s) => `${s.id}:${s.name}:${s.logical?.state === 'invalid'}`).join(',')].join('|'),
    tile: { icon: 'thermo', tone: 'info' }, kicker: textOf('ct.sw.kicker'), title: textOf('ct.sw.title'),
    chips: () => [labelChip(countText(textOf('ct.sw.n'), current().length), 'quiet'), hotChip()],
    refresh: () => live.run(),
    cards: [
      {
        id: 'sen-hot', title: textOf('ct.sw.hot'),
        summary: () => { const h = hottestSensors(current())[0]; return h ? `${h.name} · ${formatTemp(h.value, 1)}` : '—'; },
        body: () => {
          const box = createEl('div', { class: 'btn-row' });
          let sig = '';
          const fill = () => {
            const list = hottestSensors(current()).slice(0, 5);
            const next = list.map((s) => `${s.id}:${Math.round((s.value as number) * 10)}`).join(',');
            if (next === sig) return;
            sig = next;
            box.replaceChildren(...list.map((s) => makeButton({ label: `${s.name} · ${formatTemp(s.value, 1)}`, icon: 'thermo', size: 'xs', onClick: () => app.select('sensor', s.id) })));
          };
          fill();
          live.add(fill);
          void top;
          return box;
        },
      },
      {
        id: 'sen-logic', title: textOf('pb.sw.card.logical'), summary: () => String(logical.length),
        body: () => createEl('div', null,
          ...logical.map((s) => {
            const row = sensorListRow(s, live, read, () => app.select('sensor', s.id));
            setClass(row, 'missing', s.logical?.state === 'invalid');
            return row;
          }),
          logical.length === 0 ? createEl('p', { class: 'hint' }, textOf('pb.ol.emptyLogical')) : null,
          makeButton({ label: textOf('pb.sw.newLogical'), icon: 'plus', size: 'xs', act: 'new-logical', disabled: app.tuneInProgress,
            disabledReason: textOf('tn.ro'), onClick: () => { app.probeOps.addLogical({}, { select: true }); } })),
      },
      {
        id: 'sen-pin', title: textOf('ct.sw.pin'), summary: () => String(app.uiSettings.pinnedSensors.length),
        body: () => {
          const pinned = sensors.filter((s) => s.pinned);
          return createEl('div', null, ...pinned.map((s) => sensorListRow(s, live, read, () => app.select('sensor', s.id),
            makeButton({ label: textOf('ct.s.unpin'), size: 'xs', onClick: () => app.ui.setSensorPinned(s.id, false) }))),
          pinned.length === 0 ? createEl('p', { class: 'hint' }, textOf('ct.sw.noPin')) : null);
        },
      },
      {
        id: 'sen-hid', title: textOf('ct.sw.hid'), summary: () => String(app.uiSettings.hiddenSensors.length), folded: ui.hiddenSensors.length === 0,
        body: () => {
          const hidden = sensors.filter((s) => s.hidden);
          return createEl('div', null, ...hidden.map((s) => sensorListRow(s, live, read, () => app.select('sensor', s.id),
            makeButton({ label: textOf('ct.sw.unhide'), size: 'xs', onClick: () => app.ui.setSensorHidden(s.id, false) }))),
          hidden.length === 0 ? createEl('p', { class: 'hint' }, textOf('ct.sw.noHid')) : null);
        },
      },
      {
        id: 'sen-tray', title: textOf('ct.sw.tray'),
        summary: () => {
          const tray = app.uiSettings.tray;
          return tray ? `${trayModeWord(tray.main.mode)} · ${countText(textOf('ct.sw.trayN'), tray.extras.length)}` : '—';
        },
        body: () => {
          const tray = ui.tray;
          const main = tray.main;
          const sensor = main.mode !== 'appIcon' ? app.views.sensor(main.sensor.sensorId) : null;
          const pairs: [string, string][] = [[textOf('ct.sw.trayMain'), trayModeWord(main.mode)]];
          if (sensor) pairs.push([textOf('ct.s.read'), `${sensor.name} · ${sensorReadingText(sensor)}`]);
          pairs.push([textOf('ct.sw.tray'), countText(textOf('ct.sw.trayN'), tray.extras.length)]);
          return createEl('div', null, kvList(pairs).el,
            makeButton({ label: textOf('ct.sw.traySettings'), icon: 'app', size: 'xs', onClick: () => app.openOptions('tray') }));
        },
      },
    ],
  };
}


