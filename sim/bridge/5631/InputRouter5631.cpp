#include "sim/bridge/5631/InputRouter5631.h"

namespace ocq::sim {

namespace {

// What each lane of a channel carries for each input group, and the group's
// selector bit (0 when the group has none).
struct Group {
    uint32_t lane0;
    uint32_t lane1;
    uint32_t selector;
};

constexpr Group kChannel0[4] = {{0x001, 0x004, 0}, {0x400, 0x100, 0x200}, {0x100, 0x400, 0}, {0, 0, 0}};
constexpr Group kChannel1[4] = {{0x100, 0x400, 0}, {0x001, 0x004, 0x002}, {0x004, 0x001, 0}, {0, 0, 0}};

uint32_t Lanes(const Group& group, bool lane0Open, bool lane1Open) {
    const uint32_t lanes = (lane0Open ? group.lane0 : 0) | (lane1Open ? group.lane1 : 0);
    return lanes ? lanes | group.selector : 0;
}

bool Open(uint32_t gates, unsigned bit) { return (gates & (1u << bit)) == 0; }

} // namespace

uint32_t InputRouter5631::Routed(unsigned channel) const {
    const uint32_t groups = registers_.Value(GlobalControlBlock5631::kRouteA);
    const uint32_t gates = registers_.Value(GlobalControlBlock5631::kRouteB);
    switch (channel) {
    case 0: return Lanes(kChannel0[(groups >> 26) & 3], Open(gates, 24), Open(gates, 25));
    case 1: return Lanes(kChannel1[(groups >> 24) & 3], Open(gates, 27), Open(gates, 26));
    case 2: return Open(gates, 28) ? 0x10000u : 0;
    default: return 0;
    }
}

} // namespace ocq::sim
