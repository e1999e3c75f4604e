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
import { changesSomething } from '../src/frame/context_bar';
import { traySensorChoices } from '../src/frame/options';
import { createEl } from '../src/kit/dom';
import { applyLanguage } from '../src/kit/i18n';
import { AREAS } from '../src/frame/areas';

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

  it('text typed into a field and not left yet stays through a rebuild, and leaving the field commits it once', () => {
    const commits: string[] = [];
    const typedPage = (sig: string): InspectorPage => ({
      ...page('a', sig, () => ''),
      cards: [{ id: 'c1', title: 'Card', summary: () => '', body: () => {
        const input = createEl('input', { type: 'text', 'data-fkey': 'f1' });
        input.value = '55';
        input.addEventListener('change', () => commits.push(input.value));
        return input;
      } }],
    });
    const field = () => body.querySelector('input') as HTMLInputElement;
    insp.show(typedPage('1'));
    field().focus();
    field().value = '52,5';
    field().dispatchEvent(new Event('input', { bubbles: true }));
    insp.show(typedPage('2'));
    expect(field().value).toBe('52,5');
    expect(document.activeElement).toBe(field());
    field().blur();
    expect(commits).toEqual(['52,5']);
    // A field only focused, not typed into, shows what the rebuilt page gives it.
    field().focus();
    field().value = '60';
    insp.show(typedPage('3'));
    expect(field().value).toBe('55');
    field().blur();
    expect(commits).toEqual(['52,5']);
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
    app.place.store.subscribe(show);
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
    app.place.setWorkspace('control');
    app.place.setStageView(view);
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

  it('offers temperatures only, leaving out the logical sensors that cannot give one', () => {
    const logical = (state: 'ok' | 'invalid', mixed: boolean) => ({ op: 'max', sources: [], state, why: null, missing: [], stale: [], mixed });
    const sensors = [
      { id: '/cpu/t', name: 'CPU', type: 'Temperature' },
      { id: '/cpu/fan', name: 'CPU fan', type: 'Fan' },
      { id: 'vs:ok', name: 'Hottest', type: 'Temperature', logical: logical('ok', false) },
      { id: 'vs:loop', name: 'Loop', type: 'Temperature', logical: logical('invalid', false) },
      { id: 'vs:mix', name: 'Mix', type: 'Temperature', logical: logical('ok', true) },
    ];
    expect(traySensorChoices(sensors)).toEqual([{ id: '/cpu/t', name: 'CPU' }, { id: 'vs:ok', name: 'Hottest' }]);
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

describe('the palette\'s commands', () => {
  // Every command of the palette with the words a search finds it by beyond its title (none for the
  // tool, camera, frame, undo, redo and identification commands).
  const KEYWORDS: Record<string, string> = {
    'ws.cooling': 'workspace espace cooling', 'ws.control': 'workspace espace control', 'ws.sensors': 'workspace espace sensors',
    'view.3d': '3d tower tour', 'view.graph': 'graph graphe curve courbe history historique', 'hw.rescan': 'scan rescan analyser enumerate',
    'driver.install': 'pawnio driver pilote', 'engine.install': 'service elevated élevé admin engine moteur', 'engine.uninstall': 'service remove supprimer',
    'identify.stop': '', 'ctl.auto': 'auto master resume reprendre', 'ctl.release': 'bios release rendre master',
    'ctl.boost': 'boost 100 full speed pleine vitesse emergency urgence', 'manual.releaseAll': 'manual override manuel forçage',
    'channel.takeControl': 'take control prendre contrôle own', 'channel.release': 'release bios rendre',
    'channel.calibrate': 'calibrate calibrer sweep balayage rpm', 'curve.copyTo': 'copy copier curve courbe',
    'curve.savePreset': 'preset préréglage save enregistrer', 'curve.presets': 'preset préréglage curve courbe',
    'rig.addZone': 'zone add ajouter fan ventilateur mount', 'fanlib.open': 'fan library bibliothèque database models modèles',
    'advice.applyAll': 'advice conseil fix corriger advisor', 'profile.saveAs': 'profile profil save enregistrer',
    'probe.add': 'probe sonde sensor capteur 3d add ajouter', 'logical.add': 'logical logique virtual virtuel sensor capteur sum somme max average moyenne mix',
    'tool.airflow': '', 'tool.temps': '', 'tool.labels': '', 'cam.front': '', 'cam.side': '', 'cam.top': '', 'cam.iso': '', 'cam.frame': '', 'cam.frameAll': '',
    'stage.fullFrame': 'full frame plein cadre focus stage scène', 'graph.others': '', 'graph.guides': '', 'graph.points': '',
    'options.open': 'options settings réglages paramètres', 'options.engine': 'options settings réglages paramètres', 'options.tray': 'options settings réglages paramètres',
    'options.library': 'options settings réglages paramètres', 'options.about': 'options settings réglages paramètres',
    'update.check': 'update mise à jour version', 'config.export': 'backup sauvegarde export config', 'config.import': 'backup sauvegarde restore restaurer import config',
    undo: '', redo: '', 'smart.ws': 'workspace espace smart plafond ceiling strategy stratégie conductor chef', 'smart.off': 'smart off curves courbes désactiver',
    'smart.active': 'smart active actif pilote drive', 'smart.back': 'smart back curves courbes revenir', 'smart.restoreCurves': 'smart restore curves snapshot restaurer courbes',
    'smart.trial': 'smart trial essai', 'smart.ceilingUp': 'plafond ceiling hotter plus chaud', 'smart.ceilingDown': 'plafond ceiling cooler plus frais',
    'smart.character.silent': 'caractère character smart', 'smart.character.balanced': 'caractère character smart', 'smart.character.cool': 'caractère character smart',
    'smart.character.max': 'caractère character smart', 'smart.report': 'smart report rapport essai trial', 'smart.parity': 'smart parity cohérence engine moteur',
    'smart.dump': 'smart recorder enregistreur export dump', 'smart.reset': 'smart reset réinitialiser apprentissage learning',
    'tune.open': 'optimise optimiser test guided guidé tune smart model modèle', 'tune.quick': 'quick check contrôle rapide test smart model modèle',
    'smart.health': 'health report bilan santé dust poussière radiator radiateur pump pompe learning apprentissage', 'tune.stop': 'stop arrêter test abort',
    'tune.drill': 'drill exercice safety sécurité test',
  };
  const registry = () => {
    const { app } = setup();
    const reg = new CommandRegistry();
    registerAppCommands(reg, app, { shell: null, scene: null, openPalette: null, closeOptions: null });
    for (const area of AREAS) area.commands?.(reg, app);
    return { app, reg };
  };

  it('lists every command with its keywords, and each has a title in both languages', () => {
    const { reg } = registry();
    const listed = new Map(reg.list().map((c) => [c.id, c]));
    for (const [id, words] of Object.entries(KEYWORDS)) {
      const c = listed.get(id);
      expect(c, id).toBeDefined();
      expect(c!.keywords?.() ?? '', id).toBe(words);
      for (const lang of ['en', 'fr'] as const) {
        applyLanguage(lang);
        const title = c!.title();
        expect(title, `${id} in ${lang}`).not.toMatch(/^[a-z]+(\.[A-Za-z]+)+$/);
        expect(title.length, `${id} in ${lang}`).toBeGreaterThan(0);
      }
      applyLanguage('en');
    }
  });

  it('lists the areas\' commands in their places among the frame\'s, not after them', () => {
    const { reg } = registry();
    const order = reg.list().map((c) => c.id).filter((id) => id in KEYWORDS);
    expect(order).toEqual(Object.keys(KEYWORDS).filter((id) => order.includes(id)));
  });

  it('a command registered after another is listed right after it; one registered again keeps its place', () => {
    const reg = new CommandRegistry();
    for (const id of ['a', 'b', 'c']) reg.register(cmd(id, id));
    reg.register(cmd('x', 'x'), { after: 'a' });
    reg.register(cmd('y', 'y'), { after: 'gone' });
    reg.register(cmd('b', 'B again'), { after: 'c' });
    expect(reg.list().map((c) => `${c.id}:${c.title()}`)).toEqual(['a:a', 'x:x', 'b:B again', 'c:c', 'y:y']);
  });

  it.each([['logical', 'logical.add'], ['probe', 'probe.add'], ['virtual', 'logical.add'], ['sonde', 'probe.add']])('a search for %s finds %s', (q, id) => {
    const { reg } = registry();
    expect(searchCommands(q, reg.list()).flatMap((g) => g.items.map((i) => i.cmd.id))).toContain(id);
  });

  it('adds a probe, and a logical sensor that it selects', () => {
    const { app, reg } = registry();
    const probes = app.rig.probes.length;
    reg.run('probe.add');
    expect(app.rig.probes.length).toBe(probes + 1);
    const logical = (app.config.virtualSensors as unknown[] | undefined)?.length ?? 0;
    reg.run('logical.add');
    expect((app.config.virtualSensors as unknown[]).length).toBe(logical + 1);
    expect(app.selection?.kind).toBe('sensor');
  });
});

describe('the context bar\'s refit', () => {
  // Each fit lays the bar out once per level it tries: only a change of what it shows calls for one.
  it.each([
    ['a class written back', false, (b: HTMLElement) => { b.className = 'btn on'; }],
    ['hidden written back', false, (b: HTMLElement) => { b.hidden = false; }],
    ['a text written back', false, (b: HTMLElement) => { (b.firstChild as Text).data = 'Boost'; }],
    ['a class changed and changed back', false, (b: HTMLElement) => { b.className = 'btn'; b.className = 'btn on'; }],
    ['a class changed', true, (b: HTMLElement) => { b.className = 'btn'; }],
    ['hidden changed', true, (b: HTMLElement) => { b.hidden = true; }],
    ['a text changed', true, (b: HTMLElement) => { (b.firstChild as Text).data = 'Boost on'; }],
    ['a class changed twice', true, (b: HTMLElement) => { b.className = 'btn'; b.className = 'btn off'; }],
    ['a class written back and a title changed', true, (b: HTMLElement) => { b.className = 'btn on'; b.title = 'Boost'; }],
    ['a child added', true, (b: HTMLElement) => { b.append(createEl('span')); }],
  ] as const)('%s: refit %s', (_what, refit, write) => {
    const b = createEl('button', { class: 'btn on' }, 'Boost');
    document.body.append(b);
    const mo = new MutationObserver(() => {});
    mo.observe(b, { childList: true, subtree: true, characterData: true, characterDataOldValue: true, attributes: true, attributeOldValue: true });
    write(b);
    expect(changesSomething(mo.takeRecords())).toBe(refit);
    mo.disconnect();
    b.remove();
  });
});
