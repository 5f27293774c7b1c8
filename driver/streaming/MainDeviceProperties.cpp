// The main device filter's hardware-access property sets: component register
// access, SPI transfers, the bridge's GPIO, raw bus transfers and the
// bridge's indirect registers (and the open ones beside them: component
// count, SPI FIFO size, bridge generation).
//
// Order in every handler that touches hardware: the caller's privilege, the
// request's lengths, the component or bridge object, the caller's buffers
// locked for exactly their stated lengths, the path's components powered,
// then one transfer. Nothing reaches the hardware before every check passed.
#include "driver/streaming/MainDeviceFilter.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/bridge/SpiDevice.h"
#include "driver/bridge/IndirectRegisters.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/frame/board/ComponentDirectory.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/CallerBuffer.h"
#include "driver/streaming/StreamingDevice.h"

namespace {

// Device id that BridgeGenerationGet compares against: a match answers 3, any other id answers 2.
constexpr ULONG BRIDGE_5631 = 0x5631;
// Components whose power the private sets signal before they reach them.
constexpr ULONG ACCESS_COMPONENTS = COMPONENT_DECODER_CHIP | COMPONENT_TUNER;
// IndirectAccess signals this mask in place of ACCESS_COMPONENTS.
constexpr ULONG INDIRECT_COMPONENTS = 0x10041;
// The PCI configuration node: reached without powering a path.
constexpr ULONG TYPE_PCI_CONFIG = COMPONENT_PCI_CONFIG_NODE;
// Directory ids are bytes.
constexpr ULONG MAX_COMPONENT_IDS = 256;

// Collapses every failing RESULT into one status, so a tool cannot tell a refused transfer
// (RES_NOT_SUPPORTED) from one that failed on the bus.
NTSTATUS BusResult(RESULT result) { return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL; }

// Both limits are inclusive: a 4-byte sub-address and 4096 data bytes pass, 5 or 4097 do not, and
// zero lengths pass. The sub-address limit also bounds the copies into the four-byte locals of
// SpiTransfer and BusRawTransfer, so raising it means enlarging those too.
bool LengthsAllowed(ULONG subAddressLength, ULONG dataLength) {
    return subAddressLength <= MAIN_DEVICE_MAX_SUB_ADDRESS && dataLength <= MAIN_DEVICE_MAX_BUFFER;
}

// The request's own device, through one of the filter's contexts.
CStreamingDevice* DeviceOf(PIRP irp, CKsContext* context) {
    // A null context or IRP yields null here, so handlers can pass a filter's context unchecked
    // and test only the device.
    return context && irp ? context->GetDeviceFromIrp(irp) : nullptr;
}

// One shared type bit is enough, but the sub-type must be equal. A mask of 0x3 matches an entry of
// type 0x2; a mask of 0 matches nothing.
bool Matches(const ComponentRecordHeader& header, ULONG typeMask, USHORT subType) {
    return (header.TypeMask & typeMask) != 0 && header.SubType == subType;
}

// The directory entries that share a type bit with the mask and carry the
// sub-type, in directory order.
ULONG CountMatches(CStreamingDevice* device, ULONG typeMask, USHORT subType) {
    ULONG count = 0;
    ComponentRecordHeader header;
    // The scan ends at the first id whose header cannot be read, so entries are taken to be
    // numbered from 0 without gaps. The bound of 256 keeps the cast to UCHAR from wrapping back to
    // id 0.
    for (ULONG id = 0; id < MAX_COMPONENT_IDS && device->GetComponentHeader((UCHAR)id, &header) == RES_OK; ++id)
        if (Matches(header, typeMask, subType)) ++count;
    return count;
}

// The id of the match of the given position (from 0); false when there are
// fewer matches.
bool FindMatch(CStreamingDevice* device, ULONG typeMask, USHORT subType, ULONG position, UCHAR* id,
               ComponentRecordHeader* found) {
    // Counts the matches passed so far; entries that do not match leave it alone.
    ULONG seen = 0;
    ComponentRecordHeader header;
    for (ULONG i = 0; i < MAX_COMPONENT_IDS && device->GetComponentHeader((UCHAR)i, &header) == RES_OK; ++i) {
        if (!Matches(header, typeMask, subType)) continue;
        // With matches at ids 2 and 5 and position 1, id 2 compares 0 with 1 and raises the count,
        // then id 5 compares 1 with 1 and is the result.
        if (seen++ == position) {
            *id = (UCHAR)i;
            *found = header;
            return true;
        }
    }
    // The outputs are untouched here, so callers may use the id and header only after a true
    // result.
    return false;
}

// A component's register bus: the decoder chip's bus table when the entry
// keeps the chip's operation table, else the bus of the entry's object (a
// component node, or the bridge's register window).
struct ComponentBus {
    // After OpenComponentBus succeeds exactly one of the two pointers is set, and the table
    // decides which way Read and Write go. Before that both are null, and a transfer would go
    // through a null bus.
    HalBusFunctionTable* table = nullptr;
    CBusInterface* bus = nullptr;

    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength) {
        // The HAL call has no counterpart to the bus object's last argument, which is passed as 0
        // here.
        return table ? HalBus_Read(table, subAddress, subAddressLength, data, dataLength)
                     : bus->Read(subAddress, subAddressLength, data, dataLength, 0);
    }
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength) {
        return table ? HalBus_Write(table, subAddress, subAddressLength, data, dataLength)
                     : bus->Write(subAddress, subAddressLength, data, dataLength, 0);
    }
};

