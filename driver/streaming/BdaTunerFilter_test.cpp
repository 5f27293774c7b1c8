// The broadcast network tuner filters through the kernel-streaming client,
// on the streaming test card (path 0) with a recording front end: the initial
// tuning states, node properties, the change set and its one tune, tuning
// ownership, the satellite words with DiSEqC, signal statistics, the output
// pin's data intersection and the PBDA methods without a service.
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/FilterDescriptorTable.h"
#include "driver/streaming/PbdaEventManager.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "platform/bda.h"
#include "platform/testing/PoolHooks.h"

#include <cstring>
#include <string>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;

constexpr ULONG kTunerNode = 0, kDemodNode = 1;
constexpr ULONG NOT_SET = 0xFFFFFFFF;

struct Tuner {
    const char* name;
    const KSFILTER_DESCRIPTOR* descriptor;
    ULONG standard;  // the bit it tunes and asks the statistics with
    ULONG size;      // of its tune request
};

const Tuner kAtsc{"ATSC", &AtscTunerFilterDescriptor, TUNER_STANDARD_ATSC, 8};
const Tuner kAtscDc{"ATSC DC", &AtscDcTunerFilterDescriptor, TUNER_STANDARD_ATSC, 8};
const Tuner kDvbt{"DVB-T", &DvbtTunerFilterDescriptor, TUNER_STANDARD_DVBT, 44};
const Tuner kDmbth{"DMB-TH", &DmbthTunerFilterDescriptor, TUNER_STANDARD_DMBTH, 44};
const Tuner kDvbc{"DVB-C", &DvbcTunerFilterDescriptor, TUNER_STANDARD_DVBC, 36};
const Tuner kDvbs{"DVB-S", &DvbsTunerFilterDescriptor, TUNER_STANDARD_DVBS, 88};
const Tuner kIsdbt{"ISDB-T", &IsdbtTunerFilterDescriptor, TUNER_STANDARD_ISDBT, 44};
const Tuner kAll[] = {kAtsc, kAtscDc, kDvbt, kDmbth, kDvbc, kDvbs, kIsdbt};

