// The MPEG encoder filters and their output pin on the streaming test card:
// the four filters (static descriptors of path 0) over a recording encoder,
// the pin's port a FakePort (port 0) of the MPEG or transport-stream type.
#include "driver/streaming/EncoderFilter.h"
#include "driver/streaming/MpegPin.h"
#include "driver/streaming/tests/RecordingEncoder.h"
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "platform/device/Clock.h"

#include <algorithm>
#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

// A registry without stored values: a DWORD read succeeds with the caller's default, and the other
// reads report that they are not supported. DWORD writes are kept as text, so that a test can
// compare the whole list.
class MemoryRegistry : public CRegistrySettings {
public:
    RESULT ReadValueAbsolute(PCSTR, PCSTR, ULONG*, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadStringAbsolute(LONG, PCHAR, PCSTR, PCSTR, ULONG) override { return RES_NOT_SUPPORTED; }
    RESULT ReadDword(PCSTR, ULONG* out, PCSTR, ULONG def) override {
        *out = def;
        return RES_OK;
    }
    RESULT ReadString(PCSTR, PCHAR, ULONG, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }
    RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) override {
        // Writes may come from driver threads as well as from the test's own, so the list is
        // guarded.
        std::lock_guard<std::mutex> guard(mutex);
        // A write of 0 to the name X under Parameters is stored as Parameters\X=0; without a
        // subkey the text starts with the backslash.
        writes.push_back(std::string(subkey ? subkey : "") + "\\" + name + "=" + std::to_string(value));
        return RES_OK;
    }
    RESULT WriteString(PCSTR, PCSTR, PCSTR) override { return RES_NOT_SUPPORTED; }
    std::mutex mutex;
    std::vector<std::string> writes;
};

// The path's video decoder as the encoder filters see it: its standard code,
// its VCR status byte and the outputs it was told to switch.
class RecordingVideoAdapter : public CVideoDecoderAdapter {
public:
    // The base class gets no decoder chip, so only the methods overridden here may be reached in
    // these tests.
    RecordingVideoAdapter() : CVideoDecoderAdapter(nullptr) {}
    RESULT GetVideoStandard(ULONG* standard) override {
        *standard = code;
        return RES_OK;
    }
    RESULT GetVcrTiming(UCHAR* value) override {
        *value = vcr;
        return RES_OK;
    }
    RESULT EnableOutput(UCHAR port, ULONG on) override {
        std::lock_guard<std::mutex> guard(mutex);
        outputs.push_back({port, on});
        return RES_OK;
    }
    // Returns a copy made under the lock, so the test can walk it while a driver thread may still
    // add entries.
    std::vector<std::pair<UCHAR, ULONG>> Outputs() {
        std::lock_guard<std::mutex> guard(mutex);
        return outputs;
    }
    // This code and the status byte below are read without the lock, so the tests set them before
    // they start the pin.
    ULONG code = 1;
    UCHAR vcr = 0;
    std::mutex mutex;
    std::vector<std::pair<UCHAR, ULONG>> outputs;
};

// The 64-byte data format followed by six words, 88 bytes in all, which is the length that the
// program and transport stream ranges need. A pin format of the bare 64 bytes is refused.
struct StreamFormat {
    KSDATAFORMAT header;
    ULONG words[6];
};
static_assert(sizeof(StreamFormat) == 88);

// Opens the four filters on one card and path, with the recording encoder in the path's place for
// one. The helpers act for numbered applications, 7 unless told otherwise, so that a test can
// bring in a second process. What they open is kept in the fixture and closed in TearDown.
class EncoderFiltersTest : public StreamingCardTest {
protected:
    // Read in BeforeStart, which runs during SetUp and not in a constructor, so the override of a
    // derived fixture takes effect.
    virtual ULONG PortType() { return PORT_TYPE_MPEG; }

    void BeforeStart() override {
        // The vector is made pending before the line is raised, so the interrupt handler finds its
        // cause when it runs. The line may be unset while nothing is connected to it.
        auto raise = [](ULONG vector) {
            Card().controller.Pend(vector);
            if (Card().line) Card().line(true);
        };
        Card().videoPort =
            std::make_unique<FakePort>(FakePort::Options{PortType(), 37, 8, 4, 10'000'000}, raise);
        Card().plainFilters = {&EncoderFilterPs, &EncoderFilterTs, &EncoderFilterAes, &EncoderFilterVes};
    }
    // The port and the filter descriptors have to be in place before the base class starts the
    // card, while the path record can only be filled afterwards, when the device exists.
    void SetUp() override {
        StreamingCardTest::SetUp();
        if (HasFatalFailure()) return;
        PathRecord* path = Card().Path();
        path->encoder = &encoder_;
        path->encoderConfig1 = kVideoPort;
        // The path must name the very GUIDs the descriptors carry: a filter compares its reference
        // GUID with these four to learn its stream kind, and its open fails when none matches.
        path->psEncoderGuid = EncoderFilterPs.ReferenceGuid;
        path->tsEncoderGuid = EncoderFilterTs.ReferenceGuid;
        path->aesEncoderGuid = EncoderFilterAes.ReferenceGuid;
        path->vesEncoderGuid = EncoderFilterVes.ReferenceGuid;
        Card().device.registry = &registry_;
    }
    // The order is pins, filters, applications, then the card, so nothing is closed after what it
    // was opened on. The encoder and the registry are members of the fixture and still exist while
    // the card shuts down.
    void TearDown() override {
        pins_.clear();
        filters_.clear();
        apps_.clear();
        StreamingCardTest::TearDown();
    }

    // One application for each process id, made on first use. The vector holds pointers, so a
    // reference returned earlier stays valid when another application is added.
    Application& App(platform::ProcessId id = 7) {
        for (auto& app : apps_)
            if (app->Id() == id) return *app;
        apps_.push_back(std::make_unique<Application>(id));
        return *apps_.back();
    }
    // The encoder filter whose reference GUID starts with these hex digits.
    KsFilter* Open(const char* referenceStart, platform::ProcessId id = 7) {
        // Looks through the encoder category only. The reference string is put in upper case
        // first, and the digits may stand anywhere in it, so neither its case nor an opening brace
        // matters.
        for (const auto& link :
             platform::ksclient::ListInterfaces(KSCATEGORY_ENCODER, pnpDevice_->PhysicalDeviceObject())) {
            std::string reference;
            for (char16_t c : link.referenceString) reference += static_cast<char>(std::toupper(c));
            if (reference.find(referenceStart) == std::string::npos) continue;
            std::unique_ptr<KsFilter> filter;
            // A failed open gives null without a test failure of its own, so the caller has to
            // check the pointer. Only a filter missing from the list is reported here.
            if (KsFilter::Open(App(id), link.symbolicLink, &filter) != STATUS_SUCCESS) return nullptr;
            filters_.push_back(std::move(filter));
            return filters_.back().get();
        }
        ADD_FAILURE() << "no filter " << referenceStart;
        return nullptr;
    }
    KsFilter* Ps() { return Open("C4315D81"); }
    KsFilter* Ts() { return Open("7B198AD1"); }
    KsFilter* Aes() { return Open("04B8147A"); }