// Only an entry of the decoder chip keeps a DecoderChipOps table; the
// bridge's entry keeps its HAL table, which is no chip table, so the bridge
// object answers for it.
bool OpenComponentBus(CStreamingDevice* device, UCHAR id, const ComponentRecordHeader& header, ComponentBus* out) {
    PVOID table = nullptr;
    CPoolObject* object = nullptr;
    // A failed lookup is reset to null rather than returned, because an entry may have just a
    // table or just an object; the choice between them is made below.
    if (device->GetComponentTable(id, &table) != RES_OK) table = nullptr;
    if (device->GetComponent(id, &object) != RES_OK) object = nullptr;
    // The type bit is what makes the cast to DecoderChipOps valid, so both conditions must stay.
    // Once this branch is taken there is no falling back to the object: a chip that gives no bus
    // handle fails the open.
    if (table && (header.TypeMask & COMPONENT_DECODER_CHIP)) {
        HalBusFunctionTable* bus = nullptr;
        if (DecoderChip_GetBusHandle(static_cast<DecoderChipOps*>(table), &bus) != RES_OK || !bus) return false;
        out->table = bus;
        return true;
    }
    if (!object) return false;
    CBusInterface* bus = nullptr;
    // The static cast does no run-time check; it relies on directory objects reached this way
    // being CDeviceInterface instances.
    if (static_cast<CDeviceInterface*>(object)->GetRegisterBus(&bus) != RES_OK || !bus) return false;
    out->bus = bus;
    return true;
}

// The bus handle of a component object (its register bus), for SPI access.
CBusInterface* ObjectBus(CStreamingDevice* device, UCHAR id) {
    // Unlike OpenComponentBus this ignores the entry's table, since the SPI handlers need a bus
    // object they can ask for its SPI device. A null result covers both a missing object and a
    // failed bus lookup.
    CPoolObject* object = nullptr;
    if (device->GetComponent(id, &object) != RES_OK || !object) return nullptr;
    CBusInterface* bus = nullptr;
    if (static_cast<CDeviceInterface*>(object)->GetRegisterBus(&bus) != RES_OK) return nullptr;
    return bus;
}

NTSTATUS WriteResultByte(LONG address32, UCHAR value) {
    // The result goes to the address named inside the request, not to the property's data buffer,
    // which is why the handlers using this ignore their data argument. Exactly one byte is locked,
    // and a failed lock is returned as the property's own status.
    CCallerBuffer result;
    NTSTATUS status = result.Lock(address32, 1);
    if (!NT_SUCCESS(status)) return status;
    *static_cast<UCHAR*>(result.Address()) = value;
    return STATUS_SUCCESS;
}

// --- component access ------------------------------------------------------------------

