// Kernel-streaming stand-in: the pin's queue of application buffers, stream
// pointers, generated mappings and the pin's reference clock.
//
// Each queued buffer is locked into MDL pages of the physical address space.
// The leading edge walks the queue; clones keep a frame; a frame goes back to
// the application (its stream header copied back, its pages unlocked) once the
// leading edge has left it and no clone holds it, always in queue order.
#include "platform/src/ks/KsInternal.h"

#include "platform/device/Clock.h"
#include "platform/testing/CallerContext.h"

#include <algorithm>

namespace ocq::platform::ks {

// Clock handed to drivers through KsPinGetReferenceClockInterface. Time comes straight from the
// platform clock, so it keeps running whatever state the pin is in; the pin is consulted for
// GetState alone.
class ReferenceClock final : public IKsReferenceClock {
public:
    explicit ReferenceClock(Pin* pin) : pin_(pin) {}
    // Offers no further interfaces: the out pointer is cleared before the refusal so a caller that
    // ignores the status is left with null.
    NTSTATUS QueryInterface(const GUID&, PVOID* out) override {
        if (out) *out = nullptr;
        return STATUS_NOT_SUPPORTED;
    }
    ULONG AddRef() override { return ++refs_; }
    // The count is taken into a local first because refs_ is gone once the object deletes itself.
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Converts nanoseconds to the 100 ns units of kernel streaming: 1,000,000 ns becomes 10,000
    // units, which is 1 ms.
    LONGLONG GetTime() override { return static_cast<LONGLONG>(ClockNowNs() / 100); }
    LONGLONG GetPhysicalTime() override { return GetTime(); }
    // Stream time and system time are one and the same here, so a single reading serves both and
    // the two values agree exactly.
    LONGLONG GetCorrelatedTime(PLONGLONG systemTime) override {
        LONGLONG now = GetTime();
        if (systemTime) *systemTime = now;
        return now;
    }
    LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) override { return GetCorrelatedTime(systemTime); }
    NTSTATUS GetResolution(PKSRESOLUTION resolution) override {
        if (!resolution) return STATUS_INVALID_PARAMETER;
        // In 100 ns units, matching the division in GetTime.
        resolution->Granularity = 1;
        resolution->Error = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetState(PKSSTATE state) override {
        if (!state) return STATUS_INVALID_PARAMETER;
        *state = pin_ ? PinDeviceState(pin_) : KSSTATE_STOP;
        return STATUS_SUCCESS;
    }
    // A driver's reference can outlive the pin. After this call GetState reports KSSTATE_STOP
    // instead of reaching through a dead pointer.
    void Detach() { pin_ = nullptr; }

private:
    // Private, so the object has to be ended through Release and cannot be deleted or placed on
    // the stack by other code.
    ~ReferenceClock() = default;
    Pin* pin_;
    // Starts at one for the creator, which for a pin's clock is the pin itself.
    std::atomic<ULONG> refs_{1};
};

namespace {

// An IRP ready to finish. The status is copied out because the StreamRequest that held it is
// deleted before the IRP is completed.
struct Completion {
    PIRP irp;
    NTSTATUS status;
};

// Yields the frame's private copy of the stream header, not the application's. Stream pointers
// keep this address, so the header vector must not be resized once a frame is queued.
PKSSTREAM_HEADER HeaderOf(Frame* frame) { return reinterpret_cast<PKSSTREAM_HEADER>(frame->header.data()); }

bool IsOutput(Pin* pin) { return pin->pub.DataFlow == KSPIN_DATAFLOW_OUT; }

// Points a stream pointer at a frame (or at nothing).
void Aim(StreamPointer* sp, Frame* frame) {
    Pin* pin = sp->pin;
    sp->frame = frame;
    KSSTREAM_POINTER& p = sp->pub;
    p.Pin = &pin->pub;
    // Both directions are cleared and just the one matching the data flow is filled in below. The
    // other keeps Remaining at 0, so KsStreamPointerAdvanceOffsets rejects any use of it.
    p.OffsetIn = {};
    p.OffsetOut = {};
    p.StreamHeader = frame ? HeaderOf(frame) : nullptr;
    // This points into the stream pointer itself, so a byte copy of pub would still refer to the
    // source; KsStreamPointerClone has to set it again.
    p.Offset = IsOutput(pin) ? &p.OffsetOut : &p.OffsetIn;
    if (!frame) return;
    PKSSTREAM_HEADER header = HeaderOf(frame);
    KSSTREAM_POINTER_OFFSET& offset = *p.Offset;
    // The unit of Count and Remaining depends on this flag: a frame cut into 3 mappings gives 3,
    // while without the flag an output frame with a FrameExtent of 4096 gives 4096 bytes.
    if (pin->pub.Descriptor->Flags & KSPIN_FLAG_GENERATE_MAPPINGS) {
        offset.Mappings = frame->mappings.empty() ? nullptr : frame->mappings.data();
        offset.Count = offset.Remaining = static_cast<ULONG>(frame->mappings.size());
    } else {
        offset.Data = static_cast<PUCHAR>(header->Data);
        offset.Count = offset.Remaining = IsOutput(pin) ? header->FrameExtent : header->DataUsed;
    }
}

// Completes, in queue order, the frames nobody holds any more. Called with
// the queue lock held; the IRPs to complete are collected for the caller.
void CollectDone(Pin* pin, std::vector<Completion>* done) {
    // Stops at the first frame still in use even if later ones are finished. With A, B and C all
    // passed and a clone on A, nothing is returned; deleting that clone lets one call return all
    // three.
    while (!pin->frames.empty()) {
        Frame* frame = pin->frames.front();
        if (!frame->passed || frame->references > 0) break;
        pin->frames.pop_front();
        PKSSTREAM_HEADER header = HeaderOf(frame);
        // The application sees the header as the pin left it, with its own
        // data pointer.
        PVOID userData = frame->userHeader->Data;
        // Must come before the frame is deleted, and carries back the whole header including any
        // extension the driver wrote. The saved pointer is put back because the private copy holds
        // a system address.
        std::memcpy(frame->userHeader, header, frame->header.size());
        frame->userHeader->Data = userData;
        if (frame->mdl) {
            MmUnlockPages(frame->mdl);
            IoFreeMdl(frame->mdl);
        }
        auto it = std::find_if(pin->requests.begin(), pin->requests.end(),
                               [&](StreamRequest* r) { return r->irp == frame->irp; });
        // An IRP can carry several frames and finishes with its last one: framesLeft goes 3, 2, 1,
        // 0 over a three-frame request, and the completion is recorded at 0.
        if (it != pin->requests.end() && --(*it)->framesLeft == 0) {
            StreamRequest* request = *it;
            pin->requests.erase(it);
            // Reports the size of the header array, not the amount of stream data; that travels in
            // each header's DataUsed.
            request->irp->IoStatus.Information = request->headerBytes;
            done->push_back({request->irp, request->status});
            delete request;
        }
        delete frame;
    }
}

// Callers run this after dropping the queue lock, so whatever the completion triggers does not run
// with the queue held.
void CompleteAll(std::vector<Completion>& done) {
    for (const Completion& c : done) {
        c.irp->IoStatus.Status = c.status;
        IoCompleteRequest(c.irp, IO_NO_INCREMENT);
    }
}

// Passed frames can linger at the head of the queue while clones hold them, so the front frame is
// not necessarily the next one to process.
Frame* FirstUnpassed(Pin* pin) {
    for (Frame* frame : pin->frames)
        if (!frame->passed) return frame;
    return nullptr;
}

// Moves the leading edge off its frame to the next one.
NTSTATUS AdvanceLeading(Pin* pin) {
    // Marking the frame does not return it to the application; the caller has to follow with
    // CollectDone. On an empty queue the edge still leaves its frame and STATUS_DEVICE_NOT_READY
    // is returned.
    if (pin->leading.frame) pin->leading.frame->passed = true;
    Frame* next = FirstUnpassed(pin);
    Aim(&pin->leading, next);
    return next ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
}

// Undoes a request that failed part way through StreamQueue. These frames were not queued yet, so
// nothing is copied back to the application.
void ReleaseFrameList(std::vector<Frame*>& frames) {
    for (Frame* frame : frames) {
        if (frame->mdl) {
            MmUnlockPages(frame->mdl);
            IoFreeMdl(frame->mdl);
        }
        delete frame;
    }
}

// Locks one application buffer; false when the caller may not use it.
bool LockBuffer(PIRP irp, Frame* frame, PVOID data, ULONG extent, bool read) {
    // The access type is seen from the device: a stream read stores data into the buffer, so its
    // pages are locked for writing.
    PMDL mdl = IoAllocateMdl(data, extent, FALSE, FALSE, nullptr);
    if (!mdl) return false;
    // MmProbeAndLockPages reports bad memory by raising an exception, not by a return value, so
    // this flag carries the outcome out of the guarded block.
    volatile bool locked = false;
    NT_TRY {
        MmProbeAndLockPages(mdl, irp->RequestorMode, read ? IoWriteAccess : IoReadAccess);
        locked = true;
    }
    NT_EXCEPT { locked = false; }
    if (!locked) {
        IoFreeMdl(mdl);
        return false;
    }
    frame->mdl = mdl;
    return true;
}

// One mapping per physically contiguous piece of the locked buffer, never
// longer than the device's MaxMappingsByteCount. With a registered DMA adapter
// the bus addresses come from its MapTransfer (as a bus master sees them);
// without one they are the pages' physical addresses.
void BuildMappings(Pin* pin, Frame* frame, bool read) {
    Device* device = pin->filter->factory->device;
    PADAPTER_OBJECT adapter = device->adapter.load();
    ULONG maxBytes = device->maxMappingBytes.load();
    // Zero means the device set no limit.
    if (maxBytes == 0) maxBytes = ~0u;
    PMDL mdl = frame->mdl;
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    auto* va = static_cast<PUCHAR>(MmGetMdlVirtualAddress(mdl));
    const PUCHAR start = va;
    ULONG left = MmGetMdlByteCount(mdl);
    const bool viaAdapter = adapter && adapter->DmaOperations && adapter->DmaOperations->MapTransfer;
    while (left > 0) {
        // In and out for MapTransfer: it goes in as the bytes remaining and comes back as the
        // length that is contiguous at the returned address.
        ULONG piece = left;
        PHYSICAL_ADDRESS address{};
        if (viaAdapter) {
            address = adapter->DmaOperations->MapTransfer(adapter, mdl, nullptr, va, &piece, read ? FALSE : TRUE);
        } else {
            const ULONG offset = BYTE_OFFSET(va);
            // Index of the page holding va, counted from the first page of the MDL. With a byte
            // offset of 0xF00, the first piece is 0x100 bytes on page 0; then va - start is 0x100,
            // the sum is 0x1000 and the index is 1.
            const size_t page = (MmGetMdlByteOffset(mdl) + size_t(va - start)) >> PAGE_SHIFT;
            address.QuadPart = static_cast<LONGLONG>(pfns[page] * PAGE_SIZE + offset);
            piece = std::min<ULONG>(left, PAGE_SIZE - offset);
        }
        // Keeps the loop moving and left from wrapping below zero if the adapter returns a length
        // of zero or more than was asked for.
        if (piece == 0 || piece > left) piece = std::min<ULONG>(left, PAGE_SIZE - BYTE_OFFSET(va));
        // Cuts the piece to the device's limit: 4096 bytes with a limit of 1500 become mappings of
        // 1500, 1500 and 1096 at rising addresses.
        for (ULONG done = 0; done < piece;) {
            KSMAPPING m{};
            m.PhysicalAddress.QuadPart = address.QuadPart + done;
            m.ByteCount = std::min(piece - done, maxBytes);
            m.Alignment = 0;
            frame->mappings.push_back(m);
            done += m.ByteCount;
        }
        va += piece;
        left -= piece;
    }
}

} // namespace

void StreamInitialize(Pin* pin) {
    // Has to be set before Aim, which reads the pin through the stream pointer to find the data
    // direction.
    pin->leading.pin = pin;
    pin->leading.isLeadingEdge = true;
    Aim(&pin->leading, nullptr);
}

// Frames the leading edge has left do not count as data, even while clones keep them in the queue.
bool StreamHasData(Pin* pin) {
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    return FirstUnpassed(pin) != nullptr;
}

// Turns one read or write IRP into a frame per stream header. All headers are checked and all
// buffers locked before anything is queued, so a failing request leaves the queue untouched.
NTSTATUS StreamQueue(Pin* pin, PIRP irp, bool read) {
    if (PinDeviceState(pin) == KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
    // Output pins take read requests and input pins take write requests.
    if (read != IsOutput(pin)) return STATUS_INVALID_DEVICE_REQUEST;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* headers = static_cast<PUCHAR>(irp->UserBuffer);
    // A driver may declare a larger header to carry its own extension; zero selects the plain one.
    const ULONG headerSize = pin->pub.StreamHeaderSize ? pin->pub.StreamHeaderSize : sizeof(KSSTREAM_HEADER);
    if (!headers || length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_PARAMETER;
    if (irp->RequestorMode == UserMode && !IsUserMemory(CallerProcessId(), headers, length, true))
        return STATUS_ACCESS_VIOLATION;

    std::vector<Frame*> frames;
    const bool mappings = (pin->pub.Descriptor->Flags & KSPIN_FLAG_GENERATE_MAPPINGS) != 0;
    // The headers lie back to back and must fill the array exactly. With a headerSize of 64, a
    // length of 128 gives two frames, while 130 fails at offset 128 with 2 bytes left over.
    for (ULONG at = 0; at < length;) {
        auto* user = reinterpret_cast<PKSSTREAM_HEADER>(headers + at);
        if (length - at < sizeof(KSSTREAM_HEADER) || user->Size != headerSize || user->Size > length - at) {
            ReleaseFrameList(frames);
            return STATUS_INVALID_PARAMETER;
        }
        auto* frame = new Frame;
        frame->irp = irp;
        frame->userHeader = user;
        frame->header.assign(headers + at, headers + at + user->Size);
        // Position within the IRP, which KsStreamPointerGetIrp uses to tell first and last frames.
        frame->index = frames.size();
        frames.push_back(frame);
        PKSSTREAM_HEADER header = HeaderOf(frame);
        // A read stream offers FrameExtent bytes to fill; a write stream
        // carries DataUsed bytes of the application's data to the driver.
        if (read) header->DataUsed = 0;
        if (!read && header->FrameExtent && header->DataUsed > header->FrameExtent) {
            ReleaseFrameList(frames);
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG bytes = read ? header->FrameExtent : header->DataUsed;
        // A frame without bytes is still queued, with no MDL and no mappings, so its header
        // reaches the driver and later returns to the application.
        if (bytes) {
            if (!header->Data || !LockBuffer(irp, frame, header->Data, bytes, read)) {
                ReleaseFrameList(frames);
                return STATUS_ACCESS_VIOLATION;
            }
            // Replaces the application's address in the private copy so the driver can reach the
            // data from any process context.
            header->Data = MmGetSystemAddressForMdlSafe(frame->mdl, NormalPagePriority);
            if (mappings) BuildMappings(pin, frame, read);
        }
        at += user->Size;
    }

    // Must precede queueing: once the frames are visible, another thread may process them and
    // complete the IRP before this function returns.
    IoMarkIrpPending(irp);
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        // From here the queue owns the frames and the request; CollectDone deletes both.
        auto* request = new StreamRequest{irp, frames.size(), length};
        request->status = STATUS_SUCCESS;
        pin->requests.push_back(request);
        for (Frame* frame : frames) pin->frames.push_back(frame);
        // An edge already on a frame stays there with its offsets; an idle one is placed on the
        // first new frame.
        if (!pin->leading.frame) Aim(&pin->leading, FirstUnpassed(pin));
    }
    // Called without the lock. Processing may finish the request at once, so neither the IRP nor
    // the frames may be touched afterwards.
    KsPinAttemptProcessing(&pin->pub, FALSE);
    return STATUS_PENDING;
}

// Ends the frames the leading edge has not left yet. Frames held by clones stay queued until those
// clones let go, and their IRPs finish then.
void StreamFlush(Pin* pin, NTSTATUS status) {
    std::vector<Completion> done;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        for (Frame* frame : pin->frames) {
            if (frame->passed) continue;
            frame->passed = true;
            // Status belongs to the IRP, so if one of its two frames was already passed, flushing
            // the other still gives the whole request this status.
            for (StreamRequest* r : pin->requests)
                if (r->irp == frame->irp) r->status = status;
        }
        // The edge must let go before CollectDone deletes the frame it points at.
        Aim(&pin->leading, nullptr);
        CollectDone(pin, &done);
    }
    CompleteAll(done);
}

// Final teardown of the pin's stream state. With clone references dropped and all frames marked
// passed, CollectDone can empty the entire queue.
void StreamRelease(Pin* pin) {
    std::vector<Completion> done;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        // Clones the driver left behind no longer hold their frames.
        for (StreamPointer* clone : pin->clones) {
            if (clone->frame) clone->frame->references--;
            ::operator delete(clone);
        }
        pin->clones.clear();
        for (Frame* frame : pin->frames) frame->passed = true;
        for (StreamRequest* r : pin->requests) r->status = STATUS_CANCELLED;
        CollectDone(pin, &done);
    }
    CompleteAll(done);
    if (pin->clock) {
        // Detach comes first, because Release gives up the pin's reference alone and a driver may
        // still hold the clock.
        pin->clock->Detach();
        pin->clock->Release();
        pin->clock = nullptr;
    }
}

ReferenceClock* CreateReferenceClock(Pin* pin) { return new ReferenceClock(pin); }
// Drops one reference; the clock lives on while others remain.
void DeleteReferenceClock(ReferenceClock* clock) { clock->Release(); }

} // namespace ocq::platform::ks

