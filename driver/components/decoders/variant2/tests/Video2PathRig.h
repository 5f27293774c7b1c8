// A path of the variant-2 decoder block for the video decoder's tests: the
// 5631 model (the later bridge revision, as on the 5631 board) behind the
// chip's bus handle, a variant-2 interrupt unit whose bridge sources are
// recorded, an audio decoder that reports a route and records switches, the
// path's registry table over a registry in memory, and the video decoder
// made by the factory. The model's status sources are recorded, not
// dispatched: a test hands them to the unit when it wants them seen.
#pragma once

#include <string>
#include <vector>

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/VideoDecoder2Context.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::decoder_test {

// The video block's 18 words: the defaults with some replaced.
inline std::vector<ULONG> Video2Words(std::initializer_list<std::pair<int, ULONG>> words = {}) {
    std::vector<ULONG> s = {0x1063, 1, 1, 2, 0, 0, 32, 64, 0, 0, 0, 0, 0x1000, 0x1000, 0, 0, 0, 0};
    for (const auto& [word, value] : words) s[word] = value;
    return s;
}

inline std::vector<UCHAR> Video2Block(const std::vector<ULONG>& words) {
    std::vector<UCHAR> block(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) block[i * 4 + b] = (UCHAR)(words[i] >> (8 * b));
    return block;
}

class Video2PathRig {
public:
    static constexpr ULONG kIdentification = 0x20090522;

    Video2PathRig() {
        model.PcieCore().SetIdentification(kIdentification);
        bus.target = &model.Bar0();
        model.VideoCore().SetRaise([this](unsigned source) { raised.push_back(source); });
        params.DecoderChip = &chip.chip;
        params.InterruptSource = &sources.table;
        InterruptUnit2_Create(&unit, nullptr, 0);
        unit.Open(&unit, &params);
        ComponentRegistry_Create(0, &registry, &params.Registry);
        audio.State = this;
        audio.GetInput = [](AudioDecoderOps* t, ULONG* route) -> RESULT {
            *route = static_cast<Video2PathRig*>(t->State)->audioRoute;
            return RES_OK;
        };
        audio.SetInput = [](AudioDecoderOps* t, ULONG route) -> RESULT {
            auto* self = static_cast<Video2PathRig*>(t->State);
            self->audioCalls.push_back("audio " + std::to_string(route));
            self->audioRoute = route;
            return RES_OK;
        };
        params.AudioDecoder = &audio;
    }
    ~Video2PathRig() {
        DestroyVideo();
        InterruptUnit_Close(&unit);
        unit.Destroy(&unit);
        ComponentRegistry_Release(params.Registry);
        model.VideoCore().SetRaise({});
    }
    Video2PathRig(const Video2PathRig&) = delete;
    Video2PathRig& operator=(const Video2PathRig&) = delete;

    // The video decoder through the factory (an empty block: none).
    RESULT Create(const std::vector<UCHAR>& block = {}) {
        block_ = block;
        ComponentSettings settings = SettingsOf(2, block_);
        const RESULT result = VideoDecoder_Create(&settings, &video);
        params.VideoDecoder = video;
        return result;
    }
    RESULT Open(const std::vector<UCHAR>& block = {}) {
        RESULT result = Create(block);
        return result == RES_OK ? video->Open(video, &params) : result;
    }
    void DestroyVideo() {
        if (!video) return;
        if (Context()->Open) video->Close(video);
        DecoderComponent_DestroyTable(video);
        video = nullptr;
        params.VideoDecoder = nullptr;
    }
    VideoDecoder2Context* Context() { return static_cast<VideoDecoder2Context*>(video->State); }
    InputRouteOps* Routes() { return Context()->RouteTable; }

    // The model's status sources raised so far go to the unit, as the
    // path's interrupt dispatcher would hand them on.
    void DispatchRaised() {
        std::vector<unsigned> pending;
        pending.swap(raised);
        for (unsigned source : pending) unit.Dispatch(&unit, InterruptUnit_SourceEventId(source));
    }
    ULONG Reg(ULONG blockAddress) { return bus.At(Block2Address(blockAddress)); }

    sim::Bridge5631 model;
    MemoryRegisterBus bus;
    BusChip chip{&bus.table};
    RecordingSources sources;
    InterruptUnitOps unit{};
    AudioDecoderOps audio{};
    MemoryRegistry registry;
    DecoderOpenParams params{};
    VideoDecoderOps* video = nullptr;
    ULONG audioRoute = 11;
    std::vector<std::string> audioCalls;
    std::vector<unsigned> raised;

private:
    std::vector<UCHAR> block_;
};

} // namespace ocq::decoder_test
