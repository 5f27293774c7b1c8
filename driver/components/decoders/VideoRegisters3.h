// The video registers of the variant-3 decoder chip as its video decoder
// reaches them: 8-bit registers at 16-bit addresses, and the few multi-byte
// ones (noise reduction, field-rate timing, clock set-up), which travel
// least significant byte first. A field of a byte register is written
// read-modify-write by the register layer.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

enum : ULONG {
    VIDEO3_REG_INPUT_SELECT = 0x0040,   // bits 0..5 the input, bit 7 a mode bit
    VIDEO3_REG_INPUT_MODE = 0x0041,     // bit 7
    VIDEO3_REG_CHROMA_MODE = 0x0047,    // bits 5..6
    VIDEO3_REG_FIELD_RATE_A = 0x0056,   // bits 0..3
    VIDEO3_REG_FIELD_RATE_B = 0x0057,   // bits 4..7
    VIDEO3_REG_NOISE_HIGH = 0x0074,     // bits 0..3: noise bits 9..6
    VIDEO3_REG_NOISE_LOW = 0x0075,      // bits 2..7: noise bits 5..0
    VIDEO3_REG_PEAKING = 0x0098,        // bit 7 peaking off, bits 0..3 sharpness
    VIDEO3_REG_LUMA_MODE = 0x0099,      // bits 0..2
    VIDEO3_REG_BRIGHTNESS = 0x009C,
    VIDEO3_REG_CONTRAST = 0x009D,
    VIDEO3_REG_SATURATION = 0x00A0,
    VIDEO3_REG_HUE = 0x00A1,
    VIDEO3_REG_COMB_STATE = 0x00A2,     // bits 4..6
    VIDEO3_REG_SVIDEO_MODE = 0x00A9,    // bits 6 and 7
    VIDEO3_REG_SHARPNESS_MODE = 0x00B0, // bits 0..1 mode, bit 2 comb
    VIDEO3_REG_LOCK_VALUE = 0x00CC,
    VIDEO3_REG_STANDARD = 0x00CE,       // bits 0..1 colour, 2..4 standard, 5 sixty fields
    VIDEO3_REG_PRESENCE = 0x00CF,       // bits 0, 1, 2
    VIDEO3_REG_SIGNAL_MODE = 0x00E7,    // bit 0 on, bits 4..5 the mode
    VIDEO3_REG_MODE_STATUS = 0x00EC,    // bits 0, 1, 5, 6
    VIDEO3_REG_CTI_FIRST = 0x01A0,
    VIDEO3_REG_CTI_GAIN = 0x01A1,
    VIDEO3_REG_CTI_BYPASS = 0x01A2,
    VIDEO3_REG_CTI_CORE = 0x01A3,
    VIDEO3_REG_CTI_LIMIT = 0x01A4,      // bits 0..2
    VIDEO3_REG_CTI_DELAY = 0x01A5,
    VIDEO3_REG_CTI_ENABLE = 0x01A6,
    VIDEO3_REG_NR_CONTROL = 0x0284,     // 32 bits
    VIDEO3_REG_NR_LEVEL = 0x0288,       // 32 bits
    VIDEO3_REG_NR_MOTION = 0x0298,      // 32 bits
    VIDEO3_REG_NR_LIMIT = 0x02A0,       // 32 bits
    VIDEO3_REG_NR_THRESHOLD = 0x02B8,   // 32 bits
    VIDEO3_REG_FIELD_TIMING = 0x02CC,   // 32 bits
    VIDEO3_REG_FIELD_CLOCK = 0x02DC,    // 32 bits
    VIDEO3_REG_VBI_FIRST = 0x043D,      // 0x043D..0x0443
    VIDEO3_REG_VBI_LAST = 0x0443,
    VIDEO3_REG_VBI_LINE_A = 0x0444,
    VIDEO3_REG_VBI_LINE_B = 0x0445,
    VIDEO3_REG_FIELD_LINES = 0x044A,
    VIDEO3_REG_FIELD_MODE = 0x044B,     // bits 0..3
    VIDEO3_REG_FIELD_FORMAT = 0x0450,
    VIDEO3_REG_FIELD_FORMAT2 = 0x0451,
    VIDEO3_REG_FIELD_SIXTY = 0x0455,    // bit 2
    VIDEO3_REG_NR_ENABLE = 0x04D3,      // bits 0..1
    VIDEO3_REG_NR_START = 0x0571,
    VIDEO3_REG_GATE = 0x0523,           // bit 0: the chip's I2C gate
};

