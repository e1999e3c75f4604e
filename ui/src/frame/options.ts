// Options: the modal of the program's settings with its five tabs. Every change takes effect and
// is saved at once. General lives here; Engine, Tray and About have files of their own.

import { mountFanLibrary } from '../cooling/fan_library';
import type { AppHost } from '../app/app_host';
import type { SensorView } from '../core/host_views';
import { errorMessage } from '../base/json';
import { createEl, focusables, setAttr, setDisabled, setHidden, setText } from '../kit/dom';
import { applyStaticLabels, labelText, onLanguageChange, textOf, type Lang } from '../kit/i18n';
import { segmented, toggleSwitch, makeButton } from '../kit/controls';
import { motionSetting, setMotionSetting, type MotionSetting } from '../kit/easing';
import { group, settingRow } from '../kit/cards';
import { isMenuOpen, topModal } from '../kit/surfaces';
import { buildAboutTab } from './about';
import { buildEngineTab } from './options_engine';
import { TrayConfig } from './tray_editor';
import { sceneLookInUse } from '../scene/look_probe';

export const OPTION_TABS = ['general', 'engine', 'tray', 'library', 'about'] as const;
export type OptionsTab = (typeof OPTION_TABS)[number];
export const OPTIONS_REFRESH_MS = 1000;

interface Panel { refresh(): void; savedText?(): string | null }

/**
 * The sensors a tray icon may show: temperatures, without the logical sensors that cannot give
 * one (invalid, or mixing sensors of several kinds).
 */
export function traySensorChoices(sensors: readonly Pick<SensorView, 'id' | 'name' | 'type' | 'logical'>[]): { id: string; name: string }[] {
  return sensors.filter((s) => s.type === 'Temperature' && !(s.logical && (s.logical.mixed || s.logical.state === 'invalid')))
    .map((s) => ({ id: s.id, name: s.name }));
}

// A program without the autostart command (it answers "unknown command") cannot start with the
// system: the switches then stay off and disabled, with a line saying so, until the page reloads.
let autostartUnsupported = false;
const unknownCommand = (e: unknown): boolean => /^unknown command\b/.test(errorMessage(e));

function buildGeneralTab(host: HTMLElement, app: AppHost): Panel {
  const lang = segmented({
    items: [{ value: 'en', label: 'English' }, { value: 'fr', label: 'Français' }], value: app.lang, label: textOf('options.general.language'),
    onChange: (v) => app.ui.setLanguage(v as Lang),
  });
  lang.querySelectorAll('button').forEach((b) => b.setAttribute('lang', b.getAttribute('data-value') ?? ''));
  const anim = segmented({
    items: ['60', '30', '15', 'off'].map((v) => ({ value: v, label: v === 'off' ? textOf('sh.gen.animStill') : v })), value: motionSetting(), label: textOf('sh.gen.animFps'),
    onChange: (v) => setMotionSetting(v as MotionSetting),
  });
  const err = createEl('div', { class: 'form-err', role: 'alert' });
  const launch = toggleSwitch({ checked: app.uiSettings.launchAtStartup, label: textOf('options.startup.launch'), size: 'sm' });
  const minimized = toggleSwitch({ checked: app.uiSettings.launchMinimized, label: textOf('options.startup.minimized'), size: 'sm', disabled: !app.uiSettings.launchAtStartup });
  const inputs = [launch, minimized].map((l) => l.querySelector('input') as HTMLInputElement);
  const [li, mi] = inputs as [HTMLInputElement, HTMLInputElement];
  li.id = 'opt-launch-startup';
  mi.id = 'opt-launch-minimized';
  const paintStartup = () => {
    setDisabled(li, autostartUnsupported);
    setDisabled(mi, autostartUnsupported || !li.checked);
    if (autostartUnsupported) setText(err, textOf('options.startup.unsupported'));
  };
  const onStartup = async () => {
    setDisabled(mi, !li.checked);
    setText(err, '');
    try {
      await app.ui.setLaunchAtStartup(li.checked, li.checked && mi.checked);
    } catch (e) {
      autostartUnsupported ||= unknownCommand(e);
      setText(err, errorMessage(e));
      li.checked = app.uiSettings.launchAtStartup;
      mi.checked = app.uiSettings.launchMinimized;
      paintStartup();
    }
  };
  li.addEventListener('change', () => { void onStartup(); });
  mi.addEventListener('change', () => { void onStartup(); });
  const status = createEl('div', { class: 'hint', role: 'status' });
  const exp = makeButton({ label: textOf('sh.gen.export'), title: textOf('options.general.backupExport'), icon: 'download', size: 'md' });
  const imp = makeButton({ label: textOf('sh.gen.restore'), title: textOf('options.general.backupImport'), icon: 'folder', size: 'md' });
  exp.id = 'opt-config-export';
  imp.id = 'opt-config-import';
  exp.addEventListener('click', () => {
    setText(status, '');
    setDisabled(exp, true);
    void app.backup.exportConfig().then(() => setText(status, textOf('options.general.backupSaved')),
      (e: unknown) => setText(status, labelText(textOf('sh.gen.exportFailed'), errorMessage(e)))).finally(() => { setDisabled(exp, false); });
  });
  imp.addEventListener('click', () => {
    setText(status, '');
    void app.backup.importConfig(imp).catch((e: unknown) => setText(status, labelText(textOf('options.general.backupFailed'), errorMessage(e))));
  });
  const perf = [settingRow(textOf('sh.gen.animFps'), anim, { desc: textOf('sh.gen.animFpsHint') })];
  // Said only when the 3D view fell back to its simple look (no graphics acceleration).
  if (sceneLookInUse() === 'simple') {
    perf.push(settingRow(textOf('sh.gen.look'), createEl('span', { class: 'chip quiet', id: 'opt-scene-look' }, textOf('sh.gen.lookSimple')), { desc: textOf('sh.gen.lookSimpleHint') }));
  }
  host.replaceChildren(
    group('sh.gen.interface', settingRow(textOf('options.general.language'), lang, { desc: textOf('options.general.languageHint') })),
    group('sh.gen.perf', ...perf),
    group('sh.gen.startup',
      settingRow(textOf('options.startup.launch'), launch, { desc: textOf('options.startup.launchHint') }),
      settingRow(textOf('options.startup.minimized'), minimized, { desc: textOf('options.startup.minimizedHint') }), err,
      settingRow(textOf('sh.gen.close'), createEl('span', { class: 'chip quiet' }, textOf('sh.gen.closeChip')), { desc: textOf(app.program.hasWindow ? 'sh.gen.closeHint' : 'app.host.noWindow') })),
    group('sh.gen.backup', settingRow(textOf('options.general.backup'), createEl('div', { class: 'btn-row' }, exp, imp), { desc: textOf('options.general.backupHint') }), status));
  paintStartup();
  return {
    refresh: () => {
      lang.setValue(app.lang);
      anim.setValue(motionSetting());
      if (document.activeElement !== li) li.checked = app.uiSettings.launchAtStartup;
      if (document.activeElement !== mi) mi.checked = app.uiSettings.launchMinimized;
      paintStartup();
    },
  };
}

