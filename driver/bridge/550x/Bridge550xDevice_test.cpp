// CBridge550xDevice against the 550x bridge model: the revision probe, the
// repair of the first memory range, board settings, buses, the port and
// stream tables, PCI power and system-error control, power sequencing and
// surprise removal.
#include "driver/bridge/550x/Bridge550xDevice.h"

#include <memory>
#include <vector>

#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/InputMask550x.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/frame/os/OsServices.h"
#include "driver/streaming/PortStream.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/550x/PciConfig550x.h"

namespace {

using namespace ocq;

constexpr ULONG kBar0 = 0xFE000000;

// The bridge runs on a simulated chip. SetUp prepares only the DMA adapter and the OS services; a
// test calls Build itself, so it can pick the model, revision and address, and must check
// GetStatus() before it relies on the bridge.
class Bridge550xDeviceTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        adapter = frame_test::GetCardDmaAdapter(reinterpret_cast<PDEVICE_OBJECT>(0x1000));
        ASSERT_NE(nullptr, adapter);
        os = new COsServices(reinterpret_cast<PDEVICE_OBJECT>(0x1000), adapter);
    }
    void TearDown() override {
        // The order matters: the bridge goes first because it still holds the mapped window's bus
        // and a plain pointer to the config bus. Both of those work on the model's function, so
        // the model follows them, and the adapter is put back only after the OS services built on
        // it are gone.
        delete bridge;
        config.reset();
        window.reset();
        model.reset();
        delete os;
        adapter->DmaOperations->PutDmaAdapter(adapter);
        PoolCheckedTest::TearDown();
    }
    // The model and a bridge on it; status checked by the caller.
    void Build(ULONG device = 0x5500, ULONG revision = 1, bool late = false, ULONG bar0 = kBar0) {
        // These assignments destroy the previous model, window and config bus and the last line
        // overwrites the bridge pointer, so a test that builds a second time deletes the old
        // bridge and clears the pointer first.
        model = std::make_unique<sim::Bridge550x>(sim::Bridge550x::DefaultIds((uint16_t)device, (uint8_t)revision),
                                                  late);
        window = std::make_unique<bridge_test::MappedBar0>(model->Function());
        config = std::make_unique<bridge_test::ModelConfigBus>(model->Function());
        PciIdentity id{};
        id.VendorId = 0x1C97;
        id.DeviceId = device;
        id.RevisionId = revision;
        id.SubsystemId = 0x6A19;
        id.Bar0Low = bar0;
        bridge = new CBridge550xDevice(&id, os, window->NewBus(), config.get());
    }
    // Register and configuration checks go straight to the model, not through the bridge, so they
    // show what the chip holds even while the config bus is told to fail.
    uint32_t Reg(uint32_t offset) { return model->Function().MemoryRead(0, offset, sim::AccessWidth::Dword); }
    uint32_t Config(uint32_t offset) { return model->Function().ConfigValue(offset, 4); }
    void SetConfig(uint32_t offset, uint32_t value) { model->Function().ConfigWrite(offset, &value, 4); }

    PDMA_ADAPTER adapter = nullptr;
    COsServices* os = nullptr;
    std::unique_ptr<sim::Bridge550x> model;
    std::unique_ptr<bridge_test::MappedBar0> window;
    std::unique_ptr<bridge_test::ModelConfigBus> config;
    CBridge550xDevice* bridge = nullptr;
};

// The late flag selects how the model answers the probe; expectedRevision is what the bridge must
// then work with, which can differ from the reported one.
struct ProbeCase {
    ULONG device;
    ULONG revision;
    bool late;
    ULONG expectedRevision;
};

