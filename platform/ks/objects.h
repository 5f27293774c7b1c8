// Kernel-streaming stand-in: device, filter factory, filter and pin objects,
// their descriptors and dispatch tables, gates, and the COM-style interfaces
// the framework hands out (reference clock, device functions).
#pragma once

#include "platform/ks/core.h"
#include "platform/nt/power.h"

// Declares what a driver fills in and what the framework gives back. Static descriptors nest from
// device to filter to pin and point to dispatch tables of callbacks, while the live objects point
// back to their descriptor and carry a bag and a Context for driver state. Callbacks receive the
// live object, and filter processing gets an index of process pins that leads to the stream data.
// Descriptors are reached through const pointers and must outlive the objects that refer to them.
typedef PVOID KSOBJECT_BAG;
typedef struct _KSDEVICE KSDEVICE, *PKSDEVICE;
typedef const KSDEVICE* PCKSDEVICE;
typedef struct _KSFILTERFACTORY KSFILTERFACTORY, *PKSFILTERFACTORY;
typedef struct _KSFILTER KSFILTER, *PKSFILTER;
typedef const KSFILTER* PCKSFILTER;
typedef struct _KSPROCESSPIN_INDEXENTRY KSPROCESSPIN_INDEXENTRY, *PKSPROCESSPIN_INDEXENTRY;

// --- gates -------------------------------------------------------------------
// A gate is open while Count > 0. Turning an AND gate's input off makes the
// count drop; an input turned on again raises it. A gate passes its transitions
// to its NextGate when it changes between open and closed.
typedef struct _KSGATE KSGATE, *PKSGATE;
struct _KSGATE {
    // Signed, because several inputs can be off at once: from 1, two inputs turned off leave -1,
    // and both must come back on before the gate opens again.
    LONG Count;
    PKSGATE NextGate;
};

// --- COM-style interfaces ---------------------------------------------------
// The framework hands out C++ interfaces with the IUnknown shape.
struct IUnknown {
    // A successful query hands back a counted reference, which the caller gives up with Release.
    virtual NTSTATUS QueryInterface(const GUID& InterfaceId, PVOID* Interface) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual: clients can't delete through the interface and must call Release,
    // and no destructor entry joins the virtual function table.
    ~IUnknown() = default;
};
typedef IUnknown* PUNKNOWN;

// The pin's reference clock: time in 100 ns units.
struct IKsReferenceClock : IUnknown {
    virtual LONGLONG GetTime() = 0;
    virtual LONGLONG GetPhysicalTime() = 0;
    // Returns the clock time and stores the matching system time, so the two can be related
    // without a gap between separate reads.
    virtual LONGLONG GetCorrelatedTime(PLONGLONG SystemTime) = 0;
    virtual LONGLONG GetCorrelatedPhysicalTime(PLONGLONG SystemTime) = 0;
    virtual NTSTATUS GetResolution(PKSRESOLUTION Resolution) = 0;
    virtual NTSTATUS GetState(PKSSTATE State) = 0;

protected:
    // Repeated here because the implicit destructor of a derived interface would be public and
    // allow deletion through this type.
    ~IKsReferenceClock() = default;
};
typedef IKsReferenceClock* PIKSREFERENCECLOCK;

typedef struct _DMA_ADAPTER DMA_ADAPTER, *PDMA_ADAPTER;
typedef struct _DEVICE_DESCRIPTION DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;
// The same type under another name, so a PDMA_ADAPTER can be passed to RegisterAdapterObjectEx
// without a cast.
typedef DMA_ADAPTER ADAPTER_OBJECT, *PADAPTER_OBJECT;

