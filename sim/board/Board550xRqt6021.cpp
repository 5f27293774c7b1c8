#include "sim/board/Board550xRqt6021.h"

#include "sim/board/Board550x.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

std::vector<uint8_t> Board550xRqt6021::AtscOptions() { return {0x01}; }

std::vector<uint8_t> Board550xRqt6021::DvbtOptions() { return {0x02, 0x3F, 0x00, 0xFF, 0x08}; }

Board550xRqt6021::Board550xRqt6021() : bridge_(Bridge550x::DefaultIds()) {
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    scene_.Add(vsb);
    Transmitter dvbt{kDvbtHz, RfStandard::DvbT, kLevelDbuV};
    dvbt.modulation = kMod64Qam;
    dvbt.bandwidthMhz = 8;
    dvbt.codeRate = kRate2_3;
    dvbt.guardInterval = kGuard1_8;
    dvbt.transmissionMode = kMode8K;
    scene_.Add(dvbt);

    vsbDemod_.SetRfInput(&scene_, &atscTuner_);
    dvbtDemod_.SetRfInput(&scene_, &dvbtTuner_);
    dvbtDemod_.Eeprom().Load(firmware::EepromImage(firmware::kRqd4080Firmware));

    I2cBus& bus = TunerBus();
    bus.Attach(kAtscTunerAddress, atscTuner_);
    bus.Attach(kVsbDemodAddress, vsbDemod_.Port(VsbDemodAChip::kBasePort));
    bus.Attach(kVsbDemodAddress + VsbDemodAChip::kSecondAddressOffset,
               vsbDemod_.Port(VsbDemodAChip::kSecondPort));
    bus.Attach(kDvbtDemodAddress, dvbtDemod_);
    bus.Attach(kDvbtTunerAddress, dvbtTuner_, &dvbtDemod_.Repeater());
    bus.Attach(DspDemodChip::kEepromAddress, dvbtDemod_.Eeprom(), &dvbtDemod_.Repeater());

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
    layout_.Add(kAtscTunerId, kBridgeId, kTunerBus, kTypeTuner, kAtscFrontEndType, 0, {kAtscTunerAddress})
        .WithBlock(kTypeTuner, AtscOptions());
    layout_.Add(kVsbDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 0, {kVsbDemodAddress});
    layout_.Add(kDvbtTunerId, kBridgeId, kTunerBus, kTypeTuner, kDvbtFrontEndType, 1, {kDvbtTunerAddress})
        .WithBlock(kTypeTuner, DvbtOptions());
    layout_.Add(kDvbtDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 1, {kDvbtDemodAddress});
    bridge_.Eeprom().Load(layout_.Image());
}

std::vector<BoardChip> Board550xRqt6021::Chips() {
    auto count = [](auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, kAtscTunerAddress, "RQT6021 tuner, path 0 (revision A)", count(atscTuner_.Transfers())},
        {kTunerBus, kVsbDemodAddress, "8VSB/QAM demodulator A, path 0, second register file at 0x1E (RF scene)",
         count(vsbDemod_.Transfers(VsbDemodAChip::kBasePort)) +
             count(vsbDemod_.Transfers(VsbDemodAChip::kSecondPort))},
        {kTunerBus, kDvbtTunerAddress, "RQT6021 tuner, path 1 (revision A), behind the RQD4080's repeater",
         count(dvbtTuner_.Transfers())},
        {kTunerBus, kDvbtDemodAddress, "RQD4080 DVB-T demodulator, path 1, boot EEPROM behind its repeater (RF scene)",
         count(dvbtDemod_.Transfers())},
    };
}

} // namespace ocq::sim
