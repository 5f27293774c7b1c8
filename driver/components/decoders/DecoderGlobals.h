// The driver-wide records of the decoder components (instance tables, the
// variant-1 chips' clock records), emptied by the driver's unload path so
// that each load starts afresh. Components that add driver-wide records
// empty them here.
#pragma once

void DecoderComponents_ResetGlobals();