// Device services reached through the device's outer unknown.
struct IKsDeviceFunctions : IUnknown {
    // Gives the framework the DMA adapter it needs for pins that set KSPIN_FLAG_GENERATE_MAPPINGS,
    // so register it before such pins stream. The byte count caps one mapping, and the stride is
    // the distance between mapping table entries, which leaves room for driver data after each.
    virtual NTSTATUS RegisterAdapterObjectEx(PADAPTER_OBJECT AdapterObject,
                                             PDEVICE_DESCRIPTION DeviceDescription,
                                             ULONG NumberOfMapRegisters,
                                             ULONG MaxMappingsByteCount,
                                             ULONG MappingTableStride) = 0;

protected:
    ~IKsDeviceFunctions() = default;
};
typedef IKsDeviceFunctions* PIKSDEVICEFUNCTIONS;

// --- dispatch tables ---------------------------------------------------------
typedef NTSTATUS (*PFNKSDEVICECREATE)(PKSDEVICE Device);
// Translated resources are the ones to map and connect to; the untranslated list holds the same
// resources as the bus sees them.
typedef NTSTATUS (*PFNKSDEVICEPNPSTART)(PKSDEVICE Device, PIRP Irp,
                                        PCM_RESOURCE_LIST TranslatedResourceList,
                                        PCM_RESOURCE_LIST UntranslatedResourceList);
typedef NTSTATUS (*PFNKSDEVICE)(PKSDEVICE Device);
typedef NTSTATUS (*PFNKSDEVICEIRP)(PKSDEVICE Device, PIRP Irp);
// Has no status to return, so the Stop and Remove steps that use it can't refuse; the matching
// Query callbacks can.
typedef void (*PFNKSDEVICEIRPVOID)(PKSDEVICE Device, PIRP Irp);
typedef NTSTATUS (*PFNKSDEVICEQUERYCAPABILITIES)(PKSDEVICE Device, PIRP Irp,
                                                 PDEVICE_CAPABILITIES Capabilities);
// The target state comes before the current one, for device and system alike. Each pair shares a
// type, so swapped arguments would compile unnoticed.
typedef NTSTATUS (*PFNKSDEVICEQUERYPOWER)(PKSDEVICE Device, PIRP Irp,
                                          DEVICE_POWER_STATE DeviceTo,
                                          DEVICE_POWER_STATE DeviceFrom,
                                          SYSTEM_POWER_STATE SystemTo,
                                          SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
typedef void (*PFNKSDEVICESETPOWER)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To,
                                    DEVICE_POWER_STATE From);

typedef struct {
    // Positional initialisers depend on this member order, and a null entry means the driver has
    // no callback for that step.
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
} KSDEVICE_DISPATCH, *PKSDEVICE_DISPATCH;

typedef NTSTATUS (*PFNKSFILTERIRP)(PKSFILTER Filter, PIRP Irp);
typedef NTSTATUS (*PFNKSFILTERPROCESS)(PKSFILTER Filter, PKSPROCESSPIN_INDEXENTRY Index);
// Returns a status despite its name, unlike PFNKSPINVOID.
typedef NTSTATUS (*PFNKSFILTERVOID)(PKSFILTER Filter);

typedef struct {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    // For processing centred on the filter, where one call sees the data of all pins through
    // Index; otherwise the Process callback of the pin is used.
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
} KSFILTER_DISPATCH, *PKSFILTER_DISPATCH;

typedef NTSTATUS (*PFNKSPINIRP)(PKSPIN Pin, PIRP Irp);
typedef NTSTATUS (*PFNKSPIN)(PKSPIN Pin);
typedef void (*PFNKSPINVOID)(PKSPIN Pin);
// ToState precedes FromState. Streams move one step at a time through stop, acquire, pause and
// run, upwards and downwards.
typedef NTSTATUS (*PFNKSPINSETDEVICESTATE)(PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);
// The proposed format is already in Pin->ConnectionFormat when this runs; OldFormat is null for
// the first format of a new pin. Refusing with STATUS_NO_MATCH lets another range be tried.
typedef NTSTATUS (*PFNKSPINSETDATAFORMAT)(PKSPIN Pin, PKSDATAFORMAT OldFormat,
                                          PKSMULTIPLE_ITEM OldAttributeList,
                                          const KSDATARANGE* DataRange,
                                          const KSDATARANGE* AttributeRange);
