/*
 * Drives the SatDemodA entry points against a simulated chip on a simulated I2C bus and checks
 * both what the library returns and the exact traffic it produced. A test initialises the chip,
 * usually tunes path 0 to a carrier in the scene, sleeps until the simulator has locked, then
 * polls an entry and compares the recorded mailbox arguments or register writes byte for byte. The
 * logs accumulate across Init and Tune, so a test either clears them first or counts on the
 * running total. The library's memory between calls is the state record held by the rig, while
 * replaced firmware images are global and are restored after each fixture test.
 */
#include "driver/demods/satdemod/a/SatDemodA.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/demods/FirmwareImageData.h"
#include "driver/demods/FirmwareImages.h"
#include "driver/demods/satdemod/SatDemodLink.h"
#include "driver/demods/satdemod/a/SatDemodARegisters.h"
#include "driver/demods/satdemod/tests/SatDemodRig.h"
#include "platform/device/Clock.h"
#include "sim/demods/SatDemodChip.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The chip is attached to the bus and the rig is opened with this same value; if the two differed,
// the library would talk to an address where no chip answers.
constexpr uint8_t kAddress = 0xD0;
constexpr uint32_t kCarrierHz = 1200000000;
constexpr ULONG kCarrierKhz = kCarrierHz / 1000;
constexpr ULONG kCarrierKsps = 27500;
// DVB-S codes run from 46 to 50 for the rates 1/2, 2/3, 3/4, 5/6 and 7/8, so 48 matches the 3/4
// carrier that the fixture transmits.
constexpr ULONG kDvbs34 = 48;
// Goes out unchanged as byte 11, counted from zero, of the tune packet.
constexpr UCHAR kRate34Constant = 166;

// Builds a QPSK carrier at the symbol rate that Tune asks for by default, so a default tune locks
// on it. Tests that need another modulation or noise margin change the returned copy before adding
// it to the scene.
sim::Transmitter DvbsCarrier(uint32_t frequencyHz, uint32_t codeRate) {
    sim::Transmitter t{frequencyHz, sim::RfStandard::DvbS, 60};
    t.modulation = sim::kModQpsk;
    t.symbolRateKsps = kCarrierKsps;
    t.codeRate = codeRate;
    t.cnDb = 12.0;
    return t;
}

// One chip A on its bus, its path 0 behind a tuner on the carrier.
struct ChipOnBus {
    sim::I2cBus bus;
    sim::SatDemodAChip chip;
    // Initialised from the bus, so it has to stay declared after it: members are constructed in
    // declaration order.
    SbioRigA rig{bus, kAddress};

    // The chip is given the addresses of the scene and the tuner, so both must outlive this
    // object. In return, a test can change the carrier or retune after construction and the chip
    // follows.
    ChipOnBus(const sim::RfScene& scene, const sim::RfTunerOutput& tuner) {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, 0, &tuner);
    }
    SbioCallbacks* handle() { return &rig.callbacks; }

    // Both records are taken by value, so a test can pass an altered copy of the front end's
    // settings without affecting the next Init. Returns the library's own result, 1 for success
    // and 0 for failure.
    ULONG Init(SatDemodAConfig config = FrontEndConfigA(), SatDemodAOutputConfig output = FrontEndOutputA()) {
        return SatDemodA_Init(handle(), &config, &output);
    }
    // Always asks for the fixture's carrier frequency; only symbol rate, code and path vary. The
    // request lives on the stack for the length of the call.
    ULONG Tune(ULONG symbolRate = kCarrierKsps, ULONG code = kDvbs34, LONG path = 0) {
        const SatDemodATuneRequest request =
            FrontEndTuneA(kCarrierKhz, symbolRate, code, kRate34Constant);
        return SatDemodA_Tune(handle(), path, &request);
    }
    // Returns copies in the order sent, so the result stays usable after the chip's log is
    // cleared. The log is not emptied by Init: counts include the commands of earlier
    // initialisations unless the test clears it.
    std::vector<sim::SatDemodCommandRecord> Commands(uint8_t opcode) {
        std::vector<sim::SatDemodCommandRecord> out;
        for (const auto& c : chip.Commands().Entries())
            if (c.opcode == opcode) out.push_back(c);
        return out;
    }
    // Filters the write log down to the values one register received, in order. This shows
    // intermediate values that a later write has replaced, which reading the register back would
    // hide.
    std::vector<uint8_t> WritesTo(uint8_t reg) {
        std::vector<uint8_t> out;
        for (const auto& w : chip.Writes().Entries())
            if (w.reg == reg) out.push_back(w.value);
        return out;
    }
};

class SatDemodATest : public ::testing::Test {
protected:
    // Runs after the chip has already been connected to the scene, which works because the chip
    // holds the scene's address and not a copy.
    SatDemodATest() { scene.Add(DvbsCarrier(kCarrierHz, sim::kRate3_4)); }
    // Image replacement is process-wide. Without this, a test that installs a damaged image would
    // make Init fail in the tests that run after it.
    void TearDown() override { Firmware_RestoreImages(); }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner{kCarrierHz};
    // Must come after the scene and the tuner, whose addresses its constructor passes on.
    ChipOnBus a{scene, tuner};
};

