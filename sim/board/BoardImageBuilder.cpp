// Builder of board configuration images (format in BoardImageBuilder.h).
#include "sim/board/BoardImageBuilder.h"

#include <algorithm>

namespace ocq::sim {

// Each row gives a kind bit, its header size and the header byte that holds the payload length,
// here the last one. Row order is the order of the blocks in a settings area and is not numeric:
// 0x80000 comes before 0x10, and 0x400 before 0x200. Sorting the table would change the images.
const std::array<BoardBlockKind, 17> kBlockKinds = {{
    {0x1, 2, 1},
    {0x2, 4, 3},
    {0x4, 12, 11},
    {0x8, 4, 3},
    {0x80000, 2, 1},
    {0x10, 6, 5},
    {0x20, 4, 3},
    {0x40, 2, 1},
    {0x80, 2, 1},
    {0x100, 3, 2},
    {0x400, 4, 3},
    {0x200, 4, 3},
    {0x4000, 5, 4},
    {0x800, 3, 2},
    {0x1000, 3, 2},
    {0x2000, 5, 4},
    {0x10000, 2, 1},
}};

// Matches one exact kind, so a mask of several bits such as 0x140 gives null, as does an unknown
// bit.
const BoardBlockKind* FindBlockKind(uint32_t kind) {
    for (const auto& k : kBlockKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first, as in PutU16: 0x10000 becomes 00 00 01 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes header, entries and payload in that order. A short header is padded with zeros, then its
// size and length bytes are filled in, so values the caller put there are lost. Overrides change
// only the stored numbers, never the bytes that follow, which lets a test build an inconsistent
// image.
std::vector<uint8_t> EncodeBlock(const BoardBlockKind& k, const BoardSettingsBlock& b) {
    std::vector<uint8_t> header = b.header;
    if (header.size() < k.headerSize) header.resize(k.headerSize, 0);
    header[0] = b.sizeOverride.value_or(k.headerSize);
    // The length is a single byte and counts the payload without the entries; 112 bytes of clock
    // settings give 0x70.
    header[k.lengthByte] = b.payloadLengthOverride.value_or(static_cast<uint8_t>(b.payload.size()));
    if (k.kind == 0x20)
        header[1] = b.entryCountOverride.value_or(static_cast<uint8_t>(b.entries.size()));
    std::vector<uint8_t> out = header;
    for (const auto& e : b.entries) out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), b.payload.begin(), b.payload.end());
    return out;
}

} // namespace

// Finds the block of this kind or appends an empty one, so repeated calls do not create
// duplicates.
BoardSettingsBlock& BoardComponent::Block(uint32_t kind) {
    for (auto& b : blocks)
        if (b.kind == kind) return b;
    blocks.push_back(BoardSettingsBlock{});
    blocks.back().kind = kind;
    return blocks.back();
}

// Replaces payload and header together, while entries and overrides set earlier on the block stay.
BoardComponent& BoardComponent::WithBlock(uint32_t kind, std::vector<uint8_t> payload,
                                          std::vector<uint8_t> header) {
    BoardSettingsBlock& b = Block(kind);
    b.payload = std::move(payload);
    b.header = std::move(header);
    return *this;
}

// The type mask decides what is written: a block whose bit is not set is left out, and a set bit
// without a block gives a zero-filled header with payload length 0. If a kind occurs twice, the
// later block wins.
std::vector<uint8_t> EncodeSettingsArea(const BoardComponent& c) {
    std::vector<uint8_t> out;
    for (const auto& k : kBlockKinds) {
        if (!(c.typeMask & k.kind)) continue;
        BoardSettingsBlock empty;
        empty.kind = k.kind;
        const BoardSettingsBlock* block = &empty;
        for (const auto& b : c.blocks)
            if (b.kind == k.kind) block = &b;
        std::vector<uint8_t> bytes = EncodeBlock(k, *block);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), c.settingsTrailer.begin(), c.settingsTrailer.end());
    // An area with no content still takes one zero byte, unless the length is overridden.
    if (out.empty() && !c.settingsLengthOverride) out.push_back(0);
    return out;
}

// The fixed fields add up to the 16 bytes stored first. The demodulator bench's bridge record has
// a body of 1 and settings of 2 + 112 = 114, so it takes 131 bytes.
std::vector<uint8_t> EncodeRecord(const BoardComponent& c) {
    std::vector<uint8_t> settings = EncodeSettingsArea(c);
    std::vector<uint8_t> out;
    out.push_back(c.headerSizeOverride.value_or(16));
    out.push_back(c.id);
    out.push_back(c.parentId);
    out.push_back(c.busIndex);
    PutU32(out, c.typeMask);
    PutU16(out, c.subType);
    out.push_back(c.path);
    out.push_back(c.spare);
    PutU16(out, c.bodyLengthOverride.value_or(static_cast<uint16_t>(c.body.size())));
    PutU16(out, c.settingsLengthOverride.value_or(static_cast<uint16_t>(settings.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    out.insert(out.end(), settings.begin(), settings.end());
    return out;
}

// Records are written in the order they are added, and ids are not checked for duplicates.
BoardComponent& BoardImageBuilder::Add(uint8_t id, uint8_t parentId, uint8_t busIndex,
                                       uint32_t typeMask, uint16_t subType, uint8_t path,
                                       std::vector<uint8_t> body) {
    BoardComponent c;
    c.id = id;
    c.parentId = parentId;
    c.busIndex = busIndex;
    c.typeMask = typeMask;
    c.subType = subType;
    c.path = path;
    c.body = std::move(body);
    components_.push_back(std::move(c));
    return components_.back();
}

std::vector<uint8_t> BoardImageBuilder::Data() const {
    std::vector<uint8_t> out;
    for (const auto& c : components_) {
        std::vector<uint8_t> r = EncodeRecord(c);
        out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), dataTrailer.begin(), dataTrailer.end());
    return out;
}

// The sum is kept modulo 256, so FF and 02 give 01.
uint8_t BoardImageBuilder::Checksum(const std::vector<uint8_t>& data) {
    unsigned sum = 0;
    for (uint8_t b : data) sum += b;
    return static_cast<uint8_t>(sum);
}

// Eight bytes describing the data behind them; the checksum covers that data but not this header.
std::vector<uint8_t> BoardImageBuilder::Header() const {
    std::vector<uint8_t> data = Data();
    std::vector<uint8_t> out;
    PutU16(out, headerSize.value_or(8));
    out.push_back(reserved.value_or(0));
    out.push_back(spare);
    PutU16(out, dataLength.value_or(static_cast<uint16_t>(data.size())));
    out.push_back(recordCount.value_or(static_cast<uint8_t>(components_.size())));
    out.push_back(checksum.value_or(Checksum(data)));
    return out;
}

std::vector<uint8_t> BoardImageBuilder::Image(size_t markerOffset, size_t totalSize,
                                              uint8_t fill) const {
    const char marker[] = "START";
    const std::vector<uint8_t> header = Header();
    const std::vector<uint8_t> data = Data();
    std::vector<uint8_t> out;
    out.reserve(std::max(totalSize, markerOffset + 5 + header.size() + data.size()));
    out.assign(markerOffset, fill);
    // Five bytes are copied, leaving out the string's terminating null.
    out.insert(out.end(), marker, marker + 5);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    // The total size is a minimum: a longer image is not cut.
    if (out.size() < totalSize) out.resize(totalSize, fill);
    return out;
}

std::vector<uint8_t> BoardImageBuilder::RegistryBlob() const { return Image(0, 0); }

} // namespace ocq::sim
