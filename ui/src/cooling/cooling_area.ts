// The cooling workspace's inspector pages: "My PC", the case, zones and fan packs, radiators,
// loops and pumps.

import type { PageBuilders } from '../app/contributions';
import { casePage } from './case_page';
import { coolingPage } from './cooling_page';
import { loopPage, pumpPage, radiatorPage } from './liquid_pages';
import { packPage, zonePage } from './zone_pages';

export const coolingPages: PageBuilders = {
  coolingOverviewPage: coolingPage,
  casePage,
  zonePage: (app, id, d) => zonePage(app, id, d),
  packPage,
  radiatorPage,
  loopPage,
  pumpPage,
};
