// Rigs for the analog IF demodulator tests: each demodulator on its chip
// model, the models on an RF scene with a tuner output the test sets, the
// OS services with a registry bound to the driver key, and recording stand-
// ins of the audio adapter and the bridge's GPIO.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frame/tests/TestOsServices.h"
#include "sim/bridge/5631/AnalogBlock5631.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/mmio/BlockDecoder.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/DecoderIfDemodGroup.h"
#include "sim/rf/IfDemodBChip.h"
#include "sim/rf/SettableTunerOutput.h"

namespace ocq::test {

// The audio adapter as the IF demodulators see it: FM status by selector
// (value and result) and a record of mute requests.
class FmAudioAdapter : public CAudioDecoderAdapter {
public:
    FmAudioAdapter() : CAudioDecoderAdapter(nullptr) {}
    RESULT SetMute(ULONG on, ULONG requester) override {
        mutes.push_back({on, requester});
        return requester == DECODER_REQUESTER_STREAMING || requester == DECODER_REQUESTER_TUNING
                   ? RES_OK
                   : RES_NOT_SUPPORTED;
    }
    RESULT GetStatus(ULONG selector, ULONG* value) override {
        auto it = status.find(selector);
        if (it == status.end()) return RES_NOT_SUPPORTED;
        *value = it->second.first;
        return it->second.second;
    }
    // Offset (selector 2), noise (3) and stereo flag (0), all answered with 0.
    void SetFm(ULONG offset, ULONG noise, ULONG stereo) {
        status[2] = {offset, RES_OK};
        status[3] = {noise, RES_OK};
        status[0] = {stereo, RES_OK};
    }
    std::map<ULONG, std::pair<ULONG, RESULT>> status;
    std::vector<std::pair<ULONG, ULONG>> mutes;
};

// A register bus straight onto a register window model: the 4-byte
// sub-address is the offset, data are one dword.
class WindowBus : public CBusInterface {
public:
    explicit WindowBus(sim::BlockDecoder& window) : window_(window) {}
    RESULT Write(PCVOID subAddress, ULONG, PCVOID data, ULONG, ULONG) override {
        ULONG offset, value;
        std::memcpy(&offset, subAddress, 4);
        std::memcpy(&value, data, 4);
        window_.Write(offset, sim::AccessWidth::Dword, value);
        return RES_OK;
    }
    RESULT Read(PCVOID subAddress, ULONG, PVOID data, ULONG, ULONG) override {
        ULONG offset;
        std::memcpy(&offset, subAddress, 4);
        const ULONG value = window_.Read(offset, sim::AccessWidth::Dword);
        std::memcpy(data, &value, 4);
        return RES_OK;
    }
    RESULT SetPowerState(ULONG) override { return RES_OK; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

private:
    sim::BlockDecoder& window_;
};

// The scene of the IF demodulator tests: NTSC-M at 175.25 MHz and 300 kHz
// above channel 13's vision carrier, SECAM-L at 591.25 MHz, FM at 98.1 MHz.
class IfDemodTest : public frame_test::RegistryBoundTest {
protected:
    static constexpr uint32_t kChannel7Hz = 175250000;
    static constexpr uint32_t kChannel13Hz = 211250000;

    IfDemodTest() {
        scene.Add({kChannel7Hz, sim::RfStandard::AnalogTv, 60, sim::kVideoNtscM});
        scene.Add({kChannel13Hz + 300000, sim::RfStandard::AnalogTv, 60, sim::kVideoNtscM});
        scene.Add({591250000, sim::RfStandard::AnalogTv, 60, sim::kVideoSecamL});
        scene.Add({98100000, sim::RfStandard::FmRadio, 60});
    }
    // Driver-key values under "Parameters" as the registry dump shows them.
    std::string Parameters() {
        return platform::RegistryDumpText(frame_test::kDriverKey + u"\\Parameters");
    }

    sim::RfScene scene;
    sim::SettableTunerOutput tuner{kChannel7Hz};
    FmAudioAdapter audio;
};

// The on-chip demodulator's block in a 4 MB window.
struct OnChipRig {
    OnChipRig(const sim::RfScene& scene, const sim::RfTunerOutput& tuner) {
        window.Map(sim::AnalogBlock5631::kBase, block);
        block.SetRfInput(&scene, &tuner);
    }
    sim::BlockDecoder window{0x400000};
    sim::AnalogBlock5631 block;
    WindowBus bus{window};
};

// The decoder-hosted demodulator at 0x88 on a bus, behind the decoder's bus
// handle (a HAL bus table over an I2C device handle).
struct DecoderGroupRig {
    DecoderGroupRig(const sim::RfScene& scene, const sim::RfTunerOutput& tuner) {
        bus.Attach(kAddress, group);
        group.SetRfInput(&scene, &tuner);
        HalBus_Create(&handle, &device);
    }
    ~DecoderGroupRig() { HalBus_Destroy(&handle); }
    static constexpr UCHAR kAddress = 0x88;
    sim::I2cBus bus;
    sim::DecoderIfDemodGroup group;
    SimI2cMaster master{bus};
    CI2cDevice device{&master, kAddress, nullptr};
    HalBusFunctionTable handle{};
};

// Demodulator B at 0x86 with its reset input on GPIO pin 6.
struct ChipBRig {
    ChipBRig(const sim::RfScene& scene, const sim::RfTunerOutput& tuner) {
        bus.Attach(kAddress, chip);
        chip.SetRfInput(&scene, &tuner);
        chip.SetResetLine(pins, kResetPin);
    }
    // A front-end configuration with n option bytes; byte 5 (when there)
    // names the reset pin.
    FrontEndConfig Config(UCHAR optionCount) {
        options = {0, 0, 0, 0, 0, kResetPin};
        return FrontEndConfig{62, 0xC2, kAddress, 0, optionCount, options.data()};
    }
    static constexpr UCHAR kAddress = 0x86;
    static constexpr UCHAR kResetPin = 6;
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    sim::IfDemodBChip chip;
    StatusInjectingBus serial{bus};
    PinsGpio gpio{pins};
    std::vector<UCHAR> options;
};

} // namespace ocq::test
