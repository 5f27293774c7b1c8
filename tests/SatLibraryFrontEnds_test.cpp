// The satellite-library front ends on the modelled "5631-dvbs2" card: type 76
// (library A) on path 0 and type 75 (library B) on path 1, one LNB
// controller of layout kind 3 and one dish with a vertical DVB-S carrier at
// 11,778,000 kHz and a horizontal DVB-S2 8PSK carrier at 12,188,000 kHz.
#include "driver/card/DeviceObject.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/SatLibraryFrontEnds.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board5631Dvbs2.h"
#include "sim/board/Board550xDvbs.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/BoardImageRegistry.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ocq {
namespace {

using Bytes = std::vector<uint8_t>;
using Board = sim::Board5631Dvbs2;
constexpr ULONG kDvbsKhz = sim::Board550xDvbs::kDvbsKhz;
constexpr ULONG kDvbs2Khz = sim::Board550xDvbs::kDvbs2Khz;

class SatLibraryCard : public card_test::StartedCardTest {
protected:
    // lnbOptions: option byte 0 of both tuner records (the controller's
    // layout); the board's controller model is of that layout.
    explicit SatLibraryCard(uint8_t lnbOptions = Board::kLnbOptions) : board_(lnbOptions) {}

    // Starts the card with the settings given under the driver key's
    // "Parameters" and, when edit is set, a board image in the registry
    // made from the card's layout changed by it.
    void Start(const std::string& parameters = "",
               const std::function<void(sim::BoardImageBuilder&)>& edit = nullptr) {
        std::string key;
        for (char16_t c : platform::PnpNextDriverKeyPath()) key += static_cast<char>(c);
        std::string text = "[" + key + "\\Parameters]\n" + parameters;
        if (edit) {
            sim::BoardImageBuilder layout = board_.Layout();
            edit(layout);
            text += test::BoardImageRegistryText(layout);
        }
        frame_test::LoadRegistry(text);
        ASSERT_NO_FATAL_FAILURE(StartCard(function_));
        for (ULONG path = 0; path < 2; ++path) {
            ASSERT_NE(nullptr, card_->paths.Get(path));
            frontEnd_[path] = dynamic_cast<CSatLibraryFrontEnd*>(card_->paths.Get(path)->frontEnd);
            ASSERT_NE(nullptr, frontEnd_[path]) << path;
        }
    }
    static TuneRequest Request(ULONG frequency, ULONG polarisation, ULONG modulation = 20) {
        TuneRequest r{};
        r.Satellite.Frequency = frequency;
        r.Satellite.Polarisation = polarisation;
        r.Satellite.Range = 0xFFFFFFFF;
        r.Satellite.SymbolRate = 27500;
        r.Satellite.Modulation = modulation;
        r.Satellite.InnerFecRate = 3;   // 3/4
        r.Satellite.SpectralInversion = 1;
        r.Satellite.LofHigh = sim::SatelliteDish::kLofHighKhz;
        r.Satellite.LofLow = sim::SatelliteDish::kLofLowKhz;
        r.Satellite.LofSwitch = sim::SatelliteDish::kSwitchKhz;
        return r;
    }
    RESULT TuneTo(ULONG path, TuneRequest& r) {
        return frontEnd_[path]->Tune(&r, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS);
    }
    ULONG Status(ULONG path, ULONG kind, RESULT expected = RES_OK) {
        ULONG out = 0xEE;
        EXPECT_EQ(expected, frontEnd_[path]->GetStatus(kind, TUNER_STANDARD_DVBS, &out)) << kind;
        return out;
    }
    std::vector<Bytes> LnbWrites() { return board_.Lnb().Transfers().Entries(); }
    // The IF of the chip's last tune command (kHz).
    template <class Chip>
    static uint32_t LastTuneIf(Chip& chip, size_t at) {
        for (const auto& c : chip.Commands().Entries())
            if (c.opcode == 0x11) {
                const auto& a = c.args;
                return (uint32_t)a[at] << 16 | a[at + 1] << 8 | a[at + 2];
            }
        return 0;
    }

