// The transport-stream filters on a modelled 5631 card: the test card's path
// uses the real CBridge5631Device on the 5631 board profile's bridge model,
// and the card offers the digital capture filter (a copy whose reference
// GUID names ISDB-T), the CAM device filter and the render device filter.
// The render pin's buffers reach the transport-stream output block's reader
// through port 13's ring; the CAM and digital capture pins deliver the
// packets that the DMA engine of port 12 writes.
#include "driver/streaming/tests/Modelled5631Card.h"

#include "driver/paths/PathManager.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/TsFilters.h"
#include "driver/streaming/TsInputPin.h"
#include "driver/streaming/TsPin.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/source/TsPacketSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsEvent;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

// SetUp gives port 12 to both the CAM device and the path's default digital capture port, so the
// tests of those two pins watch the same DMA channel.
constexpr ULONG kCamPort = 12, kRenderPort = 13;
// Length in bytes of an MPEG transport-stream packet. The packet walks below divide frame sizes by
// it and expect the sync byte 0x47 at every multiple.
constexpr ULONG kPacket = 188;

// A recording front end that also names a transport-stream port.
class TsFrontEnd : public RecordingFrontEnd {
public:
    // Notes the query and answers with whatever port the test has put into tsPort. The answer 0
    // names no port and leaves the pin with the path's digitalDemodConfig.
    RESULT GetTsPort(ULONG standards, ULONG* out, ULONG standard) override {
        tsPortQueries.push_back({standards, standard});
        *out = tsPort;
        return RES_OK;
    }
    ULONG tsPort = 0;
    // Pairs hold the standards mask first and the single standard second; the capture test checks
    // the second.
    std::vector<std::pair<ULONG, ULONG>> tsPortQueries;
};