class Bridge550xProbeTest : public Bridge550xDeviceTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(Bridge550xProbeTest, LateChipsAreRecognisedOnlyOnAnEarly5500) {
    const ProbeCase c = GetParam();
    Build(c.device, c.revision, c.late);
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    EXPECT_EQ(c.expectedRevision, bridge->Revision());
    // Ports see 0 for anything below revision 2: an expected revision of 1 gives 0 here, while 2
    // is passed on as 2.
    EXPECT_EQ(c.expectedRevision >= 2 ? c.expectedRevision : 0u, bridge->GetPortRevision());
    EXPECT_EQ(0u, Reg(0x12010)) << "the probed word gets its value back";
    // System-error reporting is only switched below revision 2.
    const uint32_t before = Config(0x04);
    EXPECT_EQ(RES_OK, bridge->SetSystemErrorEnable(1));
    // From revision 2 on the call still returns RES_OK but bit 8 has to keep its earlier value,
    // hence the comparison with the word read before the call.
    EXPECT_EQ(c.expectedRevision >= 2 ? before & 0x100u : 0x100u, Config(0x04) & 0x100u);
}

// A late 0x5500 reporting 1 or 0 is raised to 2, an early one stays at 1, and one that already
// reports 2 stays at 2. The 0x5501 case is late as well but keeps its 1, which shows that the
// model number takes part in the decision.
INSTANTIATE_TEST_SUITE_P(Revisions, Bridge550xProbeTest,
                         ::testing::Values(ProbeCase{0x5500, 1, true, 2}, ProbeCase{0x5500, 1, false, 1},
                                           ProbeCase{0x5501, 1, true, 1}, ProbeCase{0x5500, 2, false, 2},
                                           ProbeCase{0x5500, 0, true, 2}));

TEST_F(Bridge550xDeviceTest, SystemErrorEnableTogglesTheCommandBitAndClearsTheErrorControlBit) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // Bit 1 is set beforehand so that its clearing can be seen; on a register that was already 0
    // the later check would prove nothing.
    SetConfig(sim::PciConfig550x::kErrorControl, 2);
    EXPECT_EQ(RES_OK, bridge->SetSystemErrorEnable(1));
    EXPECT_EQ(0x100u, Config(0x04) & 0x100u);
    EXPECT_EQ(0u, Config(sim::PciConfig550x::kErrorControl) & 2u);
    EXPECT_EQ(RES_OK, bridge->SetSystemErrorEnable(0));
    EXPECT_EQ(0u, Config(0x04) & 0x100u);
}

// A configuration read that fails leaves its register alone: written back
// empty, the command register would lose the card's memory and bus-master
// enables, the power register its other bits.
TEST_F(Bridge550xDeviceTest, FailedConfigurationReadsWriteNothingBack) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // Bits 1 and 2 of the PCI command word are the memory-space and bus-master enables. Setting
    // them makes the word non-zero, so a write-back of a failed read's 0 would show up.
    const uint32_t command = Config(0x04) | 0x6u;
    SetConfig(0x04, command);
    SetConfig(sim::PciConfig550x::kErrorControl, 2);
    const uint32_t power = Config(sim::PciConfig550x::kPowerControl);
    config->failReads = true;
    EXPECT_EQ(RES_READ_FAILED, bridge->SetSystemErrorEnable(0));
    EXPECT_EQ(RES_READ_FAILED, bridge->SetPciPowerState(2));
    EXPECT_EQ(command, Config(0x04));
    EXPECT_EQ(2u, Config(sim::PciConfig550x::kErrorControl) & 2u);
    EXPECT_EQ(power, Config(sim::PciConfig550x::kPowerControl));
    // The same request goes through once reads work again, so the earlier failure has left no
    // lasting error behind.
    config->failReads = false;
    EXPECT_EQ(RES_OK, bridge->SetPciPowerState(2));
    EXPECT_EQ(2u, sim::PciConfig550x::PowerState(model->Function()));
}

