#include "tools/ocqsim/DemodBench.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/demods/AnalogIfDemod.h"
#include "driver/demods/DigitalDemod.h"
#include "driver/demods/I2cIfDemod.h"
#include "driver/demods/I2cIfDemodB.h"
#include "driver/demods/MicrocodeDemod.h"
#include "driver/demods/OnChipIfDemod.h"
#include "driver/demods/QamDemod.h"
#include "driver/demods/QpskDemod.h"
#include "driver/demods/QpskDemodC.h"
#include "driver/demods/Rqd4060.h"
#include "driver/demods/Rqd4080.h"
#include "driver/demods/Rqd8620s.h"
#include "driver/demods/Trvx.h"
#include "driver/demods/VsbDemodA.h"
#include "driver/demods/VsbDemodB.h"
#include "driver/demods/VsbDemodC.h"
#include "driver/demods/VsbDemodD.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServices.h"
#include "driver/frame/os/OsTimer.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/frame/registry/Registry.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "platform/ks.h"
#include "sim/board/BoardDemods.h"
#include "sim/rf/BroadcastValues.h"
#include "tools/ocqsim/SatLibraryBench.h"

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
// The QPSK lock wait (every 50 ms, at most 1 s) and type 46's quality window.
constexpr int kQpskLockPolls = 21;
constexpr uint64_t kQpskCWindowMs = 250;
// The front-end type whose board carries IF demodulator B.
constexpr ULONG kIfDemodBFrontEndType = 62;
constexpr UCHAR kSetupVariant = 1;
// The front-end types of boards with these demodulators (for the routers'
// gate flags; the bench has no gates).
constexpr USHORT kVsbFrontEndType = 69;
constexpr ULONG kVsbDFrontEndType = 44;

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

// A serial bus on the row's I2C bus as a front end's router gives it: entry
// A the given device, entry C the demodulator, and every other address (A's
// second register file) on the same bus.
CSerialBus* OpenRouter(BenchParts& parts, const DemodBenchRow& row, UCHAR address, USHORT type) {
    parts.router = new CI2cRouter(parts.card->halTable, (UCHAR)row.bus, nullptr, address, type);
    if (!parts.router) return nullptr;
    parts.router->Entry(I2C_ROUTER_ENTRY_B).Channel = (UCHAR)row.bus;
    parts.router->Entry(I2C_ROUTER_ENTRY_C).Address = (UCHAR)row.address;
    parts.router->Entry(I2C_ROUTER_ENTRY_C).Channel = (UCHAR)row.bus;
    return parts.router->AsSerialBus();
}

// The board block as a multi-standard front end fills it for a kind.
void FillBoardBlock(BenchParts& parts, ULONG kind, ULONG ifSetting, UCHAR resetPin,
                    UCHAR powerDownPin) {
    parts.board = {};
    parts.board.Kind = kind;
    parts.board.Flag = kind == DEMOD_KIND_VSB_QAM_A ? 1 : 0;
    parts.board.IfSetting = ifSetting;
    parts.board.SwitchLevel = 1;
    parts.board.ResetPin = resetPin;
    parts.board.SwitchPin = DEMOD_NO_PIN;
    parts.board.PowerDownPin = powerDownPin;
}

template <class Demod>
BenchDemod BuildVsb(BenchParts& parts, const DemodBenchRow& row) {
    CSerialBus* bus = OpenRouter(parts, row, (UCHAR)row.address, kVsbFrontEndType);
    if (!bus) return {};
    parts.config = {kVsbFrontEndType, 0, 0, (UCHAR)row.address, 0, nullptr};
    return {nullptr, new Demod(&parts.config, &parts.board, bus, parts.gpio, parts.os, parts.registry)};
}

BenchDemod BuildVsbA(BenchParts& parts, const DemodBenchRow& row) {
    FillBoardBlock(parts, DEMOD_KIND_VSB_QAM_A, 12, BoardDemods::kVsbAResetPin,
                   BoardDemods::kVsbAPowerDownPin);
    return BuildVsb<CVsbDemodA>(parts, row);
}

BenchDemod BuildVsbB(BenchParts& parts, const DemodBenchRow& row) {
    FillBoardBlock(parts, DEMOD_KIND_FIXED, 0, BoardDemods::kVsbBResetPin, DEMOD_NO_PIN);
    return BuildVsb<CVsbDemodB>(parts, row);
}

