// End-to-end tests of the kernel-streaming and BDA stand-ins: a small test
// driver (defined here) is loaded by the Plug and Play manager, creates a
// capture filter factory and a BDA filter factory at start, and applications
// reach them through the client.
#include "platform/ks/client/KsClient.h"

#include "platform/device/PhysicalMemory.h"
#include "platform/device/PnpManager.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/TestThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

using namespace ocq::platform;
using namespace ocq::platform::ksclient;

namespace {

// --- a PCI function with nothing on it ------------------------------------------------
class BareFunction : public PciFunction {
public:
    uint8_t BusNumber() const override { return 0; }
    uint8_t DeviceNumber() const override { return 3; }
    uint8_t FunctionNumber() const override { return 0; }
    // The buffer is zeroed first, so the caller gets defined bytes at whatever offset it reads. A
    // read at offset 0 of four bytes or more also gets the id dword: 0x56311234 puts vendor 0x1234
    // in the low word and device 0x5631 in the high word. A shorter read at offset 0 gets zeroes.
    bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) override {
        std::memset(buffer, 0, length);
        if (offset == 0 && length >= 4) {
            uint32_t id = 0x56311234;
            std::memcpy(buffer, &id, 4);
        }
        return true;
    }
    bool ConfigWrite(uint32_t, const void*, uint32_t) override { return true; }
    PciBarInfo Bar(unsigned) const override { return {}; }
    void AssignBar(unsigned, uint64_t) override {}
    uint32_t MmioRead(unsigned, uint64_t, unsigned) override { return 0; }
    void MmioWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
    bool InterruptAsserted() const override { return false; }
    // The listener is dropped, which fits InterruptAsserted: this function never raises its line.
    void SetInterruptListener(std::function<void(bool)>) override {}
    void SetSurpriseRemoved(bool) override {}
};

// --- the test driver ---------------------------------------------------------------------
constexpr GUID kFilterRef = {0x11112222, 0x3333, 0x4444, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x01}};
// Differs from kFilterRef in the last byte alone, so a lookup by reference string has to compare
// the whole GUID to tell the two filters apart.
constexpr GUID kBdaRef = {0x11112222, 0x3333, 0x4444, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x02}};
constexpr GUID kTestSet = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTestEvents = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 9}};
// Belongs to the node's automation table and not to the filter's; the property test uses it as a
// set the filter itself does not know.
constexpr GUID kNodeSet = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr GUID kNodeType = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 11}};
constexpr GUID kTestSubtype = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 12}};
constexpr GUID kOtherSubtype = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 13}};
// Not a whole number of pages: with 4096-byte pages it is 3 * 4096 + 100 = 12388 bytes. A buffer
// therefore touches at least four pages and PinProcess has to handle several mappings, one of them
// short.
constexpr ULONG kFrameSize = 3 * PAGE_SIZE + 100;

// Ids within kTestSet. The capture filter's table answers kValue and kFire, the BDA filter's table
// answers kAddTopology, and both tables use the same set GUID.
enum TestProperty : ULONG { kValue = 0, kFire = 1, kAddTopology = 2 };

// State shared by the driver's callbacks and the test bodies through g_state. SetUp makes a fresh
// one before the driver loads and TearDown deletes it after the unload, so the values below are
// the starting point of each test.
struct DriverState {
    // Guards held, which PinProcess fills and the timer DPC, a stop and a close empty.
    std::mutex lock;
    PDRIVER_DISPATCH savedDeviceControl = nullptr;
    ULONG value = 7;
    PEPROCESS lastSetter = nullptr;
    std::vector<PEPROCESS> irCallers;
    // Stored as {from, to}, the reverse of the argument order PinSetState receives.
    std::vector<std::pair<KSSTATE, KSSTATE>> transitions;
    bool failPause = false;
    // Set by PinCreate and cleared at the end of PinClose; ReleaseHeld treats null as no pin to
    // ask for a clock or for more processing.
    PKSPIN pin = nullptr;
    // Clones of frames already filled but not yet given back, oldest at the front. Each one must
    // be deleted exactly once, so whoever deletes them also empties the queue.
    std::deque<PKSSTREAM_POINTER> held;
    // Starts true and is only ever cleared, so one bad mapping in any frame is still visible when
    // the test ends.
    bool mappingsOk = true;
    KTIMER timer;
    KDPC dpc;
    bool timerArmed = false;
    // Number of the next frame, used as the seed of its byte pattern. It starts at 0 with the
    // fixture, so it matches the sequence number of the first buffers queued.
    ULONG framesFilled = 0;
    // Close asks for processing asynchronously before it cancels its timer,
    // as the timer's DPC may when it fires during the close; the registered
    // thread counts around that attempt.
    bool attemptOnClose = false;
    size_t threadsBeforeAttempt = 0;
    size_t threadsAfterAttempt = 0;
    // A synchronous attempt held inside Process: while holdProcess is set,
    // Process on holdingThread signals processHeld and waits for
    // releaseProcess (on any other thread it does nothing). Close records
    // whether that Process was still running and what an attempt made then
    // did; the holding thread signals attemptReturned once its attempt is back.
    std::atomic<bool> holdProcess{false};
    // Null until the attempting thread stores itself here, so while holdProcess is set a Process
    // call on another thread returns at once.
    std::atomic<PKTHREAD> holdingThread{nullptr};
    std::atomic<bool> processInside{false};
    std::atomic<ULONG> processCalls{0};
    KEVENT processHeld, releaseProcess, attemptReturned;
    bool processInsideAtClose = false;
    ULONG callsByAttemptInClose = 0;
};
DriverState* g_state = nullptr;

// Writes a whole ULONG without looking at a length. It relies on the sizeof(ULONG) minimum in
// kTestProperties, which the framework checks before it calls the handler.
NTSTATUS GetValue(PIRP, PKSIDENTIFIER, PVOID data) {
    *static_cast<ULONG*>(data) = g_state->value;
    return STATUS_SUCCESS;
}

NTSTATUS SetValue(PIRP, PKSIDENTIFIER, PVOID data) {
    g_state->value = *static_cast<ULONG*>(data);
    // The handler runs in the context of the application that sent the request, so the current
    // process identifies the caller.
    g_state->lastSetter = IoGetCurrentProcess();
    return STATUS_SUCCESS;
}

