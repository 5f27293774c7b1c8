// The crossbar filter's routes on the streaming card over the modelled 5631
// bridge: the bridge's clock tree, whose decoder callback here grants every
// request and records what reaches it, is asked for a connector's clock
// before the decoders switch. The path's crossbar is the default list
// (tuner, composite on video input 1 and audio input 1, S-Video on 3 and 3);
// its decoders are stand-ins.
#include "driver/streaming/tests/Modelled5631Card.h"

#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/CrossbarFilter.h"

#include <mutex>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

// Crossbar pins of the default list.
constexpr ULONG kComposite = 2, kCompositeAudio = 3, kSVideo = 4;

struct ClockCall {
    char what; // 'R' request, 'C' configure
    ULONG kind, index, selection, flag;
    bool operator==(const ClockCall&) const = default;
};

class RecordingClockCallback : public CInterface3Adapter {
public:
    RecordingClockCallback() : CInterface3Adapter(nullptr) {}
    RESULT Enable(ULONG, ULONG) override { return RES_OK; }
    RESULT Release(ULONG, ULONG) override { return RES_OK; }
    RESULT Request(ULONG kind, ULONG index, ULONG selection) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({'R', kind, index, selection, 0});
        return RES_OK;
    }
    RESULT Configure(ULONG kind, ULONG index, ULONG selection, UCHAR flag) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({'C', kind, index, selection, flag});
        return RES_OK;
    }
    std::vector<ClockCall> Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<ClockCall> taken;
        taken.swap(calls);
        return taken;
    }
    std::mutex lock;
    std::vector<ClockCall> calls;
};

class StandInVideo : public CVideoDecoderAdapter {
public:
    StandInVideo() : CVideoDecoderAdapter(nullptr) {}
    RESULT GetInput(ULONG* value) override {
        *value = input;
        return RES_OK;
    }
    RESULT SetInput(ULONG value) override {
        input = value;
        return RES_OK;
    }
    RESULT SetBlank(ULONG, ULONG) override { return RES_OK; }
    ULONG input = 0;
};

class StandInAudio : public CAudioDecoderAdapter {
public:
    StandInAudio() : CAudioDecoderAdapter(nullptr) {}
    RESULT GetInput(ULONG* value) override {
        *value = input;
        return RES_OK;
    }
    RESULT SetInput(ULONG value) override {
        input = value;
        return RES_OK;
    }
    RESULT SetMute(ULONG, ULONG) override { return RES_OK; }
    RESULT GetValue(ULONG, ULONG, ULONG* value) override {
        *value = 0;
        return RES_OK;
    }
    ULONG input = 0;
};

class CrossbarClock5631Test : public Modelled5631CardTest {
protected:
    void BeforeStart() override {
        // The fixture's 5631 card, its clock tree asking the recorder.
        board_ = std::make_unique<sim::Board5631>();
        core_.MapInto(board_->Bridge());
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5631;
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, nullptr, board_->Layout(),
                                             sim::Board5631::kTypeBridgeSettings,
                                             sim::Board5631::kClockSettingsSize));
        ASSERT_EQ(RES_OK, bridge_->SetInterface(INTERFACE_ID_CLOCK, 0, &recorder_));
        crossbar_ = new CCrossbar();
        ASSERT_EQ(RES_OK, crossbar_->GetStatus());
        Card().plainFilters = {crossbar_->GetFilterDescriptor()};
    }
    void SetUp() override {
        Modelled5631CardTest::SetUp();
        if (HasFatalFailure()) return;
        PathRecord* path = Card().Path();
        path->crossbar = crossbar_;
        path->videoAdapter = &video_;
        path->audioAdapter = &audio_;
        path->videoInputKind = 0;
        path->audioInputKind = 6;
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_CROSSBAR, pnpDevice_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        if (PathRecord* path = Card().Path()) {
            path->crossbar = nullptr;
            path->videoAdapter = nullptr;
            path->audioAdapter = nullptr;
        }
        Modelled5631CardTest::TearDown();
    }
    void AfterRemove() override {
        Modelled5631CardTest::AfterRemove();
        delete crossbar_;
        crossbar_ = nullptr;
    }

    NTSTATUS Route(ULONG input, ULONG output) {
        auto* request = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
        auto* data = static_cast<KSPROPERTY_CROSSBAR_ROUTE_S*>(app_.Allocate(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)));
        request->Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
        request->IndexInputPin = input;
        request->IndexOutputPin = output;
        *data = *request;
        return filter_->Property(request, sizeof(*request), data, sizeof(*data));
    }

    CCrossbar* crossbar_ = nullptr;
    RecordingClockCallback recorder_;
    StandInVideo video_;
    StandInAudio audio_;
    Application app_{35};
    std::unique_ptr<KsFilter> filter_;
};

// Each video route asks for the video port's clock (kind 4, port 0) with the
// connector's decoder input and configures it without a trade, then switches
// the video decoder; an audio route does the same for the audio port's clock
// (kind 1, port 6).
TEST_F(CrossbarClock5631Test, ARouteAsksForAndConfiguresTheConnectorsClockBeforeTheDecoderSwitches) {
    recorder_.Take();
    struct Case {
        ULONG input, output;
        std::vector<ClockCall> calls;
        ULONG videoInput;
    };
    const Case cases[] = {
        {kComposite, 0, {{'R', 4, 0, 1, 0}, {'C', 4, 0, 1, 0}}, 1},
        {kSVideo, 0, {{'R', 4, 0, 3, 0}, {'C', 4, 0, 3, 0}}, 3},
        {kCompositeAudio, 1, {{'R', 1, 6, 1, 0}, {'C', 1, 6, 1, 0}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_EQ(STATUS_SUCCESS, Route(c.input, c.output));
        EXPECT_EQ(c.calls, recorder_.Take());
        EXPECT_EQ(c.videoInput, video_.input);
    }
}

} // namespace
} // namespace ocq::streaming_test
