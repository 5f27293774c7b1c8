// The HAL function tables over a fake bridge.
#include <gtest/gtest.h>

#include "driver/bridge/BridgeHal.h"
#include "driver/frame/tests/FakeBridge.h"
#include "sim/i2c/I2cRegisterChip.h"

using namespace ocq;
using namespace ocq::test;

namespace {

// Runs the HAL tables against a fake bridge with one simulated I2C master, an eight-byte register
// window and a fake GPIO. The fixture creates the table before each test and destroys it
// afterwards, so the tests call through its entries as a client would. They check results,
// ownership on release, and which requests stop before the bridge.
struct HalTablesTest : ::testing::Test {
    sim::I2cBus bus;
    SimI2cMaster master{bus};
    sim::I2cRegisterChip chip{1};
    MemoryBus window{std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}};
    FakeGpio gpio;
    FakeBridge bridge{{&master}};
    HalFunctionTable hal{};

    HalTablesTest() {
        bus.Attach(0x88, chip);
        bridge.registerBus = &window;
        bridge.gpio = &gpio;
        EXPECT_EQ(Hal_Create(&hal, &bridge), RES_OK);
    }
    // The destructor body runs before the members are destroyed, so the window and the bridge
    // still exist while the table is taken down.
    ~HalTablesTest() override { Hal_Destroy(&hal); }
};

TEST_F(HalTablesTest, OpenBusWithSizeZeroNeverReachesTheBridge) {
    HalBusFunctionTable* busTable = nullptr;
    const UCHAR address = 0x88;
    EXPECT_EQ(hal.OpenBus(&hal, 0, &address, 0, &busTable, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(hal.OpenBus(&hal, 0, &address, 1, nullptr, nullptr), RES_INVALID_ARG);
    // Both bad calls are refused by the argument check, before the bridge could record an open.
    EXPECT_TRUE(bridge.openCalls.empty());
}

TEST_F(HalTablesTest, BridgeFailureIsReturnedUnchanged) {
    HalBusFunctionTable* busTable = nullptr;
    const UCHAR address = 0x88;
    // The fake holds a single master, at index 0, so index 5 makes the bridge itself refuse.
    EXPECT_EQ(hal.OpenBus(&hal, 5, &address, 1, &busTable, nullptr), RES_NOT_SUPPORTED);
    EXPECT_EQ(busTable, nullptr);
}

TEST_F(HalTablesTest, OpenedBusTableWritesAndReadsAndCloses) {
    HalBusFunctionTable* busTable = nullptr;
    const UCHAR address = 0x88;
    ASSERT_EQ(hal.OpenBus(&hal, 0, &address, 1, &busTable, nullptr), RES_OK);
    const UCHAR sub = 0x10, value = 0x5A;
    ASSERT_EQ(busTable->Write(busTable, &sub, 1, &value, 1), RES_OK);
    UCHAR back = 0;
    ASSERT_EQ(busTable->Read(busTable, &sub, 1, &back, 1), RES_OK);
    EXPECT_EQ(back, 0x5A);
    EXPECT_EQ(hal.CloseBus(&hal, busTable), RES_OK);
    EXPECT_EQ(hal.CloseBus(&hal, nullptr), RES_INVALID_ARG);
}

TEST_F(HalTablesTest, RegisterBusTableReadsTheWindow) {
    HalBusFunctionTable* window_table = nullptr;
    ASSERT_EQ(hal.GetRegisterBus(&hal, &window_table), RES_OK);
    const ULONG offset = 4;
    ULONG value = 0;
    ASSERT_EQ(window_table->Read(window_table, &offset, 4, &value, 4), RES_OK);
    // Offset 4 selects the window bytes 5, 6, 7, 8; read as a little-endian ULONG they give
    // 0x08070605.
    EXPECT_EQ(value, 0x08070605u);
    EXPECT_EQ(hal.GetRegisterBus(&hal, nullptr), RES_INVALID_ARG);
}

TEST_F(HalTablesTest, GpioTableForwardsWithBankZeroAndIsReleased) {
    HalObjectFunctionTable* gpioTable = nullptr;
    ASSERT_EQ(hal.GetGpio(&hal, &gpioTable), RES_OK);
    ULONG mask = 0;
    ASSERT_EQ(gpioTable->ReadDirection(gpioTable, &mask), RES_OK);
    EXPECT_EQ(mask, 0xF0u);
    EXPECT_EQ(gpio.lastBank, 0u);
    ASSERT_EQ(gpioTable->SetPin(gpioTable, 3, 1), RES_OK);
    EXPECT_EQ(gpio.lastPin, 3);
    EXPECT_EQ(hal.ReleaseTable(&hal, gpioTable), RES_OK);
    EXPECT_EQ(hal.ReleaseTable(&hal, nullptr), RES_INVALID_ARG);

    // The first table is already released, so the fixture's GPIO can be withdrawn to show that a
    // bridge without pins yields an error and no table.
    bridge.gpio = nullptr;
    EXPECT_EQ(hal.GetGpio(&hal, &gpioTable), RES_NULL_ARG);
}

TEST_F(HalTablesTest, SmallEntriesNeverReachTheBridge) {
    int argument = 0;
    EXPECT_EQ(hal.AcceptWithArgument(&hal, &argument), RES_OK);
    EXPECT_EQ(hal.AcceptWithArgument(&hal, nullptr), RES_NULL_ARG);
    EXPECT_EQ(hal.Accept(&hal), RES_OK);
    EXPECT_EQ(hal.RefuseWithArgument(&hal, &argument), RES_NOT_SUPPORTED);
    EXPECT_EQ(hal.Refuse(&hal), RES_NOT_SUPPORTED);
    // A zeroed table has no Context, which the entries treat like a null table.
    HalFunctionTable empty{};
    EXPECT_EQ(hal.Accept(&empty), RES_NULL_ARG);
    EXPECT_TRUE(bridge.openCalls.empty());
}

TEST(HalCreateTest, RefusesNullsAndBridgeWithoutWindow) {
    FakeBridge bridge{{}};
    HalFunctionTable hal{};
    EXPECT_EQ(Hal_Create(nullptr, &bridge), RES_NULL_ARG);
    EXPECT_EQ(Hal_Create(&hal, nullptr), RES_NULL_ARG);
    // This bridge was given no register window, so its own code comes back and the table's Context
    // stays null.
    EXPECT_EQ(Hal_Create(&hal, &bridge), RES_NOT_INITIALIZED);
    EXPECT_EQ(hal.Context, nullptr);
    HalBusFunctionTable busTable{};
    EXPECT_EQ(HalBus_Create(&busTable, nullptr), RES_NULL_ARG);
    EXPECT_EQ(HalBus_Write(&busTable, nullptr, 0, nullptr, 0), RES_NULL_ARG);
}

} // namespace