// Fixture that owns what the tests open: the pointers returned by Open and CreatePin belong to
// filters_ and pins_ and stay valid until TearDown, so a test must not delete them.
class TransportStreamPinsTest : public Modelled5631CardTest {
public:
    // The strings are the first eight hex digits of the filters' reference GUIDs. They have to be
    // upper case, because Open converts the reference string to upper case before it searches.
    KsFilter* Render() { return Open(KSCATEGORY_BDA_IP_SINK, "4CB56D10"); }
    KsFilter* Cam() { return Open(KSCATEGORY_BDA_RECEIVER_COMPONENT, "F914B002"); }
    KsFilter* Digital() { return Open(KSCATEGORY_BDA_RECEIVER_COMPONENT, "5BB3DBD0"); }

protected:
    // Patches copies, so the shared descriptor stays as it is for other tests. Bytes 4 and 5 of
    // Data4 carry the standard; the digits Digital() looks for lie in Data1 and still match.
    // digital_ points at the member digitalReference_, so both must live as long as the card uses
    // the descriptor.
    TransportStreamPinsTest() {
        digitalReference_ = *DigitalCaptureFilterDescriptor.ReferenceGuid;
        digitalReference_.Data4[4] = 0;
        digitalReference_.Data4[5] = TUNER_STANDARD_ISDBT;
        digital_ = DigitalCaptureFilterDescriptor;
        digital_.ReferenceGuid = &digitalReference_;
    }
    void BeforeStart() override {
        ASSERT_NO_FATAL_FAILURE(Attach5631());
        // The pins are checked on the bridge's own numbered packets: the
        // common-interface module's stream is taken off the CAM port.
        board_->Bridge().DmaChannel(kCamPort).SetFeed(nullptr);
        // The card is handed pointers, which is why the patched descriptor is a member and not a
        // local of this method.
        Card().plainFilters = {&digital_, &CamDeviceFilterDescriptor, &RenderDeviceFilterDescriptor};
    }
    void SetUp() override {
        ModelledBridgeCardTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone. Without this test
        // the lines below would go on to use a card that may not have started.
        if (HasFatalFailure()) return;
        PathRecord* path = Card().Path();
        path->camDevice = kCamPort;
        path->renderDevice = kRenderPort;
        // Used when the front end answers GetTsPort with 0. Tests overwrite it later to steer the
        // digital pin to another port.
        path->digitalDemodConfig = kCamPort;
        path->tunerStandards = TUNER_STANDARD_ISDBT;
        path->frontEnd = &frontEnd_;
    }
    // Goes from the inside out: pins before the filters they were created on, filters before the
    // application that opened them. The path merely borrows frontEnd_, so its pointer is cleared
    // before the card is taken down.
    void TearDown() override {
        pins_.clear();
        filters_.clear();
        app_.reset();
        if (Card().Path()) Card().Path()->frontEnd = nullptr;
        ModelledBridgeCardTest::TearDown();
    }
    Application& App() {
        if (!app_) app_ = std::make_unique<Application>(7);
        return *app_;
    }
    // Opens the card's filter of the category whose reference GUID starts
    // with the given eight hex digits.
    KsFilter* Open(const GUID& category, const char* referenceStart) {
        // Walks the interfaces of this card's device in the category and opens the first whose
        // reference contains the digits. No match records a test failure; a match that fails to
        // open just gives null, so callers assert on the result.
        for (const auto& link : platform::ksclient::ListInterfaces(category, pnpDevice_->PhysicalDeviceObject())) {
            std::string reference;
            for (char16_t c : link.referenceString) reference += static_cast<char>(std::toupper(c));
            if (reference.find(referenceStart) == std::string::npos) continue;
            std::unique_ptr<KsFilter> filter;
            if (KsFilter::Open(App(), link.symbolicLink, &filter) != STATUS_SUCCESS) return nullptr;
            filters_.push_back(std::move(filter));
            return filters_.back().get();
        }
        ADD_FAILURE() << "no filter " << referenceStart;
        return nullptr;
    }
    // Builds a bare KSDATAFORMAT in the application's memory, with the frame size as its sample
    // size, and returns the driver's status. *pin is written on success only, so callers start it
    // at null.
    NTSTATUS CreatePin(KsFilter* filter, ULONG pinId, const GUID& subtype, ULONG sampleSize, KsPin** pin) {
        auto* format = static_cast<KSDATAFORMAT*>(App().Allocate(sizeof(KSDATAFORMAT)));
        *format = {};
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->SampleSize = sampleSize;
        format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->SubFormat = subtype;
        format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        std::unique_ptr<KsPin> made;
        NTSTATUS status = filter->CreatePin(pinId, format, sizeof(KSDATAFORMAT), &made);
        if (NT_SUCCESS(status)) {
            pins_.push_back(std::move(made));
            *pin = pins_.back().get();
        }
        return status;
    }
    // *mode travels both ways: it fills the buffer before the call and is overwritten from the
    // buffer afterwards, even when the call fails. Any flags value other than KSPROPERTY_TYPE_SET
    // reads the property.
    NTSTATUS CamMode(KsFilter* filter, ULONG flags, ULONG* mode) {
        auto* data = static_cast<ULONG*>(App().Allocate(sizeof(ULONG)));
        *data = *mode;
        NTSTATUS status = flags == KSPROPERTY_TYPE_SET
                              ? filter->SetProperty(PROPSETID_CAM_PORT_CONTROL, CAM_PROPERTY_MODE, data, 4)
                              : filter->GetProperty(PROPSETID_CAM_PORT_CONTROL, CAM_PROPERTY_MODE, data, 4);
        *mode = *data;
        return status;
    }
    // Writes to the interrupt block's status-set register of group 2.
    size_t NudgeWrites() {
        size_t n = 0;
        for (const auto& a : board_->Bridge().Interrupts().Log().Entries())
            if (a.direction == sim::AccessDirection::Write && a.offset == 0xFA8 && a.value == 4) ++n;
        return n;
    }
    // Nanoseconds divided by 100 give the 100 ns units in which KS presentation times are counted,
    // so the two can be compared directly.
    LONGLONG Now() { return static_cast<LONGLONG>(platform::ClockNowNs() / 100); }

