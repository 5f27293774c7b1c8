// The session through which a satellite-library front end (type 76 over
// library A, type 75 over library B) drives its demodulator chip: the
// library's nine entries, the per-chip library state the front end owns,
// the serial-bus (SBIO) callbacks over the front end's bus, and the
// adapter operations (SatLinkA_* / SatLinkB_*), each of which builds the
// callback record afresh and calls one or two entries.
//
// Library results are 1 for success and 0 for failure. The callbacks reach
// the bus and delay of the session that made the call, never another
// card's. Calls on one session must not overlap (the front end serialises
// them); the libraries refuse an entry that overlaps another on the same
// chip.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/demods/satdemod/SatDemodApi.h"
#include "driver/demods/satdemod/a/SatDemodA.h"
#include "driver/demods/satdemod/b/SatDemodB.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/frontends/SatLibraryTables.h"

class CSerialBus;
class COsDelay;

// Data bytes of one SBIO block-write transfer (behind the register byte).
constexpr ULONG SAT_SBIO_CHUNK = 124;
constexpr ULONG SAT_SBIO_FAILURE_PAUSE_MS = 20;
constexpr UCHAR SAT_CHIP_ID_REGISTER = 0xFF;
constexpr UCHAR SAT_CHIP_ID_A = 7;
constexpr UCHAR SAT_CHIP_ID_B = 15;
constexpr ULONG SAT_QUALITY_WINDOW_MS = 200;
constexpr ULONG SAT_DISEQC_SENDS = 2;

// Library B's SBIO context (the handle record); library A's callbacks read
// the device address from the first byte of theirs.
struct SatSbioHandle {
    CSerialBus* Bus;
    COsDelay* Delay;
    ULONG Address;
};
struct SatSbioContextA {
    UCHAR Address;
    CSerialBus* Bus;
    COsDelay* Delay;
};

// The SBIO callbacks (library A's Delay has no context: it sleeps on a
// delay object of its own).
UCHAR SatLinkA_SbioReadRegister(PVOID context, UCHAR reg, ULONG* status);
ULONG SatLinkA_SbioWriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status);
VOID SatLinkA_SbioWriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status);
ULONG SatLinkA_SbioDelay(ULONG ms);
UCHAR SatLinkB_SbioRead(PVOID context, UCHAR reg, ULONG* status);
ULONG SatLinkB_SbioWriteRegister(PVOID context, UCHAR reg, UCHAR value, ULONG* status);
VOID SatLinkB_SbioWriteBlock(PVOID context, ULONG count, UCHAR reg, const UCHAR* data, ULONG* status);
ULONG SatLinkB_SbioReadBlock(PVOID context, ULONG count, UCHAR reg, UCHAR* buffer, ULONG* status);
ULONG SatLinkB_SbioDelay(PVOID context, ULONG ms);

// The records the front ends hand to the libraries.
SatDemodAConfig SatLink_ConfigA();
SatDemodAOutputConfig SatLink_OutputA();
SatDemodBConfig SatLink_ConfigB();
void SatLink_PathsB(SatDemodBPathConfig (&paths)[2]);
SatDemodBSearchParams SatLink_SearchB();
// The channel records of a DVB-S request: frequency |F - LOF| (low-band LOF
// below the switch frequency), MODCOD, code-rate constant, inversion, pilot.
SatDemodATuneRequest SatLink_ChannelA(const SatelliteTuneRequest& request, USHORT searchRange);
SatDemodBTuneRequest SatLink_ChannelB(const SatelliteTuneRequest& request, USHORT searchRange);
// The committed-switch data byte of a request (clamps DiseqcRepeats to 3
// in place when DiSEqC is enabled).
UCHAR SatLink_SwitchByte(SatelliteTuneRequest* request);

class CSatDemodSession : public CPoolObject {
public:
    CSatDemodSession(SatLibrary library, CSerialBus* bus, COsDelay* delay, UCHAR address);
    // Sets the status back to 17.
    ~CSatDemodSession() override;

    RESULT Status() const { return m_status; }
    SatLibrary Library() const { return m_library; }
    const SatDemodApi& Api() const { return m_api; }

    // Chip id check (7 for A, 15 for B; else 0 without configuring), then
    // entry 0 with the fixed configuration.
    ULONG Init();
    ULONG ConfigureSearch();
    ULONG Tune(const SatelliteTuneRequest& request, USHORT searchRange);
    // locked = 1 when the library reports state 3.
    ULONG GetLock(ULONG* locked);
    // The level in percent; 0 % for level 0 (or a failed query).
    ULONG GetSignalLevel(ULONG* percent);
    // E0 10 38 D, twice.
    ULONG SendDiseqc(SatelliteTuneRequest* request);
    // Entry 6 (0, 8, 8); library A then restarts its counters (entry 8).
    ULONG CheckErrorCounter();
    // Entry 8 with restart, 200 ms, entry 8: the quality percent.
    ULONG GetQuality(ULONG* percent);

private:
    SbioCallbacks CallbacksA();
    SbioCallbacksB CallbacksB();
    ULONG ReadErrorCounters(UCHAR restart, ULONG* packets, ULONG* errors);

    SatLibrary m_library;
    [[maybe_unused]] CSerialBus* m_bus;
    COsDelay* m_delay;
    RESULT m_status;
    SatDemodApi m_api;
    SatSbioHandle m_handle;
    SatSbioContextA m_contextA;
    // The libraries' per-chip state, owned here (zeroed).
    SatDemodAState m_stateA;
    SatDemodBState m_stateB;
};

// The adapter operations under their library's names.
inline ULONG SatLinkA_Init(CSatDemodSession* s) { return s->Init(); }
inline ULONG SatLinkB_Init(CSatDemodSession* s) { return s->Init(); }
inline ULONG SatLinkA_ConfigureSearch(CSatDemodSession* s) { return s->ConfigureSearch(); }
inline ULONG SatLinkB_ConfigureSearch(CSatDemodSession* s) { return s->ConfigureSearch(); }
inline ULONG SatLinkA_Tune(CSatDemodSession* s, const SatelliteTuneRequest& r, USHORT range) {
    return s->Tune(r, range);
}
inline ULONG SatLinkB_Tune(CSatDemodSession* s, const SatelliteTuneRequest& r, USHORT range) {
    return s->Tune(r, range);
}
inline ULONG SatLinkA_GetLock(CSatDemodSession* s, ULONG* locked) { return s->GetLock(locked); }
inline ULONG SatLinkB_GetLock(CSatDemodSession* s, ULONG* locked) { return s->GetLock(locked); }
inline ULONG SatLinkA_GetSignalLevel(CSatDemodSession* s, ULONG* p) { return s->GetSignalLevel(p); }
inline ULONG SatLinkB_GetSignalLevel(CSatDemodSession* s, ULONG* p) { return s->GetSignalLevel(p); }
inline ULONG SatLinkA_SendDiseqc(CSatDemodSession* s, SatelliteTuneRequest* r) { return s->SendDiseqc(r); }
inline ULONG SatLinkB_SendDiseqc(CSatDemodSession* s, SatelliteTuneRequest* r) { return s->SendDiseqc(r); }
inline ULONG SatLinkA_CheckErrorCounter(CSatDemodSession* s) { return s->CheckErrorCounter(); }
inline ULONG SatLinkA_GetQuality(CSatDemodSession* s, ULONG* p) { return s->GetQuality(p); }
inline ULONG SatLinkB_GetQuality(CSatDemodSession* s, ULONG* p) { return s->GetQuality(p); }