NTSTATUS Fire(PIRP irp, PKSIDENTIFIER, PVOID) {
    // The filter the request was opened on is the object whose event list is searched. No callback
    // is passed to choose among the entries, so every enabled entry with this set and id 0 is
    // signalled.
    KsGenerateEvents(KsGetFilterFromIrp(irp), &kTestEvents, 0, 0, nullptr, nullptr, nullptr);
    return STATUS_SUCCESS;
}

// The request is read as a KSNODEPROPERTY, which the minimum request size in kNodeProperties makes
// valid. The answer depends on the node id: node 0 gives 0 * 10 + 5 = 5, so a handler reached with
// the wrong node would show in the value.
NTSTATUS GetNodeValue(PIRP, PKSIDENTIFIER request, PVOID data) {
    *static_cast<ULONG*>(data) = reinterpret_cast<PKSNODEPROPERTY>(request)->NodeId * 10 + 5;
    return STATUS_SUCCESS;
}

// kFire has no get handler and a minimum data size of 0, so a set with a null buffer passes the
// checks and acts as a plain trigger.
const KSPROPERTY_ITEM kTestProperties[] = {
    DEFINE_KSPROPERTY_ITEM(kValue, GetValue, sizeof(KSPROPERTY), sizeof(ULONG), SetValue, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(kFire, nullptr, sizeof(KSPROPERTY), 0, Fire, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kFilterPropertySets[] = {DEFINE_KSPROPERTY_SET(&kTestSet, 2, kTestProperties, 0, nullptr)};
// There are no add or remove handlers: the framework keeps the enabled entries itself, and Fire
// reaches them through KsGenerateEvents.
const KSEVENT_ITEM kTestEventItems[] = {
    DEFINE_KSEVENT_ITEM(0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr),
};
const KSEVENT_SET kFilterEventSets[] = {DEFINE_KSEVENT_SET(&kTestEvents, 1, kTestEventItems)};
const KSAUTOMATION_TABLE kFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kFilterPropertySets),
                                              DEFINE_KSAUTOMATION_METHODS_NULL,
                                              DEFINE_KSAUTOMATION_EVENTS(kFilterEventSets), nullptr};

const KSPROPERTY_ITEM kNodeProperties[] = {
    DEFINE_KSPROPERTY_ITEM(0, GetNodeValue, sizeof(KSNODEPROPERTY), sizeof(ULONG), nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
};
const KSPROPERTY_SET kNodePropertySets[] = {DEFINE_KSPROPERTY_SET(&kNodeSet, 1, kNodeProperties, 0, nullptr)};
const KSAUTOMATION_TABLE kNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kNodePropertySets),
                                            DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                            nullptr};
// The index in this array is the node id, so 0 is the one valid id and a request for node 3 is
// refused.
const KSNODE_DESCRIPTOR kNodes[] = {{&kNodeAutomation, &kNodeType, nullptr, nullptr}};

// Capture pin: each frame is filled through its mappings (checked against the
// physical address space), held, and given back by a timer DPC newest first.
void ReleaseHeld(PKDPC, PVOID, PVOID, PVOID) {
    std::deque<PKSSTREAM_POINTER> held;
    PKSPIN pin;
    {
        // The whole queue is taken in one swap, so the clock and stream calls below run without
        // the lock and PinProcess can add new clones meanwhile.
        std::lock_guard<std::mutex> guard(g_state->lock);
        held.swap(g_state->held);
        pin = g_state->pin;
    }
    // Stays null when there is no pin or no clock is handed out; the frames are then stamped with
    // time 0.
    PIKSREFERENCECLOCK clock = nullptr;
    if (pin) KsPinGetReferenceClockInterface(pin, &clock);
    // Frames held as 0, 1, 2 are deleted as 2, 1, 0. The capture test still expects the buffers
    // back as 0, 1, 2, so it proves that the framework completes them in queue order whatever
    // order the driver lets go in.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        // The header has to be filled in before the delete, because the clone is what keeps the
        // frame, and with it the header, from being completed.
        PKSSTREAM_HEADER header = (*it)->StreamHeader;
        header->DataUsed = header->FrameExtent;
        header->PresentationTime.Time = clock ? clock->GetTime() : 0;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        KsStreamPointerDelete(*it);
    }
    // The clock interface is reference counted, and this gives back the reference obtained above.
    if (clock) clock->Release();
    // TRUE asks for asynchronous processing, so PinProcess does not run inside this DPC.
    if (pin) KsPinAttemptProcessing(pin, TRUE);
}

// Fills one frame per call. It locks the leading edge, clones it, writes the pattern through the
// clone's mappings, queues the clone for ReleaseHeld and advances. STATUS_SUCCESS lets the
// framework call again for the next frame; STATUS_PENDING ends the round until another attempt is
// made or data arrives.
NTSTATUS PinProcess(PKSPIN pin) {
    // Counted before the hold is looked at, so PinClose sees a call made by its own attempt even
    // when that call returns at once.
    ++g_state->processCalls;
    if (g_state->holdProcess) {
        if (KeGetCurrentThread() != g_state->holdingThread) return STATUS_PENDING;
        // Raised before processHeld is signalled and lowered after releaseProcess arrives, so a
        // thread woken by processHeld finds it true for as long as the call is held.
        g_state->processInside = true;
        KeSetEvent(&g_state->processHeld, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&g_state->releaseProcess, Executive, KernelMode, FALSE, nullptr);
        g_state->processInside = false;
        return STATUS_PENDING;
    }
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    // No frame is queued beyond the leading edge, so there is nothing to fill until the next
    // attempt.
    if (!leading) return STATUS_PENDING;
    // The clone holds the frame after the leading edge has moved past it. Without it the advance
    // below would let the buffer complete before ReleaseHeld had written its header.
    PKSSTREAM_POINTER clone = nullptr;
    if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) return STATUS_UNSUCCESSFUL;
    const KSSTREAM_POINTER_OFFSET& offset = clone->OffsetOut;
    const ULONG frame = g_state->framesFilled++;
    ULONG total = 0;
    for (ULONG i = 0; i < offset.Count; ++i) {
        const KSMAPPING& m = offset.Mappings[i];
        // Offset of the mapping within its page. With 4096-byte pages, an offset of 3968 and 128
        // bytes end exactly at 4096 and pass, while 129 bytes would cross into a page that need
        // not be physically adjacent.
        ULONG inPage = static_cast<ULONG>(m.PhysicalAddress.QuadPart & (PAGE_SIZE - 1));
        if (inPage + m.ByteCount > PAGE_SIZE || !PhysIsMapped(m.PhysicalAddress.QuadPart, m.ByteCount))
            g_state->mappingsOk = false;
        std::vector<UCHAR> pattern(m.ByteCount);
        // total + b is the byte's offset in the frame, so the pattern runs on unbroken from one
        // mapping to the next. Byte 997 of frame 2 is 2 * 31 + 997 = 1059, which is 35 as a UCHAR;
        // the test computes the same from the buffer's sequence number.
        for (ULONG b = 0; b < m.ByteCount; ++b) pattern[b] = static_cast<UCHAR>(frame * 31 + total + b);
        // The write goes to the physical address, as a device's transfer would, so the application
        // sees the pattern only if the mappings really describe its buffer.
        if (!PhysWrite(m.PhysicalAddress.QuadPart, pattern.data(), pattern.size())) g_state->mappingsOk = false;
        total += m.ByteCount;
    }
    // Catches a mapping that is missing, short or repeated: together they must cover the frame
    // exactly, 12388 bytes for kFrameSize with 4096-byte pages.
    if (total != clone->StreamHeader->FrameExtent) g_state->mappingsOk = false;
    {
        // The timer DPC may empty the queue at any moment, so a clone is added under the lock and
        // only once its data is complete.
        std::lock_guard<std::mutex> guard(g_state->lock);
        g_state->held.push_back(clone);
    }
    // Moves the leading edge to the next frame; the one just filled now hangs on its clone alone.
    KsStreamPointerAdvance(leading);
    return STATUS_SUCCESS;
}

