/*
 * Sets up the selector, source, enable and divider registers, and turns a divider word into a
 * frequency. A divider write with the update bit goes through the settling register.
 */
#include "sim/bridge/550x/ClockGenBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SettlingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

SettlingSpec DividerSpec() {
    SettlingSpec spec;
    spec.triggerMask = ClockGenBlock550x::kUpdateBit;
    spec.readyMask = ClockGenBlock550x::kUpdateBit;
    spec.readyWhenSet = false;
    spec.delayNs = ClockGenBlock550x::kSettleNs;
    spec.initial = ClockGenBlock550x::kDefaultDivider;
    return spec;
}

} // namespace

ClockGenBlock550x::ClockGenBlock550x() : RegisterMapBlock("clock-gen-550x") {
    for (unsigned k = 5; k <= 12; ++k) {
        Add<StorageRegister>(SelectorOffset(k));
        // The initial source runs from 2 for clock 5 to 9 for clock 12.
        Add<StorageRegister>(SourceOffset(k), k - 3);
        Add<StorageRegister>(Enable1Offset(k));
        Add<StorageRegister>(Enable2Offset(k));
    }
    for (uint32_t offset : {0x0Cu, 0x10u, 0x14u, 0x18u, 0x1Cu, 0x24u, 0x2Cu, 0x34u, 0x38u, 0x40u}) {
        Add<StorageRegister>(0x0E0 + offset);
    }
    for (unsigned n = 0; n < kClocks; ++n) {
        Add<SettlingRegister>(DividerOffset(n), DividerSpec());
    }
    // Here kModuleId is the register's offset, and the second argument is the value read.
    Add<ReadOnlyRegister>(kModuleId, 0xA0130100u);
}

// The default divider holds 0xFF and 9: n = 256 - 255 = 1, m = 9 + 1 = 10, so the result is 2500 /
// 10 = 250. The division rounds down, and m = 0 is caught before it.
uint32_t ClockGenBlock550x::Frequency(unsigned clock) const {
    const uint32_t value = Divider(clock);
    const uint32_t n = (256u - ((value >> 11) & 0xFFu)) & 0xFFu;
    const uint32_t m = (((value >> 3) & 0xFFu) + n) & 0xFFu;
    return m == 0 ? 0 : kUnit * n / m;
}

void ClockGenBlock550x::SetNeverSettles(bool never) {
    for (unsigned n = 0; n < kClocks; ++n) {
        Reg(DividerOffset(n)).SetNeverSettles(never);
    }
}

} // namespace ocq::sim
