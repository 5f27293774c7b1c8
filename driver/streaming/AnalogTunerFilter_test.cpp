// The analog TV tuner filter through the kernel-streaming client, on the
// streaming test card with a recording front end, a recording audio decoder
// and an in-memory registry: PROPSETID_TUNER, tuning ownership, the audio
// standard choice, status, scan capabilities and the scan event; and the
// capture filters' private event on the card's capture filter.
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/components/encoders/tests/FakeEncoder.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/AnalogTunerState.h"
#include "driver/streaming/FilterEventSource.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "platform/bda.h"
#include "platform/testing/TestThread.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;

// What the path's audio decoder was asked.
struct AudioCall {
    // Which of the two decoder operations was called: "mask" carries the standard mask in a and
    // the country in b, while "standard" carries the single standard in a and leaves b at 0.
    std::string op;
    ULONG a;
    ULONG b;
    bool operator==(const AudioCall&) const = default;
};

// Stands in for the audio decoder behind CAudioDecoderAdapter. The adapter gets a plain function
// table, so the table's State points back to this object and Of() recovers it. Calls are recorded
// in order and answered with result, whatever the arguments.
class RecordingAudioDecoder {
public:
    RecordingAudioDecoder() {
        ops.SetStandardMask = [](AudioDecoderOps* t, ULONG mask, ULONG country) {
            return Of(t)->Record({"mask", mask, country});
        };
        ops.SetStandard = [](AudioDecoderOps* t, ULONG standard) { return Of(t)->Record({"standard", standard, 0}); };
        ops.State = this;
    }
    AudioDecoderOps ops{};
    std::vector<AudioCall> calls;
    // Returned by both operations. A call is recorded even when this is a failure code, so a test
    // can see what was asked as well as how the failure travels back to the property.
    RESULT result = RES_OK;
    // Clock time one call takes, in milliseconds; 0 skips the sleep. It is a plain field, so it
    // has to be set before a second thread can reach the decoder.
    ULONG callMs = 0;
    std::atomic<int> overlaps{0};

private:
    static RecordingAudioDecoder* Of(AudioDecoderOps* t) { return static_cast<RecordingAudioDecoder*>(t->State); }
    // Guards calls while Record appends. The tests read calls without the lock, so a test with a
    // second thread reads it after joining that thread.
    std::mutex mutex_;
    std::atomic<int> inFlight_{0};
    // A call takes callMs of clock time; one that starts while another is
    // under way counts as an overlap (the chip's register sequences would
    // interleave).
    RESULT Record(const AudioCall& call) {
        // fetch_add returns the earlier value: the first caller sees 0, while a second one
        // arriving before the first has finished sees 1 and counts as an overlap. The count is
        // raised before the lock is taken, so waiting for the mutex counts as being inside the
        // call.
        if (inFlight_.fetch_add(1) != 0) ++overlaps;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            calls.push_back(call);
        }
        // The sleep runs outside the mutex but still counts as in flight, which widens the window
        // in which an unserialized second call shows up.
        if (callMs) platform::PlatformSleepMs(callMs);
        inFlight_.fetch_sub(1);
        return result;
    }
};

// Keeps the values passed to SetStreamState, so a test can check both which standard the encoder
// was told and how many times.
class RecordingEncoder : public test::FakeEncoder {
public:
    RESULT SetStreamState(ULONG value) override {
        states.push_back(value);
        return RES_OK;
    }
    std::vector<ULONG> states;
};

// The front end's analog TV range in Hz. Tests use its edges: kMaximum + 1 is the smallest
// frequency refused at the top, and a scan to 0xFFFFFFFF is expected to end at kMaximum.
constexpr ULONG kMinimum = 55250000, kMaximum = 801250000;

