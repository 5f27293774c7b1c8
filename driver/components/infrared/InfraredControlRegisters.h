// Register file of the 5631 infrared control block (0x102000): the edge
// timestamp unit of the receiver and the compare outputs of the emitters.
// The infrared transceiver lays it over the register window its bridge
// lends it.
#pragma once

#include "driver/bridge/RegisterFile.h"

// Transfer request ids of the infrared block (request-select bytes).
enum : ULONG {
    IR_REQUEST_RECEIVE = 0x10,
    IR_REQUEST_TRANSMIT_0 = 0x11,
    IR_REQUEST_TRANSMIT_1 = 0x12,
};

// Unit control words (0x000).
enum : ULONG {
    IR_UNIT_STOP = 0,
    IR_UNIT_RUN = 1,
    IR_UNIT_RESET = 2,
};

class CInfraredControlRegisters : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0x102000;

    explicit CInfraredControlRegisters(CBusInterface* bus);
    ~CInfraredControlRegisters() override = default;

    CRegister Control;         // 0x000 RW
    CRegister Counter;         // 0x004 R  free-running edge counter
    CRegister Word008;         // 0x008 RW
    CRegister Word00C;         // 0x00C RW
    CRegister Output;          // 0x010 RW output control
    CRegister Compare0;        // 0x014 RW
    CRegister Compare1;        // 0x018 RW
    CRegister ReceiveSetup;    // 0x024 RW
    CRegister Capture;         // 0x034 R  captured edge timestamp
    CRegister EnableClear;     // 0xFD8 W
    CRegister InterruptStatus; // 0xFE0 R
    CRegister Enables;         // 0xFE4 RW
    CRegister StatusClear;     // 0xFE8 W
};
