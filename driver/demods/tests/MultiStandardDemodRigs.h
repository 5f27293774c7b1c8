// Rigs for the tests of the multi-standard boards' demodulators (DVB-C,
// DMB-TH, ISDB-T): one bus for the chip models, an RF scene behind a tuner
// output the test sets, the bridge's GPIO pins, the OS services with a
// registry bound to the driver key, the firmware image table put back after
// every test.
//
// The scene, all at 60 dBuV: DVB-C at 450 MHz (6,900 ksym/s, 64QAM, 30 dB),
// DMB-TH at 522 MHz (8 MHz, 20 dB, frame mode (00b, 1)), ISDB-T at
// 473,142,857 Hz (layer A 1 segment QPSK, B 12 segments 64QAM, 22 dB).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/demods/DemodBoardConfig.h"
#include "driver/demods/FirmwareImages.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {

class MultiStandardDemodTest : public frame_test::RegistryBoundTest {
protected:
    static constexpr uint32_t kDvbcHz = 450000000;
    static constexpr uint32_t kDmbthHz = 522000000;
    static constexpr uint32_t kIsdbtHz = 473142857;
    static constexpr uint64_t kMs = 1000000;

    MultiStandardDemodTest() {
        sim::Transmitter dvbc{kDvbcHz, sim::RfStandard::DvbC, 60};
        dvbc.modulation = sim::kMod64Qam;
        dvbc.symbolRateKsps = 6900;
        dvbc.bandwidthMhz = 8;
        dvbc.cnDb = 30.0;
        scene.Add(dvbc);
        sim::Transmitter dmbth{kDmbthHz, sim::RfStandard::DmbTh, 60};
        dmbth.bandwidthMhz = 8;
        dmbth.cnDb = 20.0;
        dmbth.dmbthFrameMode = {0, true};
        scene.Add(dmbth);
        sim::Transmitter isdbt{kIsdbtHz, sim::RfStandard::IsdbT, 60};
        isdbt.bandwidthMhz = 6;
        isdbt.cnDb = 22.0;
        isdbt.isdbtLayers[0] = {1, sim::kModQpsk, 0};
        isdbt.isdbtLayers[1] = {12, sim::kMod64Qam, 0};
        scene.Add(isdbt);
    }
    void SetUp() override {
        RegistryBoundTest::SetUp();
        registry.reset(services.CreateRegistry(nullptr));
    }
    void TearDown() override {
        Firmware_RestoreImages();
        registry.reset();
        RegistryBoundTest::TearDown();
    }

    // The front end's records for a demodulator at an address.
    FrontEndConfig Config(UCHAR address) {
        FrontEndConfig c{};
        c.DigitalDemodAddress = address;
        return c;
    }
    static DemodBoardConfig Board(ULONG kind, ULONG ifSetting, ULONG bandwidth, UCHAR resetPin) {
        DemodBoardConfig b{};
        b.Kind = kind;
        b.IfSetting = ifSetting;
        b.Reserved = 0xFFFFFFFFu;
        b.SwitchLevel = 1;
        b.Bandwidth = bandwidth;
        b.ResetPin = resetPin;
        b.SwitchPin = DEMOD_NO_PIN;
        b.PowerDownPin = DEMOD_NO_PIN;
        return b;
    }

    static uint64_t NowMs() { return platform::ClockNowNs() / kMs; }

    // The write transfers to an address, and those starting at a register.
    std::vector<std::vector<UCHAR>> WritesTo(UCHAR address) const {
        std::vector<std::vector<UCHAR>> out;
        for (const auto& call : serial.calls)
            if (!call.read && call.address == address) out.push_back(call.written);
        return out;
    }
    std::vector<std::vector<UCHAR>> WritesTo(UCHAR address, UCHAR first) const {
        std::vector<std::vector<UCHAR>> out;
        for (const auto& w : WritesTo(address))
            if (!w.empty() && w[0] == first) out.push_back(w);
        return out;
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner;
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    std::unique_ptr<CRegistry> registry;
};

} // namespace ocq::test
