// The driver-wide records of the infrared components (the version-2
// capabilities flag of the infrared class port), emptied by the driver's
// unload path so that each load starts afresh. Infrared components that add
// driver-wide records empty them here.
#pragma once

void InfraredComponents_ResetGlobals();