TEST_F(Bridge550xDeviceTest, AMismatchedFirstMemoryRangeIsRepairedAndAZeroAddressRefused) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // The low four bits of a memory base address register are type flags rather than address, so
    // they are masked off before the comparison.
    EXPECT_EQ(kBar0, Config(0x10) & ~0xFu);
    delete bridge;
    bridge = nullptr;
    // Address 0 leaves a bridge object that only reports its failure; it still exists and is
    // deleted by TearDown like a working one.
    Build(0x5500, 1, false, 0);
    EXPECT_EQ(RES_NOT_INITIALIZED, bridge->GetStatus());
}

TEST_F(Bridge550xDeviceTest, BuildResetsTheBlocksAndDrivesTheBoardResetPins) {
    for (ULONG device : {0x5501u, 0x5502u}) {
        delete bridge;
        bridge = nullptr;
        Build(device);
        ASSERT_EQ(RES_OK, bridge->GetStatus()) << device;
        // Bit 24 is the reset pin on the 0x5501, bits 24 and 25 on the 0x5502. The word at 0xE00C
        // must be the exact complement, 0xFEFFFFFF or 0xFCFFFFFF, so no other pin may be cleared
        // there, while at 0xE004 only the pins' own bits are compared.
        const uint32_t pins = device == 0x5501 ? 0x1000000u : 0x3000000u;
        EXPECT_EQ(~pins, Reg(0xE00C)) << device;
        EXPECT_EQ(pins, Reg(0xE004) & pins) << device;
        EXPECT_EQ(22u, Reg(0x14000) & 0xFFu) << device;
    }
}

TEST_F(Bridge550xDeviceTest, BoardSettingsOf8To12Bytes) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // The payload is read as little-endian dwords: 1, 2, 0, 0 gives 0x201, the second dword 0x33
    // and the optional third 0x44. The array has 13 bytes so that the oversized call still passes
    // a real buffer.
    const UCHAR bytes[13] = {1, 2, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0, 0};
    EXPECT_EQ(RES_INVALID_ARG, bridge->ApplyBoardSettings(bytes, 7));
    EXPECT_EQ(RES_INVALID_ARG, bridge->ApplyBoardSettings(bytes, 13));
    EXPECT_EQ(RES_INVALID_ARG, bridge->ApplyBoardSettings(nullptr, 8));
    EXPECT_EQ(RES_OK, bridge->ApplyBoardSettings(bytes, 8));
    EXPECT_EQ(0x201u, Reg(0x12010));
    EXPECT_EQ(0x33u, Reg(0x12014));
    // Eight bytes hold no third dword, so its register must stay untouched until the 12-byte call.
    EXPECT_EQ(0u, Reg(0x12028));
    EXPECT_EQ(RES_OK, bridge->ApplyBoardSettings(bytes, 12));
    EXPECT_EQ(0x44u, Reg(0x12028));
}

TEST_F(Bridge550xDeviceTest, OpenBusChecksTheConfigurationOfEachBus) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    CBusInterface* bus = nullptr;
    const UCHAR address = 0xA0;
    const UCHAR zero = 0;
    const UCHAR window[20] = {};
    // The I2C buses take exactly one byte, the device address: a zero address is refused with a
    // different status than a wrong size. Bus 3 wants a 20-byte window description, and 19 bytes
    // are too few.
    EXPECT_EQ(RES_NOT_INITIALIZED, bridge->OpenBus(0, &zero, 1, &bus, nullptr));
    EXPECT_EQ(RES_INVALID_ARG, bridge->OpenBus(1, window, 2, &bus, nullptr));
    EXPECT_EQ(RES_INVALID_ARG, bridge->OpenBus(3, window, 19, &bus, nullptr));
    EXPECT_EQ(RES_NOT_SUPPORTED, bridge->OpenBus(4, &address, 1, &bus, nullptr));
    EXPECT_EQ(RES_INVALID_ARG, bridge->OpenBus(0, &address, 0, &bus, nullptr));
    ASSERT_EQ(RES_OK, bridge->OpenBus(1, &address, 1, &bus, nullptr));
    ASSERT_NE(nullptr, bus);
    UCHAR offset[2] = {0, 0};
    UCHAR data[4] = {};
    EXPECT_EQ(RES_OK, bus->Read(offset, 2, data, 4)) << "the EEPROM on bus 1 answers";
    delete bus;
}

