// The 5631 device object on a modelled bridge: its ports and streams, bus
// handles, board settings, power sequence and surprise removal.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "driver/bridge/BridgeFactory.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/InterruptController.h"
#include "driver/bridge/5631/Bridge5631Device.h"
#include "driver/bridge/5631/SpiMaster5631.h"
#include "driver/bridge/5631/SramWindow.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/bridge/5631/StreamPort5631.h"
#include "driver/bridge/5631/VideoPort5631.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/board/Interface3Adapter.h"
#include "driver/frame/buses/PciConfigBus.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/streaming/PortStream.h"
#include "platform/device/Clock.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq {
namespace {

using bridge_test::DmaOsServices;

// The PCIe core block (0x140000) as plain storage whose writes are logged,
// in place of the model's.
class PcieCoreBlock : public sim::RegisterBlock {
public:
    PcieCoreBlock() : sim::RegisterBlock("pcie-core") {}
    // Operator[] inserts a zero entry for an offset that nobody has set, so an unset register
    // reads 0 and values.count() then shows that it was touched, by a read as much as by a write.
    uint32_t Read32(uint32_t offset) override { return values[offset]; }
    // Offsets are relative to the block's base: a driver write to 0x140044 arrives here as 0x44.
    // The map keeps the last value per offset, while the log keeps each write in order, repeats
    // included.
    void Write32(uint32_t offset, uint32_t value) override {
        values[offset] = value;
        writes.push_back({offset, value});
    }
    // Keeps the log entries of the 13 port map dwords, offsets 0x200 to 0x230. Order and repeats
    // survive, so a map written twice would give 26 entries.
    std::vector<std::pair<uint32_t, uint32_t>> PortMapWrites() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& w : writes) {
            if (w.first >= 0x200 && w.first < 0x200 + 4 * 13) out.push_back(w);
        }
        return out;
    }
    // Values the bridge reads while it is being built, such as the words at 0x38 and 0x54, have to
    // be set here before Card::Create is called.
    std::map<uint32_t, uint32_t> values;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

// A modelled card whose register window the bridge takes over.
class Card {
public:
    // The model's own block has to be unmapped before this one can take its place at 0x140000, and
    // both must happen before Create, because building the bridge already writes the port map. A
    // device object is passed only by tests that need registry values bound to it.
    explicit Card(PDEVICE_OBJECT device = nullptr) : os(device) {
        model.Bar0().Unmap(0x140000);
        model.Bar0().Map(0x140000, core);
    }
    // Goes through the public factory, which picks the bridge class from the identity; the
    // unchecked downcast relies on the two ids below naming this model. A null result stays null,
    // so callers assert on it. The caller deletes the bridge, and must do so while this card,
    // whose OS services the bridge was given, still exists.
    CBridge5631Device* Create(CPciConfigBus* configBus = nullptr) {
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5631;
        return static_cast<CBridge5631Device*>(CreateBridgeDevice(&id, &os, bar0_.NewBus(), configBus,
                                                                         IrTransceiver_CreateForBridge));
    }

    sim::Bridge5631 model;
    PcieCoreBlock core;
    DmaOsServices os;

private:
    // Initialised from model.Function(), so it has to stay declared after model: members are
    // constructed in declaration order.
    bridge_test::MappedBar0 bar0_{model.Function()};
};

class Bridge5631DeviceTest : public ::testing::Test {
protected:
    // A fatal assertion here skips the test body, but TearDown still runs; deleting the null
    // pointer it then finds does nothing.
    void SetUp() override {
        bridge = card.Create();
        ASSERT_NE(bridge, nullptr);
    }
    // The card is a fixture member and outlives TearDown, so the bridge is destroyed while its
    // registers and OS services are still there.
    void TearDown() override { delete bridge; }

    Card card;
    CBridge5631Device* bridge = nullptr;
};

