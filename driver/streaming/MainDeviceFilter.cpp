// The main device filter: its context, its Create and Close, and its two
// descriptors with the automation table.
#include "driver/streaming/MainDeviceFilter.h"

#include "driver/frame/os/PoolMemory.h"
#include "driver/streaming/DeviceEventTable.h"
#include "driver/streaming/IrNotifier.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// Capacity runs 2, 4, 8 as notifiers are appended.
constexpr ULONG INITIAL_NOTIFIERS = 2;

NTSTATUS MainDeviceFilterCreate(PKSFILTER filter, PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    if (!filter) return STATUS_UNSUCCESSFUL;
    auto* context = new CMainDeviceFilter;
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    // Init can fail with some members already allocated; deleting the context frees them, as its
    // destructor runs Close. filter->Context is set only after success, so no handler finds a
    // half-built context there.
    if (!NT_SUCCESS(context->Init(filter))) {
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    filter->Context = context;
    return STATUS_SUCCESS;
}

NTSTATUS MainDeviceFilterClose(PKSFILTER filter, PIRP irp) {
    UNREFERENCED_PARAMETER(irp);
    CMainDeviceFilter* context = MainDeviceFilterOf(filter);
    if (!context) return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = context->Close();
    // The destructor calls Close again, which finds null pointers and a count of zero and does
    // nothing more. Clearing filter->Context afterwards makes later MainDeviceFilterOf calls
    // return null.
    delete context;
    filter->Context = nullptr;
    return NT_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Puts the two handlers side by side and leaves the unused columns empty. request and data are the
// minimum sizes kernel streaming checks before it calls a handler, and a null set handler makes
// the property read-only.
#define ITEM(id, get, set, request, data) \
    DEFINE_KSPROPERTY_ITEM(id, get, request, data, set, nullptr, 0, nullptr, nullptr, 0)

const KSPROPERTY_ITEM kComponentAccess[] = {
    ITEM(COMPONENT_ACCESS_COUNT, ComponentCountGet, nullptr, sizeof(ComponentCountRequest), 1),
    ITEM(COMPONENT_ACCESS_REGISTER, ComponentRegisterGet, ComponentRegisterSet, sizeof(ComponentRegisterRequest),
         sizeof(CallerBufferRef)),
};
// The ULONG is only the size of the code; IrCodeGet writes the code itself to the buffer named in
// the request.
const KSPROPERTY_ITEM kIrCode[] = {
    ITEM(IR_CODE_LAST, IrCodeGet, nullptr, sizeof(IrCodeRequest), sizeof(ULONG)),
};
const KSPROPERTY_ITEM kSpiAccess[] = {
    ITEM(SPI_ACCESS_TRANSFER, SpiTransferGet, SpiTransferSet, sizeof(SpiRequest), sizeof(CallerBufferRef)),
    ITEM(SPI_ACCESS_FIFO_SIZE, SpiFifoSizeGet, nullptr, sizeof(SpiFifoRequest), sizeof(ULONG)),
};
// The pin request ends at the pin byte (32 bytes); the others carry a mask.
const KSPROPERTY_ITEM kBridgeGpio[] = {
    ITEM(BRIDGE_GPIO_DIRECTION, GpioGet, GpioSet, sizeof(GpioRequest), sizeof(ULONG)),
    ITEM(BRIDGE_GPIO_PIN, GpioGet, GpioSet, offsetof(GpioRequest, Mask), 1),
    ITEM(BRIDGE_GPIO_LEVELS, GpioGet, GpioSet, sizeof(GpioRequest), sizeof(ULONG)),
};
const KSPROPERTY_ITEM kBusRaw[] = {
    ITEM(BUS_RAW_GENERATION, BridgeGenerationGet, nullptr, sizeof(GenerationRequest), 1),
    ITEM(BUS_RAW_TRANSFER, BusRawGet, BusRawSet, sizeof(BusRawRequest), sizeof(CallerBufferRef)),
};
const KSPROPERTY_ITEM kIndirectRegisters[] = {
    ITEM(INDIRECT_REGISTERS_ACCESS, IndirectRegisterGet, IndirectRegisterSet, sizeof(IndirectRequest),
         sizeof(CallerBufferRef)),
};

#undef ITEM

const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_COMPONENT_ACCESS, SIZEOF_ARRAY(kComponentAccess), kComponentAccess, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_IR_CODE, SIZEOF_ARRAY(kIrCode), kIrCode, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_SPI_ACCESS, SIZEOF_ARRAY(kSpiAccess), kSpiAccess, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_BRIDGE_GPIO, SIZEOF_ARRAY(kBridgeGpio), kBridgeGpio, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_BUS_RAW, SIZEOF_ARRAY(kBusRaw), kBusRaw, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_INDIRECT_REGISTERS, SIZEOF_ARRAY(kIndirectRegisters), kIndirectRegisters, 0,
                          nullptr),
};