export class Options {
  private tab: OptionsTab = 'general';
  private returnTo: HTMLElement | null = null;
  private readonly panels = new Map<OptionsTab, Panel>();
  private tray: TrayConfig | null = null;
  private libraryStale = false;

  constructor(private readonly modal: HTMLElement, private readonly app: AppHost) {
    const nav = modal.querySelector('.opt-nav');
    const tabs = this.tabButtons();
    for (const b of tabs) {
      b.setAttribute('role', 'tab');
      b.addEventListener('click', () => this.showOptionsTab(b.getAttribute('data-options-tab') as OptionsTab));
    }
    nav?.addEventListener('keydown', (ev) => {
      const k = (ev as KeyboardEvent).key;
      if (k !== 'ArrowDown' && k !== 'ArrowUp') return;
      ev.preventDefault();
      const i = OPTION_TABS.indexOf(this.tab);
      const next = OPTION_TABS[(i + (k === 'ArrowDown' ? 1 : -1) + OPTION_TABS.length) % OPTION_TABS.length] as OptionsTab;
      this.showOptionsTab(next);
      tabs.find((b) => b.getAttribute('data-options-tab') === next)?.focus();
    });
    const close = modal.querySelector<HTMLElement>('#options-close');
    close?.addEventListener('click', () => this.closeOptions());
    let downOnBackdrop = false;
    modal.addEventListener('pointerdown', (ev) => { downOnBackdrop = ev.target === modal; });
    modal.addEventListener('click', (ev) => {
      if (ev.target === modal && downOnBackdrop) this.closeOptions();
      downOnBackdrop = false;
    });
    modal.addEventListener('keydown', (ev) => this.onKey(ev));
    this.translate();
    onLanguageChange(() => {
      const fkey = (document.activeElement as HTMLElement | null)?.getAttribute?.('data-fkey');
      this.translate();
      for (const t of [...this.panels.keys()]) {
        if (t === 'library' && !(this.optionsOpen() && this.tab === 'library')) {
          this.libraryStale = true;
          continue;
        }
        // The tray editor takes the settings afresh, as on every show of its tab.
        if (t === 'tray') this.tray?.setUi(this.app.uiSettings);
        else this.buildOptionsTab(t);
      }
      if (fkey) modal.querySelector<HTMLElement>(`[data-fkey="${fkey}"]`)?.focus();
    });
    setInterval(() => {
      if (this.optionsOpen() && this.tab !== 'library' && this.tab !== 'about') this.panels.get(this.tab)?.refresh();
      this.paintSaved();
    }, OPTIONS_REFRESH_MS);
  }

  private tabButtons(): HTMLButtonElement[] {
    return [...this.modal.querySelectorAll<HTMLButtonElement>('[data-options-tab]')];
  }

  private translate(): void {
    applyStaticLabels(this.modal);
    const close = this.modal.querySelector('#options-close');
    if (close) {
      setAttr(close, 'title', textOf('common.close'));
      setAttr(close, 'aria-label', textOf('common.close'));
    }
    const title = this.modal.querySelector('#options-title');
    if (title) setText(title, textOf(`sh.opt.${this.tab}`));
    this.paintSaved();
  }

