// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStore } from '../src/base/timers';
import { CommandRegistry, highlightMatch, matchScore, searchCommands, type Command } from '../src/core/commands';
import { onKey, type HotkeyDeps } from '../src/frame/hotkeys';
import { registerAppCommands } from '../src/frame/command_list';
import { Palette } from '../src/frame/palette';
import { Inspector, type InspectorPage } from '../src/frame/inspector';
import { plainPageBuilders, showPageOf, type PageBuilders } from '../src/frame/pages';
import { CPU_FAN, CPU_TEMP, setup } from './app_fixture';
import { clampPanelWidth, loadPanelWidth, savePanelWidth, setPanelStorage } from '../src/frame/panels';
import { drawTrayDigits, orderThresholds } from '../src/frame/tray_editor';
import { credits } from '../src/frame/about';
import { createEl } from '../src/kit/dom';

const cmd = (id: string, title: string, group: Command['group'] = 'actions', extra: Partial<Command> = {}): Command =>
  ({ id, title: () => title, group, run: () => {}, ...extra });

describe('command search', () => {
  it('an unaccented query finds an accented title and marks the letters as written', () => {
    const list = [cmd('hw.rescan', "Relancer l'analyse du matériel"), cmd('x', 'Autre')];
    const r = searchCommands('materiel', list);
    expect(r[0]?.items.map((i) => i.cmd.id)).toEqual(['hw.rescan']);
    const frag = highlightMatch("Relancer l'analyse du matériel", 'MATERIEL');
    const host = createEl('div');
    host.append(frag);
    expect(host.querySelector('mark')?.textContent).toBe('matériel');
    expect(host.textContent).toBe("Relancer l'analyse du matériel");
  });

  it('keywords are searched after the title, and an action starting with the query moves its group first', () => {
    const header = cmd('header:a', 'Rescan fan', 'headers');
    const action = cmd('hw.rescan', 'Rescan hardware', 'actions', { keywords: () => 'scan analyser' });
    expect(matchScore(action, 'rescan')).toBe(5);
    expect(matchScore(header, 'rescan')).toBe(4);
    expect(matchScore(action, 'analyser')).toBe(1);
    expect(matchScore(cmd('o', 'Options: Engine'), 'engine')).toBe(3);
    const r = searchCommands('rescan', [header, action]);
    expect(r.map((g) => g.group)).toEqual(['actions', 'headers']);
  });

  it('without a query lists pinned and enabled first, cut to 6 in listed groups and 50 in others', () => {
    const headers = Array.from({ length: 9 }, (_, i) => cmd(`header:${i}`, `H${i}`, 'headers'));
    const actions = [cmd('a', 'A', 'actions', { enabled: () => false }), cmd('b', 'B'), cmd('c', 'C', 'actions', { pin: () => true })];
    const r = searchCommands('', [...actions, ...headers]);
    expect(r.find((g) => g.group === 'headers')?.items).toHaveLength(6);
    expect(r.find((g) => g.group === 'actions')?.items.map((i) => i.cmd.id)).toEqual(['c', 'b', 'a']);
  });

  it('running a disabled command does nothing; a throwing provider is skipped', () => {
    const reg = new CommandRegistry();
    const ran: string[] = [];
    reg.register(cmd('off', 'Off', 'actions', { enabled: () => false, run: () => ran.push('off') }));
    reg.registerProvider(() => { throw new Error('gone'); });
    reg.registerProvider(() => [cmd('item:1', 'Item', 'headers', { run: () => ran.push('item') })]);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(reg.run('off')).toBe(false);
    expect(reg.run('item:1')).toBe(true);
    expect(ran).toEqual(['item']);
  });
});

