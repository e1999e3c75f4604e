// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { createEl } from '../src/kit/dom';
import { dotOf } from '../src/kit/status';
import { applyLanguage } from '../src/kit/i18n';
import { Inspector } from '../src/frame/inspector';
import { showPageOf } from '../src/frame/pages';
import { coolingPages } from '../src/cooling/cooling_area';
import { LivePatchRegistry } from '../src/cooling/cooling_kit';
import { adviceSummary } from '../src/cooling/cooling_page';
import { readAmps } from '../src/cooling/case_page';
import { bindZoneHeader, headerMenuItems } from '../src/cooling/header_menu';
import { isPumpSafe, loopLabel, radiatorControls } from '../src/cooling/liquid_pages';
import { coolingTree, zoneHealth } from '../src/cooling/cooling_tree';
import { resetCurve } from '../src/control/header_row_menus';
import { fanChannelDefault } from '../src/control/model/channel_model';
import type { AdvisorFinding } from '../src/rig/model/advisor_model';
import { CPU_FAN, PUMP, SYS_FAN, setup } from './app_fixture';

function rigged(zones: unknown[] = [
  { id: 'front', fanCount: 3, defaultSpecId: 'generic-120', defaultChannelId: CPU_FAN },
  { id: 'rear', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: SYS_FAN },
]) {
  const s = setup();
  s.app.rigStore.replace({ zones, loops: [{ id: 'l1', kind: 'aio' }], pumps: [{ id: 'p1', loopId: 'l1', kind: 'aio', channelId: PUMP }] });
  s.app.notify();
  return s;
}

describe('live-patch registry', () => {
  it('keeps a patch of an element not yet attached, drops it once seen and detached, and survives a failing patch', () => {
    const reg = new LivePatchRegistry();
    const later = createEl('span');
    const shown = createEl('span');
    document.body.append(shown);
    const calls: string[] = [];
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    reg.add(shown, () => { throw new Error('boom'); });
    reg.add(later, () => calls.push('later'));
    reg.add(shown, () => calls.push('shown'));
    reg.run();
    expect(calls).toEqual(['shown']);
    expect(err).toHaveBeenCalledWith('[inspect] live patch failed:', expect.any(Error));
    expect(reg.size).toBe(3);
    document.body.append(later);
    reg.run();
    expect(calls).toEqual(['shown', 'later', 'shown']);
    shown.remove();
    reg.run();
    expect(reg.size).toBe(1);
    err.mockRestore();
    later.remove();
  });
});