    // Checks that a frame holds whole packets whose stream packets are
    // numbered on from *next (0x47, continuity counter, packet number; the
    // PAT and PMT packets between them skipped) and moves *next past them.
    static void ExpectPackets(const KsPin::Completed& done, ULONG bytes, uint32_t* next) {
        // An ASSERT in here ends this helper but not the test that called it; a caller that must
        // stop at the first bad frame has to ask HasFatalFailure itself.
        for (ULONG p = 0; p < bytes / kPacket; ++p) {
            const uint8_t* packet = done.data + p * kPacket;
            ASSERT_EQ(0x47, packet[0]) << "packet " << p;
            if (sim::TsPacketSource::IsTablePacket(packet)) continue;
            ASSERT_EQ(*next, sim::TsPacketSource::NumberOf(packet)) << "packet " << p;
            // The low four bits are the continuity counter, and 0x10 says payload without an
            // adaptation field. The mask drops bit 6, which may be either value: for packet 37
            // (0x25) the expected byte is 0x15, and 0x55 passes too.
            ASSERT_EQ(0x10u | (*next & 0xF), packet[3] & 0xBFu) << "packet " << p;
            // Table packets skip this step, so they take no number. Since the caller keeps the
            // counter between frames, a packet lost at a frame boundary shows up as well.
            ++*next;
        }
    }

    GUID digitalReference_;
    KSFILTER_DESCRIPTOR digital_;
    TsFrontEnd frontEnd_;
    // Members are destroyed in reverse order of declaration. Keeping application, filters and pins
    // in this sequence gives the same inside-out order as TearDown.
    std::unique_ptr<Application> app_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
    std::vector<std::unique_ptr<KsPin>> pins_;
};

