// Objects of the kernel-streaming stand-in: private descriptor copies and
// object bags, automation tables merged with the framework's own sets, the BDA
// topology handlers over a filter template, and the control mutex and parent
// look-ups under concurrent pin creation.
#include "platform/src/ks/KsTestBench.h"

#include "platform/testing/PoolHooks.h"
#include "platform/testing/TestThread.h"

#include <atomic>

using namespace ocq::platform;
using namespace ocq::platform::ksclient;
using namespace ocq::platform::kstest;

namespace {

// Two static filters are declared here as descriptor tables: an editable one with a single output
// pin, and a tuner with two pins, two nodes and a template. The fixture registers both, and each
// test opens one from the application side and sends it property, method or pin-create requests.
// Those requests reach the small handlers and Create callbacks below, and the tests compare the
// answers with the tables and with pool counts per tag. Callbacks take no context argument, so
// they leave what they saw in g_objects, which exists from the fixture's constructor to its
// destructor.
constexpr GUID kEditCategory = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 1}};
constexpr GUID kEditRef = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr GUID kTunerCategory = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 3}};
constexpr GUID kTunerRef = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 4}};
constexpr GUID kOwnSet = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 5}};
constexpr GUID kOriginalSubtype = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 6}};
constexpr GUID kEditedSubtype = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 7}};
constexpr GUID kTunerNodeType = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 8}};
constexpr GUID kDemodNodeType = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 9}};
constexpr GUID kTunerSet = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 10}};
constexpr GUID kDemodSet = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 11}};
constexpr GUID kDemodEvents = {0xC0C1C2C3, 0x0001, 0x0002, {2, 2, 2, 2, 2, 2, 2, 12}};
constexpr ULONG kEditTag = MAKE_POOL_TAG("tEdT");
constexpr ULONG kBagTag = MAKE_POOL_TAG("tBgT");

enum OwnProperty : ULONG { kPlain = 0, kVariable = 1, kRanged = 2, kFraming = 3 };

// Results that the driver callbacks leave for the test bodies. The pointers and the free counter
// are atomic because two tests create pins from a second thread while the main thread uses the
// same state. The remaining fields are written during filter creation and read once Open has
// returned.
struct ObjectsState {
    std::atomic<PKSFILTER> filter{nullptr};
    std::atomic<PKSPIN> pin{nullptr};
    std::atomic<int> bagFrees{0};
    PVOID shared = nullptr; // in the filter's and the device's bag
    ULONG removeReturned = 0;
    bool sawOwnCopy = false;
};
ObjectsState* g_objects = nullptr;

// Every bag item carries kBagTag, so PoolOutstandingCount(kBagTag) tells how many of them are
// still allocated, whichever way they were meant to be freed.
PVOID BagBlock() { return ExAllocatePoolWithTag(NonPagedPool, 32, kBagTag); }
// Counts the frees that go through this callback. Items added with a null free function, or freed
// directly by the driver, do not show up in bagFrees and can be seen through the pool count alone.
void CountedFree(PVOID item) {
    g_objects->bagFrees++;
    ExFreePool(item);
}

KSDATARANGE g_original = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, kOriginalSubtype,
                           KSDATAFORMAT_SPECIFIER_NONE}};
// A second range equal to the first gives the factory's list a length of 2. A filter whose private
// list was cut to 1 can then be told apart from the untouched original.
KSDATARANGE g_second = g_original;
KSDATARANGE g_edited = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_STREAM, kEditedSubtype,
                         KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kEditRanges[] = {&g_original, &g_second};