describe('cooling pages in the inspector', () => {
  const inspectorOf = () => {
    const head = createEl('div', { id: 'insp-head' });
    const body = createEl('div', { id: 'insp-body' });
    document.body.append(head, body);
    return { inspector: new Inspector(head, body), head, body };
  };

  it.each([
    ['My PC', null, ''],
    ['the case', 'case', 'case'],
    ['a zone', 'zone', 'front'],
    ['a pump', 'pump', 'p1'],
  ])('%s: a telemetry frame patches values in place, a rig edit that changes the structure rebuilds', (_n, kind, id) => {
    const { app } = rigged();
    if (kind) app.select(kind, id);
    else app.clearSelection();
    app.place.setWorkspace('cooling');
    const { inspector, head, body } = inspectorOf();
    showPageOf(app, coolingPages, inspector);
    const first = body.firstElementChild;
    expect(head.textContent).not.toMatch(/^\s*(case|front|p1)\s*$/);
    for (let i = 1; i <= 3; i++) {
      app.telemetryPoller.ingest({ ts: i * 1000, values: { [CPU_FAN]: 30 * i, [SYS_FAN]: 20 * i, [PUMP]: 60, '/lpc/nct/0/fan/0': 400 * i } });
      app.notify();
      showPageOf(app, coolingPages, inspector);
      expect(body.firstElementChild).toBe(first);
    }
    app.editRig((rig) => { rig.zones[0]!.fanCount = 2; rig.zones[0]!.defaultChannelId = ''; });
    showPageOf(app, coolingPages, inspector);
    if (kind !== 'pump') expect(body.firstElementChild).not.toBe(first);
    head.remove();
    body.remove();
  });

  it.each([
    ['en', 'Case · 1 zone · 1 fan', '1 fan ·'],
    ['fr', 'Boîtier · 1 zone · 1 ventilateur', '1 ventilateur ·'],
  ])('counts one zone and one fan in the singular on the case page and My PC (%s)', (lang, head, hint) => {
    applyLanguage(lang as 'en' | 'fr');
    const { app } = rigged([{ id: 'rear', fanCount: 1, defaultSpecId: 'generic-120', defaultChannelId: SYS_FAN }]);
    app.place.setWorkspace('cooling');
    const { inspector, head: h, body } = inspectorOf();
    app.select('case', 'case');
    showPageOf(app, coolingPages, inspector);
    const chips = [...h.querySelectorAll('.chip')].map((c) => c.textContent).join(' · ');
    expect(`${head.split(' · ')[0]} · ${chips}`).toBe(head);
    app.clearSelection();
    showPageOf(app, coolingPages, inspector);
    expect(body.querySelector('[data-card="cool-case"]')!.textContent).toContain(hint);
    applyLanguage('en');
    h.remove();
    body.remove();
  });

  it('My PC shows the live intake figure and the wiring of every header', () => {
    const { app } = rigged();
    app.clearSelection();
    const { inspector, body } = inspectorOf();
    showPageOf(app, coolingPages, inspector);
    const intake = () => body.querySelector('[data-card="cool-air"] dd[data-k="intake"]')!.textContent;
    app.telemetryPoller.ingest({ ts: 1000, values: { [CPU_FAN]: 100, [SYS_FAN]: 100 } });
    app.notify();
    showPageOf(app, coolingPages, inspector);
    const high = intake();
    app.telemetryPoller.ingest({ ts: 2000, values: { [CPU_FAN]: 20, [SYS_FAN]: 100 } });
    app.notify();
    showPageOf(app, coolingPages, inspector);
    expect(intake()).not.toBe(high);
    expect([...body.querySelectorAll('[data-card="cool-wire"] [data-header]')].map((e) => e.getAttribute('data-header'))).toEqual([CPU_FAN, PUMP, SYS_FAN]);
    body.remove();
  });
});

describe('header menu', () => {
  const entries = (items: ReturnType<typeof headerMenuItems>) =>
    items.filter((i): i is Exclude<typeof i, 'sep' | { header: string }> => typeof i === 'object' && 'label' in i);

  it('a pump menu lists pump-like headers first and tags the fan headers', () => {
    const { app } = rigged();
    const items = entries(headerMenuItems(app, { current: PUMP, for: 'pump', onPick: () => {} }));
    expect(items.map((i) => i.label)).toEqual(['No header', 'AIO Pump', 'CPU Fan · fan header', 'System Fan · fan header']);
    expect(items.find((i) => i.checked)?.label).toBe('AIO Pump');
  });

  it('warns on a header drawing more than its rating, not once a per-header limit covers it', () => {
    const { app } = rigged([{ id: 'front', fanCount: 3, defaultSpecId: 'arctic-p12-pwm-pst', defaultChannelId: CPU_FAN }]);
    app.editRig((rig) => { rig.fanSpecs.push({ ...rig.fanSpecs.find((s) => s.id === 'generic-120')!, id: 'amps-120', name: 'Amps', currentA: 0.4 }); rig.zones[0]!.defaultSpecId = 'amps-120'; });
    const hint = () => entries(headerMenuItems(app, { current: CPU_FAN, onPick: () => {} })).find((i) => i.label === 'CPU Fan') as { hint?: string; warn?: string };
    expect(hint().hint).toMatch(/1\.20 A$/);
    expect(hint().warn).toBe('The fans on this header draw about 1.20 A (1.0 A rating).');
    app.editRig((rig) => { rig.case.headerMaxA[CPU_FAN] = 2; });
    expect(hint().warn).toBeUndefined();
  });

  it('keeps a bound header that disappeared as the last, ticked entry', () => {
    const { app } = rigged();
    const items = entries(headerMenuItems(app, { current: '/gone/0', onPick: () => {} }));
    expect(items.at(-1)).toMatchObject({ label: '/gone/0 (not detected)', checked: true });
  });
});

