// Recording a digital channel on every digital path of every board, as an
// application does: the receiver's transport output pin (a digital capture
// filter's, or the 5631's CAM filter's) is created and paused, the path's
// network tuner filter tunes the board's carrier through a change set (a
// satellite tune with a universal LNB) and locks, then the pin runs and
// records three seconds, longer than one pass of the looping programme
// (2.4 s), so every recording crosses the loop. The recording is the
// carrier's programme: whole packets without a continuity error, PCRs three
// seconds apart, and the service its SDT names after the carrier, so the
// right carrier was received.
// The two DVB-T paths of 550x-hybrid record two different multiplexes, the
// two satellite paths of 550x-dvbs and 5631-dvbs2 a DVB-S and a DVB-S2 one.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/TsPin.h"
#include "platform/bda.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/BoardProfiles.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/TsProgramme.h"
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

// A satellite tune's polarisation (BDA_POLARISATION: 1 horizontal, 2
// vertical); 0 for a terrestrial or cable tune.
constexpr ULONG kHorizontal = 1, kVertical = 2;

struct CarrierCase {
    const char* board;
    const char16_t* tuner;    // the network tuner filter's friendly name
    unsigned path;            // which of the filters of that name (0: the first)
    const char16_t* capture;  // the receiver's friendly name
    ULONG frequencyKhz;
    LONG modulation;          // BDA_MOD_NOT_SET: the tuner's default
    double mbps;              // the carrier's transport rate
    const char* service;
    ULONG polarisation = 0;   // a satellite tune's
    ULONG outputPin = 1;      // the receiver's transport output pin (the CAM filter's is 0)
    ULONG frameSize = TS_CAPTURE_FRAME_SIZE;
};

class DigitalCarrierCaptureTest : public card_test::StartedCardTest,
                                  public ::testing::WithParamInterface<CarrierCase> {
protected:
    void TearDown() override {
        pin_.reset();
        capture_.reset();
        tuner_.reset();
        RemoveCard();
        function_.reset();
        board_.reset();
        StartedCardTest::TearDown();
    }
    // The index-th filter of a category with that name.
    void Open(const GUID& category, const char16_t* name, unsigned index, std::unique_ptr<KsFilter>* filter) {
        for (const auto& link : platform::ksclient::ListInterfaces(category, device_->PhysicalDeviceObject())) {
            if (link.friendlyName != name || index-- != 0) continue;
            ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, filter));
            return;
        }
        FAIL() << "no such filter";
    }

    std::unique_ptr<sim::BoardProfile> board_;
    std::unique_ptr<sim::PlatformPciFunction> function_;
    Application app_{41};
    std::unique_ptr<KsFilter> tuner_, capture_;
    std::unique_ptr<KsPin> pin_;
};

