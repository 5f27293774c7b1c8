/*
 * Hands a chip model's reception requests to the free functions of the reception model, using a
 * copy of the scene and tuner pointers taken under the lock. The pointers are borrowed, so both
 * objects must outlive their use here.
 */
#include "sim/rf/RfInput.h"

namespace ocq::sim {

void RfInput::Set(const RfScene* scene, const RfTunerOutput* tuner) {
    std::lock_guard lock(mutex_);
    view_ = {scene, tuner};
}

RfInput::View RfInput::Get() const {
    std::lock_guard lock(mutex_);
    return view_;
}

Reception RfInput::Receive(RfStandard standard, uint32_t windowHz) const {
    const View in = Get();
    return in.scene ? sim::Receive(*in.scene, in.tuner, standard, windowHz) : Reception{};
}

Reception RfInput::ReceiveAnalog(uint8_t code) const {
    const View in = Get();
    return in.scene ? sim::ReceiveAnalog(*in.scene, in.tuner, code) : Reception{};
}

std::optional<Reception> RfInput::LockVsbQam(bool vsb, uint32_t qamModulation, uint32_t windowHz,
                                             std::optional<uint32_t> ifHz) const {
    const View in = Get();
    if (!in.scene) return std::nullopt;
    if (ifHz && in.tuner) {
        // The adapter makes the reception model see oscillator minus ifHz as the tuned frequency.
        // Without a tuner ifHz has no effect.
        const RfTunerAtIf atIf(*in.tuner, *ifHz);
        return sim::LockVsbQam(*in.scene, &atIf, vsb, qamModulation, windowHz);
    }
    return sim::LockVsbQam(*in.scene, in.tuner, vsb, qamModulation, windowHz);
}

} // namespace ocq::sim