BenchDemod BuildVsbC(BenchParts& parts, const DemodBenchRow& row) {
    FillBoardBlock(parts, DEMOD_KIND_VSB_QAM_C, 8, BoardDemods::kVsbCResetPin,
                   BoardDemods::kVsbCPowerDownPin);
    return BuildVsb<CVsbDemodC>(parts, row);
}

// D on its front end's serial bus; no option bytes (no lines).
BenchDemod BuildVsbD(BenchParts& parts, const DemodBenchRow& row) {
    CSerialBus* bus = OpenRouter(parts, row, BoardDemods::kVsbDTunerAddress, (USHORT)kVsbDFrontEndType);
    if (!bus) return {};
    parts.config = {kVsbDFrontEndType, BoardDemods::kVsbDTunerAddress, 0, (UCHAR)row.address, 0, nullptr};
    BenchDemod demod;
    demod.vsbD = new CVsbDemodD(bus, parts.gpio, parts.os, &parts.config, 0, nullptr);
    return demod;
}

// The DSP demodulators as the DVB-T front ends build them: the RQD4080 with
// the block of types 48 and 62 (flag 1, IF setting 11: its 16 MHz crystal),
// the RQD4060 with the block of type 41; each on a router over its bus
// whose second entry is the boot EEPROM behind the chip's repeater (a front
// end's router sends an address it holds no entry for to channel 0).
constexpr USHORT kRqd4080FrontEndType = 48;
constexpr USHORT kRqd4060FrontEndType = 41;
constexpr UCHAR kBootEepromAddress = 0xA2;

CSerialBus* OpenDspDemodRouter(BenchParts& parts, const DemodBenchRow& row, USHORT type) {
    CSerialBus* bus = OpenRouter(parts, row, (UCHAR)row.address, type);
    if (bus) parts.router->Entry(I2C_ROUTER_ENTRY_B).Address = kBootEepromAddress;
    parts.config = {type, 0, 0, (UCHAR)row.address, 0, nullptr};
    return bus;
}

BenchDemod BuildRqd4080(BenchParts& parts, const DemodBenchRow& row) {
    CSerialBus* bus = OpenDspDemodRouter(parts, row, kRqd4080FrontEndType);
    if (!bus) return {};
    FillBoardBlock(parts, DEMOD_KIND_FIXED, 11, BoardDemods::kRqd4080ResetPin, DEMOD_NO_PIN);
    parts.board.Flag = 1;
    parts.board.Bandwidth = row.bandwidthMhz;
    return {nullptr, new CRqd4080(&parts.config, &parts.board, bus, parts.gpio, parts.os, parts.registry)};
}

BenchDemod BuildRqd4060(BenchParts& parts, const DemodBenchRow& row) {
    CSerialBus* bus = OpenDspDemodRouter(parts, row, kRqd4060FrontEndType);
    if (!bus) return {};
    Rqd4060BoardConfig view{};
    view.IfMode = 1;
    view.TunerKind = 8;
    view.IfFollowsBandwidth = 1;
    view.LineEnableWord = 1;
    view.DefaultBandwidth = row.bandwidthMhz;
    view.OutputLine = {3, 0, 0, 1, 3, 1};
    view.ResetPinValid = 1;
    view.ResetPin = BoardDemods::kRqd4060ResetPin;
    parts.board = Rqd4060_PackBoard(view);
    BenchDemod demod;
    demod.rqd4060 = new CRqd4060(&parts.config, &parts.board, bus, parts.gpio, parts.os, parts.registry);
    return demod;
}

// The QPSK demodulators as the satellite front ends build them (16 MHz
// crystal; A's reset line driven high first, B's low first; type 46's chips
// with the front end's delay and timer).
constexpr USHORT kQpskFrontEndType = 45;
constexpr USHORT kType46FrontEndType = 46;
constexpr ULONG kQpskCrystalHz = 16000000;

template <class Demod>
BenchDemod BuildQpsk(BenchParts& parts, const DemodBenchRow& row, UCHAR resetLine) {
    CSerialBus* bus = OpenRouter(parts, row, (UCHAR)row.address, kQpskFrontEndType);
    if (!bus) return {};
    parts.config = {kQpskFrontEndType, 0, 0, (UCHAR)row.address, 0, nullptr};
    const QpskDemodConfig config{kQpskCrystalHz, 0, 0, 0, resetLine};
    BenchDemod demod;
    demod.qpsk = new Demod(&parts.config, &config, bus, parts.gpio, parts.os);
    return demod;
}

