#include "sim/board/Board550xIsdbt.h"

#include "sim/board/Board550x.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

// The module's analog IF demodulator listens on 38.9 MHz behind the module's
// tuner and reports its AFC in the tuner's 62.5 kHz steps.
AnalogIfDemodChip::Config ModuleIfConfig() {
    AnalogIfDemodChip::Config config;
    config.lockWindowHz = 1000000;
    config.afcStepHz = 62500;
    config.ifHz = 38900000;
    return config;
}

DmbThDemodChip::Config ModuleDemodConfig() {
    DmbThDemodChip::Config config;
    config.modeBits = 0;
    config.pnBit = true;
    config.detectedMode = Board550xIsdbt::kDmbthDetectedMode;
    return config;
}

} // namespace

std::vector<uint8_t> Board550xIsdbt::ModuleOptions() {
    // Standards (0: DMB-TH and analog TV), two unused bytes, the reset pin,
    // the DMB-TH bandwidth (8 MHz) and band plan 1.
    return {0x00, 0x00, 0x00, kModuleResetPin, 0x08, 0x0F};
}

Board550xIsdbt::Board550xIsdbt()
    : isdbDemod_(scene_, isdbPll_),
      modulePll_(scene_, PllTunerChip::ModuleConfig()),
      moduleIfDemod_(scene_, modulePll_, ModuleIfConfig()),
      moduleDemod_(scene_, modulePll_, ModuleDemodConfig()),
      bridge_(Bridge550x::DefaultIds()) {
    scene_.Add({kIsdbtHz, RfStandard::IsdbT, kLevelDbuV});
    scene_.Add({kDmbthHz, RfStandard::DmbTh, kLevelDbuV});
    scene_.Add({kPalDHz, RfStandard::AnalogTv, kLevelDbuV, kVideoPalD});

    I2cBus& bus = TunerBus();
    bus.Attach(IsdbPllChip::kAddress, isdbPll_);
    bus.Attach(kIsdbDemodAddress, isdbDemod_);
    bus.Attach(kModuleTunerAddress, modulePll_);
    bus.Attach(kModuleIfDemodAddress, moduleIfDemod_);
    bus.Attach(kModuleDemodAddress, moduleDemod_.LowPort());
    bus.Attach(kModuleDemodAddress + DmbThDemodChip::kHighPortOffset, moduleDemod_.HighPort());

    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, Board550x::BridgeSettings());
    layout_.Add(kIsdbTunerId, kBridgeId, kTunerBus, kTypeTuner, kIsdbFrontEndType, 0, {kIsdbTunerAddress});
    // Header byte 1: the ISDB-T demodulator's stream enters transport-stream
    // input 0 (port 6).
    layout_.Add(kIsdbDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 0, {kIsdbDemodAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, kIsdbTsPort});
    layout_.Add(kModuleTunerId, kBridgeId, kTunerBus, kTypeTuner, kModuleFrontEndType, 1, {kModuleTunerAddress})
        .WithBlock(kTypeTuner, ModuleOptions());
    layout_.Add(kModuleIfDemodId, kBridgeId, kTunerBus, kTypeAnalogDemod, 0, 1, {kModuleIfDemodAddress});
    layout_.Add(kModuleDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 1, {kModuleDemodAddress});
    bridge_.Eeprom().Load(layout_.Image());
}

std::vector<BoardChip> Board550xIsdbt::Chips() {
    auto count = [](auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, IsdbPllChip::kAddress, "ISDB-T PLL tuner (RF scene)", count(isdbPll_.Transfers())},
        {kTunerBus, kIsdbDemodAddress, "ISDB-T OFDM demodulator (RF scene)", count(isdbDemod_.Transfers())},
        {kTunerBus, kModuleTunerAddress, "tuner module: PLL tuner (RF scene)", count(modulePll_.Transfers())},
        {kTunerBus, kModuleIfDemodAddress, "tuner module: analog IF demodulator (RF scene)",
         count(moduleIfDemod_.Transfers())},
        {kTunerBus, kModuleDemodAddress,
         "tuner module: DMB-TH demodulator, registers 0xC0 and up at 0x20 (RF scene)",
         count(moduleDemod_.Transfers())},
    };
}

} // namespace ocq::sim
