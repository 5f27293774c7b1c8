// The digital paths of every board with a network tuner, end to end through
// the filters an application opens:
// - each digital capture filter's transport output pin runs: the pin opens
//   the transport-stream port that the board's demodulator record names
//   (settings-block header byte 1) and that port takes the stream format
//   and its clock (on a 5631 the clock manager needs the bridge's decoder
//   block as its callback, which a digital-only 5631 card's image names);
// - the default 5631 card tunes ATSC through its network tuner filter: its
//   type-70 front end powers its modelled RQT6021 and demodulator A on and
//   the change set locks on the 8-VSB carrier.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/TsPin.h"
#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/TsStreamCheck.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

class DigitalPathsTest : public card_test::StartedCardTest {
protected:
    void Start(const char* board) {
        frame_test::LoadRegistry(card_test::kWindows7Registry);
        board_ = sim::MakeBoardProfile(board);
        ASSERT_NE(nullptr, board_) << board;
        function_ = std::make_unique<sim::PlatformPciFunction>(board_->Function(), 3, 0, 0);
        ASSERT_NO_FATAL_FAILURE(StartCard(*function_));
    }
    void TearDown() override {
        RemoveCard();
        function_.reset();
        board_.reset();
        StartedCardTest::TearDown();
    }
    std::vector<platform::ksclient::InterfaceInfo> Links(const GUID& category) {
        return platform::ksclient::ListInterfaces(category, device_->PhysicalDeviceObject());
    }

    std::unique_ptr<sim::BoardProfile> board_;
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Application app_{41};
};

bool IsDigitalCapture(const std::u16string& name) {
    return name.find(u" BDA Digital Capture ") != std::u16string::npos;
}

struct BoardCaptures {
    const char* board;
    size_t captureFilters;
};

class DigitalCapturePinTest : public DigitalPathsTest, public ::testing::WithParamInterface<BoardCaptures> {};

TEST_P(DigitalCapturePinTest, RunsOnTheBoardsTransportStreamPort) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().board));
    size_t found = 0;
    for (const auto& link : Links(KSCATEGORY_BDA_RECEIVER_COMPONENT)) {
        if (!IsDigitalCapture(link.friendlyName)) continue;
        ++found;
        SCOPED_TRACE(std::string(link.friendlyName.begin(), link.friendlyName.end()));
        std::unique_ptr<KsFilter> filter;
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, &filter));
        auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
        *format = {};
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->SampleSize = TS_CAPTURE_FRAME_SIZE;
        format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
        format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        std::unique_ptr<KsPin> pin;
        ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(1, format, sizeof(KSDATAFORMAT), &pin));
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    }
    EXPECT_EQ(GetParam().captureFilters, found);
}

INSTANTIATE_TEST_SUITE_P(EveryDigitalBoard, DigitalCapturePinTest,
                         ::testing::Values(BoardCaptures{"5631", 1}, BoardCaptures{"550x", 2},
                                           BoardCaptures{"5631-atsc", 1}, BoardCaptures{"550x-rqt2131", 3},
                                           BoardCaptures{"5631-sat", 2}, BoardCaptures{"5631-multi", 3},
                                           BoardCaptures{"550x-rqt6021", 2}, BoardCaptures{"550x-hybrid", 2},
                                           BoardCaptures{"550x-dvbs", 2}, BoardCaptures{"5631-dvbs2", 2},
                                           BoardCaptures{"550x-isdbt", 2}),
                         [](const auto& info) {
                             std::string name = info.param.board;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return "board_" + name;
                         });

TEST_F(DigitalPathsTest, TheDefaultCardTunesAtscThroughItsNetworkTuner) {
    ASSERT_NO_FATAL_FAILURE(Start("5631"));
    std::unique_ptr<KsFilter> tuner;
    for (const auto& link : Links(KSCATEGORY_BDA_NETWORK_TUNER)) {
        if (link.friendlyName != u"5631 BDA ATSC Tuner") continue;
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, &tuner));
    }
    ASSERT_NE(nullptr, tuner);
    auto* word = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
    auto set = [&](ULONG node, const GUID& propertySet, ULONG id, ULONG value) {
        *word = value;
        return tuner->NodeProperty(node, propertySet, id, KSPROPERTY_TYPE_SET, word, sizeof(ULONG));
    };
    auto change = [&](ULONG id) {
        return tuner->CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0);
    };
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_START_CHANGES));
    ASSERT_EQ(STATUS_SUCCESS,
              set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000));
    ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 521000));
    ASSERT_EQ(STATUS_SUCCESS,
              set(1, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, BDA_MOD_8VSB));
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_CHECK_CHANGES));
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_COMMIT_CHANGES));
    *word = 0;
    ASSERT_EQ(STATUS_SUCCESS, tuner->NodeProperty(0, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED,
                                                  KSPROPERTY_TYPE_GET, word, sizeof(ULONG)));
    EXPECT_EQ(1u, *word);
}

// One path's carrier: frequency (kHz), and for a satellite tune the
// polarisation and modulation (0: a terrestrial tune), and its service.
struct PathCarrier {
    ULONG khz, polarisation, modulation;
    const char* service;
};
struct TwoPathCase {
    const char* board;
    PathCarrier carriers[2];
};

class TwoPathsTest : public DigitalPathsTest, public ::testing::WithParamInterface<TwoPathCase> {};

