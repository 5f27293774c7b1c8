/*
 * Serves the PBDA name/value table and the MMI dialog events to kernel streaming clients. GetValue
 * answers from the table, from a command URL that loads a page and may run a survey on it, or from
 * an asset file; SetValue stores a value or, for the two MMI method names, queues an open-dialog
 * event. With a registration made through AddEvent, a client fetches that event with GetEventData
 * and gives it back by number with CompleteEvent. Lock() guards table values and event queues,
 * while a separate command lock serializes URL commands and the texts remembered from them.
 */
#include "driver/streaming/PbdaService.h"

#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsThread.h"
#include "driver/frame/registry/Registry.h"

// {85DAC915-E593-410D-8471-D6812105F28E}
const GUID PBDA_OPEN_MMI_EVENT_ID = {0x85DAC915, 0xE593, 0x410D, {0x84, 0x71, 0xD6, 0x81, 0x21, 0x05, 0xF2, 0x8E}};
// {27B378EC-6F64-48B9-9325-B9C3CDCC718E}
const GUID PBDA_MMI_DIALOG_TYPE = {0x27B378EC, 0x6F64, 0x48B9, {0x93, 0x25, 0xB9, 0xC3, 0xCD, 0xCC, 0x71, 0x8E}};

namespace {

constexpr ULONG NOT_SET = 0xFFFFFFFF;
constexpr ULONG SURVEY_MULTIPLIER = 1000;

// Method layouts: the KSMETHOD, then the method's own fields.
constexpr ULONG GETVALUE_NAME_OFFSET = 40;
// A KSMETHOD takes 24 bytes (a GUID and two ULONGs), so offset 24 is the first field of the
// method's own. Name and value text follow each other from offset 48, with their lengths given in
// bytes.
constexpr ULONG SETVALUE_DIALOG_REQUEST_OFFSET = 24;
constexpr ULONG SETVALUE_NAME_LENGTH_OFFSET = 40;
constexpr ULONG SETVALUE_VALUE_LENGTH_OFFSET = 44;
constexpr ULONG SETVALUE_NAME_OFFSET = 48;
// SetValue subtracts 55 from the method length in unsigned arithmetic, so this minimum must stay
// at 55 or more or the bounds check would wrap.
constexpr ULONG SETVALUE_MIN_METHOD = 56;
constexpr ULONG INDEX_OFFSET = 24;
constexpr ULONG COMPLETE_NUMBER_OFFSET = 24;
constexpr ULONG COMPLETE_MIN_METHOD = 32;

// Value and name outputs: {u32 status, u32 size, bytes}; the reported size
// counts the header as 11.
constexpr ULONG VALUE_HEADER = 8;
// A seven-character value such as "0.99.01" takes 16 bytes with its terminator, and Information is
// then 16 + 11 = 27.
constexpr ULONG VALUE_INFORMATION_EXTRA = 11;
constexpr ULONG SIZE_QUERY_INFORMATION = 12;
// Event data: {u32 status, u32 number, GUID id, u32 payload length, payload}.
constexpr ULONG EVENT_DATA_HEADER = 28;
constexpr ULONG EVENT_DATA_MIN_OUTPUT = 32;
// Three more than the header: an event with a 100-byte payload fills 128 bytes but asks for an
// output of 131.
constexpr ULONG EVENT_DATA_EXTRA = 31;
// Open-MMI payload: {u32 dialog number, u32 dialog request, GUID dialog
// type, u16 URL length, 8-bit URL with its NUL}, URL length + 28 bytes.
constexpr ULONG OPEN_MMI_URL_OFFSET = 26;
constexpr ULONG OPEN_MMI_EXTRA = 28;

const WCHAR kImagesFolder[] = u"Images\\";
const WCHAR kDiagnosticsPageFile[] = u"DiagnosticsPage.mcml";
const WCHAR kDiagnosticsReadyFile[] = u"DiagnosticsReady.mcml";

ULONG& Word(PVOID block, ULONG offset) { return *reinterpret_cast<ULONG*>(static_cast<PUCHAR>(block) + offset); }

// The method structure travels as the IRP's input buffer and the reply as its output buffer, so
// these two lengths bound what may be read from the request and written to the data.
void MethodLengths(PIRP irp, ULONG* method, ULONG* output) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    *method = stack->Parameters.DeviceIoControl.InputBufferLength;
    *output = stack->Parameters.DeviceIoControl.OutputBufferLength;
}

