// The RQT2131 double-conversion tuner's register file (32 8-bit registers at
// 8-bit sub-addresses, 0x00 the chip id) and the driver's constant data: the
// start-up image of registers 0x01 to 0x1F and the set-up table of the three
// set-up modes.
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    RQT2131_REG_ID = 0x00,           // chip id, 0x3B to 0x3F
    RQT2131_REG_LO1_FRAC_HIGH = 0x01, // LO1 fraction >> 5
    RQT2131_REG_LO1_FRAC_LOW = 0x02,  // LO1 fraction & 0x1F
    RQT2131_REG_LO1_INT = 0x03,       // LO1 integer (multiples of the reference)
    RQT2131_REG_LO2_FRAC_HIGH = 0x04,
    RQT2131_REG_LO2_FRAC_LOW = 0x05,
    RQT2131_REG_LO2_INT = 0x06,
    RQT2131_REG_MODE = 0x07,          // bits 3-4 the set-up mode; standby keeps bit 0
    RQT2131_REG_LOCK = 0x08,          // bits 3 and 7: both synthesisers locked
    RQT2131_REG_READY = 0x09,         // bit 7 ready, bit 6 tested after a tune
    RQT2131_REG_BAND = 0x0B,          // bits 0-4 VCO band, bits 5-6 gain
    RQT2131_REG_GAIN = 0x0C,          // bits 2-3 (digital set-up)
    RQT2131_REG_LEVEL = 0x0D,         // level read back in the digital set-up
    RQT2131_REG_SETUP_0 = 0x10,
    RQT2131_REG_SETUP_1 = 0x11,
    RQT2131_REG_SETUP_2 = 0x12,
    RQT2131_REG_SETUP_3 = 0x13,       // bits 5-7 follow the input band
    RQT2131_REG_SETUP_4 = 0x14,       // bit 6 toggled after a tune
    RQT2131_REG_CONTROL = 0x15,       // bit 6 start
    RQT2131_REG_CALIBRATION = 0x1F,   // VCO band-edge calibration value
};

constexpr ULONG RQT2131_REGISTER_COUNT = 32;
constexpr ULONG RQT2131_IMAGE_SIZE = RQT2131_REGISTER_COUNT - 1;   // registers 0x01 to 0x1F

// Register bits by name.
enum : UCHAR {
    RQT2131_LOCK_BITS = 0x88,          // register 0x08: both synthesisers
    RQT2131_READY_BIT = 0x80,          // register 0x09
    RQT2131_TUNE_DONE_BIT = 0x40,      // register 0x09
    RQT2131_START_BIT = 0x40,          // register 0x15
    RQT2131_TOGGLE_BIT = 0x40,         // register 0x14
    RQT2131_BAND_INDEX_MASK = 0x1F,    // register 0x0B
    RQT2131_BAND_GAIN_BITS = 0x60,     // register 0x0B
    RQT2131_GAIN_BIT_2 = 0x04,         // register 0x0C
    RQT2131_GAIN_BIT_3 = 0x08,
    RQT2131_INPUT_BAND_MASK = 0xE0,    // register 0x13 bits 5-7
    RQT2131_STANDBY_KEEP = 0x01,       // register 0x07 in standby
};

// The chip ids whose set-up differs.
enum : UCHAR {
    RQT2131_FIRST_ID = 0x3B,
    RQT2131_ID_3D = 0x3D,
    RQT2131_ID_3E = 0x3E,
    RQT2131_LAST_ID = 0x3F,
};

// Set-up modes of ApplyStandardSetup.
enum : ULONG {
    RQT2131_SETUP_ANALOG = 1,     // analog TV and FM
    RQT2131_SETUP_DIGITAL = 2,    // 8VSB and 64-QAM
    RQT2131_SETUP_QAM256 = 3,
};

// Registers 0x01 to 0x1F as Initialize writes them.
extern const UCHAR RQT2131_INIT_IMAGE[RQT2131_IMAGE_SIZE];

// Which chips a set-up step applies to.
enum : UCHAR {
    RQT2131_ID_ANY = 0,
    RQT2131_ID_BELOW_3D,
    RQT2131_ID_FROM_3D,
    RQT2131_ID_BELOW_3E,
    RQT2131_ID_FROM_3E,
    RQT2131_ID_ABOVE_3E,
};

// One step of a set-up mode: register = (register & Keep) | Set, for the
// modes whose bit (1 << mode) is in Modes and the chips of IdRule.
struct Rqt2131SetupStep {
    UCHAR Modes;
    UCHAR Register;
    UCHAR IdRule;
    UCHAR Keep;
    UCHAR Set;
};

extern const Rqt2131SetupStep RQT2131_SETUP_TABLE[];
extern const ULONG RQT2131_SETUP_STEP_COUNT;
