// Kernel-streaming stand-in: identifiers, formats, stream headers, states and
// the automation structures (properties, methods, events).
//
// Layouts follow the published x64 ones; the size table lives in
// platform/src/ks/LayoutChecks.cpp.
#pragma once

#include "platform/ks/guiddef.h"
#include "platform/nt/types.h"

// Defines the binary contract between a driver, the framework and its callers: fixed layouts, flag
// values and initialiser macros, with no executable code. A request begins with a KSIDENTIFIER;
// Set and Id pick an item from a KSAUTOMATION_TABLE by way of its set arrays, and Flags tells
// which operation is wanted. Stream data takes another path: a KSSTREAM_HEADER describes each
// buffer, and a KSSTREAM_POINTER gives the driver its position in the frame. Field order, widths
// and padding are part of the contract, so a member cannot be moved or resized without breaking
// callers and the positional table macros.
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _CM_RESOURCE_LIST CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;
typedef struct _DEVICE_CAPABILITIES DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// --- identifiers -------------------------------------------------------------
typedef struct {
    // The union with a LONGLONG forces 8-byte alignment, which a GUID and two ULONGs alone would
    // not have. The size is 16 + 4 + 4 = 24 bytes.
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;

// These are aliases of one type, so the compiler does not catch a method request passed where a
// property is expected. Only the kind of request tells how Flags must be read: 0x00000001 is get,
// read or enable.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
typedef KSIDENTIFIER KSPIN_INTERFACE, *PKSPIN_INTERFACE;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;

// The identifier comes first, so a pointer to the node request is also a valid PKSPROPERTY. A
// handler may read NodeId only when the request is at least 32 bytes long, not the 24 of a bare
// KSPROPERTY.
typedef struct {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE, KSNODEPROPERTY, *PKSNODEPROPERTY;

typedef struct {
    KSMETHOD Method;
    ULONG NodeId;
    ULONG Reserved;
} KSM_NODE, *PKSM_NODE;

typedef struct {
    KSEVENT Event;
    ULONG NodeId;
    ULONG Reserved;
} KSE_NODE, *PKSE_NODE;

// Has the same shape as KSP_NODE, with the pin number at offset 24 where that one has the node
// number. Nothing in the bytes tells the two apart; the property addressed decides which applies.
typedef struct {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
} KSP_PIN, *PKSP_PIN;

// Heads a variable-length list. Size counts the bytes of the whole list including this 8-byte
// header, so three 24-byte items give Size 80 and Count 3.
typedef struct {
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;
// Stands in FromNode or ToNode for the filter itself, in which case the matching pin field is a
// pin of the filter rather than of a node. The cast keeps the comparison with ULONG fields
// unsigned: 0xFFFFFFFF.
#define KSFILTER_NODE ((ULONG)-1)
#define KSALL_NODES ((ULONG)-1)

typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;

// Request flags of properties, methods and events.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
// Asks what the property supports instead of reading or writing its value, so a support handler
// must look at Flags before it treats Data as a value.
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000
#define KSPROPERTY_TYPE_SERIALIZERAW 0x00002000
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000
#define KSPROPERTY_TYPE_SERIALIZESIZE 0x00008000
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000
// Marks a request addressed to a node. It is combined with an operation bit, so compare the
// operation after masking this one out: a node get carries 0x10000001.
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

#define KSMETHOD_TYPE_NONE 0x00000000
#define KSMETHOD_TYPE_READ 0x00000001
#define KSMETHOD_TYPE_WRITE 0x00000002
// Equals READ | WRITE, so a test with & also matches a plain read or write. Mask both bits and
// compare for equality to recognise a modify.
#define KSMETHOD_TYPE_MODIFY 0x00000003
#define KSMETHOD_TYPE_SOURCE 0x00000004
#define KSMETHOD_TYPE_SEND 0x00000001
#define KSMETHOD_TYPE_SETSUPPORT 0x00000100
#define KSMETHOD_TYPE_BASICSUPPORT 0x00000200
#define KSMETHOD_TYPE_TOPOLOGY 0x10000000

#define KSEVENT_TYPE_ENABLE 0x00000001
// A modifier combined with KSEVENT_TYPE_ENABLE: a one-shot enable carries 0x00000003.
#define KSEVENT_TYPE_ONESHOT 0x00000002
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004
#define KSEVENT_TYPE_SETSUPPORT 0x00000100
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200
#define KSEVENT_TYPE_QUERYBUFFER 0x00000400
#define KSEVENT_TYPE_TOPOLOGY 0x10000000

// --- property descriptions (basic support) -----------------------------------
typedef struct {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;

// The three member kinds are numbers, not bits: VALUES (3) equals RANGES | STEPPEDRANGES. Compare
// MembersFlags for equality.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004

// The form that travels in a basic-support reply: the members follow the header in the buffer.
// KSPROPERTY_MEMBERSLIST starts with the same four fields but ends in a pointer, which would mean
// nothing to a caller in another address space.
typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;

// Both views share the same 8 bytes, so the property's type must decide which to read: a
// SignedMinimum of -1 appears as an UnsignedMinimum of 4294967295.
typedef union {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

typedef union {
    struct {
        LONGLONG SignedMinimum;
        LONGLONG SignedMaximum;
    };
    struct {
        ULONGLONG UnsignedMinimum;
        ULONGLONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONGLONG, *PKSPROPERTY_BOUNDS_LONGLONG;

// Legal values start at the minimum and advance by SteppingDelta: bounds 0 to 100 with a delta of
// 25 allow 0, 25, 50, 75 and 100.
typedef struct {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;

typedef struct {
    ULONGLONG SteppingDelta;
    KSPROPERTY_BOUNDS_LONGLONG Bounds;
} KSPROPERTY_STEPPING_LONGLONG, *PKSPROPERTY_STEPPING_LONGLONG;

typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
    const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;

// The driver's static description of a property's type and legal values, referenced from
// KSPROPERTY_ITEM. It holds pointers, so it has to be converted to KSPROPERTY_DESCRIPTION and
// member headers before it goes to a caller.
typedef struct {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
} KSPROPERTY_VALUES, *PKSPROPERTY_VALUES;

// --- events ------------------------------------------------------------------
#define KSEVENTF_EVENT_HANDLE 0x00000001
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002
#define KSEVENTF_EVENT_OBJECT 0x00000004
#define KSEVENTF_SEMAPHORE_OBJECT 0x00000008
#define KSEVENTF_DPC 0x00000010
#define KSEVENTF_WORKITEM 0x00000020
#define KSEVENTF_KSWORKITEM 0x00000080

typedef struct {
    ULONG NotificationType;
    // NotificationType selects the valid arm; reading another one reinterprets a handle as an
    // object pointer or the reverse. The Alignment arm keeps the union at 24 bytes, which with the
    // type and its padding makes 32.
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct {
            PVOID Event;
            KPRIORITY Increment;
            ULONG_PTR Reserved;
        } EventObject;
        struct {
            PVOID Semaphore;
            KPRIORITY Increment;
            LONG Adjustment;
        } SemaphoreObject;
        struct {
            ULONG_PTR Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
} KSEVENTDATA, *PKSEVENTDATA;

// --- data formats and ranges -------------------------------------------------
typedef union {
    struct {
        // Counts the whole format, not just this 64-byte head: a format with an 88-byte body has
        // FormatSize 152. Check it against the supplied buffer before reading the body.
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    // Gives the format 8-byte alignment, as in KSIDENTIFIER. Since KSDATAFORMAT and KSDATARANGE
    // are one type, swapping a range and a format is not a compile error.
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;

#define KSDATAFORMAT_ATTRIBUTES 0x00000002
#define KSDATARANGE_ATTRIBUTES 0x00000002
#define KSDATARANGE_REQUIRED_ATTRIBUTES 0x00000004

// --- time and stream headers -------------------------------------------------
typedef struct {
    // The time in 100 ns units is Time * Numerator / Denominator. With a 90 kHz count, Time 90000,
    // Numerator 1000 and Denominator 9 give 10,000,000, one second. A zero Denominator must be
    // ruled out before dividing.
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
} KSTIME, *PKSTIME;

// Size lets a header carry format-specific bytes after these 56, so step from one header to the
// next by Size and not by sizeof. FrameExtent is the capacity of Data and DataUsed the bytes that
// hold content, so DataUsed must not exceed FrameExtent.
typedef struct {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
} KSSTREAM_HEADER, *PKSSTREAM_HEADER;

#define KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT 0x00000001
#define KSSTREAM_HEADER_OPTIONSF_PREROLL 0x00000002
#define KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY 0x00000004
#define KSSTREAM_HEADER_OPTIONSF_TYPECHANGED 0x00000008
// PresentationTime has meaning only with this bit set, and Duration only with DURATIONVALID. A
// zero time is a legal time, so the value alone cannot tell.
#define KSSTREAM_HEADER_OPTIONSF_TIMEVALID 0x00000010
#define KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY 0x00000040
#define KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE 0x00000080
#define KSSTREAM_HEADER_OPTIONSF_DURATIONVALID 0x00000100
#define KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM 0x00000200
#define KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA 0x80000000

typedef struct {
    LONGLONG Granularity;
    LONGLONG Error;
} KSRESOLUTION, *PKSRESOLUTION;

// --- states ------------------------------------------------------------------
typedef enum { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;
typedef enum { KSRESET_BEGIN, KSRESET_END } KSRESET;
// Starts at 1, so a zeroed field matches neither direction. The direction is seen from the filter:
// IN takes data from the client, OUT delivers it.
typedef enum { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT } KSPIN_DATAFLOW, *PKSPIN_DATAFLOW;
typedef enum {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE
} KSPIN_COMMUNICATION, *PKSPIN_COMMUNICATION;

typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY, *PKSPRIORITY;
// The classes are ordered as unsigned numbers. Stored in a signed 32-bit type, HIGH and EXCLUSIVE
// would turn negative and sort below LOW.
#define KSPRIORITY_LOW 0x00000001
#define KSPRIORITY_NORMAL 0x40000000
#define KSPRIORITY_HIGH 0x80000000
#define KSPRIORITY_EXCLUSIVE 0xFFFFFFFF

// The request that creates a pin: followed by its KSDATAFORMAT (and format body).
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    // Padding after PinId puts this handle at offset 56 and makes the structure 72 bytes, so the
    // format that follows starts 8-byte aligned. It names the sink pin when a source pin is being
    // connected, and is null for a pin used directly by an application.
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

// --- allocator framing -------------------------------------------------------
typedef struct {
    union {
        ULONG OptionsFlags;
        ULONG RequirementsFlags;
    };
    ULONG PoolType;
    ULONG Frames;
    ULONG FrameSize;
    ULONG FileAlignment;
    ULONG Reserved;
} KSALLOCATOR_FRAMING, *PKSALLOCATOR_FRAMING;

#define KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER 0x00000001
#define KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY 0x00000002
#define KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY 0x00000004
#define KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE 0x00000008
// Shares one flag word with the KSALLOCATOR_FLAG values, whose bits do not overlap the requirement
// bits, so both groups can be combined.
#define KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY 0x80000000
#define KSALLOCATOR_FLAG_PARTIAL_READ_SUPPORT 0x00000010
#define KSALLOCATOR_FLAG_DEVICE_SPECIFIC 0x00000020
#define KSALLOCATOR_FLAG_CAN_ALLOCATE 0x00000040
#define KSALLOCATOR_FLAG_INSIST_ON_FRAMESIZE_RATIO 0x00000080

typedef struct {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
} KS_FRAMING_RANGE, *PKS_FRAMING_RANGE;

typedef struct {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
} KS_FRAMING_RANGE_WEIGHTED, *PKS_FRAMING_RANGE_WEIGHTED;

typedef struct {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
} KS_COMPRESSION, *PKS_COMPRESSION;

typedef struct {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    union {
        ULONG FileAlignment;
        LONG FramePitch;
    };
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
} KS_FRAMING_ITEM, *PKS_FRAMING_ITEM;

// FramingItem is a variable-length tail declared with one element. For n items the size is 24 + 88
// * n bytes, so two need 200; sizeof covers only one, and CountItems gives the real number.
typedef struct {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
} KSALLOCATOR_FRAMING_EX, *PKSALLOCATOR_FRAMING_EX;

// --- mappings and stream pointers -------------------------------------------
// One physical fragment of a frame; generated mappings never cross a page.
typedef struct {
    PHYSICAL_ADDRESS PhysicalAddress;
    // Fragments need not fill a page: 6000 bytes starting 3000 bytes into a 4096-byte page split
    // into 1096, 4096 and 808. Hardware descriptors must use each count as given.
    ULONG ByteCount;
    ULONG Alignment;
} KSMAPPING, *PKSMAPPING;

// Which arm is valid depends on whether the pin has mappings generated; Count and Remaining are
// then in mappings, otherwise in bytes. Count is the total and Remaining what is left: after 1000
// of 4096 bytes, Remaining is 3096.
typedef struct {
    union {
        PUCHAR Data;
        PKSMAPPING Mappings;
    };
    ULONG Count;
    ULONG Remaining;
} KSSTREAM_POINTER_OFFSET, *PKSSTREAM_POINTER_OFFSET;

typedef struct _KSPIN KSPIN, *PKSPIN;
typedef const KSPIN* PCKSPIN;

typedef struct _KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    // Points at OffsetIn or OffsetOut of the same structure, according to the data flow. A copy
    // made by assignment would therefore still refer to the original's offsets.
    PKSSTREAM_POINTER_OFFSET Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
} KSSTREAM_POINTER, *PKSSTREAM_POINTER;

// The frame's data and header may be touched only while the pointer is locked; unlocked, the frame
// can be cancelled and go away.
typedef enum {
    KSSTREAM_POINTER_STATE_UNLOCKED = 0,
    KSSTREAM_POINTER_STATE_LOCKED
} KSSTREAM_POINTER_STATE;

// --- automation tables -------------------------------------------------------
typedef struct _KSEVENT_ENTRY KSEVENT_ENTRY, *PKSEVENT_ENTRY;

// One signature serves get, set, method and support handlers, so the table slot decides whether
// Data is input or output. Its length is not a parameter and has to come from the Irp.
typedef NTSTATUS (*PFNKSHANDLER)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
typedef NTSTATUS (*PFNKSADDEVENT)(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);
typedef void (*PFNKSREMOVEEVENT)(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry);

// The BOOLEAN arms overlay the low byte of the handler pointer. A handler at an address ending in
// 00 reads as FALSE through GetSupported, so test the pointer itself when the table holds
// handlers.
typedef struct {
    ULONG PropertyId;
    union {
        PFNKSHANDLER GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    // Smallest request and data sizes the item accepts. A handler that casts Request to KSP_NODE
    // needs 32 here; with 24 a short request would let it read NodeId past the end.
    ULONG MinProperty;
    ULONG MinData;
    union {
        PFNKSHANDLER SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    const KSPROPERTY_VALUES* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
} KSPROPERTY_ITEM, *PKSPROPERTY_ITEM;

// The handlers are untyped, unlike those of KSPROPERTY_ITEM, so the compiler cannot check their
// signature.
typedef struct {
    ULONG PropertyId;
    union {
        PVOID GetPropertyHandler;
        BOOLEAN GetSupported;
    };
    union {
        PVOID SetPropertyHandler;
        BOOLEAN SetSupported;
    };
    ULONG Reserved;
} KSFASTPROPERTY_ITEM, *PKSFASTPROPERTY_ITEM;

typedef struct {
    // The GUID is held by address, so it must live as long as the table.
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const KSFASTPROPERTY_ITEM* FastIoTable;
} KSPROPERTY_SET, *PKSPROPERTY_SET;

typedef struct {
    ULONG MethodId;
    union {
        PFNKSHANDLER MethodHandler;
        BOOLEAN MethodSupported;
    };
    ULONG MinMethod;
    ULONG MinData;
    PFNKSHANDLER SupportHandler;
    ULONG Flags;
} KSMETHOD_ITEM, *PKSMETHOD_ITEM;

typedef struct {
    ULONG MethodId;
    union {
        PVOID MethodHandler;
        BOOLEAN MethodSupported;
    };
} KSFASTMETHOD_ITEM, *PKSFASTMETHOD_ITEM;

typedef struct {
    const GUID* Set;
    ULONG MethodsCount;
    const KSMETHOD_ITEM* MethodItem;
    ULONG FastIoCount;
    const KSFASTMETHOD_ITEM* FastIoTable;
} KSMETHOD_SET, *PKSMETHOD_SET;

typedef struct {
    ULONG EventId;
    ULONG DataInput;
    // Bytes wanted beyond sizeof(KSEVENT_ENTRY) for the driver's own data. A handler that casts
    // the entry to a larger structure needs the difference here, or it writes past the allocation.
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
} KSEVENT_ITEM, *PKSEVENT_ITEM;

typedef struct {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
} KSEVENT_SET, *PKSEVENT_SET;

// An enabled event. The framework allocates it (followed by the item's
// ExtraEntryData bytes) and links it into the object's event list; remove
// handlers unlink it from its list themselves.
struct _KSEVENT_ENTRY {
    // Being first, it has the same address as the entry. While walking the list, fetch the next
    // link before removing an entry, since removal invalidates this one.
    LIST_ENTRY ListEntry;
    PVOID Object;
    PVOID DpcItem;
    PKSEVENTDATA EventData;
    ULONG NotificationType;
    const KSEVENT_SET* EventSet;
    const KSEVENT_ITEM* EventItem;
    PFILE_OBJECT FileObject;
    ULONG SemaphoreAdjustment;
    ULONG Reserved;
    ULONG Flags;
};
// ONESHOT and BUFFERED have the same values as the matching KSEVENT_TYPE bits, but 1 means enable
// there and deleted here. Request flags must be masked before they are stored in an entry.
#define KSEVENT_ENTRY_DELETED 1
#define KSEVENT_ENTRY_ONESHOT 2
#define KSEVENT_ENTRY_BUFFERED 4

// Tells the event-list helpers what kind of lock the accompanying pointer refers to; a wrong value
// makes them treat one lock object as another.
typedef enum {
    KSEVENTS_NONE,
    KSEVENTS_SPINLOCK,
    KSEVENTS_MUTEX,
    KSEVENTS_FMUTEX,
    KSEVENTS_FMUTEXUNSAFE,
    KSEVENTS_INTERRUPT,
    KSEVENTS_ERESOURCE
} KSEVENTS_LOCKTYPE;

typedef struct {
    ULONG PropertySetsCount;
    // The item sizes give the stride through the item arrays, so items may be larger than the base
    // structure. They describe KSPROPERTY_ITEM elements, not the sets that PropertySets points to.
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
    PVOID Alignment;
} KSAUTOMATION_TABLE, *PKSAUTOMATION_TABLE;

// Helpers that build automation tables, as the kernel-streaming headers do.
#define DEFINE_KSPROPERTY_TABLE(tablename) const KSPROPERTY_ITEM tablename[] =
#define DEFINE_KSPROPERTY_SET_TABLE(tablename) const KSPROPERTY_SET tablename[] =
#define DEFINE_KSMETHOD_TABLE(tablename) const KSMETHOD_ITEM tablename[] =
#define DEFINE_KSMETHOD_SET_TABLE(tablename) const KSMETHOD_SET tablename[] =
#define DEFINE_KSEVENT_TABLE(tablename) const KSEVENT_ITEM tablename[] =
#define DEFINE_KSEVENT_SET_TABLE(tablename) const KSEVENT_SET tablename[] =
#define DEFINE_KSPROPERTY_SET(Set, PropertiesCount, PropertyItem, FastIoCount, FastIoTable) \
    { Set, PropertiesCount, PropertyItem, FastIoCount, FastIoTable }
#define DEFINE_KSMETHOD_SET(Set, MethodsCount, MethodItem, FastIoCount, FastIoTable) \
    { Set, MethodsCount, MethodItem, FastIoCount, FastIoTable }
#define DEFINE_KSEVENT_SET(Set, EventsCount, EventItem) { Set, EventsCount, EventItem }
// The inner braces initialise the first union arm, the handler. The casts let TRUE stand in for a
// handler, its low byte then reading as TRUE through GetSupported, but they also hide a handler
// with the wrong signature.
#define DEFINE_KSPROPERTY_ITEM(PropertyId, GetHandler, MinProperty, MinData, SetHandler, \
                               Values, RelationsCount, Relations, SupportHandler,        \
                               SerializedSize)                                           \
    {                                                                                    \
        PropertyId, {(PFNKSHANDLER)(GetHandler)}, MinProperty, MinData,                  \
            {(PFNKSHANDLER)(SetHandler)}, (const KSPROPERTY_VALUES*)(Values),            \
            RelationsCount, (const KSPROPERTY*)(Relations),                              \
            (PFNKSHANDLER)(SupportHandler), (ULONG)(SerializedSize)                      \
    }
// Flags is the second argument but the last field, so the macro reorders it; an initialiser
// written by hand must follow the structure instead.
#define DEFINE_KSMETHOD_ITEM(MethodId, Flags, MethodHandler, MinMethod, MinData, \
                             SupportHandler)                                     \
    {                                                                            \
        MethodId, {(PFNKSHANDLER)(MethodHandler)}, MinMethod, MinData,           \
            (PFNKSHANDLER)(SupportHandler), Flags                                \
    }
#define DEFINE_KSEVENT_ITEM(EventId, DataInput, ExtraEntryData, AddHandler, RemoveHandler, \
                            SupportHandler)                                                \
    {                                                                                      \
        EventId, DataInput, ExtraEntryData, (PFNKSADDEVENT)(AddHandler),                   \
            (PFNKSREMOVEEVENT)(RemoveHandler), (PFNKSHANDLER)(SupportHandler)              \
    }
#define DEFINE_KSAUTOMATION_TABLE(table) const KSAUTOMATION_TABLE table =
// Expands to three initialisers: count, item size, pointer. Inside the braces the property, method
// and event macros must come in that order, as the fields are filled by position.
#define DEFINE_KSAUTOMATION_PROPERTIES(table) \
    SIZEOF_ARRAY(table), sizeof(KSPROPERTY_ITEM), table
#define DEFINE_KSAUTOMATION_METHODS(table) SIZEOF_ARRAY(table), sizeof(KSMETHOD_ITEM), table
#define DEFINE_KSAUTOMATION_EVENTS(table) SIZEOF_ARRAY(table), sizeof(KSEVENT_ITEM), table
// Fills the three slots of an absent kind. Leaving it out would shift the following initialisers
// into the wrong fields.
#define DEFINE_KSAUTOMATION_PROPERTIES_NULL 0, sizeof(KSPROPERTY_ITEM), nullptr
#define DEFINE_KSAUTOMATION_METHODS_NULL 0, sizeof(KSMETHOD_ITEM), nullptr
#define DEFINE_KSAUTOMATION_EVENTS_NULL 0, sizeof(KSEVENT_ITEM), nullptr
// Needs a real array. Given a pointer to KSPROPERTY_SET it yields 8 / 40 = 0, and the table would
// silently appear empty. The macros above may use it because they are expanded only where they are
// invoked.
#define SIZEOF_ARRAY(a) (sizeof(a) / sizeof((a)[0]))
