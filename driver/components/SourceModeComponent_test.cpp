// The source-mode component on its device model: construction, binding to a
// path's interrupt unit and video decoder, the device programming on events 1
// and 67 (reset pulse, four blocks chosen by input and field rate), power and
// property slots, and runs that never interleave.
#include "driver/components/SourceModeComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/encoders/EncoderBase.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/testing/TestThread.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/sourcemode/SourceModeChip.h"

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;
using Block = sim::SourceModeChip::Block;
// The simulated chip and the CI2cDevice must both get this same value, or the writes would not
// reach the chip.
constexpr UCHAR kAddress = 0x98;
// Used alone as the payload byte it also means polarity 0, so the pulse drives the pin to 0.
constexpr unsigned kResetPin = 5;

// The path's video decoder as the component reads it.
struct FakeVideo {
    // The table's State points back at this object, which is how the captureless lambdas find it.
    // The fake must therefore not be copied or moved once it is built.
    VideoDecoderOps ops{};
    // The defaults describe input 1 with a 50-field standard, so GetFieldRate is not asked unless
    // a test changes the standard.
    ULONG input = 1, standard = 1, sixtyFields = 0;
    RESULT inputResult = RES_OK;
    int fieldRateReads = 0;
    FakeVideo() {
        ops.State = this;
        ops.GetInput = [](VideoDecoderOps* t, ULONG* out) {
            auto* self = static_cast<FakeVideo*>(t->State);
            *out = self->input;
            // The output is written even when a failure is returned, so a test can show that the
            // component ignores the value in that case.
            return self->inputResult;
        };
        ops.GetVideoStandard = [](VideoDecoderOps* t, ULONG* out) {
            *out = static_cast<FakeVideo*>(t->State)->standard;
            return (RESULT)RES_OK;
        };
        ops.GetFieldRate = [](VideoDecoderOps* t, ULONG* out) {
            auto* self = static_cast<FakeVideo*>(t->State);
            ++self->fieldRateReads;
            *out = self->sixtyFields;
            return (RESULT)RES_OK;
        };
    }
};

// The path's interrupt unit: subscriptions by event, raising calls them.
struct FakeUnit {
    InterruptUnitOps ops{};
    // Holds one subscriber per event; a second subscription to the same event would replace the
    // first.
    std::map<ULONG, std::pair<InterruptEventCallback, PVOID>> subscribed;
    // Zero means no subscription fails, because the component never subscribes to event 0.
    ULONG failEvent = 0;
    // The address of a slot serves as the handle and carries the event number: event 67 gets
    // &handles[67], and subtracting the array start gives 67 back. Event numbers must stay below
    // 100.
    ULONG handles[100] = {};
    FakeUnit() {
        ops.Context = this;
        ops.Subscribe = [](InterruptUnitOps* t, PVOID* handle, ULONG id, InterruptEventCallback cb, PVOID ctx) {
            auto* self = static_cast<FakeUnit*>(t->Context);
            if (id == self->failEvent) return (RESULT)RES_NO_MEMORY;
            self->subscribed[id] = {cb, ctx};
            *handle = &self->handles[id];
            return (RESULT)RES_OK;
        };
        ops.Unsubscribe = [](InterruptUnitOps* t, PVOID handle) {
            auto* self = static_cast<FakeUnit*>(t->Context);
            self->subscribed.erase((ULONG)(static_cast<ULONG*>(handle) - self->handles));
            return (RESULT)RES_OK;
        };
    }
    // The callback runs on the calling thread, so the whole device run is normally over when this
    // returns. The map is only searched here, which lets two threads raise events at once as long
    // as no subscription changes meanwhile.
    void Raise(ULONG id) {
        auto it = subscribed.find(id);
        if (it != subscribed.end()) it->second.first(id, it->second.second, 1, &handles[id]);
    }
};

class SourceModeTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bus_.Attach(kAddress, chip_);
        // The component only tests this pointer for null to know whether it is bound, so the
        // address of an int is enough and is never followed.
        params_.DecoderChip = reinterpret_cast<DecoderChipOps*>(&chipTable_);
        params_.InterruptUnit = &unit_.ops;
        params_.VideoDecoder = &video_.ops;
    }
    void TearDown() override {
        // The component goes first because it holds a pointer to the device, and both are gone
        // before the base class finishes.
        component_.reset();
        device_.reset();
        PoolCheckedTest::TearDown();
    }
    CSourceModeComponent* Create(std::vector<UCHAR> payload = {kResetPin}) {
        payload_ = std::move(payload);
        device_ = std::make_unique<CI2cDevice>(&master_, kAddress, nullptr);
        // An empty payload is passed as null with length 0, which the constructor refuses on both
        // counts.
        component_.reset(SourceMode_Create(&os_, device_.get(), &gpio_, payload_.empty() ? nullptr : payload_.data(),
                                           (ULONG)payload_.size()));
        return component_.get();
    }
    CSourceModeComponent* Bound() {
        CSourceModeComponent* c = Create();
        EXPECT_EQ(RES_OK, c->GetStatus());
        EXPECT_EQ(RES_OK, c->Attach(&params_));
        // Drops the pulse recorded at construction, so the tests count pulses and blocks from
        // zero.
        chip_.Clear();
        return c;
    }
    // The four blocks expected of one pass, in the order Program writes them. G is passed in
    // because it depends on the field rate for the last filter row.
    static std::vector<Block> Run(ULONG input, bool fifty, UCHAR g) {
        return {{0x40, {(uint8_t)(fifty ? 0xC0 : 0xC1), 0x02, 0x00, 0x00, 0x08, 0x80}},
                {0x60, {0xE2, 0x00}},
                {0x72, {0x00}},
                {0x48, FilterFor(input, g)}};
    }
    // Covers inputs 1 and 2 and those served by the default row; inputs 0 and 3 to 6 use a row
    // that is not built here.
    static Bytes FilterFor(ULONG input, UCHAR g) {
        if (input == 1 || input == 2)
            return {0x02, 0xEF, 0x12, 0x12, 0xD8, 0xCF, 0xE6, 0xE4, 0xE4, 0x62, 0x80, 0x10, 0x0C, 0xA0, 0x94, g};
        return {0x02, 0x63, 0x12, 0x12, 0x58, 0x4F, 0xE6, 0xE4, 0xC4, 0x62, 0x80, 0x00, 0x00, 0xA0, 0x94, g};
    }

    sim::I2cBus bus_;
    sim::GpioPins pins_{32};
    sim::SourceModeChip chip_{pins_, kResetPin};
    test::SimI2cMaster master_{bus_};
    test::PinsGpio gpio_{pins_};
    frame_test::FakeDeviceObject pdo_;
    frame_test::TestOsServices os_{pdo_.get()};
    std::unique_ptr<CI2cDevice> device_;
    std::unique_ptr<CSourceModeComponent> component_;
    std::vector<UCHAR> payload_;
    FakeVideo video_;
    FakeUnit unit_;
    int chipTable_ = 0;
    DecoderOpenParams params_{};
};

TEST_F(SourceModeTest, AnEmptyPayloadLeavesTheComponentUnusable) {
    ASSERT_NE(nullptr, Create({}));
    EXPECT_EQ(RES_NOT_INITIALIZED, component_->GetStatus());
    EXPECT_EQ(RES_NOT_INITIALIZED, component_->SetPowerState(0));
    // A usable one pulses the reset line once at construction.
    ASSERT_NE(nullptr, Create());
    EXPECT_EQ(RES_OK, component_->GetStatus());
    // The constructor pulses the pin but does not call Program, hence one reset and no blocks.
    EXPECT_EQ(chip_.Resets().size(), 1u);
    EXPECT_TRUE(chip_.Blocks().empty());
}

TEST_F(SourceModeTest, InputEventProgramsTheDeviceAfterAResetPulse) {
    CSourceModeComponent* c = Bound();
    ASSERT_EQ(unit_.subscribed.size(), 2u);
    video_.input = 1;
    // The input event does not re-read this; the flag used below comes from the read in Attach,
    // which saw the same value.
    video_.standard = 1; // 50 fields
    unit_.Raise(DECODER1_EVENT_INPUT_CHANGED);
    EXPECT_EQ(chip_.Blocks(), Run(1, true, 0x94));
    EXPECT_EQ(chip_.FieldsPerSecond(), 50u) << "the chip set for the source's field rate";
    // 0xEF is the second byte of the filter block, value A of the row for inputs 1 and 2.
    EXPECT_EQ(chip_.Route(), 0xEF);
    auto resets = chip_.Resets();
    ASSERT_EQ(resets.size(), 1u);
    // The pulse is the single 10 ms sleep between the two SetPin calls; the sleeps before and
    // after it do not count.
    EXPECT_EQ(resets[0].lengthNs, 10'000'000u);
    EXPECT_EQ(resets[0].blocksBefore, 0u) << "the pulse comes before the blocks";
    const auto history = pins_.History(kResetPin);
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history.back().timeNs - history[history.size() - 2].timeNs, 10'000'000u);

    // Input 9 at 50 fields: the last row with G = 0x18; at 60 fields 0x20.
    chip_.Clear();
    video_.input = 9;
    unit_.Raise(DECODER1_EVENT_INPUT_CHANGED);
    EXPECT_EQ(chip_.Blocks(), Run(9, true, 0x18));
    chip_.Clear();
    video_.standard = 2;
    // Only the standard is re-read, so input 9 is kept from the event before.
    unit_.Raise(DECODER1_EVENT_FIELD_RATE);
    EXPECT_EQ(chip_.Blocks(), Run(9, false, 0x20));
    EXPECT_EQ(chip_.FieldsPerSecond(), 60u);
    // Standard 0: the field rate comes from the decoder's own detection.
    chip_.Clear();
    video_.standard = 0;
    video_.sixtyFields = 0;
    unit_.Raise(DECODER1_EVENT_FIELD_RATE);
    // One call in total: standards 1 and 2 were decided from the lists without asking for the
    // field rate.
    EXPECT_EQ(video_.fieldRateReads, 1);
    EXPECT_TRUE(c->FiftyFields());
    // A failing re-read leaves the device alone.
    chip_.Clear();
    video_.inputResult = RES_READ_FAILED;
    // RUN_INPUT alone, without RUN_ALWAYS, so the failed read stops the pass before the reset
    // pulse.
    unit_.Raise(DECODER1_EVENT_INPUT_CHANGED);
    EXPECT_TRUE(chip_.Blocks().empty());
}

