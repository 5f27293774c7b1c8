// A register with bits that settle a set time after they were triggered, in
// virtual time through the platform clock: a block reset that reads 1 until
// the reset is done, a PLL lock or "ready" bit that comes up after a start.
//
// A write with any trigger bit set (or the chip side's StartSettling) makes
// the ready bits read "busy" and schedules a clock event delayNs later that
// makes them read "settled". Trigger bits that are not ready bits read 0.
// Other writable bits are plain storage. A new trigger restarts the delay.
// With the never-settles switch no event is scheduled (and a pending one
// no longer settles): the bits stay busy.
#pragma once

#include <cstdint>

#include "sim/reg/Register.h"

namespace ocq::sim {

struct SettlingSpec {
    uint32_t triggerMask = 1;     // bits whose write of 1 starts settling
    uint32_t readyMask = 1;       // bits that change when settled
    bool readyWhenSet = false;    // settled: ready bits 1 (a ready flag) or 0 (a reset bit)
    uint64_t delayNs = 0;
    uint32_t initial = 0;         // value before the first trigger
    uint32_t writableMask = 0xFFFFFFFFu;
};

class SettlingRegister : public Register {
public:
    explicit SettlingRegister(const SettlingSpec& spec);
    ~SettlingRegister() override;

    // Chip side: start settling as a trigger write would.
    void StartSettling();
    bool IsSettled() const;
    bool IsPending() const;

protected:
    uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) override;
    void OnTriggered(uint32_t bits) override;
    void OnNeverSettlesChanged(bool never) override;

private:
    void Schedule();
    void CancelPending();

    SettlingSpec spec_;
};

} // namespace ocq::sim