// At Create the filter takes private copies of its descriptor, its pin
// descriptors and its pin's range list, and narrows the list to one range;
// it also fills its bag.
NTSTATUS EditFilterCreate(PKSFILTER filter, PIRP) {
    // Published first, so that tests can reach the driver-side filter object once Open has
    // returned.
    g_objects->filter = filter;
    // The copies must be made from the outside in. The descriptor comes first because the next
    // edit replaces its PinDescriptors pointer, and the one after that replaces a pointer inside
    // the copied pin descriptor. Leaving out a level would make the const_casts below write into
    // the const tables that the factory and later filters use.
    NTSTATUS status = KsEdit(filter, &filter->Descriptor, kEditTag);
    if (!NT_SUCCESS(status)) return status;
    // The pin descriptors form an array, so their size is count times stride, which here is 1 *
    // sizeof(KSPIN_DESCRIPTOR_EX). KsEditSized takes it as both the new and the old size, since
    // the array is copied without growing.
    const ULONG pinBytes = filter->Descriptor->PinDescriptorsCount * filter->Descriptor->PinDescriptorSize;
    auto* descriptor = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
    status = KsEditSized(filter, &descriptor->PinDescriptors, pinBytes, pinBytes, kEditTag);
    if (!NT_SUCCESS(status)) return status;
    auto* pins = const_cast<KSPIN_DESCRIPTOR_EX*>(descriptor->PinDescriptors);
    // KsEdit sizes its copy by the pointed-to type, so this copy holds one PKSDATARANGE although
    // the source list has two. The count set to 1 below has to go with it, or readers of the list
    // would run past the copy.
    status = KsEdit(filter, &pins[0].PinDescriptor.DataRanges, kEditTag);
    if (!NT_SUCCESS(status)) return status;
    const_cast<PKSDATARANGE*>(pins[0].PinDescriptor.DataRanges)[0] = &g_edited;
    pins[0].PinDescriptor.DataRangesCount = 1;
    // Editing a copy the bag already holds keeps it.
    const KSFILTER_DESCRIPTOR* before = filter->Descriptor;
    KsEdit(filter, &filter->Descriptor, kEditTag);
    g_objects->sawOwnCopy = before == filter->Descriptor;

    // Two items stay in this bag alone: this one is freed through CountedFree and the next, having
    // no callback, without being counted. Closing the filter therefore moves bagFrees by one while
    // the pool count drops by two.
    KsAddItemToObjectBag(filter->Bag, BagBlock(), CountedFree);
    KsAddItemToObjectBag(filter->Bag, BagBlock(), nullptr);
    g_objects->shared = BagBlock();
    KsAddItemToObjectBag(filter->Bag, g_objects->shared, CountedFree);
    // The same block now sits in two bags, so closing the filter must leave it allocated. It is
    // freed when the device's bag gives it up as well.
    KsAddItemToObjectBag(KsGetDevice(filter)->Bag, g_objects->shared, CountedFree);
    PVOID kept = BagBlock();
    KsAddItemToObjectBag(filter->Bag, kept, nullptr);
    // FALSE takes the item out without freeing it, which hands the block back to this function;
    // the ExFreePool that follows is what releases it. The result counts the bags that held the
    // item including this one, hence the 1 expected later.
    g_objects->removeReturned = KsRemoveItemFromObjectBag(filter->Bag, kept, FALSE);
    ExFreePool(kept);
    PVOID dropped = BagBlock();
    KsAddItemToObjectBag(filter->Bag, dropped, CountedFree);
    // Frees the item at once instead of at close, so bagFrees already stands at 1 when the test
    // first reads it.
    KsFreeObjectBagItem(filter->Bag, dropped);
    return STATUS_SUCCESS;
}
const KSFILTER_DISPATCH kEditFilterDispatch = {EditFilterCreate, nullptr, nullptr, nullptr};

NTSTATUS EditPinCreate(PKSPIN pin, PIRP) {
    g_objects->pin = pin;
    return STATUS_SUCCESS;
}
// Clears the published pointer if it still names the closing pin. With pins a and b created in
// that order, pin holds b; closing b resets it to null, and closing a then finds no match and
// leaves it alone. A plain store could wipe out a newer pin's pointer.
NTSTATUS EditPinClose(PKSPIN pin, PIRP) {
    PKSPIN expected = pin;
    g_objects->pin.compare_exchange_strong(expected, nullptr);
    return STATUS_SUCCESS;
}
const KSPIN_DISPATCH kEditPinDispatch = {EditPinCreate, EditPinClose, nullptr, nullptr, nullptr,
                                         nullptr,       nullptr,      nullptr, nullptr, nullptr};

// Handlers: one leaves Information alone (the framework reports MinData),
// one reports its own size.
NTSTATUS GetPlain(PIRP, PKSIDENTIFIER, PVOID data) {
    static_cast<ULONG*>(data)[0] = 77;
    return STATUS_SUCCESS;
}
// Information is set before the null check so that a query without a buffer still learns the size:
// it gets STATUS_BUFFER_OVERFLOW together with 12. The item's MinData is 0, which lets such a
// query reach the handler.
NTSTATUS GetVariable(PIRP irp, PKSIDENTIFIER, PVOID data) {
    irp->IoStatus.Information = 12;
    if (!data) return STATUS_BUFFER_OVERFLOW;
    std::memset(data, 0xAB, 12);
    return STATUS_SUCCESS;
}
NTSTATUS GetFraming(PIRP, PKSIDENTIFIER, PVOID data) {
    KSALLOCATOR_FRAMING framing{};
    framing.RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
    framing.Frames = 25;
    framing.FrameSize = 32900;
    std::memcpy(data, &framing, sizeof(framing));
    return STATUS_SUCCESS;
}
// The members list and the values below point at these objects rather than holding copies, so they
// need static storage that lasts as long as the descriptor tables.
const LONG kRangedDefault = 40;
const KSPROPERTY_STEPPING_LONG kRangedSteps = [] {
    KSPROPERTY_STEPPING_LONG steps{};
    steps.SteppingDelta = 5;
    steps.Bounds.SignedMinimum = 0;
    steps.Bounds.SignedMaximum = 100;
    return steps;
}();
// Two members of different kinds: a stepped range from 0 to 100 in steps of 5, and one value
// flagged as the default, 40. A basic-support query returns both, while a default-values query
// returns just the flagged one.
const KSPROPERTY_MEMBERSLIST kRangedMembers[] = {
    {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(kRangedSteps), 1, 0, &kRangedSteps},
    {KSPROPERTY_MEMBER_VALUES, sizeof(kRangedDefault), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT, &kRangedDefault},
};
const KSPROPERTY_VALUES kRangedValues = [] {
    KSPROPERTY_VALUES values{};
    values.PropTypeSet.Set = KSPROPTYPESETID_General;
    values.PropTypeSet.Id = 3; // VT_I4
    values.MembersListCount = 2;
    values.MembersList = kRangedMembers;
    return values;
}();

