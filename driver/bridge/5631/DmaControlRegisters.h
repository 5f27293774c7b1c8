// Register file of the 5631 DMA control block (0x12C000), used by the ports
// and the clock manager. The block has no end registers.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CDmaControlRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x12C000;

    explicit CDmaControlRegisters(CBusInterface* bus);
    ~CDmaControlRegisters() override = default;

    CRegister Control0;          // 0x000 RW
    CRegister Control1;          // 0x004 RW
    CRegisterTable ChannelSetup; // 0x080 to 0x0B0, 13 RW
    CRegisterTable GroupA;       // 0x100 to 0x10C, 4 RW
    CRegisterTable GroupAState;  // 0x110 to 0x12C, 8 R
    CRegisterTable GroupB;       // 0x180 to 0x18C, 4 RW
    CRegisterTable GroupBState;  // 0x190 to 0x1AC, 8 R
    CRegisterTable Arbiter;      // 0x200 to 0x210, 5 RW
    CRegister State400;          // 0x400 R
    CRegister Config800;         // 0x800 RW
};
