/*
 * Builds the control block's register map and keeps its interrupt output in step with it. Chip
 * events enter through Signal and register writes through OnWritten; both end in UpdateOutput,
 * which compares status with enables under the block's mutex.
 */
#include "sim/bridge/SystemControlBlock.h"

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

SystemControlBlock::SystemControlBlock(std::string name, uint32_t moduleId)
    : RegisterMapBlock(std::move(name)) {
    Add<StorageRegister>(kControl);
    Add<ReadOnlyRegister>(kEventInfo);
    Add<ReadOnlyRegister>(0x010);
    Add<ReadOnlyRegister>(0x040);
    Add<StorageRegister>(0x100);
    auto& status = Add<StatusW1cRegister>(kStatus);
    // Made before the registers that take it: enable-set and enable-clear act on this word, which
    // is itself read-only on the bus.
    auto& enables = Add<ReadOnlyRegister>(kEnables);
    Add<BitActionRegister>(kEnableClear, enables, BitActionRegister::Action::ClearBits);
    Add<BitActionRegister>(kEnableSet, enables, BitActionRegister::Action::SetBits);
    Add<BitActionRegister>(kStatusClear, status, BitActionRegister::Action::ClearBits);
    Add<BitActionRegister>(kStatusSet, status, BitActionRegister::Action::SetBits);
    Add<ReadOnlyRegister>(kModuleId, moduleId);
}

void SystemControlBlock::SetOutput(Output output) {
    std::lock_guard lock(mutex_);
    output_ = std::move(output);
}

bool SystemControlBlock::OutputAsserted() const {
    std::lock_guard lock(mutex_);
    return asserted_;
}

void SystemControlBlock::Signal(uint32_t bits) {
    std::lock_guard lock(mutex_);
    const uint32_t latched = bits & Enables();
    if (latched != 0) {
        // With enables 0x5, Signal(0x6) latches only 0x4. Status gathers such bits, while the
        // event word is replaced by the latest ones.
        Reg(kStatus).SetBits(latched);
        Reg(kEventInfo).Set(latched);
    }
    UpdateOutput();
}

uint32_t SystemControlBlock::Status() const { return Reg(kStatus).Value(); }
uint32_t SystemControlBlock::Enables() const { return Reg(kEnables).Value(); }
uint32_t SystemControlBlock::Control() const { return Reg(kControl).Value(); }

void SystemControlBlock::OnWritten(uint32_t, uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    UpdateOutput();
}

void SystemControlBlock::UpdateOutput() {
    const bool asserted = (Status() & Enables()) != 0;
    // The callback hears changes only, so one set while the output is already asserted is not
    // called until the level changes. It runs with the mutex held.
    if (asserted != asserted_) {
        asserted_ = asserted;
        if (output_) {
            output_(asserted);
        }
    }
}

} // namespace ocq::sim
