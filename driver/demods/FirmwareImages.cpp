/*
 * Keeps a table of firmware images and decides whether an image is fit to be sent to a chip. A
 * check looks up the entry by id, compares its size with the format table, and then hands the data
 * to the validator for its form. An EEPROM image is unwrapped first and its inner program is
 * validated like a plain one. The image table is writable, shared state, so replacing an entry
 * changes what later lookups and checks see.
 */
#include "driver/demods/FirmwareImages.h"

#include "driver/demods/FirmwareImageData.h"

namespace {

// Indexed by image id, so the rows must stay in the order of the FIRMWARE_* ids. The forms without
// a magic leave it zeroed, and their checks do not read it.
const FirmwareImageFormat FIRMWARE_FORMATS[FIRMWARE_IMAGE_COUNT] = {
    {RQD4080_DSP_IMAGE_SIZE, FIRMWARE_FORMAT_DSP, {'R', 'Q', '8', '0'}},
    {RQD4080_EEPROM_IMAGE_SIZE, FIRMWARE_FORMAT_EEPROM, {'R', 'Q', '8', '0'}},
    {RQD4060_DSP_IMAGE_SIZE, FIRMWARE_FORMAT_DSP, {'R', 'Q', '6', '0'}},
    {RQD4060_EEPROM_IMAGE_SIZE, FIRMWARE_FORMAT_EEPROM, {'R', 'Q', '6', '0'}},
    {MICROCODE_DEMOD_IMAGE_SIZE, FIRMWARE_FORMAT_DSP, {'D', 'M', 'B', 'T'}},
    {TRVX_LIST_A_IMAGE_SIZE, FIRMWARE_FORMAT_BLOCK_LIST, {}},
    {TRVX_LIST_B_IMAGE_SIZE, FIRMWARE_FORMAT_BLOCK_LIST, {}},
    {SAT_DEMOD_A_FIRMWARE_SIZE, FIRMWARE_FORMAT_SUM8, {}},
    {SAT_DEMOD_B_FIRMWARE_SIZE, FIRMWARE_FORMAT_SUM8, {}},
};

// The struct wrapper lets the whole table be copied by one assignment, which a bare array does not
// allow.
struct ImageTable {
    FirmwareImage Entries[FIRMWARE_IMAGE_COUNT];
};

// Also in id order. It must be a constant expression, since the constinit table below is
// initialised from it.
constexpr ImageTable BUILT_IN_IMAGES = {{
    {RQD4080_DSP_IMAGE, RQD4080_DSP_IMAGE_SIZE},
    {RQD4080_EEPROM_IMAGE, RQD4080_EEPROM_IMAGE_SIZE},
    {RQD4060_DSP_IMAGE, RQD4060_DSP_IMAGE_SIZE},
    {RQD4060_EEPROM_IMAGE, RQD4060_EEPROM_IMAGE_SIZE},
    {MICROCODE_DEMOD_IMAGE, MICROCODE_DEMOD_IMAGE_SIZE},
    {TRVX_LIST_A_IMAGE, TRVX_LIST_A_IMAGE_SIZE},
    {TRVX_LIST_B_IMAGE, TRVX_LIST_B_IMAGE_SIZE},
    {SAT_DEMOD_A_FIRMWARE, SAT_DEMOD_A_FIRMWARE_SIZE},
    {SAT_DEMOD_B_FIRMWARE, SAT_DEMOD_B_FIRMWARE_SIZE},
}};

// Where each image is: constant-initialised with the built-in ones.
constinit ImageTable ImageEntries = BUILT_IN_IMAGES;

// The magic and checksum of a DSP-format program of at least its header and
// checksum.
bool ProgramValid(const UCHAR* program, ULONG size, const UCHAR* magic) {
    // At least 4 + 1 + 4 = 9 bytes: this keeps the magic comparison inside the data and the
    // subtraction below from wrapping.
    if (size < FIRMWARE_VERSION_OFFSET + 1 + FIRMWARE_CRC_SIZE) return false;
    if (!RtlEqualMemory(program, magic, FIRMWARE_MAGIC_SIZE)) return false;
    const ULONG covered = size - FIRMWARE_CRC_SIZE;
    ULONG stored = 0;
    // Low byte first: the bytes 78 56 34 12 give 0x12345678.
    for (ULONG i = 0; i < FIRMWARE_CRC_SIZE; ++i) stored |= (ULONG)program[covered + i] << (8 * i);
    return RtlComputeCrc32(0, program, covered) == stored;
}

// A block list: whole words, blocks {count, address, data} that end exactly
// at the checksum word (a count is compared with the words left, so that no
// sum can wrap), and the checksum.
bool BlockListValid(const FirmwareImage* image) {
    if (image->Size % FIRMWARE_WORD_SIZE != 0 || image->Size < FIRMWARE_WORD_SIZE) return false;
    const ULONG crcIndex = image->Size / FIRMWARE_WORD_SIZE - 1;
    ULONG at = 0;
    while (at < crcIndex) {
        // With 6 words the checksum is word 5. A first count of 3 moves to word 2, then to 5, and
        // the list ends correctly. A count of 4 exceeds the 3 words left; a count of 2 stops at
        // word 4, where no header fits.
        if (crcIndex - at < FIRMWARE_BLOCK_HEADER_WORDS) return false;
        const ULONG count = Firmware_Word(image, at);
        at += FIRMWARE_BLOCK_HEADER_WORDS;
        if (count > crcIndex - at) return false;
        at += count;
    }
    const ULONG covered = crcIndex * FIRMWARE_WORD_SIZE;
    return RtlComputeCrc32(0, image->Data, covered) == Firmware_Word(image, crcIndex);
}

bool SumValid(const UCHAR* image, ULONG size) {
    UCHAR sum = 0;
    // Written as i + 1 < size because size - 1 would wrap for an empty image. The sum is modulo
    // 256: F0 and 20 need a last byte of 10.
    for (ULONG i = 0; i + 1 < size; ++i) sum = (UCHAR)(sum + image[i]);
    return size >= 2 && sum == image[size - 1];
}

} // namespace

