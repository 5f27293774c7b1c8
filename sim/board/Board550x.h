// Board profile of a 550x hybrid capture card: the 550x bridge model (device
// 0x5500 unless another identity is given) with its board EEPROM (I2C bus 1,
// 0xA0) loaded with an image, built with the board-image builder, that names
// the card's components (directory entries 0 and 1 are the bridge and the
// EEPROM node, so the other records use ids from 2 on):
//   id 0  the bridge's settings record (type 0x10000): a 12-byte settings
//         block (global board word, global mask word, global word 0x28),
//         the values the driver writes to the bridge's global registers;
//   path 0, analog television:
//   id 2  the external decoder chip with its video and audio decoders and
//         event source (types 0x1, 0x4, 0x8, 0x10; sub-type = the decoder
//         variant, 1 unless another is given) on I2C bus 0 at 0x88; its
//         interrupt line pulls GPIO pin kDecoderInterruptPin low, which the
//         event-source block names as vector 33 + pin; a variant-1 chip's
//         infrared receiver and emitter are wired (type 0x800 with its
//         settings block), and a remote control can be pointed at it;
//   id 3  the tuner (type 0x40, front-end type 51: a four-byte PLL tuner
//         with a separate analog IF demodulator, NTSC-M) on I2C bus 0 at 0xC2;
//         option byte 0 = 1 names an NTSC-M board;
//   id 4  its analog IF demodulator (type 0x80) on I2C bus 0 at 0x86;
//   path 1, digital television:
//   id 5  the tuner (type 0x40, front-end type 44: an 8VSB/QAM demodulator
//         with its PLL) on I2C bus 0 at 0xC0;
//   id 6  its 8VSB/QAM demodulator (type 0x100) on I2C bus 0 at 0x1E, its
//         block naming transport-stream port 7 (input 1) for its stream;
//   id 7  its analog IF demodulator (type 0x80) on I2C bus 0 at 0x84;
//   path 0 again:
//   id 8  a single-channel MPEG encoder (type 0x400, sub-type 0, parameters
//         1, 1: output-select lines GPIO 17 and 23 driven) on I2C bus 0 at
//         0x42; encoder block header byte 1 names the bridge port its
//         output reaches: port 8 (transport-stream input 2);
//   id 9  with a variant-1 decoder, the source-mode device (type 0x2000,
//         sub-type 0) on I2C bus 0 at 0x98, whose registers follow the
//         decoder's input and field rate; its settings payload byte 0 names
//         its reset line, bridge GPIO pin kSourceModeResetPin, active low.
// Every chip is modelled on I2C bus 0, the tuners and demodulators on the
// board's RF scene (two analog NTSC transmitters, one ATSC 8-VSB
// transmitter and one 256QAM cable carrier): path 1's demodulator sends the
// stream of the carrier it locks to into transport-stream input 1; path 1's four-byte PLL places its oscillator 44 MHz above
// the channel that demodulator D listens to, and its analog IF demodulator
// finds the vision carrier 45.75 MHz below that oscillator (with the carrier
// bit in its status). The encoder feeds transport-stream input 2 while it
// encodes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/decoder/DecoderChipModel.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/encoders/I2cEncoderChip.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"
#include "sim/sourcemode/SourceModeChip.h"

