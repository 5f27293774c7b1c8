// The render filter's only pin: a transport stream from an application goes
// out through the path's render port (the 5631's transport-stream output
// port 13). The application's buffers are mapped and queued like capture
// frames; the port copies them into its ring and retires each once its last
// byte is in, and the pin returns it empty. A buffer flagged end-of-stream
// raises KSEVENT_CONNECTION_ENDOFSTREAM when it comes back.
//
// While the pin runs, a 100 ms timer nudges the port from its eleventh tick
// on: it sets the software status bit of the port's vector 66 in the bridge's
// interrupt block (4 to 0x108FA8, group 2 bit 2), an interrupt that makes the
// port feed its ring while the chip drains it.
#pragma once

#include "driver/frame/os/TimerCallback.h"
#include "driver/streaming/TsPin.h"

class CBusInterface;
class COsTimer;

// The status-set register of interrupt group 2 (vectors 64 to 95) and the
// bit of vector 66.
constexpr ULONG TS_INPUT_NUDGE_REGISTER = 0x108FA8;
constexpr ULONG TS_INPUT_NUDGE_VALUE = 4;
constexpr ULONG TS_INPUT_TIMER_MS = 100;
constexpr ULONG TS_INPUT_QUIET_TICKS = 10;

class CTsInputPin : public CTsPin, public CTimerCallback {
public:
    CTsInputPin();
    ~CTsInputPin() override;

    NTSTATUS Close(PIRP irp) override;
    NTSTATUS Run() override;
    NTSTATUS Pause() override;
    bool FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) override;
    void OnTimer() override;

    ULONG Ticks() const { return (ULONG)ReadAcquire(&m_ticks); }

protected:
    ULONG PortIndex(const PathRecord* path) override;
    void OnPortOpened(PathRecord* path) override;
    void PrepareFrame(PortFrameRecord* record, PKSSTREAM_HEADER header) override;

private:
    CBusInterface* volatile m_registerBus = nullptr; // the bridge's; not owned
    COsTimer* m_timer = nullptr;
    LONG volatile m_ticks = 0;
};

NTSTATUS TsInputPinCreate(PKSPIN pin, PIRP irp);
// The render pin's data-intersection handler: an MPEG-2 transport or BDA
// transport range of 64 bytes is taken as the format; any range with the
// all-zero specifier gets the pin's own range (format size 64).
NTSTATUS TsInputPinIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                             PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