std::u16string GuidText(const GUID& guid) {
    UNICODE_STRING text{};
    EXPECT_EQ(STATUS_SUCCESS, RtlStringFromGUID(guid, &text));
    std::u16string result(text.Buffer, text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    return result;
}

class BdaTunerTest : public StreamingCardTest {
protected:
    void BeforeStart() override {
        Card().broadcastTuners = {FILTER_KIND_ATSC_TUNER, FILTER_KIND_ATSC_DC_TUNER, FILTER_KIND_DVBT_TUNER,
                                  FILTER_KIND_DMBTH_TUNER, FILTER_KIND_DVBC_TUNER,   FILTER_KIND_DVBS_TUNER,
                                  FILTER_KIND_ISDBT_TUNER};
    }
    void SetUp() override {
        StreamingCardTest::SetUp();
        if (HasFatalFailure()) return;
        Card().Path()->frontEnd = &frontEnd_;
    }
    void TearDown() override {
        filters_.clear();
        if (PathRecord* path = Card().Path()) path->frontEnd = nullptr;
        StreamingCardTest::TearDown();
    }

    // Opens the tuner filter of the descriptor for the application (kept
    // until the test ends).
    KsFilter& Open(const Tuner& tuner, Application& app) {
        const std::u16string reference = GuidText(*tuner.descriptor->ReferenceGuid);
        std::u16string link;
        for (const auto& info :
             platform::ksclient::ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, pnpDevice_->PhysicalDeviceObject()))
            if (info.referenceString == reference) link = info.symbolicLink;
        EXPECT_FALSE(link.empty()) << tuner.name;
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link, &filter)) << tuner.name;
        filters_.push_back(std::move(filter));
        return *filters_.back();
    }
    KsFilter& Open(const Tuner& tuner) { return Open(tuner, app_); }

    static NTSTATUS Get(KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG* value) {
        auto* data = static_cast<ULONG*>(filter.Owner().Allocate(sizeof(ULONG)));
        *data = 0xDEADBEEF;
        const NTSTATUS status = filter.NodeProperty(node, set, id, KSPROPERTY_TYPE_GET, data, sizeof(ULONG));
        *value = *data;
        return status;
    }
    static ULONG Get(KsFilter& filter, ULONG node, const GUID& set, ULONG id) {
        ULONG value = 0;
        EXPECT_EQ(STATUS_SUCCESS, Get(filter, node, set, id, &value));
        return value;
    }
    static NTSTATUS Set(KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG value) {
        auto* data = static_cast<ULONG*>(filter.Owner().Allocate(sizeof(ULONG)));
        *data = value;
        return filter.NodeProperty(node, set, id, KSPROPERTY_TYPE_SET, data, sizeof(ULONG));
    }
    static NTSTATUS SetFrequency(KsFilter& filter, ULONG value) {
        return Set(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, value);
    }
    static ULONG Frequency(KsFilter& filter) {
        return Get(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY);
    }
    static NTSTATUS Demod(KsFilter& filter, ULONG id, ULONG value) {
        return Set(filter, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, id, value);
    }
    static NTSTATUS Change(KsFilter& filter, ULONG id) {
        return filter.CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0);
    }
    static NTSTATUS Apply(KsFilter& filter) { return Change(filter, KSMETHOD_BDA_CHECK_CHANGES); }
    static BDA_CHANGE_STATE ChangeState(KsFilter& filter) {
        auto* state = static_cast<BDA_CHANGE_STATE*>(filter.Owner().Allocate(sizeof(BDA_CHANGE_STATE)));
        *state = BDA_CHANGES_PENDING;
        EXPECT_EQ(STATUS_SUCCESS, filter.CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                                    KSMETHOD_TYPE_READ, state, sizeof(*state)));
        return *state;
    }

    // Another application takes the path's tuning: its transport output
    // claim links it as the tuning owner.
    void OtherTakesTheTuning(ULONG release = 0) {
        Card().device.pathManager->SetOwner(platform::CallerProcessObject(other_.Id()), RESOURCE_TS_OUTPUT, release,
                                            0);
    }

    Application app_{21};
    Application other_{22};
    RecordingFrontEnd frontEnd_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
};

TEST_F(BdaTunerTest, EveryOpenStartsFromTheInitialTuningState) {
    // The frequency get divides by the multiplier: 471250000 / 1000 on
    // DVB-C, 0xFFFFFFFF / 1000 on the OFDM standards, 471250000 / 1 on ATSC;
    // DVB-S stores the frequency as set, without a multiplier.
    const struct {
        Tuner tuner;
        ULONG frequency;
        ULONG multiplier;
    } cases[] = {{kAtsc, 471250000, 1},  {kAtscDc, 471250000, 1}, {kDvbc, 471250, 1000}, {kDvbt, 4294967, 1000},
                 {kDmbth, 4294967, 1000}, {kIsdbt, 4294967, 1000}, {kDvbs, 11540000, 0}};
    for (const auto& c : cases) {
        KsFilter& filter = Open(c.tuner);
        EXPECT_EQ(c.frequency, Frequency(filter)) << c.tuner.name;
        EXPECT_EQ(c.multiplier, Get(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                    KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER))
            << c.tuner.name;
        // Sample time needs no front end.
        Card().Path()->frontEnd = nullptr;
        EXPECT_EQ(100u, Get(filter, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SAMPLE_TIME))
            << c.tuner.name;
        Card().Path()->frontEnd = &frontEnd_;
    }
    // A second open of a filter starts afresh.
    KsFilter& dvbc = Open(kDvbc);
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbc, 602000));
    EXPECT_EQ(602000u, Frequency(dvbc));
    EXPECT_EQ(471250u, Frequency(Open(kDvbc)));
    EXPECT_EQ(23u, Get(Open(kAtsc), kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE));
    EXPECT_TRUE(frontEnd_.Tunes().empty());
}

