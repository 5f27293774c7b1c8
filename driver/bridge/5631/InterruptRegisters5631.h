// Register file of the 5631 interrupt block (0x108000): 128 vectors in four
// status groups of 32.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CInterruptRegisters5631 : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x108000;
    static constexpr ULONG GROUPS = 4;
    static constexpr ULONG VECTORS = 128;

    explicit CInterruptRegisters5631(CBusInterface* bus);
    ~CInterruptRegisters5631() override = default;

    CRegister ControlA;            // 0x000 RW
    CRegister ControlB;            // 0x004 RW
    CRegisterTable VectorConfig;   // 0x008 + 4 v, v < 128, RW
    CRegisterTable RouteA;         // 0x208 + 4 k, k < 16, RW
    CRegisterTable RouteB;         // 0x248 + 4 k, k < 16, RW
    CRegisterTable RouteStatus;    // 0x400 + 4 k, k < 16, R
    CRegister Config500;           // 0x500 RW
    CRegister Status[GROUPS];      // 0xF80 + 4 g R
    CRegister StatusClear[GROUPS]; // 0xF90 + 4 g W (write 1s)
    CRegister StatusSet[GROUPS];   // 0xFA0 + 4 g W
    CRegister Enables[GROUPS];     // 0xFB0 + 4 g R
    CRegister EnableClear[GROUPS]; // 0xFC0 + 4 g W (write 1s)
    CRegister EnableSet[GROUPS];   // 0xFD0 + 4 g W (write 1s)
    CRegister Reset;               // 0xFF0 RW: write 1; reads 0 when done
    CRegister ModuleId;            // 0xFFC R
};
