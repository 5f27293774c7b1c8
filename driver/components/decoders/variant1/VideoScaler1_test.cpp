// The variant-1 video scaler and stream port on the external chip model:
// the records, the window checks, the pixel clock and line count, the
// horizontal and vertical scales, the VBI window and line table, the
// re-initialisation, and the port's configuration, mode and flag.
#include "driver/components/decoders/variant1/VideoScaler1.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/tests/HookedBus.h"
#include "driver/components/decoders/variant1/VideoPort1.h"
#include "driver/components/decoders/variant1/VideoScaler1Registers.h"

namespace ocq::decoder_test {
namespace {

using sim::RegisterWrite;

// Below 15, so it has a place in the record table; 7 and 9 are used further down as instances
// without a record and must stay different from it.
constexpr ULONG kInstance = 2;
// An id that VideoScaler1_Create accepts. The bytes expected at SCALER1_REG_CLOCK_CONFIG are
// chosen by this id, so another value needs other expected bytes in the clock test.
constexpr ULONG kConfig = 32110;

class VideoScaler1Test : public DecoderChipTest {
protected:
    // Leaves the fixed clock at 0, so window and output size decide between 27 and 54 MHz. The
    // asserts return from this helper only; the calling test carries on after a failure here.
    void Create(ULONG linePeriod = 64000) {
        ASSERT_EQ(RES_OK, VideoScaler1_Create(kInstance, &rig.busTable, &kConfig));
        const VideoScaler1Timing timing = {0, linePeriod};
        ASSERT_EQ(RES_OK, VideoScaler1_SetTiming(kInstance, &timing));
    }
    UCHAR Reg(uint16_t reg) { return rig.chip.Register(reg); }
    // Reads two registers as one number, low byte first: the bytes 0x00, 0x04 at
    // SCALER1_REG_FACTOR read as 1024.
    ULONG Word(uint16_t reg) { return rig.chip.RegisterWord(reg, 2); }
    // Gives the bytes in address order, for tables and for register pairs that are compared byte
    // by byte rather than as a number.
    std::vector<UCHAR> Run(uint16_t reg, size_t count) {
        std::vector<UCHAR> bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(Reg(static_cast<uint16_t>(reg + i)));
        return bytes;
    }
    // Builds the expected line table: the fill byte on the leading entries, 0xff on the rest. The
    // count must not exceed the table's 24 entries, or the fill would run past the vector.
    static std::vector<UCHAR> LineTable(size_t filled) {
        std::vector<UCHAR> table(VIDEO_SCALER1_VBI_TABLE_SIZE, 0xff);
        std::fill(table.begin(), table.begin() + (long)filled, VIDEO_SCALER1_VBI_FILL);
        return table;
    }

    // The record keeps the bus pointer it was created with, so the rig has to outlive the scaler
    // calls made through it.
    ExternalChipRig rig;
};

// A new line period is taken by the chip with the update pulse; a timing
// call that failed before its pulse leaves the change for the next call.
TEST_F(VideoScaler1Test, ALinePeriodChangeThatFailedIsPulsedByTheNextTiming) {
    // The record is given the hooked table instead of the rig's own, so that a single register's
    // writes can be made to fail while the rig still logs what the chip receives.
    HookedBus bus(&rig.busTable);
    ASSERT_EQ(RES_OK, VideoScaler1_Create(kInstance, &bus.table, &kConfig));
    const VideoScaler1Timing pal = {0, 64000}, ntsc = {0, 63556};
    ASSERT_EQ(RES_OK, VideoScaler1_SetTiming(kInstance, &pal));
    // Counts writes to the control register after the mark. A timing call writes it once in any
    // case and twice more for the update pulse, so 1 means no pulse and 3 means one pulse.
    auto pulses = [&](size_t mark) {
        size_t count = 0;
        for (const RegisterWrite& write : rig.WritesSince(mark))
            if (write.reg == SCALER1_REG_CONTROL) ++count;
        return count;
    };
    size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoScaler1_SetTiming(kInstance, &pal));
    EXPECT_EQ(1u, pulses(mark)) << "the same period: the control byte only, no pulse";

