// Register file of the 550x SPI block (0xD000), used by CSpiMaster550x.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CSpiRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0xD000;

    explicit CSpiRegisters550x(CBusInterface* bus);
    ~CSpiRegisters550x() override = default;

    CRegister Control;  // 0x000 RW
    CRegister Status;   // 0x004 R: 0x80 byte done, 0x78 failures
    CRegister Data;     // 0x008 RW: write sends a byte, read gives the byte received
    CRegister Divider;  // 0x00C RW: bit clock divider
    CRegister ModuleId; // 0xFFC R
};
