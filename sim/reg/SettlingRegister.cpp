/*
 * Moves a register between busy and settled with one clock event at a time. A trigger marks the
 * ready bits busy under the lock, then Schedule cancels the earlier event and posts a new one
 * whose callback writes the settled pattern. In the shared State, generation decides which event
 * may still act and pendingEvent keeps the id needed to cancel it.
 */
#include "sim/reg/SettlingRegister.h"

#include <memory>

namespace ocq::sim {

namespace {

// Busy and settled are opposite patterns of readyMask: for mask 0x80000000 with readyWhenSet, busy
// is 0 and settled is 0x80000000; without readyWhenSet the two swap.
uint32_t BusyBits(const SettlingSpec& spec) { return spec.readyWhenSet ? 0 : spec.readyMask; }
uint32_t SettledBits(const SettlingSpec& spec) { return spec.readyWhenSet ? spec.readyMask : 0; }

} // namespace

SettlingRegister::SettlingRegister(const SettlingSpec& spec) : Register(spec.initial), spec_(spec) {}

SettlingRegister::~SettlingRegister() { CancelPending(); }

uint32_t SettlingRegister::WriteLocked(State& s, uint32_t value, uint32_t mask) {
    // Trigger and ready bits are kept out of storage, so the bus cannot write a ready bit
    // directly. With trigger bit 0 and a ready flag in bit 31, writing 0x80000003 over 0x80000000
    // leaves 0x2 and returns 1.
    const uint32_t storage = mask & spec_.writableMask & ~spec_.triggerMask & ~spec_.readyMask;
    s.value = (s.value & ~storage) | (value & storage);
    const uint32_t triggered = value & mask & spec_.triggerMask;
    if (triggered != 0) {
        s.value = (s.value & ~spec_.readyMask) | BusyBits(spec_);
    }
    return triggered;
}

void SettlingRegister::OnTriggered(uint32_t) { Schedule(); }

void SettlingRegister::StartSettling() {
    {
        auto& s = *SharedState();
        std::lock_guard lock(s.mutex);
        s.value = (s.value & ~spec_.readyMask) | BusyBits(spec_);
    }
    Schedule();
}

bool SettlingRegister::IsSettled() const {
    return (Value() & spec_.readyMask) == SettledBits(spec_);
}

bool SettlingRegister::IsPending() const {
    auto& s = *SharedState();
    std::lock_guard lock(s.mutex);
    return s.pendingEvent != 0;
}

void SettlingRegister::OnNeverSettlesChanged(bool never) {
    if (never) {
        CancelPending();
    }
}

// The clock is called outside the register's lock: its event thread takes
// that lock when it settles the register, so holding it here could cross the
// clock's own lock in the opposite order. A superseded event finds a newer
// generation and does nothing.
void SettlingRegister::Schedule() {
    CancelPending();
    const std::shared_ptr<State>& state = SharedState();
    uint64_t generation = 0;
    {
        std::lock_guard lock(state->mutex);
        if (state->neverSettles) {
            return;
        }
        // CancelPending has already raised the counter once, so on a fresh register the first
        // event carries generation 2. A second trigger moves it to 4, and the first callback then
        // returns without touching the value.
        generation = ++state->generation;
    }
    // A weak reference lets an event that outlives the register find no state and return, instead
    // of keeping the state alive.
    std::weak_ptr<State> weak = state;
    const uint32_t readyMask = spec_.readyMask;
    const uint32_t settled = SettledBits(spec_);
    const platform::ClockEventId id =
        platform::ClockScheduleEvent(platform::ClockNowNs() + spec_.delayNs, [weak, generation, readyMask, settled] {
            std::shared_ptr<State> s = weak.lock();
            if (!s) {
                return;
            }
            std::lock_guard lock(s->mutex);
            if (s->generation != generation || s->neverSettles) {
                return;
            }
            s->value = (s->value & ~readyMask) | settled;
            s->pendingEvent = 0;
        });
    // The event may already have run, or another trigger or cancel may have come in, before its id
    // could be stored. Storing the id of an event that has settled would leave IsPending true with
    // nothing pending; an overtaken event is cancelled below.
    bool stale = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->generation == generation && (state->value & readyMask) != settled) {
            state->pendingEvent = id;
        } else {
            stale = state->generation != generation;
        }
    }
    if (stale) {
        platform::ClockCancelEvent(id);
    }
}

void SettlingRegister::CancelPending() {
    platform::ClockEventId id = 0;
    {
        auto& s = *SharedState();
        std::lock_guard lock(s.mutex);
        id = s.pendingEvent;
        s.pendingEvent = 0;
        // Raised even when no id is stored, which disarms a callback still waiting for the lock
        // and an event whose id Schedule has not recorded yet.
        ++s.generation;
    }
    if (id != 0) {
        platform::ClockCancelEvent(id);
    }
}

} // namespace ocq::sim
