// The control area's inspector pages: the workspace overview, the header pages and the profile
// pages, which show the cards another area lends them (see LentCards).

import type { LentCards, PageBuilders } from '../app/contributions';
import { channelPage } from './channel_page';
import { controlWorkspacePage } from './control_pages';
import { profilePage } from './profile_pages';

export function controlPages(lent: LentCards): PageBuilders {
  return {
    controlWorkspacePage,
    headerPage: (app, id, d) => channelPage(id, app, d, lent),
    profilePage: (app, name, d) => profilePage(app, name, d, lent),
  };
}
