// The RQH7790 four-port HDMI receiver's registers, as the register layer
// reaches them: a 16-bit register number is page * 256 + offset; offset 0xFF
// of every page selects the page. Multi-byte registers are named by their
// first address and sent in one transfer (auto-increment).
//
// The output expander at I2C address 0x82 that drives the hot-plug lines of
// the four ports has its own two registers.
#pragma once

#include "platform/nt.h"

// The chip's and the expander's 8-bit I2C addresses.
constexpr UCHAR RQH7790_I2C_ADDRESS = 0x98;
constexpr UCHAR RQH7790_EXPANDER_ADDRESS = 0x82;

constexpr USHORT RQH7790_PAGE_SELECT = 0xFF; // offset of the page register in every page
constexpr ULONG RQH7790_PAGE_UNKNOWN = 0xFF;

// Page 0x00: identification, interrupts, measurement, colour conversion and
// the picture output.
enum : USHORT {
    RQH7790_IDENTIFICATION = 0x0000,
    RQH7790_INPUT_MODE = 0x0001,
    RQH7790_INTERRUPT_BANK = 0x000D,      // selects flags or enables at 0x0E-0x14
    RQH7790_INTERRUPT_FIRST = 0x000E,     // seven registers, 0x11 unused
    RQH7790_INTERRUPT_ROW0 = 0x000E,
    RQH7790_INTERRUPT_ROW1 = 0x000F,
    RQH7790_INTERRUPT_ROW2 = 0x0010,
    RQH7790_INTERRUPT_UNUSED = 0x0011,
    RQH7790_INTERRUPT_PORTS_AB = 0x0012,  // written back shifted left by one
    RQH7790_INTERRUPT_PORTS_CD = 0x0013,  // written back shifted left by one
    RQH7790_INTERRUPT_ROW5 = 0x0014,
    RQH7790_OUTPUT_CLOCK_PHASE = 0x0016,
    RQH7790_OUTPUT_BUS = 0x0017,
    RQH7790_UPDATE_HOLD = 0x0018,
    RQH7790_MEASURE_FIELD = 0x0019,       // 0x19-0x1B: 22-bit field period
    RQH7790_MEASURE_LINE = 0x001C,        // 0x1C-0x1D: 12-bit line period
    RQH7790_MEASURE_SYNC = 0x001E,        // 0x1E-0x1F: 10-bit sync width
    RQH7790_MEASURE_COUNTERS = 0x0020,    // 0x20-0x33
    RQH7790_COLOUR_MATRIX_MODE = 0x0080,  // 0x80, then 15 values to 0x9E
    RQH7790_OUTPUT_SYNC_FLAGS = 0x00A0,
    RQH7790_OUTPUT_TOTALS = 0x00A1,       // 0xA1-0xA6
    RQH7790_OUTPUT_ACTIVE_H = 0x00A7,     // 0xA7-0xA9
    RQH7790_FREE_RUN_H = 0x00AA,          // 0xAA-0xAC
    RQH7790_OUTPUT_ACTIVE_V = 0x00AD,     // 0xAD-0xB2
    RQH7790_FREE_RUN_V = 0x00B3,          // 0xB3-0xBE
    RQH7790_OUTPUT_FIELD2 = 0x00BF,       // 0xBF-0xC1
    RQH7790_OUTPUT_SYNC_POSITION = 0x00D4, // 0xD4-0xD6
    RQH7790_OUTPUT_STATUS = 0x00D7,       // 0xD7-0xDA
    RQH7790_OUTPUT_SYNC_DELAY = 0x00DB,
    RQH7790_OUTPUT_LEVELS = 0x00DC,       // 0xDC-0xDF
    RQH7790_BLANK_LEVELS = 0x00E0,        // 0xE0-0xE4
    RQH7790_OUTPUT_ENABLE = 0x00E5,
    RQH7790_SAMPLING = 0x00E6,
    RQH7790_CHROMA_MODE = 0x00E7,
    RQH7790_OUTPUT_FORMAT = 0x00E8,
    RQH7790_SYNC_OUTPUT = 0x00E9,
    RQH7790_AUDIO_OUTPUT = 0x00EA,
    RQH7790_CLOCK_OUTPUT = 0x00EB,
};

