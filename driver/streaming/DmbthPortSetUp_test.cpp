// The DMB-TH filter's transport-port set-up on a modelled 550x card whose
// first tuner record names the DMB-TH/analog tuner module (front-end type
// 68): the test card's path runs on the real 550x bridge driver, its board
// configuration is read from the model's EEPROM, its front end records, and
// the path's default transport-stream port is port 6, whose input block logs
// every control write with its clock time.
#include "driver/streaming/tests/ModelledBridgeCard.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/registry/Registry.h"
#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/FilterDescriptorTable.h"
#include "driver/streaming/tests/RecordingFrontEnd.h"
#include "platform/device/Clock.h"
#include "sim/board/Board550x.h"
#include "sim/board/Board550xIsdbt.h"

#include <vector>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

// Drives the DMB-TH tuner filter as a client application would and checks when its statistics
// write the two set-up words to the transport-stream port. The fixture builds the modelled board
// first, then attaches the front end and board configuration to the card, and takes them down in
// reverse dependency order. The tests open the tuner, tune, read a statistic and then inspect the
// control log of the model's input 0, which is where writes to this port arrive.
constexpr ULONG kTsPort = 6;
constexpr ULONG kBar0 = 0xFE000000;
constexpr ULONG kPacketSize = 188;
// Whole packets per frame; the integer division drops any remainder.
constexpr ULONG kPackets = kFrameSize / kPacketSize;
constexpr uint64_t kSecondNs = 1'000'000'000;

