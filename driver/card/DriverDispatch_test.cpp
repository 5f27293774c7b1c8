// Driver entry and the framework's device dispatch on modelled cards: the
// device-control hook's routing, the table of ten cards, resources the card
// refuses, an unknown bridge, power requests and the ISR after surprise
// removal.
#include "driver/card/tests/CardDriver.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/components/infrared/IrClassPort.h"
#include "driver/frame/os/OsServices.h"
#include "driver/paths/PathManager.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/MmioSpace.h"
#include "platform/ks/client/KsClient.h"
#include "platform/testing/DmaHooks.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/TestThread.h"
#include "sim/board/Board550x.h"
#include "sim/mmio/MmioTarget.h"

#include <atomic>

namespace ocq::frame_test {
namespace {

// CTL_CODE puts the device type in the upper 16 bits and the function number from bit 2 up, so
// this code is 0x0F600004. The port gets only the 0x0F60 part as its deviceType.
constexpr ULONG kIrCode = CTL_CODE(0x0F60, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
// With device type 0x2F, function 0 and METHOD_NEITHER (3) this is 0x002F0003, the
// kernel-streaming property request, which the hook has to leave to the framework.
constexpr ULONG kKsPropertyCode = CTL_CODE(0x2F, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
// Differs from the statuses the tests expect of the hook and of the fake port, so the result alone
// shows who answered a request.
constexpr NTSTATUS kFrameworkStatus = STATUS_DEVICE_BUSY; // what the recording framework answers

// The infrared class port as the device object sees it.
class FakeIrPort : public CIrClassPort {
public:
    // The port owns this delay object and deletes it with itself. Without OS services it stays
    // null, and DeviceQueryRemove then skips its close wait.
    explicit FakeIrPort(COsServicesBase* os) : delay_(os ? os->CreateDelay() : nullptr) {}
    ~FakeIrPort() override { delete delay_; }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_OK; }
    // DeviceQueryRemove and DeviceCancelRemove call BeginClose and CancelClose only while this
    // answers RES_OK.
    ULONG GetStatus() override { return RES_OK; }
    UCHAR IsWorkerRunning() override { return 0; }
    void StopWorker() override {}
    RESULT StartWorker() override { return RES_OK; }
    CIrTransceiver* GetTransceiver() override { return nullptr; }
    // Fills in the status but does not complete the request. With entered set, it signals that the
    // request is inside the port, stays there for half a second and then notes whether a shutdown
    // has happened meanwhile.
    NTSTATUS DeviceControl(PIRP irp, PKSDEVICE, ULONG deviceType) override {
        ++controls;
        lastDeviceType = deviceType;
        if (entered) {
            // A slow request: the test stops the card meanwhile.
            KeSetEvent(entered, IO_NO_INCREMENT, FALSE);
            LARGE_INTEGER interval;
            // A negative value is a relative time in units of 100 ns: 10000 units are 1 ms, so
            // 5,000,000 units are 500 ms.
            interval.QuadPart = -10000LL * 500; // longer than the close wait of 100 ms
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
            // Sampled while the request is still inside the port; true would mean that the card
            // shut the port down under a running request.
            if (shutdownDuringControl) *shutdownDuringControl = shutdowns->load() != 0;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return STATUS_SUCCESS;
    }
    // The flag is only recorded and DeviceControl does not look at it. A request refused during
    // closing was therefore turned away before it reached the port.
    void BeginClose() override { closing = 1; }
    void CancelClose() override { closing = 0; }
    COsDelay* GetDelay() override { return delay_; }
    void CancelAllReceives() override { ++cancels; }
    void Shutdown() override { ++(*shutdowns); }

    // Atomic because a request may run on a test's second thread while the test's own thread stops
    // the card.
    std::atomic<int> controls{0}, cancels{0};
    std::atomic<ULONG> lastDeviceType{0};
    std::atomic<int> closing{0};
    // Points to a counter outside the port, because stopping the card frees the port and the tests
    // read the count afterwards. Shutdown uses it without a null check, so it must be set before
    // the card can stop.
    std::atomic<int>* shutdowns = nullptr;
    PKEVENT entered = nullptr;
    std::atomic<bool>* shutdownDuringControl = nullptr;

private:
    COsDelay* delay_;
};

// Register memory that reads zero.
class ZeroTarget : public sim::MmioTarget {
public:
    uint32_t Read(uint64_t, sim::AccessWidth) override { return 0; }
    void Write(uint64_t, sim::AccessWidth, uint32_t) override {}
};

std::atomic<int> g_frameworkCalls{0};
// Takes the place of the saved framework dispatch. Like the real one it completes the request
// itself, so the hook must not complete a request it has passed on.
NTSTATUS RecordingFramework(PDEVICE_OBJECT, PIRP irp) {
    ++g_frameworkCalls;
    irp->IoStatus.Status = kFrameworkStatus;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return kFrameworkStatus;
}

class DriverDispatchTest : public CardDriverTest {
protected:
    platform::PnpDevice* Plug550x(uint16_t deviceId = 0x5500, const platform::PnpDeviceOptions& options = {}) {
        // The boards are held by pointer, so a growing vector does not move a board whose PCI
        // function is already plugged in.
        boards_.push_back(std::make_unique<sim::Board550x>(sim::Bridge550x::DefaultIds(deviceId)));
        return Plug(boards_.back()->Bridge().Function(), options);
    }
    void TearDown() override {
        // The base class goes first: the plugged devices were made from PCI functions that boards_
        // and functions_ own, so these must outlive the devices' tear-down.
        CardDriverTest::TearDown();
        boards_.clear();
        functions_.clear();
    }
    // A started 550x card with a fake infrared port and a recording
    // framework behind the hook.
    platform::PnpDevice* StartCardWithIrPort(FakeIrPort** port) {
        platform::PnpDevice* device = Plug550x();
        // EXPECT instead of ASSERT, because a failing ASSERT returns without a value and this
        // helper returns a pointer.
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        *port = new FakeIrPort(card->osServices);
        (*port)->shutdowns = &irShutdowns_;
        // The card takes the port over: its stop shuts the port down, frees it and clears this
        // pointer, so a test must not delete it.
        card->irPort = *port;
        g_frameworkCalls = 0;
        SavedDeviceControl = RecordingFramework;
        return device;
    }

    std::vector<std::unique_ptr<sim::Board550x>> boards_;
    // Bare PCI functions without a board behind them, for cards that are only added or whose start
    // is refused.
    std::vector<std::unique_ptr<sim::PciFunction>> functions_;
    std::atomic<int> irShutdowns_{0};
    // Backing for the memory ranges of the bare functions; the third is used only by the case with
    // one range too many.
    ZeroTarget bars_[3];
};

TEST_F(DriverDispatchTest, DriverEntryHooksDeviceControlInFrontOfTheFramework) {
    PDRIVER_OBJECT driver = pnp_.DriverObject();
    EXPECT_EQ(DispatchDeviceControl, driver->MajorFunction[IRP_MJ_DEVICE_CONTROL]);
    EXPECT_NE(nullptr, SavedDeviceControl);
    // If the saved pointer were the hook itself, each forwarded request would call the hook again
    // without end.
    EXPECT_NE(DispatchDeviceControl, SavedDeviceControl);
    EXPECT_NE(nullptr, driver->DriverUnload);
    // The null check comes before any other step, so this call leaves the installed hook and the
    // saved dispatch as they are.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, DriverEntry(nullptr, nullptr));
}

TEST_F(DriverDispatchTest, InfraredCodesReachThePortUntilQueryRemoveAndAgainAfterCancel) {
    FakeIrPort* port = nullptr;
    platform::PnpDevice* device = StartCardWithIrPort(&port);
    EXPECT_EQ(STATUS_SUCCESS, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
    EXPECT_EQ(1, port->controls.load());
    EXPECT_EQ(0x0F60u, port->lastDeviceType.load());

    // Query-remove sets the removing flag, begins the close, waits 100 ms and then cancels the
    // receives, so both port counters have changed by the time it returns.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.QueryRemoveDevice(device));
    EXPECT_EQ(1, port->closing.load());
    EXPECT_EQ(1, port->cancels.load());
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
    EXPECT_EQ(1, port->controls.load());

    ASSERT_EQ(STATUS_SUCCESS, pnp_.CancelRemoveDevice(device));
    EXPECT_EQ(0, port->closing.load());
    EXPECT_EQ(STATUS_SUCCESS, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
    EXPECT_EQ(2, port->controls.load());
    // Neither the served nor the refused infrared requests were passed on to the framework.
    EXPECT_EQ(0, g_frameworkCalls.load());

    // Stop shuts the port down and frees it; the codes are refused then.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    // Read from the fixture, because the port object no longer exists here.
    EXPECT_EQ(1, irShutdowns_.load());
    EXPECT_EQ(nullptr, Card(device)->irPort);
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
}

// Query-remove brings a sleeping bridge back to D0 (the card may be removed
// from there).
TEST_F(DriverDispatchTest, QueryRemoveWakesASleepingBridge) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    // Puts the bridge in state 1, which is not 0, so DeviceQueryRemove has to call
    // SetPowerState(0, 2) on it.
    ASSERT_EQ(RES_OK, card->bridge->SetPowerState(1, 0));
    ULONG state = 0;
    ASSERT_EQ(RES_OK, card->bridge->GetPowerState(&state));
    ASSERT_EQ(1u, state);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.QueryRemoveDevice(device));
    ASSERT_EQ(RES_OK, card->bridge->GetPowerState(&state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(1, ReadAcquire(&card->removing));
}

// A request inside the port when the card stops: the port is shut down and
// freed only after the request has returned.
TEST_F(DriverDispatchTest, StopWaitsForAnInfraredRequestInsideThePort) {
    FakeIrPort* port = nullptr;
    platform::PnpDevice* device = StartCardWithIrPort(&port);
    KEVENT entered;
    KeInitializeEvent(&entered, NotificationEvent, FALSE);
    // Starts as true, so the check at the end passes only if the request really got to its sample
    // and found no shutdown.
    std::atomic<bool> shutdownDuringControl{true};
    port->entered = &entered;
    port->shutdownDuringControl = &shutdownDuringControl;
    NTSTATUS requestStatus = STATUS_PENDING;
    platform::TestThread caller("ir caller", [&] { requestStatus = SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode); });
    // Without this wait the stop could begin before the request is in the port, and the test would
    // prove nothing. The request then stays for 500 ms, so a stop that relied on a fixed wait of
    // 100 ms would be caught.
    KeWaitForSingleObject(&entered, Executive, KernelMode, FALSE, nullptr);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    // The thread writes requestStatus and uses the event and the flag on this stack, so it has to
    // end before they are read or go out of scope.
    caller.Join();
    EXPECT_EQ(STATUS_SUCCESS, requestStatus);
    EXPECT_FALSE(shutdownDuringControl.load());
    EXPECT_EQ(1, irShutdowns_.load());
}

// A removal that comes without a stop still releases the hardware before
// the device object goes.
TEST_F(DriverDispatchTest, RemoveWithoutStopReleasesTheHardware) {
    // Taken before the card is plugged in, so what the add allocates must be gone again as well.
    // Tests whose card stays present take this count after Plug.
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    PKSDEVICE ks = KsDevice(device);
    // DeviceRemove only checks this pointer for null, so an empty request is enough.
    IRP irp = {};
    DeviceRemove(ks, &irp);
    // With the context cleared, later callbacks for this device find no card and return early
    // instead of using the deleted object.
    EXPECT_EQ(nullptr, ks->Context);
    // The hook completes requests of a device without its object.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    EXPECT_EQ(0u, platform::DmaAdapterCount());
    EXPECT_EQ(0u, platform::InterruptThreadCount());
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG)) << platform::PoolDescribeOutstanding();
}

// A stopped card starts again and serves the infrared codes again.
TEST_F(DriverDispatchTest, AStoppedCardStartsAgain) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    CDeviceObject* card = Card(device);
    // A stop leaves the same flag set as a query-remove, so the next start has to clear it.
    EXPECT_EQ(1, ReadAcquire(&card->removing));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    EXPECT_EQ(0, ReadAcquire(&card->removing));
    ASSERT_NE(nullptr, card->bridge);
    EXPECT_NE(nullptr, card->interrupt);
    // Two windows, not four: those of the first start were unmapped by the stop.
    EXPECT_EQ(2u, platform::MmioMappedWindowCount());
    EXPECT_EQ(0u, card->GetPath(0)->pathIndex);
}

TEST_F(DriverDispatchTest, RefusedDeviceTypesAreCompletedByTheHookAndOthersReachTheFramework) {
    FakeIrPort* port = nullptr;
    platform::PnpDevice* device = StartCardWithIrPort(&port);
    // Each row gives the result and the number of requests the framework must see. The choice is
    // no simple upper limit on the device type: 0x21 is refused although it is below 0x2F and
    // 0xFE, which pass.
    const struct {
        UCHAR major;
        ULONG code;
        NTSTATUS expected;
        int frameworkCalls;
    } cases[] = {
        {IRP_MJ_DEVICE_CONTROL, CTL_CODE(0x21, 5, METHOD_BUFFERED, FILE_ANY_ACCESS), STATUS_NO_SUCH_DEVICE, 0},
        {IRP_MJ_DEVICE_CONTROL, CTL_CODE(0x100, 5, METHOD_BUFFERED, FILE_ANY_ACCESS), STATUS_NO_SUCH_DEVICE, 0},
        {IRP_MJ_DEVICE_CONTROL, CTL_CODE(0xFFFF, 5, METHOD_BUFFERED, FILE_ANY_ACCESS), STATUS_NO_SUCH_DEVICE, 0},
        {IRP_MJ_DEVICE_CONTROL, kKsPropertyCode, kFrameworkStatus, 1},
        {IRP_MJ_DEVICE_CONTROL, CTL_CODE(0xFE, 5, METHOD_BUFFERED, FILE_ANY_ACCESS), kFrameworkStatus, 1},
    };
    for (const auto& c : cases) {
        g_frameworkCalls = 0;
        EXPECT_EQ(c.expected, SendRequest(device, c.major, c.code)) << std::hex << c.code;
        EXPECT_EQ(c.frameworkCalls, g_frameworkCalls.load()) << std::hex << c.code;
    }
    EXPECT_EQ(0, port->controls.load());

    // Another major function handed to the hook goes to the framework untouched.
    g_frameworkCalls = 0;
    // The request is built by hand and given straight to the hook, because the driver object
    // routes only IRP_MJ_DEVICE_CONTROL there.
    PDEVICE_OBJECT top = device->TopOfStack();
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    ASSERT_NE(nullptr, irp);
    // A new request has no current stack location yet; this step makes the first one current, so
    // that the fields below are written to valid memory.
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    stack->DeviceObject = top;
    // An infrared code on purpose: only the major function can now keep the request from the port.
    stack->Parameters.DeviceIoControl.IoControlCode = kIrCode;
    EXPECT_EQ(kFrameworkStatus, DispatchDeviceControl(top, irp));
    EXPECT_EQ(1, g_frameworkCalls.load());
    EXPECT_EQ(0, port->controls.load());
    IoFreeIrp(irp);
}

TEST_F(DriverDispatchTest, InfraredCodesOnACardWithoutPortAreRefused) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    // The hook answers an infrared code itself even with no port to serve it. The status also
    // differs from the STATUS_UNSUCCESSFUL given for a device without a card object.
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, SendRequest(device, IRP_MJ_DEVICE_CONTROL, kIrCode));
}