    Board board_;
    sim::PlatformPciFunction function_{board_.Function()};
    CSatLibraryFrontEnd* frontEnd_[2] = {};
};

TEST_F(SatLibraryCard, BothPathsComeUpOnTheirLibrariesWithTheBoardsSettings) {
    Start();
    const struct {
        SatLibrary library;
        UCHAR address;
        bool running;
    } paths[] = {{SatLibrary::A, Board::kDemodAAddress, board_.DemodA().FirmwareRunning()},
                 {SatLibrary::B, Board::kDemodBAddress, board_.DemodB().FirmwareRunning()}};
    for (ULONG path = 0; path < 2; ++path) {
        SCOPED_TRACE(path);
        CSatLibraryFrontEnd& fe = *frontEnd_[path];
        EXPECT_TRUE(fe.Initialised());
        EXPECT_TRUE(fe.LibraryReady());
        EXPECT_TRUE(paths[path].running);
        EXPECT_EQ(paths[path].library, fe.Library());
        EXPECT_EQ(paths[path].address, fe.DemodAddress());
        EXPECT_EQ(3u, fe.Lnb().Settings().Kind);
        EXPECT_EQ(Board::kLnbAddress, fe.Lnb().Settings().Address);
        EXPECT_EQ(1u, fe.UseBlindSearch());
        EXPECT_EQ(5000u, fe.SearchRange());
        ULONG current = 0;
        EXPECT_EQ(RES_OK, fe.GetCurrentStandard(&current));
        EXPECT_EQ(0xFFFFFFFFu, current);
        EXPECT_EQ((ULONG)TUNER_STANDARD_DVBS, fe.GetSupportedStandards());
    }
    // Kind 3 prepares the supply at power-on; the first tune writes it.
    EXPECT_TRUE(LnbWrites().empty());
    EXPECT_FALSE(board_.Dish().Supply());
}

TEST_F(SatLibraryCard, ATuneSetsSupplyVoltageSwitchAndToneAndLocksOnTheFirstBlindAttempt) {
    Start();
    TuneRequest request = Request(kDvbsKhz, 2);
    ASSERT_EQ(RES_OK, TuneTo(0, request));
    // R1, R2, R3 with the supply on at 13 V; the tone off around the switch
    // command, then on for the high band.
    EXPECT_EQ((std::vector<Bytes>{{0x20}, {0x58}, {0x70}, {0x00}, {0x10}}), LnbWrites());
    EXPECT_TRUE(board_.Dish().Supply());
    EXPECT_FALSE(board_.Dish().VoltageHigh());
    EXPECT_TRUE(board_.Dish().Tone());
    // No DiSEqC word and no range: the band bit whatever the band, twice.
    EXPECT_EQ(std::vector<Bytes>(2, Bytes{0xE0, 0x10, 0x38, 0xF1}), board_.Dish().Messages());
    EXPECT_EQ(1178000u, LastTuneIf(board_.DemodA(), 1));
    EXPECT_EQ(20u, request.Satellite.Modulation);
    EXPECT_EQ(2u, request.Satellite.SpectralInversion);
    EXPECT_EQ(1u, Status(0, FE_STATUS_LOCKED));
    EXPECT_EQ(1u, Status(0, FE_STATUS_SIGNAL_PRESENT));
    EXPECT_EQ(100u, Status(0, FE_STATUS_SIGNAL_STRENGTH));   // level 240
    EXPECT_EQ(100u, Status(0, FE_STATUS_QUALITY));           // QPSK: the bit-error quality
    ULONG current = 0;
    frontEnd_[0]->GetCurrentStandard(&current);
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBS, current);

    // Circular left at 18 V with DiSEqC source 4: 0xFC plus band and
    // polarisation, the repeat count clamped in the request. Nothing there:
    // the blind search ends at 8PSK, inverted.
    board_.Lnb().Transfers().Clear();
    request = Request(kDvbsKhz, 3);
    request.Satellite.DiseqcEnable = 1;
    request.Satellite.DiseqcSource = 4;
    request.Satellite.DiseqcRepeats = 5;
    ASSERT_EQ(RES_OK, TuneTo(0, request));
    EXPECT_EQ((std::vector<Bytes>{{0x20}, {0x58}, {0x72}, {0x00}, {0x10}}), LnbWrites());
    EXPECT_TRUE(board_.Dish().VoltageHigh());
    EXPECT_EQ((Bytes{0xE0, 0x10, 0x38, 0xFF}), board_.Dish().Messages().back());
    EXPECT_EQ(3u, board_.Dish().SwitchInput());
    EXPECT_EQ(3u, request.Satellite.DiseqcRepeats);
    EXPECT_EQ(27u, request.Satellite.Modulation);
    EXPECT_EQ(3u, request.Satellite.SpectralInversion);
    EXPECT_EQ(0u, Status(0, FE_STATUS_LOCKED));
    EXPECT_EQ(0u, Status(0, FE_STATUS_SIGNAL_STRENGTH));
}