// Each item takes its own path through size handling: a fixed minimum of 8 bytes, a size chosen by
// the handler, and a LONG with values attached. kRanged is also the one item here with a set
// handler.
const KSPROPERTY_ITEM kOwnItems[] = {
    DEFINE_KSPROPERTY_ITEM(kPlain, GetPlain, sizeof(KSPROPERTY), 8, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(kVariable, GetVariable, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(kRanged, GetPlain, sizeof(KSPROPERTY), sizeof(LONG), GetPlain, &kRangedValues, 0, nullptr,
                           nullptr, 0),
};
// Adds one item to a set that the framework serves on pins too. A request for the framing must
// reach GetFraming, while state and data format in the same set must still get the framework's
// answers.
const KSPROPERTY_ITEM kOwnConnectionItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, GetFraming, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kPinSets[] = {
    DEFINE_KSPROPERTY_SET(&kOwnSet, SIZEOF_ARRAY(kOwnItems), kOwnItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, SIZEOF_ARRAY(kOwnConnectionItems), kOwnConnectionItems, 0,
                          nullptr),
};
// Used by both the pin descriptor and the filter descriptor below, which is why tests can query
// kOwnSet on a filter as well as on a pin.
const KSAUTOMATION_TABLE kPinAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPinSets), DEFINE_KSAUTOMATION_METHODS_NULL,
                                           DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// The descriptor lists two ranges and leaves the number of instances open, so that one filter can
// hold several pins with id 0 at a time, as the control-mutex tests need.
const KSPIN_DESCRIPTOR_EX kEditPins[] = {{
    &kEditPinDispatch,
    &kPinAutomation,
    {0, nullptr, 0, nullptr, 2, kEditRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_VIDEO_CAPTURE,
     nullptr, {0}},
    0,
    KSINSTANCE_INDETERMINATE,
    0,
    nullptr,
    nullptr,
}};
const KSFILTER_DESCRIPTOR kEditFilter = {
    &kEditFilterDispatch, &kPinAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &kEditRef, 1, sizeof(KSPIN_DESCRIPTOR_EX),
    kEditPins,            1,               &kEditCategory, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

// --- a BDA tuner: antenna -> tuner node -> demodulator node -> transport ----------
NTSTATUS NodeTypes(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyNodeTypes(irp, r, static_cast<ULONG*>(d));
}
NTSTATUS PinTypes(PIRP irp, PKSIDENTIFIER r, PVOID d) { return BdaPropertyPinTypes(irp, r, static_cast<ULONG*>(d)); }
NTSTATUS TemplateConnections(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyTemplateConnections(irp, r, static_cast<KSTOPOLOGY_CONNECTION*>(d));
}
NTSTATUS NodeDescriptors(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyNodeDescriptors(irp, r, static_cast<BDANODE_DESCRIPTOR*>(d));
}
NTSTATUS NodeProperties(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyNodeProperties(irp, reinterpret_cast<PKSP_NODE>(r), static_cast<GUID*>(d));
}
NTSTATUS NodeEvents(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyNodeEvents(irp, reinterpret_cast<PKSP_NODE>(r), static_cast<GUID*>(d));
}
NTSTATUS ControllingPin(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaPropertyGetControllingPinId(irp, reinterpret_cast<PKSP_BDA_NODE_PIN>(r), static_cast<PULONG>(d));
}
NTSTATUS CreatePinMethod(PIRP irp, PKSIDENTIFIER r, PVOID d) {
    return BdaMethodCreatePin(irp, r, static_cast<PULONG>(d));
}
NTSTATUS CreateTopologyMethod(PIRP irp, PKSIDENTIFIER r, PVOID d) { return BdaMethodCreateTopology(irp, r, d); }
NTSTATUS StartChanges(PIRP irp, PKSIDENTIFIER, PVOID) { return BdaStartChanges(irp); }
// Goes through a local BDA_CHANGE_STATE and stores it as a ULONG, the size that the method item
// declares. On failure the caller's buffer stays as it was.
NTSTATUS GetChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    BDA_CHANGE_STATE state;
    NTSTATUS status = BdaGetChangeState(irp, &state);
    if (NT_SUCCESS(status)) *static_cast<ULONG*>(data) = state;
    return status;
}

// The list-valued items declare a MinData of 0, so that a query with no buffer gets through to the
// handler and can report the size needed. The controlling pin is a single ULONG and declares that
// size.
const KSPROPERTY_ITEM kTopologyItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_TYPES, NodeTypes, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_PIN_TYPES, PinTypes, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, TemplateConnections, sizeof(KSPROPERTY), 0, nullptr,
                           nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_PROPERTIES, NodeProperties, sizeof(KSP_NODE), 0, nullptr, nullptr, 0,
                           nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_EVENTS, NodeEvents, sizeof(KSP_NODE), 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_CONTROLLING_PIN_ID, ControllingPin, sizeof(KSP_BDA_NODE_PIN),
                           sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_BDA_NODE_DESCRIPTORS, NodeDescriptors, sizeof(KSPROPERTY), 0, nullptr, nullptr,
                           0, nullptr, nullptr, 0),
};
const KSPROPERTY_SET kTunerPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_BdaTopology, SIZEOF_ARRAY(kTopologyItems), kTopologyItems, 0, nullptr)};
const KSMETHOD_ITEM kConfigurationItems[] = {
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_CREATE_PIN_FACTORY, KSMETHOD_TYPE_READ, CreatePinMethod, sizeof(KSM_BDA_PIN),
                         sizeof(ULONG), nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_CREATE_TOPOLOGY, KSMETHOD_TYPE_NONE, CreateTopologyMethod,
                         sizeof(KSM_BDA_PIN_PAIR), 0, nullptr),
};
const KSMETHOD_ITEM kChangeItems[] = {
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, StartChanges, sizeof(KSMETHOD), 0, nullptr),
    DEFINE_KSMETHOD_ITEM(KSMETHOD_BDA_GET_CHANGE_STATE, KSMETHOD_TYPE_READ, GetChangeState, sizeof(KSMETHOD),
                         sizeof(ULONG), nullptr),
};
const KSMETHOD_SET kTunerMethodSets[] = {
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaDeviceConfiguration, 2, kConfigurationItems, 0, nullptr),
    DEFINE_KSMETHOD_SET(&KSMETHODSETID_BdaChangeSync, 2, kChangeItems, 0, nullptr),
};
const KSAUTOMATION_TABLE kTunerAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kTunerPropertySets),
                                             DEFINE_KSAUTOMATION_METHODS(kTunerMethodSets),
                                             DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