describe('texts and readers', () => {
  const finding = (severity: 'warn' | 'info'): AdvisorFinding => ({ id: `${severity}${Math.random()}`, kind: 'missing-intake', severity, anchorZoneId: null, params: {} });

  it.each([
    [[], 'All good'],
    [['warn'], '1 warning'],
    [['warn', 'info', 'info'], '1 warning · 2 tips'],
    [['info'], '1 tip'],
  ] as const)('advice summary of %j reads %s', (sev, text) => {
    applyLanguage('en');
    expect(adviceSummary(sev.map((s) => finding(s)))).toBe(text);
  });

  it.each([
    ['1,5', 1.5], [' 2.25 ', 2.25], ['', null], ['abc', Number.NaN], ['1,5 A', Number.NaN],
  ])('amps typed as %j read as %s', (text, value) => {
    expect(readAmps(text)).toBe(value);
  });

  it('a channel is pump-safe only without a stop, with a start and every point at the floor', () => {
    const ch = (stop: number, start: number, pts: number[]) => ({ output: { stopPct: stop, minStartPct: start }, curve: { points: pts.map((p) => ({ tempC: 40, pwmPct: p })) } });
    expect(isPumpSafe(ch(0, 30, [30, 100]))).toBe(true);
    expect(isPumpSafe(ch(5, 30, [30, 100]))).toBe(false);
    expect(isPumpSafe(ch(0, 20, [30, 100]))).toBe(false);
    expect(isPumpSafe(ch(0, 30, [20, 100]))).toBe(false);
    expect(isPumpSafe(null)).toBe(false);
  });

  it('labels a lone custom loop plainly and numbers AIO loops', () => {
    const { app } = rigged();
    app.editRig((rig) => { rig.loops = [{ id: 'a', kind: 'aio' }, { id: 'b', kind: 'aio' }]; });
    expect([loopLabel(app, 'a'), loopLabel(app, 'b'), loopLabel(app, 'x')]).toEqual(['AIO · Loop 1', 'AIO · Loop 2', 'x']);
    app.editRig((rig) => { rig.loops = [{ id: 'c', kind: 'custom' }]; });
    expect(loopLabel(app, 'c')).toBe('Custom loop');
  });
});

describe('outliner cooling tree', () => {
  const ctxOf = (app: ReturnType<typeof setup>['app'], o: { q?: string; problemsOnly?: boolean; folded?: string[] } = {}) => ({
    app, ws: 'cooling' as const, q: o.q ?? '', problemsOnly: o.problemsOnly ?? false, modeFilter: 'all' as const, sensorFilter: 'all' as const,
    folded: new Set(o.folded ?? ['empty']), seenTypeGroups: new Set<string>(),
  });
  const keys = (app: ReturnType<typeof setup>['app'], o = {}) => coolingTree.rows(ctxOf(app, o)).map((i) => i.key);

  it('an empty rig shows the case row, the empty-rig line and the folded folder of all nine zones', () => {
    const { app } = rigged([]);
    const k = keys(app).filter((x) => x.startsWith('grp:case') || x.startsWith('case') || x.startsWith('empty') || x.startsWith('folder') || x.startsWith('ghost'));
    expect(k).toEqual(['grp:case', 'case:case', 'empty:rig', 'folder:empty']);
    const opened = keys(app, { folded: [] }).filter((x) => x.startsWith('ghost:'));
    expect(opened).toHaveLength(9);
  });

  it('problems-only keeps only zones with a problem: no case row, no empty zones, no probes, never a zone without fans', () => {
    const { app } = rigged([
      { id: 'front', fanCount: 3, defaultChannelId: CPU_FAN },
      { id: 'rear', fanCount: 1, defaultChannelId: '' },
      { id: 'top', fanCount: 0, defaultChannelId: '' },
    ]);
    const k = keys(app, { problemsOnly: true });
    expect(k.filter((x) => x.startsWith('zone:'))).toEqual(['zone:rear']);
    expect(k.some((x) => x === 'case:case' || x.startsWith('folder') || x.startsWith('ghost') || x === 'grp:probes')).toBe(false);
  });

  it('a zone of six 120 mm fans on a three-rotor model reads as two frames of 360 mm', () => {
    const { app } = rigged([{ id: 'front', fanCount: 6, defaultSpecId: 'nzxt-f360-rgb', defaultChannelId: CPU_FAN }]);
    const item = coolingTree.rows(ctxOf(app)).find((i) => i.key === 'zone:front')!;
    const el = item.build();
    expect(el.querySelector('.marks')!.textContent).toContain('2×360 mm');
  });

  it('a push-pull radiator zone lists its packs and radiator only while open; an air zone has no chevron', () => {
    const { app } = rigged([
      { id: 'top', fanCount: 3, defaultChannelId: CPU_FAN, content: { type: 'radiator', radiator: { size: 360, config: 'push-pull', loopId: 'l1' } } },
      { id: 'front', fanCount: 3, defaultChannelId: SYS_FAN },
    ]);
    expect(keys(app).filter((x) => x.startsWith('pack:') || x.startsWith('radiator:'))).toEqual(['pack:top:push', 'pack:top:pull', 'radiator:top']);
    expect(keys(app, { folded: ['empty', 'zone:top'] }).filter((x) => x.startsWith('pack:') || x.startsWith('radiator:'))).toEqual([]);
    const front = coolingTree.rows(ctxOf(app)).find((i) => i.key === 'zone:front')!.build();
    expect(front.querySelector('[data-fold]')).toBeNull();
  });

  it.each([
    ['an emergency outranks a missing header', ['crit', 'lost'], 'crit'],
    ['a missing header outranks a degraded one', ['degraded', 'lost'], 'lost'],
    ['a header not yet driven outranks a healthy one', ['ok', 'idle'], 'idle'],
  ] as const)('a zone takes the worst health of its headers: %s', (_what, healths, want) => {
    const { app } = rigged([{ id: 'front', fanCount: 2, defaultChannelId: CPU_FAN, slots: [{ index: 0, channelId: CPU_FAN }, { index: 1, channelId: SYS_FAN }] }]);
    const real = app.channel.bind(app);
    vi.spyOn(app, 'channel').mockImplementation((id: string) => {
      const v = real(id);
      return v && { ...v, health: id === CPU_FAN ? healths[0] : healths[1] };
    });
    expect(zoneHealth(app, app.rig.zones[0]!)).toBe(want);
    const row = coolingTree.rows(ctxOf(app)).find((i) => i.key === 'zone:front')!.build();
    expect(row.querySelector('.kt .dot')!.getAttribute('class')).toBe(`dot cut ${dotOf(want)}`);
  });
});