    // A property request with flags on a buffer of the application's memory.
    NTSTATUS Prop(KsFilter* filter, const GUID& set, ULONG flags, void* data, ULONG size, ULONG* returned = nullptr,
                  platform::ProcessId id = 7) {
        auto* request = static_cast<KSPROPERTY*>(App(id).Allocate(sizeof(KSPROPERTY)));
        *request = {};
        request->Set = set;
        request->Flags = flags;
        // A size of 0 sends no buffer at all.
        void* buffer = size ? App(id).Allocate(size) : nullptr;
        if (size) std::memcpy(buffer, data, size);
        NTSTATUS status = filter->Property(request, sizeof(KSPROPERTY), buffer, size, returned);
        if (size) std::memcpy(data, buffer, size);
        return status;
    }
    NTSTATUS Set(KsFilter* filter, const GUID& set, ULONG value, platform::ProcessId id = 7) {
        return Prop(filter, set, KSPROPERTY_TYPE_SET, &value, sizeof(value), nullptr, id);
    }

    // Connects to pin 0 with an 88-byte stream format. The specifier is taken from the
    // program-stream range for each subtype, the transport stream included. The out pointer is set
    // only on success, and the fixture keeps the pin.
    NTSTATUS CreatePin(KsFilter* filter, const GUID& subtype, KsPin** pin) {
        auto* format = static_cast<StreamFormat*>(App().Allocate(sizeof(StreamFormat)));
        *format = {};
        format->header.FormatSize = sizeof(StreamFormat);
        format->header.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->header.SubFormat = subtype;
        format->header.Specifier = MpegPsRanges[0]->Specifier;
        std::unique_ptr<KsPin> made;
        NTSTATUS status = filter->CreatePin(0, format, sizeof(StreamFormat), &made);
        if (NT_SUCCESS(status)) {
            pins_.push_back(std::move(made));
            *pin = pins_.back().get();
        }
        return status;
    }
    // Waits (virtual time) until the condition holds; false after 5 s.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        // 500 rounds of 10 ms make the 5 s. The condition is tested once more at the end, so a
        // change during the last sleep still counts.
        for (int i = 0; i < 500 && !condition(); ++i) platform::PlatformSleepMs(10);
        return condition();
    }

    // The encoder that the path points to; its calls, values and descriptions are shared with
    // driver threads, so tests that change a description take its mutex.
    RecordingEncoder encoder_;
    MemoryRegistry registry_;
    std::vector<std::unique_ptr<Application>> apps_;
    std::vector<std::unique_ptr<KsFilter>> filters_;
    std::vector<std::unique_ptr<KsPin>> pins_;
};

// --- filters and properties --------------------------------------------------------------

TEST_F(EncoderFiltersTest, EachFilterKnowsItsStreamKindAndAStrangeReferenceFailsTheOpen) {
    // All four can be opened while the path names their GUIDs.
    for (const char* reference : {"C4315D81", "7B198AD1", "04B8147A", "82E8697E"}) EXPECT_NE(nullptr, Open(reference));
    // A path that does not name the filter's reference GUID: no filter.
    Card().Path()->psEncoderGuid = nullptr;
    // The multiplexer category leads to the same filter without the helper, because the status of
    // the failed open is what counts here.
    auto links = platform::ksclient::ListInterfaces(KSCATEGORY_MULTIPLEXER, pnpDevice_->PhysicalDeviceObject());
    for (const auto& link : links) {
        std::string reference;
        for (char16_t c : link.referenceString) reference += static_cast<char>(std::toupper(c));
        if (reference.find("C4315D81") == std::string::npos) continue;
        std::unique_ptr<KsFilter> filter;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, KsFilter::Open(App(), link.symbolicLink, &filter));
    }
}

// Each handler refuses the filter kind before it looks at the data or the encoder, so get, set and
// support agree and no SetProperty is recorded.
TEST_F(EncoderFiltersTest, RowsRefusedOnTheAudioFilterGiveNotSupportedForGetSetAndSupport) {
    KsFilter* aes = Aes();
    ASSERT_NE(nullptr, aes);
    ULONG value = 6000000;
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Prop(aes, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_GET, &value, 4));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Set(aes, ENCAPIPARAM_BITRATE, 6000000));
    // 80 bytes would be enough for the full answer of 72, so the refusal cannot come from the
    // length.
    UCHAR support[80] = {};
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Prop(aes, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_BASICSUPPORT, support, 80));
    EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
    // The audio filter answers its own rows.
    value = 0;
    EXPECT_EQ(STATUS_SUCCESS, Prop(aes, ENCODER_SET_AUDIO_BITRATE, KSPROPERTY_TYPE_GET, &value, 4));
    EXPECT_EQ(384000u, value);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Prop(aes, ENCODER_SET_AUDIO_PRESENT, KSPROPERTY_TYPE_GET, &value, 4));
    // Video-present is refused by the video filter only, so the audio filter answers it with 1,
    // just as it refuses audio-present itself.
    EXPECT_EQ(STATUS_SUCCESS, Prop(aes, ENCODER_SET_VIDEO_PRESENT, KSPROPERTY_TYPE_GET, &value, 4));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Set(aes, ENCODER_SET_NO_SET, 1));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Prop(aes, ENCODER_SET_NO_GET, KSPROPERTY_TYPE_GET, &value, 4));
}

// The encoder describes the bit rate as 1500000 to 15000000 in steps of 100000. The first value is
// 1800000, three steps up, and passes; 1650000 is one and a half steps up and fails.
TEST_F(EncoderFiltersTest, TestedWritesPassOnlyValuesOnTheRangeListOrMask) {
    KsFilter* ts = Ts();
    ASSERT_NE(nullptr, ts);
    struct Case {
        const GUID* set;
        ULONG value;
        NTSTATUS expected;
    };
    // The transport filter is used because no row refuses it.
    const Case cases[] = {
        {&ENCAPIPARAM_BITRATE, 1500000 + 3 * 100000, STATUS_SUCCESS},
        {&ENCAPIPARAM_BITRATE, 1500000 + 150000, STATUS_UNSUCCESSFUL},
        {&ENCAPIPARAM_BITRATE, 15100000, STATUS_UNSUCCESSFUL}, // on the grid, above the maximum
        {&ENCAPIPARAM_BITRATE, 1400000, STATUS_UNSUCCESSFUL},  // on the grid, below the minimum
        {&ENCAPIPARAM_BITRATE, 15000000, STATUS_SUCCESS},
        {&ENCODER_SET_AUDIO_BITRATE, 224000, STATUS_SUCCESS},  // a list value
        {&ENCODER_SET_AUDIO_BITRATE, 225000, STATUS_UNSUCCESSFUL},
        {&ENCODER_SET_STRUCTURE_N, 19, STATUS_SUCCESS},
        {&ENCODER_SET_STRUCTURE_N, 20, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        encoder_.Clear();
        EXPECT_EQ(c.expected, Set(ts, *c.set, c.value)) << c.value;
        // A refused value must not reach the encoder at all, so the writes are counted next to the
        // status.
        EXPECT_EQ(c.expected == STATUS_SUCCESS ? 1u : 0u, encoder_.CountOf("SetProperty")) << c.value;
    }
    EXPECT_EQ(15000000u, encoder_.Current(ENCODER_PROPERTY_BITRATE));
    ULONG value = 0;
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_GET, &value, 4));
    EXPECT_EQ(15000000u, value);
    // Property 151 is written unchecked, but a refused write is reported.
    ULONG flag[2] = {7, 0};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_SET, flag, 8));
    EXPECT_EQ(7u, encoder_.Current(ENCODER_PROPERTY_STRUCTURE_FLAG));
    encoder_.refuseSets = true;
    flag[0] = 1;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_SET, flag, 8));
}

