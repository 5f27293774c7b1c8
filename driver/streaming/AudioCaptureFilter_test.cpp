// The audio capture filter on the streaming test card: its capture pin on
// the card's fake audio port (port 6), and its node properties on a fake
// audio decoder table whose calls the test counts.
#include "driver/streaming/AudioCaptureFilter.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/tests/StreamingCard.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kAudioPort = 6;
constexpr ULONG kBuffer = ANALOG_AUDIO_BUFFER_BYTES;

// An audio decoder table that keeps its values and counts its calls.
struct FakeAudioDecoder {
    AudioDecoderOps ops{};
    LONG volume[2] = {-10, -12};
    LONG bass = 3, treble = -2;
    ULONG mute = 0;
    ULONG muteRequester = 0;
    ULONG delayMode = 99;
    int volumeReads = 0, volumeWrites = 0, bassWrites = 0;
    ULONG lastVolumeMask = 0;
    bool refuseVolume = false;

    static FakeAudioDecoder& Of(AudioDecoderOps* table) { return *static_cast<FakeAudioDecoder*>(table->State); }

    FakeAudioDecoder() {
        ops.State = this;
        ops.GetVolume = [](AudioDecoderOps* t, ULONG mask, LONG* v) -> RESULT {
            auto& d = Of(t);
            ++d.volumeReads;
            if (!(mask & 3)) return RES_NOT_SUPPORTED;
            *v = d.volume[(mask & 1) ? 0 : 1];
            return RES_OK;
        };
        ops.SetVolume = [](AudioDecoderOps* t, ULONG mask, LONG v) -> RESULT {
            auto& d = Of(t);
            ++d.volumeWrites;
            d.lastVolumeMask = mask;
            if (d.refuseVolume) return RES_TIMEOUT;
            if (mask & 1) d.volume[0] = v;
            if (mask & 2) d.volume[1] = v;
            return RES_OK;
        };
        ops.GetMute = [](AudioDecoderOps* t, ULONG* on) -> RESULT {
            *on = Of(t).mute;
            return RES_OK;
        };
        ops.SetMute = [](AudioDecoderOps* t, ULONG on, ULONG requester) -> RESULT {
            Of(t).mute = on;
            Of(t).muteRequester = requester;
            return RES_OK;
        };
        ops.GetBass = [](AudioDecoderOps* t, LONG* v) -> RESULT {
            *v = Of(t).bass;
            return RES_OK;
        };
        ops.SetBass = [](AudioDecoderOps* t, LONG v) -> RESULT {
            ++Of(t).bassWrites;
            Of(t).bass = v;
            return RES_OK;
        };
        ops.GetTreble = [](AudioDecoderOps* t, LONG* v) -> RESULT {
            *v = Of(t).treble;
            return RES_OK;
        };
        ops.SetTreble = [](AudioDecoderOps* t, LONG v) -> RESULT {
            Of(t).treble = v;
            return RES_OK;
        };
        ops.GetControlRange = [](AudioDecoderOps*, ULONG selector, ControlRange* range) -> RESULT {
            switch (selector) {
            case 0: ControlRange_SetNumeric(range, -83, 24, 1, 0); return RES_OK;
            case 2:
            case 3: ControlRange_SetNumeric(range, -16, 15, 1, 0); return RES_OK;
            default: return RES_INVALID_ARG;
            }
        };
        ops.SetDelayMode = [](AudioDecoderOps* t, ULONG mode) -> RESULT {
            Of(t).delayMode = mode;
            return RES_OK;
        };
    }
};

class AudioCaptureTest : public StreamingCardTest {
protected:
    void BeforeStart() override { Card().plainFilters = {&AudioCaptureFilterDescriptor}; }
    void SetUp() override {
        StreamingCardTest::SetUp();
        adapter_ = std::make_unique<CAudioDecoderAdapter>(&decoder_.ops);
        PathRecord* path = Card().Path();
        path->audioInputKind = kAudioPort;
        path->audioAdapter = adapter_.get();
        path->decoder.AudioDecoder = &decoder_.ops;
    }
    void TearDown() override {
        filter_.reset();
        StreamingCardTest::TearDown();
    }
    void AfterRemove() override { adapter_.reset(); }

