/*
 * Fills client buffers in software from words the audio decoder delivers on an interrupt. Process
 * clones the stream pointer of each arriving buffer and lists it; Deferred calls OnInterrupt,
 * which writes into the oldest listed buffer and completes it by deleting its clone. The two sides
 * share the frame list under the spin lock. Acquire must succeed before Run, since it finds the
 * controller, vector and adapter record that Run uses. Pause, Release and Close hand unfinished
 * buffers back empty, and the free functions at the end connect the pin to KS.
 */
#include "driver/streaming/CustomStreamPin.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FrameList.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

constexpr ULONG CUSTOM_RANGE_BYTES = 64;
constexpr ULONG WORD_PAIR_BYTES = 2 * sizeof(ULONG);

// The stream pointer of a record taken off the list goes back with no data.
void GiveBackEmpty(const PortFrameRecord& record) {
    // The clone keeps the frame referenced, so deleting it is what lets KS complete the buffer.
    // The header has to be written before that; a DataUsed of 0 hides words already stored in a
    // partly filled buffer.
    auto* clone = static_cast<PKSSTREAM_POINTER>(record.streamPointer);
    if (!clone) return;
    PKSSTREAM_HEADER header = clone->StreamHeader;
    header->DataUsed = 0;
    header->Duration = 0;
    header->OptionsFlags = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    KsStreamPointerDelete(clone);
}

} // namespace

CCustomStreamPin::CCustomStreamPin() : CStreamPin(RESOURCE_CUSTOM_STREAM) {}

CCustomStreamPin::~CCustomStreamPin() {
    // Covers an object deleted without Close. Close clears the flag, so the handler is not
    // unregistered twice.
    if (m_registered && m_controller) m_controller->UnregisterHandler(m_vector, this);
    m_registered = 0;
    delete m_frames;
    m_frames = nullptr;
}