using namespace ocq::platform::ks;
using SP = ocq::platform::ks::StreamPointer;

namespace {
// Valid because pub sits at the very start of StreamPointer, so both share one address. Pass
// pointers that came from this API, not a driver's own copy of the structure.
SP* AsPointer(PKSSTREAM_POINTER p) { return reinterpret_cast<StreamPointer*>(p); }
} // namespace

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State) {
    if (!Pin) return nullptr;
    auto* pin = AsPin(Pin);
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    // Picks up a frame if the edge had run dry. The result is the same pointer each time, so it
    // must not be kept as if it were a separate position; clone it for that.
    if (!pin->leading.frame) Aim(&pin->leading, FirstUnpassed(pin));
    if (!pin->leading.frame) return nullptr;
    pin->leading.locked = State == KSSTREAM_POINTER_STATE_LOCKED;
    return &pin->leading.pub;
}

PKSSTREAM_POINTER KsPinGetTrailingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE) {
    // Pins here have no distinct trailing edge; the oldest clone stands in.
    return KsPinGetFirstCloneStreamPointer(Pin);
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER StreamPointer, PFNKSSTREAMPOINTER CancelCallback, ULONG ContextSize,
                              PKSSTREAM_POINTER* CloneStreamPointer) {
    if (!StreamPointer || !CloneStreamPointer) return STATUS_INVALID_PARAMETER;
    SP* source = AsPointer(StreamPointer);
    Pin* pin = source->pin;
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    if (!source->frame) return STATUS_INVALID_PARAMETER;
    // The clone and its context share one block, so a single operator delete frees both; the
    // context starts right after the object.
    void* memory = ::operator new(sizeof(SP) + ContextSize);
    auto* clone = new (memory) SP;
    clone->pin = pin;
    clone->frame = source->frame;
    clone->cancel = CancelCallback;
    clone->locked = true;
    // Copies the current offsets too, so the clone starts where the source stands: after 1000 of
    // 4096 bytes it has 3096 remaining.
    clone->pub = source->pub;
    clone->pub.Offset = IsOutput(pin) ? &clone->pub.OffsetOut : &clone->pub.OffsetIn;
    clone->pub.Context = ContextSize ? static_cast<PUCHAR>(memory) + sizeof(SP) : nullptr;
    if (ContextSize) std::memset(clone->pub.Context, 0, ContextSize);
    // This count is what keeps the frame from going back once the leading edge moves on.
    source->frame->references++;
    pin->clones.push_back(clone);
    *CloneStreamPointer = &clone->pub;
    return STATUS_SUCCESS;
}

NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER StreamPointer, NTSTATUS Status) {
    if (!StreamPointer) return STATUS_INVALID_PARAMETER;
    SP* sp = AsPointer(StreamPointer);
    Pin* pin = sp->pin;
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    if (!sp->frame) return STATUS_INVALID_PARAMETER;
    // All frames of an IRP share one status, so the latest call wins. It reaches the application
    // when the IRP's last frame is returned.
    for (StreamRequest* r : pin->requests)
        if (r->irp == sp->frame->irp) r->status = Status;
    return STATUS_SUCCESS;
}

NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER StreamPointer) {
    if (!StreamPointer) return STATUS_INVALID_PARAMETER;
    SP* sp = AsPointer(StreamPointer);
    Pin* pin = sp->pin;
    std::vector<Completion> done;
    NTSTATUS status;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        if (sp->isLeadingEdge) {
            status = AdvanceLeading(pin);
        } else {
            // A clone moves to the next frame in queue order, whether or not the leading edge has
            // been there. Past the end it stays alive without a frame.
            Frame* current = sp->frame;
            Frame* next = nullptr;
            auto it = std::find(pin->frames.begin(), pin->frames.end(), current);
            if (it != pin->frames.end() && ++it != pin->frames.end()) next = *it;
            if (current) current->references--;
            Aim(sp, next);
            // The new reference must be in place before CollectDone runs, or a frame already
            // passed could be deleted under the clone.
            if (next) next->references++;
            status = next ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
        }
        CollectDone(pin, &done);
    }
    CompleteAll(done);
    return status;
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject) {
    if (!StreamPointer) return STATUS_INVALID_PARAMETER;
    SP* sp = AsPointer(StreamPointer);
    Pin* pin = sp->pin;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        if (!sp->frame) return STATUS_DEVICE_NOT_READY;
        const bool mapping = (pin->pub.Descriptor->Flags & KSPIN_FLAG_GENERATE_MAPPINGS) != 0;
        KSSTREAM_POINTER_OFFSET& in = StreamPointer->OffsetIn;
        KSSTREAM_POINTER_OFFSET& out = StreamPointer->OffsetOut;
        // Checked before anything changes, so a rejected call leaves both offsets as they were.
        if (InUsed > in.Remaining || OutUsed > out.Remaining) return STATUS_INVALID_PARAMETER;
        if (mapping) {
            if (in.Mappings) in.Mappings += InUsed;
            if (out.Mappings) out.Mappings += OutUsed;
        } else {
            if (in.Data) in.Data += InUsed;
            if (out.Data) out.Data += OutUsed;
            // Adds up what the driver produced so the application sees it in the returned header.
            // In mapping mode OutUsed counts mappings, not bytes, so DataUsed is not changed here.
            if (IsOutput(pin)) StreamPointer->StreamHeader->DataUsed += OutUsed;
        }
        in.Remaining -= InUsed;
        out.Remaining -= OutUsed;
        // Using up the frame advances even without Eject: from 4096 remaining, using 1000 leaves
        // 3096 and stays, and using 3096 more moves on. STATUS_DEVICE_NOT_READY can then mean that
        // the data was accepted but no next frame is queued.
        if (!Eject && StreamPointer->Offset->Remaining != 0) return STATUS_SUCCESS;
    }
    return KsStreamPointerAdvance(StreamPointer);
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject) {
    NTSTATUS status = KsStreamPointerAdvanceOffsets(StreamPointer, InUsed, OutUsed, Eject);
    // The flag is cleared even when the advance fails, for instance on offsets out of range.
    if (StreamPointer) AsPointer(StreamPointer)->locked = false;
    return status;
}

NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer) {
    if (!StreamPointer) return STATUS_INVALID_PARAMETER;
    SP* sp = AsPointer(StreamPointer);
    std::lock_guard<std::recursive_mutex> guard(sp->pin->queueLock);
    // A clone that ran off the end of the queue, or was ejected, has nothing to lock.
    if (!sp->frame) return STATUS_DEVICE_NOT_READY;
    sp->locked = true;
    return STATUS_SUCCESS;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject) {
    if (!StreamPointer) return;
    SP* sp = AsPointer(StreamPointer);
    Pin* pin = sp->pin;
    std::vector<Completion> done;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        sp->locked = false;
        if (Eject) {
            if (sp->isLeadingEdge) {
                AdvanceLeading(pin);
            } else if (sp->frame) {
                // Unlike KsStreamPointerAdvance, ejecting a clone does not move it to the next
                // frame. It remains in the pin's list, empty, until it is deleted.
                sp->frame->references--;
                Aim(sp, nullptr);
            }
        }
        CollectDone(pin, &done);
    }
    CompleteAll(done);
}

void KsStreamPointerDelete(PKSSTREAM_POINTER StreamPointer) {
    if (!StreamPointer) return;
    SP* sp = AsPointer(StreamPointer);
    if (sp->isLeadingEdge) return; // the leading edge belongs to the pin
    Pin* pin = sp->pin;
    std::vector<Completion> done;
    {
        std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
        // Looking the pointer up first makes sure the reference is dropped and the memory freed
        // just for a clone this pin still lists.
        auto it = std::find(pin->clones.begin(), pin->clones.end(), sp);
        if (it == pin->clones.end()) return; // not a live clone
        pin->clones.erase(it);
        if (sp->frame) sp->frame->references--;
        // The clone was built with placement new in raw memory, so it is destroyed and freed in
        // two steps. Its context goes with it, so the driver must not use either afterwards.
        sp->~SP();
        ::operator delete(sp);
        CollectDone(pin, &done);
    }
    CompleteAll(done);
}

