// A decoder path of variant 1 or 3 on the external chip model, as the board
// set-up builds and opens it: chip object, interrupt unit, video and audio decoder
// made by the factories, the path's registry table over a registry in
// memory, and the open order of a card's start (chip, unit, video decoder,
// audio decoder).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "sim/decoder/DecoderAudioBlock1.h"

namespace ocq::decoder_test {

// The card's registry as the components reach it: values by "subkey|name";
// like the real one it takes no call above PASSIVE_LEVEL.
class MemoryRegistry : public CRegistrySettings {
public:
    RESULT ReadValueAbsolute(PCSTR, PCSTR, ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadStringAbsolute(LONG, PCHAR, PCSTR, PCSTR, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadString(PCSTR, PCHAR, ULONG, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }
    RESULT WriteString(PCSTR, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }
    RESULT ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) override {
        *out = def;
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) return RES_NO_RESOURCE;
        auto it = values.find(Key(subkey, name));
        if (it == values.end()) return RES_NO_RESOURCE;
        *out = it->second;
        return RES_OK;
    }
    RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) override {
        if (KeGetCurrentIrql() != PASSIVE_LEVEL) return RES_NO_RESOURCE;
        values[Key(subkey, name)] = value;
        return RES_OK;
    }
    static std::string Key(PCSTR subkey, PCSTR name) { return std::string(subkey ? subkey : "") + "|" + name; }
    bool Has(const std::string& subkey, const std::string& name) const {
        return values.count(subkey + "|" + name) != 0;
    }
    ULONG Get(const std::string& subkey, const std::string& name) const {
        auto it = values.find(subkey + "|" + name);
        return it == values.end() ? 0xDEADBEEF : it->second;
    }

    std::map<std::string, ULONG> values;
};

// The 44-byte video block: configuration id, lock follow modes, format codes.
inline std::vector<UCHAR> VideoBlock(ULONG configId = DECODER_CONFIG_ID, ULONG lockModes78 = 0,
                                     ULONG lockModes56 = 0) {
    std::vector<UCHAR> block(44, 0);
    auto put = [&](size_t at, ULONG v) {
        for (int i = 0; i < 4; ++i) block[at + i] = (UCHAR)(v >> (8 * i));
    };
    put(0, lockModes78);
    put(4, lockModes56);
    put(8, 0xD);
    put(12, 0xD);
    put(28, configId);
    const UCHAR codes[] = {48, 10, 14, 16, 18, 32, 33, 34, 35};
    for (size_t i = 0; i < sizeof(codes); ++i) block[32 + i] = codes[i];
    return block;
}

// The 28-byte audio block: tuner sound on channel 1 to output 20, channel 2
// to output 22, line inputs to outputs 20 and 22.
inline std::vector<UCHAR> AudioBlock(ULONG configId = DECODER_CONFIG_ID) {
    std::vector<UCHAR> block(28, 0);
    block[2] = 1;    // input 8 selects channel pair half 1
    block[3] = 0x05; // ADC to outputs 20 and 22
    block[5] = 0x01; // channel 1 to output 20
    block[6] = 0x04; // channel 2 to output 22
    block[7] = 1;    // tuner sound on channel 1
    block[8] = 1;
    block[9] = 2;
    block[10] = 1;
    block[11] = 2;
    block[15] = 20;
    block[16] = 22;
    block[17] = 26;
    block[18] = 23;
    block[19] = 24;
    for (int i = 0; i < 4; ++i) block[20 + i] = (UCHAR)(configId >> (8 * i));
    return block;
}

class DecoderPathRig {
public:
    // Chip settings byte 5: mode A in bits 0..1, mode B in bits 2..3.
    explicit DecoderPathRig(UCHAR chipModes = 0, USHORT variant = DECODER_VARIANT_1)
        : rig(variant == DECODER_VARIANT_3 ? sim::DecoderChipVariant::Variant3 : sim::DecoderChipVariant::Variant1),
          chipModes_(chipModes), variant_(variant) {}
    ~DecoderPathRig() { Destroy(); }
    DecoderPathRig(const DecoderPathRig&) = delete;
    DecoderPathRig& operator=(const DecoderPathRig&) = delete;

