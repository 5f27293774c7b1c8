// The variant-1 video core on the external chip model: initialisation,
// sharpness and its softening, peaking, the output mux, forcing standards,
// the status queries in both places the chip reports them, and the register
// image kept over a power-down.
#include "driver/components/decoders/variant1/VideoCore1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/tests/HookedBus.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"

namespace ocq::decoder_test {
namespace {

using sim::RegisterWrite;

// Other instance numbers in the tests are there to be refused: 15 by initialisation and saving, 4
// because nothing has bound it.
constexpr ULONG kInstance = 3;

// Googletest builds a new fixture for each test, so every test starts with its own chip model and
// must call Bind or VideoCore1_Init before using the core.
class VideoCore1Test : public DecoderChipTest {
protected:
    // Binds the core as its initialisation does, without the register writes.
    void Bind(UCHAR revision = 2) {
        // Sets only the fields that the calls under test rely on. The write log stays free of
        // start settings, which lets tests compare exact lists of writes.
        VideoCore1Record* record = VideoCore1_Record(kInstance);
        record->Bus = &rig.busTable;
        record->RevisionOne = revision == 1;
        record->SavedSharpness = VIDEO_CORE1_DEFAULT_SHARPNESS;
    }
    // Asks the chip model directly rather than the driver's own field reads, so an error in those
    // cannot hide a wrong register value.
    UCHAR Reg(uint16_t reg) { return rig.chip.Register(reg); }
    // Replaces the whole signal: anything not given here returns to the model's default. Tests
    // that need colour, a standard or the field rate build their own signal instead.
    void SetSignal(UCHAR lockBits, bool present = true) {
        sim::DecoderSignal signal;
        signal.present = present;
        signal.lockBits = lockBits;
        rig.chip.SetSignal(signal);
    }

    ExternalChipRig rig;
};

TEST_F(VideoCore1Test, InitWritesTheStartSettingsAndRefusesAnUnknownConfiguration) {
    VideoCore1Params params = {0, 2};
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoCore1_Init(kInstance, &rig.busTable, &params));
    // A refused configuration must be noticed before the first register write.
    EXPECT_EQ(0u, rig.WriteCount());
    params.Revision = 0;
    params.ConfigId = VIDEO_CORE1_CONFIG_32110;
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoCore1_Init(kInstance, &rig.busTable, &params));
    // The revision is still 0 here, yet the result names the instance, and the next call names the
    // null bus. Both checks therefore come before the check of the revision.
    EXPECT_EQ(VIDEO_CORE1_BAD_INSTANCE, VideoCore1_Init(15, &rig.busTable, &params));
    EXPECT_EQ(VIDEO_CORE1_NULL_OUTPUT, VideoCore1_Init(kInstance, nullptr, &params));

    params.Revision = 1;
    ASSERT_EQ(RES_OK, VideoCore1_Init(kInstance, &rig.busTable, &params));
    EXPECT_EQ(0x4B, Reg(CORE1_REG_CONFIG)) << "configuration 1, low bits 11";
    // Automatic detection on (bit 7) with line family 0 (bit 6 clear).
    EXPECT_EQ(0x80, Reg(CORE1_REG_DETECTION));
    EXPECT_EQ(1, Reg(CORE1_REG_DETECTION_MODE));
    EXPECT_EQ(0x80, Reg(CORE1_REG_BRIGHTNESS));
    EXPECT_EQ(0x40, Reg(CORE1_REG_CONTRAST));
    EXPECT_EQ(0x40, Reg(CORE1_REG_SATURATION));
    // Bits 7 and 5 are set and bit 2, the lock-mode-off bit, is still clear after initialisation.
    EXPECT_EQ(0xA0, Reg(CORE1_REG_LOCK_CONTROL));
    EXPECT_EQ(0x05, Reg(CORE1_REG_CONTROL_101));
    EXPECT_EQ(0xC1, Reg(CORE1_REG_CONTROL_102));
    EXPECT_EQ(0x20, Reg(CORE1_REG_CONTROL_103));
    EXPECT_EQ(0x80, Reg(CORE1_REG_BRIGHTNESS2));
    EXPECT_EQ(0x40, Reg(CORE1_REG_CONTRAST2));
    EXPECT_EQ(0x40, Reg(CORE1_REG_SATURATION2));
    // Peaking 8 is stored as level 2 in bits 5..4 with bit 3 clear.
    EXPECT_EQ(0x20, Reg(CORE1_REG_PEAKING)) << "peaking 8";
    EXPECT_EQ(1, Reg(CORE1_REG_CONTROL_99));
    EXPECT_EQ(0xB0, Reg(CORE1_REG_CONTROL_B1));
    const VideoCore1Record* record = VideoCore1_Record(kInstance);
    EXPECT_EQ(1u, record->RevisionOne);
    EXPECT_EQ(VIDEO_CORE1_DEFAULT_SHARPNESS, record->SavedSharpness);
    const std::vector<RegisterWrite> writes = rig.WritesSince(0);
    // The first write carries only the select field, 1 in bits 7..6. The low value 11 follows in a
    // later write, which makes the final 0x4B checked above.
    EXPECT_EQ((RegisterWrite{CORE1_REG_CONFIG, 0x40}), writes.front());
    EXPECT_EQ((RegisterWrite{CORE1_REG_CONTROL_B1, 0xB0}), writes.back());
}

