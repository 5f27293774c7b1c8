#include "tools/ocqsim/DemodBench.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cIfDemod.h"
#include "driver/demods/I2cIfDemodB.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/frame/device/DeviceObject.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/paths/AudioDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/frontends/FrontEndTypes.h"
#include "platform/device/Clock.h"
#include "platform/ks.h"
#include "sim/board/BoardDemods.h"

#include <iomanip>
#include <sstream>
#include <vector>

namespace ocq::tools {

namespace {

using sim::BoardDemods;

// The analog lock search of the tuner drivers: a poll every 10 ms.
constexpr int kAnalogLockPolls = 10;
constexpr uint64_t kAnalogLockPollMs = 10;
// The digital lock wait of the 8VSB/QAM and DMB-TH callers.
constexpr int kDigitalLockPolls = 15;
constexpr uint64_t kDigitalLockPollMs = 50;
// The front-end type whose board carries IF demodulator B.
constexpr ULONG kIfDemodBFrontEndType = 62;
constexpr UCHAR kSetupVariant = 1;

// Keeps the first failure of a sequence of calls.
struct FirstFailure {
    RESULT result = RES_OK;
    RESULT operator()(RESULT r) {
        if (result == RES_OK) result = r;
        return r;
    }
};

// One status read: its value when the demodulator answered it with 0.
template <class Read>
std::optional<ULONG> StatusOf(Read read, ULONG kind) {
    ULONG value = 0;
    if (read(kind, &value) != RES_OK) return std::nullopt;
    return value;
}

std::optional<LONG> Signed(std::optional<ULONG> value) {
    if (!value) return std::nullopt;
    return (LONG)*value;
}

// Builders: each opens its demodulator's bus through the bridge as the
// component nodes do.

BenchDemod BuildOnChip(BenchParts& parts, const DemodBenchRow&) {
    const UCHAR body[1] = {0x00};
    if (parts.card->bridge->OpenBus(BoardDemods::kRegisterBus, body, sizeof(body), &parts.bus,
                                    nullptr) != RES_OK)
        return {};
    return {new COnChipIfDemod(parts.bus, parts.os, parts.audio), nullptr};
}

BenchDemod BuildDecoderIf(BenchParts& parts, const DemodBenchRow& row) {
    HalFunctionTable* hal = parts.card->halTable;
    const UCHAR body[1] = {(UCHAR)row.address};
    if (!hal || hal->OpenBus(hal, row.bus, body, sizeof(body), &parts.busTable, nullptr) != RES_OK)
        return {};
    return {new CI2cIfDemod(kSetupVariant, 0, parts.busTable, parts.os, parts.audio), nullptr};
}

BenchDemod BuildIfDemodB(BenchParts& parts, const DemodBenchRow& row) {
    parts.router = new CI2cRouter(parts.card->halTable, (UCHAR)row.bus, nullptr, (UCHAR)row.address,
                                  (USHORT)kIfDemodBFrontEndType);
    if (!parts.router) return {};
    // Option byte 2 bit 0: the set-up variant; option byte 5: the reset line.
    parts.options[2] = kSetupVariant;
    parts.options[5] = BoardDemods::kIfDemodBResetPin;
    parts.config = {kIfDemodBFrontEndType, 0, (UCHAR)row.address, 0, 6, parts.options};
    return {new CI2cIfDemodB(&parts.config, kSetupVariant, parts.router->AsSerialBus(), parts.os,
                             parts.audio, parts.gpio),
            nullptr};
}

DemodBenchRow AnalogRow(const char* className, unsigned bus, uint32_t address,
                        const char* standardName, uint32_t standard, uint32_t frequencyHz,
                        uint32_t videoStandard,
                        BenchDemod (*build)(BenchParts&, const DemodBenchRow&)) {
    DemodBenchRow row{};
    row.className = className;
    row.bus = bus;
    row.address = address;
    row.standardName = standardName;
    row.standard = standard;
    row.frequencyHz = frequencyHz;
    row.videoStandard = videoStandard;
    row.build = build;
    return row;
}

// The bench: every IF demodulator on channel 7 and on FM; the two I2C ones
// also 300 kHz below the channel-13 transmitter, where their AFC shows it.
std::vector<DemodBenchRow> BenchRows() {
    const struct {
        const char* className;
        unsigned bus;
        uint32_t address;
        BenchDemod (*build)(BenchParts&, const DemodBenchRow&);
    } analog[] = {
        {"COnChipIfDemod", BoardDemods::kRegisterBus, BoardDemods::kOnChipIfBase, &BuildOnChip},
        {"CI2cIfDemod", BoardDemods::kDecoderIfBus, BoardDemods::kDecoderIfAddress, &BuildDecoderIf},
        {"CI2cIfDemodB", BoardDemods::kIfDemodBBus, BoardDemods::kIfDemodBAddress, &BuildIfDemodB},
    };
    std::vector<DemodBenchRow> rows;
    for (const auto& d : analog)
        rows.push_back(AnalogRow(d.className, d.bus, d.address, "NTSC-M", TUNER_STANDARD_ANALOG_TV,
                                 175250000, KS_AnalogVideo_NTSC_M, d.build));
    for (const auto& d : analog)
        if (d.bus != BoardDemods::kRegisterBus)
            rows.push_back(AnalogRow(d.className, d.bus, d.address, "NTSC-M",
                                     TUNER_STANDARD_ANALOG_TV, 211250000, KS_AnalogVideo_NTSC_M,
                                     d.build));
    for (const auto& d : analog)
        rows.push_back(AnalogRow(d.className, d.bus, d.address, "FM", TUNER_STANDARD_FM, 98100000,
                                 0, d.build));
    return rows;
}

// Deletes the demodulator, then what its builder opened.
void Release(BenchParts& parts, BenchDemod& demod) {
    delete demod.analog;
    delete demod.digital;
    demod = {};
    delete parts.router;
    parts.router = nullptr;
    HalFunctionTable* hal = parts.card->halTable;
    if (parts.busTable && hal && hal->CloseBus) hal->CloseBus(hal, parts.busTable);
    parts.busTable = nullptr;
    delete parts.bus;
    parts.bus = nullptr;
}

RESULT SetParameter(CDigitalDemod& demod, ULONG id, ULONG value) {
    return demod.SetParameter(id, &value, sizeof(value));
}

RESULT GetParameter(CDigitalDemod& demod, ULONG id) {
    ULONG value = 0;
    return demod.GetParameter(id, &value, sizeof(value));
}

// Polls the lock flag every kDigitalLockPollMs until it reports 1.
RESULT WaitDigitalLock(CDigitalDemod& demod, ULONG standard) {
    RESULT result = RES_OK;
    for (int poll = 0; poll < kDigitalLockPolls; ++poll) {
        platform::PlatformSleepMs(kDigitalLockPollMs);
        ULONG locked = 0;
        result = demod.GetStatus(standard, FE_STATUS_LOCKED, &locked);
        if (result == RES_OK && locked == 1) break;
    }
    return result;
}

} // namespace

bool IsDemodBench(sim::BoardProfile& board) { return dynamic_cast<BoardDemods*>(&board) != nullptr; }

DemodBenchResult RunAnalogRow(CAnalogIfDemod& demod, const DemodBenchRow& row,
                              sim::SettableTunerOutput& tuner) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    const bool fm = row.standard == TUNER_STANDARD_FM;
    // Entering the mode.
    setup(demod.CheckInitialized());
    setup(demod.SetActive(true));
    setup(demod.SetOutputSelect(true));
    setup(demod.SetReceptionMode(fm ? TUNER_STANDARD_FM : TUNER_STANDARD_ANALOG_TV));
    r.setup = setup.result;

