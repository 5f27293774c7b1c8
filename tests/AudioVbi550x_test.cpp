// The analog audio and VBI side of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x" board profile (variant-1
// decoders on path 0): the audio capture and TV audio filters of path 0, the
// audio ramp of audio input 10 through the audio capture pin, the raw VBI
// lines of the video input block's VBI engine through the analog capture
// filter's VBI pin, and the tuner-change packets of its analog video input.
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/card/DeviceObject.h"
#include "driver/paths/AudioTimer.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/components/decoders/VideoOutputFormat.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/CrossbarFilter.h"
#include "driver/streaming/PortPin.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"
#include "sim/board/Board550x.h"
#include "sim/bridge/550x/VbiEngine550x.h"
#include "sim/pci/PlatformPciFunction.h"
#include "sim/source/AudioRampSource.h"
#include "tests/AnalogCaptureSupport.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ocq {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kAudioBuffer = ANALOG_AUDIO_BUFFER_BYTES;
constexpr ULONG kVbiBuffer = 28800;
// Path 0 has an encoder: its capture filter is the seven-pin variant.
constexpr ULONG kVbiPin = 1, kAudioPin = 2, kControlPin = 4, kVideoInPin = 5;

// The path's video decoder adapter with a standard code of the test's
// choosing; it records the output formats the pins set.
class RecordingVideoAdapter : public CVideoDecoderAdapter {
public:
    using CVideoDecoderAdapter::CVideoDecoderAdapter;
    RESULT GetVideoStandard(ULONG* standard) override {
        *standard = code;
        return RES_OK;
    }
    RESULT SetOutputFormat(UCHAR port, ULONG vbiFlag, const VideoOutputFormat* format) override {
        formats.push_back({port, vbiFlag, *format});
        return RES_OK;
    }
    RESULT EnableOutput(UCHAR port, ULONG on) override {
        if (!on && refuseOff) return RES_NOT_SUPPORTED;
        return CVideoDecoderAdapter::EnableOutput(port, on);
    }
    struct Set {
        UCHAR port;
        ULONG flag;
        VideoOutputFormat format;
    };
    ULONG code = 2; // a 525-line standard
    bool refuseOff = false;
    std::vector<Set> formats;
};

class AudioVbi550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
    }
    void TearDown() override {
        pins_.clear();
        filters_.clear();
        StartedCardTest::TearDown();
    }

    // The filter of the category whose friendly name is given.
    KsFilter* Open(const GUID& category, const std::u16string& name) {
        for (const auto& link : platform::ksclient::ListInterfaces(category, device_->PhysicalDeviceObject())) {
            if (link.friendlyName != name) continue;
            std::unique_ptr<KsFilter> filter;
            EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app_, link.symbolicLink, &filter));
            filters_.push_back(std::move(filter));
            return filters_.back().get();
        }
        ADD_FAILURE() << "no such filter";
        return nullptr;
    }
    KsFilter* OpenCapture() { return Open(KSCATEGORY_VIDEO, u"5500 BDA Analog Capture"); }

    KsPin* CreateAudioPin(KsFilter* filter, ULONG pinId) {
        auto* format = static_cast<KSDATAFORMAT_WAVEFORMATEX*>(app_.Allocate(sizeof(KSDATAFORMAT_WAVEFORMATEX)));
        format->DataFormat = {sizeof(KSDATAFORMAT_WAVEFORMATEX), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        format->WaveFormatEx = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        return Keep(filter->CreatePin(pinId, format, sizeof(*format), &made_));
    }

    // The VBI format the pin's intersection offers for its first range.
    KsPin* CreateVbiPin(KsFilter* filter) { return Keep(MakeVbiPin(filter, &made_)); }

    NTSTATUS MakeVbiPin(KsFilter* filter, std::unique_ptr<KsPin>* pin, ULONG lineChange = 0) {
        KS_DATAFORMAT_VBIINFOHEADER format;
        ULONG returned = 0;
        EXPECT_EQ(STATUS_SUCCESS,
                  analog_capture_test::VbiIntersection(filter, kVbiPin, VbiRanges[1][0], &format, &returned));
        EXPECT_EQ(112u, returned);
        vbiFormat_ = format;
        format.VBIInfoHeader.EndLine += lineChange;
        return filter->CreatePin(kVbiPin, &format, sizeof(format), pin);
    }

    KsPin* CreateVideoInPin(KsFilter* filter) {
        auto* format = static_cast<KS_DATARANGE_ANALOGVIDEO*>(app_.Allocate(sizeof(KS_DATARANGE_ANALOGVIDEO)));
        *format = AnalogVideoInRange;
        return Keep(filter->CreatePin(kVideoInPin, format, sizeof(*format), &made_));
    }

    KsPin* Keep(NTSTATUS status) {
        EXPECT_EQ(STATUS_SUCCESS, status);
        if (!NT_SUCCESS(status)) return nullptr;
        pins_.push_back(std::move(made_));
        return pins_.back().get();
    }

    static const KS_VBI_FRAME_INFO& Info(const KsPin::Completed& done) {
        return *reinterpret_cast<const KS_VBI_FRAME_INFO*>(done.header.data() + sizeof(KSSTREAM_HEADER));
    }

    NTSTATUS Tune(KsPin* in, ULONG flags) {
        KS_TVTUNER_CHANGE_INFO change{flags, 1, 1, 4};
        NTSTATUS status = in->WriteBuffer(&change, sizeof(change));
        KsPin::Completed done;
        EXPECT_TRUE(in->WaitCompleted(1000, &done));
        return status;
    }

    sim::Board550x board_;
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    Application app_{71};
    KS_DATAFORMAT_VBIINFOHEADER vbiFormat_{};
    std::unique_ptr<KsPin> made_;
    // Pins close before their filters, the filters before the card goes.
    std::vector<std::unique_ptr<KsFilter>> filters_;
    std::vector<std::unique_ptr<KsPin>> pins_;
};