    // The clock enable register is written before the pulse, so this failure leaves the new period
    // unpulsed. The retry passes the same period, and must still see it as a change.
    bus.FailWritesTo(SCALER1_REG_CLOCK_ENABLE, RES_BUS_FAILURE);
    EXPECT_NE(RES_OK, VideoScaler1_SetTiming(kInstance, &ntsc));
    // Lifts the injected failure, so the retry below can run to its end.
    bus.FailWritesTo(0, RES_OK);
    mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoScaler1_SetTiming(kInstance, &ntsc));
    EXPECT_EQ(3u, pulses(mark)) << "the control byte and the update pulse's two writes";
    EXPECT_EQ(63556u, VideoScaler1_Find(kInstance)->LinePeriodNs);
}

TEST_F(VideoScaler1Test, CreateInitialisesTheScalerAndAnInstanceKeepsOneRecord) {
    const ULONG bad = 1234, zero = 0;
    // The table holds instances 0 to 14, so 15 is the first one outside it.
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_Create(15, &rig.busTable, &kConfig));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_Create(kInstance, nullptr, &kConfig));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_Create(kInstance, &rig.busTable, &zero));
    EXPECT_EQ(VIDEO_SCALER1_UNKNOWN_CONFIG, VideoScaler1_Create(kInstance, &rig.busTable, &bad));
    // All four refusals must come before the first transfer; a rejected create leaves the chip as
    // it was.
    EXPECT_EQ(0u, rig.WriteCount());

    ASSERT_EQ(RES_OK, VideoScaler1_Create(kInstance, &rig.busTable, &kConfig));
    // 0x15 has bit 1 clear, so the output starts unmuted.
    EXPECT_EQ(0x15, Reg(SCALER1_REG_OUTPUT_CONTROL));
    EXPECT_EQ(LineTable(23), Run(SCALER1_REG_VBI_LINE_TABLE, 24));
    EXPECT_EQ(0x48, Reg(SCALER1_REG_CONTROL_1A5));
    EXPECT_EQ(std::vector<UCHAR>(17, 0x32), Run(SCALER1_REG_FILTER_TABLE_A, 17));
    EXPECT_EQ(std::vector<UCHAR>(17, 0xfd), Run(SCALER1_REG_FILTER_TABLE_B, 17));
    EXPECT_EQ(std::vector<UCHAR>(17, 0x00), Run(SCALER1_REG_FILTER_TABLE_C, 17));
    VideoScaler1Record* record = VideoScaler1_Find(kInstance);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(720u, record->Window.x1);
    EXPECT_EQ(360u, record->OutputWidth);
    EXPECT_EQ(0x50, record->Control);

    // Opened again without a close: the same record, made afresh.
    record->Decimation = 4;
    // The 4 stored above stands in for state left by an earlier session; it must fall back to the
    // initial 1.
    ASSERT_EQ(RES_OK, VideoScaler1_Create(kInstance, &rig.busTable, &kConfig));
    EXPECT_EQ(record, VideoScaler1_Find(kInstance));
    EXPECT_EQ(1u, record->Decimation);
    // Fourteen more instances fill the 15 records exactly. Had the second create taken a new
    // record for kInstance, the last of these would find none free.
    for (ULONG other = 0; other < 15; ++other) {
        if (other == kInstance) continue;
        EXPECT_EQ(RES_OK, VideoScaler1_Create(other, &rig.busTable, &kConfig)) << other;
    }
    EXPECT_EQ(RES_OK, VideoScaler1_Release(kInstance));
    // Release frees the record at once, so neither a second release nor a size call finds the
    // instance.
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_Release(kInstance));
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_SetOutputSize(kInstance, 240, 320));
}

