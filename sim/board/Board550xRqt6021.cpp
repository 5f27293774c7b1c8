/*
 * Assembles a card with an ATSC path and a DVB-T path around two tuners of the same model. The
 * first tuner sits directly on the bus, the second behind its demodulator's repeater. Records
 * added to the board image mirror the attached addresses, and each path number also selects the
 * bridge input that its stream feeds.
 */
#include "sim/board/Board550xRqt6021.h"

#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

std::vector<uint8_t> Board550xRqt6021::AtscOptions() { return {0x01}; }

// "No line" is 0x3F for the switch pin in byte 1 but 0xFF for the reset line in byte 3.
std::vector<uint8_t> Board550xRqt6021::DvbtOptions() { return {0x02, 0x3F, 0x00, 0xFF, 0x08}; }

Board550xRqt6021::Board550xRqt6021() {
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    Scene().Add(vsb);
    Scene().Add(DvbtMultiplex(kDvbtHz, kLevelDbuV, kGuard1_8));

    // These tuners are built without the scene, so the demodulator is given both the scene and the
    // tuner it listens behind.
    vsbDemod_.SetRfInput(&Scene(), &atscTuner_);
    dvbtDemod_.SetRfInput(&Scene(), &dvbtTuner_);
    dvbtDemod_.Eeprom().Load(firmware::EepromImage(firmware::kRqd4080Firmware));

    I2cBus& bus = TunerBus();
    bus.Attach(kAtscTunerAddress, atscTuner_);
    // One chip answers at two addresses, 0x1C and 0x1E, one for each register file. Its record
    // below names only the first.
    bus.Attach(kVsbDemodAddress, vsbDemod_.Port(VsbDemodAChip::kBasePort));
    bus.Attach(kVsbDemodAddress + VsbDemodAChip::kSecondAddressOffset,
               vsbDemod_.Port(VsbDemodAChip::kSecondPort));
    bus.Attach(kDvbtDemodAddress, dvbtDemod_);
    bus.Attach(kDvbtTunerAddress, dvbtTuner_, &dvbtDemod_.Repeater());
    bus.Attach(DspDemodChip::kEepromAddress, dvbtDemod_.Eeprom(), &dvbtDemod_.Repeater());

    AddTuner(kAtscTunerId, kAtscFrontEndType, 0, kAtscTunerAddress, AtscOptions());
    AddDemod(kVsbDemodId, kTypeDigitalDemod, 0, kVsbDemodAddress);
    AddTuner(kDvbtTunerId, kDvbtFrontEndType, 1, kDvbtTunerAddress, DvbtOptions());
    AddDemod(kDvbtDemodId, kTypeDigitalDemod, 1, kDvbtDemodAddress);
    LoadImage();
    WireDemodStream(0, vsbDemod_.TsOutput());
    WireDemodStream(1, dvbtDemod_.TsOutput());
}

std::vector<BoardChip> Board550xRqt6021::Chips() {
    // Demodulator A's row adds the transfers of both its ports, so one write to 0x1C and one to
    // 0x1E show as two.
    return {
        {kTunerBus, kAtscTunerAddress, "RQT6021 tuner, path 0 (revision A)", TransferCount(atscTuner_.Transfers())},
        {kTunerBus, kVsbDemodAddress, "8VSB/QAM demodulator A, path 0, second register file at 0x1E (RF scene)",
         TransferCount(vsbDemod_.Transfers(VsbDemodAChip::kBasePort)) +
             TransferCount(vsbDemod_.Transfers(VsbDemodAChip::kSecondPort))},
        {kTunerBus, kDvbtTunerAddress, "RQT6021 tuner, path 1 (revision A), behind the RQD4080's repeater",
         TransferCount(dvbtTuner_.Transfers())},
        {kTunerBus, kDvbtDemodAddress, "RQD4080 DVB-T demodulator, path 1, boot EEPROM behind its repeater (RF scene)",
         TransferCount(dvbtDemod_.Transfers())},
    };
}

} // namespace ocq::sim
