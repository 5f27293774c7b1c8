// Kernel-streaming stand-in: the framework routines the driver calls.
#pragma once

#include "platform/ks/objects.h"

// Device-control codes of kernel-streaming requests (device type 0x2F).
#define IOCTL_KS_PROPERTY 0x002F0003UL
#define IOCTL_KS_ENABLE_EVENT 0x002F0007UL
#define IOCTL_KS_DISABLE_EVENT 0x002F000BUL
#define IOCTL_KS_METHOD 0x002F000FUL
#define IOCTL_KS_WRITE_STREAM 0x002F8013UL
#define IOCTL_KS_READ_STREAM 0x002F4017UL
#define IOCTL_KS_RESET_STATE 0x002F001BUL

// --- driver and device -------------------------------------------------------
// Fills the driver object's dispatch table (create, close, device control,
// Plug and Play, power) and its AddDevice routine with the framework's. A
// driver may then put its own routine in front of an entry.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPathName,
                            const KSDEVICE_DESCRIPTOR* Descriptor);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject);
// The device of a device, filter factory, filter or pin.
PKSDEVICE KsGetDevice(PVOID Object);
PUNKNOWN KsDeviceGetOuterUnknown(PKSDEVICE Device);
void KsDeviceRegisterAdapterObject(PKSDEVICE Device, PADAPTER_OBJECT AdapterObject,
                                   ULONG MaxMappingsByteCount, ULONG MappingTableStride);
void KsAcquireDevice(PKSDEVICE Device);
void KsReleaseDevice(PKSDEVICE Device);

// --- filter factories and device interfaces ----------------------------------
// Registers one device interface per category of the descriptor, the reference
// string being RefString or else the descriptor's reference GUID in braces.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PCWSTR RefString, PVOID SecurityDescriptor,
                               ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                               PFNKSFILTERFACTORYPOWER WakeCallback,
                               PKSFILTERFACTORY* FilterFactory);
NTSTATUS KsFilterFactoryUpdateCacheData(PKSFILTERFACTORY FilterFactory,
                                        const KSFILTER_DESCRIPTOR* FilterDescriptor);
NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState);
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY FilterFactory);
PKSFILTERFACTORY KsDeviceGetFirstChildFilterFactory(PKSDEVICE Device);
PKSFILTERFACTORY KsFilterFactoryGetNextSiblingFilterFactory(PKSFILTERFACTORY FilterFactory);
// The factory's first open filter, or null when none is open.
PKSFILTER KsFilterFactoryGetFirstChildFilter(PKSFILTERFACTORY FilterFactory);
// The next open filter of the same factory, or null after the last.
PKSFILTER KsFilterGetNextSiblingFilter(PKSFILTER Filter);
NTSTATUS KsDeleteFilterFactory(PKSFILTERFACTORY FilterFactory);

// --- object bags and private copies ------------------------------------------
// An object's bag holds items (pool blocks, or anything with a free routine)
// that go with the object: they are freed when the object closes. An item may
// sit in several bags and is freed when it leaves the last one.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
// Takes Item out of the bag and, when Free is set and no other bag holds it,
// frees it. Returns the number of bags that held it before (0: not in this bag).
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);
// Takes Item out of every bag that holds it and frees it.
void KsFreeObjectBagItem(KSOBJECT_BAG ObjectBag, PVOID Item);
// Replaces *PointerToPointerToItem by a private copy held in the object's bag
// (the copy is NewSize bytes: OldSize copied, the rest zeroed). An item that is
// already in the bag is kept when it is big enough.
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize,
                 ULONG OldSize, ULONG Tag);
#define KsEdit(Object, PointerToPointer, Tag)                                         \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), sizeof(**(PointerToPointer)), \
            sizeof(**(PointerToPointer)), (Tag))
#define KsEditSized(Object, PointerToPointer, NewSize, OldSize, Tag) \
    _KsEdit((Object)->Bag, (PVOID*)(PointerToPointer), (NewSize), (OldSize), (Tag))

// --- objects from requests ---------------------------------------------------
PKSFILTER KsGetFilterFromIrp(PIRP Irp);
PKSPIN KsGetPinFromIrp(PIRP Irp);
ULONG KsGetNodeIdFromIrp(PIRP Irp);
PVOID KsGetObjectFromFileObject(PFILE_OBJECT FileObject);
KSOBJECTTYPE KsGetObjectTypeFromIrp(PIRP Irp);
PVOID KsGetParent(PVOID Object);