// Two paths of one card record two carriers at once: on 550x-dvbs path 0
// tunes the vertical DVB-S carrier and path 1 the horizontal DVB-S2 one, on
// 550x-hybrid the two paths two DVB-T multiplexes, each through its own
// network tuner while its receiver's output pin is paused; both pins run
// together, each recording its own carrier's programme.
TEST_P(TwoPathsTest, RecordTwoCarriersAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().board));
    const auto tuners = Links(KSCATEGORY_BDA_NETWORK_TUNER);
    const auto receivers = Links(KSCATEGORY_BDA_RECEIVER_COMPONENT);
    ASSERT_EQ(2u, tuners.size());
    ASSERT_EQ(2u, receivers.size());
    const PathCarrier* kCarriers = GetParam().carriers;
    std::unique_ptr<KsFilter> tuner[2], receiver[2];
    std::unique_ptr<KsPin> pin[2];
    auto* word = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, tuners[p].symbolicLink, &tuner[p]));
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, receivers[p].symbolicLink, &receiver[p]));
        auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->SampleSize = TS_CAPTURE_FRAME_SIZE;
        format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
        format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        ASSERT_EQ(STATUS_SUCCESS, receiver[p]->CreatePin(1, format, sizeof(KSDATAFORMAT), &pin[p]));
        ASSERT_EQ(STATUS_SUCCESS, pin[p]->SetState(KSSTATE_PAUSE));
        auto set = [&](ULONG node, const GUID& propertySet, ULONG id, ULONG value) {
            *word = value;
            return tuner[p]->NodeProperty(node, propertySet, id, KSPROPERTY_TYPE_SET, word, sizeof(ULONG));
        };
        auto change = [&](ULONG id) {
            return tuner[p]->CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0);
        };
        ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_START_CHANGES));
        ASSERT_EQ(STATUS_SUCCESS,
                  set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, kCarriers[p].khz));
        if (kCarriers[p].polarisation) {
            ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY,
                                          kCarriers[p].polarisation));
            ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, 9750000));
            ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, 10600000));
            ASSERT_EQ(STATUS_SUCCESS,
                      set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, 11700000));
            ASSERT_EQ(STATUS_SUCCESS, set(1, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE,
                                          kCarriers[p].modulation));
            ASSERT_EQ(STATUS_SUCCESS,
                      set(1, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, 27500));
        }
        ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_CHECK_CHANGES));
        ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_COMMIT_CHANGES));
        // Some demodulators report lock a few polls after the tune.
        ULONG locked = 0;
        for (int poll = 0; poll < 30 && !locked; ++poll) {
            platform::PlatformSleepMs(100);
            ASSERT_EQ(STATUS_SUCCESS, tuner[p]->NodeProperty(0, KSPROPSETID_BdaSignalStats,
                                                             KSPROPERTY_BDA_SIGNAL_LOCKED, KSPROPERTY_TYPE_GET,
                                                             word, sizeof(ULONG)));
            locked = *word;
        }
        EXPECT_EQ(1u, locked);
    }
    // Each pin gets buffers for the whole recording up front, so that neither
    // waits for the test to collect the other's frames (a DVB-S2 carrier
    // fills its frames half as fast again as a DVB-S one).
    constexpr int kFrames = 150;
    for (int p = 0; p < 2; ++p) {
        ASSERT_EQ(STATUS_SUCCESS, pin[p]->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, pin[p]->QueueBuffers(kFrames, TS_CAPTURE_FRAME_SIZE));
    }
    // The two pins' frames complete side by side, each path's the programme
    // of its own carrier (SDT, PAT and PMT come round within the frames).
    std::vector<uint8_t> stream[2];
    for (int f = 0; f < kFrames; ++f) {
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(p);
            KsPin::Completed done;
            ASSERT_TRUE(pin[p]->WaitCompleted(2000, &done)) << "frame " << f;
            ASSERT_EQ(STATUS_SUCCESS, done.status);
            ASSERT_EQ(TS_CAPTURE_FRAME_SIZE, done.Header().DataUsed);
            stream[p].insert(stream[p].end(), done.data, done.data + TS_CAPTURE_FRAME_SIZE);
        }
    }
    for (int p = 0; p < 2; ++p) EXPECT_EQ(STATUS_SUCCESS, pin[p]->SetState(KSSTATE_STOP));
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const sim::TsStreamReport report = sim::CheckTransportStream(stream[p].data(), stream[p].size());
        EXPECT_EQ(0u, report.syncErrors);
        EXPECT_EQ(0u, report.continuityErrors);
        EXPECT_EQ(std::vector<std::string>{kCarriers[p].service}, report.serviceNames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TwoPathBoards, TwoPathsTest,
    ::testing::Values(TwoPathCase{"550x-dvbs",
                                  {{11778000, 2, BDA_MOD_QPSK, "DVB-S 11778000 kHz"},
                                   {12188000, 1, BDA_MOD_8PSK, "DVB-S2 12188000 kHz"}}},
                      TwoPathCase{"550x-hybrid",
                                  {{474000, 0, 0, "DVB-T 474000 kHz"}, {506000, 0, 0, "DVB-T 506000 kHz"}}}),
    [](const auto& info) {
        std::string name = info.param.board;
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

} // namespace
} // namespace ocq
