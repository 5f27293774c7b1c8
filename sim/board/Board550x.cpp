/*
 * Assembles a simulated TV capture board from chip models and describes the same chips in the
 * image of the bridge's EEPROM. Both tuners draw on one shared RF scene: path 0 is an analog tuner
 * with its IF demodulator, path 1 a digital tuner with an 8VSB/QAM demodulator and a second IF
 * demodulator. The decoder's picture goes to the bridge and to the encoder, whose stream enters
 * the bridge beside that of path 1. The constructor attaches the chips, connects their signals,
 * then fills the layout and loads it, so wiring and records must be changed together.
 */
#include "sim/board/Board550x.h"

#include "sim/board/DecoderRecords.h"
#include "sim/decoder/DecoderIrBlock1.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

// KS_AnalogVideo_NTSC_M
constexpr uint32_t kNtscM = 0x00000001;

// Path 1's analog IF demodulator: on the picture IF its register E selects
// below the PLL's oscillator, reporting the carrier in its status.
AnalogIfDemodChip::Config DigitalPathIfConfig() {
    AnalogIfDemodChip::Config config;
    config.visionIfFromRegisterE = true;
    config.reportsCarrier = true;
    return config;
}

// Path 0's analog IF demodulator: on the picture IF its register E selects.
AnalogIfDemodChip::Config AnalogPathIfConfig() {
    // reportsCarrier keeps its default here, which is the one setting this function leaves out
    // compared with path 1.
    AnalogIfDemodChip::Config config;
    config.visionIfFromRegisterE = true;
    return config;
}

} // namespace

std::vector<uint8_t> Board550x::BridgeSettings() {
    // Board word, mask word and word 0x28 all clear: no board options.
    return std::vector<uint8_t>(kBridgeSettingsSize, 0);
}

// A decoderVariant of 3 builds the variant-3 chip and every other value, 2 for example, the
// variant-1 chip, without an error. The members are constructed in the order the class declares
// them, not in the order of this list.
Board550x::Board550x(const PciIds& ids, uint16_t decoderVariant)
    : tuner_(scene_),
      ifDemod_(scene_, tuner_, AnalogPathIfConfig()),
      digitalTuner_(scene_, VsbDemodDChip::PllConfig()),
      digitalIfDemod_(scene_, digitalTuner_, DigitalPathIfConfig()),
      decoder_(decoderVariant == 3 ? DecoderChipVariant::Variant3 : DecoderChipVariant::Variant1),
      bridge_(ids) {
    // Channels 4 and 7 (vision carriers) and ATSC channel 22 (centre).
    scene_.Add({67250000, RfStandard::AnalogTv, 60, kNtscM});
    scene_.Add({175250000, RfStandard::AnalogTv, 55, kNtscM});
    Transmitter atsc{kAtscHz, RfStandard::Atsc8Vsb, 50};
    atsc.modulation = kMod8Vsb;
    atsc.cnDb = 30.0;
    scene_.Add(atsc);
    // Path 1's demodulator takes 8VSB and QAM, so the scene holds a signal of each kind.
    scene_.Add(CableQam(kQamHz, 50));
    // All the I2C devices sit on kTunerBus, so each needs an address of its own there.
    bridge_.I2c(kTunerBus).Attach(kAnalogTunerAddress, tuner_);
    bridge_.I2c(kTunerBus).Attach(kAnalogDemodAddress, ifDemod_);
    // The demodulator gets the tuner as well as the scene, because it receives through that tuner.
    vsbDemod_.SetRfInput(&scene_, &digitalTuner_);
    bridge_.I2c(kTunerBus).Attach(kDigitalTunerAddress, digitalTuner_);
    bridge_.I2c(kTunerBus).Attach(kDigitalDemodAddress, vsbDemod_);
    bridge_.I2c(kTunerBus).Attach(kDigitalIfDemodAddress, digitalIfDemod_);
    bridge_.I2c(kTunerBus).Attach(kDecoderAddress, decoder_);
    bridge_.I2c(kTunerBus).Attach(kEncoderAddress, encoder_);
    bridge_.TsInput(kEncoderTsInput).SetFeed(&encoder_);
    // Path 1's demodulator sends its stream into transport-stream input 1.
    bridge_.TsInput(1).SetFeed(&vsbDemod_.TsOutput());
    // The decoder's picture output feeds the bridge's first video input.
    bridge_.Video(kDecoderVideoInput).SetSignal(&decoder_);
    // The encoder takes the decoder's picture too.
    encoder_.SetInput(&decoder_);
    // The chip's interrupt line pulls its pin low (the pin is pulled high).
    decoder_.SetInterruptOutput(
        [this](bool asserted) { bridge_.Gpio().Pins().SetBoardLevel(kDecoderInterruptPin, !asserted); });

    // The bridge is the root record with parent 0; the records below name kBridgeId as their
    // parent.
    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings, 0, 0, {0x00}).WithBlock(kTypeBridgeSettings, BridgeSettings());
    ExternalDecoderRecord decoder;
    decoder.id = kDecoderId;
    decoder.parentId = kBridgeId;
    decoder.busIndex = kTunerBus;
    decoder.address = kDecoderAddress;
    decoder.path = 0;
    // Taken from the chip that was built, not from the constructor's argument: an argument of 2
    // gives a variant-1 chip and is recorded as 1.
    decoder.variant = decoder_.Variant() == DecoderChipVariant::Variant3 ? 3 : 1;
    decoder.interruptVector = kDecoderInterruptVector;
    decoder.connectors = kTvConnectors;
    const bool variant1 = decoder_.Variant() == DecoderChipVariant::Variant1;
    decoder.infrared = variant1;
    AddExternalDecoder(layout_, decoder);
    layout_.Add(kAnalogTunerId, kBridgeId, kTunerBus, kTypeTuner, kAnalogFrontEndType, 0, {kAnalogTunerAddress})
        .WithBlock(kTypeTuner, {kNtscMBoard});
    layout_.Add(kAnalogDemodId, kBridgeId, kTunerBus, kTypeAnalogDemod, 0, 0, {kAnalogDemodAddress});
    layout_.Add(kDigitalTunerId, kBridgeId, kTunerBus, kTypeTuner, kDigitalFrontEndType, 1, {kDigitalTunerAddress});
    // Header byte 1 of the demodulator's block: the transport-stream port.
    layout_.Add(kDigitalDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 1, {kDigitalDemodAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, kDigitalTsPort});
    layout_.Add(kDigitalIfDemodId, kBridgeId, kTunerBus, kTypeAnalogDemod, 0, 1, {kDigitalIfDemodAddress});
    // As with the demodulator's block, header byte 1 holds the port.
    layout_.Add(kEncoderId, kBridgeId, kTunerBus, kTypeEncoder, kEncoderSubType, 0, {kEncoderAddress})
        .WithBlock(kTypeEncoder, {1, 1}, {0, kEncoderPort});
    // Only the variant-1 board has the source-mode device; otherwise sourceMode_ stays null and
    // neither the bus nor the layout knows of it.
    if (variant1) {
        // The reset line is pulled up: the device leaves reset when nothing drives it.
        bridge_.Gpio().Pins().SetBoardLevel(kSourceModeResetPin, true);
        // Built after the pin's level is set, so the reset line already stands high when the
        // device is connected to it.
        sourceMode_ = std::make_unique<SourceModeChip>(bridge_.Gpio().Pins(), kSourceModeResetPin);
        bridge_.I2c(kTunerBus).Attach(kSourceModeAddress, *sourceMode_);
        layout_.Add(kSourceModeId, kBridgeId, kTunerBus, kTypeSourceMode, 0, 0, {kSourceModeAddress})
            .WithBlock(kTypeSourceMode, {static_cast<uint8_t>(kSourceModeResetPin)});
    }
    // Must follow the last Add, so that the image includes the source-mode record when there is
    // one.
    bridge_.Eeprom().Load(layout_.Image());
}