// Page 0x11: the HDMI receiver core, its status, packets and InfoFrames.
enum : USHORT {
    RQH7790_PORT_SELECT = 0x1100,
    RQH7790_AUDIO_PACKET = 0x1101,        // 0x1101-0x1103
    RQH7790_AUDIO_PACKET_FLAGS = 0x1103,
    RQH7790_AUDIO_PATH = 0x1104,
    RQH7790_TMDS_EQUALISER = 0x1109,
    RQH7790_PIXEL_REPETITION = 0x110A,
    RQH7790_AUDIO_DELAY = 0x110B,
    RQH7790_OUTPUT_SYNC_MODE = 0x110D,
    RQH7790_AUDIO_MUTE = 0x1110,          // 0x1110-0x1111
    RQH7790_PACKET_FILTER = 0x1112,
    RQH7790_PACKET_FILTER_TYPES = 0x1113, // 0x1113-0x1117
    RQH7790_AUDIO_MUTE_MODE = 0x1118,
    RQH7790_AUDIO_FIFO_LEVEL = 0x111A,
    RQH7790_AUDIO_FIFO_STATUS = 0x111B,   // 0x111B-0x111D
    RQH7790_AUDIO_CLOCK_MODE = 0x111E,
    RQH7790_INPUT_STATUS = 0x1120,
    RQH7790_TMDS_COUNTERS = 0x1121,       // 0x1121-0x1126
    RQH7790_PACKET_STATUS = 0x1127,
    RQH7790_AUDIO_STATUS = 0x1128,
    RQH7790_COLOUR_DEPTH = 0x1129,
    RQH7790_ERROR_COUNTERS = 0x112A,      // 0x112A-0x112D
    RQH7790_ERROR_STATUS = 0x112E,
    RQH7790_ERROR_STATUS2 = 0x112F,
    RQH7790_HDMI_CONFIG = 0x1149,
    RQH7790_AUDIO_CHANNEL_STATUS_MASK = 0x114B, // 0x114B-0x114F
    RQH7790_AUDIO_CHANNEL_STATUS_MODE = 0x1150,
    RQH7790_AUDIO_CHANNEL_STATUS = 0x1151,      // 0x1151-0x1157
    RQH7790_AUDIO_CHANNEL_MAP = 0x1158,         // 0x1158-0x115A
    RQH7790_PACKET_COUNTER = 0x1160,            // 0x1160-0x1161
    RQH7790_PACKET_HEADERS = 0x1163,            // 0x1163-0x1171
    RQH7790_PACKET_AUDIO_INFOFRAME = 0x1172,    // packet type 2, 14 bytes
    RQH7790_PACKET_AVI = 0x1180,                // packet type 0, 17 bytes
    RQH7790_AVI_COLOUR = 0x1184,                // byte 4 of the AVI packet
    RQH7790_PACKET_1 = 0x1191,                  // packet type 1, 31 bytes
    RQH7790_PACKET_3 = 0x11B0,                  // packet type 3, 14 bytes
    RQH7790_INFOFRAME_A = 0x11BE,               // 19 bytes each
    RQH7790_INFOFRAME_B = 0x11D1,
    RQH7790_INFOFRAME_C = 0x11E4,
    RQH7790_CONTROL_PULSE = 0x11F7,
    RQH7790_CONTROL_BITS = 0x11F8,
    RQH7790_EDID_CONFIG = 0x11F9,
};

