#include "tools/irclient/IrCodeDecoder.h"

#include <cstdlib>

#include "sim/infrared/IrFrameEncoder.h"

namespace ocq::tools::ir {

namespace {

using sim::IrKeyCode;
using sim::IrProtocol;

// A leader mark of 6 RC-6 units; RC-5 marks are 1 or 2 of its units.
constexpr int32_t kRc6LeaderMinUs = 2200;
constexpr size_t kRc5HalfBits = 28;
constexpr size_t kRc6Mode0HalfBits = 52;
constexpr size_t kRc6Mode6HalfBits = 84;

// The durations as levels of one unit each; false when a duration is not
// near a whole number of units.
bool ToLevels(const std::vector<int32_t>& durations, uint32_t unitUs, std::vector<uint8_t>* levels) {
    for (int32_t d : durations) {
        const uint32_t length = static_cast<uint32_t>(std::abs(d));
        const uint32_t units = (length + unitUs / 2) / unitUs;
        const uint32_t error = length > units * unitUs ? length - units * unitUs : units * unitUs - length;
        if (units == 0 || error * 3 > unitUs) return false;
        levels->insert(levels->end(), units, d > 0 ? 1 : 0);
    }
    return true;
}

// The bits of half-bit pairs from `at`: a 1 is (first, !first).
bool ReadBits(const std::vector<uint8_t>& levels, size_t at, unsigned count, uint8_t oneFirst, uint32_t* value) {
    *value = 0;
    for (unsigned i = 0; i < count; ++i, at += 2) {
        if (at + 1 >= levels.size() || levels[at] == levels[at + 1]) return false;
        *value = (*value << 1) | (levels[at] == oneFirst ? 1u : 0u);
    }
    return true;
}

bool DecodeRc5(const std::vector<int32_t>& durations, IrKeyCode* key) {
    // The first half of the first start bit is a space nobody sees, and so
    // is the last half of a final 0.
    std::vector<uint8_t> levels{0};
    if (!ToLevels(durations, sim::kRc5UnitUs, &levels) || levels.size() > kRc5HalfBits) return false;
    levels.resize(kRc5HalfBits, 0);
    uint32_t bits = 0;
    if (!ReadBits(levels, 0, 14, 0, &bits) || !(bits & (1u << 13))) return false;
    key->protocol = IrProtocol::Rc5;
    key->customer = 0;
    key->toggle = (bits >> 11) & 1u;
    key->address = (bits >> 6) & 0x1Fu;
    key->command = (bits & 0x3Fu) | (((bits >> 12) & 1u) ? 0 : 0x40u);
    return true;
}

bool DecodeRc6(const std::vector<int32_t>& durations, IrKeyCode* key) {
    std::vector<uint8_t> levels;
    if (!ToLevels(durations, sim::kRc6UnitUs, &levels) || levels.size() < 20) return false;
    for (size_t i = 0; i < 8; ++i)
        if (levels[i] != (i < 6 ? 1 : 0)) return false;
    uint32_t head = 0;
    if (!ReadBits(levels, 8, 4, 1, &head) || !(head & 8u)) return false;
    const uint32_t mode = head & 7u;
    const size_t total = mode == 6 ? kRc6Mode6HalfBits : mode == 0 ? kRc6Mode0HalfBits : 0;
    if (total == 0 || levels.size() > total) return false;
    levels.resize(total, 0);
    // The trailer bit, two units per half.
    if (levels[16] != levels[17] || levels[18] != levels[19] || levels[16] == levels[18]) return false;
    const bool trailer = levels[16] != 0;
    uint32_t data = 0;
    if (mode == 0) {
        if (!ReadBits(levels, 20, 16, 1, &data)) return false;
        key->protocol = IrProtocol::Rc6Mode0;
        key->customer = 0;
        key->toggle = trailer;
        key->address = data >> 8;
        key->command = data & 0xFFu;
        return true;
    }
    // Mode 6: only the long form (its first data bit is 1).
    if (!ReadBits(levels, 20, 32, 1, &data) || !(data & 0x80000000u)) return false;
    key->protocol = IrProtocol::Rc6Mode6Long;
    key->customer = (data >> 16) & 0x7FFFu;
    key->toggle = (data >> 15) & 1u;
    key->address = (data >> 8) & 0x7Fu;
    key->command = data & 0xFFu;
    return true;
}

} // namespace

bool DecodeIrFrame(const std::vector<int32_t>& durations, IrKeyCode* key) {
    if (durations.empty() || durations.front() <= 0 || durations.back() <= 0) return false;
    return durations.front() >= kRc6LeaderMinUs ? DecodeRc6(durations, key) : DecodeRc5(durations, key);
}

std::vector<IrKeyCode> DecodeIrBurst(const std::vector<int32_t>& durations) {
    std::vector<IrKeyCode> keys;
    std::vector<int32_t> frame;
    auto flush = [&] {
        IrKeyCode key;
        if (!frame.empty() && DecodeIrFrame(frame, &key)) keys.push_back(key);
        frame.clear();
    };
    for (int32_t d : durations) {
        if (d < -kIrFrameGapUs) {
            flush();
            continue;
        }
        // A frame starts with a mark.
        if (frame.empty() && d < 0) continue;
        frame.push_back(d);
    }
    flush();
    return keys;
}

} // namespace ocq::tools::ir
