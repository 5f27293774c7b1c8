// Streaming through the kernel-streaming stand-in: render (write) pins that
// process at DISPATCH_LEVEL with mappings through the device's registered DMA
// adapter, and stream-pointer clones that hold frames.
#include "platform/src/ks/KsTestBench.h"

#include "platform/device/PhysicalMemory.h"
#include "platform/testing/DmaHooks.h"

#include <mutex>

using namespace ocq::platform;
using namespace ocq::platform::ksclient;
using namespace ocq::platform::kstest;

namespace {

// The category GUIDs are what the tests open a filter by, while the Ref ones fill the descriptors'
// reference field. kUnknownInterface appears in no descriptor, so a query for it has nothing to
// match.
constexpr GUID kRenderCategory = {0xB0B1B2B3, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID kRenderRef = {0xB0B1B2B3, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 2}};
constexpr GUID kQueueCategory = {0xB0B1B2B3, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 3}};
constexpr GUID kQueueRef = {0xB0B1B2B3, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 4}};
constexpr GUID kUnknownInterface = {0xB0B1B2B3, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 5}};
// Handed over at adapter registration and checked again in RenderProcess. With 4096-byte pages the
// first render buffer, 12388 bytes, needs at least 13 mappings.
constexpr ULONG kMaxMapping = 1024;
constexpr size_t kMaxHeld = 2;

// Shared by the pin callbacks, the timer DPC and the test body. The timer and DPC are embedded
// here, so the timer must be cancelled and its DPC finished before this object is deleted;
// RenderClose sees to both.
struct RenderState {
    std::mutex lock;
    PKSPIN pin = nullptr;
    PDMA_ADAPTER adapter = nullptr;
    // Oldest first. Each clone keeps its frame from completing until it is deleted.
    std::vector<PKSSTREAM_POINTER> held;
    std::vector<UCHAR> received;
    std::vector<KIRQL> processIrqls;
    unsigned processedInDpc = 0;
    // Starts true and is only ever cleared, so one bad mapping in any buffer fails the test at the
    // end.
    bool mappingsOk = true;
    KTIMER timer;
    KDPC dpc;
};
RenderState* g_render = nullptr;
// Per thread, so that RenderProcess can tell a call made from inside RenderRelease from one caused
// by a write or state change on the test's thread.
thread_local bool t_inDpc = false;

// Render pin: reads each buffer through its mappings, holds at most two, and
// a timer DPC gives them back newest first (raising end-of-stream for a
// flagged one) and asks for processing again from the DPC.
NTSTATUS RenderProcess(PKSPIN pin) {
    std::lock_guard<std::mutex> guard(g_render->lock);
    g_render->processIrqls.push_back(KeGetCurrentIrql());
    if (t_inDpc) g_render->processedInDpc++;
    // STATUS_PENDING stops processing until something triggers it again, here the DPC's attempt.
    // The check precedes fetching the leading edge, so nothing is left locked on this path.
    if (g_render->held.size() >= kMaxHeld) return STATUS_PENDING;
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (!leading) return STATUS_PENDING;
    PKSSTREAM_POINTER clone = nullptr;
    // The clone takes its own hold on the frame, which is what lets the leading edge advance below
    // without the buffer going back to the application.
    if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) return STATUS_UNSUCCESSFUL;
    ULONG total = 0;
    // On a pin that generates mappings, Count is the number of mappings, not of bytes.
    for (ULONG i = 0; i < clone->OffsetIn.Count; ++i) {
        const KSMAPPING& m = clone->OffsetIn.Mappings[i];
        // A mapping may reach the end of its page but not cross it: offset 3840 with 256 bytes
        // gives 4096 and passes, 257 bytes would not.
        const ULONG inPage = static_cast<ULONG>(m.PhysicalAddress.QuadPart & (PAGE_SIZE - 1));
        if (m.ByteCount > kMaxMapping || inPage + m.ByteCount > PAGE_SIZE) g_render->mappingsOk = false;
        std::vector<UCHAR> bytes(m.ByteCount);
        if (!PhysRead(m.PhysicalAddress.QuadPart, bytes.data(), bytes.size())) g_render->mappingsOk = false;
        g_render->received.insert(g_render->received.end(), bytes.begin(), bytes.end());
        total += m.ByteCount;
    }
    // The mappings must cover just the data in use, not the buffer's capacity. The 188-byte write
    // sits in a 252-byte buffer and must add up to 188.
    if (total != clone->StreamHeader->DataUsed) g_render->mappingsOk = false;
    g_render->held.push_back(clone);
    KsStreamPointerAdvance(leading);
    return STATUS_SUCCESS;
}

