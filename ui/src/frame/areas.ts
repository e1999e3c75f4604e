// The areas the frame shows, in tab order. A new area adds its files and one entry here.

import type { AreaContribution } from '../core/contributions';
import { controlTools } from '../control/control_tools';
import { masterBlock } from '../control/master_block';
import { coolingTools } from '../cooling/cooling_tools';
import { sensorPages } from '../sensors/sensor_area';
import { sensorTools } from '../sensors/sensor_tools';
import { smartBlock, smartTools } from '../smart/smart_tools';

export const AREAS: readonly AreaContribution[] = [
  { tools: [coolingTools] },
  { tools: [controlTools], blocks: [masterBlock] },
  { tools: [sensorTools], pages: sensorPages },
  { tools: [smartTools], blocks: [smartBlock] },
];
