/*
 * Adds a timer and a way back for emptied application buffers to the stream handling of CTsPin.
 * Opening the port fetches the bridge's register bus, Run starts the stream before the timer, and
 * Pause and Close remove the timer before the base class acts. OnTimer needs both the stream and
 * the bus and otherwise does nothing. The intersection handler stands apart and touches no pin
 * state.
 */
#include "driver/streaming/TsInputPin.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsTimer.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/PortStream.h"

namespace {
constexpr ULONG RANGE_SIZE = 64;
constexpr ULONG TIMER_ARMED = 1;
} // namespace

CTsInputPin::CTsInputPin() : CTsPin(RESOURCE_TS_INPUT, TS_LARGE_FRAME_SIZE, TS_RENDER_FRAMES) {}

CTsInputPin::~CTsInputPin() {
    delete m_timer;
    m_timer = nullptr;
}

NTSTATUS CTsInputPin::Close(PIRP irp) {
    delete m_timer;
    m_timer = nullptr;
    return CTsPin::Close(irp);
}

ULONG CTsInputPin::PortIndex(const PathRecord* path) { return path->renderDevice; }

void CTsInputPin::OnPortOpened(PathRecord* path) {
    CBusInterface* bus = nullptr;
    // The bus is fetched once and then kept. If the fetch fails the pin still opens, and OnTimer
    // returns early on the null pointer.
    if (!m_registerBus && path->bridge && path->bridge->GetRegisterBus(&bus) == RES_OK)
        InterlockedExchangePointer((PVOID volatile*)&m_registerBus, bus);
}

void CTsInputPin::PrepareFrame(PortFrameRecord* record, PKSSTREAM_HEADER header) {
    // The port takes a frame-flags pointer as the end-of-stream mark.
    if (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) record->frameFlags = &header->OptionsFlags;
}

NTSTATUS CTsInputPin::Run() {
    NTSTATUS status = CTsPin::Run();
    if (!NT_SUCCESS(status) || !m_portStream) return status;
    COsServicesBase* os = m_os;
    COsTimer* timer = os ? os->CreateTimer() : nullptr;
    if (!timer) return STATUS_UNSUCCESSFUL;
    // Cleared before the new timer starts, so each run begins with its own quiet ticks.
    InterlockedExchange(&m_ticks, 0);
    delete m_timer;
    m_timer = timer;
    if (timer->Start(TS_INPUT_TIMER_MS, TRUE, this) != TIMER_ARMED) {
        delete m_timer;
        m_timer = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTsInputPin::Pause() {
    delete m_timer;
    m_timer = nullptr;
    return CTsPin::Pause();
}

void CTsInputPin::OnTimer() {
    CBusInterface* bus = m_registerBus;
    if (!m_portStream || !bus) return;
    // The increment returns the new count, so ticks 1 to 10 return here and tick 11, about 1.1
    // seconds into the run, is the first to write. Ticks without a stream or bus are not counted.
    if ((ULONG)InterlockedIncrement(&m_ticks) <= TS_INPUT_QUIET_TICKS) return;
    const ULONG address = TS_INPUT_NUDGE_REGISTER;
    const ULONG value = TS_INPUT_NUDGE_VALUE;
    bus->Write(&address, sizeof(address), &value, sizeof(value), 0);
}

bool CTsInputPin::FinishFrame(const PortFrameRecord& record, PKSSTREAM_POINTER clone) {
    UNREFERENCED_PARAMETER(record);
    PKSSTREAM_HEADER header = clone->StreamHeader;
    // The flag is tested before the header is reset below; clearing OptionsFlags first would lose
    // the event.
    if (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM)
        KsGenerateEvents(m_ksPin, &KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM, 0, nullptr, nullptr,
                         nullptr);
    header->DataUsed = 0;
    header->OptionsFlags = 0;
    header->PresentationTime.Time = 0;
    header->Duration = 0;
    return true;
}

NTSTATUS TsInputPinCreate(PKSPIN pin, PIRP irp) { return StreamPinCreate(pin, irp, new CTsInputPin()); }

NTSTATUS TsInputPinIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                             PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    if (!context || !irp || !pin || !callerRange || !dataSize) return STATUS_UNSUCCESSFUL;
    const bool transport = IsEqualGUID(callerRange->MajorFormat, KSDATAFORMAT_TYPE_STREAM) &&
                           (IsEqualGUID(callerRange->SubFormat, KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT) ||
                            IsEqualGUID(callerRange->SubFormat, KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT));
    if (transport) {
        *dataSize = RANGE_SIZE;
        // The size is stored before this check, so a transport range of, say, 88 bytes gets no
        // match yet reports 64. It does not fall through to the wildcard branch below.
        if (callerRange->FormatSize != RANGE_SIZE) return STATUS_NO_MATCH;
        // A zero-length buffer is a size query: the caller learns the 64 bytes from dataSize.
        if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
        if (!data) return STATUS_UNSUCCESSFUL;
        if (bufferSize < RANGE_SIZE) return STATUS_BUFFER_TOO_SMALL;
        RtlCopyMemory(data, callerRange, RANGE_SIZE);
        return STATUS_SUCCESS;
    }
    if (IsEqualGUID(callerRange->Specifier, GUID_NULL)) {
        *dataSize = RANGE_SIZE;
        if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
        // The whole range is written: a buffer below its size is refused.
        if (!data || bufferSize < RANGE_SIZE || !descriptorRange) return STATUS_BUFFER_TOO_SMALL;
        RtlCopyMemory(data, descriptorRange, RANGE_SIZE);
        // The copy brings the descriptor's own FormatSize along, so it is overwritten to agree
        // with the 64 bytes returned.
        static_cast<PKSDATARANGE>(data)->FormatSize = RANGE_SIZE;
        return STATUS_SUCCESS;
    }
    *dataSize = 0;
    return STATUS_NO_MATCH;
}
