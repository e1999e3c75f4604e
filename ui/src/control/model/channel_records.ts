// Channel-side records the core reads: logical (virtual) sensors and profile overrides.

import { normalizeLogicalList } from '../../sensors/model/logical_model';
import { cleanOverride } from './profile_model';

export { LOGICAL_OPS } from '../../sensors/model/logical_model';

/** The logical sensors as stored (the interface's normalised list). */
export const readVirtualSensors = normalizeLogicalList;

/** One entry of a profile's `channelOverrides`: its six override sections, copied. */
export const readChannelOverride = cleanOverride;
