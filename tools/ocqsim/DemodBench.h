// The demodulator bench of `ocqsim --demods` (board profile "demods"): after
// the card has started, each row builds one demodulator driver object with
// the card's own services (OS services, the driver key's registry, the
// bridge's GPIO, buses opened through the bridge as the component nodes open
// them; analog IF demodulators get an audio adapter without a decoder),
// points the bench's tuner output at the row's frequency, runs the calls in
// the order the driver's own callers make them, prints
//   demod <class> <bus>:<address> <standard> <Hz>: setup <r> tune <r>
//         lock <n> strength <n> quality <n|-> afc <n|->
// (a status the demodulator refuses prints "-") and deletes the object with
// everything its builder opened.
//
// Adding a demodulator to the bench: give its chip a model on the "demods"
// board (sim/board/BoardDemods), add a builder to DemodBench.cpp that makes
// the driver object from a BenchParts, and add rows to the row table there.
// Digital rows run the callers' order of CDigitalDemod by the row's standard
// (ATSC, DVB-C, DVB-T, ISDB-T, DMB-TH); the row carries the tuning request's
// values. 8VSB/QAM demodulator D, which its front ends call directly and
// which programs its own PLL, runs its front ends' order instead; the
// RQD4060, which its tuner driver calls directly, runs that driver's order:
// Initialize, SetTransmissionParameters, the tuner, StartAcquisition,
// GetSignalStatus. The QPSK satellite demodulators, which the satellite
// tuner driver and the type-46 front end call directly, run their callers'
// orders on the DVB-S carrier (RunQpskRow, RunQpskCRow).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/DemodBoardConfig.h"
#include "driver/frame/board/FrontEndConfig.h"

class CDeviceObject;
class CAnalogIfDemod;
class CDigitalDemod;
class CVsbDemodD;
class CRqd4060;
class CQpskDemod;
class CQpskDemodC;
class CType46AuxChip;
class COsDelay;
class COsTimer;
class CAudioDecoderAdapter;
class CBusInterface;
class CGpio;
class CI2cRouter;
class COsServicesBase;
class CRegistry;
struct HalBusFunctionTable;

namespace ocq::sim {
class BoardProfile;
class SettableTunerOutput;
}

namespace ocq::tools {

// What a builder gets of the started card, and what it opens for its
// demodulator: closed by the bench after the demodulator is deleted (the
// router and the bus deleted, the bus table closed through the bridge's HAL
// table).
struct BenchParts {
    CDeviceObject* card = nullptr;
    COsServicesBase* os = nullptr;
    CRegistry* registry = nullptr;          // the driver key's, for digital demodulators
    CGpio* gpio = nullptr;
    CAudioDecoderAdapter* audio = nullptr;  // an adapter without a decoder
    CBusInterface* bus = nullptr;
    HalBusFunctionTable* busTable = nullptr;
    CI2cRouter* router = nullptr;
    COsDelay* delay = nullptr;              // a front end's, for the type-46 chips
    COsTimer* timer = nullptr;
    FrontEndConfig config{};
    UCHAR options[8]{};
    DemodBoardConfig board{};
};

// The object a builder made: one of them, or none when allocation failed.
struct BenchDemod {
    CAnalogIfDemod* analog = nullptr;
    CDigitalDemod* digital = nullptr;
    CVsbDemodD* vsbD = nullptr;
    CRqd4060* rqd4060 = nullptr;
    CQpskDemod* qpsk = nullptr;             // A or B
    CQpskDemodC* qpskC = nullptr;           // with the auxiliary chip behind it
    CType46AuxChip* type46Aux = nullptr;
};

struct DemodBenchRow {
    const char* className;
    unsigned bus;              // the bridge's I2C bus, or 5 for the register window
    uint32_t address;          // the chip's 8-bit I2C address, or its register block
    const char* standardName;  // as printed: "NTSC-M", "FM", "ATSC-8VSB", ...
    uint32_t standard;         // TUNER_STANDARD_*
    uint32_t frequencyHz;
    uint32_t videoStandard;    // analog TV: the KS analog video standard bit
    // Digital rows: the tuning request (BDA values, FE_VALUE_NOT_SET where
    // the standard has none) and the IF the bench's tuner stands for.
    uint32_t modulation;
    uint32_t bandwidthMhz;
    uint32_t symbolRateKsps;
    uint32_t innerRate;
    uint32_t outerRate;
    uint32_t inversion;
    uint32_t guardInterval;
    uint32_t transmissionMode;
    uint32_t ifHz;
    BenchDemod (*build)(BenchParts& parts, const DemodBenchRow& row);
};

// The outcome of one row: the first non-zero result of the set-up calls and
// of the tune calls, and each status the demodulator answered with 0.
struct DemodBenchResult {
    RESULT setup = RES_OK;
    RESULT tune = RES_OK;
    std::optional<ULONG> lock;
    std::optional<LONG> strength;          // signed: some chips report below 0
    std::optional<ULONG> quality;
    std::optional<LONG> afc;
};

// Whether the board is the bench ("demods").
bool IsDemodBench(sim::BoardProfile& board);

// Runs every row on the started card of the bench board and prints its line;
// false when the board is not the bench or a row's set-up or tune failed.
bool RunDemodBench(std::ostream& out, CDeviceObject& card, sim::BoardProfile& board);

// The callers' order of the analog IF demodulator interface (analog TV, FM)
// and of the digital demodulator interface (by standard), with the tuner
// output set where the callers program their tuner.
DemodBenchResult RunAnalogRow(CAnalogIfDemod& demod, const DemodBenchRow& row,
                              sim::SettableTunerOutput& tuner);
DemodBenchResult RunDigitalRow(CDigitalDemod& demod, const DemodBenchRow& row,
                               sim::SettableTunerOutput& tuner);
// Demodulator D as its front ends drive it: Reset, digital mode, active,
// the modulation, TuneChannel (its own PLL), then the lock and, when
// locked, the quality (it has no strength reading).
DemodBenchResult RunVsbDemodDRow(CVsbDemodD& demod, const DemodBenchRow& row);
// The RQD4060 as the RQT3340A drives it.
DemodBenchResult RunRqd4060Row(CRqd4060& demod, const DemodBenchRow& row,
                               sim::SettableTunerOutput& tuner);

// QPSK demodulator A or B as the satellite tuner drives it: Initialize,
// symbol rate, code rate, the tuner, RestartAcquisition, the lock every
// 50 ms (at most 1 s), strength and quality, then one DiSEqC message.
DemodBenchResult RunQpskRow(CQpskDemod& demod, const DemodBenchRow& row, sim::SettableTunerOutput& tuner);
// QPSK demodulator C and the auxiliary chip as front-end type 46 brings
// them up (the chip initialised with C's repeater open), then the tuner,
// RestartErrorCount and GetQuality 250 ms later; the lock from C's status.
DemodBenchResult RunQpskCRow(CQpskDemodC& demod, CType46AuxChip& aux, const DemodBenchRow& row,
                             sim::SettableTunerOutput& tuner);

// "demod <class> <bus>:<address> <standard> <Hz>: setup ... afc ...".
std::string FormatBenchLine(const DemodBenchRow& row, const DemodBenchResult& result);

} // namespace ocq::tools