TEST_F(VideoScaler1Test, AWindowTooSmallIsRefusedWithoutAWrite) {
    Create();
    const size_t mark = rig.WriteCount();
    // Each window fails in one direction only: the first is 69 pixels wide but 280 lines high, the
    // second 690 pixels wide but 3 lines high.
    const VideoScaler1Window narrow = {10, 20, 79, 300}, low = {10, 20, 700, 23};
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetInputWindow(kInstance, &narrow));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetInputWindow(kInstance, &low));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetInputWindow(kInstance, nullptr));
    EXPECT_EQ(mark, rig.WriteCount());
    const VideoScaler1Window other = {0, 0, 720, 480};
    // The window itself is acceptable, so the result can come only from the absent record of
    // instance 7.
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_SetInputWindow(7, &other));
}

TEST_F(VideoScaler1Test, TheClockFollowsTheWindowAndTheLineCountTheLinePeriod) {
    // The expected counts equal the line period times 6.75 MHz: 64 us gives 432, and 63.556 us
    // gives 429.003, cut to 429.
    for (auto [period, lines] : {std::pair<ULONG, ULONG>{64000, 432}, {63556, 429}}) {
        Create(period);
        // The size is set first so that the window calls below choose the clock against a width of
        // 720 rather than the initial 360.
        ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 240, 720));
        // 700 pixels into 720: the 54 MHz clock.
        const VideoScaler1Window small = {10, 22, 710, 262};
        ASSERT_EQ(RES_OK, VideoScaler1_SetInputWindow(kInstance, &small));
        EXPECT_EQ((std::vector<UCHAR>{0x03, 0x3f}), Run(SCALER1_REG_CLOCK_DIVIDER, 2));
        EXPECT_EQ((std::vector<UCHAR>{0xd1, 0x35}), Run(SCALER1_REG_CLOCK_CONFIG, 2));
        EXPECT_EQ(lines, Word(SCALER1_REG_LINE_COUNT)) << period;
        EXPECT_EQ(0x01, Reg(SCALER1_REG_CLOCK_ENABLE));
        EXPECT_EQ(0x60, Reg(SCALER1_REG_CLOCK_SELECT));
        EXPECT_EQ(VIDEO_SCALER1_CLOCK_54MHZ, VideoScaler1_Find(kInstance)->PixelClock);
        // The full line and enough lines: back to 27 MHz.
        const VideoScaler1Window large = {0, 22, 720, 262};
        ASSERT_EQ(RES_OK, VideoScaler1_SetInputWindow(kInstance, &large));
        EXPECT_EQ(0x00, Reg(SCALER1_REG_CLOCK_ENABLE));
        EXPECT_EQ(0x00, Reg(SCALER1_REG_CLOCK_SELECT));
        // Frees the record so that the next period starts from a new one, not from the window and
        // clock of this pass.
        ASSERT_EQ(RES_OK, VideoScaler1_Release(kInstance));
    }
}

