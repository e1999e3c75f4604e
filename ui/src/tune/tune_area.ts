// The guided test's page builders, by the names the inspector's dispatcher asks for.

import type { PageBuilders } from '../app/contributions';
import { liveTestPage, testReportPage, testWizardPage } from './tune_pages';

export const tunePages: PageBuilders = { testWizardPage, liveTestPage, testReportPage };