// An empty text takes no bytes at all, not even a terminator; five characters take 12.
ULONG ValueBytes(ULONG chars) { return chars ? chars * sizeof(WCHAR) + sizeof(WCHAR) : 0; }

// Copies a text into a buffer of PBDA_TEXT_CHARS characters, cut to what
// the buffer holds with its terminator.
void CopyText(PWSTR to, PCWSTR from) {
    ULONG n = 0;
    for (; from[n] && n < PBDA_TEXT_CHARS - 1; ++n) to[n] = from[n];
    to[n] = 0;
}

// The file of an asset name: "Images\" followed by the rest of the name.
// False when the path and its terminator do not fit PBDA_TEXT_CHARS: a cut
// name would name another file.
bool AssetFile(PCWSTR rest, PWSTR file) {
    const ULONG folder = WideLength(kImagesFolder);
    // The folder is 7 characters long, so the rest may have at most PBDA_TEXT_CHARS - 8, which
    // leaves the last place for the terminator.
    const ULONG room = PBDA_TEXT_CHARS - folder;
    const ULONG chars = BoundedWideLength(rest, room);
    if (chars >= room) return false;
    RtlCopyMemory(file, kImagesFolder, (SIZE_T)folder * sizeof(WCHAR));
    RtlCopyMemory(file + folder, rest, (SIZE_T)chars * sizeof(WCHAR));
    file[folder + chars] = 0;
    return true;
}

} // namespace

// --- construction ------------------------------------------------------------------------

CPbdaService::CPbdaService(ULONG pathIndex, COsServicesBase* os, ULONG standard) : m_os(os), m_standard(standard) {
    SetPathIndex(pathIndex);
    KeInitializeEvent(&m_work, NotificationEvent, FALSE);
    KeInitializeEvent(&m_stop, NotificationEvent, FALSE);
    // Starts signalled, meaning free. Being a synchronization event it lets one waiter through per
    // KeSetEvent, which makes it work as a mutex.
    KeInitializeEvent(&m_commandLock, SynchronizationEvent, TRUE);
    // 0xFFFFFFFF marks a slot word that has no value yet; word 1 is the multiplier and is valid
    // from the start.
    for (auto& slot : m_slots) {
        for (ULONG& word : slot) word = NOT_SET;
        slot[1] = SURVEY_MULTIPLIER;
    }
    // Each early return from here on skips the RES_OK at the end, so a half-built service can be
    // told by its status. The destructor releases whatever had been created by then.
    if (!os) return;
    m_delay = os->CreateDelay();
    m_registry = os->CreateRegistry(nullptr);
    m_thread = os->CreateThread();
    if (!m_delay || !m_registry || !m_thread || !FillTable()) return;
    const char* subkey = standard == TUNER_STANDARD_DMBTH ? "PBDA\\DMBTH" : "PBDA\\DVBT";
    for (ULONG i = 0; subkey[i]; ++i) m_subkey[i] = subkey[i];
    m_registry->ReadDword("GPNVConfig", &m_gpnvConfig, m_subkey, 0);
    if (m_gpnvConfig == 0) {
        // Both MMI methods off: their names no longer match a request.
        WideFree(m_table[GPNV_SYSTEM_SETUP].name);
        WideFree(m_table[GPNV_SYSTEM_DIAGNOSTICS].name);
        m_table[GPNV_SYSTEM_SETUP].name = WideDuplicate(GPNV_NAME_UNUSED_SETUP, WideLength(GPNV_NAME_UNUSED_SETUP));
        m_table[GPNV_SYSTEM_DIAGNOSTICS].name =
            WideDuplicate(GPNV_NAME_UNUSED_DIAGNOSTICS, WideLength(GPNV_NAME_UNUSED_DIAGNOSTICS));
        if (!m_table[GPNV_SYSTEM_SETUP].name || !m_table[GPNV_SYSTEM_DIAGNOSTICS].name) return;
    }
    m_eventQueue.SetOwner(this);
    m_updateQueue.SetOwner(this);
    SetEventQueue(&m_eventQueue);
    // Set last, once the table is complete and both queues know their owner.
    m_status = RES_OK;
}

