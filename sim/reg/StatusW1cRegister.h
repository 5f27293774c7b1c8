// A write-1-to-clear status word: the chip raises bits with SetBits, the bus
// clears them by writing 1s (0s leave bits alone). With the never-settles
// switch the bits stick: writes no longer clear them (a source that will not
// clear).
#pragma once

#include "sim/reg/Register.h"

namespace ocq::sim {

class StatusW1cRegister : public Register {
public:
    explicit StatusW1cRegister(uint32_t initial = 0) : Register(initial) {}

    void Acknowledge(uint32_t bits) override {
        if (!NeverSettles()) {
            ClearBits(bits);
        }
    }

protected:
    uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) override {
        if (!s.neverSettles) {
            s.value &= ~(value & mask);
        }
        return 0;
    }
};

} // namespace ocq::sim
