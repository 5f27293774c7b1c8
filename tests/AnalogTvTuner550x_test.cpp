// The analog TV tuner of a 550x card end to end: the driver loaded through
// the Plug and Play manager on the "550x-v3" board profile, its tuner filter
// found and opened as an application does, tuning the board's modelled PLL
// tuner and IF demodulator on the RF scene through the type-51 front end.
//
// The card is the one with the variant-3 decoder chip. The front end takes
// the path's video decoder adapter to blank the picture around its PLL
// writes; the test rebuilds path 0's front end over the path's own I2C
// router with a recording adapter in place of the path's, which shows the
// blanking.
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/registry/Registry.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/tests/TuningFakes.h"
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

class AnalogTvTuner550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
        ASSERT_NE(nullptr, path_->frontEnd);

        // Path 0's front end over the path's router, with a video adapter.
        CPoolObject* object = nullptr;
        ASSERT_EQ(RES_OK, card_->GetComponent(sim::Board550x::kAnalogTunerId, &object));
        CBusInterface* bus = nullptr;
        ASSERT_EQ(RES_OK, static_cast<CComponentNode*>(object)->GetRegisterBus(&bus));
        FrontEndConfig config = {};
        ASSERT_EQ(RES_OK, card_->boardConfig->GetTunerConfig(&config, 0));
        delete path_->frontEnd;
        path_->frontEnd = card_->frontEndFactory.CreateFromTunerConfig(
            &config, static_cast<CI2cRouter*>(bus)->AsSerialBus(), path_->gpio, card_->osServices, nullptr,
            &videoAdapter_, card_->registry, nullptr);
        ASSERT_NE(nullptr, path_->frontEnd);

        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_TVTUNER, device_->PhysicalDeviceObject());
        // Path 0's tuner, then path 1's (type 44).
        ASSERT_EQ(2u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[0].symbolicLink, &filter_));
    }
    void TearDown() override {
        filter_.reset();
        StartedCardTest::TearDown();
    }

    template <typename Record>
    NTSTATUS Call(ULONG id, ULONG flags, Record* record) {
        auto* request = static_cast<Record*>(app_.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(app_.Allocate(sizeof(Record)));
        *request = *record;
        request->Property.Set = PROPSETID_TUNER;
        request->Property.Id = id;
        request->Property.Flags = flags;
        *data = *request;
        const NTSTATUS status = filter_->Property(request, sizeof(Record), data, sizeof(Record));
        *record = *data;
        return status;
    }
    NTSTATUS SetFrequency(ULONG frequency) {
        KSPROPERTY_TUNER_FREQUENCY_S request{};
        request.Frequency = frequency;
        request.TuningFlags = 1;
        request.Country = 1;
        return Call(KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_SET, &request);
    }
    NTSTATUS SetStandard(ULONG standard) {
        KSPROPERTY_TUNER_STANDARD_S request{};
        request.Standard = standard;
        return Call(KSPROPERTY_TUNER_STANDARD, KSPROPERTY_TYPE_SET, &request);
    }
    ULONG StoredFrequency() {
        KSPROPERTY_TUNER_FREQUENCY_S frequency{};
        EXPECT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET, &frequency));
        return frequency.Frequency;
    }
    size_t PllWrites() { return board_.Tuner().Transfers().Size() + board_.Tuner().Transfers().Dropped(); }

    sim::Board550x board_{sim::Bridge550x::DefaultIds(), 3};
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    test::RecordingVideoAdapter videoAdapter_;
    Application app_{31};
    std::unique_ptr<KsFilter> filter_;
};

TEST_F(AnalogTvTuner550xTest, ModeCapsComeFromTheType51FrontEnd) {
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_FREQUENCY, KSPROPERTY_TYPE_GET, &frequency));
    EXPECT_EQ(0u, frequency.Frequency);
    EXPECT_EQ(1u, frequency.TuningFlags);

    KSPROPERTY_TUNER_MODE_CAPS_S caps{};
    caps.Mode = KSPROPERTY_TUNER_MODE_TV;
    ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, &caps));
    EXPECT_EQ(55000000u, caps.MinFrequency);
    EXPECT_EQ(805000000u, caps.MaxFrequency);
    EXPECT_EQ(62500u, caps.TuningGranularity);
    EXPECT_EQ(200u, caps.SettlingTime);
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), caps.StandardsSupported);
    EXPECT_EQ(1u, caps.Strategy);
    EXPECT_EQ(1u, caps.NumberOfInputs);
}

