// SendIrpSynchronously against lower drivers that complete at once, complete
// before returning STATUS_PENDING, complete later, or fail.
#include "driver/frame/buses/SendIrp.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace {

// Selects how LowerDispatch finishes the next IRP; the test sets it through g_mode before each
// send.
enum class Mode { Complete, CompleteThenPending, CompleteLater, Fail };
Mode g_mode;

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
    // Set in every mode, so the test can check that the completion routine copied it, even for a
    // failed request.
    irp->IoStatus.Information = 12;
    switch (g_mode) {
    case Mode::Complete:
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    case Mode::CompleteThenPending:
        IoMarkIrpPending(irp);
        // As an NTSTATUS this warning is negative, yet it must reach the caller unchanged: the
        // dispatch returns STATUS_PENDING, so the sender goes on to the record instead of its
        // early failure return.
        irp->IoStatus.Status = STATUS_BUFFER_OVERFLOW;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    case Mode::CompleteLater:
        IoMarkIrpPending(irp);
        // Completion is due 3,000,000 ns (3 ms) ahead, after this dispatch has returned, so the
        // sender has to wait on the event.
        ocq::platform::ClockScheduleEvent(ocq::platform::ClockNowNs() + 3'000'000, [irp] {
            irp->IoStatus.Status = STATUS_DEVICE_NOT_READY;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        });
        return STATUS_PENDING;
    case Mode::Fail:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // The negative return makes the sender answer STATUS_UNSUCCESSFUL, not this specific code.
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_UNSUCCESSFUL;
}

TEST(SendIrpSynchronously, ReturnsTheFinalStatusAndKeepsTheIrp) {
    DRIVER_OBJECT driver{};
    for (auto& f : driver.MajorFunction) f = LowerDispatch;
    PDEVICE_OBJECT device;
    ASSERT_EQ(STATUS_SUCCESS, IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device));
    struct Case {
        Mode mode;
        NTSTATUS result;
    } cases[] = {
        {Mode::Complete, STATUS_SUCCESS},
        {Mode::CompleteThenPending, STATUS_BUFFER_OVERFLOW},
        {Mode::CompleteLater, STATUS_DEVICE_NOT_READY},
        {Mode::Fail, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        g_mode = c.mode;
        PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
        // Only the event is initialised here; SendIrpSynchronously clears completed itself.
        SendIrpEvent record;
        KeInitializeEvent(&record.event, NotificationEvent, FALSE);
        EXPECT_EQ(c.result, SendIrpSynchronously(&record, device, irp)) << static_cast<int>(c.mode);
        // Holds for the failing case too, since that dispatch completes the IRP before it returns.
        EXPECT_EQ(1, record.completed);
        EXPECT_EQ(12u, record.information);
        IoFreeIrp(irp); // still the caller's
    }
    IoDeleteDevice(device);
}

} // namespace