NTSTATUS CCustomStreamPin::Init(PKSPIN pin, PIRP irp) {
    // A pin pointer already stored means Init has run before, even if it failed, and a second call
    // is refused.
    if (!pin || !irp || m_ksPin) return STATUS_UNSUCCESSFUL;
    m_ksPin = pin;
    PKSFILTER filter = KsPinGetParentFilter(pin);
    m_filterContext = filter ? static_cast<CPoolObject*>(filter->Context) : nullptr;
    CStreamingDevice* device = GetDevice(pin);
    m_os = device ? device->GetOsServices() : nullptr;
    if (!m_filterContext || !m_os) return STATUS_UNSUCCESSFUL;
    m_lock = m_os->CreateSpinLock();
    return m_lock ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CCustomStreamPin::Close(PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    // The handler goes first because OnInterrupt uses the clock, the lock and the list deleted
    // below. GiveBackAll comes before those deletes since it needs both the list and the lock.
    if (m_registered && m_controller) m_controller->UnregisterHandler(m_vector, this);
    m_registered = 0;
    GiveBackAll();
    delete m_clock;
    m_clock = nullptr;
    delete m_lock;
    m_lock = nullptr;
    delete m_frames;
    m_frames = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS CCustomStreamPin::Acquire() {
    const PKSDATAFORMAT format = m_ksPin ? m_ksPin->ConnectionFormat : nullptr;
    // The subtype is checked here because CustomStreamSetDataFormat looks at the format's size
    // alone.
    if (!format || !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_CUSTOM_STREAM)) return STATUS_UNSUCCESSFUL;
    PathRecord* path = GetPathFromPin(m_ksPin);
    if (!path || !GetDevice(m_ksPin) || !path->bridge || !path->pinInterrupt || path->pinInterrupt->status != RES_OK)
        return STATUS_UNSUCCESSFUL;
    m_config = path->pinInterrupt;
    m_bridge = path->bridge;
    m_vector = m_config->vector;
    m_mode = m_config->mode;
    CInterruptController* controller = nullptr;
    if (m_bridge->GetInterruptController(&controller) != RES_OK || !controller) return STATUS_UNSUCCESSFUL;
    m_controller = controller;
    // The clock and the list are kept if a previous Acquire made them. A clock that reports a bad
    // status is deleted, so the next Acquire tries again.
    if (!m_clock) {
        m_clock = new CPinClock(m_ksPin);
        if (!m_clock || m_clock->Status() != RES_OK) {
            delete m_clock;
            m_clock = nullptr;
            return STATUS_UNSUCCESSFUL;
        }
    }
    if (!m_frames) {
        m_frames = new CFrameList();
        if (!m_frames) return STATUS_UNSUCCESSFUL;
    }
    // Buffers still listed from before go back rather than being lost.
    GiveBackAll();
    if (m_frames->Reserve(CUSTOM_STREAM_LIST_RESERVE) != RES_OK) return STATUS_UNSUCCESSFUL;
    // Makes the next completed buffer carry the discontinuity flag; OnInterrupt clears it after
    // that one.
    m_firstFrame = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CCustomStreamPin::Run() {
    if (!m_controller || !m_config) return STATUS_UNSUCCESSFUL;
    // The handler is registered before the decoder's events are enabled, so the first event
    // already finds it. Without an adapter the pin still runs, but OnInterrupt returns before
    // touching a buffer.
    if (m_controller->RegisterHandler(m_vector, m_mode, this) != RES_OK) return STATUS_UNSUCCESSFUL;
    m_registered = 1;
    if (m_config->status == RES_OK && m_config->audioAdapter)
        (void)m_config->audioAdapter->EnableEvents(CUSTOM_STREAM_EVENT_KIND, 1);
    return STATUS_SUCCESS;
}

NTSTATUS CCustomStreamPin::Pause() {
    // A pin that is not running has nothing to stop here, and its listed buffers stay listed.
    if (!m_ksPin || m_ksPin->DeviceState != KSSTATE_RUN) return STATUS_SUCCESS;
    if (m_registered && m_controller) {
        m_controller->UnregisterHandler(m_vector, this);
        m_registered = 0;
    }
    if (m_config && m_config->status == RES_OK && m_config->audioAdapter)
        (void)m_config->audioAdapter->EnableEvents(CUSTOM_STREAM_EVENT_KIND, 0);
    GiveBackAll();
    return STATUS_SUCCESS;
}

NTSTATUS CCustomStreamPin::Release() {
    GiveBackAll();
    delete m_clock;
    m_clock = nullptr;
    return STATUS_SUCCESS;
}

void CCustomStreamPin::GiveBackAll() {
    // Does nothing before the list and the lock exist, so Acquire, Pause, Release and Close can
    // call it without checking.
    if (!m_frames || !m_lock) return;
    while (true) {
        PortFrameRecord record;
        // The lock covers just the removal. The record is then this call's own, and the KS call
        // that may complete the buffer runs without the lock.
        m_lock->Acquire();
        const bool taken = m_frames->RemoveFirst(&record);
        m_lock->Release();
        if (!taken) return;
        GiveBackEmpty(record);
    }
}

NTSTATUS CCustomStreamPin::Process() {
    if (!m_frames || !m_lock) return STATUS_UNSUCCESSFUL;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) return STATUS_UNSUCCESSFUL;
    PKSSTREAM_POINTER clone = nullptr;
    if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone)) || !clone) return STATUS_UNSUCCESSFUL;
    PKSSTREAM_HEADER header = clone->StreamHeader;
    // A buffer must be exactly 400 bytes, because OnInterrupt reports m_frameBytes as the used
    // length of every buffer it fills.
    if (!header || header->FrameExtent != m_frameBytes || !header->Data) {
        KsStreamPointerDelete(clone);
        return STATUS_UNSUCCESSFUL;
    }
    PortFrameRecord record = {};
    record.frameExtent = header->FrameExtent;
    record.dataUsed = 0;
    record.data = header->Data;
    record.streamPointer = clone;
    record.state = 0;

    // The list grows outside the lock; the DPC only takes records off it.
    if (m_frames->Count() == m_frames->Capacity()) {
        ULONG capacity = m_frames->Capacity() * 2 + CUSTOM_STREAM_LIST_RESERVE;
        PortFrameRecord* storage = CFrameList::AllocateStorage(capacity);
        if (!storage) {
            KsStreamPointerDelete(clone);
            return STATUS_UNSUCCESSFUL;
        }
        m_lock->Acquire();
        // After the swap the local variables hold the old storage, which is freed once the lock is
        // released.
        m_frames->SwapStorage(&storage, &capacity);
        m_lock->Release();
        CFrameList::FreeStorage(storage);
    }
    m_lock->Acquire();
    const bool listed = m_frames->Append(record);
    m_lock->Release();
    if (!listed) {
        KsStreamPointerDelete(clone);
        return STATUS_UNSUCCESSFUL;
    }
    // The leading edge moves on once the record is listed; the clone keeps the frame from
    // completing until it is deleted.
    KsStreamPointerAdvance(leading);
    return STATUS_SUCCESS;
}

RESULT CCustomStreamPin::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return RES_OK;
}

RESULT CCustomStreamPin::Deferred(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    // The interrupt's work is done here, while Service merely returns success.
    return OnInterrupt();
}