const KSPROPERTY_ITEM kNodeItems[] = {
    DEFINE_KSPROPERTY_ITEM(0, GetPlain, sizeof(KSP_NODE), sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
// The two nodes share their items but carry different set GUIDs. A node-properties query can thus
// show by its GUID alone which node was looked up.
const KSPROPERTY_SET kTunerNodeSets[] = {DEFINE_KSPROPERTY_SET(&kTunerSet, 1, kNodeItems, 0, nullptr)};
const KSPROPERTY_SET kDemodNodeSets[] = {DEFINE_KSPROPERTY_SET(&kDemodSet, 1, kNodeItems, 0, nullptr)};
const KSEVENT_ITEM kDemodEventItems[] = {DEFINE_KSEVENT_ITEM(0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr)};
const KSEVENT_SET kDemodEventSets[] = {DEFINE_KSEVENT_SET(&kDemodEvents, 1, kDemodEventItems)};
// The tuner node has no event sets and the demodulator node has one, so the node-events query gets
// both an empty and a non-empty answer: no bytes for node 0 and one GUID for node 1.
const KSAUTOMATION_TABLE kTunerNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kTunerNodeSets),
                                                 DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                                 nullptr};
const KSAUTOMATION_TABLE kDemodNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kDemodNodeSets),
                                                 DEFINE_KSAUTOMATION_METHODS_NULL,
                                                 DEFINE_KSAUTOMATION_EVENTS(kDemodEventSets), nullptr};
// A node's type number is its index here: 0 for the tuner, 1 for the demodulator. The first has no
// name GUID, which the descriptor query is expected to report as GUID_NULL.
const KSNODE_DESCRIPTOR kTunerNodes[] = {
    {&kTunerNodeAutomation, &kTunerNodeType, nullptr, nullptr},
    {&kDemodNodeAutomation, &kDemodNodeType, &kDemodNodeType, nullptr},
};
// Each row reads from-node, from-pin, to-node, to-pin, with KSFILTER_NODE meaning the filter
// itself. Filter pin 0 feeds node 0, node 0 feeds node 1, and node 1 feeds filter pin 1. Row order
// matters, because kJoints refers to a row by its index.
const KSTOPOLOGY_CONNECTION kTunerConnections[] = {
    {KSFILTER_NODE, 0, 0, 0},
    {0, 1, 1, 0},
    {1, 1, KSFILTER_NODE, 1},
};
// Passes no template of its own. The filter is tied to kTunerTemplate by the factory list in the
// fixture's constructor.
NTSTATUS TunerCreate(PKSFILTER filter, PIRP) { return BdaInitFilter(filter, nullptr); }
const KSFILTER_DISPATCH kTunerDispatch = {TunerCreate, nullptr, nullptr, nullptr};
KSDATARANGE g_antenna = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_BDA_ANTENNA, KSDATAFORMAT_SUBTYPE_NONE,
                          KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kAntennaRanges[] = {&g_antenna};
const PKSDATARANGE kOutputRanges[] = {&g_original};
const KSPIN_DESCRIPTOR_EX kTunerPins[] = {
    {nullptr, nullptr,
     {0, nullptr, 0, nullptr, 1, kAntennaRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr, {0}},
     0, 1, 1, nullptr, nullptr},
    {nullptr, nullptr,
     {0, nullptr, 0, nullptr, 1, kOutputRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, nullptr, nullptr, {0}},
     0, 1, 1, nullptr, nullptr},
};
const KSFILTER_DESCRIPTOR kTunerFilter = {
    &kTunerDispatch, &kTunerAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &kTunerRef, 2, sizeof(KSPIN_DESCRIPTOR_EX),
    kTunerPins,      1,                 &kTunerCategory, 2, sizeof(KSNODE_DESCRIPTOR), kTunerNodes, 3,
    kTunerConnections, nullptr};
// Index into kTunerConnections: row 1 is the link from node 0 to node 1. That splits the path, so
// node 0 belongs to the input pin's side and node 1 to the output pin's side.
const ULONG kJoints[] = {1};
// Pairs input pin 0 with output pin 1, one to one, with a single joint. The reverse pair is not
// listed, so requests naming input 1 and output 0 have nothing to match.
const BDA_PIN_PAIRING kPairings[] = {{0, 1, 1, 1, 1, 1, 1, kJoints}};
const BDA_FILTER_TEMPLATE kTunerTemplate = {&kTunerFilter, 1, kPairings};

