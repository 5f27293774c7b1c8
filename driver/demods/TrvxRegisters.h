// The TRVX channel decoder's registers in the bridge's address space (32-bit
// registers, reached through the register bus at their byte addresses) and
// the decoder words of its firmware memory (reached through the memory's
// 128 KiB window).
#pragma once

#include "platform/nt.h"

enum : ULONG {
    // Written after the firmware download.
    TRVX_REG_LOAD_CONFIG_0 = 0x30011C,
    TRVX_REG_LOAD_CONFIG_1 = 0x300120,
    TRVX_REG_LOAD_CONFIG_2 = 0x300124,
    TRVX_REG_LOAD_CONFIG_3 = 0x300128,
    TRVX_REG_ACQUISITION_PULSE = 0x300FF4,   // bits 0-1 pulsed at a DVB-T start

    // Decoder clock block.
    TRVX_REG_CLOCK_CONTROL = 0x306000,
    TRVX_REG_CLOCK_SELECT = 0x306010,
    TRVX_REG_DVBS_PLL = 0x306014,            // bit 0 DVB-S core down; bits 1-8 P; 9-16 N
    TRVX_REG_DVBT_POWER = 0x306018,          // bit 0 DVB-T core down
    TRVX_REG_DVBS_CLOCK_A = 0x30601C,
    TRVX_REG_DVBS_CLOCK_B = 0x306020,
    TRVX_REG_CLOCK_DIVIDER_A = 0x306024,
    TRVX_REG_CLOCK_DIVIDER_B = 0x306028,
    TRVX_REG_CLOCK_DIVIDER_C = 0x30602C,
    TRVX_REG_CLOCK_GATE = 0x306034,
    TRVX_REG_CLOCK_SETTLE = 0x30605C,
    TRVX_REG_CLOCK_TRIM = 0x306064,

    TRVX_REG_CONTROL = 0x307100,             // bit 3 holds the decoder's processor
    TRVX_REG_PAGE = 0x307204,                // page of the firmware-memory window

    // DVB-T core.
    TRVX_REG_DVBT_IF_CONTROL = 0x308000,
    TRVX_REG_DVBT_IF_GAIN = 0x308004,
    TRVX_REG_DVBT_IF_MIXER = 0x308018,
    TRVX_REG_DVBT_BANDWIDTH_RATIO = 0x308048, // 12 bits
    TRVX_REG_DVBT_BANDWIDTH_WORD = 0x30804C,  // 26 bits
    TRVX_REG_DVBT_IF_CLEAR = 0x308060,        // bits 0-20 cleared when the IF is set
    TRVX_REG_DVBT_OFFSET = 0x308064,          // bits 0-15 frequency offset word
    TRVX_REG_DVBT_GAIN = 0x309024,            // bits 0-7 gain reading
    TRVX_REG_DVBT_ERROR_PERIOD = 0x30B008,    // bits 18-21 period exponent
    TRVX_REG_DVBT_ERROR_COUNT = 0x30B014,     // bits 0-19
    TRVX_REG_DVBT_ERROR_CONFIG = 0x30B018,
    TRVX_REG_DVBT_ERROR_READY = 0x30B02C,     // bits 1 and 4: a count is ready
    TRVX_REG_DVBT_ERROR_START_A = 0x30B048,
    TRVX_REG_DVBT_ERROR_START_B = 0x30B04C,

    // DVB-S core.
    TRVX_REG_DVBS_DECIMATION = 0x30C000,      // bits 6-8 D, bit 13 flag, bit 2 high rate
    TRVX_REG_DVBS_TIMING = 0x30C104,
    TRVX_REG_DVBS_RATE_WORD = 0x30C108,       // bits 0-19
    TRVX_REG_DVBS_TIMING_RATIO = 0x30C10C,    // bits 0-7
    TRVX_REG_DVBS_CARRIER = 0x30C200,
    TRVX_REG_DVBS_LOOP_A = 0x30C300,
    TRVX_REG_DVBS_LOOP_B = 0x30C304,
    TRVX_REG_DVBS_LOOP_C = 0x30C308,
    TRVX_REG_DVBS_LOOP_D = 0x30C30C,
    TRVX_REG_DVBS_AGC = 0x30C400,
    TRVX_REG_DVBS_LOOP_SETTING = 0x30C404,
    TRVX_REG_DVBS_FILTER = 0x30C500,
    TRVX_REG_DVBS_GAIN_CONTROL = 0x30C600,
    TRVX_REG_DVBS_GAIN = 0x30C608,            // bits 0-7 gain reading
    TRVX_REG_DVBS_RESTART = 0x30C700,         // bit 0 pulsed low, then high
    TRVX_REG_DVBS_FEC = 0x30D000,             // bit 0 fixed inversion, 2 inverted, 3-5 rate, 6 auto
    TRVX_REG_DVBS_MODULATION = 0x30D004,      // bit 1 BPSK
    TRVX_REG_DVBS_DETECTED_RATE = 0x30D008,   // bits 3-5
    TRVX_REG_DVBS_LOCK = 0x30D00C,            // bit 0 locked, bit 1 detected inversion
    TRVX_REG_DVBS_ERROR_SCALE = 0x30D104,     // bits 8-9
    TRVX_REG_DVBS_ERROR_COUNT = 0x30D114,     // bits 0-19

