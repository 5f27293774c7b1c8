/*
 * Moves a streaming pin through its KS states and turns its frames into page tables for DMA. The
 * framework's calls arrive in free functions, which find the pin object in the KSPIN's Context,
 * put there once Init has succeeded, and call its virtual operations. MapFrame builds a frame
 * record from a cloned stream pointer, and ReleaseFrame copies back what went through the bounce
 * page and gives up the record's pages, which circulate through spare slots. A state change takes
 * the path's busy flag first and the pin's state lock second, and gives them back in reverse.
 */
#include "driver/streaming/StreamPin.h"

#include "driver/bridge/FrameTable.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/StreamingDevice.h"

// Works because PAGE_SIZE is a power of two: with 4096-byte pages the mask is 0xFFF, and address
// 0x12345678 lies at offset 0x678.
static constexpr ULONG PAGE_OFFSET_MASK = PAGE_SIZE - 1;
// Resource kinds whose frames are used page by page without a bounce page.
static constexpr ULONG KIND_AUDIO = RESOURCE_AUDIO;
// An unaligned frame of this kind still gets the bounce page as entry 0 in MapFrame; only the copy
// back in ReleaseFrame is left out.
static constexpr ULONG KIND_TS_INPUT = RESOURCE_TS_INPUT;
static constexpr ULONG KIND_VBI = RESOURCE_VBI;
// VBI subformat bit: the frame's data starts one line late.
static constexpr ULONG SUBFORMAT_SHIFTED_VBI = 0x100;

CStreamPin::CStreamPin(ULONG resourceKind) : m_resourceKind(resourceKind) {
    // The event starts signalled and each wait resets it, so it acts as a mutex that is free at
    // first. It is not recursive: a thread that acquires it twice waits for itself forever.
    KeInitializeEvent(&m_stateLock, SynchronizationEvent, TRUE);
}

// Only the spare slots are emptied here. Pages named by a live PortFrameRecord come back through
// ReleaseFrame, so frames must be released before the object is deleted.
CStreamPin::~CStreamPin() {
    FreeSparePages();
    delete m_lock;
    m_lock = nullptr;
    delete m_clock;
    m_clock = nullptr;
    delete m_scratchPage;
    m_scratchPage = nullptr;
    delete m_format.scratchTable;
    m_format.scratchTable = nullptr;
    m_portStream = nullptr;
}

void CStreamPin::AcquireStateLock() {
    KeWaitForSingleObject(&m_stateLock, Executive, KernelMode, FALSE, nullptr);
}

void CStreamPin::ReleaseStateLock() { KeSetEvent(&m_stateLock, IO_NO_INCREMENT, FALSE); }

// The flag is raised before the target is written, so code that reads the new target first also
// finds the transition flag set while the change lasts. EndTransition leaves the target as it is,
// even after a failed change.
void CStreamPin::BeginTransition(ULONG target) {
    InterlockedExchange(&m_inTransition, 1);
    InterlockedExchange(&m_targetState, (LONG)target);
}

void CStreamPin::EndTransition() { InterlockedExchange(&m_inTransition, 0); }

