// A modelled 5631 or 550x card loaded, started, stopped and removed through
// the Plug and Play manager with the real driver entry: identity, windows,
// board image, interrupt and the settings read at Start.
#include "driver/card/tests/CardDriver.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/InterruptController.h"
#include "driver/bridge/tests/CountingHandler.h"
#include "driver/frame/board/BoardConfig.h"
#include "driver/paths/PathManager.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/MmioSpace.h"
#include "platform/testing/DmaHooks.h"
#include "sim/board/Board550x.h"
#include "sim/board/Board5631.h"

namespace ocq::frame_test {
namespace {

// Drives the card driver from plug-in to removal on simulated 5631 and 550x boards. The fixture
// owns the boards: a Plug method builds one, hands its PCI function to the Plug and Play manager
// and returns the device. A test writes registry settings between Plug and StartDevice, since
// Start reads them, and then inspects the fields of the CDeviceObject that Card() finds.
// StopAndRemove closes the round by comparing the driver's pool blocks with a count taken before
// the plug. Below the fixture stand snapshots of a built board, an allocation-failure sweep and a
// parameterised table of settings.
class DeviceStartTest : public CardDriverTest {
protected:
    // Plugs a 5631 card in (its PCIe core block as plain storage in place of
    // the model's).
    platform::PnpDevice* Plug5631() {
        // Assigning here destroys the model of an earlier call, unlike the 550x boards, which are
        // kept until TearDown.
        board5631_ = std::make_unique<sim::Board5631>();
        // The model's own block at this offset has to go first, because the storage is mapped at
        // the same offset.
        board5631_->Bridge().Bar0().Unmap(0x140000);
        board5631_->Bridge().Bar0().Map(0x140000, core_);
        return Plug(board5631_->Bridge().Function());
    }
    // Each call adds a board and keeps the earlier ones, so a test may plug cards in a loop;
    // board550x_ points at the newest. The default ID 0x5500 is the one whose prefix also depends
    // on the I2C bus speed.
    platform::PnpDevice* Plug550x(uint16_t deviceId = 0x5500) {
        boards550x_.push_back(std::make_unique<sim::Board550x>(sim::Bridge550x::DefaultIds(deviceId)));
        board550x_ = boards550x_.back().get();
        return Plug(board550x_->Bridge().Function());
    }
    void TearDown() override {
        // The base class goes first because a test may end with its card still plugged in; the
        // boards are destroyed only after that, so the driver never outlives the hardware it was
        // given.
        CardDriverTest::TearDown();
        board5631_.reset();
        boards550x_.clear();
    }

    // Stop then Remove leave nothing of the card behind.
    void StopAndRemove(platform::PnpDevice* device, size_t poolBaseline) {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries on
        // after it.
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
        CDeviceObject* card = Card(device);
        ASSERT_NE(nullptr, card);
        EXPECT_EQ(nullptr, card->bridge);
        EXPECT_EQ(nullptr, card->interrupt);
        EXPECT_EQ(nullptr, card->pathManager);
        EXPECT_EQ(nullptr, card->window0);
        // These three counts take no device, so they cover the platform as a whole: a card started
        // earlier in the same test must be stopped before they can read 0.
        EXPECT_EQ(0u, platform::MmioMappedWindowCount());
        EXPECT_EQ(0u, platform::DmaAdapterCount());
        EXPECT_EQ(0u, platform::InterruptThreadCount());
        // The device object is left until Remove, with at most the storage
        // of its path and directory tables.
        EXPECT_LE(platform::PoolOutstandingCount(DRIVER_ALLOC_TAG), poolBaseline + 3)
            << platform::PoolDescribeOutstanding();
        ASSERT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device));
        // An exact match is wanted, so the baseline has to be taken before the card is plugged in.
        // The card pointer is not used once the device has been removed.
        EXPECT_EQ(poolBaseline, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG));
    }

    // Declared before board5631_, so it is destroyed after the board it is mapped into.
    StorageBlock core_;
    std::unique_ptr<sim::Board5631> board5631_;
    std::vector<std::unique_ptr<sim::Board550x>> boards550x_;
    // Not an owner: it points into boards550x_ at the board of the last Plug550x call.
    sim::Board550x* board550x_ = nullptr;
};

