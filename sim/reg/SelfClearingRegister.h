// A register with self-clearing command bits (a reset or "go" bit): writing 1
// to one of them starts the action and the bit reads 0 again at once. The
// other writable bits are plain storage. The chip's action, when given, runs
// after the write with the bits that were set. With the never-settles switch
// the command bits stay set after a write (a stuck busy bit); the action still
// runs.
#pragma once

#include <functional>
#include <utility>

#include "sim/reg/Register.h"

namespace ocq::sim {

class SelfClearingRegister : public Register {
public:
    using Action = std::function<void(uint32_t bits)>;

    SelfClearingRegister(uint32_t selfClearingMask, Action action = {}, uint32_t initial = 0,
                         uint32_t writableMask = 0xFFFFFFFFu)
        : Register(initial & ~selfClearingMask), selfClearing_(selfClearingMask),
          writable_(writableMask & ~selfClearingMask), action_(std::move(action)) {}

protected:
    uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) override {
        const uint32_t m = mask & writable_;
        s.value = (s.value & ~m) | (value & m);
        const uint32_t triggered = value & mask & selfClearing_;
        if (s.neverSettles) {
            s.value |= triggered;
        }
        return triggered;
    }

    void OnTriggered(uint32_t bits) override {
        if (action_) {
            action_(bits);
        }
    }

private:
    uint32_t selfClearing_;
    uint32_t writable_;
    Action action_;
};

} // namespace ocq::sim
