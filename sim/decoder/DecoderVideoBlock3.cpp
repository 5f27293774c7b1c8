/*
 * Keeps one signal per input and hands the chip that of the selected one. A write to the select
 * register or a new signal on the selected input applies it at once; signals on other inputs wait
 * until they are selected.
 */
#include "sim/decoder/DecoderVideoBlock3.h"

namespace ocq::sim {

int DecoderVideoBlock3::InputOf(uint8_t select) {
    for (unsigned i = 0; i < kInputs; ++i)
        if (kSelectValues[i] == (select & kSelectMask)) return static_cast<int>(i);
    return kNoInput;
}

void DecoderVideoBlock3::Apply() {
    chip_.ApplySignalLocked(selected_ == kNoInput ? DecoderSignal{} : signals_[static_cast<size_t>(selected_)]);
}

void DecoderVideoBlock3::SetInputSignal(unsigned input, const DecoderSignal& signal) {
    if (input >= kInputs) return;
    chip_.Update([&] {
        signals_[input] = signal;
        if (selected_ == static_cast<int>(input)) Apply();
    });
}

int DecoderVideoBlock3::SelectedInput() {
    int input = kNoInput;
    chip_.Update([&] { input = selected_; });
    return input;
}

void DecoderVideoBlock3::Written(uint16_t reg, uint8_t value) {
    if (reg != kInputSelect) return;
    const int input = InputOf(value);
    // Compares inputs, not bytes, so changing only bits 7..6 applies nothing.
    if (input == selected_) return;
    selected_ = input;
    Apply();
}

} // namespace ocq::sim
