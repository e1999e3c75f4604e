// The profile pages: Base with the profile list, and a named profile with its overrides per header
// and the rules that switch to it by foreground program. The profile operations are AppHost's.

import type { AppHost } from '../app/app_host';
import type { InspectorPage, LentCards } from '../app/contributions';
import type { Disposables } from '../core/lifecycle';
import { deepCopy, isObject, jsonText, type JsonObject } from '../base/json';
import { iconButton, linkButton, makeButton, toggleSwitch } from '../kit/controls';
import { createEl } from '../kit/dom';
import { countText, fillTemplate, textOf } from '../kit/i18n';
import { iconSvg } from '../kit/icons';
import { labelChip } from '../kit/status';
import { openMenu, type MenuItem } from '../kit/surfaces';
import { overrideDiff, overrideSlicesOf } from './model/profile_model';

export const MAX_RUNNING_PROGRAMS = 14;
const SECTION_TEXT: Record<string, string> = {
  mix: 'ct.p.diffMix', curve: 'ct.p.diffCurve', feedForward: 'ct.p.diffFf', slew: 'ct.p.diffSlew', gust: 'ct.p.diffGust', output: 'ct.p.diffOut',
};

const profileOf = (app: AppHost, name: string): JsonObject | null => {
  const map = isObject(app.config.profiles) ? app.config.profiles : {};
  const p = map[name];
  return isObject(p) ? p : null;
};
const overridesOf = (p: JsonObject | null): JsonObject => (p && isObject(p.channelOverrides) ? p.channelOverrides : {});
export const rulesOf = (app: AppHost): JsonObject[] => (Array.isArray(app.config.profileRules) ? app.config.profileRules.filter(isObject) : []);
const ruleProcess = (r: JsonObject): string => {
  const m = isObject(r.match) ? r.match : r;
  return typeof m.process === 'string' ? m.process : '';
};

export function profileApplyButton(app: AppHost, name: string): HTMLButtonElement {
  const active = app.profileOps.activeProfile === name;
  return makeButton({
    label: textOf('ct.p.apply'), icon: 'check', size: 'xs', act: 'apply', disabled: active, disabledReason: textOf('ct.p.active'),
    onClick: () => { void app.profileOps.applyProfile(name); },
  });
}

/** What the profile list shows, in one string: a list on screen is built again when it changes. */
export function profileListKey(app: AppHost): string {
  return JSON.stringify([app.profileOps.profiles.map((n) => [n, Object.keys(overridesOf(profileOf(app, n))).length]), app.profileOps.activeProfile, app.profileOps.profileAuto]);
}

export function profileList(app: AppHost): HTMLElement {
  const rows = ['', ...app.profileOps.profiles].map((name) => {
    const active = app.profileOps.activeProfile === name;
    const meta = active
      ? labelChip(app.profileOps.profileAuto ? `${textOf('ct.p.active')} · ${textOf('ct.p.auto')}` : textOf('ct.p.active'), 'acc')
      : name ? labelChip(countText(textOf('ct.p.ovN'), Object.keys(overridesOf(profileOf(app, name))).length), 'quiet') : null;
    return createEl('div', { class: 'li-row', 'data-profile': name },
      createEl('button', { type: 'button', class: 'li-main', onClick: () => app.select('profile', name) },
        iconSvg('profile', 's12'), createEl('span', { class: 'lbl' }, name || textOf('ct.p.base'))),
      meta,
      iconButton({ icon: 'check', label: `${textOf('ct.p.apply')} ${name || textOf('ct.p.base')}`, size: 'xs', disabled: active, disabledReason: textOf('ct.p.active'),
        onClick: () => { void app.profileOps.applyProfile(name); } }));
  });
  return createEl('div', { class: 'pr-list' }, ...rows,
    makeButton({ label: textOf('ct.p.saveAs'), icon: 'plus', size: 'xs', act: 'save-as', onClick: (ev) => { void app.profileOps.saveProfileAs(ev.currentTarget as Element); } }));
}

export async function renameProfileDialog(app: AppHost, name: string, anchor: Element | null): Promise<void> {
  const next = await app.surfaces.prompt({
    title: textOf('ct.p.renameTitle'), label: textOf('ct.p.rename'), okLabel: textOf('ct.p.renameOk'), value: name,
    validate: (t) => {
      const v = t.trim();
      if (v === '') return textOf('ct.p.nameRequired');
      if (v !== name && app.profileOps.profiles.includes(v)) return textOf('ct.p.renameTaken');
      return null;
    },
  }, anchor);
  const v = next?.trim() ?? '';
  if (!v || v === name || app.profileOps.profiles.includes(v)) return;
  app.profileOps.renameProfile(name, v);
  if (app.profileOps.profiles.includes(v)) app.select('profile', v);
}

