/*
 * Sets up a bench on which many demodulator models sit on the bridge's I2C buses and listen to one
 * synthetic RF scene. The constructor fills the scene, gives the demodulators pointers to it and
 * to a tuner output, attaches the chips to buses and GPIO pins, and last loads a board image into
 * the bridge's EEPROM. Bus, address and pin constants come from the class, so the wiring and the
 * report made by Chips() use the same numbers. A chip attached in the constructor shows up in that
 * report only if it has a row there too.
 */
#include "sim/board/BoardDemods.h"

#include "sim/board/Board5631.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

// Builds the transmitters at one common level. Fields that a standard needs beyond frequency,
// standard and level are set one by one after the aggregate initialisation; the others keep their
// defaults.
std::vector<Transmitter> BenchScene(int level) {
    std::vector<Transmitter> scene = {
        {175250000, RfStandard::AnalogTv, level, kVideoNtscM},
        {211550000, RfStandard::AnalogTv, level, kVideoNtscM},
    };
    Transmitter fm{98100000, RfStandard::FmRadio, level};
    fm.fmStereo = true;
    scene.push_back(fm);

    // This carrier (470 to 476 MHz), the DVB-T multiplex (470 to 478 MHz) and the ISDB-T one share
    // spectrum, so frequency alone does not tell them apart; the standard field does. A new
    // carrier near 474 MHz adds to that overlap.
    Transmitter atsc{473000000, RfStandard::Atsc8Vsb, level};
    atsc.modulation = kMod8Vsb;
    atsc.bandwidthMhz = 6;
    atsc.cnDb = 30.0;
    scene.push_back(atsc);

    Transmitter qam{579000000, RfStandard::Qam, level};
    qam.modulation = kMod256Qam;
    qam.bandwidthMhz = 6;
    qam.cnDb = 32.0;
    scene.push_back(qam);

    Transmitter dvbt = DvbtMultiplex(474000000, level, kGuard1_4);
    dvbt.spectralInversion = kInversionNormal;
    dvbt.cnDb = 18.5;
    scene.push_back(dvbt);

    Transmitter dvbc{450000000, RfStandard::DvbC, level};
    dvbc.modulation = kMod64Qam;
    dvbc.symbolRateKsps = 6900;
    dvbc.bandwidthMhz = 8;
    dvbc.cnDb = 30.0;
    scene.push_back(dvbc);

    // The centre lies 1/7 MHz above 473 MHz, the offset ISDB-T channels use. The two layers take 1
    // + 12 = 13 segments, which is a whole ISDB-T channel, so a third layer would need segments
    // taken from these.
    Transmitter isdbt{473142857, RfStandard::IsdbT, level};
    isdbt.bandwidthMhz = 6;
    isdbt.cnDb = 22.0;
    isdbt.isdbtLayers[0] = {1, kModQpsk, 0};
    isdbt.isdbtLayers[1] = {12, kMod64Qam, 0};
    scene.push_back(isdbt);

    Transmitter dmbth{522000000, RfStandard::DmbTh, level};
    dmbth.bandwidthMhz = 8;
    dmbth.cnDb = 20.0;
    dmbth.dmbthFrameMode = {0, true};
    scene.push_back(dmbth);

    Transmitter dvbs{BoardDemods::kDvbsCarrierHz, RfStandard::DvbS, level};
    dvbs.modulation = kModQpsk;
    dvbs.symbolRateKsps = BoardDemods::kDvbsSymbolRateKsps;
    dvbs.codeRate = kRate3_4;
    dvbs.cnDb = 9.0;
    scene.push_back(dvbs);
    return scene;
}

} // namespace