TEST_F(VideoScaler1Test, HorizontalAndVerticalScales) {
    Create();
    const VideoScaler1Window window = {0, 20, 720, 260};
    ASSERT_EQ(RES_OK, VideoScaler1_SetInputWindow(kInstance, &window));
    ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 240, 360));
    // 7200 / 360 is 20 tenths, so the decimation is 2. The remaining ratio, 720 / (2 * 360), is 1,
    // which the factor register holds as 1024, with half of it in the second register.
    EXPECT_EQ(2, Reg(SCALER1_REG_DECIMATION));
    EXPECT_EQ((std::vector<UCHAR>{0x00, 0x04}), Run(SCALER1_REG_FACTOR, 2));
    EXPECT_EQ(512u, Word(SCALER1_REG_HALF_FACTOR));
    EXPECT_EQ(720u, Word(SCALER1_REG_SPAN));
    EXPECT_EQ(360u, Word(SCALER1_REG_WIDTH));
    EXPECT_EQ((std::vector<UCHAR>{0x02, 0xaa}), Run(SCALER1_REG_FILTER_ENTRY, 2));
    // The vertical scale also counts 1024 as one to one: 240 lines into 240 give 1024, and 240
    // into 120 give 2048 below.
    EXPECT_EQ(1024u, Word(SCALER1_REG_VERTICAL_SCALE));
    EXPECT_EQ(0x70, Reg(SCALER1_REG_VERTICAL_MODE)) << "as many lines out as in";
    EXPECT_EQ(0x22, Reg(SCALER1_REG_VERTICAL_CONTROL));
    EXPECT_EQ(20u, Word(SCALER1_REG_Y0));
    EXPECT_EQ(0x8000u | 260, Word(SCALER1_REG_Y1));
    EXPECT_EQ(240u, Word(SCALER1_REG_HEIGHT));

    ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 120, 320));
    EXPECT_EQ(2, Reg(SCALER1_REG_DECIMATION)) << "7200 / 320 = 22 tenths, rounded down";
    // Decimation by 2 leaves 360 pixels for 320, a ratio of 1.125, and 1.125 * 1024 is 1152.
    EXPECT_EQ(1152u, Word(SCALER1_REG_FACTOR));
    EXPECT_EQ(2048u, Word(SCALER1_REG_VERTICAL_SCALE));
    EXPECT_EQ(0x60, Reg(SCALER1_REG_VERTICAL_MODE));
    // 720 into 280: 25.7 tenths round up to 3.
    ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 120, 280));
    EXPECT_EQ(3, Reg(SCALER1_REG_DECIMATION));
    EXPECT_EQ((std::vector<UCHAR>{0x03, 0x52}), Run(SCALER1_REG_FILTER_ENTRY, 2));
    // The width divides the horizontal scale, so zero has to be refused before the calculation.
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetOutputSize(kInstance, 120, 0));

    // Pan only without decimation; it moves the window by the offset.
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetPan(kInstance, 1, 40, 1200));
    // 720 into 720 brings the decimation back to 1, which pan requires; the zero factor is then
    // the only reason for the next refusal.
    ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 120, 720));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetPan(kInstance, 1, 40, 0));
    ASSERT_EQ(RES_OK, VideoScaler1_SetPan(kInstance, 1, 40, 1200));
    EXPECT_EQ(3, Reg(SCALER1_REG_PAN_MODE));
    // The offset moves the left edge from 0 to 40 while the right edge stays at 720, leaving a
    // span of 680. The caller's factor replaces the calculated one.
    EXPECT_EQ(40u, Word(SCALER1_REG_X0));
    EXPECT_EQ(680u, Word(SCALER1_REG_SPAN));
    EXPECT_EQ(1200u, Word(SCALER1_REG_FACTOR));
    // Switching pan off goes back to the window kept in the record: left edge 0, and the
    // calculated factor of 1024 for 720 into 720.
    ASSERT_EQ(RES_OK, VideoScaler1_SetPan(kInstance, 0, 0, 0));
    EXPECT_EQ(0, Reg(SCALER1_REG_PAN_MODE));
    EXPECT_EQ(0u, Word(SCALER1_REG_X0));
    EXPECT_EQ(1024u, Word(SCALER1_REG_FACTOR));
}

