// A board of the front ends with a four-byte PLL and demodulator D (types 44
// and 50) on the bench: the PLL, demodulator D, the analog IF demodulator
// (listening 45.75 MHz below the PLL's oscillator, with its carrier bit) and
// the audio chip at 0xBE on one I2C bus model, an RF scene with 8-VSB at
// 521 MHz and NTSC at 67.25 MHz, the bridge's GPIO pins and fakes of the
// other services.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "sim/bridge/GpioPins.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cRegisterChip.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::test {

struct VsbFrontEndBench {
    static constexpr UCHAR kTunerAddress = 0xC2;
    static constexpr UCHAR kIfDemodAddress = 0x86;
    static constexpr UCHAR kDemodAddress = 0x1A;
    static constexpr UCHAR kAudioAddress = 0xBE;
    static constexpr uint32_t kVsbHz = 521000000;
    static constexpr uint32_t kNtscHz = 67250000;

    // options: the front end's option bytes (none when empty).
    explicit VsbFrontEndBench(ULONG type, std::vector<UCHAR> optionBytes = {})
        : options(std::move(optionBytes)) {
        sim::Transmitter vsb{kVsbHz, sim::RfStandard::Atsc8Vsb, 60};
        vsb.modulation = sim::kMod8Vsb;
        vsb.cnDb = 30.0;
        scene.Add(vsb);
        scene.Add({kNtscHz, sim::RfStandard::AnalogTv, 60, sim::kVideoNtscM});
        bus.Attach(kTunerAddress, pll);
        bus.Attach(kIfDemodAddress, ifDemod);
        bus.Attach(kDemodAddress, demod);
        bus.Attach(kAudioAddress, audio);
        demod.SetRfInput(&scene, &pll);
        config = FrontEndConfig{type, kTunerAddress, kIfDemodAddress, kDemodAddress,
                                (UCHAR)options.size(), options.empty() ? nullptr : options.data()};
    }

    static sim::AnalogIfDemodChip::Config IfConfig() {
        sim::AnalogIfDemodChip::Config c;
        c.visionIfFromRegisterE = true;
        c.reportsCarrier = true;
        return c;
    }

    // Write transfers a chip received since the last call.
    template <typename Chip>
    static std::vector<std::vector<uint8_t>> Take(Chip& chip) {
        std::vector<std::vector<uint8_t>> transfers = chip.Transfers().Entries();
        chip.Transfers().Clear();
        return transfers;
    }
    void ForgetTraffic() {
        Take(pll);
        Take(ifDemod);
        Take(demod);
        Take(audio);
        demod.Writes().Clear();
        gpio.calls.clear();
        serial.calls.clear();
    }

    sim::RfScene scene;
    sim::I2cBus bus;
    sim::PllTunerChip pll{scene, sim::VsbDemodDChip::PllConfig()};
    sim::AnalogIfDemodChip ifDemod{scene, pll, IfConfig()};
    sim::VsbDemodDChip demod;
    sim::I2cRegisterChip audio{1, true};
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    FakeOsServices os;
    FakeRegistry registry;
    RecordingVideoAdapter video;
    std::vector<UCHAR> options;
    FrontEndConfig config{};
};

} // namespace ocq::test
