// The variant-1 interrupt register set on its own: bits found by their exact
// names, claim and release states, and what SetHandler refuses.
#include "driver/components/decoders/variant1/InterruptRegisters1.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "sim/decoder/DecoderInterruptBlock1.h"

namespace ocq::decoder_test {
namespace {

// Each test gets its own register set on a simulated chip. The set works through rig.busTable, so
// TearDown destroys it while the rig member is still alive.
class InterruptRegisters1Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        ASSERT_EQ(RES_OK, InterruptRegs1_Create(&rig.busTable, &set));
    }
    void TearDown() override {
        EXPECT_EQ(RES_OK, InterruptRegs1_Destroy(set));
        DecoderChipTest::TearDown();
    }

    ExternalChipRig rig;
    InterruptRegisterSet1* set = nullptr;
};

TEST_F(InterruptRegisters1Test, EveryNamedBitIsFoundByItsExactNameAndOnlyOnce) {
    // The ids can be worked out from the names: 4_2ND_HD_INTL is bit 4 of the group behind
    // first-level bit 3, so 0x2000 + 4 * 256 + 3 = 0x2403.
    struct Case {
        const char* name;
        ULONG id;
    } cases[] = {
        {"0_SCALER_ENDOFFIELDPD", 0x1000}, {"11_IR_IN_IRQ", 0x100B}, {"13_1ST_PROC_ERROR", 0x100D},
        {"4_2ND_HD_INTL", 0x2403},         {"6_2ND_FIDT", 0x2604},   {"11_2ND_RDCAP", 0x2B04},
        // The first match wins: the SD group comes before the DC group.
        {"3_2ND_NOT_SUPPORTED", 0x2304},   {"5_2ND_NOT_SUPPORTED", 0x2505},
        {"7_2ND_DCONN11", 0x2705},         {"2_2ND_ERRDIGVIDO", 0x220D},
    };
    for (const Case& c : cases) {
        InterruptBitRecord* bit = nullptr;
        // A claimed bit is not released inside the loop, so every case has to name a different
        // bit.
        ASSERT_EQ(RES_OK, InterruptRegs1_Claim(set, c.name, &bit)) << c.name;
        EXPECT_EQ(c.id, bit->BitId) << c.name;
        EXPECT_EQ(INTERRUPT_BIT_CLAIMED, bit->State);
        InterruptBitRecord* again = nullptr;
        EXPECT_EQ(INTERRUPT_REGS1_ALREADY_CLAIMED, InterruptRegs1_Claim(set, c.name, &again)) << c.name;
    }
    InterruptBitRecord* bit = nullptr;
    // Near misses must fail: wrong case, a trailing space, a missing last letter. 0_SW is what the
    // unit's event table uses for software events and is no chip bit.
    for (const char* name : {"6_2nd_fidt", "6_2ND_FIDT ", "6_2ND_FID", "0_SW", ""})
        EXPECT_EQ(INTERRUPT_REGS1_NAME_NOT_FOUND, InterruptRegs1_Claim(set, name, &bit)) << name;
    EXPECT_EQ(RES_NULL_ARG, InterruptRegs1_Claim(set, nullptr, &bit));
}

TEST_F(InterruptRegisters1Test, ReleaseAndHandlerRules) {
    InterruptBitRecord* bit = nullptr;
    ASSERT_EQ(RES_OK, InterruptRegs1_Claim(set, "8_DD_MONITOR", &bit));
    // The write count taken here shows that the two refused calls below reach no register.
    const size_t mark = rig.WriteCount();
    EXPECT_EQ(INTERRUPT_REGS1_NULL_HANDLER, InterruptRegs1_SetHandler(bit, nullptr));
    InterruptHandlerDescription none = {nullptr, nullptr, 1};
    EXPECT_EQ(INTERRUPT_REGS1_NULL_HANDLER, InterruptRegs1_SetHandler(bit, &none));
    EXPECT_EQ(mark, rig.WriteCount());

    InterruptHandlerDescription handler = {[](PVOID) -> RESULT { return RES_OK; }, nullptr, 1};
    ASSERT_EQ(RES_OK, InterruptRegs1_SetHandler(bit, &handler));
    // Comparing the whole mask with 0x100 also proves that no other first-level bit was enabled.
    EXPECT_EQ(1u << 8, rig.chip.Interrupts()->Enable(sim::DecoderInterruptBlock1::kFirstLevel));
    EXPECT_EQ(RES_OK, InterruptRegs1_Release(bit));
    EXPECT_EQ(0u, rig.chip.Interrupts()->Enable(sim::DecoderInterruptBlock1::kFirstLevel))
        << "a bit with a handler is disabled as it goes";
    // The record lives in the set, so the handle still points to it after the release and the
    // second call finds it free.
    EXPECT_EQ(INTERRUPT_REGS1_NOT_CLAIMED, InterruptRegs1_Release(bit));
    EXPECT_EQ(RES_NULL_ARG, InterruptRegs1_ClearPending(nullptr));
}

} // namespace
} // namespace ocq::decoder_test