// The pin is stored before the timer is armed, since ReleaseHeld finds it through g_state. The
// timer then runs for the life of the pin, whatever its state, until PinClose cancels it.
NTSTATUS PinCreate(PKSPIN pin, PIRP) {
    g_state->pin = pin;
    KeInitializeTimer(&g_state->timer);
    KeInitializeDpc(&g_state->dpc, ReleaseHeld, nullptr);
    LARGE_INTEGER due;
    // A negative due time is relative and counts 100 ns units, so -100000 is 10 ms from now. The
    // period passed to KeSetTimerEx is in milliseconds, which makes its 10 the same interval.
    due.QuadPart = -10 * 10000; // 10 ms
    KeSetTimerEx(&g_state->timer, due, 10, &g_state->dpc);
    g_state->timerArmed = true;
    return STATUS_SUCCESS;
}

// Runs the attempts a test has asked for first, while the pin is still whole, then stops the
// timer, and finally drops the clones left over. The order matters because the DPC uses both the
// pin and the queue.
NTSTATUS PinClose(PKSPIN pin, PIRP) {
    if (g_state->attemptOnClose) {
        g_state->threadsBeforeAttempt = ClockTestRegisteredThreadCount();
        KsPinAttemptProcessing(pin, TRUE);
        g_state->threadsAfterAttempt = ClockTestRegisteredThreadCount();
    }
    if (g_state->holdProcess) {
        g_state->processInsideAtClose = g_state->processInside;
        // A snapshot, so that the difference taken after the attempt counts the Process calls made
        // during it; the test expects none.
        const ULONG calls = g_state->processCalls;
        // FALSE makes the attempt synchronous: a Process call it caused would be over, and
        // counted, by the time it returns. On this thread the hold does not apply, so such a call
        // could not block the close.
        KsPinAttemptProcessing(pin, FALSE);
        g_state->callsByAttemptInClose = g_state->processCalls - calls;
        // A Process the close did not wait for is let go here, and its
        // attempt waited for, before the pin goes.
        KeSetEvent(&g_state->releaseProcess, IO_NO_INCREMENT, FALSE);
        // attemptReturned is a notification event and stays set, so this returns at once when the
        // attempt came back before the close got here.
        KeWaitForSingleObject(&g_state->attemptReturned, Executive, KernelMode, FALSE, nullptr);
    }
    // Cancelling stops further expirations, and the flush then waits for a DPC already queued or
    // running. Both are needed: ReleaseHeld copies the pin pointer and uses it after dropping the
    // lock, so the lock alone would not keep it off a pin that is going away.
    KeCancelTimer(&g_state->timer);
    KeFlushQueuedDpcs();
    g_state->timerArmed = false;
    // Taken after the flush, not before it: a ReleaseHeld waiting for this lock could never
    // finish, and the flush would wait for it without end.
    std::lock_guard<std::mutex> guard(g_state->lock);
    for (PKSSTREAM_POINTER clone : g_state->held) KsStreamPointerDelete(clone);
    g_state->held.clear();
    g_state->pin = nullptr;
    return STATUS_SUCCESS;
}

// Called for one step at a time. A failed step returns before it is recorded, so transitions lists
// the steps that succeeded. The failure applies on the way up from ACQUIRE to PAUSE and not to RUN
// falling back to PAUSE.
NTSTATUS PinSetState(PKSPIN, KSSTATE to, KSSTATE from) {
    if (to == KSSTATE_PAUSE && from == KSSTATE_ACQUIRE && g_state->failPause) return STATUS_UNSUCCESSFUL;
    g_state->transitions.push_back({from, to});
    if (to == KSSTATE_STOP) {
        // Frames the pin still holds go back empty.
        std::lock_guard<std::mutex> guard(g_state->lock);
        // Deleted here under the lock, so the timer DPC, which keeps running after a stop, finds
        // an empty queue and cannot delete the same clones again.
        for (PKSSTREAM_POINTER clone : g_state->held) KsStreamPointerDelete(clone);
        g_state->held.clear();
    }
    return STATUS_SUCCESS;
}

