// Rigs for the QPSK satellite demodulator tests: one bus with the chip
// models on an RF scene behind a tuner output the test sets, the bridge's
// GPIO pins and the OS services. The scene holds one DVB-S carrier at
// 1,200 MHz at the tuner input (27,500 ksym/s, QPSK 3/4, C/N 9 dB).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {

class QpskDemodTest : public frame_test::RegistryBoundTest {
protected:
    static constexpr uint32_t kCarrierHz = 1200000000;
    static constexpr uint32_t kCarrierKsps = 27500;
    static constexpr uint64_t kMs = 1000000;

    QpskDemodTest() {
        sim::Transmitter t{kCarrierHz, sim::RfStandard::DvbS, 60};
        t.modulation = sim::kModQpsk;
        t.symbolRateKsps = kCarrierKsps;
        t.codeRate = sim::kRate3_4;
        t.cnDb = 9.0;
        scene.Add(t);
        tuner.Set(kCarrierHz);
    }

    static uint64_t NowMs() { return platform::ClockNowNs() / kMs; }

    // The calls of a write transfer starting at a sub-address.
    std::vector<std::vector<UCHAR>> WritesTo(UCHAR address, UCHAR first) const {
        std::vector<std::vector<UCHAR>> out;
        for (const auto& call : serial.calls)
            if (!call.read && call.address == address && !call.written.empty() && call.written[0] == first)
                out.push_back(call.written);
        return out;
    }
    size_t ReadsOf(UCHAR address, UCHAR reg) const {
        size_t n = 0;
        for (const auto& call : serial.calls)
            if (call.read && call.address == address && !call.written.empty() && call.written[0] == reg) ++n;
        return n;
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner;
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
};

} // namespace ocq::test
