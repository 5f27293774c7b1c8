/*
 * Assembles a card with two DVB-T paths in its constructor. Each demodulator receives the shared
 * scene through its own tuner, and the bus addresses used to attach the chips are repeated in the
 * records of the board image. After the image is loaded, each demodulator's stream is wired to the
 * input of its path.
 */
#include "sim/board/Board550xHybrid.h"

#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

Board550xHybrid::Board550xHybrid() : masterTuner_(&Scene()), slaveTuner_(&Scene()) {
    Scene().Add(DvbtMultiplex(kDvbtHz, kLevelDbuV, kGuard1_8));
    Scene().Add(DvbtMultiplex(kSecondDvbtHz, kLevelDbuV, kGuard1_8));

    masterDemod_.SetRfInput(&Scene(), &masterTuner_);
    slaveDemod_.SetRfInput(&Scene(), &slaveTuner_);
    masterDemod_.Eeprom().Load(firmware::EepromImage(firmware::kRqd4060Firmware));

    I2cBus& bus = TunerBus();
    bus.Attach(kMasterDemodAddress, masterDemod_);
    // The third argument is a gate: 0xC0 gives an address NAK until bytes 0x07, 0x02 written to
    // 0x32 open this repeater. The slave's tuner at 0xC2 stays unreachable meanwhile, having its
    // own gate.
    bus.Attach(kMasterTunerAddress, masterTuner_, &masterDemod_.Repeater());
    bus.Attach(DspDemodChip::kEepromAddress, masterDemod_.Eeprom(), &masterDemod_.Repeater());
    bus.Attach(kSlaveDemodAddress, slaveDemod_);
    bus.Attach(kSlaveTunerAddress, slaveTuner_, &slaveDemod_.Repeater());

    AddTuner(kMasterTunerId, kFrontEndType, 0, kMasterTunerAddress, MasterOptions());
    AddDemod(kMasterDemodId, kTypeDigitalDemod, 0, kMasterDemodAddress);
    AddTuner(kSlaveTunerId, kFrontEndType, 1, kSlaveTunerAddress, SlaveOptions());
    AddDemod(kSlaveDemodId, kTypeDigitalDemod, 1, kSlaveDemodAddress);
    // Follows the last record, so that the image it loads describes both paths.
    LoadImage();
    WireDemodStream(0, masterDemod_.TsOutput());
    WireDemodStream(1, slaveDemod_.TsOutput());
}

std::vector<BoardChip> Board550xHybrid::Chips() {
    // Tuner counts come from Writes(), demodulator counts from Transfers().
    return {
        {kTunerBus, kMasterTunerAddress, "RQT3340A hybrid tuner, path 0 (master), behind the RQD4060's repeater",
         TransferCount(masterTuner_.Writes())},
        {kTunerBus, kMasterDemodAddress, "RQD4060 DVB-T demodulator, path 0, boot EEPROM behind its repeater (RF scene)",
         TransferCount(masterDemod_.Transfers())},
        {kTunerBus, kSlaveTunerAddress, "RQT3340A hybrid tuner, path 1 (slave), behind the RQD4060's repeater",
         TransferCount(slaveTuner_.Writes())},
        {kTunerBus, kSlaveDemodAddress, "RQD4060 DVB-T demodulator, path 1, program downloaded (RF scene)",
         TransferCount(slaveDemod_.Transfers())},
    };
}

} // namespace ocq::sim