// Called with one of the caller's ranges at a time; STATUS_NO_MATCH moves the search on to the
// next. The subtype alone decides the match. A zero-length buffer is a size query, answered with
// STATUS_BUFFER_OVERFLOW and the size needed, while a buffer that is merely too short is an error.
NTSTATUS PinIntersect(PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE, ULONG bufferSize, PVOID data,
                      PULONG dataSize) {
    if (callerRange->SubFormat != kTestSubtype) return STATUS_NO_MATCH;
    *dataSize = sizeof(KSDATAFORMAT);
    if (bufferSize == 0) return STATUS_BUFFER_OVERFLOW;
    if (bufferSize < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
    // A data range and a data format share one layout, so the caller's range becomes the result
    // and its specifier comes back unchanged. The data intersection test relies on that for
    // VIDEOINFO2.
    std::memcpy(data, callerRange, sizeof(KSDATAFORMAT));
    // The caller's range may be longer than the plain structure, with specifier data behind it;
    // the result holds just the fixed part, so its size is set to match.
    static_cast<PKSDATAFORMAT>(data)->FormatSize = sizeof(KSDATAFORMAT);
    return STATUS_SUCCESS;
}

KSDATARANGE g_captureRange = {{sizeof(KSDATARANGE), 0, kFrameSize, 0, KSDATAFORMAT_TYPE_STREAM, kTestSubtype,
                               KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kCaptureRanges[] = {&g_captureRange};
// The slots are positional: create, close, process, reset, set format, set state, then connect,
// disconnect, clock and allocator. A callback put one place off could still compile where the
// types agree.
const KSPIN_DISPATCH kPinDispatch = {PinCreate, PinClose, PinProcess, nullptr, nullptr, PinSetState,
                                     nullptr,   nullptr,  nullptr,    nullptr};
// The mappings flag makes the framework describe each frame as physical ranges, which PinProcess
// needs in OffsetOut.Mappings. The 1 after it is the number of instances possible, so a second pin
// is refused while the first is open; the 0 after that is the number required.
const KSPIN_DESCRIPTOR_EX kPins[] = {{
    &kPinDispatch,
    nullptr,
    {0, nullptr, 0, nullptr, 1, kCaptureRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_VIDEO_CAPTURE,
     &PINNAME_VIDEO_CAPTURE, {0}},
    KSPIN_FLAG_GENERATE_MAPPINGS,
    1,
    0,
    nullptr,
    PinIntersect,
}};
const GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};
// The counts for pins, categories and nodes (1, 2 and 1) are written by hand and must follow
// kPins, kCategories and kNodes. kFilterRef becomes the reference string of the interfaces, which
// the first test looks for.
const KSFILTER_DESCRIPTOR kCaptureFilter = {
    nullptr, &kFilterAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &kFilterRef, 1, sizeof(KSPIN_DESCRIPTOR_EX), kPins,
    2,       kCategories,        1, sizeof(KSNODE_DESCRIPTOR), kNodes, 0, nullptr, nullptr};

// BDA filter: the change-sync methods over the library, and a property that
// makes a topology change.
NTSTATUS StartChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaStartChanges(irp); }
NTSTATUS CheckChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCheckChanges(irp); }
NTSTATUS CommitChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCommitChanges(irp); }
// The library reports an enum while the method returns a ULONG, so the state goes through a local.
// On failure the caller's buffer is left untouched.
NTSTATUS GetChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    BDA_CHANGE_STATE state;
    NTSTATUS status = BdaGetChangeState(irp, &state);
    if (NT_SUCCESS(status)) *static_cast<ULONG*>(data) = state;
    return status;
}
// Joins pin type 0 to pin type 1, the antenna input and transport output of kBdaPins and the one
// pair that kPairings allows.
NTSTATUS AddTopology(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaCreateTopology(KsGetFilterFromIrp(irp), 0, 1); }

// The three change requests carry no data. The state query is a read with a ULONG minimum, so
// GetChangeState can store its result without checking a length.
const KSMETHOD_ITEM kChangeSync[] = {
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, StartChanges, sizeof(KSMETHOD), 0, nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_TYPE_NONE, CheckChanges, sizeof(KSMETHOD), 0, nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_COMMIT_CHANGES, KSMETHOD_TYPE_NONE, CommitChanges, sizeof(KSMETHOD), 0,
                         nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_GET_CHANGE_STATE, KSMETHOD_TYPE_READ, GetChangeState, sizeof(KSMETHOD),
                         sizeof(ULONG), nullptr),
};
const KSMETHOD_SET kBdaMethodSets[] = {DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaChangeSync, 4, kChangeSync, 0, nullptr)};
const KSPROPERTY_ITEM kBdaProperties[] = {
    DEFINE_KSPROPERTY_ITEM(kAddTopology, nullptr, sizeof(KSPROPERTY), 0, AddTopology, nullptr, 0, nullptr, nullptr,
                           0),
};
// Reuses the capture filter's set GUID with a different item, which works because each filter has
// its own automation table.
const KSPROPERTY_SET kBdaPropertySets[] = {DEFINE_KSPROPERTY_SET(&kTestSet, 1, kBdaProperties, 0, nullptr)};
const KSAUTOMATION_TABLE kBdaAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kBdaPropertySets),
                                           DEFINE_KSAUTOMATION_METHODS(kBdaMethodSets),
                                           DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
// Ties the newly opened filter to the BDA library, which the change methods above depend on. No
// template is passed here; the factory got it in DeviceStart.
NTSTATUS BdaFilterCreate(PKSFILTER filter, PIRP) { return BdaInitFilter(filter, nullptr); }
const KSFILTER_DISPATCH kBdaDispatch = {BdaFilterCreate, nullptr, nullptr, nullptr};
KSDATARANGE g_antennaRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA, KSDATAFORMAT_SUBTYPE_NONE,
                               KSDATAFORMAT_SPECIFIER_NONE}};
KSDATARANGE g_transportRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                                 KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT}};
const PKSDATARANGE kAntennaRanges[] = {&g_antennaRange};
const PKSDATARANGE kTransportRanges[] = {&g_transportRange};
// Position is the pin type id: 0 is the antenna input and 1 the transport output. AddTopology and
// kPairings refer to the pins by these numbers. Neither has a dispatch table, so no driver code
// runs for them.
const KSPIN_DESCRIPTOR_EX kBdaPins[] = {
    {nullptr, nullptr,
     {0, nullptr, 0, nullptr, 1, kAntennaRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr, {0}},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT, 1, 1, nullptr, nullptr},
    {nullptr, nullptr,
     {0, nullptr, 0, nullptr, 1, kTransportRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH,
      &PINNAME_BDA_TRANSPORT, &PINNAME_BDA_TRANSPORT, {0}},
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT, 1, 1, nullptr, nullptr},
};
const GUID kBdaCategories[] = {KSCATEGORY_BDA_NETWORK_TUNER};
const KSFILTER_DESCRIPTOR kBdaFilter = {
    &kBdaDispatch, &kBdaAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &kBdaRef, 2, sizeof(KSPIN_DESCRIPTOR_EX),
    kBdaPins,      1,               kBdaCategories, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};
