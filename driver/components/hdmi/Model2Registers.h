// The registers of receiver model 2: one I2C device with 8-bit registers and
// a one-byte sub-address. Registers written only by the fixed
// initialisation list or the per-format list are given by number there
// (Model2Receiver.cpp).
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    MODEL2_CONTRAST_RED = 0x05,   // 127 minus the contrast (7 bits)
    MODEL2_CONTRAST_RED_HIGH = 0x06,
    MODEL2_CONTRAST_GREEN = 0x07, // read back as the contrast
    MODEL2_CONTRAST_GREEN_HIGH = 0x08,
    MODEL2_CONTRAST_BLUE = 0x09,
    MODEL2_CONTRAST_BLUE_HIGH = 0x0A, // its write latches the contrast
    MODEL2_BRIGHTNESS = 0x0D,
    MODEL2_BRIGHTNESS_LATCH = 0x0E,   // its write latches the brightness
    MODEL2_OUTPUT_CONTROL = 0x1E,     // 0x14 picture output on, 0x12 off
    MODEL2_STATUS = 0x24,             // read before the line count; its value is not used
    MODEL2_LINES_HIGH = 0x26,         // bits 11-4 of the lines per field
    MODEL2_LINES_LOW = 0x27,          // bits 7-4: bits 3-0 of the lines per field
};

enum : UCHAR {
    MODEL2_OUTPUT_ON = 0x14,
    MODEL2_OUTPUT_OFF = 0x12,
    MODEL2_CONTRAST_MAX = 0x7F,
};