// The device refuses its first block: the run ends there (nothing more is
// written) and the device, reset by the run's pulse, is not programmed; the
// next event's run programs it whole.
TEST_F(SourceModeTest, ARefusedFirstBlockEndsTheRunAndTheNextEventProgramsTheDevice) {
    Bound();
    video_.input = 1;
    video_.standard = 2; // 60 fields
    unit_.Raise(DECODER1_EVENT_INPUT_CHANGED);
    ASSERT_TRUE(chip_.Programmed());
    chip_.Clear();
    chip_.NakRegister(sim::SourceModeChip::kModeBlock);
    unit_.Raise(DECODER1_EVENT_FIELD_RATE);
    // The pulse precedes the first write, so it is recorded although that write is refused.
    EXPECT_EQ(chip_.Resets().size(), 1u);
    EXPECT_EQ(chip_.Blocks(), (std::vector<Block>{{0x40, {}}})) << "the refused sub-address, then nothing";
    EXPECT_FALSE(chip_.Programmed());
    EXPECT_EQ(chip_.FieldsPerSecond(), std::nullopt);
    chip_.NakRegister(sim::SourceModeChip::kModeBlock, false);
    // A field-rate event is enough to recover, because each pass writes the blocks from the
    // beginning and not just the changed value.
    unit_.Raise(DECODER1_EVENT_FIELD_RATE);
    EXPECT_TRUE(chip_.Programmed());
    EXPECT_EQ(chip_.FieldsPerSecond(), 60u);
}

TEST_F(SourceModeTest, WithoutResetPinTheDeviceIsProgrammedWithoutPulse) {
    // 32 survives the 0x7F mask and is the first number that means no reset pin.
    ASSERT_NE(nullptr, Create({32}));
    ASSERT_EQ(RES_OK, component_->Attach(&params_));
    unit_.Raise(DECODER1_EVENT_INPUT_CHANGED);
    EXPECT_TRUE(chip_.Resets().empty());
    EXPECT_EQ(chip_.Blocks().size(), 4u);
}

TEST_F(SourceModeTest, AttachRulesAndAFailingSubscription) {
    CSourceModeComponent* c = Create();
    EXPECT_EQ(RES_INVALID_ARG, c->Attach(nullptr));
    DecoderOpenParams noVideo = params_;
    noVideo.VideoDecoder = nullptr;
    // The refused block has a decoder chip entry, so the later Attach succeeds only because the
    // component cleared its copy.
    EXPECT_EQ(RES_INVALID_ARG, c->Attach(&noVideo));
    // The input event is subscribed second, so failing it leaves the first subscription to be
    // rolled back.
    unit_.failEvent = DECODER1_EVENT_INPUT_CHANGED;
    EXPECT_EQ(RES_NO_MEMORY, c->Attach(&params_));
    EXPECT_TRUE(unit_.subscribed.empty()) << "the event-1 subscription is removed";
    unit_.failEvent = 0;
    ASSERT_EQ(RES_OK, c->Attach(&params_));
    EXPECT_EQ(RES_CONFLICT, c->Attach(&params_));
    EXPECT_EQ(unit_.subscribed.size(), 2u);
    EXPECT_EQ(RES_OK, c->Detach());
    EXPECT_TRUE(unit_.subscribed.empty());
    // Bound again, then deleted bound: the destructor unsubscribes.
    ASSERT_EQ(RES_OK, c->Attach(&params_));
    component_.reset();
    EXPECT_TRUE(unit_.subscribed.empty());
}