// The recording encoder starts with the mask 3 for the modes, which offers the bits 1 and 2, and
// with all four picture sizes.
TEST_F(EncoderFiltersTest, BitRateModeAndPictureSizeMapOntoTheEncodersMasks) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    // Mask 3 has no variable-peak mode: 2 writes "not offered" (16).
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE_MODE, 2));
    EXPECT_EQ(16u, encoder_.Current(ENCODER_PROPERTY_BITRATE_MODE));
    // Mode 1 stands for bit 2, which the mask has; the read below turns the bit back into 1.
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE_MODE, 1));
    EXPECT_EQ(2u, encoder_.Current(ENCODER_PROPERTY_BITRATE_MODE));
    ULONG mode = 9;
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_GET, &mode, 4));
    EXPECT_EQ(1u, mode);
    // Only 0, 1 and 2 are modes. 3 is refused, unlike the known but missing mode 2 above.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(ps, ENCAPIPARAM_BITRATE_MODE, 3));

    // The path has no decoder: a 625-line input; 720 x 480 still names bit 8.
    ULONG size[2] = {720, 480};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_SET, size, 8));
    EXPECT_EQ(8u, encoder_.Current(ENCODER_PROPERTY_PICTURE_SIZE));
    // No row has the width 640, so the request fails before anything is written.
    ULONG odd[2] = {640, 480};
    encoder_.Clear();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_SET, odd, 8));
    EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
    ULONG read[2] = {};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_GET, read, 8));
    EXPECT_EQ(720u, read[0]);
    // The height read back differs from the 480 written: only bit 8 is stored, and without a
    // decoder the input counts as 625 lines.
    EXPECT_EQ(576u, read[1]);
}

// Walks through the lengths a caller can ask with: 4 bytes for the access flags, 40 for the
// description alone, and enough for the members as well.
TEST_F(EncoderFiltersTest, SupportRequestsDescribeRangesListsAndDefaults) {
    KsFilter* ts = Ts();
    ASSERT_NE(nullptr, ts);
    ULONG returned = 0;
    ULONG shortAnswer = 0;
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_BASICSUPPORT, &shortAnswer, 4, &returned));
    EXPECT_EQ(0x10203u, shortAnswer);
    EXPECT_EQ(4u, returned);
    // The short answer is given before the encoder is asked for its description.
    EXPECT_EQ(0u, encoder_.CountOf("GetPropertyInfo"));

    // The layout of a full answer: 40 bytes of description, 16 of header, then the values. Eight
    // words make it 88 bytes, just enough for the four picture sizes at the end of this test.
    struct Answer {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        ULONG values[8];
    };
    Answer range = {};
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_BASICSUPPORT, &range, sizeof(range), &returned));
    // 56 bytes before the values and the 16 bytes of one stepped range.
    EXPECT_EQ(72u, returned);
    EXPECT_EQ(0x10200u, range.description.AccessFlags);
    EXPECT_EQ(72u, range.description.DescriptionSize);
    EXPECT_EQ(19u, range.description.PropTypeSet.Id);
    EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_STEPPEDRANGES, range.members.MembersFlags);
    // The step comes first, then a reserved word of 0, then the minimum and the maximum.
    EXPECT_EQ((std::vector<ULONG>{100000, 0, 1500000, 15000000}), std::vector<ULONG>(range.values, range.values + 4));

    // A list's basic support: all four values; the description alone first.
    Answer list = {};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCODER_SET_AUDIO_BITRATE, KSPROPERTY_TYPE_BASICSUPPORT, &list, 40, &returned));
    EXPECT_EQ(40u, returned);
    // With only 40 bytes returned, DescriptionSize already names the 72 that the second request
    // needs.
    EXPECT_EQ(72u, list.description.DescriptionSize);
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCODER_SET_AUDIO_BITRATE, KSPROPERTY_TYPE_BASICSUPPORT, &list, sizeof(list), &returned));
    EXPECT_EQ(72u, returned);
    EXPECT_EQ(16u, list.members.MembersSize);
    EXPECT_EQ(4u, list.members.MembersCount);
    EXPECT_EQ((std::vector<ULONG>{192000, 224000, 256000, 384000}), std::vector<ULONG>(list.values, list.values + 4));

    Answer defaults = {};
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_DEFAULTVALUES, &defaults, sizeof(defaults), &returned));
    // 56 bytes and one value of four.
    EXPECT_EQ(60u, returned);
    EXPECT_EQ(1u, defaults.members.Flags);
    EXPECT_EQ(1u, defaults.values[0]); // encoder default 2: variable average
    Answer modes = {};
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_BASICSUPPORT, &modes, sizeof(modes), &returned));
    // The mask 3 gives the modes 0 and 1; the missing bit 4 leaves no gap and no third entry.
    EXPECT_EQ(2u, modes.members.MembersCount);
    EXPECT_EQ(0u, modes.values[0]);
    EXPECT_EQ(1u, modes.values[1]);
    Answer sizes = {};
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_BASICSUPPORT, &sizes, sizeof(sizes), &returned));
    EXPECT_EQ(4u, sizes.members.MembersCount);
    // Width and height in turn for the bits 1, 2, 4 and 8. The path has no decoder, so the heights
    // are those of a 625-line input.
    EXPECT_EQ((std::vector<ULONG>{352, 288, 480, 576, 352, 576, 720, 576}),
              std::vector<ULONG>(sizes.values, sizes.values + 8));
}