TEST_P(DigitalCarrierCaptureTest, RecordsThreeSecondsOfTheTunedCarriersProgramme) {
    const CarrierCase& c = GetParam();
    frame_test::LoadRegistry(card_test::kWindows7Registry);
    board_ = sim::MakeBoardProfile(c.board);
    ASSERT_NE(nullptr, board_);
    function_ = std::make_unique<sim::PlatformPciFunction>(board_->Function(), 3, 0, 0);
    ASSERT_NO_FATAL_FAILURE(StartCard(*function_));
    ASSERT_NO_FATAL_FAILURE(Open(KSCATEGORY_BDA_NETWORK_TUNER, c.tuner, c.path, &tuner_));
    ASSERT_NO_FATAL_FAILURE(Open(KSCATEGORY_BDA_RECEIVER_COMPONENT, c.capture, c.path, &capture_));

    // The receiver's pin paused first: it holds its transport-stream port
    // and the port's clock, which some front ends need before they tune.
    auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
    *format = {};
    format->FormatSize = sizeof(KSDATAFORMAT);
    format->SampleSize = c.frameSize;
    format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    format->SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
    format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    ASSERT_EQ(STATUS_SUCCESS, capture_->CreatePin(c.outputPin, format, sizeof(KSDATAFORMAT), &pin_));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));

    auto* word = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
    auto set = [&](ULONG node, const GUID& propertySet, ULONG id, ULONG value) {
        *word = value;
        return tuner_->NodeProperty(node, propertySet, id, KSPROPERTY_TYPE_SET, word, sizeof(ULONG));
    };
    auto change = [&](ULONG id) {
        return tuner_->CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0);
    };
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_START_CHANGES));
    ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000));
    ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, c.frequencyKhz));
    if (c.polarisation) {
        ASSERT_EQ(STATUS_SUCCESS,
                  set(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY, c.polarisation));
        ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, 9750000));
        ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, 10600000));
        ASSERT_EQ(STATUS_SUCCESS, set(0, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, 11700000));
        ASSERT_EQ(STATUS_SUCCESS, set(1, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE, 27500));
    }
    if (c.modulation != BDA_MOD_NOT_SET) {
        ASSERT_EQ(STATUS_SUCCESS,
                  set(1, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, (ULONG)c.modulation));
    }
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_CHECK_CHANGES));
    ASSERT_EQ(STATUS_SUCCESS, change(KSMETHOD_BDA_COMMIT_CHANGES));
    // Some demodulators report lock a few polls after the tune.
    *word = 0;
    for (int poll = 0; poll < 30 && *word != 1; ++poll) {
        ASSERT_EQ(STATUS_SUCCESS, tuner_->NodeProperty(0, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED,
                                                       KSPROPERTY_TYPE_GET, word, sizeof(ULONG)));
        if (*word != 1) platform::PlatformSleepMs(100);
    }
    ASSERT_EQ(1u, *word) << "locked";

    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(8, c.frameSize));
    const int frames = (int)(3.0 * c.mbps * 1e6 / 8 / c.frameSize) + 2;
    std::vector<uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        KsPin::Completed done;
        ASSERT_TRUE(pin_->WaitCompleted(2000, &done)) << "frame " << f;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        ASSERT_EQ(c.frameSize, done.Header().DataUsed);
        stream.insert(stream.end(), done.data, done.data + c.frameSize);
        ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(1, c.frameSize));
    }
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));

    const sim::TsStreamReport report = sim::CheckTransportStream(stream.data(), stream.size());
    EXPECT_EQ(0u, report.syncErrors);
    EXPECT_EQ(0u, report.continuityErrors);
    EXPECT_TRUE(report.pcrsRise);
    EXPECT_EQ(std::vector<std::string>{c.service}, report.serviceNames);
    uint64_t first = 0, last = 0;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const uint8_t* p = stream.data() + at;
        if (!((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10))) continue;
        last = sim::ReadPcr(p + 6);
        if (!first) first = last;
    }
    EXPECT_GE(last - first, 27'000'000ull * 29 / 10) << "2.9 s of 27 MHz ticks";
}