class KsObjectsTest : public KsBench {
protected:
    // A new ObjectsState for each test starts the counters at zero. It has to exist before any
    // filter is opened, because EditFilterCreate writes through g_objects without checking it. The
    // plain filter is registered with a null template and the tuner with its own.
    KsObjectsTest() {
        g_objects = new ObjectsState;
        driver_.factories = {{&kEditFilter, nullptr}, {&kTunerFilter, &kTunerTemplate}};
    }
    ~KsObjectsTest() override {
        delete g_objects;
        g_objects = nullptr;
    }

    // Asks for kEditedSubtype, the one subtype left after EditFilterCreate has narrowed the list.
    // A failure is recorded but does not stop the test, and the returned pointer may then be null,
    // so callers that go on to use the pin check it first.
    std::unique_ptr<KsPin> CreatePin(Application& app, KsFilter& filter) {
        std::unique_ptr<KsPin> pin;
        EXPECT_EQ(STATUS_SUCCESS,
                  filter.CreatePin(0, Format(app, KSDATAFORMAT_TYPE_STREAM, kEditedSubtype), sizeof(KSDATAFORMAT),
                                   &pin));
        return pin;
    }
};

// The inner scope is what closes the pin and the filter. The counts taken inside it describe a
// live filter, and those after it show what the close released.
TEST_F(KsObjectsTest, FilterEditsItsOwnCopiesAndItsBagGoesWithIt) {
    {
        Application app(1);
        auto filter = Open(app, kEditCategory);
        ASSERT_TRUE(filter);
        EXPECT_TRUE(g_objects->sawOwnCopy);
        // Three copies: the descriptor, the pin descriptor array and the range list. The repeated
        // KsEdit in EditFilterCreate must not add a fourth.
        EXPECT_EQ(3u, PoolOutstandingCount(kEditTag));
        // The filter's pin now takes only the edited range; the factory's
        // descriptor is untouched.
        std::unique_ptr<KsPin> pin;
        EXPECT_EQ(STATUS_NO_MATCH, filter->CreatePin(0, Format(app, KSDATAFORMAT_TYPE_STREAM, kOriginalSubtype),
                                                     sizeof(KSDATAFORMAT), &pin));
        pin = CreatePin(app, *filter);
        EXPECT_EQ(2u, kEditPins[0].PinDescriptor.DataRangesCount);
        EXPECT_EQ(&g_original, kEditPins[0].PinDescriptor.DataRanges[0]);
        auto* request = Request(app, KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, 0);
        struct Ranges {
            KSMULTIPLE_ITEM header;
            KSDATARANGE range;
        };
        // The buffer has room for exactly one range after the header, 8 + 64 = 72 bytes. A list
        // that still held two ranges would need 136 and could not pass the size check below.
        auto* ranges = static_cast<Ranges*>(app.Allocate(sizeof(Ranges)));
        ULONG returned = 0;
        ASSERT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(KSP_PIN), ranges, sizeof(Ranges), &returned));
        EXPECT_EQ(sizeof(Ranges), returned);
        EXPECT_EQ(1u, ranges->header.Count);
        EXPECT_EQ(kEditedSubtype, ranges->range.SubFormat);

        // Bag: two blocks and the shared one in the bag; one taken out by
        // the driver (1 bag held it), one freed early.
        EXPECT_EQ(1u, g_objects->removeReturned);
        EXPECT_EQ(1, g_objects->bagFrees.load());
        EXPECT_EQ(3u, PoolOutstandingCount(kBagTag));
    }
    // Closing the filter freed its copies and its own items; the item the
    // device's bag also holds stays until the device lets it go.
    EXPECT_EQ(0u, PoolOutstandingCount(kEditTag));
    EXPECT_EQ(2, g_objects->bagFrees.load());
    EXPECT_EQ(1u, PoolOutstandingCount(kBagTag));
    // The filter is gone by now, so the device is found from the top of the device stack instead
    // of through KsGetDevice.
    PKSDEVICE device = KsGetDeviceForDeviceObject(IoGetAttachedDevice(device_->PhysicalDeviceObject()));
    // The device's bag is the last holder, so this returns 1 and runs CountedFree for the third
    // time. The repeated call finds nothing and returns 0 without touching the freed block.
    EXPECT_EQ(1u, KsRemoveItemFromObjectBag(device->Bag, g_objects->shared, TRUE));
    EXPECT_EQ(0u, KsRemoveItemFromObjectBag(device->Bag, g_objects->shared, TRUE));
    EXPECT_EQ(3, g_objects->bagFrees.load());
    EXPECT_EQ(0u, PoolOutstandingCount(kBagTag));
}