TEST_F(VideoCore1Test, SharpnessCodesAndTheSofterCompositeStandard) {
    Bind();
    // Each pair is a sharpness and its register code. Sharpness 8 is code 0, and above it the code
    // is 16 minus the sharpness: 9 gives 7 and 15 gives 1.
    const std::pair<UCHAR, UCHAR> plain[] = {{8, 0}, {0, 15}, {15, 1}, {9, 7}};
    for (auto [sharpness, code] : plain) {
        ASSERT_EQ(RES_OK, VideoCore1_SetSharpness(kInstance, sharpness));
        EXPECT_EQ(code, Reg(CORE1_REG_INPUT) & 0xF) << int(sharpness);
    }
    // Forced detection on the composite path with forced value 5.
    rig.chip.SetRegister(CORE1_REG_DETECTION_MODE, 0);
    // Value 5 goes into bits 6..4, making 0x50. The input register still has bit 7 clear, which is
    // the composite path.
    rig.chip.SetRegister(CORE1_REG_FORCED_STANDARD, 5 << 4);
    // Sharpness 10 gives code 9 here, where the plain rule would give 6.
    const std::pair<UCHAR, UCHAR> soft[] = {{2, 15}, {10, 9}};
    for (auto [sharpness, code] : soft) {
        ASSERT_EQ(RES_OK, VideoCore1_SetSharpness(kInstance, sharpness));
        EXPECT_EQ(code, Reg(CORE1_REG_INPUT) & 0xF) << int(sharpness);
        // The record keeps the requested sharpness, not the softened one. Otherwise applying it
        // again after a change of standard would soften it twice.
        EXPECT_EQ(sharpness, VideoCore1_Record(kInstance)->SavedSharpness);
    }
    // The S-Video path is never softened.
    rig.chip.SetRegister(CORE1_REG_INPUT, 0x80);
    // The same sharpness 10 now gets the plain code 16 - 10 = 6, and the Y/C bit 0x80 must survive
    // the write.
    ASSERT_EQ(RES_OK, VideoCore1_SetSharpness(kInstance, 10));
    EXPECT_EQ(0x86, Reg(CORE1_REG_INPUT));
    const size_t mark = rig.WriteCount();
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoCore1_SetSharpness(kInstance, 16));
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoCore1_SetPeaking(kInstance, 6));
    // Both out-of-range values, 16 and 6, must be refused before any register is written.
    EXPECT_EQ(mark, rig.WriteCount());
    EXPECT_EQ(VIDEO_CORE1_BAD_INSTANCE, VideoCore1_SetSharpness(4, 8)) << "never initialised";
}

TEST_F(VideoCore1Test, TheUpperMuxFieldIsLeftAloneOnRevisionOne) {
    Bind(1);
    size_t mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, VideoCore1_SetOutputMux(kInstance, 3, 5));
    // The request of 3 for the upper field is dropped without an error on this revision. Only the
    // lower field is written.
    EXPECT_EQ((std::vector<RegisterWrite>{{CORE1_REG_OUTPUT_MUX, 0x05}}), rig.WritesSince(mark));
    Bind(2);
    mark = rig.WriteCount();
    EXPECT_EQ(RES_OK, VideoCore1_SetOutputMux(kInstance, 3, 2));
    // The register still holds 0x05 from the first half. The upper field is written first, with
    // the request of 3 stored as 2, giving 0x25, and then the lower field gives 0x22.
    EXPECT_EQ((std::vector<RegisterWrite>{{CORE1_REG_OUTPUT_MUX, 0x25}, {CORE1_REG_OUTPUT_MUX, 0x22}}),
              rig.WritesSince(mark));
}

