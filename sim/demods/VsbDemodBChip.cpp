/*
 * Describes demodulator B to the shared VsbQamChip model through a constant table, with one port,
 * and adds the repeater gate on top.
 */
#include "sim/demods/VsbDemodBChip.h"

namespace ocq::sim {

namespace {
const VsbQamLayout kLayout = {
    VsbDemodBChip::kRegMode,
    true,
    VsbDemodBChip::kRegVsbLock,
    VsbDemodBChip::kStatus256Qam,
    VsbDemodBChip::kStatusQamLock,
    VsbDemodBChip::kRegSnr,
    VsbDemodBChip::kRegStatus,
    0x00FF,
    VsbDemodBChip::kRegCounterSetup,
    VsbDemodBChip::kRegCount,
    VsbDemodBChip::kRegSoftReset,
    VsbDemodBChip::kRegPowerDown,
    true,
    VsbDemodBChip::kRegIfHigh,
    VsbDemodBChip::kRegIfLow,
    12,
};
} // namespace

VsbDemodBChip::VsbDemodBChip() : VsbQamChip(kLayout, 1) {}

// Only bit 0 moves the gate; the write then still goes on to the shared model.
void VsbDemodBChip::OnRegisterWritten(unsigned port, uint8_t reg, uint16_t value) {
    if (reg == kRegRepeater) repeater_.Set((value & 1) != 0);
    VsbQamChip::OnRegisterWritten(port, reg, value);
}

} // namespace ocq::sim