// Puts recording parts in place of the path's front end, audio adapter and encoder, and an
// in-memory registry on the device. A test then drives the filter through property calls and
// compares what the parts recorded. The filter is not opened in SetUp, so a test can change the
// registry or the front end beforehand.
class AnalogTunerTest : public StreamingCardTest {
protected:
    void BeforeStart() override { Card().offerTuner = true; }
    void SetUp() override {
        StreamingCardTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so the failure
        // has to be checked here before the card's path is used.
        if (HasFatalFailure()) return;
        // The first five values are minimum, maximum, granularity, settling time and the video
        // standards offered; the mode-caps test reads them back. PAL-B is left out of the
        // standards, which lets another test have it refused.
        frontEnd_.SetCaps(TUNER_STANDARD_ANALOG_TV, {kMinimum, kMaximum, 62500, 150,
                                                     KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_I, 20, 1});
        frontEnd_.SetCaps(TUNER_STANDARD_FM, {87500000, 108000000, 50000, 100, 0xFFFFFFFF, 52, 2});
        // The path and the device get bare pointers to members of this fixture, so TearDown has to
        // take them back before the members are destroyed.
        PathRecord* path = Card().Path();
        path->frontEnd = &frontEnd_;
        path->audioAdapter = &audioAdapter_;
        path->encoder = &encoder_;
        Card().device.registry = &registry_;
    }
    void TearDown() override {
        // The filters close first, while the front end is still attached: closing a filter stops a
        // scan that is still running, and that scan is inside the front end.
        filter_.reset();
        other_.reset();
        // GoogleTest runs TearDown even after SetUp has failed, so the path may not exist here.
        if (PathRecord* path = Card().Path()) {
            path->frontEnd = nullptr;
            path->audioAdapter = nullptr;
            path->encoder = nullptr;
        }
        Card().device.registry = nullptr;
        StreamingCardTest::TearDown();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The empty list
    // is therefore handled before links[0] is read.
    std::u16string TunerLink() {
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_TVTUNER, pnpDevice_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        return links.empty() ? u"" : links[0].symbolicLink;
    }
    void OpenTuner() { ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, TunerLink(), &filter_)); }

    // One PROPSETID_TUNER request: the record goes as request and data (both
    // application memory) and comes back from the data.
    template <typename Record>
    NTSTATUS Call(ULONG id, ULONG flags, Record* record, KsFilter* filter = nullptr) {
        // Without an explicit filter the call goes to filter_. The buffers come from the
        // application that owns the target filter, so a call through other_ is made with the
        // second application's own memory.
        KsFilter& target = filter ? *filter : *filter_;
        Application& app = target.Owner();
        auto* request = static_cast<Record*>(app.Allocate(sizeof(Record)));
        auto* data = static_cast<Record*>(app.Allocate(sizeof(Record)));
        *request = *record;
        // The property header is filled in here, over whatever the caller left, so tests set just
        // the payload fields. The whole request is then copied to the data buffer: a field the
        // handler does not write comes back as it was sent.
        request->Property.Set = PROPSETID_TUNER;
        request->Property.Id = id;
        request->Property.Flags = flags;
        *data = *request;
        // The data is copied back whatever the status is, so a test that compares fields after a
        // failed call sees what the handler left there.
        const NTSTATUS status = target.Property(request, sizeof(Record), data, sizeof(Record));
        *record = *data;
        return status;
    }
    template <typename Record>
    NTSTATUS Get(ULONG id, Record* record, KsFilter* filter = nullptr) {
        return Call(id, KSPROPERTY_TYPE_GET, record, filter);
    }
    // Takes the record by value, so what the handler writes back does not change the caller's
    // copy.
    template <typename Record>
    NTSTATUS Set(ULONG id, Record record, KsFilter* filter = nullptr) {
        return Call(id, KSPROPERTY_TYPE_SET, &record, filter);
    }
    NTSTATUS SetFrequency(ULONG frequency, ULONG country = 1, KsFilter* filter = nullptr) {
        // Flags 2 and channel 4 are fixed marks that differ from a fresh state's 1 and 0, so a
        // frequency read can show they were stored. The country is a parameter because it takes
        // part in choosing the audio standard.
        KSPROPERTY_TUNER_FREQUENCY_S request{};
        request.Frequency = frequency;
        request.TuningFlags = 2;
        request.Channel = 4;
        request.Country = country;
        return Set(KSPROPERTY_TUNER_FREQUENCY, request, filter);
    }
    NTSTATUS SetStandard(ULONG standard) {
        KSPROPERTY_TUNER_STANDARD_S request{};
        request.Standard = standard;
        return Set(KSPROPERTY_TUNER_STANDARD, request);
    }
    NTSTATUS SetMode(ULONG mode, KsFilter* filter = nullptr) {
        KSPROPERTY_TUNER_MODE_S request{};
        request.Mode = mode;
        return Set(KSPROPERTY_TUNER_MODE, request, filter);
    }
    // Makes the state scan capable.
    void QueryScanCaps() {
        // With the probe unset the caps query below answers STATUS_NOT_SUPPORTED, and so do the
        // scan status and standard-mode properties.
        frontEnd_.SetScanProbe(1);
        KSPROPERTY_TUNER_SCAN_CAPS_S caps{};
        ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_SCAN_CAPS, &caps));
    }

    // Another application, which takes the path's tuning: its transport
    // output claim links it as the tuning owner.
    void AnotherApplicationOwnsTheTuning() {
        // The claim is made for the process object of application 12, so calls from application 11
        // meet a foreign owner. The same call with 1 as its third argument ends the ownership
        // again.
        Card().device.pathManager->SetOwner(platform::CallerProcessObject(other_app_.Id()), RESOURCE_TS_OUTPUT, 0, 0);
    }

    // Two ids give two separate callers for the ownership checks. The applications are declared
    // before the filters, so by C++ member order they are destroyed after the filters that refer
    // to them.
    Application app_{11};
    Application other_app_{12};
    std::unique_ptr<KsFilter> filter_, other_;
    RecordingFrontEnd frontEnd_;
    RecordingAudioDecoder audio_;
    // Built from the address of audio_.ops, so audio_ has to stay declared above it: the table is
    // then filled in before the adapter exists and outlives it.
    CAudioDecoderAdapter audioAdapter_{&audio_.ops};
    RecordingEncoder encoder_;
    // Empty unless a test adds a value under its key and value name, so by default the driver runs
    // on its built-in defaults: audio detection on, "ExScanning" 0.
    ocq::test::FakeRegistry registry_;
};

TEST_F(AnalogTunerTest, AFreshFilterHasNoFrequencyAndAnswersItsThinProperties) {
    OpenTuner();
    // Creating the filter checks the receiver service account exactly once.
    EXPECT_EQ(1, Card().device.receiverAccountChecks.load());
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    frequency.VideoSubChannel = 33;
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
    EXPECT_EQ(0u, frequency.Frequency);
    EXPECT_EQ(0u, frequency.LastFrequency);
    EXPECT_EQ(1u, frequency.TuningFlags);
    EXPECT_EQ(0u, frequency.Channel);
    EXPECT_EQ(0u, frequency.Country);
    EXPECT_EQ(33u, frequency.VideoSubChannel) << "sub-channel fields stay as sent";

    KSPROPERTY_TUNER_IF_MEDIUM_S medium{};
    // The planted id comes back because the handler succeeds without writing the field; a handler
    // that filled in a medium would change it.
    medium.IFMedium.Id = 0x1234;
    EXPECT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_IF_MEDIUM, &medium));
    EXPECT_EQ(0x1234u, medium.IFMedium.Id);

    KSPROPERTY_TUNER_STANDARD_MODE_S standardMode{};
    // Refused while the state is not scan capable. The scan caps test gets STATUS_SUCCESS from the
    // same property once its caps query has passed.
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Get(KSPROPERTY_TUNER_STANDARD_MODE, &standardMode));

    KSPROPERTY_TUNER_MODE_S mode{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_MODE, &mode));
    EXPECT_EQ(ULONG(KSPROPERTY_TUNER_MODE_TV), mode.Mode);

    // The change-set methods complete at once.
    for (ULONG id : {KSMETHOD_BDA_START_CHANGES, KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_BDA_COMMIT_CHANGES})
        EXPECT_EQ(STATUS_SUCCESS,
                  filter_->CallMethod(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_NONE, nullptr, 0));
    // The buffer is set to BDA_CHANGES_PENDING first, so the BDA_CHANGES_COMPLETE checked below
    // must have been written by the method.
    auto* state = static_cast<BDA_CHANGE_STATE*>(app_.Allocate(sizeof(BDA_CHANGE_STATE)));
    *state = BDA_CHANGES_PENDING;
    EXPECT_EQ(STATUS_SUCCESS, filter_->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                                  KSMETHOD_TYPE_READ, state, sizeof(*state)));
    EXPECT_EQ(BDA_CHANGES_COMPLETE, *state);
}

