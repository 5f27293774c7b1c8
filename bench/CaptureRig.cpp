/*
 * Runs a bridge device on its simulated model and keeps captured frames moving between application
 * buffers and one port. Construction builds the model and the bridge, connects the interrupt, then
 * opens the port, queues the first frames and starts it; a failed step leaves an error text that
 * turns the waiting and queueing calls off. From then on the ISR queues the DPC, whose completion
 * has the pin release each frame and puts its buffer on a returned list. The caller waits on the
 * completed count, then has the returned buffers unlocked and as many new ones locked, mapped and
 * queued. That list is the meeting point of the DPC and the caller, so a mutex guards it.
 */
#include "bench/CaptureRig.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/tests/Bridge5631TestParts.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsServices.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/PinClock.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamPin.h"
#include "driver/paths/PathManager.h"
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "platform/ks.h"
#include "platform/testing/SeamMeter.h"
#include "sim/board/Board550x.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/5631/Bridge5631.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace ocq::bench {

namespace {

constexpr ULONG kFramesInFlight = CaptureRig::kFramesInFlight;
constexpr ULONG kAppBuffers = CaptureRig::kAppBuffers;
// The device object the OS services stand for (never dereferenced).
const PDEVICE_OBJECT kModelPdo = reinterpret_cast<PDEVICE_OBJECT>(0x1000);
constexpr KIRQL kDeviceIrql = 9;

// Elapsed time, not CPU time: an interval also includes whatever else ran in between. Only the
// framework's share is measured with it.
uint64_t SteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A stream pin without the framework, for its MapFrame and ReleaseFrame:
// its OS services and scratch page set directly; a frame may take two
// page tables.
class RigPin : public CStreamPin {
public:
    RigPin(COsServicesBase* os, ULONG resourceKind) : CStreamPin(resourceKind) {
        m_os = os;
        m_scratchPage = os->AllocDmaBuffer();
        // A 1080p YUY2 frame of 4,147,200 bytes spans 1,013 pages of 4,096 bytes. At 8 bytes an
        // entry that is 8,104 bytes of table, more than one page and less than two.
        m_maxTableBytes = PIN_TABLE_BYTES_TWO_PAGES;
        // As the capture pins: the port writes the mapped pages itself.
        m_portWritesMappedPages = true;
    }
    // The rig drives the port stream itself and completions go to the Completion object below, so
    // these overrides have nothing to do.
    NTSTATUS Close(PIRP) override { return STATUS_SUCCESS; }
    NTSTATUS Acquire() override { return STATUS_SUCCESS; }
    NTSTATUS Run() override { return STATUS_SUCCESS; }
    NTSTATUS Pause() override { return STATUS_SUCCESS; }
    NTSTATUS Release() override { return STATUS_SUCCESS; }
    NTSTATUS Process() override { return STATUS_SUCCESS; }
    RESULT OnFramesCompleted() override { return RES_OK; }
};

// An application buffer as the streaming framework hands it to a pin while
// it is queued: its pages locked, one mapping per page, a stream header and
// a stream pointer (whose Context is the buffer).
struct AppBuffer {
    // One page more than needed is allocated, so that rounding the start up to a page boundary
    // still leaves size bytes. A vector at 0x12345010 gives data at 0x12346000, a shift of 0xFF0.
    explicit AppBuffer(ULONG size) : memory(size + PAGE_SIZE), bytes(size) {
        data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + PAGE_SIZE - 1) &
                                          ~uintptr_t(PAGE_SIZE - 1));
        mappings.reserve(ADDRESS_AND_SIZE_TO_SPAN_PAGES(data, size));
        header.Size = sizeof header;
        header.Data = data;
        header.FrameExtent = size;
        pointer.StreamHeader = &header;
        pointer.Offset = &offset;
        pointer.Context = this;
    }
    ~AppBuffer() { Unlock(); }
    // The header, offset and pointer refer to each other inside the object and the MDL has one
    // owner, so a copy would point into the original and free its MDL a second time.
    AppBuffer(const AppBuffer&) = delete;
    AppBuffer& operator=(const AppBuffer&) = delete;

    // The buffer must be unlocked on entry, because mdl is overwritten. Returns false if no MDL
    // can be allocated, leaving nothing to undo.
    bool Lock() {
        mdl = IoAllocateMdl(data, bytes, FALSE, FALSE, nullptr);
        if (!mdl) return false;
        MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
        const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(data, bytes);
        const PFN_NUMBER* pfn = MmGetMdlPfnArray(mdl);
        mappings.clear();
        for (ULONG i = 0; i < pages; ++i) {
            KSMAPPING m{};
            m.PhysicalAddress.QuadPart = static_cast<LONGLONG>(pfn[i]) << PAGE_SHIFT;
            // The last page carries only what is left: a 58,656-byte transport stream buffer has
            // 14 full mappings and a 15th of 1,312 bytes.
            m.ByteCount = i + 1 < pages ? PAGE_SIZE : bytes - i * PAGE_SIZE;
            mappings.push_back(m);
        }
        // Each lock sets the offset back to the start of the buffer with all mappings remaining,
        // whatever its last use left there.
        offset.Mappings = mappings.data();
        offset.Count = offset.Remaining = pages;
        return true;
    }
    // Does nothing on an unlocked buffer, so the destructor can call it in either state.
    void Unlock() {
        if (!mdl) return;
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        mdl = nullptr;
    }

    std::vector<uint8_t> memory;
    uint8_t* data = nullptr;
    ULONG bytes;
    PMDL mdl = nullptr;
    std::vector<KSMAPPING> mappings;
    KSSTREAM_HEADER header{};
    KSSTREAM_POINTER_OFFSET offset{};
    KSSTREAM_POINTER pointer{};
};

