/*
 * Builds the synthetic firmware images from fixed seeds and repeats the receiving side's checks on
 * them. DspProgram lays out magic, version and body and seals them with PutCrc; BootEepromImage
 * wraps the result in a boot header, and EepromProgram and ProgramVersion undo and verify those
 * two steps. The TRVX lists come from block plans that TrvxListWords and TrvxBlocks share, so the
 * encoded words and the expected memory contents agree. DriverImages gathers the finished images.
 * Functions keep no state between calls apart from the constant CRC table, so call order does not
 * matter.
 */
#include "sim/firmware/FirmwareBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace ocq::sim::firmware {

// The size counts the whole program, so 25099 leaves 25099 - 5 - 4 = 25090 body bytes between the
// version and the checksum.
const DspFirmware kRqd4080Firmware = {"RQD4080", {'R', 'Q', '8', '0'}, 80, 25099, 0x4080D5A1u};
const DspFirmware kRqd4060Firmware = {"RQD4060", {'R', 'Q', '6', '0'}, 41, 24602, 0x4060D5A1u};
const DspFirmware kMicrocodeDemodFirmware = {"MICROCODE_DEMOD", {'D', 'M', 'B', 'T'}, 1, 3678, 0xD3B7C0DEu};
const SumFirmware kSatDemodAFirmware = {"SatDemodA", 54487, 0x5A7DE30Au};
const SumFirmware kSatDemodBFirmware = {"SatDemodB", 39883, 0x5A7DE30Bu};

namespace {

// xorshift32: the same bytes in every build.
void FillPseudoRandom(std::span<uint8_t> bytes, uint32_t seed) {
    // The seed must not be zero: xorshift maps zero to zero, and the bytes would all be 0.
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = (uint8_t)(state >> 24);
    }
}

constexpr uint32_t kPolynomial = 0xEDB88320u;

uint32_t CrcTableEntry(uint32_t index) {
    uint32_t c = index;
    // Bits leave at the low end, as the reflected polynomial needs. Index 0x80 is shifted down to
    // 1 in seven steps, and the eighth gives exactly kPolynomial.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

// Overwrites the last four bytes with the checksum of those before them, so it has to run after
// the other bytes are final. The program must hold at least kCrcSize bytes, because covered is an
// unsigned difference.
void PutCrc(std::vector<uint8_t>& program) {
    const size_t covered = program.size() - kCrcSize;
    const uint32_t crc = Crc32(std::span(program).first(covered));
    for (size_t i = 0; i < kCrcSize; ++i) program[covered + i] = (uint8_t)(crc >> (8 * i));
}

} // namespace