describe('panel widths', () => {
  let store: MemoryStore;
  beforeEach(() => {
    store = new MemoryStore();
    setPanelStorage(store);
  });

  it.each([['600', 480], ['100', 268], ['', null], ['wide', null], ['350.6', 351]])('stored outliner width %j loads as %j', (text, want) => {
    store.setItem('kestrova.panel.outliner', text);
    expect(loadPanelWidth('outliner')).toBe(want);
  });

  it('keeps 360 px for the stage, never going below the minimum; null forgets the width', () => {
    expect(clampPanelWidth('inspector', 900, 1000)).toBe(560);
    expect(clampPanelWidth('inspector', 900, 800)).toBe(440);
    expect(clampPanelWidth('inspector', 900, 500)).toBe(308);
    savePanelWidth('inspector', 999);
    expect(store.getItem('kestrova.panel.inspector')).toBe('560');
    savePanelWidth('inspector', null);
    expect(store.getItem('kestrova.panel.inspector')).toBeNull();
  });
});

describe('inspector frame', () => {
  let head: HTMLElement;
  let body: HTMLElement;
  let insp: Inspector;
  beforeEach(() => {
    head = createEl('div');
    body = createEl('div');
    document.body.replaceChildren(head, body);
    insp = new Inspector(head, body);
  });
  afterEach(() => document.body.replaceChildren());

  const page = (key: string, sig: string, sum: () => string, edit?: { onEditStart: () => void }): InspectorPage => ({
    key, sig, tile: { icon: 'fan' }, kicker: 'k',
    title: edit ? { label: 'Name', value: 'Fan', onInput: () => {}, onEditStart: edit.onEditStart } : 'Title',
    cards: [{ id: 'c1', title: 'Card', summary: sum, body: () => createEl('input', { type: 'text', 'data-fkey': 'f1', value: 'hello' }) }],
  });

  it('the same key and signature refresh summaries in place and keep the card elements', () => {
    let n = 1;
    insp.show(page('a', '1', () => `v${n}`));
    const input = body.querySelector('input');
    n = 2;
    insp.show(page('a', '1', () => `v${n}`));
    expect(body.querySelector('input')).toBe(input);
    expect(body.querySelector('.card-sum-v')?.textContent).toBe('v2');
    insp.show(page('a', '2', () => 'x'));
    expect(body.querySelector('input')).not.toBe(input);
  });

  it('the same key and signature keep the refresh of the shown head, so its action label follows', () => {
    let on = false;
    const withAction = (): InspectorPage => {
      const btn = createEl('button', { class: 'act' }, 'Identify');
      return { ...page('a', '1', () => ''), actions: [btn], refresh: () => { btn.textContent = on ? 'Stop' : 'Identify'; } };
    };
    insp.show(withAction());
    on = true;
    insp.show(withAction());
    expect(head.querySelector('.act')?.textContent).toBe('Stop');
    on = false;
    insp.refresh();
    expect(head.querySelector('.act')?.textContent).toBe('Identify');
  });

  it('a card folded on one page stays folded on another page with the same card id; reveal unfolds it', () => {
    insp.show(page('a', '1', () => ''));
    (body.querySelector('.card-head') as HTMLElement).click();
    insp.show(page('b', '1', () => ''));
    expect(body.querySelector('.card')?.classList.contains('folded')).toBe(true);
    insp.reveal('c1');
    expect(body.querySelector('.card')?.classList.contains('folded')).toBe(false);
    expect(body.querySelector('.card')?.classList.contains('flash')).toBe(true);
    insp.reveal('adv:nothing');
  });

  it('a rebuild of the same page gives the focus and caret back to the field with the same focus key', () => {
    insp.show(page('a', '1', () => ''));
    const input = body.querySelector('input') as HTMLInputElement;
    input.value = 'hello';
    input.focus();
    input.setSelectionRange(2, 2);
    insp.show(page('a', '2', () => ''));
    const again = body.querySelector('input') as HTMLInputElement;
    expect(again).not.toBe(input);
    expect(document.activeElement).toBe(again);
    expect(again.selectionStart).toBe(2);
  });

  it('an editable title calls the edit-start callback once per edit', () => {
    const onEditStart = vi.fn();
    insp.show(page('a', '1', () => '', { onEditStart }));
    const field = head.querySelector('input') as HTMLInputElement;
    for (const v of ['F', 'Fa', 'Fan']) {
      field.value = v;
      field.dispatchEvent(new Event('input'));
    }
    expect(onEditStart).toHaveBeenCalledTimes(1);
    field.dispatchEvent(new Event('change'));
    field.dispatchEvent(new Event('input'));
    expect(onEditStart).toHaveBeenCalledTimes(2);
  });

  it('a page the selection moved away from hears nothing more: its store is disposed with it', async () => {
    vi.useFakeTimers();
    const { app } = setup();
    const heard: string[] = [];
    const builders: PageBuilders = {
      ...plainPageBuilders(),
      headerPage: (a, id, d) => {
        d.add(a.subscribe(() => heard.push(id)));
        return page(`channel:${id}`, '1', () => id);
      },
    };
    const show = () => showPageOf(app, builders, insp);
    app.onSelectionChange(show);
    app.subscribe(show);
    app.select('channel', CPU_FAN);
    app.editRig((rig) => { rig.towerSize = 'full'; });
    expect(heard).toContain(CPU_FAN);
    app.select('sensor', CPU_TEMP);
    expect(head.getAttribute('data-page')).toBe(`sensor:${CPU_TEMP}`);
    heard.length = 0;
    app.editRig((rig) => { rig.towerSize = 'mid'; });
    expect(heard).toEqual([]);
    await vi.runOnlyPendingTimersAsync();
    vi.useRealTimers();
  });
});