// The interrupt callback captures this and reaches into bridge_, and the bridge holds a pointer to
// decoder_. Both links are cut while the two members still exist, so neither can use the other
// during member destruction, whichever goes first.
Board550x::~Board550x() {
    decoder_.SetInterruptOutput({});
    bridge_.Video(kDecoderVideoInput).SetSignal(nullptr);
}

const char* Board550x::Description() const {
    return decoder_.Variant() == DecoderChipVariant::Variant3 ? kNameVariant3 : kName;
}

// Lists the chips by bus and address with a count of their transfers. For those that keep a log,
// the count adds the entries dropped from it to the entries still held: 100 held and 20 dropped
// give 120. The list is written by hand, not read from the layout, so a newly attached chip has to
// be added here too.
std::vector<BoardChip> Board550x::Chips() {
    const bool variant3 = decoder_.Variant() == DecoderChipVariant::Variant3;
    std::vector<BoardChip> chips = {{kTunerBus, kDecoderAddress, variant3 ? "variant-3 decoder chip" : "variant-1 decoder chip",
             decoder_.WriteTransfers()},
            {kTunerBus, kAnalogTunerAddress, "four-byte PLL tuner (RF scene)",
             tuner_.Transfers().Size() + tuner_.Transfers().Dropped()},
            {kTunerBus, kAnalogDemodAddress, "analog IF demodulator (RF scene)",
             ifDemod_.Transfers().Size() + ifDemod_.Transfers().Dropped()},
            {kTunerBus, kDigitalTunerAddress, "demodulator D's four-byte PLL tuner, path 1 (RF scene)",
             digitalTuner_.Transfers().Size() + digitalTuner_.Transfers().Dropped()},
            {kTunerBus, kDigitalDemodAddress, "8VSB/QAM demodulator D, path 1 (behind its PLL)",
             vsbDemod_.Transfers().Size() + vsbDemod_.Transfers().Dropped()},
            {kTunerBus, kDigitalIfDemodAddress, "analog IF demodulator, path 1 (RF scene)",
             digitalIfDemod_.Transfers().Size() + digitalIfDemod_.Transfers().Dropped()},
            {kTunerBus, kEncoderAddress, "single-channel MPEG encoder", encoder_.Writes().Size() + encoder_.Writes().Dropped()}};
    // Null on the variant-3 board, which therefore lists one chip fewer.
    if (sourceMode_)
        chips.push_back({kTunerBus, kSourceModeAddress, "source-mode device (reset on GPIO " +
                                                            std::to_string(kSourceModeResetPin) + ")",
                         sourceMode_->Transfers().Size() + sourceMode_->Transfers().Dropped()});
    return chips;
}

// Passes on the decoder's own answer without testing the variant here.
IrReceiverInput* Board550x::InfraredReceiver() { return decoder_.Infrared(); }

} // namespace ocq::sim