// --- filters -----------------------------------------------------------------
ULONG KsFilterGetChildPinCount(PKSFILTER Filter, ULONG PinId);
PKSPIN KsFilterGetFirstChildPin(PKSFILTER Filter, ULONG PinId);
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter);
void KsFilterAcquireControl(PKSFILTER Filter);
void KsFilterReleaseControl(PKSFILTER Filter);
void KsFilterAcquireProcessingMutex(PKSFILTER Filter);
void KsFilterReleaseProcessingMutex(PKSFILTER Filter);
void KsFilterAttemptProcessing(PKSFILTER Filter, BOOLEAN Asynchronous);
PKSGATE KsFilterGetAndGate(PKSFILTER Filter);
// Control mutex of a filter or pin (a pin shares its filter's).
void KsAcquireControl(PVOID Object);
void KsReleaseControl(PVOID Object);

// --- pins --------------------------------------------------------------------
PKSFILTER KsPinGetParentFilter(PKSPIN Pin);
PKSPIN KsPinGetNextSiblingPin(PKSPIN Pin);
PKSGATE KsPinGetAndGate(PKSPIN Pin);
void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous);
void KsPinAcquireProcessingMutex(PKSPIN Pin);
void KsPinReleaseProcessingMutex(PKSPIN Pin);
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface);
PDEVICE_OBJECT KsPinGetConnectedPinDeviceObject(PKSPIN Pin);

// --- gates -------------------------------------------------------------------
void KsGateTurnInputOn(PKSGATE Gate);
void KsGateTurnInputOff(PKSGATE Gate);
BOOLEAN KsGateGetStateUnsafe(PKSGATE Gate);
BOOLEAN KsGateCaptureThreshold(PKSGATE Gate);
void KsGateInitialize(PKSGATE Gate, LONG InitialCount, PKSGATE NextGate, BOOLEAN StateToPropagate);
void KsGateInitializeAnd(PKSGATE AndGate, PKSGATE NextOrGate);
void KsGateInitializeOr(PKSGATE OrGate, PKSGATE NextAndGate);
void KsGateAddOnInputToAnd(PKSGATE AndGate);
void KsGateAddOffInputToAnd(PKSGATE AndGate);
void KsGateRemoveOnInputFromAnd(PKSGATE AndGate);
void KsGateRemoveOffInputFromAnd(PKSGATE AndGate);
void KsGateTerminateAnd(PKSGATE AndGate);

// --- stream pointers ---------------------------------------------------------
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
PKSSTREAM_POINTER KsPinGetTrailingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
typedef void (*PFNKSSTREAMPOINTER)(PKSSTREAM_POINTER StreamPointer);
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER StreamPointer, PFNKSSTREAMPOINTER CancelCallback,
                              ULONG ContextSize, PKSSTREAM_POINTER* CloneStreamPointer);
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER StreamPointer);
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                       ULONG OutUsed, BOOLEAN Eject);
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                ULONG OutUsed, BOOLEAN Eject);
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer);
void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
void KsStreamPointerDelete(PKSSTREAM_POINTER StreamPointer);
// The status the request of the stream pointer's frame completes with.
NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER StreamPointer, NTSTATUS Status);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER StreamPointer);
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN Pin);
PMDL KsStreamPointerGetMdl(PKSSTREAM_POINTER StreamPointer);
PIRP KsStreamPointerGetIrp(PKSSTREAM_POINTER StreamPointer, PBOOLEAN FirstFrameInIrp,
                           PBOOLEAN LastFrameInIrp);

// --- events ------------------------------------------------------------------
typedef BOOLEAN (*PFNKSGENERATEEVENTCALLBACK)(PVOID Context, PKSEVENT_ENTRY EventEntry);
// Links EventEntry into the event list of the object of Irp (filter or pin).
NTSTATUS KsDefaultAddEventHandler(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);
// Links EventEntry into Object's (filter or pin) event list.
void KsAddEvent(PVOID Object, PKSEVENT_ENTRY EventEntry);
// Signals one entry as its notification type asks.
NTSTATUS KsGenerateEvent(PKSEVENT_ENTRY EntryEvent);
// Signals every entry of Object's event list for the set and id (null set:
// any), optionally only those of one file object.
void KsGenerateEvents(PVOID Object, const GUID* EventSet, ULONG EventId, ULONG DataSize,
                      PVOID Data, PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext);
void KsFilterGenerateEvents(PKSFILTER Filter, const GUID* EventSet, ULONG EventId,
                            ULONG DataSize, PVOID Data, PFNKSGENERATEEVENTCALLBACK CallBack,
                            PVOID CallBackContext);
void KsPinGenerateEvents(PKSPIN Pin, const GUID* EventSet, ULONG EventId, ULONG DataSize,
                         PVOID Data, PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext);
// Frees an entry that a remove handler has unlinked (the framework does this
// after the remove handler returns).
void KsDiscardEvent(PKSEVENT_ENTRY EventEntry);