export function profileOverridesList(app: AppHost, name: string): HTMLElement {
  const ov = overridesOf(profileOf(app, name));
  const owned = app.channels.filter((h) => h.owned).map((h) => h.id);
  const ids = [...owned, ...Object.keys(ov).filter((k) => !owned.includes(k))];
  const rows = ids.map((id) => {
    const h = app.channel(id);
    const hname = h?.name ?? id;
    const ch = app.channelConfig(id);
    const o = ov[id];
    const included = isObject(o);
    const diff = included ? overrideDiff(ch, o) : [];
    const text = !included ? '' : diff.length > 0 ? diff.map((k) => textOf(SECTION_TEXT[k] ?? k)).join(', ') : textOf('ct.p.same');
    const sw = toggleSwitch({
      checked: included, label: `${textOf('ct.p.include')} · ${hname}`, size: 'sm', disabled: !ch && !included,
      onChange: (on) => app.profileOps.editProfile(name, (p) => {
        const map = isObject(p.channelOverrides) ? p.channelOverrides : (p.channelOverrides = {});
        if (on) {
          const cur = app.channelConfig(id);
          if (cur) map[id] = overrideSlicesOf(cur);
        } else delete map[id];
      }),
    });
    return createEl('div', { class: `li-row${included ? '' : ' dim'}`, 'data-header': id },
      iconSvg(h?.kind === 'pump' ? 'pump' : 'fan', 's12'), createEl('span', { class: 'lbl' }, hname),
      createEl('span', { class: 'pv', 'data-diff': '' }, text), sw);
  });
  return createEl('div', { class: 'pr-ov' }, ...rows);
}

export function profileRulesEditor(app: AppHost, name: string): HTMLElement {
  const mine = rulesOf(app).map((r, i) => ({ r, i })).filter((x) => x.r.profile === name);
  const setRules = (edit: (rules: JsonObject[]) => void) => {
    const copy = deepCopy(rulesOf(app));
    edit(copy);
    app.profileOps.setProfileRules(copy);
  };
  const rows = mine.map(({ r, i }) => {
    const m = isObject(r.match) ? r.match : {};
    const process = ruleProcess(r);
    const [pre, post] = textOf('ct.p.when').split('{a}');
    return createEl('div', { class: 'rule-row', 'data-rule': String(i) },
      createEl('span', { class: 'rule-when' }, pre ?? '', createEl('span', { class: 'mono' }, process), post ?? ''),
      createEl('label', { class: 'hint' }, textOf('ct.p.fullscreen')),
      toggleSwitch({
        checked: m.fullscreen === true, label: textOf('ct.p.fullscreen'), size: 'sm',
        onChange: (on) => setRules((rules) => {
          const rule = rules[i];
          if (!rule) return;
          const match = isObject(rule.match) ? rule.match : (rule.match = { process });
          if (on) match.fullscreen = true;
          else delete match.fullscreen;
        }),
      }),
      iconButton({ icon: 'x', label: textOf('ct.p.removeRule'), size: 'xs', onClick: () => setRules((rules) => { rules.splice(i, 1); }) }));
  });
  const add = makeButton({ label: textOf('ct.p.addRule'), icon: 'plus', size: 'xs', act: 'add-rule' });
  const addRule = (raw: string) => {
    const process = raw.trim();
    if (!process) return;
    setRules((rules) => { rules.push({ match: { process }, profile: name }); });
  };
  add.addEventListener('click', () => { void openRuleMenu(app, name, add, addRule); });
  return createEl('div', { class: 'pr-rules' }, ...rows, rows.length === 0 ? createEl('p', { class: 'hint' }, textOf('ct.p.noRule')) : null, add);
}

/** The running programs a rule may name: those this profile's rules do not name yet (any case), at most 14. */
export function runningChoices(running: readonly string[], named: readonly string[]): string[] {
  const taken = new Set(named.map((n) => n.toLowerCase()));
  const out: string[] = [];
  for (const p of running) {
    if (typeof p !== 'string' || !p || taken.has(p.toLowerCase())) continue;
    taken.add(p.toLowerCase());
    out.push(p);
    if (out.length >= MAX_RUNNING_PROGRAMS) break;
  }
  return out;
}

