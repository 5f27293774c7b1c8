// The digital capture filter of an ISDB-T card end to end: the driver loaded
// through the Plug and Play manager on the "550x-isdbt" board profile offers
// "5500 BDA Digital Capture ISDBT" behind its ISDB-T tuner filter, and the
// filter's transport output pin delivers frames of 175 packets that the
// bridge's transport-stream input writes from its packet source.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/TsPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550xIsdbt.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/TsPacketSource.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

class DigitalCapture550xIsdbtTest : public card_test::StartedCardTest {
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

    sim::Board550xIsdbt board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    Application app_{41};
    std::unique_ptr<KsFilter> filter_;
    std::unique_ptr<KsPin> pin_;
};

TEST_F(DigitalCapture550xIsdbtTest, TheTransportPinDeliversFramesOfTheInputsPackets) {
    const auto links = platform::ksclient::ListInterfaces(KSCATEGORY_BDA_RECEIVER_COMPONENT,
                                                          device_->PhysicalDeviceObject());
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ(u"5500 BDA Digital Capture ISDBT", links[0].friendlyName);
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));

    auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
    *format = {};
    format->FormatSize = sizeof(KSDATAFORMAT);
    format->SampleSize = TS_CAPTURE_FRAME_SIZE;
    format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
    format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(1, format, sizeof(KSDATAFORMAT), &pin_));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(8, TS_CAPTURE_FRAME_SIZE));

    uint32_t next = 0;
    for (int f = 0; f < 6; ++f) {
        KsPin::Completed done;
        ASSERT_TRUE(pin_->WaitCompleted(2000, &done)) << "frame " << f;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(TS_CAPTURE_FRAME_SIZE, done.Header().DataUsed);
        if (f == 0) next = sim::TsPacketSource::FirstNumber(done.data, TS_CAPTURE_FRAME_SIZE);
        for (ULONG p = 0; p < TS_CAPTURE_FRAME_SIZE / sim::TsPacketSource::kPacketSize; ++p) {
            const uint8_t* packet = done.data + p * sim::TsPacketSource::kPacketSize;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "frame " << f << " packet " << p;
            if (sim::TsPacketSource::IsTablePacket(packet)) continue; // PAT and PMT
            ASSERT_EQ(next, sim::TsPacketSource::NumberOf(packet)) << "frame " << f << " packet " << p;
            ++next;
        }
        ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(1, TS_CAPTURE_FRAME_SIZE));
    }
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq
