// Registers of the external decoder chip (variants 1 and 3) that the chip
// object and its bus services use: 8-bit registers at 16-bit addresses,
// reached with two address bytes, low byte first. Multi-byte registers are
// consecutive byte registers.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

enum : ULONG {
    // Identification: the chip id, 16 bits most significant byte first, twice.
    DECODER_REG_CHIP_ID_A = 0x0002,
    DECODER_REG_CHIP_ID_B = 0x0006,
    // Clock settings groups (variant 1), written from a clock record.
    DECODER_REG_CLOCK_GROUP_0080 = 0x0080,
    DECODER_REG_CLOCK_GROUP_0400 = 0x0400,
    DECODER_REG_CLOCK_GROUP_0585 = 0x0585,
    DECODER_REG_CLOCK_GROUP_07A8 = 0x07A8,
    DECODER_REG_CLOCK_GROUP_07AE = 0x07AE,
    DECODER_REG_CLOCK_GROUP_07B4 = 0x07B4,
    DECODER_REG_CLOCK_GROUP_07BA = 0x07BA,
    // Written with 0x31 when a variant-1 chip is closed.
    DECODER_REG_CLOSE_CONTROL = 0x0403,
    // Output control pins of the variant-1 video output unit.
    DECODER_REG_OUTPUT_PINS_B1 = 0x04B1,
    DECODER_REG_OUTPUT_PINS_B2 = 0x04B2,
    DECODER_REG_OUTPUT_PINS_B3 = 0x04B3,
    // Power-up registers of the variant-3 chip.
    DECODER_REG_POWER_0508 = 0x0508,
    DECODER_REG_POWER_0509 = 0x0509,
    DECODER_REG_POWER_050A = 0x050A,
    // Clock enables (variant 1): four consecutive registers.
    DECODER_REG_CLOCK_0518 = 0x0518,
    DECODER_REG_CLOCK_0519 = 0x0519,
    DECODER_REG_CLOCK_051A = 0x051A,
    DECODER_REG_CLOCK_051B = 0x051B,
    // The chip's own I2C master (variant 1).
    DECODER_REG_MASTER_RESULT = 0x0520, // below 9 success, else a failure code
    DECODER_REG_MASTER_CONFIG = 0x0522,
    DECODER_REG_GATE = 0x0523,          // bit 0: the I2C gate to devices behind the chip
    DECODER_REG_MASTER_STATUS = 0x0524, // bit 5 busy, bit 4 error
    DECODER_REG_MASTER_DEVICE = 0x0534, // device address byte OR direction
    DECODER_REG_MASTER_LENGTHS = 0x0535, // data length | address length << 4; starts the transfer
    // The audio register page, reached through a mailbox (variant 1) or with
    // ready bits (variant 3).
    DECODER_REG_AUDIO_PAGE_FIRST = 0x0600,
    DECODER_REG_AUDIO_PAGE_LAST = 0x06FF,
    DECODER_REG_REVISION = 0x0630, // 24 bits, least significant byte first
    DECODER_REG_MAILBOX_STATUS = 0x0780, // 16 bits
    DECODER_REG_MAILBOX_CONTROL = 0x0784, // 32 bits, least significant byte first
    DECODER_REG_MAILBOX_COMMAND = 0x07A0, // 3 bytes
    DECODER_REG_MAILBOX_DATA = 0x07A4,    // 4 bytes
    DECODER_REG_CLOCK_CONTROL_07AC = 0x07AC, // 32 bits
};

// Bits of the mailbox status register.
enum : ULONG {
    MAILBOX_COMMAND_READY = 0x01,
    MAILBOX_DATA_READY = 0x02,
    MAILBOX_AUDIO_PAGE_READY = 0x06, // variant 3: both bits 1 and 2
    MAILBOX_ERROR = 0x08,
};

// Bits of the chip's I2C master status register.
enum : UCHAR {
    MASTER_STATUS_ERROR = 0x10,
    MASTER_STATUS_BUSY = 0x20,
};
// Master result values at or above this are failures.
constexpr UCHAR MASTER_RESULT_FAILURE = 9;

// Register fields the chip objects reach through the register layer.
constexpr RegisterFieldDescriptor kDecoderChipIdA = {DECODER_REG_CHIP_ID_A, 0, 16, 0x22};
constexpr RegisterFieldDescriptor kDecoderChipIdB = {DECODER_REG_CHIP_ID_B, 0, 16, 0x22};
constexpr RegisterFieldDescriptor kDecoderRevision = {DECODER_REG_REVISION, 0, 24, 0x03};
constexpr RegisterFieldDescriptor kDecoderClock0518 = {DECODER_REG_CLOCK_0518, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderClock0519Low = {DECODER_REG_CLOCK_0519, 0, 4, 0x01};
constexpr RegisterFieldDescriptor kDecoderClock051A = {DECODER_REG_CLOCK_051A, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderClock051B = {DECODER_REG_CLOCK_051B, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderMailboxBit9 = {DECODER_REG_MAILBOX_CONTROL, 9, 1, 0x04};
constexpr RegisterFieldDescriptor kDecoderClock07ACBit8 = {DECODER_REG_CLOCK_CONTROL_07AC, 8, 1, 0x04};
constexpr RegisterFieldDescriptor kDecoderCloseControl = {DECODER_REG_CLOSE_CONTROL, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderGateByte = {DECODER_REG_GATE, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderGateBit = {DECODER_REG_GATE, 0, 1, 0x01};
constexpr RegisterFieldDescriptor kDecoderPower0508 = {DECODER_REG_POWER_0508, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderPower0509 = {DECODER_REG_POWER_0509, 0, 8, 0x01};
constexpr RegisterFieldDescriptor kDecoderPower050A = {DECODER_REG_POWER_050A, 0, 8, 0x01};
