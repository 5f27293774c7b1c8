/*
 * Runs a satellite demodulator chip through one of two libraries, A or B, chosen when the session
 * is constructed. Each operation translates its request into the chosen library's record, builds a
 * callback record on the stack and calls an entry of the function table. The library then calls
 * back into the SBIO functions, which unpack bus, delay and address from the context and do the
 * transfer. What must last between calls lives in the session, because the callback records only
 * point to it. Callbacks report RESULT codes through their status pointer, whereas the session's
 * operations return the library's own result.
 */
#include "driver/frontends/SatDemodSession.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsDelay.h"

namespace {

// Tuning, lock, level, DiSEqC and error counters all address this one path, although the
// configuration records describe further paths.
constexpr LONG kPath = 0;
constexpr UCHAR kCounterFirst = 0;
constexpr UCHAR kCounterSecond = 8;
constexpr UCHAR kCounterThird = 8;
// In the Range field of a request this value means that no range was given.
constexpr ULONG kAllOnes = 0xFFFFFFFF;

// What a callback needs of its context.
struct SbioTarget {
    // Borrowed, and may be null: transfers then report RES_NULL_ARG.
    CSerialBus* Bus;
    // May be null too, in which case pauses are skipped.
    COsDelay* Delay;
    UCHAR Address;
};

// The cast is unchecked, so the context must be the record that CallbacksA hands out. The two
// context types order their fields differently, and mixing them would read part of a pointer as
// the address.
SbioTarget TargetA(PVOID context) {
    const SatSbioContextA* c = static_cast<const SatSbioContextA*>(context);
    return {c->Bus, c->Delay, c->Address};
}

// The handle keeps the address as a ULONG; only its low byte goes on the bus.
SbioTarget TargetB(PVOID context) {
    const SatSbioHandle* h = static_cast<const SatSbioHandle*>(context);
    return {h->Bus, h->Delay, (UCHAR)h->Address};
}

// A failed read returns 0, which looks the same as a register holding 0, so a caller that cares
// must pass status.
UCHAR ReadRegister(const SbioTarget& t, UCHAR reg, ULONG* status) {
    UCHAR value = 0;
    const RESULT result = t.Bus ? t.Bus->WriteRead(t.Address, &reg, 1, &value, 1) : RES_NULL_ARG;
    if (status) *status = result;
    return result == RES_OK ? value : 0;
}

ULONG WriteRegister(const SbioTarget& t, UCHAR reg, UCHAR value, ULONG* status) {
    const UCHAR bytes[2] = {reg, value};
    const RESULT result = t.Bus ? t.Bus->Write(t.Address, bytes, sizeof(bytes)) : RES_NULL_ARG;
    if (status) *status = result;
    return result;
}

// Chunks of at most 124 bytes, each behind the same register byte; the
// first failing chunk slows the bus down, pauses and ends the block.
VOID WriteBlock(const SbioTarget& t, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status) {
    // An empty block leaves the caller's status untouched, so it keeps whatever value it had
    // before.
    if (count == 0) return;
    if (!t.Bus || !data) {
        if (status) *status = RES_NULL_ARG;
        return;
    }
    UCHAR transfer[1 + SAT_SBIO_CHUNK];
    transfer[0] = reg;
    for (ULONG sent = 0; sent < count;) {
        // Example: 300 bytes go out as chunks of 124, 124 and 52.
        const ULONG n = count - sent < SAT_SBIO_CHUNK ? count - sent : SAT_SBIO_CHUNK;
        RtlCopyMemory(&transfer[1], data + sent, n);
        const RESULT result = t.Bus->Write(t.Address, transfer, 1 + n);
        if (status) *status = result;
        if (result != RES_OK) {
            // Nothing in this code raises the speed again, so later transfers on this bus are
            // affected as well. Chunks sent before the failure stay written.
            t.Bus->SetSpeed(0);
            if (t.Delay) t.Delay->SleepMs(SAT_SBIO_FAILURE_PAUSE_MS);
            return;
        }
        sent += n;
    }
}

// Splits a long wait into steps: 9000 ms becomes 4000, 4000 and 1000. With a null delay it returns
// at once without waiting.
void Sleep(COsDelay* delay, ULONG ms) {
    // COsDelay sleeps at most 4 s at a time.
    while (delay && ms > 0) {
        const ULONG step = ms > (ULONG)OS_DELAY_MAX_SLEEP_MS ? (ULONG)OS_DELAY_MAX_SLEEP_MS : ms;
        delay->SleepMs((LONG)step);
        ms -= step;
    }
}

} // namespace

