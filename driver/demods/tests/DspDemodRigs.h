// Rigs for the tests of the DSP-boot DVB-T demodulators (RQD4080, RQD4060):
// one bus with both chip models, each with its boot EEPROM behind its
// repeater, on an RF scene behind a tuner output the test sets; the
// bridge's GPIO pins; the OS services with a registry bound to the driver
// key; the firmware image table put back after every test.
//
// The scene: DVB-T at 474 MHz (8 MHz, 64QAM, 2/3, guard 1/4, 8K, C/N
// 18.5 dB: BER 6.3e-5, quality 90) and at 226.5 MHz (7 MHz, 16QAM, 1/2,
// guard 1/8, 2K, 30 dB), both at 60 dBuV.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/demods/DemodBoardConfig.h"
#include "driver/demods/FirmwareImages.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/tuning/TuningTypes.h"
#include "sim/bridge/GpioPins.h"
#include "sim/demods/Rqd4060Chip.h"
#include "sim/demods/Rqd4080Chip.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {

class DspDemodTest : public frame_test::RegistryBoundTest {
protected:
    static constexpr uint32_t kDvbtHz = 474000000;
    static constexpr uint32_t kDvbt7Hz = 226500000;
    static constexpr UCHAR kRqd4080Address = 0x30;
    static constexpr UCHAR kRqd4060Address = 0x32;
    static constexpr UCHAR kRqd4080ResetPin = 5;
    static constexpr UCHAR kRqd4060ResetPin = 6;

    DspDemodTest() {
        sim::Transmitter wide{kDvbtHz, sim::RfStandard::DvbT, 60};
        wide.modulation = sim::kMod64Qam;
        wide.bandwidthMhz = 8;
        wide.codeRate = sim::kRate2_3;
        wide.guardInterval = sim::kGuard1_4;
        wide.transmissionMode = sim::kMode8K;
        wide.cnDb = 18.5;
        scene.Add(wide);
        sim::Transmitter narrow{kDvbt7Hz, sim::RfStandard::DvbT, 60};
        narrow.modulation = sim::kMod16Qam;
        narrow.bandwidthMhz = 7;
        narrow.codeRate = sim::kRate1_2;
        narrow.guardInterval = sim::kGuard1_8;
        narrow.transmissionMode = sim::kMode2K;
        narrow.cnDb = 30.0;
        scene.Add(narrow);

        bus.Attach(kRqd4080Address, rqd4080);
        bus.Attach(kRqd4060Address, rqd4060);
        rqd4080.SetRfInput(&scene, &tuner);
        rqd4060.SetRfInput(&scene, &tuner);
        rqd4080.Lines().WireReset(pins, kRqd4080ResetPin);
        rqd4060.Lines().WireReset(pins, kRqd4060ResetPin);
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

    // The EEPROMs: attached behind the repeater, holding the chip's image
    // of a version (none: erased).
    void Fit4080Eeprom(std::optional<uint8_t> version) {
        bus.Attach(sim::DspDemodChip::kEepromAddress, rqd4080.Eeprom(), &rqd4080.Repeater());
        rqd4080.Eeprom().Load(version ? sim::firmware::EepromImage(sim::firmware::kRqd4080Firmware, *version)
                                      : std::vector<uint8_t>{});
    }
    void Fit4060Eeprom(std::optional<uint8_t> version) {
        bus.Attach(sim::DspDemodChip::kEepromAddress, rqd4060.Eeprom(), &rqd4060.Repeater());
        rqd4060.Eeprom().Load(version ? sim::firmware::EepromImage(sim::firmware::kRqd4060Firmware, *version)
                                      : std::vector<uint8_t>{});
    }

    // A stored setting under "Parameters"; none when it is missing.
    std::optional<ULONG> Setting(const char* name) {
        ULONG value = 0;
        if (registry->ReadDword(name, &value, "Parameters", 0) != RES_OK) return std::nullopt;
        return value;
    }

    // The bus calls to an address: writes (read false) or combined transfers.
    std::vector<StatusInjectingBus::Call> CallsTo(UCHAR address, bool read) const {
        std::vector<StatusInjectingBus::Call> out;
        for (const auto& call : serial.calls)
            if (call.address == address && call.read == read) out.push_back(call);
        return out;
    }

    // The built-in image of an id as bytes.
    static std::vector<uint8_t> ImageBytes(ULONG id) {
        const FirmwareImage* image = Firmware_GetImage(id);
        return std::vector<uint8_t>(image->Data, image->Data + image->Size);
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner;
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    sim::Rqd4080Chip rqd4080;
    sim::Rqd4060Chip rqd4060;
    std::unique_ptr<CRegistry> registry;
};

} // namespace ocq::test
