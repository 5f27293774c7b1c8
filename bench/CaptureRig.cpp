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
#include "platform/device/Clock.h"
#include "platform/device/InterruptLines.h"
#include "sim/board/Board550x.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/5631/Bridge5631.h"

#include <atomic>
#include <vector>

namespace ocq::bench {

namespace {

constexpr ULONG kFramesInFlight = 8;
// The device object the OS services stand for (never dereferenced).
const PDEVICE_OBJECT kModelPdo = reinterpret_cast<PDEVICE_OBJECT>(0x1000);
constexpr KIRQL kDeviceIrql = 9;

// The pin's DPC work: every completed frame is counted and queued again.
class Requeue : public CFrameCompletion {
public:
    RESULT OnFramesCompleted() override {
        PortFrameRecord record;
        while (stream->DequeueFrame(&record) == RES_OK) {
            record.state = FRAME_PENDING;
            stream->QueueFrame(&record);
            completed.fetch_add(1);
        }
        return RES_OK;
    }
    CPortStream* stream = nullptr;
    std::atomic<uint64_t> completed{0};
};

struct InterruptContext {
    CInterruptController* controller = nullptr;
    KDPC dpc{};
};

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
    Requeue completion;
    CPinClock pinClock{nullptr};
    CDmaBuffer* scratchPage = nullptr;
    CDmaBuffer* scratchTable = nullptr;
    std::vector<std::unique_ptr<bridge_test::HostFrame>> frames;

    sim::PciFunction& Function() {
        return model5631 ? model5631->Function() : model550x->Function();
    }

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

    bool StartStream() {
        if (OpenPortStream(bridge, setup.port, &stream) != RES_OK || !stream) return Fail("port");
        completion.stream = stream;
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
        format.interruptLock = sync.get();
        format.completion = &completion;
        format.frameCount = kFramesInFlight + 4;
        if (stream->SetFormat(&format) != RES_OK) return Fail("format");
        for (ULONG i = 0; i < kFramesInFlight; ++i) {
            frames.push_back(std::make_unique<bridge_test::HostFrame>(os.get(), setup.frameBytes, 0));
            if (stream->QueueFrame(&frames.back()->record) != RES_OK) return Fail("queue");
        }
        if (stream->Stop(1) != RES_OK || stream->Start(1) != RES_OK) return Fail("start");
        return true;
    }

    ~Impl() {
        if (stream) {
            stream->Stop(0);
            stream->Drain();
            PortFrameRecord record;
            while (stream->DequeueFrame(&record) == RES_OK) {
            }
            stream->ClearFormat();
            ClosePortStream(bridge, stream);
        }
        frames.clear();
        if (context.controller) static_cast<CInterruptControllerBase*>(context.controller)->SetInterruptSync(nullptr);
        if (interrupt) IoDisconnectInterrupt(interrupt);
        KeFlushQueuedDpcs();
        if (model5631 || model550x) Function().Interrupt().SetListener({});
        if (vector) platform::InterruptDeleteVector(vector);
        sync.reset();
        delete scratchTable;
        delete scratchPage;
        delete bridge;
        os.reset();
        if (adapter) adapter->DmaOperations->PutDmaAdapter(adapter);
    }
};

CaptureRig::CaptureRig(const CaptureSetup& setup) : impl_(std::make_unique<Impl>()) {
    impl_->setup = setup;
    if (impl_->MakeBridge() && impl_->ConnectInterrupt()) impl_->StartStream();
}

CaptureRig::~CaptureRig() = default;

const std::string& CaptureRig::Error() const { return impl_->error; }

uint64_t CaptureRig::Completed() const { return impl_->completion.completed.load(); }

bool CaptureRig::WaitCompleted(uint64_t count) {
    return impl_->error.empty() &&
           platform::PlatformWaitFor([&] { return impl_->completion.completed.load() >= count; }, 1000);
}

uint64_t CaptureRig::ModelFaults() const {
    if (impl_->model5631) return impl_->model5631->DmaChannel(impl_->setup.port).BufferFaults();
    return impl_->model550x->Video(0).Dma().Faults() + impl_->model550x->TsInput(0).Dma().Faults();
}

} // namespace ocq::bench
