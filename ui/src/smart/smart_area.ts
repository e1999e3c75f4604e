// The smart area's page builders, by the names the inspector's dispatcher asks for.

import type { LentCards, PageBuilders } from '../app/contributions';
import { actuatorGroupPage, channelSmartCard, profileSmartCard, smartComponentPage } from './smart_cards';
import { smartWorkspacePage } from './smart_pages';
import { healthReportPage, trialReportPage } from './smart_report_pages';

export const smartPages: PageBuilders = {
  smartWorkspacePage, smartComponentPage, actuatorGroupPage, trialReportPage, healthReportPage,
};

/** What smart shows on the control area's pages: a header's smart card and a profile's smart fields. */
export const smartLentCards: LentCards = { header: channelSmartCard, profile: profileSmartCard };
