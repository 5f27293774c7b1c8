// An RQT6022 on an I2C bus model, reached through a master on that bus, with
// the recording demodulators and decoder adapters of the RQT6021 bench.
#pragma once

#include <memory>

#include "driver/tuners/Rqt6022.h"
#include "driver/tuners/tests/Rqt6021Bench.h"
#include "sim/rf/Rqt6022TunerChip.h"

namespace ocq::test {

struct Rqt6022Bench {
    static constexpr UCHAR kTunerAddress = 0xC0;

    explicit Rqt6022Bench(sim::Rqt6022TunerChip::Config chipConfig = {}) : chip(chipConfig) {
        bus.Attach(kTunerAddress, chip);
        tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_ON_CHIP;
        tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OTHER;
        tunerConfig.AnalogDemod = &analog;
        tunerConfig.DigitalDemod = &digital;
        tunerConfig.GateMode = TUNER_GATE_NONE;
        tunerConfig.ScanSupported = 1;
        analog.locked = 1;
    }

    std::unique_ptr<CRqt6022> MakeTuner() {
        return std::make_unique<CRqt6022>(&config, &tunerConfig, &master, &gpio, &audio, &video,
                                          &os, &registry);
    }
    // A constructed tuner, woken as a front end does right after construction.
    std::unique_ptr<CRqt6022> MakeWokenTuner() {
        auto tuner = MakeTuner();
        if (tuner->Constructed()) tuner->SetPowerState(0, FE_PART_ALL);
        return tuner;
    }

    uint8_t Chip(uint8_t reg) const { return chip.GetRegister(reg); }

    sim::I2cBus bus;
    sim::Rqt6022TunerChip chip;
    SimI2cMaster master{bus};
    FakeGpio gpio;
    FakeOsServices os;
    FakeRegistry registry;
    RecordingAudioAdapter audio;
    RecordingVideoAdapter video;
    ScriptedAnalogIfDemod analog;
    ScriptedDigitalDemod digital;
    TunerConfig tunerConfig{};
    FrontEndConfig config{78, kTunerAddress, 0, 0, 0, nullptr};
};

} // namespace ocq::test
