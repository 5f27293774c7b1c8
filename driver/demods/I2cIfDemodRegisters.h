// The register map of the IF demodulator in the video decoder chip's
// register space: 55 registers of one byte at 16-bit addresses, kept in the
// low byte of each register object's value. Read-only: 0x5A0 to 0x5A4 and
// 0x5B4; the others are read-write. The driver uses the registers named
// below; the roles of the others (0x523, 0x582, 0x586, 0x58A-0x58C, 0x58E,
// 0x58F, 0x592, 0x595-0x599, 0x59C-0x59E, 0x5A4, 0x5A5, 0x5A9, 0x5AB, 0x5AD,
// 0x5B1, 0x5B3, 0x5B4) are not known.
#pragma once

#include "driver/demods/RegisterMap.h"

enum : ULONG {
    I2C_IF_DECODER_OPTIONS = 0x06B,   // bit 5 set at set-up in the alternate configuration
    I2C_IF_OUTPUT_ENABLE_A = 0x518,   // bit 4
    I2C_IF_OUTPUT_ENABLE_B = 0x51A,   // bit 5
    I2C_IF_OUTPUT_ENABLE_C = 0x51B,   // bit 6
    I2C_IF_STANDARD = 0x580,          // standard code, 0x80 for FM
    I2C_IF_RESET = 0x581,             // 1, then 0
    I2C_IF_AGC_STEP = 0x583,          // bits 0-6
    I2C_IF_CONTROL_MODE = 0x584,
    I2C_IF_LOOP_SPEED = 0x585,        // bits 3-7 the loop speed, bits 0-2 kept
    I2C_IF_NCO_LOW = 0x587,           // NCO word bits 0-7
    I2C_IF_NCO_MIDDLE = 0x588,        // bits 8-15
    I2C_IF_NCO_HIGH = 0x589,          // bits 16-23
    I2C_IF_BANDWIDTH = 0x58D,         // bits 0-4: 1 (6 MHz), 2 (7 MHz), 4 (8 MHz)
    I2C_IF_AGC_OUTPUT_MODE = 0x590,
    I2C_IF_AGC_SPEED = 0x591,         // bit 7 cleared after standard changes when asked to
    I2C_IF_ACQUISITION_AGC = 0x593,
    I2C_IF_SETUP_CLEAR = 0x594,       // 0 at set-up
    I2C_IF_VIDEO_OUTPUT = 0x59A,      // 7 on, 3 off
    I2C_IF_STANDARD_DONE = 0x59B,     // 0x62 after each standard change, the FM switch and the set-up
    I2C_IF_SECAM_L_OPTION = 0x59F,    // 8 for SECAM-L/L1 on board variant 1
    I2C_IF_VIDEO_STATUS = 0x5A0,      // read-only; low byte 0 while video is present
    I2C_IF_AFC = 0x5A1,               // read-only; signed carrier offset
    I2C_IF_AGC_LEVEL = 0x5A2,         // read-only
    I2C_IF_LOCK_STATUS = 0x5A3,       // read-only; bit 0 vision carrier locked
    I2C_IF_OUTPUT_SELECT = 0x5A6,
    I2C_IF_SETUP_A = 0x5A8,
    I2C_IF_SETUP_B = 0x5AA,
    I2C_IF_SETUP_C = 0x5AC,           // bit 3: alternate configuration; restored at destruction
    I2C_IF_GAIN_OPTION_A = 0x5B0,     // 8 on, 0 off
    I2C_IF_DAC_GAIN = 0x5B2,          // video DAC gain
};

constexpr ULONG I2C_IF_REGISTER_COUNT = 55;

class CI2cIfDemodRegisters : public CRegisterMap {
public:
    // Over the 16-bit address adapter; RES_NOT_INITIALIZED without one (see CRegisterMap).
    explicit CI2cIfDemodRegisters(CBusInterface* bus);
};
