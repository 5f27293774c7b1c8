// The custom-format stream pin of a 5631 card end to end: the "5631" board
// profile's path 0 names the sound decoder's capture source as its pin
// interrupt, so the analog capture filter is the variant with the custom
// pin (pin 3); the decoder block's audio block captures two words every
// 2 ms while the capture event is enabled, and the pin collects them.
#include "driver/card/DeviceObject.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/CustomStreamPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board5631.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kCustomPin = 3;

class CustomStream5631Test : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
    }
    void TearDown() override {
        pin_.reset();
        filter_.reset();
        StartedCardTest::TearDown();
    }

    sim::Board5631 board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    Application app_{91};
    std::unique_ptr<KsFilter> filter_;
    std::unique_ptr<KsPin> pin_;
};

// Buffers of 50 consecutive captures: each pair is (n, ~n), n rising by one
// within and across buffers; the first buffer is discontinuous. A pause
// out of RUN stops the captures.
TEST_F(CustomStream5631Test, TheCustomPinCollectsTheSoundDecodersCaptures) {
    PathRecord* path = card_->paths.Get(0);
    ASSERT_NE(nullptr, path->pinInterrupt);
    EXPECT_EQ(ULONG(sim::Board5631::kPinInterruptVector), path->pinInterrupt->vector);
    bool found = false;
    for (const auto& link : platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject())) {
        if (link.friendlyName != u"5631 BDA Analog Capture") continue;
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, &filter_));
        found = true;
    }
    ASSERT_TRUE(found);
    auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
    *format = CustomStreamRange;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(kCustomPin, format, sizeof(KSDATAFORMAT), &pin_));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(3, CUSTOM_STREAM_FRAME_BYTES));

    ULONG previous = 0;
    for (int i = 0; i < 3; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin_->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(CUSTOM_STREAM_FRAME_BYTES, done.Header().DataUsed);
        EXPECT_EQ(i == 0, (done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0);
        ULONG words[100];
        std::memcpy(words, done.data, sizeof(words));
        for (int k = 0; k < 50; ++k) {
            ASSERT_EQ(~words[2 * k], words[2 * k + 1]) << i << " " << k;
            if (previous != 0) {
                ASSERT_EQ(previous + 1, words[2 * k]) << i << " " << k;
            }
            previous = words[2 * k];
        }
    }
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));
    const uint32_t captures = board_.Bridge().Audio().Captures();
    platform::PlatformSleepMs(20);
    EXPECT_EQ(captures, board_.Bridge().Audio().Captures()) << "the capture event is off";
    EXPECT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq
