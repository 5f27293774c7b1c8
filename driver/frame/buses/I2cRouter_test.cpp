// CI2cRouter over a HAL table of a fake bridge whose I2C buses are bus models.
#include <gtest/gtest.h>

#include "driver/bridge/BridgeHal.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/frame/tests/FakeBridge.h"
#include "sim/i2c/I2cRegisterChip.h"

using namespace ocq;
using namespace ocq::test;

namespace {

// Fixture with two simulated I2C buses, each driven by its own master, behind a fake bridge that
// the HAL table is made over. Members are built in declaration order, so the buses must precede
// the masters, the masters the bridge and the gate the decoder. The destructor body destroys the
// table while those members still exist.
struct I2cRouterTest : ::testing::Test {
    sim::I2cBus bus0, bus1;
    SimI2cMaster master0{bus0}, master1{bus1};
    sim::I2cGate chipGate;
    sim::I2cRegisterChip tuner{1}, demod{1}, other0{1}, other1{1};
    FakeDecoderChip decoder{chipGate};
    MemoryBus window{std::vector<uint8_t>(16)};
    FakeBridge bridge{{&master0, &master1}};
    HalFunctionTable hal{};

    I2cRouterTest() {
        bus0.Attach(0xC0, tuner, &chipGate); // the tuner behind the decoder chip's gate
        bus1.Attach(0x1C, demod);
        // Both buses carry a chip at 0x50, so the chip whose register changed tells which channel
        // a transfer took.
        bus0.Attach(0x50, other0);
        bus1.Attach(0x50, other1);
        bridge.registerBus = &window;
        EXPECT_EQ(Hal_Create(&hal, &bridge), RES_OK);
    }
    ~I2cRouterTest() override { Hal_Destroy(&hal); }
};

// The table is kept across transfers but the gate is not: two writes make one open call, yet the
// gate goes 1, 0 around each of them.
TEST_F(I2cRouterTest, GatedDeviceGoesThroughTheChipGateAndKeepsItsTable) {
    CI2cRouter router(&hal, 0, &decoder.ops, 0xC0, 28); // type 28: entry A behind the gate
    const UCHAR bytes[] = {0x05, 0xAA};

    ASSERT_EQ(router.Write(0xC0, bytes, 2), RES_OK);
    ASSERT_EQ(router.Write(0xC0, bytes, 2), RES_OK);

    // In the log S is a start, P a stop and + an acknowledged byte. 0x05 goes out as the
    // sub-address and 0xAA as the data.
    EXPECT_EQ(bus0.LogText(), "S C0+ 05+ AA+ P S C0+ 05+ AA+ P");
    EXPECT_EQ(decoder.sets, (std::vector<ULONG>{1, 0, 1, 0}));
    ASSERT_EQ(bridge.openCalls.size(), 1u);
    EXPECT_EQ(bridge.openCalls[0].gateProvider, &decoder.ops);
    EXPECT_EQ(bridge.openBuses, 1);
}

TEST_F(I2cRouterTest, UngatedTypeOpensWithoutGateProvider) {
    // The tuner sits behind the gate and a type 50 router does not operate it, so the test opens
    // it by hand. The router must pass a null gate provider to the open call although it was given
    // one.
    chipGate.Open();
    CI2cRouter router(&hal, 0, &decoder.ops, 0xC0, 50);
    const UCHAR bytes[] = {0x05, 0xAA};
    ASSERT_EQ(router.Write(0xC0, bytes, 2), RES_OK);
    ASSERT_EQ(bridge.openCalls.size(), 1u);
    EXPECT_EQ(bridge.openCalls[0].gateProvider, nullptr);
    EXPECT_TRUE(decoder.sets.empty());
}

TEST_F(I2cRouterTest, UnknownAddressUsesChannelZeroAroundTheTransfer) {
    // Entries A and B both name 0x1C on channel 1. Address 0x50 matches neither, so bus index 0
    // cannot have come from an entry.
    CI2cRouter router(&hal, 1, nullptr, 0x1C, 50);
    router.Entry(I2C_ROUTER_ENTRY_B) = {0x1C, 1, 0, nullptr};
    const UCHAR bytes[] = {0x01, 0x02};

    ASSERT_EQ(router.Write(0x50, bytes, 2), RES_OK);

    EXPECT_EQ(other0.GetRegister(1), 0x02);
    ASSERT_EQ(bridge.openCalls.size(), 1u);
    EXPECT_EQ(bridge.openCalls[0].busIndex, 0u);
    EXPECT_EQ(bridge.openBuses, 1);
    // The temporary table was closed again: a second write opens anew.
    ASSERT_EQ(router.Write(0x50, bytes, 2), RES_OK);
    EXPECT_EQ(bridge.openCalls.size(), 2u);
}

TEST_F(I2cRouterTest, Type64SendsUnknownAddressesOnChannelB) {
    chipGate.Open();
    CI2cRouter router(&hal, 0, nullptr, 0xC0, 64);
    // Entry B is on channel 1 and entry A on channel 0. The write to 0x50 arrives on bus 1, where
    // the type 50 router above used bus 0.
    router.Entry(I2C_ROUTER_ENTRY_B).Address = 0x1C;
    router.Entry(I2C_ROUTER_ENTRY_B).Channel = 1;
    const UCHAR bytes[] = {0x03, 0x44};
    ASSERT_EQ(router.Write(0x50, bytes, 2), RES_OK);
    EXPECT_EQ(other1.GetRegister(3), 0x44);
    EXPECT_EQ(bridge.openCalls.back().busIndex, 1u);
}

TEST_F(I2cRouterTest, WriteReadSendsTheWriteDataAsSubAddress) {
    CI2cRouter router(&hal, 1, nullptr, 0x1C, 0);
    demod.SetRegister(0x22, 0x99);
    const UCHAR sub = 0x22;
    UCHAR value = 0;
    ASSERT_EQ(router.WriteRead(0x1C, &sub, 1, &value, 1), RES_OK);
    EXPECT_EQ(value, 0x99);
    // The read part follows a repeated start (Sr) with the read bit set in the address, 0x1C | 1 =
    // 0x1D. The last byte read is not acknowledged (-), which ends the transfer.
    EXPECT_EQ(bus1.LogText(), "S 1C+ 22+ Sr 1D+ r99- P");
}

// A chip with 16-bit register addresses: the write part goes out in the
// order given, as Write's bytes do.
TEST_F(I2cRouterTest, AWriteReadOfTwoAddressBytesSendsThemInOrder) {
    sim::I2cRegisterChip wide{2};
    bus1.Attach(0x30, wide);
    // The high address byte goes first: 0x04, 0x17 selects register 0x0417. Sent in reverse, the
    // bytes would select 0x1704 and the value would not be 0x5A.
    wide.SetRegister(0x0417, 0x5A);
    CI2cRouter router(&hal, 1, nullptr, 0x30, 0);
    const UCHAR address[] = {0x04, 0x17};
    UCHAR value = 0;
    ASSERT_EQ(router.WriteRead(0x30, address, 2, &value, 1), RES_OK);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(bus1.LogText(), "S 30+ 04+ 17+ Sr 31+ r5A- P");
    const UCHAR tooLong[5] = {};
    EXPECT_EQ(router.WriteRead(0x30, tooLong, 5, &value, 1), RES_INVALID_ARG);
}

TEST_F(I2cRouterTest, RefusesEmptyWritesAndMissingParents) {
    CI2cRouter router(&hal, 0, nullptr, 0xC0, 0);
    const UCHAR byte = 0;
    EXPECT_EQ(router.Write(0xC0, &byte, 0), RES_INVALID_ARG);
    EXPECT_EQ(router.Write(0xC0, nullptr, 1), RES_INVALID_ARG);
    // Bad arguments are refused before a table is opened, so a refused write leaves no open call
    // behind.
    EXPECT_TRUE(bridge.openCalls.empty());
    EXPECT_EQ(router.SetSpeed(0), RES_NOT_SUPPORTED);

    CI2cRouter orphan(nullptr, 0, nullptr, 0xC0, 0);
    EXPECT_EQ(orphan.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(orphan.Write(0xC0, &byte, 1), RES_NOT_INITIALIZED);

    // A channel the bridge lacks shows up as RES_NO_MEMORY from the transfer, because tables are
    // opened on first use and not in the constructor.
    CI2cRouter beyond(&hal, 7, nullptr, 0xC0, 0); // the bridge has no bus 7
    EXPECT_EQ(beyond.Write(0xC0, &byte, 1), RES_NO_MEMORY);
    EXPECT_FALSE(beyond.HasTable());
}

TEST_F(I2cRouterTest, BusInterfaceGoesToEntryAUnchanged) {
    chipGate.Open();
    // On the heap, because the test ends by deleting the router through its second base. That
    // relies on a virtual destructor there to reach the whole object.
    CI2cRouter* router = new CI2cRouter(&hal, 0, nullptr, 0xC0, 0);
    CBusInterface* asBus = router->AsBusInterface();
    const UCHAR sub = 0x07, value = 0x70;
    ASSERT_EQ(asBus->Write(&sub, 1, &value, 1, 0), RES_OK);
    EXPECT_EQ(tuner.GetRegister(7), 0x70);
    EXPECT_EQ(asBus->SetBusLock(nullptr), RES_NOT_SUPPORTED);
    asBus->SetPowerState(BUS_POWER_EVENT_DOWN);
    EXPECT_EQ(router->Status(), RES_POWERED_DOWN);
    // Both views share one status: powering down through the bus view also stops the serial Write.
    // That call answers RES_NOT_INITIALIZED, while Status() gives the actual reason.
    EXPECT_EQ(router->Write(0xC0, &sub, 1), RES_NOT_INITIALIZED);
    delete asBus; // the owner of the bus view deletes the whole router
    EXPECT_EQ(bridge.openBuses, 1);
}

// Type 39 gates all three entries, 44 and 49 gate A and B, 28, 132 and 69 gate A alone, and 50 and
// 0 gate none.
TEST(I2cRouterGateFlags, FollowTheFrontEndType) {
    struct Case {
        USHORT type;
        UCHAR a, b, c;
    } cases[] = {{39, 1, 1, 1}, {44, 1, 1, 0}, {49, 1, 1, 0}, {28, 1, 0, 0}, {132, 1, 0, 0},
                 {69, 1, 0, 0}, {50, 0, 0, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        // Left uninitialised, so GateFlagsFor has to store the zeros as well as the ones.
        UCHAR flags[3];
        CI2cRouter::GateFlagsFor(c.type, flags);
        EXPECT_EQ(flags[0], c.a) << c.type;
        EXPECT_EQ(flags[1], c.b) << c.type;
        EXPECT_EQ(flags[2], c.c) << c.type;
    }
}

} // namespace