TEST_F(DeviceStartTest, A5631CardStartsEndToEndAndStopAndRemoveLeaveNothing) {
    // Taken before the plug, so that what the driver allocates for the new device counts as the
    // card's and must be gone after Remove.
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    platform::PnpDevice* device = Plug5631();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    ASSERT_NE(nullptr, card);

    const sim::PciIds ids = sim::Bridge5631::DefaultIds();
    EXPECT_EQ(0x5631u, card->identity.DeviceId);
    EXPECT_EQ(ids.vendorId, card->identity.VendorId);
    EXPECT_EQ(ids.subsystemId, card->identity.SubsystemId);
    EXPECT_EQ(ids.subsystemVendorId, card->identity.SubsystemVendorId);
    EXPECT_EQ(ids.revision, card->identity.RevisionId);
    EXPECT_EQ(device->TopOfStack(), card->identity.FunctionalDeviceObject);
    EXPECT_NE(nullptr, card->window0);
    // ParseResources gives the first memory range to window 0 and the second to window 1, and
    // stores a length only when the mapping succeeded. Right sizes therefore show both the order
    // and the mapping.
    EXPECT_EQ(sim::Bridge5631::kBar0Size, card->window0Length);
    EXPECT_EQ(sim::Bridge5631::kBar1Size, card->window1Length);
    EXPECT_EQ(2u, platform::MmioMappedWindowCount());

    ASSERT_NE(nullptr, card->boardConfig);
    EXPECT_EQ(RES_OK, card->boardConfig->Status);
    // One record for each component of the simulated layout: the board image was read to its end,
    // not just accepted.
    EXPECT_EQ(board5631_->Layout().Components().size(), card->boardConfig->RecordCount());
    ASSERT_NE(nullptr, card->bridge);
    EXPECT_EQ(RES_OK, card->bridge->GetStatus());
    EXPECT_NE(nullptr, card->eepromNode);
    EXPECT_NE(nullptr, card->halTable);
    EXPECT_NE(nullptr, card->interrupt);
    EXPECT_NE(nullptr, card->interruptSync);
    EXPECT_EQ(1u, platform::InterruptThreadCount());
    EXPECT_NE(nullptr, card->pathManager);
    EXPECT_EQ(1u, card->paths.Count());
    EXPECT_EQ(card->bridge, card->GetPath(0)->bridge);
    // StartBoard clears this flag as its last step, after the filters and the country, so an early
    // return would not have cleared it.
    EXPECT_EQ(0, ReadAcquire(&card->removing));
    // No "Prefix" is set here, so the name comes from DefaultPrefix for device ID 0x5631;
    // prefixBase is a copy of the same text.
    EXPECT_STREQ("5631", card->prefix);
    EXPECT_STREQ("5631", card->prefixBase);
    // The strap word reads 0: the analog section is there.
    EXPECT_EQ(0xFFFFFFFFu, card->strapWord);
    // The field checked above holds the complement of the word, so a word of 0 appears as
    // 0xFFFFFFFF. Bit 13 of the word is clear, which leaves analog capture on.
    EXPECT_EQ(1u, card->analogCaptureEnabled);

    StopAndRemove(device, pool);
}

TEST_F(DeviceStartTest, A550xCardStartsEndToEndAndStopAndRemoveLeaveNothing) {
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(0x5500u, card->identity.DeviceId);
    EXPECT_EQ(sim::Bridge550x::kBar0Size, card->window0Length);
    ASSERT_NE(nullptr, card->boardConfig);
    EXPECT_EQ(RES_OK, card->boardConfig->Status);
    EXPECT_EQ(board550x_->Layout().Components().size(), card->boardConfig->RecordCount());
    ASSERT_NE(nullptr, card->bridge);
    EXPECT_NE(nullptr, card->interrupt);
    // Only the 5631 gets indirect registers; the strap word test below finds them set on that
    // card.
    EXPECT_EQ(nullptr, card->indirectRegisters);
    // With "I2CBusSpeed" absent the speed stays 0, and only speed 3 changes the default prefix of
    // a 0x5500.
    EXPECT_STREQ("5500", card->prefix);
    StopAndRemove(device, pool);
}