BenchDemod BuildQpskA(BenchParts& parts, const DemodBenchRow& row) {
    return BuildQpsk<CQpskDemodA>(parts, row, (UCHAR)(0x80 | BoardDemods::kQpskAResetPin));
}

BenchDemod BuildQpskB(BenchParts& parts, const DemodBenchRow& row) {
    return BuildQpsk<CQpskDemodB>(parts, row, BoardDemods::kQpskBResetPin);
}

BenchDemod BuildQpskC(BenchParts& parts, const DemodBenchRow& row) {
    CSerialBus* bus = OpenRouter(parts, row, BoardDemods::kType46AuxAddress, kType46FrontEndType);
    if (!bus) return {};
    parts.delay = parts.os->CreateDelay();
    parts.timer = parts.os->CreateTimer();
    if (!parts.delay || !parts.timer) return {};
    BenchDemod demod;
    demod.qpskC = new CQpskDemodC((UCHAR)row.address, parts.delay, bus, parts.timer);
    demod.type46Aux = new CType46AuxChip(BoardDemods::kType46AuxAddress, parts.delay, bus);
    return demod;
}

// The multi-standard front end's demodulators (types 72 and 79): each on
// the front end's router, with the board block it fills for the kind.
constexpr USHORT kMultiStandardFrontEndType = 72;

template <class Demod>
BenchDemod BuildMultiStandard(BenchParts& parts, const DemodBenchRow& row, ULONG kind, ULONG ifSetting,
                              ULONG bandwidth, UCHAR resetPin) {
    CSerialBus* bus = OpenRouter(parts, row, (UCHAR)row.address, kMultiStandardFrontEndType);
    if (!bus) return {};
    parts.config = {kMultiStandardFrontEndType, 0, 0, (UCHAR)row.address, 0, nullptr};
    FillBoardBlock(parts, kind, ifSetting, resetPin, DEMOD_NO_PIN);
    parts.board.Reserved = 0xFFFFFFFFu;
    parts.board.Bandwidth = bandwidth;
    return {nullptr, new Demod(&parts.config, &parts.board, bus, parts.gpio, parts.os, parts.registry)};
}

BenchDemod BuildQam(BenchParts& parts, const DemodBenchRow& row) {
    return BuildMultiStandard<CQamDemod>(parts, row, DEMOD_KIND_DVBC, 2, 8, BoardDemods::kQamResetPin);
}

BenchDemod BuildMicrocode(BenchParts& parts, const DemodBenchRow& row) {
    return BuildMultiStandard<CMicrocodeDemod>(parts, row, DEMOD_KIND_DMBTH, 6, 0, BoardDemods::kMicrocodeResetPin);
}

BenchDemod BuildRqd8620s(BenchParts& parts, const DemodBenchRow& row) {
    return BuildMultiStandard<CRqd8620s>(parts, row, DEMOD_KIND_ISDBT, 4, 6, BoardDemods::kRqd8620sResetPin);
}

// The TRVX channel decoder as the multi-standard front ends build it: kind 3
// on the bridge's register bus, DVB-T in mode 0 and DVB-S in mode 1.
BenchDemod BuildTrvx(BenchParts& parts, ULONG mode) {
    const UCHAR body[1] = {0x00};
    if (parts.card->bridge->OpenBus(BoardDemods::kRegisterBus, body, sizeof(body), &parts.bus, nullptr) != RES_OK)
        return {};
    FillBoardBlock(parts, DEMOD_KIND_CHANNEL_DECODER, 6, DEMOD_NO_PIN, DEMOD_NO_PIN);
    parts.board.Reserved = 0xFFFFFFFF;
    return {nullptr, new CTrvx(mode, &parts.board, parts.os, parts.registry, parts.bus)};
}

BenchDemod BuildTrvxDvbt(BenchParts& parts, const DemodBenchRow&) { return BuildTrvx(parts, TRVX_MODE_DVBT); }

BenchDemod BuildTrvxDvbs(BenchParts& parts, const DemodBenchRow&) { return BuildTrvx(parts, TRVX_MODE_DVBS); }