TEST_F(BdaTunerTest, AtscTunesOnceWithTheModulationOfTheChangeSet) {
    KsFilter& atsc = Open(kAtsc);
    ASSERT_EQ(STATUS_SUCCESS, Change(atsc, KSMETHOD_BDA_START_CHANGES));
    // A modulation change alone marks nothing: the check tunes nothing.
    ASSERT_EQ(STATUS_SUCCESS, Demod(atsc, KSPROPERTY_BDA_MODULATION_TYPE, 11));
    ASSERT_EQ(STATUS_SUCCESS, Apply(atsc));
    EXPECT_TRUE(frontEnd_.Tunes().empty());

    ASSERT_EQ(STATUS_SUCCESS, Set(atsc, kTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                  KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(atsc, 521000));
    ASSERT_EQ(STATUS_SUCCESS, Apply(atsc));
    auto tunes = frontEnd_.Tunes();
    ASSERT_EQ(1u, tunes.size());
    EXPECT_EQ((std::vector<ULONG>{521000000, 11}), tunes[0].words);
    EXPECT_EQ(8u, tunes[0].size);
    EXPECT_EQ(ULONG(TUNER_STANDARD_ATSC), tunes[0].standard);
    // The tune happened at the check; commit only completes the set.
    ASSERT_EQ(STATUS_SUCCESS, Change(atsc, KSMETHOD_BDA_COMMIT_CHANGES));
    EXPECT_EQ(BDA_CHANGES_COMPLETE, ChangeState(atsc));
    ASSERT_EQ(STATUS_SUCCESS, Apply(atsc));
    EXPECT_EQ(1u, frontEnd_.Tunes().size()) << "nothing pending any more";

    // Only 3, 11 and 23 are ATSC modulations; a refused value changes nothing.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Demod(atsc, KSPROPERTY_BDA_MODULATION_TYPE, 5));
    EXPECT_EQ(11u, Get(atsc, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE));

    // ATSC DC shares the handlers on its three nodes: the QAM node 2 holds
    // the same modulation, and it tunes with the ATSC bit.
    KsFilter& cable = Open(kAtscDc);
    ASSERT_EQ(STATUS_SUCCESS, Set(cable, 2, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE, 3));
    EXPECT_EQ(3u, Get(cable, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(cable, 57000000));
    ASSERT_EQ(STATUS_SUCCESS, Apply(cable));
    tunes = frontEnd_.Tunes();
    ASSERT_EQ(2u, tunes.size());
    EXPECT_EQ((std::vector<ULONG>{57000000, 3}), tunes[1].words);
    EXPECT_EQ(ULONG(TUNER_STANDARD_ATSC), tunes[1].standard);
}

TEST_F(BdaTunerTest, EachStandardHandsItsRequestOverAsStored) {
    // OFDM: word 1 the frequency in Hz, 2 the multiplier, 3 the bandwidth,
    // then modulation, FEC, inversion, guard and mode as set.
    for (const Tuner& tuner : {kDvbt, kIsdbt, kDmbth}) {
        KsFilter& filter = Open(tuner);
        ASSERT_EQ(STATUS_SUCCESS, SetFrequency(filter, 474000));
        ASSERT_EQ(STATUS_SUCCESS,
                  Set(filter, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 8));
        // Ids 0 to 4 (modulation to outer FEC rate), then 6 to 8 (inversion,
        // guard interval, transmission mode).
        const ULONG values[] = {3, 5, 6, 7, 8, NOT_SET, 16, 17, 18};
        for (ULONG id = KSPROPERTY_BDA_MODULATION_TYPE; id <= KSPROPERTY_BDA_TRANSMISSION_MODE; ++id)
            if (id != KSPROPERTY_BDA_SYMBOL_RATE) {
                ASSERT_EQ(STATUS_SUCCESS, Demod(filter, id, values[id])) << id;
            }
        // DMB-TH reports success in place of the framework's status.
        ASSERT_EQ(STATUS_SUCCESS, Apply(filter)) << tuner.name;
        const auto tunes = frontEnd_.Tunes();
        ASSERT_FALSE(tunes.empty());
        EXPECT_EQ((std::vector<ULONG>{474000000, 1000, 8, 3, 5, 6, 7, 8, 16, 17, 18}), tunes.back().words)
            << tuner.name;
        EXPECT_EQ(44u, tunes.back().size);
        EXPECT_EQ(tuner.standard, tunes.back().standard);
    }

    // Cable: modulation to spectral inversion in words 2 to 8, the
    // bandwidth word left 0.
    KsFilter& dvbc = Open(kDvbc);
    for (ULONG id = KSPROPERTY_BDA_MODULATION_TYPE; id <= KSPROPERTY_BDA_SPECTRAL_INVERSION; ++id)
        ASSERT_EQ(STATUS_SUCCESS, Demod(dvbc, id, 100 + id));
    ASSERT_EQ(STATUS_SUCCESS, Apply(dvbc));
    const auto tunes = frontEnd_.Tunes();
    ASSERT_EQ(4u, tunes.size());
    EXPECT_EQ((std::vector<ULONG>{471250000, 100, 101, 102, 103, 104, 105, 106, 0}), tunes.back().words);
    EXPECT_EQ(36u, tunes.back().size);
    EXPECT_EQ(ULONG(TUNER_STANDARD_DVBC), tunes.back().standard);
    for (ULONG id = KSPROPERTY_BDA_MODULATION_TYPE; id <= KSPROPERTY_BDA_SPECTRAL_INVERSION; ++id)
        EXPECT_EQ(100 + id, Get(dvbc, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, id));

    // A multiplier of 0 becomes 1 at the next frequency get, which then
    // reports the whole frequency.
    ASSERT_EQ(STATUS_SUCCESS, Set(dvbc, kTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                  KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 0));
    EXPECT_EQ(471250000u, Frequency(dvbc));
    EXPECT_EQ(1u, Get(dvbc, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER));
    // A failed tune fails the check and drops the change.
    frontEnd_.tuneResult = RES_BUS_FAILURE;
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbc, 610000000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Apply(dvbc));
    frontEnd_.tuneResult = RES_OK;
    EXPECT_EQ(STATUS_SUCCESS, Apply(dvbc));
    EXPECT_EQ(5u, frontEnd_.Tunes().size());
}

TEST_F(BdaTunerTest, OfdmDemodulatorReadsAnswerTheFrontEndsValueAndLeaveTheRequest) {
    const struct {
        ULONG property;
        ULONG parameter;
    } reads[] = {{KSPROPERTY_BDA_MODULATION_TYPE, FE_PARAM_MODULATION},
                 {KSPROPERTY_BDA_INNER_FEC_RATE, FE_PARAM_INNER_FEC_RATE},
                 {KSPROPERTY_BDA_OUTER_FEC_RATE, FE_PARAM_OUTER_FEC_RATE},
                 {KSPROPERTY_BDA_SPECTRAL_INVERSION, FE_PARAM_SPECTRAL_INVERSION},
                 {KSPROPERTY_BDA_GUARD_INTERVAL, FE_PARAM_GUARD_INTERVAL},
                 {KSPROPERTY_BDA_TRANSMISSION_MODE, FE_PARAM_TRANSMISSION_MODE}};
    KsFilter& dvbt = Open(kDvbt);
    for (const auto& read : reads) {
        // Without an answer from the front end the read fails.
        ULONG value = 0;
        EXPECT_EQ(STATUS_UNSUCCESSFUL,
                  Get(dvbt, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, read.property, &value));
        frontEnd_.parameters[read.parameter] = {40 + read.parameter};
        EXPECT_EQ(40 + read.parameter, Get(dvbt, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, read.property));
    }
    // The FEC methods are the state's own.
    EXPECT_EQ(NOT_SET, Get(dvbt, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_INNER_FEC_TYPE));
    // A read reports the signal now received; the next tune (of a frequency
    // change, maybe to another channel) still carries what the application
    // asked for, here every demodulator word not set.
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbt, 506000));
    ASSERT_EQ(STATUS_SUCCESS, Apply(dvbt));
    EXPECT_EQ((std::vector<ULONG>{506000000, 1000, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET,
                                  NOT_SET, NOT_SET}),
              frontEnd_.Tunes().at(0).words);
    // A value the application set and has not applied yet survives a read.
    ASSERT_EQ(STATUS_SUCCESS, Demod(dvbt, KSPROPERTY_BDA_MODULATION_TYPE, 3));
    EXPECT_EQ(48u, Get(dvbt, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_MODULATION_TYPE));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbt, 514000));
    ASSERT_EQ(STATUS_SUCCESS, Apply(dvbt));
    EXPECT_EQ(3u, frontEnd_.Tunes().at(1).words.at(3));
}

