/*
 * Runs both adapters over fake operation tables and checks what crosses the boundary in each
 * direction. A test loads the answer into the shared log, calls an adapter, then compares the
 * returned code, the translated output and the arguments that reached the table. Setters record
 * their arguments while plain getters do not, so an empty argument list shows that a setter was
 * refused before the decoder was called. The tables reach the log through one global pointer,
 * which must be set before the first table call.
 */
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/frame/tests/FrameTestSupport.h"

#include <vector>

namespace {
using namespace ocq;

// What the fake decoder tables saw and answer. One per test (a static the
// table operations reach; the tables carry no context of their own here).
struct DecoderLog {
    // One flat list in call order: a two-argument operation adds two entries, so SetMute(1, 64)
    // followed by SetInput(3) would read 1, 64, 3.
    std::vector<ULONG> args;
    ULONG value = 0;        // what getters report
    RESULT result = RES_OK; // what every operation answers
    ControlRange range = {};
    // Good for comparing addresses only. The adapter passes a local copy that is gone once its
    // call returns, so the contents are read from formatCopy.
    const VideoOutputFormat* formatSeen = nullptr;
    VideoOutputFormat formatCopy = {};
};
// The table lambdas capture nothing and find the running test's log here. SetUp points it at the
// fixture's log and TearDown clears it.
DecoderLog* g_log = nullptr;

// The argument is logged even when result is an error, so a failing operation still leaves its
// trace.
RESULT Record(ULONG a) {
    g_log->args.push_back(a);
    return g_log->result;
}
RESULT Record2(ULONG a, ULONG b) {
    g_log->args.push_back(a);
    g_log->args.push_back(b);
    return g_log->result;
}
// Writes the value whatever the result is, and logs nothing.
RESULT Report(ULONG* out) {
    *out = g_log->value;
    return g_log->result;
}

// Operations not assigned here stay zero from the initialiser. A test that reaches another one
// must give it a fake first.
AudioDecoderOps MakeAudioTable() {
    AudioDecoderOps t = {};
    t.SetStandardMask = [](AudioDecoderOps*, ULONG m, ULONG a) { return Record2(m, a); };
    t.GetStandard = [](AudioDecoderOps*, ULONG* out) { return Report(out); };
    t.SetStandard = [](AudioDecoderOps*, ULONG s) { return Record(s); };
    t.GetInput = [](AudioDecoderOps*, ULONG* out) { return Report(out); };
    t.SetInput = [](AudioDecoderOps*, ULONG s) { return Record(s); };
    t.EnableEvents = [](AudioDecoderOps*, ULONG k, ULONG on) { return Record2(k, on); };
    t.SetMute = [](AudioDecoderOps*, ULONG on, ULONG r) { return Record2(on, r); };
    // The logged selector is the decoder's number, after the adapter's translation.
    t.GetControlRange = [](AudioDecoderOps*, ULONG s, ControlRange* r) {
        *r = g_log->range;
        return Record(s);
    };
    t.GetVolume = [](AudioDecoderOps*, ULONG mask, LONG* out) {
        Record(mask);
        return Report((ULONG*)out);
    };
    t.GetMute = [](AudioDecoderOps*, ULONG* out) { return Report(out); };
    // Signed levels are logged as ULONG, so -1 would appear as 0xFFFFFFFF.
    t.SetVolume = [](AudioDecoderOps*, ULONG a, LONG b) { return Record2(a, (ULONG)b); };
    t.SetBass = [](AudioDecoderOps*, LONG v) { return Record((ULONG)v); };
    t.SetTvAudioMode = [](AudioDecoderOps*, ULONG v) { return Record(v); };
    t.SetOutputClock = [](AudioDecoderOps*, ULONG v) { return Record(v); };
    t.GetStatus = [](AudioDecoderOps*, ULONG s, ULONG* out) {
        Record(s);
        return Report(out);
    };
    return t;
}

// As with the audio table, only the operations the tests reach are filled in; SetMute and
// EnableOutput, for example, stay zero.
VideoDecoderOps MakeVideoTable() {
    VideoDecoderOps t = {};
    t.SetMode = [](VideoDecoderOps*, ULONG m) { return Record(m); };
    t.GetVideoStandard = [](VideoDecoderOps*, ULONG* out) { return Report(out); };
    t.SetVideoStandard = [](VideoDecoderOps*, ULONG s) { return Record(s); };
    // ORs into the caller's word instead of assigning it, so leftover bits show up in the answer
    // unless the adapter zeroes the word first.
    t.GetFieldRate = [](VideoDecoderOps*, ULONG* out) {
        *out |= g_log->value & 0xFF; // this variant writes only the low byte
        return g_log->result;
    };
    t.GetInput = [](VideoDecoderOps*, ULONG* out) { return Report(out); };
    t.SetInput = [](VideoDecoderOps*, ULONG s) { return Record(s); };
    t.GetLockStatus = [](VideoDecoderOps*, ULONG* out) { return Report(out); };
    t.SetBlank = [](VideoDecoderOps*, ULONG on, ULONG r) { return Record2(on, r); };
    t.GetBrightness = [](VideoDecoderOps*, ULONG* out) {
        Record(0xB);
        return Report(out);
    };
    t.SetHue = [](VideoDecoderOps*, ULONG v) { return Record(v); };
    t.GetControlRange = [](VideoDecoderOps*, ULONG s, ControlRange* r) {
        *r = g_log->range;
        return Record(s);
    };
    // Address and contents are both kept, because the record can be read only during this call.
    t.SetOutputFormat = [](VideoDecoderOps*, UCHAR port, ULONG mode, const VideoOutputFormat* f) {
        g_log->formatSeen = f;
        if (f) g_log->formatCopy = *f;
        return Record2(port, mode);
    };
    return t;
}

// The tables are fixture members and the adapters merely point at them, so the tables outlive the
// adapters that TearDown deletes.
class DecoderAdapterTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        g_log = &log;
        audio = new CAudioDecoderAdapter(&audioTable);
        video = new CVideoDecoderAdapter(&videoTable);
        ASSERT_TRUE(audio && video);
    }
    // Adapters go before the base tear-down, mirroring SetUp, so their allocations lie wholly
    // between the two base calls.
    void TearDown() override {
        delete audio;
        delete video;
        g_log = nullptr;
        PoolCheckedTest::TearDown();
    }
    DecoderLog log;
    AudioDecoderOps audioTable = MakeAudioTable();
    VideoDecoderOps videoTable = MakeVideoTable();
    CAudioDecoderAdapter* audio = nullptr;
    CVideoDecoderAdapter* video = nullptr;
};