// Follows the data from WriteBuffer to the model's output block and checks three things on the
// way: when the timer starts to nudge the interrupt, that buffers complete in order, and that end
// of stream is signalled once, with the last buffer.
TEST_F(TransportStreamPinsTest, RenderedBuffersReachTheOutputBlockInOrderAndEndWithOneEvent) {
    KsFilter* render = Render();
    ASSERT_NE(nullptr, render);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(render, 0, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, TS_LARGE_FRAME_SIZE, &pin));
    auto* request = static_cast<KSEVENT*>(App().Allocate(sizeof(KSEVENT)));
    request->Set = KSEVENTSETID_Connection;
    request->Id = KSEVENT_CONNECTION_ENDOFSTREAM;
    auto* eventData = static_cast<KSEVENTDATA*>(App().Allocate(sizeof(KSEVENTDATA)));
    KsEvent endOfStream;
    ASSERT_EQ(STATUS_SUCCESS, pin->EnableEvent(request, sizeof(KSEVENT), eventData, sizeof(KSEVENTDATA), endOfStream));

    // 100 buffers of numbered packets, the last one flagged end of stream.
    constexpr ULONG kBuffers = 100, kPackets = TS_LARGE_FRAME_SIZE / kPacket;
    std::vector<uint8_t> stream(size_t(kBuffers) * TS_LARGE_FRAME_SIZE);
    for (ULONG p = 0; p < kBuffers * kPackets; ++p) {
        uint8_t* packet = stream.data() + size_t(p) * kPacket;
        // The pattern differs from packet to packet but repeats after 256 of them, because p * 3
        // is cut to a byte: packets 0 and 256 would be equal. The packet number copied to bytes 4
        // to 7 below keeps them apart, so a swapped or repeated packet cannot go unnoticed.
        for (ULONG j = 0; j < kPacket; ++j) packet[j] = static_cast<uint8_t>(p * 3 + j);
        packet[0] = 0x47;
        std::memcpy(packet + 4, &p, 4);
    }
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    // The sleep below is reckoned from this moment, so the time spent writing the 100 buffers does
    // not shift the check against the timer's ticks.
    const uint64_t runNs = platform::ClockNowNs();
    for (ULONG b = 0; b < kBuffers; ++b) {
        const ULONG flags = b + 1 == kBuffers ? KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM : 0;
        ASSERT_EQ(STATUS_SUCCESS,
                  pin->WriteBuffer(stream.data() + size_t(b) * TS_LARGE_FRAME_SIZE, TS_LARGE_FRAME_SIZE, flags));
    }

    // The timer's ticks 1 to 10 write nothing; every later one nudges vector 66.
    platform::PlatformSleepMs((runNs + 1'050'000'000 - platform::ClockNowNs()) / 1'000'000);
    // At 1050 ms the tenth tick, due at 1000 ms, has passed and the eleventh, due at 1100 ms, has
    // not. Looking halfway between two ticks leaves about 50 ms of slack on either side.
    EXPECT_EQ(0u, NudgeWrites());
    platform::PlatformSleepMs(500);
    // Now at about 1550 ms: ticks 11 to 15, at 1100 to 1500 ms, have each written once.
    EXPECT_EQ(5u, NudgeWrites());

    for (ULONG b = 0; b < kBuffers; ++b) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(5000, &done)) << "buffer " << b;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(0u, done.Header().DataUsed) << "buffer " << b;
        // The last buffer is left out, because its completion and the event may come in either
        // order; the wait after the loop covers it.
        if (b + 1 < kBuffers) {
            EXPECT_FALSE(endOfStream.IsSignalled()) << "buffer " << b;
        }
    }
    EXPECT_TRUE(endOfStream.Wait(100));
    // The first wait has taken the signal, so a second success within half a second would mean a
    // second event.
    EXPECT_FALSE(endOfStream.Wait(500)) << "one end-of-stream event";

    const std::vector<uint8_t> out = board_->Bridge().TsOutput().Output();
    // Must be fatal: the comparisons below read stream.size() bytes of the output and form an
    // iterator at that offset, which a shorter output would not have.
    ASSERT_GE(out.size(), stream.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin())) << "byte for byte, in order";
    EXPECT_TRUE(std::all_of(out.begin() + stream.size(), out.end(), [](uint8_t b) { return b == 0; }))
        << "the tail pushed out after the last buffer is zeros";
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// Property calls of two application threads race the close of the CAM
// filter's handle: each call either completes on the live filter (the mode
// set reaches the port) or is refused once the handle is closed; the filter
// closes when the calls in flight are done, its state object goes with it,
// and the mode stays in the port for the next filter.
TEST_F(TransportStreamPinsTest, CamPropertyCallsRacingTheCloseCompleteOrAreRefused) {
    KsFilter* cam = Cam();
    ASSERT_NE(nullptr, cam);
    // The two threads get separate buffers, so that a value the getter receives cannot change the
    // mode the setter sends.
    auto* setData = static_cast<ULONG*>(App().Allocate(sizeof(ULONG)));
    auto* getData = static_cast<ULONG*>(App().Allocate(sizeof(ULONG)));
    *setData = 5;
    std::atomic<int> done{0}, calls{0};
    // Each list is filled by a single thread and read after both joins, so it needs no lock. The
    // call counter is shared with the main thread and is therefore atomic.
    std::vector<NTSTATUS> setResults, getResults;
    // Each thread calls until the close refuses it: a fixed count could run
    // out before a loaded machine lets the main thread close the handle. The
    // bound only ends a run whose close never refuses anything.
    const auto hammer = [&](bool set, std::vector<NTSTATUS>* results) {
        for (int i = 0; i < 2'000'000; ++i) {
            const NTSTATUS status =
                set ? cam->SetProperty(PROPSETID_CAM_PORT_CONTROL, CAM_PROPERTY_MODE, setData, 4)
                    : cam->GetProperty(PROPSETID_CAM_PORT_CONTROL, CAM_PROPERTY_MODE, getData, 4);
            results->push_back(status);
            ++calls;
            if (status == STATUS_INVALID_HANDLE) break;
        }
        ++done;
    };
    platform::TestThread setter("cam set", [&] { hammer(true, &setResults); });
    platform::TestThread getter("cam get", [&] { hammer(false, &getResults); });
    while (calls.load() < 40) std::this_thread::yield();
    // By now at least 40 calls of the two threads together have returned, and both may be in the
    // middle of another. Only the handle is closed: the KsFilter object stays in filters_, so the
    // threads still call a live object and receive a status.
    cam->CloseHandle();
    setter.Join();
    getter.Join();
    for (const auto* results : {&setResults, &getResults}) {
        ASSERT_FALSE(results->empty());
        // Completed calls first, then the refusal of the closed handle.
        const auto refused = std::find(results->begin(), results->end(), STATUS_INVALID_HANDLE);
        // A call cut off by the close may not end in some third status: everything ahead of the
        // first refusal has to be a success.
        EXPECT_TRUE(std::all_of(results->begin(), refused, [](NTSTATUS s) { return s == STATUS_SUCCESS; }));
    }
    // Tells a loop that ended through the refusal from one that merely ran to its bound.
    EXPECT_EQ(STATUS_INVALID_HANDLE, setResults.back()) << "the calls ran into the close";
    EXPECT_EQ(STATUS_INVALID_HANDLE, getResults.back()) << "the calls ran into the close";

    KsFilter* next = Cam();
    ASSERT_NE(nullptr, next);
    ULONG mode = 0;
    ASSERT_EQ(STATUS_SUCCESS, CamMode(next, KSPROPERTY_TYPE_GET, &mode));
    EXPECT_EQ(5u, mode) << "the mode lives in the port";
}