void RenderRelease(PKDPC, PVOID, PVOID, PVOID) {
    std::vector<PKSSTREAM_POINTER> held;
    PKSPIN pin;
    {
        // The lock covers only the swap. The processing attempt below can enter RenderProcess on
        // this same thread, which takes the same non-recursive mutex and would deadlock if it were
        // still held.
        std::lock_guard<std::mutex> guard(g_render->lock);
        held.swap(g_render->held);
        pin = g_render->pin;
    }
    // Newest first on purpose: with buffers 0 and 1 held, 1 is let go while 0 is still pinned, yet
    // the test expects 0 to complete first.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        PKSSTREAM_HEADER header = (*it)->StreamHeader;
        if (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM)
            KsPinGenerateEvents(pin, &KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM, 0, nullptr, nullptr,
                                nullptr);
        // The application reads these fields from the completed buffer, so they are reset before
        // the delete that may complete it, and after the end-of-stream flag has been tested.
        header->DataUsed = 0;
        header->OptionsFlags = 0;
        KsStreamPointerDelete(*it);
    }
    // Null once RenderClose has run. Otherwise the emptied hold list makes room, and the flag is
    // set just around the attempt so processedInDpc counts calls made within it.
    if (pin) {
        t_inDpc = true;
        KsPinAttemptProcessing(pin, TRUE);
        t_inDpc = false;
    }
}

NTSTATUS RenderCreate(PKSPIN pin, PIRP) {
    g_render->pin = pin;
    KeInitializeTimer(&g_render->timer);
    KeInitializeDpc(&g_render->dpc, RenderRelease, nullptr);
    LARGE_INTEGER due;
    // Negative means relative, in 100 ns units: -50000 is 5 ms from now. The timer then repeats
    // every 5 ms until it is cancelled.
    due.QuadPart = -5 * 10000;
    KeSetTimerEx(&g_render->timer, due, 5, &g_render->dpc);
    return STATUS_SUCCESS;
}

NTSTATUS RenderClose(PKSPIN, PIRP) {
    // The order matters: cancelling stops new expirations, flushing waits for a DPC already
    // queued, and only then are the leftover clones deleted. The flush must happen without the
    // lock, because RenderRelease needs it to finish.
    KeCancelTimer(&g_render->timer);
    KeFlushQueuedDpcs();
    std::lock_guard<std::mutex> guard(g_render->lock);
    for (PKSSTREAM_POINTER clone : g_render->held) KsStreamPointerDelete(clone);
    g_render->held.clear();
    g_render->pin = nullptr;
    return STATUS_SUCCESS;
}

KSDATARANGE g_transport = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM,
                            KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kTransportRanges[] = {&g_transport};
// Makes the end-of-stream event one that a client can enable on the pin; the request must bring at
// least a KSEVENTDATA. RenderRelease later signals it.
const KSEVENT_ITEM kEosItems[] = {
    DEFINE_KSEVENT_ITEM(KSEVENT_CONNECTION_ENDOFSTREAM, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr),
};
const KSEVENT_SET kRenderEventSets[] = {DEFINE_KSEVENT_SET(&KSEVENTSETID_Connection, 1, kEosItems)};
const KSAUTOMATION_TABLE kRenderAutomation = {DEFINE_KSAUTOMATION_PROPERTIES_NULL, DEFINE_KSAUTOMATION_METHODS_NULL,
                                              DEFINE_KSAUTOMATION_EVENTS(kRenderEventSets), nullptr};
const KSPIN_DISPATCH kRenderDispatch = {RenderCreate, RenderClose, RenderProcess, nullptr, nullptr,
                                        nullptr,      nullptr,     nullptr,       nullptr, nullptr};
