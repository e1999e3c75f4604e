// The About tab: name, tagline, version, the manual update check, the web site, privacy, and the
// credits of the outside projects with their licence texts on demand.

import gpl2 from '../../assets/licenses/GPL-2.0.txt';
import lgpl21 from '../../assets/licenses/LGPL-2.1.txt';
import mpl2 from '../../assets/licenses/MPL-2.0.txt';
import type { AppHost } from '../app/app_host';
import { updateCheckFailedText } from '../app/host_update_ops';
import { errorMessage } from '../base/json';
import { createEl, setAttr, setDisabled, setHidden, setText } from '../kit/dom';
import { textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { makeButton } from '../kit/controls';
import { group, settingRow } from '../kit/cards';

export const SITE_URL = 'https://kestrova.quorel.com/';
export const PAWNIO_VERSION = '2.2.0';
/** Whether the program's own site offers the driver's source archive (not yet). */
export const SITE_HOSTS_SOURCES = false;

/** The licence texts by file name; the PawnIO exception notice is not available in this build. */
export const LICENCE_FILES: Readonly<Record<string, string>> = {
  'GPL-2.0.txt': gpl2, 'LGPL-2.1.txt': lgpl21, 'MPL-2.0.txt': mpl2, 'PawnIO-exception.txt': '',
};

export interface Credit { project: string; chip: string; note: () => string; url: string; texts: { name: string | null; text: string }[]; extra: (() => string)[] }

const textOfFile = (name: string): string => (LICENCE_FILES[name] ?? '').trim() === '' ? '' : LICENCE_FILES[name] ?? '';

export function credits(): Credit[] {
  const gpl = textOfFile('GPL-2.0.txt');
  const exception = textOfFile('PawnIO-exception.txt');
  const lgpl = textOfFile('LGPL-2.1.txt');
  const mpl = textOfFile('MPL-2.0.txt');
  const pawnTexts: { name: string | null; text: string }[] = [];
  if (gpl) pawnTexts.push({ name: 'GPL-2.0-or-later', text: exception ? `${exception}\n\n${gpl}` : gpl });
  if (lgpl) pawnTexts.push({ name: 'LGPL-2.1', text: lgpl });
  return [
    { project: 'LibreHardwareMonitorLib', chip: 'MPL-2.0', note: () => textOf('sh.about.lhmNote'), url: 'https://github.com/LibreHardwareMonitor/LibreHardwareMonitor',
      texts: mpl ? [{ name: null, text: mpl }] : [], extra: [] },
    { project: 'PawnIO', chip: 'GPL-2.0-or-later · LGPL-2.1', note: () => textOf('sh.about.pawnioNote'), url: 'https://pawnio.eu/', texts: pawnTexts,
      extra: [() => textOf('sh.about.pawnioSource').replace('{v}', PAWNIO_VERSION), () => textOf(SITE_HOSTS_SOURCES ? 'sh.about.pawnioOffer' : 'sh.about.pawnioUnverified')] },
    { project: 'three.js', chip: 'MIT', note: () => textOf('sh.about.threeNote'), url: 'https://threejs.org/', texts: [], extra: [] },
    { project: textOf('sh.about.shellName'), chip: 'MIT / Apache-2.0', note: () => textOf('sh.about.shellNote'), url: 'https://github.com/', texts: [], extra: [] },
  ];
}

let openText: string | null = null;

export function licenceRow(app: AppHost, c: Credit): HTMLElement {
  const blocks: HTMLElement[] = [];
  const toggles: HTMLButtonElement[] = [];
  c.texts.forEach((t) => {
    const key = t.name ? `${c.project}:${t.name}` : c.project;
    const pre = createEl('pre', { class: 'lic-text', tabindex: '0', hidden: openText !== key }, t.text);
    const label = () => `${textOf(pre.hidden ? 'sh.about.showText' : 'sh.about.hideText')}${t.name ? ` · ${t.name}` : ''}`;
    const b = createEl('button', { type: 'button', class: 'link-btn', 'aria-expanded': String(!pre.hidden) }, label());
    b.addEventListener('click', () => {
      setHidden(pre, !pre.hidden);
      setAttr(b, 'aria-expanded', String(!pre.hidden));
      setText(b, label());
      openText = pre.hidden ? null : key;
    });
    blocks.push(pre);
    toggles.push(b);
  });
  const link = createEl('button', { type: 'button', class: 'icon-btn sm', title: c.url, 'aria-label': c.url }, iconSvg('external', 's12'));
  link.addEventListener('click', () => app.program.openUrl(c.url));
  return createEl('div', { class: 'lic' },
    createEl('div', { class: 'lic-top' }, createEl('b', null, c.project), createEl('span', { class: 'chip quiet mono' }, c.chip), createEl('span', { class: 'grow' }),
      createEl('span', { class: 'lic-acts' }, ...toggles, link)),
    createEl('div', { class: 'hint' }, c.note()), ...c.extra.map((x) => createEl('div', { class: 'hint xs' }, x())), ...blocks);
}

export function buildAboutTab(host: HTMLElement, app: AppHost): { refresh(): void } {
  const ver = createEl('b', { class: 'mono' }, app.appVersion);
  const upd = createEl('span', { class: 'hint', role: 'status' }, textOf('sh.about.updatesHint'));
  const check = makeButton({ label: textOf('sh.about.checkNow'), icon: 'refresh', size: 'md', title: textOf('tb.update') });
  check.addEventListener('click', () => {
    if (check.disabled) return;
    setDisabled(check, true);
    check.classList.add('busy');
    setText(upd, textOf('update.checking'));
    // The line beside the button says how the check ended: no toast repeats it.
    void app.updates.checkUpdate(true, false).then((outcome) => {
      const u = app.updates.update;
      if (outcome.kind === 'error') setText(upd, updateCheckFailedText(outcome.error));
      else setText(upd, u ? textOf('sh.about.found').replace('{v}', u.version) : textOf('update.upToDate'));
    }, (err: unknown) => setText(upd, updateCheckFailedText(errorMessage(err)))).finally(() => {
      setDisabled(check, false);
      check.classList.remove('busy');
    });
  });
  const site = makeButton({ label: new URL(SITE_URL).host, icon: 'external', size: 'md', onClick: () => app.program.openUrl(SITE_URL) });
  host.replaceChildren(
    createEl('div', { class: 'about-head' },
      createEl('svg', { class: 'logo', viewBox: '0 0 24 24', width: '40', height: '40', 'aria-hidden': 'true' },
        createEl('circle', { class: 'ring', cx: '12', cy: '12', r: '8.6' }), createEl('circle', { class: 'core', cx: '12', cy: '12', r: '3.6' })),
      createEl('div', null, createEl('div', { class: 'wordmark' }, 'Kes', createEl('b', null, 'trova')), createEl('div', { class: 'hint' }, textOf('sh.about.tagline')))),
    group('sh.about.app',
      settingRow(textOf('sh.about.version'), createEl('span', null, textOf('sh.about.channel'), ' ', ver)),
      settingRow(textOf('sh.about.updates'), createEl('div', { class: 'btn-row' }, upd, check)),
      settingRow(textOf('sh.about.site'), site, { desc: textOf('sh.about.siteHint') }),
      settingRow(textOf('sh.about.privacy'), null, { desc: textOf('sh.about.privacyHint') })),
    group('sh.about.licenses', createEl('p', { class: 'hint' }, textOf('sh.about.licensesHint')), ...credits().map((c) => licenceRow(app, c))));
  return { refresh: () => setText(ver, app.appVersion) };
}
