/*
 * Gives the streaming tests a card that a small AVStream test driver starts and stops as a real
 * device would be. SetUp creates the card, ties its interrupt line to a PCI function and has the
 * PnP manager load the driver, whose dispatch routines find the card through g_card. A fake port
 * that finishes work pends a vector and raises the line; CardIsr then services the controller and
 * may queue CardDpc for the deferred part. Filters and pins opened by a test read their setup from
 * the card, so it must be configured before they are created.
 */
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/FilterDescriptorTable.h"
#include "driver/streaming/FilterEventSource.h"

#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsServices.h"
#include "platform/device/Clock.h"

#include <cstring>

namespace ocq::streaming_test {

namespace {

// Set by the StreamingCard constructor and cleared by its destructor. The driver callbacks carry
// no pointer to the card, so they reach it here; that is why only one card can exist at a time.
StreamingCard* g_card = nullptr;

// --- the PCI function: nothing but an interrupt line -------------------------
class CardFunction : public platform::PciFunction {
public:
    uint8_t BusNumber() const override { return 0; }
    uint8_t DeviceNumber() const override { return 4; }
    uint8_t FunctionNumber() const override { return 0; }
    // Any read succeeds and returns zeros, except one of at least 4 bytes at offset 0. That one
    // gets the PCI id dword: vendor 0x1C97 in the low half and device 0x5631 in the high half, the
    // same number Start passes to CPathManager.
    bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) override {
        std::memset(buffer, 0, length);
        if (offset == 0 && length >= 4) {
            uint32_t id = 0x56311C97;
            std::memcpy(buffer, &id, 4);
        }
        return true;
    }
    bool ConfigWrite(uint32_t, const void*, uint32_t) override { return true; }
    platform::PciBarInfo Bar(unsigned) const override { return {}; }
    void AssignBar(unsigned, uint64_t) override {}
    uint32_t MmioRead(unsigned, uint64_t, unsigned) override { return 0; }
    void MmioWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
    bool InterruptAsserted() const override { return asserted_; }
    void SetInterruptListener(std::function<void(bool)> listener) override {
        std::lock_guard<std::mutex> guard(mutex_);
        listener_ = std::move(listener);
    }
    void SetSurpriseRemoved(bool) override {}
    // The listener is copied under the mutex but called after it is released. A listener that
    // leads back here on the same thread, as CardIsr does when it lowers the line, would otherwise
    // lock the mutex twice. The level is stored first, so InterruptAsserted already agrees with
    // what the listener is told.
    void SetLine(bool asserted) {
        std::function<void(bool)> listener;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            asserted_ = asserted;
            listener = listener_;
        }
        if (listener) listener(asserted);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> asserted_{false};
    std::function<void(bool)> listener_;
};

// --- the decoder interrupt unit -------------------------------------------------
RESULT UnitSubscribe(InterruptUnitOps* table, PVOID* handle, ULONG eventId, InterruptEventCallback callback,
                     PVOID context) {
    // The handle is the event id plus one, so that event 0 yields a non-null handle. The map holds
    // one callback per event id.
    auto* unit = static_cast<FakeInterruptUnit*>(table->Context);
    std::lock_guard<std::mutex> guard(unit->mutex);
    // Lets a test play a unit without the second scheduler event: nothing is recorded or counted,
    // and the handle is left unwritten.
    if (unit->refuseSecond && eventId == PIN_SCHEDULER_SECOND_EVENT) return RES_NOT_SUPPORTED;
    unit->subscribed[eventId] = {callback, context};
    ++unit->subscribes;
    *handle = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(eventId + 1));
    return RES_OK;
}

RESULT UnitUnsubscribe(InterruptUnitOps* table, PVOID handle) {
    auto* unit = static_cast<FakeInterruptUnit*>(table->Context);
    std::lock_guard<std::mutex> guard(unit->mutex);
    // Undoes the plus one of UnitSubscribe: handle 1 removes event 0. A handle that matches no
    // entry erases nothing, but the call is still counted.
    unit->subscribed.erase(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(handle) - 1));
    ++unit->unsubscribes;
    return RES_OK;
}

