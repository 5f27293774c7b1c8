// Board profile of a 5631 hybrid capture card: the 5631 bridge model with its
// board EEPROM (I2C bus 0, 0xA0) loaded with an image, built with the
// board-image builder, that names the card's components (directory entries 0
// and 1 are the bridge and the EEPROM node, so the other records use ids
// from 2 on):
//   id 0  the bridge's settings record (types 0x10000 and 0x800): the
//         112-byte clock settings block in its kind-0x10000 settings block,
//         and the 20-byte infrared descriptor in its kind-0x800 block (two
//         emitters with port masks 1 and 2, two receivers, learning
//         receiver 2, the activity LED on GPIO 5, wake enabled), so the
//         driver builds its infrared class port over the bridge's
//         transceiver;
//   id 2  the variant-2 decoder chip of path 0 with its video and audio
//         decoders, its interrupt unit and the path's crossbar (types 0x1,
//         0x4, 0x8, 0x10, 0x20, sub-type 2): the bridge's own decoder block,
//         on the bridge's register bus (bus 5); the video decoder's 72-byte
//         settings block (VideoSettings; its header, VideoHeader, names the
//         bridge's video port 0 and VBI port 4 and the decoder outputs
//         that feed them), the audio decoder's 16-byte
//         settings block (AudioSettings; header byte 1 the bridge's audio
//         port 6), an empty event-source block (mode
//         0), the crossbar's tuner, composite and S-Video connectors
//         (kTvConnectors, the tuner first);
//   id 3  the tuner of path 0 (type 0x40, front-end type 70: a silicon tuner
//         with the bridge's on-chip analog IF demodulator and an 8VSB
//         demodulator) on I2C bus 1 at 0xC0; its option bytes offer analog
//         TV and ATSC and name no switch pin;
//   id 4  the on-chip analog IF demodulator (type 0x80) on the bridge's
//         register bus (bus 5);
//   id 7  the common interface of path 0 (type 0x4000) on the bridge's
//         register bus: header bytes 2 and 3 name the CAM port 12 and the
//         render port 13, so the card offers its CAM and render filters;
//         the slot holds a free-to-air module: the 8VSB demodulator's
//         stream goes through it unchanged and comes back at port 12 (and
//         nothing while the demodulator sends nothing);
//   id 5  the 8VSB demodulator (type 0x100) on I2C bus 1 at 0x1C;
//   id 6  a bus node (type 0x40000000) on the SPI bus (bus 4) of no path,
//         its body the packed SPI device descriptor of the bridge model's
//         SPI chip (read command 0x03, write command 0x02);
//   id 8  path 0's pin interrupt (type 0x200, sub-type 2, payload {vector
//         kPinInterruptVector, mode 1}), so the path's analog capture filter
//         has the custom-format stream pin: the vector is the sound
//         decoder's capture source, which the decoder block's audio block
//         raises with two captured words every kPinInterruptPeriodNs while
//         the capture event is enabled.
// The bridge is the later chip revision: its PCIe core identification reads
// kPcieCoreIdentification, not the first revision's 0x20070926, whose
// infrared unit reports no ports (and whose decoder front end takes the
// first connection table).
// Signals at the decoder block's connections: CVBS_1 (1) a 60-field
// composite signal of colour system 1 (standard 2), CVBS_2 (2) a 50-field
// one of colour system 0 (standard 1), S-Video 1 (0x20) 60 fields and the
// tuner's picture (0x1000) 60 fields of colour system 1.
// On this bridge the driver makes a node for the tuner record and then the
// front end by its type from the directory. The decoder block's control
// register is part of the bridge model. The tuner is a modelled RQT6021 of
// the earlier revision (id 0x83) at 0xC0 on I2C bus 1 and the 8VSB
// demodulator a modelled 8VSB/QAM demodulator A at 0x1C (its second
// register file at 0x1E) looking at the RF scene through it, as does the
// bridge's on-chip IF demodulator: NTSC-M at 67,250,000 Hz and 8-VSB at
// 521,000,000 Hz, both at 60 dBuV. The demodulator record's settings block names
// the bridge's transport-stream port kDigitalTsPort, where its stream comes
// in.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"
#include "sim/board/BoardProfile.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/demods/VsbDemodAChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt6021TunerChip.h"
#include "sim/source/StreamTee.h"