ULONG Firmware_Word(const FirmwareImage* image, ULONG index) {
    // The index is widened before the multiplication. Reading single bytes needs no alignment of
    // the image data.
    const UCHAR* p = image->Data + (SIZE_T)index * FIRMWARE_WORD_SIZE;
    return (ULONG)p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16 | (ULONG)p[3] << 24;
}

// The pointer leads into the live table, so a later Firmware_SetImage changes what its holder
// sees.
const FirmwareImage* Firmware_GetImage(ULONG id) {
    return id < FIRMWARE_IMAGE_COUNT ? &ImageEntries.Entries[id] : nullptr;
}

RESULT Firmware_CheckImage(ULONG id) {
    const FirmwareImage* image = Firmware_GetImage(id);
    if (!image || !image->Data) return RES_NO_IMAGE;
    const FirmwareImageFormat& format = FIRMWARE_FORMATS[id];
    // The exact size comes before any look at the data, so the header reads and the subtraction
    // below stay in range.
    if (image->Size != format.Size) return RES_NO_IMAGE;
    if (format.Format == FIRMWARE_FORMAT_BLOCK_LIST) return BlockListValid(image) ? RES_OK : RES_NO_IMAGE;
    if (format.Format == FIRMWARE_FORMAT_SUM8) return SumValid(image->Data, image->Size) ? RES_OK : RES_NO_IMAGE;
    const UCHAR* program = image->Data;
    ULONG programSize = image->Size;
    if (format.Format == FIRMWARE_FORMAT_EEPROM) {
        const UCHAR* header = image->Data;
        programSize = image->Size - FIRMWARE_EEPROM_HEADER_SIZE;
        // For 25102 bytes the program length is 25099 (0x620B), so the header must read B0 62 0B.
        if (header[0] != FIRMWARE_EEPROM_BOOT_MARK || ((ULONG)header[1] << 8 | header[2]) != programSize)
            return RES_NO_IMAGE;
        program += FIRMWARE_EEPROM_HEADER_SIZE;
    }
    return ProgramValid(program, programSize, format.Magic) ? RES_OK : RES_NO_IMAGE;
}

RESULT Firmware_SetImage(ULONG id, const UCHAR* data, ULONG size) {
    if (id >= FIRMWARE_IMAGE_COUNT) return RES_INVALID_ARG;
    // Only the pointer is stored: the caller keeps the data alive while the entry refers to it.
    // The contents are judged later, by Firmware_CheckImage.
    ImageEntries.Entries[id] = {data, size};
    return RES_OK;
}

VOID Firmware_RestoreImages() {
    ImageEntries = BUILT_IN_IMAGES;
}