// The value check at the edges of each description kind: a range's bounds
// and a step of 0, a value that lies on the step grid only by wrapping
// below the minimum, an empty list and a list too long to believe.
TEST_F(EncoderFiltersTest, TestedWritesAtTheEdgesOfRangesAndLists) {
    KsFilter* ts = Ts();
    ASSERT_NE(nullptr, ts);
    {
        // A driver thread might read the table of properties, so it is changed under the encoder's
        // lock.
        std::lock_guard<std::mutex> guard(encoder_.mutex);
        // Structure M: 1 to 3 without a step: only the bounds themselves.
        encoder_.properties[ENCODER_PROPERTY_STRUCTURE_M].step = 0;
    }
    struct Case {
        const char* what;
        const GUID* set;
        ULONG value;
        bool written;
    };
    // Structure N starts at 1, so the value 0 gives the unsigned difference 0xFFFFFFFF, which any
    // grid of step 1 contains; only the test of the bounds refuses it. The filter's range of 0 to
    // 2 does the same at the other end. The peak rate runs from 1600000 to 15500000, which puts
    // 1650000 between two steps.
    const Case cases[] = {
        {"step 0: the minimum", &ENCODER_SET_STRUCTURE_M, 1, true},
        {"step 0: the maximum", &ENCODER_SET_STRUCTURE_M, 3, true},
        {"step 0: between the bounds", &ENCODER_SET_STRUCTURE_M, 2, false},
        {"minimum 0: the minimum", &ENCODER_SET_FILTER, 0, true},
        {"minimum 0: the maximum", &ENCODER_SET_FILTER, 2, true},
        {"minimum 0: one step past the maximum", &ENCODER_SET_FILTER, 3, false},
        {"minimum 0: all ones, on the grid of step 1", &ENCODER_SET_FILTER, 0xFFFFFFFF, false},
        {"step 1: one below the minimum (the difference wraps onto the grid)", &ENCODER_SET_STRUCTURE_N, 0, false},
        {"peak: minimum + 3 steps", &ENCAPIPARAM_PEAK_BITRATE, 1600000 + 3 * 100000, true},
        {"peak: the maximum", &ENCAPIPARAM_PEAK_BITRATE, 15500000, true},
        {"peak: a step past the maximum", &ENCAPIPARAM_PEAK_BITRATE, 15600000, false},
        {"peak: half a step", &ENCAPIPARAM_PEAK_BITRATE, 1650000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        encoder_.Clear();
        // Two words: enough for the rows that carry eight bytes.
        ULONG data[2] = {c.value, 0};
        // The size in a property item is a minimum, so the rows of four bytes accept the eight
        // sent here.
        EXPECT_EQ(c.written ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL,
                  Prop(ts, *c.set, KSPROPERTY_TYPE_SET, data, sizeof(data)));
        EXPECT_EQ(c.written ? 1u : 0u, encoder_.CountOf("SetProperty"));
    }

    // A list with no values takes none; one longer than 1024 entries is not
    // believed, even when it holds the value.
    for (size_t count : {size_t(0), size_t(1025)}) {
        SCOPED_TRACE(count);
        {
            std::lock_guard<std::mutex> guard(encoder_.mutex);
            encoder_.properties[ENCODER_PROPERTY_AUDIO_BITRATE].list.assign(count, 224000);
        }
        encoder_.Clear();
        EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(ts, ENCODER_SET_AUDIO_BITRATE, 224000));
        EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
    }
}

// The mode and picture-size mappings at their edges: the default mapping of
// every encoder mode, a mask without modes, a current value that is no mode,
// and the 525-line sizes, each named by either family's height.
TEST_F(EncoderFiltersTest, ModeAndPictureSizeMappingsAtTheirEdges) {
    RecordingVideoAdapter video;
    // The code makes the picture-size handlers answer with heights of 240 and 480.
    video.code = 4; // a 525-line standard
    // The adapter is a local of this test, so the pointer is cleared again at the end, before the
    // fixture closes the filter.
    Card().Path()->videoAdapter = &video;
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    struct Answer {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        ULONG values[8];
    };
    // Replaces a property's description by a mask with a given current and default value. Mask
    // alone takes no default, so that is set afterwards, under the same lock.
    const auto setMask = [&](ULONG id, ULONG mask, ULONG current, ULONG defaultValue) {
        std::lock_guard<std::mutex> guard(encoder_.mutex);
        encoder_.properties[id] = RecordingEncoder::Mask(mask, current);
        encoder_.properties[id].defaultValue = defaultValue;
    };

    // Defaults: 1 is constant (0), 4 variable peak (2), anything else 1.
    const std::pair<ULONG, ULONG> defaultModes[] = {{1, 0}, {2, 1}, {4, 2}, {16, 1}, {0, 1}};
    for (const auto& [encoderDefault, mode] : defaultModes) {
        SCOPED_TRACE(encoderDefault);
        setMask(ENCODER_PROPERTY_BITRATE_MODE, 7, 1, encoderDefault);
        Answer answer = {};
        ULONG returned = 0;
        EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_DEFAULTVALUES, &answer,
                                       sizeof(answer), &returned));
        EXPECT_EQ(60u, returned);
        EXPECT_EQ(mode, answer.values[0]);
        EXPECT_EQ(1u, answer.members.Flags);
    }
    // Every mode offered; none offered: success with no data.
    Answer modes = {};
    ULONG returned = 0;
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ps, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_BASICSUPPORT, &modes, sizeof(modes), &returned));
    EXPECT_EQ(3u, modes.members.MembersCount);
    // The mask 7 has all three bits, and the indexes come out in order.
    EXPECT_EQ((std::vector<ULONG>{0, 1, 2}), std::vector<ULONG>(modes.values, modes.values + 3));
    setMask(ENCODER_PROPERTY_BITRATE_MODE, 0, 1, 1);
    // A value the driver cannot have left there by chance: the 0 expected below shows that the
    // returned length was really set.
    returned = 99;
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ps, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_BASICSUPPORT, &modes, sizeof(modes), &returned));
    EXPECT_EQ(0u, returned);
    // Variable peak with every mode offered writes 4; a current value that is
    // no mode (the "not offered" 16) cannot be read as one.
    setMask(ENCODER_PROPERTY_BITRATE_MODE, 7, 1, 1);
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE_MODE, 2));
    // With the mask 7, mode 2 finds its bit 4 offered, so the bit itself is written and not 16.
    EXPECT_EQ(4u, encoder_.Current(ENCODER_PROPERTY_BITRATE_MODE));
    setMask(ENCODER_PROPERTY_BITRATE_MODE, 7, 16, 1);
    ULONG mode = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ps, ENCAPIPARAM_BITRATE_MODE, KSPROPERTY_TYPE_GET, &mode, 4));

    // Picture sizes on a 525-line input.
    struct SizeCase {
        ULONG width, height;
        NTSTATUS status;
        ULONG written; // 0: nothing written
    };
    // Both heights of a row name its bit, although the input has 525 lines. 720 x 288 and 480 x
    // 240 pair a known width with a height from another row and find nothing.
    const SizeCase sizes[] = {
        {352, 240, STATUS_SUCCESS, 1}, {352, 288, STATUS_SUCCESS, 1}, {352, 480, STATUS_SUCCESS, 4},
        {480, 480, STATUS_SUCCESS, 2}, {720, 576, STATUS_SUCCESS, 8}, {720, 288, STATUS_UNSUCCESSFUL, 0},
        {480, 240, STATUS_UNSUCCESSFUL, 0}, {0, 0, STATUS_UNSUCCESSFUL, 0},
    };
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        encoder_.Clear();
        ULONG size[2] = {c.width, c.height};
        EXPECT_EQ(c.status, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_SET, size, 8));
        if (c.written) {
            EXPECT_EQ(c.written, encoder_.Current(ENCODER_PROPERTY_PICTURE_SIZE));
        } else {
            EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
        }
    }
    // A size the mask lacks writes "not offered"; read back it is no size.
    setMask(ENCODER_PROPERTY_PICTURE_SIZE, 0x5, 1, 4);
    ULONG size[2] = {720, 480};
    // The mask 5 has the bits 1 and 4 but not 8. The write succeeds all the same, because 16 goes
    // to the encoder in place of the size.
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_SET, size, 8));
    EXPECT_EQ(16u, encoder_.Current(ENCODER_PROPERTY_PICTURE_SIZE));
    // 16 is the current value now, and it has no row of sizes.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_GET, size, 8));
    // Bit 1 reads as 352 x 240; the default (bit 4) as one 525-line member.
    setMask(ENCODER_PROPERTY_PICTURE_SIZE, 0x5, 1, 4);
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_GET, size, 8));
    EXPECT_EQ(352u, size[0]);
    EXPECT_EQ(240u, size[1]);
    Answer defaults = {};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_DEFAULTVALUES, &defaults,
                                   sizeof(defaults), &returned));
    // 56 bytes and one size of 8.
    EXPECT_EQ(64u, returned);
    EXPECT_EQ(1u, defaults.members.MembersCount);
    EXPECT_EQ(8u, defaults.members.MembersSize);
    EXPECT_EQ(352u, defaults.values[0]);
    // Bit 4 is 352 x 576 or 352 x 480; the decoder's code 4 picks the second.
    EXPECT_EQ(480u, defaults.values[1]);
    Card().Path()->videoAdapter = nullptr;
}

