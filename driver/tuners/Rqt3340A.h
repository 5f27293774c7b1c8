// The RQT3340A hybrid tuner of front-end type 41: one chip for analog TV,
// FM radio, DVB-T and ATSC, reached through the I2C repeater of the RQD4060
// DVB-T demodulator (gate mode 1) or of the analog IF demodulator (mode 0).
// A plain class: the front end calls it directly, writes its role after
// construction and tears it down (TearDown) before deleting it.
//
// The chip has 13 write-only registers at sub-addresses 0x00, 0x10 ... 0xC0,
// each written as {sub-address, value}; the driver keeps a shadow of them.
// A status read is a plain three-byte read. Registers 0x00/0x10 hold the PLL
// divider; the band tables give the other band fields.
//
// Analog TV tunes run on a tuning thread of the driver's own: the caller is
// released after 50 ms while the thread tunes; status queries wait for it.
// Its busy, abort, tune-pending and thread-active words are interlocked.
//
// Two tuners of one card may share the LNA path as master and slave: each
// publishes its lock in "RQT3340A_MasterLocked" / "RQT3340A_SlaveLocked"
// under "Parameters" and reads its partner's before switching the LNA.
//
// Results: 0 success; 9 wrong request size; 17 missing service, failed PLL
// programming or analog finish; 20 the tuning thread did not start; 21 a
// running tune did not end within 2.5 s; 23/24 setting read/write-back
// failed; 26 LNA switch refused on a strong signal; 37 tuner busy; 40 null
// argument or service; 46 IF demodulator or status read failure; 56
// standard not detected; 62 no gate device or unknown current standard;
// 102 the scan's first tune did not start. Bus results of 9 and above pass
// up; 1-8 count as success.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/FrontEndConfig.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/tuners/TunerConfig.h"

class CSerialBus;
class CGpio;
class CAudioDecoderAdapter;
class CVideoDecoderAdapter;
class COsServicesBase;
class COsDelay;
class COsThread;
class CRegistrySettings;
struct Rqt3340APllLoad;

#define RQT3340A_SETTINGS_SUBKEY "Parameters"

constexpr ULONG RQT3340A_REGISTER_COUNT = 13;
constexpr LONG RQT3340A_STANDARD_NONE = -1;

// One band row: the upper frequency of the row (Hz) and its five fields.
struct Rqt3340ABandRow {
    ULONG UpperHz;
    UCHAR A;   // register 0x40 bits 3-4
    UCHAR B;   // multiplier 2^B (else 16), register 0x40 bits 5-7
    UCHAR C;   // register 0x30 bits 0-1 (digital only)
    UCHAR D;   // register 0x40 bits 0-2
    UCHAR E;   // register 0x50 bits 4-5
};

extern const Rqt3340ABandRow RQT3340A_ANALOG_BAND_TABLE[26];
extern const Rqt3340ABandRow RQT3340A_DIGITAL_BAND_TABLE[27];
extern const UCHAR RQT3340A_DEFAULT_REGISTERS[RQT3340A_REGISTER_COUNT];

// LNA control kinds by the board's LNA option (index 0-5), for analog IF
// demodulator kinds 1 and 3; other kinds give 0.
struct Rqt3340ALnaKindRow {
    ULONG AnalogDemodKind;
    ULONG Kinds[6];
};
extern const Rqt3340ALnaKindRow RQT3340A_LNA_KIND_TABLE[2];

enum : UCHAR {
    RQT3340A_ROLE_NONE = 0,
    RQT3340A_ROLE_MASTER = 1,
    RQT3340A_ROLE_SLAVE = 2,
};

// The divider registers for a sum frequency, band multiplier and step index.
struct Rqt3340ADivider {
    UCHAR High;   // register 0x00
    UCHAR Low;    // register 0x10
};
const Rqt3340ABandRow& Rqt3340A_BandRow(const Rqt3340ABandRow* table, ULONG rows, ULONG sumHz);
ULONG Rqt3340A_Multiplier(UCHAR b);
Rqt3340ADivider Rqt3340A_Divider(ULONG sumHz, ULONG multiplier, ULONG step);