// The card's interrupt road through the driver's own routines: the model
// raises a vector, the ISR asks the bridge's controller (which calls the
// handler's Service and asks for the DPC), the DPC delivers the event to the
// handler's Deferred.
// What the board image built on a started card, by directory entry and path.
struct BoardBuild {
    std::vector<std::pair<ULONG, bool>> entries; // type mask, object made
    std::vector<std::vector<bool>> paths;         // front end, encoder, crossbar, dispatcher
    ULONG factories = 0;
    bool irPort = false;
    // Driver-tagged blocks outstanding when the snapshot was taken. Having it in the comparison
    // makes a rebuild that holds one block more or less unequal, even when the objects look the
    // same.
    size_t pool = 0;
    // Compares field by field and the vectors in order, so the same components under different
    // directory ids count as a different build.
    bool operator==(const BoardBuild&) const = default;
};

// Lets a failed comparison print both builds. An entry shows its type mask in hex with + when its
// object was made and - when not; a path with only a front end and a crossbar prints as 1010. The
// stream goes back to decimal after each mask so that the counts that follow read normally.
std::ostream& operator<<(std::ostream& out, const BoardBuild& build) {
    out << "entries";
    for (const auto& [type, made] : build.entries) out << " " << std::hex << type << std::dec << (made ? "+" : "-");
    out << "; paths";
    for (const auto& path : build.paths) {
        out << " ";
        for (bool part : path) out << (part ? "1" : "0");
    }
    return out << "; factories " << build.factories << (build.irPort ? "; infrared" : "") << "; pool blocks "
               << build.pool;
}

BoardBuild BuildOf(CDeviceObject& card) {
    BoardBuild build;
    for (ULONG id = 0; id < card.directory.Count(); ++id) {
        ComponentDirectoryEntry* entry = nullptr;
        // An id whose entry cannot be fetched is left out, so the list may be shorter than the
        // directory's count.
        if (card.directory.Get(id, &entry) == RES_OK)
            build.entries.emplace_back(entry->Header.TypeMask, entry->Object != nullptr);
    }
    for (ULONG p = 0; p < card.paths.Count(); ++p) {
        const PathRecord* path = card.paths.Get(p);
        build.paths.push_back({path->frontEnd != nullptr, path->encoder != nullptr, path->crossbar != nullptr,
                               path->dispatcher != nullptr});
    }
    build.factories = card.factoryCopies.count;
    build.irPort = card.irPort != nullptr;
    build.pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    return build;
}