RESULT CCustomStreamPin::OnInterrupt() {
    if (!m_frames || !m_config || !m_lock) return RES_NOT_INITIALIZED;
    if (m_config->status != RES_OK || !m_config->audioAdapter) return RES_OK;
    // The decoder is read before the lock is taken. If no buffer is listed, the pair of words is
    // dropped.
    ULONG first = 0, second = 0;
    if (m_config->audioAdapter->GetOutputInfo(&first, &second) != RES_OK) return RES_OK;

    PortFrameRecord done;
    m_lock->Acquire();
    if (m_frames->Empty()) {
        m_lock->Release();
        return RES_OK;
    }
    PortFrameRecord& oldest = m_frames->At(0);
    // A record without a stream pointer has no buffer to complete, so it is just taken off the
    // list.
    if (!oldest.streamPointer) {
        m_frames->RemoveFirst(nullptr);
        m_lock->Release();
        return RES_OK;
    }
    // Each pair takes 8 bytes, so a 400-byte buffer needs 50 interrupts. The 50th starts at offset
    // 392 and leaves no room for another pair, so control falls through to completion.
    if (oldest.frameExtent >= oldest.dataUsed + WORD_PAIR_BYTES) {
        auto* words = reinterpret_cast<ULONG*>(static_cast<PUCHAR>(oldest.data) + oldest.dataUsed);
        words[0] = first;
        words[1] = second;
        oldest.dataUsed += WORD_PAIR_BYTES;
        if (oldest.frameExtent >= oldest.dataUsed + WORD_PAIR_BYTES) {
            m_lock->Release();
            return RES_OK;
        }
    }
    // Removed under the same hold of the lock that filled it, so GiveBackAll cannot take the same
    // record.
    m_frames->RemoveFirst(&done);
    m_lock->Release();

    LONGLONG time = 0;
    if (!m_clock || m_clock->GetTime(&time) != RES_OK) time = 0;
    auto* clone = static_cast<PKSSTREAM_POINTER>(done.streamPointer);
    PKSSTREAM_HEADER header = clone->StreamHeader;
    header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    header->PresentationTime.Time = time;
    header->DataUsed = m_frameBytes;
    if (m_firstFrame) {
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        m_firstFrame = 0;
    }
    KsStreamPointerDelete(clone);
    // The TRUE asks KS to process asynchronously, as this runs at DPC level; Process can then list
    // further buffers.
    KsPinAttemptProcessing(m_ksPin, TRUE);
    return RES_OK;
}

// --- dispatch -------------------------------------------------------------------------------

NTSTATUS CustomStreamPinCreate(PKSPIN pin, PIRP irp) {
    if (!pin) return STATUS_UNSUCCESSFUL;
    auto* object = new CCustomStreamPin();
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    // The class has two bases and Context is a void pointer, so the CStreamPin pointer is stored
    // explicitly; whoever reads it back must cast to that same type.
    pin->Context = static_cast<CStreamPin*>(object);
    const NTSTATUS status = object->Init(pin, irp);
    if (!NT_SUCCESS(status)) {
        delete object;
        pin->Context = nullptr;
    }
    return status;
}

NTSTATUS CustomStreamIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange,
                               PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    UNREFERENCED_PARAMETER(context);
    if (!irp || !pin || !callerRange || !descriptorRange || !dataSize) return STATUS_UNSUCCESSFUL;
    *dataSize = CUSTOM_RANGE_BYTES;
    // The size is already reported by now, so a caller passing a zero buffer size learns that 64
    // bytes are needed and can call again. KS data ranges and formats share one layout, so the
    // descriptor's range is copied out as the resulting format.
    if (callerRange->FormatSize != CUSTOM_RANGE_BYTES) return STATUS_NO_MATCH;
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (!data) return STATUS_UNSUCCESSFUL;
    if (bufferSize < CUSTOM_RANGE_BYTES) return STATUS_BUFFER_TOO_SMALL;
    RtlCopyMemory(data, descriptorRange, CUSTOM_RANGE_BYTES);
    return STATUS_SUCCESS;
}

NTSTATUS CustomStreamSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList,
                                   const KSDATARANGE* dataRange, const KSDATARANGE* attributeRange) {
    UNREFERENCED_PARAMETER(oldFormat);
    UNREFERENCED_PARAMETER(oldAttributeList);
    UNREFERENCED_PARAMETER(dataRange);
    UNREFERENCED_PARAMETER(attributeRange);
    if (!pin) return STATUS_UNSUCCESSFUL;
    // The format can be set while the pin is stopped and is refused in every other state.
    if (pin->DeviceState != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    if (!pin->ConnectionFormat || pin->ConnectionFormat->FormatSize != CUSTOM_RANGE_BYTES) return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// The entries are positional. Close, process and state changes go through the shared StreamPin
// functions, which is why Context must hold the base pointer.
const KSPIN_DISPATCH CustomStreamPinDispatch = {CustomStreamPinCreate,     StreamPinClose,
                                                StreamPinProcess,          nullptr,
                                                CustomStreamSetDataFormat, StreamPinSetDeviceState,
                                                nullptr,                   nullptr,
                                                nullptr,                   nullptr};

// The third value is the sample size, the same 400 bytes Process demands of each buffer.
KSDATARANGE CustomStreamRange = {{CUSTOM_RANGE_BYTES, 0, CUSTOM_STREAM_FRAME_BYTES, 0, KSDATAFORMAT_TYPE_STREAM,
                                  KSDATAFORMAT_SUBTYPE_CUSTOM_STREAM, KSDATAFORMAT_SPECIFIER_NONE}};
