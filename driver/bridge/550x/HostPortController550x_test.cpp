// CHostPortController550x against the 550x bridge model: the host interface
// block, the chip behind the small windows, the chip-select pins of GPIO and
// the bus clock of the clock unit.
#include "driver/bridge/550x/HostPortController550x.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/550x/HostPortRegisters550x.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;
using Config = std::array<UCHAR, HOST_WINDOW_CONFIG_BYTES>;
using Access = sim::HostBusChip::Access;
using HostBlock = sim::HostPortBlock550x;
using Mode = sim::HostBusChip::Mode;

// The chip of these tests sits on chip select 17 and works with cycles of
// 12 bus clocks and a strobe of 4 or more.
constexpr unsigned kChipSelectPin = 17;
constexpr uint32_t kChipCycle = 12;
constexpr uint32_t kChipStrobe = 4;

// A small window with cycle 20, strobe 5, timing field 3, chip select pin 17.
Config SmallWindow(UCHAR index, bool framed) {
    // The array starts as zeros, so the fields not set here, such as the high field and the flags
    // for bits 13 and 14, are off.
    Config c{};
    c[HOST_WINDOW_TYPE] = HOST_WINDOW_SMALL;
    c[HOST_WINDOW_INDEX] = index;
    // The cycle and the strobe are 16-bit values with the low byte first; their high bytes stay 0.
    c[HOST_WINDOW_CYCLE] = 20;
    c[HOST_WINDOW_STROBE] = 5;
    // Low byte first, so the register value is 0x1234.
    c[HOST_WINDOW_CONFIG_3C] = 0x34;
    c[HOST_WINDOW_CONFIG_3C + 1] = 0x12;
    c[HOST_WINDOW_TIMING_FIELD] = 3;
    // Bit 1 stands for pin 16 + 1 = 17, the chip select the test chip is wired to.
    c[HOST_WINDOW_CS_MASK] = 0x02;
    c[HOST_WINDOW_FRAMED] = framed ? 1 : 0;
    c[HOST_WINDOW_BIT12] = 1;
    c[HOST_WINDOW_CS_BITS] = 1;
    return c;
}

// The controller keeps pointers to the register files, GPIO and clock unit, so these are declared
// before it and destroyed after it. chip and block refer into the card's model and show what
// really arrived on the other side.
class HostPortController550xTest : public ::testing::Test {
protected:
    bridge_test::Bridge550xFixture card;
    CGpioRegisters550x gpioRegs{card.Bus()};
    CGpio550x gpio{&gpioRegs, &card.os};
    CClockRegisters550x clockRegs{card.Bus()};
    CClockUnit550x clocks{&clockRegs, &card.os};
    CHostPortRegisters550x hostRegs{card.Bus()};
    // Empty until Make runs, because the revision has to be chosen at construction; a test must
    // call Make before Open.
    std::unique_ptr<CHostPortController550x> host;
    sim::HostBusChip& chip = card.model.HostChip();
    HostBlock& block = card.model.HostPort();

    // The board: a chip of the given mode on chip select 17.
    void Make(ULONG revision = 2, Mode mode = Mode::Register) {
        chip.Wire({kChipSelectPin, mode, kChipCycle, kChipStrobe});
        host.reset(new CHostPortController550x(&hostRegs, &gpio, &clocks, &card.os, revision));
        ASSERT_EQ(RES_OK, host->Status());
    }
    // googletest's ASSERT macros return from the function they are in, so they need a void helper.
    // BusClock returns a value and uses EXPECT instead.
    void Open(const Config& c) { ASSERT_EQ(RES_OK, host->OpenWindow(c.data())); }
    ULONG BusClock() {
        ULONG f = 0;
        EXPECT_EQ(RES_OK, clocks.GetClock(CHostPortController550x::BUS_CLOCK, &f));
        return f;
    }
};

