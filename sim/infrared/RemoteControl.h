// A remote control pointed at an infrared receiver: each press of a key
// sends the key's frame, repeated while the key is held, on a 36 kHz
// carrier; the toggle flips with every press (not with the repeats).
//
//     RemoteControl remote(board.Bridge().Infrared());
//     remote.Press({IrProtocol::Rc6Mode6Long, 0x1234, 0x05, 0x2A});
//
// The light is scheduled on the clock from the moment of the press.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/infrared/IrCode.h"
#include "sim/infrared/IrReceiverInput.h"

namespace ocq::sim {

class RemoteControl {
public:
    explicit RemoteControl(IrReceiverInput& receiver) : receiver_(receiver) {}

    // Presses the key (its toggle field is ignored) and holds it for holdMs:
    // one frame, and another each frame period while the key is still held.
    // Returns the code sent (with the toggle of this press) and, in
    // *lengthUs, how long the light lasts.
    IrKeyCode Press(const IrKeyCode& key, uint32_t holdMs = 0, uint64_t* lengthUs = nullptr);

    // The pulse train of a press: the frames with the spaces between them.
    static std::vector<int32_t> PressPulses(const IrKeyCode& key, uint32_t holdMs);

    bool Toggle() const { return toggle_; }
    unsigned Presses() const { return presses_; }

private:
    IrReceiverInput& receiver_;
    bool toggle_ = false;
    unsigned presses_ = 0;
};

} // namespace ocq::sim