const ULONG kJoints[] = {1};
// Input pin 0 is paired with output pin 1. The next four values limit the pairing to one input per
// output and one output per input, and the last 1 is the length of kJoints.
const BDA_PIN_PAIRING kPairings[] = {{0, 1, 1, 1, 1, 1, 1, kJoints}};
const BDA_FILTER_TEMPLATE kBdaTemplate = {&kBdaFilter, 1, kPairings};

// Stores the name in the registry key of the device's interfaces in the category, where
// ListInterfaces picks it up as friendlyName. It returns void because the ASSERT macros need a
// function without a result.
void WriteFriendlyName(PKSFILTERFACTORY factory, const GUID& category, PCWSTR name) {
    PWSTR links = nullptr;
    PKSDEVICE device = KsGetDevice(factory);
    ASSERT_TRUE(NT_SUCCESS(IoGetDeviceInterfaces(&category, device->PhysicalDeviceObject, 0, &links)));
    // The list is a run of null-terminated strings closed by an empty one. Stepping by length + 1
    // skips the terminator: after a link of 5 characters the next starts 6 further on, and reading
    // a null there ends the loop.
    for (PWSTR link = links; *link; link += std::char_traits<char16_t>::length(link) + 1) {
        UNICODE_STRING linkName;
        RtlInitUnicodeString(&linkName, link);
        HANDLE key = nullptr;
        ASSERT_TRUE(NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&linkName, GENERIC_WRITE, &key)));
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"FriendlyName");
        // The size of a REG_SZ value is in bytes and includes the terminator: "Test Capture" is 12
        // characters, so (12 + 1) * 2 = 26.
        ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<PWSTR>(name),
                      static_cast<ULONG>((std::char_traits<char16_t>::length(name) + 1) * 2));
        ZwClose(key);
    }
    // IoGetDeviceInterfaces allocates the list, and the caller has to free it.
    ExFreePool(links);
}

// Creates both factories under the device. A failure is returned as the start's own status, which
// the fixture's StartDevice assertion then reports. The friendly name can be written only after
// the capture factory exists, since the factory registers the interfaces.
NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    PKSFILTERFACTORY factory = nullptr;
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kCaptureFilter, nullptr, nullptr, 0,
                                            nullptr, nullptr, &factory);
    if (!NT_SUCCESS(status)) return status;
    WriteFriendlyName(factory, KSCATEGORY_CAPTURE, u"Test Capture");
    PKSFILTERFACTORY bda = nullptr;
    status = BdaCreateFilterFactoryEx(device, &kBdaFilter, &kBdaTemplate, &bda);
    // Runs only when the factory was created, so bda is not used while null and the first error is
    // the one returned.
    if (NT_SUCCESS(status)) status = BdaFilterFactoryUpdateCacheData(bda, &kBdaFilter);
    return status;
}

// The structure is zeroed and one member set by name, so the slots the driver does not handle stay
// null without being listed in order.
const KSDEVICE_DISPATCH kDeviceDispatch = [] {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Start = DeviceStart;
    return dispatch;
}();
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 0, nullptr, 0, 0};

// The driver's own device-control hook in front of the framework's, as the
// card driver puts one: device type 0x0F60 is answered here.
NTSTATUS HookDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The device type is the upper 16 bits of the control code. CTL_CODE(0x0F60, 1,
    // METHOD_BUFFERED, FILE_ANY_ACCESS) is 0x0F600004, which gives 0x0F60 back.
    if (DEVICE_TYPE_FROM_CTL_CODE(stack->Parameters.DeviceIoControl.IoControlCode) == 0x0F60) {
        g_state->irCallers.push_back(IoGetCurrentProcess());
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        // The status block is filled in before this call, and the request must not be touched
        // after it, because completion hands it back to the sender.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    return g_state->savedDeviceControl(device, irp);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    NTSTATUS status = KsInitializeDriver(driver, path, &kDeviceDescriptor);
    if (!NT_SUCCESS(status)) return status;
    // KsInitializeDriver fills the dispatch table, so the hook goes in afterwards; installed
    // earlier it would be overwritten. The framework's entry is saved first because
    // HookDeviceControl forwards everything it does not answer itself.
    g_state->savedDeviceControl = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = HookDeviceControl;
    return STATUS_SUCCESS;
}

// Loads the driver onto a BareFunction device for each test and takes it down again. Applications,
// filters and pins are locals of the test bodies, so they close before TearDown, while the driver
// and g_state still exist.
class KsFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before LoadDriver, since TestDriverEntry already writes through g_state.
        g_state = new DriverState;
        ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(TestDriverEntry, u"KsTest"));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(function_, &device_));
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
    }
    void TearDown() override {
        // device_ is still null when loading the driver failed in SetUp, as TearDown runs even
        // then. The state goes last because the driver's callbacks use it until the device is
        // removed and the driver unloaded.
        if (device_) pnp_.RemoveDevice(device_);
        pnp_.UnloadDriver();
        delete g_state;
        g_state = nullptr;
    }

    // Records a failure with EXPECT and returns null, since ASSERT cannot be used in a function
    // with a result. The tests therefore check the pointer before using it.
    std::unique_ptr<KsFilter> OpenCapture(Application& app) {
        auto links = ListInterfaces(KSCATEGORY_CAPTURE, device_->PhysicalDeviceObject());
        EXPECT_EQ(1u, links.size());
        std::unique_ptr<KsFilter> filter;
        if (links.empty()) return filter;
        EXPECT_EQ(STATUS_SUCCESS, KsFilter::Open(app, links[0].symbolicLink, &filter));
        return filter;
    }

    // The capture filter opened and its pin 0 created at the test format: the
    // start most tests share. Empty (with the failure recorded) when either fails.
    std::unique_ptr<KsPin> OpenCapturePin(Application& app, std::unique_ptr<KsFilter>* filter) {
        std::unique_ptr<KsPin> pin;
        *filter = OpenCapture(app);
        // The filter is handed out as well because the pin was created on it. The tests declare it
        // before the pin, so it is destroyed after the pin.
        if (!*filter) return pin;
        EXPECT_EQ(STATUS_SUCCESS, (*filter)->CreatePin(0, Format(app, kTestSubtype), sizeof(KSDATAFORMAT), &pin));
        return pin;
    }

    KSDATAFORMAT* Format(Application& app, const GUID& subtype) {
        // Allocated from the application because the framework refuses a request buffer that is
        // not the application's memory.
        auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
        *format = {};
        format->FormatSize = sizeof(KSDATAFORMAT);
        format->SampleSize = kFrameSize;
        format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
        format->SubFormat = subtype;
        format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        return format;
    }

    // Declared before pnp_ and therefore destroyed after it, so the manager does not outlive the
    // function it was given.
    BareFunction function_;
    PnpManager pnp_;
    PnpDevice* device_ = nullptr;
};