TEST_F(BdaTunerTest, WithoutTheTuningOwnershipSetsFailAndThePendingChangeIsDropped) {
    KsFilter& dvbt = Open(kDvbt);
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbt, 650000));
    OtherTakesTheTuning();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetFrequency(dvbt, 660000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Demod(dvbt, KSPROPERTY_BDA_INNER_FEC_TYPE, 1));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Apply(dvbt));
    // Reading stays open to everyone.
    EXPECT_EQ(650000u, Frequency(dvbt));
    frontEnd_.SetStatus(FE_STATUS_LOCKED, 1);
    EXPECT_EQ(1u, Get(dvbt, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED));

    // Once the other application lets go, the refused check had dropped the
    // change: nothing is tuned.
    OtherTakesTheTuning(1);
    EXPECT_EQ(STATUS_SUCCESS, Apply(dvbt));
    EXPECT_TRUE(frontEnd_.Tunes().empty());
    EXPECT_EQ(STATUS_SUCCESS, SetFrequency(dvbt, 660000));
    EXPECT_EQ(STATUS_SUCCESS, Apply(dvbt));
    EXPECT_EQ(1u, frontEnd_.Tunes().size());
}

TEST_F(BdaTunerTest, SatelliteWordsLnbAndSymbolRateFillThe88ByteRequest) {
    KsFilter& dvbs = Open(kDvbs);
    // The frequency and multiplier are words 1 and 2, stored as set.
    ASSERT_EQ(STATUS_SUCCESS, Set(dvbs, kTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                  KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(dvbs, 11727000));
    EXPECT_EQ(11727000u, Frequency(dvbs));
    // Polarity 0 to 5 as set, anything else "not set".
    const auto polarity = [&](ULONG value) {
        EXPECT_EQ(STATUS_SUCCESS,
                  Set(dvbs, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_POLARITY, value));
        EXPECT_EQ(STATUS_SUCCESS, Apply(dvbs));
        return frontEnd_.Tunes().back().words[2];
    };
    EXPECT_EQ(NOT_SET, polarity(7));
    EXPECT_EQ(5u, polarity(5));
    // A symbol rate from 1,000,000 on is in symbols/s.
    const auto symbolRate = [&](ULONG value) {
        EXPECT_EQ(STATUS_SUCCESS, Demod(dvbs, KSPROPERTY_BDA_SYMBOL_RATE, value));
        return Get(dvbs, kDemodNode, KSPROPSETID_BdaDigitalDemodulator, KSPROPERTY_BDA_SYMBOL_RATE);
    };
    EXPECT_EQ(27500u, symbolRate(27500000));
    EXPECT_EQ(999999u, symbolRate(999999));
    EXPECT_EQ(27500u, symbolRate(27500));

    ASSERT_EQ(STATUS_SUCCESS,
              Set(dvbs, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_RANGE, 0x21));
    ASSERT_EQ(STATUS_SUCCESS,
              Set(dvbs, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_TRANSPONDER, 44));
    ASSERT_EQ(STATUS_SUCCESS,
              Set(dvbs, kTunerNode, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 36));
    ASSERT_EQ(STATUS_SUCCESS, Set(dvbs, kTunerNode, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_LOW_BAND, 9750000));
    ASSERT_EQ(STATUS_SUCCESS,
              Set(dvbs, kTunerNode, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_LOF_HIGH_BAND, 10600000));
    ASSERT_EQ(STATUS_SUCCESS,
              Set(dvbs, kTunerNode, KSPROPSETID_BdaLNBInfo, KSPROPERTY_BDA_LNB_SWITCH_FREQUENCY, 11700000));
    for (ULONG id = KSPROPERTY_BDA_MODULATION_TYPE; id <= KSPROPERTY_BDA_OUTER_FEC_RATE; ++id)
        ASSERT_EQ(STATUS_SUCCESS, Demod(dvbs, id, 20 + id));
    ASSERT_EQ(STATUS_SUCCESS, Demod(dvbs, KSPROPERTY_BDA_SPECTRAL_INVERSION, 2));
    ASSERT_EQ(STATUS_SUCCESS, Set(dvbs, kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_ENABLE, 1));
    ASSERT_EQ(STATUS_SUCCESS, Apply(dvbs));
    const auto tune = frontEnd_.Tunes().back();
    EXPECT_EQ(88u, tune.size);
    EXPECT_EQ(ULONG(TUNER_STANDARD_DVBS), tune.standard);
    EXPECT_EQ((std::vector<ULONG>{11727000, 1000, 5, 36, 0x21, 44, 20, 21, 22, 23, 24, 27500, 2, 0, 0, 10600000,
                                  9750000, 11700000, 1, 1, 0, 1}),
              tune.words);
}

TEST_F(BdaTunerTest, DiseqcMessagesGoToTheFrontEndAtOnceAndTheResponseIsFixed) {
    KsFilter& dvbs = Open(kDvbs);
    ASSERT_EQ(STATUS_SUCCESS, Set(dvbs, kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_REPEATS, 3));
    EXPECT_EQ(3u, Get(dvbs, kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_REPEATS));
    // The DiSEqC settings mark no change of their own.
    ASSERT_EQ(STATUS_SUCCESS, Apply(dvbs));
    EXPECT_TRUE(frontEnd_.Tunes().empty());

    const auto send = [&](ULONG length, std::vector<UCHAR> bytes) {
        auto* message = static_cast<BDA_DISEQC_SEND*>(app_.Allocate(sizeof(BDA_DISEQC_SEND)));
        message->ulRequestId = 9;
        message->ulPacketLength = length;
        if (!bytes.empty()) std::memcpy(message->argbPacketData, bytes.data(), bytes.size());
        return dvbs.NodeProperty(kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_SEND,
                                 KSPROPERTY_TYPE_SET, message, sizeof(*message));
    };
    ASSERT_EQ(STATUS_SUCCESS, send(4, {0xE0, 0x10, 0x38, 0xF0, 0x55, 0x66, 0x77, 0x88}));
    ASSERT_EQ(1u, frontEnd_.parametersSet.size());
    EXPECT_EQ(ULONG(FE_PARAM_DISEQC_MESSAGE), frontEnd_.parametersSet[0].id);
    // {repeats, the 4 bytes and zeros, length 4}, 16 bytes.
    EXPECT_EQ((std::vector<ULONG>{3, 0xF03810E0, 0, 4}), frontEnd_.parametersSet[0].words);
    ASSERT_EQ(STATUS_SUCCESS, send(0, {}));
    EXPECT_EQ((std::vector<ULONG>{3, 0, 0, 0}), frontEnd_.parametersSet[1].words);
    // More than 8 bytes never reach the front end; a failing front end fails.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, send(9, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(2u, frontEnd_.parametersSet.size());
    frontEnd_.setParameterResult = RES_BUS_FAILURE;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, send(1, {0xE0}));
    frontEnd_.setParameterResult = RES_OK;

    auto* response = static_cast<BDA_DISEQC_RESPONSE*>(app_.Allocate(sizeof(BDA_DISEQC_RESPONSE)));
    response->ulRequestId = 77;
    ASSERT_EQ(STATUS_SUCCESS, dvbs.NodeProperty(kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_RESPONSE,
                                                KSPROPERTY_TYPE_GET, response, sizeof(*response)));
    EXPECT_EQ(77u, response->ulRequestId);
    EXPECT_EQ(8u, response->ulPacketLength);
    const UCHAR fixed[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(0, std::memcmp(fixed, response->argbPacketData, 8));

    // The DiSEqC reads and the send need the tuning too.
    OtherTakesTheTuning();
    ULONG value = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              Get(dvbs, kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_REPEATS, &value));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, send(1, {0xE0}));
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              dvbs.NodeProperty(kTunerNode, KSPROPSETID_BdaDiseqCommand, KSPROPERTY_BDA_DISEQC_RESPONSE,
                                KSPROPERTY_TYPE_GET, response, sizeof(*response)));
    EXPECT_EQ(3u, frontEnd_.parametersSet.size());
}