// Entries are heap copies because KeepValue and the destructor free them, which static text would
// not survive. On a failed allocation the remaining entries stay unfilled and the constructor
// gives up.
bool CPbdaService::FillTable() {
    for (ULONG i = 0; i < GPNV_ENTRY_COUNT; ++i) {
        PCWSTR name = GpnvDefaultName(i);
        PCWSTR value = GpnvDefaultValue(i, m_standard);
        m_table[i].name = WideDuplicate(name, WideLength(name));
        m_table[i].value = WideDuplicate(value, WideLength(value));
        if (!m_table[i].name || !m_table[i].value) return false;
    }
    return true;
}

CPbdaService::~CPbdaService() {
    for (GpnvEntry& entry : m_table) {
        WideFree(entry.name);
        WideFree(entry.value);
        entry = {};
    }
    if (m_thread) {
        // The worker is told to stop and joined before the delay and registry objects are deleted,
        // so it cannot be running when they go.
        KeSetEvent(&m_stop, 0, FALSE);
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
        KeClearEvent(&m_work);
        KeClearEvent(&m_stop);
    }
    delete m_delay;
    delete m_registry;
    m_eventQueue.Close();
    m_updateQueue.Close();
}

// --- the table -----------------------------------------------------------------------

LONG CPbdaService::FindName(PCWSTR name, bool ignoreCase) const {
    for (ULONG i = 0; i < GPNV_ENTRY_COUNT; ++i) {
        PCWSTR entry = m_table[i].name;
        // A null name is skipped rather than compared. GetValue looks names up without regard to
        // case, SetValue with exact case.
        if (entry && (ignoreCase ? WideEqualNoCase(entry, name) : WideEqual(entry, name))) return (LONG)i;
    }
    return -1;
}

// The copy is made before the entry is touched, so when memory runs out the old value stays in
// place and false is returned.
bool CPbdaService::ReplaceValue(ULONG index, const WCHAR* text, ULONG chars) {
    PWSTR copy = WideDuplicate(text, chars);
    if (!copy) return false;
    KeepValue(index, copy);
    return true;
}

// Takes ownership of value, which must come from the same allocator as the other entries because
// WideFree releases it later.
void CPbdaService::KeepValue(ULONG index, PWSTR value) {
    // Under the lock: a concurrent GetValue copies values under it.
    Lock();
    PWSTR old = m_table[index].value;
    m_table[index].value = value;
    Unlock();
    // Freed after the swap and outside the lock: a reader that saw the old pointer held the lock
    // and has finished copying, and later readers find the new one.
    WideFree(old);
}

// Waiting on an event does not raise the IRQL, so the holder can still read page files, which
// ReadFileOf does only at PASSIVE_LEVEL.
void CPbdaService::AcquireCommandLock() {
    KeWaitForSingleObject(&m_commandLock, Executive, KernelMode, FALSE, nullptr);
}

void CPbdaService::ReleaseCommandLock() { KeSetEvent(&m_commandLock, IO_NO_INCREMENT, FALSE); }

ULONG CPbdaService::SurveyFrequency(ULONG slot) const {
    // An index past the slots gives 0, while a slot that has not been filled gives 0xFFFFFFFF, so
    // a caller must tell both from a real frequency.
    return slot < PBDA_SURVEY_SLOTS ? (ULONG)ReadAcquire((LONG const volatile*)&m_slots[slot][0]) : 0;
}

// --- name/value methods -------------------------------------------------------------------