TEST_F(AnalogTunerTest, CapsAndModeCapsComeFromTheFrontEnd) {
    struct Case {
        ULONG standards;
        // Expected mode bits, 1 for TV and 2 for radio: both standards together give 1 | 2 = 3. A
        // front end with ATSC alone still reports TV mode.
        ULONG modes;
    } cases[] = {{TUNER_STANDARD_ANALOG_TV, 1}, {TUNER_STANDARD_FM, 2},
                 {TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV, 3}, {TUNER_STANDARD_ATSC, 1}};
    OpenTuner();
    for (const Case& c : cases) {
        frontEnd_.standards = c.standards;
        KSPROPERTY_TUNER_CAPS_S caps{};
        ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_CAPS, &caps));
        EXPECT_EQ(c.modes, caps.ModesSupported) << c.standards;
        EXPECT_EQ(ANALOG_TUNER_VIDEO_MEDIUM, caps.VideoMedium.Set);
        EXPECT_EQ(ANALOG_TUNER_AUDIO_MEDIUM, caps.TVAudioMedium.Set);
    }
    // The loop leaves the front end on ATSC. It goes back to analog TV and the caps are read again
    // before the mode caps, and the radio query refused at the end relies on this TV-only front
    // end.
    frontEnd_.standards = TUNER_STANDARD_ANALOG_TV;
    KSPROPERTY_TUNER_CAPS_S caps{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_CAPS, &caps));

    KSPROPERTY_TUNER_MODE_CAPS_S modeCaps{};
    // Mode is an input here: it selects which of the front end's ranges the reply describes.
    modeCaps.Mode = KSPROPERTY_TUNER_MODE_TV;
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_MODE_CAPS, &modeCaps));
    EXPECT_EQ(kMinimum, modeCaps.MinFrequency);
    EXPECT_EQ(kMaximum, modeCaps.MaxFrequency);
    EXPECT_EQ(62500u, modeCaps.TuningGranularity);
    EXPECT_EQ(150u, modeCaps.SettlingTime);
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_I), modeCaps.StandardsSupported);
    EXPECT_EQ(1u, modeCaps.Strategy);
    EXPECT_EQ(1u, modeCaps.NumberOfInputs);
    // The first mode-caps query puts the state on the minimum frequency.
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
    EXPECT_EQ(kMinimum, frequency.Frequency);

    // Two inputs, the second in use; radio mode the TV-only tuner refuses.
    frontEnd_.parameters[FE_PARAM_TUNER_INPUT] = {2, 1};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_MODE_CAPS, &modeCaps));
    EXPECT_EQ(2u, modeCaps.NumberOfInputs);
    KSPROPERTY_TUNER_INPUT_S input{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_INPUT, &input));
    EXPECT_EQ(1u, input.InputIndex);
    modeCaps.Mode = KSPROPERTY_TUNER_MODE_FM_RADIO;
    // SetUp did give the front end FM caps; what is missing here is FM among the standards it
    // offers.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Get(KSPROPERTY_TUNER_MODE_CAPS, &modeCaps));
}

TEST_F(AnalogTunerTest, FrequencySetTunesTheFrontEndWithinItsRange) {
    OpenTuner();
    // The standard is set while the frequency is still 0, and this tunes nothing: the single tune
    // counted below belongs to the frequency set.
    ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    auto tunes = frontEnd_.Tunes();
    ASSERT_EQ(1u, tunes.size());
    // The tune record is frequency, country, video standard and a zero word: four ULONGs, hence
    // the 16 bytes checked next.
    EXPECT_EQ((std::vector<ULONG>{67250000, 1, KS_AnalogVideo_NTSC_M, 0}), tunes[0].words);
    EXPECT_EQ(16u, tunes[0].size);
    EXPECT_EQ(ULONG(TUNER_STANDARD_ANALOG_TV), tunes[0].standard);
    KSPROPERTY_TUNER_FREQUENCY_S frequency{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
    EXPECT_EQ(67250000u, frequency.Frequency);
    EXPECT_EQ(2u, frequency.TuningFlags);
    EXPECT_EQ(4u, frequency.Channel);
    EXPECT_EQ(1u, frequency.Country);

    // Outside the range: refused, nothing stored or tuned.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetFrequency(40000000));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetFrequency(kMaximum + 1));
    EXPECT_EQ(1u, frontEnd_.Tunes().size());
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
    EXPECT_EQ(67250000u, frequency.Frequency);

    // A failed tune fails the set; a standard the front end does not offer
    // is refused.
    frontEnd_.tuneResult = RES_BUS_FAILURE;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetFrequency(175250000));
    // PAL-B is not among the standards given in SetUp. The refusal leaves the stored standard
    // alone, as the read of NTSC-M below confirms.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetStandard(KS_AnalogVideo_PAL_B));
    KSPROPERTY_TUNER_STANDARD_S standard{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STANDARD, &standard));
    EXPECT_EQ(ULONG(KS_AnalogVideo_NTSC_M), standard.Standard);
}

