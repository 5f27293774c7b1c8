// The device-control hook's routing: the Windows infrared class codes go to
// the card's infrared port, device types the card does not serve are
// refused here, everything else goes to the kernel-streaming framework.
#include "driver/card/DeviceObject.h"

#include "driver/components/infrared/IrClassPort.h"

namespace {

constexpr ULONG DEVICE_TYPE_IR_CLASS = 0x0F60;
constexpr ULONG DEVICE_TYPE_REFUSED = 0x21;
// Device types from here on (other than the infrared class) are refused.
constexpr ULONG DEVICE_TYPE_REFUSED_FROM = 0xFF;

} // namespace

NTSTATUS CDeviceObject::RouteDeviceControl(PKSDEVICE device, PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return SavedDeviceControl(deviceObject, irp);

    const ULONG deviceType = DEVICE_TYPE_FROM_CTL_CODE(stack->Parameters.DeviceIoControl.IoControlCode);
    NTSTATUS result;
    if (deviceType == DEVICE_TYPE_IR_CLASS) {
        // The port may be going: the request counts itself in before it
        // checks the flag, and the release sets the flag before it waits for
        // the count to drop, so the port is never freed under a request.
        InterlockedIncrement(&irRequestsActive);
        if (ReadAcquire(&removing) == 0 && irPort)
            result = irPort->DeviceControl(irp, device, deviceType);
        else
            result = STATUS_NO_SUCH_DEVICE;
        InterlockedDecrement(&irRequestsActive);
    } else if (deviceType == DEVICE_TYPE_REFUSED || deviceType >= DEVICE_TYPE_REFUSED_FROM) {
        result = STATUS_NO_SUCH_DEVICE;
    } else {
        return SavedDeviceControl(deviceObject, irp);
    }
    if (result == STATUS_PENDING) return result;
    irp->IoStatus.Status = result;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
}
