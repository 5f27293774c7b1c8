// Board profile of a 5631 analog capture card: the 5631 bridge model with
// its board EEPROM (I2C bus 0, 0xA0) loaded with an image, built with the
// board-image builder, that names the card's components:
//   id 0  the bridge's settings record (type 0x10000): the 112-byte clock
//         settings block in its kind-0x10000 settings block;
//   id 1  the variant-2 decoder chip (type 0x1, sub-type 2) on I2C bus 0 at
//         0x88, path 0.
// The decoder chip itself is not modelled here; the profile only carries its
// record.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::sim {

class Board5631 {
public:
    static constexpr const char* kName = "5631 analog capture";
    static constexpr uint8_t kEepromAddress = Bridge5631::kEepromAddress;
    static constexpr uint8_t kDecoderAddress = 0x88;
    static constexpr uint8_t kBridgeId = 0, kDecoderId = 1;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeDecoderChip = 0x1;
    static constexpr uint16_t kDecoderVariant = 2;
    static constexpr size_t kClockSettingsSize = 112;

    Board5631();
    Board5631(const Board5631&) = delete;
    Board5631& operator=(const Board5631&) = delete;

    Bridge5631& Bridge() { return bridge_; }
    // The records the EEPROM image was built from.
    const BoardImageBuilder& Layout() const { return layout_; }
    // The bridge's clock settings block (the payload of its settings record).
    static std::vector<uint8_t> ClockSettings();

private:
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