// --- SBIO callbacks -----------------------------------------------------------------------

UCHAR SatLinkA_SbioReadRegister(PVOID context, UCHAR reg, ULONG* status) {
    return ReadRegister(TargetA(context), reg, status);
}
ULONG SatLinkA_SbioWriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status) {
    return WriteRegister(TargetA(context), reg, value, status);
}
VOID SatLinkA_SbioWriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status) {
    WriteBlock(TargetA(context), count, reg, data, status);
}
ULONG SatLinkA_SbioDelay(ULONG ms) {
    // No context: a delay object of its own, never one of a front end that
    // may be gone.
    COsDelay delay;
    Sleep(&delay, ms);
    return 1;
}
UCHAR SatLinkB_SbioRead(PVOID context, UCHAR reg, ULONG* status) {
    return ReadRegister(TargetB(context), reg, status);
}
ULONG SatLinkB_SbioWriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status) {
    return WriteRegister(TargetB(context), reg, value, status);
}
VOID SatLinkB_SbioWriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status) {
    WriteBlock(TargetB(context), count, reg, data, status);
}
// Unlike the block write, this reads all count bytes in one transfer, with no splitting and no
// slowdown after a failure.
ULONG SatLinkB_SbioReadBlock(PVOID context, ULONG count, UCHAR reg, UCHAR* buffer, ULONG* status) {
    const SbioTarget t = TargetB(context);
    const RESULT result = t.Bus && buffer ? t.Bus->WriteRead(t.Address, &reg, 1, buffer, count) : RES_NULL_ARG;
    if (status) *status = result;
    return result;
}
// Returns 1 even when the context has no delay object and no time has passed.
ULONG SatLinkB_SbioDelay(PVOID context, ULONG ms) {
    Sleep(TargetB(context).Delay, ms);
    return 1;
}

// --- records ------------------------------------------------------------------------------

SatDemodAConfig SatLink_ConfigA() {
    SatDemodAConfig c{};
    c.UnreadWord = 3;
    c.ReferenceHz = 40444000;
    // Exactly a quarter of ReferenceHz (40444000 / 4), so the two values belong together.
    c.SecondHz = 10111000;
    c.PllMultiplier = 10;
    c.Groups[0] = {0, 0, 0, 0, 0, 1};
    c.Groups[1] = {5, 2, 2, 0, 2, 0};   // a selector of 5: unused
    c.Groups[2] = {5, 2, 2, 0, 2, 0};
    c.Flags = 0;                         // the library downloads its firmware
    return c;
}

SatDemodAOutputConfig SatLink_OutputA() {
    SatDemodAOutputConfig o{};
    o.OutputArg4 = 1;
    o.Paths[0].Arg4 = 1;
    o.Paths[0].Arg5HighNibble = 5;
    o.Paths[0].Arg5LowNibble = 5;
    // Path 0, the one the session uses, was set above without the two Arg2 bits; the remaining
    // paths get them.
    for (ULONG p = 1; p < SAT_DEMOD_A_PATHS; ++p) {
        o.Paths[p].Arg4 = 1;
        o.Paths[p].Arg2Bit0 = 1;
        o.Paths[p].Arg2Bit2 = 1;
        o.Paths[p].Arg5HighNibble = 5;
        o.Paths[p].Arg5LowNibble = 5;
    }
    return o;
}

SatDemodBConfig SatLink_ConfigB() {
    SatDemodBConfig c{};
    c.ReferenceHz = 40444000;
    c.ClockSetting = 20;
    c.Group1 = {0, 0, 0, 0, 84, 0};
    c.FirstClockOption = 1;
    c.Group2 = {3, 2, 2, 0, 0, 0};
    return c;
}