NTSTATUS CStreamPin::Init(PKSPIN pin, PIRP irp) {
    if (!pin || !irp || m_ksPin) return STATUS_UNSUCCESSFUL;
    // Set before the steps that can fail, so an object whose Init failed cannot be initialised
    // again. A lock or page made by then stays in its member for the destructor.
    m_ksPin = pin;
    CStreamingDevice* device = GetDevice(pin);
    m_os = device ? device->GetOsServices() : nullptr;
    if (!m_os) return STATUS_UNSUCCESSFUL;
    m_lock = m_os->CreateSpinLock();
    m_scratchPage = m_os->AllocDmaBuffer();
    if (!m_lock || !m_scratchPage) return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// --- page tables -------------------------------------------------------------------

namespace {

// Presents one or two table pages as a single run of entries. There is no range check: callers
// keep indexes below `entries`.
struct TableWriter {
    ULONG* tables[2];
    ULONG entries; // entries available over both tables

    // An entry is the page's address, low word first: stored as one
    // little-endian 64-bit word.
    static void Store(ULONG* entry, ULONGLONG address) { RtlCopyMemory(entry, &address, sizeof address); }
    // An entry is two ULONGs. With 512 entries a page, index 700 is entry 188 of the second table,
    // at word 376.
    ULONG* Entry(ULONG index) const { return tables[index / PAGE_TABLE_ENTRIES] + (index % PAGE_TABLE_ENTRIES) * 2; }

    void Write(ULONG index, ULONG low, ULONG high) { Store(Entry(index), ((ULONGLONG)high << 32) | low); }
    // Entries [index, index + count) from the pages of `mappings`, a table
    // page at a time.
    void WritePages(ULONG index, const KSMAPPING* mappings, ULONG count) {
        // Each round stops at a table page's end, because the two pages need not be adjacent.
        // Index 510 with count 5 writes 2 entries in the first table, then 3 from the start of the
        // second.
        while (count > 0) {
            const ULONG room = PAGE_TABLE_ENTRIES - index % PAGE_TABLE_ENTRIES;
            const ULONG n = count < room ? count : room;
            FrameTableWritePages(Entry(index), mappings, n);
            index += n;
            mappings += n;
            count -= n;
        }
    }
    // Entries [from, to) all get one address.
    void Fill(ULONG from, ULONG to, ULONG low, ULONG high) {
        const ULONGLONG address = ((ULONGLONG)high << 32) | low;
        // Writes nothing when `from` is at or past `to`; MapFrame relies on this for tables with
        // no tail left to fill.
        while (from < to) {
            const ULONG room = PAGE_TABLE_ENTRIES - from % PAGE_TABLE_ENTRIES;
            const ULONG n = to - from < room ? to - from : room;
            ULONG* entry = Entry(from);
            for (ULONG k = 0; k < n; ++k) Store(entry + 2 * k, address);
            from += n;
        }
    }
};

} // namespace

// A spare table still holds the entries of its last frame. `spare` tells MapFrame that its tail
// already points at the scratch page; a pool page has to be filled to its end.
CDmaBuffer* CStreamPin::TakePage(PageRole role, bool* spare) {
    *spare = false;
    for (ULONG i = 0; i < PIN_SPARE_PAGES; ++i) {
        if (!ReadPointerAcquire(&m_sparePages[role][i])) continue;
        // The read above only skips empty slots cheaply. The exchange decides: if another thread
        // emptied the slot in between, it returns null and the search goes on.
        if (PVOID page = InterlockedExchangePointer(&m_sparePages[role][i], nullptr)) {
            *spare = true;
            return static_cast<CDmaBuffer*>(page);
        }
    }
    return m_os ? m_os->AllocDmaBuffer() : nullptr;
}

// Accepts null, which ReleaseFrame needs for frames without a second table. Roles must not be
// mixed: a bounce page holds frame data, and reused as a spare table it would lack the scratch
// entries MapFrame counts on.
void CStreamPin::GiveBackPage(PageRole role, CDmaBuffer* page) {
    if (!page) return;
    for (ULONG i = 0; i < PIN_SPARE_PAGES; ++i)
        if (!ReadPointerAcquire(&m_sparePages[role][i]) &&
            InterlockedCompareExchangePointer(&m_sparePages[role][i], page, nullptr) == nullptr)
            return;
    delete page;
}

// Each slot is emptied before its page is deleted, so a simultaneous TakePage cannot receive a
// page that is being freed.
void CStreamPin::FreeSparePages() {
    for (ULONG role = 0; role < PAGE_ROLES; ++role)
        for (ULONG i = 0; i < PIN_SPARE_PAGES; ++i)
            delete static_cast<CDmaBuffer*>(InterlockedExchangePointer(&m_sparePages[role][i], nullptr));
}

// All entries name the same page, so a transfer through any of them lands there. `size` is only
// checked for 0 and does not limit the entries written.
RESULT CStreamPin::FillPageTable(CDmaBuffer* table, CDmaBuffer* page, ULONG size) {
    if (!table || !page || size == 0) return RES_INVALID_ARG;
    ULONG low = 0, high = 0;
    PVOID address = nullptr;
    if (page->GetPhysicalAddress(&low, &high) != RES_OK || table->GetVirtualAddress(&address) != RES_OK ||
        !address)
        return RES_NOT_INITIALIZED;
    auto* entries = static_cast<ULONG*>(address);
    for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
        entries[2 * i] = low;
        entries[2 * i + 1] = high;
    }
    return RES_OK;
}

