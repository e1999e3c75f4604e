// The profile menu of the context bar's profile button and the status bar's profile pill: the base
// settings, each profile (the one in force ticked), save as and manage.

import type { AppHost } from '../app/app_host';
import { byId, textOf } from '../kit/i18n';
import { openMenu, type MenuItem } from '../kit/surfaces';

export function profileMenu(app: AppHost, anchor: Element): void {
  const active = app.profileOps.activeProfile;
  const items: MenuItem[] = [{ header: textOf('shell.profile') },
    { label: textOf('shell.profileBase'), checked: active === '', run: () => { void app.profileOps.applyProfile(''); } }];
  for (const p of app.profileOps.profiles) items.push({ label: p, checked: p === active, run: () => { void app.profileOps.applyProfile(p); } });
  items.push('sep',
    { label: textOf('sh.prof.saveAs'), icon: 'plus', run: () => { void app.profileOps.saveProfileAs(byId('ctx-profile')); } },
    { label: textOf('sh.prof.manage'), icon: 'profile', run: () => {
      app.select('profile', app.profileOps.activeProfile);
      app.revealCard('prof-sum');
    } });
  openMenu(anchor, items, true);
}
