// The DSP boot of the DVB-T demodulators RQD4080 and RQD4060: what one boot
// costs the host in CPU, beside the bus time it stands for.
//
//   BM_FirmwareImageCheck/<id>   the check every image passes before its
//                                first byte leaves the driver (size, boot
//                                header, magic, CRC-32 over ~25 KB)
//   BM_Rqd4080EepromRewrite      Reset of a CRqd4080 whose boot EEPROM holds
//                                version 79: 393 pages, reboot, version read
//   BM_Rqd4080HostDownload       Reset without a bootable EEPROM (setting 0):
//                                126 chunks to the download port
//   BM_Rqd4060HostDownload       CRqd4060::Initialize without an EEPROM
//                                (setting 0): 1,538 chunks
//
// Each iteration builds a fresh chip model, bus and driver object on a
// registry with the settings of the case. Counters:
//   bus_ms        virtual time the boot took (the sleeps the driver makes
//                 between pages and chunks and its polls: ~8.7 s for the
//                 rewrite with its boot wait, ~2.7 s for the RQD4080's
//                 download; the RQD4060's chunks go out without pauses);
//                 what a real card spends
//   transfers     I2C transactions of the boot
// The CPU time per iteration is the figure that carries to the test suite:
// every test that boots a chip pays it once.
#include "driver/demods/FirmwareImages.h"
#include "driver/demods/Rqd4060.h"
#include "driver/demods/Rqd4080.h"
#include "driver/demods/tests/PinsGpio.h"
#include "driver/demods/tests/StatusInjectingBus.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/registry/Registry.h"
#include "platform/device/Clock.h"
#include "platform/testing/RegistryHooks.h"
#include "sim/bridge/GpioPins.h"
#include "sim/demods/Rqd4060Chip.h"
#include "sim/demods/Rqd4080Chip.h"
#include "sim/firmware/FirmwareBuilder.h"
#include "sim/i2c/I2cBus.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using namespace ocq;

constexpr UCHAR kRqd4080Address = 0x30;
constexpr UCHAR kRqd4060Address = 0x32;
constexpr UCHAR kResetPin = 5;

const std::u16string kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0009";

// One chip model on its own bus with its boot EEPROM behind its repeater,
// the OS services and a registry bound to a driver key holding `settings`.
template <class Chip>
struct BootRig {
    alignas(16) unsigned char pdo[256] = {};
    sim::I2cBus bus;
    sim::GpioPins pins{32};
    Chip chip;
    test::StatusInjectingBus serial{bus};
    test::PinsGpio gpio{pins};
    std::unique_ptr<COsServices> os;
    CRegistry* registry = nullptr;

    BootRig(UCHAR address, const sim::firmware::DspFirmware& firmware, std::optional<uint8_t> eepromVersion,
            const std::string& settings) {
        platform::RegistryReset();
        std::string key;
        for (char16_t c : kDriverKey) key.push_back((char)c);
        std::string error;
        platform::RegistryLoadText("[" + key + "\\Parameters]\n" + settings, &error);
        platform::RegistryBindDevice(pdo, u"", kDriverKey);
        os = std::make_unique<COsServices>(reinterpret_cast<PDEVICE_OBJECT>(pdo), nullptr);
        registry = os->CreateRegistry(nullptr);

        bus.Attach(address, chip);
        bus.Attach(sim::DspDemodChip::kEepromAddress, chip.Eeprom(), &chip.Repeater());
        chip.Lines().WireReset(pins, kResetPin);
        chip.Eeprom().Load(eepromVersion ? sim::firmware::EepromImage(firmware, *eepromVersion)
                                         : std::vector<uint8_t>{});
    }
    ~BootRig() {
        delete registry;
        os.reset();
        platform::RegistryReset();
    }
};

