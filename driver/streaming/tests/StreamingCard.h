// A card for the streaming tests, loaded through the Plug and Play manager
// with a small test driver built from the streaming classes:
//
// - the device's CStreamingDevice: OS services on the platform's DMA
//   adapter, one capture path, a real CPathManager, the connected interrupt
//   and its CInterruptSync;
// - a bridge whose OpenPort makes real CPortStream objects on FakePort ports
//   (port 0 video, port 6 audio), with a FakeController behind the ISR and
//   the DPC: the ports' DMA engines pend their vector and raise the card's
//   interrupt line, so completions come through the platform's interrupt
//   thread and DPC;
// - a capture filter (path 0 in its reference GUID) whose context owns a pin
//   scheduler, with a video capture pin (a CPortPin, resource kind 3) and a
//   VBI capture pin (resource kind 1), whose ports and formats a test sets;
// - a decoder interrupt unit table whose Subscribe records the scheduler's
//   callback, so a test can fire decoder events; the capture filter lists
//   the capture filters' private event set over a CFilterEventSource;
// - on request (offerTuner), the analog TV tuner filter of path 0, and
//   (broadcastTuners) broadcast network tuner filters of path 0 from their
//   BDA templates.
#pragma once

#include "driver/bridge/BridgeDevice.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/PinScheduler.h"
#include "driver/streaming/PortPin.h"
#include "driver/streaming/PortStream.h"
#include "driver/streaming/StreamingDevice.h"
#include "driver/streaming/tests/FakeController.h"
#include "driver/streaming/tests/FakePort.h"
#include "platform/device/PnpManager.h"
#include "platform/ks/client/KsClient.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ocq::streaming_test {

// Frame size of the test pin: 3 pages and a bit (a 4-byte stride).
constexpr ULONG kFrameSize = 3 * 4096 + 1000;
constexpr ULONG kVideoPort = 0;

// The decoder interrupt unit as the scheduler sees it.
struct FakeInterruptUnit {
    InterruptUnitOps ops{};
    std::mutex mutex;
    std::map<ULONG, std::pair<InterruptEventCallback, PVOID>> subscribed; // by event id
    int subscribes = 0, unsubscribes = 0;
    bool refuseSecond = false;
    // Calls the subscribers of the event (as the unit's dispatching thread).
    void Fire(ULONG eventId);
};

class StreamingCard;

class TestBridge : public CBridgeDevice {
public:
    explicit TestBridge(StreamingCard* card) : card_(card) {}
    RESULT OpenBus(ULONG, const UCHAR*, ULONG, CBusInterface**, DecoderChipOps*) override { return RES_NOT_SUPPORTED; }
    RESULT GetRegisterBus(CBusInterface**) override { return RES_NOT_SUPPORTED; }
    RESULT GetGpio(CGpio**) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseGpio(CGpio*) override { return RES_OK; }
    RESULT AttachBoardConfig(CBoardConfig*) override { return RES_OK; }
    RESULT Shutdown() override { return RES_OK; }
    RESULT SetPowerState(ULONG, ULONG) override { return RES_OK; }
    RESULT GetPowerState(ULONG* state) override {
        *state = 0;
        return RES_OK;
    }
    RESULT ApplyBoardSettings(const UCHAR*, ULONG) override { return RES_OK; }
    RESULT HasInterface(ULONG id, ULONG* count) override {
        *count = id == INTERFACE_ID_CLOCK ? clockInterfaces : 0;
        return RES_OK;
    }
    RESULT GetInterface(ULONG, ULONG, PVOID*) override { return RES_NOT_SUPPORTED; }
    RESULT SetInterface(ULONG, ULONG, PVOID) override { return RES_NOT_SUPPORTED; }
    // The card's controller when offerController is set.
    RESULT GetInterruptController(CInterruptController** controller) override;
    // Video port kVideoPort and transport-stream port 6, one stream each.
    RESULT GetPortParts(ULONG portIndex, PortParts* parts) override;
    RESULT ClaimPort(ULONG portIndex, CPortClient* client, CPortClient** holder) override;
    RESULT ReleasePort(CPortClient* client) override;
    void MarkSurpriseRemoved() override {}
    UCHAR IsSurpriseRemoved() override { return 0; }
    RESULT GetStatus() override { return RES_OK; }
    RESULT OnHdmiReceiverCreated() override { return RES_OK; }

    ULONG clockInterfaces = 0;
    bool offerController = false;
    std::atomic<int> opens{0}, closes{0};
    CPortClient* streams[2] = {};

private:
    StreamingCard* card_;
};

// The card's device object as the streaming side sees it.
class TestStreamingDevice : public CStreamingDevice {
public:
    PathRecord* GetPath(ULONG index) override { return paths.Get(index); }
    CPathManager* GetPathManager() override { return pathManager; }
    COsServicesBase* GetOsServices() override { return os; }
    CInterruptSync* GetInterruptSync() override { return sync; }
    CRegistrySettings* GetRegistry() override { return registry; }
    CBoardConfig* GetBoardConfig() override { return boardConfig; }
    RESULT GetComponent(UCHAR, CPoolObject**) override { return RES_TOO_LONG; }
    RESULT GetComponentHeader(UCHAR, ComponentRecordHeader*) override { return RES_INVALID_ARG; }
    void FixReceiverServiceAccount() override { ++receiverAccountChecks; }
    ULONG IgnoreAfcMapping() override { return ignoreAfcMapping; }
    ULONG PortOpen() override { return portOpen; }