// Chips, scene and tuner are handed over by address, so they have to stay where they are for the
// life of the board; that is why the class cannot be copied. On one bus each address is used once,
// and each GPIO pin drives one chip input. A new chip must keep to both rules.
BoardDemods::BoardDemods() {
    for (const Transmitter& t : BenchScene(kLevelDbuV)) scene_.Add(t);
    // The analog IF demodulator and the TRVX are part of the bridge and are reached through its
    // register window, so they get an RF input here but no I2C address.
    bridge_.Analog().SetRfInput(&scene_, &tuner_);
    bridge_.Trvx().SetRfInput(&scene_, &tuner_);
    decoderIf_.SetRfInput(&scene_, &tuner_);
    ifDemodB_.SetRfInput(&scene_, &tuner_);
    ifDemodB_.SetResetLine(bridge_.Gpio().Pins(), kIfDemodBResetPin);
    bridge_.I2c(kDecoderIfBus).Attach(kDecoderIfAddress, decoderIf_);
    bridge_.I2c(kIfDemodBBus).Attach(kIfDemodBAddress, ifDemodB_);

    GpioPins& pins = bridge_.Gpio().Pins();
    vsbA_.SetRfInput(&scene_, &tuner_);
    vsbA_.Lines().WireReset(pins, kVsbAResetPin);
    vsbA_.Lines().WirePowerDown(pins, kVsbAPowerDownPin);
    // One chip model answers at two addresses, 0x1C and 0x1E, each with its own port and register
    // file. Its reset and power-down lines are wired once and serve both.
    bridge_.I2c(kVsbABBus).Attach(kVsbAAddress, vsbA_.Port(VsbDemodAChip::kBasePort));
    bridge_.I2c(kVsbABBus).Attach(kVsbAAddress + VsbDemodAChip::kSecondAddressOffset,
                                  vsbA_.Port(VsbDemodAChip::kSecondPort));
    vsbB_.SetRfInput(&scene_, &tuner_);
    vsbB_.Lines().WireReset(pins, kVsbBResetPin);
    bridge_.I2c(kVsbABBus).Attach(kVsbBAddress, vsbB_.Port(0));
    vsbC_.SetRfInput(&scene_, &tuner_);
    vsbC_.Lines().WireReset(pins, kVsbCResetPin);
    vsbC_.Lines().WirePowerDown(pins, kVsbCPowerDownPin);
    bridge_.I2c(kVsbCDBus).Attach(kVsbCAddress, vsbC_);
    // D takes its signal from its own PLL instead of the shared tuner output, so setting the bench
    // tuner does not change what D receives. Its PLL sits on the same bus and has to be tuned over
    // I2C first. D has no reset line wired.
    vsbD_.SetRfInput(&scene_, &vsbDPll_);
    bridge_.I2c(kVsbCDBus).Attach(kVsbDAddress, vsbD_);
    bridge_.I2c(kVsbCDBus).Attach(kVsbDTunerAddress, vsbDPll_);

    // The DSP demodulators with their boot EEPROMs behind their repeaters.
    rqd4080_.SetRfInput(&scene_, &tuner_);
    rqd4080_.Lines().WireReset(pins, kRqd4080ResetPin);
    // The EEPROM contents are built for the version number given here, which is the one a driver
    // finds when the chip boots from it.
    rqd4080_.Eeprom().Load(firmware::EepromImage(firmware::kRqd4080Firmware, kRqd4080EepromVersion));
    bridge_.I2c(kRqd4080Bus).Attach(kRqd4080Address, rqd4080_);
    // The third argument puts the EEPROM behind the demodulator's repeater, so it answers on the
    // bus only while that is open. Both DSP demodulators use the same EEPROM address, which works
    // because this one is on bus 2 and the RQD4060 on bus 3.
    bridge_.I2c(kRqd4080Bus).Attach(DspDemodChip::kEepromAddress, rqd4080_.Eeprom(), &rqd4080_.Repeater());
    rqd4060_.SetRfInput(&scene_, &tuner_);
    rqd4060_.Lines().WireReset(pins, kRqd4060ResetPin);
    rqd4060_.Eeprom().Load(firmware::EepromImage(firmware::kRqd4060Firmware, kRqd4060EepromVersion));
    bridge_.I2c(kRqd4060Bus).Attach(kRqd4060Address, rqd4060_);
    bridge_.I2c(kRqd4060Bus).Attach(DspDemodChip::kEepromAddress, rqd4060_.Eeprom(), &rqd4060_.Repeater());

    // The QPSK demodulators on the satellite carrier; the auxiliary chip
    // answers only while C's repeater is open.
    qpskA_.SetRfInput(&scene_, &tuner_);
    // The last argument makes this reset input active high; QPSK demodulator B, wired without it,
    // is active low.
    qpskA_.Lines().WireReset(pins, kQpskAResetPin, true);
    bridge_.I2c(kQpskABBus).Attach(kQpskAAddress, qpskA_);
    qpskB_.SetRfInput(&scene_, &tuner_);
    qpskB_.Lines().WireReset(pins, kQpskBResetPin);
    bridge_.I2c(kQpskABBus).Attach(kQpskBAddress, qpskB_);
    qpskC_.SetRfInput(&scene_, &tuner_);
    // C has the same address as A, 0xD0, and can keep it because A is on bus 3 and C on bus 2.
    bridge_.I2c(kQpskCBus).Attach(kQpskCAddress, qpskC_);
    bridge_.I2c(kQpskCBus).Attach(kType46AuxAddress, type46Aux_, &qpskC_.Repeater());

    // The multi-standard boards' demodulators.
    qam_.SetRfInput(&scene_, &tuner_);
    qam_.Lines().WireReset(pins, kQamResetPin);
    bridge_.I2c(kQamBus).Attach(kQamAddress, qam_);
    microcode_.SetRfInput(&scene_, &tuner_);
    microcode_.Lines().WireReset(pins, kMicrocodeResetPin);
    bridge_.I2c(kMicrocodeBus).Attach(kMicrocodeAddress, microcode_);
    rqd8620s_.SetRfInput(&scene_, &tuner_);
    rqd8620s_.Lines().WireReset(pins, kRqd8620sResetPin);
    bridge_.I2c(kRqd8620sBus).Attach(kRqd8620sAddress, rqd8620s_);

    // The satellite libraries' chips, path 0 on the carrier.
    satDemodA_.SetRfInput(&scene_, 0, &tuner_);
    bridge_.I2c(kSatDemodABus).Attach(kSatDemodAAddress, satDemodA_);
    satDemodB_.SetRfInput(&scene_, 0, &tuner_);
    bridge_.I2c(kSatDemodBBus).Attach(kSatDemodBAddress, satDemodB_);

    // The image holds a single record, the bridge with itself as parent, a one-byte body and the
    // clock settings borrowed from the plain 5631 board. Another record here would make a driver
    // build a component that competes with the bench for the chips.
    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board5631::ClockSettings());
    // Image() encodes the layout as it stands at this call, so records added later would not reach
    // the EEPROM.
    bridge_.Eeprom().Load(layout_.Image());
}

