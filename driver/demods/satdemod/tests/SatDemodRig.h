// Rigs for the satellite demodulator library tests and the demodulator
// bench: callbacks over a modelled I2C bus (context: the bus and the chip's
// address; block writes in chunks of 124 data bytes behind the one
// sub-address, as the front ends send them), and the records the
// satellite front ends pass to the libraries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "driver/demods/satdemod/a/SatDemodA.h"
#include "driver/demods/satdemod/b/SatDemodB.h"
#include "platform/device/Clock.h"
#include "sim/i2c/I2cBus.h"

namespace ocq::test {

constexpr ULONG kSbioChunk = 124;

struct SbioBusContext {
    // Not owned: the bus must outlive the rig that points to it.
    sim::I2cBus* bus;
    uint8_t address;
    // Counted by the single-register read only, failed reads included; block reads leave it
    // unchanged.
    std::array<uint32_t, 256> reads{};   // register reads by sub-address
};

// The callbacks report 0 for success, so every bus error becomes 1 and its kind is lost.
inline ULONG SbioStatus(sim::I2cResult result) { return result == sim::I2cResult::Ok ? 0 : 1; }

// Writes the sub-address and reads one byte in a single transfer. A failed read gives 0, which is
// also a valid register value, so the caller must look at the status.
inline UCHAR SbioReadRegister(PVOID context, UCHAR reg, ULONG* status) {
    auto* c = static_cast<SbioBusContext*>(context);
    ++c->reads[reg];
    uint8_t value = 0;
    *status = SbioStatus(c->bus->WriteRead(c->address, std::span(&reg, 1), std::span(&value, 1)));
    return *status == 0 ? value : 0;
}

inline ULONG SbioWriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status) {
    auto* c = static_cast<SbioBusContext*>(context);
    const uint8_t bytes[2] = {reg, value};
    return *status = SbioStatus(c->bus->Write(c->address, bytes));
}

// The sub-address is repeated for each chunk and not advanced. The first error ends the transfer,
// with the earlier chunks already at the chip. With a count of 0 nothing is sent and the status is
// left as it was.
inline VOID SbioWriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status) {
    auto* c = static_cast<SbioBusContext*>(context);
    for (ULONG sent = 0; sent < count;) {
        // 300 bytes go out as 124, 124 and 52.
        const ULONG n = count - sent < kSbioChunk ? count - sent : kSbioChunk;
        std::vector<uint8_t> bytes{reg};
        bytes.insert(bytes.end(), data + sent, data + sent + n);
        *status = SbioStatus(c->bus->Write(c->address, bytes));
        if (*status != 0) return;
        sent += n;
    }
}

// The whole count is read in one transfer, unlike block writes, which are split.
inline ULONG SbioReadBlock(PVOID context, ULONG count, UCHAR reg, UCHAR* out, ULONG* status) {
    auto* c = static_cast<SbioBusContext*>(context);
    return *status = SbioStatus(c->bus->WriteRead(c->address, std::span(&reg, 1), std::span(out, count)));
}

inline ULONG SbioDelay(ULONG ms) {
    platform::PlatformSleepMs(ms);
    return 1;
}

// Library B's delay callback has a context argument in front, which is not needed here.
inline ULONG SbioDelayB(PVOID, ULONG ms) { return SbioDelay(ms); }

// One chip's record with its own state.
struct SbioRigA {
    SbioBusContext context;
    SatDemodAState state{};
    SbioCallbacks callbacks{};

    SbioRigA(sim::I2cBus& bus, uint8_t address) : context{&bus, address, {}} {
        // The values are positional and must follow the field order of the callback record, which
        // holds pointers to this rig's own context and state.
        callbacks = {&context, &SbioWriteBlock, &SbioWriteRegister, &SbioReadRegister, &SbioDelay, &state};
    }
    // A copy would still point to the original's context and state. Deleting the copy constructor
    // also rules out moving.
    SbioRigA(const SbioRigA&) = delete;
};

struct SbioRigB {
    SbioBusContext context;
    // Starts zeroed, as library B requires before its first call.
    SatDemodBState state{};
    SbioCallbacksB callbacks{};