// The board set-up released and built again on what a started card keeps
// (its DMA adapter and pool, OS services and registry; what the board set-up
// fuzzer does per input) gives what Start gave, and the release frees
// everything the set-up took.
TEST_F(DeviceStartTest, TheBoardBuiltAgainOnAStartedCardIsTheBoardStartBuilt) {
    for (bool is5631 : {true, false}) {
        SCOPED_TRACE(is5631 ? "5631" : "550x");
        const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
        platform::PnpDevice* device = is5631 ? Plug5631() : Plug550x();
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        ASSERT_NE(nullptr, card);
        const BoardBuild started = BuildOf(*card);
        // Guards against a hollow pass: two builds with no paths and no filters would also compare
        // equal. More than one factory means Start went on past the main filter.
        ASSERT_FALSE(started.paths.empty());
        ASSERT_GT(started.factories, 1u);

        // Takes down only the board half of the card. The OS services and the DMA adapter checked
        // below stay, because SetUpBoard builds on them again.
        card->ReleaseBoard();
        EXPECT_EQ(nullptr, card->boardConfig);
        EXPECT_EQ(nullptr, card->irPort);
        EXPECT_EQ(nullptr, card->pathManager);
        EXPECT_EQ(0u, card->paths.Count());
        EXPECT_EQ(0u, card->factoryCopies.count);
        EXPECT_EQ(nullptr, card->bridge);
        EXPECT_EQ(nullptr, card->interrupt);
        EXPECT_EQ(0u, platform::InterruptThreadCount());
        ASSERT_NE(nullptr, card->osServices);
        ASSERT_NE(nullptr, card->dmaAdapter);
        // The level each later release must return to; it lies below the started card's count
        // because the board's blocks are gone.
        const size_t hardwareOnly = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
        EXPECT_LT(hardwareOnly, started.pool);

        // The second round begins with what the first round's release left, so a remnant that only
        // disturbs a later build shows up too.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(RES_OK, card->SetUpBoard());
            // SetUpBoard comes first: StartBoard, the closing part of Start, works on the infrared
            // port and the paths that the set-up made.
            ASSERT_EQ(STATUS_SUCCESS, card->StartBoard(KsDevice(device)));
            EXPECT_EQ(0, ReadAcquire(&card->removing));
            EXPECT_EQ(started, BuildOf(*card)) << "round " << round;
            card->ReleaseBoard();
            EXPECT_EQ(hardwareOnly, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG))
                << platform::PoolDescribeOutstanding();
        }
        // Built once more so that Stop meets a complete card, as it does after an ordinary Start.
        ASSERT_EQ(RES_OK, card->SetUpBoard());
        ASSERT_EQ(STATUS_SUCCESS, card->StartBoard(KsDevice(device)));
        StopAndRemove(device, pool);
    }
}

TEST_F(DeviceStartTest, ACardInterruptReachesItsHandlerThroughTheDriversIsrAndDpc) {
    struct Case {
        const char* board;
        ULONG vector;
    };
    // These are vectors of the bridge's own controller, not the system vector in
    // card->interruptVector that the card's line is connected to.
    for (const Case& c : {Case{"5631", 37}, Case{"550x", 20}}) {
        SCOPED_TRACE(c.board);
        const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
        const bool is5631 = std::string(c.board) == "5631";
        platform::PnpDevice* device = is5631 ? Plug5631() : Plug550x();
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        CInterruptController* controller = nullptr;
        ASSERT_EQ(RES_OK, card->bridge->GetInterruptController(&controller));
        bridge_test::CountingHandler handler;
        // Registered before the vector is raised, so the interrupt finds its handler.
        ASSERT_EQ(RES_OK, controller->RegisterHandler(c.vector, 1, &handler));

        if (is5631)
            board5631_->Bridge().Interrupts().Raise(c.vector);
        else
            board550x_->Bridge().Interrupts().Raise(c.vector);
        // The deferred call arrives asynchronously, so the test waits for it. Service runs earlier
        // on the same road, which is why its count can be read straight afterwards without a
        // second wait.
        ASSERT_TRUE(platform::PlatformWaitFor([&] { return handler.deferreds.load() == 1; }, 100));
        EXPECT_EQ(1, handler.services.load());
        // An interrupt the ISR did not accept as its own would be counted here, under the system
        // vector that ParseResources stored.
        EXPECT_EQ(0u, platform::InterruptUnclaimedCount(card->interruptVector));

        // The handler is a local of this loop pass, so the controller must let go of it before it
        // goes out of scope and before Stop takes the controller down.
        controller->UnregisterHandler(c.vector, &handler);
        StopAndRemove(device, pool);
    }
}

TEST_F(DeviceStartTest, AStrapWordWithBit13TurnsAnalogCaptureOffOnA5631) {
    platform::PnpDevice* device = Plug5631();
    // Set between plug and start, because Start reads the word. The field then holds the
    // complement, 0xFFFFDFFF, in which bit 13 is the only one clear.
    board5631_->Bridge().Indirect().SetWord(0, 1u << 13);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_NE(nullptr, card->indirectRegisters);
    EXPECT_EQ(~(1u << 13), card->strapWord);
    EXPECT_EQ(0u, card->analogCaptureEnabled);
}