TEST_F(KsObjectsTest, PinAnswersItsOwnSetsBesideTheFrameworks) {
    Application app(1);
    auto filter = Open(app, kEditCategory);
    ASSERT_TRUE(filter);
    auto pin = CreatePin(app, *filter);
    ASSERT_TRUE(pin);
    ULONG returned = 0;
    auto* data = static_cast<UCHAR*>(app.Allocate(64));

    // The driver's item of the Connection set and the framework's state and
    // format items answer on the same pin.
    ASSERT_EQ(STATUS_SUCCESS, pin->GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, data,
                                               sizeof(KSALLOCATOR_FRAMING), &returned));
    EXPECT_EQ(32900u, reinterpret_cast<KSALLOCATOR_FRAMING*>(data)->FrameSize);
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_PAUSE));
    KSSTATE state = KSSTATE_STOP;
    ASSERT_EQ(STATUS_SUCCESS, pin->GetState(&state));
    EXPECT_EQ(KSSTATE_PAUSE, state);
    ASSERT_EQ(STATUS_SUCCESS,
              pin->GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, data, 64, &returned));
    EXPECT_EQ(sizeof(KSDATAFORMAT), returned);
    EXPECT_EQ(kEditedSubtype, reinterpret_cast<KSDATAFORMAT*>(data)->SubFormat);

    // Support queries on both.
    auto* support = Request(app, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_BASICSUPPORT);
    ASSERT_EQ(STATUS_SUCCESS, pin->Property(support, sizeof(KSPROPERTY), data, sizeof(ULONG), &returned));
    EXPECT_EQ(ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), *reinterpret_cast<ULONG*>(data));
    // The request is changed in place and sent again. The driver's framing item has a get handler
    // and no set handler, so its support mask is GET alone, unlike the framework's state property
    // above.
    support->Property.Id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
    ASSERT_EQ(STATUS_SUCCESS, pin->Property(support, sizeof(KSPROPERTY), data, sizeof(ULONG), &returned));
    EXPECT_EQ(ULONG(KSPROPERTY_TYPE_GET), *reinterpret_cast<ULONG*>(data));
    support->Property.Flags = KSPROPERTY_TYPE_SETSUPPORT;
    EXPECT_EQ(STATUS_SUCCESS, pin->Property(support, sizeof(KSPROPERTY), nullptr, 0));
    support->Property.Set = KSPROPSETID_Pin; // a filter set, not a pin's
    EXPECT_EQ(STATUS_PROPSET_NOT_FOUND, pin->Property(support, sizeof(KSPROPERTY), nullptr, 0));

    // Returned sizes: MinData unless the handler says otherwise, never more
    // than the buffer.
    ASSERT_EQ(STATUS_SUCCESS, pin->GetProperty(kOwnSet, kPlain, data, 16, &returned));
    EXPECT_EQ(8u, returned);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, pin->GetProperty(kOwnSet, kVariable, nullptr, 0, &returned));
    EXPECT_EQ(12u, returned);
    ASSERT_EQ(STATUS_SUCCESS, pin->GetProperty(kOwnSet, kVariable, data, 64, &returned));
    EXPECT_EQ(12u, returned);
}

TEST_F(KsObjectsTest, BasicSupportAndDefaultValuesFollowTheItemsValues) {
    Application app(1);
    auto filter = Open(app, kEditCategory);
    ASSERT_TRUE(filter);
    ULONG returned = 0;
    auto* data = static_cast<UCHAR*>(app.Allocate(256));
    auto* request = Request(app, kOwnSet, kRanged, KSPROPERTY_TYPE_BASICSUPPORT);
    // The reply is a description, then a header and its data for each of the two members: 40 + 2 *
    // 16 + 16 + 4 = 92 bytes. The 256-byte buffer is larger, so the returned size has to come from
    // the values and not from the buffer.
    const ULONG full = sizeof(KSPROPERTY_DESCRIPTION) + 2 * sizeof(KSPROPERTY_MEMBERSHEADER) +
                       sizeof(kRangedSteps) + sizeof(kRangedDefault);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter->Property(request, sizeof(KSPROPERTY), nullptr, 0, &returned));
    EXPECT_EQ(full, returned);
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(KSPROPERTY), data, 256, &returned));
    EXPECT_EQ(full, returned);
    auto* description = reinterpret_cast<KSPROPERTY_DESCRIPTION*>(data);
    EXPECT_EQ(ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET), description->AccessFlags);
    EXPECT_EQ(2u, description->MembersListCount);
    // The first member's data follows the description and one member header, at offset 40 + 16 =
    // 56. This relies on the members coming back in the order of kRangedMembers.
    auto* steps = reinterpret_cast<KSPROPERTY_STEPPING_LONG*>(data + sizeof(KSPROPERTY_DESCRIPTION) +
                                                             sizeof(KSPROPERTY_MEMBERSHEADER));
    EXPECT_EQ(5u, steps->SteppingDelta);
    EXPECT_EQ(100, steps->Bounds.SignedMaximum);

    request->Property.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, filter->Property(request, sizeof(KSPROPERTY), nullptr, 0, &returned));
    EXPECT_EQ(sizeof(LONG), returned);
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(request, sizeof(KSPROPERTY), data, sizeof(LONG), &returned));
    EXPECT_EQ(40, *reinterpret_cast<LONG*>(data));
    request->Property.Id = kPlain; // no values, no default
    EXPECT_EQ(STATUS_NOT_FOUND, filter->Property(request, sizeof(KSPROPERTY), data, sizeof(LONG)));

    // The filter's own table and the framework's Pin and Topology sets.
    auto* count = Request(app, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET);
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(count, sizeof(KSPROPERTY), data, sizeof(ULONG)));
    EXPECT_EQ(1u, *reinterpret_cast<ULONG*>(data));
    auto* category = Request(app, KSPROPSETID_Pin, KSPROPERTY_PIN_CATEGORY, KSPROPERTY_TYPE_GET, 0);
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(category, sizeof(KSP_PIN), data, sizeof(GUID)));
    EXPECT_EQ(PINNAME_VIDEO_CAPTURE, *reinterpret_cast<GUID*>(data));
    auto* categories = Request(app, KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CATEGORIES, KSPROPERTY_TYPE_GET);
    ASSERT_EQ(STATUS_SUCCESS, filter->Property(categories, sizeof(KSPROPERTY), data, 256, &returned));
    EXPECT_EQ(sizeof(KSMULTIPLE_ITEM) + sizeof(GUID), returned);
    EXPECT_EQ(kEditCategory, *reinterpret_cast<GUID*>(data + sizeof(KSMULTIPLE_ITEM)));
}