    CPathRecordTable paths;
    CPathManager* pathManager = nullptr;
    COsServicesBase* os = nullptr;
    CInterruptSync* sync = nullptr;
    // Set by a test before it opens a filter that reads settings.
    CRegistrySettings* registry = nullptr;
    // Set by a test whose filters read the board configuration (not owned).
    CBoardConfig* boardConfig = nullptr;
    ULONG ignoreAfcMapping = 0;
    ULONG portOpen = 0; // "PortOpen"
    std::atomic<int> receiverAccountChecks{0};
};

// What the test driver keeps for the card (one card at a time).
class StreamingCard {
public:
    StreamingCard();
    ~StreamingCard();

    // Device start and stop, from the test driver.
    NTSTATUS Start(PKSDEVICE device, PCM_RESOURCE_LIST translated);
    void Stop();

    FakePort& Port(ULONG index) { return index == kVideoPort ? *videoPort : *audioPort; }
    // The controller behind the ISR and the DPC.
    CInterruptController* Controller() { return realController ? realController : &controller; }
    PathRecord* Path() { return device.paths.Get(0); }

    TestStreamingDevice device;
    TestBridge bridge{this};
    FakeController controller;
    FakeInterruptUnit unit;
    std::unique_ptr<FakePort> videoPort, audioPort;
    PDMA_ADAPTER adapter = nullptr;
    PKINTERRUPT interrupt = nullptr;
    KDPC dpc;
    std::atomic<int> isrCalls{0}, dpcCalls{0};
    std::atomic<bool> started{false};
    // The filter contexts' schedulers, newest last.
    std::vector<CPinScheduler*> schedulers;
    std::mutex schedulersLock;
    // Raises the card's interrupt line (the PCI function's INTx).
    std::function<void(bool)> line;
    // A real bridge for the path and its interrupt controller for the ISR and
    // the DPC, set before the card starts (the test bridge and the fake
    // controller when null). A real bridge's model drives the line itself.
    CBridgeDevice* realBridge = nullptr;
    CInterruptController* realController = nullptr;
    // What the filter's two capture pins (pin 0 of resource kind video, pin
    // 1 of kind VBI) open and set, read when a pin is created: the port
    // (a real bridge's transport-stream port, say), its type, the port
    // format (a frame of kFrameSize bytes) and the stream header size
    // (0: the plain header; PIN_HEADER_WITH_FRAME_INFO for frame flags).
    struct PinSetup {
        ULONG portIndex;
        ULONG portType;
        ULONG format[PORT_FORMAT_WORDS];
        ULONG headerSize;
    };
    PinSetup pins[2] = {
        {kVideoPort, PORT_TYPE_VIDEO, {32, 1, kFrameSize / 4, 4, 0, 0, 3, PORT_TYPE_VIDEO, 0}, 0},
        {2, PORT_TYPE_VBI, {8, 4, kFrameSize / 4, 4, 0, 0, 0, PORT_TYPE_VBI, 0}, 0},
    };
    // Set before the driver loads: the card offers the analog TV tuner
    // filter (path 0) beside the capture filter.
    bool offerTuner = false;
    // Set before the card starts: the FilterKind of each broadcast network
    // tuner filter whose factory the card makes at start (static descriptor
    // and template: path 0, medium Ids 0).
    std::vector<ULONG> broadcastTuners;
    // Set before the card starts: further filters (no BDA template) whose
    // factories the card makes at start from these descriptors (kept alive
    // by the test), e.g. a filter table entry or a copy of one whose
    // reference GUID names a standard.
    std::vector<const KSFILTER_DESCRIPTOR*> plainFilters;
    // Sets what pin pinId opens; the format's word 8 is the port type.
    void SetPin(ULONG pinId, ULONG portIndex, const ULONG (&format)[PORT_FORMAT_WORDS], ULONG headerSize = 0);
};

// The card plugged in and started, with helpers to reach the capture filter.
class StreamingCardTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<platform::ksclient::KsFilter> OpenFilter(platform::ksclient::Application& app);
    // Creates capture pin pinId (0 video, 1 VBI) with the test format.
    NTSTATUS CreatePin(platform::ksclient::Application& app, platform::ksclient::KsFilter& filter,
                       std::unique_ptr<platform::ksclient::KsPin>* pin, ULONG pinId = 0);
    CPinScheduler* Scheduler();
    // Hooks of a derived fixture: before the driver loads (the card exists)
    // and after the card is gone, before the pool check.
    virtual void BeforeStart() {}
    virtual void AfterRemove() {}

    std::unique_ptr<platform::PciFunction> function_;
    platform::PnpManager pnp_;
    platform::PnpDevice* pnpDevice_ = nullptr;
};

// The card of the running test.
StreamingCard& Card();

} // namespace ocq::streaming_test
