// Test rigs of the decoder chip objects: the external decoder chip model on
// an I2C bus model, reached as the board set-up reaches it (a CI2cDevice
// wrapped in a HAL bus table), and a path of fake components whose power
// slots record the calls a chip object passes on. Later decoder tests build
// on them.
#pragma once

#include <string>
#include <vector>

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/DecoderGlobals.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/SimI2c.h"
#include "sim/decoder/DecoderChipModel.h"

namespace ocq::decoder_test {

constexpr UCHAR kChipAddress = 0x88;

// A settings block of a variant-1 or -3 chip: the configuration id, then
// the optional bytes 4 and 5.
inline std::vector<UCHAR> ChipBlock(ULONG configId, std::vector<UCHAR> more = {}) {
    std::vector<UCHAR> block = {(UCHAR)configId, (UCHAR)(configId >> 8), (UCHAR)(configId >> 16),
                                (UCHAR)(configId >> 24)};
    block.insert(block.end(), more.begin(), more.end());
    return block;
}

inline ComponentSettings SettingsOf(USHORT variant, const std::vector<UCHAR>& block) {
    ComponentSettings settings{};
    settings.Size = (UCHAR)('0' + block.size());
    settings.SubType = variant;
    settings.Payload = block.empty() ? nullptr : block.data();
    settings.PayloadLength = (UCHAR)block.size();
    return settings;
}

// The chip model on its bus and the driver's bus table over it.
class ExternalChipRig {
public:
    explicit ExternalChipRig(sim::DecoderChipVariant variant = sim::DecoderChipVariant::Variant1)
        : chip(variant), device(&master, kChipAddress, nullptr) {
        bus.Attach(kChipAddress, chip);
        HalBus_Create(&busTable, &device);
    }
    ~ExternalChipRig() { HalBus_Destroy(&busTable); }
    ExternalChipRig(const ExternalChipRig&) = delete;
    ExternalChipRig& operator=(const ExternalChipRig&) = delete;

    // A chip object over the bus through the factory.
    RESULT Create(USHORT variant, const std::vector<UCHAR>& block, DecoderChipOps** out) {
        ComponentSettings settings = SettingsOf(variant, block);
        return DecoderChip_Create(&settings, &busTable, out);
    }

    // The register writes the chip saw, from the log position on.
    std::vector<sim::RegisterWrite> WritesSince(size_t from) {
        std::vector<sim::RegisterWrite> all = chip.Writes().Entries();
        return std::vector<sim::RegisterWrite>(all.begin() + (long)std::min(from, all.size()), all.end());
    }
    size_t WriteCount() { return chip.Writes().Size(); }

    sim::I2cBus bus;
    sim::DecoderChipModel chip;
    test::SimI2cMaster master{bus};
    CI2cDevice device;
    HalBusFunctionTable busTable{};
};

// The path's interrupt unit, video and audio decoders and infrared decoder:
// each records "unit 3", "video 0" ... for its power slot.
class FakePath {
public:
    FakePath() {
        unit.SetPowerState = [](InterruptUnitOps* t, ULONG s, ULONG) { return Record(t->Context, "unit", s); };
        unit.Context = this;
        video.SetPowerState = [](VideoDecoderOps* t, ULONG s, ULONG) { return Record(t->State, "video", s); };
        video.State = this;
        audio.SetPowerState = [](AudioDecoderOps* t, ULONG s, ULONG) { return Record(t->State, "audio", s); };
        audio.State = this;
        ir.SetPowerState = [](IrDecoderOps* t, ULONG s) { return Record(t->State, "ir", s); };
        ir.State = this;
        params.InterruptUnit = &unit;
        params.VideoDecoder = &video;
        params.AudioDecoder = &audio;
        params.IrDecoder = &ir;
    }
    FakePath(const FakePath&) = delete;
    FakePath& operator=(const FakePath&) = delete;

    InterruptUnitOps unit{};
    VideoDecoderOps video{};
    AudioDecoderOps audio{};
    IrDecoderOps ir{};
    DecoderOpenParams params{};
    std::vector<std::string> calls;

private:
    static RESULT Record(PVOID self, const char* who, ULONG state) {
        static_cast<FakePath*>(self)->calls.push_back(std::string(who) + " " + std::to_string(state));
        return RES_OK;
    }
};

// Every decoder test starts and ends with empty driver-wide records.
class DecoderChipTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        DecoderComponents_ResetGlobals();
        PoolCheckedTest::SetUp();
    }
    void TearDown() override {
        PoolCheckedTest::TearDown();
        DecoderComponents_ResetGlobals();
    }
};

} // namespace ocq::decoder_test
