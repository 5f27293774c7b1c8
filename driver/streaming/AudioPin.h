// The PCM capture pin shared by the analog and the HDMI audio capture sides:
// 16-bit stereo sample frames from the path's audio port, one buffer of the
// framing's size at a time.
//
// Acquire copies the connection's WAVEFORMATEX, opens the path's audio port
// and sets its format (sample frames per buffer, 4 bytes each); Run starts
// the port; Pause out of RUN gives every buffer back empty; Release closes
// the port. A completed buffer carries the port's time stamp, smoothed
// against the one before: a stamp closer than 10 ms to the previous one is
// moved forward by one buffer duration, one more than 50 ms after it back by
// one, so that buffers the port retired in a burst keep an even spacing. A
// buffer after lost ones (the port's missed count changed) takes its stamp
// unchanged.
//
// The variants differ by a few settings (AudioPinSettings): whether a lost
// buffer also marks the next one as a data discontinuity, whether opening
// the port forgets the last stamp, and whether the last gap is kept.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/PortPin.h"

// The connection format the pin keeps: KSDATAFORMAT and WAVEFORMATEX.
constexpr ULONG AUDIO_PIN_FORMAT_BYTES = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX); // 82
// The not-running marker of Acquire and Pause.
constexpr ULONG AUDIO_PIN_NOT_RUNNING = 17;
constexpr ULONG AUDIO_PIN_FRAME_COUNT = 20;
// Time-stamp smoothing bounds (100-ns units).
constexpr LONGLONG AUDIO_PIN_GAP_EARLY = 100000;
constexpr LONGLONG AUDIO_PIN_GAP_LATE = 500001;

struct AudioPinSettings {
    bool lossIsDiscontinuity; // a changed missed count adds DATADISCONTINUITY
    bool openForgetsTime;     // opening the port clears the last stamp
    bool keepsGap;            // the last gap is kept (HDMI)
};

class CAudioPin : public CPortPin {
public:
    explicit CAudioPin(const AudioPinSettings& settings);
    ~CAudioPin() override;

    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    NTSTATUS Release() override;
    bool FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) override;

    LONGLONG BufferDuration() const { return m_bufferDuration; }
    LONGLONG LastTime() const { return m_lastTime; }
    LONGLONG LastGap() const { return m_lastGap; }
    ULONG NotRunning() const { return m_notRunning; }
    const KSDATAFORMAT_WAVEFORMATEX& ConnectionFormat() const { return m_connection; }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;
    // The completed buffer's header: size, duration, the smoothed stamp and
    // the flags of a loss (FinishFrame adds the armed flags).
    void FillAudioHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header);

private:
    AudioPinSettings m_audio;
    LONGLONG m_lastTime = 0;
    LONGLONG m_lastGap = 0;
    KSDATAFORMAT_WAVEFORMATEX m_connection = {};
    ULONG m_connectionSize = 0;
    ULONG m_notRunning = 0;
    LONGLONG m_bufferDuration = 0;
};