// Support requests the encoder cannot answer fail: a mask on a generic row,
// a property the encoder does not describe (its small result code is no
// NTSTATUS: passed on it would read as success); property 151 needs a mask
// with bits, and answers two values or its default.
TEST_F(EncoderFiltersTest, SupportRequestsTheEncoderCannotDescribeFail) {
    KsFilter* ts = Ts();
    ASSERT_NE(nullptr, ts);
    struct Answer {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        ULONG values[4];
    };
    Answer answer = {};
    ULONG returned = 0;
    // A range's default: one value, flagged as the default.
    EXPECT_EQ(STATUS_SUCCESS,
              Prop(ts, ENCAPIPARAM_BITRATE, KSPROPERTY_TYPE_DEFAULTVALUES, &answer, sizeof(answer), &returned));
    EXPECT_EQ(60u, returned);
    EXPECT_EQ((ULONG)KSPROPERTY_MEMBER_VALUES, answer.members.MembersFlags);
    EXPECT_EQ(6000000u, answer.values[0]);
    EXPECT_EQ(1u, answer.members.Flags);
    {
        std::lock_guard<std::mutex> guard(encoder_.mutex);
        // The bit rate is normally a range; as a mask it has no form in the generic answer,
        // neither for the limits nor for the default. The peak rate is removed, so the query for
        // its description itself fails.
        encoder_.properties[ENCODER_PROPERTY_BITRATE] = RecordingEncoder::Mask(3, 1);
        encoder_.properties.erase(ENCODER_PROPERTY_PEAK_BITRATE);
    }
    for (ULONG flags : {KSPROPERTY_TYPE_BASICSUPPORT, KSPROPERTY_TYPE_DEFAULTVALUES}) {
        EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ts, ENCAPIPARAM_BITRATE, flags, &answer, sizeof(answer))) << flags;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ts, ENCAPIPARAM_PEAK_BITRATE, flags, &answer, sizeof(answer))) << flags;
    }
    // A write needs the description as well, so it fails in the same way and not by its value.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(ts, ENCAPIPARAM_PEAK_BITRATE, 8000000));

    // Property 151.
    answer = {};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_BASICSUPPORT, &answer,
                                   sizeof(answer), &returned));
    // 56 bytes and the two values 0 and 1; the default below is a single value and gives 60.
    EXPECT_EQ(64u, returned);
    EXPECT_EQ(2u, answer.members.MembersCount);
    EXPECT_EQ(STATUS_SUCCESS, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_DEFAULTVALUES, &answer,
                                   sizeof(answer), &returned));
    EXPECT_EQ(60u, returned);
    EXPECT_EQ(1u, answer.members.MembersCount);
    {
        std::lock_guard<std::mutex> guard(encoder_.mutex);
        encoder_.properties[ENCODER_PROPERTY_STRUCTURE_FLAG] = RecordingEncoder::Mask(0, 0);
    }
    // The empty mask gives different results for the two directions: support says not supported,
    // while the write further down just fails.
    EXPECT_EQ(STATUS_NOT_SUPPORTED,
              Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_BASICSUPPORT, &answer, sizeof(answer)));
    ULONG flag[2] = {1, 0};
    encoder_.Clear();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_SET, flag, 8));
    // The write stops at the description, so the encoder sees no value.
    EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
    {
        std::lock_guard<std::mutex> guard(encoder_.mutex);
        // A range from 0 to 1 would allow the value 1, yet the flag's handlers accept nothing but
        // a mask.
        encoder_.properties[ENCODER_PROPERTY_STRUCTURE_FLAG] = {ENCODER_PROPERTY_RANGE, 0, 1, 1, {}, 0, 0};
    }
    EXPECT_EQ(STATUS_UNSUCCESSFUL,
              Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_BASICSUPPORT, &answer, sizeof(answer)));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ts, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_SET, flag, 8));
}

TEST_F(EncoderFiltersTest, CapabilityBlockWritesItsWordsAndLeavesTheRest) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    // The filling makes an untouched byte visible, because no word of the table consists of it.
    std::vector<UCHAR> block(ENCODER_CAPABILITY_BLOCK_SIZE, 0xEE);
    ULONG returned = 0;
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_CAPABILITIES, KSPROPERTY_TYPE_GET, block.data(),
                                   ENCODER_CAPABILITY_BLOCK_SIZE, &returned));
    EXPECT_EQ(ENCODER_CAPABILITY_BLOCK_SIZE, returned);
    auto word = [&](size_t offset) {
        ULONG v;
        std::memcpy(&v, block.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(1u, word(4));
    EXPECT_EQ(15000000u, word(84));
    EXPECT_EQ(48000u, word(5292));
    EXPECT_EQ(256000u, word(5360));
    // A word of 0 is written like the others; without that the filling would still be there.
    EXPECT_EQ(0u, word(124));
    EXPECT_EQ(0xEEEEEEEEu, word(0));
    // Offset 132 lies in the gap after the word at 128; the next one in the table is at 168.
    EXPECT_EQ(0xEEEEEEEEu, word(132));
    EXPECT_EQ(0xEEu, block.back());
    // One byte less than the block is refused, although the last word ends far below that length.
    std::vector<UCHAR> shortBlock(ENCODER_CAPABILITY_BLOCK_SIZE - 1);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(ps, ENCODER_SET_CAPABILITIES, KSPROPERTY_TYPE_GET, shortBlock.data(),
                                        ENCODER_CAPABILITY_BLOCK_SIZE - 1));
}