class CRqt3340A : public CPoolObject {
public:
    CRqt3340A(const FrontEndConfig* config, const TunerConfig* tunerConfig, CSerialBus* bus,
              CGpio* gpio, CAudioDecoderAdapter* audio, CVideoDecoderAdapter* video,
              COsServicesBase* osServices, CRegistrySettings* registry);
    // Frees the delay and thread objects; call TearDown first.
    ~CRqt3340A() override;

    // Publishes 0, aborts a running tune and joins the tuning thread, so
    // nothing it touches is freed under it.
    void TearDown();

    // Set-up, registers, LNA and lock publishing.
    RESULT ReadSetting(ULONG* out, PCSTR name, ULONG def, bool writeBack);
    RESULT QueryCountry(UCHAR* country);
    RESULT SetI2cGate(bool open);
    RESULT WriteRegister(UCHAR subAddress, UCHAR value);
    RESULT WriteAllRegisters();
    RESULT ReadTunerStatus(UCHAR* agc, ULONG* level);
    RESULT ProgramAnalogPll(ULONG frequencyHz, ULONG ifHz, UCHAR option, ULONG step);
    RESULT ProgramDigitalPll(ULONG frequencyHz, ULONG ifHz, UCHAR option, ULONG step);
    RESULT FinishAnalogAgc(bool lnaSwitchedOff);
    RESULT ControlLna(ULONG standard, ULONG kind, bool on, LONG value);
    bool IsPartnerUnlocked();
    void PublishLockState(ULONG locked);

    // Tuning, scanning, status and power.
    RESULT Tune(TuneRequest* request, ULONG size, ULONG standard);
    RESULT TuneAnalogTv(AnalogTuneRequest* request);
    RESULT TuneAnalogTvDefault(AnalogTuneRequest* request);
    RESULT TuneFmRadio(AnalogTuneRequest* request);
    RESULT TuneDigitalOfdm(OfdmTuneRequest* request);
    RESULT TuneAtsc(AtscTuneRequest* request);
    RESULT DetectVideoStandard(AnalogTuneRequest* request, ULONG* stop);
    RESULT StartTuningThread(ULONG standard, const AnalogTuneRequest* request);
    static VOID TuningThreadRoutine(PVOID context);
    RESULT WaitNotBusy();
    RESULT ScanAnalog(AnalogScanRequest* request, ULONG* stop);
    RESULT GetAnalogStatus(ULONG kind, ULONG* out);
    RESULT GetDigitalStatus(ULONG kind, ULONG* out);
    RESULT GetCapabilities(ULONG standard, ULONG size, ULONG* caps);
    RESULT SetPowerState(ULONG state, ULONG part);

    // Written by the creator right after construction.
    void SetRole(UCHAR role) { m_role = role; }
    UCHAR Role() const { return m_role; }
    // The type-41 front end: the remembered analog frequency, and analog TV
    // as current standard after a successful scan.
    void SetLastTvFrequency(ULONG hz) { m_lastTv.Frequency = hz; }
    void SetCurrentStandard(LONG standard) { m_currentStandard = standard; }