NTSTATUS ComponentRegisterAccess(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    // Data is needed only for a write, where it holds the buffer reference; a read takes that
    // reference from the request.
    if (!filter || !request || (write && !data)) return STATUS_UNSUCCESSFUL;
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    const auto* r = reinterpret_cast<const ComponentRegisterRequest*>(request);
    // Copied into a local, so the length check and the lock below work on the same values.
    const CallerBufferRef dataRef = write ? *static_cast<const CallerBufferRef*>(data) : r->Data;
    if (!LengthsAllowed(r->SubAddress.Length, dataRef.Length)) return STATUS_INVALID_PARAMETER;

    CStreamingDevice* device = DeviceOf(irp, filter->ComponentContext());
    if (!device) return STATUS_UNSUCCESSFUL;
    UCHAR id = 0;
    ComponentRecordHeader header;
    // Ordinals count from 1 here and FindMatch from 0, so ordinal 3 asks for position 2. Zero is
    // refused before the subtraction, which would otherwise wrap to 0xFFFFFFFF.
    if (r->Ordinal == 0 || !FindMatch(device, r->TypeMask, r->SubType, r->Ordinal - 1u, &id, &header))
        return STATUS_INSUFFICIENT_RESOURCES;
    PVOID table = nullptr;
    CPoolObject* object = nullptr;
    device->GetComponentTable(id, &table);
    device->GetComponent(id, &object);
    // Either a table or an object is enough to go on. Testing this before the locks and the power
    // signal means an entry with nothing behind it causes no path change; OpenComponentBus later
    // looks both up again and picks one.
    if (!table && !object) return STATUS_INSUFFICIENT_RESOURCES;

    CCallerBuffer subAddress, buffer;
    NTSTATUS status = subAddress.Lock(r->SubAddress.Address, r->SubAddress.Length);
    // The second lock is tried only after the first succeeded, so the status returned is that of
    // the first failure.
    if (NT_SUCCESS(status)) status = buffer.Lock(dataRef.Address, dataRef.Length);
    if (!NT_SUCCESS(status)) return status;

    // This compares the whole mask, not a bit: a request that combines the configuration node's
    // type with other types still signals the path, even if the match turns out to be that node.
    if (r->TypeMask != TYPE_PCI_CONFIG) SignalPathChange(irp, ACCESS_COMPONENTS);
    ComponentBus bus;
    if (!OpenComponentBus(device, id, header, &bus)) return STATUS_INSUFFICIENT_RESOURCES;
    // The sub-address goes to the bus in the caller's order.
    return BusResult(write ? bus.Write(subAddress.Address(), subAddress.Length(), buffer.Address(), buffer.Length())
                           : bus.Read(subAddress.Address(), subAddress.Length(), buffer.Address(), buffer.Length()));
}

// --- SPI -------------------------------------------------------------------------------

NTSTATUS SpiTransfer(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request || (write && !data)) return STATUS_UNSUCCESSFUL;
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    const auto* r = reinterpret_cast<const SpiRequest*>(request);
    const CallerBufferRef dataRef = write ? *static_cast<const CallerBufferRef*>(data) : r->Data;
    // The command may be as long as the data; only the sub-address has the four-byte limit.
    if (!LengthsAllowed(r->SubAddress.Length, dataRef.Length) || r->Command.Length > MAIN_DEVICE_MAX_BUFFER)
        return STATUS_INVALID_PARAMETER;

    CStreamingDevice* device = DeviceOf(irp, filter->SpiContext());
    if (!device) return STATUS_UNSUCCESSFUL;
    UCHAR id = 0;
    ComponentRecordHeader header;
    // The ordinal is used as the position directly, so 0 names the first match, whereas component
    // register requests start at 1.
    if (!FindMatch(device, r->TypeMask, r->SubType, r->Ordinal, &id, &header)) return STATUS_INSUFFICIENT_RESOURCES;

    CCallerBuffer command, subAddress, buffer;
    NTSTATUS status = command.Lock(r->Command.Address, r->Command.Length);
    if (NT_SUCCESS(status)) status = subAddress.Lock(r->SubAddress.Address, r->SubAddress.Length);
    if (NT_SUCCESS(status)) status = buffer.Lock(dataRef.Address, dataRef.Length);
    if (!NT_SUCCESS(status)) return status;

    SignalPathChange(irp, ACCESS_COMPONENTS);
    // Looked up after the signal; a failure from here on leaves the path change already made.
    CBusInterface* bus = ObjectBus(device, id);
    if (!bus) return STATUS_INSUFFICIENT_RESOURCES;
    // Only a handle on the SPI bus has a master behind it; any other
    // component's bus is not usable for SPI transfers.
    CSpiDevice* spi = bus->AsSpiDevice();
    // Stays in force when the bus is no SPI device, its status is not RES_OK or it has no master,
    // and reaches the caller as STATUS_UNSUCCESSFUL.
    RESULT result = RES_NOT_SUPPORTED;
    if (spi && spi->Status() == RES_OK && spi->Master()) {
        // The master reads the sub-address as a whole u32: the locked bytes,
        // least significant first, the rest zero.
        ULONG subAddressValue = 0;
        // Bytes 34 12 with length 2 become 0x00001234. LengthsAllowed has already limited the
        // length to the four bytes of the target.
        if (subAddress.Length()) RtlCopyMemory(&subAddressValue, subAddress.Address(), subAddress.Length());
        const UCHAR* commandBytes = static_cast<const UCHAR*>(command.Address());
        // Null rather than a pointer to zero, so that the master can tell no sub-address from
        // sub-address 0.
        const ULONG* sub = subAddress.Length() ? &subAddressValue : nullptr;
        UCHAR* bytes = static_cast<UCHAR*>(buffer.Address());
        result = write ? spi->Master()->SpiWrite(&spi->Identity(), commandBytes, command.Length(), sub,
                                                 subAddress.Length(), bytes, buffer.Length())
                       : spi->Master()->SpiRead(&spi->Identity(), commandBytes, command.Length(), sub,
                                                subAddress.Length(), bytes, buffer.Length());
    }
    return BusResult(result);
}