typedef void (*PFNKSPINFRAMERETURN)(PKSPIN Pin);

typedef struct {
    // The entries are untyped, so the compiler can't check the signature of a function stored
    // here.
    PVOID SetTimer;
    PVOID CancelTimer;
    PVOID CorrelatedTime;
    PVOID Resolution;
} KSCLOCK_DISPATCH, *PKSCLOCK_DISPATCH;

typedef struct {
    PVOID InitializeAllocator;
    PVOID DeleteAllocator;
    PVOID Allocate;
    PVOID Free;
} KSALLOCATOR_DISPATCH, *PKSALLOCATOR_DISPATCH;

typedef struct {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
} KSPIN_DISPATCH, *PKSPIN_DISPATCH;

// Data intersection: called with the caller's range and a matching range of
// the pin. BufferSize 0 asks for the size (STATUS_BUFFER_OVERFLOW with
// *DataSize); STATUS_NO_MATCH lets the framework try the next range.
typedef NTSTATUS (*PFNKSINTERSECTHANDLEREX)(PVOID Context, PIRP Irp, PKSP_PIN Pin,
                                            PKSDATARANGE DataRange,
                                            PKSDATARANGE MatchingDataRange,
                                            ULONG DataBufferSize, PVOID Data,
                                            PULONG DataSize);

// --- descriptors -------------------------------------------------------------
typedef struct {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    // An array of pointers, not of ranges, because ranges vary in size: KS_DATARANGE_VIDEO is
    // longer than the KSDATARANGE it starts with.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    // A positional initialiser sets Reserved, and 0 there makes ConstrainedDataRangesCount 0. On a
    // 64-bit build the pointer lies beyond Reserved, at offset 8 of the union.
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

typedef struct _KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    // The limit per filter instance; KSINSTANCE_INDETERMINATE lifts it. InstancesNecessary is the
    // number that must exist before the filter can work.
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
} KSPIN_DESCRIPTOR_EX, *PKSPIN_DESCRIPTOR_EX;

#define KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING 0x00000002
#define KSPIN_FLAG_CRITICAL_PROCESSING 0x00000004
#define KSPIN_FLAG_HYPERCRITICAL_PROCESSING 0x00000008
#define KSPIN_FLAG_ASYNCHRONOUS_PROCESSING 0x00000010
#define KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING 0x00000020
#define KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL 0x00000040
#define KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING 0x00000080
#define KSPIN_FLAG_ENFORCE_FIFO 0x00000100
#define KSPIN_FLAG_GENERATE_MAPPINGS 0x00000200
#define KSPIN_FLAG_DISTINCT_TRAILING_EDGE 0x00000400
#define KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY 0x00010000
#define KSPIN_FLAG_SPLITTER 0x00020000
// This and the next flag ask for opposite things, so a pin sets at most one of them.
#define KSPIN_FLAG_USE_STANDARD_TRANSPORT 0x00040000
#define KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT 0x00080000
#define KSPIN_FLAG_FIXED_FORMAT 0x00100000
#define KSPIN_FLAG_GENERATE_EOS_EVENTS 0x00200000
// Combines two flags into 0x00210000, so test it by comparing the masked value, not for nonzero.
#define KSPIN_FLAG_RENDERER (KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_EOS_EVENTS)
#define KSPIN_FLAG_IMPLEMENT_CLOCK 0x00400000
#define KSPIN_FLAG_SOME_FRAMES_REQUIRED_FOR_PROCESSING 0x00800000
#define KSPIN_FLAG_PROCESS_IF_ANY_IN_RUN_STATE 0x01000000

#define KSINSTANCE_INDETERMINATE ((ULONG)-1)

typedef struct {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
    PVOID Alignment;
} KSNODE_DESCRIPTOR, *PKSNODE_DESCRIPTOR;