TEST_F(SatLibraryCard, LibraryBFindsThe8PskCarrierOnTheThirdBlindAttemptAndReportsItsLevelAsQuality) {
    Start();
    TuneRequest request = Request(kDvbs2Khz, 1, 27);
    ASSERT_EQ(RES_OK, TuneTo(1, request));
    EXPECT_EQ(1588000u, LastTuneIf(board_.DemodB(), 2));
    EXPECT_EQ(27u, request.Satellite.Modulation);
    EXPECT_EQ(3u, request.Satellite.SpectralInversion);
    EXPECT_EQ(1u, Status(1, FE_STATUS_LOCKED));
    EXPECT_EQ(100u, Status(1, FE_STATUS_QUALITY));

    // A chip that stops answering: the lock query fails (27); quality 0.
    board_.Bridge().I2c(Board::kBus).InjectNak(Board::kDemodBAddress, sim::I2cNakPhase::Address);
    Status(1, FE_STATUS_LOCKED, RES_SAT_LIBRARY_FAILED);
    EXPECT_EQ(0u, Status(1, FE_STATUS_QUALITY));
    board_.Bridge().I2c(Board::kBus).ClearFaults();
}

TEST_F(SatLibraryCard, WithoutBlindSearchOneAttemptKeepsTheRequestAndAFailedLockQueryAnswers27) {
    Start("\"UseBlindSearch\"=dword:00000000\n\"SearchRange\"=dword:00000bb8\n");
    EXPECT_EQ(0u, frontEnd_[1]->UseBlindSearch());
    EXPECT_EQ(3000u, frontEnd_[1]->SearchRange());
    TuneRequest request = Request(kDvbs2Khz, 1, 27);
    ASSERT_EQ(RES_OK, TuneTo(1, request));   // locked; the error counter answered
    EXPECT_EQ(1u, request.Satellite.SpectralInversion);
    EXPECT_EQ(1u, Status(1, FE_STATUS_LOCKED));
    // DVB-S QPSK on the 8PSK carrier: no lock, but every query answered.
    request = Request(kDvbs2Khz, 1, 20);
    EXPECT_EQ(RES_OK, TuneTo(1, request));
    EXPECT_EQ(0u, Status(1, FE_STATUS_LOCKED));
    board_.Bridge().I2c(Board::kBus).InjectNak(Board::kDemodBAddress, sim::I2cNakPhase::Address);
    EXPECT_EQ(RES_SAT_LIBRARY_FAILED, TuneTo(1, request));
    board_.Bridge().I2c(Board::kBus).ClearFaults();
}

TEST_F(SatLibraryCard, StandbyReinitialisesTheLibraryAndAWrongChipAnswers20UntilItIsRight) {
    Start();
    TuneRequest request = Request(kDvbsKhz, 2);
    ASSERT_EQ(RES_OK, TuneTo(0, request));
    board_.Lnb().Transfers().Clear();
    EXPECT_EQ(RES_OK, frontEnd_[0]->SetPowerState(3, FE_PART_ALL));
    EXPECT_EQ((std::vector<Bytes>{{0x20}, {0x58}, {0x60}}), LnbWrites());
    EXPECT_FALSE(board_.Dish().Supply());
    EXPECT_FALSE(frontEnd_[0]->LibraryReady());
    EXPECT_EQ(RES_NOT_SUPPORTED, frontEnd_[0]->SetPowerState(1, FE_PART_ALL));

    // Another chip id: Init refuses, power-on answers 20, tunes and status 17.
    board_.DemodA().SetRegister(0xFF, 9);
    EXPECT_EQ(RES_NO_RESOURCE, frontEnd_[0]->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RES_NOT_INITIALIZED, TuneTo(0, request));
    Status(0, FE_STATUS_LOCKED, RES_NOT_INITIALIZED);
    // The right chip again: the next power-on loads it.
    board_.DemodA().SetRegister(0xFF, 7);
    board_.DemodA().Commands().Clear();
    EXPECT_EQ(RES_OK, frontEnd_[0]->SetPowerState(0, FE_PART_ALL));
    EXPECT_TRUE(frontEnd_[0]->LibraryReady());
    EXPECT_FALSE(board_.DemodA().Commands().Entries().empty());
    ASSERT_EQ(RES_OK, TuneTo(0, request));
    EXPECT_EQ(1u, Status(0, FE_STATUS_LOCKED));
    // Standby answers with the controller's bus result.
    board_.Bridge().I2c(Board::kBus).InjectNak(Board::kLnbAddress, sim::I2cNakPhase::Address);
    EXPECT_NE(RES_OK, frontEnd_[0]->SetPowerState(3, FE_PART_ALL));
    board_.Bridge().I2c(Board::kBus).ClearFaults();
}

