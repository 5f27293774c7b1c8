// The registers of library A's chip (path-0 numbers; the status registers
// of path 1 lie 0x21 above, of path 2 0x42 above; the DiSEqC registers of
// path 1 lie 12 above; the clock registers 0xE6 and 0xF0 are indexed by
// the path).
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    SAT_A_REG_CONTROL_32 = 0x32,      // read with every lock query; 4 or 16 at Init
    SAT_A_REG_CODE = 0x39,            // bits 0-5 the current code, bit 7 the auxiliary flag
    SAT_A_REG_LOCK = 0x3A,            // bits 0-3 lock flags, bit 5 new lock
    SAT_A_REG_LEVEL = 0x40,           // 16 bits
    SAT_A_REG_RESULT_FIRST = 0x47,    // 32 bits
    SAT_A_REG_RESULT_SECOND = 0x4B,   // 16 bits
    SAT_A_REG_RESULT_COUNTER = 0x4D,
    SAT_A_REG_RESULT_THIRD = 0x4E,    // 16 bits
    SAT_A_REG_DISEQC_READY = 0x93,    // bit 0
    SAT_A_REG_PORT_CHECK = 0xBA,      // 1 wrong device address, 2 wrong tuner selection
    SAT_A_REG_SEARCH_0 = 0xC3,        // bits 0-2, bit 5
    SAT_A_REG_SEARCH_1 = 0xC4,
    SAT_A_REG_GAIN = 0xC8,            // 0xC8 + 2k, 0xC9 + 2k (bits 0-4)
    SAT_A_REG_OUTPUT_CE = 0xCE,
    SAT_A_REG_OUTPUT_CF = 0xCF,       // bits 0-5
    SAT_A_REG_REVISION = 0xD4,        // bits 0-5
    SAT_A_REG_CHECKSUM_CONTROL = 0xDC,  // bits 0-2: 7 runs the checksum
    SAT_A_REG_BOOT_SELECT = 0xDF,     // bit 0
    SAT_A_REG_CHECKSUM = 0xE1,
    SAT_A_REG_OUTPUT_MODE = 0xE4,     // bits 0-2
    SAT_A_REG_OUTPUT_MODE_2 = 0xE5,   // bits 1, 2
    SAT_A_REG_PATH_CLOCK = 0xE6,      // + path, bits 0-2
    SAT_A_REG_CORE_RESET = 0xEA,      // bit 0: 0 holds the core
    SAT_A_REG_PLL = 0xEB,             // bits 0-5 N, bit 7 pre-divider select
    SAT_A_REG_DIVIDER_EC = 0xEC,      // bits 0-3
    SAT_A_REG_DIVIDER_ED = 0xED,
    SAT_A_REG_DIVIDER_EE = 0xEE,
    SAT_A_REG_DIVIDER_EF = 0xEF,
    SAT_A_REG_PATH_DIVIDER = 0xF0,    // + path, bits 0-3
    SAT_A_REG_DIVIDER_F3 = 0xF3,
    SAT_A_REG_CLOCK_F4 = 0xF4,
    SAT_A_REG_FLAG_FB = 0xFB,         // bit 0
    SAT_A_REG_FLAG_FC = 0xFC,         // bit 0
    SAT_A_REG_BOOT_FLAG = 0xFD,       // bit 2
    SAT_A_REG_CHIP_ID = 0xFF,         // 7
};

constexpr USHORT SAT_A_PATH_STATUS_STRIDE = 0x21;
constexpr USHORT SAT_A_PATH_DISEQC_STRIDE = 12;
constexpr UCHAR SAT_A_CHIP_ID = 7;
constexpr UCHAR SAT_A_DOWNLOAD_ENABLE = 0x76;

// Mailbox opcodes.
enum : UCHAR {
    SAT_A_CMD_CLOCKS = 0x10,
    SAT_A_CMD_TUNE = 0x11,
    SAT_A_CMD_OUTPUT = 0x13,
    SAT_A_CMD_PATH = 0x14,
    SAT_A_CMD_PORTS = 0x15,
    SAT_A_CMD_READ_RATE = 0x16,
    SAT_A_CMD_SET_RATE = 0x17,
    SAT_A_CMD_PORT_E = 0x1B,
    SAT_A_CMD_SEARCH = 0x20,
    SAT_A_CMD_DISEQC = 0x21,
    SAT_A_CMD_LNB_DC = 0x22,
    SAT_A_CMD_LNB_CW = 0x23,
    SAT_A_CMD_ERROR_COUNTER = 0x3C,
    SAT_A_CMD_READ_COUNTERS = 0x40,
    SAT_A_CMD_START = 0x81,
};
