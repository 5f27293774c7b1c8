// Register file of an I2C master block (one layout for every I2C block:
// 5631 0x109000, 0x10A000, 0x10B000, 0x10C000; 550x 0xB000, 0xC000). The
// receive and transmit FIFOs share offset 0x000: Receive reads it, Transmit
// writes it.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CI2cRegisters : public CRegisterFile {
public:
    CI2cRegisters(CBusInterface* bus, ULONG base);
    ~CI2cRegisters() override = default;

    CRegister Receive;          // 0x000 R: receive FIFO
    CRegister Transmit;         // 0x000 W: transmit FIFO (command words)
    CRegister Status;           // 0x008 R
    CRegister Control;          // 0x00C RW
    CRegister ClockCountA;      // 0x010 RW
    CRegister ClockCountB;      // 0x014 RW
    CRegister Info01C;          // 0x01C R
    CRegister Info020;          // 0x020 R
    CRegister HoldCount;        // 0x028 RW
    CRegister InfoFD4;          // 0xFD4 R
    CRegister EventEnableClear; // 0xFD8 W
    CRegister EventEnableSet;   // 0xFDC W
    CRegister EventStatus;      // 0xFE0 R
    CRegister EventEnables;     // 0xFE4 R
    CRegister EventStatusClear; // 0xFE8 W
    CRegister EventStatusSet;   // 0xFEC W
    CRegister ModuleId;         // 0xFFC R
};
