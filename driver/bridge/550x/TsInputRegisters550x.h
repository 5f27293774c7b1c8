// Register file of one 550x transport-stream input block (0x2000 + 0x1000 i,
// i = 0..3): a parallel input that takes a transport stream, an encoder
// stream or (from chip revision 2) digital video field by field.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CTsInputRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG FIRST_BASE = 0x2000;
    static constexpr ULONG BLOCKS = 4;
    static constexpr ULONG CONTROL_TS = 128;
    static constexpr ULONG CONTROL_ENCODER = 136;
    static constexpr ULONG CONTROL_VIDEO = 64;
    static constexpr ULONG CONTROL_RUN = 0x3000;
    static constexpr ULONG STATUS_FIELD_EVENTS = 0x300;
    static constexpr ULONG INTERRUPTS_ALL = 127;
    static constexpr ULONG STATUS_CLEAR_ALL = 895;

    // base: the block's offset in the register window.
    CTsInputRegisters550x(CBusInterface* bus, ULONG base);
    ~CTsInputRegisters550x() override = default;

    CRegister Control;     // 0x00
    CRegister FirstBase;   // 0x04 DMA base of the stream or first field
    CRegister SecondBase;  // 0x08 DMA base of the second field
    CRegister Lines;       // 0x0C lines or packets per buffer
    CRegister LineBytes;   // 0x10
    CRegister Pitch;       // 0x14
    CRegister VideoMode;   // 0x28
    CRegister VideoSize;   // 0x2C
    CRegister Status;      // 0xFE0 R
    CRegister InterruptEnable; // 0xFE4
    CRegister StatusClear; // 0xFE8
    CRegister Reset;       // 0xFF0
    CRegister Idle;        // 0xFF4
    CRegister ModuleId;    // 0xFFC R
};