// Id 0 is the one CIrNotifier::OnCode signals. The minimum data size lets IrCodeEventAdd read the
// notifier index and client parameter without a length test of its own.
const KSEVENT_ITEM kIrCodeEvents[] = {
    DEFINE_KSEVENT_ITEM(0, sizeof(IrCodeEventData), 0, IrCodeEventAdd, IrCodeEventRemove, nullptr),
};

// One event id per bridge interrupt source index, built at compile time.
struct BridgeInterruptItems {
    KSEVENT_ITEM items[BRIDGE_INTERRUPT_SOURCES];
    // Item i gets event id i, so position and id agree for the whole table.
    constexpr BridgeInterruptItems() : items{} {
        for (ULONG i = 0; i < BRIDGE_INTERRUPT_SOURCES; ++i)
            items[i] = DEFINE_KSEVENT_ITEM(i, sizeof(BridgeInterruptEventData), 0, BridgeInterruptEventAdd,
                                           BridgeInterruptEventRemove, nullptr);
    }
};
constexpr BridgeInterruptItems kBridgeInterruptEvents;

const KSEVENT_SET kEventSets[] = {
    DEFINE_KSEVENT_SET(&EVENTSETID_IR_CODE, SIZEOF_ARRAY(kIrCodeEvents), kIrCodeEvents),
    DEFINE_KSEVENT_SET(&EVENTSETID_BRIDGE_INTERRUPT, BRIDGE_INTERRUPT_SOURCES, kBridgeInterruptEvents.items),
};

const KSAUTOMATION_TABLE kAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets),
                                        DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS(kEventSets),
                                        nullptr};

// Besides its dispatch role, the address of this table identifies the filter kind in
// IsMainDeviceFilter. The null entries are Process and Reset.
const KSFILTER_DISPATCH kDispatch = {MainDeviceFilterCreate, MainDeviceFilterClose, nullptr, nullptr};

// Bytes 12-15 are written per card.
constexpr GUID kReferenceGuid = {0xE8B7E6F4, 0x46B2, 0x48DE, {0xB6, 0xD6, 0x5E, 0x12, 0x00, 0x00, 0x00, 0x00}};
const GUID kCategoriesIr[] = {KSCATEGORY_MAIN_DEVICE_IR, KSCATEGORY_MAIN_DEVICE};
const GUID kCategories[] = {KSCATEGORY_MAIN_DEVICE};

// The filter has no pins and no nodes: both counts are 0 and both arrays null, though the element
// sizes are still filled in.
constexpr KSFILTER_DESCRIPTOR MainDescriptor(const GUID* categories, ULONG count) {
    return {&kDispatch, &kAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &kReferenceGuid, 0,
            sizeof(KSPIN_DESCRIPTOR_EX), nullptr, count, categories, 0, sizeof(KSNODE_DESCRIPTOR), nullptr, 0,
            nullptr, nullptr};
}

} // namespace

const KSFILTER_DESCRIPTOR MainDeviceFilterDescriptorIr = MainDescriptor(kCategoriesIr, SIZEOF_ARRAY(kCategoriesIr));
const KSFILTER_DESCRIPTOR MainDeviceFilterDescriptor = MainDescriptor(kCategories, SIZEOF_ARRAY(kCategories));

// Both descriptors share kDispatch, so comparing that pointer recognises either one, and also a
// copy that carries another reference GUID.
bool IsMainDeviceFilter(PKSFILTER filter) {
    return filter && filter->Descriptor && filter->Descriptor->Dispatch == &kDispatch;
}

// The context's type isn't checked, so the filter has to be a main device filter; test with
// IsMainDeviceFilter where that isn't certain.
CMainDeviceFilter* MainDeviceFilterOf(PKSFILTER filter) {
    return filter ? static_cast<CMainDeviceFilter*>(filter->Context) : nullptr;
}