    // State for tests and the front end.
    bool Ready() const { return m_ready; }
    LONG CurrentStandard() const { return m_currentStandard; }
    UCHAR Shadow(UCHAR subAddress) const { return m_shadow[subAddress >> 4]; }
    UCHAR Country() const { return m_country; }
    ULONG StepTv() const { return m_stepTv; }
    ULONG StepFm() const { return m_stepFm; }
    ULONG StepDvbt() const { return m_stepDvbt; }
    ULONG LnaKind() const { return m_lnaKind; }
    ULONG EnhancedLna() const { return m_enhancedLna; }
    UCHAR EnhancedLnaLevel() const { return m_enhancedLnaLevel; }
    UCHAR AgcTakeOver() const { return m_agcTakeOver; }
    ULONG PartnerLocked() const { return m_partnerLocked; }
    bool Busy() const { return Read(m_busy) != 0; }
    ULONG LockCache() const { return m_lockCache; }
    const AnalogTuneRequest& LastTv() const { return m_lastTv; }
    const OfdmTuneRequest& LastDvbt() const { return m_lastDvbt; }

private:
    static LONG Read(const LONG volatile& word) { return ReadAcquire(&word); }
    static void Set(LONG volatile& word, LONG value) { InterlockedExchange(&word, value); }
    bool Aborted() const { return Read(m_abort) != 0; }
    void Sleep(LONG ms);
    // Stores the value in the shadow, then writes it.
    RESULT Put(UCHAR subAddress, UCHAR value);
    // Register 0x60 with bits 6-7 and 0-1 cleared, bits 2-3 set, and bits
    // 4-5 := fourFive unless the partner-locked flag is set.
    RESULT Put60(UCHAR fourFive);
    // A single register write inside an extra gate opening.
    RESULT PutGated(UCHAR subAddress, UCHAR value);
    void ReadSettings();
    RESULT ReadColourCode(ULONG* code);
    RESULT ReadAnalogLock(ULONG* locked);
    // Waits up to count x ms while busy; the stop word ends the wait early.
    void WaitWhileBusy(ULONG count, LONG ms, ULONG* stop);
    RESULT WaitWhilePending();
    // Analog TV step 1 (switching to analog reception).
    void EnterAnalogTv();
    RESULT EndAnalogTv(RESULT code);
    // The LNA on for a partner that is not locked, the IF demodulator set to
    // the request's standard, the PLL programmed and the first AGC read:
    // what both analog TV tunes start with after the blanking. *lnaOff tells
    // whether the LNA went off for a weak signal. 0, or the failing step's
    // code for EndAnalogTv.
    RESULT StartAnalogTv(const AnalogTuneRequest& request, bool* lnaOff);
    // Analog reception of a standard: the demodulator's output bits off and
    // the IF demodulator active, selected and in the standard's mode.
    void SwitchToAnalogReception(ULONG standard);
    // Queues an analog TV tune on the tuning thread, gives it 100 ms, then
    // reads the lock; the start's failure is returned.
    RESULT TuneAndReadLock(const AnalogTuneRequest* request, ULONG* locked);
    // The synthesiser load both PLL programmings start with.
    RESULT LoadPll(const Rqt3340ABandRow& row, ULONG sumHz, ULONG step,
                   const Rqt3340APllLoad& load);
    RESULT GainSearch(bool abortable, bool selectPath, bool secamL, LONG* gainSteps);
    RESULT DvbtPass(OfdmTuneRequest* request, ULONG* locked, RESULT* lastStart);

    CSerialBus* m_bus;
    CGpio* m_gpio;
    CAudioDecoderAdapter* m_audio;
    CVideoDecoderAdapter* m_video;
    COsServicesBase* m_osServices;
    COsDelay* m_delay;
    COsThread* m_thread;
    CRegistrySettings* m_registry;
    UCHAR m_address;
    UCHAR m_shadow[RQT3340A_REGISTER_COUNT];
    UCHAR m_status[3];
    TunerConfig m_config;
    AnalogTuneRequest m_lastTv;
    AnalogTuneRequest m_lastFm;
    OfdmTuneRequest m_lastDvbt;
    AtscTuneRequest m_lastAtsc;
    LONG m_currentStandard;
    ULONG m_stepDvbt;
    ULONG m_stepTv;
    ULONG m_stepFm;
    // Tuning-thread block.
    LONG volatile m_busy;
    LONG volatile m_abort;
    LONG volatile m_tunePending;
    LONG volatile m_threadActive;
    LONG m_queuedStandard;
    AnalogTuneRequest m_queued;
    ULONG m_lockCache;
    LONG m_afcStepCache;
    LONG m_afcOffsetCache;
    ULONG m_autoOffset;
    ULONG m_scanFrequency;
    UCHAR m_country;
    ULONG m_blankVideo;
    ULONG m_useThread;
    ULONG m_useDefaultTuning;
    UCHAR m_agcTakeOver;
    ULONG m_lnaLevelDvbt;
    ULONG m_lnaLevelTv;
    ULONG m_lnaLevelTv1;
    ULONG m_lnaLevelTv2;
    ULONG m_lnaLevelFm;
    UCHAR m_role;
    ULONG m_partnerLocked;
    ULONG m_lnaKind;
    ULONG m_enhancedLna;
    ULONG m_lnaSwitchingAllowed;
    ULONG m_lnaSwitched;
    UCHAR m_enhancedLnaLevel;
    LONG volatile m_digitalTune;
    bool m_ready;
};
