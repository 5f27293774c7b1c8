/*
 * Adapts the generic port pin to 16-bit stereo audio and stamps each finished buffer with its time
 * and duration. Acquire copies the connection format and derives the buffer duration, which
 * FinishFrame later needs for the header and for smoothing time stamps. Run refreshes the port
 * format before it starts the stream; Pause stops it and may hand queued frames back empty. The
 * last time and the loss counter carry over from one frame to the next, until Release finds the
 * port stream gone.
 */
#include "driver/streaming/AudioPin.h"

#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PortStream.h"

namespace {

// The pin counts as a user of the decoder chip and the analog demodulator.
constexpr ULONG AUDIO_PIN_COMPONENTS = 0x81;
constexpr ULONG AUDIO_BITS = 16;
constexpr ULONG AUDIO_CHANNELS = 2;
constexpr ULONG AUDIO_FRAME_BYTES = 4; // one 16-bit stereo sample frame
constexpr LONGLONG UNITS_PER_SECOND = 10000000;

} // namespace

CAudioPin::CAudioPin(const AudioPinSettings& settings)
    : CPortPin({RESOURCE_AUDIO, PORT_TYPE_AUDIO, AUDIO_PIN_FRAME_COUNT, PIN_MAPPING_LIMIT, AUDIO_PIN_COMPONENTS, 0,
                PIN_TABLE_BYTES_ONE_PAGE}),
      m_audio(settings) {}

CAudioPin::~CAudioPin() = default;

NTSTATUS CAudioPin::Init(PKSPIN pin, PIRP irp) {
    NTSTATUS status = CPortPin::Init(pin, irp);
    if (!NT_SUCCESS(status)) return status;
    m_connectionSize = 0;
    return m_filterContext ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG CAudioPin::PortIndex(const PathRecord* path) { return path->audioInputKind; }

NTSTATUS CAudioPin::ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) {
    const KSALLOCATOR_FRAMING_EX* framing = m_ksPin ? m_ksPin->Descriptor->AllocatorFraming : nullptr;
    const ULONG frameSize = framing ? framing->FramingItem[0].FramingRange.Range.MinFrameSize : 0;
    // Ensures at least one sample frame per buffer: the division below turns 4096 bytes into 1024
    // frames, but 3 bytes into 0.
    if (frameSize < AUDIO_FRAME_BYTES) return STATUS_UNSUCCESSFUL;
    const ULONG words[PORT_FORMAT_WORDS] = {AUDIO_BITS, AUDIO_CHANNELS, frameSize / AUDIO_FRAME_BYTES,
                                            AUDIO_FRAME_BYTES, 0, 0, 0, PORT_TYPE_AUDIO, 0};
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) block[i] = words[i];
    return STATUS_SUCCESS;
}

NTSTATUS CAudioPin::Acquire() {
    m_notRunning = AUDIO_PIN_NOT_RUNNING;
    const PKSDATAFORMAT format = m_ksPin ? m_ksPin->ConnectionFormat : nullptr;
    // The copy below reads AUDIO_PIN_FORMAT_BYTES, so a shorter format must be refused first.
    if (!format || format->FormatSize < AUDIO_PIN_FORMAT_BYTES) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(&m_connection, format, AUDIO_PIN_FORMAT_BYTES);
    m_connectionSize = format->FormatSize;

    // Taken before CPortPin::Acquire, to record whether the pin had a port stream on entry.
    const bool opening = m_portStream == nullptr;
    NTSTATUS status = CPortPin::Acquire();
    if (!NT_SUCCESS(status)) return status;
    if (opening && m_audio.openForgetsTime) m_lastTime = 0;
    const WAVEFORMATEX& wave = m_connection.WaveFormatEx;
    // Bytes per second at two bytes a sample. Stereo at 48000 Hz gives 192000, so a 19200-byte
    // buffer lasts 1000000 units, or 100 ms. A zero rate or channel count gives duration 0 instead
    // of a division by zero.
    const ULONGLONG perSecond = (ULONGLONG)wave.nChannels * wave.nSamplesPerSec * 2;
    m_bufferDuration = perSecond ? (LONGLONG)((ULONGLONG)m_frameSize * UNITS_PER_SECOND / perSecond) : 0;
    return STATUS_SUCCESS;
}

NTSTATUS CAudioPin::Run() {
    if (!m_portStream) return STATUS_UNSUCCESSFUL;
    m_portStream->UpdateFormat(m_format.block);
    if (m_portStream->Start(InTransition()) != RES_OK) return STATUS_UNSUCCESSFUL;
    if (m_ksPin->DeviceState == KSSTATE_PAUSE) ArmHeaderFlags(PIN_RESTART_HEADER_FLAGS);
    m_notRunning = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CAudioPin::Pause() {
    if (m_portStream) {
        const ULONG inTransition = InTransition();
        (void)m_portStream->Stop(inTransition);
        // A pin that never ran since its Acquire has nothing queued to hand
        // back, unless the framework still sees it running.
        const bool idle = m_notRunning != 0 && m_ksPin->DeviceState != KSSTATE_RUN;
        // Frames are drained only after the stop.
        if (!idle && inTransition) {
            m_portStream->Drain();
            GiveFramesBackEmpty();
        }
    }
    m_notRunning = AUDIO_PIN_NOT_RUNNING;
    return STATUS_SUCCESS;
}

NTSTATUS CAudioPin::Release() {
    NTSTATUS status = CPortPin::Release();
    // While a port stream remains, the counters and last time are kept.
    if (NT_SUCCESS(status) && !m_portStream) {
        m_counterA = 0;
        m_counterB = 0;
        m_lastTime = 0;
    }
    return status;
}

bool CAudioPin::FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) {
    PKSSTREAM_HEADER header = clone->StreamHeader;
    FillAudioHeader(record, header);
    // Must follow FillAudioHeader, which assigns OptionsFlags outright and would wipe the armed
    // flags.
    header->OptionsFlags |= TakeArmedFlags();
    return true;
}

void CAudioPin::FillAudioHeader(const PortFrameRecord& record, PKSSTREAM_HEADER header) {
    header->DataUsed = m_frameSize;
    header->Duration = m_bufferDuration;
    header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    LONGLONG time = record.timeStamp;
    if (time != 0) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;

    // After lost buffers the stamp is taken as it is.
    if (record.missedCount != m_counterA) {
        m_lastTime = 0;
        if (m_audio.lossIsDiscontinuity) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
    }
    // Zero means there is no earlier stamp to compare with, so the time passes unchanged.
    if (m_lastTime != 0) {
        const LONGLONG gap = time - m_lastTime;
        if (m_audio.keepsGap) m_lastGap = gap;
        // A stamp too far from the last moves one buffer duration back toward it, one too close
        // moves one duration on. The corrected time becomes the base for the next gap.
        if (gap >= AUDIO_PIN_GAP_LATE) time -= m_bufferDuration;
        else if (gap < AUDIO_PIN_GAP_EARLY) time += m_bufferDuration;
    }
    header->PresentationTime.Time = time;
    m_counterA = record.missedCount;
    m_lastTime = time;
    m_counterB = record.sequenceNumber + record.missedCount;
}
