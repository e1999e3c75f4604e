// The commands of the interface, registered once per page, and the providers of listed items
// (headers, sensors, zones, profiles, presets).

import type { AppHost } from '../app/app_host';
import { sensorTypeIcon, sensorValueText } from '../core/health';
import { curvePresets, presetLabelKey } from '../core/presets';
import type { Workspace } from '../core/selection';
import { deepCopy, isObject } from '../base/json';
import { countText, fillTemplate, formatPct, textOf } from '../kit/i18n';
import { askConfirm, askConfirmAt, openMenu } from '../kit/surfaces';
import { commandAnchor, type Command, type CommandGroup, type CommandRegistry } from '../core/commands';
import { applyPresetToChannel, curvePresetMenu, savePresetPrompt } from '../control/preset_menus';
import { zoneName } from '../cooling/cooling_tools';
import { sideRotors, unitCount, zoneById, zoneIds, type RigZone } from '../rig/model/rig_records';
import { turnSmartOff } from '../smart/smart_tools';
import { openDrillDialog } from '../tune/tune_drill';
import type { Shell } from './shell';

export interface CommandViews {
  shell: Shell | null;
  scene: { setViewPreset?(p: string): void; frameSelection?(): boolean; frameAll?(): void } | null;
  openPalette: ((q?: string) => void) | null;
  closeOptions: (() => void) | null;
  outliner?: { canRenameSelected(): boolean; renameSelected(): boolean } | null;
}

const TUNE_GUARDED = new Set(['hw.rescan', 'driver.install', 'engine.install', 'engine.uninstall', 'ctl.auto', 'ctl.release', 'channel.takeControl',
  'channel.release', 'channel.calibrate', 'curve.copyTo', 'curve.savePreset', 'curve.presets', 'rig.addZone', 'advice.applyAll', 'profile.saveAs',
  'undo', 'redo', 'probe.add', 'logical.add']);

const OPTION_KEYWORDS = 'options settings réglages paramètres';

/** A zone's fans as the palette lists them: "3× 120", or in frames of several rotors "2× 240". */
function zoneFansText(app: AppHost, zone: RigZone): string {
  const k = sideRotors(app.rig, zone, 'push');
  return k > 1 ? `${unitCount(zone.fanCount, k)}× ${k * zone.fanSize}` : `${zone.fanCount}× ${zone.fanSize}`;
}