// The pin's DPC work: every completed frame has its pages released by the
// pin and its buffer handed back to the rig.
class Completion : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        // As the capture pin does: until the frame taken is the last one.
        PortFrameRecord record;
        // Starts non-zero so that the first dequeue is tried; after that the stream's own count
        // decides.
        ULONG remaining = 1;
        while (remaining != 0 && stream->DequeueFrame(&record, &remaining) == RES_OK) {
            // The pin lets go of the pages before the buffer is listed as returned, since the
            // caller may unlock it as soon as it is on the list.
            pin->ReleaseFrame(&record, 1);
            if (auto* pointer = static_cast<PKSSTREAM_POINTER>(record.streamPointer)) {
                std::lock_guard<std::mutex> guard(lock);
                returned.push_back(static_cast<AppBuffer*>(pointer->Context));
            }
            // Counted after the buffer is listed, so a caller that sees the new count also finds
            // the buffer. A frame without a stream pointer is counted but returns nothing.
            completed.fetch_add(1);
        }
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    RigPin* pin = nullptr;
    std::atomic<uint64_t> completed{0};
    std::mutex lock;
    std::vector<AppBuffer*> returned;
};

struct InterruptContext {
    CInterruptController* controller = nullptr;
    KDPC dpc{};
};

// Has no timing of its own, because the platform's seam meter measures the ISR and the DPC.
BOOLEAN ServiceRoutine(PKINTERRUPT, PVOID context) {
    auto* c = static_cast<InterruptContext*>(context);
    const RESULT result = c->controller->Service(nullptr, 0);
    if (result == INTERRUPT_QUEUE_DPC) KeInsertQueueDpc(&c->dpc, nullptr, nullptr);
    return result == INTERRUPT_NOT_MINE ? FALSE : TRUE;
}

void DeferredRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<InterruptContext*>(context)->controller->Deferred(nullptr, 0);
}

} // namespace

// Construction can stop at any step, so the destructor tests what exists. The models, BAR 0 and
// the configuration bus are left to member destruction, which comes after the bridge is deleted.
struct CaptureRig::Impl {
    CaptureSetup setup;
    std::string error;
    std::unique_ptr<sim::Bridge5631> model5631;
    std::unique_ptr<sim::Bridge550x> model550x;
    bridge_test::PcieCoreStorage core;
    std::unique_ptr<bridge_test::MappedBar0> bar0;
    std::unique_ptr<bridge_test::ModelConfigBus> config;
    PDMA_ADAPTER adapter = nullptr;
    std::unique_ptr<COsServices> os;
    bridge_test::GrantingClockCallback clockCallback;
    CBridgeDevice* bridge = nullptr;
    InterruptContext context;
    ULONG vector = 0;
    PKINTERRUPT interrupt = nullptr;
    std::unique_ptr<CInterruptSync> sync;
    CPortStream* stream = nullptr;
    std::unique_ptr<RigPin> pin;
    Completion completion;
    CPinClock pinClock{nullptr};
    CDmaBuffer* scratchPage = nullptr;
    CDmaBuffer* scratchTable = nullptr;
    std::vector<std::unique_ptr<AppBuffer>> buffers;
    size_t nextBuffer = 0;
    // Not atomic: only the thread that constructs the rig and queues its frames changes it.
    uint64_t frameworkNs = 0;

    // One of the two models must exist, as there is no null check for the second.
    sim::PciFunction& Function() {
        return model5631 ? model5631->Function() : model550x->Function();
    }

    // A non-empty error is the rig's only failure state, so a set-up step has to fail through here
    // to be noticed.
    bool Fail(const std::string& what) {
        error = what;
        return false;
    }

