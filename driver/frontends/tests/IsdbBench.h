// A type-54 board on the bench: the tuner's serial bus with the ISDB-T PLL
// (0xEE) and the OFDM demodulator models on it, an RF scene with one ISDB-T
// transmitter in front of them, and the OS services the chip objects take.
#pragma once

#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "platform/device/Clock.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/IsdbOfdmDemodChip.h"
#include "sim/rf/IsdbPllChip.h"
#include "sim/rf/RfScene.h"

#include <vector>

namespace ocq::test {

struct IsdbBench {
    static constexpr UCHAR kTunerAddress = 0xC0;   // the record's; the PLL answers at 0xEE
    static constexpr UCHAR kDemodAddress = 0x30;
    static constexpr ULONG kChannelHz = 473142857;

    IsdbBench() {
        scene.Add({kChannelHz, sim::RfStandard::IsdbT, 60});
        bus.Attach(sim::IsdbPllChip::kAddress, pll);
        bus.Attach(kDemodAddress, demod);
    }

    std::vector<std::vector<uint8_t>> PllTransfers() { return pll.Transfers().Entries(); }
    // Register writes the demodulator received.
    std::vector<sim::RegisterWrite> DemodWrites() { return demod.Writes().Entries(); }
    size_t Traffic() { return pll.Transfers().Size() + demod.Transfers().Size() + master.reads; }
    void ForgetTraffic() {
        pll.Transfers().Clear();
        demod.Transfers().Clear();
        demod.Writes().Clear();
        master.reads = 0;
        master.writes = 0;
    }
    static uint64_t NowMs() { return platform::ClockNowNs() / 1000000; }

    sim::RfScene scene;
    sim::I2cBus bus;
    sim::IsdbPllChip pll;
    sim::IsdbOfdmDemodChip demod{scene, pll};
    SimI2cMaster master{bus};
    FakeOsServices os;
    FrontEndConfig config{54, kTunerAddress, 0, kDemodAddress, 0, nullptr};
};

} // namespace ocq::test