#define KSFILTER_DESCRIPTOR_VERSION ((ULONG)-1)
// Filter flags have their own numbering: 0x00000002 is critical processing here but dispatch-level
// processing for a pin.
#define KSFILTER_FLAG_DISPATCH_LEVEL_PROCESSING 0x00000001
#define KSFILTER_FLAG_CRITICAL_PROCESSING 0x00000002
#define KSFILTER_FLAG_HYPERCRITICAL_PROCESSING 0x00000004
#define KSFILTER_FLAG_RECEIVE_ZERO_LENGTH_SAMPLES 0x00000008
#define KSFILTER_FLAG_DENY_USERMODE_ACCESS 0x80000000

typedef struct _KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    // The distance in bytes between descriptors, which lets a driver append its own members to
    // KSPIN_DESCRIPTOR_EX. Step by this size, since ordinary array indexing would miss the next
    // element; NodeDescriptorSize works alike.
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    // Holds the GUIDs by value, whereas a pin's Category is a pointer to one.
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
} KSFILTER_DESCRIPTOR, *PKSFILTER_DESCRIPTOR;

#define KSDEVICE_DESCRIPTOR_VERSION 0x100
#define KSDEVICE_FLAG_ENABLE_REMOTE_WAKEUP 0x00000001
#define KSDEVICE_FLAG_LOWPOWER_PASSTHROUGH 0x00000002

typedef struct {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    // An array of pointers, so the descriptors can be separate constants.
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
} KSDEVICE_DESCRIPTOR, *PKSDEVICE_DESCRIPTOR;

// --- objects -----------------------------------------------------------------
struct _KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    // Items placed in the bag are released with the object, which suits allocations that must last
    // exactly as long as it does.
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    // The next lower object in the stack, where requests are passed on; PhysicalDeviceObject
    // identifies the device instead, as when registering interfaces.
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

struct _KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

// Stands for one open of the filter, so Context here is per client, while the factory's Context is
// shared by its filters.
struct _KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct _KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    // The index of the pin's descriptor in the filter, so instances of the same pin type share it.
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    KSPRIORITY ConnectionPriority;
    // Points to a header that a longer format may follow; check its specifier and size before
    // casting.
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    // Must cover the KSSTREAM_HEADER and any extension, such as KS_FRAME_INFO, for the extension
    // to travel with frames.
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    // The state the device has reached, whereas ClientState is the one the client asked for; they
    // can differ during a transition.
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
};

typedef struct _KSPROCESSPIN KSPROCESSPIN, *PKSPROCESSPIN;
struct _KSPROCESSPIN {
    PKSPIN Pin;
    PKSSTREAM_POINTER StreamPointer;
    // Set when input and output share one buffer, so a transform can work in place without
    // copying.
    PKSPROCESSPIN InPlaceCounterpart;
    PKSPROCESSPIN DelegateBranch;
    PKSPROCESSPIN CopySource;
    PVOID Data;
    ULONG BytesAvailable;
    // Written by the Process callback to report progress, and at most BytesAvailable.
    ULONG BytesUsed;
    ULONG Flags;
    BOOLEAN Terminate;
};

// The index has one entry per pin id, so Index[id].Pins[i] is instance i of that pin. Check Count
// first, since it is 0 when no instance takes part.
struct _KSPROCESSPIN_INDEXENTRY {
    PKSPROCESSPIN* Pins;
    ULONG Count;
};

typedef enum { KsObjectTypeDevice, KsObjectTypeFilterFactory, KsObjectTypeFilter, KsObjectTypePin } KSOBJECTTYPE;

typedef void (*PFNKSFILTERFACTORYPOWER)(PKSFILTERFACTORY FilterFactory,
                                        DEVICE_POWER_STATE State);
// Receives just the data pointer, so whatever the clean-up needs must be reachable from the data.
typedef void (*PFNKSFREE)(PVOID Data);
