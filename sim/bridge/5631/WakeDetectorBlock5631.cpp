/*
 * Keeps the wake detector's configuration as plain stored words and its wake flag in a status
 * register that SignalWake sets and a write to the clear register resets.
 */
#include "sim/bridge/5631/WakeDetectorBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

WakeDetectorBlock5631::WakeDetectorBlock5631() : RegisterMapBlock("wake-detector-5631") {
    for (uint32_t offset = 0x000; offset <= 0x060; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = 0x800; offset <= 0x860; offset += 4) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(kStatus);
    Add<StorageRegister>(kStatusClear);
    Add<ReadOnlyRegister>(0xFFC, 0xA10D0100u);
}

void WakeDetectorBlock5631::SignalWake() {
    if (Reg(kArmed).Value() & 1u) Reg(kStatus).SetBits(1);
}

void WakeDetectorBlock5631::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    // Each 1 in the written value clears that status bit, so writing 1 drops the wake flag.
    if (offset == kStatusClear) Reg(kStatus).ClearBits(value);
}

} // namespace ocq::sim