namespace ocq::sim {

class Board5631 final : public BoardProfile {
public:
    static constexpr const char* kName = "5631 hybrid capture (analog TV and ATSC)";
    static constexpr uint8_t kEepromAddress = Bridge5631::kEepromAddress;
    static constexpr uint8_t kBridgeId = 0, kDecoderId = 2, kTunerId = 3, kAnalogDemodId = 4,
                             kDigitalDemodId = 5, kCommonInterfaceId = 7,
                             kSpiNodeId = 6, kPinInterruptId = 8;
    static constexpr uint8_t kTunerAddress = 0xC0;
    static constexpr uint8_t kDigitalDemodAddress = 0x1C;
    static constexpr unsigned kTunerBus = 1, kSpiBus = 4, kRegisterBus = 5;
    static constexpr uint32_t kTypeBridgeSettings = 0x10000;
    static constexpr uint32_t kTypeInfrared = 0x800;
    static constexpr uint8_t kInfraredLedPin = 5;
    static constexpr uint32_t kPcieCoreIdentification = 0x20090522;
    static constexpr uint32_t kTypeDecoderChip = 0x1;
    static constexpr uint32_t kTypeVideoDecoder = 0x4;
    static constexpr uint32_t kTypeAudioDecoder = 0x8;
    static constexpr uint32_t kTypeEventSource = 0x10;
    static constexpr uint32_t kTypeTuner = 0x40;
    static constexpr uint32_t kTypeAnalogDemod = 0x80;
    static constexpr uint32_t kTypeDigitalDemod = 0x100;
    static constexpr uint32_t kTypeCommonInterface = 0x4000;
    // The bridge's first audio capture port (ports 6 and 7 take audio), where
    // the audio decoder's sound reaches the bridge (the audio block's header
    // byte 1): its port number is the clock consumer index of the audio clock.
    static constexpr uint8_t kAudioPort = 6;
    // The bridge ports of path 0's picture: video port 0 and its raw/VBI
    // port 4 (ports 2 and 5 are the second pair). The variant-2 decoder block
    // has two outputs, numbered as the ports they feed: 0 the picture, 4 the
    // VBI lines.
    static constexpr uint8_t kVideoPort = 0, kVbiPort = 4;
    static constexpr uint8_t kVideoOutput = 0, kVbiOutput = 4;
    // The bridge ports of the common interface's CAM and render streams.
    static constexpr uint8_t kCamPort = 12, kRenderPort = 13;
    // The bridge's transport-stream capture ports (8 to 12 take streams; 12
    // is the CAM's): a 5631 card wires its demodulators' streams to ports 8
    // and up, and the 8VSB demodulator's to the first of them.
    static constexpr uint8_t kFirstTsPort = 8;
    static constexpr uint8_t kDigitalTsPort = kFirstTsPort;
    // The strap word (indirect word 0) of a card without an analog section:
    // bit 13 set.
    static constexpr uint32_t kStrapNoAnalog = 1u << 13;
    // The port of a card's n-th demodulator stream.
    static constexpr uint8_t TsPort(unsigned n) { return static_cast<uint8_t>(kFirstTsPort + n); }
    static constexpr uint32_t kAtscHz = 521000000;
    static constexpr uint32_t kNtscHz = 67250000;
    static constexpr int kLevelDbuV = 60;
    // How fast the transport-stream output block reads port 13's ring
    // (about 20 Mbit/s).
    static constexpr uint64_t kTsOutputBytesPerSecond = 2'500'000;
    static constexpr uint32_t kTypeBusNode = 0x40000000;
    static constexpr uint32_t kTypePinInterrupt = 0x200;
    static constexpr uint16_t kPinInterruptSubType = 2;
    static constexpr uint8_t kPinInterruptVector = 92, kPinInterruptMode = 1;
    static constexpr uint64_t kPinInterruptPeriodNs = 2'000'000;
    static constexpr uint8_t kSpiReadCommand = 0x03, kSpiWriteCommand = 0x02;
    static constexpr uint16_t kDecoderVariant = 2;
    static constexpr uint16_t kFrontEndType = 70;
    static constexpr size_t kClockSettingsSize = 112;
    static constexpr size_t kAudioSettingsSize = 16;
    static constexpr size_t kVideoSettingsSize = 72;

