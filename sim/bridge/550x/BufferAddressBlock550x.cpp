/*
 * Fills the register map with twelve sets, each a control register followed by eight start
 * offsets, and gives the control its reset behaviour. The buffer index in bits 3-5 belongs to the
 * chip side: SetCurrentBuffer moves it and a reset clears it.
 */
#include "sim/bridge/550x/BufferAddressBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SettlingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

// The set control: a reset also returns the buffer index (bits 3-5) to 0.
class SetControlRegister : public SettlingRegister {
public:
    SetControlRegister() : SettlingRegister(Spec()) {}

private:
    static SettlingSpec Spec() {
        SettlingSpec spec;
        spec.triggerMask = BufferAddressBlock550x::kResetBit;
        spec.readyMask = BufferAddressBlock550x::kResetBit;
        spec.readyWhenSet = false;
        spec.delayNs = BufferAddressBlock550x::kResetNs;
        spec.writableMask = 0x7;
        return spec;
    }
    uint32_t WriteLocked(State& s, uint32_t value, uint32_t mask) override {
        const uint32_t triggered = SettlingRegister::WriteLocked(s, value, mask);
        // The index is cleared as the reset is triggered, not when it settles.
        if (triggered) s.value &= ~0x38u;
        return triggered;
    }
};

} // namespace

BufferAddressBlock550x::BufferAddressBlock550x() : RegisterMapBlock("buffer-address-550x") {
    for (unsigned set = 0; set < kSets; ++set) {
        Add<SetControlRegister>(ControlOffset(set));
        for (unsigned k = 0; k < kBuffers; ++k) Add<StorageRegister>(OffsetOffset(set, k));
    }
    Add<StorageRegister>(0xFF0);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

// The old index must be cleared first: setting 2 over 5 would otherwise leave 7. Only three bits
// are kept, so buffer 8 becomes 0.
void BufferAddressBlock550x::SetCurrentBuffer(unsigned set, unsigned buffer) {
    Register& control = Reg(ControlOffset(set));
    control.ClearBits(0x38);
    control.SetBits((buffer & 7u) << 3);
}

} // namespace ocq::sim
