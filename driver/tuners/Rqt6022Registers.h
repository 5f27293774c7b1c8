// The RQT6022 silicon tuner's register file: 68 byte-wide registers, 0x00 to
// 0x43, written as {first register, data...} and read from any register.
// Two registers outside the file take raw two-byte writes: 0x58 (arms the
// RF filter measurement) and 0x60 (the chip reset). Registers without a
// known single job are named by their number.
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    RQT6022_REG_ID_HIGH = 0x00,         // bits 0-6: identity bits 8-14
    RQT6022_REG_ID_LOW = 0x01,          // identity bits 0-7
    RQT6022_REG_REVISION = 0x02,        // 0x10: the revision that needs a reset after a time-out
    RQT6022_REG_03 = 0x03,
    RQT6022_REG_04 = 0x04,
    RQT6022_REG_05 = 0x05,
    RQT6022_REG_POWER = 0x06,           // bits 0-3 power mode
    RQT6022_REG_07 = 0x07,
    RQT6022_REG_STATUS = 0x08,          // bit 7 calibration done, bit 5 ready, bits 0-4 code echo
    RQT6022_REG_09 = 0x09,
    RQT6022_REG_CAL_TRIGGER = 0x0A,     // bit 7 trigger, bits 0-4 calibration code (one-shot)
    RQT6022_REG_0B = 0x0B,
    RQT6022_REG_0C = 0x0C,              // bits 0-3 mode field, bits 6-7 start-up
    RQT6022_REG_0D = 0x0D,              // bits 0-4 mode field
    RQT6022_REG_0E = 0x0E,              // bits 0-3 mode field, bits 5-7 start-up
    RQT6022_REG_0F = 0x0F,              // bits 0-2 by band, 3, 5-6, 7 mode fields
    RQT6022_REG_10 = 0x10,              // bits 0-3 mode field
    RQT6022_REG_11 = 0x11,              // bits 0-4 mode fields
    RQT6022_REG_12 = 0x12,              // bits 0-2 mode field
    RQT6022_REG_13 = 0x13,              // bits 0-7 mode fields
    RQT6022_REG_SPUR = 0x14,            // bit 6: spur avoidance (also set in power mode 0)
    RQT6022_REG_IF = 0x15,              // IF in 50 kHz steps
    RQT6022_REG_FREQ_HIGH = 0x16,       // bits 0-3: frequency in kHz, bits 16-19
    RQT6022_REG_FREQ_MID = 0x17,        // bits 8-15
    RQT6022_REG_FREQ_LOW = 0x18,        // bits 0-7
    RQT6022_REG_CAL_COMMAND = 0x19,     // 0x3B start-up calibration, 0x41 RF calibration
    RQT6022_REG_CAL_START = 0x1A,       // 1 starts the command (the shadow keeps 0)
    RQT6022_REG_1B = 0x1B,              // bit 5 mode field, bits 6-7 start-up
    RQT6022_REG_1E = 0x1E,
    RQT6022_REG_1F = 0x1F,
    RQT6022_REG_22 = 0x22,
    RQT6022_REG_23 = 0x23,              // bits 0-1 mode fields
    RQT6022_REG_24 = 0x24,
    RQT6022_REG_25 = 0x25,              // bits 0-1, 3, 7: the revision-0x10 action
    RQT6022_REG_CAL_SELECT = 0x26,      // 0x26-0x2B: 2-bit candidate selector per calibration point
    RQT6022_REG_RF_CAL_CONTROL = 0x2C,  // bit 7 load, bits 0-1 cleared after
    RQT6022_REG_RF_CAL_VALUE = 0x2D,    // the RF filter calibration value
    RQT6022_REG_2E = 0x2E,
    RQT6022_REG_30 = 0x30,
    RQT6022_REG_36 = 0x36,
    RQT6022_REG_37 = 0x37,
    RQT6022_REG_MEASURED = 0x38,        // 0x38-0x43: the measured value of each calibration point
    RQT6022_REG_LAST = 0x43,
    RQT6022_REG_RAW_MEASURE = 0x58,     // raw write {0x58, 0x65}
    RQT6022_REG_RAW_RESET = 0x60,       // raw writes 02, 03, 00
};

constexpr ULONG RQT6022_REGISTER_COUNT = 68;
constexpr ULONG RQT6022_IDENTITY = 0x1786;
constexpr UCHAR RQT6022_RESET_REVISION = 0x10;
constexpr UCHAR RQT6022_STATUS_DONE = 0x80;
constexpr UCHAR RQT6022_STATUS_READY = 0x20;
constexpr UCHAR RQT6022_STATUS_CODE_MASK = 0x1F;

constexpr ULONG RQT6022_CAL_CODE_STARTUP = 0x1F;
constexpr ULONG RQT6022_CAL_CODE_RF = 0x0C;