TEST_F(BdaTunerTest, SignalStatisticsAskTheFrontEndWithTheFiltersStandard) {
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 71);
    frontEnd_.SetStatus(FE_STATUS_QUALITY, 88);
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_PRESENT, 1);
    frontEnd_.SetStatus(FE_STATUS_LOCKED, 1);
    const struct {
        ULONG id;
        ULONG value;
    } stats[] = {{KSPROPERTY_BDA_SIGNAL_STRENGTH, 71},
                 {KSPROPERTY_BDA_SIGNAL_QUALITY, 88},
                 {KSPROPERTY_BDA_SIGNAL_PRESENT, 1},
                 {KSPROPERTY_BDA_SIGNAL_LOCKED, 1}};
    for (const Tuner& tuner : kAll) {
        if (tuner.standard == TUNER_STANDARD_DMBTH) continue; // below
        KsFilter& filter = Open(tuner);
        for (const auto& stat : stats) {
            frontEnd_.statusStandards.clear();
            EXPECT_EQ(stat.value, Get(filter, kTunerNode, KSPROPSETID_BdaSignalStats, stat.id)) << tuner.name;
            EXPECT_EQ(std::vector<ULONG>{tuner.standard}, frontEnd_.statusStandards) << tuner.name;
        }
    }
    // A failing front end, or none: STATUS_UNSUCCESSFUL (no data comes back
    // with a failure).
    frontEnd_.SetStatus(FE_STATUS_QUALITY, 88, RES_BUS_FAILURE);
    KsFilter& dvbc = Open(kDvbc);
    ULONG value = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Get(dvbc, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_QUALITY,
                                       &value));
    Card().Path()->frontEnd = nullptr;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Get(dvbc, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED,
                                       &value));
    Card().Path()->frontEnd = &frontEnd_;

    // DMB-TH without a board configuration cannot tell its board: its
    // quality and strength fail, presence and lock answer as elsewhere.
    KsFilter& dmbth = Open(kDmbth);
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              Get(dmbth, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_STRENGTH, &value));
    EXPECT_EQ(1u, Get(dmbth, kTunerNode, KSPROPSETID_BdaSignalStats, KSPROPERTY_BDA_SIGNAL_LOCKED));
    EXPECT_EQ(ULONG(TUNER_STANDARD_DMBTH), frontEnd_.statusStandards.back());
}