TEST_F(DeviceStartTest, PowerSaveModeRunsThePathManagerThreadUntilStop) {
    platform::PnpDevice* device = Plug550x();
    SetParameters(device, "\"PowerSaveMode\"=dword:00000001\n");
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_EQ(1u, card->powerSaveMode);
    ASSERT_NE(nullptr, card->pathManager);
    EXPECT_TRUE(card->pathManager->IsThreadRunning());
    // The fixture checks that Stop and Remove (at unload) join the thread.
}

// A card stopped and started again after its "PowerSaveMode" became
// unreadable runs without power saving, not with the previous Start's value.
TEST_F(DeviceStartTest, PowerSaveModeIsReadAfreshAtEveryStart) {
    platform::PnpDevice* device = Plug550x();
    SetParameters(device, "\"PowerSaveMode\"=dword:00000001\n");
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    ASSERT_EQ(1u, Card(device)->powerSaveMode);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    // The same name now holds a string, so reading it as a number fails. The expected 0 can then
    // come only from a reset at Start, since the previous Start left 1.
    SetParameters(device, "\"PowerSaveMode\"=\"on\"\n");
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_EQ(0u, card->powerSaveMode);
    ASSERT_NE(nullptr, card->pathManager);
    EXPECT_FALSE(card->pathManager->IsThreadRunning());
}

TEST_F(DeviceStartTest, AResourceListWithoutAnInterruptLeavesNoneOfThePreviousStartsInterrupt) {
    platform::PnpDevice* device = Plug550x();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    // Without a non-zero vector from the first Start, the zeros checked below would prove nothing.
    ASSERT_NE(0u, card->interruptVector);
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
    // A list of one resource list with no descriptors in it.
    CM_RESOURCE_LIST empty = {};
    // A count of 1 gets past the early return for an empty list; the inner list has no
    // descriptors, so the loop never runs and the values set at the top of ParseResources remain.
    empty.Count = 1;
    // Called directly on the stopped card. The device argument may be null because ParseResources
    // does not use it.
    ASSERT_EQ(STATUS_SUCCESS, card->ParseResources(nullptr, &empty));
    EXPECT_EQ(0u, card->interruptVector);
    EXPECT_EQ(0, card->interruptIrql);
    EXPECT_EQ(1u, card->interruptMode);
    EXPECT_EQ(0u, (ULONG)card->interruptAffinity);
    EXPECT_EQ(1, card->interruptShared);
}

// Start on a card where one pool allocation fails: the card stays present,
// and Stop and Remove leave nothing. Every allocation of the device object's
// own first steps and of its last ones fails in turn, and a sample of those
// in between (the bridge and the board configuration make hundreds).
TEST_F(DeviceStartTest, AFailedAllocationAnywhereInStartLeavesNothingAfterRemove) {
    const size_t pool = platform::PoolOutstandingCount(DRIVER_ALLOC_TAG);
    // How many allocations a whole Start makes.
    platform::PnpDevice* device = Plug550x();
    // Taken after the plug, just as the loop below arms its failure after the plug, so that n
    // counts from the beginning of StartDevice in both.
    const uint64_t before = platform::PoolLastSequence();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    uint64_t allocations = 0;
    for (const platform::PoolBlockInfo& block : platform::PoolOutstandingBlocks())
        if (block.tag == DRIVER_ALLOC_TAG && block.sequence > before) ++allocations;
    ASSERT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device));
    ASSERT_GT(allocations, 10u);

    std::vector<uint64_t> failures;
    // With 200 allocations, for example, this picks 1 to 20, 191 to 200, and 50, 100 and 150: 33
    // runs instead of 200.
    for (uint64_t n = 1; n <= allocations; ++n)
        if (n <= 20 || n + 10 > allocations || n % 50 == 0) failures.push_back(n);
    for (uint64_t n : failures) {
        SCOPED_TRACE(n);
        device = Plug550x();
        platform::PoolFailNthAllocation(n, DRIVER_ALLOC_TAG);
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        // Lifted before Stop, so that only Start meets the failure and the clean-up runs with a
        // working pool.
        platform::PoolResetFailureInjection();
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StopDevice(device));
        EXPECT_EQ(0u, platform::MmioMappedWindowCount());
        EXPECT_EQ(0u, platform::DmaAdapterCount());
        EXPECT_EQ(0u, platform::InterruptThreadCount());
        EXPECT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device));
        // An ASSERT, because blocks left by one round would make the following rounds fail against
        // the same baseline and hide which allocation was at fault.
        ASSERT_EQ(pool, platform::PoolOutstandingCount(DRIVER_ALLOC_TAG)) << platform::PoolDescribeOutstanding();
    }
}