TEST_F(HostPortController550xTest, FramedWriteOfThreeBytesSendsSixWords) {
    Make(2, Mode::Framed);
    Open(SmallWindow(0, true));
    const UCHAR sub[2] = {0x34, 0x12};
    const UCHAR data[3] = {0xA1, 0xB2, 0xC3};
    // Three data bytes plus the start and two sub-address words make six words, so no filler is
    // sent.
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, sub, 2, data, 3));
    // Write start, two sub-address words, three data words: three 32-bit writes to the window base.
    EXPECT_EQ((std::vector<Access>{{true, 0, 0, 0x00340109u}, {true, 0, 0, 0x00A10012u}, {true, 0, 0, 0x00C300B2u}}),
              chip.Accesses());
    // Framed mode sets 0x5; the flag for 0x2 is off in this description.
    EXPECT_EQ(0x5u, block.Reg(HostBlock::kSmallControl).Value());
    // In numbers this is 0x01405302.
    EXPECT_EQ((((20u << 8 | 5u) << 4 | 3u) << 8) | 0x02u, block.Reg(HostBlock::kSmallTiming).Value());
    EXPECT_EQ(0x1234u, block.Reg(HostBlock::kConfig3C).Value());
    // Chip-select bit 1 and bit 12 are the only flags switched on. The timing field 3 does not
    // appear at bit 8 or 15, because neither of its flags is set.
    EXPECT_EQ(0x02u | (1u << 12), block.Reg(HostBlock::kShared).Value());
    EXPECT_EQ(1u << 17, card.model.Gpio().FunctionSelect() & (1u << 17)) << "pin 17 handed to the interface";
    EXPECT_EQ(0u, card.model.Gpio().Direction() & (1u << 17)) << "and driven as an output";
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB2, 0xC3}), chip.Bytes(0x1234, 3)) << "the chip decoded the frame";
}

TEST_F(HostPortController550xTest, FramedWriteOfEvenLengthStartsWithAFillerOnOddWindows) {
    Make(2, Mode::Framed);
    Open(SmallWindow(1, true));
    const UCHAR sub[2] = {0x34, 0x12};
    const UCHAR data[4] = {1, 2, 3, 4};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 1, sub, 2, data, 4));
    // Window 1 uses the marker 0x200: filler 0x205 in the low half and write start 0x209 in the
    // high half give 0x02090205. Sub-address and data bytes follow, two to a value.
    EXPECT_EQ((std::vector<uint32_t>{0x02090205u, 0x00120034u, 0x00020001u, 0x00040003u}), chip.Writes());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), chip.Bytes(0x1234, 4)) << "odd window, odd marker";
    // A framed write takes exactly two sub-address bytes and at least one data byte.
    EXPECT_EQ(RES_INVALID_ARG, host->WindowWrite(HOST_WINDOW_SMALL, 1, sub, 1, data, 4));
    EXPECT_EQ(RES_INVALID_ARG, host->WindowWrite(HOST_WINDOW_SMALL, 1, sub, 2, data, 0));
}

