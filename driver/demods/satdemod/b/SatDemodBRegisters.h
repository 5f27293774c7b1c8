// The registers of library B's chip (path-0 numbers; the status registers
// of path 1 lie 0x28 above).
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    SAT_B_REG_LOCK = 0x39,            // bits 0-3, bit 3 locked
    SAT_B_REG_LEVEL = 0x3A,           // 16 bits
    SAT_B_REG_DISEQC_READY = 0x47,    // bit 0
    SAT_B_REG_RESULT_COUNTER = 0x4C,
    SAT_B_REG_PORT_CHECK = 0x51,      // 1 or 2: rejected
    SAT_B_REG_CLOCK_81 = 0x81,        // and 0x82 for path 1 of a dual chip
    SAT_B_REG_CLOCK_82 = 0x82,
    SAT_B_REG_SEARCH_ENABLE = 0x9A,   // bit 0
    SAT_B_REG_CHECKSUM_CONTROL = 0xD6,  // bit 7 runs the checksum, bit 1 boot select
    SAT_B_REG_DUAL_PATH = 0xDD,       // bits 0-5: 0 one path
    SAT_B_REG_TUNE_E3 = 0xE3,         // bits 0-4, written with 0x81
    SAT_B_REG_OUTPUT = 0xF0,          // bit 0 path 0, bit 1 path 1, bit 2 option
    SAT_B_REG_CHECKSUM = 0xFB,
    SAT_B_REG_CHECKSUM_READY = 0xFC,  // bit 1 ready, bit 0 boot flag
    SAT_B_REG_VARIANT = 0xFE,
    SAT_B_REG_CHIP_ID = 0xFF,         // 15
};

constexpr USHORT SAT_B_PATH_STRIDE = 0x28;
constexpr UCHAR SAT_B_CHIP_ID = 15;
constexpr UCHAR SAT_B_DOWNLOAD_ENABLE = 0x7F;

// Mailbox opcodes.
enum : UCHAR {
    SAT_B_CMD_CLOCKS = 0x10,
    SAT_B_CMD_TUNE = 0x11,
    SAT_B_CMD_PATH = 0x13,
    SAT_B_CMD_PORTS = 0x15,
    SAT_B_CMD_SEARCH = 0x20,
    SAT_B_CMD_DISEQC = 0x21,
    SAT_B_CMD_LNB_DC = 0x22,
    SAT_B_CMD_LNB_CW = 0x23,
    SAT_B_CMD_DISEQC_MORE = 0x28,
    SAT_B_CMD_ERROR_COUNTER = 0x3E,
    SAT_B_CMD_SEARCH_RESULT = 0x3F,
    SAT_B_CMD_READ_COUNTERS = 0x40,
};