void Report(benchmark::State& state, uint64_t busNs, uint64_t transfers) {
    state.counters["bus_ms"] = benchmark::Counter((double)busNs / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["transfers"] = benchmark::Counter((double)transfers, benchmark::Counter::kAvgIterations);
}

void BM_FirmwareImageCheck(benchmark::State& state) {
    const ULONG id = (ULONG)state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(Firmware_CheckImage(id));
    state.SetBytesProcessed((int64_t)state.iterations() * Firmware_GetImage(id)->Size);
}
BENCHMARK(BM_FirmwareImageCheck)->DenseRange(FIRMWARE_RQD4080_DSP, FIRMWARE_RQD4060_EEPROM);

// A CRqd4080 of front-end type 48 (16 MHz crystal column), Reset once.
void RunRqd4080Boot(benchmark::State& state, std::optional<uint8_t> eepromVersion, const std::string& settings,
                    ULONG expectedVersion) {
    uint64_t busNs = 0, transfers = 0;
    for (auto _ : state) {
        BootRig<sim::Rqd4080Chip> rig(kRqd4080Address, sim::firmware::kRqd4080Firmware, eepromVersion, settings);
        FrontEndConfig config{48, 0xC2, 0, kRqd4080Address, 0, nullptr};
        DemodBoardConfig board{};
        board.Flag = 1;
        board.IfSetting = 11;
        board.ResetPin = kResetPin;
        board.SwitchPin = DEMOD_NO_PIN;
        board.PowerDownPin = DEMOD_NO_PIN;
        CRqd4080 demod(&config, &board, &rig.serial, &rig.gpio, rig.os.get(), rig.registry);
        rig.serial.calls.clear();
        const uint64_t start = platform::ClockNowNs();
        const RESULT result = demod.Reset();
        busNs += platform::ClockNowNs() - start;
        transfers += rig.serial.calls.size();
        if (result != RES_OK || demod.FirmwareVersion() != expectedVersion) {
            state.SkipWithError("the RQD4080 did not boot its program");
            break;
        }
    }
    Report(state, busNs, transfers);
}

void BM_Rqd4080EepromRewrite(benchmark::State& state) { RunRqd4080Boot(state, 79, "", 80); }
BENCHMARK(BM_Rqd4080EepromRewrite)->Unit(benchmark::kMillisecond);

void BM_Rqd4080HostDownload(benchmark::State& state) {
    RunRqd4080Boot(state, std::nullopt, "\"RQD4080_EEPROM_PRESENT\"=dword:00000000\n", 80);
}
BENCHMARK(BM_Rqd4080HostDownload)->Unit(benchmark::kMillisecond);

void BM_Rqd4060HostDownload(benchmark::State& state) {
    uint64_t busNs = 0, transfers = 0;
    for (auto _ : state) {
        BootRig<sim::Rqd4060Chip> rig(kRqd4060Address, sim::firmware::kRqd4060Firmware, std::nullopt,
                                      "\"RQD4060_EEPROM_PRESENT\"=dword:00000000\n");
        FrontEndConfig config{41, 0xC0, 0x86, kRqd4060Address, 0, nullptr};
        Rqd4060BoardConfig view{};   // as the type-41 front end fills it
        view.IfMode = 1;
        view.TunerKind = 8;
        view.IfFollowsBandwidth = 1;
        view.LineEnableWord = 1;
        view.DefaultBandwidth = 8;
        view.OutputLine = {3, 0, 0, 1, 3, 1};
        view.ResetPinValid = 1;
        view.ResetPin = kResetPin;
        DemodBoardConfig board = Rqd4060_PackBoard(view);
        CRqd4060 demod(&config, &board, &rig.serial, &rig.gpio, rig.os.get(), rig.registry);
        rig.serial.calls.clear();
        const uint64_t start = platform::ClockNowNs();
        const RESULT result = demod.Initialize();
        busNs += platform::ClockNowNs() - start;
        transfers += rig.serial.calls.size();
        if (result != RES_OK || demod.DspVersion() != 41) {
            state.SkipWithError("the RQD4060 did not boot its program");
            break;
        }
    }
    Report(state, busNs, transfers);
}
BENCHMARK(BM_Rqd4060HostDownload)->Unit(benchmark::kMillisecond);

} // namespace