// The flags shape the test: RenderRelease raises end-of-stream itself, buffers wait until the run
// state, data arrives as mappings, and Process runs at DISPATCH_LEVEL. At most one instance can
// exist, so the single pin pointer in RenderState is enough.
const KSPIN_DESCRIPTOR_EX kRenderPins[] = {{
    &kRenderDispatch,
    &kRenderAutomation,
    {0, nullptr, 0, nullptr, 1, kTransportRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr, {0}},
    KSPIN_FLAG_GENERATE_EOS_EVENTS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_MAPPINGS |
        KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING,
    1,
    0,
    nullptr,
    nullptr,
}};
const KSFILTER_DESCRIPTOR kRenderFilter = {
    nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &kRenderRef, 1, sizeof(KSPIN_DESCRIPTOR_EX), kRenderPins,
    1,       &kRenderCategory, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

// Queue pin: an output pin without Process; the test itself moves its stream
// pointers.
PKSPIN g_queuePin = nullptr;
// Only records the pin, so the test can call the stream-pointer functions on it directly.
NTSTATUS QueueCreate(PKSPIN pin, PIRP) {
    g_queuePin = pin;
    return STATUS_SUCCESS;
}
const KSPIN_DISPATCH kQueueDispatch = {QueueCreate, nullptr, nullptr, nullptr, nullptr,
                                       nullptr,     nullptr, nullptr, nullptr, nullptr};
// No flags, so this pin works in byte offsets rather than mappings, and an offset advance of 1000
// means 1000 bytes.
const KSPIN_DESCRIPTOR_EX kQueuePins[] = {{
    &kQueueDispatch,
    nullptr,
    {0, nullptr, 0, nullptr, 1, kTransportRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr,
     {0}},
    0,
    1,
    0,
    nullptr,
    nullptr,
}};
const KSFILTER_DESCRIPTOR kQueueFilter = {
    nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &kQueueRef, 1, sizeof(KSPIN_DESCRIPTOR_EX), kQueuePins,
    1,       &kQueueCategory, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

// At start the device registers a DMA adapter through IKsDeviceFunctions,
// mappings limited to kMaxMapping bytes.
NTSTATUS RegisterAdapter(PKSDEVICE device) {
    DEVICE_DESCRIPTION description{};
    description.Master = TRUE;
    description.ScatterGather = TRUE;
    description.Dma32BitAddresses = TRUE;
    description.InterfaceType = PCIBus;
    description.MaximumLength = 0xFFFFFFFF;
    ULONG mapRegisters = 0;
    g_render->adapter = IoGetDmaAdapter(device->PhysicalDeviceObject, &description, &mapRegisters);
    if (!g_render->adapter) return STATUS_INSUFFICIENT_RESOURCES;
    PUNKNOWN outer = KsDeviceGetOuterUnknown(device);
    PVOID functions = nullptr;
    // A successful query returns a counted reference, which the Release below gives back after
    // registration.
    NTSTATUS status = outer->QueryInterface(IID_IKsDeviceFunctions, &functions);
    if (!NT_SUCCESS(status)) return status;
    auto* deviceFunctions = static_cast<PIKSDEVICEFUNCTIONS>(functions);
    // The last argument is the size of one mapping entry. Plain KSMAPPING size is what lets
    // RenderProcess index Mappings as an ordinary array.
    status = deviceFunctions->RegisterAdapterObjectEx(g_render->adapter, &description, mapRegisters, kMaxMapping,
                                                      sizeof(KSMAPPING));
    deviceFunctions->Release();
    return status;
}

void PutAdapter(PKSDEVICE) {
    // The adapter is null if start could not obtain one. Clearing it afterwards keeps a second
    // call from putting it twice.
    if (g_render->adapter) g_render->adapter->DmaOperations->PutDmaAdapter(g_render->adapter);
    g_render->adapter = nullptr;
}

class KsStreamingTest : public KsBench {
protected:
    KsStreamingTest() {
        // Must exist before the driver starts, since RegisterAdapter stores the adapter in it.
        g_render = new RenderState;
        g_queuePin = nullptr;
        driver_.factories = {{&kRenderFilter, nullptr}, {&kQueueFilter, nullptr}};
        driver_.start = RegisterAdapter;
        driver_.remove = PutAdapter;
    }
    // RenderClose and PutAdapter must have run by now, as both go through g_render.
    ~KsStreamingTest() override {
        delete g_render;
        g_render = nullptr;
    }
};

TEST_F(KsStreamingTest, RenderBuffersCarryApplicationDataAndComeBackEmptyInOrder) {
    Application app(1);
    auto filter = Open(app, kRenderCategory);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, Format(app, KSDATAFORMAT_TYPE_STREAM,
                                                          KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT),
                                                sizeof(KSDATAFORMAT), &pin));
    KsEvent eos;
    KSEVENT eosRequest{};
    eosRequest.Set = KSEVENTSETID_Connection;
    eosRequest.Id = KSEVENT_CONNECTION_ENDOFSTREAM;
    auto* eosData = static_cast<KSEVENTDATA*>(app.Allocate(sizeof(KSEVENTDATA)));
    ASSERT_EQ(STATUS_SUCCESS, pin->EnableEvent(&eosRequest, sizeof(eosRequest), eosData, sizeof(KSEVENTDATA), eos));

    // Paused, a render pin that processes in run state only keeps its buffer.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    std::vector<UCHAR> sent;
    // Sizes mix several pages, less than a page and whole pages plus a remainder. Five buffers
    // exceed kMaxHeld, so some must wait for a release.
    const ULONG sizes[] = {3 * PAGE_SIZE + 100, 188, 2 * PAGE_SIZE, 5000, 700};
    for (unsigned i = 0; i < 5; ++i) {
        std::vector<UCHAR> bytes(sizes[i]);
        // The start value differs per buffer: buffer 0 begins 0, 7, 14 and buffer 1 begins 41, 48,
        // 55, so swapped or misplaced data shows in the comparison.
        for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<UCHAR>(i * 41 + b * 7);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        const ULONG flags = i == 4 ? KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM : 0;
        ASSERT_EQ(STATUS_SUCCESS, pin->WriteBuffer(bytes.data(), sizes[i], flags, sizes[i] + 64, 0, 0x10 * i));
        if (i == 0) {
            KsPin::Completed early;
            // The wait spans several 5 ms timer periods, each with a processing attempt, so the
            // buffer stays because of the pause state and not for want of a trigger.
            EXPECT_FALSE(pin->WaitCompleted(30, &early));
        }
    }
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    for (unsigned i = 0; i < 5; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "buffer " << i;
        EXPECT_EQ(STATUS_SUCCESS, done.status);
        EXPECT_EQ(i, done.sequence);
        EXPECT_EQ(0u, done.Header().DataUsed);
        EXPECT_EQ(0u, done.Header().OptionsFlags);
    }
    EXPECT_TRUE(eos.Wait(100));
    // Only the last buffer carries the flag, so a second signal would mean the event was raised
    // twice.
    EXPECT_FALSE(eos.Wait(30));
    {
        // The timer keeps firing while the pin is open, so the results are read under the lock.
        std::lock_guard<std::mutex> guard(g_render->lock);
        EXPECT_EQ(sent, g_render->received);
        EXPECT_TRUE(g_render->mappingsOk);
        for (KIRQL irql : g_render->processIrqls) EXPECT_EQ(DISPATCH_LEVEL, irql);
        // With two buffers held, the rest waited for the DPC's attempt.
        EXPECT_GT(g_render->processedInDpc, 0u);
    }
    // The processing mutex of a dispatch-level pin is a spin lock.
    KsPinAcquireProcessingMutex(g_render->pin);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    KsPinReleaseProcessingMutex(g_render->pin);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());

    // More data than the buffer holds is refused.
    UCHAR bytes[64] = {};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, pin->WriteBuffer(bytes, sizeof(bytes), 0, 32));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_EQ(0u, LockedMdlCount());
}

