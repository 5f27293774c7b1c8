// An RQT2131 and demodulator D on an I2C bus model, both modelled on an RF
// scene (demodulator D listens to the RQT2131's output), with a scripted
// analog IF demodulator and the fakes of the other services: what the tuner
// driver's and the type-52 front end's tests start from.
//
// The scene: 8VSB at 521 MHz (C/N 19.5 dB: quality 40) and at 533 MHz
// (22.5 dB: quality 80), and an empty channel 2 (57 MHz).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/demods/VsbDemodD.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "driver/tuners/Rqt2131.h"
#include "driver/tuners/TunerConfig.h"
#include "driver/tuners/tests/Rqt6021Bench.h"
#include "sim/bridge/GpioPins.h"
#include "sim/demods/VsbDemodDChip.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt2131TunerChip.h"

namespace ocq::test {

struct Rqt2131Bench {
    static constexpr UCHAR kTunerAddress = 0xC0;
    static constexpr UCHAR kDemodAddress = 0x1A;
    static constexpr uint32_t kQuality40Hz = 521000000;
    static constexpr uint32_t kQuality80Hz = 533000000;

    explicit Rqt2131Bench(sim::Rqt2131TunerChip::Config chipConfig = {}) : chip(scene, chipConfig) {
        AddVsb(kQuality40Hz, 19.5);
        AddVsb(kQuality80Hz, 22.5);
        bus.Attach(kTunerAddress, chip);
        bus.Attach(kDemodAddress, demodChip);
        demodChip.SetRfInput(&scene, &chip);
        tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
        tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OFDM;
        tunerConfig.AnalogDemod = &analog;
        tunerConfig.GateMode = TUNER_GATE_NONE;
    }

    void AddVsb(uint32_t hz, double cn) {
        sim::Transmitter t{hz, sim::RfStandard::Atsc8Vsb, 60};
        t.modulation = sim::kMod8Vsb;
        t.bandwidthMhz = 6;
        t.cnDb = cn;
        scene.Add(t);
    }

    // Demodulator D, then the tuner driver over it (withAnalog: the scripted
    // analog IF demodulator behind the tuner).
    std::unique_ptr<CRqt2131> MakeTuner(bool withAnalog = true) {
        vsb = std::make_unique<CVsbDemodD>(&serial, &gpio, &os, &config, 0, nullptr);
        if (!withAnalog) tunerConfig.AnalogDemod = nullptr;
        return std::make_unique<CRqt2131>(&config, &tunerConfig, vsb.get(), &serial, &gpio, &video,
                                          &os, &registry);
    }
    std::unique_ptr<CRqt2131> MakeInitializedTuner(bool withAnalog = true) {
        auto tuner = MakeTuner(withAnalog);
        EXPECT_EQ(tuner->Initialize(), RES_OK);
        return tuner;
    }

    // The write transfers the tuner chip received since the last call.
    std::vector<std::vector<uint8_t>> TakeTunerTransfers() {
        std::vector<std::vector<uint8_t>> transfers = chip.Transfers().Entries();
        chip.Transfers().Clear();
        return transfers;
    }

    sim::RfScene scene;
    sim::I2cBus bus;
    sim::Rqt2131TunerChip chip;
    sim::VsbDemodDChip demodChip;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    FakeOsServices os;
    FakeRegistry registry;
    RecordingVideoAdapter video;
    ScriptedAnalogIfDemod analog;
    TunerConfig tunerConfig{};
    FrontEndConfig config{52, kTunerAddress, 0, kDemodAddress, 0, nullptr};
    std::unique_ptr<CVsbDemodD> vsb;
};

} // namespace ocq::test