NTSTATUS CPbdaService::GetValue(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The name is tried against the table first, then against the command prefix, then against the
    // asset prefix. When nothing matches, the call still returns STATUS_SUCCESS and the status
    // word in the output says the name was not found.
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    if (!data || outputLength == 0) {
        irp->IoStatus.Information = SIZE_QUERY_INFORMATION;
        return STATUS_MORE_ENTRIES;
    }
    if (outputLength < VALUE_INFORMATION_EXTRA) {
        irp->IoStatus.Information = VALUE_INFORMATION_EXTRA;
        return STATUS_BUFFER_OVERFLOW;
    }
    // The caller's size, and never more than its buffer holds.
    ULONG capacity = outputLength >= VALUE_HEADER ? outputLength - VALUE_HEADER : 0;
    // The output has at least 11 bytes at this point, so its second word can be read. On input it
    // holds the room the caller offers, on output the size of the value.
    if (Word(data, 4) < capacity) capacity = Word(data, 4);
    auto* out = static_cast<PUCHAR>(data) + VALUE_HEADER;

    NTSTATUS result = STATUS_SUCCESS;
    ULONG statusWord = PBDA_STATUS_NAME_NOT_FOUND;
    ULONG size = 0;
    // The name must end within the method.
    const ULONG maxChars =
        methodLength > GETVALUE_NAME_OFFSET ? (methodLength - GETVALUE_NAME_OFFSET) / sizeof(WCHAR) : 0;
    auto* name = reinterpret_cast<PCWSTR>(reinterpret_cast<PUCHAR>(request) + GETVALUE_NAME_OFFSET);
    // With a method of 60 bytes there is room for 10 characters, and one of them must be the
    // terminator, so a name of up to 9 is accepted. Without this test the lookups would read past
    // the request.
    const bool terminated = maxChars && BoundedWideLength(name, maxChars) < maxChars;

    // Copies a value into the output when it fits the caller's size.
    auto reply = [&](const WCHAR* text, ULONG chars) {
        // The size is recorded even when the value does not fit, so the caller learns how much to
        // offer next time. Nothing is copied in that case.
        statusWord = 0;
        size = ValueBytes(chars);
        if (size > capacity)
            result = STATUS_BUFFER_OVERFLOW;
        else if (size) {
            RtlCopyMemory(out, text, (SIZE_T)size - sizeof(WCHAR));
            RtlZeroMemory(out + size - sizeof(WCHAR), sizeof(WCHAR));
        }
    };

    WCHAR file[PBDA_TEXT_CHARS];
    const LONG index = terminated ? FindName(name, true) : -1;
    if (index >= 0) {
        StopSurveyWorker();
        // This page is read from its file again for each request. When the file cannot be read,
        // the entry keeps the value it had.
        if (index == (LONG)GPNV_DIAGNOSTICS_READY_PAGE) {
            if (PWSTR page = LoadPage(true, kDiagnosticsReadyFile)) {
                ReplaceValue(index, page, WideLength(page));
                WideFree(page);
            }
        }
        // The value is copied out while the lock is held, because KeepValue may replace and free
        // it as soon as the lock is released.
        Lock();
        PCWSTR value = m_table[index].value;
        reply(value, WideLength(value));
        Unlock();
    } else if (terminated && WideStartsWithNoCase(name, PBDA_COMMAND_PREFIX)) {
        PWSTR text = nullptr;
        AcquireCommandLock();
        // A null text gives a found but empty value: status word 0 and size 0.
        if (RunCommand(irp, name, &text)) reply(text, text ? WideLength(text) : 0);
        ReleaseCommandLock();
        WideFree(text);
    } else if (terminated && WideStartsWithNoCase(name, PBDA_ASSET_PREFIX) &&
               // An asset path longer than its buffer names no file: not found.
               AssetFile(name + WideLength(PBDA_ASSET_PREFIX), file)) {
        // Only the remembered name needs the command lock. The page is then loaded through the
        // local copy, which another request cannot overwrite.
        AcquireCommandLock();
        CopyText(m_lastAsset, file);
        ReleaseCommandLock();
        PWSTR text = LoadPage(false, file);
        // The first character of an asset file is its byte-order mark.
        const ULONG chars = text ? WideLength(text) : 0;
        // Skips the mark in the reply but keeps the original pointer for WideFree: a file of 10
        // characters answers with 9, and one holding nothing but the mark answers empty.
        reply(chars ? text + 1 : text, chars ? chars - 1 : 0);
        WideFree(text);
    }
    Word(data, 0) = statusWord;
    Word(data, 4) = size;
    irp->IoStatus.Information = size + VALUE_INFORMATION_EXTRA;
    return result;
}

// The caller must hold the command lock, since the last command, file and city are overwritten
// here. False means the cmd parameter is neither LFILE nor SCAN; a known command whose page cannot
// be loaded returns true with a null text. The caller owns and frees the text.
bool CPbdaService::RunCommand(PIRP irp, PCWSTR url, PWSTR* text) {
    CopyText(m_lastCommand, url);
    PCWSTR parameters = url + WideLength(PBDA_COMMAND_PREFIX);
    const bool load = UrlParameterEquals(parameters, u"cmd", u"LFILE");
    const bool scan = !load && UrlParameterEquals(parameters, u"cmd", u"SCAN");
    if (!load && !scan) return false;
    GetUrlParameter(parameters, u"filename", m_lastFile);
    *text = LoadPage(false, m_lastFile);
    if (scan) {
        GetUrlParameter(parameters, u"city", m_lastCity);
        // The page is the answer: a survey that cannot run (no path, a page
        // without its markers) leaves it as it is, and the caller still
        // gets it; an unreadable page is an empty value.
        if (*text) (void)Survey(irp, *text);
    }
    return true;
}

