/*
 * Turns the description of an external decoder chip into one component record of a board image.
 * AddExternalDecoder derives the type mask, adds the record and attaches one settings block per
 * type. The settings functions produce the payloads, starting from zeros and filling in fixed
 * offsets, while the block headers carry the port and interrupt routing. The mask and the attached
 * blocks must agree, because the builder writes only blocks whose kind is set in the mask. The
 * same configuration id goes into the chip, video and audio payloads.
 */
#include "sim/board/DecoderRecords.h"

namespace ocq::sim {

namespace {

// Writes the value little-endian into bytes that must already exist, offset to offset + 3; the
// vector is not grown. For example 32110 (0x7D6E) becomes 6E 7D 00 00.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The video block: no lock machine (lock follow modes 0), the output level
// 0xDD in its two nibbles, the stream port's eight configuration bytes, Y/C
// inputs on mux value 1, the configuration id and the output unit's nine
// format slots.
constexpr size_t kVideoLevelHighOffset = 8, kVideoLevelLowOffset = 12, kVideoPortOffset = 16;
// Stored twice, each time as a full u32, at bytes 8 and 12; together the two nibbles make the
// level 0xDD.
constexpr uint32_t kOutputLevelNibble = 0xD;
constexpr uint8_t kPortConfig[] = {0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// Nine codes from byte 32 end at byte 40, which leaves bytes 41 to 43 of the 44-byte block zero.
constexpr uint8_t kFormatCodes[] = {48, 10, 14, 16, 18, 32, 33, 34, 35};
constexpr size_t kVideoConfigIdOffset = 28, kVideoFormatCodesOffset = 32;
// The audio block: input 8 on the second half of the channel pair; line
// inputs (ADC mode 1) and audio channel 1 (the tuner's) to output 20,
// channel 2 to output 22; the route kinds' source pairs.
constexpr size_t kAudioSelectInput8 = 2, kAudioAdcOutputs = 3, kAudioChannelOneOutputs = 5,
                 kAudioChannelTwoOutputs = 6, kAudioTunerChannel = 7, kAudioChannelSelect0 = 8,
                 kAudioChannelSelect1 = 9, kAudioAdcModes = 10, kAudioRouteSources = 15;
// The outputs are given as bits counted from output 20: bit 0 is output 20 and bit 2 is output 22.
constexpr uint8_t kOutput20 = 0x01, kOutput22 = 0x04, kAdcMode = 1;
// Route kinds 1, 2, 6, 3 and 4/5.
constexpr uint8_t kRouteSources[] = {20, 22, 26, 23, 24};
constexpr size_t kAudioConfigIdOffset = 20;
constexpr size_t kEventSourceVectorByte = 2;

} // namespace

std::vector<uint8_t> DecoderChipSettings(uint32_t configId) {
    std::vector<uint8_t> block(4, 0);
    PutU32(block, 0, configId);
    return block;
}

std::vector<uint8_t> VideoDecoderSettings(uint32_t configId) {
    std::vector<uint8_t> block(kVideoDecoderSettingsSize, 0);
    PutU32(block, kVideoLevelHighOffset, kOutputLevelNibble);
    PutU32(block, kVideoLevelLowOffset, kOutputLevelNibble);
    for (size_t i = 0; i < std::size(kPortConfig); ++i) block[kVideoPortOffset + i] = kPortConfig[i];
    PutU32(block, kVideoConfigIdOffset, configId);
    for (size_t i = 0; i < std::size(kFormatCodes); ++i) block[kVideoFormatCodesOffset + i] = kFormatCodes[i];
    return block;
}

// The four ADC modes take bytes 10 to 13 and the five route sources bytes 15 to 19, directly below
// the configuration id at 20 to 23. A sixth route source would collide with the id.
std::vector<uint8_t> AudioDecoderSettings(uint32_t configId) {
    std::vector<uint8_t> block(kAudioDecoderSettingsSize, 0);
    block[kAudioSelectInput8] = 1;
    block[kAudioAdcOutputs] = kOutput20;
    block[kAudioChannelOneOutputs] = kOutput20;
    block[kAudioChannelTwoOutputs] = kOutput22;
    for (size_t i = 0; i < 4; ++i) block[kAudioAdcModes + i] = kAdcMode;
    for (size_t i = 0; i < std::size(kRouteSources); ++i) block[kAudioRouteSources + i] = kRouteSources[i];
    block[kAudioTunerChannel] = 1;
    block[kAudioChannelSelect0] = 1;
    block[kAudioChannelSelect1] = 2;
    PutU32(block, kAudioConfigIdOffset, configId);
    return block;
}

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to its source file.
const std::vector<std::array<uint8_t, 3>> kTvConnectors = {{0, 0, 0}, {4, 1, 1}, {7, 3, 3}};

BoardComponent& AddExternalDecoder(BoardImageBuilder& layout, const ExternalDecoderRecord& r) {
    std::vector<uint8_t> eventHeader(kEventSourceVectorByte + 1, 0);
    eventHeader[kEventSourceVectorByte] = r.interruptVector;
    // Byte 0 is a placeholder for the header size that the builder fills in. The eleven bytes
    // given here are padded with a zero to the 12 bytes of this kind's header.
    const std::vector<uint8_t> videoHeader = {0,           r.videoPort,   0,           0,
                                              r.vbiPort,   r.videoKind,   r.vbiKind,   r.controlKind,
                                              r.videoOutput, r.vbiOutput, r.controlOutput};
    const std::vector<uint8_t> audioHeader = {0, r.audioPort};
    // Zero when there are no connectors, so the value serves both as the mask bit and as the test
    // for adding the block below.
    const uint32_t crossbar = r.connectors.empty() ? 0 : kTypeCrossbar;
    const uint32_t infrared = r.infrared ? kTypeInfrared : 0;
    // The reference points into the layout's vector of records, so adding another record may
    // invalidate it; finish the settings first.
    BoardComponent& record =
        layout
            .Add(r.id, r.parentId, r.busIndex,
                 kTypeDecoderChip | kTypeVideoDecoder | kTypeAudioDecoder | kTypeEventSource | crossbar | infrared,
                 r.variant, r.path, {r.address})
            .WithBlock(kTypeDecoderChip, DecoderChipSettings(r.configId))
            .WithBlock(kTypeVideoDecoder, VideoDecoderSettings(r.configId), videoHeader)
            .WithBlock(kTypeAudioDecoder, AudioDecoderSettings(r.configId), audioHeader)
            .WithBlock(kTypeEventSource, {0}, eventHeader);
    if (crossbar) {
        BoardSettingsBlock& block = record.Block(kTypeCrossbar);
        // The first two zeros are the header size and the entry count, both filled in by the
        // builder, the count from the entries set next.
        block.header = {0, 0, r.initialConnector};
        block.entries = r.connectors;
    }
    if (infrared) record.WithBlock(kTypeInfrared, {0});
    return record;
}

} // namespace ocq::sim
