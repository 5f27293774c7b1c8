// The card's main device filter: one per card, without pins, the service and
// diagnostics door of user-mode tools. Its private property sets give
// register access to any board component by type, SPI transfers, the
// bridge's GPIO, raw transfers on any bridge bus, the bridge's indirect
// registers and its generation; its event sets report remote-control codes
// of the infrared decoders and any bridge interrupt source a tool subscribes
// to.
//
// Everything that reaches hardware needs a caller that holds the load-driver
// privilege (kernel-mode callers pass); a plain application gets
// STATUS_ACCESS_DENIED and nothing reaches the hardware. Counting
// components, the bridge generation, the SPI FIFO size and the infrared code
// sets stay open to every caller.
#pragma once

#include "platform/ks.h"
#include "driver/streaming/FilterContext.h"

class CDeviceEventTable;
class CIrNotifier;

OCQ_DEFINE_GUID(PROPSETID_COMPONENT_ACCESS, 0x8EE0EBA8, 0x7DA6, 0x4AA9, 0xBD, 0x80, 0x87, 0xE7, 0x6B, 0x8A, 0xDB,
                0xC8);
OCQ_DEFINE_GUID(PROPSETID_IR_CODE, 0x9C05908C, 0xE71B, 0x4E4F, 0x96, 0x32, 0x01, 0xBA, 0xDD, 0x5B, 0x6C, 0x24);
OCQ_DEFINE_GUID(PROPSETID_SPI_ACCESS, 0xB990EB3E, 0x83D2, 0x49F7, 0x90, 0x6C, 0x72, 0xF5, 0x14, 0xAA, 0xB5, 0x40);
OCQ_DEFINE_GUID(PROPSETID_BRIDGE_GPIO, 0x8FDF6765, 0x6DB7, 0x4C9B, 0x86, 0x0B, 0x2E, 0x8D, 0xE7, 0x2D, 0x42, 0x0C);
OCQ_DEFINE_GUID(PROPSETID_BUS_RAW, 0xDCDF1D99, 0xAEAC, 0x445C, 0x9C, 0x1F, 0xDE, 0xF8, 0xDF, 0x2D, 0x8C, 0x97);
OCQ_DEFINE_GUID(PROPSETID_INDIRECT_REGISTERS, 0x253673B5, 0x2E3A, 0x4445, 0x9B, 0xA8, 0xE6, 0xB0, 0x31, 0xCC, 0x32,
                0x7D);
OCQ_DEFINE_GUID(EVENTSETID_IR_CODE, 0xDC2231FE, 0x544E, 0x4725, 0x8C, 0x9D, 0xDE, 0x78, 0xD5, 0x24, 0xC0, 0x19);
OCQ_DEFINE_GUID(EVENTSETID_BRIDGE_INTERRUPT, 0x8E3161FC, 0xD1A6, 0x41E0, 0xAF, 0xEE, 0x36, 0x50, 0xEF, 0x83, 0x46,
                0x59);
// The filter's categories: the infrared interface category (cards with an
// infrared port) and the category every main device filter is in.
OCQ_DEFINE_GUID(KSCATEGORY_MAIN_DEVICE_IR, 0x064F8C82, 0x77B2, 0x445E, 0xB8, 0x5D, 0xC4, 0xE2, 0x0F, 0x94, 0x2F,
                0xE1);
OCQ_DEFINE_GUID(KSCATEGORY_MAIN_DEVICE, 0xCC7BFB46, 0xF175, 0x11D1, 0xA3, 0x92, 0x00, 0xE0, 0x29, 0x1F, 0x39, 0x59);

// Property ids.
enum : ULONG {
    COMPONENT_ACCESS_COUNT = 0,
    COMPONENT_ACCESS_REGISTER = 1,
    IR_CODE_LAST = 0,
    SPI_ACCESS_TRANSFER = 0,
    SPI_ACCESS_FIFO_SIZE = 1,
    BRIDGE_GPIO_DIRECTION = 0,
    BRIDGE_GPIO_PIN = 1,
    BRIDGE_GPIO_LEVELS = 2,
    BUS_RAW_GENERATION = 0,
    BUS_RAW_TRANSFER = 1,
    INDIRECT_REGISTERS_ACCESS = 0,
};