// --- the test driver -----------------------------------------------------------------
constexpr GUID kFilterRef = {0x0C0A5E11, 0x2222, 0x4444, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x00}};
constexpr GUID kPinSubtype = {0x0C0A5E12, 0x2222, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

// Owns the scheduler and the event source. Both start out null and deleting null does nothing, so
// FilterCreate can delete a half-built context on any failure path.
class TestFilterContext : public CFilterContext {
public:
    ~TestFilterContext() override {
        delete events;
        delete scheduler;
    }
    CPinScheduler* GetPinScheduler() override { return scheduler; }
    CFilterEventSource* GetEventSource() override { return events; }
    CPinScheduler* scheduler = nullptr;
    CFilterEventSource* events = nullptr;
};

// Copies its PinSetup from the card when constructed, so a later SetPin affects only pins created
// afterwards. The id indexes the card's two-entry pins array unchecked; PinCreate has to reject
// other ids first.
class TestCapturePin : public CPortPin {
public:
    explicit TestCapturePin(ULONG pinId)
        : CPortPin({pinId == 0 ? (ULONG)RESOURCE_VIDEO : (ULONG)RESOURCE_VBI, g_card->pins[pinId].portType, 25,
                    PIN_MAPPING_LIMIT_VIDEO, 0x81, g_card->pins[pinId].headerSize, PIN_TABLE_BYTES_ONE_PAGE}),
          m_setup(g_card->pins[pinId]) {}

    // The card's path has no decoder to read: each restart event a test
    // fires stands for an input change.
    bool RestartNeeded() override { return true; }

protected:
    ULONG PortIndex(const PathRecord*) override { return m_setup.portIndex; }
    NTSTATUS ComputePortFormat(ULONG block[PORT_FORMAT_WORDS]) override {
        // The size comes from the member array; block is a parameter and so only a pointer, whose
        // sizeof would not cover the format.
        std::memcpy(block, m_setup.format, sizeof(m_setup.format));
        return STATUS_SUCCESS;
    }

private:
    StreamingCard::PinSetup m_setup;
};

// Acquires the path, builds the helpers and starts the scheduler, and only then publishes the
// context in the filter and the scheduler in the card's list. Scheduler() therefore never returns
// one whose Start failed.
NTSTATUS FilterCreate(PKSFILTER filter, PIRP) {
    auto* context = new TestFilterContext();
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    // Start stores the same 0x81 in the path record's componentMask, and the pins pass it on to
    // CPortPin.
    if (!NT_SUCCESS(context->AcquirePath(0x81, filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    context->events = new CFilterEventSource(filter);
    context->scheduler = new CPinScheduler();
    if (!context->events || !context->scheduler || !NT_SUCCESS(context->scheduler->Start(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    filter->Context = context;
    std::lock_guard<std::mutex> guard(g_card->schedulersLock);
    g_card->schedulers.push_back(context->scheduler);
    return STATUS_SUCCESS;
}

NTSTATUS FilterClose(PKSFILTER filter, PIRP) {
    auto* context = static_cast<TestFilterContext*>(filter->Context);
    if (!context) return STATUS_UNSUCCESSFUL;
    {
        // The pointer leaves the list before the context deletes the scheduler, so that a test
        // calling Scheduler() in between cannot pick up a freed one.
        std::lock_guard<std::mutex> guard(g_card->schedulersLock);
        auto& list = g_card->schedulers;
        list.erase(std::remove(list.begin(), list.end(), context->scheduler), list.end());
    }
    delete context;
    filter->Context = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS PinCreate(PKSPIN pin, PIRP irp) {
    // Pin ids 0 and 1 are the two entries of kPins and of the card's pins array; this check keeps
    // the TestCapturePin constructor within bounds.
    if (pin->Id > 1) return STATUS_INVALID_PARAMETER;
    return StreamPinCreate(pin, irp, new TestCapturePin(pin->Id));
}

// Asks for eight frames. Minimum and maximum are equal, so the only frame size allowed is
// kFrameSize: 3 * 4096 + 1000 = 13288 bytes.
KSALLOCATOR_FRAMING_EX MakeFraming() {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.FramingItem[0].Frames = 8;
    framing.FramingItem[0].FramingRange.Range.MinFrameSize = kFrameSize;
    framing.FramingItem[0].FramingRange.Range.MaxFrameSize = kFrameSize;
    return framing;
}
const KSALLOCATOR_FRAMING_EX kFraming = MakeFraming();

// Not const, because the range table holds pointers to mutable ranges. CreatePin in the fixture
// builds a format with the same size, type, subtype and specifier; change them together or the
// pin's format will no longer match.
KSDATARANGE g_range = {{sizeof(KSDATARANGE), 0, kFrameSize, 0, KSDATAFORMAT_TYPE_STREAM, kPinSubtype,
                        KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kRanges[] = {&g_range};
const KSPIN_DISPATCH kPinDispatch = {PinCreate, StreamPinClose, StreamPinProcess, nullptr, nullptr,
                                     StreamPinSetDeviceState, nullptr, nullptr, nullptr, nullptr};
// A capture pin of the test filter, named by its category.
KSPIN_DESCRIPTOR_EX CapturePin(const GUID* name) {
    // The pin can be opened once at a time and need not be opened at all (instances possible 1,
    // necessary 0). The mappings flag makes AVStream prepare scatter/gather lists for the frames.
    return {&kPinDispatch,
            nullptr,
            {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, name, name, {0}},
            KSPIN_FLAG_GENERATE_MAPPINGS,
            1,
            0,
            &kFraming,
            nullptr};
}
// The position in this array is the pin id, so the order has to agree with StreamingCard::pins and
// with the resource kind chosen in TestCapturePin: 0 is video, 1 is VBI.
const KSPIN_DESCRIPTOR_EX kPins[] = {CapturePin(&PINNAME_VIDEO_CAPTURE), CapturePin(&PINNAME_VIDEO_VBI)};
const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_CAPTURE};
// The capture filters' private event set.
const KSEVENT_SET kFilterEventSets[] = {
    DEFINE_KSEVENT_SET(&EVENTSETID_CAPTURE_FILTER, CAPTURE_FILTER_EVENT_COUNT, CaptureFilterEventItems),
};
const KSAUTOMATION_TABLE kFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES_NULL, DEFINE_KSAUTOMATION_METHODS_NULL,
                                              DEFINE_KSAUTOMATION_EVENTS(kFilterEventSets), nullptr};
// The pin count 2 and the category count 1 are written out by hand, so they must be changed along
// with kPins and kCategories.
const KSFILTER_DESCRIPTOR kFilter = {&kFilterDispatch,
                                    &kFilterAutomation,
                                    KSFILTER_DESCRIPTOR_VERSION,
                                    0,
                                    &kFilterRef,
                                    2,
                                    sizeof(KSPIN_DESCRIPTOR_EX),
                                    kPins,
                                    1,
                                    kCategories,
                                    0,
                                    sizeof(KSNODE_DESCRIPTOR),
                                    nullptr,
                                    0,
                                    nullptr,
                                    nullptr};
const KSFILTER_DESCRIPTOR* const kFilters[] = {&kFilter};
// With the analog TV tuner filter of path 0 as well (its static descriptor:
// medium Ids 0).
const KSFILTER_DESCRIPTOR* const kFiltersWithTuner[] = {&kFilter, &AnalogTvTunerFilterDescriptor};

// Only the translated resources are passed on, since IoConnectInterrupt needs the translated
// vector and level.
NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST) {
    return g_card->Start(device, translated);
}
void DeviceStop(PKSDEVICE, PIRP) { g_card->Stop(); }

const KSDEVICE_DISPATCH kDeviceDispatch = [] {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Start = DeviceStart;
    dispatch.Stop = DeviceStop;
    return dispatch;
}();
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 1, kFilters, 0, 0};
const KSDEVICE_DESCRIPTOR kDeviceDescriptorWithTuner = {&kDeviceDispatch, 2, kFiltersWithTuner, 0, 0};

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    // The choice is made once, while the driver loads, so a fixture has to set offerTuner in
    // BeforeStart.
    return KsInitializeDriver(driver, path, g_card->offerTuner ? &kDeviceDescriptorWithTuner : &kDeviceDescriptor);
}

// Runs for each interrupt on the card's vector and turns the controller's answer into what the
// kernel expects. RES_WRONG_STATE means the interrupt was not this card's, and FALSE lets others
// on a shared line claim it; any other result claims it.
BOOLEAN CardIsr(PKINTERRUPT, PVOID context) {
    auto* card = static_cast<StreamingCard*>(context);
    card->isrCalls++;
    // The line drops before the status is taken: a vector that fires after
    // this raises the line again.
    if (!card->realController) card->line(false);
    RESULT result = card->Controller()->Service(nullptr, 0);
    if (result == RES_WRONG_STATE) return FALSE;
    // Queuing a DPC that is already queued has no effect, so several interrupts can be served by
    // one CardDpc run and dpcCalls may stay below isrCalls.
    if (result == RES_QUEUE_DPC) KeInsertQueueDpc(&card->dpc, nullptr, nullptr);
    return TRUE;
}

void CardDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* card = static_cast<StreamingCard*>(context);
    card->dpcCalls++;
    card->Controller()->Deferred(nullptr, 0);
}

} // namespace

// Copies the subscriber under the lock and calls it after releasing it, so the callback may itself
// subscribe or unsubscribe without deadlocking. An event nobody subscribed to does nothing.
void FakeInterruptUnit::Fire(ULONG eventId) {
    std::pair<InterruptEventCallback, PVOID> target{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = subscribed.find(eventId);
        if (it != subscribed.end()) target = it->second;
    }
    // The handle is the one UnitSubscribe gave out (event id + 1).
    if (target.first)
        target.first(eventId, target.second, 0, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(eventId) + 1));
}

RESULT TestBridge::GetPortParts(ULONG portIndex, PortParts* parts) {
    if (!parts) return RES_INVALID_ARG;
    // Only ports 0 and 6 exist on this bridge. Port 2, the default of the VBI pin, is refused, so
    // a test using that pin here first points it at another port with SetPin.
    if (portIndex != kVideoPort && portIndex != 6) return RES_NOT_INITIALIZED;
    *parts = {&card_->Port(portIndex), card_->device.os, &card_->controller};
    return RES_OK;
}

RESULT TestBridge::ClaimPort(ULONG portIndex, CPortClient* client, CPortClient** holder) {
    if (!client || !holder) return RES_INVALID_ARG;
    if (portIndex != kVideoPort && portIndex != 6) return RES_NOT_INITIALIZED;
    // Port 0 uses slot 0 and port 6 uses slot 1. A slot holds one client, and further claims get
    // RES_BUSY until ReleasePort empties it.
    const int slot = portIndex == kVideoPort ? 0 : 1;
    if (streams[slot]) return RES_BUSY;
    streams[slot] = client;
    ++opens;
    return RES_OK;
}

RESULT TestBridge::GetInterruptController(CInterruptController** controller) {
    if (!offerController) return RES_NOT_SUPPORTED;
    *controller = card_->Controller();
    return RES_OK;
}

RESULT TestBridge::ReleasePort(CPortClient* client) {
    // Needed because free slots hold null: a null client would match one of them and be counted as
    // a close.
    if (!client) return RES_INVALID_ARG;
    // Iterates by reference so that the assignment clears the slot itself. One call frees one
    // slot.
    for (CPortClient*& s : streams) {
        if (s != client) continue;
        s = nullptr;
        ++closes;
        return RES_OK;
    }
    return RES_NOT_FOUND;
}

// Wires the unit's function table and the two ports to this object. The table and the raise
// callback keep pointers into the card, so it must stay at one address for its whole life.
StreamingCard::StreamingCard() {
    unit.ops.Subscribe = UnitSubscribe;
    unit.ops.Unsubscribe = UnitUnsubscribe;
    unit.ops.Context = &unit;
    // The vector is pended before the line rises, so the ISR finds it when it asks the controller.
    // The line is tested at each call because the fixture fills it in only after construction.
    auto raise = [this](ULONG vector) {
        controller.Pend(vector);
        if (line) line(true);
    };
    videoPort = std::make_unique<FakePort>(FakePort::Options{PORT_TYPE_VIDEO, 37, 8, 4, 10'000'000}, raise);
    audioPort = std::make_unique<FakePort>(FakePort::Options{PORT_TYPE_AUDIO, 43, 8, 4, 10'000'000}, raise);
    g_card = this;
}

StreamingCard::~StreamingCard() { g_card = nullptr; }

// The port type is taken from the format itself, so the two cannot disagree. The pin id is not
// checked and must be 0 or 1.
void StreamingCard::SetPin(ULONG pinId, ULONG portIndex, const ULONG (&format)[PORT_FORMAT_WORDS], ULONG headerSize) {
    PinSetup& setup = pins[pinId];
    setup.portIndex = portIndex;
    setup.portType = format[PORT_WORD_TYPE];
    std::memcpy(setup.format, format, sizeof(setup.format));
    setup.headerSize = headerSize;
}

// Builds the device in dependency order: DMA adapter, OS services, path record, interrupt, path
// manager and finally the filter factories, which let clients in.
NTSTATUS StreamingCard::Start(PKSDEVICE ksDevice, PCM_RESOURCE_LIST translated) {
    PCM_PARTIAL_RESOURCE_LIST parts = &translated->List[0].PartialResourceList;
    ULONG vector = 0;
    KIRQL irql = 0;
    KINTERRUPT_MODE mode = LevelSensitive;
    BOOLEAN shared = FALSE;
    for (ULONG i = 0; i < parts->Count; ++i) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = &parts->PartialDescriptors[i];
        if (d->Type != CmResourceTypeInterrupt) continue;
        vector = d->u.Interrupt.Vector;
        irql = (KIRQL)d->u.Interrupt.Level;
        // Without the latched flag the interrupt is treated as level-triggered, as a PCI INTx line
        // is.
        mode = (d->Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
        shared = d->ShareDisposition == CmResourceShareShared;
    }
    adapter = frame_test::GetCardDmaAdapter(ksDevice->PhysicalDeviceObject);
    if (!adapter) return STATUS_UNSUCCESSFUL;
    device.os = new COsServices(ksDevice->PhysicalDeviceObject, adapter);
    PathRecord* path = device.paths.Append(0);
    if (!device.os || !path) return STATUS_INSUFFICIENT_RESOURCES;
    path->pathCount = 1;
    path->bridge = realBridge ? realBridge : static_cast<CBridgeDevice*>(&bridge);
    path->decoder.InterruptUnit = &unit.ops;
    path->componentMask = 0x81;

    // Initialized before the interrupt is connected: from then on CardIsr may run at any moment
    // and queue this DPC.
    KeInitializeDpc(&dpc, CardDpc, this);
    NTSTATUS status =
        IoConnectInterrupt(&interrupt, CardIsr, this, nullptr, vector, irql, irql, mode, shared, 1, FALSE);
    if (!NT_SUCCESS(status)) return status;
    // The interrupt object exists only once IoConnectInterrupt has succeeded, so the controller
    // and CInterruptSync receive it here.
    controller.SetInterrupt(interrupt);
    device.sync = new CInterruptSync(interrupt);
    device.pathManager = new CPathManager(0, device.os, path->bridge, nullptr, device.paths.Records(), 1, 0x5631);
    // A constructor cannot return an error, so the path manager's own result is read from
    // Status().
    if (!device.sync || !device.pathManager || device.pathManager->Status() != RES_OK) return STATUS_UNSUCCESSFUL;
    // The cast comes before the conversion to a void pointer, so that casting Context back to
    // CStreamingDevice gives the right address whatever the class layout.
    ksDevice->Context = static_cast<CStreamingDevice*>(&device);
    for (ULONG kind : broadcastTuners) {
        const FilterDescriptorEntry entry = FilterDescriptorOf(kind);
        PKSFILTERFACTORY factory = nullptr;
        status = BdaCreateFilterFactoryEx(ksDevice, entry.descriptor, entry.bdaTemplate, &factory);
        if (!NT_SUCCESS(status)) return status;
    }
    for (const KSFILTER_DESCRIPTOR* descriptor : plainFilters) {
        PKSFILTERFACTORY factory = nullptr;
        status = KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, descriptor, nullptr, nullptr, 0, nullptr,
                                       nullptr, &factory);
        if (!NT_SUCCESS(status)) return status;
    }
    // Set last: Stop acts only on a card whose whole start succeeded.
    started = true;
    return STATUS_SUCCESS;
}

// Takes the device down roughly in reverse of Start. The exchange lets only the first call after a
// start do the work. The ports stop first, while the controller, interrupt and OS services they
// rely on still exist.
void StreamingCard::Stop() {
    if (!started.exchange(false)) return;
    videoPort->Stop();
    audioPort->Stop();
    if (device.pathManager) device.pathManager->Shutdown();
    delete device.pathManager;
    device.pathManager = nullptr;
    // The controller and the sync object let go of the interrupt before it is disconnected and its
    // pointer becomes stale.
    controller.SetInterrupt(nullptr);
    delete device.sync;
    device.sync = nullptr;
    if (interrupt) IoDisconnectInterrupt(interrupt);
    interrupt = nullptr;
    // Must follow the disconnect: with no ISR left to queue CardDpc again, the flush guarantees
    // that it has finished before the objects below go away.
    KeFlushQueuedDpcs();
    // The path manager was given the address of these records, so they are cleared only after it
    // has been deleted.
    device.paths.Clear();
    delete device.os;
    device.os = nullptr;
    // Released after the OS services, which were built on this adapter.
    if (adapter) adapter->DmaOperations->PutDmaAdapter(adapter);
    adapter = nullptr;
}

// --- fixture ---------------------------------------------------------------------------

namespace {
std::unique_ptr<StreamingCard> g_owner;
} // namespace

// Valid only while a card exists, that is from SetUp to the reset in TearDown; the pointer is not
// checked.
StreamingCard& Card() { return *g_card; }

// Creates the card and its PCI function, lets the derived fixture configure them, then loads the
// driver and starts the device. Each ASSERT leaves SetUp on failure, but googletest still runs
// TearDown, which is why that checks pnpDevice_.
void StreamingCardTest::SetUp() {
    frame_test::PoolCheckedTest::SetUp();
    g_owner = std::make_unique<StreamingCard>();
    auto function = std::make_unique<CardFunction>();
    CardFunction* raw = function.get();
    // Captures a raw pointer because ownership moves to function_ on the next line; the object
    // itself does not move.
    g_owner->line = [raw](bool asserted) { raw->SetLine(asserted); };
    function_ = std::move(function);
    BeforeStart();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(DriverEntry, u"OcqStreamTest"));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.AddDevice(*function_, &pnpDevice_));
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(pnpDevice_));
}

