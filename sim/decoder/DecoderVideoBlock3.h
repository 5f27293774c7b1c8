// The input multiplexer of the variant-3 decoder chip: register 0x0040 bits
// 5..0 choose the input whose signal the chip decodes (54 the tuner, 1 and
// 6 the two composite inputs, 18 and 19 the two S-video inputs: inputs 0 to
// 4). A test puts a signal on each input; the chip's video status registers
// and its interrupt sources follow the signal of the selected input, and
// an unselected or unknown input gives no signal. The register stores what
// is written, as any other.
#pragma once

#include <array>
#include <cstdint>

#include "sim/decoder/DecoderChipModel.h"

namespace ocq::sim {

class DecoderVideoBlock3 final : public DecoderModelBlock {
public:
    static constexpr uint16_t kInputSelect = 0x0040;
    static constexpr uint8_t kSelectMask = 0x3F;
    static constexpr unsigned kInputs = 5;
    static constexpr int kNoInput = -1;
    static constexpr uint8_t kSelectValues[kInputs] = {54, 1, 6, 18, 19};

    explicit DecoderVideoBlock3(DecoderChipModel& chip) : chip_(chip) {}

    // The signal at an input (0..4).
    void SetInputSignal(unsigned input, const DecoderSignal& signal);
    // The input 0x0040 selects, or kNoInput.
    int SelectedInput();

    // DecoderModelBlock
    bool Handles(uint16_t reg) const override { return reg == kInputSelect; }
    void Written(uint16_t reg, uint8_t value) override;

private:
    static int InputOf(uint8_t select);
    // Hands the selected input's signal to the chip (under its lock).
    void Apply();

    DecoderChipModel& chip_;
    // Guarded by the chip model's lock.
    std::array<DecoderSignal, kInputs> signals_{};
    int selected_ = kNoInput;
};

} // namespace ocq::sim
