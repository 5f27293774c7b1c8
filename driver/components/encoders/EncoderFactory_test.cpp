// CreateEncoder by sub-type, the pin-driven encoder of sub-type 128, and the
// property rules every encoder shares.
#include "driver/components/encoders/EncoderProperties.h"
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/components/encoders/GpioEncoder.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ocq {
namespace {

using Calls = std::vector<std::string>;

// The encoders made here hold no chip or bus; what they do shows up in the calls recorded by gpio_
// and in the pulse history of pins_. Each test owns its encoder as a local, so it is destroyed
// before the services in this fixture.
class EncoderFactoryTest : public frame_test::PoolCheckedTest {
protected:
    std::unique_ptr<CEncoderBase> Create(ULONG subType, std::vector<UCHAR> parameters) {
        // The config carries only a pointer to the parameter bytes, so the fixture keeps them
        // beyond this call. A second Create replaces them; tests making two encoders are done with
        // the first by then.
        parameters_ = std::move(parameters);
        const EncoderConfig config = {subType, 0x40, (UCHAR)parameters_.size(), parameters_.data()};
        return std::unique_ptr<CEncoderBase>(CreateEncoder(config, nullptr, &gpio_, nullptr, &os_));
    }

    sim::GpioPins pins_{32};
    // Members are built in declaration order: gpio_ needs pins_, and os_ needs pdo_, so neither
    // pair may be swapped.
    test::PinsGpio gpio_{pins_};
    frame_test::FakeDeviceObject pdo_;
    frame_test::TestOsServices os_{pdo_.get()};
    std::vector<UCHAR> parameters_;
};

TEST_F(EncoderFactoryTest, SubTypesWithoutAModelGiveNoEncoder) {
    // These values lie beside the valid sub-types 0, 5 and 128, so a range check in place of exact
    // matches would be caught.
    for (ULONG subType : {1u, 2u, 4u, 127u, 129u}) {
        SCOPED_TRACE(subType);
        EXPECT_EQ(nullptr, Create(subType, {1, 1}));
    }
    EXPECT_TRUE(gpio_.calls.empty());
}

// Parameter byte 1 the reset pin, byte 2 the enable pin with its polarity in
// bit 7: the reset pulse at construction, then the enable line by state.
TEST_F(EncoderFactoryTest, ThePinEncoderPulsesResetAndDrivesItsEnableLine) {
    // Taken before Create because the reset pulse, with its wait, happens during construction.
    const uint64_t start = platform::ClockNowNs();
    // 0x84 is 0x80 + 4: pin 4 with the polarity bit set, which the steps below show as active low.
    auto encoder = Create(128, {0, 3, 0x84});
    ASSERT_NE(nullptr, encoder);
    EXPECT_EQ(RES_OK, static_cast<CGpioEncoder*>(encoder.get())->Status());
    // The direction mask 0x8 is 1 << 3, the reset pin alone; the enable pin is not touched until a
    // state change.
    EXPECT_EQ((Calls{"dir 0x8", "pin 3=0", "pin 3=1"}), gpio_.calls);
    // The length of the last low pulse, converted from milliseconds to nanoseconds; value_or(0)
    // makes a missing pulse fail the comparison.
    EXPECT_EQ(CGpioEncoder::RESET_PULSE_MS * 1'000'000ull, pins_.LastPulseNs(3, false).value_or(0));
    EXPECT_GE(platform::ClockNowNs() - start, 40'000'000ull);

    gpio_.calls.clear();
    struct Step {
        ULONG state;
        RESULT result;
        Calls calls;
    };
    // Pin 4, active low.
    const Step steps[] = {
        {ENCODER_STATE_READY, RES_OK, {"pin 4=0"}},
        {ENCODER_STATE_RUNNING, RES_OK, {"pin 4=0"}},
        {ENCODER_STATE_STOPPED_AFTER_RUN, RES_OK, {"pin 4=1"}},
        {ENCODER_STATE_STOPPED, RES_OK, {}},
        {ENCODER_STATE_PAUSED, RES_OK, {}},
        {4, RES_INVALID_ARG, {}},
        {ENCODER_STATE_TRANSITION, RES_INVALID_ARG, {}},
    };
    // The steps run in order on one encoder. Running writes the enable level again although ready
    // has already set it, while stopped and paused are accepted without a write. 4 is no state
    // bit, and 128 is only ever reported, so both are refused.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        gpio_.calls.clear();
        EXPECT_EQ(step.result, encoder->SetState(step.state));
        EXPECT_EQ(step.calls, gpio_.calls);
    }
    // The minor version starts at 9 so that a written 0 differs from an untouched variable.
    ULONG major = 0, minor = 9;
    EXPECT_EQ(RES_OK, encoder->GetVersion(&major, &minor));
    EXPECT_EQ(5u, major);
    EXPECT_EQ(0u, minor);
}

// With one parameter byte there is neither a reset nor an enable line.
TEST_F(EncoderFactoryTest, APinEncoderWithOneParameterByteChangesStateWithoutTouchingTheGpio) {
    auto encoder = Create(128, {1});
    ASSERT_NE(nullptr, encoder);
    // These are the six settable states, including reset.
    for (ULONG state : {1u, 8u, 32u, 64u, 2u, 16u}) EXPECT_EQ(RES_OK, encoder->SetState(state)) << state;
    EXPECT_TRUE(gpio_.calls.empty());
    // A pin of 32 or more is none as well.
    auto high = Create(128, {0, 40, 0x7F});
    for (ULONG state : {1u, 8u, 64u}) EXPECT_EQ(RES_OK, high->SetState(state)) << state;
    EXPECT_TRUE(gpio_.calls.empty());
}

TEST_F(EncoderFactoryTest, APinEncoderWithoutItsOsObjectsIsNotUsable) {
    // Set before Create, since the encoder obtains its OS objects while it is constructed.
    os_.failDelay = true;
    auto encoder = Create(128, {0, 3});
    ASSERT_NE(nullptr, encoder) << "the factory keeps it";
    EXPECT_EQ(RES_NOT_INITIALIZED, encoder->SetState(ENCODER_STATE_READY));
    EncoderPropertyInfo info{};
    // Id and size are both valid here, so the refusal can only come from the unusable object.
    EXPECT_EQ(RES_NOT_INITIALIZED, encoder->GetPropertyInfo(0, 1, sizeof(info), &info));
    EXPECT_TRUE(gpio_.calls.empty());
}

TEST_F(EncoderFactoryTest, ThePinEncoderDescribesItsFixedProperties) {
    auto encoder = Create(128, {1});
    struct Row {
        ULONG id;
        EncoderPropertyInfo info;
        ULONG value; // GetProperty; 0xFFFFFFFF: refused with 9
    };
    const Row rows[] = {
        {1, {ENCODER_PROPERTY_MASK, 0, 1, 0, 0, 1, 1, 0}, 1},
        {2, {ENCODER_PROPERTY_MASK, 0, 1, 0, 0, 1, 1, 0}, 0xFFFFFFFF},
        {3, {ENCODER_PROPERTY_MASK, 0, 6, 0, 0, 2, 2, 0}, 0xFFFFFFFF},
        {50, {ENCODER_PROPERTY_MASK, 0, 3, 0, 0, 2, 2, 0}, 2},
        {51, {ENCODER_PROPERTY_RANGE, 0, 1250000, 10000000, 125000, 7000000, 7000000, 0}, 7000000},
        {52, {ENCODER_PROPERTY_RANGE, 0, 1250000, 10000000, 125000, 7000000, 7000000, 0}, 7000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EncoderPropertyInfo info{};
        ASSERT_EQ(RES_OK, encoder->GetPropertyInfo(0, row.id, sizeof(info), &info));
        // The record is eight ULONGs without padding, so comparing all 32 bytes also checks the
        // unused words.
        EXPECT_EQ(0, std::memcmp(&row.info, &info, sizeof(info)));
        ULONG value = 0;
        EXPECT_EQ(row.value == 0xFFFFFFFF ? RES_INVALID_ARG : RES_OK, encoder->GetProperty(row.id, 4, &value));
        if (row.value != 0xFFFFFFFF) {
            EXPECT_EQ(row.value, value);
        }
        // Ids 2 and 3 accept a set although they refuse a get; for them the value passed is still
        // 0.
        EXPECT_EQ(RES_OK, encoder->SetProperty(row.id, 4, &value));
    }
    EncoderPropertyInfo info{};
    ULONG value = 0;
    EXPECT_EQ(RES_INVALID_ARG, encoder->GetPropertyInfo(0, 53, sizeof(info), &info));
    EXPECT_EQ(RES_INVALID_ARG, encoder->SetProperty(53, 4, &value));
}

// The argument checks of the three property slots, on every kind of encoder
// these rules are shared by.
TEST_F(EncoderFactoryTest, PropertyRecordsAndValuesOfTheWrongSizeAreRefusedWithoutATrace) {
    auto encoder = Create(128, {1});
    EncoderPropertyInfo info;
    // The 0xAB pattern makes a write to any field visible in the comparison below.
    std::memset(&info, 0xAB, sizeof(info));
    const EncoderPropertyInfo before = info;
    EXPECT_EQ(RES_INVALID_ARG, encoder->GetPropertyInfo(0, 1, 31, &info));
    EXPECT_EQ(RES_INVALID_ARG, encoder->GetPropertyInfo(0, 1, 33, &info));
    EXPECT_EQ(0, std::memcmp(&before, &info, sizeof(info))) << "nothing filled";
    EXPECT_EQ(RES_NULL_ARG, encoder->GetPropertyInfo(0, 1, 32, nullptr));
    // Size 0 counts as a missing argument, not a wrong size, even with a valid record.
    EXPECT_EQ(RES_NULL_ARG, encoder->GetPropertyInfo(0, 1, 0, &info));
    ULONG value = 0x12345678;
    EXPECT_EQ(RES_INVALID_ARG, encoder->GetProperty(1, 3, &value));
    EXPECT_EQ(0x12345678u, value);
    EXPECT_EQ(RES_NULL_ARG, encoder->GetProperty(1, 0, &value));
    EXPECT_EQ(RES_NULL_ARG, encoder->SetProperty(1, 4, nullptr));
    EXPECT_EQ(RES_NULL_ARG, encoder->QueryUnsupported(nullptr));
    EXPECT_EQ(RES_NOT_SUPPORTED, encoder->QueryUnsupported(&value));
}

// A list property: the count first, then the values into a list of that size.
TEST(EncoderPropertiesTest, AListGivesItsCountThenItsValues) {
    const ULONG values[] = {256000, 384000};
    const EncoderPropertyRow row = {103, ENCODER_PROPERTY_LIST, 0, 0, 0, 384000, values, 2};
    // The zeroed record is the count request: a null list pointer and a Step of 0.
    EncoderPropertyInfo info{};
    ASSERT_EQ(RES_OK, EncoderProperty_Describe(row, 256000, &info));
    EXPECT_EQ((ULONG)ENCODER_PROPERTY_LIST, info.Kind);
    EXPECT_EQ(2u, info.Step);
    EXPECT_EQ(256000u, info.Current);
    EXPECT_EQ(384000u, info.Default);
    EXPECT_EQ(nullptr, info.ListPointer());

    ULONG list[3] = {7, 7, 7};
    info.SetListPointer(list);
    // Step is the list's capacity on the way in and its value count on the way out. Room for 1
    // against 2 values is refused before anything is copied, so list[0] stays 7.
    info.Step = 1;
    EXPECT_EQ(RES_INVALID_ARG, EncoderProperty_Describe(row, 256000, &info)) << "room for one value only";
    EXPECT_EQ(7u, list[0]);
    // The list pointer is not set again, so this call relies on the refused one having left it in
    // place. With room for 3, two values are copied, Step comes back as 2 and the third entry
    // keeps its 7.
    info.Step = 3;
    ASSERT_EQ(RES_OK, EncoderProperty_Describe(row, 256000, &info));
    EXPECT_EQ(2u, info.Step);
    EXPECT_EQ((std::vector<ULONG>{256000, 384000, 7}), std::vector<ULONG>(list, list + 3));
    EXPECT_EQ(list, info.ListPointer());
}

} // namespace
} // namespace ocq
