/*
 * Reads the demodulator's lock, and its quality only when locked, then picks the answer by kind
 * from those two values.
 */
#include "driver/frontends/VsbFrontEndStatus.h"

#include "driver/demods/VsbDemodD.h"
#include "driver/tuning/TuningTypes.h"

namespace {
constexpr ULONG FULL_STRENGTH = 100;
} // namespace

RESULT VsbFrontEnd_DigitalStatus(CVsbDemodD* demod, ULONG kind, ULONG* out) {
    ULONG locked = 0;
    if (demod->GetLockStatus(&locked) != RES_OK) return RES_BUS_FAILURE;
    ULONG quality = 0;
    if (locked) {
        UCHAR percent = 0;
        if (demod->GetQuality(&percent) != RES_OK) return RES_BUS_FAILURE;
        quality = percent;
    }
    switch (kind) {
    case FE_STATUS_SIGNAL_PRESENT: *out = locked ? 1 : 0; return RES_OK;
    // Strength runs opposite to quality: a quality of 30 gives 70. The subtraction is unsigned, so
    // it relies on a quality of at most 100.
    case FE_STATUS_SIGNAL_STRENGTH: *out = locked ? FULL_STRENGTH - quality : 0; return RES_OK;
    case FE_STATUS_LOCKED: *out = locked; return RES_OK;
    case FE_STATUS_QUALITY: *out = quality; return RES_OK;
    default: return RES_WRONG_STATE;
    }
}