// --- the pin ---------------------------------------------------------------------------------------

TEST_F(EncoderFiltersTest, WritesFromAProcessThatDoesNotOwnThePathReachNoEncoder) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE)); // process 7 owns the path now
    KsFilter* other = Open("C4315D81", 8);
    ASSERT_NE(nullptr, other);
    encoder_.Clear();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Set(other, ENCAPIPARAM_BITRATE, 4000000, 8));
    ULONG flag[2] = {1, 0};
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Prop(other, ENCODER_SET_STRUCTURE_FLAG, KSPROPERTY_TYPE_SET, flag, 8, nullptr, 8));
    EXPECT_EQ(0u, encoder_.CountOf("SetProperty"));
    // Not even the description was asked for, so ownership is checked before the value.
    EXPECT_EQ(0u, encoder_.CountOf("GetPropertyInfo"));
    // The same write from the owner passes. Its pin is only acquired and not running, so no
    // restart follows.
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE, 4000000, 7));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// Follows one pin from stop to run and back by the encoder states it sets. The intervals can be
// compared exactly because the platform's time is virtual.
TEST_F(EncoderFiltersTest, RunWaitsForSixBuffersThenStartsThePortAndTheEncoder) {
    Card().Path()->requestedStandard = 0x10; // PAL B
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    // Makes the encoder fail its first request to run, which is why the state 32 is expected
    // twice.
    encoder_.failRunning = 1;
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    FakePort& port = Card().Port(kVideoPort);
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, MPEG_PS_FRAME_SIZE));
        // Gives the driver's thread time to react, so that a start with fewer than six buffers
        // would show up in the check below.
        platform::PlatformSleepMs(5);
        if (i < 6) {
            EXPECT_EQ(0, port.starts.load()) << "after buffer " << i;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return port.starts.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return encoder_.CountOf("SetState") >= 5; }));
    auto standards = encoder_.Calls("SetVideoStandard");
    ASSERT_EQ(1u, standards.size());
    EXPECT_EQ(16u, standards[0].a);
    // Init and Acquire set 8, Pause from acquire 2, then 32 twice, 30 ms apart.
    auto states = encoder_.Calls("SetState");
    std::vector<ULONG> values;
    for (const auto& s : states) values.push_back(s.a);
    EXPECT_EQ((std::vector<ULONG>{8, 8, 2, 32, 32}), values);
    EXPECT_EQ(30'000'000u, states[4].timeNs - states[3].timeNs);
    EXPECT_EQ(ENCODER_STREAM_PS, encoder_.Current(ENCODER_PROPERTY_STREAM_KIND));
    EXPECT_EQ((ULONG)PORT_TYPE_MPEG, port.block[PORT_WORD_TYPE]);
    // 256 rows of 128 bytes describe a program-stream buffer to the port, 32768 bytes in all.
    EXPECT_EQ(256u, port.block[PORT_WORD_HEIGHT]);
    EXPECT_EQ(128u, port.block[PORT_WORD_STRIDE]);

    // Program-stream buffers come back with the length the encoder left.
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_EQ(STATUS_SUCCESS, done.status);
    auto filtered = encoder_.Calls("FilterBuffer");
    ASSERT_FALSE(filtered.empty());
    // The second recorded argument is the length the encoder left, and it has to arrive in the
    // stream header.
    EXPECT_EQ(filtered[0].b, done.Header().DataUsed);
    EXPECT_TRUE(done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);

    encoder_.Clear();
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    auto stops = encoder_.Calls("SetState");
    values.clear();
    for (const auto& s : stops) values.push_back(s.a);
    // Pause from run 64, then Release: 2, 10 ms, 8.
    EXPECT_EQ((std::vector<ULONG>{64, 2, 8}), values);
    EXPECT_EQ(10'000'000u, stops[2].timeNs - stops[1].timeNs);
    // This path has no tuner lock to clear, so the release writes nothing to the registry.
    EXPECT_TRUE(registry_.writes.empty());
}

// Pausing a running pin gives every queued buffer back, so the next Run
// waits for six new buffers again before the encoder starts.
TEST_F(EncoderFiltersTest, RunAfterPauseWaitsForSixNewBuffersAgain) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, MPEG_PS_FRAME_SIZE));
    ASSERT_TRUE(WaitFor([&] { return encoder_.CountOf("SetVideoStandard") == 1; }));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    // Forgets the first start, so the counts below belong to the second run alone.
    encoder_.Clear();

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, MPEG_PS_FRAME_SIZE));
    platform::PlatformSleepMs(50);
    // Three buffers are too few. If the pin still counted any of the first six, the encoder could
    // start here.
    EXPECT_EQ(0u, encoder_.CountOf("SetVideoStandard")) << "started with the buffers given back";
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, MPEG_PS_FRAME_SIZE));
    EXPECT_TRUE(WaitFor([&] { return encoder_.CountOf("SetVideoStandard") == 1; }));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The path takes the master role before the pin exists. Its acquire marks the encoder output as in
// use, and its release takes the mark away and writes the registry value, exactly once.
TEST_F(EncoderFiltersTest, ReleaseClearsTheMasterLockOfAPairedTuner) {
    Card().Path()->tunerLockRole = PATH_TUNER_LOCK_MASTER;
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ((ULONG)PATH_OUTPUT_ENCODER, Card().Path()->outputsInUse & PATH_OUTPUT_ENCODER);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(0u, Card().Path()->outputsInUse & PATH_OUTPUT_ENCODER);
    EXPECT_EQ((std::vector<std::string>{"Parameters\\RQT3340A_MasterLocked=0"}), registry_.writes);
}

