#include "sim/decoder/DecoderVideoBlock1.h"

namespace ocq::sim {

namespace {

struct Range {
    uint16_t first, last;
};

constexpr Range kRanges[] = {
    {0x0018, 0x0018}, {0x0040, 0x006C}, {0x0090, 0x010B}, {0x0180, 0x01DC},
    {0x0200, 0x0235}, {0x0320, 0x032D}, {0x0401, 0x040B}, {0x0430, 0x0447},
    {0x04B1, 0x04D6}, {0x04FC, 0x04FC}, {0x0570, 0x057B}, {0x05B0, 0x05B0},
};

struct WriteOnly {
    uint16_t reg;
    uint8_t bits;
};

constexpr WriteOnly kWriteOnly[] = {
    {DecoderVideoBlock1::kStrobe, 0x01},
    {DecoderVideoBlock1::kFieldRateLow, 0x0F},
    {DecoderVideoBlock1::kFieldRateHigh, 0xF0},
    {DecoderVideoBlock1::kOutputPins, 0x40},
};

} // namespace

bool DecoderVideoBlock1::LockModeActive() const {
    return (chip_.Register(DecoderChipModel::kLockMode) & kLockModeActive) != 0;
}

bool DecoderVideoBlock1::Handles(uint16_t reg) const {
    for (const Range& range : kRanges)
        if (reg >= range.first && reg <= range.last) return true;
    return false;
}

uint8_t DecoderVideoBlock1::Read(uint16_t reg, uint8_t stored) {
    switch (reg) {
    case DecoderChipModel::kSignalStatus:
    case DecoderChipModel::kStandardStatus:
    case DecoderChipModel::kLockStatus:
        return LockModeActive() ? 0 : stored;
    case DecoderChipModel::kModeStatus:
        return LockModeActive() ? stored : 0;
    default:
        break;
    }
    for (const WriteOnly& field : kWriteOnly)
        if (field.reg == reg) return static_cast<uint8_t>(stored & ~field.bits);
    return stored;
}

} // namespace ocq::sim
