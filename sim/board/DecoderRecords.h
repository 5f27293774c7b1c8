// The board record of an external decoder chip (decoder variant 1 or 3) with
// its video decoder, audio decoder and event source: one component record of
// types 0x1, 0x4, 0x8 and 0x10 whose sub-type is the variant, with
//   - the chip's settings block: the u32 chip configuration id;
//   - the 44-byte video settings block (no lock machine, output level 0xDD,
//     the stream port's configuration, configuration id at bytes 28..31,
//     the nine output format codes at 32..40);
//   - the 28-byte audio settings block (tuner sound on audio channel 1 and
//     line inputs to output 20, channel 2 to output 22, the route kinds'
//     source pairs, configuration id at bytes 20..23);
//   - the event-source block: header byte 2 names the bridge interrupt
//     vector of the chip's interrupt line (on 550x cards the GPIO pin's
//     vector, 33 + pin), its payload the dispatcher's mode (0: the line
//     pulls its pin low);
//   - the video block's header bytes the capture pins read: 1 the bridge's
//     video port, 4 its VBI port, 5/6/7 the decoder's output kinds of the
//     video, VBI and control windows, 8/9/10 the decoder outputs they go
//     to; the audio block's header byte 1 the bridge's audio port;
//   - with connectors, the crossbar block (type 0x20): header byte 2 the
//     initial connector, then the 3-byte entries {connector type, video
//     decoder input, audio decoder input};
//   - with infrared (the chip's own receiver and transmitter), type 0x800
//     and its settings block; the decoder's infrared component is built
//     from the record's sub-type 1 (its enable word), so the block's payload
//     is a single zero byte that nothing reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/board/BoardImageBuilder.h"

namespace ocq::sim {

struct ExternalDecoderRecord {
    uint8_t id = 0;
    uint8_t parentId = 0;
    uint8_t busIndex = 0;
    uint8_t address = 0;   // 8-bit I2C address
    uint8_t path = 0;
    uint16_t variant = 1;  // 1 or 3
    uint8_t interruptVector = 0;
    uint32_t configId = 32110;
    // Where the decoder's outputs reach the bridge (550x ports by default:
    // video 0, VBI 2, audio 10); video and VBI share decoder output 0, the
    // control window goes to the stream port (output 2).
    uint8_t videoPort = 0, vbiPort = 2, audioPort = 10;
    uint8_t videoOutput = 0, vbiOutput = 0, controlOutput = 2;
    uint8_t videoKind = 0, vbiKind = 1, controlKind = 2;
    // The crossbar's connectors (none: no crossbar block) and the initial one.
    std::vector<std::array<uint8_t, 3>> connectors;
    uint8_t initialConnector = 0;
    // The chip's infrared block is wired to a receiver and an emitter.
    bool infrared = false;
};

// The connectors of a TV card's analog path: the tuner (video input 0, tuner
// sound), composite (video input 1, line audio 1) and S-Video (video input
// 3, line audio 3).
extern const std::vector<std::array<uint8_t, 3>> kTvConnectors;

constexpr uint32_t kTypeDecoderChip = 0x1, kTypeVideoDecoder = 0x4, kTypeAudioDecoder = 0x8,
                   kTypeEventSource = 0x10, kTypeCrossbar = 0x20,
                   kTypeInfrared = 0x800;
constexpr size_t kVideoDecoderSettingsSize = 44, kAudioDecoderSettingsSize = 28;

std::vector<uint8_t> DecoderChipSettings(uint32_t configId);
std::vector<uint8_t> VideoDecoderSettings(uint32_t configId);
std::vector<uint8_t> AudioDecoderSettings(uint32_t configId);

// Appends the record to a layout and returns it.
BoardComponent& AddExternalDecoder(BoardImageBuilder& layout, const ExternalDecoderRecord& record);

} // namespace ocq::sim