void StreamingCardTest::TearDown() {
    if (pnpDevice_) pnp_.RemoveDevice(pnpDevice_);
    pnpDevice_ = nullptr;
    pnp_.UnloadDriver();
    // Engine events that were already due run before the ports go.
    platform::PlatformSleepMs(20);
    // The card goes before the PCI function because its line callback holds a raw pointer to that
    // function.
    g_owner.reset();
    function_.reset();
    AfterRemove();
    frame_test::PoolCheckedTest::TearDown();
}

// Expects exactly one capture interface on this device; any other count is recorded as a test
// failure. A failed open also returns null but records nothing, so callers must check the result.
std::unique_ptr<platform::ksclient::KsFilter> StreamingCardTest::OpenFilter(platform::ksclient::Application& app) {
    auto links = platform::ksclient::ListInterfaces(KSCATEGORY_CAPTURE, pnpDevice_->PhysicalDeviceObject());
    std::unique_ptr<platform::ksclient::KsFilter> filter;
    if (links.size() != 1) {
        ADD_FAILURE() << "capture interfaces: " << links.size();
        return filter;
    }
    NTSTATUS status = platform::ksclient::KsFilter::Open(app, links[0].symbolicLink, &filter);
    if (status != STATUS_SUCCESS) filter.reset();
    return filter;
}

// Builds the one format that g_range offers, in memory allocated from the client application, and
// returns the status of the pin creation unchanged.
NTSTATUS StreamingCardTest::CreatePin(platform::ksclient::Application& app, platform::ksclient::KsFilter& filter,
                                      std::unique_ptr<platform::ksclient::KsPin>* pin, ULONG pinId) {
    auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
    *format = {};
    format->FormatSize = sizeof(KSDATAFORMAT);
    format->SampleSize = kFrameSize;
    format->MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    format->SubFormat = kPinSubtype;
    format->Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return filter.CreatePin(pinId, format, sizeof(KSDATAFORMAT), pin);
}

// Returns the scheduler of the most recently opened filter still open, or null if there is none.
// The pointer is good only until that filter closes, as FilterClose deletes the scheduler.
CPinScheduler* StreamingCardTest::Scheduler() {
    std::lock_guard<std::mutex> guard(Card().schedulersLock);
    return Card().schedulers.empty() ? nullptr : Card().schedulers.back();
}

} // namespace ocq::streaming_test
