/*
 * Keeps a bridge port's ring of buffer slots supplied with frames and retires them as the hardware
 * moves on. QueueFrame puts a frame into m_ring or, behind it, m_queued; the interrupt moves it to
 * m_done, and DequeueFrame hands it back to the pin. Slots that lack a frame carry the scratch
 * record. List changes asked for by the pin run inside the interrupt synchronisation through
 * RunLocked, while storage is allocated outside it. A stream goes from IDLE through FORMAT_SET and
 * STOPPED to RUNNING, or to WAITING while frames are too few, and through DRAINED back to IDLE.
 */
#include "driver/streaming/PortStream.h"
#include "driver/bridge/BridgeDevice.h"

#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"

// Controller registration mode of the port vectors.
static constexpr ULONG PORT_VECTOR_MODE = 1;

// Carries a member routine through Synchronize, which takes a plain callback and one context
// pointer. It lives on the caller's stack, and the routine's own result comes back in it.
struct CPortStream::LockedCall {
    CPortStream* self;
    LockedRoutine routine;
    PVOID argument;
    RESULT result;
};

struct CPortStream::QueueRequest {
    const PortFrameRecord* record;
    ULONG capacityNeeded; // out: set when the lists must grow first
};

struct CPortStream::DequeueRequest {
    PortFrameRecord* record;
    ULONG remaining; // out: retired frames left behind
};

// Before the swap, storage and capacity describe the new block; afterwards they describe the one
// the list gave up.
struct CPortStream::StorageSwap {
    CFrameList* list;
    PortFrameRecord* storage;
    ULONG capacity;
};

// m_status becomes RES_OK only at the very end, so a failed allocation, a missing part or a port
// without types leaves an object whose Status makes OpenPortStream delete it.
CPortStream::CPortStream(CBridgePort* port, COsServicesBase* os, CInterruptController* controller)
    : m_port(port), m_controller(controller), m_os(os) {
    m_queued = new CFrameList();
    m_done = new CFrameList();
    m_ring = new CFrameList();
    m_repack = new CFrameList();
    if (!m_queued || !m_done || !m_ring || !m_repack) return;
    if (!m_port || !m_os || !m_controller) return;
    ULONG mask = 0;
    if (m_port->GetPortType(&mask) != RES_OK || mask == 0) return;
    m_portTypeMask = mask;
    m_status = RES_OK;
}

CPortStream::~CPortStream() {
    // A pin that never drained leaves no dangling handler behind.
    if (m_registered && m_controller) m_controller->UnregisterHandler(m_vector, this);
    m_registered = 0;
    m_status = RES_NOT_INITIALIZED;
    delete m_queued;
    delete m_done;
    delete m_ring;
    delete m_repack;
    m_queued = m_done = m_ring = m_repack = nullptr;
}

// Interrupt half: it only moves records between lists and programs slots. Handing frames to the
// pin is left to Deferred.
RESULT CPortStream::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return OnBufferInterrupt();
}

RESULT CPortStream::Deferred(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    return NotifyCompletion();
}

// --- interrupt synchronisation -----------------------------------------------------

BOOLEAN CPortStream::RunLockedCall(PVOID context) {
    auto* call = static_cast<LockedCall*>(context);
    call->result = (call->self->*call->routine)(call->argument);
    return TRUE;
}

// Needs the interrupt lock from SetFormat, so it fails before the first format and after
// ClearFormat. A failure of Synchronize takes precedence over the routine's result.
RESULT CPortStream::RunLocked(LockedRoutine routine, PVOID argument) {
    if (!m_format.interruptLock) return RES_INVALID_ARG;
    LockedCall call = {this, routine, argument, RES_OK};
    RESULT result = m_format.interruptLock->Synchronize(RunLockedCall, &call);
    return result == RES_OK ? call.result : result;
}

RESULT CPortStream::SwapStorageLocked(PVOID argument) {
    auto* swap = static_cast<StorageSwap*>(argument);
    swap->list->SwapStorage(&swap->storage, &swap->capacity);
    return RES_OK;
}