TEST_F(BdaTunerTest, TheOutputPinHandsOutTheCallersTransportRange) {
    KsFilter& filter = Open(kIsdbt);
    // KSP_PIN for pin 1, then one data range: the transport format.
    struct Request {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KSDATARANGE range;
    };
    auto* request = static_cast<Request*>(app_.Allocate(sizeof(Request)));
    request->pin.Property.Set = KSPROPSETID_Pin;
    request->pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request->pin.Property.Flags = KSPROPERTY_TYPE_GET;
    request->pin.PinId = 1;
    request->items.Size = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE);
    request->items.Count = 1;
    request->range = {{sizeof(KSDATARANGE), 0, 188, 0, KSDATAFORMAT_TYPE_STREAM, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT,
                       KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
    auto* out = static_cast<UCHAR*>(app_.Allocate(64));
    ULONG returned = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter.Property(request, sizeof(Request), nullptr, 0, &returned));
    EXPECT_EQ(64u, returned);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, filter.Property(request, sizeof(Request), out, 63, &returned));
    ASSERT_EQ(STATUS_SUCCESS, filter.Property(request, sizeof(Request), out, 64, &returned));
    EXPECT_EQ(64u, returned);
    EXPECT_EQ(0, std::memcmp(&request->range, out, 64)) << "the caller's range, sample size and all";
}