describe('header row menu', () => {
  it('reset curve gives the default curve as one undo step', () => {
    const { app } = rigged();
    app.fan.takeControl(CPU_FAN);
    app.fan.editChannel(CPU_FAN, (ch) => { (ch.curve as { points: unknown[] }).points = [{ tempC: 40, pwmPct: 35 }, { tempC: 80, pwmPct: 90 }]; });
    const edited = JSON.stringify(app.channelConfig(CPU_FAN)!.curve);
    resetCurve(app, CPU_FAN);
    expect((app.channelConfig(CPU_FAN)!.curve as { points: unknown }).points).toEqual((fanChannelDefault(CPU_FAN, 'CPU Fan').curve as { points: unknown }).points);
    app.undo();
    expect(JSON.stringify(app.channelConfig(CPU_FAN)!.curve)).toBe(edited);
  });
});

describe('radiator and wiring rules on the pages', () => {
  it('a radiator carrying a three-rotor 120 mm model offers only the 360 mm size and the present one', () => {
    const { app } = rigged([{ id: 'top', fanCount: 3, defaultSpecId: 'nzxt-f360-rgb', defaultChannelId: CPU_FAN,
      content: { type: 'radiator', radiator: { size: 240, config: 'push', loopId: 'l1' } } }]);
    const zone = app.rig.zones.find((z) => z.id === 'top')!;
    const row = radiatorControls(app, zone)[0]!;
    const enabled = [...row.querySelectorAll<HTMLButtonElement>('button[data-value]')].filter((b) => !b.disabled).map((b) => b.getAttribute('data-value'));
    expect(enabled).toEqual(['240', '360']);
    expect(row.getAttribute('title')).toBe('The fan frame is 360 mm long: the radiator must match it.');
  });

  it('binding one fan of a GPU zone binds that fan alone; the push header moves only the slots that followed it', () => {
    const { app } = rigged([
      { id: 'gpu1', fanCount: 3, fanSize: 92, defaultChannelId: CPU_FAN },
      { id: 'front', fanCount: 3, defaultChannelId: CPU_FAN },
    ]);
    bindZoneHeader(app, 'gpu1', 'push', 1, SYS_FAN);
    expect(app.rig.zones.find((z) => z.id === 'gpu1')!.slots.map((s) => s.channelId)).toEqual([CPU_FAN, SYS_FAN, CPU_FAN]);
    app.editRig((rig) => { rig.zones.find((z) => z.id === 'front')!.slots[2]!.channelId = PUMP; });
    bindZoneHeader(app, 'front', 'push', null, SYS_FAN);
    expect(app.rig.zones.find((z) => z.id === 'front')!.slots.map((s) => s.channelId)).toEqual([SYS_FAN, SYS_FAN, PUMP]);
  });
});