// Allocates all new storage before the first swap, so a shortage of memory leaves every list as it
// was. Only the swaps run inside the interrupt synchronisation. Lists that are large enough are
// skipped, and no list shrinks.
RESULT CPortStream::GrowLists(ULONG frameCapacity, ULONG ringCapacity) {
    StorageSwap swaps[4] = {
        {m_queued, nullptr, frameCapacity},
        {m_done, nullptr, frameCapacity},
        {m_ring, nullptr, ringCapacity},
        {m_repack, nullptr, ringCapacity},
    };
    RESULT result = RES_OK;
    for (StorageSwap& swap : swaps) {
        if (swap.list->Capacity() >= swap.capacity) {
            swap.list = nullptr; // nothing to do for this one
            continue;
        }
        swap.storage = CFrameList::AllocateStorage(swap.capacity);
        if (!swap.storage) result = RES_NO_MEMORY;
    }
    if (result == RES_OK) {
        for (StorageSwap& swap : swaps) {
            if (!swap.list) continue;
            RESULT locked = RunLocked(&CPortStream::SwapStorageLocked, &swap);
            if (locked != RES_OK) {
                result = locked;
                break;
            }
        }
    }
    // Old storage after a swap, or new storage that was not used.
    for (StorageSwap& swap : swaps) CFrameList::FreeStorage(swap.storage);
    return result;
}

// --- ring helpers (inside the interrupt synchronisation) -------------------------

void CPortStream::ProgramSlot(ULONG slot) {
    // Results are tested only while starting (FillRingWithScratch).
    (void)m_port->ProgramBuffer(slot, &m_ring->At(slot));
}

// Tops the ring up with the scratch record, so that every slot has a page table to write to. With
// 8 slots and 2 frames it appends 6 records and raises m_ringScratch by 6. With stopOnRefusal a
// port answering RES_STOP_PROGRAMMING ends the fill; otherwise the answers are ignored.
RESULT CPortStream::FillRingWithScratch(bool stopOnRefusal) {
    while (m_ring->Count() < m_slotCount) {
        if (!m_ring->Append(m_scratch)) return RES_NO_MEMORY;
        ++m_ringScratch;
        const ULONG slot = m_ring->Count() - 1;
        RESULT result = m_port->ProgramBuffer(slot, &m_ring->At(slot));
        if (stopOnRefusal && result == RES_STOP_PROGRAMMING) return RES_STOP_PROGRAMMING;
    }
    return RES_OK;
}

// --- format ------------------------------------------------------------------------

RESULT CPortStream::SetFormat(const PortStreamFormat* format) {
    // A format can be set only while the port is not in use: RUNNING, WAITING and FORMAT_SET are
    // refused. The block's type must share a bit with the mask that the constructor read from the
    // port.
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG state = State();
    if (state != PORT_STREAM_IDLE && state != PORT_STREAM_STOPPED && state != PORT_STREAM_DRAINED)
        return RES_STATE_NOT_ALLOWED;
    if (!format || !format->scratchTable || !format->clock || !format->interruptLock ||
        !format->completion || format->frameCount == 0 ||
        (format->block[PORT_WORD_TYPE] & m_portTypeMask) == 0)
        return RES_INVALID_ARG;

    m_format = *format;
    ULONG layout[PORT_LAYOUT_WORDS] = {};
    RESULT result = m_port->GetBufferLayout(m_format.block[PORT_WORD_TYPE],
                                            m_format.block[PORT_WORD_SUBFORMAT], layout);
    if (result != RES_OK) return result;
    if (layout[PORT_LAYOUT_SLOTS] == 0) return RES_OK;
    m_slotCount = layout[PORT_LAYOUT_SLOTS];
    m_vector = layout[PORT_LAYOUT_VECTOR];
    m_startMinimum = layout[PORT_LAYOUT_START_MINIMUM];

    // Built once and kept until ClearFormat. Its FRAME_SCRATCH state is what tells scratch slots
    // from client frames in the interrupt, in StopLocked and in DrainLocked.
    if (!m_scratch.pageTable) {
        m_scratch = {};
        m_scratch.pageTable = m_format.scratchTable;
        m_scratch.tableLength = SCRATCH_TABLE_LENGTH;
        m_scratch.timeStamp = 1;
        m_scratch.state = FRAME_SCRATCH;
    }
    result = m_port->SetFormat(&m_format);
    if (result != RES_OK) return result;
    // The ring lists get their full size here, one record per slot, so QueueLocked can append to
    // the ring without checking its capacity.
    result = GrowLists(m_format.frameCount, m_slotCount);
    if (result != RES_OK) return result;
    SetState(PORT_STREAM_FORMAT_SET);
    return RES_OK;
}