// Two threads of the application on one filter: while one retunes, the
// other's frequency reads see either tuning whole, never the frequency of one
// with the country of the other.
TEST_F(AnalogTunerTest, AFrequencyReadWhileAnotherThreadTunesSeesOneWholeTuning) {
    OpenTuner();
    ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
    // Each frequency is paired with its own country, 67250000 with 1 and 175250000 with 44. A read
    // that mixes two sets, such as 67250000 with 44, is therefore recognizable.
    constexpr ULONG kFirst = 67250000, kSecond = 175250000;
    constexpr int kTunes = 200;
    std::atomic<bool> tuning{true};
    // Failures are counted on the tuning thread and checked after the join, so the number of
    // failed sets is reported once at the end.
    std::atomic<int> failed{0};
    platform::TestThread tuner("analog tuner retune", [&] {
        for (int i = 0; i < kTunes; ++i)
            if (SetFrequency(i % 2 ? kSecond : kFirst, i % 2 ? 44 : 1) != STATUS_SUCCESS) ++failed;
        tuning = false;
    });
    int torn = 0, reads = 0;
    while (tuning.load()) {
        KSPROPERTY_TUNER_FREQUENCY_S frequency{};
        ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
        ++reads;
        // Zero with country 0 is also whole: the reader may run before the first frequency set has
        // been stored.
        const bool whole = (frequency.Frequency == 0 && frequency.Country == 0) ||
                           (frequency.Frequency == kFirst && frequency.Country == 1) ||
                           (frequency.Frequency == kSecond && frequency.Country == 44);
        if (!whole) ++torn;
    }
    tuner.Join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
    // Every set reaches the front end once, so none of the 200 is dropped or merged with its
    // neighbour.
    EXPECT_EQ(size_t(kTunes), frontEnd_.Tunes().size());
}

TEST_F(AnalogTunerTest, AnotherApplicationsTuningLeavesTheHardwareAlone) {
    OpenTuner();
    // Both applications open the same interface, so the two filters compete for one path.
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(other_app_, TunerLink(), &other_));
    AnotherApplicationOwnsTheTuning();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetFrequency(67250000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetStandard(KS_AnalogVideo_NTSC_M));
    KSPROPERTY_TUNER_INPUT_S input{};
    input.InputIndex = 1;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(KSPROPERTY_TUNER_INPUT, input));
    // A mode set is kept but deferred: success code 0x202, no audio set-up.
    EXPECT_EQ(ANALOG_TUNER_MODE_DEFERRED, SetMode(KSPROPERTY_TUNER_MODE_TV));
    // The refused sets and the deferred mode set must all stop before the hardware, so the front
    // end and the audio decoder have recorded nothing.
    EXPECT_TRUE(frontEnd_.Tunes().empty());
    EXPECT_TRUE(frontEnd_.parametersSet.empty());
    EXPECT_TRUE(audio_.calls.empty());

    // The owner tunes.
    EXPECT_EQ(STATUS_SUCCESS, SetFrequency(67250000, 1, other_.get()));
    EXPECT_EQ(1u, frontEnd_.Tunes().size());
}

TEST_F(AnalogTunerTest, AModeSetDeferredForOwnershipSkipsTheAudioStandardOfTheNextTune) {
    // The mode set of the owner of another tuning class is deferred; the
    // ownership goes, and the next frequency set tunes without the audio step.
    OpenTuner();
    AnotherApplicationOwnsTheTuning();
    ASSERT_EQ(ANALOG_TUNER_MODE_DEFERRED, SetMode(KSPROPERTY_TUNER_MODE_TV));
    // Ends the other application's claim; from here on the first application may tune.
    Card().device.pathManager->SetOwner(platform::CallerProcessObject(other_app_.Id()), RESOURCE_TS_OUTPUT, 1, 0);
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    EXPECT_TRUE(audio_.calls.empty());
    // The deferred mode set costs just one tune its audio step. The second set chooses the
    // standard again, so the decoder has seen one call after two tunes.
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(175250000));
    EXPECT_EQ(1u, audio_.calls.size());
}

TEST_F(AnalogTunerTest, TheAudioStandardFollowsVideoStandardCountryAndMode) {
    OpenTuner();
    // Country 852 with detection on: I, then D/K and I of the country.
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000, 852));
    ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_PAL_I));
    // The mask 10 is 8, which PAL-I alone gives in the test with detection off, plus 2 for country
    // 852. Country 359 below gives 9, which is 8 plus 1.
    EXPECT_EQ((AudioCall{"mask", 10, 852}), audio_.calls.back());
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000, 359));
    EXPECT_EQ((AudioCall{"mask", 9, 359}), audio_.calls.back());
    // Radio: the M/N audio standard of NTSC-M forces 12.
    frontEnd_.standards = TUNER_STANDARD_FM | TUNER_STANDARD_ANALOG_TV;
    KSPROPERTY_TUNER_CAPS_S caps{};
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_CAPS, &caps));
    ASSERT_EQ(STATUS_SUCCESS, SetMode(KSPROPERTY_TUNER_MODE_TV));
    ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
    ASSERT_EQ(STATUS_SUCCESS, SetMode(KSPROPERTY_TUNER_MODE_FM_RADIO));
    // Radio mode uses the single-standard operation rather than a mask, so no country is passed
    // and b stays 0.
    EXPECT_EQ((AudioCall{"standard", 12, 0}), audio_.calls.back());
    // 100 MHz lies in both the TV range and the FM range, so acceptance alone proves little. The
    // tune recorded with TUNER_STANDARD_FM shows which mode was used. Country 1 is the helper's
    // default and replaces 359.
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(100000000));
    EXPECT_EQ((std::vector<ULONG>{100000000, 1, KS_AnalogVideo_NTSC_M, 0}), frontEnd_.Tunes().back().words);
    EXPECT_EQ(ULONG(TUNER_STANDARD_FM), frontEnd_.Tunes().back().standard);
    // A mode the tuner does not have is refused.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SetMode(KSPROPERTY_TUNER_MODE_ATSC));
    // A failing decoder fails the standard set.
    audio_.result = RES_BUS_FAILURE;
    ASSERT_EQ(STATUS_SUCCESS, SetMode(KSPROPERTY_TUNER_MODE_TV)) << "the mode set ignores the audio result";
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SetStandard(KS_AnalogVideo_NTSC_M));
}