    // Transport-stream outputs.
    TRVX_REG_TS_ROUTING = 0x30E000,
    TRVX_REG_TS_ENABLE = 0x30E004,

    // DiSEqC.
    TRVX_REG_DISEQC_CONTROL = 0x310000,
    TRVX_REG_DISEQC_LENGTH = 0x310004,
    TRVX_REG_DISEQC_BYTES_0 = 0x310008,
    TRVX_REG_DISEQC_BYTES_4 = 0x31000C,
    TRVX_REG_DISEQC_DIVIDER = 0x310010,
    TRVX_REG_DISEQC_DONE = 0x310FE0,
    TRVX_REG_DISEQC_ARM_A = 0x310FE4,
    TRVX_REG_DISEQC_ARM_B = 0x310FE8,

    // DVB-S timer block.
    TRVX_REG_TIMER_CONTROL = 0x321000,
    TRVX_REG_TIMER_COUNTER = 0x321004,
    TRVX_REG_TIMER_CLEAR_A = 0x321008,
    TRVX_REG_TIMER_CLEAR_B = 0x32100C,
    TRVX_REG_TIMER_COMPARE_0 = 0x321014,      // units 1-3 follow at 4-byte steps
    TRVX_REG_TIMER_STOP = 0x321FD8,
    TRVX_REG_TIMER_START = 0x321FDC,
    TRVX_REG_TIMER_EXPIRED = 0x321FE0,
    TRVX_REG_TIMER_ENABLE = 0x321FE8,
    TRVX_REG_TIMER_FORCE = 0x321FEC,          // immediate expiry

    // The firmware memory's window.
    TRVX_FIRMWARE_WINDOW = 0x340000,
    TRVX_FIRMWARE_WINDOW_SIZE = 0x20000,
    TRVX_ZERO_AREA_A = 0x34A000,
    TRVX_ZERO_AREA_B = 0x34B000,
};

// Decoder words in the firmware memory.
enum : ULONG {
    TRVX_WORD_TPS_SET = 0xB000,
    TRVX_WORD_TPS_DETECTED = 0xB004,
    TRVX_WORD_CONTROL = 0xB008,
    TRVX_WORD_LOCK = 0xB00C,
    TRVX_WORD_PROGRESS = 0xB010,
    TRVX_WORD_OFFSET = 0xB070,
};

// Bits of the control register, the routing and the enables.
constexpr ULONG TRVX_CONTROL_HOLD_SHIFT = 3;
constexpr ULONG TRVX_ROUTING_DVBT_SHIFT = 0;
constexpr ULONG TRVX_ROUTING_DVBS_SHIFT = 6;
constexpr ULONG TRVX_ROUTING_PORT_MASK = 3;
constexpr ULONG TRVX_ROUTING_PORT_A = 1;
constexpr ULONG TRVX_ROUTING_PORT_B = 2;
constexpr ULONG TRVX_ROUTING_CLOCK_L_SHIFT = 16;
constexpr ULONG TRVX_ROUTING_CLOCK_H_SHIFT = 20;
constexpr ULONG TRVX_ENABLE_PORT_A = 1u << 4;
constexpr ULONG TRVX_ENABLE_PORT_B = 1u << 12;
constexpr ULONG TRVX_ENABLE_CLOCK_OPTION_MASK = 3u << 2;
constexpr ULONG TRVX_ENABLE_CLOCK_OPTION_1 = 1u << 2;
