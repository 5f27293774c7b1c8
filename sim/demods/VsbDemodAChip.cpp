/*
 * Describes demodulator A to the shared VsbQamChip model: a constant table gives its register
 * numbers and status bits, and the constructor passes that table on with a count of two ports.
 */
#include "sim/demods/VsbDemodAChip.h"

namespace ocq::sim {

namespace {
const VsbQamLayout kLayout = {
    VsbDemodAChip::kRegMode,
    false,
    VsbDemodAChip::kRegVsbLock,
    VsbDemodAChip::kStatus256Qam,
    VsbDemodAChip::kStatusQamLock,
    VsbDemodAChip::kRegSnr,
    VsbDemodAChip::kRegEqualizerError,
    0xFFFF,
    VsbDemodAChip::kRegCounterSetup,
    VsbDemodAChip::kRegCount,
    VsbDemodAChip::kRegSoftReset,
    VsbDemodAChip::kRegPowerDown,
    false,
    VsbDemodAChip::kRegIfHigh,
    VsbDemodAChip::kRegIfLow,
};
} // namespace

VsbDemodAChip::VsbDemodAChip() : VsbQamChip(kLayout, 2) {}

} // namespace ocq::sim