// Needs a Drain first and then a DequeueFrame for every retired frame: a list that still holds a
// record gives RES_CONFLICT and keeps its storage, so no client frame is lost.
RESULT CPortStream::ClearFormat() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    (void)m_port->Reset();
    if (State() != PORT_STREAM_DRAINED) return RES_STATE_NOT_ALLOWED;
    // Drained: no handler registered, nothing in the ISR or the DPC can
    // reach the lists any more.
    if (!m_done->Empty() || !m_queued->Empty() || !m_ring->Empty()) return RES_CONFLICT;
    m_queued->ReleaseStorage();
    m_done->ReleaseStorage();
    m_ring->ReleaseStorage();
    m_repack->ReleaseStorage();
    m_ringPosition = 0;
    m_ringScratch = 0;
    m_portTypeMask = 0;
    m_missed = 0;
    m_sequence = 0;
    m_slotCount = 0;
    m_vector = 0;
    m_startMinimum = 0;
    // Drops the interrupt lock, clock and completion pointers along with the format, so later
    // RunLocked calls return RES_INVALID_ARG and the pin may free its clock.
    m_format = {};
    m_scratch = {};
    SetState(PORT_STREAM_IDLE);
    return RES_OK;
}

RESULT CPortStream::WriteControl(ULONG value) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return m_port->WriteControl(&value);
}

// While the stream is RUNNING or in FORMAT_SET the block is ignored and RES_OK returned. In the
// other states the port is configured again only if at least one word differs.
RESULT CPortStream::UpdateFormat(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!block) return RES_INVALID_ARG;
    const ULONG state = State();
    if (state != PORT_STREAM_IDLE && state != PORT_STREAM_STOPPED && state != PORT_STREAM_DRAINED &&
        state != PORT_STREAM_WAITING)
        return RES_OK;
    bool changed = false;
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i)
        if (m_format.block[i] != block[i]) changed = true;
    if (!changed) return RES_OK;
    for (ULONG i = 0; i < PORT_FORMAT_WORDS; ++i) m_format.block[i] = block[i];
    (void)m_port->Configure(m_format.block);
    return RES_OK;
}

// --- start and stop ----------------------------------------------------------------

RESULT CPortStream::FillRingLocked(PVOID argument) {
    UNREFERENCED_PARAMETER(argument);
    // Too few frames to start: the ring is left unfilled, so that QueueLocked can go on appending
    // client frames to it.
    if (m_ring->Count() < m_startMinimum) {
        SetState(PORT_STREAM_WAITING);
        return RES_OK;
    }
    return FillRingWithScratch(true);
}

// Allowed from STOPPED, DRAINED or WAITING. A stream in FORMAT_SET therefore has to pass through
// Stop first, which a pin's Pause does on the way to RUN.
RESULT CPortStream::Start(ULONG inTransition) {
    UNREFERENCED_PARAMETER(inTransition);
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG state = State();
    if (state != PORT_STREAM_STOPPED && state != PORT_STREAM_DRAINED && state != PORT_STREAM_WAITING)
        return RES_STATE_NOT_ALLOWED;
    // Registered before the port starts, so that its interrupts find a handler. The registration
    // survives Stop and ends in Drain or the destructor.
    if (!m_registered) {
        RESULT registered = m_controller->RegisterHandler(m_vector, PORT_VECTOR_MODE, this);
        if (registered != RES_OK) return registered;
        m_registered = 1;
    }
    RESULT result = RunLocked(&CPortStream::FillRingLocked, this);
    if (result != RES_OK) return result;
    // Still a success: QueueLocked starts the port when the frame that reaches the minimum
    // arrives.
    if (State() == PORT_STREAM_WAITING) return RES_OK;
    result = m_port->Start();
    if (result != RES_OK) return result;
    SetState(PORT_STREAM_RUNNING);
    return RES_OK;
}

// Leaves the running state before the port is stopped, so that an interrupt
// arriving meanwhile retires nothing: a stopped port reports slot 0, which
// would otherwise read as "every slot up to 0 is filled".
RESULT CPortStream::EnterStopLocked(PVOID argument) {
    *static_cast<ULONG*>(argument) = State();
    SetState(PORT_STREAM_STOPPED);
    return RES_OK;
}

// Mode 0 only resets the position, mode 1 prepares for Drain, and mode 2 keeps the frames for a
// restart. Example for mode 2: with slots A, B, C, scratch and ring position 2, the walk visits C,
// scratch, A, B, and the ring becomes C, A, B, scratch with m_ringScratch 1.
RESULT CPortStream::StopLocked(PVOID argument) {
    const ULONG mode = *static_cast<ULONG*>(argument);
    const ULONG count = m_ring->Count();
    if (mode == 1) {
        // The pin drains next: every client frame is pending again.
        for (ULONG i = 0; i < count; ++i)
            if (m_ring->At(i).state != FRAME_SCRATCH) m_ring->At(i).state = FRAME_PENDING;
    } else if (mode == 2 && count > 0) {
        // Repack: the client frames, oldest first from the ring position,
        // to the front of the ring, the scratch frame behind them.
        m_repack->Clear();
        for (ULONG n = 0; n < count; ++n) {
            PortFrameRecord& entry = m_ring->At((m_ringPosition + n) % count);
            if (entry.state == FRAME_SCRATCH) continue;
            PortFrameRecord copy = entry;
            copy.state = FRAME_PENDING;
            m_repack->Append(copy);
        }
        for (ULONG slot = 0; slot < count; ++slot) {
            m_ring->At(slot) = slot < m_repack->Count() ? m_repack->At(slot) : m_scratch;
            ProgramSlot(slot);
        }
        m_ringScratch = count - m_repack->Count();
        m_repack->Clear();
    }
    // The restarted port begins at slot 0 again, which is why the oldest frame was moved there.
    m_ringPosition = 0;
    return RES_OK;
}

RESULT CPortStream::Stop(ULONG inTransition) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG state = State();
    if (state == PORT_STREAM_STOPPED) return RES_OK;
    if (state != PORT_STREAM_RUNNING && state != PORT_STREAM_WAITING && state != PORT_STREAM_FORMAT_SET)
        return RES_STATE_NOT_ALLOWED;
    ULONG previous = state;
    // The state is read again inside the synchronisation, because QueueLocked may have turned
    // WAITING into RUNNING since the check above; the mode below depends on the value read here.
    RESULT result = RunLocked(&CPortStream::EnterStopLocked, &previous);
    if (result != RES_OK) return result;
    result = m_port->Stop();
    if (result != RES_OK) {
        // The port is still active, so the former state returns and interrupts can retire frames
        // again.
        SetState(previous);
        return result;
    }
    ULONG mode = previous != PORT_STREAM_RUNNING ? 0 : inTransition ? 1 : 2;
    return RunLocked(&CPortStream::StopLocked, &mode);
}

// --- frames ------------------------------------------------------------------------

RESULT CPortStream::QueueLocked(PVOID argument) {
    auto* request = static_cast<QueueRequest*>(argument);
    // Room for every frame the stream could hold, plus the new one, in a single list: 8 slots, 3
    // retired and 2 queued give 14. The interrupt and Drain can then append to m_done without
    // allocating.
    const ULONG need = m_slotCount + m_done->Count() + m_queued->Count() + 1;
    if (m_queued->Capacity() < need || m_done->Capacity() < need) {
        request->capacityNeeded = need;
        return RES_NO_MEMORY;
    }
    // A frame enters the ring directly only while no other is queued; otherwise it would overtake
    // the older ones.
    if (m_ring->Count() < m_slotCount && m_queued->Empty()) {
        m_ring->Append(*request->record);
        ProgramSlot(m_ring->Count() - 1);
    } else {
        m_queued->Append(*request->record);
    }
    // The frame that reaches the minimum also starts the port. The remaining slots get the scratch
    // record first, because the interrupt works only with a full ring.
    if (State() == PORT_STREAM_WAITING && m_ring->Count() >= m_startMinimum) {
        FillRingWithScratch(false);
        // The frame is in the ring whatever the port answers: a port that
        // does not start leaves the stream waiting, and the next frame
        // tries again. Reporting the failure would make the pin drop a
        // frame that the stream still holds.
        if (m_port->Start() == RES_OK) SetState(PORT_STREAM_RUNNING);
    }
    return RES_OK;
}

