// IRP semantics of the I/O manager: stack locations, completion routines,
// STATUS_MORE_PROCESSING_REQUIRED, pending propagation, device stacks.
#include "platform/internal/IoManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A driver object owned by the test, with three device objects stacked
// bottom (0) to top (2).
struct Stack {
    // Must outlive the devices, because deleting one unlinks it from this driver's list. The
    // destructor deletes them before the member goes away.
    DRIVER_OBJECT driver{};
    PDEVICE_OBJECT dev[3] = {};

    Stack() {
        driver.Type = IO_TYPE_DRIVER;
        // Each extension holds one int, the device's level, which the trace later prints.
        for (auto& d : dev) EXPECT_EQ(STATUS_SUCCESS, IoCreateDevice(&driver, sizeof(int), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d));
        for (int i = 0; i < 3; ++i) *static_cast<int*>(dev[i]->DeviceExtension) = i;
        EXPECT_EQ(dev[0], IoAttachDeviceToDeviceStack(dev[1], dev[0]));
        // The target named is the bottom device, but the attachment goes on top of the stack, so
        // the device returned is dev[1].
        EXPECT_EQ(dev[1], IoAttachDeviceToDeviceStack(dev[2], dev[0]));
    }
    // Detaching takes the lower device: dev[1] lets go of dev[2], then dev[0] of dev[1]. The
    // devices are deleted as single ones afterwards.
    ~Stack() {
        IoDetachDevice(dev[1]);
        IoDetachDevice(dev[0]);
        for (auto d : dev) IoDeleteDevice(d);
    }
    // Null maps to -1, so the originator's routine, which has no device, shows as "@-1".
    static int Index(PDEVICE_OBJECT d) { return d ? *static_cast<int*>(d->DeviceExtension) : -1; }
};

// What happened, in order.
std::vector<std::string> g_trace;
// How the bottom device answers.
enum class Bottom { CompleteSuccess, CompleteError, Pend } g_bottom;
// The IRP that the bottom device kept when told to pend; the test completes it in the driver's
// place.
PIRP g_pended = nullptr;

// Context of a completion routine: the name it leaves in the trace and the result that lets the
// walk go on or stops it. It must stay alive until the IRP completes.
struct RoutineSpec {
    NTSTATUS result;
    std::string name;
};

// Writes one entry per call, such as "r1@1+pending" for routine r1, device level 1, with the
// pending mark seen from below.
NTSTATUS TraceCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* spec = static_cast<RoutineSpec*>(context);
    g_trace.push_back(spec->name + "@" + std::to_string(Stack::Index(device)) +
                      (irp->PendingReturned ? "+pending" : ""));
    // A routine that lets completion go on marks the IRP pending for the
    // level above when it was pending below.
    if (spec->result != STATUS_MORE_PROCESSING_REQUIRED && irp->PendingReturned &&
        irp->CurrentLocation <= irp->StackCount)
        IoMarkIrpPending(irp);
    return spec->result;
}

// Indexed by the level of the device that registers the routine. A test changes an entry before
// sending to alter that level's answer.
RoutineSpec g_specs[3];

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    int index = Stack::Index(device);
    g_trace.push_back("dispatch@" + std::to_string(index));
    if (index > 0) {
        // The copy comes first because it resets the control bits of the next location; a routine
        // set before it would be lost.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, TraceCompletion, &g_specs[index], TRUE, TRUE, TRUE);
        // The lower driver's status is returned unchanged, which is how STATUS_PENDING from the
        // bottom reaches the sender.
        return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
    }
    switch (g_bottom) {
    case Bottom::Pend:
        // The mark and the STATUS_PENDING return belong together: completion reads the mark to
        // tell the levels above that this one pended.
        IoMarkIrpPending(irp);
        g_pended = irp;
        return STATUS_PENDING;
    case Bottom::CompleteError:
        irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // A constant is returned because the IRP may no longer belong to this driver once it has
        // been completed.
        return STATUS_IO_DEVICE_ERROR;
    default:
        irp->IoStatus.Status = STATUS_SUCCESS;
        // A recognisable value that the test looks for in the IRP after it has travelled back up.
        irp->IoStatus.Information = 42;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
}

class IoManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace and the answers are globals, so leftovers from an earlier test would otherwise
        // show up in this one.
        g_trace.clear();
        g_pended = nullptr;
        g_bottom = Bottom::CompleteSuccess;
        for (auto& f : stack.driver.MajorFunction) f = Dispatch;
        // By default each routine lets completion go on, so the walk reaches the originator unless
        // a test says otherwise.
        for (int i = 0; i < 3; ++i) g_specs[i] = {STATUS_SUCCESS, "r" + std::to_string(i)};
    }
    // Sends a fresh IRP to the top with the originator's routine.
    PIRP Send(NTSTATUS* status) {
        // Three locations, one for each device, as each dispatch above the bottom uses up another.
        PIRP irp = IoAllocateIrp(stack.dev[2]->StackSize, FALSE);
        // IoCallDriver picks the dispatch routine from the next location, so the major function is
        // written there.
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, TraceCompletion, &origin, TRUE, TRUE, TRUE);
        *status = IoCallDriver(stack.dev[2], irp);
        return irp;
    }
    Stack stack;
    // Stops completion at the very top, so the IRP stays with the test, which examines and frees
    // it.
    RoutineSpec origin{STATUS_MORE_PROCESSING_REQUIRED, "origin"};
};

TEST_F(IoManagerTest, StackSizeGrowsWithEachAttachedDevice) {
    EXPECT_EQ(1, stack.dev[0]->StackSize);
    // Each attachment adds 1 to the size of the device below: 1, 2, 3.
    EXPECT_EQ(3, stack.dev[2]->StackSize);
    EXPECT_EQ(stack.dev[2], IoGetAttachedDevice(stack.dev[0]));
    EXPECT_EQ(stack.dev[0], ocq::platform::IoBottomOfStack(stack.dev[2]));
}

TEST_F(IoManagerTest, CompletionRoutinesRunFromTheBottomUpWithTheirOwnDevice) {
    NTSTATUS status;
    PIRP irp = Send(&status);
    EXPECT_EQ(STATUS_SUCCESS, status);
    // Each routine sees the device of the driver that set it; the originator none.
    EXPECT_EQ((std::vector<std::string>{"dispatch@2", "dispatch@1", "dispatch@0", "r1@1", "r2@2",
                                        "origin@-1"}),
              g_trace);
    // The IRP can be read here because the originator's routine kept it.
    EXPECT_EQ(42u, irp->IoStatus.Information);
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, MoreProcessingRequiredStopsCompletion) {
    // Changed before sending, since all routines have run or been stopped by the time Send
    // returns.
    g_specs[1].result = STATUS_MORE_PROCESSING_REQUIRED;
    NTSTATUS status;
    PIRP irp = Send(&status);
    EXPECT_EQ((std::vector<std::string>{"dispatch@2", "dispatch@1", "dispatch@0", "r1@1"}), g_trace);
    // The driver of level 1 owns the IRP again and completes it later.
    g_trace.clear();
    // Resumes from level 1's own location, so r1 is not called again and r2 comes next.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ((std::vector<std::string>{"r2@2", "origin@-1"}), g_trace);
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, RoutinesAreCalledOnlyForTheirConditions) {
    // Each row pairs an outcome with the conditions registered; called tells whether the routine
    // should run.
    struct Case {
        Bottom bottom;
        BOOLEAN onSuccess, onError;
        bool called;
    } cases[] = {
        {Bottom::CompleteSuccess, TRUE, FALSE, true},
        {Bottom::CompleteSuccess, FALSE, TRUE, false},
        {Bottom::CompleteError, FALSE, TRUE, true},
        {Bottom::CompleteError, TRUE, FALSE, false},
    };
    for (const auto& c : cases) {
        g_trace.clear();
        g_bottom = c.bottom;
        // Sent straight to the bottom device, so one location is enough and a single dispatch is
        // traced.
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
        IoSetCompletionRoutine(irp, TraceCompletion, &origin, c.onSuccess, c.onError, FALSE);
        IoCallDriver(stack.dev[0], irp);
        // Two entries mean dispatch plus completion routine; a single one means that the routine
        // was passed over.
        EXPECT_EQ(c.called, g_trace.size() == 2u) << static_cast<int>(c.bottom);
        // Valid in both cases: the routine keeps the IRP when it runs, and a completed IRP of this
        // kind is not freed by the I/O manager.
        IoFreeIrp(irp);
    }
}