    // The chip and its unit, created and opened; the registry table.
    RESULT OpenChip() {
        RESULT result = rig.Create(variant_, ChipBlock(DECODER_CONFIG_ID, {0, chipModes_}), &chip);
        if (result != RES_OK) return result;
        params.DecoderChip = chip;
        result = ComponentRegistry_Create(0, &registry, &params.Registry);
        if (result != RES_OK) return result;
        result = DecoderChip_Open(chip, &params);
        if (result != RES_OK) return result;
        // The event-source block: the dispatcher's mode byte.
        const std::vector<UCHAR> eventBlock = {0};
        ComponentSettings events = SettingsOf(variant_, eventBlock);
        result = InterruptUnit_Create(&events, &unit);
        if (result != RES_OK) return result;
        params.InterruptUnit = unit;
        return InterruptUnit_Open(unit, &params);
    }

    RESULT CreateVideo(const std::vector<UCHAR>& block) {
        videoBlock_ = block;
        ComponentSettings settings = SettingsOf(variant_, videoBlock_);
        RESULT result = VideoDecoder_Create(&settings, &video);
        params.VideoDecoder = video;
        return result;
    }
    RESULT CreateAudio(const std::vector<UCHAR>& block) {
        audioBlock_ = block;
        ComponentSettings settings = SettingsOf(variant_, audioBlock_);
        RESULT result = AudioDecoder_Create(&settings, &audio);
        params.AudioDecoder = audio;
        return result;
    }

    // The whole path in the order of a card's start.
    RESULT OpenPath(const std::vector<UCHAR>& videoBlock = VideoBlock(),
                    const std::vector<UCHAR>& audioBlock = AudioBlock()) {
        RESULT result = OpenChip();
        if (result == RES_OK) result = CreateVideo(videoBlock);
        if (result == RES_OK) result = CreateAudio(audioBlock);
        if (result == RES_OK) result = VideoDecoder_Open(video, &params);
        if (result == RES_OK) result = AudioDecoder_Open(audio, &params);
        return result;
    }

    // The video decoder alone, e.g. before a bus it closes through goes away.
    void ReleaseVideo() {
        Release(video);
        params.VideoDecoder = nullptr;
    }

    // The board set-up's tear-down order.
    void Destroy() {
        Release(audio);
        params.AudioDecoder = nullptr;
        Release(video);
        params.VideoDecoder = nullptr;
        Release(unit);
        params.InterruptUnit = nullptr;
        if (chip) {
            chip->Close(chip);
            DecoderComponent_DestroyTable(chip);
            chip = nullptr;
        }
        ComponentRegistry_Release(params.Registry);
        params.Registry = nullptr;
    }

    uint8_t Reg(uint16_t reg) { return rig.chip.Register(reg); }
    uint32_t Word(uint16_t reg, unsigned bytes = 3) { return rig.chip.RegisterWord(reg, bytes); }
    // The bits of a register, high to low.
    uint32_t Bits(uint16_t reg, unsigned high, unsigned low, unsigned bytes = 3) {
        return (Word(reg, bytes) >> low) & ((1u << (high - low + 1)) - 1);
    }
    // The writes a register got since a log position.
    std::vector<uint8_t> WritesTo(uint16_t reg, size_t from) {
        std::vector<uint8_t> values;
        for (const sim::RegisterWrite& w : rig.WritesSince(from))
            if (w.reg == reg) values.push_back(w.value);
        return values;
    }
    sim::DecoderAudioBlock1& Audio() { return *rig.chip.Audio(); }

    ExternalChipRig rig;
    MemoryRegistry registry;
    DecoderChipOps* chip = nullptr;
    InterruptUnitOps* unit = nullptr;
    VideoDecoderOps* video = nullptr;
    AudioDecoderOps* audio = nullptr;
    DecoderOpenParams params{};

private:
    template <typename Table>
    static void Release(Table*& table) {
        if (!table) return;
        table->Close(table);
        DecoderComponent_DestroyTable(table);
        table = nullptr;
    }

    UCHAR chipModes_;
    USHORT variant_;
    std::vector<UCHAR> videoBlock_, audioBlock_;
};

using Decoder1PathRig = DecoderPathRig;

} // namespace ocq::decoder_test