std::u16string Braced(const GUID& guid) {
    UNICODE_STRING text{};
    RtlStringFromGUID(guid, &text);
    // Length counts bytes, so half of it is the number of UTF-16 units. The text is copied before
    // the string's buffer is freed.
    std::u16string result(text.Buffer, text.Length / 2);
    RtlFreeUnicodeString(&text);
    return result;
}

TEST_F(KsFrameworkTest, FilterIsFoundByCategoryWithItsReferenceAndName) {
    for (const GUID& category : {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO}) {
        auto links = ListInterfaces(category, device_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        EXPECT_EQ(Braced(kFilterRef), links[0].referenceString);
    }
    EXPECT_EQ(u"Test Capture", ListInterfaces(KSCATEGORY_CAPTURE)[0].friendlyName);
    auto tuners = ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, device_->PhysicalDeviceObject());
    ASSERT_EQ(1u, tuners.size());
    EXPECT_EQ(Braced(kBdaRef), tuners[0].referenceString);
}

TEST_F(KsFrameworkTest, PropertiesAreCheckedBeforeTheHandler) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    auto* value = static_cast<ULONG*>(app.Allocate(sizeof(ULONG)));
    ULONG returned = 0;
    ASSERT_EQ(STATUS_SUCCESS, filter->GetProperty(kTestSet, kValue, value, sizeof(ULONG), &returned));
    EXPECT_EQ(7u, *value);
    EXPECT_EQ(sizeof(ULONG), returned);
    // Size query, short buffer, unknown id and set.
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter->GetProperty(kTestSet, kValue, nullptr, 0, &returned));
    EXPECT_EQ(sizeof(ULONG), returned);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, filter->GetProperty(kTestSet, kValue, value, 2, &returned));
    EXPECT_EQ(STATUS_NOT_FOUND, filter->GetProperty(kTestSet, 9, value, sizeof(ULONG)));
    // kNodeSet exists on the node and not on the filter, so without a node id the set is unknown,
    // a different answer from an unknown id in a known set.
    EXPECT_EQ(STATUS_PROPSET_NOT_FOUND, filter->GetProperty(kNodeSet, 0, value, sizeof(ULONG)));
    // Set, then read back.
    ULONG next = 42;
    ASSERT_EQ(STATUS_SUCCESS, filter->SetProperty(kTestSet, kValue, &next, sizeof(next)));
    ASSERT_EQ(STATUS_SUCCESS, filter->GetProperty(kTestSet, kValue, value, sizeof(ULONG)));
    EXPECT_EQ(42u, *value);
    // A buffer that is not the application's memory is refused.
    ULONG notApplicationMemory = 0;
    EXPECT_EQ(STATUS_ACCESS_VIOLATION, filter->GetProperty(kTestSet, kValue, &notApplicationMemory, sizeof(ULONG)));
}

TEST_F(KsFrameworkTest, NodePropertiesReachTheNodeTable) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    auto* value = static_cast<ULONG*>(app.Allocate(sizeof(ULONG)));
    ASSERT_EQ(STATUS_SUCCESS, filter->NodeProperty(0, kNodeSet, 0, KSPROPERTY_TYPE_GET, value, sizeof(ULONG)));
    EXPECT_EQ(5u, *value);
    // The descriptor has a single node, so node 3 fails before a handler is chosen.
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              filter->NodeProperty(3, kNodeSet, 0, KSPROPERTY_TYPE_GET, value, sizeof(ULONG)));
}

TEST_F(KsFrameworkTest, EnabledEventFiresAndStopsAfterDisable) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    KsEvent event;
    KSEVENT request{};
    request.Set = kTestEvents;
    request.Id = 0;
    auto* data = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    ASSERT_EQ(STATUS_SUCCESS, filter->EnableEvent(&request, sizeof(request), data, sizeof(KSEVENTDATA), event));
    EXPECT_FALSE(event.IsSignalled());
    ASSERT_EQ(STATUS_SUCCESS, filter->SetProperty(kTestSet, kFire, nullptr, 0));
    EXPECT_TRUE(event.Wait(100));
    // The KSEVENTDATA pointer given when the event was enabled is also what identifies the entry
    // to disable, so it has to stay allocated and unchanged until then.
    ASSERT_EQ(STATUS_SUCCESS, filter->DisableEvent(data));
    ASSERT_EQ(STATUS_SUCCESS, filter->SetProperty(kTestSet, kFire, nullptr, 0));
    EXPECT_FALSE(event.Wait(50));
}

TEST_F(KsFrameworkTest, OneShotEventFiresOnce) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    KsEvent event;
    KSEVENT request{};
    request.Set = kTestEvents;
    auto* data = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    ASSERT_EQ(STATUS_SUCCESS,
              filter->EnableEvent(&request, sizeof(request), data, sizeof(KSEVENTDATA), event, /*oneShot=*/true));
    filter->SetProperty(kTestSet, kFire, nullptr, 0);
    EXPECT_TRUE(event.Wait(100));
    // Nothing disables the event in between; the entry has to have been used up by the first
    // signal.
    filter->SetProperty(kTestSet, kFire, nullptr, 0);
    EXPECT_FALSE(event.Wait(50));
}

