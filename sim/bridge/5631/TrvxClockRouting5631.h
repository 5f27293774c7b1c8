// The TRVX decoder's clock block (0x306000-0x306064) and its transport-
// stream output routing (0x30E000, 0x30E004): storage, with the power bits
// the cores look at.
//   0x306014 DVB-S PLL word: bit 0 the DVB-S core down, bits 1-8 P, bits
//            9-16 N; the decoder clock is (N + 1) x 198 MHz / (2P + 2), 96 MHz
//            at power-up (P 32, N 31);
//   0x306018 bit 0 the DVB-T core down (set at power-up);
//   0x30E000 bits 0-1 the DVB-T core's port, 6-7 the DVB-S core's (1 A,
//            2 B), 16-19 and 20-23 the port clock selects;
//   0x30E004 bit 4 port A enabled, bit 12 port B, bits 2-3 clock option.
#pragma once

#include "sim/bridge/5631/TrvxRegisterGroup5631.h"

namespace ocq::sim {

class TrvxClockRouting5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kClockPage = 0x306000;
    static constexpr uint32_t kRoutingPage = 0x30E000;
    static constexpr uint32_t kDvbsPll = 0x306014;
    static constexpr uint32_t kDvbtPower = 0x306018;
    static constexpr uint32_t kRouting = 0x30E000;
    static constexpr uint32_t kEnable = 0x30E004;
    static constexpr uint32_t kCoreDown = 1u << 0;
    static constexpr uint32_t kPllAtPowerUp = (31u << 9) | (32u << 1);

    TrvxClockRouting5631() {
        SetValue(kDvbsPll, kPllAtPowerUp);
        SetValue(kDvbtPower, kCoreDown);
    }

    bool DvbtPowered() const { return !(Value(kDvbtPower) & kCoreDown); }
    bool DvbsPowered() const { return !(Value(kDvbsPll) & kCoreDown); }
    // The port (1 A, 2 B, 0 none) of a core and whether it is enabled.
    unsigned DvbtPort() const { return Value(kRouting) & 3; }
    unsigned DvbsPort() const { return (Value(kRouting) >> 6) & 3; }
    bool PortEnabled(unsigned port) const {
        return port == 1 ? (Value(kEnable) >> 4) & 1 : port == 2 ? (Value(kEnable) >> 12) & 1 : false;
    }
};

} // namespace ocq::sim
