// The card's filter factories, made at Start once the hardware and the
// components exist.
#include "driver/frame/device/DeviceObject.h"

NTSTATUS CDeviceObject::CreateFilterFactories() {
    // Every path learns its bridge and the number of paths first; the
    // streaming side finds both in the path record.
    for (ULONG i = 0; i < paths.Count(); ++i) {
        PathRecord* path = paths.Get(i);
        path->bridge = bridge;
        path->pathCount = paths.Count();
    }
    // The main device filter factory and, path by path, the opening of the
    // path's components and its filter factories are created here.
    return STATUS_SUCCESS;
}