// The two paths differ only in the last field, which is 1 for path 0. Taking the array by
// reference makes the compiler reject any size other than two.
void SatLink_PathsB(SatDemodBPathConfig (&paths)[2]) {
    paths[0] = {0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    paths[1] = {0, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// ConfigureSearch passes library A nearly the same numbers as plain arguments: 3, 22, 1, 2, 20,
// 25, 20 and 30 are common to both, while 150 appears only here and 40 only there.
SatDemodBSearchParams SatLink_SearchB() { return {150, 3, 22, 1, 2, 20, 25, 20, 30}; }

namespace {

// Example in kHz: 11000000 with a switch frequency of 11700000 and a low LOF of 9750000 gives
// 1250000. A frequency equal to the switch frequency takes the high LOF. The values are unsigned,
// so the comparison picks the subtraction order that cannot wrap when the LOF lies above the
// signal.
ULONG ChannelFrequency(const SatelliteTuneRequest& r) {
    const ULONG lof = r.Frequency < r.LofSwitch ? r.LofLow : r.LofHigh;
    return r.Frequency >= lof ? r.Frequency - lof : lof - r.Frequency;
}

// Only the value 2 gives 0; every other value, an unset one included, gives 1.
ULONG Inversion(const SatelliteTuneRequest& r) { return r.SpectralInversion == 2 ? 0 : 1; }

} // namespace

// For S2 the request's inversion is ignored and the rate mask is 0, so the code rate reaches the
// library only through the modulation code. Otherwise the request's pilot is ignored and a fixed 7
// is sent.
SatDemodATuneRequest SatLink_ChannelA(const SatelliteTuneRequest& r, USHORT searchRange) {
    const bool s2 = SatLib_IsS2(r.Modulation);
    SatDemodATuneRequest c{};
    c.IfFrequencyKhz = ChannelFrequency(r);
    c.SymbolRateKsps = r.SymbolRate;
    c.SpectrumCode = s2 ? 3 : Inversion(r);
    c.ModulationCode = SatLib_ModulationCode(r.Modulation, r.InnerFecRate);
    c.AuxiliaryCode = 2;
    c.PilotCode = s2 ? SatLib_PilotValue(SatLibrary::A, r.Pilot) : 7;
    c.SearchRange = searchRange;
    c.RateMask = (UCHAR)(s2 ? 0 : SatLib_RateConstant(SatLibrary::A, r.InnerFecRate));
    return c;
}

// Follows the same split as the library A record but with different code numbers: spectrum 2
// instead of 3 for S2, pilot 1 instead of 7 otherwise. Codes must not be copied from one builder
// to the other.
SatDemodBTuneRequest SatLink_ChannelB(const SatelliteTuneRequest& r, USHORT searchRange) {
    const bool s2 = SatLib_IsS2(r.Modulation);
    SatDemodBTuneRequest c{};
    c.ModulationCode = SatLib_ModulationCode(r.Modulation, r.InnerFecRate);
    c.IfFrequencyKhz = ChannelFrequency(r);
    c.SymbolRateKsps = r.SymbolRate;
    c.SearchRange = searchRange;
    c.PilotCode = s2 ? SatLib_PilotValue(SatLibrary::B, r.Pilot) : 1;
    c.SpectrumCode = s2 ? 2 : Inversion(r);
    c.AuxiliaryCode = s2 ? 2 : 0;
    c.RateMask = s2 ? 0 : SatLib_RateConstant(SatLibrary::B, r.InnerFecRate);
    return c;
}

// Example: polarisation 1, DiSEqC enabled with source 4 and a high-band frequency give F0 + 02 +
// 04 + 08 + 01 = FF. An enabled DiSEqC source takes precedence over Range.
UCHAR SatLink_SwitchByte(SatelliteTuneRequest* r) {
    const bool highBand = r->Frequency >= r->LofSwitch;
    UCHAR d = 0xF0;
    if (r->Polarisation == 1 || r->Polarisation == 3) d |= 0x02;
    if (r->DiseqcEnable == 1) {
        // Sources 1 to 4 become 00, 04, 08 and 0C; a source outside that range acts like 1.
        if (r->DiseqcSource == 2 || r->DiseqcSource == 4) d |= 0x04;
        if (r->DiseqcSource == 3 || r->DiseqcSource == 4) d |= 0x08;
        if (r->DiseqcRepeats > 3) r->DiseqcRepeats = 3;
        if (highBand) d |= 0x01;
    } else if (r->Range != kAllOnes) {
        // Bits 0 and 8 of Range select the same two switch bits: 0x101 gives 0C, 0x100 gives 08.
        if (r->Range & 0x001) d |= 0x04;
        if (r->Range & 0x100) d |= 0x08;
        if (highBand) d |= 0x01;
    } else {
        // Neither given: the band bit is set whatever the frequency.
        d |= 0x01;
    }
    return d;
}

// --- session ------------------------------------------------------------------------------

CSatDemodSession::CSatDemodSession(SatLibrary library, CSerialBus* bus, COsDelay* delay, UCHAR address)
    : m_library(library), m_bus(bus), m_delay(delay), m_status(RES_NOT_INITIALIZED), m_api{},
      m_handle{bus, delay, address}, m_contextA{address, bus, delay}, m_stateA{}, m_stateB{} {
    // Only the chosen library's entries are filled in, so every later call must use the .A or .B
    // member that matches m_library.
    if (library == SatLibrary::A)
        SatDemodA_FillApi(&m_api);
    else
        SatDemodB_FillApi(&m_api);
    // Says only that the table is ready; the chip is first accessed in Init.
    m_status = RES_OK;
}

// The bus and the delay are not deleted here; their owner must keep them alive for as long as the
// session is used.
CSatDemodSession::~CSatDemodSession() { m_status = RES_NOT_INITIALIZED; }

// The record is a temporary copy, but it points at members of this session, so library state
// carries over from call to call and the session must stay at its address meanwhile.
SbioCallbacks CSatDemodSession::CallbacksA() {
    return {&m_contextA, &SatLinkA_SbioWriteBlock, &SatLinkA_SbioWriteRegister, &SatLinkA_SbioReadRegister,
            &SatLinkA_SbioDelay, &m_stateA};
}

SbioCallbacksB CSatDemodSession::CallbacksB() {
    return {&m_handle, &SatLinkB_SbioWriteBlock, &SatLinkB_SbioReadBlock, &SatLinkB_SbioWriteRegister,
            &SatLinkB_SbioRead, &SatLinkB_SbioDelay, &m_stateB};
}

ULONG CSatDemodSession::Init() {
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        ULONG status = 0;
        // The status needs no check of its own: a failed read returns 0, which does not match the
        // expected id either.
        if (cb.ReadRegister(cb.Context, SAT_CHIP_ID_REGISTER, &status) != SAT_CHIP_ID_A) return 0;
        const SatDemodAConfig config = SatLink_ConfigA();
        const SatDemodAOutputConfig output = SatLink_OutputA();
        return m_api.Init.A(&cb, &config, &output);
    }
    SbioCallbacksB cb = CallbacksB();
    ULONG status = 0;
    if (cb.ReadRegister(cb.Context, SAT_CHIP_ID_REGISTER, &status) != SAT_CHIP_ID_B) return 4;
    const SatDemodBConfig config = SatLink_ConfigB();
    SatDemodBPathConfig paths[2];
    SatLink_PathsB(paths);
    return m_api.Init.B(&cb, &config, paths);
}

ULONG CSatDemodSession::ConfigureSearch() {
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        return m_api.ConfigureSearch.A(&cb, 0, 0, 3, 22, 40, 1, 2, 20, 25, 20, 30);
    }
    SbioCallbacksB cb = CallbacksB();
    const SatDemodBSearchParams params = SatLink_SearchB();
    return m_api.ConfigureSearch.B(&cb, 0, &params);
}

// The library record is built anew from the request on each call, and the request stays unchanged,
// unlike in SendDiseqc.
ULONG CSatDemodSession::Tune(const SatelliteTuneRequest& request, USHORT searchRange) {
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        const SatDemodATuneRequest channel = SatLink_ChannelA(request, searchRange);
        return m_api.Tune.A(&cb, kPath, &channel);
    }
    SbioCallbacksB cb = CallbacksB();
    const SatDemodBTuneRequest channel = SatLink_ChannelB(request, searchRange);
    return m_api.Tune.B(&cb, kPath, &channel);
}

