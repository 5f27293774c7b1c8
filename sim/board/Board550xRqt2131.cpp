#include "sim/board/Board550xRqt2131.h"

#include "sim/board/Board550x.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {
// Option bytes 0 and 1: demodulator D's reset and enable lines, none.
constexpr uint8_t kNoLine = 0x3F;
} // namespace

std::vector<uint8_t> Board550xRqt2131::RqtOptions() { return {kNoLine, kNoLine, 0x01}; }

std::vector<uint8_t> Board550xRqt2131::PllOptions() { return {kNoLine, kNoLine, 0x02}; }

Board550xRqt2131::Board550xRqt2131()
    : rqtTuner_(scene_), pllTuner_(scene_, VsbDemodDChip::PllConfig()), bridge_(Bridge550x::DefaultIds()) {
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    vsb.bandwidthMhz = 6;
    vsb.cnDb = 30.0;
    scene_.Add(vsb);

    rqtDemod_.SetRfInput(&scene_, &rqtTuner_);
    pllDemod_.SetRfInput(&scene_, &pllTuner_);
    I2cBus& bus = TunerBus();
    bus.Attach(kRqtTunerAddress, rqtTuner_);
    bus.Attach(kRqtDemodAddress, rqtDemod_);
    bus.Attach(kPllTunerAddress, pllTuner_);
    bus.Attach(kPllDemodAddress, pllDemod_);

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
    layout_.Add(kRqtTunerId, kBridgeId, kTunerBus, kTypeTuner, kRqtFrontEndType, 0, {kRqtTunerAddress})
        .WithBlock(kTypeTuner, RqtOptions());
    layout_.Add(kRqtDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 0, {kRqtDemodAddress});
    layout_.Add(kPllTunerId, kBridgeId, kTunerBus, kTypeTuner, kPllFrontEndType, 1, {kPllTunerAddress})
        .WithBlock(kTypeTuner, PllOptions());
    layout_.Add(kPllDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 1, {kPllDemodAddress});
    bridge_.Eeprom().Load(layout_.Image());
}

std::vector<BoardChip> Board550xRqt2131::Chips() {
    auto count = [](auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, kRqtTunerAddress, "RQT2131 tuner, path 0 (RF scene)", count(rqtTuner_.Transfers())},
        {kTunerBus, kRqtDemodAddress, "8VSB/QAM demodulator D, path 0 (behind the RQT2131)",
         count(rqtDemod_.Transfers())},
        {kTunerBus, kPllTunerAddress, "four-byte PLL tuner, path 1 (RF scene)", count(pllTuner_.Transfers())},
        {kTunerBus, kPllDemodAddress, "8VSB/QAM demodulator D, path 1 (behind its PLL)",
         count(pllDemod_.Transfers())},
    };
}

} // namespace ocq::sim
