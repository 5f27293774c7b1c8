// The analog capture filter of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile (variant-1
// decoders on path 0), the capture filter found by its name and opened as an
// application does: its decoder properties on the modelled decoder chip.
#include "driver/frame/device/DeviceObject.h"
#include "driver/frame/paths/PathManager.h"
#include "driver/frame/paths/PathRecord.h"
#include "driver/frame/paths/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/CallerContext.h"
#include "sim/board/Board550x.h"
#include "sim/pci/PlatformPciFunction.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

class AnalogCapture550xTest : public frame_test::PoolCheckedTest {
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
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_VIDEO, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        EXPECT_EQ(u"5500 BDA Analog Capture", links[0].friendlyName);
        link_ = links[0].symbolicLink;
    }
    void TearDown() override {
        filters_.clear();
        if (device_) {
            EXPECT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device_));
            EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device_));
        }
        EXPECT_EQ(STATUS_SUCCESS, pnp_.UnloadDriver());
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }

    KsFilter* Open(Application& app) {
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link_, &filter));
        filters_.push_back(std::move(filter));
        return filters_.back().get();
    }

    template <typename Record>
    NTSTATUS Call(KsFilter* filter, Application& app, const GUID& set, ULONG id, ULONG flags, Record* record,
                  ULONG dataSize = sizeof(Record), ULONG* returned = nullptr) {
        auto* request = static_cast<Record*>(app.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(app.Allocate(sizeof(Record)));
        *request = *record;
        request->Property.Set = set;
        request->Property.Id = id;
        request->Property.Flags = flags;
        *data = *request;
        const NTSTATUS status = filter->Property(request, sizeof(Record), data, dataSize, returned);
        *record = *data;
        return status;
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    platform::PnpManager pnp_;
    platform::PnpDevice* device_ = nullptr;
    CDeviceObject* card_ = nullptr;
    PathRecord* path_ = nullptr;
    std::u16string link_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

TEST_F(AnalogCapture550xTest, TheFilterOpensAndAnswersItsDecoderCaps) {
    Application app(41);
    KsFilter* filter = Open(app);
    KSPROPERTY_VIDEODECODER_CAPS_S caps{};
    ASSERT_EQ(STATUS_SUCCESS,
              Call(filter, app, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, KSPROPERTY_TYPE_GET, &caps));
    EXPECT_EQ(0xFFFF7u, caps.StandardsSupported);
    EXPECT_EQ(150u, caps.SettlingTime);
}

// Brightness through VIDEOPROCAMP: the decoder's value, its range by basic
// support (the description alone for a 40-byte buffer, with the stepping
// for 72), a set by the path's owner, and a set from another application
// while an owner holds the path, which leaves the decoder alone.
TEST_F(AnalogCapture550xTest, BrightnessReadsSetsAndDescribesItsRangeForTheOwnerOnly) {
    Application owner(42), other(43);
    KsFilter* filter = Open(owner);
    KSPROPERTY_VIDEOPROCAMP_S value{};
    value.Value = 200;
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_SET, &value));
    KSPROPERTY_VIDEOPROCAMP_S read{};
    ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_GET, &read));
    EXPECT_EQ(200, read.Value);
    EXPECT_EQ(ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL), read.Capabilities);

    struct Support {
        KSPROPERTY Property;
        UCHAR bytes[80];
    };
    for (ULONG size : {40u, 72u}) {
        SCOPED_TRACE(size);
        Support support{};
        ULONG returned = 0;
        ASSERT_EQ(STATUS_SUCCESS, Call(filter, owner, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                       KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_BASICSUPPORT, &support,
                                       size, &returned));
        EXPECT_EQ(size, returned);
        auto* description = reinterpret_cast<KSPROPERTY_DESCRIPTION*>(&support);
        EXPECT_EQ(0x10200u, description->AccessFlags);
        EXPECT_EQ(72u, description->DescriptionSize);
        if (size == 72) {
            auto* stepping = reinterpret_cast<KSPROPERTY_STEPPING_LONG*>(reinterpret_cast<UCHAR*>(&support) + 56);
            EXPECT_EQ(1u, stepping->SteppingDelta);
            EXPECT_EQ(0, stepping->Bounds.SignedMinimum);
            EXPECT_EQ(255, stepping->Bounds.SignedMaximum);
        }
    }

    // The owner's video pin holds the path: another application's set fails.
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 0, 0);
    KsFilter* second = Open(other);
    value.Value = 10;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Call(second, other, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                        KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, &value));
    read = {};
    ASSERT_EQ(STATUS_SUCCESS, Call(second, other, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                   KSPROPERTY_TYPE_GET, &read));
    EXPECT_EQ(200, read.Value) << "the decoder is untouched";
    card_->pathManager->SetOwner(platform::CallerProcessObject(owner.Id()), RESOURCE_VIDEO, 1, 0);
}

} // namespace
} // namespace ocq