// On success the record refers to the clone but does not own it: ReleaseFrame leaves the stream
// pointer alone. On failure *record is untouched and the clone is still the caller's.
RESULT CStreamPin::MapFrame(PortFrameRecord* record, PKSSTREAM_POINTER clone) {
    if (!record || !clone || !clone->StreamHeader || !clone->Offset) return RES_INVALID_ARG;
    if (!m_os || !m_scratchPage) return RES_NOT_INITIALIZED;
    const PKSSTREAM_HEADER header = clone->StreamHeader;
    const ULONG offset = (ULONG)((ULONG_PTR)header->Data & PAGE_OFFSET_MASK);
    // Summed in 64 bits so that a large FrameExtent cannot wrap. With 4096-byte pages, offset 512
    // and extent 8192 give a span of 8704, which touches 3 pages; the table length is then 4
    // entries, one more than the pages.
    const ULONGLONG span = (ULONGLONG)offset + header->FrameExtent;
    const ULONGLONG pages = (span + PAGE_SIZE - 1) / PAGE_SIZE;
    const ULONGLONG tableLength = PAGE_TABLE_ENTRY_BYTES * pages + PAGE_TABLE_ENTRY_BYTES;
    // A port copies the whole table length into its own table pages: a
    // frame whose table would not fit them is refused here.
    if (tableLength > m_maxTableBytes) return RES_INVALID_ARG;
    const KSSTREAM_POINTER_OFFSET& mappings = *clone->Offset;
    if (mappings.Count > 0 && !mappings.Mappings) return RES_INVALID_ARG;

    // Built aside and copied to the caller at the end. Fields not set here are cleared, frameFlags
    // among them, so a caller that wants the VBI shift in ReleaseFrame has to set it after
    // mapping.
    PortFrameRecord built = {};
    built.frameExtent = header->FrameExtent;
    built.dataUsed = header->DataUsed;
    built.data = header->Data;
    bool spareTable[2] = {false, false}, spareBounce = false;
    built.pageTable = TakePage(PAGE_FIRST_TABLE, &spareTable[0]);
    built.bouncePage = TakePage(PAGE_BOUNCE, &spareBounce);
    // The extra entry counts too: with 512 entries a table, a frame of 511 pages fits one table
    // and one of 512 pages needs the second.
    const bool twoTables = tableLength > PAGE_TABLE_BYTES;
    if (twoTables) built.secondPageTable = TakePage(PAGE_SECOND_TABLE, &spareTable[1]);
    RESULT result = RES_OK;
    if (!built.pageTable || !built.bouncePage || (twoTables && !built.secondPageTable)) result = RES_NO_MEMORY;

    TableWriter writer = {{nullptr, nullptr}, 0};
    ULONG scratchLow = 0, scratchHigh = 0, bounceLow = 0, bounceHigh = 0;
    if (result == RES_OK) {
        PVOID first = nullptr, second = nullptr;
        if (built.pageTable->GetVirtualAddress(&first) != RES_OK ||
            (twoTables && built.secondPageTable->GetVirtualAddress(&second) != RES_OK) ||
            m_scratchPage->GetPhysicalAddress(&scratchLow, &scratchHigh) != RES_OK ||
            built.bouncePage->GetPhysicalAddress(&bounceLow, &bounceHigh) != RES_OK)
            result = RES_NOT_INITIALIZED;
        writer.tables[0] = static_cast<ULONG*>(first);
        writer.tables[1] = static_cast<ULONG*>(second);
        writer.entries = twoTables ? 2 * PAGE_TABLE_ENTRIES : PAGE_TABLE_ENTRIES;
    }

    ULONG next = 0; // first entry not written
    if (result == RES_OK) {
        // Entry 0 first gets the bounce page. An aligned frame, or an audio frame, has it replaced
        // by mapping 0; any other keeps it, and its mappings are used from entry 1 on.
        writer.Write(0, bounceLow, bounceHigh);
        next = 1;
        const ULONG start = offset != 0 && m_resourceKind != KIND_AUDIO ? 1 : 0;
        // Entry i is mapping i's page: more mappings than entries is a
        // frame the tables cannot hold.
        if (mappings.Count > writer.entries) {
            result = RES_INVALID_ARG;
        } else if (start < mappings.Count) {
            if (m_portWritesMappedPages) {
                // The pointer leads into the clone's own mapping array, so it holds only as long
                // as the clone does. Entries from mappedFrom up to mappedTo are not written here
                // and may be left over from an earlier frame.
                built.mappings = mappings.Mappings;
                built.mappedFrom = start;
                built.mappedTo = mappings.Count;
            } else {
                writer.WritePages(start, mappings.Mappings + start, mappings.Count - start);
            }
            next = mappings.Count;
        }
        if (result == RES_OK && mappings.Count > 0) {
            const KSMAPPING& last = mappings.Mappings[mappings.Count - 1];
            const ULONGLONG address = (ULONGLONG)last.PhysicalAddress.QuadPart;
            // The last mapping may run into another page, which needs its own entry. At physical
            // address 0x1234F00 with 0x200 bytes, 0xF00 + 0x200 is more than 0x1000, so 0x1235000
            // is added behind it.
            if ((address & PAGE_OFFSET_MASK) + last.ByteCount > PAGE_SIZE) {
                if (next >= writer.entries) {
                    result = RES_INVALID_ARG;
                } else {
                    const ULONGLONG following = (address & ~(ULONGLONG)PAGE_OFFSET_MASK) + PAGE_SIZE;
                    writer.Write(next, (ULONG)following, (ULONG)(following >> 32));
                    ++next;
                }
            }
        }
        // Everything behind the frame points at the scratch page: a table
        // from the pool is filled to its end, a spare one only up to where
        // its scratch entries begin.
        for (ULONG t = 0; result == RES_OK && t * PAGE_TABLE_ENTRIES < writer.entries; ++t) {
            const ULONG begin = t * PAGE_TABLE_ENTRIES, end = begin + PAGE_TABLE_ENTRIES;
            ULONG to = end;
            // With m_scratchFrom at 100, a frame ending at entry 60 rewrites entries 60 to 99 of a
            // spare first table, and one ending at 120 rewrites none. A second table starting at
            // 512 is left alone until m_scratchFrom passes 512.
            if (spareTable[t]) to = m_scratchFrom < begin ? begin : (m_scratchFrom < end ? m_scratchFrom : end);
            writer.Fill(next > begin ? next : begin, to, scratchLow, scratchHigh);
        }
    }

    if (result != RES_OK) {
        // The tables may hold entries of the refused frame: they go back to
        // the pool, not to the spares.
        delete built.pageTable;
        delete built.secondPageTable;
        // The bounce page can be kept, since MapFrame expects nothing of its contents.
        GiveBackPage(PAGE_BOUNCE, built.bouncePage);
        return result;
    }
    // This mark only grows. Lowering it would leave addresses of old frames in the tails of spare
    // tables, where a transfer could reach them.
    if (next > m_scratchFrom) m_scratchFrom = next;
    built.mapNumber = m_mapCounter++;
    built.state = FRAME_PENDING;
    built.streamPointer = clone;
    built.firstPageOffset = offset;
    built.tableLength = (ULONG)tableLength;
    *record = built;
    return RES_OK;
}