NTSTATUS CPbdaService::SetValue(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    irp->IoStatus.Information = sizeof(ULONG);
    if (methodLength < SETVALUE_MIN_METHOD) return STATUS_UNSUCCESSFUL;
    if (!data || outputLength < sizeof(ULONG)) return STATUS_BUFFER_OVERFLOW;
    // Stored before the lengths are checked, so a request whose name or value is ignored still
    // returns a defined status word of 0.
    Word(data, 0) = 0;
    auto* method = reinterpret_cast<PUCHAR>(request);
    const ULONG nameLength = Word(method, SETVALUE_NAME_LENGTH_OFFSET);
    const ULONG valueLength = Word(method, SETVALUE_VALUE_LENGTH_OFFSET);
    // Name and value must lie within the method; the lengths come from the
    // caller, so they are added without wrapping.
    if ((ULONG64)nameLength + valueLength + 2 > (ULONG64)methodLength - 55) return STATUS_SUCCESS;

    PWSTR name = WideDuplicate(reinterpret_cast<const WCHAR*>(method + SETVALUE_NAME_OFFSET),
                               nameLength / sizeof(WCHAR));
    PWSTR value = WideDuplicate(reinterpret_cast<const WCHAR*>(method + SETVALUE_NAME_OFFSET + nameLength),
                                valueLength / sizeof(WCHAR));
    // When either copy failed the index stays -1 and only the cleanup runs. The same path takes
    // the MMI method names while GPNVConfig is 0, because the table no longer contains them.
    const LONG index = name && value ? FindName(name, false) : -1;
    if (index >= 0) {
        const ULONG dialogRequest = Word(method, SETVALUE_DIALOG_REQUEST_OFFSET);
        if (WideEqual(name, GPNV_NAME_SYSTEM_SETUP)) {
            QueueOpenMmi(dialogRequest, m_table[GPNV_SETUP_PAGE].name);
            Word(data, 0) = PBDA_OPEN_MMI_REQUESTED;
        } else if (WideEqual(name, GPNV_NAME_SYSTEM_DIAGNOSTICS)) {
            // The entry is refreshed before the event is queued, so a client that reacts to the
            // event by asking for this URL gets the new page. Without a file the earlier text is
            // served.
            if (PWSTR page = LoadPage(true, kDiagnosticsPageFile)) {
                ReplaceValue(GPNV_DIAGNOSTICS_PAGE, page, WideLength(page));
                WideFree(page);
            }
            QueueOpenMmi(dialogRequest, m_table[GPNV_DIAGNOSTICS_PAGE].name);
            Word(data, 0) = PBDA_OPEN_MMI_REQUESTED;
        } else {
            KeepValue(index, value);
            // The table owns the text now; clearing the pointer keeps the cleanup below from
            // freeing it.
            value = nullptr;
        }
    }
    WideFree(name);
    WideFree(value);
    return STATUS_SUCCESS;
}

void CPbdaService::QueueOpenMmi(ULONG dialogRequest, PCWSTR url) {
    const ULONG urlLength = WideLength(url);
    const ULONG payloadLength = urlLength + OPEN_MMI_EXTRA;
    // Held from the registration check until the record is queued, so RemoveEvent cannot drop the
    // registration in between. The request number is remembered even when no client is registered.
    Lock();
    m_dialogRequest = dialogRequest;
    if (RegisteredEntry() && m_eventQueue.IsEnabled()) {
        // Dialog numbers run upwards and skip 0 when the counter wraps: 0xFFFFFFFF is followed by
        // 1.
        if (++m_dialogCounter == 0) m_dialogCounter = 1;
        PbdaEventRecord* record = CreateEventRecord(PBDA_OPEN_MMI_EVENT_ID, payloadLength, nullptr);
        if (record) {
            PUCHAR payload = record->Payload();
            Word(payload, 0) = m_dialogCounter;
            Word(payload, 4) = dialogRequest;
            RtlCopyMemory(payload + 8, &PBDA_MMI_DIALOG_TYPE, sizeof(GUID));
            *reinterpret_cast<USHORT*>(payload + 24) = (USHORT)urlLength;
            // The URL is ASCII: its characters narrowed to 8 bits.
            for (ULONG i = 0; i < urlLength; ++i) payload[OPEN_MMI_URL_OFFSET + i] = (UCHAR)url[i];
            // A record the queue refuses still belongs to this method and has to be freed here.
            if (!NT_SUCCESS(m_eventQueue.QueueEvent(record))) FreeEventRecord(record);
        }
    }
    Unlock();
}