  /** The head's save label: the current panel's own word when its settings are not all in force. */
  private paintSaved(): void {
    const label = this.modal.querySelector('.opt-saved');
    if (label) setText(label, this.panels.get(this.tab)?.savedText?.() ?? textOf('sh.opt.saved'));
  }

  optionsOpen(): boolean {
    return !this.modal.classList.contains('hidden');
  }

  openOptions(tab: string = 'general'): void {
    const t = (OPTION_TABS as readonly string[]).includes(tab) ? tab as OptionsTab : 'general';
    const wasClosed = !this.optionsOpen();
    if (wasClosed) this.returnTo = document.activeElement as HTMLElement | null;
    this.showOptionsTab(t);
    this.modal.classList.remove('hidden');
    if (wasClosed) this.tabButtons().find((b) => b.getAttribute('data-options-tab') === t)?.focus();
  }

  closeOptions(): void {
    if (!this.optionsOpen()) return;
    this.modal.classList.add('hidden');
    const back = this.returnTo;
    this.returnTo = null;
    if (back && back.isConnected && back !== document.body) back.focus();
  }

  showOptionsTab(tab: OptionsTab): void {
    this.tab = tab;
    for (const b of this.tabButtons()) {
      const on = b.getAttribute('data-options-tab') === tab;
      b.classList.toggle('active', on);
      setAttr(b, 'aria-selected', String(on));
      setAttr(b, 'tabindex', on ? '0' : '-1');
    }
    for (const p of this.modal.querySelectorAll<HTMLElement>('[data-options-panel]')) setHidden(p, p.getAttribute('data-options-panel') !== tab);
    if (!this.panels.has(tab) || (tab === 'library' && this.libraryStale)) this.buildOptionsTab(tab);
    else this.panels.get(tab)?.refresh();
    if (tab === 'tray') this.tray?.setUi(this.app.uiSettings);
    const title = this.modal.querySelector('#options-title');
    if (title) setText(title, textOf(`sh.opt.${tab}`));
    this.paintSaved();
    const scroll = this.modal.querySelector('.opt-scroll');
    if (scroll) scroll.scrollTop = 0;
  }

  private buildOptionsTab(tab: OptionsTab): void {
    const panel = this.modal.querySelector<HTMLElement>(`[data-options-panel="${tab}"]`);
    if (!panel) return;
    const app = this.app;
    if (tab === 'general') this.panels.set(tab, buildGeneralTab(panel, app));
    else if (tab === 'engine') this.panels.set(tab, buildEngineTab(panel, app, () => this.paintSaved()));
    else if (tab === 'about') this.panels.set(tab, buildAboutTab(panel.querySelector<HTMLElement>('#about-host') ?? panel, app));
    else if (tab === 'tray') {
      if (!this.tray) {
        const host = panel.querySelector<HTMLElement>('#tray-config-host') ?? panel;
        this.tray = new TrayConfig(host, {
          tempSensors: () => traySensorChoices(app.views.sensors),
          onChange: (ui) => app.ui.editUi((u) => { u.tray = ui.tray; }),
          tempOf: (id) => app.views.sensor(id)?.value ?? null,
        });
        this.tray.setUi(app.uiSettings);
      }
      const tray = this.tray;
      this.panels.set(tab, { refresh: () => tray.refreshPreview() });
    } else {
      const host = panel.querySelector<HTMLElement>('#fanlib-host') ?? panel;
      this.libraryStale = false;
      try {
        this.panels.set(tab, mountFanLibrary(host, app));
      } catch (err) {
        console.error('[options] fan library:', err);
        host.replaceChildren(createEl('div', { class: 'notice bad' }, createEl('b', null, textOf('sh.opt.library')), ' ', textOf('sh.opt.libraryLater')));
        this.panels.set(tab, { refresh: () => {} });
      }
    }
  }

  private onKey(ev: KeyboardEvent): void {
    if (ev.key === 'Escape') {
      if (isMenuOpen() || topModal()) return;
      const a = document.activeElement as HTMLInputElement | null;
      ev.preventDefault();
      ev.stopPropagation();
      if (a && this.modal.contains(a) && a.tagName === 'INPUT' && !['checkbox', 'range', 'radio'].includes(a.type)) {
        a.blur();
        return;
      }
      this.closeOptions();
      return;
    }
    if (ev.key === 'Tab') {
      const dialog = this.modal.querySelector<HTMLElement>('.opt-modal') ?? this.modal;
      const f = focusables(dialog);
      const first = f[0];
      const last = f[f.length - 1];
      if (!first || !last) return;
      const a = document.activeElement;
      if (ev.shiftKey && (a === first || !dialog.contains(a))) {
        ev.preventDefault();
        last.focus();
      } else if (!ev.shiftKey && (a === last || !dialog.contains(a))) {
        ev.preventDefault();
        first.focus();
      }
      ev.stopPropagation();
    }
  }
}

/** Wires the static Options modal of the page to the program. */
export function mountOptions(modal: HTMLElement, app: AppHost): Options {
  return new Options(modal, app);
}