TEST_F(KsFrameworkTest, DataIntersectionFollowsTheSizeProtocol) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    // The request is one block: the pin property, then the header of the range list, then the
    // ranges directly behind it.
    struct Request {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KSDATARANGE ranges[2];
    };
    auto* request = static_cast<Request*>(app.Allocate(sizeof(Request)));
    request->pin.Property.Set = KSPROPSETID_Pin;
    request->pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request->pin.Property.Flags = KSPROPERTY_TYPE_GET;
    request->pin.PinId = 0;
    // The size covers the list header as well as the ranges: 8 + 2 * 64 = 136 bytes, followed by
    // the count of 2.
    request->items = {sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(KSDATARANGE), 2};
    // The first range does not intersect; the handler's STATUS_NO_MATCH lets
    // the second one try.
    request->ranges[0] = g_captureRange;
    request->ranges[0].SubFormat = kOtherSubtype;
    request->ranges[1] = g_captureRange;
    ULONG returned = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter->Property(request, sizeof(Request), nullptr, 0, &returned));
    EXPECT_EQ(sizeof(KSDATAFORMAT), returned);
    auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(Request), format, sizeof(KSDATAFORMAT), &returned));
    EXPECT_EQ(kTestSubtype, format->SubFormat);
    // Leaves just the range of the other subtype, so no later range can save the request and
    // STATUS_NO_MATCH reaches the caller.
    request->items.Count = 1;
    EXPECT_EQ(STATUS_NO_MATCH, filter->Property(request, sizeof(Request), format, sizeof(KSDATAFORMAT)));
    // The pin's handler also sees a range of another specifier.
    request->ranges[0] = g_captureRange;
    request->ranges[0].Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO2;
    EXPECT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(Request), format, sizeof(KSDATAFORMAT)));
    EXPECT_EQ(KSDATAFORMAT_SPECIFIER_VIDEOINFO2, format->Specifier);
}

TEST_F(KsFrameworkTest, PinRefusesAFormatOutsideItsRanges) {
    Application app(1);
    auto filter = OpenCapture(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    EXPECT_EQ(STATUS_NO_MATCH, filter->CreatePin(0, Format(app, kOtherSubtype), sizeof(KSDATAFORMAT), &pin));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, filter->CreatePin(5, Format(app, kTestSubtype), sizeof(KSDATAFORMAT), &pin));
    // Succeeds although the pin allows a single instance, which shows that the two refused
    // attempts above did not use it up.
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, Format(app, kTestSubtype), sizeof(KSDATAFORMAT), &pin));
    std::unique_ptr<KsPin> second;
    EXPECT_EQ(STATUS_DEVICE_BUSY, filter->CreatePin(0, Format(app, kTestSubtype), sizeof(KSDATAFORMAT), &second));
}

TEST_F(KsFrameworkTest, StatesStepOneAtATimeAndAFailedStepKeepsTheOldState) {
    Application app(1);
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin = OpenCapturePin(app, &filter);
    ASSERT_TRUE(pin);
    // One request from STOP to RUN makes the framework walk through ACQUIRE and PAUSE, and the way
    // back to STOP is walked the same way, giving six recorded steps.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    using T = std::pair<KSSTATE, KSSTATE>;
    std::vector<T> expected = {{KSSTATE_STOP, KSSTATE_ACQUIRE}, {KSSTATE_ACQUIRE, KSSTATE_PAUSE},
                               {KSSTATE_PAUSE, KSSTATE_RUN},    {KSSTATE_RUN, KSSTATE_PAUSE},
                               {KSSTATE_PAUSE, KSSTATE_ACQUIRE}, {KSSTATE_ACQUIRE, KSSTATE_STOP}};
    EXPECT_EQ(expected, g_state->transitions);
    g_state->failPause = true;
    // The step to ACQUIRE succeeds and the one to PAUSE fails, so the pin stays in ACQUIRE rather
    // than returning to STOP.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, pin->SetState(KSSTATE_RUN));
    // Preset to a state the pin must not be in, so a GetState that wrote nothing would fail the
    // comparison.
    KSSTATE state = KSSTATE_RUN;
    ASSERT_EQ(STATUS_SUCCESS, pin->GetState(&state));
    EXPECT_EQ(KSSTATE_ACQUIRE, state);
}

TEST_F(KsFrameworkTest, CaptureBuffersComeBackInOrderFilledThroughTheMappings) {
    Application app(1);
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin = OpenCapturePin(app, &filter);
    ASSERT_TRUE(pin);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize, 0, 0x10));
    LONGLONG lastTime = 0;
    for (unsigned i = 0; i < 8; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        EXPECT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(i, done.sequence);
        EXPECT_EQ(kFrameSize, done.Header().DataUsed);
        EXPECT_TRUE(done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_GT(done.Header().PresentationTime.Time, 0);
        // Equal times are accepted, because frames released by the same timer tick may carry the
        // same one.
        EXPECT_GE(done.Header().PresentationTime.Time, lastTime);
        lastTime = done.Header().PresentationTime.Time;
        // Samples 13 bytes, at offsets 0 to 11964 of 12388. The step is not a multiple of the page
        // size, so the samples fall at different places within the pages.
        for (ULONG b = 0; b < kFrameSize; b += 997)
            ASSERT_EQ(static_cast<UCHAR>(i * 31 + b), done.data[b]) << "buffer " << i << " byte " << b;
    }
    EXPECT_TRUE(g_state->mappingsOk);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    // With the pin stopped and its buffers back, no memory may remain locked for their mappings.
    EXPECT_EQ(0u, LockedMdlCount());
}

TEST_F(KsFrameworkTest, StopGivesQueuedBuffersBack) {
    Application app(1);
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin = OpenCapturePin(app, &filter);
    ASSERT_TRUE(pin);
    // The pin accepts buffers in ACQUIRE, but they come back unfilled, so the stop meets all three
    // still queued.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(3, kFrameSize));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    for (unsigned i = 0; i < 3; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(10, &done));
        EXPECT_EQ(STATUS_CANCELLED, done.status);
        EXPECT_EQ(0u, done.Header().DataUsed);
    }
    // The pin is back in STOP, where it takes no buffers.
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, pin->QueueBuffers(1, kFrameSize));
}

// A close stops the pin's processing worker before the driver's Close runs;
// an asynchronous attempt in between (the driver's DPC not yet cancelled) must
// not start another worker, which nobody would join and which would wait on
// the pin's memory after the pin is freed.
TEST_F(KsFrameworkTest, AttemptDuringCloseStartsNoWorker) {
    Application app(1);
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin = OpenCapturePin(app, &filter);
    ASSERT_TRUE(pin);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN)); // starts the worker
    g_state->attemptOnClose = true;
    pin.reset();
    // Shows that the count includes running threads at all; two zeroes would make the comparison
    // below pass without proving anything.
    EXPECT_NE(0u, g_state->threadsBeforeAttempt);
    EXPECT_EQ(g_state->threadsBeforeAttempt, g_state->threadsAfterAttempt);
}