// The carriers of the bench, as the rows tune them: the request (BDA
// values; N where the standard has none, 0 where the row leaves a value out)
// and the IF the bench's tuner stands for.
struct BenchCarrier {
    const char* standardName;
    uint32_t standard, frequencyHz, videoStandard;
    uint32_t modulation, bandwidthMhz, symbolRateKsps, innerRate, outerRate, inversion, guardInterval,
        transmissionMode, ifHz;
};
constexpr uint32_t N = FE_VALUE_NOT_SET;
constexpr uint32_t kNtscM = KS_AnalogVideo_NTSC_M, kNormal = sim::kInversionNormal;
const BenchCarrier
    // NTSC-M channel 7, 300 kHz below the channel-13 transmitter, and FM.
    kChannel7 = {"NTSC-M", TUNER_STANDARD_ANALOG_TV, 175250000, kNtscM, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    kBelowChannel13 = {"NTSC-M", TUNER_STANDARD_ANALOG_TV, 211250000, kNtscM, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    kFm = {"FM", TUNER_STANDARD_FM, 98100000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    // 8VSB at 473 MHz and 256QAM at 579 MHz (the cable request travels as ATSC).
    kVsb = {"ATSC-8VSB", TUNER_STANDARD_ATSC, 473000000, 0, 23, 0, 0, 0, 0, 0, 0, 0, 0},
    kQam256 = {"QAM-256", TUNER_STANDARD_ATSC, 579000000, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0},
    // DVB-T at 474 MHz (8 MHz, 64QAM, 2/3, guard 1/4, 8K).
    kDvbt = {"DVB-T", TUNER_STANDARD_DVBT, 474000000, 0, sim::kMod64Qam, 8, N, sim::kRate2_3, sim::kRate2_3,
             kNormal, sim::kGuard1_4, sim::kMode8K, 4000000},
    // DVB-S at 1.2 GHz (27,500 ksym/s, QPSK, 3/4).
    kDvbs = {"DVB-S", TUNER_STANDARD_DVBS, 1200000000, 0, sim::kModQpsk, 0, 27500, sim::kRate3_4, 0, 0, 0, 0, 0},
    // DVB-C on the cable carrier at 450 MHz (6,900 ksym/s, 64QAM).
    kDvbc = {"DVB-C", TUNER_STANDARD_DVBC, 450000000, 0, sim::kMod64Qam, 8, 6900, N, N, kNormal, N, N, 4000000},
    // DMB-TH at 522 MHz (8 MHz; the request carries no modulation or code rates).
    kDmbth = {"DMB-TH", TUNER_STANDARD_DMBTH, 522000000, 0, N, 8, N, N, N, N, N, N, 0},
    // ISDB-T at 473,142,857 Hz (6 MHz; the request carries no layer parameters).
    kIsdbt = {"ISDB-T", TUNER_STANDARD_ISDBT, 473142857, 0, N, 6, N, N, N, N, N, N, 4000000};

// A demodulator's row on a carrier.
DemodBenchRow RowOn(const BenchCarrier& c, const char* className, unsigned bus, uint32_t address,
                    BenchDemod (*build)(BenchParts&, const DemodBenchRow&)) {
    return {className,       bus,          address,          c.standardName, c.standard, c.frequencyHz,
            c.videoStandard, c.modulation, c.bandwidthMhz,   c.symbolRateKsps, c.innerRate, c.outerRate,
            c.inversion,     c.guardInterval, c.transmissionMode, c.ifHz,     build};
}

// The bench: every IF demodulator on channel 7 and on FM; the two I2C ones
// also 300 kHz below the channel-13 transmitter, where their AFC shows it.
// The 8VSB/QAM demodulators on the 8VSB carrier (A, B, C), on the 256QAM
// carrier (A, C; the cable request travels as ATSC), and D through its own
// PLL. The DVB-T demodulators on the DVB-T carrier.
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
    for (const auto& d : analog) rows.push_back(RowOn(kChannel7, d.className, d.bus, d.address, d.build));
    for (const auto& d : analog)
        if (d.bus != BoardDemods::kRegisterBus)
            rows.push_back(RowOn(kBelowChannel13, d.className, d.bus, d.address, d.build));
    for (const auto& d : analog) rows.push_back(RowOn(kFm, d.className, d.bus, d.address, d.build));
    const struct {
        const BenchCarrier& carrier;
        const char* className;
        unsigned bus;
        uint32_t address;
        BenchDemod (*build)(BenchParts&, const DemodBenchRow&);
    } digital[] = {
        {kVsb, "CVsbDemodA", BoardDemods::kVsbABBus, BoardDemods::kVsbAAddress, &BuildVsbA},
        {kVsb, "CVsbDemodB", BoardDemods::kVsbABBus, BoardDemods::kVsbBAddress, &BuildVsbB},
        {kVsb, "CVsbDemodC", BoardDemods::kVsbCDBus, BoardDemods::kVsbCAddress, &BuildVsbC},
        {kQam256, "CVsbDemodA", BoardDemods::kVsbABBus, BoardDemods::kVsbAAddress, &BuildVsbA},
        {kQam256, "CVsbDemodC", BoardDemods::kVsbCDBus, BoardDemods::kVsbCAddress, &BuildVsbC},
        {kVsb, "CVsbDemodD", BoardDemods::kVsbCDBus, BoardDemods::kVsbDAddress, &BuildVsbD},
        {kDvbt, "CRqd4080", BoardDemods::kRqd4080Bus, BoardDemods::kRqd4080Address, &BuildRqd4080},
        {kDvbt, "CRqd4060", BoardDemods::kRqd4060Bus, BoardDemods::kRqd4060Address, &BuildRqd4060},
        {kDvbs, "CQpskDemodA", BoardDemods::kQpskABBus, BoardDemods::kQpskAAddress, &BuildQpskA},
        {kDvbs, "CQpskDemodB", BoardDemods::kQpskABBus, BoardDemods::kQpskBAddress, &BuildQpskB},
        {kDvbs, "CQpskDemodC", BoardDemods::kQpskCBus, BoardDemods::kQpskCAddress, &BuildQpskC},
        {kDvbc, "CQamDemod", BoardDemods::kQamBus, BoardDemods::kQamAddress, &BuildQam},
        {kDmbth, "CMicrocodeDemod", BoardDemods::kMicrocodeBus, BoardDemods::kMicrocodeAddress, &BuildMicrocode},
        {kDvbt, "CTrvx", BoardDemods::kRegisterBus, BoardDemods::kTrvxBase, &BuildTrvxDvbt},
        {kDvbs, "CTrvx", BoardDemods::kRegisterBus, BoardDemods::kTrvxBase, &BuildTrvxDvbs},
        {kIsdbt, "CRqd8620s", BoardDemods::kRqd8620sBus, BoardDemods::kRqd8620sAddress, &BuildRqd8620s},
    };
    for (const auto& d : digital) rows.push_back(RowOn(d.carrier, d.className, d.bus, d.address, d.build));
    return rows;
}

// Deletes the demodulator, then what its builder opened.
void Release(BenchParts& parts, BenchDemod& demod) {
    delete demod.analog;
    delete demod.digital;
    delete demod.vsbD;
    delete demod.rqd4060;
    delete demod.qpsk;
    delete demod.qpskC;
    delete demod.type46Aux;
    demod = {};
    delete parts.timer;
    parts.timer = nullptr;
    delete parts.delay;
    parts.delay = nullptr;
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
    r.strength = Signed(StatusOf(status, FE_STATUS_SIGNAL_STRENGTH));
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
    auto ofdmParameters = [&](FirstFailure& sink) {
        sink(SetParameter(demod, FE_PARAM_FREQUENCY, row.frequencyHz));
        sink(SetParameter(demod, FE_PARAM_BANDWIDTH, row.bandwidthMhz));
        sink(SetParameter(demod, FE_PARAM_MODULATION, row.modulation));
        sink(SetParameter(demod, FE_PARAM_INNER_FEC_RATE, row.innerRate));
        sink(SetParameter(demod, FE_PARAM_OUTER_FEC_RATE, row.outerRate));
        sink(SetParameter(demod, FE_PARAM_SPECTRAL_INVERSION, row.inversion));
        sink(SetParameter(demod, FE_PARAM_GUARD_INTERVAL, row.guardInterval));
        sink(SetParameter(demod, FE_PARAM_TRANSMISSION_MODE, row.transmissionMode));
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
        // The tuner drivers look at none of these results (a demodulator
        // may refuse the IF or the inversion); the acquisition's counts.
        FirstFailure ignored;
        ofdmParameters(ignored);
        ignored(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        ignored(SetParameter(demod, FE_PARAM_IF, row.ifHz));
        ignored(SetParameter(demod, FE_PARAM_AUTO_OFFSET, 1));
        tune(demod.StartAcquisition());
        ULONG locked = 0;
        tune(demod.GetStatus(standard, FE_STATUS_LOCKED, &locked));
        break;
    }
    case TUNER_STANDARD_DVBS: {
        // The satellite tuner's tune with a CDigitalDemod back end: output
        // on, the committed-switch command (tone, burst, message; results
        // ignored), modulation, inversion, code rate and symbol rate (the
        // first failure ends it), the PLL, the restart (ignored) and two
        // lock tests 50 ms apart.
        demod.SetTsOutput(true);
        SetParameter(demod, FE_PARAM_TONE, 0);
        const UCHAR burst = 1;
        demod.SetParameter(FE_PARAM_TONE_BURST, &burst, sizeof burst);
        DiseqcMessageRecord message{1, {0xE0, 0x10, 0x38, 0xF0}, 4, {}};
        demod.SetParameter(FE_PARAM_DISEQC_MESSAGE, &message, sizeof message);
        if (tune(SetParameter(demod, FE_PARAM_MODULATION, row.modulation)) != RES_OK ||
            tune(SetParameter(demod, FE_PARAM_SPECTRAL_INVERSION, row.inversion)) != RES_OK ||
            tune(SetParameter(demod, FE_PARAM_OUTER_FEC_RATE, row.innerRate)) != RES_OK ||
            tune(SetParameter(demod, FE_PARAM_SYMBOL_RATE, row.symbolRateKsps)) != RES_OK)
            break;
        tuner.Set(row.frequencyHz);
        demod.StartAcquisition();
        for (int test = 0; test < 2; ++test) {
            ULONG locked = 0;
            if (demod.GetStatus(standard, FE_STATUS_LOCKED, &locked) == RES_OK && (locked & 0xFF)) break;
            platform::PlatformSleepMs(kDigitalLockPollMs);
        }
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
    case TUNER_STANDARD_DMBTH: {
        // The DMB-TH front end looks at none of the parameter results (its
        // demodulator refuses most ids); the acquisition's ends the tune.
        FirstFailure ignored;
        ofdmParameters(ignored);
        ignored(GetParameter(demod, FE_PARAM_BANDWIDTH));
        tuner.Set(row.frequencyHz);
        ignored(SetParameter(demod, FE_PARAM_AUTO_OFFSET, 1));
        if (tune(demod.StartAcquisition()) != RES_OK) break;
        tune(WaitDigitalLock(demod, standard));
        break;
    }
    default:
        tune(RES_NOT_SUPPORTED);
        break;
    }
    r.tune = tune.result;

    auto status = [&](ULONG kind, ULONG* out) { return demod.GetStatus(standard, kind, out); };
    r.lock = StatusOf(status, FE_STATUS_LOCKED);
    r.strength = Signed(StatusOf(status, FE_STATUS_SIGNAL_STRENGTH));
    r.quality = StatusOf(status, FE_STATUS_QUALITY);
    r.afc = Signed(StatusOf(status, FE_STATUS_AFC));
    return r;
}

DemodBenchResult RunVsbDemodDRow(CVsbDemodD& demod, const DemodBenchRow& row) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    setup(demod.Reset());
    r.setup = setup.result;
    tune(demod.SetDigitalMode(1));
    tune(demod.SetActive(1));
    demod.Modulation = row.modulation;
    tune(demod.TuneChannel(row.frequencyHz));
    r.tune = tune.result;

    ULONG locked = 0;
    if (demod.GetLockStatus(&locked) != RES_OK) return r;
    r.lock = locked;
    UCHAR percent = 0;
    if (locked && demod.GetQuality(&percent) == RES_OK) r.quality = percent;
    return r;
}

DemodBenchResult RunRqd4060Row(CRqd4060& demod, const DemodBenchRow& row,
                               sim::SettableTunerOutput& tuner) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    setup(demod.Initialize());
    r.setup = setup.result;

    TuneRequest request{};
    OfdmTuneRequest& ofdm = request.Ofdm;
    ofdm.Frequency = row.frequencyHz;
    ofdm.FrequencyMultiplier = 1000;
    ofdm.Bandwidth = row.bandwidthMhz;
    ofdm.Modulation = row.modulation;
    ofdm.InnerFecRate = row.innerRate;
    ofdm.OuterFecRate = row.outerRate;
    ofdm.SpectralInversion = row.inversion;
    ofdm.GuardInterval = row.guardInterval;
    ofdm.TransmissionMode = row.transmissionMode;
    tune(demod.SetTransmissionParameters(&request));
    tuner.Set(row.frequencyHz);
    tune(demod.StartAcquisition());
    r.tune = tune.result;

    auto status = [&](ULONG kind, ULONG* out) { return demod.GetSignalStatus(kind, out); };
    r.lock = StatusOf(status, FE_STATUS_LOCKED);
    r.strength = Signed(StatusOf(status, FE_STATUS_SIGNAL_STRENGTH));
    r.quality = StatusOf(status, FE_STATUS_QUALITY);
    r.afc = Signed(StatusOf(status, FE_STATUS_AFC));
    return r;
}

DemodBenchResult RunQpskRow(CQpskDemod& demod, const DemodBenchRow& row, sim::SettableTunerOutput& tuner) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    setup(demod.Initialize());
    r.setup = setup.result;
    tune(demod.SetSymbolRate(row.symbolRateKsps));
    tune(demod.SetCodeRate((UCHAR)row.innerRate));
    tuner.Set(row.frequencyHz);
    tune(demod.RestartAcquisition());
    auto status = [&](ULONG kind, ULONG* out) { return demod.GetStatus(kind, out); };
    for (int poll = 0; poll < kQpskLockPolls; ++poll) {
        r.lock = StatusOf(status, FE_STATUS_LOCKED);
        if (r.lock && *r.lock == 1) break;
        platform::PlatformSleepMs(kDigitalLockPollMs);
    }
    r.strength = Signed(StatusOf(status, FE_STATUS_SIGNAL_STRENGTH));
    r.quality = StatusOf(status, FE_STATUS_QUALITY);
    // A committed-switch command: port 1, vertical, low band.
    const UCHAR message[4] = {0xE0, 0x10, 0x38, 0xF0};
    tune(demod.SendDiseqcMessage(0, 0, sizeof(message), message));
    r.tune = tune.result;
    return r;
}

