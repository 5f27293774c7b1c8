// The analog crossbar filter of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile (tuner,
// composite and S-Video connectors on path 0, variant-1 decoders), the
// crossbar found by its category and opened as an application does, routed
// through PROPSETID_VIDCAP_CROSSBAR onto the decoders.
#include "driver/card/DeviceObject.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/CrossbarFilter.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/CallerContext.h"
#include "sim/board/Board550x.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

// Path 0's inputs: tuner video 0 and audio 1, composite video 2 and audio 3,
// S-Video 4 (sharing the composite audio pin); outputs 5 and 6.
constexpr ULONG kTunerVideo = 0, kTunerAudio = 1, kComposite = 2, kCompositeAudio = 3, kSVideo = 4;

class Crossbar550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
        ASSERT_NE(nullptr, path_->crossbar);
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_CROSSBAR, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        link_ = links[0].symbolicLink;
    }
    void TearDown() override {
        filters_.clear();
        StartedCardTest::TearDown();
    }

    KsFilter* Open(Application& app) {
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link_, &filter));
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }

    template <typename Record>
    NTSTATUS Call(KsFilter* filter, Application& app, ULONG id, ULONG flags, Record* record) {
        auto* request = static_cast<Record*>(app.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(app.Allocate(sizeof(Record)));
        *request = *record;
        request->Property.Set = PROPSETID_VIDCAP_CROSSBAR;
        request->Property.Id = id;
        request->Property.Flags = flags;
        *data = *request;
        const NTSTATUS status = filter->Property(request, sizeof(Record), data, sizeof(Record));
        *record = *data;
        return status;
    }
    NTSTATUS Route(KsFilter* filter, Application& app, ULONG input, ULONG output, ULONG* canRoute = nullptr) {
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = input;
        route.IndexOutputPin = output;
        const NTSTATUS status = Call(filter, app, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET, &route);
        if (canRoute) *canRoute = route.CanRoute;
        return status;
    }
    ULONG Routed(KsFilter* filter, Application& app, ULONG output) {
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexOutputPin = output;
        EXPECT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_GET, &route));
        return route.IndexInputPin;
    }
    ULONG VideoInput() {
        ULONG input = 0xFF;
        EXPECT_EQ(RES_OK, path_->videoAdapter->GetInput(&input));
        return input;
    }
    ULONG Muted() {
        ULONG muted = 0xFF;
        EXPECT_EQ(RES_OK, path_->audioAdapter->GetValue(AUDIO_VALUE_MUTE, 0, &muted));
        return muted;
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    std::u16string link_;
    // The applications outlive their filters, which TearDown closes.
    Application& App(platform::ProcessId id) {
        apps_.push_back(std::make_unique<Application>(id));
        return *apps_.back();
    }
    std::vector<std::unique_ptr<Application>> apps_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

TEST_F(Crossbar550xTest, ThePinsOfTheBoardsConnectorsAndWhereTheyRoute) {
    Application& app = App(21);
    KsFilter* filter = Open(app);
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_CAPS, KSPROPERTY_TYPE_GET, &caps));
    EXPECT_EQ(5u, caps.NumberOfInputs);
    EXPECT_EQ(2u, caps.NumberOfOutputs);

    struct Case {
        KSPIN_DATAFLOW direction;
        ULONG index, type, related;
    } cases[] = {
        {KSPIN_DATAFLOW_IN, kTunerVideo, KS_PhysConn_Video_Tuner, kTunerAudio},
        {KSPIN_DATAFLOW_IN, kTunerAudio, KS_PhysConn_Audio_Tuner, kTunerVideo},
        {KSPIN_DATAFLOW_IN, kComposite, KS_PhysConn_Video_Composite, kCompositeAudio},
        {KSPIN_DATAFLOW_IN, kSVideo, KS_PhysConn_Video_SVideo, kCompositeAudio}, // the shared audio pin
        {KSPIN_DATAFLOW_OUT, 0, KS_PhysConn_Video_VideoDecoder, 1},
        {KSPIN_DATAFLOW_OUT, 1, KS_PhysConn_Audio_AudioDecoder, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        KSPROPERTY_CROSSBAR_PININFO_S info{};
        info.Direction = c.direction;
        info.Index = c.index;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_PININFO, KSPROPERTY_TYPE_GET, &info));
        EXPECT_EQ(c.type, info.PinType);
        EXPECT_EQ(c.related, info.RelatedPinIndex);
    }
    // The tuner's medium is the one the factory made unique for the card and
    // path (PCI device number 3 in the second byte, path 0).
    KSPROPERTY_CROSSBAR_PININFO_S tuner{};
    tuner.Direction = KSPIN_DATAFLOW_IN;
    tuner.Index = kTunerVideo;
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_PININFO, KSPROPERTY_TYPE_GET, &tuner));
    EXPECT_EQ(CROSSBAR_TUNER_VIDEO_MEDIUM, tuner.Medium.Set);
    EXPECT_EQ(card_->tableSlot << 16 | card_->pciDeviceNumber << 8, tuner.Medium.Id);
    KSPROPERTY_CROSSBAR_PININFO_S beyond{};
    beyond.Direction = KSPIN_DATAFLOW_IN;
    beyond.Index = 5;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(filter, app, KSPROPERTY_CROSSBAR_PININFO, KSPROPERTY_TYPE_GET, &beyond));

    struct RouteCase {
        ULONG input, output, canRoute;
    } routes[] = {
        {kComposite, 0, 1}, {kCompositeAudio, 1, 1},   {kCompositeAudio, 0, 0},
        {kSVideo, 1, 0},    {CROSSBAR_NO_ROUTE, 1, 1}, {CROSSBAR_NO_ROUTE, 0, 0},
        {5, 0, 0},
    };
    for (const RouteCase& r : routes) {
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = r.input;
        route.IndexOutputPin = r.output;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_CAN_ROUTE, KSPROPERTY_TYPE_GET, &route));
        EXPECT_EQ(r.canRoute, route.CanRoute) << r.input << " to " << r.output;
    }
}

