// Registers of the variant-1 chip's output unit: the two digital video
// output ports and the output formatter that the format slots program.
// Fields are 1-byte registers at 16-bit addresses (0x41 flags: write-only).
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

enum : ULONG {
    OUTPUT1_REG_FORMAT = 0x0040,          // bit 7: slot 0; bits 5..0: format code
    OUTPUT1_REG_FORMAT_FLAG = 0x0041,     // bit 7: as 0x40 bit 7
    OUTPUT1_REG_FORMATTER_42 = 0x0042,
    OUTPUT1_REG_FORMATTER_43 = 0x0043,
    OUTPUT1_REG_STROBE = 0x0047,          // bit 0, write-only
    OUTPUT1_REG_HORIZONTAL = 0x0048,      // 87, then H1, H2, H3 in 0x49..0x4d
    OUTPUT1_REG_H1 = 0x0049,
    OUTPUT1_REG_H1_H2 = 0x004A,
    OUTPUT1_REG_H2 = 0x004B,
    OUTPUT1_REG_H3 = 0x004C,
    OUTPUT1_REG_H3_LOW = 0x004D,
    OUTPUT1_REG_VERTICAL = 0x0050,        // 60, then V1, V2, V3 in 0x51..0x55
    OUTPUT1_REG_V1 = 0x0051,
    OUTPUT1_REG_V1_V2 = 0x0052,
    OUTPUT1_REG_V2 = 0x0053,
    OUTPUT1_REG_V3 = 0x0054,
    OUTPUT1_REG_V3_LOW = 0x0055,
    OUTPUT1_REG_PACKING = 0x005E,
    OUTPUT1_REG_FORMATTER_5F = 0x005F,
    OUTPUT1_REG_SELECT_01 = 0x0060,       // select nibbles of channels 0, 1
    OUTPUT1_REG_SELECT_23 = 0x0061,
    OUTPUT1_REG_MASK_01 = 0x0062,         // mask nibbles of channels 0, 1
    OUTPUT1_REG_MASK_23 = 0x0063,
    OUTPUT1_REG_SIZE_012 = 0x0064,        // size fields of channels 0..2, bit 2 of channel 3's
    OUTPUT1_REG_SIZE_3 = 0x0065,
    OUTPUT1_REG_TEST_66 = 0x0066,
    OUTPUT1_REG_TEST_67 = 0x0067,
    OUTPUT1_REG_CHANNEL_MODES = 0x006A,
    OUTPUT1_REG_FORMATTER_6B = 0x006B,
    OUTPUT1_REG_FORMATTER_6C = 0x006C,
    OUTPUT1_REG_PORT_SOURCE = 0x0181,     // bits 1..0: source of an enabled port
    OUTPUT1_REG_PORT_MUX = 0x04D0,
    OUTPUT1_REG_PORT_MODE = 0x04D1,
    OUTPUT1_REG_VBI_SELECT_REV1 = 0x04D2,
    OUTPUT1_REG_PORT_MODE_BITS = 0x04D4,
    OUTPUT1_REG_PORT_DISABLE = 0x04D5,
    OUTPUT1_REG_LEVEL = 0x04D6,
    OUTPUT1_REG_VBI_SELECT = 0x04FC,
    OUTPUT1_REG_CHANNEL0_CONTROL = 0x05B0,
};

constexpr UCHAR OUTPUT1_RW = 0x01, OUTPUT1_WO = 0x41;