TEST_F(AnalogTunerTest, WithAudioDetectionOffOnlyTheVideoStandardsAudioIsOffered) {
    // The value is in the registry before the filter opens, so the tuner state finds it from the
    // start.
    registry_.values[{"AudioDecoder", "EnableAudioStdDetectionEx"}] = 0;
    OpenTuner();
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000, 852));
    ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_PAL_I));
    // Country 852 no longer adds its own standards: the mask is 8, where the same calls with
    // detection on give 10.
    EXPECT_EQ((AudioCall{"mask", 8, 852}), audio_.calls.back());
}

TEST_F(AnalogTunerTest, StatusReportsStrengthAndAfcAndTellsTheEncoderOnceSettled) {
    OpenTuner();
    KSPROPERTY_TUNER_STATUS_S status{};
    // Strategy 4 until the mode caps are read: the frequency only.
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 90);
    ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STATUS, &status));
    EXPECT_EQ(67250000u, status.CurrentFrequency);
    // The front end has a strength of 90 ready, but without the strategy from the mode caps the
    // status does not report it.
    EXPECT_EQ(0u, status.SignalStrength);

    KSPROPERTY_TUNER_MODE_CAPS_S modeCaps{};
    modeCaps.Mode = KSPROPERTY_TUNER_MODE_TV;
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_MODE_CAPS, &modeCaps));
    struct Case {
        // Result of the front end's strength read. RES_NOT_SUPPORTED is not an error for the
        // caller, and the strength is then reported as 1; RES_BUS_FAILURE fails the whole request.
        RESULT strengthResult;
        // Unsigned in the front end but judged as a signed number: (ULONG)-5 is reported as
        // strength 0, not as a huge value.
        ULONG strength;
        LONG afc;
        // With 0 the AFC value is mapped, so 2 becomes offset 1 and -2 becomes -1. With 1 it goes
        // through unchanged, so 2 stays 2.
        ULONG ignoreAfcMapping;
        NTSTATUS status;
        ULONG reportedStrength;
        // Expected PLLOffset. It is 0 when the strength is 0 or negative, even though the front
        // end reports an AFC of 2 in those rows.
        LONG offset;
    } cases[] = {
        {RES_OK, 90, 2, 0, STATUS_SUCCESS, 90, 1},
        {RES_OK, 90, -2, 0, STATUS_SUCCESS, 90, -1},
        {RES_OK, 90, 2, 1, STATUS_SUCCESS, 90, 2},
        {RES_NOT_SUPPORTED, 0, 1, 0, STATUS_SUCCESS, 1, 1},
        {RES_OK, 0, 2, 0, STATUS_SUCCESS, 0, 0},
        {RES_OK, (ULONG)-5, 2, 0, STATUS_SUCCESS, 0, 0},
        {RES_BUS_FAILURE, 0, 0, 0, STATUS_UNSUCCESSFUL, 0, 0},
    };
    for (const Case& c : cases) {
        frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, c.strength, c.strengthResult);
        frontEnd_.SetStatus(FE_STATUS_AFC, (ULONG)c.afc);
        Card().device.ignoreAfcMapping = c.ignoreAfcMapping;
        // Cleared for each case because fields the handler does not write come back as sent; a
        // value left from the previous row could otherwise pass for a new one.
        status = {};
        EXPECT_EQ(c.status, Get(KSPROPERTY_TUNER_STATUS, &status)) << c.strength << " " << c.afc;
        if (c.status != STATUS_SUCCESS) continue;
        EXPECT_EQ(c.reportedStrength, status.SignalStrength) << c.strength;
        EXPECT_EQ(c.offset, (LONG)status.PLLOffset) << c.afc;
    }
    EXPECT_TRUE(encoder_.states.empty()) << "no AFC 0 yet";
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 90);
    frontEnd_.SetStatus(FE_STATUS_AFC, 0);
    // The status is read twice on purpose. The first read finds a signal with AFC 0 and tells the
    // encoder; the second finds the changed flag cleared and must not tell it again.
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STATUS, &status));
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STATUS, &status));
    EXPECT_EQ((std::vector<ULONG>{TUNER_STANDARD_ANALOG_TV}), encoder_.states) << "once per retune";
}

TEST_F(AnalogTunerTest, ScanCapabilitiesFillTheCallersBucketOnlyWhenItIsTheirs) {
    OpenTuner();
    KSPROPERTY_TUNER_SCAN_CAPS_S caps{};
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Get(KSPROPERTY_TUNER_SCAN_CAPS, &caps)) << "the front end cannot scan";
    KSPROPERTY_TUNER_SCAN_STATUS_S scanStatus{};
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Get(KSPROPERTY_TUNER_SCAN_STATUS, &scanStatus));

    frontEnd_.SetScanProbe(1);
    auto* bucket = static_cast<GUID*>(app_.Allocate(sizeof(GUID)));
    // The record carries a second pointer, which the driver writes through, so it must point to
    // the calling application's memory just as the record itself does.
    caps.GUIDBucket = bucket;
    caps.lengthofBucket = sizeof(GUID);
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_SCAN_CAPS, &caps));
    EXPECT_EQ(0, caps.fSupportsHardwareAssistedScanning) << "\"ExScanning\" is 0 by default";
    EXPECT_EQ(1u, caps.SupportedBroadcastStandards);
    EXPECT_EQ(ANALOG_TV_NETWORK_TYPE, *bucket);
    // Changed while the filter is open, and the next query already reports it: the setting is read
    // per query and not once at create.
    registry_.values[{"DeviceParameters", "ExScanning"}] = 1;
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_SCAN_CAPS, &caps));
    EXPECT_EQ(1, caps.fSupportsHardwareAssistedScanning);
    KSPROPERTY_TUNER_STANDARD_MODE_S standardMode{};
    EXPECT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STANDARD_MODE, &standardMode));

    // A bucket that is not the caller's memory is never written.
    GUID kernelBucket = {};
    caps.GUIDBucket = &kernelBucket;
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, Get(KSPROPERTY_TUNER_SCAN_CAPS, &caps));
    EXPECT_EQ(GUID{}, kernelBucket);

    // Scan status: frequency and lock from the front end.
    frontEnd_.SetStatus(FE_STATUS_FREQUENCY, 175250000);
    // An analog signal value of 2 is reported as Tuner_LockType_Locked.
    frontEnd_.SetStatus(FE_STATUS_ANALOG_SIGNAL, 2);
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_SCAN_STATUS, &scanStatus));
    EXPECT_EQ(175250000u, scanStatus.CurrentFrequency);
    EXPECT_EQ(Tuner_LockType_Locked, scanStatus.LockStatus);
    // The locked scan status tells the encoder the standard too; no KSPROPERTY_TUNER_STATUS read
    // is involved in this test.
    EXPECT_EQ((std::vector<ULONG>{TUNER_STANDARD_ANALOG_TV}), encoder_.states);
}

