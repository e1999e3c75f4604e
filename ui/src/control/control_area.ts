// The control area's inspector pages: the workspace overview and the profile pages. The header page
// is channel control's.

import type { PageBuilders } from '../app/contributions';
import { controlWorkspacePage } from './control_pages';
import { profilePage } from './profile_pages';

export const controlPages: PageBuilders = { controlWorkspacePage, profilePage };
