// The TRVX decoder's control and page registers (storage; the decoder acts
// on their writes):
//   0x30011C, 0x300120, 0x300124, 0x300128 written after the firmware
//            download;
//   0x300FF4 bits 0-1 set: an acquisition pulse (the firmware restarts its
//            search);
//   0x307100 control: bit 3 holds the decoder's processor; releasing it
//            starts the firmware;
//   0x307204 the page of the firmware-memory window.
#pragma once

#include "sim/bridge/5631/TrvxRegisterGroup5631.h"

namespace ocq::sim {

class TrvxControl5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kLoadPage = 0x300000;
    static constexpr uint32_t kControlPage = 0x307000;
    static constexpr uint32_t kLoadConfig0 = 0x30011C;
    static constexpr uint32_t kLoadConfig1 = 0x300120;
    static constexpr uint32_t kLoadConfig2 = 0x300124;
    static constexpr uint32_t kLoadConfig3 = 0x300128;
    static constexpr uint32_t kAcquisitionPulse = 0x300FF4;
    static constexpr uint32_t kControl = 0x307100;
    static constexpr uint32_t kPage = 0x307204;
    static constexpr uint32_t kHold = 1u << 3;
    static constexpr uint32_t kPulseBits = 0x3;

    bool Held() const { return Value(kControl) & kHold; }
};

} // namespace ocq::sim
