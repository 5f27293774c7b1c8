/*
 * Answers from the global control registers whether a capture port is clocked at full rate.
 * PortClocked maps the port to a domain, the domain's word names a source, and the source leads to
 * a PLL, a direct clock or the crystal. Each query reads the registers anew, so a register write
 * shows in the next answer.
 */
#include "sim/bridge/5631/ClockTree5631.h"

namespace ocq::sim {

namespace {

constexpr uint32_t kPllAControl[2] = {0x020, 0x030};
constexpr uint32_t kPllAWord1[2] = {0x024, 0x034};
constexpr uint32_t kPllB[2] = {0x040, 0x048};
constexpr uint32_t kDirect[3] = {0x04C, 0x050, 0x054};

// Bit 0 is in the mask but not in the running value, so 0xF11 counts as stopped and 0xF10 as
// running.
constexpr uint32_t kPllAControlMask = 0xF11;
constexpr uint32_t kPllARunning = 0xF10;
constexpr uint32_t kPllBEnable = 0x800;
constexpr uint32_t kPllBReset = 0x1;

constexpr uint32_t kDomainGate = 0x1;
constexpr uint32_t kDomainOn = 0x800;

enum Root : uint8_t { kCrystal, kPllA0, kPllA1, kPllB0, kPllB1, kDirect0, kNone };

Root RootOf(uint32_t source) {
    switch (source) {
    case 0: return kCrystal;
    case 10: return kPllA0;
    case 11: return kPllA1;
    case 12: return kPllB0;
    case 15: return kPllB1;
    case 18: return kDirect0;
    // Other source codes, such as 13, have no root, so a domain set to one never runs.
    default: return kNone;
    }
}

} // namespace

bool ClockTree5631::PllRunning(unsigned pll) const {
    if (pll < 2) {
        if ((registers_.Value(kPllAControl[pll]) & kPllAControlMask) != kPllARunning) return false;
        const uint32_t word1 = registers_.Value(kPllAWord1[pll]);
        const uint32_t outputDivider1 = (word1 >> 17) & 0x1F;
        const uint32_t outputDivider2 = (word1 >> 22) & 0x3F;
        // A zero in either field means stopped; a word of (32 << 5 | 15) << 17 gives 15 and 32 and
        // passes.
        return outputDivider1 != 0 && outputDivider2 != 0;
    }
    if (pll < kPlls) {
        const uint32_t word = registers_.Value(kPllB[pll - 2]);
        return (word & kPllBEnable) != 0 && (word & kPllBReset) == 0;
    }
    return false;
}

bool ClockTree5631::DirectRunning(unsigned n) const {
    return n < kDirectClocks && registers_.Value(kDirect[n]) != 0;
}

bool ClockTree5631::SourceRunning(uint32_t source) const {
    switch (RootOf(source)) {
    case kCrystal: return true;
    case kPllA0: return PllRunning(0);
    case kPllA1: return PllRunning(1);
    case kPllB0: return PllRunning(2);
    case kPllB1: return PllRunning(3);
    case kDirect0: return DirectRunning(0);
    default: return false;
    }
}

bool ClockTree5631::DomainRunning(unsigned domain) const {
    if (domain >= GlobalControlBlock5631::kDomains) return false;
    const uint32_t word = registers_.Domain(domain);
    // The gate bit wins over the on bit. With 11 << 24 | 0x800 the answer rests on PllRunning(1).
    return (word & kDomainGate) == 0 && (word & kDomainOn) != 0 && SourceRunning(word >> 24);
}

unsigned ClockTree5631::DomainDivider(unsigned domain) const {
    // An unknown domain also yields 0, the full-rate value, so callers must check DomainRunning as
    // well.
    return domain < GlobalControlBlock5631::kDomains ? (registers_.Domain(domain) >> 2) & 7u : 0;
}

unsigned ClockTree5631::PortDomain(unsigned port) {
    switch (port) {
    case 0: case 2: case 4: case 5: return 13;
    case 6: case 7: return 8;
    case 8: case 9: return 4;
    case 10: case 11: case 12: case kOutputPort: return 14;
    default: return kNoDomain;
    }
}

bool ClockTree5631::PortClocked(unsigned port) const {
    const unsigned domain = PortDomain(port);
    return domain != kNoDomain && DomainRunning(domain) && DomainDivider(domain) == 0;
}

} // namespace ocq::sim