TEST_F(SatDemodATest, InitDownloadsTheFirmwareAndSendsTheClockCommand) {
    ASSERT_EQ(1u, a.Init());
    EXPECT_TRUE(a.chip.FirmwareRunning());
    const Bytes program = a.chip.Program();
    // The last byte of the image is its checksum and is not part of the program, so both sides are
    // compared over one byte less than the image size.
    EXPECT_EQ(Bytes(SAT_DEMOD_A_FIRMWARE, SAT_DEMOD_A_FIRMWARE + SAT_DEMOD_A_FIRMWARE_SIZE - 1),
              Bytes(program.begin(), program.begin() + SAT_DEMOD_A_FIRMWARE_SIZE - 1));
    // Reference 40,444 kHz, N 10: VCO 404,440 (06 2B D8), Q 42,478 (A5 EE).
    const auto clocks = a.Commands(SAT_A_CMD_CLOCKS);
    ASSERT_EQ(1u, clocks.size());
    // Bytes 6 and 7, 0x9DFC, are the reference of 40,444 again, and the last two, 0x277F, are
    // 10,111, a quarter of it. Multi-byte values go out high byte first.
    EXPECT_EQ(Bytes({0x06, 0x2B, 0xD8, 0xA5, 0xEE, 3, 0x9D, 0xFC, 6, 0, 0x27, 0x7F}), clocks[0].args);
    // The order of the commands that follow the download.
    std::vector<uint8_t> opcodes;
    for (const auto& c : a.chip.Commands().Entries()) opcodes.push_back(c.opcode);
    // The clocks go out before the output set-up, each of the three paths gets its own path
    // command, and the start command comes last, once everything is configured.
    EXPECT_EQ(Bytes({SAT_A_CMD_PORT_E, SAT_A_CMD_CLOCKS, SAT_A_CMD_PORTS, SAT_A_CMD_OUTPUT, SAT_A_CMD_PATH,
                     SAT_A_CMD_PATH, SAT_A_CMD_PATH, SAT_A_CMD_START}),
              opcodes);
    EXPECT_EQ(Bytes({0, 0, 0, 0, 5, 2, 2, 0, 5, 2, 2, 0}), a.Commands(SAT_A_CMD_PORTS)[0].args);
    // Entry 1 is the command for path 1, which its first byte repeats. Its argument 2 is 0x05, so
    // of the fields packed there only bits 0 and 2 are set, and argument 5 is 0x55, both nibbles
    // being 5.
    EXPECT_EQ(Bytes({1, 0, 0x05, 0, 1, 0x55, 0}), a.Commands(SAT_A_CMD_PATH)[1].args);
    EXPECT_EQ(0u, a.rig.state.LastError.Code);
}

TEST_F(SatDemodATest, TuneChoosesTheClockSettingsByTheSymbolRate) {
    ASSERT_EQ(1u, a.Init());
    // The rates sit on either side of both thresholds: 10,000 still takes the slowest setting and
    // 10,001 the middle one, which holds up to and including 31,000.
    const struct {
        ULONG rate;
        uint8_t clock;
        uint8_t divider;
    } cases[] = {{10000, 5, 10}, {10001, 3, 6}, {31000, 3, 6}, {31001, 2, 4}};
    for (const auto& c : cases) {
        // Drops the writes of Init and of the previous rate, so the comparisons below also prove
        // that one tune writes each clock register exactly once.
        a.chip.Writes().Clear();
        ASSERT_EQ(1u, a.Tune(c.rate)) << c.rate;
        EXPECT_EQ(Bytes({c.clock}), a.WritesTo(SAT_A_REG_PATH_CLOCK)) << c.rate;
        EXPECT_EQ(Bytes({c.divider}), a.WritesTo(SAT_A_REG_PATH_DIVIDER)) << c.rate;
        // The command log is not cleared in this loop, so the newest entry is the one that belongs
        // to this rate. Its bytes 12 and 13 must agree with the registers just written, or the
        // firmware and the hardware would work from different clocks.
        const Bytes args = a.Commands(SAT_A_CMD_TUNE).back().args;
        ASSERT_EQ(15u, args.size());
        EXPECT_EQ(c.divider, args[12]);
        EXPECT_EQ(c.clock, args[13]);
    }
    // The packet: path, IF, rate, codes, search range, pilot, rate mask.
    EXPECT_EQ(Bytes({0, 0x12, 0x4F, 0x80, 0x79, 0x19, 0, 0x80 | kDvbs34, 0x13, 0x88, 7, kRate34Constant, 4, 2, 0}),
              a.Commands(SAT_A_CMD_TUNE).back().args);
    // LNB select 0: both LNB commands before every tune.
    EXPECT_EQ(4u, a.Commands(SAT_A_CMD_LNB_DC).size());
    EXPECT_EQ(Bytes({0, 0, 0, 0}), a.Commands(SAT_A_CMD_LNB_CW).back().args);
}

