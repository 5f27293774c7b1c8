// Board profile of a 550x digital capture card: the 550x bridge model (device
// 0x5500 unless another identity is given) with its board EEPROM (I2C bus 1,
// 0xA0) loaded with an image, built with the board-image builder, that holds
// one record:
//   id 0  the bridge's settings record (type 0x10000): a 12-byte settings
//         block (global board word, global mask word, global word 0x28),
//         the values the driver writes to the bridge's global registers.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/bridge/550x/Bridge550x.h"

namespace ocq::sim {

class Board550x {
public:
    static constexpr const char* kName = "550x digital capture";
    static constexpr uint8_t kEepromAddress = Bridge550x::kEepromAddress;
    static constexpr unsigned kEepromBus = Bridge550x::kEepromBus;
    static constexpr uint8_t kBridgeId = 0;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr size_t kBridgeSettingsSize = 12;

    explicit Board550x(const PciIds& ids = Bridge550x::DefaultIds());
    Board550x(const Board550x&) = delete;
    Board550x& operator=(const Board550x&) = delete;

    Bridge550x& Bridge() { return bridge_; }
    // The records the EEPROM image was built from.
    const BoardImageBuilder& Layout() const { return layout_; }
    // The bridge's settings block (the payload of its settings record).
    static std::vector<uint8_t> BridgeSettings();

private:
    Bridge550x bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
