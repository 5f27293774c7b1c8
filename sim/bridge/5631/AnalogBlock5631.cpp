/*
 * Models the IF demodulator's registers and works out its lock when asked, not when something
 * changes. A driver write is logged, then stored, and OnWritten turns the reset register into
 * inReset_ and a pulse count. IfLocked and FmReception combine that state, guarded by mutex_, with
 * the standard code register and the RF input.
 */
#include "sim/bridge/5631/AnalogBlock5631.h"

#include "platform/device/Clock.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"
#include "sim/rf/Reception.h"

namespace ocq::sim {

namespace {

// The IF demodulator's registers as runs of dword offsets.
struct RegisterRun {
    uint32_t first;
    uint32_t last;
    bool readOnly;
};

// Both ends are inclusive: 0x690 to 0x6A4 is 0x14 / 4 + 1 = 6 registers. The runs add up to the 83
// that the constructor checks.
constexpr RegisterRun kIfRuns[] = {
    {0x600, 0x67C, false}, {0x68C, 0x68C, false}, {0x690, 0x6A4, true},  {0x6A8, 0x6A8, false},
    {0x6C0, 0x6C0, false}, {0x6E0, 0x6E4, false}, {0x700, 0x700, false}, {0x704, 0x704, true},
    {0x70C, 0x7A0, false},
};

} // namespace

AnalogBlock5631::AnalogBlock5631() : RegisterMapBlock("analog-5631") {
    unsigned count = 0;
    for (const RegisterRun& run : kIfRuns) {
        for (uint32_t offset = run.first; offset <= run.last; offset += 4, ++count) {
            if (run.readOnly)
                Add<ReadOnlyRegister>(offset);
            else
                Add<StorageRegister>(offset);
        }
    }
    if (count != kIfRegisterCount) throw std::logic_error("AnalogBlock5631: IF register count");
    for (uint32_t offset = kCoreFirst; offset <= kCoreLast; offset += 4) Add<StorageRegister>(offset);
}

void AnalogBlock5631::SetRfInput(const RfScene* scene, const RfTunerOutput* tuner) {
    rf_.Set(scene, tuner);
}

bool AnalogBlock5631::IfLocked() const {
    const uint8_t code = static_cast<uint8_t>(Reg(kIfStandard).Value());
    std::lock_guard lock(mutex_);
    if (inReset_) return false;
    return rf_.ReceiveAnalog(code).locked;
}

std::optional<Reception> AnalogBlock5631::FmReception() const {
    const uint8_t code = static_cast<uint8_t>(Reg(kIfStandard).Value());
    {
        std::lock_guard lock(mutex_);
        if (inReset_ || code != kIfCodeFm) return std::nullopt;
    }
    const Reception reception = rf_.ReceiveAnalog(kIfCodeFm);
    if (!reception.locked) return std::nullopt;
    return reception;
}

unsigned AnalogBlock5631::IfResetPulses() const {
    std::lock_guard lock(mutex_);
    return resetPulses_;
}

uint32_t AnalogBlock5631::Read32(uint32_t offset) {
    // Refreshes the lock word just before the base class returns it, so a scene or tuner change
    // shows at the next read.
    if (offset == kIfLockStatus) Reg(kIfLockStatus).Set(IfLocked() ? kIfLockBit : 0);
    return RegisterMapBlock::Read32(offset);
}

void AnalogBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    // The log holds bridge addresses, so offset 0x604 appears as 0x203604, and bits outside the
    // written lanes appear as 0.
    if (alignedOffset >= kIfFirst && alignedOffset <= kIfLast)
        ifWrites_.Append({platform::ClockNowNs(), kBase + alignedOffset, value & laneMask});
    RegisterMapBlock::WriteMasked(alignedOffset, value, laneMask);
}

void AnalogBlock5631::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    if (offset != kIfReset) return;
    const bool held = (Reg(kIfReset).Value() & 1u) != 0;
    std::lock_guard lock(mutex_);
    // A pulse counts on release: writing 1, 1, 0 gives one, and a further 0 adds none.
    if (inReset_ && !held) ++resetPulses_;
    inReset_ = held;
}

} // namespace ocq::sim