// The audio capture filter of path 0 (in the capture category alone on
// Windows 7) delivers the input's ramp in order, 7680 bytes a buffer.
TEST_F(AudioVbi550xTest, TheAudioCaptureFilterDeliversTheRampInOrder) {
    EXPECT_TRUE(platform::ksclient::ListInterfaces(KSCATEGORY_AUDIO, device_->PhysicalDeviceObject()).empty());
    KsFilter* filter = Open(KSCATEGORY_CAPTURE, u"5500 BDA Audio Capture");
    ASSERT_NE(nullptr, filter);
    KsPin* pin = CreateAudioPin(filter, 1);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, kAudioBuffer));
    int expected = -1;
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        EXPECT_EQ(kAudioBuffer, done.Header().DataUsed);
        EXPECT_EQ(400000, done.Header().Duration);
        for (ULONG at = 0; at < kAudioBuffer; at += sim::AudioRampSource::kFrameBytes) {
            const uint16_t left = sim::AudioRampSource::Left(done.data + at);
            ASSERT_EQ(uint16_t(left + 0x8000), sim::AudioRampSource::Right(done.data + at));
            if (expected >= 0) {
                ASSERT_EQ(uint16_t(expected), left) << "buffer " << i << " at " << at;
            }
            expected = left + 1;
        }
    }
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// Raw VBI lines on the preferred 625-line standard (the decoder detects no
// signal): the first buffer after Acquire carries the 44-byte VBI info
// header and a discontinuity, the later ones neither; each buffer names its
// field; the decoder's VBI output is in use while the pin runs.
TEST_F(AudioVbi550xTest, VbiBuffersCarryTheLinesAndTheirFrameInformation) {
    KsFilter* filter = OpenCapture();
    ASSERT_NE(nullptr, filter);
    KsPin* pin = CreateVbiPin(filter);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    EXPECT_TRUE(path_->outputsInUse & PATH_OUTPUT_VBI);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(6, kVbiBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO));
    ULONG fields = 0;
    for (int i = 0; i < 6; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(2000, &done)) << i;
        const KSSTREAM_HEADER& header = done.Header();
        const KS_VBI_FRAME_INFO& info = Info(done);
        EXPECT_EQ(kVbiBuffer, header.DataUsed);
        EXPECT_EQ(200000, header.Duration);
        EXPECT_EQ(88u, info.ExtendedHeaderSize);
        EXPECT_EQ(27000000u, info.dwSamplingFrequency);
        const bool first = i == 0;
        EXPECT_EQ(first, (info.dwFrameFlags & KS_VBI_FLAG_VBIINFOHEADER_CHANGE) != 0) << i;
        EXPECT_EQ(first, (header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) << i;
        if (first) {
            EXPECT_EQ(6u, info.VBIInfoHeader.StartLine);
            EXPECT_EQ(22u, info.VBIInfoHeader.EndLine);
            EXPECT_EQ(16u, info.VBIInfoHeader.VideoStandard);
            EXPECT_EQ(28800u, info.VBIInfoHeader.BufferSize);
        }
        const ULONG field = info.dwFrameFlags & (KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2);
        EXPECT_TRUE(field == KS_VBI_FLAG_FIELD1 || field == KS_VBI_FLAG_FIELD2) << i;
        fields |= field;
        // The window's 18 lines from line 1 on, 1600 bytes each.
        for (ULONG row = 0; row < 18; ++row)
            for (ULONG x = 0; x < 1600; x += 131)
                ASSERT_EQ(sim::VbiEngine550x::Sample(row + 1, x), done.data[row * 1600 + x]) << row << " " << x;
    }
    EXPECT_EQ(ULONG(KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2), fields) << "both fields";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(path_->outputsInUse & PATH_OUTPUT_VBI);
}

