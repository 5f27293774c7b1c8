// The device object's component build-up and tear-down on builder boards: a
// device object assembled by hand (fields are public) over a fake bridge, its
// HAL table and a board configuration read from a simulated EEPROM.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/frame/buses/PciIdentity.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/card/ComponentNode.h"
#include "driver/frame/ComponentTypes.h"
#include "driver/card/DeviceCreators.h"
#include "driver/card/DeviceObject.h"
#include "driver/bridge/BridgeHal.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/paths/InterruptSourceTables.h"
#include "driver/frame/os/OsServices.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/paths/PathManager.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/frontends/FrontEndType51.h"
#include "platform/testing/FileHooks.h"
#include "platform/testing/KernelHooks.h"
#include "sim/board/BoardImageBuilder.h"
#include "sim/i2c/I2cEeprom.h"
#include "sim/hdmi/Rqh7611Chip.h"
#include "sim/i2c/I2cRegisterChip.h"

using namespace ocq;
using ocq::sim::BoardImageBuilder;

namespace {

// The fake bridge, recording the board settings it is given.
class RecordingBridge : public test::FakeBridge {
public:
    using FakeBridge::FakeBridge;
    // Copies the payload into a vector of its own, so a test can compare the bytes after the build
    // whatever became of the caller's buffer. One element per call, in call order, which also lets
    // a test count the calls.
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override {
        applied.emplace_back(payload, payload + size);
        return RES_OK;
    }
    std::vector<std::vector<UCHAR>> applied;
};

// The video decoder slot the type-51 front end uses around its PLL writes.
int g_blankCalls = 0;
// Stands in for the SetBlank slot, a plain function pointer without a context argument of the
// test's, so the count has to live in a global. A test that uses it must clear the count at the
// start of each round.
RESULT CountBlank(VideoDecoderOps*, ULONG, ULONG) {
    ++g_blankCalls;
    return RES_OK;
}

std::string DriverKeyText() {
    return std::string(frame_test::kDriverKey.begin(), frame_test::kDriverKey.end());
}

// Assembles by hand what the component build needs of a started card, then lets each test write a
// board image and run the build. The simulated bus, EEPROM and GPIO are members by value and so
// outlive the heap objects that point at them, which TearDown deletes.
class DeviceComponentsTest : public frame_test::RegistryBoundTest {
protected:
    void SetUp() override {
        RegistryBoundTest::SetUp();
        // The process id in the name keeps test processes that run side by side out of each
        // other's directory.
        root = std::filesystem::temp_directory_path() /
               ("ocq-device-components-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        platform::FileSetSystemRoot(root.string());
        // Nothing else is attached here: a record at another address, such as 0x88, has no chip
        // behind it unless the test adds one.
        bus.Attach(0xA0, eeprom);
        bus.Attach(0x86, ifDemod);

        // The same master is given twice, so records with bus index 0 and with bus index 1 both
        // end up on the one simulated bus.
        bridge = new RecordingBridge({&master, &master});
        bridge->registerBus = &window;
        bridge->gpio = &gpio;
        // The EEPROM gets a device straight on the master and not one opened through the bridge.
        // Reading the board therefore leaves no trace in the bridge's openCalls, and the tests can
        // count the buses of the components alone.
        eepromBus = new CI2cDevice(&master, 0xA0, nullptr);

        dev = new CDeviceObject();
        dev->registry = new CRegistry(device.get());
        dev->osServices = new COsServices(device.get(), nullptr);
        dev->bridge = bridge;
        dev->identity.VendorId = 0x1C97;
        dev->identity.DeviceId = 0x5500;
        dev->identity.SubsystemId = 1;
        dev->identity.SubsystemVendorId = 0x1C97;
        dev->identity.RevisionId = 2;
        // The table comes from AllocateBlock because TearDown returns it with FreeMemory; the two
        // have to stay a pair.
        PVOID block = nullptr;
        ASSERT_EQ(AllocateBlock(&block, sizeof(HalFunctionTable)), RES_OK);
        dev->halTable = static_cast<HalFunctionTable*>(block);
        ASSERT_EQ(Hal_Create(dev->halTable, bridge), RES_OK);
        dev->eepromNode = new CComponentNode(nullptr, COMPONENT_EEPROM, 1, 0, nullptr);
        // Comes last because the entries hold the bridge, the HAL table and the EEPROM node
        // created above.
        SetFixedEntries();
    }

    // Destroys the components first, while the bridge, HAL table and registry they were built over
    // still exist, and then checks that the directory, the paths and the path manager are gone.
    // Only after that does it delete the objects that the fixture put into the device object
    // itself.
    void TearDown() override {
        dev->DestroyComponents();
        EXPECT_EQ(dev->directory.Count(), 0u);
        EXPECT_EQ(dev->paths.Count(), 0u);
        EXPECT_EQ(dev->pathManager, nullptr);
        // Null when the test never read a board or ended with Reset, and deleting null does
        // nothing.
        delete dev->boardConfig;
        // The table is shut down before its memory is given back, and both happen before the
        // bridge it was created for is deleted.
        Hal_Destroy(dev->halTable);
        FreeMemory(dev->halTable);
        delete dev->eepromNode;
        delete dev->registry;
        delete dev->osServices;
        delete dev;
        delete bridge;
        // The board configuration was built over this device, so it goes after the configuration.
        delete eepromBus;
        platform::FileResetMappings();
        platform::FileSetSystemRoot("");
        std::filesystem::remove_all(root);
        RegistryBoundTest::TearDown();
    }

    // Directory entries 0 (the bridge and its HAL table) and 1 (the EEPROM).
    void SetFixedEntries() {
        // The bridge entry is the one of the two with a table. A record whose parent id is 0 has
        // its bus opened through that table, so without it the creators would find no parent to
        // open a bus on.
        ComponentDirectoryEntry bridgeEntry = {
            bridge, dev->halTable, {16, 0, 255, 255, COMPONENT_BRIDGE, 0x5500, 255, 255, 8, 0}, RES_OK};
        ComponentDirectoryEntry eepromEntry = {
            dev->eepromNode, nullptr, {16, 1, 0, 1, COMPONENT_EEPROM, 0, 255, 0, 1, 0}, RES_OK};
        dev->directory.Set(0, bridgeEntry);
        dev->directory.Set(1, eepromEntry);
    }
    // Tears the components down and forgets the board, for the next case.
    void Reset() {
        // DestroyComponents also empties the directory, which is why the fixed entries are put
        // back at the end. The configuration pointer is cleared after the delete, since TearDown
        // deletes it once more.
        dev->DestroyComponents();
        delete dev->boardConfig;
        dev->boardConfig = nullptr;
        SetFixedEntries();
    }
    // Reads the board from the EEPROM; an empty builder leaves it unreadable.
    void Board(const BoardImageBuilder& b, bool image = true) {
        // With image false the EEPROM stays as it is. Tests that loop over cases load it
        // themselves beforehand, and the unreadable-board test relies on nothing having been
        // loaded.
        if (image) eeprom.Load(b.Image());
        dev->boardConfig =
            new CBoardConfig(eepromBus, dev->registry, dev->osServices, &dev->identity);
    }
    // The path records have to exist first, because a creator looks up its path by the index in
    // the record. Tests that need an adapter on a path before the components are made call the two
    // steps themselves and set it in between.
    void Build() {
        dev->CreatePathRecords();
        dev->CreateComponents();
    }
    // Gives null when the directory has no such id, so a test that is not sure of the entry should
    // check it before using it.
    ComponentDirectoryEntry* Entry(ULONG id) {
        ComponentDirectoryEntry* entry = nullptr;
        dev->directory.Get(id, &entry);
        return entry;
    }
    PathRecord* Path(ULONG index) { return dev->paths.Get(index); }

    std::filesystem::path root;
    sim::I2cBus bus;
    sim::I2cEeprom eeprom{8192};
    sim::I2cRegisterChip ifDemod{1};
    test::SimI2cMaster master{bus};
    test::MemoryBus window{std::vector<uint8_t>{1, 2, 3, 4}};
    test::FakeGpio gpio;
    RecordingBridge* bridge = nullptr;
    CI2cDevice* eepromBus = nullptr;
    CDeviceObject* dev = nullptr;
};

TEST_F(DeviceComponentsTest, RecordsOfPathsZeroAndTwoMakeThreePaths) {
    BoardImageBuilder b;
    // The arguments are component id, parent id, bus index, type, sub-type, path index and body;
    // the body's first byte is the bus address.
    b.Add(2, 0, 0, COMPONENT_ANALOG_DEMOD, 0, 0, {0x86});
    b.Add(3, 0, 1, COMPONENT_ANALOG_DEMOD, 0, 2, {0x88});
    Board(b);
    Build();
    // The highest path index decides the count: index 2 gives 3 paths. Path 1 has no record at all
    // and still gets a path record, with nothing but the bridge-path bit.
    ASSERT_EQ(dev->pathCount, 3u);
    ASSERT_EQ(dev->paths.Count(), 3u);
    for (ULONG p = 0; p < 3; ++p) {
        EXPECT_EQ(Path(p)->pathIndex, p);
        EXPECT_EQ(Path(p)->gpio, &gpio);
    }
    EXPECT_EQ(Path(0)->componentMask, COMPONENT_BRIDGE_PATH | COMPONENT_ANALOG_DEMOD);
    EXPECT_EQ(Path(1)->componentMask, (ULONG)COMPONENT_BRIDGE_PATH);
    EXPECT_EQ(Path(2)->componentMask, COMPONENT_BRIDGE_PATH | COMPONENT_ANALOG_DEMOD);
    // Each node over a bus of its own, opened with the record's bus and body.
    ASSERT_EQ(bridge->openCalls.size(), 2u);
    EXPECT_EQ(bridge->openCalls[1].busIndex, 1u);
    EXPECT_EQ(bridge->openCalls[1].address, 0x88);
    // Object is held as the pool base class, so the cast goes down through the device interface to
    // the node, by the same first step as DeviceOf in the creator helpers.
    auto* node = static_cast<CComponentNode*>(static_cast<CDeviceInterface*>(Entry(3)->Object));
    EXPECT_EQ(node->ComponentType(), (ULONG)COMPONENT_ANALOG_DEMOD);
    EXPECT_EQ(Entry(3)->Header.PathIndex, 2);
    ASSERT_NE(dev->pathManager, nullptr);
    EXPECT_EQ(dev->pathManager->PathCount(), 3u);

    CPoolObject* object = nullptr;
    EXPECT_EQ(dev->GetComponent(3, &object), RES_OK);
    EXPECT_EQ(object, Entry(3)->Object);
    ComponentRecordHeader header{};
    EXPECT_EQ(dev->GetComponentHeader(2, &header), RES_OK);
    EXPECT_EQ(header.TypeMask, (ULONG)COMPONENT_ANALOG_DEMOD);
    // Parent 0 is the bridge's directory entry.
    EXPECT_EQ(header.ParentId, 0);
    // Two fixed entries, two records and the spare entry.
    EXPECT_EQ(dev->lastComponentIndex, 4u);
    // Ids 0 to 4 are valid here, so 5 is the first one past the end. The two getters refuse it
    // with different codes, and callers cannot test for one common value.
    EXPECT_EQ(dev->GetComponent(5, &object), RES_TOO_LONG);
    EXPECT_EQ(dev->GetComponentHeader(5, &header), RES_INVALID_ARG);
}

TEST_F(DeviceComponentsTest, AnUnreadableBoardGivesOnePathAndNoComponents) {
    Board(BoardImageBuilder(), false);
    // Checked first, because with a readable board the expectations below would say nothing about
    // the failure path.
    ASSERT_NE(dev->boardConfig->Status, RES_OK);
    Build();
    EXPECT_EQ(dev->pathCount, 1u);
    EXPECT_EQ(dev->paths.Count(), 1u);
    EXPECT_EQ(Path(0)->componentMask, (ULONG)COMPONENT_BRIDGE_PATH);
    // Two fixed entries and the spare one make three entries, so the last index is 2 and entry 2
    // is the empty spare.
    EXPECT_EQ(dev->lastComponentIndex, 2u);
    EXPECT_EQ(dev->directory.Count(), 3u);
    EXPECT_EQ(Entry(2)->Object, nullptr);
    EXPECT_TRUE(bridge->openCalls.empty());
    // The path manager is created even when there is no component for it to look after.
    EXPECT_NE(dev->pathManager, nullptr);
}

TEST_F(DeviceComponentsTest, AnUnsupportedTypeLeavesItsEntryEmpty) {
    BoardImageBuilder b;
    b.Add(2, 0, 0, COMPONENT_UNSUPPORTED, 0, 0, {0x50});
    Board(b);
    dev->CreatePathRecords();
    // CreateComponent is called directly to see its result, so the directory has to be sized by
    // hand: one record after the two fixed entries puts the spare at index 3, and indexes 0 to 3
    // need 4 entries.
    dev->lastComponentIndex = 2 + 1;
    dev->directory.Reserve(4);
    EXPECT_EQ(dev->CreateComponent(2), RES_NOT_SUPPORTED);
    EXPECT_EQ(Entry(2)->Object, nullptr);
    // A refused record still has its id in the entry, while the type mask stays 0. Type bits in an
    // entry or a path thus stand for components that were really made.
    EXPECT_EQ(Entry(2)->Header.ComponentId, 2);
    EXPECT_EQ(Entry(2)->Header.TypeMask, 0u);
    EXPECT_EQ(Path(0)->componentMask, (ULONG)COMPONENT_BRIDGE_PATH);
}

TEST_F(DeviceComponentsTest, EveryBridgeRecordAppliesTheFirstBridgeBlock) {
    BoardImageBuilder b;
    // Id 0 is the bridge's own entry, and this record belongs to no path.
    b.Add(0, 255, 255, COMPONENT_BRIDGE, 0, 255, {0x00}).WithBlock(COMPONENT_BRIDGE, {1, 2, 3});
    b.Add(2, 0, 0, COMPONENT_BRIDGE, 0, 0, {0x00}).WithBlock(COMPONENT_BRIDGE, {9});
    Board(b);
    Build();
    ASSERT_EQ(bridge->applied.size(), 2u);
    EXPECT_EQ(bridge->applied[0], (std::vector<UCHAR>{1, 2, 3}));
    // The second record carries {9}, yet {1, 2, 3} is applied again: the block is found by its
    // kind and not by the id of the record being built.
    EXPECT_EQ(bridge->applied[1], (std::vector<UCHAR>{1, 2, 3}));
    EXPECT_TRUE(Entry(0)->Header.TypeMask & COMPONENT_BRIDGE);
    // The bridge bit goes to entry 0 alone. A second bridge record applies settings but does not
    // turn its own entry, or its path, into a bridge.
    EXPECT_EQ(Entry(2)->Header.TypeMask & COMPONENT_BRIDGE, 0u);
    EXPECT_EQ(Path(0)->componentMask & COMPONENT_BRIDGE, 0u);
}

TEST_F(DeviceComponentsTest, ComponentIdsStopAt255) {
    // 255 records and the two fixed entries: 257 ids, of which a byte holds 256.
    BoardImageBuilder b;
    // For i from 0 to 253 the ids run from 2 to 255, and i = 254 gives 2 again, so the last record
    // repeats an id. The unsupported type keeps the build from opening 255 buses.
    for (int i = 0; i < 255; ++i)
        b.Add((uint8_t)(2 + (i % 254)), 0, 0, COMPONENT_UNSUPPORTED, 0, 0, {0x50});
    Board(b);
    ASSERT_EQ(dev->boardConfig->Status, RES_OK);
    ASSERT_EQ(dev->boardConfig->RecordCount(), 255u);
    Build();
    // 2 fixed entries and 255 records put the spare entry at index 257, beyond what a byte can
    // hold. A byte-wide id counted up to that index would wrap from 255 to 0 and never get there,
    // so the build must stop by itself after 255.
    EXPECT_EQ(dev->lastComponentIndex, 257u);
    EXPECT_EQ(Entry(255)->Header.ComponentId, 255);
}

// A 550x path 1 whose tuner sits on a decoder-less path gets path 0's decoder
// adapters in its front end: the type-51 front end comes up only with a video
// adapter.
TEST_F(DeviceComponentsTest, PathOneWithoutAdaptersUsesThoseOfPathZero) {
    // The first round proves that the adapter is borrowed from path 0; the second, with no adapter
    // on either path, proves that the front end depends on it.
    for (bool pathZeroHasAdapters : {true, false}) {
        SCOPED_TRACE(pathZeroHasAdapters);
        BoardImageBuilder b;
        b.Add(2, 0, 0, COMPONENT_ANALOG_DEMOD, 0, 0, {0x88});
        b.Add(3, 0, 0, COMPONENT_TUNER, 51, 1, {0xC0}).WithBlock(COMPONENT_TUNER, {1});
        // Address 0x86 is the chip attached in SetUp, so the path with the tuner has a demodulator
        // that answers.
        b.Add(4, 0, 0, COMPONENT_ANALOG_DEMOD, 0, 1, {0x86});
        eeprom.Load(b.Image());
        Board(b, false);
        dev->CreatePathRecords();
        // Lives on the stack of one round. The Reset at the end of the round destroys the
        // components before the table goes out of scope, so that call must stay last.
        VideoDecoderOps videoTable{};
        videoTable.SetBlank = CountBlank;
        g_blankCalls = 0;
        // Has to sit between the path records and the components, since the front end receives its
        // adapters while it is being created. The test does not delete the adapter; it goes with
        // the path.
        if (pathZeroHasAdapters) Path(0)->videoAdapter = new CVideoDecoderAdapter(&videoTable);
        dev->CreateComponents();
        ASSERT_NE(Path(1)->frontEnd, nullptr);
        auto* frontEnd = static_cast<CFrontEndType51*>(Path(1)->frontEnd);
        EXPECT_EQ(frontEnd->Status(), pathZeroHasAdapters ? RES_OK : RES_NOT_INITIALIZED);
        // Only path 0's adapter leads to CountBlank, so a count above 0 shows that path 1's front
        // end really worked through it.
        EXPECT_EQ(g_blankCalls > 0, pathZeroHasAdapters);
        EXPECT_EQ(Path(1)->tunerStandards, (ULONG)TUNER_STANDARD_ANALOG_TV);
        // Holds in both rounds: a front end that failed to come up stays on the path with its
        // error status, and the tuner bit and the standards are set all the same.
        EXPECT_TRUE(Path(1)->componentMask & COMPONENT_TUNER);
        EXPECT_EQ(Path(0)->frontEnd, nullptr);
        Reset();
    }
}

// What a creator opened before it failed is closed again: the bus of an
// HDMI receiver model that does not exist (model word 5), the router of an
// encoder of a sub-type without a model (1), the bus of a decoder chip whose
// settings block is too short.
TEST_F(DeviceComponentsTest, CreatorsThatFailReleaseWhatTheyOpened) {
    BoardImageBuilder b;
    b.Add(2, 0, 0, COMPONENT_HDMI_RECEIVER, 5, 0, {0x98})
        .WithBlock(COMPONENT_HDMI_RECEIVER, {0x03});
    b.Add(3, 0, 1, COMPONENT_ENCODER, 1, 0, {0x44}).WithBlock(COMPONENT_ENCODER, {7, 8});
    b.Add(4, 0, 1, COMPONENT_DECODER_CHIP | COMPONENT_VIDEO_DECODER, 1, 1, {0x42})
        .WithBlock(COMPONENT_DECODER_CHIP, {0x31, 0x32, 0x33})
        .WithBlock(COMPONENT_VIDEO_DECODER, {1, 2});
    Board(b);
    Build();
    // The receiver's one map through the parent's id as bus index, then the
    // decoder chip's bus (a 3-byte block: refused with 40, closed again).
    ASSERT_EQ(bridge->openCalls.size(), 2u);
    EXPECT_EQ(bridge->openCalls[0].address, 0x98);
    EXPECT_EQ(bridge->openCalls[0].busIndex, 0u);
    EXPECT_EQ(bridge->openCalls[1].address, 0x42);
    EXPECT_EQ(Path(1)->decoder.DecoderChip, nullptr);
    // This bit belongs to the same record as the refused chip, and without a chip no video decoder
    // is made either.
    EXPECT_EQ(Path(1)->decoder.VideoDecoder, nullptr);
    EXPECT_EQ(Path(1)->decoderChipBus, nullptr);
    EXPECT_EQ(Entry(4)->Object, nullptr);
    EXPECT_EQ(Path(1)->componentMask, (ULONG)COMPONENT_BRIDGE_PATH);
    EXPECT_EQ(Path(0)->hdmi.receiver, nullptr);
    EXPECT_EQ(Path(0)->hdmi.registryOps, nullptr);
    EXPECT_EQ(Path(0)->encoder, nullptr);
    EXPECT_EQ(Entry(2)->Object, nullptr);
    EXPECT_EQ(Entry(3)->Object, nullptr);
    EXPECT_EQ(Path(0)->componentMask, (ULONG)COMPONENT_BRIDGE_PATH);
    // Only the directory and path tables, the path record and the path
    // manager are left (checked by the tear-down's pool check).
}

// The decoder chip's infrared decoder needs the component's kind-0x800 block
// (a record with the type bit always carries one): without it the creator
// answers 10 and the path keeps no decoder; the decoder chip is checked only
// after the block.
TEST_F(DeviceComponentsTest, TheDecodersInfraredNeedsItsSettingsBlock) {
    // Record 2 has neither the infrared bit nor its block, record 3 has both. The two calls below
    // thus stop at different checks, first the block and then the chip.
    BoardImageBuilder b;
    b.Add(2, 0, 1, COMPONENT_VIDEO_DECODER, 1, 0, {0x88}).WithBlock(COMPONENT_VIDEO_DECODER, {1, 2});
    b.Add(3, 0, 1, COMPONENT_VIDEO_DECODER | COMPONENT_IR, 1, 0, {0x8A})
        .WithBlock(COMPONENT_VIDEO_DECODER, {1, 2})
        .WithBlock(COMPONENT_IR, {0});
    Board(b);
    Build();
    // As if the video decoders had been built (their chip is not modelled here).
    for (ULONG id : {2u, 3u}) {
        ASSERT_NE(Entry(id), nullptr);
        Entry(id)->Header.TypeMask |= COMPONENT_VIDEO_DECODER;
        Entry(id)->Header.SubType = 1;
    }
    EXPECT_EQ(device_creators::CreateInfrared(*dev, 2), RES_NOT_FOUND);
    EXPECT_EQ(device_creators::CreateInfrared(*dev, 3), RES_DEVICE_REMOVED) << "no decoder chip on the path";
    EXPECT_EQ(Path(0)->decoder.IrDecoder, nullptr);
    EXPECT_EQ(dev->GetIrDecoderCount(), 0u);
    // A creator that fails leaves the path's mask alone, so the bit cannot announce a decoder that
    // is not there.
    EXPECT_FALSE(Path(0)->componentMask & COMPONENT_IR);
}

// An RQH7611 record (kind 3): its eight register maps are opened in map
// order through the parent's id, and the receiver keeps them (its Close
// closes them at tear-down); the path gets HDMI video and audio.
TEST_F(DeviceComponentsTest, AnRqh7611RecordOpensItsEightMapsForTheReceiver) {
    // Declared before the build because the receiver's creation writes to the chip's registers.
    sim::Rqh7611Chip chip(bus);
    BoardImageBuilder b;
    // The bus index in the record is 3 and the parent id is 0. They differ so that the expected
    // bus index of 0 below shows which of the two was used.
    b.Add(2, 0, 3, COMPONENT_HDMI_RECEIVER, 3, 0, {0x98})
        .WithBlock(COMPONENT_HDMI_RECEIVER, {0x03});
    Board(b);
    Build();
    const UCHAR maps[] = {0x98, 0x80, 0x60, 0x4C, 0x64, 0x6C, 0x68, 0x44};
    ASSERT_EQ(bridge->openCalls.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(bridge->openCalls[i].address, maps[i]);
        EXPECT_EQ(bridge->openCalls[i].busIndex, 0u);
    }
    PathRecord* path = Path(0);
    ASSERT_NE(path->hdmi.receiver, nullptr);
    EXPECT_EQ(path->hdmiReceiverRef, path->hdmi.receiver);
    HalBusFunctionTable* first = nullptr;
    // The path keeps the receiver's first bus as well, and it must be the very table the receiver
    // hands out, not a second one opened for the same address.
    EXPECT_EQ(path->hdmi.receiver->GetBusDevice(path->hdmi.receiver, &first), RES_OK);
    EXPECT_EQ(path->hdmiReceiverBus, first);
    EXPECT_NE(path->hdmi.registryOps, nullptr);
    EXPECT_TRUE(path->componentMask & COMPONENT_HDMI_RECEIVER);
    EXPECT_TRUE(Entry(2)->Header.TypeMask & COMPONENT_HDMI_RECEIVER);
    EXPECT_EQ(path->videoInputKind, 3u);
    EXPECT_EQ(path->audioInputKind, 11u);
    // The creation switched the picture output off.
    EXPECT_EQ(chip.Register(sim::Rqh7611Chip::Map::Io, 0x15), 0x9E);
    // The chip is a local and is gone before TearDown runs. The components are therefore destroyed
    // here, while its maps can still answer, and its addresses are taken off the bus afterwards.
    Reset();
    for (UCHAR address : maps) bus.Detach(address);
}

// On the 5631 a tuner record gets only a bus node; its front end comes from
// the type code afterwards (none for a type not built yet).
TEST_F(DeviceComponentsTest, A5631TunerRecordGetsABusNode) {
    // Changed before the board is read and built, since the board configuration is given a pointer
    // to this identity.
    dev->identity.DeviceId = 0x5631;
    BoardImageBuilder b;
    // The factory knows no type 77, so the path gets no front end.
    b.Add(2, 0, 0, COMPONENT_TUNER, 77, 0, {0xC0}).WithBlock(COMPONENT_TUNER, {1});
    Board(b);
    Build();
    ASSERT_NE(Entry(2)->Object, nullptr);
    auto* node = static_cast<CComponentNode*>(static_cast<CDeviceInterface*>(Entry(2)->Object));
    EXPECT_EQ(node->ComponentType(), (ULONG)COMPONENT_TUNER);
    EXPECT_EQ(node->SubType(), 77u);
    EXPECT_TRUE(Path(0)->componentMask & COMPONENT_TUNER);
    EXPECT_EQ(Path(0)->frontEnd, nullptr);
}

// One settings block to try: payload is the block's content, and kept says whether the creator
// should leave a pin interrupt object on the path.
struct PinInterruptCase {
    const char* name;
    uint16_t subType;
    std::vector<uint8_t> payload;
    bool withAdapter;
    bool kept;
};

TEST_F(DeviceComponentsTest, PinInterruptBlocks) {
    // The first row is the good one. Each of the others changes a single thing in it: the length,
    // the sub-type or the presence of the audio adapter.
    const PinInterruptCase cases[] = {
        {"two bytes", 2, {33, 1}, true, true},
        {"one byte", 2, {33}, true, false},
        {"three bytes", 2, {33, 1, 0}, true, false},
        {"other sub-type", 1, {33, 1}, true, false},
        {"no audio adapter", 2, {33, 1}, false, false},
    };
    for (const PinInterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoardImageBuilder b;
        b.Add(2, 0, 0, COMPONENT_TYPE_0200, c.subType, 0, {0x00})
            .WithBlock(COMPONENT_TYPE_0200, c.payload);
        eeprom.Load(b.Image());
        Board(b, false);
        dev->CreatePathRecords();
        AudioDecoderOps audioTable{};
        if (c.withAdapter) Path(0)->audioAdapter = new CAudioDecoderAdapter(&audioTable);
        // Sized by hand as CreateComponents would do it, because CreateComponent is called alone
        // for the sake of its result.
        dev->lastComponentIndex = 3;
        dev->directory.Reserve(4);
        RESULT result = dev->CreateComponent(2);
        if (c.kept) {
            EXPECT_EQ(result, RES_OK);
            ASSERT_NE(Path(0)->pinInterrupt, nullptr);
            EXPECT_EQ(Path(0)->pinInterrupt->status, RES_OK);
            // The block {33, 1} is read in order: the first byte is the vector and the second the
            // mode.
            EXPECT_EQ(Path(0)->pinInterrupt->vector, 33u);
            EXPECT_EQ(Path(0)->pinInterrupt->mode, 1u);
            EXPECT_EQ(Path(0)->pinInterrupt->audioAdapter, Path(0)->audioAdapter);
            EXPECT_TRUE(Path(0)->componentMask & COMPONENT_TYPE_0200);
        } else {
            // The four refusals share one code, so the result alone does not tell a bad block from
            // a missing adapter.
            EXPECT_EQ(result, RES_NOT_INITIALIZED);
            EXPECT_EQ(Path(0)->pinInterrupt, nullptr);
            EXPECT_EQ(Path(0)->componentMask & COMPONENT_TYPE_0200, 0u);
        }
        // Destroys the adapter while audioTable still exists and leaves the fixture ready for the
        // next row.
        Reset();
    }
}

TEST_F(DeviceComponentsTest, TearDownStopsThePathManagerThread) {
    SetParameter("PowerSaveMode", 1);
    BoardImageBuilder b;
    // The three bytes after the block's payload are its header bytes; the middle one, 0x21, comes
    // back below as the path's digitalDemodConfig.
    b.Add(2, 0, 0, COMPONENT_ANALOG_DEMOD | COMPONENT_DIGITAL_DEMOD, 0, 0, {0x86})
        .WithBlock(COMPONENT_DIGITAL_DEMOD, {5}, {0, 0x21, 0});
    b.Add(3, 0, 0, COMPONENT_NODE_40000000, 0, 0, {0x88});
    Board(b);
    dev->powerSaveMode = 1;
    // Taken before the build, so that the comparison after the tear-down notices a thread that was
    // started and never ended.
    size_t threadsBefore = platform::ClockTestRegisteredThreadCount();
    Build();
    ASSERT_NE(dev->pathManager, nullptr);
    EXPECT_TRUE(dev->pathManager->IsThreadRunning());
    EXPECT_EQ(Path(0)->digitalDemodConfig, 0x21u);
    // Both demodulator bits of one record share its node.
    EXPECT_NE(Entry(2)->Object, nullptr);
    EXPECT_NE(Entry(3)->Object, nullptr);
    EXPECT_EQ(Path(0)->componentMask, COMPONENT_BRIDGE_PATH | COMPONENT_ANALOG_DEMOD |
                                          COMPONENT_DIGITAL_DEMOD | COMPONENT_NODE_40000000);
    // Called here to look at the thread count afterwards. TearDown calls it again, so it has to
    // cope with a device whose components are already gone.
    dev->DestroyComponents();
    EXPECT_EQ(dev->pathManager, nullptr);
    EXPECT_EQ(platform::ClockTestRegisteredThreadCount(), threadsBefore);
    EXPECT_EQ(dev->directory.Count(), 0u);
}

TEST_F(DeviceComponentsTest, CountryComesFromTheLocalServiceProfile) {
    struct Case {
        const char* stored; // null: no value
        bool written;
        ULONG country;
    };
    // "0491" gives 49 and not 491, which is what the first three characters read as a decimal
    // number yield. "x1" does not begin with a digit and counts as no country.
    const Case cases[] = {{"1", true, 1}, {"886", true, 886}, {"0491", true, 49},
                          {nullptr, false, 0}, {"", false, 0}, {"x1", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        // Each case starts from an empty registry, or the Country written by the case before would
        // still be found. The device has to be bound to its keys again after the reset.
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey,
                                     frame_test::kDriverKey);
        // S-1-5-19 is the well-known SID of the LocalService account.
        std::string text = "[\\Registry\\User\\S-1-5-19\\Control Panel\\International]\n";
        if (c.stored) text += "\"iCountry\"=\"" + std::string(c.stored) + "\"\n";
        frame_test::LoadRegistry(text);
        EXPECT_EQ(dev->ApplyCountrySetting(), c.written ? RES_OK : RES_NOT_INITIALIZED);
        // Both the variable and the default passed to the read are 0xDEAD, so an unwritten Country
        // ends as 0xDEAD whether the read stores the default or leaves the variable alone.
        ULONG country = 0xDEAD;
        RESULT read = dev->registry->ReadDword("Country", &country, "Parameters", 0xDEAD);
        if (c.written) {
            EXPECT_EQ(read, RES_OK);
            EXPECT_EQ(country, c.country);
        } else {
            EXPECT_EQ(country, 0xDEADu);
        }
    }
}

TEST_F(DeviceComponentsTest, TheReceiverServiceAccountIsNeverRewritten) {
    const std::u16string key =
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ehRecvr";
    frame_test::LoadRegistry(
        "[\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ehRecvr]\n"
        "\"ObjectName\"=\"NT AUTHORITY\\\\LocalService\"\n");
    const std::string before = platform::RegistryDumpText(key);
    // Makes sure the key was really loaded; two empty dumps would also compare equal.
    ASSERT_NE(before.find("LocalService"), std::string::npos);
    // The whole key is compared as text after each call, so a changed, added or removed value
    // would show with either media center setting.
    for (ULONG mediaCenter : {0u, 1u}) {
        dev->mediaCenter = mediaCenter;
        dev->FixReceiverServiceAccount();
        EXPECT_EQ(platform::RegistryDumpText(key), before);
    }
}

TEST_F(DeviceComponentsTest, ComponentSubkeysArePerPathButParametersIsShared) {
    SetParameter("Shared", 7);
    // The two keys hold different values for the same name, so the 3 read below can only have come
    // from the Path1 subkey and not from the component key with its 9.
    frame_test::LoadRegistry("[" + DriverKeyText() +
                             "\\VideoDecoder\\Path1]\n\"Mode\"=dword:00000003\n[" +
                             DriverKeyText() + "\\VideoDecoder]\n\"Mode\"=dword:00000009\n");
    ComponentRegistryOps* ops = nullptr;
    ASSERT_EQ(CreateComponentRegistryOps(1, &ops, dev->registry), RES_OK);
    ULONG value = 0;
    EXPECT_EQ(ops->ReadDword(ops, "Mode", &value, "VideoDecoder", 0), RES_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(ops->ReadDword(ops, "Shared", &value, "Parameters", 0), RES_OK);
    EXPECT_EQ(value, 7u);
    // Written through the path's table and read back through the device's registry: both reach the
    // same Parameters key, with no path subkey in between.
    EXPECT_EQ(ops->WriteDword(ops, "Written", 5, "Parameters"), RES_OK);
    EXPECT_EQ(dev->registry->ReadDword("Written", &value, "Parameters", 0), RES_OK);
    EXPECT_EQ(value, 5u);
    // The table was made by the test and not by the device object, so nothing else releases it.
    ComponentRegistry_Release(ops);
}

TEST(InterruptSourceTables, NeedADispatcher) {
    // The outputs start as non-null values, because only then does the null check afterwards prove
    // that a failing call clears them.
    InterruptSourceOps* sources = reinterpret_cast<InterruptSourceOps*>(1);
    HdmiSourceOps* hdmi = reinterpret_cast<HdmiSourceOps*>(1);
    EXPECT_EQ(CreateInterruptSourceOps(&sources, nullptr), RES_NULL_ARG);
    EXPECT_EQ(sources, nullptr);
    EXPECT_EQ(CreateHdmiSourceOps(&hdmi, nullptr), RES_NULL_ARG);
    EXPECT_EQ(hdmi, nullptr);
    EXPECT_EQ(InterruptSource_Disable(nullptr, 3), RES_NULL_ARG);
    EXPECT_EQ(HdmiSource_SetMode(nullptr, 0, 0, 1), RES_NULL_ARG);
}

} // namespace
