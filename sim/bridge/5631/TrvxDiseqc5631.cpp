/*
 * Turns a rise of the go bit into one transmission and derives the done bit from the transmitter's
 * state at each read.
 */
#include "sim/bridge/5631/TrvxDiseqc5631.h"

#include <vector>

namespace ocq::sim {

uint32_t TrvxDiseqc5631::Read(uint32_t address) {
    if (address == kDone) return (Value(kDone) & ~1u) | (transmitter_.Busy() ? 0u : 1u);
    return Value(address);
}

void TrvxDiseqc5631::Write(uint32_t address, uint32_t value) {
    if (address == kDone) return;  // read-only
    const uint32_t before = Value(address);
    TrvxRegisterGroup5631::Write(address, value);
    if (address != kControl) return;
    transmitter_.SetTone((value & kTone) != 0);
    // Go is edge-triggered against the value stored before this write; rewriting it while set
    // sends nothing.
    if (!(value & kGo) || (before & kGo)) return;
    std::vector<uint8_t> bytes;
    if (value & kMessage) {
        const uint64_t both = Value(kBytes0) | (uint64_t)Value(kBytes4) << 32;
        // A length field of 5 sends six bytes, the last two from the second word.
        const unsigned length = (Value(kLength) & 7) + 1;
        for (unsigned i = 0; i < length; ++i) bytes.push_back((uint8_t)(both >> (8 * i)));
    }
    transmitter_.Send(bytes, (value & kBurst) != 0, (value & kBurstB) != 0);
}

} // namespace ocq::sim