TEST_F(SatDemodATest, LocksOnTheCarrierAndReadsItsLevel) {
    ASSERT_EQ(1u, a.Init());
    ASSERT_EQ(1u, a.Tune());
    ULONG state = 0;
    SatDemodALockFlags flags{};
    // Polled directly after the tune, before any time has passed: the call succeeds although there
    // is no lock. The result says whether the chip could be queried, the state says what it found.
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_NOT_LOCKED, state);
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_LOCKED, state);
    // Six flags come from only four register bits, since bits 2 and 3 are each reported twice; a
    // full lock sets them all.
    for (ULONG f : flags.Flags) EXPECT_EQ(1u, f);
    USHORT level = 0;
    ASSERT_EQ(1u, SatDemodA_GetSignalLevel(a.handle(), 0, &level));
    EXPECT_EQ(240, level);   // 4 x 60 dBuV
    // A symbol rate 2 % off never locks.
    ASSERT_EQ(1u, a.Tune(kCarrierKsps * 102 / 100));
    platform::PlatformSleepMs(300);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_NOT_LOCKED, state);
}

TEST_F(SatDemodATest, SignalLevelIsCappedAt300AndAFailedReadLeaves300) {
    ASSERT_EQ(1u, a.Init());
    // The level is 16 bits, high byte first: 0x012C is exactly 300, 0x012D is 301 and gets cut to
    // 300, and 0x012B is 299 and passes unchanged.
    const struct {
        Bytes bytes;
        USHORT level;
    } cases[] = {{{0x01, 0x2C}, 300}, {{0x01, 0x2D}, 300}, {{0xFF, 0xFF}, 300}, {{0x01, 0x2B}, 299}};
    for (const auto& c : cases) {
        a.chip.QueueReads(SAT_A_REG_LEVEL, {c.bytes[0]});
        a.chip.QueueReads(SAT_A_REG_LEVEL + 1, {c.bytes[1]});
        USHORT level = 0;
        ASSERT_EQ(1u, SatDemodA_GetSignalLevel(a.handle(), 0, &level));
        EXPECT_EQ(c.level, level);
    }
    a.chip.NakRegister(SAT_A_REG_LEVEL);
    // Starts at a value that is neither zero nor the cap, so the check below shows that the output
    // is written even when the read fails. A caller cannot tell a failed read from a strong signal
    // by the level alone and has to look at the result.
    USHORT level = 7;
    EXPECT_EQ(0u, SatDemodA_GetSignalLevel(a.handle(), 0, &level));
    EXPECT_EQ(300, level);
    EXPECT_EQ(SAT_DEMOD_A_ERROR_READ, a.rig.state.LastError.Code);
}

TEST_F(SatDemodATest, DiseqcMessagesGoOutInPacketsOfSixteenEachAfterAWait) {
    ASSERT_EQ(1u, a.Init());
    Bytes message(20);
    for (size_t i = 0; i < message.size(); ++i) message[i] = (uint8_t)(0xE0 + i);
    // Forgets the register reads made by Init, so the count of ready-bit reads further down covers
    // the two packets alone.
    a.rig.context.reads = {};
    ASSERT_EQ(1u, SatDemodA_SendDiseqcMessage(a.handle(), 0, message.data(), 20, 1, 2, 0));
    const auto packets = a.Commands(SAT_A_CMD_DISEQC);
    ASSERT_EQ(2u, packets.size());
    // The header is path, flag A, mode, flag B, a marker that more packets follow, and the number
    // of bytes in this one. Twenty bytes split into 16 with the marker set and 4 with it clear,
    // which lets the chip join them into a single message.
    Bytes first = {0, 1, 2, 0, 1, 16};
    first.insert(first.end(), message.begin(), message.begin() + 16);
    Bytes second = {0, 1, 2, 0, 0, 4};
    second.insert(second.end(), message.begin() + 16, message.end());
    EXPECT_EQ(first, packets[0].args);
    EXPECT_EQ(second, packets[1].args);
    EXPECT_EQ(2u, a.rig.context.reads[SAT_A_REG_DISEQC_READY]);
    EXPECT_EQ(std::vector<Bytes>({message}), a.chip.Diseqc().Messages());

    // A stuck transmitter: 80 reads 5 ms apart, then code 8.
    a.chip.SetDiseqcStuck(true);
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(0u, SatDemodA_SendDiseqcMessage(a.handle(), 0, message.data(), 4, 1, 2, 0));
    // 80 reads with 5 ms for each make 400 ms, the longest a caller is held up by one packet on a
    // transmitter that stays busy.
    EXPECT_EQ(400u, (platform::ClockNowNs() - start) / 1000000);
    EXPECT_EQ(SAT_DEMOD_A_ERROR_DISEQC_BUSY, a.rig.state.LastError.Code);
    EXPECT_EQ(0u, SatDemodA_SendDiseqcMessage(a.handle(), 0, message.data(), 0, 1, 2, 0));
}

TEST_F(SatDemodATest, ASearchResultIsReadOncePerNewCounter) {
    ASSERT_EQ(1u, a.Init());
    ASSERT_EQ(1u, FrontEndSearchA(a.handle()));
    EXPECT_EQ(Bytes({0, 0, 3, 22, 40, 1, 2, 20, 25, 20, 30}), a.Commands(SAT_A_CMD_SEARCH)[0].args);
    // The 7 makes sure that a zero afterwards was written by the call and is not simply the
    // starting value.
    ULONG first = 0, valid = 7;
    USHORT second = 0, third = 0;
    // The chip's result counter and the kept one are both still zero. Equal counters mean nothing
    // new, so the call succeeds with valid cleared.
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, &valid));
    EXPECT_EQ(0u, valid);   // no search finished yet
    ASSERT_EQ(1u, a.Tune());
    platform::PlatformSleepMs(250);
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);
    EXPECT_EQ(kCarrierKsps, second);
    EXPECT_EQ(240, third);
    // The counter has not moved since the previous call, so the same result is not handed out
    // twice. The third output is optional, whereas the valid flag is required, as the next call
    // but one shows.
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, nullptr, &valid));
    EXPECT_EQ(0u, valid);
    EXPECT_EQ(0u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, nullptr));
}

