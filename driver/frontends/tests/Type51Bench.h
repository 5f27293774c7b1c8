// A type-51 board on the bench: the tuner's serial bus with the four-byte
// PLL tuner and the IF demodulator chip models on it, an RF scene in front
// of them, and recording fakes of the services the front end takes.
#pragma once

#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"

namespace ocq::test {

struct Type51Bench {
    static constexpr UCHAR kTunerAddress = 0xC2;
    static constexpr UCHAR kIfDemodAddress = 0x86;

    explicit Type51Bench(UCHAR system = 1) : options{system} {
        bus.Attach(kTunerAddress, pll);
        bus.Attach(kIfDemodAddress, ifDemod);
        video.probe = [this] { return pll.Transfers().Size(); };
    }

    // The IF demodulator listens on the vision IF its register E selects.
    static sim::AnalogIfDemodChip::Config IfConfig() {
        sim::AnalogIfDemodChip::Config c;
        c.visionIfFromRegisterE = true;
        return c;
    }

    // The front end's view of the same bus traffic: transfers per chip.
    std::vector<std::vector<uint8_t>> IfTransfers() { return ifDemod.Transfers().Entries(); }
    std::vector<std::vector<uint8_t>> PllTransfers() { return pll.Transfers().Entries(); }

    sim::RfScene scene;
    sim::I2cBus bus;
    sim::PllTunerChip pll{scene};
    sim::AnalogIfDemodChip ifDemod{scene, pll, IfConfig()};
    SimI2cMaster master{bus};
    FakeGpio gpio;
    FakeOsServices os;
    FakeRegistry registry;
    RecordingVideoAdapter video;
    UCHAR options[1];
    FrontEndConfig config{51, kTunerAddress, kIfDemodAddress, 0, 1, options};
};

} // namespace ocq::test
