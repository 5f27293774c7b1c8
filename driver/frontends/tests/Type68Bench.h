// A type-68 front end on the 550x-isdbt profile's tuner bus: the module's
// PLL tuner, analog IF demodulator and DMB-TH demodulator models in front of
// the profile's RF scene, reached through a master on that bus, with
// recording decoder adapters (the card itself carries no decoder) and the
// fakes of the other services.
#pragma once

#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "sim/board/Board550xIsdbt.h"

#include <algorithm>
#include <vector>

namespace ocq::test {

struct Type68Bench {
    explicit Type68Bench(std::vector<UCHAR> optionBytes = sim::Board550xIsdbt::ModuleOptions())
        : options(std::move(optionBytes)) {
        config.OptionCount = (UCHAR)options.size();
        config.Options = options.empty() ? nullptr : options.data();
    }

    sim::PllTunerChip& Pll() { return board.ModulePll(); }
    sim::DmbThDemodChip& Demod() { return board.ModuleDemod(); }
    sim::AnalogIfDemodChip& IfDemod() { return board.ModuleIfDemod(); }

    // The values the DMB-TH demodulator received in one register.
    std::vector<uint8_t> DemodWritesTo(uint8_t reg) {
        std::vector<uint8_t> values;
        for (const sim::RegisterWrite& w : Demod().Writes().Entries())
            if (w.reg == reg) values.push_back(w.value);
        return values;
    }
    size_t Traffic() {
        return Pll().Transfers().Size() + Demod().Transfers().Size() +
               IfDemod().Transfers().Size() + (size_t)master.reads;
    }
    void ForgetTraffic() {
        Pll().Transfers().Clear();
        Pll().Programmings().Clear();
        Demod().Transfers().Clear();
        Demod().Writes().Clear();
        IfDemod().Transfers().Clear();
        master.reads = 0;
        master.writes = 0;
        audio.calls.clear();
        video.calls.clear();
    }

    sim::Board550xIsdbt board;
    SimI2cMaster master{board.TunerBus()};
    FakeGpio gpio;
    FakeOsServices os;
    RecordingAudioAdapter audio;
    RecordingVideoAdapter video;
    FakeRegistry registry;
    std::vector<UCHAR> options;
    FrontEndConfig config{68, sim::Board550xIsdbt::kModuleTunerAddress,
                          sim::Board550xIsdbt::kModuleIfDemodAddress,
                          sim::Board550xIsdbt::kModuleDemodAddress, 0, nullptr};
};

} // namespace ocq::test
