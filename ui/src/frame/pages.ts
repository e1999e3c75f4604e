// The inspector's page dispatcher, and the plain pages the frame shows until the workspaces'
// own page builders are registered in their place.

import type { AppHost } from '../app/app_host';
import { healthText, modeText, sensorValueText, waitForEngine } from '../core/health';
import { createEl } from '../kit/dom';
import { formatPct, formatSpeed, formatTemp, textOf } from '../kit/i18n';
import { makeButton, primaryButton } from '../kit/controls';
import { dotOf } from '../kit/status';
import type { InspectorPage, PageBuilder, PageBuilders } from '../app/contributions';
import type { Inspector } from './inspector';
import { Disposables } from '../core/lifecycle';

export type { PageBuilder, PageBuilders };

const KIND_BUILDER: Readonly<Record<string, string>> = {
  channel: 'headerPage', sensor: 'sensorPage', profile: 'profilePage', case: 'casePage', zone: 'zonePage', pack: 'packPage',
  radiator: 'radiatorPage', loop: 'loopPage', pump: 'pumpPage', component: 'smartComponentPage', actuator: 'actuatorGroupPage',
  report: 'trialReportPage', tuneReport: 'testReportPage', probe: 'probePage', health: 'healthReportPage',
};

const WS_BUILDER: Readonly<Record<string, string>> = {
  control: 'controlWorkspacePage', sensors: 'sensorsWorkspacePage', smart: 'smartWorkspacePage', cooling: 'coolingOverviewPage',
};

/** The page of the controller's state; null for a selection kind that has no page. */
export function inspectorPageFor(app: AppHost, builders: PageBuilders, d: Disposables): InspectorPage | null {
  const sel = app.selection;
  let name: string | undefined;
  let id = '';
  if (!sel) name = WS_BUILDER[app.workspace] ?? 'coolingOverviewPage';
  else if (sel.kind === 'tune') {
    name = sel.id === 'live' ? 'liveTestPage' : 'testWizardPage';
    id = sel.id;
  } else {
    name = KIND_BUILDER[sel.kind];
    id = sel.id;
  }
  if (!name) return null;
  const b = builders[name] ?? plainPage(name);
  return b(app, id, d);
}

/**
 * Builds the controller's page and shows it; each build gets a store of its own, which the
 * inspector keeps while the page is on screen. Throws what the builder throws, leaking nothing.
 */
export function showPageOf(app: AppHost, builders: PageBuilders, inspector: Inspector, force = false): void {
  const d = new Disposables();
  try {
    const page = inspectorPageFor(app, builders, d);
    if (page) inspector.show(page, force, d);
    else d.dispose();
  } catch (err) {
    d.dispose();
    throw err;
  }
}


function plainPage(name: string): PageBuilder {
  return (app, id) => ({
    key: `${name}:${id}`, sig: app.lang, tile: { icon: 'info', tone: 'quiet' }, kicker: textOf('in.plain.kicker'),
    title: id || textOf(`in.plain.${name.startsWith('tune') || name.startsWith('test') || name.startsWith('smart') ? 'smart' : 'other'}`),
    cards: [{ id: 'plain', title: textOf('in.plain.title'), body: () => createEl('p', { class: 'hint' }, textOf('in.plain.text')) }],
  });
}

function workspacePage(ws: string): PageBuilder {
  return (app) => {
    const chans = app.channels;
    const owned = chans.filter((c) => c.owned).length;
    return {
      key: `ws:${ws}`, sig: `${app.lang}|${chans.length}|${owned}`, tile: { icon: ws === 'control' ? 'curve' : ws === 'sensors' ? 'thermo' : ws === 'smart' ? 'wand' : 'case', tone: 'info' },
      kicker: textOf('in.ws.kicker'), title: textOf(`in.ws.${ws}`),
      chips: () => [createEl('span', { class: 'chip quiet' }, createEl('i', { class: `dot ${app.engine.link === 'connected' ? 'ok' : 'sync'}` }), textOf(`hl.engine.${app.engine.link}`))],
      cards: [{
        id: `ws-${ws}`, title: textOf('in.ws.summary'),
        summary: () => textOf('in.ws.counts').replace('{h}', String(app.channels.length)).replace('{o}', String(app.channels.filter((c) => c.owned).length)),
        body: () => createEl('p', { class: 'hint' }, textOf(`in.ws.${ws}Hint`)),
      }],
    };
  };
}

