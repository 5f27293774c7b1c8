#include "sim/board/DecoderRecords.h"

namespace ocq::sim {

namespace {

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The video output unit's nine format slots.
constexpr uint8_t kFormatCodes[] = {48, 10, 14, 16, 18, 32, 33, 34, 35};
constexpr size_t kVideoConfigIdOffset = 28, kVideoFormatCodesOffset = 32;
constexpr size_t kAudioTunerChannel = 7, kAudioChannelSelect0 = 8, kAudioChannelSelect1 = 9;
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
    PutU32(block, kVideoConfigIdOffset, configId);
    for (size_t i = 0; i < std::size(kFormatCodes); ++i) block[kVideoFormatCodesOffset + i] = kFormatCodes[i];
    return block;
}

std::vector<uint8_t> AudioDecoderSettings(uint32_t configId) {
    std::vector<uint8_t> block(kAudioDecoderSettingsSize, 0);
    block[kAudioTunerChannel] = 1;
    block[kAudioChannelSelect0] = 1;
    block[kAudioChannelSelect1] = 2;
    PutU32(block, kAudioConfigIdOffset, configId);
    return block;
}

BoardComponent& AddExternalDecoder(BoardImageBuilder& layout, const ExternalDecoderRecord& r) {
    std::vector<uint8_t> eventHeader(kEventSourceVectorByte + 1, 0);
    eventHeader[kEventSourceVectorByte] = r.interruptVector;
    return layout
        .Add(r.id, r.parentId, r.busIndex, kTypeDecoderChip | kTypeVideoDecoder | kTypeAudioDecoder | kTypeEventSource,
             r.variant, r.path, {r.address})
        .WithBlock(kTypeDecoderChip, DecoderChipSettings(r.configId))
        .WithBlock(kTypeVideoDecoder, VideoDecoderSettings(r.configId))
        .WithBlock(kTypeAudioDecoder, AudioDecoderSettings(r.configId))
        .WithBlock(kTypeEventSource, {0}, eventHeader);
}

} // namespace ocq::sim
