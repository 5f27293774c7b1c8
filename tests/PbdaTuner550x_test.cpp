// The PBDA service end to end: the driver loaded through the Plug and Play
// manager on a 550x board profile with an OFDM path, the path's DVB-T or
// DMB-TH tuner filter found among the broadcast network tuners and opened as
// an application does, and its Tuner Id read through the name/value method;
// a survey page of three frequencies measured on the modelled tuner and
// demodulator.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/PbdaEventManager.h"
#include "platform/device/PnpManager.h"
#include "platform/device/Clock.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/FileHooks.h"
#include "platform/testing/RegistryHooks.h"
#include "platform/testing/PoolHooks.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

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
    // The PBDA settings subkey of its standard.
    const char* settings;
};

const OfdmTuner kTuners[] = {
    {"550x-rqt6021", u"{3FF44EE5-8547-402A-94F3-D447", true, "DVBT"},
    {"550x-isdbt", u"{C3519ABD-5BA6-4387-8998-1195", true, "DMBTH"},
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

    // The board's OFDM tuner filter, opened; null (skipped) where the board
    // does not offer it yet.
    std::unique_ptr<KsFilter> OpenTuner() {
        std::u16string link;
        for (const auto& info :
             platform::ksclient::ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, device_->PhysicalDeviceObject()))
            if (info.referenceString.compare(0, GetParam().reference.size(), GetParam().reference) == 0)
                link = info.symbolicLink;
        std::unique_ptr<KsFilter> filter;
        if (link.empty()) {
            EXPECT_FALSE(GetParam().offered) << "no tuner filter";
            return filter;
        }
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link, &filter));
        return filter;
    }

    struct Value {
        NTSTATUS result = STATUS_UNSUCCESSFUL;
        ULONG statusWord = 0, size = 0, returned = 0;
        std::u16string text; // empty when the method failed
    };
    // GetValue of a name, into an output of 8 KiB.
    Value GetValue(KsFilter& filter, const std::u16string& name) {
        const ULONG methodLength = 40 + (ULONG)(name.size() + 1) * 2;
        auto* method = static_cast<UCHAR*>(app_.Allocate(methodLength));
        auto* header = reinterpret_cast<KSMETHOD*>(method);
        header->Set = KSMETHODSETID_BdaNameValue;
        header->Id = KSMETHOD_BDA_GPNV_GETVALUE;
        header->Flags = KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE;
        std::memcpy(method + 40, name.c_str(), (name.size() + 1) * 2);
        constexpr ULONG kOut = 8192;
        auto* out = static_cast<UCHAR*>(app_.Allocate(kOut));
        *reinterpret_cast<ULONG*>(out + 4) = kOut - 8;
        Value value;
        value.result = filter.Method(method, methodLength, out, kOut, &value.returned);
        if (value.result != STATUS_SUCCESS) return value;
        value.statusWord = *reinterpret_cast<ULONG*>(out);
        value.size = *reinterpret_cast<ULONG*>(out + 4);
        if (value.size >= 2 && value.size <= kOut - 8)
            value.text.assign(reinterpret_cast<char16_t*>(out + 8), value.size / 2 - 1);
        return value;
    }

    std::unique_ptr<sim::BoardProfile> board_;
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Application app_{41};
};

TEST_P(PbdaTuner550xTest, TheTunerFilterAnswersItsTunerId) {
    std::unique_ptr<KsFilter> filter = OpenTuner();
    if (!filter) GTEST_SKIP() << "the card does not offer this tuner yet";
    const Value value = GetValue(*filter, u"PBDA:/NV/Variable/Tuner Id");
    ASSERT_EQ(STATUS_SUCCESS, value.result);
    EXPECT_EQ(0u, value.statusWord);
    EXPECT_EQ(74u, value.size);
    EXPECT_EQ(85u, value.returned);
    EXPECT_EQ(u"2734DC82-774D-4daa-A5AD-2838B5A58127", value.text);
    filter.reset();
}

// A survey page of three frequencies, the first the board's OFDM carrier:
// the worker tunes the path's front end to each and the next SCAN shows
// the modelled demodulator's levels for the carrier and none where nothing
// transmits; they stay the carrier's while the worker waits on the last
// frequency, which carries nothing.
TEST_P(PbdaTuner550xTest, ASurveyMeasuresTheCarrierAndNothingBesideIt) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("pbda-survey-" + std::to_string(::getpid()) + "-" + GetParam().board);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "pbda");
    platform::FileSetSystemRoot(root.string());
    const std::u16string page =
        u"\uFEFF<Page><City Name=\"Berlin\"/>"
        u"<Channel Frequency\" cor:String=\"474 MHz\"/><Level Strength=\"0.101\" Quality=\"0.102\"/>"
        u"<Channel Frequency\" cor:String=\"506 MHz\"/><Level Strength=\"0.103\" Quality=\"0.104\"/>"
        u"<Channel Frequency\" cor:String=\"538 MHz\"/><Level Strength=\"0.105\" Quality=\"0.106\"/></Page>";
    {
        std::ofstream out(root / "pbda" / "Survey.mcml", std::ios::binary);
        out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size() * 2));
    }
    const std::u16string key = device_->DriverKeyPath();
    std::string error;
    ASSERT_TRUE(platform::RegistryLoadText("[" + std::string(key.begin(), key.end()) + "\\PBDA\\" +
                                               GetParam().settings + "]\n\"CNMCMLFile\"=\"\\\\SystemRoot\\\\pbda\\\\\"\n",
                                           &error))
        << error;

    std::unique_ptr<KsFilter> filter = OpenTuner();
    if (!filter) GTEST_SKIP() << "the card does not offer this tuner yet";
    const std::u16string scan =
        u"PBDA://2734dc82-774d-4daa-a5ad-2838b5a58127/GPNVSCMD.do?cmd=SCAN;filename=Survey.mcml;city=Berlin\"";
    // The levels of the three channels, in page order.
    const auto levels = [](const std::u16string& answer) {
        std::vector<std::u16string> found;
        for (size_t at = answer.find(u"<Level "); at != std::u16string::npos; at = answer.find(u"<Level ", at + 1))
            found.push_back(answer.substr(at, answer.find(u"/>", at) - at));
        return found;
    };
    const std::u16string none = u"<Level Strength=\"0.000\" Quality=\"0.000\"";
    EXPECT_EQ(std::vector<std::u16string>(3, none), levels(GetValue(*filter, scan).text)) << "nothing measured yet";
    // A first pass (three tunes, each measured 500 ms later) wakes the
    // demodulator; the pass of the next SCAN finds the carrier.
    platform::PlatformSleepMs(1600);
    EXPECT_EQ(STATUS_SUCCESS, GetValue(*filter, scan).result);
    platform::PlatformSleepMs(1600);
    std::vector<std::u16string> measured = levels(GetValue(*filter, scan).text);
    ASSERT_EQ(3u, measured.size());
    EXPECT_NE(none, measured[0]) << "the carrier at 474 MHz";
    EXPECT_EQ(none, measured[1]) << "506 MHz";
    EXPECT_EQ(none, measured[2]) << "538 MHz";
    // With no SCAN to follow, the worker waits out its idle passes with the
    // front end still on 538 MHz, where it last tuned, and stops: the
    // levels stay the carrier's.
    platform::PlatformSleepMs(12000);
    EXPECT_EQ(measured, levels(GetValue(*filter, scan).text));
    filter.reset();
    platform::FileSetSystemRoot("");
    std::filesystem::remove_all(root);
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
