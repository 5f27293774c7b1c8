/*
 * Overlays the stored DVB-T registers with live gain and error values at read time. Lock and
 * reception come from the firmware, which the decoder runs before each access.
 */
#include "sim/bridge/5631/TrvxDvbt5631.h"

#include <algorithm>
#include <cmath>

namespace ocq::sim {

uint32_t TrvxDvbt5631::Read(uint32_t address) {
    const uint32_t stored = Value(address);
    switch (address) {
    case kGain: {
        const Reception r = firmware_.Receive();
        if (!clocks_.DvbtPowered() || !r.carrier) return stored & ~0xFFu;
        return (stored & ~0xFFu) | (uint32_t)std::clamp(r.levelDbuV, 0, 255);
    }
    case kErrorReady:
        return firmware_.Locked() ? stored | kReadyBits : stored & ~kReadyBits;
    case kErrorCount: {
        if (!firmware_.Locked()) return (stored & ~kCountMax) | kCountMax;
        // With k = 5 the period is 1632 x 32 = 52224 bits, so a BER of 0.001 reads as 52.
        const unsigned k = (Value(kErrorPeriod) >> 18) & 0xF;
        const double count = firmware_.Receive().ber * kBitsPerPeriod * std::ldexp(1.0, (int)k);
        return (stored & ~kCountMax) | (uint32_t)std::min<double>(std::llround(count), kCountMax);
    }
    default:
        return stored;
    }
}

} // namespace ocq::sim