// The return value tells whether the query worked, not whether there is a lock. State starts at 0,
// so a query that fails without writing it reads as unlocked. The library's detailed flags are
// dropped.
ULONG CSatDemodSession::GetLock(ULONG* locked) {
    ULONG state = 0;
    ULONG result;
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        SatDemodALockFlags flags{};
        result = m_api.GetLockStatus.A(&cb, kPath, &state, &flags);
    } else {
        SbioCallbacksB cb = CallbacksB();
        SatDemodBLockFlags flags{};
        result = m_api.GetLockStatus.B(&cb, kPath, &state, &flags);
    }
    if (locked) *locked = state == SAT_DEMOD_STATE_LOCKED ? 1 : 0;
    return result;
}

ULONG CSatDemodSession::GetSignalLevel(ULONG* percent) {
    USHORT level = 0;
    ULONG result;
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        result = m_api.GetSignalLevel.A(&cb, kPath, &level);
    } else {
        SbioCallbacksB cb = CallbacksB();
        result = m_api.GetSignalLevel.B(&cb, kPath, &level);
    }
    // A percentage of 0 can mean no signal or a failed query; only the return value tells them
    // apart.
    if (percent) *percent = result ? SatLib_LevelPercent(level) : 0;
    return result;
}

ULONG CSatDemodSession::SendDiseqc(SatelliteTuneRequest* request) {
    // The switch byte is computed once, before the loop, so both sends carry the same message.
    const UCHAR message[4] = {0xE0, 0x10, 0x38, SatLink_SwitchByte(request)};
    ULONG result = 0;
    // The number of sends is fixed and does not follow DiseqcRepeats. Only the result of the last
    // send is returned.
    for (ULONG send = 0; send < SAT_DISEQC_SENDS; ++send) {
        if (m_library == SatLibrary::A) {
            SbioCallbacks cb = CallbacksA();
            result = m_api.SendDiseqcMessage.A(&cb, kPath, message, sizeof(message), 1, 2, 0);
        } else {
            SbioCallbacksB cb = CallbacksB();
            result = m_api.SendDiseqcMessage.B(&cb, kPath, message, sizeof(message), 1, 2, 0);
        }
    }
    return result;
}

