// Register file of a 5631 transport-stream output block (0x12E000; the chip
// has a second block of the same layout at 0x12F000 that no port drives).
// Port 13 feeds its ring through the block at 0x12E000.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CTsOutputRegisters5631 : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x12E000;
    static constexpr ULONG SECOND_BASE = 0x12F000;

    CTsOutputRegisters5631(CBusInterface* bus, ULONG base);
    ~CTsOutputRegisters5631() override = default;

    CRegister Control;           // 0x008 RW: bit 0 enable, bits 2-3 configuration, bits 1 and 4 pulsed
    CRegister Configuration;     // 0x010 RW: configuration word bits 4-11
    CRegister PacketSize;        // 0x018 RW
    CRegister Reserved020;       // 0x020 RW
    CRegister RingStart;         // 0x028 RW
    CRegister RingEnd;           // 0x030 RW
    CRegister WritePointer;      // 0x038 RW
    CRegister FillValid;         // 0x040 R: non-zero when FillLevel is valid
    CRegister FillLevel;         // 0x048 R: bytes written and not yet read
    CRegister Reserved050;       // 0x050 RW
    CRegister State058;          // 0x058 R
    CRegister Reserved060;       // 0x060 RW
    CRegister Reserved068;       // 0x068 RW
    CRegister State070;          // 0x070 R
    CRegister InterruptEnableClear; // 0x7D8 W
    CRegister InterruptEnableSet;   // 0x7DC W
    CRegister InterruptEnable;      // 0x7E0 R
    CRegister InterruptStatus;      // 0x7E4 R
    CRegister InterruptStatusClear; // 0x7E8 W
    CRegister InterruptStatusSet;   // 0x7EC W
    CRegister TableRebuild;         // 0x7F4 W: 1 while the ring table is rebuilt
    CRegister TableRebuildGuard;    // 0x7F8 RW: 0 before and after the rebuild
};