// A tune's end on the analog video input marks the next audio buffer
// discontinuous and hands the packet to the next VBI buffer; a tune's begin
// reaches the VBI pin alone; a packet of the wrong size reaches no pin.
TEST_F(AudioVbi550xTest, TunerChangePacketsReachTheCapturePins) {
    KsFilter* filter = OpenCapture();
    ASSERT_NE(nullptr, filter);
    KsPin* vbi = CreateVbiPin(filter);
    ASSERT_NE(nullptr, vbi);
    KsPin* audio = CreateAudioPin(filter, kAudioPin);
    ASSERT_NE(nullptr, audio);
    KsPin* in = CreateVideoInPin(filter);
    ASSERT_NE(nullptr, in);
    for (KsPin* pin : {vbi, audio, in}) ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));

    // Each pin keeps eight buffers queued; after a packet, the buffers
    // already back are set aside and the next one to come back is looked at.
    ASSERT_EQ(STATUS_SUCCESS, vbi->QueueBuffers(8, kVbiBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO));
    ASSERT_EQ(STATUS_SUCCESS, audio->QueueBuffers(8, kAudioBuffer));
    const auto take = [](KsPin* pin, ULONG size, ULONG headerSize) {
        KsPin::Completed done;
        EXPECT_TRUE(pin->WaitCompleted(2000, &done));
        EXPECT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, size, headerSize));
        return done;
    };
    const auto next = [&](KsPin* pin, ULONG size, ULONG headerSize) {
        for (size_t back = pin->CompletedCount(); back > 0; --back) take(pin, size, headerSize);
        return take(pin, size, headerSize);
    };
    const auto nextVbi = [&] { return next(vbi, kVbiBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO); };
    const auto nextAudioFlags = [&] { return next(audio, kAudioBuffer, 0).Header().OptionsFlags; };
    // Past the first buffers, which carry the start's flags.
    nextVbi();
    nextAudioFlags();

    // A bad packet is consumed and reaches nobody.
    ULONG twelve[3] = {KS_TVTUNER_CHANGE_END_TUNE, 0, 0};
    ASSERT_EQ(STATUS_SUCCESS, in->WriteBuffer(twelve, sizeof(twelve)));
    KsPin::Completed consumed;
    EXPECT_TRUE(in->WaitCompleted(1000, &consumed));
    EXPECT_FALSE(Info(nextVbi()).dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
    EXPECT_FALSE(nextAudioFlags() & KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY);

    // The tune's begin.
    Tune(in, KS_TVTUNER_CHANGE_BEGIN_TUNE);
    KsPin::Completed done = nextVbi();
    EXPECT_TRUE(Info(done).dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
    EXPECT_EQ(ULONG(KS_TVTUNER_CHANGE_BEGIN_TUNE), Info(done).TvTunerChangeInfo.dwFlags);
    EXPECT_EQ(4u, Info(done).TvTunerChangeInfo.dwChannel);
    EXPECT_FALSE(nextAudioFlags() & KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY);

    // The tune's end.
    Tune(in, KS_TVTUNER_CHANGE_END_TUNE);
    done = nextVbi();
    EXPECT_TRUE(Info(done).dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
    EXPECT_EQ(ULONG(KS_TVTUNER_CHANGE_END_TUNE), Info(done).TvTunerChangeInfo.dwFlags);
    EXPECT_EQ(68u, nextAudioFlags() & 68u);
    EXPECT_FALSE(Info(nextVbi()).dwFrameFlags & KS_VBI_FLAG_TVTUNER_CHANGE);
    EXPECT_FALSE(nextAudioFlags() & KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY);

    for (KsPin* pin : {in, audio, vbi}) EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

// The TV audio filter of path 0: the timer's capabilities with the filter's
// two mediums; a mode the decoder reports that is none of the TV audio
// modes reads as mono and stays.
TEST_F(AudioVbi550xTest, TheTvAudioFilterAnswersFromTheAudioTimer) {
    KsFilter* filter = Open(KSCATEGORY_TVAUDIO, u"5500 BDA Analog TV Audio");
    ASSERT_NE(nullptr, filter);
    auto* caps = static_cast<KSPROPERTY_TVAUDIO_CAPS_S*>(app_.Allocate(sizeof(KSPROPERTY_TVAUDIO_CAPS_S)));
    caps->Property = {PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CAPS, KSPROPERTY_TYPE_GET};
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(caps, sizeof(*caps), caps, sizeof(*caps)));
    EXPECT_EQ(0x7273u, caps->Capabilities);
    EXPECT_TRUE(IsEqualGUID(ANALOG_TUNER_AUDIO_MEDIUM, caps->InputMedium.Set));
    EXPECT_TRUE(IsEqualGUID(CROSSBAR_TUNER_AUDIO_MEDIUM, caps->OutputMedium.Set));

    AudioDecoderOps* decoder = path_->decoder.AudioDecoder;
    const auto original = decoder->GetTvAudioMode;
    decoder->GetTvAudioMode = [](AudioDecoderOps*, ULONG* mode) -> RESULT {
        *mode = 8;
        return RES_OK;
    };
    auto* mode = static_cast<KSPROPERTY_TVAUDIO_S*>(app_.Allocate(sizeof(KSPROPERTY_TVAUDIO_S)));
    mode->Property = {PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, KSPROPERTY_TYPE_GET};
    mode->Mode = 0;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(mode, sizeof(*mode), mode, sizeof(*mode)));
    decoder->GetTvAudioMode = original;
    EXPECT_EQ(1u, mode->Mode);
    EXPECT_EQ(1u, path_->audioTimer->CurrentMode());

    // A mode the timer refuses is reported: no capability bit, or stereo
    // while the broadcast (none here) offers mono only.
    mode->Property.Flags = KSPROPERTY_TYPE_SET;
    for (ULONG refused : {0x8u, 0x2u}) {
        mode->Mode = refused;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, filter->Property(mode, sizeof(*mode), mode, sizeof(*mode))) << refused;
    }
    mode->Mode = 0x1;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(mode, sizeof(*mode), mode, sizeof(*mode)));
    mode->Property.Flags = KSPROPERTY_TYPE_GET;

    mode->Property.Id = KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(mode, sizeof(*mode), mode, sizeof(*mode)));
    EXPECT_TRUE(mode->Mode & 1u);
}