    ULONG value = 0;
    UCHAR mode = 0;
    LONG offset = 0;
    if (fm) {
        tune(demod.GetIfOffset(&value));
        tuner.Set(row.frequencyHz);
    } else {
        tune(demod.SetVideoStandard(row.videoStandard));
        tune(demod.GetModeByte(&mode));
        tune(demod.GetIfCenterFrequency(&value));
        tune(demod.ConfigureAcquisitionPath());
        tuner.Set(row.frequencyHz);
        for (int poll = 0; poll < kAnalogLockPolls; ++poll) {
            ULONG locked = 0;
            if (tune(demod.GetCarrierLock(&locked)) != RES_OK || locked) break;
            platform::PlatformSleepMs(kAnalogLockPollMs);
        }
        tune(demod.ConfigureVideoPath());
        tune(demod.SetLoopSpeed(false));
        tune(demod.GetAfcOffset(&offset));
        tune(demod.CheckInitialized());
    }
    r.tune = tune.result;

    // Status: analog TV through GetStatus, FM through GetQuality.
    auto status = [&](ULONG kind, ULONG* out) {
        return fm ? demod.GetQuality(kind, out) : demod.GetStatus(kind, out);
    };
    r.lock = StatusOf(status, FE_STATUS_LOCKED);
    r.strength = StatusOf(status, FE_STATUS_SIGNAL_STRENGTH);
    r.quality = StatusOf(status, FE_STATUS_QUALITY);
    r.afc = Signed(StatusOf(status, FE_STATUS_AFC));
    return r;
}

