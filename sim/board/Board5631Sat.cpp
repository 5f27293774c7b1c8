#include "sim/board/Board5631Sat.h"

#include "sim/board/Board5631.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

Board5631Sat::Board5631Sat() {
    scene_.Add(DvbtMultiplex(kDvbtHz, kLevelDbuV, kGuard1_8));
    dish_.AddTransmitter({kDvbsKhz, 2, 0, kSymbolRateKsps, kLevelDbuV, kModQpsk, kRate3_4});

    rqt3190_.SetRfInput(&dish_.Scene());
    regulator_.SetDish(&dish_);
    TrvxDecoder5631& trvx = bridge_.Trvx();
    rqt6022_.SetScene(&scene_);
    trvx.SetRfInput(&scene_, &rqt6022_);
    trvx.SetSatelliteInput(&dish_.Scene(), &rqt3190_);
    trvx.Diseqc().Transmitter().SetListener(&dish_);

    bridge_.PcieCore().SetIdentification(Board5631::kPcieCoreIdentification);
    bridge_.I2c(kTunerBus).Attach(kRqt6022Address, rqt6022_);
    bridge_.I2c(kTunerBus).Attach(kRqt3190Address, rqt3190_);
    bridge_.I2c(kRegulatorBus).Attach(kRegulatorAddress, regulator_);

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board5631::ClockSettings());
    // The bridge's decoder block, its video and audio blocks' headers naming
    // the capture ports (without them the VBI and audio pins had no port).
    Board5631::AddDecoderBlock(layout_, kDecoderId);
    layout_.Add(kTerrestrialTunerId, kBridgeId, kTunerBus, kTypeTuner, kTerrestrialFrontEndType, 0,
                {kRqt6022Address})
        .WithBlock(kTypeTuner, TerrestrialOptions());
    // Header byte 1 of each decoder record's block: the transport-stream
    // port of its path. Both paths take the TRVX decoder's stream at port 8:
    // the satellite front end routes the DVB-S core to the decoder's port B,
    // and the DVB-T front end routes the DVB-T core to the port that the
    // inputs' clocks name, port B on this card's clock settings (0x10000 for
    // input 8).
    layout_.Add(kTerrestrialDecoderId, kBridgeId, kRegisterBus, kTypeDigitalDemod, 0, 0, {0x00})
        .WithBlock(kTypeDigitalDemod, {}, {0, Board5631::TsPort(0)});
    layout_.Add(kSatelliteTunerId, kBridgeId, kTunerBus, kTypeTuner, kSatelliteFrontEndType, 1,
                {kRqt3190Address})
        .WithBlock(kTypeTuner, SatelliteOptions());
    layout_.Add(kSatelliteDecoderId, kBridgeId, kRegisterBus, kTypeDigitalDemod, 0, 1, {0x00})
        .WithBlock(kTypeDigitalDemod, {}, {0, Board5631::TsPort(0)});
    bridge_.Eeprom().Load(layout_.Image());
    // The TRVX decoder's transport-stream port B comes in at the bridge's
    // transport-stream port 8 (whose clock the settings name as port B's),
    // its port A at port 9.
    bridge_.DmaChannel(8).SetFeed(&bridge_.Trvx().TsOutput(2));
    bridge_.DmaChannel(9).SetFeed(&bridge_.Trvx().TsOutput(1));
}

Board5631Sat::~Board5631Sat() {
    bridge_.Trvx().Diseqc().Transmitter().SetListener(nullptr);
    regulator_.SetDish(nullptr);
}

std::vector<BoardChip> Board5631Sat::Chips() {
    auto count = [](const auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, kRqt6022Address, "RQT6022 tuner, path 0 (terrestrial scene)",
         count(rqt6022_.Transfers())},
        {kTunerBus, kRqt3190Address, "RQT3190 satellite tuner, path 1 (dish)",
         count(rqt3190_.Transfers())},
        {kRegulatorBus, kRegulatorAddress, "LNB regulator, kind 3 (dish)", count(regulator_.Transfers())},
    };
}

} // namespace ocq::sim
