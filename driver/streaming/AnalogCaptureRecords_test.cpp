// The analog capture filter on the streaming test card over the modelled
// 550x bridge, with a board image of the test's own: path 0's decoder record
// names decoder variant 3 (no card carries that decoder's code yet, so the
// path's video decoder is a stand-in adapter) and its tuner record front-end
// type 62, whose tuner input reports its own lock. The board configuration
// is read from the model's EEPROM.
#include "driver/streaming/tests/ModelledBridgeCard.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogVideoPin.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "sim/board/Board550x.h"
#include "sim/board/DecoderRecords.h"

#include <cstring>
#include <utility>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

constexpr ULONG kBar0 = 0xFE000000;
constexpr uint16_t kLockingFrontEnd = 62;
constexpr ULONG kStrength = 77;
constexpr ULONG kFrameBytes = 720 * 480 * 2;

// The path's video decoder: the standard code and input a test sets; the
// output window the pin programs is recorded.
class StandInVideoAdapter : public CVideoDecoderAdapter {
public:
    StandInVideoAdapter() : CVideoDecoderAdapter(nullptr) {}
    RESULT GetVideoStandard(ULONG* standard) override {
        *standard = code;
        return RES_OK;
    }
    RESULT GetInput(ULONG* value) override {
        *value = input;
        return RES_OK;
    }
    RESULT GetVcrTiming(UCHAR* vcr) override {
        *vcr = 0;
        return RES_OK;
    }
    RESULT GetLockStatus(ULONG* status) override {
        *status = lock;
        return RES_OK;
    }
    RESULT GetValue(ULONG, ULONG* value) override {
        *value = 0;
        return RES_OK;
    }
    RESULT SetOutputFormat(UCHAR, ULONG, const VideoOutputFormat* format) override {
        record = *format;
        return RES_OK;
    }
    RESULT EnableOutput(UCHAR, ULONG on) override {
        enabled.push_back(on);
        return RES_OK;
    }
    ULONG code = 0;
    ULONG input = 0;
    ULONG lock = 0;
    VideoOutputFormat record = {};
    std::vector<ULONG> enabled;
};

class AnalogCaptureRecordsTest : public ModelledBridgeCardTest {
protected:
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board550x>();
        layout_.Add(sim::Board550x::kBridgeId, 0, 0, sim::Board550x::kTypeBridgeSettings, 0, 0, {0x00})
            .WithBlock(sim::Board550x::kTypeBridgeSettings, sim::Board550x::BridgeSettings());
        sim::ExternalDecoderRecord decoder;
        decoder.id = sim::Board550x::kDecoderId;
        decoder.parentId = sim::Board550x::kBridgeId;
        decoder.busIndex = sim::Board550x::kTunerBus;
        decoder.address = sim::Board550x::kDecoderAddress;
        decoder.variant = 3;
        decoder.interruptVector = sim::Board550x::kDecoderInterruptVector;
        sim::AddExternalDecoder(layout_, decoder);
        layout_.Add(sim::Board550x::kAnalogTunerId, sim::Board550x::kBridgeId, sim::Board550x::kTunerBus,
                    sim::Board550x::kTypeTuner, kLockingFrontEnd, 0, {sim::Board550x::kAnalogTunerAddress});
        board_->Bridge().Eeprom().Load(layout_.Image());
        config_ = std::make_unique<bridge_test::ModelConfigBus>(board_->Bridge().Function());
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5500;
        id.RevisionId = 1;
        id.Bar0Low = kBar0;
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, config_.get(), layout_,
                                             sim::Board550x::kTypeBridgeSettings,
                                             sim::Board550x::kBridgeSettingsSize));
        Card().plainFilters = {&AnalogCaptureFilterA1};
    }
    void SetUp() override {
        ModelledBridgeCardTest::SetUp();
        if (HasFatalFailure()) return;
        PathRecord* path = Card().Path();
        path->frontEnd = &frontEnd_;
        path->videoAdapter = &video_;
        frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, kStrength);

        platform::RegistryReset();
        platform::RegistryBindDevice(pdo_.get(), frame_test::kDeviceKey, frame_test::kDriverKey);
        registry_ = new CRegistry(pdo_.get());
        const UCHAR address = sim::Board550x::kEepromAddress;
        ASSERT_EQ(RES_OK, bridge_->OpenBus(sim::Board550x::kEepromBus, &address, 1, &eeprom_, nullptr));
        PciIdentity identity = {};
        identity.VendorId = 0x1C97;
        identity.DeviceId = 0x5500;
        boardConfig_ = new CBoardConfig(eeprom_, registry_, os_, &identity);
        ASSERT_EQ(RES_OK, boardConfig_->Status);
        Card().device.boardConfig = boardConfig_;
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, pnpDevice_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(capture_app_, links[0].symbolicLink, &capture_));
    }
    void TearDown() override {
        capture_.reset();
        Card().device.boardConfig = nullptr;
        if (PathRecord* path = Card().Path()) {
            path->frontEnd = nullptr;
            path->videoAdapter = nullptr;
        }
        delete boardConfig_;
        delete eeprom_;
        delete registry_;
        platform::RegistryUnbindDevice(pdo_.get());
        ModelledBridgeCardTest::TearDown();
    }
    void AfterRemove() override {
        ModelledBridgeCardTest::AfterRemove();
        config_.reset();
        board_.reset();
    }

    std::unique_ptr<sim::Board550x> board_;
    std::unique_ptr<bridge_test::ModelConfigBus> config_;
    sim::BoardImageBuilder layout_;
    RecordingFrontEnd frontEnd_;
    StandInVideoAdapter video_;
    frame_test::FakeDeviceObject pdo_;
    CRegistry* registry_ = nullptr;
    CBusInterface* eeprom_ = nullptr;
    CBoardConfig* boardConfig_ = nullptr;
    Application capture_app_{33};
    std::unique_ptr<KsFilter> capture_;
};