TEST_F(IoManagerTest, PendingIsPropagatedToEveryLevel) {
    g_bottom = Bottom::Pend;
    NTSTATUS status;
    PIRP irp = Send(&status);
    // Every level passed the bottom's STATUS_PENDING up; nothing completed yet.
    EXPECT_EQ(STATUS_PENDING, status);
    ASSERT_EQ(g_pended, irp);
    // Just the three dispatches, from level 2 down to 0; no completion routine has run.
    EXPECT_EQ(3u, g_trace.size());
    g_trace.clear();
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Plays the part of the bottom driver finishing its work later, outside the dispatch call.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ((std::vector<std::string>{"r1@1+pending", "r2@2+pending", "origin@-1+pending"}), g_trace);
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, SkippedLocationHandsTheSameParametersDown) {
    for (auto& f : stack.driver.MajorFunction)
        f = [](PDEVICE_OBJECT device, PIRP irp) -> NTSTATUS {
            if (Stack::Index(device) > 0) {
                // Moves the IRP back up one location, so the step down in IoCallDriver lands on
                // the same one. With a single location the number goes 1, 2, 1 at each level.
                IoSkipCurrentIrpStackLocation(irp);
                return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
            }
            irp->IoStatus.Status = STATUS_SUCCESS;
            // Sends the code that the bottom device saw back through Information, where the test
            // can compare it.
            irp->IoStatus.Information = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        };
    PIRP irp = IoAllocateIrp(1, FALSE); // skipping needs only one location
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = 0x2F0003;
    IoSetCompletionRoutine(irp, TraceCompletion, &origin, TRUE, TRUE, TRUE);
    EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(stack.dev[2], irp));
    EXPECT_EQ(0x2F0003u, irp->IoStatus.Information);
    IoFreeIrp(irp);
}

TEST_F(IoManagerTest, BuiltDeviceControlRequestCopiesOutputAndSetsTheEvent) {
    for (auto& f : stack.driver.MajorFunction)
        f = [](PDEVICE_OBJECT device, PIRP irp) -> NTSTATUS {
            if (Stack::Index(device) > 0) {
                IoSkipCurrentIrpStackLocation(irp);
                return IoCallDriver(device->DeviceObjectExtension->AttachedTo, irp);
            }
            auto* buffer = static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer);
            // Input and output share the system buffer, so the result overwrites the argument: 21
            // becomes 42.
            buffer[0] = buffer[0] * 2;
            irp->IoStatus.Status = STATUS_SUCCESS;
            // Tells the I/O manager how many bytes to copy out; with 0 the caller's variable would
            // stay unchanged.
            irp->IoStatus.Information = sizeof(ULONG);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        };
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    ULONG in = 21, out = 0;
    // Names the bottom device, yet the request is sized for the top of its stack, where it is sent
    // below.
    PIRP irp = IoBuildDeviceIoControlRequest(CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS),
                                             stack.dev[0], &in, sizeof in, &out, sizeof out, FALSE, &event, &iosb);
    ASSERT_NE(nullptr, irp);
    EXPECT_EQ(STATUS_SUCCESS, IoCallDriver(stack.dev[2], irp));
    // The driver completes within the call, so the event is already set. The IRP was freed by
    // then, which is why the test neither reads nor frees it.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr));
    EXPECT_EQ(42u, out);
    EXPECT_EQ(STATUS_SUCCESS, iosb.Status);
    EXPECT_EQ(sizeof(ULONG), iosb.Information);
}

TEST_F(IoManagerTest, CancelCallsTheCancelRoutineOnce) {
    // Static so that the captureless lambda can reach it, and reset for repeated runs.
    static int calls;
    calls = 0;
    PIRP irp = IoAllocateIrp(1, FALSE);
    // Cancellation reads the device from the current location, and a fresh IRP stands beyond its
    // last one. This step brings it to location 1.
    IoSetNextIrpStackLocation(irp);
    IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP i) {
        calls++;
        // The routine is entered with the cancel lock held. Without this release the second
        // IoCancelIrp would wait for the lock forever.
        IoReleaseCancelSpinLock(i->CancelIrql);
    });
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_FALSE(IoCancelIrp(irp)); // the routine is gone
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(irp->Cancel);
    // Shows that both paths, with and without a routine, gave back the IRQL raised by the lock.
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    IoFreeIrp(irp);
}

// With one location, the first completion moves the IRP from 1 to 3, beyond the limit of 2 that
// the second one checks.
TEST(IoManagerDeathTest, CompletingTwiceIsABugCheck) {
    EXPECT_DEATH(
        {
            PIRP irp = IoAllocateIrp(1, FALSE);
            IoSetNextIrpStackLocation(irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        },
        "MULTIPLE_IRP_COMPLETE_REQUESTS");
}

// The IRP goes from 2 to 1 before the call, so the call itself reaches 0. It stops before looking
// for a dispatch routine, so the driver's table can stay empty.
TEST(IoManagerDeathTest, RunningOutOfStackLocationsIsABugCheck) {
    EXPECT_DEATH(
        {
            DRIVER_OBJECT driver{};
            PDEVICE_OBJECT device;
            IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
            PIRP irp = IoAllocateIrp(1, FALSE);
            IoSetNextIrpStackLocation(irp); // the only location is used up
            IoCallDriver(device, irp);
        },
        "NO_MORE_IRP_STACK_LOCATIONS");
}

} // namespace
