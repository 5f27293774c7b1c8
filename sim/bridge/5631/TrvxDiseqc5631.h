// The TRVX decoder's DiSEqC block (0x310000-0x310FFF) on a DiSEqC
// transmitter (sim/demods/DiseqcTransmitter.h, whose listener a dish model
// takes):
//   0x310000 control: bit 0 enable, bit 1 go: a rise sends a message of
//            (0x310004 bits 0-2) + 1 bytes from 0x310008/0x31000C (first
//            byte in the low byte) when bit 3 is set, then a burst when bit 4
//            is set (B with bit 2); bit 5 the 22 kHz tone;
//   0x310FE0 bit 0 done: set once the transmission time has passed (never,
//            with the transmitter's stuck-busy switch);
//   others (length, bytes, tone divider 0x310010, 0x310FE4, 0x310FE8):
//            storage.
// The transmitter's listener hears the events while the decoder's lock is
// held: it must not call back into the decoder block.
#pragma once

#include "sim/bridge/5631/TrvxRegisterGroup5631.h"
#include "sim/demods/DiseqcTransmitter.h"

namespace ocq::sim {

class TrvxDiseqc5631 : public TrvxRegisterGroup5631 {
public:
    static constexpr uint32_t kPage = 0x310000;
    static constexpr uint32_t kControl = 0x310000;
    static constexpr uint32_t kLength = 0x310004;
    static constexpr uint32_t kBytes0 = 0x310008;
    static constexpr uint32_t kBytes4 = 0x31000C;
    static constexpr uint32_t kDivider = 0x310010;
    static constexpr uint32_t kDone = 0x310FE0;
    static constexpr uint32_t kGo = 1u << 1;
    static constexpr uint32_t kBurstB = 1u << 2;
    static constexpr uint32_t kMessage = 1u << 3;
    static constexpr uint32_t kBurst = 1u << 4;
    static constexpr uint32_t kTone = 1u << 5;

    uint32_t Read(uint32_t address) override;
    void Write(uint32_t address, uint32_t value) override;

    DiseqcTransmitter& Transmitter() { return transmitter_; }

private:
    DiseqcTransmitter transmitter_;
};

} // namespace ocq::sim