constexpr RegisterFieldDescriptor kOutput1SlotZero = {OUTPUT1_REG_FORMAT, 7, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1FormatCode = {OUTPUT1_REG_FORMAT, 0, 6, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1SlotZeroFlag = {OUTPUT1_REG_FORMAT_FLAG, 7, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg42High = {OUTPUT1_REG_FORMATTER_42, 2, 3, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg42Low = {OUTPUT1_REG_FORMATTER_42, 0, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg43Mid = {OUTPUT1_REG_FORMATTER_43, 4, 3, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg43Top = {OUTPUT1_REG_FORMATTER_43, 7, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Strobe = {OUTPUT1_REG_STROBE, 0, 1, OUTPUT1_WO};
constexpr RegisterFieldDescriptor kOutput1Horizontal = {OUTPUT1_REG_HORIZONTAL, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H1Mode = {OUTPUT1_REG_H1, 6, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H1High = {OUTPUT1_REG_H1, 0, 6, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H1Low = {OUTPUT1_REG_H1_H2, 4, 4, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H2High = {OUTPUT1_REG_H1_H2, 0, 4, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H2Low = {OUTPUT1_REG_H2, 2, 6, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H3High = {OUTPUT1_REG_H3, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1H3Low = {OUTPUT1_REG_H3_LOW, 6, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Vertical = {OUTPUT1_REG_VERTICAL, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V1Mode = {OUTPUT1_REG_V1, 6, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V1High = {OUTPUT1_REG_V1, 0, 6, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V1Low = {OUTPUT1_REG_V1_V2, 4, 4, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V2High = {OUTPUT1_REG_V1_V2, 0, 4, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V2Low = {OUTPUT1_REG_V2, 2, 6, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V3High = {OUTPUT1_REG_V3, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1V3Low = {OUTPUT1_REG_V3_LOW, 6, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Packing = {OUTPUT1_REG_PACKING, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg5F = {OUTPUT1_REG_FORMATTER_5F, 0, 8, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg6BLow = {OUTPUT1_REG_FORMATTER_6B, 0, 4, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Reg6CTop = {OUTPUT1_REG_FORMATTER_6C, 7, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Channel0Control = {OUTPUT1_REG_CHANNEL0_CONTROL, 3, 1, OUTPUT1_RW};
// Bit 2 of channel 3's size field lives apart from its low bits.
constexpr RegisterFieldDescriptor kOutput1Size3High = {OUTPUT1_REG_SIZE_012, 0, 1, OUTPUT1_RW};
// The formatter test setting (kind 3 of the video decoder's output format).
constexpr RegisterFieldDescriptor kOutput1Test65 = {OUTPUT1_REG_SIZE_3, 5, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Test66 = {OUTPUT1_REG_TEST_66, 2, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Test67Bit1 = {OUTPUT1_REG_TEST_67, 1, 1, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Test67Mid = {OUTPUT1_REG_TEST_67, 2, 3, OUTPUT1_RW};
// Ports.
constexpr RegisterFieldDescriptor kOutput1PortSource = {OUTPUT1_REG_PORT_SOURCE, 0, 2, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Disables = {OUTPUT1_REG_PORT_DISABLE, 0, 3, OUTPUT1_RW};
constexpr RegisterFieldDescriptor kOutput1Level = {OUTPUT1_REG_LEVEL, 0, 8, OUTPUT1_RW};

// The fields of one formatter channel (0..3).
struct Output1ChannelFields {
    RegisterFieldDescriptor Mode;   // in 0x6a
    RegisterFieldDescriptor Size;   // in 0x64 (channel 3: its low bits in 0x65)
    RegisterFieldDescriptor Select; // a nibble of 0x60 / 0x61
    RegisterFieldDescriptor Mask;   // a nibble of 0x62 / 0x63
};

constexpr Output1ChannelFields kOutput1Channels[4] = {
    {{OUTPUT1_REG_CHANNEL_MODES, 6, 2, OUTPUT1_RW}, {OUTPUT1_REG_SIZE_012, 5, 3, OUTPUT1_RW},
     {OUTPUT1_REG_SELECT_01, 4, 4, OUTPUT1_RW}, {OUTPUT1_REG_MASK_01, 4, 4, OUTPUT1_RW}},
    {{OUTPUT1_REG_CHANNEL_MODES, 4, 2, OUTPUT1_RW}, {OUTPUT1_REG_SIZE_012, 3, 2, OUTPUT1_RW},
     {OUTPUT1_REG_SELECT_01, 0, 4, OUTPUT1_RW}, {OUTPUT1_REG_MASK_01, 0, 4, OUTPUT1_RW}},
    {{OUTPUT1_REG_CHANNEL_MODES, 2, 2, OUTPUT1_RW}, {OUTPUT1_REG_SIZE_012, 1, 2, OUTPUT1_RW},
     {OUTPUT1_REG_SELECT_23, 4, 4, OUTPUT1_RW}, {OUTPUT1_REG_MASK_23, 4, 4, OUTPUT1_RW}},
    {{OUTPUT1_REG_CHANNEL_MODES, 0, 2, OUTPUT1_RW}, {OUTPUT1_REG_SIZE_3, 6, 2, OUTPUT1_RW},
     {OUTPUT1_REG_SELECT_23, 0, 4, OUTPUT1_RW}, {OUTPUT1_REG_MASK_23, 0, 4, OUTPUT1_RW}},
};

// The fields of one port (1 or 2, at index port - 1).
struct Output1PortFields {
    RegisterFieldDescriptor Mux;     // 0x4d0
    RegisterFieldDescriptor Mode;    // 0x4d1
    RegisterFieldDescriptor ModeBit; // 0x4d4: 1 for mode 0, 0 for mode 2
    RegisterFieldDescriptor Disable; // 0x4d5
};

constexpr Output1PortFields kOutput1Ports[2] = {
    {{OUTPUT1_REG_PORT_MUX, 0, 3, OUTPUT1_RW}, {OUTPUT1_REG_PORT_MODE, 0, 2, OUTPUT1_RW},
     {OUTPUT1_REG_PORT_MODE_BITS, 4, 1, OUTPUT1_RW}, {OUTPUT1_REG_PORT_DISABLE, 0, 1, OUTPUT1_RW}},
    {{OUTPUT1_REG_PORT_MUX, 3, 3, OUTPUT1_RW}, {OUTPUT1_REG_PORT_MODE, 2, 2, OUTPUT1_RW},
     {OUTPUT1_REG_PORT_MODE_BITS, 6, 1, OUTPUT1_RW}, {OUTPUT1_REG_PORT_DISABLE, 1, 1, OUTPUT1_RW}},
};

// The VBI port-select pairs: chips of revision 1, and the others.
constexpr RegisterFieldDescriptor kOutput1VbiSelectRev1[2] = {
    {OUTPUT1_REG_VBI_SELECT_REV1, 1, 1, OUTPUT1_RW}, {OUTPUT1_REG_VBI_SELECT_REV1, 3, 1, OUTPUT1_RW}};
constexpr RegisterFieldDescriptor kOutput1VbiSelect[2] = {
    {OUTPUT1_REG_VBI_SELECT, 3, 1, OUTPUT1_RW}, {OUTPUT1_REG_VBI_SELECT, 4, 1, OUTPUT1_RW}};