TEST_F(SatLibraryCard, RequestsAndSlotsOutsideTheTuneAreCheckedBeforeAnyChipIsTouched) {
    Start();
    CSatLibraryFrontEnd& fe = *frontEnd_[1];
    const size_t before = board_.DemodB().Transfers().Size();
    TuneRequest request = Request(kDvbsKhz, 2);
    EXPECT_EQ(RES_NOT_SUPPORTED, fe.Tune(&request, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_NULL_ARG, fe.Tune(nullptr, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_INVALID_ARG, fe.Tune(&request, 80, TUNER_STANDARD_DVBS));
    ULONG out = 0xEE;
    EXPECT_EQ(RES_OK, fe.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &out));
    EXPECT_EQ(0xEEu, out);
    EXPECT_EQ(RES_WRONG_STATE, fe.GetStatus(FE_STATUS_AFC, TUNER_STANDARD_DVBS, &out));
    EXPECT_EQ(before, board_.DemodB().Transfers().Size());
    EXPECT_TRUE(LnbWrites().empty());

    ULONG caps[2] = {};
    EXPECT_EQ(RES_OK, fe.GetCapabilities(TUNER_STANDARD_DVBS, sizeof(caps), caps));
    EXPECT_EQ(15u, caps[0]);
    EXPECT_EQ(RES_INVALID_ARG, fe.GetCapabilities(TUNER_STANDARD_DVBS, 3, caps));
    EXPECT_EQ(RES_NULL_ARG, fe.GetCapabilities(TUNER_STANDARD_DVBS, sizeof(caps), nullptr));
    EXPECT_EQ(RES_NOT_SUPPORTED, fe.GetParameter(1, &out, sizeof(out)));
    EXPECT_EQ(RES_NULL_ARG, fe.GetParameter(1, nullptr, sizeof(out)));
    EXPECT_EQ(RES_NOT_SUPPORTED, fe.SetParameter(19, &out, sizeof(out)));
    EXPECT_EQ(RES_NULL_ARG, fe.SetParameter(19, nullptr, sizeof(out)));
    AnalogScanRequest scan{};
    ULONG stop = 0;
    EXPECT_EQ(RES_NOT_SUPPORTED, fe.ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ(RES_OK, fe.ScanAnalog(&scan, sizeof(scan), TUNER_STANDARD_FM, &stop));
    EXPECT_EQ(RES_NOT_SUPPORTED, fe.ResetTuningState(TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_OK, fe.SetAntennaPower(1, TUNER_STANDARD_DVBS));
}

TEST_F(SatLibraryCard, Type75PulsesTheResetLineItsOptionsNameAndChecksForChipId15) {
    board_.DemodB().SetRegister(0xFF, 7);   // library A's chip id
    Start("", [](sim::BoardImageBuilder& b) {
        for (sim::BoardComponent& c : b.Components())
            if (c.id == Board::kTunerBId) c.blocks.front().payload = {0x06, Board::kLnbAddress, 5};
    });
    std::vector<sim::GpioPins::Change> pulse = board_.Bridge().Gpio().Pins().History(5);
    ASSERT_GE(pulse.size(), 2u);
    pulse.erase(pulse.begin(), pulse.end() - 2);
    EXPECT_FALSE(pulse[0].level);
    EXPECT_TRUE(pulse[1].level);
    EXPECT_EQ(100000000u, pulse[1].timeNs - pulse[0].timeNs);
    EXPECT_EQ(5u, frontEnd_[1]->Lnb().Settings().ResetPin);

    EXPECT_TRUE(frontEnd_[1]->Initialised());
    EXPECT_FALSE(frontEnd_[1]->LibraryReady());
    EXPECT_FALSE(board_.DemodB().FirmwareRunning());
    EXPECT_EQ(RES_NO_RESOURCE, frontEnd_[1]->SetPowerState(0, FE_PART_ALL));
    board_.DemodB().SetRegister(0xFF, 15);
    EXPECT_EQ(RES_OK, frontEnd_[1]->SetPowerState(0, FE_PART_ALL));
    EXPECT_TRUE(board_.DemodB().FirmwareRunning());
    // Type 76 has no reset line.
    EXPECT_EQ(0u, frontEnd_[0]->Lnb().Settings().ResetPin);
}

TEST_F(SatLibraryCard, ADemodulatorAtAddressZeroLeavesTheFrontEndNotSetUp) {
    Start("", [](sim::BoardImageBuilder& b) {
        for (sim::BoardComponent& c : b.Components())
            if (c.id == Board::kDemodAId) c.body = {0x00};
    });
    CSatLibraryFrontEnd& fe = *frontEnd_[0];
    EXPECT_FALSE(fe.Initialised());
    TuneRequest request = Request(kDvbsKhz, 2);
    ULONG out = 0;
    ULONG caps[1] = {};
    EXPECT_EQ(RES_NOT_INITIALIZED, TuneTo(0, request));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &out));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe.SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe.GetCapabilities(TUNER_STANDARD_DVBS, sizeof(caps), caps));
    EXPECT_EQ(RES_NOT_INITIALIZED, fe.GetParameter(1, &out, sizeof(out)));
    EXPECT_TRUE(board_.DemodA().Transfers().Entries().empty());
    // The other path is unaffected.
    EXPECT_TRUE(frontEnd_[1]->LibraryReady());
}

