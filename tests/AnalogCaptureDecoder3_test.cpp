// The analog capture filter of a 550x card with the variant-3 decoder
// ("550x-v3" profile) end to end: the decoder's event 1 comes with every
// field, and the filter's pin scheduler, subscribed to it, restarts the
// video pin only when the standard the pin runs with changed.
#include "driver/frame/device/DeviceObject.h"
#include "driver/frame/paths/PathRecord.h"
#include "driver/frame/paths/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderVideoBlock3.h"
#include "sim/pci/PlatformPciFunction.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kFrameBytes = 720 * 480 * 2;
constexpr unsigned kCvbs1 = 1;

class AnalogCaptureDecoder3Test : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        platform::RegistryReset();
        frame_test::LoadRegistry(
            "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n"
            "\"ProductName\"=\"Windows 7 Home Premium\"\n\"CurrentVersion\"=\"6.1\"\n\"CurrentBuild\"=\"7601\"\n");
        ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(DriverEntry));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(function_, &device_));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
        PKSDEVICE ks = KsGetDeviceForDeviceObject(device_->TopOfStack());
        ASSERT_NE(nullptr, ks);
        card_ = static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ks->Context));
        path_ = card_->paths.Get(0);
        ASSERT_NE(nullptr, path_);
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        if (device_) {
            EXPECT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device_));
            EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device_));
        }
        EXPECT_EQ(STATUS_SUCCESS, pnp_.UnloadDriver());
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }
    static sim::DecoderSignal Signal(bool sixtyFields) {
        sim::DecoderSignal signal;
        signal.present = true;
        signal.colour = true;
        signal.lockBits = 0x01;
        signal.lockValue = 7;
        signal.standard = sixtyFields ? 0 : 1;
        signal.sixtyFields = sixtyFields;
        return signal;
    }
    CPinScheduler* Scheduler() {
        auto* ks = static_cast<PKSFILTER>(KsGetObjectFromFileObject(filter_->FileObject()));
        return ks && ks->Context ? static_cast<CFilterContext*>(ks->Context)->GetPinScheduler() : nullptr;
    }

    sim::Board550x board_{sim::Bridge550x::DefaultIds(), 3};
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    platform::PnpManager pnp_;
    platform::PnpDevice* device_ = nullptr;
    CDeviceObject* card_ = nullptr;
    PathRecord* path_ = nullptr;
    Application app_{71};
    std::unique_ptr<KsFilter> filter_;
};

// 60 frames of a live 60-field signal (120 field events) stream without a
// restart and with picture numbers rising by one; the signal turning into a
// 50-field one restarts the pin, after which its fields restart nothing.
TEST_F(AnalogCaptureDecoder3Test, FieldEventsRestartNothingAndAStandardChangeRestartsThePin) {
    ASSERT_EQ(RES_OK, path_->videoAdapter->SetInput(kCvbs1));
    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(true));
    platform::PlatformSleepMs(200); // the decoder has detected the signal
    ULONG standard = 0;
    ASSERT_EQ(RES_OK, path_->videoAdapter->GetVideoStandard(&standard));
    ASSERT_EQ(4u, standard);

    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = {sizeof(format), 0, kFrameBytes, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2,
                         KSDATAFORMAT_SPECIFIER_VIDEOINFO};
    format.VideoInfoHeader.rcTarget = {0, 0, 720, 480};
    format.VideoInfoHeader.AvgTimePerFrame = 333667;
    format.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), 720, 480, 1, 16, 0x32595559, kFrameBytes,
                                        0, 0, 0, 0};
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter_->CreatePin(0, &format, sizeof(format), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
    CPinScheduler* scheduler = Scheduler();
    ASSERT_NE(nullptr, scheduler);
    ASSERT_TRUE(scheduler->IsSubscribed());
    EXPECT_EQ(1u, scheduler->RestartEventId());

    LONGLONG previous = -1;
    const auto take = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            KsPin::Completed done;
            ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
            EXPECT_EQ(kFrameBytes, done.Header().DataUsed);
            const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
            if (previous >= 0) {
                EXPECT_EQ(previous + 1, info->PictureNumber) << i;
            }
            previous = info->PictureNumber;
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameBytes, PIN_HEADER_WITH_FRAME_INFO));
        }
    };
    take(60);
    EXPECT_EQ(0u, scheduler->RestartCount());

    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, Signal(false));
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return scheduler->RestartCount() >= 1; }, 1000));
    take(5);
    const ULONG restarts = scheduler->RestartCount();
    take(50);
    EXPECT_EQ(restarts, scheduler->RestartCount()) << "the 50-field signal's fields restart nothing";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq
