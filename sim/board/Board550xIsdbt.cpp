#include "sim/board/Board550xIsdbt.h"

#include "sim/board/DecoderRecords.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

// The module's analog IF demodulator listens behind the module's tuner on
// the vision IF its register E selects (38.9 MHz for the PAL standards, 33.9
// for SECAM-L1) and reports its AFC in the tuner's 62.5 kHz steps.
AnalogIfDemodChip::Config ModuleIfConfig() {
    AnalogIfDemodChip::Config config;
    config.lockWindowHz = 1000000;
    config.afcStepHz = 62500;
    config.visionIfFromRegisterE = true;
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
    : isdbDemod_(Scene(), isdbPll_),
      modulePll_(Scene(), PllTunerChip::ModuleConfig()),
      moduleIfDemod_(Scene(), modulePll_, ModuleIfConfig()),
      moduleDemod_(Scene(), modulePll_, ModuleDemodConfig()) {
    Scene().Add({kIsdbtHz, RfStandard::IsdbT, kLevelDbuV});
    Scene().Add({kDmbthHz, RfStandard::DmbTh, kLevelDbuV});
    Scene().Add({kPalDHz, RfStandard::AnalogTv, kLevelDbuV, kVideoPalD});

    I2cBus& bus = TunerBus();
    bus.Attach(IsdbPllChip::kAddress, isdbPll_);
    bus.Attach(kIsdbDemodAddress, isdbDemod_);
    bus.Attach(kModuleTunerAddress, modulePll_);
    bus.Attach(kModuleIfDemodAddress, moduleIfDemod_);
    bus.Attach(kModuleDemodAddress, moduleDemod_.LowPort());
    bus.Attach(kModuleDemodAddress + DmbThDemodChip::kHighPortOffset, moduleDemod_.HighPort());

    AddTuner(kIsdbTunerId, kIsdbFrontEndType, 0, kIsdbTunerAddress);
    // Header byte 1: the ISDB-T demodulator's stream enters transport-stream
    // input 0 (port 6).
    AddDemod(kIsdbDemodId, kTypeDigitalDemod, 0, kIsdbDemodAddress);
    bus.Attach(kDecoderAddress, decoder_);
    // The chip's interrupt line pulls its pin low (the pin is pulled high).
    decoder_.SetInterruptOutput(
        [this](bool asserted) { Bridge().Gpio().Pins().SetBoardLevel(kDecoderInterruptPin, !asserted); });
    ExternalDecoderRecord decoder;
    decoder.id = kDecoderId;
    decoder.parentId = kBridgeId;
    decoder.busIndex = kTunerBus;
    decoder.address = kDecoderAddress;
    decoder.path = 1;
    decoder.interruptVector = kDecoderInterruptVector;
    decoder.connectors = kTvConnectors;
    AddExternalDecoder(Image(), decoder);
    AddTuner(kModuleTunerId, kModuleFrontEndType, 1, kModuleTunerAddress, ModuleOptions());
    AddDemod(kModuleIfDemodId, kTypeAnalogDemod, 1, kModuleIfDemodAddress);
    AddDemod(kModuleDemodId, kTypeDigitalDemod, 1, kModuleDemodAddress);
    LoadImage();
    WireDemodStream(0, isdbDemod_.TsOutput());
    WireDemodStream(1, moduleDemod_.TsOutput());
}

Board550xIsdbt::~Board550xIsdbt() { decoder_.SetInterruptOutput({}); }

std::vector<BoardChip> Board550xIsdbt::Chips() {
    return {
        {kTunerBus, IsdbPllChip::kAddress, "ISDB-T PLL tuner (RF scene)", TransferCount(isdbPll_.Transfers())},
        {kTunerBus, kIsdbDemodAddress, "ISDB-T OFDM demodulator (RF scene)", TransferCount(isdbDemod_.Transfers())},
        {kTunerBus, kModuleTunerAddress, "tuner module: PLL tuner (RF scene)", TransferCount(modulePll_.Transfers())},
        {kTunerBus, kModuleIfDemodAddress, "tuner module: analog IF demodulator (RF scene)",
         TransferCount(moduleIfDemod_.Transfers())},
        {kTunerBus, kModuleDemodAddress,
         "tuner module: DMB-TH demodulator, registers 0xC0 and up at 0x20 (RF scene)",
         TransferCount(moduleDemod_.Transfers())},
        {kTunerBus, kDecoderAddress, "variant-1 decoder chip, path 1", decoder_.WriteTransfers()},
    };
}

} // namespace ocq::sim