TEST_F(KsStreamingTest, DeviceFunctionsAnswerOnlyTheirInterfaces) {
    PKSDEVICE device = KsGetDeviceForDeviceObject(IoGetAttachedDevice(device_->PhysicalDeviceObject()));
    ASSERT_NE(nullptr, device);
    // Seeded with a non-null value so that the null check shows the failed query cleared it.
    PVOID out = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, KsDeviceGetOuterUnknown(device)->QueryInterface(kUnknownInterface, &out));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(STATUS_SUCCESS, KsDeviceGetOuterUnknown(device)->QueryInterface(IID_IUnknown, &out));
    static_cast<PUNKNOWN>(out)->Release();
    EXPECT_GE(DmaAdapterCount(), 1u); // the one registered at start
}

// Two clones hold frames 0 and 1; frames go back only when nothing holds them
// and only in queue order.
TEST_F(KsStreamingTest, ClonesHoldFramesWhichReturnInQueueOrder) {
    Application app(1);
    auto filter = Open(app, kQueueCategory);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, filter->CreatePin(0, Format(app, KSDATAFORMAT_TYPE_STREAM,
                                                          KSDATAFORMAT_SUBTYPE_MPEG2_TRANSPORT),
                                                sizeof(KSDATAFORMAT), &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(4, 1000));
    PKSPIN ksPin = g_queuePin;
    ASSERT_NE(nullptr, ksPin);

    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(ksPin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(nullptr, leading);
    PKSSTREAM_POINTER a = nullptr, b = nullptr;
    // Asks for 16 bytes of context with the clone; the check of byte 15 expects them zeroed to the
    // end.
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerClone(leading, nullptr, 16, &a));
    ASSERT_NE(nullptr, a->Context);
    EXPECT_EQ(0, static_cast<UCHAR*>(a->Context)[15]);
    EXPECT_EQ(leading->StreamHeader, a->StreamHeader);
    // Filling the whole frame moves the leading edge on.
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerAdvanceOffsetsAndUnlock(leading, 0, 1000, FALSE));
    EXPECT_EQ(1000u, a->StreamHeader->DataUsed);
    // The previous call left the pointer unlocked on frame 1, and it has to be locked again before
    // b is cloned there.
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerLock(leading));
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerClone(leading, nullptr, 0, &b));
    // Ejecting a partly filled frame.
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerAdvanceOffsets(leading, 0, 10, TRUE));
    EXPECT_EQ(a, KsPinGetFirstCloneStreamPointer(ksPin));
    EXPECT_EQ(b, KsStreamPointerGetNextClone(a));
    EXPECT_EQ(nullptr, KsStreamPointerGetNextClone(b));

    KsPin::Completed done;
    KsStreamPointerDelete(b); // frame 1 is free, but frame 0 before it is held
    EXPECT_FALSE(pin->WaitCompleted(20, &done));
    EXPECT_EQ(0u, pin->CompletedCount());
    ASSERT_EQ(STATUS_SUCCESS, KsStreamPointerAdvance(a)); // a leaves frame 0 for frame 1
    ASSERT_TRUE(pin->WaitCompleted(100, &done));
    EXPECT_EQ(0u, done.sequence);
    EXPECT_EQ(1000u, done.Header().DataUsed);
    // Frame 1 stays back although b is gone, because a now points at it.
    EXPECT_EQ(0u, pin->CompletedCount());
    KsStreamPointerDelete(a);
    ASSERT_TRUE(pin->WaitCompleted(100, &done));
    EXPECT_EQ(1u, done.sequence);
    EXPECT_EQ(10u, done.Header().DataUsed);
    EXPECT_EQ(nullptr, KsPinGetFirstCloneStreamPointer(ksPin));
    // The leading edge ejects frame 2 untouched; frame 3 goes back on stop.
    KsStreamPointerUnlock(leading, TRUE);
    ASSERT_TRUE(pin->WaitCompleted(100, &done));
    EXPECT_EQ(2u, done.sequence);
    EXPECT_EQ(STATUS_SUCCESS, done.status);
    // The leading edge now stands on frame 3, which was never processed, so stopping returns it as
    // cancelled, unlike the ejected frame 2, which succeeded.
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    ASSERT_TRUE(pin->WaitCompleted(100, &done));
    EXPECT_EQ(3u, done.sequence);
    EXPECT_EQ(STATUS_CANCELLED, done.status);
}

} // namespace
