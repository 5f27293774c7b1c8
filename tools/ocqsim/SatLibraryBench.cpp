/*
 * Drives two satellite demodulator libraries directly against the simulated board, without the
 * front end classes, and prints one result line for each. RunSatLibraryBench builds a router and a
 * delay object per library and passes them in a BenchLink to RunA or RunB. These fill the
 * library's callback table, then set up, tune, wait for lock and read the signal level, in that
 * order. The register callbacks turn each library access into a transfer on the link's serial bus.
 * A failed setup ends that library's run but not the bench.
 */
#include "tools/ocqsim/SatLibraryBench.h"

#include <sstream>
#include <string>

#include "driver/demods/satdemod/a/SatDemodA.h"
#include "driver/demods/satdemod/a/SatDemodARegisters.h"
#include "driver/demods/satdemod/b/SatDemodB.h"
#include "driver/demods/satdemod/b/SatDemodBRegisters.h"
#include "driver/demods/satdemod/tests/SatDemodRig.h"
#include "driver/frame/buses/I2cRouter.h"
#include "driver/card/DeviceObject.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServices.h"
#include "platform/device/Clock.h"
#include "sim/board/BoardDemods.h"

namespace ocq::tools {

namespace {

using sim::BoardDemods;

// With the 50 ms pause below, the polls sleep for 750 ms in total at most.
constexpr int kLockPolls = 15;
constexpr LONG kLockPollMs = 50;
constexpr ULONG kSbioChunk = 124;
constexpr UCHAR kChipIdRegister = 0xFF;
constexpr USHORT kFrontEndTypeA = 76;
constexpr USHORT kFrontEndTypeB = 75;
constexpr ULONG kDvbs34 = 48;
constexpr UCHAR kRate34Constant = 166;

// The callbacks' context, as the type-75 front end holds it.
struct BenchLink {
    CSerialBus* bus;
    COsDelay* delay;
    ULONG address;
};

UCHAR ReadRegister(PVOID context, UCHAR reg, ULONG* status) {
    auto* link = static_cast<BenchLink*>(context);
    UCHAR value = 0;
    *status = link->bus->WriteRead((UCHAR)link->address, &reg, 1, &value, 1);
    // A failed read returns 0, which can also be a register's real content, so callers have to
    // look at the status too.
    return *status == 0 ? value : 0;
}

ULONG WriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status) {
    auto* link = static_cast<BenchLink*>(context);
    const UCHAR bytes[2] = {reg, value};
    return *status = link->bus->Write((UCHAR)link->address, bytes, sizeof(bytes));
}

ULONG ReadBlock(PVOID context, ULONG count, UCHAR reg, UCHAR* out, ULONG* status) {
    auto* link = static_cast<BenchLink*>(context);
    return *status = link->bus->WriteRead((UCHAR)link->address, &reg, 1, out, count);
}

// Chunks of 124 data bytes behind the one sub-address; the first failing
// chunk ends the transfer with the default bus speed and a 20 ms pause.
VOID WriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status) {
    // A count of 300 goes out as 124, 124 and 52 bytes, each chunk starting with the same register
    // number. A count of 0 sends nothing and leaves *status as the caller set it.
    auto* link = static_cast<BenchLink*>(context);
    UCHAR chunk[1 + kSbioChunk];
    for (ULONG sent = 0; sent < count;) {
        const ULONG n = count - sent < kSbioChunk ? count - sent : kSbioChunk;
        chunk[0] = reg;
        for (ULONG i = 0; i < n; ++i) chunk[1 + i] = data[sent + i];
        *status = link->bus->Write((UCHAR)link->address, chunk, 1 + n);
        if (*status != 0) {
            link->bus->SetSpeed(0);
            link->delay->SleepMs(20);
            return;
        }
        sent += n;
    }
}

ULONG DelayB(PVOID context, ULONG ms) {
    static_cast<BenchLink*>(context)->delay->SleepMs((LONG)ms);
    return 1;
}

// Library A's delay has no context: the platform's sleep.
ULONG DelayA(ULONG ms) {
    platform::PlatformSleepMs(ms);
    return 1;
}

// The zero defaults are what gets printed for steps that were not reached, so a failed setup shows
// zeros in every column.
struct RowResult {
    ULONG setup = 0;
    ULONG tune = 0;
    ULONG lock = 0;
    ULONG state = 0;
    USHORT strength = 0;
};

std::string FormatLine(const char* library, unsigned bus, UCHAR address, const RowResult& r) {
    std::ostringstream line;
    // Only the address is hexadecimal; std::dec must follow it, or the frequency and the results
    // after it would print in hex too.
    line << "satdemod library " << library << " " << bus << ":0x" << std::hex << (unsigned)address << std::dec
         << " path 0 DVB-S " << BoardDemods::kDvbsCarrierHz << ": setup " << r.setup << " tune " << r.tune
         << " lock " << r.lock << " (state " << r.state << ") strength " << r.strength;
    return line.str();
}

// Chip id, Init and the search settings, as the front ends' Init adapters.
ULONG SetUpA(SbioCallbacks& handle) {
    ULONG status = 0;
    if (handle.ReadRegister(handle.Context, kChipIdRegister, &status) != SAT_A_CHIP_ID || status) return 0;
    const SatDemodAConfig config = test::FrontEndConfigA();
    const SatDemodAOutputConfig output = test::FrontEndOutputA();
    return SatDemodA_Init(&handle, &config, &output) && test::FrontEndSearchA(&handle);
}

