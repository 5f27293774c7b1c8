// The variant-1 output unit on the external chip model: open and close, the
// formatter programmed from a format slot, port sources, modes and enables,
// the VBI port select and the power states.
#include "driver/components/decoders/variant1/VideoOutput1.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant1/VideoOutput1Registers.h"

namespace ocq::decoder_test {
namespace {

using sim::RegisterWrite;

// Instance 4 is a usable unit number. The tests pass 15 where they need an instance that has no
// bus handle.
constexpr ULONG kInstance = 4;

class VideoOutput1Test : public DecoderChipTest {
protected:
    // The index starts at 99 so that both outcomes show: a good open must store the instance
    // number in it, and a refused one must leave the 99 alone.
    RESULT Open(const ULONG* codes = nullptr) {
        VideoOutput1OpenParams params = {&settings, codes};
        ULONG index = 99;
        RESULT result = VideoOutput1_Open(&index, kInstance, &rig.busTable, &params);
        EXPECT_EQ(result == RES_OK ? kInstance : 99u, index);
        return result;
    }
    UCHAR Reg(uint16_t reg) { return rig.chip.Register(reg); }
    // Searches the write log from the mark on, so it also catches a write that stores the value
    // the register already held, which a read through Reg would miss.
    bool Touched(size_t mark, uint16_t reg) {
        for (const RegisterWrite& write : rig.WritesSince(mark))
            if (write.reg == reg) return true;
        return false;
    }

