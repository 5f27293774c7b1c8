// The main device filter's infrared code sets: the event that signals a code
// and the property that reads the last one.
#include "driver/streaming/IrNotifier.h"

#include "driver/streaming/CallerBuffer.h"
#include "driver/streaming/MainDeviceFilter.h"

namespace {

// What the last-code property reports per protocol: 20 bytes of the code,
// or more for the RC-5 and RC-6 clients, whose records are longer.
ULONG ReportedCodeSize(ULONG protocol) {
    if (protocol == IR_PROTOCOL_RC5) return 24;
    if (protocol >= IR_PROTOCOL_RC6_MODE0 && protocol <= IR_PROTOCOL_RC6_MODE6_LONG) return 28;
    return sizeof(IrDecoderCode);
}

// The notifier an event entry names (its data's notifier index).
CIrNotifier* NotifierOfEntry(CMainDeviceFilter* filter, const KSEVENT_ENTRY* entry) {
    if (!filter || !entry || !entry->EventData) return nullptr;
    const auto* data = reinterpret_cast<const IrCodeEventData*>(entry->EventData);
    return filter->Notifier(data->NotifierIndex);
}

} // namespace

CIrNotifier::CIrNotifier(PKSFILTER filter, IrDecoderOps* decoder) : m_filter(filter), m_decoder(decoder) {
    KeInitializeSpinLock(&m_codeLock);
}

CIrNotifier::~CIrNotifier() {
    if (IsEnabled()) Disable();
}

NTSTATUS CIrNotifier::Enable(ULONG protocol) {
    if (!m_decoder || !m_decoder->StartReceive) return STATUS_UNSUCCESSFUL;
    if (InterlockedCompareExchange(&m_enabled, 1, 0) != 0) return STATUS_UNSUCCESSFUL;
    // A new client starts with no code: the one kept from an earlier
    // registration was not received for it.
    KIRQL irql;
    KeAcquireSpinLock(&m_codeLock, &irql);
    m_lastCode = {};
    KeReleaseSpinLock(&m_codeLock, irql);
    const IrDecoderClient client = {protocol, &CIrNotifier::OnCode, this, 1, &CIrNotifier::OnCode, this, 0};
    if (m_decoder->StartReceive(m_decoder, &client) != RES_OK) {
        InterlockedExchange(&m_enabled, 0);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CIrNotifier::Disable() {
    if (InterlockedCompareExchange(&m_enabled, 0, 1) != 1) return STATUS_UNSUCCESSFUL;
    if (m_decoder && m_decoder->StopReceive) m_decoder->StopReceive(m_decoder);
    return STATUS_SUCCESS;
}

void CIrNotifier::ForgetDecoder() {
    if (IsEnabled() && m_decoder && m_decoder->StopReceive) m_decoder->StopReceive(m_decoder);
    m_decoder = nullptr;
}

IrDecoderCode CIrNotifier::LastCode() {
    KIRQL irql;
    KeAcquireSpinLock(&m_codeLock, &irql);
    const IrDecoderCode code = m_lastCode;
    KeReleaseSpinLock(&m_codeLock, irql);
    return code;
}

VOID CIrNotifier::OnCode(ULONG kind, const IrDecoderCode* record, PVOID context) {
    auto* notifier = static_cast<CIrNotifier*>(context);
    if (kind != 1 || !notifier || !notifier->m_filter || !record) return;
    KIRQL irql;
    KeAcquireSpinLock(&notifier->m_codeLock, &irql);
    notifier->m_lastCode = *record;
    KeReleaseSpinLock(&notifier->m_codeLock, irql);
    KsGenerateEvents(notifier->m_filter, &EVENTSETID_IR_CODE, 0, 0, nullptr, nullptr, nullptr);
}

NTSTATUS IrCodeEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    if (!irp || !eventData || !entry) return STATUS_UNSUCCESSFUL;
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    const auto* data = reinterpret_cast<const IrCodeEventData*>(eventData);
    CIrNotifier* notifier = filter ? filter->Notifier(data->NotifierIndex) : nullptr;
    if (!notifier || notifier->IsEnabled()) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = KsDefaultAddEventHandler(irp, eventData, entry);
    if (!NT_SUCCESS(status)) return status;
    if (!filter->GetDeviceFromIrp(irp) || !NT_SUCCESS(notifier->Enable(data->ClientParameter))) {
        RemoveEntryList(&entry->ListEntry);
        InitializeListHead(&entry->ListEntry);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// The notifier of the entry's own index is the one unregistered, so that
// with two decoders removing one event never touches the other's client.
void IrCodeEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    if (!fileObject || !entry) return;
    auto* ksFilter = static_cast<PKSFILTER>(KsGetObjectFromFileObject(fileObject));
    CMainDeviceFilter* filter = MainDeviceFilterOf(ksFilter);
    CIrNotifier* notifier = NotifierOfEntry(filter, entry);
    if (!notifier || !notifier->IsEnabled() || !filter->GetDevice(ksFilter)) return;
    RemoveEntryList(&entry->ListEntry);
    InitializeListHead(&entry->ListEntry);
    notifier->Disable();
}

NTSTATUS IrCodeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    const auto* r = reinterpret_cast<const IrCodeRequest*>(request);
    CIrNotifier* notifier = filter->Notifier(r->NotifierIndex);
    if (!notifier || !notifier->IsEnabled()) return STATUS_UNSUCCESSFUL;
    if (r->BufferLength > MAIN_DEVICE_MAX_BUFFER) return STATUS_INVALID_PARAMETER;
    CCallerBuffer buffer;
    NTSTATUS status = buffer.Lock(r->BufferAddress, r->BufferLength);
    if (!NT_SUCCESS(status) || !buffer.Address()) return STATUS_INSUFFICIENT_RESOURCES;

    const IrDecoderCode code = notifier->LastCode();
    const ULONG size = ReportedCodeSize(code.Protocol);
    *static_cast<ULONG*>(data) = size;
    if (size > buffer.Length()) return STATUS_INSUFFICIENT_RESOURCES;
    // The notifier keeps 20 bytes; the rest of the reported size is zero, so
    // no other memory reaches the caller.
    RtlZeroMemory(buffer.Address(), size);
    RtlCopyMemory(buffer.Address(), &code, sizeof(code));
    return STATUS_SUCCESS;
}