constexpr RegisterFieldDescriptor Video3Field(ULONG reg, UCHAR shift, UCHAR width) {
    return {reg, shift, width, 0x01};
}
constexpr RegisterFieldDescriptor Video3Byte(ULONG reg) { return {reg, 0, 8, 0x01}; }
// A register of 2 to 4 bytes, least significant byte first.
constexpr RegisterFieldDescriptor Video3Word(ULONG reg, UCHAR bytes) {
    return {reg, 0, (UCHAR)(bytes * 8), bytes};
}

constexpr RegisterFieldDescriptor kVideo3Brightness = Video3Byte(VIDEO3_REG_BRIGHTNESS);
constexpr RegisterFieldDescriptor kVideo3Contrast = Video3Byte(VIDEO3_REG_CONTRAST);
constexpr RegisterFieldDescriptor kVideo3Saturation = Video3Byte(VIDEO3_REG_SATURATION);
constexpr RegisterFieldDescriptor kVideo3Hue = Video3Byte(VIDEO3_REG_HUE);
constexpr RegisterFieldDescriptor kVideo3PeakingOff = Video3Field(VIDEO3_REG_PEAKING, 7, 1);
constexpr RegisterFieldDescriptor kVideo3Sharpness = Video3Field(VIDEO3_REG_PEAKING, 0, 4);
constexpr RegisterFieldDescriptor kVideo3SharpnessMode = Video3Field(VIDEO3_REG_SHARPNESS_MODE, 0, 2);
constexpr RegisterFieldDescriptor kVideo3CombFilter = Video3Field(VIDEO3_REG_SHARPNESS_MODE, 2, 1);
constexpr RegisterFieldDescriptor kVideo3CombState = Video3Field(VIDEO3_REG_COMB_STATE, 4, 3);
constexpr RegisterFieldDescriptor kVideo3Colour = Video3Field(VIDEO3_REG_STANDARD, 0, 2);
constexpr RegisterFieldDescriptor kVideo3StandardCode = Video3Field(VIDEO3_REG_STANDARD, 2, 3);
constexpr RegisterFieldDescriptor kVideo3SixtyFields = Video3Field(VIDEO3_REG_STANDARD, 5, 1);
constexpr RegisterFieldDescriptor kVideo3StandardByte = Video3Byte(VIDEO3_REG_STANDARD);
constexpr RegisterFieldDescriptor kVideo3LockValue = Video3Byte(VIDEO3_REG_LOCK_VALUE);
constexpr RegisterFieldDescriptor kVideo3PresenceA = Video3Field(VIDEO3_REG_PRESENCE, 2, 1);
constexpr RegisterFieldDescriptor kVideo3PresenceB = Video3Field(VIDEO3_REG_PRESENCE, 1, 1);
constexpr RegisterFieldDescriptor kVideo3PresenceC = Video3Field(VIDEO3_REG_PRESENCE, 0, 1);
constexpr RegisterFieldDescriptor kVideo3SignalModeOn = Video3Field(VIDEO3_REG_SIGNAL_MODE, 0, 1);
constexpr RegisterFieldDescriptor kVideo3SignalMode = Video3Field(VIDEO3_REG_SIGNAL_MODE, 4, 2);
constexpr RegisterFieldDescriptor kVideo3ModePresent = Video3Field(VIDEO3_REG_MODE_STATUS, 6, 1);
constexpr RegisterFieldDescriptor kVideo3ModeLocked = Video3Field(VIDEO3_REG_MODE_STATUS, 0, 1);
constexpr RegisterFieldDescriptor kVideo3ModeSixty = Video3Field(VIDEO3_REG_MODE_STATUS, 5, 1);
constexpr RegisterFieldDescriptor kVideo3ModeLock = Video3Field(VIDEO3_REG_MODE_STATUS, 1, 1);
constexpr RegisterFieldDescriptor kVideo3FieldRateA = Video3Field(VIDEO3_REG_FIELD_RATE_A, 0, 4);
constexpr RegisterFieldDescriptor kVideo3FieldRateB = Video3Field(VIDEO3_REG_FIELD_RATE_B, 4, 4);
constexpr RegisterFieldDescriptor kVideo3NoiseHigh = Video3Field(VIDEO3_REG_NOISE_HIGH, 0, 4);
constexpr RegisterFieldDescriptor kVideo3NoiseLow = Video3Field(VIDEO3_REG_NOISE_LOW, 2, 6);
constexpr RegisterFieldDescriptor kVideo3Gate = Video3Field(VIDEO3_REG_GATE, 0, 1);
constexpr RegisterFieldDescriptor kVideo3InputSelect = Video3Field(VIDEO3_REG_INPUT_SELECT, 0, 6);