    ExternalChipRig rig;
    // The pair {2, 0} holds the modes of ports 1 and 2, and 0x5A is the level; the open test reads
    // both back. A test that needs another setting must change this member before it calls Open.
    VideoOutput1Settings settings = {2, {0, 0}, {2, 0}, 0x5A, 1, 0};
};

TEST_F(VideoOutput1Test, OpenResetsThePinsPortsAndFormatterThenAppliesTheSettings) {
    VideoOutput1Settings bad = settings;
    // Control mode 2 is out of range, and the same bad settings stay in use for the calls below.
    // Instance 15 still answers with the bus-handle error, so the instance is checked before the
    // settings.
    bad.ControlMode = 2;
    VideoOutput1OpenParams params = {&bad, nullptr};
    ULONG index = 0;
    EXPECT_EQ(RES_INVALID_ARG, VideoOutput1_Open(&index, kInstance, &rig.busTable, &params));
    EXPECT_EQ(0u, VideoOutput1_Unit(kInstance)->Open) << "a refused open leaves the unit closed";
    EXPECT_EQ(RES_NO_BUS_HANDLE, VideoOutput1_Open(&index, 15, &rig.busTable, &params));
    EXPECT_EQ(RES_INVALID_ARG, VideoOutput1_Open(&index, kInstance, nullptr, &params));

    ASSERT_EQ(RES_OK, Open());
    // All three disable bits are set after an open, so the ports start disabled until something
    // enables them.
    EXPECT_EQ(0x07, Reg(OUTPUT1_REG_PORT_DISABLE) & 0x07);
    EXPECT_EQ(0x5A, Reg(OUTPUT1_REG_LEVEL)) << "the level replaces the reset value";
    EXPECT_EQ(0xCC, Reg(0x04B3));
    EXPECT_EQ(0x04, Reg(0x04B2) & 0x0C) << "control mode 1: output pins in mode 2";
    EXPECT_EQ(0x02, Reg(OUTPUT1_REG_PORT_MODE)) << "port 1 mode 2, port 2 mode 0";
    EXPECT_EQ(0x40, Reg(OUTPUT1_REG_PORT_MODE_BITS)) << "port 2's mode-0 bit";
    // The reset writes 6 to the upper field and 3 to the lower two bits: 6 << 2 | 3 = 0x1B. In the
    // next register 6 sits in the upper nibble, giving 0x60.
    EXPECT_EQ(0x1B, Reg(OUTPUT1_REG_FORMATTER_42));
    EXPECT_EQ(0x60, Reg(OUTPUT1_REG_FORMATTER_43));
    EXPECT_EQ(0x0F, Reg(OUTPUT1_REG_FORMATTER_6B));
    // The mask drops bit 7, which is the slot-zero flag and not part of the code. Open got no code
    // table here, so the built-in one applies.
    EXPECT_EQ(10, Reg(OUTPUT1_REG_FORMAT) & 0x3F) << "slot 1's built-in code";
    // A unit that is already open refuses a second open; it has to be closed first, as the last
    // lines of this test do.
    EXPECT_EQ(RES_NULL_TABLE, Open());

    EXPECT_EQ(RES_OK, VideoOutput1_Close(kInstance));
    EXPECT_EQ(0x07, Reg(OUTPUT1_REG_PORT_DISABLE) & 0x07);
    EXPECT_EQ(RES_NOT_INITIALIZED, VideoOutput1_Close(kInstance));
    EXPECT_EQ(RES_NOT_INITIALIZED, VideoOutput1_SetPortMode(kInstance, 1, 0));
    EXPECT_EQ(RES_OK, Open());
}

TEST_F(VideoOutput1Test, FormatCode34ProgramsSmallSizesOnEveryChannel) {
    // Slot 3 holds code 34 and slot 0 holds code 48, the two slots selected below. A mix-up of
    // slot number and code would therefore program visibly different values.
    const ULONG codes[VIDEO_OUTPUT1_SLOTS] = {48, 10, 14, 34, 18, 32, 33, 34, 35};
    ASSERT_EQ(RES_OK, Open(codes));
    // Bit 3 is set by hand so that the later check for 0x00 proves the formatter cleared the
    // register, and did not merely find it at zero.
    rig.chip.SetRegister(OUTPUT1_REG_CHANNEL0_CONTROL, 0x08);
    const size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoOutput1_SelectFormatSlot(kInstance, 3));
    // The strobe must go to 0 before any other register of the slot change is written, hence the
    // check on the first write after the mark.
    EXPECT_EQ((RegisterWrite{OUTPUT1_REG_STROBE, 0}), rig.WritesSince(mark).front());
    EXPECT_EQ(34, Reg(OUTPUT1_REG_FORMAT)) << "code 34, not slot 0";
    EXPECT_EQ(0, Reg(OUTPUT1_REG_FORMAT_FLAG));
    // All six sizes 64.
    EXPECT_EQ(87, Reg(OUTPUT1_REG_HORIZONTAL));
    // H1 = 64 gives 64 >> 4 = 4 in the low bits, and the H1 mode 2 sits in the top two bits: 0x80
    // | 4 = 0x84. V1 has mode 0, so its register reads plain 0x04.
    EXPECT_EQ(0x84, Reg(OUTPUT1_REG_H1));
    // The upper nibble is H1's low part, 64 & 15 = 0, and the lower nibble is H2's high part, 64
    // >> 6 = 1.
    EXPECT_EQ(0x01, Reg(OUTPUT1_REG_H1_H2));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_H2));
    EXPECT_EQ(16, Reg(OUTPUT1_REG_H3));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_H3_LOW));
    EXPECT_EQ(60, Reg(OUTPUT1_REG_VERTICAL));
    EXPECT_EQ(0x04, Reg(OUTPUT1_REG_V1));
    EXPECT_EQ(0x01, Reg(OUTPUT1_REG_V1_V2));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_V2));
    EXPECT_EQ(16, Reg(OUTPUT1_REG_V3));
    // Every channel in mode 0: select nibbles 1, 2, 4, 8; masks 14, 13, 11, 7.
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_CHANNEL_MODES));
    // The even channel of a pair takes the upper nibble: channel 0 selects 1 and channel 1 selects
    // 2, giving 0x12. The masks are packed the same way, 14 and 13 giving 0xED.
    EXPECT_EQ(0x12, Reg(OUTPUT1_REG_SELECT_01));
    EXPECT_EQ(0x48, Reg(OUTPUT1_REG_SELECT_23));
    EXPECT_EQ(0xED, Reg(OUTPUT1_REG_MASK_01));
    EXPECT_EQ(0xB7, Reg(OUTPUT1_REG_MASK_23));
    // Size 2 for channels 0, 1 and 2 lands at bits 5, 3 and 1: 0x40 | 0x10 | 0x04 = 0x54. Bit 0 is
    // the top bit of channel 3's size, whose low two bits are in the next register, 2 << 6 = 0x80.
    EXPECT_EQ(0x54, Reg(OUTPUT1_REG_SIZE_012)) << "sizes 2, 2, 2 and channel 3's bit 2 clear";
    EXPECT_EQ(0x80, Reg(OUTPUT1_REG_SIZE_3));
    EXPECT_EQ(0, Reg(OUTPUT1_REG_PACKING));
    EXPECT_EQ(255, Reg(OUTPUT1_REG_FORMATTER_5F));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_CHANNEL0_CONTROL));

    // Slot 0 (code 48): channel 2 on, channel 3 in mode 2, the rest off.
    ASSERT_EQ(RES_OK, VideoOutput1_SelectFormatSlot(kInstance, 0));
    EXPECT_EQ(0x80 | 48, Reg(OUTPUT1_REG_FORMAT));
    EXPECT_EQ(0x80, Reg(OUTPUT1_REG_FORMAT_FLAG));
    // Channel 0 is in the top two bits, so modes 3, 3, 0, 2 read 11 11 00 10 in binary, which is
    // 0xF2.
    EXPECT_EQ(0xF2, Reg(OUTPUT1_REG_CHANNEL_MODES));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_SELECT_01));
    EXPECT_EQ(0x48, Reg(OUTPUT1_REG_SELECT_23));
    EXPECT_EQ(0xFF, Reg(OUTPUT1_REG_MASK_01));
    EXPECT_EQ(0xB7, Reg(OUTPUT1_REG_MASK_23));
    // Channel 2's size gives 2 << 1 = 4. Channel 3's size 4 has only its top bit set, which adds 1
    // here and leaves the register with its low bits at 0.
    EXPECT_EQ(0x05, Reg(OUTPUT1_REG_SIZE_012)) << "channel 2 size 2, channel 3 size 4";
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_SIZE_3));
    // 350 and 240 everywhere.
    EXPECT_EQ(0x80 | (350 >> 4), Reg(OUTPUT1_REG_H1));
    EXPECT_EQ(240 >> 2, Reg(OUTPUT1_REG_V3));
    // The slots run from 0 to 8, so 9 is the first number refused.
    EXPECT_EQ(RES_INVALID_ARG, VideoOutput1_SelectFormatSlot(kInstance, 9));
}

