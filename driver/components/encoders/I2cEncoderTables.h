// Constant data the single-channel encoder sends to its chip: the quantiser
// block, the chip patch blocks of versions 0x56 and 0x57, and the three
// table commands that give the chip the PAT, PMT and SIT packets of its
// transport stream.
#pragma once

#include "platform/nt.h"

struct I2cEncoderBlock {
    const UCHAR* Bytes;
    ULONG Length;
};

// 0x79, an intra matrix row by row, then the default intra matrix of
// MPEG-2 video column by column.
constexpr ULONG I2C_ENCODER_QUANTISER_BLOCK_SIZE = 1 + 64 + 64;
extern const UCHAR I2C_ENCODER_QUANTISER_BLOCK[I2C_ENCODER_QUANTISER_BLOCK_SIZE];

// Memory writes (0xE0, 4-byte address, data), in the order they are sent.
constexpr ULONG I2C_ENCODER_PATCH_COUNT = 4;
extern const I2cEncoderBlock I2C_ENCODER_PATCHES[I2C_ENCODER_PATCH_COUNT];

// 0xC2, the table number, then the start of one transport-stream packet
// carrying the section with its CRC-32: the program association section
// (program 1 on PMT PID 0x20), the program map section of program 1 (video
// on PID 0x100, audio on 0x103, PCR on 0x104) and the selection information
// section (PID 0x10).
constexpr ULONG I2C_ENCODER_TABLE_COUNT = 3;
extern const I2cEncoderBlock I2C_ENCODER_TABLES[I2C_ENCODER_TABLE_COUNT];

// The memory word that holds the patch state of versions 0x56 and 0x57: the
// 9-byte write and the 5-byte read-back request.
extern const UCHAR I2C_ENCODER_PATCH_CHECK_56[9];
extern const UCHAR I2C_ENCODER_PATCH_READ_56[5];
extern const UCHAR I2C_ENCODER_PATCH_CHECK_57[9];
extern const UCHAR I2C_ENCODER_PATCH_READ_57[5];

// The request that reads the chip's picture-noise word (its fourth byte).
extern const UCHAR I2C_ENCODER_NOISE_READ[6];
