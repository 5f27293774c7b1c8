/*
 * Implements the locking and call order that the register behaviours share. Read and Write take
 * the state's mutex and leave the effect to the virtual ReadLocked and WriteLocked, while the
 * chip-side setters change the value directly. Hooks run once the mutex is released.
 */
#include "sim/reg/Register.h"

namespace ocq::sim {

Register::Register(uint32_t initial) : state_(std::make_shared<State>()) { state_->value = initial; }

Register::~Register() = default;

uint32_t Register::Read() {
    std::lock_guard lock(state_->mutex);
    return ReadLocked(*state_);
}

void Register::Write(uint32_t value, uint32_t laneMask) {
    uint32_t triggered = 0;
    {
        std::lock_guard lock(state_->mutex);
        triggered = WriteLocked(*state_, value, laneMask);
    }
    // The mutex is not recursive, so a hook that locks it again, as the one in SettlingRegister
    // does through Schedule, would deadlock inside the scope above.
    if (triggered != 0) {
        OnTriggered(triggered);
    }
}

uint32_t Register::Value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
}

void Register::Set(uint32_t value) {
    std::lock_guard lock(state_->mutex);
    state_->value = value;
}

void Register::SetBits(uint32_t bits) {
    std::lock_guard lock(state_->mutex);
    state_->value |= bits;
}

void Register::ClearBits(uint32_t bits) {
    std::lock_guard lock(state_->mutex);
    state_->value &= ~bits;
}

void Register::Acknowledge(uint32_t bits) { ClearBits(bits); }

void Register::SetNeverSettles(bool never) {
    {
        std::lock_guard lock(state_->mutex);
        state_->neverSettles = never;
    }
    // The flag is stored before the hook runs, so a settle scheduled from now on sees it, and the
    // hook only has to deal with one already pending.
    OnNeverSettlesChanged(never);
}

bool Register::NeverSettles() const {
    std::lock_guard lock(state_->mutex);
    return state_->neverSettles;
}

uint32_t Register::ReadLocked(State& s) { return s.value; }

void Register::OnTriggered(uint32_t) {}

void Register::OnNeverSettlesChanged(bool) {}

} // namespace ocq::sim