CMainDeviceFilter* MainDeviceFilterOf(PIRP irp) { return irp ? MainDeviceFilterOf(KsGetFilterFromIrp(irp)) : nullptr; }

CMainDeviceFilter::~CMainDeviceFilter() {
    Close();
    // Close leaves the bus access object and the notifier array in place, so they go here.
    delete m_busAccess;
    m_busAccess = nullptr;
    FreeMemory(m_notifiers);
    m_notifiers = nullptr;
    m_notifierCapacity = 0;
}

CIrNotifier* CMainDeviceFilter::Notifier(ULONG index) const {
    // The index can come from event data or a property request, so it is bounded here. After Close
    // the count is 0 and every index gives null.
    return index < m_notifierCount ? m_notifiers[index] : nullptr;
}

// Takes ownership of the notifier only on success; on failure the caller still has to delete it.
// When count equals capacity, say 2 and 2, an array of 4 is allocated and the 2 pointers are
// copied before the old array is freed, so a failed allocation leaves the list as it was.
NTSTATUS CMainDeviceFilter::AppendNotifier(CIrNotifier* notifier) {
    if (m_notifierCount == m_notifierCapacity) {
        const ULONG capacity = m_notifierCapacity ? m_notifierCapacity * 2 : INITIAL_NOTIFIERS;
        auto* grown = static_cast<CIrNotifier**>(AllocZeroed(capacity * sizeof(CIrNotifier*)));
        if (!grown) return STATUS_INSUFFICIENT_RESOURCES;
        if (m_notifierCount) RtlCopyMemory(grown, m_notifiers, m_notifierCount * sizeof(CIrNotifier*));
        FreeMemory(m_notifiers);
        m_notifiers = grown;
        m_notifierCapacity = capacity;
    }
    m_notifiers[m_notifierCount++] = notifier;
    return STATUS_SUCCESS;
}

NTSTATUS CMainDeviceFilter::Init(PKSFILTER filter) {
    CStreamingDevice* device = filter ? GetDevice(filter) : nullptr;
    COsServicesBase* services = device ? device->GetOsServices() : nullptr;
    if (!services) return STATUS_UNSUCCESSFUL;
    device->FixReceiverServiceAccount();

    if (!m_componentAccess) m_componentAccess = new CKsContext;
    if (!m_spiAccess) m_spiAccess = new CKsContext;
    if (!m_indirectAccess) m_indirectAccess = new CKsContext;
    if (!m_eventTable) m_eventTable = new CDeviceEventTable(services);
    if (!m_busAccess) m_busAccess = new CKsContext;
    // Checked once for all five; whatever was allocated stays in its member for the destructor to
    // free.
    if (!m_componentAccess || !m_spiAccess || !m_indirectAccess || !m_eventTable || !m_busAccess)
        return STATUS_INSUFFICIENT_RESOURCES;

    // Notifier i serves decoder i, so the index in an event or property request selects the
    // decoder.
    for (ULONG i = 0; i < device->GetIrDecoderCount(); ++i) {
        auto* notifier = new CIrNotifier(filter, device->GetIrDecoder(i));
        if (!notifier) return STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(AppendNotifier(notifier))) {
            delete notifier;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// The notifiers and their count stay, so a client's event can still be removed through its index
// after the hardware is gone.
void CMainDeviceFilter::ForgetHardware() {
    if (m_eventTable) m_eventTable->ForgetController();
    for (ULONG i = 0; i < m_notifierCount; ++i)
        if (m_notifiers[i]) m_notifiers[i]->ForgetDecoder();
}

NTSTATUS CMainDeviceFilter::Close() {
    delete m_componentAccess;
    delete m_spiAccess;
    delete m_indirectAccess;
    delete m_eventTable; // every handler unregistered first
    m_componentAccess = m_spiAccess = m_indirectAccess = nullptr;
    m_eventTable = nullptr;
    // A notifier still registered with its decoder unregisters before it goes.
    for (ULONG i = 0; i < m_notifierCount; ++i) {
        delete m_notifiers[i];
        m_notifiers[i] = nullptr;
    }
    m_notifierCount = 0;
    return STATUS_SUCCESS;
}