// Ten cards take the table; the eleventh is added with status 17, its
// Start is answered with success but starts nothing; a removed card frees
// its slot for the next.
TEST_F(DriverDispatchTest, TheEleventhCardStaysUnstartedAndARemovedCardFreesItsSlot) {
    std::vector<platform::PnpDevice*> devices;
    for (int i = 0; i < 10; ++i) {
        // A bare function is enough, since these ten cards are added but not started; that is also
        // why no window at all may be mapped further down.
        functions_.push_back(std::make_unique<sim::PciFunction>(sim::Bridge550x::DefaultIds(0x5500)));
        devices.push_back(Plug(*functions_.back()));
        ASSERT_EQ(RES_OK, Card(devices.back())->status);
        EXPECT_EQ((ULONG)i, Card(devices.back())->tableSlot);
    }
    platform::PnpDevice* eleventh = Plug550x();
    CDeviceObject* card = Card(eleventh);
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(RES_NOT_INITIALIZED, card->status);
    // DeviceStart returns success whatever the card's own Start answers, so the fields below have
    // to show that nothing was started.
    EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(eleventh));
    EXPECT_EQ(nullptr, card->window0);
    EXPECT_EQ(nullptr, card->bridge);
    EXPECT_EQ(nullptr, card->dmaAdapter);
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    for (const GUID& category : {KSCATEGORY_CAPTURE, KSCATEGORY_BDA_NETWORK_TUNER})
        EXPECT_TRUE(platform::ksclient::ListInterfaces(category, eleventh->PhysicalDeviceObject()).empty());

    // A slot from the middle, so the next card must fill the gap at 3 and cannot just be appended.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(devices[3]));
    functions_.push_back(std::make_unique<sim::PciFunction>(sim::Bridge550x::DefaultIds(0x5500)));
    platform::PnpDevice* next = Plug(*functions_.back());
    EXPECT_EQ(RES_OK, Card(next)->status);
    EXPECT_EQ(3u, Card(next)->tableSlot);
}