// A result whose read fails stays new for the next call; a new download
// restarts the chip's counter, and the first result after it is not hidden
// by the counter kept from before.
TEST_F(SatDemodATest, ASearchResultSurvivesAFailedReadAndAReinitialisation) {
    ASSERT_EQ(1u, a.Init());
    ASSERT_EQ(1u, a.Tune());
    platform::PlatformSleepMs(250);
    ULONG first = 0, valid = 7;
    USHORT second = 0, third = 0;
    // Only the last of the three result values fails to read. The kept counter may therefore be
    // updated only after all of them have arrived; updating it earlier would lose this result for
    // good.
    a.chip.NakRegister(SAT_A_REG_RESULT_THIRD);
    EXPECT_EQ(0u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, &valid));
    a.chip.NakRegister(SAT_A_REG_RESULT_THIRD, false);
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);

    // The chip counts from zero again after the download, so its next result carries 1, the same
    // number that was kept for the previous one. Init has to reset the kept counter, or the two
    // would compare equal and the new result would be reported as old.
    ASSERT_EQ(1u, a.Init());
    EXPECT_FALSE(a.chip.Locked(0));   // the download stopped the path
    ASSERT_EQ(1u, a.Tune());
    platform::PlatformSleepMs(250);
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(a.handle(), 0, &first, &second, &third, &valid));
    EXPECT_EQ(1u, valid);
    EXPECT_EQ(kCarrierKhz, first);
}

TEST_F(SatDemodATest, PortCheckFailuresAreRecordedAndTheFirstIsKept) {
    a.chip.SetRegister(SAT_A_REG_PORT_CHECK, 1);
    EXPECT_EQ(0u, a.Init());
    EXPECT_EQ(SAT_DEMOD_A_ERROR_PORT_ADDRESS, a.rig.state.LastError.Code);
    EXPECT_STREQ("brindle_api", a.rig.state.LastError.File);
    a.chip.SetRegister(SAT_A_REG_PORT_CHECK, 2);
    // This failure has a different cause, yet neither it nor the failed level read below replaces
    // the recorded code: Init does not clear the record either.
    EXPECT_EQ(0u, a.Init());
    a.chip.NakRegister(SAT_A_REG_LEVEL);
    USHORT level = 0;
    EXPECT_EQ(0u, SatDemodA_GetSignalLevel(a.handle(), 0, &level));
    EXPECT_EQ(SAT_DEMOD_A_ERROR_PORT_ADDRESS, a.rig.state.LastError.Code);

    // The first chip's record is already occupied, so the tuner-selection code can only be
    // observed on a chip with a state of its own.
    ChipOnBus other(scene, tuner);
    other.chip.SetRegister(SAT_A_REG_PORT_CHECK, 2);
    EXPECT_EQ(0u, other.Init());
    EXPECT_EQ(SAT_DEMOD_A_ERROR_PORT_TUNER, other.rig.state.LastError.Code);
}

TEST_F(SatDemodATest, TheFirstLockAfterAMode30TuneSetsTheOutputRateFromTheTable) {
    scene.Clear();
    scene.Add(DvbsCarrier(kCarrierHz, sim::kRate1_2));
    SatDemodAOutputConfig output = FrontEndOutputA();
    // Mode 30 together with an output mode other than 1 is the combination for which the tables
    // hold values. The front end's default leaves the rate mode off.
    output.Paths[0].OutputRateMode = 30;
    ASSERT_EQ(1u, a.Init(FrontEndConfigA(), output));
    ASSERT_EQ(1u, a.Tune(kCarrierKsps, 46));
    ULONG state = 0;
    SatDemodALockFlags flags{};
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    ASSERT_EQ(SAT_DEMOD_STATE_LOCKED, state);
    ASSERT_EQ(1u, a.Commands(SAT_A_CMD_READ_RATE).size());
    const auto rates = a.Commands(SAT_A_CMD_SET_RATE);
    ASSERT_EQ(1u, rates.size());
    // M 143,429, N 152,592, K 241.
    EXPECT_EQ(Bytes({0, 30, 0x02, 0x30, 0x45, 0x02, 0x54, 0x10, 0x00, 0xF1}), rates[0].args);
    // Once per tune.
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(1u, a.Commands(SAT_A_CMD_SET_RATE).size());
    // Without an output-rate mode, never.
    ASSERT_EQ(1u, a.Init(FrontEndConfigA(), FrontEndOutputA()));
    ASSERT_EQ(1u, a.Tune(kCarrierKsps, 46));
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    // The total is still the 1 from the first half of the test, because the log survived the
    // second Init: this lock added nothing.
    EXPECT_EQ(1u, a.Commands(SAT_A_CMD_SET_RATE).size());
}