// The controller of layout kind 0 with the two-step flag: power-on writes
// P (011xxxxx) and then Q (11xxxxxx); both switch the supply, and P's bit 4
// is the tone.
class SatLibraryTwoStepCard : public SatLibraryCard {
protected:
    static constexpr uint8_t kKind0TwoStep = 0x10;
    SatLibraryTwoStepCard() : SatLibraryCard(kKind0TwoStep) {}
};

TEST_F(SatLibraryTwoStepCard, APowerOnWhoseControllerWriteFailsIsReportedAndLeavesTheSupplyOff) {
    Start();
    ASSERT_EQ(0u, frontEnd_[0]->Lnb().Settings().Kind);
    ASSERT_EQ(1u, frontEnd_[0]->Lnb().Settings().TwoStepFlag);
    EXPECT_TRUE(board_.Dish().Supply());
    const struct {
        const char* refused;
        uint32_t pass;               // writes the controller takes before it refuses one
        std::vector<Bytes> writes;   // what the controller took
    } cases[] = {
        {"P", 0, {{0x60}}},           // Q is never sent; P is written off
        {"Q", 1, {{0x62}, {0x60}}},   // P had switched the supply on: off again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        ASSERT_EQ(RES_OK, frontEnd_[0]->SetPowerState(3, FE_PART_ALL));
        ASSERT_FALSE(board_.Dish().Supply());
        board_.Lnb().Transfers().Clear();
        board_.Lnb().RefuseWrites(c.pass, 1);
        EXPECT_EQ(RES_WRITE_FAILED, frontEnd_[0]->SetPowerState(0, FE_PART_ALL));
        EXPECT_EQ(c.writes, LnbWrites());
        EXPECT_FALSE(board_.Dish().Supply());
        // The next tune's voltage and tone writes carry the supply's off
        // bits: nothing comes on half-way behind the failed power-on.
        TuneRequest request = Request(kDvbsKhz, 2);
        TuneTo(0, request);
        EXPECT_FALSE(board_.Dish().Supply());
        EXPECT_EQ(0u, Status(0, FE_STATUS_LOCKED));

        // The controller answers again: the next power-on brings the supply up.
        board_.Lnb().Transfers().Clear();
        EXPECT_EQ(RES_OK, frontEnd_[0]->SetPowerState(0, FE_PART_ALL));
        EXPECT_EQ((std::vector<Bytes>{{0x62}, {0xC4}}), LnbWrites());
        EXPECT_TRUE(board_.Dish().Supply());
        request = Request(kDvbsKhz, 2);
        ASSERT_EQ(RES_OK, TuneTo(0, request));
        EXPECT_EQ(1u, Status(0, FE_STATUS_LOCKED));
    }
}

} // namespace
} // namespace ocq