// Every format code of the formatter's code table, read back from the chip's
// registers: the three horizontal and vertical values, each channel's mode
// and the packing value.
TEST_F(VideoOutput1Test, EachFormatCodeProgramsItsSizesChannelModesAndPacking) {
    // N and M are the neutral horizontal and vertical sizes, F the full size and S the small one.
    // The vertical columns use M, F and S, since a code that leaves a size alone keeps 240 there
    // and not 350.
    constexpr ULONG N = 350, M = 240, F = 512, S = 64;
    struct Case {
        ULONG code;
        ULONG h[3], v[3];
        ULONG mode[4];
        ULONG packing;
    };
    // Codes 16 and 20 differ from 18 only in the packing value. Code 32 is the one row whose third
    // size differs between the axes, 512 against 240. Codes 3 and 62 have no entry in the
    // formatter, so all four channels stay off.
    const Case cases[] = {
        {0, {N, N, N}, {M, M, M}, {0, 3, 3, 3}, 0},   {2, {N, N, N}, {M, M, M}, {0, 3, 3, 3}, 0},
        {5, {N, N, N}, {M, M, M}, {3, 0, 3, 3}, 0},   {10, {N, N, N}, {M, M, M}, {3, 3, 0, 3}, 0},
        {12, {N, N, N}, {M, M, M}, {3, 3, 3, 0}, 0},  {16, {F, N, N}, {F, M, M}, {0, 0, 3, 3}, 80},
        {20, {F, N, N}, {F, M, M}, {0, 0, 3, 3}, 80}, {18, {F, N, N}, {F, M, M}, {0, 0, 3, 3}, 0},
        {17, {N, N, F}, {M, M, F}, {3, 3, 0, 0}, 0},  {21, {N, N, F}, {M, M, F}, {3, 3, 0, 0}, 0},
        {24, {N, N, F}, {M, M, F}, {0, 3, 3, 0}, 0},  {32, {S, F, F}, {S, F, M}, {0, 0, 0, 0}, 0},
        {35, {S, S, S}, {S, S, S}, {0, 0, 0, 0}, 0},  {46, {F, S, F}, {F, S, F}, {3, 0, 0, 0}, 0},
        {48, {N, N, N}, {M, M, M}, {3, 3, 0, 2}, 0},  {49, {F, N, N}, {F, M, M}, {3, 0, 0, 2}, 0},
        {50, {N, N, N}, {M, M, M}, {1, 3, 0, 2}, 0},  {51, {F, N, N}, {F, M, M}, {1, 0, 0, 2}, 0},
        {63, {N, N, N}, {M, M, M}, {3, 3, 3, 2}, 0},  {3, {N, N, N}, {M, M, M}, {3, 3, 3, 3}, 0},
        {62, {N, N, N}, {M, M, M}, {3, 3, 3, 3}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        ULONG codes[VIDEO_OUTPUT1_SLOTS];
        // With the same code in all slots, the slot selected below does not matter, except that it
        // must not be 0, which would add the slot-zero flags.
        for (ULONG& code : codes) code = k.code;
        ASSERT_EQ(RES_OK, Open(codes));
        rig.chip.SetRegister(OUTPUT1_REG_CHANNEL0_CONTROL, 0x08);
        ASSERT_EQ(RES_OK, VideoOutput1_SelectFormatSlot(kInstance, 2));
        // This undoes the split of a size over two registers. For 350 the parts are 21 and 14, and
        // 21 << 4 | 14 = 350; the 0x3F drops the mode bits that share the first register.
        const ULONG h[3] = {(ULONG)(Reg(0x49) & 0x3F) << 4 | Reg(0x4A) >> 4,
                            (ULONG)(Reg(0x4A) & 0x0F) << 6 | Reg(0x4B) >> 2,
                            (ULONG)Reg(0x4C) << 2 | Reg(0x4D) >> 6};
        const ULONG v[3] = {(ULONG)(Reg(0x51) & 0x3F) << 4 | Reg(0x52) >> 4,
                            (ULONG)(Reg(0x52) & 0x0F) << 6 | Reg(0x53) >> 2,
                            (ULONG)Reg(0x54) << 2 | Reg(0x55) >> 6};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(k.h[i], h[i]) << "H" << i + 1;
            EXPECT_EQ(k.v[i], v[i]) << "V" << i + 1;
        }
        for (int ch = 0; ch < 4; ++ch) {
            const ULONG mode = Reg(OUTPUT1_REG_CHANNEL_MODES) >> (6 - 2 * ch) & 3;
            EXPECT_EQ(k.mode[ch], mode) << "channel " << ch;
            const UCHAR select = (ch < 2 ? Reg(0x60) : Reg(0x61)) >> (ch % 2 ? 0 : 4) & 0xF;
            // A channel that is on selects its own bit, so channel 2 gives 4. A channel that is
            // off selects nothing.
            EXPECT_EQ(mode == 3 ? 0u : 1u << ch, select) << "channel " << ch;
        }
        EXPECT_EQ(k.packing, Reg(OUTPUT1_REG_PACKING));
        // The bit set by hand before the selection must be gone when channel 0 runs in mode 0 and
        // must survive in the other modes.
        EXPECT_EQ(k.mode[0] == 0 ? 0 : 0x08, Reg(OUTPUT1_REG_CHANNEL0_CONTROL) & 0x08);
        // Without this close the Open of the next round would be refused, because the unit would
        // still be open.
        EXPECT_EQ(RES_OK, VideoOutput1_Close(kInstance));
    }
}