TEST_F(SatDemodATest, ARelockWithoutATuneMarksANewLockAndSetsTheOutputRateAgain) {
    SatDemodAOutputConfig output = FrontEndOutputA();
    output.Paths[0].OutputRateMode = 30;
    ASSERT_EQ(1u, a.Init(FrontEndConfigA(), output));
    ASSERT_EQ(1u, a.Tune(kCarrierKsps, kDvbs34));
    platform::PlatformSleepMs(200);
    ULONG state = 0;
    SatDemodALockFlags flags{};
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    ASSERT_EQ(1u, a.Commands(SAT_A_CMD_SET_RATE).size());
    // The carrier goes and comes back: the chip marks the new lock (bit 5 of
    // its lock register) and the next locked poll reads the rate again, once.
    tuner.Set(kCarrierHz + 20000000);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_NOT_LOCKED, state);
    tuner.Set(kCarrierHz);
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(SAT_DEMOD_STATE_LOCKED, state);
    // Two in total, one for each lock: the new-lock mark makes the update pending again just as a
    // tune does.
    EXPECT_EQ(2u, a.Commands(SAT_A_CMD_READ_RATE).size());
    EXPECT_EQ(2u, a.Commands(SAT_A_CMD_SET_RATE).size());
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    EXPECT_EQ(2u, a.Commands(SAT_A_CMD_SET_RATE).size());
}

TEST_F(SatDemodATest, AnOutputRateWithoutATableRowCarriesTheChipsValues) {
    // DVB-S 3/4 has no row: M and N as the chip measured them, K 0.
    SatDemodAOutputConfig output = FrontEndOutputA();
    output.Paths[0].OutputRateMode = 30;
    ASSERT_EQ(1u, a.Init(FrontEndConfigA(), output));
    ASSERT_EQ(1u, a.Tune(kCarrierKsps, kDvbs34));
    platform::PlatformSleepMs(200);
    ULONG state = 0;
    SatDemodALockFlags flags{};
    ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
    const auto rates = a.Commands(SAT_A_CMD_SET_RATE);
    ASSERT_EQ(1u, rates.size());
    // M 0x012345 and N 0x023456 are what the simulated chip answers to the read-rate command. They
    // are passed back unchanged, so a missing row still results in a usable command.
    EXPECT_EQ(Bytes({0, 30, 0x01, 0x23, 0x45, 0x02, 0x34, 0x56, 0, 0}), rates[0].args);
}

// The first locked poll refreshes the kept code from what the chip reports
// (a DVB-S or DSS code from the code-rate index, an automatic tune's MODCOD)
// and looks the output rate up for the code it found.
TEST_F(SatDemodATest, TheOutputRateFollowsTheCodeTheChipReports) {
    const Bytes chipRate = {0x01, 0x23, 0x45, 0x02, 0x34, 0x56, 0, 0};
    const Bytes dvbs12 = {0x02, 0x30, 0x45, 0x02, 0x54, 0x10, 0x00, 0xF1};   // code 46
    const Bytes dss12 = {0x00, 0x02, 0x17, 0x00, 0x02, 0x4C, 0x00, 0xE9};    // code 40
    const Bytes s2910 = {0x15, 0x40, 0xE8, 0x07, 0xC7, 0x13, 0x02, 0xBB};    // code 17
    struct Case {
        const char* what;
        uint32_t modulation, codeRate;
        ULONG tuneCode;
        bool refreshed;       // the lock poll succeeds and sets a rate
        Bytes rate;           // M, N, K of the rate command
    } cases[] = {
        {"DVB-S 7/8 asked, 1/2 sent", sim::kModQpsk, sim::kRate1_2, 50, true, dvbs12},
        {"DSS 2/3 asked, 1/2 sent", sim::kModQpsk, sim::kRate1_2, 41, true, dss12},
        {"DVB-S asked, 4/5 sent", sim::kModQpsk, sim::kRate4_5, 46, false, {}},
        {"DSS asked, 3/4 sent", sim::kModQpsk, sim::kRate3_4, 44, false, {}},
        {"automatic on 8PSK 9/10", sim::kMod8Psk, sim::kRate9_10, 0, true, s2910},
        {"8PSK 9/10 asked", sim::kMod8Psk, sim::kRate9_10, 17, true, s2910},
        {"automatic on 8PSK 3/4", sim::kMod8Psk, sim::kRate3_4, 0, true, chipRate},
    };
    SatDemodAOutputConfig output = FrontEndOutputA();
    output.Paths[0].OutputRateMode = 30;
    for (const Case& c : cases) {
        sim::Transmitter carrier = DvbsCarrier(kCarrierHz, c.codeRate);
        carrier.modulation = c.modulation;
        // Raised from the helper's 12 dB for the whole table, which includes 8PSK 9/10, a mode
        // that needs far more margin than QPSK 1/2.
        carrier.cnDb = 20.0;
        scene.Clear();
        scene.Add(carrier);
        ASSERT_EQ(1u, a.Init(FrontEndConfigA(), output)) << c.what;
        // Each round initialises the same chip again, so the log is emptied to make the counts
        // below belong to this case alone.
        a.chip.Commands().Clear();
        ASSERT_EQ(1u, a.Tune(kCarrierKsps, c.tuneCode)) << c.what;
        platform::PlatformSleepMs(200);
        ULONG state = 0;
        SatDemodALockFlags flags{};
        EXPECT_EQ(c.refreshed ? 1u : 0u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags)) << c.what;
        // Holds for the failing rows too: the lock state is delivered before the code is
        // refreshed, so a result of 0 can come with a state of locked.
        EXPECT_EQ(SAT_DEMOD_STATE_LOCKED, state) << c.what;
        const auto rates = a.Commands(SAT_A_CMD_SET_RATE);
        ASSERT_EQ(c.refreshed ? 1u : 0u, rates.size()) << c.what;
        if (c.refreshed) {
            // Skips the path and the mode, leaving M, N and K.
            EXPECT_EQ(Bytes(rates[0].args.begin() + 2, rates[0].args.end()), c.rate) << c.what;
        }
    }
}