// Call it once the port has finished with the frame's tables, because a page given back may be
// rewritten for the next frame at once.
RESULT CStreamPin::ReleaseFrame(PortFrameRecord* record, ULONG copy) {
    if (!record) return RES_INVALID_ARG;
    RESULT result = RES_OK;
    if (copy && record->streamPointer && record->bouncePage) {
        PVOID bounce = nullptr;
        if (record->bouncePage->GetVirtualAddress(&bounce) != RES_OK || !bounce) {
            result = RES_NOT_INITIALIZED;
        } else {
            const ULONG offset = record->firstPageOffset;
            if (offset != 0 && m_resourceKind != KIND_AUDIO && m_resourceKind != KIND_TS_INPUT && record->data) {
                // The bounce page holds the frame's head at the same offset as the first page.
                // Offset 512 leaves 3584 bytes to copy, fewer if the whole frame is shorter.
                ULONG bytes = PAGE_SIZE - offset;
                if (record->frameExtent < bytes) bytes = record->frameExtent;
                RtlCopyMemory(record->data, static_cast<PUCHAR>(bounce) + offset, bytes);
            }
            // Has to follow the bounce copy, because it moves those bytes too. The data moves up
            // by one line, whichever sign the stride has; the last line's bytes stay where they
            // were. Source and target overlap, hence RtlMoveMemory.
            if (m_resourceKind == KIND_VBI && record->frameFlags && (*record->frameFlags & 1) &&
                (m_format.block[PORT_WORD_SUBFORMAT] & SUBFORMAT_SHIFTED_VBI) && record->data) {
                LONG line = (LONG)m_format.block[PORT_WORD_STRIDE];
                const ULONG shift = (ULONG)(line < 0 ? -line : line);
                if (shift != 0 && shift < record->frameExtent)
                    RtlMoveMemory(record->data, static_cast<PUCHAR>(record->data) + shift,
                                  record->frameExtent - shift);
            }
        }
    }
    GiveBackPage(PAGE_BOUNCE, record->bouncePage);
    GiveBackPage(PAGE_FIRST_TABLE, record->pageTable);
    GiveBackPage(PAGE_SECOND_TABLE, record->secondPageTable);
    // Clearing the pointers keeps a second release of the same record from putting one page into
    // two slots.
    record->bouncePage = nullptr;
    record->pageTable = nullptr;
    record->secondPageTable = nullptr;
    return result;
}

