/*
 * Exercises PciFunction end to end with a real decoder and register block behind BAR 0 and a plain
 * byte array as host memory. The fixture wires the chip side, while the tests act as the platform:
 * they program the BAR and command register through configuration writes, then issue memory, DMA
 * or interrupt activity. Since a new function has memory space and bus mastering off, tests that
 * need them call Enable first. The block's own log shows whether an access got through the
 * function.
 */
#include "sim/pci/PciFunction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/mmio/BlockDecoder.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {
namespace {

constexpr PciIds kIds{.vendorId = 0x14F1,
                      .deviceId = 0x5631,
                      .revision = 0x02,
                      .classCode = 0x048000,
                      .subsystemVendorId = 0x0070,
                      .subsystemId = 0x7444,
                      .interruptPin = 1};
constexpr uint32_t kBar0Size = 0x200000;
// A multiple of the BAR size, so the BAR stores it unchanged.
constexpr uint32_t kBar0Base = 0xF0000000;

// A flat memory standing in for the platform's physical address space.
class FlatMemory : public BusMasterPort {
public:
    FlatMemory(uint64_t base, size_t size) : base_(base), bytes_(size) {}
    bool ReadPhysical(uint64_t address, void* destination, size_t length) override {
        // Checked before copying, so a transfer that is partly outside moves no bytes at all.
        if (!Inside(address, length)) return false;
        std::memcpy(destination, &bytes_[address - base_], length);
        return true;
    }
    bool WritePhysical(uint64_t address, const void* source, size_t length) override {
        if (!Inside(address, length)) return false;
        std::memcpy(&bytes_[address - base_], source, length);
        return true;
    }

private:
    bool Inside(uint64_t address, size_t length) const {
        // The lower bound must come first, or the unsigned subtraction would wrap for addresses
        // below base_.
        return address >= base_ && address - base_ + length <= bytes_.size();
    }
    uint64_t base_;
    std::vector<uint8_t> bytes_;
};

class PciFunctionTest : public ::testing::Test {
protected:
    PciFunctionTest() {
        // Block offset 0xFFC with the block mapped at 0x108000 makes this register appear at BAR
        // offset 0x108FFC.
        block_.Add<ReadOnlyRegister>(0xFFC, 0xA1090000);
        block_.Add<StorageRegister>(0x000);
        decoder_.Map(0x108000, block_);
        function_.AddMemoryBar(0, kBar0Size, decoder_);
    }

    uint32_t Cfg(uint32_t offset, uint32_t length = 4) {
        // Starts at 0 so that a read shorter than four bytes leaves the upper bytes clear for the
        // comparison.
        uint32_t value = 0;
        EXPECT_EQ(function_.ConfigRead(offset, &value, length), length);
        return value;
    }
    void SetCfg(uint32_t offset, uint32_t value, uint32_t length = 4) {
        EXPECT_EQ(function_.ConfigWrite(offset, &value, length), length);
    }
    // Programs the BAR base before turning on decoding, the usual order for a PCI device.
    void Enable(uint16_t command = pci::kCommandMemorySpace | pci::kCommandBusMaster) {
        SetCfg(pci::kBar0, kBar0Base);
        SetCfg(pci::kCommand, command, 2);
    }

    // The function holds a raw pointer to the decoder, which in turn was given the block;
    // declaring both before function_ means they are destroyed after it.
    BlockDecoder decoder_{kBar0Size};
    RegisterMapBlock block_{"interrupt block"};
    PciFunction function_{kIds};
};

TEST_F(PciFunctionTest, HeaderShowsIdentity) {
    struct Field {
        uint32_t offset, length, value;
    };
    // The dwords check the packing of neighbouring fields: device 0x5631 above vendor 0x14F1 gives
    // 0x563114F1, and class 0x048000 above revision 0x02 gives 0x04800002.
    for (const Field& f : {Field{0x00, 4, 0x563114F1}, Field{0x08, 4, 0x04800002}, Field{0x2C, 2, 0x0070},
                           Field{0x2E, 2, 0x7444}, Field{0x2C, 4, 0x74440070}, Field{0x3D, 1, 0x01}}) {
        EXPECT_EQ(Cfg(f.offset, f.length), f.value) << std::hex << f.offset;
    }
}

TEST_F(PciFunctionTest, IdentityIsReadOnly) {
    SetCfg(0x00, 0);
    SetCfg(0x2C, 0);
    EXPECT_EQ(Cfg(0x00), 0x563114F1u);
    EXPECT_EQ(Cfg(0x2C), 0x74440070u);
}

TEST_F(PciFunctionTest, BarSizingProtocol) {
    SetCfg(pci::kBar0, 0xFFFFFFFF);
    EXPECT_EQ(Cfg(pci::kBar0), ~(kBar0Size - 1));
    // The low bits 0x1234 fall below the 2 MB size and are not writable, so only the base is kept.
    SetCfg(pci::kBar0, kBar0Base | 0x1234);
    EXPECT_EQ(Cfg(pci::kBar0), kBar0Base);
    SetCfg(pci::kBar0 + 4, 0xFFFFFFFF); // no BAR 1: reads 0 after sizing
    EXPECT_EQ(Cfg(pci::kBar0 + 4), 0u);
}

TEST_F(PciFunctionTest, DecodesAddressesInsideProgrammedBar) {
    SetCfg(pci::kBar0, kBar0Base);
    auto hit = function_.DecodeAddress(kBar0Base + 0x108FFC);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->bar, 0u);
    EXPECT_EQ(hit->offset, 0x108FFCu);
    // The first address past the window, 0xF0200000, must miss because the end is exclusive.
    EXPECT_FALSE(function_.DecodeAddress(kBar0Base + kBar0Size).has_value());
}

