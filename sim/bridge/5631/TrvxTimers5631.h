// The TRVX decoder's DVB-S timer block (0x321000-0x321FEC; the DVB-T timer
// block at 0x320000 is storage). A free-running counter at 0x321004 that
// advances with the clock, 10 counts per microsecond (wrapping at 2^32);
// four units with compare registers 0x321014-0x321020; masks with bit i for
// unit i: 0x321FD8 stop (the unit idles, its expiry cleared), 0x321FDC start
// (the unit runs towards its compare value), 0x321FE8 enable (bits set by a
// write), 0x321FEC immediate expiry; 0x321FE0 reads bit i set once unit i
// expired: an enabled running unit whose counter reached its compare value,
// or one expired at once. Expiry is worked out when read, from the clock.
#pragma once

#include <array>

#include "sim/bridge/5631/TrvxRegisterGroup5631.h"

namespace ocq::sim {

class TrvxTimers5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kDvbtPage = 0x320000;
    static constexpr uint32_t kDvbsPage = 0x321000;
    static constexpr uint32_t kControl = 0x321000;
    static constexpr uint32_t kCounter = 0x321004;
    static constexpr uint32_t kCompare0 = 0x321014;
    static constexpr uint32_t kStop = 0x321FD8;
    static constexpr uint32_t kStart = 0x321FDC;
    static constexpr uint32_t kExpired = 0x321FE0;
    static constexpr uint32_t kEnable = 0x321FE8;
    static constexpr uint32_t kForce = 0x321FEC;
    static constexpr unsigned kUnits = 4;
    static constexpr uint64_t kNsPerCount = 100;

    uint32_t Read(uint32_t address) override;
    void Write(uint32_t address, uint32_t value) override;

    // The counter now.
    static uint32_t Counter();
    bool Expired(unsigned unit) const;
    bool Running(unsigned unit) const { return units_.at(unit).running; }

private:
    struct Unit {
        bool running = false;
        bool forced = false;
        uint64_t deadlineNs = 0;
    };
    std::array<Unit, kUnits> units_{};
};

} // namespace ocq::sim
