/*
 * Seeds the board image with the bridge's settings record, then lets derived profiles append tuner
 * and demodulator records as children of that bridge.
 */
#include "sim/board/Board550xTunerCard.h"

#include "sim/board/Board550x.h"

namespace ocq::sim {

Board550xTunerCard::Board550xTunerCard() : bridge_(Bridge550x::DefaultIds()) {
    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
}

BoardComponent& Board550xTunerCard::AddTuner(uint8_t id, uint16_t frontEndType, uint8_t path,
                                             uint8_t address, std::vector<uint8_t> options) {
    BoardComponent& tuner = layout_.Add(id, kBridgeId, kTunerBus, kTypeTuner, frontEndType, path, {address});
    if (!options.empty()) tuner.WithBlock(kTypeTuner, std::move(options));
    return tuner;
}

BoardComponent& Board550xTunerCard::AddDemod(uint8_t id, uint32_t type, uint8_t path, uint8_t address) {
    BoardComponent& demod = layout_.Add(id, kBridgeId, kTunerBus, type, 0, path, {address});
    // Path 1 gets the header {0, 7} with an empty payload; an analog demodulator (0x80) fails this
    // mask test and gets no block.
    if (type & kTypeDigitalDemod) demod.WithBlock(kTypeDigitalDemod, {}, {0, TsPort(path)});
    return demod;
}

Board550xTunerCard::~Board550xTunerCard() {
    // The derived profile's chips are already destroyed here while bridge_ still lives, so each
    // input, wired or not, drops its feed pointer.
    for (unsigned input = 0; input < TsInputBlock550x::kBlocks; ++input) bridge_.TsInput(input).SetFeed(nullptr);
}

} // namespace ocq::sim