TEST_F(VideoScaler1Test, TheVbiWindowAndItsLineTable) {
    Create();
    // Both end lines count: 10 to 21 is 12 lines, which selects the table kind with 18 fill bytes.
    const VideoScaler1Window twelve = {0, 10, 720, 21};
    size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoScaler1_SetVbiWindow(kInstance, 1, &twelve, 720));
    EXPECT_EQ(LineTable(18), Run(SCALER1_REG_VBI_LINE_TABLE, 24));
    EXPECT_EQ(1024u, Word(SCALER1_REG_VBI_FACTOR));
    EXPECT_EQ(720u, Word(SCALER1_REG_VBI_SPAN));
    EXPECT_EQ(0x8000u | 21, Word(SCALER1_REG_VBI_Y1));
    EXPECT_EQ(12u, Word(SCALER1_REG_VBI_LINES));
    EXPECT_EQ(0x70, Reg(SCALER1_REG_CONTROL)) << "VBI on, after the update pulse";
    EXPECT_GT(rig.WriteCount(), mark);

    // A window that needs the faster clock than the one running is refused.
    const VideoScaler1Window half = {0, 10, 300, 30};
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetVbiWindow(kInstance, 1, &half, 720));
    // The line table is written before the clock check, so the refused call has already changed
    // it: 10 to 30 is 21 lines, which takes the kind with 23 fill bytes.
    EXPECT_EQ(LineTable(23), Run(SCALER1_REG_VBI_LINE_TABLE, 24));
    const VideoScaler1Window reversed = {100, 30, 50, 10};
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetVbiWindow(kInstance, 1, &reversed, 720));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoScaler1_SetVbiWindow(kInstance, 1, &twelve, 0));
    // A null window gives the not-found code here, whereas VideoScaler1_SetInputWindow answers a
    // null window with the bad-argument code.
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_SetVbiWindow(kInstance, 1, nullptr, 720));

    mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoScaler1_SetVbiWindow(kInstance, 0, &twelve, 720));
    // Only bit 5, the VBI enable, goes away: 0x70 becomes 0x50, the control byte's initial value.
    EXPECT_EQ(0x50, Reg(SCALER1_REG_CONTROL));
}

TEST_F(VideoScaler1Test, ReinitWritesBackWhatTheRecordKeepsAndMuteTogglesItsBit) {
    Create();
    // 704 pixels into a width of 704 keep the decimation at 1, without which the pan call below
    // would be refused.
    const VideoScaler1Window window = {8, 22, 712, 262};
    ASSERT_EQ(RES_OK, VideoScaler1_SetInputWindow(kInstance, &window));
    ASSERT_EQ(RES_OK, VideoScaler1_SetOutputSize(kInstance, 240, 704));
    ASSERT_EQ(RES_OK, VideoScaler1_SetPan(kInstance, 1, 40, 1100));
    const VideoScaler1Window vbi = {0, 10, 720, 21};
    ASSERT_EQ(RES_OK, VideoScaler1_SetVbiWindow(kInstance, 1, &vbi, 720));

    // The chip lost its registers while powered down.
    for (uint16_t reg = 0x0180; reg <= 0x01dc; ++reg) rig.chip.SetRegister(reg, 0);
    // The range ends on the last byte of filter table C, 0x0225 + 16, so the filter bytes checked
    // later must come from the re-initialisation.
    for (uint16_t reg = 0x0200; reg <= 0x0235; ++reg) rig.chip.SetRegister(reg, 0);
    for (uint16_t reg = 0x0320; reg <= 0x032d; ++reg) rig.chip.SetRegister(reg, 0);
    ASSERT_EQ(RES_OK, VideoScaler1_Reinit(kInstance));
    EXPECT_EQ(0u, VideoScaler1_Find(kInstance)->Reinitialising);
    EXPECT_EQ(22u, Word(SCALER1_REG_Y0));
    EXPECT_EQ(240u, Word(SCALER1_REG_HEIGHT));
    EXPECT_EQ(3, Reg(SCALER1_REG_PAN_MODE));
    // 8 from the window plus 40 from the pan. Without the pan re-applied this would read 8, and
    // the factor 1024 instead of 1100.
    EXPECT_EQ(48u, Word(SCALER1_REG_X0)) << "the pan's offset again";
    EXPECT_EQ(1100u, Word(SCALER1_REG_FACTOR));
    EXPECT_EQ(12u, Word(SCALER1_REG_VBI_LINES));
    EXPECT_EQ(0x15, Reg(SCALER1_REG_OUTPUT_CONTROL));
    EXPECT_EQ(std::vector<UCHAR>(17, 0x32), Run(SCALER1_REG_FILTER_TABLE_A, 17));

    ASSERT_EQ(RES_OK, VideoScaler1_SetMute(kInstance, 1));
    // Mute changes bit 1 alone, 0x15 to 0x17 and back, so the other output control bits survive.
    EXPECT_EQ(0x17, Reg(SCALER1_REG_OUTPUT_CONTROL));
    ASSERT_EQ(RES_OK, VideoScaler1_SetMute(kInstance, 0));
    EXPECT_EQ(0x15, Reg(SCALER1_REG_OUTPUT_CONTROL));
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_SetMute(9, 1));
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoScaler1_Reinit(9));
}