namespace ocq::sim {

class Board550x final : public BoardProfile {
public:
    static constexpr const char* kName = "550x hybrid capture (analog NTSC path, ATSC path)";
    static constexpr const char* kNameVariant3 =
        "550x hybrid capture with a variant-3 decoder (analog NTSC path, ATSC path)";
    static constexpr uint8_t kEepromAddress = Bridge550x::kEepromAddress;
    static constexpr unsigned kEepromBus = Bridge550x::kEepromBus;
    static constexpr unsigned kTunerBus = 0;
    static constexpr uint8_t kBridgeId = 0, kDecoderId = 2, kAnalogTunerId = 3, kAnalogDemodId = 4,
                             kDigitalTunerId = 5, kDigitalDemodId = 6, kDigitalIfDemodId = 7,
                             kEncoderId = 8, kSourceModeId = 9;
    static constexpr uint8_t kDecoderAddress = 0x88;
    static constexpr unsigned kDecoderVideoInput = 0; // port 0
    static constexpr unsigned kDecoderInterruptPin = 10;
    static constexpr uint8_t kDecoderInterruptVector = 33 + kDecoderInterruptPin;
    static constexpr uint8_t kAnalogTunerAddress = 0xC2, kAnalogDemodAddress = 0x86;
    static constexpr uint8_t kDigitalTunerAddress = 0xC0, kDigitalDemodAddress = 0x1E,
                             kDigitalIfDemodAddress = 0x84;
    static constexpr uint32_t kAtscHz = 521000000;
    // A digital cable carrier for the ATSC path's cable tuner, on a channel
    // centre (UHF channel 32) of the plan demodulator D snaps a tune to.
    static constexpr uint32_t kQamHz = 581000000;
    static constexpr uint8_t kEncoderAddress = 0x42;
    static constexpr uint32_t kTypeEncoder = 0x400;
    static constexpr uint16_t kEncoderSubType = 0;
    static constexpr unsigned kEncoderTsInput = 2; // port 8
    static constexpr uint8_t kEncoderPort = TsInputBlock550x::kFirstPort + kEncoderTsInput;
    // The transport-stream input that path 1's 8VSB/QAM demodulator feeds.
    static constexpr unsigned kDigitalTsInput = 1; // port 7
    static constexpr uint8_t kDigitalTsPort = TsInputBlock550x::kFirstPort + kDigitalTsInput;
    static constexpr uint8_t kSourceModeAddress = 0x98;
    static constexpr unsigned kSourceModeResetPin = 12;
    static constexpr uint32_t kTypeSourceMode = 0x2000;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeAnalogDemod = 0x80;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;
    static constexpr uint16_t kAnalogFrontEndType = 51;
    static constexpr uint16_t kDigitalFrontEndType = 44;
    static constexpr uint8_t kNtscMBoard = 1;
    static constexpr size_t kBridgeSettingsSize = 12;

    explicit Board550x(const PciIds& ids = Bridge550x::DefaultIds(), uint16_t decoderVariant = 1);
    // The decoder's interrupt line lets go of the bridge before the bridge goes.
    ~Board550x() override;
    Board550x(const Board550x&) = delete;
    Board550x& operator=(const Board550x&) = delete;

    Bridge550x& Bridge() { return bridge_; }
    RfScene& Scene() { return scene_; }
    PllTunerChip& Tuner() { return tuner_; }
    AnalogIfDemodChip& IfDemod() { return ifDemod_; }
    DecoderChipModel& Decoder() { return decoder_; }
    // Path 1's chips.
    PllTunerChip& DigitalTuner() { return digitalTuner_; }
    VsbDemodDChip& VsbDemod() { return vsbDemod_; }
    AnalogIfDemodChip& DigitalIfDemod() { return digitalIfDemod_; }
    I2cEncoderChip& Encoder() { return encoder_; }
    // The source-mode device (variant-1 decoder only, else null).
    SourceModeChip* SourceMode() { return sourceMode_.get(); }
    // The records the EEPROM image was built from.
    const BoardImageBuilder& Layout() const override { return layout_; }
    // The bridge's settings block (the payload of its settings record).
    static std::vector<uint8_t> BridgeSettings();

    // BoardProfile
    const char* Description() const override;
    PciFunction& Function() override { return bridge_.Function(); }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }
    DecoderChipModel* AnalogDecoder() override { return &decoder_; }
    // The variant-1 decoder chip's infrared receiver (null on variant 3).
    IrReceiverInput* InfraredReceiver() override;

private:
    // The chips outlive the bridge whose bus refers to them.
    RfScene scene_;
    PllTunerChip tuner_;
    AnalogIfDemodChip ifDemod_;
    PllTunerChip digitalTuner_;
    VsbDemodDChip vsbDemod_;
    AnalogIfDemodChip digitalIfDemod_;
    DecoderChipModel decoder_;
    I2cEncoderChip encoder_;
    // Made after the bridge, whose GPIO pins it listens to.
    std::unique_ptr<SourceModeChip> sourceMode_;
    Bridge550x bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