// Adapter standard 16 must arrive as decoder 13 and 12 as 12, while 13 is refused and leaves no
// entry.
TEST_F(DecoderAdapterTest, AudioStandardsAreTranslatedBothWays) {
    EXPECT_EQ(audio->SetStandard(16), RES_OK);
    EXPECT_EQ(audio->SetStandard(13), RES_INVALID_ARG);
    EXPECT_EQ(audio->SetStandard(12), RES_OK);
    EXPECT_EQ(log.args, (std::vector<ULONG>{13, 12}));

    // Pairs are decoder code, then adapter code. Decoder 7 and 8 both read as 3, so the
    // translation cannot be reversed; 0 and 17 are unknown and read as 16, the "no standard"
    // value.
    const std::pair<ULONG, ULONG> table[] = {{1, 13}, {3, 15}, {4, 0}, {7, 3}, {8, 3},
                                             {10, 6}, {16, 12}, {0, 16}, {17, 16}};
    for (auto [decoder, adapter] : table) {
        log.value = decoder;
        // 99 is no valid answer, so an output left unwritten fails the comparison.
        ULONG standard = 99;
        EXPECT_EQ(audio->GetStandard(&standard), RES_OK);
        EXPECT_EQ(standard, adapter) << "decoder standard " << decoder;
    }
}

