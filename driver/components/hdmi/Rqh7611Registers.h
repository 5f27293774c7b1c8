// The register maps of the RQH7611 receiver and the registers the driver
// reaches by name. Each map answers at its own I2C address (8-bit form); the
// IO map's address is the board record's, the others are programmed into IO
// registers by the initialisation. Registers written only by the fixed
// initialisation list are named there (Rqh7611Receiver.cpp).
#pragma once

#include "platform/nt.h"

// Map addresses, in the order of the receiver's bus tables.
enum : UCHAR {
    RQH7611_MAP_IO = 0x98, // the board record's address; every address below names another map
    RQH7611_MAP_CEC = 0x80,
    RQH7611_MAP_INFOFRAME = 0x60,
    RQH7611_MAP_DPLL = 0x4C,
    RQH7611_MAP_REPEATER = 0x64,
    RQH7611_MAP_EDID = 0x6C,
    RQH7611_MAP_HDMI = 0x68,
    RQH7611_MAP_CP = 0x44,
};

// Bus-table indexes of the maps.
enum : ULONG {
    RQH7611_BUS_IO = 0,
    RQH7611_BUS_CEC = 1,
    RQH7611_BUS_INFOFRAME = 2,
    RQH7611_BUS_DPLL = 3,
    RQH7611_BUS_REPEATER = 4,
    RQH7611_BUS_EDID = 5,
    RQH7611_BUS_HDMI = 6,
    RQH7611_BUS_CP = 7,
    RQH7611_BUS_COUNT = 8,
};

// IO map.
enum : UCHAR {
    RQH7611_IO_OUTPUT_CONTROL = 0x15, // picture output: 0x80 driven, 0x9E tri-stated
    RQH7611_IO_HOT_PLUG = 0x20,       // bit 7 drives the hot-plug line
    RQH7611_IO_CEC_ADDRESS = 0xF4,
    RQH7611_IO_INFOFRAME_ADDRESS = 0xF5,
    RQH7611_IO_DPLL_ADDRESS = 0xF8,
    RQH7611_IO_REPEATER_ADDRESS = 0xF9,
    RQH7611_IO_EDID_ADDRESS = 0xFA,
    RQH7611_IO_HDMI_ADDRESS = 0xFB,
    RQH7611_IO_CP_ADDRESS = 0xFD,
    RQH7611_IO_RESET = 0xFF, // 0x80 resets the chip
};

enum : UCHAR {
    RQH7611_OUTPUT_ON = 0x80,
    RQH7611_OUTPUT_OFF = 0x9E,
    RQH7611_HOT_PLUG_LOW = 0x70,
    RQH7611_HOT_PLUG_HIGH = 0xF0,
    RQH7611_RESET_CHIP = 0x80,
};

// HDMI map.
enum : UCHAR {
    RQH7611_HDMI_HSYNC_WIDTH_HIGH = 0x22, // bits 4-0: bits 12-8 of the h-sync width in pixel clocks
    RQH7611_HDMI_HSYNC_WIDTH_LOW = 0x23,
    RQH7611_HDMI_CHANNEL_STATUS_3 = 0x39, // byte 3 of the IEC 60958 channel status
    RQH7611_HDMI_HOT_PLUG_CONTROL = 0x6C, // 0xA3 while the line is pulsed, 0xA2 after
};

enum : UCHAR {
    RQH7611_HOT_PLUG_CONTROL_PULSE = 0xA3,
    RQH7611_HOT_PLUG_CONTROL_IDLE = 0xA2,
};

// Repeater map.
enum : UCHAR {
    RQH7611_REPEATER_EDID_ENABLE = 0x74, // bit 0: the EDID memory answers the source
};

// CP map: the sync measurement.
enum : UCHAR {
    RQH7611_CP_BLOCK_HIGH = 0xB1, // bit 7 valid, bit 6 interlaced, bits 5-0: bits 13-8 of the block length
    RQH7611_CP_BLOCK_LOW = 0xB2,
    RQH7611_CP_FIELD_HIGH = 0xB8, // bits 4-0: bits 12-8 of the field length
    RQH7611_CP_FIELD_LOW = 0xB9,
    RQH7611_CP_FREE_RUN = 0xBA,
};

enum : UCHAR {
    RQH7611_CP_MEASUREMENT_VALID = 0x80,
    RQH7611_CP_INTERLACED = 0x40,
    RQH7611_CP_BLOCK_HIGH_MASK = 0x3F,
    RQH7611_CP_FIELD_HIGH_MASK = 0x1F,
    RQH7611_HDMI_HSYNC_HIGH_MASK = 0x1F,
};