// A derived fixture changes the board by overriding FrontEndType, which BeforeStart reads while
// building the EEPROM image. The raw pointers made in SetUp belong to the fixture and are deleted
// in TearDown; the card and the path only borrow them.
class DmbthPortSetUpTest : public ModelledBridgeCardTest {
protected:
    // The front-end type of path 0's tuner record.
    virtual uint16_t FrontEndType() const { return sim::Board550xIsdbt::kModuleFrontEndType; }
    // Both records must be in the layout before its image is loaded into the EEPROM, because the
    // board configuration made later in SetUp reads the tuner record from there.
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board550x>();
        // The bridge, and on path 0 the tuner module's tuner record.
        layout_.Add(sim::Board550x::kBridgeId, 0, 0, sim::Board550x::kTypeBridgeSettings, 0, 0, {0x00})
            .WithBlock(sim::Board550x::kTypeBridgeSettings, sim::Board550x::BridgeSettings());
        layout_.Add(2, 0, 0, sim::Board550x::kTypeTuner, FrontEndType(), 0, {0xC2})
            .WithBlock(sim::Board550x::kTypeTuner, sim::Board550xIsdbt::ModuleOptions());
        board_->Bridge().Eeprom().Load(layout_.Image());
        config_ = std::make_unique<bridge_test::ModelConfigBus>(board_->Bridge().Function());
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5500;
        id.RevisionId = 1;
        id.Bar0Low = kBar0;
        // A fatal assertion inside AttachBridge leaves only that function, so the macro is needed
        // to stop here as well.
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, config_.get(), layout_,
                                             sim::Board550x::kTypeBridgeSettings,
                                             sim::Board550x::kBridgeSettingsSize));
        // Pin 0 is put on the same port that the statistics write to, which lets a running pin
        // occupy that port in the held-port test.
        const ULONG format[PORT_FORMAT_WORDS] = {8, kPacketSize, kPackets, kPacketSize, 0, 0, 3, PORT_TYPE_TS, 0};
        Card().SetPin(0, kTsPort, format);
        Card().broadcastTuners = {FILTER_KIND_DMBTH_TUNER};
    }
    // The check after the base set-up is needed because a fatal failure there does not end this
    // function, and the code below uses the card straight away.
    void SetUp() override {
        ModelledBridgeCardTest::SetUp();
        if (HasFatalFailure()) return;
        PathRecord* path = Card().Path();
        path->frontEnd = &frontEnd_;
        // The statistics handler takes the port number from this field, so the control words go to
        // port 6.
        path->digitalDemodConfig = kTsPort;
        // The two values differ so that a handler mixing up quality and strength would be noticed.
        frontEnd_.SetStatus(FE_STATUS_QUALITY, 77);
        frontEnd_.SetStatus(FE_STATUS_SIGNAL_STRENGTH, 64);

        // The board configuration from the model's EEPROM (bus 1, 0xA0).
        platform::RegistryReset();
        platform::RegistryBindDevice(pdo_.get(), frame_test::kDeviceKey, frame_test::kDriverKey);
        registry_ = new CRegistry(pdo_.get());
        const UCHAR address = sim::Board550x::kEepromAddress;
        ASSERT_EQ(RES_OK, bridge_->OpenBus(sim::Board550x::kEepromBus, &address, 1, &eeprom_, nullptr));
        PciIdentity identity = {};
        identity.VendorId = 0x1C97;
        identity.DeviceId = 0x5500;
        // The configuration is built from the bus, registry and services made above, and is given
        // to the card only once its status is good.
        boardConfig_ = new CBoardConfig(eeprom_, registry_, os_, &identity);
        ASSERT_EQ(RES_OK, boardConfig_->Status);
        Card().device.boardConfig = boardConfig_;
    }
    // Closes the tuner while everything it uses still exists, then clears the borrowed pointers
    // before their objects go. The configuration is deleted before the EEPROM bus and registry it
    // was built on. This also runs after a failed SetUp, so the path may be missing and the
    // pointers may still be null.
    void TearDown() override {
        tuner_.reset();
        Card().device.boardConfig = nullptr;
        if (PathRecord* path = Card().Path()) path->frontEnd = nullptr;
        delete boardConfig_;
        delete eeprom_;
        delete registry_;
        platform::RegistryUnbindDevice(pdo_.get());
        ModelledBridgeCardTest::TearDown();
    }
    // The configuration bus was created on the board's bridge function, so it is released before
    // the board.
    void AfterRemove() override {
        ModelledBridgeCardTest::AfterRemove();
        config_.reset();
        board_.reset();
    }

    // Looks the tuner up among the interfaces of this card's device and insists on exactly one.
    // Its assertions return only from here, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void OpenTuner() {
        auto links =
            platform::ksclient::ListInterfaces(KSCATEGORY_BDA_NETWORK_TUNER, pnpDevice_->PhysicalDeviceObject());
        ASSERT_EQ(1u, links.size());
        ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(tunerApp_, links[0].symbolicLink, &tuner_));
    }
    // The value is copied out whatever the status is, so it means something only after a
    // successful get.
    NTSTATUS Statistic(ULONG id, ULONG* value) {
        auto* data = static_cast<ULONG*>(tunerApp_.Allocate(sizeof(ULONG)));
        const NTSTATUS status =
            tuner_->NodeProperty(0, KSPROPSETID_BdaSignalStats, id, KSPROPERTY_TYPE_GET, data, sizeof(ULONG));
        *value = *data;
        return status;
    }
    // A tune here is a frequency set on node 0 followed by the check-changes method; a failed set
    // returns before the method is called. The tests rely on this pair being enough to count as
    // tuned since the open.
    NTSTATUS Tune() {
        auto* frequency = static_cast<ULONG*>(tunerApp_.Allocate(sizeof(ULONG)));
        *frequency = 474000;
        NTSTATUS status = tuner_->NodeProperty(0, KSPROPSETID_BdaFrequencyFilter, KSPROPERTY_BDA_RF_TUNER_FREQUENCY,
                                               KSPROPERTY_TYPE_SET, frequency, sizeof(ULONG));
        if (!NT_SUCCESS(status)) return status;
        return tuner_->CallMethod(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_CHECK_CHANGES, KSMETHOD_TYPE_NONE,
                                  nullptr, 0);
    }
    // The set-up words the port's input block received, with their times.
    std::vector<sim::TsControlWrite> SetUpWrites() {
        // Other control writes, such as those of a running stream, are left out, so an empty
        // result does not mean that the log is empty.
        std::vector<sim::TsControlWrite> writes;
        for (const sim::TsControlWrite& w : board_->Bridge().TsInput(0).ControlLog().Entries())
            if (w.value == 0x7060 || w.value == 0x7080) writes.push_back(w);
        return writes;
    }
    // The size is asserted first because the lines after it index both entries. The gap must be at
    // least 1,000,000,000 ns and below 1,001,000,000 ns: 1,000,400,000 passes, 999,999,999 fails.
    void ExpectOneSetUp() {
        const auto writes = SetUpWrites();
        ASSERT_EQ(2u, writes.size());
        EXPECT_EQ(0x7060u, writes[0].value);
        EXPECT_EQ(0x7080u, writes[1].value);
        EXPECT_GE(writes[1].timeNs - writes[0].timeNs, kSecondNs);
        EXPECT_LT(writes[1].timeNs - writes[0].timeNs, kSecondNs + 1'000'000) << "1000 ms apart";
    }

    std::unique_ptr<sim::Board550x> board_;
    std::unique_ptr<bridge_test::ModelConfigBus> config_;
    sim::BoardImageBuilder layout_;
    RecordingFrontEnd frontEnd_;
    frame_test::FakeDeviceObject pdo_;
    // Null until SetUp assigns them, so TearDown can delete them even when SetUp stopped halfway.
    CRegistry* registry_ = nullptr;
    CBusInterface* eeprom_ = nullptr;
    CBoardConfig* boardConfig_ = nullptr;
    Application tunerApp_{31};
    std::unique_ptr<KsFilter> tuner_;
};