// A synchronous attempt runs Process on its caller's thread (a driver's own
// thread or DPC). A close that meets one in progress waits for it to end
// before the driver's Close runs and the pin is flushed and freed, and an
// attempt made once the close has begun does nothing. The held Process is
// let go by a timer, which fires only once every thread waits (the close
// included).
TEST_F(KsFrameworkTest, CloseWaitsForASynchronousAttemptInProgress) {
    Application app(1);
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin = OpenCapturePin(app, &filter);
    ASSERT_TRUE(pin);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    // Notification events stay signalled once set, so a wait that starts late still passes, and
    // releaseProcess may be set by both the timer and PinClose. They are set up before
    // holdProcess, because a held Process uses them at once.
    KeInitializeEvent(&g_state->processHeld, NotificationEvent, FALSE);
    KeInitializeEvent(&g_state->releaseProcess, NotificationEvent, FALSE);
    KeInitializeEvent(&g_state->attemptReturned, NotificationEvent, FALSE);
    g_state->holdProcess = true;
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameSize)); // data for Process; this thread's attempt passes
    const PKSPIN ksPin = g_state->pin;
    TestThread attempter("synchronous attempt", [&] {
        // Stored before the attempt, so the Process call that follows on this thread recognises
        // itself as the one to hold.
        g_state->holdingThread = KeGetCurrentThread();
        KsPinAttemptProcessing(ksPin, FALSE);
        KeSetEvent(&g_state->attemptReturned, IO_NO_INCREMENT, FALSE);
    });
    // Makes sure Process is really in progress before the close begins; otherwise the close could
    // win the race and the test would prove nothing.
    ASSERT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&g_state->processHeld, Executive, KernelMode, FALSE, nullptr));

    KTIMER release;
    KDPC releaseDpc;
    KeInitializeTimer(&release);
    KeInitializeDpc(
        &releaseDpc,
        [](PKDPC, PVOID, PVOID, PVOID) { KeSetEvent(&g_state->releaseProcess, IO_NO_INCREMENT, FALSE); }, nullptr);
    LARGE_INTEGER due;
    // Relative, in 100 ns units: 10000 * 100 ns is 1 ms.
    due.QuadPart = -10000; // 1 ms
    KeSetTimer(&release, due, &releaseDpc);
    pin.reset();
    // The thread works on locals of this test and on the pin pointer copied above, so it has to
    // end before the results are read and the locals go.
    attempter.Join();
    // The timer and its DPC live on this stack frame. The cancel and flush make sure neither is
    // still queued when the function returns.
    KeCancelTimer(&release);
    KeFlushQueuedDpcs();
    EXPECT_FALSE(g_state->processInsideAtClose) << "the driver's Close ran while Process ran on another thread";
    EXPECT_EQ(0u, g_state->callsByAttemptInClose);
}

TEST_F(KsFrameworkTest, TwoApplicationsAreTwoCallers) {
    Application first(1), second(2);
    auto a = OpenCapture(first);
    auto b = OpenCapture(second);
    ASSERT_TRUE(a && b);
    ULONG v = 1;
    ASSERT_EQ(STATUS_SUCCESS, a->SetProperty(kTestSet, kValue, &v, sizeof(v)));
    // Kept aside because the second application's set overwrites lastSetter.
    PEPROCESS firstCaller = g_state->lastSetter;
    ASSERT_EQ(STATUS_SUCCESS, b->SetProperty(kTestSet, kValue, &v, sizeof(v)));
    EXPECT_NE(firstCaller, g_state->lastSetter);
    EXPECT_EQ(CallerProcessObject(1), firstCaller);
    EXPECT_EQ(CallerProcessObject(2), g_state->lastSetter);
}

TEST_F(KsFrameworkTest, RawDeviceControlPassesTheDriversHook) {
    Application app(3);
    ULONG_PTR information = 0;
    EXPECT_EQ(STATUS_SUCCESS, DeviceControl(app, device_->PhysicalDeviceObject(), nullptr,
                                            CTL_CODE(0x0F60, 1, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0,
                                            nullptr, 0, &information));
    // Exactly one entry shows that the hook answered the code itself, and the entry is the calling
    // application's process rather than some system context.
    ASSERT_EQ(1u, g_state->irCallers.size());
    EXPECT_EQ(CallerProcessObject(3), g_state->irCallers[0]);
    // Other codes reach the framework, which wants an open object.
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              DeviceControl(app, device_->PhysicalDeviceObject(), nullptr, IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0));
}

TEST_F(KsFrameworkTest, BdaChangeSetsReportTheirState) {
    Application app(1);
    auto links = ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, device_->PhysicalDeviceObject());
    ASSERT_EQ(1u, links.size());
    std::unique_ptr<KsFilter> tuner;
    ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app, links[0].symbolicLink, &tuner));
    auto* state = static_cast<ULONG*>(app.Allocate(sizeof(ULONG)));
    // The value is set to 99 before each query, so a call that succeeds without writing is not
    // mistaken for the previous state.
    auto changeState = [&] {
        *state = 99;
        EXPECT_EQ(STATUS_SUCCESS, tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                                    KSMETHOD_TYPE_READ, state, sizeof(ULONG)));
        return *state;
    };
    // Before any change set has been started there is nothing outstanding, so the state is already
    // complete.
    EXPECT_EQ(ULONG(BDA_CHANGES_COMPLETE), changeState());
    ASSERT_EQ(STATUS_SUCCESS,
              tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, nullptr, 0));
    ASSERT_EQ(STATUS_SUCCESS, tuner->SetProperty(kTestSet, kAddTopology, nullptr, 0));
    // The topology created inside the open change set stays pending. Checking the changes does not
    // apply them; the commit does, and the state returns to complete.
    EXPECT_EQ(ULONG(BDA_CHANGES_PENDING), changeState());
    EXPECT_EQ(STATUS_SUCCESS,
              tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_TYPE_NONE, nullptr, 0));
    EXPECT_EQ(STATUS_SUCCESS,
              tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_COMMIT_CHANGES, KSMETHOD_TYPE_NONE, nullptr, 0));
    EXPECT_EQ(ULONG(BDA_CHANGES_COMPLETE), changeState());
}

} // namespace