struct RefusedResources {
    // Becomes the end of the generated test name, so it must be unique and hold only characters
    // that are valid there.
    const char* name;
    bool messageSignalled;
    bool thirdRange;
};

class RefusedResourcesTest : public DriverDispatchTest, public ::testing::WithParamInterface<RefusedResources> {};

INSTANTIATE_TEST_SUITE_P(Start, RefusedResourcesTest,
                         ::testing::Values(RefusedResources{"MessageSignalledInterrupt", true, false},
                                           RefusedResources{"ThirdMemoryRange", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The card stays present without hardware; no window stays mapped.
TEST_P(RefusedResourcesTest, FailStartWithoutLeavingAWindowMapped) {
    platform::PnpDeviceOptions options;
    options.messageSignalled = GetParam().messageSignalled;
    auto function = std::make_unique<sim::PciFunction>(sim::Bridge550x::DefaultIds(0x5500));
    const unsigned ranges = GetParam().thirdRange ? 3 : 2;
    for (unsigned i = 0; i < ranges; ++i) function->AddMemoryBar(i, 0x1000, bars_[i]);
    platform::PnpDevice* device = Plug(*function, options);
    // Moving the pointer does not move the function itself, so the plugged device still refers to
    // the same object.
    functions_.push_back(std::move(function));
    // Counted after Plug, because the card object stays in place; only what the failed start
    // allocated has to be gone.
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_EQ(nullptr, card->window0);
    EXPECT_EQ(nullptr, card->window1);
    EXPECT_EQ(0u, card->identity.Bar0Low);
    EXPECT_EQ(nullptr, card->bridge);
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
    EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device));
}

TEST_F(DriverDispatchTest, AnUnknownBridgeIsRefusedAndEverythingIsReleased) {
    platform::PnpDevice* device = Plug550x(0x5503);
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    // The identity read during the failed start survives the release, while the objects and
    // mappings do not.
    EXPECT_EQ(0x5503u, card->identity.DeviceId);
    EXPECT_EQ(nullptr, card->bridge);
    EXPECT_EQ(nullptr, card->osServices);
    EXPECT_EQ(nullptr, card->registry);
    EXPECT_EQ(nullptr, card->pciConfigNode);
    EXPECT_EQ(nullptr, card->dmaAdapter);
    EXPECT_EQ(nullptr, card->window0);
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    EXPECT_EQ(0u, platform::DmaAdapterCount());
    EXPECT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG)) << platform::PoolDescribeOutstanding();

    // Hardware start-up itself answers the bridge code and leaves the release
    // to its caller.
    EXPECT_EQ(RES_UNKNOWN_BRIDGE, card->InitHardware(KsDevice(device)));
    // A failed InitHardware leaves behind what it had already built, so a caller has to follow it
    // with ReleaseHardware.
    EXPECT_NE(nullptr, card->osServices);
    EXPECT_EQ(RES_OK, card->ReleaseHardware());
    // DeviceRemove depends on this: it releases the hardware again even when a stop has already
    // done so.
    EXPECT_EQ(RES_OK, card->ReleaseHardware()); // twice is harmless
    EXPECT_EQ(nullptr, card->osServices);
    EXPECT_EQ(0u, platform::DmaAdapterCount());
}