NTSTATUS CPbdaService::NameFromIndex(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    if (!data || outputLength == 0) {
        irp->IoStatus.Information = SIZE_QUERY_INFORMATION;
        return STATUS_MORE_ENTRIES;
    }
    const ULONG index = Word(request, INDEX_OFFSET);
    PCWSTR name = index < GPNV_ENTRY_COUNT ? m_table[index].name : nullptr;
    // "PBDA:/NV/Method/System Setup" has 28 characters, so it takes 58 bytes and needs an output
    // of 69. An index without a name counts as 1 byte.
    const ULONG size = name ? WideLength(name) * sizeof(WCHAR) + sizeof(WCHAR) : 1;
    irp->IoStatus.Information = size + VALUE_INFORMATION_EXTRA;
    // The length test must come first: it proves that at least 12 bytes are there before the
    // second word is read.
    if (outputLength < size + VALUE_INFORMATION_EXTRA || Word(data, 4) < size) return STATUS_BUFFER_OVERFLOW;
    // Indexes 25 to 30 have names but are reported as out of range, which ends an enumeration
    // after entry 24. Their size is still returned, without the name.
    if (index <= GPNV_LAST_ENUMERATED) {
        Word(data, 0) = 0;
        RtlCopyMemory(static_cast<PUCHAR>(data) + VALUE_HEADER, name, size);
    } else {
        Word(data, 0) = PBDA_STATUS_INDEX_OUT_OF_RANGE;
    }
    Word(data, 4) = size;
    return STATUS_SUCCESS;
}

NTSTATUS CPbdaService::GetValueUpdateName(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(request);
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    irp->IoStatus.Information = SIZE_QUERY_INFORMATION;
    if (!data || outputLength == 0) return STATUS_MORE_ENTRIES;
    NTSTATUS result = STATUS_NO_MORE_ENTRIES;
    Lock();
    PLIST_ENTRY pending = m_updateQueue.PendingList();
    if (!IsListEmpty(pending)) {
        PbdaEventRecord* record = CONTAINING_RECORD(pending->Flink, PbdaEventRecord, links);
        const ULONG size = record->payloadLength;
        irp->IoStatus.Information = size + VALUE_INFORMATION_EXTRA;
        // The record stays at the head of the list when the buffer is too small, so the caller can
        // repeat the call with the size from Information. It is completed only after its name has
        // been copied.
        if (outputLength < size + VALUE_INFORMATION_EXTRA || Word(data, 4) < size) {
            result = STATUS_BUFFER_OVERFLOW;
        } else {
            Word(data, 0) = 0;
            Word(data, 4) = size;
            RtlCopyMemory(static_cast<PUCHAR>(data) + VALUE_HEADER, record->Payload(), size);
            m_updateQueue.Complete(record, 0, 0);
            result = STATUS_SUCCESS;
        }
    }
    Unlock();
    return result;
}

// --- eventing -------------------------------------------------------------------------