TEST_F(VideoCore1Test, ForcingAStandardWritesItsClassAndRefusesAnUnknownCode) {
    Bind();
    size_t mark = rig.WriteCount();
    VideoCore1Standard unknown = {1, 5};
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoCore1_ForceStandard(kInstance, &unknown));
    // The line family is written before the code is looked up, so a refused code still leaves this
    // one write behind.
    EXPECT_EQ((std::vector<RegisterWrite>{{CORE1_REG_DETECTION, 0x40}}), rig.WritesSince(mark));

    // Family 0, code 6: value 5, class 2, on the S-Video path.
    rig.chip.SetRegister(CORE1_REG_INPUT, 0x80);
    // The filter bit here and the path bit below start set, because class 2 has to clear them.
    // Starting from zero would let a missing write pass.
    rig.chip.SetRegister(CORE1_REG_FILTER, 0x08);
    rig.chip.SetRegister(CORE1_REG_PATH, 0x80);
    VideoCore1Standard secam = {0, 6};
    ASSERT_EQ(RES_OK, VideoCore1_ForceStandard(kInstance, &secam));
    EXPECT_EQ(0x00, Reg(CORE1_REG_DETECTION));
    EXPECT_EQ(0x50, Reg(CORE1_REG_FORCED_STANDARD));
    EXPECT_EQ(0x00, Reg(CORE1_REG_FILTER)) << "class 2: filter mode 0 and no Y/C filter";
    // The Y/C bit 0x80, the class 2 bit 0x10 and code 0 for the default sharpness 8 that Bind
    // saved.
    EXPECT_EQ(0x90, Reg(CORE1_REG_INPUT)) << "class 2 bit, sharpness 8";
    EXPECT_EQ(0x00, Reg(CORE1_REG_PATH));

    // Family 1, code 3: value 2, class 1: the Y/C filter on the S-Video path.
    VideoCore1Standard ntsc = {1, 3};
    ASSERT_EQ(RES_OK, VideoCore1_ForceStandard(kInstance, &ntsc));
    EXPECT_EQ(0x40, Reg(CORE1_REG_DETECTION));
    // Value 2 in bits 6..4 gives 0x20, and the class 1 bit adds 0x08.
    EXPECT_EQ(0x28, Reg(CORE1_REG_FORCED_STANDARD));
    // Filter mode 6 plus the Y/C filter bit 0x08. The filter goes on because the input is still on
    // the S-Video path and the class is not 2.
    EXPECT_EQ(0x0E, Reg(CORE1_REG_FILTER));
    // The class 2 bit set by the previous standard must be cleared again.
    EXPECT_EQ(0x80, Reg(CORE1_REG_INPUT));
    EXPECT_EQ(0x80, Reg(CORE1_REG_PATH));
}

