// Register file of the 550x interrupt block (0xA000): vectors 0 to 48 in two
// status groups. Built without a register bus its status is 9.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CInterruptRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0xA000;
    static constexpr ULONG GROUPS = 2;
    static constexpr ULONG VECTORS = 49;

    explicit CInterruptRegisters550x(CBusInterface* bus);
    ~CInterruptRegisters550x() override = default;

    CRegister ControlA;            // 0x000 W
    CRegister ControlB;            // 0x004 RW
    CRegisterTable VectorConfig;   // 0x008 + 4 v, v < 49, RW
    CRegister Status[GROUPS];      // 0xFC0 + 4 g R
    CRegister StatusClear[GROUPS]; // 0xFC8 + 4 g W (write 1s)
    CRegister StatusSet[GROUPS];   // 0xFD0 + 4 g W
    CRegister Enables[GROUPS];     // 0xFD8 + 4 g R
    CRegister EnableClear[GROUPS]; // 0xFE0 + 4 g W (write 1s)
    CRegister EnableSet[GROUPS];   // 0xFE8 + 4 g W (write 1s)
    CRegister Reset;               // 0xFF0 RW: write 1; reads 0 when done
    CRegister ModuleId;            // 0xFFC R
};
