// The firmware image table: the one way the driver reaches a chip firmware
// image, and the check every image passes before its first byte goes to a
// chip or a boot EEPROM.
//
// Images come in three forms. A DSP-format program: the chip family's 4-byte
// magic, the version the chip reports once it runs it, the body, and a
// CRC-32 (RtlComputeCrc32, low byte first) of every byte before it. A
// boot-EEPROM image: the boot header {0xB0, program length high byte, low
// byte} followed by a DSP-format program of that length. A block list: 32-bit
// words (low byte first) forming blocks {count, address, count data words}
// that fill the list exactly up to its last word, a CRC-32 of the bytes of
// every word before it.
//
// The table holds where each image is; tests point an entry at another
// image (Firmware_SetImage) and put the built-in ones back
// (Firmware_RestoreImages). A firmware of another chip adds its ids here,
// its entries to the table and its formats to the format table.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

enum : ULONG {
    FIRMWARE_RQD4080_DSP = 0,
    FIRMWARE_RQD4080_EEPROM = 1,
    FIRMWARE_RQD4060_DSP = 2,
    FIRMWARE_RQD4060_EEPROM = 3,
    FIRMWARE_MICROCODE_DEMOD = 4,
    FIRMWARE_TRVX_LIST_A = 5,
    FIRMWARE_TRVX_LIST_B = 6,
    FIRMWARE_SAT_DEMOD_A = 7,
    FIRMWARE_SAT_DEMOD_B = 8,
    FIRMWARE_IMAGE_COUNT = 9,
};

enum : UCHAR {
    FIRMWARE_FORMAT_DSP = 0,
    FIRMWARE_FORMAT_EEPROM = 1,
    FIRMWARE_FORMAT_BLOCK_LIST = 2,
    FIRMWARE_FORMAT_SUM8 = 3,     // no magic: the last byte sums the others
};

constexpr ULONG FIRMWARE_WORD_SIZE = 4;
constexpr ULONG FIRMWARE_BLOCK_HEADER_WORDS = 2;

constexpr UCHAR FIRMWARE_EEPROM_BOOT_MARK = 0xB0;
constexpr ULONG FIRMWARE_EEPROM_HEADER_SIZE = 3;
constexpr ULONG FIRMWARE_MAGIC_SIZE = 4;
constexpr ULONG FIRMWARE_VERSION_OFFSET = 4;
constexpr ULONG FIRMWARE_CRC_SIZE = 4;

struct FirmwareImage {
    const UCHAR* Data;
    ULONG Size;
};

// What an image must be: its exact size, its form and the magic of its chip
// (none for a block list).
struct FirmwareImageFormat {
    ULONG Size;
    UCHAR Format;   // FIRMWARE_FORMAT_*
    UCHAR Magic[FIRMWARE_MAGIC_SIZE];
};

// The image of an id; null for an id the table does not have.
const FirmwareImage* Firmware_GetImage(ULONG id);

// 0 when the image of the id has the exact size, the boot header (EEPROM
// form), the magic of its chip (program forms), blocks that fill it up to
// its checksum (block list) and a matching checksum; 80 otherwise (also for
// an unknown id or an image without data).
RESULT Firmware_CheckImage(ULONG id);

// Word i of an image as a little-endian 32-bit word (the caller keeps i
// inside the image).
ULONG Firmware_Word(const FirmwareImage* image, ULONG index);

// Points an entry at other data (tests); RES_INVALID_ARG for an unknown id.
RESULT Firmware_SetImage(ULONG id, const UCHAR* data, ULONG size);
// Every entry back on the driver's built-in image.
VOID Firmware_RestoreImages();