TEST_F(TransportStreamPinsTest, CamFramesCarryUnbrokenPacketsAndTheModeSetWhileStopped) {
    KsFilter* cam = Cam();
    ASSERT_NE(nullptr, cam);
    ULONG mode = 3;
    ASSERT_EQ(STATUS_SUCCESS, CamMode(cam, KSPROPERTY_TYPE_SET, &mode));
    mode = 0;
    // The variable was cleared first, so the 3 expected next must come from the driver and not
    // from the earlier set.
    ASSERT_EQ(STATUS_SUCCESS, CamMode(cam, KSPROPERTY_TYPE_GET, &mode));
    EXPECT_EQ(3u, mode);
    mode = 9;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CamMode(cam, KSPROPERTY_TYPE_SET, &mode));
    ASSERT_EQ(STATUS_SUCCESS, CamMode(cam, KSPROPERTY_TYPE_GET, &mode));
    EXPECT_EQ(3u, mode) << "a refused mode leaves the port's mode";

    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(cam, 0, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, TS_LARGE_FRAME_SIZE, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_EQ(3u, board_->Bridge().DmaControl().Value(0x200)) << "the mode is programmed when the capture starts";
    // Eight buffers stay in circulation, as each completed frame is replaced by a new one below.
    // If the queue ran dry, the port would fill its scratch buffers and the next frame would carry
    // the discontinuity flag, which this test forbids.
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, TS_LARGE_FRAME_SIZE));

    uint32_t next = 0;
    for (ULONG f = 0; f < 12; ++f) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "frame " << f;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        const KSSTREAM_HEADER& header = done.Header();
        EXPECT_EQ(TS_LARGE_FRAME_SIZE, header.DataUsed);
        // The capture joins the numbered stream at an arbitrary packet, so counting starts from
        // the number found in the first frame.
        if (f == 0) next = sim::TsPacketSource::FirstNumber(done.data, TS_LARGE_FRAME_SIZE);
        ASSERT_EQ(0u, header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) << "frame " << f;
        ExpectPackets(done, TS_LARGE_FRAME_SIZE, &next);
        ASSERT_FALSE(HasFatalFailure()) << "frame " << f;
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, TS_LARGE_FRAME_SIZE));
    }
    mode = 4;
    // Mode 4 is refused for the running port with another status than mode 9 got while stopped, so
    // a caller can tell a wrong moment from a wrong value.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, CamMode(cam, KSPROPERTY_TYPE_SET, &mode)) << "not while the port runs";
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(TransportStreamPinsTest, DigitalCaptureRunsTheFrontEndOutputAndTimesItsFrames) {
    frontEnd_.setParameterResult = RES_NOT_SUPPORTED; // a front end without the control still runs
    frontEnd_.tsPort = 0;                              // 0: the path's default port
    KsFilter* digital = Digital();
    ASSERT_NE(nullptr, digital);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              CreatePin(digital, 1, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, TS_CAPTURE_FRAME_SIZE, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    // Going to Pause passes through Acquire, where the port is chosen: one query so far, and the
    // DMA channel still idle.
    ASSERT_EQ(1u, frontEnd_.tsPortQueries.size());
    EXPECT_EQ(ULONG(TUNER_STANDARD_ISDBT), frontEnd_.tsPortQueries[0].second);
    EXPECT_TRUE(board_->Bridge().DmaChannel(kCamPort).Running() == false);

    // The clock is read on both sides of the transition to Run, so the start time of the first
    // frame can be checked against a range instead of an exact value.
    const LONGLONG before = Now();
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    const LONGLONG after = Now();
    ASSERT_EQ(1u, frontEnd_.parametersSet.size());
    EXPECT_EQ(ULONG(FE_PARAM_TS_OUTPUT), frontEnd_.parametersSet[0].id);
    EXPECT_EQ(std::vector<ULONG>{1}, frontEnd_.parametersSet[0].words);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, TS_CAPTURE_FRAME_SIZE));

    // Frames follow each other: each starts where the previous one ended.
    std::vector<KsPin::Completed> frames(4);
    for (auto& done : frames) ASSERT_TRUE(pin->WaitCompleted(1000, &done));
    const auto& first = frames[0].Header();
    EXPECT_EQ(TS_CAPTURE_FRAME_SIZE, first.DataUsed);
    // Compared as a whole, so the first frame may not carry the discontinuity flag either.
    EXPECT_EQ(ULONG(KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID), first.OptionsFlags);
    EXPECT_GE(first.PresentationTime.Time, before) << "the first frame starts at Run";
    EXPECT_LE(first.PresentationTime.Time, after);
    EXPECT_GT(first.Duration, 0);
    for (size_t i = 1; i < frames.size(); ++i) {
        const auto& h = frames[i].Header();
        const auto& p = frames[i - 1].Header();
        EXPECT_EQ(p.PresentationTime.Time + p.Duration, h.PresentationTime.Time) << "frame " << i;
    }
    uint32_t next = sim::TsPacketSource::FirstNumber(frames[0].data, TS_CAPTURE_FRAME_SIZE);
    for (auto& done : frames) ExpectPackets(done, TS_CAPTURE_FRAME_SIZE, &next);

    // With nothing queued the port fills its scratch buffers: the next frame
    // after them is a discontinuity with the previous time and duration.
    platform::PlatformSleepMs(30);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, TS_CAPTURE_FRAME_SIZE));
    KsPin::Completed late;
    ASSERT_TRUE(pin->WaitCompleted(1000, &late));
    const auto& last = frames.back().Header();
    EXPECT_TRUE(late.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    EXPECT_EQ(last.PresentationTime.Time, late.Header().PresentationTime.Time);
    EXPECT_EQ(last.Duration, late.Header().Duration);

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    // One entry from Run with the word 1 and one from the way down with the word 0; Pause and
    // Acquire add none.
    ASSERT_EQ(2u, frontEnd_.parametersSet.size());
    EXPECT_EQ(std::vector<ULONG>{0}, frontEnd_.parametersSet[1].words) << "the output goes off at Release";
}