const headerPage: PageBuilder = (app, id) => {
  const h = app.channel(id);
  const owned = h?.owned === true;
  const identifyBtn = makeButton({
    label: textOf('fan.identify'), icon: 'target', size: 'xs', act: 'identify',
    onClick: (ev) => {
      if (app.fan.identifying()?.control === id) app.fan.stopIdentify();
      else void app.fan.identify(id, ev.currentTarget as Element);
    },
  });
  identifyBtn.setAttribute('data-ident', id);
  identifyBtn.setAttribute('data-fkey', `ident:${id}`);
  const chips = () => {
    const v = app.channel(id);
    if (!v) return [];
    const ident = app.fan.identifying();
    return [
      createEl('span', { class: 'chip quiet', title: healthText(v.health, v.reason) }, createEl('i', { class: `dot ${dotOf(v.health)}` }), modeText(v.mode, v.manualPct)),
      ident?.control === id ? createEl('span', { class: 'chip acc ident-left' }, textOf('ol.identifyLeft').replace('{n}', String(ident.leftS))) : null,
    ];
  };
  return {
    key: `channel:${id}`, sig: `${app.lang}|${owned}|${h?.kind ?? ''}|${h?.present ?? false}`,
    tile: { icon: h?.kind === 'pump' ? 'drop' : 'fan', color: 'var(--accent)', dot: dotOf(h?.health ?? 'idle') },
    kicker: h?.lhmName ?? id,
    title: { label: textOf('ol.act.rename'), value: h?.name ?? id, onInput: () => {}, onCommit: (t: string) => app.profileOps.rename('channel', id, t) },
    actions: [identifyBtn],
    chips,
    refresh: () => {
      const ident = app.fan.identifying();
      identifyBtn.querySelector('.lbl')!.textContent = ident?.control === id ? textOf('fan.stopIdentify') : textOf('fan.identify');
      if (ident?.control !== id) waitForEngine(identifyBtn, app.engine, textOf('fan.identifyHint'));
    },
    cards: [{
      id: 'h-control', title: textOf('in.h.control'),
      summary: () => {
        const v = app.channel(id);
        return v ? `${formatPct(v.dutyPct)} · ${formatSpeed(v.rpm)}` : '—';
      },
      body: () => createEl('div', { class: 'btn-row' },
        owned
          ? makeButton({ label: textOf('ol.menu.release'), icon: 'bios', size: 'md', act: 'release', onClick: () => app.fan.releaseChannel(id) })
          : primaryButton({ label: textOf('ol.menu.take'), icon: 'power', act: 'take', onClick: () => app.fan.takeControl(id) }),
        makeButton({ label: textOf('fan.calibrate'), icon: 'radar', size: 'md', act: 'calibrate', disabled: !owned || !h?.fanSensorId,
          onClick: (ev) => { void app.fan.calibrate(id, ev.currentTarget as Element); } })),
    }, {
      id: 'h-temp', title: textOf('in.h.temp'), summary: () => formatTemp(app.channel(id)?.tempC ?? null, 1),
      body: () => createEl('p', { class: 'hint' }, textOf('in.h.tempHint')),
    }],
  };
};

const profilePage: PageBuilder = (app, name) => ({
  key: `profile:${name}`, sig: `${app.lang}|${app.profileOps.activeProfile === name}`,
  tile: { icon: 'profile', tone: 'info' }, kicker: textOf('shell.profile'),
  title: name === '' ? textOf('ol.base')
    : { label: textOf('ol.act.rename'), value: name, onInput: () => {}, onCommit: (t: string) => app.profileOps.rename('profile', name, t) },
  actions: [makeButton({ label: textOf('ol.act.apply'), icon: 'check', size: 'xs', act: 'apply', disabled: app.profileOps.activeProfile === name,
    onClick: () => { void app.profileOps.applyProfile(name); } })],
  cards: [{
    id: 'prof-sum', title: textOf('in.prof.title'),
    summary: () => (app.profileOps.activeProfile === name ? textOf('ol.mark.active') : ''),
    body: () => createEl('p', { class: 'hint' }, name === '' ? textOf('ol.baseTitle') : textOf('in.prof.hint')),
  }],
});

const sensorPage: PageBuilder = (app, id) => {
  const s = app.views.sensor(id);
  return {
    key: `sensor:${id}`, sig: `${app.lang}|${s?.type ?? ''}`, tile: { icon: 'thermo', tone: 'info' }, kicker: s?.lhmName ?? id,
    title: { label: textOf('ol.act.rename'), value: s?.name ?? id, onInput: () => {}, onCommit: (t: string) => app.profileOps.rename('sensor', id, t) },
    cards: [{
      id: 's-value', title: textOf('in.s.value'), summary: () => {
        const v = app.views.sensor(id);
        return v ? sensorValueText(v.type, v.value, 1) : '—';
      },
      body: () => createEl('p', { class: 'hint' }, s?.lhmName ?? id),
    }],
  };
};

export function plainPageBuilders(): PageBuilders {
  return {
    coolingOverviewPage: workspacePage('cooling'),
    controlWorkspacePage: workspacePage('control'),
    sensorsWorkspacePage: workspacePage('sensors'),
    smartWorkspacePage: workspacePage('smart'),
    headerPage,
    profilePage,
    sensorPage,
  };
}