// --- GPIO ------------------------------------------------------------------------------

NTSTATUS GpioAccess(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    // Data is required for reads too, unlike in the other access handlers: GPIO values pass
    // through the property's own data buffer, with no caller buffer to lock.
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    const auto* r = reinterpret_cast<const GpioRequest*>(request);
    // A zero Enable refuses the request, reads included, before the device is even looked up.
    if (!r->Enable) return STATUS_UNSUCCESSFUL;
    // The filter is itself a context, so it serves for the device lookup without one of its member
    // contexts.
    CStreamingDevice* device = DeviceOf(irp, filter);
    CBridgeDevice* bridge = device ? device->GetBridge() : nullptr;
    if (!bridge) return STATUS_INSUFFICIENT_RESOURCES;
    SignalPathChange(irp, ACCESS_COMPONENTS);
    CGpio* gpio = nullptr;
    // From a successful GetGpio on, control must reach ReleaseGpio below; do not return from
    // inside the switch.
    if (bridge->GetGpio(&gpio) != RES_OK || !gpio) return STATUS_INSUFFICIENT_RESOURCES;

    RESULT result = RES_NOT_SUPPORTED;
    // The same data buffer is seen in two widths: direction and levels use four bytes, a single
    // pin uses one.
    auto* word = static_cast<ULONG*>(data);
    auto* byte = static_cast<UCHAR*>(data);
    // Property ids outside the three cases keep RES_NOT_SUPPORTED and still pass through the
    // release.
    switch (request->Id) {
    case BRIDGE_GPIO_DIRECTION:
        // Mask limits only the write; the direction read takes no mask and returns the whole word.
        result = write ? gpio->WriteDirection(r->Mask, *word, 0) : gpio->ReadDirection(word, 0);
        break;
    case BRIDGE_GPIO_PIN:
        // Selected by Pin alone; Mask plays no part here.
        result = write ? gpio->SetPin(r->Pin, *byte) : gpio->GetPin(r->Pin, byte);
        break;
    case BRIDGE_GPIO_LEVELS:
        // A set drives the outputs while a get samples the inputs, and Mask applies to both.
        result = write ? gpio->WriteOutput(r->Mask, *word, 0) : gpio->ReadInput(r->Mask, word, 0);
        break;
    default:
        break;
    }
    bridge->ReleaseGpio(gpio);
    return BusResult(result);
}

// --- raw bus ---------------------------------------------------------------------------

