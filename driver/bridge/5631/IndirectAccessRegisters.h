// Register file of the 5631 indirect access block (0x101000), used by the
// indirect register port.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CIndirectAccessRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x101000;

    explicit CIndirectAccessRegisters(CBusInterface* bus);
    ~CIndirectAccessRegisters() override = default;

    CRegister Word0;    // 0x000 RW
    CRegister Word1;    // 0x004 RW
    CRegister Word2;    // 0x008 RW
    CRegister Word3;    // 0x00C RW
    CRegister State;    // 0x010 R
    CRegister ModuleId; // 0xFFC R
};