TEST_F(AnalogTunerTest, NetworkTypeScanCapabilitiesByNetworkType) {
    OpenTuner();
    QueryScanCaps();
    // The two sets differ in their ranges, so the reply shows which of them the network type
    // selected.
    frontEnd_.SetScanCaps(TUNER_STANDARD_ANALOG_TV, {kMinimum, kMaximum, 62500, 150, 0x1, 1000000, 250000, 0});
    frontEnd_.SetScanCaps(TUNER_STANDARD_FM, {87500000, 108000000, 50000, 100, 0, 100000, 25000, 0});
    auto* buffer = static_cast<AnalogNetworkScanCaps*>(app_.Allocate(sizeof(AnalogNetworkScanCaps)));
    KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS_S caps{};
    caps.BufferSize = sizeof(AnalogNetworkScanCaps);
    caps.NetworkTunerCapabilities = buffer;

    caps.NetworkType = ANALOG_FM_NETWORK_TYPE;
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS, &caps));
    // Kind is 2 for FM and 1 for analog TV.
    EXPECT_EQ(2u, buffer->Kind);
    EXPECT_EQ(87500000u, buffer->MinFrequency);
    EXPECT_EQ(25000u, buffer->FineTuneSensingRange);
    caps.NetworkType = GUID{1, 2, 3, {4}}; // any other type: analog TV
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS, &caps));
    // Eight ULONGs compared as raw memory, which fixes the field order the caller sees. Kind and
    // the video standards come before the frequencies, unlike in the front end's own list above,
    // and the fine-tune sensing range is last.
    const ULONG expected[] = {1, 0x1, kMinimum, kMaximum, 62500, 150, 1000000, 250000};
    EXPECT_EQ(0, std::memcmp(expected, buffer, sizeof(expected)));

    // The pointer is still the caller's valid buffer, so the refusal is due to the size alone. The
    // next case turns this round: the right size with memory that is not the caller's.
    caps.BufferSize = 16;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Get(KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS, &caps));
    AnalogNetworkScanCaps notTheCallers = {};
    caps.BufferSize = sizeof(notTheCallers);
    caps.NetworkTunerCapabilities = &notTheCallers;
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, Get(KSPROPERTY_TUNER_NETWORKTYPE_SCAN_CAPS, &caps));
    EXPECT_EQ(0u, notTheCallers.Kind);
}

TEST_F(AnalogTunerTest, InputSetSelectsTheFrontEndsInput) {
    OpenTuner();
    KSPROPERTY_TUNER_INPUT_S input{};
    input.InputIndex = 1;
    ASSERT_EQ(STATUS_SUCCESS, Set(KSPROPERTY_TUNER_INPUT, input));
    ASSERT_EQ(1u, frontEnd_.parametersSet.size());
    EXPECT_EQ(ULONG(FE_PARAM_TUNER_INPUT), frontEnd_.parametersSet[0].id);
    // The index travels in the second word, the same place from which the input is read back in
    // the mode-caps test.
    EXPECT_EQ((std::vector<ULONG>{0, 1}), frontEnd_.parametersSet[0].words);
    frontEnd_.setParameterResult = RES_NOT_SUPPORTED;
    input.InputIndex = 2;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(KSPROPERTY_TUNER_INPUT, input));
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_INPUT, &input));
    // The front end refused input 2, so the reply still names input 1, the last one that was
    // accepted.
    EXPECT_EQ(1u, input.InputIndex);
}

// --- the scan event ---------------------------------------------------------------------

class TunerScanEventTest : public AnalogTunerTest {
protected:
    void SetUp() override {
        AnalogTunerTest::SetUp();
        // A base SetUp that failed may have left no path, so the filter is not opened.
        if (HasFatalFailure()) return;
        OpenTuner();
        QueryScanCaps();
        // The standard and the country of this tuning, NTSC-M and 1, are what the scans later pass
        // to the front end as their fourth and third words.
        ASSERT_EQ(STATUS_SUCCESS, SetStandard(KS_AnalogVideo_NTSC_M));
        ASSERT_EQ(STATUS_SUCCESS, SetFrequency(67250000));
    }

    // Enables the scan event with a fresh record per call. The driver is given the address of the
    // embedded EventData but the size of the whole record, which is how the start and end
    // frequencies reach it.
    NTSTATUS EnableScan(ULONG start, ULONG end, KsEvent& event, bool oneShot = false) {
        auto* request = static_cast<KSEVENT*>(app_.Allocate(sizeof(KSEVENT)));
        request->Set = EVENTSETID_TUNER;
        request->Id = KSEVENT_TUNER_INITIATE_SCAN;
        auto* data = static_cast<KSEVENT_TUNER_INITIATE_SCAN_S*>(app_.Allocate(sizeof(KSEVENT_TUNER_INITIATE_SCAN_S)));
        data->StartFrequency = start;
        data->EndFrequency = end;
        enabled_.push_back(data);
        return filter_->EnableEvent(request, sizeof(KSEVENT), &data->EventData, sizeof(*data), event, oneShot);
    }
    // Waits on the clock until the front end has seen n scans start.
    bool WaitForScans(int n) {
        // Gives up after 400 waits of 5 ms, two seconds on the clock, so a scan that does not
        // start fails the test instead of hanging it.
        for (int i = 0; i < 400 && frontEnd_.scansStarted < n; ++i) platform::PlatformSleepMs(5);
        return frontEnd_.scansStarted >= n;
    }

    std::vector<KSEVENT_TUNER_INITIATE_SCAN_S*> enabled_;
};

TEST_F(TunerScanEventTest, AScanFromFrequencyZeroEndsAtOnceAndSignalsNothing) {
    KsEvent event;
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(0, 175250000, event));
    // The enable itself succeeds; the caller learns that nothing was scanned just from the event
    // staying unsignalled.
    EXPECT_FALSE(event.Wait(200));
    EXPECT_EQ(0, frontEnd_.scansStarted.load());
    EXPECT_EQ((std::vector<ULONG>{TUNER_STANDARD_ANALOG_TV}), frontEnd_.resets) << "the front end starts afresh";
    // A start above the end is treated the same way as a start of 0: it is accepted, but no scan
    // reaches the front end.
    KsEvent above;
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(200000000, 100000000, above));
    EXPECT_FALSE(above.Wait(200));
    EXPECT_EQ(0, frontEnd_.scansStarted.load());
}

TEST_F(TunerScanEventTest, AScanThatFindsAChannelSignalsTheEvent) {
    KsEvent event;
    // The end 0xFFFFFFFF lies beyond the front end's range and is cut to kMaximum, as the second
    // scan word below shows. The record is start, end, country, video standard and a zero word, 20
    // bytes in all.
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(100000000, 0xFFFFFFFF, event));
    EXPECT_TRUE(event.Wait(1000));
    auto scans = frontEnd_.Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_EQ((std::vector<ULONG>{100000000, kMaximum, 1, KS_AnalogVideo_NTSC_M, 0}), scans[0].words);
    EXPECT_EQ(20u, scans[0].size);

    // A failing scan signals nothing.
    frontEnd_.scanResult = RES_BUS_FAILURE;
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(100000000, 200000000, event));
    // The second scan must have started before silence means anything; otherwise the wait below
    // could pass simply because nothing had run yet.
    ASSERT_TRUE(WaitForScans(2));
    EXPECT_FALSE(event.Wait(200));
}

TEST_F(TunerScanEventTest, ASecondEnableStopsTheRunningScanAndStartsOnceItEnded) {
    // A scan now ends just by being stopped, so both endings counted below must come from the
    // driver's stop.
    frontEnd_.blockUntilStopped = true;
    KsEvent event;
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(100000000, 200000000, event));
    // The first scan has to be inside the front end before the second enable; otherwise there
    // would be no running scan to stop.
    ASSERT_TRUE(WaitForScans(1));
    EXPECT_EQ(0, frontEnd_.scansEnded.load());

    ASSERT_EQ(STATUS_SUCCESS, EnableScan(300000000, 400000000, event));
    // The first scan saw its stop word and ended before the second began.
    EXPECT_EQ(1, frontEnd_.scansEnded.load());
    ASSERT_TRUE(WaitForScans(2));
    EXPECT_FALSE(event.IsSignalled()) << "a cancelled scan signals nothing";
    // The second scan is stopped the same way when the filter closes.
    filter_.reset();
    // Checked right after the close with no waiting in between: closing the filter returns only
    // once the scan has ended, since the scan still uses the front end and the tuning state.
    EXPECT_EQ(2, frontEnd_.scansEnded.load());
    auto scans = frontEnd_.Scans();
    ASSERT_EQ(2u, scans.size());
    EXPECT_EQ(300000000u, scans[1].words[0]);
}

