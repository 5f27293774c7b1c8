/*
 * Turns writes to the two reset strobes into pulse counts, state words and a notification.
 * OnWritten compares each strobe write with the bits held before it, and mutex_ guards those bits,
 * the counts and the observer.
 */
#include "sim/bridge/5631/ClockPowerBlock5631.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

ClockPowerBlock5631::ClockPowerBlock5631() : RegisterMapBlock("clock-power-5631") {
    Add<StorageRegister>(kStrobe1);
    Add<StorageRegister>(kStrobe2);
    for (uint32_t offset = 0x110; offset <= 0x118; offset += 4) Add<StorageRegister>(offset);
    Add<ReadOnlyRegister>(kState1);
    Add<ReadOnlyRegister>(kState2);
    for (uint32_t offset = 0x200; offset <= 0x218; offset += 4) Add<StorageRegister>(offset);
    for (uint32_t offset = 0x400; offset <= 0x4B4; offset += 4) Add<StorageRegister>(offset);
    Add<StorageRegister>(0x500);
    Add<StorageRegister>(0xFF8);
    Add<ReadOnlyRegister>(kModuleId, 0xA10E0100u);
}

unsigned ClockPowerBlock5631::Pulses(unsigned strobe, unsigned bit) const {
    std::lock_guard lock(mutex_);
    // Throws std::out_of_range for a strobe above 1 or a bit above 31.
    return pulses_.at(strobe).at(bit);
}

void ClockPowerBlock5631::SetStrobeObserver(std::function<void(unsigned strobe, uint32_t held)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void ClockPowerBlock5631::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    if (offset != kStrobe1 && offset != kStrobe2) {
        return;
    }
    const unsigned strobe = offset == kStrobe1 ? 0 : 1;
    const uint32_t value = Reg(offset).Value();
    std::function<void(unsigned, uint32_t)> observer;
    {
        std::lock_guard lock(mutex_);
        // Bits held before and clear now: 0x5 followed by 0x4 counts one pulse on bit 0, and a
        // repeated 0x4 counts none.
        const uint32_t released = held_[strobe] & ~value;
        for (unsigned bit = 0; bit < 32; ++bit) {
            if ((released >> bit) & 1u) ++pulses_[strobe][bit];
        }
        held_[strobe] = value;
        observer = observer_;
    }
    Reg(strobe == 0 ? kState1 : kState2).Set(~value);
    // Called after mutex_ is released, so the observer may call Pulses without deadlock, and after
    // the state word is set.
    if (observer) observer(strobe, value);
}

} // namespace ocq::sim