TEST_F(TransportStreamPinsTest, AFrontEndThatFailsToSwitchItsOutputOnStopsTheStart) {
    frontEnd_.setParameterResult = RES_TIMEOUT;
    frontEnd_.tsPort = 0;
    KsFilter* digital = Digital();
    ASSERT_NE(nullptr, digital);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              CreatePin(digital, 1, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, TS_CAPTURE_FRAME_SIZE, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    // RES_TIMEOUT is an error to the start, whereas RES_NOT_SUPPORTED in the test above is
    // tolerated. The output is switched before the DMA, so the channel never starts.
    EXPECT_FALSE(NT_SUCCESS(pin->SetState(KSSTATE_RUN)));
    ASSERT_EQ(1u, frontEnd_.parametersSet.size());
    EXPECT_EQ(ULONG(FE_PARAM_TS_OUTPUT), frontEnd_.parametersSet[0].id);
    EXPECT_FALSE(board_->Bridge().DmaChannel(kCamPort).Running());
    // Once the front end answers, the pin starts.
    frontEnd_.setParameterResult = RES_OK;
    // The failed attempt leaves the pin usable: the same pin goes to Run without being stopped or
    // created again.
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(TransportStreamPinsTest, TheFrontEndsPortAndAPortThatNeverOpens) {
    // The front end names port 12 over the path's default.
    Card().Path()->digitalDemodConfig = 11;
    frontEnd_.tsPort = kCamPort;
    KsFilter* digital = Digital();
    ASSERT_NE(nullptr, digital);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS,
              CreatePin(digital, 1, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, TS_CAPTURE_FRAME_SIZE, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, TS_CAPTURE_FRAME_SIZE));
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(1000, &done));
    EXPECT_EQ(0x47, done.data[0]) << "port 12's packets";
    EXPECT_TRUE(board_->Bridge().DmaChannel(kCamPort).Running());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));

    // A port that does not exist: Acquire fails, and the release that
    // follows (and a later stop) succeed.
    Card().Path()->digitalDemodConfig = 14;
    frontEnd_.tsPort = 0;
    // The pin was created while a valid port was set, so this failure shows that the port is
    // looked up anew at every Acquire and not kept from creation.
    EXPECT_NE(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(TransportStreamPinsTest, AllocatorFramingOfTheThreePins) {
    struct Case {
        // A member pointer lets the table name the opener, while the filter is opened inside the
        // loop on the running fixture.
        KsFilter* (TransportStreamPinsTest::*open)();
        ULONG pinId;
        GUID subtype;
        ULONG frames, frameSize;
    } cases[] = {
        {&TransportStreamPinsTest::Digital, 1, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, 25, TS_CAPTURE_FRAME_SIZE},
        {&TransportStreamPinsTest::Cam, 0, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, 25, TS_LARGE_FRAME_SIZE},
        {&TransportStreamPinsTest::Render, 0, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, 32, TS_LARGE_FRAME_SIZE},
    };
    for (const Case& c : cases) {
        KsFilter* filter = (this->*c.open)();
        ASSERT_NE(nullptr, filter);
        KsPin* pin = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, CreatePin(filter, c.pinId, c.subtype, c.frameSize, &pin));
        auto* framing = static_cast<KSALLOCATOR_FRAMING*>(App().Allocate(sizeof(KSALLOCATOR_FRAMING)));
        ASSERT_EQ(STATUS_SUCCESS, pin->GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                                   framing, sizeof(*framing)));
        EXPECT_EQ(ULONG(KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY), framing->RequirementsFlags);
        // Pool type 0 is NonPagedPool.
        EXPECT_EQ(0u, framing->PoolType);
        EXPECT_EQ(c.frames, framing->Frames);
        EXPECT_EQ(c.frameSize, framing->FrameSize);
    }
}

