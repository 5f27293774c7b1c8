// The digital capture filter of an ISDB-T card end to end: the driver loaded
// through the Plug and Play manager on the "550x-isdbt" board profile offers
// "5500 BDA Digital Capture ISDBT" behind its ISDB-T tuner filter, and the
// filter's transport output pin delivers frames of 175 packets: nothing
// while the ISDB-T front end is tuned where no carrier is, the board's
// carrier's programme once it is tuned to it (the demodulator sends the
// stream into the bridge's transport-stream input while it holds lock), and
// again after the card slept and woke with the capture running.
#include "driver/card/DeviceObject.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/TsPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550xIsdbt.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/TsStreamCheck.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

    // Opens the ISDB-T path's digital capture filter (links[0]) and makes
    // its transport output pin.
    void OpenTransportPin() {
        const auto links = platform::ksclient::ListInterfaces(KSCATEGORY_BDA_RECEIVER_COMPONENT,
                                                              device_->PhysicalDeviceObject());
        ASSERT_FALSE(links.empty());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
        auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
        *format = {};
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->SampleSize = TS_CAPTURE_FRAME_SIZE;
        format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
        format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(1, format, sizeof(KSDATAFORMAT), &pin_));
    }
    void RunPin() {
        ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_ACQUIRE));
        ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));
        ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(8, TS_CAPTURE_FRAME_SIZE));
    }
    // Collects `frames` full frames into *stream, each buffer queued again
    // as it comes back.
    void Collect(int frames, std::vector<uint8_t>* stream) {
        KsPin::Completed done;
        for (int f = 0; f < frames; ++f) {
            ASSERT_TRUE(pin_->WaitCompleted(2000, &done)) << "frame " << f;
            ASSERT_EQ(STATUS_SUCCESS, done.status);
            ASSERT_EQ(TS_CAPTURE_FRAME_SIZE, done.Header().DataUsed);
            stream->insert(stream->end(), done.data, done.data + TS_CAPTURE_FRAME_SIZE);
            ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(1, TS_CAPTURE_FRAME_SIZE));
        }
    }

    sim::Board550xIsdbt board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    Application app_{41};
    std::unique_ptr<KsFilter> filter_;
    std::unique_ptr<KsPin> pin_;
};

// The ISDB-T front end of path 0 powered and tuned to a frequency.
RESULT TuneIsdbt(CDeviceObject& card, uint32_t frequencyHz) {
    CFrontEnd* frontEnd = card.paths.Get(0)->frontEnd;
    if (!frontEnd) return RES_NOT_FOUND;
    // The type-54 front end answers the power request without acting on
    // it; the tune powers what it needs.
    frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL);
    TuneRequest request;
    std::fill(std::begin(request.Words), std::end(request.Words), 0xFFFFFFFFu);
    request.Words[0] = frequencyHz;
    return frontEnd->Tune(&request, TuneRequestSize(TUNER_STANDARD_ISDBT), TUNER_STANDARD_ISDBT);
}

TEST_F(DigitalCapture550xIsdbtTest, TheTransportPinDeliversTheTunedCarriersStreamAndNothingWithoutOne) {
    const auto links = platform::ksclient::ListInterfaces(KSCATEGORY_BDA_RECEIVER_COMPONENT,
                                                          device_->PhysicalDeviceObject());
    // The ISDB-T path's receiver, and the DMB-TH one of the tuner module's path.
    ASSERT_EQ(2u, links.size());
    EXPECT_EQ(u"5500 BDA Digital Capture ISDBT", links[0].friendlyName);
    EXPECT_EQ(u"5500 BDA Digital Capture DMBTH", links[1].friendlyName);
    ASSERT_NO_FATAL_FAILURE(OpenTransportPin());

    // Tuned where no carrier is, the demodulator holds no lock and the input
    // receives nothing.
    EXPECT_EQ(RES_OK, TuneIsdbt(*card_, 611'142'857));
    ASSERT_NO_FATAL_FAILURE(RunPin());
    KsPin::Completed done;
    EXPECT_FALSE(pin_->WaitCompleted(500, &done));

    // Tuned to the carrier (the pin stopped meanwhile, so that no data
    // arrives while the test waits for the tune rather than for frames).
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
    while (pin_->Outstanding()) ASSERT_TRUE(pin_->WaitCompleted(100, &done)); // the stop returns them empty
    ASSERT_EQ(RES_OK, TuneIsdbt(*card_, sim::Board550xIsdbt::kIsdbtHz));
    ASSERT_NO_FATAL_FAILURE(RunPin());
    std::vector<uint8_t> stream;
    ASSERT_NO_FATAL_FAILURE(Collect(40, &stream));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
    const sim::TsStreamReport report = sim::CheckTransportStream(stream.data(), stream.size());
    EXPECT_EQ(0u, report.syncErrors);
    EXPECT_EQ(0u, report.continuityErrors);
    EXPECT_TRUE(report.pcrsRise);
    EXPECT_EQ(std::vector<std::string>{"ISDB-T 473143 kHz"}, report.serviceNames);
}

// A capture running when the card sleeps delivers the tuned stream again
// once the card is back in D0, without the application touching the pin:
// the transport-stream port that ran when the card went down starts again
// on the buffers it held.
TEST_F(DigitalCapture550xIsdbtTest, TheTransportPinDeliversAgainAfterTheCardSleepsAndWakes) {
    ASSERT_NO_FATAL_FAILURE(OpenTransportPin());
    ASSERT_EQ(RES_OK, TuneIsdbt(*card_, sim::Board550xIsdbt::kIsdbtHz));
    ASSERT_NO_FATAL_FAILURE(RunPin());
    std::vector<uint8_t> before;
    ASSERT_NO_FATAL_FAILURE(Collect(8, &before));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    // The frames in flight when the card went down come back with what they
    // held; the ones after them are filled after the wake.
    std::vector<uint8_t> around, after;
    ASSERT_NO_FATAL_FAILURE(Collect(8, &around));
    ASSERT_NO_FATAL_FAILURE(Collect(24, &after));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
    const sim::TsStreamReport report = sim::CheckTransportStream(after.data(), after.size());
    EXPECT_EQ(0u, report.syncErrors);
    EXPECT_EQ(0u, report.continuityErrors);
    EXPECT_EQ(std::vector<std::string>{"ISDB-T 473143 kHz"}, report.serviceNames);
}

} // namespace
} // namespace ocq