ULONG SetUpB(SbioCallbacksB& handle) {
    ULONG status = 0;
    if (handle.ReadRegister(handle.Context, kChipIdRegister, &status) != SAT_B_CHIP_ID || status) return 0;
    const SatDemodBConfig config = test::FrontEndConfigB();
    // Init takes the configuration of both paths, but the search is set up for path 0 alone, the
    // one RunB tunes.
    SatDemodBPathConfig paths[2];
    test::FrontEndPathsB(paths);
    const SatDemodBSearchParams search = test::FrontEndSearchB();
    return SatDemodB_Init(&handle, &config, paths) && SatDemodB_ConfigureSearch(&handle, 0, &search);
}

// Up to 15 lock polls 50 ms apart.
template <class Poll>
void WaitLock(COsDelay& delay, RowResult& r, Poll poll) {
    for (int i = 0; i < kLockPolls && r.state != SAT_DEMOD_STATE_LOCKED; ++i) {
        delay.SleepMs(kLockPollMs);
        if (!poll(&r.state)) break;
    }
    r.lock = r.state == SAT_DEMOD_STATE_LOCKED;
}

RowResult RunA(BenchLink& link, BoardDemods& bench) {
    // The callback table points to this state and to the link, so both have to outlive every
    // library call made with the handle.
    SatDemodAState state{};
    SbioCallbacks handle = {&link, &WriteBlock, &WriteRegister, &ReadRegister, &DelayA, &state};
    RowResult r;
    r.setup = SetUpA(handle);
    if (!r.setup) return r;
    // The simulated tuner is set to the carrier before the library tunes, as the library's own
    // callbacks reach only the demodulator's bus address. The request below takes the same
    // frequency divided by 1000.
    bench.Tuner().Set(BoardDemods::kDvbsCarrierHz);
    const SatDemodATuneRequest request =
        test::FrontEndTuneA(BoardDemods::kDvbsCarrierHz / 1000, BoardDemods::kDvbsSymbolRateKsps, kDvbs34,
                            kRate34Constant);
    r.tune = SatDemodA_Tune(&handle, 0, &request);
    // The wait runs even when the tune returned 0, so the printed line shows the lock state in
    // that case too.
    WaitLock(*link.delay, r, [&](ULONG* s) {
        SatDemodALockFlags flags{};
        return SatDemodA_GetLockStatus(&handle, 0, s, &flags);
    });
    SatDemodA_GetSignalLevel(&handle, 0, &r.strength);
    ULONG first = 0, second = 0;
    // The counters are read only when configuring them succeeded, and the two values are not part
    // of the printed row.
    if (r.lock) SatDemodA_ConfigureErrorCounter(&handle, 0, 8, 8) && SatDemodA_ReadErrorCounters(&handle, 0, 1, &first, &second);
    return r;
}

RowResult RunB(BenchLink& link, BoardDemods& bench) {
    SatDemodBState state{};
    // Library B's table has a block read that A's lacks, and its delay receives the context, so it
    // sleeps through the link's delay object.
    SbioCallbacksB handle = {&link, &WriteBlock, &ReadBlock, &WriteRegister, &ReadRegister, &DelayB, &state};
    RowResult r;
    r.setup = SetUpB(handle);
    if (!r.setup) return r;
    bench.Tuner().Set(BoardDemods::kDvbsCarrierHz);
    const SatDemodBTuneRequest request = test::FrontEndTuneB(
        BoardDemods::kDvbsCarrierHz / 1000, BoardDemods::kDvbsSymbolRateKsps, kDvbs34, kRate34Constant);
    r.tune = SatDemodB_Tune(&handle, 0, &request);
    WaitLock(*link.delay, r, [&](ULONG* s) {
        SatDemodBLockFlags flags{};
        return SatDemodB_GetLockStatus(&handle, 0, s, &flags);
    });
    SatDemodB_GetSignalLevel(&handle, 0, &r.strength);
    // Configured only after a lock; its result does not affect the row.
    if (r.lock) SatDemodB_ConfigureErrorCounter(&handle, 0, 8, 8);
    return r;
}

} // namespace

bool RunSatLibraryBench(std::ostream& out, CDeviceObject& card, BoardDemods& bench) {
    const struct {
        const char* library;
        unsigned bus;
        UCHAR address;
        USHORT frontEndType;
        // A plain function pointer lets one loop serve both libraries although their handle and
        // state types differ.
        RowResult (*run)(BenchLink&, BoardDemods&);
    } rows[] = {
        {"A", BoardDemods::kSatDemodABus, BoardDemods::kSatDemodAAddress, kFrontEndTypeA, &RunA},
        {"B", BoardDemods::kSatDemodBBus, BoardDemods::kSatDemodBAddress, kFrontEndTypeB, &RunB},
    };
    bool ok = true;
    for (const auto& row : rows) {
        // Removes the carrier set by the previous row, so that each library starts from the same
        // tuner state.
        bench.Tuner().Clear();
        RowResult result;
        CI2cRouter* router = new CI2cRouter(card.halTable, (UCHAR)row.bus, nullptr, row.address, row.frontEndType);
        COsDelay* delay = card.osServices->CreateDelay();
        // If either object is missing, the row keeps its zeros, is still printed and makes the
        // bench return false. Both deletes below accept a null pointer.
        if (router && delay) {
            router->Entry(I2C_ROUTER_ENTRY_C).Address = row.address;
            router->Entry(I2C_ROUTER_ENTRY_C).Channel = (UCHAR)row.bus;
            BenchLink link = {router->AsSerialBus(), delay, row.address};
            result = row.run(link, bench);
        }
        delete delay;
        delete router;
        out << "  " << FormatLine(row.library, row.bus, row.address, result) << "\n";
        // Lock and strength are printed but do not decide the outcome. A failed row turns ok false
        // for good, while the remaining rows still run.
        ok = ok && result.setup == 1 && result.tune == 1;
    }
    bench.Tuner().Clear();
    return ok;
}

} // namespace ocq::tools