// --- a bridge without port control (the 550x) -----------------------------------

class CamWithoutPortControlTest : public StreamingCardTest {
protected:
    // With a single filter on the card, the category lists exactly one interface, and the test can
    // open it without matching a reference string.
    void BeforeStart() override { Card().plainFilters = {&CamDeviceFilterDescriptor}; }
};

TEST_F(CamWithoutPortControlTest, ThePropertiesSucceedAndLeaveTheBufferAlone) {
    Application app(9);
    auto links = platform::ksclient::ListInterfaces(KSCATEGORY_BDA_RECEIVER_COMPONENT, pnpDevice_->PhysicalDeviceObject());
    ASSERT_EQ(1u, links.size());
    std::unique_ptr<KsFilter> cam;
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app, links[0].symbolicLink, &cam));
    auto* data = static_cast<ULONG*>(app.Allocate(sizeof(ULONG)));
    for (ULONG id : {ULONG(CAM_PROPERTY_MODE), ULONG(CAM_PROPERTY_CAPABILITY)}) {
        *data = 0xDEADBEEF;
        EXPECT_EQ(STATUS_SUCCESS, cam->GetProperty(PROPSETID_CAM_PORT_CONTROL, id, data, sizeof(ULONG)));
        EXPECT_EQ(0xDEADBEEFu, *data);
    }
    const ULONG mode = 9;
    // Mode 9 is refused on the 5631 card but accepted here, since without port control the value
    // is not checked against anything.
    EXPECT_EQ(STATUS_SUCCESS, cam->SetProperty(PROPSETID_CAM_PORT_CONTROL, CAM_PROPERTY_MODE, &mode, sizeof(mode)));
}