    Board5631();
    Board5631(const Board5631&) = delete;
    Board5631& operator=(const Board5631&) = delete;

    Bridge5631& Bridge() { return bridge_; }
    // The records the EEPROM image was built from.
    const BoardImageBuilder& Layout() const override { return layout_; }
    // The bridge's clock settings block (the payload of its settings record).
    static std::vector<uint8_t> ClockSettings();
    // The tuner's option bytes: standards (analog TV, ATSC), switch pin (63:
    // none), tuner configuration bits, demodulator reset pin (32: none).
    static std::vector<uint8_t> TunerOptions();
    // The variant-2 audio decoder's settings: the tuner sound on output path
    // 0 and the line inputs on path 1 (byte 2), route selectors (byte 3),
    // event-level selectors (bytes 4..5), options (6..7), the output clock
    // word (8..11) and the output setting (12..15).
    static std::vector<uint8_t> AudioSettings();
    // The header of the audio decoder's settings block: byte 1 names the
    // bridge's audio port (kAudioPort).
    static std::vector<uint8_t> AudioHeader() { return {0, kAudioPort}; }
    // The header of the video decoder's settings block (byte 0 its size and
    // byte 11 the payload length, both written by the image builder): byte 1
    // the video port (kVideoPort), byte 4 the VBI port (kVbiPort), bytes 5 to
    // 7 the output mode words of the video, VBI and control windows (0: the
    // variant-2 decoder reads none), bytes 8 to 10 the decoder outputs of the
    // video, VBI and control windows (kVideoOutput, kVbiOutput, and the
    // video output for the control window, which has no output of its own);
    // bytes 2 and 3 are not read.
    static std::vector<uint8_t> VideoHeader() {
        return {0, kVideoPort, 0, 0, kVbiPort, 0, 0, 0, kVideoOutput, kVbiOutput, kVideoOutput};
    }
    // The variant-2 video decoder's 18 settings words: connections 1, 2,
    // 0x20, 0x40 and 0x1000 wired, CVBS_1 to start with, CVBS_1 and 2 on 1
    // and 2, S-Video 1 and 2 on 0x20 and 0x40, the tuner on 0x1000; no
    // audio connections (the tuner's sound comes from the on-chip IF
    // demodulator, the line sound through the audio decoder's own inputs),
    // no auxiliary routes, auto-scan off.
    static std::vector<uint8_t> VideoSettings();
    // The record of the bridge's own decoder block on a card whose paths are
    // all digital: chip, video and audio decoder and interrupt unit (types
    // 0x1, 0x4, 0x8, 0x10, sub-type 2) of path 0 on the register bus. The
    // decoder block's input routes are the callbacks of the bridge's clock
    // manager, which every capture port (the transport-stream ports too)
    // takes its clock from; such a card's strap word (kStrapNoAnalog) keeps
    // the analog capture filters away.
    static void AddDecoderBlock(BoardImageBuilder& layout, uint8_t id);
    // The infrared descriptor (the payload of the bridge's kind-0x800 block).
    static std::vector<uint8_t> InfraredDescriptor();
    // The SPI chip's device descriptor in its packed form: header length 9,
    // eight configuration bytes (one-byte read and write commands), the read
    // command, the write command.
    static std::vector<uint8_t> SpiDescriptor();

    // BoardProfile
    const char* Description() const override { return kName; }
    PciFunction& Function() override { return bridge_.Function(); }
    std::vector<BoardChip> Chips() override;
    std::vector<BoardCarrier> Carriers() override { return DigitalCarriers(scene_); }
    IrReceiverInput* InfraredReceiver() override { return &bridge_.Infrared(); }

    Rqt6021TunerChip& Tuner() { return tuner_; }
    VsbDemodAChip& VsbDemod() { return vsbDemod_; }

private:
    // The scene and the chips go before the bridge, whose buses only keep
    // their addresses.
    RfScene scene_;
    Rqt6021TunerChip tuner_;
    VsbDemodAChip vsbDemod_;
    // The demodulator's stream to the capture port and through the
    // common-interface module to the CAM port.
    StreamTee demodStream_{vsbDemod_.TsOutput()};
    Bridge5631 bridge_;
    BoardImageBuilder layout_;
};

} // namespace ocq::sim