NTSTATUS CPbdaService::GetEventData(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(request);
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    irp->IoStatus.Information = EVENT_DATA_MIN_OUTPUT;
    NTSTATUS result = STATUS_SUCCESS;
    if (!data || outputLength < EVENT_DATA_MIN_OUTPUT) {
        result = STATUS_INVALID_BUFFER_SIZE;
    } else {
        Lock();
        PbdaEventRecord* record = nullptr;
        PLIST_ENTRY fired = m_eventQueue.FiredList();
        // A sequence of 0 marks an event that has been fired but not yet fetched. Fetched ones
        // stay in the list under their number until CompleteEvent, and are passed over here.
        for (PLIST_ENTRY entry = fired->Flink; entry != fired && !record; entry = entry->Flink) {
            PbdaEventRecord* candidate = CONTAINING_RECORD(entry, PbdaEventRecord, links);
            if (candidate->sequence == 0) record = candidate;
        }
        if (!record) {
            Word(data, 0) = PBDA_STATUS_NO_EVENT;
        } else if ((ULONG64)outputLength < (ULONG64)record->payloadLength + EVENT_DATA_EXTRA) {
            // The sequence is left at 0, so a retry with a larger buffer finds the same event
            // again.
            irp->IoStatus.Information = record->payloadLength + EVENT_DATA_EXTRA;
            result = STATUS_BUFFER_OVERFLOW;
        } else {
            LONG number = InterlockedIncrement(&m_eventCounter);
            // Number 0 would make the event look unfetched and deliver it twice, so the counter
            // steps over it when it wraps.
            if (number == 0) number = InterlockedIncrement(&m_eventCounter);
            record->sequence = (ULONG)number;
            auto* out = static_cast<PUCHAR>(data);
            Word(out, 0) = 0;
            Word(out, 4) = (ULONG)number;
            RtlCopyMemory(out + 8, &record->eventId, sizeof(GUID));
            Word(out, 24) = record->payloadLength;
            if (record->payloadLength) {
                RtlCopyMemory(out + EVENT_DATA_HEADER, record->Payload(), record->payloadLength);
                irp->IoStatus.Information = record->payloadLength + EVENT_DATA_EXTRA;
            }
        }
        Unlock();
    }
    irp->IoStatus.Status = result;
    return result;
}

NTSTATUS CPbdaService::CompleteEvent(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ULONG methodLength = 0, outputLength = 0;
    MethodLengths(irp, &methodLength, &outputLength);
    if (methodLength >= COMPLETE_MIN_METHOD && data && outputLength >= sizeof(ULONG)) {
        Lock();
        // No record is passed, so the event is found by the number GetEventData handed out. A
        // request that is too short completes nothing but still returns success.
        m_eventQueue.Complete(nullptr, Word(request, COMPLETE_NUMBER_OFFSET), 0);
        Unlock();
        Word(data, 0) = 0;
    }
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS CPbdaService::AddEvent(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry) {
    Lock();
    // There is room for one registration at a time; a second one is refused until RemoveEvent has
    // released the first.
    if (RegisteredEntry()) {
        Unlock();
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        return STATUS_UNSUCCESSFUL;
    }
    // The place is claimed before the lock is released, so another AddEvent arriving during the
    // kernel streaming call is refused.
    SetRegisteredEntry(entry);
    KeClearEvent(GenerationFinished());
    Unlock();
    const NTSTATUS status = KsDefaultAddEventHandler(irp, eventData, entry);
    Lock();
    if (NT_SUCCESS(status)) {
        // The queues accept events only once kernel streaming has taken the entry. A failure
        // undoes the claim and empties both queues, which lets a later AddEvent try again.
        m_eventQueue.SetEnabled(true);
        m_updateQueue.SetEnabled(true);
    } else {
        SetRegisteredEntry(nullptr);
        m_eventQueue.SetEnabled(false);
        m_updateQueue.SetEnabled(false);
        m_eventQueue.Clear();
        m_updateQueue.Clear();
    }
    Unlock();
    irp->IoStatus.Status = status;
    return status;
}

void CPbdaService::RemoveEvent(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry) {
    UNREFERENCED_PARAMETER(fileObject);
    Lock();
    m_eventQueue.DrainPending();
    m_updateQueue.DrainPending();
    // Read under the lock, but the wait itself happens after Unlock so that it does not block the
    // other methods.
    const bool generating = Generating();
    Unlock();
    // A Fire outside the lock still uses the entry: wait until it is done.
    if (generating) KeWaitForSingleObject(GenerationFinished(), Executive, KernelMode, FALSE, nullptr);
    Lock();
    // Compared again because the lock was released meanwhile: only the registration that belongs
    // to this entry is dropped.
    if (RegisteredEntry() == entry) {
        SetRegisteredEntry(nullptr);
        // Events fired for this registration and not completed go with it:
        // the next application must not be asked to open dialogs that were
        // requested of this one. No Fire runs any more, so none of them is
        // in use.
        m_eventQueue.Clear();
        m_updateQueue.Clear();
    }
    Unlock();
    // Unlinked last, when no Fire uses the entry any more and the service no longer points to it.
    RemoveEntryList(&entry->ListEntry);
}