// With no standard detected, the tuner input of a front end of type 62
// reports the front end's signal strength as its lock and no line count;
// another input answers with the preferred standard (PAL B, 625 lines).
TEST_F(AnalogCaptureRecordsTest, StatusWithoutAStandardTakesTheLockOfAType62FrontEndOnTheTunerInput) {
    // Another input answers with the preferred standard's lines, locked only
    // while the decoder holds a lock.
    struct Case {
        ULONG input, lock, lines, locked;
    };
    for (const Case& c : {Case{0, 0, 0, kStrength}, Case{1, 0, 625, 0}, Case{1, 2, 625, 1}}) {
        SCOPED_TRACE(c.input);
        video_.input = c.input;
        video_.lock = c.lock;
        auto* status = static_cast<KSPROPERTY_VIDEODECODER_STATUS2_S*>(
            capture_app_.Allocate(sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S)));
        auto* request = static_cast<KSPROPERTY*>(capture_app_.Allocate(sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S)));
        *request = {PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS2, KSPROPERTY_TYPE_GET};
        ASSERT_EQ(STATUS_SUCCESS, capture_->Property(request, sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S), status,
                                                     sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S)));
        EXPECT_EQ(c.lines, status->NumberOfLines);
        EXPECT_EQ(c.locked, status->SignalLocked);
    }
}

// A variant-3 decoder: Acquire on NTSC programs the variant's output window
// (VBI lines 10 to 22, the window's enable off), the port format carries
// subformat bit 8, and the first 30 frames the pin hands the port are filled
// with YUY2 black first: the bytes of a buffer behind the picture, which the
// port does not write, show it.
TEST_F(AnalogCaptureRecordsTest, AVariant3DecoderGetsItsOutputWindowAndThirtyBlackFramesFirst) {
    video_.code = 4;
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = {sizeof(format), 0, kFrameBytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                         KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    format.VideoInfoHeader.rcTarget = {0, 0, 720, 480};
    format.VideoInfoHeader.AvgTimePerFrame = 333667;
    format.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), 720, 480, 1, 16, 0x32595559, kFrameBytes,
                                        0, 0, 0, 0};
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, capture_->CreatePin(0, &format, sizeof(format), &pin));
    auto* ksPin = static_cast<PKSPIN>(KsGetObjectFromFileObject(pin->FileObject()));
    ASSERT_NE(nullptr, ksPin);
    auto* object = static_cast<CAnalogVideoPin*>(ksPin->Context);
    EXPECT_EQ(3u, object->DecoderVariant());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    const VideoOutputFormat& r = video_.record;
    EXPECT_EQ((std::vector<ULONG>{0, 22, 720, 262, 240, 720, 0, 1, 0, 0, 10, 720, 22, 1440}),
              (std::vector<ULONG>{r.x0, r.y0, r.x1, r.y1, r.outputHeight, r.outputWidth, r.panOn, r.vbiOn, r.enable,
                                  r.vbiX0, r.vbiY0, r.vbiX1, r.vbiY1, r.vbiWidth}));
    EXPECT_EQ(0x100u, Card().Path()->pictureSubformat & 0x100);
    EXPECT_EQ(ANALOG_VIDEO_BLACK_FRAMES, object->BlackFrames());

    // Buffers a page longer than the picture.
    constexpr ULONG kBuffer = kFrameBytes + 4096;
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kBuffer, PIN_HEADER_WITH_FRAME_INFO));
    std::vector<bool> blackTails;
    for (int i = 0; i < 40; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        bool black = true;
        for (ULONG at = kFrameBytes; at < kBuffer && black; at += 4) {
            ULONG word = 0;
            std::memcpy(&word, done.data + at, 4);
            black = word == ANALOG_VIDEO_BLACK;
        }
        blackTails.push_back(black);
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kBuffer, PIN_HEADER_WITH_FRAME_INFO));
    }
    std::vector<bool> expected(40, false);
    std::fill(expected.begin(), expected.begin() + ANALOG_VIDEO_BLACK_FRAMES, true);
    EXPECT_EQ(expected, blackTails);
    EXPECT_EQ(0u, object->BlackFrames());
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq::streaming_test