TEST_F(VideoCore1Test, LockStatusFromTheLockRegisterOrTheModeStatus) {
    Bind();
    // Pairs of lock bits and expected stage. Values 1, 3, 5 and 7 all give stage 3 because bit 0
    // outranks the rest. The remaining value 4 is used in the next test.
    const std::pair<UCHAR, ULONG> cases[] = {{0, 2}, {2, 1}, {6, 0}, {1, 3}, {3, 3}, {5, 3}, {7, 3}};
    for (auto [bits, stage] : cases) {
        SetSignal(bits);
        // No stage has the value 99, so a query that succeeds without storing a result would be
        // noticed.
        ULONG status = 99;
        ASSERT_EQ(RES_OK, VideoCore1_GetLockStatus(kInstance, &status));
        EXPECT_EQ(stage, status) << int(bits);
    }
    ASSERT_EQ(RES_OK, VideoCore1_SetLockMode(kInstance, 2));
    // The mask 0x33 keeps the index, wide and active bits. Mode 2 is index 1 (0x10), wide (0x02)
    // and active (0x01).
    EXPECT_EQ(0x13, Reg(CORE1_REG_LOCK_MODE) & 0x33);
    ULONG mode = 0, status = 0;
    ASSERT_EQ(RES_OK, VideoCore1_GetLockMode(kInstance, &mode));
    EXPECT_EQ(2u, mode);
    // The same lock bits gave stage 3 above. Stage 2 now shows that the answer comes from the mode
    // status register.
    SetSignal(0x01);
    ASSERT_EQ(RES_OK, VideoCore1_GetLockStatus(kInstance, &status));
    EXPECT_EQ(2u, status) << "locked in a lock mode";
    SetSignal(0x06);
    ASSERT_EQ(RES_OK, VideoCore1_GetLockStatus(kInstance, &status));
    EXPECT_EQ(1u, status) << "a signal without lock";
    // The lock bits are unchanged and only the presence differs, so this alone takes the stage
    // from 1 to 0.
    SetSignal(0x06, false);
    ASSERT_EQ(RES_OK, VideoCore1_GetLockStatus(kInstance, &status));
    EXPECT_EQ(0u, status);

    ASSERT_EQ(RES_OK, VideoCore1_SetLockMode(kInstance, 0));
    EXPECT_EQ(0, Reg(CORE1_REG_LOCK_MODE) & 0x01);
    // The off bit in the lock control register has to be set as the active bit is cleared.
    EXPECT_EQ(0x04, Reg(CORE1_REG_LOCK_CONTROL) & 0x04);
    EXPECT_EQ(VIDEO_CORE1_NULL_OUTPUT, VideoCore1_GetLockStatus(kInstance, nullptr));
}

TEST_F(VideoCore1Test, DetectedAndComponentStandardsAndTheFieldRate) {
    Bind();
    sim::DecoderSignal signal;
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 0x01; // stage 3
    signal.standard = 3;
    rig.chip.SetSignal(signal);
    ULONG rate = 9, code = 9;
    ASSERT_EQ(RES_OK, VideoCore1_GetDetectedStandard(kInstance, &rate, &code));
    EXPECT_EQ(0u, rate);
    // Standard value 3 at 50 fields is code 5. The same value gives code 9 once the signal has 60
    // fields.
    EXPECT_EQ(5u, code);
    signal.sixtyFields = true;
    rig.chip.SetSignal(signal);
    ASSERT_EQ(RES_OK, VideoCore1_GetDetectedStandard(kInstance, &rate, &code));
    EXPECT_EQ(1u, rate);
    EXPECT_EQ(9u, code);
    ULONG component = 0;
    ASSERT_EQ(RES_OK, VideoCore1_GetComponentStandard(kInstance, &component));
    // With the lock mode off, 1 means only that the signal has 60 fields.
    EXPECT_EQ(1u, component);

    const size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoCore1_GetFieldRate(kInstance, &rate));
    EXPECT_EQ(1u, rate);
    // The query also updates the formatter. The high value 8 belongs to bits 7..4 and so shows up
    // as 0x80.
    EXPECT_EQ((std::vector<RegisterWrite>{{CORE1_REG_FIELD_RATE_LOW, 12}, {CORE1_REG_FIELD_RATE_HIGH, 0x80}}),
              rig.WritesSince(mark));

    signal.lockBits = 0x04; // stage 2: locked, no colour standard reported
    rig.chip.SetSignal(signal);
    ASSERT_EQ(RES_OK, VideoCore1_GetDetectedStandard(kInstance, &rate, &code));
    EXPECT_EQ(1u, code);
    signal.lockBits = 0x06; // stage 0
    rig.chip.SetSignal(signal);
    ASSERT_EQ(RES_OK, VideoCore1_GetDetectedStandard(kInstance, &rate, &code));
    // The signal still carries 60 fields, but without lock the rate is reported as 0 as well as
    // the code.
    EXPECT_EQ(0u, rate);
    EXPECT_EQ(0u, code);

    // In a lock mode the component standard comes from 0xeb.
    ASSERT_EQ(RES_OK, VideoCore1_SetLockMode(kInstance, 1));
    signal.lockBits = 0x01;
    // Pairs of the raw value in 0xEB bits 5..3 and the standard expected for it. Values 4 and 5
    // map crosswise to 5 and 4, and value 2 has no standard.
    const std::pair<UCHAR, ULONG> components[] = {{3, 3}, {4, 5}, {5, 4}, {6, 6}, {2, 0}};
    for (auto [value, standard] : components) {
        signal.componentStandard = value;
        rig.chip.SetSignal(signal);
        ASSERT_EQ(RES_OK, VideoCore1_GetComponentStandard(kInstance, &component));
        EXPECT_EQ(standard, component) << int(value);
    }
    ASSERT_EQ(RES_OK, VideoCore1_GetFieldRate(kInstance, &rate));
    // The signal still has 60 fields, and the rate now comes from bit 0x20 of the mode status.
    EXPECT_EQ(1u, rate);
}