TEST_F(HostPortController550xTest, FramedReadSendsItsHeaderAndTakesTwoBytesPerValue) {
    Make(2, Mode::Framed);
    Open(SmallWindow(0, true));
    // The fifth byte, at 0x0014, is there for the second read below.
    chip.SetBytes(0x0010, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    const UCHAR sub[2] = {0x10, 0x00};
    UCHAR data[3] = {};
    ASSERT_EQ(RES_OK, host->WindowRead(HOST_WINDOW_SMALL, 0, sub, 2, data, 3));
    // Filler 0x105 and read start 0x108 form the first value, the sub-address bytes 0x10 and 0x00
    // the second.
    EXPECT_EQ((std::vector<uint32_t>{0x01080105u, 0x00000010u}), chip.Writes());
    EXPECT_EQ((std::array<UCHAR, 3>{0xAA, 0xBB, 0xCC}), (std::array<UCHAR, 3>{data[0], data[1], data[2]}));
    // No sub-address is sent this time. The first read fetched two values for its three bytes, so
    // the chip has moved on four bytes, from 0x0010 to 0x0014.
    ASSERT_EQ(RES_OK, host->WindowRead(HOST_WINDOW_SMALL, 0, nullptr, 0, data, 1));
    EXPECT_EQ(0x01100105u, chip.Writes().back()) << "read start without a sub-address";
    EXPECT_EQ(0xEE, data[0]) << "the read goes on where the last one ended (two values, four bytes)";
}

TEST_F(HostPortController550xTest, RegisterModeReachesTheChipInsideTheWindow) {
    Make();
    Open(SmallWindow(2, false));
    // Low byte first this is 0x7FC, the last aligned place in a 2 KB window.
    const UCHAR sub[2] = {0xFC, 0x07};
    const UCHAR value[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 2, sub, 2, value, 4));
    EXPECT_EQ((std::vector<Access>{{true, 2, 0x7FC, 0x12345678u}}), chip.Accesses());
    // Register mode without the extra flag leaves the control register at 0.
    EXPECT_EQ(0u, block.Reg(HostBlock::kSmallControl).Value());

    chip.Answer(0x10, 0xCAFEF00Du); // chip side: the register holds a value
    // A single byte is enough for an offset below 256.
    const UCHAR one = 0x10;
    UCHAR read[4] = {};
    ASSERT_EQ(RES_OK, host->WindowRead(HOST_WINDOW_SMALL, 2, &one, 1, read, 4));
    // The value 0xCAFEF00D comes back with its lowest byte first.
    EXPECT_EQ((std::array<UCHAR, 4>{0x0D, 0xF0, 0xFE, 0xCA}), (std::array<UCHAR, 4>{read[0], read[1], read[2], read[3]}));
}

TEST_F(HostPortController550xTest, RegisterModeRefusesAccessesOutsideTheWindow) {
    Make();
    Open(SmallWindow(2, false));
    const UCHAR data[4] = {};
    struct Case {
        std::vector<UCHAR> sub;
        ULONG dataLength;
    };
    // Low byte first, the first pair is 0x800, equal to the window size, and the second is 0x7FD,
    // inside the window but not a multiple of 4.
    const Case cases[] = {
        {{0x00, 0x08}, 4},             // one past a small window
        {{0xFD, 0x07}, 4},             // unaligned: would run into the next window
        {{0x00, 0x00, 0x00}, 4},       // 3-byte sub-address
        {{0x10}, 2},                   // not a 32-bit access
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RES_INVALID_ARG,
                  host->WindowWrite(HOST_WINDOW_SMALL, 2, c.sub.data(), (ULONG)c.sub.size(), data, c.dataLength));
    }
    // Refusals must come before any bus cycle, so the chip must have seen nothing.
    EXPECT_TRUE(chip.Accesses().empty());
}

TEST_F(HostPortController550xTest, OpenWindowChecksTheDescription) {
    Make();
    struct Case {
        size_t offset;
        UCHAR value;
        RESULT expected;
    };
    // Each case changes one byte of a valid description, so a refusal can be traced to that byte.
    // The values lie just past the limits; a strobe of 20, for instance, equals the cycle, where
    // 19 would still pass.
    const Case cases[] = {
        {HOST_WINDOW_CYCLE, 3, RES_INVALID_ARG},
        {HOST_WINDOW_STROBE, 20, RES_INVALID_ARG},
        {HOST_WINDOW_TIMING_FIELD, 16, RES_INVALID_ARG},
        {HOST_WINDOW_HIGH_FIELD, 32, RES_INVALID_ARG},
        {HOST_WINDOW_TYPE, 2, RES_INVALID_ARG},
        {HOST_WINDOW_INDEX, 4, RES_INVALID_ARG},
    };
    for (const auto& c : cases) {
        Config config = SmallWindow(0, false);
        config[c.offset] = c.value;
        EXPECT_EQ(c.expected, host->OpenWindow(config.data())) << c.offset;
    }
    Config big = SmallWindow(0, false);
    // 512 is the first cycle over the limit of 511 and needs both bytes of the field.
    big[HOST_WINDOW_CYCLE] = 0x00;
    big[HOST_WINDOW_CYCLE + 1] = 0x02; // 512
    EXPECT_EQ(RES_INVALID_ARG, host->OpenWindow(big.data()));
    EXPECT_EQ(RES_INVALID_ARG, host->OpenWindow(nullptr));
    // A refused opening must not be counted, or the bus clock would later stay up without a
    // window.
    EXPECT_EQ(0u, host->OpenWindows());

    Config smallest = SmallWindow(0, false);
    // The smallest allowed cycle with its longest strobe, 4 - 1 = 3.
    smallest[HOST_WINDOW_CYCLE] = 4;
    smallest[HOST_WINDOW_STROBE] = 3;
    EXPECT_EQ(RES_OK, host->OpenWindow(smallest.data()));
    // Index 7 is the last large window; for a small one it would be refused.
    Config large = SmallWindow(7, false);
    large[HOST_WINDOW_TYPE] = HOST_WINDOW_LARGE;
    EXPECT_EQ(RES_OK, host->OpenWindow(large.data()));
    EXPECT_EQ(2u, host->OpenWindows());
}

