/*
 * Builds two independent satellite receive chains, each running from its own dish feed through a
 * tuner chip and a demodulator to a transport-stream input. Both feeds carry the same two
 * transmitters. The constructor first joins signals and dish control, then puts the chips on the
 * bus, then adds the records, loads the image and connects the streams. The destructor unhooks the
 * chips from the feeds.
 */
#include "sim/board/Board550xDvbs.h"

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

void Board550xDvbs::AddSky(SatelliteDish& dish) {
    dish.AddTransmitter({kDvbsKhz, 2, 0, kSymbolRateKsps, kLevelDbuV, kModQpsk, kRate3_4});
    dish.AddTransmitter({kDvbs2Khz, 1, 0, kSymbolRateKsps, kLevelDbuV, kMod8Psk, kRate3_4});
}

Board550xDvbs::Board550xDvbs() {
    AddSky(feed0_);
    AddSky(feed1_);
    feed1_.SetSupply(true);

    qpskA_.SetRfInput(&feed0_.Scene(), &rqt3190_);
    // The switch commands go to the same feed the RF comes from, so path 0's switching leaves path
    // 1's feed alone.
    qpskA_.Diseqc().SetListener(&feed0_);
    rqt3190_.SetRfInput(&feed0_.Scene());
    regulator_.SetDish(&feed0_);

    qpskC_.SetRfInput(&feed1_.Scene(), &aux_);
    qpskC_.Diseqc().SetListener(&feed1_);
    qpskC_.SetDish(&feed1_);

    I2cBus& bus = TunerBus();
    bus.Attach(kQpskAAddress, qpskA_);
    // The repeater argument ties this chip's place on the bus to demodulator A; the regulator
    // shares that repeater, while the auxiliary tuner chip hangs on C's.
    bus.Attach(kRqt3190Address, rqt3190_, &qpskA_.Repeater());
    bus.Attach(kRegulatorAddress, regulator_, &qpskA_.Repeater());
    bus.Attach(kQpskCAddress, qpskC_);
    bus.Attach(kAuxAddress, aux_, &qpskC_.Repeater());

    AddTuner(kRqt3190Id, kSatTunerFrontEndType, 0, kRqt3190Address);
    AddDemod(kQpskAId, kTypeDigitalDemod, 0, kQpskAAddress);
    AddTuner(kAuxId, kDirectFrontEndType, 1, kAuxAddress);
    AddDemod(kQpskCId, kTypeDigitalDemod, 1, kQpskCAddress);
    // The four records above have to be in the layout before the image is loaded.
    LoadImage();
    WireDemodStream(0, qpskA_.TsOutput());
    WireDemodStream(1, qpskC_.TsOutput());
}

// This body runs before any member is destroyed, so the pointers to the feeds are cleared while
// feeds and chips all still exist.
Board550xDvbs::~Board550xDvbs() {
    qpskA_.Diseqc().SetListener(nullptr);
    qpskC_.Diseqc().SetListener(nullptr);
    qpskC_.SetDish(nullptr);
    regulator_.SetDish(nullptr);
}

std::vector<BoardChip> Board550xDvbs::Chips() {
    return {
        {kTunerBus, kQpskAAddress, "QPSK demodulator A (dish feed 0)", TransferCount(qpskA_.Transfers())},
        {kTunerBus, kRqt3190Address, "RQT3190 satellite tuner behind A's repeater",
         TransferCount(rqt3190_.Transfers())},
        {kTunerBus, kRegulatorAddress, "LNB regulator, layout kind 0, behind A's repeater",
         TransferCount(regulator_.Transfers())},
        {kTunerBus, kQpskCAddress, "QPSK demodulator C (dish feed 1)", TransferCount(qpskC_.Transfers())},
        {kTunerBus, kAuxAddress, "demodulator C's satellite tuner chip behind its repeater",
         TransferCount(aux_.Transfers())},
    };
}

} // namespace ocq::sim
