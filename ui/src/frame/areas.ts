// The areas the frame shows, in tab order. A new area adds its files and one entry here.

import type { AreaContribution } from '../app/contributions';
import { controlPages } from '../control/control_area';
import { controlTools } from '../control/control_tools';
import { controlTree } from '../control/control_tree';
import { masterBlock } from '../control/master_block';
import { coolingPages } from '../cooling/cooling_area';
import { coolingTools } from '../cooling/cooling_tools';
import { coolingTree } from '../cooling/cooling_tree';
import { registerRigCommands } from '../rig/rig_commands';
import { sensorPages } from '../sensors/sensor_area';
import { sensorTools } from '../sensors/sensor_tools';
import { sensorTree } from '../sensors/sensor_tree';
import { smartBlock, smartTools } from '../smart/smart_tools';
import { smartTree } from '../smart/smart_tree';
import { smartLentCards, smartPages } from '../smart/smart_area';
import { registerSmartCommands } from '../smart/smart_commands';
import { tunePages } from '../tune/tune_area';

export const AREAS: readonly AreaContribution[] = [
  { tools: [coolingTools], pages: coolingPages, trees: [coolingTree], commands: registerRigCommands },
  { tools: [controlTools], blocks: [masterBlock], pages: controlPages(smartLentCards), trees: [controlTree] },
  { tools: [sensorTools], pages: sensorPages, trees: [sensorTree] },
  { tools: [smartTools], blocks: [smartBlock], pages: smartPages, trees: [smartTree], commands: registerSmartCommands },
  { pages: tunePages },
];
