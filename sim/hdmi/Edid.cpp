/*
 * Validates an EDID, decodes its first detailed timing and builds a one-block EDID from a timing.
 * EdidPreferredTiming and MakeEdid are inverses over the same 18-byte descriptor, so a change to a
 * field's packing in one must be mirrored in the other. The descriptor rounds the pixel clock,
 * which the reader makes up for by matching against the table of known timings. The functions
 * share no state, and decoding does not check the header or checksums: a caller that needs this
 * calls EdidChecksumsValid as well.
 */
#include "sim/hdmi/Edid.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace ocq::sim {

namespace {

constexpr uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kExtensionCount = 126;
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;

bool BlockSumsToZero(std::span<const uint8_t> block) {
    return (std::accumulate(block.begin(), block.end(), 0u) & 0xFF) == 0;
}

} // namespace

bool EdidChecksumsValid(std::span<const uint8_t> edid) {
    if (edid.size() < kEdidBlockSize) return false;
    if (!std::equal(std::begin(kHeader), std::end(kHeader), edid.begin())) return false;
    const size_t blocks = 1 + edid[kExtensionCount];
    // The announced extension count sets the length needed: a count of 1 means 2 blocks, or 256
    // bytes. This keeps the subspans below in range; bytes beyond the last announced block are not
    // looked at.
    if (edid.size() < blocks * kEdidBlockSize) return false;
    for (size_t b = 0; b < blocks; ++b)
        if (!BlockSumsToZero(edid.subspan(b * kEdidBlockSize, kEdidBlockSize))) return false;
    return true;
}

std::optional<HdmiTiming> EdidPreferredTiming(std::span<const uint8_t> edid) {
    if (edid.size() < kFirstDescriptor + kDescriptorSize) return std::nullopt;
    const uint8_t* d = edid.data() + kFirstDescriptor;
    const uint32_t clock10k = d[0] | d[1] << 8;
    if (clock10k == 0) return std::nullopt; // a display descriptor, not a timing
    // Sizes have 12 bits: the low eight in their own byte, the upper four in a nibble shared with
    // the blanking. 1920 is 0x780, so d[2] is 0x80 and the high nibble of d[4] is 7.
    const uint32_t hActive = d[2] | (d[4] >> 4) << 8;
    const uint32_t hBlank = d[3] | (d[4] & 0x0F) << 8;
    const uint32_t vActive = d[5] | (d[7] >> 4) << 8;
    const uint32_t vBlank = d[6] | (d[7] & 0x0F) << 8;
    // The sync width has 10 bits, with its top two in bits 5-4 of d[11].
    const uint32_t hSync = d[9] | ((d[11] >> 4) & 0x03) << 8;
    const bool interlaced = (d[17] & 0x80) != 0;
    // An interlaced descriptor counts lines per field, while HdmiTiming counts them per frame. The
    // two fields share one odd line: (540 + 22) x 2 + 1 = 1125 for 1080i.
    HdmiTiming timing{HdmiVideoMode::kCustom,
                      0,
                      hActive,
                      interlaced ? vActive * 2 : vActive,
                      interlaced,
                      (uint64_t)clock10k * 10'000,
                      hActive + hBlank,
                      hSync,
                      interlaced ? (vActive + vBlank) * 2 + 1 : vActive + vBlank};
    for (const HdmiTiming& known : HdmiTimings()) {
        const bool samePicture = known.width == timing.width && known.height == timing.height &&
                                 known.interlaced == interlaced;
        // The descriptor holds the clock in 10 kHz steps (25.175 MHz is 25.17).
        const bool sameClock = std::llabs((long long)known.pixelClockHz - (long long)timing.pixelClockHz) <=
                               (long long)(known.pixelClockHz / 200);
        if (samePicture && sameClock && known.lineTotal == timing.lineTotal &&
            known.frameLines == timing.frameLines) {
            // A match also restores the exact clock lost to rounding. The sync width is not
            // compared and stays as the descriptor gave it.
            timing.mode = known.mode;
            timing.vic = known.vic;
            timing.pixelClockHz = known.pixelClockHz;
            break;
        }
    }
    return timing;
}

std::vector<uint8_t> MakeEdid(const HdmiTiming& t) {
    std::vector<uint8_t> edid(kEdidBlockSize, 0);
    std::copy(std::begin(kHeader), std::end(kHeader), edid.begin());
    edid[18] = 1; // version 1.3
    edid[19] = 3;
    edid[20] = 0x80; // digital input
    for (size_t i = 38; i < 54; ++i) edid[i] = 0x01; // no standard timings
    // Division drops the remainder: 25,175,000 Hz is stored as 2517 and reads back as 25.17 MHz.
    const uint32_t clock10k = (uint32_t)(t.pixelClockHz / 10'000);
    const uint32_t vActive = t.interlaced ? t.height / 2 : t.height;
    const uint32_t hBlank = t.lineTotal - t.width;
    // Takes the odd line off before halving: (1125 - 1) / 2 - 540 = 22 blank lines per field.
    const uint32_t vBlank = t.interlaced ? (t.frameLines - 1) / 2 - vActive : t.frameLines - vActive;
    uint8_t* d = edid.data() + kFirstDescriptor;
    d[0] = (uint8_t)clock10k;
    d[1] = (uint8_t)(clock10k >> 8);
    d[2] = (uint8_t)t.width;
    d[3] = (uint8_t)hBlank;
    d[4] = (uint8_t)((t.width >> 8) << 4 | (hBlank >> 8));
    d[5] = (uint8_t)vActive;
    d[6] = (uint8_t)vBlank;
    d[7] = (uint8_t)((vActive >> 8) << 4 | (vBlank >> 8));
    d[9] = (uint8_t)t.hsyncWidth;
    d[11] = (uint8_t)(((t.hsyncWidth >> 8) & 0x03) << 4);
    // Bit 7 marks interlace and is the flag EdidPreferredTiming tests.
    d[17] = (uint8_t)(0x1E | (t.interlaced ? 0x80 : 0));
    // Must come last, since it covers the 127 bytes before it. If they already sum to 0 modulo
    // 256, the cast turns 0x100 into 0.
    edid[kEdidBlockSize - 1] =
        (uint8_t)(0x100 - (std::accumulate(edid.begin(), edid.end() - 1, 0u) & 0xFF));
    return edid;
}

} // namespace ocq::sim