    bool MakeBridge() {
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.RevisionId = 1;
        std::vector<uint8_t> settings;
        if (setup.model == BridgeModel::Bridge5631) {
            model5631 = std::make_unique<sim::Bridge5631>();
            core.MapInto(*model5631);
            id.DeviceId = 0x5631;
            settings = {0};
        } else {
            model550x = std::make_unique<sim::Bridge550x>();
            id.DeviceId = 0x5500;
            // The address the bridge checks its first memory range against.
            id.Bar0Low = 0xFE000000;
            settings = sim::Board550x::BridgeSettings();
        }
        bar0 = std::make_unique<bridge_test::MappedBar0>(Function());
        config = std::make_unique<bridge_test::ModelConfigBus>(Function());
        // The frame's own OS services (the 550x video port runs a worker
        // thread) on a platform DMA adapter, as the card has them.
        adapter = frame_test::GetCardDmaAdapter(kModelPdo);
        if (!adapter) return Fail("no DMA adapter");
        os = std::make_unique<COsServices>(kModelPdo, adapter);
        bridge = CreateBridgeDevice(&id, os.get(), bar0->NewBus(), config.get(), IrTransceiver_CreateForBridge);
        if (!bridge || bridge->GetStatus() != RES_OK) return Fail("no bridge");
        // The controller has to be known before the interrupt is connected, because the ISR calls
        // it without a null check.
        if (bridge->GetInterruptController(&context.controller) != RES_OK ||
            bridge->ApplyBoardSettings(settings.data(), static_cast<ULONG>(settings.size())) != RES_OK)
            return Fail("bridge set-up");
        if (setup.model == BridgeModel::Bridge5631 &&
            bridge->SetInterface(INTERFACE_ID_CLOCK, 0, &clockCallback) != RES_OK)
            return Fail("clock callback");
        return true;
    }

    bool ConnectInterrupt() {
        vector = platform::InterruptAllocateVector();
        // The listener captures a copy of the number instead of this, so it doesn't depend on the
        // rig's state.
        const ULONG line = vector;
        Function().Interrupt().SetListener([line](bool level) { platform::InterruptSetLine(line, level, 1); });
        KeInitializeDpc(&context.dpc, DeferredRoutine, &context);
        if (!NT_SUCCESS(IoConnectInterrupt(&interrupt, ServiceRoutine, &context, nullptr, vector, kDeviceIrql,
                                           kDeviceIrql, LevelSensitive, TRUE, 1, FALSE)))
            return Fail("interrupt");
        sync = std::make_unique<CInterruptSync>(interrupt);
        static_cast<CInterruptControllerBase*>(context.controller)->SetInterruptSync(sync.get());
        return true;
    }

    // Locks the next buffer (the framework's part) and has the pin map and
    // queue it (metered as the pin's processing routine).
    bool QueueNext() {
        // Buffers are taken in ring order, not from the returned list: with four of them the picks
        // run 0, 1, 2, 3, 0. The one picked must already be back and unlocked.
        AppBuffer& buffer = *buffers[nextBuffer++ % buffers.size()];
        const uint64_t start = SteadyNs();
        const bool locked = buffer.Lock();
        frameworkNs += SteadyNs() - start;
        if (!locked) return false;
        // The meter takes a plain function and a context pointer, so the arguments and the result
        // travel in this struct. It can live on the stack because the work is finished when the
        // call returns.
        struct Work {
            Impl* rig;
            AppBuffer* buffer;
            bool ok;
        } work{this, &buffer, false};
        platform::SeamMeterRunProcess(
            [](void* context) {
                auto* w = static_cast<Work*>(context);
                PortFrameRecord record{};
                // A frame that can't be mapped is never queued.
                w->ok = w->rig->pin->MapFrame(&record, &w->buffer->pointer) == RES_OK &&
                        w->rig->stream->QueueFrame(&record) == RES_OK;
            },
            &work);
        return work.ok;
    }

    // Queues as many buffers as came back, which keeps the number in flight constant: three
    // returned means three unlocked and three queued. With none returned it succeeds without doing
    // anything.
    bool QueueFresh() {
        std::vector<AppBuffer*> back;
        {
            std::lock_guard<std::mutex> guard(completion.lock);
            // Swapping the list out keeps the lock short, so the DPC isn't held up while pages are
            // unlocked.
            back.swap(completion.returned);
        }
        const uint64_t start = SteadyNs();
        // All returned buffers are unlocked before the first is queued, because the ring may pick
        // one of them at once.
        for (AppBuffer* buffer : back) buffer->Unlock();
        frameworkNs += SteadyNs() - start;
        for (size_t i = 0; i < back.size(); ++i)
            if (!QueueNext()) return false;
        return true;
    }