// The control pin (pin 4 of the encoder path's capture filter) programs the
// encoder's output window of a 525-line standard (the decoder's code 2) and
// records the standard mask in the path; without a video decoder adapter it cannot be acquired.
TEST_F(AudioVbi550xTest, TheControlPinProgramsTheEncodersWindow) {
    KsFilter* filter = OpenCapture();
    ASSERT_NE(nullptr, filter);
    CVideoDecoderAdapter* real = path_->videoAdapter;
    RecordingVideoAdapter recording(real->Table());
    path_->videoAdapter = &recording;
    auto* format = static_cast<KSDATAFORMAT*>(app_.Allocate(sizeof(KSDATAFORMAT)));
    *format = {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_NONE,
               KSDATAFORMAT_SPECIFIER_NONE};
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(kControlPin, format, sizeof(*format), &pin));
    path_->standardMask = 0xDEAD;
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(1u, recording.formats.size());
    const RecordingVideoAdapter::Set& set = recording.formats[0];
    EXPECT_EQ(path_->videoConfig10, set.port);
    EXPECT_EQ(path_->videoConfig7, set.flag);
    const VideoOutputFormat& f = set.format;
    const ULONG words[] = {f.x0, f.y0, f.x1, f.y1, f.outputHeight, f.outputWidth, f.panOn,
                           f.vbiOn, f.enable, f.vbiX0, f.vbiY0, f.vbiX1, f.vbiY1, f.vbiWidth};
    const ULONG expected[] = {0, 22, 720, 262, 240, 720, 0, 0, 0, 0, 10, 720, 21, 1440};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(expected[i], words[i]) << i;
    EXPECT_NE(0xDEADu, path_->standardMask) << "the decoder state's mask";
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));

    path_->videoAdapter = nullptr;
    EXPECT_NE(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    path_->videoAdapter = real;
    pin.reset();
}

