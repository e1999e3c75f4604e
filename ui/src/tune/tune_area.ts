// The guided test's page builders, by the names the inspector's dispatcher asks for.

import type { PageBuilders } from '../app/contributions';
import { liveTestPage } from './tune_live_page';
import { testReportPage } from './tune_report_page';
import { testWizardPage } from './tune_wizard_page';

export const tunePages: PageBuilders = { testWizardPage, liveTestPage, testReportPage };