// --- the render pin's data intersection --------------------------------------------

struct IntersectCase {
    const char* name;
    GUID subtype;
    GUID specifier;
    ULONG formatSize;
    // Zero stands for a size query: the call below then passes a null buffer.
    ULONG bufferSize;
    NTSTATUS status;
    // The size the handler reports, also when it fails. A transport range of the wrong length
    // still reports 64, while a wrong MPEG-1 specifier reports 0.
    ULONG dataSize;
    bool writesDescriptorRange;
};

TEST(TsInputPinIntersect, RangesAndBuffers) {
    const KSPIN_DESCRIPTOR_EX& pin = RenderDeviceFilterDescriptor.PinDescriptors[0];
    ASSERT_EQ(3u, pin.PinDescriptor.DataRangesCount);
    // This MPEG-1 range is passed as the descriptor range in every case, the transport ones
    // included, so their outcome depends on the caller's subtype and not on the range offered.
    PKSDATARANGE mpeg1 = pin.PinDescriptor.DataRanges[2];
    const IntersectCase cases[] = {
        {"MPEG-2 transport of 64 bytes", KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE, 64, 64,
         STATUS_SUCCESS, 64, false},
        {"BDA transport, size query", KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE, 64, 0,
         STATUS_BUFFER_OVERFLOW, 64, false},
        {"MPEG-2 transport of 72 bytes", KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE, 72, 80,
         STATUS_NO_MATCH, 64, false},
        {"MPEG-2 transport into 32 bytes", KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE, 64, 32,
         STATUS_BUFFER_TOO_SMALL, 64, false},
        {"MPEG-1 video, zero specifier", KSDATAFORMAT_SUBTYPE_MPEG1Video, GUID_NULL, 72, 64, STATUS_SUCCESS, 64, true},
        {"MPEG-1 video into 32 bytes", KSDATAFORMAT_SUBTYPE_MPEG1Video, GUID_NULL, 64, 32, STATUS_BUFFER_TOO_SMALL,
         64, false},
        {"MPEG-1 video, other specifier", KSDATAFORMAT_SUBTYPE_MPEG1Video, KSDATAFORMAT_SPECIFIER_NONE, 64, 64,
         STATUS_NO_MATCH, 0, false},
    };
    for (const IntersectCase& c : cases) {
        SCOPED_TRACE(c.name);
        KSDATARANGE caller{};
        caller.FormatSize = c.formatSize;
        caller.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        caller.SubFormat = c.subtype;
        caller.Specifier = c.specifier;
        std::vector<uint8_t> buffer(80, 0xAB);
        // Neither 0 nor 64, so a handler that left the size untouched would fail every case.
        ULONG dataSize = 99;
        KSP_PIN request{};
        IRP irp{};
        const NTSTATUS status = TsInputPinIntersect(&request, &irp, &request, &caller, mpeg1, c.bufferSize,
                                                    c.bufferSize ? buffer.data() : nullptr, &dataSize);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.dataSize, dataSize);
        if (status != STATUS_SUCCESS) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAB; }))
                << "nothing written";
        } else {
            const auto* written = reinterpret_cast<const KSDATARANGE*>(buffer.data());
            EXPECT_EQ(64u, written->FormatSize);
            // For transport subtypes the caller's own range comes back. For MPEG-1 the pin's range
            // is written instead: a caller range of 72 bytes still yields one of 64, with the
            // pin's large frame size as sample size.
            EXPECT_EQ(c.writesDescriptorRange ? mpeg1->SubFormat : caller.SubFormat, written->SubFormat);
            if (c.writesDescriptorRange) {
                EXPECT_EQ(TS_LARGE_FRAME_SIZE, written->SampleSize);
            }
        }
    }
    ULONG size = 0;
    KSDATARANGE range{};
    // The range and the size pointer are valid here, so the refusal comes from the missing request
    // and IRP.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, TsInputPinIntersect(nullptr, nullptr, nullptr, &range, &range, 64, nullptr, &size));
}

} // namespace
} // namespace ocq::streaming_test