TEST_F(Crossbar550xTest, TheFirstApplicationGetsTheTunerAndRoutesTheDecoders) {
    Application& app = App(22);
    KsFilter* filter = Open(app);
    // Opened on a system from major version 6 on by an application that may
    // own the path: the tuner is routed.
    EXPECT_EQ(kTunerVideo, Routed(filter, app, 0));
    EXPECT_EQ(kTunerAudio, Routed(filter, app, 1));
    EXPECT_EQ(0u, VideoInput());

    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, kSVideo, 0));
    EXPECT_EQ(3u, VideoInput()) << "the S-Video connector's video decoder input";
    EXPECT_EQ(kSVideo, Routed(filter, app, 0));
    // An input to the wrong output changes nothing.
    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, kTunerAudio, 0));
    EXPECT_EQ(kSVideo, Routed(filter, app, 0));

    // No input on the audio output mutes the audio decoder; a get reports
    // no route while it is muted, and a route unmutes it.
    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, CROSSBAR_NO_ROUTE, 1));
    EXPECT_EQ(1u, Muted());
    EXPECT_EQ(CROSSBAR_NO_ROUTE, Routed(filter, app, 1));
    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, kCompositeAudio, 1));
    EXPECT_EQ(0u, Muted());
    EXPECT_EQ(kCompositeAudio, Routed(filter, app, 1));

    // A decoder switched behind the crossbar's back: the next get follows it.
    ASSERT_EQ(RES_OK, path_->videoAdapter->SetInput(1));
    EXPECT_EQ(kComposite, Routed(filter, app, 0));
}

// CAN_ROUTE answers whether an input may go to an output: each input to
// the output of its kind, no input to the audio output (a mute); after
// routes set through the framework the answers stand, and a pairing it
// refuses changes no route.
TEST_F(Crossbar550xTest, CanRouteAndARouteSetReportWhichInputsReachWhichOutput) {
    Application& app = App(25);
    KsFilter* filter = Open(app);
    struct Case {
        ULONG input, output, canRoute;
    };
    const Case cases[] = {
        {kTunerVideo, 0, 1},        {kComposite, 0, 1},       {kSVideo, 0, 1},
        {kTunerAudio, 0, 0},        {kCompositeAudio, 0, 0},  {kTunerAudio, 1, 1},
        {kCompositeAudio, 1, 1},    {kComposite, 1, 0},       {CROSSBAR_NO_ROUTE, 1, 1},
        {CROSSBAR_NO_ROUTE, 0, 0},  {5, 0, 0},                {kComposite, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " to " << c.output);
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = c.input;
        route.IndexOutputPin = c.output;
        route.CanRoute = 7;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_CAN_ROUTE, KSPROPERTY_TYPE_GET, &route));
        EXPECT_EQ(c.canRoute, route.CanRoute);
        EXPECT_EQ(c.input, route.IndexInputPin);
        EXPECT_EQ(c.output, route.IndexOutputPin);
    }

    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, kComposite, 0));
    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, kTunerAudio, 0)) << "refused without an error";
    EXPECT_EQ(kComposite, Routed(filter, app, 0));
    ASSERT_EQ(STATUS_SUCCESS, Route(filter, app, CROSSBAR_NO_ROUTE, 1));
    for (const Case& c : cases) {
        KSPROPERTY_CROSSBAR_ROUTE_S route{};
        route.IndexInputPin = c.input;
        route.IndexOutputPin = c.output;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, app, KSPROPERTY_CROSSBAR_CAN_ROUTE, KSPROPERTY_TYPE_GET, &route));
        EXPECT_EQ(c.canRoute, route.CanRoute) << c.input << " to " << c.output << " after the routes";
    }
}

TEST_F(Crossbar550xTest, AnotherApplicationMayNotRouteThePathTheFirstOwns) {
    Application& owner = App(23);
    Application& other = App(24);
    // The owner's capture pin holds the path's video.
    PEPROCESS process = platform::CallerProcessObject(owner.Id());
    card_->pathManager->SetOwner(process, RESOURCE_VIDEO, 0, 0);
    KsFilter* second = Open(other);
    EXPECT_EQ(kTunerAudio, Routed(second, other, 1)) << "the start's route of the board's initial connector";
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Route(second, other, kComposite, 0));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Route(second, other, CROSSBAR_NO_ROUTE, 1));
    EXPECT_EQ(0u, Muted());
    EXPECT_EQ(0u, VideoInput()) << "the board's initial connector, the tuner";

    KsFilter* first = Open(owner);
    EXPECT_EQ(STATUS_SUCCESS, Route(first, owner, kComposite, 0));
    EXPECT_EQ(1u, VideoInput());
    card_->pathManager->SetOwner(process, RESOURCE_VIDEO, 1, 0);
}

} // namespace
} // namespace ocq
