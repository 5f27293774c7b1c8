/*
 * Works as a register overlay in which time moves only through the clock, with no thread or
 * callback behind it. A start write turns a unit's compare value into an absolute deadline, and
 * reads test that deadline against the clock. Compare writes made after the start do not move it.
 */
#include "sim/bridge/5631/TrvxTimers5631.h"

#include "platform/device/Clock.h"

namespace ocq::sim {

uint32_t TrvxTimers5631::Counter() { return (uint32_t)(platform::ClockNowNs() / kNsPerCount); }

bool TrvxTimers5631::Expired(unsigned unit) const {
    const Unit& u = units_.at(unit);
    // A forced expiry shows even on a disabled unit, until a stop or start write clears it.
    if (u.forced) return true;
    const bool enabled = (Value(kEnable) >> unit) & 1;
    return u.running && enabled && platform::ClockNowNs() >= u.deadlineNs;
}

uint32_t TrvxTimers5631::Read(uint32_t address) {
    if (address == kCounter) return Counter();
    if (address == kExpired) {
        uint32_t bits = 0;
        for (unsigned i = 0; i < kUnits; ++i) bits |= (Expired(i) ? 1u : 0u) << i;
        return bits;
    }
    return Value(address);
}

void TrvxTimers5631::Write(uint32_t address, uint32_t value) {
    switch (address) {
    case kCounter:
    case kExpired:
        return;  // read-only
    case kEnable:
        TrvxRegisterGroup5631::Write(address, Value(kEnable) | value);
        return;
    case kStop:
    case kStart:
    case kForce:
        for (unsigned i = 0; i < kUnits; ++i) {
            if (!((value >> i) & 1)) continue;
            Unit& u = units_[i];
            if (address == kStop) {
                u = Unit{};
            } else if (address == kForce) {
                u.forced = true;
            } else {
                // The counts left to the compare value, modulo 2^32.
                const uint32_t left = Value(kCompare0 + 4 * i) - Counter();
                // Compare value 5 at counter 0xFFFFFFFB leaves 10 counts, so the deadline is 1000
                // ns ahead. A compare value just passed waits almost a full wrap.
                u.running = true;
                u.forced = false;
                u.deadlineNs = platform::ClockNowNs() + (uint64_t)left * kNsPerCount;
            }
        }
        TrvxRegisterGroup5631::Write(address, value);
        return;
    default:
        TrvxRegisterGroup5631::Write(address, value);
    }
}

} // namespace ocq::sim