TEST_F(VideoOutput1Test, PortSourcesFollowTheEnableMask) {
    ASSERT_EQ(RES_OK, Open());
    size_t mark = rig.WriteCount();
    EXPECT_EQ(RES_NOT_SUPPORTED, VideoOutput1_SetPortSource(kInstance, 1, 12));
    EXPECT_EQ(RES_NOT_SUPPORTED, VideoOutput1_SetPortSource(kInstance, 3, 1));
    // The refused source and the refused port must both be caught before the first register write.
    EXPECT_EQ(mark, rig.WriteCount());

    // Both three-bit mux fields start at 7. Source 9 on port 1 clears the low field, leaving 0x38;
    // source 11 on port 2 then puts 3 in the upper one, 3 << 3 = 0x18.
    rig.chip.SetRegister(OUTPUT1_REG_PORT_MUX, 0x3F);
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortSource(kInstance, 1, 9));
    EXPECT_EQ(0x38, Reg(OUTPUT1_REG_PORT_MUX)) << "port 1 mux 0";
    EXPECT_FALSE(Touched(mark, OUTPUT1_REG_FORMAT)) << "code 9 selects no slot";
    EXPECT_FALSE(Touched(mark, OUTPUT1_REG_STROBE));
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortSource(kInstance, 2, 11));
    EXPECT_EQ(0x18, Reg(OUTPUT1_REG_PORT_MUX)) << "port 2 mux 3";

    // Port 2 programmed: mux 4, the source on 0x181.
    ASSERT_EQ(RES_OK, VideoOutput1_SetEnableMask(kInstance, 2));
    // Mask bit 1 stands for port 2, and its mux value 4 reads as 4 << 3 = 0x20. Source 11, which
    // the mux carried as 3 before, now shows as 3 in the source register.
    EXPECT_EQ(0x20, Reg(OUTPUT1_REG_PORT_MUX));
    EXPECT_EQ(3, Reg(OUTPUT1_REG_PORT_SOURCE) & 3);
    mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortSource(kInstance, 2, 3));
    EXPECT_EQ(16, Reg(OUTPUT1_REG_FORMAT) & 0x3F) << "slot 3 selected";
    EXPECT_EQ(0, Reg(OUTPUT1_REG_PORT_SOURCE) & 3);
    EXPECT_EQ(3u, VideoOutput1_Unit(kInstance)->Source[1]);
    mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, VideoOutput1_SetEnableMask(kInstance, 2));
    EXPECT_EQ(mark, rig.WriteCount()) << "an unchanged mask writes nothing";

    ASSERT_EQ(RES_OK, VideoOutput1_DisablePort(kInstance, 2));
    EXPECT_EQ(0x02, Reg(OUTPUT1_REG_PORT_DISABLE) & 0x02);
    ASSERT_EQ(RES_OK, VideoOutput1_EnablePort(kInstance, 2));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_PORT_DISABLE) & 0x02);
    // Ports are numbered from 1, so 0 is refused as an unknown port and not taken as the first
    // one.
    EXPECT_EQ(RES_NOT_SUPPORTED, VideoOutput1_EnablePort(kInstance, 0));
    EXPECT_EQ(RES_NO_BUS_HANDLE, VideoOutput1_EnablePort(15, 1));
}

