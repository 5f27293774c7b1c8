// The PCI configuration bus over a modelled card behind the PCI bus stand-in.
#include "driver/frame/buses/PciConfigBus.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/PciCardFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ocq::frame_test {
namespace {

// Fixture whose helper reads one dword through a one-byte offset, which reaches the first 256
// bytes of the space. The value starts at 0, so a read that moved nothing does not pass for an ID.
class PciConfigBusTest : public PciCardTest {
protected:
    ULONG ReadDword(CPciConfigBus& bus, UCHAR offset) {
        ULONG value = 0;
        EXPECT_EQ(RES_OK, bus.Read(&offset, 1, &value, 4));
        return value;
    }
};

TEST_F(PciConfigBusTest, ReadsTheHeaderAndTheSubsystemIds) {
    CPciConfigBus bus(Fdo());
    UCHAR header[256] = {};
    ULONG zero = 0;
    EXPECT_EQ(RES_OK, bus.Read(&zero, 4, header, sizeof header));
    // Configuration space is little-endian, so the low byte of each ID comes first. In the dword
    // at 0x2C the subsystem vendor is the low half and the subsystem ID the high half.
    EXPECT_EQ(kVendor, header[0] | header[1] << 8);
    EXPECT_EQ(kDevice, header[2] | header[3] << 8);
    EXPECT_EQ(kRevision, header[8]);
    EXPECT_EQ((ULONG)kSubsystem << 16 | kSubsystemVendor, ReadDword(bus, 0x2C));
}

TEST_F(PciConfigBusTest, SubAddressSizesOneTwoAndFourGiveTheOffset) {
    CPciConfigBus bus(Fdo());
    UCHAR b = 0x2E;
    USHORT w = 0x2E;
    ULONG d = 0x2E;
    // Offset 0x2E is the upper half of the dword at 0x2C. Each width takes its own case in
    // Transfer, and all must arrive at the same two bytes.
    for (auto [address, size] : {std::pair<const void*, ULONG>{&b, 1}, {&w, 2}, {&d, 4}}) {
        USHORT id = 0;
        EXPECT_EQ(RES_OK, bus.Read(address, size, &id, 2));
        EXPECT_EQ(kSubsystem, id) << size;
    }
}

TEST_F(PciConfigBusTest, WritesReachTheConfigurationSpace) {
    CPciConfigBus bus(Fdo());
    UCHAR offset = 0x3C; // interrupt line, writable
    UCHAR line = 0x0B;
    EXPECT_EQ(RES_OK, bus.Write(&offset, 1, &line, 1));
    EXPECT_EQ(0x0Bu, model_.ConfigValue(0x3C, 1));
}

TEST_F(PciConfigBusTest, RefusalsSendNoRequest) {
    CPciConfigBus bus(Fdo());
    UCHAR data[4];
    ULONG offset = 0;
    // The count of requests seen by the bus driver is compared at the end, to show that each
    // refusal came before anything was sent.
    uint64_t before = device_->Bus().ConfigRequestCount();
    {
        // Raises the IRQL for this block alone; at DISPATCH_LEVEL the thread could not wait for
        // the request.
        IrqlScope dispatch(DISPATCH_LEVEL);
        EXPECT_EQ(RES_DELAY_FAILED, bus.Read(&offset, 4, data, 4));
    }
    EXPECT_EQ(RES_NOT_SUPPORTED, bus.Read(&offset, 3, data, 4));
    EXPECT_EQ(RES_INVALID_ARG, bus.Read(nullptr, 4, data, 4));
    EXPECT_EQ(RES_INVALID_ARG, bus.Read(&offset, 4, nullptr, 4));
    EXPECT_EQ(RES_INVALID_ARG, bus.Read(&offset, 0, data, 4));
    EXPECT_EQ(RES_INVALID_ARG, bus.Write(&offset, 4, data, 0));
    EXPECT_EQ(before, device_->Bus().ConfigRequestCount());
    CPciConfigBus unbound(nullptr);
    // Without a target the status stops the transfer before any use of the device object.
    EXPECT_EQ(RES_NOT_INITIALIZED, unbound.Read(&offset, 4, data, 4));
}

TEST_F(PciConfigBusTest, PendingRequestIsWaitedFor) {
    device_->Bus().PendConfigRequests(2'000'000); // 2 ms
    CPciConfigBus bus(Fdo());
    // If Read returned while the request was still pending, the helper would give its initial 0
    // and not the IDs.
    EXPECT_EQ((ULONG)kSubsystem << 16 | kSubsystemVendor, ReadDword(bus, 0x2C));
}

TEST_F(PciConfigBusTest, AFailedRequestIsReportedAndLeavesTheBuffer) {
    device_->Bus().FailConfigRequests(STATUS_DEVICE_NOT_READY);
    CPciConfigBus bus(Fdo());
    // A recognisable fill value shows that a failed read leaves the buffer alone, so the result is
    // the caller's one sign of failure. The same bus error gives different codes for read and
    // write.
    ULONG value = 0xCAFEF00D;
    UCHAR offset = 0;
    EXPECT_EQ(RES_READ_FAILED, bus.Read(&offset, 1, &value, 4));
    EXPECT_EQ(0xCAFEF00Du, value);
    EXPECT_EQ(RES_WRITE_FAILED, bus.Write(&offset, 1, &value, 4));
}

TEST_F(PciConfigBusTest, SurpriseRemovalTurnsTheSpaceToOnesAndTheBusRefuses) {
    CPciConfigBus bus(Fdo());
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SurpriseRemoveDevice(device_));
    EXPECT_EQ(0xFFFFFFFFu, ReadDword(bus, 0)); // the bus still asks; the card answers ones
    // Once told of the removal, the bus answers RES_DEVICE_REMOVED itself and no longer asks the
    // card.
    EXPECT_EQ(RES_OK, bus.SetPowerState(4));
    ULONG value = 0;
    UCHAR offset = 0;
    EXPECT_EQ(RES_DEVICE_REMOVED, bus.Read(&offset, 1, &value, 4));
}

TEST_F(PciConfigBusTest, PowerEventsFollowTheBusRule) {
    CPciConfigBus bus(Fdo());
    struct Step {
        ULONG event;
        // The rows run in order on one bus. Events 0 and 2 take it down (18), 1 and 3 bring it
        // back (0), and 7 changes nothing. Event 4 is final: after it, 1 and 0 leave the status at
        // 11.
        ULONG status;
    } steps[] = {{0, 18}, {1, 0}, {2, 18}, {3, 0}, {7, 0}, {4, 11}, {1, 11}, {0, 11}};
    for (const Step& s : steps) {
        // SetPowerState answers RES_OK even for an event that has no effect, so the test checks
        // the status separately.
        EXPECT_EQ(RES_OK, bus.SetPowerState(s.event));
        EXPECT_EQ(s.status, bus.Status()) << "event " << s.event;
    }
    EXPECT_EQ(RES_NOT_SUPPORTED, bus.SetBusLock(nullptr));
    EXPECT_EQ(RES_NOT_SUPPORTED, bus.ReleaseBusLock());
}

} // namespace
} // namespace ocq::frame_test
