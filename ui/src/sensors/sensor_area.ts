// The sensors area's inspector pages: hardware and logical sensors, the workspace page and probes.

import type { PageBuilders } from '../app/contributions';
import { isLogicalId } from './model/logical_model';
import { logicalSensorPage } from './logical_pages';
import { probePage } from './probe_pages';
import { sensorPage, sensorsWorkspacePage } from './sensor_pages';

export const sensorPages: PageBuilders = {
  sensorPage: (app, id, d) => (isLogicalId(id) ? logicalSensorPage(app, id, d) : sensorPage(app, id, d)),
  sensorsWorkspacePage,
  probePage,
};