TEST_F(AnalogTvTuner550xTest, FrequencySetTunesThePllModel) {
    KSPROPERTY_TUNER_MODE_CAPS_S caps{};
    caps.Mode = KSPROPERTY_TUNER_MODE_TV;
    ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, &caps));
    // NTSC-M is stored and reaches the path's audio decoder.
    EXPECT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
    KSPROPERTY_TUNER_STANDARD_S standard{};
    ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_STANDARD, KSPROPERTY_TYPE_GET, &standard));
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), standard.Standard);

    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(175250000));
    EXPECT_EQ(175250000u, board_.Tuner().TunedFrequencyHz().value_or(0));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    EXPECT_EQ(67250000u, board_.Tuner().TunedFrequencyHz().value_or(0));
    EXPECT_FALSE(videoAdapter_.calls.empty()) << "the picture is blanked around the PLL write";

    KSPROPERTY_TUNER_STATUS_S status{};
    ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_STATUS, KSPROPERTY_TYPE_GET, &status));
    EXPECT_EQ(67250000u, status.CurrentFrequency);
    EXPECT_EQ(1u, status.SignalStrength) << "the type-51 front end cannot measure the carrier";
    EXPECT_EQ(0u, status.PLLOffset);
}

TEST_F(AnalogTvTuner550xTest, BadInputLeavesTheTunerAsItWas) {
    // The front end tunes NTSC-M only.
    SetStandard(KS_AnalogVideo_NTSC_M);
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    const size_t writes = PllWrites();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetFrequency(40000000));
    EXPECT_EQ(67250000u, StoredFrequency());
    EXPECT_EQ(writes, PllWrites());
    EXPECT_EQ(67250000u, board_.Tuner().TunedFrequencyHz().value_or(0));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetStandard(KS_AnalogVideo_PAL_B));

    // Another application holds the path's tuning (its transport output).
    Application other(32);
    card_->pathManager->SetOwner(platform::CallerProcessObject(other.Id()), RESOURCE_TS_OUTPUT, 0, 0);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetFrequency(175250000));
    EXPECT_EQ(67250000u, StoredFrequency());
    EXPECT_EQ(writes, PllWrites());
}

// Both tuner filters (path 0's, with the decoder's audio; path 1's, whose
// path has no audio decoder) take every standard their MODE_CAPS advertise,
// and tune the scene's NTSC carrier.
TEST_F(AnalogTvTuner550xTest, EveryAdvertisedStandardIsAcceptedOnBothPaths) {
    auto links = platform::ksclient::ListInterfaces(KSCATEGORY_TVTUNER, device_->PhysicalDeviceObject());
    ASSERT_EQ(2u, links.size());
    for (size_t path = 0; path < links.size(); ++path) {
        SCOPED_TRACE(path);
        filter_.reset();
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links[path].symbolicLink, &filter_));
        KSPROPERTY_TUNER_MODE_CAPS_S caps{};
        caps.Mode = KSPROPERTY_TUNER_MODE_TV;
        ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_MODE_CAPS, KSPROPERTY_TYPE_GET, &caps));
        ASSERT_NE(0u, caps.StandardsSupported);
        for (ULONG bit = 1; bit != 0; bit <<= 1) {
            if (!(caps.StandardsSupported & bit)) continue;
            EXPECT_EQ(STATUS_SUCCESS, SetStandard(bit)) << std::hex << bit;
        }
        EXPECT_EQ(STATUS_UNSUCCESSFUL, SetStandard(~caps.StandardsSupported & (0u - ~caps.StandardsSupported)))
            << "a standard the front end does not offer";
        ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
        ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
        KSPROPERTY_TUNER_STATUS_S status{};
        ASSERT_EQ(STATUS_SUCCESS, Call(KSPROPERTY_TUNER_STATUS, KSPROPERTY_TYPE_GET, &status));
        EXPECT_EQ(67250000u, status.CurrentFrequency);
        EXPECT_EQ(1u, status.SignalStrength) << "locked on the scene's carrier";
    }
}

} // namespace
} // namespace ocq