describe('hotkeys', () => {
  // The page's own commands with their own bindings; each run is logged by a short name.
  const LOG: Record<string, string> = {
    'palette.open': 'palette', 'options.open': 'options', 'cam.frame': 'frame', 'cam.frameAll': 'frameAll', 'smart.off': 'smartOff', 'smart.ws': 'ws:smart',
  };
  const logName = (id: string) => LOG[id] ?? id.replace(/^ws\./, 'ws:').replace(/^tool\./, 'scene:').replace(/^graph\./, 'graph:').replace(/^cam\./, 'view:');
  const deps = (view: '3d' | 'graph' = '3d', over: Partial<HotkeyDeps> = {}): HotkeyDeps & { log: string[] } => {
    const log: string[] = [];
    const rec = (name: string) => () => { log.push(name); };
    const { app } = setup();
    app.setWorkspace('control');
    app.setStageView(view);
    const registry = new CommandRegistry();
    registerAppCommands(registry, app, { shell: null, scene: {}, openPalette: () => {}, closeOptions: null });
    for (const c of registry.list()) {
      c.enabled = () => true;
      c.run = rec(logName(c.id));
    }
    return {
      log, registry, clearSelection: rec('clear'), closeLegacyOverlay: rec('overlay'), tuneActive: () => false, abortTune: rec('abort'),
      closeTopSurface: () => false, promptCancelCalibration: () => false, ...over,
    };
  };
  const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });
  afterEach(() => document.body.replaceChildren());

  it.each([
    [{ key: '1', code: 'Digit1', altKey: true }, '3d', ['ws:cooling']],
    [{ key: '&', code: 'Digit1', altKey: true, repeat: true }, '3d', []],
    [{ key: 'z', ctrlKey: true }, '3d', ['undo']],
    [{ key: 'Z', ctrlKey: true, shiftKey: true }, '3d', ['redo']],
    [{ key: 'k', ctrlKey: true }, '3d', ['palette']],
    [{ key: ',', ctrlKey: true }, '3d', ['options']],
    [{ key: 'a' }, '3d', ['scene:airflow']],
    [{ key: 'a' }, 'graph', []],
    [{ key: 'o' }, 'graph', ['graph:others']],
    [{ key: 'o' }, '3d', []],
    [{ key: '1', code: 'Numpad1' }, '3d', ['view:front']],
    [{ key: 'F', shiftKey: true }, '3d', ['frameAll']],
    [{ key: 'Escape' }, '3d', ['clear']],
    [{ key: 'f' }, '3d', ['frame']],
    [{ key: 'f' }, 'graph', []],
    [{ key: 'Home' }, '3d', ['frameAll']],
    [{ key: 'y', ctrlKey: true }, '3d', ['redo']],
    [{ key: 'z', ctrlKey: true, repeat: true }, '3d', ['undo']],
    [{ key: '4', code: 'Digit4', altKey: true }, '3d', ['ws:smart']],
    [{ key: 'ß', code: 'KeyS', altKey: true }, '3d', ['smartOff']],
    [{ key: 'a', repeat: true }, '3d', []],
  ] as const)('%j in the %s view runs %j', (init, view, want) => {
    const d = deps(view);
    onKey(key(init), d);
    expect(d.log).toEqual(want);
  });

  it('the palette shows each listed command with its binding, as the key runs it', () => {
    const d = deps();
    const palette = new Palette(d.registry);
    palette.open('frame');
    const kbd = (id: string) => document.querySelector(`.cmdk-item[data-action="${id}"] .kbd`)?.textContent;
    expect([kbd('cam.frame'), kbd('cam.frameAll')]).toEqual(['F', 'Shift F']);
    palette.open('');
    expect(kbd('ws.cooling')).toBe('Alt 1');
    expect(document.querySelector('.cmdk-item[data-action="palette.open"]')).toBeNull();
    palette.close();
  });

  it('keys typed into a text field belong to it; Escape only leaves the field', () => {
    const input = createEl('input', { type: 'text' });
    document.body.append(input);
    input.focus();
    const d = deps();
    onKey(key({ key: 'a' }), d);
    onKey(key({ key: 'Escape' }), d);
    expect(d.log).toEqual([]);
    expect(document.activeElement).not.toBe(input);
  });

  it('Escape first closes the top surface, then a running calibration asks, then the selection clears', () => {
    let surfaces = 1;
    let calibrating = true;
    const d = deps('3d', {
      closeTopSurface: () => (surfaces-- > 0),
      promptCancelCalibration: () => { const c = calibrating; calibrating = false; return c; },
    });
    for (let i = 0; i < 3; i++) onKey(key({ key: 'Escape' }), d);
    expect(d.log).toEqual(['clear']);
  });
});

