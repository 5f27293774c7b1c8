// An RQT6021 on an I2C bus model, reached through a master on that bus, with
// recording demodulators and decoder adapters and the fakes of the other
// services: what the tuner driver's and the RQT6021 front ends' tests start
// from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "driver/demods/tests/FakeDemods.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "driver/tuners/Rqt6021A.h"
#include "driver/tuners/Rqt6021B.h"
#include "driver/tuners/TunerConfig.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/Rqt6021TunerChip.h"

namespace ocq::test {

// The analog IF demodulator with what the RQT6021 tunes read back scripted:
// lock, AGC level and AFC offset; the arguments of the calls that matter
// recorded.
class ScriptedAnalogIfDemod : public FakeAnalogIfDemod {
public:
    LONG afcOffsetKhz = 0;
    ULONG agcLevel = 0;
    RESULT agcResult = RES_OK;
    std::vector<UCHAR> gainSteps;
    std::vector<UCHAR> bandwidths;
    std::vector<ULONG> videoStandards;
    std::vector<ULONG> ncoWords;

    RESULT GetAfcOffset(LONG* out) override {
        calls.push_back("GetAfcOffset");
        *out = afcOffsetKhz;
        return RES_OK;
    }
    RESULT GetAgcLevel(ULONG* out) override {
        calls.push_back("GetAgcLevel");
        *out = agcLevel;
        return agcResult;
    }
    RESULT SetGainStep(UCHAR step) override {
        calls.push_back("SetGainStep");
        gainSteps.push_back(step);
        return RES_OK;
    }
    RESULT SetChannelBandwidth(UCHAR mhz) override {
        calls.push_back("SetChannelBandwidth");
        bandwidths.push_back(mhz);
        return RES_OK;
    }
    RESULT SetVideoStandard(ULONG standard) override {
        calls.push_back("SetVideoStandard");
        videoStandards.push_back(standard);
        return RES_OK;
    }
    RESULT SetIfNcoWord(ULONG word) override {
        calls.push_back("SetIfNcoWord");
        ncoWords.push_back(word);
        return RES_OK;
    }
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const std::string& call : calls) n += call == name;
        return n;
    }
};

// The digital demodulator: parameters recorded by id, answers scripted.
class ScriptedDigitalDemod : public FakeDigitalDemod {
public:
    std::vector<std::pair<ULONG, ULONG>> setParameters;   // (id, value)
    std::map<ULONG, ULONG> answers;                       // GetParameter values by id
    std::vector<std::string> calls;
    ULONG locked = 1;
    ULONG offsetClass = 0;

    RESULT Reset() override {
        calls.push_back("Reset");
        return RES_OK;
    }
    RESULT StartAcquisition() override {
        calls.push_back("StartAcquisition");
        return RES_OK;
    }
    RESULT GetStatus(ULONG standard, ULONG kind, ULONG* out) override {
        if (!out) return RES_NULL_ARG;
        *out = kind == FE_STATUS_AFC ? offsetClass : locked;
        return RES_OK;
    }
    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override {
        setParameters.push_back({id, size >= 4 ? *static_cast<const ULONG*>(value) : 0});
        return RES_OK;
    }
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override {
        auto it = answers.find(id);
        if (it == answers.end() || size < 4) return RES_NOT_SUPPORTED;
        *static_cast<ULONG*>(out) = it->second;
        return RES_OK;
    }
    RESULT EnableOutput(bool on) override {
        calls.push_back(on ? "EnableOutput(1)" : "EnableOutput(0)");
        return RES_OK;
    }
    RESULT SetPowerState(bool on) override {
        calls.push_back(on ? "SetPowerState(1)" : "SetPowerState(0)");
        return RES_OK;
    }
    // The values set for one parameter id, in order.
    std::vector<ULONG> Values(ULONG id) const {
        std::vector<ULONG> values;
        for (const auto& [setId, value] : setParameters)
            if (setId == id) values.push_back(value);
        return values;
    }
};

struct Rqt6021Bench {
    static constexpr UCHAR kTunerAddress = 0xC0;

    explicit Rqt6021Bench(sim::Rqt6021TunerChip::Config chipConfig =
                              sim::Rqt6021TunerChip::RevisionA())
        : chip(std::move(chipConfig)) {
        bus.Attach(kTunerAddress, chip);
        tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
        tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_VSB_AB;
        tunerConfig.AnalogDemod = &analog;
        tunerConfig.DigitalDemod = &digital;
        tunerConfig.GateMode = TUNER_GATE_NONE;
        tunerConfig.ScanSupported = 1;
    }

    std::unique_ptr<CRqt6021A> MakeTuner() {
        return std::make_unique<CRqt6021A>(&config, &tunerConfig, &master, &gpio, &audio, &video,
                                           &os, &registry);
    }
    // A constructed tuner, initialised as a front end's power-up does.
    std::unique_ptr<CRqt6021A> MakeInitializedTuner() {
        auto tuner = MakeTuner();
        if (tuner->Constructed()) tuner->Initialize();
        return tuner;
    }

    // The earlier revision's driver over the bench's bus (or another one).
    std::unique_ptr<CRqt6021B> MakeRevisionB(CSerialBus* over = nullptr) {
        return std::make_unique<CRqt6021B>(&config, &tunerConfig, over ? over : &master, &gpio,
                                           &audio, &video, &os, &registry);
    }

    // Registers of the chip model.
    uint8_t Chip(uint8_t reg) const { return chip.GetRegister(reg); }
    // Level reads of a calibration search: plain reads while the chip is in
    // search mode are not told apart by the bus, so the master's read count.
    int Reads() const { return master.reads; }
    void ForgetTraffic() {
        chip.Transfers().Clear();
        chip.Writes().Clear();
        master.reads = master.writes = 0;
        audio.calls.clear();
        video.calls.clear();
        analog.calls.clear();
        digital.calls.clear();
        digital.setParameters.clear();
    }

    sim::I2cBus bus;
    sim::Rqt6021TunerChip chip;
    SimI2cMaster master{bus};
    FakeGpio gpio;
    FakeOsServices os;
    FakeRegistry registry;
    RecordingAudioAdapter audio;
    RecordingVideoAdapter video;
    ScriptedAnalogIfDemod analog;
    ScriptedDigitalDemod digital;
    TunerConfig tunerConfig{};
    FrontEndConfig config{69, kTunerAddress, 0, 0, 0, nullptr};
};

} // namespace ocq::test
