// A serial EEPROM with two address bytes (24C32 to 24C512 style).
//
// A write transfer sends the memory address, high byte first, then data
// bytes; data bytes go into the page of the address and wrap inside that
// page, as the chip's page buffer does (the write cycle time is not modelled).
// A read continues from the address pointer: a write of the two address
// bytes followed by a repeated START reads from there (random read), a plain
// read from wherever the last transfer left it (current-address read); reads
// wrap from the last byte to the first.
//
// Fault switch: write protection (the WP pin held high): data bytes are
// acknowledged but not kept. WriteCount tells how many data bytes were kept
// so far, so that a chip booting from the EEPROM can tell whether its
// content changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/i2c/I2cDevice.h"

namespace ocq::sim {

class I2cEeprom : public I2cDevice {
public:
    // size: a power of two up to 64 KB; pageSize: a power of two.
    explicit I2cEeprom(size_t size, size_t pageSize = 32);

    // The image goes to the start; bytes beyond it read 0xFF (erased).
    void Load(const std::vector<uint8_t>& image);
    std::vector<uint8_t> Contents() const;
    uint16_t AddressPointer() const;
    void SetWriteProtected(bool on);
    uint64_t WriteCount() const;

    bool OnAddress(bool read) override;
    bool OnWriteByte(uint8_t value) override;
    uint8_t OnReadByte(bool masterAcks) override;
    void OnStop() override;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> memory_;
    size_t pageSize_;
    uint32_t pointer_ = 0;
    unsigned addressBytesSeen_ = 0;
    bool writeProtected_ = false;
    uint64_t writeCount_ = 0;
};

} // namespace ocq::sim