// The table: the output-rate mode with the output mode (16 with 1, 30 with
// any other), the path's table-variant flag and, for DVB-S2, the auxiliary
// flag the chip reports. Only mode 30, variant 0, auxiliary flag clear
// carries rows here; every other choice must keep the chip's values.
TEST_F(SatDemodATest, TheRateTableFollowsTheModesTheVariantFlagAndTheAuxiliaryFlag) {
    const Bytes chipRate = {0x01, 0x23, 0x45, 0x02, 0x34, 0x56, 0, 0};
    const Bytes s2910 = {0x15, 0x40, 0xE8, 0x07, 0xC7, 0x13, 0x02, 0xBB};
    const Bytes dvbs12 = {0x02, 0x30, 0x45, 0x02, 0x54, 0x10, 0x00, 0xF1};
    struct Case {
        ULONG outputMode;
        UCHAR rateMode;
        ULONG variant;        // p2
        uint8_t auxiliary;    // register 0x39 bit 7 as the chip shows it
        bool dvbs2;           // 8PSK 9/10 (code 17), else DVB-S 1/2 (code 46)
        // The auxiliary flag matters to DVB-S2 only: set, it turns 8PSK 9/10 to the chip's values
        // but leaves DVB-S 1/2 on its row. Within a table the row is the code less its first one,
        // so code 17 is row 13 of the DVB-S2 table and code 46 is row 6 of the other.
        Bytes rate;
    } cases[] = {
        {0, 30, 0, 0, true, s2910},      {0, 30, 1, 0, true, chipRate},
        {0, 30, 0, 1, true, chipRate},   {1, 30, 0, 0, true, chipRate},
        {1, 16, 0, 0, true, chipRate},   {0, 16, 0, 0, true, chipRate},
        {0, 30, 0, 0, false, dvbs12},    {0, 30, 1, 0, false, chipRate},
        {0, 30, 0, 1, false, dvbs12},    {1, 16, 0, 0, false, chipRate},
    };
    for (const Case& c : cases) {
        sim::Transmitter carrier = DvbsCarrier(kCarrierHz, c.dvbs2 ? sim::kRate9_10 : sim::kRate1_2);
        if (c.dvbs2) carrier.modulation = sim::kMod8Psk;
        carrier.cnDb = 20.0;
        scene.Clear();
        scene.Add(carrier);
        SatDemodAOutputConfig output = FrontEndOutputA();
        output.OutputMode = c.outputMode;
        output.Paths[0].OutputRateMode = c.rateMode;
        output.Paths[0].TableVariant = c.variant;
        ASSERT_EQ(1u, a.Init(FrontEndConfigA(), output));
        a.chip.SetRegister(0x39, (uint8_t)(c.auxiliary << 7));
        a.chip.Commands().Clear();
        ASSERT_EQ(1u, a.Tune(kCarrierKsps, c.dvbs2 ? 17 : 46));
        platform::PlatformSleepMs(200);
        ULONG state = 0;
        SatDemodALockFlags flags{};
        ASSERT_EQ(1u, SatDemodA_GetLockStatus(a.handle(), 0, &state, &flags));
        const auto rates = a.Commands(SAT_A_CMD_SET_RATE);
        ASSERT_EQ(1u, rates.size());
        EXPECT_EQ(c.rateMode, rates[0].args[1]);
        EXPECT_EQ(Bytes(rates[0].args.begin() + 2, rates[0].args.end()), c.rate)
            << c.outputMode << " " << (int)c.rateMode << " " << c.variant << " " << (int)c.auxiliary << c.dvbs2;
    }
}