TEST_F(BdaTunerTest, TheTemplatesTopologies) {
    // Two nodes joined in line on every template; ATSC DC adds the QAM node
    // between the RF tuner and the output, DVB-T and DMB-TH the unconnected
    // PBDA CAS node.
    for (const Tuner& tuner : kAll) {
        const KSFILTER_DESCRIPTOR& d = *tuner.descriptor;
        ASSERT_EQ(2u, d.PinDescriptorsCount);
        EXPECT_EQ(TRANSPORT_MEDIUM, d.PinDescriptors[1].PinDescriptor.Mediums[0].Set) << tuner.name;
        EXPECT_EQ(KSPIN_DATAFLOW_IN, d.PinDescriptors[0].PinDescriptor.DataFlow);
        EXPECT_EQ(KSCATEGORY_BDA_NETWORK_TUNER, d.Categories[0]);
        EXPECT_EQ(KSNODE_BDA_RF_TUNER, *d.NodeDescriptors[0].Type);
        const bool pbda = tuner.descriptor == kDvbt.descriptor || tuner.descriptor == kDmbth.descriptor;
        EXPECT_EQ(pbda ? KSPIN_COMMUNICATION_SINK : KSPIN_COMMUNICATION_BOTH,
                  d.PinDescriptors[0].PinDescriptor.Communication)
            << tuner.name;
        EXPECT_EQ(pbda ? KSPIN_COMMUNICATION_SOURCE : KSPIN_COMMUNICATION_BOTH,
                  d.PinDescriptors[1].PinDescriptor.Communication)
            << tuner.name;
        const bool dc = tuner.descriptor == kAtscDc.descriptor;
        EXPECT_EQ(dc || pbda ? 3u : 2u, d.NodeDescriptorsCount) << tuner.name;
        EXPECT_EQ(dc ? 5u : 3u, d.ConnectionsCount) << tuner.name;
        if (pbda) {
            EXPECT_EQ(KSNODE_BDA_PBDA_CAS, *d.NodeDescriptors[2].Type);
        }
    }
    EXPECT_EQ(KSNODE_BDA_QAM_DEMODULATOR, *AtscDcTunerFilterDescriptor.NodeDescriptors[2].Type);
    EXPECT_EQ(AtscDcTunerFilterDescriptor.NodeDescriptors[1].AutomationTable,
              AtscDcTunerFilterDescriptor.NodeDescriptors[2].AutomationTable);
    EXPECT_EQ(GUID_NULL, *IsdbtTunerFilterDescriptor.PinDescriptors[0].PinDescriptor.Name);
    EXPECT_EQ(nullptr, DvbtTunerFilterDescriptor.PinDescriptors[0].PinDescriptor.Name);
}