// The complement on entry undoes the one on exit, so a block can be summed in pieces: Crc32(b,
// Crc32(a)) equals the CRC of a followed by b. Empty data returns partial unchanged.
uint32_t Crc32(std::span<const uint8_t> data, uint32_t partial) {
    // Built on the first call only; C++ makes the initialisation of a local static thread-safe.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) t[i] = CrcTableEntry(i);
        return t;
    }();
    uint32_t crc = ~partial;
    for (uint8_t byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The body depends on the seed alone, so another version changes just byte 4 and the checksum. The
// firmware's programSize must be at least kMinProgramSize, or the body length would wrap.
std::vector<uint8_t> DspProgram(const DspFirmware& firmware, std::optional<uint8_t> version) {
    std::vector<uint8_t> program(firmware.programSize);
    std::copy(firmware.magic.begin(), firmware.magic.end(), program.begin());
    program[kVersionOffset] = version.value_or(firmware.version);
    FillPseudoRandom(std::span(program).subspan(kBodyOffset, program.size() - kCrcSize - kBodyOffset),
                     firmware.seed);
    PutCrc(program);
    return program;
}

std::vector<uint8_t> BootEepromImage(std::span<const uint8_t> program) {
    // The header has two bytes for the length, so 65,535 is the longest program it can announce.
    if (program.size() > 0xFFFF) throw std::invalid_argument("BootEepromImage: program too long");
    std::vector<uint8_t> image(kEepromHeaderSize + program.size());
    image[0] = kEepromBootMark;
    // High byte first, unlike the checksum: 25,099 is 0x620B and is stored as 0x62, 0x0B.
    image[1] = (uint8_t)(program.size() >> 8);
    image[2] = (uint8_t)program.size();
    std::copy(program.begin(), program.end(), image.begin() + kEepromHeaderSize);
    return image;
}

std::vector<uint8_t> EepromImage(const DspFirmware& firmware, std::optional<uint8_t> version) {
    return BootEepromImage(DspProgram(firmware, version));
}

std::vector<uint8_t> FlipByte(std::vector<uint8_t> image, size_t offset) {
    // The image is the caller's copy, so the original stays intact. An offset past the end throws
    // std::out_of_range, and flipping the same byte twice restores it.
    image.at(offset) ^= 0xFF;
    return image;
}

std::vector<uint8_t> CutShort(std::vector<uint8_t> image, size_t bytes) {
    // Cutting as many bytes as there are, or more, gives an empty image instead of a wrapped size.
    image.resize(bytes < image.size() ? image.size() - bytes : 0);
    return image;
}

std::optional<uint8_t> ProgramVersion(std::span<const uint8_t> program, const Magic& magic) {
    // This test comes first because the magic comparison and the subtraction below rely on the
    // length.
    if (program.size() < kMinProgramSize) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), program.begin())) return std::nullopt;
    const size_t covered = program.size() - kCrcSize;
    uint32_t stored = 0;
    // The cast comes before the shift: a byte promoted to int and shifted by 24 could reach the
    // sign bit.
    for (size_t i = 0; i < kCrcSize; ++i) stored |= (uint32_t)program[covered + i] << (8 * i);
    if (Crc32(program.first(covered)) != stored) return std::nullopt;
    return program[kVersionOffset];
}

std::optional<std::span<const uint8_t>> EepromProgram(std::span<const uint8_t> eeprom) {
    if (eeprom.size() < kEepromHeaderSize || eeprom[0] != kEepromBootMark) return std::nullopt;
    const size_t length = ((size_t)eeprom[1] << 8) | eeprom[2];
    // The subtraction cannot wrap, since the header size was checked above. Bytes after the
    // announced length are ignored, as an EEPROM may be larger than its program.
    if (eeprom.size() - kEepromHeaderSize < length) return std::nullopt;
    // The result is a view into the caller's memory and is valid only as long as that memory is.
    return eeprom.subspan(kEepromHeaderSize, length);
}

namespace {

// A block of a TRVX list: where the decoder puts it and how many words.
struct TrvxBlockPlan {
    // Must be even and, in list A, not below kTrvxListAOffset, because TrvxListWords subtracts the
    // offset and halves the rest. Block 0x1F000 with 2048 words of 4 bytes ends at 0x21000.
    uint32_t memoryAddress;
    uint32_t words;
};

// List A: 10,255 data words in 5 blocks (the third crosses 0x20000); list B:
// 966 in 2.
constexpr TrvxBlockPlan kTrvxListAPlan[] = {
    {0x0C000, 3000}, {0x10000, 2500}, {0x1F000, 2048}, {0x24000, 2000}, {0x28000, 707}};
constexpr TrvxBlockPlan kTrvxListBPlan[] = {{0x01000, 600}, {0x04000, 366}};
constexpr uint32_t kTrvxSeed = 0x7E5C0DE5u;

std::span<const TrvxBlockPlan> TrvxPlan(TrvxList list) {
    if (list == TrvxList::A) return kTrvxListAPlan;
    return kTrvxListBPlan;
}

} // namespace

std::vector<uint8_t> WordBytes(std::span<const uint32_t> words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    // Shifts fix the byte order whatever the host's own order is.
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(word >> (8 * i)));
    return bytes;
}

void PutWordListCrc(std::vector<uint32_t>& words) {
    // An empty list has no checksum slot. A list of one word gets 0, the CRC of no bytes.
    if (words.empty()) return;
    words.back() = Crc32(WordBytes(std::span(words).first(words.size() - 1)));
}