// Accepts frames in every state but IDLE, so a pin can queue before it runs. On failure the stream
// does not hold the frame, and the caller still has to release it.
RESULT CPortStream::QueueFrame(const PortFrameRecord* record) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (State() == PORT_STREAM_IDLE) return RES_STATE_NOT_ALLOWED;
    if (!record || !record->pageTable || !m_format.interruptLock || record->state != FRAME_PENDING)
        return RES_INVALID_ARG;
    // The lists grow outside the interrupt synchronisation; the locked step
    // tells how much room it needs, and the counts it saw may have grown by
    // the time it runs again, so it is retried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        QueueRequest request = {record, 0};
        RESULT result = RunLocked(&CPortStream::QueueLocked, &request);
        // No capacity request means that the locked step, or a failure to run it, has settled the
        // result; only a request for room leads to another round.
        if (request.capacityNeeded == 0) return result;
        RESULT grown = GrowLists(request.capacityNeeded, m_slotCount);
        if (grown != RES_OK) return grown;
    }
    return RES_NO_MEMORY;
}

RESULT CPortStream::DequeueLocked(PVOID argument) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    auto* request = static_cast<DequeueRequest*>(argument);
    if (!m_done->RemoveFirst(request->record)) return RES_NOT_FOUND;
    request->remaining = m_done->Count();
    return RES_OK;
}

// Hands out the oldest retired frame. An empty list gives RES_NOT_FOUND and sets remaining to 0.
RESULT CPortStream::DequeueFrame(PortFrameRecord* record, ULONG* remaining) {
    if (!record || !m_format.interruptLock) return RES_INVALID_ARG;
    DequeueRequest request = {record, 0};
    const RESULT result = RunLocked(&CPortStream::DequeueLocked, &request);
    if (remaining) *remaining = request.remaining;
    return result;
}

// Moves client frames to m_done, the ring's first in slot order and the queued ones behind them.
// Scratch records are dropped, as no pin waits for them. QueueLocked has already reserved the
// room.
RESULT CPortStream::DrainLocked(PVOID argument) {
    UNREFERENCED_PARAMETER(argument);
    for (ULONG i = 0; i < m_ring->Count(); ++i)
        if (m_ring->At(i).state != FRAME_SCRATCH) m_done->Append(m_ring->At(i));
    m_ring->Clear();
    m_ringScratch = 0;
    PortFrameRecord record;
    while (m_queued->RemoveFirst(&record)) m_done->Append(record);
    m_ringPosition = 0;
    return RES_OK;
}

// The order matters: the port stops, then the handler goes, and only then are the lists emptied.
// Frames already retired stay in m_done, so the caller dequeues them together with the drained
// ones.
RESULT CPortStream::Drain() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // The port must not write into frames that go back to the application.
    const ULONG state = State();
    if (state == PORT_STREAM_RUNNING || state == PORT_STREAM_WAITING) (void)Stop(1);
    if (m_registered) {
        m_controller->UnregisterHandler(m_vector, this);
        m_registered = 0;
    }
    RESULT result = RunLocked(&CPortStream::DrainLocked, this);
    if (result != RES_OK) return result;
    SetState(PORT_STREAM_DRAINED);
    return RES_OK;
}

// --- interrupt and DPC -------------------------------------------------------------