TEST_F(VideoCore1Test, SaveAndRestoreMoveThirtySevenBytesInSixRuns) {
    Bind();
    // Each run is a first address and a length: 14 + 5 + 2 + 1 + 11 + 4 = 37. The last run ends at
    // 0x104, so the peaking and second picture registers from 0x105 up are not part of the image.
    const uint16_t runs[][2] = {{0x90, 14}, {0xa0, 5}, {0xa8, 2}, {0xb0, 1}, {0xe0, 11}, {0x101, 4}};
    std::vector<RegisterWrite> expected;
    // Counts from 1 to 37, so every register gets its own nonzero value. A swapped or skipped byte
    // then differs from what is expected.
    UCHAR value = 1;
    for (const auto& run : runs) {
        for (uint16_t i = 0; i < run[1]; ++i) {
            rig.chip.SetRegister(static_cast<uint16_t>(run[0] + i), value);
            expected.push_back({static_cast<uint16_t>(run[0] + i), value++});
        }
    }
    ASSERT_EQ(RES_OK, VideoCore1_SaveRegisters(kInstance));
    // Clears the registers so that the values found later can only come from the saved image.
    for (const RegisterWrite& write : expected) rig.chip.SetRegister(write.reg, 0);
    const uint64_t transfers = rig.chip.WriteTransfers();
    const size_t mark = rig.WriteCount();
    ASSERT_EQ(RES_OK, VideoCore1_RestoreRegisters(kInstance));
    EXPECT_EQ(expected, rig.WritesSince(mark));
    EXPECT_EQ(37u, expected.size());
    // One transfer for each run: the restore sends whole runs of consecutive registers rather than
    // 37 single writes.
    EXPECT_EQ(transfers + 6, rig.chip.WriteTransfers());
    EXPECT_EQ(VIDEO_CORE1_BAD_INSTANCE, VideoCore1_SaveRegisters(15));
}

// The sharpness and the Y/C bit share register 0x98. A Y/C write that comes
// from another thread (the lock machine's timer) while the sharpness is
// between its read and its write must not be lost.
TEST_F(VideoCore1Test, AFieldWriteFromAnotherThreadIsNotLostInTheMiddleOfAnother) {
    Bind();
    HookedBus bus(&rig.busTable);
    // Bind stored the plain bus table, so the record has to be pointed at the hooked one before
    // the core's reads can trigger the hook.
    VideoCore1_Record(kInstance)->Bus = &bus.table;
    rig.chip.SetRegister(CORE1_REG_INPUT, 0x00);
    std::atomic<bool> done{false};
    std::unique_ptr<platform::TestThread> other;
    // Runs between the read and the write of the sharpness update. The wait in it is bounded
    // because a field write that holds a lock keeps the other thread blocked until this one
    // finishes, and waiting without limit would then hang.
    bus.AfterRead(CORE1_REG_INPUT, [&] {
        other = std::make_unique<platform::TestThread>("Y/C write", [&] {
            EXPECT_EQ(RES_OK, VideoCore1_WriteField(kInstance, &kCore1YcInput, 1));
            done = true;
        });
        // Long enough for the other write to finish when nothing holds it back.
        platform::PlatformWaitFor([&] { return done.load(); }, 20);
    });
    ASSERT_EQ(RES_OK, VideoCore1_WriteField(kInstance, &kCore1Sharpness, 5));
    // Shows that the hook really ran, and guards the Join below against a null pointer.
    ASSERT_TRUE(other);
    // The other write may finish only after the first one returns, so the register can be checked
    // only after joining.
    other->Join();
    // The Y/C bit 0x80 plus code 5. If the sharpness write had put back its earlier reading, only
    // 0x05 would remain.
    EXPECT_EQ(0x85, Reg(CORE1_REG_INPUT)) << "both fields";
}

} // namespace
} // namespace ocq::decoder_test
