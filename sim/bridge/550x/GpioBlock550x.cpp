#include "sim/bridge/550x/GpioBlock550x.h"

#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

SettlingSpec ResetSpec() {
    SettlingSpec spec;
    spec.triggerMask = 1;
    spec.readyMask = 1;
    spec.readyWhenSet = false;
    spec.delayNs = GpioBlock550x::kResetNs;
    spec.writableMask = 0;
    return spec;
}

} // namespace

GpioBlock550x::GpioBlock550x()
    : RegisterMapBlock("gpio-550x"), pins_(32), reset_(Add<SettlingRegister>(kReset, ResetSpec())) {
    Add<ReadOnlyRegister>(kInput);
    Add<StorageRegister>(kOutput);
    Add<StorageRegister>(kFunctionSelect);
    Add<StorageRegister>(kDirection, 0xFFFFFFFFu);
    Add<ReadOnlyRegister>(kModuleId, 0xA00E0100u);
    pins_.AddListener([this](unsigned, bool) { Reg(kInput).Set(pins_.BankLevels(0)); });
    Reg(kInput).Set(pins_.BankLevels(0));
}

void GpioBlock550x::OnWritten(uint32_t offset, uint32_t value, uint32_t) {
    if (offset == kReset && (value & 1u) != 0) {
        Reg(kOutput).Set(0);
        Reg(kFunctionSelect).Set(0);
        Reg(kDirection).Set(0xFFFFFFFFu);
    }
    Update();
}

void GpioBlock550x::Update() {
    pins_.Drive(0, ~Direction() & ~FunctionSelect(), Output());
}

} // namespace ocq::sim