// The path manager's power calls, recorded.
class RecordingPathManager : public CPathManager {
public:
    RecordingPathManager(COsServicesBase* os, CPathRecordTable& paths)
        : CPathManager(0, os, nullptr, nullptr, paths.Records(), paths.Count(), 0x5500) {}
    // Does not call the base class, so the requests are noted without changing the power state of
    // any component.
    RESULT SetPowerState(ULONG state, ULONG previous) override {
        calls.push_back({state, previous});
        return RES_OK;
    }
    std::vector<std::pair<ULONG, ULONG>> calls;
};

TEST_F(DriverDispatchTest, PowerRequestsOutsideD0ToD3DoNothing) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    // Kept to be put back at the end: the card's release shuts down and deletes whatever path
    // manager it finds, and the recorder belongs to the test.
    CPathManager* original = card->pathManager;
    auto* recorder = new RecordingPathManager(card->osServices, card->paths);
    card->pathManager = recorder;
    // The framework passes the state it recorded last as the from-state.
    for (DEVICE_POWER_STATE to : {PowerDeviceD3, PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD2,
                                  PowerDeviceMaximum, PowerDeviceD1, PowerDeviceD0})
        ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device, to));
    // A request counts only if both its states are D0 to D3. From D0, the step to D3 gives {3, 0};
    // to unspecified and from there to D0 are dropped; D0 to D2 gives {2, 0}; to maximum and from
    // there to D1 are dropped; D1 to D0 gives {0, 1}.
    const std::vector<std::pair<ULONG, ULONG>> expected = {{3, 0}, {2, 0}, {0, 1}};
    EXPECT_EQ(expected, recorder->calls);
    card->pathManager = original;
    delete recorder;
}

TEST_F(DriverDispatchTest, AfterSurpriseRemovalTheIsrClaimsNothingAndQueuesNoDpc) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    ASSERT_NE(nullptr, card->interrupt);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SurpriseRemoveDevice(device));
    EXPECT_TRUE(card->bridge->IsSurpriseRemoved());
    // Starts as TRUE, so the FALSE checked below must come from the ISR.
    BOOLEAN claimed = TRUE;
    {
        // Raises the level to that of the card's interrupt, as when the system calls the ISR.
        IrqlScope irql(card->interruptIrql);
        claimed = InterruptServiceRoutine(card->interrupt, &card->interruptContext);
    }
    EXPECT_FALSE(claimed);
    EXPECT_EQ(0u, platform::KeTestQueuedDpcCount());
    // Without a handler (before hardware start-up) the ISR claims nothing.
    InterruptContext empty = {};
    EXPECT_FALSE(InterruptServiceRoutine(card->interrupt, &empty));
    // A null context is turned away before anything is read from it.
    EXPECT_FALSE(InterruptServiceRoutine(card->interrupt, nullptr));
}

} // namespace
} // namespace ocq::frame_test
