// The smart area's page builders, by the names the inspector's dispatcher asks for.

import type { PageBuilders } from '../app/contributions';
import { actuatorGroupPage, smartComponentPage } from './smart_cards';
import { smartWorkspacePage } from './smart_pages';
import { healthReportPage, trialReportPage } from './smart_report_pages';

export const smartPages: PageBuilders = {
  smartWorkspacePage, smartComponentPage, actuatorGroupPage, trialReportPage, healthReportPage,
};