    KsFilter& Open() {
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_AUDIO, pnpDevice_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, links.at(0).symbolicLink, &filter_));
        return *filter_;
    }

    NTSTATUS CreateAudioPin(ULONG rate, std::unique_ptr<KsPin>* pin) {
        auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
        format->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        format->WaveFormatEx = {WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
        return filter_->CreatePin(1, format, sizeof(*format), pin);
    }

    // A node property of one LONG on a channel.
    NTSTATUS Node(ULONG node, ULONG id, ULONG flags, LONG channel, LONG* value) {
        auto* request = static_cast<KSNODEPROPERTY_AUDIO_CHANNEL*>(app_.Allocate(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL)));
        request->NodeProperty.Property = {KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
        request->NodeProperty.NodeId = node;
        request->Channel = channel;
        auto* data = static_cast<LONG*>(app_.Allocate(sizeof(LONG)));
        *data = *value;
        const NTSTATUS status = filter_->Property(request, sizeof(*request), data, sizeof(LONG));
        *value = *data;
        return status;
    }

    FakeAudioDecoder decoder_;
    std::unique_ptr<CAudioDecoderAdapter> adapter_;
    Application app_{61};
    std::unique_ptr<KsFilter> filter_;
};

// The rate sets the decoder's rate code; a rate it has none for does not
// match; the format cannot change outside STOP.
TEST_F(AudioCaptureTest, TheConnectionRateSetsTheDecoderAndIsFixedOutsideStop) {
    Open();
    std::unique_ptr<KsPin> pin;
    EXPECT_EQ(STATUS_NO_MATCH, CreateAudioPin(22050, &pin));
    EXPECT_EQ(99u, decoder_.delayMode);
    ASSERT_EQ(STATUS_SUCCESS, CreateAudioPin(44100, &pin));
    EXPECT_EQ(1u, decoder_.delayMode);

    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
    format->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                          KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format->WaveFormatEx = {WAVE_FORMAT_PCM, 2, 32000, 128000, 4, 16, 0};
    auto* request = static_cast<KSPROPERTY*>(app_.Allocate(sizeof(KSPROPERTY)));
    *request = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, pin->Property(request, sizeof(KSPROPERTY), format, sizeof(*format)));
    EXPECT_EQ(1u, decoder_.delayMode);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// Buffers of 7680 bytes; the port retires one every 5 ms while a buffer
// lasts 43.5 ms at 44.1 kHz, so each stamp after the first is moved forward
// by one buffer duration. After lost buffers the next one carries a data
// discontinuity and keeps its stamp.
TEST_F(AudioCaptureTest, StampsCloserThan10msMoveForwardAndALossResetsTheSmoothing) {
    Card().Port(kAudioPort).SetPeriodNs(5'000'000);
    Open();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreateAudioPin(44100, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    const LONGLONG duration = (LONGLONG)kBuffer * 10000000 / (2 * 44100 * 2);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, kBuffer));
    std::vector<LONGLONG> times;
    for (int i = 0; i < 4; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << i;
        const KSSTREAM_HEADER& header = done.Header();
        EXPECT_EQ(kBuffer, header.DataUsed);
        EXPECT_EQ(duration, header.Duration);
        EXPECT_TRUE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
        EXPECT_TRUE(header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        // The first buffer after the start carries the restart flags.
        EXPECT_EQ(i == 0, (header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) << i;
        times.push_back(header.PresentationTime.Time);
    }
    EXPECT_EQ(50000 + duration, times[1] - times[0]);
    EXPECT_EQ(50000, times[2] - times[1]);
    EXPECT_EQ(50000, times[3] - times[2]);

    // Nothing queued for a while: the port fills its scratch slots.
    platform::PlatformSleepMs(100);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(2, kBuffer));
    KsPin::Completed lost, next;
    ASSERT_TRUE(pin->WaitCompleted(1000, &lost));
    ASSERT_TRUE(pin->WaitCompleted(1000, &next));
    EXPECT_TRUE(lost.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    EXPECT_FALSE(next.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
    // The stamp after the loss was not moved: the next one moves by a whole
    // duration beyond the port's 5 ms.
    EXPECT_EQ(50000 + duration, next.Header().PresentationTime.Time - lost.Header().PresentationTime.Time);
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The first volume get of a channel reads the decoder, the second the
// cache; a set far below the range writes the decoder's minimum and the
// cache keeps the caller's value; a set on a channel the filter does not
// have changes nothing.
TEST_F(AudioCaptureTest, VolumeIsCachedPerChannelAndClampedOnlyOnTheDecoder) {
    Open();
    LONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(-10 * 65536, value);
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(1, decoder_.volumeReads);

    value = -6553600;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &value));
    EXPECT_EQ(-83, decoder_.volume[0]);
    EXPECT_EQ(1u, decoder_.lastVolumeMask);
    value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(-6553600, value);

    value = 5 * 65536;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 5, &value));
    EXPECT_EQ(1, decoder_.volumeWrites);
    EXPECT_EQ(-83, decoder_.volume[0]);
    EXPECT_EQ(-12, decoder_.volume[1]);
    value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 1, &value));
    EXPECT_EQ(-12 * 65536, value);
    EXPECT_EQ(-6553600, (Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value), value));
}