// The boot-select fix-up: with the boot flag (0xFD bit 2) set, the chip
// set-up complements the boot select (0xDF bit 0), and so does the firmware
// download after it; without the flag neither touches it.
TEST_F(SatDemodATest, TheBootFlagComplementsTheBootSelectInTheSetUpAndTheDownload) {
    struct Case {
        uint8_t flag, select;
        bool download;
        std::vector<uint8_t> writes;   // to 0xDF, in order
    } cases[] = {
        {0, 0, true, {}},           {0, 1, false, {}},
        {1, 0, false, {0x41}},      {1, 1, false, {0x40}},
        {1, 0, true, {0x41, 0x40}}, {1, 1, true, {0x40, 0x41}},
    };
    for (const Case& c : cases) {
        a.chip.SetRegister(0xFD, (uint8_t)(0x10 | (c.flag << 2)));
        // Bit 6 is set as a witness: it must reappear in each write, which proves that only bit 0
        // is changed and the rest of the register is kept.
        a.chip.SetRegister(0xDF, (uint8_t)(0x40 | c.select));
        a.chip.Writes().Clear();
        SatDemodAConfig config = FrontEndConfigA();
        if (!c.download) config.Flags |= SAT_DEMOD_A_FLAG_SKIP_DOWNLOAD;
        ASSERT_EQ(1u, a.Init(config));
        EXPECT_EQ(c.writes, a.WritesTo(0xDF)) << (int)c.flag << (int)c.select << c.download;
        // The boot flag is only read, so the download still finds it set after the chip set-up has
        // acted on it.
        EXPECT_EQ(0x10 | (c.flag << 2), a.chip.GetRegister(0xFD));
    }
}

// A's error-counter entries: the set-up command and the two counters of the
// read command, counted over the window the mode-1 read opens.
TEST_F(SatDemodATest, ErrorCountersAreSetUpAndReadWithTheirOwnCommands) {
    ASSERT_EQ(1u, a.Init());
    ASSERT_EQ(1u, SatDemodA_ConfigureErrorCounter(a.handle(), 0, 8, 8));
    const auto setup = a.Commands(SAT_A_CMD_ERROR_COUNTER);
    ASSERT_EQ(1u, setup.size());
    EXPECT_EQ(Bytes({0, 8, 8}), setup[0].args);
    ASSERT_EQ(1u, a.Tune());
    platform::PlatformSleepMs(200);
    // 0xDEAD is 57,005, larger than the 2,000 packets expected, so an error count that was left
    // unwritten would fail the comparison below.
    ULONG packets = 0xDEAD, errors = 0xDEAD;
    // Mode 1 starts the counting window and its outputs are not examined. The read in mode 0 after
    // the sleep collects what was counted in between, so the two calls have to come in this order.
    ASSERT_EQ(1u, SatDemodA_ReadErrorCounters(a.handle(), 0, 1, &packets, &errors));
    platform::PlatformSleepMs(200);
    ASSERT_EQ(1u, SatDemodA_ReadErrorCounters(a.handle(), 0, 0, &packets, &errors));
    EXPECT_EQ(2000u, packets);
    EXPECT_LT(errors, packets);
    const auto reads = a.Commands(SAT_A_CMD_READ_COUNTERS);
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ(Bytes({0, 1}), reads[0].args);
    EXPECT_EQ(Bytes({0, 0}), reads[1].args);
    EXPECT_EQ(0u, SatDemodA_ReadErrorCounters(a.handle(), 0, 0, nullptr, &errors));
    EXPECT_EQ(2u, a.Commands(SAT_A_CMD_READ_COUNTERS).size()) << "nothing sent without an output";
}

TEST_F(SatDemodATest, AChangedFirmwareImageIsRefusedBeforeAnyDownloadTraffic) {
    Bytes image(SAT_DEMOD_A_FIRMWARE, SAT_DEMOD_A_FIRMWARE + SAT_DEMOD_A_FIRMWARE_SIZE);
    // Only the checksum byte changes, so the program no longer matches it. The library compares
    // the two before it enables the download, and the chip keeps whatever it was running.
    image.back() ^= 0x01;
    ASSERT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_SAT_DEMOD_A, image.data(), (ULONG)image.size()));
    EXPECT_EQ(0u, a.Init());
    EXPECT_EQ(SAT_DEMOD_A_ERROR_DOWNLOAD, a.rig.state.LastError.Code);
    EXPECT_TRUE(a.WritesTo(SAT_DEMOD_REG_DOWNLOAD_PORT).empty());
    EXPECT_TRUE(a.WritesTo(SAT_DEMOD_REG_DOWNLOAD_ENABLE).empty());
    EXPECT_FALSE(a.chip.FirmwareRunning());
    // Flags bit 0 skips the download altogether.
    SatDemodAConfig config = FrontEndConfigA();
    config.Flags = SAT_DEMOD_A_FLAG_SKIP_DOWNLOAD;
    a.chip.Writes().Clear();
    EXPECT_EQ(0u, a.Init(config));   // the firmware does not run: its commands time out
    EXPECT_TRUE(a.WritesTo(SAT_DEMOD_REG_DOWNLOAD_ENABLE).empty());
}

TEST_F(SatDemodATest, AChipThatReportsAnotherChecksumFailsTheDownload) {
    a.chip.SetExpectedChecksum(0);
    // 1 + 2 + 3 = 6, so this image passes the library's own check and its three program bytes are
    // sent. The failure then comes from the chip's checksum register, which answers 7.
    Bytes image = {1, 2, 3, 6};
    a.chip.QueueReads(SAT_A_REG_CHECKSUM, {7});
    const SatDemodImage record = {(ULONG)image.size(), image.data()};
    EXPECT_EQ(0u, SatDemodA_DownloadFirmware(a.handle(), &record));
    EXPECT_EQ(Bytes({1, 2, 3}), a.WritesTo(SAT_DEMOD_REG_DOWNLOAD_PORT));
}