    bool StartStream() {
        if (OpenPortStream(bridge, setup.port, &stream) != RES_OK || !stream) return Fail("port");
        completion.stream = stream;
        pin = std::make_unique<RigPin>(os.get(), setup.format[PORT_WORD_TYPE] == PORT_TYPE_TS ? RESOURCE_TS_OUTPUT
                                                                                             : RESOURCE_VIDEO);
        completion.pin = pin.get();
        // The scratch table: every entry on one throw-away page.
        scratchPage = os->AllocDmaBuffer();
        scratchTable = os->AllocDmaBuffer();
        ULONG low = 0, high = 0;
        scratchPage->GetPhysicalAddress(&low, &high);
        PVOID va = nullptr;
        scratchTable->GetVirtualAddress(&va);
        for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
            static_cast<ULONG*>(va)[2 * i] = low;
            static_cast<ULONG*>(va)[2 * i + 1] = high;
        }
        PortStreamFormat format{};
        std::memcpy(format.block, setup.format, sizeof setup.format);
        format.scratchTable = scratchTable;
        format.clock = &pinClock;
        // The lock comes from ConnectInterrupt, which therefore has to run before StartStream.
        format.interruptLock = sync.get();
        format.completion = &completion;
        format.frameCount = kFramesInFlight + 4;
        if (stream->SetFormat(&format) != RES_OK) return Fail("format");
        // The whole ring is allocated here, but only the first kFramesInFlight buffers are queued
        // before the start.
        for (ULONG i = 0; i < kAppBuffers; ++i) buffers.push_back(std::make_unique<AppBuffer>(setup.frameBytes));
        for (ULONG i = 0; i < kFramesInFlight; ++i)
            if (!QueueNext()) return Fail("queue");
        if (stream->Stop(1) != RES_OK || stream->Start(1) != RES_OK) return Fail("start");
        return true;
    }

    ~Impl() {
        // Closing the port comes first, while the interrupt, the pin and the buffers still exist.
        // Frames not yet completed are taken back and released by the pin, so no mapping outlives
        // its buffer.
        if (stream) {
            stream->Stop(0);
            stream->Drain();
            PortFrameRecord record;
            while (stream->DequeueFrame(&record) == RES_OK) pin->ReleaseFrame(&record, 0);
            stream->ClearFormat();
            ClosePortStream(bridge, stream);
        }
        // With the port closed, the engine can't write into these pages any more; each destructor
        // unlocks a buffer that is still locked.
        buffers.clear();
        pin.reset();
        if (context.controller) static_cast<CInterruptControllerBase*>(context.controller)->SetInterruptSync(nullptr);
        // Disconnected before the flush, so that no new DPC can be queued behind it and run on a
        // deleted bridge.
        if (interrupt) IoDisconnectInterrupt(interrupt);
        KeFlushQueuedDpcs();
        if (model5631 || model550x) Function().Interrupt().SetListener({});
        if (vector) platform::InterruptDeleteVector(vector);
        sync.reset();
        delete scratchTable;
        delete scratchPage;
        delete bridge;
        // The OS services go after the bridge, the pin and the scratch buffers that were made with
        // them, and the adapter they were built on goes last.
        os.reset();
        if (adapter) adapter->DmaOperations->PutDmaAdapter(adapter);
    }
};

// A constructor can't return failure, so the steps stop at the first one that fails and the caller
// learns of it from Error().
CaptureRig::CaptureRig(const CaptureSetup& setup) : impl_(std::make_unique<Impl>()) {
    impl_->setup = setup;
    if (impl_->MakeBridge() && impl_->ConnectInterrupt()) impl_->StartStream();
}

// Defined here because Impl is a complete type only in this file, as unique_ptr needs for deleting
// it.
CaptureRig::~CaptureRig() = default;

const std::string& CaptureRig::Error() const { return impl_->error; }

uint64_t CaptureRig::Completed() const { return impl_->completion.completed.load(); }

// Count is a total since the start, so a number already reached returns at once. After a failed
// set-up it returns false without waiting.
bool CaptureRig::WaitCompleted(uint64_t count) {
    return impl_->error.empty() &&
           platform::PlatformWaitFor([&] { return impl_->completion.completed.load() >= count; }, 1000);
}

bool CaptureRig::QueueFreshFrames() { return impl_->error.empty() && impl_->QueueFresh(); }

uint64_t CaptureRig::FrameworkNs() const { return impl_->frameworkNs; }

// On the 5631 the faults are those of the opened port's channel. On the 550x the video and
// transport stream engines are added up, so the result holds for either kind of capture.
uint64_t CaptureRig::ModelFaults() const {
    if (impl_->model5631) return impl_->model5631->DmaChannel(impl_->setup.port).BufferFaults();
    return impl_->model550x->Video(0).Dma().Faults() + impl_->model550x->TsInput(0).Dma().Faults();
}

} // namespace ocq::bench
