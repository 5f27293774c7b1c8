// What the three transport-stream pins share: the digital capture filter's
// transport output (CTsOutputPin), the CAM filter's transport output
// (CCamTsPin) and the render filter's transport input (CTsInputPin). Each is
// a port pin on one bridge transport-stream port, with fixed frames of whole
// 188-byte packets and a plain 56-byte stream header.
//
// Acquire opens the pin's port (once), builds the scratch page table and the
// port format {8, 188, packets, 188, 0, 0, 0, 8, 0}, counts the pin as a user
// of its path's digital demodulator class and sets the format; Run starts
// the port, remembering the clock time as the time of the first frame;
// Release gives every frame back empty, clears the format and closes the
// port. A ClosePort that fails leaves the stream with the pin (the next
// Acquire reuses it).
//
// Completed capture frames carry the time the previous one completed and
// the time between the two; a frame that follows missed ones is flagged as
// a data discontinuity and repeats the previous frame's time and duration.
#pragma once

#include "driver/common/TsPacket.h"
#include "driver/streaming/PortPin.h"

constexpr ULONG TS_PIN_HEADER_SIZE = 56;      // a plain KSSTREAM_HEADER
constexpr ULONG TS_CAPTURE_FRAME_SIZE = 32900; // 175 packets
constexpr ULONG TS_LARGE_FRAME_SIZE = 131224;  // 698 packets
constexpr ULONG TS_CAPTURE_FRAMES = 25;
constexpr ULONG TS_RENDER_FRAMES = 32;
constexpr ULONGLONG TS_NO_DURATION = ~0ull;

class CTsPin : public CPortPin {
public:
    CTsPin(ULONG resourceKind, ULONG frameSize, ULONG frameCount);
    ~CTsPin() override;

    // The base Init; also STATUS_UNSUCCESSFUL when the pin's filter has no
    // context.
    NTSTATUS Init(PKSPIN pin, PIRP irp) override;
    NTSTATUS Acquire() override;
    NTSTATUS Run() override;
    NTSTATUS Release() override;
    // One retired frame to the framework (capture direction).
    bool FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) override;

    ULONG FrameSize() const { return m_tsFrameSize; }

protected:
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override;
    // After the pin opened its port.
    virtual void OnPortOpened(PathRecord* path) { UNREFERENCED_PARAMETER(path); }
    // Before the port starts at Run (the path may be null); a failure fails Run.
    virtual NTSTATUS BeforeStart(PathRecord* path) {
        UNREFERENCED_PARAMETER(path);
        return STATUS_SUCCESS;
    }
    // At Release, once the format is cleared (under the pin's lock).
    virtual void OnFormatCleared(PathRecord* path) { UNREFERENCED_PARAMETER(path); }

    ULONG m_tsFrameSize;
    ULONG m_lastMissed = 0;
    ULONGLONG m_previousDuration = TS_NO_DURATION;
    ULONGLONG m_previousTime = 0;
};

// The digital capture filter's transport output: the path's transport-stream
// port for the filter's standard (the front end may name another than the
// path's default), with the demodulator's transport output switched on while
// the pin runs.
class CTsOutputPin : public CTsPin {
public:
    CTsOutputPin();
    NTSTATUS Init(PKSPIN pin, PIRP irp) override;

    ULONG Standard() const { return m_standard; }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    NTSTATUS BeforeStart(PathRecord* path) override;
    void OnFormatCleared(PathRecord* path) override;

private:
    ULONG m_pathIndex = 0;
    ULONG m_deviceNumber = 0;
    ULONG m_standard = 0;
};

// The CAM filter's transport output: the stream coming back from the
// conditional-access module on the path's CAM port.
class CCamTsPin : public CTsPin {
public:
    CCamTsPin();

protected:
    ULONG PortIndex(const PathRecord* path) override;
};

// Framework dispatch of the two capture pins.
NTSTATUS TsOutputPinCreate(PKSPIN pin, PIRP irp);
NTSTATUS CamTsPinCreate(PKSPIN pin, PIRP irp);
// KSPROPERTY_CONNECTION_ALLOCATORFRAMING of the capture pins: 25 frames of
// the pin's frame size in non-paged system memory.
NTSTATUS TsPinAllocatorFramingGet(PIRP irp, PKSPROPERTY property, PVOID data);
