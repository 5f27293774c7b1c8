// The TRVX decoder's DVB-T core registers (0x308000-0x30BFFF): storage but
//   0x309024 bits 0-7 gain: the carrier's level in dBuV while the core is
//            powered and a DVB-T carrier is received, else 0;
//   0x30B02C bits 1 and 4: an error count is ready (while the firmware
//            holds lock);
//   0x30B014 bits 0-19 error count: BER x 1632 x 2^k (k = 0x30B008 bits
//            18-21) while locked, saturated at 0xFFFFF otherwise.
#pragma once

#include "sim/bridge/5631/TrvxClockRouting5631.h"
#include "sim/bridge/5631/TrvxFirmware5631.h"

namespace ocq::sim {

class TrvxDvbt5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kPages[] = {0x308000, 0x309000, 0x30B000};
    static constexpr uint32_t kGain = 0x309024;
    static constexpr uint32_t kErrorPeriod = 0x30B008;
    static constexpr uint32_t kErrorCount = 0x30B014;
    static constexpr uint32_t kErrorReady = 0x30B02C;
    static constexpr uint32_t kReadyBits = (1u << 1) | (1u << 4);
    static constexpr uint32_t kCountMax = 0xFFFFF;
    static constexpr uint32_t kBitsPerPeriod = 1632;

    TrvxDvbt5631(const TrvxFirmware5631& firmware, const TrvxClockRouting5631& clocks)
        : firmware_(firmware), clocks_(clocks) {}

    uint32_t Read(uint32_t address) override;

private:
    const TrvxFirmware5631& firmware_;
    const TrvxClockRouting5631& clocks_;
};

} // namespace ocq::sim