// --- settings read at Start ---------------------------------------------------

const char kWindowsKey[] = "[\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n";
// Registry text: the key in brackets, with the values appended by each case on the lines after it.
// It is the key Start reads "Ident" from; the different case of the letters does not matter to the
// registry.
const char kMediaCenterKey[] = "[\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Media Center]\n";

// One row of the table: the registry before Start, then the fields and the registry text expected
// after it.
struct SettingsCase {
    const char* name;
    std::string parameters; // values under "Parameters"
    std::string system;     // other registry text
    ULONG mediaCenter;
    UCHAR osMajor;
    ULONG os6;
    // Expected in both prefix and prefixBase. Only the pointer is kept, so the text must outlive
    // the row.
    const char* prefix;
    const char* parametersAfter; // a line Parameters must hold afterwards ("" none)
    const char* parametersNot;   // text Parameters must not hold afterwards ("" none)
};

// Inherits the plug helpers and the teardown; the TEST_F cases of the base fixture are not run
// again for it.
class DeviceSettingsTest : public DeviceStartTest, public ::testing::WithParamInterface<SettingsCase> {};

// The two sides of the prefix limit: 32 characters are kept, 33 give the default. They are named
// constants because a row keeps a pointer into the first.
const std::string kPrefix32(32, 'P');
const std::string kPrefix33(33, 'Q');

