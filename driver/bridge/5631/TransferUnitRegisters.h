// Register file of the 5631 transfer unit block (0x107000): its control and
// status words and eight channel sub-files at 0x100 + 0x20 c.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CTransferChannelRegisters : public CRegisterFile {
public:
    CTransferChannelRegisters(CBusInterface* bus, ULONG base);
    ~CTransferChannelRegisters() override = default;

    CRegister Word00; // 0x00 RW
    CRegister Word04; // 0x04 RW
    CRegister Word08; // 0x08 RW
    CRegister Word0C; // 0x0C RW
    CRegister Word10; // 0x10 RW
};

class CTransferUnitRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x107000;
    static constexpr ULONG CHANNELS = 8;

    explicit CTransferUnitRegisters(CBusInterface* bus);
    ~CTransferUnitRegisters() override;

    CRegister Info000;        // 0x000 R
    CRegister Info004;        // 0x004 R
    CRegister Command;        // 0x008 W (write view)
    CRegister CommandState;   // 0x008 R (read view)
    CRegister Trigger;        // 0x010 W
    CRegister Info014;        // 0x014 R
    CRegister Info018;        // 0x018 R
    CRegister Info01C;        // 0x01C R
    CRegisterTable Control;   // 0x020 to 0x034, six RW
    CRegisterTable Window;    // 0x500 to 0x50C, four RW
    CRegisterTable EndBlock;  // 0xFE0 to 0xFFC, eight R
    CTransferChannelRegisters* Channel[CHANNELS] = {};
};
