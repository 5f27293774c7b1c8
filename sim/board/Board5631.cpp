#include "sim/board/Board5631.h"

#include "sim/board/DecoderRecords.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::vector<uint8_t> Board5631::ClockSettings() {
    // Flag word, enabled sources, and the source masks of the clock
    // consumers (P0 to P12 at 20 to 68, record 4 at 76); options, record 5
    // and the port parameters stay 0.
    std::vector<uint8_t> block(kClockSettingsSize, 0);
    PutU32(block, 4, 0x111063);
    PutU32(block, 8, 0x100001);
    PutU32(block, 20, 1);
    PutU32(block, 36, 32);
    PutU32(block, 40, 64);
    PutU32(block, 60, 0x1000);
    PutU32(block, 64, 0x1000);
    PutU32(block, 68, 0x1000);
    PutU32(block, 76, 0x10000);
    return block;
}

std::vector<uint8_t> Board5631::TunerOptions() {
    // Byte 0: bit 5 analog TV, bit 0 ATSC. Byte 1: switch pin 63 (none).
    // Byte 2: no tuner configuration bits. Byte 3: demodulator reset pin 32
    // (none).
    return {0x21, 0x3F, 0x00, 0x20};
}

std::vector<uint8_t> Board5631::AudioSettings() {
    std::vector<uint8_t> block(kAudioSettingsSize, 0);
    block[2] = 0x07;  // paths of inputs: tuner (bit 3) path 0, the others path 1
    block[3] = 0x01;  // route selector 1 for path 1, 0 for path 0
    block[4] = 0x0A;  // event levels: kind 5 selector 2, kind 4 selector 1, kind 3 selector 0
    block[6] = 0x01;  // option bit 0
    PutU32(block, 8, 0x555555);
    PutU32(block, 12, 0x10);
    return block;
}

std::vector<uint8_t> Board5631::VideoSettings() {
    static constexpr uint32_t kWords[kVideoSettingsSize / 4] = {
        0x1063, 0x1, 0x1, 0x2, 0, 0, 0x20, 0x40, 0, 0, 0, 0, 0x1000, 0, 0, 0, 0, 0};
    std::vector<uint8_t> block(kVideoSettingsSize, 0);
    for (size_t i = 0; i < kVideoSettingsSize / 4; ++i) PutU32(block, 4 * i, kWords[i]);
    return block;
}

std::vector<uint8_t> Board5631::InfraredDescriptor() {
    std::vector<uint8_t> descriptor(20, 0);
    descriptor[1] = 0x02 | (1u << 4) | (2u << 6); // two emitters: port masks 1 and 2
    descriptor[2] = 2;                            // two receivers
    descriptor[3] = 2;                            // the learning receiver
    descriptor[4] = kInfraredLedPin;              // LED on when the pin is high
    descriptor[16] = 0x01;                        // wake enabled
    return descriptor;
}

std::vector<uint8_t> Board5631::SpiDescriptor() {
    // Configuration bytes 0-5 are the 550x master's (flags, chip select,
    // divider); the 5631 master uses only the two command lengths.
    return {9, 0, 0, 0, 0, 0, 8, 1, 1, kSpiReadCommand, kSpiWriteCommand};
}

void Board5631::AddDecoderBlock(BoardImageBuilder& layout, uint8_t id) {
    layout.Add(id, kBridgeId, kRegisterBus,
               kTypeDecoderChip | kTypeVideoDecoder | kTypeAudioDecoder | kTypeEventSource, kDecoderVariant, 0,
               {0x00})
        .WithBlock(kTypeDecoderChip, {})
        .WithBlock(kTypeVideoDecoder, VideoSettings(), VideoHeader())
        .WithBlock(kTypeAudioDecoder, AudioSettings(), AudioHeader())
        .WithBlock(kTypeEventSource, {0});
}

