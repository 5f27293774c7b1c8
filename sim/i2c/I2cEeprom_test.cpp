/*
 * Drives a 4 KB EEPROM with 32-byte pages through a real bus, so addressing, acknowledgement and
 * pointer movement are tested together. The image fills the first 256 bytes with their own
 * addresses, which lets a read value show where it came from; the rest stays at 0xFF.
 */
#include "sim/i2c/I2cEeprom.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kEeprom = 0xA0;

class I2cEepromTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> image(256);
        std::iota(image.begin(), image.end(), 0); // byte i holds i
        eeprom_.Load(image);
        bus_.Attach(kEeprom, eeprom_);
    }

    // Random read: the two address bytes go out high byte first, then a repeated START reads from
    // there.
    std::vector<uint8_t> ReadAt(uint16_t address, size_t length) {
        const uint8_t sub[] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        std::vector<uint8_t> out(length);
        EXPECT_EQ(bus_.WriteRead(kEeprom, sub, out), I2cResult::Ok);
        return out;
    }

    I2cEeprom eeprom_{0x1000, 32};
    I2cBus bus_;
};

TEST_F(I2cEepromTest, SequentialReadRunsAcrossPageBoundaryAndWrapsAtEnd) {
    EXPECT_EQ(ReadAt(0x001E, 4), (std::vector<uint8_t>{0x1E, 0x1F, 0x20, 0x21}));
    EXPECT_EQ(bus_.LogText(), "S A0+ 00+ 1E+ Sr A1+ r1E+ r1F+ r20+ r21- P");
    // 0x0FFE and 0x0FFF lie beyond the image and read as erased; the pointer then wraps to 0x0000.
    EXPECT_EQ(ReadAt(0x0FFE, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x01}));
}

TEST_F(I2cEepromTest, CurrentAddressReadContinuesFromPointer) {
    // Reads 0x40 and 0x41 and leaves the pointer at 0x42, where the plain read picks up.
    ReadAt(0x0040, 2);
    std::vector<uint8_t> next(2);
    ASSERT_EQ(bus_.Read(kEeprom, next), I2cResult::Ok);
    EXPECT_EQ(next, (std::vector<uint8_t>{0x42, 0x43}));
}

TEST_F(I2cEepromTest, WriteWrapsInsideItsPage) {
    // The page runs from 0x100 to 0x11F, so starting at 0x11E leaves room for two of the three
    // data bytes.
    const uint8_t write[] = {0x01, 0x1E, 0xA1, 0xA2, 0xA3};
    ASSERT_EQ(bus_.Write(kEeprom, write), I2cResult::Ok);
    const std::vector<uint8_t> contents = eeprom_.Contents();
    EXPECT_EQ(contents[0x11E], 0xA1);
    EXPECT_EQ(contents[0x11F], 0xA2);
    EXPECT_EQ(contents[0x100], 0xA3); // back to the page's first byte, not 0x120
    EXPECT_EQ(contents[0x120], 0xFF);
    EXPECT_EQ(eeprom_.WriteCount(), 3u);
}

TEST_F(I2cEepromTest, AWriteProtectedEepromAcknowledgesButKeepsNothing) {
    eeprom_.SetWriteProtected(true);
    const uint8_t write[] = {0x00, 0x10, 0xAA, 0xBB};
    // The result is Ok even under protection; the loss shows only in the contents and the count.
    ASSERT_EQ(bus_.Write(kEeprom, write), I2cResult::Ok);
    EXPECT_EQ(ReadAt(0x0010, 2), (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(eeprom_.WriteCount(), 0u);
    eeprom_.SetWriteProtected(false);
    ASSERT_EQ(bus_.Write(kEeprom, write), I2cResult::Ok);
    EXPECT_EQ(ReadAt(0x0010, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
}

} // namespace
} // namespace ocq::sim
