// Register file of the 5631 GPIO block (0x105000): three banks of 32 pins,
// bank b a sub-file at 0x105000 + 0x40 b. The file holds only the bank
// pointers (null when not allocated) and its status.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CGpioBankRegisters5631 : public CRegisterFile {
public:
    CGpioBankRegisters5631(CBusInterface* bus, ULONG base);
    ~CGpioBankRegisters5631() override = default;

    CRegister Input;       // 0x00 R
    CRegister Register10;  // 0x10 RW
    CRegister Register14;  // 0x14 W
    CRegister Register18;  // 0x18 W
    CRegister Register20;  // 0x20 RW
    CRegister Register24;  // 0x24 W
    CRegister Register28;  // 0x28 W
};

class CGpioRegisters5631 : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x105000;
    static constexpr ULONG BANKS = 3;
    static constexpr ULONG BANK_STRIDE = 0x40;

    explicit CGpioRegisters5631(CBusInterface* bus);
    ~CGpioRegisters5631() override;

    CGpioBankRegisters5631* Bank[BANKS] = {};
};
