/*
 * Runs the bridge factory against simulated cards and checks which identities yield a bridge, what
 * interfaces each model publishes, and who owns the register bus afterwards. Each test maps a
 * fresh register window from a card model and passes it to the factory. On success, deleting the
 * bridge also deletes the bus; on a null result the test deletes the bus itself.
 */
#include "driver/bridge/BridgeFactory.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/bridge/5631/Bridge5631Device.h"
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// A card's register window mapped for a bridge that takes the bus over.
template <class Model>
class OwnedWindow {
public:
    CMmioBus* NewBus() { return bar0_.NewBus(); }

    // Declared ahead of bar0_ because members are built in declaration order and bar0_ is
    // initialised from model.Function(). Moving it below would use the model before its
    // construction.
    Model model;
    bridge_test::TestOsServices os;

private:
    bridge_test::MappedBar0 bar0_{model.Function()};
};

PciIdentity Identity(ULONG vendor, ULONG device) {
    // Fields other than the two ids stay zero; a test that needs a window address sets it
    // afterwards.
    PciIdentity id = {};
    id.VendorId = vendor;
    id.DeviceId = device;
    return id;
}

class BridgeFactoryTest : public frame_test::PoolCheckedTest {};

TEST_F(BridgeFactoryTest, Model5631ComesUpWithItsInterfaces) {
    OwnedWindow<sim::Bridge5631> card;
    const PciIdentity id = Identity(0x1C97, 0x5631);
    CBridgeDevice* bridge = CreateBridgeDevice(&id, &card.os, card.NewBus(), nullptr, IrTransceiver_CreateForBridge);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->GetStatus(), RES_OK);

    // Starts at a nonzero value so that the expected 0 proves HasInterface wrote the count.
    ULONG count = 9;
    // The input router is registered as uncounted: its count is 0, yet GetInterface hands it out.
    EXPECT_EQ(bridge->HasInterface(INTERFACE_ID_INPUT_ROUTER, &count), RES_OK);
    EXPECT_EQ(count, 0u);
    PVOID object = nullptr;
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_INPUT_ROUTER, 0, &object), RES_OK);
    EXPECT_NE(object, nullptr);

    EXPECT_EQ(bridge->HasInterface(INTERFACE_ID_INTERRUPT, &count), RES_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_INTERRUPT, 1, &object), RES_OK);
    // The void pointer is cast back to CInterruptController, and the transfer unit is converted to
    // that same base, because a base subobject may sit at a different address from the whole
    // object.
    EXPECT_EQ(static_cast<CInterruptController*>(object),
              static_cast<CInterruptController*>(static_cast<CBridge5631Device*>(bridge)->TransferUnit()));
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_IR_HARDWARE, 0, &object), RES_OK);
    EXPECT_EQ(object, static_cast<CBridge5631Device*>(bridge)->Infrared()->HardwareInterface());
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_DEVICE, 0, &object), RES_OK);
    EXPECT_EQ(object, static_cast<PVOID>(bridge));
    // An unregistered id and a known id with an unregistered instance both give RES_NOT_SUPPORTED,
    // whereas HasInterface below answers an unknown id with RES_OK and a count of 0.
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_PORT_CONTROL + 1, 0, &object), RES_NOT_SUPPORTED);
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_GPIO, 1, &object), RES_NOT_SUPPORTED);
    EXPECT_EQ(bridge->HasInterface(0x4711, &count), RES_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bridge->HasInterface(INTERFACE_ID_DEVICE, nullptr), RES_INVALID_ARG);

    CBusInterface* bus = nullptr;
    EXPECT_EQ(bridge->GetRegisterBus(&bus), RES_OK);
    EXPECT_NE(bus, nullptr);
    EXPECT_EQ(bridge->IsSurpriseRemoved(), 0);
    bridge->MarkSurpriseRemoved();
    EXPECT_EQ(bridge->IsSurpriseRemoved(), 1);
    // Marking the bridge removed does not change its construction status, so Shutdown is still
    // expected to succeed.
    EXPECT_EQ(bridge->Shutdown(), RES_OK);
    delete bridge; // deletes the register bus with it
}

TEST_F(BridgeFactoryTest, Family550xIsRecognised) {
    for (ULONG device : {0x5500u, 0x5501u, 0x5502u}) {
        OwnedWindow<sim::Bridge550x> card;
        PciIdentity id = Identity(0x1C97, device);
        // This family's test supplies a window address in the identity and a configuration bus,
        // while the 5631 test passes null for that bus.
        id.Bar0Low = 0xFE000000;
        bridge_test::ModelConfigBus config(card.model.Function());
        CBridgeDevice* bridge = CreateBridgeDevice(&id, &card.os, card.NewBus(), &config);
        ASSERT_NE(bridge, nullptr) << device;
        ULONG count = 0;
        EXPECT_EQ(bridge->HasInterface(INTERFACE_ID_INPUT_ROUTER, &count), RES_OK);
        EXPECT_EQ(count, 0u);
        PVOID object = nullptr;
        // No interrupt entry with instance 1 and no infrared hardware are published here, in
        // contrast to the 5631.
        EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_INTERRUPT, 1, &object), RES_NOT_SUPPORTED);
        EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_IR_HARDWARE, 0, &object), RES_NOT_SUPPORTED);
        delete bridge;
    }
}

struct RefusedCase {
    ULONG vendor;
    ULONG device;
};

class BridgeFactoryRefusalTest : public BridgeFactoryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BridgeFactoryRefusalTest, OtherIdentitiesGiveNullAndLeaveTheBusToTheCaller) {
    OwnedWindow<sim::Bridge5631> card;
    const PciIdentity id = Identity(GetParam().vendor, GetParam().device);
    CMmioBus* bus = card.NewBus();
    EXPECT_EQ(CreateBridgeDevice(&id, &card.os, bus, nullptr), nullptr);
    // Would be a double delete if the factory had taken the bus despite returning null.
    delete bus;
}

// 0x5503 and 0x54FF lie just outside the accepted range 0x5500 to 0x5502; the other two pair an
// accepted device id with a foreign vendor.
INSTANTIATE_TEST_SUITE_P(Identities, BridgeFactoryRefusalTest,
                         ::testing::Values(RefusedCase{0x1C97, 0x5503}, RefusedCase{0x1C96, 0x5631},
                                           RefusedCase{0x8086, 0x5500}, RefusedCase{0x1C97, 0x54FF}));

// Unlike the refused identities, this one matches, so a bridge object is built and then deleted.
// The factory must detach the bus first, or the delete at the end would free it a second time.
TEST_F(BridgeFactoryTest, BridgeThatDidNotComeUpIsDeletedWithoutTheBus) {
    OwnedWindow<sim::Bridge5631> card;
    card.os.failSpinLock = true; // the memory window and transfer unit cannot be built
    const PciIdentity id = Identity(0x1C97, 0x5631);
    CMmioBus* bus = card.NewBus();
    EXPECT_EQ(CreateBridgeDevice(&id, &card.os, bus, nullptr), nullptr);
    delete bus;
}

} // namespace