DemodBenchResult RunQpskCRow(CQpskDemodC& demod, CType46AuxChip& aux, const DemodBenchRow& row,
                             sim::SettableTunerOutput& tuner) {
    DemodBenchResult r;
    FirstFailure setup, tune;
    setup(demod.Initialize());
    setup(I2cModifyRegister(demod, QPSK_C_REG_REPEATER, QPSK_C_REPEATER_OPEN, QPSK_C_REPEATER_OPEN));
    setup(aux.Initialize());
    setup(I2cModifyRegister(demod, QPSK_C_REG_REPEATER, 0, QPSK_C_REPEATER_OPEN));
    r.setup = setup.result;
    tuner.Set(row.frequencyHz);
    tune(demod.RestartErrorCount());
    platform::PlatformSleepMs(kQpskCWindowMs);
    r.quality = demod.GetQuality();
    UCHAR status = 0;
    if (tune(I2cReadRegister(demod.Chip(), QPSK_C_REG_STATUS, &status)) == RES_OK) r.lock = (status >> 1) & 1;
    r.tune = tune.result;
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
        else if (demod.vsbD)
            result = RunVsbDemodDRow(*demod.vsbD, row);
        else if (demod.rqd4060)
            result = RunRqd4060Row(*demod.rqd4060, row, bench->Tuner());
        else if (demod.qpsk)
            result = RunQpskRow(*demod.qpsk, row, bench->Tuner());
        else if (demod.qpskC && demod.type46Aux)
            result = RunQpskCRow(*demod.qpskC, *demod.type46Aux, row, bench->Tuner());
        else
            result.setup = RES_NO_MEMORY;
        Release(parts, demod);
        out << "  " << FormatBenchLine(row, result) << "\n";
        ok = ok && result.setup == RES_OK && result.tune == RES_OK;
    }
    bench->Tuner().Clear();
    delete shared.audio;
    delete shared.registry;
    return RunSatLibraryBench(out, card, *bench) && ok;
}

} // namespace ocq::tools