TEST_F(SourceModeTest, PowerAndPropertySlots) {
    CSourceModeComponent* c = Bound();
    EXPECT_EQ(RES_OK, c->SetPowerState(3));
    EXPECT_TRUE(chip_.Blocks().empty());
    // States above 3 are refused before anything is stored, so the read below still gives 3.
    EXPECT_EQ(RES_INVALID_ARG, c->SetPowerState(5));
    ULONG state = 0;
    EXPECT_EQ(RES_OK, c->GetPowerState(&state));
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(RES_OK, c->SetPowerState(0));
    EXPECT_EQ(chip_.Blocks().size(), 4u) << "the return to working programs the device";

    ULONG value = 0x55;
    EXPECT_EQ(RES_OK, c->SetProperty(1, 4, &value));
    EXPECT_EQ(RES_INVALID_ARG, c->SetProperty(2, 4, &value));
    // A zero size is tested before the exact size, hence RES_NULL_ARG and not RES_INVALID_ARG.
    EXPECT_EQ(RES_NULL_ARG, c->SetProperty(1, 0, &value));
    value = 0;
    EXPECT_EQ(RES_OK, c->GetProperty(1, 4, &value));
    EXPECT_EQ(value, 0x55u);
    EncoderPropertyInfo info{};
    EXPECT_EQ(RES_OK, c->GetPropertyInfo(1, sizeof(info), &info));
    EXPECT_EQ(info.Kind, (ULONG)ENCODER_PROPERTY_MASK);
    EXPECT_EQ(info.Current, 0x55u);
    // The size must match the record exactly; 31 is refused although the buffer is large enough.
    EXPECT_EQ(RES_INVALID_ARG, c->GetPropertyInfo(1, 31, &info));
}

TEST_F(SourceModeTest, RunsOnTwoThreadsNeverInterleave) {
    // Without a reset pin: the runs wait on nothing but the bus, so the two
    // threads overlap as much as they can.
    ASSERT_NE(nullptr, Create({32}));
    ASSERT_EQ(RES_OK, component_->Attach(&params_));
    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { unit_.Raise(DECODER1_EVENT_FIELD_RATE); });
        std::thread b([&] { unit_.Raise(DECODER1_EVENT_INPUT_CHANGED); });
        a.join();
        b.join();
    }
    const auto blocks = chip_.Blocks();
    ASSERT_FALSE(blocks.empty());
    // The number of passes is not fixed: two events in a round may merge into one, so 20 rounds
    // give 20 to 40 passes of four blocks. Only the grouping can be checked.
    ASSERT_EQ(blocks.size() % 4, 0u);
    for (size_t i = 0; i < blocks.size(); i += 4) {
        EXPECT_EQ(blocks[i].subAddress, 0x40) << i;
        EXPECT_EQ(blocks[i + 1].subAddress, 0x60) << i;
        EXPECT_EQ(blocks[i + 2].subAddress, 0x72) << i;
        EXPECT_EQ(blocks[i + 3].subAddress, 0x48) << i;
    }
}

// With the reset pin: each run sleeps through its pulse, so an event that
// comes during a run waits for it (the run repeats with fresh values) and
// every run's pulse ends before its own four blocks.
TEST_F(SourceModeTest, RunsWithResetPulsesOnTwoThreadsNeverInterleave) {
    Bound();
    for (int round = 0; round < 5; ++round) {
        platform::TestThread a("field rate", [&] { unit_.Raise(DECODER1_EVENT_FIELD_RATE); });
        platform::TestThread b("input", [&] { unit_.Raise(DECODER1_EVENT_INPUT_CHANGED); });
        a.Join();
        b.Join();
    }
    const auto blocks = chip_.Blocks();
    const auto resets = chip_.Resets();
    ASSERT_EQ(blocks.size() % 4, 0u);
    // Both threads are joined in each round, so every round has at least one complete pass.
    ASSERT_GE(blocks.size(), 4u * 5);
    ASSERT_EQ(resets.size(), blocks.size() / 4) << "one pulse per run";
    for (size_t run = 0; run < resets.size(); ++run) {
        // Pass 0 must start with no blocks written, pass 1 with 4, pass 2 with 8; a pulse in the
        // middle of another pass would break this series.
        EXPECT_EQ(resets[run].blocksBefore, 4 * run) << run;
        EXPECT_EQ(resets[run].lengthNs, 10'000'000u) << run;
        EXPECT_EQ(blocks[4 * run].subAddress, 0x40) << run;
        EXPECT_EQ(blocks[4 * run + 3].subAddress, 0x48) << run;
    }
}

} // namespace
} // namespace ocq
