/*
 * Assembles a card whose two paths pair different tuners with the same kind of demodulator. Both
 * tuners look at one scene, and each demodulator listens through its own tuner. The constructor
 * attaches the chips, describes them in records under the same addresses and path numbers, loads
 * the image and then connects the streams.
 */
#include "sim/board/Board550xRqt2131.h"

#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
// Option bytes 0 and 1: demodulator D's reset and enable lines, none.
constexpr uint8_t kNoLine = 0x3F;
} // namespace

std::vector<uint8_t> Board550xRqt2131::RqtOptions() { return {kNoLine, kNoLine, 0x01}; }

std::vector<uint8_t> Board550xRqt2131::PllOptions() { return {kNoLine, kNoLine, 0x02}; }

// The demodulator model supplies the PLL's configuration, so that tuner and demodulator agree on
// the IF. For example, divider bytes 0x23, 0x50 give 9040 steps of 62.5 kHz, or 565 MHz, which
// less 44 MHz is the 521 MHz channel.
Board550xRqt2131::Board550xRqt2131()
    : rqtTuner_(Scene()), pllTuner_(Scene(), VsbDemodDChip::PllConfig()) {
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    vsb.bandwidthMhz = 6;
    vsb.cnDb = 30.0;
    Scene().Add(vsb);
    Scene().Add(CableQam(kQamHz, kLevelDbuV));

    rqtDemod_.SetRfInput(&Scene(), &rqtTuner_);
    pllDemod_.SetRfInput(&Scene(), &pllTuner_);
    I2cBus& bus = TunerBus();
    // No chip here is attached behind a repeater, so both tuners answer without a demodulator
    // being set up first.
    bus.Attach(kRqtTunerAddress, rqtTuner_);
    bus.Attach(kRqtDemodAddress, rqtDemod_);
    bus.Attach(kPllTunerAddress, pllTuner_);
    bus.Attach(kPllDemodAddress, pllDemod_);

    AddTuner(kRqtTunerId, kRqtFrontEndType, 0, kRqtTunerAddress, RqtOptions());
    AddDemod(kRqtDemodId, kTypeDigitalDemod, 0, kRqtDemodAddress);
    AddTuner(kPllTunerId, kPllFrontEndType, 1, kPllTunerAddress, PllOptions());
    AddDemod(kPllDemodId, kTypeDigitalDemod, 1, kPllDemodAddress);
    LoadImage();
    WireDemodStream(0, rqtDemod_.TsOutput());
    WireDemodStream(1, pllDemod_.TsOutput());
}

std::vector<BoardChip> Board550xRqt2131::Chips() {
    return {
        {kTunerBus, kRqtTunerAddress, "RQT2131 tuner, path 0 (RF scene)", TransferCount(rqtTuner_.Transfers())},
        {kTunerBus, kRqtDemodAddress, "8VSB/QAM demodulator D, path 0 (behind the RQT2131)",
         TransferCount(rqtDemod_.Transfers())},
        {kTunerBus, kPllTunerAddress, "four-byte PLL tuner, path 1 (RF scene)", TransferCount(pllTuner_.Transfers())},
        {kTunerBus, kPllDemodAddress, "8VSB/QAM demodulator D, path 1 (behind its PLL)",
         TransferCount(pllDemod_.Transfers())},
    };
}

} // namespace ocq::sim