TEST_F(HostPortController550xTest, SecondOpenerOfAWindowIsRefusedAndTheFirstKeepsItsSettings) {
    Make();
    Open(SmallWindow(0, false));
    // The second description asks for framed mode, so any of its settings leaking into the record
    // would change the access below.
    EXPECT_EQ(RES_INVALID_ARG, host->OpenWindow(SmallWindow(0, true).data()));
    const UCHAR sub = 0;
    const UCHAR value[4] = {1, 0, 0, 0};
    // The one-byte sub-address is itself a check: a framed write would refuse it.
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_EQ((std::vector<Access>{{true, 0, 0, 1}}), chip.Accesses()) << "still register mode";
}

TEST_F(HostPortController550xTest, AccessesToAWindowThatIsNotOpen) {
    Make();
    const UCHAR sub = 0;
    UCHAR data[4] = {};
    // The two directions report a closed window with different codes; both are fixed here.
    EXPECT_EQ(RES_INVALID_ARG, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, data, 4));
    EXPECT_EQ(RES_NOT_INITIALIZED, host->WindowRead(HOST_WINDOW_SMALL, 0, &sub, 1, data, 4));
    EXPECT_EQ(RES_INVALID_ARG, host->CloseWindow(HOST_WINDOW_SMALL, 0));
    // Index 8 is past the last large window, so there is no record at all, unlike the closed small
    // window above.
    EXPECT_EQ(RES_INVALID_ARG, host->CloseWindow(HOST_WINDOW_LARGE, 8));
}

TEST_F(HostPortController550xTest, BusClockRunsOnlyWhileWindowsAreOpen) {
    Make();
    // The constructor has already lowered the clock, before any window is opened.
    EXPECT_EQ(10u, BusClock());
    Open(SmallWindow(0, false));
    Open(SmallWindow(1, false));
    EXPECT_EQ(host->OperatingFrequency(), BusClock());
    ASSERT_EQ(RES_OK, host->CloseWindow(HOST_WINDOW_SMALL, 0));
    // One window is still open, so the clock has to stay up.
    EXPECT_EQ(host->OperatingFrequency(), BusClock());
    ASSERT_EQ(RES_OK, host->CloseWindow(HOST_WINDOW_SMALL, 1));
    EXPECT_EQ(10u, BusClock());
}

TEST_F(HostPortController550xTest, EarlyRevisionResetsTheBlockBeforeEveryAccess) {
    Make(0);
    Open(SmallWindow(0, false));
    // Taken after construction and opening, because the constructor resets the block once by
    // itself.
    const unsigned before = block.Resets();
    const UCHAR sub = 0;
    const UCHAR value[4] = {};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    // Two accesses to the same window cost two resets: revision 0 does not use the remembered
    // selection.
    EXPECT_EQ(before + 2, block.Resets());
}

TEST_F(HostPortController550xTest, LaterRevisionsProgramTheSameWindowOnce) {
    Make(2);
    Open(SmallWindow(0, false));
    const UCHAR sub = 0;
    const UCHAR value[4] = {};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    block.Reg(HostBlock::kSmallTiming).Set(0); // would be rewritten by a reselection
    const unsigned resets = block.Resets();
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    // The planted 0 survives, so the second write went out without programming the block again.
    EXPECT_EQ(0u, block.Reg(HostBlock::kSmallTiming).Value());
    EXPECT_EQ(resets, block.Resets());
}

