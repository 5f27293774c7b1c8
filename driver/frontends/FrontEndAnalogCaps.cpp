/*
 * Adjusts an analog capability record to the region and the settling time.
 */
#include "driver/frontends/FrontEndAnalogCaps.h"

#include "driver/tuning/TuningTypes.h"

void FrontEnd_NarrowAnalogCaps(ULONG size, ULONG* record, UCHAR region, ULONG settlingMs) {
    // Records of another size lack the FrontEndCaps layout, so they stay untouched.
    if (size != FRONT_END_CAPS_SIZE) return;
    FrontEndCaps* caps = reinterpret_cast<FrontEndCaps*>(record);
    if (settlingMs != 0) caps->SettlingTimeMs = settlingMs;
    if (region == 1) caps->VideoStandards &= ~FRONT_END_SIX_MHZ_STANDARDS;
    else if (region == 2) caps->VideoStandards = FRONT_END_SIX_MHZ_STANDARDS;
}