DemodBenchResult RunDigitalRow(CDigitalDemod& demod, const DemodBenchRow& row,
                               sim::SettableTunerOutput& tuner) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    const ULONG standard = row.standard;
    setup(demod.Reset());
    if (standard == TUNER_STANDARD_ATSC) setup(demod.SetPowerState(true));
    setup(demod.EnableOutput(true));
    r.setup = setup.result;

    // Frequency, bandwidth, modulation, code rates, inversion, guard, mode:
    // the OFDM callers' order.
    auto ofdmParameters = [&] {
        tune(SetParameter(demod, FE_PARAM_FREQUENCY, row.frequencyHz));
        tune(SetParameter(demod, FE_PARAM_BANDWIDTH, row.bandwidthMhz));
        tune(SetParameter(demod, FE_PARAM_MODULATION, row.modulation));
        tune(SetParameter(demod, FE_PARAM_INNER_FEC_RATE, row.innerRate));
        tune(SetParameter(demod, FE_PARAM_OUTER_FEC_RATE, row.outerRate));
        tune(SetParameter(demod, FE_PARAM_SPECTRAL_INVERSION, row.inversion));
        tune(SetParameter(demod, FE_PARAM_GUARD_INTERVAL, row.guardInterval));
        tune(SetParameter(demod, FE_PARAM_TRANSMISSION_MODE, row.transmissionMode));
    };
    switch (standard) {
    case TUNER_STANDARD_ATSC:
        tune(SetParameter(demod, FE_PARAM_MODULATION, row.modulation));
        tune(GetParameter(demod, FE_PARAM_IF));
        tuner.Set(row.frequencyHz);
        tune(WaitDigitalLock(demod, standard));
        break;
    case TUNER_STANDARD_DVBC: {
        tune(SetParameter(demod, FE_PARAM_FREQUENCY, row.frequencyHz));
        tune(SetParameter(demod, FE_PARAM_BANDWIDTH, row.bandwidthMhz));
        tune(SetParameter(demod, FE_PARAM_INNER_FEC_RATE, row.innerRate));
        tune(SetParameter(demod, FE_PARAM_OUTER_FEC_RATE, row.outerRate));
        tune(SetParameter(demod, FE_PARAM_MODULATION, row.modulation));
        tune(SetParameter(demod, FE_PARAM_SPECTRAL_INVERSION, row.inversion));
        tune(SetParameter(demod, FE_PARAM_SYMBOL_RATE, row.symbolRateKsps));
        tune(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        tune(SetParameter(demod, FE_PARAM_IF, row.ifHz));
        if (tune(demod.StartAcquisition()) != RES_OK) break;
        ULONG locked = 0;
        tune(demod.GetStatus(standard, FE_STATUS_LOCKED, &locked));
        break;
    }
    case TUNER_STANDARD_DVBT: {
        ofdmParameters();
        tune(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        tune(SetParameter(demod, FE_PARAM_IF, row.ifHz));
        tune(SetParameter(demod, FE_PARAM_AUTO_OFFSET, 1));
        tune(demod.StartAcquisition());
        ULONG locked = 0;
        tune(demod.GetStatus(standard, FE_STATUS_LOCKED, &locked));
        break;
    }
    case TUNER_STANDARD_ISDBT: {
        tune(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        if (tune(demod.StartAcquisition()) != RES_OK) break;
        ULONG locked = 0;
        demod.GetStatus(standard, FE_STATUS_LOCKED, &locked);  // the callers ignore it
        break;
    }
    case TUNER_STANDARD_DMBTH:
        ofdmParameters();
        tune(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        tune(SetParameter(demod, FE_PARAM_AUTO_OFFSET, 1));
        if (tune(demod.StartAcquisition()) != RES_OK) break;
        tune(WaitDigitalLock(demod, standard));
        break;
    default:
        tune(RES_NOT_SUPPORTED);
        break;
    }
    r.tune = tune.result;

    auto status = [&](ULONG kind, ULONG* out) { return demod.GetStatus(standard, kind, out); };
    r.lock = StatusOf(status, FE_STATUS_LOCKED);
    r.strength = StatusOf(status, FE_STATUS_SIGNAL_STRENGTH);
    r.quality = StatusOf(status, FE_STATUS_QUALITY);
    r.afc = Signed(StatusOf(status, FE_STATUS_AFC));
    return r;
}

std::string FormatBenchLine(const DemodBenchRow& row, const DemodBenchResult& result) {
    std::ostringstream line;
    auto value = [&](const auto& v) -> std::ostream& {
        if (v) return line << *v;
        return line << "-";
    };
    line << "demod " << row.className << " " << row.bus << ":0x" << std::hex
         << (row.bus == BoardDemods::kRegisterBus ? std::setw(6) : std::setw(2)) << std::setfill('0')
         << row.address << std::dec << std::setfill(' ') << " " << row.standardName << " "
         << row.frequencyHz << ": setup " << result.setup << " tune " << result.tune << " lock ";
    value(result.lock) << " strength ";
    value(result.strength) << " quality ";
    value(result.quality) << " afc ";
    value(result.afc);
    return line.str();
}

bool RunDemodBench(std::ostream& out, CDeviceObject& card, sim::BoardProfile& board) {
    BoardDemods* bench = dynamic_cast<BoardDemods*>(&board);
    if (!bench || !card.bridge || !card.osServices) return false;
    BenchParts shared;
    shared.card = &card;
    shared.os = card.osServices;
    card.bridge->GetGpio(&shared.gpio);
    shared.registry = card.osServices->CreateRegistry(nullptr);
    shared.audio = new CAudioDecoderAdapter(nullptr);

    out << "\ndemodulator bench (the tuner output set by hand):\n";
    bool ok = shared.registry && shared.audio;
    for (const DemodBenchRow& row : BenchRows()) {
        if (!ok) break;
        BenchParts parts = shared;
        bench->Tuner().Clear();
        BenchDemod demod = row.build(parts, row);
        DemodBenchResult result;
        if (demod.analog)
            result = RunAnalogRow(*demod.analog, row, bench->Tuner());
        else if (demod.digital)
            result = RunDigitalRow(*demod.digital, row, bench->Tuner());
        else
            result.setup = RES_NO_MEMORY;
        Release(parts, demod);
        out << "  " << FormatBenchLine(row, result) << "\n";
        ok = ok && result.setup == RES_OK && result.tune == RES_OK;
    }
    bench->Tuner().Clear();
    delete shared.audio;
    delete shared.registry;
    return ok;
}

} // namespace ocq::tools
