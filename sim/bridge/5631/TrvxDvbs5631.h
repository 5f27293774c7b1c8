// The TRVX decoder's DVB-S core registers (0x30C000-0x30DFFF), on the
// satellite carrier the tuner output stands on (within 1 MHz): storage but
//   0x30C000 bits 6-8 decimation D, 0x30C108 bits 0-19 rate word q: the
//            core runs at q x clock / 2^(21 + D) symbol/s (the decoder clock
//            of the PLL word, 96 MHz at power-up);
//   0x30C700 bit 0: a rise restarts the acquisition;
//   0x30D00C bit 0 locked: 40 ms after a restart, while the core is powered,
//            the reception model locks the carrier, the programmed rate is
//            within 1 % of the carrier's, and a fixed code rate (0x30D000
//            bits 3-5 + 1 without bit 6), a fixed inversion (bit 0, bit 2
//            inverted) and the BPSK bit (0x30D004 bit 1) match it; bit 1
//            the carrier's inversion while locked;
//   0x30D008 bits 3-5 the carrier's code rate - 1 while locked;
//   0x30C608 bits 0-7 gain: 200 - 2 x level in dBuV with a carrier, 240
//            without (what the driver takes for no signal);
//   0x30D114 bits 0-19 error count: BER x 10^6 while locked, 0xFFFFF
//            otherwise.
#pragma once

#include <optional>

#include "sim/bridge/5631/TrvxClockRouting5631.h"
#include "sim/rf/Reception.h"

namespace ocq::sim {

class TrvxDvbs5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kPages[] = {0x30C000, 0x30D000};
    static constexpr uint32_t kDecimation = 0x30C000;
    static constexpr uint32_t kRateWord = 0x30C108;
    static constexpr uint32_t kGain = 0x30C608;
    static constexpr uint32_t kRestart = 0x30C700;
    static constexpr uint32_t kFec = 0x30D000;
    static constexpr uint32_t kModulation = 0x30D004;
    static constexpr uint32_t kDetectedRate = 0x30D008;
    static constexpr uint32_t kLock = 0x30D00C;
    static constexpr uint32_t kErrorCount = 0x30D114;
    static constexpr uint32_t kNoCarrierGain = 240;
    static constexpr uint32_t kCountMax = 0xFFFFF;
    static constexpr uint64_t kLockDelayNs = 40000000;
    static constexpr uint32_t kWindowHz = 1000000;
    static constexpr double kRateTolerance = 0.01;

    TrvxDvbs5631(const TrvxClockRouting5631& clocks, const TrvxRfInput5631& rf) : clocks_(clocks), rf_(rf) {}

    uint32_t Read(uint32_t address) override;
    void Write(uint32_t address, uint32_t value) override;

    // The rate the core runs at; none without a rate word.
    std::optional<uint32_t> ProgrammedRate() const;
    bool Locked() const;
    Reception Receive() const;

private:
    const TrvxClockRouting5631& clocks_;
    const TrvxRfInput5631& rf_;
    std::optional<uint64_t> acquiringSinceNs_;
};

} // namespace ocq::sim