describe('the wiring card and the ring pages', () => {
  const show = (app: ReturnType<typeof rigged>['app'], kind: string | null, id = '') => {
    const head = createEl('div', { id: 'insp-head' });
    const body = createEl('div', { id: 'insp-body' });
    document.body.append(head, body);
    if (kind) app.select(kind, id);
    else app.clearSelection();
    app.place.setWorkspace('cooling');
    showPageOf(app, coolingPages, new Inspector(head, body));
    return { body, done: () => { head.remove(); body.remove(); } };
  };
  const pushPull = { type: 'radiator', radiator: { size: 240, config: 'push-pull', loopId: 'l1' } };

  it('lists the unbound zone sides in the standard zone order, whatever order the zones were added in', () => {
    const { app } = rigged([
      { id: 'rear', fanCount: 1 }, { id: 'gpu1', fanCount: 2, fanSize: 92 }, { id: 'front', fanCount: 3 },
      { id: 'top', fanCount: 2, defaultChannelId: CPU_FAN, content: pushPull },
    ]);
    const { body, done } = show(app, null);
    expect([...body.querySelectorAll('[data-card="cool-wire"] [data-unbound]')].map((e) => e.getAttribute('data-unbound')))
      .toEqual(['front:push', 'rear:push', 'gpu1:push']);
    done();
  });

  it.each([
    ['en', 'Top · Push ring, Top · Pull ring', 'Front'],
    ['fr', 'Haut · Anneau de poussée, Haut · Anneau de tirage', 'Avant'],
  ])('names each ring of a push-pull radiator that one header drives, an air zone by its name alone (%s)', (lang, both, air) => {
    applyLanguage(lang as 'en' | 'fr');
    const { app } = rigged([
      { id: 'top', fanCount: 2, defaultChannelId: CPU_FAN, content: pushPull },
      { id: 'front', fanCount: 3, defaultChannelId: SYS_FAN },
    ]);
    const { body, done } = show(app, null);
    const meta = (id: string) => body.querySelector(`[data-card="cool-wire"] [data-header="${id}"] .meta`)?.textContent;
    expect([meta(CPU_FAN), meta(SYS_FAN)]).toEqual([both, air]);
    applyLanguage('en');
    done();
  });

  it.each(['push', 'pull'])('the %s ring page sums up its Live card, as the zone page does', (side) => {
    const { app } = rigged([{ id: 'top', fanCount: 2, defaultSpecId: 'generic-120', defaultChannelId: CPU_FAN, content: pushPull }]);
    app.telemetryPoller.ingest({ ts: 1000, values: { [CPU_FAN]: 60, '/lpc/nct/0/fan/0': 1200 } });
    const summary = (kind: string, id: string, card: string) => {
      const { body, done } = show(app, kind, id);
      const text = body.querySelector(`[data-card="${card}"] .card-sum`)?.textContent ?? null;
      done();
      return text;
    };
    const ring = summary('pack', `top:${side}`, 'p-live');
    expect(ring).toMatch(/^1,?200\u202FRPM · ~?\d+(\.\d)?\u202FCFM$/);
    if (side === 'push') expect(ring).toBe(summary('zone', 'top', 'z-live'));
  });

  it('a GPU zone whose fans sit on two headers gives each header its own edit-curve link', () => {
    const { app } = rigged([{ id: 'gpu1', fanCount: 2, fanSize: 92, defaultChannelId: CPU_FAN }]);
    bindZoneHeader(app, 'gpu1', 'push', 1, SYS_FAN);
    const { body, done } = show(app, 'zone', 'gpu1');
    const links = [...body.querySelectorAll('[data-card="z-head"] .curve-links > .link-btn')].map((b) => b.textContent);
    expect(links).toEqual(['Edit the curve of CPU Fan →', 'Edit the curve of System Fan →']);
    done();
  });
});
