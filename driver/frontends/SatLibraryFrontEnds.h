// The DVB-S/DVB-S2 front ends whose demodulator (with the tuner behind it)
// is driven by a satellite demodulator library: type 76 over library A,
// type 75 over library B. Built from the type code, each finds its chips in
// the board configuration: the path's tuner record (option bytes), its
// digital-demodulator record (the chip's I2C address, first body byte) and
// the LNB supply controller that it opens on the bridge's bus 0. All of
// them are reached through one address mux.
//
// A tune sets the LNB voltage (13 V for vertical and circular right), sends
// the committed-switch command E0 10 38 Fx twice with the tone off, sets the
// tone by band, and hands the library a channel record; it then polls the
// lock 15 times 50 ms apart. With "UseBlindSearch" (default 1) it tries QPSK
// with normal inversion, then inverted, then 8PSK, and leaves what it tried
// last in the caller's request.
//
// The library state of the chip lives in the front end's session, and every
// call into the library (power, tune, status) runs under the front end's
// lock. A library whose Init failed (a wrong chip id among others) is
// retried at every power-on, which answers RES_NO_RESOURCE meanwhile; tunes and status
// queries answer RES_NOT_INITIALIZED until an Init succeeded.
//
// Option bytes (the tuner record's kind-2 block, count 1..254): byte 0 bits
// 1-2 the LNB controller's layout kind, bit 0 its layout flag, bit 4 its
// two-step flag (kind 3 without options); byte 1 the controller's address
// when non-zero (0x10); byte 2 (type 75) the demodulator's reset line
// (1..31). Settings under "Parameters": "UseBlindSearch" (1), "SearchRange"
// (5000 kHz, handed to the library with every tune).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/frontends/FrontEndParts.h"
#include "driver/frontends/SatLibraryTables.h"
#include "driver/frontends/SatLnbController.h"

class CBusInterface;
class CSatDemodSession;
struct FrontEndTypeServices;

constexpr ULONG SAT_LIBRARY_LOCK_POLLS = 15;
constexpr ULONG SAT_LIBRARY_POLL_MS = 50;
constexpr ULONG SAT_LIBRARY_RESET_PULSE_MS = 100;
constexpr ULONG SAT_LIBRARY_DEFAULT_SEARCH_RANGE = 5000;
constexpr ULONG SAT_LIBRARY_STANDARD_NONE = 0xFFFFFFFF;
constexpr ULONG SAT_LIBRARY_ANALOG_SCAN_STANDARD = 32;

class CSatLibraryFrontEnd : public CFrontEnd {
public:
    // Deletes the session, the LNB controller's bus handle and the parts.
    ~CSatLibraryFrontEnd() override;

    TunerStandardMask GetSupportedStandards() override { return TUNER_STANDARD_DVBS; }
    RESULT GetCurrentStandard(ULONG* standard) override;
    RESULT Initialize() override { return RES_OK; }
    RESULT SetPowerState(ULONG state, ULONG partMask) override;
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard) override;
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG size, ULONG standard, ULONG* stop) override;
    RESULT GetStatus(ULONG kind, ULONG standard, ULONG* out) override;
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* record) override;
    RESULT GetParameter(ULONG id, PVOID out, ULONG size) override;
    RESULT SetParameter(ULONG id, PVOID data, ULONG size) override;
    RESULT SetAntennaPower(ULONG mode, ULONG standard) override;

    // What the tests look at.
    bool Initialised() const { return m_initialised != 0; }
    bool LibraryReady() const { return m_libraryReady != 0; }
    SatLibrary Library() const { return m_library; }
    const CSatLnbController& Lnb() const { return m_lnb; }
    UCHAR DemodAddress() const { return m_demodAddress; }
    ULONG UseBlindSearch() const { return m_useBlindSearch; }
    ULONG SearchRange() const { return m_searchRange; }
    ULONG Modulation() const { return m_modulation; }

protected:
    CSatLibraryFrontEnd(SatLibrary library, const FrontEndTypeServices& services);

private:
    bool Construct(const FrontEndTypeServices& services);
    bool OpenLnbController(const FrontEndTypeServices& services);
    bool FindDemod(const FrontEndTypeServices& services);
    void ResetDemod();
    // Init and search settings; the library is ready when Init answered 1.
    void InitLibrary();
    RESULT PowerLocked(ULONG state);
    RESULT TuneLocked(SatelliteTuneRequest* request);
    // SearchRange tune and up to 15 lock polls: true on lock; *queried is
    // whether the last lock query succeeded.
    bool TuneAndWait(const SatelliteTuneRequest& request, bool* queried);
    // After a lock (and after a failed blind search on library A): the
    // error-counter set-up; 0 when it answered, RES_NO_RESOURCE when not.
    RESULT CheckErrorCounter();
    RESULT StatusLocked(ULONG kind, ULONG* out);
    void Lock();
    void Unlock();
    void SetCurrentStandard(ULONG standard) { WriteRelease(&m_currentStandard, (LONG)standard); }

    const SatLibrary m_library;
    ULONG m_pathIndex;
    FrontEndParts m_parts{};
    CBusInterface* m_lnbDevice = nullptr;
    CSatDemodSession* m_session = nullptr;
    CSatLnbController m_lnb;
    KEVENT m_lock;
    UCHAR m_demodAddress = 0;
    ULONG m_useBlindSearch = 1;
    ULONG m_searchRange = SAT_LIBRARY_DEFAULT_SEARCH_RANGE;
    // Written under the lock, read without it (GetCurrentStandard).
    LONG volatile m_currentStandard = (LONG)SAT_LIBRARY_STANDARD_NONE;
    ULONG m_modulation = 0;
    ULONG m_initialised = 0;
    ULONG m_libraryReady = 0;
    // Init failed: tunes and status queries answer RES_NOT_INITIALIZED until one succeeds.
    ULONG m_libraryFailed = 0;
};

class CFrontEndType76 : public CSatLibraryFrontEnd {
public:
    explicit CFrontEndType76(const FrontEndTypeServices& services)
        : CSatLibraryFrontEnd(SatLibrary::A, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};

class CFrontEndType75 : public CSatLibraryFrontEnd {
public:
    explicit CFrontEndType75(const FrontEndTypeServices& services)
        : CSatLibraryFrontEnd(SatLibrary::B, services) {}
    static CFrontEnd* Create(const FrontEndTypeServices& services);
};