// The scans (on their own thread, and one-shot scans on the enabling thread,
// neither under the filter's control) move the stored frequency and choose
// the audio standard while another thread of the application tunes (and
// chooses it too), reads the frequency and the status (which clears the
// changed flag): the threads share the state's fields under its lock, every
// read sees a frequency one of them set, and the audio decoder is given one
// standard at a time.
TEST_F(TunerScanEventTest, ScansAndAnotherThreadsPropertyCallsShareTheFrequencyAndTheAudioDecoder) {
    KSPROPERTY_TUNER_MODE_CAPS_S modeCaps{};
    modeCaps.Mode = KSPROPERTY_TUNER_MODE_TV;
    // A strategy from the front end: the status reads the changed flag.
    ASSERT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_MODE_CAPS, &modeCaps));
    // A signal with AFC 0 is the settled case, in which a status read after a tune tells the
    // encoder and clears the changed flag while the scans run.
    frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 90);
    frontEnd_.SetStatus(FE_STATUS_AFC, 0);
    // Makes each audio choice take clock time, so two threads choosing a standard together would
    // be seen as an overlap.
    audio_.callMs = 1;
    // The scans start on whole multiples of 1000000, from 300000000 to 339000000. The two tuned
    // frequencies are not such multiples, so a stored value can be traced to its writer.
    constexpr ULONG kFirst = 67250000, kSecond = 175250000, kScanBase = 300000000, kStep = 1000000;
    constexpr int kScans = 40;
    std::atomic<bool> scanning{true};
    std::atomic<int> refused{0};
    KsEvent threaded, oneShot;
    platform::TestThread scanner("analog scan enabler", [&] {
        for (int i = 0; i < kScans; ++i) {
            const ULONG start = kScanBase + ULONG(i) * kStep;
            // Even rounds scan a range of one step on the scan thread; odd rounds are one-shot
            // scans of a single frequency on this thread. Both paths write the shared state.
            const bool once = i % 2 != 0;
            if (EnableScan(start, once ? start : start + kStep, once ? oneShot : threaded, once) != STATUS_SUCCESS)
                ++refused;
        }
        EXPECT_TRUE(WaitForScans(kScans));
        scanning = false;
    });
    // Accepts the two tuned frequencies and the scan grid below 340000000. Anything else, 0
    // included, counts as a stray: SetUp has already tuned once, so 0 would not be a legitimate
    // value.
    const auto known = [&](ULONG f) {
        return f == kFirst || f == kSecond || (f >= kScanBase && f < kScanBase + kScans * kStep && f % kStep == 0);
    };
    int reads = 0, strays = 0;
    // The i == 0 term guarantees one pass even if the scanner finishes first, and the limit of
    // 10000 ends the loop should the scans stall.
    for (int i = 0; (scanning.load() || i == 0) && i < 10000; ++i) {
        EXPECT_EQ(STATUS_SUCCESS, SetFrequency(i % 2 ? kSecond : kFirst));
        KSPROPERTY_TUNER_FREQUENCY_S frequency{};
        EXPECT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_FREQUENCY, &frequency));
        KSPROPERTY_TUNER_STATUS_S status{};
        EXPECT_EQ(STATUS_SUCCESS, Get(KSPROPERTY_TUNER_STATUS, &status));
        for (ULONG f : {frequency.Frequency, status.CurrentFrequency}) {
            ++reads;
            if (!known(f)) ++strays;
        }
        // Time moves on only while every thread waits: the enables wait for
        // the scan before them.
        platform::PlatformSleepMs(2);
    }
    scanner.Join();
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0, strays) << "of " << reads << " reads";
    // Each of the 40 enables led to one scan, 20 on the scan thread and 20 one-shot; none was lost
    // while the other thread was tuning.
    EXPECT_EQ(size_t(kScans), frontEnd_.Scans().size());
    EXPECT_EQ(0, audio_.overlaps.load()) << "of " << audio_.calls.size() << " audio standard choices";
}

TEST_F(TunerScanEventTest, AOneShotEnableScansItsStartFrequencyAtOnceAndSignals) {
    KsEvent event;
    ASSERT_EQ(STATUS_SUCCESS, EnableScan(175250000, 400000000, event, true));
    // Checked without a wait: the one-shot scan runs on the enabling thread, so it is over when
    // the enable returns.
    EXPECT_TRUE(event.IsSignalled());
    auto scans = frontEnd_.Scans();
    ASSERT_EQ(1u, scans.size());
    EXPECT_EQ(175250000u, scans[0].words[0]);
    // The start frequency is also the end of the scan; the requested end of 400000000 is not used.
    EXPECT_EQ(175250000u, scans[0].words[1]);
    EXPECT_TRUE(frontEnd_.resets.empty()) << "a one-shot scan keeps the front end's place";

    // Outside the front end's range, a one-shot scan is refused.
    KsEvent refused;
    // The caller gets the refusal as the enable's status, since the scan is made within that call.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EnableScan(kMaximum + 1, kMaximum + 1, refused, true));
}

// --- the capture filters' event -------------------------------------------------------

class CaptureFilterEventTest : public StreamingCardTest {};

TEST_F(CaptureFilterEventTest, DecoderEvent6ReachesTheEnabledApplicationsUntilTheFirstRemoval) {
    Application app(21);
    std::unique_ptr<KsFilter> filter = OpenFilter(app);
    ASSERT_NE(nullptr, filter);
    auto enable = [&](KSEVENTDATA* data, KsEvent& event) {
        auto* request = static_cast<KSEVENT*>(app.Allocate(sizeof(KSEVENT)));
        request->Set = EVENTSETID_CAPTURE_FILTER;
        request->Id = CAPTURE_FILTER_EVENT_ID;
        return filter->EnableEvent(request, sizeof(KSEVENT), data, sizeof(KSEVENTDATA), event);
    };
    auto* first = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    auto* second = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    KsEvent a, b;
    // The count is compared with a baseline, so subscriptions made while the card was set up do
    // not matter.
    const int subscribesBefore = Card().unit.subscribes;
    ASSERT_EQ(STATUS_SUCCESS, enable(first, a));
    ASSERT_EQ(STATUS_SUCCESS, enable(second, b));
    EXPECT_EQ(subscribesBefore + 1, Card().unit.subscribes) << "one subscription for both";

    Card().unit.Fire(CAPTURE_DECODER_EVENT);
    EXPECT_TRUE(a.Wait(100));
    EXPECT_TRUE(b.Wait(100));

    // The first removal ends the subscription for both.
    const int unsubscribesBefore = Card().unit.unsubscribes;
    // The event is removed by the address of its KSEVENTDATA, the same one passed to the enable,
    // so each enable needs a record of its own.
    ASSERT_EQ(STATUS_SUCCESS, filter->DisableEvent(first));
    EXPECT_EQ(unsubscribesBefore + 1, Card().unit.unsubscribes);
    Card().unit.Fire(CAPTURE_DECODER_EVENT);
    // The second event was not disabled, yet it no longer fires: both enables shared the one
    // subscription that has just ended.
    EXPECT_FALSE(b.Wait(50));

    // A refused subscription fails the enable.
    Card().unit.ops.Subscribe = [](InterruptUnitOps*, PVOID*, ULONG, InterruptEventCallback, PVOID) -> RESULT {
        return RES_NO_MEMORY;
    };
    // The subscription is gone by now, so this enable has to subscribe again and meets the failing
    // operation. RES_NO_MEMORY reaches the application as the general STATUS_UNSUCCESSFUL.
    KsEvent c;
    auto* third = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, enable(third, c));
}

} // namespace
} // namespace ocq::streaming_test