export function registerAppCommands(reg: CommandRegistry, app: AppHost, views: CommandViews): void {
  const add = (c: Omit<Command, 'group'> & { group?: CommandGroup }, keywords?: string) => {
    const cmd: Command = { group: 'actions', ...c, ...(keywords ? { keywords: () => keywords } : {}) };
    if (TUNE_GUARDED.has(cmd.id)) {
      const own = cmd.enabled;
      const ownReason = cmd.reason;
      cmd.enabled = () => !app.tuneInProgress && (own ? own() : true);
      cmd.reason = () => (app.tuneInProgress ? textOf('tn.wz.busy') : ownReason ? ownReason() : '');
    }
    reg.register(cmd);
  };
  const selHeader = () => (app.selection?.kind === 'channel' ? app.selection.id : null);
  const ownedSel = () => {
    const id = selHeader();
    return id !== null && app.channelConfig(id) !== null;
  };
  const is3d = () => app.stageView === '3d';
  const scene = () => views.scene;

  const wsCmd = (ws: Workspace, icon: string, key: string) => add({
    id: `ws.${ws}`, group: 'workspaces', icon, key, title: () => textOf('app.cmd.ws').replace('{n}', textOf(`app.ws.${ws}`)), run: () => app.place.setWorkspace(ws),
  }, `workspace espace ${ws}`);
  wsCmd('cooling', 'case', 'Alt+1');
  wsCmd('control', 'curve', 'Alt+2');
  wsCmd('sensors', 'thermo', 'Alt+3');
  add({ id: 'view.3d', group: 'workspaces', icon: 'cube', title: () => textOf('app.cmd.view3d'), enabled: () => app.stageView !== '3d', reason: () => textOf('app.why.already'), run: () => app.place.setStageView('3d') }, '3d tower tour');
  add({
    id: 'view.graph', group: 'workspaces', icon: 'graph', title: () => textOf('app.cmd.viewGraph'),
    enabled: () => app.workspace !== 'cooling' && app.stageView !== 'graph',
    reason: () => textOf(app.workspace === 'cooling' ? 'app.why.noGraph' : 'app.why.already'), run: () => app.place.setStageView('graph'),
  }, 'graph graphe curve courbe history historique');
  add({ id: 'hw.rescan', icon: 'radar', title: () => textOf('app.cmd.rescan'), enabled: () => !app.program.scanning, reason: () => textOf('app.why.scanning'), run: () => app.program.rescan() }, 'scan rescan analyser enumerate');
  add({
    id: 'driver.install', icon: 'download', title: () => textOf('app.cmd.driverInstall'), enabled: () => app.engine.pawnio === 'missing',
    reason: () => textOf(app.engine.pawnio === 'ok' ? 'app.why.driverOk' : 'app.why.driverUnknown'), run: () => app.program.installDriver(),
  }, 'pawnio driver pilote');
  // The engine service exists only where the system can install one (the boot information says so);
  // elsewhere the palette offers neither command rather than one that can only fail.
  if (app.serviceAvailable) {
    add({ id: 'engine.install', icon: 'shield', title: () => textOf('app.cmd.engineInstall'), enabled: () => app.engine.service === 'none', reason: () => textOf('app.why.serviceThere'), run: () => app.program.installService() }, 'service elevated élevé admin engine moteur');
    add({
      id: 'engine.uninstall', icon: 'trash', title: () => textOf('app.cmd.engineUninstall'),
      enabled: () => app.engine.service === 'running' || app.engine.service === 'installed', reason: () => textOf('app.why.noService'),
      run: async () => {
        const ok = await askConfirm({ title: textOf('app.cmd.engineUninstall'), text: textOf('app.ask.uninstall'), confirmLabel: textOf('app.ask.uninstallOk'), danger: true });
        if (ok) await app.program.uninstallService();
      },
    }, 'service remove supprimer');
  }
  add({ id: 'identify.stop', icon: 'stop', title: () => textOf('app.cmd.identifyStop'), enabled: () => app.fan.identifying() !== null, reason: () => textOf('app.why.noIdentify'), run: () => app.fan.stopIdentify() });
  const released = () => isObject(app.config.engine) && app.config.engine.released === true;
  add({ id: 'ctl.auto', icon: 'power', title: () => textOf('app.cmd.ctlAuto'), enabled: () => app.engine.master === 'released' || released(), reason: () => textOf('app.why.alreadyAuto'), run: () => app.fan.setMaster('auto', commandAnchor('ctl.auto', 'ctl')) }, 'auto master resume reprendre');
  add({
    id: 'ctl.release', icon: 'bios', title: () => textOf('app.cmd.ctlRelease'),
    enabled: () => app.engine.link === 'connected' && app.engine.master === 'auto' && !released(),
    reason: () => textOf(app.engine.link === 'connected' ? 'app.why.alreadyBios' : 'app.why.offline'), run: () => app.fan.setMaster('released', commandAnchor('ctl.release', 'ctl')),
  }, 'bios release rendre master');
  add({
    id: 'ctl.boost', icon: 'boost',
    title: () => (app.engine.master === 'emergency' ? textOf('app.cmd.boostStop') : countText(textOf('app.cmd.boost'), app.channels.filter((h) => h.owned).length)),
    enabled: () => app.engine.master === 'emergency' || (app.engine.link === 'connected' && app.engine.master !== 'released'),
    reason: () => textOf(app.engine.link === 'connected' ? 'app.why.released' : 'app.why.offline'),
    run: () => (app.engine.master === 'emergency' ? app.fan.setEmergency(false) : app.fan.setEmergency(true, commandAnchor('ctl.boost', 'ctl-boost', 'ctl'))),
  }, 'boost 100 full speed pleine vitesse emergency urgence');
  add({
    id: 'manual.releaseAll', icon: 'bios', title: () => countText(textOf('app.cmd.manualReleaseAll'), Object.keys(app.engine.manual).length),
    enabled: () => Object.keys(app.engine.manual).length > 0, reason: () => textOf('app.why.noManual'),
    run: async () => { for (const id of Object.keys(app.engine.manual)) await app.fan.setManual(id, null); },
  }, 'manual override manuel forçage');
  add({
    id: 'channel.takeControl', icon: 'power',
    title: () => { const id = selHeader(); return id ? fillTemplate(textOf('app.cmd.take'), { n: app.channel(id)?.name ?? id }) : textOf('app.cmd.takeSel'); },
    enabled: () => { const h = selHeader() ? app.channel(selHeader() as string) : null; return !!h && !h.owned && h.health !== 'lost'; },
    reason: () => textOf(selHeader() ? 'app.why.owned' : 'app.why.selectHeader'), run: () => { const id = selHeader(); if (id) app.fan.takeControl(id); },
  }, 'take control prendre contrôle own');
  add({
    id: 'channel.release', icon: 'bios',
    title: () => { const id = selHeader(); return id ? textOf('app.cmd.release').replace('{n}', app.channel(id)?.name ?? id) : textOf('app.cmd.releaseSel'); },
    enabled: ownedSel, reason: () => textOf(selHeader() ? 'app.why.notOwned' : 'app.why.selectHeader'),
    run: async () => {
      const id = selHeader();
      if (!id) return;
      const ok = await askConfirmAt(commandAnchor('channel.release'), { title: textOf('app.cmd.release').replace('{n}', app.channel(id)?.name ?? id), text: textOf('app.ask.release'), confirmLabel: textOf('app.ask.releaseOk') });
      if (ok) app.fan.releaseChannel(id);
    },
  }, 'release bios rendre');
  add({
    id: 'channel.calibrate', icon: 'radar',
    title: () => { const id = selHeader(); return id ? textOf('app.cmd.calibrate').replace('{n}', app.channel(id)?.name ?? id) : textOf('app.cmd.calibrateSel'); },
    enabled: () => { const h = selHeader() ? app.channel(selHeader() as string) : null; return !!h && h.health !== 'lost' && h.fanSensorId !== null && !app.fan.calibrating() && !app.fan.identifying(); },
    reason: () => (!selHeader() ? textOf('app.why.selectHeader') : app.fan.calibrating() || app.fan.identifying() ? textOf('app.why.busy') : textOf('app.why.noTach')),
    run: () => { const id = selHeader(); if (id) return app.fan.calibrate(id, commandAnchor('channel.calibrate', 'ctx-calib')); return undefined; },
  }, 'calibrate calibrer sweep balayage rpm');
  add({
    id: 'curve.copyTo', icon: 'copy', title: () => textOf('app.cmd.copyTo'),
    enabled: () => ownedSel() && app.channels.some((h) => h.owned && h.id !== selHeader()),
    reason: () => textOf(ownedSel() ? 'app.why.noOther' : 'app.why.selectOwned'),
    run: () => {
      const id = selHeader();
      const src = id ? app.channelConfig(id) : null;
      if (!id || !src) return;
      const others = app.channels.filter((h) => h.owned && h.id !== id);
      const copy = (targets: string[]) => {
        app.pushUndo();
        for (const t of targets) app.fan.editChannel(t, (ch) => { ch.curve = deepCopy(src.curve); }, 'continue');
        app.note(countText(textOf('app.note.copied'), targets.length));
      };
      openMenu(commandAnchor('curve.copyTo', 'ctx-copy'), [
        { header: fillTemplate(textOf('app.menu.copyFrom'), { n: app.channel(id)?.name ?? id }) },
        ...others.map((h) => ({ label: h.name, icon: h.kind === 'pump' ? 'pump' : 'fan', run: () => copy([h.id]) })),
        ...(others.length >= 2 ? ['sep' as const, { label: countText(textOf('app.menu.copyAll'), others.length), run: () => copy(others.map((h) => h.id)) }] : []),
      ]);
    },
  }, 'copy copier curve courbe');
  add({
    id: 'curve.savePreset', icon: 'plus', title: () => textOf('app.cmd.savePreset'), enabled: ownedSel, reason: () => textOf('app.why.selectOwned'),
    run: () => { const id = selHeader(); if (id) return savePresetPrompt(app, id, commandAnchor('curve.savePreset', 'ctx-presets')); return undefined; },
  }, 'preset préréglage save enregistrer');
  add({ id: 'curve.presets', icon: 'sliders', title: () => textOf('app.cmd.presets'), enabled: ownedSel, reason: () => textOf('app.why.selectOwned'), run: () => { const id = selHeader(); if (id && ownedSel()) curvePresetMenu(commandAnchor('curve.presets', 'ctx-presets'), app, id); } }, 'preset préréglage curve courbe');
  add({ id: 'rig.addZone', icon: 'plus', title: () => textOf('app.cmd.addZone'), run: () => {
    openMenu(commandAnchor('rig.addZone', 'ctx-add-zone'), [{ header: textOf('app.menu.zones') }, ...zoneIds.map((id) => {
      const on = app.rig.zones.some((z) => z.id === id && z.enabled !== false);
      return { label: zoneName(app, id), checked: on, run: () => {
        if (!on) app.rigOps.setZoneEnabled(id, true);
        app.select('zone', id, { origin: 'palette' });
        app.revealCard('z-head');
      } };
    })]);
  } }, 'zone add ajouter fan ventilateur mount');
  add({ id: 'fanlib.open', icon: 'library', title: () => textOf('app.cmd.fanlib'), run: () => app.openOptions('library') }, 'fan library bibliothèque database models modèles');
  add({ id: 'profile.saveAs', icon: 'profile', title: () => textOf('app.cmd.profileSaveAs'), run: () => app.profileOps.saveProfileAs(commandAnchor('profile.saveAs', 'ctx-profile')) }, 'profile profil save enregistrer');
  add({ id: 'probe.add', icon: 'probe', title: () => textOf('pb.act.addProbe'), run: () => app.probeOps.addProbe() }, 'probe sonde sensor capteur 3d add ajouter');
  add({ id: 'logical.add', icon: 'logic', title: () => textOf('pb.act.addLogical'), run: () => { app.probeOps.addLogical({}, { select: true }); } },
    'logical logique virtual virtuel sensor capteur sum somme max average moyenne mix');

  for (const [tool, icon, text, key] of [['airflow', 'wind', 'airflow', 'A'], ['temps', 'thermo', 'temps', 'T'], ['labels', 'info', 'labels', 'L']] as const) {
    add({ id: `tool.${tool}`, icon, key, when: is3d, title: () => textOf(`app.cmd.${text}${app.uiPrefs.sceneTool(tool) ? 'Hide' : 'Show'}`), enabled: is3d, reason: () => textOf('app.why.need3d'), run: () => app.uiPrefs.setSceneTool(tool, !app.uiPrefs.sceneTool(tool)) });
  }
  for (const [p, text, key] of [['front', 'camFront', 'Numpad1'], ['side', 'camSide', 'Numpad3'], ['top', 'camTop', 'Numpad7'], ['iso', 'camIso', 'Numpad5']] as const) {
    add({ id: `cam.${p}`, icon: 'camera', key, when: is3d, title: () => textOf(`app.cmd.${text}`), enabled: () => is3d() && scene() !== null, reason: () => textOf('app.why.need3d'), run: () => scene()?.setViewPreset?.(p) });
  }
  add({ id: 'cam.frame', icon: 'focus', key: 'F', when: is3d, title: () => textOf('app.cmd.frame'), enabled: () => is3d() && scene() !== null, reason: () => textOf('app.why.need3d'), run: () => { if (!scene()?.frameSelection?.()) scene()?.frameAll?.(); } });
  add({ id: 'cam.frameAll', icon: 'expand', key: ['Shift+F', 'Home'], when: is3d, title: () => textOf('app.cmd.frameAll'), enabled: () => is3d() && scene() !== null, reason: () => textOf('app.why.need3d'), run: () => scene()?.frameAll?.() });
  add({ id: 'stage.fullFrame', icon: 'expand', title: () => textOf(views.shell?.isFullFrame() ? 'app.cmd.fullFrameOff' : 'app.cmd.fullFrame'), enabled: () => views.shell !== null, run: () => views.shell?.setFullFrame(!views.shell.isFullFrame()) }, 'full frame plein cadre focus stage scène');
  const isGraph = () => app.stageView === 'graph';
  for (const [tool, icon, text, key] of [['others', 'curve', 'others', 'O'], ['guides', 'layout', 'guides', 'G'], ['points', 'history', 'points', 'P']] as const) {
    add({ id: `graph.${tool}`, icon, key, when: isGraph, title: () => textOf(`app.cmd.${text}${app.uiPrefs.graphTool(tool) ? 'Hide' : 'Show'}`), enabled: isGraph, reason: () => textOf('app.why.needGraph'), run: () => app.uiPrefs.setGraphTool(tool, !app.uiPrefs.graphTool(tool)) });
  }
  for (const [tab, icon, text, key] of [['open', 'gear', 'general', 'Ctrl+,'], ['engine', 'shield', 'engine', ''], ['tray', 'app', 'tray', ''], ['library', 'library', 'library', ''], ['about', 'info', 'about', '']] as const) {
    add({ id: `options.${tab}`, group: 'options', icon, ...(key ? { key } : {}), title: () => textOf('app.cmd.opt').replace('{n}', textOf(`app.opt.${text}`)), run: () => app.openOptions(tab === 'open' ? 'general' : tab) }, OPTION_KEYWORDS);
  }
  add({ id: 'update.check', icon: 'download', title: () => textOf('app.cmd.updateCheck'), run: () => app.updates.checkUpdate(true) }, 'update mise à jour version');
  add({ id: 'config.export', icon: 'download', title: () => textOf('app.cmd.export'), run: () => app.backup.exportConfig().catch(() => {}) }, 'backup sauvegarde export config');
  add({ id: 'config.import', icon: 'folder', title: () => textOf('app.cmd.import'), run: () => app.backup.importConfig(commandAnchor('config.import')) }, 'backup sauvegarde restore restaurer import config');
  add({ id: 'undo', icon: 'undo', key: 'Ctrl+Z', repeat: true, title: () => textOf('app.cmd.undo'), enabled: () => app.undoStack.canUndo(), reason: () => textOf('app.why.noUndo'), run: () => app.undo() });
  add({ id: 'redo', icon: 'redo', key: ['Ctrl+Y', 'Ctrl+Shift+Z'], repeat: true, title: () => textOf('app.cmd.redo'), enabled: () => app.undoStack.canRedo(), reason: () => textOf('app.why.noRedo'), run: () => app.redo() });
  add({ id: 'smart.ws', group: 'workspaces', icon: 'wand', key: 'Alt+4', title: () => textOf('sm.pal.ws'), run: () => app.place.setWorkspace('smart') }, 'workspace espace smart plafond ceiling strategy stratégie conductor chef');
  add({
    id: 'smart.off', icon: 'power', key: 'Alt+S', title: () => textOf('sm.pal.off'),
    enabled: () => app.smart.settings.mode !== 'off' && !app.smart.tooNew && !app.tuneInProgress,
    reason: () => textOf(app.tuneInProgress ? 'tn.wz.busy' : app.smart.tooNew ? 'sm.ctx.disTooNew' : 'sm.pill.off'),
    run: () => turnSmartOff(app),
  }, 'smart off curves courbes désactiver');
  add({ id: 'smart.report', icon: 'history', title: () => textOf('sm.pal.report'), run: () => { app.select('report', 'trial', { origin: 'palette' }); app.revealCard('sm-trial'); } }, 'smart report rapport essai trial');
  add({
    id: 'tune.open', icon: 'radar', title: () => textOf('tn.pal.open'),
    run: () => app.select('tune', app.tuneInProgress ? 'live' : 'new', { origin: 'palette' }),
  }, 'optimise optimiser test guided guidé tune smart model modèle');
  add({
    id: 'tune.quick', icon: 'radar', title: () => textOf('tn.pal.quick'),
    enabled: () => !app.tuneInProgress && app.smart.quickCheckReady,
    reason: () => textOf(app.tuneInProgress ? 'tn.wz.busy' : 'tn.pal.noModel'),
    run: () => app.select('tune', 'quick', { origin: 'palette' }),
  }, 'quick check contrôle rapide test smart model modèle');
  add({
    id: 'tune.stop', icon: 'stop', key: 'Escape', title: () => textOf('tn.pal.stop'), enabled: () => ['starting', 'running'].includes(app.tune.state.state),
    reason: () => textOf('tn.pal.noTest'), pin: () => ['starting', 'running'].includes(app.tune.state.state), run: () => app.abortTune('user'),
  }, 'stop arrêter test abort');
  add({
    id: 'tune.drill', icon: 'shield', title: () => textOf('tn.pal.drill'),
    enabled: () => !app.tuneInProgress, reason: () => textOf('tn.wz.busy'),
    run: () => openDrillDialog(app),
  }, 'drill exercice safety sécurité test');

  // Reached by their keys only.
  add({ id: 'palette.open', icon: 'search', key: 'Ctrl+K', hidden: true, title: () => textOf('sh.omni'), enabled: () => views.openPalette !== null, run: () => views.openPalette?.() });
  add({
    id: 'selection.rename', icon: 'pencil', key: 'F2', hidden: true, title: () => textOf('ol.act.rename'),
    when: () => views.outliner?.canRenameSelected() === true, run: () => views.outliner?.renameSelected(),
  });
  const deletable = () => {
    const sel = app.selection;
    return sel !== null && (sel.kind === 'zone' || sel.kind === 'radiator' || sel.kind === 'probe' || (sel.kind === 'profile' && sel.id !== '')
      || (sel.kind === 'sensor' && sel.id.startsWith('vs:')));
  };
  add({
    id: 'selection.delete', icon: 'trash', key: 'Delete', hidden: true, title: () => textOf('app.ask.remove'), when: deletable,
    run: async () => {
      const sel = app.selection;
      if (!sel || !deletable()) return;
      if (sel.kind === 'profile') {
        await app.profileOps.deleteProfile(sel.id);
        return;
      }
      if (sel.kind === 'probe') {
        app.probeOps.deleteProbe(sel.id);
        return;
      }
      if (sel.kind === 'sensor') {
        await app.probeOps.deleteLogical(sel.id, document.querySelector('#ol-body .row.sel'));
        return;
      }
      const ok = await askConfirm({ title: textOf('app.ask.zoneRemove').replace('{n}', zoneName(app, sel.id)), text: textOf('app.ask.zoneRemoveText'), confirmLabel: textOf('app.ask.remove'), danger: true });
      if (ok) app.rigOps.setZoneEnabled(sel.id, false);
    },
  });

  // Listed items ------------------------------------------------------------------------------------
  // A search reads the keywords of every item its title missed; the hardware views are built once
  // per listing for all of them rather than once per item.
  const hardwareNames = (): ((hwId: string) => string) => {
    let names: Map<string, string> | null = null;
    return (hwId) => {
      if (!names) {
        names = new Map();
        for (const hw of app.views.hardware) if (!names.has(hw.id)) names.set(hw.id, hw.name);
      }
      return names.get(hwId) ?? '';
    };
  };
  reg.registerProvider(() => {
    const hwName = hardwareNames();
    return app.channels.map((h) => ({
      id: `header:${h.id}`, group: 'headers', icon: h.kind === 'pump' ? 'pump' : 'fan',
      title: () => (h.dutyPct !== null ? `${h.name} · ${formatPct(h.dutyPct)}` : h.name),
      keywords: () => `${h.lhmName} ${h.id} ${hwName(h.hwId)}`,
      run: () => { app.select('channel', h.id, { origin: 'palette' }); app.revealCard('h-control'); },
    }));
  });
  reg.registerProvider(() => {
    const hwName = hardwareNames();
    return app.views.sensors.filter((s) => app.ui.showHiddenSensors || !s.hidden).map((s) => ({
      id: `sensor:${s.id}`, group: 'sensors', icon: sensorTypeIcon(s.type),
      title: () => (s.value !== null ? `${s.name} · ${sensorValueText(s.type, s.value, 0)}` : s.name),
      keywords: () => `${s.lhmName} ${hwName(s.hwId)}`,
      run: () => app.select('sensor', s.id, { origin: 'palette' }),
    }));
  });
  reg.registerProvider(() => zoneIds.map((id) => {
    const zone = zoneById(app.rig, id);
    const on = !!zone && zone.enabled !== false;
    const name = zoneName(app, id);
    return {
      id: on ? `zone:${id}` : `zone.enable:${id}`, group: 'zones' as const, icon: on ? 'fan' : 'plus',
      title: () => (on && zone ? `${name} · ${zoneFansText(app, zone)}` : textOf('app.cmd.zoneEnable').replace('{n}', name)),
      keywords: () => (on ? `${name} ${id} zone` : `${id} zone add ajouter`),
      enabled: () => on || !app.tuneInProgress, reason: () => textOf('tn.wz.busy'),
      run: () => { if (!on) app.rigOps.setZoneEnabled(id, true); app.select('zone', id, { origin: 'palette' }); },
    };
  }));
  reg.registerProvider(() => ['', ...app.profileOps.profiles].map((name) => ({
    id: `profile.apply:${name}`, group: 'profiles' as const, icon: 'profile',
    title: () => (name === '' ? textOf('app.profile.base') : textOf('app.cmd.profileApply').replace('{n}', name)),
    keywords: () => 'profile profil apply appliquer',
    enabled: () => !app.tuneInProgress && app.profileOps.activeProfile !== name, reason: () => textOf(app.tuneInProgress ? 'tn.wz.busy' : 'app.why.active'),
    run: () => app.profileOps.applyProfile(name),
  })));
  reg.registerProvider(() => curvePresets(app.uiSettings.curvePresets).map((p) => {
    const label = p.builtin ? textOf(presetLabelKey(p)) : p.name;
    return {
      id: `curvePreset:${p.name}`, group: 'presets' as const, icon: 'curve',
      title: () => { const id = selHeader(); return ownedSel() && id ? textOf('app.cmd.presetApplyTo').replace('{n}', label).replace('{h}', app.channel(id)?.name ?? id) : textOf('app.cmd.presetApply').replace('{n}', label); },
      keywords: () => (p.builtin ? `preset préréglage builtin ${p.name}` : 'preset préréglage custom'),
      enabled: () => !app.tuneInProgress && ownedSel(), reason: () => textOf(app.tuneInProgress ? 'tn.wz.busy' : 'app.why.selectOwned'),
      run: () => { const id = selHeader(); if (id && ownedSel()) applyPresetToChannel(app, id, p); },
    };
  }));
}