TEST_F(Bridge550xDeviceTest, HostBusHandleOwnsItsWindowUntilDeleted) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    UCHAR window[20] = {};
    window[0] = 0;  // small window
    window[1] = 1;
    window[2] = 20; // cycle length
    window[4] = 5;  // strobe position
    // Counted from byte 8, bit 0 of byte 10 is bit 16, which is the pin number the simulated chip
    // is wired to below.
    window[10] = 0x01; // chip select: GPIO pin 16
    // The board's chip on the host bus: register mode on chip select 16.
    model->HostChip().Wire({16, sim::HostBusChip::Mode::Register, 20, 5});
    CBusInterface* bus = nullptr;
    ASSERT_EQ(RES_OK, bridge->OpenBus(3, window, 20, &bus, nullptr));
    ASSERT_NE(nullptr, bus);
    CBusInterface* second = nullptr;
    // A window has one holder at a time. The refused call must also leave the caller's pointer
    // null, so there is nothing to delete.
    EXPECT_EQ(RES_NOT_INITIALIZED, bridge->OpenBus(3, window, 20, &second, nullptr)) << "window in use";
    EXPECT_EQ(nullptr, second);

    const UCHAR sub[2] = {0x20, 0x00};
    const UCHAR value[4] = {0x44, 0x33, 0x22, 0x11};
    ASSERT_EQ(RES_OK, bus->Write(sub, 2, value, 4));
    // Both the sub-address and the data go low byte first: 0x20, 0x00 becomes 0x20, and 0x44,
    // 0x33, 0x22, 0x11 becomes 0x11223344.
    EXPECT_EQ((std::vector<sim::HostBusChip::Access>{{true, 1, 0x20, 0x11223344u}}),
              model->HostChip().Accesses());
    UCHAR read[4] = {};
    ASSERT_EQ(RES_OK, bus->Read(sub, 2, read, 4));
    EXPECT_EQ(0x11, read[3]);

    // Through D3 and back: the power hooks reset the host interface block and
    // the next access reprograms the window.
    const unsigned resets = model->HostPort().Resets();
    ASSERT_EQ(RES_OK, bridge->SetPowerState(3, 0));
    ASSERT_EQ(RES_OK, bridge->SetPowerState(0, 0));
    EXPECT_EQ(resets + 1, model->HostPort().Resets());
    // Clearing the timing word stands for its loss in the reset; the next write has to restore it
    // before it reaches the chip.
    model->HostPort().Reg(sim::HostPortBlock550x::kSmallTiming + 4).Set(0);
    ASSERT_EQ(RES_OK, bus->Write(sub, 2, value, 4));
    // With cycle length 20 and strobe position 5 this is 0x1405, shifted by 4 and then 8 to
    // 0x1405000, and with the low byte 0x1405001.
    EXPECT_EQ(((20u << 8 | 5u) << 4) << 8 | 0x01u, model->HostPort().Reg(sim::HostPortBlock550x::kSmallTiming + 4).Value());

    EXPECT_EQ(RES_NULL_ARG, bus->SetBusLock(nullptr));
    // On a bus handle 0 means switched off, whereas 0 on the bridge is D0, full power.
    EXPECT_EQ(RES_OK, bus->SetPowerState(0));
    EXPECT_EQ(RES_INVALID_ARG, bus->Write(sub, 2, value, 4)) << "powered-down handle";
    delete bus;

    ASSERT_EQ(RES_OK, bridge->OpenBus(3, window, 20, &bus, nullptr)) << "the window was closed";
    delete bus;
    // The strobe position is still 5, so a cycle of 3 would end before it.
    window[2] = 3; // cycle length too short
    EXPECT_EQ(RES_NOT_INITIALIZED, bridge->OpenBus(3, window, 20, &bus, nullptr));
}