NTSTATUS BusRawTransfer(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request || (write && !data)) return STATUS_UNSUCCESSFUL;
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    const auto* r = reinterpret_cast<const BusRawRequest*>(request);
    const CallerBufferRef dataRef = write ? *static_cast<const CallerBufferRef*>(data) : r->Data;
    if (!LengthsAllowed(r->SubAddress.Length, dataRef.Length)) return STATUS_INVALID_PARAMETER;

    CKsContext* context = filter->BusContext();
    // The bridge comes from the path record of the IRP rather than from the streaming device, so a
    // request without a path ends here.
    PathRecord* path = context ? context->GetPathFromIrp(irp) : nullptr;
    CBridgeDevice* bridge = path ? path->bridge : nullptr;
    if (!bridge) return STATUS_INSUFFICIENT_RESOURCES;

    CCallerBuffer subAddress, buffer;
    NTSTATUS status = subAddress.Lock(r->SubAddress.Address, r->SubAddress.Length);
    if (NT_SUCCESS(status)) status = buffer.Lock(dataRef.Address, dataRef.Length);
    if (!NT_SUCCESS(status)) return status;

    // The device address is the whole one-byte configuration that OpenBus receives for the new
    // handle.
    const UCHAR configuration = r->DeviceAddress;
    CBusInterface* bus = nullptr;
    // This handler owns the bus it opens and deletes it on both ways out, including a failure that
    // still left a handle; deleting null does nothing. The component buses used above are borrowed
    // and are not deleted.
    if (bridge->OpenBus(r->BusIndex, &configuration, 1, &bus, nullptr) != RES_OK || !bus) {
        delete bus;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Signalled only once the bus is open, so a bad bus index or address changes no path.
    SignalPathChange(irp, ACCESS_COMPONENTS);
    // The caller gives the sub-address most significant byte first; bus
    // handles take it least significant first.
    UCHAR reversed[MAIN_DEVICE_MAX_SUB_ADDRESS] = {};
    const auto* given = static_cast<const UCHAR*>(subAddress.Address());
    // Given 12 34 with length 2, reversed[0] takes 34 and reversed[1] takes 12. An empty
    // sub-address skips the loop, and the line below then passes null.
    for (ULONG i = 0; i < subAddress.Length(); ++i) reversed[i] = given[subAddress.Length() - 1 - i];
    const PVOID sub = subAddress.Length() ? reversed : nullptr;
    const RESULT result = write ? bus->Write(sub, subAddress.Length(), buffer.Address(), buffer.Length(), 0)
                                : bus->Read(sub, subAddress.Length(), buffer.Address(), buffer.Length(), 0);
    delete bus;
    return BusResult(result);
}

// --- indirect registers ----------------------------------------------------------------

NTSTATUS IndirectAccess(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request || (write && !data)) return STATUS_UNSUCCESSFUL;
    if (!CallerMayAccessHardware(irp)) return STATUS_ACCESS_DENIED;
    const auto* r = reinterpret_cast<const IndirectRequest*>(request);
    const CallerBufferRef dataRef = write ? *static_cast<const CallerBufferRef*>(data) : r->Data;
    if (!LengthsAllowed(r->Address.Length, dataRef.Length)) return STATUS_INVALID_PARAMETER;

    CStreamingDevice* device = DeviceOf(irp, filter->IndirectContext());
    CPoolObject* bridgeEntry = nullptr;
    // The directory entry is only a test that the bridge is registered; the work goes through the
    // object from GetBridge.
    if (!device || device->GetComponent(COMPONENT_ID_BRIDGE, &bridgeEntry) != RES_OK || !bridgeEntry ||
        !device->GetBridge())
        return STATUS_UNSUCCESSFUL;
    PVOID port = nullptr;
    if (device->GetBridge()->GetInterface(INTERFACE_ID_INDIRECT_REGISTERS, 0, &port) != RES_OK || !port)
        return STATUS_UNSUCCESSFUL;
    // An access without data is refused before any lock or power signal. The bridge and its port
    // are looked up first, so their absence is reported ahead of an empty buffer.
    if (dataRef.Length == 0) return STATUS_INSUFFICIENT_RESOURCES;

    CCallerBuffer address, buffer;
    NTSTATUS status = address.Lock(r->Address.Address, r->Address.Length);
    if (NT_SUCCESS(status)) status = buffer.Lock(dataRef.Address, dataRef.Length);
    if (!NT_SUCCESS(status)) return status;
    SignalPathChange(irp, INDIRECT_COMPONENTS);

    // The port works on whole u32 words: the caller's bytes are copied into
    // them (the port refuses any length but 4, so nothing beyond a buffer is
    // read or written).
    // An empty address buffer leaves the index 0 (its block is then null).
    ULONG index = 0, value = 0;
    // Address bytes 10 01 give index 0x00000110, as the bytes not supplied stay zero.
    if (address.Length()) RtlCopyMemory(&index, address.Address(), address.Length() < 4 ? address.Length() : 4);
    auto* indirect = static_cast<CIndirectRegisters*>(port);
    RESULT result;
    if (write) {
        RtlCopyMemory(&value, buffer.Address(), buffer.Length() < 4 ? buffer.Length() : 4);
        // The caller's real lengths are passed, not the capped ones, so that the port can refuse
        // them. This depends on that refusal: a port that accepted 8 bytes would run past the
        // four-byte locals, here and in the read below.
        result = indirect->Write(&index, address.Length(), &value, buffer.Length());
    } else {
        result = indirect->Read(&index, address.Length(), &value, buffer.Length());
        // Copied out only on success, so a failed read leaves the caller's buffer as it was.
        if (result == RES_OK) RtlCopyMemory(buffer.Address(), &value, buffer.Length() < 4 ? buffer.Length() : 4);
    }
    return BusResult(result);
}

} // namespace