// --- dispatch ----------------------------------------------------------------------

NTSTATUS StreamPinCreate(PKSPIN pin, PIRP irp, CStreamPin* object, PinCreateFailure failure) {
    if (!object) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = object->Init(pin, irp);
    if (!NT_SUCCESS(status)) {
        delete object;
        if (pin) pin->Context = nullptr;
        return failure == PIN_CREATE_PASSES_INIT_STATUS ? status : STATUS_UNSUCCESSFUL;
    }
    pin->Context = object;
    return STATUS_SUCCESS;
}

NTSTATUS StreamPinClose(PKSPIN pin, PIRP irp) {
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    if (!object) return STATUS_UNSUCCESSFUL;
    // The object is deleted even when its Close fails; the caller still gets that status.
    NTSTATUS status = object->Close(irp);
    delete object;
    pin->Context = nullptr;
    return status;
}

namespace {

// Every frame from the leading edge on goes back with STATUS_DEVICE_REMOVED.
void FailQueuedFrames(PKSPIN pin) {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    while (leading) {
        KsStreamPointerSetStatusCode(leading, STATUS_DEVICE_REMOVED);
        // The advance fails once no queued frame is left, which ends the loop.
        if (KsStreamPointerAdvance(leading) != STATUS_SUCCESS) break;
    }
}

} // namespace

NTSTATUS StreamPinProcess(PKSPIN pin) {
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    if (!object) return STATUS_UNSUCCESSFUL;
    if (pin->DeviceState != KSSTATE_PAUSE && pin->DeviceState != KSSTATE_RUN) return STATUS_SUCCESS;
    // Checked before the pin's own Process, so a pin on a removed card never gets there.
    if (object->DeviceRemoved()) {
        FailQueuedFrames(pin);
        return STATUS_SUCCESS;
    }
    return object->Process();
}