// Each row adds the transfers a log still holds to those it has dropped, so 100 held and 25
// dropped count as 125. Demodulator A has two rows because its two ports keep separate logs. The
// boot EEPROMs have no rows of their own, and the demodulators inside the bridge have none because
// they have no I2C address.
std::vector<BoardChip> BoardDemods::Chips() {
    return {{kDecoderIfBus, kDecoderIfAddress, "decoder-hosted analog IF demodulator (RF scene)",
             decoderIf_.Transfers().Size() + decoderIf_.Transfers().Dropped()},
            {kIfDemodBBus, kIfDemodBAddress, "analog IF demodulator B (RF scene)",
             ifDemodB_.Transfers().Size() + ifDemodB_.Transfers().Dropped()},
            {kVsbABBus, kVsbAAddress, "8VSB/QAM demodulator A (RF scene)",
             vsbA_.Transfers(VsbDemodAChip::kBasePort).Size() + vsbA_.Transfers(VsbDemodAChip::kBasePort).Dropped()},
            {kVsbABBus, (uint8_t)(kVsbAAddress + VsbDemodAChip::kSecondAddressOffset),
             "8VSB/QAM demodulator A, second register file",
             vsbA_.Transfers(VsbDemodAChip::kSecondPort).Size() + vsbA_.Transfers(VsbDemodAChip::kSecondPort).Dropped()},
            {kVsbABBus, kVsbBAddress, "8VSB/QAM demodulator B (RF scene)",
             vsbB_.Transfers(0).Size() + vsbB_.Transfers(0).Dropped()},
            {kVsbCDBus, kVsbCAddress, "8VSB/QAM demodulator C (RF scene)",
             vsbC_.Transfers().Size() + vsbC_.Transfers().Dropped()},
            {kVsbCDBus, kVsbDAddress, "8VSB/QAM demodulator D (behind its PLL)",
             vsbD_.Transfers().Size() + vsbD_.Transfers().Dropped()},
            {kVsbCDBus, kVsbDTunerAddress, "demodulator D's four-byte PLL tuner (RF scene)",
             vsbDPll_.Transfers().Size() + vsbDPll_.Transfers().Dropped()},
            {kRqd4080Bus, kRqd4080Address, "RQD4080 DVB-T demodulator (RF scene), boot EEPROM behind its repeater",
             rqd4080_.Transfers().Size() + rqd4080_.Transfers().Dropped()},
            {kRqd4060Bus, kRqd4060Address, "RQD4060 DVB-T demodulator (RF scene), boot EEPROM behind its repeater",
             rqd4060_.Transfers().Size() + rqd4060_.Transfers().Dropped()},
            {kQpskABBus, kQpskAAddress, "QPSK demodulator A (RF scene)",
             qpskA_.Transfers().Size() + qpskA_.Transfers().Dropped()},
            {kQpskABBus, kQpskBAddress, "QPSK demodulator B (RF scene)",
             qpskB_.Transfers().Size() + qpskB_.Transfers().Dropped()},
            {kQpskCBus, kQpskCAddress, "QPSK demodulator C (RF scene)",
             qpskC_.Transfers().Size() + qpskC_.Transfers().Dropped()},
            {kQpskCBus, kType46AuxAddress, "type-46 auxiliary chip behind QPSK demodulator C's repeater",
             type46Aux_.Transfers().Size() + type46Aux_.Transfers().Dropped()},
            {kQamBus, kQamAddress, "DVB-C demodulator (RF scene)", qam_.Transfers().Size() + qam_.Transfers().Dropped()},
            {kMicrocodeBus, kMicrocodeAddress, "microcode-loaded DMB-TH demodulator (RF scene)",
             microcode_.Transfers().Size() + microcode_.Transfers().Dropped()},
            {kRqd8620sBus, kRqd8620sAddress, "RQD8620S ISDB-T demodulator (RF scene)",
             rqd8620s_.Transfers().Size() + rqd8620s_.Transfers().Dropped()},
            {kSatDemodABus, kSatDemodAAddress, "satellite demodulator library A's chip (RF scene)",
             satDemodA_.Transfers().Size() + satDemodA_.Transfers().Dropped()},
            {kSatDemodBBus, kSatDemodBAddress, "satellite demodulator library B's chip (RF scene)",
             satDemodB_.Transfers().Size() + satDemodB_.Transfers().Dropped()}};
}

} // namespace ocq::sim
