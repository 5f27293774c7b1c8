/*
 * Assembles a card on which several receivers share one RF scene and one tuner, the tuner model
 * being picked by a constructor flag. That flag decides which chip drives the receivers, which one
 * sits on the bus, which front-end type the EEPROM names and which one Chips() lists, so these
 * four choices must stay in step. The block helpers encode the demodulator records, and the
 * constructor loads the finished image before it connects the transport streams.
 */
#include "sim/board/Board5631Multi.h"

#include "sim/board/Board5631.h"
#include "sim/board/DecoderRecords.h"
#include "sim/rf/BroadcastValues.h"

namespace ocq::sim {

namespace {

// Appends four bytes, highest first, whatever the host's byte order: 0x41 becomes 00 00 00 41. The
// shift must stay signed, because the loop ends when it goes from 0 to -8.
void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

// The fixed part is eight bytes, so options start at offset 8. Standards 0x41 with type code 2
// give 00 00 00 41 00 00 00 02, and empty options add nothing.
std::vector<uint8_t> Board5631Multi::DemodBlock(uint32_t standards, uint32_t typeCode,
                                                std::vector<uint8_t> options) {
    std::vector<uint8_t> payload;
    PutBigEndian(payload, standards);
    PutBigEndian(payload, typeCode);
    payload.insert(payload.end(), options.begin(), options.end());
    return payload;
}

std::vector<uint8_t> Board5631Multi::AnalogBlock(uint32_t standards, uint32_t kind) {
    std::vector<uint8_t> payload;
    PutBigEndian(payload, standards);
    PutBigEndian(payload, kind);
    return payload;
}

Board5631Multi::Board5631Multi(bool rqt6022)
    : rqt6022_(rqt6022), tuner_(Rqt6021TunerChip::RevisionA()) {
    // The cast gives both branches the common base type; without it the conditional would have to
    // reconcile two different chip classes. All three receivers below get this one reference, so
    // they follow the same tuning.
    RfTunerOutput& tuner = rqt6022 ? static_cast<RfTunerOutput&>(tuner6022_) : tuner_;
    Transmitter vsb{kAtscHz, RfStandard::Atsc8Vsb, kLevelDbuV};
    vsb.modulation = kMod8Vsb;
    scene_.Add(vsb);
    scene_.Add(CableQam(kQamHz, kLevelDbuV));
    Transmitter dvbt = DvbtMultiplex(kDvbtHz, kLevelDbuV, kGuard1_4);
    dvbt.spectralInversion = kInversionNormal;
    dvbt.cnDb = 18.5;
    scene_.Add(dvbt);
    scene_.Add({kNtscHz, RfStandard::AnalogTv, kLevelDbuV, kVideoNtscM});
    // Done for either variant; when the RQT6021 is fitted, this chip has the scene but is neither
    // on the bus nor used by a receiver.
    tuner6022_.SetScene(&scene_);
    vsbDemod_.SetRfInput(&scene_, &tuner);
    bridge_.Trvx().SetRfInput(&scene_, &tuner);
    bridge_.Analog().SetRfInput(&scene_, &tuner);

    bridge_.PcieCore().SetIdentification(Board5631::kPcieCoreIdentification);
    I2cBus& bus = bridge_.I2c(kTunerBus);
    // Both models use address 0xC0, so only the selected one is attached.
    if (rqt6022)
        bus.Attach(kTunerAddress, tuner6022_);
    else
        bus.Attach(kTunerAddress, tuner_);
    bus.Attach(kVsbDemodAddress, vsbDemod_.Port(VsbDemodAChip::kBasePort));
    bus.Attach(kVsbDemodAddress + VsbDemodAChip::kSecondAddressOffset,
               vsbDemod_.Port(VsbDemodAChip::kSecondPort));

    layout_.Add(kBridgeId, 0, 0, Board5631::kTypeBridgeSettings, 0, 0, {0x00})
        .WithBlock(Board5631::kTypeBridgeSettings, Board5631::ClockSettings());
    // One record carries five roles: the type bits are ORed together, and each role has a settings
    // block of its own.
    BoardComponent& decoder =
        layout_.Add(kDecoderId, kBridgeId, kRegisterBus,
                    Board5631::kTypeDecoderChip | Board5631::kTypeVideoDecoder |
                        Board5631::kTypeAudioDecoder | Board5631::kTypeEventSource |
                        kTypeCrossbar,
                    Board5631::kDecoderVariant, 0, {0x00})
            .WithBlock(Board5631::kTypeDecoderChip, {})
            .WithBlock(Board5631::kTypeVideoDecoder, Board5631::VideoSettings(),
                       Board5631::VideoHeader())
            .WithBlock(Board5631::kTypeAudioDecoder, Board5631::AudioSettings(),
                       Board5631::AudioHeader())
            .WithBlock(Board5631::kTypeEventSource, {0});
    // The crossbar's block is filled through a reference because it also needs a connector list,
    // which the chained calls above do not pass.
    BoardSettingsBlock& crossbar = decoder.Block(kTypeCrossbar);
    crossbar.header = {0, 0, 0};
    crossbar.entries = kTvConnectors;
    layout_.Add(kTunerId, kBridgeId, kTunerBus, Board5631::kTypeTuner,
                rqt6022 ? kRqt6022FrontEndType : kFrontEndType, 0,
                {kTunerAddress})
        .WithBlock(Board5631::kTypeTuner, {0x00});
    layout_.Add(kAnalogDemodId, kBridgeId, kRegisterBus, Board5631::kTypeAnalogDemod, 0, 0, {0x00})
        .WithBlock(Board5631::kTypeAnalogDemod, AnalogBlock(kAnalogStandards, kAnalogKind));
    // The port in header byte 1 and the DMA channel fed below come from the same constant, so
    // changing it moves both together.
    layout_.Add(kAtscDemodId, kBridgeId, kTunerBus, Board5631::kTypeDigitalDemod, 0, 0,
                {kVsbDemodAddress})
        .WithBlock(Board5631::kTypeDigitalDemod, DemodBlock(kAtscStandards, kAtscTypeCode),
                   {0, kAtscTsPort});
    // This record has no bus attachment to match, since the TRVX decoder is part of the bridge
    // model.
    layout_.Add(kDvbtDemodId, kBridgeId, kRegisterBus, Board5631::kTypeDigitalDemod, 0, 0,
                {kTrvxAddress})
        .WithBlock(Board5631::kTypeDigitalDemod, DemodBlock(kDvbtStandards, kDvbtTypeCode),
                   {0, kDvbtTsPort});
    bridge_.Eeprom().Load(layout_.Image());
    // Demodulator A's stream comes in at its transport-stream port
    // (kAtscTsPort), the TRVX decoder's port B at the DVB-T one (kDvbtTsPort).
    bridge_.DmaChannel(kAtscTsPort).SetFeed(&vsbDemod_.TsOutput());
    bridge_.DmaChannel(kDvbtTsPort).SetFeed(&bridge_.Trvx().TsOutput(2));

    // This signal goes straight to a decoder input, separate from the NTSC carrier in the scene,
    // which is received through the tuner.
    AnalogVideoSignal ntsc;
    ntsc.sixtyFields = true;
    ntsc.colourSystem = 1;
    bridge_.DecoderInputs().Attach(0x1000, ntsc);
}

// Lists only the tuner that is on the bus, and adds the transfers of both demodulator register
// files into one figure.
std::vector<BoardChip> Board5631Multi::Chips() {
    auto count = [](const auto& log) { return log.Size() + log.Dropped(); };
    return {
        rqt6022_ ? BoardChip{kTunerBus, kTunerAddress, "RQT6022 tuner, path 0",
                             count(tuner6022_.Transfers())}
                 : BoardChip{kTunerBus, kTunerAddress, "RQT6021 tuner, path 0 (revision A)",
                             count(tuner_.Transfers())},
        {kTunerBus, kVsbDemodAddress,
         "8VSB/QAM demodulator A, path 0, second register file at 0x1E (RF scene)",
         count(vsbDemod_.Transfers(VsbDemodAChip::kBasePort)) +
             count(vsbDemod_.Transfers(VsbDemodAChip::kSecondPort))},
    };
}

} // namespace ocq::sim