describe('tray editor', () => {
  it.each([
    ['crit', 50, { warn: 50, hot: 50, crit: 50 }],
    ['warn', 90, { warn: 90, hot: 90, crit: 90 }],
    ['hot', 12.6, { warn: 12, hot: 13, crit: 85 }],
    ['crit', 400, { warn: 60, hot: 75, crit: 150 }],
  ] as const)('setting %s to %s keeps warn ≤ hot ≤ crit', (which, v, want) => {
    const s = { warn: which === 'hot' ? 12 : 60, hot: 75, crit: 85 };
    orderThresholds(s, which, v);
    expect(s).toEqual(want);
  });

  it('an unknown temperature draws two bars in the base colour', () => {
    const rects: [number, number, number, number][] = [];
    const ctx = { fillStyle: '', fillRect: (...r: [number, number, number, number]) => rects.push(r) } as unknown as CanvasRenderingContext2D;
    drawTrayDigits(ctx, null, '#22D3EE', null);
    expect(rects).toHaveLength(2);
    expect(rects[0]?.[1]).toBe(rects[1]?.[1]);
  });
});

describe('about', () => {
  it('carries the publishers licence texts and shows the GPL alone while the exception notice is missing', () => {
    const c = credits();
    const mpl = c.find((x) => x.project === 'LibreHardwareMonitorLib')?.texts[0]?.text ?? '';
    expect(mpl.startsWith('Mozilla Public License Version 2.0')).toBe(true);
    const pawn = c.find((x) => x.project === 'PawnIO');
    expect(pawn?.texts.map((t) => t.name)).toEqual(['GPL-2.0-or-later', 'LGPL-2.1']);
    expect(pawn?.texts[0]?.text).toMatch(/^\s*GNU GENERAL PUBLIC LICENSE\s+Version 2, June 1991/);
    expect(pawn?.extra.map((f) => f())[1]).toMatch(/^Unverified/);
  });
});
