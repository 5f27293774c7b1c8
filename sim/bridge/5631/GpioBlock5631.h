// The GPIO block of bridge model 5631 (BAR0 + 0x105000): 96 pins in three
// banks of 32, bank b at offset 0x40 * b:
//   0x00  input levels (read-only): the pins' levels as the board sees them
//   0x10  output levels; 0x14 sets (1 bits), 0x18 clears (1 bits) them
//   0x20  output enable (1 = the pin drives); 0x24 sets, 0x28 clears it
//   0xFFC module identification.
// An enabled pin is at its output level, any other at the board's level
// (see GpioPins); the pins keep their history for tests.
#pragma once

#include <cstdint>

#include "sim/bridge/GpioPins.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class GpioBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x105000;
    static constexpr unsigned kBanks = 3;
    static constexpr uint32_t kBankStride = 0x40;
    static constexpr uint32_t kInput = 0x00;
    static constexpr uint32_t kOutput = 0x10;
    static constexpr uint32_t kOutputSet = 0x14;
    static constexpr uint32_t kOutputClear = 0x18;
    static constexpr uint32_t kOutputEnable = 0x20;
    static constexpr uint32_t kOutputEnableSet = 0x24;
    static constexpr uint32_t kOutputEnableClear = 0x28;
    static constexpr uint32_t kModuleId = 0xFFC;

    GpioBlock5631();

    GpioPins& Pins() { return pins_; }
    uint32_t Output(unsigned bank) const;
    uint32_t OutputEnable(unsigned bank) const;
    // Chip side: the output register's value at power-on (the driver takes
    // it as its lock mask).
    void SetOutput(unsigned bank, uint32_t value);
    void SetOutputEnable(unsigned bank, uint32_t value);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void Update(unsigned bank);
    void RefreshInputs();

    GpioPins pins_;
};

} // namespace ocq::sim
