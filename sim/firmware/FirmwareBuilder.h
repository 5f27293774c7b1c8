// The firmware builder: synthetic DSP programs for the demodulator chips
// that boot a program, in the two forms the chips take them, and the check
// the chips' boot code makes before they run one. Never vendor firmware: the
// bodies are pseudo-random bytes from a fixed seed, so every build makes the
// same images.
//
// A DSP-format program (host download):
//   bytes 0-3   the chip family's magic
//   byte  4     the version the chip reports once it runs the program
//   bytes 5..   the body
//   last 4      CRC-32 (IEEE, the checksum of the kernel's RtlComputeCrc32),
//               low byte first, of every byte before it
// A boot-EEPROM image: the boot header {0xB0, program length high byte,
// low byte} followed by the program.
//
// The driver carries the default images of DriverImages(): a generator
// (gen/FirmwareGen.cpp) writes them into constant tables of the driver at
// build time. A firmware of another chip adds its DspFirmware here and its
// images to DriverImages().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ocq::sim::firmware {

using Magic = std::array<uint8_t, 4>;

constexpr size_t kVersionOffset = 4;
constexpr size_t kBodyOffset = 5;
constexpr size_t kCrcSize = 4;
constexpr size_t kMinProgramSize = kBodyOffset + kCrcSize;
constexpr uint8_t kEepromBootMark = 0xB0;
constexpr size_t kEepromHeaderSize = 3;

// One chip's program: its magic, the version of the current program, the
// program's size and the seed of its body.
struct DspFirmware {
    const char* name;
    Magic magic;
    uint8_t version;
    size_t programSize;
    uint32_t seed;
};

// RQD4080: version 80, 25,099 bytes (EEPROM image 25,102).
extern const DspFirmware kRqd4080Firmware;
// RQD4060: version 41, 24,602 bytes (EEPROM image 24,605).
extern const DspFirmware kRqd4060Firmware;
// The DMB-TH demodulator's microcode: version 1, 3,678 bytes (the chip runs
// it from its program memory; no EEPROM form).
extern const DspFirmware kMicrocodeDemodFirmware;

// CRC-32 of a block, continued from a previous result (0 starts one).
uint32_t Crc32(std::span<const uint8_t> data, uint32_t partial = 0);

// The program of the chip, of its current version or of another one (an
// older program is the same body with its own version and checksum).
std::vector<uint8_t> DspProgram(const DspFirmware& firmware, std::optional<uint8_t> version = {});
// The boot-EEPROM image of a program.
std::vector<uint8_t> BootEepromImage(std::span<const uint8_t> program);
// The chip's boot-EEPROM image, of its current version or another one.
std::vector<uint8_t> EepromImage(const DspFirmware& firmware, std::optional<uint8_t> version = {});

// Damaged variants: one byte inverted, or the last bytes cut off.
std::vector<uint8_t> FlipByte(std::vector<uint8_t> image, size_t offset);
std::vector<uint8_t> CutShort(std::vector<uint8_t> image, size_t bytes);

// The chip's check of a program: its version when the magic is the chip's
// and the checksum matches; none otherwise.
std::optional<uint8_t> ProgramVersion(std::span<const uint8_t> program, const Magic& magic);
// The program a boot EEPROM holds: the bytes the boot header announces,
// none without the mark or when the memory is shorter than announced.
std::optional<std::span<const uint8_t>> EepromProgram(std::span<const uint8_t> eeprom);

// The TRVX channel decoder's firmware: two lists of 32-bit words, each a run
// of blocks {count, address, count data words} closed by a CRC-32 of the
// words before it (their bytes, low byte first). The decoder's firmware
// memory takes list A's blocks at byte address (address x 2 + 0xB400) and
// list B's at (address x 2). The blocks stay clear of the areas the driver
// zeroes after the download (0xA000-0xAFFF and the decoder words from
// 0xB000 to 0xB17F), and one of list A's crosses the 128 KiB boundary of
// the memory's window. Data words are pseudo-random from a fixed seed.
constexpr size_t kTrvxListAWords = 10266;
constexpr size_t kTrvxListBWords = 971;
constexpr uint32_t kTrvxListAOffset = 0xB400;
enum class TrvxList { A, B };

struct TrvxBlock {
    uint32_t memoryAddress;   // byte address in the decoder's firmware memory
    std::vector<uint32_t> words;
};

std::vector<uint32_t> TrvxListWords(TrvxList list);
// Every block of both lists at its firmware-memory address, list A first.
std::vector<TrvxBlock> TrvxBlocks();
// Words as bytes, low byte first.
std::vector<uint8_t> WordBytes(std::span<const uint32_t> words);
// The list's last word set to the CRC-32 of the words before it.
void PutWordListCrc(std::vector<uint32_t>& words);

// A mailbox-chip firmware (the satellite demodulator libraries): a body of
// pseudo-random bytes followed by its checksum byte, the 8-bit sum of every
// byte before it. The host sends all but the last byte; the chip sums what
// it got and the host compares that with the last byte.
struct SumFirmware {
    const char* name;
    size_t imageSize;
    uint32_t seed;
};
// Satellite demodulator library A's chip: 54,487 bytes.
extern const SumFirmware kSatDemodAFirmware;
// Library B's chip: 39,883 bytes.
extern const SumFirmware kSatDemodBFirmware;

// The image of a mailbox-chip firmware, or any image of that form of a
// given size and seed.
std::vector<uint8_t> SumImage(const SumFirmware& firmware);
std::vector<uint8_t> SumImage(size_t imageSize, uint32_t seed);
// The 8-bit sum of a block.
uint8_t Sum8(std::span<const uint8_t> data);

// The images the driver carries, by the name of its constant table.
struct DriverImage {
    std::string name;
    std::vector<uint8_t> bytes;
    bool operator==(const DriverImage&) const = default;
};
std::vector<DriverImage> DriverImages();

} // namespace ocq::sim::firmware
