// The SPI master block of bridge family 550x (BAR0 + 0xD000): byte-wise.
//   0x000  control (stored)
//   0x004  status: 0x80 the last byte is done; 0x08-0x40 failure bits (set
//          only through the fault switch SetFailureBits)
//   0x008  data: a write sends a byte (status 0x80 clears and comes back
//          kBitNs x 8 x divider later, with the byte received readable
//          here); never with the never-settles switch
//   0x00C  clock divider (stored)
//   0xFFC  module identification.
// Chip selects are GPIO pins: an attached chip is selected while its pin is
// at its active level, and every byte goes to the chips selected then.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/GpioPins.h"
#include "sim/bridge/SpiSlave.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class SpiBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0xD000;
    static constexpr uint32_t kControl = 0x000;
    static constexpr uint32_t kStatus = 0x004;
    static constexpr uint32_t kData = 0x008;
    static constexpr uint32_t kDivider = 0x00C;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr uint32_t kStatusDone = 0x80;
    static constexpr uint32_t kStatusFailures = 0x78;
    static constexpr uint64_t kBitNs = 10;

    explicit SpiBlock550x(GpioPins& pins);

    // A chip whose select is the GPIO pin at the active level (not owned).
    void Attach(SpiSlave& slave, unsigned csPin, bool activeLevel);
    void SetNeverSettles(bool never);
    // Failure bits the next byte completions report (0 for none).
    void SetFailureBits(uint32_t bits);

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    struct Chip {
        SpiSlave* slave;
        unsigned pin;
        bool activeLevel;
    };
    void OnPin(unsigned pin, bool level);
    void Finish(uint64_t generation, uint8_t out);

    GpioPins& pins_;
    mutable std::mutex mutex_;
    std::vector<Chip> chips_;
    uint32_t status_ = kStatusDone;
    uint8_t received_ = 0;
    uint32_t failureBits_ = 0;
    bool neverSettles_ = false;
    uint64_t generation_ = 0;
    // Last: destroyed first, so no transfer event outlives the state it uses.
    DeferredWork work_;
};

} // namespace ocq::sim