TEST_F(HostPortController550xTest, ReopenedWindowIsProgrammedWithItsNewSettings) {
    Make(2);
    Open(SmallWindow(0, false));
    // Window 1 stays open so that closing window 0 does not bring the count to zero. The selection
    // must then be dropped because window 0 was the selected one.
    Open(SmallWindow(1, false));
    const UCHAR sub = 0;
    const UCHAR value[4] = {};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    ASSERT_EQ(RES_OK, host->CloseWindow(HOST_WINDOW_SMALL, 0));
    Open(SmallWindow(0, true));
    const UCHAR framedSub[2] = {0, 0};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, framedSub, 2, value, 1));
    // Window 0 was in register mode with a control value of 0 before, so 0x5 shows that the new
    // description was programmed.
    EXPECT_EQ(0x5u, block.Reg(HostBlock::kSmallControl).Value());
    EXPECT_EQ(1u, chip.Writes().size()) << "a framed cycle does not reach the register-mode chip";
    // One data byte makes 1 + 3 = 4 words and thus two 32-bit writes.
    EXPECT_EQ(2u, chip.Missed()) << "start, two sub-address words and the data word: two 32-bit cycles";
}

// The bus model lets a cycle reach the chip only with the settings the chip
// needs: each window description below gets one of them wrong and its write
// is lost; the right one reaches the chip.
TEST_F(HostPortController550xTest, OnlyAWindowThatCanReachTheChipDeliversItsWrite) {
    struct Case {
        const char* what;
        size_t offset;
        UCHAR value;
    };
    // The controller accepts all of these descriptions, since a cycle of 11 or a strobe of 3 is
    // within its own limits; it is the chip that needs more.
    const Case cases[] = {
        {"another chip select (pin 16)", HOST_WINDOW_CS_MASK, 0x01},
        {"no chip select", HOST_WINDOW_CS_MASK, 0x00},
        {"a cycle shorter than the chip's", HOST_WINDOW_CYCLE, kChipCycle - 1},
        {"a strobe shorter than the chip's", HOST_WINDOW_STROBE, kChipStrobe - 1},
        {"framed cycles for a register-mode chip", HOST_WINDOW_FRAMED, 1},
    };
    Make();
    const UCHAR sub = 0x20;
    const UCHAR value[4] = {0x44, 0x33, 0x22, 0x11};
    // The miss counter keeps rising over the loop, so each case is compared with the value left by
    // the one before.
    unsigned missed = 0;
    for (const Case& c : cases) {
        Config config = SmallWindow(0, false);
        config[c.offset] = c.value;
        ASSERT_EQ(RES_OK, host->OpenWindow(config.data())) << c.what;
        const UCHAR framedSub[2] = {0x20, 0};
        const bool framed = config[HOST_WINDOW_FRAMED] != 0;
        // The framed case needs a two-byte sub-address to get past the controller's own check.
        // RES_OK is expected even for a lost write, as the controller gets no answer from the
        // chip.
        EXPECT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, framed ? framedSub : &sub, framed ? 2 : 1, value, 4))
            << c.what;
        EXPECT_TRUE(chip.Accesses().empty()) << c.what;
        EXPECT_LT(missed, chip.Missed()) << c.what;
        missed = chip.Missed();
        // The slot has to be free again before the next case can open window 0.
        ASSERT_EQ(RES_OK, host->CloseWindow(HOST_WINDOW_SMALL, 0));
    }
    Open(SmallWindow(0, false));
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_EQ((std::vector<Access>{{true, 0, 0x20, 0x11223344u}}), chip.Accesses());

    // A chip-select pin taken back by the GPIO block, or a bus clock parked
    // under an open window, loses the cycle as well.
    card.model.Gpio().Reg(sim::GpioBlock550x::kFunctionSelect).Set(0);
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_EQ(1u, chip.Accesses().size()) << "the revision-2 controller does not select the window again";
    // The clock is lowered on the step from 1 to 2, and the controller starts in state 0, so state
    // 1 has to be entered first.
    ASSERT_EQ(RES_OK, host->SetPowerState(1));
    ASSERT_EQ(RES_OK, host->SetPowerState(2));
    const UCHAR read = 0x20;
    UCHAR data[4] = {};
    // Entering state 2 dropped the selection, so this read programs the window and hands over pin
    // 17 again. That leaves the parked clock as the reason the chip does not answer.
    ASSERT_EQ(RES_OK, host->WindowRead(HOST_WINDOW_SMALL, 0, &read, 1, data, 4));
    EXPECT_EQ((std::array<UCHAR, 4>{}), (std::array<UCHAR, 4>{data[0], data[1], data[2], data[3]}))
        << "a read on the parked clock floats low";
    ASSERT_EQ(RES_OK, host->SetPowerState(1));
    ASSERT_EQ(RES_OK, host->WindowRead(HOST_WINDOW_SMALL, 0, &read, 1, data, 4));
    // 0x11 is the top byte of the 0x11223344 written at offset 0x20 before the pin was taken away.
    EXPECT_EQ(0x11, data[3]) << "back on the working clock, the window selected and its pin handed over again";
}

