#include "sim/board/Board550x.h"

namespace ocq::sim {

std::vector<uint8_t> Board550x::BridgeSettings() {
    // Board word, mask word and word 0x28 all clear: no board options.
    return std::vector<uint8_t>(kBridgeSettingsSize, 0);
}

Board550x::Board550x(const PciIds& ids) : bridge_(ids) {
    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00}).WithBlock(kTypeBridgeSettings, BridgeSettings());
    bridge_.Eeprom().Load(layout_.Image());
}

} // namespace ocq::sim
