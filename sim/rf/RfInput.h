// What a chip model listens to: the RF scene and the tuner output in front
// of it. The board sets them once it is wired, while reception reads them
// from the bus threads and the clock's event thread; the pair is read under
// its own lock and received from outside it (the scene keeps its own).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/rf/Reception.h"
#include "sim/rf/RfScene.h"

namespace ocq::sim {

class RfInput {
public:
    struct View {
        const RfScene* scene = nullptr;   // none until the board sets one
        const RfTunerOutput* tuner = nullptr;
    };

    void Set(const RfScene* scene, const RfTunerOutput* tuner);
    View Get() const;

    // What the chip receives of a standard within windowHz (Receive), as an
    // analog IF demodulator with a standard code (ReceiveAnalog), or as an
    // 8VSB/QAM demodulator holds lock to (LockVsbQam); nothing without a
    // scene. A demodulator that names the IF it listens on receives the
    // carrier the tuner places there.
    Reception Receive(RfStandard standard, uint32_t windowHz) const;
    Reception ReceiveAnalog(uint8_t code) const;
    std::optional<Reception> LockVsbQam(bool vsb, uint32_t qamModulation, uint32_t windowHz,
                                        std::optional<uint32_t> ifHz = std::nullopt) const;

private:
    mutable std::mutex mutex_;
    View view_;
};

} // namespace ocq::sim
