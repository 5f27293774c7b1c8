/*
 * Wires the simulated card together in its constructor: a scene with one 8-VSB carrier, a
 * demodulator that sees it through the tuner, both chips on the bridge's I2C bus, and an EEPROM
 * image describing the same wiring. Records and bus attachments share the address constants, so
 * what is read from the EEPROM matches what answers on the bus. Chips() then reports how many
 * transfers those chips have logged.
 */
#include "sim/board/Board5631Atsc.h"

#include "sim/board/Board5631.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

Board5631Atsc::Board5631Atsc() : tuner_(Rqt6021TunerChip::RevisionB()) {
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    scene_.Add(vsb);
    vsbDemod_.SetRfInput(&scene_, &tuner_);

    bridge_.PcieCore().SetIdentification(Board5631::kPcieCoreIdentification);
    I2cBus& bus = bridge_.I2c(kTunerBus);
    bus.Attach(kTunerAddress, tuner_);
    // One chip takes two bus addresses, so each of its register files is attached separately:
    // 0x1C, then 0x1C plus the offset.
    bus.Attach(kVsbDemodAddress, vsbDemod_.Port(VsbDemodAChip::kBasePort));
    bus.Attach(kVsbDemodAddress + VsbDemodAChip::kSecondAddressOffset,
               vsbDemod_.Port(VsbDemodAChip::kSecondPort));

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board5631::ClockSettings());
    Board5631::AddDecoderBlock(layout_, kDecoderId);
    bridge_.Indirect().SetWord(0, Board5631::kStrapNoAnalog);
    layout_.Add(kTunerId, kBridgeId, kTunerBus, kTypeTuner, kFrontEndType, 0, {kTunerAddress})
        .WithBlock(kTypeTuner, TunerOptions());
    // Header byte 1 of the demodulator's block: the transport-stream port.
    layout_.Add(kVsbDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 0, {kVsbDemodAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, Board5631::TsPort(0)});
    bridge_.Eeprom().Load(layout_.Image());
    // The demodulator's stream comes in at transport-stream port 8 through
    // the input router's stream channel (1, source 0x100).
    bridge_.DmaChannel(8).SetFeed(&routedStream_);
}

std::vector<BoardChip> Board5631Atsc::Chips() {
    // Dropped entries count too, so a total does not stall when a log discards some: 100 kept and
    // 20 dropped give 120.
    auto count = [](const auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, kTunerAddress, "RQT6021 tuner, path 0 (earlier revision, id 0x83)",
         count(tuner_.Transfers())},
        {kTunerBus, kVsbDemodAddress,
         "8VSB/QAM demodulator A, path 0, second register file at 0x1E (RF scene)",
         count(vsbDemod_.Transfers(VsbDemodAChip::kBasePort)) +
             count(vsbDemod_.Transfers(VsbDemodAChip::kSecondPort))},
    };
}

} // namespace ocq::sim