// On a 525-line standard the VBI window goes to the decoder's VBI output
// (videoConfig9, mode word videoConfig6) from line 5 to 16 of the variant-1
// decoder and the buffers last a 60-Hz field. A refused switch-off fails the
// stop and keeps the port open until the pin closes; a format whose header
// is not the range's does not match.
TEST_F(AudioVbi550xTest, A525LineVbiWindowAndAStopTheDecoderRefuses) {
    KsFilter* filter = OpenCapture();
    ASSERT_NE(nullptr, filter);
    CVideoDecoderAdapter* real = path_->videoAdapter;
    RecordingVideoAdapter recording(real->Table());
    path_->videoAdapter = &recording;
    std::unique_ptr<KsPin> refused;
    EXPECT_EQ(STATUS_NO_MATCH, MakeVbiPin(filter, &refused, 1));

    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, MakeVbiPin(filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_FALSE(recording.formats.empty());
    const RecordingVideoAdapter::Set& set = recording.formats.back();
    EXPECT_EQ(path_->videoConfig9, set.port);
    EXPECT_EQ(path_->videoConfig6, set.flag);
    EXPECT_EQ(5u, set.format.vbiY0);
    EXPECT_EQ(16u, set.format.vbiY1);
    EXPECT_EQ(17u, set.format.y0);
    EXPECT_EQ(1u, set.format.vbiOn);
    EXPECT_EQ(1u, set.format.enable);
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, kVbiBuffer, PIN_HEADER_WITH_VBI_FRAME_INFO));
    KsPin::Completed done;
    ASSERT_TRUE(pin->WaitCompleted(2000, &done));
    EXPECT_EQ(166833, done.Header().Duration);
    EXPECT_EQ(kVbiBuffer, done.Header().DataUsed);
    EXPECT_EQ(10u, Info(done).VBIInfoHeader.StartLine);
    EXPECT_EQ(21u, Info(done).VBIInfoHeader.EndLine);
    EXPECT_EQ(1u, Info(done).VBIInfoHeader.VideoStandard);

    recording.refuseOff = true;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, pin->SetState(KSSTATE_STOP));
    EXPECT_TRUE(path_->outputsInUse & PATH_OUTPUT_VBI);
    pin.reset();
    recording.refuseOff = false;
    // The port was closed with the pin: a new pin opens it again.
    ASSERT_EQ(STATUS_SUCCESS, MakeVbiPin(filter, &pin));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    pin.reset();
    path_->videoAdapter = real;
    path_->outputsInUse &= ~PATH_OUTPUT_VBI;
}

} // namespace
} // namespace ocq