async function openRuleMenu(app: AppHost, name: string, anchor: Element, addRule: (p: string) => void): Promise<void> {
  let running: string[] = [];
  try {
    running = await app.program.listProcesses();
  } catch {
    running = [];
  }
  const named = rulesOf(app).filter((r) => r.profile === name).map(ruleProcess);
  const choices = runningChoices(running, named);
  const items: MenuItem[] = [];
  if (choices.length > 0) {
    items.push({ header: textOf('ct.p.running') }, ...choices.map((p) => ({ label: p, icon: 'app', run: () => addRule(p) })), 'sep');
  }
  items.push({
    label: textOf('ct.p.typeProc'), icon: 'pencil',
    run: () => {
      void app.surfaces.prompt({
        title: textOf('ct.p.addRule'), label: textOf('ct.p.typeProc'), okLabel: textOf('ct.p.addRule'), placeholder: 'game.exe',
        validate: (t) => (t.trim() === '' ? textOf('curve.presetNameRequired') : null),
      }, anchor).then((t) => { if (t) addRule(t); });
    },
  });
  openMenu(anchor, items);
}

/** "Update from current": the success toast only once the profile was updated (a test refuses it, in its own words). */
function updateFromCurrent(app: AppHost, name: string): void {
  if (app.profileOps.updateProfileFromCurrent(name)) app.surfaces.toast(textOf('ct.p.updated'), { tone: 'ok' });
}

export function profilePage(app: AppHost, name: string, d: Disposables, lent: LentCards = {}): InspectorPage {
  void d;
  const p = name ? profileOf(app, name) : null;
  const active = app.profileOps.activeProfile === (p ? name : '');
  const auto = active && app.profileOps.profileAuto;
  const kicker = textOf('ct.p.kicker');
  if (!p) {
    return {
      key: `profile:${name}`, sig: [app.lang, active, auto, app.profileOps.profiles.join(',')].join('|'),
      tile: { icon: 'profile', tone: active ? 'info' : 'quiet' }, kicker, title: textOf('ct.p.base'),
      chips: () => [active ? labelChip(textOf('ct.p.active'), 'acc') : null, auto ? labelChip(textOf('ct.p.auto'), 'info') : null],
      actions: [profileApplyButton(app, '')],
      notices: [createEl('div', { class: 'notice info' }, iconSvg('info', 's16'), createEl('span', { class: 'grow' }, textOf('ct.p.baseNote')))],
      cards: [{ id: 'pr-list', title: textOf('ct.p.list'), summary: () => countText(textOf('ct.p.listN'), app.profileOps.profiles.length), body: () => profileList(app) }],
    };
  }
  const ov = overridesOf(p);
  const n = Object.keys(ov).length;
  const rules = rulesOf(app).filter((r) => r.profile === name);
  const more = iconButton({
    icon: 'more', label: textOf('ct.ch.more'), act: 'more', onClick: (ev) => {
      const anchor = ev.currentTarget as Element;
      openMenu(anchor, [
        { label: textOf('ct.p.renameMenu'), icon: 'pencil', run: () => { void renameProfileDialog(app, name, anchor); } },
        { label: textOf('ct.p.update'), icon: 'refresh', run: () => updateFromCurrent(app, name) },
        { label: textOf('ct.p.duplicate'), icon: 'copy', run: () => app.profileOps.duplicateProfile(name) },
        'sep',
        { label: textOf('ct.p.delete'), icon: 'trash', danger: true, run: () => { void app.profileOps.deleteProfile(name, anchor).then(() => { if (!app.profileOps.profiles.includes(name)) app.select('profile', ''); }); } },
      ], true);
    },
  });
  const owned = app.channels.filter((h) => h.owned).length;
  return {
    key: `profile:${name}`,
    sig: [app.lang, active, auto, jsonText(p), jsonText(rules), app.profileOps.profiles.join(','), owned].join('|'),
    tile: { icon: 'profile', color: 'var(--accent)', dot: active ? 'ok' : undefined },
    kicker, title: name,
    chips: () => [active ? labelChip(textOf('ct.p.active'), 'acc') : null, auto ? labelChip(textOf('ct.p.auto'), 'info') : null],
    actions: [profileApplyButton(app, name), more],
    notices: active ? [createEl('div', { class: 'notice info' }, iconSvg('info', 's16'), createEl('span', { class: 'grow' }, textOf('ct.p.editNote')),
      linkButton({ label: textOf('ct.p.update'), onClick: () => updateFromCurrent(app, name) }))] : [],
    cards: [
      { id: 'pr-ov', title: textOf('ct.p.ov'), summary: () => (n > 0 ? countText(textOf('ct.p.ovN'), n) : textOf('ct.p.ovNone')), body: () => profileOverridesList(app, name) },
      {
        id: 'pr-auto', title: textOf('ct.p.autoCard'),
        summary: () => (rules.length === 0 ? textOf('ct.sum.off')
          : rules.length === 1 ? fillTemplate(textOf('ct.p.when'), { a: ruleProcess(rules[0] as JsonObject) || '—' }) : countText(textOf('ct.p.rulesN'), rules.length)),
        body: () => profileRulesEditor(app, name),
      },
      ...(lent.profile ? [lent.profile(app, name, d)] : []),
    ],
  };
}

