// Registers of the variant-1 chip's video scaler and stream port. The scaler
// and the port write raw byte runs: multi-byte values go low byte first to
// consecutive registers from the named one.
#pragma once

#include "platform/nt.h"

enum : ULONG {
    // Stream port.
    PORT1_REG_MODE = 0x0018,        // bit 0: 0 mode 1, 1 mode 2
    PORT1_REG_FLAG = 0x051B,        // bit 1: the port's flag
    PORT1_REG_CONFIG_LOW = 0x0570,  // configuration bytes 0..3
    PORT1_REG_CONFIG_HIGH = 0x0578, // configuration bytes 4..7

    // Scaler control and window.
    SCALER1_REG_CONTROL = 0x0180,    // bit 6: update pulse; bit 5: VBI scaler on
    SCALER1_REG_CLOCK_SELECT = 0x0181,
    SCALER1_REG_PAN_MODE = 0x018A,
    SCALER1_REG_X0 = 0x0194,         // 2 bytes
    SCALER1_REG_SPAN = 0x0196,       // 2 bytes
    SCALER1_REG_Y0 = 0x0198,         // 2 bytes
    SCALER1_REG_Y1 = 0x019A,         // 2 bytes, bit 15 set
    SCALER1_REG_WIDTH = 0x019C,      // 2 bytes
    SCALER1_REG_HEIGHT = 0x019E,     // 2 bytes
    SCALER1_REG_DECIMATION = 0x01A0,
    SCALER1_REG_FILTER_ENTRY = 0x01A1, // 2 bytes, by decimation
    SCALER1_REG_CONTROL_1A5 = 0x01A5,
    SCALER1_REG_FACTOR = 0x01A8,     // 2 bytes
    SCALER1_REG_HALF_FACTOR = 0x01AC, // 2 bytes
    // VBI scaler, 2 bytes each.
    SCALER1_REG_VBI_X0 = 0x01C4,
    SCALER1_REG_VBI_SPAN = 0x01C6,
    SCALER1_REG_VBI_Y0 = 0x01C8,
    SCALER1_REG_VBI_Y1 = 0x01CA,
    SCALER1_REG_VBI_WIDTH = 0x01CC,
    SCALER1_REG_VBI_LINES = 0x01CE,
    SCALER1_REG_VBI_FACTOR = 0x01D8,
    SCALER1_REG_VBI_HALF_FACTOR = 0x01DC,
    // Output control and the three 17-byte filter tables.
    SCALER1_REG_OUTPUT_CONTROL = 0x0200, // bit 1: mute
    SCALER1_REG_FILTER_TABLE_A = 0x0203,
    SCALER1_REG_FILTER_TABLE_B = 0x0214,
    SCALER1_REG_FILTER_TABLE_C = 0x0225,
    // Vertical scaler.
    SCALER1_REG_VERTICAL_MODE = 0x0320,
    SCALER1_REG_VERTICAL_CONTROL = 0x0322,
    SCALER1_REG_TIMING_CONTROL = 0x0329,
    SCALER1_REG_VERTICAL_SCALE = 0x032C, // 2 bytes
    // Pixel clock.
    SCALER1_REG_CLOCK_DIVIDER = 0x0401, // 2 bytes
    SCALER1_REG_CLOCK_ENABLE = 0x0405,
    SCALER1_REG_CLOCK_CONFIG = 0x0406,  // 2 bytes, by configuration id
    SCALER1_REG_LINE_COUNT = 0x040A,    // 2 bytes
    // The 24-entry VBI line table.
    SCALER1_REG_VBI_LINE_TABLE = 0x0430,
};
