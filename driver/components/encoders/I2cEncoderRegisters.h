// The single-channel encoder chip's I2C protocol: command bytes, the
// registers the driver writes ([register, data...]) or reads (write the
// register byte, then read), and the status codes.
#pragma once

#include "platform/nt.h"

enum : UCHAR {
    // Commands: one byte written alone.
    I2C_ENCODER_CMD_STOP = 0x00,
    I2C_ENCODER_CMD_START = 0x02,
    I2C_ENCODER_CMD_ABORT = 0x07, // sent before a restart

    // Read registers.
    I2C_ENCODER_REG_STATUS = 0x10,      // 1 byte
    I2C_ENCODER_REG_STATUS_WORD = 0x12, // 2 bytes, big-endian
    I2C_ENCODER_REG_VERSION = 0x13,     // 12 bytes

    // Written registers.
    I2C_ENCODER_REG_MODE_08 = 0x08,
    I2C_ENCODER_REG_INPUT_30 = 0x30,
    I2C_ENCODER_REG_INPUT_31 = 0x31,
    I2C_ENCODER_REG_INPUT_32 = 0x32,
    I2C_ENCODER_REG_INPUT_33 = 0x33,
    I2C_ENCODER_REG_INPUT_34 = 0x34,
    I2C_ENCODER_REG_LINE_STANDARD = 0x40, // 1: 525 lines
    I2C_ENCODER_REG_PICTURE_SIZE = 0x41,
    I2C_ENCODER_REG_CROP_42 = 0x42,
    I2C_ENCODER_REG_CROP_43 = 0x43,
    I2C_ENCODER_REG_CROP_44 = 0x44,
    I2C_ENCODER_REG_CROP_45 = 0x45,
    I2C_ENCODER_REG_FIELD_MODE = 0x46,    // 0 for the audio stream alone, else 2
    I2C_ENCODER_REG_FILTER_LEVEL = 0x50,
    I2C_ENCODER_REG_FILTER_STRENGTH = 0x51,
    I2C_ENCODER_REG_FILTER_THRESHOLDS = 0x52,
    I2C_ENCODER_REG_KERNEL_ENABLE = 0x53,
    I2C_ENCODER_REG_KERNEL = 0x54,
    I2C_ENCODER_REG_KERNEL_SHIFT = 0x55,
    I2C_ENCODER_REG_AUDIO_ONLY = 0x70,    // 1: no picture is coded
    I2C_ENCODER_REG_CONSTANT_RATE = 0x71,
    I2C_ENCODER_REG_STRUCTURE = 0x72, // M, N
    I2C_ENCODER_REG_QUANT_77 = 0x77,
    I2C_ENCODER_REG_QUANT_78 = 0x78,
    I2C_ENCODER_REG_MATRICES = 0x79,  // two 64-byte quantiser matrices
    I2C_ENCODER_REG_STRUCTURE_FLAG = 0x7B,
    I2C_ENCODER_REG_FULL_SIZE = 0x7C,
    I2C_ENCODER_REG_QUANT_7D = 0x7D,
    I2C_ENCODER_REG_AVERAGE_RATE = 0x80, // kbit/s, big-endian
    I2C_ENCODER_REG_VIDEO_RATE = 0x81,   // kbit/s, big-endian
    I2C_ENCODER_REG_RATE_82 = 0x82,
    I2C_ENCODER_REG_RATE_83 = 0x83,
    I2C_ENCODER_REG_RATE_84 = 0x84,
    I2C_ENCODER_REG_VIDEO_ONLY = 0x90,    // 1: no sound is coded
    I2C_ENCODER_REG_AUDIO_91 = 0x91,
    I2C_ENCODER_REG_AUDIO_92 = 0x92,
    I2C_ENCODER_REG_AUDIO_93 = 0x93,
    I2C_ENCODER_REG_AUDIO_RATE_94 = 0x94,
    I2C_ENCODER_REG_AUDIO_RATE_95 = 0x95,
    I2C_ENCODER_REG_AUDIO_96 = 0x96,
    I2C_ENCODER_REG_OUTPUT_HOLD = 0xA4,
    I2C_ENCODER_REG_OUTPUT_FORMAT = 0xB0, // 4 program, 5 transport, 1 audio, 0 video stream
    I2C_ENCODER_REG_TOTAL_RATE = 0xB1,    // kbit/s, big-endian
    I2C_ENCODER_REG_MUX_B2 = 0xB2,
    I2C_ENCODER_REG_PS_VIDEO_ID = 0xB3,
    I2C_ENCODER_REG_PS_AUDIO_ID = 0xB4,
    I2C_ENCODER_REG_MUX_B5 = 0xB5,
    I2C_ENCODER_REG_MUX_B6 = 0xB6,
    I2C_ENCODER_REG_TS_C0 = 0xC0,
    I2C_ENCODER_REG_TS_C1 = 0xC1,
    I2C_ENCODER_REG_TS_TABLE = 0xC2,     // table number, then a packet's start
    I2C_ENCODER_REG_TS_RATE_MODE = 0xC3,
    I2C_ENCODER_REG_TS_C4 = 0xC4,
    I2C_ENCODER_REG_OUTPUT_SELECT = 0xD0, // 0x81 on, 0x88 off
    I2C_ENCODER_REG_MEMORY_WRITE = 0xE0,  // 4-byte address, data
    I2C_ENCODER_REG_MEMORY_READ = 0xE1,   // 4-byte address (and a length byte), then read
    I2C_ENCODER_REG_LATE_F6 = 0xF6,
};

// Values of the status byte.
enum : UCHAR {
    I2C_ENCODER_STATUS_STOPPED = 1,
    I2C_ENCODER_STATUS_ENCODING = 2,
};

// Bits of the status word.
enum : USHORT {
    I2C_ENCODER_WORD_FAULT_10 = 0x0010,   // restart needed
    I2C_ENCODER_WORD_DONE = 0x0200,       // last command done
    I2C_ENCODER_WORD_ERROR = 0x0400,      // last command or write failed
    I2C_ENCODER_WORD_FAULT_800 = 0x0800,  // restart needed
    I2C_ENCODER_WORD_OVERFLOW = 0x8000,   // counted while running
};

enum : UCHAR {
    I2C_ENCODER_OUTPUT_ON = 0x81,
    I2C_ENCODER_OUTPUT_OFF = 0x88,
};

// The chip's GPIO output-select lines.
constexpr ULONG I2C_ENCODER_SELECT_PIN_A = 17;
constexpr ULONG I2C_ENCODER_SELECT_PIN_B = 23;
