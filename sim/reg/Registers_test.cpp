/*
 * Checks the register behaviours that act at once, without waiting on the clock. A table drives
 * one write and one bus read through the common Register interface. Separate tests cover what a
 * table row cannot express: an action that runs on a trigger, and registers that act on another
 * register.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "sim/reg/BitActionRegister.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SelfClearingRegister.h"
#include "sim/reg/StatusW1cRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {
namespace {

// Holds a factory instead of a register because Register cannot be copied; the loop builds a fresh
// one for each row.
struct BehaviourCase {
    const char* name;
    std::function<std::unique_ptr<Register>()> make;
    bool neverSettles;
    uint32_t write;
    uint32_t laneMask;
    uint32_t expected; // bus read after the write
};

// Two rows traced: with initial value 0xF0000000 and writable mask 0x0000FFFF, only 0x5678 is
// taken from the write, giving 0xF0005678. With lane mask 0x0000FF00, only the byte 0xCC enters
// 0x11111111, giving 0x1111CC11.
TEST(RegisterBehaviourTest, WriteThenRead) {
    const std::vector<BehaviourCase> cases = {
        {"storage", [] { return std::make_unique<StorageRegister>(); }, false, 0x12345678, ~0u, 0x12345678},
        {"storage writable mask", [] { return std::make_unique<StorageRegister>(0xF0000000, 0x0000FFFF); }, false,
         0x12345678, ~0u, 0xF0005678},
        {"storage one byte lane", [] { return std::make_unique<StorageRegister>(0x11111111); }, false, 0xAABBCCDD,
         0x0000FF00, 0x1111CC11},
        {"read-only", [] { return std::make_unique<ReadOnlyRegister>(0xA1090000); }, false, 0, ~0u, 0xA1090000},
        {"w1c clears ones only", [] { return std::make_unique<StatusW1cRegister>(0x0F); }, false, 0x05, ~0u, 0x0A},
        {"w1c never settles", [] { return std::make_unique<StatusW1cRegister>(0x0F); }, true, 0x05, ~0u, 0x0F},
        {"self-clearing", [] { return std::make_unique<SelfClearingRegister>(0x1, nullptr, 0, ~0u); }, false, 0x31,
         ~0u, 0x30},
        {"self-clearing stuck busy", [] { return std::make_unique<SelfClearingRegister>(0x1); }, true, 0x31, ~0u,
         0x31},
    };
    for (const BehaviourCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Register> reg = c.make();
        // Must come before the write, because WriteLocked consults the switch while it handles the
        // value.
        reg->SetNeverSettles(c.neverSettles);
        reg->Write(c.write, c.laneMask);
        EXPECT_EQ(reg->Read(), c.expected);
    }
}

TEST(RegisterBehaviourTest, SelfClearingBitRunsItsAction) {
    uint32_t started = 0;
    SelfClearingRegister reg(0x3, [&](uint32_t bits) { started |= bits; });
    reg.Write(0x2);
    EXPECT_EQ(started, 0x2u);
    // No command bit is written as 1, so WriteLocked returns 0 and Write skips OnTriggered.
    reg.Write(0x0);
    EXPECT_EQ(started, 0x2u);
}

// The writable mask of 0 limits bus writes only; SetBits and Acknowledge on the target bypass it.
// Setting 0xC7 and then clearing 0x06 leaves 0xC1.
TEST(RegisterBehaviourTest, EnableSetAndClearWordsActOnTarget) {
    StorageRegister enables(0, 0); // read-only from the bus
    BitActionRegister set(enables, BitActionRegister::Action::SetBits);
    BitActionRegister clear(enables, BitActionRegister::Action::ClearBits);
    set.Write(0xC7);
    clear.Write(0x06);
    EXPECT_EQ(enables.Read(), 0xC1u);
    EXPECT_EQ(set.Read(), 0u);
}

TEST(RegisterBehaviourTest, StatusClearWordHonoursStickyStatus) {
    StatusW1cRegister status;
    BitActionRegister clear(status, BitActionRegister::Action::ClearBits);
    status.SetBits(0x3);
    status.SetNeverSettles(true);
    // The clear word reaches the status through its Acknowledge override, which does nothing while
    // the switch is on; a direct ClearBits would drop both bits.
    clear.Write(0x3);
    EXPECT_EQ(status.Value(), 0x3u);
    status.SetNeverSettles(false);
    clear.Write(0x1);
    EXPECT_EQ(status.Value(), 0x2u);
}

} // namespace
} // namespace ocq::sim