TEST_F(SatDemodATest, RevisionFixupsFollowTheChipsRevisionCode) {
    const struct {
        uint8_t revision;
        Bytes ce;            // the fix-ups' writes of 0xCE
        bool divider;        // a fast DVB-S2 QPSK tune rewrites 0xEC
    } cases[] = {{15, {}, false}, {13, {0x38}, true}, {0, {0x38, 0x78}, true}, {2, {0x40}, false}};
    // A new chip and state for each revision, so neither the register contents nor the write log
    // of one revision reaches the next.
    for (const auto& c : cases) {
        ChipOnBus chip(scene, tuner);
        chip.chip.SetRevision(c.revision);
        ASSERT_EQ(1u, chip.Init()) << (int)c.revision;
        Bytes ce = chip.WritesTo(SAT_A_REG_OUTPUT_CE);
        // The set-up writes 0xCE twice (status-flag reset, clear); what
        // follows is the fix-ups'.
        ce.erase(ce.begin(), ce.begin() + 2);
        // On revision 0 the second write, 0x78, is the first, 0x38, with bit 6 added: a fix-up
        // changes its own bits and keeps those already set.
        EXPECT_EQ(c.ce, ce) << (int)c.revision;
        chip.chip.Writes().Clear();
        // 31,001 is the lowest rate in the fastest clock class. The same tune leaves 0xEC alone on
        // revisions 15 and 2, so the rewrite depends on the revision as well as on the rate.
        ASSERT_EQ(1u, chip.Tune(31001, 4));   // DVB-S2 QPSK 1/4 above 31,000 ksym/s
        EXPECT_EQ(c.divider ? Bytes({5}) : Bytes(), chip.WritesTo(SAT_A_REG_DIVIDER_EC)) << (int)c.revision;
    }
}

TEST(SatDemodAPerChipTest, TwoChipsOnTwoBusesKeepTheirOwnCommandsAndCounters) {
    sim::RfScene scene;
    scene.Add(DvbsCarrier(kCarrierHz, sim::kRate3_4));
    sim::SettableTunerOutput tuner{kCarrierHz};
    // 50 MHz away from the only carrier, so the second chip accepts its tune but cannot lock.
    sim::SettableTunerOutput away{kCarrierHz + 50000000};
    ChipOnBus first(scene, tuner);
    ChipOnBus second(scene, away);
    ASSERT_EQ(1u, first.Init());
    ASSERT_EQ(1u, second.Init());
    ASSERT_EQ(1u, first.Tune());
    ASSERT_EQ(1u, second.Tune(10000));
    EXPECT_EQ(1u, first.Commands(SAT_A_CMD_TUNE).size());
    EXPECT_EQ(1u, second.Commands(SAT_A_CMD_TUNE).size());
    // The clock settings 5 and 3 belong to 10,000 and 27,500 ksym/s, so each packet was built from
    // its own chip's request.
    EXPECT_EQ(5, second.Commands(SAT_A_CMD_TUNE)[0].args[13]);
    EXPECT_EQ(3, first.Commands(SAT_A_CMD_TUNE)[0].args[13]);
    platform::PlatformSleepMs(200);
    ULONG value = 0, valid = 0;
    USHORT second16 = 0;
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(first.handle(), 0, &value, &second16, nullptr, &valid));
    EXPECT_EQ(1u, valid);
    // The counter is kept in the chip's own state record. Were it shared, the result just read
    // from the first chip would disturb the comparison for the second.
    EXPECT_EQ(1u, first.rig.state.Paths[0].LastResultCounter);
    ASSERT_EQ(1u, SatDemodA_GetSearchResult(second.handle(), 0, &value, &second16, nullptr, &valid));
    EXPECT_EQ(0u, valid);   // nothing locked behind the other tuner
    EXPECT_EQ(0u, second.rig.state.Paths[0].LastResultCounter);
}

TEST(SatDemodAPerChipTest, AnEntryWhileAnotherRunsOnTheChipTouchesNothing) {
    sim::I2cBus bus;
    sim::SatDemodAChip chip;
    bus.Attach(kAddress, chip);
    SbioRigA rig(bus, kAddress);
    // Set by hand to stand for an entry in progress. The entries do not wait for the chip to
    // become free: they return 0 at once, and the caller has to try again.
    rig.state.Busy = 1;   // another entry holds the chip
    USHORT level = 0;
    EXPECT_EQ(0u, SatDemodA_GetSignalLevel(&rig.callbacks, 0, &level));
    EXPECT_EQ(0u, SatDemodA_ConfigureErrorCounter(&rig.callbacks, 0, 8, 8));
    // The size of the whole bus log is checked, so not even a read may happen before the busy mark
    // has been tested.
    EXPECT_EQ(0u, bus.Log().Size());
    // Cleared first, so that the missing state record is the only remaining reason for the next
    // call to fail.
    rig.state.Busy = 0;
    rig.callbacks.State = nullptr;
    EXPECT_EQ(0u, SatDemodA_GetSignalLevel(&rig.callbacks, 0, &level));
    EXPECT_EQ(0u, SatDemodA_GetSignalLevel(nullptr, 0, &level));
    EXPECT_EQ(0u, bus.Log().Size());
}

} // namespace
} // namespace ocq::test
