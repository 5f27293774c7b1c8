/*
 * Builds a card whose two demodulators look at one shared dish, each with its own tuner, while a
 * single LNB controller supplies that dish. The constructor links the chips to the dish, attaches
 * them to the bus, writes the matching EEPROM records and feeds each demodulator's stream to its
 * own DMA channel. The destructor clears the DiSEqC and LNB links again.
 */
#include "sim/board/Board5631Dvbs2.h"

#include "sim/board/Board5631.h"
#include "sim/board/Board550xDvbs.h"

#include <string>

namespace ocq::sim {

// The controller model takes its layout kind from the same byte that goes into both tuner records,
// so the two cannot disagree: 0x06 >> 1 is 3, and the mask with 3 leaves kind 3.
Board5631Dvbs2::Board5631Dvbs2(uint8_t lnbOptions) : lnb_(LnbKind(lnbOptions)) {
    Board550xDvbs::AddSky(dish_);
    demodA_.SetOwnTuner(&dish_.Scene(), 0);
    demodB_.SetOwnTuner(&dish_.Scene(), 0);
    demodA_.Diseqc().SetListener(&dish_);
    demodB_.Diseqc().SetListener(&dish_);
    lnb_.SetDish(&dish_);

    bridge_.PcieCore().SetIdentification(Board5631::kPcieCoreIdentification);
    I2cBus& bus = bridge_.I2c(kBus);
    bus.Attach(kDemodAAddress, demodA_);
    bus.Attach(kDemodBAddress, demodB_);
    bus.Attach(kLnbAddress, lnb_);

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board5631::ClockSettings());
    Board5631::AddDecoderBlock(layout_, kDecoderId);
    bridge_.Indirect().SetWord(0, Board5631::kStrapNoAnalog);
    layout_.Add(kTunerAId, kBridgeId, kBus, kTypeTuner, kLibraryAFrontEndType, 0, {kTunerAddress})
        .WithBlock(kTypeTuner, TunerOptions(lnbOptions));
    // Header byte 1 of each demodulator's block: its transport-stream port.
    layout_.Add(kDemodAId, kBridgeId, kBus, kTypeDigitalDemod, 0, 0, {kDemodAAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, Board5631::TsPort(0)});
    layout_.Add(kTunerBId, kBridgeId, kBus, kTypeTuner, kLibraryBFrontEndType, 1, {kTunerAddress})
        .WithBlock(kTypeTuner, TunerOptions(lnbOptions));
    layout_.Add(kDemodBId, kBridgeId, kBus, kTypeDigitalDemod, 0, 1, {kDemodBAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, Board5631::TsPort(1)});
    // The image is taken here, so every record has to be in the layout by this point.
    bridge_.Eeprom().Load(layout_.Image());
    // Path 0's demodulator sends its stream to transport-stream port 8, path
    // 1's to port 9.
    bridge_.DmaChannel(8).SetFeed(&demodA_.TsOutput(0));
    bridge_.DmaChannel(9).SetFeed(&demodB_.TsOutput(0));
}

// This body runs before any member is destroyed, so the links are cut while the dish and the chips
// still exist.
Board5631Dvbs2::~Board5631Dvbs2() {
    demodA_.Diseqc().SetListener(nullptr);
    demodB_.Diseqc().SetListener(nullptr);
    lnb_.SetDish(nullptr);
}

std::vector<BoardChip> Board5631Dvbs2::Chips() {
    auto count = [](const auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kBus, kDemodAAddress, "satellite demodulator of library A, path 0 (dish)", count(demodA_.Transfers())},
        {kBus, kDemodBAddress, "satellite demodulator of library B, path 1 (dish)", count(demodB_.Transfers())},
        {kBus, kLnbAddress, "LNB supply controller, layout kind " + std::to_string(lnb_.Kind()) + " (dish)",
         count(lnb_.Transfers())},
    };
}

} // namespace ocq::sim