TEST_F(EncoderFiltersTest, AChangedValueRestartsTheRunningPinThroughTheScheduler) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    // Two more than the six needed for a start. No further buffers are queued before the second
    // start.
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, MPEG_PS_FRAME_SIZE));
    ASSERT_TRUE(WaitFor([&] { return Card().Port(kVideoPort).starts.load() == 1; }));
    // The encoder's own run (32) may come after the port's start: it is
    // awaited, so that it is not taken for the restart's.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& call : encoder_.Calls("SetState"))
            if (call.a == 32) return true;
        return false;
    }));
    encoder_.Clear();
    // The same value again changes nothing; a new one restarts the pin.
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE, 6000000));
    // The restart would happen on the scheduler's thread, so its absence can only be judged after
    // some time.
    platform::PlatformSleepMs(100);
    EXPECT_EQ(0u, encoder_.CountOf("SetVideoStandard"));
    EXPECT_EQ(STATUS_SUCCESS, Set(ps, ENCAPIPARAM_BITRATE, 8000000));
    ASSERT_TRUE(WaitFor([&] { return Card().Port(kVideoPort).starts.load() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return encoder_.CountOf("SetState") >= 2; }));
    std::vector<ULONG> values;
    for (const auto& s : encoder_.Calls("SetState")) values.push_back(s.a);
    // The restart goes from 64 straight to 32; the states 2 and 8 of a stop do not appear, so the
    // pin is not released in between.
    EXPECT_EQ((std::vector<ULONG>{64, 32}), values);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The standard the encoder is told has three sources in order: the one requested for the path, the
// decoder's code, and for a code that settles nothing the VCR status. The second case shows the
// order: PAL B is requested while the code 2 means 525 lines, and the request wins.
TEST_F(EncoderFiltersTest, TheLineStandardFollowsTheRequestThenTheDecodersCodeAndTheOutputIsSwitched) {
    RecordingVideoAdapter video;
    PathRecord* path = Card().Path();
    path->videoAdapter = &video;
    path->videoConfig10 = 5;
    struct Case {
        ULONG requested;
        ULONG code;
        UCHAR vcr;
        ULONG standard;
    };
    const Case cases[] = {
        {0x1, 3, 0, 1},   // NTSC M asked for
        {0x10, 2, 0, 16}, // PAL B asked for
        {0, 2, 0, 1},     // a 525-line decoder code
        {0, 6, 0, 16},
        {0, 9, 1, 1},     // another code: the VCR status decides
        {0, 9, 0, 16},
    };
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        path->requestedStandard = c.requested;
        video.code = c.code;
        video.vcr = c.vcr;
        encoder_.Clear();
        KsPin* pin = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
        ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
        ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, MPEG_PS_FRAME_SIZE));
        // The standard is set when the stream starts, after the sixth buffer, and not yet by the
        // change to the run state.
        ASSERT_TRUE(WaitFor([&] { return encoder_.CountOf("SetVideoStandard") == 1; }));
        EXPECT_EQ(c.standard, encoder_.Calls("SetVideoStandard")[0].a);
        EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
        // Closes the pin before the next round makes a new one on the same filter.
        pins_.clear();
    }
    // Acquire and Run switch the encoder's decoder output on, Release off.
    auto outputs = video.Outputs();
    ASSERT_FALSE(outputs.empty());
    // Each switch goes to the output that the path's configuration names, 5 in this test.
    for (const auto& o : outputs) EXPECT_EQ(5, o.first);
    // The last pin was stopped, so the last entry must be a switch to off.
    EXPECT_EQ(0u, outputs.back().second);

    // "PortOpen" keeps it on; the picture sizes follow the 525-line code.
    Card().device.portOpen = 1;
    video.code = 2;
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    ULONG size[2] = {};
    EXPECT_EQ(STATUS_SUCCESS, Prop(ps, ENCODER_SET_RESOLUTION, KSPROPERTY_TYPE_GET, size, 8));
    EXPECT_EQ(720u, size[0]);
    // The code 2 stands for 525 lines, so the current size is given with 480 lines and not 576.
    EXPECT_EQ(480u, size[1]);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    // With the setting in place, the stop leaves the output on: the last recorded switch is still
    // 1.
    EXPECT_EQ(1u, video.Outputs().back().second);
    // The pin goes first and the pointer next, because the adapter is a local and must not be used
    // after the test returns.
    pins_.clear();
    path->videoAdapter = nullptr;
}

// The port keeps filling memory while no buffer is queued, and that data is lost to the
// application. The first buffer after such a gap has to say so, to the application by a flag and
// to the encoder by a count.
TEST_F(EncoderFiltersTest, AProgramStreamBufferAfterAGapCarriesTheDiscontinuityToTheEncoder) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, MPEG_PS_FRAME_SIZE));
    // Takes all six buffers back, which leaves the pin with none.
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(0u, done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) << i;
    }
    platform::PlatformSleepMs(50); // the port fills scratch slots meanwhile
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, MPEG_PS_FRAME_SIZE));
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_TRUE(done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    auto filtered = encoder_.Calls("FilterBuffer");
    // Six buffers and one more: what went into the scratch slots was not handed to the encoder.
    ASSERT_EQ(7u, filtered.size());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(0u, filtered[i].a) << i;
    EXPECT_EQ(1u, filtered[6].a) << "the discontinuity count as sequence number";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

TEST_F(EncoderFiltersTest, ANewFormatOnAnAcquiredPinTakesItThroughItsStatesAndAShortOneIsRefused) {
    KsFilter* ps = Ps();
    ASSERT_NE(nullptr, ps);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ps, KSDATAFORMAT_SUBTYPE_MPEG2_PROGRAM, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    auto* format = static_cast<StreamFormat*>(App().Allocate(sizeof(StreamFormat)));
    // The driver's own range serves as the new format, since its first 88 bytes have the layout of
    // a stream format.
    std::memcpy(format, MpegPsRanges[0], sizeof(StreamFormat));
    encoder_.Clear();
    // The count is taken before the change, so the comparison below covers the format change
    // alone.
    const int opens = Card().bridge.opens.load();
    ASSERT_EQ(STATUS_SUCCESS,
              pin->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, format, sizeof(StreamFormat)));
    // Pause, Acquire, Release, Acquire, Pause: the port closed and opened
    // once more, the encoder stopped and told the stream kind.
    std::vector<ULONG> states;
    for (const auto& c : encoder_.Calls("SetState")) states.push_back(c.a);
    EXPECT_EQ((std::vector<ULONG>{2, 8, 2, 8, 8, 2}), states);
    EXPECT_EQ(opens + 1, Card().bridge.opens.load());
    EXPECT_EQ(ENCODER_STREAM_PS, encoder_.Current(ENCODER_PROPERTY_STREAM_KIND));

    // A program-stream format shorter than the range is refused.
    format->header.FormatSize = sizeof(KSDATAFORMAT);
    // Both the size in the format and the length of the request are cut to 64 bytes, so the two
    // agree and only the missing six words can cause the refusal.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, pin->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, format,
                                                   sizeof(KSDATAFORMAT)));
    // The pin still runs on.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    // A refused format must leave the pin usable; a completed buffer proves that the stream still
    // flows.
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, MPEG_PS_FRAME_SIZE));
    KsPin::Completed done;
    EXPECT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The same card and filters with the port set up for a transport stream.