TEST_F(DecoderAdapterTest, AudioArgumentsOutsideTheirRangesAreRefused) {
    EXPECT_EQ(audio->SetMute(1, 33), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio->SetInput(11), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio->EnableEvents(8, 1), RES_INVALID_ARG);
    // Mute can be read through GetValue but is set only through SetMute, which also takes a
    // requester.
    EXPECT_EQ(audio->SetValue(AUDIO_VALUE_MUTE, 0, 1), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio->GetStatus(5, &log.value), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio->GetStandard(nullptr), RES_NULL_ARG);
    EXPECT_TRUE(log.args.empty());

    EXPECT_EQ(audio->SetMute(1, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(audio->SetStandardMask(0xFF, 82), RES_OK);
    EXPECT_EQ(log.args, (std::vector<ULONG>{1, 64, 0x1F, 82})) << "five mask bits and the country pass on";
    // The limit on inputs holds for reading too: a decoder answer of 11 becomes an error instead
    // of reaching the caller.
    log.value = 11;
    ULONG input = 0;
    EXPECT_EQ(audio->GetInput(&input), RES_NOT_SUPPORTED);
}

// Bass and audio mode use only the second argument, so (7, 3) logs just 3. Volume passes both on,
// as 1 and 50.
TEST_F(DecoderAdapterTest, AudioValuesReachTheirOperations) {
    EXPECT_EQ(audio->SetValue(AUDIO_VALUE_BASS, 7, 3), RES_OK);
    EXPECT_EQ(audio->SetValue(AUDIO_VALUE_AUDIO_MODE, 0, 0x20), RES_OK);
    EXPECT_EQ(audio->SetValue(AUDIO_VALUE_VOLUME, 1, 50), RES_OK);
    EXPECT_EQ(log.args, (std::vector<ULONG>{3, 0x20, 1, 50}));
    log.value = 1;
    ULONG mute = 0;
    EXPECT_EQ(audio->GetValue(AUDIO_VALUE_MUTE, 0, &mute), RES_OK);
    EXPECT_EQ(mute, 1u);
}

TEST_F(DecoderAdapterTest, RangeSelectorsMapAndTheRecordGetsItsSeparator) {
    log.range = {CONTROL_RANGE_NUMERIC, 0, {}, 1, 5};
    log.range.Values.Range.Minimum = -83;
    log.range.Values.Range.Maximum = 24;
    AdapterControlRange range = {};
    // A marker that must survive, since the range copy leaves this word alone.
    range.notWritten = 0xABCD;
    // Audio range selectors are renumbered: 5 becomes 10, 6 becomes 5 and 8 becomes 9, while 7 has
    // no range.
    EXPECT_EQ(audio->GetControlRange(5, 0, &range), RES_OK);
    EXPECT_EQ(log.args.back(), 10u);
    EXPECT_EQ(range.kind, 1u);
    EXPECT_EQ(range.notWritten, 0xABCDu);
    EXPECT_EQ((LONG)range.value[0], -83);
    EXPECT_EQ(range.value[1], 24u);
    EXPECT_EQ(range.step, 1u);
    EXPECT_EQ(range.separator, -1);
    EXPECT_EQ(range.defaultValue, 5);
    EXPECT_EQ(audio->GetControlRange(6, 0, &range), RES_OK);
    EXPECT_EQ(log.args.back(), 5u);
    EXPECT_EQ(audio->GetControlRange(8, 0, &range), RES_OK);
    EXPECT_EQ(log.args.back(), 9u);
    EXPECT_EQ(audio->GetControlRange(7, 0, &range), RES_NOT_SUPPORTED);

    // Selector 0 is valid, so the decoder is called and the refusal comes from CopyDecoderRange,
    // which does not take kind 3. Selector 7 below is refused before the call.
    log.range.Kind = 3;
    EXPECT_EQ(video->GetControlRange(0, &range), RES_NOT_SUPPORTED);
    EXPECT_EQ(video->GetControlRange(7, &range), RES_NOT_SUPPORTED);
}

TEST_F(DecoderAdapterTest, VideoStandardsSwapTenAndEleven) {
    const std::pair<ULONG, ULONG> table[] = {{0, 0}, {9, 9}, {10, 11}, {11, 10}, {12, 0}};
    for (auto [decoder, adapter] : table) {
        log.value = decoder;
        ULONG standard = 99;
        EXPECT_EQ(video->GetVideoStandard(&standard), RES_OK);
        EXPECT_EQ(standard, adapter);
    }
    // Setting has no swap: 7 and everything above 9 is refused. Of these five calls only standard
    // 8 reaches the table, as the single log entry shows.
    EXPECT_EQ(video->SetVideoStandard(7), RES_INVALID_ARG);
    EXPECT_EQ(video->SetVideoStandard(10), RES_INVALID_ARG);
    EXPECT_EQ(video->SetVideoStandard(8), RES_OK);
    EXPECT_EQ(video->SetMode(4), RES_INVALID_ARG);
    EXPECT_EQ(video->SetInput(13), RES_INVALID_ARG);
    EXPECT_EQ(log.args, (std::vector<ULONG>{8}));
}

TEST_F(DecoderAdapterTest, BlankStateIsCachedOnSuccessOnly) {
    ULONG blank = 9;
    EXPECT_EQ(video->SetBlank(1, DECODER_REQUESTER_STREAMING), RES_OK);
    // Empties the log so that the check below sees only what GetValue does.
    log.args.clear();
    EXPECT_EQ(video->GetValue(VIDEO_VALUE_BLANK, &blank), RES_OK);
    EXPECT_EQ(blank, 1u);
    EXPECT_TRUE(log.args.empty()) << "the cached state needs no decoder call";

    // The caller sees success, yet the cached state stays 1 although 0 was requested.
    log.result = RES_NOT_OPEN; // "changes nothing": success, not cached
    EXPECT_EQ(video->SetBlank(0, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(video->GetValue(VIDEO_VALUE_BLANK, &blank), RES_OK);
    EXPECT_EQ(blank, 1u);
    log.result = RES_WRITE_FAILED;
    EXPECT_EQ(video->SetBlank(0, DECODER_REQUESTER_TUNING), RES_WRITE_FAILED);
    // The fake would still answer RES_WRITE_FAILED, so the different code shows that the adapter
    // itself refused requester 33.
    EXPECT_EQ(video->SetBlank(0, 33), RES_NOT_SUPPORTED);
}

TEST_F(DecoderAdapterTest, VideoValuesLockStatusAndVcrTiming) {
    log.value = 77;
    ULONG value = 0;
    EXPECT_EQ(video->GetValue(VIDEO_VALUE_BRIGHTNESS, &value), RES_OK);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(video->SetValue(VIDEO_VALUE_HUE, 128), RES_OK);
    // Blank is readable here but not settable, because a change needs a requester.
    EXPECT_EQ(video->SetValue(VIDEO_VALUE_BLANK, 1), RES_NOT_SUPPORTED);
    EXPECT_EQ(video->GetValue(8, &value), RES_NOT_SUPPORTED);
    // One above the highest lock status the adapter accepts, which is 5.
    log.value = 6;
    EXPECT_EQ(video->GetLockStatus(&value), RES_NOT_SUPPORTED);
    // The fake passes on 0x101 & 0xFF = 1, and ORing that into a zeroed word gives exactly 1.
    log.value = 0x101;
    UCHAR vcr = 0;
    EXPECT_EQ(video->GetVcrTiming(&vcr), RES_OK);
    EXPECT_EQ(vcr, 1);
}

TEST_F(DecoderAdapterTest, OutputFormatGoesAsACopy) {
    VideoOutputFormat format = {};
    format.outputWidth = 720;
    format.outputHeight = 288;
    EXPECT_EQ(video->SetOutputFormat(2, 1, &format), RES_OK);
    // A different address with equal contents proves that a copy was passed.
    EXPECT_NE(log.formatSeen, &format);
    EXPECT_EQ(log.formatCopy.outputWidth, 720);
    EXPECT_EQ(log.args, (std::vector<ULONG>{2, 1}));
    EXPECT_EQ(video->SetOutputFormat(2, 3, &format), RES_NOT_SUPPORTED);
}

// The status check must come before any use of the null table. It also covers the cached blank
// state, which would need no table at all.
TEST_F(DecoderAdapterTest, AdaptersWithoutATableAnswerSeventeen) {
    CAudioDecoderAdapter noAudio(nullptr);
    CVideoDecoderAdapter noVideo(nullptr);
    ULONG value = 0;
    EXPECT_EQ(noAudio.GetStandard(&value), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.SetStandard(1), RES_NOT_INITIALIZED);
    EXPECT_EQ(noVideo.GetValue(VIDEO_VALUE_BLANK, &value), RES_NOT_INITIALIZED);
    EXPECT_EQ(noVideo.SetBlank(1, DECODER_REQUESTER_STREAMING), RES_NOT_INITIALIZED);
}

} // namespace