TEST_F(Bridge550xDeviceTest, PortsAndStreamsByIndex) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // A 0 marks an index without a port: 1 and 4 have none, and Port() must return null for them.
    const ULONG expected[12] = {PORT_TYPE_VIDEO, 0, PORT_TYPE_VBI, PORT_TYPE_VIDEO, 0, PORT_TYPE_VBI,
                                PORT_TYPE_TS,    PORT_TYPE_TS, PORT_TYPE_TS, PORT_TYPE_TS, PORT_TYPE_AUDIO,
                                PORT_TYPE_AUDIO};
    for (ULONG i = 0; i < 12; ++i) {
        CBridgePort* port = bridge->Port(i);
        if (!expected[i]) {
            EXPECT_EQ(nullptr, port) << i;
            continue;
        }
        ASSERT_NE(nullptr, port) << i;
        ULONG type = 0;
        EXPECT_EQ(RES_OK, port->GetPortType(&type));
        // Only the expected bits are compared, since a port may report further type bits.
        EXPECT_EQ(expected[i], type & expected[i]) << i;
    }

    CPortStream* stream = nullptr;
    // Index 1 is in range but has no port, index 12 is outside the table; the two give different
    // errors.
    EXPECT_EQ(RES_NOT_INITIALIZED, OpenPortStream(bridge, 1, &stream)) << "no port 1";
    EXPECT_EQ(RES_INVALID_ARG, OpenPortStream(bridge, 12, &stream));
    ASSERT_EQ(RES_OK, OpenPortStream(bridge, 6, &stream));
    ASSERT_NE(nullptr, stream);
    CPortStream* second = nullptr;
    // RES_BUSY still hands out the existing stream, so the second pointer is no handle of its own
    // and a single close ends both uses.
    EXPECT_EQ(RES_BUSY, OpenPortStream(bridge, 6, &second));
    EXPECT_EQ(stream, second) << "the stream opened first";
    CPortStream* audio = nullptr;
    ASSERT_EQ(RES_OK, OpenPortStream(bridge, 10, &audio));
    EXPECT_EQ(RES_OK, ClosePortStream(bridge, stream));
    EXPECT_EQ(RES_NOT_FOUND, ClosePortStream(bridge, stream));
    EXPECT_EQ(RES_OK, OpenPortStream(bridge, 6, &stream)) << "free again";
    // The audio stream and the second TS stream are left to the destructor.
}

TEST_F(Bridge550xDeviceTest, PciPowerStateWritesOnlyChangesBelowD3) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    EXPECT_EQ(RES_OK, bridge->SetPciPowerState(2));
    EXPECT_EQ(2u, sim::PciConfig550x::PowerState(model->Function()));
    // A request above 2 succeeds without a write, so the register keeps the 2 from before.
    EXPECT_EQ(RES_OK, bridge->SetPciPowerState(3));
    EXPECT_EQ(2u, sim::PciConfig550x::PowerState(model->Function()));
    EXPECT_EQ(RES_OK, bridge->SetPciPowerState(0));
    EXPECT_EQ(0u, sim::PciConfig550x::PowerState(model->Function()));
    delete bridge;
    bridge = nullptr;
    Build(0x5502);
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // On the 0x5502 the call returns RES_OK for valid states too, yet the register never leaves 0.
    for (ULONG state : {1u, 2u}) {
        EXPECT_EQ(RES_OK, bridge->SetPciPowerState(state));
        EXPECT_EQ(0u, sim::PciConfig550x::PowerState(model->Function()));
    }
}

