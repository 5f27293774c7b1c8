// Register file of the 550x GPIO block (0xE000), used by CGpio550x.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CGpioRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0xE000;

    explicit CGpioRegisters550x(CBusInterface* bus);
    ~CGpioRegisters550x() override = default;

    CRegister Input;          // 0x000 R: pin levels
    CRegister Output;         // 0x004 RW: output levels
    CRegister FunctionSelect; // 0x008 RW: 1 hands the pin to the SPI master or host interface
    CRegister Direction;      // 0x00C RW: 1 = input
    CRegister BlockReset;     // 0xFF0 RW: write 1; reads 0 when the reset is done
    CRegister ModuleId;       // 0xFFC R
};
