// Builder of board configuration images.
//
// A board's make-up (its components, their buses and addresses, their paths
// and settings) is stored on the card's EEPROM, in image files or in a
// registry blob in one binary format:
//
//   preamble (any bytes) | "START" | 8-byte header | data
//
//   header: u16 header size (8), u8 reserved (0), u8 spare,
//           u16 data length, u8 record count, u8 checksum (sum of data, mod 256)
//   data:   records back to back; each a 16-byte record header, its body
//           (bus configuration, first byte the device's bus address) and its
//           settings area
//   record header: u8 size (16), u8 id, u8 parent id, u8 bus index,
//           u32 type mask, u16 sub-type, u8 path, u8 spare,
//           u16 body length, u16 settings length
//   settings area: one block per type bit that has a block kind, in the
//           fixed kind order (see kBlockKinds); a block is its header (first
//           byte: the header size; one byte: the payload length), for kind
//           0x20 a table of 3-byte entries (count in header byte 1), then
//           the payload.
//
// Every board profile and test builds its images with this builder; faults
// (bad checksum, wrong sizes, truncation) are made through the override
// fields, never by hand-written byte blobs. All multi-byte fields are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocq::sim {

// Block kind of one type bit: its header size and the header byte that holds
// the payload length.
struct BoardBlockKind {
    uint32_t kind;
    uint8_t headerSize;
    uint8_t lengthByte;
};

// The block kinds in the fixed order of a settings area.
extern const std::array<BoardBlockKind, 17> kBlockKinds;

// The kind's layout, or null for a type bit without a block (0x8000, ...).
const BoardBlockKind* FindBlockKind(uint32_t kind);

// One settings block of a component.
struct BoardSettingsBlock {
    uint32_t kind = 0;
    // The header bytes. Byte 0 (size), the payload-length byte and, for kind
    // 0x20, byte 1 (entry count) are filled in by the builder unless the
    // matching override below is set; the other bytes belong to the
    // component that reads the block. Shorter vectors are padded with zeros.
    std::vector<uint8_t> header;
    std::vector<std::array<uint8_t, 3>> entries; // kind 0x20 only
    std::vector<uint8_t> payload;

    std::optional<uint8_t> sizeOverride;          // header byte 0
    std::optional<uint8_t> payloadLengthOverride; // the payload-length byte
    std::optional<uint8_t> entryCountOverride;    // kind 0x20 header byte 1
};

// One component record.
struct BoardComponent {
    uint8_t id = 0;
    uint8_t parentId = 0;
    uint8_t busIndex = 0;
    uint32_t typeMask = 0;
    uint16_t subType = 0;
    uint8_t path = 0;
    uint8_t spare = 0;
    std::vector<uint8_t> body; // bus configuration; byte 0 the bus address
    // Blocks in any order; they are written in the fixed kind order, and only
    // those whose kind is set in the type mask.
    std::vector<BoardSettingsBlock> blocks;
    // Extra bytes appended to the settings area after the blocks. A record
    // whose type mask has no block kind still needs a non-empty settings area;
    // the builder adds one zero byte then unless settingsLengthOverride is set.
    std::vector<uint8_t> settingsTrailer;

    std::optional<uint8_t> headerSizeOverride;
    std::optional<uint16_t> bodyLengthOverride;
    std::optional<uint16_t> settingsLengthOverride;

    // Adds (or replaces) the block of a kind and returns it.
    BoardSettingsBlock& Block(uint32_t kind);
    BoardComponent& WithBlock(uint32_t kind, std::vector<uint8_t> payload,
                              std::vector<uint8_t> header = {});
};

class BoardImageBuilder {
public:
    // Appends a component record and returns it for further settings.
    BoardComponent& Add(uint8_t id, uint8_t parentId, uint8_t busIndex, uint32_t typeMask,
                        uint16_t subType, uint8_t path, std::vector<uint8_t> body);
    std::vector<BoardComponent>& Components() { return components_; }
    const std::vector<BoardComponent>& Components() const { return components_; }

    // Header overrides (faults).
    std::optional<uint16_t> headerSize;
    std::optional<uint8_t> reserved;
    uint8_t spare = 0;
    std::optional<uint16_t> dataLength;
    std::optional<uint8_t> recordCount;
    std::optional<uint8_t> checksum;
    // Bytes appended to the data (counted in the data length and checksum).
    std::vector<uint8_t> dataTrailer;

    // The data bytes: the records back to back (plus dataTrailer).
    std::vector<uint8_t> Data() const;
    // The 8-byte header over Data().
    std::vector<uint8_t> Header() const;
    static uint8_t Checksum(const std::vector<uint8_t>& data);

    // An EEPROM or image-file image: `markerOffset` preamble bytes of `fill`,
    // "START", the header and the data, padded with `fill` to `totalSize`
    // (when larger).
    std::vector<uint8_t> Image(size_t markerOffset = 0, size_t totalSize = 0,
                               uint8_t fill = 0xFF) const;
    // The registry blob: the marker at offset 0, the header and the data.
    std::vector<uint8_t> RegistryBlob() const;

private:
    std::vector<BoardComponent> components_;
};

// Encodes one record (header, body, settings area) as the builder does.
std::vector<uint8_t> EncodeRecord(const BoardComponent& c);
std::vector<uint8_t> EncodeSettingsArea(const BoardComponent& c);

} // namespace ocq::sim