std::vector<uint32_t> TrvxListWords(TrvxList list) {
    const uint32_t offset = list == TrvxList::A ? kTrvxListAOffset : 0;
    // List B starts from another state so that its data differs from list A's. The state runs on
    // from block to block.
    uint32_t state = kTrvxSeed ^ (list == TrvxList::A ? 0u : 0xB0B0B0B0u);
    std::vector<uint32_t> words;
    for (const TrvxBlockPlan& block : TrvxPlan(list)) {
        words.push_back(block.words);
        // The inverse of the decoder's address rule: 0xC000 in list A becomes (0xC000 - 0xB400) /
        // 2 = 0x600.
        words.push_back((block.memoryAddress - offset) / 2);
        for (uint32_t i = 0; i < block.words; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            words.push_back(state);
        }
    }
    // Reserves the checksum slot, which PutWordListCrc then overwrites.
    words.push_back(0);
    PutWordListCrc(words);
    // Each block adds two header words and the list one checksum: 10255 + 5 x 2 + 1 = 10266, and
    // 966 + 2 x 2 + 1 = 971. A changed plan needs its constant changed too.
    if (words.size() != (list == TrvxList::A ? kTrvxListAWords : kTrvxListBWords))
        throw std::logic_error("TrvxListWords: the plan does not fill the list");
    return words;
}

std::vector<TrvxBlock> TrvxBlocks() {
    std::vector<TrvxBlock> blocks;
    for (TrvxList list : {TrvxList::A, TrvxList::B}) {
        const std::vector<uint32_t> words = TrvxListWords(list);
        // Index of the current block's count word; the data starts two words on, after the
        // address.
        size_t at = 0;
        for (const TrvxBlockPlan& block : TrvxPlan(list)) {
            blocks.push_back({block.memoryAddress,
                              std::vector<uint32_t>(words.begin() + at + 2, words.begin() + at + 2 + block.words)});
            at += 2 + block.words;
        }
    }
    return blocks;
}

uint8_t Sum8(std::span<const uint8_t> data) {
    uint8_t sum = 0;
    // The sum wraps modulo 256, so 0xFF + 0x02 gives 0x01.
    for (uint8_t byte : data) sum = (uint8_t)(sum + byte);
    return sum;
}

std::vector<uint8_t> SumImage(size_t imageSize, uint32_t seed) {
    // One body byte and one checksum byte are the minimum.
    if (imageSize < 2) throw std::invalid_argument("SumImage: an image has at least 2 bytes");
    std::vector<uint8_t> image(imageSize);
    FillPseudoRandom(std::span(image).first(imageSize - 1), seed);
    image.back() = Sum8(std::span(image).first(imageSize - 1));
    return image;
}

std::vector<uint8_t> SumImage(const SumFirmware& firmware) { return SumImage(firmware.imageSize, firmware.seed); }

// The test picks images by position, and the generator uses each name as an array name, so it must
// be a valid C++ identifier.
std::vector<DriverImage> DriverImages() {
    return {
        {"RQD4080_DSP_IMAGE", DspProgram(kRqd4080Firmware)},
        {"RQD4080_EEPROM_IMAGE", EepromImage(kRqd4080Firmware)},
        {"RQD4060_DSP_IMAGE", DspProgram(kRqd4060Firmware)},
        {"RQD4060_EEPROM_IMAGE", EepromImage(kRqd4060Firmware)},
        {"MICROCODE_DEMOD_IMAGE", DspProgram(kMicrocodeDemodFirmware)},
        {"TRVX_LIST_A_IMAGE", WordBytes(TrvxListWords(TrvxList::A))},
        {"TRVX_LIST_B_IMAGE", WordBytes(TrvxListWords(TrvxList::B))},
        {"SAT_DEMOD_A_FIRMWARE", SumImage(kSatDemodAFirmware)},
        {"SAT_DEMOD_B_FIRMWARE", SumImage(kSatDemodBFirmware)},
    };
}

} // namespace ocq::sim::firmware