// Walks the clones in the order they were created. The leading edge is not in that list, so
// passing it returns null, as does the last clone.
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER StreamPointer) {
    if (!StreamPointer) return nullptr;
    SP* sp = AsPointer(StreamPointer);
    Pin* pin = sp->pin;
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    auto it = std::find(pin->clones.begin(), pin->clones.end(), sp);
    if (it == pin->clones.end() || ++it == pin->clones.end()) return nullptr;
    return &(*it)->pub;
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN Pin) {
    if (!Pin) return nullptr;
    auto* pin = AsPin(Pin);
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    return pin->clones.empty() ? nullptr : &pin->clones.front()->pub;
}

PMDL KsStreamPointerGetMdl(PKSSTREAM_POINTER StreamPointer) {
    if (!StreamPointer) return nullptr;
    SP* sp = AsPointer(StreamPointer);
    // Null also for a frame queued without bytes. The MDL stays the frame's property and is freed
    // when the frame goes back.
    return sp->frame ? sp->frame->mdl : nullptr;
}

PIRP KsStreamPointerGetIrp(PKSSTREAM_POINTER StreamPointer, PBOOLEAN FirstFrameInIrp, PBOOLEAN LastFrameInIrp) {
    if (!StreamPointer) return nullptr;
    SP* sp = AsPointer(StreamPointer);
    if (!sp->frame) return nullptr;
    if (FirstFrameInIrp) *FirstFrameInIrp = sp->frame->index == 0;
    if (LastFrameInIrp) {
        bool last = true;
        // Frames leave from the front, so any later frame of the same IRP is still queued while
        // this one is. For a three-frame IRP, index 1 finds index 2 and is not last; a lone frame
        // is both first and last.
        for (Frame* f : sp->pin->frames)
            if (f->irp == sp->frame->irp && f->index > sp->frame->index) last = false;
        *LastFrameInIrp = last;
    }
    return sp->frame->irp;
}

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface) {
    if (!Pin || !Interface) return STATUS_INVALID_PARAMETER;
    auto* pin = AsPin(Pin);
    std::lock_guard<std::recursive_mutex> guard(pin->queueLock);
    // Created on first request and then shared. The pin keeps the initial reference and each
    // caller gets its own to release: after two calls the count is 3.
    if (!pin->clock) pin->clock = CreateReferenceClock(pin);
    pin->clock->AddRef();
    *Interface = pin->clock;
    return STATUS_SUCCESS;
}