ULONG CSatDemodSession::ReadErrorCounters(UCHAR restart, ULONG* packets, ULONG* errors) {
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        return m_api.ReadErrorCounters.A(&cb, kPath, restart, packets, errors);
    }
    SbioCallbacksB cb = CallbacksB();
    return m_api.ReadErrorCounters.B(&cb, kPath, restart, packets, errors);
}

ULONG CSatDemodSession::CheckErrorCounter() {
    if (m_library == SatLibrary::A) {
        SbioCallbacks cb = CallbacksA();
        m_api.ConfigureErrorCounter.A(&cb, kCounterFirst, kCounterSecond, kCounterThird);
        ULONG packets = 0, errors = 0;
        // The counts are thrown away; the call is made for its restart, and its result is what the
        // caller gets.
        return ReadErrorCounters(1, &packets, &errors);
    }
    SbioCallbacksB cb = CallbacksB();
    return m_api.ConfigureErrorCounter.B(&cb, kCounterFirst, kCounterSecond, kCounterThird);
}

ULONG CSatDemodSession::GetQuality(ULONG* percent) {
    ULONG packets = 0, errors = 0;
    // Restarting first makes the second read cover just the window below rather than everything
    // since an earlier restart.
    ReadErrorCounters(1, &packets, &errors);
    // Blocks the caller for the whole window; without a delay object the two reads follow each
    // other directly.
    Sleep(m_delay, SAT_QUALITY_WINDOW_MS);
    // Passing 0 reads without restarting, and the values replace those of the first read.
    const ULONG result = ReadErrorCounters(0, &packets, &errors);
    if (percent) *percent = result ? SatLib_QualityPercent(packets, errors) : 0;
    return result;
}