INSTANTIATE_TEST_SUITE_P(
    EveryDigitalPath, DigitalCarrierCaptureTest,
    ::testing::Values(
        CarrierCase{"550x-isdbt", u"5500 BDA ISDBT Tuner", 0, u"5500 BDA Digital Capture ISDBT", 473143,
                    BDA_MOD_NOT_SET, 18.3, "ISDB-T 473143 kHz"},
        CarrierCase{"550x", u"5500 BDA ATSC Tuner", 0, u"5500 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB, 19.4,
                    "ATSC 521000 kHz"},
        CarrierCase{"550x-rqt6021", u"5500 BDA ATSC Tuner", 0, u"5500 BDA Digital Capture ATSC", 63000, BDA_MOD_8VSB,
                    19.4, "ATSC 63000 kHz"},
        CarrierCase{"550x-rqt6021", u"5500 BDA DVBT Tuner", 0, u"5500 BDA Digital Capture DVBT", 474000,
                    BDA_MOD_NOT_SET, 22.2, "DVB-T 474000 kHz"},
        CarrierCase{"550x-rqt2131", u"5500 BDA ATSC Tuner", 0, u"5500 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB,
                    19.4, "ATSC 521000 kHz"},
        CarrierCase{"550x-hybrid", u"5500 BDA DVBT Tuner", 0, u"5500 BDA Digital Capture DVBT", 474000,
                    BDA_MOD_NOT_SET, 22.2, "DVB-T 474000 kHz"},
        CarrierCase{"550x-hybrid", u"5500 BDA DVBT Tuner", 1, u"5500 BDA Digital Capture DVBT", 506000,
                    BDA_MOD_NOT_SET, 22.2, "DVB-T 506000 kHz"},
        CarrierCase{"5631", u"5631 BDA ATSC Tuner", 0, u"5631 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB, 19.4,
                    "ATSC 521000 kHz"},
        CarrierCase{"5631-atsc", u"5631 BDA ATSC Tuner", 0, u"5631 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB,
                    19.4, "ATSC 521000 kHz"},
        CarrierCase{"5631-multi", u"5631 BDA ATSC Tuner", 0, u"5631 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB,
                    19.4, "ATSC 521000 kHz"},
        CarrierCase{"5631", u"5631 BDA ATSC Tuner", 0, u"5631 BDA Dgtl CAM Device", 521000, BDA_MOD_8VSB, 19.4,
                    "ATSC 521000 kHz", 0, 0, TS_LARGE_FRAME_SIZE},
        CarrierCase{"550x-rqt2131", u"5500 BDA ATSC Tuner", 1, u"5500 BDA Digital Capture ATSC", 521000, BDA_MOD_8VSB,
                    19.4, "ATSC 521000 kHz"},
        CarrierCase{"5631-multi", u"5631 BDA DVBT Tuner", 0, u"5631 BDA Digital Capture DVBT", 474000,
                    BDA_MOD_NOT_SET, 19.9, "DVB-T 474000 kHz"},
        CarrierCase{"5631-sat", u"5631 BDA DVBT Tuner", 0, u"5631 BDA Digital Capture DVBT", 474000,
                    BDA_MOD_NOT_SET, 22.2, "DVB-T 474000 kHz"},
        CarrierCase{"5631-sat", u"5631 BDA DVBS Tuner", 0, u"5631 BDA Digital Capture DVBS", 11778000, BDA_MOD_QPSK,
                    38.0, "DVB-S 11778000 kHz", kVertical},
        CarrierCase{"550x-dvbs", u"5500 BDA DVBS Tuner", 0, u"5500 BDA Digital Capture DVBS", 11778000, BDA_MOD_QPSK,
                    38.0, "DVB-S 11778000 kHz", kVertical},
        CarrierCase{"550x-dvbs", u"5500 BDA DVBS Tuner", 1, u"5500 BDA Digital Capture DVBS", 12188000, BDA_MOD_8PSK,
                    57.0, "DVB-S2 12188000 kHz", kHorizontal},
        CarrierCase{"5631-dvbs2", u"5631 BDA DVBS Tuner", 0, u"5631 BDA Digital Capture DVBS", 11778000, BDA_MOD_QPSK,
                    38.0, "DVB-S 11778000 kHz", kVertical},
        CarrierCase{"5631-dvbs2", u"5631 BDA DVBS Tuner", 1, u"5631 BDA Digital Capture DVBS", 12188000, BDA_MOD_8PSK,
                    57.0, "DVB-S2 12188000 kHz", kHorizontal},
        CarrierCase{"550x-isdbt", u"5500 BDA DMB-TH Tuner", 0, u"5500 BDA Digital Capture DMBTH", 474000,
                    BDA_MOD_NOT_SET, 21.7, "DMB-TH 474000 kHz"},
        CarrierCase{"5631-multi", u"5631 BDA ATSC DC Tuner", 0, u"5631 BDA Digital Capture DCABLE", 579000,
                    BDA_MOD_256QAM, 38.8, "QAM 579000 kHz"},
        CarrierCase{"550x", u"5500 BDA ATSC DC Tuner", 0, u"5500 BDA Digital Capture DCABLE", 581000, BDA_MOD_256QAM,
                    38.8, "QAM 581000 kHz"},
        CarrierCase{"550x-rqt2131", u"5500 BDA ATSC DC Tuner", 0, u"5500 BDA Digital Capture DCABLE", 581000,
                    BDA_MOD_256QAM, 38.8, "QAM 581000 kHz"}),
    [](const ::testing::TestParamInfo<CarrierCase>& info) {
        std::string name = std::string(info.param.board) + "_" + std::to_string(info.index);
        for (char& ch : name)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return name;
    });

} // namespace
} // namespace ocq