class TransportEncoderTest : public EncoderFiltersTest {
protected:
    ULONG PortType() override { return PORT_TYPE_TS; }
};

TEST_F(TransportEncoderTest, TransportBuffersComeBackFullAndAGapIsADiscontinuity) {
    KsFilter* ts = Ts();
    ASSERT_NE(nullptr, ts);
    KsPin* pin = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(ts, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, MPEG_TS_FRAME_SIZE));
    FakePort& port = Card().Port(kVideoPort);
    EXPECT_EQ((ULONG)PORT_TYPE_TS, port.block[PORT_WORD_TYPE]);
    EXPECT_EQ(312u, port.block[PORT_WORD_HEIGHT]);
    // 188 bytes are one transport-stream packet, so a buffer is 312 packets or 58656 bytes.
    EXPECT_EQ(188u, port.block[PORT_WORD_STRIDE]);
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        // Transport buffers are reported as full, while the length of a program-stream buffer
        // comes from the encoder.
        EXPECT_EQ(MPEG_TS_FRAME_SIZE, done.Header().DataUsed);
        EXPECT_EQ(0u, done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) << i;
    }
    // Nothing queued for a while: the port fills scratch slots, and the next
    // buffer follows a gap.
    platform::PlatformSleepMs(50);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, MPEG_TS_FRAME_SIZE));
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_TRUE(done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    // The transport path never hands a buffer to the encoder, neither in sequence nor after the
    // gap.
    EXPECT_EQ(0u, encoder_.CountOf("FilterBuffer"));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// --- intersection ----------------------------------------------------------------------------------

TEST(MpegPinIntersect, FormatsForStreamsAudioAndVideo) {
    ULONG size = 0;
    // MPEG-2 video: a buffer below 344 bytes stays untouched.
    std::vector<UCHAR> callerVideo(MPEG_VIDEO_RANGE_SIZE, 0);
    auto* videoRange = reinterpret_cast<KSDATARANGE*>(callerVideo.data());
    *videoRange = *MpegVesRanges[0];
    // The filling shows whether a failed call wrote anything, even a part of the format.
    std::vector<UCHAR> small(200, 0xAB);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              MpegPinIntersect(nullptr, nullptr, nullptr, videoRange, MpegVesRanges[0], 200, small.data(), &size));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](UCHAR b) { return b == 0xAB; }));
    // A length of 0 is the usual query for the size: the overflow status comes with the needed
    // number of bytes.
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW,
              MpegPinIntersect(nullptr, nullptr, nullptr, videoRange, MpegVesRanges[0], 0, nullptr, &size));
    EXPECT_EQ(MPEG_VIDEO_RANGE_SIZE, size);
    // Filled with a pattern, so that the 0 expected at byte 300 shows that the rest of the format
    // was cleared and not just left.
    std::vector<UCHAR> video(MPEG_VIDEO_RANGE_SIZE, 0xAB);
    EXPECT_EQ(STATUS_SUCCESS, MpegPinIntersect(nullptr, nullptr, nullptr, videoRange, MpegVesRanges[0],
                                               MPEG_VIDEO_RANGE_SIZE, video.data(), &size));
    ULONG word;
    std::memcpy(&word, video.data() + 180, 4);
    EXPECT_EQ(22u, word);
    std::memcpy(&word, video.data() + 196, 4);
    // In memory these are the bytes 00 00 01 B3, the start code of an MPEG sequence header.
    EXPECT_EQ(0xB3010000u, word);
    EXPECT_EQ(0, video[300]);
    // The picture header follows the 64 bytes of the data format.
    auto* picture = reinterpret_cast<KS_VIDEOINFOHEADER2*>(video.data() + sizeof(KSDATAFORMAT));
    EXPECT_EQ(720, picture->bmiHeader.biWidth);
    EXPECT_EQ(4000000u, picture->dwBitRate);

    // MPEG-1 audio at the caller's channels and rate.
    KSDATARANGE_AUDIO callerAudio = *reinterpret_cast<const KSDATARANGE_AUDIO*>(MpegAesRanges[0]);
    callerAudio.MaximumChannels = 2;
    callerAudio.MinimumSampleFrequency = 32000;
    std::vector<UCHAR> audio(MPEG_AUDIO_FORMAT_SIZE);
    EXPECT_EQ(STATUS_SUCCESS, MpegPinIntersect(nullptr, nullptr, nullptr, &callerAudio.DataRange, MpegAesRanges[0],
                                               MPEG_AUDIO_FORMAT_SIZE, audio.data(), &size));
    EXPECT_EQ(MPEG_AUDIO_FORMAT_SIZE, size);
    auto* format = reinterpret_cast<KSDATAFORMAT*>(audio.data());
    EXPECT_EQ(MPEG_AUDIO_FORMAT_SIZE, format->FormatSize);
    EXPECT_EQ(MPEG_AES_FRAME_SIZE, format->SampleSize);
    USHORT tag, align;
    std::memcpy(&tag, audio.data() + 64, 2);
    // The wave format also starts at byte 64, and its block alignment lies 12 bytes further on.
    std::memcpy(&align, audio.data() + 64 + 12, 2);
    // 80 is the format tag of MPEG audio.
    EXPECT_EQ(80, tag);
    EXPECT_EQ(768, align); // 36,864,000 / 48,000
    callerAudio.MaximumSampleFrequency = 44100; // no overlap
    EXPECT_EQ(STATUS_NO_MATCH, MpegPinIntersect(nullptr, nullptr, nullptr, &callerAudio.DataRange, MpegAesRanges[0],
                                                MPEG_AUDIO_FORMAT_SIZE, audio.data(), &size));

    // Streams: the caller's range as it is; a short one matches nothing.
    StreamFormat stream = {};
    std::memcpy(&stream, MpegTsRanges[0], sizeof(stream));
    std::vector<UCHAR> out(MPEG_STREAM_RANGE_SIZE);
    EXPECT_EQ(STATUS_SUCCESS, MpegPinIntersect(nullptr, nullptr, nullptr, &stream.header, MpegTsRanges[0],
                                               MPEG_STREAM_RANGE_SIZE, out.data(), &size));
    // All 88 bytes match the caller's range, the six words after the header included.
    EXPECT_EQ(0, std::memcmp(out.data(), &stream, sizeof(stream)));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, MpegPinIntersect(nullptr, nullptr, nullptr, &stream.header, MpegTsRanges[0],
                                                        80, out.data(), &size));
    // A range that claims 64 bytes lacks the six words, so it counts as no match, whereas the
    // output buffer of 80 bytes above was merely too small.
    stream.header.FormatSize = 64;
    EXPECT_EQ(STATUS_NO_MATCH, MpegPinIntersect(nullptr, nullptr, nullptr, &stream.header, MpegTsRanges[0],
                                                MPEG_STREAM_RANGE_SIZE, out.data(), &size));
}

} // namespace
} // namespace ocq::streaming_test
