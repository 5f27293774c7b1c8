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
//     pulls its pin low).
#pragma once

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
};

constexpr uint32_t kTypeDecoderChip = 0x1, kTypeVideoDecoder = 0x4, kTypeAudioDecoder = 0x8,
                   kTypeEventSource = 0x10;
constexpr size_t kVideoDecoderSettingsSize = 44, kAudioDecoderSettingsSize = 28;

std::vector<uint8_t> DecoderChipSettings(uint32_t configId);
std::vector<uint8_t> VideoDecoderSettings(uint32_t configId);
std::vector<uint8_t> AudioDecoderSettings(uint32_t configId);

// Appends the record to a layout and returns it.
BoardComponent& AddExternalDecoder(BoardImageBuilder& layout, const ExternalDecoderRecord& record);

} // namespace ocq::sim