TEST_F(Bridge550xDeviceTest, PowerDownAndUpRestoresTheGlobalWords) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    // A recognisable value is planted before power-down and wiped in between, so finding 0x1234
    // afterwards proves that the bridge saved and restored it.
    model->Function().MemoryWrite(0, 0x12004, sim::AccessWidth::Dword, 0x1234);
    ASSERT_EQ(RES_OK, bridge->SetPowerState(3, 0));
    ULONG state = 0;
    EXPECT_EQ(RES_OK, bridge->GetPowerState(&state));
    EXPECT_EQ(3u, state);
    model->Function().MemoryWrite(0, 0x12004, sim::AccessWidth::Dword, 0); // lost while powered down
    EXPECT_EQ(RES_OK, bridge->SetPowerState(0, 0));
    EXPECT_EQ(RES_OK, bridge->GetPowerState(&state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(0x1234u, Reg(0x12004));
    EXPECT_EQ(0u, sim::PciConfig550x::PowerState(model->Function()));
    CInterruptController* controller = nullptr;
    ASSERT_EQ(RES_OK, bridge->GetInterruptController(&controller));
    auto* controller550x = static_cast<CInterruptController550x*>(controller);
    EXPECT_EQ(1u, controller550x->PowerState()) << "from D3 the D1 -> D0 steps are skipped";
    EXPECT_EQ(RES_NOT_SUPPORTED, bridge->SetPowerState(4, 0));
}

TEST_F(Bridge550xDeviceTest, D1ChangesOnlyTheControllerAndThePciPowerState) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    CInterruptController* controller = nullptr;
    ASSERT_EQ(RES_OK, bridge->GetInterruptController(&controller));
    auto* controller550x = static_cast<CInterruptController550x*>(controller);
    // The reverse of the D3 test: the value wiped during D1 must stay 0, because a restore here
    // would bring back 0x55.
    model->Function().MemoryWrite(0, 0x12004, sim::AccessWidth::Dword, 0x55);
    ASSERT_EQ(RES_OK, bridge->SetPowerState(1, 0));
    EXPECT_EQ(1u, sim::PciConfig550x::PowerState(model->Function()));
    EXPECT_EQ(1u, controller550x->PowerState());
    model->Function().MemoryWrite(0, 0x12004, sim::AccessWidth::Dword, 0);
    ASSERT_EQ(RES_OK, bridge->SetPowerState(0, 0));
    EXPECT_EQ(0u, sim::PciConfig550x::PowerState(model->Function()));
    EXPECT_EQ(0u, controller550x->PowerState());
    EXPECT_EQ(0u, Reg(0x12004)) << "no save and restore between D0 and D1";
}

TEST_F(Bridge550xDeviceTest, SurpriseRemovalStopsTheI2cMasters) {
    Build();
    ASSERT_EQ(RES_OK, bridge->GetStatus());
    bridge->MarkSurpriseRemoved();
    EXPECT_TRUE(bridge->IsSurpriseRemoved());
    // Removal puts both I2C masters into the removed state, while the clock unit reports
    // RES_NOT_INITIALIZED, so callers cannot expect one common status.
    EXPECT_EQ((ULONG)RES_DEVICE_REMOVED, bridge->I2cMaster(0)->Status());
    EXPECT_EQ((ULONG)RES_DEVICE_REMOVED, bridge->I2cMaster(1)->Status());
    EXPECT_EQ((ULONG)RES_NOT_INITIALIZED, bridge->ClockUnit()->Status());
}

TEST_F(Bridge550xDeviceTest, WithoutAConfigurationBusNothingIsBuilt) {
    // Build always supplies a config bus, so the model, window and identity are set up by hand
    // here and the fixture's config stays null.
    model = std::make_unique<sim::Bridge550x>();
    window = std::make_unique<bridge_test::MappedBar0>(model->Function());
    PciIdentity id{};
    id.DeviceId = 0x5500;
    id.Bar0Low = kBar0;
    CMmioBus* bus = window->NewBus();
    bridge = new CBridge550xDevice(&id, os, bus, nullptr);
    EXPECT_EQ(RES_NOT_INITIALIZED, bridge->GetStatus());
}

} // namespace
