// The card's translated resources: its line interrupt and its two memory
// ranges, mapped as the register windows.
#include "driver/card/DeviceObject.h"

namespace {

// The two memory ranges the card has: register window 0 and window 1.
constexpr ULONG MEMORY_RANGES = 2;

} // namespace

NTSTATUS CDeviceObject::ParseResources(PKSDEVICE device, PCM_RESOURCE_LIST translated) {
    UNREFERENCED_PARAMETER(device);
    // The interrupt is this Start's: a list without an interrupt descriptor
    // leaves the fields as a new device object has them, not as the previous
    // Start's list set them.
    interruptVector = 0;
    interruptIrql = 0;
    interruptSyncIrql = 0;
    interruptMode = 1;
    interruptAffinity = 0;
    interruptShared = 1;
    if (!translated || translated->Count == 0) return STATUS_SUCCESS;
    const CM_PARTIAL_RESOURCE_LIST& list = translated->List[0].PartialResourceList;
    ULONG memoryRanges = 0;
    for (ULONG i = 0; i < list.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypeInterrupt) {
            // Only a line interrupt, level-sensitive or latched, is served; a
            // message-signalled one (or any other flag) is refused.
            if (d.Flags != CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE && d.Flags != CM_RESOURCE_INTERRUPT_LATCHED) {
                UnmapRegisters();
                return STATUS_UNSUCCESSFUL;
            }
            interruptVector = d.u.Interrupt.Vector;
            interruptIrql = (KIRQL)(d.u.Interrupt.Level & 0xFF);
            interruptSyncIrql = interruptIrql;
            interruptMode = d.Flags == CM_RESOURCE_INTERRUPT_LATCHED ? 1 : 0;
            interruptAffinity = d.u.Interrupt.Affinity;
            interruptShared = d.ShareDisposition == CmResourceShareShared ? 1 : 0;
        } else if (d.Type == CmResourceTypeMemory) {
            // A third range is not this card's; every failure unmaps what
            // was mapped so far, so a failed parse leaves no window behind.
            if (memoryRanges >= MEMORY_RANGES || d.u.Memory.Start.QuadPart == 0) {
                UnmapRegisters();
                return STATUS_UNSUCCESSFUL;
            }
            const ULONGLONG start = (ULONGLONG)d.u.Memory.Start.QuadPart;
            PVOID window = MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached);
            if (memoryRanges == 0) {
                identity.Bar0Low = (ULONG)start;
                identity.Bar0High = (ULONG)(start >> 32);
                window0 = window;
                window0Length = window ? d.u.Memory.Length : 0;
            } else {
                identity.Bar1Low = (ULONG)start;
                identity.Bar1High = (ULONG)(start >> 32);
                window1 = window;
                window1Length = window ? d.u.Memory.Length : 0;
            }
            ++memoryRanges;
            if (!window) {
                UnmapRegisters();
                return STATUS_UNSUCCESSFUL;
            }
        }
        // Other descriptor types are not the card's concern.
    }
    return STATUS_SUCCESS;
}

void CDeviceObject::UnmapRegisters() {
    if (window0) MmUnmapIoSpace(window0, window0Length);
    if (window1) MmUnmapIoSpace(window1, window1Length);
    window0 = nullptr;
    window1 = nullptr;
    window0Length = 0;
    window1Length = 0;
    identity.Bar0Low = identity.Bar0High = 0;
    identity.Bar1Low = identity.Bar1High = 0;
}