bool CallerMayAccessHardware(PIRP irp) {
    // Without an IRP there is no requestor to judge, so the answer is no.
    if (!irp) return false;
    if (irp->RequestorMode == KernelMode) return true;
    // The check looks at the security context of the current thread, so the handlers must call
    // this while still running in the requesting thread, not from a work item.
    return SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode) != FALSE;
}

NTSTATUS ComponentCountGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request) return STATUS_UNSUCCESSFUL;
    const auto* r = reinterpret_cast<const ComponentCountRequest*>(request);
    CStreamingDevice* device = DeviceOf(irp, filter->ComponentContext());
    if (!device) return STATUS_UNSUCCESSFUL;
    // Only directory headers are read, so this needs no power signal and no buffer beyond the
    // result byte.
    ULONG count = CountMatches(device, r->TypeMask, r->SubType);
    // Tools written for the 5502 ask by its ID; its decoder records carry
    // sub-type 1.
    if (count == 0 && r->SubType == 0x5502) count = CountMatches(device, r->TypeMask, 1);
    return WriteResultByte(r->ResultAddress, (UCHAR)count);
}

NTSTATUS ComponentRegisterGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return ComponentRegisterAccess(irp, request, data, false);
}

NTSTATUS ComponentRegisterSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return ComponentRegisterAccess(irp, request, data, true);
}

NTSTATUS SpiTransferGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return SpiTransfer(irp, request, data, false); }

NTSTATUS SpiTransferSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return SpiTransfer(irp, request, data, true); }

NTSTATUS SpiFifoSizeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    const auto* r = reinterpret_cast<const SpiFifoRequest*>(request);
    CStreamingDevice* device = DeviceOf(irp, filter->SpiContext());
    if (!device) return STATUS_UNSUCCESSFUL;
    UCHAR id = 0;
    ComponentRecordHeader header;
    // The position is again the ordinal as given, counted from 0 as in SpiTransfer.
    if (!FindMatch(device, r->TypeMask, r->SubType, r->Ordinal, &id, &header)) return STATUS_INSUFFICIENT_RESOURCES;
    SignalPathChange(irp, ACCESS_COMPONENTS);
    CBusInterface* bus = ObjectBus(device, id);
    CSpiDevice* spi = bus ? bus->AsSpiDevice() : nullptr;
    if (!spi) return STATUS_INSUFFICIENT_RESOURCES;
    // One ULONG carries either the FIFO size or a RESULT code. A bus that is not ready or has no
    // master therefore still completes with STATUS_SUCCESS and its error code in the data; only an
    // entry without an SPI device fails the property.
    ULONG value = spi->Status();
    if (value == RES_OK) value = spi->Master() ? spi->Master()->GetFifoSize() : RES_NOT_INITIALIZED;
    *static_cast<ULONG*>(data) = value;
    return STATUS_SUCCESS;
}

NTSTATUS GpioGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, false); }

NTSTATUS GpioSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, true); }

NTSTATUS BridgeGenerationGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    CMainDeviceFilter* filter = MainDeviceFilterOf(irp);
    if (!filter || !request) return STATUS_UNSUCCESSFUL;
    const auto* r = reinterpret_cast<const GenerationRequest*>(request);
    CStreamingDevice* device = DeviceOf(irp, filter->BusContext());
    // A device that cannot be found also answers 2 rather than failing, so 2 does not prove that a
    // bridge was seen.
    const UCHAR generation = device && device->GetBridgeDeviceId() == BRIDGE_5631 ? 3 : 2;
    return WriteResultByte(r->ResultAddress, generation);
}

NTSTATUS BusRawGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return BusRawTransfer(irp, request, data, false); }

NTSTATUS BusRawSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return BusRawTransfer(irp, request, data, true); }

NTSTATUS IndirectRegisterGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return IndirectAccess(irp, request, data, false);
}

NTSTATUS IndirectRegisterSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return IndirectAccess(irp, request, data, true);
}