// A volume the decoder refuses is not kept: the next get reports the volume
// the decoder has, not the refused one.
TEST_F(AudioCaptureTest, ARefusedVolumeLeavesTheCachedVolume) {
    Open();
    LONG value = -20 * 65536;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &value));
    decoder_.refuseVolume = true;
    value = 3 * 65536;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, &value));
    EXPECT_EQ(2, decoder_.volumeWrites);
    value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(-20 * 65536, value);
    EXPECT_EQ(-20, decoder_.volume[0]);
}

// Bass and treble: cached, clamped on the decoder; mute for the streaming
// requester; the mux has no source.
TEST_F(AudioCaptureTest, ToneMuteAndMuxNodes) {
    Open();
    LONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(3, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(3 * 65536, value);
    value = 40 * 65536;
    ASSERT_EQ(STATUS_SUCCESS, Node(3, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_SET, 0, &value));
    EXPECT_EQ(15, decoder_.treble);
    value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(3, KSPROPERTY_AUDIO_TREBLE, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(40 * 65536, value);

    value = 1;
    ASSERT_EQ(STATUS_SUCCESS, Node(2, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 0, &value));
    EXPECT_EQ(1u, decoder_.mute);
    EXPECT_EQ(32u, decoder_.muteRequester);
    value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Node(2, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(1, value);

    EXPECT_EQ(STATUS_UNSUCCESSFUL, Node(0, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, &value));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Node(0, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, 0, &value));
}

// Basic support of bass: the whole answer with a stepped range per channel
// for 88 bytes, the description alone for 60, the access flags for 4; the
// volume's static range.
TEST_F(AudioCaptureTest, BasicSupportDescribesTheDecodersRangeInPropertyUnits) {
    Open();
    auto* request = static_cast<KSNODEPROPERTY_AUDIO_CHANNEL*>(app_.Allocate(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL)));
    request->NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS,
                                      KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY};
    request->NodeProperty.NodeId = 3;
    auto* out = static_cast<UCHAR*>(app_.Allocate(128));
    ULONG returned = 0;
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(*request), out, 88, &returned));
    EXPECT_EQ(88u, returned);
    const auto* description = reinterpret_cast<const KSPROPERTY_DESCRIPTION*>(out);
    EXPECT_EQ(0x203u, description->AccessFlags);
    EXPECT_EQ(88u, description->DescriptionSize);
    const auto* members = reinterpret_cast<const KSPROPERTY_MEMBERSHEADER*>(description + 1);
    EXPECT_EQ(ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES), members->MembersFlags);
    EXPECT_EQ(2u, members->MembersCount);
    const auto* stepping = reinterpret_cast<const KSPROPERTY_STEPPING_LONG*>(members + 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(65536u, stepping[i].SteppingDelta);
        EXPECT_EQ(-16 * 65536, stepping[i].Bounds.SignedMinimum);
        EXPECT_EQ(15 * 65536, stepping[i].Bounds.SignedMaximum);
    }
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(*request), out, 60, &returned));
    EXPECT_EQ(40u, returned);
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(*request), out, 4, &returned));
    EXPECT_EQ(4u, returned);
    EXPECT_EQ(0x203u, *reinterpret_cast<const ULONG*>(out));

    request->NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    request->NodeProperty.NodeId = 1;
    ASSERT_EQ(STATUS_SUCCESS, filter_->Property(request, sizeof(*request), out, 128, &returned));
    EXPECT_EQ(72u, returned);
    stepping = reinterpret_cast<const KSPROPERTY_STEPPING_LONG*>(out + 56);
    EXPECT_EQ(65536u, stepping->SteppingDelta);
    EXPECT_EQ(-5505024, stepping->Bounds.SignedMinimum);
    EXPECT_EQ(1572864, stepping->Bounds.SignedMaximum);
}

} // namespace
} // namespace ocq::streaming_test
