/*
 * Turns register writes into pin drive and pin levels back into register values. A write to a bank
 * ends in Update, which hands the bank's enable and output words to pins_. The listener on pins_
 * then refreshes the input registers, so software reads the resulting board level and not its own
 * output word.
 */
#include "sim/bridge/5631/GpioBlock5631.h"

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

GpioBlock5631::GpioBlock5631() : RegisterMapBlock("gpio-5631"), pins_(kBanks * 32) {
    for (unsigned b = 0; b < kBanks; ++b) {
        const uint32_t base = b * kBankStride;
        Add<ReadOnlyRegister>(base + kInput);
        auto& output = Add<StorageRegister>(base + kOutput);
        // The set and clear registers act on the output register itself, so Output sees their
        // effect and Update needs just one word.
        Add<BitActionRegister>(base + kOutputSet, output, BitActionRegister::Action::SetBits);
        Add<BitActionRegister>(base + kOutputClear, output, BitActionRegister::Action::ClearBits);
        auto& enable = Add<StorageRegister>(base + kOutputEnable);
        Add<BitActionRegister>(base + kOutputEnableSet, enable, BitActionRegister::Action::SetBits);
        Add<BitActionRegister>(base + kOutputEnableClear, enable, BitActionRegister::Action::ClearBits);
    }
    Add<ReadOnlyRegister>(kModuleId, 0xA1050100u);
    pins_.AddListener([this](unsigned, bool) { RefreshInputs(); });
    // Fills the input registers once, since the listener reports later changes only.
    RefreshInputs();
}

uint32_t GpioBlock5631::Output(unsigned bank) const { return Reg(bank * kBankStride + kOutput).Value(); }

uint32_t GpioBlock5631::OutputEnable(unsigned bank) const {
    return Reg(bank * kBankStride + kOutputEnable).Value();
}

void GpioBlock5631::SetOutput(unsigned bank, uint32_t value) {
    Reg(bank * kBankStride + kOutput).Set(value);
    Update(bank);
}

void GpioBlock5631::SetOutputEnable(unsigned bank, uint32_t value) {
    Reg(bank * kBankStride + kOutputEnable).Set(value);
    Update(bank);
}

// Offset 0x54 gives bank 1, while the identification at 0xFFC gives 63 and drives no pins.
void GpioBlock5631::OnWritten(uint32_t offset, uint32_t, uint32_t) {
    const unsigned bank = offset / kBankStride;
    if (bank < kBanks) {
        Update(bank);
    }
}

void GpioBlock5631::Update(unsigned bank) { pins_.Drive(bank, OutputEnable(bank), Output(bank)); }

void GpioBlock5631::RefreshInputs() {
    for (unsigned b = 0; b < kBanks; ++b) {
        Reg(b * kBankStride + kInput).Set(pins_.BankLevels(b));
    }
}

} // namespace ocq::sim