// An empty "Prefix" counts as set and stays empty. A non-zero "MCE" is taken as it is, so "Ident"
// is not consulted and no "MCE Version" is written; without it a non-empty "Ident" gives 1, and
// otherwise 0 is stored. The version is the number before the dot: "6.1" gives 6 and the flag 1,
// "5.1" gives 5 and 0. The last row has no cached values, so they come from the Windows key and
// the product name is stored under Parameters.
INSTANTIATE_TEST_SUITE_P(
    Start, DeviceSettingsTest,
    ::testing::Values(
        SettingsCase{"Prefix32", "\"Prefix\"=\"" + kPrefix32 + "\"\n", "", 0, 0, 0, kPrefix32.c_str(), "", ""},
        SettingsCase{"Prefix33", "\"Prefix\"=\"" + kPrefix33 + "\"\n", "", 0, 0, 0, "5500", "", ""},
        SettingsCase{"PrefixEmpty", "\"Prefix\"=\"\"\n", "", 0, 0, 0, "", "", ""},
        SettingsCase{"OrbicastPrefix", "\"I2CBusSpeed\"=dword:00000003\n", "", 0, 0, 0, "KALVO Orbicast3", "", ""},
        SettingsCase{"Mce2", "\"MCE\"=dword:00000002\n", std::string(kMediaCenterKey) + "\"Ident\"=\"5.0\"\n", 2, 0,
                     0, "5500", "\"MCE\"=dword:00000002", "MCE Version"},
        SettingsCase{"MceDetected", "", std::string(kMediaCenterKey) + "\"Ident\"=\"5.0\"\n", 1, 0, 0, "5500",
                     "\"MCE Version\"=\"5.0\"", ""},
        SettingsCase{"NoMediaCenter", "", "", 0, 0, 0, "5500", "\"MCE\"=dword:00000000", "MCE Version"},
        SettingsCase{"Version61", "\"OS_Version\"=\"6.1\"\n", "", 0, 6, 1, "5500", "", ""},
        SettingsCase{"Version51", "\"OS_Version\"=\"5.1\"\n", "", 0, 5, 0, "5500", "", ""},
        SettingsCase{"VersionFromSystem", "",
                     std::string(kWindowsKey) + "\"CurrentVersion\"=\"6.3\"\n\"ProductName\"=\"Windows 8.1\"\n", 0, 6,
                     1, "5500", "\"OS_ProductName\"=\"Windows 8.1\"", ""}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST_P(DeviceSettingsTest, AreReadAtStart) {
    const SettingsCase& c = GetParam();
    platform::PnpDevice* device = Plug550x();
    SetParameters(device, c.parameters);
    if (!c.system.empty()) LoadRegistry(c.system);
    // The flag is a global that outlives a card. 7 is a value Start never gives it, so a result
    // left over from an earlier case cannot pass for this one.
    OsVersion6OrLater = 7; // every Start sets it
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    // StartDevice can succeed although the card did not come up, as the failed-allocation test
    // expects, so the bridge is checked as well.
    ASSERT_NE(nullptr, card->bridge);
    EXPECT_EQ(c.mediaCenter, card->mediaCenter);
    EXPECT_EQ(c.osMajor, card->osMajorVersion);
    EXPECT_EQ(c.os6, OsVersion6OrLater);
    EXPECT_STREQ(c.prefix, card->prefix);
    EXPECT_STREQ(c.prefix, card->prefixBase);
    const std::string after = DumpParameters(device);
    if (*c.parametersAfter) {
        EXPECT_NE(std::string::npos, after.find(c.parametersAfter)) << after;
    }
    // The guard is needed: an empty text is found at position 0, so each row that leaves this
    // field empty would fail.
    if (*c.parametersNot) {
        EXPECT_EQ(std::string::npos, after.find(c.parametersNot)) << after;
    }
}

TEST_F(DeviceStartTest, DwordSettingsReachTheDeviceObject) {
    platform::PnpDevice* device = Plug550x();
    SetParameters(device, "\"UseHD\"=dword:00000001\n\"Ignore_AFC_Mapping\"=dword:00000001\n"
                          "\"AddIndex\"=dword:00000001\n");
    // "PortOpen" is read from the "VideoDecoder" key, unlike the three settings above, which Start
    // takes from "Parameters".
    SetParameters(device, "\"PortOpen\"=dword:00000001\n", "VideoDecoder");
    ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
    CDeviceObject* card = Card(device);
    EXPECT_EQ(1u, card->useHd);
    EXPECT_EQ(1u, card->ignoreAfcMapping);
    EXPECT_EQ(1u, card->addIndex);
    EXPECT_EQ(1u, card->portOpen);
}

// Build 6000 gets an adapter without 64-bit addressing: its common buffers
// lie below 4 GB; other builds get them above.
TEST_F(DeviceStartTest, Build6000GetsADmaAdapterWithout64BitAddressing) {
    for (const char* build : {"6000", "7601"}) {
        SCOPED_TRACE(build);
        platform::PnpDevice* device = Plug550x();
        SetParameters(device, std::string("\"CurrentBuild\"=\"") + build + "\"\n");
        ASSERT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        ASSERT_NE(nullptr, card->dmaAdapter);
        PHYSICAL_ADDRESS address = {};
        PVOID buffer = card->dmaAdapter->DmaOperations->AllocateCommonBuffer(card->dmaAdapter, PAGE_SIZE, &address,
                                                                             FALSE);
        ASSERT_NE(nullptr, buffer);
        // One comparison covers both directions: for 6000 the address must lie below 4294967296,
        // and for 7601 it must not.
        EXPECT_EQ(std::string(build) == "6000", (uint64_t)address.QuadPart < (1ull << 32)) << address.QuadPart;
        // Given back before the card is removed, while its adapter still exists, and with the same
        // length and address it was allocated with.
        card->dmaAdapter->DmaOperations->FreeCommonBuffer(card->dmaAdapter, PAGE_SIZE, address, buffer, FALSE);
        EXPECT_EQ(std::string(build) == "6000" ? 6000u : 7601u, card->osBuild);
        ASSERT_EQ(STATUS_SUCCESS, pnp_.RemoveDevice(device));
    }
}

} // namespace
} // namespace ocq::frame_test