Board5631::Board5631() : tuner_(Rqt6021TunerChip::RevisionB()) {
    scene_.Add({kNtscHz, RfStandard::AnalogTv, kLevelDbuV, kVideoNtscM});
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    scene_.Add(vsb);
    vsbDemod_.SetRfInput(&scene_, &tuner_);
    // The bridge's on-chip IF demodulator sees the scene through the tuner too.
    bridge_.Analog().SetRfInput(&scene_, &tuner_);
    I2cBus& tunerBus = bridge_.I2c(kTunerBus);
    tunerBus.Attach(kTunerAddress, tuner_);
    tunerBus.Attach(kDigitalDemodAddress, vsbDemod_.Port(VsbDemodAChip::kBasePort));
    tunerBus.Attach(kDigitalDemodAddress + VsbDemodAChip::kSecondAddressOffset,
                    vsbDemod_.Port(VsbDemodAChip::kSecondPort));

    bridge_.PcieCore().SetIdentification(kPcieCoreIdentification);
    bridge_.TsOutput().SetRate(kTsOutputBytesPerSecond);
    layout_.Add(kBridgeId, 0, 0, kTypeBridgeSettings | kTypeInfrared, 0, 0, {0x00})
        .WithBlock(kTypeBridgeSettings, ClockSettings())
        .WithBlock(kTypeInfrared, InfraredDescriptor());
    BoardComponent& decoder =
        layout_.Add(kDecoderId, kBridgeId, kRegisterBus,
             kTypeDecoderChip | kTypeVideoDecoder | kTypeAudioDecoder | kTypeEventSource | kTypeCrossbar,
             kDecoderVariant, 0, {0x00})
        .WithBlock(kTypeDecoderChip, {})
        .WithBlock(kTypeVideoDecoder, VideoSettings(), VideoHeader())
        .WithBlock(kTypeAudioDecoder, AudioSettings(), AudioHeader())
        .WithBlock(kTypeEventSource, {0});
    // The analog path's connectors: tuner, composite and S-Video, the tuner
    // current.
    BoardSettingsBlock& crossbar = decoder.Block(kTypeCrossbar);
    crossbar.header = {0, 0, 0};
    crossbar.entries = kTvConnectors;
    layout_.Add(kTunerId, kBridgeId, kTunerBus, kTypeTuner, kFrontEndType, 0, {kTunerAddress})
        .WithBlock(kTypeTuner, TunerOptions());
    layout_.Add(kAnalogDemodId, kBridgeId, kRegisterBus, kTypeAnalogDemod, 0, 0, {0x00});
    // The common interface of path 0: its CAM stream comes back through port
    // 12 and the render stream leaves through port 13 (header bytes 2 and 3).
    layout_.Add(kCommonInterfaceId, kBridgeId, kRegisterBus, kTypeCommonInterface, 0, 0, {0x00})
        .WithBlock(kTypeCommonInterface, {}, {0, 0, kCamPort, kRenderPort});
    // Header byte 1 of the demodulator's block: the transport-stream port.
    layout_.Add(kDigitalDemodId, kBridgeId, kTunerBus, kTypeDigitalDemod, 0, 0, {kDigitalDemodAddress})
        .WithBlock(kTypeDigitalDemod, {}, {0, kDigitalTsPort});
    layout_.Add(kSpiNodeId, kBridgeId, kSpiBus, kTypeBusNode, 0, 0xFF, SpiDescriptor());
    // Path 0's pin interrupt, after the audio decoder whose adapter it names.
    layout_.Add(kPinInterruptId, kBridgeId, kRegisterBus, kTypePinInterrupt, kPinInterruptSubType, 0, {0x00})
        .WithBlock(kTypePinInterrupt, {kPinInterruptVector, kPinInterruptMode});
    bridge_.Audio().SetCaptureRate(kPinInterruptPeriodNs);
    bridge_.Eeprom().Load(layout_.Image());
    // The 8VSB demodulator's stream comes in at its transport-stream port and,
    // through the common-interface module, at the CAM port.
    bridge_.DmaChannel(kDigitalTsPort).SetFeed(&demodStream_.Branch(0));
    bridge_.DmaChannel(kCamPort).SetFeed(&demodStream_.Branch(1));

    AnalogVideoSignal ntsc;
    ntsc.sixtyFields = true;
    ntsc.colourSystem = 1;
    AnalogVideoSignal pal;
    pal.sixtyFields = false;
    pal.colourSystem = 0;
    bridge_.DecoderInputs().Attach(0x1, ntsc);
    bridge_.DecoderInputs().Attach(0x2, pal);
    bridge_.DecoderInputs().Attach(0x20, ntsc);
    bridge_.DecoderInputs().Attach(0x1000, ntsc);
}

std::vector<BoardChip> Board5631::Chips() {
    auto count = [](const auto& log) { return log.Size() + log.Dropped(); };
    return {
        {kTunerBus, kTunerAddress, "RQT6021 tuner, path 0 (earlier revision, id 0x83)",
         count(tuner_.Transfers())},
        {kTunerBus, kDigitalDemodAddress,
         "8VSB/QAM demodulator A, path 0, second register file at 0x1E (RF scene)",
         count(vsbDemod_.Transfers(VsbDemodAChip::kBasePort)) +
             count(vsbDemod_.Transfers(VsbDemodAChip::kSecondPort))},
    };
}

} // namespace ocq::sim
