// Register file of one 550x audio input block (0x6000 or 0x7000), which
// takes the sampled audio of the card's decoders.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CAudioInputRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG FIRST_BASE = 0x6000;
    static constexpr ULONG CONTROL_CONFIGURE = 0x80000000;
    static constexpr ULONG CONTROL_IDLE = 0x30000000;
    static constexpr ULONG CONTROL_RUN = 0x40000000;
    static constexpr ULONG CONTROL_REV2_BITS = 0xF0;
    static constexpr ULONG CONTROL_STOP_MASK = 0xBFFFFF0F;
    static constexpr ULONG ACKNOWLEDGE = 15;

    CAudioInputRegisters550x(CBusInterface* bus, ULONG base);
    ~CAudioInputRegisters550x() override = default;

    CRegister Control;     // 0x04
    CRegister Word08;      // 0x08
    CRegister Word0C;      // 0x0C
    CRegister DmaBase0;    // 0x14
    CRegister DmaBase1;    // 0x18
    CRegister Length;      // 0x1C buffer length in sample frames
    CRegister Acknowledge; // 0x20
    CRegister ModuleId;    // 0xFFC R
};