// Page 0x12: clocks and the analog front of the ports.
enum : USHORT {
    RQH7790_PLL_ENABLE = 0x1202,
    RQH7790_FRONT_1210 = 0x1210,
    RQH7790_AUDIO_PLL_CONTROL = 0x121E,
    RQH7790_FRONT_1233 = 0x1233,
    RQH7790_FRONT_1234 = 0x1234,
    RQH7790_FRONT_1236 = 0x1236,
    RQH7790_FRONT_1238 = 0x1238,
    RQH7790_FRONT_1239 = 0x1239,
    RQH7790_FRONT_1245 = 0x1245,
    RQH7790_PLL_POWER = 0x1264,
};

// Page 0x13: the gamut packet, audio clock regeneration, ports and power.
enum : USHORT {
    RQH7790_PACKET_GAMUT = 0x1301,        // 31 bytes
    RQH7790_AUDIO_OUTPUT_STATUS = 0x1336, // 10 bytes
    RQH7790_OUTPUT_CLOCK_MODE = 0x1341,
    RQH7790_POWER_DOWN = 0x1347,
    RQH7790_AUDIO_MODE = 0x1352,
    RQH7790_AUDIO_OUTPUT_CONFIG = 0x1363,
    RQH7790_ACR_OVERRIDE = 0x1366,        // 0x1366-0x1369
    RQH7790_ACR_RATE = 0x1376,            // bits 3-1 the corrected rate code
    RQH7790_ACR_CONTROL = 0x1387,
    RQH7790_ACR_VALUES = 0x1389,          // 0x1389-0x1393: N, CTS, TMDS clock
    RQH7790_ACR_RATE_CODE = 0x139D,       // bits 3-1
    RQH7790_FREE_RUN_CONTROL = 0x13C0,
    RQH7790_FRONT_13C3 = 0x13C3,
    RQH7790_FRONT_13C5 = 0x13C5,
    RQH7790_FRONT_13C6 = 0x13C6,
    RQH7790_FRONT_13C7 = 0x13C7,
    RQH7790_PORT_A_STATUS = 0x13CB,       // bit 1 cable, bit 2 clock
    RQH7790_PORT_A_CLOCK = 0x13CC,        // 24 bits, kHz
    RQH7790_PORT_B_STATUS = 0x13D0,
    RQH7790_PORT_B_CLOCK = 0x13D1,
    RQH7790_PORT_C_STATUS = 0x13D5,
    RQH7790_PORT_C_CLOCK = 0x13D6,
    RQH7790_PORT_D_STATUS = 0x13DA,
    RQH7790_PORT_D_CLOCK = 0x13DB,
    RQH7790_CONTROL_13E0 = 0x13E0,
    RQH7790_FREE_RUN_FILL = 0x13EE,
    RQH7790_INPUT_STATE = 0x13F0,         // bits 2-0: 5 while the input is active
    RQH7790_POWER_CONTROL = 0x13F8,
};

// Pages 0x20 and 0x21: the EDID memory the sources read.
enum : USHORT {
    RQH7790_EDID_BASE = 0x2000,           // bytes 0-126
    RQH7790_EDID_BASE_CHECKSUM = 0x207F,
    RQH7790_EDID_EXTENSION = 0x2100,      // bytes 128-255
    RQH7790_EDID_ADDRESS_OFFSET = 0x2180, // where the physical address sits in the extension
    RQH7790_EDID_PORT_ADDRESSES = 0x2181, // four 16-bit addresses, high byte first
    RQH7790_EDID_PORT_CHECKSUMS = 0x2189, // the extension checksum of each port
};

// Values with a fixed meaning.
constexpr UCHAR RQH7790_BANK_FLAGS = 0x0B;
constexpr UCHAR RQH7790_BANK_ENABLES = 0x0F;
constexpr UCHAR RQH7790_MATRIX_OFF = 0x01;
constexpr UCHAR RQH7790_INPUT_ACTIVE = 5; // RQH7790_INPUT_STATE bits 2-0

// The output expander.
constexpr UCHAR RQH7790_EXPANDER_OUTPUT = 1; // bit n: hot-plug line of port n
constexpr UCHAR RQH7790_EXPANDER_CONFIG = 3; // 0: every line an output
