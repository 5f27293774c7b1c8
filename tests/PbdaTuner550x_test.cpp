// The PBDA service end to end: the driver loaded through the Plug and Play
// manager on a 550x board profile with an OFDM path, the path's DVB-T or
// DMB-TH tuner filter found among the broadcast network tuners and opened as
// an application does, and its Tuner Id read through the name/value method.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/PbdaEventManager.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/PoolHooks.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

struct OfdmTuner {
    const char* board;
    // The template's reference GUID up to its path bytes, as the interface
    // reference string shows it.
    std::u16string reference;
    // Whether the board offers the filter yet.
    bool offered;
};

const OfdmTuner kTuners[] = {
    {"550x-rqt6021", u"{3FF44EE5-8547-402A-94F3-D447", true},
    // The DMB-TH filter of this card waits for its front end's decoder
    // adapters; once offered it is checked the same way.
    {"550x-isdbt", u"{C3519ABD-5BA6-4387-8998-1195", false},
};

class PbdaTuner550xTest : public card_test::StartedCardTest, public ::testing::WithParamInterface<OfdmTuner> {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        board_ = sim::MakeBoardProfile(GetParam().board);
        ASSERT_NE(nullptr, board_);
        function_ = std::make_unique<sim::PlatformPciFunction>(board_->Function(), 3, 0, 0);
        ASSERT_NO_FATAL_FAILURE(StartCard(*function_));
    }
    void TearDown() override {
        RemoveCard();
        platform::RegistryReset();
        EXPECT_EQ(0u, platform::PoolOutstandingCount(PBDA_POOL_TAG));
        StartedCardTest::TearDown();
    }

    std::unique_ptr<sim::BoardProfile> board_;
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Application app_{41};
};

TEST_P(PbdaTuner550xTest, TheTunerFilterAnswersItsTunerId) {
    std::u16string link;
    for (const auto& info :
         platform::ksclient::ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, device_->PhysicalDeviceObject()))
        if (info.referenceString.compare(0, GetParam().reference.size(), GetParam().reference) == 0)
            link = info.symbolicLink;
    if (!GetParam().offered && link.empty()) GTEST_SKIP() << "the card does not offer this tuner yet";
    ASSERT_FALSE(link.empty());
    std::unique_ptr<KsFilter> filter;
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link, &filter));

    const std::u16string name = u"PBDA:/NV/Variable/Tuner Id";
    const ULONG methodLength = 40 + (ULONG)(name.size() + 1) * 2;
    auto* method = static_cast<UCHAR*>(app_.Allocate(methodLength));
    auto* header = reinterpret_cast<KSMETHOD*>(method);
    header->Set = KSMETHODSETID_BdaNameValue;
    header->Id = KSMETHOD_BDA_GPNV_GETVALUE;
    header->Flags = KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE;
    std::memcpy(method + 40, name.c_str(), (name.size() + 1) * 2);
    auto* out = static_cast<UCHAR*>(app_.Allocate(256));
    *reinterpret_cast<ULONG*>(out + 4) = 248;
    ULONG returned = 0;
    ASSERT_EQ(STATUS_SUCCESS, filter->Method(method, methodLength, out, 256, &returned));
    EXPECT_EQ(0u, *reinterpret_cast<ULONG*>(out));
    EXPECT_EQ(74u, *reinterpret_cast<ULONG*>(out + 4));
    EXPECT_EQ(85u, returned);
    EXPECT_EQ(u"2734DC82-774D-4daa-A5AD-2838B5A58127", std::u16string(reinterpret_cast<char16_t*>(out + 8), 36));
    filter.reset();
}

INSTANTIATE_TEST_SUITE_P(Boards, PbdaTuner550xTest, ::testing::ValuesIn(kTuners),
                         [](const auto& info) {
                             std::string name = info.param.board;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
} // namespace ocq