TEST_F(VideoOutput1Test, PortModesVbiSelectAndPower) {
    settings.Revision = 1;
    ASSERT_EQ(RES_OK, Open());
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortMode(kInstance, 2, 2));
    // Port 2's mode occupies the two bits above port 1's: 2 << 2 | 2 = 0x0A. Port 2 has left mode
    // 0, so the mode-0 bit that Open had set must clear.
    EXPECT_EQ(0x0A, Reg(OUTPUT1_REG_PORT_MODE));
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_PORT_MODE_BITS) & 0x40);
    size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortMode(kInstance, 1, 3));
    EXPECT_FALSE(Touched(mark, OUTPUT1_REG_PORT_MODE_BITS)) << "mode 3 leaves the mode bit";
    EXPECT_EQ(RES_INVALID_ARG, VideoOutput1_SetPortMode(kInstance, 1, 4));

    ASSERT_EQ(RES_OK, VideoOutput1_SelectVbiPort(kInstance, 2));
    // The revision decides which register takes the select. Port 2 sets bit 3 and leaves bit 1
    // clear, and the register of other revisions stays untouched.
    EXPECT_EQ(0x08, Reg(OUTPUT1_REG_VBI_SELECT_REV1) & 0x0A) << "revision 1's pair";
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_VBI_SELECT));
    EXPECT_EQ(RES_INVALID_ARG, VideoOutput1_SelectVbiPort(15, 1));
    EXPECT_EQ(RES_NOT_SUPPORTED, VideoOutput1_SelectVbiPort(kInstance, 3));

    // Power: 1 programs the formatter without the code table for port 2's
    // source as slot; 0 resets and selects that slot with its code.
    ASSERT_EQ(RES_OK, VideoOutput1_SetPortSource(kInstance, 2, 5));
    ASSERT_EQ(RES_OK, VideoOutput1_SetPower(kInstance, 1));
    // The value 3 in each of the four two-bit mode fields gives 0xFF.
    EXPECT_EQ(0xFF, Reg(OUTPUT1_REG_CHANNEL_MODES)) << "every channel off";
    mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoOutput1_SetPower(kInstance, 1));
    // Asking for the state the unit is already in must not reach the bus.
    EXPECT_EQ(mark, rig.WriteCount());
    ASSERT_EQ(RES_OK, VideoOutput1_SetPower(kInstance, 3));
    EXPECT_EQ(mark, rig.WriteCount()) << "off changes no register";
    // The level is cleared behind the driver's back, so that finding 0x5A after power state 0
    // proves the driver wrote it again from its settings.
    rig.chip.SetRegister(OUTPUT1_REG_LEVEL, 0);
    ASSERT_EQ(RES_OK, VideoOutput1_SetPower(kInstance, 0));
    EXPECT_EQ(0x5A, Reg(OUTPUT1_REG_LEVEL));
    EXPECT_EQ(32, Reg(OUTPUT1_REG_FORMAT) & 0x3F) << "slot 5's code";
    EXPECT_EQ(0x00, Reg(OUTPUT1_REG_CHANNEL_MODES));

    ASSERT_EQ(RES_OK, VideoOutput1_Strobe(kInstance));
    // The strobe value 1 is compared with the last entry of the whole log, so nothing may be
    // written after it.
    EXPECT_EQ((RegisterWrite{OUTPUT1_REG_STROBE, 1}), rig.WritesSince(0).back());
    mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoOutput1_SetFormatterTest(&rig.busTable));
    EXPECT_EQ(0x20, Reg(OUTPUT1_REG_SIZE_3) & 0x20);
    // Each mask covers more bits than the expected value has, so these checks also require the
    // neighbouring bits to be clear: bit 2 here, bits 2 and 3 in the next register.
    EXPECT_EQ(0x08, Reg(OUTPUT1_REG_TEST_66) & 0x0C);
    EXPECT_EQ(0x12, Reg(OUTPUT1_REG_TEST_67) & 0x1E);
}

} // namespace
} // namespace ocq::decoder_test