void StreamPinDeviceRemoved(PKSPIN pin) {
    const KSPIN_DISPATCH* dispatch = pin && pin->Descriptor ? pin->Descriptor->Dispatch : nullptr;
    // The Context is cast only after the dispatch table shows a streaming pin; on other pins it
    // may be another type.
    auto* object = dispatch && dispatch->Process == StreamPinProcess ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    if (!object || object->DeviceRemoved()) return;
    // Taken before the mark is set, so that a state change in progress can finish first. The
    // status codes go on the clones before Pause and Release, which may give those clones back.
    PathRecord* path = StreamPinBeginChange(pin);
    object->MarkDeviceRemoved();
    // The frames the pin holds complete with the status once given back.
    for (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(pin); clone;
         clone = KsStreamPointerGetNextClone(clone))
        KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_REMOVED);
    if (pin->DeviceState == KSSTATE_RUN) {
        object->BeginTransition(KSSTATE_PAUSE);
        object->Pause();
        object->EndTransition();
    }
    if (pin->DeviceState != KSSTATE_STOP) {
        object->BeginTransition(KSSTATE_STOP);
        object->Release();
        object->EndTransition();
    }
    StreamPinEndChange(pin, path);
    // Comes after both locks are given back. It asks for a process call, which finds the mark set
    // and fails the frames still queued.
    KsPinAttemptProcessing(pin, TRUE);
}

void StreamPinTakePathBusy(PathRecord* path, COsServicesBase* os) {
    if (ReadAcquire(&path->busy) != 0) {
        COsDelay* delay = os ? os->CreateDelay() : nullptr;
        // At most 20 sleeps of 75 ms, 1.5 seconds in all. Without a delay object the flag is just
        // read up to 20 times with no sleep between.
        for (ULONG i = 0; i < PIN_BUSY_WAITS && ReadAcquire(&path->busy) != 0; ++i) {
            if (delay) delay->SleepMs(PIN_BUSY_WAIT_MS);
        }
        delete delay;
    }
    InterlockedExchange(&path->busy, 1);
}

void StreamPinGivePathBusy(PathRecord* path) { InterlockedExchange(&path->busy, 0); }

namespace {

// No process holds the class on the path: the null owner is the owner of a
// free class only.
bool ClassIsFree(CPathManager* manager, ULONG kind, ULONG index) {
    return manager->IsOwner(nullptr, kind, index) != 0;
}

void SleepRepeatedly(COsServicesBase* os, LONG ms, ULONG times) {
    COsDelay* delay = os ? os->CreateDelay() : nullptr;
    if (!delay) return;
    for (ULONG i = 0; i < times; ++i) delay->SleepMs(ms);
    delete delay;
}

} // namespace

// Null can mean that there is no pin object and nothing is held, or that no path was found and
// only the state lock is held. StreamPinEndChange handles both, provided the Context has not
// changed in between.
PathRecord* StreamPinBeginChange(PKSPIN pin) {
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    PKSFILTER filter = pin ? KsPinGetParentFilter(pin) : nullptr;
    if (!object) return nullptr;
    CStreamingDevice* device = filter ? object->GetDevice(pin) : nullptr;
    PathRecord* path = device ? device->GetPath(PathIndexOfFilter(filter)) : nullptr;
    if (path) StreamPinTakePathBusy(path, device->GetOsServices());
    // Same order as in StreamPinSetDeviceState. The opposite order could leave two threads waiting
    // for each other until the busy wait ran out.
    object->AcquireStateLock();
    return path;
}

void StreamPinEndChange(PKSPIN pin, PathRecord* path) {
    if (auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr) object->ReleaseStateLock();
    if (path) StreamPinGivePathBusy(path);
}

bool CStreamPin::RestartNeeded() { return m_inputWatch.Changed(GetPathFromPin(m_ksPin)); }