TEST_F(HostPortController550xTest, BlockThatNeverLeavesResetEndsTheAccessWithATimeout) {
    // Revision 0 is needed here: it is the one that waits for a reset before an access.
    Make(0);
    Open(SmallWindow(0, false));
    // Set after the window is open; opening does not touch the block and would succeed either way.
    block.SetNeverReady(true);
    const UCHAR sub = 0;
    UCHAR value[4] = {};
    EXPECT_EQ(RES_TIMEOUT, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_EQ(RES_TIMEOUT, host->WindowRead(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_TRUE(chip.Accesses().empty()) << "nothing reaches a block stuck in reset";
    block.SetNeverReady(false);
    // A timeout leaves the window open and nothing selected, so the next access simply tries the
    // reset again.
    EXPECT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
}

TEST_F(HostPortController550xTest, PowerHookLowersTheClockAndForgetsTheSelection) {
    Make(2);
    Open(SmallWindow(0, false));
    // Moves the state from the initial 0 to 1; without it the later step to 2 would leave the
    // clock running.
    ASSERT_EQ(RES_OK, host->SetPowerState(1));
    const UCHAR sub = 0;
    const UCHAR value[4] = {};
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    ASSERT_EQ(RES_OK, host->SetPowerState(2));
    EXPECT_EQ(10u, BusClock());
    const unsigned resets = block.Resets();
    // Zeroed so that a later non-zero value can come only from programming the window again.
    block.Reg(HostBlock::kSmallTiming).Set(0);
    ASSERT_EQ(RES_OK, host->SetPowerState(1));
    EXPECT_EQ(host->OperatingFrequency(), BusClock()) << "a window is open";
    // Waking from state 2 resets the block once, on any revision.
    EXPECT_EQ(resets + 1, block.Resets());
    ASSERT_EQ(RES_OK, host->WindowWrite(HOST_WINDOW_SMALL, 0, &sub, 1, value, 4));
    EXPECT_NE(0u, block.Reg(HostBlock::kSmallTiming).Value()) << "window reprogrammed after the power cycle";
    // 3 is the highest state the hook knows.
    EXPECT_EQ(RES_NOT_SUPPORTED, host->SetPowerState(4));
}

TEST_F(HostPortController550xTest, MissingObjectsLeaveTheControllerUnconstructed) {
    // The other objects are valid, so the missing register file alone must keep the status from
    // turning to RES_OK.
    CHostPortController550x bare(nullptr, &gpio, &clocks, &card.os, 2);
    EXPECT_EQ(RES_NOT_INITIALIZED, bare.Status());
    EXPECT_EQ(RES_NOT_INITIALIZED, bare.OpenWindow(SmallWindow(0, false).data()));
    EXPECT_EQ(RES_NOT_INITIALIZED, bare.CloseWindow(0, 0));
    EXPECT_EQ(RES_NOT_INITIALIZED, bare.SetPowerState(1));
}

} // namespace