TEST_F(BdaTunerTest, WithoutAPbdaServiceTheDvbtFilterOpensAndItsPbdaMethodsFail) {
    for (const Tuner& tuner : {kDvbt, kDmbth}) {
        // The service cannot fill its variables.
        platform::PoolFailNthAllocation(1, PBDA_POOL_TAG);
        KsFilter& filter = Open(tuner);
        auto* data = static_cast<UCHAR*>(app_.Allocate(64));
        EXPECT_EQ(STATUS_UNSUCCESSFUL, filter.CallMethod(KSMETHODSETID_BdaUserActivityService, 0,
                                                         KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE, data, 4))
            << tuner.name;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, filter.CallMethod(KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_DATA,
                                                         KSMETHOD_TYPE_READ | KSMETHOD_TYPE_WRITE, data, 32))
            << tuner.name;
        // Autodemodulate answers with a tuning state.
        auto* none = static_cast<ULONG*>(app_.Allocate(sizeof(ULONG)));
        EXPECT_EQ(STATUS_SUCCESS, filter.NodeProperty(kDemodNode, KSPROPSETID_BdaAutodemodulate,
                                                      KSPROPERTY_BDA_AUTODEMODULATE_START, KSPROPERTY_TYPE_GET,
                                                      none, 0));
    }
}

} // namespace
} // namespace ocq::streaming_test