TEST_F(PciFunctionTest, MemoryReachesBlocksOnlyWithMemorySpaceEnabled) {
    SetCfg(pci::kBar0, kBar0Base);
    // The BAR is programmed but memory space is still off, so the function answers with all ones
    // and the block logs nothing.
    EXPECT_EQ(function_.MemoryRead(0, 0x108FFC, AccessWidth::Dword), 0xFFFFFFFFu);
    EXPECT_TRUE(block_.Log().Empty());
    Enable();
    EXPECT_EQ(function_.MemoryRead(0, 0x108FFC, AccessWidth::Dword), 0xA1090000u);
    // Inside an enabled BAR, an offset with no block reads 0, which tells it apart from a refused
    // access.
    EXPECT_EQ(function_.MemoryRead(0, 0x000FFC, AccessWidth::Dword), 0u); // unmapped block
}

TEST_F(PciFunctionTest, SurpriseRemovalReadsAllOnesAndNothingReachesTheBlock) {
    Enable();
    function_.MemoryWrite(0, 0x108000, AccessWidth::Dword, 0x5A5A5A5A);
    // Drops the entry of the write above, so that an empty log later proves that nothing arrived
    // after removal.
    block_.Log().Clear();
    function_.SetSurpriseRemoved(true);

    for (AccessWidth w : {AccessWidth::Byte, AccessWidth::Word, AccessWidth::Dword}) {
        EXPECT_EQ(function_.MemoryRead(0, 0x108FFC, w), AllOnes(w));
    }
    function_.MemoryWrite(0, 0x108000, AccessWidth::Dword, 0);
    EXPECT_TRUE(block_.Log().Empty());
    // Reads the register directly, since the bus path would return all ones now.
    EXPECT_EQ(block_.Reg(0x000).Value(), 0x5A5A5A5Au);

    EXPECT_EQ(Cfg(0x00), 0xFFFFFFFFu);
    EXPECT_EQ(Cfg(0x2C, 2), 0xFFFFu);
    SetCfg(pci::kCommand, 0, 2);
    // ConfigValue bypasses the removal check and shows the stored command register, which the
    // dropped write must not have changed.
    EXPECT_EQ(function_.ConfigValue(pci::kCommand, 2), pci::kCommandMemorySpace | pci::kCommandBusMaster);
}

TEST_F(PciFunctionTest, FailingConfigReadTransfersNothing) {
    function_.SetConfigReadsFail(true);
    uint32_t value = 0x12345678;
    EXPECT_EQ(function_.ConfigRead(0, &value, 4), 0u);
    // The buffer keeps its earlier pattern: a failed read differs from a removed card, which would
    // fill it with ones.
    EXPECT_EQ(value, 0x12345678u);
    function_.SetConfigReadsFail(false);
    EXPECT_EQ(Cfg(0), 0x563114F1u);
}

TEST_F(PciFunctionTest, ConfigAccessBeyondSpaceIsClipped) {
    uint8_t buffer[8] = {};
    // Only 0xFC to 0xFF exist, so 4 of the 8 bytes are transferred; a read starting at 0x100
    // transfers none.
    EXPECT_EQ(function_.ConfigRead(0xFC, buffer, 8), 4u);
    EXPECT_EQ(function_.ConfigRead(0x100, buffer, 4), 0u);
}

TEST_F(PciFunctionTest, InterruptLineHonoursDisableAndRemoval) {
    std::vector<bool> levels;
    function_.Interrupt().SetListener([&](bool level) { levels.push_back(level); });
    function_.Interrupt().Assert();
    EXPECT_EQ(Cfg(pci::kStatus, 2) & pci::kStatusInterrupt, pci::kStatusInterrupt);
    SetCfg(pci::kCommand, pci::kCommandInterruptDisable, 2);
    // The line is still asserted, so lifting the disable raises the level again without a new
    // Assert.
    SetCfg(pci::kCommand, 0, 2);
    function_.Interrupt().Deassert();
    function_.Interrupt().Assert();
    function_.SetSurpriseRemoved(true);
    // In order: low on binding, high on assert, low on disable, high on enable, low on deassert,
    // high on assert, low on removal.
    EXPECT_EQ(levels, (std::vector<bool>{false, true, false, true, false, true, false}));
    EXPECT_FALSE(function_.Interrupt().Level());
}

TEST_F(PciFunctionTest, DmaNeedsBusMasterEnableAndBackedAddresses) {
    FlatMemory memory(0x10000000, 0x1000);
    function_.AttachBusMaster(&memory);
    const uint32_t word = 0xDEADBEEF;
    // Memory is attached and the address is backed, so the clear bus master bit alone causes the
    // refusal.
    EXPECT_FALSE(function_.DmaWrite(0x10000000, &word, 4)); // bus mastering off
    Enable();
    EXPECT_TRUE(function_.DmaWrite(0x10000010, &word, 4));
    uint32_t back = 0;
    EXPECT_TRUE(function_.DmaRead(0x10000010, &back, 4));
    EXPECT_EQ(back, word);
    // Offset 0xFFE plus 4 is 0x1002, beyond the 0x1000 bytes, so the whole transfer fails although
    // its first two bytes are backed.
    EXPECT_FALSE(function_.DmaRead(0x10000FFE, &back, 4)); // runs past the memory
    function_.SetSurpriseRemoved(true);
    // The same address worked above; removal blocks it even though the bus master bit is still
    // set.
    EXPECT_FALSE(function_.DmaRead(0x10000010, &back, 4));
}

} // namespace
} // namespace ocq::sim