// In the table each vector is the port number plus 37, for example port 4 on 41 and port 12 on 49.
// The gaps at 1 and 3 do not shift the later vectors.
TEST_F(Bridge5631DeviceTest, BuildsThePortsOfTheTableWithTheirVectors) {
    const struct {
        ULONG port;
        ULONG vector;
    } expected[] = {{0, 37}, {2, 39}, {4, 41}, {5, 42}, {6, 43}, {7, 44}, {8, 45},
                    {9, 46}, {10, 47}, {11, 48}, {12, 49}};
    for (const auto& e : expected) {
        ASSERT_NE(bridge->Port(e.port), nullptr) << e.port;
        EXPECT_EQ(bridge->Port(e.port)->Vector(), e.vector) << e.port;
        EXPECT_EQ(bridge->Port(e.port)->PortNumber(), e.port);
    }
    EXPECT_NE(dynamic_cast<CVideoPort5631*>(bridge->Port(2)), nullptr);
    EXPECT_NE(dynamic_cast<CStreamPort5631*>(bridge->Port(8)), nullptr);
    // Port 13 exists but is no capture port, so Port() answers null for it just as for the absent
    // ones; TsPort() is its accessor.
    for (ULONG missing : {1u, 3u, 13u, 14u}) EXPECT_EQ(bridge->Port(missing), nullptr) << missing;

    PVOID control = nullptr;
    ULONG count = 0;
    EXPECT_EQ(bridge->HasInterface(INTERFACE_ID_PORT_CONTROL, &count), RES_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(bridge->GetInterface(INTERFACE_ID_PORT_CONTROL, 0, &control), RES_OK);
    // The interface travels as a void pointer, so it must be exactly the CPortControl address.
    // Both sides are converted to that type first, because a base subobject can lie at another
    // address than the port object itself.
    EXPECT_EQ(static_cast<CPortControl*>(control),
              static_cast<CPortControl*>(static_cast<CStreamPort5631*>(bridge->Port(12))));
}

// The map is an identity table: the dword at 0x200 + 4 * i holds i, so entry 12 at 0x230 holds 12.
// Comparing the whole list also proves that each entry is written once and in ascending order.
TEST_F(Bridge5631DeviceTest, ConstructionWritesThePortMapAndEnablesThePortCommonBlock) {
    std::vector<std::pair<uint32_t, uint32_t>> map;
    for (uint32_t i = 0; i < 13; ++i) map.push_back({0x200 + 4 * i, i});
    EXPECT_EQ(card.core.PortMapWrites(), map);
    // Enable_L1 defaults to 1: the L1 control register is left alone.
    EXPECT_EQ(card.core.values.count(0x44), 0u);
}

TEST_F(Bridge5631DeviceTest, OpenPortAndClosePortKeepOneStreamPerPort) {
    CPortStream* stream = nullptr;
    ASSERT_EQ(OpenPortStream(bridge, 4, &stream), RES_OK);
    ASSERT_NE(stream, nullptr);
    CPortStream* second = nullptr;
    // A port has one stream at a time. The refused open must leave the output pointer null, so a
    // caller cannot take it for a stream.
    EXPECT_EQ(OpenPortStream(bridge, 4, &second), RES_BUSY);
    EXPECT_EQ(second, nullptr);

    for (ULONG missing : {1u, 3u, 14u}) EXPECT_EQ(OpenPortStream(bridge, missing, &second), RES_NOT_INITIALIZED);
    // Port 13 is the transport-stream output.
    CPortStream* output = nullptr;
    ASSERT_EQ(OpenPortStream(bridge, 13, &output), RES_OK);
    EXPECT_EQ(ClosePortStream(bridge, output), RES_OK);
    // Index 15 equals PORTS and is out of range, which is a bad argument; an index inside the
    // range whose slot is empty gives RES_NOT_INITIALIZED instead.
    EXPECT_EQ(OpenPortStream(bridge, 15, &second), RES_INVALID_ARG);
    EXPECT_EQ(OpenPortStream(bridge, 4, nullptr), RES_INVALID_ARG);

    EXPECT_EQ(ClosePortStream(bridge, nullptr), RES_INVALID_ARG);
    // This address points at no object, so ClosePort has to look the pointer up in its table
    // before it may dereference it. The same lookup makes the second close of a real stream,
    // below, answer RES_NOT_FOUND.
    EXPECT_EQ(ClosePortStream(bridge, reinterpret_cast<CPortStream*>(0x1000)), RES_NOT_FOUND);
    EXPECT_EQ(ClosePortStream(bridge, stream), RES_OK);
    EXPECT_EQ(ClosePortStream(bridge, stream), RES_NOT_FOUND);
    ASSERT_EQ(OpenPortStream(bridge, 4, &second), RES_OK);
    CPortStream* video = nullptr;
    ASSERT_EQ(OpenPortStream(bridge, 0, &video), RES_OK);
    // Streams still open go with the bridge.
}

TEST_F(Bridge5631DeviceTest, OpenBusMakesTheHandleOfEachIndex) {
    const UCHAR eeprom = 0xA0;
    const UCHAR two[2] = {0xA0, 0};
    const UCHAR zero = 0;
    CBusInterface* bus = nullptr;
    // An I2C handle takes exactly one configuration byte here, the device address. Two bytes are a
    // bad argument, while a zero address is reported as RES_NOT_INITIALIZED, and neither produces
    // a handle.
    EXPECT_EQ(bridge->OpenBus(0, two, 2, &bus, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(bridge->OpenBus(1, &zero, 1, &bus, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(bridge->OpenBus(6, &eeprom, 1, &bus, nullptr), RES_NOT_SUPPORTED);

    ASSERT_EQ(bridge->OpenBus(0, &eeprom, 1, &bus, nullptr), RES_OK);
    const UCHAR address[2] = {0, 0};
    UCHAR byte = 0x55;
    EXPECT_EQ(bus->Read(address, 2, &byte, 1), RES_OK);
    delete bus;

    // Bus 4: a chip on the SPI master, from its packed descriptor.
    const UCHAR spi[] = {9, 0, 0, 0, 0, 5, 8, 1, 2, 0x0B, 0x02, 0x12};
    ASSERT_EQ(bridge->OpenBus(4, spi, sizeof spi, &bus, nullptr), RES_OK);
    ASSERT_NE(bus, nullptr);
    delete bus;
    // Cleared because the pointer still holds the deleted handle; otherwise the null check after
    // the refused open would look at a stale value.
    bus = nullptr;
    // The descriptor has 12 bytes; with 11 it is refused as incomplete instead of being read past
    // its end.
    EXPECT_EQ(bridge->OpenBus(4, spi, sizeof spi - 1, &bus, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(bus, nullptr);

    // Bus 5 is the register window itself.
    ASSERT_EQ(bridge->OpenBus(5, &eeprom, 1, &bus, nullptr), RES_OK);
    // Entry 7 of the port map, at 0x14021C. Construction stored 7 there, so reading 7 back shows
    // that the sub-address is used as an absolute register offset.
    const ULONG offset = 0x140200 + 4 * 7;
    ULONG value = 0;
    EXPECT_EQ(bus->Read(&offset, sizeof offset, &value, sizeof value), RES_OK);
    EXPECT_EQ(value, 7u);
    delete bus;
}

TEST_F(Bridge5631DeviceTest, SetInterfaceTakesOneClockRouteCallback) {
    CInterface3Adapter first(nullptr), second(nullptr);
    EXPECT_EQ(bridge->SetInterface(INTERFACE_ID_CLOCK + 1, 0, &first), RES_NOT_SUPPORTED);
    // A null callback is refused without taking up the single slot, which is why the next call
    // with a real adapter still succeeds.
    EXPECT_EQ(bridge->SetInterface(INTERFACE_ID_CLOCK, 0, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(bridge->SetInterface(INTERFACE_ID_CLOCK, 0, &first), RES_OK);
    EXPECT_EQ(bridge->SetInterface(INTERFACE_ID_CLOCK, 0, &second), RES_CONFLICT) << "the first one is kept";
}

TEST_F(Bridge5631DeviceTest, LongBoardSettingsSwitchTheI2cSpeedsOfTheLastByte) {
    std::vector<UCHAR> payload(113, 0);
    // The byte after the 112-byte settings block is a bit mask with one bit per I2C bus. 0x05 is
    // binary 0101, so buses 0 and 2 go to speed mode 1 and buses 1 and 3 stay at 0.
    payload[112] = 0x05;
    EXPECT_EQ(bridge->ApplyBoardSettings(payload.data(), 113), RES_OK);
    EXPECT_EQ(bridge->I2cMaster(0)->SpeedMode(), 1u);
    EXPECT_EQ(bridge->I2cMaster(1)->SpeedMode(), 0u);
    EXPECT_EQ(bridge->I2cMaster(2)->SpeedMode(), 1u);
    EXPECT_EQ(bridge->I2cMaster(3)->SpeedMode(), 0u);
    EXPECT_EQ(bridge->ApplyBoardSettings(nullptr, 113), RES_INVALID_ARG);
}

TEST_F(Bridge5631DeviceTest, ShortBoardSettingsTakeTheDefaultsAndLeaveI2cSpeeds) {
    // One byte short of the 112-byte block. The call still succeeds, and although the payload is
    // all ones, no speed mode changes: there is no mask byte at index 112.
    std::vector<UCHAR> payload(111, 0xFF);
    EXPECT_EQ(bridge->ApplyBoardSettings(payload.data(), 111), RES_OK);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(bridge->I2cMaster(i)->SpeedMode(), 0u) << i;
}

TEST_F(Bridge5631DeviceTest, D3AndBackRunThePowerDownAndPowerUp) {
    // Drops the writes made during construction, so that the counts below cover the power sequence
    // alone.
    card.core.writes.clear();
    EXPECT_EQ(bridge->SetPowerState(3, 0xFFFFFFFF), RES_OK);
    ULONG state = 9;
    EXPECT_EQ(bridge->GetPowerState(&state), RES_OK);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(bridge->SpiMaster()->PowerMode(), 2u);
    EXPECT_TRUE(card.core.PortMapWrites().empty());

    EXPECT_EQ(bridge->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(bridge->GetPowerState(&state), RES_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(bridge->SpiMaster()->PowerMode(), 1u);
    // The port map is rewritten in full on the way up, after the way down wrote none of it.
    EXPECT_EQ(card.core.PortMapWrites().size(), 13u);

    // The ports work again after the power-up.
    CPortStream* stream = nullptr;
    ASSERT_EQ(OpenPortStream(bridge, 6, &stream), RES_OK);
    EXPECT_EQ(ClosePortStream(bridge, stream), RES_OK);
}

TEST_F(Bridge5631DeviceTest, D0ToD1WithAWakeModeArmsWakeOnly) {
    card.core.writes.clear();
    EXPECT_EQ(bridge->SetPowerState(1, 1), RES_OK);
    EXPECT_TRUE(bridge->WakeArmed());
    EXPECT_EQ(bridge->SetPowerState(0, 2), RES_OK);
    EXPECT_FALSE(bridge->WakeArmed());
    // D0 <-> D1 never reaches the D1 <-> D2 step that powers the chip down and up, so the port map
    // is not rewritten.
    EXPECT_TRUE(card.core.PortMapWrites().empty());
    ULONG state = 9;
    bridge->GetPowerState(&state);
    EXPECT_EQ(state, 0u);
}

TEST_F(Bridge5631DeviceTest, AStateAboveD3IsRefused) {
    // Refused before any step is taken: the state read back is still D0, not the D3 that a clamped
    // request would reach.
    EXPECT_EQ(bridge->SetPowerState(4, 0xFFFFFFFF), RES_NOT_SUPPORTED);
    ULONG state = 9;
    bridge->GetPowerState(&state);
    EXPECT_EQ(state, 0u);
}

TEST_F(Bridge5631DeviceTest, SurpriseRemovalSilencesTheI2cMastersAndTheIsr) {
    CInterruptController* controller = nullptr;
    ASSERT_EQ(bridge->GetInterruptController(&controller), RES_OK);
    // The model first starts to behave like a missing card, then the driver is told. From there on
    // the I2C masters report the removal, and the interrupt service must not claim an interrupt on
    // the strength of all-ones status reads.
    card.model.Function().SetSurpriseRemoved(true);
    bridge->MarkSurpriseRemoved();
    EXPECT_EQ(bridge->IsSurpriseRemoved(), 1);
    for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(bridge->I2cMaster(i)->Status(), (ULONG)RES_DEVICE_REMOVED) << i;
    EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_NOT_MINE);
    // A port stops on the all-ones reads of the missing card without
    // waiting on it (its reconfiguration fails there).
    bridge->Port(8)->Stop();
    EXPECT_FALSE(bridge->Port(8)->IsRunning());
}

TEST(Bridge5631MissingPorts, TheBridgeComesUpWithoutThemAndOffersANullPortControl) {
    Card card;
    // Must be set before Create, because the ports allocate their tables while the bridge is being
    // built.
    card.os.failDma = true; // no table pages: no port comes up
    CBridge5631Device* bridge = card.Create();
    ASSERT_NE(bridge, nullptr);
    // Starts non-null so that the null afterwards proves GetInterface wrote it. A missing port 12
    // still answers RES_OK, so callers have to check the pointer as well as the result.
    PVOID control = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(bridge->GetInterface(INTERFACE_ID_PORT_CONTROL, 0, &control), RES_OK);
    EXPECT_EQ(control, nullptr);
    CPortStream* stream = nullptr;
    EXPECT_EQ(OpenPortStream(bridge, 12, &stream), RES_NOT_INITIALIZED);
    // The power-down and power-up walk over the ports, so this cycle checks that they skip empty
    // slots.
    EXPECT_EQ(bridge->SetPowerState(3, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(bridge->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    delete bridge;
}

TEST(Bridge5631Variant, TheIdentificationWordSelectsVariant0) {
    // Only the exact word 0x20070926 gives variant 0; any other identification, such as
    // 0x20080101, leaves variant 1.
    for (const auto& [identification, variant] : {std::pair<uint32_t, ULONG>{0x20070926, 0}, {0x20080101, 1}}) {
        Card card;
        card.core.values[0x54] = identification;
        CBridge5631Device* bridge = card.Create();
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->Variant(), variant) << std::hex << identification;
        delete bridge;
    }
}

// Enable_L1 = 0 in the registry: the L1 control register gets 2 at
// construction and at every power-up, unless bit 9 of the PCIe core's
// configuration register is set.
class Bridge5631EnableL1Test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        platform::RegistryReset();
        // The device has to be bound to its registry keys before the bridge is built, since
        // Enable_L1 is read during construction. The test then hands the same device object to its
        // Card.
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey, frame_test::kDriverKey);
        const std::u16string key = frame_test::kDriverKey;
        frame_test::LoadRegistry("[" + std::string(key.begin(), key.end()) +
                                 "\\DeviceParameters]\n\"Enable_L1\"=dword:00000000\n");
    }
    // The registry is shared by the whole process; without this reset, later tests would run with
    // Enable_L1 = 0 instead of the default.
    void TearDown() override {
        platform::RegistryUnbindDevice(device.get());
        platform::RegistryReset();
    }
    frame_test::FakeDeviceObject device;
};

TEST_P(Bridge5631EnableL1Test, L1ControlIsWrittenOnlyWithoutConfigurationBit9) {
    Card card(device.get());
    const bool bit9 = GetParam();
    card.core.values[0x38] = bit9 ? 0x200u : 0u;
    CBridge5631Device* bridge = card.Create();
    ASSERT_NE(bridge, nullptr);
    // Counts only writes of exactly 2 to the L1 control register. With bit 9 clear, construction
    // brings the count to 1 and the power-up to 2, so the power-down adds none.
    auto l1Writes = [&] {
        int n = 0;
        for (const auto& w : card.core.writes) n += w.first == 0x44 && w.second == 2;
        return n;
    };
    EXPECT_EQ(l1Writes(), bit9 ? 0 : 1);
    EXPECT_EQ(bridge->SetPowerState(3, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(bridge->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(l1Writes(), bit9 ? 0 : 2);
    delete bridge;
}

INSTANTIATE_TEST_SUITE_P(Bit9, Bridge5631EnableL1Test, ::testing::Bool());

// Configuration space as dwords: bit 15 of the power-management register is
// write-1-to-clear; a stuck register ignores writes.
class FakeConfigBus : public CPciConfigBus {
public:
    FakeConfigBus() : CPciConfigBus(nullptr) {}
    // Both pointers are taken as dwords and the sizes are ignored. An offset that was never set
    // reads 0.
    RESULT Read(PCVOID subAddress, ULONG, PVOID data, ULONG, ULONG) override {
        *static_cast<ULONG*>(data) = values[*static_cast<const ULONG*>(subAddress)];
        return RES_OK;
    }
    RESULT Write(PCVOID subAddress, ULONG, PCVOID data, ULONG, ULONG) override {
        const ULONG offset = *static_cast<const ULONG*>(subAddress);
        const ULONG value = *static_cast<const ULONG*>(data);
        writes.push_back({offset, value});
        // The write is logged above even when stuck, so attempts can be counted. Otherwise bit 15
        // is dropped on storing: 0xABCD8002 is kept as 0xABCD0002, and a read-back shows the state
        // without the event status.
        if (!stuck) values[offset] = value & ~0x8000u;
        return RES_OK;
    }
    std::map<ULONG, ULONG> values;
    std::vector<std::pair<ULONG, ULONG>> writes;
    bool stuck = false;
};

// One register update: bit9 decides the expected offset (0x44 when set, 0x78 when clear), old is
// the content beforehand, and written is the single value the driver should send.
struct PciPowerCase {
    bool bit9;
    ULONG state;
    ULONG old;
    ULONG offset;
    ULONG written;
};

class Bridge5631PciPowerTest : public ::testing::TestWithParam<PciPowerCase> {};

TEST_P(Bridge5631PciPowerTest, WritesTheStateAndClearsTheEventStatus) {
    const PciPowerCase c = GetParam();
    Card card;
    FakeConfigBus config;
    card.core.values[0x38] = c.bit9 ? 0x200u : 0u;
    CBridge5631Device* bridge = card.Create(&config);
    ASSERT_NE(bridge, nullptr);
    config.values[c.offset] = c.old;
    EXPECT_EQ(bridge->SetPciPowerState(c.state), RES_OK);
    // One write is enough because the state reads back at once; a second entry would mean the
    // retry loop ran without need.
    ASSERT_EQ(config.writes.size(), 1u);
    EXPECT_EQ(config.writes[0], (std::pair<ULONG, ULONG>{c.offset, c.written}));
    delete bridge;
}

// The upper half is kept, the state goes into bits 0 and 1, and bit 15 is written as 1 to clear
// the event status. So 0xABCD0003 with state 2 becomes 0xABCD8002. In the second case bit 8, the
// PCI wake-up enable, is dropped as well: 0xABCD8103 becomes 0xABCD8000.
INSTANTIATE_TEST_SUITE_P(
    States, Bridge5631PciPowerTest,
    ::testing::Values(PciPowerCase{false, 2, 0xABCD0003, 0x78, 0xABCD8002},
                      PciPowerCase{false, 0, 0xABCD8103, 0x78, 0xABCD8000},
                      PciPowerCase{true, 3, 0x12340000, 0x44, 0x12348003}));

TEST(Bridge5631PciPower, GivesUpAfterFiveWritesThatDoNotReadBack) {
    Card card;
    FakeConfigBus config;
    CBridge5631Device* bridge = card.Create(&config);
    ASSERT_NE(bridge, nullptr);
    config.stuck = true;
    // The stuck register keeps reading 0, so state 1 never reads back and the loop ends after
    // PM_WRITE_ATTEMPTS. The call answers RES_OK all the same: success does not prove that the
    // state was taken.
    EXPECT_EQ(bridge->SetPciPowerState(1), RES_OK);
    EXPECT_EQ(config.writes.size(), 5u);
    // A state above 3 writes only to clear a pending event status.
    config.writes.clear();
    EXPECT_EQ(bridge->SetPciPowerState(4), RES_OK);
    EXPECT_TRUE(config.writes.empty());
    delete bridge;
}

TEST(Bridge5631PciPower, D3AndBackSetsD3HotAndThenD0) {
    Card card;
    FakeConfigBus config;
    CBridge5631Device* bridge = card.Create(&config);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->SetPowerState(3, 0xFFFFFFFF), RES_OK);
    ASSERT_FALSE(config.writes.empty());
    // Only the last write is compared. The register started at 0, so D3 gives 0x8003 (state 3 plus
    // the clearing bit 15) and D0 gives 0x8000.
    EXPECT_EQ(config.writes.back(), (std::pair<ULONG, ULONG>{0x78, 0x8003}));
    EXPECT_EQ(bridge->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(config.writes.back(), (std::pair<ULONG, ULONG>{0x78, 0x8000}));
    delete bridge;
}

TEST(Bridge5631PciPower, D1ToD0SkipsThePciStepOnlyWhileWakeIsArmed) {
    for (const ULONG entryWake : {1u, 0xFFFFFFFFu}) {
        Card card;
        FakeConfigBus config;
        CBridge5631Device* bridge = card.Create(&config);
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->SetPowerState(1, entryWake), RES_OK);
        EXPECT_EQ(bridge->WakeArmed(), entryWake == 1);
        EXPECT_TRUE(config.writes.empty()); // D0 -> D1 leaves the PCI state
        EXPECT_EQ(bridge->SetPowerState(0, 2), RES_OK);
        EXPECT_FALSE(bridge->WakeArmed());
        // An armed wake-up is merely disarmed on the way back to D0. When D1 was entered without
        // one (0xFFFFFFFF, WAKE_NONE), the same step programs the PCI state with one write.
        EXPECT_EQ(config.writes.size(), entryWake == 1 ? 0u : 1u) << entryWake;
        delete bridge;
    }
}

// Counts what the transfer unit hands to a channel's client.
class CountingClient : public CInterruptHandler {
public:
    // Stores the event only when it arrives as one dword; anything else is ignored and would show
    // up as a missing entry in events.
    RESULT Service(PVOID data, ULONG size) override {
        if (data && size == sizeof(ULONG)) events.push_back(*static_cast<ULONG*>(data));
        return RES_OK;
    }
    RESULT Deferred(PVOID, ULONG) override {
        ++deferreds;
        return RES_OK;
    }
    std::vector<ULONG> events;
    int deferreds = 0;
};

TEST_F(Bridge5631DeviceTest, TransferUnitCompletesThroughTheBridgeControllerOnVector64) {
    CInterruptController* controller = nullptr;
    ASSERT_EQ(bridge->GetInterruptController(&controller), RES_OK);
    CTransferUnit* unit = bridge->TransferUnit();
    TransferChannelDescriptor d = {};
    d.Group = TRANSFER_GROUP_5_TO_7;
    d.FlowControl = TRANSFER_FLOW_MEMORY_TO_MEMORY;
    d.TerminalCountInterrupt = 1;
    d.ErrorInterrupt = 1;
    d.Width = TRANSFER_WIDTH_32;
    ULONG channel = 0, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    CountingClient client;
    ASSERT_EQ(unit->RegisterHandler(channel, 1, &client), RES_OK);

    // Keeps the control bits that OpenChannel returned and replaces only the count field, here
    // with 1.
    const TransferLink link = {0x1000, 0x1004, 0, (control & ~TRANSFER_CONTROL_COUNT_MASK) | 1};
    ASSERT_EQ(unit->StartChannel(channel, &link), RES_OK);
    // Vector 64 is bit 0 of the third enable word, since 64 = 2 * 32 + 0. Starting the channel
    // must have switched it on.
    EXPECT_EQ(card.model.Interrupts().Enables(2) & 1u, 1u);
    // Gives the modelled transfer time to finish before the interrupt service is called by hand.
    platform::PlatformSleepMs(1);
    {
        // The two halves run at the levels they have in the driver: the service routine at raised
        // interrupt level, the deferred part at DISPATCH_LEVEL.
        frame_test::IrqlScope irql(PROFILE_LEVEL);
        EXPECT_EQ(controller->Service(nullptr, 0), INTERRUPT_QUEUE_DPC);
    }
    {
        frame_test::IrqlScope irql(DISPATCH_LEVEL);
        controller->Deferred(nullptr, 0);
    }
    EXPECT_EQ(client.events, std::vector<ULONG>{TransferEvent(channel)});
    EXPECT_EQ(client.deferreds, 1);

    // A running channel is unregistered by the power-down.
    const TransferLink wait = {0x1000, 0x1004, 0, (control & ~TRANSFER_CONTROL_COUNT_MASK) | 1};
    // Unlike the memory-to-memory copy above, this transfer waits for a request from a peripheral.
    // None comes, so the channel is still running when the power-down starts.
    d.FlowControl = TRANSFER_FLOW_PERIPHERAL_TO_MEMORY;
    d.RequestSelect = 0x21;
    ULONG waiting = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &waiting, &control), RES_OK);
    ASSERT_EQ(unit->StartChannel(waiting, &wait), RES_OK);
    EXPECT_EQ(card.model.Interrupts().Enables(2) & 1u, 1u);
    EXPECT_EQ(bridge->SetPowerState(3, 0xFFFFFFFF), RES_OK);
    EXPECT_EQ(card.model.Interrupts().Enables(2) & 1u, 0u);
    EXPECT_EQ(bridge->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    // The client lives on this test's stack, while the bridge is deleted later in TearDown, so the
    // unit must let go of the pointer here.
    unit->UnregisterHandler(channel, &client);
    unit->CloseChannel(channel);
    unit->CloseChannel(waiting);
}

} // namespace
} // namespace ocq
