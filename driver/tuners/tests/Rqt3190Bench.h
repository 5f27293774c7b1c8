// The satellite tuner bench: QPSK demodulator A (0xD0) with the RQT3190
// tuner (0xC0) and an LNB regulator of a chosen kind (0x10) behind its
// repeater, feeding one dish whose sky holds a DVB-S carrier at
// 11,778,000 kHz vertical (27,500 ksymbol/s, high band: first IF
// 1,178,000 kHz).
#pragma once

#include <memory>
#include <vector>

#include "driver/demods/QpskDemod.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "driver/tuners/Rqt3190.h"
#include "sim/bridge/GpioPins.h"
#include "sim/demods/QpskDemodChip.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/LnbRegulatorChip.h"
#include "sim/rf/Rqt3190TunerChip.h"
#include "sim/rf/SatelliteDish.h"

namespace ocq::test {

struct Rqt3190Bench {
    static constexpr UCHAR kTuner = 0xC0;
    static constexpr UCHAR kDemod = 0xD0;
    static constexpr UCHAR kRegulator = 0x10;
    static constexpr ULONG kCarrierKhz = 11778000;

    explicit Rqt3190Bench(int regulatorKind = 0, uint8_t chipId = sim::QpskDemodChip::kChipIdA)
        : chip(chipId), regulator(regulatorKind) {
        bus.Attach(kDemod, chip);
        bus.Attach(kTuner, tuner, &chip.Repeater());
        // Kind 2 is written without the repeater: it sits on the bus itself.
        bus.Attach(kRegulator, regulator, regulatorKind == 2 ? nullptr : &chip.Repeater());
        dish.AddTransmitter({kCarrierKhz, 2, 0, 27500, 60});
        chip.SetRfInput(&dish.Scene(), &tuner);
        chip.Diseqc().SetListener(&dish);
        tuner.SetRfInput(&dish.Scene());
        regulator.SetDish(&dish);
    }
    ~Rqt3190Bench() { chip.Diseqc().SetListener(nullptr); }

    // A tuner over demodulator A with the settings loaded so far.
    std::unique_ptr<CRqt3190> Make(ULONG kind = 0) {
        demod = std::make_unique<CQpskDemodA>(&frontEnd, &demodConfig, &serial, &gpio, &os);
        demod->Initialize();
        config = SatTunerConfig{kRegulator, kind, 0, 0, demod.get(), nullptr, nullptr, 0, 0};
        auto made = std::make_unique<CRqt3190>(&frontEnd, &config, &serial, &os, &registry);
        made->SetPowerState(0, 0);
        made->SetLnbVoltage(false);  // the supply reaches the dish
        tuner.Transfers().Clear();
        return made;
    }
    // A tuner over demodulator B (the bench built with kChipIdB).
    std::unique_ptr<CRqt3190> MakeB(ULONG kind = 0) {
        demodB = std::make_unique<CQpskDemodB>(&frontEnd, &demodConfig, &serial, &gpio, &os);
        demodB->Initialize();
        config = SatTunerConfig{kRegulator, kind, 0, 0, nullptr, demodB.get(), nullptr, 0, 0};
        auto made = std::make_unique<CRqt3190>(&frontEnd, &config, &serial, &os, &registry);
        made->SetPowerState(0, 0);
        made->SetLnbVoltage(false);
        tuner.Transfers().Clear();
        return made;
    }
    static SatelliteTuneRequest Request(ULONG frequency, ULONG polarisation) {
        SatelliteTuneRequest r{};
        r.Frequency = frequency;
        r.Polarisation = polarisation;
        r.Range = 0xFFFFFFFF;
        r.SymbolRate = 27500;
        r.LofHigh = 10600000;
        r.LofLow = 9750000;
        r.LofSwitch = 11700000;
        return r;
    }
    bool Locked(CRqt3190& t) {
        ULONG locked = 0;
        return t.GetStatus(FE_STATUS_LOCKED, &locked) == RES_OK && locked == 1;
    }
    // The divider of every PLL block the tuner took.
    std::vector<ULONG> Dividers() {
        std::vector<ULONG> out;
        for (const auto& t : tuner.Transfers().Entries())
            if (t.size() == 11) out.push_back((ULONG)t[3] << 7 | t[4] >> 1);
        return out;
    }

    sim::I2cBus bus;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    FakeOsServices os;
    FakeRegistry registry;
    sim::QpskDemodChip chip;
    sim::Rqt3190TunerChip tuner;
    sim::LnbRegulatorChip regulator;
    sim::SatelliteDish dish;
    FrontEndConfig frontEnd{28, kTuner, 0, kDemod, 0, nullptr};
    QpskDemodConfig demodConfig{16000000, 0, 0, 0, 0xFF};
    SatTunerConfig config{};
    std::unique_ptr<CQpskDemodA> demod;
    std::unique_ptr<CQpskDemodB> demodB;
};

} // namespace ocq::test
