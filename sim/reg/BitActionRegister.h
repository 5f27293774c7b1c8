// A write-only register that sets or clears bits of another register: the
// "enable set", "enable clear", "status set" and "status clear" words at the
// end of a block. Writing 1s acts on those bits of the target; reads return 0.
// A clear goes through the target's Acknowledge, so a status that never
// settles stays set.
#pragma once

#include "sim/reg/Register.h"

namespace ocq::sim {

class BitActionRegister : public Register {
public:
    enum class Action { SetBits, ClearBits };

    BitActionRegister(Register& target, Action action) : target_(target), action_(action) {}

protected:
    uint32_t ReadLocked(State&) override { return 0; }
    uint32_t WriteLocked(State&, uint32_t value, uint32_t mask) override { return value & mask; }

    void OnTriggered(uint32_t bits) override {
        if (action_ == Action::SetBits) {
            target_.SetBits(bits);
        } else {
            target_.Acknowledge(bits);
        }
    }

private:
    Register& target_;
    Action action_;
};

} // namespace ocq::sim