RESULT CPortStream::OnBufferInterrupt() {
    // In any state but RUNNING nothing is retired; EnterStopLocked relies on this while the port
    // is being stopped.
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (State() != PORT_STREAM_RUNNING) return RES_STATE_NOT_ALLOWED;
    ULONG position = 0;
    RESULT result = m_port->GetBufferStatus(&position);
    if (result != RES_OK) return result;
    const ULONG slots = m_slotCount;
    // A position outside the ring is a hardware fault; nothing is touched.
    if (position >= slots || m_ring->Count() != slots) return RES_INVALID_ARG;

    // Early refill of the scratch slots ahead of the hardware (when the
    // ring holds one and a frame waits for it).
    if (slots > 2 && m_ringScratch != 0 && !m_queued->Empty()) {
        // Starts two slots past the reported position, leaving that slot and the next alone, and
        // stops at the first slot not yet retired. With 8 slots, position 5 and ring position 2 it
        // visits 7, 0 and 1, in the order the hardware reaches them.
        for (ULONG i = (position + 2) % slots; i != m_ringPosition; i = i + 1 < slots ? i + 1 : 0) {
            if (m_ring->At(i).state != FRAME_SCRATCH) continue;
            if (!m_queued->RemoveFirst(&m_ring->At(i))) break;
            --m_ringScratch;
            ProgramSlot(i);
        }
    }
    if (position == m_ringPosition) return RES_OK;

    // Retires the slots the hardware has left, excluding the one it is at now: ring position 6 and
    // position 1 of 8 slots give 6, 7 and 0. Several slots may finish before one interrupt.
    for (ULONG i = m_ringPosition; i != position; i = i + 1 < slots ? i + 1 : 0) {
        PortFrameRecord& entry = m_ring->At(i);
        const bool wasScratch = entry.state == FRAME_SCRATCH;
        if (entry.state == FRAME_PENDING) {
            LONGLONG now = 0;
            // A clock failure does not hold the frame back; it is retired with time 0.
            if (m_format.clock->GetTime(&now) != RES_OK) now = 0;
            entry.timeStamp = now;
            entry.state = FRAME_FILLED;
            entry.missedCount = m_missed;
            entry.sequenceNumber = m_sequence;
            // Has to come before the refill below, which overwrites this same ring entry.
            m_done->Append(entry);
            ++m_sequence;
        } else if (entry.state == FRAME_SCRATCH) {
            // The hardware filled a slot that had no client frame. The running total goes into the
            // missedCount of the frames retired later, while sequenceNumber counts client frames
            // alone.
            ++m_missed;
        }
        // The slot gets the next queued frame, or the scratch record if none waits. m_ringScratch
        // changes only when the kind of record does: scratch replaced by scratch leaves it as it
        // is.
        if (!m_queued->RemoveFirst(&entry)) {
            entry = m_scratch;
            if (!wasScratch) ++m_ringScratch;
        } else if (wasScratch) {
            --m_ringScratch;
        }
        ProgramSlot(i);
    }
    m_ringPosition = position;
    return RES_OK;
}

// Only passes the call to the pin, which then fetches the retired frames itself through
// DequeueFrame.
RESULT CPortStream::NotifyCompletion() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!m_format.completion) return RES_INVALID_ARG;
    return m_format.completion->OnFramesCompleted();
}

// --- opening and closing on a bridge port ------------------------------------------

RESULT OpenPortStream(CBridgeDevice* bridge, ULONG portIndex, CPortStream** stream) {
    if (!bridge) return RES_INVALID_ARG;
    PortParts parts = {};
    RESULT result = bridge->GetPortParts(portIndex, stream ? &parts : nullptr);
    if (result != RES_OK) return result;
    CPortStream* created = new CPortStream(parts.Port, parts.Os, parts.Controller);
    if (!created) return RES_NO_MEMORY;
    // Constructor failures show up only in Status, so the object is checked before the bridge
    // learns of it.
    if (created->Status() != RES_OK) {
        delete created;
        return RES_NOT_INITIALIZED;
    }
    CPortClient* holder = nullptr;
    // From here on the bridge knows the stream as the port's client; ClosePortStream must release
    // that claim before the object may be deleted.
    result = bridge->ClaimPort(portIndex, created, &holder);
    if (result != RES_OK) {
        delete created;
        // Ports are lent only through OpenPortStream, so a holder is a port stream.
        if (result == RES_BUSY && holder) *stream = static_cast<CPortStream*>(holder);
        return result;
    }
    *stream = created;
    return RES_OK;
}

// Deletes the stream only if the bridge released the port. On failure the object stays alive,
// because the bridge may still refer to it.
RESULT ClosePortStream(CBridgeDevice* bridge, CPortStream* stream) {
    if (!bridge) return RES_INVALID_ARG;
    const RESULT result = bridge->ReleasePort(stream);
    if (result == RES_OK) delete stream;
    return result;
}