TEST_F(KsObjectsTest, BdaTopologyIsReadFromTheTemplate) {
    Application app(1);
    auto tuner = Open(app, kTunerCategory);
    ASSERT_TRUE(tuner);
    ULONG returned = 0;
    auto* data = static_cast<UCHAR*>(app.Allocate(256));
    // Sends a KSP_NODE for every property, including those that need just a KSPROPERTY, so one
    // helper covers them all. A length of 0 also passes a null buffer, which turns the call into a
    // size query.
    auto get = [&](ULONG id, ULONG length, ULONG node = 0) {
        auto* request = Request(app, KSPROPSETID_BdaTopology, id, KSPROPERTY_TYPE_GET, node);
        return tuner->Property(request, sizeof(KSP_NODE), length ? data : nullptr, length, &returned);
    };
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_NODE_TYPES, 256));
    EXPECT_EQ(2 * sizeof(ULONG), returned);
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_PIN_TYPES, 256));
    EXPECT_EQ(2 * sizeof(ULONG), returned);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, get(KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, 0));
    EXPECT_EQ(sizeof(kTunerConnections), returned);
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_TEMPLATE_CONNECTIONS, 256));
    EXPECT_EQ(0, std::memcmp(data, kTunerConnections, sizeof(kTunerConnections)));
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_NODE_DESCRIPTORS, 256));
    ASSERT_EQ(2 * sizeof(BDANODE_DESCRIPTOR), returned);
    auto* nodes = reinterpret_cast<BDANODE_DESCRIPTOR*>(data);
    EXPECT_EQ(1u, nodes[1].ulBdaNodeType);
    EXPECT_EQ(kDemodNodeType, nodes[1].guidFunction);
    EXPECT_EQ(GUID_NULL, nodes[0].guidName);
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_NODE_PROPERTIES, 256, 1));
    ASSERT_EQ(sizeof(GUID), returned);
    EXPECT_EQ(kDemodSet, *reinterpret_cast<GUID*>(data));
    ASSERT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_NODE_EVENTS, 256, 1));
    EXPECT_EQ(kDemodEvents, *reinterpret_cast<GUID*>(data));
    // Node 0 exists but has no events, so the call succeeds with zero bytes. This differs from a
    // node that does not exist, as the next check with node 7 shows.
    EXPECT_EQ(STATUS_SUCCESS, get(KSPROPERTY_BDA_NODE_EVENTS, 256, 0));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, get(KSPROPERTY_BDA_NODE_PROPERTIES, 256, 7));

    // The tuner node sits before the pairing's joint, the demodulator after.
    auto* controlling = static_cast<KSP_BDA_NODE_PIN*>(app.Allocate(sizeof(KSP_BDA_NODE_PIN)));
    // Folds pin id and failure status into one ULONG for compact checks; the statuses expected
    // here are far larger than the pin ids 0 and 1. The buffer is preset to 99, so a success that
    // wrote nothing would show up as 99 and not as a leftover id.
    auto controller = [&](ULONG node, ULONG input, ULONG output) {
        *controlling = {};
        controlling->Property.Set = KSPROPSETID_BdaTopology;
        controlling->Property.Id = KSPROPERTY_BDA_CONTROLLING_PIN_ID;
        controlling->Property.Flags = KSPROPERTY_TYPE_GET;
        controlling->ulNodeType = node;
        controlling->ulInputPinId = input;
        controlling->ulOutputPinId = output;
        *reinterpret_cast<ULONG*>(data) = 99;
        NTSTATUS status = tuner->Property(controlling, sizeof(*controlling), data, sizeof(ULONG), &returned);
        return NT_SUCCESS(status) ? *reinterpret_cast<ULONG*>(data) : ULONG(status);
    };
    EXPECT_EQ(0u, controller(0, 0, 1));
    EXPECT_EQ(1u, controller(1, 0, 1));
    EXPECT_EQ(ULONG(STATUS_NOT_FOUND), controller(1, 1, 0));
    EXPECT_EQ(ULONG(STATUS_NOT_FOUND), controller(5, 0, 1));

    // Pin and topology creation through the configuration methods, pending
    // in an open change set.
    ASSERT_EQ(STATUS_SUCCESS,
              tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_START_CHANGES, KSMETHOD_TYPE_NONE, nullptr, 0));
    // Pin type 1 is the output pin, and the method returns its id, also 1. Type 9 lies outside the
    // two pin descriptors and must be refused.
    auto* createPin = static_cast<KSM_BDA_PIN*>(app.Allocate(sizeof(KSM_BDA_PIN)));
    createPin->Method = {};
    createPin->Method.Set = KSMETHODSETID_BdaDeviceConfiguration;
    createPin->Method.Id = KSMETHOD_BDA_CREATE_PIN_FACTORY;
    createPin->Method.Flags = KSMETHOD_TYPE_READ;
    createPin->PinType = 1;
    ASSERT_EQ(STATUS_SUCCESS, tuner->Method(createPin, sizeof(KSM_BDA_PIN), data, sizeof(ULONG), &returned));
    EXPECT_EQ(1u, *reinterpret_cast<ULONG*>(data));
    createPin->PinType = 9;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, tuner->Method(createPin, sizeof(KSM_BDA_PIN), data, sizeof(ULONG)));
    auto* topology = static_cast<KSM_BDA_PIN_PAIR*>(app.Allocate(sizeof(KSM_BDA_PIN_PAIR)));
    topology->Method = {};
    topology->Method.Set = KSMETHODSETID_BdaDeviceConfiguration;
    topology->Method.Id = KSMETHOD_BDA_CREATE_TOPOLOGY;
    topology->InputPinId = 0;
    topology->OutputPinId = 1;
    EXPECT_EQ(STATUS_SUCCESS, tuner->Method(topology, sizeof(KSM_BDA_PIN_PAIR), nullptr, 0));
    // Just the input pin changes, giving the pair 1 and 1, which kPairings does not contain. A
    // valid pin id is therefore not enough; the pair as a whole must be in the template.
    topology->InputPinId = 1;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, tuner->Method(topology, sizeof(KSM_BDA_PIN_PAIR), nullptr, 0));
    // Nothing has committed the change set opened above, so the state must still read as pending.
    // The two refused requests must not have closed it.
    ASSERT_EQ(STATUS_SUCCESS, tuner->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                                KSMETHOD_TYPE_READ, data, sizeof(ULONG)));
    EXPECT_EQ(ULONG(BDA_CHANGES_PENDING), *reinterpret_cast<ULONG*>(data));
}