// Follows the count of set-up words through one filter's life and into the next: 0 before a tune,
// 2 after the first statistic that follows it, still 2 after more gets and tunes, and 4 once a
// second open has repeated the set-up.
TEST_F(DmbthPortSetUpTest, TheFirstStatisticAfterATuneSetsTheFreePortUpOnceAndHoldsNoStream) {
    ASSERT_NO_FATAL_FAILURE(OpenTuner());
    // Not tuned since the open: no set-up yet.
    ULONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    EXPECT_EQ(77u, value);
    EXPECT_TRUE(SetUpWrites().empty());

    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    EXPECT_EQ(77u, value);
    ExpectOneSetUp();
    // Once per open filter: neither a second get nor a second tune repeats it.
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_STRENGTH, &value));
    EXPECT_EQ(64u, value);
    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    EXPECT_EQ(2u, SetUpWrites().size());

    // The port is free: the statistics keep no stream on it.
    CPortStream* stream = nullptr;
    // A stream left behind by the statistics would make this open return RES_BUSY. The check is
    // repeated after the tuner closes, to show that closing it leaves the port free too.
    ASSERT_EQ(RES_OK, OpenPortStream(bridge_, kTsPort, &stream));
    EXPECT_EQ(RES_OK, ClosePortStream(bridge_, stream));
    tuner_.reset();
    ASSERT_EQ(RES_OK, OpenPortStream(bridge_, kTsPort, &stream));
    EXPECT_EQ(RES_OK, ClosePortStream(bridge_, stream));

    // A new open sets the port up again after its first tune.
    ASSERT_NO_FATAL_FAILURE(OpenTuner());
    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_STRENGTH, &value));
    // The log is not cleared between the opens, so the two words of the first open are counted
    // again: 2 + 2.
    EXPECT_EQ(4u, SetUpWrites().size());
}

// Covers the path where opening the port reports busy but still hands out the owner's stream: both
// words go through that stream, which the statistics must not close.
TEST_F(DmbthPortSetUpTest, APortHeldByAStreamGetsTheWordsThroughItAndTheStreamRunsOn) {
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(0, &pin));
    // Two completed frames prove that the pin is streaming before the tuner touches its port.
    CollectFrames(*pin, 0, 2, [](ULONG, const KsPin::Completed&) {});
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_NO_FATAL_FAILURE(OpenTuner());
    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ULONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    ExpectOneSetUp();
    tuner_.reset();

    // The pin's stream still holds the port and fills its frames.
    CPortStream* stream = nullptr;
    // Busy is the expected result here. The port still belongs to the pin, so nothing is closed
    // afterwards.
    EXPECT_EQ(RES_BUSY, OpenPortStream(bridge_, kTsPort, &stream));
    EXPECT_TRUE(board_->Bridge().TsInput(0).Running());
    // Frames that keep arriving and start with the sync byte show that the control words did not
    // disturb the capture.
    CollectFrames(*pin, 0, 4, [](ULONG, const KsPin::Completed& done) {
        EXPECT_EQ(sim::TsPacketSource::kSync, done.data[0]);
    });
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(board_->Bridge().TsInput(0).Running());
}

// The filter is tuned first, so the absent words can only be due to the missing configuration.
// Sample time still succeeds, which shows that the failure is confined to the statistics that look
// up the tuner record.
TEST_F(DmbthPortSetUpTest, WithoutABoardConfigurationQualityAndStrengthFail) {
    ASSERT_NO_FATAL_FAILURE(OpenTuner());
    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ULONG value = 0;
    // Only the card's pointer is cleared; the fixture still owns the object and deletes it in
    // TearDown.
    Card().device.boardConfig = nullptr;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    EXPECT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SAMPLE_TIME, &value));
    EXPECT_EQ(100u, value);
    EXPECT_TRUE(SetUpWrites().empty());
}

// The first tuner record names the ISDB-T front end (type 54).
class DmbthOnAnotherBoardTest : public DmbthPortSetUpTest {
protected:
    uint16_t FrontEndType() const override { return sim::Board550xIsdbt::kIsdbFrontEndType; }
};

// Checks the whole control log instead of the two known words, so a write of any value fails the
// test. Quality must still be reported as on the other board.
TEST_F(DmbthOnAnotherBoardTest, TheStatisticsTouchNoPort) {
    ASSERT_NO_FATAL_FAILURE(OpenTuner());
    ASSERT_EQ(STATUS_SUCCESS, Tune());
    ULONG value = 0;
    ASSERT_EQ(STATUS_SUCCESS, Statistic(KSPROPERTY_BDA_SIGNAL_QUALITY, &value));
    EXPECT_EQ(77u, value);
    EXPECT_TRUE(board_->Bridge().TsInput(0).ControlLog().Empty());
}

} // namespace
} // namespace ocq::streaming_test