void CStreamPin::NoteRun() { m_inputWatch.Remember(GetPathFromPin(m_ksPin)); }

NTSTATUS StreamPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    PKSFILTER filter = pin ? KsPinGetParentFilter(pin) : nullptr;
    if (!object || !filter) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = object->GetDevice(pin);
    if (!device) return STATUS_UNSUCCESSFUL;
    PathRecord* path = device->GetPath(PathIndexOfFilter(filter));
    // Without a path the change succeeds and none of the pin's operations is called.
    if (!path) return STATUS_SUCCESS;
    auto* filterContext = static_cast<CFilterContext*>(filter->Context);
    if (!filterContext) return STATUS_UNSUCCESSFUL;
    CPinScheduler* scheduler = filterContext->GetPinScheduler();
    CPathManager* manager = device->GetPathManager();
    COsServicesBase* os = device->GetOsServices();

    // A removed card: a stop (and every step down to it) goes through, a
    // step up fails; nothing but the stop's release touches the pin.
    if (object->DeviceRemoved() && to != KSSTATE_STOP) return to < from ? STATUS_SUCCESS : STATUS_DEVICE_REMOVED;

    StreamPinTakePathBusy(path, os);
    object->AcquireStateLock();
    object->BeginTransition(to);
    PEPROCESS requester = IoGetCurrentProcess();
    const ULONG kind = object->ResourceKind();
    const ULONG index = path->pathIndex;

    NTSTATUS status = STATUS_SUCCESS;
    switch (to) {
    case KSSTATE_STOP:
        // Taken off the scheduler before Release, so that the scheduler no longer lists a pin that
        // is being released.
        if (from == KSSTATE_ACQUIRE && scheduler) scheduler->RemovePin(pin, 0);
        status = object->Release();
        if (manager) manager->SetOwner(requester, kind, 1, index);
        break;
    case KSSTATE_ACQUIRE: {
        bool acquire = true;
        // Whether this change claims the class: a claim of the pin classes
        // is a hold of its own, which a refused Acquire gives back (the
        // process's other pins of the path keep theirs); a class held once
        // per process is given back only when this change took it.
        bool claimed = false;
        if (from == KSSTATE_STOP) {
            if (!manager || manager->IsOwner(requester, kind, index) == 0) {
                status = STATUS_UNSUCCESSFUL;
                acquire = false;
            } else {
                // Has to be worked out before SetOwner, after which the class is no longer free.
                claimed = IsHeldPerClaim(kind) || ClassIsFree(manager, kind, index);
                manager->SetOwner(requester, kind, 0, index);
                if (scheduler) scheduler->AddPin(pin);
            }
        } else if (from == KSSTATE_PAUSE) {
            // Three sleeps of 20 ms, at least 60 ms, on the way down from PAUSE.
            SleepRepeatedly(os, 20, 3);
        }
        if (!acquire) break;
        // Called on the way up from STOP and on the way down from PAUSE, so an implementation must
        // cope with both.
        status = object->Acquire();
        if (!NT_SUCCESS(status)) {
            // Release also runs after a failed Acquire, so it must accept a pin that is only
            // partly acquired. Coming from PAUSE, `claimed` is false and the class stays with the
            // process.
            object->Release();
            if (manager && claimed) manager->SetOwner(requester, kind, 1, index);
            if (from == KSSTATE_STOP && scheduler) scheduler->RemovePin(pin, 0);
        }
        break;
    }
    case KSSTATE_PAUSE:
        status = object->Pause();
        break;
    case KSSTATE_RUN:
        status = object->Run();
        // Only a successful Run updates the remembered decoder reading, which RestartNeeded later
        // compares with the path's current one.
        if (NT_SUCCESS(status)) object->NoteRun();
        break;
    default:
        status = STATUS_UNSUCCESSFUL;
        break;
    }

    object->EndTransition();
    object->ReleaseStateLock();
    StreamPinGivePathBusy(path);
    return status;
}