    SbioRigB(sim::I2cBus& bus, uint8_t address) : context{&bus, address, {}} {
        // Library B's record has a block read in third place, which library A's does not.
        callbacks = {&context, &SbioWriteBlock, &SbioReadBlock, &SbioWriteRegister, &SbioReadRegister,
                     &SbioDelayB, &state};
    }
    SbioRigB(const SbioRigB&) = delete;
};

// The records of the satellite front ends (types 76 and 75).
inline SatDemodAConfig FrontEndConfigA() {
    SatDemodAConfig c{};
    c.UnreadWord = 3;
    c.ReferenceHz = 40444000;
    // A quarter of the reference: 40444000 / 4.
    c.SecondHz = 10111000;
    c.PllMultiplier = 10;
    c.Groups[0] = {0, 0, 0, 0, 0, 1};
    c.Groups[1] = {5, 2, 2, 0, 2, 0};
    c.Groups[2] = {5, 2, 2, 0, 2, 0};
    c.Flags = 0;
    return c;
}

inline SatDemodAOutputConfig FrontEndOutputA() {
    SatDemodAOutputConfig o{};
    o.OutputArg4 = 1;
    o.Paths[0].Arg4 = 1;
    o.Paths[0].Arg5HighNibble = 5;
    o.Paths[0].Arg5LowNibble = 5;
    // The other paths are set like path 0, with two bits of argument 2 added.
    for (ULONG p = 1; p < SAT_DEMOD_A_PATHS; ++p) {
        o.Paths[p].Arg4 = 1;
        o.Paths[p].Arg2Bit0 = 1;
        o.Paths[p].Arg2Bit2 = 1;
        o.Paths[p].Arg5HighNibble = 5;
        o.Paths[p].Arg5LowNibble = 5;
    }
    return o;
}

// A DVB-S tune as the type-76 front end records it: modulation-and-code
// number and code-rate constant by the request's rate, no inversion.
inline SatDemodATuneRequest FrontEndTuneA(ULONG frequencyKhz, ULONG symbolRateKsps, ULONG code,
                                          UCHAR rateConstant, USHORT searchRange = 5000) {
    // Fields not set below stay zero.
    SatDemodATuneRequest r{};
    r.IfFrequencyKhz = frequencyKhz;
    r.SymbolRateKsps = symbolRateKsps;
    r.ModulationCode = code;
    r.AuxiliaryCode = 2;
    r.PilotCode = 7;
    r.SearchRange = searchRange;
    r.RateMask = rateConstant;
    return r;
}

inline ULONG FrontEndSearchA(SbioCallbacks* handle) {
    // Separate arguments rather than a record. Compared with library B's values, the first
    // parameter is 0 instead of 150, and the 40 is extra.
    return SatDemodA_ConfigureSearch(handle, 0, 0, 3, 22, 40, 1, 2, 20, 25, 20, 30);
}

inline SatDemodBConfig FrontEndConfigB() {
    // The zeroed firmware pointer and length select the built-in image, and the zero flags a full
    // Init.
    SatDemodBConfig c{};
    c.ReferenceHz = 40444000;
    c.ClockSetting = 20;
    c.Group1 = {0, 0, 0, 0, 84, 0};
    c.FirstClockOption = 1;
    // Selector 3: this group is not fitted.
    c.Group2 = {3, 2, 2, 0, 0, 0};
    return c;
}

// The array reference accepts only an array of exactly two paths.
inline void FrontEndPathsB(SatDemodBPathConfig (&paths)[2]) {
    // Positional, in the record's field order. The two rows differ only in the last value, the
    // path's output bit. The 3 for OutputBit2 has no effect, since Arg1Bit0 is 0.
    paths[0] = {0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    paths[1] = {0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

inline SatDemodBTuneRequest FrontEndTuneB(ULONG frequencyKhz, ULONG symbolRateKsps, ULONG code,
                                          ULONG rateConstant, ULONG searchRange = 5000) {
    // The LNB fields stay 0; as LnbSelect is not 2, a tune does not leave the LNB settings alone.
    SatDemodBTuneRequest r{};
    r.ModulationCode = code;
    r.IfFrequencyKhz = frequencyKhz;
    r.SymbolRateKsps = symbolRateKsps;
    r.SearchRange = searchRange;
    r.PilotCode = 1;
    r.RateMask = rateConstant;
    return r;
}

inline SatDemodBSearchParams FrontEndSearchB() { return {150, 3, 22, 1, 2, 20, 25, 20, 30}; }

} // namespace ocq::test
