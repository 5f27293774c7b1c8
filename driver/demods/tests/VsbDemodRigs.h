// Rigs for the 8VSB/QAM demodulator tests: one bus with the chip models on
// an RF scene behind a tuner output the test sets, the bridge's GPIO pins,
// and the OS services with a registry bound to the driver key.
//
// The scene: 8VSB at 473 MHz (C/N 30 dB), 256QAM at 579 MHz (32 dB), 64QAM
// at 591 MHz (19 dB: locked, at the bottom of the SNR scale) and 8VSB at
// 503 MHz (80 dB: the top of the scale), all at 60 dBuV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/demods/DemodBoardConfig.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {

constexpr uint64_t kMsNs = 1000000;

class VsbDemodTest : public frame_test::RegistryBoundTest {
protected:
    static constexpr uint32_t kVsbHz = 473000000;
    static constexpr uint32_t kQam256Hz = 579000000;
    static constexpr uint32_t kQam64Hz = 591000000;
    static constexpr uint32_t kStrongVsbHz = 503000000;
    static constexpr UCHAR kResetPin = 5;
    static constexpr UCHAR kPowerDownPin = 7;

    VsbDemodTest() {
        Add(kVsbHz, sim::RfStandard::Atsc8Vsb, sim::kMod8Vsb, 30.0);
        Add(kQam256Hz, sim::RfStandard::Qam, sim::kMod256Qam, 32.0);
        Add(kQam64Hz, sim::RfStandard::Qam, sim::kMod64Qam, 19.0);
        Add(kStrongVsbHz, sim::RfStandard::Atsc8Vsb, sim::kMod8Vsb, 80.0);
    }

    void Add(uint32_t hz, sim::RfStandard standard, uint32_t modulation, double cn) {
        sim::Transmitter t{hz, standard, 60};
        t.modulation = modulation;
        t.bandwidthMhz = 6;
        t.cnDb = cn;
        scene.Add(t);
    }

    // A board block with the lines (0 = none).
    static DemodBoardConfig Board(UCHAR resetPin, UCHAR powerDownPin) {
        DemodBoardConfig board{};
        board.ResetPin = resetPin;
        board.PowerDownPin = powerDownPin;
        board.SwitchPin = DEMOD_NO_PIN;
        return board;
    }
    FrontEndConfig Config(UCHAR address) { return FrontEndConfig{69, 0xC0, 0, address, 0, nullptr}; }

    ULONG Status(CDigitalDemod& demod, ULONG kind, RESULT* result = nullptr,
                 ULONG standard = TUNER_STANDARD_ATSC) {
        ULONG value = 0xDEAD;
        const RESULT r = demod.GetStatus(standard, kind, &value);
        if (result) *result = r;
        return value;
    }
    RESULT SetParameter(CDigitalDemod& demod, ULONG id, ULONG value) {
        return demod.SetParameter(id, &value, sizeof(value));
    }
    ULONG Parameter(CDigitalDemod& demod, ULONG id, RESULT* result = nullptr) {
        ULONG value = 0xDEAD;
        const RESULT r = demod.GetParameter(id, &value, sizeof(value));
        if (result) *result = r;
        return value;
    }
    // The ATSC callers' order: wake, select, modulation, IF, the tuner, then
    // up to 15 lock polls 50 ms apart; the lock flag.
    ULONG Tune(CDigitalDemod& demod, uint32_t hz, ULONG modulation, ULONG* ifCode = nullptr) {
        EXPECT_EQ(demod.SetPowerState(true), RES_OK);
        EXPECT_EQ(demod.EnableOutput(true), RES_OK);
        EXPECT_EQ(SetParameter(demod, FE_PARAM_MODULATION, modulation), RES_OK);
        const ULONG code = Parameter(demod, FE_PARAM_IF);
        if (ifCode) *ifCode = code;
        tuner.Set(hz);
        ULONG locked = 0;
        for (int poll = 0; poll < 15 && !locked; ++poll) {
            platform::PlatformSleepMs(50);
            locked = Status(demod, FE_STATUS_LOCKED);
        }
        return locked;
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner;
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
};

} // namespace ocq::test