TEST_F(VideoScaler1Test, TheStreamPortWritesItsConfigurationModeAndFlag) {
    // Eight different values, so a swapped or misplaced byte shows in the write log.
    const UCHAR config[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(VIDEO_SCALER1_NOT_FOUND, VideoPort1_Create(15, &rig.busTable, config));
    EXPECT_EQ(VIDEO_SCALER1_BAD_ARGUMENT, VideoPort1_Create(kInstance, &rig.busTable, nullptr));
    const uint64_t transfers = rig.chip.WriteTransfers();
    ASSERT_EQ(RES_OK, VideoPort1_Create(kInstance, &rig.busTable, config));
    // Counted from the rig's first write, so this also shows that the two refused creates sent
    // nothing.
    EXPECT_EQ((std::vector<RegisterWrite>{{0x0570, 1}, {0x0571, 2}, {0x0572, 3}, {0x0573, 4},
                                          {0x0578, 5}, {0x0579, 6}, {0x057a, 7}, {0x057b, 8}}),
              rig.WritesSince(0));
    // Registers 0x0573 and 0x0578 are not adjacent, so the eight bytes need two transfers of four.
    EXPECT_EQ(transfers + 2, rig.chip.WriteTransfers());

    // Bits outside the port's own are set beforehand; mode 2 must add only bit 0 to 0x80, and the
    // flag only bit 1 to 0x41.
    rig.chip.SetRegister(PORT1_REG_MODE, 0x80);
    rig.chip.SetRegister(PORT1_REG_FLAG, 0x41);
    ASSERT_EQ(RES_OK, VideoPort1_SetMode(kInstance, 2));
    EXPECT_EQ(0x81, Reg(PORT1_REG_MODE));
    ASSERT_EQ(RES_OK, VideoPort1_SetFlag(kInstance, 1));
    EXPECT_EQ(0x43, Reg(PORT1_REG_FLAG));
    EXPECT_EQ(VIDEO_PORT1_BAD_MODE, VideoPort1_SetMode(kInstance, 3));
    EXPECT_EQ(VIDEO_PORT1_NOT_FOUND, VideoPort1_SetFlag(9, 1));

    for (uint16_t reg = 0x0570; reg < 0x057c; ++reg) rig.chip.SetRegister(reg, 0);
    rig.chip.SetRegister(PORT1_REG_MODE, 0);
    rig.chip.SetRegister(PORT1_REG_FLAG, 0x41);
    // Restore must replay the mode and flag set through the calls above as well as the bytes given
    // at creation; 0x41 again becomes 0x43.
    ASSERT_EQ(RES_OK, VideoPort1_Restore(kInstance));
    EXPECT_EQ(8, Reg(0x057b));
    EXPECT_EQ(0x01, Reg(PORT1_REG_MODE));
    EXPECT_EQ(0x43, Reg(PORT1_REG_FLAG));
    ASSERT_EQ(RES_OK, VideoPort1_Release(kInstance));
    EXPECT_EQ(VIDEO_PORT1_NOT_FOUND, VideoPort1_Restore(kInstance));
}

} // namespace
} // namespace ocq::decoder_test