// The largest caller buffer a request may name, and the largest sub-address.
constexpr ULONG MAIN_DEVICE_MAX_BUFFER = 4096;
constexpr ULONG MAIN_DEVICE_MAX_SUB_ADDRESS = 4;
// Bridge interrupt source indexes: one event id each.
constexpr ULONG BRIDGE_INTERRUPT_SOURCES = 128;

// Requests: KSPROPERTY, then the fields. Buffer addresses are 32-bit values
// that the driver sign-extends to pointers (the tools are 32-bit programs).
#pragma pack(push, 1)
struct ComponentCountRequest {
    KSPROPERTY Property;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR Reserved[2];
    LONG ResultAddress;  // one byte: the count
    ULONG Pad;
};
struct CallerBufferRef {
    LONG Address;
    ULONG Length;
};
struct ComponentRegisterRequest {
    KSPROPERTY Property;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR Ordinal; // from 1
    UCHAR Reserved;
    CallerBufferRef SubAddress;
    CallerBufferRef Data; // read: the data; write: the property data names it
};
struct IrCodeRequest {
    KSPROPERTY Property;
    UCHAR NotifierIndex;
    UCHAR Reserved[3];
    ULONG BufferLength;
    LONG BufferAddress;
    ULONG Pad;
};
struct SpiRequest {
    KSPROPERTY Property;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR Ordinal; // from 0
    UCHAR Reserved;
    CallerBufferRef Command;
    CallerBufferRef SubAddress;
    CallerBufferRef Data; // read: the data; write: the property data names it
};
struct SpiFifoRequest {
    KSPROPERTY Property;
    ULONG TypeMask;
    USHORT SubType;
    UCHAR Ordinal;
    UCHAR Reserved;
};
struct GpioRequest {
    KSPROPERTY Property;
    UCHAR Reserved[6];
    UCHAR Enable;
    UCHAR Pin;
    ULONG Mask;
    ULONG Pad;
};
struct GenerationRequest {
    KSPROPERTY Property;
    LONG ResultAddress; // one byte: 2, or 3 for the 5631
    ULONG Pad;
};
struct BusRawRequest {
    KSPROPERTY Property;
    UCHAR BusIndex;
    UCHAR DeviceAddress;
    UCHAR Reserved[2];
    CallerBufferRef SubAddress;
    CallerBufferRef Data;
    ULONG Pad;
};
struct IndirectRequest {
    KSPROPERTY Property;
    CallerBufferRef Address;
    CallerBufferRef Data;
};
// Event data after KSEVENTDATA.
struct IrCodeEventData {
    KSEVENTDATA Event;
    USHORT ClientParameter; // the protocol the decoder is set up for
    UCHAR NotifierIndex;
    UCHAR Reserved[5];
};
struct BridgeInterruptEventData {
    KSEVENTDATA Event;
    UCHAR SourceIndex;
    UCHAR Reserved[3];
    ULONG Mode; // the registration mode of the controller (0, 1, 2)
};
#pragma pack(pop)

static_assert(sizeof(ComponentCountRequest) == 40, "component count request");
static_assert(sizeof(ComponentRegisterRequest) == 48, "component register request");
static_assert(sizeof(IrCodeRequest) == 40, "infrared code request");
static_assert(sizeof(SpiRequest) == 56, "SPI request");
static_assert(sizeof(SpiFifoRequest) == 32, "SPI FIFO request");
static_assert(sizeof(GpioRequest) == 40, "GPIO request");
static_assert(sizeof(GenerationRequest) == 32, "generation request");
static_assert(sizeof(BusRawRequest) == 48, "raw bus request");
static_assert(sizeof(IndirectRequest) == 40, "indirect register request");
static_assert(offsetof(IrCodeEventData, ClientParameter) == 32 && offsetof(IrCodeEventData, NotifierIndex) == 34,
              "infrared event data");