TEST_F(KsObjectsTest, ParentsAndTheControlMutexFollowTheObjectHierarchy) {
    Application app(1);
    auto filter = Open(app, kEditCategory);
    ASSERT_TRUE(filter);
    auto pin = CreatePin(app, *filter);
    ASSERT_TRUE(pin);
    PKSFILTER ksFilter = g_objects->filter;
    PKSPIN ksPin = g_objects->pin;
    PKSFILTERFACTORY factory = KsFilterGetParentFilterFactory(ksFilter);
    PKSDEVICE device = KsGetDevice(ksPin);
    EXPECT_EQ(ksFilter, KsGetParent(ksPin));
    EXPECT_EQ(factory, KsGetParent(ksFilter));
    EXPECT_EQ(device, KsGetParent(factory));
    EXPECT_EQ(nullptr, KsGetParent(device));

    // Holding the control mutex through the pin keeps another pin of the
    // filter from being created.
    KsAcquireControl(ksPin);
    std::unique_ptr<KsPin> second;
    // Creation has to come from another thread, because the mutex lets its owner acquire it again
    // and would not hold back this one.
    TestThread creator("second pin", [&] { second = CreatePin(app, *filter); });
    LARGE_INTEGER wait;
    // Relative time in units of 100 ns: -20 * 10000 is 20 ms, which gives the creator time to
    // reach the mutex before the pin count is read.
    wait.QuadPart = -20 * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &wait);
    EXPECT_EQ(1u, KsFilterGetChildPinCount(ksFilter, 0));
    // The release must come before Join. The creator is waiting for this mutex, so joining first
    // would leave both threads waiting for each other.
    KsReleaseControl(ksPin);
    creator.Join();
    EXPECT_EQ(2u, KsFilterGetChildPinCount(ksFilter, 0));
}

// Pins come and go on one thread while another walks them under the control
// mutex (the sanitizer build catches a walk that touches a closed pin).
TEST_F(KsObjectsTest, WalkingPinsUnderControlRacesNoClose) {
    Application app(1), other(2);
    auto filter = Open(app, kEditCategory);
    ASSERT_TRUE(filter);
    PKSFILTER ksFilter = g_objects->filter;
    std::atomic<bool> done{false};
    TestThread churn("pin churn", [&] {
        // Each round closes both pins at the end of the loop body, b before a, so the list changes
        // between none, one and two pins. Over 40 rounds that makes 80 creations and 80 closes for
        // the walker to meet.
        for (int i = 0; i < 40; ++i) {
            std::unique_ptr<KsPin> a = CreatePin(other, *filter);
            std::unique_ptr<KsPin> b = CreatePin(other, *filter);
        }
        done = true;
    });
    unsigned walks = 0;
    while (!done) {
        KsAcquireControl(ksFilter);
        // The mutex must be held from the first pin to the last, since finding the next sibling
        // reads the current pin, and a close between two steps could remove it.
        for (PKSPIN p = KsFilterGetFirstChildPin(ksFilter, 0); p; p = KsPinGetNextSiblingPin(p)) {
            EXPECT_EQ(ksFilter, KsGetParent(p));
            EXPECT_EQ(KsFilterGetParentFilterFactory(ksFilter), KsGetParent(KsPinGetParentFilter(p)));
        }
        KsReleaseControl(ksFilter);
        ++walks;
        // Waits 1 ms with the mutex released, so that the other thread gets its turn to create and
        // close pins between walks.
        LARGE_INTEGER wait;
        wait.QuadPart = -1 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    }
    churn.Join();
    EXPECT_GT(walks, 0u);
    // Read after Join, when every pin of the churn thread has been closed. Anything other than 0
    // would mean that a close left its pin in the filter's list.
    EXPECT_EQ(0u, KsFilterGetChildPinCount(ksFilter, 0));
}

} // namespace
