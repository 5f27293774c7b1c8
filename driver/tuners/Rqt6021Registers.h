// The RQT6021 silicon tuner's register file: 39 byte-wide registers,
// 0x00 to 0x26, written as {first register, data...} and read back as a
// whole from 0x00. Registers without a known single job are named by their
// number.
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    RQT6021_REG_ID = 0x00,              // chip id; (id & 0x7F) < 4 is the earlier revision
    RQT6021_REG_THERMOMETER = 0x01,     // bits 0-3 code, bit 4 sensor on, bit 5 high range
    RQT6021_REG_02 = 0x02,
    RQT6021_REG_BAND = 0x03,            // bits 0-2 band, bit 3 set-up present, bit 6 (driver's source)
    RQT6021_REG_RF_FILTER = 0x04,       // bits 0-4 tracking filter, bits 5-7 calibration band
    RQT6021_REG_POWER_STANDARD = 0x05,  // bits 5-7 power mode, bit 6 also calibration, bits 0-4 standard
    RQT6021_REG_IF_LEVEL = 0x06,        // bits 0-1 calibration mode, bits 2-4 IF level, bit 7 FM
    RQT6021_REG_RF_BAND = 0x07,         // bits 0-2
    RQT6021_REG_CAL_PLL_BAND = 0x08,    // second synthesiser: band byte
    RQT6021_REG_CAL_PLL_N2 = 0x09,      // divider bits 16-22 (bit 7 kept)
    RQT6021_REG_CAL_PLL_N1 = 0x0A,      // divider bits 8-15
    RQT6021_REG_CAL_PLL_N0 = 0x0B,      // divider bits 0-7
    RQT6021_REG_MAIN_PLL_BAND = 0x0C,   // main synthesiser: band byte AND 0x77, bit 7 digital
    RQT6021_REG_MAIN_PLL_N2 = 0x0D,
    RQT6021_REG_MAIN_PLL_N1 = 0x0E,
    RQT6021_REG_MAIN_PLL_N0 = 0x0F,
    RQT6021_REG_SYNTH_SELECT = 0x10,    // bit 2: the main synthesiser drives the mixer
    RQT6021_REG_11 = 0x11,
    RQT6021_REG_12 = 0x12,
    RQT6021_REG_MAIN_PLL_LOAD = 0x13,   // bit 5 pulsed after programming
    RQT6021_REG_14 = 0x14,
    RQT6021_REG_15 = 0x15,
    RQT6021_REG_CAL_PLL_LOAD = 0x16,    // bit 5 pulsed after programming
    RQT6021_REG_17 = 0x17,
    RQT6021_REG_18 = 0x18,
    RQT6021_REG_CAL_LEVEL = 0x19,       // bits 0-5: level seen at a calibration point
    RQT6021_REG_1A = 0x1A,
    RQT6021_REG_SECAM_PATH = 0x1B,      // bits 4-5 SECAM-L path, bit 5 cleared after start-up
    RQT6021_REG_CAL_GAIN = 0x1C,        // bits 4-6 and 2-3 during a measurement
    RQT6021_REG_RF_CAL = 0x1D,          // RF tracking value; the measured value after a measurement
    RQT6021_REG_1E = 0x1E,
    RQT6021_REG_1F = 0x1F,
    RQT6021_REG_START = 0x20,           // takes the start-up sequence 00 03 43 4C
    RQT6021_REG_CAL_CONTROL = 0x21,     // bits 0-1 measurement, bit 7 SECAM-L
    RQT6021_REG_22 = 0x22,
    RQT6021_REG_CAL_TRIGGER = 0x23,     // bit 5 rising starts a measurement
    RQT6021_REG_24 = 0x24,
    RQT6021_REG_IF_FILTER = 0x25,       // 0x2C analog, 0x37 digital
    RQT6021_REG_26 = 0x26,
};

constexpr ULONG RQT6021_REGISTER_COUNT = 39;

// Power modes of the drivers' SetPowerMode: bits 5-7 of register 0x05.
enum : ULONG {
    RQT6021_POWER_ON = 0,
    RQT6021_POWER_STANDBY_1 = 1,
    RQT6021_POWER_STANDBY_2 = 2,
    RQT6021_POWER_IDLE = 3,       // after start-up
    RQT6021_POWER_MODE_4 = 4,
};