static_assert(sizeof(IrCodeEventData) == 40, "infrared event data is 40 bytes");
static_assert(offsetof(BridgeInterruptEventData, SourceIndex) == 32 && offsetof(BridgeInterruptEventData, Mode) == 36,
              "bridge interrupt event data");

// The two static descriptors: with the infrared interface category (cards
// with an infrared port) and without it. Each card's factory works on a copy.
extern const KSFILTER_DESCRIPTOR MainDeviceFilterDescriptorIr;
extern const KSFILTER_DESCRIPTOR MainDeviceFilterDescriptor;

class CMainDeviceFilter : public CFilterContext {
public:
    CMainDeviceFilter() = default;
    // Deletes the bus-access context and frees the notifier list.
    ~CMainDeviceFilter() override;

    // STATUS_UNSUCCESSFUL without the filter's device or its OS services;
    // STATUS_INSUFFICIENT_RESOURCES when a member cannot be made. Makes one
    // infrared notifier per infrared decoder of the card. Claims no path.
    NTSTATUS Init(PKSFILTER filter);
    // Deletes the contexts and the event table (every interrupt handler
    // unregistered) and every notifier (unregistered from its decoder first
    // while enabled). Always success.
    NTSTATUS Close();
    // The card's hardware is released while the filter is open (a removal):
    // the bridge-interrupt sinks and the infrared notifiers forget the
    // interrupt controller and the decoders before these go.
    void ForgetHardware();

    CKsContext* ComponentContext() const { return m_componentAccess; }
    CKsContext* SpiContext() const { return m_spiAccess; }
    CKsContext* IndirectContext() const { return m_indirectAccess; }
    CDeviceEventTable* EventTable() const { return m_eventTable; }
    CKsContext* BusContext() const { return m_busAccess; }
    ULONG NotifierCount() const { return m_notifierCount; }
    // The notifier of an index, or null beyond the list.
    CIrNotifier* Notifier(ULONG index) const;

private:
    NTSTATUS AppendNotifier(CIrNotifier* notifier);

    CKsContext* m_componentAccess = nullptr;
    CKsContext* m_spiAccess = nullptr;
    CKsContext* m_indirectAccess = nullptr;
    CDeviceEventTable* m_eventTable = nullptr;
    CKsContext* m_busAccess = nullptr;
    CIrNotifier** m_notifiers = nullptr;
    ULONG m_notifierCount = 0;
    ULONG m_notifierCapacity = 0;
};

// Whether a filter is a main device filter.
bool IsMainDeviceFilter(PKSFILTER filter);
// The filter context of an IRP's filter, or null.
CMainDeviceFilter* MainDeviceFilterOf(PIRP irp);
CMainDeviceFilter* MainDeviceFilterOf(PKSFILTER filter);

// Whether the IRP's caller may reach hardware: a kernel-mode request, or a
// caller that holds the load-driver privilege.
bool CallerMayAccessHardware(PIRP irp);

// Property handlers (MainDeviceProperties.cpp, IrNotifier.cpp).
NTSTATUS ComponentCountGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS ComponentRegisterGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS ComponentRegisterSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS IrCodeGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SpiTransferGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SpiTransferSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SpiFifoSizeGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GpioGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GpioSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BridgeGenerationGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BusRawGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS BusRawSet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS IndirectRegisterGet(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS IndirectRegisterSet(PIRP irp, PKSIDENTIFIER request, PVOID data);

// Event handlers (IrNotifier.cpp, DeviceEventTable.cpp).
NTSTATUS IrCodeEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
void IrCodeEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);
NTSTATUS BridgeInterruptEventAdd(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY entry);
void BridgeInterruptEventRemove(PFILE_OBJECT fileObject, PKSEVENT_ENTRY entry);
